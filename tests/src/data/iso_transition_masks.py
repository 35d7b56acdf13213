#!/usr/bin/env python3
"""Reference values of the 32 isometric terrain transition masks, computed in double precision
from the smoothstep formula, independently of the engine. Usage: iso_transition_masks.py W H.
Prints 32 lines, one per mask entry, each the hex bytes of its W x H pixels in row order."""
import math
import sys

EDGE_FADE = 0.65
CORNER_RADIUS = 0.55
CORNER_VERTICES = [(0.0, -1.0), (1.0, 0.0), (0.0, 1.0), (-1.0, 0.0)]  # N, E, S, W


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def value(entry, x, y, w, h):
    a = h / 2.0
    b = w / 2.0
    d = (x + 0.5 - b) / b
    f = (y + 0.5 - a) / a
    if abs(d) + abs(f) > 1.0:
        return 0
    g = 0.0
    if entry < 16:
        terms = [-d - f, d - f, d + f, f - d]  # edges N-W, N-E, E-S, S-W
        for bit in range(4):
            if entry & (1 << bit):
                g = max(g, clamp(terms[bit] / EDGE_FADE, 0.0, 1.0))
    else:
        for bit in range(4):
            if (entry - 16) & (1 << bit):
                vx, vy = CORNER_VERTICES[bit]
                g = max(g, max(0.0, 1.0 - math.hypot(d - vx, f - vy) / CORNER_RADIUS))
    k = min(1.0, g)
    return int((3.0 - 2.0 * k) * k * k * 255.0)


def main():
    w, h = int(sys.argv[1]), int(sys.argv[2])
    for entry in range(32):
        sys.stdout.write(bytes(value(entry, x, y, w, h) for y in range(h) for x in range(w)).hex() + "\n")


if __name__ == "__main__":
    main()
