/* The world as the server describes it, beyond its entities and chunks: the current map's
   metadata, a count of the changes that decide when the world-loading overlay may end, and the
   minimap's request for new bounds after a map switch. Part of the running game's record
   (GameState, game_state.h): cleared and filled at world entry, written by the message dispatch,
   read by the frame. Main thread only. */
#pragma once

#include <cstdint>

#include "map.h"

struct WorldState {
    MapMeta map_meta;           /* the current map's; cleared when it cannot be loaded */
    int32_t world_change_count; /* chunk data, spawns, full states, equipment and clothing handed on */
    int32_t minimap_bounds_refresh; /* a map switch brought new bounds; the frame gives them to the minimap */
};

WorldState *world_state_current(void); /* the running game's */

void world_state_reset(WorldState *state); /* cleared metadata, no change counted, no refresh asked */
