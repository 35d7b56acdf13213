"""Scene: server texts far larger than any window, notice or log line can show, for the client's
bounds on what a server sends. Each goes out on its Local chat cue ("!huge", "!flood"), so that a
test can measure the client before and between them, or with --texts-at world 2 s and 4 s after the
world is entered:

--huge-reason MIB: one failed purchase (MSG_SHOP_BUY_ACK, ok 0) whose reason is MIB MiB of 0x01
  bytes, each a byte the log must escape; built and compressed piece by piece, so that the server
  never holds the message itself.
--text-flood N: N messages whose texts are --flood-kib KiB of text mixed with control bytes,
  spread evenly over --flood-sec seconds and in turn over the 26 kinds of TEXT_KINDS (refusals,
  failures, answers, equipment and effects, each text where the client shows or logs it), and
  --closing-after seconds after them a failed rebirth (MSG_REBIRTH_RESULT) "texts: all sent", a
  warning for a test to wait on.

The events "texts_huge_sent" and "texts_flood_sent" mark when each has gone out."""
import struct
import threading
import time
import zlib

import kestova_wire as wire
from kestova_msgtypes import BY_NAME
from kestova_scene import arguments, in_world, on_message

CUES = {b'!huge': 'huge', b'!flood': 'flood'}
CLOSING = 'texts: all sent'
WORLD_DELAY_SEC = {'huge': 2.0, 'flood': 4.0}
PIECE = 1 << 20          # the huge reason is compressed a MiB at a time
FLOOD_BATCHES = 50       # the flood is sent in this many even batches
FLOOD_PATTERN = b'Flood \x01\x1b[2J text \xe2\x80\xae '
T = object()  # where a kind carries the flood's text
# The kinds a server's text reaches the log or the screen through, as (type, ints, doubles,
# strings); 'eid' stands for the player's own entity. None opens a window, so that the flood leaves
# the Game Menu free to end the game.
TEXT_KINDS = [
    ('MSG_SHOP_BUY_ACK', [0], [], [T]),
    ('MSG_SPELL_SHOP_BUY_ACK', [0], [], [T]),
    ('MSG_SKILL_SHOP_BUY_ACK', [0], [], [T]),
    ('MSG_EQUIP_WEAPON_RESULT', [0], [], [T, '']),
    ('MSG_EQUIP_CLOTHES_RESULT', [0, -1], [], [T, '']),
    ('MSG_EQUIP_ARROW_RESULT', [0], [], [T]),
    ('MSG_USE_POTION_RESULT', [0, 0], [], [T, '']),
    ('MSG_USE_SCROLL_RESULT', [0, 0], [], [T, '']),
    ('MSG_ITEM_PICKUP_RESULT', [-1], [], [T]),
    ('MSG_STAT_ASSIGN_RESULT', [0, 0, 0, 0], [], [T]),
    ('MSG_REBIRTH_RESULT', [0, 0], [], [T]),
    ('MSG_OBJECT_INTERACT_RESULT', [0], [], [T]),
    ('MSG_CHAT_MESSAGE', [4, -1], [], ['', T, '']),            # a system line
    ('MSG_CRAFT_RESULT', [0, 0], [], [T, T]),
    ('MSG_FRIEND_ADD_NACK', [0], [], [T]),
    ('MSG_SKILL_LEARN_RESULT', [0], [], [T, T]),
    ('MSG_BLOCK_RESULT', [0], [], [T]),
    ('MSG_MOD_ACTION_RESULT', [0], [], [T]),
    ('MSG_QUEST_COMPLETE', [], [], [T]),
    ('MSG_SKILL_USE_RESULT', ['eid', 0, 0], [0.0], [T, T]),
    ('MSG_SKILL_COOLDOWN', [1000], [], [T]),
    ('MSG_MOVE_TO_NACK', [0, 0], [], [T]),
    ('MSG_STATUS_APPLY', ['eid', 1, 1000, 1000, 1], [1e30], [T]),  # an instance id no int64 holds
    ('MSG_ENTITY_EMITTER_ATTACH', ['eid', 0, -1, 0], [], [T]),
    ('MSG_ENTITY_EQUIPMENT', ['eid', 0], [], [T, T, T]),
    ('MSG_QUEST_PROGRESS', [1], [], [T, T]),
]


@arguments
def add(parser):
    g = parser.add_argument_group('server texts scene')
    g.add_argument('--huge-reason', type=int, default=0, metavar='MIB',
                   help='one failed purchase whose reason is MIB MiB of 0x01 bytes')
    g.add_argument('--text-flood', type=int, default=0, metavar='N',
                   help='N long texts, in turn over the kinds of TEXT_KINDS')
    g.add_argument('--flood-kib', type=int, default=32, help='KiB of each text of the flood')
    g.add_argument('--flood-sec', type=float, default=3.0, help='seconds the flood is spread over')
    g.add_argument('--closing-after', type=float, default=2.5,
                   help='seconds between the flood\'s last text and its closing warning')
    g.add_argument('--texts-at', choices=['cue', 'world'], default='cue',
                   help='send each on its Local chat cue ("!huge", "!flood") or 2 s and 4 s after world entry')


def buy_ack_head(reason_len):
    """The byte form of MSG_SHOP_BUY_ACK {ok 0, reason} up to the reason's bytes."""
    return struct.pack('>III', 2, 0, 1) + struct.pack('>ii', BY_NAME['MSG_SHOP_BUY_ACK'], 0) + \
        struct.pack('>II', reason_len + 1, reason_len)


def huge_frame(mib):
    """The zlib frame of a failed purchase whose reason is mib MiB of 0x01, compressed in pieces."""
    size = mib << 20
    head = buy_ack_head(size)
    z = zlib.compressobj()
    parts = [struct.pack('>I', len(head) + size + 1), z.compress(head)]
    piece = b'\x01' * PIECE
    for _ in range(mib):
        parts.append(z.compress(piece))
    parts.append(z.flush())
    payload = b''.join(parts)
    return struct.pack('>II', wire.RUN | wire.ZLIB, len(payload)) + payload


def flood_text(kib):
    return (FLOOD_PATTERN * (1 + (kib << 10) // len(FLOOD_PATTERN)))[:kib << 10]


def flood_frames(kib, eid):
    """One compressed frame of each kind in TEXT_KINDS, carrying the text."""
    text = flood_text(kib)
    frames = []
    for name, ints, dbls, strs in TEXT_KINDS:
        ints = [eid if i == 'eid' else i for i in ints]
        strs = [text if s is T else s for s in strs]
        frames.append(wire.frame(wire.msg_bytes([BY_NAME[name]] + ints, dbls, strs), 'zlib'))
    return frames


def send_frame(session, data):
    with session.send_lock:
        if not session.closed and not session.muted:
            session.sock.sendall(data)


def send_huge(session):
    send_frame(session, huge_frame(session.opts.huge_reason))
    session.event('texts_huge_sent', mib=session.opts.huge_reason)


def send_flood(session):
    opts = session.opts
    frames = flood_frames(opts.flood_kib, opts.eid)
    start = time.monotonic()
    sent = 0
    for batch in range(FLOOD_BATCHES):
        due = opts.text_flood * (batch + 1) // FLOOD_BATCHES
        while sent < due:
            send_frame(session, frames[sent % len(frames)])
            sent += 1
        wait = start + opts.flood_sec * (batch + 1) / FLOOD_BATCHES - time.monotonic()
        if wait > 0:
            time.sleep(wait)
    session.event('texts_flood_sent', count=sent, kinds=len(frames), kib=opts.flood_kib,
                  sec=round(time.monotonic() - start, 2))
    time.sleep(opts.closing_after)
    session.send('MSG_REBIRTH_RESULT', [0, 0], (), [CLOSING])


SENDERS = {'huge': (send_huge, lambda opts: opts.huge_reason > 0), 'flood': (send_flood, lambda opts: opts.text_flood > 0)}


def start(session, what, delay=0.0):
    """Sends one part once per session, from a thread of its own (a flood takes seconds)."""
    sender, wanted = SENDERS[what]
    done = session.__dict__.setdefault('texts_started', set())
    if not wanted(session.opts) or what in done:
        return
    done.add(what)
    timer = threading.Timer(delay, sender, args=(session,))
    timer.daemon = True
    timer.start()


@on_message
def watch_cue(session, type_, ints, dbls, strs):
    if type_ == BY_NAME['MSG_CHAT'] and session.opts.texts_at == 'cue' and strs and strs[0] in CUES:
        start(session, CUES[strs[0]])


@in_world
def after_entry(session):
    if session.opts.texts_at == 'world':
        for what, delay in WORLD_DELAY_SEC.items():
            start(session, what, delay)
