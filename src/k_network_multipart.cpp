/* Multipart bodies: boundary, parser, builder. */
#include "k_network_multipart.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "k_base64.h"
#include "k_log.h"
#include "k_str_utils.h"

namespace {

bool prefix_nocase(const char *a, size_t alen, const char *word) {
    const size_t n = strlen(word);
    if (alen < n) return false;
    for (size_t i = 0; i < n; i++)
        if (k_ascii_tolower(a[i]) != k_ascii_tolower(word[i])) return false;
    return true;
}

const char *find_bytes(const char *from, const char *end, const std::string &needle) {
    if (from >= end) return NULL;
    // memmem works on lengths, so zero bytes in an uploaded file do not end the search.
    return static_cast<const char *>(memmem(from, (size_t)(end - from), needle.data(), needle.size()));
}

bool boundary_ok(const char *boundary) {
    // An empty boundary would make the bare "--" a delimiter and split on any double dash in the
    // data.
    return boundary && boundary[0] && strlen(boundary) <= K_HTTP_MULTIPART_BOUNDARY_MAX;
}

/* Appends to a buffer, or only counts when there is none. */
struct Writer {
    char *buf;
    size_t n = 0;
    void put(const char *s, size_t len) {
        // n grows whether or not bytes are stored, so a counting pass and a writing pass over the
        // same parts give the same total.
        if (buf && len) memcpy(buf + n, s, len);
        n += len;
    }
    void put(const char *s) { put(s, strlen(s)); }
    /* A quoted parameter value: the quote and the line ends cannot appear inside it as they are. */
    void put_quoted(const char *s) {
        // A NULL s gives an empty pair of quotes. The text a"b comes out as "a%22b", 7 bytes with
        // its quotes.
        put("\"", 1);
        for (; s && *s; s++) {
            if (*s == '"')
                put("%22", 3);
            else if (*s == '\r')
                put("%0D", 3);
            else if (*s == '\n')
                put("%0A", 3);
            else
                put(s, 1);
        }
        put("\"", 1);
    }
};

}  // namespace

char *mp_strndup(const char *src, size_t n) {
    char *r = NULL;
    // No terminator is written below, so K_ALLOC has to return zeroed memory. With n of 0 the
    // result is an empty string, which keeps NULL for a failed allocation.
    K_ALLOC(r, char, n + 1);
    if (!r) return NULL;
    if (n) memcpy(r, src, n);
    return r;
}

int k_http_multipart_boundary(const char *content_type, char *buf, size_t size) {
    if (!content_type || !buf || size == 0) return -1;
    const char *at = k::strcasestr(content_type, "boundary=");
    if (!at) return -1;
    const char *v = at + strlen("boundary=");
    size_t n;
    if (*v == '"') {
        v++;
        n = strcspn(v, "\"");
    } else {
        if (*v == '\0' || *v == ';') return -1;
        // For "multipart/form-data; boundary=abc; charset=x" n is 3. The quoted form above runs to
        // the closing quote and may hold blanks and semicolons.
        n = strcspn(v, ";\n\r ");
    }
    if (n == 0) return -1;
    /* A cut boundary would split nothing: refuse it rather than hand back a wrong one. */
    if (n > size - 1) return -1;
    memcpy(buf, v, n);
    buf[n] = '\0';
    return 0;
}

const char *_mp_find_header(const char *block, size_t len, const char *name, size_t *value_len) {
    const size_t nlen = strlen(name);
    const char *p = block, *end = block + len;
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', (size_t)(end - p)));
        const char *line_end = nl ? nl : end;
        const size_t llen = (size_t)(line_end - p);
        // The length test keeps p[nlen] inside the line and passes over a header with nothing
        // after its colon.
        if (llen > nlen + 1 && prefix_nocase(p, llen, name) && p[nlen] == ':') {
            const char *v = p + nlen + 1, *ve = line_end;
            while (v < ve && (*v == ' ' || *v == '\t')) v++;
            while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t' || ve[-1] == '\r')) ve--;
            *value_len = (size_t)(ve - v);
            // Points into block without a terminator, so the caller must use *value_len:
            // "Content-Type: text/plain\r" gives 10, the blank and the \r trimmed.
            return v;
        }
        p = nl ? nl + 1 : end;
    }
    return NULL;
}

char *_mp_get_param(const char *value, size_t len, const char *param) {
    const size_t plen = strlen(param);
    const char *end = value + len;
    /* Parameters start the value or follow a ';' and blanks: "name" is never found inside
       "filename". */
    const char *p = value;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t')) p++;
        if ((size_t)(end - p) > plen && prefix_nocase(p, (size_t)(end - p), param) && p[plen] == '=') {
            const char *v = p + plen + 1;
            const char *ve;
            if (v < end && *v == '"') {
                v++;
                ve = static_cast<const char *>(memchr(v, '"', (size_t)(end - v)));
                if (!ve) ve = end;
            } else {
                ve = v;
                while (ve < end && *ve != ';' && *ve != ' ') ve++;
            }
            return mp_strndup(v, (size_t)(ve - v));
        }
        /* Skip to the next parameter, past quoted text. */
        bool quoted = false;
        // In name="a;b"; filename="x" the semicolon inside the quotes is skipped, so the search
        // for filename resumes after the second one.
        while (p < end && (quoted || *p != ';')) {
            if (*p == '"') quoted = !quoted;
            p++;
        }
        if (p < end) p++;
    }
    return NULL;
}

void _mp_part_free(void *ptr) {
    K_HTTP_MULTIPART_PART *part = static_cast<K_HTTP_MULTIPART_PART *>(ptr);
    if (!part) return;
    free(part->name);
    free(part->filename);
    free(part->content_type);
    free(part->extra);
    free_kstr_nolog(&part->data);
    free(part);
}

LIST *k_http_parse_multipart(const K_STR *body, const char *boundary) {
    if (!body || !body->data || !boundary_ok(boundary)) return NULL;
    LIST *parts = new_generic_list(K_LIST_NO_LIMIT);
    if (!parts) return NULL;
    // The first delimiter may open the body; later ones take the CRLF before them along, so that
    // CRLF is not part of the data. For boundary X they are "--X" and "\r\n--X".
    const std::string opening = std::string("--") + boundary;
    const std::string separator = "\r\n" + opening;
    const char *end = body->data + body->written;
    const char *delim = find_bytes(body->data, end, opening);
    if (!delim) return parts;
    const char *pos = delim + opening.size();
    for (;;) {
        // "--" right after the boundary closes the body; what follows is ignored.
        if (end - pos >= 2 && pos[0] == '-' && pos[1] == '-') break;
        if (end - pos >= 2 && pos[0] == '\r' && pos[1] == '\n')
            pos += 2;
        else if (end - pos >= 1 && pos[0] == '\n')
            pos += 1;
        const char *sep = find_bytes(pos, end, separator);
        // A part with no delimiter after it is dropped as cut off; the parts before it are kept.
        if (!sep) break;

        const char *block = pos, *block_end = NULL, *data = NULL;
        if (sep - pos >= 2 && pos[0] == '\r' && pos[1] == '\n') {
            /* No headers at all: the empty line comes first. */
            block_end = pos;
            data = pos + 2;
        } else {
            // Bounded by sep, so an empty line in a later part is never taken for this one's.
            // Without one the part is still listed, with empty fields.
            const char *blank = static_cast<const char *>(memmem(pos, (size_t)(sep - pos), "\r\n\r\n", 4));
            if (blank) {
                block_end = blank;
                data = blank + 4;
            }
        }

        K_HTTP_MULTIPART_PART *mp = NULL;
        K_ALLOC(mp, K_HTTP_MULTIPART_PART, 1);
        if (!mp) break;
        if (block_end) {
            size_t vlen = 0;
            const char *disp = _mp_find_header(block, (size_t)(block_end - block), "Content-Disposition", &vlen);
            if (disp) {
                mp->name = _mp_get_param(disp, vlen, "name");
                mp->filename = _mp_get_param(disp, vlen, "filename");
            }
            const char *ct = _mp_find_header(block, (size_t)(block_end - block), "Content-Type", &vlen);
            if (ct) mp->content_type = mp_strndup(ct, vlen);
            if (sep > data) char_to_kstr_ex(data, (size_t)(sep - data), &mp->data);
        }
        // A listed part has none of these four NULL, so its users can test for empty strings.
        if (!mp->name) mp->name = mp_strndup("", 0);
        if (!mp->filename) mp->filename = mp_strndup("", 0);
        if (!mp->content_type) mp->content_type = mp_strndup("", 0);
        if (!mp->data) mp->data = new_kstr(0);
        // The list owns the part only once list_push succeeds; until then it is freed here, and
        // the parts already listed are returned.
        if (!mp->name || !mp->filename || !mp->content_type || !mp->data || !list_push(parts, mp, _mp_part_free)) {
            _mp_part_free(mp);
            break;
        }
        pos = sep + separator.size();
    }
    return parts;
}

size_t _mp_write_body(LIST *parts, const char *boundary, char *buf) {
    Writer w{buf};
    for (LIST_NODE *node = parts->start; node; node = node->next) {
        const K_HTTP_MULTIPART_PART *part = static_cast<const K_HTTP_MULTIPART_PART *>(node->ptr);
        if (!part) continue;
        w.put("--");
        w.put(boundary);
        w.put("\r\nContent-Disposition: form-data; name=");
        w.put_quoted(part->name);
        if (part->filename && part->filename[0]) {
            w.put("; filename=");
            w.put_quoted(part->filename);
        }
        // Written raw directly after the parameters, so extra must bring its own "; " or line
        // break.
        if (part->extra && part->extra[0]) w.put(part->extra);
        w.put("\r\n");
        if (part->content_type && part->content_type[0]) {
            w.put("Content-Type: ");
            w.put(part->content_type);
            w.put("\r\n");
        }
        w.put("\r\n");
        if (part->data && part->data->data) w.put(part->data->data, part->data->written);
        // This CRLF belongs to the next delimiter, as the parser's separator expects; it is not
        // counted into the data.
        w.put("\r\n");
    }
    // An empty list yields just the closing line, for boundary X "--X--\r\n", 7 bytes.
    w.put("--");
    w.put(boundary);
    w.put("--\r\n");
    return w.n;
}

K_STR *k_http_build_multipart(LIST *parts, const char *boundary) {
    if (!parts || !boundary_ok(boundary)) return NULL;
    // Counts first with no buffer, then writes: the parts must not change between the two calls,
    // or the second could overrun buf.
    const size_t size = _mp_write_body(parts, boundary, NULL);
    char *buf = NULL;
    K_ALLOC(buf, char, size + 1);
    if (!buf) return NULL;
    _mp_write_body(parts, boundary, buf);
    K_STR *out = NULL;
    if (!char_to_kstr_ex(buf, size, &out)) out = NULL;
    free(buf);
    return out;
}

void k_http_free_multipart(LIST **parts) {
    if (!parts || !*parts) return;
    // Parts from the parser were pushed with _mp_part_free, so destroying the list frees them with
    // their fields.
    list_destroy(parts);
    *parts = NULL;
}
