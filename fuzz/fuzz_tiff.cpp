/* Fuzzes the TIFF directory parser with the input as the whole file: the first directory and the
   one at the offset its first entry names are parsed, and every kept entry's values are read back
   through the getters. Every kept entry's values must lie inside the buffer. */
#include <cstdint>
#include <cstring>

#include "k_log.h"
#include "k_tiff.h"

namespace {

const size_t kTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

void walk(const K_TIFF *t) {
    double values[64];
    char text[64];
    for (size_t i = 0; i < t->nb_entries; i++) {
        const K_TIFF_ENTRY &e = t->entries[i];
        if (e.type < 1 || e.type > 12 || e.count == 0) __builtin_trap();
        const uint64_t bytes = static_cast<uint64_t>(e.count) * kTypeSize[e.type];
        if (e.offset > t->size || t->size - e.offset < bytes) __builtin_trap();
        const size_t n = k_tiff_get_doubles(t, e.tag, values, 64);
        if (n > 64) __builtin_trap();
        if (k_tiff_get_ascii(t, e.tag, text, sizeof text) == 0 && strnlen(text, sizeof text) == sizeof text)
            __builtin_trap();
        k_tiff_count(t, e.tag);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    K_TIFF *t = k_tiff_parse(data, size);
    if (!t) return 0;
    walk(t);
    if (t->nb_entries > 0) {
        const K_TIFF_ENTRY &first = t->entries[0];
        if (first.offset + 4 <= size) {
            K_TIFF *sub = k_tiff_parse_ifd(data, size, tiff_u32(data + first.offset, t->big_endian));
            if (sub) walk(sub);
            k_tiff_free(&sub);
        }
    }
    k_tiff_free(&t);
    if (t) __builtin_trap();
    return 0;
}
