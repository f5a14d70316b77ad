#!/usr/bin/env python3
"""Writes the fuzz harnesses' seed inputs into tests/fuzz/corpus/<harness>/.

Each seed is a small, meaningful input in its harness's own record format
(see the harness's opening comment). Regression inputs for faults fuzzing
found are kept beside them under names starting with "regress-"; this script
does not write or remove those.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(harness, name, data):
    d = os.path.join(HERE, "corpus", harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def pc_frame(cmd, params=b"", seq=1):
    f = bytearray([0x00, seq, 0xF2, 0x00, 0, 0, 0, cmd]) + bytes(params)
    f[4] = len(f) & 0xFF
    f[5] = len(f) >> 8
    f[6] = (0xFF - sum(f)) & 0xFF
    return bytes(f)


def rec(sel, frame):
    return bytes([sel | (0x10 if len(frame) > 255 else 0), len(frame) & 0xFF]) + frame


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


# ---- PC test: selector 0 UART1, 1 UART2, 2 self-test; 0x0C mends ----
U1, U2, ST = 0x0C, 0x0D, 0x0E
reg = lambda *entries: bytes([len(entries)]) + b"".join(struct.pack("<II", o, v) for o, v in entries)
write("pc_test", "registers", rec(U1, pc_frame(0x05, reg((0x38, 0), (0x6FC, 0)))) +
      rec(U1, pc_frame(0x06, reg((0x44, 1234), (0x4C, 2)))) + rec(U2, pc_frame(0x05, reg((0x44, 0)))))
write("pc_test", "clock", rec(U1, pc_frame(0x02, bytes([0x26, 0x03, 0x07, 0x14, 0x05, 0x09, 0x06]))) +
      rec(U2, pc_frame(0x03)))
write("pc_test", "memory", rec(U1, pc_frame(0x10, struct.pack("<BII", 1, 0x8E900, 64))) +
      rec(U2, pc_frame(0x10, struct.pack("<BII", 2, 0x8A000, 600))))
write("pc_test", "revision", rec(U1, pc_frame(0x0B, bytes([3]) + b"model".ljust(64, b"\0") +
                                          b"board".ljust(64, b"\0"))) + rec(U1, pc_frame(0x0C)))
mqtt = bytes([3]) + bytes([1, 4]) + b"pkey" + bytes([6, 2, 60, 0]) + bytes([12, 3]) + b"pwd"
write("pc_test", "cloud", rec(U1, pc_frame(0x0D, mqtt)) + rec(U2, pc_frame(0x0E, bytes([2, 1, 12]))))
write("pc_test", "versions", rec(U1, pc_frame(0x22, b"\x01")) + rec(U1, pc_frame(0x22, b"\x02")) +
      rec(U2, pc_frame(0x22, b"\x03")) + rec(U1, pc_frame(0x21, bytes([0xF1, 0, 1]))))
write("pc_test", "tests", rec(U1, pc_frame(0x07, bytes([1, 0xF1, 0, 3]))) + rec(U2, pc_frame(0x07, b"\x03")) +
      rec(U1, pc_frame(0x09, b"\x1f")) + rec(U1, pc_frame(0x0A, bytes([5, 1]))))
# Control tests of each family, whole, short and with too many relay bytes.
write("pc_test", "controls", rec(U1, pc_frame(0x07, bytes([2, 0xF1, 0, 0x21, 0x1B, 0xFF, 0, 0, 0, 0, 3, 3]))) +
      rec(U1, pc_frame(0x07, bytes([2, 0xF1, 0, 0x23, 0x01, 0x40]))) + rec(U2, pc_frame(0x07, bytes([2, 0xF1, 0, 0x28, 0xD0, 0x07]))) +
      rec(U1, pc_frame(0x07, bytes([2, 0x15, 1, 0x22, 1, 3, 7]))) + rec(U1, pc_frame(0x07, bytes([2, 0x15, 1, 0x22]))) +
      rec(U1, pc_frame(0x07, bytes([2, 0x18, 0, 0x21, 2, 60, 0]))) + rec(U1, pc_frame(0x07, bytes([2, 0x18, 0, 0x21, 0]))) +
      rec(U1, pc_frame(0x07, bytes([2, 0x07, 1, 0, 1, 0, 1]))) + rec(U1, pc_frame(0x07, bytes([2, 0x15]))))
write("pc_test", "selftest", rec(ST, pc_frame(0x0A, bytes([5, 1]))) + rec(ST, pc_frame(0x0F)) +
      rec(ST, pc_frame(0x22, b"\x01")))
write("pc_test", "text", rec(0, b"Search:1\r\n") + rec(1, b"Search:1\r\n") + rec(1, bytes(range(10))))
write("pc_test", "jump", rec(1, b"Jump:1\r\n"))

# ---- text commands on UART1: length, bytes ----
t = lambda s: bytes([len(s)]) + s
write("text_cmd", "search", t(b"Search:1\r\n"))
write("text_cmd", "near_misses", t(b"Search:2\r\n") + t(b"Search:1\n\r") + t(b"\r\n") + t(b"S") +
      t(b"Search:1\r\nX") + t(b"Jump:1\r"))
write("text_cmd", "jump", t(b"Jump:1\r\n"))
write("text_cmd", "packet", t(pc_frame(0x22, b"\x01")) + t(pc_frame(0x09, b"\x01")))

# ---- RS-485: selector bits 0-1 port (0 poll, 1 active, 2 bus, 3 checks), 4 mend, 5-6 form ----
def crc_frame(typ, b5, b6, payload=b""):
    f = bytearray([0x55, 0x55, 0xEE, 6 + len(payload), typ, b5, b6]) + payload
    c = crc16(f[3:])
    return bytes(f) + struct.pack("<H", c)


def compact(*b):
    return bytes(b) + bytes([sum(b) & 0xFF])


write("rs485", "crc_frames", rec(3, crc_frame(0x03, 0, 0x10, b"\x01\x02")) + rec(3, crc_frame(0x07, 1, 0x01)) +
      rec(3 | (0 << 3), crc_frame(0x04, 0x20, 0, b"\x05")))
write("rs485", "card_state", rec(1, compact(0xFF, 0x08, 0x01, 0x00)) + rec(0, compact(0xFF, 0x08, 0x00, 0x00)))
write("rs485", "bus_packets", rec(2 | 4 | (2 << 5), bytes([1, 0, 0xF1, 0, 0, 0, 0x20, 1, 2])) +
      rec(1 | 4 | (3 << 5), pc_frame(0x22, b"\x01")))
# The panel and its relays are planted at the selector's address (bits 3-7):
# 0x21 is the active port at address 4, 0x23 the checks only at address 4.
write("rs485", "key_panel", rec(0x21, compact(4, 0x03, 0x09, 0x00)) + rec(0x21, compact(4, 0x03, 0x0C, 0x00, 0x30)) +
      rec(0x23, compact(4, 0x06, 0x00, 0x00)) + rec(0x21, compact(4, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF)))
write("rs485", "switch_relays", rec(0x21, compact(4, 0x76, 0x00, 0x00)) + rec(0x23, compact(4, 0x73, 0x00, 0x00)) +
      rec(0x21, compact(4, 0x76, 0x00, 0x00, 0x00)))
# Mended long packets on the bus port are made the music module's replies
# (selector 0x66): an acknowledgement, a status reply, a loop-mode reply
# without its mode, a status reply one byte short.
music_sel = 2 | 4 | (3 << 5)
write("rs485", "music", rec(music_sel, bytes([1, 0, 1, 0, 0, 0, 0, 0x31, 0xE0])) +
      rec(music_sel, bytes([1, 0, 1, 0, 0, 0, 0, 0x30, 0xE0, 0, 2, 1, 0x2C, 1, 0, 0x95, 60, 9, 9, 9, 9])) +
      rec(music_sel, bytes([1, 0, 1, 0, 0, 0, 0, 0x3A, 0xE0])) +
      rec(music_sel, bytes([1, 0, 1, 0, 0, 0, 0, 0x30, 0xE0, 0, 2, 1, 0x2C, 1, 0, 0x95, 60, 9, 9, 9])))
# Bus IO module replies (selector: bus port, mend as a short packet, bit 7
# the record's sequence taken from the frame; bits 3-4 the module's state).
def io_reply(status, sn=1, result=0):
    return bytes([1, sn, 0xF1, 0, 0, 0, 0xA0, result]) + status
io13 = bytes([0xFF, 0xDF, 0xFF, 0x03, 0x01, 0, 0, 0, 0, 0, 0x12, 0, 0x05, 0, 0, 0x20, 0x26, 0x02, 0x03, 0x04, 0x05, 0x06, 2, 50])
io7 = bytes([0xFF, 0x1F, 0x01, 0, 0, 0x12, 0x05, 0, 0])
write("rs485", "bus_io", rec(2 | 4 | (2 << 5) | 0x80 | (3 << 3), io_reply(io13)) +
      rec(2 | 4 | (2 << 5) | 0x80 | (1 << 3), io_reply(io7, 2, 1)) +
      rec(2 | 4 | (2 << 5) | 0x80, io_reply(io13[:9], 3)) +
      rec(2 | 4 | (2 << 5) | 0x80 | (3 << 3), io_reply(bytes(24) + b"\x51\x01\x01\x00\x00\x00\x00", 4, 5)))
def bus_pkt(add_fm, typ, dev_type, cmd, *para):
    f = bytearray([add_fm, typ, dev_type, 0, 0, 0, cmd]) + bytes(para)
    f[4] = len(f)
    f[5] = (0xFF - sum(f)) & 0xFF
    return bytes(f)


# The dimmers' replies: the four-channel one at the selector's address (4),
# the twelve-channel one at 1; 0x23 runs the checks only.
write("rs485", "dimmers", rec(0x23, bus_pkt(4, 1, 3, 0x31)) + rec(0x23, bus_pkt(4, 2, 3, 0x30, 1, 2, 3, 4)) +
      rec(0x23, bus_pkt(1, 3, 3, 0x36, 0x17)) + rec(0x23, bus_pkt(1, 4, 3, 0x36)) +
      rec(0x23, bus_pkt(1, 5, 3, 0x30)) + rec(0x23, bus_pkt(1, 6, 3, 0x33)) + rec(0x23, bus_pkt(4, 7, 3, 0x32)))
# The knob is planted at the selector's address (4: display mode 0); 0x23
# runs the checks only: turns of both knobs, acknowledgements, a short turn.
write("rs485", "knob", rec(0x23, compact(4, 0x09, 0x05, 0x01, 0x02, 50, 0)) +
      rec(0x23, compact(4, 0x09, 0x05, 0x04, 0x02, 0xA0, 0x0F)) + rec(0x23, compact(4, 0x0A, 0x05, 0x01)) +
      rec(0x23, compact(4, 0x0C, 0x05, 0x01, 0x02, 0)) + rec(0x23, compact(4, 0x0D, 9, 0, 0, 0)) +
      rec(0x23, compact(4, 0x09, 0x05, 0x01)))
# The thermostat and the IR sender are planted at the selector's address
# too: 0x20 is the polling port at address 4.
therm_status = bytes([1, 0, 2, 24, 0, 0, 2, 0, 0, 0x09, 0, 0, 0, 25, 3])
write("rs485", "climate", rec(0x20, crc_frame(0x03, 4, 0x0B, therm_status)) + rec(0x20, crc_frame(0x03, 4, 0x01, b"\x00")) +
      rec(0x20, crc_frame(0x03, 4, 0x12, b"\x00")) + rec(0x20, crc_frame(0x04, 0x02, 4, b"\x00")) +
      rec(0x20, crc_frame(0x04, 0x01, 4, b"\x00")) + rec(0x20, crc_frame(0x03, 4, 0x05, b"\x00\x00\x00")))
write("rs485", "mixed", rec(1, b"\x00\x01\x02") + rec(0 | 4, bytes(12)) + rec(2, bytes(40)))

# ---- logic file: mode byte (bit 0 mend CRCs), then the data area ----
def logic_frame(typ, payload, sn=1, num=3):
    f = bytearray([0xCC, 0xC0, 0, 0, 0, 0]) + struct.pack("<HHB", sn, num, typ) + payload
    f[2:4] = struct.pack("<H", len(f))
    c = crc16(f)
    f[4:6] = struct.pack("<H", c)
    return bytes(f)


info = bytearray(212)
info[0:8] = b"designer"
info[32:36] = bytes([2, 1, 0, 9])
info[36:43] = bytes([0x07, 0xE8, 5, 17, 9, 30, 45])
info[43:51] = b"Lakeside"
info[75:79] = struct.pack("<I", 0x12345)
info[143:146] = bytes([3, 0, 7])
info[210:212] = struct.pack("<h", 8)


def device(typ, addr, port, version, outputs=0):
    d = bytearray(79)
    d[0], d[1], d[2] = typ, addr, port
    d[3:7] = struct.pack("<I", 9600)
    d[7] = version
    d[75:79] = struct.pack("<HH", 0, outputs)
    return bytes(d) + b"".join(("out%d" % i).encode().ljust(32, b"\0") for i in range(outputs))


write("logic_file", "info_only", b"\x01" + logic_frame(1, bytes(info), 1, 1))
write("logic_file", "devices", b"\x01" + logic_frame(1, bytes(info), 1, 4) +
      logic_frame(3, device(4, 1, 0, 1), 2, 4) + logic_frame(3, device(10, 5, 1, 1, 2), 3, 4) +
      logic_frame(3, device(6, 7, 2, 1), 4, 4))
scene = bytearray(116)
scene[0], scene[1] = 4, 1
scene[48] = 1
scene[115] = 1
scene += bytes([4, 1, 1, 0, 1, 0, 0, 0])
write("logic_file", "scene_and_maps", b"\x01" + logic_frame(1, bytes(info), 1, 4) +
      logic_frame(3, device(4, 1, 0, 1), 2, 4) + logic_frame(4, bytes(scene), 3, 4) +
      logic_frame(12, b"\x05\x00", 4, 4) + logic_frame(10, b"\x02\x00", 5, 4))
# A room's lighting: a dimmer, a knob, the colour device with its map and
# a zone over dimmer loops, a colour loop and the knob.
cmap = bytes([1, 2]) + bytes([1, 24, 3, 1, 24, 3, 2]) + bytes(9) + bytes([1, 24, 9, 1, 24, 3, 3]) + bytes(9)
zone = bytes([2, 4, 24, 3, 1, 0, 24, 3, 0, 2, 52, 1, 1, 0, 37, 6, 0, 0])
write("logic_file", "lighting", b"\x01" + logic_frame(1, bytes(info), 1, 8) +
      logic_frame(3, device(24, 3, 1, 2, 4), 2, 8) + logic_frame(3, device(37, 6, 2, 2), 3, 8) +
      logic_frame(3, device(52, 1, 0, 1), 4, 8) + logic_frame(3, device(59, 2, 0, 1), 5, 8) +
      logic_frame(3, device(56, 1, 0, 1), 6, 8) + logic_frame(10, cmap, 7, 8) + logic_frame(12, zone, 8, 8))
write("logic_file", "damaged", b"\x00" + b"\xCC\xC0\x05\x00" + logic_frame(1, bytes(info)) + b"\xCC\xC0\xFF\xFF")
write("logic_file", "bad_digest", b"\x03" + logic_frame(1, bytes(info), 1, 1))

# ---- boot records: mode, warm record, log header, launcher words, launcher text, register block ----
warm = bytes([0xA8, 14, 0, 2, 80, 0, 0x10, 0x27, 0, 0, 1, 1, 0, 1])
log_header = struct.pack("<IIIIIB", 0x90100, 0x90100, 0x90100, 0, 0, 7).ljust(24, b"\0")
words = bytes(6)
launcher = b"Launcher_H7R_V04.7".ljust(20, b"\0")
regblock = bytearray(b"\xFF" * 0x200)
regblock[0x38:0x3C] = struct.pack("<I", 0x12345)
regblock[0x5C] = 11
regblock[0x60:0x6B] = b"example.org"
write("boot_records", "warm_software", bytes([0x01 | (0 << 1)]) + warm + log_header + words + launcher +
      bytes(regblock))
write("boot_records", "watchdog_known", bytes([0x01 | (2 << 1) | (2 << 4) | 0x40]) + warm + log_header + words)
write("boot_records", "power_on_garbage", bytes([1 << 1]) + bytes(range(14)) +
      struct.pack("<I", 0x12345678) * 6 + b"\xBB\xC1\xFF\xFF\xFF\xFF" + b"\xFF" * 20 + b"\x00" * 64)
write("boot_records", "flag_error", bytes([7 << 1 | 3 << 4]) + bytes(14) + struct.pack("<I", 0x2FFFF0) * 6)

# More logic-file shapes: the virtual-card frames, the other frame types,
# a low-voltage input table, the high-voltage output linked to the bus IO
# module after it, and a scene that names a device of the file.
def device_inputs(typ, addr, port, version, inputs):
    d = bytearray(device(typ, addr, port, version))
    d[75:77] = struct.pack("<H", len(inputs))
    return bytes(d) + b"".join(bytes(i) for i in inputs)


vc_port = bytes([2, 1, 1, 0, 0, 1, 1, 10, 0, 1, 0])
vc_cond = bytes([1, 1, 1, 5, 0, 1] + [1] + [0] * 10 + [30, 0, 1])
vc_prop = bytes([1, 10, 0, 1, 1, 60, 0, 2])
frames = [logic_frame(1, bytes(info)), logic_frame(3, device(46, 1, 0, 1)),
          logic_frame(3, device_inputs(2, 1, 0, 1, [[1, 0x13, 2, 0], [2, 0x13, 2, 0]])),
          logic_frame(9, vc_port), logic_frame(8, vc_cond), logic_frame(11, vc_prop),
          logic_frame(2, bytes(16)), logic_frame(5, bytes(8)), logic_frame(7, bytes(8)), logic_frame(13, bytes(4))]
write("logic_file", "virtual_card", b"\x01" + b"".join(frames))
linked = bytearray(116)
linked[0], linked[1] = 2, 1   # input: the low-voltage inputs
linked[4:6] = struct.pack("<H", 1)
linked[48] = 1
linked[115] = 2
linked += bytes([1, 0, 1, 0, 1, 0, 0, 0]) + bytes([0, 0, 4, 0, 1, 0, 2, 2])
write("logic_file", "linked", b"\x01" + logic_frame(1, bytes(info)) + logic_frame(3, device(1, 0, 3, 1, 4)) +
      logic_frame(3, device(38, 0, 3, 1)) + logic_frame(3, device_inputs(2, 1, 0, 1, [[1, 0x13, 2, 0]])) +
      logic_frame(4, bytes(linked)) + logic_frame(4, bytes(scene)))
write("boot_records", "log_near_end", bytes([1 << 1]) + bytes(14) +
      struct.pack("<IIIIIB", 0x2FFF00, 0x2FFF80, 0x90100, 0x90100, 0x2FFF00, 255).ljust(24, b"\0"))
write("logic_file", "size_past_data", b"\x29" + logic_frame(1, bytes(info), 1, 2) + logic_frame(3, device(4, 1, 0, 1), 2, 2))


# Datagrams to the main socket: selector, u16 length, bytes (fuzz_udp.cpp).
def udp_frame(cmd, frame_no, payload=b"", project=0x049E, mac45=b"\x00\x01"):
    f = bytearray(b"\xAA\x55") + struct.pack("<H", 17 + len(payload)) + b"D3OV" + bytes([cmd]) + \
        struct.pack("<HH", frame_no, project) + mac45 + bytes(payload)
    return bytes(f) + struct.pack("<H", crc16(f))


def udp_rec(sel, d):
    return bytes([sel]) + struct.pack("<H", len(d)) + d


write("udp", "registration_reply", udp_rec(0x10, udp_frame(0x01, 0xFFFF)) + udp_rec(0, udp_frame(0x02, 0x8001)))
write("udp", "search", udp_rec(0x20, udp_frame(0x01, 7, bytes(4) + b"\x01" + bytes([127, 0, 0, 5]) +
                                                    struct.pack("<H", 4000))) +
      udp_rec(0, udp_frame(0x01, 0x8000, bytes(13))))
write("udp", "short_and_wrapped", udp_rec(0, b"") + udp_rec(0, b"\xAA\x55") + udp_rec(1, bytes(16)) +
      udp_rec(0, udp_frame(0x30, 1)[:16]) + udp_rec(0, udp_frame(0x0A, 1, bytes(23))))
write("udp", "commands", b"".join(udp_rec(0, udp_frame(c, 0x1234, bytes(12))) for c in
                                  (0x08, 0x0C, 0x0F, 0x13, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x68, 0x70,
                                   0x71, 0xA2, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xD1, 0xD3, 0xD9, 0xDA, 0xDB)))
# The unit's reports acknowledged by the server (sender 8: the report's own
# number), stale and bad ones; device control (whole, 17 bytes, a count
# beyond its entries, repeated) and season tables.
def dev_ctrl(frame_no, entries, count=None):
    p = bytes([len(entries) if count is None else count]) + b"".join(struct.pack("<BBHH", *e) for e in entries)
    return udp_frame(0x0F, frame_no, p)


write("udp", "reports_and_control",
      2 * udp_rec(0, udp_frame(0x02, 0x8001)) + udp_rec(0xE3, udp_frame(0x35, 0)) +
      2 * udp_rec(0, udp_frame(0x02, 0x8001)) + udp_rec(0xE3, udp_frame(0x36, 0)) +
      2 * udp_rec(0, udp_frame(0x02, 0x8001)) + udp_rec(0xE3, udp_frame(0x33, 0)) + udp_rec(0xE3, udp_frame(0x35, 0)) + udp_rec(0xE3, udp_frame(0x33, 0)) +
      udp_rec(0xE1, udp_frame(0x36, 0)) + udp_rec(0, udp_frame(0x36, 0x8001)) + udp_rec(0xE3, udp_frame(0x34, 0)) +
      udp_rec(0, dev_ctrl(0x10, [(0, 0, 5, 1), (1, 0, 2, 1)])) + udp_rec(0, dev_ctrl(0x10, [(0, 0, 5, 1)])) +
      udp_rec(0, udp_frame(0x0F, 0x11)) + udp_rec(0, dev_ctrl(0x12, [(7, 1, 1, 0x1A01)], 200)) +
      udp_rec(0, udp_frame(0x13, 3, bytes([0, 0x17, 3, 3, 1, 1, 1, 2, 2, 2, 0, 0, 0, 3]))) +
      udp_rec(0, udp_frame(0x13, 4, bytes([0, 0x17, 9]))))
# The passthrough command: query, set (also an unknown code and mode), send
# (empty, short, long), on ports 1..4; the PC test's list and device tests.
write("udp", "passthrough",
      udp_rec(3, udp_frame(0x70, 1, bytes([1, 2]))) + udp_rec(3, udp_frame(0x70, 2, bytes([2, 2, 3, 30, 2]))) +
      udp_rec(3, udp_frame(0x70, 3, bytes([2, 1, 9, 1, 7]))) + udp_rec(3, udp_frame(0x70, 4, bytes([3, 2, 1]))) +
      udp_rec(3, udp_frame(0x70, 5, bytes([3, 2]))) + udp_rec(3, udp_frame(0x70, 6, bytes([3, 1, 1]) + bytes(500))) +
      udp_rec(3, udp_frame(0x70, 7, bytes([2, 3, 7, 5, 3]))) + udp_rec(3, udp_frame(0x70, 8, bytes([1, 4]))))
write("udp", "pc_test", udp_rec(3, udp_frame(0xD1, 1)) + udp_rec(3, udp_frame(0xD3, 2, bytes([1, 0xF1, 0, 1]))) +
      udp_rec(3, udp_frame(0xD3, 3, bytes([2, 0xF1, 0, 0x21, 0x1B, 0xFF]))) +
      udp_rec(3, udp_frame(0xD3, 4, bytes([2, 0x15, 1, 0x22, 1, 2, 3]))) +
      udp_rec(3, udp_frame(0xD3, 5, bytes([2, 0x18, 0, 0x21, 2, 50]))) + udp_rec(3, udp_frame(0xD3, 6, bytes([3]))) +
      udp_rec(3, udp_frame(0xD3, 7, bytes([2]))))
write("udp", "download_request", udp_rec(0, udp_frame(0x0A, 5, bytes(24))) + udp_rec(3, bytes(41)))

# The log socket (length bit 15): branch state in selector bits 2-5.
def log_rec(state, d, port_sel=0):
    return bytes([state << 2 | port_sel]) + struct.pack("<H", 0x8000 | len(d)) + d


write("udp", "log_upload", log_rec(6, b"\x00\x06blksize\x00512\x00tsize\x002000\x00") +
      b"".join(log_rec(2, bytes([0, 4, 0, b])) for b in range(1, 5)) + log_rec(2, b"\x00\x04\x00\x09") +
      log_rec(2, b"\x00\x04") + log_rec(2, b"\x00\x05\x00\x01x\x00", 1))
write("udp", "log_upload_ack0", log_rec(5, b"\x00\x04\x00\x00", 2) + log_rec(2, b"\x00\x04\x00\x01", 2) +
      log_rec(2, b"\x00\x06"))
write("udp", "log_settings", udp_rec(0, udp_frame(0xD9, 3, bytes([0x7F, 0x45, 0, 48, 0, 5]) + b"a.b.c")) +
      udp_rec(0, udp_frame(0xD9, 4, bytes([1, 0x45, 0, 48, 0, 200]) + b"a")) + udp_rec(0, udp_frame(0xDA, 5)) +
      udp_rec(0, udp_frame(0xD9, 6, b"\x01\x02")))


# TFTP packets during a download (fuzz_tftp.cpp): start kind, u16 block
# count, then records of selector, u16 length, bytes.
def tftp_rec(sel, d):
    return bytes([sel]) + struct.pack("<H", len(d)) + d


WRQ = b"\x00\x02file.bin\x00octet\x00"
IMAGE_BLOCK = b"\x00\x03\x00\x01" + b"\x00\x10\x00\x20" + bytes(508)
write("tftp", "push_firmware", bytes([0]) + struct.pack("<H", 3) + tftp_rec(1, WRQ) + tftp_rec(1, WRQ) +
      tftp_rec(8, IMAGE_BLOCK) + tftp_rec(8, bytes(516)) + tftp_rec(0, IMAGE_BLOCK) + tftp_rec(8, bytes(104)))
write("tftp", "two_step_logic", bytes([2]) + struct.pack("<H", 2) + tftp_rec(1, WRQ) + tftp_rec(0x88, bytes(516)) +
      tftp_rec(0x88, bytes(4)) + tftp_rec(0x80, b""))
write("tftp", "sizes_and_strangers", bytes([3]) + struct.pack("<H", 850) + tftp_rec(1, WRQ) + tftp_rec(0, b"") +
      tftp_rec(0, b"\x00\x03\x00") + tftp_rec(8, bytes(517)) + tftp_rec(8, bytes(536)) + tftp_rec(0x0A, bytes(300)) +
      tftp_rec(0x0C, bytes(300)) + tftp_rec(3, WRQ) + tftp_rec(1, b"\x00\x06blksize\x00512\x00"))
write("tftp", "cloud_pull", bytes([4]) + struct.pack("<H", 2) + tftp_rec(8, bytes(516)) + tftp_rec(8, bytes(10)))
write("tftp", "not_an_image", bytes([0]) + struct.pack("<H", 2) + tftp_rec(1, WRQ) + tftp_rec(8, bytes(516)) +
      tftp_rec(8, bytes(20)) + tftp_rec(0, b"\x00\x04\x00\x01"))


# DNS answers to the query for "rcu-server.hotel.lan": selector 7 (the
# identifier, QR and response code mended), then the answer.
def dns_name(name):
    out = b""
    for part in name.split("."):
        out += bytes([len(part)]) + part.encode()
    return out + b"\x00"


def dns_answer(records, rcode=0, question=dns_name("rcu-server.hotel.lan") + b"\x00\x01\x00\x01"):
    head = struct.pack(">HBBHHHH", 0, 0x81, 0x80 | rcode, 1, len(records), 0, 0)
    body = b"".join(owner + struct.pack(">HHIH", typ, 1, 60, len(data)) + data for owner, typ, data in records)
    return head + question + body


PTR_Q = b"\xC0\x0C"
write("dns", "a_record", b"\x07" + dns_answer([(PTR_Q, 1, bytes([127, 0, 0, 10]))]))
write("dns", "cname_chain", b"\x07" + dns_answer([(PTR_Q, 5, dns_name("edge.hotel.lan")),
                                                  (b"\xC0\x32", 5, b"\x04host\xC0\x37"),
                                                  (b"\xC0\x4E", 1, bytes([10, 1, 2, 3]))]))
write("dns", "aaaa_then_a", b"\x07" + dns_answer([(PTR_Q, 28, bytes(16)), (PTR_Q, 1, bytes([127, 0, 0, 11]))]))
write("dns", "nxdomain", b"\x03" + dns_answer([], rcode=3))
write("dns", "pointer_loop", b"\x07" + dns_answer([(b"\xC0\x26", 1, bytes(4))]))
write("dns", "foreign_id", b"\x00" + dns_answer([(PTR_Q, 1, bytes([1, 2, 3, 4]))]))

# The server's queries and settings, whole frames from the server (sender
# 127.0.0.8, which answers the unit's own queries): time answers short,
# long and out of range, rent answers and settings, register reads and
# writes at the area's end, wrapping or naming more than they carry, the
# unit information in both forms, the day hours with and without payload.
def u32s(*v):
    return b"".join(x.to_bytes(4, "little") for x in v)
q = 3 | (7 << 5)
write("udp", "queries_and_settings",
      udp_rec(q, udp_frame(0x08, 0x8001, bytes([0xEA, 0x07, 12, 26, 6, 17, 5, 9]))) +
      udp_rec(q, udp_frame(0x08, 0x8001, bytes([0xEA, 0x07, 12, 26, 6, 17, 5, 9, 6, 18]))) +
      udp_rec(q, udp_frame(0x08, 0x8001)) + udp_rec(q, udp_frame(0x08, 0x8001, bytes([0xEA, 0x07, 13, 0, 9, 24, 60, 60]))) +
      udp_rec(q, udp_frame(0x32, 0x8001, b"\x02")) + udp_rec(q, udp_frame(0x32, 0x8001)) +
      udp_rec(3, udp_frame(0x0C, 9, b"\x04\x01")) + udp_rec(3, udp_frame(0x0C, 9, b"\x08\x00")) +
      udp_rec(3, udp_frame(0x0C, 9, b"\x05\x01")) + udp_rec(3, udp_frame(0x0C, 9, b"\x02")) +
      udp_rec(3, udp_frame(0x30, 10, b"\x03" + u32s(0x4C, 0x6FC, 0x6FD))) +
      udp_rec(3, udp_frame(0x30, 10, b"\x02" + u32s(0xFFF71700 + 0xE800, 0xFFFFFFFF))) +
      udp_rec(3, udp_frame(0x30, 10, b"\x09" + u32s(0x4C))) +
      udp_rec(3, udp_frame(0x30, 10, bytes([40]) + u32s(*range(0, 160, 4)))) +
      udp_rec(3, udp_frame(0x31, 11, b"\x02" + u32s(0x44, 1203, 0x6FC, 7))) +
      udp_rec(3, udp_frame(0x31, 11, b"\x02" + u32s(0x171E, 0xBBC1, 0xFFF71700 + 0xE800, 0))) +
      udp_rec(3, udp_frame(0x31, 11, b"\xFF" + u32s(0x4C, 8))) + udp_rec(3, udp_frame(0x31, 11)) +
      udp_rec(3, udp_frame(0xB1, 12, b"\x00")) + udp_rec(3, udp_frame(0xB1, 13, b"\x01")) + udp_rec(3, udp_frame(0xB1, 14)) +
      udp_rec(3, udp_frame(0xDB, 15, b"\x07\x13")) + udp_rec(3, udp_frame(0xDB, 15)))
