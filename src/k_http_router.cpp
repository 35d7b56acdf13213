/* The HTTP router: see k_http_router.h. */
#include "k_http_router.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k_http_form.h"

enum SegType { SEG_LITERAL = 0, SEG_DIGITS = 1, SEG_HEX = 2, SEG_INT = 3, SEG_SLUG = 4, SEG_SEG = 5, SEG_REST = 6 };

struct _segment {
    int32_t type;
    const char *lit; /* into the caller's pattern */
    size_t lit_len;
    uint64_t width;
    int32_t param; /* -1 for a literal */
};

struct _compiled {
    const K_ROUTE *route;
    _segment segs[K_ROUTER_MAX_SEGMENTS];
    size_t nb_segs;
    int trailing;
    size_t nb_params;
    char names[K_ROUTER_MAX_PARAMS][K_ROUTER_NAME_SIZE];
};

namespace {

constexpr uint32_t k_all_methods = 7;

/* Specificity class: lower is more specific; rest ranks after every other type. */
int seg_class(int type) {
    switch (type) {
        case SEG_LITERAL: return 0;
        case SEG_DIGITS:
        case SEG_HEX: return 1;
        case SEG_INT: return 2;
        case SEG_SLUG: return 3;
        case SEG_SEG: return 4;
        default: return 5;
    }
}

uint32_t with_head(uint32_t methods) {
    return (methods & K_HTTP_METHOD_BIT(K_HTTP_GET)) ? methods | K_HTTP_METHOD_BIT(K_HTTP_HEAD) : methods;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* Reads a width of 1 or 2 digits in [1, max] from the whole of s; 0 when it is not one. */
uint64_t parse_width(const char *s, size_t n, uint64_t max) {
    if (n < 1 || n > 2) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (!is_digit(s[i])) return 0;
        v = v * 10 + (uint64_t)(s[i] - '0');
    }
    return v >= 1 && v <= max ? v : 0;
}

bool parse_type(const char *t, size_t n, _segment *seg) {
    auto prefixed = [&](const char *prefix, int type, uint64_t max) {
        const size_t pl = strlen(prefix);
        if (n <= pl || memcmp(t, prefix, pl) != 0) return false;
        const uint64_t w = parse_width(t + pl, n - pl, max);
        if (!w) return false;
        seg->type = type;
        seg->width = w;
        return true;
    };
    if (n == 4 && memcmp(t, "slug", 4) == 0) {
        seg->type = SEG_SLUG;
        return true;
    }
    if (n == 3 && memcmp(t, "seg", 3) == 0) {
        seg->type = SEG_SEG;
        return true;
    }
    if (n == 4 && memcmp(t, "rest", 4) == 0) {
        seg->type = SEG_REST;
        return true;
    }
    /* "hex" before "d": neither prefix is the other's. */
    return prefixed("hex", SEG_HEX, K_ROUTER_HEX_MAX) || prefixed("int", SEG_INT, K_ROUTER_DIGITS_MAX) ||
           prefixed("d", SEG_DIGITS, K_ROUTER_DIGITS_MAX);
}

/* Compiles one definition into c; NULL on success, else the reason of the refusal. */
const char *compile(const K_ROUTE *r, _compiled *c) {
    memset(c, 0, sizeof *c);
    c->route = r;
    if (r->methods == 0 || r->handler == NULL) return "no method or no handler";
    if (r->methods > k_all_methods) return "unknown method bit";
    const char *p = r->pattern;
    if (!p || p[0] != '/') return "a pattern starts with '/'";
    const size_t len = strlen(p);
    if (len > K_ROUTER_PATH_MAX) return "pattern too long";
    if (len == 1) {
        c->trailing = 1;
        return NULL;
    }
    size_t at = 1;
    while (at < len) {
        const char *slash = static_cast<const char *>(memchr(p + at, '/', len - at));
        const size_t end = slash ? (size_t)(slash - p) : len;
        const char *s = p + at;
        const size_t n = end - at;
        if (n == 0) return "empty segment ('//')";
        if (c->nb_segs >= K_ROUTER_MAX_SEGMENTS) return "too many segments";
        if (c->nb_segs > 0 && c->segs[c->nb_segs - 1].type == SEG_REST) return "{...:rest} must be the last segment";
        _segment &seg = c->segs[c->nb_segs];
        seg.param = -1;
        if (s[0] == '{') {
            if (n < 2 || s[n - 1] != '}') return "a placeholder fills its whole segment";
            const char *name = s + 1;
            const char *inner_end = s + n - 1;
            const char *colon = static_cast<const char *>(memchr(name, ':', (size_t)(inner_end - name)));
            const size_t name_len = (size_t)((colon ? colon : inner_end) - name);
            if (name_len == 0 || name_len >= K_ROUTER_NAME_SIZE) return "placeholder name empty or too long";
            for (size_t i = 0; i < name_len; i++) {
                const char ch = name[i];
                if (!((ch >= 'a' && ch <= 'z') || is_digit(ch) || ch == '_')) return "placeholder name is not [a-z0-9_]";
            }
            for (size_t i = 0; i < c->nb_params; i++)
                if (strlen(c->names[i]) == name_len && memcmp(c->names[i], name, name_len) == 0)
                    return "duplicate placeholder name";
            if (c->nb_params >= K_ROUTER_MAX_PARAMS) return "too many placeholders";
            if (colon) {
                if (!parse_type(colon + 1, (size_t)(inner_end - colon - 1), &seg)) return "unknown placeholder type";
            } else {
                seg.type = SEG_SEG;
            }
            memcpy(c->names[c->nb_params], name, name_len);
            c->names[c->nb_params][name_len] = '\0';
            seg.param = (int32_t)c->nb_params++;
        } else {
            for (size_t i = 0; i < n; i++) {
                const unsigned char ch = static_cast<unsigned char>(s[i]);
                if (ch < 0x21 || ch > 0x7E || ch == '%' || ch == '{' || ch == '}' || ch == '?' || ch == '#')
                    return "literal holds a byte outside visible ASCII, or % { } ? #";
            }
            seg.type = SEG_LITERAL;
            seg.lit = s;
            seg.lit_len = n;
        }
        c->nb_segs++;
        if (!slash) break;
        at = end + 1;
        if (at == len) c->trailing = 1;
    }
    if (c->trailing && c->nb_segs > 0 && c->segs[c->nb_segs - 1].type == SEG_REST)
        return "{...:rest} takes the trailing '/' itself";
    return NULL;
}

bool all_of(const char *s, size_t n, bool (*ok)(char)) {
    for (size_t i = 0; i < n; i++)
        if (!ok(s[i])) return false;
    return true;
}

bool seg_matches(const _segment &seg, const char *s, size_t n) {
    switch (seg.type) {
        case SEG_LITERAL: return n == seg.lit_len && memcmp(s, seg.lit, n) == 0;
        case SEG_DIGITS: return n == seg.width && all_of(s, n, is_digit);
        case SEG_HEX:
            return n == seg.width && all_of(s, n, [](char ch) { return is_digit(ch) || (ch >= 'a' && ch <= 'f'); });
        case SEG_INT: return n >= 1 && n <= seg.width && all_of(s, n, is_digit);
        case SEG_SLUG:
            return n >= 1 && n <= K_ROUTER_SLUG_MAX && all_of(s, n, [](char ch) {
                       return (ch >= 'a' && ch <= 'z') || is_digit(ch) || ch == '-' || ch == '_';
                   });
        case SEG_SEG: return n >= 1 && n <= K_ROUTER_SEG_MAX;
        default: return true;
    }
}

/* A raw path split after its leading '/'. */
struct PathSegs {
    size_t off[K_ROUTER_MAX_SEGMENTS];
    size_t len[K_ROUTER_MAX_SEGMENTS];
    size_t count;
    int trailing;
};

/* false when the path has more than K_ROUTER_MAX_SEGMENTS segments. */
bool split_path(const char *path, size_t len, PathSegs *ps) {
    ps->count = 0;
    ps->trailing = 0;
    if (len == 1) {
        ps->trailing = 1;
        return true;
    }
    size_t body_end = len;
    if (path[len - 1] == '/') {
        ps->trailing = 1;
        body_end = len - 1;
    }
    size_t at = 1;
    for (;;) {
        const char *slash = static_cast<const char *>(memchr(path + at, '/', body_end - at));
        const size_t end = slash ? (size_t)(slash - path) : body_end;
        if (ps->count >= K_ROUTER_MAX_SEGMENTS) return false;
        ps->off[ps->count] = at;
        ps->len[ps->count] = end - at;
        ps->count++;
        if (!slash) return true;
        at = end + 1;
    }
}

bool is_candidate(const _compiled &c, const char *path, const PathSegs &ps) {
    const bool rest = c.nb_segs > 0 && c.segs[c.nb_segs - 1].type == SEG_REST;
    if (!((c.nb_segs == ps.count && c.trailing == ps.trailing) || (rest && ps.count >= c.nb_segs))) return false;
    for (size_t i = 0; i < c.nb_segs; i++) {
        if (c.segs[i].type == SEG_REST) break;
        if (!seg_matches(c.segs[i], path + ps.off[i], ps.len[i])) return false;
    }
    return true;
}

/* True when b is more specific than a at the first position where they differ. */
bool more_specific(const _compiled &b, const _compiled &a) {
    const size_t n = a.nb_segs < b.nb_segs ? a.nb_segs : b.nb_segs;
    for (size_t i = 0; i < n; i++) {
        const int ca = seg_class(a.segs[i].type), cb = seg_class(b.segs[i].type);
        if (ca != cb) return cb < ca;
    }
    return false;
}

bool same_position(const _segment &a, const _segment &b) {
    const int ca = seg_class(a.type), cb = seg_class(b.type);
    if (ca != cb) return false;
    if (a.type == SEG_LITERAL || b.type == SEG_LITERAL)
        return a.type == b.type && a.lit_len == b.lit_len && memcmp(a.lit, b.lit, a.lit_len) == 0;
    if (ca == 1) return a.width == b.width;
    return true;
}

}  // namespace

K_ROUTER *k_router_new(void) {
    K_ROUTER *r = NULL;
    K_ALLOC(r, K_ROUTER, 1);
    return r;
}

void k_router_free(K_ROUTER **router) {
    if (!router || !*router) return;
    free((*router)->routes);
    free(*router);
    *router = NULL;
}

int k_router_add(K_ROUTER *router, const K_ROUTE *routes, size_t count) {
    if (!router) return 0;
    if (count == 0) return 1;
    if (!routes) return 0;
    _compiled *grown = NULL;
    K_ALLOC(grown, _compiled, router->count + count);
    if (!grown) return 0;
    if (router->count) memcpy(grown, router->routes, router->count * sizeof(_compiled));
    for (size_t i = 0; i < count; i++) {
        const char *reason = compile(&routes[i], &grown[router->count + i]);
        if (reason) {
            k_log(LOG_ERR, "router: route '%s' refused: %s", routes[i].pattern ? routes[i].pattern : "(null)", reason);
            free(grown);
            return 0;
        }
    }
    free(router->routes);
    router->routes = grown;
    router->count += count;
    return 1;
}

size_t k_router_count(const K_ROUTER *router) { return router ? router->count : 0; }

const K_ROUTE *k_router_route_at(const K_ROUTER *router, size_t index) {
    if (!router || index >= router->count) return NULL;
    return router->routes[index].route;
}

int k_router_match(const K_ROUTER *router, int method, const char *path, size_t path_len, K_ROUTER_MATCH *match,
                   uint32_t *allowed) {
    if (allowed) *allowed = 0;
    if (!router || !path || !match || path_len == 0 || path_len > K_ROUTER_PATH_MAX || path[0] != '/')
        return K_ROUTER_BAD_PATH;
    PathSegs ps;
    if (!split_path(path, path_len, &ps)) return K_ROUTER_NOT_FOUND;
    char scratch[K_ROUTER_PATH_MAX + 1];
    for (size_t i = 0; i < ps.count; i++) {
        size_t n;
        if (!k_http_percent_decode_to(path + ps.off[i], ps.len[i], 0, scratch, sizeof scratch, &n))
            return K_ROUTER_BAD_PATH;
    }
    if (router->count == 0) return K_ROUTER_NOT_FOUND;

    const uint32_t bit = (method >= 0 && method < 32) ? K_HTTP_METHOD_BIT(method) : 0;
    uint32_t union_methods = 0;
    const _compiled *best = NULL;
    for (size_t r = 0; r < router->count; r++) {
        const _compiled &c = router->routes[r];
        if (!is_candidate(c, path, ps)) continue;
        const uint32_t m = with_head(c.route->methods);
        union_methods |= m;
        if (!(m & bit)) continue;
        if (!best || more_specific(c, *best)) best = &c;
    }
    if (!best) {
        if (union_methods == 0) return K_ROUTER_NOT_FOUND;
        if (allowed) *allowed = union_methods;
        return K_ROUTER_METHOD_NOT_ALLOWED;
    }

    match->route = best->route;
    match->nb_params = best->nb_params;
    size_t used = 0;
    for (size_t i = 0; i < best->nb_segs; i++) {
        const _segment &seg = best->segs[i];
        if (seg.param < 0) continue;
        const size_t from = ps.off[i];
        const size_t n = seg.type == SEG_REST ? path_len - from : ps.len[i];
        size_t got = 0;
        /* Values decode to at most their raw length, and the raw values and their terminators
           together fit the storage: this cannot fail on a path that passed the checks above. */
        if (!k_http_percent_decode_to(path + from, n, 0, match->storage + used, sizeof match->storage - used, &got))
            return K_ROUTER_BAD_PATH;
        match->names[seg.param] = best->names[seg.param];
        match->values[seg.param] = match->storage + used;
        match->value_lens[seg.param] = got;
        used += got + 1;
    }
    return K_ROUTER_MATCHED;
}

const char *k_router_param(const K_ROUTER_MATCH *match, const char *name, size_t *len) {
    if (len) *len = 0;
    if (!match || !name) return NULL;
    for (size_t i = 0; i < match->nb_params && i < K_ROUTER_MAX_PARAMS; i++) {
        if (match->names[i] && strcmp(match->names[i], name) == 0) {
            if (len) *len = match->value_lens[i];
            return match->values[i];
        }
    }
    return NULL;
}

int k_router_check(const K_ROUTER *router, char *msg, size_t msg_size) {
    if (msg && msg_size) msg[0] = '\0';
    if (!router) return 0;
    for (size_t i = 0; i < router->count; i++) {
        for (size_t j = i + 1; j < router->count; j++) {
            const _compiled &a = router->routes[i], &b = router->routes[j];
            if (!(with_head(a.route->methods) & with_head(b.route->methods))) continue;
            if (a.nb_segs != b.nb_segs || a.trailing != b.trailing) continue;
            bool same = true;
            for (size_t s = 0; s < a.nb_segs && same; s++) same = same_position(a.segs[s], b.segs[s]);
            if (!same) continue;
            if (msg && msg_size)
                snprintf(msg, msg_size, "'%s' and '%s' match the same paths with the same specificity",
                         a.route->pattern, b.route->pattern);
            return 0;
        }
    }
    return 1;
}

int k_router_allow_header(uint32_t methods, char *buf, size_t size) {
    if (!buf) return 0;
    char text[32] = "";
    const bool get = methods & K_HTTP_METHOD_BIT(K_HTTP_GET);
    const bool head = methods & K_HTTP_METHOD_BIT(K_HTTP_HEAD);
    const bool post = methods & K_HTTP_METHOD_BIT(K_HTTP_POST);
    if (get) strcat(text, "GET");
    if (get || head) strcat(text, text[0] ? ", HEAD" : "HEAD");
    if (post) strcat(text, text[0] ? ", POST" : "POST");
    const size_t n = strlen(text);
    if (n >= size) return 0;
    memcpy(buf, text, n + 1);
    return 1;
}
