/* The landmark catalogue: see landmark_catalogue.h. */
#include "landmark_catalogue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

/* The catalogue: a grown array of entries. */
struct LandmarkCatalogue {
    // Null while capacity is 0; otherwise it has room for capacity entries, of which the first
    // count are in use.
    LandmarkEntry *entries;
    int count, capacity;
};
LandmarkCatalogue g_catalogue = {};

}  // namespace

void landmark_catalogue_clear(void) { g_catalogue.count = 0; }

void landmark_catalogue_add(const char *id, const char *name, const char *map, float x, float y) {
    if (g_catalogue.count == g_catalogue.capacity) {
        // Doubling a larger capacity would overflow int, so the entry is dropped instead.
        if (g_catalogue.capacity > INT32_MAX / 2) return;
        const int capacity = g_catalogue.capacity ? g_catalogue.capacity * 2 : LANDMARK_FIRST_CAPACITY;
        // The result goes to its own pointer first: when realloc fails the old array is still
        // valid and stays in use. When it succeeds the array may have moved, so a pointer from
        // landmark_catalogue_get must not be kept across an add.
        void *grown = realloc(g_catalogue.entries, static_cast<size_t>(capacity) * sizeof(LandmarkEntry));
        if (!grown) return;
        g_catalogue.entries = static_cast<LandmarkEntry *>(grown);
        g_catalogue.capacity = capacity;
    }
    LandmarkEntry &e = g_catalogue.entries[g_catalogue.count++];
    snprintf(e.id, sizeof e.id, "%s", id ? id : "");
    snprintf(e.name, sizeof e.name, "%s", name ? name : "");
    snprintf(e.map, sizeof e.map, "%s", map ? map : "");
    e.x = x;
    e.y = y;
}

int landmark_catalogue_count(void) { return g_catalogue.count; }

const LandmarkEntry *landmark_catalogue_get(int index) {
    return index >= 0 && index < g_catalogue.count ? &g_catalogue.entries[index] : nullptr;
}

// Leaves the same state as at program start, so a later add allocates afresh.
void landmark_catalogue_free(void) {
    free(g_catalogue.entries);
    g_catalogue.entries = nullptr;
    g_catalogue.count = g_catalogue.capacity = 0;
}
