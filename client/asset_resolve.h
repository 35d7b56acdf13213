/* Asset path resolution: a path relative to the asset root ("maps/world", "spells/fire/fire.png")
   becomes a file system path, download cache first, installed package second. It counts what it
   finds, remembers the first misses, hands every missing path once per process to a miss hook (the
   lazy fetch) and keeps a generation number that changes when a fetched file lands, so loaders
   that failed can retry. It is the shared code's resolver too, and the one gate where a name
   from the server becomes a path: unsafe names are refused here. Main thread only.

   What it promises: a file is answered from the cache when the cache holds it and from the
   package otherwise, and the cache holds only copies whose digest the server's manifest names
   (the synchronisation removes any other before a loader runs). A folder is answered from the
   cache when the cache holds any of it, yet read as one with the package: the cache is made the
   shared code's overlay (asset_path_set_overlay), so every file a loader opens in the folder and
   every listing of it (asset_path_in_folder, def_list_dir_sorted) takes each name from the cache
   where the cache holds it and from the package otherwise. A cache folder holding one changed
   strip therefore hides none of the package's others. */
#pragma once

#include <cstddef>

#include "asset_resolver.h"

#define ASSET_RESOLVE_NAME_SIZE 256       /* cache directory and remembered paths, NUL included */
#define ASSET_RESOLVE_REMEMBERED_MAX 8    /* missing paths kept for the report */
#define ASSET_RESOLVE_HOOKED_BUCKETS 1024 /* buckets of the set of paths handed to the hook */

/* Called with a missing relative path, once per path per process. */
typedef void (*AssetMissHookFn)(const char *path, void *user);
/* Whether the session's manifest lists a path; 1 or 0. */
typedef int (*AssetListedCheckFn)(const char *path, void *user);

/* Process-wide counters since start. resolves = from_cache + from_package + missing. */
struct AssetResolveCounters {
    long resolves;
    long from_cache;
    long from_package;
    long missing;
};

/* A non-empty name other than "assets" becomes the cache directory (255 characters at most)
   and enables it; anything else (NULL included) disables the cache. Installs asset_resolve_any
   as the shared code's resolver. */
void asset_resolve_init(const char *cache_dir);

/* Resolvers: (relative path, buffer, size) -> the buffer with the path found, or NULL. A NULL or
   empty path, a NULL buffer or a size of 0 gives NULL with nothing counted. A path that fails
   asset_path_is_safe gives NULL, an empty buffer, counts as missing and never reaches the hook.
   A candidate that does not fit the buffer is not tried (never a cut path). After a miss the
   buffer holds the package candidate "assets/<path>" when it fits. */
char *asset_resolve_any(const char *path, char *out, size_t size);  /* any file system object */
char *asset_resolve_file(const char *path, char *out, size_t size); /* a regular file */
char *asset_resolve_dir(const char *path, char *out, size_t size);  /* a directory */
/* As the two above, but a miss returns the buffer holding "assets/<path>" (NULL for an unsafe
   path or one whose package candidate does not fit). */
char *asset_resolve_file_fallback(const char *path, char *out, size_t size);
char *asset_resolve_dir_fallback(const char *path, char *out, size_t size);

int asset_resolve_exists(const char *path); /* 1 for a regular file in the cache or the package; no counters, no hook */

void asset_resolve_set_miss_hook(AssetMissHookFn hook, void *user);       /* NULL removes it */
void asset_resolve_set_listed_check(AssetListedCheckFn check, void *user); /* NULL removes it */
int asset_resolve_is_listed(const char *path); /* 1 for NULL or "", or without a check; else the check's answer */

int asset_resolve_generation(void);
void asset_resolve_bump_generation(void); /* after a fetched file was stored */

long asset_resolve_miss_count(void);
void asset_resolve_get_counters(AssetResolveCounters *out);
void asset_resolve_report(void); /* INFO totals, NOTICE per remembered miss and for the rest */
