/* The router: the matching rules' cases as tables, refusals with their reasons, the ambiguity check,
   and random route sets and paths against a brute-force ranking written from the rules (type
   tests by regular expressions, every route examined in order). */
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "k_http_router.h"
#include "k_test_support.h"

namespace {

// Only the address matters: it gives a K_ROUTE a handler that is not null, because the router
// refuses a route without one. The tests match routes and do not call what they find.
int handler_mark;

// Builds a route whose method mask defaults to 1, the GET bit (2 is POST, 4 is HEAD). The pattern
// goes in as a bare pointer, so a string built at run time has to live as long as the route is in
// use.
K_ROUTE route(const char *pattern, uint32_t methods = 1) { return K_ROUTE{methods, pattern, &handler_mark, nullptr}; }

// Ties a router to a scope: a failed ASSERT returns from the test at once, and the destructor
// still frees the router then.
struct Router {
    Router() : r(k_router_new()) {}
    ~Router() { k_router_free(&r); }
    K_ROUTER *r;
};

// Passes the path with its length instead of as a C string, so a path with a NUL byte inside
// reaches the router whole. A null `allowed` is accepted for callers that do not ask for the
// method set.
int match(K_ROUTER *r, int method, const std::string &path, K_ROUTER_MATCH *m, uint32_t *allowed = nullptr) {
    return k_router_match(r, method, path.data(), path.size(), m, allowed);
}

std::string param(const K_ROUTER_MATCH &m, const char *name) {
    size_t n = 0;
    const char *v = k_router_param(&m, name, &n);
    return v ? std::string(v, n) : "<none>";
}

}  // namespace

TEST(HttpRouter, MostSpecificRouteWinsWhateverTheOrder) {
    struct Case {
        std::vector<const char *> patterns;
        const char *path;
        // The router's answers in these tests: 0 for a match, 1 when no route takes the path, 2
        // when routes take the path but not the method, 3 for a path or an argument it refuses.
        int result;
        const char *pattern; /* matched */
    };
    // From most to least specific the types rank: literal, d and hex, int, slug, seg, rest. "/123"
    // fits all four patterns of its row; d3 and hex3 share the top rank there, and d3 wins because
    // it was added first. "/AB" fails hex2 since hex digits must be lower case, and "/a//b" fails
    // "/a/{x}" because the empty piece makes it three segments. In "/x/x%2F" the escaped slash
    // does not split the segment.
    const Case cases[] = {
        {{"/users/{id:int9}", "/users/{name}"}, "/users/42", 0, "/users/{id:int9}"},
        {{"/users/{name}", "/users/{id:int9}"}, "/users/42", 0, "/users/{id:int9}"},
        {{"/users/{name}", "/users/{id:int9}"}, "/users/bob", 0, "/users/{name}"},
        {{"/files/{p:rest}", "/files/readme"}, "/files/readme", 0, "/files/readme"},
        {{"/files/{p:rest}", "/files/readme"}, "/files/a/b%20c", 0, "/files/{p:rest}"},
        {{"/files/{p:rest}", "/files/readme"}, "/files/", 1, nullptr},
        {{"/a"}, "/a/", 1, nullptr},
        {{"/a/"}, "/a/", 0, "/a/"},
        {{"/"}, "/", 0, "/"},
        {{"/{s:slug}", "/{n:d3}", "/{h:hex3}", "/{i:int5}"}, "/123", 0, "/{n:d3}"},
        {{"/{s:slug}", "/{i:int5}"}, "/123", 0, "/{i:int5}"},
        {{"/{s:slug}", "/{x}"}, "/abc", 0, "/{s:slug}"},
        {{"/{s:slug}", "/{x}"}, "/ABC", 0, "/{x}"},
        {{"/{h:hex2}"}, "/AB", 1, nullptr},
        {{"/{p:rest}", "/a/{x}"}, "/a/b", 0, "/a/{x}"},
        {{"/a/{x}"}, "/a//b", 1, nullptr},
        {{"/x/{v}"}, "/x/x%2F", 0, "/x/{v}"},
    };
    for (const Case &c : cases) {
        Router rt;
        // Filled completely before the add: the router hands back pointers to these very elements,
        // so the vector must not grow while the matches are being read.
        std::vector<K_ROUTE> defs;
        for (const char *p : c.patterns) defs.push_back(route(p));
        ASSERT_EQ(k_router_add(rt.r, defs.data(), defs.size()), 1);
        K_ROUTER_MATCH m;
        EXPECT_EQ(match(rt.r, K_HTTP_GET, c.path, &m), c.result) << c.path;
        // m.route is read only after a result of 0; for the rows that match nothing the expected
        // pattern is null.
        if (c.result == 0) {
            EXPECT_STREQ(m.route->pattern, c.pattern) << c.path;
        }
    }
}

// Matching works on the path as sent, and the values are decoded afterwards. That is why a decoded
// value can hold a '/' although the placeholder covers a single segment.
TEST(HttpRouter, ValuesAreDecoded) {
    Router rt;
    const K_ROUTE defs[] = {route("/files/{p:rest}"), route("/x/{v}/{w:int3}")};
    ASSERT_EQ(k_router_add(rt.r, defs, 2), 1);
    K_ROUTER_MATCH m;
    ASSERT_EQ(match(rt.r, K_HTTP_GET, "/files/a/b%20c", &m), 0);
    EXPECT_EQ(param(m, "p"), "a/b c");
    // Traced: "x%2F+%C3%A9" becomes "x/+" and the two UTF-8 bytes C3 A9. The '+' stays a '+',
    // since the form rule that turns it into a space does not apply to paths. "12" fits int3,
    // which takes one to three digits.
    ASSERT_EQ(match(rt.r, K_HTTP_GET, "/x/x%2F+%C3%A9/12", &m), 0);
    EXPECT_EQ(m.nb_params, 2u);
    EXPECT_EQ(param(m, "v"), "x/+\xC3\xA9");
    EXPECT_EQ(param(m, "w"), "12");
    // `p` belonged to the previous match, which used the same structure: a new match must not
    // leave older parameters to be found. The next line shows that names are compared with their
    // case.
    EXPECT_EQ(param(m, "p"), "<none>");
    EXPECT_EQ(param(m, "V"), "<none>");
    // Starts at 9 so that the 0 below proves the length was written even though there was no match
    // to look in.
    size_t n = 9;
    EXPECT_EQ(k_router_param(nullptr, "v", &n), nullptr);
    EXPECT_EQ(n, 0u);
}

// The router picks the most specific route among those that take the request's method, and reports
// the allowed set only when a path is known but none of its routes takes the method.
TEST(HttpRouter, MethodsAllowedSetAndAllowHeader) {
    Router rt;
    const K_ROUTE defs[] = {route("/g", 1), route("/p", 2), route("/both/{x}", 1), route("/both/{y:int2}", 2)};
    ASSERT_EQ(k_router_add(rt.r, defs, 4), 1);
    K_ROUTER_MATCH m;
    // A value the router would not produce, so the first check for 0 shows that a successful match
    // writes the mask too.
    uint32_t allowed = 99;
    EXPECT_EQ(match(rt.r, K_HTTP_HEAD, "/g", &m, &allowed), 0);
    EXPECT_EQ(allowed, 0u);
    EXPECT_EQ(match(rt.r, K_HTTP_POST, "/g", &m, &allowed), 2);
    // The GET route counts for HEAD as well: 1 | 4 = 5. A POST route adds nothing, so "/p" reports
    // a plain 2.
    EXPECT_EQ(allowed, 5u);
    EXPECT_EQ(match(rt.r, K_HTTP_GET, "/p", &m, &allowed), 2);
    EXPECT_EQ(allowed, 2u);
    // Both patterns fit "/both/12". POST goes to the int2 route; GET goes to the less specific
    // {x}, because the int2 route does not take GET. Ranking before filtering by method would
    // answer 2 here.
    EXPECT_EQ(match(rt.r, K_HTTP_POST, "/both/12", &m, &allowed), 0);
    EXPECT_STREQ(m.route->pattern, "/both/{y:int2}");
    EXPECT_EQ(match(rt.r, K_HTTP_GET, "/both/12", &m, &allowed), 0);
    EXPECT_STREQ(m.route->pattern, "/both/{x}");
    EXPECT_EQ(match(rt.r, K_HTTP_POST, "/nothing", &m, &allowed), 1);
    EXPECT_EQ(allowed, 0u);
    struct Case {
        uint32_t mask;
        const char *text;
    };
    // The names come in one fixed order, GET, HEAD, POST, whatever bits are set, and the GET bit
    // brings HEAD along: 1 and 5 give the same text. An empty mask succeeds with an empty text.
    const Case cases[] = {{1, "GET, HEAD"}, {5, "GET, HEAD"}, {2, "POST"}, {3, "GET, HEAD, POST"}, {7, "GET, HEAD, POST"},
                          {4, "HEAD"}, {6, "HEAD, POST"}, {0, ""}};
    for (const Case &c : cases) {
        char buf[32];
        ASSERT_EQ(k_router_allow_header(c.mask, buf, sizeof buf), 1);
        EXPECT_STREQ(buf, c.text) << c.mask;
    }
    // "GET, HEAD" is 9 characters, so 9 bytes have no room for the terminator and 10 are just
    // enough. The function refuses a buffer that is too small instead of cutting the list.
    char tiny[9];
    EXPECT_EQ(k_router_allow_header(1, tiny, sizeof tiny), 0);
    char fits[10];
    EXPECT_EQ(k_router_allow_header(1, fits, sizeof fits), 1);
    EXPECT_EQ(k_router_allow_header(1, nullptr, 10), 0);
}

// Separates malformed paths (3) from well-formed ones that no route takes (1), so that a caller
// can tell a bad request from a missing page.
TEST(HttpRouter, BadAndUnknownPaths) {
    Router rt;
    K_ROUTER_MATCH m;
    EXPECT_EQ(match(rt.r, K_HTTP_GET, "/x", &m), 1); /* no routes */
    const K_ROUTE defs[] = {route("/{x}")};
    ASSERT_EQ(k_router_add(rt.r, defs, 1), 1);
    // 33 segments: well formed but taken by no route, hence 1 and not 3.
    std::string deep;
    for (int i = 0; i < 33; i++) deep += "/a";
    struct Case {
        std::string path;
        int result;
    };
    // Refused are an escape cut short, one that is not hexadecimal, an escaped or raw NUL, bytes
    // that are not UTF-8 once decoded (C3 28, FF), a path without its leading '/', an empty one
    // and one of 2049 bytes. The raw NUL needs the explicit length 4: without it the string would
    // end at "/a", which matches.
    const Case cases[] = {{"/x%2", 3},      {"/x%00", 3},  {"/x%C3%28", 3},   {"/x%zz", 3}, {"x", 3},
                          {"", 3},          {deep, 1},     {"/" + std::string(2048, 'a'), 3}, {"/x%41", 0},
                          {std::string("/a\0b", 4), 3}, {"/%FF", 3}};
    for (const Case &c : cases) EXPECT_EQ(match(rt.r, K_HTTP_GET, c.path, &m), c.result) << c.path;
    // A missing router or a missing place for the result is answered like a bad path, with 3.
    EXPECT_EQ(k_router_match(nullptr, 0, "/", 1, &m, nullptr), 3);
    EXPECT_EQ(k_router_match(rt.r, 0, "/", 1, nullptr, nullptr), 3);
}

// A batch is taken whole or not at all: each case puts a valid route ahead of the refused one and
// expects a count of 0 afterwards.
TEST(HttpRouter, RefusedPatternsNameTheirReasonAndAddNothing) {
    struct Case {
        K_ROUTE def;
        const char *reason;
    };
    // 2049 bytes with the slash. This string and the two after it must outlive `cases`, whose
    // routes point into them.
    const std::string long_pattern = "/" + std::string(2048, 'a');
    std::string many;
    for (int i = 0; i < 33; i++) many += "/a";
    const std::string nine = "/{a}/{b}/{c}/{d}/{e}/{f}/{g}/{h}/{i}";
    // Several rows sit just past a bound that the accepted pattern at the end of this test
    // reaches: d19 against d18, hex65 against hex64. The long placeholder name has 32 characters.
    // Type names are case-sensitive and need their number, so "D5" and "int" are both unknown.
    const Case cases[] = {
        {route("/a//b"), "empty segment ('//')"},
        {route("/a/b{c}"), "literal holds a byte outside visible ASCII, or % { } ? #"},
        {route("/{Id}"), "placeholder name is not [a-z0-9_]"},
        {route("/{id:D5}"), "unknown placeholder type"},
        {route("/{a}/{a}"), "duplicate placeholder name"},
        {route("/{x:rest}/y"), "{...:rest} must be the last segment"},
        {route("/{x:rest}/"), "{...:rest} takes the trailing '/' itself"},
        {route("/{id:hex65}"), "unknown placeholder type"},
        {route("/{id:d19}"), "unknown placeholder type"},
        {route("/{id:int}"), "unknown placeholder type"},
        {route("/{id:}"), "unknown placeholder type"},
        {route("/{}"), "placeholder name empty or too long"},
        {route("/{abcdefghijklmnopqrstuvwxyz123456}"), "placeholder name empty or too long"},
        {route("/{a"), "a placeholder fills its whole segment"},
        {route("/a%20"), "literal holds a byte outside visible ASCII, or % { } ? #"},
        {route(nine.c_str()), "too many placeholders"},
        {route(many.c_str()), "too many segments"},
        {route(long_pattern.c_str()), "pattern too long"},
        {route("a"), "a pattern starts with '/'"},
        {route(nullptr), "a pattern starts with '/'"},
        {route("/a", 0), "no method or no handler"},
        {K_ROUTE{1, "/a", nullptr, nullptr}, "no method or no handler"},
        {route("/a", 8), "unknown method bit"},
    };
    for (const Case &c : cases) {
        Router rt;
        const K_ROUTE batch[] = {route("/ok"), c.def};
        // Set up before the add, since the reason for a refusal is given in the log and the return
        // value is just 0.
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(k_router_add(rt.r, batch, 2), 0) << c.reason;
        // A null pattern is expected in the log as "(null)", and must not be handed to
        // std::string, which cannot be built from a null pointer.
        std::string shown = c.def.pattern ? c.def.pattern : "(null)";
        /* The log shows a long pattern cut, with its length. */
        if (shown.size() > K_LOG_ARG_MAX)
            shown = shown.substr(0, K_LOG_ARG_MAX) + "\xe2\x80\xa6 (" + std::to_string(shown.size()) + " bytes)";
        EXPECT_TRUE(log.contains("router: route '" + shown + "' refused: " + c.reason)) << log.text();
        EXPECT_EQ(k_router_count(rt.r), 0u);
    }
    Router rt;
    // One pattern with all the placeholder types, the numbered ones at large widths that are still
    // accepted, and with rest in last place, where alone it is allowed.
    const K_ROUTE good[] = {route("/{id:d18}/{h:hex64}/{i:int18}/{s:slug}/{v:seg}/{r:rest}")};
    EXPECT_EQ(k_router_add(rt.r, good, 1), 1);
    // Adding zero routes succeeds and changes nothing: the count below is still 1.
    EXPECT_EQ(k_router_add(rt.r, good, 0), 1);
    EXPECT_EQ(k_router_count(rt.r), 1u);
    // The router returns the caller's own element, not a copy, so the array has to stay in place
    // while routes are looked up. An index past the end gives null.
    EXPECT_EQ(k_router_route_at(rt.r, 0), &good[0]);
    EXPECT_EQ(k_router_route_at(rt.r, 1), nullptr);
}

// Two routes are ambiguous when some path fits both, their segments have the same ranks and they
// share a method. Adding such a pair still succeeds; it takes the separate check to report it.
TEST(HttpRouter, AmbiguityCheck) {
    struct Case {
        const char *a, *b;
        uint32_t ma, mb;
        bool ambiguous;
    };
    // d4 and d5 cannot fit the same text, while int4 and int9 both take "12" and hex4 and d4 both
    // take "1234". GET (1) and HEAD (4) collide because a GET route answers HEAD too; GET and POST
    // do not. A rest and a seg differ in rank, so the order between them is settled.
    const Case cases[] = {
        {"/a/{x}", "/a/{y:seg}", 1, 1, true}, {"/a/{x:d4}", "/a/{y:d5}", 1, 1, false},
        {"/a/{x:int4}", "/a/{y:int9}", 1, 1, true}, {"/a/{x}", "/a/{y}", 1, 2, false},
        {"/a/{x}", "/a/{y}", 1, 4, true}, {"/", "/", 2, 2, true}, {"/a", "/b", 1, 1, false},
        {"/a/{x:hex4}", "/a/{y:d4}", 1, 1, true}, {"/a/{r:rest}", "/a/{x}", 1, 1, false},
        {"/a/", "/a", 1, 1, false},
    };
    for (const Case &c : cases) {
        Router rt;
        const K_ROUTE defs[] = {route(c.a, c.ma), route(c.b, c.mb)};
        ASSERT_EQ(k_router_add(rt.r, defs, 2), 1);
        // Starts with text in it, so that the empty string expected for a clear result proves the
        // check wrote to the buffer.
        char msg[256] = "junk";
        EXPECT_EQ(k_router_check(rt.r, msg, sizeof msg), c.ambiguous ? 0 : 1) << c.a << " " << c.b;
        if (c.ambiguous)
            EXPECT_EQ(std::string(msg), "'" + std::string(c.a) + "' and '" + c.b + "' match the same paths with the same specificity");
        else
            EXPECT_STREQ(msg, "");
    }
    EXPECT_EQ(k_router_check(nullptr, nullptr, 0), 0);
}

namespace {

/* The reference: a pattern segment as a type and a regular expression. */
struct RefSeg {
    // Lower wins. Between the ends named here, 1 is d or hex, 2 is int and 3 is slug.
    int cls;           /* 0 literal ... 4 seg, 5 rest */
    std::string text;  /* literal */
    // Set for the classes 1 to 4; a literal is compared by its text and a rest takes what is left
    // without a test.
    std::regex re;
    std::string name;
};

// Expects a pattern the router accepts. "/a/{p1:int3}/" gives a literal "a" and a class 2 segment
// named p1 with the expression [0-9]{1,3}. The trailing slash is dropped here; the caller reads it
// from the pattern's last character.
std::vector<RefSeg> ref_compile(const std::string &pattern) {
    std::vector<RefSeg> segs;
    if (pattern == "/") return segs;
    std::string body = pattern.substr(1);
    if (!body.empty() && body.back() == '/') body.pop_back();
    size_t at = 0;
    for (;;) {
        const size_t slash = body.find('/', at);
        const std::string s = body.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        RefSeg r;
        if (s[0] != '{') {
            r.cls = 0;
            r.text = s;
        } else {
            const std::string inner = s.substr(1, s.size() - 2);
            const size_t colon = inner.find(':');
            // Without a colon the length is npos and the whole inner text is the name; the type
            // then defaults to seg.
            r.name = inner.substr(0, colon);
            const std::string type = colon == std::string::npos ? "seg" : inner.substr(colon + 1);
            std::smatch w;
            if (type == "slug") {
                r.cls = 3;
                r.re = std::regex("[a-z0-9_-]{1,120}");
            } else if (type == "seg") {
                r.cls = 4;
                r.re = std::regex("[^/]{1,255}");
            } else if (type == "rest") {
                r.cls = 5;
            } else if (std::regex_match(type, w, std::regex("(d|hex|int)([0-9]+)"))) {
                const std::string n = w[2];
                r.cls = w[1] == "int" ? 2 : 1;
                // d2 becomes [0-9]{2}, hex2 becomes [0-9a-f]{2} and int3 becomes [0-9]{1,3}: d and
                // hex fix the length, int sets a maximum.
                r.re = std::regex(w[1] == "hex" ? "[0-9a-f]{" + n + "}" : w[1] == "d" ? "[0-9]{" + n + "}" : "[0-9]{1," + n + "}");
            }
        }
        segs.push_back(r);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return segs;
}

// Needs a non-empty path. Empty pieces are kept, as the rules count them: "/a//b" gives "a", "",
// "b", and "//" gives one empty segment with the trailing flag set. "/" gives no segment at all.
std::vector<std::string> ref_split(const std::string &path, bool *trailing) {
    std::vector<std::string> segs;
    *trailing = path.back() == '/';
    if (path == "/") return segs;
    std::string body = path.substr(1);
    if (*trailing) body.pop_back();
    size_t at = 0;
    for (;;) {
        const size_t slash = body.find('/', at);
        segs.push_back(body.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return segs;
}

bool ref_matches(const std::vector<RefSeg> &route, bool route_trailing, const std::vector<std::string> &path,
                 bool path_trailing) {
    // A rest in last place lifts the demand for equal counts and equal trailing slashes, but it
    // needs a segment of its own: "/files/{p:rest}" has two, and "/files/" splits into just one,
    // so it does not match.
    const bool rest = !route.empty() && route.back().cls == 5;
    if (!((route.size() == path.size() && route_trailing == path_trailing) || (rest && path.size() >= route.size())))
        return false;
    for (size_t i = 0; i < route.size(); i++) {
        if (route[i].cls == 5) break;
        // Compares the piece as it stands in the path, before decoding: "%41" therefore fits seg
        // but not slug.
        if (route[i].cls == 0 ? route[i].text != path[i] : !std::regex_match(path[i], route[i].re)) return false;
    }
    return true;
}

// Expects two hexadecimal digits after each '%', which holds for the pieces the random test uses.
// The extra step of 2 skips the digits, so "%2F" yields one '/'.
std::string ref_decode(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%') {
            out += (char)std::stoi(s.substr(i + 1, 2), nullptr, 16);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

TEST(HttpRouter, RandomRoutesAgreeWithBruteForceRanking) {
    // A fixed seed, and plain remainders instead of the library's distributions, whose results may
    // differ between implementations: a failing round comes back on the next run.
    std::mt19937 rng(20261217);
    /* Literals longer than a word, and ones that differ only past their eighth byte, reach the
       router's byte comparison as well as its word one. */
    const std::vector<std::string> literals = {"a", "b", "10", "abc", "abcdefgh", "longer-literal-x", "longer-literal-y"};
    // The empty entry stands for a placeholder without a type, which counts as seg.
    const std::vector<std::string> types = {"d2", "hex2", "int3", "slug", "seg", ""};
    // Near misses are deliberate: "abcdefgi" differs from a literal in its eighth byte,
    // "longer-literal-z" in its last, and "7" fits int3 but not d2. The empty piece makes double
    // slashes.
    const std::vector<std::string> pieces = {"a",  "b",  "10", "abc", "1f", "x-y", "%41", "%2F", "12", "ABC",
                                             "7",  "_",  "",   "abcdefgh", "abcdefgi", "longer-literal-x",
                                             "longer-literal-y", "longer-literal-z"};
    auto pick = [&](const std::vector<std::string> &v) { return v[rng() % v.size()]; };
    int checked = 0, matched = 0;
    for (int round = 0; round < 400; round++) {
        std::vector<std::string> patterns;
        // One round in four may have up to 30 routes, the others up to 7.
        const int nroutes = 1 + (int)(rng() % (round % 4 == 0 ? 30 : 7));
        for (int r = 0; r < nroutes; r++) {
            if (r > 0 && rng() % 8 == 0) {
                /* The same pattern again: the earlier route keeps the tie. */
                patterns.push_back(patterns[rng() % patterns.size()]);
                continue;
            }
            const int nsegs = (int)(rng() % 4);
            std::string p;
            for (int s = 0; s < nsegs; s++) {
                const bool last = s == nsegs - 1;
                if (rng() % 2) {
                    p += "/" + pick(literals);
                } else if (last && rng() % 4 == 0) {
                    // A rest is generated for the last segment alone, since the router refuses it
                    // elsewhere. Naming placeholders by their position keeps the names within a
                    // pattern distinct, which it also demands.
                    p += "/{p" + std::to_string(s) + ":rest}";
                } else {
                    const std::string t = pick(types);
                    p += "/{p" + std::to_string(s) + (t.empty() ? "" : ":" + t) + "}";
                }
            }
            // A pattern without segments becomes "/". A pattern that ends in a rest gets no slash,
            // because the router would refuse it and with it the whole batch.
            if (p.empty() || (rng() % 4 == 0 && p.find(":rest}") == std::string::npos)) p += "/";
            patterns.push_back(p);
        }
        std::vector<K_ROUTE> defs;
        // Masks run from 1 to 7, so there is at least one method and no unknown bit. The routes
        // point into `patterns`, which must not change from here on.
        for (const std::string &p : patterns) defs.push_back(route(p.c_str(), 1 + rng() % 7));
        /* Added in one to three batches: the router rebuilds what it matches with on each. */
        Router rt;
        const size_t batches = 1 + rng() % 3;
        for (size_t b = 0, at = 0; b < batches; b++) {
            // Halves what is left and gives the remainder to the last batch: 7 routes in three
            // batches go in as 3, 2 and 2. With one route the first batches are empty, which the
            // router accepts.
            const size_t n = b + 1 == batches ? defs.size() - at : (defs.size() - at) / 2;
            ASSERT_EQ(k_router_add(rt.r, defs.data() + at, n), 1);
            at += n;
        }
        ASSERT_EQ(k_router_count(rt.r), defs.size());
        std::vector<std::vector<RefSeg>> compiled;
        for (const std::string &p : patterns) compiled.push_back(ref_compile(p));
        for (int q = 0; q < 20; q++) {
            std::string path;
            const int nsegs = (int)(rng() % 5);
            for (int s = 0; s < nsegs; s++) path += "/" + pick(pieces);
            if (path.empty() || rng() % 4 == 0) path += "/";
            const int method = (int)(rng() % 3);
            bool trailing;
            const std::vector<std::string> segs = ref_split(path, &trailing);
            int best = -1;
            uint32_t union_methods = 0;
            for (size_t r = 0; r < defs.size(); r++) {
                const bool rtrail = patterns[r].back() == '/';
                if (!ref_matches(compiled[r], rtrail, segs, trailing)) continue;
                uint32_t m = defs[r].methods;
                // Spelled out again here so that the reference does not lean on the router for the
                // rule that GET includes HEAD.
                if (m & 1) m |= 4;
                // Collected before the method is tested: the allowed set covers the routes that
                // fit the path, including those that refuse this method.
                union_methods |= m;
                if (!(m & (1u << method))) continue;
                if (best < 0) {
                    best = (int)r;
                    continue;
                }
                const auto &a = compiled[best], &b = compiled[r];
                // The first segment whose class differs decides. For "/a/10", "/a/{p1}" beats
                // "/{p0}/10", since the literal comes earlier. Equal classes all along keep the
                // earlier route. The shorter length is enough: of two routes that match one path,
                // the shorter ends in a rest, and the classes differ there.
                for (size_t i = 0; i < std::min(a.size(), b.size()); i++) {
                    if (a[i].cls != b[i].cls) {
                        if (b[i].cls < a[i].cls) best = (int)r;
                        break;
                    }
                }
            }
            K_ROUTER_MATCH m;
            uint32_t allowed = 0;
            const int got = match(rt.r, method, path, &m, &allowed);
            const int want = best >= 0 ? 0 : union_methods ? 2 : 1;
            ASSERT_EQ(got, want) << path << " method " << method;
            checked++;
            if (want == 2) {
                EXPECT_EQ(allowed, union_methods) << path;
            }
            if (want != 0) continue;
            matched++;
            // Compares addresses, not pattern texts, so a duplicate pattern chosen from the wrong
            // place in the list is noticed.
            ASSERT_EQ(m.route, &defs[best]) << path << " got " << m.route->pattern << " want " << patterns[best];
            const auto &ref = compiled[best];
            for (size_t i = 0; i < ref.size(); i++) {
                if (ref[i].cls == 0) continue;
                std::string raw = segs[i];
                if (ref[i].cls == 5) {
                    size_t off = 1;
                    // A rest's value is cut from the path itself, so its slashes are kept,
                    // including a trailing one. For "/a/{p1:rest}" and "/a/10/b" the offset is 1 +
                    // 2 = 3, and the value is "10/b".
                    for (size_t k = 0; k < i; k++) off += segs[k].size() + 1;
                    raw = path.substr(off);
                }
                EXPECT_EQ(param(m, ref[i].name.c_str()), ref_decode(raw)) << path << " " << patterns[best];
            }
        }
    }
    // Guards the test itself: if the generators were changed so that hardly anything matched, the
    // comparisons above would pass without showing much.
    EXPECT_GT(matched, 100);
    std::printf("%d paths checked, %d matched\n", checked, matched);
}
