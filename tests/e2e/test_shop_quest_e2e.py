#!/usr/bin/env python3
"""The merchant, the tutorial and the Elder's quest in the living world, end to end: the real
kestova_client against the scripted server's living world (tests/server/scene_world.py), driven with
xdotool.

- The shop: a click on the Blacksmith walks the player to him and opens his shop (and his offer of
  a quest, taken with Enter); the Hand Axe
  sold from the bag leaves the sell list and its price comes into the gold as soon as the server
  answers (the window's own DEBUG line names its gold and rows), and a Short Sword bought takes
  its price off the gold and joins the list.
- The tutorial's five hints, done as they say: a click in the practice yard east of the square, a
  click on its Practice Dummy (the blow struck), I (the bag opened), a right click on the Training
  Dagger the bag then holds (equipped), and back west beside Elder Marn the first quest taken. In
  the bag meanwhile, the Hand Axe of level 2 is refused to the level-1 player, the notice says why.
- The quest, played to its end: E beside the Elder, "Is there work for me?" and "I will." take
  "First Steps" (the tracker shows its first stage, talking to him) and end the tutorial; E again
  is that stage, and the tracker shows the hunt. His trainer's offer ("Teach me to fight.") is
  refused at level 1 with its reason in the chat; his recipe ("Show me how you brew potions.") is
  told. Zoomed out, a click in the east field walks to the wolves, Tab and F fight one to its
  death: the hunt is done and the healing herbs the bag already holds finish the last stage. Back
  beside him, E hands the quest in: the reward shows and the tracker is empty.

Click points come from the F12 sidecar (the camera and the player's drawn position), the shop's
geometry at the default font size on the 1920 by 1080 display: 680 by 460, centred, a title bar of
28 pixels above its content, list rows of 20 pixels, and the inventory's (test_inventory_e2e).

usage: test_shop_quest_e2e.py --client PROGRAM --package DIR [unittest arguments]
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
import kestova_tutorial as tutorial  # noqa: E402
import kestova_world as rules  # noqa: E402
from test_inventory_e2e import Inventory  # noqa: E402

DISPLAY_W, DISPLAY_H = 1920, 1080
TITLE_BAR = 28
ELDER, SMITH, DUMMY, WOLF = 3000, 3001, 3002, 3003  # the living world's creatures in the map's spawn order
CROWD = ('--world', 'living', '--crowd', '5')
BODY_UP = 24  # pixels above a character's feet that lie on its body


class Shop:
    X, Y = (DISPLAY_W - 680) / 2, (DISPLAY_H - 460) / 2 + TITLE_BAR

    @classmethod
    def sell_row(cls, i):
        return cls.X + 342 + 100, cls.Y + 48 + 10 + 20 * i

    @classmethod
    def buy_row(cls, i):
        return cls.X + 12 + 100, cls.Y + 48 + 10 + 20 * i

    SELL = (X + 572 + 40, Y + 396 + 14)
    BUY = (X + 12 + 90, Y + 396 + 14)


class ShopQuestScene(e2e_util.WorldScene):
    CASE_SEC = 300.0

    def world_events(self, step):
        return [e for e in self.server.events('world') if e.get('step') == step]

    def dialog_choices(self, choice):
        return [e for e in self.server.events('scene_social') if e.get('step') == 'dialog_choice' and
                e.get('choice') == choice]

    def shop_lines(self):
        return re.findall(r'shop_ui: gold (\d+), selling: (.*)', self.client.output().decode('utf-8', 'replace'))

    def shop_shown(self, what, probe):
        """The shop's last drawing once it shows what probe(gold, rows) accepts."""
        def shown():
            lines = self.shop_lines()
            if lines:
                gold, rows = int(lines[-1][0]), lines[-1][1].split('; ')
                if probe(gold, rows):
                    return gold, rows
            return None
        return self.deadline.poll('the shop showing ' + what, shown)

    def test_the_shop_shows_every_sale_and_purchase_as_the_server_answers(self):
        self.enter_world(*CROWD)
        self.server.wait('the world', lambda s: self.world_events('entered'))
        _, camera = self.sidecar()
        x, y = self.screen_of(camera, 12.5, 18.5)  # the Blacksmith's tile
        self.click(x, y - BODY_UP * camera[2])
        self.client.wait_line(r'shop_ui: opened with 3 items, buy_rate=40%')
        # The smith offers his own quest over his shop: taken with Enter, which the offer's Accept holds.
        self.client.wait_line(r"quest_ui: received offer for 'wolf-pelts'")
        self.key('Return')
        self.server.wait('the smith\'s quest taken', lambda s: s.messages('MSG_QUEST_ACTION'))
        gold, rows = self.shop_shown('the bag', lambda g, r: True)
        self.assertEqual(gold, 40)
        self.assertEqual(rows[0], 'Hand Axe  12g', rows)
        self.assertIn('Gold  40', rows)

        # The axe sold: gone from the list, its 12 gold in the gold.
        self.click(*Shop.sell_row(0))
        self.click(*Shop.SELL)
        sold = self.server.wait('the sale', lambda s: [e for e in s.events('scene_social') if e.get('step') == 'shop_sell'])
        self.assertEqual(sold[0]['fields'][1], 0, 'the axe\'s bag slot')
        gold, rows = self.shop_shown('the sale', lambda g, r: g == 52)
        self.assertNotIn('Hand Axe  12g', rows)
        self.assertIn('Gold  52', rows)
        # Its row picked again is the next item's now: Sell is for that one.
        self.assertTrue(rows[0].startswith('Minor Health Potion'), rows)

        # A Short Sword bought: 30 gold off, the sword in the list at what the smith would pay.
        self.click(*Shop.buy_row(0))
        self.click(*Shop.BUY)
        self.server.wait('the purchase', lambda s: [e for e in s.events('scene_social') if e.get('step') == 'shop_buy'])
        gold, rows = self.shop_shown('the purchase', lambda g, r: g == 22)
        self.assertIn('Short Sword  10g', rows)
        self.assertIn('Gold  22', rows)
        self.key('Escape')
        self.server.wait('the close', lambda s: s.messages('MSG_SHOP_CLOSE'))
        self.key('Escape')  # the smith, clicked on, is the target: Escape lets him go before the menu
        self.leave_world()

    # ------------------------------------------------------------------ the quest

    def press(self, key, line, count=None):
        """A key, and the client's line that answers it (its count-th occurrence, by default the next)."""
        n = self.client.count(line) if count is None else count - 1
        self.key(key)
        self.client.wait_line(line, count=n + 1)

    def walk_to(self, tile):
        """A click on a tile (on the screen at the camera's zoom), walked to the end."""
        stops = len(self.world_events('stopped'))
        acks = len(self.world_events('move_ack'))
        camera = self.still_camera()
        self.click(*self.screen_of(camera, tile[0] + 0.5, tile[1] + 0.5))
        ack = self.server.wait('the walk to %s' % (tile,), lambda s: self.world_events('move_ack')[acks:])[0]
        self.assertEqual(ack['tile'], list(tile))
        self.server.wait('the stop at %s' % (tile,), lambda s: len(self.world_events('stopped')) > stops)

    def fight_on(self, since=0):
        """One look at the fight: the kills past the first `since` ones, the Practice Dummy's left
        out (the tutorial's blow at it goes on as auto-attack, and on a slow machine may fell it),
        or None after a health potion (V) drunk when the player is down to a third of its hit
        points (a wolf bites hard at level 1)."""
        kills = [k for k in self.world_events('kill')[since:] if k['target'] != DUMMY]
        if kills:
            return kills
        hurt = self.world_events('hurt')
        drunk = len(self.server.messages('MSG_USE_POTION'))
        if hurt and hurt[-1]['hp'] < 20 and drunk < len([h for h in hurt if h['hp'] < 20]) and drunk < 4:
            self.key('v')
            self.server.wait('the potion drunk', lambda s: len(s.messages('MSG_USE_POTION')) > drunk)
        return None

    def leave_dialog(self):
        """Escape out of the NPC dialog shown, and the server's word that it heard the end."""
        ends = len(self.dialog_choices('END'))
        self.client.wait_line(r'chat_ui: dialog with ')
        self.key('Escape')
        self.server.wait('the dialog left', lambda s: len(self.dialog_choices('END')) > ends)

    def still_camera(self):
        """The camera once two sidecars a moment apart show it in the same place (a zoom eases in,
        and the camera follows the player after it)."""
        def probe(last=[None]):
            camera = self.sidecar()[1]
            if camera == last[0]:
                return camera
            last[0] = camera
            time.sleep(0.3)  # the moment between the two
            return None
        return self.deadline.poll('the camera at rest', probe)

    def zoom_out(self, target):
        """'-' until the camera's zoom reaches the target."""
        while self.sidecar()[1][2] > target + 0.01:
            self.key('minus')
            time.sleep(0.3)  # lets the zoom ease in before the next sidecar

    def bag_cell(self, item):
        """The bag cell of an item once the last bag holds it: its slot's place among the used slots."""
        def cells():
            syncs = [e['slots'] for e in self.server.events('scene_inventory') if e.get('step') == 'sync']
            if not syncs:
                return None
            used = sorted(int(k) for k in syncs[-1])
            # A list, so that the first cell, 0, counts as found.
            return [used.index(int(k)) for k, (_, held, _) in syncs[-1].items() if held == item] or None
        return self.server.wait('%s in the bag' % item, lambda s: cells())[0]

    def equipped(self, item):
        return [e for e in self.server.events('scene_inventory') if e.get('step') == 'equip_weapon' and e['id'] == item]

    def test_the_tutorial_then_the_elders_quest_are_played_to_their_ends(self):
        self.enter_world(*CROWD, '--tutorial', 'always', '--bag-extra', '4:healing-herb:3')
        self.server.wait('the world', lambda s: self.world_events('entered'))
        game_map = rules.GameMap(os.path.join(self.PACKAGE, 'assets', 'maps', 'village'))
        step = r'tutorial: step = %d$'
        dialog = r'chat_ui: dialog with Elder Marn, %d answers'
        tracker = r'quest_ui: tracker: First Steps: '

        # The tutorial: "Walk east to the practice yard ... click where you want to go", and "Attack
        # the Practice Dummy ... or click the dummy directly": one click on the dummy from the square
        # walks into the yard and strikes.
        self.client.wait_line(step % tutorial.MOVE)
        yard = tutorial.yard_of(game_map)
        camera = self.still_camera()
        x, y = self.screen_of(camera, *yard)
        self.click(x, y - BODY_UP * camera[2])
        self.client.wait_line(step % tutorial.COMBAT)
        self.client.wait_line(step % tutorial.INVENTORY)
        # "Open your inventory by pressing I. Find the Training Dagger."
        self.key('i')
        self.client.wait_line(step % tutorial.EQUIP)
        # "Equip the Training Dagger — ... or right-click the item."
        self.click(*Inventory.cell(self.bag_cell(tutorial.DAGGER)), button=3)
        self.client.wait_line(step % tutorial.ACCEPT)
        # The sword back in the hand for the wolves (a right click on it, now in the bag), and I closes.
        self.server.wait('the dagger in the hand', lambda s: self.equipped(tutorial.DAGGER))
        self.click(*Inventory.cell(self.bag_cell('short-sword')), button=3)
        self.server.wait('the sword in the hand again', lambda s: self.equipped('short-sword'))
        # The Hand Axe asks for level 2: refused, and the refusal shown over the player.
        self.click(*Inventory.cell(self.bag_cell('hand-axe')), button=3)
        self.client.wait_line(r'notice: Your level is too low')
        self.key('i')
        # "Walk west across the plaza to Elder Marn. Speak with him to accept your first real quest.":
        # a click on him walks there and talks. His work, and "I will"; the tutorial ends with it.
        camera = self.still_camera()
        x, y = self.screen_of(camera, *next((x, y) for _, d, x, y, *_ in game_map.spawn_points if d == 'elder'))
        self.click(x, y - BODY_UP * camera[2])
        self.client.wait_line(dialog % 4)
        self.press('1', dialog % 2)
        self.press('1', r'notice: New quest: First Steps')
        self.client.wait_line(tracker + r'Talk to Elder Marn\.')
        self.client.wait_line(step % tutorial.DONE)
        self.server.wait('the dialog ended', lambda s: [e for e in self.world_events('dialog_choice')
                                                        if e.get('goto') == 'END'])

        # Talking to him again (E: he is beside the player) is the first stage: on to the hunt.
        self.press('e', r'notice: First Steps: Drive off a grey wolf\.')
        self.client.wait_line(tracker + r'0/1 Drive off a grey wolf\.')
        self.leave_dialog()

        # His trainer: the offer, Learn (Enter), refused at level 1 with the reason in the chat. His
        # answers now ask about the wolves in place of the work.
        self.press('e', dialog % 4)
        self.key('2')
        self.server.wait('the trainer\'s offer', lambda s: self.world_events('skill_offered'))
        self.client.wait_line(r"skillbook_ui: trainer offers 'power-strike'")
        self.key('Return')
        self.server.wait('the learn request', lambda s: s.messages('MSG_SKILL_LEARN'))
        self.client.wait_line(r"chat: \[System\] Could not learn skill 'power-strike': Your level is too low")
        # His recipe, told as it comes.
        self.press('e', dialog % 4)
        self.press('3', r'notice: New recipe: Brew Minor Health Potion')

        # The hunt: zoomed out, a walk into the east field, then the nearest wolf fought to its end.
        self.zoom_out(0.45)
        field = next((x, y) for x, y in ((38, 19), (37, 19), (38, 20), (36, 18)) if game_map.can_walk(x, y))
        self.walk_to(field)
        engaged, kills = len(self.world_events('engaged')), len(self.world_events('kill'))
        self.deadline.poll('a wolf within reach of Tab', lambda: (self.key('Tab'), time.sleep(0.3),
                                                                   self.key('f'), time.sleep(0.3),
                                                                   [e for e in self.world_events('engaged')[engaged:]
                                                                    if e['target'] != DUMMY])[-1])
        kill = self.deadline.poll('the wolf killed', lambda: self.fight_on(kills))[0]
        self.assertEqual(kill['target'], WOLF)
        self.client.wait_line(r'notice: First Steps: Bring three healing herbs\.')
        self.client.wait_line(r'notice: First Steps: ready to turn in')
        self.client.wait_line(tracker + r'ready to turn in')

        # Back beside the Elder: the hand-in, its reward, and the tracker gone.
        self.walk_to(next((x, y) for x, y in ((18, 15), (17, 15), (19, 15)) if game_map.can_walk(x, y)))
        self.press('e', r"quest_ui: turnin ack for 'first-steps' \(xp=50, gold=20\)")
        self.client.wait_line(r'quest_ui: synced 0 active, 1 completed quests')
        turned = self.server.wait('the hand-in', lambda s: self.world_events('quest_turned_in'))[0]
        self.assertEqual((turned['quest'], turned['xp'], turned['gold']), ('first-steps', 50, 20))
        self.leave_dialog()  # his greeting, which follows the hand-in
        self.leave_world()


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
