"""The game rules the scripted server applies, written from their descriptions alone: the map's
chunk files (collision, height spans, safe zones, spawn points), the walk grid and its A* search
(eight neighbours, octile estimate, costs of 1000 and 1414), the movement step of a walking body
(slides along walls, follows the floor), the character numbers (modifiers, pools, regeneration, the
experience curve, the hit roll and melee damage) and the package's definitions (NPCs, enemies,
weapons, potions ...) by id. Standard library only."""
import heapq
import json
import math
import os

TILES = 32  # a chunk is 32 by 32 tiles
FACING_DX = (0.0, 0.707, 1.0, 0.707, 0.0, -0.707, -1.0, -0.707)
FACING_DY = (-1.0, -0.707, 0.0, 0.707, 1.0, 0.707, 0.0, -0.707)
FACING_WORDS = ('n', 'ne', 'e', 'se', 's', 'sw', 'w', 'nw')
STRAIGHT, DIAGONAL = 1000, 1414
PATH_MAX = 128          # tiles of one walk, as far as one search looks
SEARCH_WINDOW = 128     # cells round the two ends a search may enter


def facing_from_vector(vx, vy):
    """The facing whose unit vector lies closest to (vx, vy); 0 for no direction."""
    length = math.hypot(vx, vy)
    if length < 0.0001:
        return 0
    ux, uy = vx / length, vy / length
    best, best_dot = 0, -2.0
    for f in range(8):
        dot = ux * FACING_DX[f] + uy * FACING_DY[f]
        if dot > best_dot:
            best, best_dot = f, dot
    return best


# ------------------------------------------------------------------ tiles and spans

def nearest_floor(spans, z):
    if not spans:
        return 0.0
    if len(spans) == 1:
        return float(spans[0][1])
    return float(min(spans, key=lambda s: abs(s[1] - z))[1])


def tile_blocked_at(spans, z):
    """A body standing at height z cannot be on this tile: no floor within a level above it, or
    less than two levels of headroom over the floor it would stand on."""
    if not spans:
        return False
    standing, best = None, 999.0
    for s in spans:
        if s[1] <= z + 1.0 and abs(s[1] - z) < best:
            standing, best = s, abs(s[1] - z)
    if standing is None:
        return True
    return any(o is not standing and standing[1] <= o[0] < standing[1] + 2.0 for o in spans)


class Tile:
    __slots__ = ('blocked', 'spans', 'height', 'safe', 'slope_enabled', 'slope_threshold')


def read_spans(entry):
    if not isinstance(entry, list):
        return []
    spans = []
    for s in entry[:2]:
        if isinstance(s, list) and len(s) >= 2 and all(isinstance(v, (int, float)) for v in s[:2]):
            spans.append((int(s[0]), int(s[1])))
    return spans


class GameMap:
    """One map directory: map.json and its chunk files <cx>_<cy>.json."""

    def __init__(self, folder):
        self.tiles = {}
        self.spawn_points = []   # (type, definition id, world x, world y, facing, patrol [(x, y)], respawn ms)
        self.map_objects = {}    # world tile: the chunk's map object (doors, chests ...) with its chunk
        with open(os.path.join(folder, 'map.json'), encoding='utf-8') as f:
            meta = json.load(f)
        self.id = meta.get('id', os.path.basename(folder.rstrip('/')))
        self.origin = (meta.get('origin_cx', 0) * TILES, meta.get('origin_cy', 0) * TILES)
        self.size = (meta.get('chunk_grid_w', 1) * TILES, meta.get('chunk_grid_h', 1) * TILES)
        spawn = meta.get('default_spawn', {})
        self.spawn = (spawn.get('cx', 0) * TILES + spawn.get('tile_x', 0), spawn.get('cy', 0) * TILES + spawn.get('tile_y', 0))
        words = spawn.get('facing')
        self.spawn_facing = FACING_WORDS.index(words) if words in FACING_WORDS else 4
        for name in sorted(os.listdir(folder)):
            stem, _, ext = name.partition('.')
            cx, _, cy = stem.partition('_')
            if ext == 'json' and cx.lstrip('-').isdigit() and cy.lstrip('-').isdigit():
                with open(os.path.join(folder, name), encoding='utf-8') as f:
                    self.add_chunk(int(cx), int(cy), json.load(f))
        self.cost = {}
        self.walkable = {}
        self.build_grid()

    def add_chunk(self, cx, cy, c):
        n = TILES * TILES
        collision = c.get('collision') or [0] * n
        segments = c.get('segments') or [0] * n
        tile_safe = c.get('tile_safe') or [255] * n
        for i in range(n):
            t = Tile()
            t.blocked = (int(collision[i]) & 255) != 0 if isinstance(collision[i], (int, float)) else False
            t.spans = read_spans(segments[i])
            t.height = float(t.spans[-1][1]) if t.spans else 0.0
            flag = tile_safe[i] if isinstance(tile_safe[i], int) else 255
            t.safe = bool(c.get('safe', 0)) if flag not in (0, 1) else bool(flag)
            t.slope_enabled = bool(c.get('slope_enabled', 0))
            t.slope_threshold = c.get('slope_threshold', 2)
            self.tiles[(cx * TILES + i % TILES, cy * TILES + i // TILES)] = t
        for p in c.get('spawn_points', []):
            wx, wy = cx * TILES + p.get('tile_x', 0), cy * TILES + p.get('tile_y', 0)
            patrol = [(cx * TILES + q.get('tile_x', 0) + 0.5, cy * TILES + q.get('tile_y', 0) + 0.5)
                      for q in p.get('patrol', [])]
            facing = FACING_WORDS.index(p['facing']) if p.get('facing') in FACING_WORDS else 4
            self.spawn_points.append((p.get('type', ''), p.get('entity_id', ''), wx + 0.5, wy + 0.5, facing, patrol,
                                      p.get('respawn_ms', 0)))
        for o in c.get('map_objects', []):
            if isinstance(o, dict):
                self.map_objects[(cx * TILES + o.get('tile_x', 0), cy * TILES + o.get('tile_y', 0))] = dict(o, cx=cx, cy=cy)

    def tile(self, x, y):
        return self.tiles.get((math.floor(x), math.floor(y)))

    def is_safe(self, x, y):
        t = self.tile(x, y)
        return bool(t and t.safe)

    def height_at(self, x, y):
        t = self.tile(x, y)
        return t.height if t else 0.0

    # -------------------------------------------------------------- the walk grid

    def build_grid(self):
        """Walkable: loaded and no collision; a tile whose walkable neighbours all lie more than a
        level away is closed, one beside a single-level step costs more. Tiles are decided in
        row order, so a tile closed here no longer counts for those after it."""
        for key, t in self.tiles.items():
            self.walkable[key] = not t.blocked
            self.cost[key] = STRAIGHT
        for key in sorted(self.tiles, key=lambda k: (k[1] // TILES, k[0] // TILES, k[1], k[0])):
            if not self.walkable[key]:
                continue
            h = self.tiles[key].height
            n = steep = extra = 0
            for dx, dy in ((0, -1), (1, 0), (0, 1), (-1, 0)):
                k = (key[0] + dx, key[1] + dy)
                if k not in self.tiles:
                    continue
                if not self.walkable[k]:
                    continue
                n += 1
                d = abs(h - self.tiles[k].height)
                if d > 1:
                    steep += 1
                elif d == 1:
                    extra += 500
            if n > 0 and steep == n:
                self.walkable[key] = False
            elif extra > 0:
                self.cost[key] = extra // n + STRAIGHT

    def can_walk(self, tx, ty):
        return self.walkable.get((tx, ty), False)

    def set_blocked(self, tx, ty, blocked):
        """A tile that opens or closes (a door): what walks, and the searches, follow it."""
        t = self.tiles.get((tx, ty))
        if t is not None:
            t.blocked = blocked
            self.walkable[(tx, ty)] = not blocked

    def find_path(self, x0, y0, x1, y1, limit=PATH_MAX):
        """Tiles from (x0, y0) to (x1, y1), both included, or None. Diagonal steps may not cut the
        corner of a closed tile."""
        start, goal = (x0, y0), (x1, y1)
        if not self.can_walk(*start) or not self.can_walk(*goal):
            return None
        if start == goal:
            return [start]
        lo = (min(x0, x1) - SEARCH_WINDOW, min(y0, y1) - SEARCH_WINDOW)
        hi = (max(x0, x1) + SEARCH_WINDOW, max(y0, y1) + SEARCH_WINDOW)

        def estimate(k):
            a, b = abs(k[0] - x1), abs(k[1] - y1)
            return STRAIGHT * max(a, b) + 414 * min(a, b)
        g = {start: 0}
        parent = {}
        closed = set()
        heap = [(estimate(start), 0, start)]
        order = 0
        while heap:
            _, _, cell = heapq.heappop(heap)
            if cell in closed:
                continue
            if cell == goal:
                path = [cell]
                while cell in parent:
                    cell = parent[cell]
                    path.append(cell)
                path.reverse()
                return path if len(path) <= limit else None
            closed.add(cell)
            for dx in (-1, 0, 1):
                for dy in (-1, 0, 1):
                    if not dx and not dy:
                        continue
                    k = (cell[0] + dx, cell[1] + dy)
                    if not (lo[0] <= k[0] <= hi[0] and lo[1] <= k[1] <= hi[1]) or k in closed or not self.can_walk(*k):
                        continue
                    if dx and dy and not (self.can_walk(cell[0] + dx, cell[1]) and self.can_walk(cell[0], cell[1] + dy)):
                        continue
                    step = (self.cost[cell] + self.cost[k]) // 2
                    if dx and dy:
                        step = step * DIAGONAL // 1000
                    cost = g[cell] + step
                    if cost < g.get(k, 1 << 60):
                        g[k] = cost
                        parent[k] = cell
                        order += 1
                        heapq.heappush(heap, (cost + estimate(k), order, k))
        return None

    # -------------------------------------------------------------- the movement step

    def blocked_for(self, x, y, z, on_ground):
        t = self.tile(x, y)
        if t is None or t.blocked:
            return True
        if on_ground:
            return tile_blocked_at(t.spans, z)
        return t.height > z + 0.5


class Body:
    """A walking body: position in tiles and levels, velocity in tiles per second."""

    def __init__(self, x, y, z=0.0):
        self.x, self.y, self.z = x, y, z
        self.vx = self.vy = 0.0
        self.on_ground = True


def movement_step(game_map, body, facing, speed, dt):
    """One slice of walking in a facing: the full step, else one axis of it (x first), else
    nothing; then the floor is followed. Returns whether the body moved."""
    dx, dy = FACING_DX[facing], FACING_DY[facing]
    body.vx, body.vy = speed * dx, speed * dy
    nx, ny = body.x + speed * dt * dx, body.y + speed * dt * dy
    z, ground = body.z, body.on_ground

    def blocked(x, y):
        return game_map.blocked_for(x, y, z, ground)
    corner = bool(dx and dy) and blocked(nx, body.y) and blocked(body.x, ny)
    if not corner and not blocked(nx, ny):
        moved = (nx, ny)
    elif not blocked(nx, body.y):
        moved, body.vy = (nx, body.y), 0.0
    elif not blocked(body.x, ny):
        moved, body.vx = (body.x, ny), 0.0
    else:
        body.vx = body.vy = 0.0
        return False
    body.x, body.y = moved
    t = game_map.tile(body.x, body.y)
    if body.on_ground and t is not None:
        f = nearest_floor(t.spans, body.z)
        if f < body.z - 1.0:
            body.on_ground = False
        else:
            d = abs(f - body.z)
            if t.slope_enabled and d <= t.slope_threshold and d > 0.01 and d > 4.0 * dt:
                body.z += 4.0 * dt if f > body.z else -4.0 * dt
            else:
                body.z = f
    return True


# ------------------------------------------------------------------ character numbers

XP_BASE, XP_EXP = 40, 1.7999999523162842  # the exponent as the single-precision 1.8 it is held in
STAMINA_BASE, STAMINA_PER_CON, STAMINA_REGEN = 40, 5, 6.0
REGEN_WAIT_SEC = 5.0


def attr_mod(v):
    return int((v - 10) / 2)


def hp_max(con):
    return max(30, con + 4 * attr_mod(con) + 50)


def mana_max(intel):
    return max(20, intel + 4 * attr_mod(intel) + 30)


def stamina_max(con):
    return max(STAMINA_BASE, STAMINA_BASE + con * STAMINA_PER_CON)


def hp_regen(con):
    return max(0.2, 1.0 + 0.5 * attr_mod(con))


def mana_regen(wis):
    return max(0.2, 0.8 + 0.4 * attr_mod(wis))


def xp_for_level(level):
    return 0 if level < 2 else int(math.pow(level, XP_EXP) * XP_BASE)


def roll_hit(rng, attacker_mod, defender_mod, penalty=0, dodge=0.0):
    if dodge > 0 and rng.randrange(10000) < int(min(dodge, 0.95) * 10000):
        return False
    chance = max(5, min(95, 2 * (attacker_mod - defender_mod - penalty) + 50))
    return rng.randrange(100) < chance


def melee_damage(rng, damage_min, damage_max, str_mod, armour):
    """Damage of one hit: the weapon's roll (1 to 3 bare-handed) plus the strength modifier, less
    the armour, but never below 40 % of the raw blow (rounded up) nor below 1."""
    if damage_max > 0:
        base = damage_min + (rng.randrange(damage_max - damage_min + 1) if damage_min < damage_max else 0)
    else:
        base = 1 + rng.randrange(3)
    raw = base + str_mod
    floor = (2 * raw + 4) // 5 if 2 * raw + 4 >= 5 else 1
    return max(floor, raw - armour)


def enemy_damage_range(stats):
    """The damage range of a creature's stats: given, or derived from its attack value."""
    lo, hi, attack = stats.get('damage_min', 0), stats.get('damage_max', 0), stats.get('attack', 0)
    if lo < 1 and hi < 1 and attack > 0:
        lo = 1 if attack == 1 else attack * 3 // 4
        hi = max(lo, attack * 5 // 4)
    return lo, hi


# ------------------------------------------------------------------ definitions

DEF_FOLDERS = {  # kind: folders of the package, item type of the bag (0: not an item)
    'npc': (('npcs',), 0), 'enemy': (('enemies',), 0), 'weapon': (('weapons',), 1), 'clothes': (('clothes',), 2),
    'potion': (('potions',), 3), 'scroll': (('scrolls',), 4), 'arrow': (('ammo',), 6), 'dialog': (('dialogs',), 0),
    'quest': (('quests',), 0), 'skill': (('skills',), 0), 'recipe': (('recipes',), 0),
}
ITEM_KINDS = ('weapon', 'clothes', 'potion', 'scroll', 'arrow')


class Definitions:
    """The package's definition files by kind and id (the JSON objects as they stand)."""

    def __init__(self, package):
        self.by_kind = {kind: {} for kind in DEF_FOLDERS}
        for kind, (folders, _) in DEF_FOLDERS.items():
            for folder in folders:
                root = os.path.join(package or '', folder)
                for d, dirs, files in os.walk(root):
                    dirs.sort()
                    for name in sorted(files):
                        if not name.endswith('.json') or name == 'type.json':
                            continue
                        try:
                            with open(os.path.join(d, name), encoding='utf-8') as f:
                                doc = json.load(f)
                        except (OSError, ValueError):
                            continue
                        if isinstance(doc, dict) and isinstance(doc.get('id'), str):
                            self.by_kind[kind].setdefault(doc['id'], doc)

    def get(self, kind, id_):
        return self.by_kind[kind].get(id_)

    def item(self, type_, id_):
        for kind in ITEM_KINDS:
            if DEF_FOLDERS[kind][1] == type_:
                return self.get(kind, id_)
        return None

    def base_price(self, type_, id_):
        d = self.item(type_, id_)
        if d is not None:
            return int(d.get('base_price', 0))
        return {1: 10, 2: 10, 3: 10, 4: 10, 6: 5}.get(type_, 0)
