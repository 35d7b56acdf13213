"""The world map's geometry written out again from its description, for the tests to compare
against: each input line is one case, each output line its answer.

  P dw dh gw gh ocx ocy zoom set cx cy x y       -> sx sy  (a world point on the screen, or "none")
  C gw gh ocx ocy cx cy                          -> cx cy  (the centre clamp)
  W dw dh gw gh ocx ocy zoom set cx cy mx my dz  -> zoom set cx cy  (one wheel step)
  D dw dh gw gh ocx ocy zoom set cx cy dx dy     -> cx cy  (a drag by dx, dy)
  S level neighbour                              -> factor  (a chunk's shade)
  O w h cell ox oy gw gh gox goy dw dh explored heights trees cells
                                                 -> one line per vertex: x y r g b
    (the four blocks in hex, '-' for none; explored is one byte per chunk of the grid)
"""
import sys

UNEXPLORED = 0.5294118


def projection(dw, dh, gw, gh, ocx, ocy, zoom, centre_set, cx, cy):
    if gw <= 0 or gh <= 0 or dw - 48 < 32 or dh - 48 < 32:
        return None
    p = dict(ax=24.0, ay=24.0, aw=dw - 48.0, ah=dh - 48.0, ww=gw * 32.0, wh=gh * 32.0, gox=ocx, goy=ocy,
             zoom=zoom, zoomed=zoom > 1.001 and centre_set)
    if p['zoomed']:
        p['px'], p['py'] = unzoomed(p, cx - ocx * 32, cy - ocy * 32)
    return p


def unzoomed(p, rx, ry):
    span = p['ww'] + p['wh']
    return (p['ax'] + (rx - ry + p['wh']) * p['aw'] / span, p['ay'] + (rx + ry) * p['ah'] / span)


def project(p, x, y):
    sx, sy = unzoomed(p, x - p['gox'] * 32, y - p['goy'] * 32)
    if p['zoomed']:
        sx = p['ax'] + p['aw'] / 2 + (sx - p['px']) * p['zoom']
        sy = p['ay'] + p['ah'] / 2 + (sy - p['py']) * p['zoom']
    return sx, sy


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def clamp_centre(gw, gh, ocx, ocy, cx, cy):
    return clamp(cx, ocx * 32, (ocx + gw) * 32), clamp(cy, ocy * 32, (ocy + gh) * 32)


def wheel(dw, dh, gw, gh, ocx, ocy, zoom, centre_set, cx, cy, mx, my, dz):
    new = clamp(zoom * 1.5 if dz >= 1 else zoom / 1.5, 1.0, 16.0)
    p = projection(dw, dh, gw, gh, ocx, ocy, zoom, centre_set, cx, cy)
    if new > 1.001 and p:
        ex, ey = mx - (p['ax'] + p['aw'] / 2), my - (p['ay'] + p['ah'] / 2)
        ux, uy = (ex / zoom + p['px'], ey / zoom + p['py']) if p['zoomed'] else (mx, my)
        panx, pany = ux - ex / new, uy - ey / new
        span = p['ww'] + p['wh']
        s = (pany - p['ay']) * span / p['ah']
        d = (panx - p['ax']) * span / p['aw'] - p['wh']
        cx, cy = clamp_centre(gw, gh, ocx, ocy, ocx * 32 + (s + d) / 2, ocy * 32 + (s - d) / 2)
        centre_set = True
    return new, centre_set, cx, cy


def drag(dw, dh, gw, gh, ocx, ocy, zoom, centre_set, cx, cy, dx, dy):
    p = projection(dw, dh, gw, gh, ocx, ocy, zoom, centre_set, cx, cy)
    if zoom > 1.001 and centre_set and p:
        span = p['ww'] + p['wh']
        a = -dx / zoom * span / p['aw']
        b = -dy / zoom * span / p['ah']
        cx, cy = clamp_centre(gw, gh, ocx, ocy, cx + (a + b) / 2, cy + (b - a) / 2)
    return cx, cy


def shade(level, neighbour):
    base = 1 + level * 0.35 / 255
    if neighbour == -1:
        return min(base, 1.42)
    return clamp(base + (level - neighbour) * 0.55 / 255, 0.62, 1.42)


def smooth(values, w, h):
    def one(src, horizontal):
        out = [0] * (w * h)
        for y in range(h):
            for x in range(w):
                got = []
                for d in range(-3, 4):
                    sx, sy = (x + d, y) if horizontal else (x, y + d)
                    if 0 <= sx < w and 0 <= sy < h:
                        got.append(src[sy * w + sx])
                out[y * w + x] = sum(got) // len(got)
        return out
    for _ in range(2):
        values = one(one(values, True), False)
    return values


def overview(w, h, cell, ox, oy, gw, gh, gox, goy, dw, dh, explored, heights, trees, cells):
    p = projection(dw, dh, gw, gh, gox, goy, 1.0, False, 0, 0)
    hs = smooth(list(heights), w, h) if heights is not None else None
    max_h = max(1, max(hs)) if hs else 1
    out = []
    for k in range(h):
        for l in range(w):
            i = k * w + l
            gx, gy = l * cell // 32, k * cell // 32
            x_shade = 1.0 if explored is not None and 0 <= gx < gw and 0 <= gy < gh and explored[gy * gw + gx] else UNEXPLORED
            f = 1.0
            if hs is not None:
                b = hs[i] / max_h * 0.35
                if k > 0 and l > 0:
                    f = clamp(1 + b + (hs[i] - hs[i - w - 1]) / max_h * 0.55, 0.62, 1.42)
                else:
                    f = min(1 + b, 1.42)
            rgb = [int(min(255.0, cells[i * 3 + c] * f * x_shade)) for c in range(3)]
            if trees is not None and trees[i] > 0:
                t = min(1.0, trees[i] / 3.0) * 0.55
                rgb = [int(rgb[c] * (1 - t) + (30, 66, 28)[c] * x_shade * t) for c in range(3)]
            x0, y0 = l * cell + (ox - gox) * 32, k * cell + (oy - goy) * 32
            x1, y1 = x0 + cell, y0 + cell
            for px, py in ((x0, y0), (x1, y0), (x1, y1), (x0, y0), (x1, y1), (x0, y1)):
                sx, sy = unzoomed(p, px, py)
                out.append('%.4f %.4f %d %d %d' % (sx, sy, rgb[0], rgb[1], rgb[2]))
    return out


def block(text):
    return None if text == '-' else bytes.fromhex(text)


for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    kind, a = f[0], f[1:]
    if kind == 'P':
        dw, dh, gw, gh, ocx, ocy = map(int, a[:6])
        zoom, cset, cx, cy, x, y = float(a[6]), a[7] == '1', float(a[8]), float(a[9]), float(a[10]), float(a[11])
        p = projection(dw, dh, gw, gh, ocx, ocy, zoom, cset, cx, cy)
        print('none' if p is None else '%.4f %.4f' % project(p, x, y))
    elif kind == 'C':
        gw, gh, ocx, ocy = map(int, a[:4])
        print('%.4f %.4f' % clamp_centre(gw, gh, ocx, ocy, float(a[4]), float(a[5])))
    elif kind == 'W':
        dw, dh, gw, gh, ocx, ocy = map(int, a[:6])
        zoom, cset, cx, cy, mx, my, dz = float(a[6]), a[7] == '1', float(a[8]), float(a[9]), float(a[10]), float(a[11]), int(a[12])
        z, s, cx, cy = wheel(dw, dh, gw, gh, ocx, ocy, zoom, cset, cx, cy, mx, my, dz)
        print('%.6f %d %.4f %.4f' % (z, 1 if s else 0, cx, cy))
    elif kind == 'D':
        dw, dh, gw, gh, ocx, ocy = map(int, a[:6])
        zoom, cset, cx, cy, dx, dy = float(a[6]), a[7] == '1', float(a[8]), float(a[9]), float(a[10]), float(a[11])
        print('%.4f %.4f' % drag(dw, dh, gw, gh, ocx, ocy, zoom, cset, cx, cy, dx, dy))
    elif kind == 'S':
        print('%.6f' % shade(int(a[0]), int(a[1])))
    elif kind == 'O':
        w, h, cell, ox, oy, gw, gh, gox, goy, dw, dh = map(int, a[:11])
        explored, heights, trees, cells = (block(t) for t in a[11:15])
        rows = overview(w, h, cell, ox, oy, gw, gh, gox, goy, dw, dh, explored, heights, trees, cells)
        print(len(rows))
        for r in rows:
            print(r)
