/*
 * Checks a cookie jar that takes Set-Cookie texts together with the host they came from and builds
 * the Cookie header for a request. Each test owns a Jar, fills it with
 * k_cookiejar_add_from_header, and then either reads the stored records through at or asks header
 * which cookies would be sent. Storing and sending are separate decisions: an expired cookie is
 * kept in the list but left out of the header. The last test runs these calls on one jar from
 * several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "k_cookies.h"
#include "k_test_data.h"

namespace {

using ktest::content;

struct Jar {
    K_COOKIE_JAR *j = k_cookiejar_new();
    ~Jar() { k_cookiejar_free(&j); }
    std::string header(const char *host, const char *path = "/", int secure = 0) {
        // The built string belongs to the caller, so it is copied out and freed here. A null
        // result, which means that no cookie fits, becomes a marker text.
        K_STR *h = k_cookiejar_build_header(j, host, path, secure);
        if (!h) return "<NULL>";
        std::string s = content(h);
        free_kstr(h);
        return s;
    }
    // Walks the list i steps from its start and gives nullptr past the end. It returns the jar's
    // own record and takes no lock, so it is for tests with one thread and should be called again
    // after the jar changes.
    const K_COOKIE *at(size_t i) {
        LIST_NODE *n = j->cookies->start;
        while (n && i--) n = n->next;
        return n ? static_cast<const K_COOKIE *>(n->ptr) : nullptr;
    }
};

TEST(CookieJar, StoresAttributes) {
    Jar jar;
    k_cookiejar_add_from_header(jar.j, "sid=abc; Path=/app; Secure; HttpOnly", "h");
    ASSERT_EQ(k_cookiejar_count(jar.j), 1u);
    const K_COOKIE *c = jar.at(0);
    EXPECT_STREQ(c->name, "sid");
    EXPECT_STREQ(c->value, "abc");
    EXPECT_STREQ(c->domain, "h");
    EXPECT_STREQ(c->path, "/app");
    EXPECT_EQ(c->secure, 1);
    EXPECT_EQ(c->httponly, 1);
    // Zero stands for a cookie without an expiry time.
    EXPECT_EQ(c->expires, 0);

    // Neither text has a name=value pair in front, so nothing is stored.
    k_cookiejar_add_from_header(jar.j, "novalue", "h");
    k_cookiejar_add_from_header(jar.j, ";;", "h");
    EXPECT_EQ(k_cookiejar_count(jar.j), 1u);
    // Only the first pair is the cookie. The later q="x" is an unknown attribute and is dropped,
    // so the count rises by one; an empty value is allowed.
    k_cookiejar_add_from_header(jar.j, "  a=; ;q=\"x\"", "h");
    ASSERT_EQ(k_cookiejar_count(jar.j), 2u);
    EXPECT_STREQ(jar.at(1)->name, "a");
    EXPECT_STREQ(jar.at(1)->value, "");
    // The value starts after the first equals sign and keeps its quotes and the second equals
    // sign.
    k_cookiejar_add_from_header(jar.j, "q=\"quoted=v\"", "h");
    EXPECT_STREQ(jar.at(2)->value, "\"quoted=v\"");
    k_cookiejar_add_from_header(NULL, "a=1", "h");
    k_cookiejar_add_from_header(jar.j, NULL, "h");
    k_cookiejar_add_from_header(jar.j, "a=1", NULL);
    EXPECT_EQ(k_cookiejar_count(jar.j), 3u);
}

// Name and domain identify a cookie, with the domain compared without regard to case; the path is
// not part of the key. The new a takes over position 0, so it still comes ahead of b in the
// header.
TEST(CookieJar, SameNameAndDomainReplacesInPlace) {
    Jar jar;
    k_cookiejar_add_from_header(jar.j, "a=1", "h");
    k_cookiejar_add_from_header(jar.j, "b=1", "h");
    k_cookiejar_add_from_header(jar.j, "a=2; Path=/x", "H");
    EXPECT_EQ(k_cookiejar_count(jar.j), 2u);
    EXPECT_STREQ(jar.at(0)->value, "2");
    EXPECT_STREQ(jar.at(0)->path, "/x");
    k_cookiejar_add_from_header(jar.j, "a=3", "other");
    EXPECT_EQ(k_cookiejar_count(jar.j), 3u);
    EXPECT_EQ(jar.header("h", "/x"), "a=2; b=1");
}

TEST(CookieJar, DomainRules) {
    struct Case {
        const char *set_cookie, *from;
        bool stored;
        const char *domain;
    } stores[] = {
        {"a=1; Domain=b.test", "a.test", false, ""},
        {"a=1; Domain=d.test", "w.d.test", true, "d.test"},
        {"a=1; Domain=.d.test", "w.d.test", true, ".d.test"},
        {"a=1; domain=D.TEST", "d.test", true, "D.TEST"},
        {"a=1; Domain=d.test", "xd.test", false, ""},
    };
    for (const auto &c : stores) {
        SCOPED_TRACE(std::string(c.set_cookie) + " from " + c.from);
        Jar jar;
        k_cookiejar_add_from_header(jar.j, c.set_cookie, c.from);
        ASSERT_EQ(k_cookiejar_count(jar.j), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_STREQ(jar.at(0)->domain, c.domain);
        }
    }
    struct Send {
        const char *domain, *host;
        bool sent;
    } sends[] = {
        {".d.test", "d.test", true},  {".d.test", "w.d.test", true}, {".d.test", "xd.test", false},
        {"d.test", "d.test", true},   {"d.test", "w.d.test", false}, {".d.test", "W.D.TEST", true},
    };
    for (const auto &s : sends) {
        SCOPED_TRACE(std::string(s.domain) + " to " + s.host);
        Jar jar;
        // The cookie is set from the domain itself without its leading dot, so that storing
        // succeeds and only the sending rule is under test.
        k_cookiejar_add_from_header(jar.j, (std::string("c=1; Domain=") + s.domain).c_str(),
                                    s.domain[0] == '.' ? s.domain + 1 : s.domain);
        ASSERT_EQ(k_cookiejar_count(jar.j), 1u);
        EXPECT_EQ(jar.header(s.host), s.sent ? "c=1" : "<NULL>");
    }
}

TEST(CookieJar, PathSecureAndOrder) {
    Jar jar;
    k_cookiejar_add_from_header(jar.j, "a=1", "h");
    k_cookiejar_add_from_header(jar.j, "p=2; Path=/a", "h");
    k_cookiejar_add_from_header(jar.j, "s=3; Secure", "h");
    EXPECT_EQ(jar.header("h", "/"), "a=1");
    EXPECT_EQ(jar.header("h", "/ab"), "a=1; p=2") << "a plain prefix test";
    EXPECT_EQ(jar.header("h", "/a", 1), "a=1; p=2; s=3");
    // A null path turns the path filter off, so p is sent as well; s is still held back because
    // the request is not secure.
    EXPECT_EQ(jar.header("h", NULL, 0), "a=1; p=2");
    EXPECT_EQ(jar.header("nobody"), "<NULL>");
    EXPECT_EQ(k_cookiejar_build_header(NULL, "h", "/", 0), nullptr);
    EXPECT_EQ(k_cookiejar_build_header(jar.j, NULL, "/", 0), nullptr);
}

TEST(CookieJar, MaxAge) {
    Jar jar;
    // Taken before the cookies are added, so it is a lower bound for their expiry times; the upper
    // bound leaves two seconds for a slow run.
    const int64_t now = (int64_t)time(NULL);
    k_cookiejar_add_from_header(jar.j, "zero=1; Max-Age=0", "h");
    k_cookiejar_add_from_header(jar.j, "neg=1; Max-Age=-5", "h");
    k_cookiejar_add_from_header(jar.j, "far=1; Max-Age=99999999999999999999999", "h");
    k_cookiejar_add_from_header(jar.j, "hour=1; max-age=3600", "h");
    k_cookiejar_add_from_header(jar.j, "past=1; Max-Age=-99999999999999999999", "h");
    // All five are stored, even the expired ones; building the header is what filters them.
    ASSERT_EQ(k_cookiejar_count(jar.j), 5u);
    EXPECT_GE(jar.at(0)->expires, now);
    EXPECT_LE(jar.at(0)->expires, now + 2);
    EXPECT_EQ(jar.at(2)->expires, INT64_MAX) << "saturates instead of wrapping";
    EXPECT_GE(jar.at(3)->expires, now + 3600);
    EXPECT_GT(jar.at(4)->expires, 0) << "a cookie far in the past must not read as 'never expires'";
    const std::string h = jar.header("h");
    EXPECT_EQ(h.find("neg="), std::string::npos);
    EXPECT_EQ(h.find("past="), std::string::npos);
    EXPECT_NE(h.find("far=1"), std::string::npos);
    EXPECT_NE(h.find("hour=1"), std::string::npos);
    /* Max-Age=0 is sent only within the second it was set. */
    if ((int64_t)time(NULL) == jar.at(0)->expires) {
        // The clock is read after the header was built. If it still shows the expiry second now,
        // that second had not passed during the build either.
        EXPECT_NE(h.find("zero=1"), std::string::npos);
    }
}

TEST(CookieJar, RemoveAndClear) {
    Jar jar;
    k_cookiejar_add_from_header(jar.j, "a=1", "x.test");
    k_cookiejar_add_from_header(jar.j, "a=2; Path=/p", "y.test");
    k_cookiejar_add_from_header(jar.j, "b=1", "x.test");
    // The domain fits but the path does not, so nothing goes. A null domain or path matches
    // anything, as the call with two nulls shows by removing a from x.test and z.test; a null name
    // matches nothing.
    EXPECT_EQ(k_cookiejar_remove(jar.j, "a", "Y.TEST", "/q"), 0u);
    EXPECT_EQ(k_cookiejar_remove(jar.j, "a", "Y.TEST", "/p"), 1u);
    k_cookiejar_add_from_header(jar.j, "a=3", "z.test");
    EXPECT_EQ(k_cookiejar_remove(jar.j, "a", NULL, NULL), 2u);
    EXPECT_EQ(k_cookiejar_count(jar.j), 1u);
    EXPECT_EQ(k_cookiejar_remove(jar.j, NULL, NULL, NULL), 0u);
    k_cookiejar_clear(jar.j);
    EXPECT_EQ(k_cookiejar_count(jar.j), 0u);
    EXPECT_EQ(k_cookiejar_count(NULL), 0u);
    K_COOKIE_JAR *none = NULL;
    k_cookiejar_free(&none);
}

/* Writers, readers, removers and a clearer on one jar at once (run under ThreadSanitizer too). */
TEST(CookieJar, ThreadsShareOneJar) {
    Jar jar;
    // Threads spin on this flag until all have been created, so that their work overlaps.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 300; i++) {
                // i % 20 gives the names c0 to c19, shared by the four writers, so they keep
                // replacing each other's cookies.
                const std::string c = "c" + std::to_string(i % 20) + "=" + std::to_string(t) + "; Path=/";
                k_cookiejar_add_from_header(jar.j, c.c_str(), "t.test");
                if (i % 50 == 0) k_cookiejar_remove(jar.j, "c3", NULL, NULL);
            }
        });
    std::atomic<size_t> built{0};
    for (int t = 0; t < 3; t++)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 300; i++) {
                K_STR *h = k_cookiejar_build_header(jar.j, "t.test", "/", 0);
                if (h) {
                    // Counted but not checked, because the clearer may empty the jar just before
                    // any build.
                    built++;
                    free_kstr(h);
                }
                (void)k_cookiejar_count(jar.j);
            }
        });
    threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 5; i++) k_cookiejar_clear(jar.j);
    });
    go = true;
    // Joining comes before the final checks and before jar goes out of scope, as the threads hold
    // references to it.
    for (auto &th : threads) th.join();
    EXPECT_LE(k_cookiejar_count(jar.j), 20u) << "one cookie per name and domain";
    k_cookiejar_add_from_header(jar.j, "c0=final", "t.test");
    EXPECT_NE(jar.header("t.test").find("c0=final"), std::string::npos);
}

}  // namespace
