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
