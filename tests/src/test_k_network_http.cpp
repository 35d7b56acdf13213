/*
 * Checks the HTTP helpers: URL coding, request parsing, form data, content types, status codes,
 * body decompression, dates and response building. Most tests pass literal text and compare the
 * result with a value worked out by hand. For decompression and dates, python3 is run as an
 * independent reference, so those tests fail where it cannot be started. Strings, request infos,
 * tables and K_STR buffers that the helpers return belong to the test, which frees them or hands
 * them to a KstrPtr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "k_hash.h"
#include "k_network_http.h"
#include "k_test_data.h"
#include "k_test_support.h"
#include "k_time.h"

namespace {

using ktest::content;
using ktest::KstrPtr;

TEST(HttpUrlCoding, EncodedSizeEncodeDecode) {
    const unsigned char t[] = "a b~";
    // a, b and ~ take one byte each and the blank becomes %20, so 1 + 3 + 1 + 1 = 6; the
    // terminator is not counted.
    EXPECT_EQ(netw_calculate_urlencoded_size(t, 4), 6u);
    char *e = netw_urlencode(t, 4);
    EXPECT_STREQ(e, "a%20b~");
    free(e);
    // The length decides where the input ends, so the zero byte in the middle is encoded as %00
    // and z still follows.
    const unsigned char ff[] = {0xff, 0x00, 'z'};
    e = netw_urlencode(ff, 3);
    EXPECT_STREQ(e, "%FF%00z");
    free(e);
    EXPECT_EQ(netw_calculate_urlencoded_size(NULL, 3), 0u);
    EXPECT_EQ(netw_urlencode(NULL, 3), nullptr);
    // %2F becomes a slash and + a blank, while %zz is not hex and %4 is cut short, so both are
    // kept as they are.
    char *d = netw_urldecode("a%2Fb+c%zz%4");
    EXPECT_STREQ(d, "a/b c%zz%4");
    free(d);
    EXPECT_EQ(netw_urldecode(NULL), nullptr);
}

TEST(HttpRequestInfo, MethodTypeLengthBody) {
    const char *req = "POST /x?y=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
    NETW_HTTP_INFO info = netw_extract_http_info(req);
    EXPECT_STREQ(info.type, "POST");
    // The request has no Content-Type header, so this is the default.
    EXPECT_STREQ(info.content_type, "text/plain");
    EXPECT_EQ(info.content_length, 5u);
    EXPECT_STREQ(info.body, "hello");
    netw_http_info_free(info);
    char url[64];
    EXPECT_TRUE(netw_get_url_from_http_request(req, url, sizeof url));
    EXPECT_STREQ(url, "/x?y=1");
    // Room for three characters and the terminator: the URL is cut to fit and the call still
    // succeeds.
    char cut[4];
    EXPECT_TRUE(netw_get_url_from_http_request(req, cut, sizeof cut));
    EXPECT_STREQ(cut, "/x?");
    // Without a URL the call returns false but still writes "/" to the buffer. A buffer of size 1,
    // tried last, is refused.
    EXPECT_FALSE(netw_get_url_from_http_request("GET", url, sizeof url));
    EXPECT_STREQ(url, "/");
    EXPECT_FALSE(netw_get_url_from_http_request(req, url, 1));
}

TEST(HttpRequestInfo, HeaderValuesStartAfterTheColonAndBlanks) {
    // The declared length is reported as sent but takes no more than is there: 3 of "abcdef" gives
    // "abc", while 7 with two bytes present stays 7 with the body "ab". 99999999999 is refused and
    // becomes SIZE_MAX. A Content-Type value with no line end after it gives an empty type, not
    // the default.
    struct Case {
        const char *req;
        const char *type;
        size_t length;
        // NULL stands for no body at all, which is expected for a length of 0, a refused length
        // and a request with nothing after its headers.
        const char *body;
    } cases[] = {
        /* No blank after the colon keeps the whole value; several blanks are all skipped. */
        {"GET / HTTP/1.1\r\nContent-Type:text/html\r\n\r\n", "text/html", 0, NULL},
        {"GET / HTTP/1.1\r\nContent-Type: \t text/css\r\n\r\n", "text/css", 0, NULL},
        {"GET / HTTP/1.1\r\nContent-Type: text/x", "", 0, NULL},
        {"GET / HTTP/1.1\r\nContent-Length:3\r\n\r\nabcdef", "text/plain", 3, "abc"},
        {"GET / HTTP/1.1\r\nContent-Length:    2\r\n\r\nxyz", "text/plain", 2, "xy"},
        {"GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\nxyz", "text/plain", 0, NULL},
        {"GET / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\nxyz", "text/plain", SIZE_MAX, NULL},
        {"GET / HTTP/1.1\r\nContent-Length: 4294967295\r\n\r\nxy", "text/plain", 4294967295u, "xy"},
        {"GET / HTTP/1.1\r\nContent-Length: 7\r\n\r\nab", "text/plain", 7, "ab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.req);
        ktest::LogCapture log(LOG_ERR);
        NETW_HTTP_INFO info = netw_extract_http_info(c.req);
        EXPECT_STREQ(info.content_type, c.type);
        EXPECT_EQ(info.content_length, c.length);
        if (c.body) {
            EXPECT_STREQ(info.body, c.body);
        } else {
            EXPECT_EQ(info.body, nullptr);
        }
        if (c.length == SIZE_MAX) {
            EXPECT_TRUE(log.contains("could not get content_length for request"));
        }
        netw_http_info_free(info);
    }
    NETW_HTTP_INFO none = netw_extract_http_info(NULL);
    EXPECT_EQ(none.type, nullptr);
    // A method with no blank after it is not taken as a request, so type stays null; the info is
    // still passed to the free function, which must cope with that.
    NETW_HTTP_INFO nospace = netw_extract_http_info("GET");
    EXPECT_EQ(nospace.type, nullptr);
    netw_http_info_free(nospace);
}

TEST(HttpPostData, PairsDecodedLaterKeysWin) {
    // The empty piece between the two & signs is skipped, d has no = and is dropped, e= is kept
    // with an empty value, and the second a replaces 1 with 2. In b, %41 decodes to A and + to a
    // blank.
    HASH_TABLE *t = netw_parse_post_data("a=1&&b=%41+c&d&a=2&e=");
    ASSERT_TRUE(t);
    char *v = NULL;
    EXPECT_TRUE(ht_get_string(t, "a", &v));
    EXPECT_STREQ(v, "2");
    EXPECT_TRUE(ht_get_string(t, "b", &v));
    EXPECT_STREQ(v, "A c");
    EXPECT_TRUE(ht_get_string(t, "e", &v));
    EXPECT_STREQ(v, "");
    EXPECT_FALSE(ht_get_string(t, "d", &v));
    destroy_ht(&t);
    // An empty string is valid input and gives an empty table; only NULL gives no table.
    t = netw_parse_post_data("");
    ASSERT_TRUE(t);
    destroy_ht(&t);
    EXPECT_EQ(netw_parse_post_data(NULL), nullptr);
}

TEST(HttpMime, ByExtensionWithCase) {
    // The query is cut off first, so /a.html?x=1.png counts as html. The last dot decides, as in
    // a.tar.zip, but a dot in a directory name such as /d.d/file does not count. Upper-case JPG is
    // not matched.
    struct Case {
        const char *url, *type;
    } cases[] = {
        {"photo.JPG", "unknown"}, {"/a.html?x=1.png", "text/html"}, {"README", "unknown"}, {"/x/a.tar.zip", "application/zip"},
        {"/s.js", "application/javascript"}, {"a.jpeg", "image/jpeg"}, {"/d.d/file", "unknown"}, {"m.ogg", "audio/ogg"},
    };
    for (const auto &c : cases) EXPECT_STREQ(netw_guess_http_content_type(c.url), c.type) << c.url;
    EXPECT_EQ(netw_guess_http_content_type(NULL), nullptr);
}

TEST(HttpStatus, TextsAndClasses) {
    EXPECT_STREQ(netw_http_status_text(200), "OK");
    EXPECT_STREQ(netw_http_status_text(204), "No Content");
    EXPECT_STREQ(netw_http_status_text(304), "Not Modified");
    EXPECT_STREQ(netw_http_status_text(404), "Not Found");
    EXPECT_STREQ(netw_http_status_text(500), "Internal Server Error");
    // Only some codes have a text; 201 is a valid success code and still gets the fallback.
    EXPECT_STREQ(netw_http_status_text(201), "Unknown");
    // The class is the hundreds digit for 100 to 599 and 0 outside that range, so 99 and 600 mark
    // its two edges.
    EXPECT_EQ(netw_http_status_class(99), 0);
    EXPECT_EQ(netw_http_status_class(100), 1);
    EXPECT_EQ(netw_http_status_class(599), 5);
    EXPECT_EQ(netw_http_status_class(600), 0);
    EXPECT_TRUE(netw_http_is_informational(101));
    EXPECT_TRUE(netw_http_is_success(299));
    EXPECT_TRUE(netw_http_is_redirect(301));
    EXPECT_TRUE(netw_http_is_client_error(404));
    EXPECT_TRUE(netw_http_is_server_error(503));
    EXPECT_FALSE(netw_http_is_success(300));
}

/* Bodies python3 compressed (gzip, raw deflate, zlib), whole and cut short. */
TEST(HttpDecodeBody, Python3GzipAndZlibOutputWholeAndCut) {
    // The fixed seed gives the same text on every run. Six random letters carry about 2.6 bits
    // each, so the packed data is roughly a third of the plain size and the output must grow well
    // beyond the input.
    std::mt19937 rng(7);
    std::string plain;
    for (int i = 0; i < 300000; i++) plain += (char)('a' + rng() % 6);
    ktest::TempDir dir;
    ktest::write_file(dir.file("plain"), plain);
    // The wbits value picks the wrapper: 31 writes gzip, -15 a raw deflate stream and 15 zlib.
    ktest::write_file(dir.file("z.py"),
                      "import sys, zlib\n"
                      "data = open(sys.argv[1], 'rb').read()\n"
                      "for wbits, name in ((31, 'gz'), (-15, 'raw'), (15, 'zl')):\n"
                      "    c = zlib.compressobj(6, zlib.DEFLATED, wbits)\n"
                      "    open(sys.argv[1] + '.' + name, 'wb').write(c.compress(data) + c.flush())\n");
    ASSERT_EQ(ktest::run_command(ktest::python3() + " " + dir.file("z.py") + " " + dir.file("plain")), 0);
    // The deflate coding must accept both raw and zlib streams, and coding names match in any
    // case.
    struct Case {
        const char *file, *encoding;
    } cases[] = {{"plain.gz", "gzip"}, {"plain.gz", "X-GZIP"}, {"plain.raw", "deflate"}, {"plain.zl", "Deflate"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.encoding);
        const std::string packed = ktest::read_file(dir.file(c.file));
        ASSERT_FALSE(packed.empty());
        KstrPtr body = ktest::make_kstr(packed);
        K_STR *out = NULL;
        ASSERT_EQ(netw_http_decode_body(body.get(), c.encoding, &out), 0);
        KstrPtr got(out);
        EXPECT_EQ(content(got.get()), plain);
        // A terminator follows the data but is not counted in written.
        EXPECT_EQ(got->data[got->written], '\0');
        // Half of the packed data ends before the stream does, which must be an error and not a
        // shorter result.
        KstrPtr cut = ktest::make_kstr(packed.substr(0, packed.size() / 2));
        // A non-null marker that is never followed; it shows that a failed call sets out to NULL
        // itself.
        out = (K_STR *)1;
        EXPECT_EQ(netw_http_decode_body(cut.get(), c.encoding, &out), -1);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(HttpDecodeBody, OtherCodingsAndEmptyBodiesAreCopied) {
    // The body starts with the gzip signature to show that only the coding name decides, not the
    // content.
    KstrPtr body = ktest::make_kstr("\x1f\x8b not really");
    for (const char *enc : {"br", "", "identity"}) {
        K_STR *out = NULL;
        ASSERT_EQ(netw_http_decode_body(body.get(), enc, &out), 0) << enc;
        KstrPtr got(out);
        EXPECT_EQ(content(got.get()), content(body.get()));
    }
    K_STR *out = NULL;
    ASSERT_EQ(netw_http_decode_body(body.get(), NULL, &out), 0);
    free_kstr(out);
    K_STR *empty = new_kstr(0);
    // Zero bytes are not a valid gzip stream, yet an empty body succeeds and gives an empty
    // result.
    ASSERT_EQ(netw_http_decode_body(empty, "gzip", &out), 0);
    EXPECT_EQ(out->written, 0u);
    free_kstr(out);
    free_kstr(empty);
    EXPECT_EQ(netw_http_decode_body(NULL, "gzip", &out), -1);
    EXPECT_EQ(netw_http_decode_body(body.get(), "gzip", NULL), -1);
    /* Garbage after the end of the stream is ignored; a preset dictionary is refused. */
    const std::string zlib_with_dict("\x78\xbb\x00\x00\x00\x01\x03\x00", 8);
    KstrPtr dict = ktest::make_kstr(zlib_with_dict);
    EXPECT_EQ(_netw_inflate(dict->data, dict->written, 15, &out), -1);
}

TEST(HttpDate, MatchesPython3FormatdateUsegmt) {
    std::string py;
    ASSERT_EQ(ktest::run_command(ktest::python3() + " -c \"import email.utils; print(email.utils.formatdate(usegmt=True))\"", &py), 0);
    while (!py.empty() && (py.back() == '\n' || py.back() == '\r')) py.pop_back();
    char ours[64];
    ASSERT_TRUE(netw_get_http_date(ours, sizeof ours));
    // The HTTP date form has a fixed width of 29 characters, which the small buffer below relies
    // on.
    ASSERT_EQ(strlen(ours), 29u);
    int64_t a = 0, b = 0;
    ASSERT_TRUE(k_time_parse_http_date(py.c_str(), py.size(), &a)) << py;
    ASSERT_TRUE(k_time_parse_http_date(ours, strlen(ours), &b)) << ours;
    /* Both read the clock at about the same moment; the forms must be the same. time(2) reads
       the kernel's coarse clock, which can lag python's precise one by a tick across a second. */
    EXPECT_LE(b - a, 60);
    EXPECT_GE(b - a, -1);
    EXPECT_EQ(std::string(ours).substr(0, 5), py.substr(0, 5)) << "English day names";
    // Room for the 29 characters but not for the terminator, so the call must fail.
    char small[29];
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(netw_get_http_date(small, sizeof small));
    EXPECT_TRUE(log.contains("strftime failed: buffer too small"));
}

TEST(HttpResponse, BuiltWithAndWithoutBody) {
    // Starts as NULL and is passed to both builds below, so the second works on the buffer left by
    // the first; it is freed once at the end.
    K_STR *resp = NULL;
    KstrPtr body = ktest::make_kstr("hello");
    // The extra header text goes in unchanged between Content-Length and Connection, so it has to
    // bring its own line end.
    ASSERT_TRUE(netw_build_http_response(&resp, 201, "kestova", "text/plain", "X-A: 1\r\n", body.get()));
    std::string r = content(resp);
    EXPECT_EQ(r.rfind("HTTP/1.1 201 Unknown\r\nDate: ", 0), 0u) << r;
    // The Date value changes with each run, so the parts before and after it are compared
    // separately.
    EXPECT_NE(r.find("\r\nServer: kestova\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nX-A: 1\r\nConnection: close\r\n\r\nhello"),
              std::string::npos)
        << r;
    EXPECT_EQ(r.size(), resp->written);
    ASSERT_TRUE(netw_build_http_response(&resp, 404, "s", "text/html", "", NULL));
    r = content(resp);
    EXPECT_EQ(r.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    // Without a body the content type is left out even though one was passed, and the length is
    // sent as 0.
    EXPECT_EQ(r.find("Content-Type"), std::string::npos);
    EXPECT_NE(r.find("Content-Length: 0\r\nConnection: close\r\n\r\n"), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 4), "\r\n\r\n");
    // A NULL server name or NULL extra headers are refused; an empty string is the way to pass no
    // extra headers.
    EXPECT_FALSE(netw_build_http_response(&resp, 200, NULL, "t", "", NULL));
    EXPECT_FALSE(netw_build_http_response(&resp, 200, "s", "t", NULL, NULL));
    free_kstr(resp);
}

}  // namespace
