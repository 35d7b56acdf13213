/* URL and response head scanners; no logging, no allocation. */
#include "k_url_scan.h"

#include <cstdio>
#include <cstring>

namespace {

bool is_ctl(unsigned char c) { return c < 0x20 || c == 0x7f; }

unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c; }

/* The first n bytes of a equal the zero-terminated lower-case word, without case. */
bool starts_nocase(const char *a, size_t alen, const char *word) {
    const size_t n = strlen(word);
    if (alen < n) return false;
    for (size_t i = 0; i < n; i++)
        if (lower((unsigned char)a[i]) != (unsigned char)word[i]) return false;
    return true;
}

bool equals_nocase(const char *a, size_t alen, const char *word) { return alen == strlen(word) && starts_nocase(a, alen, word); }

/* 1 to 5 digits, 1 to 65535. */
bool parse_port(const char *p, size_t n, uint16_t *port) {
    if (n == 0 || n > K_URL_PORT_DIGITS_MAX) return false;
    unsigned v = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (unsigned)(p[i] - '0');
        // Tested after each digit, so v is at most 65535 * 10 + 9 and cannot overflow.
        if (v > 65535) return false;
    }
    if (v == 0) return false;
    *port = (uint16_t)v;
    return true;
}

bool is_space_tab(unsigned char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Relies on k_url_split for a zeroed out and a checked length: tls is not written for http.
// Example: a.b:8080?x=1#f after the scheme gives host a.b, port 8080 and target /?x=1. After a 0
// result out may be partly filled.
int _url_split_into(const char *url, size_t len, K_URL_PARTS *out) {
    size_t p;
    if (starts_nocase(url, len, "https://")) {
        if (len < 9) return 0;
        out->tls = 1;
        out->port = 443;
        p = 8;
    } else if (starts_nocase(url, len, "http://")) {
        if (len < 8) return 0;
        out->port = 80;
        p = 7;
    } else {
        return 0;
    }

    size_t auth_end = p;
    while (auth_end < len && url[auth_end] != '/' && url[auth_end] != '?' && url[auth_end] != '#') {
        const unsigned char c = (unsigned char)url[auth_end];
        // Refusing @ keeps user information out of the authority, where the host would otherwise
        // begin at the wrong byte. An @ in the path or query is not seen by this loop.
        if (c == '@' || c == ' ' || is_ctl(c)) return 0;
        auth_end++;
    }
    if (auth_end == p) return 0;
    const char *auth = url + p;
    const size_t auth_len = auth_end - p;

    const char *host;
    size_t host_len;
    // Brackets mark an IPv6 literal, whose own colons must not be read as the port separator. For
    // [x:y]:8080 close is at 4, so the host is the 3 bytes x:y, after is 5 and the port text is
    // 8080.
    if (auth[0] == '[') {
        const char *close = static_cast<const char *>(memchr(auth, ']', auth_len));
        if (!close || close - auth < 2) return 0;
        host = auth + 1;
        host_len = (size_t)(close - auth) - 1;
        const size_t after = (size_t)(close - auth) + 1;
        if (after < auth_len) {
            if (auth[after] != ':' || !parse_port(auth + after + 1, auth_len - after - 1, &out->port)) return 0;
        }
    } else {
        const char *colon = static_cast<const char *>(memchr(auth, ':', auth_len));
        host = auth;
        host_len = colon ? (size_t)(colon - auth) : auth_len;
        if (colon && !parse_port(colon + 1, auth_len - host_len - 1, &out->port)) return 0;
    }
    if (host_len < 1 || host_len > K_URL_HOST_MAX) return 0;
    for (size_t i = 0; i < host_len; i++) {
        const unsigned char c = (unsigned char)host[i];
        if (is_ctl(c) || c == ' ' || c == '/' || c == '@' || c == '\\') return 0;
    }
    memcpy(out->host, host, host_len);
    out->host[host_len] = '\0';

    size_t t = 0;
    // The fragment is not part of the target. An absent path becomes a single slash, so a query
    // alone gets one put before it.
    if (auth_end == len || url[auth_end] == '#') {
        out->target[t++] = '/';
    } else {
        size_t i = auth_end;
        if (url[auth_end] == '?') out->target[t++] = '/';
        for (; i < len && url[i] != '#'; i++) {
            const unsigned char c = (unsigned char)url[i];
            if (is_ctl(c) || c == ' ') return 0;
            if (t >= K_URL_TARGET_MAX) return 0;
            out->target[t++] = (char)c;
        }
    }
    out->target[t] = '\0';
    return out->target[0] == '/' ? 1 : 0;
}

// out must point to a K_URL_PARTS. It is cleared before the input is judged, so a NULL url or a
// refused length leaves zeros instead of an earlier result.
int k_url_split(const char *url, size_t len, void *out) {
    if (!out) return 0;
    K_URL_PARTS *parts = static_cast<K_URL_PARTS *>(out);
    memset(parts, 0, sizeof *parts);
    if (!url || len < K_URL_SPLIT_MIN_LEN || len > K_URL_SPLIT_MAX_LEN) return 0;
    return _url_split_into(url, len, parts);
}

// Given valid pointers, 0 means either that no blank line was found within the scanned bytes or
// that the status line is bad; header_length is 0 in the first case and set in the second. A
// content_length of -1 means absent or unusable.
int k_http_response_head_parse(const unsigned char *data, size_t len, void *out) {
    if (!data || !out) return 0;
    K_HTTP_RESPONSE_HEAD *h = static_cast<K_HTTP_RESPONSE_HEAD *>(out);
    memset(h, 0, sizeof *h);
    h->content_length = -1;
    const char *d = reinterpret_cast<const char *>(data);
    const size_t scan = len < K_HTTP_HEAD_SCAN_MAX ? len : K_HTTP_HEAD_SCAN_MAX;
    size_t end = (size_t)-1;
    for (size_t i = 0; i + 4 <= scan; i++)
        if (memcmp(d + i, "\r\n\r\n", 4) == 0) {
            end = i;
            break;
        }
    if (end == (size_t)-1) return 0;
    h->header_length = end + 4;

    /* The status line ends at the first CRLF, which lies at or before the head's end. */
    size_t line_end = 0;
    while (!(d[line_end] == '\r' && d[line_end + 1] == '\n')) line_end++;
    if (line_end < K_HTTP_STATUS_LINE_MIN || !starts_nocase(d, line_end, "http/")) return 0;
    // Skips http/, then the version, which is not checked, and the spaces after it: for HTTP/1.1
    // 200 OK i goes from 5 to 8 to 9, where the three digits start.
    size_t i = 5;
    while (i < line_end && d[i] != ' ') i++;
    while (i < line_end && d[i] == ' ') i++;
    if (i + 3 > line_end) return 0;
    for (size_t k = 0; k < 3; k++)
        if (d[i + k] < '0' || d[i + k] > '9') return 0;
    h->status = (d[i] - '0') * 100 + (d[i + 1] - '0') * 10 + (d[i + 2] - '0');

    size_t pos = line_end + 2;
    // The CRLF at end closes the last header line, so the inner search for a line end stops there
    // without a length test. With no headers pos starts at end + 2 and the loop is skipped.
    while (pos < end + 2) {
        size_t e = pos;
        while (!(d[e] == '\r' && d[e + 1] == '\n')) e++;
        const char *line = d + pos;
        const size_t n = e - pos;
        pos = e + 2;
        const char *colon = static_cast<const char *>(memchr(line, ':', n));
        if (!colon) continue;
        // The name is not trimmed, so a blank before the colon makes it match none of the words
        // below. When one of these headers is repeated, the last one replaces the earlier value.
        const size_t name_len = (size_t)(colon - line);
        size_t vb = name_len + 1, ve = n;
        while (vb < ve && is_space_tab((unsigned char)line[vb])) vb++;
        while (ve > vb && is_space_tab((unsigned char)line[ve - 1])) ve--;
        const char *v = line + vb;
        const size_t vlen = ve - vb;
        if (equals_nocase(line, name_len, "location")) {
            size_t w = 0;
            for (size_t k = 0; k < vlen && w < K_HTTP_LOCATION_MAX; k++)
                if (!is_ctl((unsigned char)v[k])) h->location[w++] = v[k];
            h->location[w] = '\0';
        } else if (equals_nocase(line, name_len, "content-type")) {
            size_t w = 0;
            for (size_t k = 0; k < vlen && v[k] != ';' && w < K_HTTP_CONTENT_TYPE_MAX; k++) {
                const unsigned char c = (unsigned char)v[k];
                if (c != ' ' && !is_ctl(c)) h->content_type[w++] = (char)lower(c);
            }
            h->content_type[w] = '\0';
        } else if (equals_nocase(line, name_len, "content-length")) {
            int64_t value = vlen ? 0 : -1;
            for (size_t k = 0; k < vlen; k++) {
                // One bad byte voids the whole value, so 12a gives -1 and not 12. The limit is
                // tested on the value so far, before it grows by another digit.
                if (v[k] < '0' || v[k] > '9' || value > K_HTTP_CONTENT_LENGTH_LIMIT) {
                    value = -1;
                    break;
                }
                value = value * 10 + (v[k] - '0');
            }
            h->content_length = value;
        } else if (equals_nocase(line, name_len, "transfer-encoding")) {
            int found = 0;
            size_t k = 0;
            // Compares whole items of the comma-separated list: in "gzip, chunked" the first pass
            // takes bytes 0 to 3 and the second 6 to 12. After the last item k is vlen + 1, which
            // ends the loop.
            while (k <= vlen) {
                size_t ie = k;
                while (ie < vlen && v[ie] != ',') ie++;
                size_t ib = k;
                while (ib < ie && (is_space_tab((unsigned char)v[ib]) || v[ib] == ',')) ib++;
                size_t iz = ie;
                while (iz > ib && is_space_tab((unsigned char)v[iz - 1])) iz--;
                if (equals_nocase(v + ib, iz - ib, "chunked")) found = 1;
                k = ie + 1;
            }
            h->chunked = found;
        }
    }
    return 1;
}

// Handles three forms of location: a full http or https URL, // with a host, and a path starting
// with /. Others, such as next.html, are refused. out must not overlap the inputs, and its content
// counts only when the result is 1.
int k_http_redirect_resolve(const char *request_url, size_t request_len, const char *location, size_t location_len,
                            char *out, size_t out_size) {
    if (!out || out_size == 0) return 0;
    out[0] = '\0';
    if (!request_url || !location) return 0;
    if ((location_len >= 7 && starts_nocase(location, location_len, "http://")) ||
        (location_len >= 8 && starts_nocase(location, location_len, "https://"))) {
        if (out_size <= location_len) return 0;
        memcpy(out, location, location_len);
        out[location_len] = '\0';
    } else {
        K_URL_PARTS req;
        if (!k_url_split(request_url, request_len, &req)) return 0;
        const char *word = req.tls ? "https" : "http";
        const int loc_len = location_len > (size_t)0x7fffffff ? 0x7fffffff : (int)location_len;
        int n;
        // Must come before the single slash test, which would take the host after // for a path on
        // the request's host.
        if (location_len >= 2 && location[0] == '/' && location[1] == '/') {
            n = snprintf(out, out_size, "%s:%.*s", word, loc_len, location);
        } else if (location_len >= 1 && location[0] == '/') {
            /* An IPv6 literal was stored without brackets; the URL needs them back. */
            const bool v6 = strchr(req.host, ':') != NULL;
            const char *open = v6 ? "[" : "", *close = v6 ? "]" : "";
            // The port is left out when it is the scheme's default: an https request to port 8443
            // with location /b gives host:8443/b, one to port 443 gives host/b.
            if (req.port == (req.tls ? 443 : 80))
                n = snprintf(out, out_size, "%s://%s%s%s%.*s", word, open, req.host, close, loc_len, location);
            else
                n = snprintf(out, out_size, "%s://%s%s%s:%u%.*s", word, open, req.host, close, (unsigned)req.port,
                             loc_len, location);
        } else {
            return 0;
        }
        // snprintf returns the length it needed, so n >= out_size means the URL was cut; it is
        // emptied rather than passed on.
        if (n < 0 || (size_t)n >= out_size) {
            out[0] = '\0';
            return 0;
        }
    }
    const size_t got = strlen(out);
    if (got < K_URL_SPLIT_MIN_LEN || got > K_URL_SPLIT_MAX_LEN) return 0;
    K_URL_PARTS check;
    return k_url_split(out, got, &check);
}

int k_text_find_url(const unsigned char *text, size_t len, char *out, size_t out_size) {
    if (!out || out_size == 0) return 0;
    out[0] = '\0';
    if (!text) return 0;
    const char *t = reinterpret_cast<const char *>(text);
    size_t i = 0;
    while (i < len) {
        if ((t[i] != 'h' && t[i] != 'H') ||
            !((len - i >= 7 && starts_nocase(t + i, len - i, "http://")) ||
              (len - i >= 8 && starts_nocase(t + i, len - i, "https://")))) {
            i++;
            continue;
        }
        size_t e = i;
        while (e < len) {
            const unsigned char c = text[e];
            if (is_ctl(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`') break;
            e++;
        }
        // Punctuation at the end is taken as the sentence's, so "a.b/c)." loses its last two
        // bytes. The test for a zero byte is there because strchr also finds the terminator.
        size_t z = e;
        while (z > i && strchr(".,;:!?)]}'\"", t[z - 1]) && t[z - 1] != '\0') z--;
        const size_t n = z - i;
        if (n < out_size) {
            memcpy(out, t + i, n);
            out[n] = '\0';
            K_URL_PARTS parts;
            if (n >= K_URL_SPLIT_MIN_LEN && n <= K_URL_SPLIT_MAX_LEN && k_url_split(out, n, &parts)) return 1;
        }
        out[0] = '\0';
        // Continues after the whole run, so a second scheme inside a refused or too long run is
        // not tried.
        i = e > i ? e : i + 1;
    }
    return 0;
}
