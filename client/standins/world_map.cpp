/* Least form of the world map: nothing is drawn; the toggle flips the open flag alone. */
#include "world_map.h"

void world_map_init(WorldMapState *map) {
    if (map) *map = WorldMapState{};
}

void world_map_toggle(WorldMapState *map) {
    if (map) map->open = !map->open;
}

int world_map_is_open(const WorldMapState *map) { return map ? map->open : 0; }
