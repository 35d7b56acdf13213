#!/usr/bin/env python3
"""A lost link at each phase of the main road, end to end: the real kestova_client in its profiling
mode (it logs in by itself) against the scripted server, which closes or resets the first
connection at the phase under test (--drop-at).

Before the world (the handshake, before the manifest, during the download, at the login) the run
ends with exit code 1 on the loss itself: one clear line names it, no wait runs out on the dead link
(no "did not respond", no stall time-out, no unanswered login) and the log does not fill up with
one line per poll. In the world the client notices the loss, shows the countdown and reconnects 5 s
later to the same server (which plays on with later connections): the new link carries the
handshake as sequence 1 and the login as 2, and the game then ends cleanly from the Game Menu, its
logout on the new link. (The run's frame count is only an upper bound there: a busy machine draws
few frames a second, and the scene ends the run once it has seen what it waits for.)

usage: test_link_loss_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import json
import os
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402
from e2e_util import Client, Deadline, Server  # noqa: E402

ACCOUNT, PASSWORD = e2e_util.WorldScene.ACCOUNT, 'kn1ght-Drop-pw'
# A wait that ran out instead of the loss being seen.
RAN_OUT = ('did not respond', 'did not send asset manifest', 'no reply within', 'stalled with',
           'no answer to the login', 'timeouted')
# Before the world: the phase, the line that names the loss.
BEFORE_THE_WORLD = [
    ('handshake', r'Connection lost during the handshake'),
    ('handshake:reset', r'Connection lost during the handshake'),
    ('manifest', r'Connection lost before the asset manifest'),
    ('download:reset', r'Asset sync: the connection was lost with \d+ request\(s\) unanswered'),
    ('login', r"profile: the connection was lost before the login's answer"),
    ('login:reset', r"profile: the connection was lost before the login's answer"),
]
# Frames the in-world run may draw: more than it draws before the scene ends it from the Game Menu.
UNENDING_FRAMES = 100000


class LinkLoss(e2e_util.WorldScene):
    def setUp(self):
        super().setUp()
        # The server's package differs in one required file, so that the client has to download.
        self.server_package = os.path.join(self.work, 'server-package')
        shutil.copytree(os.path.join(self.PACKAGE, 'assets'), self.server_package, symlinks=False)
        path = os.path.join(self.server_package, 'weapons', 'short-sword.json')
        with open(path, encoding='utf-8') as f:
            doc = json.load(f)
        with open(path, 'w', encoding='utf-8') as f:
            json.dump(doc, f, indent=5)

    def run_client(self, deadline, drop_at, frames):
        self.server = Server(self.work, deadline, self.server_package,
                             ['--map-dir', os.path.join(self.server_package, 'maps', 'village'),
                              '--account', '%s:%s' % (ACCOUNT, PASSWORD), '--drop-at', drop_at])
        self.configure(self.server.port)
        # The password from the environment, as the README shows it: no switch holds it.
        self.client = Client(self.PROGRAM, self.work, ['--profile', str(frames), '--profile-user', ACCOUNT],
                             {'KESTOVA_PROFILE_PASS': PASSWORD}, deadline=deadline)
        return self.client

    def assert_no_wait_ran_out(self):
        for line in self.client.lines():
            for text in RAN_OUT:
                self.assertNotIn(text, line, self.client.tail())
        self.assertEqual(self.client.sanitizer_report(), [], self.client.tail(60))
        self.assertNotIn(PASSWORD.encode(), self.client.output(), 'the password appears in the output')

    def test_a_loss_before_the_world_ends_the_run_on_the_loss_itself(self):
        for drop_at, named in BEFORE_THE_WORLD:
            with self.subTest(drop_at=drop_at):
                deadline = Deadline(120)
                client = self.run_client(deadline, drop_at, 100)
                self.assertEqual(client.wait_exit(deadline), 1, client.tail())
                self.assertTrue(self.server.events('drop'), 'the server never reached ' + drop_at)
                self.assertEqual(client.count(named), 1, client.tail())
                self.assert_no_wait_ran_out()
                errors = [l for l in client.lines() if l.startswith('ERR:')]
                self.assertLessEqual(len(errors), 4, '\n'.join(errors))
                self.assertFalse(client.times(r'profile: recording started'))
                client.stop()
                self.server.stop()
                self.client, self.server = None, None

    def test_a_loss_in_the_world_is_reconnected_and_the_run_goes_on(self):
        deadline = Deadline(180)
        client = self.run_client(deadline, 'world:reset', UNENDING_FRAMES)
        client.wait_line(r'server disconnected', deadline=deadline)
        client.wait_line(r'reconnect attempt 1$', deadline=deadline)
        client.wait_line(r'reconnected', deadline=deadline)
        lost = client.times(r'server disconnected')[0]
        first = client.times(r'reconnect attempt 1$')[0]
        self.assertGreater(first - lost, 3.5, 'the first attempt waits its 5 s pause')  # stamped as read here
        self.assertEqual(client.count(r'reconnect attempt \d+$'), 1, client.tail())
        self.window = e2e_util.find_window(self.title, deadline)
        self.leave_world()
        self.assertTrue([m for m in self.server.messages('MSG_LOGOUT') if m['conn'] == 2], 'the logout on the new link')
        self.assert_no_wait_ran_out()
        second = [m for m in self.server.messages() if m['conn'] == 2]
        self.assertGreaterEqual(len(second), 2, second)
        self.assertEqual((second[0]['type'], second[0]['ints'][1]), (1, 1), 'the handshake as sequence 1')
        self.assertEqual((second[1]['type'], second[1]['ints'][1]), (80, 2), 'the login as sequence 2')
        self.assertTrue(any(m['type'] == 54 for m in second), 'the new link asks for the clock again')


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
