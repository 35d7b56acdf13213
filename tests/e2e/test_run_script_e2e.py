#!/usr/bin/env python3
"""The first command's interactive mode on X screens smaller than the 1920 by 1080 the client is
laid out for, end to end: `RUN_INTERACTIVE=1 bash scripts/run.sh` with the build folder of the
client under test (RUN_BUILD_DIR: its configure and build find nothing to do).

- On a 1024 by 600 X screen of the test's own (DISPLAY set): run.sh sizes the client's window to the
  screen, the window lies wholly on the screen, and so does the Game Menu centred in it; a click on
  the screen where its Exit button is drawn ends the client, and run.sh, with 0.
- With RUN_SIZE=1280x720 and no DISPLAY: run.sh starts its own X server of that size, and the same
  holds there. A RUN_SIZE that is no size is refused before anything is built or started.

The window's place and size come from xwininfo, the screen's from xdpyinfo; the Game Menu is 280 by
270 with a title bar of 28 pixels, its Exit button 200 by 36 at (40, 170) of its content.

usage: test_run_script_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs Xvfb, xdotool, xdpyinfo and xwininfo; without them it exits with 77 (skipped)."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_util  # noqa: E402
from e2e_util import Deadline, read_text  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
RUN = os.path.join(ROOT, 'scripts', 'run.sh')
NEEDS = ('Xvfb', 'xdotool', 'xdpyinfo', 'xwininfo')
CASE_SEC = 240.0
CLICKS, CLICK_WAIT_SEC = 3, 30.0
MENU_W, MENU_H, TITLE_BAR = 280, 270, 28
EXIT_X, EXIT_Y, EXIT_W, EXIT_H = 40, 170, 200, 36
OPTS = None


def screen_size(display):
    """The X screen's width and height, as xdpyinfo tells them."""
    out = subprocess.run(['xdpyinfo'], env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                         timeout=20).stdout
    found = re.search(r'dimensions:\s+(\d+)x(\d+) pixels', out)
    assert found, 'xdpyinfo names no dimensions:\n' + out[-500:]
    return int(found[1]), int(found[2])


def window_geometry(display, window):
    """x, y (on the screen), width and height of an X window, and whether it is shown (viewable),
    as xwininfo tells them."""
    out = subprocess.run(['xwininfo', '-id', str(window)], env=dict(os.environ, DISPLAY=display), capture_output=True,
                         text=True, timeout=20).stdout
    values = {}
    for key, name in (('Absolute upper-left X', 'x'), ('Absolute upper-left Y', 'y'), ('Width', 'w'), ('Height', 'h')):
        found = re.search(r'%s:\s+(-?\d+)' % re.escape(key), out)
        assert found, 'xwininfo names no %s:\n%s' % (key, out[-500:])
        values[name] = int(found[1])
    values['viewable'] = bool(re.search(r'Map State:\s+IsViewable', out))
    return values


class RunScript(unittest.TestCase):
    def setUp(self):
        self.deadline = Deadline(CASE_SEC)
        self.work = tempfile.mkdtemp(prefix='kestova-run-e2e-')
        self.log = os.path.join(self.work, 'run.out')
        self.run_sh = None
        self.xvfb = None

    def tearDown(self):
        if self.run_sh and self.run_sh.poll() is None:
            os.killpg(self.run_sh.pid, signal.SIGTERM)  # run.sh's own group: its server, client and X server
            try:
                self.run_sh.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.run_sh.pid, signal.SIGKILL)
                self.run_sh.wait()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        if os.environ.get('KESTOVA_E2E_KEEP'):
            print('kept', self.work, file=sys.stderr)
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def start(self, display=None, **env_extra):
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'RUN_SIZE', 'RUN_SERVER_ARGS')}
        env.update(RUN_INTERACTIVE='1', RUN_BUILD_DIR=os.path.dirname(OPTS.client), RUN_JOBS='2', **env_extra)
        if display:
            env['DISPLAY'] = display
        with open(self.log, 'wb') as out:
            self.run_sh = subprocess.Popen(['bash', RUN], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                           stderr=subprocess.STDOUT, start_new_session=True)

    def output(self):
        return read_text(self.log)

    def wait_output(self, pattern):
        """The first match of the pattern in run.sh's output, once it is there; fails at once if
        run.sh ended first."""
        def probe():
            found = re.search(pattern, self.output())
            if found:
                return found
            if self.run_sh.poll() is not None:
                found = re.search(pattern, self.output())
                if not found:
                    raise AssertionError('run.sh ended (%s) before %r:\n%s' % (self.run_sh.returncode, pattern,
                                                                              self.output()[-3000:]))
            return found
        try:
            return self.deadline.poll('run.sh output %r' % pattern, probe)
        except AssertionError as e:
            raise AssertionError('%s\n%s' % (e, self.output()[-3000:])) from None

    def assert_menu_on_screen_and_exit(self, display, size):
        self.wait_output(r'run: the client\'s window is %dx%d\b' % size)
        window = int(self.wait_output(r'run: main menu open \(window (\d+)\)')[1])
        # run.sh names the window as soon as it exists; the client takes input once it says its menu
        # is ready, and a click lands on the window only once the X server shows it.
        self.wait_output(r'cold-start: main menu ready')
        self.deadline.poll('window %d viewable' % window, lambda: window_geometry(display, window)['viewable'])
        self.assertEqual(screen_size(display), size)
        g = window_geometry(display, window)
        self.assertEqual((g['w'], g['h']), size, 'the window as large as the screen')
        self.assertGreaterEqual(g['x'], 0, g)
        self.assertGreaterEqual(g['y'], 0, g)
        self.assertLessEqual(g['x'] + g['w'], size[0], g)
        self.assertLessEqual(g['y'] + g['h'], size[1], g)
        menu_x, menu_y = g['x'] + (g['w'] - MENU_W) // 2, g['y'] + (g['h'] - MENU_H) // 2
        self.assertTrue(0 <= menu_x and menu_x + MENU_W <= size[0] and 0 <= menu_y and menu_y + MENU_H <= size[1],
                        'the Game Menu at %d,%d' % (menu_x, menu_y))
        # Exit, where it is drawn on the screen (not on the window, which may reach past the screen).
        at = (menu_x + EXIT_X + EXIT_W // 2, menu_y + TITLE_BAR + EXIT_Y + EXIT_H // 2)
        # A loaded machine was seen to lose the one press; while the client runs on, Exit is pressed
        # again (a press that lands ends the client, so no second one reaches anything of it).
        for attempt in range(1, CLICKS + 1):
            subprocess.run(['xdotool', 'mousemove', str(at[0]), str(at[1]), 'click', '1'],
                           env=dict(os.environ, DISPLAY=display), check=True, timeout=20,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if attempt == CLICKS:
                break
            try:
                Deadline(min(CLICK_WAIT_SEC, max(0.0, self.deadline.left()))).poll(
                    'the client to end', lambda: self.run_sh.poll() is not None or
                    re.search(r'run: kestova_client exited', self.output()))
                break
            except AssertionError:
                pass
        self.wait_output(r'run: kestova_client exited with code 0\b')
        self.assertEqual(self.run_sh.wait(timeout=max(1.0, self.deadline.left())), 0, self.output()[-2000:])

    def test_on_a_1024_by_600_screen_the_window_and_its_menu_fit_the_screen(self):
        self.xvfb, display = e2e_util.start_xvfb(1024, 600)
        if not self.xvfb:
            self.skipTest('Xvfb did not start')
        self.start(display)
        self.assert_menu_on_screen_and_exit(display, (1024, 600))

    def test_run_size_sizes_the_window_and_the_x_server_run_sh_starts(self):
        self.start(RUN_SIZE='1280 by 720')
        self.assertEqual(self.run_sh.wait(timeout=60), 1)
        self.assertIn('run: RUN_SIZE=1280 by 720 is not a size', self.output())
        self.assertNotIn('install-deps', self.output(), 'refused before anything is done')
        self.start(RUN_SIZE='1280x720')
        display = self.wait_output(r'run: started Xvfb on (:\d+)')[1]
        self.assert_menu_on_screen_and_exit(display, (1280, 720))


def main():
    global OPTS
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--client', required=True, help='the kestova_client program')
    parser.add_argument('--package', required=True, help='the generated asset package (assets/, config/)')
    OPTS, rest = parser.parse_known_args()
    OPTS.client = os.path.abspath(OPTS.client)
    missing = [p for p in NEEDS if not shutil.which(p)]
    if missing:
        print('skipped: needs ' + ', '.join(missing))
        return e2e_util.SKIPPED
    # run.sh builds in the folder it is given and takes the package from there: the client under
    # test must be that folder's, configured from this source tree.
    build = os.path.dirname(OPTS.client)
    cache = read_text(os.path.join(build, 'CMakeCache.txt'))
    home = re.search(r'^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$', cache, re.M)
    if not home or os.path.realpath(home[1]) != os.path.realpath(ROOT):
        print('skipped: %s is not a build folder of %s' % (build, ROOT))
        return e2e_util.SKIPPED
    if os.path.realpath(OPTS.package) != os.path.realpath(os.path.join(build, 'package')):
        print('skipped: the package under test is not the one run.sh takes (%s/package)' % build)
        return e2e_util.SKIPPED
    program = unittest.main(module='__main__', argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
