#!/usr/bin/env python3
"""The friends and party windows, the context menu, the world map and the game menu in the world,
end to end: the real kestova_client against the scripted server's party scene
(tests/server/scene_party.py), driven with xdotool on an X display.

The server sends friends (Ann offline, Bob and Cid online), a party led by the player (the player
and Cid), landmarks, an overview of the village and an invitation from Eve. The test declines the
invitation (MSG_PARTY_INVITE_REPLY {0, 15}); opens Friends by its key (O), types Dan and clicks
Add (MSG_FRIEND_ADD "Dan"); right-clicks Bob's row and picks Invite in the context menu (MSG_CHAT
"/invite Bob"); picks Whisper on Bob's row and types a line (MSG_CHAT {whisper} "hello" to
"Bob"); closes Friends; picks Round-Robin in the party window's loot selector
(MSG_PARTY_LOOT_MODE {1}); answers the server's roll with Need (MSG_PARTY_LOOT_VOTE {31, 1});
opens the world map (Shift+M), zooms it one wheel step and closes it with Escape (the saved
configuration's world_map_zoom is 1.5); then Escape and Enter in the game menu: MSG_LOGOUT and
exit code 0.

Every click point is computed here from the windows' geometry: a title bar of 28
pixels above a window's content; Friends 340 by 440 centred on the 1920 by 1080 display, its name
field at (10, 10) 170 by 26, Add at (186, 10) 68 by 26 and Close at (260, 10) 70 by 26, its rows from
y 72 every 22 pixels with their text from x 28; the context menu (no title bar) at the pointer,
its buttons from (3, 28), 156 by 24; the party window at (8, 120), 54 pixels a member, the friend
picker's line of 28 when a friend is online, the loot selector (208 by 22) two lines of 28 below
the name field; the invitation 360 by 150 centred, Decline at (200, 80) 130 by 32; the loot roll
360 by 180 at ((1920 - 360) / 2, (1080 - 180) x 0.4), Need at (20, 70) 100 by 36. The test waits
on the server's log and the client's lines, never on sleeps alone.

usage: test_party_map_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

DISPLAY_W, DISPLAY_H = 1920, 1080
TITLE_BAR = 28
EVE, ROLL = 15, 31


def centre(x, y, w, h):
    return x + w / 2, y + h / 2


class Friends:
    W, H = 340, 440
    X, Y = (DISPLAY_W - W) / 2, (DISPLAY_H - H) / 2 + TITLE_BAR  # the content's origin
    NAME = centre(X + 10, Y + 10, 170, 26)
    ADD = centre(X + 186, Y + 10, 68, 26)
    CLOSE = centre(X + 260, Y + 10, 70, 26)

    @classmethod
    def row(cls, i):
        """Inside the i-th row's text, well left of its remove button."""
        return cls.X + 28 + 80, cls.Y + 72 + 22 * i + 9


class ContextMenu:
    @staticmethod
    def button(at, i):
        return centre(at[0] + 3, at[1] + 28 + 24 * i, 156, 24)


class PartyWindow:
    X, Y = 8, 120 + TITLE_BAR
    MEMBERS = 2
    NAME_LINE = MEMBERS * 54 + 4 + 28  # below the members and the friend picker
    LOOT = (X + 4, Y + NAME_LINE + 2 * 28, 208, 22)

    @classmethod
    def loot_selector(cls):
        return centre(*cls.LOOT)

    @classmethod
    def loot_item(cls, i):
        """The list opens below the selector; 36 pixels down lies inside its second item whether an
        item is the selector's 22 pixels or the font's line and padding (26)."""
        assert i == 1
        x, y, w, h = cls.LOOT
        return x + w / 2, y + h + 36


class Invite:
    X, Y = (DISPLAY_W - 360) / 2, (DISPLAY_H - 150) / 2 + TITLE_BAR
    DECLINE = centre(X + 200, Y + 80, 130, 32)


class LootRoll:
    X, Y = (DISPLAY_W - 360) / 2, (DISPLAY_H - 180) * 0.4 + TITLE_BAR
    NEED = centre(X + 20, Y + 70, 100, 36)


class PartyMapScene(e2e_util.WorldScene):
    def sent(self, name, *fields):
        """The client's messages of the name whose first ints after the type and the sequence are these."""
        return [m for m in self.server.messages(name) if m['ints'][2:2 + len(fields)] == list(fields)]

    def wait_sent(self, what, name, *fields):
        self.server.wait(what, lambda s: self.sent(name, *fields))

    def step(self, what, step):
        self.server.wait(what, lambda s: [e for e in s.events('scene_party') if e.get('step') == step])

    def test_friends_party_loot_world_map_and_game_menu(self):
        self.enter_world('--party-scene')
        client = self.client
        client.wait_line(r'friends_ui: list of 3 friend\(s\), 2 online')
        client.wait_line(r'party_ui: party 1, 2 member\(s\), leader 7, loot mode 0')
        client.wait_line(r'landmark catalogue: 2 place\(s\)')
        client.wait_line(r"map_view_cache: stored 'village' 8x8 sub-cells \(cell=8 tiles, \+height, \+tree\)")
        client.wait_line(r'party_ui: invitation from Eve \(15\)')

        # The invitation declined.
        self.click(*Invite.DECLINE)
        self.wait_sent('the invitation declined', 'MSG_PARTY_INVITE_REPLY', 0, EVE)

        # Friends by its key; a name typed and Add.
        self.key('o')
        client.wait_line(r'friends_ui: opened')
        self.click(*Friends.NAME)
        self.type('Dan')
        self.click(*Friends.ADD)
        self.server.wait('the friend added', lambda s: [m for m in s.messages('MSG_FRIEND_ADD') if m['strings'] == ['Dan']])
        self.step('the new list', 'friend_add')
        client.wait_line(r'friends_ui: list of 4 friend\(s\), 2 online')

        # Bob's row (online friends first, by name: Bob, Cid, Ann, Dan), a right click, Invite.
        at = Friends.row(0)
        self.click(*at, button=3)
        client.wait_line(r"context_menu: 3 action\(s\) for 'Bob'")
        self.click(*ContextMenu.button(at, 0))
        self.server.wait('the invitation of Bob',
                         lambda s: [m for m in s.messages('MSG_CHAT') if '/invite Bob' in m['strings']])
        # Whisper: the chat input starts with "/tell Bob ", the typed words go to Bob alone.
        self.click(*at, button=3)
        client.wait_line(r"context_menu: 3 action\(s\) for 'Bob'")
        self.click(*ContextMenu.button(at, 1))
        client.wait_line(r'chat_ui: the input holds a whisper to Bob')
        self.type('hello')
        self.key('Return')
        self.server.wait('the whisper to Bob',
                         lambda s: [m for m in s.messages('MSG_CHAT') if m['strings'] == ['hello', 'Bob']])
        self.click(*Friends.CLOSE)
        client.wait_line(r'friends_ui: closed')

        # Round-Robin in the loot selector; the server's roll; Need.
        self.click(*PartyWindow.loot_selector())
        self.click(*PartyWindow.loot_item(1))
        self.wait_sent('the loot mode', 'MSG_PARTY_LOOT_MODE', 1)
        modes = [m['ints'][2:] for m in self.server.messages('MSG_PARTY_LOOT_MODE')]
        self.assertEqual(modes, [[1]], modes)
        client.wait_line(r'party_ui: loot roll 31 for iron-ore x1')
        self.click(*LootRoll.NEED)
        self.wait_sent('the Need vote', 'MSG_PARTY_LOOT_VOTE', ROLL, 1)
        votes = [m['ints'][2:] for m in self.server.messages('MSG_PARTY_LOOT_VOTE')]
        self.assertEqual(votes, [[ROLL, 1]], votes)
        client.wait_line(r'party_ui: loot roll 31 won by eid 7')

        # The world map: Shift+M, one wheel step up over it, Escape.
        self.key('shift+m')
        client.wait_line(r'world_map: opened \(zoom 1\.00\)')
        self.move(DISPLAY_W / 2, DISPLAY_H / 2)
        e2e_util.xdo('click', '--window', self.window, 4)
        self.key('Escape')
        client.wait_line(r'world_map: closed \(zoom 1\.50\)')
        with open(os.path.join(self.work, 'config', 'client.json'), encoding='utf-8') as f:
            saved = json.load(f)
        self.assertAlmostEqual(saved['world_map_zoom'], 1.5, places=4)

        # The game menu: Escape, Enter (Exit Game): MSG_LOGOUT and exit code 0.
        self.leave_world()
        logout = self.server.messages('MSG_LOGOUT')
        self.assertEqual(len(logout[0]['ints']), 2, logout)  # [4, seq]
        self.assertEqual(self.sent('MSG_PARTY_INVITE_REPLY', 1), [], 'the invitation was never accepted')


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
