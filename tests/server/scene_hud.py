"""Scene: what the HUD shows of the local player, sent once the client is in the world (its first
chunk request), and the hot-bar assignments the client reports, written from the wire layouts,
never from the client's code.

--hud-scene on:
  - MSG_ENTITY_VITALS for the local player (MSG_LOGIN_ACK's entity id): hp 50 of 100 (the health
    bar's colour at exactly one half), mana 30 of 60, stamina 80 of 100, alive;
  - MSG_STATS_SYNC: level 3, xp 150 of 400 to the next level, no rebirth;
  - MSG_STATUS_APPLY three times on the local player: the buff "haste_basic" (8 s), the debuff
    "poison_basic" (61 s), then the buff "regen_basic" (6 s, stacked 3 times): the status column
    shows the two buffs first and the debuff last;
  - MSG_SKILL_COOLDOWN: the skill "power-strike" cools down for 2500 ms.
Every MSG_HOTBAR_ASSIGN (ints type, sequence, slot, kind; string name) is logged again as the
event "hotbar_assign" with its slot, kind and name decoded."""
from kestova_scene import arguments, handles, in_world

SKILL, SKILL_COOLDOWN_MS = 'power-strike', 2500
VITALS = (50, 100, 30, 60, 80, 100)  # hp, max hp, mp, max mp, st, max st
LEVEL, XP, XP_NEXT = 3, 150, 400
EFFECTS = [  # harmful, duration ms, remaining ms, stack, instance, key -- in the order sent
    (0, 8000, 8000, 1, 301.0, 'haste_basic'),
    (1, 61000, 61000, 1, 302.0, 'poison_basic'),
    (0, 6000, 6000, 3, 303.0, 'regen_basic'),
]


@arguments
def add(parser):
    parser.add_argument('--hud-scene', choices=['none', 'on'], default='none',
                        help='on: the local player\'s vitals, level, three status effects and a skill cooldown '
                             'once the client is in the world')


def hud_messages(eid):
    hp, max_hp, mp, max_mp, st, max_st = VITALS
    first, second, third = [10, 11, 12, 13, 14, 15], [5, 6, 7, 8, 9, 10], [1, 2, 3, 4, 5, 6]
    out = [
        # MSG_ENTITY_VITALS: eid, hp, max hp, mp, max mp, dead, st, max st
        ('MSG_ENTITY_VITALS', [eid, hp, max_hp, mp, max_mp, 0, st, max_st], [], []),
        # MSG_STATS_SYNC: level, xp, xp to next, points, two stat blocks, rebirths, a third block
        ('MSG_STATS_SYNC', [LEVEL, XP, XP_NEXT, 0] + first + second + [0] + third, [], []),
    ]
    for harmful, duration, remaining, stack, instance, key in EFFECTS:
        # MSG_STATUS_APPLY: ints eid, harmful, duration, remaining, stack; double instance; string key
        out.append(('MSG_STATUS_APPLY', [eid, harmful, duration, remaining, stack], [instance], [key]))
    # MSG_SKILL_COOLDOWN: string skill id, int milliseconds
    out.append(('MSG_SKILL_COOLDOWN', [SKILL_COOLDOWN_MS], [], [SKILL]))
    return out


@in_world
def send_hud(session):
    if session.opts.hud_scene != 'on':
        return
    for name, ints, dbls, strs in hud_messages(session.opts.eid):
        session.send(name, ints, dbls, strs)
    session.event('hud_sent', eid=session.opts.eid)


@handles('MSG_HOTBAR_ASSIGN')
def on_hotbar_assign(session, ints, dbls, strs):
    name = strs[0].decode('utf-8', errors='replace') if strs else None
    session.event('hotbar_assign', slot=ints[2] if len(ints) > 2 else None, kind=ints[3] if len(ints) > 3 else None,
                  item=name)
