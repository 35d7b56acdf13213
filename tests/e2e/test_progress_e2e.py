#!/usr/bin/env python3
"""Crafting, the chest loot, quests, the skill trainer and the trainer shops in the world, end to
end: the real kestova_client against the scripted server's progress scene
(tests/server/scene_progress.py), driven with xdotool on an X display.

The server sends two recipes and their materials. Crafting opens by its key (C, the factory key
the game loop carries until the key bindings come); a click on the first row and on Craft sends
MSG_CRAFT with the recipe's id. The server's quest offer is accepted with Enter (MSG_QUEST_ACTION
with the quest's id). Its chest loot window then holds the pointer (a click on the world sends no
MSG_MOVE_TO) and closes at the next tick after E. The skill trainer's Learn sends MSG_SKILL_LEARN
with -1 and the skill's id; in the spell shop a click on the first row and on Buy sends
MSG_SPELL_SHOP_BUY with the trainer and the row, and Escape MSG_SPELL_SHOP_CLOSE; the skill shop
that follows closes with Escape too (MSG_SKILL_SHOP_CLOSE). A second case has the server announce
25 spells and 23 active quests: the client keeps 20 of each, reads the completed quests after
them, and sends no hot-bar assignment back.

Every click point is computed here from the windows' geometry at the default font size (18) on
the 1920 by 1080 display: Crafting 360 by 480 and the spell shop 480 by 480 centred, the trainer
offer 420 by 240 centred, a title bar of 28 pixels above each window's content.

usage: test_progress_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

DISPLAY_W, DISPLAY_H = 1920, 1080
TITLE_BAR = 28
FONT_SIZE = 18  # the package's client.default.json


def centred(w, h):
    """The content origin of a window of w by h centred on the display."""
    return (DISPLAY_W - w) // 2, (DISPLAY_H - h) // 2 + TITLE_BAR


class Crafting:
    X, Y = centred(360, 480)
    ROW0 = (X + 10 + 324 / 2, Y + 4 + 34 / 2)
    CRAFT = (X + 10 + 340 / 2, Y + 410 + 30 / 2)


class Trainer:
    X, Y = (DISPLAY_W - 420) * 0.5, (DISPLAY_H - 240) * 0.5 + TITLE_BAR
    LEARN = (X + 40 + 140 / 2, Y + FONT_SIZE + 158 + 30 / 2)


class SpellShop:
    X, Y = (DISPLAY_W - 480) * 0.5, (DISPLAY_H - 480) * 0.5 + TITLE_BAR
    # The list's first row near its top and its left end: the reward popup of the hand-in (300
    # wide, centred, at a third of the height) may still cover the list's middle.
    ROW0 = (X + 12 + 30, Y + 48 + 6)
    BUY = (X + 12 + 80 / 2, Y + 418 + 26 / 2)


WORLD_POINT = (300, 900)  # a tile of the village, clear of every window


class ProgressScene(e2e_util.WorldScene):
    def sent(self, name):
        return [(m['ints'], m['strings']) for m in self.server.messages(name)]

    def step(self, name):
        self.server.wait('scene step ' + name,
                         lambda s: [e for e in s.events('scene_progress') if e.get('step') == name])

    def test_craft_quest_chest_trainer_and_shops(self):
        server = self.enter_world('--progress-scene')
        client = self.client
        client.wait_line(r'skillbook_ui: synced 1 skills')

        # Crafting by its key; the first recipe, then Craft.
        self.key('c')
        client.wait_line(r'crafting_ui: opened, 2 known recipe\(s\)')
        self.click(*Crafting.ROW0)
        self.click(*Crafting.CRAFT)
        server.wait_message('MSG_CRAFT')
        ints, strs = self.sent('MSG_CRAFT')[0]
        self.assertEqual(strs, ['brew-minor-health-potion'])
        self.assertEqual(len(ints), 2, ints)  # the type and the sequence only
        self.key('c')

        # The quest offer, accepted by Enter.
        client.wait_line(r"quest_ui: received offer for 'first-steps'")
        self.key('Return')
        server.wait_message('MSG_QUEST_ACTION')
        self.assertEqual(self.sent('MSG_QUEST_ACTION')[0][1], ['first-steps'])
        client.wait_line(r"quest_ui: turnin ack for 'first-steps' \(xp=50, gold=20\)")

        # The chest: the world click goes nowhere, E closes it at the next tick.
        client.wait_line(r'Chest loot: gold=12 items=2')
        self.click(*WORLD_POINT)
        self.key('e')
        client.wait_line(r'chest_loot_ui: closed')
        self.assertEqual(self.sent('MSG_MOVE_TO'), [], 'no move while the chest window held the pointer')

        # The skill trainer's Learn.
        client.wait_line(r"skillbook_ui: trainer offers 'thick-skin'")
        self.click(*Trainer.LEARN)
        server.wait_message('MSG_SKILL_LEARN')
        ints, strs = self.sent('MSG_SKILL_LEARN')[0]
        self.assertEqual((ints[2:], strs), ([-1], ['thick-skin']))

        # The spell shop: the first row, Buy, then Escape.
        client.wait_line(r'spell_shop_ui: opened with 3 spells')
        self.click(*SpellShop.ROW0)
        self.click(*SpellShop.BUY)
        server.wait_message('MSG_SPELL_SHOP_BUY')
        self.assertEqual(self.sent('MSG_SPELL_SHOP_BUY')[0][0][2:], [4242, 0])
        self.step('spell_bought')
        self.key('Escape')
        server.wait_message('MSG_SPELL_SHOP_CLOSE')
        self.assertEqual(len(self.sent('MSG_SPELL_SHOP_CLOSE')[0][0]), 2)

        # The skill shop the server opens next closes the same way.
        client.wait_line(r'skill_shop_ui: opened with 2 skills')
        self.key('Escape')
        server.wait_message('MSG_SKILL_SHOP_CLOSE')
        self.leave_world()
        self.assertEqual(len(self.sent('MSG_CRAFT')), 1)
        self.assertEqual(len(self.sent('MSG_SPELL_SHOP_BUY')), 1)

    def test_oversized_lists_keep_twenty_and_send_nothing_back(self):
        self.enter_world('--progress-scene', '--progress-oversized')
        client = self.client
        client.wait_line(r'spellbook_ui: synced 20 spells \+ hotbar')
        client.wait_line(r'quest_ui: synced 20 active, 1 completed quests')
        client.wait_line(r'skillbook_ui: synced 1 skills')
        self.leave_world()
        self.assertEqual(self.sent('MSG_HOTBAR_ASSIGN'), [], 'the synced hot bar is not sent back')


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
