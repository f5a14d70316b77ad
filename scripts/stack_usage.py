#!/usr/bin/env python3
"""Worst-case stack of the microcontroller image, as an upper bound.

    scripts/stack_usage.py BUILD_DIR [--guard FILE] [--stamp FILE]

Frames come from the compiler's -fstack-usage files (.su beside each object),
or, for code without one (the C library, libgcc, clones the compiler made),
from the function's prologue in the disassembly. Calls come from the
disassembly of the linked image: direct calls, tail branches, and indirect
calls, which are resolved as follows:
  - Dev_Call_<Kind>: every function of that kind in the image's callback
    table (Dev_Callback_Table);
  - Reset_Handler: the constructors of .preinit_array and .init_array;
  - a caller listed in Chip/indirect_calls.txt: the functions listed there
    (listed for a function without an indirect call, such as the chip side
    of a library that calls the firmware back, they count as its calls);
  - any other: reported, and bounded by every function whose address the
    image holds as data.
Interrupts add their worst handler chain: one handler per priority level, the
levels as the firmware programs them (IRQ_SetPriority with constant
arguments; reset value 0 otherwise; NMI and HardFault above all), each with
the Cortex-M0's exception frame (8 words, plus one word of alignment).

A recursion, a call into no known function, a frame that cannot be read and
an indirect call that cannot be bounded make the result no bound: they are
reported and the script exits 1. With --guard, the linker script's stack
guard (_Min_Stack_Size in FILE) must hold the measured worst stack and not
exceed it by more than GUARD_SLACK bytes. With --stamp, the report is also
written to FILE when everything passed. --from NAME adds the worst path from
each function of that name. tests/stack_usage/check.sh tests all of this on
a small image.
"""
import argparse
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
    """The name without arguments, anonymous namespaces or return type."""
    s = demangled.replace("(anonymous namespace)::", "")
    clone = re.search(r" \[clone ([^\]]*)\]$", s)
    if clone:
        s = s[:clone.start()]
    depth = 0
    for i, c in enumerate(s):
        if c in "<":
            depth += 1
        elif c in ">":
            depth -= 1
        elif c == "(" and depth == 0 and i > 0:
            s = s[:i]
            break
    return s + (clone.group(1) if clone else "")


def su_key(name):
    head = name.split("(", 1)[0] if "(" in name else name
    parts = head.split()
    key = parts[-1] if parts else head
    return key.replace("{anonymous}::", "")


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


def parse_su(path):
    out = {}
    if not os.path.exists(path):
        return out
    with open(path) as f:
        for line in f:
            m = re.match(r"^(.*?):(\d+):(\d+):(.*)\t(\d+)\t(\S+)$", line.rstrip("\n"))
            if not m:
                continue
            size, qual = int(m.group(5)), m.group(6)
            bounded = qual == "static" or "bounded" in qual
            out.setdefault(su_key(m.group(4)), []).append((size, bounded))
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


def prologue_frame(f, elf):
    """Bytes the prologue reserves; None when the function changes sp in a
    way this does not follow."""
    frame = 0
    literal = {}
    in_prologue = True
    for addr, mn, ops in f.insns:
        if mn.startswith("b") or mn == "pop" or mn.startswith("ldm"):
            in_prologue = False
        m_lit = re.match(r"(r\d+), \[pc, #\d+\]\s+@ \(([0-9a-f]+)", ops)
        if mn == "ldr" and m_lit:
            literal[m_lit.group(1)] = elf.word(int(m_lit.group(2), 16))
        grows = 0
        if mn == "push":
            grows = 4 * len(reglist(ops))
        elif mn == "sub" and ops.startswith("sp, #"):
            grows = int(ops.split("#")[1].split()[0], 0)
        elif mn == "add" and re.match(r"sp, r\d+$", ops):
            v = literal.get(ops.split(", ")[1])
            if v is None:
                return None
            v = v - (1 << 32) if v & 0x80000000 else v
            grows = -v
            if grows < 0:
                continue  # the epilogue giving a frame back
        elif mn == "mov" and ops.startswith("sp,"):
            return None
        if grows > 0:
            if not in_prologue:
                return None
            frame += grows
    return frame


def all_pushes(f):
    total = 0
    for _, mn, ops in f.insns:
        if mn == "push":
            total += 4 * len(reglist(ops))
        elif mn == "sub" and ops.startswith("sp, #"):
            total += int(ops.split("#")[1].split()[0], 0)
        elif (mn == "add" and re.match(r"sp, r\d+$", ops)) or (mn == "mov" and ops.startswith("sp,")):
            return None
    return total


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

    def func_at(a):
        return funcs.get(a & ~1)

    def containing(a):
        import bisect
        i = bisect.bisect_right(starts, a) - 1
        if i >= 0:
            f = funcs[starts[i]]
            if a < f.addr + max(f.size, 2):
                return f
        return None

    # ---- instructions ----
    code_data = set()  # addresses of the data words inside code (literal pools, tables)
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

    for f in funcs.values():
        for i, (a, mn, ops) in enumerate(f.insns):
            base = mn.split(".")[0]
            tgt = re.match(r"^([0-9a-f]+) <", ops)
            if base == "bl" and tgt:
                t = int(tgt.group(1), 16)
                g = func_at(t)
                if g and g.addr == t:
                    f.calls.add(g.addr)
                else:
                    problems.append("%s calls %x, which starts no function" % (f.name, t))
            elif base.startswith("b") and base not in ("bl", "blx", "bx", "bic", "bics", "bkpt") and tgt:
                t = int(tgt.group(1), 16)
                if f.addr <= t < f.addr + f.size:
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

    # ---- frames ----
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
        if obj.endswith(".obj"):
            path = os.path.join(args.build, obj[:-4] + ".su")
            if path not in su_cache:
                su_cache[path] = parse_su(path)
            cands = [e for k in f.keys for e in su_cache[path].get(k, [])]
            if cands:
                if not all(b for _, b in cands):
                    problems.append("%s: stack not bounded (-fstack-usage says dynamic)" % f.name)
                su = max(s for s, _ in cands)
        pro = prologue_frame(f, elf)
        f.calls_free_pushes = all_pushes(f)
        if su is not None:
            f.frame, f.frame_src = su, "su"
            if pro is not None and pro > su:
                f.frame, f.frame_src = pro, "prologue"
                notes.append("%s: prologue reserves %d, .su says %d" % (f.name, pro, su))
        elif pro is not None:
            f.frame, f.frame_src = pro, "prologue"
        elif f.calls_free_pushes is not None:
            # Hand-written code: every push and sp decrement counted once.
            f.frame, f.frame_src = f.calls_free_pushes, "all pushes"
        else:
            f.frame = 0
            problems.append("%s: frame size unknown" % f.name)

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
    if not (table and count):
        problems.append("no Dev_Callback_Table in the image: its indirect calls cannot be resolved")
    else:
        n = elf.word(count[0])
        # Rows of {kind byte, function pointer}, then one empty row.
        if n is None or table[1] != 8 * (n + 1):
            problems.append("Dev_Callback_Table: %d bytes for %s rows, not rows of 8 bytes" % (table[1], n))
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

    for f in sorted(funcs.values(), key=lambda g: g.addr):
        entry = next(((k, listed[k]) for k in f.keys if k in listed), None)
        if not f.indirect:
            # A chip-side stand-in for a library that calls the firmware
            # back (and makes no indirect call itself): the listed functions
            # count as its calls.
            if entry:
                used_listing.add(entry[0])
                for pat in entry[1][0]:
                    got = match(pat)
                    if not got and not pat.startswith("&"):
                        notes.append("%s: %s is not in the image" % (entry[1][1], pat))
                    f.targets |= got
            continue
        kind = f.key[len("Dev_Call_"):] if f.key.startswith("Dev_Call_") else None
        if kind in kinds:
            f.targets = set(rows.get(kinds[kind], ()))
        elif f.key == "Reset_Handler":
            f.targets = ctor_targets
        elif entry:
            used_listing.add(entry[0])
            for pat in entry[1][0]:
                got = match(pat)
                if not got and not pat.startswith("&"):
                    notes.append("%s: %s is not in the image" % (entry[1][1], pat))
                f.targets |= got
        else:
            f.targets = set(taken)
            unknown_callers.append(f.name)
            notes.append("%s: indirect call of unknown target, bounded by every address-taken function (%d)"
                         % (f.name, len(taken)))
    # A function whose address the image holds should be a target of some
    # indirect call: else a caller's listing may be missing it.
    reached = set(ctor_targets)
    for r in rows.values():
        reached |= r
    for f in funcs.values():
        reached |= f.targets if f.targets is not taken else set()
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
