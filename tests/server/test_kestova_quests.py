#!/usr/bin/env python3
"""The quest book's rules on definitions of this test's own: a quest taken, each kind of stage
(a talk, kills counted to their number, a bag that holds enough or comes to hold enough), the
quest complete and handed in at its turn-in NPC with its rewards, what may be taken when (a
required quest, a level, a repeatable quest), and the messages of each step in their order."""
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kestova_quests as quests  # noqa: E402

QUESTS = {
    'first': {'id': 'first', 'giver_npc': 'elder', 'turnin_npc': 'elder',
              'stages': [{'id': 'meet', 'type': 'talk_to', 'target_id': 'elder', 'advances_to': 'hunt'},
                         {'id': 'hunt', 'type': 'kill', 'target_id': 'wolf', 'required_count': 2,
                          'advances_to': 'herbs'},
                         {'id': 'herbs', 'type': 'collect', 'target_id': 'herb', 'required_count': 3,
                          'advances_to': 'COMPLETE'}],
              'rewards': {'xp': 50, 'gold': 20, 'items': [{'item_id': 'tonic', 'item_type': 3, 'count': 2}]}},
    'errand': {'id': 'errand', 'giver_npc': 'elder', 'turnin_npc': '', 'required_quest': 'first', 'level_min': 3,
               'stages': [{'id': 'tell', 'type': 'talk_to', 'target_id': 'smith', 'advances_to': 'back'},
                          {'id': 'back', 'type': 'report', 'target_id': 'elder', 'advances_to': 'COMPLETE'}],
               'rewards': {'xp': 80}},
    'pelts': {'id': 'pelts', 'giver_npc': 'smith', 'repeatable': True,
              'stages': [{'id': 'hunt', 'type': 'kill', 'target_id': 'wolf', 'required_count': 1}]},
    'empty': {'id': 'empty', 'giver_npc': 'smith', 'stages': []},
}


class Defs:
    """The definitions as the server's table answers them: quests, and the herb as a scroll."""

    def __init__(self):
        self.by_kind = {'quest': QUESTS}

    def get(self, kind, id_):
        return self.by_kind.get(kind, {}).get(id_)

    def item(self, type_, id_):
        return {'id': id_} if (type_, id_) in ((4, 'herb'), (3, 'tonic')) else None


class QuestBook(unittest.TestCase):
    def setUp(self):
        self.bag = {}
        self.book = quests.QuestBook(Defs(), lambda item: self.bag.get(item, 0))

    def test_a_quest_played_to_its_end_tells_every_step(self):
        book = self.book
        steps = [
            ('taken', lambda: book.start('first', 1),
             [('MSG_QUEST_SYNC', [1, 1, 0, 0], ['first', 'meet'])]),
            ('another NPC is no help', lambda: book.talked('smith')[0], []),
            ('the elder talked to', lambda: book.talked('elder')[0],
             [('MSG_QUEST_PROGRESS', [0], ['first', 'hunt'])]),
            ('a bear is not a wolf', lambda: book.killed('bear'), []),
            ('one wolf', lambda: book.killed('wolf'), [('MSG_QUEST_PROGRESS', [1], ['first', 'hunt'])]),
            ('two wolves: on to the herbs, one already in the bag',
             lambda: (self.bag.update(herb=1), book.killed('wolf'))[1],
             [('MSG_QUEST_PROGRESS', [2], ['first', 'hunt']), ('MSG_QUEST_PROGRESS', [0], ['first', 'herbs']),
              ('MSG_QUEST_PROGRESS', [1], ['first', 'herbs'])]),
            ('a bag that did not change what counts', lambda: book.bag_changed(), []),
            ('a third wolf counts for nothing', lambda: book.killed('wolf'), []),
            ('five herbs: done', lambda: (self.bag.update(herb=5), book.bag_changed())[1],
             [('MSG_QUEST_PROGRESS', [3], ['first', 'herbs']), ('MSG_QUEST_COMPLETE', [], ['first'])]),
            ('a done quest waits for its hand-in', lambda: book.bag_changed(), []),
        ]
        for what, act, want in steps:
            self.assertEqual(act(), want, what)
        self.assertEqual(book.talked('smith'), ([], []))
        self.assertEqual(book.talked('elder'), ([], ['first']))
        news, xp, gold, taken, given = book.turn_in('first')
        self.assertEqual(news, [('MSG_QUEST_TURNIN_ACK', [50, 20, 1, 2], ['first', 'tonic']),
                                ('MSG_QUEST_SYNC', [0, 1], ['first'])])
        self.assertEqual((xp, gold, taken, given), (50, 20, [(4, 'herb', 3)], [(3, 'tonic', 2)]))
        self.assertEqual(book.turn_in('first'), ([], 0, 0, [], []), 'handed in once')
        self.assertEqual(book.start('first', 9), [], 'not repeatable')

    def test_a_bag_that_already_holds_enough_finishes_the_stage_as_it_begins(self):
        self.bag['herb'] = 3
        self.book.start('first', 1)
        self.book.talked('elder')
        self.book.killed('wolf')
        self.assertEqual(self.book.killed('wolf')[-2:],
                         [('MSG_QUEST_PROGRESS', [3], ['first', 'herbs']), ('MSG_QUEST_COMPLETE', [], ['first'])])

    def test_what_may_be_taken_and_where_it_is_handed_in(self):
        book = self.book
        self.assertEqual(book.offered_by('elder', 5), ['first'], 'the errand needs the first quest turned in')
        self.assertEqual(book.offered_by('smith', 1), ['pelts'], 'a quest without stages is never offered')
        book.start('first', 1)
        book.entry('first').status = quests.COMPLETE
        book.turn_in('first')
        self.assertEqual(book.offered_by('elder', 2), [], 'below the errand\'s level')
        self.assertEqual(book.offered_by('elder', 3), ['errand'])
        self.assertEqual(book.start('errand', 2), [])
        book.start('errand', 3)
        self.assertEqual(book.talked('elder'), ([], []), 'the smith first')
        self.assertEqual(book.talked('smith')[0], [('MSG_QUEST_PROGRESS', [0], ['errand', 'back'])])
        # Reported back to its giver, which hands it in as well (no turn-in NPC of its own).
        self.assertEqual(book.talked('elder'), ([('MSG_QUEST_COMPLETE', [], ['errand'])], ['errand']))
        book.turn_in('errand')
        # A repeatable quest comes back once handed in; a stage without a successor completes it.
        book.start('pelts', 1)
        self.assertEqual(book.killed('wolf'),
                         [('MSG_QUEST_PROGRESS', [1], ['pelts', 'hunt']), ('MSG_QUEST_COMPLETE', [], ['pelts'])])
        self.assertEqual(book.offered_by('smith', 1), [])
        book.turn_in('pelts')
        self.assertEqual(book.offered_by('smith', 1), ['pelts'])
        self.assertEqual(book.sync(), ('MSG_QUEST_SYNC', [0, 3], ['first', 'errand', 'pelts']))

    def test_dialog_conditions_read_the_log_the_bag_and_the_level(self):
        self.bag['herb'] = 2
        self.book.start('first', 1)
        self.book.talked('elder')
        self.book.start('pelts', 1)
        self.book.killed('wolf')  # pelts done, first's hunt at 1 of 2
        cases = [
            ('', True), ('quest_active:first', True), ('!quest_active:first', False),
            ('quest_active:pelts', True), ('quest_complete:pelts', True), ('quest_complete:first', False),
            ('quest_turned_in:first', False), ('!quest_active:errand&!quest_turned_in:errand', True),
            ('quest_stage:first:hunt', True), ('quest_stage:first:meet', False), ('quest_stage:first', False),
            ('quest_objective_ge:first:1', True), ('quest_objective_ge:first:2', False),
            ('has_item:herb', True), ('has_item:herb:2', True), ('has_item:herb:3', False),
            ('level_ge:4', True), ('level_ge:5', False), ('has_quest:pelts:complete', True),
            ('has_quest:first:turned_in', False), ('has_quest:first:maybe', False), ('no_such:thing', False),
            ('!no_such:thing', True), ('quest_active:first&level_ge:9', False), ('quest_active:first&&level_ge:1', True),
        ]
        for condition, want in cases:
            self.assertEqual(quests.holds(condition, self.book, 4), want, condition)


if __name__ == '__main__':
    unittest.main(verbosity=2)
