/*
 * Keeps blobs as plain files whose paths are computed from a hash of the key, so a lookup needs no
 * index and no search. Put, get and remove all build their path with k_disk_cache_path: a put
 * fills a temporary file and renames it onto that path, a get opens it, checks the open file and
 * reads it whole. Size, prune, group prune and expire instead start from list_dir, which turns a
 * directory into Entry records, and the deleting ones unlink by the names found there. The cache
 * record is not changed between open and close; the counter behind temporary names is the mutable
 * state that callers in one process share.
 */
#include "k_disk_cache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "k_hash.h"

/* The directory calls of the cache (enumeration with sizes and times, replacing rename, deletion
   telling a missing file apart) are POSIX here; paths are UTF-8 bytes as given. */

namespace {

/* Attempts at a temporary name before a put gives up: a name is only taken again by a leftover
   of an earlier process with the same id, or by a writer in another process namespace. */
constexpr int TEMP_NAME_ATTEMPTS = 16;

// Shared by all caches of the process. Relaxed order is enough, since the values only have to
// differ and no other data is handed over through the counter.
std::atomic<uint64_t> g_temp_counter{0};

// What one listing saw of one file. The file may be replaced or deleted by another writer before
// the record is used, so size and last_use are a snapshot.
struct Entry {
    char name[K_DISK_CACHE_NAME_MAX + 1];
    uint64_t size;
    int64_t last_use;
    int cache; /* index in the group, 0 for a single cache */
};

// Decides which files maintenance may count and delete, so foreign files in the directory are left
// alone. A suffix that does not begin with '.' makes an entry that get finds but size, prune and
// expire pass over.
bool is_entry_name(const char *name) {
    // The scan stops after 96 bytes, so a longer name yields 96 and is refused by the next test.
    const size_t len = strnlen(name, K_DISK_CACHE_NAME_MAX + 1);
    if (len < K_DISK_CACHE_HASH_DIGITS || len > K_DISK_CACHE_NAME_MAX) return false;
    for (size_t i = 0; i < K_DISK_CACHE_HASH_DIGITS; i++) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // At least 32 characters are present here, so this index reaches the terminator at the
    // furthest.
    return name[K_DISK_CACHE_HASH_DIGITS] == '\0' || name[K_DISK_CACHE_HASH_DIGITS] == '.';
}

/* The access time, or the write time when the access time lies within the first second of 1970
   (a file system that keeps none). */
int64_t last_use_of(const struct stat &st) {
    if (st.st_atim.tv_sec != 0) return static_cast<int64_t>(st.st_atim.tv_sec);
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

/* Appends the entries of one directory; false when it cannot be read or memory runs out. */
bool list_dir(const char *dir, int cache_index, std::vector<Entry> *out) {
    DIR *d = opendir(dir);
    if (!d) return false;
    // Files are examined relative to the open directory, which saves building a path for each. The
    // descriptor belongs to d and goes away with closedir.
    const int dfd = dirfd(d);
    bool ok = true;
    // Growing the list can throw; catching it here lets closedir run and turns the exception into
    // a plain failure.
    try {
        errno = 0;
        while (const dirent *de = readdir(d)) {
            if (!is_entry_name(de->d_name)) continue;
            struct stat st;
            /* A link is not a regular file, whatever it points to. */
            if (fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            // Capacity goes 256, 512, 1024 and so on, so the push_back below finds room already
            // reserved.
            if (out->size() == out->capacity()) out->reserve(std::max<size_t>(K_DISK_CACHE_LIST_START, out->size() * 2));
            Entry e{};
            // Fits with its zero, because is_entry_name let through at most 95 bytes.
            memcpy(e.name, de->d_name, strlen(de->d_name) + 1);
            e.size = static_cast<uint64_t>(st.st_size);
            e.last_use = last_use_of(st);
            e.cache = cache_index;
            out->push_back(e);
            errno = 0;
        }
        if (errno != 0) ok = false;
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    closedir(d);
    return ok;
}

/* Deletes a file; true when it is gone, also when it was already. */
bool remove_file(const char *path) { return unlink(path) == 0 || errno == ENOENT; }

/* Deletes entries oldest first, stopping once *sum is within max_bytes (0: removes them all).
   Returns the count removed. */
int remove_oldest(const std::vector<const char *> &dirs, std::vector<Entry> &entries, size_t max_bytes,
                  unsigned long long *sum) {
    // Times are whole seconds, and entries with equal times come in no particular order.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.last_use < b.last_use; });
    int removed = 0;
    for (const Entry &e : entries) {
        // With sizes 40, 30 and 50 from oldest to newest and a budget of 60, the sum goes from 120
        // to 80 to 50 and the newest entry stays.
        if (max_bytes != 0 && *sum <= max_bytes) break;
        char path[K_DISK_CACHE_PATH_MAX];
        // e.cache selects the directory, so dirs must be indexed the same way as the cache_index
        // values given to list_dir.
        const int n = snprintf(path, sizeof path, "%s/%s", dirs[static_cast<size_t>(e.cache)], e.name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
        // A file that cannot be deleted keeps its bytes in the sum, so the loop goes on to newer
        // entries to meet the budget. One that was already gone counts as removed, as its bytes
        // were in the sum too.
        if (!remove_file(path)) continue;
        removed++;
        *sum -= e.size;
    }
    return removed;
}

unsigned long long total_of(const std::vector<Entry> &entries) {
    unsigned long long sum = 0;
    for (const Entry &e : entries) sum += e.size;
    return sum;
}

// A single write may take fewer bytes than asked, hence the loop. With len 0 nothing is written
// and data may be NULL.
bool write_all(int fd, const unsigned char *data, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool read_all(int fd, unsigned char *data, size_t len) {
    while (len > 0) {
        const ssize_t n = read(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The file ended before the length measured by the caller, so the content is incomplete
        // and the read fails.
        if (n == 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

/* Creates a temporary file of its own next to the entry at path (whose name starts with the 32
   digits): same digits, '.', this process's id and a counter, ".tmp". Exclusive creation, so
   another writer's file is never truncated, and no link is followed. -1 on failure. */
int open_temporary(const K_DISK_CACHE *cache, const char *path, char *temp, size_t temp_size) {
    // path must have been built for this same cache: skipping its directory and the '/' lands on
    // the hash digits.
    const char *name = path + strlen(cache->dir) + 1;
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; attempt++) {
        const uint64_t unique = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
        // The precision copies the 32 digits and drops the entry's suffix. Process id 1234 and
        // counter 0 append ".4d2-0.tmp". The '.' after the digits makes is_entry_name accept the
        // name, so prune and expire can clear a leftover.
        const int n = snprintf(temp, temp_size, "%s/%.*s.%lx-%" PRIx64 ".tmp", cache->dir, K_DISK_CACHE_HASH_DIGITS,
                               name, static_cast<unsigned long>(getpid()), unique);
        if (n < 0 || static_cast<size_t>(n) >= temp_size) return -1;
        const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Only a name that is taken is worth another try; a missing directory or a full disk would
        // fail the same way under a new name.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

K_DISK_CACHE *k_disk_cache_open(const char *dir) {
    __k_assert(dir, return NULL);
    // Trailing separators go, so "/var/cache//" becomes "/var/cache", while a lone "/" keeps its
    // one character.
    size_t len = strlen(dir);
    while (len > 1 && (dir[len - 1] == '/' || dir[len - 1] == '\\')) len--;
    // 3999 characters of directory, a '/', a 95-byte name and the zero make exactly
    // K_DISK_CACHE_PATH_MAX, so an accepted directory leaves room for the longest entry name.
    if (len == 0 || len > K_DISK_CACHE_DIR_MAX) {
        k_log(LOG_ERR, "disk cache: unusable directory name");
        return NULL;
    }
    K_DISK_CACHE *cache = NULL;
    K_ALLOC(cache, K_DISK_CACHE, 1);
    __k_assert(cache, return NULL);
    K_ALLOC(cache->dir, char, len + 1);
    if (!cache->dir) {
        free(cache);
        return NULL;
    }
    memcpy(cache->dir, dir, len);
    struct stat st;
    // stat follows links, so a link to a directory is accepted. This holds for the moment of
    // opening; if the directory vanishes later, the calls that need it fail.
    if (stat(cache->dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        k_log(LOG_ERR, "disk cache: %s is not a directory", cache->dir);
        free(cache->dir);
        free(cache);
        return NULL;
    }
    return cache;
}

void k_disk_cache_close(K_DISK_CACHE **cache) {
    if (!cache || !*cache) return;
    K_FREE((*cache)->dir);
    K_FREE(*cache);
}

// The string belongs to the cache and is valid until it is closed.
const char *k_disk_cache_dir(const K_DISK_CACHE *cache) { return cache ? cache->dir : ""; }

// Computes the path without touching the disk, so success says nothing about whether the entry
// exists.
int k_disk_cache_path(const K_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix, char *out,
                      size_t out_size) {
    __k_assert(cache, return FALSE);
    __k_assert(key, return FALSE);
    __k_assert(out, return FALSE);
    if (!suffix) suffix = "";
    // Refusing separators keeps the entry directly inside the cache's directory.
    if (strlen(suffix) > K_DISK_CACHE_SUFFIX_MAX || strpbrk(suffix, "/\\")) return FALSE;
    uint64_t h[2];
    // The key itself is not stored, so two keys with the same 128-bit hash and suffix would share
    // one file. Changing the seed or the hash makes existing entries unreachable by key.
    murmur_hash3_x64_128(key, key_len, K_DISK_CACHE_SEED, h);
    char name[K_DISK_CACHE_NAME_MAX + 1];
    const int n = snprintf(name, sizeof name, "%016" PRIx64 "%016" PRIx64 "%s", h[0], h[1], suffix);
    // 32 digits and the longest suffix of 63 give 95, which just fits.
    if (n < 0 || static_cast<size_t>(n) > K_DISK_CACHE_NAME_MAX) return FALSE;
    const int m = snprintf(out, out_size, "%s/%s", cache->dir, name);
    return m > 0 && static_cast<size_t>(m) < out_size ? TRUE : FALSE;
}

int k_disk_cache_put(const K_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix, const void *data,
                     size_t data_len) {
    __k_assert(cache, return FALSE);
    // NULL with length 0 is valid and stores an empty entry.
    if (!data && data_len > 0) return FALSE;
    char path[K_DISK_CACHE_PATH_MAX];
    if (!k_disk_cache_path(cache, key, key_len, suffix, path, sizeof path)) return FALSE;
    char temp[K_DISK_CACHE_PATH_MAX] = "";
    const int fd = open_temporary(cache, path, temp, sizeof temp);
    if (fd < 0) {
        k_log(LOG_DEBUG, "disk cache: cannot write %s", temp);
        return FALSE;
    }
    bool ok = write_all(fd, static_cast<const unsigned char *>(data), data_len);
    // close stands first so that it runs even after a failed write; it can itself report a write
    // error that was delayed.
    ok = close(fd) == 0 && ok;
    // Both names are in one directory and so on one file system, which rename needs to replace the
    // entry in one step.
    ok = ok && rename(temp, path) == 0;
    if (!ok) {
        unlink(temp);
        k_log(LOG_DEBUG, "disk cache: cannot store %s", path);
        return FALSE;
    }
    return TRUE;
}

int k_disk_cache_get(const K_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix, size_t max_size,
                     void **out_data, size_t *out_len) {
    __k_assert(out_data, return FALSE);
    __k_assert(out_len, return FALSE);
    *out_data = NULL;
    *out_len = 0;
    __k_assert(cache, return FALSE);
    char path[K_DISK_CACHE_PATH_MAX];
    if (!k_disk_cache_path(cache, key, key_len, suffix, path, sizeof path)) return FALSE;
    /* Not blocking on open: something other than a regular file under an entry's name is a miss,
       not a wait. */
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FALSE;
    struct stat st;
    // Examines the open descriptor, not the path, so the size belongs to the file being read even
    // if a put replaces the entry meanwhile. The SIZE_MAX test keeps size + 1 below from wrapping
    // to 0.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > max_size || static_cast<uint64_t>(st.st_size) >= SIZE_MAX) {
        close(fd);
        return FALSE;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // The extra byte also makes the request nonzero for an empty entry, so NULL can only mean
    // failure.
    unsigned char *buffer = static_cast<unsigned char *>(malloc(size + 1));
    if (!buffer || !read_all(fd, buffer, size)) {
        free(buffer);
        close(fd);
        return FALSE;
    }
    close(fd);
    buffer[size] = 0;
    *out_data = buffer;
    *out_len = size;
    return TRUE;
}

// Removes just the entry with this suffix; others stored for the same key under different suffixes
// stay.
int k_disk_cache_remove(const K_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix) {
    __k_assert(cache, return FALSE);
    char path[K_DISK_CACHE_PATH_MAX];
    if (!k_disk_cache_path(cache, key, key_len, suffix, path, sizeof path)) return FALSE;
    return remove_file(path) ? TRUE : FALSE;
}

// Adds up file lengths, not the disk blocks they occupy.
int k_disk_cache_size(const K_DISK_CACHE *cache, size_t *total) {
    __k_assert(cache, return -1);
    __k_assert(total, return -1);
    *total = 0;
    std::vector<Entry> entries;
    if (!list_dir(cache->dir, 0, &entries)) return -1;
    *total = static_cast<size_t>(total_of(entries));
    return static_cast<int>(entries.size());
}

int k_disk_cache_prune(const K_DISK_CACHE *cache, size_t max_bytes) {
    __k_assert(cache, return -1);
    std::vector<Entry> entries;
    if (!list_dir(cache->dir, 0, &entries)) return -1;
    if (entries.empty()) return 0;
    unsigned long long sum = total_of(entries);
    // 0 has to be told apart here, as it asks for everything to go, whatever the sum.
    if (max_bytes != 0 && sum <= max_bytes) return 0;
    // The one-element list matches the index 0 that list_dir put into the entries.
    const int removed = remove_oldest({cache->dir}, entries, max_bytes, &sum);
    if (removed == 0) return 0;
    k_log(LOG_DEBUG, "disk cache: %s, removed %d entries, %llu bytes left", cache->dir, removed, sum);
    return removed;
}

// Entries of all caches are sorted together, so the oldest go first whichever cache holds them,
// and one cache may be emptied while another loses nothing. The caches need distinct directories,
// as one listed twice has its bytes counted twice.
int k_disk_cache_prune_group(K_DISK_CACHE *const *caches, int count, size_t max_bytes) {
    __k_assert(caches, return -1);
    if (count <= 0) return -1;
    std::vector<Entry> entries;
    // A NULL cache keeps its slot, so indexes still match: with caches A, NULL, B the entries of B
    // carry 2 and dirs[2] is its directory.
    std::vector<const char *> dirs(static_cast<size_t>(count), "");
    for (int i = 0; i < count; i++) {
        if (!caches[i]) continue;
        dirs[static_cast<size_t>(i)] = caches[i]->dir;
        // One unreadable directory ends the call before anything has been deleted.
        if (!list_dir(caches[i]->dir, i, &entries)) return -1;
    }
    unsigned long long sum = total_of(entries);
    if (entries.empty() || (max_bytes != 0 && sum <= max_bytes)) return 0;
    const int removed = remove_oldest(dirs, entries, max_bytes, &sum);
    if (removed == 0) return 0;
    k_log(LOG_DEBUG, "disk cache: %d caches, removed %d entries, %llu bytes left", count, removed, sum);
    return removed;
}

int k_disk_cache_expire(const K_DISK_CACHE *cache, int64_t max_age) {
    __k_assert(cache, return -1);
    // Unlike the 0 of a prune, which clears the cache, 0 here switches expiry off.
    if (max_age <= 0) return 0;
    std::vector<Entry> entries;
    if (!list_dir(cache->dir, 0, &entries)) return -1;
    const int64_t now = static_cast<int64_t>(time(NULL));
    int removed = 0;
    for (const Entry &e : entries) {
        // An age of exactly max_age is expired: with now 1000 and max_age 100, last use 900 goes
        // and 901 stays. A time in the future stays too.
        if (e.last_use > now - max_age) continue;
        char path[K_DISK_CACHE_PATH_MAX];
        const int n = snprintf(path, sizeof path, "%s/%s", cache->dir, e.name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
        if (remove_file(path)) removed++;
    }
    if (removed == 0) return 0;
    k_log(LOG_DEBUG, "disk cache: %s, removed %d entries unused for %lld s", cache->dir, removed,
          static_cast<long long>(max_age));
    return removed;
}
