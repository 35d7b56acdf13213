/* The HTTP router: see k_http_router.h. */
#include "k_http_router.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "k_http_form.h"

// Compiles route patterns into typed segments, joins them into a tree, and matches raw request
// paths against it. k_router_add compiles new definitions behind a copy of the existing ones and
// rebuilds the whole index before replacing either, so a refusal leaves the router as it was.
// k_router_match splits the path, checks its escapes, lets Walk visit the nodes that fit, then
// decodes the placeholder values into the caller's match. The compiled routes and the index share
// route numbers, which follow the order of adding. Definitions and patterns are pointed to, not
// copied, so they must outlive the router.
enum SegType { SEG_LITERAL = 0, SEG_DIGITS = 1, SEG_HEX = 2, SEG_INT = 3, SEG_SLUG = 4, SEG_SEG = 5, SEG_REST = 6 };

struct _segment {
    int32_t type;
    const char *lit; /* into the caller's pattern */
    size_t lit_len;
    // Exact length for SEG_DIGITS and SEG_HEX, greatest length for SEG_INT, 0 for the other types.
    uint64_t width;
    int32_t param; /* -1 for a literal */
};

// Must stay plain data: compile clears it with memset and k_router_add moves it with memcpy.
// Literals point into the pattern, not into this struct, so a copy stays valid.
struct _compiled {
    const K_ROUTE *route;
    _segment segs[K_ROUTER_MAX_SEGMENTS];
    size_t nb_segs;
    // 1 when the pattern ends in '/', which includes "/" itself with no segments. Except for rest
    // routes, a path must have the same flag to fit.
    int trailing;
    size_t nb_params;
    char names[K_ROUTER_MAX_PARAMS][K_ROUTER_NAME_SIZE];
};

/* The routes as a tree: a node stands for the pattern segments on its way from the root, its
   children for the segments that may follow. Literal children are found by hashing (parent,
   bytes) into one open-addressed table of 8-byte slots; placeholder children are listed in order
   of specificity. A route sits at the node of its last segment (rest routes at the node before
   their rest). */
struct _route_index {
    struct Node {
        uint64_t first;                    /* a literal edge's first 8 bytes, zero-padded */
        uint32_t lit_len, parent;
        _segment spec;                     /* the edge into this node: its type, literal or width */
        uint32_t var_begin, var_end;       /* placeholder children in `lists` */
        uint32_t end_begin[2], end_end[2]; /* routes ending here, by trailing flag */
        uint32_t rest_begin, rest_end;     /* rest routes whose rest segment follows this node */
    };
    struct Slot {
        // Compared before the child node is read, so most foreign slots in a probe run cost no
        // access to `nodes`.
        uint32_t tag;   /* the hash's upper half */
        uint32_t child; /* 0: free (the root is nobody's child) */
    };
    struct Route {
        const K_ROUTE *def;
        uint32_t nb_params;
    };
    std::vector<Node> nodes; /* nodes[0] is the root */
    std::vector<uint32_t> lists;
    std::vector<Route> routes; /* beside the compiled ones, the little a match reads of each */
    std::vector<Slot> literals; /* a power of two, at most half full */
};

namespace {

// Bits 0 to 2; a mask with any higher bit set is greater than this and compile refuses it.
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

// A GET route also answers HEAD. Matching and the conflict check both apply this, so they agree on
// which routes share a method.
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
    // "12" gives 12 and "08" gives 8, while "0" and "00" fail the lower bound and come back as 0,
    // the refusal value.
    return v >= 1 && v <= max ? v : 0;
}

// Reads the text after the colon, which is not NUL-terminated, so n bounds each comparison. "d8"
// becomes SEG_DIGITS of width 8 if K_ROUTER_DIGITS_MAX allows it. seg is left alone when the text
// is no known type.
bool parse_type(const char *t, size_t n, _segment *seg) {
    auto prefixed = [&](const char *prefix, int type, uint64_t max) {
        const size_t pl = strlen(prefix);
        // The length test comes first so that memcmp stays within the text; it also refuses a bare
        // "d", "hex" or "int" without a width.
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
    // Types without a width rely on this zero, because index_build compares widths when it decides
    // whether two placeholders share a node.
    memset(c, 0, sizeof *c);
    c->route = r;
    if (r->methods == 0 || r->handler == NULL) return "no method or no handler";
    if (r->methods > k_all_methods) return "unknown method bit";
    const char *p = r->pattern;
    if (!p || p[0] != '/') return "a pattern starts with '/'";
    const size_t len = strlen(p);
    if (len > K_ROUTER_PATH_MAX) return "pattern too long";
    if (len == 1) {
        // The same shape split_path gives the path "/": no segments and the trailing flag set.
        c->trailing = 1;
        return NULL;
    }
    size_t at = 1;
    // For "/a/{id:d4}/" (11 bytes) the first pass takes "a" and moves to 3, the second takes
    // "{id:d4}" and moves to 11; reaching len right after a slash sets trailing.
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
            // The bound is exclusive because the name is stored with a terminator.
            if (name_len == 0 || name_len >= K_ROUTER_NAME_SIZE) return "placeholder name empty or too long";
            for (size_t i = 0; i < name_len; i++) {
                const char ch = name[i];
                if (!((ch >= 'a' && ch <= 'z') || is_digit(ch) || ch == '_')) return "placeholder name is not [a-z0-9_]";
            }
            // k_router_param returns the first entry of a name, so a second placeholder with the
            // same name could not be read.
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
            // This number indexes names here and also names, values and value_lens in the match.
            seg.param = (int32_t)c->nb_params++;
        } else {
            for (size_t i = 0; i < n; i++) {
                const unsigned char ch = static_cast<unsigned char>(s[i]);
                // The walk compares literals with the raw path, before any decoding. A literal
                // therefore holds no '%', and a request that spells 'a' as "%61" does not fit the
                // literal "a".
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
    // A rest value runs to the end of the path, slash included, so a separate trailing flag would
    // have no meaning.
    if (c->trailing && c->nb_segs > 0 && c->segs[c->nb_segs - 1].type == SEG_REST)
        return "{...:rest} takes the trailing '/' itself";
    return NULL;
}

bool all_of(const char *s, size_t n, bool (*ok)(char)) {
    for (size_t i = 0; i < n; i++)
        if (!ok(s[i])) return false;
    return true;
}

// Tests raw bytes. An escape cannot fit the digit, hex or slug types, since '%' is in none of
// their sets; for SEG_SEG an escape counts as three bytes. The lower bounds of 1 keep out the
// empty segment that "//" produces.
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
    int plain; /* no escape, NUL or non-ASCII byte: every segment decodes to itself, valid UTF-8 */
};

/* True when b is more specific than a at the first position where they differ. */
bool more_specific(const _compiled &b, const _compiled &a) {
    // Two routes of different length can fit the same path when one ends in a rest segment, so
    // only the shared positions are compared.
    const size_t n = a.nb_segs < b.nb_segs ? a.nb_segs : b.nb_segs;
    for (size_t i = 0; i < n; i++) {
        // With a = "/f/{name}" and b = "/f/{id:int}", position 0 ties at class 0 and position 1
        // has 4 against 2, so b is more specific.
        const int ca = seg_class(a.segs[i].type), cb = seg_class(b.segs[i].type);
        if (ca != cb) return cb < ca;
    }
    // A tie gives false in both directions; Walk::consider then decides by route number.
    return false;
}

// Tells k_router_check whether two segments rank equally and may accept the same text. Digits and
// hex share class 1, so d4 and hex4 count as the same.
bool same_position(const _segment &a, const _segment &b) {
    const int ca = seg_class(a.type), cb = seg_class(b.type);
    if (ca != cb) return false;
    if (a.type == SEG_LITERAL || b.type == SEG_LITERAL)
        return a.type == b.type && a.lit_len == b.lit_len && memcmp(a.lit, b.lit, a.lit_len) == 0;
    // Exact widths that differ cannot fit one segment. Widths of SEG_INT are ignored, since a
    // maximum of 3 and one of 5 both accept "12".
    if (ca == 1) return a.width == b.width;
    return true;
}


/* Words are read as little-endian: a tail word is the low bytes of a wider load. */
static_assert(std::endian::native == std::endian::little, "the router reads path bytes as little-endian words");

inline uint64_t load8(const char *s) {
    uint64_t w;
    memcpy(&w, s, 8);
    return w;
}

/* The n < 8 bytes at s as a word, zero-padded; [begin, end) around them may be read whole. */
inline uint64_t tail_word(const char *s, size_t n, const char *begin, const char *end) {
    // With no bytes s may equal end, and the shift below would then be 64, which is undefined for
    // a 64-bit word.
    if (n == 0) return 0;
    uint64_t w;
    if (end - s >= 8) {
        w = load8(s);
    } else if (end - begin >= 8) {
        // Loads the last 8 bytes of the window and shifts out those before s. For 3 bytes at the
        // very end the load starts 5 bytes early, and a shift by 40 leaves the 3 in the low bytes.
        w = load8(end - 8) >> (8 * (size_t)(s - (end - 8)));
    } else {
        w = 0;
        for (size_t i = 0; i < n; i++) w |= (uint64_t)(unsigned char)s[i] << (8 * i);
        return w;
    }
    // Clears what was loaded beyond the segment; n = 3 keeps the low 24 bits.
    return w & ((1ull << (8 * n)) - 1);
}

/* A segment's bytes hashed eight at a time, and its first word. */
struct SegKey {
    uint64_t first, hash;
};

// The key depends on the segment's bytes and length alone, not on the window around them. The
// index hashes a literal inside the pattern and the walk hashes it inside the path, and both must
// get the same value.
inline SegKey seg_key(const char *s, size_t n, const char *begin, const char *end) {
    constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
    // Mixing in the length separates texts whose zero-padded words are equal.
    uint64_t h = n * k;
    SegKey key{0, 0};
    size_t i = 0;
    // An 11-byte segment takes one pass here and leaves 3 bytes for the tail; a length divisible
    // by 8 leaves an empty tail, which is still mixed in as 0.
    for (; n - i >= 8; i += 8) {
        const uint64_t w = load8(s + i);
        if (i == 0) key.first = w;
        h = (h ^ w) * k;
        h ^= h >> 29;
    }
    const uint64_t w = tail_word(s + i, n - i, begin, end);
    if (i == 0) key.first = w;
    h = (h ^ w) * k;
    key.hash = h ^ (h >> 32);
    return key;
}

/* A high bit in each byte of v that is zero (exactly: no borrow between bytes). */
inline uint64_t zero_bytes(uint64_t v) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    // Per byte, 0x00 gives 0x7F and after the complement 0x80; 0x01 gives 0x80, which the final or
    // fills to 0xFF, so the result is 0. The largest sum is 0xFE, so no carry reaches the next
    // byte.
    return ~(((v & low7) + low7) | v | low7);
}

/* Splits the path eight bytes at a time; false when it has more than K_ROUTER_MAX_SEGMENTS
   segments. */
bool split_path(const char *path, size_t len, PathSegs *ps) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    ps->count = 0;
    // Needs len of at least 1, which k_router_match has checked.
    ps->trailing = path[len - 1] == '/';
    ps->plain = 1;
    if (len == 1) return true;
    // Leaves the trailing slash out, so "/a/" yields the single segment "a" plus the flag, not an
    // extra empty segment.
    const size_t body_end = ps->trailing ? len - 1 : len;
    size_t start = 1;
    auto close = [&](size_t at) {
        // The arrays are full. k_router_match reports such a path as not found without looking at
        // any route.
        if (ps->count >= K_ROUTER_MAX_SEGMENTS) return false;
        ps->off[ps->count] = start;
        ps->len[ps->count] = at - start;
        ps->count++;
        start = at + 1;
        return true;
    };
    uint64_t odd = 0;
    for (size_t i = 1; i < body_end; i += 8) {
        const size_t n = body_end - i < 8 ? body_end - i : 8;
        const uint64_t w = n == 8 ? load8(path + i) : tail_word(path + i, n, path, path + len);
        // Marks the bytes that belong to the path. Without it the zero padding of a short last
        // word would count as NUL bytes and make the path look non-plain.
        const uint64_t live = n == 8 ? highs : highs & ((1ull << (8 * n)) - 1);
        odd |= ((w & highs) | zero_bytes(w) | zero_bytes(w ^ ('%' * ones))) & live;
        // Takes the slashes from the lowest byte up, which is left to right in the path. A slash
        // in byte 2 is marked at bit 23, and 23 / 8 gives 2 again.
        for (uint64_t slash = zero_bytes(w ^ ('/' * ones)) & live; slash; slash &= slash - 1)
            if (!close(i + (size_t)std::countr_zero(slash) / 8)) return false;
    }
    // The last segment has no slash behind it within body_end, so it is closed here.
    if (!close(body_end)) return false;
    ps->plain = odd == 0;
    return true;
}

// Mixes in the parent so that equal text under different nodes gets its own entry. The low bits
// pick the slot and the upper half is the tag; index_build and literal_find must both use this
// function.
inline uint64_t child_hash(uint64_t bytes, uint32_t parent) {
    const uint64_t h = (bytes ^ ((uint64_t)parent << 32 | parent)) * 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
}

/* The literal child of parent spelt s (n bytes, their key), or 0. */
uint32_t literal_find(const _route_index &ix, uint32_t parent, const char *s, size_t n, const SegKey &key) {
    const uint64_t h = child_hash(key.hash, parent);
    const uint32_t tag = (uint32_t)(h >> 32);
    const size_t mask = ix.literals.size() - 1;
    // Ends at a free slot at the latest, and there is one because the table is at most half full.
    for (size_t i = (size_t)h & mask;; i = (i + 1) & mask) {
        const _route_index::Slot &e = ix.literals[i];
        if (e.child == 0) return 0;
        if (e.tag != tag) continue;
        const _route_index::Node &c = ix.nodes[e.child];
        // Equal hashes do not prove equal text, so parent, length and bytes are compared. The
        // first word covers up to 8 bytes; memcmp looks only at what follows.
        if (c.first == key.first && c.parent == parent && c.lit_len == n &&
            (n <= 8 || memcmp(c.spec.lit + 8, s + 8, n - 8) == 0))
            return e.child;
    }
}

/* Builds the tree of the first count compiled routes; throws std::bad_alloc. */
void index_build(const _compiled *routes, size_t count, _route_index *ix) {
    struct Build {
        _segment spec{};
        std::vector<uint32_t> vars, ends[2], rest;
    };
    struct Lit {
        uint32_t parent, child;
        const char *text;
        size_t len;
    };
    std::vector<Build> nodes(1);
    std::vector<Lit> lits;
    // Returns the child of parent for this segment, adding it if there is none, so routes with a
    // common beginning share nodes. Each pair of parent and literal text thus gets one entry in
    // lits.
    auto child_of = [&](uint32_t parent, const _segment &seg) -> uint32_t {
        if (seg.type == SEG_LITERAL) {
            for (const Lit &l : lits)
                if (l.parent == parent && l.len == seg.lit_len && memcmp(l.text, seg.lit, l.len) == 0) return l.child;
        } else {
            // Type and width must both agree: int3 and int5 have the same specificity but accept
            // different texts, so they need separate nodes.
            for (uint32_t v : nodes[parent].vars)
                if (nodes[v].spec.type == seg.type && nodes[v].spec.width == seg.width) return v;
        }
        const uint32_t id = (uint32_t)nodes.size();
        nodes.emplace_back();
        nodes[id].spec = seg;
        if (seg.type == SEG_LITERAL)
            lits.push_back({parent, id, seg.lit, seg.lit_len});
        else
            nodes[parent].vars.push_back(id);
        return id;
    };
    for (size_t r = 0; r < count; r++) {
        const _compiled &c = routes[r];
        uint32_t at = 0;
        for (size_t i = 0; i < c.nb_segs; i++) {
            if (c.segs[i].type == SEG_REST) {
                nodes[at].rest.push_back((uint32_t)r);
                break;
            }
            at = child_of(at, c.segs[i]);
            if (i + 1 == c.nb_segs) nodes[at].ends[c.trailing ? 1 : 0].push_back((uint32_t)r);
        }
        // The pattern "/" has no segments, so the loop above does not place it; it ends at the
        // root.
        if (c.nb_segs == 0) nodes[0].ends[c.trailing ? 1 : 0].push_back((uint32_t)r);
    }

    ix->nodes.assign(nodes.size(), _route_index::Node{});
    // Lookups compare the parent, so literal children need it here; placeholder children get
    // theirs from the lists below.
    for (const Lit &l : lits) ix->nodes[l.child].parent = l.parent;
    for (size_t n = 0; n < nodes.size(); n++)
        for (uint32_t v : nodes[n].vars) ix->nodes[v].parent = (uint32_t)n;
    ix->lists.clear();
    auto put = [&](const std::vector<uint32_t> &v, uint32_t *begin, uint32_t *end) {
        *begin = (uint32_t)ix->lists.size();
        ix->lists.insert(ix->lists.end(), v.begin(), v.end());
        *end = (uint32_t)ix->lists.size();
    };
    for (size_t n = 0; n < nodes.size(); n++) {
        Build &b = nodes[n];
        /* The more specific placeholders first; the order only shapes the walk, not its answer. */
        std::stable_sort(b.vars.begin(), b.vars.end(),
                         [&](uint32_t x, uint32_t y) { return seg_class(nodes[x].spec.type) < seg_class(nodes[y].spec.type); });
        _route_index::Node &out = ix->nodes[n];
        const uint32_t parent = out.parent;
        out.spec = b.spec;
        out.parent = parent;
        // The root's spec is zeroed and type 0 reads as SEG_LITERAL, so the root is excluded by
        // its number.
        if (b.spec.type == SEG_LITERAL && n > 0) {
            out.lit_len = (uint32_t)b.spec.lit_len;
            out.first = seg_key(b.spec.lit, b.spec.lit_len, b.spec.lit, b.spec.lit + b.spec.lit_len).first;
        }
        put(b.vars, &out.var_begin, &out.var_end);
        put(b.ends[0], &out.end_begin[0], &out.end_end[0]);
        put(b.ends[1], &out.end_begin[1], &out.end_end[1]);
        put(b.rest, &out.rest_begin, &out.rest_end);
    }
    ix->routes.resize(count);
    for (size_t r = 0; r < count; r++) ix->routes[r] = {routes[r].route, (uint32_t)routes[r].nb_params};
    // Doubling keeps the size a power of two for the mask in literal_find. 20 literals need at
    // least 40 slots and get 64.
    size_t slots = 16;
    while (slots < 2 * lits.size()) slots *= 2;
    ix->literals.assign(slots, _route_index::Slot{0, 0});
    for (const Lit &l : lits) {
        const uint64_t h = child_hash(seg_key(l.text, l.len, l.text, l.text + l.len).hash, l.parent);
        // No text comparison is needed, because child_of has already removed duplicates.
        size_t i = (size_t)h & (slots - 1);
        while (ix->literals[i].child != 0) i = (i + 1) & (slots - 1);
        ix->literals[i] = {(uint32_t)(h >> 32), l.child};
    }
}

/* One match's walk down the tree: every route the path fits is weighed as the linear rule
   weighs it (first the most specific, among equals the earliest added). */
struct Walk {
    const K_ROUTER *router;
    const char *path;
    const PathSegs *ps;
    uint32_t bit;
    // Methods of every route that fits the path, whether or not the request's method is among
    // them; this becomes the allowed set.
    uint32_t union_methods;
    uint32_t best; /* a route's index, or k_none */
    const char *path_end;
    // One bit per depth, so K_ROUTER_MAX_SEGMENTS must not exceed 32. A key depends only on the
    // path, so branches that reach the same depth share it.
    uint32_t hashed; /* bit d: keys[d] is set */
    SegKey keys[K_ROUTER_MAX_SEGMENTS];

    static constexpr uint32_t k_none = UINT32_MAX;

    void consider(uint32_t r) {
        const uint32_t m = with_head(router->index->routes[r].def->methods);
        union_methods |= m;
        if (!(m & bit)) return;
        if (best == k_none) {
            best = r;
            return;
        }
        const _compiled &c = router->routes[r], &b = router->routes[best];
        // The walk does not meet routes in the order they were added, so a tie is settled by
        // number: if 5 is the best so far and 2 ranks equally, 2 takes over.
        if (more_specific(c, b) || (r < best && !more_specific(b, c))) best = r;
    }
    /* Down the literal children in a loop; only placeholder children that fit recurse. */
    void visit(uint32_t node, size_t depth) {
        const _route_index &ix = *router->index;
        for (;;) {
            const _route_index::Node &n = ix.nodes[node];
            // Comes before the rest routes, so a rest needs a segment to start on: neither
            // "/files" nor "/files/" fits "/files/{p:rest}".
            if (depth == ps->count) {
                const int t = ps->trailing ? 1 : 0;
                for (uint32_t i = n.end_begin[t]; i < n.end_end[t]; i++) consider(ix.lists[i]);
                return;
            }
            const char *s = path + ps->off[depth];
            const size_t len = ps->len[depth];
            // The trailing flag is not checked here, because a rest takes the final slash as part
            // of its value.
            for (uint32_t i = n.rest_begin; i < n.rest_end; i++) consider(ix.lists[i]);
            for (uint32_t i = n.var_begin; i < n.var_end; i++) {
                const uint32_t v = ix.lists[i];
                if (seg_matches(ix.nodes[v].spec, s, len)) visit(v, depth + 1);
            }
            // compile refuses empty segments, so no literal child can fit.
            if (len == 0) return;
            // Hashed on first need, so a path that only meets placeholders or rest routes before
            // this point costs no hashing.
            if (!(hashed & (1u << depth))) {
                keys[depth] = seg_key(s, len, path, path_end);
                hashed |= 1u << depth;
            }
            node = literal_find(ix, node, s, len, keys[depth]);
            if (node == 0) return;
            depth++;
        }
    }
};

}  // namespace

K_ROUTER *k_router_new(void) {
    K_ROUTER *r = NULL;
    K_ALLOC(r, K_ROUTER, 1);
    return r;
}

void k_router_free(K_ROUTER **router) {
    if (!router || !*router) return;
    // The index comes from new and holds vectors, so it needs delete; the routes and the router
    // itself are released with free.
    delete (*router)->index;
    free((*router)->routes);
    free(*router);
    *router = NULL;
}

// Adds all count definitions or none and returns 1 or 0; a count of 0 succeeds. Every call
// rebuilds the index over all routes, so one call with many routes costs less than many calls with
// one.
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
    _route_index *index = new (std::nothrow) _route_index;
    bool built = index != NULL;
    if (built) {
        // The vectors inside index_build report lack of memory by throwing; it is turned into the
        // same 0 as a failed new.
        try {
            index_build(grown, router->count + count, index);
        } catch (const std::bad_alloc &) {
            built = false;
        }
    }
    if (!built) {
        k_log(LOG_ERR, "router: no memory for the index of %zu routes", router->count + count);
        delete index;
        free(grown);
        return 0;
    }
    delete router->index;
    router->index = index;
    // Names in earlier matches point into this array, so a match must not be read after a later
    // add, and no match may run during one.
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

// path need not be NUL-terminated. *allowed is non-zero only together with
// K_ROUTER_METHOD_NOT_ALLOWED.
int k_router_match(const K_ROUTER *router, int method, const char *path, size_t path_len, K_ROUTER_MATCH *match,
                   uint32_t *allowed) {
    if (allowed) *allowed = 0;
    if (!router || !path || !match || path_len == 0 || path_len > K_ROUTER_PATH_MAX || path[0] != '/')
        return K_ROUTER_BAD_PATH;
    PathSegs ps;
    if (!split_path(path, path_len, &ps)) return K_ROUTER_NOT_FOUND;
    // Decodes each segment just to validate it. Doing so before the lookup makes a malformed path
    // K_ROUTER_BAD_PATH even when no route would fit.
    if (!ps.plain) {
        char scratch[K_ROUTER_PATH_MAX + 1];
        for (size_t i = 0; i < ps.count; i++) {
            size_t n;
            if (!k_http_percent_decode_to(path + ps.off[i], ps.len[i], 0, scratch, sizeof scratch, &n))
                return K_ROUTER_BAD_PATH;
        }
    }
    if (router->count == 0 || !router->index) return K_ROUTER_NOT_FOUND;

    Walk walk;
    walk.router = router;
    walk.path = path;
    walk.path_end = path + path_len;
    walk.ps = &ps;
    // A method outside 0 to 31 gets no bit, so no route is chosen, but the methods of the fitting
    // routes are still collected.
    walk.bit = (method >= 0 && method < 32) ? K_HTTP_METHOD_BIT(method) : 0u;
    walk.union_methods = 0;
    walk.best = Walk::k_none;
    walk.hashed = 0;
    walk.visit(0, 0);
    if (walk.best == Walk::k_none) {
        // compile refuses routes without methods, so an empty union means that no route fits the
        // path.
        if (walk.union_methods == 0) return K_ROUTER_NOT_FOUND;
        if (allowed) *allowed = walk.union_methods;
        return K_ROUTER_METHOD_NOT_ALLOWED;
    }

    const _route_index::Route &found = router->index->routes[walk.best];
    match->route = found.def;
    match->nb_params = found.nb_params;
    if (found.nb_params == 0) return K_ROUTER_MATCHED;
    const _compiled *best = &router->routes[walk.best];
    size_t used = 0;
    for (size_t i = 0; i < best->nb_segs; i++) {
        const _segment &seg = best->segs[i];
        if (seg.param < 0) continue;
        const size_t from = ps.off[i];
        // Pattern segment i lies on path segment i. A rest runs on to the end of the path:
        // "/files/a/b/" gives "a/b/" for "/files/{p:rest}".
        const size_t n = seg.type == SEG_REST ? path_len - from : ps.len[i];
        size_t got = 0;
        /* Values decode to at most their raw length, and the raw values and their terminators
           together fit the storage: this cannot fail on a path that passed the checks above. */
        if (!k_http_percent_decode_to(path + from, n, 0, match->storage + used, sizeof match->storage - used, &got))
            return K_ROUTER_BAD_PATH;
        match->names[seg.param] = best->names[seg.param];
        // Points into the match itself, so a plain copy of the struct would still refer to the
        // original's storage.
        match->values[seg.param] = match->storage + used;
        match->value_lens[seg.param] = got;
        // Leaves room for the terminator: after "ab" at 0 the next value starts at 3.
        used += got + 1;
    }
    return K_ROUTER_MATCHED;
}

// The returned text belongs to the match. An unknown name gives NULL with *len 0, which tells it
// apart from an empty value.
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

// Compares every pair and returns 0 at the first two routes that tie, naming them in msg. Such
// routes still load and match, with the earlier one winning, so the tie shows up only here.
int k_router_check(const K_ROUTER *router, char *msg, size_t msg_size) {
    if (msg && msg_size) msg[0] = '\0';
    if (!router) return 0;
    for (size_t i = 0; i < router->count; i++) {
        for (size_t j = i + 1; j < router->count; j++) {
            const _compiled &a = router->routes[i], &b = router->routes[j];
            // A GET route and a HEAD route overlap, since GET is widened first.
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

// Writes the methods in fixed order. All three make 15 characters and need a size of 16; a smaller
// buffer is refused and left unchanged. A mask with none of them gives an empty string and 1.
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
