/* Overviews of whole maps as the server sends them (cells, heights, trees), kept for the world
   map. Process-wide; main thread only. */
#pragma once

#include <cstddef>

/* Keeps a copy of one overview; the blocks stay the caller's. */
void map_view_cache_store(const char *map, int origin_x, int origin_y, int width, int height, int cell_tiles,
                          const void *cells, size_t cells_len, const void *heights, size_t heights_len,
                          const void *trees, size_t trees_len);
