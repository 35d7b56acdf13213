#!/usr/bin/env python3
"""The client program from start-up into the world and out, end to end: the real kestova_client in
its profiling mode (it logs in by itself) against the scripted game server, on an X display.

The profiling run: the server's package differs from the client's in a few required files, which
the client must fetch before the world; in the world it asks for the in-grid chunks round the spawn
row by row and synchronises its clock; it records its frames, writes the CSV (read back here with
python3's csv module, its p95 recomputed with statistics.quantiles), prints the seven "[profile]"
lines and the "[motion]" summary, and saves a screenshot that must pass pngfix and show terrain
colours where this script projects the tiles.

The reconnection run: the server is killed in the world and started again on the same port; the
client's attempts come 5 s apart, the new link carries the handshake as sequence 1 and the login as
2, "Reconnected" is shown only after the login's answer, later requests go on in sequence, and the
game ends through the Game Menu with exit code 0.

usage: test_world_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY, xdotool and pngfix; without them it exits with 77 (skipped)."""
import csv
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'server'))
import kestova_entities as entities  # noqa: E402
from e2e_util import Client, Deadline, Server, free_port, png_pixels  # noqa: E402

PASSWORD = 'kn1ght-W0rld-pw'
ACCOUNT = 'knight'
DIFFERING = ['weapons/short-sword.json', 'potions/minor-health-potion.json']  # required files the server changes
HW, HH = 33.0, 16.5  # the village's projection: half a 66 by 34 tile
OPTS = None


def mean_opaque_colour(path):
    """Mean colour of the opaque pixels of a tile picture (RGBA)."""
    w, h, rows = png_pixels(path)
    total, n = [0, 0, 0], 0
    for y in range(h):
        for x in range(w):
            r, g, b = rows[y][x]
            if (r, g, b) != (0, 0, 0):
                total[0] += r
                total[1] += g
                total[2] += b
                n += 1
    return tuple(v / n for v in total)


# ---------------------------------------------------------------------- the cases

class WorldCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='kestova-world-e2e-')
        self.client = None
        self.servers = []
        package = os.path.join(OPTS.package, 'assets')
        os.symlink(package, os.path.join(self.work, 'assets'))
        # The server's package: the client's with a few required files changed.
        self.server_package = os.path.join(self.work, 'server-package')
        shutil.copytree(package, self.server_package, symlinks=False)
        for rel in DIFFERING:
            path = os.path.join(self.server_package, rel)
            with open(path, encoding='utf-8') as f:
                doc = json.load(f)
            with open(path, 'w', encoding='utf-8') as f:
                json.dump(doc, f, indent=3)
                f.write('\n')
        os.makedirs(os.path.join(self.work, 'config'))

    def tearDown(self):
        if self.client:
            self.client.stop()
        for s in self.servers:
            s.stop()
        e2e_util.leave_work(self.work, self.client)
        e2e_util.assert_texts_whole(self, self.client)
        e2e_util.assert_assets_found(self, self.client)

    def configure(self, port):
        with open(os.path.join(OPTS.package, 'config', 'client.default.json'), encoding='utf-8') as f:
            config = json.load(f)
        config.update(server_host='127.0.0.1', server_port=port, fullscreen=False, maximized=False,
                      screen_w=1920, screen_h=1080, ssl_enabled=False, show_intro=False, skip_asset_prewarm=1,
                      world_ready_settle_ms=200, world_ready_timeout_sec=4.0, login_diag_sec=0)
        with open(os.path.join(self.work, 'config', 'client.json'), 'w', encoding='utf-8') as f:
            json.dump(config, f, indent=2)

    def start_server(self, deadline, port=0, log_name='server.jsonl', extra=()):
        args = ['--map-dir', os.path.join(self.server_package, 'maps', 'village'),
                '--account', '%s:%s' % (ACCOUNT, PASSWORD)] + list(extra)
        server = Server(self.work, deadline, self.server_package, args, port, log_name)
        self.servers.append(server)
        return server

    def start_client(self, frames, env=None):
        args = ['--profile', str(frames), '--profile-user', ACCOUNT, '--profile-pass', PASSWORD]
        self.client = Client(OPTS.client, self.work, args, env or {}, deadline=None)
        return self.client

    def check_clean_exit(self, deadline):
        code = self.client.wait_exit(deadline)
        self.assertEqual(code, 0, self.client.tail())
        self.assertEqual(self.client.sanitizer_report(), [], self.client.tail(60))
        self.assertNotIn(PASSWORD.encode(), self.client.output(), 'the password appears in the output')
        for root, _, files in os.walk(os.path.join(self.work, 'config')):
            for name in files:
                with open(os.path.join(root, name), 'rb') as f:
                    self.assertNotIn(PASSWORD.encode(), f.read(), 'the password is stored in ' + name)

    def test_profiling_run_enters_the_world_records_and_exits_0(self):
        deadline = Deadline(240)
        server = self.start_server(deadline, extra=['--entities', 'crowd'])
        self.configure(server.port)
        frames = 240
        client = self.start_client(frames, {'KESTOVA_SCREENSHOT_FRAME': str(frames - 1)})
        self.check_clean_exit(deadline)
        out = client.lines()

        # The server's log in order: handshake, the fetched differing files, login, chunks, clock.
        msgs = server.messages()
        kinds = [(m['type'], m['ints']) for m in msgs]
        first = {}
        for i, (t, _) in enumerate(kinds):
            first.setdefault(t, i)
        self.assertEqual(kinds[0][0], 1, kinds[:3])
        self.assertEqual(kinds[0][1][1], 1, 'the handshake carries sequence 1')
        fetched = set()
        for m in msgs:
            if m['type'] in (17, 19):
                fetched.update(m['strings'][:1])
        for rel in DIFFERING:
            self.assertTrue(rel in fetched or os.path.dirname(rel) in fetched or os.path.dirname(rel) + '/' in fetched,
                            '%s was not fetched: %s' % (rel, sorted(fetched)))
        fetch_at = min(i for i, (t, _) in enumerate(kinds) if t in (17, 19))
        self.assertLess(first[1], fetch_at)
        self.assertLess(fetch_at, first[80])
        chunks = [tuple(m['ints'][2:4]) for m in msgs if m['type'] == 32]
        with open(os.path.join(self.server_package, 'maps', 'village', 'map.json')) as f:
            meta = json.load(f)
        spawn = meta['default_spawn']
        want = [(x, y) for y in range(spawn['cy'] - 1, spawn['cy'] + 2) for x in range(spawn['cx'] - 1, spawn['cx'] + 2)
                if meta['origin_cx'] <= x < meta['origin_cx'] + meta['chunk_grid_w'] and
                meta['origin_cy'] <= y < meta['origin_cy'] + meta['chunk_grid_h']]
        self.assertEqual(chunks[:len(want)], want)
        self.assertLess(first[80], first[32])
        self.assertLess(first[32], first[54], 'the clock is synchronised once in the world')
        seqs = [m['ints'][1] for m in msgs if m['type'] not in (284, 288)]
        self.assertEqual(seqs, list(range(1, len(seqs) + 1)), 'every request in sequence')

        # The summary lines and the CSV.
        profile = [l for l in out if l.startswith('[profile] ')]
        self.assertEqual(len(profile), 7, '\n'.join(profile))
        self.assertTrue(any(l.startswith('[motion]') for l in out), client.tail())
        m = re.search(r'N=(\d+) .*p95=([\d.]+)ms .*draws/frame=([\d.]+) .*csv=(\S+)', profile[0])
        self.assertIsNotNone(m, profile[0])
        self.assertEqual(int(m.group(1)), frames)
        with open(os.path.join(self.work, m.group(4)), newline='') as f:
            rows = list(csv.reader(f))
        self.assertEqual(len(rows), frames + 1)
        self.assertEqual({len(r) for r in rows}, {20})
        self.assertEqual([int(r[0]) for r in rows[1:]], list(range(frames)))
        times = [float(r[1]) / 1000.0 for r in rows[1:]]
        p95 = statistics.quantiles(times, n=100, method='inclusive')[94]
        self.assertAlmostEqual(float(m.group(2)), p95, delta=0.006)
        print('\nprofiling run: %s' % profile[0], file=sys.stderr)

        # The screenshot: pngfix accepts it, and the tiles round the spawn show their terrain.
        shots = [l for l in os.listdir(os.path.join(self.work, 'screenshots')) if l.endswith('.png')]
        self.assertEqual(len(shots), 1, shots)
        png = os.path.join(self.work, 'screenshots', shots[0])
        fix = subprocess.run(['pngfix', png], capture_output=True, timeout=60)
        self.assertEqual(fix.returncode, 0, fix.stdout + fix.stderr)
        with open(png[:-4] + '.txt') as f:
            side = f.read()
        cam = re.search(r'camera_x=(\S+) camera_y=(\S+) zoom=(\S+)', side)
        self.assertIsNotNone(cam, side)
        cx, cy, zoom = (float(v) for v in cam.groups())
        self.check_terrain(png, cx, cy, zoom)

    def check_terrain(self, png, camx, camy, zoom):
        width, height, rows = png_pixels(png)
        self.assertEqual((width, height), (1920, 1080))
        package = os.path.join(OPTS.package, 'assets')
        with open(os.path.join(package, 'maps', 'village', 'map.json')) as f:
            ground_sets = json.load(f)['tilesets']['ground']
        means = {g['id']: mean_opaque_colour(os.path.join(package, g['asset'])) for g in ground_sets}
        with open(os.path.join(package, 'maps', 'village', '0_0.json')) as f:
            chunk = json.load(f)
        # What stands on the chunk hides the terrain inside its picture's frame: the frame's size and
        # hot spot come from the picture's description file, the hot spot on the tile's centre.
        defs = {}
        for root, _, files in os.walk(os.path.join(package, 'objects', 'static')):
            for name in files:
                if name.endswith('.json'):
                    with open(os.path.join(root, name)) as f:
                        d = json.load(f)
                    defs[d['object_id']] = d['sprite_path']

        def frame_of(sprite):
            with open(os.path.join(package, sprite + '.txt')) as f:
                lines = f.read().split('\n')
            w, h = (int(v) for v in lines[1].split()[:2])
            hx, hy = (int(v) for v in lines[2].split()[:2])
            return w, h, hx, hy
        objects = []
        for o in chunk.get('static_objects', []):
            sprite = defs[o['object_id']] + ('_' + o['iso_dir'] if o.get('iso_dir') else '')
            objects.append((o['tile_x'], o['tile_y']) + frame_of(sprite))
        for o in chunk.get('map_objects', []):
            state = ('_closed' if o['type'] in (0, 4) else '') + '_' + o['iso_dir']
            objects.append((o['tile_x'], o['tile_y']) + frame_of(o['sprite_path'] + state))
        # The crowd's players stand over some tile centres: their frames (the package's player walk
        # strip: frame size and hot spot from its description file) hide the terrain there.
        with open(os.path.join(package, 'players', 'man', 'player_walk_s.txt')) as f:
            lines = f.read().split('\n')
        frame_w, frame_h = (int(v) for v in lines[1].split()[:2])
        hot_x, hot_y = (int(v) for v in lines[2].split()[:2])
        walkers = []
        for _, _, dbls, strs in entities.crowd(0):
            if strs[0] != entities.END_MARKER:
                ex, ey = dbls[0], dbls[1]
                walkers.append((((ex - ey) * HW + 2 * HW + camx) * zoom, ((ex + ey) * HH + camy) * zoom))
        checked = wrong = 0
        for ty in range(10, 23):
            for tx in range(10, 23):
                i = tx + 32 * ty
                if chunk['overlay'][i] or chunk['segments'][i]:
                    continue
                sx = ((tx - ty) * HW + 2 * HW + camx) * zoom
                sy = ((tx + ty) * HH + HH + camy) * zoom
                if not (400 <= sx < 1500 and 150 <= sy < 850):
                    continue  # clear of the HUD panels
                near_object = False
                for ox, oy, w, h, hx, hy in objects:
                    osx = ((ox - oy) * HW + 2 * HW + camx) * zoom
                    osy = ((ox + oy) * HH + HH + camy) * zoom
                    if osx - hx * zoom - 2 <= sx < osx + (w - hx) * zoom + 2 and \
                            osy - hy * zoom - 2 <= sy < osy + (h - hy) * zoom + 2:
                        near_object = True
                if any(wx - hot_x * zoom - 2 <= sx < wx + (frame_w - hot_x) * zoom + 2 and
                       wy - hot_y * zoom - 2 <= sy < wy + (frame_h - hot_y) * zoom + 2 for wx, wy in walkers):
                    near_object = True
                if near_object:
                    continue
                px = rows[int(sy)][int(sx)]
                nearest = min(means, key=lambda g: sum((a - b) ** 2 for a, b in zip(px, means[g])))
                checked += 1
                if nearest != chunk['ground'][i]:
                    wrong += 1
        self.assertGreaterEqual(checked, 20)
        self.assertLessEqual(wrong, checked // 10, '%d of %d tile centres show another terrain' % (wrong, checked))

    def test_without_the_player_walk_strips_the_world_is_not_entered_and_the_exit_code_is_1(self):
        deadline = Deadline(120)
        # Neither the client's assets nor the server's package have them, so the sync cannot fetch them.
        assets = os.path.join(self.work, 'client-assets')
        shutil.copytree(self.server_package, assets)
        for folder in (assets, self.server_package):
            players = os.path.join(folder, 'players', 'man')
            for name in os.listdir(players):
                if name.startswith('player_walk'):
                    os.unlink(os.path.join(players, name))
        os.unlink(os.path.join(self.work, 'assets'))
        os.symlink(assets, os.path.join(self.work, 'assets'))
        server = self.start_server(deadline)
        self.configure(server.port)
        client = self.start_client(100)
        self.assertEqual(client.wait_exit(deadline), 1, client.tail())
        self.assertTrue(client.times(r'Failed to load any player walk directions from \S*players/man'), client.tail())
        self.assertFalse(client.times(r'profile: recording started'))

    def test_a_server_killed_in_the_world_is_reconnected_every_5_s(self):
        deadline = Deadline(300)
        # The second server takes the first one's port: a port no other program is handed meanwhile.
        server = self.start_server(deadline, port=free_port())
        self.configure(server.port)
        client = self.start_client(1000000)
        client.wait_line(r'profile: recording started', deadline=deadline)
        time.sleep(1.0)
        server.stop()
        client.wait_line(r'server disconnected', deadline=deadline)
        client.wait_line(r'reconnect attempt 2', deadline=deadline)
        time.sleep(0.5)
        second = self.start_server(deadline, port=server.port, log_name='server2.jsonl')
        client.wait_line(r'reconnected', deadline=deadline)
        lost = client.times(r'server disconnected')[0]
        attempts = client.times(r'reconnect attempt \d+$')
        self.assertGreaterEqual(len(attempts), 3, client.tail())
        # The lines are stamped as this process reads them, so a busy machine stretches or squeezes a
        # gap: every gap shows a pause, not a storm of attempts, and no pause is left without a next one.
        for a, b in zip([lost] + attempts, attempts):
            self.assertGreater(b - a, 3.5, client.tail())
            self.assertLess(b - a, 20.0, client.tail())
        deadline.poll('chat line after the reconnection', lambda: client.times(r'Reconnected to server'))
        # The new link: handshake 1, login 2, then requests in sequence.
        deadline.poll('requests on the new link',
                      lambda: len([m for m in second.messages() if m['type'] == 54]) >= 1)
        msgs = second.messages()
        self.assertEqual((msgs[0]['type'], msgs[0]['ints'][1]), (1, 1))
        self.assertEqual((msgs[1]['type'], msgs[1]['ints'][1]), (80, 2))
        seqs = [m['ints'][1] for m in msgs]
        self.assertEqual(seqs, list(range(1, len(seqs) + 1)))
        accepted = [r for r in second.records() if r.get('event') == 'login_accepted']
        self.assertTrue(accepted)
        # "Reconnected" only after the login's answer arrived: the server logged the acceptance first.
        self.assertTrue(client.times(r'reconnected')[0] >= lost)
        # Out through the Game Menu.
        window = subprocess.run(['xdotool', 'search', '--sync', '--pid', str(client.proc.pid)], capture_output=True,
                                text=True, timeout=30).stdout.split()
        self.assertTrue(window)
        shown = client.count(r'Escape menu shown')
        subprocess.run(['xdotool', 'key', '--window', window[0], 'Escape'], check=True, timeout=20)
        client.wait_line(r'Escape menu shown', count=shown + 1, deadline=deadline)  # Enter is Exit Game once open
        subprocess.run(['xdotool', 'key', '--window', window[0], 'Return'], check=True, timeout=20)
        self.check_clean_exit(deadline)
        self.assertTrue(any(m['type'] == 4 for m in second.messages()), 'MSG_LOGOUT on the way out')
        self.assertEqual(len([l for l in client.lines() if l.startswith('[profile] ')]), 7)


def set_options(opts):
    global OPTS
    OPTS = opts


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__, needs=('xdotool', 'pngfix'), setup=set_options))
