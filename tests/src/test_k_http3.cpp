/* HTTP/3 entry points of a build without HTTP/3: the requests' fixed failure, the URL split, the
   header filter and the token test, as tables. */
#include <gtest/gtest.h>

#include <string>

#include "k_http3.h"

// The three request functions return -1 and still fill the record, so the caller must release it
// with k_http3_response_free even after a failure.
TEST(Http3, RequestsFailWithTheFixedText) {
    EXPECT_EQ(k_http3_available(), 0);
    K_HTTP3_RESPONSE r;
    // Junk bytes show that the zeroes and NULLs checked below were written by the call and were
    // not left over from the caller.
    memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(k_http3_get("https://h/", 1000, &r), -1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.headers, nullptr);
    EXPECT_EQ(r.body, nullptr);
    EXPECT_EQ(r.body_len, 0u);
    EXPECT_STREQ(r.error, "HTTP/3 support was not compiled in (build the library with HAVE_HTTP3)");
    k_http3_response_free(&r);
    // The release clears the pointer, which lets the same record go into the next request.
    EXPECT_EQ(r.error, nullptr);
    EXPECT_EQ(k_http3_request("GET", "https://h/", "", nullptr, 0, 0, &r), -1);
    EXPECT_STREQ(r.error, K_HTTP3_NOT_BUILT);
    k_http3_response_free(&r);
    EXPECT_EQ(k_http3_request_ex("POST", "https://h/", "", "x", 1, 0, nullptr, &r), -1);
    EXPECT_STREQ(r.error, K_HTTP3_NOT_BUILT);
    k_http3_response_free(&r);
    /* A NULL record: -1 and nothing allocated (LeakSanitizer would see it). */
    EXPECT_EQ(k_http3_get(nullptr, 0, nullptr), -1);
    // With no arguments at all the result is the same -1, so the failure does not depend on a
    // usable method, URL or record.
    EXPECT_EQ(k_http3_request(nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr), -1);
    EXPECT_EQ(k_http3_request_ex(nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr), -1);
    k_http3_response_free(nullptr);
}

// The split drops the brackets of an IPv6 host, fills in port 443 and path "/" when they are
// absent, and keeps query and fragment in the path. The scheme must be lower-case "https", and an
// empty host or a colon without a port is refused. The port text is not checked for digits:
// "h:abc" yields "abc".
TEST(Http3, SplitUrlTable) {
    struct Case {
        const char *url;
        // Capacity passed for the host, counting the terminating NUL: "abc" fails with 3 and fits
        // with 4.
        size_t host_size;
        int rc;
        // Compared when rc is 0; the refused rows hold empty placeholders.
        const char *host, *port, *path;
    };
    const Case cases[] = {
        {"https://h:8443/a?b=1", 64, 0, "h", "8443", "/a?b=1"},
        {"https://[::1]/", 64, 0, "::1", "443", "/"},
        {"https://[::1]:9/x#f", 64, 0, "::1", "9", "/x#f"},
        {"https://example.org", 64, 0, "example.org", "443", "/"},
        {"https://h:abc/", 64, 0, "h", "abc", "/"},
        {"https://[::1", 64, -1, "", "", ""},
        {"https://[::1]x/", 64, 0, "::1", "443", "/"},
        {"http://x", 64, -1, "", "", ""},
        {"HTTPS://x", 64, -1, "", "", ""},
        {"https://:80/", 64, -1, "", "", ""},
        {"https:///p", 64, -1, "", "", ""},
        {"https://h:/", 64, -1, "", "", ""},
        {"https://abc/", 3, -1, "", "", ""},
        {"https://abc/", 4, 0, "abc", "443", "/"},
    };
    for (const Case &c : cases) {
        char host[64] = "", port[16] = "", path[64] = "";
        EXPECT_EQ(k_http3_split_url(c.url, host, c.host_size, port, sizeof port, path, sizeof path), c.rc) << c.url;
        if (c.rc == 0) {
            EXPECT_STREQ(host, c.host) << c.url;
            EXPECT_STREQ(port, c.port) << c.url;
            EXPECT_STREQ(path, c.path) << c.url;
        }
    }
    // Each buffer is one byte too short for its default: port holds two characters and a NUL, path
    // just the NUL.
    char port[3], path[1];
    // A NULL output with size 0 is skipped, so a caller can ask for some of the pieces or merely
    // check the URL.
    EXPECT_EQ(k_http3_split_url("https://h/", nullptr, 0, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(k_http3_split_url("https://h/", nullptr, 0, port, sizeof port, nullptr, 0), -1); /* "443" needs 4 */
    EXPECT_EQ(k_http3_split_url("https://h", nullptr, 0, nullptr, 0, path, sizeof path), -1);  /* "/" needs 2 */
    EXPECT_EQ(k_http3_split_url(nullptr, nullptr, 0, nullptr, 0, nullptr, 0), -1);
}

// A header named in the raw block's Connection line is refused, whatever the case of its name and
// with bare newlines as well as CRLF. The fixed connection headers, Host, Content-Length, names
// starting with a colon and the empty name are refused too. For te, a list containing trailers
// passes, but the value sent shrinks to "trailers": "gzip, trailers" loses its gzip.
TEST(Http3, HeaderFilterTable) {
    struct Case {
        const char *raw, *name, *value;
        int allowed;
        const char *sent;
    };
    const Case cases[] = {
        {nullptr, "Keep-Alive", "5", 0, "5"},
        {nullptr, "te", "gzip, trailers", 1, "trailers"},
        {nullptr, "TE", "Trailers", 1, "trailers"},
        {nullptr, "te", "gzip", 0, "gzip"},
        {nullptr, "te", nullptr, 0, nullptr},
        {"Host: h\r\nConnection: close, x-custom\r\n", "X-Custom", "1", 0, "1"},
        {"Host: h\nconnection:x-custom", "x-custom", "1", 0, "1"},
        {"Connection:\r\n", "x-custom", "1", 1, "1"},
        {"Connection: close\r\n", "x-custom", "1", 1, "1"},
        {"", "Accept", "*/*", 1, "*/*"},
        {nullptr, "Accept", "*/*", 1, "*/*"},
        {nullptr, ":path", "/", 0, "/"},
        {nullptr, "", "x", 0, "x"},
        {nullptr, "Host", "h", 0, "h"},
        {nullptr, "Content-Length", "3", 0, "3"},
        {nullptr, "Transfer-Encoding", "chunked", 0, "chunked"},
        {nullptr, "Upgrade", "h2c", 0, "h2c"},
        {nullptr, "Proxy-Connection", "x", 0, "x"},
        {nullptr, "Connection", "close", 0, "close"},
    };
    for (const Case &c : cases) {
        // The sentinel proves that the out pointer is set for refused headers as well, where it
        // holds the value as given.
        const char *sent = "untouched";
        EXPECT_EQ(k_http3_header_allowed(c.raw, c.name, strlen(c.name), c.value, &sent), c.allowed) << c.name;
        if (c.sent) {
            EXPECT_STREQ(sent, c.sent) << c.name;
        } else {
            EXPECT_EQ(sent, nullptr) << c.name;
        }
    }
}

// List elements are trimmed of blanks and tabs, then compared whole and without regard to case: "a
// b, c" contains "A B" but not "a". An empty token matches an empty element, so it is found in ""
// and " , ," but not in "a".
TEST(Http3, ListTokenTable) {
    struct Case {
        const char *list, *token;
        int has;
    };
    const Case cases[] = {
        {"keep-alive , Close", "close", 1}, {"keep-alive , Close", "closed", 0}, {"closed", "close", 0},
        {"a,b\t,  c  ", "c", 1},            {"", "", 1},                       {" , ,", "", 1},
        {"a", "", 0},                       {"", "a", 0},                      {"a b, c", "a", 0},
        {"a b, c", "A B", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(http_list_has_token(c.list, strlen(c.list), c.token, strlen(c.token)), c.has) << c.list << "|" << c.token;
    // A NULL list counts as an empty one even with length 4, hence the empty token is found.
    EXPECT_EQ(http_list_has_token(nullptr, 4, "", 0), 1);
}
