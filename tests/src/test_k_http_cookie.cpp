/* Server-side cookies: Cookie header walks, Set-Cookie values and their refusals as tables, and
   every built value loaded by python3's http.cookies.SimpleCookie. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_http_cookie.h"
#include "k_test_support.h"

namespace {

std::string get(const std::string &header, const char *name) {
    size_t n = 99;
    const char *v = k_http_cookie_get(header.data(), header.size(), name, &n);
    return v ? std::string(v, n) : "<none>";
}

// A cookie without attributes. The initialiser is positional and must follow the field order of
// K_HTTP_SET_COOKIE; the -1 is max_age and means that no Max-Age is written, whereas 0 would write
// one.
K_HTTP_SET_COOKIE cookie(const char *name, const char *value) {
    return K_HTTP_SET_COOKIE{name, value, nullptr, nullptr, -1, 0, 0, 0};
}

std::string build(const K_HTTP_SET_COOKIE &c) {
    K_STR *s = nullptr;
    // Nothing needs freeing here, because a refused build leaves a NULL string NULL.
    if (!k_http_set_cookie_build(&s, &c)) return "<refused>";
    std::string out(s->data, s->written);
    free_kstr(s);
    return out;
}

}  // namespace

// The lookup returns the first match while the count covers all of them: "a=1; b=2;  a=3" gives
// "1" and 2. Names are case-sensitive, a pair is split at its first '=', blanks and tabs around
// name and value are trimmed, and quotes stay part of the value. A name containing a blank is not
// found, even when the header holds the same text.
TEST(HttpCookie, HeaderWalk) {
    struct Case {
        std::string header;
        const char *name;
        std::string value;
        size_t count;
    };
    const Case cases[] = {
        {"a=1; b=2;  a=3", "a", "1", 2}, {"a=1; b=2;  a=3", "A", "<none>", 0}, {"a=1; b=2;  a=3", "b", "2", 1},
        {"flag; x=y", "flag", "", 1}, {"k = \" v \" ", "k", "\" v \"", 1}, {";;  ; a=1;", "a", "1", 1},
        {"a b=1; ab=2", "ab", "2", 1}, {"a b=1", "a b", "<none>", 0}, {"x=1=2", "x", "1=2", 1},
        {"x=", "x", "", 1}, {"", "x", "<none>", 0}, {"\tx\t=\t9\t", "x", "9", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(get(c.header, c.name), c.value) << c.header << " / " << c.name;
        EXPECT_EQ(k_http_cookie_count(c.header.data(), c.header.size(), c.name), c.count) << c.header;
    }
    // Starting at 7 shows that a miss resets the length to 0.
    size_t n = 7;
    EXPECT_EQ(k_http_cookie_get("a=1", 3, "", &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(k_http_cookie_get(nullptr, 3, "a", &n), nullptr);
    EXPECT_EQ(k_http_cookie_count("a=1", 3, nullptr), 0u);
    /* The header is read only within its length. */
    EXPECT_EQ(get(std::string("a=1; b=2", 3), "b"), "<none>");
}

// The expected strings fix the order and spelling of the attributes, so reordering the builder's
// output breaks this test even where a browser would not care.
TEST(HttpCookie, BuildsAttributesInOrder) {
    K_HTTP_SET_COOKIE c = cookie("id", "abc");
    c.path = "/";
    c.http_only = 1;
    c.same_site = K_HTTP_SAMESITE_LAX;
    EXPECT_EQ(build(c), "id=abc; Path=/; HttpOnly; SameSite=Lax");
    K_HTTP_SET_COOKIE d = cookie("id", "abc");
    // Zero deletes the cookie: Max-Age=0 is joined by an Expires at the epoch. A positive age, as
    // 3600 below, gets no Expires.
    d.max_age = 0;
    EXPECT_EQ(build(d), "id=abc; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
    d.max_age = 3600;
    d.domain = "example.com";
    d.secure = 1;
    d.same_site = K_HTTP_SAMESITE_NONE;
    EXPECT_EQ(build(d), "id=abc; Max-Age=3600; Domain=example.com; Secure; SameSite=None");
    // A NULL value is accepted and written as an empty one, unlike a NULL name.
    EXPECT_EQ(build(cookie("e", nullptr)), "e=");
    // The __Host- prefix demands Secure, Path=/ and no Domain; this cookie meets the three
    // conditions.
    K_HTTP_SET_COOKIE h = cookie("__Host-id", "v");
    h.secure = 1;
    h.path = "/";
    EXPECT_EQ(build(h), "__Host-id=v; Path=/; Secure");
    /* Appends to an existing string. */
    K_STR *s = char_to_kstr("Set-Cookie: ");
    ASSERT_EQ(k_http_set_cookie_build(&s, &c), 1);
    EXPECT_STREQ(s->data, "Set-Cookie: id=abc; Path=/; HttpOnly; SameSite=Lax");
    free_kstr(s);
}

// Each refusal must return 0 and leave the caller's string as it was, so the checks have to finish
// before the first byte is appended, or the append has to be undone.
TEST(HttpCookie, RefusalsTable) {
    struct Case {
        const char *what;
        K_HTTP_SET_COOKIE c;
    };
    // Takes the cookie by value and returns the changed copy, so base stays valid for the
    // following rows.
    auto with = [](K_HTTP_SET_COOKIE c, const std::function<void(K_HTTP_SET_COOKIE &)> &f) {
        f(c);
        return c;
    };
    const K_HTTP_SET_COOKIE base = cookie("id", "abc");
    // Apart from the attribute under test a row is kept valid, so that the refusal can be put down
    // to one rule. A max_age of -2 is refused since -1 is the one negative value with a meaning.
    const Case cases[] = {
        {"name with a blank", cookie("a b", "v")},
        {"empty name", cookie("", "v")},
        {"NULL name", cookie(nullptr, "v")},
        {"value with a blank", cookie("id", "a b")},
        {"value with a comma", cookie("id", "a,b")},
        {"value with a quote", cookie("id", "a\"b")},
        {"value with a backslash", cookie("id", "a\\b")},
        {"value with 0xC3", cookie("id", "\xc3\xa9")},
        {"empty path", with(base, [](K_HTTP_SET_COOKIE &c) { c.path = ""; })},
        {"path with ;", with(base, [](K_HTTP_SET_COOKIE &c) { c.path = "/a;b"; })},
        {"domain with _", with(base, [](K_HTTP_SET_COOKIE &c) { c.domain = "a_b.com"; })},
        {"empty domain", with(base, [](K_HTTP_SET_COOKIE &c) { c.domain = ""; })},
        {"max-age -2", with(base, [](K_HTTP_SET_COOKIE &c) { c.max_age = -2; })},
        {"__Host- with /app", with(cookie("__Host-id", "v"), [](K_HTTP_SET_COOKIE &c) {
             // Secure is set, which leaves the path as the sole reason to refuse.
             c.secure = 1;
             c.path = "/app";
         })},
        {"__Host- with a domain", with(cookie("__Host-id", "v"), [](K_HTTP_SET_COOKIE &c) {
             // Secure and Path=/ satisfy the prefix, so the domain alone is at fault.
             c.secure = 1;
             c.path = "/";
             c.domain = "x.com";
         })},
        {"__Host- not secure", with(cookie("__Host-id", "v"), [](K_HTTP_SET_COOKIE &c) { c.path = "/"; })},
        {"__Secure- not secure", cookie("__Secure-id", "v")},
        {"SameSite=None not secure", with(base, [](K_HTTP_SET_COOKIE &c) { c.same_site = K_HTTP_SAMESITE_NONE; })},
        {"same-site 4", with(base, [](K_HTTP_SET_COOKIE &c) {
             c.same_site = 4;
             // With Secure set, the rule for SameSite=None cannot be what refuses this row.
             c.secure = 1;
         })},
    };
    for (const Case &c : cases) {
        K_STR *s = char_to_kstr("keep");
        EXPECT_EQ(k_http_set_cookie_build(&s, &c.c), 0) << c.what;
        EXPECT_STREQ(s->data, "keep") << c.what;
        free_kstr(s);
    }
    // The capture has to exist before the calls whose messages it collects.
    ktest::LogCapture log(LOG_DEBUG);
    K_STR *s = nullptr;
    EXPECT_EQ(k_http_set_cookie_build(&s, nullptr), 0);
    const K_HTTP_SET_COOKIE bad = cookie("id", "a b");
    EXPECT_EQ(k_http_set_cookie_build(&s, &bad), 0);
    // A refusal does not allocate a string either.
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(log.contains("set-cookie: value byte 0x20 refused"));
}

// Feeds one built cookie per line to Python and compares what its parser understood, an
// independent check on syntax that the fixed strings above cannot give.
TEST(HttpCookie, BuiltValuesLoadInPythonsSimpleCookie) {
    std::vector<K_HTTP_SET_COOKIE> cookies;
    K_HTTP_SET_COOKIE a = cookie("sid", "r4nd0m-T0k3n_~!");
    a.path = "/app";
    a.max_age = 86400;
    a.http_only = 1;
    a.same_site = K_HTTP_SAMESITE_STRICT;
    cookies.push_back(a);
    K_HTTP_SET_COOKIE b = cookie("__Secure-x", "1");
    // Both the __Secure- prefix and SameSite=None require this flag.
    b.secure = 1;
    b.domain = "example.com";
    b.same_site = K_HTTP_SAMESITE_NONE;
    cookies.push_back(b);
    K_HTTP_SET_COOKIE c = cookie("gone", nullptr);
    c.max_age = 0;
    cookies.push_back(c);
    std::string input;
    // A refused build would add the line "<refused>" and show up as a difference in the output.
    for (const auto &k : cookies) input += build(k) + "\n";
    const std::string script =
        "import sys, http.cookies\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    c = http.cookies.SimpleCookie()\n"
        "    c.load(line)\n"
        "    for name, m in c.items():\n"
        "        attrs = ','.join('%s=%s' % (k, m[k]) for k in sorted(m.keys()) if m[k] not in ('', False))\n"
        "        print('%s|%s|%s' % (name, m.value, attrs))\n";
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("load.py"), script);
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input(ktest::python3() + " '" + tmp.file("load.py") + "'", input, &out), 0);
    // The script sorts the attribute names and omits unset ones, so this text does not depend on
    // the builder's order. The comma in the Expires date belongs to the value and is no separator.
    EXPECT_EQ(out,
              "sid|r4nd0m-T0k3n_~!|httponly=True,max-age=86400,path=/app,samesite=Strict\n"
              "__Secure-x|1|domain=example.com,samesite=None,secure=True\n"
              "gone||expires=Thu, 01 Jan 1970 00:00:00 GMT,max-age=0\n");
}
