/* Overviews of whole maps as the server sends them (MSG_MAP_VIEW): per map name a grid of
   sub-cells, each with a colour and optionally a terrain height and a tree density, kept for the
   world map. Entries are replaced in place and only freed at shutdown. Process-wide; main thread
   only. */
#pragma once

#include <cstddef>
#include <cstdint>

#define MAP_VIEW_NAME_SIZE 64      /* map names: 63 characters */
#define MAP_VIEW_FIRST_CAPACITY 8  /* entries of the first allocation; then doubling */

/* One map's overview. The cache owns the three blocks. */
struct MapViewEntry {
    char map_name[MAP_VIEW_NAME_SIZE];
    int origin_x, origin_y; /* chunk coordinates of the first sub-cell's corner */
    int width, height;      /* sub-cells across and down, both at least 1 */
    int cell_tiles;         /* tiles of one sub-cell's side */
    uint8_t *cells;         /* width x height x 3: red, green, blue, row by row */
    uint8_t *heights;       /* width x height, or NULL */
    uint8_t *trees;         /* width x height (0 none, 3 and above full), or NULL */
};

/* Stores or replaces the overview of a map; the blocks stay the caller's. Nothing for a NULL or
   empty name, a size not positive or NULL cells; a colour block of another size than
   width x height x 3 is logged and leaves an earlier entry as it was; an optional block of the
   wrong size is logged and dropped. */
void map_view_cache_store(const char *map, int origin_x, int origin_y, int width, int height, int cell_tiles,
                          const void *cells, size_t cells_len, const void *heights, size_t heights_len,
                          const void *trees, size_t trees_len);
const MapViewEntry *map_view_cache_get(const char *map); /* exact name; NULL for NULL, "" or unknown */
void map_view_cache_free(void);                          /* every entry and the array */
/* width x height x per_cell in 64 bits, or -1 when width or height is not positive or the product
   would not fit a signed 64-bit count. */
int64_t map_view_block_size(int width, int height, int per_cell);
