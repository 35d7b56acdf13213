"""Scene: the effects of the world, sent once the client has entered it (its first chunk request):
the items lying on the ground (MSG_GROUND_ITEMS) and an emitter attached to an entity
(MSG_ENTITY_EMITTER_ATTACH).

  --ground-items N       N items round the spawn tile (16, 16), cycling through the item types
  --ground-count-lie K   announce K items whatever the number sent (a count that lies)
  --emitter DEF          attach the emitter definition DEF to the player's entity, slot 0, for ever
"""
from kestova_scene import arguments, in_world

# (type, item definition id): weapon, clothes, potion, scroll, gold, and a type the client does not know
ITEMS = [(1, 'short-sword'), (2, 'leather-cap'), (3, 'minor-health-potion'), (4, 'healing-herb'), (5, 'gold'),
         (7, 'mystery')]


@arguments
def add(parser):
    parser.add_argument('--ground-items', type=int, default=0, help='items lying round the spawn tile')
    parser.add_argument('--ground-count-lie', type=int, default=None, help='count announced in MSG_GROUND_ITEMS')
    parser.add_argument('--emitter', default=None, help='emitter definition attached to the player')


def ground_items(n, announced=None):
    """MSG_GROUND_ITEMS: ints count, then per item id, type, qty, an unused int; doubles x, y, z per
    item; strings the item's name per item (each field list in message order)."""
    ints, dbls, strs = [n if announced is None else announced], [], []
    for i in range(n):
        type_, name = ITEMS[i % len(ITEMS)]
        ints += [500 + i, type_, 1 + i, 0]
        dbls += [15.5 + (i % 4), 17.5 + (i // 4), 0.0]
        strs.append(name)
    return ints, dbls, strs


@in_world
def send_effects(session):
    opts = session.opts
    if opts.ground_items or opts.ground_count_lie is not None:
        ints, dbls, strs = ground_items(opts.ground_items, opts.ground_count_lie)
        session.send('MSG_GROUND_ITEMS', ints, dbls, strs)
        session.event('ground_items_sent', count=opts.ground_items)
    if opts.emitter:
        session.send('MSG_ENTITY_EMITTER_ATTACH', [opts.eid, 0, -1, 0], (), [opts.emitter])
        session.event('emitter_sent', definition=opts.emitter)
