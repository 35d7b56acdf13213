#!/usr/bin/env python3
"""The client program end to end: xdotool drives the real kestova_client on an X display against
the scripted game server (tests/server/scripted_server.py), through the main menu (and its end by
SIGINT), the retry dialog, the login and account creation, the intro and the stat roll.

Every wait is a bounded poll on what the two programs write: the server's JSON log (one line per
client message or event) and the client's log lines. Each case has its own time bound, and no
typed password may appear in any byte the client writes.

usage: test_screens_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import json
import os
import re
import signal
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402
from e2e_util import Client, Deadline, Server, find_window, free_port, read_text, xdo  # noqa: E402

CASE_SEC = 60.0  # the bound of one case, from its start

# The scripted server's log shows a password as this; what the client sent shows in its answers.
HIDDEN = '<hidden>'
# What the tests' own locale says for the reason key the server sends with a refused login.
REASON_KEY = 'ui.login_screen.wrong_password'
REASON_TEXT = 'That password is not right. Try again.'


OPTS = None  # --client and --package, set by main()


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
        e2e_util.leave_work(self.work, self.client)
        e2e_util.assert_texts_whole(self, self.client)
        e2e_util.assert_assets_found(self, self.client)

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
        self.server = Server(self.work, self.deadline, os.path.join(OPTS.package, 'assets'), list(args), port,
                             timeout=CASE_SEC + 30)
        return self.server

    def start_client(self):
        self.client = Client(OPTS.client, self.work, (), None, self.deadline)
        self.client.wait_line(r'cold-start: main menu ready')
        self.window = find_window(self.title, self.deadline)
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
        self.assertEqual(self.client.sanitizer_report(), [], self.client.tail(60))

    def assert_never_shown(self, *secrets):
        """No byte of the client's output, no file it wrote (configuration, cache) and not the server's
        log beside them holds a password."""
        written = {}
        for folder in ('config', 'cache'):
            for root, _, files in os.walk(os.path.join(self.work, folder)):
                for name in files:
                    with open(os.path.join(root, name), 'rb') as f:
                        written[os.path.join(root, name)] = f.read()
        if self.server:
            written[self.server.log] = read_text(self.server.log).encode()  # beside the client's files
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
        shown = self.client.count(r'Escape menu shown')
        self.key('Escape')
        self.client.wait_line(r'Escape menu shown', count=shown + 1)  # Enter is Exit Game once it is open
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

    def test_sigint_on_the_menu_ends_the_client_by_the_signal_after_its_exit(self):
        self.configure(free_port())
        self.start_client()
        self.client.proc.send_signal(signal.SIGINT)
        self.expect_exit(-signal.SIGINT)
        self.assertEqual(self.client.count(r'SIGINT received: the client saves what it keeps and exits'), 1)
        self.assertEqual(self.client.count(r'Client exiting'), 1)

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
        self.assertEqual([m['strings'] for m in server.messages('MSG_LOGIN')], [['knight', HIDDEN]])
        self.client.wait_line(r'login screen: ' + re.escape(REASON_TEXT))
        self.key(*['BackSpace'] * len(wrong))
        self.type(password)
        self.key('Return')
        server.wait('the accepted login', lambda s: s.events('login_accepted'))
        self.assertEqual([m['strings'] for m in server.messages('MSG_LOGIN')], [['knight', HIDDEN]] * 2)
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
        self.assertEqual([m['strings'] for m in server.messages('MSG_CREATE_ACCOUNT')], [['wren', HIDDEN]])
        self.client.wait_line(r'login screen: Account created')
        # Back on the login with the new name: the focus is on the password.
        self.type(password)
        self.key('Return')
        server.wait('the accepted login', lambda s: s.events('login_accepted'))
        self.assertEqual([m['strings'] for m in server.messages('MSG_LOGIN')], [['wren', HIDDEN]])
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

    def test_a_link_lost_at_the_login_says_so_once_and_a_press_waits_for_nothing(self):
        password = 'Opal-Sesame7'
        server = self.start_server('--account', 'knight:' + password, '--drop-at', 'login')
        self.configure(server.port, last_login=b'knight\r\n')
        self.start_client()
        self.log_in_at_menu()
        self.type(password)
        self.key('Return')
        server.wait('the dropped link', lambda s: s.events('drop'))
        lost = 'login screen: Server disconnected'
        self.client.wait_line(lost)
        # Login again on the dead link: the screen says so at once and sends nothing.
        self.key('Return')
        self.client.wait_line(r'login screen: pressed on a lost link, nothing sent')
        # The focus is still on the password: its Tab stops are Login, Create Account, Exit.
        self.key('Tab', 'Tab', 'Tab', 'Return')
        self.expect_exit(0)
        lines = self.client.lines()
        self.assertEqual(self.client.count(lost), 1, self.client.tail())
        after = lines[next(i for i, l in enumerate(lines) if lost in l):]
        for waiting in ('login screen: Connecting...', 'login screen: Waiting for server...'):
            self.assertFalse([l for l in after if waiting in l], 'a press on the lost link waits:\n' + '\n'.join(after))
        self.assertEqual(len(server.messages('MSG_LOGIN')), 1)
        self.assert_never_shown(password)


def set_options(opts):
    global OPTS
    OPTS = opts


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__, needs=('xdotool',), setup=set_options))
