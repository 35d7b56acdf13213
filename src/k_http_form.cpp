/* HTTP form bodies: see k_http_form.h. */
#include "k_http_form.h"

#include <cstdlib>
#include <cstring>

#include "k_str_utils.h"

namespace {

inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int k_http_percent_decode_to(const char *data, size_t len, int flags, char *out, size_t out_size,
                             size_t *out_len) {
    if (!out || out_size == 0 || (!data && len > 0)) return 0;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(data);
    size_t w = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = in[i];
        if (c == '%') {
            if (len - i < 3) return 0;
            const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi < 0 || lo < 0) return 0;
            c = static_cast<unsigned char>(hi << 4 | lo);
            if (c == 0) return 0;
            i += 2;
        } else if (c == '+' && (flags & K_HTTP_DECODE_PLUS_SPACE)) {
            c = ' ';
        } else if (c == 0) {
            return 0;
        }
        /* One byte stays free for the terminator. */
        if (w + 1 >= out_size) return 0;
        out[w++] = static_cast<char>(c);
    }
    out[w] = '\0';
    if (!(flags & K_HTTP_DECODE_RAW) && !k_str_is_valid_utf8(out, w)) return 0;
    if (out_len) *out_len = w;
    return 1;
}

char *_form_decode_dup(const char *data, size_t len, int flags, size_t *out_len) {
    if ((!data && len > 0) || len == SIZE_MAX) return NULL;
    char *dst = NULL;
    K_ALLOC(dst, char, len + 1);
    __k_assert(dst, return NULL);
    size_t n = 0;
    if (!k_http_percent_decode_to(data, len, flags, dst, len + 1, &n)) {
        free(dst);
        return NULL;
    }
    if (out_len) *out_len = n;
    return dst;
}

int k_http_percent_decode(const char *data, size_t len, int flags, K_STR **out) {
    __k_assert(out, return 0);
    if (!data && len > 0) return 0;
    size_t n = 0;
    char *decoded = _form_decode_dup(data, len, flags, &n);
    if (!decoded) return 0;
    int ok = 1;
    if (n > 0) {
        if (*out)
            ok = kstrcat_ex(out, decoded, n, 1) != NULL;
        else
            ok = char_to_kstr_ex(decoded, n, out);
    }
    free(decoded);
    return ok;
}
