"""What the end-to-end tests share: bounded waits, the client program and the scripted server as
child processes, xdotool, an independent PNG reader, and `WorldScene`, the base of the scenes that
log in through the menu and play in the world.

Every wait is a bounded poll on what the two programs write (the server's JSON log, the client's
log lines), never a sleep that hopes the other side is done."""
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, '..', 'server', 'scripted_server.py')
SKIPPED = 77
HALF_TILE_W, HALF_TILE_H = 33.0, 16.5  # the village's projection: half a 66 by 34 tile
POLL_SEC = 0.02
SANITIZER_REPORT = re.compile(r'^==\d+==ERROR|SUMMARY: (Address|UndefinedBehavior|Leak)Sanitizer|runtime error:')
# What the client logs at DEBUG, once each, when a text is not the player's: a locale key shown for
# want of its text, a label drawn cut to fit its widget.
TEXT_FAULT = re.compile(r'\[text\] (key without text|cut to fit): .*')
# What the client logs of an asset it looked for and found in neither its cache nor the package:
# the resolver's report at the end of the world, and a sound that could not be played.
MISSING_ASSET = re.compile(r"asset_resolve: missing '[^']*'|asset_resolve: \.\.\. and \d+ more missing|"
                           r"sfx: '[^']*' not available yet")


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return self.end - time.monotonic()

    def poll(self, what, probe):
        while True:
            found = probe()
            if found:
                return found
            if self.left() <= 0:
                raise AssertionError('timed out waiting for ' + what)
            time.sleep(POLL_SEC)


def free_port():
    """A loopback port nothing listens on, for a server started on it later (or started again on
    it): drawn below the system's ephemeral range, so that no other program binding port 0 in the
    meantime is handed it."""
    try:
        with open('/proc/sys/net/ipv4/ip_local_port_range') as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    rng = random.Random()
    for _ in range(1000):
        port = rng.randrange(max(1024, low - 12000), low)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(('127.0.0.1', port))
            except OSError:
                continue
            return port
    raise AssertionError('no free loopback port below %d' % low)


def read_text(path):
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return f.read()
    except OSError:
        return ''


def xdo(*args):
    """One xdotool command, bounded."""
    subprocess.run(['xdotool'] + [str(a) for a in args], check=True, timeout=20,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def find_window(title, deadline):
    """The X window id of the window with exactly this title, once it is mapped."""
    found = subprocess.run(['xdotool', 'search', '--sync', '--name', '^%s$' % re.escape(title)],
                           capture_output=True, text=True, timeout=max(1.0, deadline.left()))
    ids = found.stdout.split()
    if not ids:
        raise AssertionError('no window named %r' % title)
    return ids[0]


class Client:
    """The client program with its arguments in its working folder, logging at DEBUG (for its
    text faults) unless `env_extra` names another level. Standard output and error are kept whole
    (`output`) and as lines with their arrival times (`lines`, `times`)."""

    def __init__(self, program, work, args=(), env_extra=None, deadline=None):
        self.deadline = deadline
        self.lock = threading.Lock()
        self.raw = bytearray()
        self.stamped = []  # (monotonic time, line)
        env = dict(os.environ, ALSOFT_DRIVERS='null', KESTOVA_LOG_LEVEL='DEBUG')
        env.update(env_extra or {})
        self.proc = subprocess.Popen([program] + list(args), cwd=work, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in iter(self.proc.stdout.readline, b''):
            with self.lock:
                self.raw.extend(line)
                self.stamped.append((time.monotonic(), line.decode('utf-8', errors='replace').rstrip('\n')))

    def output(self):
        with self.lock:
            return bytes(self.raw)

    def lines(self):
        with self.lock:
            return [l for _, l in self.stamped]

    def times(self, pattern):
        with self.lock:
            return [t for t, l in self.stamped if re.search(pattern, l)]

    def count(self, pattern):
        return len(self.times(pattern))

    def tail(self, n=40):
        return '\n'.join(self.lines()[-n:])

    def wait_line(self, pattern, count=1, deadline=None):
        """Waits until `count` lines match the pattern; fails at once if the program ended first."""
        deadline = deadline or self.deadline

        def probe():
            if self.count(pattern) >= count:
                return True
            if self.proc.poll() is not None:
                self.reader.join(2)
                if self.count(pattern) >= count:
                    return True
                raise AssertionError('the client ended (code %s) before %d line(s) matching %r' %
                                     (self.proc.returncode, count, pattern))
            return False
        try:
            return deadline.poll('client line %r' % pattern, probe)
        except AssertionError as e:
            raise AssertionError('%s\nclient output:\n%s' % (e, self.tail())) from None

    def wait_exit(self, deadline=None):
        deadline = deadline or self.deadline
        try:
            code = self.proc.wait(timeout=max(0.1, deadline.left()))
        except subprocess.TimeoutExpired:
            raise AssertionError('the client did not end:\n' + self.tail() + self.stacks()) from None
        self.join()
        return code

    def stacks(self):
        """Where each thread of the running client stands (gdb's backtraces), for a report of a
        run that did not end; empty without gdb."""
        if self.proc.poll() is not None or not shutil.which('gdb'):
            return ''
        try:
            traced = subprocess.run(['gdb', '-p', str(self.proc.pid), '-batch', '-ex', 'thread apply all bt 30'],
                                    capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        except (OSError, subprocess.TimeoutExpired):
            return ''
        frames = [l for l in traced.stdout.splitlines() if l.startswith(('Thread ', '#'))]
        return '\nthe client\'s threads:\n' + '\n'.join(frames)

    def join(self):
        self.reader.join(5)
        if not self.reader.is_alive():
            self.proc.stdout.close()

    def sanitizer_report(self):
        return [l for l in self.lines() if SANITIZER_REPORT.search(l)]

    def text_faults(self):
        """The texts the player saw as a key or cut, as the client logged them."""
        return sorted({m.group(0) for m in map(TEXT_FAULT.search, self.lines()) if m})

    def missing_assets(self):
        """The assets the client looked for and did not find, as it logged them."""
        return sorted({m.group(0) for m in map(MISSING_ASSET.search, self.lines()) if m})

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.join()


def leave_work(work, client):
    """Removes a case's working folder; with KESTOVA_E2E_KEEP set, keeps it, the client's output
    in it as client.log, and names it."""
    if not os.environ.get('KESTOVA_E2E_KEEP'):
        shutil.rmtree(work, ignore_errors=True)
        return
    if client:
        with open(os.path.join(work, 'client.log'), 'wb') as f:
            f.write(client.output())
    print('kept', work, file=sys.stderr)


class Server:
    """The scripted server on a free loopback port (or the given one); its log a JSON-lines file."""

    def __init__(self, work, deadline, package, args=(), port=0, log_name='server.jsonl', timeout=600):
        self.deadline = deadline
        self.log = os.path.join(work, log_name)
        port_file = os.path.join(work, 'server.port')
        if os.path.exists(port_file):
            os.unlink(port_file)
        err_path = os.path.join(work, log_name + '.err')
        with open(err_path, 'wb') as err:
            self.proc = subprocess.Popen([sys.executable, SERVER, '--port', str(port), '--port-file', port_file,
                                          '--package', package, '--log', self.log, '--timeout', str(timeout)]
                                         + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)

        def reported():
            if self.proc.poll() is not None and not read_text(port_file).strip():
                raise AssertionError('the scripted server ended (%d) before it reported its port:\n%s'
                                     % (self.proc.returncode, read_text(err_path)[-2000:]))
            return read_text(port_file).strip()
        self.port = int(deadline.poll('the scripted server\'s port', reported))

    def records(self):
        records = []
        for line in read_text(self.log).splitlines():
            try:
                records.append(json.loads(line))
            except ValueError:
                pass  # a line still being written
        return records

    def messages(self, name=None):
        """Client messages in arrival order; only those of one message name when it is given."""
        return [r for r in self.records() if 'type' in r and (name is None or r.get('name') == name)]

    def events(self, event):
        return [r for r in self.records() if r.get('event') == event]

    def wait(self, what, probe, deadline=None):
        return (deadline or self.deadline).poll('server log: ' + what, lambda: probe(self))

    def wait_message(self, name, count=1, deadline=None):
        """The first `count` client messages of that name, once that many have arrived."""
        found = self.wait('%d x %s' % (count, name),
                          lambda s: len(s.messages(name)) >= count and s.messages(name), deadline)
        return found[:count]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


# ---------------------------------------------------------------------- PNG, independently

def png_pixels(path, max_rows=None):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA non-interlaced PNG (with
    max_rows, only that many rows from the top)."""
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    pos, idat, width = 8, b'', 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            bpp = 4 if colour == 6 else 3
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height if max_rows is None else min(max_rows, height)):
        ftype, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if ftype == 1:
                line[x] = (line[x] + a) & 255
            elif ftype == 2:
                line[x] = (line[x] + b) & 255
            elif ftype == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return width, height, rows


# ---------------------------------------------------------------------- scenes in the world

class WorldScene(unittest.TestCase):
    """One client in a working folder of its own, logged in through the main menu as knight and in
    the world, against the scripted server started with the scene's switches. A scene test calls
    `enter_world(...)` with its server switches, drives the window (`key`, `type`, `click`), waits
    on the server's log and the client's lines, and ends with `leave_world()` (the Game Menu's Exit
    Game: MSG_LOGOUT and exit code 0, no sanitizer report, the password nowhere).

    Class attributes: PROGRAM and PACKAGE (set by `main`), CASE_SEC (the bound of one case)."""

    PROGRAM = None
    PACKAGE = None
    CASE_SEC = 180.0
    ACCOUNT = 'knight'
    PASSWORD = 'kn1ght-Scene-pw'
    serial = 0

    def setUp(self):
        self.deadline = Deadline(self.CASE_SEC)
        self.work = tempfile.mkdtemp(prefix='kestova-scene-')
        self.client = None
        self.server = None
        WorldScene.serial += 1
        self.title = 'Kestova Scene %d-%d' % (os.getpid(), WorldScene.serial)
        package = os.path.join(self.PACKAGE, 'assets')
        assets = os.path.join(self.work, 'assets')
        os.makedirs(os.path.join(assets, 'locale'))
        for name in os.listdir(package):
            if name != 'locale':
                os.symlink(os.path.join(package, name), os.path.join(assets, name))
        for name in os.listdir(os.path.join(package, 'locale')):
            with open(os.path.join(package, 'locale', name), encoding='utf-8') as f:
                locale = json.load(f)
            locale['ui.main.window_title'] = self.title  # the window xdotool looks for
            with open(os.path.join(assets, 'locale', name), 'w', encoding='utf-8') as f:
                json.dump(locale, f)
        os.makedirs(os.path.join(self.work, 'config'))

    def tearDown(self):
        if self.client:
            self.client.stop()
        if self.server:
            self.server.stop()
        leave_work(self.work, self.client)
        assert_texts_whole(self, self.client)
        assert_assets_found(self, self.client)

    # ------------------------------------------------------------------ set-up

    def configure(self, port, **config_extra):
        with open(os.path.join(self.PACKAGE, 'config', 'client.default.json'), encoding='utf-8') as f:
            config = json.load(f)
        config.update(server_host='127.0.0.1', server_port=port, fullscreen=False, maximized=False,
                      screen_w=1920, screen_h=1080, show_intro=False, ssl_enabled=False, skip_asset_prewarm=1,
                      world_ready_settle_ms=200, world_ready_timeout_sec=4.0, login_diag_sec=0)
        config.update(config_extra)
        with open(os.path.join(self.work, 'config', 'client.json'), 'w', encoding='utf-8') as f:
            json.dump(config, f, indent=2)
        with open(os.path.join(self.work, 'config', 'last_login.txt'), 'wb') as f:
            f.write(self.ACCOUNT.encode() + b'\r\n')

    def enter_world(self, *server_args, config=None, env=None):
        """Server, configuration, client; the menu, the login with the seeded name; the world ready."""
        package = os.path.join(self.PACKAGE, 'assets')
        self.server = Server(self.work, self.deadline, package,
                             ['--map-dir', os.path.join(package, 'maps', 'village'),
                              '--account', '%s:%s' % (self.ACCOUNT, self.PASSWORD)] + list(server_args),
                             timeout=self.CASE_SEC + 30)
        self.configure(self.server.port, **(config or {}))
        self.client = Client(self.PROGRAM, self.work, (), env, self.deadline)
        self.client.wait_line(r'cold-start: main menu ready')
        self.window = find_window(self.title, self.deadline)
        self.key('Return')
        self.client.wait_line(r'login screen ready')
        self.type(self.PASSWORD)
        self.key('Return')
        self.server.wait('the accepted login', lambda s: s.events('login_accepted'))
        self.client.wait_line(r'world ready|timed out')
        return self.server

    # ------------------------------------------------------------------ input

    def key(self, *keys):
        xdo('key', '--window', self.window, *keys)

    def key_down(self, key):
        xdo('keydown', '--window', self.window, key)

    def key_up(self, key):
        xdo('keyup', '--window', self.window, key)

    def type(self, text):
        xdo('type', '--window', self.window, text)

    def move(self, x, y):
        """The pointer to (x, y) of the window (display pixels)."""
        xdo('mousemove', '--window', self.window, int(x), int(y))

    def click(self, x, y, button=1):
        self.move(x, y)
        xdo('click', '--window', self.window, button)

    def drag(self, x0, y0, x1, y1, steps=8):
        self.move(x0, y0)
        xdo('mousedown', '--window', self.window, 1)
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
            time.sleep(0.02)
        xdo('mouseup', '--window', self.window, 1)

    # ------------------------------------------------------------------ what is drawn where

    def sidecar(self):
        """F12: the local entity's drawn position and the camera (x, y, zoom) of the frame it saved."""
        self.shots = getattr(self, 'shots', 0) + 1
        self.key('F12')
        self.client.wait_line(r'screenshot saved: \S+', count=self.shots)
        png = re.findall(r'screenshot saved: (\S+)', self.client.output().decode('utf-8', 'replace'))[-1]
        path = os.path.join(self.work, png[:-4] + '.txt')
        text = self.deadline.poll('the sidecar ' + path, lambda: read_text(path).count('\n') > 4 and read_text(path))
        number = r'(-?\d+\.\d+)'
        player = re.search(r'player_wx=' + number + ' player_wy=' + number, text)
        camera = re.search(r'camera_x=' + number + ' camera_y=' + number + r' zoom=(\d+\.\d+)', text)
        self.assertTrue(player and camera, text)
        return (float(player[1]), float(player[2])), tuple(float(v) for v in camera.groups())

    @staticmethod
    def screen_of(camera, x, y):
        """The display pixel of the world point (x, y) on the ground, for a camera of `sidecar`."""
        camx, camy, zoom = camera
        return ((x - y) * HALF_TILE_W + 2 * HALF_TILE_W + camx) * zoom, ((x + y) * HALF_TILE_H + camy) * zoom

    # ------------------------------------------------------------------ the way out

    def leave_world(self):
        """The Game Menu (Escape) and its Exit Game (Enter): MSG_LOGOUT, exit code 0, a clean run."""
        self.open_game_menu()
        self.key('Return')
        code = self.client.wait_exit()
        self.assertEqual(code, 0, self.client.tail())
        self.assertEqual(self.client.sanitizer_report(), [], self.client.tail(60))
        self.server.wait('the logout', lambda s: s.messages('MSG_LOGOUT'))
        self.assert_password_never_shown()

    def open_game_menu(self):
        """Escape, and the Game Menu's own line: its Enter is Exit Game only once it is open."""
        shown = self.client.count(r'Escape menu shown')
        self.key('Escape')
        self.client.wait_line(r'Escape menu shown', count=shown + 1)

    def assert_password_never_shown(self):
        secret = self.PASSWORD.encode()
        self.assertNotIn(secret, self.client.output(), 'the password appears in the client\'s output')
        for folder in ('config', 'cache'):
            for root, _, files in os.walk(os.path.join(self.work, folder)):
                for name in files:
                    with open(os.path.join(root, name), 'rb') as f:
                        self.assertNotIn(secret, f.read(), 'the password is stored in ' + name)
        if self.server:
            self.assertNotIn(self.PASSWORD, read_text(self.server.log), 'the password is in the server\'s log')


def assert_texts_whole(case, client):
    """Fails the case when its client showed a locale key in place of a text or cut a label."""
    if client:
        case.assertEqual(client.text_faults(), [], 'texts the player saw as a key or cut to fit')


def assert_assets_found(case, client):
    """Fails the case when its client looked for an asset that neither the package nor the cache
    holds: what the package's maps and definitions name, the sounds every fight plays. A case's
    MISSING_ON_PURPOSE lists the assets its server names knowing the package has none."""
    if client:
        allowed = ["'%s'" % path for path in getattr(case, 'MISSING_ON_PURPOSE', ())]
        missing = [m for m in client.missing_assets() if not any(a in m for a in allowed)]
        case.assertEqual(missing, [], 'assets the client looked for and did not find')


def start_xvfb(width=1920, height=1080):
    """An X server (Xvfb) of one screen of width by height on a display number it chooses: the
    process and the DISPLAY value (":n"), or (None, None) when Xvfb is missing or does not start.
    The caller stops it."""
    if not shutil.which('Xvfb'):
        return None, None
    read_end, write_end = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write_end), '-screen', '0', '%dx%dx24' % (width, height),
                               '-nolisten', 'tcp', '-noreset'],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    import select
    number = b''
    deadline = Deadline(30)
    while deadline.left() > 0 and not number.endswith(b'\n'):
        if not select.select([read_end], [], [], deadline.left())[0]:
            break
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        server.kill()
        server.wait()
        return None, None
    return server, ':' + number.decode().strip()


def private_display():
    """Starts an X server of this scene's own (Xvfb, 1920 by 1080) and points DISPLAY at it, so
    that no other program's windows take the scene's pointer, keys or clicks; the server stays up
    until this process ends. None when Xvfb is missing or does not start (the caller's DISPLAY
    stays), or when KESTOVA_E2E_SHARED_DISPLAY is set (to watch a scene on one's own display)."""
    if os.environ.get('KESTOVA_E2E_SHARED_DISPLAY'):
        return None
    server, display = start_xvfb()
    if not server:
        return None
    os.environ['DISPLAY'] = display
    import atexit
    atexit.register(lambda: (server.terminate(), server.wait()))
    return server


def main(doc, needs=('xdotool',), setup=None):
    """Runs the unittest cases of the calling file: --client PROGRAM --package DIR [unittest args].
    Returns 77 (skipped) without DISPLAY or one of the programs in `needs`, else 0 or 1. `setup`
    receives the parsed options before the cases run. The scene runs on an X server of its own
    when Xvfb is there (`private_display`)."""
    import argparse
    parser = argparse.ArgumentParser(description=doc.split('\n\n')[0])
    parser.add_argument('--client', required=True, help='the kestova_client program')
    parser.add_argument('--package', required=True, help='the generated asset package (assets/, config/)')
    opts, rest = parser.parse_known_args()
    opts.client = os.path.abspath(opts.client)
    opts.package = os.path.abspath(opts.package)
    missing = [p for p in needs if not shutil.which(p)]
    if not missing:
        private_display()
    if not os.environ.get('DISPLAY') or missing:
        print('skipped: needs DISPLAY and ' + ', '.join(needs))
        return SKIPPED
    WorldScene.PROGRAM, WorldScene.PACKAGE = opts.client, opts.package
    if setup:
        setup(opts)
    program = unittest.main(module='__main__', argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1
