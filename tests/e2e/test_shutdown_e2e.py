#!/usr/bin/env python3
"""The client's shutdown, end to end: the real kestova_client in the world against the scripted
server, with ground items round the spawn tile and an emitter with a light on the player, ended
three ways.

- A window moved to (100, 50) with xdotool, ended through the Game Menu: exit code 0, no
  sanitizer report (the leak check of an ASan build included), "config/client.json" holding the
  place X reports for the window and its size, "config/gui_knight.json" written, the password
  nowhere.
- A maximised window ended by SIGTERM, after a HUD panel was dragged to a new place: the server
  receives MSG_LOGOUT, "maximized" is saved with the earlier size and position kept, the layout
  holds the panel's new place, "Client exiting" is logged once and the process ends by the signal.
- A run ended with Escape while the client is reconnecting to a server that went away: the same
  exit, the same files.

usage: test_shutdown_e2e.py --client PROGRAM --package DIR [unittest arguments]
Each case starts an X server of its own (Xvfb) with openbox. Needs DISPLAY, xdotool and xwininfo;
exits with 77 (skipped) without them."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402
from e2e_util import Deadline, WorldScene, read_text  # noqa: E402

EFFECTS = ('--ground-items', '6', '--emitter', 'fire-burst')


class OwnDisplay:
    """An Xvfb of its own (it picks a free display number) with openbox running in it."""

    def __init__(self, deadline):
        self.xvfb = self.wm = None
        self.wm_log = tempfile.TemporaryFile(prefix='kestova-openbox-')
        fd, self.number_file = tempfile.mkstemp()
        try:
            self.xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(fd), '-screen', '0', '1920x1080x24', '-nolisten',
                                          'tcp', '-noreset'], pass_fds=(fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(fd)
            self.display = ':' + deadline.poll('Xvfb\'s display number', lambda: (
                lambda t: t.strip() if t.endswith('\n') else '')(read_text(self.number_file)))
            self.start_wm(deadline)
        except BaseException:
            self.stop()
            raise

    def start_wm(self, deadline):
        """openbox has taken the screen once it names its check window on the root. One that has
        not within its time (a loaded machine has been seen to lose one) is started again."""
        env = dict(os.environ, DISPLAY=self.display)
        taken = lambda: 'window id' in subprocess.run(['xprop', '-root', '_NET_SUPPORTING_WM_CHECK'], env=env,
                                                       capture_output=True, text=True, timeout=10).stdout
        for _ in range(3):
            self.wm = subprocess.Popen(['openbox'], env=env, stdout=self.wm_log, stderr=subprocess.STDOUT)
            try:
                Deadline(min(30.0, max(1.0, deadline.left()))).poll('openbox', lambda: self.wm.poll() is not None or taken())
                if self.wm.poll() is None:
                    return
            except AssertionError:
                pass
            self.stop_wm()
            if deadline.left() <= 0:
                break
        self.wm_log.seek(0)
        raise AssertionError('openbox did not take the screen %s: %s' % (
            self.display, self.wm_log.read().decode(errors='replace')[-2000:]))

    @staticmethod
    def end(process):
        if process and process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop_wm(self):
        self.end(self.wm)

    def stop(self):
        self.end(self.wm)
        self.end(self.xvfb)
        self.wm_log.close()
        os.unlink(self.number_file)


class Shutdown(WorldScene):
    """Every case runs on an X server of its own with openbox managing the window: Allegro learns
    a window's place from the window manager's notices, so a move is only seen with one."""
    MISSING_ON_PURPOSE = ('items/mystery',)  # a ground item of a type the client does not know

    def setUp(self):
        super().setUp()
        if not shutil.which('openbox') or not shutil.which('Xvfb'):
            self.skipTest('needs openbox and Xvfb')
        try:
            self.own = OwnDisplay(self.deadline)
        except BaseException:
            super().tearDown()  # unittest leaves tearDown out when setUp fails
            raise
        self.saved_display = os.environ.get('DISPLAY')
        os.environ['DISPLAY'] = self.own.display  # the client and xdotool use the case's display

    def tearDown(self):
        super().tearDown()
        os.environ['DISPLAY'] = self.saved_display
        self.own.stop()

    def saved_config(self):
        with open(os.path.join(self.work, 'config', 'client.json'), encoding='utf-8') as f:
            return json.load(f)

    def assert_layout_saved(self, since):
        path = os.path.join(self.work, 'config', 'gui_%s.json' % self.ACCOUNT)
        self.assertTrue(os.path.exists(path), 'no window layout saved')
        self.assertGreaterEqual(os.path.getmtime(path), since)
        with open(path, encoding='utf-8') as f:
            json.load(f)

    def assert_clean_exit(self, code):
        self.assertEqual(code, 0, self.client.tail())
        self.assertEqual(self.client.sanitizer_report(), [], self.client.tail(60))
        self.client.wait_line(r'sfx: shutdown')
        self.client.wait_line(r'music: shutdown')
        self.assert_password_never_shown()

    def enter_with_effects(self, config=None):
        self.enter_world(*EFFECTS, config=config)
        self.server.wait('the effects sent', lambda s: s.events('emitter_sent'))
        # The items are drawn: their sprites load on the first frame that shows them.
        self.client.wait_line(r"ground_sprite: loaded 'minor-health-potion'")
        self.client.wait_line(r"ground_sprite: loaded 'short-sword'")

    def window_geometry(self):
        """The client area's top-left corner on the screen and its size, as X reports them."""
        info = subprocess.run(['xwininfo', '-id', self.window], capture_output=True, text=True, timeout=10).stdout
        pick = lambda label: int(re.search(label + r':\s+(-?\d+)', info).group(1))
        return pick('Absolute upper-left X'), pick('Absolute upper-left Y'), pick('Width'), pick('Height')

    def move_window(self, x, y):
        """Moves the window's frame to (x, y); the client area lands inside the frame's borders."""
        e2e_util.xdo('windowmove', self.window, x, y)
        return self.deadline.poll('the window near (%d, %d)' % (x, y), lambda: (
            lambda g: g if x <= g[0] <= x + 60 and y <= g[1] <= y + 60 else None)(self.window_geometry()))

    def test_a_moved_window_saves_its_place_and_size_and_the_layout(self):
        started = time.time()
        self.enter_with_effects()
        geometry = self.move_window(100, 50)
        self.leave_world()
        cfg = self.saved_config()
        # openbox fits the 1920 by 1080 window and its frame to the screen: the size is X's too.
        self.assertEqual((cfg['screen_x'], cfg['screen_y'], cfg['screen_w'], cfg['screen_h']), geometry)
        self.assertFalse(cfg['maximized'])
        self.assertFalse(cfg['fullscreen'])
        self.assertIn('_doc', cfg)
        self.assert_layout_saved(started)
        self.assert_clean_exit(0)

    def test_a_run_ended_while_reconnecting_saves_and_exits_cleanly(self):
        started = time.time()
        self.enter_with_effects()
        geometry = self.move_window(120, 70)
        self.server.stop()
        self.client.wait_line(r'server disconnected')
        self.client.wait_line(r'reconnect attempt 1')
        self.key('Escape')
        code = self.client.wait_exit()
        self.assert_clean_exit(code)
        cfg = self.saved_config()
        self.assertEqual((cfg['screen_x'], cfg['screen_y']), geometry[:2])
        self.assert_layout_saved(started)

    def open_windows(self):
        """The open windows the client lists at the world's first resize: title -> (x, y, w, h)."""
        found = {}
        for line in self.client.lines():
            m = re.search(r'window "(.*)" at (-?\d+),(-?\d+) (\d+)x(\d+)', line)
            if m:
                found[m[1]] = tuple(int(v) for v in m.groups()[1:])
        return found

    def test_a_maximised_window_ended_by_sigterm_logs_out_and_saves_as_the_game_menu_does(self):
        started = time.time()
        self.enter_with_effects(config=dict(maximized=True, screen_w=1280, screen_h=800, screen_x=33, screen_y=44))
        # A panel without a title bar moves with a press on its face.
        x, y, w, h = self.open_windows()['Day Night Wheel']
        self.drag(x + w / 2, y + h / 2, x + w / 2 - 300, y + h / 2 + 100)
        # Events are handled in order: once the Game Menu says it is shown, the drag was handled.
        self.open_game_menu()
        self.client.proc.send_signal(signal.SIGTERM)
        code = self.client.wait_exit()
        self.assertEqual(code, -signal.SIGTERM, self.client.tail())
        self.server.wait('the logout', lambda s: s.messages('MSG_LOGOUT'))
        self.client.wait_line(r'SIGTERM received: the client saves what it keeps and exits')
        self.assertEqual(self.client.count(r'Client exiting'), 1)
        cfg = self.saved_config()
        self.assertTrue(cfg['maximized'])
        self.assertEqual((cfg['screen_w'], cfg['screen_h'], cfg['screen_x'], cfg['screen_y']), (1280, 800, 33, 44))
        self.assert_layout_saved(started)
        with open(os.path.join(self.work, 'config', 'gui_%s.json' % self.ACCOUNT), encoding='utf-8') as f:
            wheel = [win for win in json.load(f)['windows'] if win['title'] == 'Day Night Wheel']
        self.assertEqual([(win['x'], win['y']) for win in wheel], [(x - 300, y + 100)])
        self.assertEqual(self.client.sanitizer_report(), [], self.client.tail(60))
        self.client.wait_line(r'sfx: shutdown')
        self.client.wait_line(r'music: shutdown')
        self.assert_password_never_shown()


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__, needs=('xdotool', 'xwininfo')))
