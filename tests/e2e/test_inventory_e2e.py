#!/usr/bin/env python3
"""The character and inventory window and the stat window in the world, end to end: the real
kestova_client against the scripted server's inventory scene (tests/server/scene_inventory.py),
driven with xdotool on an X display.

The server sends a bag of a short sword, a hand axe and 12 minor health potions, and 2 unspent
stat points. The window opens by its key (I); a click on the sword and on Equip sends
MSG_EQUIP_WEAPON for its slot; the axe dragged onto the Head row sends MSG_EQUIP_WEAPON for its
slot (a weapon goes where weapons go, whatever row it is dropped on); a right click on the potions
sends MSG_USE_POTION (the server refuses it: full health); Drop on the potions opens the dialog,
where typing 50 into the amount caps it at the stack, and its Drop sends MSG_ITEM_DROP of 12. In
Stat Distribution (P) "+" twice on Strength and Confirm twice while the server holds its results
send exactly two MSG_STAT_ASSIGN.

Every click point is computed here from the windows' geometry at the default font size (18): the
inventory's scale s = (18 + 4) / 18, its window of 820 s by 640 s centred on the 1920 by 1080
display, a title bar of 28 pixels above the content; the stat window's k = (18 + 4) / 18 and its
460 k by 360 k. The test waits on the server's log and the client's lines, never on sleeps alone.

usage: test_inventory_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

DISPLAY_W, DISPLAY_H = 1920, 1080
TITLE_BAR = 28
FONT_SIZE = 18  # the package's client.default.json
L = FONT_SIZE + 4  # line height
S = L / 18.0  # the inventory's scale; the stat window's k is the same number


class Inventory:
    """Screen points of the character and inventory window's widgets."""
    W, H = 820 * S, 640 * S
    X, Y = (DISPLAY_W - W) / 2, (DISPLAY_H - H) / 2 + TITLE_BAR  # the content's origin
    B = 300 * S + 22  # the bag column
    PITCH = 84 * S
    GRID_TOP = (L + 14) + L + 6  # below the gold line
    EQUIP_TOP = (8 + L + 2) + L + 10 + L + 4  # the XP line, the section title, the first row
    EQUIP_PITCH = FONT_SIZE + 14
    EQUIP_H = FONT_SIZE + 12
    ACTION_Y = (640 * S - 144) + 2 * L + 4  # below the information text
    ACTION_W, ACTION_H = 76, FONT_SIZE + 14

    @classmethod
    def cell(cls, v):
        size = cls.PITCH - 2
        return (cls.X + cls.B + cls.PITCH * (v % 5) + size / 2,
                cls.Y + cls.GRID_TOP + cls.PITCH * (v // 5) + size / 2)

    @classmethod
    def equip_row(cls, row):
        # Left of middle of the row's button, clear of an icon at its left.
        return cls.X + 150, cls.Y + cls.EQUIP_TOP + cls.EQUIP_PITCH * row + cls.EQUIP_H / 2

    @classmethod
    def action(cls, k):
        """The k-th action button below the information: 0 Drop, 1 Equip or Use."""
        return cls.X + cls.B + 82 * k + cls.ACTION_W / 2, cls.Y + cls.ACTION_Y + cls.ACTION_H / 2


class DropDialog:
    W, H = 300, 200
    X, Y = (DISPLAY_W - W) / 2, (DISPLAY_H - H) / 2 + TITLE_BAR
    AMOUNT = (X + 110 + 40, Y + L + 42 + 12)  # the text field, 80 by 24
    DROP = (X + 37 + 35, Y + L + 74 + (FONT_SIZE + 14) / 2)  # 70 wide


class StatWindow:
    W, H = 460 * S, 360 * S
    X, Y = (DISPLAY_W - W) / 2, (DISPLAY_H - H) / 2 + TITLE_BAR

    @classmethod
    def plus(cls, stat):
        return cls.X + 198 * S + 15 * S, cls.Y + 30 * S * (stat + 1) - 2 * S + L / 2

    @classmethod
    def confirm(cls):
        bh = FONT_SIZE + 14
        return cls.X + cls.W / 2 - 120 * S + 55 * S, cls.Y + cls.H - bh - 28 - 14 * S + bh / 2


EQUIP_HEAD = 2  # melee, ranged, then the clothing slots from Head
STR = 0


class InventoryScene(e2e_util.WorldScene):
    def sent(self, name, *fields):
        """The ints of the client's messages of the name whose first ints after the type and the
        sequence are these."""
        return [m['ints'] for m in self.server.messages(name) if m['ints'][2:2 + len(fields)] == list(fields)]

    def wait_sent(self, what, name, *fields):
        self.server.wait(what, lambda s: self.sent(name, *fields))

    def test_equip_drag_use_drop_and_stat_points(self):
        server = self.enter_world('--inventory-scene', '--hold-stat-results')
        client = self.client
        client.wait_line(r'server_view: received \(max_level=60 xp_base=50')
        client.wait_line(r'inventory_ui: bag sync, 3 items, capacity 20')

        # The window by its key.
        self.key('i')
        client.wait_line(r'inventory_ui: opened')

        # The sword (slot 0, cell 0), then Equip.
        self.click(*Inventory.cell(0))
        self.click(*Inventory.action(1))
        self.wait_sent('the sword equipped', 'MSG_EQUIP_WEAPON', 0)
        client.wait_line(r'inventory_ui: bag sync, 2 items', count=1)

        # The axe (slot 1, now cell 0) dragged onto the Head row: a weapon equip all the same.
        self.drag(*Inventory.cell(0), *Inventory.equip_row(EQUIP_HEAD))
        self.wait_sent('the axe equipped', 'MSG_EQUIP_WEAPON', 1)
        client.wait_line(r'inventory_ui: bag sync, 2 items', count=2)  # the sword back in slot 0

        # The potions (slot 2, cell 1): a right click drinks one (refused: the stack stays 12).
        self.click(*Inventory.cell(1), button=3)
        self.wait_sent('the potion used', 'MSG_USE_POTION', 2)
        server.wait('the refusal', lambda s: [e for e in s.events('scene_inventory') if e.get('step') == 'use_potion_refused'])

        # Drop on the potions opens the dialog; 50 typed caps at 12; its Drop sends 12.
        self.click(*Inventory.cell(1))
        self.click(*Inventory.action(0))
        self.click(*DropDialog.AMOUNT)
        self.type('50')
        self.click(*DropDialog.DROP)
        self.wait_sent('the drop of 12', 'MSG_ITEM_DROP', 2)
        drops = self.sent('MSG_ITEM_DROP')
        self.assertEqual([d[2:] for d in drops], [[2, 12]], drops)
        client.wait_line(r'inventory_ui: bag sync, 1 items')
        self.assertEqual(len(self.sent('MSG_EQUIP_WEAPON')), 2)
        self.assertEqual(len(self.sent('MSG_EQUIP_CLOTHES')), 0, 'a weapon never goes as clothes')

        # Stat Distribution: "+" twice on Strength, Confirm twice; the server holds its results.
        self.key('i')
        self.key('p')
        client.wait_line(r'stat_ui: opened, 2 unspent points')
        self.click(*StatWindow.plus(STR))
        self.click(*StatWindow.plus(STR))
        self.click(*StatWindow.confirm())
        client.wait_line(r'stat_ui: confirm sent 2 stat assignments, 2 in flight')
        self.click(*StatWindow.confirm())
        client.wait_line(r'stat_ui: confirm sent 0 stat assignments, 2 in flight')
        server.wait('both assignments held',
                    lambda s: len([e for e in s.events('scene_inventory') if e.get('step') == 'stat_held']) == 2)
        assigns = self.sent('MSG_STAT_ASSIGN')
        self.assertEqual([a[2:] for a in assigns], [[STR], [STR]], assigns)
        self.key('p')
        self.leave_world()
        self.assertEqual(len(self.sent('MSG_STAT_ASSIGN')), 2, 'no third assignment')


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
