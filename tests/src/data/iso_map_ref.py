#!/usr/bin/env python3
"""Independent reading and writing of the "ISOM" map file, and the walkable flood of the path-grid
export, for the map file tests.

  iso_map_ref.py write PATH          standard input: "W H NUM_TERRAINS MAX_HEIGHT" on the first
                                     line, then one line each of W*H terrains, heights and
                                     abilities; writes the file with struct, prints nothing
  iso_map_ref.py flood PATH STEP SX SY   reads the file with struct and floods from (SX, SY); prints
                                     the walkable cells as one line of 0/1 in row-major order and
                                     the costs (height*100+1000, clamped to int32) as a second line
"""
import struct
import sys
from collections import deque

INT_MIN, INT_MAX = -(2 ** 31), 2 ** 31 - 1


def write(path):
    lines = sys.stdin.read().split("\n")
    w, h, nt, mh = (int(x) for x in lines[0].split())
    arrays = [[int(x) for x in lines[i].split()] for i in (1, 2, 3)]
    with open(path, "wb") as f:
        f.write(b"ISOM")
        f.write(struct.pack("<4i", w, h, nt, mh))
        for values in arrays:
            assert len(values) == w * h
            f.write(struct.pack("<%di" % (w * h), *values))


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"ISOM"
    w, h, nt, mh = struct.unpack_from("<4i", data, 4)
    n = w * h
    terrain = struct.unpack_from("<%di" % n, data, 20)
    heights = struct.unpack_from("<%di" % n, data, 20 + 4 * n)
    ability = struct.unpack_from("<%di" % n, data, 20 + 8 * n)
    return w, h, terrain, heights, ability


def flood(path, step, sx, sy):
    w, h, _, heights, ability = read(path)
    walk = [0] * (w * h)
    ok = lambda i: ability[i] in (1, 2)
    if 0 <= sx < w and 0 <= sy < h and ok(sx + sy * w):
        walk[sx + sy * w] = 1
        todo = deque([(sx, sy)])
        while todo:
            x, y = todo.popleft()
            here = heights[x + y * w]
            for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1), (-1, -1), (-1, 1), (1, -1), (1, 1)):
                nx, ny = x + dx, y + dy
                if not (0 <= nx < w and 0 <= ny < h):
                    continue
                i = nx + ny * w
                if walk[i] or not ok(i):
                    continue
                if step >= 0 and abs(heights[i] - here) > step:
                    continue
                walk[i] = 1
                todo.append((nx, ny))
    print("".join(str(c) for c in walk))
    print(" ".join(str(min(max(v * 100 + 1000, INT_MIN), INT_MAX)) for v in heights))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
    elif sys.argv[1] == "flood":
        flood(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit("unknown mode " + sys.argv[1])
