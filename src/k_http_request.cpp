/* HTTP/1.1 request head parser and MIME types: see k_http_request.h. */
#include "k_http_request.h"

#include <array>
#include <cstring>

#include "k_network_url.h"

namespace {

// Runs at compile time. Each slot starts at 0 and only the bytes named below become 1, so space,
// ':', control bytes and bytes from 0x80 up are no token bytes.
constexpr std::array<unsigned char, 256> make_token_table() {
    std::array<unsigned char, 256> t{};
    for (int c = '0'; c <= '9'; c++) t[c] = 1;
    for (int c = 'a'; c <= 'z'; c++) t[c] = 1;
    for (int c = 'A'; c <= 'Z'; c++) t[c] = 1;
    for (const char *p = "!#$%&'*+-.^_`|~"; *p; p++) t[static_cast<unsigned char>(*p)] = 1;
    return t;
}
// Index it with an unsigned char: a plain char may be negative and would reach outside the 256
// slots.
constexpr std::array<unsigned char, 256> k_token = make_token_table();

// ASCII only and independent of the locale; bytes from 0x80 up come back unchanged.
inline unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

inline bool blank(unsigned char c) { return c == ' ' || c == '\t'; }

/* Finds CR LF CR LF lying wholly within the first n bytes; its offset, or -1. */
long find_head_end(const char *data, size_t n) {
    // With fewer than three bytes the end computed below would lie before data.
    if (n < 4) return -1;
    const char *p = data;
    // One past the last offset where four bytes still fit: with n = 20 a match starts at 16 at the
    // latest, so p[1] to p[3] stay inside the input.
    const char *end = data + n - 3;
    while (p < end) {
        p = static_cast<const char *>(memchr(p, '\r', (size_t)(end - p)));
        if (!p) return -1;
        if (p[1] == '\n' && p[2] == '\r' && p[3] == '\n') return (long)(p - data);
        // A step of one byte, because the next CR may follow directly: in CR CR LF CR LF the match
        // is at offset 1.
        p++;
    }
    return -1;
}

// Extensions are stored in lower case and without the dot, the form k_http_mime_type searches for;
// an entry written otherwise would not be found.
struct MimeEntry {
    const char *ext;
    const char *type;
};

/* Sorted by extension in strcmp order: the lookup is a binary search. */
const MimeEntry k_mime_table[] = {
    {"7z", "application/x-7z-compressed"},
    {"apk", "application/vnd.android.package-archive"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"data", "application/octet-stream"},
    {"deb", "application/vnd.debian.binary-package"},
    {"exe", "application/vnd.microsoft.portable-executable"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"md5", "text/plain"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"rss", "application/rss+xml"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
};
constexpr size_t k_mime_count = sizeof(k_mime_table) / sizeof(k_mime_table[0]);
// A new entry needs this number raised too, and a place in strcmp order, where a name comes before
// a longer one that begins with it ("md", then "md5").
static_assert(k_mime_count == 44, "the MIME table has 44 entries");

/* Parses one header line [p, e) into the index; false when it is refused. */
bool parse_header_line(const char *data, const char *p, const char *e, const K_HTTP_PARSE_OPTS *opts,
                       K_HTTP_SERVER_REQUEST *req, int *hosts, bool *have_length) {
    // Tested before anything is stored, since the index array has exactly this many slots.
    if (req->nb_headers >= K_HTTP_MAX_HEADERS) return false;
    const char *colon = static_cast<const char *>(memchr(p, ':', (size_t)(e - p)));
    if (!colon || colon == p) return false;
    // Blanks are no token bytes, so a space before the colon and a continuation line that starts
    // with a blank are both refused here.
    for (const char *q = p; q < colon; q++)
        if (!k_token[static_cast<unsigned char>(*q)]) return false;
    const char *v = colon + 1;
    const char *ve = e;
    while (v < ve && blank(static_cast<unsigned char>(*v))) v++;
    while (ve > v && blank(static_cast<unsigned char>(ve[-1]))) ve--;
    // A lone CR or LF inside the value is refused as well; tabs and bytes from 0x80 up pass.
    for (const char *q = v; q < ve; q++) {
        const unsigned char c = static_cast<unsigned char>(*q);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    const size_t name_len = (size_t)(colon - p);
    const size_t value_len = (size_t)(ve - v);
    // The line is indexed before the checks on special names, so after a refusal req is partly
    // filled and must not be used. For "Host: a.b" at offset 16 the entry is name 16, length 4,
    // value 22, length 3.
    K_HTTP_HEADER_INDEX &h = req->headers[req->nb_headers++];
    h.name_off = (uint64_t)(p - data);
    h.name_len = name_len;
    h.value_off = (uint64_t)(v - data);
    h.value_len = value_len;

    if (k_http_name_equals(p, name_len, "host")) {
        (*hosts)++;
    } else if (k_http_name_equals(p, name_len, "transfer-encoding")) {
        // Content-Length is thereby the one way a request can announce a body.
        return false;
    } else if (k_http_name_equals(p, name_len, "content-length")) {
        // A second line is refused even when it repeats the same number, and an empty value is not
        // taken as 0.
        if (*have_length || value_len == 0) return false;
        *have_length = true;
        uint64_t n = 0;
        for (const char *q = v; q < ve; q++) {
            if (*q < '0' || *q > '9') return false;
            n = n * 10 + (uint64_t)(*q - '0');
            // Checked after each digit: n is at most 1 GiB before the next step, so n * 10 + 9
            // cannot overflow however long the digits run.
            if (n > opts->max_content_length) return false;
        }
        req->content_length = (int64_t)n;
    } else if (k_http_name_equals(p, name_len, "authorization")) {
        // The field has one byte more than this limit, so 256 bytes still fit with their
        // terminator and 257 are refused.
        if (value_len > K_HTTP_AUTHORIZATION_MAX || req->authorization[0] != '\0') return false;
        memcpy(req->authorization, v, value_len);
        req->authorization[value_len] = '\0';
    }
    return true;
}

}  // namespace

int k_http_is_token_byte(unsigned char c) { return k_token[c]; }

int k_http_is_token(const char *s, size_t len) {
    if (!s || len == 0) return 0;
    for (size_t i = 0; i < len; i++)
        if (!k_token[static_cast<unsigned char>(s[i])]) return 0;
    return 1;
}

// a is counted and name ends at its zero byte. Testing name[i] first stops the loop at the end of
// name, and the last test refuses an a that is only its beginning: "hos" does not equal "host".
int k_http_name_equals(const char *a, size_t a_len, const char *name) {
    if (!a || !name) return 0;
    size_t i = 0;
    for (; i < a_len; i++) {
        if (name[i] == '\0') return 0;
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(name[i]))) return 0;
    }
    return name[i] == '\0';
}

int k_http_request_parse(const char *data, size_t len, const K_HTTP_PARSE_OPTS *opts, K_HTTP_SERVER_REQUEST *req) {
    if (!data || !opts || !req) return K_HTTP_PARSE_BAD;
    /* The head part runs from `method` up to `head`. */
    memset(req, 0, offsetof(K_HTTP_SERVER_REQUEST, head));
    // The upper bound on max_content_length is what keeps the digit loop of parse_header_line from
    // overflowing.
    if (opts->methods == 0 || opts->max_content_length > K_HTTP_CONTENT_LENGTH_LIMIT) return K_HTTP_PARSE_BAD;

    // Only this window is searched, from its start on each call. Without an end in it, 16383 bytes
    // still ask for more, while 16384 are bad because no further byte could complete the head.
    const size_t window = len < K_HTTP_HEAD_MAX ? len : K_HTTP_HEAD_MAX;
    const long end = find_head_end(data, window);
    if (end < 0) return len < K_HTTP_HEAD_MAX ? K_HTTP_PARSE_INCOMPLETE : K_HTTP_PARSE_BAD;
    req->head_len = (uint64_t)end + 4;

    /* Request line: the head end is a CR LF, so the first one lies at or before it. */
    const char *line = data;
    // The search includes the CR LF at end, so it cannot fail. "GET / HTTP/1.1" followed by CR LF
    // CR LF gives end 14, line_len 14 and no header lines.
    const char *line_end = static_cast<const char *>(memmem(data, (size_t)end + 2, "\r\n", 2));
    const size_t line_len = (size_t)(line_end - line);
    // Makes sure that the four bytes compared next belong to the request line.
    if (line_len <= 3) return K_HTTP_PARSE_BAD;
    size_t t;
    if (memcmp(line, "GET ", 4) == 0) {
        req->method = K_HTTP_GET;
        t = 4;
    } else if (line_len > 4 && memcmp(line, "POST ", 5) == 0) {
        req->method = K_HTTP_POST;
        t = 5;
    } else if (line_len > 4 && memcmp(line, "HEAD ", 5) == 0) {
        req->method = K_HTTP_HEAD;
        t = 5;
    } else {
        return K_HTTP_PARSE_BAD;
    }
    // HEAD has a bit of its own here; a mask with GET alone refuses it.
    if (!(opts->methods & K_HTTP_METHOD_BIT(req->method))) return K_HTTP_PARSE_BAD;

    size_t te = t;
    while (te < line_len && line[te] != ' ') {
        const unsigned char c = static_cast<unsigned char>(line[te]);
        // Refuses control bytes, bytes from 0x7F up and a fragment; percent escapes pass
        // undecoded.
        if (c < 0x21 || c > 0x7E || c == '#') return K_HTTP_PARSE_BAD;
        te++;
    }
    const size_t target_len = te - t;
    // Reaching the end of the line means that no space, and so no version, followed the target.
    // The length limit leaves room for the terminator written below.
    if (te >= line_len || target_len == 0 || line[t] != '/' || target_len > K_HTTP_TARGET_MAX)
        return K_HTTP_PARSE_BAD;
    /* A path that climbs above the root would take a handler that maps it onto a folder out of
       that folder; no request needs one. */
    const char *query = static_cast<const char *>(memchr(line + t, '?', target_len));
    // Only the path is tested, so ".." after the '?' is allowed.
    if (k_url_path_climbs(line + t, query ? (size_t)(query - (line + t)) : target_len)) return K_HTTP_PARSE_BAD;
    // Nine bytes are the space, "HTTP/1." and one digit. The exact length also refuses a second
    // space or trailing text: in "GET / HTTP/1.1" te is 5 and 14 - 5 = 9.
    if (line_len - te != 9 || memcmp(line + te, " HTTP/1.", 8) != 0) return K_HTTP_PARSE_BAD;
    const char minor = line[te + 8];
    if (minor != '0' && minor != '1') return K_HTTP_PARSE_BAD;
    req->minor_version = minor - '0';
    memcpy(req->target, line + t, target_len);
    req->target[target_len] = '\0';

    int hosts = 0;
    bool have_length = false;
    const char *p = line_end + 2;
    const char *head_end = data + end + 2; /* the CR LF of the last header line ends here */
    while (p < head_end) {
        // head_end includes the CR LF of the last line, so each search finds one. No line is
        // empty, since an empty one would have ended the head earlier.
        const char *e = static_cast<const char *>(memmem(p, (size_t)(head_end - p), "\r\n", 2));
        if (!parse_header_line(data, p, e, opts, req, &hosts, &have_length)) return K_HTTP_PARSE_BAD;
        p = e + 2;
    }
    // Checked after all lines, because a second Host may come last. Without this option the number
    // of Host lines is not looked at.
    if (opts->host_required) {
        if (hosts > 1) return K_HTTP_PARSE_BAD;
        if (hosts == 0 && req->minor_version == 1) return K_HTTP_PARSE_BAD;
    }
    return K_HTTP_PARSE_OK;
}

int k_http_request_parse_defaults(const char *data, size_t len, K_HTTP_SERVER_REQUEST *req) {
    const K_HTTP_PARSE_OPTS opts = {K_HTTP_METHOD_BIT(K_HTTP_GET) | K_HTTP_METHOD_BIT(K_HTTP_POST),
                                    K_HTTP_DEFAULT_CONTENT_LENGTH_MAX, 0};
    return k_http_request_parse(data, len, &opts, req);
}

const char *k_http_request_header(const K_HTTP_SERVER_REQUEST *req, const char *data, const char *name,
                                  size_t *value_len) {
    if (value_len) *value_len = 0;
    if (!req || !data || !name) return NULL;
    // Offsets count from data, so it must hold the same bytes that were parsed. The value has no
    // terminator, and an empty one gives a pointer with length 0, unlike the NULL of a missing
    // header.
    for (uint64_t i = 0; i < req->nb_headers && i < K_HTTP_MAX_HEADERS; i++) {
        const K_HTTP_HEADER_INDEX &h = req->headers[i];
        if (k_http_name_equals(data + h.name_off, (size_t)h.name_len, name)) {
            if (value_len) *value_len = (size_t)h.value_len;
            return data + h.value_off;
        }
    }
    return NULL;
}

size_t k_http_request_header_count(const K_HTTP_SERVER_REQUEST *req, const char *data, const char *name) {
    if (!req || !data || !name) return 0;
    size_t n = 0;
    for (uint64_t i = 0; i < req->nb_headers && i < K_HTTP_MAX_HEADERS; i++) {
        const K_HTTP_HEADER_INDEX &h = req->headers[i];
        if (k_http_name_equals(data + h.name_off, (size_t)h.name_len, name)) n++;
    }
    return n;
}

const char *k_http_mime_type(const char *path, size_t len) {
    if (!path || len == 0) return NULL;
    size_t n = 0;
    while (n < len && path[n] != '?' && path[n] != '#') n++;
    if (n == 0) return NULL;
    size_t dot = SIZE_MAX, slash = SIZE_MAX;
    for (size_t i = 0; i < n; i++) {
        // The last dot counts: "a.tar.gz" gives "gz".
        if (path[i] == '.') dot = i;
        if (path[i] == '/') slash = i;
    }
    // No dot, or nothing after it.
    if (dot == SIZE_MAX || dot + 1 == n) return NULL;
    /* The '.' must follow the last '/' by two bytes at least (or be past the first byte). */
    if (slash == SIZE_MAX ? dot < 1 : dot < slash + 2) return NULL;
    const size_t ext_len = n - dot - 1;
    // Keeps ext within its buffer; a longer extension could not match anyway.
    if (ext_len > K_HTTP_MIME_EXTENSION_MAX) return NULL;
    char ext[K_HTTP_MIME_EXTENSION_MAX + 1];
    for (size_t i = 0; i < ext_len; i++) ext[i] = (char)lower(static_cast<unsigned char>(path[dot + 1 + i]));
    ext[ext_len] = '\0';
    size_t lo = 0, hi = k_mime_count;
    while (lo < hi) {
        // The range is [lo, hi), and each round drops mid or returns it, so the loop ends.
        const size_t mid = lo + (hi - lo) / 2;
        const int c = strcmp(ext, k_mime_table[mid].ext);
        if (c == 0) return k_mime_table[mid].type;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return NULL;
}

// Demands strictly rising names, so a duplicate extension fails too.
int k_http_mime_table_check(void) {
    for (size_t i = 0; i + 1 < k_mime_count; i++)
        if (strcmp(k_mime_table[i].ext, k_mime_table[i + 1].ext) >= 0) return 0;
    return 1;
}
