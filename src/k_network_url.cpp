/* URL records: parsing, building, normalising, resolving, percent-coding. */
#include "k_network_url.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "k_log.h"
#include "k_str_utils.h"

namespace {

// Every copy in a record goes through here. failed is set on a failed malloc and never cleared, so
// a caller can make many copies and test the flag once. An empty range still gives an allocated
// "", which sets it apart from a field left NULL.
char *dup_range(const char *from, size_t len, bool &failed) {
    char *s = static_cast<char *>(malloc(len + 1));
    if (!s) {
        failed = true;
        return NULL;
    }
    if (len) memcpy(s, from, len);
    s[len] = '\0';
    return s;
}

char *dup_text(const char *text, bool &failed) { return dup_range(text, strlen(text), failed); }

/* Leading decimal digits as an int, saturating at INT_MAX; 0 without digits. */
int saturating_port(const char *p, const char *end) {
    long long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        // Testing after each digit keeps v far below the long long limit, so however many digits
        // follow, the multiplication cannot overflow.
        if (v > INT_MAX) return INT_MAX;
    }
    return (int)v;
}

// Frees the texts but not the record itself. Fields still NULL are harmless to free, so a
// half-filled record can be passed, provided nb_params counts every entry that was started.
void free_fields(K_URL *u) {
    free(u->scheme);
    free(u->host);
    free(u->path);
    free(u->query);
    for (int i = 0; i < u->nb_params; i++) {
        free(u->params[i].key);
        free(u->params[i].value);
    }
}

// Anything but the exact lower-case "https" counts as 80, which is why k_url_normalize hands
// compose its lower-cased copy of the scheme.
int default_port(const char *scheme) { return strcmp(scheme, "https") == 0 ? 443 : 80; }

// The -1 for a non-digit lets callers test for >= 0 and treat a malformed "%XX" as plain text.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Copies text into a buffer of size bytes, cut to fit, lower-cased when asked. */
void copy_cut(const char *text, char *out, size_t size, bool lower) {
    // The bound i + 1 < size keeps one byte for the terminator, so size must be at least 1. With
    // 16 bytes, at most 15 characters are kept.
    size_t i = 0;
    for (; text[i] && i + 1 < size; i++) {
        char c = text[i];
        if (lower && c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        out[i] = c;
    }
    out[i] = '\0';
}

// True when a letter, then letters, digits, '+', '-' or '.', run up to a colon. "mailto:x" passes;
// "a/b:c" does not, because the slash comes before the colon, and neither does "1a:b".
bool has_own_scheme(const std::string &ref) {
    if (ref.empty()) return false;
    const unsigned char first = (unsigned char)ref[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (size_t i = 1; i < ref.size(); i++) {
        const unsigned char c = (unsigned char)ref[i];
        if (c == ':') return true;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    return false;
}

}  // namespace

// Cuts the text from left to right: scheme, authority, path, query, then the query's pairs. All
// copies share one failed flag, so memory trouble is handled in a single place at the end.
K_URL *k_url_parse(const char *url) {
    if (!url) return NULL;
    K_URL *u = NULL;
    // The port, query and nb_params are read later even when nothing has set them, so this code
    // depends on the record starting out zeroed.
    K_ALLOC(u, K_URL, 1);
    if (!u) return NULL;
    bool failed = false;

    const char *rest = url;
    const char *sep = strstr(url, "://");
    if (sep) {
        u->scheme = dup_range(url, (size_t)(sep - url), failed);
        rest = sep + 3;
    } else {
        u->scheme = dup_text("http", failed);
    }

    const char *cur = rest;
    if (*rest == '/' || *rest == '\0') {
        u->host = dup_text("", failed);
    } else {
        const char *auth_end = rest + strcspn(rest, "/?");
        /* User information ends at the authority's last at sign; the host follows it. */
        const char *host = rest;
        for (const char *p = rest; p < auth_end; p++)
            if (*p == '@') host = p + 1;
        // The search starts at host and not at rest, so the colon inside user information is not
        // taken for the port's. "user:pw@h:8080/x" gives host "h" and port 8080.
        const char *colon = static_cast<const char *>(memchr(host, ':', (size_t)(auth_end - host)));
        if (colon) {
            u->host = dup_range(host, (size_t)(colon - host), failed);
            u->port = saturating_port(colon + 1, auth_end);
        } else {
            u->host = dup_range(host, (size_t)(auth_end - host), failed);
        }
        cur = auth_end;
    }

    const char *q = strchr(cur, '?');
    if (*cur == '/')
        u->path = dup_range(cur, q ? (size_t)(q - cur) : strlen(cur), failed);
    else
        u->path = dup_text("/", failed);
    if (q) u->query = dup_text(q + 1, failed);

    if (u->query && u->query[0]) {
        const char *p = u->query;
        // Stops at the end of the query, at a full params array or at the first failed copy. The
        // query text itself is kept whole even when pairs past the limit are not.
        while (*p && u->nb_params < K_URL_MAX_PARAMS && !failed) {
            const size_t len = strcspn(p, "&");
            // Empty pieces are passed over without using an entry: "a=1&&b" gives the two pairs
            // a/"1" and b/"".
            if (len > 0) {
                // Only the first '=' splits the pair. For "a=b=c", len is 5 and eq is at offset 1,
                // so the value has 5 - 1 - 1 = 3 bytes: "b=c".
                const char *eq = static_cast<const char *>(memchr(p, '=', len));
                K_URL_PARAM &param = u->params[u->nb_params];
                if (eq) {
                    param.key = dup_range(p, (size_t)(eq - p), failed);
                    param.value = dup_range(eq + 1, len - (size_t)(eq - p) - 1, failed);
                } else {
                    param.key = dup_range(p, len, failed);
                    param.value = dup_text("", failed);
                }
                // Counted even when one of the two copies failed, so that free_fields releases the
                // one that succeeded.
                u->nb_params++;
            }
            p += len;
            if (*p == '&') p++;
        }
    }

    if (failed) {
        k_log(LOG_ERR, "k_url_parse: out of memory");
        free_fields(u);
        free(u);
        return NULL;
    }
    return u;
}

namespace {

/* "scheme://host[:port]path[?query]", the port left out when it is the scheme's default. */
K_STR *compose(const char *scheme, const char *host, int port, const char *path, const char *query, size_t room) {
    // A nonzero room allocates the string up front; with 0, out stays NULL and the first
    // kstrprintf_ex call has to create it.
    K_STR *out = room ? new_kstr(room) : NULL;
    if (room && !out) return NULL;
    bool ok = kstrprintf_ex(&out, "%s://%s", scheme, host) != NULL;
    // Port 443 is left out after "https" but written after "http"; port 0 means none was given and
    // is never written.
    if (ok && port > 0 && port != default_port(scheme)) ok = kstrprintf_cat_ex(&out, ":%d", port) != NULL;
    if (ok) ok = kstrprintf_cat_ex(&out, "%s", path) != NULL;
    // An empty query loses its '?' as well, so a URL ending in a bare '?' comes back without it.
    if (ok && query && query[0]) ok = kstrprintf_cat_ex(&out, "?%s", query) != NULL;
    if (!ok) {
        free_kstr_nolog(&out);
        return NULL;
    }
    return out;
}

}  // namespace

K_STR *k_url_build(const K_URL *url) {
    if (!url) return NULL;
    return compose(url->scheme ? url->scheme : "http", url->host ? url->host : "localhost", url->port,
                   url->path ? url->path : "/", url->query, K_URL_BUILD_START);
}

// Works on stack copies, so the record stays unchanged. Parts too long for their buffers are cut
// without an error. A NULL host becomes "" here, unlike in k_url_build, and the query passes
// through untouched.
K_STR *k_url_normalize(const K_URL *url) {
    if (!url) return NULL;
    char scheme[K_URL_NORM_SCHEME_SIZE], host[K_URL_NORM_HOST_SIZE], path[K_URL_NORM_PATH_SIZE];
    copy_cut(url->scheme ? url->scheme : "http", scheme, sizeof scheme, true);
    copy_cut(url->host ? url->host : "", host, sizeof host, true);
    _url_remove_dot_segments(url->path, path, sizeof path);
    return compose(scheme, host, url->port, path, url->query, 0);
}

K_STR *k_url_normalize_str(const char *url) {
    K_URL *u = k_url_parse(url);
    if (!u) return NULL;
    K_STR *out = k_url_normalize(u);
    // The record can go at once, since compose has already written its texts into out.
    k_url_free(&u);
    return out;
}

namespace {

/* The dot-segment walk of a path: segments cut at '/', empty ones and "." skipped, ".." taking
   back the last segment kept. kept (when given) receives the segments kept while fewer than
   K_URL_MAX_SEGMENTS are; later ones are dropped, and ".." still takes back one kept. Decoded,
   the walk reads each "%XX" as the byte it encodes, as k_url_decode does, so that "%2e" is a dot
   and "%2f" a slash. The depth counts every segment, so that the cap never hides a climb: the
   result is the number of ".." segments that had no segment above them to take back. */
size_t walk_dot_segments(std::string_view all, bool decoded, std::vector<std::string_view> *kept) {
    // depth and climbs describe the whole walk; start, dots and others describe the current
    // segment and are reset after each slash.
    size_t depth = 0, climbs = 0, start = 0, dots = 0, others = 0;
    for (size_t i = 0;;) {
        // The end of the text acts as one more '/', so the last segment is closed by the same code
        // as the others.
        const bool end = i >= all.size();
        char c = end ? '/' : all[i];
        size_t step = 1;
        // Both hex digits must lie within the view; otherwise the '%' is an ordinary character and
        // makes its segment an ordinary name.
        if (decoded && c == '%' && i + 2 < all.size() && hexval(all[i + 1]) >= 0 && hexval(all[i + 2]) >= 0) {
            c = (char)(hexval(all[i + 1]) * 16 + hexval(all[i + 2]));
            step = 3;
        }
        if (c != '/') {
            (c == '.' ? dots : others)++;
            i += step;
            continue;
        }
        // Only a segment of exactly two dots goes up. "..." counts as a name, while "." and an
        // empty segment match neither branch. In "/a/../../x", depth goes 1, 0, then one climb is
        // counted, and x brings depth back to 1.
        if (others == 0 && dots == 2) {
            if (depth == 0)
                climbs++;
            else
                depth--;
            if (kept && !kept->empty()) kept->pop_back();
        } else if (others > 0 || dots > 2) {
            depth++;
            // The pieces kept are views into the caller's text, which must therefore outlive the
            // vector.
            if (kept && kept->size() < K_URL_MAX_SEGMENTS) kept->push_back(all.substr(start, i - start));
        }
        if (end) return climbs;
        i += step;
        start = i;
        dots = others = 0;
    }
}

/* Whether len bytes of text hold ".." or "%2e" (either case), found with memchr. */
bool holds_dot_pair_or_encoded_dot(const char *text, size_t len) {
    const char *end = text + len;
    // A match on the last byte ends the loop, since no pair can start there.
    for (const char *p = text; (p = static_cast<const char *>(memchr(p, '.', (size_t)(end - p)))) && p + 1 < end; p++)
        if (p[1] == '.') return true;
    for (const char *p = text; (p = static_cast<const char *>(memchr(p, '%', (size_t)(end - p)))) && p + 2 < end; p++)
        if (p[1] == '2' && (p[2] == 'e' || p[2] == 'E')) return true;
    return false;
}

}  // namespace

// The result starts with '/' whatever the input, and is terminated whenever out has any room. NULL
// and "" both count as "/".
void _url_remove_dot_segments(const char *path, char *out, size_t out_size) {
    if (!out || out_size == 0) return;
    if (!path || !*path) path = "/";
    std::vector<std::string_view> kept;
    const std::string_view all(path);
    walk_dot_segments(all, false, &kept);
    std::string r = "/";
    for (size_t i = 0; i < kept.size(); i++) {
        if (i) r += '/';
        r.append(kept[i]);
    }
    size_t n = r.size() < out_size - 1 ? r.size() : out_size - 1;
    memcpy(out, r.data(), n);
    // Joining loses a final slash, so it is put back: "/a/./b/../c/" becomes "/a/c/". It is left
    // off when nothing was kept, where "/" already ends in one, and when the text was cut or has
    // no room for it.
    if (all.back() == '/' && !kept.empty() && n == r.size() && n + 1 < out_size)
        out[n++] = '/';
    out[n] = '\0';
}

int k_url_path_climbs(const char *path, size_t len) {
    if (!path) return 0;
    // The view covers exactly len bytes, so path needs no terminator and may be a slice of a
    // larger request buffer.
    const std::string_view all(path, len);
    /* A ".." segment, as it is or decoded, holds ".." or an encoded dot: a path with neither, as
       most are, climbs nowhere, and servers ask this of every request. */
    if (!holds_dot_pair_or_encoded_dot(path, len)) return 0;
    /* Raw for a handler that maps the path as it is, decoded for one that decodes it first:
       "/%61%2fb/../../x" climbs raw, "/%2e%2e/x" decoded. */
    return walk_dot_segments(all, false, NULL) > 0 || walk_dot_segments(all, true, NULL) > 0;
}

K_STR *k_url_resolve(const char *base, const char *reference) {
    if (!base) return NULL;
    std::string ref = reference ? reference : "";
    // The fragment goes first, so that a '?' or ':' behind the '#' is not mistaken for a query or
    // scheme.
    const size_t hash = ref.find('#');
    if (hash != std::string::npos) ref.resize(hash);
    // A reference with its own scheme is returned as it stands, less its fragment; base is not
    // parsed and dot segments stay.
    if (has_own_scheme(ref)) return char_to_kstr(ref.c_str());

    K_URL *b = k_url_parse(base);
    if (!b) return NULL;
    bool has_query = false;
    std::string ref_query;
    // The query is split off before any path work, so slashes and dots inside it are not treated
    // as path segments.
    const size_t qm = ref.find('?');
    if (qm != std::string::npos) {
        has_query = true;
        ref_query = ref.substr(qm + 1);
        ref.resize(qm);
    }

    char authority[K_URL_RESOLVE_AUTH_SIZE];
    const char *bhost = b->host ? b->host : "";
    if (b->port > 0)
        snprintf(authority, sizeof authority, "%s:%d", bhost, b->port);
    else
        snprintf(authority, sizeof authority, "%s", bhost);
    const char *scheme = b->scheme ? b->scheme : "http";

    std::string path;
    std::string query;
    // An empty reference keeps the base's path, and its query too unless the reference had a '?'.
    // A bare "?" thus removes the base's query.
    if (ref.empty()) {
        path = b->path ? b->path : "/";
        query = has_query ? ref_query : (b->query ? b->query : "");
    } else {
        // "//h2/x" keeps only the base's scheme: the slash is found at 4, so the authority is "h2"
        // and the path "/x".
        if (ref.compare(0, 2, "//") == 0) {
            const size_t slash = ref.find('/', 2);
            const std::string auth = ref.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
            snprintf(authority, sizeof authority, "%s", auth.c_str());
            path = slash == std::string::npos ? "/" : ref.substr(slash);
        } else if (ref[0] == '/') {
            path = ref;
        } else {
            // The base's last segment is replaced: base path "/a/b" with "../c" gives "/a/" +
            // "../c", which the dot-segment removal turns into "/c".
            std::string dir = (b->path && b->path[0]) ? b->path : "/";
            const size_t last = dir.rfind('/');
            dir = last == std::string::npos ? "" : dir.substr(0, last + 1);
            path = dir + ref;
        }
        query = ref_query;
    }
    if (path.size() >= K_URL_RESOLVE_PATH_SIZE) path.resize(K_URL_RESOLVE_PATH_SIZE - 1);
    char clean[K_URL_RESOLVE_PATH_SIZE];
    _url_remove_dot_segments(path.c_str(), clean, sizeof clean);

    K_STR *out = NULL;
    bool ok = kstrprintf_ex(&out, "%s://%s%s", scheme, authority, clean) != NULL;
    if (ok && !query.empty()) ok = kstrprintf_cat_ex(&out, "?%s", query.c_str()) != NULL;
    // scheme points into b, so the record must not be freed before the text is formatted.
    k_url_free(&b);
    if (!ok) {
        free_kstr_nolog(&out);
        return NULL;
    }
    return out;
}

K_STR *k_url_encode(const char *text) { return k_str_url_encode(text); }

// Each step writes one byte for one or three read, so the output never outgrows len. No terminator
// is written; the caller adds one if it needs it.
size_t _url_decode_into(const char *text, size_t len, char *out) {
    size_t w = 0;
    for (size_t i = 0; i < len; i++) {
        const char c = text[i];
        if (c == '%' && i + 2 < len) {
            const int hi = hexval(text[i + 1]), lo = hexval(text[i + 2]);
            // "%41" gives 4 * 16 + 1 = 65, 'A'. An incomplete or non-hex sequence such as "%4" or
            // "%zz" is copied as it is.
            if (hi >= 0 && lo >= 0) {
                out[w++] = (char)(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // Only a literal '+' becomes a space; "%2B" was handled above and stays a plus sign.
        out[w++] = c == '+' ? ' ' : c;
    }
    return w;
}

K_STR *k_url_decode(const char *text) {
    if (!text) return NULL;
    const size_t len = strlen(text);
    K_STR *out = new_kstr(len + 1);
    if (!out) return NULL;
    // "%00" decodes to a zero byte, so written is the true length and strlen on the data may stop
    // earlier.
    out->written = _url_decode_into(text, len, out->data);
    out->data[out->written] = '\0';
    return out;
}

void k_url_free(K_URL **url) {
    if (!url || !*url) return;
    free_fields(*url);
    free(*url);
    *url = NULL;
}
