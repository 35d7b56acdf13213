/*
 * Turns one directory of an in-memory TIFF into a checked table of entries, then decodes tag
 * values from that table on request. Parsing settles the byte order once and drops entries whose
 * values would reach outside the buffer. The lookups then read through the borrowed data pointer
 * without checking bounds again, so the buffer must stay alive and keep its size until the last
 * read. Tag queries go through k_tiff_find, and the byte order stored in the record steers each
 * number that is decoded.
 */
#include "k_tiff.h"

#include <cstdlib>
#include <cstring>

#include "k_log.h"

namespace {

constexpr size_t kEntrySize = 12;

/* Value sizes of types 1 to 12; 0 for anything else. */
size_t type_size(unsigned type) {
    // Index 0 is a filler so that a type number indexes the table directly; a returned 0 makes the
    // parser drop the entry.
    static const unsigned char sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type <= 12 ? sizes[type] : 0;
}

uint64_t tiff_u64(const unsigned char *p, int big_endian) {
    /* "MM" keeps the high word first, "II" the low one. */
    const uint64_t first = tiff_u32(p, big_endian), second = tiff_u32(p + 4, big_endian);
    return big_endian ? (first << 32) | second : (second << 32) | first;
}

// Checks no bounds: the parser has made sure that count values of this type lie inside the buffer,
// so i must be below e->count.
double value_at(const K_TIFF *t, const K_TIFF_ENTRY *e, size_t i) {
    const unsigned char *p = t->data + e->offset + i * type_size(e->type);
    const int be = t->big_endian;
    switch (e->type) {
    case K_TIFF_BYTE: return p[0];
    case K_TIFF_SHORT: return tiff_u16(p, be);
    case K_TIFF_LONG: return tiff_u32(p, be);
    case K_TIFF_RATIONAL: {
        const uint32_t num = tiff_u32(p, be), den = tiff_u32(p + 4, be);
        // A zero denominator gives 0.0 instead of an infinity or NaN.
        return den ? static_cast<double>(num) / den : 0.0;
    }
    case K_TIFF_SBYTE: return static_cast<int8_t>(p[0]);
    case K_TIFF_SSHORT: return static_cast<int16_t>(tiff_u16(p, be));
    case K_TIFF_SLONG: return static_cast<int32_t>(tiff_u32(p, be));
    case K_TIFF_SRATIONAL: {
        const int32_t num = static_cast<int32_t>(tiff_u32(p, be)), den = static_cast<int32_t>(tiff_u32(p + 4, be));
        return den ? static_cast<double>(num) / den : 0.0;
    }
    case K_TIFF_FLOAT: {
        const uint32_t bits = tiff_u32(p, be);
        float f;
        // memcpy reinterprets the assembled bits as a float without breaking the aliasing rules.
        memcpy(&f, &bits, sizeof f);
        return f;
    }
    case K_TIFF_DOUBLE: {
        const uint64_t bits = tiff_u64(p, be);
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    default: return 0.0;
    }
}

}  // namespace

uint16_t tiff_u16(const unsigned char *p, int big_endian) {
    return static_cast<uint16_t>(big_endian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8));
}

uint32_t tiff_u32(const unsigned char *p, int big_endian) {
    // Widening first keeps b0 << 24 unsigned; a byte of 128 or more promoted to int would shift
    // into the sign bit.
    const uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    return big_endian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3 : b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

K_TIFF *k_tiff_parse_ifd(const unsigned char *data, size_t size, uint64_t ifd_offset) {
    __k_assert(data, return NULL);
    if (size < 8) return NULL;
    int big_endian;
    if (data[0] == 'I' && data[1] == 'I')
        big_endian = 0;
    else if (data[0] == 'M' && data[1] == 'M')
        big_endian = 1;
    else
        return NULL;
    // size is at least 8 here, so size - 2 cannot wrap, and both bytes of the entry count are
    // readable.
    if (ifd_offset < 8 || ifd_offset > size - 2) return NULL;
    const unsigned count = tiff_u16(data + ifd_offset, big_endian);
    if (count < 1 || count > K_TIFF_MAX_ENTRIES) return NULL;
    // Only whole entries count: 30 bytes after the count field hold two, so a count of 3 is
    // refused outright rather than read in part.
    if ((size - ifd_offset - 2) / kEntrySize < count) return NULL;

    K_TIFF *tiff = nullptr;
    K_ALLOC(tiff, K_TIFF, 1);
    __k_assert(tiff, return NULL);
    tiff->data = data;
    tiff->size = size;
    tiff->big_endian = big_endian;
    tiff->magic = tiff_u16(data + 2, big_endian);
    K_ALLOC(tiff->entries, K_TIFF_ENTRY, count);
    if (!tiff->entries) {
        free(tiff);
        return NULL;
    }

    for (unsigned i = 0; i < count; i++) {
        const uint64_t at = ifd_offset + 2 + static_cast<uint64_t>(i) * kEntrySize;
        const unsigned char *p = data + at;
        K_TIFF_ENTRY e;
        e.tag = tiff_u16(p, big_endian);
        e.type = tiff_u16(p + 2, big_endian);
        e.count = tiff_u32(p + 4, big_endian);
        const size_t unit = type_size(e.type);
        // A bad entry is skipped alone and the others keep their file order. The division bounds
        // count before it is multiplied by the unit.
        if (unit == 0 || e.count == 0 || size / unit < e.count) continue;
        const uint64_t bytes = static_cast<uint64_t>(e.count) * unit;
        // Two SHORTs take 4 bytes and sit in the entry itself, at + 8; three take 6 and are
        // reached through the offset stored there.
        if (bytes <= 4) {
            e.offset = at + 8;
        } else {
            const uint64_t value_offset = tiff_u32(p + 8, big_endian);
            // Testing value_offset against size first keeps the subtraction from wrapping.
            if (value_offset > size || size - value_offset < bytes) continue;
            e.offset = value_offset;
        }
        tiff->entries[tiff->nb_entries++] = e;
    }
    return tiff;
}

K_TIFF *k_tiff_parse(const unsigned char *data, size_t size) {
    __k_assert(data, return NULL);
    if (size < 8) return NULL;
    if (!((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) return NULL;
    return k_tiff_parse_ifd(data, size, tiff_u32(data + 4, data[0] == 'M'));
}

void k_tiff_free(K_TIFF **tiff) {
    if (!tiff || !*tiff) return;
    free((*tiff)->entries);
    free(*tiff);
    *tiff = NULL;
}

const K_TIFF_ENTRY *k_tiff_find(const K_TIFF *tiff, uint32_t tag) {
    __k_assert(tiff, return NULL);
    const uint16_t want = static_cast<uint16_t>(tag & 0xffff);
    // A linear scan in file order, so the earliest of several entries with the same tag wins.
    for (size_t i = 0; i < tiff->nb_entries; i++)
        if (tiff->entries[i].tag == want) return &tiff->entries[i];
    return NULL;
}

uint32_t k_tiff_count(const K_TIFF *tiff, uint32_t tag) {
    const K_TIFF_ENTRY *e = k_tiff_find(tiff, tag);
    return e ? e->count : 0;
}

size_t k_tiff_get_doubles(const K_TIFF *tiff, uint32_t tag, double *out, size_t max_count) {
    __k_assert(tiff, return 0);
    __k_assert(out, return 0);
    const K_TIFF_ENTRY *e = k_tiff_find(tiff, tag);
    if (!e || max_count == 0 || e->type == K_TIFF_ASCII || e->type == K_TIFF_UNDEFINED) return 0;
    const size_t n = e->count < max_count ? e->count : max_count;
    for (size_t i = 0; i < n; i++) out[i] = value_at(tiff, e, i);
    return n;
}

int k_tiff_get_ascii(const K_TIFF *tiff, uint32_t tag, char *out, size_t out_size) {
    __k_assert(out, return -1);
    if (out_size == 0) return -1;
    // Done before the remaining checks so that each later failure leaves an empty string.
    out[0] = '\0';
    __k_assert(tiff, return -1);
    const K_TIFF_ENTRY *e = k_tiff_find(tiff, tag);
    if (!e || e->type != K_TIFF_ASCII) return -1;
    // One byte is held back for the terminator, which is needed because the stored text may lack
    // its own zero byte.
    const size_t limit = e->count < out_size - 1 ? e->count : out_size - 1;
    const unsigned char *src = tiff->data + e->offset;
    size_t n = 0;
    while (n < limit && src[n] != 0) {
        out[n] = static_cast<char>(src[n]);
        n++;
    }
    out[n] = '\0';
    return 0;
}
