"""Points of the HUD's panels, in double precision, written from their geometry.

usage: hud_points.py minimap|wheel, with one case per line on stdin:

minimap: "grid_w grid_h origin_cx origin_cy zoom centred player_x player_y tile_x tile_y"
  -> "px py", the panel point of the tile position. With S = 32 (grid_w + grid_h) and k = 100 / S,
  the base point of (tx, ty) is ((rx - ry) k + 100, (rx + ry) k) for rx = tx - 32 origin_cx and
  ry = ty - 32 origin_cy; when centred is 1 and zoom > 1.001 every base point b becomes
  (b - c) zoom + 100 on each axis, c being the player's base point.

wheel: "centre_x centre_y hour" -> "mx my", the centre of the day/night wheel's marker: radius 20
  at the angle hour / 24 * 2 pi - pi / 2 (screen angles: 0 to the right, growing clockwise)."""
import math
import sys


def base(gw, gh, ocx, ocy, tx, ty):
    k = 100.0 / (32.0 * (gw + gh))
    rx, ry = tx - 32.0 * ocx, ty - 32.0 * ocy
    return (rx - ry) * k + 100.0, (rx + ry) * k


def minimap(fields):
    gw, gh, ocx, ocy = (int(v) for v in fields[:4])
    zoom, centred, px, py, tx, ty = (float(v) for v in fields[4:])
    bx, by = base(gw, gh, ocx, ocy, tx, ty)
    if centred and zoom > 1.001:
        cx, cy = base(gw, gh, ocx, ocy, px, py)
        bx, by = (bx - cx) * zoom + 100.0, (by - cy) * zoom + 100.0
    return bx, by


def wheel(fields):
    cx, cy, hour = (float(v) for v in fields)
    a = hour / 24.0 * 2.0 * math.pi - math.pi / 2.0
    return cx + 20.0 * math.cos(a), cy + 20.0 * math.sin(a)


def main():
    mode = {'minimap': minimap, 'wheel': wheel}[sys.argv[1]]
    for line in sys.stdin.read().splitlines():
        if line.strip():
            print('%.6f %.6f' % mode(line.split()))
    return 0


if __name__ == '__main__':
    sys.exit(main())
