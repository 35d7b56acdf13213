"""The living world: with --world living the scripted server plays the server's side of walking,
fighting and meeting people, from the message rules and the game rules (kestova_world) alone.

Once the client is in the world (its first chunk request) the server sends the local player's
vitals and stats from the kept roll, the bag (the inventory scene's, filled with a starter kit),
and the crowd: the map's spawn points (the package's NPCs and monsters, with their definition ids),
more monsters in the outskirts and players round the spawn, --crowd of them in all, a share of them
walking. Then it runs at its tick (--tick-ms):

    144 move to          -> 145 with the path's length, or 148 (the tile is blocked) or 146 (no way
                            there); the local entity walks the path (49 every tick) and stops at its end
    48 input             -> 302; the local entity walks in that facing through the movement step
                            (49 every tick) until -1, a new command or a lapse of keep-alives (a
                            jump, -2, keeps a held direction alive; jumps themselves are not played)
    152 move to pickup   -> walks there like 144
    147 attack target,   -> the local entity closes in and strikes at the weapon's pace: 113 and 114
    112 melee attack        for each blow, 180 (and 179 on a level up) for a kill; a monster strikes
                            back; 251 for a player; a death and a respawn after a few seconds
    128 NPC interact,    -> 129 the NPC's dialog from the package, or 160 its shop (walking there
    150 talk                first for 150)
    209 object interact, -> a door opens or closes (208, and the tile walks or blocks); a chest opens
    151 tile interact       (208) and gives its loot (211, 101), closing again later (208); for 151 the
                            player walks beside it first
    283 trade request    -> 286: the partner's offer with real items; the social scene's trade
                            messages go on from there and the bag changes on completion
    64 chat              -> echoed on its channel by the social scene
    108 use potion       -> 109, 114 and 101 (the inventory scene, healing through the world)
A quest (kestova_quests) is taken through its giver's dialog or an offer (132, accepted with 133);
its stages follow the game: 134 for each step (a kill, a talk, the bag's count of what is to be
collected), 135 when it is done, and talking to its turn-in NPC hands it in (137, 131, 101, 176).
A dialog's "learn_skill_offer" sends the trainer's offer (232; 229 learns it: 230 and 231, once the
level is reached) and its "learn_recipe" the known recipes (327).
The tutorial (kestova_tutorial; a first login's, or as --tutorial says) goes out as 310 at world
entry and at each step: the walk into the practice yard, a blow at its dummy (the Training Dagger
then comes into the bag, 101), 311 (the bag opened), the dagger equipped (102), a quest of Elder
Marn taken; 312 (Skip) ends it. The account keeps its step for its next login.
The crowd's moves go out as 303 (move batches). Every step is also a 'world' event in the log."""
import math
import random
import threading
import time

import kestova_entities as entities
import kestova_quests as quests
import kestova_tutorial as tutorial
import kestova_world as rules
from kestova_scene import after_login, arguments, handles, in_world, world_of

PLAYER_SPEED = 2.0          # tiles per second: what the client's own prediction walks at
INPUT_LAPSE_SEC = 1.5       # a held direction with no keep-alive for this long stops
MELEE_RANGE = 1.5           # tiles, for a weapon without a range of its own
BARE_HANDS_SEC = 0.8        # swing interval without a weapon
CREATURE_SWING_SEC = 2.0    # a monster's swing interval
TALK_RANGE = 3.0
USE_RANGE = 2.5             # tiles from a door or chest's centre it can be used from
TRADE_RANGE = 12.0
RESPAWN_SEC = 5.0           # the local player lies dead this long
CORPSE_SEC = 3.0            # a dead creature is despawned after this long
POINTS_PER_LEVEL = 5
VITALS_EVERY_SEC = 0.5      # regeneration is reported at most this often
REPATH_SEC = 0.5
BATCH_MAX = 256             # entries per move batch
PLAYER_EID_FIRST, CREATURE_EID_FIRST = 100, 3000  # ids above 2047 are NPCs and monsters
WALKING_SHARE = 0.4
CROWD_RADIUS = 24           # tiles round the spawn the crowd's players live in
MONSTER_SHARE = 0.12
STARTER_BAG = [(1, 'hand-axe', 1), (3, 'minor-health-potion', 5), (3, 'minor-mana-potion', 2), (6, 'wooden-arrow', 20),
               (5, 'gold', 40)]
STARTER_WEAPON = 'short-sword'  # in the hand from the start
# What the player wears from the start (head, chest): the knight's own, which nobody else wears,
# so that the player's character stands out of the crowd; and what the crowd wears.
STARTER_CLOTHES = ('iron-helm', 'knight-tabard')
CROWD_HATS = ['', 'leather-cap', '', 'straw-hat', '', 'wool-hood']
CROWD_CLOTHES = ['base-cloth', 'red-tunic', 'green-tunic', 'brown-jerkin']
PARTNER_GOODS = [(3, 'minor-mana-potion', 3), (6, 'wooden-arrow', 10), (2, 'leather-cap', 1)]
PARTNER_GOLD = 25
FIRST_NAMES = ['Aldric', 'Brenna', 'Cael', 'Dara', 'Edwin', 'Fenna', 'Garrick', 'Hild', 'Ivo', 'Jorun', 'Kesta',
               'Lorcan', 'Mira', 'Nels', 'Oona', 'Pell', 'Quill', 'Rhosyn', 'Soren', 'Tamsin', 'Ulric', 'Vela',
               'Wynn', 'Yara', 'Zeb', 'Anwen', 'Bram', 'Cora', 'Doran', 'Elspeth']
# A crowd player's name is one word (a first name, with a family name joined on), so that the
# chat, which takes a whisper's name up to the first blank, can address every one of them.
LAST_NAMES = ['', 'Ashby', 'Brook', 'Carrow', 'Dunmore', 'Ellery', 'Fairweather', 'Greaves']


@arguments
def add(parser):
    g = parser.add_argument_group('the living world')
    g.add_argument('--world', choices=['none', 'living'], default='none',
                   help='living: the local player walks, fights, trades and talks; a crowd of players, NPCs '
                        'and monsters, a share of them walking (needs --map-dir and --package)')
    g.add_argument('--crowd', type=int, default=200, help='players, NPCs and monsters of the living world')
    g.add_argument('--tick-ms', type=int, default=100, help='the living world\'s tick')
    g.add_argument('--hour', type=float, default=None,
                   help='the time of day at world entry (MSG_TIME_SYNC), 0 to 24; the client\'s own clock runs on')
    g.add_argument('--bag-extra', action='append', default=[], metavar='TYPE:ID:COUNT',
                   help='more of the starter bag (an item type number, an item id and a count), for example '
                        '4:healing-herb:3')
    g.add_argument('--tutorial', choices=['first', 'always', 'never'], default='first',
                   help='the tutorial\'s hints: from an account\'s first login, from every account\'s next login, '
                        'or never; an account keeps its step until the tutorial is done or skipped')


def server_ms():
    return int(time.time() * 1000) & 0xFFFFFFFF


def shared_data(server, opts):
    """The map and the definitions, read once per server."""
    with server.lock:
        if not hasattr(server, 'world_data'):
            server.world_data = (rules.GameMap(opts.map_dir), rules.Definitions(opts.package))
        return server.world_data


class Walker:
    """Anything that walks: its position, facing, snapshot sequence and the route it follows."""

    def __init__(self, eid, x, y, z, facing, speed):
        self.eid, self.x, self.y, self.z, self.facing, self.speed = eid, x, y, z, facing, speed
        self.seq = 0
        self.route = []
        self.vx = self.vy = 0.0
        self.moving = False
        self.sent_moving = False

    def advance(self, game_map, dt):
        """Walks the route for dt seconds; True when the position changed."""
        if not self.route:
            self.vx = self.vy = 0.0
            self.moving = False
            return False
        left = self.speed * dt
        while left > 1e-9 and self.route:
            tx, ty = self.route[0]
            d = math.hypot(tx - self.x, ty - self.y)
            if d > 1e-9:
                self.vx, self.vy = (tx - self.x) / d * self.speed, (ty - self.y) / d * self.speed
                self.facing = rules.facing_from_vector(tx - self.x, ty - self.y)
            if d <= left:
                self.x, self.y = tx, ty
                self.route.pop(0)
                left -= d
            else:
                self.x += (tx - self.x) / d * left
                self.y += (ty - self.y) / d * left
                left = 0
        self.z = game_map.height_at(self.x, self.y)
        self.moving = bool(self.route)
        if not self.moving:
            self.vx = self.vy = 0.0
        return True

    def stop(self):
        self.route = []
        self.moving = False
        self.vx = self.vy = 0.0

    def record(self, time_ms, state=None):
        self.seq += 1
        if state is None:
            state = 1 if self.moving else 0
        self.sent_moving = state == 1
        return entities.snapshot(self.x, self.y, self.z, self.vx, self.vy, facing=self.facing, state=state,
                                 time_ms=time_ms)


def route_of(game_map, x, y, tx, ty, end=None):
    """The points from (x, y) to the centre of tile (tx, ty) (or the point `end` inside it) along
    the walk grid, or None when there is no way."""
    tiles = game_map.find_path(math.floor(x), math.floor(y), tx, ty)
    if tiles is None:
        return None
    points = [(cx + 0.5, cy + 0.5) for cx, cy in tiles[1:]]
    last = end if end is not None else (tx + 0.5, ty + 0.5)
    if points:
        points[-1] = last
    elif (x, y) != last:
        points = [last]
    return points


class Player(Walker):
    """The local player: the kept roll and what follows from it, the commands in progress."""

    def __init__(self, eid, name, roll, x, y, z, facing):
        super().__init__(eid, x, y, z, facing, PLAYER_SPEED)
        self.name = name
        self.base = (list(roll) + [10] * 6)[:6]
        self.distributed = [0] * 6
        self.level, self.xp, self.points = 1, 0, 0
        self.dead, self.dead_since = False, 0.0
        self.input_dir, self.input_at = -1, 0.0
        self.body = None
        # The server time (seconds) the position stands for: the last tick's, or a later command's
        # arrival, up to which the walk in a held direction was carried on before the command.
        self.moved_at = time.time()
        self.target, self.next_swing, self.next_repath = None, 0.0, 0.0
        self.talk_to = None
        self.use_at = None       # the world tile of a door or chest to use at the end of the walk
        self.last_damage = 0.0
        self.carry = [0.0, 0.0, 0.0]
        self.vitals_sent_at = 0.0
        self.refill()

    def stat(self, i):
        return self.base[i] + self.distributed[i]

    def mod(self, i):
        return rules.attr_mod(self.stat(i))

    def maxima(self):
        con, intel = self.stat(2), self.stat(3)
        return rules.hp_max(con), rules.mana_max(intel), rules.stamina_max(con)

    def refill(self):
        self.hp, self.mp, self.st = self.maxima()

    def xp_next(self):
        return rules.xp_for_level(self.level + 1)

    def vitals(self):
        hp_max, mp_max, st_max = self.maxima()
        return [self.eid, self.hp, hp_max, self.mp, mp_max, 1 if self.dead else 0, self.st, st_max]

    def regen(self, dt, now):
        """Points of the three pools come back while no blow has landed for a few seconds."""
        if self.dead or now - self.last_damage < rules.REGEN_WAIT_SEC:
            return False
        hp_max, mp_max, st_max = self.maxima()
        rates = (rules.hp_regen(self.stat(2)), rules.mana_regen(self.stat(4)), rules.STAMINA_REGEN)
        pools = [self.hp, self.mp, self.st]
        changed = False
        for i, (top, rate) in enumerate(zip((hp_max, mp_max, st_max), rates)):
            if pools[i] >= top:
                self.carry[i] = 0.0
                continue
            self.carry[i] += rate * dt
            if self.carry[i] >= 1.0:
                whole = int(self.carry[i])
                pools[i] = min(top, pools[i] + whole)
                self.carry[i] -= whole
                changed = True
        self.hp, self.mp, self.st = pools
        return changed


class Creature(Walker):
    """A player of the crowd, an NPC or a monster."""

    def __init__(self, eid, kind, name, npc_def, display, x, y, facing, speed, definition=None):
        super().__init__(eid, x, y, 0.0, facing, speed)
        self.kind, self.name, self.npc_def, self.display = kind, name, npc_def, display
        self.definition = definition or {}
        stats = self.definition.get('stats', {}) if isinstance(self.definition.get('stats'), dict) else {}
        self.hp_max = int(stats.get('hp_max', stats.get('hp', 60 if kind == 0 else 30)))
        self.hp = self.hp_max
        self.mp_max = 40 if kind == 0 else 0
        self.defense = int(stats.get('defense', 0))
        self.damage = rules.enemy_damage_range(stats)
        self.aggro = float(stats.get('aggro_range', 0)) if self.behaviour().get('ai') == 'aggressive' else 0.0
        self.leash = float(stats.get('leash_radius', 10) or 10)
        self.xp_reward = int(stats.get('xp_reward', 0))
        self.gold = (int(stats.get('gold_min', 0)), int(stats.get('gold_max', 0)))
        self.home = (x, y)
        self.wander = 0          # tiles round home it strolls in; 0 stands still
        self.patrol, self.patrol_at = [], 0
        self.pause_until = 0.0
        self.dead_since = None
        self.respawn_sec = 30.0
        self.engaged, self.next_swing, self.next_repath = False, 0.0, 0.0
        self.melee, self.ranged, self.head, self.chest = '', '', '', ''

    def behaviour(self):
        b = self.definition.get('behavior')
        return b if isinstance(b, dict) else {}

    def vitals(self):
        return [self.eid, self.hp, self.hp_max, self.mp_max, self.mp_max, 1 if self.dead_since else 0, 0, 0]

    def spawn(self):
        return entities.spawn(self.eid, self.x, self.y, kind=self.kind, name=self.name, npc_def=self.npc_def,
                              display=self.display, facing=self.facing, z=self.z)


class World:
    """One session's world: the local player and the crowd, and the tick that moves them."""

    def __init__(self, session):
        self.session = session
        opts = session.opts
        self.map, self.defs = shared_data(session.server, opts)
        self.rng = random.Random(opts.seed)
        self.lock = threading.RLock()
        self.tick_sec = max(0.02, opts.tick_ms / 1000.0)
        sx, sy = self.map.spawn
        roll = session.server.kept_roll(session.account)
        self.player = Player(opts.eid, session.account or 'knight', roll, float(sx), float(sy),
                             self.map.height_at(sx, sy), self.map.spawn_facing)
        self.creatures = {}
        self.quests = quests.QuestBook(self.defs, self.bag_count)
        self.recipes, self.skills = [], []
        self.chests = {}  # world tile of an opened chest: when it closes again, full
        self.offered = set()  # quests offered (132) this session
        self.tutorial = tutorial.Tutorial(self.kept_tutorial_step(), tutorial.yard_of(self.map))
        self.thread = None
        self.stamp = server_ms()  # the server time of the current tick, in ms
        self.build_crowd(max(0, opts.crowd))

    # -------------------------------------------------------------- the crowd

    def build_crowd(self, count):
        creature_eid, player_eid = CREATURE_EID_FIRST, PLAYER_EID_FIRST
        taken = {(math.floor(self.player.x), math.floor(self.player.y))}
        for type_, def_id, x, y, facing, patrol, respawn_ms in self.map.spawn_points:
            if len(self.creatures) >= count:
                break
            kind = 2 if type_ == 'npc' else 1
            c = self.creature(creature_eid, kind, def_id, x, y, facing)
            if c is None:
                continue
            c.patrol = patrol
            c.respawn_sec = max(5.0, respawn_ms / 1000.0)
            creature_eid += 1
            taken.add((math.floor(x), math.floor(y)))
        # The outskirts hold monsters that fight: a practice dummy stays in its yard.
        enemies = sorted(e for e, d in self.defs.by_kind['enemy'].items()
                         if rules.enemy_damage_range(d.get('stats') if isinstance(d.get('stats'), dict) else {})[1] > 0)
        outskirts = [k for k in sorted(self.map.walkable) if self.map.walkable[k] and not self.map.tiles[k].safe]
        monsters = int(count * MONSTER_SHARE) if enemies and outskirts else 0
        for i in range(monsters):
            if len(self.creatures) >= count:
                break
            tile = self.free_tile(outskirts, taken)
            if tile is None:
                break
            c = self.creature(creature_eid, 1, enemies[i % len(enemies)], tile[0] + 0.5, tile[1] + 0.5,
                              self.rng.randrange(8))
            creature_eid += 1
            if c is not None:
                c.wander = 4
        sx, sy = self.map.spawn
        village = [k for k in sorted(self.map.walkable) if self.map.walkable[k] and
                   max(abs(k[0] - sx), abs(k[1] - sy)) <= CROWD_RADIUS]
        i = 0
        while len(self.creatures) < count and player_eid <= 2047:
            if player_eid == self.player.eid:
                player_eid += 1
                continue
            tile = self.free_tile(village, taken)
            if tile is None:
                break
            first, last = FIRST_NAMES[i % len(FIRST_NAMES)], LAST_NAMES[(i // len(FIRST_NAMES)) % len(LAST_NAMES)]
            display = first + last + ('' if i < len(FIRST_NAMES) * len(LAST_NAMES) else str(i))
            c = Creature(player_eid, 0, 'players/' + display.lower(), '', display,
                         tile[0] + 0.5, tile[1] + 0.5, self.rng.randrange(8), 1.6 + self.rng.random() * 0.8)
            c.z = self.map.height_at(c.x, c.y)
            c.wander = 8 if self.rng.random() < WALKING_SHARE else 0
            c.pause_until = time.time() + self.rng.random() * 3.0
            c.melee = 'short-sword' if i % 3 == 0 else ''
            c.head = CROWD_HATS[i % len(CROWD_HATS)]
            c.chest = CROWD_CLOTHES[(i // 2) % len(CROWD_CLOTHES)]
            self.creatures[c.eid] = c
            player_eid += 1
            i += 1

    def free_tile(self, tiles, taken):
        for _ in range(64):
            tile = tiles[self.rng.randrange(len(tiles))]
            if tile not in taken:
                taken.add(tile)
                return tile
        return None

    def creature(self, eid, kind, def_id, x, y, facing):
        d = self.defs.get('npc' if kind == 2 else 'enemy', def_id)
        if d is None:
            return None
        stats = d.get('stats') if isinstance(d.get('stats'), dict) else {}
        speed = float(stats.get('speed', 0) or 1.5)
        c = Creature(eid, kind, d.get('sprite_base') or d.get('sprite_path') or '', def_id, '', x, y, facing, speed, d)
        c.z = self.map.height_at(x, y)
        c.melee = d.get('equipped_weapon', '') if isinstance(d.get('equipped_weapon'), str) else ''
        clothes = d.get('equipped_clothes') if isinstance(d.get('equipped_clothes'), dict) else {}
        c.head = clothes.get('head', '') if isinstance(clothes.get('head'), str) else ''
        self.creatures[eid] = c
        return c

    def introduce(self, c):
        """The spawn of a creature and what is seen of it."""
        send = self.session.send
        send(*c.spawn())
        if c.melee:
            w = self.defs.get('weapon', c.melee) or {}
            bow = w.get('weapon_type') == 'bow'
            # ints eid, ranged-active; strings melee, ranged, arrow
            send('MSG_ENTITY_EQUIPMENT', [c.eid, 1 if bow else 0], (), ['' if bow else c.melee, c.melee if bow else '', ''])
        if c.head or c.chest:
            send('MSG_ENTITY_CLOTHING', [c.eid], (), [c.head, c.chest, '', '', '', '', ''])
        send('MSG_ENTITY_VITALS', c.vitals())
        emitters = c.definition.get('particle_emitters')
        for slot, def_id in enumerate(emitters[:8] if isinstance(emitters, list) else []):
            if isinstance(def_id, str) and def_id:
                # eid, slot, duration (-1: for as long as the entity lives), unused; the definition
                send('MSG_ENTITY_EMITTER_ATTACH', [c.eid, slot, -1, 0], (), [def_id])

    # -------------------------------------------------------------- entering and ticking

    def start(self):
        import scene_inventory  # noqa: E402  (the bag and its messages are the inventory scene's)
        with self.lock:
            p = self.player
            scene_inventory.start_bag(self.session, list(STARTER_BAG) + extra_bag(self.session.opts), STARTER_WEAPON,
                                      p.base, p.points, p.level, p.xp, p.xp_next(), clothes=STARTER_CLOTHES)
            self.send_known()
            if self.session.opts.hour is not None:
                self.session.send('MSG_TIME_SYNC', (), [self.session.opts.hour % 24.0])
            self.send_stats()
            self.send_vitals()
            for c in self.creatures.values():
                self.introduce(c)
            self.event('entered', crowd=len(self.creatures), vitals=p.vitals(),
                       walking=sum(1 for c in self.creatures.values() if c.wander or c.patrol))
            # Where each player of the crowd stands (and whether it strolls), for a test that
            # picks one out on the screen.
            self.event('crowd', players=[[c.eid, c.display, round(c.x, 3), round(c.y, 3), bool(c.wander)]
                                         for c in self.creatures.values() if c.kind == 0])
            if self.tutorial.running():
                self.tutorial_news(self.tutorial.step)
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def event(self, step, **values):
        self.session.event('world', step=step, **values)

    def player_named(self, name):
        """The entity id of the crowd's player of that name, -1 for none."""
        with self.lock:
            return next((c.eid for c in self.creatures.values() if c.kind == 0 and c.display == name), -1)

    def run(self):
        # Ticks keep a steady pace (the next one is due a tick after the last was due, not after it
        # ended): the client estimates the snapshot interval from their stamps and draws others that
        # much in the past, so a jittering tick shifts its display back and forth.
        # Each tick stands for the moment it was due: the world advances by whole ticks and its
        # snapshots carry that moment, so their stamps stay a tick apart whatever the thread's delays.
        tick_ms = round(self.tick_sec * 1000)
        due_ms = round(time.time() * 1000)  # whole milliseconds, so that the stamps are exact
        while not self.session.closed:
            due_ms += tick_ms
            time.sleep(max(0.0, due_ms / 1000.0 - time.time()))
            dt_ms = tick_ms
            behind = int((time.time() * 1000 - due_ms) // tick_ms)
            if behind > 4:  # far behind: catch up in one step rather than a burst of ticks
                dt_ms += behind * tick_ms
                due_ms += behind * tick_ms
            try:
                with self.lock:
                    self.stamp = due_ms & 0xFFFFFFFF
                    self.tick(due_ms / 1000.0, min(0.5, dt_ms / 1000.0))
            except OSError:
                break

    def tick(self, now, dt):
        p = self.player
        self.tick_player(p, now, dt)
        self.tick_chests(now)
        entries = []
        for c in list(self.creatures.values()):
            if self.tick_creature(c, now, dt):
                record = c.record(self.stamp)
            elif c.sent_moving and not c.moving:
                record = c.record(self.stamp, 0)
            else:
                continue
            entries.append(entities.batch_entry(c.eid, c.seq, record))
        for at in range(0, len(entries), BATCH_MAX):
            part = entries[at:at + BATCH_MAX]
            self.session.send('MSG_ENTITY_MOVE_BATCH', [0, len(part)], (), [b''.join(part)])

    def send_move(self, p, state=None):
        """The local player's snapshot, stamped with the moment its position stands for: the client
        replays its own inputs from then on, so a stamp earlier than that would walk them twice."""
        was_moving = p.sent_moving
        stamp = round(p.moved_at * 1000) & 0xFFFFFFFF
        self.session.send('MSG_ENTITY_MOVE', [p.eid, p.seq + 1], (), [p.record(stamp, state)])
        if was_moving and not p.sent_moving:
            self.event('stopped', x=round(p.x, 3), y=round(p.y, 3))

    def send_vitals(self):
        self.player.vitals_sent_at = time.time()
        self.session.send('MSG_ENTITY_VITALS', self.player.vitals())

    def send_stats(self):
        p = self.player
        self.session.send('MSG_STATS_SYNC', [p.level, p.xp, p.xp_next(), p.points] + p.base + p.distributed + [0] +
                          [0] * 6)

    # -------------------------------------------------------------- the local player

    def tick_player(self, p, now, dt):
        # A command that came after this tick was due has moved the player up to its arrival already.
        dt = max(0.0, min(0.5, now - p.moved_at))
        p.moved_at = max(p.moved_at, now)
        if p.dead:
            if now - p.dead_since >= RESPAWN_SEC:
                self.respawn(p)
            return
        if p.regen(dt, now) and now - p.vitals_sent_at >= VITALS_EVERY_SEC:
            self.send_vitals()
        moved = False
        if 0 <= p.input_dir <= 7:
            if now - p.input_at > INPUT_LAPSE_SEC:
                p.input_dir = -1
                p.moving = False
                p.vx = p.vy = 0.0
            else:
                body = p.body
                moved = rules.movement_step(self.map, body, p.input_dir, p.speed, dt)
                p.x, p.y, p.z, p.vx, p.vy = body.x, body.y, body.z, body.vx, body.vy
                p.facing = p.input_dir
                p.moving = bool(moved and (p.vx or p.vy))
        else:
            self.pursue(p, now)
            moved = p.advance(self.map, dt)
            if moved and not p.route and p.talk_to is not None:
                self.talk(p.talk_to)
                p.talk_to = None
            if moved and not p.route and p.use_at is not None:
                self.use_object(p.use_at)
                p.use_at = None
        if moved or p.moving:
            self.send_move(p)
            self.tutorial_news(self.tutorial.walked(p.x, p.y))
        elif p.sent_moving:
            self.send_move(p, 0)
        if p.target is not None:
            self.swing(p, now)

    def respawn(self, p):
        p.dead = False
        p.refill()
        p.x, p.y = float(self.map.spawn[0]), float(self.map.spawn[1])
        p.z = self.map.height_at(p.x, p.y)
        p.stop()
        self.send_vitals()
        self.send_move(p, 0)
        self.event('respawned')

    def clear_commands(self, p):
        p.stop()
        p.input_dir = -1
        p.target = None
        p.talk_to = None
        p.use_at = None

    def walk_player(self, tx, ty, end=None):
        """144 and 152: the answer and the start of the walk."""
        p = self.player
        if p.dead:
            return
        route = None
        if not self.map.can_walk(tx, ty):
            self.session.send('MSG_MOVE_BLOCKED')
            self.event('move_blocked', tile=[tx, ty])
            return
        route = route_of(self.map, p.x, p.y, tx, ty, end)
        if route is None:
            self.session.send('MSG_MOVE_TO_NACK', [tx, ty], (), [''])
            self.event('move_nack', tile=[tx, ty])
            return
        self.clear_commands(p)
        p.route = route
        p.moving = bool(route)
        self.session.send('MSG_MOVE_TO_ACK', [tx, ty, len(route)])
        self.event('move_ack', tile=[tx, ty], route=[[round(x, 3), round(y, 3)] for x, y in route])

    def input(self, direction):
        p = self.player
        now = time.time()
        if p.dead:
            return
        if direction not in (p.input_dir, -2) and not p.route and now > p.moved_at:
            # A held direction walks on up to the moment the change arrives, as the client saw it;
            # from rest, the walk starts at that moment rather than at the last tick.
            if 0 <= p.input_dir <= 7 and p.body is not None and \
                    rules.movement_step(self.map, p.body, p.input_dir, p.speed, min(0.5, now - p.moved_at)):
                p.x, p.y, p.z = p.body.x, p.body.y, p.body.z
            p.moved_at = now
        if 0 <= direction <= 7:
            if p.input_dir != direction:
                p.route, p.target, p.talk_to, p.use_at = [], None, None, None
                p.body = rules.Body(p.x, p.y, p.z)
            p.input_dir, p.input_at = direction, now
        elif direction == -2:
            p.input_at = now  # the client's jump stands in for the keep-alive of a held direction
        elif direction == -1:
            p.input_dir = -1
            p.moving = False
            p.vx = p.vy = 0.0
            if p.sent_moving:
                self.send_move(p, 0)  # the stop at once, where the release found the player

    # -------------------------------------------------------------- fighting

    def attack(self, target_eid):
        p = self.player
        c = self.creatures.get(target_eid)
        if p.dead or c is None or c.dead_since:
            return
        if c.kind == 0:
            # Players: the village is a safe zone, and the server is the judge of it.
            code = 1 if self.map.is_safe(p.x, p.y) or self.map.is_safe(c.x, c.y) else 2
            self.session.send('MSG_PVP_DENIED', [0, code])
            self.event('pvp_denied', target=target_eid, code=code)
            return
        if c.kind == 2:
            self.event('attack_refused', target=target_eid)
            return
        if p.target != target_eid:
            p.input_dir = -1
            p.route = []
            p.target = target_eid
            p.next_repath = 0.0
            self.event('engaged', target=target_eid)

    def weapon(self):
        import scene_inventory  # noqa: E402
        bag = scene_inventory.bag_of(self.session)
        return self.defs.get('weapon', bag.melee) if bag.melee else None

    def reach(self):
        w = self.weapon()
        stats = w.get('stats', {}) if w else {}
        return float(stats.get('range', 0) or MELEE_RANGE)

    def pursue(self, p, now):
        c = self.creatures.get(p.target) if p.target is not None else None
        if p.target is not None and (c is None or c.dead_since):
            p.target = None
            return
        if c is None:
            return
        d = math.hypot(c.x - p.x, c.y - p.y)
        if d <= self.reach():
            if p.route:
                p.route = []
            return
        if now >= p.next_repath or not p.route:
            p.next_repath = now + REPATH_SEC
            route = route_of(self.map, p.x, p.y, math.floor(c.x), math.floor(c.y))
            p.route = route[:-1] if route and len(route) > 1 else []
            if not p.route and d > self.reach():
                p.route = [(c.x, c.y)] if d < 2.5 else []

    def swing(self, p, now):
        c = self.creatures.get(p.target)
        if c is None or c.dead_since:
            p.target = None
            return
        if math.hypot(c.x - p.x, c.y - p.y) > self.reach() + 0.2 or now < p.next_swing:
            return
        w = self.weapon()
        stats = w.get('stats', {}) if w else {}
        p.next_swing = now + (stats.get('attack_speed_ms', 0) / 1000.0 or BARE_HANDS_SEC)
        p.facing = rules.facing_from_vector(c.x - p.x, c.y - p.y)
        hit = rules.roll_hit(self.rng, p.mod(1), 0)
        damage = 0
        if hit:
            damage = rules.melee_damage(self.rng, stats.get('damage_min', 0), stats.get('damage_max', 0), p.mod(0),
                                        c.defense)
            c.hp = max(0, c.hp - damage)
        killed = c.hp == 0
        self.session.send('MSG_ATTACK_RESULT', [p.eid, c.eid, 1 if hit else 0, damage, c.hp, 1 if killed else 0])
        if killed:
            c.dead_since = now
            c.stop()
        self.session.send('MSG_ENTITY_VITALS', c.vitals())
        self.event('blow', attacker=p.eid, target=c.eid, hit=hit, damage=damage, hp=c.hp)
        c.engaged = c.kind == 1 and c.damage[1] > 0  # one without a blow of its own never strikes back
        self.tutorial_news(self.tutorial.struck(c.npc_def))
        if killed:
            p.target = None
            self.reward(p, c)

    def reward(self, p, c):
        import scene_inventory  # noqa: E402
        lo, hi = c.gold
        gold = self.rng.randint(lo, hi) if hi >= lo and hi > 0 else 0
        drops = []
        for d in c.definition.get('drop_table', []) if isinstance(c.definition.get('drop_table'), list) else []:
            if isinstance(d, dict) and self.rng.randrange(100) < d.get('drop_rate', 0):
                drops.append(d.get('item_id', ''))
        bag = scene_inventory.bag_of(self.session)
        if gold:
            bag.add(5, 'gold', gold)
        for item in drops:
            type_ = next((t for t in (1, 2, 3, 4, 6) if self.defs.item(t, item)), 0)
            if type_:
                bag.add(type_, item, 1)
        levelled = self.add_xp(c.xp_reward)
        self.session.send('MSG_KILL_REWARD', [c.xp_reward, gold, p.level, p.xp, p.xp_next(), p.points, len(drops)], (),
                          drops)
        self.send_quest_news(self.quests.killed(c.npc_def))
        scene_inventory.send_sync(self.session)
        if levelled:
            self.levelled()
        self.event('kill', target=c.eid, xp=p.xp, level=p.level, gold=gold, drops=drops)

    def add_xp(self, amount):
        """Experience gained; True when it brought a level (the bag's copy of the numbers follows)."""
        import scene_inventory  # noqa: E402
        p = self.player
        p.xp += amount
        levelled = False
        while p.xp >= p.xp_next():
            p.level += 1
            p.points += POINTS_PER_LEVEL
            levelled = True
        bag = scene_inventory.bag_of(self.session)
        bag.points, bag.level, bag.xp, bag.xp_next = p.points, p.level, p.xp, p.xp_next()
        return levelled

    def levelled(self):
        self.player.refill()
        self.send_stats()
        self.send_vitals()

    def hurt_player(self, c, now):
        p = self.player
        hit = rules.roll_hit(self.rng, 0, p.mod(1))
        damage = 0
        if hit:
            damage = rules.melee_damage(self.rng, c.damage[0], c.damage[1], 0, 0)
            if p.mod(2) > 0:
                damage = max(1, int(damage * (1 - min(0.95, p.mod(2) * 0.005))))
            p.hp = max(0, p.hp - damage)
            p.last_damage = now
        dead = p.hp == 0
        self.session.send('MSG_ATTACK_RESULT', [c.eid, p.eid, 1 if hit else 0, damage, p.hp, 1 if dead else 0])
        if dead:
            p.dead, p.dead_since = True, now
            self.clear_commands(p)
            self.send_move(p, 0)
        self.send_vitals()
        self.event('hurt', attacker=c.eid, hit=hit, damage=damage, hp=p.hp, dead=dead)

    def heal(self, potion):
        """A potion's effect on the player: None when it healed, else the reason it did nothing
        (empty: the client's own "Cannot use potion")."""
        p = self.player
        hp_max, mp_max, _ = p.maxima()
        value = int(potion.get('stats', {}).get('effect_value', 0))
        if p.dead or value <= 0:
            return ''
        if potion.get('potion_type') == 'mana_restore':
            if p.mp >= mp_max:
                return 'ui.notice.full_mana'
            p.mp = min(mp_max, p.mp + value)
        else:
            if p.hp >= hp_max:
                return 'ui.notice.full_health'
            p.hp = min(hp_max, p.hp + value)
        self.send_vitals()
        return None

    def assigned(self, stat):
        """One point spent on a stat; its new value, or None when refused."""
        p = self.player
        if not 0 <= stat < 6 or p.points <= 0:
            return None
        p.points -= 1
        p.distributed[stat] += 1
        self.send_vitals()
        return p.stat(stat)

    # -------------------------------------------------------------- the crowd at each tick

    def tick_creature(self, c, now, dt):
        if c.dead_since:
            if c.dead_since > 0 and now - c.dead_since >= CORPSE_SEC:
                self.session.send('MSG_ENTITY_DESPAWN', [c.eid])
                c.dead_since = -now  # gone; negative: the time of the despawn
            elif c.dead_since < 0 and now + c.dead_since >= c.respawn_sec:
                c.dead_since = None
                c.hp = c.hp_max
                c.x, c.y = c.home
                c.z = self.map.height_at(c.x, c.y)
                c.engaged = False
                self.introduce(c)
            return False
        p = self.player
        if c.kind == 1:
            if self.fight(c, p, now):
                return c.advance(self.map, dt)
        if c.route:
            return c.advance(self.map, dt)
        if now < c.pause_until:
            return False
        if c.patrol:
            c.patrol_at = (c.patrol_at + 1) % len(c.patrol)
            tx, ty = c.patrol[c.patrol_at]
            c.route = route_of(self.map, c.x, c.y, math.floor(tx), math.floor(ty)) or []
        elif c.wander:
            hx, hy = c.home
            tx = math.floor(hx) + self.rng.randint(-c.wander, c.wander)
            ty = math.floor(hy) + self.rng.randint(-c.wander, c.wander)
            safe = self.map.is_safe(hx, hy)
            if self.map.can_walk(tx, ty) and self.map.is_safe(tx + 0.5, ty + 0.5) == safe:
                c.route = route_of(self.map, c.x, c.y, tx, ty) or []
        else:
            return False
        c.pause_until = now + 1.0 + self.rng.random() * 4.0
        return c.advance(self.map, dt) if c.route else False

    def fight(self, c, p, now):
        """A monster's share of a fight: close in, strike, give up past its leash. True while it fights."""
        if p.dead or self.map.is_safe(p.x, p.y):
            c.engaged = False
        elif not c.engaged and c.aggro > 0 and math.hypot(p.x - c.x, p.y - c.y) <= c.aggro:
            c.engaged = True
        if c.engaged and math.hypot(c.x - c.home[0], c.y - c.home[1]) > c.leash:
            c.engaged = False
        if not c.engaged:
            if c.sent_moving and not c.route and math.hypot(c.x - c.home[0], c.y - c.home[1]) > 1:
                c.route = route_of(self.map, c.x, c.y, math.floor(c.home[0]), math.floor(c.home[1])) or []
            return False
        d = math.hypot(p.x - c.x, p.y - c.y)
        if d <= MELEE_RANGE:
            c.route = []
            c.facing = rules.facing_from_vector(p.x - c.x, p.y - c.y)
            if now >= c.next_swing:
                c.next_swing = now + CREATURE_SWING_SEC
                self.hurt_player(c, now)
        elif now >= c.next_repath:
            c.next_repath = now + REPATH_SEC
            route = route_of(self.map, c.x, c.y, math.floor(p.x), math.floor(p.y))
            c.route = route[:-1] if route and len(route) > 1 else []
        return True

    # -------------------------------------------------------------- NPCs and trades

    def interact(self, eid, walk=False):
        p = self.player
        c = self.creatures.get(eid)
        if c is None or c.kind != 2 or p.dead:
            return
        if math.hypot(c.x - p.x, c.y - p.y) <= TALK_RANGE + 0.5:
            self.talk(eid)
        elif walk:
            route = route_of(self.map, p.x, p.y, math.floor(c.x), math.floor(c.y))
            if route and len(route) > 1:
                self.clear_commands(p)
                p.route, p.moving, p.talk_to = route[:-1], True, eid
                self.event('walk_to_talk', target=eid)

    def talk(self, eid):
        c = self.creatures.get(eid)
        if c is None:
            return
        self.quests_at(c)
        dialog = self.defs.get('dialog', c.definition.get('dialog', '')) if c.definition.get('dialog') else None
        if dialog:
            nodes = [n for n in dialog.get('nodes', []) if isinstance(n, dict)]
            self.send_node(c, dialog, dialog.get('start_node') or (nodes[0].get('id', '') if nodes else ''))
        elif isinstance(c.definition.get('shop'), dict):
            self.open_shop(c)
        self.offer_quests(c, dialog)
        self.event('talk', target=eid, dialog=bool(dialog))

    def send_node(self, c, dialog, node_id):
        """MSG_NPC_DIALOG of a node of the package's dialog: the NPC's name, the node's text and its
        answers (keyword, text); a node that is not there ends the conversation."""
        node = next((n for n in dialog.get('nodes', []) if isinstance(n, dict) and n.get('id') == node_id), None)
        name = self.npc_name(c)
        if node is None:
            self.session.send('MSG_NPC_DIALOG', [c.eid, 0], (), [name, ''])
            self.session.dialog = None
            return
        answers = [r for r in node.get('responses', []) if isinstance(r, dict) and
                   quests.holds(str(r.get('condition', '') or ''), self.quests, self.player.level)][:16]
        strs = [name, node.get('text', '')]
        for i, r in enumerate(answers):
            strs += [r.get('keyword') or str(i), r.get('text', '')]
        self.session.dialog = (c, dialog, answers)
        self.session.send('MSG_NPC_DIALOG', [c.eid, len(answers)], (), strs)

    def npc_name(self, c):
        d = self.defs.get('npc', c.npc_def) or {}
        return d.get('display_name', c.npc_def)

    def choose(self, choice):
        """A dialog answer: its action, then the node it leads to or the end."""
        c, dialog, answers = getattr(self.session, 'dialog', None) or (None, None, [])
        if c is None or choice == 'END':
            self.session.dialog = None
            return
        for i, r in enumerate(answers):
            if (r.get('keyword') or str(i)) == choice:
                self.act(r.get('action', ''))
                target = r.get('goto_node') if isinstance(r.get('goto_node'), str) else r.get('goto', 'END')
                self.send_node(c, dialog, target if isinstance(target, str) and target != 'END' else '')
                self.event('dialog_choice', choice=choice, goto=target)
                return

    def act(self, action):
        verb, _, arg = (action or '').partition(':')
        if verb in ('start_quest', 'give_quest'):
            self.take_quest(arg)
        elif verb == 'learn_recipe':
            if arg and arg not in self.recipes and self.defs.get('recipe', arg):
                self.recipes.append(arg)
            self.session.send('MSG_CRAFT_SYNC', [len(self.recipes)], (), self.recipes)
        elif verb == 'learn_skill_offer':
            self.offer_skill(arg)
        if verb:
            self.event('dialog_action', verb=verb, argument=arg)

    # -------------------------------------------------------------- quests, skills and recipes

    def bag_count(self, item):
        import scene_inventory  # noqa: E402
        return sum(n for _, i, n in scene_inventory.bag_of(self.session).slots.values() if i == item)

    def send_known(self):
        """What the player knows at world entry: the quest log, the recipes and the skills."""
        name, ints, strs = self.quests.sync()
        self.session.send(name, ints, (), strs)
        self.session.send('MSG_CRAFT_SYNC', [len(self.recipes)], (), self.recipes)
        self.session.send('MSG_SKILLBOOK_SYNC', [len(self.skills)], (), self.skills)

    def send_quest_news(self, news):
        for name, ints, strs in news:
            self.session.send(name, ints, (), strs)
            self.event('quest', message=name, ints=ints, strings=strs)

    def take_quest(self, quest):
        news = self.quests.start(quest, self.player.level)
        self.send_quest_news(news)
        if not news:
            self.event('quest_refused', quest=quest)
            return
        self.tutorial_news(self.tutorial.quest_taken((self.defs.get('quest', quest) or {}).get('giver_npc')))

    def bag_changed(self):
        """A new bag went out: the stages that count what it holds follow it."""
        with self.lock:
            self.send_quest_news(self.quests.bag_changed())

    def quests_at(self, c):
        """Talking to an NPC: the stages that waited for it, and the quests handed in there."""
        news, ready = self.quests.talked(c.npc_def)
        self.send_quest_news(news)
        for quest in ready:
            self.turn_in(quest)

    def turn_in(self, quest):
        import scene_inventory  # noqa: E402
        news, xp, gold, taken, given = self.quests.turn_in(quest)
        if not news:
            return
        bag = scene_inventory.bag_of(self.session)
        for type_, item, count in taken:
            for slot in sorted(bag.slots):
                if count > 0 and bag.slots[slot][1] == item:
                    count -= bag.take(slot, count)
        for type_, item, count in given:
            bag.add(type_, item, count)
        if gold:
            bag.add(5, 'gold', gold)
        self.send_quest_news(news)
        levelled = self.add_xp(xp)
        p = self.player
        self.session.send('MSG_XP_GAIN', [xp, p.xp, p.xp_next(), p.level, p.points])
        scene_inventory.send_sync(self.session)
        if levelled:
            self.levelled()
        self.event('quest_turned_in', quest=quest, xp=xp, gold=gold, level=p.level)

    def offer_quests(self, c, dialog):
        """The quests an NPC gives that its dialog does not start are offered (132), once a session."""
        started = set()
        for n in (dialog or {}).get('nodes', []):
            for r in n.get('responses', []) if isinstance(n, dict) else []:
                verb, _, arg = str(r.get('action', '') if isinstance(r, dict) else '').partition(':')
                if verb in ('start_quest', 'give_quest'):
                    started.add(arg)
        for quest in self.quests.offered_by(c.npc_def, self.player.level):
            if quest in started or quest in self.offered:
                continue
            self.offered.add(quest)  # once a session: a declined offer does not come back at every talk
            rewards = (self.defs.get('quest', quest) or {}).get('rewards') or {}
            self.session.send('MSG_QUEST_OFFER', [int(rewards.get('xp', 0)), int(rewards.get('gold', 0))], (), [quest])
            self.event('quest_offered', quest=quest)
            return

    def offer_skill(self, skill):
        d = self.defs.get('skill', skill)
        if not d:
            return
        passive = 1 if d.get('skill_type') == 'passive' else 0
        modifier = ''
        if passive and d.get('stat_modifier'):
            modifier = '%s %+g' % (d['stat_modifier'], float(d.get('modifier_value', 0) or 0))
        self.session.send('MSG_SKILL_TRAINER_OFFER', [int(d.get('required_level', 0) or 0), passive], (),
                          [skill, d.get('name', skill), d.get('description', ''), modifier])
        self.event('skill_offered', skill=skill)

    def learn_skill(self, skill):
        d = self.defs.get('skill', skill)
        if not d:
            self.session.send('MSG_SKILL_LEARN_RESULT', [0], (), [skill, 'ui.notice.skill_unknown'])
        elif int(d.get('required_level', 0) or 0) > self.player.level:
            self.session.send('MSG_SKILL_LEARN_RESULT', [0], (), [skill, 'ui.notice.level_too_low'])
            self.event('skill_refused', skill=skill, level=self.player.level)
        else:
            if skill not in self.skills:
                self.skills.append(skill)
            self.session.send('MSG_SKILL_LEARN_RESULT', [1], (), [skill, ''])
            self.session.send('MSG_SKILLBOOK_SYNC', [len(self.skills)], (), self.skills)
            self.event('skill_learned', skill=skill)

    def open_shop(self, c):
        shop = c.definition.get('shop', {})
        rows = [r for r in shop.get('items', []) if isinstance(r, dict) and r.get('item_id')][:32]
        rate = int(round(float(shop.get('buy_rate', 0.5)) * 100))
        ints, ids = [c.eid, rate, len(rows)], []
        for r in rows:
            ints += [int(r.get('item_type', 0)), int(r.get('price', 0)), 0]
            ids.append(r['item_id'])
        self.session.shop = (c, rate, rows)
        self.session.send('MSG_SHOP_OPEN', ints, (), ids)

    def trade_request(self, eid):
        p = self.player
        c = self.creatures.get(eid)
        if c is None or c.kind != 0:
            self.session.send('MSG_TRADE_CANCEL', [0])
            return
        if math.hypot(c.x - p.x, c.y - p.y) > TRADE_RANGE:
            self.session.send('MSG_TRADE_CANCEL', [2])
            self.event('trade_refused', target=eid, reason='range')
            return
        self.session.trade_partner = c
        self.session.trade_theirs = [g for g in PARTNER_GOODS if self.defs.item(g[0], g[1])]
        ints, ids = [1, len(self.session.trade_theirs)], []
        for type_, id_, count in self.session.trade_theirs:
            ints += [type_, count]
            ids.append(id_)
        self.session.trade_gold = PARTNER_GOLD
        self.session.send('MSG_TRADE_OFFER', ints + [PARTNER_GOLD], (), ids)
        self.event('trade_opened', partner=c.display)


    # -------------------------------------------------------------- the tutorial

    def kept_tutorial_step(self):
        """The step the account stands at: 0 when it has none, or when this map has no yard to send
        a new player to."""
        with self.session.server.lock:
            account = self.session.server.accounts.get(self.session.account) or {}
            step = account.get('tutorial', tutorial.DONE)
        if step != tutorial.DONE and tutorial.yard_of(self.map) is None:
            self.event('tutorial_unavailable', reason='the map has no practice dummy')
            return tutorial.DONE
        return step

    def tutorial_news(self, step):
        """A step the tutorial moved to (None: no news): kept for the account and told to the client;
        then a step the player has already done is passed at once."""
        while step is not None:
            with self.session.server.lock:
                account = self.session.server.accounts.get(self.session.account)
                if account is not None:
                    account['tutorial'] = step
            self.session.send('MSG_TUTORIAL_STEP', [step])
            self.event('tutorial', tutorial_step=step)
            step = self.tutorial_begins()

    def tutorial_begins(self):
        """What the current step finds: the dagger handed out for the bag to hold, or the step done
        already (its next step, else None)."""
        import scene_inventory  # noqa: E402
        t, p = self.tutorial, self.player
        bag = scene_inventory.bag_of(self.session)
        if t.step == tutorial.MOVE:
            return t.walked(p.x, p.y)
        if t.step == tutorial.INVENTORY:
            held = bag.melee == tutorial.DAGGER or any(i == tutorial.DAGGER for _, i, _ in bag.slots.values())
            if not held and self.defs.get('weapon', tutorial.DAGGER):
                if bag.free_slot() is None:
                    self.event('tutorial_gift_lost', reason='the bag is full')
                else:
                    bag.add(scene_inventory.WEAPON, tutorial.DAGGER, 1)
                    scene_inventory.send_sync(self.session)
            return None
        if t.step == tutorial.EQUIP:
            return t.equipped(bag.melee)
        if t.step == tutorial.ACCEPT:
            quests_of = [e.quest for e in self.quests.active] + list(self.quests.done)
            givers = {(self.defs.get('quest', q) or {}).get('giver_npc') for q in quests_of}
            return t.quest_taken(tutorial.ELDER) if tutorial.ELDER in givers else None
        return None

    def weapon_equipped(self, weapon):
        """The bag's melee weapon changed (the inventory scene's equip)."""
        with self.lock:
            self.tutorial_news(self.tutorial.equipped(weapon))

    def skip_tutorial(self):
        """Skip: the tutorial ends for good. False when none is under way."""
        with self.lock:
            step = self.tutorial.skipped()
            self.tutorial_news(step)
            return step is not None

    # -------------------------------------------------------------- doors and chests

    def object_at(self, cx, cy, tx, ty):
        key = (cx * rules.TILES + tx, cy * rules.TILES + ty)
        return key, self.map.map_objects.get(key)

    def use_or_walk(self, cx, cy, tx, ty, walk):
        """209 (beside it) and 151 (anywhere): a door or chest within reach is used, one further
        off is walked to first when asked to."""
        p = self.player
        key, obj = self.object_at(cx, cy, tx, ty)
        if obj is None or p.dead:
            self.session.send('MSG_OBJECT_INTERACT_RESULT', [0], (), [''])
            return
        if math.hypot(key[0] + 0.5 - p.x, key[1] + 0.5 - p.y) <= USE_RANGE:
            self.use_object(key)
            return
        if not walk:
            self.session.send('MSG_OBJECT_INTERACT_RESULT', [0], (), ['ui.notice.too_far'])
            return
        spots = sorted((math.hypot(key[0] + dx - p.x, key[1] + dy - p.y), key[0] + dx, key[1] + dy)
                       for dx, dy in ((0, 1), (1, 0), (0, -1), (-1, 0), (1, 1), (-1, 1), (1, -1), (-1, -1))
                       if self.map.can_walk(key[0] + dx, key[1] + dy))
        for _, x, y in spots:
            route = route_of(self.map, p.x, p.y, x, y)
            if route is not None:
                self.clear_commands(p)
                p.route, p.moving, p.use_at = route, bool(route), key
                if not route:
                    self.use_object(key)
                self.event('walk_to_use', tile=list(key))
                return
        self.session.send('MSG_MOVE_TO_NACK', [key[0], key[1]], (), [''])

    def use_object(self, key):
        obj = self.map.map_objects.get(key)
        if obj is None:
            return
        cx, cy, tx, ty = obj['cx'], obj['cy'], obj.get('tile_x', 0), obj.get('tile_y', 0)
        p = self.player
        if obj.get('type') == 0:
            opening = not obj.get('is_open')
            if not opening and (math.floor(p.x), math.floor(p.y)) == key:
                self.session.send('MSG_OBJECT_INTERACT_RESULT', [0], (), ['ui.notice.doorway_taken'])
                return
            obj['is_open'] = opening
            self.map.set_blocked(key[0], key[1], not opening)
            self.session.send('MSG_OBJECT_STATE', [cx, cy, tx, ty, 0, 1 if opening else 0])
            self.event('door', tile=list(key), open=opening)
        elif obj.get('type') == 4:
            if key in self.chests:
                self.session.send('MSG_OBJECT_INTERACT_RESULT', [0], (), ['ui.notice.chest_empty'])
                return
            self.chests[key] = time.time() + max(10.0, float(obj.get('respawn_timer_sec', 600) or 600))
            self.session.send('MSG_OBJECT_STATE', [cx, cy, tx, ty, 4, 1])
            self.loot_chest(obj)
            self.event('chest', tile=list(key))

    def loot_chest(self, obj):
        import scene_inventory  # noqa: E402
        lo, hi = int(obj.get('gold_min', 0) or 0), int(obj.get('gold_max', 0) or 0)
        gold = self.rng.randint(lo, hi) if hi >= lo and hi > 0 else 0
        entries = [e for e in obj.get('loot_table', []) if isinstance(e, dict) and e.get('item_id')]
        loot = []
        if entries:
            e = self.rng.choices(entries, [max(0.0, float(x.get('weight', 1) or 0)) for x in entries])[0]
            type_ = next((t for t in (1, 2, 3, 4, 6) if self.defs.item(t, e['item_id'])), 0)
            count = self.rng.randint(int(e.get('min_qty', 1) or 1), max(int(e.get('min_qty', 1) or 1),
                                                                      int(e.get('max_qty', 1) or 1)))
            if type_:
                loot.append((type_, e['item_id'], count))
        bag = scene_inventory.bag_of(self.session)
        full = False
        for type_, item, count in loot:
            full = full or bag.free_slot() is None
            bag.add(type_, item, count)
        if gold:
            bag.add(5, 'gold', gold)
        ints, strs = [gold, len(loot)], []
        for type_, item, count in loot:
            ints += [type_, count]
            strs.append(item)
        self.session.send('MSG_CHEST_LOOT', ints, (), strs)
        scene_inventory.send_sync(self.session)

    def tick_chests(self, now):
        for key, due in list(self.chests.items()):
            if now >= due:
                obj = self.map.map_objects.get(key, {})
                del self.chests[key]
                self.session.send('MSG_OBJECT_STATE', [obj.get('cx', 0), obj.get('cy', 0), obj.get('tile_x', 0),
                                                       obj.get('tile_y', 0), 4, 0])


# ------------------------------------------------------------------ the messages

@in_world
def enter(session):
    """The world is made when the client enters it: a first login has kept its roll by then."""
    if session.opts.world != 'living' or world_of(session) is not None:
        return
    if not session.opts.map_dir or not session.opts.package:
        session.event('world', step='unavailable', reason='--world living needs --map-dir and --package')
        return
    session.world = World(session)
    session.world.start()


def extra_bag(opts):
    """The --bag-extra items: (type, id, count) each; a malformed one is left out."""
    out = []
    for entry in opts.bag_extra or []:
        type_, _, rest = entry.partition(':')
        item, _, count = rest.rpartition(':')
        if type_.isdigit() and item and count.isdigit():
            out.append((int(type_), item, int(count)))
    return out


def with_world(fn):
    def handler(session, ints, dbls, strs):
        w = world_of(session)
        if w is not None:
            with w.lock:
                fn(w, ints, dbls, strs)
    return handler


def at(ints, i, default=0):
    return ints[i] if len(ints) > i else default


@handles('MSG_MOVE_TO')
@with_world
def on_move_to(w, ints, dbls, strs):
    tx, ty = at(ints, 2), at(ints, 3)
    end = None
    if len(dbls) >= 2 and math.floor(dbls[0]) == tx and math.floor(dbls[1]) == ty:
        end = (dbls[0], dbls[1])
    w.walk_player(tx, ty, end)


@handles('MSG_MOVE_TO_PICKUP')
@with_world
def on_move_to_pickup(w, ints, dbls, strs):
    w.walk_player(at(ints, 2), at(ints, 3))


@handles('MSG_INPUT')
@with_world
def on_input(w, ints, dbls, strs):
    w.input(at(ints, 2, -1))
    w.session.send('MSG_INPUT_ACK', [at(ints, 3)])


@handles('MSG_MELEE_ATTACK')
@with_world
def on_melee_attack(w, ints, dbls, strs):
    w.attack(at(ints, 2, -1))


@handles('MSG_NPC_INTERACT')
@with_world
def on_npc_interact(w, ints, dbls, strs):
    w.interact(at(ints, 2, -1))


@handles('MSG_TALK')
@with_world
def on_talk(w, ints, dbls, strs):
    w.interact(at(ints, 2, -1), walk=True)


@handles('MSG_TRADE_REQUEST')
@with_world
def on_trade_request(w, ints, dbls, strs):
    w.trade_request(at(ints, 2, -1))


@handles('MSG_OBJECT_INTERACT')
@with_world
def on_object_interact(w, ints, dbls, strs):
    w.use_or_walk(at(ints, 2), at(ints, 3), at(ints, 4), at(ints, 5), walk=False)


@handles('MSG_TILE_INTERACT')
@with_world
def on_tile_interact(w, ints, dbls, strs):
    w.use_or_walk(at(ints, 2), at(ints, 3), at(ints, 4), at(ints, 5), walk=True)


@handles('MSG_TUTORIAL_PROGRESS')
@with_world
def on_tutorial_progress(w, ints, dbls, strs):
    w.event('tutorial_progress', value=at(ints, 2))
    w.tutorial_news(w.tutorial.bag_opened())


@after_login
def tutorial_at_login(session):
    """A first login begins the tutorial (or every login, as --tutorial says); the account keeps its
    step from then on, through the world's entries, until it is done or skipped."""
    opts = session.opts
    if opts.world != 'living' or opts.tutorial == 'never':
        return
    with session.server.lock:
        account = session.server.accounts.get(session.account)
        if account is not None and 'tutorial' not in account and (account.get('first') or opts.tutorial == 'always'):
            account['tutorial'] = tutorial.MOVE
