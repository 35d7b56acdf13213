/* The icon cache: item, spell, skill and status icons loaded once by relative asset path and
   handed to every window that shows them. Paths whose image could not be loaded are remembered
   too, and tried again only once the asset download has stored a new file, so that a window
   drawn every frame never goes to the disk for a missing icon. Process-wide, in static storage,
   no set-up call; emptied once at shutdown. Main thread only. */
#pragma once

#include <allegro5/allegro.h>

#define ICON_CACHE_SLOTS 256
#define ICON_CACHE_PATH_SIZE 256     /* a path, 255 characters at most */
#define ICON_CACHE_RESOLVE_SIZE 512  /* the file path a relative path resolves to */

/* One slot of the table. The cache owns the bitmap. */
struct IconCacheEntry {
    char path[ICON_CACHE_PATH_SIZE]; /* the relative asset path as asked for */
    ALLEGRO_BITMAP *bitmap;          /* NULL when the load failed */
    int used;                        /* 1 when the slot holds a path */
    int fail_stamp;                  /* asset generation of the last failed attempt; 0 once loaded */
};

/* The bitmap of a relative asset path, loaded on the first call; NULL for a NULL or empty path,
   a missing or unreadable file (retried once per change of the asset generation) or a full
   table. The bitmap stays the cache's: callers draw it and never destroy it. */
ALLEGRO_BITMAP *icon_cache_get(const char *path);
/* "icons/<kind>/<subfolder>/<name>.png", or "icons/<kind>/<name>.png" for a NULL or empty
   subfolder, into buffer; nothing for a NULL buffer or a size of 0 or less. */
void icon_cache_path(char *buffer, int size, const char *kind, const char *subfolder, const char *name);
/* An item's icon, by its type (ItemType) and id, through icon_cache_get: "icons/gold.png" for
   money, else from the type's folder (weapons, clothes under the body type, potions, scrolls,
   ammo/arrows). body: the body type whose clothes icons are shown; NULL or "" is "man". NULL for
   no type, an empty id, a type without icons or a missing file. */
ALLEGRO_BITMAP *icon_cache_item_icon(int type, const char *id, const char *body);
/* Destroys the bitmap of a path and frees its slot; the paths probed past it stay found. */
void icon_cache_evict(const char *path);
/* Destroys every bitmap and empties the table (shutdown, before the GUI context goes). */
void icon_cache_clear(void);

/* The table's hash of a path: djb2 with exclusive or, 32-bit; the home slot is its low 8 bits. */
unsigned icon_cache_hash(const char *path);
/* The slot holding a path, or -1 (for tests and diagnostics). */
int icon_cache_slot_of(const char *path);
/* The slot's entry, NULL outside 0..255 or before the first get (for tests and diagnostics). */
const IconCacheEntry *icon_cache_entry(int slot);
