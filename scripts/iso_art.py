"""The asset package's pictures of things that stand in the world, drawn in the game's isometric
projection with PIL: houses cut into one slice per tile, trees, fences and gates, a well, lamps,
chests, doors and small props; and the characters (people, a wolf, a goblin, a practice dummy)
with the layers that dress them, posed per facing and animation frame.

A point of the world is (x, y) in tiles and z in pixels above the ground; a tile's centre is drawn
at the object's anchor, so a picture's hotspot is the screen point of its tile's centre. Pictures
are drawn three times larger and scaled down, so that their edges are smooth at the game's scale.
Every picture is the same from run to run: its "random" speckles come from a hash of their place.
"""
import math

from PIL import Image, ImageDraw

HW, HH = 33.0, 16.5     # half a tile on screen
SS = 3                  # supersampling factor
FACING_WORDS = ["n", "ne", "e", "se", "s", "sw", "w", "nw"]


def project(x, y, z=0.0):
    """Screen offset of a world point from the screen point of world (0, 0, 0)."""
    return ((x - y) * HW, (x + y) * HH - z)


def hashed(*values):
    """A number in [0, 1) that depends only on its arguments."""
    h = 2166136261
    for v in values:
        for b in repr(v).encode():
            h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 0x5BD1E995) & 0xFFFFFFFF
    h ^= h >> 15
    return h / 4294967296.0


def shade(rgb, k, alpha=255):
    return tuple(max(0, min(255, int(c * k))) for c in rgb[:3]) + (alpha,)


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3)) + (255,)


class Picture:
    """Primitives in world coordinates, drawn in the order given. The picture's pixel (0, 0) is
    placed so that everything drawn fits with a margin; `anchor` is where world (0, 0, 0) lands."""

    def __init__(self):
        self.ops = []

    def poly(self, points, fill, outline=None, width=1.0):
        self.ops.append(('poly', [project(*p) for p in points], fill, outline, width))

    def screen_poly(self, points, fill, outline=None, width=1.0):
        self.ops.append(('poly', list(points), fill, outline, width))

    def line(self, a, b, fill, width=1.0):
        self.ops.append(('line', [project(*a), project(*b)], fill, None, width))

    def screen_line(self, a, b, fill, width=1.0):
        self.ops.append(('line', [a, b], fill, None, width))

    def ellipse(self, centre, rx, ry, fill, outline=None, width=1.0):
        """An ellipse of screen radii rx, ry round the screen point of a world point."""
        cx, cy = project(*centre)
        self.ops.append(('ellipse', [(cx - rx, cy - ry), (cx + rx, cy + ry)], fill, outline, width))

    def screen_ellipse(self, cx, cy, rx, ry, fill, outline=None, width=1.0):
        self.ops.append(('ellipse', [(cx - rx, cy - ry), (cx + rx, cy + ry)], fill, outline, width))

    def bounds(self):
        xs = [p[0] for op in self.ops for p in op[1]]
        ys = [p[1] for op in self.ops for p in op[1]]
        return min(xs), min(ys), max(xs), max(ys)

    def render(self, box=None):
        """The picture and the pixel of world (0, 0, 0) in it. box: (left, top, right, bottom) in
        screen offsets; by default everything drawn, with a margin of 2 pixels."""
        if box is None:
            x0, y0, x1, y1 = self.bounds()
            box = (math.floor(x0) - 2, math.floor(y0) - 2, math.ceil(x1) + 2, math.ceil(y1) + 2)
        left, top, right, bottom = box
        w, h = int(right - left), int(bottom - top)
        big = Image.new('RGBA', (w * SS, h * SS), (0, 0, 0, 0))
        d = ImageDraw.Draw(big)

        def px(p):
            return ((p[0] - left) * SS, (p[1] - top) * SS)
        for kind, pts, fill, outline, width in self.ops:
            pts = [px(p) for p in pts]
            lw = max(1, int(round(width * SS)))
            if kind == 'poly':
                d.polygon(pts, fill=fill)
                if outline:
                    d.line(pts + [pts[0]], fill=outline, width=lw, joint='curve')
            elif kind == 'line':
                d.line(pts, fill=fill, width=lw)
                r = lw / 2.0
                for p in pts:
                    d.ellipse([p[0] - r, p[1] - r, p[0] + r, p[1] + r], fill=fill)
            else:
                d.ellipse(pts, fill=fill, outline=outline, width=lw if outline else 0)
        return big.resize((w, h), Image.LANCZOS), (-left, -top)


def save(image, path):
    image.save(path, format='PNG', optimize=True)


def frame_file(frames, magic):
    """A sprite strip's description: frames of (width, height, hot x, hot y, duration ms), all
    frames of one strip the same size."""
    w, h = frames[0][0], frames[0][1]
    lines = ['%d' % magic, '%d %d %d' % (w, h, len(frames) - 1)]
    for _, _, hx, hy, ms in frames:
        lines.append('%d %d 0 0 %d' % (hx, hy, ms))
    return '\n'.join(lines) + '\n'


# ---------------------------------------------------------------------------------------------
# Surfaces with their texture

class Face:
    """A flat vertical or sloped surface: p(u, v) = origin + u * du + v * dv in world terms."""

    def __init__(self, origin, du, dv):
        self.o, self.du, self.dv = origin, du, dv

    def at(self, u, v):
        return tuple(self.o[i] + u * self.du[i] + v * self.dv[i] for i in range(3))

    def quad(self, pic, u0, v0, u1, v1, fill, outline=None, width=1.0):
        pic.poly([self.at(u0, v0), self.at(u1, v0), self.at(u1, v1), self.at(u0, v1)], fill, outline, width)

    def speckle(self, pic, u0, v0, u1, v1, base, count, seed, size=0.6, spread=0.18, inside=None):
        """Small darker and lighter flecks over the area (u0..u1, v0..v1)."""
        for i in range(count):
            u = u0 + (u1 - u0) * hashed(seed, i, 'u')
            v = v0 + (v1 - v0) * hashed(seed, i, 'v')
            if inside and not inside(u, v):
                continue
            k = 1.0 + (hashed(seed, i, 'k') - 0.5) * 2 * spread
            sx, sy = project(*self.at(u, v))
            r = size * (0.6 + hashed(seed, i, 'r'))
            pic.screen_ellipse(sx, sy, r * 1.4, r, shade(base, k))


# ---------------------------------------------------------------------------------------------
# Houses

WALLS = {
    'plaster': {'base': (226, 212, 180), 'timber': (92, 62, 40)},
    'stone': {'base': (150, 146, 138), 'mortar': (110, 106, 100)},
    'wood': {'base': (150, 104, 62), 'plank': (112, 74, 42)},
}
ROOFS = {'thatch': (196, 158, 82), 'tiles': (164, 72, 50), 'slate': (86, 92, 110)}
LIGHT_Y_FACE, LIGHT_X_FACE = 1.0, 0.74      # light from the upper left: the +y face is lit
DOOR_U = (0.28, 0.72)                      # the door's place across its tile's face
DOOR_H = 38


def window(pic, face, u, v, w, h, lit=False):
    frame = (80, 58, 40, 255)
    glass = (250, 214, 120, 255) if lit else (58, 72, 96, 255)
    face.quad(pic, u - 0.03, v - 2, u + w + 0.03, v + h + 2, frame)
    face.quad(pic, u, v, u + w, v + h, glass)
    pic.line(face.at(u + w / 2, v), face.at(u + w / 2, v + h), frame, 1.2)
    pic.line(face.at(u, v + h / 2), face.at(u + w, v + h / 2), frame, 1.2)
    face.quad(pic, u + 0.02, v + h - 3, u + w / 2 - 0.02, v + h - 1.5, (150, 170, 200, 255))
    # shutters
    face.quad(pic, u - 0.13, v - 1, u - 0.04, v + h + 1, (70, 100, 70, 255))
    face.quad(pic, u + w + 0.04, v - 1, u + w + 0.13, v + h + 1, (70, 100, 70, 255))


def wall(pic, face, length, height, kind, light, seed, top=None):
    """One wall face: its material, texture and trim. top(u): the wall's height at u (a gable)."""
    material = WALLS[kind]
    base = shade(material['base'], light)
    top = top or (lambda u: height)
    n = max(2, int(length * 4))
    outline = [face.at(0, 0), face.at(length, 0)] + [face.at(length * (n - i) / n, top(length * (n - i) / n))
                                                     for i in range(n + 1)]
    pic.poly(outline, base)

    def inside(u, v):
        return 0 <= u <= length and 0 <= v <= top(u)
    face.speckle(pic, 0, 0, length, max(top(u) for u in (0, length / 2, length)), base,
                 int(length * height * 1.2), (seed, 'wall'), spread=0.07, inside=inside)
    if kind == 'stone':
        mortar = shade(material['mortar'], light)
        row = 7
        for r in range(int(max(top(0), top(length / 2), top(length)) // row) + 1):
            v = r * row
            pts = [u for u in (i * length / 40 for i in range(41)) if top(u) >= v]
            if len(pts) > 1:
                pic.line(face.at(pts[0], v), face.at(pts[-1], v), mortar, 0.8)
            off = 0.12 * (r % 2)
            u = off
            while u < length:
                if top(u) >= v + row:
                    pic.line(face.at(u, v), face.at(u, v + row), mortar, 0.8)
                u += 0.25 + 0.08 * hashed(seed, r, u)
    elif kind == 'wood':
        plank = shade(material['plank'], light)
        for r in range(int(height // 5) + 1):
            pic.line(face.at(0, r * 5), face.at(length, r * 5), plank, 0.8)
    else:
        timber = shade(material['timber'], light)
        pic.line(face.at(0, 1.5), face.at(length, 1.5), timber, 3)
        pic.line(face.at(0, height - 1), face.at(length, height - 1), timber, 3)
        for i in range(int(round(length)) + 1):
            pic.line(face.at(float(i), 0), face.at(float(i), min(height, top(float(i)))), timber, 2.6)
        for i in range(int(round(length))):
            if hashed(seed, i, 'brace') < 0.5:
                pic.line(face.at(i + 0.08, 3), face.at(i + 0.45, height - 3), timber, 1.6)
    # the ground line
    pic.line(face.at(0, 0.5), face.at(length, 0.5), shade((70, 60, 50), light), 1.5)


def roof_face(pic, eave_a, eave_b, ridge_a, ridge_b, kind, light, seed):
    """One slope from its eave (a to b) to its ridge (a to b), with its rows and an edge."""
    base = ROOFS[kind]
    pic.poly([eave_a, eave_b, ridge_b, ridge_a], shade(base, light))
    rows = 7 if kind == 'thatch' else 6

    def lerp(p, q, t):
        return tuple(p[i] + (q[i] - p[i]) * t for i in range(3))
    dark = shade(base, light * 0.78)
    for r in range(1, rows):
        t = r / rows
        pic.line(lerp(eave_a, ridge_a, t), lerp(eave_b, ridge_b, t), dark, 1.0 if kind == 'thatch' else 1.3)
    length = math.dist(eave_a[:2], eave_b[:2])
    face = Face(eave_a, tuple((eave_b[i] - eave_a[i]) / max(length, 1e-6) for i in range(3)),
                tuple(ridge_a[i] - eave_a[i] for i in range(3)))
    if kind == 'thatch':
        for i in range(int(length * 60)):
            u, v = length * hashed(seed, i, 'tu'), hashed(seed, i, 'tv')
            a = face.at(u, v)
            b = face.at(u + 0.03, min(1.0, v + 0.12))
            pic.line(a, b, shade(base, light * (0.75 + 0.45 * hashed(seed, i, 'tk'))), 0.7)
    else:
        for r in range(rows):
            off = 0.5 * (r % 2)
            k = 0.0
            while k < length * 4:
                u = (k + off) / 4.0
                if u < length:
                    pic.line(face.at(u, r / rows), face.at(u, (r + 1) / rows), dark, 0.9)
                k += 1
        face.speckle(pic, 0, 0, length, 1, base, int(length * 20), (seed, 'roof'), spread=0.12)
    pic.line(eave_a, eave_b, shade(base, light * 0.55), 2.2)


def house_picture(w, d, kind='plaster', roof='thatch', door=None, windows=(), chimney=False, lit=False, seed=0,
                  wall_h=52, ridge_h=None, overhang=0.16):
    """The house on a footprint of w tiles along x and d along y, from the back corner (0, 0).
    door: ('y', i) a door in the +y face at tile i along x, or ('x', j) in the +x face at tile j
    along y; its opening is drawn dark (the door itself is a map object drawn over it).
    windows: ('y' or 'x', tile index) pairs."""
    pic = Picture()
    along_x = w >= d
    span = d if along_x else w
    ridge_h = ridge_h if ridge_h is not None else 14 + 10 * span
    o = overhang
    slope = ridge_h / (span / 2.0)
    yface = Face((0, d, 0), (1, 0, 0), (0, 0, 1))      # the lit face toward +y
    xface = Face((w, d, 0), (0, -1, 0), (0, 0, 1))     # the shaded face toward +x, u from the front corner
    if along_x:
        wall(pic, yface, w, wall_h, kind, LIGHT_Y_FACE, (seed, 'y'))
        wall(pic, xface, d, wall_h, kind, LIGHT_X_FACE, (seed, 'x'),
             top=lambda u: wall_h + ridge_h * (1 - abs(u - d / 2.0) / (d / 2.0)))
    else:
        wall(pic, yface, w, wall_h, kind, LIGHT_Y_FACE, (seed, 'y'),
             top=lambda u: wall_h + ridge_h * (1 - abs(u - w / 2.0) / (w / 2.0)))
        wall(pic, xface, d, wall_h, kind, LIGHT_X_FACE, (seed, 'x'))
    for side, i in windows:
        face, light = (yface, True) if side == 'y' else (xface, False)
        u = (i + 0.32) if side == 'y' else (d - 1 - i + 0.32)
        window(pic, face, u, 20, 0.36, 15, lit)
    if door:
        side, i = door
        face = yface if side == 'y' else xface
        u = i if side == 'y' else d - 1 - i
        frame = (70, 48, 30, 255)
        face.quad(pic, u + DOOR_U[0] - 0.05, 0, u + DOOR_U[1] + 0.05, DOOR_H + 3, frame)
        face.quad(pic, u + DOOR_U[0], 0, u + DOOR_U[1], DOOR_H, (26, 20, 18, 255))
        face.quad(pic, u + DOOR_U[0] - 0.08, -1, u + DOOR_U[1] + 0.08, 1.5, (120, 116, 108, 255))  # the step
    drop = o * slope
    if along_x:
        mid = d / 2.0
        back = [(-o, -o, wall_h - drop), (w + o, -o, wall_h - drop), (w + o, mid, wall_h + ridge_h),
                (-o, mid, wall_h + ridge_h)]
        roof_face(pic, back[0], back[1], back[3], back[2], roof, 0.72, (seed, 'back'))
        front = [(-o, d + o, wall_h - drop), (w + o, d + o, wall_h - drop)]
        roof_face(pic, front[0], front[1], (-o, mid, wall_h + ridge_h), (w + o, mid, wall_h + ridge_h), roof, 1.0,
                  (seed, 'front'))
        # the roof's edge over the gable
        edge = shade(ROOFS[roof], 0.5)
        pic.line((w + o, d + o, wall_h - drop), (w + o, mid, wall_h + ridge_h), edge, 2.4)
        pic.line((w + o, -o, wall_h - drop), (w + o, mid, wall_h + ridge_h), edge, 2.4)
        pic.line((-o, mid, wall_h + ridge_h), (w + o, mid, wall_h + ridge_h), shade(ROOFS[roof], 0.62), 2.6)
    else:
        mid = w / 2.0
        back = [(-o, -o, wall_h - drop), (-o, d + o, wall_h - drop)]
        roof_face(pic, back[0], back[1], (mid, -o, wall_h + ridge_h), (mid, d + o, wall_h + ridge_h), roof, 0.72,
                  (seed, 'back'))
        roof_face(pic, (w + o, -o, wall_h - drop), (w + o, d + o, wall_h - drop), (mid, -o, wall_h + ridge_h),
                  (mid, d + o, wall_h + ridge_h), roof, 0.86, (seed, 'side'))
        edge = shade(ROOFS[roof], 0.5)
        pic.line((-o, d + o, wall_h - drop), (mid, d + o, wall_h + ridge_h), edge, 2.4)
        pic.line((w + o, d + o, wall_h - drop), (mid, d + o, wall_h + ridge_h), edge, 2.4)
        pic.line((mid, -o, wall_h + ridge_h), (mid, d + o, wall_h + ridge_h), shade(ROOFS[roof], 0.62), 2.6)
    if chimney:
        cx, cy = (w * 0.7, d * 0.35) if along_x else (w * 0.35, d * 0.3)
        base_z = wall_h + ridge_h * (1 - abs((cy if along_x else cx) - (d if along_x else w) / 2.0) /
                                     ((d if along_x else w) / 2.0)) - 4
        top = wall_h + ridge_h + 10
        s = 0.18
        stone = (128, 118, 110)
        pic.poly([(cx + s, cy - s, base_z), (cx + s, cy + s, base_z), (cx + s, cy + s, top), (cx + s, cy - s, top)],
                 shade(stone, LIGHT_X_FACE))
        pic.poly([(cx - s, cy + s, base_z), (cx + s, cy + s, base_z), (cx + s, cy + s, top), (cx - s, cy + s, top)],
                 shade(stone, LIGHT_Y_FACE))
        pic.poly([(cx - s, cy - s, top), (cx + s, cy - s, top), (cx + s, cy + s, top), (cx - s, cy + s, top)],
                 shade(stone, 0.6))
    return pic


def house_slices(w, d, pic):
    """Cuts the house's picture into one slice per tile of its front rows: ((tile x, tile y),
    image, hot x, hot y), tile coordinates from the back corner. Each screen column of half a tile
    belongs to the front tile whose edge lies below it, so that a slice is drawn in the depth order
    of its tile and what walks in front of or behind the house is drawn before or after the right
    part of it. Slices overlap their neighbours by a pixel, so no seam shows when drawn."""
    image, (ax, ay) = pic.render()
    owners = []
    for k in range(-d, w):
        if k < w - d:
            owners.append((k, (k + d, d - 1)))
        else:
            owners.append((k, (w - 1, w - 1 - k)))
    by_tile = {}
    for k, tile in owners:
        lo, hi = k * HW, (k + 1) * HW
        if k == -d:
            lo = -1e9
        if k == w - 1:
            hi = 1e9
        a, b = by_tile.get(tile, (lo, hi))
        by_tile[tile] = (min(a, lo), max(b, hi))
    out = []
    for (tx, ty), (lo, hi) in sorted(by_tile.items()):
        left = max(0, int(math.floor(ax + lo)) - 1)
        right = min(image.width, int(math.ceil(ax + hi)) + 1)
        piece = image.crop((left, 0, right, image.height))
        cx, cy = project(tx + 0.5, ty + 0.5)
        out.append(((tx, ty), piece, int(round(ax + cx - left)), int(round(ay + cy))))
    return out


# ---------------------------------------------------------------------------------------------
# Nature

def blob(pic, cx, cy, r, colour, seed, count=26, light=(0.85, 1.18)):
    """A leafy mass round a screen point: overlapping clumps, lit from the upper left."""
    pic.screen_ellipse(cx, cy, r, r * 0.9, shade(colour, 0.78))
    for i in range(count):
        a = hashed(seed, i, 'a') * 2 * math.pi
        dist = r * 0.62 * math.sqrt(hashed(seed, i, 'd'))
        x, y = cx + math.cos(a) * dist, cy + math.sin(a) * dist * 0.85
        lit = (-(x - cx) - (y - cy)) / (2 * r)
        k = light[0] + (light[1] - light[0]) * (0.5 + lit) + (hashed(seed, i, 'k') - 0.5) * 0.12
        rr = r * (0.26 + 0.16 * hashed(seed, i, 'r'))
        pic.screen_ellipse(x, y, rr, rr * 0.85, shade(colour, k))


def ground_shadow(pic, rx, ry, alpha=70):
    pic.screen_ellipse(0, 0, rx, ry, (10, 20, 10, alpha))


def oak_tree(seed=0, size=1.0):
    pic = Picture()
    ground_shadow(pic, 26 * size, 11 * size)
    trunk = (96, 70, 46)
    h = 34 * size
    pic.screen_poly([(-4.5 * size, 0), (4.5 * size, 0), (3 * size, -h), (-3 * size, -h)], shade(trunk, 1.0))
    pic.screen_poly([(1 * size, 0), (4.5 * size, 0), (3 * size, -h), (0.5 * size, -h)], shade(trunk, 0.7))
    for i, (dx, dy, r) in enumerate(((-13, -50, 17), (14, -52, 17), (0, -68, 20), (-6, -48, 16), (8, -40, 14))):
        blob(pic, dx * size, dy * size, r * size, (62, 118, 48), (seed, i))
    return pic


def pine_tree(seed=0, size=1.0):
    pic = Picture()
    ground_shadow(pic, 18 * size, 8 * size)
    trunk = (90, 64, 44)
    pic.screen_poly([(-3 * size, 0), (3 * size, 0), (2 * size, -16 * size), (-2 * size, -16 * size)], trunk)
    green = (40, 96, 60)
    tiers = 5
    for t in range(tiers):
        y0 = -12 * size - t * 15 * size
        half = (20 - t * 3.2) * size
        top = y0 - 26 * size
        pic.screen_poly([(-half, y0), (half, y0), (0, top)], shade(green, 0.8))
        pic.screen_poly([(-half, y0), (0, y0 + 3 * size), (0, top)], shade(green, 1.12))
        for i in range(10):
            u = hashed(seed, t, i, 'u')
            x = -half * u
            y = y0 - (y0 - top) * hashed(seed, t, i, 'v') * (1 - u * 0.6)
            pic.screen_line((x, y), (x - 4 * size, y + 3 * size), shade(green, 1.3), 0.8)
    return pic


def bush(seed=0):
    pic = Picture()
    ground_shadow(pic, 14, 6)
    for i, (dx, dy, r) in enumerate(((-6, -8, 8), (6, -9, 8), (0, -13, 8))):
        blob(pic, dx, dy, r, (70, 128, 56), (seed, i), count=12)
    for i in range(5):
        pic.screen_ellipse(-9 + 18 * hashed(seed, i, 'x'), -16 + 12 * hashed(seed, i, 'y'), 1.6, 1.6,
                           (230, 90, 110, 255) if i % 2 else (240, 230, 120, 255))
    return pic


def rock(seed=0, size=1.0):
    pic = Picture()
    ground_shadow(pic, 16 * size, 6 * size, 60)
    grey = (132, 130, 124)
    pts = []
    for i in range(9):
        a = math.pi + i * math.pi / 8
        r = (13 + 4 * hashed(seed, i)) * size
        pts.append((math.cos(a) * r, math.sin(a) * r * 0.9 - 3 * size))
    pic.screen_poly(pts + [(14 * size, 0), (-14 * size, 0)], shade(grey, 0.85))
    pic.screen_poly(pts[:5] + [(0, -4 * size)], shade(grey, 1.1))
    for i in range(8):
        x, y = -10 * size + 20 * size * hashed(seed, i, 'x'), -14 * size + 10 * size * hashed(seed, i, 'y')
        pic.screen_ellipse(x, y, 1.5, 1.0, shade(grey, 0.7 + 0.5 * hashed(seed, i)))
    return pic


# ---------------------------------------------------------------------------------------------
# Things people made

WOOD = (132, 92, 56)


def post(pic, x, y, h, width=0.06, colour=WOOD):
    s = width
    pic.poly([(x + s, y - s, 0), (x + s, y + s, 0), (x + s, y + s, h), (x + s, y - s, h)], shade(colour, LIGHT_X_FACE))
    pic.poly([(x - s, y + s, 0), (x + s, y + s, 0), (x + s, y + s, h), (x - s, y + s, h)], shade(colour, LIGHT_Y_FACE))
    pic.poly([(x - s, y - s, h), (x + s, y - s, h), (x + s, y + s, h), (x - s, y + s, h)], shade(colour, 1.2))


def fence(direction):
    """A fence along one tile: 'se' along x, 'sw' along y, through the tile's centre."""
    pic = Picture()
    if direction == 'se':
        a, b = (-0.5, 0.0), (0.5, 0.0)
    else:
        a, b = (0.0, -0.5), (0.0, 0.5)
    post(pic, a[0], a[1], 22)
    for h in (8, 16):
        pic.line((a[0], a[1], h), (b[0], b[1], h), shade(WOOD, 0.9), 2.6)
        pic.line((a[0], a[1], h + 1.2), (b[0], b[1], h + 1.2), shade(WOOD, 1.15), 1.0)
    post(pic, b[0], b[1], 22)
    return pic


def gate(direction, is_open):
    """A garden gate in a fence line: closed it bars the way, open it swings back."""
    pic = Picture()
    if direction == 'se':
        a, b, ax = (-0.5, 0.0), (0.5, 0.0), (0.0, 1.0)
    else:
        a, b, ax = (0.0, -0.5), (0.0, 0.5), (1.0, 0.0)
    post(pic, a[0], a[1], 26, 0.08)
    leaf_end = (a[0] + ax[0] * 0.7, a[1] + ax[1] * 0.7) if is_open else (b[0] - (b[0] - a[0]) * 0.05,
                                                                        b[1] - (b[1] - a[1]) * 0.05)
    wood = (150, 106, 64)
    for h in (7, 13, 19):
        pic.line((a[0], a[1], h), (leaf_end[0], leaf_end[1], h), shade(wood, 1.0), 2.2)
    pic.line((a[0], a[1], 7), (leaf_end[0], leaf_end[1], 19), shade(wood, 0.8), 1.6)
    pic.line((leaf_end[0], leaf_end[1], 5), (leaf_end[0], leaf_end[1], 21), shade(wood, 0.9), 2.2)
    post(pic, b[0], b[1], 26, 0.08)
    return pic


def door(face, is_open):
    """A house's door on its tile's outer face ('sw': the +y face, 'se': the +x face), over the
    dark opening the house picture leaves; open, the leaf stands back against the jamb."""
    pic = Picture()
    if face == 'sw':
        f = Face((-0.5, 0.5, 0), (1, 0, 0), (0, 0, 1))
        inward = (0, -1, 0)
    else:
        f = Face((0.5, 0.5, 0), (0, -1, 0), (0, 0, 1))
        inward = (-1, 0, 0)
    leaf = (128, 82, 44)
    u0, u1 = DOOR_U
    if not is_open:
        f.quad(pic, u0, 0, u1, DOOR_H, shade(leaf, 1.0))
        for i in range(1, 4):
            u = u0 + (u1 - u0) * i / 4
            pic.line(f.at(u, 0.5), f.at(u, DOOR_H - 0.5), shade(leaf, 0.7), 0.8)
        for v in (7, DOOR_H - 7):
            pic.line(f.at(u0 + 0.02, v), f.at(u1 - 0.02, v), (60, 50, 44, 255), 1.8)
        pic.ellipse(f.at(u1 - 0.07, DOOR_H / 2), 1.3, 1.3, (220, 190, 90, 255))
    else:
        hinge = f.at(u0, 0)
        tip = tuple(hinge[i] + inward[i] * (u1 - u0) for i in range(3))
        pic.poly([hinge, tip, (tip[0], tip[1], DOOR_H), (hinge[0], hinge[1], DOOR_H)], shade(leaf, 0.62))
        pic.line(hinge, (hinge[0], hinge[1], DOOR_H), shade(leaf, 1.0), 1.6)
    return pic


def chest(is_open):
    pic = Picture()
    ground_shadow(pic, 17, 7, 60)
    w, d, h = 0.3, 0.2, 12
    wood, band = (128, 80, 40), (70, 70, 76)
    # body: +x, +y faces and top
    pic.poly([(w, -d, 0), (w, d, 0), (w, d, h), (w, -d, h)], shade(wood, LIGHT_X_FACE))
    pic.poly([(-w, d, 0), (w, d, 0), (w, d, h), (-w, d, h)], shade(wood, LIGHT_Y_FACE))
    for k in (-0.6, 0.6):
        pic.line((w * k, d, 0), (w * k, d, h), band, 1.6)
    if not is_open:
        lid = h + 6
        pic.poly([(-w, d, h), (w, d, h), (w, d, lid), (-w, d, lid)], shade(wood, 1.1))
        pic.poly([(w, -d, h), (w, d, h), (w, d, lid), (w, -d, lid)], shade(wood, 0.82))
        pic.poly([(-w, -d, lid), (w, -d, lid), (w, d, lid), (-w, d, lid)], shade(wood, 1.22))
        pic.line((-w, d, h + 0.5), (w, d, h + 0.5), band, 1.8)
        pic.ellipse((0, d, h + 1), 2.0, 2.4, (230, 196, 70, 255))
    else:
        pic.poly([(-w, -d, h), (w, -d, h), (w, d, h), (-w, d, h)], (40, 26, 16, 255))
        for i in range(5):
            pic.ellipse((-0.2 + 0.1 * i, 0.02 * (i % 2), h), 2.2, 1.2, (240, 206, 70, 255))
        pic.poly([(-w, -d, h), (w, -d, h), (w, -d - 0.05, h + 15), (-w, -d - 0.05, h + 15)], shade(wood, 0.7))
        pic.line((-w, -d, h + 15), (w, -d, h + 15), band, 1.6)
    return pic


def well():
    pic = Picture()
    ground_shadow(pic, 30, 13, 60)
    stone = (140, 136, 128)
    r = 0.36
    ring = [(math.cos(a) * r, math.sin(a) * r) for a in (i * math.pi / 12 for i in range(24))]
    # the ring's outer wall (front half), its dark water and its rim
    pic.poly([(x, y, 14) for x, y in ring], shade(stone, 0.9))
    pic.poly([(x * 0.8, y * 0.8, 14) for x, y in ring], (30, 44, 70, 255))
    front = [p for p in ring if p[0] + p[1] > -0.05]
    front.sort(key=lambda p: p[0] - p[1])
    for (x0, y0), (x1, y1) in zip(front, front[1:]):
        k = 0.75 + 0.35 * ((y0 - x0) + 0.4) / 0.8
        pic.poly([(x0, y0, 0), (x1, y1, 0), (x1, y1, 14), (x0, y0, 14)], shade(stone, max(0.7, min(1.1, k))))
        pic.line((x0, y0, 7), (x1, y1, 7), shade(stone, 0.6), 0.8)
    pic.line((front[0][0], front[0][1], 14), (front[-1][0], front[-1][1], 14), shade(stone, 1.2), 0.1)
    for x, y in ring:
        pic.ellipse((x, y, 14), 1.6, 1.0, shade(stone, 1.15))
    # posts, roof and bucket
    post(pic, -0.3, 0.3, 48, 0.05)
    post(pic, 0.3, -0.3, 48, 0.05)
    pic.line((-0.3, 0.3, 40), (0.3, -0.3, 40), shade(WOOD, 0.8), 1.8)
    pic.line((0.02, 0.02, 40), (0.02, 0.02, 20), (60, 50, 40, 255), 0.8)
    pic.poly([(-0.05, 0.05, 14), (0.09, 0.05, 14), (0.09, 0.05, 20), (-0.05, 0.05, 20)], (110, 80, 50, 255))
    # a small gable roof along the posts' line, its ridge over them
    roof = ROOFS['tiles']
    ra, rb = (-0.42, 0.42, 58), (0.42, -0.42, 58)
    n = (0.3, 0.3)  # across the ridge, toward the viewer
    back = [(ra[0] - n[0], ra[1] - n[1], 46), (rb[0] - n[0], rb[1] - n[1], 46)]
    front = [(ra[0] + n[0], ra[1] + n[1], 46), (rb[0] + n[0], rb[1] + n[1], 46)]
    pic.poly([back[0], back[1], rb, ra], shade(roof, 0.72))
    pic.poly([front[0], front[1], rb, ra], shade(roof, 1.0))
    for t in (0.33, 0.66):
        pic.line(tuple(front[0][i] + (ra[i] - front[0][i]) * t for i in range(3)),
                 tuple(front[1][i] + (rb[i] - front[1][i]) * t for i in range(3)), shade(roof, 0.8), 1.0)
    pic.line(ra, rb, shade(roof, 0.6), 2.0)
    pic.line(front[0], front[1], shade(roof, 0.55), 1.6)
    return pic


def lamp_post():
    pic = Picture()
    ground_shadow(pic, 8, 3, 50)
    iron = (52, 52, 58)
    post(pic, 0, 0, 50, 0.04, iron)
    pic.line((0, 0, 50), (0.15, 0.15, 52), iron, 1.6)
    pic.ellipse((0.15, 0.15, 46), 4.5, 6, (255, 214, 120, 255), (40, 40, 44, 255), 1.0)
    pic.ellipse((0.15, 0.15, 46), 2.2, 3, (255, 250, 210, 255))
    return pic


def barrel():
    pic = Picture()
    ground_shadow(pic, 11, 5, 60)
    wood = (140, 92, 52)
    for z in range(0, 20, 2):
        bulge = 1.0 + 0.12 * math.sin(math.pi * (z + 1) / 20)
        pic.ellipse((0, 0, z), 9 * bulge, 4.5 * bulge, shade(wood, 0.85 + 0.2 * ((z // 2) % 2)))
    for z in (3, 16):
        pic.ellipse((0, 0, z), 9.6, 4.8, None, (60, 60, 64, 255), 1.2)
    pic.ellipse((0, 0, 20), 8.6, 4.3, shade(wood, 1.2), (90, 60, 34, 255), 1.0)
    return pic


def crate():
    pic = Picture()
    ground_shadow(pic, 14, 6, 60)
    s, h = 0.22, 16
    wood = (170, 126, 76)
    pic.poly([(s, -s, 0), (s, s, 0), (s, s, h), (s, -s, h)], shade(wood, LIGHT_X_FACE))
    pic.poly([(-s, s, 0), (s, s, 0), (s, s, h), (-s, s, h)], shade(wood, LIGHT_Y_FACE))
    pic.poly([(-s, -s, h), (s, -s, h), (s, s, h), (-s, s, h)], shade(wood, 1.2))
    dark = shade(wood, 0.6)
    pic.line((-s, s, 0), (s, s, h), dark, 1.4)
    pic.line((s, s, 0), (s, -s, h), dark, 1.4)
    for a, b in (((-s, s, 0), (-s, s, h)), ((s, s, 0), (s, s, h)), ((s, -s, 0), (s, -s, h))):
        pic.line(a, b, dark, 1.2)
    return pic


def haystack():
    pic = Picture()
    ground_shadow(pic, 22, 9, 60)
    hay = (214, 180, 90)
    pic.screen_poly([(-20, 0), (-16, -16), (-6, -26), (6, -26), (16, -16), (20, 0)], shade(hay, 0.9))
    pic.screen_poly([(-20, 0), (-16, -16), (-6, -26), (0, -26), (-2, 0)], shade(hay, 1.1))
    for i in range(70):
        x, y = -18 + 36 * hashed(i, 'hx'), -24 + 24 * hashed(i, 'hy')
        pic.screen_line((x, y), (x + 2 * (hashed(i, 'd') - 0.5) * 4, y + 3), shade(hay, 0.7 + 0.6 * hashed(i)), 0.6)
    return pic


def anvil():
    pic = Picture()
    ground_shadow(pic, 12, 5, 60)
    iron = (78, 80, 90)
    pic.poly([(-0.08, 0.1, 0), (0.08, 0.1, 0), (0.08, 0.1, 10), (-0.08, 0.1, 10)], shade(WOOD, 1.0))
    pic.poly([(-0.2, 0.08, 10), (0.22, 0.08, 10), (0.3, 0.08, 17), (-0.25, 0.08, 17)], shade(iron, 1.0))
    pic.poly([(-0.25, -0.08, 17), (0.3, -0.08, 17), (0.3, 0.08, 17), (-0.25, 0.08, 17)], shade(iron, 1.35))
    pic.poly([(0.3, -0.08, 17), (0.3, 0.08, 17), (0.42, 0.0, 15)], shade(iron, 0.9))
    return pic


def bench():
    pic = Picture()
    ground_shadow(pic, 20, 7, 50)
    for x in (-0.35, 0.35):
        post(pic, x, 0.05, 8, 0.04)
    pic.poly([(-0.45, -0.08, 9), (0.45, -0.08, 9), (0.45, 0.1, 9), (-0.45, 0.1, 9)], shade(WOOD, 1.2))
    pic.poly([(-0.45, 0.1, 6.5), (0.45, 0.1, 6.5), (0.45, 0.1, 9), (-0.45, 0.1, 9)], shade(WOOD, 0.8))
    return pic


def signpost():
    pic = Picture()
    ground_shadow(pic, 8, 3, 50)
    post(pic, 0, 0, 44, 0.04)
    pale = (196, 160, 110)
    pic.poly([(-0.05, 0.02, 40), (0.45, 0.02, 40), (0.55, 0.02, 35), (0.45, 0.02, 30), (-0.05, 0.02, 30)],
             shade(pale, 1.0), shade(pale, 0.6))
    pic.poly([(0.02, 0.05, 27), (0.02, 0.45, 27), (0.02, 0.55, 22), (0.02, 0.45, 17), (0.02, 0.05, 17)],
             shade(pale, 0.8), shade(pale, 0.5))
    return pic


def woodpile():
    pic = Picture()
    ground_shadow(pic, 20, 8, 60)
    for row in range(3):
        for i in range(4 - row):
            x = -0.3 + 0.15 * i + 0.075 * row
            z = 4 + row * 7
            pic.line((x, -0.2, z), (x, 0.2, z), shade(WOOD, 0.9), 6.5)
            pic.ellipse((x, 0.2, z), 3.4, 3.2, (200, 160, 110, 255), (110, 76, 44, 255), 0.8)
    return pic


def weapon_rack():
    """The practice yard's rack: two posts and a rail, wooden swords and a staff leant on it."""
    pic = Picture()
    ground_shadow(pic, 20, 7, 50)
    for x in (-0.38, 0.38):
        post(pic, x, 0.0, 22, 0.04)
    pic.line((-0.4, 0.0, 18), (0.4, 0.0, 18), shade(WOOD, 0.9), 2.4)
    pic.line((-0.4, 0.0, 8), (0.4, 0.0, 8), shade(WOOD, 0.8), 2.0)
    pale = (186, 150, 100)
    for i, x in enumerate((-0.25, -0.08, 0.1, 0.27)):
        lean = 0.06 if i % 2 else -0.04
        top = 24 if i == 2 else 20
        pic.line((x, 0.12, 1), (x + lean, 0.04, top), shade(pale, 0.85 + 0.1 * i), 2.2)
        if i != 2:
            pic.line((x - 0.06, 0.1, 6), (x + 0.06, 0.1, 6), shade(WOOD, 0.7), 1.6)
    return pic


def straw_target():
    """A round straw butt on a trestle, its painted rings toward the yard."""
    pic = Picture()
    ground_shadow(pic, 16, 6, 50)
    for x in (-0.22, 0.22):
        pic.line((x, 0.18, 0), (x * 0.5, 0.0, 26), shade(WOOD, 0.85), 2.0)
    pic.line((0.0, -0.2, 0), (0.0, 0.0, 24), shade(WOOD, 0.7), 2.0)
    straw = (214, 184, 100)
    pic.ellipse((0, 0.04, 20), 13, 13, shade(straw, 0.95), shade(straw, 0.6), 1.2)
    for i in range(30):
        a, r = 2 * math.pi * hashed(i, 'ta'), 11 * hashed(i, 'tr')
        cx, cy = project(0, 0.04, 20)
        pic.screen_line((cx + r * math.cos(a), cy + r * math.sin(a)),
                        (cx + r * math.cos(a) + 2, cy + r * math.sin(a) + 1), shade(straw, 0.7 + 0.5 * hashed(i)), 0.5)
    for r, colour in ((9, (236, 230, 214)), (6.5, (190, 50, 40)), (4, (236, 230, 214)), (1.8, (190, 50, 40))):
        pic.ellipse((0, 0.04, 20), r, r, colour + (255,))
    return pic


def reeds(seed=0):
    pic = Picture()
    for i in range(14):
        x = -14 + 28 * hashed(seed, i, 'x')
        y = -3 + 6 * hashed(seed, i, 'y')
        h = 14 + 12 * hashed(seed, i, 'h')
        lean = (hashed(seed, i, 'l') - 0.5) * 6
        pic.screen_line((x, y), (x + lean, y - h), shade((80, 130, 60), 0.8 + 0.4 * hashed(seed, i)), 1.0)
        if i % 3 == 0:
            pic.screen_line((x + lean, y - h + 1), (x + lean * 1.1, y - h + 6), (110, 80, 50, 255), 2.2)
    return pic


def flowers(seed=0):
    pic = Picture()
    colours = [(230, 80, 90), (240, 220, 90), (180, 120, 220), (250, 250, 250)]
    for i in range(12):
        x, y = -16 + 32 * hashed(seed, i, 'x'), -6 + 12 * hashed(seed, i, 'y')
        pic.screen_line((x, y), (x, y - 5), (70, 130, 60, 255), 0.8)
        pic.screen_ellipse(x, y - 6, 1.8, 1.6, colours[i % len(colours)] + (255,))
    return pic


# ---------------------------------------------------------------------------------------------
# Characters: a pose of joints per facing and frame, and body parts drawn on it in depth order

# The world direction of each strip (n, ne, ... nw on the screen): a strip shows the character
# facing that way on the screen, which is the world direction one step before it.
WORLD_DIR = [(0.0, -1.0), (0.7071, -0.7071), (1.0, 0.0), (0.7071, 0.7071), (0.0, 1.0), (-0.7071, 0.7071),
             (-1.0, 0.0), (-0.7071, -0.7071)]
PX_PER_TILE = 37.0      # a character's own pixels across the ground, as the projection shows a tile
OUTLINE = (28, 22, 20, 255)


def strip_direction(index):
    return WORLD_DIR[(index - 1) % 8]


class Body:
    """Parts of one character in its own frame: forward, right (its right hand) and up, in pixels."""

    def __init__(self, facing_index, lean=0.0, fall=0.0, roll=0.0, shift=0.0):
        self.f = strip_direction(facing_index)
        self.r = (-self.f[1], self.f[0])
        self.lean, self.fall, self.roll, self.shift = lean, fall, roll, shift
        self.parts = []   # (depth, kind, data)

    def world(self, p):
        """A local point (forward, right, up) as a world point (x, y in tiles, z in pixels). A fall
        tips the body backwards about its feet, a roll onto its side, a lean forwards."""
        fw, rt, up = p
        fw += self.shift
        if self.lean:
            a = self.lean
            fw, up = fw + up * math.sin(a), up * math.cos(a)
        if self.fall:
            a = self.fall
            fw, up = fw * math.cos(a) - up * math.sin(a), fw * math.sin(a) + up * math.cos(a)
        if self.roll:
            a = self.roll
            rt, up = rt * math.cos(a) - up * math.sin(a), rt * math.sin(a) + up * math.cos(a)
        up = max(up, 0.5)
        x = (fw * self.f[0] + rt * self.r[0]) / PX_PER_TILE
        y = (fw * self.f[1] + rt * self.r[1]) / PX_PER_TILE
        return (x, y, up)

    def depth(self, w):
        return (w[0] + w[1]) * PX_PER_TILE + w[2] * 0.02

    def ball(self, p, radius, colour, shine=True):
        w = self.world(p)
        self.parts.append((self.depth(w), 'ball', (w, radius, colour, shine)))

    def limb(self, a, b, radius, colour):
        wa, wb = self.world(a), self.world(b)
        mid = tuple((wa[i] + wb[i]) / 2 for i in range(3))
        self.parts.append((self.depth(mid), 'limb', (wa, wb, radius, colour)))

    def shape(self, points, colour, bias=0.0):
        """A flat polygon through local points (a cape, an apron, an ear, a bow's string)."""
        ws = [self.world(p) for p in points]
        mid = tuple(sum(w[i] for w in ws) / len(ws) for i in range(3))
        self.parts.append((self.depth(mid) + bias, 'shape', (ws, colour)))

    def draw(self, pic, outline=True):
        parts = sorted(self.parts, key=lambda t: t[0])
        if outline:
            for _, kind, data in parts:
                self.draw_part(pic, kind, data, OUTLINE, 1.0)
        for _, kind, data in parts:
            self.draw_part(pic, kind, data, None, 0.0)

    @staticmethod
    def draw_part(pic, kind, data, ink, grow):
        if kind == 'ball':
            w, r, colour, shine = data
            pic.ellipse(w, r + grow, r + grow, ink or shade(colour, 0.92))
            if not ink and shine:
                cx, cy = project(*w)
                pic.screen_ellipse(cx - r * 0.3, cy - r * 0.35, r * 0.55, r * 0.5, shade(colour, 1.18))
        elif kind == 'limb':
            a, b, r, colour = data
            pic.line(a, b, ink or colour, 2 * (r + grow))
            if not ink and r >= 1.6:
                (ax, ay), (bx, by) = project(*a), project(*b)
                pic.screen_line((ax - r * 0.35, ay - r * 0.3), (bx - r * 0.35, by - r * 0.3), shade(colour, 1.2),
                                max(0.6, r * 0.7))
        else:
            ws, colour = data
            if ink:
                pic.poly(ws, ink, ink, 2 * grow)
            else:
                pic.poly(ws, colour)


def walk_phase(anim, frame, frames):
    if anim == 'walk':
        return math.sin(2 * math.pi * frame / frames)
    return 0.0


class Pose:
    """A humanoid's joints for one frame, in the body's own frame; scale 1 is a grown man."""

    def __init__(self, anim, frame, frames, scale=1.0, stoop=0.0):
        s = scale
        self.s = s
        ph = walk_phase(anim, frame, frames)
        bob = abs(ph) * 1.2 * s if anim == 'walk' else 0.0
        self.hip = 20 * s + bob
        self.chest = 31 * s + bob
        self.neck = 36 * s + bob
        self.head = (1.5 * s + stoop * 4 * s, 0, 41.5 * s + bob - stoop * 2 * s)
        self.stoop = stoop
        step = 6 * s * ph
        self.feet = {+1: (step, 3.2 * s, 1.0), -1: (-step, -3.2 * s, 1.0)}
        lift = {+1: max(0.0, ph) * 3 * s, -1: max(0.0, -ph) * 3 * s}
        self.knees = {k: (self.feet[k][0] * 0.5 + 1.5 * s, self.feet[k][1], 10.5 * s + lift[k]) for k in (1, -1)}
        self.hips = {k: (0, 3.2 * s * k, self.hip) for k in (1, -1)}
        self.shoulders = {k: (stoop * 3 * s, 6.2 * s * k, self.chest + 2 * s) for k in (1, -1)}
        swing = -5 * s * ph
        self.hands = {+1: (swing + 1.5 * s, 7.2 * s, self.hip + 1 * s), -1: (-swing + 1.5 * s, -7.2 * s, self.hip + 1 * s)}
        self.elbows = {k: ((self.shoulders[k][0] + self.hands[k][0]) / 2 - 0.5 * s, 7.4 * s * k,
                           (self.shoulders[k][2] + self.hands[k][2]) / 2) for k in (1, -1)}
        if anim == 'attack':
            # the right arm raised behind, then struck forward and down
            t = frame / max(1, frames - 1)
            a = -1.9 + 2.9 * t
            reach = 12 * s
            sh = self.shoulders[1]
            self.hands[1] = (sh[0] + math.sin(a) * reach, 6.5 * s, sh[2] + math.cos(a) * reach * 0.9)
            self.elbows[1] = ((sh[0] + self.hands[1][0]) / 2, 7.2 * s, (sh[2] + self.hands[1][2]) / 2 + 1.5 * s)
            self.feet[1] = (4 * s, 3.2 * s, 1.0)
            self.knees[1] = (3.5 * s, 3.2 * s, 10.5 * s)
        self.weapon_angle = None
        if anim == 'attack':
            self.weapon_angle = -1.9 + 2.9 * (frame / max(1, frames - 1))


def pose_body(facing, anim, frame, frames, kind='human'):
    """The body frame of a character: upright, or falling over in its death."""
    if anim == 'death':
        t = (frame + 1) / frames
        if kind == 'wolf':
            return Body(facing, roll=t * 1.45)
        return Body(facing, fall=t * 1.5)
    if anim == 'attack' and kind == 'wolf':
        return Body(facing, shift=[0.0, 5.0, 2.0][min(frame, 2)])
    return Body(facing)


def humanoid(body, pose, skin, hair=None, parts=('body',), clothes=None, kind='man'):
    """Draws the parts a layer holds on a humanoid pose. parts: 'body' (skin, head and the
    underclothes), 'chest' (a tunic with sleeves: clothes['chest']), 'legs' (trousers), 'head'
    (a hat: clothes['head']), 'robe' (a long gown), 'apron'."""
    s = pose.s
    clothes = clothes or {}
    if 'body' in parts:
        under = (92, 86, 80)
        for k in (1, -1):
            body.limb(pose.hips[k], pose.knees[k], 2.6 * s, under)
            body.limb(pose.knees[k], pose.feet[k], 2.3 * s, under)
            body.ball((pose.feet[k][0] + 1.4 * s, pose.feet[k][1], 1.6 * s), 2.1 * s, (64, 46, 34), False)
            body.limb(pose.shoulders[k], pose.elbows[k], 1.9 * s, skin)
            body.limb(pose.elbows[k], pose.hands[k], 1.7 * s, skin)
            body.ball(pose.hands[k], 2.0 * s, skin, False)
        body.limb((0, 0, pose.hip), (0, 0, pose.chest), 5.2 * s, under)
        body.limb((0, 0, pose.neck - 1), (0, 0, pose.neck + 1), 2.2 * s, skin)
        body.ball(pose.head, 5.6 * s, skin)
        if hair:
            hx, hy, hz = pose.head
            body.ball((hx - 1.0 * s, hy, hz + 1.8 * s), 5.2 * s, hair)
            body.ball((hx + 4.2 * s, hy + 2 * s, hz - 0.5 * s), 1.0 * s, (30, 24, 24), False)
            body.ball((hx + 4.2 * s, hy - 2 * s, hz - 0.5 * s), 1.0 * s, (30, 24, 24), False)
    if 'legs' in parts:
        trousers = clothes.get('legs', (84, 70, 56))
        for k in (1, -1):
            body.limb(pose.hips[k], pose.knees[k], 2.9 * s, trousers)
            body.limb(pose.knees[k], pose.feet[k], 2.6 * s, trousers)
            body.ball((pose.feet[k][0] + 1.4 * s, pose.feet[k][1], 1.6 * s), 2.3 * s, (58, 40, 28), False)
    if 'chest' in parts:
        tunic = clothes['chest']
        trim = clothes.get('trim')
        sleeve = clothes.get('sleeve', tunic)
        body.limb((0, 0, pose.hip - 3 * s), (0, 0, pose.chest + 1 * s), 5.9 * s, tunic)
        body.ball((0, 0, pose.hip - 4 * s), 5.4 * s, tunic, False)
        for k in (1, -1):
            body.limb(pose.shoulders[k], pose.elbows[k], 2.3 * s, sleeve)
            body.limb(pose.elbows[k], pose.hands[k], 1.8 * s, skin)
            body.ball(pose.hands[k], 2.0 * s, skin, False)
        if trim:
            body.limb((6.2 * s, 0, pose.hip - 4 * s), (6.2 * s, 0, pose.chest - 1 * s), 1.2 * s, trim)
            body.limb((5.4 * s, -4 * s, pose.chest - 5 * s), (5.4 * s, 4 * s, pose.chest - 5 * s), 1.2 * s, trim)
        body.limb((0.5 * s, -5 * s, pose.hip - 1 * s), (0.5 * s, 5 * s, pose.hip - 1 * s), 1.3 * s,
                  clothes.get('belt', (70, 50, 34)))
    if 'robe' in parts:
        robe = clothes['robe']
        body.shape([(-5 * s, -6.5 * s, 1), (-5 * s, 6.5 * s, 1), (-3 * s, 5 * s, pose.chest), (-3 * s, -5 * s, pose.chest)],
                   shade(robe, 0.8), -3)
        body.shape([(5 * s, -6.5 * s, 1), (5 * s, 6.5 * s, 1), (3 * s, 5 * s, pose.chest), (3 * s, -5 * s, pose.chest)],
                   robe, 3)
        body.shape([(-5 * s, 6.5 * s, 1), (5 * s, 6.5 * s, 1), (3 * s, 5 * s, pose.chest), (-3 * s, 5 * s, pose.chest)],
                   shade(robe, 0.9), 2)
        body.shape([(-5 * s, -6.5 * s, 1), (5 * s, -6.5 * s, 1), (3 * s, -5 * s, pose.chest), (-3 * s, -5 * s, pose.chest)],
                   shade(robe, 0.9), 2)
        body.limb((0, 0, pose.chest - 4 * s), (0, 0, pose.chest + 1 * s), 5.6 * s, robe)
        for k in (1, -1):
            body.limb(pose.shoulders[k], pose.elbows[k], 2.5 * s, robe)
            body.limb(pose.elbows[k], pose.hands[k], 2.2 * s, robe)
            body.ball(pose.hands[k], 1.9 * s, skin, False)
    if 'apron' in parts:
        apron = clothes['apron']
        body.shape([(6.0 * s, -4.5 * s, pose.hip - 9 * s), (6.0 * s, 4.5 * s, pose.hip - 9 * s),
                    (6.3 * s, 4 * s, pose.chest), (6.3 * s, -4 * s, pose.chest)], apron, 6)
    if 'head' in parts:
        hat = clothes['head']
        hx, hy, hz = pose.head
        style = clothes.get('hat', 'cap')
        if style == 'cap':
            body.ball((hx - 0.6 * s, hy, hz + 2.2 * s), 5.6 * s, hat)
            body.limb((hx + 3.5 * s, hy - 3 * s, hz + 1.2 * s), (hx + 3.5 * s, hy + 3 * s, hz + 1.2 * s), 1.2 * s,
                      shade(hat, 0.8))
        elif style == 'helm':
            body.ball((hx - 0.3 * s, hy, hz + 1.6 * s), 6.0 * s, hat)
            body.limb((hx + 5.2 * s, hy, hz + 3 * s), (hx + 5.6 * s, hy, hz - 3 * s), 1.1 * s, shade(hat, 0.7))
            body.limb((hx - 0.3 * s, hy, hz + 7.4 * s), (hx - 0.3 * s, hy, hz + 9.5 * s), 1.3 * s,
                      clothes.get('plume', (200, 40, 40)))
        elif style == 'straw':
            ring = [(hx + math.cos(a) * 7 * s, hy + math.sin(a) * 7 * s, hz + 2.5 * s)
                    for a in (i * math.pi / 8 for i in range(16))]
            body.shape(ring, shade(hat, 0.92), 8)
            body.ball((hx, hy, hz + 4 * s), 4.4 * s, hat)
        elif style == 'hood':
            body.ball((hx - 1.2 * s, hy, hz + 0.8 * s), 6.4 * s, hat)
            body.ball((hx + 1.0 * s, hy, hz - 0.5 * s), 4.0 * s, hat, False)


def held_weapon(body, pose, kind):
    """A weapon in the right hand: its shape along the forearm, raised in the attack."""
    hand = pose.hands[1]
    s = pose.s
    if pose.weapon_angle is not None:
        a = pose.weapon_angle
        d = (math.sin(a), 0.0, math.cos(a))
    else:
        d = (0.55, 0.12, 0.85)
    def along(t, side=0.0):
        return (hand[0] + d[0] * t, hand[1] + d[1] * t + side, hand[2] + d[2] * t)
    if kind == 'sword':
        body.limb(along(-2 * s), along(2 * s), 1.4 * s, (90, 60, 36))
        body.limb(along(0, -3 * s), along(0, 3 * s), 1.1 * s, (170, 150, 80))
        body.limb(along(2 * s), along(17 * s), 1.3 * s, (206, 210, 220))
    elif kind == 'axe':
        body.limb(along(-2 * s), along(15 * s), 1.2 * s, (120, 84, 50))
        head = along(13 * s)
        body.shape([(head[0] + 1 * s, head[1], head[2] + 3 * s), (head[0] + 6 * s, head[1], head[2] + 4.5 * s),
                    (head[0] + 6 * s, head[1], head[2] - 4 * s), (head[0] + 1 * s, head[1], head[2] - 2 * s)],
                   (180, 184, 196), 3)
    elif kind == 'dagger':
        body.limb(along(-1.5 * s), along(1.5 * s), 1.2 * s, (96, 62, 40))
        body.limb(along(1.5 * s, -2 * s), along(1.5 * s, 2 * s), 0.9 * s, (150, 150, 156))
        body.limb(along(1.5 * s), along(9 * s), 1.0 * s, (176, 178, 186))
    elif kind == 'bow':
        hand = pose.hands[-1] if pose.weapon_angle is None else pose.hands[1]
        top = (hand[0] + 2 * s, hand[1], hand[2] + 13 * s)
        bottom = (hand[0] + 2 * s, hand[1], hand[2] - 11 * s)
        arc = [(hand[0] + 2 * s + 5 * s * math.sin(math.pi * t), hand[1], bottom[2] + (top[2] - bottom[2]) * t)
               for t in (i / 8 for i in range(9))]
        for a, b in zip(arc, arc[1:]):
            body.limb(a, b, 1.1 * s, (130, 90, 48))
        body.limb(top, bottom, 0.4 * s, (230, 230, 210))


def wolf(body, anim, frame, frames, fur=(118, 116, 112), belly=(176, 170, 160)):
    """A grey wolf on four legs; it trots, lunges with its jaws and falls on its side."""
    ph = walk_phase(anim, frame, frames)
    z = 14.0
    chest, hips = (8.0, 0.0, z + 1), (-9.0, 0.0, z)
    legs = [((7.0, 2.8), ph), ((7.0, -2.8), -ph), ((-8.0, 2.8), -ph), ((-8.0, -2.8), ph)]
    for (fx, side), p in legs:
        top = (fx, side, z - 2)
        knee = (fx + 2.0 * p, side, 7.0 + max(0.0, p) * 2)
        paw = (fx + 4.0 * p, side, 1.0)
        body.limb(top, knee, 2.3, shade(fur, 0.9))
        body.limb(knee, paw, 1.7, shade(fur, 0.85))
        body.ball((paw[0] + 1.0, side, 1.2), 1.8, shade(fur, 0.7), False)
    body.limb(hips, chest, 6.4, fur)
    body.limb((hips[0] + 2, 0, z - 4), (chest[0] - 2, 0, z - 4), 3.6, belly)
    body.ball(chest, 6.6, fur)
    tail_up = 3.0 if anim != 'death' else 0.0
    body.limb((-13.0, 0, z + 1), (-20.0, 0, z - 3 + tail_up), 2.5, fur)
    body.ball((-21.0, 0, z - 4 + tail_up), 2.4, shade(belly, 0.95), False)
    jaw = 2.0 if anim == 'attack' and frame == 1 else 0.0
    head = (15.0, 0, z + 6 - jaw)
    body.limb((10.0, 0, z + 4), head, 4.2, fur)
    body.ball(head, 5.2, fur)
    body.limb((head[0] + 2, 0, head[2] - 1), (head[0] + 8, 0, head[2] - 2.5 - jaw), 2.4, shade(belly, 0.9))
    body.ball((head[0] + 8.6, 0, head[2] - 2.2 - jaw), 1.4, (30, 26, 26), False)
    for k in (1, -1):
        body.shape([(head[0] - 1, 1.5 * k, head[2] + 3), (head[0] - 2.5, 3.8 * k, head[2] + 9),
                    (head[0] + 1.5, 3.0 * k, head[2] + 4)], shade(fur, 0.8), 2)
        body.ball((head[0] + 4.0, 2.2 * k, head[2] + 1.2), 0.9, (250, 220, 90), False)


def practice_dummy(body):
    """A practice dummy: a straw-stuffed sack on a post with a crossbar for arms, a sack head and a
    red mark on its chest, on a wooden foot."""
    wood, straw, sack = (120, 84, 50), (206, 174, 92), (186, 158, 112)
    body.limb((-6.0, 0, 1.0), (6.0, 0, 1.0), 1.6, shade(wood, 0.85))
    body.limb((0, -6.0, 1.0), (0, 6.0, 1.0), 1.6, shade(wood, 0.8))
    body.limb((0, 0, 1.0), (0, 0, 20.0), 1.8, wood)
    body.limb((0, 0, 18.0), (0, 0, 31.0), 6.2, straw)
    body.limb((0, -10.0, 29.0), (0, 10.0, 29.0), 1.5, wood)
    for k in (1, -1):
        body.ball((0, 9.5 * k, 29.0), 2.6, straw, False)
    body.ball((6.0, 0, 27.0), 2.2, (186, 48, 40), False)
    body.limb((0, 0, 31.0), (0, 0, 34.0), 1.6, shade(straw, 0.8))
    body.ball((0.5, 0, 38.5), 5.4, sack)
    for k in (1, -1):
        body.limb((5.2, 1.2 * k + 0.8, 40.0), (5.2, 1.2 * k - 0.8, 38.6), 0.45, (60, 40, 30))
        body.limb((5.2, 1.2 * k - 0.8, 40.0), (5.2, 1.2 * k + 0.8, 38.6), 0.45, (60, 40, 30))
    body.limb((-0.5, 0, 43.0), (-1.5, 0, 45.0), 1.0, shade(straw, 0.9))


def goblin_parts(body, pose, anim, frame):
    """A goblin archer: green, hunched, big-eared, in a rag tunic with a hood, bow in hand."""
    skin = (108, 150, 70)
    humanoid(body, pose, skin, None, ('body', 'legs', 'chest'),
             {'chest': (120, 96, 62), 'legs': (90, 74, 50), 'belt': (60, 44, 30)})
    hx, hy, hz = pose.head
    s = pose.s
    body.ball((hx + 0.5 * s, hy, hz), 6.8 * s, skin)
    for k in (1, -1):
        body.shape([(hx - 0.5 * s, 4.5 * s * k, hz + 1 * s), (hx - 2.5 * s, 13 * s * k, hz + 5 * s),
                    (hx + 0.5 * s, 5.5 * s * k, hz - 2 * s)], shade(skin, 0.95), 4)
        body.ball((hx + 5.2 * s, 2.3 * s * k, hz + 0.5 * s), 1.3 * s, (250, 230, 60), False)
    body.limb((hx + 6 * s, 0, hz - 1 * s), (hx + 8 * s, 0, hz - 2.5 * s), 1.4 * s, shade(skin, 0.9))
    body.ball((hx - 1.8 * s, hy, hz + 2.2 * s), 6.0 * s, (84, 70, 46))
    held_weapon(body, pose, 'bow')


LOOKS = {
    # kind: how each layer of a character set is drawn
    'man': {'skin': (226, 184, 150), 'hair': (98, 66, 40)},
    'elder': {'skin': (222, 186, 160), 'hair': (214, 214, 220)},
    'blacksmith': {'skin': (196, 146, 112), 'hair': (40, 30, 26)},
}


def character_frame(what, anim, frame, frames, facing, size=(48, 64), anchor=(24, 60)):
    """One frame of a character set as a picture of `size` with its feet at `anchor`. what:
    ('body', kind), ('clothes', look), ('weapon', kind), ('npc', kind) or ('creature', kind)."""
    layer, kind = what
    body = pose_body(facing, anim, frame, frames, 'wolf' if what == ('creature', 'wolf') else 'human')
    if layer == 'creature' and kind == 'wolf':
        wolf(body, anim, frame, frames)
    elif layer == 'creature' and kind == 'dummy':
        if anim == 'attack':
            body = Body(facing, lean=(0.0, 0.2, -0.12)[min(frame, 2)])  # a wobble, as if struck
        practice_dummy(body)
    elif layer == 'creature' and kind == 'goblin':
        goblin_parts(body, Pose(anim, frame, frames, 0.78, stoop=1.0), anim, frame)
    elif layer == 'npc' and kind == 'elder':
        pose = Pose(anim, frame, frames, 0.95, stoop=0.4)
        humanoid(body, pose, LOOKS['elder']['skin'], LOOKS['elder']['hair'], ('body', 'robe'),
                 {'robe': (112, 60, 136)})
        hx, hy, hz = pose.head
        beard = LOOKS['elder']['hair']
        body.ball((hx + 3.8, hy, hz - 3.5), 3.4, beard)
        body.limb((hx + 4.2, hy, hz - 4.5), (hx + 5.2, hy, hz - 10.0), 2.6, shade(beard, 0.95))
        hand = pose.hands[1]
        body.limb((hand[0] + 1, hand[1] + 1, 1), (hand[0] + 1, hand[1] + 1, hand[2] + 16), 1.3, (120, 88, 54))
        body.ball((hand[0] + 1, hand[1] + 1, hand[2] + 17), 2.0, (120, 200, 160))
    elif layer == 'npc' and kind == 'blacksmith':
        pose = Pose(anim, frame, frames, 1.12)
        humanoid(body, pose, LOOKS['blacksmith']['skin'], None, ('body', 'legs', 'chest', 'apron'),
                 {'chest': (150, 60, 48), 'legs': (70, 60, 54), 'apron': (96, 64, 40), 'sleeve': (150, 60, 48)})
        hx, hy, hz = pose.head
        body.ball((hx + 3.6, hy, hz - 3.8), 2.4, (92, 60, 40), False)
        hand = pose.hands[1]
        body.limb(hand, (hand[0] + 4, hand[1], hand[2] + 9), 1.1, (110, 80, 50))
        body.limb((hand[0] + 3, hand[1] - 2.5, hand[2] + 9), (hand[0] + 5, hand[1] + 2.5, hand[2] + 9), 2.2,
                  (80, 82, 92))
    else:
        pose = Pose(anim, frame, frames)
        look = LOOKS['man']
        if layer == 'body':
            humanoid(body, pose, look['skin'], look['hair'], ('body',))
        elif layer == 'clothes':
            parts = tuple(p for p in ('legs', 'chest', 'head') if p in kind)
            humanoid(body, pose, look['skin'], None, parts, kind)
        elif layer == 'weapon':
            held_weapon(body, pose, kind)
    pic = Picture()
    body.draw(pic)
    ax, ay = anchor
    image, _ = pic.render((-ax, -ay, size[0] - ax, size[1] - ay))
    return image
