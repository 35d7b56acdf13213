"""Screen points of world positions as the world drawing projects them, in double precision.

Input on stdin: one line "half_w half_h height_step zoom offset_x offset_y", then one line
"x y z" per position (world tiles, z in levels). Output: "sx sy" per position, where the
position's foot is drawn: sx = ((x - y) * half_w + 2 * half_w) * zoom + offset_x and
sy = ((x + y) * half_h - z * height_step) * zoom + offset_y (the chunk offsets of the drawing
cancel against the chunk-local coordinates)."""
import sys

lines = sys.stdin.read().split("\n")
hw, hh, hs, zoom, ox, oy = map(float, lines[0].split())
for line in lines[1:]:
    if not line.strip():
        continue
    x, y, z = map(float, line.split())
    print("%.6f %.6f" % (((x - y) * hw + 2 * hw) * zoom + ox, ((x + y) * hh - z * hs) * zoom + oy))
