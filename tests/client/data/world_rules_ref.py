"""Independent rendition of small world rules for the client's tests.

Input lines (stdin):
  chunks <origin_cx> <origin_cy> <grid_w> <grid_h> <cx> <cy>  -> the in-grid 3x3 round (cx, cy), row by row
  interact <tile_x> <tile_y>                                 -> chunk x, chunk y, tile x, tile y (floor division)
  pct <q> <v1> <v2> ...                                      -> statistics.quantiles(method='inclusive') at q
Each answer is one line of space-separated numbers.
"""
import statistics
import sys

for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    if f[0] == 'chunks':
        ox, oy, w, h, cx, cy = map(int, f[1:7])
        out = []
        for y in range(cy - 1, cy + 2):
            for x in range(cx - 1, cx + 2):
                if ox <= x < ox + w and oy <= y < oy + h:
                    out += [x, y]
        print(' '.join(map(str, out)))
    elif f[0] == 'interact':
        tx, ty = int(f[1]), int(f[2])
        print(tx // 32, ty // 32, tx % 32, ty % 32)
    elif f[0] == 'pct':
        q = float(f[1])
        values = [float(v) for v in f[2:]]
        cuts = statistics.quantiles(values, n=100, method='inclusive')
        print('%.9f' % cuts[round(q * 100) - 1])
