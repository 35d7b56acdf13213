/* Animated ground tiles: the terrains whose tiles animate, each with an image strip of its
   frames side by side, read from one JSON array ("tiles/animated_tiles.json") into a
   process-wide table of 32. A map without animation has no such file; that is the normal case. */
#pragma once

#include <cstdint>

#include "def_table.h"

#define ANIMATED_TILES_FILE "tiles/animated_tiles.json"
#define ANIMATED_TILE_ASSET_SIZE 256
#define ANIMATED_TILE_FRAMES_MAX 32
#define ANIMATED_TILE_DEFAULT_FRAME_MS 200
#define ANIMATED_TILE_FRAME_MS_MIN 10

/* One animated terrain. Lives in the table until the next load or clear. */
struct AnimatedTileDef {
    int32_t tile_id;                          /* the ground terrain it animates */
    char asset[ANIMATED_TILE_ASSET_SIZE];     /* the strip of frames */
    int32_t frame_count;                      /* 1 to 32 */
    int32_t frame_ms;                         /* milliseconds per frame, at least 10 */
};

int animated_tiles_load(const char *path);           /* empties the table, reads the file; the count */
const AnimatedTileDef *animated_tiles_find(int tile_id); /* the first for the tile, or NULL */
int animated_tiles_count(void);
const AnimatedTileDef *animated_tiles_get(int index);/* NULL out of range */
void animated_tiles_clear(void);
