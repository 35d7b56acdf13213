#!/usr/bin/env python3
"""A server that falls silent in the world, end to end: the real kestova_client logs in through the
menu against the scripted server, whose first connection answers a few clock requests and then
sends nothing more with its socket open (--go-silent), after beginning a 1 GiB frame it never
finishes (--unfinished-frame huge). The client says so in one line once its silence bound has
passed since the last whole message (and not a second later), shows the countdown and reconnects
5 s later to the same server, which plays on with later connections; the game then ends cleanly
from the Game Menu.

usage: test_link_silence_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import os
import re
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

SILENCE_SEC = 20.0  # the client's bound (RECONNECT_SILENCE_SEC)
ANSWERED = 6       # clock requests the server answers before it falls silent
SILENT_LINE = r'server silent for 20 s'


class LinkSilence(e2e_util.WorldScene):
    def test_a_server_silent_in_the_world_is_lost_at_the_bound_and_reconnected(self):
        server = self.enter_world('--go-silent', str(ANSWERED), '--unfinished-frame', 'huge')
        client = self.client
        server.wait('the server falling silent', lambda s: s.events('silent'))
        # The last request the server answered, as its log stamped its arrival: its answer is the
        # last whole frame the client gets. (The next request, which makes the server fall silent,
        # comes one request interval later, or later still on a busy machine.)
        requests = [m for m in server.messages('MSG_CLOCK_SYNC_REQUEST') if m['conn'] == 1]
        last_answer = requests[ANSWERED - 1]['time']
        client.wait_line(SILENT_LINE)
        # The client's line as read here, on the same clock: a late read only makes it later.
        noticed = client.times(SILENT_LINE)[0] + (time.time() - time.monotonic())
        self.assertGreater(noticed - last_answer, SILENCE_SEC - 1.0, client.tail())
        # The client's own measure of the silence when it gave the link up: the bound, not a second more.
        ended = [re.search(r'link ended: no whole frame for ([0-9.]+) s', l) for l in client.lines()]
        measured = [float(m.group(1)) for m in ended if m]
        self.assertEqual(len(measured), 1, client.tail())
        self.assertGreaterEqual(measured[0], SILENCE_SEC)
        self.assertLessEqual(measured[0], SILENCE_SEC + 1.0)
        self.assertEqual(client.count(r'receiving a frame of 1073741824 bytes'), 1, client.tail())
        self.assertEqual(client.count(SILENT_LINE), 1)
        client.wait_line(r'server disconnected')
        client.wait_line(r'reconnect attempt 1$')
        client.wait_line(r'reconnected')
        self.assertEqual(client.count(r'server disconnected'), 1, client.tail())
        second = [m for m in server.messages() if m['conn'] == 2]
        self.assertGreaterEqual(len(second), 2, second)
        self.assertEqual((second[0]['type'], second[0]['ints'][1]), (1, 1), 'the handshake as sequence 1')
        self.assertEqual((second[1]['type'], second[1]['ints'][1]), (80, 2), 'the login as sequence 2')
        self.leave_world()
        self.assertTrue([m for m in server.messages('MSG_LOGOUT') if m['conn'] == 2], 'the logout on the new link')


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
