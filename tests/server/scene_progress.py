"""Crafting, chest loot, quests, spells, skills and the trainer shops, for the crafting, chest loot,
quest, spellbook, skillbook and trainer shop windows: with --progress-scene the server sends,
after the login, a bag with the materials, two known recipes (327), the spellbook with its hot bar
(117), the quest log (131) and the skillbook (231), and answers one step of the story at a time
(it is the authority):

    325 craft         -> 326 (crafted), 101 (the bag after it), 132 (a quest offer)
    133 quest action  -> 131 (the quest taken), 134 (progress), 135 (complete), 137 (hand-in),
                         211 (a chest's loot, the bag full), 232 (a skill trainer's offer)
    229 skill learn   -> 230 (learned), 231 (the skillbook with it), 166 (a spell shop)
    167 spell buy     -> 168 (bought)
    169 spell close   -> 170 (a skill shop)
    171 skill buy     -> 172 (refused, with its reason)

With --progress-oversized the spellbook announces 25 spells (its hot-bar names follow the 25 ids)
and the quest log 23 active quests (its completed count follows the 23 entries), as a server with
longer lists than the client keeps would send them. Every answer is also a 'scene_progress' event
in the log (its step), so that a test waits on what the server did. In the living world
(scene_world) a quest action and a skill learn are the world's to answer."""
from kestova_scene import after_login, arguments, handles, world_of

POTION, SCROLL = 3, 4
TRAINER = 4242  # the trainer's entity id in the shop messages
RECIPES = ['brew-minor-health-potion', 'brew-minor-mana-potion']
SPELLS = ['Fire/fireball', 'Holy/heal']
HOTBAR_KINDS = [1, 6, 0, 0, 4, 0, 0, 0, 1]
HOTBAR_NAMES = ['Fire/fireball', 'power-strike', '', '', 'minor-health-potion', '', '', '', 'auto_attack']
SKILLS = ['power-strike']
DONE = ['wolf-pelts']
STAT_REQ = [0, 0, 0, 0, 0, 0]


@arguments
def add(parser):
    g = parser.add_argument_group('progress scene')
    g.add_argument('--progress-scene', action='store_true',
                   help='send recipes, spells, quests and skills after the login and play their story')
    g.add_argument('--progress-oversized', action='store_true',
                   help='announce 25 spells and 23 active quests, more than the client keeps')


def on(session):
    return session.opts.progress_scene


def send_bag(session, herbs):
    ints, strs = [20, 2, 0, SCROLL, herbs, 1, POTION, 1], ['healing-herb', 'minor-health-potion']
    session.send('MSG_INVENTORY_SYNC', ints, (), strs)


def send_spellbook(session):
    ids = SPELLS if not session.opts.progress_oversized else ['spell-%02d' % i for i in range(25)]
    session.send('MSG_SPELLBOOK_SYNC', [len(ids)] + HOTBAR_KINDS, (), ids + HOTBAR_NAMES)


def send_quests(session, active):
    """active: (quest id, status, stage id, progress) tuples."""
    if session.opts.progress_oversized:
        active = [('quest-%02d' % i, 1, 'hunt', i) for i in range(23)]
    ints, strs = [len(active)], []
    for quest, status, stage, progress in active:
        ints += [status, progress]  # ints and strings are separate lists
        strs += [quest, stage]
    session.send('MSG_QUEST_SYNC', ints + [len(DONE)], (), strs + DONE)


def by_the_world(session, answer, arg):
    """The living world's answer (its method of that name with arg), when it runs: True."""
    world = world_of(session)
    if world is None:
        return False
    with world.lock:
        getattr(world, answer)(arg)
    return True


@after_login
def on_login(session):
    if not on(session):
        return
    send_bag(session, 3)
    session.send('MSG_CRAFT_SYNC', [len(RECIPES)], (), RECIPES)
    send_spellbook(session)
    send_quests(session, [])
    session.send('MSG_SKILLBOOK_SYNC', [len(SKILLS)], (), SKILLS)
    session.event('scene_progress', step='sent', oversized=session.opts.progress_oversized)


@handles('MSG_CRAFT')
def on_craft(session, ints, dbls, strs):
    if not on(session):
        return
    recipe = strs[0].decode('utf-8', 'replace') if strs else ''
    session.send('MSG_CRAFT_RESULT', [1, 1], (), ['', 'minor-health-potion'])
    send_bag(session, 0)
    session.send('MSG_QUEST_OFFER', [50, 20], (), ['first-steps'])
    session.event('scene_progress', step='crafted', recipe=recipe)


@handles('MSG_QUEST_ACTION')
def on_quest_action(session, ints, dbls, strs):
    quest = strs[0].decode('utf-8', 'replace') if strs else ''
    if by_the_world(session, 'take_quest', quest) or not on(session):
        return
    send_quests(session, [(quest, 1, 'meet', 0)])
    session.send('MSG_QUEST_PROGRESS', [1], (), [quest, 'hunt'])
    session.send('MSG_QUEST_COMPLETE', [], (), [quest])
    session.send('MSG_QUEST_TURNIN_ACK', [50, 20, 2, 2, 5], (), [quest, 'minor-health-potion', 'gold'])
    # A chest: gold, two lines; the bag is full (20 of 20 slots) so some fell to the ground.
    session.send('MSG_INVENTORY_SYNC', [20, 20] + sum(([s, POTION, 1] for s in range(20)), []), (),
                 ['minor-mana-potion'] * 20)
    session.send('MSG_CHEST_LOOT', [12, 2, POTION, 2, SCROLL, 1], (), ['minor-mana-potion', 'healing-herb'])
    session.send('MSG_SKILL_TRAINER_OFFER', [3, 1], (), ['thick-skin', 'Thick Skin', 'Blows glance off more often.',
                                                          'defense'])
    session.event('scene_progress', step='quest_accepted', quest=quest)


@handles('MSG_SKILL_LEARN')
def on_skill_learn(session, ints, dbls, strs):
    skill = strs[0].decode('utf-8', 'replace') if strs else ''
    if by_the_world(session, 'learn_skill', skill) or not on(session):
        return
    session.send('MSG_SKILL_LEARN_RESULT', [1], (), [skill, ''])
    session.send('MSG_SKILLBOOK_SYNC', [len(SKILLS) + 1], (), SKILLS + [skill])
    # The spell trainer: price, level_req, learned, six stat minimums, meets_reqs per spell.
    spells = [('Water/frost-bolt', 'Frost Bolt', 'A shard of ice.', 0, 1, 0),
              ('Nature/entangle', 'Entangle', 'Roots hold the target fast.', 0, 3, 0),
              ('Fire/fireball', 'Fireball', 'A ball of fire.', 100, 1, 1)]
    ints, strs_out = [TRAINER, len(spells)], []
    for sid, name, desc, price, level, learned in spells:
        ints += [price, level, learned] + STAT_REQ + [1]
        strs_out += [sid, name, desc]
    session.send('MSG_SPELL_SHOP_OPEN', ints, (), strs_out)
    session.event('scene_progress', step='skill_learned', skill=skill)


@handles('MSG_SPELL_SHOP_BUY')
def on_spell_buy(session, ints, dbls, strs):
    if not on(session):
        return
    session.send('MSG_SPELL_SHOP_BUY_ACK', [1], (), [''])
    session.event('scene_progress', step='spell_bought', eid=ints[2] if len(ints) > 2 else None,
                  index=ints[3] if len(ints) > 3 else None)


@handles('MSG_SPELL_SHOP_CLOSE')
def on_spell_close(session, ints, dbls, strs):
    if not on(session):
        return
    # The skill trainer: price, level_req, passive, learned, six stat minimums, meets_reqs.
    skills = [('whirlwind', 'Whirlwind', 'A spinning strike.', 40, 4, 0, 0),
              ('iron-will', 'Iron Will', 'Fear takes hold less often.', 30, 5, 1, 0)]
    ints, strs_out = [TRAINER + 1, len(skills)], []
    for kid, name, desc, price, level, passive, learned in skills:
        ints += [price, level, passive, learned] + STAT_REQ + [1]
        strs_out += [kid, name, desc]
    session.send('MSG_SKILL_SHOP_OPEN', ints, (), strs_out)
    session.event('scene_progress', step='spell_shop_closed')


@handles('MSG_SKILL_SHOP_BUY')
def on_skill_buy(session, ints, dbls, strs):
    if on(session):
        session.send('MSG_SKILL_SHOP_BUY_ACK', [0], (), ['The trainer is busy'])
        session.event('scene_progress', step='skill_refused')
