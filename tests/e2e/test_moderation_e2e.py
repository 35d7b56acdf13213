#!/usr/bin/env python3
"""The moderation windows in the world, end to end: the real kestova_client, logged in as a
moderator (MSG_LOGIN_ACK's flag), against the scripted server's moderation scene
(tests/server/scene_moderation.py), driven with xdotool on an X display.

Ctrl+M opens the Moderation window and asks for the player list (282); the server's 272 fills it.
A click on the first row (alice), a reason typed into its field and Kick send MSG_MOD_KICK (274)
with exactly {name, reason}; the reason's letters never reach the game's key commands (its P would open
Stat Distribution). Edit
Player... asks for alice's values (316), which the server holds (--hold-player-info): Apply Stats
before they arrive sends nothing (the client says it waits for them); Refresh asks again, the
server answers with 317, and Apply Stats then sends MSG_MOD_SET_PLAYER_STATS (318) with the
server's ten values and alice's name.

Every click point is computed here from the windows' geometry, which follows the font's line
height L (the client logs it when it builds the windows): the Moderation window's content at
(20, 60 + 28), its player list at (10, c + 4) with c = L + 16, its button column at x 270, 140 by
c - 6, the k-th at y 10 + k c (Kick the third, Edit Player... the tenth), the reason field at
(95, d + c), 165 by c - 10, with d = max(9 L + 154, L + 220) + 10; the Edit Player window's content
at (80, 80 + 28), Refresh at (430, 10) and Apply Stats at (370, 5 L + 70), L + 10 high. The test
waits on the server's log and the client's lines, never on sleeps alone.

usage: test_moderation_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import os
import re
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

TITLE_BAR = 28
REASON = 'spam p'  # P opens Stat Distribution when a key command gets it


class Moderation:
    def __init__(self, L):
        self.L = L
        self.c = L + 16
        self.d = max(9 * L + 154, L + 220) + 10
        self.X, self.Y = 20, 60 + TITLE_BAR

    def first_row(self):
        return self.X + 10 + 60, self.Y + self.c + 4 + 8

    def button(self, k):
        return self.X + 270 + 70, self.Y + 10 + k * self.c + (self.c - 6) / 2

    def reason(self):
        return self.X + 95 + 60, self.Y + self.d + self.c + (self.c - 10) / 2


class Editor:
    def __init__(self, L):
        self.L = L
        self.X, self.Y = 80, 80 + TITLE_BAR
        self.B = L + 10

    def refresh(self):
        return self.X + 430 + 40, self.Y + 10 + self.B / 2

    def apply(self):
        return self.X + 370 + 70, self.Y + 5 * self.L + 70 + self.B / 2


KICK, EDIT_PLAYER = 2, 9
EDIT_VALUES = [7, 1234, 3, 250, 12, 11, 10, 13, 9, 10]  # the scene's


class ModerationScene(e2e_util.WorldScene):
    def fields(self, name):
        """(ints after the type and the sequence, strings) of the client's messages of the name."""
        return [(m['ints'][2:], m.get('strings', [])) for m in self.server.messages(name)]

    def test_kick_and_edit_a_player(self):
        server = self.enter_world('--moderator', '1', '--moderation-scene', '--hold-player-info')
        client = self.client
        client.wait_line(r'mod_ui: windows built, line height \d+')
        L = int(re.search(r'line height (\d+)', [l for l in client.lines() if 'mod_ui: windows built' in l][0]).group(1))
        mod, editor = Moderation(L), Editor(L)

        # Ctrl+M: the window and the 282; the server's 272.
        self.key('ctrl+m')
        client.wait_line(r'mod_ui: moderation panel opened')
        server.wait_message('MSG_MOD_PLAYER_LIST_REQUEST')
        client.wait_line(r'mod_ui: player list, 3 players')

        # A row, a reason, Kick.
        self.click(*mod.first_row())
        self.click(*mod.reason())
        self.type(REASON)
        time.sleep(0.3)
        self.click(*mod.button(KICK))
        kick = server.wait_message('MSG_MOD_KICK')[0]
        self.assertEqual(kick['ints'][2:], [], kick)
        self.assertEqual(kick.get('strings'), ['alice', REASON], kick)
        client.wait_line(r'mod action: ui\.mod\.kick_done \(success\)')
        self.assertEqual(client.count(r'stat_ui: opened'), 0, 'the typed P reached the key commands')

        # Edit Player...: 316 held; Apply before the values: nothing.
        self.click(*mod.button(EDIT_PLAYER))
        request = server.wait_message('MSG_MOD_EDIT_PLAYER_REQUEST')[0]
        self.assertEqual(request.get('strings'), ['alice'], request)
        server.wait('the held values', lambda s: [e for e in s.events('scene_moderation')
                                                  if e.get('step') == 'player_info_held'])
        time.sleep(0.3)
        self.click(*editor.apply())
        client.wait_line(r'mod_ui: Apply Stats waits for the values of alice')
        self.assertEqual(self.fields('MSG_MOD_SET_PLAYER_STATS'), [])

        # Refresh: the 317; then Apply sends the server's values.
        self.click(*editor.refresh())
        server.wait_message('MSG_MOD_EDIT_PLAYER_REQUEST', count=2)
        client.wait_line(r'mod_ui: player info for alice, 2 items')
        self.click(*editor.apply())
        stats = server.wait_message('MSG_MOD_SET_PLAYER_STATS')[0]
        self.assertEqual(stats['ints'][2:], EDIT_VALUES, stats)
        self.assertEqual(stats.get('strings'), ['alice'], stats)
        time.sleep(0.5)
        self.assertEqual(len(self.fields('MSG_MOD_SET_PLAYER_STATS')), 1, 'exactly one 318')

        self.key('ctrl+m')  # closes the five windows
        time.sleep(0.3)
        self.leave_world()


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
