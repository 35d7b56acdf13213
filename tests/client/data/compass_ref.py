"""The compass arrow's size and alpha factor, written from its rules: reads lines
"dist r e hide shrink far" and prints "size alpha" for each."""
import sys

for line in sys.stdin:
    if not line.strip():
        continue
    dist, r, e = (float(v) for v in line.split()[:3])
    hide, shrink, far = (int(v) for v in line.split()[3:])
    shrink2 = hide + 1 if hide > shrink else shrink
    far2 = shrink2 + 1 if far < shrink2 else far
    if dist <= shrink2:
        j = 1.0
        size = 0.2 * e + (dist - r) / max(shrink2 - r, 1) * (0.45 * e - 0.2 * e)
    else:
        size = 0.45 * e
        j = 1.0 if dist <= far2 else 0.6
    print('%.9g %.9g' % (size, j))
