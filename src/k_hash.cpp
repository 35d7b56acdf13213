#include "k_hash.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <strings.h>
#include <vector>
#include <sys/random.h>

/* ------------------------------------------------------------------------------------------ */
/* MurmurHash3                                                                                 */
/* ------------------------------------------------------------------------------------------ */

namespace {

inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

/* Blocks are little-endian words whatever the host, so hashes (and the disk cache's file
   names built from them) are the same on every machine. */
inline uint32_t load32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}
inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

/* The last t (< 16) bytes of a key at p, as the two little-endian words MurmurHash3 x64 mixes
   them as, zero above them: a few overlapping loads inside the t bytes rather than one load per
   byte (keys are mostly short, so the tail is most of the work). */
inline void load_tail(const uint8_t *p, size_t t, uint64_t *k1, uint64_t *k2) {
    *k1 = *k2 = 0;
    if (t >= 8) {
        *k1 = load64(p);
        if (t > 8) *k2 = load64(p + t - 8) >> (8 * (16 - t));
    } else if (t >= 4) {
        *k1 = load32(p);
        if (t > 4) *k1 |= static_cast<uint64_t>(load32(p + t - 4) >> (8 * (8 - t))) << 32;
    } else if (t > 0) {
        *k1 = p[0] | static_cast<uint64_t>(p[t / 2]) << (8 * (t / 2)) | static_cast<uint64_t>(p[t - 1]) << (8 * (t - 1));
    }
}

inline uint32_t fmix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    h ^= h >> 16;
    return h;
}

inline uint64_t fmix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

}  // namespace

void murmur_hash3_x86_32(const void *key, size_t length, uint32_t seed, uint32_t out[1]) {
    const uint8_t *data = static_cast<const uint8_t *>(key);
    const size_t nblocks = length / 4;
    const uint32_t c1 = 0xcc9e2d51U, c2 = 0x1b873593U;
    uint32_t h1 = seed;

    for (size_t i = 0; i < nblocks; i++) {
        uint32_t k1 = load32(data + i * 4);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64U;
    }

    const uint8_t *tail = data + nblocks * 4;
    uint32_t k1 = 0;
    switch (length & 3) {
        case 3: k1 ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
        case 2: k1 ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
        case 1:
            k1 ^= tail[0];
            k1 *= c1;
            k1 = rotl32(k1, 15);
            k1 *= c2;
            h1 ^= k1;
    }

    h1 ^= static_cast<uint32_t>(length);
    out[0] = fmix32(h1);
}

void murmur_hash3_x86_128(const void *key, size_t length, uint32_t seed, uint32_t out[4]) {
    const uint8_t *data = static_cast<const uint8_t *>(key);
    const size_t nblocks = length / 16;
    const uint32_t c1 = 0x239b961bU, c2 = 0xab0e9789U, c3 = 0x38b34ae5U, c4 = 0xa1e38b93U;
    uint32_t h1 = seed, h2 = seed, h3 = seed, h4 = seed;

    for (size_t i = 0; i < nblocks; i++) {
        const uint8_t *b = data + i * 16;
        uint32_t k1 = load32(b), k2 = load32(b + 4), k3 = load32(b + 8), k4 = load32(b + 12);

        k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
        h1 = rotl32(h1, 19); h1 += h2; h1 = h1 * 5 + 0x561ccd1bU;
        k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
        h2 = rotl32(h2, 17); h2 += h3; h2 = h2 * 5 + 0x0bcaa747U;
        k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
        h3 = rotl32(h3, 15); h3 += h4; h3 = h3 * 5 + 0x96cd1c35U;
        k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
        h4 = rotl32(h4, 13); h4 += h1; h4 = h4 * 5 + 0x32ac3b17U;
    }

    const uint8_t *tail = data + nblocks * 16;
    uint32_t k1 = 0, k2 = 0, k3 = 0, k4 = 0;
    switch (length & 15) {
        case 15: k4 ^= static_cast<uint32_t>(tail[14]) << 16; [[fallthrough]];
        case 14: k4 ^= static_cast<uint32_t>(tail[13]) << 8; [[fallthrough]];
        case 13:
            k4 ^= static_cast<uint32_t>(tail[12]);
            k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
            [[fallthrough]];
        case 12: k3 ^= static_cast<uint32_t>(tail[11]) << 24; [[fallthrough]];
        case 11: k3 ^= static_cast<uint32_t>(tail[10]) << 16; [[fallthrough]];
        case 10: k3 ^= static_cast<uint32_t>(tail[9]) << 8; [[fallthrough]];
        case 9:
            k3 ^= static_cast<uint32_t>(tail[8]);
            k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
            [[fallthrough]];
        case 8: k2 ^= static_cast<uint32_t>(tail[7]) << 24; [[fallthrough]];
        case 7: k2 ^= static_cast<uint32_t>(tail[6]) << 16; [[fallthrough]];
        case 6: k2 ^= static_cast<uint32_t>(tail[5]) << 8; [[fallthrough]];
        case 5:
            k2 ^= static_cast<uint32_t>(tail[4]);
            k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
            [[fallthrough]];
        case 4: k1 ^= static_cast<uint32_t>(tail[3]) << 24; [[fallthrough]];
        case 3: k1 ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
        case 2: k1 ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
        case 1:
            k1 ^= static_cast<uint32_t>(tail[0]);
            k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
    }

    const uint32_t len = static_cast<uint32_t>(length);
    h1 ^= len; h2 ^= len; h3 ^= len; h4 ^= len;
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;
    h1 = fmix32(h1); h2 = fmix32(h2); h3 = fmix32(h3); h4 = fmix32(h4);
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;
    out[0] = h1; out[1] = h2; out[2] = h3; out[3] = h4;
}

void murmur_hash3_x64_128(const void *key, size_t length, uint64_t seed, uint64_t out[2]) {
    const uint8_t *data = static_cast<const uint8_t *>(key);
    const size_t nblocks = length / 16;
    const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
    uint64_t h1 = seed, h2 = seed;

    for (size_t i = 0; i < nblocks; i++) {
        uint64_t k1 = load64(data + i * 16), k2 = load64(data + i * 16 + 8);

        k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
        h1 = rotl64(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729ULL;
        k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
        h2 = rotl64(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5ULL;
    }

    const size_t tail_length = length & 15;
    uint64_t k1, k2;
    load_tail(data + nblocks * 16, tail_length, &k1, &k2);
    if (tail_length > 8) {
        k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
    }
    if (tail_length > 0) {
        k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
    }

    h1 ^= static_cast<uint64_t>(length);
    h2 ^= static_cast<uint64_t>(length);
    h1 += h2;
    h2 += h1;
    h1 = fmix64(h1);
    h2 = fmix64(h2);
    h1 += h2;
    h2 += h1;
    out[0] = h1;
    out[1] = h2;
}

/* ------------------------------------------------------------------------------------------ */
/* Seeds                                                                                       */
/* ------------------------------------------------------------------------------------------ */

namespace {

int default_random_source(void *buffer, size_t size) { return ht_random_bytes(buffer, size, nullptr); }

ssize_t system_getrandom(void *buffer, size_t size, unsigned int flags) { return getrandom(buffer, size, flags); }

std::atomic<K_HASH_RANDOM_SOURCE> g_random_source{default_random_source};

std::once_flag g_seed_once;
uint64_t g_process_seed = 0;

/* Guards the table counter; a constant-initialised mutex, so tables made during static
   initialisation of other files find it ready. */
std::mutex g_counter_mutex;
uint64_t g_table_counter = 0;

constexpr uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ULL;

uint64_t splitmix64(uint64_t x) {
    uint64_t z = x + GOLDEN_GAMMA;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void draw_process_seed() {
    uint64_t seed = 0;
    K_HASH_RANDOM_SOURCE source = g_random_source.load();
    if (source && source(&seed, sizeof seed) == TRUE) {
        g_process_seed = seed;
        return;
    }
    /* No system randomness: a mix that still differs between runs and between processes
       started in the same second (address layout, processor time). */
    int local = 0;
    const uint64_t addresses = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&g_process_seed) ^
                                                     reinterpret_cast<uintptr_t>(&local));
    g_process_seed = (static_cast<uint64_t>(time(NULL)) * GOLDEN_GAMMA) ^ addresses ^
                     (static_cast<uint64_t>(clock()) << 21);
}

uint64_t next_table_seed() {
    const uint64_t process_seed = hash_seed_init();
    uint64_t c;
    {
        std::lock_guard<std::mutex> guard(g_counter_mutex);
        c = g_table_counter++;
    }
    return splitmix64(process_seed ^ splitmix64(c + 1));
}

}  // namespace

int ht_random_bytes(void *buffer, size_t size, K_HASH_GETRANDOM_CALL call) {
    __k_assert(buffer, return FALSE);
    if (!call) call = system_getrandom;
    uint8_t *at = static_cast<uint8_t *>(buffer);
    size_t left = size;
    while (left > 0) {
        const ssize_t got = call(at, left, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            k_log(LOG_ERR, "getrandom failed: %s", strerror(errno));
            return FALSE;
        }
        /* A source that gives nothing would otherwise be asked forever. */
        if (got == 0 || static_cast<size_t>(got) > left) {
            k_log(LOG_ERR, "getrandom returned %zd for %zu bytes", got, left);
            return FALSE;
        }
        at += got;
        left -= static_cast<size_t>(got);
    }
    return TRUE;
}

K_HASH_RANDOM_SOURCE ht_set_random_source(K_HASH_RANDOM_SOURCE source) {
    return g_random_source.exchange(source ? source : default_random_source);
}

uint64_t hash_seed_init(void) {
    std::call_once(g_seed_once, draw_process_seed);
    return g_process_seed;
}

/* ------------------------------------------------------------------------------------------ */
/* Classic mode                                                                                */
/* ------------------------------------------------------------------------------------------ */

namespace {

inline uint64_t key_hash(const HASH_TABLE *table, const char *key) {
    uint64_t h[2];
    murmur_hash3_x64_128(key, strlen(key), table->seed, h);
    return h[0];
}

/* A classic table's bucket lists are one array of LIST records, hash_table[i] pointing at the
   i-th, so a lookup reaches its bucket without first reading the pointer array. */
inline LIST *bucket_lists(const HASH_TABLE *table) { return table->hash_table[0]; }

inline LIST *bucket_of(const HASH_TABLE *table, uint64_t hash_value) {
    return bucket_lists(table) + hash_value % table->size;
}

/* The bucket lists of count buckets, empty and without limit; NULL (logged) when there is no
   memory. */
LIST *new_bucket_lists(size_t count) {
    LIST *lists = count <= SIZE_MAX / sizeof(LIST) ? static_cast<LIST *>(malloc(count * sizeof(LIST))) : nullptr;
    if (!lists) return nullptr;
    for (size_t i = 0; i < count; i++) lists[i] = LIST{0, SIZE_MAX, nullptr, nullptr};
    return lists;
}

void point_at_lists(HASH_TABLE *table, LIST *lists, size_t count) {
    for (size_t i = 0; i < count; i++) table->hash_table[i] = lists + i;
}

/* A string key's HASH_NODE lives in one block with its bucket's list node and its key:
   [LIST_NODE][HASH_NODE][key bytes]. A lookup then finds the node's hash and the key at fixed
   offsets from the list node, loaded alongside it rather than behind its payload pointer, and a
   put or a removal costs one allocation. The list node is the block's address, its destructor
   releases the value only (the block goes with the list node), and the node's key points into
   the block. Nodes made otherwise (by number, or by the public node makers) are blocks of their
   own. */
void release_entry_value(void *node);

inline HASH_NODE *entry_node(LIST_NODE *lnode) { return reinterpret_cast<HASH_NODE *>(lnode + 1); }

inline char *entry_key(LIST_NODE *lnode) { return reinterpret_cast<char *>(entry_node(lnode) + 1); }

inline LIST_NODE *entry_link(HASH_NODE *node) { return reinterpret_cast<LIST_NODE *>(node) - 1; }

inline bool is_entry(const LIST_NODE *lnode) { return lnode->destroy_func == release_entry_value; }

/* The list node holding key in its bucket, or NULL. Nodes stored by number have no key and
   never match a string. Equal keys have equal hashes under one seed, so the hash comparison
   only skips string comparisons. */
LIST_NODE *find_in_bucket(LIST *bucket, uint64_t hash_value, const char *key) {
    list_foreach(lnode, bucket) {
        if (is_entry(lnode)) {
            if (entry_node(lnode)->hash_value == hash_value && strcmp(entry_key(lnode), key) == 0) return lnode;
            continue;
        }
        const HASH_NODE *node = static_cast<const HASH_NODE *>(lnode->ptr);
        if (node && node->key && node->hash_value == hash_value && strcmp(node->key, key) == 0) return lnode;
    }
    return nullptr;
}

const char *type_name(int type) {
    switch (type) {
        case HASH_INT: return "HASH_INT";
        case HASH_DOUBLE: return "HASH_DOUBLE";
        case HASH_STRING: return "HASH_STRING";
        case HASH_PTR: return "HASH_PTR";
        default: return "HASH_UNKNOWN";
    }
}

enum class ValueOnFailure { Release, ReturnToCaller };

void free_bucket_node(LIST_NODE *lnode);

/* Appends a put's new node (an entry block) to its bucket and counts it; FALSE for a NULL node
   (its maker has logged). On failure the node is released; a value the caller handed over (a
   taken string, a pointer) stays the caller's, as for any failed put. */
int append_node(HASH_TABLE *table, HASH_NODE *node, ValueOnFailure on_failure) {
    if (!node) return FALSE;
    LIST_NODE *lnode = entry_link(node);
    if (list_node_push(bucket_of(table, node->hash_value), lnode) == TRUE) {
        table->nb_keys++;
        return TRUE;
    }
    if (on_failure == ValueOnFailure::ReturnToCaller) {
        node->type = 0;
        node->data.ptr = nullptr;
        node->destroy_func = nullptr;
    }
    free_bucket_node(lnode);
    return FALSE;
}

void fill_classic_slots(HASH_TABLE *table) {
    table->get_node = _ht_get_node;
    table->put_int = _ht_put_int;
    table->put_double = _ht_put_double;
    table->put_ptr = _ht_put_ptr;
    table->put_string = _ht_put_string;
    table->put_string_ptr = _ht_put_string_ptr;
    table->get_int = _ht_get_int;
    table->get_double = _ht_get_double;
    table->get_ptr = _ht_get_ptr;
    table->get_string = _ht_get_string;
    table->remove = _ht_remove;
    table->search = _ht_search;
    table->empty = _empty_ht;
    table->destroy = _destroy_ht;
    table->print = _ht_print;
}

}  // namespace

HASH_TABLE *new_ht(size_t size) {
    if (size == 0) {
        k_log(LOG_ERR, "Invalid size %zu for new_ht()", size);
        return NULL;
    }
    HASH_TABLE *table = NULL;
    K_ALLOC(table, HASH_TABLE, 1);
    __k_assert(table, k_log(LOG_ERR, "Error allocating HASH_TABLE *table"); return NULL);

    table->size = size;
    table->seed = next_table_seed();
    table->nb_keys = 0;

    /* Written LIST* so that the allocation message names the type without a blank. */
    K_ALLOC(table->hash_table, LIST*, size);
    __k_assert(table->hash_table, k_log(LOG_ERR, "Can't allocate table -> hash_table with size %zu !", size);
               free(table); return NULL);

    LIST *lists = new_bucket_lists(size);
    if (!lists) {
        k_log(LOG_ERR, "Can't allocate table -> hash_table[ %zu ] !", size_t{0});
        free(table->hash_table);
        free(table);
        return NULL;
    }
    point_at_lists(table, lists, size);

    table->mode = HASH_CLASSIC;
    fill_classic_slots(table);
    return table;
}

namespace {

/* A put's node, in an entry block with its list node (see release_entry_value), for a key
   whose hash is known: the puts hash once for the lookup and the node. */
HASH_NODE *new_entry_node(const char *key, uint64_t hash_value) {
    const size_t key_size = strlen(key) + 1;
    const size_t block = sizeof(LIST_NODE) + sizeof(HASH_NODE) + key_size;
    void *new_hash_node = key_size < SIZE_MAX / 2
                              ? k_calloc_logged(1, block, "new_hash_node", "HASH_NODE", __FILE__, __func__, __LINE__)
                              : nullptr;
    __k_assert(new_hash_node, k_log(LOG_ERR, "Could not allocate new_hash_node"); return NULL);
    LIST_NODE *lnode = static_cast<LIST_NODE *>(new_hash_node);
    HASH_NODE *node = entry_node(lnode);
    memcpy(entry_key(lnode), key, key_size);
    node->key = entry_key(lnode);
    node->hash_value = hash_value;
    lnode->ptr = node;
    lnode->destroy_func = release_entry_value;
    return node;
}

/* A node of its own, with its own copy of the key, for the public node makers. */
HASH_NODE *new_hashed_node(const char *key, uint64_t hash_value) {
    HASH_NODE *new_hash_node = NULL;
    K_ALLOC(new_hash_node, HASH_NODE, 1);
    __k_assert(new_hash_node, k_log(LOG_ERR, "Could not allocate new_hash_node"); return NULL);

    new_hash_node->key = strdup(key);
    __k_assert(new_hash_node->key, k_log(LOG_ERR, "Could not allocate new_hash_node->key");
               free(new_hash_node); return NULL);
    new_hash_node->hash_value = hash_value;
    return new_hash_node;
}

/* The common start of the typed makers; known_hash is NULL when the key is not hashed yet. */
HASH_NODE *typed_node(HASH_TABLE *table, const char *key, const uint64_t *known_hash, int type) {
    HASH_NODE *node = known_hash ? new_entry_node(key, *known_hash) : _ht_new_node(table, key);
    if (!node) {
        k_log(LOG_ERR, "Could not get a new node in table %p with key %s", static_cast<void *>(table), key ? key : "NULL");
        return NULL;
    }
    node->type = type;
    return node;
}

HASH_NODE *int_node(HASH_TABLE *table, const char *key, const uint64_t *known_hash, int64_t value) {
    HASH_NODE *node = typed_node(table, key, known_hash, HASH_INT);
    if (node) node->data.ival = value;
    return node;
}

HASH_NODE *double_node(HASH_TABLE *table, const char *key, const uint64_t *known_hash, double value) {
    HASH_NODE *node = typed_node(table, key, known_hash, HASH_DOUBLE);
    if (node) node->data.fval = value;
    return node;
}

HASH_NODE *string_node(HASH_TABLE *table, const char *key, const uint64_t *known_hash, const char *value) {
    char *copy = NULL;
    if (value && !(copy = strdup(value))) {
        k_log(LOG_ERR, "Could not get a new node in table %p with key %s", static_cast<void *>(table), key ? key : "NULL");
        return NULL;
    }
    HASH_NODE *node = typed_node(table, key, known_hash, HASH_STRING);
    if (!node) {
        free(copy);
        return NULL;
    }
    node->data.string = copy;
    return node;
}

HASH_NODE *string_ptr_node(HASH_TABLE *table, const char *key, const uint64_t *known_hash, char *value) {
    HASH_NODE *node = typed_node(table, key, known_hash, HASH_STRING);
    if (node) node->data.string = value;
    return node;
}

HASH_NODE *ptr_node(HASH_TABLE *table, const char *key, const uint64_t *known_hash, void *value,
                    HT_DESTROY_FUNC destroy_func, HT_DUPLICATE_FUNC duplicate_func) {
    HASH_NODE *node = typed_node(table, key, known_hash, HASH_PTR);
    if (node) {
        node->data.ptr = value;
        node->destroy_func = destroy_func;
        node->duplicate_func = duplicate_func;
    }
    return node;
}

/* A put's lookup: the node holding key, and the key's hash when it has one (not the empty key). */
struct Lookup {
    HASH_NODE *node;
    bool hashed;
    uint64_t hash_value;
    const uint64_t *hash() const { return hashed ? &hash_value : nullptr; }
};

Lookup lookup(HASH_TABLE *table, const char *key) {
    Lookup found{nullptr, false, 0};
    if (key[0] == '\0') return found;
    found.hashed = true;
    found.hash_value = key_hash(table, key);
    LIST_NODE *lnode = find_in_bucket(bucket_of(table, found.hash_value), found.hash_value, key);
    if (lnode) found.node = static_cast<HASH_NODE *>(lnode->ptr);
    return found;
}

}  // namespace

HASH_NODE *_ht_new_node(HASH_TABLE *table, const char *key) {
    __k_assert(table, return NULL);
    __k_assert(key, return NULL);
    if (key[0] == '\0') return NULL;
    return new_hashed_node(key, key_hash(table, key));
}

HASH_NODE *_ht_new_int_node(HASH_TABLE *table, const char *key, int64_t value) {
    return int_node(table, key, nullptr, value);
}

HASH_NODE *_ht_new_double_node(HASH_TABLE *table, const char *key, double value) {
    return double_node(table, key, nullptr, value);
}

HASH_NODE *_ht_new_string_node(HASH_TABLE *table, const char *key, const char *value) {
    return string_node(table, key, nullptr, value);
}

HASH_NODE *_ht_new_string_ptr_node(HASH_TABLE *table, const char *key, char *value) {
    return string_ptr_node(table, key, nullptr, value);
}

HASH_NODE *_ht_new_ptr_node(HASH_TABLE *table, const char *key, void *value, HT_DESTROY_FUNC destroy_func,
                            HT_DUPLICATE_FUNC duplicate_func) {
    return ptr_node(table, key, nullptr, value, destroy_func, duplicate_func);
}

namespace {

/* Releases what a node holds by its type: a string is freed, a pointer goes to its destroy_func
   when both are set. The node is left holding nothing. */
void release_value(HASH_NODE *node_ptr) {
    if (node_ptr->type == HASH_STRING) {
        K_FREE(node_ptr->data.string);
    } else if (node_ptr->type == HASH_PTR) {
        if (node_ptr->destroy_func && node_ptr->data.ptr) node_ptr->destroy_func(node_ptr->data.ptr);
    }
    node_ptr->type = 0;
    node_ptr->data.ptr = nullptr;
    node_ptr->destroy_func = nullptr;
    node_ptr->duplicate_func = nullptr;
}

/* A bucket's list node and what it holds, unlinked already: an entry block at once, any other
   node through its destructor. */
void free_bucket_node(LIST_NODE *lnode) {
    if (is_entry(lnode)) {
        release_value(static_cast<HASH_NODE *>(lnode->ptr));
        free(lnode);
        return;
    }
    if (lnode->destroy_func && lnode->ptr) lnode->destroy_func(lnode->ptr);
    list_small_block_free(lnode);
}

void release_entry_value(void *node) {
    if (node) release_value(static_cast<HASH_NODE *>(node));
}

/* Trie nodes hold their child slots in their own block, right after the node. */
inline bool children_inline(const HASH_NODE *node) {
    return node->children == reinterpret_cast<HASH_NODE *const *>(node + 1);
}

/* Empties a node of its value and key and chains it in front of next through its value field,
   which nothing reads any more. */
HASH_NODE *chain_for_release(HASH_NODE *node, HASH_NODE *next) {
    release_value(node);
    free(node->key);
    node->key = nullptr;
    node->data.ptr = next;
    return node;
}

}  // namespace

void _ht_node_destroy(void *node) {
    HASH_NODE *top = static_cast<HASH_NODE *>(node);
    HASH_NODE *node_ptr = top;
    __k_assert(node_ptr, return);
    /* A trie subtree is as deep as its longest key: it is released from a chain of emptied nodes
       rather than by recursion, so no key length can exhaust the stack, and nothing is allocated. */
    HASH_NODE *pending = chain_for_release(top, nullptr);
    while (pending) {
        node_ptr = pending;
        pending = static_cast<HASH_NODE *>(node_ptr->data.ptr);
        if (node_ptr->alphabet_length != 0 && node_ptr->children) {
            for (size_t i = 0; i < node_ptr->alphabet_length; i++) {
                if (node_ptr->children[i]) pending = chain_for_release(node_ptr->children[i], pending);
            }
            if (!children_inline(node_ptr)) K_FREE(node_ptr->children);
        }
        free(node_ptr);
    }
}

HASH_NODE *_ht_get_node(HASH_TABLE *table, const char *key) {
    __k_assert(table, return NULL);
    __k_assert(key, return NULL);
    if (key[0] == '\0') return NULL;
    const uint64_t hash_value = key_hash(table, key);
    LIST_NODE *lnode = find_in_bucket(bucket_of(table, hash_value), hash_value, key);
    return lnode ? static_cast<HASH_NODE *>(lnode->ptr) : NULL;
}

namespace {

/* The shared put and get paths log their refusals under func, the slot function that was called,
   as each slot did on its own. */

/* A put's lookup; FALSE (logged) when the key holds a value of another type. label is the type
   as the refusal has always spelled it: the pointer and string puts write "HASH_PTR ,". */
bool lookup_for_put(HASH_TABLE *table, const char *key, int type, const char *label, const char *func,
                    Lookup *found) {
    *found = lookup(table, key);
    if (found->node && found->node->type != type) {
        _k_log(LOG_ERR, __FILE__, func, __LINE__, "Can't add key[\"%s\"] with type %s, key already exist with type %s",
               key, label, ht_node_type(found->node));
        return false;
    }
    return true;
}

/* The typed gets of both modes: the value in field when node (the key's, or NULL when it is not
   stored) holds `type`; *out untouched otherwise. label is the type as the refusal spells it. */
template <typename T>
int read_typed(const HASH_NODE *node, const char *key, int type, const char *label, T HASH_VALUE::*field, T *out,
               const char *func) {
    if (!node) return FALSE;
    if (node->type != type) {
        _k_log(LOG_ERR, __FILE__, func, __LINE__, "Can't get key[\"%s\"] of type %s, key is type %s", key, label,
               ht_node_type(node));
        return FALSE;
    }
    *out = node->data.*field;
    return TRUE;
}

template <typename T>
int get_typed(HASH_TABLE *table, const char *key, int type, T HASH_VALUE::*field, T *out, const char *func) {
    return read_typed(_ht_get_node(table, key), key, type, type_name(type), field, out, func);
}

}  // namespace

int _ht_put_int(HASH_TABLE *table, const char *key, int64_t value) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    Lookup found;
    if (!lookup_for_put(table, key, HASH_INT, "HASH_INT", __func__, &found)) return FALSE;
    if (found.node) {
        found.node->data.ival = value;
        return TRUE;
    }
    return append_node(table, int_node(table, key, found.hash(), value), ValueOnFailure::Release);
}

int _ht_put_double(HASH_TABLE *table, const char *key, double value) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    Lookup found;
    if (!lookup_for_put(table, key, HASH_DOUBLE, "HASH_DOUBLE", __func__, &found)) return FALSE;
    if (found.node) {
        found.node->data.fval = value;
        return TRUE;
    }
    return append_node(table, double_node(table, key, found.hash(), value), ValueOnFailure::Release);
}

int _ht_put_ptr(HASH_TABLE *table, const char *key, void *value, HT_DESTROY_FUNC destroy_func,
                HT_DUPLICATE_FUNC duplicate_func) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    Lookup found;
    if (!lookup_for_put(table, key, HASH_PTR, "HASH_PTR ", __func__, &found)) return FALSE;
    if (HASH_NODE *node_ptr = found.node) {
        /* Storing again the pointer the key already holds must not release it: the table would
           be left holding freed memory. */
        if (node_ptr->destroy_func && node_ptr->data.ptr && node_ptr->data.ptr != value)
            node_ptr->destroy_func(node_ptr->data.ptr);
        node_ptr->data.ptr = value;
        node_ptr->destroy_func = destroy_func;
        node_ptr->duplicate_func = duplicate_func;
        return TRUE;
    }
    return append_node(table, ptr_node(table, key, found.hash(), value, destroy_func, duplicate_func),
                       ValueOnFailure::ReturnToCaller);
}

int _ht_put_string(HASH_TABLE *table, const char *key, const char *value) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    Lookup found;
    if (!lookup_for_put(table, key, HASH_STRING, "HASH_STRING ", __func__, &found)) return FALSE;
    if (HASH_NODE *node_ptr = found.node) {
        /* Copy before freeing: value may be the very string the node holds. */
        char *copy = NULL;
        if (value) {
            copy = strdup(value);
            if (!copy) {
                k_log(LOG_ERR, "could not strdup char *string at %p, didn't overwrite %s",
                      static_cast<const void *>(value), key);
                return FALSE;
            }
        }
        K_FREE(node_ptr->data.string);
        node_ptr->data.string = copy;
        return TRUE;
    }
    return append_node(table, string_node(table, key, found.hash(), value), ValueOnFailure::Release);
}

int _ht_put_string_ptr(HASH_TABLE *table, const char *key, char *value) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    Lookup found;
    if (!lookup_for_put(table, key, HASH_STRING, "HASH_STRING ", __func__, &found)) return FALSE;
    if (HASH_NODE *node_ptr = found.node) {
        /* Handing back the string the node already owns keeps it rather than freeing it. */
        if (node_ptr->data.string != value) {
            K_FREE(node_ptr->data.string);
            node_ptr->data.string = value;
        }
        return TRUE;
    }
    return append_node(table, string_ptr_node(table, key, found.hash(), value), ValueOnFailure::ReturnToCaller);
}

int _ht_get_int(HASH_TABLE *table, const char *key, int64_t *out) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    __k_assert(out, return FALSE);
    return get_typed(table, key, HASH_INT, &HASH_VALUE::ival, out, __func__);
}

int _ht_get_double(HASH_TABLE *table, const char *key, double *out) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    __k_assert(out, return FALSE);
    return get_typed(table, key, HASH_DOUBLE, &HASH_VALUE::fval, out, __func__);
}

int _ht_get_ptr(HASH_TABLE *table, const char *key, void **out) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    __k_assert(out, return FALSE);
    return get_typed(table, key, HASH_PTR, &HASH_VALUE::ptr, out, __func__);
}

int _ht_get_string(HASH_TABLE *table, const char *key, char **out) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    __k_assert(out, return FALSE);
    return get_typed(table, key, HASH_STRING, &HASH_VALUE::string, out, __func__);
}

int _ht_remove(HASH_TABLE *table, const char *key) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    if (key[0] == '\0') return FALSE;
    const uint64_t hash_value = key_hash(table, key);
    LIST *bucket = bucket_of(table, hash_value);
    if (!bucket->start) {
        k_log(LOG_ERR, "Can't remove key[\"%s\"], table is empty", key);
        return FALSE;
    }
    LIST_NODE *lnode = find_in_bucket(bucket, hash_value, key);
    if (!lnode) {
        k_log(LOG_ERR, "Can't delete key[\"%s\"]: inexisting key", key);
        return FALSE;
    }
    free_bucket_node(list_node_remove(bucket, lnode));
    table->nb_keys--;
    return TRUE;
}

LIST *_ht_search(HASH_TABLE *table, HT_SEARCH_FUNC predicate) {
    __k_assert(table, return NULL);
    __k_assert(predicate, return NULL);
    LIST *results = new_generic_list(K_LIST_NO_LIMIT);
    __k_assert(results, return NULL);
    if (table->mode != HASH_CLASSIC) {
        k_log(LOG_ERR, "Error in ht_foreach( %s , %s ) unsupportted mode %d", "node", "table", table->mode);
        list_destroy(&results);
        return NULL;
    }
    for (size_t i = 0; i < table->size; i++) {
        list_foreach(lnode, table->hash_table[i]) {
            HASH_NODE *node = static_cast<HASH_NODE *>(lnode->ptr);
            /* Nodes stored by number have no key to hand out. */
            if (!node || !node->key || predicate(node) != TRUE) continue;
            char *copy = strdup(node->key);
            if (!copy || list_push(results, copy, free) != TRUE) {
                k_log(LOG_ERR, "could not add key %s to the search results", node->key);
                free(copy);
            }
        }
    }
    if (results->nb_items == 0) {
        list_destroy(&results);
        return NULL;
    }
    return results;
}

int _empty_ht(HASH_TABLE *table) {
    __k_assert(table, return FALSE);
    for (size_t i = 0; i < table->size; i++) {
        while (LIST_NODE *lnode = list_node_shift(table->hash_table[i])) free_bucket_node(lnode);
    }
    table->nb_keys = 0;
    return TRUE;
}

int _destroy_ht(HASH_TABLE **table) {
    __k_assert(table && (*table), k_log(LOG_ERR, "Can't destroy table: already NULL"); return FALSE);
    HASH_TABLE *t = *table;
    _empty_ht(t);
    free(bucket_lists(t));
    free(t->hash_table);
    free(t);
    *table = NULL;
    return TRUE;
}

void _ht_print(HASH_TABLE *table) {
    __k_assert(table, return);
    __k_assert(table->hash_table, return);
    if (table->mode != HASH_CLASSIC) {
        k_log(LOG_ERR, "Error in ht_foreach( %s , %s ) unsupportted mode %d", "node", "table", table->mode);
        return;
    }
    for (size_t i = 0; i < table->size; i++) {
        list_foreach(lnode, table->hash_table[i]) {
            const HASH_NODE *node = static_cast<const HASH_NODE *>(lnode->ptr);
            const char *key = (node && node->key) ? node->key : "NULL";
            printf("key:%s node:%s\n", key, key);
        }
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Trie mode                                                                                   */
/* ------------------------------------------------------------------------------------------ */

namespace {

/* How a walk treats a key: puts create the missing nodes; every walk maps a character outside
   the alphabet to slot 0 and says so, lookups at LOG_DEBUG, the others at LOG_ERR. */
enum class TrieWalk { Put, PutPtr, Stored, Lookup };

/* The child slot of character c: c as a signed byte minus the offset, as an unsigned number, so
   bytes at or above 128 fall outside like any character below the offset. */
inline uint64_t trie_slot_value(const HASH_TABLE *table, char c) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(c))) - static_cast<uint64_t>(table->alphabet_offset);
}

size_t trie_slot(const HASH_TABLE *table, const char *key, size_t position, TrieWalk walk, const char *func) {
    const uint64_t value = trie_slot_value(table, key[position]);
    if (value < table->alphabet_length) return static_cast<size_t>(value);
    if (walk == TrieWalk::Lookup)
        _k_log(LOG_DEBUG, __FILE__, func, __LINE__, "Invalid value %zu for charater at index %zu of %s, set to 0",
               static_cast<size_t>(value), position, key);
    else
        _k_log(LOG_ERR, __FILE__, func, __LINE__, "Invalid value %zu for %s at position %zu of %s, set to 0",
               static_cast<size_t>(value), walk == TrieWalk::PutPtr ? "character" : "charater", position, key);
    return 0;
}

/* The node at the end of key's path, or NULL: a missing child (lookups), a child that cannot be
   made (puts; the nodes made so far stay, without value). */
HASH_NODE *trie_walk(HASH_TABLE *table, const char *key, TrieWalk walk, const char *func) {
    HASH_NODE *node = table->root;
    const bool create = walk == TrieWalk::Put || walk == TrieWalk::PutPtr;
    for (size_t i = 0; key[i] != '\0'; i++) {
        const size_t index = trie_slot(table, key, i, walk, func);
        if (!node->children[index]) {
            if (!create) return nullptr;
            node->children[index] = _ht_new_node_trie(table, key[i]);
            __k_assert(node->children[index], return nullptr);
        }
        node = node->children[index];
    }
    return node;
}

/* Characters outside the alphabet share slot 0, so another key can end where this one would:
   the stored copy decides whose place it is. */
inline bool holds_other_key(const HASH_NODE *node, const char *key) {
    return node->is_leaf && node->key && strcmp(node->key, key) != 0;
}

/* The node holding key, or NULL when key is not stored. */
HASH_NODE *trie_stored_node(HASH_TABLE *table, const char *key, TrieWalk walk, const char *func) {
    if (key[0] == '\0') return nullptr;
    HASH_NODE *node = trie_walk(table, key, walk, func);
    return node && node->is_leaf && !holds_other_key(node, key) ? node : nullptr;
}

/* What a trie put stores. */
struct TrieValue {
    int type;
    HASH_VALUE data;
    HT_DESTROY_FUNC destroy_func;
    HT_DUPLICATE_FUNC duplicate_func;
    bool copy_string; /* put_string: data.string is the caller's, to be copied */
};

/* The one put of the trie. Everything that can fail (the path, the key copy, the string copy)
   happens before the node's old value is released, so a failed put leaves a stored key as it
   was. Putting again the very pointer or taken string the key holds keeps it. */
int trie_put(HASH_TABLE *table, const char *key, TrieValue value, TrieWalk walk, const char *func) {
    __k_assert(table, return FALSE);
    __k_assert(table->root, return FALSE);
    __k_assert(key, return FALSE);
    if (key[0] == '\0') {
        _k_log(LOG_ERR, __FILE__, func, __LINE__, "Can't add the empty key to trie table %p", static_cast<void *>(table));
        return FALSE;
    }
    HASH_NODE *node = trie_walk(table, key, walk, func);
    if (!node) return FALSE;
    if (holds_other_key(node, key)) {
        _k_log(LOG_ERR, __FILE__, func, __LINE__, "Can't add key[\"%s\"]: its place in the trie holds key[\"%s\"]", key,
               node->key);
        return FALSE;
    }
    char *key_copy = nullptr;
    if (!node->is_leaf && !(key_copy = strdup(key))) {
        _k_log(LOG_ERR, __FILE__, func, __LINE__, "strdup failure for key [%s]", key);
        return FALSE;
    }
    if (value.copy_string && value.data.string && !(value.data.string = strdup(value.data.string))) {
        _k_log(LOG_ERR, __FILE__, func, __LINE__, "strdup failure for value at key [%s]", key);
        free(key_copy);
        return FALSE;
    }
    const bool same_value = node->is_leaf && !value.copy_string && node->type == value.type &&
                            (value.type == HASH_PTR || value.type == HASH_STRING) && node->data.ptr == value.data.ptr;
    if (node->is_leaf && !same_value) release_value(node);
    if (key_copy) {
        node->key = key_copy;
        node->is_leaf = 1;
        table->nb_keys++;
    }
    node->type = value.type;
    node->data = value.data;
    node->destroy_func = value.destroy_func;
    node->duplicate_func = value.duplicate_func;
    return TRUE;
}

TrieValue plain_value(int type, HASH_VALUE data) { return TrieValue{type, data, nullptr, nullptr, false}; }

/* Visits the subtree of top, children in slot order: enter before a node's children, leave after
   them; either returning false ends the walk. The stack is explicit since a path is as long as
   its key. FALSE when the stack cannot grow (logged). */
template <typename Enter, typename Leave>
bool trie_visit(HASH_NODE *top, Enter enter, Leave leave) {
    struct Frame {
        HASH_NODE *node;
        size_t next_slot;
    };
    try {
        std::vector<Frame> stack;
        if (!enter(top)) return true;
        stack.push_back(Frame{top, 0});
        while (!stack.empty()) {
            Frame &frame = stack.back();
            HASH_NODE *child = nullptr;
            while (!child && frame.node->children && frame.next_slot < frame.node->alphabet_length)
                child = frame.node->children[frame.next_slot++];
            if (child) {
                if (!enter(child)) return true;
                stack.push_back(Frame{child, 0});
                continue;
            }
            HASH_NODE *done = frame.node;
            stack.pop_back();
            if (!leave(done)) return true;
        }
        return true;
    } catch (const std::bad_alloc &) {
        k_log(LOG_ERR, "not enough memory to walk the trie");
        return false;
    }
}

/* Appends a copy of key to results; false when the copy or the append fails. */
bool push_key_copy(LIST *results, const char *key) {
    char *copy = strdup(key);
    if (copy && list_push(results, copy, free) == TRUE) return true;
    free(copy);
    return false;
}

inline bool list_is_full(const LIST *list) { return list->nb_max_items != 0 && list->nb_items >= list->nb_max_items; }

/* Hands out a result list, or NULL (and no list) when it holds nothing. */
LIST *results_or_null(LIST *results) {
    if (results->nb_items == 0) list_destroy(&results);
    return results;
}

/* Appends, in post-order (children subtrees in slot order, then the node), a copy of every key
   stored below node, while results is not full. */
void _ht_depth_first_search(HASH_NODE *node, LIST *results) {
    trie_visit(
        node, [&](HASH_NODE *) { return !list_is_full(results); },
        [&](HASH_NODE *n) {
            if (list_is_full(results)) return false;
            if (n->is_leaf && n->key && !push_key_copy(results, n->key)) k_log(LOG_ERR, "key %s not pushed !", n->key);
            return true;
        });
}

void fill_trie_slots(HASH_TABLE *table) {
    table->get_node = _ht_get_node_trie;
    table->put_int = _ht_put_int_trie;
    table->put_double = _ht_put_double_trie;
    table->put_ptr = _ht_put_ptr_trie;
    table->put_string = _ht_put_string_trie;
    table->put_string_ptr = _ht_put_string_ptr_trie;
    table->get_int = _ht_get_int_trie;
    table->get_double = _ht_get_double_trie;
    table->get_ptr = _ht_get_ptr_trie;
    table->get_string = _ht_get_string_trie;
    table->remove = _ht_remove_trie;
    table->search = _ht_search_trie;
    table->empty = _empty_ht_trie;
    table->destroy = _destroy_ht_trie;
    table->print = _ht_print_trie;
}

}  // namespace

HASH_TABLE *new_ht_trie(size_t alphabet_length, size_t alphabet_offset) {
    if (alphabet_length == 0) {
        k_log(LOG_ERR, "Invalid alphabet_length %zu for new_ht_trie()", alphabet_length);
        return NULL;
    }
    HASH_TABLE *table = NULL;
    K_ALLOC(table, HASH_TABLE, 1);
    __k_assert(table, k_log(LOG_ERR, "Error allocating HASH_TABLE *table"); return NULL);
    table->alphabet_length = alphabet_length;
    table->alphabet_offset = alphabet_offset;
    fill_trie_slots(table);
    table->root = _ht_new_node_trie(table, 0);
    if (!table->root) {
        k_log(LOG_ERR, "Couldn't allocate new_ht_trie with alphabet_length of %zu and alphabet offset of %zu",
              alphabet_length, alphabet_offset);
        free(table);
        return NULL;
    }
    table->mode = HASH_TRIE;
    return table;
}

HASH_NODE *_ht_new_node_trie(HASH_TABLE *table, char character) {
    __k_assert(table, return NULL);
    /* The node and its child slots in one block: a walk down the trie then touches one block per
       character rather than two. */
    const size_t slots = table->alphabet_length;
    HASH_NODE *new_hash_node = slots <= (SIZE_MAX - sizeof(HASH_NODE)) / sizeof(HASH_NODE *)
                                   ? static_cast<HASH_NODE *>(k_calloc_logged(
                                         1, sizeof(HASH_NODE) + slots * sizeof(HASH_NODE *), "new_hash_node",
                                         "HASH_NODE", __FILE__, __func__, __LINE__))
                                   : nullptr;
    __k_assert(new_hash_node, k_log(LOG_ERR, "Could not allocate new_hash_node"); return NULL);
    new_hash_node->alphabet_length = slots;
    new_hash_node->children = reinterpret_cast<HASH_NODE **>(new_hash_node + 1);
    new_hash_node->key_id = character;
    return new_hash_node;
}

HASH_NODE *_ht_get_node_trie(HASH_TABLE *table, const char *key) {
    __k_assert(table, return NULL);
    __k_assert(table->root, return NULL);
    __k_assert(key, return NULL);
    if (key[0] == '\0') return NULL;
    HASH_NODE *node = trie_walk(table, key, TrieWalk::Lookup, __func__);
    return node && !holds_other_key(node, key) ? node : NULL;
}

int _ht_is_leaf_node_trie(HASH_TABLE *table, const char *key) {
    __k_assert(table, return -1);
    __k_assert(table->root, return -1);
    __k_assert(key, return -1);
    HASH_NODE *node = trie_walk(table, key, TrieWalk::Stored, __func__);
    return node && node->is_leaf && !holds_other_key(node, key) ? 1 : 0;
}

int _ht_put_int_trie(HASH_TABLE *table, const char *key, int64_t value) {
    HASH_VALUE data{};
    data.ival = value;
    return trie_put(table, key, plain_value(HASH_INT, data), TrieWalk::Put, __func__);
}

int _ht_put_double_trie(HASH_TABLE *table, const char *key, double value) {
    HASH_VALUE data{};
    data.fval = value;
    return trie_put(table, key, plain_value(HASH_DOUBLE, data), TrieWalk::Put, __func__);
}

int _ht_put_ptr_trie(HASH_TABLE *table, const char *key, void *value, HT_DESTROY_FUNC destroy_func,
                     HT_DUPLICATE_FUNC duplicate_func) {
    HASH_VALUE data{};
    data.ptr = value;
    return trie_put(table, key, TrieValue{HASH_PTR, data, destroy_func, duplicate_func, false}, TrieWalk::PutPtr,
                    __func__);
}

int _ht_put_string_trie(HASH_TABLE *table, const char *key, const char *value) {
    HASH_VALUE data{};
    data.string = const_cast<char *>(value); /* copied by trie_put before anything is stored */
    return trie_put(table, key, TrieValue{HASH_STRING, data, nullptr, nullptr, true}, TrieWalk::Put, __func__);
}

int _ht_put_string_ptr_trie(HASH_TABLE *table, const char *key, char *value) {
    HASH_VALUE data{};
    data.string = value;
    return trie_put(table, key, plain_value(HASH_STRING, data), TrieWalk::Put, __func__);
}

namespace {

/* The trie's typed gets: the value when key is stored with `type`; *out untouched otherwise. */
template <typename T>
int trie_get(HASH_TABLE *table, const char *key, T *out, int type, const char *label, T HASH_VALUE::*field,
             const char *func) {
    __k_assert(table, return FALSE);
    __k_assert(table->root, return FALSE);
    __k_assert(key, return FALSE);
    __k_assert(out, return FALSE);
    return read_typed(trie_stored_node(table, key, TrieWalk::Lookup, func), key, type, label, field, out, func);
}

}  // namespace

int _ht_get_int_trie(HASH_TABLE *table, const char *key, int64_t *out) {
    return trie_get(table, key, out, HASH_INT, "HASH_INT", &HASH_VALUE::ival, __func__);
}

int _ht_get_double_trie(HASH_TABLE *table, const char *key, double *out) {
    return trie_get(table, key, out, HASH_DOUBLE, "HASH_DOUBLE", &HASH_VALUE::fval, __func__);
}

int _ht_get_ptr_trie(HASH_TABLE *table, const char *key, void **out) {
    return trie_get(table, key, out, HASH_PTR, "HASH_PTR ", &HASH_VALUE::ptr, __func__);
}

int _ht_get_string_trie(HASH_TABLE *table, const char *key, char **out) {
    return trie_get(table, key, out, HASH_STRING, "HASH_STRING", &HASH_VALUE::string, __func__);
}

int _ht_remove_trie(HASH_TABLE *table, const char *key) {
    __k_assert(table, return FALSE);
    __k_assert(table->root, return FALSE);
    __k_assert(key, return FALSE);
    if (key[0] == '\0') return FALSE;
    /* One walk finds the key's node and the deepest node of its path that must stay: the root, a
       node where another key ends, or one with a child off the path. Below that node the path
       leads to this key alone. */
    HASH_NODE *node = table->root;
    HASH_NODE *stay = table->root;
    size_t stay_slot = 0;
    for (size_t i = 0; key[i] != '\0'; i++) {
        const size_t index = trie_slot(table, key, i, TrieWalk::Stored, __func__);
        HASH_NODE *child = node->children[index];
        if (!child) return FALSE;
        bool branches = i == 0 || node->is_leaf;
        for (size_t s = 0; !branches && s < node->alphabet_length; s++) branches = s != index && node->children[s];
        if (branches) {
            stay = node;
            stay_slot = index;
        }
        node = child;
    }
    if (!node->is_leaf || holds_other_key(node, key)) return FALSE;

    bool has_children = false;
    for (size_t s = 0; !has_children && s < node->alphabet_length; s++) has_children = node->children[s] != nullptr;
    if (has_children) {
        release_value(node);
        free(node->key);
        node->key = nullptr;
        node->is_leaf = 0;
    } else {
        HASH_NODE *branch = stay->children[stay_slot];
        stay->children[stay_slot] = nullptr;
        _ht_node_destroy(branch);
    }
    table->nb_keys--;
    return TRUE;
}

LIST *_ht_search_trie(HASH_TABLE *table, HT_SEARCH_FUNC predicate) {
    __k_assert(table, return NULL);
    __k_assert(table->root, return NULL);
    __k_assert(predicate, return NULL);
    LIST *results = new_generic_list(K_LIST_NO_LIMIT);
    __k_assert(results, return NULL);
    trie_visit(
        table->root,
        [&](HASH_NODE *n) {
            if (n->is_leaf && n->key && predicate(n) == TRUE && !push_key_copy(results, n->key))
                k_log(LOG_ERR, "could not add key %s to the search results", n->key);
            return true;
        },
        [](HASH_NODE *) { return true; });
    return results_or_null(results);
}

int _empty_ht_trie(HASH_TABLE *table) {
    __k_assert(table, return FALSE);
    if (table->root) _ht_node_destroy(table->root);
    table->nb_keys = 0;
    table->root = _ht_new_node_trie(table, 0);
    return table->root ? TRUE : FALSE;
}

int _destroy_ht_trie(HASH_TABLE **table) {
    __k_assert(table && (*table), k_log(LOG_ERR, "Can't destroy table: already NULL"); return FALSE);
    if ((*table)->root) _ht_node_destroy((*table)->root);
    free(*table);
    *table = NULL;
    return TRUE;
}

void _ht_print_trie(HASH_TABLE *table) {
    __k_assert(table, return);
    __k_assert(table->root, return);
    trie_visit(
        table->root,
        [](HASH_NODE *n) {
            if (!n->is_leaf || !n->key) return true;
            printf("key: %s, val: ", n->key);
            switch (n->type) {
                case HASH_INT: printf("int: %ld", static_cast<long>(n->data.ival)); break;
                case HASH_DOUBLE: printf("double: %f", n->data.fval); break;
                case HASH_STRING: printf("%s", n->data.string ? n->data.string : "(null)"); break;
                case HASH_PTR: printf("ptr: %p", n->data.ptr); break;
                default: printf("unknwow type %d", n->type); break;
            }
            printf("\n");
            return true;
        },
        [](HASH_NODE *) { return true; });
}

LIST *ht_get_completion_list(HASH_TABLE *table, const char *keybud, size_t max_results) {
    __k_assert(table, return NULL);
    __k_assert(keybud, return NULL);
    LIST *results = new_generic_list(max_results);
    __k_assert(results, return NULL);
    if (table->mode == HASH_TRIE) {
        __k_assert(table->root, list_destroy(&results); return NULL);
        HASH_NODE *node = _ht_get_node_trie(table, keybud);
        if (node) {
            if (push_key_copy(results, keybud)) _ht_depth_first_search(node, results);
        } else {
            /* No such prefix: the first letters of the stored keys. */
            for (size_t slot = 0; slot < table->alphabet_length && !list_is_full(results); slot++) {
                if (!table->root->children[slot]) continue;
                const char first[2] = {static_cast<char>(table->alphabet_offset + slot), '\0'};
                if (!push_key_copy(results, first)) k_log(LOG_ERR, "key %s not pushed !", first);
            }
        }
    } else if (table->mode == HASH_CLASSIC) {
        const size_t prefix_length = strlen(keybud);
        for (size_t i = 0; i < table->size; i++) {
            list_foreach(lnode, table->hash_table[i]) {
                const HASH_NODE *n = static_cast<const HASH_NODE *>(lnode->ptr);
                if (!n || !n->key || strncasecmp(n->key, keybud, prefix_length) != 0) continue;
                char *copy = strdup(n->key);
                if (!copy || list_push(results, copy, free) != TRUE) {
                    k_log(LOG_ERR, "not enough space in list or memory error, key %s not pushed !", n->key);
                    free(copy);
                }
            }
        }
    } else {
        k_log(LOG_ERR, "unsupported mode %d", table->mode);
        list_destroy(&results);
        return NULL;
    }
    return results_or_null(results);
}

/* ------------------------------------------------------------------------------------------ */
/* Public functions                                                                            */
/* ------------------------------------------------------------------------------------------ */

HASH_NODE *ht_get_node(HASH_TABLE *table, const char *key) {
    __k_assert(table, return NULL);
    __k_assert(key, return NULL);
    return table->get_node(table, key);
}

int ht_put_int(HASH_TABLE *table, const char *key, int64_t value) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    return table->put_int(table, key, value);
}

int ht_put_double(HASH_TABLE *table, const char *key, double value) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    return table->put_double(table, key, value);
}

int ht_put_ptr(HASH_TABLE *table, const char *key, void *value, HT_DESTROY_FUNC destroy_func,
               HT_DUPLICATE_FUNC duplicate_func) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    return table->put_ptr(table, key, value, destroy_func, duplicate_func);
}

int ht_put_string(HASH_TABLE *table, const char *key, const char *value) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    return table->put_string(table, key, value);
}

int ht_put_string_ptr(HASH_TABLE *table, const char *key, char *value) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    return table->put_string_ptr(table, key, value);
}

int ht_get_int(HASH_TABLE *table, const char *key, int64_t *out) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    return table->get_int(table, key, out);
}

int ht_get_double(HASH_TABLE *table, const char *key, double *out) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    return table->get_double(table, key, out);
}

int ht_get_ptr(HASH_TABLE *table, const char *key, void **out) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    return table->get_ptr(table, key, out);
}

int ht_get_string(HASH_TABLE *table, const char *key, char **out) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    return table->get_string(table, key, out);
}

int ht_remove(HASH_TABLE *table, const char *key) {
    __k_assert(table, return FALSE);
    __k_assert(key, return FALSE);
    return table->remove(table, key);
}

LIST *ht_search(HASH_TABLE *table, HT_SEARCH_FUNC predicate) {
    __k_assert(table, return NULL);
    __k_assert(predicate, return NULL);
    return table->search(table, predicate);
}

int empty_ht(HASH_TABLE *table) {
    __k_assert(table, return FALSE);
    return table->empty(table);
}

int destroy_ht(HASH_TABLE **table) {
    __k_assert(table, return FALSE);
    __k_assert((*table), return FALSE);
    return (*table)->destroy(table);
}

void ht_print(HASH_TABLE *table) {
    __k_assert(table, return);
    table->print(table);
}

const char *ht_node_type(const HASH_NODE *node) {
    __k_assert(node, return "NULL_NODE");
    return type_name(node->type);
}

/* ------------------------------------------------------------------------------------------ */
/* Numeric keys, sizing, resizing, duplication (classic tables only)                           */
/* ------------------------------------------------------------------------------------------ */

namespace {

/* The refusal of the sizing functions for a table of another mode. */
bool refuse_unless_classic(const HASH_TABLE *table, const char *func) {
    if (table->mode == HASH_CLASSIC) return false;
    _k_log(LOG_ERR, __FILE__, func, __LINE__, "unsupported table->mode (%d instead or %d)", static_cast<int>(table->mode),
           static_cast<int>(HASH_CLASSIC));
    return true;
}

/* The list node holding the numeric key in its bucket (the key is its own hash), or NULL. */
LIST_NODE *find_number_in_bucket(LIST *bucket, size_t key) {
    list_foreach(lnode, bucket) {
        const HASH_NODE *node = static_cast<const HASH_NODE *>(lnode->ptr);
        if (node && node->hash_value == key) return lnode;
    }
    return nullptr;
}

inline LIST *number_bucket(const HASH_TABLE *table, size_t key) { return bucket_lists(table) + key % table->size; }

/* Moves to its bucket under new_size every node still marked at the front of bucket i. Moved
   nodes go behind the marked ones, so each is moved once and the order of the nodes one source
   bucket gives to one target bucket is kept. */
void rehash_bucket(HASH_TABLE *table, size_t i, size_t new_size) {
    LIST *bucket = table->hash_table[i];
    while (bucket->start && static_cast<HASH_NODE *>(bucket->start->ptr)->need_rehash) {
        LIST_NODE *lnode = list_node_shift(bucket);
        HASH_NODE *node = static_cast<HASH_NODE *>(lnode->ptr);
        node->need_rehash = 0;
        list_node_push(table->hash_table[node->hash_value % new_size], lnode);
    }
}

void mark_all_for_rehash(HASH_TABLE *table) {
    for (size_t i = 0; i < table->size; i++) {
        list_foreach(lnode, table->hash_table[i]) static_cast<HASH_NODE *>(lnode->ptr)->need_rehash = 1;
    }
}

/* Resizes the bucket array; false (logged, array kept) when the byte count overflows or the
   reallocation fails. */
bool resize_bucket_array(HASH_TABLE **table, size_t count) {
    if (count > SIZE_MAX / sizeof(LIST *)) {
        k_log(LOG_ERR, "( (*table)->hash_table *)realloc( LIST* * %zu entries ) would overflow", count);
        return false;
    }
    return K_REALLOC((*table)->hash_table, LIST*, count * sizeof(LIST *));
}

}  // namespace

HASH_NODE *ht_get_node_ex(HASH_TABLE *table, size_t key) {
    __k_assert(table, return NULL);
    __k_assert(table->mode == HASH_CLASSIC, return NULL);
    LIST_NODE *lnode = find_number_in_bucket(number_bucket(table, key), key);
    return lnode ? static_cast<HASH_NODE *>(lnode->ptr) : NULL;
}

int ht_get_ptr_ex(HASH_TABLE *table, size_t key, void **out) {
    __k_assert(table, return FALSE);
    __k_assert(table->mode == HASH_CLASSIC, return FALSE);
    __k_assert(out, return FALSE);
    HASH_NODE *node = ht_get_node_ex(table, key);
    if (!node) return FALSE;
    if (node->type != HASH_PTR) {
        k_log(LOG_ERR, "Can't get key[\"%zu\"] of type HASH_PTR, key is type %s", key, ht_node_type(node));
        return FALSE;
    }
    *out = node->data.ptr;
    return TRUE;
}

int ht_put_ptr_ex(HASH_TABLE *table, size_t key, void *value, HT_DESTROY_FUNC destroy_func,
                  HT_DUPLICATE_FUNC duplicate_func) {
    __k_assert(table, return FALSE);
    __k_assert(table->mode == HASH_CLASSIC, return FALSE);
    LIST *bucket = number_bucket(table, key);
    if (LIST_NODE *lnode = find_number_in_bucket(bucket, key)) {
        HASH_NODE *node_ptr = static_cast<HASH_NODE *>(lnode->ptr);
        if (node_ptr->type != HASH_PTR) {
            k_log(LOG_ERR, "Can't add key[\"%zu\"] with type HASH_PTR , key already exist with type %s", key,
                  ht_node_type(node_ptr));
            return FALSE;
        }
        /* Storing again the pointer the key holds keeps it, as the string-keyed puts do. */
        if (node_ptr->data.ptr && node_ptr->data.ptr != value) {
            if (node_ptr->destroy_func)
                node_ptr->destroy_func(node_ptr->data.ptr);
            else
                k_log(LOG_ERR, "key[\"%zu\"]: no destroy_func to free the old value %p with, left to its owner", key,
                      node_ptr->data.ptr);
        }
        node_ptr->data.ptr = value;
        node_ptr->destroy_func = destroy_func;
        node_ptr->duplicate_func = duplicate_func;
        return TRUE;
    }
    HASH_NODE *new_hash_node = NULL;
    K_ALLOC(new_hash_node, HASH_NODE, 1);
    __k_assert(new_hash_node, k_log(LOG_ERR, "Could not allocate new_hash_node"); return FALSE);
    new_hash_node->hash_value = key;
    new_hash_node->type = HASH_PTR;
    new_hash_node->data.ptr = value;
    new_hash_node->destroy_func = destroy_func;
    new_hash_node->duplicate_func = duplicate_func;
    if (list_push(bucket, new_hash_node, _ht_node_destroy) != TRUE) {
        free(new_hash_node); /* the value stays the caller's */
        return FALSE;
    }
    table->nb_keys++;
    return TRUE;
}

int ht_remove_ex(HASH_TABLE *table, size_t key) {
    __k_assert(table, return FALSE);
    __k_assert(table->mode == HASH_CLASSIC, return FALSE);
    LIST *bucket = number_bucket(table, key);
    if (!bucket->start) {
        k_log(LOG_ERR, "Can't remove key[\"%zu\"], table is empty", key);
        return FALSE;
    }
    LIST_NODE *lnode = find_number_in_bucket(bucket, key);
    if (!lnode) {
        k_log(LOG_ERR, "Can't delete key[\"%zu\"]: inexisting key", key);
        return FALSE;
    }
    free_bucket_node(list_node_remove(bucket, lnode));
    table->nb_keys--;
    return TRUE;
}

int ht_get_table_collision_percentage(HASH_TABLE *table) {
    __k_assert(table, return 0);
    if (refuse_unless_classic(table, __func__) || table->size == 0) return 0;
    size_t collisions = 0;
    for (size_t i = 0; i < table->size; i++) {
        if (table->hash_table[i]->nb_items > 1) collisions++;
    }
    return static_cast<int>(collisions * 100 / table->size);
}

int is_prime(size_t n) {
    if (n <= 1) return 0;
    if (n <= 3) return 1;
    if (n % 2 == 0 || n % 3 == 0) return 0;
    /* k <= n / k instead of k * k <= n: the square would overflow near the top of the range. */
    for (size_t k = 5; k <= n / k; k += 6) {
        if (n % k == 0 || n % (k + 2) == 0) return 0;
    }
    return 1;
}

size_t next_prime(size_t n) {
    if (n < 2) return 2;
    for (size_t m = n + 1; m != 0; m++) {
        if (is_prime(m)) return m;
    }
    return 0; /* no prime above n fits in a size_t */
}

size_t ht_get_optimal_size(HASH_TABLE *table) {
    __k_assert(table, return 0);
    if (refuse_unless_classic(table, __func__)) return 0;
    const size_t n = static_cast<size_t>(static_cast<double>(static_cast<uint64_t>(table->nb_keys)) * 1.3);
    if (is_prime(n)) return n;
    return next_prime(n);
}

int ht_resize(HASH_TABLE **table, size_t size) {
    __k_assert(table, return FALSE);
    __k_assert((*table), return FALSE);
    if (refuse_unless_classic(*table, __func__)) return FALSE;
    if (size == 0) {
        k_log(LOG_ERR, "invalid size %zu for hash table %p", size, static_cast<void *>(*table));
        return FALSE;
    }
    HASH_TABLE *t = *table;
    const size_t old_size = t->size;
    if (size <= old_size) {
        mark_all_for_rehash(t);
        for (size_t i = 0; i < old_size; i++) rehash_bucket(t, i, size);
        /* The buckets from size on are empty now. Failed shrinks are logged and tolerated: the
           larger arrays serve as well. The list records hold no address of their own, so they
           may move. */
        LIST *lists = bucket_lists(t);
        K_REALLOC(lists, LIST, size * sizeof(LIST));
        resize_bucket_array(table, size);
        t->size = size;
        point_at_lists(t, lists, size);
        return TRUE;
    }
    /* Everything that can fail comes before the first mark, so a refused growth leaves every
       node as it was. */
    if (!resize_bucket_array(table, size)) return FALSE;
    LIST *lists = bucket_lists(t);
    if (size > SIZE_MAX / sizeof(LIST) || !K_REALLOC(lists, LIST, size * sizeof(LIST))) {
        k_log(LOG_ERR, "Can't allocate table -> hash_table[ %zu ] !", old_size);
        resize_bucket_array(table, old_size);
        return FALSE;
    }
    for (size_t i = old_size; i < size; i++) lists[i] = LIST{0, SIZE_MAX, nullptr, nullptr};
    point_at_lists(t, lists, size);
    mark_all_for_rehash(t);
    for (size_t i = 0; i < size; i++) rehash_bucket(t, i, size);
    t->size = size;
    return TRUE;
}

int ht_optimize(HASH_TABLE **table) {
    __k_assert(table, return FALSE);
    __k_assert((*table), return FALSE);
    if (refuse_unless_classic(*table, __func__)) return FALSE;
    const size_t size = ht_get_optimal_size(*table);
    if (size == 0) return FALSE;
    if (ht_get_table_collision_percentage(*table) == 0) return FALSE;
    return ht_resize(table, size);
}

HASH_TABLE *ht_duplicate(HASH_TABLE *table) {
    __k_assert(table, return NULL);
    if (table->mode != HASH_CLASSIC) {
        k_log(LOG_ERR, "unsupported mode %d for table %p", static_cast<int>(table->mode), static_cast<void *>(table));
        return NULL;
    }
    HASH_TABLE *copy = new_ht(table->size);
    if (!copy) {
        k_log(LOG_ERR, "couldn't allocate duplicated table of %zu elements", table->size);
        return NULL;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < table->size; i++) {
        list_foreach(lnode, table->hash_table[i]) {
            const HASH_NODE *node = static_cast<const HASH_NODE *>(lnode->ptr);
            /* A node stored by number has no key to put under: the copy cannot hold it. */
            if (!node->key) {
                ok = false;
                break;
            }
            switch (node->type) {
                case HASH_INT: ok = ht_put_int(copy, node->key, node->data.ival) == TRUE; break;
                case HASH_DOUBLE: ok = ht_put_double(copy, node->key, node->data.fval) == TRUE; break;
                case HASH_STRING: ok = ht_put_string(copy, node->key, node->data.string) == TRUE; break;
                case HASH_PTR:
                    if (node->duplicate_func && node->data.ptr) {
                        void *value = node->duplicate_func(node->data.ptr);
                        if (!value) {
                            k_log(LOG_ERR, "duplicate_func returned NULL for key [%s]", node->key);
                            ok = false;
                            break;
                        }
                        ok = ht_put_ptr(copy, node->key, value, node->destroy_func, node->duplicate_func) == TRUE;
                        /* A refused copy is still ours to release. */
                        if (!ok && node->destroy_func) node->destroy_func(value);
                    } else {
                        ok = ht_put_ptr(copy, node->key, node->data.ptr, nullptr, nullptr) == TRUE;
                    }
                    break;
                default:
                    k_log(LOG_ERR, "unknown node type %d for key [%s], skipping", node->type, node->key);
                    break;
            }
            if (!ok) break;
        }
    }
    if (!ok) {
        k_log(LOG_ERR, "problem when trying to duplicate value in %p, duplication cancelled", static_cast<void *>(table));
        destroy_ht(&copy);
        return NULL;
    }
    return copy;
}
