/* Fuzzes the HPACK decoder with one dynamic table over a sequence of blocks. The first byte picks
   the table's maximum (that byte times 32, 0 giving the default); then each block is a length
   byte and that many bytes, a length of 255 lowering the allowed maximum to the next byte times
   16 instead. After every block the table's size must be the sum of its entries, every entry's
   size its lengths plus 32, and the size within the current maximum, itself within the allowed
   one; decoded fields never hold more than the capacity. */
#include <cstdint>
#include <cstring>

#include "k_hpack.h"

namespace {

void check(const K_HPACK_TABLE *t) {
    size_t sum = 0;
    for (size_t i = 0; i < t->count; i++) {
        const K_HPACK_ENTRY &e = t->entries[i];
        if (e.size != strlen(e.name) + strlen(e.value) + K_HPACK_ENTRY_OVERHEAD) __builtin_trap();
        sum += e.size;
    }
    if (sum != t->size || t->size > t->max_size || t->max_size > t->allowed_max || t->count > t->capacity)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    K_HPACK_TABLE *t = hpack_table_new(static_cast<size_t>(data[0]) * 32);
    if (!t) return 0;
    constexpr size_t kCapacity = 16;
    K_HTTP2_HEADER out[kCapacity];
    size_t at = 1;
    while (at < size) {
        const size_t len = data[at++];
        if (len == 255) {
            if (at < size) hpack_table_set_max(t, static_cast<size_t>(data[at++]) * 16);
            check(t);
            continue;
        }
        const size_t n = len < size - at ? len : size - at;
        size_t count = 99;
        const int rc = hpack_decode(t, data + at, n, out, kCapacity, &count);
        if (rc == 0) {
            if (count > kCapacity) __builtin_trap();
            h2_free_headers(out, count);
        } else if (count != 0) {
            __builtin_trap();
        }
        check(t);
        at += n;
    }
    hpack_table_free(&t);
    return 0;
}
