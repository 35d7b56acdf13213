#!/usr/bin/env python3
"""The HUD in the world, end to end: the real kestova_client against the scripted server's HUD
scene (tests/server/scene_hud.py: the player's vitals at hp 50 of 100, a level, three status
effects, a skill cooldown) and its inventory scene (a bag with a short sword), driven with
xdotool on an X display.

- Assignments from a window: the sword selected in the inventory (I) and its hot-bar button 3
  pressed sends one MSG_HOTBAR_ASSIGN (slot 2, kind 3, "short-sword"); the same button again
  empties the slot (slot 2, kind 0, ""); once more puts the sword back. The server logs exactly
  those three, each carrying the slot as it then stood.
- The hot bar and the player frame at their default places on the 1920 by 1080 screen: a
  screenshot (F12) with the HUD, then, after hiding the hot bar and the player frame, screenshots
  until one shows the world without them. Where the world shows through, every probe of the HUD
  screenshot must be the panel's colour blended over the world's pixel by hand
  (c a / 255 + w (255 - a) / 255, the HUD's colours being premultiplied): the hot bar's cells at
  x = 560 + 90 i + 1 from y = 5 (empty (30, 30, 30, 150), the sword's slot (50, 50, 55, 200)) and
  the world unchanged in the gaps between them; the player frame at (1684, 5), 220 by 4 x 18 + 44
  ((40, 40, 40, 200)), the left half of its health bar yellow ((200, 200, 50, 160): exactly one
  half) and the right half the frame's colour, and the world unchanged round it. The hot bar's
  key is bound to F7 through config/shortcuts.cfg (binding 48), so that hiding it changes nothing
  else in the picture.

usage: test_hud_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402
from test_inventory_e2e import DISPLAY_W, DISPLAY_H, FONT_SIZE, Inventory  # noqa: E402  the window's geometry

HOTBAR_X, HOTBAR_Y = DISPLAY_W // 2 - 400, 4
PLAYER_X, PLAYER_Y, PLAYER_W, PLAYER_H = DISPLAY_W - 236, 5, 220, 4 * FONT_SIZE + 44
EMPTY_CELL = (30, 30, 30, 150)
WEAPON_CELL = (50, 50, 55, 200)
FRAME = (40, 40, 40, 200)
YELLOW = (200, 200, 50, 160)
SWORD_SLOT = 2  # hot-bar slot 3
HOTBAR_BINDING, KEY_F7 = 48, 53  # the Hotbar binding's number in shortcuts.cfg, Allegro's key code
TOLERANCE = 6  # the world may change a little between two screenshots (light, animation)


def hotbar_button(k):
    """The inventory's hot-bar button k (slot k + 1) below the action buttons: 22 by 22, 26 apart,
    after a 72-pixel label, in the row FONT_SIZE + 20 below them."""
    return (Inventory.X + Inventory.B + 72 + 26 * k + 11,
            Inventory.Y + Inventory.ACTION_Y + FONT_SIZE + 20 + 11)


def over(colour, world):
    """A premultiplied colour (r, g, b, a) over a world pixel, by hand."""
    r, g, b, a = colour
    return tuple((c * a + w * (255 - a)) / 255.0 for c, w in zip((r, g, b), world))


def near(got, want, tolerance=TOLERANCE):
    return all(abs(g - w) <= tolerance for g, w in zip(got, want))


def hotbar_probes():
    """(x, y, slot) inside each cell, below its name's two lines (from y 64, 21 pixels each at
    size 18) and above its rounded bottom (y 122): rows 108 to 118 below the cell's top, across
    the cell. (Windows of the normal layer lie above the hot bar's fixed layer; the compass's
    stand-in window covers the middle cells' upper half.)"""
    for i in range(9):
        x1 = HOTBAR_X + 90 * i + 1
        for dx in range(3, 76, 8):
            for dy in (108, 113, 118):
                yield x1 + dx, HOTBAR_Y + 1 + dy, i


def gap_probes():
    for i in range(8):
        for dy in range(10, 120, 22):
            yield HOTBAR_X + 90 * i + 84, HOTBAR_Y + dy


def frame_probes():
    """The frame's colour alone: its four left columns, and the rows between the health and mana
    bars (26 to 29) across the frame."""
    for dy in range(2, PLAYER_H - 2, 6):
        yield PLAYER_X + 1, PLAYER_Y + dy
    for dx in range(6, PLAYER_W - 6, 9):
        yield PLAYER_X + dx, PLAYER_Y + 27


def health_probes():
    """(x, y, yellow): the bar's left end (left of its centred label) and beyond its half."""
    for dy in (5, 9, 20):
        for dx in (6, 12, 18):
            yield PLAYER_X + dx, PLAYER_Y + dy, True
        for dx in (190, 200, 210):
            yield PLAYER_X + dx, PLAYER_Y + dy, False


def outside_probes():
    for dy in range(0, PLAYER_H + 8, 10):
        yield PLAYER_X - 3, PLAYER_Y + dy
        yield PLAYER_X + PLAYER_W + 2, PLAYER_Y + dy
    for dx in range(0, PLAYER_W, 20):
        yield PLAYER_X + dx, PLAYER_Y + PLAYER_H + 3
    for dy in range(4, 128, 20):
        yield HOTBAR_X - 3, dy


class HudScene(e2e_util.WorldScene):
    ROWS = PLAYER_Y + PLAYER_H + 8

    def assigns(self):
        return [(e.get('slot'), e.get('kind'), e.get('item')) for e in self.server.events('hotbar_assign')]

    def screenshot(self):
        """F12 and the file it saved, read back (its top rows)."""
        self.shots += 1
        self.key('F12')
        # The file is whole once its writer thread reports it.
        self.client.wait_line(r'screenshot: \S+ \(async\)', count=self.shots)
        path = re.findall(r'screenshot: (\S+) \(async\)', self.client.output().decode('utf-8', 'replace'))[-1]
        width, height, rows = e2e_util.png_pixels(os.path.join(self.work, path), self.ROWS)
        self.assertEqual((width, height), (DISPLAY_W, DISPLAY_H))
        return rows

    def share(self, probes, check):
        """The share of probes for which check holds, and the first few that failed."""
        probes = list(probes)
        failed = [p for p in probes if not check(*p)]
        return 1.0 - len(failed) / float(len(probes)), failed[:5]

    def test_assignments_and_the_hud_at_its_default_places(self):
        with open(os.path.join(self.work, 'config', 'shortcuts.cfg'), 'w') as f:
            f.write('# shortcuts.cfg\nversion 1\n%d %d 0\n' % (HOTBAR_BINDING, KEY_F7))
        self.shots = 0
        server = self.enter_world('--hud-scene', 'on', '--inventory-scene')
        client = self.client
        client.wait_line(r'shortcut_manager: loaded from')
        server.wait('the HUD scene', lambda s: s.events('hud_sent'))
        client.wait_line(r'inventory_ui: bag sync, 3 items')

        # The sword on slot 3, off again, on again: one message each, the slot as it then stood.
        self.key('i')
        client.wait_line(r'inventory_ui: opened')
        self.click(*Inventory.cell(0))
        want = [(SWORD_SLOT, 3, 'short-sword'), (SWORD_SLOT, 0, ''), (SWORD_SLOT, 3, 'short-sword')]
        for n in range(1, 4):
            self.click(*hotbar_button(SWORD_SLOT))
            server.wait('assignment %d' % n, lambda s, n=n: len(self.assigns()) >= n)
            self.assertEqual(self.assigns(), want[:n])
        self.key('i')  # closed again (it lies below the panels either way)

        # The HUD over the world, then the world alone: screenshots until the panels are gone.
        self.move(960, 700)
        shown = self.screenshot()
        self.key('F7', 'u')
        world = None
        for _ in range(20):
            world = self.screenshot()
            changed, _ = self.share(((x, y) for x, y, _ in hotbar_probes()),
                                    lambda x, y: not near(world[y][x], shown[y][x], 0))
            framed, _ = self.share(frame_probes(), lambda x, y: not near(world[y][x], shown[y][x], 0))
            if changed > 0.5 and framed > 0.5:
                break
        self.assertIsNotNone(world)

        def cell_ok(x, y, i):
            return near(shown[y][x], over(WEAPON_CELL if i == SWORD_SLOT else EMPTY_CELL, world[y][x]))

        def same(x, y):
            return near(shown[y][x], world[y][x])

        def frame_ok(x, y):
            return near(shown[y][x], over(FRAME, world[y][x]))

        def health_ok(x, y, yellow):
            frame = over(FRAME, world[y][x])
            return near(shown[y][x], over(YELLOW, frame) if yellow else frame)

        checks = [('hot-bar cells', hotbar_probes(), cell_ok), ('gaps between cells', gap_probes(), same),
                  ('player frame', frame_probes(), frame_ok), ('health bar at one half', health_probes(), health_ok),
                  ('round the panels', outside_probes(), same)]
        for what, probes, check in checks:
            share, failed = self.share(probes, check)
            detail = ['%s: shown %s world %s' % ((p,), shown[p[1]][p[0]], world[p[1]][p[0]]) for p in failed]
            self.assertGreaterEqual(share, 0.9, '%s: %.2f of the probes match; %s' % (what, share, detail))
        # Shown again, for the way out.
        self.key('F7', 'u')
        self.leave_world()
        self.assertEqual(self.assigns(), want, 'no other assignment')


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
