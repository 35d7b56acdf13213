"""The player's quests as the server keeps them, written from the quest definitions and the quest
messages alone: the active quests with their stage and progress, the quests turned in, and what
each event of the game does to them (a quest taken, an NPC talked to, a creature killed, the bag
changed). Every method returns the messages that tell the client, as (name, ints, strings)
tuples in the order they go out; nothing is sent from here. Standard library only.

Stage kinds: kill (a creature of the target id killed, counted up to the required count),
collect (as many of the target item in the bag as required; the count follows the bag), talk_to
and report (the target NPC talked to), others done at once. A stage's "advances_to" names the next
stage, or "COMPLETE": the quest is then ready to turn in at its turn-in NPC (its giver when it names
none), where talking hands it in: the collected items leave the bag and the rewards come in."""

ACTIVE, COMPLETE = 1, 2
KILL, COLLECT, TALK_TO, REPORT = 'kill', 'collect', 'talk_to', 'report'
ITEM_TYPES = {'weapon': 1, 'clothes': 2, 'potion': 3, 'scroll': 4, 'arrow': 6}


class Entry:
    __slots__ = ('quest', 'stage', 'progress', 'status')

    def __init__(self, quest, stage):
        self.quest, self.stage, self.progress, self.status = quest, stage, 0, ACTIVE


def stages_of(definition):
    return [s for s in (definition or {}).get('stages', []) if isinstance(s, dict) and s.get('id')]


def required(stage):
    return max(1, int(stage.get('required_count', 1) or 1))


class QuestBook:
    """One player's quests. `defs.get('quest', id)` gives a definition; `bag_count(item id)` the
    number of an item in the bag."""

    def __init__(self, defs, bag_count):
        self.defs = defs
        self.bag_count = bag_count
        self.active = []
        self.done = []

    # -------------------------------------------------------------- reading

    def entry(self, quest):
        return next((e for e in self.active if e.quest == quest), None)

    def stage(self, e):
        return next((s for s in stages_of(self.defs.get('quest', e.quest)) if s.get('id') == e.stage), None)

    def item_type(self, item):
        return next((t for t in ITEM_TYPES.values() if self.defs.item(t, item)), 0)

    def turnin_npc(self, quest):
        d = self.defs.get('quest', quest) or {}
        return d.get('turnin_npc') or d.get('giver_npc') or ''

    def available(self, quest, level):
        """The quest may be taken now: not under way, not turned in (unless repeatable), its
        required quest turned in and the level reached."""
        d = self.defs.get('quest', quest)
        if not d or not stages_of(d) or self.entry(quest):
            return False
        if quest in self.done and not d.get('repeatable'):
            return False
        if d.get('required_quest') and d['required_quest'] not in self.done:
            return False
        return int(d.get('level_min', 0) or 0) <= level

    def offered_by(self, npc, level):
        """The quests an NPC gives that the player may take, in id order."""
        return [q for q in sorted(self.defs.by_kind['quest'])
                if (self.defs.get('quest', q) or {}).get('giver_npc') == npc and self.available(q, level)]

    # -------------------------------------------------------------- messages

    def sync(self):
        """MSG_QUEST_SYNC: the active quests (status, progress; quest id, stage id), then the done."""
        ints, strs = [len(self.active)], []
        for e in self.active:
            ints += [e.status, e.progress]
            strs += [e.quest, e.stage]
        return ('MSG_QUEST_SYNC', ints + [len(self.done)], strs + list(self.done))

    def progress_msg(self, e):
        return ('MSG_QUEST_PROGRESS', [e.progress], [e.quest, e.stage])

    # -------------------------------------------------------------- events

    def start(self, quest, level):
        """A quest taken (a dialog's action, an accepted offer); nothing when it cannot be."""
        if not self.available(quest, level):
            return []
        self.active.append(Entry(quest, stages_of(self.defs.get('quest', quest))[0]['id']))
        return [self.sync()] + self.settle(self.active[-1])

    def settle(self, e):
        """A collect stage follows the bag: its count when that changed, and the next stage once the
        bag holds enough (also at once, for a bag that held enough when the stage began)."""
        s = self.stage(e)
        if e.status != ACTIVE or s is None or s.get('type') != COLLECT:
            return []
        have = min(required(s), self.bag_count(s.get('target_id', '')))
        out = []
        if have != e.progress:
            e.progress = have
            out.append(self.progress_msg(e))
        if have >= required(s):
            out += self.advance(e, s)
        return out

    def advance(self, e, s):
        """The stage s of e is done: the next stage, or the quest complete."""
        nxt = s.get('advances_to') or 'COMPLETE'
        if nxt == 'COMPLETE' or not any(x.get('id') == nxt for x in stages_of(self.defs.get('quest', e.quest))):
            e.status = COMPLETE
            return [('MSG_QUEST_COMPLETE', [], [e.quest])]
        e.stage, e.progress = nxt, 0
        return [self.progress_msg(e)] + self.settle(e)

    def killed(self, creature):
        out = []
        for e in list(self.active):
            s = self.stage(e)
            if e.status == ACTIVE and s and s.get('type') == KILL and s.get('target_id') == creature:
                e.progress = min(required(s), e.progress + 1)
                out.append(self.progress_msg(e))
                if e.progress >= required(s):
                    out += self.advance(e, s)
        return out

    def bag_changed(self):
        out = []
        for e in list(self.active):
            out += self.settle(e)
        return out

    def talked(self, npc):
        """The player talked to an NPC: the stages that wait for it are done. The quests ready to
        turn in there are returned too, for `turn_in`."""
        out = []
        for e in list(self.active):
            s = self.stage(e)
            if e.status == ACTIVE and s and s.get('type') in (TALK_TO, REPORT) and s.get('target_id') == npc:
                out += self.advance(e, s)
        ready = [e.quest for e in self.active if e.status == COMPLETE and self.turnin_npc(e.quest) == npc]
        return out, ready

    def turn_in(self, quest):
        """Hands a complete quest in. Returns (messages, xp, gold, items taken, items given):
        the items as (type, id, count); the caller moves them and the experience and then sends
        the messages (the acknowledgement and the new log)."""
        e = self.entry(quest)
        if e is None or e.status != COMPLETE:
            return [], 0, 0, [], []
        d = self.defs.get('quest', quest) or {}
        rewards = d.get('rewards') if isinstance(d.get('rewards'), dict) else {}
        xp, gold = int(rewards.get('xp', 0) or 0), int(rewards.get('gold', 0) or 0)
        taken = [(self.item_type(s['target_id']), s['target_id'], required(s))
                 for s in stages_of(d) if s.get('type') == COLLECT and s.get('target_id')]
        given = [(int(i.get('item_type', 0) or 0), i['item_id'], int(i.get('count', 1) or 1))
                 for i in rewards.get('items', []) if isinstance(i, dict) and i.get('item_id')]
        self.active.remove(e)
        if quest not in self.done:
            self.done.append(quest)
        ack = ('MSG_QUEST_TURNIN_ACK', [xp, gold, len(given)] + [n for _, _, n in given], [quest] + [i for _, i, _ in given])
        return [ack, self.sync()], xp, gold, taken, given


def number(text):
    """A number as the condition reader takes it: leading digits after an optional sign, 0 for none."""
    text = text.strip()
    sign, digits = (-1, text[1:]) if text[:1] == '-' else (1, text.lstrip('+'))
    run = ''
    for c in digits:
        if not c.isdigit():
            break
        run += c
    return sign * int(run) if run else 0


def holds(condition, book, level):
    """A dialog response's condition against the player: terms joined by '&' that must all hold, each
    [!]type:name[:argument] (quest_active, quest_complete, quest_turned_in, quest_stage,
    quest_objective_ge, has_item, level_ge, has_quest); an empty condition holds, an unknown type
    does not."""
    for term in (condition or '').split('&'):
        term = term.strip()
        if not term:
            continue
        negate = term.startswith('!')
        kind, _, rest = term.lstrip('!').partition(':')
        name, _, arg = rest.partition(':')
        e = book.entry(name)
        if kind == 'quest_active':
            result = e is not None
        elif kind == 'quest_complete':
            result = e is not None and e.status == COMPLETE
        elif kind == 'quest_turned_in':
            result = name in book.done
        elif kind == 'quest_stage' and arg:
            result = e is not None and e.stage == arg
        elif kind == 'quest_objective_ge' and arg:
            result = e is not None and e.progress >= number(arg)
        elif kind == 'has_item':
            result = book.bag_count(name) >= (number(arg) if arg else 1)
        elif kind == 'level_ge':
            result = level >= number(name)
        elif kind == 'has_quest' and arg in ('active', 'complete', 'turned_in'):
            result = {'active': e is not None, 'complete': e is not None and e.status == COMPLETE,
                      'turned_in': name in book.done}[arg]
        else:
            result = False
        if result == negate:
            return False
    return True
