#!/usr/bin/env python3
"""The scripted server's living world end to end: what the player sees of walking, of vitals and of
the world's motion, against what the server did.

- A click on a tile: the server acknowledges it with a route; the local entity's drawn position
  (the F12 screenshot's sidecar, sampled while it walks) follows that route and stops where the
  server stopped it. Then W held until a frame draws the entity on its way: it walks up the screen
  (north-west in the world) while the key is down and stops, drawn where the server stopped it.
- A first login that rolls twice and keeps the second roll: the HUD shows "HP: n/n" (its DEBUG
  line) with what the server sent, which is the kept roll's maximum and not the first roll's. Then
  a player of the crowd standing on the screen (one with a family name joined to the first, where
  one stands clear of the others) is whispered from the context menu (Shift and a right click on
  it, Whisper, "hello there friend", Enter): the server receives the line addressed to that
  player's name and names that player as the one it reaches.
- The unattended profiling run against the default world (run.sh's): the "[motion] remote" line
  shows the crowd's entities moving, a step mean above 0.

usage: test_living_world_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import math
import os
import re
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'server'))
import e2e_util  # noqa: E402
import kestova_world as rules  # noqa: E402
from e2e_util import Client, Deadline, Server, WorldScene  # noqa: E402

ON_ROUTE = 0.35           # tiles: how far a drawn position may lie off the server's route
AT_REST = 0.05            # tiles: a drawn position where the server stopped the entity
HELD_WALK = 0.3           # tiles each way: how far W is held for, as drawn
DEBUG = {'KESTOVA_LOG_LEVEL': 'DEBUG'}
BODY_UP = 24              # pixels above a character's feet that lie on its body
APART = 48                # pixels between a player picked out and anybody else the test knows of
# The part of the 1920 by 1080 display no HUD panel covers; the context menu's Whisper button
# (its fourth of a player's six) within the menu, which has no title bar.
CLEAR = (300, 200, 1620, 760)
WHISPER_BUTTON = (3 + 156 / 2, 28 + 24 * 3 + 12)
MENU_LINE = re.compile(r'(?:lowest|no button) in "Context Menu"(?::[^;]*)?; window (-?\d+),(-?\d+) ')


def off_route(route, x, y):
    """Distance of (x, y) from the polyline route, and how far along it the nearest point lies."""
    best, along, walked = float('inf'), 0.0, 0.0
    for (ax, ay), (bx, by) in zip(route, route[1:]):
        dx, dy = bx - ax, by - ay
        length = math.hypot(dx, dy)
        t = 0.0 if length == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (length * length)))
        d = math.hypot(ax + t * dx - x, ay + t * dy - y)
        if d < best:
            best, along = d, walked + t * length
        walked += length
    return best, along


def north_west_way(game_map, x, y, most=20.0):
    """The way a body pushed north-west from (x, y) takes by the server's own steps, sliding along a
    wall it meets, until it stops or has walked `most` tiles: its points, and how long its first,
    straight stretch is."""
    body = rules.Body(x, y, game_map.height_at(x, y))
    way, walked, straight = [(x, y)], 0.0, None
    while walked < most and rules.movement_step(game_map, body, 7, 2.0, 0.02):
        if straight is None and abs((x - body.x) - (y - body.y)) > 1e-6:
            straight = walked
        walked += math.hypot(body.x - way[-1][0], body.y - way[-1][1])
        way.append((body.x, body.y))
    return way, walked if straight is None else straight


class LivingWorld(WorldScene):
    CASE_SEC = 240.0

    def world_events(self, step):
        return [e for e in self.server.events('world') if e.get('step') == step]

    def at_rest(self):
        """The drawn position once two sidecars a moment apart show the same one."""
        def probe(last=[None]):
            at = self.sidecar()[0]
            if at == last[0]:
                return at
            last[0] = at
            time.sleep(0.25)  # the moment between the two
            return None
        return self.deadline.poll('the drawn entity at rest', probe)

    def walk_samples(self, until):
        """Sidecars taken one after another until `until()` holds; the positions they show."""
        seen = []
        while not until():
            seen.append(self.sidecar()[0])
        return seen

    def test_a_click_and_a_held_w_walk_the_local_entity_and_stop_it_where_the_server_does(self):
        self.enter_world('--world', 'living', '--crowd', '0')
        self.server.wait('the world', lambda s: self.world_events('entered'))
        game_map = rules.GameMap(os.path.join(self.PACKAGE, 'assets', 'maps', 'village'))
        (x0, y0), camera = self.sidecar()

        # A walkable tile a few tiles away along the screen's horizontal, reached by a path. A busy
        # machine takes a while over each sidecar, so both walks had best be long: the walk there,
        # and the straight way north-west from it, where W walks for as long as it is held. Of the
        # tiles, the one whose shorter walk is the longest.
        paths = {}
        for d in (4, 3, 2, -2, -3, -4):
            t = (math.floor(x0) + d, math.floor(y0) - d)
            path = game_map.can_walk(*t) and game_map.find_path(math.floor(x0), math.floor(y0), *t)
            if path:
                paths[t] = path
        self.assertTrue(paths, 'no walkable tile beside the spawn')
        tile = max(paths, key=lambda t: min(len(paths[t]), north_west_way(game_map, t[0] + 0.5, t[1] + 0.5)[1]))
        self.click(*self.screen_of(camera, tile[0] + 0.5, tile[1] + 0.5))
        ack = self.server.wait('the click acknowledged', lambda s: self.world_events('move_ack'))[0]
        self.assertEqual(ack['tile'], list(tile))
        route = [(x0, y0)] + [tuple(p) for p in ack['route']]
        seen = self.walk_samples(lambda: self.world_events('stopped'))
        stop = self.world_events('stopped')[0]
        settled = self.at_rest()
        self.assertLessEqual(math.hypot(settled[0] - stop['x'], settled[1] - stop['y']), AT_REST, (settled, stop))
        self.assertAlmostEqual(stop['x'], route[-1][0], delta=0.01)
        self.assertAlmostEqual(stop['y'], route[-1][1], delta=0.01)
        progress = []
        for x, y in seen + [settled]:
            d, along = off_route(route, x, y)
            self.assertLessEqual(d, ON_ROUTE, 'drawn at (%.3f, %.3f), off the route %s' % (x, y, route))
            progress.append(along)
        self.assertTrue(any(0.2 < a < progress[-1] - 0.2 for a in progress), 'seen on the way: %s' % progress)
        self.assertTrue(all(b >= a - 0.05 for a, b in zip(progress, progress[1:])), 'forward only: %s' % progress)

        # W held: up the screen, that is north-west in the world (x and y both fall). The key is
        # held until a frame draws the entity on its way (a busy machine draws few frames a second).
        stops = len(self.world_events('stopped'))
        self.key_down('w')
        try:
            self.server.wait('the held direction', lambda s: [m for m in s.messages('MSG_INPUT') if m['ints'][2] == 7])

            def on_its_way():
                at = self.sidecar()[0]
                return at if at[0] < settled[0] - HELD_WALK and at[1] < settled[1] - HELD_WALK else None
            held = self.deadline.poll('the entity drawn %.1f tiles north-west of %s while W is held' %
                                      (HELD_WALK, settled), on_its_way)
        finally:
            self.key_up('w')
        self.server.wait('the release', lambda s: len(self.world_events('stopped')) > stops)
        stop = self.world_events('stopped')[-1]
        final = self.at_rest()
        self.assertLessEqual(math.hypot(final[0] - stop['x'], final[1] - stop['y']), AT_REST, (final, stop))
        # Drawn on the server's way north-west: straight up the screen, then along a wall if a busy
        # machine held W long enough to reach one; never back.
        way, _ = north_west_way(game_map, *settled)
        along = []
        for x, y in (held, final):
            self.assertLess(x, settled[0] - 0.2, (settled, held, final))
            self.assertLess(y, settled[1] - 0.2, (settled, held, final))
            d, a = off_route(way, x, y)
            self.assertLessEqual(d, ON_ROUTE, 'drawn at (%.3f, %.3f), off the way north-west %s' % (x, y, way[::25]))
            along.append(a)
        self.assertGreater(along[1], along[0] - 0.05, 'no step back: %s then %s' % (held, final))
        self.leave_world()

    def test_the_hud_shows_the_hit_points_the_server_sent_for_the_kept_roll(self):
        self.server = Server(self.work, self.deadline, os.path.join(self.PACKAGE, 'assets'),
                             ['--map-dir', os.path.join(self.PACKAGE, 'assets', 'maps', 'village'),
                              '--account', '%s:%s:first' % (self.ACCOUNT, self.PASSWORD), '--world', 'living',
                              '--crowd', '48'], timeout=self.CASE_SEC + 30)
        self.configure(self.server.port)
        self.client = Client(self.PROGRAM, self.work, (), DEBUG, self.deadline)
        self.client.wait_line(r'cold-start: main menu ready')
        self.window = e2e_util.find_window(self.title, self.deadline)
        self.key('Return')
        self.client.wait_line(r'login screen ready')
        self.type(self.PASSWORD)
        self.key('Return')
        self.client.wait_line(r'Stat roll #1 shown')
        self.key('Tab', 'Tab', 'Return')  # past the type box to Roll
        self.client.wait_line(r'Stat roll #2 shown')
        self.key('Tab', 'Tab', 'Tab', 'Return')  # the screen is built anew: past the type box and Roll to Keep
        self.client.wait_line(r'Stats confirmed, entering game world')
        entered = self.server.wait('the world', lambda s: self.world_events('entered'))[0]
        rolls = self.server.events('stat_roll')
        self.assertEqual(len(rolls), 2)
        con = rolls[-1]['values'][2]
        _, hp, hp_max = entered['vitals'][:3]
        self.assertEqual((hp, hp_max), (rules.hp_max(con), rules.hp_max(con)), 'full health, from the kept roll')
        shown = 'combat_hud: HP: %d/%d' % (hp, hp_max)
        self.client.wait_line(re.escape(shown) + '$')
        self.client.wait_line(r'world ready|timed out')
        hud = [l for l in self.client.lines() if 'combat_hud: HP: ' in l]
        self.assertTrue(hud[-1].endswith(shown), hud)
        first = rules.hp_max(rolls[0]['values'][2])
        if first != hp_max:
            self.assertFalse(any(l.endswith('/%d' % first) for l in hud), 'the first roll never shows: %s' % hud)
        self.whisper_a_player_of_the_crowd('hello there friend')
        self.leave_world()

    def whisper_a_player_of_the_crowd(self, text):
        players = self.world_events('crowd')[0]['players']
        (x0, y0), camera = self.sidecar()
        known = [self.screen_of(camera, x, y) for _, _, x, y, _ in players] + [self.screen_of(camera, x0, y0)]
        candidates = []
        for eid, name, x, y, walks in players:
            at = self.screen_of(camera, x, y)
            clear = all(math.hypot(at[0] - o[0], at[1] - o[1]) >= APART for o in known if o != at)
            if not walks and clear and CLEAR[0] <= at[0] <= CLEAR[2] and CLEAR[1] <= at[1] <= CLEAR[3]:
                candidates.append((len(name), eid, name, at))
        self.assertTrue(candidates, 'no standing player of the crowd clear of the others on the screen')
        # The longest names first: those of a first and a family name joined, which once held a blank.
        menu = r'context_menu: \d+ action\(s\) for '
        for _, eid, name, (sx, sy) in sorted(candidates, reverse=True)[:3]:
            menus = self.client.count(menu)
            drawn = self.client.count(MENU_LINE.pattern)
            self.move(sx, sy - BODY_UP * camera[2])
            # Shift is read as the click is handled: it stays down until the menu is there.
            self.key_down('Shift_L')
            try:
                e2e_util.xdo('click', '--window', self.window, 3)
                self.client.wait_line(menu, menus + 1)
            finally:
                self.key_up('Shift_L')
            if [l for l in self.client.lines() if re.search(menu, l)][-1].endswith("6 action(s) for '%s'" % name):
                break
            self.key('Escape')  # somebody else's menu: the next candidate
        else:
            self.fail('no menu of a crowd player picked out: %s' % [c[2] for c in candidates[:3]])
        where = self.deadline.poll('the menu drawn', lambda: self.client.count(MENU_LINE.pattern) > drawn and
                                   [m for m in map(MENU_LINE.search, self.client.lines()) if m])
        mx, my = int(where[-1][1]), int(where[-1][2])
        self.click(mx + WHISPER_BUTTON[0], my + WHISPER_BUTTON[1])
        self.client.wait_line(r'chat_ui: the input holds a whisper to %s$' % re.escape(name))
        self.type(text)
        self.key('Return')
        said = self.server.wait('the whisper to %s' % name, lambda s: [
            e for e in s.events('scene_social') if e.get('step') == 'chat' and e.get('channel') == 3])[0]
        self.assertEqual((said['target'], said['text'], said['to']), (name, text, eid), said)
        # The menu selected the player: Escape lets it go (the next one opens the Game Menu).
        self.key('Escape')
        self.client.wait_line(r'no longer shown: "HUD Target"')

    def test_the_unattended_profiling_run_draws_the_crowd_walking(self):
        package = os.path.join(self.PACKAGE, 'assets')
        self.server = Server(self.work, self.deadline, package,
                             ['--map-dir', os.path.join(package, 'maps', 'village'), '--world', 'living',
                              '--account', '%s:%s' % (self.ACCOUNT, self.PASSWORD)], timeout=self.CASE_SEC + 30)
        self.configure(self.server.port)
        self.client = Client(self.PROGRAM, self.work, ['--profile', '240', '--profile-user', self.ACCOUNT,
                                                        '--profile-pass', self.PASSWORD], None, self.deadline)
        self.assertEqual(self.client.wait_exit(), 0, self.client.tail())
        entered = self.world_events('entered')[0]
        self.assertGreater(entered['walking'], 0, entered)
        motion = [l for l in self.client.lines() if l.startswith('[motion] remote')]
        self.assertEqual(len(motion), 1, self.client.tail())
        step = re.search(r'frames=(\d+) step mean=(\d+\.\d+)', motion[0])
        self.assertIsNotNone(step, motion[0])
        self.assertGreater(int(step[1]), 0, motion[0])
        self.assertGreater(float(step[2]), 0.0, motion[0])
        print('\n' + motion[0], file=sys.stderr)


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
