#!/usr/bin/env python3
"""Every window's lowest control within reach on the small displays, end to end: the real
kestova_client against the scripted server's inventory and social scenes, driven with xdotool on
an X display, its window sized to 1280 by 720 and to 1024 by 600 (the render scale is then 1: the
windows keep the sizes they are laid out with for 1920 by 1080).

One window at a time, each opened as a player opens it (its key, the Game Menu's buttons, a chat
line that has the server open an NPC dialog, a shop or a trade request): the client logs at DEBUG,
for each open window, its lowest enabled button, where it is drawn and the part of the window its
content shows (`button "<label>" lowest in "<title>": x,y wxh; window x,y wxh; view top-bottom`,
or `no button in "<title>"; ...` for a window without one, such as an empty spellbook). The window
must lie inside the display; when the button lies below the part shown (a window taller
than the display scrolls its content), the wheel over the window scrolls until it shows whole;
then a click on its middle must answer (the toolkit's DEBUG line `k_gui: button "<label>" clicked`).
The character window is asked with the short sword selected, so that its action buttons and its
hot-bar row show. The 1280 by 720 case also enters the world with the sprite prewarm on (its
progress screen logs each step) and a saved layout that opens the debug overlay (whose F4 then
closes it, its state read from the layout); a third case plays the 1024 by 600 one in French.
Every scene fails on a text the player saw cut.

usage: test_window_reach_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import json
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

LOWEST = re.compile(r'(?:button "(.*)" lowest|no button) in "(.*)"(?:: (-?\d+),(-?\d+) (\d+)x(\d+))?; '
                    r'window (-?\d+),(-?\d+) (\d+)x(\d+); view (-?\d+)-(-?\d+)$')
RESIZED = r'world: display resized to %dx%d'
OPEN_WINDOW = re.compile(r'window "(.*)" at (-?\d+),(-?\d+) (\d+)x(\d+)$')
FONT_SIZE = 18
S = (FONT_SIZE + 4) / 18.0  # the character window's scale
# The Game Menu's buttons, 40 apart from y 38 of its content: Exit Game, Shortcuts, Sound,
# Interface, Display, Cancel.
GAME_MENU_BUTTON = {'Sound': 2, 'Interface': 3, 'Display': 4}


class Lowest:
    """A window's line: its lowest button (label None when it has none), the window, the rows shown."""
    def __init__(self, m):
        self.label, self.title = m.group(1), m.group(2)
        self.x, self.y, self.w, self.h, self.wx, self.wy, self.ww, self.wh, self.top, self.bottom = [
            int(v) if v is not None else None for v in m.groups()[2:]]

    def shown(self):
        return self.y >= self.top and self.y + self.h <= self.bottom

    def centre(self):
        return self.x + self.w / 2, self.y + self.h / 2


class WindowReachScene(e2e_util.WorldScene):
    LANGUAGE = 'en'

    def t(self, window):
        """A window's title as the client shows it in the scene's language (ui.win.<window> of the
        package's locale)."""
        with open(os.path.join(self.work, 'assets', 'locale', self.LANGUAGE + '.json'), encoding='utf-8') as f:
            return json.load(f)['ui.win.' + window]

    def lowest_lines(self, title):
        return [Lowest(m) for m in map(LOWEST.search, self.client.lines()) if m and m.group(2) == title]


    def wait_lowest(self, title, seen=0):
        """The newest lowest-button line of the window once more than `seen` of them were written."""
        self.deadline.poll('the lowest button of "%s"' % title, lambda: len(self.lowest_lines(title)) > seen)
        return self.lowest_lines(title)[-1]

    def resize(self, w, h):
        count = self.client.count(RESIZED % (w, h))
        e2e_util.xdo('windowsize', self.window, str(w), str(h))
        self.client.wait_line(RESIZED % (w, h), count + 1)
        self.size = (w, h)

    def reach(self, title):
        """The window's lowest button: inside the display, scrolled into view, clicked, answering."""
        line = self.wait_lowest(title)
        W, H = self.size
        with self.subTest(window=title, button=line.label):
            self.assertGreaterEqual(line.wx, 0, vars(line))
            self.assertGreaterEqual(line.wy, 0, vars(line))
            self.assertLessEqual(line.wx + line.ww, W, vars(line))
            self.assertLessEqual(line.wy + line.wh, H, vars(line))
            if line.label is None:
                return line  # nothing to press (an empty spellbook): lying inside is all
            for _ in range(60):
                if line.shown():
                    break
                seen = len(self.lowest_lines(title))
                self.move(line.wx + line.ww / 2, (line.top + line.bottom) / 2)
                e2e_util.xdo('click', '--window', self.window, 5)  # the wheel, one step down
                line = self.wait_lowest(title, seen)
            self.assertTrue(line.shown(), 'scrolled into view: %r' % vars(line))
            self.assertLessEqual(line.y + line.h, H)
            clicked = r'k_gui: button "%s" clicked' % re.escape(line.label)
            count = self.client.count(clicked)
            self.click(*line.centre())
            self.client.wait_line(clicked, count + 1)
        return line

    def game_menu_window(self, name):
        menu = self.open_menu()
        i = GAME_MENU_BUTTON[name]
        self.click(menu.wx + menu.ww / 2, menu.top + 38 + 40 * i + 16)

    def open_menu(self):
        seen = len(self.lowest_lines(self.t('game_menu')))
        self.open_game_menu()
        return self.wait_lowest(self.t('game_menu'), seen)

    def say(self, line):
        self.key('Return')
        self.type(line)
        self.key('Return')

    def closed(self, title):
        return self.client.count(r'no longer shown: "%s"' % re.escape(title))

    def wait_closed(self, title, seen):
        self.client.wait_line(r'no longer shown: "%s"' % re.escape(title), seen + 1)

    def by_key(self, key, title, closes_itself=False, close_key=None):
        """Opens the window with its key, reaches its lowest button, and sees it closed: by that
        button itself, or by the key (or close_key) again."""
        seen = self.closed(title)
        self.key(key)
        self.reach(title)
        if not closes_itself:
            self.key(close_key or key)
        self.wait_closed(title, seen)

    def every_window(self, w, h):
        client = self.client
        client.wait_line(r'inventory_ui: bag sync, 3 items, capacity 20')
        if getattr(self, 'size', None) != (w, h):
            self.resize(w, h)

        # The character window, with the short sword (the bag's first cell) selected.
        title = self.t('character_inventory')
        seen_closed = self.closed(title)
        self.key('i')
        bag = self.wait_lowest(title)
        self.assertEqual((bag.wx + bag.ww <= w, bag.wy + bag.wh <= h), (True, True), vars(bag))
        grid_top = (FONT_SIZE + 4 + 14) + FONT_SIZE + 4 + 6
        pitch = 84 * S
        seen = len(self.lowest_lines(title))
        self.click(bag.wx + 300 * S + 22 + (pitch - 2) / 2, bag.top + grid_top + (pitch - 2) / 2)
        selected = self.wait_lowest(title, seen)
        self.assertEqual(selected.label, '1', 'the hot-bar row is the lowest once an item is selected')
        self.reach(title)
        self.key('i')
        self.wait_closed(title, seen_closed)

        self.by_key('p', self.t('stat_distribution'))
        self.by_key('k', self.t('spellbook'))
        self.by_key('l', self.t('skillbook'))
        self.by_key('c', self.t('crafting'))
        self.by_key('o', self.t('friends'))
        self.by_key('j', self.t('quest_log'))
        self.by_key('F2', self.t('shortcuts'), close_key='Escape')  # Restore Defaults; Escape saves and closes
        self.by_key('F10', self.t('help'))  # its page tab

        for name in ('Sound', 'Interface', 'Display'):
            seen = self.closed(self.t(name.lower()))
            self.game_menu_window(name)
            client.wait_line(r'%s_ui: shown' % name.lower())
            self.reach(self.t(name.lower()))  # Close
            self.wait_closed(self.t(name.lower()), seen)
        seen = self.closed(self.t('game_menu'))
        self.open_menu()
        self.reach(self.t('game_menu'))  # Cancel
        self.wait_closed(self.t('game_menu'), seen)

        self.say('!dialog')
        client.wait_line(r'chat_ui: dialog with Old Tom, 3 answers')
        self.reach('Old Tom')  # its third answer, Farewell, which the server ends the dialog on
        client.wait_line(r'chat_ui: dialog closed by the server')

        seen = self.closed(self.t('shop'))
        self.say('!shop')
        client.wait_line(r'shop_ui: opened')
        self.reach(self.t('shop'))  # Close
        self.wait_closed(self.t('shop'), seen)

        seen = self.closed(self.t('trade'))
        self.say('!trade')
        self.reach(self.t('trade_request'))  # Accept
        self.reach(self.t('trade'))  # Lock
        self.key('Escape')  # cancels the trade
        self.wait_closed(self.t('trade'), seen)

    def test_every_window_answers_at_1280_by_720(self):
        os.makedirs(os.path.join(self.work, 'config'), exist_ok=True)
        with open(os.path.join(self.work, 'config', 'gui_%s.json' % self.ACCOUNT), 'w', encoding='utf-8') as f:
            json.dump({'version': 1, 'display_w': 1920, 'display_h': 1080,
                       'windows': [{'title': 'Debug Overlay', 'state': 1}]}, f)
        self.enter_world('--social-scene', '--inventory-scene', config={'skip_asset_prewarm': 0})
        client = self.client
        self.assertGreater(client.count(r'loading: Loading NPC sprites'), 0, 'the prewarm drew its progress screen')
        self.assertEqual(client.count(r'loading: Done'), 1)
        self.assertEqual(client.count(r'sprite_prewarm: NPCs='), 1)
        # The overlay the layout opened is shown, so its key closes it.
        self.key('F4')
        self.resize(1280, 720)
        lines = client.lines()
        end = max(i for i, l in enumerate(lines) if 'world: display resized' in l)
        start = max([i for i, l in enumerate(lines[:end]) if 'world: display resized' in l], default=-1) + 1
        shown = [m.group(1) for m in map(OPEN_WINDOW.search, lines[start:end]) if m]
        self.assertIn('Minimap', shown)
        self.assertNotIn('Debug Overlay', shown)
        self.every_window(1280, 720)
        self.leave_world()

    def test_every_window_answers_at_1024_by_600(self):
        self.enter_world('--social-scene', '--inventory-scene')
        self.every_window(1024, 600)
        self.leave_world()

    def test_every_window_answers_in_french_at_1024_by_600(self):
        """The same in French, whose texts are the longer: none may be cut either."""
        self.LANGUAGE = 'fr'
        self.enter_world('--social-scene', '--inventory-scene', config={'active_locale': 'fr'})
        self.every_window(1024, 600)
        self.leave_world()


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
