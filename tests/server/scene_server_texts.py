"""Scene: server texts far larger than any window, notice or log line can show, for the client's
bounds on what a server sends. Each goes out on its Local chat cue ("!huge", "!flood"), so that a
test can measure the client before and between them, or with --texts-at world 2 s and 4 s after the
world is entered:

--huge-reason MIB: one failed purchase (MSG_SHOP_BUY_ACK, ok 0) whose reason is MIB MiB of 0x01
  bytes, each a byte the log must escape; built and compressed piece by piece, so that the server
  never holds the message itself.
--text-flood N: N failed purchases whose reasons are --flood-kib KiB of text mixed with control
  bytes, spread evenly over --flood-sec seconds, and after them an object interaction's answer
  (MSG_OBJECT_INTERACT_RESULT) "texts: all sent", for a test to wait on its line.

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


@arguments
def add(parser):
    g = parser.add_argument_group('server texts scene')
    g.add_argument('--huge-reason', type=int, default=0, metavar='MIB',
                   help='one failed purchase whose reason is MIB MiB of 0x01 bytes')
    g.add_argument('--text-flood', type=int, default=0, metavar='N', help='N failed purchases with long reasons')
    g.add_argument('--flood-kib', type=int, default=32, help='KiB of each reason of the flood')
    g.add_argument('--flood-sec', type=float, default=3.0, help='seconds the flood is spread over')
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


def flood_frame(kib):
    reason = (FLOOD_PATTERN * (1 + (kib << 10) // len(FLOOD_PATTERN)))[:kib << 10]
    return wire.frame(buy_ack_head(len(reason)) + reason, 'zlib')


def send_frame(session, data):
    with session.send_lock:
        if not session.closed and not session.muted:
            session.sock.sendall(data)


def send_huge(session):
    send_frame(session, huge_frame(session.opts.huge_reason))
    session.event('texts_huge_sent', mib=session.opts.huge_reason)


def send_flood(session):
    opts = session.opts
    frame = flood_frame(opts.flood_kib)
    start = time.monotonic()
    sent = 0
    for batch in range(FLOOD_BATCHES):
        due = opts.text_flood * (batch + 1) // FLOOD_BATCHES
        while sent < due:
            send_frame(session, frame)
            sent += 1
        wait = start + opts.flood_sec * (batch + 1) / FLOOD_BATCHES - time.monotonic()
        if wait > 0:
            time.sleep(wait)
    session.event('texts_flood_sent', count=sent, kib=opts.flood_kib, sec=round(time.monotonic() - start, 2))
    session.send('MSG_OBJECT_INTERACT_RESULT', [0], (), [CLOSING])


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
