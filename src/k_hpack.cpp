/* HPACK header compression: see k_hpack.h. */
#include "k_hpack.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

struct StaticEntry {
    const char *name;
    const char *value;
    size_t name_len, value_len;
    constexpr StaticEntry(const char *n, const char *v)
        : name(n), value(v), name_len(std::char_traits<char>::length(n)), value_len(std::char_traits<char>::length(v)) {}
};

const StaticEntry kStatic[K_HPACK_STATIC_ENTRIES] = {
    {":authority", ""},
    {":method", "GET"},
    {":method", "POST"},
    {":path", "/"},
    {":path", "/index.html"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "200"},
    {":status", "204"},
    {":status", "206"},
    {":status", "304"},
    {":status", "400"},
    {":status", "404"},
    {":status", "500"},
    {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"},
    {"accept-language", ""},
    {"accept-ranges", ""},
    {"accept", ""},
    {"access-control-allow-origin", ""},
    {"age", ""},
    {"allow", ""},
    {"authorization", ""},
    {"cache-control", ""},
    {"content-disposition", ""},
    {"content-encoding", ""},
    {"content-language", ""},
    {"content-length", ""},
    {"content-location", ""},
    {"content-range", ""},
    {"content-type", ""},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"expect", ""},
    {"expires", ""},
    {"from", ""},
    {"host", ""},
    {"if-match", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"if-range", ""},
    {"if-unmodified-since", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"max-forwards", ""},
    {"proxy-authenticate", ""},
    {"proxy-authorization", ""},
    {"range", ""},
    {"referer", ""},
    {"refresh", ""},
    {"retry-after", ""},
    {"server", ""},
    {"set-cookie", ""},
    {"strict-transport-security", ""},
    {"transfer-encoding", ""},
    {"user-agent", ""},
    {"vary", ""},
    {"via", ""},
    {"www-authenticate", ""},
};

/* The Huffman code: symbol 0 to 255, then EOS (256); code value (right-aligned) and bit length. */
struct HuffCode {
    uint32_t code;
    uint8_t bits;
};

constexpr int kEos = 256;

const HuffCode kHuffman[257] = {
    {0x1ff8, 13}, {0x7fffd8, 23}, {0xfffffe2, 28}, {0xfffffe3, 28}, {0xfffffe4, 28}, {0xfffffe5, 28},
    {0xfffffe6, 28}, {0xfffffe7, 28}, {0xfffffe8, 28}, {0xffffea, 24}, {0x3ffffffc, 30}, {0xfffffe9, 28},
    {0xfffffea, 28}, {0x3ffffffd, 30}, {0xfffffeb, 28}, {0xfffffec, 28}, {0xfffffed, 28}, {0xfffffee, 28},
    {0xfffffef, 28}, {0xffffff0, 28}, {0xffffff1, 28}, {0xffffff2, 28}, {0x3ffffffe, 30}, {0xffffff3, 28},
    {0xffffff4, 28}, {0xffffff5, 28}, {0xffffff6, 28}, {0xffffff7, 28}, {0xffffff8, 28}, {0xffffff9, 28},
    {0xffffffa, 28}, {0xffffffb, 28}, {0x14, 6}, {0x3f8, 10}, {0x3f9, 10}, {0xffa, 12},
    {0x1ff9, 13}, {0x15, 6}, {0xf8, 8}, {0x7fa, 11}, {0x3fa, 10}, {0x3fb, 10},
    {0xf9, 8}, {0x7fb, 11}, {0xfa, 8}, {0x16, 6}, {0x17, 6}, {0x18, 6},
    {0x0, 5}, {0x1, 5}, {0x2, 5}, {0x19, 6}, {0x1a, 6}, {0x1b, 6},
    {0x1c, 6}, {0x1d, 6}, {0x1e, 6}, {0x1f, 6}, {0x5c, 7}, {0xfb, 8},
    {0x7ffc, 15}, {0x20, 6}, {0xffb, 12}, {0x3fc, 10}, {0x1ffa, 13}, {0x21, 6},
    {0x5d, 7}, {0x5e, 7}, {0x5f, 7}, {0x60, 7}, {0x61, 7}, {0x62, 7},
    {0x63, 7}, {0x64, 7}, {0x65, 7}, {0x66, 7}, {0x67, 7}, {0x68, 7},
    {0x69, 7}, {0x6a, 7}, {0x6b, 7}, {0x6c, 7}, {0x6d, 7}, {0x6e, 7},
    {0x6f, 7}, {0x70, 7}, {0x71, 7}, {0x72, 7}, {0xfc, 8}, {0x73, 7},
    {0xfd, 8}, {0x1ffb, 13}, {0x7fff0, 19}, {0x1ffc, 13}, {0x3ffc, 14}, {0x22, 6},
    {0x7ffd, 15}, {0x3, 5}, {0x23, 6}, {0x4, 5}, {0x24, 6}, {0x5, 5},
    {0x25, 6}, {0x26, 6}, {0x27, 6}, {0x6, 5}, {0x74, 7}, {0x75, 7},
    {0x28, 6}, {0x29, 6}, {0x2a, 6}, {0x7, 5}, {0x2b, 6}, {0x76, 7},
    {0x2c, 6}, {0x8, 5}, {0x9, 5}, {0x2d, 6}, {0x77, 7}, {0x78, 7},
    {0x79, 7}, {0x7a, 7}, {0x7b, 7}, {0x7ffe, 15}, {0x7fc, 11}, {0x3ffd, 14},
    {0x1ffd, 13}, {0xffffffc, 28}, {0xfffe6, 20}, {0x3fffd2, 22}, {0xfffe7, 20}, {0xfffe8, 20},
    {0x3fffd3, 22}, {0x3fffd4, 22}, {0x3fffd5, 22}, {0x7fffd9, 23}, {0x3fffd6, 22}, {0x7fffda, 23},
    {0x7fffdb, 23}, {0x7fffdc, 23}, {0x7fffdd, 23}, {0x7fffde, 23}, {0xffffeb, 24}, {0x7fffdf, 23},
    {0xffffec, 24}, {0xffffed, 24}, {0x3fffd7, 22}, {0x7fffe0, 23}, {0xffffee, 24}, {0x7fffe1, 23},
    {0x7fffe2, 23}, {0x7fffe3, 23}, {0x7fffe4, 23}, {0x1fffdc, 21}, {0x3fffd8, 22}, {0x7fffe5, 23},
    {0x3fffd9, 22}, {0x7fffe6, 23}, {0x7fffe7, 23}, {0xffffef, 24}, {0x3fffda, 22}, {0x1fffdd, 21},
    {0xfffe9, 20}, {0x3fffdb, 22}, {0x3fffdc, 22}, {0x7fffe8, 23}, {0x7fffe9, 23}, {0x1fffde, 21},
    {0x7fffea, 23}, {0x3fffdd, 22}, {0x3fffde, 22}, {0xfffff0, 24}, {0x1fffdf, 21}, {0x3fffdf, 22},
    {0x7fffeb, 23}, {0x7fffec, 23}, {0x1fffe0, 21}, {0x1fffe1, 21}, {0x3fffe0, 22}, {0x1fffe2, 21},
    {0x7fffed, 23}, {0x3fffe1, 22}, {0x7fffee, 23}, {0x7fffef, 23}, {0xfffea, 20}, {0x3fffe2, 22},
    {0x3fffe3, 22}, {0x3fffe4, 22}, {0x7ffff0, 23}, {0x3fffe5, 22}, {0x3fffe6, 22}, {0x7ffff1, 23},
    {0x3ffffe0, 26}, {0x3ffffe1, 26}, {0xfffeb, 20}, {0x7fff1, 19}, {0x3fffe7, 22}, {0x7ffff2, 23},
    {0x3fffe8, 22}, {0x1ffffec, 25}, {0x3ffffe2, 26}, {0x3ffffe3, 26}, {0x3ffffe4, 26}, {0x7ffffde, 27},
    {0x7ffffdf, 27}, {0x3ffffe5, 26}, {0xfffff1, 24}, {0x1ffffed, 25}, {0x7fff2, 19}, {0x1fffe3, 21},
    {0x3ffffe6, 26}, {0x7ffffe0, 27}, {0x7ffffe1, 27}, {0x3ffffe7, 26}, {0x7ffffe2, 27}, {0xfffff2, 24},
    {0x1fffe4, 21}, {0x1fffe5, 21}, {0x3ffffe8, 26}, {0x3ffffe9, 26}, {0xffffffd, 28}, {0x7ffffe3, 27},
    {0x7ffffe4, 27}, {0x7ffffe5, 27}, {0xfffec, 20}, {0xfffff3, 24}, {0xfffed, 20}, {0x1fffe6, 21},
    {0x3fffe9, 22}, {0x1fffe7, 21}, {0x1fffe8, 21}, {0x7ffff3, 23}, {0x3fffea, 22}, {0x3fffeb, 22},
    {0x1ffffee, 25}, {0x1ffffef, 25}, {0xfffff4, 24}, {0xfffff5, 24}, {0x3ffffea, 26}, {0x7ffff4, 23},
    {0x3ffffeb, 26}, {0x7ffffe6, 27}, {0x3ffffec, 26}, {0x3ffffed, 26}, {0x7ffffe7, 27}, {0x7ffffe8, 27},
    {0x7ffffe9, 27}, {0x7ffffea, 27}, {0x7ffffeb, 27}, {0xffffffe, 28}, {0x7ffffec, 27}, {0x7ffffed, 27},
    {0x7ffffee, 27}, {0x7ffffef, 27}, {0x7fffff0, 27}, {0x3ffffee, 26}, {0x3fffffff, 30},
};

/* Decoding walks the code tree four bits at a time. A state is an internal node of the tree (256
   of them; the root is 0). For each state and nibble the table gives the state reached, the symbol
   completed on the way (a code is at least 5 bits long, so at most one) and whether EOS was hit. An
   input may end in a state that is the root or lies on the all-ones path at most 7 bits deep:
   that is the padding a sender adds. */
constexpr int kStates = 256;
constexpr uint8_t kEmit = 1, kFail = 2;

struct NibbleStep {
    uint8_t next;
    uint8_t flags;
    uint8_t sym;
};

struct HuffmanDecoder {
    NibbleStep step[kStates][16];
    bool accept[kStates];
};

const HuffmanDecoder &huffman_decoder() {
    static HuffmanDecoder dec;
    static std::once_flag once;
    std::call_once(once, [] {
        /* child[n][bit]: >= 0 an internal node, < 0 a leaf holding symbol -(child + 1). */
        static int child[kStates][2];
        int depth[kStates] = {0};
        bool ones[kStates] = {false};
        for (auto &c : child) c[0] = c[1] = 0;
        int nodes = 1;
        ones[0] = true;
        for (int sym = 0; sym <= kEos; sym++) {
            int n = 0;
            for (int b = kHuffman[sym].bits - 1; b >= 0; b--) {
                const int bit = (kHuffman[sym].code >> b) & 1;
                if (b == 0) {
                    child[n][bit] = -(sym + 1);
                } else {
                    if (child[n][bit] == 0) {
                        child[n][bit] = nodes;
                        depth[nodes] = depth[n] + 1;
                        ones[nodes] = ones[n] && bit == 1;
                        nodes++;
                    }
                    n = child[n][bit];
                }
            }
        }
        for (int s = 0; s < kStates; s++) {
            dec.accept[s] = s == 0 || (ones[s] && depth[s] <= 7);
            for (int v = 0; v < 16; v++) {
                NibbleStep st{0, 0, 0};
                int n = s;
                for (int b = 3; b >= 0; b--) {
                    const int c = child[n][(v >> b) & 1];
                    if (c < 0) {
                        const int sym = -(c + 1);
                        if (sym == kEos) {
                            st.flags |= kFail;
                            break;
                        }
                        st.flags |= kEmit;
                        st.sym = static_cast<uint8_t>(sym);
                        n = 0;
                    } else {
                        n = c;
                    }
                }
                st.next = static_cast<uint8_t>(n);
                dec.step[s][v] = st;
            }
        }
    });
    return dec;
}

/* An integer with a prefix of prefix_bits bits; the block may not end inside it and it may not
   need a tenth continuation byte. */
int get_int(const unsigned char **pos, const unsigned char *end, int prefix_bits, uint64_t *out) {
    const unsigned char *p = *pos;
    if (p >= end) return -1;
    const uint64_t max = (1u << prefix_bits) - 1;
    uint64_t v = *p++ & max;
    if (v == max) {
        for (int shift = 0;; shift += 7) {
            if (p >= end || shift == 63) return -1;
            const unsigned char b = *p++;
            v += static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) break;
        }
    }
    *pos = p;
    *out = v;
    return 0;
}

/* Writes value with a prefix of prefix_bits bits, the first byte's high bits being first; bytes
   written, 0 when they do not fit. */
size_t put_int(unsigned char *buf, size_t size, unsigned char first, int prefix_bits, size_t value) {
    const size_t max = (1u << prefix_bits) - 1;
    if (size == 0) return 0;
    if (value < max) {
        buf[0] = static_cast<unsigned char>(first | value);
        return 1;
    }
    buf[0] = static_cast<unsigned char>(first | max);
    value -= max;
    size_t n = 1;
    while (value >= 0x80) {
        if (n >= size) return 0;
        buf[n++] = static_cast<unsigned char>(0x80 | (value & 0x7f));
        value >>= 7;
    }
    if (n >= size) return 0;
    buf[n++] = static_cast<unsigned char>(value);
    return n;
}

char *dup_bytes(const char *s, size_t n) {
    char *d = static_cast<char *>(malloc(n + 1));
    if (!d) return NULL;
    memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

/* A field's name and value with their lengths. */
struct FieldRef {
    const char *name, *value;
    size_t name_len, value_len;
};

/* Name and value of index (1-based over the static, then the dynamic table); false past the end. */
bool lookup(const K_HPACK_TABLE *t, uint64_t index, FieldRef *f) {
    if (index == 0) return false;
    if (index <= K_HPACK_STATIC_ENTRIES) {
        const StaticEntry &e = kStatic[index - 1];
        *f = {e.name, e.value, e.name_len, e.value_len};
        return true;
    }
    const uint64_t d = index - K_HPACK_STATIC_ENTRIES - 1;
    if (d >= t->count) return false;
    /* A dynamic entry holds its name and value in one block: "name\0value\0". */
    const K_HPACK_ENTRY &e = t->entries[d];
    const size_t nl = static_cast<size_t>(e.value - e.name) - 1;
    *f = {e.name, e.value, nl, e.size - K_HPACK_ENTRY_OVERHEAD - nl};
    return true;
}

void clear_entries(K_HPACK_TABLE *t) {
    for (size_t i = 0; i < t->count; i++) free(t->entries[i].name);
    t->count = 0;
    t->size = 0;
}

/* Stores a copy of the field as the newest entry (or empties the table when it is larger than
   the maximum); -1 without memory. */
int insert(K_HPACK_TABLE *t, const char *name, size_t nl, const char *value, size_t vl) {
    const size_t esize = nl + vl + K_HPACK_ENTRY_OVERHEAD;
    if (esize > t->max_size) {
        clear_entries(t);
        return 0;
    }
    char *block = static_cast<char *>(malloc(nl + vl + 2));
    if (!block) return -1;
    memcpy(block, name, nl);
    block[nl] = '\0';
    memcpy(block + nl + 1, value, vl);
    block[nl + 1 + vl] = '\0';
    t->size += esize;
    hpack_evict(t); /* the new entry is counted but not stored yet */
    if (t->count == t->capacity) {
        const size_t cap = t->capacity ? t->capacity * 2 : K_HPACK_TABLE_FIRST_CAPACITY;
        K_HPACK_ENTRY *grown = static_cast<K_HPACK_ENTRY *>(realloc(t->entries, cap * sizeof(K_HPACK_ENTRY)));
        if (!grown) {
            t->size -= esize;
            free(block);
            return -1;
        }
        t->entries = grown;
        t->capacity = cap;
    }
    memmove(t->entries + 1, t->entries, t->count * sizeof(K_HPACK_ENTRY));
    t->entries[0] = {block, block + nl + 1, esize};
    t->count++;
    return 0;
}

/* hpack_get_string with the decoded length. */
int get_string(const unsigned char *block, const unsigned char *end, const unsigned char **pos, char **out, size_t *out_len);

}  // namespace

const char *hpack_static_name(size_t index) {
    return index >= 1 && index <= K_HPACK_STATIC_ENTRIES ? kStatic[index - 1].name : NULL;
}

const char *hpack_static_value(size_t index) {
    return index >= 1 && index <= K_HPACK_STATIC_ENTRIES ? kStatic[index - 1].value : NULL;
}

K_HPACK_TABLE *hpack_table_new(size_t size) {
    K_HPACK_TABLE *t = static_cast<K_HPACK_TABLE *>(calloc(1, sizeof(K_HPACK_TABLE)));
    if (!t) return NULL;
    t->max_size = t->allowed_max = size ? size : K_HPACK_DEFAULT_TABLE_SIZE;
    return t;
}

void hpack_table_free(K_HPACK_TABLE **table) {
    if (!table || !*table) return;
    clear_entries(*table);
    free((*table)->entries);
    free(*table);
    *table = NULL;
}

void hpack_evict(K_HPACK_TABLE *table) {
    if (!table) return;
    while (table->size > table->max_size && table->count > 0) {
        K_HPACK_ENTRY &e = table->entries[--table->count];
        table->size -= e.size;
        free(e.name); /* the value shares its block */
        e = {NULL, NULL, 0};
    }
}

void hpack_table_set_max(K_HPACK_TABLE *table, size_t size) {
    if (!table) return;
    table->allowed_max = size;
    if (table->max_size > size) table->max_size = size;
    hpack_evict(table);
}

int hpack_get_string(const unsigned char *block, const unsigned char *end, const unsigned char **pos, char **out) {
    size_t len = 0;
    return get_string(block, end, pos, out, &len);
}

namespace {

int get_string(const unsigned char *block, const unsigned char *end, const unsigned char **pos, char **out, size_t *out_len) {
    if (!block || !end || !pos || !*pos || !out || *pos < block || *pos >= end) return -1;
    const unsigned char *p = *pos;
    const bool huffman = (*p & 0x80) != 0;
    uint64_t len = 0;
    if (get_int(&p, end, 7, &len) != 0 || len > static_cast<uint64_t>(end - p)) return -1;
    char *s = NULL;
    size_t n = 0;
    if (!huffman) {
        if (memchr(p, 0, len)) return -1;
        s = dup_bytes(reinterpret_cast<const char *>(p), len);
        if (!s) return -1;
        n = len;
    } else {
        /* A code is at least 5 bits: len bytes decode to at most len * 8 / 5 symbols. */
        s = static_cast<char *>(malloc(len * 8 / 5 + 2));
        if (!s) return -1;
        const HuffmanDecoder &dec = huffman_decoder();
        unsigned state = 0;
        for (uint64_t i = 0; i < len; i++) {
            const unsigned char b = p[i];
            const NibbleStep &hi = dec.step[state][b >> 4];
            if (hi.flags & kFail) goto bad;
            if (hi.flags & kEmit) {
                if (hi.sym == 0) goto bad;
                s[n++] = static_cast<char>(hi.sym);
            }
            const NibbleStep &lo = dec.step[hi.next][b & 0x0f];
            if (lo.flags & kFail) goto bad;
            if (lo.flags & kEmit) {
                if (lo.sym == 0) goto bad;
                s[n++] = static_cast<char>(lo.sym);
            }
            state = lo.next;
        }
        if (!dec.accept[state]) goto bad;
        s[n] = '\0';
    }
    *pos = p + len;
    *out = s;
    *out_len = n;
    return 0;
bad:
    free(s);
    return -1;
}

}  // namespace

void h2_free_headers(K_HTTP2_HEADER *headers, size_t count) {
    if (!headers) return;
    for (size_t i = 0; i < count; i++) {
        free(headers[i].name);
        free(headers[i].value);
        headers[i].name = headers[i].value = NULL;
    }
}

namespace {

/* Decodes a whole block. Past max_list bytes of fields (names, values and 32 each) or capacity
   fields, with `keep_going`, the block is still read to its end so that the dynamic table takes
   every insertion the peer made, but no field is copied any more: the result is then 1 and
   nothing is output, and *list_size still adds up the whole block. Without keep_going the first
   field past capacity is a refusal. */
int decode_block(K_HPACK_TABLE *table, const unsigned char *block, size_t block_len, K_HTTP2_HEADER *headers,
                 size_t capacity, size_t *count, size_t max_list, bool keep_going, size_t *list_size) {
    if (count) *count = 0;
    if (list_size) *list_size = 0;
    if (!table || !headers || !count) return -1;
    if (!block) return block_len == 0 ? 0 : -1;
    const unsigned char *p = block, *end = block + block_len;
    size_t n = 0, total = 0;
    bool over = false;
    /* A table size update belongs before the block's first field (RFC 7541 section 4.2). */
    bool field_seen = false;
    /* Counts a field; false once the block is over a bound (its fields freed, none kept after).
       The sum saturates: a block of 1-byte references to a large entry adds up fast. */
    auto keep = [&](size_t nl, size_t vl) {
        const size_t field = nl + vl + K_HPACK_ENTRY_OVERHEAD;
        total = field > SIZE_MAX - total ? SIZE_MAX : total + field;
        if (!over) {
            if (total > max_list || n == capacity) {
                over = true;
                h2_free_headers(headers, n);
                n = 0;
            }
        }
        return !over;
    };
    while (p < end) {
        const unsigned char b = *p;
        char *name = NULL, *value = NULL;
        field_seen |= (b & 0xe0) != 0x20;
        if (b & 0x80) {
            /* Indexed field. */
            uint64_t index = 0;
            FieldRef f;
            if (get_int(&p, end, 7, &index) != 0 || !lookup(table, index, &f)) goto fail;
            if (n == capacity && !keep_going) goto fail;
            if (!keep(f.name_len, f.value_len)) continue;
            name = dup_bytes(f.name, f.name_len);
            value = dup_bytes(f.value, f.value_len);
        } else if ((b & 0xe0) == 0x20) {
            /* Dynamic table size update. */
            uint64_t size = 0;
            if (field_seen || get_int(&p, end, 5, &size) != 0 || size > table->allowed_max) goto fail;
            table->max_size = static_cast<size_t>(size);
            hpack_evict(table);
            continue;
        } else {
            /* Literals: 01 with incremental indexing (6-bit prefix), 0000 without and 0001 never
               indexed (4-bit prefix); index 0 means a literal name follows. */
            const bool indexing = (b & 0xc0) == 0x40;
            uint64_t index = 0;
            size_t nl = 0, vl = 0;
            if (get_int(&p, end, indexing ? 6 : 4, &index) != 0) goto fail;
            if (index == 0) {
                if (get_string(block, end, &p, &name, &nl) != 0) goto fail;
            } else {
                FieldRef f;
                if (!lookup(table, index, &f)) goto fail;
                name = dup_bytes(f.name, f.name_len);
                nl = f.name_len;
                if (!name) goto fail;
            }
            if (get_string(block, end, &p, &value, &vl) != 0 || (indexing && insert(table, name, nl, value, vl) != 0) ||
                (n == capacity && !keep_going)) {
                free(name);
                free(value);
                goto fail;
            }
            if (!keep(nl, vl)) {
                free(name);
                free(value);
                continue;
            }
        }
        if (!name || !value) {
            free(name);
            free(value);
            goto fail;
        }
        headers[n].name = name;
        headers[n].value = value;
        n++;
    }
    if (list_size) *list_size = total;
    if (over) return 1;
    *count = n;
    return 0;
fail:
    h2_free_headers(headers, n);
    return -1;
}

}  // namespace

int hpack_decode(K_HPACK_TABLE *table, const unsigned char *block, size_t block_len, K_HTTP2_HEADER *headers,
                 size_t capacity, size_t *count) {
    return decode_block(table, block, block_len, headers, capacity, count, SIZE_MAX, false, NULL);
}

int hpack_decode_bounded(K_HPACK_TABLE *table, const unsigned char *block, size_t block_len, K_HTTP2_HEADER *headers,
                         size_t capacity, size_t *count, size_t max_list, size_t *list_size) {
    return decode_block(table, block, block_len, headers, capacity, count, max_list, true, list_size);
}

size_t hpack_put_string(unsigned char *buffer, size_t size, const char *string) {
    if (!buffer) return 0;
    if (!string) string = "";
    const size_t len = strlen(string);
    const size_t n = put_int(buffer, size, 0x00, 7, len);
    if (n == 0 || len > size - n) return 0;
    memcpy(buffer + n, string, len);
    return n + len;
}

size_t hpack_encode(const K_HTTP2_HEADER *headers, size_t count, unsigned char *buffer, size_t size) {
    if (!headers || !buffer || count == 0) return 0;
    size_t w = 0;
    for (size_t i = 0; i < count && headers[i].name; i++) {
        if (w >= size) return 0;
        buffer[w++] = 0x00;
        const size_t nn = hpack_put_string(buffer + w, size - w, headers[i].name);
        if (nn == 0) return 0;
        w += nn;
        const size_t vn = hpack_put_string(buffer + w, size - w, headers[i].value);
        if (vn == 0) return 0;
        w += vn;
    }
    return w;
}
