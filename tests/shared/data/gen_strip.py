#!/usr/bin/env python3
"""Writes an RGBA PNG whose columns are painted by frame: pixel (x, y) has the colour of frame
x // frame_w (the same formula as the strip tests' frame_colour). Standard library only.

usage: gen_strip.py OUT.png FRAME_W WIDTH HEIGHT [OUT.png FRAME_W WIDTH HEIGHT ...]
"""
import struct
import sys
import zlib


def frame_colour(i):
    return ((i * 37 + 11) % 256, (i * 91 + 7) % 256, (i * 13 + 50) % 256, 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(out, frame_w, width, height):
    row = b"".join(bytes(frame_colour(x // frame_w)) for x in range(width))
    raw = b"".join(b"\x00" + row for _ in range(height))  # filter type 0 on every row
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


def main():
    args = sys.argv[1:]
    for i in range(0, len(args), 4):
        write_png(args[i], int(args[i + 1]), int(args[i + 2]), int(args[i + 3]))


if __name__ == "__main__":
    main()
