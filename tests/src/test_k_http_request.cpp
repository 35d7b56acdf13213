/* The request head parser: the edge cases as one table, header lookups, the MIME table, and the
   heads that real clients (curl, wrk, h2load, python3's http.client) send, parsed the way
   python3's http.client.parse_headers reads the same bytes. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_http_test_util.h"

namespace {

// Members in order: a bit mask of allowed methods, the largest accepted Content-Length, and
// whether an HTTP/1.1 head must carry a Host. Mask 7 lets GET, POST and HEAD through, and
// 1073741824 is the highest body bound the parser takes, as one more is refused below.
const K_HTTP_PARSE_OPTS kAll = {7, 1073741824ULL, 1};
const K_HTTP_PARSE_OPTS kNoHost = {7, 1073741824ULL, 0};
// The bound of 100 lets the table test both sides of it with short heads: Content-Length 100 gives
// 0 and 101 gives 2.
const K_HTTP_PARSE_OPTS kSmall = {7, 100, 0};
// Mask 1 leaves just GET, so otherwise well-formed POST and HEAD requests are refused.
const K_HTTP_PARSE_OPTS kGetOnly = {1, 100, 0};

// Makes n header lines with distinct names, X-0, X-1 and so on. None of them has a rule of its
// own, so the 64 and 65 header cases differ in nothing but the count.
std::string headers_of(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "X-" + std::to_string(i) + ": v\r\n";
    return s;
}

// Passes the length explicitly, so the parser gets exactly the bytes of the string and an empty
// string reaches it as length 0.
int parse(const std::string &bytes, const K_HTTP_PARSE_OPTS &opts, K_HTTP_SERVER_REQUEST *req) {
    return k_http_request_parse(bytes.data(), bytes.size(), &opts, req);
}

}  // namespace

// Results used throughout: 0 is a complete, accepted head, 1 means more bytes are needed, 2 is a
// refusal. A row should break one rule at a time, which is why rows about other rules use kNoHost
// or include a Host line.
TEST(HttpRequestParse, EdgeCasesTable) {
    struct Case {
        const char *what;
        std::string bytes;
        const K_HTTP_PARSE_OPTS *opts;
        int result;
    };
    // Just the request line and its CRLF. A row adds its header lines and then a blank line to end
    // the head.
    const std::string get = "GET / HTTP/1.1\r\n";
    // The size rows count from the 19 bytes of "GET / HTTP/1.1", CRLF and "X: ". With 16384 - 19 -
    // 4 letters and the 4 ending bytes the head is exactly 16384 long and passes; with 16384 - 19
    // - 2 letters it ends at 16386 and is refused. Without an end, 16383 bytes still ask for more,
    // while 16384 are refused because no valid end can follow. The target rows include the leading
    // slash in their count, so 2047 letters make 2048.
    const Case cases[] = {
        {"no Host, required", get + "\r\n", &kAll, 2},
        {"one Host", get + "Host: a\r\n\r\n", &kAll, 0},
        {"two Hosts", get + "Host: a\r\nHost: b\r\n\r\n", &kAll, 2},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", &kAll, 0},
        {"no Host, not required", get + "\r\n", &kNoHost, 0},
        {"16383 bytes, no end", "GET / HTTP/1.1\r\nX: " + std::string(16383 - 19, 'a'), &kAll, 1},
        {"16384 bytes, no end", "GET / HTTP/1.1\r\nX: " + std::string(16384 - 19, 'a'), &kAll, 2},
        {"end just past 16384", "GET / HTTP/1.1\r\nX: " + std::string(16384 - 19 - 2, 'a') + "\r\n\r\n", &kNoHost, 2},
        {"end at 16384", "GET / HTTP/1.1\r\nX: " + std::string(16384 - 19 - 4, 'a') + "\r\n\r\n", &kNoHost, 0},
        {"empty input", "", &kAll, 1},
        {"lower-case method", "get / HTTP/1.1\r\nHost: a\r\n\r\n", &kAll, 2},
        {"PUT", "PUT / HTTP/1.1\r\nHost: a\r\n\r\n", &kAll, 2},
        {"absolute URL", "GET http://x/ HTTP/1.1\r\nHost: a\r\n\r\n", &kAll, 2},
        {"asterisk", "GET * HTTP/1.1\r\nHost: a\r\n\r\n", &kAll, 2},
        {"fragment", "GET /a#b HTTP/1.1\r\nHost: a\r\n\r\n", &kAll, 2},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", &kAll, 2},
        {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: a\r\n\r\n", &kAll, 2},
        {"version then junk", "GET / HTTP/1.1x\r\nHost: a\r\n\r\n", &kAll, 2},
        {"two spaces", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n", &kAll, 2},
        {"no version", "GET /\r\nHost: a\r\n\r\n", &kAll, 2},
        {"byte 0x7f in target", "GET /\x7f HTTP/1.1\r\nHost: a\r\n\r\n", &kAll, 2},
        {"target of 2048", "GET /" + std::string(2047, 'a') + " HTTP/1.1\r\n\r\n", &kNoHost, 0},
        {"target of 2049", "GET /" + std::string(2048, 'a') + " HTTP/1.1\r\n\r\n", &kNoHost, 2},
        {"64 headers", get + headers_of(64) + "\r\n", &kNoHost, 0},
        {"65 headers", get + headers_of(65) + "\r\n", &kNoHost, 2},
        {"two Content-Length", get + "Content-Length: 10\r\nContent-Length: 10\r\n\r\n", &kNoHost, 2},
        {"Content-Length 1x", get + "Content-Length: 1x\r\n\r\n", &kNoHost, 2},
        {"empty Content-Length", get + "Content-Length:\r\n\r\n", &kNoHost, 2},
        {"Content-Length at the bound", get + "Content-Length: 100\r\n\r\n", &kSmall, 0},
        {"Content-Length one above", get + "Content-Length: 101\r\n\r\n", &kSmall, 2},
        {"huge Content-Length", get + "Content-Length: 99999999999999999999999999\r\n\r\n", &kNoHost, 2},
        {"negative Content-Length", get + "Content-Length: -1\r\n\r\n", &kNoHost, 2},
        {"Transfer-Encoding", get + "Transfer-Encoding: chunked\r\n\r\n", &kNoHost, 2},
        {"space before colon", get + "Name : v\r\n\r\n", &kNoHost, 2},
        {"folded line", get + "A: b\r\n c\r\n\r\n", &kNoHost, 2},
        {"no colon", get + "Name\r\n\r\n", &kNoHost, 2},
        {"empty name", get + ": v\r\n\r\n", &kNoHost, 2},
        {"control byte", get + "A: b\x01" "c\r\n\r\n", &kNoHost, 2},
        {"bare CR in value", get + "A: b\rc\r\n\r\n", &kNoHost, 2},
        {"DEL in value", get + "A: b\x7f\r\n\r\n", &kNoHost, 2},
        {"tab in value", get + "A: b\tc\r\n\r\n", &kNoHost, 0},
        {"high bytes in value", get + "A: \xc3\xa9\r\n\r\n", &kNoHost, 0},
        {"Authorization 256", get + "Authorization: " + std::string(256, 'k') + "\r\n\r\n", &kNoHost, 0},
        {"Authorization 257", get + "Authorization: " + std::string(257, 'k') + "\r\n\r\n", &kNoHost, 2},
        {"second Authorization", get + "Authorization: a\r\nAuthorization: b\r\n\r\n", &kNoHost, 2},
        {"Authorization after an empty one", get + "Authorization:\r\nAuthorization: b\r\n\r\n", &kNoHost, 0},
        {"POST not allowed", "POST / HTTP/1.1\r\n\r\n", &kGetOnly, 2},
        {"HEAD not allowed", "HEAD / HTTP/1.1\r\n\r\n", &kGetOnly, 2},
        {"empty request line", "\r\n\r\n", &kNoHost, 2},
        {"target above the root", "GET /../secret.txt HTTP/1.1\r\n\r\n", &kNoHost, 2},
        {"target above the root, %2e", "GET /%2e%2E/secret.txt HTTP/1.1\r\n\r\n", &kNoHost, 2},
        {"target above the root, %2f", "POST /a/..%2f..%2fsecret.txt HTTP/1.1\r\n\r\n", &kNoHost, 2},
        {"target that comes back down", "GET /a/../b/%2e%2e/c HTTP/1.1\r\n\r\n", &kNoHost, 0},
        {"dots in the query", "GET /x?f=../../secret.txt HTTP/1.1\r\n\r\n", &kNoHost, 0},
    };
    for (const Case &c : cases) {
        K_HTTP_SERVER_REQUEST req;
        EXPECT_EQ(parse(c.bytes, *c.opts, &req), c.result) << c.what;
    }
}

TEST(HttpRequestParse, RefusesBadOptionsAndNullArguments) {
    K_HTTP_SERVER_REQUEST req;
    // HTTP/1.0 needs no Host, so this head is valid in itself and a refusal below comes from the
    // options or a null argument.
    const std::string ok = "GET / HTTP/1.0\r\n\r\n";
    // An empty method mask and a body bound one above 1073741824 are both refused as options,
    // whatever the request says.
    const K_HTTP_PARSE_OPTS no_methods = {0, 10, 0}, too_large = {7, 1073741825ULL, 0};
    EXPECT_EQ(parse(ok, no_methods, &req), 2);
    EXPECT_EQ(parse(ok, too_large, &req), 2);
    EXPECT_EQ(k_http_request_parse(nullptr, 0, &kAll, &req), 2);
    EXPECT_EQ(k_http_request_parse(ok.data(), ok.size(), nullptr, &req), 2);
    EXPECT_EQ(k_http_request_parse(ok.data(), ok.size(), &kAll, nullptr), 2);
    EXPECT_EQ(k_http_request_parse_defaults(ok.data(), ok.size(), &req), 0);
    const std::string head = "HEAD / HTTP/1.1\r\n\r\n";
    EXPECT_EQ(k_http_request_parse_defaults(head.data(), head.size(), &req), 2);
    const std::string big = "POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n";
    EXPECT_EQ(k_http_request_parse_defaults(big.data(), big.size(), &req), 2);
}

// Follows one head with padded values, a repeated name and trailing body bytes through the parsed
// fields, the header index and the lookups.
TEST(HttpRequestParse, FillsTheHeadFieldsAndIndex) {
    const std::string bytes =
        "POST /a/b?x=1 HTTP/1.1\r\nHost:  example  \r\nContent-Length: 12\r\nX-A: 1\r\nx-a:\t2 \r\n"
        "Authorization: Basic abc \r\nContent-Type: text/plain\r\n\r\nbody follows";
    K_HTTP_SERVER_REQUEST req;
    // Fills the struct with a non-zero pattern, so a field the parser forgets to set does not pass
    // by happening to be zero.
    memset(&req, 0x55, sizeof req);
    ASSERT_EQ(parse(bytes, kAll, &req), 0);
    EXPECT_EQ(req.method, K_HTTP_POST);
    EXPECT_STREQ(req.target, "/a/b?x=1");
    EXPECT_EQ(req.content_length, 12);
    // head_len counts the blank line too, so it is the offset of the first body byte; what follows
    // the head in the buffer does not disturb the parse.
    EXPECT_EQ(req.head_len, bytes.find("body"));
    EXPECT_STREQ(req.authorization, "Basic abc");
    EXPECT_EQ(req.minor_version, 1);
    ASSERT_EQ(req.nb_headers, 6u);
    // The index holds offsets into the caller's buffer, not copies. The same bytes must therefore
    // still be there, and be passed again, when a header is looked up.
    EXPECT_EQ(bytes.substr(req.headers[0].name_off, req.headers[0].name_len), "Host");
    // The value range leaves out the two spaces on either side: "  example  " is indexed as 7
    // bytes.
    EXPECT_EQ(bytes.substr(req.headers[0].value_off, req.headers[0].value_len), "example");
    size_t n = 99;
    const char *v = k_http_request_header(&req, bytes.data(), "CONTENT-type", &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, n), "text/plain");
    // With X-A sent twice in different case, the lookup returns the first value, "1" and not "2";
    // the count below finds both.
    v = k_http_request_header(&req, bytes.data(), "X-A", &n);
    EXPECT_EQ(std::string(v, n), "1");
    EXPECT_EQ(k_http_request_header_count(&req, bytes.data(), "x-A"), 2u);
    // Names must match in full: "X-" is a prefix of X-A and "X-AB" is longer than it, and neither
    // is found. A miss also sets the length to 0, replacing the 1 left by the lookup before.
    EXPECT_EQ(k_http_request_header(&req, bytes.data(), "X-", &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(k_http_request_header(&req, bytes.data(), "X-AB", &n), nullptr);
    EXPECT_EQ(k_http_request_header_count(&req, bytes.data(), "missing"), 0u);
    EXPECT_EQ(k_http_request_header(nullptr, bytes.data(), "Host", &n), nullptr);

    /* The head part is cleared on every call, a result of 1 included. */
    ASSERT_EQ(parse("GET /x HTTP/1.1\r\nHost: a\r\n", kAll, &req), 1);
    // The Host line had arrived, yet the count is 0 and the six headers of the earlier head are
    // gone, so callers must not read headers before the result is 0.
    EXPECT_EQ(req.nb_headers, 0u);
    EXPECT_EQ(req.content_length, 0);
    EXPECT_STREQ(req.authorization, "");
}

// Feeds growing prefixes from the first byte, as a server does when it parses its buffer again
// after a read. No prefix may give 2: a Host that has not arrived yet is not a missing Host until
// the head has ended.
TEST(HttpRequestParse, IncompleteHeadsBecomeCompleteAsBytesArrive) {
    const std::string bytes = "GET /inc HTTP/1.1\r\nHost: a\r\nX: y\r\n\r\n";
    K_HTTP_SERVER_REQUEST req;
    for (size_t n = 0; n < bytes.size(); n++) ASSERT_EQ(k_http_request_parse(bytes.data(), n, &kAll, &req), 1) << n;
    EXPECT_EQ(k_http_request_parse(bytes.data(), bytes.size(), &kAll, &req), 0);
}

// The type comes from the letters after the last dot of the last path segment, ignoring case and
// anything from ? or # on. "/a/b.tar.gz" is looked up as gz, and "/a.b/c" has no extension because
// its dot is in a directory. A name that starts with its only dot, such as ".json", has none
// either.
TEST(HttpMime, TypesByExtension) {
    struct Case {
        const char *path;
        // Null when no type is expected; the loop then checks for a null result instead of
        // comparing text.
        const char *type;
    };
    const Case cases[] = {
        {"/a/b.PNG?x=1", "image/png"}, {"/a/b.tar.gz", "application/gzip"}, {"/a/.png", nullptr},
        {"/a/b.", nullptr}, {"/a.b/c", nullptr}, {"?x.png", nullptr}, {"/a/b.abcdefghijklmnop", nullptr},
        {"/a/b.xyz", nullptr}, {"/x.webmanifest", "application/manifest+json"}, {"name.json", "application/json"},
        {".json", nullptr}, {"/f.7z#frag", "application/x-7z-compressed"}, {"/a/b.Md5", "text/plain"},
        {"/zip.zip", "application/zip"}, {"/ab.js", "text/javascript"}, {"/a/b.c/d.woff2", "font/woff2"},
    };
    for (const Case &c : cases) {
        const char *t = k_http_mime_type(c.path, strlen(c.path));
        if (c.type)
            EXPECT_STREQ(t, c.type) << c.path;
        else
            EXPECT_EQ(t, nullptr) << c.path;
    }
    // A null path is refused even with a non-zero length, and a length of 0 gives null although
    // the pointer leads to a valid name.
    EXPECT_EQ(k_http_mime_type(nullptr, 3), nullptr);
    EXPECT_EQ(k_http_mime_type("/a.png", 0), nullptr);
    EXPECT_EQ(k_http_mime_table_check(), 1);
}

namespace {

// What Python made of a client's request, next to the raw head it read. An empty head means the
// capture failed.
struct Captured {
    std::string head, method, target, version;
    // A vector of pairs keeps repeated names and their order, which a map would lose; the
    // comparison goes by position.
    std::vector<std::pair<std::string, std::string>> headers;
};

/* Runs client (a shell command with PORT in it) against the python catcher. */
Captured capture(const std::string &client) {
    Captured c;
    nettest::Child catcher(ktest::python3() + " '" + ktest::test_dir() + "/src/data/http_head_capture.py'");
    // The port must be known before the client can start, so this wait comes first.
    const std::string line = catcher.wait_for("PORT ");
    if (line.empty()) {
        ADD_FAILURE() << "catcher did not start";
        return c;
    }
    // Skips the 5 characters of "PORT ", leaving the number that goes into the command.
    const std::string port = line.substr(5);
    std::string cmd = client;
    // Replaces each PORT in turn. The loop ends because the digits put in do not contain the word
    // themselves.
    for (size_t at; (at = cmd.find("PORT")) != std::string::npos;) cmd.replace(at, 4, port);
    // The client's result is not looked at, since the test is about the bytes it sent; if none
    // arrive, the JSON below is missing and the capture fails there.
    ktest::run_command(cmd + " >/dev/null 2>&1");
    const std::string json = catcher.wait_for("{\"head\"");
    cJSON *j = cJSON_Parse(json.c_str());
    if (!j) {
        ADD_FAILURE() << "catcher printed: " << catcher.seen();
        return c;
    }
    // The head is carried encoded because a JSON string cannot hold arbitrary bytes; it must come
    // out byte for byte, as offsets are compared against it.
    c.head = httptest::unb64(cJSON_GetObjectItem(j, "head")->valuestring);
    c.method = cJSON_GetObjectItem(j, "method")->valuestring;
    c.target = cJSON_GetObjectItem(j, "target")->valuestring;
    c.version = cJSON_GetObjectItem(j, "version")->valuestring;
    const cJSON *h;
    cJSON_ArrayForEach(h, cJSON_GetObjectItem(j, "headers")) {
        // Copies the name and value into strings, as the cJSON tree that owns them is deleted
        // below.
        c.headers.emplace_back(cJSON_GetArrayItem(h, 0)->valuestring, cJSON_GetArrayItem(h, 1)->valuestring);
    }
    cJSON_Delete(j);
    return c;
}

}  // namespace

// Runs each client once, then parses the captured head here and compares it field by field with
// Python's reading of it. It needs curl, wrk, h2load and python3 on the machine.
TEST(HttpRequestParse, HeadsOfRealClientsMatchPythonsParseHeaders) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("body.bin"), "binary\x01\x02 body");
    // The script stands in double quotes for the shell, so its own strings use single quotes.
    // X-Dup is sent twice to check that repeats stay separate entries.
    const std::string py = ktest::python3() +
                           " -c \"import http.client; c=http.client.HTTPConnection('127.0.0.1',PORT,timeout=20); "
                           "c.putrequest('POST','/py?q=1'); c.putheader('X-Dup','1'); c.putheader('X-Dup','2'); "
                           "c.putheader('Content-Length','3'); c.endheaders(b'abc'); c.getresponse().read()\"";
    struct Case {
        const char *what;
        std::string command;
    };
    // The time limits of 20 seconds keep a client that gets no answer from hanging the test.
    const Case cases[] = {
        {"curl GET", "curl -s -m 20 'http://127.0.0.1:PORT/get?a=b&c=%20d' -H 'X-Dup: 1' -H 'X-Dup: 2'"},
        {"curl --data-binary", "curl -s -m 20 --data-binary @'" + tmp.file("body.bin") + "' http://127.0.0.1:PORT/post"},
        {"curl Expect", "curl -s -m 20 -H 'Expect: 100-continue' --data-binary abc http://127.0.0.1:PORT/expect"},
        {"curl --http1.0", "curl -s -m 20 --http1.0 http://127.0.0.1:PORT/old"},
        {"curl HEAD", "curl -s -m 20 -I http://127.0.0.1:PORT/head"},
        {"wrk", "timeout 20 wrk -t1 -c1 -d1s http://127.0.0.1:PORT/wrk"},
        {"h2load --h1", "timeout 20 h2load --h1 -n1 -c1 http://127.0.0.1:PORT/h2load"},
        {"python http.client", py},
    };
    for (const Case &c : cases) {
        const Captured cap = capture(c.command);
        // Stops here when the capture failed, before an empty head is reported as a parser error.
        ASSERT_FALSE(cap.head.empty()) << c.what;
        K_HTTP_SERVER_REQUEST req;
        ASSERT_EQ(k_http_request_parse(cap.head.data(), cap.head.size(), &kAll, &req), 0) << c.what << "\n" << cap.head;
        // Indexed by req.method, so the order must follow the method values: GET 0, POST 1, HEAD
        // 2.
        const char *methods[] = {"GET", "POST", "HEAD"};
        EXPECT_EQ(methods[req.method], cap.method) << c.what;
        EXPECT_EQ(req.target, cap.target) << c.what;
        EXPECT_EQ("HTTP/1." + std::to_string(req.minor_version), cap.version) << c.what;
        // The captured head ends with its blank line, so the parser must consume all of it.
        EXPECT_EQ(req.head_len, cap.head.size()) << c.what;
        // Has to stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(req.nb_headers, cap.headers.size()) << c.what;
        for (size_t i = 0; i < cap.headers.size(); i++) {
            const K_HTTP_HEADER_INDEX &h = req.headers[i];
            EXPECT_EQ(cap.head.substr(h.name_off, h.name_len), cap.headers[i].first) << c.what;
            EXPECT_EQ(cap.head.substr(h.value_off, h.value_len), cap.headers[i].second) << c.what;
        }
    }
}
