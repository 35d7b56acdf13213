/*
 * Turns relative asset names into paths, with one shared procedure behind the five public
 * resolvers; they differ only in the kind of object they accept and in what a miss returns. The
 * caller's buffer doubles as scratch space: the cache candidate is built and tested in it, then
 * overwritten by the package candidate. All state sits in one zeroed static record, used without a
 * lock. Until asset_resolve_init runs, the cache is off and only the package is searched.
 */
#include "asset_resolve.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "k_hash.h"
#include "k_log.h"

namespace {

/* The resolver's process-wide state. */
struct AssetResolveState {
    char cache_dir[ASSET_RESOLVE_NAME_SIZE];
    bool cache_enabled;
    AssetResolveCounters counters;
    char remembered[ASSET_RESOLVE_REMEMBERED_MAX][ASSET_RESOLVE_NAME_SIZE];
    // Also the index of the next free slot. It never goes down, so the rows keep the earliest
    // misses of the process.
    int remembered_count;
    AssetMissHookFn miss_hook;
    void *miss_user;
    HASH_TABLE *hooked; /* never emptied: the hook sees a path once per process */
    AssetListedCheckFn listed_check;
    void *listed_user;
    int generation;
};
AssetResolveState g_resolve = {};

enum class Want { Any, File, Dir };

// stat follows symbolic links, so a link to a regular file passes as File and a dangling link
// fails for every kind.
bool accepts(const char *candidate, Want want) {
    struct stat st;
    if (stat(candidate, &st) != 0) return false;
    switch (want) {
        case Want::File: return S_ISREG(st.st_mode);
        case Want::Dir: return S_ISDIR(st.st_mode);
        case Want::Any: break;
    }
    return true;
}

/* "<dir>/<path>" into out; false (out left empty) when it does not fit. Every resolution joins
   twice at most, so this is the plain copy rather than a formatted print. */
bool join(char *out, size_t size, const char *dir, const char *path) {
    const size_t d = strlen(dir), p = strlen(path);
    // The test is >= to leave room for the terminating NUL. "assets" and "a.png" make 6 + 1 + 5 =
    // 12 characters, so a size of 12 is refused and 13 is enough. The p + 1 in the last copy
    // brings that NUL along.
    if (d + 1 + p >= size) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, dir, d);
    out[d] = '/';
    memcpy(out + d + 1, path, p + 1);
    return true;
}

// Repeats are not filtered: a path missed twice takes two rows. Longer paths are cut to the row
// size, which affects the report only.
void remember_miss(const char *path) {
    if (g_resolve.remembered_count >= ASSET_RESOLVE_REMEMBERED_MAX) return;
    snprintf(g_resolve.remembered[g_resolve.remembered_count], ASSET_RESOLVE_NAME_SIZE, "%s", path);
    g_resolve.remembered_count++;
}

// A path missed while no hook is set is not recorded, so a hook installed later can still receive
// it. A hook that replaces another does not get the paths its predecessor was given.
void hand_to_hook(const char *path) {
    if (!g_resolve.miss_hook) return;
    if (!g_resolve.hooked) {
        g_resolve.hooked = new_ht(ASSET_RESOLVE_HOOKED_BUCKETS);
        if (!g_resolve.hooked) return;
    }
    if (ht_get_node(g_resolve.hooked, path)) return;
    // The path is recorded before the call, so a hook that resolves the same path again does not
    // re-enter itself. If recording fails, the hook is skipped and the next miss tries again.
    if (ht_put_int(g_resolve.hooked, path, 1) == TRUE) g_resolve.miss_hook(path, g_resolve.miss_user);
}

/* The procedure every resolver shares. fallback: a miss answers the package candidate. */
char *resolve(const char *path, char *out, size_t size, Want want, bool fallback) {
    if (!path || path[0] == '\0' || !out || size == 0) return NULL;
    g_resolve.counters.resolves++;
    if (!asset_path_is_safe(path)) {
        k_log(LOG_WARNING, "asset_resolve: refusing unsafe path '%s'", path);
        g_resolve.counters.missing++;
        remember_miss(path);
        out[0] = '\0';
        return NULL;
    }
    if (g_resolve.cache_enabled && join(out, size, g_resolve.cache_dir, path) && accepts(out, want)) {
        g_resolve.counters.from_cache++;
        return out;
    }
    // Kept for the end of the function: a failed join leaves out empty, and a fallback must not
    // return that as a path.
    const bool package_fits = join(out, size, ASSET_PACKAGE_DIR, path);
    if (package_fits && accepts(out, want)) {
        g_resolve.counters.from_package++;
        return out;
    }
    g_resolve.counters.missing++;
    remember_miss(path);
    hand_to_hook(path);
    if (!package_fits) k_log(LOG_WARNING, "asset_resolve: path of '%s' does not fit %zu bytes", path, size);
    return fallback && package_fits ? out : NULL;
}

}  // namespace

void asset_resolve_init(const char *cache_dir) {
    // A cache directory equal to the package would only search the same place twice, so it counts
    // as no cache.
    if (cache_dir && cache_dir[0] && strcmp(cache_dir, ASSET_PACKAGE_DIR) != 0) {
        snprintf(g_resolve.cache_dir, sizeof g_resolve.cache_dir, "%s", cache_dir);
        g_resolve.cache_enabled = true;
    } else {
        g_resolve.cache_dir[0] = '\0';
        g_resolve.cache_enabled = false;
    }
    asset_path_set_resolver(asset_resolve_any);
    // The overlay receives the static buffer, which outlives the string the caller passed.
    asset_path_set_overlay(g_resolve.cache_enabled ? g_resolve.cache_dir : NULL);
    k_log(LOG_INFO, "asset_resolve: cache='%s' package='%s'", g_resolve.cache_enabled ? g_resolve.cache_dir : "(none)",
          ASSET_PACKAGE_DIR);
}

char *asset_resolve_any(const char *path, char *out, size_t size) { return resolve(path, out, size, Want::Any, false); }
char *asset_resolve_file(const char *path, char *out, size_t size) { return resolve(path, out, size, Want::File, false); }
char *asset_resolve_dir(const char *path, char *out, size_t size) { return resolve(path, out, size, Want::Dir, false); }
char *asset_resolve_file_fallback(const char *path, char *out, size_t size) {
    return resolve(path, out, size, Want::File, true);
}
char *asset_resolve_dir_fallback(const char *path, char *out, size_t size) {
    return resolve(path, out, size, Want::Dir, true);
}

int asset_resolve_exists(const char *path) {
    if (!path || path[0] == '\0' || !asset_path_is_safe(path)) return 0;
    // A local buffer bounds the answer: a candidate too long for it counts as absent there.
    char candidate[ASSET_DIR_PATH_MAX];
    if (g_resolve.cache_enabled && join(candidate, sizeof candidate, g_resolve.cache_dir, path) && accepts(candidate, Want::File))
        return 1;
    return join(candidate, sizeof candidate, ASSET_PACKAGE_DIR, path) && accepts(candidate, Want::File) ? 1 : 0;
}

void asset_resolve_set_miss_hook(AssetMissHookFn hook, void *user) {
    g_resolve.miss_hook = hook;
    g_resolve.miss_user = user;
}

void asset_resolve_set_listed_check(AssetListedCheckFn check, void *user) {
    g_resolve.listed_check = check;
    g_resolve.listed_user = user;
}

int asset_resolve_is_listed(const char *path) {
    if (!path || path[0] == '\0' || !g_resolve.listed_check) return 1;
    return g_resolve.listed_check(path, g_resolve.listed_user);
}

int asset_resolve_generation(void) { return g_resolve.generation; }
/* Wraps instead of overflowing; loaders only compare it for change. */
void asset_resolve_bump_generation(void) { g_resolve.generation = static_cast<int>(static_cast<unsigned>(g_resolve.generation) + 1u); }

long asset_resolve_miss_count(void) { return g_resolve.counters.missing; }

void asset_resolve_get_counters(AssetResolveCounters *out) {
    if (out) *out = g_resolve.counters;
}

void asset_resolve_report(void) {
    k_log(LOG_INFO, "asset_resolve: %ld resolve(s) — %ld from cache, %ld from package, %ld missing", g_resolve.counters.resolves,
          g_resolve.counters.from_cache, g_resolve.counters.from_package, g_resolve.counters.missing);
    for (int i = 0; i < g_resolve.remembered_count; i++) k_log(LOG_NOTICE, "asset_resolve: missing '%s'", g_resolve.remembered[i]);
    // Each miss is also offered to remember_miss, so the difference is exactly what did not fit:
    // 11 misses with 8 rows give "3 more".
    if (g_resolve.counters.missing > g_resolve.remembered_count)
        k_log(LOG_NOTICE, "asset_resolve: ... and %ld more missing", g_resolve.counters.missing - g_resolve.remembered_count);
}
