"""Chat, the NPC dialog, trading and a merchant, for the chat, dialog, trade and shop windows: with
--social-scene the server sends the block list and a System line after the login, logs every
request of these windows, and plays the other side of each conversation. Plain Local chat lines
starting with "!" are the test's cues:

    64 chat             -> 65 a whisper echoed back from the sender to its target; a Local line
                           echoed as said by the player (its speech label)
    64 "!dialog"        -> 129 Old Tom with three answers
    130 dialog choice   -> 129 the next node (one answer), 129 with an empty text for "bye",
                           nothing for "END"
    64 "!trade"         -> 283 a trade request from bob (entity 42)
    284 trade accept    -> 286 bob's offer: --trade-offer-count arrows (oversized: more than the
                           eight a window shows) and 250 gold
    286 trade offer     -> 286 the player's own offer confirmed back (side 0)
    287 lock            -> 287 the player's side locked, then bob's
    288 confirm         -> 289 the trade complete
    64 "!busy"          -> 285 bob cancels (reason 1, in combat)
    285 cancel          -> logged
    64 "!shop"          -> 160 a merchant with three rows at a sell rate of 50 %
    161 buy             -> 162 accepted
    163 sell            -> 164 sold for 7 gold
    165 close           -> logged
    295 block, 297 unblock -> 298 the list changed
    328 password change -> 329 changed

Every chat line is echoed to its sender on its channel (a whisper in the sender-to-target form);
in the living world the log names the player of the crowd a whisper reaches.
In the living world (scene_world) the same answers serve without the cues and the fixed partners:
the dialog is the NPC's own, the trade partner is the player asked and the trade really changes the
bag, and the shop is the merchant's, buying and selling against the bag's gold.

Every step is also a 'scene_social' event in the log (its step and values), so that a test waits on
what the server did and not only on what the client sent."""
from kestova_scene import after_login, arguments, handles, world_of

LOCAL, ZONE, GLOBAL, WHISPER, SYSTEM = 0, 1, 2, 3, 4
POTION, MONEY, ARROW, WEAPON = 3, 5, 6, 1
BOB_EID = 42
NPC_EID = 901
SHOP_ID = 5
SHOP_ROWS = [(POTION, 'minor-health-potion', 15), (ARROW, 'wooden-arrow', 2), (WEAPON, 'short-sword', 40)]
BOB_GOLD = 250
BOB_ARROWS = ['wooden-arrow', 'fire-arrow']  # the package's arrows


@arguments
def add(parser):
    g = parser.add_argument_group('social scene')
    g.add_argument('--social-scene', action='store_true',
                   help='send the block list after the login and answer chat, dialog, trade and shop requests')
    g.add_argument('--blocked', action='append', default=None, metavar='NAME',
                   help='a name of the block list sent after the login (default: mallory)')
    g.add_argument('--trade-offer-count', type=int, default=2,
                   help='items of bob\'s offer, each sent (above 8: the oversized-count mode)')


def on(session):
    return session.opts.social_scene or world_of(session) is not None


def blocked_of(session):
    if not hasattr(session, 'social_blocked'):
        default = [] if session.opts.world == 'living' else ['mallory']
        session.social_blocked = list(session.opts.blocked if session.opts.blocked is not None else default)
    return session.social_blocked


def send_blocklist(session):
    names = blocked_of(session)
    session.send('MSG_BLOCK_LIST', [len(names)], (), names)


def own_name(session):
    return session.account or 'knight'


@after_login
def on_login(session):
    if not session.opts.social_scene and session.opts.world != 'living':
        return
    send_blocklist(session)
    session.send('MSG_CHAT_MESSAGE', [SYSTEM, -1], (), ['', 'ui.chat.welcome', ''])
    session.event('scene_social', step='sent', blocked=blocked_of(session))


def strs_at(strs, i):
    return strs[i].decode('utf-8', 'replace') if len(strs) > i else ''


def node(session, text, answers):
    strs = ['Old Tom', text]
    for answer_id, label in answers:
        strs += [answer_id, label]
    session.send('MSG_NPC_DIALOG', [NPC_EID, len(answers)], (), strs)


def bob_offer(session):
    n = session.opts.trade_offer_count
    ints, ids = [1, n], []
    for i in range(n):
        ints += [ARROW, 10 + i]  # ints and strings are separate lists: type, (id), count
        ids.append(BOB_ARROWS[i % len(BOB_ARROWS)])
    session.send('MSG_TRADE_OFFER', ints + [BOB_GOLD], (), ids)
    session.event('scene_social', step='bob_offer', count=n, gold=BOB_GOLD)


def cue(session, text):
    if text == '!dialog':
        node(session, 'ui.npc.tom_greeting', [('ask_work', 'ui.npc.tom_ask_work'), ('ask_news', 'ui.npc.tom_ask_news'),
                                              ('bye', 'ui.npc.tom_bye')])
    elif text == '!trade':
        session.send('MSG_TRADE_REQUEST', [BOB_EID], (), ['bob'])
    elif text == '!busy':
        session.send('MSG_TRADE_CANCEL', [1])
    elif text == '!shop':
        ints, ids = [SHOP_ID, 50, len(SHOP_ROWS)], []
        for type_, id_, price in SHOP_ROWS:
            ints += [type_, price, 0]  # type, (id), price, the unused int
            ids.append(id_)
        session.send('MSG_SHOP_OPEN', ints, (), ids)
    else:
        return False
    session.event('scene_social', step='cue', cue=text)
    return True


@handles('MSG_CHAT')
def on_chat(session, ints, dbls, strs):
    if not on(session):
        return
    channel = ints[2] if len(ints) > 2 else -1
    text, target = strs_at(strs, 0), strs_at(strs, 1)
    world = world_of(session)
    # In the living world a whisper names the player of the crowd it reaches (-1: nobody of that name).
    reaches = {'to': world.player_named(target)} if world is not None and channel == WHISPER else {}
    session.event('scene_social', step='chat', channel=channel, text=text, target=target, **reaches)
    if channel == LOCAL and session.opts.social_scene and cue(session, text):
        return
    if channel == WHISPER:
        session.send('MSG_CHAT_MESSAGE', [WHISPER, session.opts.eid], (), [own_name(session), text, target])
    elif channel in (LOCAL, ZONE, GLOBAL):
        session.send('MSG_CHAT_MESSAGE', [channel, session.opts.eid], (), [own_name(session), text, ''])


@handles('MSG_DIALOG_CHOICE')
def on_dialog_choice(session, ints, dbls, strs):
    if not on(session):
        return
    choice = strs_at(strs, 0)
    session.event('scene_social', step='dialog_choice', choice=choice)
    world = world_of(session)
    if world is not None:
        with world.lock:
            world.choose(choice)
        return
    if choice == 'END':
        return
    if choice == 'bye':
        node(session, '', [])
    else:
        node(session, 'ui.npc.tom_' + choice, [('bye', 'ui.npc.tom_bye')])


@handles('MSG_TRADE_ACCEPT')
def on_trade_accept(session, ints, dbls, strs):
    if session.opts.social_scene:
        session.event('scene_social', step='trade_accept', ints=ints)
        bob_offer(session)


@handles('MSG_TRADE_OFFER')
def on_trade_offer(session, ints, dbls, strs):
    if not on(session):
        return
    count = ints[3] if len(ints) > 3 else 0
    items = [[ints[4 + 2 * i], strs_at(strs, i), ints[5 + 2 * i]] for i in range(count) if len(ints) > 5 + 2 * i]
    gold = ints[4 + 2 * count] if len(ints) > 4 + 2 * count else 0
    session.event('scene_social', step='trade_offer', items=items, gold=gold)
    session.trade_mine = items
    flat = [v for type_, _, n in items for v in (type_, n)]
    session.send('MSG_TRADE_OFFER', [0, len(items)] + flat + [gold], (), [i[1] for i in items])


@handles('MSG_TRADE_STATE')
def on_trade_state(session, ints, dbls, strs):
    if on(session):
        session.event('scene_social', step='trade_lock')
        session.send('MSG_TRADE_STATE', [0])
        session.send('MSG_TRADE_STATE', [1])


@handles('MSG_TRADE_CONFIRM')
def on_trade_confirm(session, ints, dbls, strs):
    if on(session):
        session.event('scene_social', step='trade_confirm', ints=ints)
        session.send('MSG_TRADE_COMPLETE')
        if world_of(session) is not None:
            exchange(session)


def exchange(session):
    """The completed trade in the bag: the player's offer leaves it, the partner's goods come in."""
    import scene_inventory  # noqa: E402
    bag = scene_inventory.bag_of(session)
    for type_, id_, count in getattr(session, 'trade_mine', []):
        for slot in sorted(bag.slots):
            if count > 0 and bag.slots[slot][:2] == (type_, id_):
                count -= bag.take(slot, count)
    for type_, id_, count in getattr(session, 'trade_theirs', []):
        bag.add(type_, id_, count)
    gold = getattr(session, 'trade_gold', 0)
    if gold:
        bag.add(MONEY, 'gold', gold)
    session.trade_mine, session.trade_theirs, session.trade_gold = [], [], 0
    scene_inventory.send_sync(session)


@handles('MSG_TRADE_CANCEL')
def on_trade_cancel(session, ints, dbls, strs):
    if on(session):
        session.trade_mine, session.trade_theirs, session.trade_gold = [], [], 0
        session.event('scene_social', step='trade_cancel', reason=ints[2] if len(ints) > 2 else None)


@handles('MSG_SHOP_BUY')
def on_shop_buy(session, ints, dbls, strs):
    if not on(session):
        return
    session.event('scene_social', step='shop_buy', fields=ints[2:])
    if world_of(session) is None:
        session.send('MSG_SHOP_BUY_ACK', [1], (), [''])
        return
    import scene_inventory  # noqa: E402
    _, _, rows = getattr(session, 'shop', (None, 0, []))
    row = ints[3] if len(ints) > 3 else -1
    qty = max(1, ints[4] if len(ints) > 4 else 1)
    if not 0 <= row < len(rows):
        session.send('MSG_SHOP_BUY_ACK', [0], (), [''])
        return
    type_, id_, price = int(rows[row].get('item_type', 0)), rows[row]['item_id'], int(rows[row].get('price', 0))
    if type_ in (1, 2):
        qty = 1
    bag = scene_inventory.bag_of(session)
    if not bag.pay(price * qty):
        # No reason: the client shows its own "Can't buy that".
        session.send('MSG_SHOP_BUY_ACK', [0], (), [''])
        session.event('scene_social', step='shop_buy_refused', price=price * qty, gold=bag.gold())
        return
    bag.add(type_, id_, qty)
    session.send('MSG_SHOP_BUY_ACK', [1], (), [''])
    scene_inventory.send_sync(session)


@handles('MSG_SHOP_SELL')
def on_shop_sell(session, ints, dbls, strs):
    if not on(session):
        return
    session.event('scene_social', step='shop_sell', fields=ints[2:])
    world = world_of(session)
    if world is None:
        session.send('MSG_SHOP_SELL_ACK', [1, 7])
        return
    import scene_inventory  # noqa: E402
    _, rate, _ = getattr(session, 'shop', (None, 0, []))
    bag = scene_inventory.bag_of(session)
    slot = ints[3] if len(ints) > 3 else -1
    item = bag.slots.get(slot)
    if item is None or item[0] == MONEY:
        session.send('MSG_SHOP_SELL_ACK', [0, 0])
        return
    # One of the stack, at the merchant's rate of the item's base price (at least 1 gold).
    gold = max(1, int(rate / 100.0 * world.defs.base_price(item[0], item[1])))
    bag.take(slot)
    bag.add(MONEY, 'gold', gold)
    session.send('MSG_SHOP_SELL_ACK', [1, gold])
    scene_inventory.send_sync(session)


@handles('MSG_SHOP_CLOSE')
def on_shop_close(session, ints, dbls, strs):
    if on(session):
        session.shop = (None, 0, [])
        session.event('scene_social', step='shop_close')


def edit_blocklist(session, strs, step):
    """Block (step 'block') or unblock the named player, then send the list as it stands."""
    if not on(session):
        return
    name, names = strs_at(strs, 0), blocked_of(session)
    if step == 'block' and name and name not in names:
        names.append(name)
    elif step == 'unblock' and name in names:
        names.remove(name)
    session.event('scene_social', step=step, name=name)
    send_blocklist(session)


@handles('MSG_BLOCK')
def on_block(session, ints, dbls, strs):
    edit_blocklist(session, strs, 'block')


@handles('MSG_UNBLOCK')
def on_unblock(session, ints, dbls, strs):
    edit_blocklist(session, strs, 'unblock')


@handles('MSG_PASSWORD_CHANGE')
def on_password_change(session, ints, dbls, strs):
    if on(session):
        session.event('scene_social', step='password_change')
        session.send('MSG_PASSWORD_CHANGE_RESULT', [1])
