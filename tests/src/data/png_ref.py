#!/usr/bin/env python3
"""PNG files written with python3's zlib and struct alone, for the animation and atlas tests.

  png_ref.py cells PATH COLS ROWS CW CH   an RGBA image of COLS x ROWS cells of CW x CH pixels,
                                          each of one opaque colour; prints "index r g b" for
                                          every cell, index = row * COLS + col
  png_ref.py gray PATH W H                a W x H 8-bit grey image, every pixel 128
"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, colour_type, rows):
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 6))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def colour(index):
    return (37 * index + 11) % 256, (91 * index + 50) % 256, (53 * index + 200) % 256


def cells(path, cols, rows, cw, ch):
    lines = []
    for r in range(rows):
        line = b""
        for c in range(cols):
            line += bytes(colour(r * cols + c) + (255,)) * cw
        lines += [line] * ch
    write_png(path, cols * cw, rows * ch, 6, lines)
    for i in range(cols * rows):
        print(i, *colour(i))


def gray(path, w, h):
    write_png(path, w, h, 0, [b"\x80" * w] * h)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "cells":
        cells(sys.argv[2], *(int(x) for x in sys.argv[3:7]))
    elif mode == "gray":
        gray(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit("unknown mode " + mode)
