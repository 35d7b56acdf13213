#!/usr/bin/env python3
"""A scripted game server for the client's tests, written from the protocol's wire forms and
message rules alone (kestova_wire, kestova_msgtypes), never from the client's code.

It listens on 127.0.0.1, plain or TLS, answers the handshake (1) with an ACK (2) or a NACK (3),
sends the asset manifest (16) of a package directory (map chunk files left out), answers asset
requests (17 for a file, 19 for a directory prefix) with asset data (18), answers chunk requests
(32) with chunk data (33) from a map directory, plain or in the zlib payload form, pushes
scripted messages (34 chunk deleted, 208 object state, 309 map switch ...) after the manifest,
can ping (192) and records the pong (193), answers clock requests (54) with its time (55) and
resync requests (52) with a full state (53), plays the entity messages of a scenario
(kestova_entities) after the handshake, keeps accounts for the login (80 with 81 or 82), the
account creation (85 with 84 and 86) and the character creation (87 with 88, 89 with 90), logs
every client message as one JSON line (passwords hidden) and misbehaves on request.
It ends by itself after --timeout seconds, or after --accept connections.

Extending it: a handler is a function (session, ints, dbls, strs) registered for a message name
with @handles('MSG_...'); ints[0] is the type and, for client requests, ints[1] the sequence
number. session.send(name_or_number, ints, dbls, strs) sends one message (the type goes first);
the options are in session.opts. The messages of a game area (inventory, chat, combat ...) live in
a scene module of their own, tests/server/scene_<topic>.py, with its switches and its hook after
the login (see kestova_scene).

usage: scripted_server.py [--port N] [--port-file F] [--package DIR] [--log FILE]
                          [--tls-cert PEM --tls-key PEM] [misbehaviour switches, see --help]
The chosen port is printed as "PORT <n>" on standard output (and written to --port-file).
"""
import argparse
import json
import math
import os
import random
import socket
import ssl
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestova_entities as entities  # noqa: E402
import kestova_wire as wire  # noqa: E402
from kestova_assets import build_manifest  # noqa: E402
from kestova_msgtypes import ALIASES, BY_NAME, PROTOCOL_VERSION, TYPES, name_of  # noqa: E402
from kestova_scene import ARGUMENT_HOOKS, HANDLERS, LOGIN_HOOKS, MESSAGE_HOOKS, entered_world, handles, load_scenes  # noqa: E402


class Log:
    """One JSON object per line, flushed at once so that a test can read while we run."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, 'a', encoding='utf-8') if path else None

    def write(self, record):
        if not self.file:
            return
        record = dict(record, time=time.time())
        with self.lock:
            self.file.write(json.dumps(record, sort_keys=True) + '\n')
            self.file.flush()


def printable(b):
    return b.decode('utf-8', errors='backslashreplace')


def json_number(d):
    return d if math.isfinite(d) else repr(d)


# Client messages that carry secrets, with the indexes of their secret strings: the log keeps the
# account name and writes each secret as SECRET_SHOWN, so that no log file holds a password.
SECRET_STRINGS = {BY_NAME['MSG_LOGIN']: (1,), BY_NAME['MSG_CREATE_ACCOUNT']: (1,),
                  BY_NAME['MSG_PASSWORD_CHANGE']: (0, 1)}
SECRET_SHOWN = '<hidden>'


def logged_strings(type_, strs):
    secret = SECRET_STRINGS.get(type_, ())
    return [SECRET_SHOWN if i in secret else printable(s) for i, s in enumerate(strs)]


# --drop-at: the phases of the main road and the client messages that reach them ('manifest': right
# after the handshake's acknowledgement, before the manifest; 'world': the first clock request).
DROP_PHASES = ('handshake', 'manifest', 'download', 'login', 'world')
DROP_PHASE_TYPES = {'handshake': {BY_NAME['MSG_HANDSHAKE']},
                    'download': {BY_NAME['MSG_ASSET_REQUEST'], BY_NAME['MSG_ASSET_REQUEST_PREFIX']},
                    'login': {BY_NAME['MSG_LOGIN'], BY_NAME['MSG_CREATE_ACCOUNT']},
                    'world': {BY_NAME['MSG_CLOCK_SYNC_REQUEST']}}


class Session:
    """One client connection."""

    def __init__(self, server, sock, number):
        self.server = server
        self.opts = server.opts
        self.sock = sock
        self.number = number
        self.received = 0
        self.asset_replies = 0
        self.pings_sent = 0
        self.send_lock = threading.Lock()
        self.closed = False
        self.account = None
        self.rolls = 0
        self.muted = False  # a misbehaviour fell silent: nothing more is sent

    def event(self, what, **extra):
        self.server.log.write(dict(extra, event=what, conn=self.number))

    def send(self, type_, ints=(), dbls=(), strs=()):
        number = BY_NAME[type_] if isinstance(type_, str) else int(type_)
        payload = wire.msg_bytes([number] + list(ints), dbls, strs)
        self.send_raw(payload)

    def send_raw(self, payload):
        comp = None if self.opts.frame_compression == 'none' else self.opts.frame_compression
        data = wire.frame(payload, comp)
        with self.send_lock:
            if not self.closed and not self.muted:
                self.sock.sendall(data)

    # -------------------------------------------------------------- --drop-at

    def drops_at(self, type_, phase=None):
        """True (and the link dropped, with a reset under :reset) when the first connection reaches
        the --drop-at phase: a client message of one of its types, or the named phase itself."""
        spec = self.opts.drop_at
        if not spec or self.number != 1:
            return False
        name, _, how = spec.partition(':')
        if phase != name and type_ not in DROP_PHASE_TYPES.get(name, ()):
            return False
        self.event('drop', phase=name, how=how or 'close')
        if how == 'reset':
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        self.close()
        return True

    def close(self):
        with self.send_lock:
            if self.closed:
                return
            self.closed = True
        try:
            self.sock.close()
        except OSError:
            pass

    def run(self):
        self.event('connect')
        try:
            while True:
                state, payload = wire.read_frame(self.sock)
                if payload is None:
                    self.event('quit')
                    try:
                        with self.send_lock:
                            self.sock.sendall(wire.quit_word())
                    except OSError:
                        pass
                    break
                self.received += 1
                try:
                    ints, dbls, strs = wire.parse_msg(payload)
                except wire.WireError as e:
                    self.event('bad_message', reason=str(e))
                    continue
                type_ = ints[0] if ints else 0
                self.server.log.write({'conn': self.number, 'type': type_, 'name': name_of(type_),
                                       'ints': ints, 'doubles': [json_number(d) for d in dbls],
                                       'strings': logged_strings(type_, strs), 'compressed': bool(state & (wire.ZLIB | wire.LZ4))})
                if self.opts.drop_after and self.received >= self.opts.drop_after:
                    self.event('drop', after=self.received)
                    break
                if self.drops_at(type_):
                    break
                if self.opts.silent:
                    continue
                for hook in MESSAGE_HOOKS:
                    hook(self, type_, ints, dbls, strs)
                handler = HANDLERS.get(type_)
                if handler:
                    handler(self, ints, dbls, strs)
        except (EOFError, OSError, wire.WireError) as e:
            self.event('closed', reason=str(e))
        finally:
            self.close()
            self.event('end')

    # -------------------------------------------------------------- asset data

    def asset_bytes(self, rel):
        with open(os.path.join(self.opts.package, rel), 'rb') as f:
            data = f.read()
        if self.opts.bad_hash_all or rel in self.opts.bad_hash:
            data = data + b'\0corrupted'
        return data

    def stalled(self):
        return self.opts.stall_after is not None and self.asset_replies >= self.opts.stall_after

    def send_asset(self, rel):
        data = self.asset_bytes(rel)
        if self.opts.interleave:
            self.send(self.opts.interleave, [1])
        if self.opts.ping_before_data and self.pings_sent == 0:
            self.ping()
        if self.opts.compress == 'zlib':
            self.send('MSG_ASSET_DATA', [1], (), [rel, wire.zlib_payload(data)])
        elif self.opts.compress == 'zlib-exact':
            self.send('MSG_ASSET_DATA', [1], (), [rel, wire.zlib_payload(data, len(data))])
        else:
            self.send('MSG_ASSET_DATA', [0], (), [rel, data])
        self.asset_replies += 1

    def send_chunk(self, map_id, cx, cy):
        """MSG_CHUNK_DATA of <map-dir>/<cx>_<cy>.json: ints cx, cy, compressed; strings map id, text."""
        path = os.path.join(self.opts.map_dir or '', '%d_%d.json' % (cx, cy))
        try:
            with open(path, 'rb') as f:
                text = f.read()
        except OSError:
            self.event('unknown_chunk', cx=cx, cy=cy)
            return
        if self.opts.chunk_compress:
            self.send('MSG_CHUNK_DATA', [cx, cy, 1], (), [map_id, wire.zlib_payload(text)])
        else:
            self.send('MSG_CHUNK_DATA', [cx, cy, 0], (), [map_id, text])

    def ping(self):
        self.pings_sent += 1
        self.send('MSG_PING', [self.pings_sent], [time.time()])

    def manifest(self):
        entries = self.server.manifest
        count = len(entries) if self.opts.manifest != 'oversized-count' else len(entries) + 1000000
        ints = [count] + [size for _, _, size in entries]
        strs = []
        for rel, digest, _ in entries:
            strs += [rel, digest]
        self.send('MSG_ASSET_MANIFEST', ints, (), strs)


@handles('MSG_HANDSHAKE')
def on_handshake(session, ints, dbls, strs):
    opts = session.opts
    if opts.handshake == 'silent':
        return
    if opts.handshake == 'nack':
        session.send('MSG_HANDSHAKE_NACK', [opts.server_version])
        return
    if opts.handshake.startswith('type:'):
        reply = int(opts.handshake[5:])
        session.send(reply, [opts.server_version], [0.0])
        return
    session.send('MSG_HANDSHAKE_ACK', [opts.server_version])
    if session.drops_at(None, 'manifest'):
        return
    if opts.manifest == 'none':
        return
    if opts.manifest == 'wrong-type':
        session.send('MSG_CHAT_MESSAGE', [0], (), ['server', 'not a manifest'])
    else:
        session.manifest()
    for rel in opts.push:
        session.send_asset(rel)
    for spec in opts.push_chunk:
        cx, cy = (int(v) for v in spec.split(','))
        session.send_chunk(opts.chunk_map_id or '', cx, cy)
    for spec in opts.push_msg:
        session.send(*push_message(spec))
    if opts.ping_after_manifest:
        session.ping()
    if opts.entities != 'none':
        for name, ints, dbls, strs in entities.SCENARIOS[opts.entities](server_ms()):
            session.send(name, ints, dbls, strs)
        session.event('entities_sent', scenario=opts.entities)


def server_ms():
    """The server's clock in whole milliseconds, as the snapshot records stamp it."""
    return int(time.time() * 1000) & 0xFFFFFFFF


@handles('MSG_CLOCK_SYNC_REQUEST')
def on_clock_request(session, ints, dbls, strs):
    session.send('MSG_CLOCK_SYNC_REPLY', [], [dbls[0] if dbls else 0.0, time.time() + session.opts.clock_offset])


@handles('MSG_RESYNC_REQUEST')
def on_resync(session, ints, dbls, strs):
    session.send('MSG_FULL_STATE', [100, 50], [], [entities.snapshot(30.5, 30.5, facing=4, time_ms=server_ms())])


def push_message(spec):
    """'NAME_OR_NUMBER;i1,i2,...;s1|s2|...' -> the arguments of Session.send."""
    parts = (spec.split(';') + ['', ''])[:3]
    name = parts[0].strip()
    type_ = int(name) if name.lstrip('-').isdigit() else name
    ints = [int(v) for v in parts[1].split(',') if v.strip()]
    strs = parts[2].split('|') if parts[2] else []
    return type_, ints, (), strs


@handles('MSG_CHUNK_REQUEST')
def on_chunk_request(session, ints, dbls, strs):
    if session.opts.map_dir and len(ints) >= 4:
        map_id = strs[0].decode('utf-8', errors='replace') if strs else ''
        session.send_chunk(session.opts.chunk_map_id if session.opts.chunk_map_id is not None else map_id,
                           ints[2], ints[3])
    entered_world(session)  # the first chunk request says the client is in the world


@handles('MSG_ASSET_REQUEST')
def on_asset_request(session, ints, dbls, strs):
    if not strs or session.stalled():
        return
    rel = strs[0].decode('utf-8', errors='replace')
    if rel in session.server.paths:
        session.send_asset(rel)
    else:
        session.event('unknown_asset', path=rel)


@handles('MSG_ASSET_REQUEST_PREFIX')
def on_asset_request_prefix(session, ints, dbls, strs):
    if not strs or session.stalled():
        return
    prefix = strs[0].decode('utf-8', errors='replace')
    for rel, _, _ in session.server.manifest:
        if rel.startswith(prefix) and '/' not in rel[len(prefix):]:
            session.send_asset(rel)


@handles('MSG_PONG')
def on_pong(session, ints, dbls, strs):
    pass  # logged like every message; the test reads the id and time back from the log


# ------------------------------------------------------------------ accounts, login, stat roll

STAT_NAMES = ['STR', 'DEX', 'CON', 'INT', 'WIS', 'CHA', 'LCK', 'PER', 'AGI', 'END', 'CHR', 'SPD']


def text(b):
    return b.decode('utf-8', errors='replace')


@handles('MSG_LOGIN')
def on_login(session, ints, dbls, strs):
    opts = session.opts
    if opts.login_silent:
        return
    name = text(strs[0]) if strs else ''
    password = text(strs[1]) if len(strs) > 1 else ''
    with session.server.lock:
        account = session.server.accounts.get(name)
    if account is None or account['password'] != password:
        session.event('login_rejected', account=name)
        session.send('MSG_LOGIN_NACK', [], (), [] if opts.reject_reason is None else [opts.reject_reason])
        return
    session.account = name
    session.event('login_accepted', account=name, first_login=account['first'])
    session.send('MSG_LOGIN_ACK', [opts.eid, 1 if account['first'] else 0, opts.moderator], (), [opts.map])
    for hook in LOGIN_HOOKS:
        hook(session)


@handles('MSG_CREATE_ACCOUNT')
def on_create_account(session, ints, dbls, strs):
    opts = session.opts
    if opts.login_silent:
        return
    name = text(strs[0]) if strs else ''
    password = text(strs[1]) if len(strs) > 1 else ''
    with session.server.lock:
        taken = name in session.server.accounts
        if not taken:
            session.server.accounts[name] = {'password': password, 'first': True}
    session.send('MSG_NAME_CHECK_RESULT', [0 if taken else 1])
    if taken:
        session.send('MSG_CREATE_ACCOUNT_RESULT', [0], (), [opts.taken_reason])
    else:
        session.event('account_created', account=name)
        session.send('MSG_CREATE_ACCOUNT_RESULT', [1])


@handles('MSG_STAT_ROLL_REQUEST')
def on_stat_roll_request(session, ints, dbls, strs):
    opts = session.opts
    if opts.stat_silent:
        return
    session.rolls += 1
    n = opts.stat_count
    values = [session.server.rng.randint(3, 18) for _ in range(max(0, n))]
    names = [STAT_NAMES[i % len(STAT_NAMES)] + ('' if i < len(STAT_NAMES) else str(i)) for i in range(max(0, n))]
    session.last_roll = values
    session.event('stat_roll', roll=session.rolls, values=values)
    session.send('MSG_STAT_ROLL_RESULT', [session.rolls, opts.roll_limit, n] + values, (), names)


@handles('MSG_STAT_CONFIRM')
def on_stat_confirm(session, ints, dbls, strs):
    opts = session.opts
    if opts.stat_silent:
        return
    results = session.server.confirm_results
    ok = results.pop(0) if len(results) > 1 else results[0]
    if ok and session.account:
        with session.server.lock:
            if session.account in session.server.accounts:
                account = session.server.accounts[session.account]
                account['first'] = False
                if getattr(session, 'last_roll', None) is not None:
                    account['roll'] = session.last_roll  # the kept roll: the character's base stats
    session.event('stat_confirm', player_type=text(strs[0]) if strs else '', success=ok)
    session.send('MSG_STAT_CONFIRM_RESULT', [ok])


class Server:
    def __init__(self, opts):
        self.opts = opts
        self.lock = threading.Lock()
        self.accounts = {}
        for spec in opts.account:
            name, _, rest = spec.partition(':')
            password, _, first = rest.partition(':')
            self.accounts[name] = {'password': password, 'first': first == 'first'}
        self.confirm_results = [int(v) for v in opts.confirm_results.split(',') if v.strip()] or [1]
        self.rng = random.Random(opts.seed)
        self.log = Log(opts.log)
        self.manifest = build_manifest(opts.package)
        self.paths = {rel for rel, _, _ in self.manifest}
        self.tls = None
        if opts.tls_cert:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(opts.tls_cert, opts.tls_key)

    def kept_roll(self, name):
        """The base stats an account kept at its character's creation; an account that never rolled
        gets one roll of its own, kept from then on."""
        with self.lock:
            account = self.accounts.get(name)
            roll = account.get('roll') if account else None
            if roll is None:
                roll = [self.rng.randint(3, 18) for _ in range(6)]
                if account:
                    account['roll'] = roll
            return list(roll)

    def serve(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(('127.0.0.1', self.opts.port))
        listener.listen(16)
        port = listener.getsockname()[1]
        if self.opts.port_file:
            with open(self.opts.port_file + '.tmp', 'w') as f:
                f.write('%d\n' % port)
            os.replace(self.opts.port_file + '.tmp', self.opts.port_file)
        print('PORT %d' % port, flush=True)
        self.log.write({'event': 'listening', 'port': port, 'manifest_entries': len(self.manifest)})
        deadline = time.time() + self.opts.timeout
        accepted = 0
        threads = []
        while time.time() < deadline and (not self.opts.accept or accepted < self.opts.accept):
            listener.settimeout(max(0.05, min(0.5, deadline - time.time())))
            try:
                sock, _ = listener.accept()
            except socket.timeout:
                continue
            accepted += 1
            sock.settimeout(max(0.1, deadline - time.time()))
            t = threading.Thread(target=self.run_session, args=(sock, accepted), daemon=True)
            t.start()
            threads.append(t)
        listener.close()
        for t in threads:
            t.join(max(0.0, deadline - time.time()))
        self.log.write({'event': 'exit'})

    def run_session(self, sock, number):
        if self.tls:
            try:
                sock = self.tls.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.log.write({'event': 'tls_failed', 'conn': number, 'reason': str(e)})
                sock.close()
                return
        Session(self, sock, number).run()


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('--port', type=int, default=0, help='0: a free port, printed as "PORT <n>"')
    p.add_argument('--port-file', help='also write the chosen port here')
    p.add_argument('--package', help='directory whose files make the manifest and the asset data')
    p.add_argument('--log', help='JSON lines: every client message (its passwords hidden) and connection event')
    p.add_argument('--tls-cert', help='PEM certificate chain: serve TLS')
    p.add_argument('--tls-key', help='PEM private key of --tls-cert')
    p.add_argument('--timeout', type=float, default=60.0, help='seconds before the server ends by itself')
    p.add_argument('--accept', type=int, default=0, help='end after this many connections (0: no limit)')
    p.add_argument('--dump-types', action='store_true', help='print the message table as JSON and exit')
    p.add_argument('--frame-compression', choices=['none', 'zlib', 'lz4'], default='zlib',
                   help='compress frames over 255 bytes when that saves 10 %%')
    g = p.add_argument_group('misbehaviour')
    g.add_argument('--silent', action='store_true', help='read and log, never answer anything')
    g.add_argument('--handshake', default='ack', help='ack, nack, silent, or type:N (answer with type N)')
    g.add_argument('--server-version', type=int, default=PROTOCOL_VERSION, help='version in the handshake reply')
    g.add_argument('--manifest', choices=['normal', 'none', 'wrong-type', 'oversized-count'], default='normal')
    g.add_argument('--drop-after', type=int, default=0, help='close the connection after n client messages')
    g.add_argument('--drop-at', metavar='PHASE[:reset]', choices=[p + how for p in DROP_PHASES for how in ('', ':reset')],
                   help='close (or reset) the first connection at a phase: %s; later connections play on'
                   % ', '.join(DROP_PHASES))
    g.add_argument('--stall-after', type=int, default=None, help='answer only the first n asset replies')
    g.add_argument('--stall', dest='stall_after', action='store_const', const=0, help='never answer asset requests')
    g.add_argument('--bad-hash', action='append', default=[], metavar='PATH', help='send PATH with other bytes')
    g.add_argument('--bad-hash-all', action='store_true', help='send every file with other bytes')
    g.add_argument('--compress', choices=['none', 'zlib', 'zlib-exact'], default='none',
                   help='asset payloads in the zlib payload form (prefix size+1, or exactly the size)')
    g.add_argument('--interleave', type=int, default=0, metavar='TYPE',
                   help='send a message of TYPE before each asset reply')
    g.add_argument('--push', action='append', default=[], metavar='PATH',
                   help='send PATH unrequested right after the manifest')
    g.add_argument('--ping-after-manifest', action='store_true', help='send MSG_PING after the manifest')
    p.add_argument('--map-dir', help='answer MSG_CHUNK_REQUEST with the chunk files <cx>_<cy>.json of DIR')
    p.add_argument('--chunk-compress', action='store_true', help='chunk texts in the zlib payload form')
    p.add_argument('--chunk-map-id', default=None, help='map id of every chunk reply (default: the request\'s)')
    p.add_argument('--push-chunk', action='append', default=[], metavar='CX,CY',
                   help='send the chunk unrequested right after the manifest')
    p.add_argument('--push-msg', action='append', default=[], metavar='TYPE;INTS;STRS',
                   help='send a message after the manifest: type name or number, ints "1,2", strings "a|b"')
    g.add_argument('--ping-before-data', action='store_true', help='send MSG_PING before the first asset reply')
    p.add_argument('--entities', choices=['none'] + sorted(entities.SCENARIOS), default='none',
                   help='entity messages to play after the handshake (oversized: counts beyond what is sent)')
    p.add_argument('--clock-offset', type=float, default=0.0, help='seconds added to the time in clock replies')
    a = p.add_argument_group('accounts, login and character creation')
    a.add_argument('--account', action='append', default=[], metavar='NAME:PASSWORD[:first]',
                   help='a known account; ":first" makes its next login a first login')
    a.add_argument('--reject-reason', default='ui.login_screen.wrong_password',
                   help='reason string of MSG_LOGIN_NACK (a localisation key or any text)')
    a.add_argument('--reject-no-reason', dest='reject_reason', action='store_const', const=None,
                   help='MSG_LOGIN_NACK without a reason')
    a.add_argument('--taken-reason', default='ui.login_screen.name_taken', help='reason of a refused creation')
    a.add_argument('--eid', type=int, default=7, help='entity id of MSG_LOGIN_ACK')
    a.add_argument('--moderator', type=int, default=0, help='moderator flag of MSG_LOGIN_ACK')
    a.add_argument('--map', default='village', help='map name of MSG_LOGIN_ACK (may be empty)')
    a.add_argument('--login-silent', action='store_true', help='never answer MSG_LOGIN or MSG_CREATE_ACCOUNT')
    a.add_argument('--stat-silent', action='store_true', help='never answer the stat roll messages')
    a.add_argument('--stat-count', type=int, default=6, help='n of MSG_STAT_ROLL_RESULT (values sent: max(0, n))')
    a.add_argument('--roll-limit', type=int, default=10, help='roll limit of MSG_STAT_ROLL_RESULT')
    a.add_argument('--confirm-results', default='1',
                   help='comma-separated success flags of MSG_STAT_CONFIRM_RESULT, in order; the last repeats')
    a.add_argument('--seed', type=int, default=1, help='seed of the rolled values')
    for hook in ARGUMENT_HOOKS:
        hook(p)
    return p.parse_args(argv)


def main(argv):
    load_scenes(os.path.dirname(os.path.abspath(__file__)))
    opts = parse_args(argv)
    if opts.dump_types:
        print(json.dumps({'types': [[n, name, d] for n, name, d in TYPES], 'aliases': ALIASES,
                          'protocol_version': PROTOCOL_VERSION}))
        return 0
    if bool(opts.tls_cert) != bool(opts.tls_key):
        print('--tls-cert and --tls-key go together', file=sys.stderr)
        return 2
    Server(opts).serve()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
