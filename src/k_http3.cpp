/* HTTP/3 entry points of a build without HTTP/3: see k_http3.h. */
#include "k_http3.h"

#include <cstdlib>
#include <cstring>

namespace {

// Fails the request entry points through one shared routine, which fills the caller's record so
// that k_http3_response_free can release it like any other result. The other functions keep no
// state and work on the caller's bytes. The header filter uses the list token test twice, for the
// value of te and for Connection lines, and the URL splitter copies its parts out through one
// bounded helper. Case folding touches ASCII letters only, so no result depends on the locale.
inline unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// a is counted and needs no zero byte, b is a C string; comparing the lengths first keeps every
// index inside both.
bool eq_nocase(const char *a, size_t n, const char *b) {
    if (strlen(b) != n) return false;
    for (size_t i = 0; i < n; i++)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

int not_built(K_HTTP3_RESPONSE *r) {
    if (r) {
        r->status = 0;
        r->headers = NULL;
        r->body = NULL;
        r->body_len = 0;
        // A heap copy, because k_http3_response_free passes error to free(). strdup gives NULL
        // when memory runs out, so the -1 is the dependable sign of failure.
        r->error = strdup(K_HTTP3_NOT_BUILT);
    }
    return -1;
}

/* Copies n bytes and a zero byte into buf; false when they do not fit. */
bool put(char *buf, size_t size, const char *s, size_t n) {
    if (!buf) return true;
    // The zero byte needs room too: "443" has n = 3 and fits only from size 4 up.
    if (n >= size) return false;
    memcpy(buf, s, n);
    buf[n] = '\0';
    return true;
}

/* Never carried over to HTTP/3, compared without case. */
const char *const kHopByHop[] = {"host", "connection", "transfer-encoding", "keep-alive", "upgrade", "proxy-connection",
                                 "content-length"};

}  // namespace

int k_http3_available(void) { return 0; }

int k_http3_get(const char *, long, K_HTTP3_RESPONSE *response) { return not_built(response); }

int k_http3_request(const char *, const char *, const char *, const void *, size_t, long, K_HTTP3_RESPONSE *response) {
    return not_built(response);
}

int k_http3_request_ex(const char *, const char *, const char *, const void *, size_t, long, const char *,
                       K_HTTP3_RESPONSE *response) {
    return not_built(response);
}

void k_http3_response_free(K_HTTP3_RESPONSE *response) {
    if (!response) return;
    free(response->headers);
    free(response->body);
    free(response->error);
    // Zeroed pointers make a second call on the same record harmless, as free(NULL) does nothing.
    memset(response, 0, sizeof *response);
}

int http_list_has_token(const char *list, size_t list_len, const char *token, size_t token_len) {
    if (!list) list_len = 0;
    bool any = false;
    size_t i = 0;
    while (i < list_len) {
        while (i < list_len && (list[i] == ' ' || list[i] == '\t' || list[i] == ',')) i++;
        if (i == list_len) break;
        const size_t start = i;
        while (i < list_len && list[i] != ',') i++;
        // Only the outer blanks go: "a b , c" yields the elements "a b" and "c".
        size_t end = i;
        while (end > start && (list[end - 1] == ' ' || list[end - 1] == '\t')) end--;
        any = true;
        if (end - start != token_len || !token) continue;
        size_t k = 0;
        while (k < token_len && lower(static_cast<unsigned char>(list[start + k])) == lower(static_cast<unsigned char>(token[k]))) k++;
        if (k == token_len) return 1;
    }
    // An empty token matches only a list without elements: ", ," gives 1, "a" gives 0.
    return !any && token_len == 0 ? 1 : 0;
}

int k_http3_split_url(const char *url, char *host, size_t host_size, char *port, size_t port_size, char *path,
                      size_t path_size) {
    static const char kScheme[] = "https://";
    if (!url || strncmp(url, kScheme, sizeof kScheme - 1) != 0) return -1;
    const char *auth = url + sizeof kScheme - 1;
    const char *slash = strchr(auth, '/');
    const char *auth_end = slash ? slash : auth + strlen(auth);
    const char *h = auth, *h_end, *p = NULL, *p_end = auth_end;
    // Bracketed IPv6 hosts hold colons of their own, so the port is looked for after the bracket:
    // "[::1]:8443" gives "::1" and "8443".
    if (*auth == '[') {
        const char *close = static_cast<const char *>(memchr(auth, ']', static_cast<size_t>(auth_end - auth)));
        if (!close) return -1;
        h = auth + 1;
        h_end = close;
        if (close + 1 < auth_end && close[1] == ':') p = close + 2;
    } else {
        const char *colon = static_cast<const char *>(memchr(auth, ':', static_cast<size_t>(auth_end - auth)));
        h_end = colon ? colon : auth_end;
        if (colon) p = colon + 1;
    }
    if (h_end == h) return -1;
    // The parts are written in the order host, port, path, so after a -1 the earlier buffers may
    // already be filled.
    if (!put(host, host_size, h, static_cast<size_t>(h_end - h))) return -1;
    if (p) {
        if (p_end == p || !put(port, port_size, p, static_cast<size_t>(p_end - p))) return -1;
    } else if (!put(port, port_size, "443", 3)) {
        return -1;
    }
    if (slash) {
        if (!put(path, path_size, slash, strlen(slash))) return -1;
    } else if (!put(path, path_size, "/", 1)) {
        return -1;
    }
    return 0;
}

int k_http3_header_allowed(const char *raw_headers, const char *name, size_t name_len, const char *value,
                           const char **send_value) {
    if (send_value) *send_value = value;
    // Names starting with ':' are HTTP/3 pseudo-headers, which ordinary fields must not supply.
    if (!name || name_len == 0 || name[0] == ':') return 0;
    for (const char *h : kHopByHop)
        if (eq_nocase(name, name_len, h)) return 0;
    // HTTP/3 allows te only with "trailers": "gzip, trailers" is cut down to that, "gzip" alone is
    // dropped. The return comes before the Connection scan, so a "Connection: TE" line does not
    // remove the field.
    if (eq_nocase(name, name_len, "te")) {
        if (!value || !http_list_has_token(value, strlen(value), "trailers", 8)) return 0;
        if (send_value) *send_value = "trailers";
        return 1;
    }
    if (raw_headers && *raw_headers) {
        const char *line = raw_headers;
        while (*line) {
            const size_t n = strcspn(line, "\r\n");
            // 11 is the length of "connection:". With "Connection: close, X-Trace", the name
            // "x-trace" is found in the rest of the line and dropped.
            if (n > 11 && eq_nocase(line, 11, "connection:") && http_list_has_token(line + 11, n - 11, name, name_len))
                return 0;
            line += n;
            while (*line == '\r' || *line == '\n') line++;
        }
    }
    return 1;
}
