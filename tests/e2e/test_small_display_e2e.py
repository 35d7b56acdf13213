#!/usr/bin/env python3
"""Every window inside a small display, end to end: the real kestova_client against the scripted
server, driven with xdotool on an X display.

In the world on the 1920 by 1080 display, the keys open the windows a player opens by key (the
character and inventory window, stat distribution, spellbook, skillbook, quest log, crafting,
friends, key bindings and help) over the HUD panels; xdotool then sizes the client's window to
1024 by 600, the smallest display the client is laid out for. Once the client has taken the new
size, the windows it lists open at DEBUG ("window "<title>" at x,y wxh"), those opened here and
the HUD panels among them, lie wholly inside the display; sized back to 1920 by 1080, the windows
opened here stand where they stood before (their DEBUG lines of the lowest button give the place),
not where the small display pushed them. Help opens centred on 1920 by 1080, on 1280 by 720 and
on 1024 by 600 (resized while it is closed). After the way out (Escape until the Game Menu, its
Exit Game), every window of the saved layout, config/gui_knight.json read with python3's json
module, which names a 1024 by 600 display, lies inside that display.

In the living world with the tutorial's hint strip shown, the Elder targeted (Shift+Tab) and the
Quest Log open (J), entered on a 1280 by 720 display and sized to 1920 by 1080 and to 1024 by 600,
and entered on 1024 by 600 and sized to 1920 by 1080 and to 1280 by 720: the target frame, with
the status row under it, and the strip never overlap, the strip stands at its own place under the
hot bar, left of the player frame's column (or lower down, past the log's text that lies under
that place), the frame at its own x (it only makes way downwards), and the Quest Log lies inside
the display.

usage: test_small_display_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import json
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

SMALL_W, SMALL_H = 1024, 600
# The window keys of the default bindings and the window each opens, by its title; the key-binding
# window last, as it takes every key while open. Help, which dims the world and takes every event
# while open, has a resize of its own.
OPENED = [('i', 'Character & Inventory'), ('p', 'Stat Distribution'), ('k', 'Spellbook'), ('l', 'Skillbook'),
          ('j', 'Quest Log'), ('c', 'Crafting'), ('o', 'Friends'), ('F2', 'Shortcuts')]
HUD_PANELS = ['Hotbar', 'HUD Player', 'Minimap', 'Chat Input', 'Day Night Wheel']
OPEN_WINDOW = re.compile(r'window "(.*)" at (-?\d+),(-?\d+) (\d+)x(\d+)$')
# A window's line of its lowest button (or of none), written when it opens, moves or is rebuilt.
LOWEST = re.compile(r'(?:lowest|no button) in "(.*?)"(?::[^;]*)?; window (-?\d+),(-?\d+) (\d+)x(\d+); view')
HELP_W, HELP_H = 640, 560
RESIZED = r'world: display resized to %dx%d'
LIVING = ('--world', 'living', '--crowd', '5', '--tutorial', 'always')
ELDER = 3000
STRIP_Y, STRIP_W, STATUS_ROW = 134, 760, 2 + 22  # the hint strip's own y and width; the target's row beneath it
HOLD_SEC = 30  # a frame is drawn many times a second: places that do not hold by then never will
# Per display width: the hot bar's x and the player frame's (client/hud_panel.cpp's top row).
TOP_ROW = {1920: (560, 1684), 1280: (240, 1044), 1024: (0, 804)}


class SmallDisplayScene(e2e_util.WorldScene):
    def saved_layout(self):
        path = os.path.join(self.work, 'config', 'gui_%s.json' % self.ACCOUNT)
        with open(path, encoding='utf-8') as f:
            return json.load(f)

    def resize(self, w, h):
        """The client's window to w by h; the windows it listed open once it took the size."""
        count = self.client.count(RESIZED % (w, h))
        e2e_util.xdo('windowsize', self.window, str(w), str(h))
        self.client.wait_line(RESIZED % (w, h), count + 1)
        lines = self.client.lines()
        end = max(i for i, l in enumerate(lines) if 'world: display resized' in l)
        start = max([i for i, l in enumerate(lines[:end]) if 'world: display resized' in l], default=-1) + 1
        shown = {}
        for line in lines[start:end]:
            m = OPEN_WINDOW.search(line)
            if m:
                shown[m.group(1)] = dict(zip('xywh', map(int, m.groups()[1:])))
        return shown

    def placed(self):
        """Each window's place as its latest lowest-button line gives it."""
        places = {}
        for line in self.client.lines():
            m = LOWEST.search(line)
            if m:
                places[m.group(1)] = dict(zip('xywh', map(int, m.groups()[1:])))
        return places

    def open_help_centred_on(self, w, h):
        """F10, and Help drawn centred on a w by h display."""
        x, y = max(0, (w - HELP_W) // 2), max(0, (h - HELP_H) // 2)
        drawn = r'in "Help": .*; window %d,%d %dx%d; view' % (x, y, HELP_W, HELP_H)
        before = self.client.count(drawn)
        self.key('F10')
        self.client.wait_line(drawn, before + 1)

    def placed_since(self, line_index):
        """As placed(), from the lines after the one at line_index on."""
        places = {}
        for line in self.client.lines()[line_index + 1:]:
            m = LOWEST.search(line)
            if m:
                places[m.group(1)] = dict(zip('xywh', map(int, m.groups()[1:])))
        return places

    def assert_inside(self, windows, display_w=SMALL_W, display_h=SMALL_H):
        for title, w in windows:
            with self.subTest(window=title):
                self.assertGreaterEqual(w['x'], 0, w)
                self.assertGreaterEqual(w['y'], 0, w)
                self.assertLessEqual(w['x'] + w['w'], display_w, w)
                self.assertLessEqual(w['y'] + w['h'], display_h, w)

    def test_every_window_lies_inside_a_1024_by_600_display(self):
        self.enter_world()
        client = self.client
        for key, _ in OPENED:
            self.key(key)
        client.wait_line(r'shortcut_ui: opened')
        opened = [t for _, t in OPENED]
        self.deadline.poll('a lowest-button line of every window opened', lambda: set(opened) <= set(self.placed()))
        before = {t: self.placed()[t] for t in opened}
        shown = self.resize(SMALL_W, SMALL_H)
        for title in opened + HUD_PANELS:
            self.assertIn(title, shown, 'open at the resize')
        self.assert_inside(shown.items())
        pushed = [t for t in opened if shown[t] != before[t]]
        self.assertIn('Character & Inventory', pushed, 'the small display pushes it')

        back = self.resize(1920, 1080)
        for title in opened:
            with self.subTest(window=title, back_from='%dx%d' % (SMALL_W, SMALL_H)):
                self.assertEqual(back[title], before[title])

        self.key('Escape')  # the key-binding window saves and closes
        client.wait_line(r'shortcut_manager: saved to')
        self.open_help_centred_on(1920, 1080)
        self.key('F10')
        client.wait_line(r'no longer shown: "Help"')
        self.resize(1280, 720)
        self.open_help_centred_on(1280, 720)
        self.key('F10')
        client.wait_line(r'no longer shown: "Help"', 2)
        self.resize(SMALL_W, SMALL_H)
        self.open_help_centred_on(SMALL_W, SMALL_H)
        self.key('Escape')

        # Escape closes the windows first (a few at a time); the Game Menu comes once none is left.
        # A screenshot (F12) follows each Escape: its line shows that Escape handled, and only then
        # may the next go, as an Escape closes a Game Menu that is about to open.
        menu, shot = r'Escape menu shown', r'screenshot saved: '
        for _ in range(len(OPENED) + 1):
            shown, shots = client.count(menu), client.count(shot)
            self.key('Escape', 'F12')
            self.deadline.poll('the Escape handled (the Game Menu or the screenshot after it)',
                               lambda: client.count(menu) > shown or client.count(shot) > shots)
            if client.count(menu) > shown:
                break
        client.wait_line(menu)
        self.key('Return')
        self.assertEqual(client.wait_exit(), 0, client.tail())
        self.assertEqual(client.sanitizer_report(), [], client.tail(60))
        layout = self.saved_layout()
        self.assertEqual((layout['display_w'], layout['display_h']), (SMALL_W, SMALL_H))
        self.assert_inside((w['title'], w) for w in layout['windows'])

    @staticmethod
    def apart_faults(w, h, frame, strip, log):
        """What is wrong with the target frame, the strip and the log on a w by h display."""
        hotbar_x, player_x = TOP_ROW[w]
        faults = []
        if strip['w'] != STRIP_W or strip['x'] != min((w - STRIP_W) // 2, player_x - 4 - STRIP_W):
            faults.append('the strip %s not at its own x' % strip)
        # Its own place, or lower down where the log's text lies under that place.
        if strip['y'] < STRIP_Y or strip['y'] + strip['h'] > h:
            faults.append('the strip %s above its own place or past the bottom' % strip)
        if strip['y'] != STRIP_Y and not (log['y'] < STRIP_Y + strip['h'] and log['x'] < strip['x'] + strip['w'] and
                                          strip['x'] < log['x'] + log['w']):
            faults.append('the strip %s made way with the log %s elsewhere' % (strip, log))
        if frame['x'] != hotbar_x + (800 - 180) // 2:
            faults.append('the frame %s not at its own x: it only makes way downwards' % frame)
        below = frame['y'] >= strip['y'] + strip['h']
        beside = frame['x'] >= strip['x'] + strip['w'] or frame['x'] + frame['w'] <= strip['x']
        above = frame['y'] + frame['h'] + STATUS_ROW <= strip['y']
        if not (below or beside or above):
            faults.append('the frame %s (its status row with it) and the strip %s overlap' % (frame, strip))
        if log['x'] < 0 or log['y'] < 0 or log['x'] + log['w'] > w or log['y'] + log['h'] > h:
            faults.append('the log %s not inside the display' % log)
        return faults

    def strip_and_frame_apart(self, start, then):
        """Entered on a display of the size `start`, then sized to each of `then` in turn: at every
        size the target frame and the strip stand apart as the scene's description says."""
        self.enter_world(*LIVING, config={'screen_w': start[0], 'screen_h': start[1]})
        client = self.client
        client.wait_line(r'tutorial: step = 1$')
        # Shift+Tab goes through the NPCs nearby: again until the Elder's entity has arrived. The
        # command reads the Shift key as it is held when the Tab is handled: it is held throughout.
        elder, cycled = r'target cycle \(kind 2\): %d$' % ELDER, r'target cycle \(kind 2\)'

        def target_the_elder():
            before = client.count(cycled)
            self.key_down('Shift_L')
            self.key('Tab')
            client.wait_line(cycled, before + 1)
            self.key_up('Shift_L')
            return client.count(elder)
        self.deadline.poll('the Elder targeted', target_the_elder)
        self.key('j')
        client.wait_line(r'quest_ui: quest log opened')
        for i, (w, h) in enumerate((start,) + then):
            with self.subTest(display='%dx%d' % (w, h), entered=i == 0):
                if i:
                    self.resize(w, h)
                since = max([n for n, l in enumerate(client.lines()) if 'world: display resized' in l], default=0)
                # The frame and the strip move at every change of width (their x follows it): each
                # has a line once drawn at the new size. The log keeps its place when the display
                # grows, so its latest line may be an earlier one. A window that makes way for
                # another may take a frame more to stand where it stays: the places are read until
                # they hold, for as long as a hang could take (HOLD_SEC), never the whole case.
                seen = {}

                def faults():
                    places = self.placed_since(since)
                    seen.update(places=places)
                    if 'HUD Target' not in places or 'Tutorial' not in places or 'Quest Log' not in self.placed():
                        return ['not drawn yet']
                    return self.apart_faults(w, h, places['HUD Target'], places['Tutorial'],
                                             self.placed()['Quest Log'])
                try:
                    e2e_util.Deadline(min(HOLD_SEC, self.deadline.left())).poll(
                        'the frame and the strip apart at %dx%d' % (w, h), lambda: not faults())
                except AssertionError:
                    self.fail('%s: %s' % (faults(), seen['places']))
        self.key('Escape')  # the target
        self.key('j')
        client.wait_line(r'no longer shown: "Quest Log"')
        self.leave_world()

    def test_the_target_frame_and_the_hint_strip_stand_apart_entered_at_1280_by_720_and_sized(self):
        self.strip_and_frame_apart((1280, 720), ((1920, 1080), (SMALL_W, SMALL_H)))

    def test_the_target_frame_and_the_hint_strip_stand_apart_entered_at_1024_by_600_and_sized(self):
        self.strip_and_frame_apart((SMALL_W, SMALL_H), ((1920, 1080), (1280, 720)))


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
