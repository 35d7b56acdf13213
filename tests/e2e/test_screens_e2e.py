#!/usr/bin/env python3
"""The client program end to end: xdotool drives the real kestova_client on an X display against
the scripted game server (tests/server/scripted_server.py), through the main menu, the retry
dialog, the login and account creation, the intro and the stat roll.

Every wait is a bounded poll on what the two programs write: the server's JSON log (one line per
client message or event) and the client's log lines. Each case has its own time bound, and no
typed password may appear in any byte the client writes.

usage: test_screens_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, '..', 'server', 'scripted_server.py')
SKIPPED = 77
CASE_SEC = 60.0  # the bound of one case, from its start
POLL_SEC = 0.02

# What the tests' own locale says for the reason key the server sends with a refused login.
REASON_KEY = 'ui.login_screen.wrong_password'
REASON_TEXT = 'That password is not right. Try again.'

SANITIZER_REPORT = re.compile(r'^==\d+==ERROR|SUMMARY: (Address|UndefinedBehavior|Leak)Sanitizer|runtime error:')

OPTS = None  # --client and --package, set by main()


def free_port():
    """A loopback port nothing listens on (closed again at once)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return self.end - time.monotonic()

    def poll(self, what, probe):
        """probe() until it gives something true, or fail with what was awaited."""
        while True:
            found = probe()
            if found:
                return found
            if self.left() <= 0:
                raise AssertionError('timed out waiting for ' + what)
            time.sleep(POLL_SEC)


class Client:
    """The client program in its working folder; its standard output and error kept whole."""

    def __init__(self, work, deadline):
        self.deadline = deadline
        self.lock = threading.Lock()
        self.out = bytearray()
        self.err = bytearray()
        env = dict(os.environ, ALSOFT_DRIVERS='null')
        self.proc = subprocess.Popen([OPTS.client], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.readers = [threading.Thread(target=self.read, args=(self.proc.stdout, self.out), daemon=True),
                        threading.Thread(target=self.read, args=(self.proc.stderr, self.err), daemon=True)]
        for r in self.readers:
            r.start()

    def read(self, stream, into):
        for chunk in iter(lambda: stream.read1(65536), b''):
            with self.lock:
                into.extend(chunk)

    def lines(self):
        with self.lock:
            text = bytes(self.err).decode('utf-8', errors='replace') + bytes(self.out).decode('utf-8', errors='replace')
        return text.splitlines()

    def count(self, pattern):
        return sum(1 for line in self.lines() if re.search(pattern, line))

    def wait_line(self, pattern, count=1):
        """Waits until `count` log lines match the pattern; fails early if the program ended."""
        def probe():
            if self.count(pattern) >= count:
                return True
            if self.proc.poll() is not None:
                for r in self.readers:
                    r.join(1)
                if self.count(pattern) >= count:
                    return True
                raise AssertionError('the client ended (code %s) before %d line(s) matching %r:\n%s' %
                                     (self.proc.returncode, count, pattern, '\n'.join(self.lines()[-30:])))
            return False
        try:
            return self.deadline.poll('client line %r' % pattern, probe)
        except AssertionError as e:
            raise AssertionError('%s\nclient output:\n%s' % (e, '\n'.join(self.lines()[-30:]))) from None

    def wait_exit(self):
        try:
            code = self.proc.wait(timeout=max(0.1, self.deadline.left()))
        except subprocess.TimeoutExpired:
            raise AssertionError('the client did not end:\n' + '\n'.join(self.lines()[-30:])) from None
        self.join()
        return code

    def join(self):
        for r in self.readers:
            r.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def output(self):
        with self.lock:
            return bytes(self.out) + bytes(self.err)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.join()


class Server:
    """The scripted server on a free loopback port (or the given one), its log a JSON-lines file."""

    def __init__(self, work, deadline, args, port=0):
        self.deadline = deadline
        self.log = os.path.join(work, 'server.jsonl')
        port_file = os.path.join(work, 'server.port')
        if os.path.exists(port_file):
            os.unlink(port_file)
        with open(os.path.join(work, 'server.err'), 'wb') as err:
            self.proc = subprocess.Popen([sys.executable, SERVER, '--port', str(port), '--port-file', port_file,
                                          '--package', os.path.join(OPTS.package, 'assets'), '--log', self.log,
                                          '--timeout', str(CASE_SEC + 30)] + args,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        self.port = int(deadline.poll('the scripted server\'s port', lambda: read_text(port_file).strip()))

    def records(self):
        records = []
        for line in read_text(self.log).splitlines():
            try:
                records.append(json.loads(line))
            except ValueError:
                pass  # a line still being written
        return records

    def messages(self, name):
        return [r for r in self.records() if r.get('name') == name]

    def events(self, event):
        return [r for r in self.records() if r.get('event') == event]

    def wait(self, what, probe):
        return self.deadline.poll('server log: ' + what, lambda: probe(self))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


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


class ScreensCase(unittest.TestCase):
    """One client in a working folder of its own: the package's assets (its players folder with a
    second type, "woman"), a locale with a unique window title and the reason's translation, and a
    configuration naming the server's port."""

    serial = 0

    def setUp(self):
        self.deadline = Deadline(CASE_SEC)
        self.work = tempfile.mkdtemp(prefix='kestova-e2e-')
        self.client = None
        self.server = None
        ScreensCase.serial += 1
        self.title = 'Kestova E2E %d-%d' % (os.getpid(), ScreensCase.serial)
        assets = os.path.join(self.work, 'assets')
        package = os.path.join(OPTS.package, 'assets')
        os.makedirs(os.path.join(assets, 'locale'))
        os.makedirs(os.path.join(assets, 'players', 'woman'))
        for name in os.listdir(package):
            if name not in ('locale', 'players'):
                os.symlink(os.path.join(package, name), os.path.join(assets, name))
        for name in os.listdir(os.path.join(package, 'players')):
            os.symlink(os.path.join(package, 'players', name), os.path.join(assets, 'players', name))
        with open(os.path.join(assets, 'players', 'woman', 'type.json'), 'w') as f:
            json.dump({'display_name': 'Woman'}, f)
        for name in os.listdir(os.path.join(package, 'locale')):
            with open(os.path.join(package, 'locale', name), encoding='utf-8') as f:
                locale = json.load(f)
            locale['ui.main.window_title'] = self.title
            locale[REASON_KEY] = REASON_TEXT
            with open(os.path.join(assets, 'locale', name), 'w', encoding='utf-8') as f:
                json.dump(locale, f)
        os.makedirs(os.path.join(self.work, 'config'))

    def tearDown(self):
        if self.client:
            self.client.stop()
        if self.server:
            self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    # ------------------------------------------------------------------ set-up steps

    def configure(self, port, last_login=None):
        with open(os.path.join(OPTS.package, 'config', 'client.default.json'), encoding='utf-8') as f:
            config = json.load(f)
        config.update(server_host='127.0.0.1', server_port=port, fullscreen=False, maximized=False,
                      show_intro=True, ssl_enabled=False, world_ready_timeout_sec=3.0, skip_asset_prewarm=1)
        with open(os.path.join(self.work, 'config', 'client.json'), 'w', encoding='utf-8') as f:
            json.dump(config, f, indent=2)
        if last_login is not None:
            with open(os.path.join(self.work, 'config', 'last_login.txt'), 'wb') as f:
                f.write(last_login)

    def start_server(self, *args, port=0):
        self.server = Server(self.work, self.deadline, list(args), port)
        return self.server

    def start_client(self):
        self.client = Client(self.work, self.deadline)
        self.client.wait_line(r'cold-start: main menu ready')
        found = subprocess.run(['xdotool', 'search', '--sync', '--name', '^%s$' % re.escape(self.title)],
                               capture_output=True, text=True, timeout=max(1.0, self.deadline.left()))
        ids = found.stdout.split()
        self.assertTrue(ids, 'no window named %r' % self.title)
        self.window = ids[0]
        return self.client

    def key(self, *keys):
        xdo('key', '--window', self.window, *keys)

    def type(self, text):
        xdo('type', '--window', self.window, text)

    def log_in_at_menu(self):
        """Start on the menu (its Enter key), then the login screen with the server's manifest."""
        self.key('Return')
        self.client.wait_line(r'login screen ready')

    def expect_exit(self, code=0):
        self.assertEqual(self.client.wait_exit(), code, '\n'.join(self.client.lines()[-30:]))
        # A sanitizer build reports on standard error; the report fails the case even after a clean exit.
        report = [line for line in self.client.lines() if SANITIZER_REPORT.search(line)]
        self.assertEqual(report, [], '\n'.join(self.client.lines()[-60:]))

    def assert_never_shown(self, *secrets):
        """No byte of the client's output, and no file it wrote (configuration, cache), holds a password."""
        written = {}
        for folder in ('config', 'cache'):
            for root, _, files in os.walk(os.path.join(self.work, folder)):
                for name in files:
                    with open(os.path.join(root, name), 'rb') as f:
                        written[os.path.join(root, name)] = f.read()
        output = self.client.output()
        for secret in secrets:
            self.assertNotIn(secret.encode(), output, 'a password appears in the client\'s output')
            for path, data in written.items():
                self.assertNotIn(secret.encode(), data, 'a password is stored in ' + path)

    def finish_character(self, type_steps):
        """The intro (skipped with Escape) and the stat roll: the type chosen with `type_steps`
        presses of Down in the type box, then Keep by the keyboard (Tab to it, Enter)."""
        self.client.wait_line(r'intro_screen: loaded \d+ page')
        self.key('Escape')
        self.client.wait_line(r'Stat roll #1 shown')
        self.key('Tab')  # the type box takes the focus first
        for _ in range(type_steps):
            self.key('Down')
        self.key('Tab', 'Tab', 'Return')  # past Roll to Keep
        self.client.wait_line(r'Stats confirmed, entering game world')

    def leave_world(self, server):
        """In the world: Escape opens the Game Menu and Enter is its Exit Game; the client logs out."""
        self.client.wait_line(r'profile: recording started|sprite_prewarm: skipped|Client entity_id set to')
        self.client.wait_line(r'world ready|timed out')
        self.key('Escape')
        time.sleep(0.3)
        self.key('Return')
        self.expect_exit(0)
        server.wait('the logout', lambda s: s.messages('MSG_LOGOUT'))
        self.assertEqual(self.client.count(r'Client exiting'), 1)

    # ------------------------------------------------------------------ cases

    def test_escape_on_the_menu_exits_0(self):
        self.configure(free_port())
        self.start_client()
        self.key('Escape')
        self.expect_exit(0)
        self.assertEqual(self.client.count(r'Connecting to server'), 0)

    def test_without_a_server_the_retry_dialog_retries_on_enter_and_exits_on_escape(self):
        port = free_port()
        self.configure(port)
        self.start_client()
        self.key('Return')
        self.client.wait_line(r'showing retry dialog')
        self.assertEqual(self.client.count(r'Connecting to server 127\.0\.0\.1:%d\b' % port), 1)
        self.key('Return')
        self.client.wait_line(r'showing retry dialog', count=2)
        self.assertEqual(self.client.count(r'Connecting to server 127\.0\.0\.1:%d\b' % port), 2)
        self.key('Escape')
        self.expect_exit(0)

    def test_a_retry_reaches_a_server_started_after_the_dialog(self):
        port = free_port()
        self.configure(port)
        self.start_client()
        self.key('Return')
        self.client.wait_line(r'showing retry dialog')
        self.start_server('--account', 'knight:Opal-Sesame7', port=port)
        self.assertEqual(self.server.port, port)
        self.key('Return')
        self.client.wait_line(r'login screen ready')
        self.server.wait('the handshake', lambda s: s.messages('MSG_HANDSHAKE'))
        # The login window's Exit button, by the keyboard: name, password, Login, Create Account, Exit.
        self.key('Tab', 'Tab', 'Tab', 'Tab', 'Return')
        self.expect_exit(0)

    def test_seeded_name_focuses_the_password_and_a_wrong_one_shows_the_translated_reason(self):
        password, wrong = 'Opal-Sesame7', 'quartz9wrong'
        server = self.start_server('--account', 'knight:' + password)
        self.configure(server.port, last_login=b'knight\r\n')
        self.start_client()
        self.log_in_at_menu()
        # The name came from the file and the focus is on the password: what is typed is the password.
        self.type(wrong)
        self.key('Return')
        server.wait('the refused login', lambda s: s.events('login_rejected'))
        self.assertEqual([m['strings'] for m in server.messages('MSG_LOGIN')], [['knight', wrong]])
        self.client.wait_line(r'login screen: ' + re.escape(REASON_TEXT))
        self.key(*['BackSpace'] * len(wrong))
        self.type(password)
        self.key('Return')
        server.wait('the accepted login', lambda s: s.events('login_accepted'))
        self.assertEqual([m['strings'] for m in server.messages('MSG_LOGIN')], [['knight', wrong], ['knight', password]])
        self.client.wait_line(r'Login successful')
        self.leave_world(server)
        self.assertEqual(server.messages('MSG_STAT_ROLL_REQUEST'), [])  # not a first login
        self.assertEqual(read_text(os.path.join(self.work, 'config', 'last_login.txt')), 'knight\n')
        self.assert_never_shown(password, wrong)

    def test_create_an_account_then_log_in_with_it(self):
        password = 'Wren-Song42'
        server = self.start_server()
        self.configure(server.port)
        self.start_client()
        self.log_in_at_menu()
        # No name is known: the focus is on the name field. Create Account is two stops past the password.
        self.key('Tab', 'Tab', 'Tab', 'Return')
        self.type('wren')
        self.key('Tab')
        self.type(password)
        self.key('Tab')
        self.type(password)
        self.key('Return')
        server.wait('the new account', lambda s: s.events('account_created'))
        self.assertEqual([m['strings'] for m in server.messages('MSG_CREATE_ACCOUNT')], [['wren', password]])
        self.client.wait_line(r'login screen: Account created')
        # Back on the login with the new name: the focus is on the password.
        self.type(password)
        self.key('Return')
        server.wait('the accepted login', lambda s: s.events('login_accepted'))
        self.assertEqual([m['strings'] for m in server.messages('MSG_LOGIN')], [['wren', password]])
        self.finish_character(type_steps=0)
        self.leave_world(server)
        self.assertEqual([m['strings'] for m in server.messages('MSG_STAT_CONFIRM')], [['man']])
        self.assert_never_shown(password)

    def test_a_first_login_rolls_once_and_keep_sends_the_chosen_type(self):
        password = 'Opal-Sesame7'
        server = self.start_server('--account', 'knight:%s:first' % password)
        self.configure(server.port, last_login=b'knight\r\n')
        self.start_client()
        self.log_in_at_menu()
        self.type(password)
        self.key('Return')
        self.client.wait_line(r'Login accepted: entity_id=7 first_login=1')
        self.finish_character(type_steps=1)  # "man", then "woman"
        self.leave_world(server)
        self.assertEqual(len(server.messages('MSG_STAT_ROLL_REQUEST')), 1)
        self.assertEqual([m['strings'] for m in server.messages('MSG_STAT_CONFIRM')], [['woman']])
        self.assertEqual([e['success'] for e in server.events('stat_confirm')], [1])
        self.assert_never_shown(password)


def main():
    global OPTS
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--client', required=True, help='the kestova_client program')
    parser.add_argument('--package', required=True, help='the generated asset package (assets/, config/)')
    OPTS, rest = parser.parse_known_args()
    if not os.environ.get('DISPLAY') or not shutil.which('xdotool'):
        print('skipped: needs DISPLAY and xdotool')
        return SKIPPED
    OPTS.client = os.path.abspath(OPTS.client)
    OPTS.package = os.path.abspath(OPTS.package)
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
