#include "asset_fetch.h"

#include <dirent.h>
#include <fcntl.h>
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
#include "def_table.h"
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

/* Empties the directory dirfd (shown as shown), adopting dirfd: every entry is removed through
   the directory it stands in and no link is followed, so what a link points to is never reached;
   directories deeper than depth are left. Each failure is logged; false after any. */
bool empty_dir(int dirfd, const std::string &shown, int depth) {
    DIR *d = fdopendir(dirfd);
    if (!d) {
        k_log(LOG_ERR, "asset cache: cannot read %s: %s", shown.c_str(), strerror(errno));
        close(dirfd);
        return false;
    }
    bool ok = true;
    while (struct dirent *ent = readdir(d)) {
        const char *name = ent->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        const std::string path = shown + "/" + name;
        struct stat st;
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue; /* gone meanwhile */
        bool removed;
        if (!S_ISDIR(st.st_mode)) {
            removed = unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;
        } else if (depth <= 0) {
            errno = ELOOP;
            removed = false;
        } else {
            /* O_NOFOLLOW: a directory swapped for a link since the look is not entered. */
            const int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                removed = false;
            } else if (!empty_dir(sub, path, depth - 1)) {
                ok = false; /* said below */
                continue;
            } else {
                removed = unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
            }
        }
        if (!removed) {
            k_log(LOG_ERR, "asset cache: cannot remove %s: %s", path.c_str(), strerror(errno));
            ok = false;
        }
    }
    closedir(d);
    return ok;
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

namespace {

/* Why the state file cannot be read as one, or "" when fd is a regular file within the bound. */
std::string state_file_trouble(int fd, int open_errno) {
    if (fd < 0) return open_errno == ELOOP ? "is a symbolic link" : std::string("cannot be opened: ") + strerror(open_errno);
    struct stat st;
    if (fstat(fd, &st) != 0) return std::string("cannot be examined: ") + strerror(errno);
    if (S_ISFIFO(st.st_mode)) return "is a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (static_cast<uint64_t>(st.st_size) > ASSET_STATE_FILE_MAX)
        return "is larger than " + std::to_string(ASSET_STATE_FILE_MAX >> 20) + " MiB (" + std::to_string(st.st_size) +
               " bytes)";
    return "";
}

/* One line of the state file without its end, into the table; false when it is not a valid line. */
bool add_state_line(char *line, size_t len) {
    /* A NUL byte would cut the path short. */
    if (memchr(line, '\0', len)) return false;
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    char *tab = strchr(line, '\t');
    if (!tab || tab == line) return false;
    *tab = '\0';
    const char *hash = tab + 1;
    if (strlen(hash) != ASSET_SHA256_HEX_LEN || ht_get_node(g_cache_state, line)) return false;
    return ht_put_string(g_cache_state, line, hash) == TRUE;
}

/* Reads the lines of fd into the table, ASSET_STATE_FILE_MAX bytes at most; the entries added. */
int read_state_lines(int fd) {
    std::vector<char> block(ASSET_STATE_READ_BLOCK);
    char line[ASSET_STATE_LINE_SIZE];
    size_t len = 0;
    bool too_long = false; /* the line being read no longer fits: skipped whole, up to its end */
    int loaded = 0;
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            const char c = block[static_cast<size_t>(i)];
            /* A line too long for the format is skipped whole: read in pieces, its tail would
               name some other path. The end of line counts in the bound, as it always did. */
            if (!too_long && len + 1 < sizeof line)
                line[len++] = c;
            else
                too_long = true;
            if (c != '\n') continue;
            if (!too_long) {
                line[len] = '\0';
                if (add_state_line(line, len)) loaded++;
            }
            len = 0;
            too_long = false;
        }
        /* A file that grows while it is read is read no further than the bound. */
        total += static_cast<uint64_t>(n);
        if (total >= ASSET_STATE_FILE_MAX) break;
    }
    if (len > 0 && !too_long) {
        line[len] = '\0';
        if (add_state_line(line, len)) loaded++;
    }
    return loaded;
}

}  // namespace

void asset_fetch_state_load(void) {
    if (!ensure_state_table()) return;
    /* Planted there, a FIFO would block the start, a link could reach a device or a huge file:
       only a regular file of a bounded size is read, in lines of a bounded length. */
    const int fd = open(ASSET_STATE_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const int open_errno = errno;
    if (fd < 0 && (open_errno == ENOENT || open_errno == ENOTDIR)) {
        k_log(LOG_DEBUG, "asset cache state: none yet (%s)", ASSET_STATE_FILE);
        return;
    }
    const std::string trouble = state_file_trouble(fd, open_errno);
    if (!trouble.empty()) {
        if (fd >= 0) close(fd);
        char why[DEF_SET_ASIDE_WHY_SIZE], kept[DEF_SET_ASIDE_WHY_SIZE];
        if (def_set_aside(ASSET_STATE_FILE, "asset cache state", why, sizeof why, kept, sizeof kept))
            k_log(LOG_WARNING, "asset cache state: %s %s \u2014 kept as %s; every cached file is checked afresh",
                  ASSET_STATE_FILE, trouble.c_str(), kept);
        else
            k_log(LOG_WARNING,
                  "asset cache state: %s %s \u2014 cannot be kept aside (%s); every cached file is checked afresh",
                  ASSET_STATE_FILE, trouble.c_str(), why);
        return;
    }
    const int loaded = read_state_lines(fd);
    close(fd);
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

const char *asset_fetch_state_digest(const char *path) {
    char *digest = nullptr;
    if (!g_cache_state || !path || ht_get_string(g_cache_state, path, &digest) != TRUE) return NULL;
    return digest;
}

void asset_fetch_state_set(const char *path, const char *sha256) {
    if (!path || !path[0] || !ensure_state_table()) return;
    const char *had = asset_fetch_state_digest(path);
    if (!sha256) {
        if (had && ht_remove(g_cache_state, path) == TRUE) g_fetch.state_dirty = true;
        return;
    }
    if (had && strcmp(had, sha256) == 0) return;
    if (ht_put_string(g_cache_state, path, sha256) == TRUE) g_fetch.state_dirty = true;
}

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
    /* A damaged or planted state file must not delete outside the cache: each removal walks down
       from the cache's folder and follows no link, and a path that would leave is only dropped. */
    int ways_out = 0;
    std::string first_out;
    for (const std::string &path : drop) {
        const int rc = is_safe_relative(path.c_str()) ? manifest_remove_file(ASSET_CACHE_DIR, path.c_str()) : -1;
        if (rc == 1) removed++;
        if (rc < 0 && ways_out++ == 0) first_out = path;
        ht_remove(g_cache_state, path.c_str());
        g_fetch.state_dirty = true;
    }
    if (ways_out > 0)
        k_log(LOG_WARNING, "asset cache: %d state entr(ies) pointed out of %s or at its own files (the first '%.*s') "
                           "\u2014 dropped, nothing removed for them",
              ways_out, ASSET_CACHE_DIR, MANIFEST_LOGGED_PATH_MAX, first_out.c_str());
    if (out_stale) *out_stale = stale;
    if (out_orphaned) *out_orphaned = orphaned;
    if (removed > 0) {
        k_log(LOG_INFO, "asset cache: pruned %d file(s) — %d stale, %d orphaned", removed, stale, orphaned);
        asset_fetch_state_save();
    }
    return removed;
}

int asset_fetch_cache_clear(void) {
    bool ok = true;
    struct stat st;
    if (lstat(ASSET_CACHE_DIR, &st) != 0) {
        ok = errno == ENOENT;
        if (!ok) k_log(LOG_ERR, "asset cache: cannot examine %s: %s", ASSET_CACHE_DIR, strerror(errno));
    } else if (!S_ISDIR(st.st_mode)) {
        /* A link named "cache" goes itself, never what it points to. */
        ok = unlink(ASSET_CACHE_DIR) == 0 || errno == ENOENT;
        if (!ok) k_log(LOG_ERR, "asset cache: cannot remove %s: %s", ASSET_CACHE_DIR, strerror(errno));
    } else {
        const int top = open(ASSET_CACHE_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (top < 0) k_log(LOG_ERR, "asset cache: cannot open %s: %s", ASSET_CACHE_DIR, strerror(errno));
        ok = top >= 0 && empty_dir(top, ASSET_CACHE_DIR, ASSET_CLEAR_DEPTH_MAX);
        if (ok && rmdir(ASSET_CACHE_DIR) != 0) {
            k_log(LOG_ERR, "asset cache: cannot remove %s: %s", ASSET_CACHE_DIR, strerror(errno));
            ok = false;
        }
    }
    if (g_cache_state) destroy_ht(&g_cache_state);
    g_cache_state = new_ht(ASSET_STATE_BUCKETS);
    g_fetch.state_dirty = false;
    if (!ok) {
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
    if (request.has_expected && strlen(request.expected_sha) == ASSET_SHA256_HEX_LEN)
        asset_fetch_state_set(path.get(), request.expected_sha);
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
