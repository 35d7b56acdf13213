#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "k_network_test_util.h"
#include "k_test_support.h"
#include "k_url_scan.h"

namespace {

using nettest::Child;

int split(const std::string &url, K_URL_PARTS *out) { return k_url_split(url.data(), url.size(), out); }

TEST(UrlSplit, ValidUrls) {
    struct Case {
        const char *in;
        int tls, port;
        const char *host, *target;
    } cases[] = {
        {"http://h", 0, 80, "h", "/"},
        {"HTTPS://H:8443?x#y", 1, 8443, "H", "/?x"},
        {"http://[::1]:8080/a", 0, 8080, "::1", "/a"},
        {"https://[fe80::1]/", 1, 443, "fe80::1", "/"},
        {"http://h#frag", 0, 80, "h", "/"},
        {"http://h/a/b?c=d#e f", 0, 80, "h", "/a/b?c=d"},
        {"http://h:65535/", 0, 65535, "h", "/"},
        {"http://h\xc3\xa9.test/", 0, 80, "h\xc3\xa9.test", "/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        K_URL_PARTS p;
        ASSERT_EQ(split(c.in, &p), 1);
        EXPECT_EQ(p.tls, c.tls);
        EXPECT_EQ(p.port, c.port);
        EXPECT_STREQ(p.host, c.host);
        EXPECT_STREQ(p.target, c.target);
    }
}

TEST(UrlSplit, InvalidUrls) {
    const std::string bad[] = {
        "http://[]/",     "http://h:0/",  "http://h:65536/", "http://h:123456/", "http://u@h/", "http://h:@/",
        "http://h:1:2/",  "ftp://host/",  "http:/h/x",       "http://",          "https://",    "http:// h/",
        "http://h/a b",   "http://h/\x01", "http://[::1/",   "http://[::1]x/",   "http://h\\x/", "http://:80/",
        std::string("http://h/") + std::string(1, '\0'),
    };
    for (const std::string &b : bad) {
        K_URL_PARTS p;
        EXPECT_EQ(split(b, &p), 0) << b;
    }
    K_URL_PARTS p;
    EXPECT_EQ(k_url_split(NULL, 10, &p), 0);
    EXPECT_EQ(k_url_split("http://h", 8, NULL), 0);
    EXPECT_EQ(k_url_split("http://hhhh", 7, &p), 0);
    const std::string long_host = "http://" + std::string(254, 'a') + "/";
    EXPECT_EQ(split(long_host, &p), 0);
    EXPECT_EQ(split("http://" + std::string(253, 'a') + "/", &p), 1);
}

TEST(UrlSplit, TargetOf1024BytesFits1025DoesNot) {
    K_URL_PARTS p;
    const std::string t1024 = "/" + std::string(1023, 'x');
    ASSERT_EQ(split("http://h" + t1024, &p), 1);
    EXPECT_EQ(strlen(p.target), 1024u);
    EXPECT_EQ(split("http://h" + t1024 + "y", &p), 0);
    /* A query after the authority gains a '/': 1023 bytes from '?' make a target of 1024. */
    EXPECT_EQ(split("http://h?" + std::string(1022, 'q'), &p), 1);
    EXPECT_EQ(split("http://h?" + std::string(1023, 'q'), &p), 0);
}

std::string head_with_end_at(size_t at) {
    std::string h = "HTTP/1.1 200 OK\r\nX: ";
    h += std::string(at - h.size(), 'a');
    return h + "\r\n\r\n";
}

TEST(HttpHead, EmptyLineMustEndWithinTheFirst16384Bytes) {
    K_HTTP_RESPONSE_HEAD h;
    std::string ok = head_with_end_at(16380);
    ASSERT_EQ(k_http_response_head_parse((const unsigned char *)ok.data(), ok.size(), &h), 1);
    EXPECT_EQ(h.header_length, 16384u);
    std::string late = head_with_end_at(16381) + std::string(100000, 'b');
    EXPECT_EQ(k_http_response_head_parse((const unsigned char *)late.data(), late.size(), &h), 0);
    EXPECT_EQ(k_http_response_head_parse(NULL, 5, &h), 0);
}

TEST(HttpHead, Fields) {
    struct Case {
        const char *head;
        int ok, status;
        long long length;
        int chunked;
        const char *location, *type;
    } cases[] = {
        {"HTTP/1.1 301\r\nLOCATION:  /next \r\n\r\n", 1, 301, -1, 0, "/next", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", 1, 200, -1, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", 1, 200, 12, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 1, 200, -1, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1125899906842624\r\n\r\n", 1, 200, 1125899906842624LL, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 11258999068426240\r\n\r\n", 1, 200, 11258999068426240LL, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 112589990684262400\r\n\r\n", 1, 200, -1, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", 1, 200, -1, 1, "", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunkedx\r\n\r\n", 1, 200, -1, 0, "", ""},
        {"HTTP/1.1 200 OK\r\nContent-Type: Text/HTML ; charset=utf-8\r\n\r\n", 1, 200, -1, 0, "", "text/html"},
        {"HTTP/1.1 200 OK\r\nContent-Type : text/html\r\nlocation: /a\r\nLocation: /b\r\n\r\n", 1, 200, -1, 0, "/b", ""},
        {"http/1.0   404 Not Found\r\nno colon line\r\n\r\n", 1, 404, -1, 0, "", ""},
        {"HTTP/1.1 20x OK\r\n\r\n", 0, 0, -1, 0, "", ""},
        {"HTTP/1.1 200\r\n\r\n", 1, 200, -1, 0, "", ""},
        {"HTTP/1.1 20\r\n\r\n", 0, 0, -1, 0, "", ""},
        {"HTTX/1.1 200 OK\r\n\r\n", 0, 0, -1, 0, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        K_HTTP_RESPONSE_HEAD h;
        ASSERT_EQ(k_http_response_head_parse((const unsigned char *)c.head, strlen(c.head), &h), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(h.content_length, c.length);
        EXPECT_EQ(h.chunked, c.chunked);
        EXPECT_STREQ(h.location, c.location);
        EXPECT_STREQ(h.content_type, c.type);
        EXPECT_EQ(h.header_length, strlen(c.head));
    }
}

/* python3's http.server, as curl -sD- shows its heads: the fields it sent. */
TEST(HttpHead, Python3HttpServerHeadsThroughCurl) {
    if (!ktest::have_program("curl")) GTEST_SKIP() << "curl is needed";
    ktest::TempDir dir;
    ktest::write_file(dir.file("hello.txt"), std::string(1234, 'h'));
    std::filesystem::create_directory(dir.file("sub"));
    Child server("cd " + nettest::shq(dir.path()) + " && exec timeout 30 " + ktest::python3() +
                 " -u -m http.server --bind 127.0.0.1 0");
    const std::string line = server.wait_for("port");
    ASSERT_NE(line, "") << server.seen();
    const size_t at = line.find("port ");
    const std::string port = line.substr(at + 5, line.find(' ', at + 5) - at - 5);
    struct Case {
        const char *path;
        int status;
        long long length;
        const char *type, *location;
    } cases[] = {
        {"/hello.txt", 200, 1234, "text/plain", ""},
        {"/sub", 301, 0, "", "/sub/"},
        {"/missing", 404, -2, "text/html", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string head;
        ASSERT_EQ(ktest::run_command("curl -sS --max-time 20 -D- -o /dev/null http://127.0.0.1:" + port + c.path, &head), 0);
        K_HTTP_RESPONSE_HEAD h;
        ASSERT_EQ(k_http_response_head_parse((const unsigned char *)head.data(), head.size(), &h), 1) << head;
        EXPECT_EQ(h.status, c.status);
        if (c.length >= 0) {
            EXPECT_EQ(h.content_length, c.length);
        } else {
            EXPECT_GT(h.content_length, 0);
        }
        EXPECT_STREQ(h.content_type, c.type);
        EXPECT_STREQ(h.location, c.location);
        EXPECT_EQ(h.header_length, head.size());
        EXPECT_EQ(h.chunked, 0);
    }
}

TEST(Redirect, ResolvesAgainstTheRequestUrl) {
    struct Case {
        const char *request, *location;
        int ok;
        const char *want;
    } cases[] = {
        {"https://h:8443/a", "/b", 1, "https://h:8443/b"},
        {"https://h/a", "/b", 1, "https://h/b"},
        {"https://h/a", "//o/p", 1, "https://o/p"},
        {"https://h/a", "b", 0, ""},
        {"https://h/a", "", 0, ""},
        {"http://h/a", "HTTP://other/x", 1, "HTTP://other/x"},
        {"http://h/a", "http://bad host/", 0, "http://bad host/"},
        /* An IPv6 host gets its brackets back. */
        {"http://[::1]:8080/a", "/b", 1, "http://[::1]:8080/b"},
        {"http://[::1]/a", "/b", 1, "http://[::1]/b"},
        {"ftp://h/a", "/b", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.request) + " + " + c.location);
        char out[2048];
        EXPECT_EQ(k_http_redirect_resolve(c.request, strlen(c.request), c.location, strlen(c.location), out, sizeof out),
                  c.ok);
        EXPECT_STREQ(out, c.want);
    }
    char tiny[12];
    EXPECT_EQ(k_http_redirect_resolve("http://h/a", 10, "/long/path", 10, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(k_http_redirect_resolve("http://h/a", 10, "http://o/xyz", 12, tiny, sizeof tiny), 0);
}

TEST(FindUrl, FirstValidUrlInText) {
    struct Case {
        const char *text;
        int ok;
        const char *want;
    } cases[] = {
        {"see (http://h/x).", 1, "http://h/x"},
        {"a http://u@h/ then https://ok.test/p?q=1, done", 1, "https://ok.test/p?q=1"},
        {"<HTTP://H/a>", 1, "HTTP://H/a"},
        {"http:// nothing", 0, ""},
        {"no url here", 0, ""},
        {"x https://h/\xc3\xa9\"tail", 1, "https://h/\xc3\xa9"},
        {"'http://h/a'!?", 1, "http://h/a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char out[256];
        EXPECT_EQ(k_text_find_url((const unsigned char *)c.text, strlen(c.text), out, sizeof out), c.ok);
        EXPECT_STREQ(out, c.want);
    }
    char small[8];
    const char *t = "http://h.test/long";
    EXPECT_EQ(k_text_find_url((const unsigned char *)t, strlen(t), small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

}  // namespace
