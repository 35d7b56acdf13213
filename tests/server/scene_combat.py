"""The combat scene of the scripted server: a world round the local player for the key and pointer
commands, and the fifteen combat and progress messages, written from their wire layouts
(and the ground item list's), never from the client's code.

--combat-scene commands, once the login is accepted:
  - the local player (MSG_LOGIN_ACK's entity id) standing at (16.0, 16.0), the village's spawn tile;
  - two friendly NPCs (kind 2): NPC_NEAR 2 tiles away (16.0, 14.0), NPC_FAR 5 tiles away
    (16.0, 11.0);
  - two ground items: ITEM_NEAR 1.80 tiles away (17.5, 17.0), ITEM_FAR 3 tiles away (13.0, 16.0).
Every MSG_ATTACK_TARGET is answered with the combat bundle below, in order; its last message is a
second MSG_STATS_SYNC (level 5), the mark that the client has applied everything before it.

Lines the client logs from the bundle (INFO, the least HUD logging notices):
  "stats sync: lv4 xp=120/300 pts=2 R1", "Level Up! Reached level 5 (+5 dist pts)",
  "chat: [System] +25 XP, +10 gold, +Short Sword", "notice: No stat points",
  "notice: Level 50 needed", "notice: Not enough stamina", one "notice: Can't attack: Safe zone"
  for two identical refusals, and the closing "stats sync: lv5 xp=45/400 pts=5 R1"."""
from kestova_scene import after_login, arguments, handles, world_of
import kestova_entities as entities

PLAYER_AT = (16.0, 16.0)  # where the client registers the local player: the map's spawn tile
NPC_NEAR, NPC_FAR = 2101, 2102
NPC_NEAR_AT, NPC_FAR_AT = (16.0, 14.0), (16.0, 11.0)
ITEM_NEAR, ITEM_FAR = 9001, 9002
ITEM_NEAR_AT, ITEM_FAR_AT = (17.5, 17.0), (13.0, 16.0)
GROUND_WEAPON, GROUND_POTION = 1, 3  # item types of the ground list
ARROW_ID, MISSED_ID = 501, 502


@arguments
def add(parser):
    parser.add_argument('--combat-scene', choices=['none', 'commands'], default='none',
                        help='commands: the local player, two NPCs and two ground items after the login; '
                             'MSG_ATTACK_TARGET answered with the combat bundle')


def ground_items(items):
    """MSG_GROUND_ITEMS (100): int count; per item int id, int type, string name, int quantity,
    doubles x, y, z, int (unused) -- in order within each kind."""
    ints, dbls, strs = [len(items)], [], []
    for item_id, type_, name, qty, (x, y) in items:
        ints += [item_id, type_, qty, 0]
        dbls += [x, y, 0.0]
        strs.append(name)
    return 'MSG_GROUND_ITEMS', ints, dbls, strs


def stats_sync(level, xp, xp_next, points, rebirths):
    """MSG_STATS_SYNC (179): level, xp, xp to next, points, three stat blocks of six, rebirths
    between the second and the third block."""
    first, second, third = [10, 11, 12, 13, 14, 15], [5, 6, 7, 8, 9, 10], [1, 2, 3, 4, 5, 6]
    return 'MSG_STATS_SYNC', [level, xp, xp_next, points] + first + second + [rebirths] + third, [], []


def combat_bundle(player, target):
    return [
        stats_sync(4, 120, 300, 2, 1),
        ('MSG_XP_GAIN', [200, 20, 400, 5, 5], [], []),
        ('MSG_KILL_REWARD', [25, 10, 5, 45, 400, 5, 1], [], ['short-sword']),
        ('MSG_STAT_ASSIGN_RESULT', [0, 0, 0, 5], [], []),  # no reason at all
        ('MSG_REBIRTH_RESULT', [0, 1], [], ['Level 50 needed']),
        ('MSG_SKILL_USE_RESULT', [player, target, 0], [0.0], ['power-strike', 'no_stamina']),
        ('MSG_PVP_DENIED', [0, 1], [], []),
        ('MSG_PVP_DENIED', [0, 1], [], []),
        ('MSG_ATTACK_RESULT', [player, target, 1, 12, 88, 0], [], []),
        ('MSG_ATTACK_RESULT', [player, target, 0, 0, 88, 0], [], []),
        ('MSG_ENTITY_VITALS', [target, 88, 100, 10, 10, 0, 50, 50], [], []),
        ('MSG_SPELL_EFFECT', [player, target], [], ['Fire/fireball']),
        ('MSG_CAST_START', [player], [1.5], ['Fire/fireball']),
        ('MSG_PROJECTILE_SPAWN', [ARROW_ID, player, target, 0],
         [PLAYER_AT[0], PLAYER_AT[1], 0.5, NPC_NEAR_AT[0], NPC_NEAR_AT[1], 0.5, 12.0], ['arrow']),
        ('MSG_PROJECTILE_SPAWN', [MISSED_ID, player, -1, 0],
         [PLAYER_AT[0], PLAYER_AT[1], 0.5, PLAYER_AT[0] + 0.005, PLAYER_AT[1], 0.5, 0.0], ['arrow']),
        ('MSG_PROJECTILE_HIT', [ARROW_ID, target, 5, 83, 0], [], []),
        ('MSG_PROJECTILE_MISS', [MISSED_ID], [PLAYER_AT[0], PLAYER_AT[1], 0.0], []),
        ('MSG_SKILL_COOLDOWN', [1500], [], ['power-strike']),
        stats_sync(5, 45, 400, 5, 1),
    ]


@after_login
def place_world(session):
    if session.opts.combat_scene != 'commands':
        return
    eid = session.opts.eid
    for name, ints, dbls, strs in [
        entities.spawn(eid, PLAYER_AT[0], PLAYER_AT[1], name='players/knight', display='knight'),
        # The package's NPCs, by their definitions: the target frame names them from those.
        entities.spawn(NPC_NEAR, NPC_NEAR_AT[0], NPC_NEAR_AT[1], kind=2, name='npcs/elder', npc_def='elder',
                       display='Elder Marn'),
        entities.spawn(NPC_FAR, NPC_FAR_AT[0], NPC_FAR_AT[1], kind=2, name='npcs/blacksmith', npc_def='blacksmith',
                       display='Blacksmith'),
        ground_items([(ITEM_NEAR, GROUND_WEAPON, 'short-sword', 1, ITEM_NEAR_AT),
                      (ITEM_FAR, GROUND_POTION, 'minor-health-potion', 2, ITEM_FAR_AT)]),
    ]:
        session.send(name, ints, dbls, strs)
    session.event('combat_scene_placed')


@handles('MSG_ATTACK_TARGET')
def on_attack_target(session, ints, dbls, strs):
    target = ints[2] if len(ints) > 2 else -1
    world = world_of(session)
    if world is not None:  # the living world fights it out (scene_world)
        with world.lock:
            world.attack(target)
        return
    if session.opts.combat_scene != 'commands':
        return
    for name, i, d, s in combat_bundle(session.opts.eid, target):
        session.send(name, i, d, s)
    session.event('combat_bundle_sent', target=target)
