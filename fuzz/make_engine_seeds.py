#!/usr/bin/env python3
"""Writes binary seeds for the game-engine fuzz targets (fuzz_iso_map_file) into
fuzz/corpus/<target>/gen_* (ignored by git: they are remade by this script)."""
import struct

from make_codec_seeds import put


def isom(w, h, nt, mh, terrain, heights, ability, tail=b""):
    n = w * h
    return (b"ISOM" + struct.pack("<4i", w, h, nt, mh) + struct.pack("<%di" % n, *terrain) +
            struct.pack("<%di" % n, *heights) + struct.pack("<%di" % n, *ability) + tail)


def main():
    put("iso_map_file", "2x3", isom(2, 3, 4, 5, range(6), [0, 1, 3, 2, 2, 5], [1, 2, 3, 0, 1, 1]))
    put("iso_map_file", "5x4_step", isom(5, 4, 1, 9, [0] * 20, [(i * 3) % 7 for i in range(20)],
                                         [1 if i % 6 else 0 for i in range(20)], b"\x01\x02\x00"))
    put("iso_map_file", "1x1_limits", isom(1, 1, 1, 2 ** 31 - 1, [-1], [-(2 ** 31)], [2]))
    put("iso_map_file", "header_only", b"ISOM" + struct.pack("<4i", 3, 3, 1, 1))


if __name__ == "__main__":
    main()
