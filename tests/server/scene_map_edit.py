"""Scene: map edit acknowledgements, tutorial steps and quest compass targets.

After the login it sends, in this order, every --edit-ack message (MSG_MAP_EDIT_ACK, 257: ints cx,
cy, revision, operation count, then each operation's code and ints; strings the map id, then the
operations' strings), the --tutorial-step steps (MSG_TUTORIAL_STEP, 310: one int each) and the
--compass-targets list (MSG_COMPASS_TARGETS, 315: an int count, then per target the strings
quest_key, label, map and the ints tile_x, tile_y, radius, colour). MSG_TUTORIAL_SKIP (312) is
logged like every message, recorded as the event 'tutorial_skipped' and answered with the step of
--skip-answer (0 ends the tutorial), unless the living world runs a tutorial: that one ends."""
import json

from kestova_scene import after_login, arguments, handles, world_of


@arguments
def add_switches(parser):
    g = parser.add_argument_group('map edits, tutorial and compass')
    g.add_argument('--edit-ack', action='append', default=[], metavar='FILE',
                   help='after the login: MSG_MAP_EDIT_ACK with the "ints" and "strings" of this JSON file')
    g.add_argument('--tutorial-step', type=int, action='append', default=[], metavar='STEP',
                   help='after the login: MSG_TUTORIAL_STEP with this step (repeatable, sent in order)')
    g.add_argument('--compass-targets', metavar='FILE',
                   help='after the login: MSG_COMPASS_TARGETS with the JSON list of targets of this file')
    g.add_argument('--skip-answer', type=int, default=0, help='the step that answers MSG_TUTORIAL_SKIP')


def compass_message(targets):
    ints, strs = [len(targets)], []
    for t in targets:
        strs += [t.get('quest_key', ''), t.get('label', ''), t.get('map', '')]
        ints += [int(t.get('tile_x', 0)), int(t.get('tile_y', 0)), int(t.get('radius', 0)), int(t.get('colour', 0))]
    return ints, strs


@after_login
def send_scene(session):
    opts = session.opts
    for path in opts.edit_ack:
        with open(path, encoding='utf-8') as f:
            ack = json.load(f)
        session.send('MSG_MAP_EDIT_ACK', ack['ints'], (), ack['strings'])
        session.event('edit_ack_sent', file=path)
    for step in opts.tutorial_step:
        session.send('MSG_TUTORIAL_STEP', [step])
    if opts.compass_targets:
        with open(opts.compass_targets, encoding='utf-8') as f:
            ints, strs = compass_message(json.load(f))
        session.send('MSG_COMPASS_TARGETS', ints, (), strs)
        session.event('compass_targets_sent', count=ints[0])


@handles('MSG_TUTORIAL_SKIP')
def on_tutorial_skip(session, ints, dbls, strs):
    session.event('tutorial_skipped', seq=ints[1] if len(ints) > 1 else None)
    world = world_of(session)
    if world is None or not world.skip_tutorial():
        session.send('MSG_TUTORIAL_STEP', [session.opts.skip_answer])
