#!/usr/bin/env python3
"""The key and pointer commands of the world and the combat and
progress messages, end to end: the real client in the world against the scripted
server's combat scene (tests/server/scene_combat.py), driven with xdotool; every command is found
in the server's JSON log, every message's visible effect in the client's lines.

The scene: the local player at (16, 16) of the village, a friendly NPC 2 tiles and another 5
tiles away, a ground item 1.8 tiles and another 3 tiles away; the server's chunks carry a
blocked tile at (19, 16). Click points are computed from the village's projection (a 66 by 34
tile, zoom 1) with the camera centred on the player, whose position shows at the window's centre.

The steps:
  F with nobody to attack: the notice "Nothing to attack", no request;
  shift+Tab (the nearest friendly NPC, 2 tiles) and F: MSG_NPC_INTERACT with it;
  shift+Tab (the next one, 5 tiles) and F: MSG_TALK with it;
  Escape (the chain's first step with no cast, selection or auto-attack: the target goes) and F:
  "Nothing to attack" again, no request;
  shift+Tab and shift+F: MSG_ATTACK_TARGET (NPC, 1), answered with the combat bundle, whose lines
  the client logs (levels, the kill reward line, the refusal notices, one PvP notice for two
  identical refusals);
  a click on the near item: MSG_ITEM_PICKUP; on the far item: MSG_MOVE_TO_PICKUP with its tile;
  a click on the blocked tile: nothing; on a free tile: one MSG_MOVE_TO with that tile;
  Escape (the target goes), Escape again (now the Game Menu) and its Exit Game: MSG_LOGOUT, exit
  code 0.

usage: test_commands_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import json
import os
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

HW, HH = 33.0, 16.5          # the village's projection: half a 66 by 34 tile
CENTRE = (960.0, 540.0)      # the window's centre, where the camera puts the player
PLAYER = (16.0, 16.0)  # the map's spawn tile, where the client registers the local player
NPC_NEAR, NPC_FAR = 2101, 2102
ITEM_NEAR, ITEM_FAR = (9001, (17.5, 17.0)), (9002, (13.0, 16.0))
BLOCKED_TILE, FREE_TILE = (19, 16), (16, 18)
STEP_SEC = 30.0  # the bound of one command's request
# Client requests that a command may send; the log's other messages (clock, pongs, chunks) are not
# commands.
COMMANDS = ('MSG_NPC_INTERACT', 'MSG_TALK', 'MSG_ATTACK_TARGET', 'MSG_MELEE_ATTACK',
            'MSG_CAST_SPELL', 'MSG_ITEM_PICKUP', 'MSG_MOVE_TO_PICKUP', 'MSG_MOVE_TO', 'MSG_OBJECT_INTERACT',
            'MSG_TILE_INTERACT')


def screen(x, y):
    """The window pixel of the ground point (x, y) (height 0)."""
    dx, dy = x - PLAYER[0], y - PLAYER[1]
    return CENTRE[0] + (dx - dy) * HW, CENTRE[1] + (dx + dy) * HH


def tile_centre(tile):
    return screen(tile[0] + 0.5, tile[1] + 0.5)


class CommandsScene(e2e_util.WorldScene):
    def map_with_blocked_tile(self):
        """The village's chunks with one blocked tile in the player's chunk."""
        source = os.path.join(self.PACKAGE, 'assets', 'maps', 'village')
        folder = os.path.join(self.work, 'village-blocked')
        shutil.copytree(source, folder)
        path = os.path.join(folder, '0_0.json')
        with open(path, encoding='utf-8') as f:
            chunk = json.load(f)
        index = BLOCKED_TILE[0] + 32 * BLOCKED_TILE[1]
        self.assertEqual(chunk['collision'][index], 0, 'the tile chosen to block is already blocked')
        for tile in (FREE_TILE, (int(ITEM_NEAR[1][0]), int(ITEM_NEAR[1][1])), (int(ITEM_FAR[1][0]), int(ITEM_FAR[1][1]))):
            self.assertEqual(chunk['collision'][tile[0] + 32 * tile[1]], 0)
        chunk['collision'][index] = 1
        with open(path, 'w', encoding='utf-8') as f:
            json.dump(chunk, f)
        return folder

    def commands(self):
        return [m for m in self.server.messages() if m.get('name') in COMMANDS]

    def wait_commands(self, count):
        """The first `count` command requests, once they arrived."""
        try:
            return self.server.wait('%d command request(s)' % count, lambda s: len(self.commands()) >= count and
                                    self.commands(), e2e_util.Deadline(min(STEP_SEC, self.deadline.left())))[:count]
        except AssertionError as e:
            raise AssertionError('%s\nrequests: %s\nclient output:\n%s' %
                                 (e, [(m['name'], m['ints']) for m in self.commands()], self.client.tail(60))) from None

    def shift_tab(self, expected):
        """Shift+Tab, with Shift held until the client has cycled: the client reads Shift from the
        keyboard's state when it handles the press, not from the press."""
        self.cycles = getattr(self, 'cycles', 0) + 1
        self.key_down('Shift_L')
        self.key('Tab')
        self.client.wait_line(r'target cycle \(kind \d\): -?\d+$', count=self.cycles)
        self.key_up('Shift_L')
        last = [l for l in self.client.lines() if 'target cycle (kind' in l][-1]
        self.assertTrue(last.endswith('target cycle (kind 2): %d' % expected), last)

    def args_of(self, message):
        return message['ints'][2:]  # after the type and the sequence

    def test_keys_and_clicks_reach_the_server_and_the_bundle_shows(self):
        folder = self.map_with_blocked_tile()
        self.enter_world('--combat-scene', 'commands', '--map-dir', folder)
        self.server.wait('the scene placed', lambda s: s.events('combat_scene_placed'))
        with open(os.path.join(self.PACKAGE, 'assets', 'weapons', 'short-sword.json'), encoding='utf-8') as f:
            sword = json.load(f)['display_name']

        # F with nobody near: a notice, no request.
        self.key('f')
        self.client.wait_line(r'notice: Nothing to attack$')

        # A friendly NPC 2 tiles away: interaction; 5 tiles away: talk.
        self.shift_tab(NPC_NEAR)
        self.key('f')
        first = self.wait_commands(1)
        self.assertEqual([(m['name'], self.args_of(m)) for m in first], [('MSG_NPC_INTERACT', [NPC_NEAR])])
        self.shift_tab(NPC_FAR)
        self.key('f')
        got = self.wait_commands(2)
        self.assertEqual((got[1]['name'], self.args_of(got[1])), ('MSG_TALK', [NPC_FAR]))

        # Escape drops the target: F finds nobody again and sends nothing.
        self.key('Escape')
        self.key('f')
        self.client.wait_line(r'notice: Nothing to attack$', count=2)

        # Shift+F on the nearest NPC: an attack request (with shift), answered with the bundle.
        self.shift_tab(NPC_NEAR)
        self.key_down('Shift_L')
        self.key('f')
        got = self.wait_commands(3)
        self.key_up('Shift_L')
        self.assertEqual((got[2]['name'], self.args_of(got[2])), ('MSG_ATTACK_TARGET', [NPC_NEAR, 1]),
                         'nothing may be sent between the two "Nothing to attack" notices')
        self.server.wait('the combat bundle', lambda s: s.events('combat_bundle_sent'))
        self.client.wait_line(r'stats sync: lv5 xp=45/400 pts=5 R1$')
        for line in (r'stats sync: lv4 xp=120/300 pts=2 R1$', r'Level Up! Reached level 5 \(\+5 dist pts\)$',
                     r'chat: \[System\] \+25 XP, \+10 gold, \+%s$' % sword, r'stat assign failed: unknown$',
                     r'notice: No stat points$', r'Rebirth failed: Level 50 needed$', r'notice: Level 50 needed$',
                     r'notice: Not enough stamina$'):
            self.assertEqual(self.client.count(line), 1, '%r:\n%s' % (line, self.client.tail(60)))
        self.assertEqual(self.client.count(r'notice: Can\'t attack: Safe zone$'), 1,
                         'two identical refusals within 2 s show one notice')

        # Clicks: the near item is picked up, the far one walked to.
        self.click(*screen(*ITEM_NEAR[1]))
        got = self.wait_commands(4)
        self.assertEqual((got[3]['name'], self.args_of(got[3])), ('MSG_ITEM_PICKUP', [ITEM_NEAR[0]]))
        self.click(*screen(*ITEM_FAR[1]))
        got = self.wait_commands(5)
        self.assertEqual((got[4]['name'], self.args_of(got[4])),
                         ('MSG_MOVE_TO_PICKUP', [int(ITEM_FAR[1][0]), int(ITEM_FAR[1][1]), 0, ITEM_FAR[0]]))

        # The blocked tile: nothing; the free tile: one walk request to it.
        self.click(*tile_centre(BLOCKED_TILE))
        self.click(*tile_centre(FREE_TILE))
        got = self.wait_commands(6)
        walk = got[5]
        self.assertEqual(walk['name'], 'MSG_MOVE_TO', 'the blocked tile sent a request')
        self.assertEqual(self.args_of(walk)[:3], [FREE_TILE[0], FREE_TILE[1], 0])
        tx, ty = walk['doubles'][:2]
        self.assertTrue(FREE_TILE[0] <= tx <= FREE_TILE[0] + 1 and FREE_TILE[1] <= ty <= FREE_TILE[1] + 1, walk)
        self.assertEqual(walk['doubles'][2:4], list(PLAYER), 'the walk request carries the player position')

        # The Escape chain once more: the first press drops the target (kept through the clicks), the
        # next one opens the Game Menu, whose Exit Game ends the run.
        self.key('Escape')
        self.leave_world()
        self.assertEqual([m['name'] for m in self.commands()],
                         ['MSG_NPC_INTERACT', 'MSG_TALK', 'MSG_ATTACK_TARGET', 'MSG_ITEM_PICKUP',
                          'MSG_MOVE_TO_PICKUP', 'MSG_MOVE_TO'])


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
