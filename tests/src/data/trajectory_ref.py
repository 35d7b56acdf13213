#!/usr/bin/env python3
"""scipy's cubic Hermite spline and quadrature as the reference of the trajectory tests (needs
Debian's python3 with python3-scipy and python3-numpy).

Standard input: a line "N" then N lines "t px py pz vx vy vz ox oy oz wx wy wz" (a timed point:
position, speed, orientation, angular speed), then the queries, one a line:
  "at T"            prints p0 p1 p2 v0 v1 v2 a0 a1 a2 o0 o1 o2 w0 w1 w2 b0 b1 b2: the position
                    spline, its first and second derivatives, then the same for the orientation
  "len T0 T1 K"     prints the arc length over [T0, T1] of the first K position components: the
                    integral of the speed's norm, by scipy.integrate.quad segment by segment
"""
import sys

import numpy as np
from scipy.integrate import quad
from scipy.interpolate import CubicHermiteSpline


def main():
    lines = sys.stdin.read().strip().split("\n")
    n = int(lines[0])
    rows = np.array([[float(x) for x in line.split()] for line in lines[1:1 + n]])
    t = rows[:, 0]
    pos = CubicHermiteSpline(t, rows[:, 1:4], rows[:, 4:7])
    ori = CubicHermiteSpline(t, rows[:, 7:10], rows[:, 10:13])
    curves = [pos, pos.derivative(1), pos.derivative(2), ori, ori.derivative(1), ori.derivative(2)]
    for line in lines[1 + n:]:
        words = line.split()
        if words[0] == "at":
            at = float(words[1])
            print(" ".join(repr(float(v)) for c in curves for v in c(at)))
        elif words[0] == "len":
            t0, t1, k = float(words[1]), float(words[2]), int(words[3])
            speed = curves[1]
            norm = lambda x: float(np.linalg.norm(speed(x)[:k]))
            # Split at the knots: the integrand is smooth inside each segment.
            cuts = [t0] + [x for x in t if t0 < x < t1] + [t1]
            total = sum(quad(norm, a, b, epsabs=1e-13, epsrel=1e-13, limit=200)[0] for a, b in zip(cuts, cuts[1:]))
            print(repr(total))
        else:
            sys.exit("unknown query " + line)


if __name__ == "__main__":
    main()
