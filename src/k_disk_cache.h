/* K_DISK_CACHE: byte blobs kept in the files of one existing directory, one file per key, named
   from a hash of the key. Writes land by one rename, reads return the whole file, and size,
   pruning (least recently used first, also over several caches at once) and expiry work from a
   listing of the directory: names, sizes and times are the whole state, so several processes can
   share one directory. No lock, no index file. Not a database: nothing here enumerates keys. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_log.h"

#define K_DISK_CACHE_SEED 0x4B444331ULL   /* MurmurHash3 seed of the entry names */
#define K_DISK_CACHE_DIR_MAX 3999         /* characters of the directory name */
#define K_DISK_CACHE_SUFFIX_MAX 63        /* characters of a suffix */
#define K_DISK_CACHE_HASH_DIGITS 32       /* the two hash words in hex at the start of a name */
#define K_DISK_CACHE_NAME_MAX 95          /* bytes of an entry's file name */
#define K_DISK_CACHE_PATH_MAX 4096        /* bytes of a path the cache builds, its zero included */
#define K_DISK_CACHE_LIST_START 256       /* listing array size to start with */

/* The cache record only names its directory; files are left as they are when it is closed. */
struct K_DISK_CACHE {
    char *dir; /* without trailing '/' or '\\'; owned */
};

K_DISK_CACHE *k_disk_cache_open(const char *dir);  /* an existing directory (UTF-8); NULL otherwise */
void k_disk_cache_close(K_DISK_CACHE **cache);     /* NULLs the owner's pointer; NULL is fine */
const char *k_disk_cache_dir(const K_DISK_CACHE *cache); /* "" for NULL */
/* The entry's path: dir '/' 32 hex digits of the key's hash and the suffix (NULL: ""). FALSE for
   a suffix over 63 characters or holding '/' or '\\', or a path that does not fit out_size. */
int k_disk_cache_path(const K_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix, char *out,
                      size_t out_size);
/* TRUE when the entry now holds exactly data. Each put writes a temporary file of its own (the
   32 digits, '.', a part unique to the writer, ".tmp") and renames it onto the entry, so readers
   and other writers see the old file or a whole new one. A failure leaves the old entry. */
int k_disk_cache_put(const K_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix, const void *data,
                     size_t data_len);
/* A new buffer (freed with free) of the whole entry plus a zero byte; FALSE on a miss or when the
   entry is larger than max_size. *out_data NULL and *out_len 0 on FALSE. */
int k_disk_cache_get(const K_DISK_CACHE *cache, const void *key, size_t key_len, const char *suffix, size_t max_size,
                     void **out_data, size_t *out_len);
int k_disk_cache_remove(const K_DISK_CACHE *cache, const void *key, size_t key_len,
                        const char *suffix); /* TRUE also when it did not exist */

/* Maintenance lists the regular files named with 32 lower-case hex digits followed by the end of
   the name or a '.', up to 95 bytes (leftover temporary files included). An entry's last use is
   its access time, or its write time when the access time is 0. -1 when the listing fails. */
int k_disk_cache_size(const K_DISK_CACHE *cache, size_t *total);       /* entries; their bytes in *total */
int k_disk_cache_prune(const K_DISK_CACHE *cache, size_t max_bytes);   /* oldest first down to max_bytes
                                                                          (0: all); entries removed */
int k_disk_cache_prune_group(K_DISK_CACHE *const *caches, int count, size_t max_bytes); /* one budget, NULLs skipped */
int k_disk_cache_expire(const K_DISK_CACHE *cache, int64_t max_age); /* removes entries unused for max_age
                                                                        seconds; 0 for max_age <= 0 */
