"""Reference for the map edit acknowledgement, written from the message's rules: builds a list of
edits of every kind, applies them to a chunk's JSON document the way the rules describe, and
prints the edited document with the MSG_MAP_EDIT_ACK (257) that carries the same edits.

usage: map_edit_ref.py CHUNK.json MAP_ID > out.json
out: {"edited": document, "ints": [...], "strings": [...], "applied": n, "ops": total}
(ints and strings are the message's fields after its type.)"""
import json
import sys

FACINGS = ['n', 'ne', 'e', 'se', 's', 'sw', 'w', 'nw']
SPRITES = {0: 'objects/dynamic/door/door', 1: 'objects/dynamic/portal/portal',
           2: 'objects/dynamic/stairs-up/stairs-up', 3: 'objects/dynamic/stairs-down/stairs-down',
           4: 'objects/dynamic/chest/chest'}
DOOR, CHEST, LANDMARK = 0, 4, 5
KNOWN = {0, 2, 3, 4, 5, 6, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}


def inside(x, y):
    return 0 <= x < 32 and 0 <= y < 32


def spans_valid(spans):
    if len(spans) > 2:
        return False
    for s in spans:
        if s[0] >= s[1]:
            return False
    return len(spans) < 2 or spans[1][0] >= spans[0][1]


def remove_first(items, pred):
    for i, item in enumerate(items):
        if pred(item):
            items[i] = items[-1]
            items.pop()
            return item
    return None


def apply(doc, cx, cy, code, ints, strs):
    """One operation on the document; False for a code the rules do not know."""
    if code in (0, 2, 3, 4, 5, 25, 26):
        x, y, v = ints
        if not inside(x, y):
            return True
        i = x + 32 * y
        if code == 0:
            doc['ground'][i] = v
        elif code == 2:
            doc['overlay'][i] = v
        elif code == 3:
            doc['segments'][i] = [[0, v, -1, -1]] if v >= 1 else 0
        elif code == 4:
            doc['collision'][i] = v & 0xFF
        elif code == 5:
            doc['music'][i] = v
        elif code == 25:
            doc['tile_safe'][i] = v & 0xFF
        else:
            doc['tile_dark'][i] = v & 0xFF
    elif code == 6:
        x, y, count = ints[:3]
        spans = [ints[3:7], ints[7:11]][:count] if 0 <= count <= 2 else None
        if inside(x, y) and spans is not None and spans_valid(spans):
            doc['segments'][x + 32 * y] = [list(s) for s in spans] if spans else 0
    elif code == 10:
        tx, ty, interactive = ints
        object_id, iso_dir, given = strs
        objs = doc.setdefault('static_objects', [])
        if len(objs) < 384:
            name = given or 'obj_%d_%d_%d' % (cx * 32 + tx, cy * 32 + ty, len(objs))
            objs.append({'id': name, 'object_id': object_id, 'tile_x': tx, 'tile_y': ty, 'iso_dir': iso_dir,
                         'interactive': interactive != 0, 'loot_table': ''})
    elif code == 11:
        remove_first(doc.setdefault('static_objects', []), lambda o: o['id'] == strs[0])
    elif code == 12:
        tx, ty, facing, respawn = ints
        spawns = doc.setdefault('spawn_points', [])
        if len(spawns) < 64:
            spawns.append({'id': strs[0], 'type': strs[1], 'entity_id': strs[2], 'tile_x': tx, 'tile_y': ty,
                           'facing': FACINGS[facing], 'respawn_ms': respawn})
    elif code == 13:
        remove_first(doc.setdefault('spawn_points', []), lambda s: s['id'] == strs[0])
    elif code in (16, 17):
        pass
    elif code == 18:
        tx, ty, oz, rotation, scale = ints
        ems = doc.setdefault('emitters', [])
        if len(ems) < 256:
            s = scale / 100.0
            ems.append({'def_id': strs[0], 'tile_x': tx, 'tile_y': ty, 'offset_z': oz / 100.0, 'rotation': rotation,
                        'scale': s if s >= 0.01 else 1.0, 'active': True})
    elif code == 19:
        tx, ty = ints
        remove_first(doc.setdefault('emitters', []),
                     lambda e: e['tile_x'] == tx and e['tile_y'] == ty and e['def_id'] == strs[0])
    elif code == 20:
        doc['slope_enabled'] = 1 if ints[0] else 0
        doc['slope_threshold'] = ints[1]
    elif code == 21:
        tx, ty, type_, tcx, tcy, ttx, tty, tz = ints[:8]
        objs = doc.setdefault('map_objects', [])
        if len(objs) >= 64:
            return True
        obj = {'id': 'mobj_%d_%d_%d' % (cx * 32 + tx, cy * 32 + ty, len(objs)), 'type': type_, 'tile_x': tx,
               'tile_y': ty, 'is_open': 0, 'lock_item_id': strs[0], 'target_map': strs[1], 'target_cx': tcx,
               'target_cy': tcy, 'target_tile_x': ttx, 'target_tile_y': tty, 'target_z': tz,
               'iso_dir': strs[2] or 's'}
        if type_ in SPRITES:
            obj['sprite_path'] = SPRITES[type_]
        if type_ == DOOR and inside(tx, ty):
            doc['collision'][tx + 32 * ty] = 1
        if type_ == CHEST:
            obj.update(gold_min=ints[8], gold_max=ints[9], respawn_timer_sec=ints[10], required_level=ints[11],
                       chest_state=0)
        if type_ == LANDMARK:
            if strs[3]:
                obj['display_name'] = strs[3]
            if strs[4]:
                obj['id'] = strs[4]
        objs.append(obj)
    elif code == 22:
        objs = doc.setdefault('map_objects', [])
        for i, o in enumerate(objs):
            if o['id'] == strs[0]:
                if o['type'] == DOOR and not o.get('is_open', 0) and inside(o['tile_x'], o['tile_y']):
                    doc['collision'][o['tile_x'] + 32 * o['tile_y']] = 0
                objs[i] = objs[-1]
                objs.pop()
                break
    elif code == 23:
        doc['safe'] = 1 if ints[0] else 0
    elif code == 24:
        doc['dark_place'] = 1 if ints[0] else 0
    else:
        return False
    return True


def scenario(doc):
    """(code, ints, strings) of every kind of edit, with the cases the rules single out."""
    door = next(o for o in doc['map_objects'] if o['type'] == DOOR)
    emitter = doc['emitters'][0]
    return [
        (0, [3, 4, 1], []), (0, [40, 3, 1], []),             # a tile outside the chunk is ignored
        (2, [3, 4, 2], []), (5, [7, 7, 3], []),
        (6, [9, 9, 2, 0, 3, -1, -1, 5, 8, 1, -1], []),        # two spans
        (6, [10, 9, 1, 4, 4, -1, -1, 0, 0, -1, -1], []),      # bottom not below top: refused
        (3, [9, 9, 0], []),                                   # two spans flattened
        (3, [11, 2, 6], []),
        (4, [12, 2, 1], []), (4, [13, 2, 257], []),           # low 8 bits: 1
        (10, [14, 15, 1], ['barrel', 'se', '']),              # named obj_<wx>_<wy>_<index>
        (10, [1, 1, 0], ['crate', '', 'crate-7']),
        (11, [], [doc['static_objects'][0]['id']]),
        (12, [5, 6, 2, 3000], ['sp-wolf', 'enemy', 'wolf']),
        (13, [], [doc['spawn_points'][0]['id']]),
        (16, [1, 2, 3, 4], ['ignored']), (17, [5, 6], []),
        (18, [8, 8, 150, 90, 0], ['torch-smoke']),            # scale 0 stored as 1.0
        (19, [emitter['tile_x'], emitter['tile_y']], [emitter['def_id']]),
        (20, [1, 3], []),
        (21, [2, 3, DOOR, 0, 0, 0, 0, 0], ['key-iron', '', '']),
        (21, [40, 5, DOOR, 0, 0, 0, 0, 0], ['', '', 'n']),    # a door outside the chunk blocks nothing
        (21, [6, 6, CHEST, 0, 0, 0, 0, 0, 5, 9, 300, 2], ['', '', 'sw']),
        (21, [7, 7, LANDMARK, 0, 0, 0, 0, 0], ['', '', '', 'Old Well', 'well']),
        (21, [8, 2, 1, 1, 0, 4, 5, 2], ['', 'cave', 'e']),
        (22, [], [door['id']]),                               # a closed door: its tile unblocked
        (23, [0], []), (24, [7], []), (25, [3, 3, 1], []), (26, [4, 4, 0], []), (25, [-1, 3, 1], []),
        (9, [], []),                                          # unknown: the rest is not read
        (0, [20, 20, 1], []), (23, [1], []),
    ]


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        doc = json.load(f)
    map_id = sys.argv[2]
    cx, cy, revision = doc['cx'], doc['cy'], doc.get('revision', 1) + 5
    ops = scenario(doc)
    ints, strs = [cx, cy, revision, len(ops)], [map_id]
    for code, op_ints, op_strs in ops:
        ints += [code] + op_ints
        strs += op_strs
    applied = 0
    for code, op_ints, op_strs in ops:
        if not apply(doc, cx, cy, code, op_ints, op_strs):
            break
        applied += 1
    doc['revision'] = revision
    json.dump({'edited': doc, 'ints': ints, 'strings': strs, 'applied': applied, 'ops': len(ops)}, sys.stdout)


if __name__ == '__main__':
    main()
