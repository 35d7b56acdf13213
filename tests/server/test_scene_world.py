#!/usr/bin/env python3
"""The scripted server's living world over its socket, as a client sees it: the vitals of the kept
roll, a click's walk (acknowledged, walked at the tick along the path, stopped at its end) and its
refusals, a held direction, a fight to the kill with its reward, a monster's blows and a potion, chat,
a merchant and a trade, a weapon refused below its level or a stat, on a small map and package of
this test's own. Every session has a world of its own."""
import json
import math
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kestova_wire as wire  # noqa: E402
import kestova_world as rules  # noqa: E402
from kestova_msgtypes import BY_NAME, name_of  # noqa: E402
from test_kestova_world import write_map  # noqa: E402

WAIT_SEC = 20.0
SPAWN = (4, 4)          # the fixture map's spawn tile
# A wolf two tiles east of it that falls to one blow, a bear five tiles south that fights back, and a
# post north-east of it to practise on.
POND = {(x, y) for x in range(10, 13) for y in range(10, 13)} - {(11, 11)}  # (11, 11) walled in


def package(folder):
    files = {
        'enemies/wolf.json': {'id': 'wolf', 'display_name': 'Wolf', 'sprite_base': 'enemies/wolf',
                              'behavior': {'ai': 'stationary'}, 'level': 1,
                              'stats': {'hp': 12, 'attack': 2, 'speed': 2, 'xp_reward': 150, 'gold_min': 3,
                                        'gold_max': 3}},
        'enemies/bear.json': {'id': 'bear', 'display_name': 'Bear', 'sprite_base': 'enemies/bear',
                              'behavior': {'ai': 'aggressive'}, 'level': 1,
                              'stats': {'hp': 500, 'damage_min': 3, 'damage_max': 3, 'speed': 1, 'aggro_range': 2.5}},
        # A post to practise on: no attack of its own.
        'enemies/post.json': {'id': 'post', 'display_name': 'Post', 'sprite_base': 'enemies/post', 'level': 1,
                              'stats': {'hp': 5000}},
        'npcs/smith.json': {'id': 'smith', 'display_name': 'Smith', 'sprite_base': 'npcs/smith',
                            'shop': {'buy_rate': 0.5, 'items': [{'item_id': 'potion', 'item_type': 3, 'price': 4}]}},
        'potions/potion.json': {'id': 'potion', 'potion_type': 'hp_restore', 'base_price': 10,
                                'stats': {'effect_value': 25}},
        'weapons/short-sword.json': {'id': 'short-sword', 'base_price': 20,
                                     'stats': {'damage_min': 30, 'damage_max': 30, 'attack_speed_ms': 300}},
        'weapons/hand-axe.json': {'id': 'hand-axe', 'base_price': 30, 'stats': {}, 'level_required': 2},
        'weapons/maul.json': {'id': 'maul', 'base_price': 40, 'stats': {}, 'requirements': {'str': 19}},
        'potions/minor-health-potion.json': {'id': 'minor-health-potion', 'potion_type': 'hp_restore',
                                             'base_price': 15, 'stats': {'effect_value': 25}},
        'ammo/arrows/wooden-arrow.json': {'id': 'wooden-arrow', 'base_price': 1},
        'potions/minor-mana-potion.json': {'id': 'minor-mana-potion', 'potion_type': 'mana_restore',
                                           'base_price': 15, 'stats': {'effect_value': 20}},
        # A sage who gives a quest, teaches a skill (from level 2) and a recipe.
        'npcs/sage.json': {'id': 'sage', 'display_name': 'Sage', 'sprite_base': 'npcs/sage', 'dialog': 'sage'},
        'dialogs/sage.json': {'id': 'sage', 'start_node': 'greet', 'nodes': [
            {'id': 'greet', 'text': 'Well met.', 'responses': [
                {'keyword': 'work', 'text': 'Work?', 'goto_node': 'END', 'action': 'start_quest:errand'},
                {'keyword': 'train', 'text': 'Teach me.', 'goto_node': 'END', 'action': 'learn_skill_offer:strike'},
                {'keyword': 'brew', 'text': 'Brewing?', 'goto_node': 'END', 'action': 'learn_recipe:brew'}]}]},
        'quests/errand.json': {'id': 'errand', 'giver_npc': 'sage', 'turnin_npc': 'sage', 'stages': [
            {'id': 'meet', 'type': 'talk_to', 'target_id': 'sage', 'advances_to': 'hunt'},
            {'id': 'hunt', 'type': 'kill', 'target_id': 'wolf', 'required_count': 1, 'advances_to': 'herbs'},
            {'id': 'herbs', 'type': 'collect', 'target_id': 'herb', 'required_count': 2, 'advances_to': 'COMPLETE'}],
            'rewards': {'xp': 10, 'gold': 5, 'items': [{'item_id': 'potion', 'item_type': 3, 'count': 1}]}},
        'scrolls/herb.json': {'id': 'herb', 'scroll_type': 'material', 'base_price': 1},
        'skills/combat/strike.json': {'id': 'strike', 'name': 'Strike', 'description': 'A blow.',
                                      'skill_type': 'active', 'required_level': 2},
        'recipes/brew.json': {'id': 'brew', 'inputs': [{'item_id': 'herb', 'count': 1}],
                              'output': {'type': 'potion', 'item_id': 'potion', 'count': 1}},
    }
    for rel, doc in files.items():
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            json.dump(doc, f)
    maps = os.path.join(folder, 'maps', 't')
    os.makedirs(maps)
    write_map(maps, blocked=POND | {(8, 4)})
    with open(os.path.join(maps, '0_0.json')) as f:
        chunk = json.load(f)
    chunk['spawn_points'] = [{'type': 'enemy', 'entity_id': 'wolf', 'tile_x': 6, 'tile_y': 4},
                             {'type': 'enemy', 'entity_id': 'bear', 'tile_x': 4, 'tile_y': 9},
                             {'type': 'npc', 'entity_id': 'smith', 'tile_x': 2, 'tile_y': 4},
                             {'type': 'npc', 'entity_id': 'sage', 'tile_x': 4, 'tile_y': 2},
                             {'type': 'enemy', 'entity_id': 'post', 'tile_x': 7, 'tile_y': 2}]
    # A door (closed: its tile blocks) and a chest beside the spawn.
    chunk['map_objects'] = [{'id': 'door', 'type': 0, 'tile_x': 5, 'tile_y': 6, 'sprite_path': 'objects/doors/door',
                             'iso_dir': 'sw'},
                            {'id': 'chest', 'type': 4, 'tile_x': 3, 'tile_y': 5, 'sprite_path': 'objects/chest',
                             'iso_dir': 's', 'gold_min': 4, 'gold_max': 4, 'respawn_timer_sec': 600,
                             'loot_table': [{'item_id': 'potion', 'weight': 1, 'min_qty': 2, 'max_qty': 2}]}]
    chunk['collision'][5 + 32 * 6] = 1
    with open(os.path.join(maps, '0_0.json'), 'w') as f:
        json.dump(chunk, f)
    return maps


def snapshot_of(blob):
    x, y, z, vx, vy, vz, bits, _, ms = struct.unpack('<iiihhhBBI', blob[:24])
    return {'x': x / 256, 'y': y / 256, 'vx': vx / 256, 'vy': vy / 256, 'facing': bits & 7, 'state': (bits >> 3) & 3,
            'ms': ms}


def start_server(folder, args):
    """The scripted server on a free port, ticking every 50 ms, with these switches: (process, port)
    once it listens."""
    port_file = os.path.join(folder, 'port')
    server = subprocess.Popen([sys.executable, os.path.join(HERE, 'scripted_server.py'), '--port', '0', '--port-file',
                               port_file, '--tick-ms', '50', '--timeout', '300'] + list(args),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + WAIT_SEC
    while not os.path.exists(port_file) and time.monotonic() < end:
        time.sleep(0.02)
    with open(port_file) as f:
        return server, int(f.read())


class Link:
    """One client connection: requests with the sequence counter, and every message received."""

    def __init__(self, port):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=WAIT_SEC)
        self.seq = 0
        self.lock = threading.Lock()
        self.got = []
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        try:
            while True:
                _, payload = wire.read_frame(self.sock)
                if payload is None:
                    return
                with self.lock:
                    self.got.append(wire.parse_msg(payload))
        except (OSError, EOFError, wire.WireError):
            pass

    def send(self, name, ints=(), dbls=(), strs=()):
        self.seq += 1
        self.sock.sendall(wire.frame(wire.msg_bytes([BY_NAME[name], self.seq] + list(ints), dbls, strs)))

    def mark(self):
        with self.lock:
            return len(self.got)

    def messages(self, name, since=0):
        with self.lock:
            return [m for m in self.got[since:] if m[0][0] == BY_NAME[name]]

    def wait(self, name, since=0, count=1, where=lambda m: True):
        end = time.monotonic() + WAIT_SEC
        while time.monotonic() < end:
            found = [m for m in self.messages(name, since) if where(m)]
            if len(found) >= count:
                return found
            time.sleep(0.01)
        with self.lock:
            seen = sorted({name_of(m[0][0]) for m in self.got[since:]})
        raise AssertionError('timed out waiting for %d x %s (seen since: %s)' % (count, name, seen))

    def own_moves(self, since, eid=7):
        return [snapshot_of(m[2][0]) for m in self.messages('MSG_ENTITY_MOVE', since) if m[0][1] == eid]

    def close(self):
        self.sock.close()


class LivingWorld(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='kestova-living-world-')
        maps = package(cls.folder)
        cls.server, cls.port = start_server(cls.folder, [
            '--package', cls.folder, '--map-dir', maps, '--map', 't', '--world', 'living', '--crowd', '6',
            '--bag-extra', '4:herb:2', '--bag-extra', '1:maul:1', '--account', 'knight:pw:first', '--account', 'rook:pw'])

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def enter(self, account='rook', roll=False):
        link = Link(self.port)
        self.addCleanup(link.close)
        link.send('MSG_HANDSHAKE', [79])
        link.send('MSG_LOGIN', [], [], [account, 'pw'])
        link.wait('MSG_LOGIN_ACK')
        if roll:
            link.send('MSG_STAT_ROLL_REQUEST')
            link.send('MSG_STAT_ROLL_REQUEST')
            rolled = link.wait('MSG_STAT_ROLL_RESULT', count=2)[-1][0][4:10]
            link.send('MSG_STAT_CONFIRM', [], [], ['man'])
            link.wait('MSG_STAT_CONFIRM_RESULT')
            link.rolled = rolled
        link.send('MSG_CHUNK_REQUEST', [0, 0], [], ['t'])
        link.wait('MSG_STATS_SYNC')
        return link

    def own_vitals(self, link, since=0):
        return [m[0][1:] for m in link.messages('MSG_ENTITY_VITALS', since) if m[0][1] == 7]

    def test_the_vitals_and_stats_of_a_first_login_come_from_the_roll_it_kept(self):
        link = self.enter('knight', roll=True)
        con, intel = link.rolled[2], link.rolled[3]
        want = [7, rules.hp_max(con), rules.hp_max(con), rules.mana_max(intel), rules.mana_max(intel), 0,
                rules.stamina_max(con), rules.stamina_max(con)]
        self.assertEqual(self.own_vitals(link)[0], want)
        stats = link.messages('MSG_STATS_SYNC')[0][0][1:]
        self.assertEqual(stats[:4], [1, 0, rules.xp_for_level(2), 0])
        self.assertEqual(stats[4:10], link.rolled, 'the kept roll is the base block, not the first one')

    def test_a_click_is_walked_along_its_path_and_stops_at_its_point(self):
        link = self.enter()
        since = link.mark()
        link.send('MSG_MOVE_TO', [9, 4, 0], [9.25, 4.75, 4.0, 4.0])
        ack = link.wait('MSG_MOVE_TO_ACK', since)[0][0]
        self.assertEqual(ack[1:3], [9, 4])
        self.assertGreaterEqual(ack[3], 3, 'round the rock: more than a straight line')
        link.wait('MSG_ENTITY_MOVE', since, where=lambda m: m[0][1] == 7 and snapshot_of(m[2][0])['state'] == 0)
        walked = link.own_moves(since)
        self.assertGreaterEqual(len(walked), 5, 'step by step')
        last = walked[-1]
        self.assertAlmostEqual(last['x'], 9.25, delta=0.01)
        self.assertAlmostEqual(last['y'], 4.75, delta=0.01)
        self.assertEqual((last['vx'], last['vy'], last['state']), (0, 0, 0))
        self.assertTrue(all(w['state'] == 1 for w in walked[:-1]))
        for a, b in zip(walked, walked[1:]):
            # One snapshot per tick, stamped with the tick's moment: whole ticks apart (more than
            # one only when a busy machine held the tick back), walked at the walking speed.
            gap = (b['ms'] - a['ms']) % 2 ** 32
            self.assertEqual(gap % 50, 0, 'stamped on the ticks')
            self.assertGreater(gap, 0)
            self.assertLessEqual(math.hypot(b['x'] - a['x'], b['y'] - a['y']), 2.0 * gap / 1000.0 + 0.01, 'speed')
        self.assertTrue(all(math.floor(w['x']) != 8 or math.floor(w['y']) != 4 for w in walked), 'round the rock')
        time.sleep(0.3)
        self.assertEqual(len(link.own_moves(since)), len(walked), 'nothing more once stopped')

    def test_a_blocked_tile_and_a_walled_in_one_are_refused(self):
        link = self.enter()
        since = link.mark()
        link.send('MSG_MOVE_TO', [8, 4, 0], [8.5, 4.5, 4.0, 4.0])
        link.wait('MSG_MOVE_BLOCKED', since)
        link.send('MSG_MOVE_TO', [11, 11, 0], [11.5, 11.5, 4.0, 4.0])
        nack = link.wait('MSG_MOVE_TO_NACK', since)[0]
        self.assertEqual(nack[0][1:3], [11, 11])
        self.assertEqual(link.own_moves(since), [])

    def test_a_held_direction_walks_until_it_is_released(self):
        link = self.enter()
        since = link.mark()
        link.send('MSG_INPUT', [4, 0], [time.time(), 0.0])  # south
        time.sleep(0.25)
        link.send('MSG_INPUT', [4, 1], [time.time(), 0.25])
        time.sleep(0.25)
        link.send('MSG_INPUT', [-1, 2], [time.time(), 0.25])
        self.assertEqual([m[0][1] for m in link.wait('MSG_INPUT_ACK', since, count=3)], [0, 1, 2])
        link.wait('MSG_ENTITY_MOVE', since, where=lambda m: m[0][1] == 7 and snapshot_of(m[2][0])['state'] == 0)
        walked = link.own_moves(since)
        self.assertTrue(all(w['x'] == SPAWN[0] for w in walked))
        self.assertGreater(walked[-1]['y'] - SPAWN[1], 0.1)
        # Each snapshot stands for the moment it is stamped with: the walk between two is the speed
        # times the time between their stamps, the release's included.
        for a, b in zip(walked, walked[1:]):
            self.assertAlmostEqual(b['y'] - a['y'], 2.0 * ((b['ms'] - a['ms']) % 2 ** 32) / 1000.0, delta=0.01)
        self.assertTrue(all(w['facing'] == 4 for w in walked))

    def test_a_fight_to_the_kill_with_its_reward(self):
        link = self.enter()
        wolf = [m[0][1] for m in link.messages('MSG_ENTITY_SPAWN') if m[2][1] == b'wolf'][0]
        since = link.mark()
        link.send('MSG_ATTACK_TARGET', [wolf, 0])
        blows = link.wait('MSG_ATTACK_RESULT', since, where=lambda m: m[0][1] == 7 and m[0][6] == 1)
        self.assertEqual(blows[0][0][2], wolf)
        # The vitals follow the blow's result: wait for the last of them, not only for the blow.
        wolf_vitals = [m[0] for m in link.wait('MSG_ENTITY_VITALS', since, where=lambda m: m[0][1] == wolf and m[0][6] == 1)]
        self.assertEqual(wolf_vitals[-1][2], 0)
        reward = link.wait('MSG_KILL_REWARD', since)[0][0]
        self.assertEqual(reward[1:3], [150, 3])
        self.assertEqual(reward[3:6], [2, 150, rules.xp_for_level(3)], 'a level up at 139 experience')
        stats = link.wait('MSG_STATS_SYNC', since)[0][0]
        self.assertEqual(stats[1:5], [2, 150, rules.xp_for_level(3), 5])
        link.wait('MSG_ENTITY_DESPAWN', since, where=lambda m: m[0][1] == wolf)

    def test_a_creature_without_an_attack_of_its_own_never_strikes_back(self):
        link = self.enter()
        post = [m[0][1] for m in link.messages('MSG_ENTITY_SPAWN') if m[2][1] == b'post'][0]
        since = link.mark()
        link.send('MSG_ATTACK_TARGET', [post, 0])
        link.wait('MSG_ATTACK_RESULT', since, count=3, where=lambda m: m[0][1] == 7)
        self.assertEqual([m[0] for m in link.messages('MSG_ATTACK_RESULT', since) if m[0][2] == 7], [],
                         'a monster answers in the tick of the first blow; this one never does')

    def test_a_potion_is_refused_at_full_health_and_heals_a_wounded_player(self):
        link = self.enter()
        bag = link.messages('MSG_INVENTORY_SYNC')[-1]
        slot = bag[0][3 + 3 * [s.decode() for s in bag[2]].index('minor-health-potion')]
        since = link.mark()
        link.send('MSG_USE_POTION', [slot])
        self.assertEqual(link.wait('MSG_USE_POTION_RESULT', since)[0][0][1:], [0, 5])
        full = self.own_vitals(link)[-1][1]
        # Into the bear's reach: it closes in and strikes.
        link.send('MSG_MOVE_TO', [4, 7, 0], [4.5, 7.5, 4.0, 4.0])
        blow = link.wait('MSG_ATTACK_RESULT', since, where=lambda m: m[0][2] == 7 and m[0][3] == 1)[0][0]
        self.assertIn(blow[4], (1, 2, 3), 'three points, less what the constitution wards off')
        self.assertEqual(blow[5], full - blow[4])
        since = link.mark()
        link.send('MSG_USE_POTION', [slot])
        self.assertEqual(link.wait('MSG_USE_POTION_RESULT', since)[0][0][1:], [1, 4])
        # Nothing else heals while the bear keeps striking: the first rise is the potion's.
        hp = [v[1] for v in self.own_vitals(link)]
        before, after = next((a, b) for a, b in zip(hp, hp[1:]) if b > a)
        self.assertEqual(after, min(full, before + 25))


    def bag(self, link):
        """The last bag sync as {item id: (slot, count)}."""
        ints, _, strs = link.messages('MSG_INVENTORY_SYNC')[-1]
        return {strs[i].decode(): (ints[3 + 3 * i], ints[5 + 3 * i]) for i in range(ints[2])}

    def test_a_weapon_is_refused_below_its_level_and_its_stats_with_the_reason(self):
        link = self.enter()
        wolf = [m[0][1] for m in link.messages('MSG_ENTITY_SPAWN') if m[2][1] == b'wolf'][0]

        def equip(item):
            since = link.mark()
            link.send('MSG_EQUIP_WEAPON', [self.bag(link)[item][0]])
            result = link.wait('MSG_EQUIP_WEAPON_RESULT', since)[0]
            return result[0][1], result[2][0], since

        ok, reason, since = equip('hand-axe')
        self.assertEqual((ok, reason), (0, b'ui.notice.level_too_low'), 'level 1, the axe asks for 2')
        self.assertEqual(link.messages('MSG_ENTITY_EQUIPMENT', since), [], 'the hand keeps its sword')
        self.assertIn('hand-axe', self.bag(link))
        # Level 2 from the wolf's experience: now the axe goes into the hand.
        since = link.mark()
        link.send('MSG_ATTACK_TARGET', [wolf, 0])
        link.wait('MSG_STATS_SYNC', since)
        ok, reason, since = equip('hand-axe')
        self.assertEqual((ok, reason), (1, b''))
        self.assertEqual(link.wait('MSG_ENTITY_EQUIPMENT', since)[0][2][0], b'hand-axe')
        ok, reason, _ = equip('maul')
        self.assertEqual((ok, reason), (0, b'ui.notice.stats_too_low'), 'a strength of 19 is past any roll')

    def test_chat_is_echoed_to_its_sender_on_its_channel(self):
        link = self.enter()
        for channel in (0, 2, 3):
            since = link.mark()
            link.send('MSG_CHAT', [channel], [], ['hello %d' % channel, ''])
            line = link.wait('MSG_CHAT_MESSAGE', since)[0]
            self.assertEqual(line[0][1:3], [channel, 7])
            self.assertEqual(line[2][:2], [b'rook', b'hello %d' % channel])

    def test_the_merchant_buys_at_its_rate_and_sells_against_the_gold(self):
        link = self.enter()
        smith = [m[0][1] for m in link.messages('MSG_ENTITY_SPAWN') if m[2][1] == b'smith'][0]
        since = link.mark()
        link.send('MSG_NPC_INTERACT', [smith])
        shop = link.wait('MSG_SHOP_OPEN', since)[0]
        self.assertEqual(shop[0][1:7], [smith, 50, 1, 3, 4, 0])
        self.assertEqual(shop[2], [b'potion'])
        axe = self.bag(link)['hand-axe'][0]
        since = link.mark()
        link.send('MSG_SHOP_SELL', [smith, axe])
        self.assertEqual(link.wait('MSG_SHOP_SELL_ACK', since)[0][0][1:], [1, 15], 'half the base price of 30')
        link.wait('MSG_INVENTORY_SYNC', since)
        self.assertNotIn('hand-axe', self.bag(link))
        self.assertEqual(self.bag(link)['gold'][1], 55)
        since = link.mark()
        link.send('MSG_SHOP_BUY', [smith, 0, 3])
        self.assertEqual(link.wait('MSG_SHOP_BUY_ACK', since)[0][0][1], 1)
        link.wait('MSG_INVENTORY_SYNC', since)
        self.assertEqual((self.bag(link)['gold'][1], self.bag(link)['potion'][1]), (43, 3))
        since = link.mark()
        link.send('MSG_SHOP_BUY', [smith, 0, 11])
        refused = link.wait('MSG_SHOP_BUY_ACK', since)[0]
        self.assertEqual((refused[0][1], refused[2]), (0, [b'']))
        self.assertEqual(self.bag(link)['gold'][1], 43)

    def test_a_trade_with_a_player_of_the_crowd_changes_the_bag(self):
        link = self.enter()
        partner = [m for m in link.messages('MSG_ENTITY_SPAWN') if m[0][4] == 0 and m[0][1] != 7][0]
        since = link.mark()
        link.send('MSG_MOVE_TO', [math.floor(partner[1][0]), math.floor(partner[1][1]), 0])
        link.wait('MSG_MOVE_TO_ACK', since)
        link.wait('MSG_ENTITY_MOVE', since, where=lambda m: m[0][1] == 7 and snapshot_of(m[2][0])['state'] == 0)
        since = link.mark()
        link.send('MSG_TRADE_REQUEST', [partner[0][1]])
        theirs = link.wait('MSG_TRADE_OFFER', since)[0]
        self.assertEqual(theirs[0][1:3], [1, 2], 'the partner\'s side: the goods the package has')
        self.assertEqual(theirs[2], [b'minor-mana-potion', b'wooden-arrow'])
        self.assertEqual(theirs[0][3:], [3, 3, 6, 10, 25])
        potions = self.bag(link)['minor-health-potion'][1]
        since = link.mark()
        link.send('MSG_TRADE_OFFER', [0, 1, 3, 2, 0], [], ['minor-health-potion'])
        link.wait('MSG_TRADE_OFFER', since, where=lambda m: m[0][1] == 0)
        link.send('MSG_TRADE_STATE', [0])
        link.wait('MSG_TRADE_STATE', since, count=2)
        link.sock.sendall(wire.frame(wire.msg_bytes([BY_NAME['MSG_TRADE_CONFIRM']], (), ())))
        link.wait('MSG_TRADE_COMPLETE', since)
        link.wait('MSG_INVENTORY_SYNC', since)
        bag = self.bag(link)
        self.assertEqual(bag['minor-health-potion'][1], potions - 2)
        self.assertEqual((bag['minor-mana-potion'][1], bag['wooden-arrow'][1], bag['gold'][1]), (2 + 3, 20 + 10, 40 + 25))

    def test_a_quest_is_played_to_its_end_and_the_trainer_teaches_at_its_level(self):
        link = self.enter()
        sage = [m[0][1] for m in link.messages('MSG_ENTITY_SPAWN') if m[2][1] == b'sage'][0]
        wolf = [m[0][1] for m in link.messages('MSG_ENTITY_SPAWN') if m[2][1] == b'wolf'][0]
        self.assertEqual(link.messages('MSG_QUEST_SYNC')[-1][0][1:], [0, 0], 'an empty log at world entry')
        self.assertEqual(link.messages('MSG_CRAFT_SYNC')[-1][0][1:], [0])

        def choose(keyword):
            since = link.mark()
            link.send('MSG_NPC_INTERACT', [sage])
            link.wait('MSG_NPC_DIALOG', since)
            since = link.mark()
            link.send('MSG_DIALOG_CHOICE', [], [], [keyword])
            link.wait('MSG_NPC_DIALOG', since, where=lambda m: m[0][2] == 0)  # the end of the talk
            return since

        since = choose('work')
        self.assertEqual(link.wait('MSG_QUEST_SYNC', since)[0][0][1:], [1, 1, 0, 0])
        self.assertEqual(link.messages('MSG_QUEST_SYNC', since)[0][2], [b'errand', b'meet'])
        # Talking to the sage again is the first stage.
        since = link.mark()
        link.send('MSG_NPC_INTERACT', [sage])
        step = link.wait('MSG_QUEST_PROGRESS', since)[0]
        self.assertEqual((step[0][1:], step[2]), ([0], [b'errand', b'hunt']))
        # The trainer refuses below the skill's level.
        since = choose('train')
        offer = link.wait('MSG_SKILL_TRAINER_OFFER', since)[0]
        self.assertEqual((offer[0][1:], offer[2][:2]), ([2, 0], [b'strike', b'Strike']))
        link.send('MSG_SKILL_LEARN', [-1], [], ['strike'])
        refused = link.wait('MSG_SKILL_LEARN_RESULT', since)[0]
        self.assertEqual((refused[0][1], refused[2]), (0, [b'strike', b'ui.notice.level_too_low']))
        # The wolf: killed, then the bag already holds the two herbs.
        since = link.mark()
        link.send('MSG_ATTACK_TARGET', [wolf, 0])
        link.wait('MSG_QUEST_COMPLETE', since)
        link.wait('MSG_INVENTORY_SYNC', since)  # the kill's gold, in the bag sync after the quest's news
        steps = [(m[0][1:], m[2]) for m in link.messages('MSG_QUEST_PROGRESS', since)]
        self.assertEqual(steps, [([1], [b'errand', b'hunt']), ([0], [b'errand', b'herbs']), ([2], [b'errand', b'herbs'])])
        # Handed in where it was given: the herbs leave the bag, the rewards come in.
        gold = self.bag(link)['gold'][1]
        since = link.mark()
        link.send('MSG_NPC_INTERACT', [sage])
        ack = link.wait('MSG_QUEST_TURNIN_ACK', since)[0]
        self.assertEqual((ack[0][1:], ack[2]), ([10, 5, 1, 1], [b'errand', b'potion']))
        done = link.wait('MSG_QUEST_SYNC', since)[0]
        self.assertEqual((done[0][1:], done[2]), ([0, 1], [b'errand']))
        link.wait('MSG_XP_GAIN', since)
        link.wait('MSG_INVENTORY_SYNC', since)
        bag = self.bag(link)
        self.assertNotIn('herb', bag)
        self.assertEqual((bag['gold'][1], bag['potion'][1]), (gold + 5, 1))
        # At level 2 the skill is learnt, and the recipe is taught.
        since = choose('train')
        link.send('MSG_SKILL_LEARN', [-1], [], ['strike'])
        self.assertEqual(link.wait('MSG_SKILL_LEARN_RESULT', since)[0][0][1], 1)
        book = link.wait('MSG_SKILLBOOK_SYNC', since)[0]
        self.assertEqual((book[0][1:], book[2]), ([1], [b'strike']))
        since = choose('brew')
        recipes = link.wait('MSG_CRAFT_SYNC', since)[0]
        self.assertEqual((recipes[0][1:], recipes[2]), ([1], [b'brew']))

    def test_a_door_opens_and_closes_and_a_chest_gives_its_loot_once(self):
        link = self.enter()
        since = link.mark()
        link.send('MSG_MOVE_TO', [5, 6, 0], [5.5, 6.5, 4.0, 4.0])
        link.wait('MSG_MOVE_BLOCKED', since)
        link.send('MSG_OBJECT_INTERACT', [0, 0, 5, 6])
        self.assertEqual(link.wait('MSG_OBJECT_INTERACT_RESULT', since)[0][2], [b'ui.notice.too_far'])
        link.send('MSG_TILE_INTERACT', [0, 0, 5, 6])  # from afar: walked to, then opened
        self.assertEqual(link.wait('MSG_OBJECT_STATE', since)[0][0][1:], [0, 0, 5, 6, 0, 1])
        link.wait('MSG_ENTITY_MOVE', since, where=lambda m: m[0][1] == 7 and snapshot_of(m[2][0])['state'] == 0)
        since = link.mark()
        link.send('MSG_MOVE_TO', [5, 6, 0], [5.5, 6.5, 4.0, 4.0])
        self.assertEqual(link.wait('MSG_MOVE_TO_ACK', since)[0][0][1:3], [5, 6], 'the open door lets through')
        link.wait('MSG_ENTITY_MOVE', since, where=lambda m: m[0][1] == 7 and snapshot_of(m[2][0])['state'] == 0)
        since = link.mark()
        link.send('MSG_OBJECT_INTERACT', [0, 0, 5, 6])
        refused = link.wait('MSG_OBJECT_INTERACT_RESULT', since)[0]
        self.assertEqual(refused[2], [b'ui.notice.doorway_taken'], 'not shut on the one standing in it')
        link.send('MSG_MOVE_TO', [4, 4, 0], [4.5, 4.5, 5.5, 6.5])
        link.wait('MSG_MOVE_TO_ACK', since)
        link.wait('MSG_ENTITY_MOVE', since, where=lambda m: m[0][1] == 7 and snapshot_of(m[2][0])['state'] == 0)
        since = link.mark()
        link.send('MSG_OBJECT_INTERACT', [0, 0, 5, 6])
        self.assertEqual(link.wait('MSG_OBJECT_STATE', since)[0][0][1:], [0, 0, 5, 6, 0, 0])
        # The chest: opened, its loot in the bag; a second time it is empty.
        gold = self.bag(link)['gold'][1]
        potions = self.bag(link).get('potion', (0, 0))[1]
        since = link.mark()
        link.send('MSG_OBJECT_INTERACT', [0, 0, 3, 5])
        self.assertEqual(link.wait('MSG_OBJECT_STATE', since)[0][0][1:], [0, 0, 3, 5, 4, 1])
        loot = link.wait('MSG_CHEST_LOOT', since)[0]
        self.assertEqual((loot[0][1:], loot[2]), ([4, 1, 3, 2], [b'potion']))
        link.wait('MSG_INVENTORY_SYNC', since)
        self.assertEqual((self.bag(link)['gold'][1], self.bag(link)['potion'][1]), (gold + 4, potions + 2))
        since = link.mark()
        link.send('MSG_OBJECT_INTERACT', [0, 0, 3, 5])
        self.assertEqual(link.wait('MSG_OBJECT_INTERACT_RESULT', since)[0][2], [b'ui.notice.chest_empty'])

    def test_a_mana_potion_at_full_mana_is_refused_with_its_reason(self):
        link = self.enter()
        slot = self.bag(link)['minor-mana-potion'][0]
        since = link.mark()
        link.send('MSG_USE_POTION', [slot])
        result = link.wait('MSG_USE_POTION_RESULT', since)[0]
        self.assertEqual((result[0][1], result[2][0]), (0, b'ui.notice.full_mana'))



class CrowdNames(unittest.TestCase):
    """The chat takes a whisper's name up to the first blank and cuts it at 32 bytes: every player
    of the crowd is whispered by a name of one word, no longer than that and held by nobody else."""

    NAME_MAX = 32

    @staticmethod
    def tell_parts(line):
        """The name and the message the chat reads out of a "/tell <name> <message>" line."""
        rest = line[len('/tell '):]
        name, _, message = rest.partition(' ')
        return name.encode()[:CrowdNames.NAME_MAX].decode('utf-8', 'replace'), message.lstrip(' ')

    def test_every_player_of_a_large_crowd_is_addressed_by_the_name_it_shows(self):
        import scripted_server  # noqa: E402
        import scene_world  # noqa: E402
        folder = tempfile.mkdtemp(prefix='kestova-crowd-names-')
        self.addCleanup(shutil.rmtree, folder, True)
        maps = package(folder)
        opts = scripted_server.parse_args(['--package', folder, '--map-dir', maps, '--map', 't', '--world', 'living',
                                           '--crowd', '320'])
        server = type('Server', (), {'lock': threading.Lock(), 'accounts': {},
                                     'kept_roll': lambda self, name: [10] * 6})()
        session = type('Session', (), {'opts': opts, 'server': server, 'account': 'knight'})()
        world = scene_world.World(session)
        players = {c.eid: c.display for c in world.creatures.values() if c.kind == 0}
        # Past the names made of a first and a family name, into the numbered ones.
        self.assertGreater(len(players), len(scene_world.FIRST_NAMES) * len(scene_world.LAST_NAMES))
        self.assertEqual(len(set(players.values())), len(players), 'a name held twice')
        for eid, name in players.items():
            with self.subTest(name=name):
                self.assertEqual(self.tell_parts('/tell %s hello there friend' % name), (name, 'hello there friend'))
                self.assertEqual(world.player_named(name), eid)
        self.assertEqual(world.player_named('nobody of the crowd'), -1)


if __name__ == '__main__':
    unittest.main(verbosity=2)
