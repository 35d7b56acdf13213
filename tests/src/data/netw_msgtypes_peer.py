"""The message byte form of the library messages, read and written with python3's struct.

usage: netw_msgtypes_peer.py decode   for each line of hex on standard input, one line
                                      "i=[ints] d=[doubles] s=[strings]" (doubles by repr,
                                      strings as python bytes literals), or "bad: reason"
       netw_msgtypes_peer.py encode   lines "NAME HEX": the byte forms the readers are given
"""
import struct
import sys


def decode(data):
    if len(data) < 12:
        return "bad: short header"
    ni, nd, ns = struct.unpack_from(">III", data, 0)
    at = 12
    ints = list(struct.unpack_from(">%di" % ni, data, at))
    at += 4 * ni
    dbls = list(struct.unpack_from(">%dd" % nd, data, at))
    at += 8 * nd
    strs = []
    for _ in range(ns):
        length, written = struct.unpack_from(">II", data, at)
        at += 8
        if written >= length:
            return "bad: written %d not below length %d" % (written, length)
        strs.append(data[at:at + written])
        at += written
    if at != len(data):
        return "bad: %d trailing bytes" % (len(data) - at)
    return "i=%r d=%r s=%r" % (ints, dbls, strs)


def encode(ints=(), dbls=(), strs=()):
    out = struct.pack(">III", len(ints), len(dbls), len(strs))
    out += struct.pack(">%di" % len(ints), *ints)
    out += struct.pack(">%dd" % len(dbls), *dbls)
    for s in strs:
        out += struct.pack(">II", len(s) + 1, len(s)) + s
    return out


SIX = (0.5, -1.25, 3e300, -0.0, 1.0 / 3.0, 65536.125)
CASES = [
    ("ident_ok", encode((2, 42), (), (b"alice", b"s3cret"))),
    ("ident_type3", encode((3, 42), (), (b"alice", b"s3cret"))),
    ("ident_negative_type", encode((-1, 42), (), (b"alice", b"s3cret"))),
    ("ident_no_passwd", encode((0, 42), (), (b"alice",))),
    ("ident_no_id", encode((0,))),
    ("string_ok", encode((3, 7, -1, 0xff00ff), (), (b"bob", b"general", b"hello world"))),
    ("string_two_strings", encode((3, 7, -1, 5), (), (b"bob", b"general"))),
    ("string_two_ints", encode((3, 7))),
    ("string_no_int", encode((), (), (b"x",))),
    ("position_ok", encode((4, 1, 99), SIX)),
    ("position_five_doubles", encode((4, 1, 99), SIX[:5])),
    ("position_no_timestamp", encode((4, 1), SIX)),
    ("ping_ok", encode((6, 1, 2, 12345))),
    ("ping_short", encode((5, 1, 2))),
    ("ping_type7", encode((7, 1, 2, 3))),
    ("quit", encode((9,))),
    ("quit_with_more", encode((9, 1), (2.0,), (b"x",))),
    ("empty", b""),
    ("short", b"\x00\x00\x00\x05"),
    ("no_ints", encode((), (1.0,))),
]

if __name__ == "__main__":
    if sys.argv[1] == "decode":
        for line in sys.stdin:
            print(decode(bytes.fromhex(line.strip())))
    else:
        for name, data in CASES:
            print(name, data.hex() or "-")
