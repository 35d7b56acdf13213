#!/usr/bin/env python3
"""Paints a small isometric scene into an id buffer with Pillow, as a painter's algorithm shows
it: the ground, the columns of two-span tiles as a last resort, then every exposed side face and
every top diamond from the back to the front, and prints what lies under random pixels that are
more than a pixel away from any edge. Written from the projection and the picking rules alone.

usage: pick_painter.py SCENE.json SAMPLES SEED
SCENE.json: {"hw", "hh", "camx", "camy", "zoom", "width", "height", "max_height",
             "heights": [[x, y, h], ...], "spans": [[x, y, [[bottom, top], ...]], ...]}
Each output line: "sx sy kind tile_x tile_y level face segment", kind one of ground, top, side,
column (for ground, level is the tile's height).
"""
import json
import math
import random
import sys

from PIL import Image, ImageDraw


def main():
    scene = json.load(open(sys.argv[1]))
    samples, seed = int(sys.argv[2]), int(sys.argv[3])
    hw, hh = scene["hw"], scene["hh"]
    camx, camy, zoom = scene["camx"], scene["camy"], scene["zoom"]
    w, h = scene["width"], scene["height"]
    heights = {(x, y): v for x, y, v in scene["heights"]}
    spans = {(x, y): s for x, y, s in scene["spans"]}
    for (x, y), s in spans.items():
        heights[(x, y)] = s[-1][1]

    def height(x, y):
        return heights.get((x, y), 0)

    def screen(px, py):
        return ((px + camx) * zoom, (py + camy) * zoom)

    def corner(x, y, level):
        """The N vertex of tile (x, y) at a level, in unzoomed map pixels."""
        return ((x - y) * hw + 2 * hw, (x + y) * hh - level * hh)

    def right_face(x, y, top, n):
        nx, ny = corner(x, y, top)
        e, s = (nx + hw, ny + hh), (nx, ny + 2 * hh)
        return [e, s, (s[0], s[1] + n * hh), (e[0], e[1] + n * hh)]

    def left_face(x, y, top, n):
        nx, ny = corner(x, y, top)
        s, west = (nx, ny + 2 * hh), (nx - hw, ny + hh)
        return [s, west, (west[0], west[1] + n * hh), (s[0], s[1] + n * hh)]

    def diamond(x, y, level):
        nx, ny = corner(x, y, level)
        return [(nx, ny), (nx + hw, ny + hh), (nx, ny + 2 * hh), (nx - hw, ny + hh)]

    def exposure(x, y, top):
        hx, hy, hxy = height(x + 1, y), height(x, y + 1), height(x + 1, y + 1)
        return top - min(hx, hxy), top - min(hy, hxy)

    ids = [("ground",)]
    img = Image.new("I", (w, h), 0)
    draw = ImageDraw.Draw(img)

    def paint(poly, what):
        ids.append(what)
        draw.polygon([screen(px, py) for px, py in poly], fill=len(ids) - 1)

    tiles = set(heights) | set(spans)
    # The column of a two-span tile answers only where nothing else does.
    columns = []
    for (x, y), s in spans.items():
        if len(s) == 2:
            top = max(s[0][1], s[1][1], 0)
            r, l = exposure(x, y, top)
            columns.append(((x + y, y, x), x, y, top, r, l))
    for _, x, y, top, r, l in sorted(columns):
        if l >= 1:
            paint(left_face(x, y, top, l), ("column", x, y, 0, 0, -1))
        if r >= 1:
            paint(right_face(x, y, top, r), ("column", x, y, 0, 0, -1))
    # Back to front. At one depth a side face is drawn over a top, a higher top over a lower one,
    # and of two faces the one nearer the scene's deep corner (greater y, then x) last.
    items = []
    for (x, y) in tiles:
        d = x + y
        if (x, y) in spans:
            s = spans[(x, y)]
            for i, (bottom, top) in enumerate(s):
                if top >= 1:
                    items.append(((d, 0, top, 0, 0, 0), "top", x, y, top, i))
                if bottom != 0:
                    r = l = top - bottom
                else:
                    r, l = exposure(x, y, top)
                items.append(((d, 1, 0, y, x, i * 2 + 0), "left", x, y, top, (i, l)))
                items.append(((d, 1, 0, y, x, i * 2 + 1), "right", x, y, top, (i, r)))
        else:
            top = heights[(x, y)]
            if top >= 1:
                r, l = exposure(x, y, top)
                items.append(((d, 0, top, 0, 0, 0), "top", x, y, top, 0))
                items.append(((d, 1, 0, y, x, 0), "left", x, y, top, (0, l)))
                items.append(((d, 1, 0, y, x, 1), "right", x, y, top, (0, r)))
    for key, kind, x, y, top, extra in sorted(items, key=lambda it: it[0]):
        if kind == "top":
            paint(diamond(x, y, top), ("top", x, y, top, 0, extra))
        else:
            seg, n = extra
            if n < 1:
                continue
            if kind == "right":
                paint(right_face(x, y, top, n), ("side", x, y, 0, 1, seg))
            else:
                paint(left_face(x, y, top, n), ("side", x, y, 0, 2, seg))

    px = img.load()
    rng = random.Random(seed)
    out = []
    tries = 0
    while len(out) < samples and tries < samples * 50:
        tries += 1
        sx, sy = rng.randrange(2, w - 2), rng.randrange(2, h - 2)
        v = px[sx, sy]
        if any(px[sx + dx, sy + dy] != v for dx in range(-2, 3) for dy in range(-2, 3)):
            continue
        what = ids[v]
        cx, cy = sx + 0.5, sy + 0.5
        if what[0] == "ground":
            a = (cx / zoom - camx) / (2 * hw)
            b = (cy / zoom - camy) / (2 * hh)
            gx, gy = math.floor(b + a - 1), math.floor(b - a + 1)
            what = ("ground", gx, gy, height(gx, gy), 0, 0)
        out.append("%g %g %s %d %d %d %d %d" % ((cx, cy) + what))
    print("\n".join(out))


if __name__ == "__main__":
    main()
