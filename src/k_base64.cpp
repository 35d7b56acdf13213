/* Base64 codec and ASCII letter helpers: see k_base64.h. */
#include "k_base64.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char k_b64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* Value of a byte that is not in the alphabet ("=" and NUL included). */
constexpr unsigned char K_B64_NOT_ALPHABET = 64;

constexpr std::array<unsigned char, 256> make_range_table(unsigned char first, unsigned char last) {
    std::array<unsigned char, 256> table{};
    for (int c = first; c <= last; c++) table[c] = 1;
    return table;
}

constexpr std::array<unsigned char, 256> make_decode_table() {
    std::array<unsigned char, 256> table{};
    for (auto &v : table) v = K_B64_NOT_ALPHABET;
    for (unsigned char i = 0; i < 64; i++) table[static_cast<unsigned char>(k_b64_alphabet[i])] = i;
    return table;
}

constexpr std::array<unsigned char, 256> k_small_letters = make_range_table(0x61, 0x7A);
constexpr std::array<unsigned char, 256> k_capital_letters = make_range_table(0x41, 0x5A);
constexpr std::array<unsigned char, 256> k_b64_decode_table = make_decode_table();

/* The decode table spread for whole groups: entry k of table position p is the little-endian
   word of the three bytes a group makes when its character p is k and the others "A", so that a
   group's bytes are the OR of its four entries. A byte outside the alphabet sets bit 24, beyond
   the three bytes. */
constexpr uint32_t K_B64_GROUP_BAD = 1u << 24;
using GroupTable = std::array<uint32_t, 256>;
constexpr std::array<GroupTable, 4> make_group_tables() {
    std::array<GroupTable, 4> tables{};
    for (int p = 0; p < 4; p++)
        for (int c = 0; c < 256; c++) {
            const uint32_t v = k_b64_decode_table[c];
            if (v >= K_B64_NOT_ALPHABET) {
                tables[p][c] = K_B64_GROUP_BAD;
                continue;
            }
            const uint32_t bits = v << (18 - 6 * p); /* the group's 24 bits, first byte highest */
            tables[p][c] = (bits >> 16) | (bits & 0xFF00u) | ((bits & 0xFFu) << 16);
        }
    return tables;
}
constexpr std::array<GroupTable, 4> k_b64_group_tables = make_group_tables();

/* The alphabet by pairs: entry v is the two characters of the 12-bit value v, first one in the
   low byte, so that a group of three bytes is written as two entries. */
constexpr std::array<uint16_t, 4096> make_pair_table() {
    std::array<uint16_t, 4096> table{};
    for (int v = 0; v < 4096; v++)
        table[v] = static_cast<uint16_t>(static_cast<unsigned char>(k_b64_alphabet[v >> 6]) |
                                         static_cast<unsigned char>(k_b64_alphabet[v & 63]) << 8);
    return table;
}
constexpr std::array<uint16_t, 4096> k_b64_pairs = make_pair_table();

inline uint32_t group_word(const unsigned char *in) {
    const auto &t = k_b64_group_tables;
    return t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
}

/* A result K_STR of `size` bytes plus one for a terminator, as new_kstr makes it, but from
   malloc alone: the codec writes every byte it reports and the terminator, so nothing needs
   zeroing, and calloc takes the allocator's slow path for small blocks. */
K_STR *new_result(size_t size) {
    if (size == SIZE_MAX) return NULL; /* the terminator's byte would wrap the size */
    K_STR *str = static_cast<K_STR *>(malloc(sizeof(K_STR)));
    char *data = static_cast<char *>(malloc(size + 1));
    if (!str || !data) {
        free(str);
        free(data);
        return NULL;
    }
    str->data = data;
    str->length = size;
    str->written = 0;
    return str;
}

/* Largest input length whose text length 4 * ceil(n / 3) + 2 still fits a size_t. */
constexpr size_t K_B64_MAX_ENCODE_INPUT = (SIZE_MAX - 2) / 4 * 3;

/* Length of the leading alphabet run of a string, or SIZE_MAX when the run reaches the byte at
   index written (the text has no end). Never reads past data[written]. */
size_t encoded_run_length(const K_STR *str) {
    if (str->written == 0 && str->data == NULL) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(str->data);
    size_t n = 0;
    while (n < str->written && k_b64_decode_table[p[n]] < K_B64_NOT_ALPHABET) n++;
    if (n == str->written && k_b64_decode_table[p[n]] < K_B64_NOT_ALPHABET) return SIZE_MAX;
    return n;
}

inline size_t decoded_upper_bound(size_t n) { return 3 * (n / 4 + (n % 4 != 0)); }

}  // namespace

int k_ascii_isupper(int c) { return k_capital_letters[static_cast<unsigned char>(c)]; }
int k_ascii_islower(int c) { return k_small_letters[static_cast<unsigned char>(c)]; }

int k_ascii_isalpha(int c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return k_small_letters[b] ? k_small_letters[b] : k_capital_letters[b];
}

int k_ascii_toupper(int c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return k_small_letters[b] ? b - 32 : b;
}

int k_ascii_tolower(int c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return k_capital_letters[b] ? b + 32 : b;
}

size_t k_base64_encode_len(const K_STR *string) {
    __k_assert(string, return 0);
    __k_assert(string->data || string->written == 0, return 0);
    __k_assert(string->written <= K_B64_MAX_ENCODE_INPUT, return 0);
    return 4 * ((string->written + 2) / 3) + 1;
}

K_STR *k_base64_encode(const K_STR *input) {
    __k_assert(input, return NULL);
    __k_assert(input->data || input->written == 0, return NULL);
    __k_assert(input->written <= K_B64_MAX_ENCODE_INPUT, return NULL);
    const size_t w = input->written;
    const size_t text_len = 4 * ((w + 2) / 3);
    K_STR *encoded = new_result(text_len + 2);
    __k_assert(encoded, return NULL);

    const unsigned char *in = reinterpret_cast<const unsigned char *>(input->data);
    char *out = encoded->data;
    size_t i = 0;
    for (; i + 3 <= w; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        const uint32_t four = k_b64_pairs[v >> 12] | static_cast<uint32_t>(k_b64_pairs[v & 0xFFF]) << 16;
        memcpy(out, &four, sizeof four);
        out += 4;
    }
    if (w - i == 1) {
        const uint32_t v = uint32_t(in[i]) << 16;
        *out++ = k_b64_alphabet[v >> 18];
        *out++ = k_b64_alphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (w - i == 2) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        *out++ = k_b64_alphabet[v >> 18];
        *out++ = k_b64_alphabet[(v >> 12) & 63];
        *out++ = k_b64_alphabet[(v >> 6) & 63];
        *out++ = '=';
    }
    *out = '\0';
    encoded->written = text_len;
    return encoded;
}

size_t k_base64_decode_len(const K_STR *string) {
    __k_assert(string, return 0);
    __k_assert(string->data || string->written == 0, return 0);
    const size_t n = encoded_run_length(string);
    if (n == SIZE_MAX) {
        k_log(LOG_ERR, "could not detect end of encoded string for K_STR %p", static_cast<const void *>(string));
        return 0;
    }
    return decoded_upper_bound(n);
}

K_STR *k_base64_decode(const K_STR *bufcoded) {
    __k_assert(bufcoded, return NULL);
    __k_assert(bufcoded->data || bufcoded->written == 0, return NULL);
    const unsigned char *in = reinterpret_cast<const unsigned char *>(bufcoded->data);
    const auto &t = k_b64_decode_table;
    /* The run ends at index written at the latest when the byte there is outside the alphabet
       (the usual terminator), so decoding can find its end as it goes. Otherwise only a scan of
       the whole run tells whether the text has an end. */
    size_t limit = in ? bufcoded->written : 0;
    if (in && t[in[limit]] < K_B64_NOT_ALPHABET) {
        limit = encoded_run_length(bufcoded);
        if (limit == SIZE_MAX) {
            k_log(LOG_ERR, "could not detect end of bufcoded string for K_STR %p", static_cast<const void *>(bufcoded));
            return NULL;
        }
    }
    K_STR *bufplain = new_result(decoded_upper_bound(limit) + 1);
    __k_assert(bufplain, return NULL);

    /* Whole groups while all four characters are in the alphabet, two at a time and then one.
       Reads stay below limit; a store may write up to two bytes past the group's three, which
       the buffer has room for (3 * ceil(limit / 4) + 2 bytes) and the next group or the
       terminator overwrites. */
    unsigned char *out = reinterpret_cast<unsigned char *>(bufplain->data);
    size_t i = 0;
    for (; i + 8 <= limit; i += 8) {
        const uint32_t a = group_word(in + i), b = group_word(in + i + 4);
        if ((a | b) & K_B64_GROUP_BAD) break;
        const uint64_t six = a | static_cast<uint64_t>(b) << 24;
        memcpy(out, &six, sizeof six);
        out += 6;
    }
    for (; i + 4 <= limit; i += 4) {
        const uint32_t a = group_word(in + i);
        if (a & K_B64_GROUP_BAD) break;
        memcpy(out, &a, sizeof a);
        out += 3;
    }
    /* The run ends within the next three characters. */
    size_t n = i;
    while (n < limit && n < i + 3 && t[in[n]] < K_B64_NOT_ALPHABET) n++;
    /* A tail of two characters carries one byte, of three two bytes; a single character carries
       less than a byte and gives nothing. The unused low bits are not checked. */
    const size_t rest = n - i;
    if (rest >= 2) {
        uint32_t v = (uint32_t(t[in[i]]) << 18) | (uint32_t(t[in[i + 1]]) << 12);
        if (rest == 3) v |= uint32_t(t[in[i + 2]]) << 6;
        *out++ = static_cast<unsigned char>(v >> 16);
        if (rest == 3) *out++ = static_cast<unsigned char>(v >> 8);
    }
    *out = 0;
    bufplain->written = static_cast<size_t>(out - reinterpret_cast<unsigned char *>(bufplain->data));
    /* A run shorter than the text gets a string sized for the run alone, as if it had been
       measured first; should the shrinking fail, the larger buffer is kept. */
    const size_t length = decoded_upper_bound(n) + 1;
    if (length < bufplain->length) {
        if (char *smaller = static_cast<char *>(realloc(bufplain->data, length + 1))) bufplain->data = smaller;
        bufplain->length = length;
    }
    return bufplain;
}
