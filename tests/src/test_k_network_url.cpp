/*
 * Checks URL parsing, building, normalising, reference resolution and percent-coding, partly with
 * tables of worked results and partly against python3's posixpath and urllib. The python
 * comparisons share one path: a script goes into a temporary directory, the inputs go to its
 * standard input one per line, and its output is read back line by line in the same order. Input
 * and answer are paired by position alone, so an input must not contain a newline. Random inputs
 * come from fixed seeds. Parsed records are held by UrlPtr and string results pass through str(),
 * so the checks can be written inline.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_network_url.h"
#include "k_test_data.h"
#include "k_test_support.h"

namespace {

using ktest::content;
using ktest::KstrPtr;

// Holds one parse result for a scope and hands the address of its pointer to k_url_free at the
// end. The arrow does not check for NULL, so a test asserts u.u before it reads a field.
struct UrlPtr {
    K_URL *u;
    explicit UrlPtr(const char *text) : u(k_url_parse(text)) {}
    ~UrlPtr() { k_url_free(&u); }
    K_URL *operator->() const { return u; }
};

// Hands s to a KstrPtr for the length of the call and returns a copy, so a fresh result can be
// passed inline and must not be used afterwards. A NULL result becomes the text "<NULL>", which
// shows up as a plain mismatch instead of a crash.
std::string str(K_STR *s) {
    KstrPtr p(s);
    return p ? content(p.get()) : std::string("<NULL>");
}

TEST(UrlParse, SplitsSchemeHostPortPathQuery) {
    struct Case {
        const char *in, *scheme, *host;
        int port;
        const char *path, *query;
    };
    // Port 0 means that none was written, so an explicit 443 stays 443 even for https. A missing
    // scheme reads as http, but "://h/p" has an empty one. Host case is kept, a '#' stays in the
    // path or query, and a port takes its leading digits: "12ab" gives 12. The query is NULL
    // without a '?'.
    const Case cases[] = {
        {"h.test/x?a=1", "http", "h.test", 0, "/x", "a=1"},
        {"http://h:8080", "http", "h", 8080, "/", NULL},
        {"http://h?q", "http", "h", 0, "/", "q"},
        {"http://h:", "http", "h", 0, "/", NULL},
        {"https://H.Test:443/a/b?c#d", "https", "H.Test", 443, "/a/b", "c#d"},
        {"/only/path?x", "http", "", 0, "/only/path", "x"},
        {"", "http", "", 0, "/", NULL},
        {"://h/p", "", "h", 0, "/p", NULL},
        {"http://h/p#frag/x", "http", "h", 0, "/p#frag/x", NULL},
        {"http://h:12ab/p", "http", "h", 12, "/p", NULL},
        /* User information ends at the authority's last at sign; the host follows it. */
        {"http://user:pw@h.test:81/p", "http", "h.test", 81, "/p", NULL},
        {"http://a@b:c@h.test/p", "http", "h.test", 0, "/p", NULL},
        {"http://h/p?u=a@b", "http", "h", 0, "/p", "u=a@b"},
        /* The port saturates instead of overflowing an int. */
        {"http://h:99999999999999999999/p", "http", "h", INT_MAX, "/p", NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        UrlPtr u(c.in);
        ASSERT_TRUE(u.u);
        EXPECT_STREQ(u->scheme, c.scheme);
        EXPECT_STREQ(u->host, c.host);
        EXPECT_EQ(u->port, c.port);
        EXPECT_STREQ(u->path, c.path);
        if (c.query)
            EXPECT_STREQ(u->query, c.query);
        else
            EXPECT_EQ(u->query, nullptr);
    }
    EXPECT_EQ(k_url_parse(NULL), nullptr);
}

TEST(UrlParse, QueryPairsSkipEmptyPiecesAndKeepTheFirst64) {
    // The query has five pieces between its '&' signs; the empty one in "&&" is skipped, which
    // leaves four. Each piece splits at its first '=', so d keeps "x=y". Both "b" and "c=" get an
    // empty string as value, not NULL.
    UrlPtr u("http://h/p?a=1&b&c=&&d=x=y");
    ASSERT_TRUE(u.u);
    ASSERT_EQ(u->nb_params, 4);
    const char *want[][2] = {{"a", "1"}, {"b", ""}, {"c", ""}, {"d", "x=y"}};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(u->params[i].key, want[i][0]);
        EXPECT_STREQ(u->params[i].value, want[i][1]);
    }
    std::string many = "http://h/?";
    // Makes k0 to k69, six more than are kept. Finding k63 at the last index shows that the
    // surplus is dropped from the end and earlier pairs are not overwritten.
    for (int i = 0; i < 70; i++) many += "k" + std::to_string(i) + "=" + std::to_string(i) + "&";
    UrlPtr m(many.c_str());
    ASSERT_EQ(m->nb_params, K_URL_MAX_PARAMS);
    EXPECT_STREQ(m->params[63].key, "k63");
}

TEST(UrlBuild, DefaultPortsAndMissingFields) {
    // The record lives on the stack and its fields point at literals, so it is never handed to
    // k_url_free. The braces zero whatever the test does not set.
    K_URL rec{};
    rec.scheme = const_cast<char *>("https");
    rec.host = const_cast<char *>("h");
    rec.port = 443;
    rec.path = const_cast<char *>("/a/../b");
    rec.query = const_cast<char *>("q=1");
    // Both calls leave out 443 as the default port of https, but only normalising resolves the
    // dots, from /a/../b to /b.
    EXPECT_EQ(str(k_url_build(&rec)), "https://h/a/../b?q=1");
    EXPECT_EQ(str(k_url_normalize(&rec)), "https://h/b?q=1");
    // Building compares the scheme as written, so "HTTPS" does not count as https and :443 stays.
    // Normalising lowercases the scheme first, and the port goes again.
    rec.scheme = const_cast<char *>("HTTPS");
    EXPECT_EQ(str(k_url_build(&rec)), "HTTPS://h:443/a/../b?q=1");
    EXPECT_EQ(str(k_url_normalize(&rec)), "https://h/b?q=1");
    // With no scheme both fall back to http, for which 80 is the default port. They differ on a
    // missing host: building writes localhost, normalising leaves it empty, hence three slashes. A
    // NULL path becomes "/", and an empty query adds no '?'.
    rec.port = 80;
    rec.scheme = NULL;
    rec.host = NULL;
    rec.path = NULL;
    rec.query = const_cast<char *>("");
    EXPECT_EQ(str(k_url_build(&rec)), "http://localhost/");
    EXPECT_EQ(str(k_url_normalize(&rec)), "http:///");
    EXPECT_EQ(k_url_build(NULL), nullptr);
    EXPECT_EQ(str(k_url_normalize_str("HTTP://Ex.Test:8080/a/./b/../c/?z")), "http://ex.test:8080/a/c/?z");
}

TEST(UrlDotSegments, RemovesDotsAndKeepsATrailingSlash) {
    // Each result starts with a slash, even for an empty or relative input, and runs of slashes
    // count as one. A ".." at the root has nothing to remove and is dropped.
    struct Case {
        const char *in, *want;
    } cases[] = {
        {"a/b/../c", "/a/c"}, {"/a/./b/", "/a/b/"}, {"/a/..", "/"}, {"/a/../", "/"}, {"", "/"},
        {"//a///b", "/a/b"},  {"/../../x", "/x"},   {"/a/b/c/../../..", "/"},
    };
    for (const Case &c : cases) {
        char out[64];
        _url_remove_dot_segments(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.in;
    }
    // Four bytes hold three characters and the terminator, so the output is cut to "/ab" and still
    // ends properly.
    char small[4];
    _url_remove_dot_segments("/abcdef/", small, sizeof small);
    EXPECT_STREQ(small, "/ab");
    // The segments s0 to s255 fill the 256 places and s256 to s299 are not kept; the final ".."
    // then removes s255, leaving s254 last. The input is under 1400 characters, so the 4096-byte
    // buffer cannot be what shortens it.
    std::string deep;
    for (int i = 0; i < 300; i++) deep += "/s" + std::to_string(i);
    char out[4096];
    _url_remove_dot_segments((deep + "/..").c_str(), out, sizeof out);
    EXPECT_NE(std::string(out).find("/s254"), std::string::npos);
    EXPECT_EQ(std::string(out).find("/s255"), std::string::npos) << "256 segments at most, then '..' removes one";
}

/* Whether a path climbs above the root, as it is or percent-decoded, against python3: posixpath's
   normpath of the path made relative keeps a leading ".." exactly when it climbs. The table's
   paths, and random ones of dot, slash and escape pieces. */
TEST(UrlDotSegments, PathsThatClimbAboveTheRootAgainstPython3Normpath) {
    // A path counts as climbing if either its raw or its decoded form does. Raw,
    // "/%61%2fb/../../x" has one segment before two "..", so it climbs; decoded to /a/b/../../x it
    // does not, and the answer is still 1. Decoding happens once: "/%252e%252e/x" becomes
    // "/%2e%2e/x" and stays below the root.
    std::vector<std::string> paths = {
        "/",        "/../x",     "/a/../../x", "/./../x",   "/..",       "/%2e%2e/x", "/%2E%2e/x", "/..%2fx",
        "/.%2e/x",  "/%2e%2e%2fx", "/%61%2fb/../../x", "//..//x", "/a/../b", "/a/%2e%2e/b", "/..a/x", "/.../x",
        "/a/..%2fb", "/%2e/x",   "/a/b/../../c", "/%252e%252e/x", "/%2e%2", "/.%2", "/%zz/../..", "/a/./../..", "",
    };
    // The fixed seed gives the same 400 paths on every run, so a failing path can be reproduced.
    // The slash is listed twice to make separators more frequent.
    std::mt19937 rng(7);
    const char *const pieces[] = {"a", ".", "..", "%2e", "%2E", "%2f", "%2F", "/", "/", "%61", "%25", "%2"};
    for (int i = 0; i < 400; i++) {
        std::string p = "/";
        for (int n = 1 + (int)(rng() % 8); n > 0; n--) p += pieces[rng() % std::size(pieces)];
        paths.push_back(p);
    }
    // Leading slashes are stripped because normpath swallows a ".." at the root of an absolute
    // path, which would hide the climb. The [:-1] drops only the piece after the last newline, so
    // the empty path still gets its own line and answer.
    const std::string script =
        "import posixpath, sys\nfrom urllib.parse import unquote_to_bytes\n"
        "def climbs(p):\n"
        "    n = posixpath.normpath(p.lstrip(b'/') or b'.')\n"
        "    return n == b'..' or n.startswith(b'../')\n"
        "for line in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
        "    print(int(climbs(line) or climbs(unquote_to_bytes(line))))\n";
    std::string input;
    for (const std::string &p : paths) input += p + "\n";
    ktest::TempDir dir;
    ktest::write_file(dir.file("c.py"), script);
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input(ktest::python3() + " " + dir.file("c.py"), input, &out), 0);
    std::istringstream lines(out);
    int climbing = 0;
    for (const std::string &p : paths) {
        std::string want;
        ASSERT_TRUE(std::getline(lines, want));
        EXPECT_EQ(k_url_path_climbs(p.data(), p.size()), std::stoi(want)) << "'" << p << "'";
        climbing += std::stoi(want);
    }
    EXPECT_GT(climbing, 50) << "the random paths climb often enough to tell";
    /* The bytes given, not a terminator, end the path; a NULL path climbs nowhere. */
    EXPECT_EQ(k_url_path_climbs("/a/../..", 5), 0);
    EXPECT_EQ(k_url_path_climbs(NULL, 3), 0);
    /* The dot-segment removal keeps at most K_URL_MAX_SEGMENTS segments; the climb counts them all. */
    std::string deep;
    // 300 is above the 256 segments that dot removal keeps. A count capped there would see 256
    // steps down and 300 up, and wrongly report a climb.
    for (int i = 0; i < 300; i++) deep += "/s";
    std::string up;
    for (int i = 0; i < 300; i++) up += "/..";
    EXPECT_EQ(k_url_path_climbs((deep + up).data(), (deep + up).size()), 0);
    // One more "/.." goes above the root. The 3 added to the size is the length of that last
    // piece.
    EXPECT_EQ(k_url_path_climbs((deep + up + "/..").data(), (deep + up).size() + 3), 1);
}

TEST(UrlResolve, PartCases) {
    // A relative path replaces the base's last segment: "../d" starts from /a/b/ and gives /a/d. A
    // lone "?q" keeps the path and changes the query, while "//o/p" keeps just the scheme, so port
    // 81 goes with the old host. A reference with its own scheme ignores the base.
    const char *base = "http://h:81/a/b/c?x";
    EXPECT_EQ(str(k_url_resolve(base, "../d?y#z")), "http://h:81/a/d?y");
    EXPECT_EQ(str(k_url_resolve(base, "")), "http://h:81/a/b/c?x");
    EXPECT_EQ(str(k_url_resolve(base, NULL)), "http://h:81/a/b/c?x");
    EXPECT_EQ(str(k_url_resolve(base, "//o/p")), "http://o/p");
    EXPECT_EQ(str(k_url_resolve(base, "mailto:m#f")), "mailto:m");
    EXPECT_EQ(str(k_url_resolve(base, "?q")), "http://h:81/a/b/c?q");
    EXPECT_EQ(k_url_resolve(NULL, "x"), nullptr);
}

/* RFC 3986 5.4.1's examples against python3's urljoin; where this resolver simplifies (fragments
   dropped, "." and ".." as a last segment, "//g" without a path), the table gives its own result. */
TEST(UrlResolve, Rfc3986ExamplesAgainstPython3Urljoin) {
    // The ";p" belongs to the last segment, so a relative path replaces it together with d. The
    // script below repeats this base as a literal, and the two must stay equal.
    const char *base = "http://a/b/c/d;p?q";
    struct Case {
        const char *ref;
        const char *ours; /* NULL: the same as urljoin's */
    } cases[] = {
        {"g:h", NULL},        {"g", NULL},         {"./g", NULL},       {"g/", NULL},        {"/g", NULL},
        {"//g", "http://g/"}, {"?y", NULL},        {"g?y", NULL},       {"#s", "http://a/b/c/d;p?q"},
        {"g#s", "http://a/b/c/g"}, {"g?y#s", "http://a/b/c/g?y"}, {";x", NULL}, {"g;x", NULL},
        {"g;x?y#s", "http://a/b/c/g;x?y"}, {"", NULL}, {".", "http://a/b/c"}, {"./", NULL},
        {"..", "http://a/b"}, {"../", NULL},       {"../g", NULL},      {"../..", NULL},     {"../../", NULL},
        {"../../g", NULL},    {"../../../g", NULL}, {"../../../../g", NULL}, {"/./g", NULL}, {"/../g", NULL},
        {"g.", NULL},         {".g", NULL},        {"g..", NULL},       {"..g", NULL},       {"./../g", NULL},
        {"./g/.", "http://a/b/c/g"}, {"g/./h", NULL}, {"g/../h", NULL}, {"g;x=1/./y", NULL}, {"g;x=1/../y", NULL},
        {"g?y/./x", NULL},    {"g#s/./x", "http://a/b/c/g"},
    };
    std::string script = "import sys\nfrom urllib.parse import urljoin\nfor line in sys.stdin.read().split('\\n')[:-1]:\n"
                         "    print(urljoin('http://a/b/c/d;p?q', line))\n";
    std::string input;
    for (const Case &c : cases) input += std::string(c.ref) + "\n";
    ktest::TempDir dir;
    ktest::write_file(dir.file("j.py"), script);
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input(ktest::python3() + " " + dir.file("j.py"), input, &out), 0);
    std::istringstream lines(out);
    for (const Case &c : cases) {
        std::string want;
        std::getline(lines, want);
        // An entry with its own result must really differ from urljoin's. If the two come to
        // agree, this check fails and the entry should go back to NULL.
        if (c.ours) {
            EXPECT_NE(want, c.ours) << "the table says we differ from urljoin for '" << c.ref << "'";
            want = c.ours;
        }
        EXPECT_EQ(str(k_url_resolve(base, c.ref)), want) << "reference '" << c.ref << "'";
    }
}

/* Random URLs and references built from parts both parsers agree on, against urlsplit and urljoin. */
TEST(UrlParse, GeneratedUrlsAgainstPython3UrlsplitAndUrljoin) {
    std::mt19937 rng(49);
    auto pick = [&](std::initializer_list<const char *> l) { return std::string(*(l.begin() + rng() % l.size())); };
    // Returns min to max characters, both included, drawn from the alphabet; a min of 0 allows an
    // empty word, such as an empty password or query value.
    auto word = [&](const char *alphabet, int min, int max) {
        std::string w;
        const int n = min + (int)(rng() % (unsigned)(max - min + 1));
        for (int i = 0; i < n; i++) w += alphabet[rng() % strlen(alphabet)];
        return w;
    };
    std::vector<std::string> urls, refs;
    for (int i = 0; i < 300; i++) {
        std::string u = pick({"http", "https", "ftp", "ws"}) + "://";
        if (rng() % 4 == 0) u += word("abcxyz", 1, 5) + (rng() % 2 ? ":" + word("pqr019", 0, 4) : "") + "@";
        u += word("abcdefghij0123456789-", 1, 12) + (rng() % 2 ? "." + word("abcdefgh", 2, 4) : "");
        // Ports stay within 1 to 65535, because urlsplit raises an error above that and the script
        // prints 0 for no port.
        if (rng() % 2) u += ":" + std::to_string(1 + rng() % 65535);
        const int segs = (int)(rng() % 4);
        for (int s = 0; s < segs; s++) u += "/" + word("abcdefg0123456789_-.~%", 1, 8);
        if (segs && rng() % 3 == 0) u += "/";
        if (rng() % 2) u += "?" + word("ab", 1, 3) + "=" + word("xyz09", 0, 4) + "&" + word("cd", 1, 2);
        urls.push_back(u);
        std::string r;
        // None of the five forms is empty, has a fragment or ends in a dot segment, since those
        // are forms on which this resolver and urljoin can differ.
        switch (rng() % 5) {
            case 0: r = "/" + word("abc", 1, 4) + "/" + word("xyz", 1, 4); break;
            case 1: r = "../" + word("abc", 1, 4); break;
            case 2: r = word("abc", 1, 4) + "/" + word("pq", 1, 3) + "?k=" + word("v", 1, 3); break;
            case 3: r = "./" + word("abc", 1, 4) + "/../" + word("z", 1, 2); break;
            default: r = "?" + word("abc", 1, 3) + "=1"; break;
        }
        refs.push_back(r);
    }
    std::string input;
    for (size_t i = 0; i < urls.size(); i++) input += urls[i] + "\t" + refs[i] + "\n";
    // The join is done under http whatever the scheme was, because urljoin combines relative
    // references only for schemes it lists. The C++ side swaps the scheme in the same way before
    // it resolves.
    const std::string script =
        "import sys\nfrom urllib.parse import urlsplit, urlunsplit, urljoin\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    u, r = line.split('\\t')\n"
        "    s = urlsplit(u)\n"
        "    host = s.netloc.rsplit('@', 1)[-1].split(':')[0]\n"
        "    j = urlsplit(urljoin(u.replace(s.scheme + '://', 'http://', 1), r))\n"
        "    j = urlunsplit(j._replace(path=j.path or '/'))  # an empty path is written '/' here\n"
        "    print('\\t'.join([s.scheme, host, str(s.port or 0), s.path or '/', s.query, j]))\n";
    ktest::TempDir dir;
    ktest::write_file(dir.file("s.py"), script);
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input(ktest::python3() + " " + dir.file("s.py"), input, &out), 0);
    std::istringstream lines(out);
    for (size_t i = 0; i < urls.size(); i++) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // Fields in order: scheme, host, port, path, query, joined URL. An empty query still takes
        // its place between two tabs, so the joined URL stays at index 5.
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t')) f.push_back(part);
        while (f.size() < 6) f.push_back("");
        SCOPED_TRACE(urls[i] + " + " + refs[i]);
        UrlPtr u(urls[i].c_str());
        ASSERT_TRUE(u.u);
        EXPECT_EQ(u->scheme, f[0]);
        EXPECT_EQ(u->host, f[1]);
        EXPECT_EQ(std::to_string(u->port), f[2]);
        EXPECT_EQ(u->path, f[3]);
        // The parser gives NULL for a missing query where urlsplit gives an empty string, so both
        // are compared as empty.
        EXPECT_EQ(u->query ? u->query : "", f[4]);
        /* urljoin keeps user information in the authority; this resolver works from the host. */
        if (urls[i].find('@') == std::string::npos) {
            const std::string as_http = "http://" + urls[i].substr(urls[i].find("://") + 3);
            EXPECT_EQ(str(k_url_resolve(as_http.c_str(), refs[i].c_str())), f[5]);
        }
    }
}

TEST(UrlCoding, EncodeAndDecode) {
    // A '+' decodes to a space. An escape with bad digits or cut off by the end of the text is
    // copied through unchanged, as "%zz" and "%4" show.
    EXPECT_EQ(str(k_url_decode("a%2Fb+c%zz%4")), "a/b c%zz%4");
    EXPECT_EQ(str(k_url_decode("%41%62%")), "Ab%");
    EXPECT_EQ(str(k_url_decode("")), "");
    EXPECT_EQ(k_url_decode(NULL), nullptr);
    // Encoding writes a space as %20, not '+', escapes the slash too, leaves '~' alone and uses
    // uppercase hex digits.
    EXPECT_EQ(str(k_url_encode("a b/~\xff")), "a%20b%2F~%FF");
    // Holds each byte value except 0, which would end the C string. The round trip also needs '+'
    // to be escaped, as decoding would otherwise turn it into a space.
    const std::string all = [] {
        std::string s;
        for (int c = 1; c < 256; c++) s += (char)c;
        return s;
    }();
    EXPECT_EQ(str(k_url_decode(str(k_url_encode(all.c_str())).c_str())), all);
}

}  // namespace
