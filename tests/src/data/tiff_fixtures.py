#!/usr/bin/env python3
"""TIFF directories for the TIFF reader's tests, made at test time with struct.

  tiff_fixtures.py build DIR   writes NAME.tif files and, for each, NAME.want: one line per entry
                               the reader must keep, "tag type count offset v1 v2 ...", the values
                               as python3 reads them with struct (numbers in repr, ASCII and
                               UNDEFINED as hex of their bytes); an empty .want for no directory.
  With ImageMagick's convert on PATH it adds im_II.tif and im_MM.tif (no .want: compared with
  tiffdump by the test).
"""
import os
import shutil
import struct
import subprocess
import sys

SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8}
CODES = {1: "B", 3: "H", 4: "I", 6: "b", 8: "h", 9: "i", 11: "f", 12: "d"}


def pack_values(order, typ, values):
    if typ in (2, 7):
        return bytes(values)
    if typ in (5, 10):
        code = "I" if typ == 5 else "i"
        return b"".join(struct.pack(order + code + code, n, d) for n, d in values)
    return struct.pack(order + CODES[typ] * len(values), *values)


def read_values(order, typ, raw, count):
    if typ in (2, 7):
        return [raw.hex()]
    if typ in (5, 10):
        code = "I" if typ == 5 else "i"
        out = []
        for i in range(count):
            n, d = struct.unpack_from(order + code + code, raw, 8 * i)
            out.append(repr(n / d if d else 0.0))
        return out
    return [repr(float(v)) for v in struct.unpack(order + CODES[typ] * count, raw)]


class Tiff:
    """Entries are (tag, type, count, values or None, raw value field or None); values that do not
    fit in 4 bytes go behind the directory unless the raw field says where they are."""

    def __init__(self, order):
        self.order = order
        self.entries = []

    def add(self, tag, typ, values, count=None, field=None):
        n = count if count is not None else len(values)
        self.entries.append((tag, typ, n, values, field))

    def build(self, ifd_offset=8, declared=None, cut=0, pad=b""):
        o = self.order
        head = (b"II" if o == "<" else b"MM") + struct.pack(o + "HI", 42, ifd_offset)
        body = bytearray(head + b"\0" * (ifd_offset - 8))
        n = len(self.entries)
        count = n if declared is None else declared
        dir_size = 2 + 12 * n + 4
        extra = bytearray()
        out_of_line = ifd_offset + dir_size
        fields = []
        for tag, typ, cnt, values, field in self.entries:
            if field is not None:
                fields.append(field)
                continue
            data = pack_values(o, typ, values)
            if len(data) <= 4:
                fields.append(data.ljust(4, b"\0"))
            else:
                fields.append(struct.pack(o + "I", out_of_line + len(extra)))
                extra += data
                if len(extra) % 2:
                    extra += b"\0"
        body += struct.pack(o + "H", count)
        for (tag, typ, cnt, _, _), field in zip(self.entries, fields):
            body += struct.pack(o + "HHI", tag, typ, cnt) + field
        body += struct.pack(o + "I", 0) + extra + pad
        return bytes(body[:len(body) - cut] if cut else body)


def want_lines(data, order, ifd_offset):
    """What a reader keeps, read back with struct from the bytes alone."""
    size = len(data)
    (count,) = struct.unpack_from(order + "H", data, ifd_offset)
    lines = []
    for i in range(count):
        at = ifd_offset + 2 + 12 * i
        tag, typ, cnt = struct.unpack_from(order + "HHI", data, at)
        if typ not in SIZES or cnt == 0 or cnt * SIZES[typ] > size:
            continue
        nbytes = cnt * SIZES[typ]
        if nbytes <= 4:
            off = at + 8
        else:
            (off,) = struct.unpack_from(order + "I", data, at + 8)
            if off > size or size - off < nbytes:
                continue
        raw = data[off:off + nbytes]
        lines.append(" ".join([str(tag), str(typ), str(cnt), str(off)] + read_values(order, typ, raw, cnt)))
    return lines


def every_type(order):
    t = Tiff(order)
    t.add(1000, 1, [1, 255])                                  # inline
    t.add(1001, 1, list(range(9)))                            # out of line
    t.add(1002, 2, list(b"hello\0"))
    t.add(1003, 2, list(b"abc\0"))                            # inline text with its zero
    t.add(1004, 3, [1, 65535])                                # 4 bytes: inline
    t.add(1005, 3, [7, 8, 9])                                 # 6 bytes: out of line
    t.add(1006, 4, [4000000000])
    t.add(1007, 4, [1, 2, 3])
    t.add(1008, 5, [(1, 2), (3, 4)])
    t.add(1009, 6, [-1, 127, -128, 0])
    t.add(1010, 7, [0, 1, 2, 250, 251])
    t.add(1011, 8, [-2, 32767])
    t.add(1012, 9, [-100000])
    t.add(1013, 10, [(-1, 2), (7, -8)])
    t.add(1014, 11, [1.5])
    t.add(1015, 11, [-0.25, 1e10])
    t.add(1016, 12, [3.141592653589793])
    t.add(1017, 12, [1e300, -2.5e-300])
    return t


def build(folder):
    os.makedirs(folder, exist_ok=True)

    def put(name, data, order, ifd_offset=8, keep=True):
        with open(os.path.join(folder, name + ".tif"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, name + ".want"), "w") as f:
            if keep:
                f.write("".join(line + "\n" for line in want_lines(data, order, ifd_offset)))

    for order, tag in (("<", "II"), (">", "MM")):
        put("types_" + tag, every_type(order).build(), order)
        # Entries the reader leaves out, between ones it keeps.
        t = Tiff(order)
        t.add(2000, 3, [5])
        t.add(2001, 13, [1, 2, 3, 4], count=1, field=b"\1\2\3\4")      # type 13
        t.add(2002, 3, [], count=0, field=b"\0\0\0\0")                # count 0
        t.add(2003, 4, [], count=2, field=b"\0\0\0\0")                # set below: past the end
        t.add(2004, 4, [], count=0x40000000, field=b"\0\0\0\x08")     # count * 4 > size
        t.add(2005, 5, [(1, 0)])                                      # rational, denominator 0
        t.add(2006, 10, [(-1, 2)])
        t.add(2000, 4, [77])                                          # the same tag again
        t.add(2007, 2, list(b"ab\0cd\0"))                             # text with an inner zero
        t.add(2008, 2, [ord("z")], count=1)
        t.add(2009, 2, list(b"x\0"))                                  # text first, then a number
        t.add(2009, 3, [9])
        data = bytearray(t.build())
        # entry 2003's two LONGs start 7 bytes before the end: they end one byte past it
        at = 8 + 2 + 12 * 3 + 8
        data[at:at + 4] = struct.pack(order + "I", len(data) - 7)
        put("skips_" + tag, bytes(data), order)
        # directory at offset 200 with a gap
        put("offset200_" + tag, every_type(order).build(ifd_offset=200), order, 200)

    o = "<"
    one = Tiff(o)
    one.add(256, 3, [4])
    put("count0", one.build(declared=0), o, keep=False)
    many = Tiff(o)
    for i in range(4097):
        many.add(i, 3, [i & 0xFFFF])
    put("count4097", many.build(), o, keep=False)
    limit = Tiff(o)
    for i in range(4096):
        limit.add(i, 4, [i])
    put("count4096", limit.build(), o)
    # entries end exactly at the end of the buffer, then one byte short of it
    two = Tiff(o)
    two.add(256, 3, [4])
    two.add(257, 3, [5])
    exact = two.build()[:8 + 2 + 24]
    put("exact_end", exact, o)
    put("overrun1", exact[:-1], o, keep=False)
    put("ifd7", struct.pack("<2sHI", b"II", 42, 7) + b"\0" * 40, o, keep=False)
    put("ifd_at_end", struct.pack("<2sHI", b"II", 42, 10) + b"\1\0", o, keep=False)
    put("ifd_past_end", struct.pack("<2sHI", b"II", 42, 11) + b"\1\0", o, keep=False)
    put("bad_order", b"IM" + exact[2:], o, keep=False)
    put("short", exact[:7], o, keep=False)

    if shutil.which("convert"):
        for endian, tag in (("lsb", "II"), ("msb", "MM")):
            out = os.path.join(folder, "im_" + tag + ".tif")
            subprocess.run(["convert", "-size", "5x3", "gradient:red-blue", "-depth", "8", "-compress", "none",
                            "-define", "tiff:endian=" + endian, "-density", "72", "-set", "comment", "kestova", out],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    if sys.argv[1] == "build":
        build(sys.argv[2])
