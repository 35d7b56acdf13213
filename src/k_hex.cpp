/* Hexadecimal encoding: see k_hex.h. */
#include "k_hex.h"

#include <cstdlib>

namespace {

const char k_hex_digits[] = "0123456789abcdef";

/* The digit's value, or -1. */
inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // The + 10 places the letters after the decimal digits: 'c' gives 2 + 10 = 12.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* The C locale's white space, whatever locale the program set. */
inline bool is_c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Writes 2 * len + 1 bytes, so the caller must have checked that out has room. The high nibble
// goes first: 0xaf gives 10 and 15, hence "af". With len 0 only the terminator is written and data
// is not read, so NULL is fine there.
void write_digits(char *out, const unsigned char *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        out[2 * i] = k_hex_digits[data[i] >> 4];
        out[2 * i + 1] = k_hex_digits[data[i] & 15];
    }
    out[2 * len] = '\0';
}

}  // namespace

K_STR *k_hex_encode(const unsigned char *data, size_t len) {
    if (!data && len > 0) {
        k_log(LOG_ERR, "k_hex_encode: NULL data with len %zu", len);
        return NULL;
    }
    if (len >= K_HEX_MAX_LEN) {
        k_log(LOG_ERR, "k_hex_encode: input length %zu too large", len);
        return NULL;
    }
    K_STR *out = new_kstr(2 * len + 1);
    __k_assert(out, return NULL);
    write_digits(out->data, data, len);
    // The digits went straight into the data buffer, so the length is set by hand, without the
    // terminator.
    out->written = 2 * len;
    return out;
}

// Works in two passes: the first checks every character and counts the digits, so the second can
// fill an exactly sized buffer without testing for bad digits.
unsigned char *k_hex_decode(const char *hex, size_t *out_len) {
    // Cleared first, so that every failure return leaves 0 there.
    if (out_len) *out_len = 0;
    __k_assert(hex, return NULL);
    size_t count = 0;
    size_t offset = 0;
    for (; hex[offset]; offset++) {
        const unsigned char c = static_cast<unsigned char>(hex[offset]);
        if (is_c_space(c)) continue;
        if (hex_value(c) < 0) {
            k_log(LOG_ERR, "k_hex_decode: invalid hex character 0x%02x at offset %zu", c, offset);
            return NULL;
        }
        count++;
    }
    if (count % 2) {
        k_log(LOG_ERR, "k_hex_decode: odd hex digit count %zu", count);
        return NULL;
    }
    unsigned char *buf = nullptr;
    // The extra byte holds the closing zero and keeps the request above zero when the text has no
    // digits.
    K_ALLOC(buf, unsigned char, count / 2 + 1);
    __k_assert(buf, return NULL);
    size_t n = 0;
    // -1 means no digit is waiting for its partner. It survives white space, so "4 f" still pairs
    // into 0x4f.
    int high = -1;
    for (const char *at = hex; *at; at++) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (is_c_space(c)) continue;
        if (high < 0) {
            high = hex_value(c);
        } else {
            buf[n++] = static_cast<unsigned char>((high << 4) | hex_value(c));
            high = -1;
        }
    }
    buf[n] = 0;
    if (out_len) *out_len = n;
    return buf;
}

size_t k_hex_encode_to(char *out, size_t out_size, const unsigned char *data, size_t len) {
    __k_assert(out, return 0);
    if (!data && len > 0) {
        k_log(LOG_ERR, "k_hex_encode_to: NULL data with len %zu", len);
        return 0;
    }
    // Must come before the size test below, whose 2 * len + 1 could otherwise wrap to a small
    // number.
    if (len >= K_HEX_MAX_LEN) {
        k_log(LOG_ERR, "k_hex_encode_to: input length %zu too large", len);
        return 0;
    }
    if (out_size < 2 * len + 1) {
        k_log(LOG_ERR, "k_hex_encode_to: buffer %zu too small for %zu bytes", out_size, len);
        return 0;
    }
    write_digits(out, data, len);
    return 2 * len;
}

int k_hex_decode_to(unsigned char *out, size_t out_size, const char *hex, size_t n) {
    __k_assert(out, return FALSE);
    __k_assert(hex, return FALSE);
    if (out_size < n) {
        k_log(LOG_ERR, "k_hex_decode_to: buffer %zu too small for %zu bytes", out_size, n);
        return FALSE;
    }
    for (size_t i = 0; i < n; i++) {
        /* Testing the high digit first means a terminator there stops before the low one is read. */
        const int high = hex_value(static_cast<unsigned char>(hex[2 * i]));
        if (high < 0) return FALSE;
        // A terminator here also gives -1: "abc" with n = 2 writes 0xab, then returns FALSE.
        const int low = hex_value(static_cast<unsigned char>(hex[2 * i + 1]));
        if (low < 0) return FALSE;
        out[i] = static_cast<unsigned char>((high << 4) | low);
    }
    return TRUE;
}
