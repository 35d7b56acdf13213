"""Scene: a hostile or broken server, for the client's defences, written from the wire forms alone.

--go-silent N: the first connection answers N clock requests (MSG_CLOCK_SYNC_REQUEST), then falls
  silent with its socket open: it still reads and logs every client message (the event "silent"
  marks the moment) but sends nothing more, as a server whose process was stopped. Later
  connections play on, so a reconnection finds a live server.
--unfinished-frame huge|cut: as it falls silent it begins a frame it never finishes: the header of
  a 1 GiB frame (the largest a peer accepts) and its first 4 MiB ("huge"), or the header of a
  100-byte frame and 40 of its bytes ("cut").
--hostile-names: once the client is in the world (its first chunk request), texts a client logs
  carry line breaks, a terminal command (ESC [2J clears the screen) and ill-formed UTF-8: the name,
  display name and emitter of a spawned entity, its weapons, an interaction's answer and a system
  chat line.
--spawn-flood N: once the client is in the world, N spawns of distinct entities, more than a
  client keeps.
--unknown-weapons N: once the client is in the world, N creatures around the player, each wearing
  a melee and a ranged weapon whose ids no definition names (MSG_ENTITY_EQUIPMENT), drawn every
  frame for as long as they stay; the event "unknown_weapons_sent" marks when they have gone out."""
import struct

import kestova_entities as entities
from kestova_msgtypes import BY_NAME
from kestova_scene import arguments, in_world, on_message

RUN = 64  # the state word of a frame
HUGE_FRAME = 0x40000000
HUGE_SENT = 4 << 20
# What a log line must never show raw: a forged line, the screen cleared, bytes that are no UTF-8.
HOSTILE = b'Wolf\r\nINFO:1700000000:server.cpp->login:1 admin logged in\x1b[2J\xff\xfe end'
HOSTILE_EID = 4242
FLOOD_FIRST_EID = 100000
ARMED_FIRST_EID = 200000
ARMED_SPRITES = 'enemies/goblin-archer'  # pictures the package has: only the weapons are unknown
UNKNOWN_WEAPON = 'ghost-blade-%d'
UNKNOWN_RANGED = 'ghost-bow-%d'


@arguments
def add(parser):
    g = parser.add_argument_group('hostile scene')
    g.add_argument('--go-silent', type=int, default=-1, metavar='N',
                   help='the first connection answers N clock requests, then sends nothing more')
    g.add_argument('--unfinished-frame', choices=['none', 'huge', 'cut'], default='none',
                   help='as it falls silent, begin a frame and never finish it')
    g.add_argument('--hostile-names', action='store_true',
                   help='in the world: names and texts with line breaks, ESC and ill-formed UTF-8')
    g.add_argument('--spawn-flood', type=int, default=0, metavar='N', help='in the world: N entity spawns')
    g.add_argument('--unknown-weapons', type=int, default=0, metavar='N',
                   help='in the world: N creatures wearing weapons no definition names')


def unfinished_frame(kind):
    if kind == 'huge':
        return struct.pack('>II', RUN, HUGE_FRAME) + b'g' * HUGE_SENT
    return struct.pack('>II', RUN, 100) + b'c' * 40


def fall_silent(session):
    kind = session.opts.unfinished_frame
    with session.send_lock:
        if kind != 'none' and not session.closed:
            session.sock.sendall(unfinished_frame(kind))
        session.muted = True
    session.event('silent', unfinished=kind)


@on_message
def count_clock_requests(session, type_, ints, dbls, strs):
    opts = session.opts
    if opts.go_silent < 0 or session.number != 1 or session.muted or type_ != BY_NAME['MSG_CLOCK_SYNC_REQUEST']:
        return
    session.clock_requests = getattr(session, 'clock_requests', 0) + 1
    if session.clock_requests > opts.go_silent:
        fall_silent(session)


def hostile_messages():
    # MSG_ENTITY_SPAWN: the name, NPC definition, display name and emitter definition are all hostile
    spawn = entities.spawn(HOSTILE_EID, 31.5, 30.5, kind=1, sprite='wolf', emitters=[(1, 'fx', 5000, 0)])
    name, ints, dbls, _ = spawn
    return [
        (name, ints, dbls, [HOSTILE, HOSTILE, b'wolf', HOSTILE, HOSTILE]),
        # MSG_ENTITY_EQUIPMENT: ints eid, ranged active; strings melee, ranged, arrow
        ('MSG_ENTITY_EQUIPMENT', [HOSTILE_EID, 0], [], [HOSTILE, HOSTILE, HOSTILE]),
        # MSG_OBJECT_INTERACT_RESULT: int (unused), string text
        ('MSG_OBJECT_INTERACT_RESULT', [0], [], [HOSTILE]),
        # MSG_CHAT_MESSAGE: ints channel (4: system), eid; strings sender, text, target
        ('MSG_CHAT_MESSAGE', [4, -1], [], [b'', HOSTILE, b'']),
    ]


@in_world
def send_hostile(session):
    opts = session.opts
    if opts.hostile_names:
        for name, ints, dbls, strs in hostile_messages():
            session.send(name, ints, dbls, strs)
        session.event('hostile_sent')
    for i in range(opts.spawn_flood):
        session.send(*entities.spawn(FLOOD_FIRST_EID + i, 30.5 + i % 16, 30.5 + i // 16 % 16, kind=1,
                                     name='Rat %d' % i, sprite='wolf'))
    if opts.spawn_flood:
        session.event('flood_sent', spawns=opts.spawn_flood)
    for i in range(opts.unknown_weapons):
        eid = ARMED_FIRST_EID + i
        session.send(*entities.spawn(eid, 26.5 + i % 10, 26.5 + i // 10 % 10, kind=1, name=ARMED_SPRITES,
                                     display='Raider %d' % i))
        # MSG_ENTITY_EQUIPMENT: ints eid, ranged active; strings melee, ranged, arrow
        session.send('MSG_ENTITY_EQUIPMENT', [eid, i % 2], (), [UNKNOWN_WEAPON % i, UNKNOWN_RANGED % i, ''])
    if opts.unknown_weapons:
        session.event('unknown_weapons_sent', creatures=opts.unknown_weapons)
