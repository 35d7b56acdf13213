#include "k_mem_cache.h"

#include <cstdlib>
#include <cstring>

#include "k_hash.h"

namespace {

uint64_t key_hash(const void *key, size_t key_len) {
    uint64_t h[2];
    /* murmur_hash3_x64_128 reads nothing for length 0, so a NULL empty key is fine. */
    static const unsigned char nothing = 0;
    murmur_hash3_x64_128(key ? key : &nothing, key_len, K_MEM_CACHE_SEED, h);
    return h[0];
}

/* Keys are compared by hash, then length, then bytes. Under the lock. */
K_MEM_CACHE_ENTRY *find(const K_MEM_CACHE *cache, uint64_t hash, const void *key, size_t key_len) {
    for (K_MEM_CACHE_ENTRY *e = cache->head; e; e = e->next) {
        if (e->hash == hash && e->key_len == key_len && (key_len == 0 || memcmp(e->key, key, key_len) == 0)) return e;
    }
    return nullptr;
}

void unlink_entry(K_MEM_CACHE *cache, K_MEM_CACHE_ENTRY *e) {
    if (e->prev)
        e->prev->next = e->next;
    else
        cache->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        cache->tail = e->prev;
    e->prev = e->next = nullptr;
}

void link_at_head(K_MEM_CACHE *cache, K_MEM_CACHE_ENTRY *e) {
    e->prev = nullptr;
    e->next = cache->head;
    if (cache->head)
        cache->head->prev = e;
    else
        cache->tail = e;
    cache->head = e;
}

void move_to_front(K_MEM_CACHE *cache, K_MEM_CACHE_ENTRY *e) {
    if (cache->head == e) return;
    unlink_entry(cache, e);
    link_at_head(cache, e);
}

/* Unlinks and frees an entry and its value. */
void drop(K_MEM_CACHE *cache, K_MEM_CACHE_ENTRY *e) {
    unlink_entry(cache, e);
    cache->nb_entries--;
    cache->total_bytes -= e->size;
    if (cache->free_value && e->value) cache->free_value(e->value);
    free(e->key);
    free(e);
}

/* From the tail toward the head, drops unreferenced entries while the budget is exceeded. */
void evict(K_MEM_CACHE *cache) {
    K_MEM_CACHE_ENTRY *e = cache->tail;
    while (e && cache->total_bytes > cache->max_bytes) {
        K_MEM_CACHE_ENTRY *toward_head = e->prev;
        if (e->refs <= 0) drop(cache, e);
        e = toward_head;
    }
}

struct Locked {
    pthread_mutex_t *lock;
    explicit Locked(pthread_mutex_t *l) : lock(l) { pthread_mutex_lock(lock); }
    ~Locked() { pthread_mutex_unlock(lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

}  // namespace

K_MEM_CACHE *k_mem_cache_new(size_t max_bytes, K_MEM_CACHE_FREE_FUNC free_value) {
    K_MEM_CACHE *cache = NULL;
    K_ALLOC(cache, K_MEM_CACHE, 1);
    __k_assert(cache, return NULL);
    if (pthread_mutex_init(&cache->lock, NULL) != 0) {
        k_log(LOG_ERR, "k_mem_cache: cannot make the lock");
        free(cache);
        return NULL;
    }
    cache->max_bytes = max_bytes;
    cache->free_value = free_value;
    return cache;
}

void k_mem_cache_destroy(K_MEM_CACHE **cache) {
    if (!cache || !*cache) return;
    K_MEM_CACHE *c = *cache;
    while (c->tail) drop(c, c->tail);
    pthread_mutex_destroy(&c->lock);
    K_FREE(*cache);
}

void *k_mem_cache_get(K_MEM_CACHE *cache, const void *key, size_t key_len) {
    if (!cache || (!key && key_len > 0)) return NULL;
    const uint64_t hash = key_hash(key, key_len);
    Locked guard(&cache->lock);
    K_MEM_CACHE_ENTRY *e = find(cache, hash, key, key_len);
    if (!e) return NULL;
    e->refs++;
    move_to_front(cache, e);
    return e->value;
}

void *k_mem_cache_put(K_MEM_CACHE *cache, const void *key, size_t key_len, void *value, size_t size) {
    if (!cache || !value || (!key && key_len > 0)) return NULL;
    const uint64_t hash = key_hash(key, key_len);
    void *cached = nullptr;
    {
        Locked guard(&cache->lock);
        if (K_MEM_CACHE_ENTRY *e = find(cache, hash, key, key_len)) {
            e->refs++;
            move_to_front(cache, e);
            cached = e->value;
        } else {
            K_MEM_CACHE_ENTRY *entry = NULL;
            K_ALLOC(entry, K_MEM_CACHE_ENTRY, 1);
            if (!entry) return NULL;
            if (key_len > 0) {
                K_ALLOC(entry->key, unsigned char, key_len);
                if (!entry->key) {
                    free(entry);
                    return NULL;
                }
                memcpy(entry->key, key, key_len);
            }
            entry->hash = hash;
            entry->key_len = key_len;
            entry->value = value;
            entry->size = size;
            entry->refs = 1;
            link_at_head(cache, entry);
            cache->nb_entries++;
            cache->total_bytes += size;
            evict(cache);
            return value;
        }
    }
    /* The key was cached already: the caller goes on with the cached value, and the one it
       brought is released outside the lock. */
    if (value != cached && cache->free_value) cache->free_value(value);
    return cached;
}

int k_mem_cache_release(K_MEM_CACHE *cache, void *value) {
    if (!cache || !value) return FALSE;
    Locked guard(&cache->lock);
    for (K_MEM_CACHE_ENTRY *e = cache->head; e; e = e->next) {
        if (e->value == value && e->refs > 0) {
            e->refs--;
            evict(cache);
            return TRUE;
        }
    }
    return FALSE;
}

void k_mem_cache_purge(K_MEM_CACHE *cache) {
    if (!cache) return;
    Locked guard(&cache->lock);
    K_MEM_CACHE_ENTRY *e = cache->tail;
    while (e) {
        K_MEM_CACHE_ENTRY *toward_head = e->prev;
        if (e->refs <= 0) drop(cache, e);
        e = toward_head;
    }
}

size_t k_mem_cache_count(K_MEM_CACHE *cache) {
    if (!cache) return 0;
    Locked guard(&cache->lock);
    return cache->nb_entries;
}

size_t k_mem_cache_bytes(K_MEM_CACHE *cache) {
    if (!cache) return 0;
    Locked guard(&cache->lock);
    return cache->total_bytes;
}
