#!/usr/bin/env python3
"""A press belongs to the window on top, and a game key never presses a button the player did not
click, end to end: the real kestova_client against the scripted server's living world with the
tutorial shown, driven with xdotool on an X display.

- The hint strip shown: Tab (the key the second hint asks for, which cycles the targets) and then
  Enter (the chat's) open the chat, whose line reaches the server as MSG_CHAT; no
  MSG_TUTORIAL_SKIP goes out before it and the hint stays.
- The character window (I), the player's iron helm on its Head row, and Stat Distribution (P) over
  it. The stat window dragged by its title until the title lies over the hand axe in the bag; a
  press there and a drag onto the Head row (a drop there would equip the axe); a right click on
  the title there (one on the row unequips the helm); a press there and a drag into the bag's
  column (a drop there unequips the helm). The stat window follows each drag and nothing of the
  window beneath goes to the server. Then, with the stat window closed (P), the same right click
  reaches the row: the helm's MSG_EQUIP_CLOTHES is the first and only request of the bag the
  server has.

Click points come from the windows' geometry at the default font size on the 1920 by 1080
display (test_inventory_e2e).

usage: test_window_keys_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402
from test_inventory_e2e import EQUIP_HEAD, TITLE_BAR, Inventory, StatWindow  # noqa: E402

LIVING = ('--world', 'living', '--crowd', '5', '--tutorial', 'always')
# What the bag's window asks of the server: none may come from a press on the window over it.
BAG_REQUESTS = ('MSG_EQUIP_WEAPON', 'MSG_EQUIP_CLOTHES', 'MSG_USE_POTION', 'MSG_USE_SCROLL', 'MSG_EQUIP_ARROW',
                'MSG_ITEM_DROP', 'MSG_UNEQUIP_WEAPON', 'MSG_UNEQUIP_ARROW')
AXE_CELL = 0  # the starter bag's first item
STAT_WINDOW = re.compile(r'lowest in "Stat Distribution": [^;]*; window (-?\d+),(-?\d+) ')


class WindowKeysScene(e2e_util.WorldScene):
    def stat_window_at(self):
        """The stat window's place as its latest line of its lowest button gives it."""
        found = STAT_WINDOW.findall(self.client.output().decode('utf-8', 'replace'))
        return tuple(int(v) for v in found[-1]) if found else None

    def bag_requests(self):
        return [m['name'] for m in self.server.messages() if m.get('name') in BAG_REQUESTS]

    def test_a_press_is_the_top_windows_and_no_game_key_presses_skip(self):
        self.enter_world(*LIVING)
        client = self.client
        client.wait_line(r'tutorial: step = 1$')

        # Tab, then Enter: the chat, not Skip.
        self.key('Tab')
        client.wait_line(r'target cycle \(kind 1\)')
        self.key('Return')
        self.type('hello')
        self.key('Return')
        self.server.wait('the chat line', lambda s: [m for m in s.messages('MSG_CHAT') if 'hello' in m['strings']])
        self.assertEqual(self.server.messages('MSG_TUTORIAL_SKIP'), [])
        self.assertEqual(client.count(r'tutorial: step = 0'), 0, 'the hint stays')

        # The bag with the helm on its Head row, and the stat window over it.
        self.key('i')
        client.wait_line(r'inventory_ui: opened')
        self.key('p')
        client.wait_line(r'stat_ui: opened')
        title = (StatWindow.X + StatWindow.W / 2, StatWindow.Y - TITLE_BAR / 2)
        axe, head = Inventory.cell(AXE_CELL), Inventory.equip_row(EQUIP_HEAD)
        column = (Inventory.X + Inventory.B + Inventory.PITCH * 4, head[1])
        self.deadline.poll('the stat window\'s place', self.stat_window_at)

        def drag_title(frm, to):
            """The title dragged from frm to to: the window follows by as much (its line says where)."""
            x0, y0 = self.stat_window_at()
            self.drag(*frm, *to)
            want = (x0 + int(to[0]) - int(frm[0]), y0 + int(to[1]) - int(frm[1]))
            self.deadline.poll('the stat window at %d,%d' % want,
                               lambda: all(abs(a - b) <= 1 for a, b in zip(self.stat_window_at(), want)))

        drag_title(title, axe)  # the press over the bag's empty second row, the release over the axe
        drag_title(axe, head)   # over the axe, onto the Head row
        self.click(*head, button=3)
        drag_title(head, column)  # over the helm's row, into the bag's column

        # The stat window gone, the same right click is the row's.
        self.key('p')
        client.wait_line(r'no longer shown: "Stat Distribution"')
        self.click(*head, button=3)
        self.server.wait('the helm taken off', lambda s: s.messages('MSG_EQUIP_CLOTHES'))
        self.assertEqual(self.bag_requests(), ['MSG_EQUIP_CLOTHES'], 'the window beneath acted on a press not its own')
        self.key('i')  # Escape would close the bag before it opens the Game Menu
        client.wait_line(r'no longer shown: "Character & Inventory"')
        self.leave_world()


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
