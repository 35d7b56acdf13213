"""Where a projectile's trail emitter stands, worked out from the screen geometry alone.

Input lines: x y z dir_x dir_y tip. Output lines: the emitter's x y z. The trail sits 3 screen
pixels ahead of the projectile along its direction when tip is 1, 6 behind otherwise, measured on
a 2:1 isometric screen with a 66 by 33 pixel tile at zoom 1; its height is twice the projectile's.
The script checks its own answer by projecting the offset back onto the screen."""
import math
import sys

HW, HH = 33.0, 16.5


def screen(dx, dy):
    return (dx - dy) * HW, (dx + dy) * HH


for line in sys.stdin:
    if not line.strip():
        continue
    x, y, z, dx, dy, tip = (float(v) for v in line.split())
    pixels = 3.0 if tip else 6.0
    sign = 1.0 if tip else -1.0
    sx, sy = screen(dx, dy)
    length = math.hypot(sx, sy)
    if length >= 0.001:
        k = pixels / length          # map units per screen pixel along the direction
        ox, oy = dx * sign * k, dy * sign * k
        osx, osy = screen(ox, oy)
        assert abs(math.hypot(osx, osy) - pixels) < 1e-9
        assert (osx * sx + osy * sy) * sign > 0  # ahead for a tip, behind otherwise
    else:
        ox, oy = dx * sign * pixels, dy * sign * pixels
    print('%.9f %.9f %.9f' % (x + ox, y + oy, 2.0 * z))
