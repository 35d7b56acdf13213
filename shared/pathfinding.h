/* Path searches over loaded maps, for the game server: per map (by name) one walk grid of the
   whole chunk grid in the engine's A* grid, kept up to date chunk by chunk, a flat search on it
   with a short-lived result cache, and a level-aware search of its own over the chunks' height
   spans (two floors per tile, climbing limits, drops and headroom). Not movement: paths are lists
   of world tiles for a walker to follow. One thread: every table here is process-wide and
   unlocked. */
#pragma once

#include <cstdint>

#include "k_astar.h"
#include "map.h"

#define PATHFIND_MAX_MAPS 32               /* map slots */
#define PATHFIND_NAME_SIZE 64              /* map id of a slot or cache entry */
#define PATHFIND_CACHE_ENTRIES 128         /* a power of two: the index is the hash's low bits */
#define PATHFIND_CACHE_PATH_MAX 128        /* tiles a cache entry keeps */
#define PATHFIND_CACHE_TTL_MS 500          /* a cached path answers this long */
#define PATHFIND_SLOW_SEARCH_MS 50.0       /* flat searches slower than this are logged */
#define PATHFIND_SLOPE_EXTRA_COST 500      /* per neighbour exactly one level off */
#define PATHFIND_DEFAULT_SEARCH_MARGIN 128 /* window margin of the level-aware search, in tiles */

/* A world tile of a path. */
struct PathPoint {
    int32_t x, y;
};

/* One map's walk grid. The slot owns the grid and borrows the map: the caller keeps the GameMap
   alive while the slot exists, and calls pathfind_remove_map before map_free. */
struct PathGridSlot {
    char name[PATHFIND_NAME_SIZE];
    ASTAR_GRID *grid;           /* depth 1; NULL after a failed allocation */
    GameMap *map;
    int32_t width, height;      /* tiles */
    int32_t origin_x, origin_y; /* world tile of grid cell (0, 0) */
    int32_t in_use;
};

/* One cached flat search. A path cut to the caller's max is kept as cut and answers only a query
   with that same max. */
struct PathCacheEntry {
    char map_id[PATHFIND_NAME_SIZE];
    int32_t x0, y0, x1, y1;     /* the query's world tiles */
    int32_t count;              /* 1 .. PATHFIND_CACHE_PATH_MAX */
    PathPoint path[PATHFIND_CACHE_PATH_MAX];
    int64_t timestamp_ms;
    int32_t valid;
    int32_t cut;                /* 1 when the search found more than count tiles */
};

/* Grids. Map ids are compared over their first 63 bytes, as the slots store them. */
int pathfind_init(const char *map_id, GameMap *gm);      /* builds (or rebuilds) the map's grid; 1 on success */
void pathfind_rebuild(const char *map_id, GameMap *gm);  /* rebuilds a known map's grid and drops its cached
                                                            paths; an unknown map is initialised */
void pathfind_update_chunk(const char *map_id, GameMap *gm, int cx, int cy); /* refreshes one chunk's cells
                                                            when its revision moved on */
void pathfind_remove_map(const char *map_id);            /* frees the grid and slot, drops its cached paths */
void pathfind_shutdown(void);                            /* frees every grid; slots, cache and counters zeroed */
const PathGridSlot *pathfind_find_slot(const char *map_id); /* the first slot in use for the map, or NULL */

/* The flat search: tiles written to out (the start first, at most max), or -1 for no path, bad
   arguments or an unknown map. Answers a query repeated within 500 ms (by the shared clock) from
   the cache. */
int pathfind_find_path(const char *map_id, int x0, int y0, int x1, int y1, PathPoint *out, int max);
void pathfind_cache_stats(uint64_t *hits, uint64_t *searches); /* either may be NULL */

/* The level-aware search from the floor nearest z0 of the start tile to the floor nearest z1 of
   the goal tile, within the search margin around both ends; tiles written as above (a change of
   floor inside one tile lists that tile once), or -1. The map must have a grid (pathfind_init). */
int pathfind_find_path_z(const char *map_id, int x0, int y0, float z0, int x1, int y1, float z1, PathPoint *out,
                         int max);
void pathfind_set_search_margin(int n);                  /* 0 or less (held at 0): the whole grid */
int pathfind_last_node_count(void);                      /* nodes the last level-aware search allocated */
long long pathfind_window_node_count(int ww, int wh);    /* nodes of a window of ww x wh tiles (two floors
                                                            each), or -1 when more than an int can index */
