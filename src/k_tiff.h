/* Parses one image file directory of a TIFF file held in memory and answers questions about its
   tags: the entry, its count, its values as doubles, its ASCII text. Reads no image data and
   follows no chain of directories by itself (k_tiff_parse_ifd takes any directory offset). */
#pragma once

#include <cstddef>
#include <cstdint>

/* A directory holds at most this many entries; 0 or more is no directory. */
#define K_TIFF_MAX_ENTRIES 4096
/* Field types 1 (BYTE) to 12 (DOUBLE) of TIFF 6.0. */
#define K_TIFF_BYTE 1
#define K_TIFF_ASCII 2
#define K_TIFF_SHORT 3
#define K_TIFF_LONG 4
#define K_TIFF_RATIONAL 5
#define K_TIFF_SBYTE 6
#define K_TIFF_UNDEFINED 7
#define K_TIFF_SSHORT 8
#define K_TIFF_SLONG 9
#define K_TIFF_SRATIONAL 10
#define K_TIFF_FLOAT 11
#define K_TIFF_DOUBLE 12

/* One kept entry. offset is absolute into the parsed buffer: the value field inside the entry
   for values of 4 bytes or less, else the value offset the entry names. */
struct K_TIFF_ENTRY {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint64_t offset;
};

/* One parsed directory. data is borrowed: the caller keeps the bytes alive while the K_TIFF is
   used and frees them itself; k_tiff_free frees only entries and the record. */
struct K_TIFF {
    const unsigned char *data;
    size_t size;
    int big_endian; /* 0 for "II", 1 for "MM" */
    uint16_t magic; /* 42 in TIFF files; kept, never compared */
    K_TIFF_ENTRY *entries;
    size_t nb_entries; /* entries that passed the checks; can be fewer than the directory's count */
};

K_TIFF *k_tiff_parse(const unsigned char *data, size_t size); /* the first directory; NULL when none */
K_TIFF *k_tiff_parse_ifd(const unsigned char *data, size_t size, uint64_t ifd_offset); /* NULL when none */
void k_tiff_free(K_TIFF **tiff);                                  /* NULL or *tiff NULL: nothing */
const K_TIFF_ENTRY *k_tiff_find(const K_TIFF *tiff, uint32_t tag); /* first kept entry; low 16 bits of tag */
uint32_t k_tiff_count(const K_TIFF *tiff, uint32_t tag);            /* 0 when absent */
/* Up to max_count values of the first entry with the tag; how many were written. 0 for an absent
   tag, an ASCII or UNDEFINED entry, or max_count 0. */
size_t k_tiff_get_doubles(const K_TIFF *tiff, uint32_t tag, double *out, size_t max_count);
/* The first entry's text, cut to out_size - 1 bytes and at a zero byte; 0, or -1 when absent or not
   ASCII (out is then the empty string when out_size > 0). */
int k_tiff_get_ascii(const K_TIFF *tiff, uint32_t tag, char *out, size_t out_size);

/* Byte-order readers of the file's numbers; big_endian as in K_TIFF. */
uint16_t tiff_u16(const unsigned char *p, int big_endian);
uint32_t tiff_u32(const unsigned char *p, int big_endian);
