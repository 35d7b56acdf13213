/* One step of a walking body over the multi-level tile world: a move in one of the eight facings
   for one time slice, sliding along walls when the full step is blocked, and following the floor
   of the tiles walked on, climbing small steps gradually. The world is seen only through a query
   callback, so the step runs on whatever map representation the caller keeps (the client's chunk
   cache, the server's maps). Touches only its arguments: any thread. */
#pragma once

#include <cstdint>

#include "map.h"

#define MOVEMENT_CLIMB_RATE 4.0f      /* height levels per second on chunks with slopes */
#define MOVEMENT_SNAP_EPSILON 0.01f   /* floor differences within this snap at once */
#define MOVEMENT_DROP_LIMIT 1.0f      /* a floor further below than this is an edge: the body leaves the ground */
#define MOVEMENT_AIR_STEP 0.5f        /* off the ground, a tile higher than z + this blocks */

/* A body, the caller's, updated in place. on_ground is what the client's entity state calls
   "follow floor": set it to 1 when placing the body. */
struct MoveBody {
    float x, y, z;     /* tiles and height levels */
    float vx, vy;      /* tiles per second, set by each step */
    int32_t on_ground; /* 1 while the body stands on floors and follows them */
};

/* The tile under a position, as the callback describes it. */
struct WorldQuery {
    int32_t blocked;                  /* the tile's collision byte; non-zero blocks */
    const ISO_TILE_SEGMENTS *segments;/* the tile's spans (NULL: none) */
    float height;                     /* the tile's heightmap value */
    int32_t slope_enabled;            /* the chunk's */
    int32_t slope_threshold;
};

/* Fills out for the tile under (x, y) and returns non-zero, or 0 when no map data covers it. out
   arrives zeroed. */
typedef int (*WorldQueryFn)(void *user, float x, float y, WorldQuery *out);

/* What a step did; every step writes all five. */
struct MoveResult {
    int32_t moved;       /* the position changed */
    int32_t slid;        /* the full step was blocked and one axis was taken */
    int32_t blocked;     /* no axis was free; the body stopped */
    int32_t moving;      /* a velocity component is non-zero after the step */
    int32_t left_ground; /* the floor dropped by more than one level; on_ground was cleared */
};

/* Moves body speed * dt along the facing (0..7). A NULL result does nothing; a NULL body or a
   facing above 7 zeroes the result and leaves the body alone. A NULL query blocks everything. */
void movement_step(MoveBody *body, unsigned facing, float speed, float dt, WorldQueryFn query, void *user,
                   MoveResult *result);
/* 1 when (x, y) is closed to a body at height z: no query or map data, a collision byte, and then
   on the ground the span rules of map_tile_blocked_at, in the air a tile more than half a level
   above z. */
int movement_blocked(WorldQueryFn query, void *user, float x, float y, float z, int on_ground);
