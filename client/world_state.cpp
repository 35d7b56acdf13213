#include "world_state.h"

WorldState g_world_state;

void world_state_reset(WorldState *state) {
    if (state) *state = WorldState{};
}
