#include "asset_fetch.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asset_resolve.h"
#include "asset_resolver.h"
#include "config.h"
#include "k_digest.h"
#include "k_files.h"
#include "k_log.h"
#include "k_zlib.h"
#include "msg_types.h"

AssetCacheState *g_cache_state = NULL;

namespace {

/* The fetcher's process-wide state besides the cache record. */
struct AssetFetchState {
    bool state_dirty;
    HASH_TABLE *index_paths; /* path -> AssetEntry of the session manifest (not owned) */
    HASH_TABLE *index_dirs;  /* directory -> LIST of AssetEntry (the list owned, not the entries) */
    HASH_TABLE *requests;    /* path -> AssetRequest */
    LIST *deferred;          /* raw messages held back while downloading */
    /* The types logged since the held-back queue last started from empty: a screen passes over
       its held messages on every frame, and each type is said once a hold. */
    int deferred_said[ASSET_DEFER_TYPES_SAID];
    int deferred_said_count;
    int pending;
    NETWORK *lazy_connection;
    LazySlot ring[LAZY_FETCH_RING_SIZE];
    int ring_write, ring_read;
    LazyFetchStats lazy;
    double lazy_second_start;
    int lazy_sent_this_second;
    bool clear_failed; /* nftw offers no user data: the one clear in progress reports here */
    int data_failures; /* MSG_ASSET_DATA replies not stored, for the synchronisation's summary */
    char failed_names[ASSET_FAILED_NAMES_KEPT][LAZY_FETCH_PREFIX_SIZE]; /* the first of them */
    HASH_TABLE *digest_failures; /* path -> downloads of it that failed their check (int) */
};
AssetFetchState g_fetch = {};

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
struct KstrDeleter {
    void operator()(K_STR *s) const { free_kstr_ptr_nolog(s); }
};
struct ListDeleter {
    void operator()(LIST *l) const { list_destroy(&l); }
};
using KstrPtr = std::unique_ptr<K_STR, KstrDeleter>;
using CharPtr = std::unique_ptr<char, FreeDeleter>;
using ListPtr = std::unique_ptr<LIST, ListDeleter>;

int every_node(HASH_NODE *) { return TRUE; }

/* The keys of a table as a list of copies (NULL when it holds none). */
ListPtr all_keys(HASH_TABLE *table) {
    return ListPtr(table && table->nb_keys ? ht_search(table, every_node) : nullptr);
}

void ensure_request_tables() {
    if (!g_fetch.requests) {
        g_fetch.requests = new_ht(ASSET_REQUEST_BUCKETS);
        g_fetch.pending = 0;
    }
    if (!g_fetch.deferred) g_fetch.deferred = new_generic_list((size_t)-1);
}

bool ensure_state_table() {
    if (!g_cache_state) g_cache_state = new_ht(ASSET_STATE_BUCKETS);
    return g_cache_state != nullptr;
}

/* A path the server names that may be written below the cache: inside it, and none of the names
   the cache keeps for itself. */
bool is_safe_relative(const char *path) {
    return asset_path_is_safe(path) && manifest_path_is_safe(path) && !manifest_path_is_reserved(path);
}

/* "cache/<path>" into out; false when it does not fit. */
bool cache_path(char *out, size_t size, const char *path) {
    const int n = snprintf(out, size, "%s/%s", ASSET_CACHE_DIR, path);
    return n >= 0 && static_cast<size_t>(n) < size;
}

bool ring_empty() { return g_fetch.ring_read == g_fetch.ring_write; }

bool ring_push(AssetEntry *entry, const char *prefix) {
    const int next = (g_fetch.ring_write + 1) % LAZY_FETCH_RING_SIZE;
    if (next == g_fetch.ring_read) {
        g_fetch.lazy.overflows++;
        return false;
    }
    LazySlot &slot = g_fetch.ring[g_fetch.ring_write];
    slot.entry = entry;
    snprintf(slot.prefix, sizeof slot.prefix, "%s", prefix ? prefix : "");
    g_fetch.ring_write = next;
    return true;
}

int ring_count() { return (g_fetch.ring_write - g_fetch.ring_read + LAZY_FETCH_RING_SIZE) % LAZY_FETCH_RING_SIZE; }

int remove_one(const char *path, const struct stat *, int type, struct FTW *) {
    const int rc = type == FTW_DP ? rmdir(path) : unlink(path);
    if (rc != 0 && errno != ENOENT) {
        k_log(LOG_ERR, "asset cache: cannot remove %s: %s", path, strerror(errno));
        g_fetch.clear_failed = true;
    }
    return 0; /* go on: remove as much as can be removed */
}

}  // namespace

double asset_clock_now(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

size_t asset_dir_length(const char *path) {
    if (!path) return 0;
    const char *slash = strrchr(path, '/');
    if (!slash) return 0;
    const size_t len = static_cast<size_t>(slash - path);
    return len < ASSET_PATH_SIZE ? len : 0;
}

/* ------------------------------------------------------------------ session manifest index */

void manifest_dir_list_free(void *list) {
    LIST *l = static_cast<LIST *>(list);
    if (l) list_destroy(&l);
}

void session_manifest_index_free(void) {
    if (g_fetch.index_paths) destroy_ht(&g_fetch.index_paths);
    if (g_fetch.index_dirs) destroy_ht(&g_fetch.index_dirs);
}

void session_manifest_index(LIST *manifest) {
    session_manifest_index_free();
    g_fetch.index_paths = new_ht(ASSET_INDEX_PATH_BUCKETS);
    if (!g_fetch.index_paths) return;
    g_fetch.index_dirs = new_ht(ASSET_INDEX_DIR_BUCKETS);
    int dirs = 0;
    const size_t count = manifest ? manifest->nb_items : 0;
    if (manifest) {
        list_foreach(node, manifest) {
            AssetEntry *entry = static_cast<AssetEntry *>(node->ptr);
            if (!entry || !entry->relative_path[0]) continue;
            ht_put_ptr(g_fetch.index_paths, entry->relative_path, entry, NULL, NULL);
            const size_t dir_len = asset_dir_length(entry->relative_path);
            if (!dir_len || !g_fetch.index_dirs) continue;
            const std::string dir(entry->relative_path, dir_len);
            void *found = nullptr;
            LIST *files = nullptr;
            if (ht_get_ptr(g_fetch.index_dirs, dir.c_str(), &found) == TRUE) {
                files = static_cast<LIST *>(found);
            } else {
                files = new_generic_list(K_LIST_NO_LIMIT);
                if (!files) continue;
                if (ht_put_ptr(g_fetch.index_dirs, dir.c_str(), files, manifest_dir_list_free, NULL) != TRUE) {
                    list_destroy(&files);
                    continue;
                }
                dirs++;
            }
            list_push(files, entry, NULL);
        }
    }
    asset_resolve_set_listed_check(manifest_has_path, NULL);
    k_log(LOG_INFO, "asset index: %zu manifest entries retained for lazy fetch (%d directories indexed)", count, dirs);
}

AssetEntry *manifest_index_entry(const char *path) {
    void *found = nullptr;
    if (!g_fetch.index_paths || !path || !path[0] || ht_get_ptr(g_fetch.index_paths, path, &found) != TRUE) return NULL;
    return static_cast<AssetEntry *>(found);
}

LIST *manifest_index_dir(const char *dir) {
    void *found = nullptr;
    if (!g_fetch.index_dirs || !dir || !dir[0] || ht_get_ptr(g_fetch.index_dirs, dir, &found) != TRUE) return NULL;
    return static_cast<LIST *>(found);
}

const char *manifest_entry_lookup(const char *path, void *) {
    const AssetEntry *entry = manifest_index_entry(path);
    return entry ? entry->sha256 : NULL;
}

int manifest_has_path(const char *path, void *) {
    if (!path || !g_fetch.index_paths) return 1;
    return manifest_index_entry(path) ? 1 : 0;
}

/* ------------------------------------------------------------------ download cache state */

void asset_fetch_state_load(void) {
    if (!ensure_state_table()) return;
    FILE *f = fopen(ASSET_STATE_FILE, "r");
    if (!f) {
        k_log(LOG_DEBUG, "asset cache state: none yet (%s)", ASSET_STATE_FILE);
        return;
    }
    char *raw = nullptr;
    size_t cap = 0;
    ssize_t got;
    int loaded = 0;
    while ((got = getline(&raw, &cap, f)) >= 0) {
        size_t len = static_cast<size_t>(got);
        /* A line too long for the format is skipped whole: read in pieces, its tail would name
           some other path. A NUL byte would cut the path short. */
        if (len >= ASSET_STATE_LINE_SIZE || memchr(raw, '\0', len)) continue;
        char *line = raw;
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
        char *tab = strchr(line, '\t');
        if (!tab || tab == line) continue;
        *tab = '\0';
        const char *hash = tab + 1;
        if (strlen(hash) != ASSET_SHA256_HEX_LEN) continue;
        if (ht_get_node(g_cache_state, line)) continue;
        if (ht_put_string(g_cache_state, line, hash) == TRUE) loaded++;
    }
    free(raw);
    fclose(f);
    k_log(LOG_INFO, "asset cache state: %d entr(ies) loaded", loaded);
}

void asset_fetch_state_save(void) {
    if (!g_cache_state) return;
    std::string text;
    int written = 0;
    ListPtr keys = all_keys(g_cache_state);
    if (keys) {
        list_foreach(node, keys.get()) {
            const char *path = static_cast<const char *>(node->ptr);
            char *hash = nullptr;
            if (ht_get_string(g_cache_state, path, &hash) != TRUE || !hash) continue;
            text.append(path).append("\t").append(hash).append("\n");
            written++;
        }
    }
    /* Written aside and renamed, so a failed save never leaves a truncated state behind. */
    errno = 0;
    const int rc = k_file_replace(ASSET_STATE_FILE, text.data(), text.size(), 0666);
    if (rc != K_FILE_REPLACED) {
        const char *why = strerror(errno ? errno : EIO);
        if (rc == K_FILE_REPLACE_NO_TEMP)
            k_log(LOG_WARNING, "asset cache state: cannot write %s: %s", ASSET_STATE_FILE, why);
        else
            k_log(LOG_ERR, "asset cache state: failed to write %s: %s", ASSET_STATE_FILE, why);
        return;
    }
    g_fetch.state_dirty = false;
    k_log(LOG_INFO, "asset cache state: %d entr(ies) written", written);
}

void asset_fetch_state_flush(void) {
    if (g_cache_state && g_fetch.state_dirty) asset_fetch_state_save();
}

int asset_fetch_state_dirty(void) { return g_fetch.state_dirty ? 1 : 0; }

int asset_fetch_state_prune(AssetManifestLookupFn lookup, void *user, int *out_stale, int *out_orphaned) {
    int stale = 0, orphaned = 0, removed = 0;
    if (out_stale) *out_stale = 0;
    if (out_orphaned) *out_orphaned = 0;
    if (!g_cache_state || !lookup) return 0;
    std::vector<std::string> drop;
    drop.reserve(ASSET_PRUNE_INITIAL);
    ListPtr keys = all_keys(g_cache_state);
    if (keys) {
        list_foreach(node, keys.get()) {
            const char *path = static_cast<const char *>(node->ptr);
            char *have = nullptr;
            ht_get_string(g_cache_state, path, &have);
            const char *want = lookup(path, user);
            if (want && have && strcmp(want, have) == 0) continue;
            if (want)
                stale++;
            else
                orphaned++;
            drop.emplace_back(path);
        }
    }
    for (const std::string &path : drop) {
        char full[MANIFEST_FULL_PATH_SIZE];
        if (!is_safe_relative(path.c_str())) {
            /* The state file is ours, but a damaged or edited one must not delete outside the cache. */
            k_log(LOG_WARNING, "asset cache: state entry '%s' is not a safe path — dropped", path.c_str());
        } else if (cache_path(full, sizeof full, path.c_str()) && unlink(full) == 0) {
            removed++;
        }
        ht_remove(g_cache_state, path.c_str());
        g_fetch.state_dirty = true;
    }
    if (out_stale) *out_stale = stale;
    if (out_orphaned) *out_orphaned = orphaned;
    if (removed > 0) {
        k_log(LOG_INFO, "asset cache: pruned %d file(s) — %d stale, %d orphaned", removed, stale, orphaned);
        asset_fetch_state_save();
    }
    return removed;
}

int asset_fetch_cache_clear(void) {
    g_fetch.clear_failed = false;
    struct stat st;
    if (lstat(ASSET_CACHE_DIR, &st) == 0) {
        /* Depth first and physical: a directory is emptied before it goes, and a link is removed
           as a link, never followed out of the cache. */
        if (nftw(ASSET_CACHE_DIR, remove_one, 16, FTW_DEPTH | FTW_PHYS) != 0) g_fetch.clear_failed = true;
    } else if (errno != ENOENT) {
        g_fetch.clear_failed = true;
    }
    if (g_cache_state) destroy_ht(&g_cache_state);
    g_cache_state = new_ht(ASSET_STATE_BUCKETS);
    g_fetch.state_dirty = false;
    if (g_fetch.clear_failed) {
        k_log(LOG_ERR, "asset cache: failed to clear %s", ASSET_CACHE_DIR);
        return FALSE;
    }
    k_log(LOG_INFO, "asset cache: cleared %s", ASSET_CACHE_DIR);
    return TRUE;
}

void asset_fetch_shutdown(void) {
    asset_fetch_state_flush();
    if (g_cache_state) destroy_ht(&g_cache_state);
    if (g_fetch.requests) destroy_ht(&g_fetch.requests);
    if (g_fetch.deferred) list_destroy(&g_fetch.deferred);
    if (g_fetch.digest_failures) destroy_ht(&g_fetch.digest_failures);
    g_fetch.pending = 0;
    g_fetch.data_failures = 0;
}

/* ------------------------------------------------------------------ requests and replies */

void asset_fetch_reset(void) {
    ensure_request_tables();
    g_fetch.pending = 0;
}

int asset_fetch_track(const char *path, const char *expected_sha) {
    ensure_request_tables();
    if (!path) return 0;
    if (!g_fetch.requests) {
        k_log(LOG_ERR, "asset_fetch: cannot track '%s'", path);
        return 0;
    }
    if (ht_get_node(g_fetch.requests, path)) return 0;
    AssetRequest *request = NULL;
    K_ALLOC(request, AssetRequest, 1);
    if (!request) {
        k_log(LOG_ERR, "asset_fetch: out of memory tracking '%s'", path);
        return 0;
    }
    if (expected_sha) {
        snprintf(request->expected_sha, sizeof request->expected_sha, "%s", expected_sha);
        request->has_expected = 1;
    }
    if (ht_put_ptr(g_fetch.requests, path, request, free, NULL) != TRUE) {
        free(request);
        k_log(LOG_ERR, "asset_fetch: cannot track '%s'", path);
        return 0;
    }
    g_fetch.pending++;
    return 1;
}

/* Takes the request of path out of the table; true (and a copy in *out when given) when it was there. */
static bool take_request(const char *path, AssetRequest *out) {
    void *found = nullptr;
    if (!g_fetch.requests || !path || !path[0] || ht_get_ptr(g_fetch.requests, path, &found) != TRUE) return false;
    if (out) *out = *static_cast<AssetRequest *>(found);
    ht_remove(g_fetch.requests, path);
    if (g_fetch.pending > 0) g_fetch.pending--;
    return true;
}

int asset_fetch_untrack(const char *path) { return take_request(path, nullptr) ? 1 : 0; }

/* A request of the given type with one string, through the shared header. */
static bool send_path_request(NETWORK *connection, int type, const char *text) {
    NETW_MSG *msg = NULL;
    if (create_msg(&msg) != TRUE) return false;
    if (msg_begin(msg, type) != TRUE || add_strdup_to_msg(msg, text) != TRUE) {
        delete_msg(&msg);
        return false;
    }
    return msg_send(connection, &msg) == TRUE;
}

int asset_fetch_request(NETWORK *connection, const char *path, const char *expected_sha) {
    __k_assert(connection, return 0);
    __k_assert(path, return 0);
    if (!asset_fetch_track(path, expected_sha)) return 0;
    if (!send_path_request(connection, MSG_ASSET_REQUEST, path)) {
        asset_fetch_untrack(path);
        return 0;
    }
    return 1;
}

int asset_fetch_request_prefix(NETWORK *connection, const char *prefix) {
    __k_assert(connection, return 0);
    __k_assert(prefix, return 0);
    return send_path_request(connection, MSG_ASSET_REQUEST_PREFIX, prefix) ? 1 : 0;
}

int asset_fetch_request_dir(NETWORK *connection, const char *dir, AssetEntry *const *entries, size_t count) {
    __k_assert(connection, return 0);
    __k_assert(dir, return 0);
    std::vector<const char *> newly;
    for (size_t i = 0; i < count; i++) {
        if (entries[i] && asset_fetch_track(entries[i]->relative_path, entries[i]->sha256))
            newly.push_back(entries[i]->relative_path);
    }
    if (newly.empty()) return 0;
    const std::string prefix = std::string(dir) + "/";
    if (asset_fetch_request_prefix(connection, prefix.c_str()) == 1) return static_cast<int>(newly.size());
    /* Left tracked, they would count as in flight for ever and block their own requests. */
    for (const char *path : newly) asset_fetch_untrack(path);
    return 0;
}

namespace {

/* Downloads of a path that failed their check so far this session. */
int digest_failures_of(const char *path) {
    int64_t n = 0;
    return g_fetch.digest_failures && ht_get_int(g_fetch.digest_failures, path, &n) == TRUE ? static_cast<int>(n) : 0;
}

/* A download that failed its check: once more through the lazy queue while tries are left. */
void digest_failed(const char *path) {
    if (!g_fetch.digest_failures) g_fetch.digest_failures = new_ht(ASSET_REQUEST_BUCKETS);
    const int failures = digest_failures_of(path) + 1;
    if (g_fetch.digest_failures) ht_put_int(g_fetch.digest_failures, path, failures);
    AssetEntry *listed = manifest_index_entry(path);
    if (failures < ASSET_DIGEST_TRIES && listed && ring_push(listed, "")) {
        k_log(LOG_WARNING, "asset_fetch: asking once more for '%s'", path);
    } else if (failures >= ASSET_DIGEST_TRIES) {
        k_log(LOG_ERR, "asset_fetch: '%s' failed its SHA-256 check %d times; it stays missing this session", path,
              failures);
    }
}

int store_data(NETW_MSG *msg, std::string *named) {
    char *path_raw = NULL;
    int compressed = 0;
    K_STR *payload_raw = NULL;
    get_str_from_msg(msg, &path_raw);
    get_int_from_msg(msg, &compressed);
    get_kstr_from_msg(msg, &payload_raw);
    CharPtr path(path_raw);
    KstrPtr payload(payload_raw);
    if (path) *named = path.get();
    if (!path || !payload) {
        k_log(LOG_ERR, "asset_fetch: MSG_ASSET_DATA missing path or payload");
        return 0;
    }
    /* The server names the file: a name that could leave the cache, or that the cache keeps for
       itself (its state file, say), is refused before anything. */
    if (!is_safe_relative(path.get())) {
        if (manifest_path_is_reserved(path.get()))
            k_log(LOG_ERR, "asset_fetch: refusing '%s': a name the cache keeps for itself", path.get());
        else
            k_log(LOG_ERR, "asset_fetch: refusing unsafe path '%.*s'", MANIFEST_LOGGED_PATH_MAX, path.get());
        return 0;
    }
    AssetRequest request = {};
    take_request(path.get(), &request);

    KstrPtr inflated;
    const K_STR *bytes = payload.get();
    if (compressed) {
        inflated.reset(unzip_kstr(payload.get()));
        if (!inflated) {
            k_log(LOG_ERR, "asset_fetch: failed to decompress '%s'", path.get());
            return 0;
        }
        bytes = inflated.get();
        k_log(LOG_DEBUG, "asset_fetch: decompressed %s: %zu bytes", path.get(), bytes->written);
    }

    /* Checked before anything is written: bytes that fail it never replace a cached copy. */
    const void *data = bytes->data ? bytes->data : "";
    const KstrPtr actual(request.has_expected ? k_digest_sha256_hex(data, bytes->written) : nullptr);
    if (actual && strcmp(actual->data, request.expected_sha) != 0) {
        k_log(LOG_ERR, "asset_fetch: SHA-256 mismatch for '%s' after download!", path.get());
        digest_failed(path.get());
        return 0;
    }
    if (!manifest_save_file(ASSET_CACHE_DIR, path.get(), data, bytes->written)) {
        k_log(LOG_ERR, "asset_fetch: failed to save '%s' to cache", path.get());
        return 0;
    }
    k_log(LOG_INFO, "cached: %s (%zu bytes%s)", path.get(), bytes->written, compressed ? ", was compressed" : "");
    if (request.has_expected && strlen(request.expected_sha) == ASSET_SHA256_HEX_LEN && ensure_state_table()) {
        if (ht_put_string(g_cache_state, path.get(), request.expected_sha) == TRUE) g_fetch.state_dirty = true;
    }
    asset_resolve_bump_generation();
    return 1;
}

}  // namespace

int asset_fetch_handle_data(NETW_MSG *msg) {
    __k_assert(msg, return 0);
    std::string path;
    const int stored = store_data(msg, &path);
    if (!stored) {
        if (g_fetch.data_failures < ASSET_FAILED_NAMES_KEPT)
            snprintf(g_fetch.failed_names[g_fetch.data_failures], LAZY_FETCH_PREFIX_SIZE, "%s",
                     path.empty() ? "(no path)" : path.c_str());
        g_fetch.data_failures++;
    }
    return stored;
}

int asset_fetch_failure_count(void) { return g_fetch.data_failures; }

const char *asset_fetch_failure_name(int i) {
    return i >= 0 && i < g_fetch.data_failures && i < ASSET_FAILED_NAMES_KEPT ? g_fetch.failed_names[i] : nullptr;
}

int asset_fetch_pump(NETWORK *connection, size_t timeout_us) {
    ensure_request_tables();
    __k_assert(connection, return -1);
    /* A time-out of 0 would wait for ever: with no time left, only look. Silence is the caller's to
       judge (a pump lasts 2 ms): the quiet wait, which also ends when the link goes. */
    K_STR *raw = timeout_us ? netw_await_msg(connection, ASSET_FETCH_POLL_US, timeout_us, NETW_GONE, nullptr)
                            : netw_get_msg(connection);
    if (!raw) return -1;
    /* What a server sends may come again and again: no line of its handling repeats unbounded. */
    k_log_guard_flush();
    K_LOG_GUARD_SCOPE guard;
    /* Only the fetch's own answers are parsed here; any other message waits whole for its reader
       and is parsed once, there, so that a large one is never held twice. */
    const int type = netw_msg_get_type(raw);
    if (type != MSG_ASSET_DATA && type != MSG_PING) {
        asset_fetch_defer(raw, type);
        return 0;
    }
    NETW_MSG *msg = make_msg_adopting_str(&raw);
    if (!msg) {
        k_log(LOG_ERR, "asset_fetch: cannot deserialize inbound message");
        return 0;
    }
    int first = 0;
    get_int_from_msg(msg, &first); /* the type, read above */
    if (type == MSG_ASSET_DATA) {
        asset_fetch_handle_data(msg);
        delete_msg(&msg);
        return 1;
    }
    msg_answer_ping(connection, msg);
    delete_msg(&msg);
    return 0;
}

namespace {

/* True the first time a type is held back in this hold (a full memory says nothing more). */
bool first_of_hold(int type) {
    AssetFetchState &f = g_fetch;
    int *const end = f.deferred_said + f.deferred_said_count;
    if (f.deferred_said_count == ASSET_DEFER_TYPES_SAID || std::find(f.deferred_said, end, type) != end) return false;
    f.deferred_said[f.deferred_said_count++] = type;
    return true;
}

bool hold_back(K_STR *raw, int type) {
    ensure_request_tables();
    if (g_fetch.deferred && g_fetch.deferred->nb_items == 0) g_fetch.deferred_said_count = 0;
    if (!g_fetch.deferred || list_push(g_fetch.deferred, raw, free_kstr_ptr) != TRUE) {
        k_log(LOG_ERR, "asset_fetch: cannot defer message type 0x%04x — dropping", type);
        free_kstr(raw);
        return false;
    }
    return true;
}

}  // namespace

void asset_fetch_defer(K_STR *raw, int type) {
    if (!raw || !hold_back(raw, type)) return;
    if (first_of_hold(type))
        k_log(LOG_DEBUG, "asset_fetch: deferred message type 0x%04x (%d queued)", type,
              static_cast<int>(g_fetch.deferred->nb_items));
}

void asset_fetch_keep_deferred(K_STR *raw, int type) {
    if (!raw) return;
    /* Back into the hold it came from, even when it was the only one held. */
    const int said = g_fetch.deferred_said_count;
    if (hold_back(raw, type)) g_fetch.deferred_said_count = said;
}

K_STR *asset_fetch_take_deferred(void) {
    if (!g_fetch.deferred) return NULL;
    return list_shift(g_fetch.deferred, K_STR);
}

int asset_fetch_pending_count(void) { return g_fetch.pending; }

int asset_fetch_deferred_count(void) { return g_fetch.deferred ? static_cast<int>(g_fetch.deferred->nb_items) : 0; }

/* ------------------------------------------------------------------ lazy fetch */

void lazy_fetch_set_connection(NETWORK *connection) { g_fetch.lazy_connection = connection; }

void asset_resolve_miss(const char *path, void *) {
    if (!g_fetch.lazy_connection || !path || !path[0]) return;
    AssetEntry *entry = manifest_index_entry(path);
    if (entry) {
        /* Its tries were spent on bytes that failed their check: asking again would get the same. */
        if (digest_failures_of(path) < ASSET_DIGEST_TRIES) ring_push(entry, "");
        return;
    }
    const size_t len = strlen(path);
    if (len < LAZY_FETCH_DIR_PATH_MAX && manifest_index_dir(path)) {
        /* A cut name would ask the server for some other directory. */
        if (len >= LAZY_FETCH_PREFIX_SIZE) {
            k_log(LOG_NOTICE, "lazy fetch: directory name of %zu characters is too long to queue", len);
            return;
        }
        if (ring_push(NULL, path)) k_log(LOG_DEBUG, "lazy fetch: queued prefix '%s/'", path);
        return;
    }
    g_fetch.lazy.misses_not_listed++;
    if (g_fetch.lazy.misses_kept < LAZY_FETCH_MISSES_KEPT) {
        snprintf(g_fetch.lazy.misses[g_fetch.lazy.misses_kept], LAZY_FETCH_PREFIX_SIZE, "%s", path);
        g_fetch.lazy.misses_kept++;
    }
}

void lazy_fetch_pump(void) {
    if (!g_fetch.lazy_connection || ring_empty()) return;
    const double now = asset_clock_now();
    if (now - g_fetch.lazy_second_start >= 1.0) {
        g_fetch.lazy_second_start = now;
        g_fetch.lazy_sent_this_second = 0;
    }
    while (!ring_empty() && g_fetch.lazy_sent_this_second < g_client_config.asset_lazy_max_req_per_sec &&
           asset_fetch_pending_count() < g_client_config.asset_sync_window) {
        const LazySlot slot = g_fetch.ring[g_fetch.ring_read];
        g_fetch.ring_read = (g_fetch.ring_read + 1) % LAZY_FETCH_RING_SIZE;
        if (slot.entry) {
            if (asset_fetch_request(g_fetch.lazy_connection, slot.entry->relative_path, slot.entry->sha256) == 1) {
                g_fetch.lazy_sent_this_second++;
                g_fetch.lazy.requests_sent++;
            }
            continue;
        }
        LIST *files = manifest_index_dir(slot.prefix);
        if (!files) continue;
        std::vector<AssetEntry *> entries;
        entries.reserve(files->nb_items);
        list_foreach(node, files) entries.push_back(static_cast<AssetEntry *>(node->ptr));
        const int newly = asset_fetch_request_dir(g_fetch.lazy_connection, slot.prefix, entries.data(), entries.size());
        if (newly > 0) {
            g_fetch.lazy_sent_this_second++;
            g_fetch.lazy.requests_sent++;
            g_fetch.lazy.batched_files += newly;
        }
    }
}

void lazy_fetch_clear(void) {
    g_fetch.ring_read = g_fetch.ring_write = 0;
    g_fetch.lazy_second_start = 0.0; /* a fresh rate window for whatever is queued next */
    g_fetch.lazy_sent_this_second = 0;
}

void lazy_fetch_get_stats(LazyFetchStats *out) {
    if (!out) return;
    *out = g_fetch.lazy;
    out->queued = ring_count();
}

void lazy_fetch_report(void) {
    k_log(LOG_INFO,
          "lazy fetch: %d request(s) issued covering %d batched file(s), %d still queued, %d dropped (queue full), %d "
          "miss(es) not in the manifest",
          g_fetch.lazy.requests_sent, g_fetch.lazy.batched_files, ring_count(), g_fetch.lazy.overflows,
          g_fetch.lazy.misses_not_listed);
    for (int i = 0; i < g_fetch.lazy.misses_kept; i++)
        k_log(LOG_INFO, "lazy fetch: not in manifest e.g. '%s'", g_fetch.lazy.misses[i]);
}
