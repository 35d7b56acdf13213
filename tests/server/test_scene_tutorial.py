#!/usr/bin/env python3
"""The tutorial's five hints played as they are written, over the scripted server's socket, in the
generated package's own village (KESTOVA_PACKAGE_DIR, or --package DIR): the walk east to the
practice yard, the Practice Dummy struck (it never strikes back), the bag opened and the Training
Dagger found in it, the dagger equipped, and the walk west to Elder Marn for the first quest.
Besides: Skip ends the tutorial for good, an account resumes at the step it left, and a login that
is not a character's first gets no tutorial."""
import math
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kestova_tutorial as tutorial  # noqa: E402
import kestova_world as rules  # noqa: E402
from test_scene_world import Link, snapshot_of, start_server  # noqa: E402

HELD_SEC = 1.5  # how long the dummy is fought and watched for a blow back


def package_arg():
    """--package DIR (taken out of the arguments unittest reads), else KESTOVA_PACKAGE_DIR."""
    if '--package' in sys.argv[:-1]:
        i = sys.argv.index('--package')
        del sys.argv[i]
        return sys.argv.pop(i)
    return os.environ.get('KESTOVA_PACKAGE_DIR', '')


PACKAGE = package_arg()


@unittest.skipUnless(PACKAGE and os.path.isdir(os.path.join(PACKAGE, 'assets', 'maps', 'village')),
                     'needs the generated package (KESTOVA_PACKAGE_DIR or --package DIR)')
class TutorialInTheVillage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.assets = os.path.join(PACKAGE, 'assets')
        cls.map_dir = os.path.join(cls.assets, 'maps', 'village')
        cls.map = rules.GameMap(cls.map_dir)
        cls.folder = tempfile.mkdtemp(prefix='kestova-tutorial-')
        cls.server, cls.port = start_server(cls.folder, [
            '--package', cls.assets, '--map-dir', cls.map_dir, '--world', 'living', '--crowd', '40',
            '--account', 'novice:pw:first', '--account', 'skipper:pw:first', '--account', 'leaver:pw:first',
            '--account', 'veteran:pw'])

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def enter(self, account):
        link = Link(self.port)
        self.addCleanup(link.close)
        link.send('MSG_HANDSHAKE', [79])
        link.send('MSG_LOGIN', [], [], [account, 'pw'])
        link.wait('MSG_LOGIN_ACK')
        link.send('MSG_CHUNK_REQUEST', [0, 0], [], ['village'])
        # Answered after everything the world entry sends: the barrier before reading what it sent.
        link.send('MSG_CLOCK_SYNC_REQUEST', [], [time.time()])
        link.wait('MSG_CLOCK_SYNC_REPLY')
        return link

    def steps(self, link, since=0):
        return [m[0][1] for m in link.messages('MSG_TUTORIAL_STEP', since)]

    def spawned(self, link, definition):
        return next(m for m in link.messages('MSG_ENTITY_SPAWN') if m[2][1] == definition.encode())

    def walk(self, link, tile):
        """A click on the tile, walked to its end; the last position."""
        since = link.mark()
        link.send('MSG_MOVE_TO', [tile[0], tile[1], 0], [tile[0] + 0.5, tile[1] + 0.5, 0.0, 0.0])
        link.wait('MSG_MOVE_TO_ACK', since)
        link.wait('MSG_ENTITY_MOVE', since, where=lambda m: m[0][1] == 7 and snapshot_of(m[2][0])['state'] == 0)
        return link.own_moves(since)[-1]

    def bag(self, link):
        ints, _, strs = link.messages('MSG_INVENTORY_SYNC')[-1]
        return {strs[i].decode(): ints[3 + 3 * i] for i in range(ints[2])}

    def test_the_five_steps_are_done_as_the_hints_say(self):
        link = self.enter('novice')
        self.assertEqual(self.steps(link), [tutorial.MOVE], 'a first login starts at the walk')
        dummy = self.spawned(link, tutorial.DUMMY)
        elder = self.spawned(link, 'elder')
        monsters = [m[2][1] for m in link.messages('MSG_ENTITY_SPAWN') if m[0][4] == 1]
        self.assertGreater(len(monsters), 3, 'the outskirts have their monsters')
        self.assertEqual(monsters.count(tutorial.DUMMY.encode()), 1, 'one dummy, in its yard: %s' % monsters)
        dummy_at, elder_at, spawn = dummy[1][:2], elder[1][:2], self.map.spawn
        self.assertEqual(elder[2][3], b'', 'named by its definition')
        self.assertGreater(dummy_at[0], spawn[0] + 8, 'the yard lies east of the spawn')
        self.assertLess(abs(dummy_at[1] - spawn[1]), 6)
        self.assertLess(elder_at[0], dummy_at[0] - 8, 'Elder Marn stands west of the yard')
        self.assertTrue(self.map.is_safe(*dummy_at), 'the yard is inside the village')

        # 1. "Walk east to the practice yard": a click in front of the dummy.
        since = link.mark()
        at = self.walk(link, (math.floor(dummy_at[0]) - 1, math.floor(dummy_at[1])))
        self.assertGreater(at['x'], spawn[0])
        self.assertEqual(self.steps(link, since), [tutorial.COMBAT])

        # 2. "Attack the Practice Dummy": struck at (a blow, hit or miss), and it does not fight back.
        since = link.mark()
        link.send('MSG_ATTACK_TARGET', [dummy[0][1], 0])
        blow = link.wait('MSG_ATTACK_RESULT', since)[0][0]
        self.assertEqual(blow[1:3], [7, dummy[0][1]])
        self.assertEqual(link.wait('MSG_TUTORIAL_STEP', since)[0][0][1], tutorial.INVENTORY)
        time.sleep(HELD_SEC)
        self.assertEqual([m for m in link.messages('MSG_ATTACK_RESULT', since) if m[0][2] == 7], [],
                         'the dummy never strikes the player')

        # 3. "Open your inventory by pressing I. Find the Training Dagger."
        self.assertIn(tutorial.DAGGER, self.bag(link), 'the dagger is in the bag to be found')
        since = link.mark()
        link.send('MSG_TUTORIAL_PROGRESS', [1])
        self.assertEqual(link.wait('MSG_TUTORIAL_STEP', since)[0][0][1], tutorial.EQUIP)

        # 4. "Equip the Training Dagger": the weapon slot takes it.
        since = link.mark()
        link.send('MSG_EQUIP_WEAPON', [self.bag(link)[tutorial.DAGGER]])
        self.assertEqual(link.wait('MSG_EQUIP_WEAPON_RESULT', since)[0][0][1], 1)
        equipment = link.wait('MSG_ENTITY_EQUIPMENT', since)[0]
        self.assertEqual(equipment[2][0], tutorial.DAGGER.encode())
        self.assertEqual(link.wait('MSG_TUTORIAL_STEP', since)[0][0][1], tutorial.ACCEPT)

        # 5. "Walk west across the plaza to Elder Marn. Speak with him to accept your first real quest."
        at = self.walk(link, (math.floor(elder_at[0]), math.floor(elder_at[1]) + 1))
        self.assertLess(at['x'], dummy_at[0] - 8)
        since = link.mark()
        link.send('MSG_NPC_INTERACT', [elder[0][1]])
        greeting = link.wait('MSG_NPC_DIALOG', since)[0]
        self.assertEqual(greeting[2][0], b'Elder Marn')
        for answer, then in (('work', lambda m: m[0][2] > 0), ('accept', lambda m: m[0][2] == 0)):
            since = link.mark()
            link.send('MSG_DIALOG_CHOICE', [], [], [answer])
            link.wait('MSG_NPC_DIALOG', since, where=then)
        self.assertEqual(link.wait('MSG_TUTORIAL_STEP', since)[0][0][1], tutorial.DONE)
        self.assertEqual(link.messages('MSG_QUEST_SYNC')[-1][2][:1], [b'first-steps'])

    def test_skip_ends_the_tutorial_for_good(self):
        link = self.enter('skipper')
        since = link.mark()
        link.send('MSG_TUTORIAL_SKIP')
        self.assertEqual(link.wait('MSG_TUTORIAL_STEP', since)[0][0][1], tutorial.DONE)
        link.close()
        self.assertEqual(self.steps(self.enter('skipper')), [], 'no hint at the next login')

    def test_an_account_comes_back_to_the_step_it_left_and_a_veteran_gets_none(self):
        link = self.enter('leaver')
        dummy = self.spawned(link, tutorial.DUMMY)[1][:2]
        since = link.mark()
        self.walk(link, (math.floor(dummy[0]) - 1, math.floor(dummy[1])))
        link.wait('MSG_TUTORIAL_STEP', since, where=lambda m: m[0][1] == tutorial.COMBAT)
        link.close()
        self.assertEqual(self.steps(self.enter('leaver')), [tutorial.COMBAT])
        self.assertEqual(self.steps(self.enter('veteran')), [], 'not a first login')


if __name__ == '__main__':
    unittest.main(verbosity=2)
