/* HTTP form bodies: see k_http_form.h. */
#include "k_http_form.h"

#include <cstdlib>
#include <cstring>

#include "k_str_utils.h"

namespace {

// Decodes percent-encoded text and parses the two form encodings, name=value pairs and multipart
// bodies. Names and values of pairs go through one strict decoder that refuses bad input instead
// of repairing it, and end up as heap strings owned by the form. For multipart, the boundary comes
// from the Content-Type value; the parser then repeats three steps, finding a header block,
// reading it into a part record and finding the next delimiter. Parts hold offsets into the body,
// so the body must stay available while they are used. One parameter reader serves both
// Content-Type and Content-Disposition.
inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Decodes into the caller's buffer. On 0 the buffer may hold a partial, unterminated result and
// *out_len is not set.
int k_http_percent_decode_to(const char *data, size_t len, int flags, char *out, size_t out_size,
                             size_t *out_len) {
    if (!out || out_size == 0 || (!data && len > 0)) return 0;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(data);
    size_t w = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = in[i];
        if (c == '%') {
            // An escape needs three bytes, so "%4" at the end fails here before the next reads
            // could pass the input.
            if (len - i < 3) return 0;
            const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi < 0 || lo < 0) return 0;
            // "%4a" gives 4 << 4 | 10 = 0x4a, the letter J. A zero byte is refused both escaped
            // and raw, so strlen of the result equals its length.
            c = static_cast<unsigned char>(hi << 4 | lo);
            if (c == 0) return 0;
            i += 2;
        } else if (c == '+' && (flags & K_HTTP_DECODE_PLUS_SPACE)) {
            // Only a raw '+' turns into a blank; "%2B" was decoded above and stays '+'.
            c = ' ';
        } else if (c == 0) {
            return 0;
        }
        /* One byte stays free for the terminator. */
        if (w + 1 >= out_size) return 0;
        out[w++] = static_cast<char>(c);
    }
    out[w] = '\0';
    // Checked after decoding, since one character may span several escapes, as in "%C3%A9".
    if (!(flags & K_HTTP_DECODE_RAW) && !k_str_is_valid_utf8(out, w)) return 0;
    if (out_len) *out_len = w;
    return 1;
}

// Returns a heap string that the caller frees. Decoding never lengthens text, so len + 1 bytes are
// enough; SIZE_MAX is refused because that sum would wrap to 0.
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

// Decodes into a temporary first, so a bad escape leaves *out as it was.
int k_http_percent_decode(const char *data, size_t len, int flags, K_STR **out) {
    __k_assert(out, return 0);
    if (!data && len > 0) return 0;
    size_t n = 0;
    char *decoded = _form_decode_dup(data, len, flags, &n);
    if (!decoded) return 0;
    int ok = 1;
    // An empty result counts as success but creates nothing: a NULL *out stays NULL with 1
    // returned.
    if (n > 0) {
        if (*out)
            ok = kstrcat_ex(out, decoded, n, 1) != NULL;
        else
            ok = char_to_kstr_ex(decoded, n, out);
    }
    free(decoded);
    return ok;
}

/* ------------------------------------------------------------------ form bodies */

namespace {

inline bool is_sp(unsigned char c) { return c == ' ' || c == '\t'; }

inline size_t min_size(size_t a, size_t b) { return a < b ? a : b; }

inline bool eq_nocase(const char *a, size_t alen, const char *b) {
    const size_t blen = strlen(b);
    if (alen != blen) return false;
    for (size_t i = 0; i < alen; i++) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Bytes from 0x80 up pass, since UTF-8 text needs them; the tab counts as a control here.
inline bool has_control(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// strchr also finds the terminating zero of its string, so c = 0 has to be excluded first. A blank
// is allowed, though k_http_multipart_boundary refuses it as the last character.
inline bool boundary_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr("'()+_,-./:=? ", c) != NULL);
}

/* Decodes one side of a field into a heap string; NULL when it does not decode. */
char *decode_side(const char *s, size_t n, int flags, size_t *out_len) {
    // Only the raw flag is handed on; '+' means a blank in form data whatever the caller passes.
    return _form_decode_dup(s, n, K_HTTP_DECODE_PLUS_SPACE | (flags & K_HTTP_DECODE_RAW), out_len);
}

}  // namespace

int form_is_tchar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && strchr("!#$%&'*+-.^_`|~", c) != NULL);
}

// Reads one "; name=value" step from *pos: 1 with param filled, 0 at the end, -1 on bad syntax.
// *pos moves on 1 and 0 but not on -1, so callers loop while the result is 1 and then test its
// sign. Blanks around '=' are refused.
int form_next_param(const char *value, const char *end, const char **pos, K_HTTP_FORM_PARAM *param) {
    if (!value || !end || !pos || !*pos || !param) return -1;
    const char *p = *pos;
    while (p < end && is_sp(static_cast<unsigned char>(*p))) p++;
    if (p == end) {
        *pos = p;
        return 0;
    }
    if (*p != ';') return -1;
    p++;
    while (p < end && is_sp(static_cast<unsigned char>(*p))) p++;
    const char *name = p;
    while (p < end && form_is_tchar(static_cast<unsigned char>(*p))) p++;
    if (p == name || p == end || *p != '=') return -1;
    // The name points into the input and is not terminated, whereas the value is copied because
    // unescaping may change it.
    param->name = name;
    param->name_len = static_cast<size_t>(p - name);
    p++;
    size_t n = 0;
    if (p < end && *p == '"') {
        p++;
        for (;;) {
            if (p == end) return -1;
            char c = *p++;
            if (c == '"') break;
            // A backslash makes the next byte literal: "a\"b" in quotes gives a"b, and "C:\dir\f"
            // gives C:dirf.
            if (c == '\\') {
                if (p == end) return -1;
                c = *p++;
            }
            // Up to K_HTTP_FORM_PARAM_MAX bytes are stored and the zero byte follows at that
            // index, so value needs one byte more than the limit.
            if (n == K_HTTP_FORM_PARAM_MAX) return -1;
            param->value[n++] = c;
        }
    } else {
        const char *v = p;
        while (p < end && form_is_tchar(static_cast<unsigned char>(*p))) p++;
        // An unquoted value must be non-empty and end at a blank, ';' or the end: a=b/c fails
        // because '/' needs quotes.
        if (p == v || (p < end && !is_sp(static_cast<unsigned char>(*p)) && *p != ';')) return -1;
        n = static_cast<size_t>(p - v);
        if (n > K_HTTP_FORM_PARAM_MAX) return -1;
        memcpy(param->value, v, n);
    }
    param->value[n] = '\0';
    param->value_len = n;
    *pos = p;
    return 1;
}

// out must hold K_HTTP_FORM_BOUNDARY_MAX + 1 bytes. With both pointers given, a 0 leaves it as the
// empty string.
int k_http_multipart_boundary(const char *content_type, size_t len, char *out) {
    if (!content_type || !out) return 0;
    out[0] = '\0';
    const char *p = content_type, *end = content_type + len;
    while (p < end && is_sp(static_cast<unsigned char>(*p))) p++;
    const char *type = p;
    while (p < end && !is_sp(static_cast<unsigned char>(*p)) && *p != ';') p++;
    if (!eq_nocase(type, static_cast<size_t>(p - type), "multipart/form-data")) return 0;
    K_HTTP_FORM_PARAM param;
    bool found = false;
    int r;
    while ((r = form_next_param(content_type, end, &p, &param)) == 1) {
        if (!eq_nocase(param.name, param.name_len, "boundary")) continue;
        // Two boundaries would leave it open which one splits the body, so the header is refused,
        // even when both are equal.
        if (found) {
            out[0] = '\0';
            return 0;
        }
        const size_t n = param.value_len;
        if (n < 1 || n > K_HTTP_FORM_BOUNDARY_MAX || param.value[n - 1] == ' ') return 0;
        for (size_t i = 0; i < n; i++)
            if (!boundary_char(static_cast<unsigned char>(param.value[i]))) return 0;
        memcpy(out, param.value, n + 1);
        found = true;
    }
    // A syntax error after a good boundary also voids it, hence the clearing of out.
    if (r < 0 || !found) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

void _form_free(K_HTTP_FORM *form) {
    if (!form) return;
    // nb_fields counts only completed fields, so a form abandoned halfway through parsing can be
    // released here too.
    for (size_t i = 0; i < form->nb_fields; i++) {
        free(form->fields[i].name);
        free(form->fields[i].value);
    }
    free(form->fields);
    free(form);
}

void k_http_form_free(K_HTTP_FORM **form) {
    if (!form || !*form) return;
    _form_free(*form);
    *form = NULL;
}

// Works in two passes: the first counts the non-empty segments to size the array once, the second
// decodes them.
K_HTTP_FORM *k_http_form_parse(const char *data, size_t len, size_t max_fields, int flags) {
    if ((!data && len > 0) || max_fields == 0) return NULL;
    size_t segments = 0;
    for (size_t i = 0; i < len;) {
        const char *amp = static_cast<const char *>(memchr(data + i, '&', len - i));
        const size_t stop = amp ? static_cast<size_t>(amp - data) : len;
        // Empty segments are not counted: "a=1&&b=2" has two. The second pass must skip the same
        // ones, or the array would not fit.
        if (stop > i) segments++;
        i = stop + 1;
    }
    // The limit applies to segments before decoding, so ones that K_HTTP_FORM_SKIP_BAD would drop
    // still count.
    if (segments > max_fields) {
        k_log(LOG_DEBUG, "form: more than %zu fields", max_fields);
        return NULL;
    }
    K_HTTP_FORM *form = NULL;
    // nb_fields, and fields for an empty body, are not set here, so the record has to come zeroed
    // from K_ALLOC.
    K_ALLOC(form, K_HTTP_FORM, 1);
    __k_assert(form, return NULL);
    if (segments > 0) {
        K_ALLOC(form->fields, K_HTTP_FIELD, segments);
        if (!form->fields) {
            free(form);
            return NULL;
        }
    }
    for (size_t i = 0; i < len;) {
        const char *seg = data + i;
        const char *amp = static_cast<const char *>(memchr(seg, '&', len - i));
        const size_t n = amp ? static_cast<size_t>(amp - seg) : len - i;
        i += n + 1;
        if (n == 0) continue;
        // Only the first '=' splits, so "a=b=c" is a with "b=c". Without '=' the segment is a name
        // whose value is an empty heap string, which keeps value non-NULL in stored fields.
        const char *eq = static_cast<const char *>(memchr(seg, '=', n));
        const size_t name_n = eq ? static_cast<size_t>(eq - seg) : n;
        size_t nl = 0, vl = 0;
        char *name = decode_side(seg, name_n, flags, &nl);
        char *value = eq ? decode_side(eq + 1, n - name_n - 1, flags, &vl) : decode_side("", 0, flags, &vl);
        // Storing the field passes both strings to the form. An empty name, as in "=x", is treated
        // like a failed decode.
        if (name && value && nl > 0) {
            form->fields[form->nb_fields++] = {name, nl, value, vl};
            continue;
        }
        free(name);
        free(value);
        if (!(flags & K_HTTP_FORM_SKIP_BAD)) {
            _form_free(form);
            return NULL;
        }
    }
    return form;
}

const char *k_http_form_get(const K_HTTP_FORM *form, const char *name, size_t *value_len) {
    if (value_len) *value_len = 0;
    if (!form || !name) return NULL;
    const size_t n = strlen(name);
    // Searches backwards so that the last duplicate wins: "a=1&a=2" gives "2". The returned text
    // belongs to the form and ends with it.
    for (size_t i = form->nb_fields; i-- > 0;) {
        const K_HTTP_FIELD &f = form->fields[i];
        if (f.name_len == n && memcmp(f.name, name, n) == 0) {
            if (value_len) *value_len = f.value_len;
            return f.value;
        }
    }
    return NULL;
}

// Lets a caller notice duplicates, which k_http_form_get hides.
size_t k_http_form_count(const K_HTTP_FORM *form, const char *name) {
    if (!form || !name) return 0;
    const size_t n = strlen(name);
    size_t count = 0;
    for (size_t i = 0; i < form->nb_fields; i++)
        if (form->fields[i].name_len == n && memcmp(form->fields[i].name, name, n) == 0) count++;
    return count;
}

// Finds the next CRLF, "--" and boundary at or after from. *start is the offset of that CRLF,
// which belongs to the delimiter and not to the data before it; *line_end is the offset just past
// the delimiter. For boundary XY in "data\r\n--XY--", start is 4 and line_end 12. The outputs are
// untouched on 0.
int form_find_delimiter(const char *body, size_t len, size_t from, const char *boundary, size_t blen, size_t *start,
                        size_t *line_end, int *is_close) {
    if (!body || !boundary || blen == 0 || blen > K_HTTP_FORM_BOUNDARY_MAX) return 0;
    char pattern[4 + K_HTTP_FORM_BOUNDARY_MAX];
    memcpy(pattern, "\r\n--", 4);
    memcpy(pattern + 4, boundary, blen);
    const size_t plen = 4 + blen;
    while (from < len && len - from >= plen) {
        const char *hit = static_cast<const char *>(memmem(body + from, len - from, pattern, plen));
        if (!hit) return 0;
        const size_t at = static_cast<size_t>(hit - body);
        size_t p = at + plen;
        if (len - p >= 2 && body[p] == '-' && body[p + 1] == '-') {
            *start = at;
            *line_end = p + 2;
            *is_close = 1;
            return 1;
        }
        while (p < len && is_sp(static_cast<unsigned char>(body[p]))) p++;
        // Blanks may pad the line, but then CRLF must follow. This rejects a boundary that merely
        // begins a longer text, as "--XYZ" does for XY.
        if (len - p >= 2 && body[p] == '\r' && body[p + 1] == '\n') {
            *start = at;
            *line_end = p + 2;
            *is_close = 0;
            return 1;
        }
        from = at + 1;
    }
    return 0;
}

// Expects the header lines without the closing blank line and a zeroed part, because absent fields
// are not written. Succeeds only if a Content-Disposition gave a name; other headers are checked
// for syntax and then ignored.
int form_parse_part_headers(const char *lines, size_t len, K_HTTP_FORM_PART *part) {
    if (!lines || !part) return 0;
    bool have_disposition = false, have_type = false, have_name = false, have_filename = false;
    size_t at = 0;
    while (at < len) {
        const char *line = lines + at;
        const char *crlf = static_cast<const char *>(memmem(line, len - at, "\r\n", 2));
        const size_t n = crlf ? static_cast<size_t>(crlf - line) : len - at;
        at += n + (crlf ? 2 : 0);
        const char *colon = static_cast<const char *>(memchr(line, ':', n));
        if (!colon || colon == line) return 0;
        // A folded line starts with a blank, which is no token character, so continuation lines
        // are refused here.
        for (const char *c = line; c < colon; c++)
            if (!form_is_tchar(static_cast<unsigned char>(*c))) return 0;
        const char *v = colon + 1, *vend = line + n;
        while (v < vend && is_sp(static_cast<unsigned char>(*v))) v++;
        while (vend > v && is_sp(static_cast<unsigned char>(vend[-1]))) vend--;
        for (const char *c = v; c < vend; c++) {
            const unsigned char ch = static_cast<unsigned char>(*c);
            // Also catches a lone CR or LF, as lines are split only at the pair.
            if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return 0;
        }
        const size_t name_n = static_cast<size_t>(colon - line), vn = static_cast<size_t>(vend - v);
        if (eq_nocase(line, name_n, "Content-Disposition")) {
            if (have_disposition) return 0;
            have_disposition = true;
            const char *p = v;
            while (p < vend && !is_sp(static_cast<unsigned char>(*p)) && *p != ';') p++;
            if (!eq_nocase(v, static_cast<size_t>(p - v), "form-data")) return 0;
            K_HTTP_FORM_PARAM param;
            int r;
            while ((r = form_next_param(v, vend, &p, &param)) == 1) {
                if (eq_nocase(param.name, param.name_len, "name")) {
                    // Refusing control bytes rules out embedded zeros, so the copied name can
                    // later be compared with strcmp.
                    if (have_name || param.value_len < 1 || param.value_len > K_HTTP_FORM_PART_NAME_MAX ||
                        has_control(param.value, param.value_len) || !k_str_is_valid_utf8(param.value, param.value_len))
                        return 0;
                    memcpy(part->name, param.value, param.value_len + 1);
                    have_name = true;
                } else if (eq_nocase(param.name, param.name_len, "filename")) {
                    // Unlike the name, a filename may be empty; has_filename tells that case from
                    // a part without one.
                    if (have_filename || param.value_len > K_HTTP_FORM_PART_FILENAME_MAX ||
                        has_control(param.value, param.value_len) || !k_str_is_valid_utf8(param.value, param.value_len))
                        return 0;
                    memcpy(part->filename, param.value, param.value_len + 1);
                    part->has_filename = 1;
                    have_filename = true;
                } else if (eq_nocase(param.name, param.name_len, "filename*")) {
                    // The extended form carries its own charset and percent encoding, which is not
                    // decoded here, so the whole part is refused.
                    return 0;
                }
            }
            if (r < 0 || !have_name) return 0;
        } else if (eq_nocase(line, name_n, "Content-Type")) {
            if (have_type || vn > K_HTTP_FORM_PART_TYPE_MAX) return 0;
            memcpy(part->content_type, v, vn);
            part->content_type[vn] = '\0';
            have_type = true;
        }
    }
    return have_name ? 1 : 0;
}

void k_http_multipart_free(K_HTTP_FORM_MULTIPART **mp) {
    if (!mp || !*mp) return;
    free((*mp)->parts);
    free(*mp);
    *mp = NULL;
}

// Returns a result only when the closing delimiter is reached. Each break in the loop leads to the
// free at the end, so a truncated body or a single bad part discards everything.
K_HTTP_FORM_MULTIPART *k_http_form_multipart_parse(const char *body, size_t len, const char *boundary,
                                                   size_t max_parts) {
    if (!body || !boundary || max_parts == 0) return NULL;
    const size_t blen = strlen(boundary);
    if (blen < 1 || blen > K_HTTP_FORM_BOUNDARY_MAX) return NULL;
    size_t pos = 0, start = 0, line_end = 0;
    int is_close = 0;
    // A delimiter at the very start has no CRLF before it, so form_find_delimiter would miss it. A
    // closing delimiter in this place fails the line-end test, so a body without parts is refused.
    if (len >= 2 + blen && body[0] == '-' && body[1] == '-' && memcmp(body + 2, boundary, blen) == 0) {
        size_t p = 2 + blen;
        while (p < len && is_sp(static_cast<unsigned char>(body[p]))) p++;
        if (len - p < 2 || body[p] != '\r' || body[p + 1] != '\n') return NULL;
        pos = p + 2;
    } else {
        // Text before the first delimiter is tolerated only as far as this window reaches.
        const size_t window = min_size(len, blen + K_HTTP_FORM_PREAMBLE_SLACK);
        if (!form_find_delimiter(body, window, 0, boundary, blen, &start, &line_end, &is_close) || is_close)
            return NULL;
        pos = line_end;
    }
    K_HTTP_FORM_MULTIPART *mp = NULL;
    K_ALLOC(mp, K_HTTP_FORM_MULTIPART, 1);
    __k_assert(mp, return NULL);
    size_t capacity = min_size(K_HTTP_FORM_FIRST_PARTS, max_parts);
    K_ALLOC(mp->parts, K_HTTP_FORM_PART, capacity);
    if (!mp->parts) {
        free(mp);
        return NULL;
    }
    for (;;) {
        if (len - pos < 4) break;
        const size_t window = min_size(len - pos, K_HTTP_FORM_PART_HEADERS_MAX);
        // The blank line must lie within K_HTTP_FORM_PART_HEADERS_MAX bytes, which bounds the
        // search for each part.
        const char *empty = static_cast<const char *>(memmem(body + pos, window, "\r\n\r\n", 4));
        if (!empty || mp->nb_parts == max_parts) break;
        if (mp->nb_parts == capacity) {
            const size_t grown_cap = min_size(capacity * 2, max_parts);
            // Growing through a copy of the pointer keeps mp->parts valid for the final free if
            // the call fails.
            K_HTTP_FORM_PART *grown = mp->parts;
            if (!K_REALLOC(grown, K_HTTP_FORM_PART, grown_cap * sizeof(K_HTTP_FORM_PART))) break;
            mp->parts = grown;
            capacity = grown_cap;
        }
        K_HTTP_FORM_PART *part = &mp->parts[mp->nb_parts];
        // Grown memory may hold old bytes, and the header parser writes only the fields it finds.
        memset(part, 0, sizeof *part);
        const size_t headers_end = static_cast<size_t>(empty - body);
        if (!form_parse_part_headers(body + pos, headers_end - pos, part)) break;
        part->data_offset = headers_end + 4;
        // The search starts at the second CRLF of the blank line, since an empty part's delimiter
        // may share it. With headers_end = 50, start is then 52 and data_offset 54, so the length
        // is set to 0 instead of wrapping.
        if (!form_find_delimiter(body, len, headers_end + 2, boundary, blen, &start, &line_end, &is_close)) break;
        part->data_len = start > part->data_offset ? start - part->data_offset : 0;
        mp->nb_parts++;
        // Anything after the closing delimiter is ignored.
        if (is_close) return mp;
        pos = line_end;
    }
    k_http_multipart_free(&mp);
    return NULL;
}

const K_HTTP_FORM_PART *k_http_multipart_get(const K_HTTP_FORM_MULTIPART *mp, const char *name) {
    if (!mp || !name) return NULL;
    // The last part of a name wins, as with k_http_form_get. The pointer leads into mp->parts and
    // is valid until k_http_multipart_free.
    for (size_t i = mp->nb_parts; i-- > 0;)
        if (strcmp(mp->parts[i].name, name) == 0) return &mp->parts[i];
    return NULL;
}

size_t k_http_multipart_count(const K_HTTP_FORM_MULTIPART *mp, const char *name) {
    if (!mp || !name) return 0;
    size_t n = 0;
    for (size_t i = 0; i < mp->nb_parts; i++)
        if (strcmp(mp->parts[i].name, name) == 0) n++;
    return n;
}
