/* Fuzzes the HPACK decoder with one dynamic table over a sequence of blocks. The first byte picks
   the table's maximum (that byte times 32, 0 giving the default); then each block is a length
   byte and that many bytes, a length of 255 lowering the allowed maximum to the next byte times
   16 instead. After every block the table's size must be the sum of its entries, every entry's
   size its lengths plus 32, and the size within the current maximum, itself within the allowed
   one; decoded fields never hold more than the capacity. A second table decodes the same blocks
   with hpack_decode_bounded under a bound of (first byte times 8) field bytes: it keeps what it
   decodes within the bound, and while the two tables have seen the same successful blocks they
   hold the same entries and agree on every field list. */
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

bool same_entries(const K_HPACK_TABLE *a, const K_HPACK_TABLE *b) {
    if (a->count != b->count || a->size != b->size || a->max_size != b->max_size) return false;
    for (size_t i = 0; i < a->count; i++)
        if (strcmp(a->entries[i].name, b->entries[i].name) != 0 || strcmp(a->entries[i].value, b->entries[i].value) != 0)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    K_HPACK_TABLE *t = hpack_table_new(static_cast<size_t>(data[0]) * 32);
    K_HPACK_TABLE *u = hpack_table_new(static_cast<size_t>(data[0]) * 32);
    if (!t || !u) {
        hpack_table_free(&t);
        hpack_table_free(&u);
        return 0;
    }
    const size_t bound = static_cast<size_t>(data[0]) * 8;
    constexpr size_t kCapacity = 16;
    K_HTTP2_HEADER out[kCapacity], bounded[kCapacity];
    bool in_step = true;
    size_t at = 1;
    while (at < size) {
        const size_t len = data[at++];
        if (len == 255) {
            if (at < size) {
                hpack_table_set_max(t, static_cast<size_t>(data[at]) * 16);
                hpack_table_set_max(u, static_cast<size_t>(data[at]) * 16);
                at++;
            }
            check(t);
            check(u);
            continue;
        }
        const size_t n = len < size - at ? len : size - at;
        size_t count = 99, bcount = 99, list = 99;
        const int rc = hpack_decode(t, data + at, n, out, kCapacity, &count);
        const int brc = hpack_decode_bounded(u, data + at, n, bounded, kCapacity, &bcount, bound, &list);
        if (rc == 0) {
            if (count > kCapacity) __builtin_trap();
        } else if (count != 0) {
            __builtin_trap();
        }
        if (brc != 0 && bcount != 0) __builtin_trap();
        if (brc == 0) {
            size_t sum = 0;
            for (size_t i = 0; i < bcount; i++) sum += strlen(bounded[i].name) + strlen(bounded[i].value) + K_HPACK_ENTRY_OVERHEAD;
            if (bcount > kCapacity || sum != list || list > bound) __builtin_trap();
        }
        if (in_step && rc == 0) {
            /* The same decoding: the bounded one keeps the fields or, past its bound, none. */
            if (brc == -1 || !same_entries(t, u)) __builtin_trap();
            if (brc == 0) {
                if (bcount != count) __builtin_trap();
                for (size_t i = 0; i < count; i++)
                    if (strcmp(out[i].name, bounded[i].name) != 0 || strcmp(out[i].value, bounded[i].value) != 0)
                        __builtin_trap();
            }
        }
        /* A refusal may stop the plain decoder earlier in the block than the bounded one. */
        if (rc != 0) in_step = false;
        if (rc == 0) h2_free_headers(out, count);
        if (brc == 0) h2_free_headers(bounded, bcount);
        check(t);
        check(u);
        at += n;
    }
    hpack_table_free(&t);
    hpack_table_free(&u);
    return 0;
}
