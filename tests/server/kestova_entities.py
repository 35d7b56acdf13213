"""The entity messages of the game protocol, written from their layouts alone: the 24-byte
snapshot record (int32 x, y, z and int16 vx, vy, vz in 1/256 tile, a byte of facing, state and
flags, a zero byte, uint32 server ms; little-endian), the 32-byte entries of the move batch
(int32 eid, uint32 sequence, the record), the waypoint steps of an NPC path (one signed byte per
axis, in tiles from the previous tile centre), and the scenarios the scripted server plays.

A scenario is a list of (type name, ints, doubles, strings) after the type; Session.send sends
each."""
import math
import struct

INT32_MAX = 2147483647


def int32(v):
    """A uint32 server time as the int with the same bits, the way ints travel."""
    return (v + 2 ** 31) % 2 ** 32 - 2 ** 31


def fixed(v):
    return max(-2 ** 31, min(2 ** 31 - 1, math.trunc(v * 256.0)))


def fixed16(v):
    return max(-32768, min(32767, math.trunc(v * 256.0)))


def snapshot(x, y, z=0.0, vx=0.0, vy=0.0, vz=0.0, facing=0, state=0, flags=0, time_ms=0):
    bits = (facing & 7) | ((state & 3) << 3) | ((flags & 7) << 5)
    return struct.pack('<iiihhhBBI', fixed(x), fixed(y), fixed(z), fixed16(vx), fixed16(vy), fixed16(vz), bits, 0,
                       time_ms & 0xFFFFFFFF)


def batch_entry(eid, seq, record):
    return struct.pack('<iI', eid, seq & 0xFFFFFFFF) + record


def waypoint_steps(steps):
    return b''.join(struct.pack('<bb', dx, dy) for dx, dy in steps)


# The name of the player spawned last in every scenario: the mark that everything before it was
# sent. A player's name starts "players/": the client draws it with the players' own pictures.
END_MARKER = 'players/end'


def spawn(eid, x, y, kind=0, name='', npc_def='', sprite='', display='', facing=0, anim=0, z=0.0, emitters=()):
    """MSG_ENTITY_SPAWN; emitters are (slot, def id, duration ms, elapsed ms)."""
    ints = [eid, facing, anim, kind, len(emitters)]
    strs = [name, npc_def, sprite, display]
    for slot, def_id, duration, elapsed in emitters:
        ints += [slot, duration, elapsed]
        strs.append(def_id)
    return ('MSG_ENTITY_SPAWN', ints, [x, y, 0.0, 0.0, z, 0.0], strs)


def scenario(server_ms):
    """One of each entity message the client applies, about three entities, ending with the
    spawn of entity 999 as the marker that everything before it was sent."""
    t = server_ms
    return [
        spawn(100, 10.5, 10.5, name='players/scout', display='Scout'),
        spawn(2100, 20.5, 20.5, kind=1, name='enemies/wolf', npc_def='wolf', sprite='wolf', emitters=[(2, 'fx_glow', 5000, 0)]),
        ('MSG_ENTITY_MOVE', [100, 1], [], [snapshot(11.0, 10.5, vx=1.0, facing=2, state=1, time_ms=t)]),
        ('MSG_ENTITY_MOVE_BATCH', [0, 2], [], [batch_entry(100, 2, snapshot(11.5, 10.5, vx=1.0, facing=2, state=1,
                                                                              time_ms=t + 100)) +
                                               batch_entry(2100, 1, snapshot(20.5, 21.0, vy=1.0, facing=4, state=1,
                                                                             time_ms=t + 100))]),
        ('MSG_FULL_STATE', [101, 7], [], [snapshot(3.0, 4.0, facing=6, time_ms=t + 100)]),
        ('MSG_STATUS_APPLY', [100, 1, 3000, 2500, 2], [77.0], ['burn']),
        ('MSG_STATUS_APPLY', [100, 0, 6000, 6000, 1], [78.0], ['haste']),
        ('MSG_STATUS_EXPIRE', [100], [77.0], []),
        ('MSG_ENTITY_EMITTER_ATTACH', [100, 1, 1000, 0], [], ['fx_glow']),
        ('MSG_ENTITY_EMITTER_DETACH', [100, 1], [], []),
        ('MSG_NPC_PATH', [2100, 5, int32(t), 256, 20 * 256, 21 * 256, 3], [], [waypoint_steps([(1, 0), (1, 0), (0, 1)])]),
        ('MSG_NPC_PATH', [100, 6, int32(t), 512, 11 * 256, 10 * 256, 2], [], [waypoint_steps([(2, 0), (0, 0)])]),
        ('MSG_NPC_PATH_CANCEL', [100, 6], [], []),
        ('MSG_ENTITY_DESPAWN', [101], [], []),
        spawn(999, 1.5, 1.5, name=END_MARKER),
    ]


def oversized(server_ms):
    """Messages whose counts announce far more entries than they carry; the client must end each
    in bounded time and keep what was really sent. Ends with the spawn of entity 999."""
    items_ints, items_dbls, items_strs = [INT32_MAX], [], []
    for i in range(5):
        items_ints += [i, 3, 1, 0]
        items_dbls += [1.5 + i, 2.5, 0.0]
        items_strs.append('item%d' % i)
    return [
        spawn(100, 10.5, 10.5, name='players/scout'),
        ('MSG_GROUND_ITEMS', items_ints, items_dbls, items_strs),
        ('MSG_CHEST_LOOT', [10, INT32_MAX, 3, 1, 3, 2], [], ['potion_a', 'potion_b']),
        ('MSG_LANDMARKS', [INT32_MAX], [1.0, 2.0], ['well', 'The Well', 'world']),
        ('MSG_ENTITY_MOVE_BATCH', [0, INT32_MAX], [],
         [batch_entry(100, 5, snapshot(12.0, 10.5, time_ms=server_ms))]),
        ('MSG_NPC_PATH', [100, 3, int32(server_ms), 256, 2560, 2560, INT32_MAX], [], [waypoint_steps([(1, 0)] * 4)]),
        spawn(999, 1.5, 1.5, name=END_MARKER),
    ]


def crowd(server_ms, count=200, centre=(16.5, 16.5)):
    """`count` standing players on a square grid round the spawn tile, two tiles apart, for the
    profiling run's frame measurements. Ends with the spawn of entity 999."""
    side = int(math.ceil(math.sqrt(count)))
    out = []
    for i in range(count):
        x = centre[0] + (i % side - side // 2) * 2.0
        y = centre[1] + (i // side - side // 2) * 2.0
        out.append(spawn(1000 + i, x, y, name='players/walker-%d' % i, display='Walker%d' % i, facing=i % 8))
    out.append(spawn(999, 1.5, 1.5, name=END_MARKER))
    return out


SCENARIOS = {'scenario': scenario, 'oversized': oversized, 'crowd': crowd}
