"""The bag, the equipment and the stat points, for the character and inventory window and the stat
window: with --inventory-scene the server sends the rules, the stats (unspent points), the bag,
the player's equipment and clothing, an XP gain and a kill reward after the login, and answers the
item requests from a bag of its own, which it sends whole after every change (it is the authority):

    96 pickup         -> 97 (0: picked up)
    98 drop           -> 99 (slot, amount), 101
    102 equip weapon  -> 103, 104, 101 (slot -1 takes the melee weapon off); refused (103 with its
                         reason) below the level or a stat the item's definition asks for
    105 equip clothes -> 106, 107, 101 (slot -1 takes the clothing slot off); refused as 102 is
    108 use potion    -> 109 refused: the player is at full health, the stack stays
    110 use scroll    -> 111, 101
    124 equip arrows  -> 125, 104, 101 (slot -1 empties the quiver)
    177 stat assign   -> 178 (one point from the unspent ones), or held with --hold-stat-results

The living world (scene_world) uses the same bag and answers: it fills the bag with its starter kit
from the kept roll, and there a potion heals (109 accepted, 114, 101) unless the player is at full
health, and a stat point raises the player's pools.

Every answer is also a 'scene_inventory' event in the log (its step, and its values), so that a test
waits on what the server did and not only on what the client sent."""
import time

import kestova_world as rules
from kestova_scene import after_login, arguments, handles, world_of

WEAPON, CLOTHES, POTION, SCROLL, MONEY, ARROW = 1, 2, 3, 4, 5, 6
STACKS = {POTION: 99, SCROLL: 99, ARROW: 99, MONEY: 999999}  # what a slot holds of each kind that stacks
CLOTHING_SLOTS = 7
CAPACITY = 20
# Clothing slot of each clothes id the scene knows (the package's definitions).
CLOTHES_SLOT = {'leather-cap': 0, 'straw-hat': 0, 'wool-hood': 0, 'iron-helm': 0}
BOWS = {'hunting-bow'}

# Stat blocks in the windows' order: base, distributed, rebirth bonus; an item's requirements name
# the stats by these keys, in the same order.
BASE = [12, 11, 10, 13, 9, 10]
STAT_KEYS = ('str', 'dex', 'con', 'int', 'wis', 'cha')
LEVEL, XP, XP_NEXT = 3, 40, 150


@arguments
def add(parser):
    g = parser.add_argument_group('inventory scene')
    g.add_argument('--inventory-scene', action='store_true',
                   help='send the rules, stats, bag and equipment after the login and answer item requests')
    g.add_argument('--inventory-points', type=int, default=2, help='unspent stat points of the stats sync')
    g.add_argument('--hold-stat-results', action='store_true',
                   help='answer MSG_STAT_ASSIGN with nothing (log each held one)')


class Bag:
    """The server's copy of the player's bag, equipment and stat points."""

    def __init__(self, points, slots=None, base=BASE, level=LEVEL, xp=XP, xp_next=XP_NEXT):
        if slots is None:
            slots = [(WEAPON, 'short-sword', 1), (WEAPON, 'hand-axe', 1), (POTION, 'minor-health-potion', 12)]
        self.slots = dict(enumerate(slots))
        self.base, self.level, self.xp, self.xp_next = list(base), level, xp, xp_next
        self.melee = ''
        self.ranged = ''
        self.arrow = ''
        self.clothes = [''] * CLOTHING_SLOTS
        self.points = points
        self.distributed = [0] * 6
        self.held = 0

    def free_slot(self):
        return next((s for s in range(CAPACITY) if s not in self.slots), None)

    def put_back(self, type_, id_, count=1):
        if id_:
            slot = self.free_slot()
            if slot is not None:
                self.slots[slot] = (type_, id_, count)

    def add(self, type_, id_, count):
        """Stacks onto slots of the same item first, then takes free slots; what does not fit is lost."""
        limit = STACKS.get(type_, 1)
        for slot in sorted(self.slots):
            t, i, n = self.slots[slot]
            if count > 0 and (t, i) == (type_, id_) and n < limit:
                more = min(count, limit - n)
                self.slots[slot] = (t, i, n + more)
                count -= more
        while count > 0 and self.free_slot() is not None:
            more = min(count, limit)
            self.slots[self.free_slot()] = (type_, id_, more)
            count -= more

    def take(self, slot, count=1):
        """Removes count of the slot's stack (all of it at most); the number removed."""
        if slot not in self.slots:
            return 0
        type_, id_, n = self.slots[slot]
        count = min(count, n)
        if count >= n:
            del self.slots[slot]
        else:
            self.slots[slot] = (type_, id_, n - count)
        return count

    def gold(self):
        return sum(n for t, _, n in self.slots.values() if t == MONEY)

    def pay(self, amount):
        """Takes amount of gold from the money slots; False (and nothing taken) when short."""
        if amount > self.gold():
            return False
        for slot in sorted(self.slots):
            t, _, n = self.slots[slot]
            if t == MONEY and amount > 0:
                amount -= self.take(slot, amount)
        return True


def on(session):
    return session.opts.inventory_scene or world_of(session) is not None


def start_bag(session, slots, melee, base, points, level, xp, xp_next, clothes=()):
    """The living world's bag: the rules, the bag and the equipment (clothes: what is worn, by
    clothing slot from the head), at world entry."""
    session.inventory_bag = Bag(points, slots, base, level, xp, xp_next)
    session.inventory_bag.melee = melee
    for i, item in enumerate(clothes[:CLOTHING_SLOTS]):
        session.inventory_bag.clothes[i] = item
    session.send('MSG_SERVER_RULES', [60, 50, 5, 2, 8, 5, 90, 150], [1.7, 0.85, 5.0, 5.0, time.time()])
    send_sync(session)
    send_equipment(session)
    send_clothing(session)


def bag_of(session):
    if not hasattr(session, 'inventory_bag'):
        session.inventory_bag = Bag(session.opts.inventory_points)
    return session.inventory_bag


def definitions(session):
    """The package's definitions: the living world's, or read once per server for this scene."""
    world = world_of(session)
    if world is not None:
        return world.defs
    with session.server.lock:
        if not hasattr(session.server, 'item_defs'):
            session.server.item_defs = rules.Definitions(session.opts.package) if session.opts.package else None
        return session.server.item_defs


def refusal(session, kind, item_id):
    """Why the player may not wield or wear the item, as a reason key, or None: the level its
    definition asks for, then each of its stat requirements against the player's stats."""
    defs = definitions(session)
    d = defs.get(kind, item_id) if defs is not None else None
    if not d:
        return None
    bag = bag_of(session)
    level = d.get('level_required', 0)
    if isinstance(level, (int, float)) and level > bag.level:
        return 'ui.notice.level_too_low'
    needs = d.get('requirements') if isinstance(d.get('requirements'), dict) else {}
    for i, key in enumerate(STAT_KEYS):
        need = needs.get(key, 0)
        if isinstance(need, (int, float)) and need > bag.base[i] + bag.distributed[i]:
            return 'ui.notice.stats_too_low'
    return None


def send_sync(session):
    bag = bag_of(session)
    ints, strs = [CAPACITY, len(bag.slots)], []
    for slot in sorted(bag.slots):
        type_, id_, count = bag.slots[slot]
        ints += [slot, type_, count]  # ints and strings are separate lists: slot, type, (id), count
        strs.append(id_)
    session.send('MSG_INVENTORY_SYNC', ints, (), strs)
    session.event('scene_inventory', step='sync', slots={str(k): list(v) for k, v in sorted(bag.slots.items())})
    world = world_of(session)
    if world is not None:
        world.bag_changed()  # the quests that count what the bag holds


def send_equipment(session):
    bag = bag_of(session)
    session.send('MSG_ENTITY_EQUIPMENT', [session.opts.eid, 0], (), [bag.melee, bag.ranged, bag.arrow])


def send_clothing(session):
    session.send('MSG_ENTITY_CLOTHING', [session.opts.eid], (), bag_of(session).clothes)


def send_stats(session):
    bag = bag_of(session)
    session.send('MSG_STATS_SYNC', [bag.level, bag.xp, bag.xp_next, bag.points] + bag.base + bag.distributed + [0] + [0] * 6)


@after_login
def on_login(session):
    if not session.opts.inventory_scene or session.opts.world == 'living':
        return
    # The rules: 8 ints, 4 doubles, then the server time.
    session.send('MSG_SERVER_RULES', [60, 50, 5, 2, 8, 5, 90, 150], [1.7, 0.85, 5.0, 5.0, time.time()])
    send_stats(session)
    send_sync(session)
    send_equipment(session)
    send_clothing(session)
    bag = bag_of(session)
    session.send('MSG_XP_GAIN', [10, XP, XP_NEXT, LEVEL, bag.points])
    session.send('MSG_KILL_REWARD', [10, 0, LEVEL, XP, XP_NEXT, bag.points, 0])
    session.event('scene_inventory', step='sent', points=bag.points)


def item_at(session, ints, index=2):
    slot = ints[index] if len(ints) > index else -1
    return slot, bag_of(session).slots.get(slot)


@handles('MSG_ITEM_PICKUP')
def on_pickup(session, ints, dbls, strs):
    if on(session):
        session.send('MSG_ITEM_PICKUP_RESULT', [0])


@handles('MSG_ITEM_DROP')
def on_drop(session, ints, dbls, strs):
    if not on(session):
        return
    slot, item = item_at(session, ints)
    amount = ints[3] if len(ints) > 3 else 0
    if item is None or amount <= 0:
        session.send('MSG_ITEM_DROP_RESULT', [0, 0])
        return
    type_, id_, count = item
    amount = min(amount, count)
    if amount == count:
        del bag_of(session).slots[slot]
    else:
        bag_of(session).slots[slot] = (type_, id_, count - amount)
    session.event('scene_inventory', step='drop', slot=slot, amount=amount, id=id_)
    session.send('MSG_ITEM_DROP_RESULT', [slot, amount])
    send_sync(session)


@handles('MSG_EQUIP_WEAPON')
def on_equip_weapon(session, ints, dbls, strs):
    if not on(session):
        return
    bag = bag_of(session)
    slot, item = item_at(session, ints)
    if slot == -1:
        bag.put_back(WEAPON, bag.melee)
        bag.melee = ''
        ok, id_ = 1, ''
    elif item is None or item[0] != WEAPON:
        session.send('MSG_EQUIP_WEAPON_RESULT', [0], (), ['ui.notice.not_a_weapon', ''])
        return
    elif (reason := refusal(session, 'weapon', item[1])) is not None:
        session.event('scene_inventory', step='equip_weapon_refused', slot=slot, id=item[1], reason=reason)
        session.send('MSG_EQUIP_WEAPON_RESULT', [0], (), [reason, ''])
        return
    else:
        id_ = item[1]
        del bag.slots[slot]
        if id_ in BOWS:
            bag.put_back(WEAPON, bag.ranged)
            bag.ranged = id_
        else:
            bag.put_back(WEAPON, bag.melee)
            bag.melee = id_
        ok = 1
    session.event('scene_inventory', step='equip_weapon', slot=slot, id=id_)
    session.send('MSG_EQUIP_WEAPON_RESULT', [ok], (), ['', id_])
    send_equipment(session)
    send_sync(session)
    world = world_of(session)
    if world is not None:
        world.weapon_equipped(bag.melee)


@handles('MSG_EQUIP_CLOTHES')
def on_equip_clothes(session, ints, dbls, strs):
    if not on(session):
        return
    bag = bag_of(session)
    slot, item = item_at(session, ints)
    if slot == -1:
        cslot = ints[3] if len(ints) > 3 else -1
        if 0 <= cslot < CLOTHING_SLOTS:
            bag.put_back(CLOTHES, bag.clothes[cslot])
            bag.clothes[cslot] = ''
        id_ = ''
    elif item is None or item[0] != CLOTHES:
        session.send('MSG_EQUIP_CLOTHES_RESULT', [0, -1], (), ['ui.notice.not_clothes', ''])
        return
    elif (reason := refusal(session, 'clothes', item[1])) is not None:
        session.event('scene_inventory', step='equip_clothes_refused', slot=slot, id=item[1], reason=reason)
        session.send('MSG_EQUIP_CLOTHES_RESULT', [0, -1], (), [reason, ''])
        return
    else:
        id_ = item[1]
        cslot = CLOTHES_SLOT.get(id_, 1)
        del bag.slots[slot]
        bag.put_back(CLOTHES, bag.clothes[cslot])
        bag.clothes[cslot] = id_
    session.event('scene_inventory', step='equip_clothes', slot=slot, clothing_slot=cslot, id=id_)
    session.send('MSG_EQUIP_CLOTHES_RESULT', [1, cslot], (), ['', id_])
    send_clothing(session)
    send_sync(session)


def use_one(session, ints, kind, result_name, step):
    bag = bag_of(session)
    slot, item = item_at(session, ints)
    if item is None or item[0] != kind:
        session.send(result_name, [0, 0], (), ['', ''])
        return
    type_, id_, count = item
    if count > 1:
        bag.slots[slot] = (type_, id_, count - 1)
    else:
        del bag.slots[slot]
    session.event('scene_inventory', step=step, slot=slot, id=id_, left=count - 1)
    session.send(result_name, [1, count - 1], (), ['', id_])
    send_sync(session)


@handles('MSG_USE_POTION')
def on_use_potion(session, ints, dbls, strs):
    if not on(session):
        return
    slot, item = item_at(session, ints)
    world = world_of(session)
    reason = 'ui.notice.full_health'
    if world is not None and item is not None and item[0] == POTION:
        with world.lock:
            reason = world.heal(world.defs.get('potion', item[1]) or {})
        if reason is None:
            bag_of(session).take(slot)
            session.event('scene_inventory', step='use_potion', slot=slot, id=item[1], left=item[2] - 1)
            session.send('MSG_USE_POTION_RESULT', [1, item[2] - 1], (), ['', item[1]])
            send_sync(session)
            return
    session.event('scene_inventory', step='use_potion_refused', slot=slot, id=item[1] if item else '', reason=reason)
    session.send('MSG_USE_POTION_RESULT', [0, item[2] if item else 0], (), [reason, item[1] if item else ''])


@handles('MSG_USE_SCROLL')
def on_use_scroll(session, ints, dbls, strs):
    if on(session):
        use_one(session, ints, SCROLL, 'MSG_USE_SCROLL_RESULT', 'use_scroll')


@handles('MSG_EQUIP_ARROW')
def on_equip_arrow(session, ints, dbls, strs):
    if not on(session):
        return
    bag = bag_of(session)
    slot, item = item_at(session, ints)
    if slot == -1:
        bag.arrow = ''
    elif item is None or item[0] != ARROW:
        session.send('MSG_EQUIP_ARROW_RESULT', [0], (), ['ui.notice.not_arrows'])
        return
    else:
        bag.arrow = item[1]
    session.event('scene_inventory', step='equip_arrow', slot=slot, id=bag.arrow)
    session.send('MSG_EQUIP_ARROW_RESULT', [1], (), [bag.arrow])
    send_equipment(session)
    send_sync(session)


@handles('MSG_STAT_ASSIGN')
def on_stat_assign(session, ints, dbls, strs):
    if not on(session):
        return
    bag = bag_of(session)
    stat = ints[2] if len(ints) > 2 else -1
    if session.opts.hold_stat_results:
        bag.held += 1
        session.event('scene_inventory', step='stat_held', stat=stat, held=bag.held)
        return
    if not 0 <= stat < 6 or bag.points <= 0:
        session.send('MSG_STAT_ASSIGN_RESULT', [0, stat, 0, bag.points], (), ['ui.notice.no_points'])
        return
    bag.points -= 1
    bag.distributed[stat] += 1
    value = bag.base[stat] + bag.distributed[stat]
    world = world_of(session)
    if world is not None:
        with world.lock:
            world.assigned(stat)
    session.event('scene_inventory', step='stat_assign', stat=stat, value=value, points=bag.points)
    session.send('MSG_STAT_ASSIGN_RESULT', [1, stat, value, bag.points], (), [''])
