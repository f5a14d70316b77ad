#!/usr/bin/env python3
"""Worst-case stack of the microcontroller image, as an upper bound.

    scripts/stack_usage.py BUILD_DIR [--guard FILE] [--stamp FILE]

The image is the link-time-optimised one, read as it is linked. Every
function of its symbol table gets the frame its code takes: the prologue's
pushes and sp decrements in the disassembly (constants of large frames
followed through registers), or for code that moves sp again after its first
branch, call or return, every decrement counted once; an sp moved by an
amount not known leaves no bound. Where the compiler's -fstack-usage output
names the function (with LTO the link's own, tessel.ltrans0.ltrans.su, for
the code it made; the .su beside an object compiled outside it), matched by
name, clone kind and source file, the larger figure counts, and "dynamic"
leaves no bound. Calls come from the disassembly: direct calls, tail
branches (a Thumb bl inside its own function is a far jump), and indirect
calls. The debug information (-g, which does not change the code) tells the
source function each indirect call comes from, through any inlining: the
innermost of its chain that is known below decides. Where the compiler may
have merged equal code of two inlined functions into one call, every known
function inlined into the same function adds its targets to each of its
indirect calls. Known are:
  - Dev_Call_<Kind>: every function of that kind in the image's callback
    table (Dev_Callback_Table, rows of 8 bytes and an empty one);
  - Reset_Handler: the constructors of .preinit_array and .init_array;
  - a function listed in Chip/indirect_calls.txt: the functions listed there
    (listed for a function without an indirect call, such as the chip side
    of a library that calls the firmware back, they count as its calls);
  - any other: reported, and bounded by every function whose address the
    image holds as data.
Interrupts add their worst handler chain: one handler per priority level, the
levels as the firmware programs them (IRQ_SetPriority with constant
arguments; reset value 0 otherwise; NMI and HardFault above all), each with
the Cortex-M0's exception frame (8 words, plus one word of alignment).

A recursion, a call into no known function, a frame that cannot be read, an
address held as data that no known indirect call reaches, and an indirect
call that cannot be bounded make the result no bound: they are
reported and the script exits 1. With --guard, the linker script's stack
guard (_Min_Stack_Size in FILE) must hold the measured worst stack and not
exceed it by more than GUARD_SLACK bytes. With --stamp, the report is also
written to FILE when everything passed. --from NAME adds the worst path from
each function of that name. tests/stack_usage/check.sh tests all of this on
a small image.
"""
import argparse
import bisect
import fnmatch
import os
import re
import struct
import subprocess
import sys

TOOL = "arm-none-eabi-"
EXC_FRAME = 8 * 4 + 4  # r0-r3, r12, lr, pc, xPSR, and the alignment word
GUARD_SLACK = 1024
SRC = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def run(*args, stdin=None):
    return subprocess.run(args, input=stdin, check=True, capture_output=True, text=True).stdout


class Elf:
    """The loaded sections of a 32-bit little-endian ELF."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        shoff, = struct.unpack_from("<I", d, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x2E)
        raw = [struct.unpack_from("<IIIIIIIIII", d, shoff + i * shentsize) for i in range(shnum)]
        stroff = raw[shstrndx][4]
        self.sections = {}
        for name, typ, flags, addr, off, size, *_ in raw:
            n = d[stroff + name:d.index(b"\0", stroff + name)].decode()
            self.sections[n] = (typ, flags, addr, off, size)

    def section(self, name):
        s = self.sections.get(name)
        if not s or s[0] == 8:  # absent or NOBITS
            return None, b""
        return s[2], self.data[s[3]:s[3] + s[4]]

    def read(self, addr, n):
        for typ, flags, base, off, size in self.sections.values():
            if typ != 8 and flags & 2 and base <= addr and addr + n <= base + size:
                return self.data[off + addr - base:off + addr - base + n]
        return None

    def word(self, addr):
        b = self.read(addr, 4)
        return None if b is None else struct.unpack("<I", b)[0]

    def loaded_words(self, skip=(), code_data=None):
        """Words of the loaded sections; in code (when code_data is given) only
        the data words the disassembly shows there, not instruction pairs."""
        for name, (typ, flags, base, off, size) in self.sections.items():
            if typ == 8 or not flags & 2 or name in skip:
                continue
            for i in range(-base % 4, size - 3, 4):  # literal pools and tables are word-aligned
                if code_data is not None and flags & 4 and base + i not in code_data:
                    continue
                yield struct.unpack_from("<I", self.data, off + i)[0]


def short_name(demangled):
    """The name without arguments, anonymous namespaces, return type or the
    suffixes of the compiler's clones (a clone is the same source function)."""
    s = demangled.replace("(anonymous namespace)::", "")
    s = re.sub(r"( \[clone [^\]]*\])+$", "", s)
    s = re.sub(r"^([A-Za-z_]\w*)\.[\w.]+$", r"\1", s)  # a C function's clone
    depth = 0
    for i, c in enumerate(s):
        if c in "<":
            depth += 1
        elif c in ">":
            depth -= 1
        elif c == "(" and depth == 0 and i > 0:
            s = s[:i]
            break
    return s


def clone_kinds(name):
    """The kinds of compiler clone a symbol's suffix names (".part.0",
    ".constprop.0.isra.0"); the link's privatising suffix is no clone."""
    parts = name.split(".")[1:] if not name.startswith(".") else []
    return tuple(p for p in parts if not p.isdigit() and p != "lto_priv")


def base_name(demangled):
    """The function's own name, without scope, template arguments or clone
    suffix: what the link-time -fstack-usage output names a function by
    (a lambda's is "operator()")."""
    s = re.sub(r"( \[clone [^\]]*\])+$", "", demangled)
    if "{lambda(" in s:
        return "operator()"
    if "(" not in s:
        return s.rsplit("::", 1)[-1].split(".", 1)[0]
    s = short_name(s)
    while True:
        t = re.sub(r"<[^<>]*>", "", s)
        if t == s:
            break
        s = t
    return s.split()[-1].rsplit("::", 1)[-1] if s.split() else s


class Func:
    def __init__(self, addr, size, mangled):
        self.addr, self.size = addr, size
        self.names = [mangled]
        self.name = self.key = mangled
        self.frame = None
        self.frame_src = ""
        self.calls = set()  # direct calls and tail branches
        self.indirect = []  # instruction addresses
        self.targets = set()  # resolved indirect targets
        self.insns = []


def parse_su(path, cwd):
    """(name, source file, bytes, bounded) of each line of a -fstack-usage
    file; relative source paths are from the compiler's directory, cwd."""
    out = []
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            m = re.match(r"^(.*?):(\d+):(\d+):(.*)\t(\d+)\t(\S+)$", line.rstrip("\n"))
            if not m:
                continue
            size, qual = int(m.group(5)), m.group(6)
            bounded = qual == "static" or "bounded" in qual
            src = os.path.abspath(os.path.join(cwd, m.group(1)))
            out.append((m.group(4), src, size, bounded))
    return out


def text_objects(map_path):
    """(start, size, object) of every .text input section placed in the image."""
    out = []
    with open(map_path) as f:
        lines = f.read().split("\n")
    try:
        lines = lines[lines.index("Linker script and memory map"):]
    except ValueError:
        pass
    pending = None
    for line in lines:
        m = re.match(r"^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m:
            out.append((int(m.group(2), 16), int(m.group(3), 16), m.group(4).strip()))
            pending = None
            continue
        m = re.match(r"^ (\.text\S*)$", line)
        if m:
            pending = m.group(1)
            continue
        if pending:
            m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$", line)
            if m:
                out.append((int(m.group(1), 16), int(m.group(2), 16), m.group(3).strip()))
            pending = None
    return out


def uleb(data, i):
    v = shift = 0
    while True:
        b = data[i]
        i += 1
        v |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return v, i


class Scopes:
    """The functions of the debug information with the code they cover, the
    ones inlined into others included: which source function each
    instruction comes from. Read from objdump's dump of .debug_info and the
    range lists in .debug_rnglists."""

    def __init__(self, elf, path):
        self.dies = {}  # offset: dict(tag, depth, parent, attrs)
        self.errors = []
        _, rng = elf.section(".debug_rnglists")
        _, old_rng = elf.section(".debug_ranges")
        version = 5
        scopes = []  # (lo, hi, offset)
        stack = []
        cur = None
        for line in run(TOOL + "objdump", "--dwarf=info", path).splitlines():
            m = re.match(r"^\s+Version:\s+(\d+)", line)
            if m:
                version = int(m.group(1))
                continue
            m = re.match(r"^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+)(?: \((DW_TAG_\w+)\))?", line)
            if m:
                depth, off, tag = int(m.group(1)), int(m.group(2), 16), m.group(4)
                del stack[depth:]
                if not tag:
                    cur = None
                    continue
                cur = {"tag": tag, "depth": depth, "parent": stack[-1] if stack else None, "at": {},
                       "version": version}
                self.dies[off] = cur
                stack.append(off)
                continue
            m = re.match(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*: (.*)$", line)
            if m and cur is not None:
                v = m.group(2).strip()
                v = v.rsplit("): ", 1)[-1] if v.startswith("(indirect") else v
                cur["at"][m.group(1)] = v
                if cur["tag"] == "DW_TAG_compile_unit" and m.group(1) == "DW_AT_low_pc":
                    cur["base"] = int(v, 16)
        for off, d in self.dies.items():
            if d["tag"] not in ("DW_TAG_subprogram", "DW_TAG_inlined_subroutine"):
                continue
            at = d["at"]
            if "DW_AT_low_pc" in at and "DW_AT_high_pc" in at:
                lo, hi = int(at["DW_AT_low_pc"], 16), int(at["DW_AT_high_pc"], 16)
                d["ranges"] = [(lo, lo + hi if hi < lo else hi)]
            elif "DW_AT_ranges" in at:
                where = int(at["DW_AT_ranges"], 16)
                try:
                    if d["version"] >= 5:
                        d["ranges"] = self._ranges(rng, where, self._cu_base(off))
                    else:
                        d["ranges"] = self._old_ranges(old_rng, where, self._cu_base(off))
                except (ValueError, IndexError, struct.error) as e:
                    self.errors.append("debug information at <0x%x>: %s" % (off, e))
                    d["ranges"] = []
            else:
                d["ranges"] = []
            scopes += [(lo, hi, off) for lo, hi in d["ranges"] if hi > lo]
        self.scopes = sorted(scopes)

    def _cu_base(self, off):
        d = self.dies[off]
        while d["parent"] is not None:
            d = self.dies[d["parent"]]
        return d.get("base", 0)

    @staticmethod
    def _ranges(data, i, base):
        out = []
        while i < len(data):
            kind = data[i]
            i += 1
            if kind == 0:  # end of list
                break
            if kind == 4:  # offset pair
                a, i = uleb(data, i)
                b, i = uleb(data, i)
                out.append((base + a, base + b))
            elif kind == 5:  # base address
                base = struct.unpack_from("<I", data, i)[0]
                i += 4
            elif kind == 6:  # start, end
                a, b = struct.unpack_from("<II", data, i)
                i += 8
                out.append((a, b))
            elif kind == 7:  # start, length
                a = struct.unpack_from("<I", data, i)[0]
                n, i = uleb(data, i + 4)
                out.append((a, a + n))
            else:  # indexed forms (split debug information): not produced here
                raise ValueError("range list entry kind %d at 0x%x" % (kind, i - 1))
        return out

    @staticmethod
    def _old_ranges(data, i, base):
        """A .debug_ranges list (DWARF 4 and before)."""
        out = []
        while True:
            a, b = struct.unpack_from("<II", data, i)
            i += 8
            if a == 0 and b == 0:
                return out
            if a == 0xFFFFFFFF:
                base = b
            else:
                out.append((base + a, base + b))

    def name(self, off):
        """The mangled or plain name of a function's DIE, following the
        DW_AT_abstract_origin and declaration links it holds."""
        seen = 0
        d = self.dies.get(off)
        while d and seen < 8:
            at = d["at"]
            if "DW_AT_linkage_name" in at:
                return at["DW_AT_linkage_name"]
            if "DW_AT_name" in at and "DW_AT_abstract_origin" not in at and "DW_AT_specification" not in at:
                return at["DW_AT_name"]
            ref = at.get("DW_AT_abstract_origin") or at.get("DW_AT_specification")
            if not ref:
                return at.get("DW_AT_name")
            d = self.dies.get(int(ref.strip("<>"), 16))
            seen += 1
        return None

    def within(self, lo, hi):
        """The DIE offsets of the scopes that cover code in [lo, hi)."""
        i = bisect.bisect_left(self.scopes, (lo, 0, 0))
        got = set()
        while i < len(self.scopes) and self.scopes[i][0] < hi:
            got.add(self.scopes[i][2])
            i += 1
        # a scope starting before lo that reaches into it
        for s_lo, s_hi, off in self.scopes[:i]:
            if s_lo < lo < s_hi:
                got.add(off)
        return got

    def nested(self, offs):
        """The given scopes and every function inlined into them, those left
        with no code of their own included."""
        got = set(offs)
        for off, d in self.dies.items():
            if d["tag"] != "DW_TAG_inlined_subroutine" or off in got:
                continue
            p = d["parent"]
            while p is not None and p not in offs:
                p = self.dies[p]["parent"]
            if p is not None:
                got.add(off)
        return got

    def chain(self, addr, candidates):
        """The offsets of the scopes holding addr, innermost first."""
        hold = [o for o in candidates if any(lo <= addr < hi for lo, hi in self.dies[o]["ranges"])]
        return sorted(hold, key=lambda o: -self.dies[o]["depth"])


REGS = {"r%d" % i: i for i in range(13)}
REGS.update({"ip": 12, "sp": 13, "lr": 14, "pc": 15, "fp": 11, "sl": 10, "sb": 9})


def reglist(text):
    regs = []
    for part in text.strip("{} ").split(","):
        part = part.strip()
        if "-" in part:
            a, b = part.split("-")
            regs += list(range(REGS[a], REGS[b] + 1))
        elif part in REGS:
            regs.append(REGS[part])
    return regs


def is_branch(mn):
    return mn.startswith("b") and not mn.startswith("bic") and mn != "bkpt"


def sp_moves(f, elf, targets):
    """(address, bytes the stack grows by) of each instruction of f that moves
    sp, in address order; None for a move by an amount not known. Constants
    in registers (movs, shifts, literals) are followed within straight code
    only: a branch target forgets them."""
    known = {}
    out = []
    for addr, mn, ops in f.insns:
        if addr in targets:
            known = {}
        args = [a.strip() for a in ops.split(",")]
        dst = args[0].rstrip("!") if args and args[0].rstrip("!") in REGS else None
        grows = 0
        if mn == "push":
            grows = 4 * len(reglist(ops))
        elif mn == "pop" or mn.startswith("ldm") and ops.startswith("sp!"):
            grows = -4 * len(reglist(ops.split(",", 1)[-1] if mn != "pop" else ops))
        elif dst == "sp":
            imm = re.match(r"sp, (?:sp, )?#(\d+)", ops)
            reg = re.match(r"sp, (?:sp, )?(r\d+|ip|lr)$", ops)
            if mn in ("sub", "subs") and imm:
                grows = int(imm.group(1))
            elif mn in ("add", "adds") and imm:
                grows = -int(imm.group(1))
            elif mn in ("add", "adds") and reg and reg.group(1) in known:
                v = known[reg.group(1)] & 0xFFFFFFFF
                grows = (1 << 32) - v if v & 0x80000000 else -v
            else:
                grows = None
        if grows:
            out.append((addr, grows))
        elif grows is None:
            out.append((addr, None))
        # The constants the next instructions may add to sp.
        if mn.startswith("bl") or mn.startswith("bx"):
            known = {}
            continue
        if mn == "pop" or mn.startswith("ldm"):
            for r in reglist(ops.split(",", 1)[-1] if mn != "pop" else ops):
                known.pop("r%d" % r, None)
            if mn != "pop":
                known.pop(args[0].rstrip("!"), None)
            continue
        if not dst or dst == "sp" or is_branch(mn) or mn.startswith(("str", "cmp", "cmn", "tst", "push")):
            continue
        v = None
        lit = re.match(r"r\d+, \[pc, #\d+\]\s+@ \(([0-9a-f]+)", ops)
        imm = re.match(r"r\d+, (?:(r\d+), )?#(\d+)", ops)
        src = known.get(imm.group(1)) if imm and imm.group(1) else (known.get(args[0]) if imm else None)
        if mn == "ldr" and lit:
            v = elf.word(int(lit.group(1), 16))
        elif mn in ("movs", "mov") and imm and not imm.group(1):
            v = int(imm.group(2))
        elif mn in ("movs", "mov") and len(args) == 2 and args[1] in known:
            v = known[args[1]]
        elif mn == "negs" and len(args) == 2 and args[1] in known:
            v = -known[args[1]]
        elif imm and src is not None and mn in ("lsls", "adds", "subs"):
            k = int(imm.group(2))
            v = src << k if mn == "lsls" else src + k if mn == "adds" else src - k
        if v is None:
            known.pop(dst, None)
        else:
            known[dst] = v & 0xFFFFFFFF
    return out


def frame_of(f, elf, targets):
    """(bytes, how) the function's code takes of the stack; (None, why) when
    that cannot be read. The prologue's pushes and decrements, when sp only
    goes back up after the first branch, call or return; otherwise every
    decrement of the function counted once (hand-written code)."""
    moves = sp_moves(f, elf, targets)
    if any(g is None for _, g in moves):
        return None, "sp moved by an amount not known"
    end = next((a for a, mn, _ in f.insns if is_branch(mn) or mn == "pop" or mn.startswith("ldm")), None)
    prologue = sum(g for a, g in moves if g > 0 and (end is None or a < end))
    later = [g for a, g in moves if g > 0 and end is not None and a >= end]
    if not later:
        return prologue, "prologue"
    return prologue + sum(later), "all pushes"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--guard")
    ap.add_argument("--stamp")
    ap.add_argument("--from", dest="start", action="append", default=[],
                    help="also print the worst path from the functions of this name")
    ap.add_argument("--calls", default=os.path.join(SRC, "Chip", "indirect_calls.txt"))
    args = ap.parse_args()

    elf_path = os.path.join(args.build, "tessel.elf")
    elf = Elf(elf_path)
    problems = []  # what makes the figure no bound
    notes = []  # reported, still bounded

    # ---- functions ----
    funcs = {}
    objects = {}
    for line in run(TOOL + "readelf", "-sW", elf_path).splitlines():
        p = line.split()
        if len(p) < 8 or not p[0].endswith(":") or p[1] == "Value":
            continue
        value, size, typ, name = int(p[1], 16), int(p[2]), p[3], p[7]
        if typ == "FUNC":
            a = value & ~1
            if a in funcs:
                funcs[a].names.append(name)
                funcs[a].size = max(funcs[a].size, size)
            else:
                funcs[a] = Func(a, size, name)
        elif typ == "OBJECT":
            objects[name] = (value, size)
    mangled = sorted({n for f in funcs.values() for n in f.names} | set(objects))
    demangled = dict(zip(mangled, run(TOOL + "c++filt", stdin="\n".join(mangled) + "\n").splitlines()))
    for f in funcs.values():
        f.demangled = [demangled.get(n, n) for n in f.names]
        f.name = f.demangled[0]
        f.keys = [short_name(d) for d in f.demangled]
        f.key = f.keys[0]
    data_by_key = {}
    for n, (a, size) in objects.items():
        data_by_key.setdefault(short_name(demangled.get(n, n)), []).append((a, size))
    by_key = {}
    for f in funcs.values():
        for k in f.keys:
            by_key.setdefault(k, []).append(f)
    starts = sorted(funcs)
    # Hand-written code may give its symbol no size: it runs to the next.
    for a, b in zip(starts, starts[1:] + [None]):
        if funcs[a].size == 0 and b is not None:
            funcs[a].size = b - a

    def func_at(a):
        return funcs.get(a & ~1)

    def containing(a):
        i = bisect.bisect_right(starts, a) - 1
        if i >= 0:
            f = funcs[starts[i]]
            if a < f.addr + max(f.size, 2):
                return f
        return None

    # ---- instructions ----
    object_spans = sorted((a, a + n) for a, n in objects.values() if n)

    def in_object(a):
        i = bisect.bisect_right(object_spans, (a, 1 << 33)) - 1
        return i >= 0 and object_spans[i][0] <= a < object_spans[i][1]

    code_data = set()  # addresses of the data words inside code (literal pools, tables)
    outside = []
    for line in run(TOOL + "objdump", "-d", "--no-show-raw-insn", elf_path).splitlines():
        m = re.match(r"^\s+([0-9a-f]+):\t(\S+)(?:\t(.*))?$", line)
        if m and m.group(2) == ".word":
            code_data.add(int(m.group(1), 16))
        if not m or m.group(2).startswith("."):
            continue
        a = int(m.group(1), 16)
        f = containing(a)
        if f:
            f.insns.append((a, m.group(2), (m.group(3) or "").strip()))
        elif m.group(2) != "nop" and (m.group(3) or m.group(2) in ("wfi", "wfe", "sev")) and not in_object(a):
            # (Bytes of data show without operands; nop pads between functions.)
            outside.append(a)
    if outside:
        problems.append("%d instructions outside any function, from %x: their calls are not known"
                        % (len(outside), outside[0]))

    jump_targets = set()  # inside the function branching there
    for f in funcs.values():
        for i, (a, mn, ops) in enumerate(f.insns):
            base = mn.split(".")[0]
            tgt = re.match(r"^([0-9a-f]+) <", ops)
            inside = tgt and f.addr < int(tgt.group(1), 16) < f.addr + f.size
            if base == "bl" and tgt and inside:
                # Thumb-1's far jump inside a large function: bl, lr saved.
                jump_targets.add(int(tgt.group(1), 16))
            elif base == "bl" and tgt:
                t = int(tgt.group(1), 16)
                g = func_at(t)
                if g and g.addr == t:
                    f.calls.add(g.addr)
                else:
                    problems.append("%s calls %x, which starts no function" % (f.name, t))
            elif is_branch(base) and base not in ("bl", "blx", "bx") and tgt:
                t = int(tgt.group(1), 16)
                if f.addr <= t < f.addr + f.size:
                    jump_targets.add(t)
                    continue
                g = containing(t)
                if g:
                    f.calls.add(g.addr)  # a tail call, or a shared tail (counted from the start)
                else:
                    problems.append("%s branches to %x, outside any function" % (f.name, t))
            elif base in ("blx", "bx") and ops != "lr":
                # "pop {rN}; ...; bx rN" is a return (varargs epilogues).
                back = f.insns[max(0, i - 3):i]
                if any(b[1] == "pop" and REGS.get(ops) in reglist(b[2]) for b in back):
                    continue
                f.indirect.append(a)
            elif base == "mov" and ops.startswith("pc,"):
                f.indirect.append(a)

    # ---- source of the code ----
    # The debug information says which source functions each instruction
    # comes from, the ones inlined into others included: an indirect call
    # inlined into another function is still the call of the function that
    # makes it. The line table gives each function's own source file, which
    # tells its -fstack-usage line from that of a namesake in another file.
    files = {}
    out_ = run(TOOL + "addr2line", "-e", elf_path, "-a", stdin="".join("%x\n" % (a + 1) for a in starts))
    cur = None
    for line in out_.splitlines():
        if re.match(r"^0x[0-9a-f]+$", line):
            cur = int(line, 16) - 1
        elif cur is not None and not line.startswith("??"):
            files[cur] = os.path.abspath(line.rsplit(":", 1)[0])
            cur = None
    scopes = Scopes(elf, elf_path)
    problems += scopes.errors
    if not scopes.scopes:
        notes.append("no debug information in %s: indirect calls are known only by the function holding them"
                     % elf_path)
    die_names = {}

    def source_name(off):
        """The short name of the source function of a scope."""
        if off not in die_names:
            n = scopes.name(off)
            if n and n.startswith("_Z"):
                n = run(TOOL + "c++filt", stdin=n + "\n").strip()
            die_names[off] = short_name(n) if n else None
        return die_names[off]

    # ---- frames ----
    # The compiler's -fstack-usage output for the code it made (with LTO,
    # the link's own, written for its one partition), beside the frame the
    # disassembly shows; the larger counts.
    su_cache = {}
    sections = text_objects(os.path.join(args.build, "tessel.map"))
    obj_of = {}
    for start, size, obj in sections:
        for a in starts:
            if start <= a < start + size:
                obj_of[a] = obj
    for f in funcs.values():
        obj = obj_of.get(f.addr, "")
        su = None
        lto = re.search(r"\.(ltrans\d+\.ltrans)\.o$", obj)
        if lto:
            # The link's temporary object; its .su went to the build (-dumpdir).
            path = os.path.join(args.build, "tessel.%s.su" % lto.group(1))
            if not os.path.exists(path) and path not in su_cache:
                notes.append("%s not found: frames of the link-time code from the disassembly only" % path)
                su_cache[path] = {}
        else:
            path = os.path.splitext(os.path.join(args.build, obj))[0] + ".su"
        if obj.endswith((".obj", ".o")) and "(" not in obj:  # not a library's member
            if path not in su_cache:
                entries = parse_su(path, args.build)
                names = sorted({n for n, _, _, _ in entries if n.startswith("_Z")})
                dem = dict(zip(names, run(TOOL + "c++filt", stdin="\n".join(names) + "\n").splitlines())) \
                    if names else {}
                by_base = {}
                for n, src, size, bounded in entries:
                    # Mangled, a bare name (the link's), or a declaration.
                    plain = n == "operator()" or re.match(r"^[\w.]+$", n)
                    key = (n.split(".", 1)[0] if plain else base_name(dem.get(n, n)), clone_kinds(n))
                    by_base.setdefault(key, []).append((src, size, bounded))
                su_cache[path] = by_base
            cands = [e for d, n in zip(f.demangled, f.names)
                     for e in su_cache[path].get((base_name(d), clone_kinds(n)), [])]
            own = files.get(f.addr)
            if any(src == own for src, _, _ in cands):
                cands = [e for e in cands if e[0] == own]
            if cands:
                if not all(b for _, _, b in cands):
                    problems.append("%s: stack not bounded (-fstack-usage says dynamic)" % f.name)
                su = max(s_ for _, s_, _ in cands)
        code, how = frame_of(f, elf, jump_targets)
        if code is None:
            f.frame = su or 0
            problems.append("%s: frame size unknown (%s)" % (f.name, how))
        elif su is not None and su >= code:
            f.frame, f.frame_src = su, "su"
        else:
            f.frame, f.frame_src = code, how
            if su is not None:
                notes.append("%s: the code takes %d, -fstack-usage says %d" % (f.name, code, su))

    # ---- indirect calls ----
    vec_addr, vec = elf.section(".isr_vector")
    vectors = [struct.unpack_from("<I", vec, i)[0] for i in range(0, len(vec) - 3, 4)]
    taken = set()
    for w in elf.loaded_words(skip=(".isr_vector",), code_data=code_data):
        g = func_at(w)
        if w & 1 and g and g.addr == (w & ~1):
            taken.add(g.addr)

    kinds = {}
    with open(os.path.join(SRC, "Drive/ZUK_485_Protocol/dev_callbacks.h")) as fh:
        body = re.search(r"enum class Dev_Cb_Kind[^{]*\{(.*?)\};", fh.read(), re.S).group(1)
    value = 0
    for m in re.finditer(r"^\s*(\w+)\s*(?:=\s*(\d+))?\s*,", body, re.M):
        value = int(m.group(2)) if m.group(2) else value + 1
        kinds[m.group(1)] = value
    rows = {}
    table, count = objects.get("Dev_Callback_Table"), objects.get("Dev_Callback_Count")
    if not table:
        problems.append("no Dev_Callback_Table in the image: its indirect calls cannot be resolved")
    else:
        # Rows of {kind byte, function pointer}, then one empty row. The
        # count may be folded into the code; the table's size tells it.
        n = table[1] // 8 - 1
        if table[1] % 8 or n < 0 or (count and elf.word(count[0]) != n):
            problems.append("Dev_Callback_Table: %d bytes, not rows of 8 bytes and an empty one" % table[1])
            n = 0
        for i in range(n):
            kind = elf.read(table[0] + 8 * i, 1)[0]
            fn = elf.word(table[0] + 8 * i + 4)
            if not fn:
                continue
            g = func_at(fn)
            if not g or g.addr != fn & ~1:
                problems.append("callback table row %d holds %x, which starts no function" % (i + 1, fn))
                continue
            rows.setdefault(kind, set()).add(g.addr)

    ctor_targets = set()
    for sec in (".preinit_array", ".init_array"):
        _, data = elf.section(sec)
        for i in range(0, len(data) - 3, 4):
            g = func_at(struct.unpack_from("<I", data, i)[0])
            if g:
                ctor_targets.add(g.addr)

    listed = {}
    if os.path.exists(args.calls):
        with open(args.calls) as fh:
            for n, line in enumerate(fh, 1):
                line = line.split("#", 1)[0].strip()
                if not line:
                    continue
                caller, _, rest = line.partition(":")
                listed[caller.strip()] = (rest.split(), "%s:%d" % (os.path.basename(args.calls), n))
    used_listing = set()
    unknown_callers = []
    # Constants of the firmware that happen to look like a code address.
    if "numbers" in listed:
        numbers = {int(x, 0) for x in listed.pop("numbers")[0]}
        taken = set()
        for w in elf.loaded_words(skip=(".isr_vector",), code_data=code_data):
            g = func_at(w)
            if w & 1 and g and g.addr == (w & ~1) and w not in numbers:
                taken.add(g.addr)

    def match(pattern):
        if pattern.startswith("&"):
            got = set()
            for a, size in data_by_key.get(pattern[1:], []):
                for i in range(0, size - 3, 4):
                    w = elf.word(a + i)
                    g = func_at(w) if w and w & 1 else None
                    if g and g.addr == w & ~1:
                        got.add(g.addr)
            return got
        return {g.addr for k, gs in by_key.items() if fnmatch.fnmatchcase(k, pattern) for g in gs}

    memo = {}

    def resolved(name):
        """The targets a source function's indirect calls can reach, or None
        when nothing says."""
        if name not in memo:
            memo[name] = resolve(name)
        return memo[name]

    def resolve(name):
        kind = name[len("Dev_Call_"):] if name.startswith("Dev_Call_") else None
        if kind in kinds:
            return set(rows.get(kinds[kind], ()))
        if name == "Reset_Handler":
            return ctor_targets
        if name in listed:
            used_listing.add(name)
            got = set()
            for pat in listed[name][0]:
                g = match(pat)
                if not g and not pat.startswith("&"):
                    notes.append("%s: %s is not in the image" % (listed[name][1], pat))
                got |= g
            return got
        return None

    for f in sorted(funcs.values(), key=lambda g: g.addr):
        if not f.indirect:
            # A chip-side stand-in for a library that calls the firmware
            # back (and makes no indirect call itself): the listed functions
            # count as its calls.
            entry = next((k for k in f.keys if k in listed), None)
            if entry:
                f.targets |= resolved(entry)
            continue
        # Each indirect call belongs to the innermost source function of its
        # chain that is known (the function itself when nothing is inlined).
        # Where the compiler merged equal code of two inlined functions, one
        # call can stand for both: every known source function inlined here
        # adds its targets to each of the function's indirect calls.
        own = [k for k in f.keys if resolved(k) is not None]
        sources = set(own)
        unknown = []
        inside = scopes.within(f.addr, f.addr + max(f.size, 2))
        for a in f.indirect:
            chain = [source_name(o) for o in scopes.chain(a, inside)]
            found = next((n for n in chain if n and resolved(n) is not None), None)
            if found is None and not own:
                unknown.append(a)
        for o in scopes.nested(inside):
            n = source_name(o)
            if n and resolved(n) is not None:
                sources.add(n)
        for n in sources:
            f.targets |= resolved(n)
        f.listed_targets = set(f.targets)
        if unknown:
            f.targets |= taken
            unknown_callers.append(f.name)
            notes.append("%s: indirect call of unknown target, bounded by every address-taken function (%d)"
                         % (f.name, len(taken)))
    # A function whose address the image holds should be a target of some
    # indirect call: else a caller's listing may be missing it.
    reached = set(ctor_targets)
    for r in rows.values():
        reached |= r
    for f in funcs.values():
        reached |= getattr(f, "listed_targets", f.targets)
    for a in sorted(taken - reached):
        problems.append("the address of %s is held as data, but no listed indirect call reaches it (%s)"
                        % (funcs[a].name, os.path.basename(args.calls)))
    for k, (_, where) in listed.items():
        if k not in used_listing and k in by_key:
            notes.append("%s: %s makes no indirect call" % (where, k))

    # ---- worst paths ----
    worst = {}
    best = {}
    onstack = set()
    cycles = []

    def walk(a):
        if a in worst:
            return worst[a]
        if a in onstack:
            cycles.append(a)
            return 0
        onstack.add(a)
        f = funcs[a]
        top, nxt = 0, None
        for c in sorted(f.calls | f.targets):
            w = walk(c)
            if w > top:
                top, nxt = w, c
        onstack.discard(a)
        worst[a] = f.frame + top
        best[a] = nxt
        return worst[a]

    sys.setrecursionlimit(10000)

    def path(a):
        out = []
        while a is not None and len(out) < 200:
            out.append(a)
            a = best.get(a)
        return out

    reset = func_at(vectors[1]) if len(vectors) > 1 else None
    if not reset:
        print("stack: no reset vector in %s" % elf_path, file=sys.stderr)
        return 2
    thread = walk(reset.addr)

    # Priorities as programmed: IRQ_SetPriority(IRQn, prio) with constants.
    irqn = {}
    with open(os.path.join(SRC, "Platform/sys.h")) as fh:
        body = re.search(r"enum IRQn_Type[^{]*\{(.*?)\};", fh.read(), re.S).group(1)
    value = -1
    for m in re.finditer(r"^\s*(IRQn_\w+)\s*(?:=\s*(\d+))?\s*,?", body, re.M):
        value = int(m.group(2)) if m.group(2) else value + 1
        irqn[value] = m.group(1)[len("IRQn_"):]
    with open(os.path.join(SRC, "Chip/registers.h")) as fh:
        lines_ = {m.group(1): int(m.group(2)) for m in
                  re.finditer(r"IRQ_LINE_(\w+)\s*=\s*(\d+)", fh.read())}
    exc_of = {}
    for v, name in irqn.items():
        if name == "SysTick":
            exc_of[v] = 15
        elif name in lines_:
            exc_of[v] = 16 + lines_[name]
    prio = {2: {-2}, 3: {-1}}
    unknown_prio = False
    setprio = match("IRQ_SetPriority")
    if not setprio:
        notes.append("no IRQ_SetPriority in the image: every interrupt at its reset priority")
    for f in funcs.values():
        for i, (a, mn, ops) in enumerate(f.insns):
            tgt = re.match(r"^([0-9a-f]+) <", ops)
            if mn != "bl" or not tgt or int(tgt.group(1), 16) not in setprio:
                continue
            regs = {}
            for _, mn2, ops2 in reversed(f.insns[max(0, i - 6):i]):
                if mn2.startswith("b") or mn2 == "pop":
                    break
                m = re.match(r"(r[01]), #(\d+)", ops2)
                if mn2 == "movs" and m and m.group(1) not in regs:
                    regs[m.group(1)] = int(m.group(2))
            if "r0" in regs and "r1" in regs and regs["r0"] in exc_of:
                prio.setdefault(exc_of[regs["r0"]], set()).add(regs["r1"] & 3)
            else:
                unknown_prio = True
                notes.append("%s: IRQ_SetPriority with arguments not constant; every interrupt counted as "
                             "able to nest" % f.name)
    levels = {}
    handlers = []
    for exc in range(2, len(vectors)):
        g = func_at(vectors[exc])
        if not vectors[exc] or not g:
            continue
        ps = prio.get(exc, {0})
        if len(ps) > 1 or (unknown_prio and exc > 3):
            lvl = ("own", exc)  # nests with everything
        else:
            lvl = next(iter(ps))
        w = walk(g.addr)
        handlers.append((exc, g, lvl, w))
        if lvl not in levels or w > levels[lvl][0]:
            levels[lvl] = (w, g, exc)
    isr = sum(v[0] + EXC_FRAME for v in levels.values())
    total = thread + isr

    if cycles:
        for a in sorted(set(cycles)):
            problems.append("recursion through %s: no bound" % funcs[a].name)
        if unknown_callers:
            problems.append("an indirect call of unknown target may close the recursion: list the targets "
                            "of %s in %s" % (", ".join(unknown_callers), os.path.basename(args.calls)))

    # ---- report ----
    out = []
    out.append("stack of %s (bytes; upper bounds)" % elf_path)
    out.append("  worst thread path %6d:" % thread)
    def via(f):
        if best.get(f.addr) not in f.targets - f.calls:
            return ""
        return " (through the callback table)" if f.key.startswith("Dev_Call_") else " (indirect)"

    for a in path(reset.addr):
        f = funcs[a]
        out.append("    %6d %5d  %s%s" % (worst[a], f.frame, f.name, via(f)))
    for pat in args.start:
        for a in sorted(match(pat)):
            walk(a)
            out.append("  worst path from %s %6d:" % (funcs[a].name, worst[a]))
            for b in path(a):
                g = funcs[b]
                out.append("    %6d %5d  %s%s" % (worst[b], g.frame, g.name, via(g)))
    out.append("  interrupts, one handler per priority level (each + %d bytes of exception frame):" % EXC_FRAME)
    order = sorted(levels.items(), key=lambda kv: (-kv[0] if isinstance(kv[0], int) else -100))
    exc_names = {2: "NMI", 3: "HardFault", 11: "SVCall", 14: "PendSV", 15: "SysTick"}
    for lvl, (w, g, exc) in order:
        label = "own level" if not isinstance(lvl, int) else "priority %d" % lvl
        what = exc_names.get(exc, "IRQ %d" % (exc - 16))
        shown = next((d for d in g.demangled if d.startswith(what.split()[0])), g.name)
        out.append("    %-11s %6d  %s: %s" % (label, w + EXC_FRAME, what, shown))
        for a in path(g.addr)[1:4]:
            out.append("               %5d  %s" % (funcs[a].frame, funcs[a].name))
    out.append("  interrupt chain   %6d" % isr)
    for n in notes:
        out.append("  note: %s" % n)
    for p in problems:
        out.append("  NO BOUND: %s" % p)
    out.append("worst stack %d" % total)
    report = "\n".join(out)
    if not args.stamp or problems:
        print(report)
    else:
        print(out[-1])

    status = 1 if problems else 0
    if args.guard:
        with open(args.guard) as fh:
            m = re.search(r"_Min_Stack_Size\s*=\s*(0x[0-9a-fA-F]+|\d+)\s*;", fh.read())
        if not m:
            print("stack: no _Min_Stack_Size in %s" % args.guard, file=sys.stderr)
            return 1
        guard = int(m.group(1), 0)
        want = (total + 63) // 64 * 64
        if guard < total:
            print("stack: the linker script's guard %d (%s) is below the measured worst stack %d; set "
                  "_Min_Stack_Size = %d;" % (guard, args.guard, total, want), file=sys.stderr)
            status = 1
        elif guard > total + GUARD_SLACK:
            print("stack: the linker script's guard %d (%s) exceeds the measured worst stack %d by more than %d; "
                  "set _Min_Stack_Size = %d;" % (guard, args.guard, total, GUARD_SLACK, want), file=sys.stderr)
            status = 1
        else:
            print("stack guard %d holds the worst stack %d" % (guard, total))
    if args.stamp:
        if status == 0:
            with open(args.stamp, "w") as fh:
                fh.write(report + "\n")
        elif os.path.exists(args.stamp):
            os.remove(args.stamp)
    return status


if __name__ == "__main__":
    sys.exit(main())
