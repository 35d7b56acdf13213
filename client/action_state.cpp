/*
 * Returns the action record to its idle state.
 */
#include "action_state.h"

void action_state_reset(ActionState *state) {
    if (!state) return;
    *state = ActionState{};
    // Slot 0 is a real slot, so none is -1.
    state->cast_slot = -1;
    state->cast_target = -1;
    state->hover_eid = -1;
}
