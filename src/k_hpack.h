/* HPACK header compression for the HTTP/2 server: a complete decoder (indexed fields, literals
   with and without indexing, never-indexed literals, dynamic table size updates, Huffman-coded
   strings) and an encoder that writes one form only (literal without indexing, literal name, no
   Huffman), so the server never asks a client's decoder to store anything. No logging: every
   malformed input gives -1 and the caller decides what that means for its connection. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Default and initial maximum of a decoder's dynamic table, in bytes. */
#define K_HPACK_DEFAULT_TABLE_SIZE 4096
/* Overhead added to the name and value lengths when sizing a table entry. */
#define K_HPACK_ENTRY_OVERHEAD 32
/* Entries of the static table (indices 1 to 61). */
#define K_HPACK_STATIC_ENTRIES 61
/* Array slots a dynamic table starts with; doubled when full. */
#define K_HPACK_TABLE_FIRST_CAPACITY 8

/* One header field: both strings zero-terminated and owned by whoever holds the array (released
   with h2_free_headers). Decoded names and values never hold a zero byte. */
struct K_HTTP2_HEADER {
    char *name;
    char *value;
};

/* One dynamic table entry: copies of the name and value and its size (lengths + 32). */
struct K_HPACK_ENTRY {
    char *name;
    char *value;
    size_t size;
};

/* A decoder's dynamic table. entries[0] is the newest entry (HPACK index 62). Owned by the caller,
   freed with hpack_table_free. */
struct K_HPACK_TABLE {
    K_HPACK_ENTRY *entries;
    size_t count;       /* entries in use */
    size_t capacity;    /* slots of the array */
    size_t size;        /* sum of the entries' sizes */
    size_t max_size;    /* current maximum, set by size updates */
    size_t allowed_max; /* the limit a size update may not pass */
};

/* Tables */
K_HPACK_TABLE *hpack_table_new(size_t size);            /* size 0: 4096; NULL without memory */
void hpack_table_free(K_HPACK_TABLE **table);           /* frees entries and context; *table NULL */
void hpack_table_set_max(K_HPACK_TABLE *table, size_t size); /* allowed maximum; lowers the current
                                                                one when larger, then evicts */
void hpack_evict(K_HPACK_TABLE *table);                 /* drops oldest entries while over the maximum */

/* Decoding: 0 with the fields in order in headers[0 .. *count), or -1 (then nothing is output,
   but entries inserted before the fault stay in the table). *count is set to 0 first. A block
   with more fields than capacity is refused. A NULL block is allowed with length 0. */
int hpack_decode(K_HPACK_TABLE *table, const unsigned char *block, size_t block_len, K_HTTP2_HEADER *headers,
                 size_t capacity, size_t *count);
/* The same with bounds on what is kept: 0 as hpack_decode, with the field list's size (names,
   values and 32 per field, as SETTINGS_MAX_HEADER_LIST_SIZE counts it) in *list_size; 1 when the
   fields pass max_list bytes or capacity fields: then nothing is output, but the whole block was
   read, *list_size is the size of all its fields, and the dynamic table holds every entry it
   inserted, so later blocks still decode; -1 when malformed, as hpack_decode. Fields past a bound
   are never copied. */
int hpack_decode_bounded(K_HPACK_TABLE *table, const unsigned char *block, size_t block_len, K_HTTP2_HEADER *headers,
                         size_t capacity, size_t *count, size_t max_list, size_t *list_size);
/* A string literal at *pos (the H bit and a 7-bit-prefix length), wholly before end: 0 with a new
   zero-terminated string in *out and *pos moved behind it, -1 when malformed, holding a zero byte
   or out of memory. */
int hpack_get_string(const unsigned char *block, const unsigned char *end, const unsigned char **pos, char **out);

/* Encoding: bytes written, 0 when they do not fit or for NULL or empty input. Stops at the first
   header whose name is NULL; a NULL value is written as the empty string. */
size_t hpack_encode(const K_HTTP2_HEADER *headers, size_t count, unsigned char *buffer, size_t size);
size_t hpack_put_string(unsigned char *buffer, size_t size, const char *string); /* raw literal; NULL
                                                                                   writes "" */

/* Frees the names and values of headers[0 .. count) and clears them (the array stays the caller's). */
void h2_free_headers(K_HTTP2_HEADER *headers, size_t count);

/* The static table entry at index 1 to 61 (value "" where the table has none); NULL otherwise. */
const char *hpack_static_name(size_t index);
const char *hpack_static_value(size_t index);
