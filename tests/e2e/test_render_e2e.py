#!/usr/bin/env python3
"""The client's world passes end to end: the real kestova_client in its profiling mode with
render_srgb, a 4-sample world buffer and temporal anti-aliasing on, against the scripted game server
(its map edit scene sends a tutorial step and a quest compass target), on an X display.

The run must exit 0 without sanitizer reports after creating the multisampled sRGB buffer and
switching the sprites to linear magnification; its screenshot must pass pngfix, be 1920 by 1080,
show the terrain where test_world_e2e projects the tiles, and hold the compass's arrow in the
target's palette colour where this script computes it from the sidecar's player position and the
compass's geometry; the sidecar must parse line by line with expressions built from its
formats.

usage: test_render_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY, xdotool and pngfix; without them it exits with 77 (skipped)."""
import json
import math
import os
import re
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402
import test_world_e2e as world  # noqa: E402
from e2e_util import Deadline, png_pixels  # noqa: E402

OPTS = None
PALETTE = [(255, 90, 90), (255, 175, 60), (255, 235, 60), (90, 220, 90), (60, 200, 230), (110, 130, 255),
           (200, 110, 240), (255, 130, 200)]  # the compass palette
COLOUR = 5
F = r'(-?\d+\.\d+)'
STAMP = r'\d{8}_\d{6}_\d{9}'
SIDECAR = [  # the sidecar's lines with the lists' headers; list entries are checked below
    ('stamp', r'screenshot (' + STAMP + r')'),
    ('player', r'local_eid=(-?\d+) player_wx=' + F + ' player_wy=' + F + r' player_chunk=\((-?\d+),(-?\d+)\)'),
    ('camera', r'camera_x=' + F + ' camera_y=' + F + r' zoom=(\d+\.\d{4})'),
    ('light', r'ambient=\((\d\.\d{4}),(\d\.\d{4}),(\d\.\d{4})\) dyn_at_player=\((\d+\.\d{4}),(\d+\.\d{4}),(\d+\.\d{4})\)'),
    ('clock', r'game_time=(\d+\.\d{4}) active_lights=(\d+)'),
]
LIGHT = re.compile(r'  #\d+ wx=' + F + ' wy=' + F + r' rgb=\(' + F + ',' + F + ',' + F + r'\) i=' + F + ' r=' + F +
                   r' ent=-?\d+ dist_to_player=\d+\.\d{2}')
ENTITY = re.compile(r"  eid=\d+ type=\d+ wx=" + F + ' wy=' + F + r" anim=\d+ sprite='[^']*' npc='[^']*' dist=\d+\.\d{2}")
CHUNK = re.compile(r'  chunk \((-?\d+),(-?\d+)\) static_objs=\d+ emitters=\d+')


class RenderCase(world.WorldCase):
    # Only this file's case runs here: the world cases stay in test_world_e2e.
    test_profiling_run_enters_the_world_records_and_exits_0 = None
    test_without_the_player_walk_strips_the_world_is_not_entered_and_the_exit_code_is_1 = None
    test_a_server_killed_in_the_world_is_reconnected_every_5_s = None

    def configure_render(self, port):
        self.configure(port)
        path = os.path.join(self.work, 'config', 'client.json')
        with open(path, encoding='utf-8') as f:
            config = json.load(f)
        config.update(render_srgb=True, render_msaa_samples=4, render_taa=1, compass_visible=True)
        with open(path, 'w', encoding='utf-8') as f:
            json.dump(config, f, indent=2)
        return config

    def test_srgb_msaa_and_taa_run_exits_0_with_a_checked_screenshot_and_sidecar(self):
        # Only a guard against a hang: a busy 2-core machine draws this world (multisampled, sRGB,
        # 1920 by 1080, on the software renderer) at a second or more a frame.
        deadline = Deadline(540)
        target = {'quest_key': 'main_01', 'label': 'Elder Marn', 'map': 'village', 'tile_x': 16 + 50, 'tile_y': 16,
                  'radius': 0, 'colour': COLOUR}
        targets = os.path.join(self.work, 'compass.json')
        with open(targets, 'w', encoding='utf-8') as f:
            json.dump([target], f)
        server = self.start_server(deadline, extra=['--tutorial-step', '3', '--compass-targets', targets])
        config = self.configure_render(server.port)
        frames = 150
        client = self.start_client(frames, {'KESTOVA_SCREENSHOT_FRAME': str(frames - 1)})
        self.check_clean_exit(deadline)
        out = client.lines()
        text = '\n'.join(out)
        self.assertRegex(text, r'msaa_fbo: created 1920x1080 samples=4 srgb=1 ', client.tail(60))
        self.assertIn('taa: applied MAG=LINEAR', text)
        self.assertIn('tutorial: step = 3', text)
        self.assertNotIn('msaa_fbo: draw binding lost', text)
        self.assertFalse(any(m['type'] == 312 for m in server.messages()), 'no Skip was clicked')

        shots = [n for n in os.listdir(os.path.join(self.work, 'screenshots')) if n.endswith('.png')]
        self.assertEqual(len(shots), 1, shots)
        png = os.path.join(self.work, 'screenshots', shots[0])
        fix = subprocess.run(['pngfix', png], capture_output=True, timeout=60)
        self.assertEqual(fix.returncode, 0, fix.stdout + fix.stderr)

        # The sidecar, line by line.
        with open(png[:-4] + '.txt', encoding='utf-8') as f:
            lines = f.read().split('\n')
        self.assertEqual(lines[-1], '')
        lines = lines[:-1]
        fields = {}
        for i, (name, pattern) in enumerate(SIDECAR):
            m = re.fullmatch(pattern, lines[i])
            self.assertIsNotNone(m, '%s line: %r' % (name, lines[i]))
            fields[name] = m.groups()
        self.assertEqual(fields['stamp'][0] + '.png', shots[0])
        eid, wx, wy, pcx, pcy = fields['player']
        wx, wy = float(wx), float(wy)
        self.assertGreaterEqual(int(eid), 0)
        self.assertEqual((int(pcx), int(pcy)), (math.floor(wx / 32), math.floor(wy / 32)))
        i = len(SIDECAR)
        self.assertEqual(lines[i], '--- lights ---')
        i += 1
        lights = 0
        while LIGHT.fullmatch(lines[i]):
            i, lights = i + 1, lights + 1
        self.assertEqual(lights, int(fields['clock'][1]))
        self.assertEqual(lines[i], '--- entities active ---')
        i += 1
        entities = 0
        while ENTITY.fullmatch(lines[i]):
            i, entities = i + 1, entities + 1
        self.assertGreaterEqual(entities, 1, 'the local player at least')
        self.assertRegex(lines[i], r'--- loaded chunks \(render_radius=\d+\) ---')
        i += 1
        chunks = []
        while i < len(lines):
            m = CHUNK.fullmatch(lines[i])
            self.assertIsNotNone(m, lines[i])
            chunks.append((int(m.group(1)), int(m.group(2))))
            i += 1
        self.assertIn((int(pcx), int(pcy)), chunks)
        self.assertEqual(chunks, sorted(chunks, key=lambda c: (c[1], c[0])), 'rows, then columns')

        # The terrain where the tiles project, through the sRGB pipeline.
        cx, cy, zoom = (float(v) for v in fields['camera'])
        self.check_terrain(png, cx, cy, zoom)

        # The compass arrow: ring of radius e at the right edge, the arrow along the
        # direction to the target, opaque when it is within the far limit.
        width, height, rows = png_pixels(png)
        d = config['compass_diameter_px']
        e = max(32, d) / 2
        ccx, ccy = width - d - 12 + e, (height - d) / 2 + e
        dx, dy = target['tile_x'] + 0.5 - wx, target['tile_y'] + 0.5 - wy
        dist = math.hypot(dx, dy)
        hide, shrink, far = (config['compass_hide_radius_tiles'], config['compass_shrink_start_tiles'],
                             config['compass_max_arrow_distance_tiles'])
        self.assertTrue(shrink < dist <= far and hide <= shrink, (dist, hide, shrink, far))
        size = 0.45 * e
        ux, uy = dx / dist, dy / dist
        # The middle of the arrow's head, between its back corners and its tip.
        along = e - size - 4 + 0.65 * size
        px, py = ccx + along * ux, ccy + along * uy
        got = rows[int(py)][int(px)]
        self.assertTrue(all(abs(a - b) <= 4 for a, b in zip(got, PALETTE[COLOUR])),
                        'arrow pixel (%d, %d) is %s, not %s' % (px, py, got, PALETTE[COLOUR]))


def set_options(opts):
    global OPTS
    OPTS = opts
    world.OPTS = opts


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__, needs=('xdotool', 'pngfix'), setup=set_options))
