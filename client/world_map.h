/* The world map: a full-screen overlay of the current map. Main thread only. */
#pragma once

struct WorldMapState {
    int open; /* 1 while the map is shown */
};

void world_map_init(WorldMapState *map);
void world_map_toggle(WorldMapState *map);
int world_map_is_open(const WorldMapState *map); /* 0 for NULL */
