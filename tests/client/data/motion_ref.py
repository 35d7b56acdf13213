#!/usr/bin/env python3
"""Reference geometry for the client's motion records, from their rules with the
standard library only (math.hypot, math.atan2), never from the client's code.

usage: motion_ref.py point < cases    one case per line: sx sy n x1 y1 ... xn yn m s1 ... sm
                                      (a polyline and m arc lengths); prints per arc length
                                      "x y on_path" of the point at that arc length along the
                                      polyline (segments of 0.0001 or less skipped, negative
                                      lengths as 0, past the end the last point and 0)
       motion_ref.py octant < cases   one "vx vy" per line; prints the compass octant 0-7 (0
                                      north = (0, -1), clockwise), or -1 when the direction lies
                                      within 1e-4 rad of a boundary between two octants
       motion_ref.py interp < cases   one case per line: n t1 x1 y1 ... tn yn r (times ascending,
                                      whole ms); prints "x y" of the linear interpolation at r,
                                      held at the first and last sample
       motion_ref.py replay < cases   one case per line: x y speed base start now n t1 d1 ... tn dn
                                      (the snapshot position, the walking speed, the intent before
                                      the history, the replay start, now and the intent changes);
                                      prints "x y": the position plus speed * dt * unit(facing)
                                      summed over the intents in force from the start to now, on
                                      open ground (facing -1 stands; the diagonals are the stored
                                      0.707)
"""
import math
import sys


def point(line):
    v = [float(p) for p in line.split()]
    sx, sy, n = v[0], v[1], int(v[2])
    pts = [(v[3 + 2 * i], v[4 + 2 * i]) for i in range(n)]
    rest = v[3 + 2 * n:]
    m = int(rest[0])
    out = []
    for s in rest[1:1 + m]:
        s = max(s, 0.0)
        px, py, total = sx, sy, 0.0
        res = None
        for bx, by in pts:
            seg = math.hypot(bx - px, by - py)
            if seg > 0.0001:
                if total + seg >= s:
                    k = (s - total) / seg
                    res = (px + k * (bx - px), py + k * (by - py), 1)
                    break
                total += seg
            px, py = bx, by
        if res is None:
            res = (pts[-1][0], pts[-1][1], 0) if pts else (sx, sy, 0)
        out.append("%.9g %.9g %d" % res)
    return "\n".join(out)


def octant(line):
    vx, vy = (float(p) for p in line.split())
    a = math.atan2(vx, -vy) / (math.pi / 4)
    nearest = round(a)
    frac = a - math.floor(a)
    if abs(frac - 0.5) * (math.pi / 4) < 1e-4:
        return "-1"
    return str(int(nearest) % 8)


def interp(line):
    v = line.split()
    n = int(v[0])
    s = [(int(v[1 + 3 * i]), float(v[2 + 3 * i]), float(v[3 + 3 * i])) for i in range(n)]
    r = int(v[1 + 3 * n])
    if r <= s[0][0]:
        return "%.9g %.9g" % s[0][1:]
    if r >= s[-1][0]:
        return "%.9g %.9g" % s[-1][1:]
    for (ta, xa, ya), (tb, xb, yb) in zip(s, s[1:]):
        if ta <= r <= tb:
            f = (r - ta) / (tb - ta)
            return "%.9g %.9g" % (xa + f * (xb - xa), ya + f * (yb - ya))
    raise ValueError(line)


UNIT = [(0, -1), (0.707, -0.707), (1, 0), (0.707, 0.707), (0, 1), (-0.707, 0.707), (-1, 0), (-0.707, -0.707)]


def replay(line):
    v = line.split()
    x, y, speed = float(v[0]), float(v[1]), float(v[2])
    d, start, now, n = int(v[3]), float(v[4]), float(v[5]), int(v[6])
    changes = [(float(v[7 + 2 * i]), int(v[8 + 2 * i])) for i in range(n)]
    t = start
    for when, nd in changes:
        if when <= start:
            d = nd
            continue
        if when > now:
            break
        if 0 <= d <= 7:
            x += speed * (when - t) * UNIT[d][0]
            y += speed * (when - t) * UNIT[d][1]
        d, t = nd, when
    if 0 <= d <= 7 and now > t:
        x += speed * (now - t) * UNIT[d][0]
        y += speed * (now - t) * UNIT[d][1]
    return "%.9g %.9g" % (x, y)


def main():
    fn = {"point": point, "octant": octant, "interp": interp, "replay": replay}[sys.argv[1]]
    for line in sys.stdin:
        if line.strip():
            print(fn(line))


if __name__ == "__main__":
    main()
