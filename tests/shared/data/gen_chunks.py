#!/usr/bin/env python3
"""Writes a random map directory (map.json and chunk files) and, beside it, what each file must
load as, in the dump format of test_map.cpp. Standard library only.

usage: gen_chunks.py OUT_DIR SEED COUNT

OUT_DIR/map/            map.json and the chunk files <cx>_<cy>.json
OUT_DIR/expected.txt    "meta" block, then per chunk "chunk <cx> <cy>" and its dump or "rejected",
                        each block closed by "end"

The expectations follow the loader's file format: integers are the JSON
library's integer of a number (truncated toward zero, held at the int32 limits), text fields are
cut to their size less one byte, lists are capped, heights come from the last span's top held to
max_height, collision keeps the low 8 bits of numbers (others 0), tile_safe/tile_dark keep the low
8 bits of numbers (others 0xFF), emitters without a non-empty string "def_id" are dropped.
"""
import json
import os
import random
import sys

TILES = 1024
WORDS = ["n", "ne", "e", "se", "s", "sw", "w", "nw"]
PROJECTIONS = ["classic", "isometric", "military", "staggered"]
INT_MAX = 2147483647
INT_MIN = -2147483648

R = random.Random()


# ---------------------------------------------------------------------------------------------
# What the loader makes of a JSON value

def is_num(v):
    return type(v) in (int, float)


def vint(v):
    d = float(v)
    if d >= INT_MAX:
        return INT_MAX
    if d <= INT_MIN:
        return INT_MIN
    return int(d)


def num_or(obj, key, default):
    if not isinstance(obj, dict):
        return default
    v = obj.get(key)
    return vint(v) if is_num(v) else default


def dbl_or(obj, key, default):
    if not isinstance(obj, dict):
        return float(default)
    v = obj.get(key)
    return float(v) if is_num(v) else float(default)


def str_of(obj, key):
    if not isinstance(obj, dict):
        return None
    v = obj.get(key)
    return v if isinstance(v, str) else None


def cut(s, size):
    return s.encode("utf-8")[: size - 1]


def text(obj, key, size, default=""):
    s = str_of(obj, key)
    return cut(s if s is not None else default, size)


def facing_or_south(obj, key):
    s = str_of(obj, key)
    return WORDS.index(s) if s in WORDS else 4


def fmt_double(d):
    return ("%.17g" % d).encode()


# ---------------------------------------------------------------------------------------------
# Random JSON values

ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./ \"\\'|:" + "é漢ß"


def rand_text(maxlen=80):
    n = R.choice([0, 1, 3, 7, 8, 15, 16, 31, 32, 63, 64, 65, R.randint(0, maxlen)])
    return "".join(R.choice(ALPHABET) for _ in range(n))


def rand_number():
    return R.choice([
        R.randint(-5, 40),
        R.randint(-100000, 100000),
        R.uniform(-1000, 1000),
        R.choice([2.5, -2.5, 0.999, -0.999, 1e10, -1e10, 3000000000, -3000000000, 2147483647, -2147483648,
                  2147483648, 1.5e300, -0.0]),
    ])


def rand_any():
    """Mostly numbers; sometimes the wrong type."""
    k = R.random()
    if k < 0.75:
        return rand_number()
    return R.choice(["7", True, False, None, [1], {"a": 1}])


def maybe(d, key, value, p=0.8):
    if R.random() < p:
        d[key] = value


def rand_word():
    return R.choice(WORDS + WORDS + ["N", "north", "", "x", 3, None])


# ---------------------------------------------------------------------------------------------
# map.json

def make_meta(path):
    m = {"id": "map_" + rand_text(70).replace("/", "_"), "chunk_grid_w": 10, "chunk_grid_h": 8,
         "origin_cx": -4, "origin_cy": -3}
    maybe(m, "display_name", rand_text(150))
    maybe(m, "default_music", rand_text(300))
    m["max_height"] = R.randint(4, 20)
    maybe(m, "projection", R.choice(PROJECTIONS + ["Isometric", "iso", 2]))
    ts = {}
    if R.random() < 0.9:
        ts["ground"] = [rand_tileset(True) for _ in range(R.choice([0, 3, 64, 70]))]
    if R.random() < 0.9:
        ts["overlay"] = [rand_tileset(False) for _ in range(R.choice([0, 2, 64, 66]))]
    maybe(m, "tilesets", ts)
    if R.random() < 0.7:
        sp = {}
        maybe(sp, "cx", rand_any())
        maybe(sp, "cy", rand_any())
        maybe(sp, "tile_x", rand_any())
        maybe(sp, "tile_y", rand_any())
        maybe(sp, "facing", rand_word())
        m["default_spawn"] = sp
    with open(path, "w", encoding="utf-8") as f:
        json.dump(m, f, ensure_ascii=R.random() < 0.5)
    return m


def rand_tileset(ground):
    t = {}
    maybe(t, "id", rand_any())
    maybe(t, "name", rand_text(40))
    maybe(t, "asset", rand_text(300))
    if ground:
        maybe(t, "move_cost", rand_any())
        maybe(t, "blocking", rand_any())
    else:
        maybe(t, "height", rand_any())
    return t if R.random() < 0.95 else 17


def expect_meta(m):
    out = []
    add = out.append
    add(b"id " + cut(m["id"], 64))
    add(b"display_name " + text(m, "display_name", 128))
    for k in ("chunk_grid_w", "chunk_grid_h", "origin_cx", "origin_cy"):
        add(k.encode() + b" %d" % num_or(m, k, 0))
    add(b"default_music " + text(m, "default_music", 256))
    add(b"max_height %d" % num_or(m, "max_height", 16))
    p = str_of(m, "projection")
    add(b"projection %d" % (PROJECTIONS.index(p) if p in PROJECTIONS else 0))
    ts = m.get("tilesets") if isinstance(m.get("tilesets"), dict) else {}
    ground = ts.get("ground") if isinstance(ts.get("ground"), list) else []
    ground = ground[:64]
    add(b"ground_count %d" % len(ground))
    for i, g in enumerate(ground):
        add(b"ground%d %d %d %d " % (i, num_or(g, "id", i), num_or(g, "move_cost", 2), num_or(g, "blocking", 0))
            + text(g, "name", 32) + b"|" + text(g, "asset", 256))
    overlay = ts.get("overlay") if isinstance(ts.get("overlay"), list) else []
    overlay = overlay[:64]
    add(b"overlay_count %d" % len(overlay))
    for i, o in enumerate(overlay):
        add(b"overlay%d %d %d " % (i, num_or(o, "id", i), num_or(o, "height", 0))
            + text(o, "name", 32) + b"|" + text(o, "asset", 256))
    sp = m.get("default_spawn")
    f = str_of(sp, "facing")
    facing = (WORDS.index(f) if f in WORDS else -1) if f is not None else 4
    add(b"spawn %d %d %d %d %d" % (num_or(sp, "cx", 0), num_or(sp, "cy", 0), num_or(sp, "tile_x", 16),
                                   num_or(sp, "tile_y", 16), facing))
    return out


# ---------------------------------------------------------------------------------------------
# Chunk files

def rand_layer():
    return [rand_any() if R.random() < 0.3 else R.randint(0, 9) for _ in range(TILES)]


def rand_spans():
    """A valid tile entry: a scalar, an empty list, one span or two spans."""
    k = R.random()
    if k < 0.3:
        return R.choice([0, 5, "x", True, None])
    if k < 0.35:
        return []
    b = R.randint(-3, 10)
    t = b + R.randint(1, 12)
    first = [b, t] + [R.choice([R.randint(-1, 5), "t"]) for _ in range(R.randint(0, 2))]
    if k < 0.7:
        return [first]
    b2 = t + R.randint(0, 4)
    t2 = b2 + R.randint(1, 8)
    second = [b2, t2] + [R.randint(-1, 5) for _ in range(R.randint(0, 2))]
    return [first, second]


def rand_chunk(cx, cy):
    c = {"magic": "KCHK", "format_version": 2}
    maybe(c, "cx", cx)
    maybe(c, "cy", cy)
    if R.random() < 0.1:
        c["cx"] = cx + R.randint(1, 3)  # the file's own coordinates win
    maybe(c, "revision", R.choice([R.randint(1, 50), "3", 7.9]))
    c["ground"] = rand_layer()
    c["overlay"] = rand_layer()
    c["segments"] = [rand_spans() for _ in range(TILES)]
    c["collision"] = [R.choice([0, 0, 0, 1, R.randint(-300, 300), 256, -1, 2.7, 1e10, "1", None, True])
                      for _ in range(TILES)]
    c["music"] = rand_layer()
    maybe(c, "music_override", rand_text(300))
    maybe(c, "chunk_name", rand_text(80))
    maybe(c, "slope_enabled", rand_any())
    maybe(c, "slope_threshold", rand_any())
    maybe(c, "travel_points", [rand_travel() for _ in range(R.choice([0, 5, 32, 33, 40]))])
    maybe(c, "spawn_points", [rand_spawn() for _ in range(R.choice([0, 4, 64, 70]))])
    maybe(c, "static_objects", [rand_static() for _ in range(R.choice([0, 10, 384, 390]))])
    maybe(c, "map_objects", [rand_object() for _ in range(R.choice([0, 6, 64, 66]))])
    maybe(c, "safe", rand_any())
    maybe(c, "dark_place", rand_any())
    c["tile_safe"] = [R.choice([0, 1, 255, 0xFF, 2, 257, -1, "1", None, False, 1.9]) for _ in range(TILES)]
    c["tile_dark"] = [R.choice([0, 1, 255, 3, 511, "0", True, None]) for _ in range(TILES)]
    maybe(c, "emitters", [rand_emitter() for _ in range(R.choice([0, 8, 256, 300]))])
    c["heightmap"] = [123] * TILES  # written by the chunk writer, never read
    return c


def rand_travel():
    if R.random() < 0.03:
        return 9
    t = {}
    for k in ("tile_x", "tile_y", "width", "height", "target_cx", "target_cy", "target_tile_x", "target_tile_y"):
        maybe(t, k, rand_any())
    maybe(t, "exit_facing", rand_word())
    maybe(t, "arrive_facing", rand_word())
    maybe(t, "target_map", rand_text(80))
    maybe(t, "bidirectional", R.choice([True, False, 0, 1, "yes", None]))
    return t


def rand_spawn():
    s = {}
    maybe(s, "id", rand_text(80))
    maybe(s, "type", R.choice(["enemy", "npc", "monstrous", rand_text(12)]))
    maybe(s, "entity_id", rand_text(80))
    for k in ("tile_x", "tile_y", "respawn_ms"):
        maybe(s, k, rand_any())
    maybe(s, "facing", rand_word())
    if R.random() < 0.6:
        s["patrol"] = [{"tile_x": rand_any(), "tile_y": rand_any()} if R.random() < 0.9 else {}
                       for _ in range(R.choice([0, 2, 16, 20]))]
    elif R.random() < 0.2:
        s["patrol"] = {"tile_x": 1}
    return s


def rand_static():
    s = {}
    for k in ("id", "object_id", "loot_table"):
        maybe(s, k, rand_text(80))
    maybe(s, "iso_dir", rand_text(20))
    maybe(s, "tile_x", rand_any())
    maybe(s, "tile_y", rand_any())
    maybe(s, "interactive", R.choice([True, False, 1, "true"]))
    return s


def rand_object():
    o = {}
    maybe(o, "id", rand_text(80))
    maybe(o, "type", R.choice([0, 1, 2, 3, 4, 5, 4.5, "4"]), 0.95)
    for k in ("tile_x", "tile_y", "is_open", "unlocked", "target_cx", "target_cy", "target_tile_x", "target_tile_y",
              "target_z", "gold_min", "gold_max", "respawn_timer_sec", "required_level", "chest_state"):
        maybe(o, k, rand_any(), 0.6)
    maybe(o, "lock_item_id", rand_text(80))
    maybe(o, "target_map", rand_text(80))
    base = R.choice(["objects/chest", "doors/oak", "a_b", "x_opener"])
    maybe(o, "sprite_path", R.choice([base + "_closed.png", base + "_open.png", base + ".png",
                                      base + "_open_closed.png", "p_closed_x_open", rand_text(300)]))
    maybe(o, "iso_dir", R.choice(WORDS + [rand_text(20), 5]), 0.6)
    maybe(o, "display_name", rand_text(80))
    if R.random() < 0.7:
        o["loot_table"] = [rand_loot() for _ in range(R.choice([0, 3, 8, 10]))]
    return o


def rand_loot():
    e = {}
    maybe(e, "item_id", rand_text(80))
    maybe(e, "weight", R.choice([R.randint(-2, 10), "3", 2.5]))
    maybe(e, "min_qty", R.choice([R.randint(-2, 10), "3", 0]))
    maybe(e, "max_qty", R.choice([R.randint(-2, 10), "3", 0]))
    return e


def rand_emitter():
    if R.random() < 0.03:
        return "fire"
    e = {}
    k = R.random()
    if k < 0.75:
        e["def_id"] = R.choice(["fire", "smoke_" + rand_text(70)])
    elif k < 0.85:
        e["def_id"] = R.choice([5, None, True])
    elif k < 0.9:
        e["def_id"] = ""
    maybe(e, "tile_x", rand_any())
    maybe(e, "tile_y", rand_any())
    for key in ("offset_z", "rotation", "scale"):
        maybe(e, key, R.choice([rand_number(), "1.5", None]), 0.7)
    maybe(e, "active", R.choice([True, False, 0, "false", None]), 0.6)
    return e


def break_chunk(c):
    """One way of making a chunk file that the loader must refuse."""
    k = R.randrange(16)
    if k == 0:
        del c["magic"]
    elif k == 1:
        c["magic"] = R.choice(["KCHX", "kchk", 7, ""])
    elif k == 2:
        c["format_version"] = R.choice([3, 1, "2", None])
    elif k == 3:
        del c["format_version"]
    elif k == 4:
        c[R.choice(["ground", "overlay", "music"])] = R.choice([[1] * 1023, [1] * 1025, {"a": 1}, 5])
    elif k == 5:
        c["segments"] = c["segments"][:1000]
    elif k == 6:
        c["segments"][R.randrange(TILES)] = [[0, 1], [1, 2], [2, 3]]
    elif k == 7:
        c["segments"][R.randrange(TILES)] = [R.choice([[0], [0, 1, 2, 3, 4], 5, "ab"])]
    elif k == 8:
        c["segments"][R.randrange(TILES)] = [[2, 2]]
    elif k == 9:
        c["segments"][R.randrange(TILES)] = [[0, 3], [2, 5]]
    elif k == 10:
        c["segments"][R.randrange(TILES)] = [[0, 3], [4, 4]]
    elif k == 11:
        c["collision"] = c["collision"][:1023]
    elif k == 12:
        del c["tile_safe"]
    elif k == 13:
        c["tile_dark"] = c["tile_dark"] + [0]
    elif k == 14:
        c["collision"] = "none"
    else:
        c["segments"][R.randrange(TILES)] = [[5, "x"]]  # a non-number top reads 0: 5 >= 0
    return c


def expect_chunk(c, cx, cy, max_height):
    out = []
    add = out.append
    add(b"cx %d" % num_or(c, "cx", cx))
    add(b"cy %d" % num_or(c, "cy", cy))
    add(b"format_version 2")
    add(b"revision %d" % num_or(c, "revision", 1))

    def layer(name, values):
        add(name + b" " + b" ".join(b"%d" % v for v in values))

    layer(b"ground", [vint(v) if is_num(v) else 0 for v in c["ground"]])
    layer(b"overlay", [vint(v) if is_num(v) else 0 for v in c["overlay"]])
    heights = []
    for i, t in enumerate(c["segments"]):
        spans = []
        if isinstance(t, list):
            for s in t:
                vals = [vint(v) if is_num(v) else 0 for v in s]
                vals += [-1] * (4 - len(vals))
                spans.append(vals)
        if spans:
            add(b"seg %d %d " % (i, len(spans)) + b" ".join(b"%d" % v for s in spans for v in s))
        top = spans[-1][1] if spans else 0
        heights.append(min(top, max_height))
    layer(b"heightmap", heights)
    layer(b"collision", [(vint(v) & 0xFF) if is_num(v) else 0 for v in c["collision"]])
    layer(b"music", [vint(v) if is_num(v) else 0 for v in c["music"]])
    add(b"music_override " + text(c, "music_override", 256))
    add(b"chunk_name " + text(c, "chunk_name", 64))
    add(b"slope %d %d" % (num_or(c, "slope_enabled", 0), num_or(c, "slope_threshold", 2)))

    tps = c.get("travel_points") if isinstance(c.get("travel_points"), list) else []
    tps = tps[:32]
    add(b"travel_points %d" % len(tps))
    for i, t in enumerate(tps):
        b = t.get("bidirectional") if isinstance(t, dict) else None
        add(b"tp%d %d %d %d %d %d %d %d %d %d %d %d " % (
            i, num_or(t, "tile_x", 0), num_or(t, "tile_y", 0), num_or(t, "width", 1), num_or(t, "height", 1),
            facing_or_south(t, "exit_facing"), num_or(t, "target_cx", 0), num_or(t, "target_cy", 0),
            num_or(t, "target_tile_x", 0), num_or(t, "target_tile_y", 0), facing_or_south(t, "arrive_facing"),
            (1 if b else 0) if isinstance(b, bool) else 1) + text(t, "target_map", 64))

    sps = c.get("spawn_points") if isinstance(c.get("spawn_points"), list) else []
    sps = sps[:64]
    add(b"spawn_points %d" % len(sps))
    for i, s in enumerate(sps):
        patrol = s.get("patrol") if isinstance(s, dict) and isinstance(s.get("patrol"), list) else []
        patrol = patrol[:16]
        add(b"sp%d %d %d %d %d " % (i, num_or(s, "tile_x", 0), num_or(s, "tile_y", 0), facing_or_south(s, "facing"),
                                     num_or(s, "respawn_ms", 0))
            + text(s, "id", 64) + b"|" + text(s, "type", 8) + b"|" + text(s, "entity_id", 64))
        add(b"sp%d.patrol %d" % (i, len(patrol)) + b"".join(
            b" %d,%d" % (num_or(p, "tile_x", 0), num_or(p, "tile_y", 0)) for p in patrol))

    sos = c.get("static_objects") if isinstance(c.get("static_objects"), list) else []
    sos = sos[:384]
    add(b"static_objects %d" % len(sos))
    for i, s in enumerate(sos):
        inter = 1 if isinstance(s, dict) and s.get("interactive") is True else 0
        add(b"so%d %d %d %d " % (i, num_or(s, "tile_x", 0), num_or(s, "tile_y", 0), inter)
            + text(s, "id", 64) + b"|" + text(s, "object_id", 64) + b"|" + text(s, "iso_dir", 16) + b"|"
            + text(s, "loot_table", 64))

    mos = c.get("map_objects") if isinstance(c.get("map_objects"), list) else []
    mos = mos[:64]
    add(b"map_objects %d" % len(mos))
    for i, o in enumerate(mos):
        typ = num_or(o, "type", 0)
        sprite = text(o, "sprite_path", 256)
        if typ in (0, 4):
            at = sprite.find(b"_closed")
            if at < 0:
                at = sprite.find(b"_open")
            if at >= 0:
                sprite = sprite[:at]
        nums = [typ] + [num_or(o, k, 0) for k in (
            "tile_x", "tile_y", "is_open", "unlocked", "target_cx", "target_cy", "target_tile_x", "target_tile_y",
            "target_z", "gold_min", "gold_max", "respawn_timer_sec", "required_level", "chest_state")]
        add(b"mo%d " % i + b" ".join(b"%d" % v for v in nums) + b" " + text(o, "id", 64) + b"|" + sprite + b"|"
            + text(o, "iso_dir", 16, "s") + b"|" + text(o, "display_name", 64) + b"|" + text(o, "lock_item_id", 64)
            + b"|" + text(o, "target_map", 64))
        loot = o.get("loot_table") if isinstance(o, dict) and isinstance(o.get("loot_table"), list) else []
        loot = loot[:8]
        parts = []
        for e in loot:
            mn = max(num_or(e, "min_qty", 1), 1)
            mx = max(num_or(e, "max_qty", 1), mn)
            parts.append(b" %d,%d,%d," % (num_or(e, "weight", 1), mn, mx) + text(e, "item_id", 64))
        add(b"mo%d.loot %d" % (i, len(loot)) + b"".join(parts))

    add(b"safe %d dark %d" % (num_or(c, "safe", 0), num_or(c, "dark_place", 0)))
    layer(b"tile_safe", [(vint(v) & 0xFF) if is_num(v) else 0xFF for v in c["tile_safe"]])
    layer(b"tile_dark", [(vint(v) & 0xFF) if is_num(v) else 0xFF for v in c["tile_dark"]])

    ems = c.get("emitters") if isinstance(c.get("emitters"), list) else []
    kept = [e for e in ems if str_of(e, "def_id")][:256]
    add(b"emitters %d" % len(kept))
    for i, e in enumerate(kept):
        active = 0 if isinstance(e, dict) and e.get("active") is False else 1
        add(b"em%d %d %d %s %s %s %d " % (i, num_or(e, "tile_x", 0), num_or(e, "tile_y", 0),
                                           fmt_double(dbl_or(e, "offset_z", 0)), fmt_double(dbl_or(e, "rotation", 0)),
                                           fmt_double(dbl_or(e, "scale", 1.0)), active) + text(e, "def_id", 64))
    return out


def write_chunk(map_dir, cx, cy, chunk, ensure_ascii=True, indent=None):
    """Writes one chunk object as the file <cx>_<cy>.json of map_dir; returns its path."""
    path = os.path.join(map_dir, "%d_%d.json" % (cx, cy))
    with open(path, "w", encoding="utf-8") as f:
        json.dump(chunk, f, ensure_ascii=ensure_ascii, indent=indent)
    return path


def main():
    out_dir, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    R.seed(seed)
    map_dir = os.path.join(out_dir, "map")
    os.makedirs(map_dir, exist_ok=True)
    meta = make_meta(os.path.join(map_dir, "map.json"))
    max_height = meta["max_height"]
    coords = [(cx, cy) for cy in range(-3, 5) for cx in range(-4, 6)]
    R.shuffle(coords)
    with open(os.path.join(out_dir, "expected.txt"), "wb") as exp:
        exp.write(b"meta\n" + b"\n".join(expect_meta(meta)) + b"\nend\n")
        for cx, cy in coords[:count]:
            c = rand_chunk(cx, cy)
            bad = R.random() < 0.3
            if bad:
                break_chunk(c)
            write_chunk(map_dir, cx, cy, c, ensure_ascii=R.random() < 0.5, indent=R.choice([None, 1]))
            exp.write(b"chunk %d %d\n" % (cx, cy))
            if bad:
                exp.write(b"rejected\n")
            else:
                exp.write(b"\n".join(expect_chunk(c, cx, cy, max_height)) + b"\n")
            exp.write(b"end\n")


if __name__ == "__main__":
    main()
