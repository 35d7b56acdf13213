#!/usr/bin/env python3
"""The chat, the NPC dialog, a trade and a merchant in the world, end to end: the real
kestova_client against the scripted server's social and inventory scenes
(tests/server/scene_social.py, scene_inventory.py), driven with xdotool on an X display.

Every line of the chat command table (tests/client/data/chat_commands.json) is typed into the
chat input (Enter, the line, Enter): the server's log must hold exactly the table's requests, in
order, among them "/w bob hi there" as MSG_CHAT {3 | "hi there", "bob"} and "/password old1 new2"
as MSG_PASSWORD_CHANGE, whose words never appear in the client's output. Then "!dialog" has the
server send Old Tom's node with three answers: key 2 sends MSG_DIALOG_CHOICE with the second id,
and Escape "END". "!trade" brings bob's request: Accept sends MSG_TRADE_ACCEPT made of the type
alone; bob's MSG_TRADE_OFFER of twelve arrows (the oversized-count mode) opens the trade with eight
items and the true 250 gold; a click on the potions in the bag (the inventory window opened with
its I key, the stop-gap binding of the game loop) offers them; Cancel sends MSG_TRADE_CANCEL {4}.
"!shop" opens the merchant: the first row picked and Buy clicked with Ctrl held sends MSG_SHOP_BUY
with a quantity of 10, and Escape MSG_SHOP_CLOSE.

Click points come from the windows' geometry at the default font size (18) on the 1920 by 1080
display, with a title bar of 28 pixels above each window's content: the trade request 360 by 160,
the trade window 640 by 420 and the shop 680 by 460, each centred. The test waits on the server's
log and the client's lines, never on sleeps alone.

usage: test_chat_trade_e2e.py --client PROGRAM --package DIR [unittest arguments]
Needs DISPLAY and xdotool; without them it exits with 77 (skipped)."""
import json
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_util  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, '..', 'client', 'data', 'chat_commands.json')
DISPLAY_W, DISPLAY_H = 1920, 1080
TITLE_BAR = 28
FONT_SIZE = 18
L = FONT_SIZE + 4
S = L / 18.0  # the inventory window's scale
CHAT_TYPES = {64: 'MSG_CHAT', 295: 'MSG_BLOCK', 297: 'MSG_UNBLOCK', 328: 'MSG_PASSWORD_CHANGE'}
SECRETS = [b'old1', b'new2', b'f1rstPw', b's3condPw', b'0nlyOnePw']


def centred(w, h):
    """The content origin of a w by h window centred on the display."""
    return (DISPLAY_W - w) / 2, (DISPLAY_H - h) / 2 + TITLE_BAR


class ChatStrip:
    """The "Chat Input" strip along the bottom: 4 pixels from the left, font size (18) + 8 high,
    font size + 12 above the bottom edge; its field from x 72."""
    FIELD = (200, DISPLAY_H - 18 - 12 + (18 + 8) / 2)


class TradeRequest:
    X, Y = centred(360, 160)
    ACCEPT = (X + 30 + 65, Y + 90 + 16)


class Trade:
    X, Y = centred(640, 420)
    CANCEL = (X + 387 + 55, Y + 360 + 16)


class Shop:
    X, Y = centred(680, 460)
    FIRST_ROW = (X + 12 + 100, Y + 48 + 10)  # rows of 20 pixels from the list's top
    BUY = (X + 12 + 90, Y + 396 + 14)


class Inventory:
    W, H = 820 * S, 640 * S
    X, Y = (DISPLAY_W - W) / 2, (DISPLAY_H - H) / 2 + TITLE_BAR
    B = 300 * S + 22
    PITCH = 84 * S
    GRID_TOP = (L + 14) + L + 6

    @classmethod
    def cell(cls, v):
        size = cls.PITCH - 2
        return (cls.X + cls.B + cls.PITCH * (v % 5) + size / 2,
                cls.Y + cls.GRID_TOP + cls.PITCH * (v // 5) + size / 2)


class ChatTradeScene(e2e_util.WorldScene):
    def say(self, line):
        self.key('Return')
        self.type(line)
        self.key('Return')

    def chat_requests(self):
        return [m for m in self.server.messages() if m.get('type') in CHAT_TYPES]

    def social(self, step):
        return [e for e in self.server.events('scene_social') if e.get('step') == step]

    def test_chat_commands_dialog_trade_and_shop(self):
        with open(TABLE, encoding='utf-8') as f:
            table = json.load(f)
        server = self.enter_world('--social-scene', '--inventory-scene', '--trade-offer-count', '12')
        client = self.client
        client.wait_line(r'inventory_ui: bag sync, 3 items, capacity 20')
        server.wait('the block list sent', lambda s: self.social('sent'))

        # The command table, typed.
        want = []
        for row in table['rows']:
            if row.get('e2e', True) is False:
                continue
            self.say(row['line'])
            if 'request' in row:
                r = row['request']
                # The server's log hides the words of a password change (the chat test checks them).
                strs = ['<hidden>'] * len(r['strs']) if r['type'] == 328 else r['strs']
                want.append((r['type'], r['ints'], strs))
        server.wait('%d chat requests' % len(want), lambda s: len(self.chat_requests()) >= len(want))
        got = [(m['type'], m['ints'][2:], m['strings']) for m in self.chat_requests()]
        self.assertEqual(got, want)
        whisper = [m for m in self.chat_requests() if m['strings'] == ['hi there', 'bob']]
        self.assertEqual(len(whisper), 1)
        self.assertEqual(whisper[0]['ints'][2:], [3])
        sequences = [m['ints'][1] for m in self.chat_requests()]
        self.assertEqual(sequences, sorted(sequences), 'one counter for every request')
        server.wait('the password change answered', lambda s: self.social('password_change'))

        # The NPC dialog: key 2, then Escape.
        self.say('!dialog')
        client.wait_line(r'chat_ui: dialog with Old Tom, 3 answers')
        self.key('2')
        server.wait('the second answer', lambda s: self.social('dialog_choice'))
        client.wait_line(r'chat_ui: dialog with Old Tom, 1 answers')
        self.key('Escape')
        server.wait('END', lambda s: len(self.social('dialog_choice')) >= 2)
        self.assertEqual([e['choice'] for e in self.social('dialog_choice')], ['ask_news', 'END'])

        # The trade: Accept, bob's oversized offer, the potions offered from the bag, Cancel.
        self.say('!trade')
        client.wait_line(r'trade_ui: received MSG_TRADE_REQUEST from bob \(eid=42\)')
        # A line typed while the request is shown: its Enter sends the line and accepts nothing.
        self.click(*ChatStrip.FIELD)
        self.type('one moment')
        self.key('Return')
        server.wait('the line said over the request',
                    lambda s: [m for m in self.chat_requests() if m['strings'] == ['one moment', '']])
        self.assertEqual(server.messages('MSG_TRADE_ACCEPT'), [], 'Enter in the chat accepted the trade')
        self.click(*TradeRequest.ACCEPT)
        accept = server.wait_message('MSG_TRADE_ACCEPT')
        self.assertEqual(accept[0]['ints'], [284], 'the type alone')
        client.wait_line(r'trade_ui: their offer, 8 items, 250 gold')
        self.key('i')
        client.wait_line(r'inventory_ui: opened')
        self.click(*Inventory.cell(2))  # the twelve potions in slot 2
        offer = server.wait('the potions offered', lambda s: self.social('trade_offer'))
        self.assertEqual(offer[0]['items'], [[3, 'minor-health-potion', 12]])
        self.assertEqual(offer[0]['gold'], 0)
        client.wait_line(r'trade_ui: our offer, 1 items, 0 gold')
        self.key('i')  # the inventory away from the trade window's buttons
        self.click(*Trade.CANCEL)
        server.wait('the cancel', lambda s: self.social('trade_cancel'))
        self.assertEqual([e['reason'] for e in self.social('trade_cancel')], [4])
        # A second trade ended with Escape: cancelled, and the Game Menu stays shut (its Enter
        # would end the program at the next line said).
        self.say('!trade')
        client.wait_line(r'trade_ui: received MSG_TRADE_REQUEST from bob \(eid=42\)', count=2)
        self.click(*TradeRequest.ACCEPT)
        server.wait('the second accept', lambda s: len(s.messages('MSG_TRADE_ACCEPT')) >= 2)
        client.wait_line(r'trade_ui: their offer, 8 items, 250 gold', count=2)
        self.key('Escape')
        server.wait('the second cancel', lambda s: len(self.social('trade_cancel')) >= 2)
        self.assertEqual([e['reason'] for e in self.social('trade_cancel')], [4, 4])

        # The merchant: the first row, Buy with Ctrl held, then Escape.
        self.say('!shop')
        client.wait_line(r'shop_ui: opened with 3 items, buy_rate=50%')
        self.click(*Shop.FIRST_ROW)
        self.key_down('Control_L')
        self.click(*Shop.BUY)
        # The shop reads the keyboard as it handles the click: Ctrl stays down until the buy is sent.
        server.wait('the buy', lambda s: self.social('shop_buy'))
        self.key_up('Control_L')
        self.assertEqual(self.social('shop_buy')[0]['fields'], [5, 0, 10])
        self.key('Escape')
        server.wait('the close', lambda s: self.social('shop_close'))

        self.leave_world()
        output = client.output()
        for secret in SECRETS:
            self.assertNotIn(secret, output, 'a password word in the client\'s output')


if __name__ == '__main__':
    sys.exit(e2e_util.main(__doc__))
