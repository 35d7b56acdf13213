/* The map overview cache: see map_view_cache.h. */
#include "map_view_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k_log.h"

namespace {

/* The cache: a grown array of one entry per map. */
struct MapViewCache {
    MapViewEntry *entries;
    // Slots from 0 to count - 1 hold entries. The rest up to capacity are raw memory until
    // append() clears them.
    int count, capacity;
};
MapViewCache g_cache = {};

// A linear scan; the pointer it returns points into the array, so it goes stale once append() has
// to grow it.
MapViewEntry *find(const char *map) {
    for (int i = 0; i < g_cache.count; ++i)
        if (strcmp(g_cache.entries[i].map_name, map) == 0) return &g_cache.entries[i];
    return nullptr;
}

MapViewEntry *append(const char *map) {
    if (g_cache.count == g_cache.capacity) {
        const int capacity = g_cache.capacity ? g_cache.capacity * 2 : MAP_VIEW_FIRST_CAPACITY;
        // The result goes into a separate pointer first, so a failed growth leaves the old array
        // and its count usable. Capacity runs 8, 16, 32 and so on.
        void *grown = realloc(g_cache.entries, static_cast<size_t>(capacity) * sizeof(MapViewEntry));
        if (!grown) return nullptr;
        g_cache.entries = static_cast<MapViewEntry *>(grown);
        g_cache.capacity = capacity;
    }
    // The new slot is cleared because realloc gives uninitialised memory, and the first store
    // passes the entry's block pointers to realloc and free, which accept NULL.
    MapViewEntry *e = &g_cache.entries[g_cache.count++];
    *e = MapViewEntry{};
    snprintf(e->map_name, sizeof e->map_name, "%s", map);
    return e;
}

/* A copy of an optional block of exactly want bytes; NULL (logged with what) for another size. */
uint8_t *copy_optional(const char *map, const char *what, int width, int height, int64_t want, const void *data,
                       size_t size) {
    if (!data) return nullptr;
    if (static_cast<uint64_t>(want) != size) {
        k_log(LOG_WARNING, "map_view_cache: %s size mismatch for '%s' (%dx%d != %zu)", what, map, width, height, size);
        return nullptr;
    }
    // malloc(0) may return NULL, which would look like a failed allocation, so at least one byte
    // is requested.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (copy) memcpy(copy, data, size);
    return copy;
}

}  // namespace

int64_t map_view_block_size(int width, int height, int per_cell) {
    if (width <= 0 || height <= 0 || per_cell <= 0) return -1;
    /* Both factors are below 2^31, so their product is below 2^62 and a small per_cell keeps it
       below 2^63. */
    const int64_t cells = static_cast<int64_t>(width) * height;
    // Dividing the limit tests for overflow without causing it. For 4 x 2 cells at 3 bytes, 8
    // passes and the result is 24.
    if (cells > INT64_MAX / per_cell) return -1;
    return cells * per_cell;
}

void map_view_cache_store(const char *map, int origin_x, int origin_y, int width, int height, int cell_tiles,
                          const void *cells, size_t cells_len, const void *heights, size_t heights_len,
                          const void *trees, size_t trees_len) {
    if (!map || !*map || width <= 0 || height <= 0 || !cells) return;
    const int64_t colour_size = map_view_block_size(width, height, 3);
    // Checked before the lookup, so a bad block never adds an entry.
    if (colour_size < 0 || static_cast<uint64_t>(colour_size) != cells_len) {
        k_log(LOG_WARNING, "map_view_cache: size mismatch for '%s' (%dx%d != %zu)", map, width, height, cells_len);
        return;
    }
    MapViewEntry *e = find(map);
    if (!e) e = append(map);
    if (!e) return;
    // Resized before any other field changes: on failure an existing entry keeps its old blocks
    // and dimensions together.
    void *grown = realloc(e->cells, cells_len);
    if (!grown) return;
    e->cells = static_cast<uint8_t *>(grown);
    memcpy(e->cells, cells, cells_len);
    const int64_t plane = map_view_block_size(width, height, 1);
    // The old plane goes even when no new one comes, since its size belongs to the previous
    // dimensions.
    free(e->heights);
    e->heights = copy_optional(map, "height", width, height, plane, heights, heights_len);
    free(e->trees);
    e->trees = copy_optional(map, "tree", width, height, plane, trees, trees_len);
    e->width = width;
    e->height = height;
    e->origin_x = origin_x;
    e->origin_y = origin_y;
    e->cell_tiles = cell_tiles;
    k_log(LOG_INFO, "map_view_cache: stored '%s' %dx%d sub-cells (cell=%d tiles%s%s)", map, width, height, cell_tiles,
          e->heights ? ", +height" : "", e->trees ? ", +tree" : "");
}

// The entry stays the cache's; don't hold the pointer across a later store or free.
const MapViewEntry *map_view_cache_get(const char *map) {
    if (!map || !*map) return nullptr;
    return find(map);
}

void map_view_cache_free(void) {
    for (int i = 0; i < g_cache.count; ++i) {
        free(g_cache.entries[i].cells);
        free(g_cache.entries[i].heights);
        free(g_cache.entries[i].trees);
    }
    free(g_cache.entries);
    g_cache.entries = nullptr;
    // With capacity back at 0, a later store allocates afresh, and a second free does nothing.
    g_cache.count = g_cache.capacity = 0;
}
