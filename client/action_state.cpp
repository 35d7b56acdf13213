#include "action_state.h"

ActionState g_action_state = {0, 0, 0, 0.0, 0, -1, -1, 0.0, 0, 0.0, 0, 0.0f, 0.0f, 0, 0.0, 0, 0, -1};

void action_state_reset(ActionState *state) {
    if (!state) return;
    *state = ActionState{};
    state->cast_slot = -1;
    state->cast_target = -1;
    state->hover_eid = -1;
}
