/* The asset manifest: directory walk with SHA-256, its cache file, message 16 and the safe
   reading and saving of single assets. */
#include "asset_manifest.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "asset_resolver.h"
#include "def_table.h"
#include "k_files.h"
#include "k_hex.h"
#include "k_log.h"
#include "k_network_msg.h"

const char manifest_cache_file[] = MANIFEST_CACHE_DIR "/" MANIFEST_CACHE_FILE_NAME;

/* ------------------------------------------------------------------------------------------ */
/* Small text helpers                                                                          */


static bool is_lower_hex_digest(const char *text, size_t len) {
    if (len != ASSET_SHA256_HEX_LEN) return false;
    for (size_t i = 0; i < len; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

/* The directory given by the caller, less one trailing separator ("/" itself stays). */
static std::string strip_root(const char *dir) {
    std::string root(dir);
    if (root.size() > 1 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
    return root;
}

/* root + '/' + rel into a buffer of MANIFEST_FULL_PATH_SIZE; false when it does not fit. */
static bool join_path(char *out, const std::string &root, const char *rel) {
    const int n = snprintf(out, MANIFEST_FULL_PATH_SIZE, "%s/%s", root.c_str(), rel);
    return n >= 0 && n < MANIFEST_FULL_PATH_SIZE;
}

int manifest_path_is_safe(const char *relative_path) {
    /* The resolver's rules (relative, no backslash, no drive prefix, no "." or ".." component),
       plus what a manifest line and a file below a root also need. */
    if (!relative_path || !relative_path[0] || !asset_path_is_safe(relative_path)) return FALSE;
    const size_t len = strlen(relative_path);
    if (len >= ASSET_PATH_SIZE) return FALSE;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(relative_path[i]);
        if (c < 0x20 || c == 0x7f) return FALSE;
        if (c == '/' && (i == 0 || i + 1 == len || relative_path[i + 1] == '/')) return FALSE; /* empty component */
    }
    return TRUE;
}

int manifest_path_is_reserved(const char *relative_path) {
    if (!relative_path) return FALSE;
    static_assert(std::string_view(K_FILE_TEMP_INFIX).starts_with(MANIFEST_TEMP_SUFFIX), "a save's new file is reserved");
    static const char *const top[] = {MANIFEST_CACHE_STATE_NAME, MANIFEST_CACHE_FILE_NAME};
    for (const char *name : top) {
        const size_t n = strlen(name), t = strlen(MANIFEST_TEMP_SUFFIX);
        /* The file itself, and every name its saves write before their rename. */
        if (strncmp(relative_path, name, n) == 0 &&
            (relative_path[n] == '\0' || strncmp(relative_path + n, MANIFEST_TEMP_SUFFIX, t) == 0))
            return TRUE;
        /* The copies of it kept aside when it could not be read: ".bad", then ".bad.<n>". */
        const size_t b = strlen(DEF_SET_ASIDE_SUFFIX);
        if (strncmp(relative_path, name, n) == 0 && strncmp(relative_path + n, DEF_SET_ASIDE_SUFFIX, b) == 0) {
            const char *rest = relative_path + n + b;
            if (*rest == '\0') return TRUE;
            if (*rest == '.' && rest[1] && strspn(rest + 1, "0123456789") == strlen(rest + 1)) return TRUE;
        }
    }
    const size_t prefix = strlen(MANIFEST_PART_PREFIX), suffix = strlen(MANIFEST_PART_SUFFIX);
    for (const char *c = relative_path; *c;) {
        const char *end = strchr(c, '/');
        const size_t len = end ? static_cast<size_t>(end - c) : strlen(c);
        if (len >= prefix + suffix && strncmp(c, MANIFEST_PART_PREFIX, prefix) == 0 &&
            strncmp(c + len - suffix, MANIFEST_PART_SUFFIX, suffix) == 0)
            return TRUE;
        if (!end) break;
        c = end + 1;
    }
    return FALSE;
}

int manifest_is_chunk_file(const char *relative_path) {
    if (!relative_path || strncmp(relative_path, "maps/", 5) != 0) return FALSE;
    const char *rest = relative_path + 5;
    const char *slash = strchr(rest, '/');
    if (!slash || strchr(slash + 1, '/')) return FALSE;
    const char *p = slash + 1;
    const char *digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits || *p != '_') return FALSE;
    digits = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == digits) return FALSE;
    return strcmp(p, ".json") == 0 ? TRUE : FALSE;
}

void manifest_entry_free(void *entry) {
    if (entry) free(entry);
}

void manifest_free(LIST **manifest) {
    if (!manifest || !*manifest) return;
    list_destroy(manifest);
}

/* ------------------------------------------------------------------------------------------ */
/* SHA-256                                                                                     */

/* Fetched once: an implicit fetch on every initialisation costs more than hashing a small file. */
static const EVP_MD *sha256_md(void) {
    static EVP_MD *md = EVP_MD_fetch(NULL, "SHA256", NULL);
    return md;
}

enum HashStatus { HASH_DONE, HASH_CANNOT_OPEN, HASH_CANNOT_READ, HASH_OTHER_SIZE, HASH_STOPPED };

/* What a hash may ask of the file before and while it reads it. */
struct HashLimits {
    int64_t size;          /* the only size hashed, or -1 for any */
    MANIFEST_STOP_FN stop; /* asked before each block; NULL: never */
};

/* Hashes a regular file to its end. On success writes the digest text and the number of bytes
   hashed (the size the digest belongs to, whatever the file's status said before). */
static HashStatus hash_file(const char *path, char out_hex[ASSET_SHA256_SIZE], uint64_t *bytes_hashed,
                            const HashLimits &limits = {-1, nullptr}) {
    /* Non-blocking so that a FIFO in place of a file cannot stall the caller. */
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return HASH_CANNOT_OPEN;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return HASH_CANNOT_READ;
    }
    if (limits.size >= 0 && st.st_size != limits.size) {
        close(fd);
        return HASH_OTHER_SIZE;
    }
    /* One context per thread, initialised again for every file. */
    static thread_local std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx_holder(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_MD_CTX *ctx = ctx_holder.get();
    const EVP_MD *md = sha256_md();
    if (!ctx || !md || EVP_DigestInit_ex(ctx, md, NULL) != 1) {
        close(fd);
        return HASH_CANNOT_READ;
    }
    unsigned char block[MANIFEST_READ_BLOCK];
    const uint64_t expected = static_cast<uint64_t>(st.st_size);
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        if (limits.stop && limits.stop()) {
            close(fd);
            return HASH_STOPPED;
        }
        const ssize_t n = read(fd, block, sizeof(block));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (EVP_DigestUpdate(ctx, block, static_cast<size_t>(n)) != 1) {
            ok = false;
            break;
        }
        total += static_cast<uint64_t>(n);
        /* A short read that brings the count to the size the file had is its end: saves the
           final empty read, a third of the system calls of a small file. */
        if (static_cast<size_t>(n) < sizeof(block) && total == expected) break;
    }
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (ok && (EVP_DigestFinal_ex(ctx, digest, &digest_len) != 1 || digest_len != 32)) ok = false;
    if (!ok) return HASH_CANNOT_READ;
    char hex[ASSET_SHA256_SIZE];
    if (k_hex_encode_to(hex, sizeof(hex), digest, digest_len) != ASSET_SHA256_HEX_LEN) return HASH_CANNOT_READ;
    memcpy(out_hex, hex, sizeof(hex));
    *bytes_hashed = total;
    return HASH_DONE;
}

int manifest_compute_sha256(const char *filepath, char *out_hex, size_t out_size) {
    __k_assert(filepath, return FALSE);
    __k_assert(out_hex, return FALSE);
    if (out_size <= ASSET_SHA256_HEX_LEN) return FALSE;
    char hex[ASSET_SHA256_SIZE];
    uint64_t bytes = 0;
    switch (hash_file(filepath, hex, &bytes)) {
    case HASH_DONE:
        memcpy(out_hex, hex, sizeof(hex));
        return TRUE;
    case HASH_CANNOT_OPEN:
        k_log(LOG_DEBUG, "manifest_compute_sha256: cannot open %s", filepath);
        return FALSE;
    default:
        /* A digest of part of a file would be taken for the file's own. */
        k_log(LOG_DEBUG, "manifest_compute_sha256: cannot read %s to its end", filepath);
        return FALSE;
    }
}

int manifest_file_matches(const char *filepath, const char *sha256, uint32_t size, MANIFEST_STOP_FN stop) {
    __k_assert(filepath, return FALSE);
    __k_assert(sha256, return FALSE);
    char hex[ASSET_SHA256_SIZE];
    uint64_t bytes = 0;
    const HashLimits limits = {static_cast<int64_t>(size), stop};
    return hash_file(filepath, hex, &bytes, limits) == HASH_DONE && bytes == size && strcmp(hex, sha256) == 0 ? TRUE
                                                                                                            : FALSE;
}

/* ------------------------------------------------------------------------------------------ */
/* Cache file                                                                                  */

struct CacheLine {
    std::string path;
    int64_t mtime;
    unsigned long size;
    char sha256[ASSET_SHA256_SIZE];
};

/* Splits one line at its first three tabs. Lines of the wrong shape, with a digest that is not
   64 lower-case hex digits or with a path that no manifest may hold, are ignored. */
static bool parse_cache_line(char *line, CacheLine *out) {
    char *t1 = strchr(line, '\t');
    if (!t1) return false;
    char *t2 = strchr(t1 + 1, '\t');
    if (!t2) return false;
    char *t3 = strchr(t2 + 1, '\t');
    if (!t3) return false;
    *t1 = *t2 = *t3 = '\0';
    char *digest = t3 + 1;
    size_t dlen = strlen(digest);
    if (dlen && digest[dlen - 1] == '\n') digest[--dlen] = '\0';
    if (!is_lower_hex_digest(digest, dlen)) return false;
    if (!manifest_path_is_safe(line)) return false;
    out->path = line;
    out->mtime = strtoll(t1 + 1, NULL, 10);
    out->size = strtoul(t2 + 1, NULL, 10);
    memcpy(out->sha256, digest, ASSET_SHA256_SIZE);
    return true;
}

/* Calls fn on every usable line of the cache file; false when there is no cache file. */
template <typename Fn> static bool read_cache_lines(Fn fn) {
    FILE *f = fopen(manifest_cache_file, "r");
    if (!f) return false;
    char *line = NULL;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, f)) >= 0) {
        if (n > MANIFEST_CACHE_LINE_MAX + 1 || (n == MANIFEST_CACHE_LINE_MAX + 1 && line[n - 1] != '\n')) continue;
        CacheLine row;
        if (parse_cache_line(line, &row)) fn(row);
    }
    free(line);
    fclose(f);
    return true;
}

/* mtimes, when given, holds the modification time seen when each node's entry was hashed, in
   list order; otherwise the time is read now. Written beside the cache and renamed over it, so
   a failed write leaves the previous cache whole. */
static void cache_write(LIST *manifest, const char *assets_dir, const std::vector<int64_t> *mtimes) {
    struct stat st;
    if (stat(MANIFEST_CACHE_DIR, &st) != 0) mkdir(MANIFEST_CACHE_DIR, 0755);
    const std::string root = strip_root(assets_dir);
    std::string text;
    size_t i = 0;
    list_foreach(node, manifest) {
        const size_t at = i++;
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        /* A tab or a line feed in a path would break the line apart. */
        if (!e || !manifest_path_is_safe(e->relative_path)) continue;
        long long mtime;
        if (mtimes && at < mtimes->size()) {
            mtime = (*mtimes)[at];
        } else {
            char full[MANIFEST_FULL_PATH_SIZE];
            if (!join_path(full, root, e->relative_path) || stat(full, &st) != 0) continue;
            mtime = static_cast<long long>(st.st_mtim.tv_sec);
        }
        text.append(e->relative_path).append("\t").append(std::to_string(mtime)).append("\t");
        text.append(std::to_string(e->size)).append("\t").append(e->sha256).append("\n");
    }
    errno = 0;
    const int rc = k_file_replace(manifest_cache_file, text.data(), text.size(), 0666);
    if (rc != K_FILE_REPLACED) {
        const char *why = strerror(errno ? errno : EIO);
        if (rc == K_FILE_REPLACE_NO_TEMP)
            k_log(LOG_WARNING, "manifest_cache: cannot write %s: %s", manifest_cache_file, why);
        else
            k_log(LOG_WARNING, "manifest_cache: write failed for %s, cache discarded: %s", manifest_cache_file, why);
        return;
    }
    k_log(LOG_DEBUG, "manifest_cache: saved %zu entries to %s", manifest->nb_items, manifest_cache_file);
}

void manifest_cache_save(LIST *manifest, const char *assets_dir) {
    __k_assert(manifest, return);
    __k_assert(assets_dir, return);
    cache_write(manifest, assets_dir, NULL);
}

static AssetEntry *new_entry(const char *relative_path, const char *sha256, uint32_t size) {
    AssetEntry *entry = NULL;
    K_ALLOC(entry, AssetEntry, 1);
    if (!entry) return NULL;
    snprintf(entry->relative_path, sizeof(entry->relative_path), "%s", relative_path);
    memcpy(entry->sha256, sha256, ASSET_SHA256_SIZE);
    entry->size = size;
    return entry;
}

static bool push_entry(LIST *list, AssetEntry *entry) {
    if (list_push(list, entry, manifest_entry_free)) return true;
    free(entry);
    return false;
}

LIST *manifest_build_from_cache(const char *assets_dir) {
    __k_assert(assets_dir, return NULL);
    LIST *list = new_generic_list(K_LIST_NO_LIMIT);
    if (!list) return NULL;
    const std::string root = strip_root(assets_dir);
    int valid = 0, rehashed = 0, stale = 0;
    const bool have_cache = read_cache_lines([&](const CacheLine &row) {
        char full[MANIFEST_FULL_PATH_SIZE];
        struct stat st;
        if (!join_path(full, root, row.path.c_str()) || lstat(full, &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) > ASSET_FILE_SIZE_MAX) {
            ++stale;
            return;
        }
        if (manifest_is_chunk_file(row.path.c_str())) return;
        char hex[ASSET_SHA256_SIZE];
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (row.mtime == static_cast<int64_t>(st.st_mtim.tv_sec) && row.size == size) {
            memcpy(hex, row.sha256, sizeof(hex));
            ++valid;
        } else {
            if (hash_file(full, hex, &size) != HASH_DONE || size > ASSET_FILE_SIZE_MAX) return;
            ++rehashed;
        }
        AssetEntry *entry = new_entry(row.path.c_str(), hex, static_cast<uint32_t>(size));
        if (entry) push_entry(list, entry);
    });
    if (!have_cache) {
        list_destroy(&list);
        return NULL;
    }
    if (rehashed || stale)
        k_log(LOG_INFO, "manifest_build: cache fast path — %d valid, %d rehashed, %d stale", valid, rehashed, stale);
    else
        k_log(LOG_INFO, "manifest_build: cache fast path — %d assets, all up to date", valid);
    return list;
}

/* ------------------------------------------------------------------------------------------ */
/* Directory walk                                                                              */

struct CachedDigest {
    int64_t mtime;
    unsigned long size;
    char sha256[ASSET_SHA256_SIZE];
    bool seen;
};

/* nftw's callback has no user pointer: the state of the build running on this thread. */
struct ManifestWalk {
    std::string root;
    LIST *list = NULL;
    int counter = 0;
    int valid = 0;
    int rehashed = 0;
    int64_t scan_start = 0;
    std::unordered_map<std::string, CachedDigest> cache;
    std::vector<int64_t> mtimes; /* per list node, for the cache file */
};
static thread_local ManifestWalk *manifest_walk = NULL;

/* Modification times have whole seconds in the cache: a file changed within the second of its
   hashing could keep its time and size with other bytes. Such entries get a time that never
   matches, so the next build hashes them again. */
#define MANIFEST_UNTRUSTED_TIME (-1)

static int nftw_cb(const char *path, const struct stat *st, int type, struct FTW *) {
    ManifestWalk *w = manifest_walk;
    if (!w || type != FTW_F || !S_ISREG(st->st_mode)) return 0;
    const char *rel = path;
    if (strncmp(path, w->root.c_str(), w->root.size()) == 0) {
        rel = path + w->root.size();
        if (*rel == '/') ++rel;
    }
    if (strlen(rel) >= ASSET_PATH_SIZE) return 0;
    if (!manifest_path_is_safe(rel) || manifest_path_is_reserved(rel)) {
        k_log(LOG_WARNING, "manifest_build: skipped '%.*s': name unfit for the manifest", MANIFEST_LOGGED_PATH_MAX, rel);
        return 0;
    }
    if (manifest_is_chunk_file(rel)) return 0;
    if (static_cast<uint64_t>(st->st_size) > ASSET_FILE_SIZE_MAX) {
        k_log(LOG_WARNING, "manifest_build: skipped '%s': 2 GiB or more", rel);
        return 0;
    }
    int64_t mtime = static_cast<int64_t>(st->st_mtim.tv_sec);
    uint64_t size = static_cast<uint64_t>(st->st_size);
    char hex[ASSET_SHA256_SIZE];
    auto cached = w->cache.empty() ? w->cache.end() : w->cache.find(rel);
    if (cached != w->cache.end()) cached->second.seen = true;
    if (cached != w->cache.end() && cached->second.mtime == mtime && cached->second.size == size) {
        memcpy(hex, cached->second.sha256, sizeof(hex));
        ++w->valid;
    } else {
        uint64_t hashed = 0;
        if (hash_file(path, hex, &hashed) != HASH_DONE || hashed > ASSET_FILE_SIZE_MAX) return 0;
        if (hashed != size) mtime = MANIFEST_UNTRUSTED_TIME; /* changed while read */
        size = hashed;
        if (cached != w->cache.end()) ++w->rehashed;
    }
    if (mtime >= w->scan_start) mtime = MANIFEST_UNTRUSTED_TIME;
    AssetEntry *entry = new_entry(rel, hex, static_cast<uint32_t>(size));
    if (!entry || !push_entry(w->list, entry)) return 0;
    w->mtimes.push_back(mtime);
    if (++w->counter % MANIFEST_PROGRESS_EVERY == 0) k_log(LOG_INFO, "manifest_build: hashed %d files ...", w->counter);
    return 0;
}

LIST *manifest_build(const char *assets_dir) {
    __k_assert(assets_dir, return NULL);
    ManifestWalk walk;
    walk.root = strip_root(assets_dir);
    read_cache_lines([&](const CacheLine &row) {
        CachedDigest d{row.mtime, row.size, {0}, false};
        memcpy(d.sha256, row.sha256, sizeof(d.sha256));
        walk.cache[row.path] = d;
    });
    const bool have_cache = !walk.cache.empty();
    if (!have_cache)
        k_log(LOG_INFO, "manifest_build: no cache — full scan of %s (first run, may take a while) ...", assets_dir);
    walk.list = new_generic_list(K_LIST_NO_LIMIT);
    if (!walk.list) return NULL;
    walk.scan_start = static_cast<int64_t>(time(NULL));
    manifest_walk = &walk;
    const int rc = nftw(walk.root.c_str(), nftw_cb, MANIFEST_WALK_MAX_FDS, FTW_PHYS);
    manifest_walk = NULL;
    if (rc != 0) {
        k_log(LOG_ERR, "manifest_build: nftw failed for %s", assets_dir);
        list_destroy(&walk.list);
        return NULL;
    }
    LIST *list = walk.list;
    if (have_cache) {
        int stale = 0;
        for (const auto &kv : walk.cache)
            if (!kv.second.seen) ++stale;
        const int hashed = static_cast<int>(list->nb_items) - walk.valid;
        if (hashed || stale) {
            cache_write(list, assets_dir, &walk.mtimes);
            k_log(LOG_INFO, "manifest_build: cache fast path — %d valid, %d rehashed, %d stale", walk.valid, hashed,
                  stale);
        } else {
            /* Every line was reused as it stands: the file on disk already says all of it. */
            k_log(LOG_INFO, "manifest_build: cache fast path — %d assets, all up to date", walk.valid);
        }
    } else {
        cache_write(list, assets_dir, &walk.mtimes);
        k_log(LOG_INFO, "manifest_build: %zu assets indexed (full scan)", list->nb_items);
    }
    return list;
}

/* ------------------------------------------------------------------------------------------ */
/* Message 16                                                                                  */

K_STR *manifest_to_netmsg(LIST *manifest) {
    __k_assert(manifest, return NULL);
    size_t n = 0;
    list_foreach(node, manifest) if (node->ptr) ++n;
    if (n > INT_MAX) {
        k_log(LOG_ERR, "manifest_to_netmsg: %zu entries do not fit the message", n);
        return NULL;
    }
    NETW_MSG *msg = NULL;
    if (!create_msg(&msg)) return NULL;
    /* The count is of the entries sent, so that a receiver never waits for a missing one. */
    bool ok = add_int_to_msg(msg, MANIFEST_MSG_TYPE) && add_int_to_msg(msg, static_cast<int>(n));
    list_foreach(node, manifest) {
        if (!ok) break;
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        if (!e) continue;
        ok = add_strdup_to_msg(msg, e->relative_path) && add_strdup_to_msg(msg, e->sha256) &&
             add_int_to_msg(msg, static_cast<int>(e->size));
    }
    K_STR *bytes = ok ? make_str_from_msg(msg) : NULL;
    delete_msg(&msg);
    return bytes;
}

LIST *manifest_from_netmsg(K_STR *msg) {
    __k_assert(msg, return NULL);
    NETW_MSG *m = make_msg_from_str(msg);
    if (!m) return NULL;
    int type = -1;
    if (!get_int_from_msg(m, &type) || type != MANIFEST_MSG_TYPE) {
        k_log(LOG_ERR, "manifest_from_netmsg: unexpected type %d", type);
        delete_msg(&m);
        return NULL;
    }
    int count = 0;
    if (!get_int_from_msg(m, &count)) {
        k_log(LOG_ERR, "manifest_from_netmsg: no entry count");
        delete_msg(&m);
        return NULL;
    }
    LIST *list = new_generic_list(K_LIST_NO_LIMIT);
    if (!list) {
        delete_msg(&m);
        return NULL;
    }
    int taken = 0;
    for (; taken < count; ++taken) {
        /* Each value is taken only while the message holds one: a hostile count ends at the
           first missing value instead of spinning through it. */
        K_STR *path = NULL, *digest = NULL;
        int size = 0;
        if (!get_kstr_from_msg(m, &path)) break;
        if (!get_kstr_from_msg(m, &digest)) {
            free_kstr(path);
            break;
        }
        if (!get_int_from_msg(m, &size)) {
            free_kstr(path);
            free_kstr(digest);
            break;
        }
        const bool path_ok = path->data && memchr(path->data, '\0', path->written) == NULL &&
                             manifest_path_is_safe(path->data);
        const bool digest_ok = digest->data && is_lower_hex_digest(digest->data, digest->written);
        if (!path_ok) {
            k_log(LOG_WARNING, "manifest_from_netmsg: dropped entry '%.*s': unsafe path", MANIFEST_LOGGED_PATH_MAX,
                  path->data ? path->data : "(null)");
        } else if (manifest_path_is_reserved(path->data)) {
            k_log(LOG_WARNING, "manifest_from_netmsg: dropped entry '%s': a name the cache keeps for itself",
                  path->data);
        } else if (!digest_ok) {
            k_log(LOG_WARNING, "manifest_from_netmsg: dropped entry '%s': digest is not 64 lower-case hex digits",
                  path->data);
        } else if (size < 0) {
            k_log(LOG_WARNING, "manifest_from_netmsg: dropped entry '%s': negative size %d", path->data, size);
        } else {
            AssetEntry *entry = new_entry(path->data, digest->data, static_cast<uint32_t>(size));
            if (entry) push_entry(list, entry);
        }
        free_kstr(path);
        free_kstr(digest);
    }
    if (taken < count)
        k_log(LOG_WARNING, "manifest_from_netmsg: message holds %d of %d announced entries", taken, count);
    delete_msg(&m);
    return list;
}

LIST *manifest_filter_prefix(LIST *manifest, const char **prefixes, int count) {
    __k_assert(manifest, return NULL);
    __k_assert(prefixes, return NULL);
    LIST *out = new_generic_list(K_LIST_NO_LIMIT);
    if (!out) return NULL;
    list_foreach(node, manifest) {
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        if (!e) continue;
        for (int i = 0; i < count; ++i) {
            if (!prefixes[i] || strncmp(e->relative_path, prefixes[i], strlen(prefixes[i])) != 0) continue;
            AssetEntry *copy = NULL;
            K_ALLOC(copy, AssetEntry, 1);
            if (copy) {
                *copy = *e;
                push_entry(out, copy);
            }
            break;
        }
    }
    return out;
}

/* ------------------------------------------------------------------------------------------ */
/* Single files below a root                                                                   */

/* Opens each directory of a checked relative path below dirfd without following links; takes
   ownership of dirfd. Returns the descriptor of the last directory and sets *name to the final
   component, or -1 (errno set). create makes missing directories on the way. */
static int open_parent_below(int dirfd, const char *relative_path, const char **name, bool create,
                             const std::string &root, std::string *failed_dir) {
    const char *start = relative_path;
    for (const char *slash; (slash = strchr(start, '/')) != NULL; start = slash + 1) {
        const std::string comp(start, static_cast<size_t>(slash - start));
        if (create && mkdirat(dirfd, comp.c_str(), 0755) != 0 && errno != EEXIST) {
            if (failed_dir) *failed_dir = root + "/" + std::string(relative_path, static_cast<size_t>(slash - relative_path));
            const int err = errno;
            close(dirfd);
            errno = err;
            return -1;
        }
        const int next = openat(dirfd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (failed_dir) *failed_dir = root + "/" + std::string(relative_path, static_cast<size_t>(slash - relative_path));
            const int err = errno;
            close(dirfd);
            errno = err;
            return -1;
        }
        close(dirfd);
        dirfd = next;
    }
    *name = start;
    return dirfd;
}

K_STR *manifest_read_file(const char *assets_dir, const char *relative_path) {
    __k_assert(assets_dir, return NULL);
    __k_assert(relative_path, return NULL);
    if (!manifest_path_is_safe(relative_path)) {
        k_log(LOG_WARNING, "manifest_read_file: refused path '%.*s'", MANIFEST_LOGGED_PATH_MAX,
              relative_path ? relative_path : "(null)");
        return NULL;
    }
    const std::string root = strip_root(assets_dir);
    char full[MANIFEST_FULL_PATH_SIZE];
    if (!join_path(full, root, relative_path)) {
        k_log(LOG_ERR, "manifest_read_file: cannot open %s/%s", root.c_str(), relative_path);
        return NULL;
    }
    const char *name = NULL;
    int fd = -1;
    int dirfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) dirfd = open_parent_below(dirfd, relative_path, &name, false, root, NULL);
    if (dirfd >= 0) {
        fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        close(dirfd);
    }
    if (fd < 0) {
        k_log(LOG_ERR, "manifest_read_file: cannot open %s", full);
        return NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > ASSET_FILE_SIZE_MAX) {
        k_log(LOG_ERR, "manifest_read_file: %s is not a regular file under 2 GiB", full);
        close(fd);
        return NULL;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    K_STR *out = new_kstr(size + 1);
    if (!out) {
        close(fd);
        return NULL;
    }
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, out->data + got, size - got);
        if (n == 0) break; /* the file shrank: what it holds now */
        if (n < 0) {
            if (errno == EINTR) continue;
            k_log(LOG_ERR, "manifest_read_file: read failed for %s", full);
            close(fd);
            free_kstr(out);
            return NULL;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    out->written = got;
    out->data[got] = '\0';
    return out;
}

int manifest_remove_file(const char *root, const char *relative_path) {
    __k_assert(root, return -1);
    __k_assert(relative_path, return -1);
    if (!manifest_path_is_safe(relative_path)) return -1;
    const std::string top = strip_root(root);
    const char *name = NULL;
    int dirfd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return 0;
    std::string failed;
    dirfd = open_parent_below(dirfd, relative_path, &name, false, top, &failed);
    if (dirfd < 0) {
        /* Told apart only for the caller's count: a missing directory or a plain file on the way
           leaves nothing to remove, a link there is a way out. */
        struct stat st;
        return lstat(failed.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? -1 : 0;
    }
    const int rc = unlinkat(dirfd, name, 0);
    close(dirfd);
    return rc == 0 ? 1 : 0;
}

/* Creates cache_dir (the caller's own directory, followed as given) and then, below it without
   following links, the directories of relative_path. Returns the descriptor of the file's
   directory and its final name, or -1 after logging the directory that could not be made. */
static int mkdirs(const char *cache_dir, const char *relative_path, const char **name) {
    const std::string root = strip_root(cache_dir);
    std::string prefix;
    for (size_t i = 0; i <= root.size(); ++i) {
        if (i < root.size() && (i == 0 || (root[i] != '/' && root[i] != '\\'))) continue;
        prefix = root.substr(0, i);
        struct stat st;
        if (prefix.empty() || stat(prefix.c_str(), &st) == 0) continue;
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            k_log(LOG_ERR, "mkdirs: cannot create %s: %s", prefix.c_str(), strerror(errno));
            return -1;
        }
    }
    int dirfd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        k_log(LOG_ERR, "mkdirs: cannot create %s: %s", root.c_str(), strerror(errno));
        return -1;
    }
    std::string failed;
    dirfd = open_parent_below(dirfd, relative_path, name, true, root, &failed);
    if (dirfd < 0) k_log(LOG_ERR, "mkdirs: cannot create %s: %s", failed.c_str(), strerror(errno));
    return dirfd;
}

int manifest_save_file(const char *cache_dir, const char *relative_path, const void *data, size_t length) {
    __k_assert(cache_dir, return FALSE);
    __k_assert(relative_path, return FALSE);
    __k_assert(data, return FALSE);
    if (!manifest_path_is_safe(relative_path)) {
        k_log(LOG_WARNING, "manifest_save_file: refused path '%.*s'", MANIFEST_LOGGED_PATH_MAX,
              relative_path ? relative_path : "(null)");
        return FALSE;
    }
    const std::string root = strip_root(cache_dir);
    char full[MANIFEST_FULL_PATH_SIZE];
    if (!join_path(full, root, relative_path)) {
        k_log(LOG_ERR, "manifest_save_file: cannot create %s/%s: %s", root.c_str(), relative_path,
              strerror(ENAMETOOLONG));
        return FALSE;
    }
    const char *name = NULL;
    const int dirfd = mkdirs(cache_dir, relative_path, &name);
    if (dirfd < 0) return FALSE;
    /* The bytes go to a new file of this save beside the final name and take that name only when
       whole: a planted file or link at any name is never written through, and the cached file
       never shares its bytes with a file outside the cache. */
    char temp[MANIFEST_PART_NAME_SIZE];
    const int fd = k_file_create_temp(dirfd, MANIFEST_PART_PREFIX, MANIFEST_PART_SUFFIX, 0644, temp, sizeof temp);
    if (fd < 0) {
        k_log(LOG_ERR, "manifest_save_file: cannot create %s: %s", full, strerror(errno));
        close(dirfd);
        return FALSE;
    }
    if (k_file_write_all(fd, data, length) != TRUE) {
        const int err = errno;
        const off_t done = lseek(fd, 0, SEEK_CUR);
        const bool closed = close(fd) == 0;
        k_log(LOG_ERR, "manifest_save_file: short write %lld/%zu (close %s) for %s: %s", static_cast<long long>(done),
              length, closed ? "ok" : "failed", full, strerror(err));
        /* A partial file would be served from the cache as if it were the asset. */
        unlinkat(dirfd, temp, 0);
        close(dirfd);
        return FALSE;
    }
    /* Synced before and after the rename: the state file names a download as valid once this
       returns, and a power cut must not leave an empty file under that name. */
    const bool saved = k_file_commit_temp(fd, dirfd, temp, name) == TRUE;
    if (!saved) k_log(LOG_ERR, "manifest_save_file: cannot create %s: %s", full, strerror(errno));
    close(dirfd);
    return saved ? TRUE : FALSE;
}
