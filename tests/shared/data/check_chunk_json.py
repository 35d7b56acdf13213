#!/usr/bin/env python3
"""Checks the shape of chunk files written by the chunk writer, with python3's json reading the
keys in file order: the key order of the document and of every list entry, the lists (never null
where a list is written), the nulls for empty optional texts, and the signed tile flag bytes.
Prints one line per problem and exits 1 when there is any. Standard library only.

usage: check_chunk_json.py FILE...
"""
import json
import sys

TOP = ["magic", "format_version", "revision", "cx", "cy", "ground", "overlay", "segments", "heightmap",
       "collision", "music", "music_override", "chunk_name", "slope_enabled", "slope_threshold", "travel_points",
       "spawn_points", "static_objects", "map_objects", "safe", "dark_place", "tile_safe", "tile_dark", "emitters"]
TRAVEL = ["tile_x", "tile_y", "width", "height", "exit_facing", "target_map", "target_cx", "target_cy",
          "target_tile_x", "target_tile_y", "arrive_facing", "bidirectional"]
SPAWN = ["id", "type", "entity_id", "tile_x", "tile_y", "facing", "respawn_ms", "patrol"]
STATIC = ["id", "object_id", "tile_x", "tile_y", "iso_dir", "interactive", "loot_table"]
OBJECT = ["id", "type", "tile_x", "tile_y", "is_open", "lock_item_id", "unlocked", "target_map", "target_cx",
          "target_cy", "target_tile_x", "target_tile_y", "target_z"]
OPTIONAL = ["sprite_path", "iso_dir", "display_name"]
CHEST = ["gold_min", "gold_max", "respawn_timer_sec", "required_level", "chest_state"]
LOOT = ["item_id", "weight", "min_qty", "max_qty"]
EMITTER = ["def_id", "tile_x", "tile_y", "offset_z", "rotation", "scale", "active"]
WORDS = {"n", "ne", "e", "se", "s", "sw", "w", "nw"}

problems = []


def bad(where, what):
    problems.append("%s: %s" % (where, what))


def keys(where, pairs, want):
    got = [k for k, _ in pairs]
    if got != want:
        bad(where, "keys %s, want %s" % (got, want))
    return dict(pairs)


def is_int(v):
    return type(v) is int


def text_or_null(where, v):
    if v is not None and not (isinstance(v, str) and v):
        bad(where, "want a non-empty string or null, got %r" % (v,))


def layer(where, v, lo, hi):
    if not isinstance(v, list) or len(v) != 1024 or not all(is_int(x) and lo <= x <= hi for x in v):
        bad(where, "not 1024 integers in %d..%d" % (lo, hi))


def check(path):
    # Texts cut to their fields can end inside a UTF-8 sequence: keep such bytes as they are.
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    if "\n" in text:
        bad(path, "not one line")
    doc = json.loads(text, object_pairs_hook=lambda p: p)
    top = keys(path, doc, TOP)
    if top.get("magic") != "KCHK" or top.get("format_version") != 2:
        bad(path, "magic or version")
    for name in ("ground", "overlay", "heightmap", "music"):
        layer(path + " " + name, top.get(name), -2 ** 31, 2 ** 31 - 1)
    layer(path + " collision", top.get("collision"), 0, 255)
    layer(path + " tile_safe", top.get("tile_safe"), -128, 127)
    layer(path + " tile_dark", top.get("tile_dark"), -128, 127)
    segs = top.get("segments")
    if not isinstance(segs, list) or len(segs) != 1024:
        bad(path, "segments not 1024 entries")
    else:
        for i, t in enumerate(segs):
            if not isinstance(t, list) or len(t) > 2 or not all(
                    isinstance(s, list) and len(s) == 4 and all(is_int(x) for x in s) for s in t):
                bad(path, "segments[%d] = %r" % (i, t))
    text_or_null(path + " music_override", top.get("music_override"))
    text_or_null(path + " chunk_name", top.get("chunk_name"))
    for name in TOP[15:19] + ["emitters"]:
        if not isinstance(top.get(name), list):
            bad(path, "%s is not a list" % name)
    for i, e in enumerate(top.get("travel_points") or []):
        t = keys("%s tp%d" % (path, i), e, TRAVEL)
        if t.get("exit_facing") not in WORDS or t.get("arrive_facing") not in WORDS:
            bad(path, "tp%d facings" % i)
        if not isinstance(t.get("target_map"), str) or not isinstance(t.get("bidirectional"), bool):
            bad(path, "tp%d types" % i)
    for i, e in enumerate(top.get("spawn_points") or []):
        s = keys("%s sp%d" % (path, i), e, SPAWN)
        if not all(isinstance(s.get(k), str) for k in ("id", "type", "entity_id")) or s.get("facing") not in WORDS:
            bad(path, "sp%d types" % i)
        patrol = s.get("patrol")
        if patrol is not None:
            if not isinstance(patrol, list) or not patrol:
                bad(path, "sp%d patrol %r" % (i, patrol))
            for k, p in enumerate(patrol or []):
                keys("%s sp%d.patrol%d" % (path, i, k), p, ["tile_x", "tile_y"])
    for i, e in enumerate(top.get("static_objects") or []):
        s = keys("%s so%d" % (path, i), e, STATIC)
        text_or_null("%s so%d iso_dir" % (path, i), s.get("iso_dir"))
        text_or_null("%s so%d loot_table" % (path, i), s.get("loot_table"))
        if not isinstance(s.get("interactive"), bool):
            bad(path, "so%d interactive" % i)
    for i, e in enumerate(top.get("map_objects") or []):
        o = dict(e)
        want = OBJECT + [k for k in OPTIONAL if k in o]
        if o.get("type") == 4:
            want += CHEST + (["loot_table"] if "loot_table" in o else [])
        keys("%s mo%d" % (path, i), e, want)
        for k in OPTIONAL:
            if k in o and not (isinstance(o[k], str) and o[k]):
                bad(path, "mo%d %s is %r" % (i, k, o[k]))
        text_or_null("%s mo%d lock_item_id" % (path, i), o.get("lock_item_id"))
        text_or_null("%s mo%d target_map" % (path, i), o.get("target_map"))
        if "loot_table" in o:
            if not isinstance(o["loot_table"], list) or not o["loot_table"]:
                bad(path, "mo%d loot_table %r" % (i, o["loot_table"]))
            for k, l in enumerate(o["loot_table"] or []):
                keys("%s mo%d.loot%d" % (path, i, k), l, LOOT)
    for i, e in enumerate(top.get("emitters") or []):
        m = keys("%s em%d" % (path, i), e, EMITTER)
        if not isinstance(m.get("active"), bool) or not all(
                type(m.get(k)) in (int, float) for k in ("offset_z", "rotation", "scale")):
            bad(path, "em%d types" % i)


for p in sys.argv[1:]:
    check(p)
for line in problems[:50]:
    print(line)
sys.exit(1 if problems else 0)
