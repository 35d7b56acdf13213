/* HASH_TABLE, the library's keyed container: zero-terminated string keys mapped to typed values
   (64-bit integers, doubles, strings, pointers with their own destructor), plus the MurmurHash3
   routines that key it and the caches. No lock of its own: one thread at a time, or the owner
   guards it. Not an ordered map: nothing here keeps keys in order. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "k_list.h"
#include "k_log.h"

/* Value types stored in HASH_NODE.type; 0 while a trie node holds no value. */
constexpr int HASH_INT = 1;
constexpr int HASH_DOUBLE = 2;
constexpr int HASH_STRING = 4;
constexpr int HASH_PTR = 8;

/* Storage modes in HASH_TABLE.mode. */
constexpr unsigned int HASH_CLASSIC = 128;
constexpr unsigned int HASH_TRIE = 256;

typedef void (*HT_DESTROY_FUNC)(void *value);
typedef void *(*HT_DUPLICATE_FUNC)(void *value);

/* The value a node holds, chosen by HASH_NODE.type. */
union HASH_VALUE {
    int64_t ival; /* HASH_INT */
    double fval;  /* HASH_DOUBLE */
    void *ptr;    /* HASH_PTR */
    char *string; /* HASH_STRING, owned by the node */
};

/* One stored key (and, in trie mode, one inner node). Owned by its table: released with
   _ht_node_destroy when the key is removed, the table emptied or destroyed. */
struct HASH_NODE {
    char *key;                        /* own copy; NULL for size_t-key nodes and inner trie nodes */
    char key_id;                      /* trie: the character leading here; 0 otherwise */
    uint64_t hash_value;              /* classic: first word of the key's hash; size_t keys: the key */
    int type;                         /* HASH_INT, HASH_DOUBLE, HASH_STRING, HASH_PTR */
    HASH_VALUE data;
    HT_DESTROY_FUNC destroy_func;     /* HASH_PTR: releases the value; may be NULL */
    HT_DUPLICATE_FUNC duplicate_func; /* HASH_PTR: copies the value for duplication; may be NULL */
    int is_leaf;                      /* trie: 1 when a key ends here */
    int need_rehash;                  /* 1 only during a resize, until the node has moved */
    HASH_NODE **children;             /* trie: alphabet_length slots; NULL in classic nodes */
    size_t alphabet_length;           /* trie: number of child slots; 0 in classic nodes */
};

struct HASH_TABLE;

typedef int (*HT_SEARCH_FUNC)(HASH_NODE *node); /* exactly TRUE selects the node */

/* The operation slots, in this order; new_ht (classic) and the trie maker fill them. */
typedef HASH_NODE *(*HT_GET_NODE_OP)(HASH_TABLE *table, const char *key);
typedef int (*HT_PUT_INT_OP)(HASH_TABLE *table, const char *key, int64_t value);
typedef int (*HT_PUT_DOUBLE_OP)(HASH_TABLE *table, const char *key, double value);
typedef int (*HT_PUT_PTR_OP)(HASH_TABLE *table, const char *key, void *value, HT_DESTROY_FUNC destroy_func,
                             HT_DUPLICATE_FUNC duplicate_func);
typedef int (*HT_PUT_STRING_OP)(HASH_TABLE *table, const char *key, const char *value);
typedef int (*HT_PUT_STRING_PTR_OP)(HASH_TABLE *table, const char *key, char *value);
typedef int (*HT_GET_INT_OP)(HASH_TABLE *table, const char *key, int64_t *out);
typedef int (*HT_GET_DOUBLE_OP)(HASH_TABLE *table, const char *key, double *out);
typedef int (*HT_GET_PTR_OP)(HASH_TABLE *table, const char *key, void **out);
typedef int (*HT_GET_STRING_OP)(HASH_TABLE *table, const char *key, char **out);
typedef int (*HT_REMOVE_OP)(HASH_TABLE *table, const char *key);
typedef LIST *(*HT_SEARCH_OP)(HASH_TABLE *table, HT_SEARCH_FUNC predicate);
typedef int (*HT_EMPTY_OP)(HASH_TABLE *table);
typedef int (*HT_DESTROY_OP)(HASH_TABLE **table);
typedef void (*HT_PRINT_OP)(HASH_TABLE *table);

/* A table and everything it stores. Made by new_ht, freed with destroy_ht (which NULLs the
   owner's pointer); values are released as their type says (see the puts below). */
struct HASH_TABLE {
    size_t size;             /* classic: bucket count, fixed at creation; 0 in trie mode */
    size_t nb_keys;          /* stored keys */
    uint64_t seed;           /* classic: this table's hash seed */
    LIST **hash_table;       /* classic: `size` bucket lists of HASH_NODE; NULL in trie mode */
    HASH_NODE *root;         /* trie: the root node; NULL in classic mode */
    size_t alphabet_length;  /* trie: child slots per node */
    size_t alphabet_offset;  /* trie: character value of child slot 0 */
    unsigned int mode;       /* HASH_CLASSIC or HASH_TRIE */

    HT_GET_NODE_OP get_node;
    HT_PUT_INT_OP put_int;
    HT_PUT_DOUBLE_OP put_double;
    HT_PUT_PTR_OP put_ptr;
    HT_PUT_STRING_OP put_string;
    HT_PUT_STRING_PTR_OP put_string_ptr;
    HT_GET_INT_OP get_int;
    HT_GET_DOUBLE_OP get_double;
    HT_GET_PTR_OP get_ptr;
    HT_GET_STRING_OP get_string;
    HT_REMOVE_OP remove;
    HT_SEARCH_OP search;
    HT_EMPTY_OP empty;
    HT_DESTROY_OP destroy;
    HT_PRINT_OP print;
};

/* Public functions: check their arguments, then call the table's slot. Keys are never stored
   twice; the empty key is never stored. A put over a key of another type is refused and logged;
   a get of another type is refused and logged; a missing key is silent for gets. */
HASH_TABLE *new_ht(size_t size);                            /* classic table of size buckets (never grows); NULL for 0 */
HASH_NODE *ht_get_node(HASH_TABLE *table, const char *key); /* borrowed, or NULL */
int ht_put_int(HASH_TABLE *table, const char *key, int64_t value);
int ht_put_double(HASH_TABLE *table, const char *key, double value);
int ht_put_ptr(HASH_TABLE *table, const char *key, void *value, HT_DESTROY_FUNC destroy_func,
               HT_DUPLICATE_FUNC duplicate_func); /* an overwritten value goes to its destroy_func, unless it is the same pointer */
int ht_put_string(HASH_TABLE *table, const char *key, const char *value); /* value copied; NULL stored as NULL */
int ht_put_string_ptr(HASH_TABLE *table, const char *key, char *value);   /* malloc'd value adopted on success only */
int ht_get_int(HASH_TABLE *table, const char *key, int64_t *out);  /* *out untouched on FALSE */
int ht_get_double(HASH_TABLE *table, const char *key, double *out);
int ht_get_ptr(HASH_TABLE *table, const char *key, void **out);     /* the stored pointer, not a copy */
int ht_get_string(HASH_TABLE *table, const char *key, char **out);  /* valid until overwritten or removed */
int ht_remove(HASH_TABLE *table, const char *key);                  /* releases the value; a missing key is logged */
LIST *ht_search(HASH_TABLE *table, HT_SEARCH_FUNC predicate); /* new LIST of key copies, NULL when none match */
int empty_ht(HASH_TABLE *table);                              /* no keys; buckets and seed kept */
int destroy_ht(HASH_TABLE **table);                           /* releases all, *table = NULL */
void ht_print(HASH_TABLE *table);                             /* "key:%s node:%s" lines on standard output */
const char *ht_node_type(const HASH_NODE *node);              /* "HASH_INT" ... "HASH_UNKNOWN"; NULL gives "NULL_NODE" */

/* The classic mode's slot functions, as new_ht installs them. */
HASH_NODE *_ht_get_node(HASH_TABLE *table, const char *key);
int _ht_put_int(HASH_TABLE *table, const char *key, int64_t value);
int _ht_put_double(HASH_TABLE *table, const char *key, double value);
int _ht_put_ptr(HASH_TABLE *table, const char *key, void *value, HT_DESTROY_FUNC destroy_func,
                HT_DUPLICATE_FUNC duplicate_func);
int _ht_put_string(HASH_TABLE *table, const char *key, const char *value);
int _ht_put_string_ptr(HASH_TABLE *table, const char *key, char *value);
int _ht_get_int(HASH_TABLE *table, const char *key, int64_t *out);
int _ht_get_double(HASH_TABLE *table, const char *key, double *out);
int _ht_get_ptr(HASH_TABLE *table, const char *key, void **out);
int _ht_get_string(HASH_TABLE *table, const char *key, char **out);
int _ht_remove(HASH_TABLE *table, const char *key);
LIST *_ht_search(HASH_TABLE *table, HT_SEARCH_FUNC predicate);
int _empty_ht(HASH_TABLE *table);
int _destroy_ht(HASH_TABLE **table);
void _ht_print(HASH_TABLE *table);

/* Classic nodes: the key is copied and hashed under the table's seed; the empty key gives NULL
   silently. The typed makers log when no node can be made. */
HASH_NODE *_ht_new_node(HASH_TABLE *table, const char *key);
HASH_NODE *_ht_new_int_node(HASH_TABLE *table, const char *key, int64_t value);
HASH_NODE *_ht_new_double_node(HASH_TABLE *table, const char *key, double value);
HASH_NODE *_ht_new_string_node(HASH_TABLE *table, const char *key, const char *value); /* value copied */
HASH_NODE *_ht_new_string_ptr_node(HASH_TABLE *table, const char *key, char *value);   /* value taken */
HASH_NODE *_ht_new_ptr_node(HASH_TABLE *table, const char *key, void *value, HT_DESTROY_FUNC destroy_func,
                            HT_DUPLICATE_FUNC duplicate_func);
void _ht_node_destroy(void *node);     /* value by type, key, trie children, node; a bucket's destructor */

/* Trie mode: the same typed values under string keys, in a tree of alphabet_length child slots
   per node, slot 0 holding the character alphabet_offset. A character outside the alphabet is
   logged and walks slot 0; the key copy kept at the end of a path says whose place it is, so a
   key whose path another key already ends on is refused and not found. The empty key is never
   stored. Puts over a key of another type change its type (unlike the classic mode). */
HASH_TABLE *new_ht_trie(size_t alphabet_length, size_t alphabet_offset); /* NULL for alphabet_length 0 */
/* Stored keys beginning with keybud, as a new LIST of key copies limited to max_results (0: no
   limit), or NULL when none. Trie: keybud itself first, then the keys below it in post-order (a
   key after the keys it prefixes), or the first letters of all keys when no path is keybud's.
   Classic: every key matching keybud without regard to ASCII case, in bucket order. */
LIST *ht_get_completion_list(HASH_TABLE *table, const char *keybud, size_t max_results);

/* The trie mode's slot functions, as new_ht_trie installs them, and its node steps. */
HASH_NODE *_ht_new_node_trie(HASH_TABLE *table, char character); /* zeroed children, key_id = character */
HASH_NODE *_ht_get_node_trie(HASH_TABLE *table, const char *key); /* end of key's path (a key may end
                                                                     there or not); NULL when another key does */
int _ht_is_leaf_node_trie(HASH_TABLE *table, const char *key);    /* 1 stored, 0 not, -1 bad table */
int _ht_put_int_trie(HASH_TABLE *table, const char *key, int64_t value);
int _ht_put_double_trie(HASH_TABLE *table, const char *key, double value);
int _ht_put_ptr_trie(HASH_TABLE *table, const char *key, void *value, HT_DESTROY_FUNC destroy_func,
                     HT_DUPLICATE_FUNC duplicate_func);
int _ht_put_string_trie(HASH_TABLE *table, const char *key, const char *value);
int _ht_put_string_ptr_trie(HASH_TABLE *table, const char *key, char *value);
int _ht_get_int_trie(HASH_TABLE *table, const char *key, int64_t *out);
int _ht_get_double_trie(HASH_TABLE *table, const char *key, double *out);
int _ht_get_ptr_trie(HASH_TABLE *table, const char *key, void **out);
int _ht_get_string_trie(HASH_TABLE *table, const char *key, char **out);
int _ht_remove_trie(HASH_TABLE *table, const char *key);      /* prunes the branch only this key used */
LIST *_ht_search_trie(HASH_TABLE *table, HT_SEARCH_FUNC predicate); /* keys in pre-order */
int _empty_ht_trie(HASH_TABLE *table);                        /* FALSE when no new root could be made */
int _destroy_ht_trie(HASH_TABLE **table);
void _ht_print_trie(HASH_TABLE *table);                       /* "key: %s, val: ..." in alphabet order */

/* Classic tables only (a trie table is refused): pointers under size_t keys, which are their own
   hash (bucket key % size; a table holds size_t keys or string keys, never both), bucket usage,
   resizing without rehashing, and copying. */
HASH_NODE *ht_get_node_ex(HASH_TABLE *table, size_t key);
int ht_get_ptr_ex(HASH_TABLE *table, size_t key, void **out);
int ht_put_ptr_ex(HASH_TABLE *table, size_t key, void *value, HT_DESTROY_FUNC destroy_func,
                  HT_DUPLICATE_FUNC duplicate_func); /* an overwritten value goes to its destroy_func,
                                                        unless it is the same pointer */
int ht_remove_ex(HASH_TABLE *table, size_t key);
int ht_get_table_collision_percentage(HASH_TABLE *table); /* buckets holding two keys or more, in %; 0 on error */
size_t ht_get_optimal_size(HASH_TABLE *table);            /* a prime near nb_keys * 1.3, at least 2; 0 on error */
/* Moves the existing nodes into size buckets (nothing hashed or allocated per key); each bucket
   keeps the order of the nodes one old bucket gave it. FALSE leaves every key where it was. */
int ht_resize(HASH_TABLE **table, size_t size);
int ht_optimize(HASH_TABLE **table);  /* resize to the optimal size when some bucket holds two keys;
                                         TRUE when it did */
HASH_TABLE *ht_duplicate(HASH_TABLE *table); /* new seed, same keys; pointers copied with their
                                                duplicate_func, else shared and never freed by the copy */
int is_prime(size_t n);
size_t next_prime(size_t n); /* smallest prime above n (2 below 2); 0 when none fits */

/* MurmurHash3 (x86_32, x86_128, x64_128), the public-domain algorithms byte for byte; blocks are
   read little-endian. x64_128 loads its full 64-bit seed into both halves of the state. */
void murmur_hash3_x86_32(const void *key, size_t length, uint32_t seed, uint32_t out[1]);
void murmur_hash3_x86_128(const void *key, size_t length, uint32_t seed, uint32_t out[4]);
void murmur_hash3_x64_128(const void *key, size_t length, uint64_t seed, uint64_t out[2]);

/* Seeds: one process seed drawn from the system's random bytes on the first new_ht (a time and
   address mix when that fails), and from it one seed per table through a counter. */
uint64_t hash_seed_init(void); /* draws the process seed exactly once; returns it */

/* Random bytes for the process seed. These stand in for the Windows system-preferred generator:
   getrandom(2), looped over short reads and EINTR. The source is a seam: tests replace it before
   the first table is made to see the fallback and the seed derivation. */
typedef int (*K_HASH_RANDOM_SOURCE)(void *buffer, size_t size);                   /* TRUE when filled */
typedef ssize_t (*K_HASH_GETRANDOM_CALL)(void *buffer, size_t size, unsigned int flags); /* getrandom's form */
int ht_random_bytes(void *buffer, size_t size, K_HASH_GETRANDOM_CALL call); /* NULL call: getrandom(2) */
K_HASH_RANDOM_SOURCE ht_set_random_source(K_HASH_RANDOM_SOURCE source);    /* NULL restores the default; returns the previous */
