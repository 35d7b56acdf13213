#include "k_mem_cache.h"

#include <cstddef>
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

/* Beside the recency list the cache keeps two hash indexes of its entries, one by key and one by
   value, so that a get, a put and a release find their entry without walking the list. They live
   in the blocks the cache allocates around its public records. */
struct Entry;

/* Chained buckets, a power of two of them, grown as entries come and shrunk as they go. */
struct Index {
    Entry **buckets;
    size_t mask; /* bucket count - 1 */
};

constexpr size_t INDEX_MIN_BUCKETS = 16;

struct Entry {
    K_MEM_CACHE_ENTRY pub; /* first: the public record is the entry's address */
    Entry *next_by_key;
    Entry *next_by_value;
    uint64_t used;         /* the cache's use counter when it last went to the head */
};

struct Cache {
    K_MEM_CACHE pub; /* first: the public record is the cache's address */
    Index by_key;
    Index by_value;
    uint64_t uses;   /* counts moves to the head; a higher `used` is more recent */
};

static_assert(offsetof(Entry, pub) == 0 && offsetof(Cache, pub) == 0, "the public records lead their blocks");

inline Cache *block_of(K_MEM_CACHE *cache) { return reinterpret_cast<Cache *>(cache); }
inline Entry *block_of(K_MEM_CACHE_ENTRY *e) { return reinterpret_cast<Entry *>(e); }

inline uint64_t value_hash(const void *value) {
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

Entry *Entry::*const NEXT_BY_KEY = &Entry::next_by_key;
Entry *Entry::*const NEXT_BY_VALUE = &Entry::next_by_value;

inline uint64_t hash_by_key(const Entry *e) { return e->pub.hash; }
inline uint64_t hash_by_value(const Entry *e) { return value_hash(e->pub.value); }

bool index_init(Index *index) {
    K_ALLOC(index->buckets, Entry *, INDEX_MIN_BUCKETS);
    index->mask = INDEX_MIN_BUCKETS - 1;
    return index->buckets != nullptr;
}

void index_insert(Index *index, Entry *e, uint64_t hash, Entry *Entry::*next) {
    Entry **bucket = &index->buckets[hash & index->mask];
    e->*next = *bucket;
    *bucket = e;
}

void index_remove(Index *index, Entry *e, uint64_t hash, Entry *Entry::*next) {
    for (Entry **at = &index->buckets[hash & index->mask]; *at; at = &((*at)->*next)) {
        if (*at == e) {
            *at = e->*next;
            return;
        }
    }
}

/* Rebuilds the index over count buckets; when the array cannot be had the index stays as it
   was, which still finds everything, only in longer chains. */
void index_resize(Index *index, size_t count, Entry *Entry::*next, uint64_t (*hash_of)(const Entry *)) {
    Entry **buckets = static_cast<Entry **>(calloc(count, sizeof(Entry *)));
    if (!buckets) return;
    const size_t mask = count - 1;
    for (size_t i = 0; i <= index->mask; i++) {
        Entry *e = index->buckets[i];
        while (e) {
            Entry *following = e->*next;
            Entry **bucket = &buckets[hash_of(e) & mask];
            e->*next = *bucket;
            *bucket = e;
            e = following;
        }
    }
    free(index->buckets);
    index->buckets = buckets;
    index->mask = mask;
}

/* Keeps about one entry per bucket: doubles past it, halves below a quarter. */
void fit_indexes(Cache *c) {
    const size_t entries = c->pub.nb_entries;
    const size_t buckets = c->by_key.mask + 1;
    size_t want = buckets;
    if (entries > buckets)
        want = buckets * 2;
    else if (buckets > INDEX_MIN_BUCKETS && entries < buckets / 4)
        want = buckets / 2;
    if (want == buckets) return;
    index_resize(&c->by_key, want, NEXT_BY_KEY, hash_by_key);
    index_resize(&c->by_value, want, NEXT_BY_VALUE, hash_by_value);
}

/* Keys are compared by hash, then length, then bytes. Under the lock. */
Entry *find(const Cache *c, uint64_t hash, const void *key, size_t key_len) {
    for (Entry *e = c->by_key.buckets[hash & c->by_key.mask]; e; e = e->next_by_key) {
        const K_MEM_CACHE_ENTRY &p = e->pub;
        if (p.hash == hash && p.key_len == key_len && (key_len == 0 || memcmp(p.key, key, key_len) == 0)) return e;
    }
    return nullptr;
}

/* The most recently used entry holding value with a reference out, as a walk from the head would
   meet it first. Under the lock. */
Entry *find_referenced(const Cache *c, const void *value) {
    Entry *best = nullptr;
    for (Entry *e = c->by_value.buckets[value_hash(value) & c->by_value.mask]; e; e = e->next_by_value) {
        if (e->pub.value == value && e->pub.refs > 0 && (!best || e->used > best->used)) best = e;
    }
    return best;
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

void link_at_head(Cache *c, Entry *entry) {
    K_MEM_CACHE *cache = &c->pub;
    K_MEM_CACHE_ENTRY *e = &entry->pub;
    e->prev = nullptr;
    e->next = cache->head;
    if (cache->head)
        cache->head->prev = e;
    else
        cache->tail = e;
    cache->head = e;
    entry->used = ++c->uses;
}

void move_to_front(Cache *c, Entry *e) {
    if (c->pub.head == &e->pub) return;
    unlink_entry(&c->pub, &e->pub);
    link_at_head(c, e);
}

/* Unlinks and frees an entry and its value. */
void drop(Cache *c, K_MEM_CACHE_ENTRY *e) {
    K_MEM_CACHE *cache = &c->pub;
    Entry *entry = block_of(e);
    unlink_entry(cache, e);
    index_remove(&c->by_key, entry, hash_by_key(entry), NEXT_BY_KEY);
    index_remove(&c->by_value, entry, hash_by_value(entry), NEXT_BY_VALUE);
    cache->nb_entries--;
    cache->total_bytes -= e->size;
    if (cache->free_value && e->value) cache->free_value(e->value);
    free(e->key);
    free(entry);
}

/* From the tail toward the head, drops unreferenced entries while the budget is exceeded. */
void evict(Cache *c) {
    K_MEM_CACHE_ENTRY *e = c->pub.tail;
    bool dropped = false;
    while (e && c->pub.total_bytes > c->pub.max_bytes) {
        K_MEM_CACHE_ENTRY *toward_head = e->prev;
        if (e->refs <= 0) {
            drop(c, e);
            dropped = true;
        }
        e = toward_head;
    }
    if (dropped) fit_indexes(c);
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
    /* Logged as the allocation of the public record it holds. */
    Cache *block = static_cast<Cache *>(
        k_calloc_logged(1, sizeof(Cache), "cache", "K_MEM_CACHE", __FILE__, __func__, __LINE__));
    K_MEM_CACHE *cache = block ? &block->pub : NULL;
    __k_assert(cache, return NULL);
    if (!index_init(&block->by_key) || !index_init(&block->by_value)) {
        free(block->by_key.buckets);
        free(block);
        return NULL;
    }
    if (pthread_mutex_init(&cache->lock, NULL) != 0) {
        k_log(LOG_ERR, "k_mem_cache: cannot make the lock");
        free(block->by_key.buckets);
        free(block->by_value.buckets);
        free(block);
        return NULL;
    }
    cache->max_bytes = max_bytes;
    cache->free_value = free_value;
    return cache;
}

void k_mem_cache_destroy(K_MEM_CACHE **cache) {
    if (!cache || !*cache) return;
    Cache *c = block_of(*cache);
    while (c->pub.tail) drop(c, c->pub.tail);
    pthread_mutex_destroy(&c->pub.lock);
    free(c->by_key.buckets);
    free(c->by_value.buckets);
    K_FREE(*cache);
}

void *k_mem_cache_get(K_MEM_CACHE *cache, const void *key, size_t key_len) {
    if (!cache || (!key && key_len > 0)) return NULL;
    const uint64_t hash = key_hash(key, key_len);
    Cache *c = block_of(cache);
    Locked guard(&cache->lock);
    Entry *e = find(c, hash, key, key_len);
    if (!e) return NULL;
    e->pub.refs++;
    move_to_front(c, e);
    return e->pub.value;
}

void *k_mem_cache_put(K_MEM_CACHE *cache, const void *key, size_t key_len, void *value, size_t size) {
    if (!cache || !value || (!key && key_len > 0)) return NULL;
    const uint64_t hash = key_hash(key, key_len);
    Cache *c = block_of(cache);
    void *cached = nullptr;
    {
        Locked guard(&cache->lock);
        if (Entry *e = find(c, hash, key, key_len)) {
            e->pub.refs++;
            move_to_front(c, e);
            cached = e->pub.value;
        } else {
            Entry *block = static_cast<Entry *>(k_calloc_logged(1, sizeof(Entry), "entry", "K_MEM_CACHE_ENTRY",
                                                                 __FILE__, __func__, __LINE__));
            K_MEM_CACHE_ENTRY *entry = block ? &block->pub : NULL;
            if (!entry) return NULL;
            if (key_len > 0) {
                K_ALLOC(entry->key, unsigned char, key_len);
                if (!entry->key) {
                    free(block);
                    return NULL;
                }
                memcpy(entry->key, key, key_len);
            }
            entry->hash = hash;
            entry->key_len = key_len;
            entry->value = value;
            entry->size = size;
            entry->refs = 1;
            link_at_head(c, block);
            index_insert(&c->by_key, block, hash_by_key(block), NEXT_BY_KEY);
            index_insert(&c->by_value, block, hash_by_value(block), NEXT_BY_VALUE);
            cache->nb_entries++;
            cache->total_bytes += size;
            fit_indexes(c);
            evict(c);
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
    Cache *c = block_of(cache);
    Locked guard(&cache->lock);
    Entry *e = find_referenced(c, value);
    if (!e) return FALSE;
    e->pub.refs--;
    evict(c);
    return TRUE;
}

void k_mem_cache_purge(K_MEM_CACHE *cache) {
    if (!cache) return;
    Cache *c = block_of(cache);
    Locked guard(&cache->lock);
    K_MEM_CACHE_ENTRY *e = cache->tail;
    while (e) {
        K_MEM_CACHE_ENTRY *toward_head = e->prev;
        if (e->refs <= 0) drop(c, e);
        e = toward_head;
    }
    fit_indexes(c);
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
