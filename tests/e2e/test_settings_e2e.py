#!/usr/bin/env python3
"""The Display settings window and the key-binding window in the world, end to end: the real
kestova_client against the scripted server, driven with xdotool on an X display.

Escape opens the Game Menu; its Display button opens the Display window, where a click on the
Temporal AA checkbox turns it on and Close saves: config/client.json, read by python3's json
module, then holds render_taa 1 (a number, not a boolean). F2 opens the key-binding window on
its Movement tab; Rebind on Move Up-Left and Shift+Q bind that action to Q with Shift (the Shift
key-down that comes first is waited past), and Escape saves: config/shortcuts.cfg then holds the
line "4 17 1" (action, Allegro's key code of Q, the Shift bit).

Every click point is computed here from the windows' geometry on the 1920 by 1080 display, a
title bar of 28 pixels above each window's content: the Game Menu of 220 by 308 centred, its
buttons 180 by 32 at x 20 and y 38 + 40 i (Display the fifth); the Display window of 720 by 422
centred, the Temporal AA checkbox at (16, 258), 26 high, Close at (310, 352), 100 by 30; the
key-binding window of 760 by 560 centred, its rows 24 apart from y 66, Rebind 80 by 22 at x 372.
The test waits on the client's lines and the saved files, never on sleeps alone.

usage: test_settings_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

DISPLAY_W, DISPLAY_H = 1920, 1080
TITLE_BAR = 28


def origin(w, h):
    """The content origin of a window of w by h centred on the display."""
    return (DISPLAY_W - w) / 2, (DISPLAY_H - h) / 2 + TITLE_BAR


class GameMenu:
    X, Y = origin(220, 308)
    DISPLAY = 4  # Exit Game, Shortcuts, Sound, Interface, Display, Cancel

    @classmethod
    def button(cls, i):
        return cls.X + 20 + 90, cls.Y + 38 + 40 * i + 16


class DisplayWindow:
    X, Y = origin(720, 422)
    TAA = (X + 16 + 10, Y + 258 + 13)  # the box at the checkbox's left
    CLOSE = (X + 310 + 50, Y + 352 + 15)


class KeyBindings:
    X, Y = origin(760, 560)
    MOVE_UP_LEFT = 4  # the fifth Movement row

    @classmethod
    def rebind(cls, row):
        return cls.X + 372 + 40, cls.Y + 66 + 24 * row + 11


class SettingsScene(e2e_util.WorldScene):
    def saved_config(self):
        try:
            with open(os.path.join(self.work, 'config', 'client.json'), encoding='utf-8') as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def shortcut_lines(self):
        try:
            with open(os.path.join(self.work, 'config', 'shortcuts.cfg'), encoding='utf-8') as f:
                return [l.strip() for l in f if l.strip() and not l.startswith('#')]
        except OSError:
            return []

    def test_temporal_aa_and_a_rebound_key_are_saved(self):
        self.enter_world()
        client = self.client
        self.assertEqual(self.saved_config().get('render_taa'), 0)

        # Escape, the Game Menu's Display, Temporal AA on, Close.
        self.key('Escape')
        client.wait_line(r'Escape menu shown')
        self.click(*GameMenu.button(GameMenu.DISPLAY))
        client.wait_line(r'display_ui: shown')
        self.click(*DisplayWindow.TAA)
        self.click(*DisplayWindow.CLOSE)
        config = self.deadline.poll('render_taa 1 in config/client.json',
                                    lambda: (self.saved_config() or {}).get('render_taa') == 1 and self.saved_config())
        self.assertIs(type(config['render_taa']), int, 'a number, not a boolean')
        self.assertEqual(config['render_msaa_samples'], 0)

        # F2, Rebind on Move Up-Left, Shift+Q, Escape.
        self.key('F2')
        client.wait_line(r'shortcut_ui: opened \(Movement\)')
        self.click(*KeyBindings.rebind(KeyBindings.MOVE_UP_LEFT))
        client.wait_line(r'shortcut_ui: waiting for a key for Move Up-Left')
        self.key('shift+q')
        client.wait_line(r'shortcut_ui: Move Up-Left bound to ')
        self.key('Escape')
        lines = self.deadline.poll('the saved bindings', lambda: '4 17 1' in self.shortcut_lines() and self.shortcut_lines())
        self.assertEqual(lines[0], 'version 1')
        self.assertEqual(len([l for l in lines if l.startswith('4 ')]), 1, lines)
        self.assertNotIn('4 215 1', lines, 'the Shift key-down is never bound')

        self.leave_world()


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
