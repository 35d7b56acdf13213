/* K_MEM_CACHE: decoded or computed objects kept in memory under byte-string keys, with reference
   counts and a byte budget. Unreferenced entries go least recently used first whenever the bytes
   charged exceed the budget. Safe to share between threads (one lock). Gets, puts and releases
   find their entry through hash indexes kept beside the recency list, so they cost the same at
   any entry count. Not a general map: see k_hash for that. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "k_log.h"

#define K_MEM_CACHE_SEED 0x4B4D4331ULL /* MurmurHash3 seed of the key hashes */

typedef void (*K_MEM_CACHE_FREE_FUNC)(void *value);

/* One cached object; owned by its cache. */
struct K_MEM_CACHE_ENTRY {
    K_MEM_CACHE_ENTRY *prev; /* toward head (more recent); NULL at the head */
    K_MEM_CACHE_ENTRY *next; /* toward tail (less recent); NULL at the tail */
    uint64_t hash;           /* first word of the key's hash */
    unsigned char *key;      /* own copy; NULL for the empty key */
    size_t key_len;
    void *value;             /* owned by the cache */
    size_t size;             /* bytes charged, as stated at the put */
    int refs;                /* outstanding references; never evicted above 0 */
};

/* Made by k_mem_cache_new, freed by k_mem_cache_destroy (which releases every value through
   free_value and NULLs the owner's pointer). free_value runs under the lock when eviction or a
   purge drops an entry, so it must not call into the same cache. */
struct K_MEM_CACHE {
    pthread_mutex_t lock;      /* guards everything below */
    K_MEM_CACHE_ENTRY *head;   /* most recently used */
    K_MEM_CACHE_ENTRY *tail;   /* least recently used */
    size_t nb_entries;
    size_t total_bytes;        /* sum of the entries' sizes */
    size_t max_bytes;          /* the budget */
    K_MEM_CACHE_FREE_FUNC free_value; /* NULL: values are never released by the cache */
};

K_MEM_CACHE *k_mem_cache_new(size_t max_bytes, K_MEM_CACHE_FREE_FUNC free_value); /* NULL on failure */
void k_mem_cache_destroy(K_MEM_CACHE **cache); /* no other thread may use it any more; NULL is fine */
/* Both give the caller one reference on success, to be given back with k_mem_cache_release.
   A key may be NULL only with key_len 0; the empty key is a key of its own. */
void *k_mem_cache_get(K_MEM_CACHE *cache, const void *key, size_t key_len); /* NULL on a miss */
/* Caches value (adopted) charging size bytes, and returns it; when the key is already cached, the
   cached value is returned instead and value goes to free_value at once. NULL on failure, value
   then still the caller's. */
void *k_mem_cache_put(K_MEM_CACHE *cache, const void *key, size_t key_len, void *value, size_t size);
int k_mem_cache_release(K_MEM_CACHE *cache, void *value); /* FALSE when no reference on value is held */
void k_mem_cache_purge(K_MEM_CACHE *cache);               /* drops every unreferenced entry */
size_t k_mem_cache_count(K_MEM_CACHE *cache);             /* 0 for NULL */
size_t k_mem_cache_bytes(K_MEM_CACHE *cache);             /* 0 for NULL */
