#!/usr/bin/env python3
"""The scripted server's game rules (kestova_world) against the cases their descriptions give: the
experience curve, the pools of an attribute, the hit chance and the damage floor, a creature's
damage from its attack value, the floor queries of a tile's spans, the movement step's slides and
the walk grid's closed tiles, costs and corners."""
import json
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestova_world as rules  # noqa: E402


class FixedRng:
    """randrange answers the values given, in order."""

    def __init__(self, *values):
        self.values = list(values)

    def randrange(self, n):
        v = self.values.pop(0)
        assert 0 <= v < n, (v, n)
        return v


def write_map(folder, blocked=(), heights=None, safe=0, size=(1, 1)):
    """A map of size chunks with the given world tiles blocked and heights {(x, y): top}."""
    heights = heights or {}
    with open(os.path.join(folder, 'map.json'), 'w') as f:
        json.dump({'id': 't', 'chunk_grid_w': size[0], 'chunk_grid_h': size[1], 'origin_cx': 0, 'origin_cy': 0,
                   'default_spawn': {'cx': 0, 'cy': 0, 'tile_x': 4, 'tile_y': 4, 'facing': 's'}}, f)
    for cy in range(size[1]):
        for cx in range(size[0]):
            collision, segments = [], []
            for i in range(1024):
                w = (cx * 32 + i % 32, cy * 32 + i // 32)
                collision.append(1 if w in blocked else 0)
                segments.append([[0, heights[w]]] if w in heights else 0)
            with open(os.path.join(folder, '%d_%d.json' % (cx, cy)), 'w') as f:
                json.dump({'collision': collision, 'segments': segments, 'safe': safe, 'tile_safe': [255] * 1024}, f)
    return rules.GameMap(folder)


class MapCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='kestova-world-rules-')

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)


class Numbers(unittest.TestCase):
    def test_experience_curve(self):
        self.assertEqual([rules.xp_for_level(v) for v in (0, 1, 2, 3, 5, 10)], [0, 0, 139, 288, 724, 2523])

    def test_pools_and_modifiers_of_an_attribute(self):
        cases = [  # value, modifier, hp max, mana max, hp regen, stamina max
            (10, 0, 60, 40, 1.0, 90), (3, -3, 41, 21, 0.2, 55), (7, -1, 53, 33, 0.5, 75), (8, -1, 54, 34, 0.5, 80),
            (11, 0, 61, 41, 1.0, 95), (12, 1, 66, 46, 1.5, 100)]
        for v, mod, hp, mana, regen, stamina in cases:
            with self.subTest(value=v):
                self.assertEqual(rules.attr_mod(v), mod)
                self.assertEqual(rules.hp_max(v), hp)
                self.assertEqual(rules.mana_max(v), mana)
                self.assertAlmostEqual(rules.hp_regen(v), regen)
                self.assertEqual(rules.stamina_max(v), stamina)

    def test_hit_chance_is_held_between_5_and_95_percent(self):
        for attacker, defender, chance in ((2, 0, 54), (30, 0, 95), (-30, 0, 5)):
            with self.subTest(attacker=attacker):
                self.assertTrue(rules.roll_hit(FixedRng(chance - 1), attacker, defender))
                self.assertFalse(rules.roll_hit(FixedRng(chance), attacker, defender))

    def test_a_dodge_roll_comes_before_the_hit_roll(self):
        self.assertFalse(rules.roll_hit(FixedRng(2999), 30, 0, dodge=0.3))
        self.assertTrue(rules.roll_hit(FixedRng(3000, 0), 30, 0, dodge=0.3))

    def test_damage_never_falls_below_its_floor(self):
        # A 5 to 9 weapon with a strength modifier of 2: raw 7 to 11, floor 3 to 5.
        for roll, armour, want in ((0, 3, 4), (4, 3, 8), (0, 20, 3), (4, 20, 5)):
            with self.subTest(roll=roll, armour=armour):
                self.assertEqual(rules.melee_damage(FixedRng(roll), 5, 9, 2, armour), want)
        self.assertEqual(rules.melee_damage(FixedRng(0), 0, 0, -5, 0), 1, 'bare hands and weak arms still hurt')

    def test_a_creature_damage_range_follows_its_attack(self):
        for stats, want in (({'attack': 10}, (7, 12)), ({'attack': 1}, (1, 1)), ({'attack': 2}, (1, 2)),
                            ({'attack': 6, 'damage_min': 2, 'damage_max': 3}, (2, 3)), ({}, (0, 0))):
            with self.subTest(stats=stats):
                self.assertEqual(rules.enemy_damage_range(stats), want)

    def test_facing_of_a_vector(self):
        for v, want in (((0, -1), 0), ((1, -1), 1), ((1, 0), 2), ((1, 1), 3), ((0, 1), 4), ((-1, 1), 5), ((-1, 0), 6),
                        ((-1, -1), 7), ((0, 0), 0)):
            self.assertEqual(rules.facing_from_vector(*v), want, v)


class Spans(unittest.TestCase):
    def test_blocked_for_a_body_at_a_height(self):
        cases = [([(0, 3)], 1, True), ([(0, 3)], 2, False), ([(0, 1), (2, 5)], 1, True), ([(0, 1), (3, 5)], 1, False),
                 ([], 0, False)]
        for spans, z, want in cases:
            with self.subTest(spans=spans, z=z):
                self.assertEqual(rules.tile_blocked_at(spans, z), want)

    def test_nearest_floor_takes_the_lower_span_on_a_tie(self):
        self.assertEqual(rules.nearest_floor([(0, 2), (3, 4)], 3.0), 2.0)
        self.assertEqual(rules.nearest_floor([(0, 2), (3, 4)], 3.5), 4.0)
        self.assertEqual(rules.nearest_floor([], 3.0), 0.0)


class MovementStep(MapCase):
    def test_north_east_into_a_wall_east_slides_north(self):
        m = write_map(self.folder, blocked={(5, 4), (5, 3)})
        body = rules.Body(4.9, 4.5)
        self.assertTrue(rules.movement_step(m, body, 1, 2.0, 0.1))
        self.assertAlmostEqual(body.x, 4.9)
        self.assertAlmostEqual(body.y, 4.5 - 0.1414)
        self.assertEqual(body.vx, 0.0)

    def test_north_east_past_a_corner_when_the_diagonal_tile_is_free(self):
        m = write_map(self.folder, blocked={(5, 4)})
        body = rules.Body(4.95, 4.05)
        self.assertTrue(rules.movement_step(m, body, 1, 2.0, 0.1))
        self.assertGreater(body.x, 5.0)
        self.assertLess(body.y, 4.0)

    def test_north_into_a_wall_moves_nowhere_and_keeps_no_speed(self):
        m = write_map(self.folder, blocked={(4, 3)})
        body = rules.Body(4.5, 4.05)
        self.assertTrue(rules.movement_step(m, body, 0, 2.0, 0.1))  # the x axis "slide" at the same place
        self.assertEqual((body.x, body.y, body.vx, body.vy), (4.5, 4.05, 0.0, 0.0))

    def test_boxed_in_diagonally_stops(self):
        m = write_map(self.folder, blocked={(5, 4), (4, 3), (5, 3)})
        body = rules.Body(4.95, 4.05)
        self.assertFalse(rules.movement_step(m, body, 1, 2.0, 0.1))
        self.assertEqual((body.vx, body.vy), (0.0, 0.0))

    def test_a_step_up_of_one_level_is_climbed_and_two_are_a_wall(self):
        m = write_map(self.folder, heights={(5, 4): 1, (5, 5): 2})
        body = rules.Body(4.95, 4.5)
        rules.movement_step(m, body, 2, 2.0, 0.1)
        self.assertEqual((body.z, body.x > 5), (1.0, True))
        low = rules.Body(4.95, 5.5)
        rules.movement_step(m, low, 2, 2.0, 0.1)
        self.assertLess(low.x, 5.0, 'two levels up block a body on the ground')

    def test_the_map_edge_is_a_wall(self):
        m = write_map(self.folder)
        body = rules.Body(0.05, 4.5)
        rules.movement_step(m, body, 6, 2.0, 0.1)
        self.assertAlmostEqual(body.x, 0.05)


class WalkGrid(MapCase):
    def test_a_tile_whose_neighbours_all_lie_two_levels_away_is_closed(self):
        m = write_map(self.folder, heights={(4, 4): 2})
        self.assertFalse(m.can_walk(4, 4))
        self.assertTrue(m.can_walk(4, 5))

    def test_a_tile_beside_a_single_step_costs_more(self):
        m = write_map(self.folder, heights={(5, 4): 1})
        self.assertEqual(m.cost[(4, 4)], 1125)
        self.assertEqual(m.cost[(3, 3)], 1000)

    def test_paths(self):
        wall = {(6, y) for y in range(0, 9)}
        m = write_map(self.folder, blocked=wall | {(20, 20)})
        self.assertEqual(m.find_path(4, 4, 4, 4), [(4, 4)])
        self.assertEqual(m.find_path(2, 2, 5, 2), [(2, 2), (3, 2), (4, 2), (5, 2)])
        around = m.find_path(4, 4, 8, 4)
        self.assertIsNotNone(around)
        self.assertTrue(all(t not in wall for t in around))
        self.assertIn((6, 9), around, 'round the end of the wall')
        for a, b in zip(around, around[1:]):
            self.assertLessEqual(max(abs(a[0] - b[0]), abs(a[1] - b[1])), 1)
        self.assertIsNone(m.find_path(4, 4, 20, 20), 'a blocked goal')
        self.assertIsNone(m.find_path(4, 4, 40, 4), 'a goal off the map')

    def test_a_diagonal_step_never_cuts_a_closed_corner(self):
        m = write_map(self.folder, blocked={(5, 4)})
        path = m.find_path(4, 4, 5, 5)
        self.assertEqual(path, [(4, 4), (4, 5), (5, 5)])

    def test_a_closed_pocket_has_no_way_in(self):
        ring = {(x, y) for x in range(10, 15) for y in range(10, 15)} - {(12, 12)}
        m = write_map(self.folder, blocked=ring)
        self.assertIsNone(m.find_path(4, 4, 12, 12))

    def test_a_path_longer_than_its_limit_is_refused(self):
        m = write_map(self.folder, size=(2, 1))
        self.assertIsNotNone(m.find_path(0, 0, 40, 0, limit=41))
        self.assertIsNone(m.find_path(0, 0, 40, 0, limit=40))


class Package(unittest.TestCase):
    def test_definitions_by_kind_and_item_type(self):
        folder = tempfile.mkdtemp(prefix='kestova-defs-')
        self.addCleanup(shutil.rmtree, folder, True)
        for rel, doc in (('weapons/sword.json', {'id': 'sword', 'base_price': 30}),
                         ('ammo/arrows/arrow.json', {'id': 'arrow'}), ('npcs/elder.json', {'id': 'elder'}),
                         ('npcs/broken.json', None), ('npcs/no-id.json', {'name': 'x'})):
            os.makedirs(os.path.dirname(os.path.join(folder, rel)), exist_ok=True)
            with open(os.path.join(folder, rel), 'w') as f:
                f.write('{' if doc is None else json.dumps(doc))
        defs = rules.Definitions(folder)
        self.assertEqual(sorted(defs.by_kind['npc']), ['elder'])
        self.assertEqual(defs.item(1, 'sword')['base_price'], 30)
        self.assertEqual(defs.base_price(1, 'sword'), 30)
        self.assertEqual(defs.base_price(6, 'missing'), 5)
        self.assertEqual(defs.base_price(6, 'arrow'), 0)
        self.assertIsNone(defs.item(3, 'sword'))


if __name__ == '__main__':
    random.seed(1)
    unittest.main(verbosity=2)
