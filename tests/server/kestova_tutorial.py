"""The new player's tutorial as the server runs it, written from its five hints alone: walk east to
the practice yard, attack the Practice Dummy, open the bag and find the Training Dagger, equip it,
and take the first real quest from Elder Marn. The server decides the step and tells the client
(MSG_TUTORIAL_STEP); step 0 ends the tutorial, for good once it is done or skipped.

A Tutorial holds one character's step; each of its events returns the new step when the event
moved the tutorial on, else None. What a step needs of the world around it (the gift of the
dagger, a step already done when it begins) is the caller's. Standard library only."""
import math

DONE, MOVE, COMBAT, INVENTORY, EQUIP, ACCEPT = 0, 1, 2, 3, 4, 5
DUMMY = 'practice-dummy'     # the yard's monster; the yard is where it stands
DAGGER = 'training-dagger'   # the weapon the yard hands out and step 4 asks to be equipped
ELDER = 'elder'              # the NPC whose quest is the first real one
YARD_REACH = 2.5             # tiles from the dummy's post that lie in the yard


def yard_of(game_map):
    """The centre of the practice yard: the tile of the map's first practice dummy, or None."""
    return next(((x, y) for type_, def_id, x, y, *_ in game_map.spawn_points
                 if type_ == 'enemy' and def_id == DUMMY), None)


class Tutorial:
    def __init__(self, step, yard):
        self.step = step
        self.yard = yard

    def running(self):
        return MOVE <= self.step <= ACCEPT

    def _from(self, step, to):
        if self.step != step:
            return None
        self.step = to
        return to

    def walked(self, x, y):
        """The player stands at (x, y): in the yard, the walk there is done."""
        if self.yard is None or math.hypot(x - self.yard[0], y - self.yard[1]) > YARD_REACH:
            return None
        return self._from(MOVE, COMBAT)

    def struck(self, creature):
        """The player struck at a creature (hit or missed) of that definition id."""
        return self._from(COMBAT, INVENTORY) if creature == DUMMY else None

    def bag_opened(self):
        """The client's word that the bag was opened (MSG_TUTORIAL_PROGRESS)."""
        return self._from(INVENTORY, EQUIP)

    def equipped(self, weapon):
        """The player's melee weapon is now this one."""
        return self._from(EQUIP, ACCEPT) if weapon == DAGGER else None

    def quest_taken(self, giver):
        """A quest of this giver is under way or handed in."""
        return self._from(ACCEPT, DONE) if giver == ELDER else None

    def skipped(self):
        if not self.running():
            return None
        self.step = DONE
        return DONE
