/* Fuzzes the form body parsers and the HTML functions; the first byte selects one (as a digit,
   '0' to '9'; other bytes count on modulo 10), the rest is the input:
   0 urlencoded forms (flags from the second byte): every field's name is non-empty, names and
     values hold no zero byte, and are valid UTF-8 unless raw bytes were asked for;
   1 the multipart boundary of a Content-Type value: 1 to 70 characters, or an empty result;
   2 a multipart body, with the boundary up to the first '|': every part's data lie in the body;
   3 form extraction, 4 link extraction, 5 loc texts, 6 script URL literals, 7 inline scripts:
     they never fail on bad markup (a list is always returned);
   8 the plain-text rendering: never longer than its buffer;
   9 escaping: the result is valid UTF-8 and holds no raw quote, ampersand, apostrophe or angle
     bracket other than those of its own references. */
#include <cstdint>
#include <cstring>

#include "k_html.h"
#include "k_http_form.h"
#include "k_str_utils.h"

namespace {

void fuzz_form(const char *p, size_t n) {
    if (n < 1) return;
    const int flags = static_cast<unsigned char>(p[0]) & (K_HTTP_DECODE_RAW | K_HTTP_FORM_SKIP_BAD);
    K_HTTP_FORM *f = k_http_form_parse(p + 1, n - 1, 64, flags);
    if (!f) return;
    for (size_t i = 0; i < f->nb_fields; i++) {
        const K_HTTP_FIELD &x = f->fields[i];
        if (x.name_len == 0 || strlen(x.name) != x.name_len || strlen(x.value) != x.value_len) __builtin_trap();
        if (!(flags & K_HTTP_DECODE_RAW) &&
            (!k_str_is_valid_utf8(x.name, x.name_len) || !k_str_is_valid_utf8(x.value, x.value_len)))
            __builtin_trap();
    }
    k_http_form_get(f, "a", nullptr);
    k_http_form_free(&f);
}

void fuzz_boundary(const char *p, size_t n) {
    char out[K_HTTP_FORM_BOUNDARY_MAX + 1];
    const int r = k_http_multipart_boundary(p, n, out);
    const size_t len = strlen(out);
    if (r ? (len < 1 || len > K_HTTP_FORM_BOUNDARY_MAX) : len != 0) __builtin_trap();
}

void fuzz_multipart(const char *p, size_t n) {
    const char *bar = static_cast<const char *>(memchr(p, '|', n));
    if (!bar) return;
    char boundary[128];
    const size_t blen = static_cast<size_t>(bar - p);
    if (blen >= sizeof boundary) return;
    memcpy(boundary, p, blen);
    boundary[blen] = '\0';
    const char *body = bar + 1;
    const size_t len = n - blen - 1;
    K_HTTP_FORM_MULTIPART *mp = k_http_form_multipart_parse(body, len, boundary, 16);
    if (!mp) return;
    for (size_t i = 0; i < mp->nb_parts; i++) {
        const K_HTTP_FORM_PART &part = mp->parts[i];
        if (part.data_offset > len || part.data_len > len - part.data_offset || part.name[0] == '\0') __builtin_trap();
    }
    k_http_multipart_free(&mp);
}

void fuzz_list(LIST *(*fn)(const char *, size_t), void (*release)(LIST **), const char *p, size_t n) {
    LIST *l = fn(p, n);
    if (!l) __builtin_trap();
    release(&l);
}

void fuzz_text(const char *p, size_t n) {
    K_STR *s = k_html_to_text(p, n);
    if (!s) __builtin_trap();
    if (s->written >= s->length || s->data[s->written] != '\0') __builtin_trap();
    free_kstr(s);
}

void fuzz_escape(const char *p, size_t n) {
    K_STR *s = nullptr;
    if (!k_html_escape(&s, p, n)) __builtin_trap();
    const char *d = s->data ? s->data : "";
    const size_t w = s->written;
    if (!k_str_is_valid_utf8(d, w)) __builtin_trap();
    for (size_t i = 0; i < w; i++) {
        if (d[i] == '"' || d[i] == '\'' || d[i] == '<' || d[i] == '>') __builtin_trap();
        if (d[i] == '&' && !(strncmp(d + i, "&quot;", 6) == 0 || strncmp(d + i, "&amp;", 5) == 0 ||
                             strncmp(d + i, "&#039;", 6) == 0 || strncmp(d + i, "&lt;", 4) == 0 ||
                             strncmp(d + i, "&gt;", 4) == 0))
            __builtin_trap();
    }
    free_kstr(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const char *p = reinterpret_cast<const char *>(data) + 1;
    const size_t n = size - 1;
    switch (static_cast<uint8_t>(data[0] - '0') % 10) {
    case 0: fuzz_form(p, n); break;
    case 1: fuzz_boundary(p, n); break;
    case 2: fuzz_multipart(p, n); break;
    case 3: fuzz_list(k_html_extract_forms, k_html_forms_free, p, n); break;
    case 4: fuzz_list(k_html_extract_links, k_html_strings_free, p, n); break;
    case 5: fuzz_list(k_html_extract_locs, k_html_strings_free, p, n); break;
    case 6: fuzz_list(k_html_extract_script_urls, k_html_strings_free, p, n); break;
    case 7: fuzz_list(k_html_extract_scripts, k_html_strings_free, p, n); break;
    case 8: fuzz_text(p, n); break;
    default: fuzz_escape(p, n); break;
    }
    return 0;
}
