/* Least form of the map overview cache: keeps nothing. */
#include "map_view_cache.h"

// No argument is read, so null pointers and zero sizes are accepted, and the buffers stay the
// caller's to reuse or free once the call returns.
void map_view_cache_store(const char *map, int origin_x, int origin_y, int width, int height, int cell_tiles,
                          const void *cells, size_t cells_len, const void *heights, size_t heights_len,
                          const void *trees, size_t trees_len) {
    (void)map, (void)origin_x, (void)origin_y, (void)width, (void)height, (void)cell_tiles;
    (void)cells, (void)cells_len, (void)heights, (void)heights_len, (void)trees, (void)trees_len;
}
