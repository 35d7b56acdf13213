/* The icon cache: see icon_cache.h. */
#include "icon_cache.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "asset_resolve.h"
#include "inventory.h"
#include "k_allegro5.h"
#include "k_log.h"
#include "render/srgb.h"
#include "state/entity_table.h"

namespace {

/* The table and its initialised flag. */
struct IconCache {
    IconCacheEntry icons[ICON_CACHE_SLOTS];
    int icons_ready;
};
IconCache g_cache = {};

constexpr unsigned kHomeMask = ICON_CACHE_SLOTS - 1;

void ensure_ready() {
    if (g_cache.icons_ready) return;
    memset(g_cache.icons, 0, sizeof g_cache.icons);
    g_cache.icons_ready = 1;
}

/* The slot holding the path, probing from its home slot; a free slot ends the run. */
int find_slot(const char *path) {
    const unsigned home = icon_cache_hash(path) & kHomeMask;
    for (unsigned k = 0; k < ICON_CACHE_SLOTS; ++k) {
        const int i = static_cast<int>((home + k) & kHomeMask);
        if (!g_cache.icons[i].used) return -1;
        if (strcmp(g_cache.icons[i].path, path) == 0) return i;
    }
    return -1;
}

int free_slot_for(const char *path) {
    const unsigned home = icon_cache_hash(path) & kHomeMask;
    for (unsigned k = 0; k < ICON_CACHE_SLOTS; ++k) {
        const int i = static_cast<int>((home + k) & kHomeMask);
        if (!g_cache.icons[i].used) return i;
    }
    return -1;
}

/* The bitmap of a relative path, or NULL when it does not resolve (the resolver then queues its
   download) or does not load; *resolved tells which. */
ALLEGRO_BITMAP *load_icon(const char *path, bool *resolved) {
    char file[ICON_CACHE_RESOLVE_SIZE];
    /* The resolver is the one gate for names the server sent: it refuses paths that would leave
       the asset tree. */
    *resolved = asset_resolve_file(path, file, sizeof file) != nullptr;
    ALLEGRO_BITMAP *bitmap = *resolved ? k_load_bitmap(file, 0) : nullptr;
    if (*resolved && !bitmap)
        K_LOG_ONCE_PER(LOG_WARNING, "icon_cache load", file, "icon_cache: %s could not be loaded", file);
    srgb_promote_bitmap(bitmap);
    return bitmap;
}

}  // namespace

unsigned icon_cache_hash(const char *path) {
    uint32_t h = 5381;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path ? path : ""); *p; ++p)
        h = (h * 33u) ^ *p;
    return h;
}

ALLEGRO_BITMAP *icon_cache_get(const char *path) {
    if (!path || !*path) return nullptr;
    ensure_ready();
    const int hit = find_slot(path);
    if (hit >= 0) {
        IconCacheEntry &e = g_cache.icons[hit];
        if (e.bitmap) return e.bitmap;
        const int generation = asset_resolve_generation();
        if (generation == e.fail_stamp) return nullptr;
        e.fail_stamp = generation;
        bool resolved = false;
        e.bitmap = load_icon(path, &resolved);
        if (e.bitmap) {
            e.fail_stamp = 0;
            k_log(LOG_DEBUG, "icon_cache: '%s' resolved after fetch", path);
        }
        return e.bitmap;
    }
    /* A full cache answers before loading anything: the HUD asks for its icons every frame, so
       an icon it cannot keep is neither loaded again nor told again each time. */
    const int slot = free_slot_for(path);
    if (slot < 0) {
        K_LOG_ONCE_PER(LOG_WARNING, "icon_cache full", path, "icon_cache: cache full, cannot store '%s'", path);
        return nullptr;
    }
    bool resolved = false;
    ALLEGRO_BITMAP *bitmap = load_icon(path, &resolved);
    IconCacheEntry &e = g_cache.icons[slot];
    snprintf(e.path, sizeof e.path, "%s", path);
    e.bitmap = bitmap;
    e.used = 1;
    e.fail_stamp = bitmap ? 0 : asset_resolve_generation();
    return bitmap;
}

void icon_cache_path(char *buffer, int size, const char *kind, const char *subfolder, const char *name) {
    if (!buffer || size <= 0) return;
    const size_t n = static_cast<size_t>(size);
    if (subfolder && *subfolder)
        snprintf(buffer, n, "icons/%s/%s/%s.png", kind ? kind : "", subfolder, name ? name : "");
    else
        snprintf(buffer, n, "icons/%s/%s.png", kind ? kind : "", name ? name : "");
}

ALLEGRO_BITMAP *icon_cache_item_icon(int type, const char *id, const char *body) {
    /* The folder of each item type's icons; clothes have one folder per body type below it. */
    struct ItemFolder {
        int type;
        const char *folder;
        bool per_body;
    };
    static constexpr ItemFolder kFolders[] = {
        {ITEM_WEAPON, "weapons", false}, {ITEM_CLOTHES, "clothes", true}, {ITEM_POTION, "potions", false},
        {ITEM_SCROLL, "scrolls", false}, {ITEM_ARROW, "ammo/arrows", false},
    };
    if (type == ITEM_NONE || !id || !id[0]) return nullptr;
    if (type == ITEM_MONEY) return icon_cache_get("icons/gold.png");
    for (const ItemFolder &f : kFolders) {
        if (f.type != type) continue;
        const char *subfolder = f.per_body ? (body && body[0] ? body : ENTITY_DEFAULT_SPRITE_SET) : nullptr;
        char path[ICON_CACHE_PATH_SIZE];
        icon_cache_path(path, sizeof path, f.folder, subfolder, id);
        return icon_cache_get(path);
    }
    return nullptr;
}

void icon_cache_evict(const char *path) {
    if (!g_cache.icons_ready || !path || !*path) return;
    int hole = find_slot(path);
    if (hole < 0) return;
    if (g_cache.icons[hole].bitmap) al_destroy_bitmap(g_cache.icons[hole].bitmap);
    g_cache.icons[hole] = IconCacheEntry{};
    /* Linear probing stops at a free slot: every entry further along the run that could sit in
       the hole moves back into it, so that it is still found (and not loaded a second time). */
    for (unsigned k = 1; k < ICON_CACHE_SLOTS; ++k) {
        const int j = static_cast<int>((static_cast<unsigned>(hole) + k) & kHomeMask);
        if (!g_cache.icons[j].used) break;
        const unsigned home = icon_cache_hash(g_cache.icons[j].path) & kHomeMask;
        const unsigned dist_hole = (static_cast<unsigned>(hole) - home) & kHomeMask;
        const unsigned dist_j = (static_cast<unsigned>(j) - home) & kHomeMask;
        if (dist_hole < dist_j) {
            g_cache.icons[hole] = g_cache.icons[j];
            g_cache.icons[j] = IconCacheEntry{};
            hole = j;
            k = 0; /* go on from the new hole */
        }
    }
}

void icon_cache_clear(void) {
    if (!g_cache.icons_ready) return;
    for (IconCacheEntry &e : g_cache.icons)
        if (e.used && e.bitmap) al_destroy_bitmap(e.bitmap);
    memset(g_cache.icons, 0, sizeof g_cache.icons);
    g_cache.icons_ready = 0;
}

int icon_cache_slot_of(const char *path) {
    if (!g_cache.icons_ready || !path || !*path) return -1;
    return find_slot(path);
}

const IconCacheEntry *icon_cache_entry(int slot) {
    if (!g_cache.icons_ready || slot < 0 || slot >= ICON_CACHE_SLOTS) return nullptr;
    return &g_cache.icons[slot];
}
