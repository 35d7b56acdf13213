/* The landmark catalogue: see landmark_catalogue.h. */
#include "landmark_catalogue.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

LandmarkEntry *g_entries = nullptr;
int g_count = 0, g_capacity = 0;

}  // namespace

void landmark_catalogue_clear(void) { g_count = 0; }

void landmark_catalogue_add(const char *id, const char *name, const char *map, float x, float y) {
    if (g_count == g_capacity) {
        if (g_capacity > INT32_MAX / 2) return;
        const int capacity = g_capacity ? g_capacity * 2 : LANDMARK_FIRST_CAPACITY;
        void *grown = realloc(g_entries, static_cast<size_t>(capacity) * sizeof(LandmarkEntry));
        if (!grown) return;
        g_entries = static_cast<LandmarkEntry *>(grown);
        g_capacity = capacity;
    }
    LandmarkEntry &e = g_entries[g_count++];
    snprintf(e.id, sizeof e.id, "%s", id ? id : "");
    snprintf(e.name, sizeof e.name, "%s", name ? name : "");
    snprintf(e.map, sizeof e.map, "%s", map ? map : "");
    e.x = x;
    e.y = y;
}

int landmark_catalogue_count(void) { return g_count; }

const LandmarkEntry *landmark_catalogue_get(int index) {
    return index >= 0 && index < g_count ? &g_entries[index] : nullptr;
}

void landmark_catalogue_free(void) {
    free(g_entries);
    g_entries = nullptr;
    g_count = g_capacity = 0;
}
