"""Friends, the party, its loot and the world map's data, for the friends and party windows, the
context menu and the world map: with --party-scene the server sends after the login

    294 friend list      Ann (offline), Bob (online, Village Square), Cid (online, Old Forest)
    293 friend status    Bob's zone again (Village Square)
    246 party update     party 1 led by the player (mode 0: free-for-all), the player and Cid
    322 landmarks        the village's well and north gate
    323 map view         an 8 by 8 overview of the village (cells of 8 tiles), with heights and trees
    240 party invite     from Eve (eid 15), which the scene's test declines

and answers the requests:

    290 friend add       -> 291 (1, "ui.friends_ui.added") and 294 with the name added (offline);
                            a name already listed gets 291 (0, "ui.friends_ui.already_friend")
    292 friend remove    -> 294 without the name
    241 invite reply     -> nothing more (a refusal); an acceptance gets 246 led by the inviter
    242 party leave      -> 245 (reason 0)
    247 loot mode        -> 246 with the new mode, then 248: a roll for iron ore (id 31, 1 piece,
                            30 seconds)
    249 loot vote        -> 250 (the roll, the player as winner, the vote, a score of 77)

The client's "/invite NAME" goes out as a chat line (64): the server logs every client message,
so the scene needs no handler of its own for it. Every answer is also a 'scene_party' event in the
log (its step, and its values), so that a test waits on what the server did."""
import random

from kestova_scene import after_login, arguments, handles

CID_EID, EVE_EID = 12, 15
ROLL_ID = 31
MAP_CELLS, MAP_CELL_TILES = 8, 8  # the village: 2 by 2 chunks of 32 tiles


@arguments
def add(parser):
    g = parser.add_argument_group('party scene')
    g.add_argument('--party-scene', action='store_true',
                   help='send friends, a party, landmarks, a map overview and an invitation after the login '
                        'and answer the friends and party requests')


class Party:
    """The server's copy of the friends list and the party."""

    def __init__(self, eid, name):
        self.friends = [('Ann', 0, ''), ('Bob', 1, 'Village Square'), ('Cid', 1, 'Old Forest')]
        self.leader = eid
        self.members = [(eid, name), (CID_EID, 'Cid')]
        self.mode = 0


def party_of(session):
    if not hasattr(session, 'party_state'):
        name = getattr(session, 'account', None) or 'knight'
        session.party_state = Party(session.opts.eid, name)
    return session.party_state


def send_friends(session):
    p = party_of(session)
    ints, strs = [len(p.friends)], []
    for name, online, zone in p.friends:
        strs += [name, zone]  # per friend: name, zone (strings), online (int)
        ints.append(online)
    session.send('MSG_FRIEND_LIST', ints, (), strs)
    session.event('scene_party', step='friends', names=[f[0] for f in p.friends])


def send_party(session):
    p = party_of(session)
    ints, strs = [1, p.leader, p.mode, len(p.members)], []
    for eid, name in p.members:
        ints.append(eid)
        strs.append(name)
    session.send('MSG_PARTY_UPDATE', ints, (), strs)
    session.event('scene_party', step='party', leader=p.leader, mode=p.mode, members=[m[0] for m in p.members])


def send_landmarks(session):
    places = [('well', 'Village Well', 'village', 30.0, 34.0), ('north_gate', 'North Gate', 'village', 32.0, 4.0)]
    strs, dbls = [], []
    for id_, name, map_, x, y in places:
        strs += [id_, name, map_]
        dbls += [x, y]
    session.send('MSG_LANDMARKS', [len(places)], dbls, strs)


def send_map_view(session):
    rng = random.Random(323)
    n = MAP_CELLS * MAP_CELLS
    cells = bytes(b for _ in range(n) for b in (rng.randrange(60, 120), rng.randrange(110, 180), rng.randrange(40, 90)))
    heights = bytes(rng.randrange(0, 40) for _ in range(n))
    trees = bytes(rng.choice((0, 0, 0, 1, 2, 3)) for _ in range(n))
    session.send('MSG_MAP_VIEW', [0, 0, MAP_CELLS, MAP_CELLS, MAP_CELL_TILES], (), ['village', cells, heights, trees])


@after_login
def on_login(session):
    if not session.opts.party_scene:
        return
    send_friends(session)
    session.send('MSG_FRIEND_STATUS', [1], (), ['Bob', 'Village Square'])
    send_party(session)
    send_landmarks(session)
    send_map_view(session)
    session.send('MSG_PARTY_INVITE', [EVE_EID], (), ['Eve'])
    session.event('scene_party', step='sent')


def text(strs, i=0):
    return strs[i].decode('utf-8', 'replace') if len(strs) > i else ''


@handles('MSG_FRIEND_ADD')
def on_friend_add(session, ints, dbls, strs):
    if not session.opts.party_scene:
        return
    p = party_of(session)
    name = text(strs).strip()
    if not name or any(f[0].lower() == name.lower() for f in p.friends):
        session.send('MSG_FRIEND_ADD_NACK', [0], (), ['ui.friends_ui.already_friend'])
        session.event('scene_party', step='friend_add_refused', name=name)
        return
    p.friends.append((name, 0, ''))
    session.send('MSG_FRIEND_ADD_NACK', [1], (), ['ui.friends_ui.added'])
    session.event('scene_party', step='friend_add', name=name)
    send_friends(session)


@handles('MSG_FRIEND_REMOVE')
def on_friend_remove(session, ints, dbls, strs):
    if not session.opts.party_scene:
        return
    p = party_of(session)
    name = text(strs)
    p.friends = [f for f in p.friends if f[0].lower() != name.lower()]
    session.event('scene_party', step='friend_remove', name=name)
    send_friends(session)


@handles('MSG_PARTY_INVITE_REPLY')
def on_invite_reply(session, ints, dbls, strs):
    if not session.opts.party_scene:
        return
    accepted, inviter = (ints[2], ints[3]) if len(ints) > 3 else (0, -1)
    session.event('scene_party', step='invite_reply', accepted=accepted, inviter=inviter)
    if accepted:
        p = party_of(session)
        p.leader = inviter
        if all(m[0] != inviter for m in p.members):
            p.members.append((inviter, 'Eve' if inviter == EVE_EID else 'player%d' % inviter))
        send_party(session)


@handles('MSG_PARTY_LEAVE')
def on_leave(session, ints, dbls, strs):
    if session.opts.party_scene:
        session.event('scene_party', step='leave')
        session.send('MSG_PARTY_DISBAND', [0])


@handles('MSG_PARTY_LOOT_MODE')
def on_loot_mode(session, ints, dbls, strs):
    if not session.opts.party_scene:
        return
    p = party_of(session)
    p.mode = ints[2] if len(ints) > 2 else 0
    session.event('scene_party', step='loot_mode', mode=p.mode)
    send_party(session)
    session.send('MSG_PARTY_LOOT_REQUEST', [ROLL_ID, 0, 1, 30], (), ['iron-ore'])
    session.event('scene_party', step='loot_request', roll=ROLL_ID)


@handles('MSG_PARTY_LOOT_VOTE')
def on_loot_vote(session, ints, dbls, strs):
    if not session.opts.party_scene:
        return
    roll, vote = (ints[2], ints[3]) if len(ints) > 3 else (-1, -1)
    session.event('scene_party', step='loot_vote', roll=roll, vote=vote)
    session.send('MSG_PARTY_LOOT_RESULT', [roll, session.opts.eid, vote, 77])
