#!/usr/bin/env python3
"""Reference encoders for the entity snapshot record and the emitter slots of the spawn message,
written from their byte forms with the standard library only.

usage: wire_ref.py snapshot < cases     one case per line: x y z vx vy vz dir state flags time_ms
                                        (floats as text, the rest unsigned decimals); prints per
                                        case the 24 packed bytes in hex, then the unpacked values
                                        x y z vx vy vz dir state flags time_ms
       wire_ref.py emitters < cases     one case per line: a JSON list of [def_id, duration,
                                        elapsed] slots (def_id "" for unused); prints per case the
                                        message byte form (big-endian) in hex
       wire_ref.py message < cases      one JSON object per line {"ints": [...], "strs": [...]};
                                        prints the message byte form in hex
       wire_ref.py entry < cases        one case per line: eid seq, then a snapshot case as above;
                                        prints the 32-byte entry of the entity move batch in hex
                                        (int32 eid, uint32 seq, the record; little-endian)
"""
import json
import math
import struct
import sys


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def pack_position(v):
    p = f32(v) * 256.0
    if math.isnan(p):
        return -2147483648
    if p >= 2147483647.0:
        return 2147483647
    if p <= -2147483648.0:
        return -2147483648
    return math.trunc(p)


def pack_velocity(v):
    p = f32(v) * 256.0
    if math.isnan(p):
        return 0
    if p >= 32767.0:
        return 32767
    if p <= -32768.0:
        return -32768
    return math.trunc(p)


def snapshot(line):
    parts = line.split()
    x, y, z, vx, vy, vz = (float(p) for p in parts[:6])
    d, s, fl, t = (int(p) for p in parts[6:])
    bits = ((d & 7) | ((s << 3) & 0x18) | (fl << 5)) & 0xFF
    rec = struct.pack("<iiihhhBBI", pack_position(x), pack_position(y), pack_position(z), pack_velocity(vx),
                      pack_velocity(vy), pack_velocity(vz), bits, 0, t)
    assert len(rec) == 24
    xi, yi, zi, vxi, vyi, vzi, b, _, tm = struct.unpack("<iiihhhBBI", rec)
    vals = [f32(v / 256.0) for v in (xi, yi, zi, vxi, vyi, vzi)]
    return rec.hex() + " " + " ".join(repr(v) for v in vals) + " %d %d %d %d" % (b & 7, (b >> 3) & 3, b >> 5, tm)


def entry(line):
    parts = line.split()
    eid, seq = int(parts[0]), int(parts[1])
    return (struct.pack("<iI", eid, seq) + bytes.fromhex(snapshot(" ".join(parts[2:])).split()[0])).hex()


def message(ints, strs):
    """The byte form: three big-endian uint32 counts, the ints, no doubles, then each string as
    length (written + 1), written and its bytes."""
    out = struct.pack(">III", len(ints), 0, len(strs))
    out += b"".join(struct.pack(">i", i) for i in ints)
    for s in strs:
        b = s.encode("utf-8")
        out += struct.pack(">II", len(b) + 1, len(b)) + b
    return out


def emitters(slots):
    used = [(i, s) for i, s in enumerate(slots) if s[0] != ""]
    ints, strs = [len(used)], []
    for i, (def_id, duration, elapsed) in used:
        ints += [i, duration, elapsed]
        strs.append(def_id)
    return message(ints, strs).hex()


def main():
    mode = sys.argv[1]
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        if mode == "snapshot":
            print(snapshot(line))
        elif mode == "entry":
            print(entry(line))
        elif mode == "emitters":
            print(emitters(json.loads(line)))
        else:
            case = json.loads(line)
            print(message(case["ints"], case["strs"]).hex())


if __name__ == "__main__":
    main()
