/*
 * Clears the record by assigning a fresh value-initialised one; null is ignored.
 */
#include "world_state.h"

void world_state_reset(WorldState *state) {
    if (state) *state = WorldState{};
}
