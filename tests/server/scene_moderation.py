"""The moderation windows, for a moderator account (log in with --moderator 1): with
--moderation-scene the server answers the moderation requests from its own list of connected
players, chat log and destinations:

    282 player list request  -> 272 (the --mod-players players, names "player<i>" after the
                                first few fixed ones)
    278 chat log request     -> 279 (the page asked for, of --mod-log-lines lines in all)
    273-277 mute, kick, ban, unban, teleport to player -> 280 (ok, "ui.mod.<action>_done")
    306 destinations request -> 307 in two batches (append 0 with more 1, then append 1 with more 0)
    308 teleport to destination, 313 self tool, 318-321 editor changes, 324 regenerate map views
                             -> 280
    316 edit player request  -> 317 (the player's values and bag); with --hold-player-info the
                                first request is held and answered only when the next one arrives

Every request is a 'scene_moderation' event in the log with its fields (step, then the ints after
the sequence number, the doubles and the strings), so that a test waits on what the client sent
and what the server answered."""
from kestova_scene import arguments, handles

FIXED_PLAYERS = [('alice', 'overworld', 12, 30, 0, 0), ('bob', 'overworld', 40, 8, 1, 0),
                 ('carol', 'cave-1', 5, 5, 0, 1)]
DESTINATIONS = [('spawn-north', 'North Gate', 'overworld'), ('spawn-cave', 'Deep Cave', 'cave-1'),
                ('spawn-mill', 'Old Mill', 'overworld'), ('spawn-harbour', 'Harbour', 'overworld'),
                ('spawn-cave2', 'Cave Mouth', 'cave-1')]
FIRST_BATCH = 3
# The editor's values of a player: level, XP, unspent points, gold, STR, DEX, CON, INT, WIS, CHA.
EDIT_VALUES = [7, 1234, 3, 250, 12, 11, 10, 13, 9, 10]
EDIT_BAG = [(0, 1, 1, 'short-sword'), (2, 3, 12, 'minor-health-potion')]
RESULT_KEYS = {'MSG_MOD_MUTE': 'mute', 'MSG_MOD_KICK': 'kick', 'MSG_MOD_BAN': 'ban', 'MSG_MOD_UNBAN': 'unban',
               'MSG_MOD_TELEPORT_TO_PLAYER': 'teleport', 'MSG_MOD_TELEPORT_TO_DESTINATION': 'teleport_spawn',
               'MSG_MOD_SELF_TOOL': 'self_tool', 'MSG_MOD_SET_PLAYER_STATS': 'set_stats',
               'MSG_MOD_GIVE_ITEM': 'give', 'MSG_MOD_REMOVE_SLOT': 'remove_slot',
               'MSG_MOD_CLEAR_INVENTORY': 'clear_inventory', 'MSG_MOD_REGEN_MAP_VIEWS': 'regen_map_views'}


@arguments
def add(parser):
    g = parser.add_argument_group('moderation scene')
    g.add_argument('--moderation-scene', action='store_true',
                   help='answer the moderation requests (log in with --moderator 1)')
    g.add_argument('--mod-players', type=int, default=3, help='connected players of the 272 list')
    g.add_argument('--mod-log-lines', type=int, default=120, help='lines of the chat log of any day')
    g.add_argument('--hold-player-info', action='store_true',
                   help='hold the first 316 answer until the next 316 arrives')


def text(b):
    return b.decode('utf-8', 'replace') if isinstance(b, (bytes, bytearray)) else str(b)


def record(session, step, ints, dbls, strs):
    session.event('scene_moderation', step=step, ints=list(ints[2:]), dbls=list(dbls),
                  strs=[text(s) for s in strs])


def players(count):
    rows = list(FIXED_PLAYERS[:count])
    rows += [('player%d' % i, 'overworld', i, i, 0, 0) for i in range(len(rows), count)]
    return rows


@handles('MSG_MOD_PLAYER_LIST_REQUEST')
def on_player_list(session, ints, dbls, strs):
    if not session.opts.moderation_scene:
        return
    rows = players(max(0, session.opts.mod_players))
    out_ints, out_strs = [len(rows)], []
    for name, map_, x, y, muted, moderator in rows:
        out_ints += [x, y, muted, moderator]
        out_strs += [name, map_]
    record(session, 'player_list', ints, dbls, strs)
    session.send('MSG_MOD_PLAYER_LIST', out_ints, (), out_strs)
    session.event('scene_moderation', step='player_list_sent', players=len(rows))


@handles('MSG_MOD_CHAT_LOG_REQUEST')
def on_chat_log(session, ints, dbls, strs):
    if not session.opts.moderation_scene:
        return
    offset = ints[2] if len(ints) > 2 else 0
    count = ints[3] if len(ints) > 3 else 50
    date = text(strs[0]) if strs else ''
    total = max(0, session.opts.mod_log_lines)
    lines = ['[%s] line %d' % (date, i) for i in range(max(0, offset), min(total, max(0, offset) + max(0, count)))]
    record(session, 'chat_log', ints, dbls, strs)
    session.send('MSG_MOD_CHAT_LOG', [len(lines), total], (), lines)
    session.event('scene_moderation', step='chat_log_sent', offset=offset, lines=len(lines), total=total)


@handles('MSG_MOD_DESTINATIONS_REQUEST')
def on_destinations(session, ints, dbls, strs):
    if not session.opts.moderation_scene:
        return
    record(session, 'destinations', ints, dbls, strs)
    for append, batch in ((0, DESTINATIONS[:FIRST_BATCH]), (1, DESTINATIONS[FIRST_BATCH:])):
        out_ints, out_strs = [append, 1 - append, len(batch)], []
        for i, (id_, name, map_) in enumerate(batch):
            out_ints += [i, 10 * i, 20 * i, 0, 1]
            out_strs += [id_, name, map_]
        session.send('MSG_MOD_DESTINATIONS', out_ints, (), out_strs)
        session.event('scene_moderation', step='destinations_sent', append=append, count=len(batch))


def send_player_info(session, name):
    out_ints = list(EDIT_VALUES) + [len(EDIT_BAG)]
    for slot, type_, count, _ in EDIT_BAG:
        out_ints += [slot, type_, count]
    session.send('MSG_MOD_EDIT_PLAYER', out_ints, (), [name] + [id_ for *_, id_ in EDIT_BAG])
    session.event('scene_moderation', step='player_info_sent', name=name)


@handles('MSG_MOD_EDIT_PLAYER_REQUEST')
def on_edit_player(session, ints, dbls, strs):
    if not session.opts.moderation_scene:
        return
    name = text(strs[0]) if strs else ''
    record(session, 'edit_player', ints, dbls, strs)
    held = getattr(session, 'moderation_held', None)
    if session.opts.hold_player_info and held is None and not getattr(session, 'moderation_released', False):
        session.moderation_held = name
        session.event('scene_moderation', step='player_info_held', name=name)
        return
    if held is not None:
        session.moderation_held = None
        session.moderation_released = True
        send_player_info(session, held)
        if held == name:
            return
    send_player_info(session, name)


def answer_with_result(name):
    @handles(name)
    def on_request(session, ints, dbls, strs):
        if not session.opts.moderation_scene:
            return
        key = RESULT_KEYS[name]
        record(session, key, ints, dbls, strs)
        session.send('MSG_MOD_ACTION_RESULT', [1], (), ['ui.mod.%s_done' % key])
    return on_request


for _name in RESULT_KEYS:
    answer_with_result(_name)
