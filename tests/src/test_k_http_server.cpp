/* The HTTP/1.1 server against real peers: curl (plain and over TLS), openssl s_client, and raw
   python3 sockets whose answers http.client parses; concurrency limits with raw sockets. */
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "k_http_cookie.h"
#include "k_http_test_util.h"
#include "k_network_url.h"
#include "k_test_data.h"

using namespace httptest;
using nettest::wait_until;

namespace {

std::string repeat(char c, size_t n) { return std::string(n, c); }

/* A file of n bytes whose byte i is (i * 7 + 3) mod 251. */
std::string pattern_bytes(size_t n) {
    // The bytes repeat only after 251 places, so a slice taken from a wrong offset nearby has
    // other content. Byte 0 is 3, byte 1 is 10, and byte 36 is 255 mod 251 = 4.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)((i * 7 + 3) % 251);
    return s;
}

/* Serves the file at path with Range support. */
K_HTTP_RESP *serve_file(K_HTTP_SERVER_REQUEST *req, const std::string &path) {
    // A file that cannot be opened or examined is answered with 404, before the Range header is
    // looked at.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return text_response("no file\n", 404);
    const int64_t size = st.st_size;
    size_t rlen = 0;
    const char *range = k_http_server_header(req, "range", &rlen);
    int64_t first = 0, last = size - 1;
    // 0 means the whole file with a 200, 1 a usable range with a 206, and 2 a range outside the
    // file with a 416. `first` and `last` start as the whole file, which is what stays in force
    // without a header.
    const int r = range ? k_http_range_parse(range, rlen, size, &first, &last) : 0;
    if (r == 2) {
        // The 416 answer carries no file, so the descriptor is closed here. On the way that sends
        // the file it is handed to the response instead.
        close(fd);
        K_HTTP_RESP *resp = k_http_response_new(416);
        const std::string cr = "bytes */" + std::to_string(size);
        k_http_response_add_header(resp, "Content-Range", cr.c_str());
        return resp;
    }
    K_HTTP_RESP *resp = k_http_response_new(r == 1 ? 206 : 200);
    k_http_response_add_header(resp, "Content-Type", "application/octet-stream");
    if (r == 1) {
        const std::string cr = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
        k_http_response_add_header(resp, "Content-Range", cr.c_str());
    }
    // Both ends count, hence the + 1: "500-" of 1000 bytes gives 500 to 999, which is 500 bytes.
    // An empty file sends 0 bytes whatever the bounds hold.
    k_http_response_set_file(resp, fd, first, size ? last - first + 1 : 0);
    return resp;
}

/* A stream producer that writes its pieces, given as a vector of texts. */
int write_pieces(void *user, K_HTTP_BODY_WRITER *w) {
    // Stops at the first piece the writer refuses and passes the failure on with 0. An empty piece
    // is handed to the writer like the others.
    for (const std::string &p : *static_cast<std::vector<std::string> *>(user))
        if (!k_http_body_write(w, p.data(), p.size())) return 0;
    return 1;
}

}  // namespace

TEST(HttpServerConfig, RefusesBrokenRulesAndAcceptsTheBounds) {
    struct Case {
        const char *what;
        // Changes a configuration that is valid up to then, so the outcome of a case rests on the
        // one field it sets.
        std::function<void(K_HTTP_SERVER_CONFIG &)> set;
        bool ok;
    };
    // The upper bounds are tested from both sides: 4096 workers and a body of 1073741824 bytes are
    // accepted, one more of either is refused.
    const Case cases[] = {
        {"0 workers", [](K_HTTP_SERVER_CONFIG &c) { c.workers = 0; }, false},
        {"4097 workers", [](K_HTTP_SERVER_CONFIG &c) { c.workers = 4097; }, false},
        {"body 1 GiB + 1", [](K_HTTP_SERVER_CONFIG &c) { c.max_body = 1073741825ULL; }, false},
        {"key without certificate", [](K_HTTP_SERVER_CONFIG &c) { c.key_file = "k.pem"; }, false},
        {"no handler", [](K_HTTP_SERVER_CONFIG &c) { c.handler = nullptr; }, false},
        {"0 requests", [](K_HTTP_SERVER_CONFIG &c) { c.max_requests = 0; }, false},
        {"0 head time-out", [](K_HTTP_SERVER_CONFIG &c) { c.head_timeout_ms = 0; }, false},
        {"NULL port", [](K_HTTP_SERVER_CONFIG &c) { c.port = nullptr; }, false},
        {"4096 workers", [](K_HTTP_SERVER_CONFIG &c) { c.workers = 4096; }, true},
        {"body of 1 GiB", [](K_HTTP_SERVER_CONFIG &c) { c.max_body = 1073741824ULL; }, true},
    };
    for (const Case &c : cases) {
        K_HTTP_SERVER_CONFIG cfg;
        k_http_server_config_defaults(&cfg);
        // Port 0 lets the system choose a free port, so the accepted cases do not depend on what
        // else runs on the machine.
        cfg.port = "0";
        cfg.handler = call_handler;
        // Applied last, after the port and the handler are set; the cases for a null port and a
        // missing handler rely on overwriting those.
        c.set(cfg);
        ktest::LogCapture log(LOG_ERR);
        K_HTTP_SERVER *srv = k_http_server_new(&cfg);
        EXPECT_EQ(srv != nullptr, c.ok) << c.what;
        if (!c.ok) {
            EXPECT_TRUE(log.contains("http server: invalid configuration")) << c.what;
        }
        if (srv) k_http_server_free(&srv);
    }
}

TEST(HttpServerConfig, DefaultsOverwriteEveryField) {
    K_HTTP_SERVER_CONFIG cfg;
    // Fills the structure with a byte that is none of the defaults, so a field the function
    // skipped would show up as junk in the checks below.
    memset(&cfg, 0x5a, sizeof cfg);
    k_http_server_config_defaults(&cfg);
    EXPECT_STREQ(cfg.address, "127.0.0.1");
    EXPECT_STREQ(cfg.port, "8080");
    EXPECT_EQ(cfg.key_file, nullptr);
    EXPECT_EQ(cfg.workers, 32u);
    EXPECT_EQ(cfg.max_per_address, 0u);
    EXPECT_EQ(cfg.idle_timeout_ms, 15000);
    EXPECT_EQ(cfg.max_requests, 1000u);
    // 32 MiB, the limit that other tests here exceed by one byte or meet exactly.
    EXPECT_EQ(cfg.max_body, 33554432u);
    EXPECT_EQ(cfg.host_required, 1u);
    EXPECT_EQ(cfg.handler, nullptr);
}

TEST(HttpServerConfig, PortInUseGivesTheCallerItsReason) {
    // Keeps its port bound for the whole test, so the server's attempt to listen on the same one
    // has to fail.
    nettest::Listener taken;
    ASSERT_TRUE(taken.ok());
    K_HTTP_SERVER_CONFIG cfg;
    k_http_server_config_defaults(&cfg);
    // A local string, because the configuration holds just a pointer into it.
    const std::string port = taken.port_text();
    cfg.port = port.c_str();
    cfg.handler = call_handler;
    ktest::LogCapture log(LOG_ERR);
    // Cleared first and copied right after the call: an old value could look like the server's,
    // and later library calls may overwrite it.
    errno = 0;
    K_HTTP_SERVER *srv = k_http_server_new(&cfg);
    const int err = errno;
    EXPECT_EQ(srv, nullptr);
    EXPECT_EQ(err, EADDRINUSE) << strerror(err);
    EXPECT_TRUE(log.contains("http server: cannot listen on 127.0.0.1:" + port + ": " + strerror(EADDRINUSE)))
        << log.text();
}

// Nothing was tried on the system here, so errno can come only from the server's own check. It
// lets a caller tell a bad configuration from a failed listen, which the test before this one
// covers.
TEST(HttpServerConfig, InvalidConfigurationSaysEinval) {
    K_HTTP_SERVER_CONFIG cfg;
    k_http_server_config_defaults(&cfg);
    ktest::LogCapture log(LOG_ERR);
    errno = 0;
    K_HTTP_SERVER *srv = k_http_server_new(&cfg); /* no handler */
    const int err = errno;
    EXPECT_EQ(srv, nullptr);
    EXPECT_EQ(err, EINVAL);
}

TEST(HttpServer, CurlGetsTheHandlersAnswer) {
    TestServer s(hello);
    ASSERT_TRUE(s.ok());
    std::string out;
    // The query is in the URL but not in the expected answer: `hello` repeats the path alone.
    EXPECT_EQ(ktest::run_command("curl -sS -m 20 '" + s.url("/a/b?x=1") + "'", &out), 0);
    EXPECT_EQ(out, "hello /a/b\n");
    // stop() returns the seconds it took, and the result of the run and the final counters are
    // read after it. By then no connection is active any more.
    EXPECT_LT(s.stop(), 20.0);
    EXPECT_EQ(s.run_result(), 1);
    const K_HTTP_SERVER_STATS st = s.stats();
    EXPECT_EQ(st.accepted, 1u);
    EXPECT_EQ(st.requests, 1u);
    EXPECT_EQ(st.active, 0u);
}

TEST(HttpServer, RequestFieldsReachTheHandler) {
    std::string path, query, peer, auth;
    // Starts outside the values the server sets, so the 0 expected at the end proves that the
    // handler ran and saw a plain connection.
    int tls = -1;
    TestServer s([&](K_HTTP_SERVER_REQUEST *req) {
        path = req->path;
        query = req->query;
        peer = req->peer;
        auth = req->authorization;
        tls = req->tls;
        return hello(req);
    });
    ASSERT_TRUE(s.ok());
    const Outcome o = Plan(s.port())
                          .send("GET /p%20q?a=1&b=2 HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer xyz\r\n\r\n")
                          .responses(1)
                          .run();
    ASSERT_EQ(o.responses.size(), 1u) << o.error;
    s.stop(); /* the handler's writes are seen once its worker has ended */
    // The path arrives as the client wrote it, still percent-encoded, and the query without its
    // '?'. The authorization field holds the whole header value, scheme included.
    EXPECT_EQ(path, "/p%20q");
    EXPECT_EQ(query, "a=1&b=2");
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_EQ(auth, "Bearer xyz");
    EXPECT_EQ(tls, 0);
}

TEST(HttpServer, OwnErrorAnswersFromRawSockets) {
    struct Case {
        const char *what;
        std::string request;
        int status;
        const char *reason;
    };
    // Each answer is decided from the head alone: the requests for 413 and 417 send no body at
    // all. 33554433 is one byte over the default limit. In the last row "%2F" counts as a
    // separator, so the target climbs out of the root although it contains a single plain ".."
    // segment.
    const Case cases[] = {
        {"unknown method", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", 501, "Not Implemented"},
        {"lower-case method", "get / HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Bad Request"},
        {"head without end", "GET / HTTP/1.1\r\nX-Big: " + repeat('a', 20000), 431, "Request Header Fields Too Large"},
        {"2 GiB body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2147483648\r\n\r\n", 413, "Content Too Large"},
        {"32 MiB + 1 body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 33554433\r\n\r\n", 413, "Content Too Large"},
        {"bad length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n", 400, "Bad Request"},
        {"unknown expectation", "POST / HTTP/1.1\r\nHost: x\r\nExpect: something\r\nContent-Length: 1\r\n\r\n", 417,
         "Expectation Failed"},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 400, "Bad Request"},
        {"target above the root", "GET /../secret.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Bad Request"},
        {"target above the root, %2e", "GET /%2e%2e/secret.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400, "Bad Request"},
        {"target above the root, %2f", "POST /a/..%2F..%2Fsecret.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx", 400,
         "Bad Request"},
    };
    // Atomic because handlers run on the server's threads while the test reads the value. It must
    // stay 0, as the server answers all these requests itself.
    std::atomic<int> handled{0};
    TestServer s([&](K_HTTP_SERVER_REQUEST *req) {
        handled++;
        return hello(req);
    });
    ASSERT_TRUE(s.ok());
    uint64_t errors = 0;
    for (const Case &c : cases) {
        // Plan lists the steps of one scripted peer and run() plays them: send, parse one
        // response, then read until the server closes.
        const Outcome o = Plan(s.port()).send(c.request).responses(1).read_close().run();
        ASSERT_EQ(o.responses.size(), 1u) << c.what << ": " << o.error;
        const Response &r = o.responses[0];
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.reason, c.reason) << c.what;
        // The body repeats the status line's code and reason, for example "501 Not Implemented"
        // and a newline.
        EXPECT_EQ(r.body, std::to_string(c.status) + " " + c.reason + "\n") << c.what;
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.what;
        EXPECT_EQ(r.header("Cache-Control"), "no-store") << c.what;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.what;
        EXPECT_EQ(r.header("Connection"), "close") << c.what;
        EXPECT_TRUE(o.closed) << c.what;
        errors++;
        // Waits because the client may see the close before the server has counted the error.
        // Checking after each case ties one count to one request.
        EXPECT_TRUE(wait_until([&] { return s.stats().errors == errors; })) << c.what;
    }
    EXPECT_EQ(handled.load(), 0);
}

namespace {

/* Serves the files of a folder by the request's path, percent-decoded, as a handler that trusts
   the path would: the server must keep it inside. */
struct FolderSite {
    ktest::TempDir dir;
    // secret.txt lies beside the public folder, so a path that climbs one level reaches it. The
    // folder "a" has to exist for "/a/../hello.txt" to be resolved by the file system.
    FolderSite() {
        mkdir(dir.file("public").c_str(), 0700);
        mkdir(dir.file("public/a").c_str(), 0700);
        ktest::write_file(dir.file("public/hello.txt"), "hello\n");
        ktest::write_file(dir.file("secret.txt"), "secret\n");
    }
    K_HTTP_RESP *serve(K_HTTP_SERVER_REQUEST *req) const {
        // Decodes first and joins afterwards, so an encoded ".." would work as a real one here.
        // This makes the site show what the server lets through.
        ktest::KstrPtr path(k_url_decode(req->path));
        const std::string body = path ? ktest::read_file(dir.file("public") + ktest::content(path.get())) : "";
        return body.empty() ? text_response("no file\n", 404) : text_response(body);
    }
};

}  // namespace

TEST(HttpServer, TargetsAboveTheRootAreAnswered400BeforeTheHandlerAndOthersReachItUnchanged) {
    if (!ktest::have_program("curl")) GTEST_SKIP() << "curl is not installed";
    const FolderSite site;
    std::vector<std::string> paths;
    std::mutex lock;
    TestServer s([&](K_HTTP_SERVER_REQUEST *req) {
        {
            // The handler may run on several worker threads at once, so the shared list is
            // guarded.
            std::lock_guard<std::mutex> g(lock);
            paths.push_back(std::string(req->path) + (req->query_len ? "?" + std::string(req->query) : ""));
        }
        return site.serve(req);
    });
    ASSERT_TRUE(s.ok());
    /* curl squashes dot segments itself unless it is told to send the path as it is. */
    const std::vector<std::pair<std::string, int>> cases = {
        {"/../secret.txt", 400},       {"/a/../../secret.txt", 400}, {"/./../secret.txt", 400}, {"/..", 400},
        {"/%2e%2e/secret.txt", 400},   {"/..%2fsecret.txt", 400},    {"/.%2E/secret.txt", 400},
        {"/hello.txt", 200},           {"/a/../hello.txt", 200},     {"/a/%2e%2e/hello.txt", 200},
        {"/hello.txt?f=../../secret.txt", 200},
    };
    std::string cmd = "curl -sS -m 20 --path-as-is";
    // One curl process fetches all the URLs in order and prints one status line for each, which
    // keeps the codes, and the list of paths the handler saw, in the order of the table.
    for (const auto &c : cases) cmd += " -o /dev/null -w '%{http_code}\\n' '" + s.url(c.first) + "'";
    std::string out;
    ASSERT_EQ(ktest::run_command(cmd, &out), 0) << out;
    std::string want, reached;
    for (const auto &c : cases) {
        want += std::to_string(c.second) + "\n";
        // Only the targets answered with 200 should have reached the handler, spelled exactly as
        // sent: "/a/%2e%2e/hello.txt" is neither decoded nor shortened. "/a/../hello.txt" goes
        // down one level and back up, so it stays inside the root, and dots in a query do not
        // count.
        if (c.second == 200) reached += c.first + "|";
    }
    EXPECT_EQ(out, want);
    // The workers have ended after this, so `paths` can be read without the lock.
    s.stop();
    std::string seen;
    for (const std::string &p : paths) seen += p + "|";
    EXPECT_EQ(seen, reached);
}

TEST(HttpServer, HalfAHeadGets408WhenTheHeadTimeOutRunsOut) {
    TestServer s(hello, [](K_HTTP_SERVER_CONFIG &c) { c.head_timeout_ms = 300; });
    ASSERT_TRUE(s.ok());
    // The blank line that ends a head is missing, so the server goes on waiting until its 300 ms
    // have passed.
    const Outcome o = Plan(s.port()).send("GET / HTTP/1.1\r\nHost: x\r\n").responses(1).read_close().run();
    ASSERT_EQ(o.responses.size(), 1u) << o.error;
    EXPECT_EQ(o.responses[0].status, 408);
    EXPECT_EQ(o.responses[0].body, "408 Request Timeout\n");
    EXPECT_TRUE(o.closed);
    EXPECT_TRUE(wait_until([&] { return s.stats().timeouts == 1; }));
    // A time-out has a counter of its own and is not added to the errors, although the client gets
    // an error answer.
    EXPECT_EQ(s.stats().errors, 0u);
}

// Unlike half a head, which earns a 408, a connection on which nothing was sent is closed without
// a word: there is no request to answer. It still counts as a time-out.
TEST(HttpServer, SilentClientIsClosedWithoutAnswerAfterTheHeadTimeOut) {
    TestServer s(hello, [](K_HTTP_SERVER_CONFIG &c) { c.head_timeout_ms = 300; });
    ASSERT_TRUE(s.ok());
    const Outcome o = Plan(s.port()).read_close().run();
    ASSERT_EQ(o.reads.size(), 1u) << o.error;
    EXPECT_EQ(o.reads[0], "");
    EXPECT_TRUE(o.closed);
    EXPECT_TRUE(wait_until([&] { return s.stats().timeouts == 1; }));
}

TEST(HttpServer, KeepAliveConnectionClosesAfterTheIdleTimeOut) {
    /* The head time-out is far longer than the test's read: a close means the idle time-out. */
    TestServer s(hello, [](K_HTTP_SERVER_CONFIG &c) {
        c.head_timeout_ms = 120000;
        c.idle_timeout_ms = 300;
    });
    ASSERT_TRUE(s.ok());
    const Outcome o = Plan(s.port()).send(get_request("/")).responses(1).read_close(20).run();
    ASSERT_EQ(o.responses.size(), 1u) << o.error;
    EXPECT_FALSE(o.responses[0].will_close);
    // Keeping the connection open is the default in HTTP/1.1, so the answer does not mention it.
    EXPECT_FALSE(o.responses[0].has_header("Connection"));
    EXPECT_TRUE(o.closed);
    EXPECT_EQ(o.reads.back(), "");
    EXPECT_TRUE(wait_until([&] { return s.stats().timeouts == 1; }));
}

TEST(HttpServer, PipelinedPairInOneSendIsAnsweredInOrder) {
    TestServer s(hello);
    ASSERT_TRUE(s.ok());
    const Outcome o =
        Plan(s.port()).send(get_request("/one") + get_request("/two", "Connection: close\r\n")).responses(2).read_close().run();
    ASSERT_EQ(o.responses.size(), 2u) << o.error;
    EXPECT_EQ(o.responses[0].body, "hello /one\n");
    EXPECT_EQ(o.responses[1].body, "hello /two\n");
    EXPECT_FALSE(o.responses[0].will_close);
    EXPECT_TRUE(o.responses[1].will_close);
    EXPECT_TRUE(o.closed);
    // One accepted connection shows that both answers came over the same one.
    EXPECT_EQ(s.stats().accepted, 1u);
}

TEST(HttpServer, PipelinedRequestAfterABodyStartsWhereTheBodyEnds) {
    TestServer s([](K_HTTP_SERVER_REQUEST *req) {
        K_STR *body = nullptr;
        // A GET skips the read and leaves `body` null; the next line then takes the path as its
        // text. A failed read is answered with the status the server left in the request.
        if (req->method == K_HTTP_POST && !k_http_server_read_body(req, 1024, &body)) return text_response("", req->status);
        const std::string text = body ? std::string(body->data, body->written) : std::string(req->path);
        if (body) free_kstr(body);
        // The brackets make a byte too many or too few at either end of the text visible.
        return text_response("[" + text + "]");
    });
    ASSERT_TRUE(s.ok());
    const Outcome o = Plan(s.port())
                          .send("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde" + get_request("/next"))
                          .responses(2)
                          .run();
    ASSERT_EQ(o.responses.size(), 2u) << o.error;
    EXPECT_EQ(o.responses[0].body, "[abcde]");
    EXPECT_EQ(o.responses[1].body, "[/next]");
}

TEST(HttpServer, Http10ClosesUnlessAskedToKeepAlive) {
    TestServer s(hello);
    ASSERT_TRUE(s.ok());
    // There is no Host header and still a normal answer: the header is demanded of HTTP/1.1, as
    // the 400 for "no Host" shows, but not of HTTP/1.0.
    const Outcome plain = Plan(s.port()).send("GET /a HTTP/1.0\r\n\r\n").responses(1).read_close().run();
    ASSERT_EQ(plain.responses.size(), 1u) << plain.error;
    EXPECT_EQ(plain.responses[0].body, "hello /a\n");
    EXPECT_EQ(plain.responses[0].header("Connection"), "close");
    EXPECT_TRUE(plain.closed);

    const Outcome kept = Plan(s.port())
                             .send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
                             .responses(1)
                             .send("GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
                             .responses(1)
                             .run();
    ASSERT_EQ(kept.responses.size(), 2u) << kept.error;
    // For HTTP/1.0 closing is the default, so an agreement to stay open has to be stated in the
    // answer. The second response over the same connection proves it was kept.
    EXPECT_EQ(kept.responses[0].header("Connection"), "keep-alive");
    EXPECT_FALSE(kept.responses[0].will_close);
    EXPECT_EQ(kept.responses[1].body, "hello /b\n");
}

/* 1,100 pipelined requests in one write: the 1000th answer says close, and none of the 1000 is
   lost to a reset from the 100 left unread (several peers at once, each reading as answers
   come, so that a reset racing the last answers shows). */
TEST(HttpServer, TheThousandthOf1100PipelinedRequestsSaysCloseAndNoAnswerIsLost) {
    TestServer s(hello);
    ASSERT_TRUE(s.ok());
    std::string burst;
    /* Long enough that the unanswered rest is still in the kernel when the server closes. */
    const std::string pad = "X-Pad: " + repeat('p', 300) + "\r\n";
    // The padding line has 309 bytes, so the burst is well over 300 kB, and the 100 requests that
    // stay unanswered make up more than 30 kB of it.
    for (int i = 0; i < 1100; i++) burst += get_request("/" + std::to_string(i), pad);
    constexpr int kPeers = 6;
    // Sized before the threads start: each thread writes to its own element, so no lock is needed
    // as long as the vector does not grow.
    std::vector<Outcome> outcomes(kPeers);
    std::vector<std::thread> peers;
    for (int p = 0; p < kPeers; p++)
        peers.emplace_back([&, p] { outcomes[p] = Plan(s.port()).send(burst).responses(1000).read_close().run(); });
    // The outcomes may be read only after all the threads have ended.
    for (std::thread &t : peers) t.join();
    for (const Outcome &o : outcomes) {
        ASSERT_EQ(o.responses.size(), 1000u) << o.error;
        // Index 999 is the thousandth answer, where the default limit of 1000 requests takes
        // effect. The 999 before it must not announce a close, or the client would stop reading
        // too early.
        for (int i = 0; i < 999; i++) ASSERT_FALSE(o.responses[i].has_header("Connection")) << i;
        EXPECT_EQ(o.responses[998].body, "hello /998\n");
        EXPECT_EQ(o.responses[999].header("Connection"), "close");
        EXPECT_EQ(o.responses[999].body, "hello /999\n");
        EXPECT_TRUE(o.closed);
        EXPECT_EQ(o.reads.back(), "");
    }
}

TEST(HttpServer, HeadAnswerCarriesTheLengthWithoutTheBody) {
    TestServer s(hello);
    ASSERT_TRUE(s.ok());
    const Outcome o =
        Plan(s.port()).send("HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n").responses(1, "HEAD").send(get_request("/x")).responses(1).run();
    ASSERT_EQ(o.responses.size(), 2u) << o.error;
    EXPECT_EQ(o.responses[0].status, 200);
    EXPECT_EQ(o.responses[0].header("Content-Length"), "9");
    EXPECT_EQ(o.responses[0].body, "");
    EXPECT_EQ(o.responses[1].body, "hello /x\n");
}

TEST(HttpServer, ContinueIsSentOnlyWhenTheHandlerReadsTheBody) {
    TestServer s([](K_HTTP_SERVER_REQUEST *req) {
        // Answers without touching the body: this is the case in which the client must not be
        // invited to send it.
        if (strcmp(req->path, "/read") != 0) return text_response("unread");
        K_STR *body = nullptr;
        if (!k_http_server_read_body(req, 100, &body)) return text_response("", req->status);
        K_HTTP_RESP *r = text_response(std::string(body->data, body->written));
        free_kstr(body);
        return r;
    });
    ASSERT_TRUE(s.ok());
    const std::string head = "POST /read HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n";
    // The interim answer is exactly 25 bytes long, so this read ends with it. The body goes out
    // afterwards, which shows that the server did not wait for the body before it sent the 100.
    const Outcome read = Plan(s.port()).send(head).read(25).send("hello").responses(1).run();
    ASSERT_EQ(read.reads.size(), 1u) << read.error;
    EXPECT_EQ(read.reads[0], "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_EQ(read.responses.size(), 1u) << read.error;
    EXPECT_EQ(read.responses[0].body, "hello");

    std::string unread_head = head;
    // Both paths have five characters, so the rest of the head stays as it was.
    unread_head.replace(unread_head.find("/read"), 5, "/skip");
    const Outcome skipped = Plan(s.port()).send(unread_head).read_close().run();
    ASSERT_EQ(skipped.reads.size(), 1u) << skipped.error;
    const std::string &all = skipped.reads[0];
    EXPECT_EQ(all.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << all;
    EXPECT_EQ(all.find("100 Continue"), std::string::npos);
    // The client still owes five bytes that it may or may not send, so the server could not tell
    // where a next request begins; the connection ends here.
    EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos);
    EXPECT_TRUE(skipped.closed);
}

TEST(HttpServer, HandlerWithoutResponseGives500AndKeepsTheConnection) {
    TestServer s([](K_HTTP_SERVER_REQUEST *req) -> K_HTTP_RESP * {
        // A null response is the handler's failure, not the client's. The request itself was read
        // in full, so the connection can go on, as the second request shows.
        if (strcmp(req->path, "/null") == 0) return nullptr;
        return hello(req);
    });
    ASSERT_TRUE(s.ok());
    const Outcome o = Plan(s.port()).send(get_request("/null")).responses(1).send(get_request("/ok")).responses(1).run();
    ASSERT_EQ(o.responses.size(), 2u) << o.error;
    EXPECT_EQ(o.responses[0].status, 500);
    EXPECT_EQ(o.responses[0].reason, "Internal Server Error");
    // The server states a length of 0, since a client on a kept connection would otherwise not
    // know where the answer ends.
    EXPECT_EQ(o.responses[0].header("Content-Length"), "0");
    EXPECT_EQ(o.responses[1].body, "hello /ok\n");
}

// A 400 closes the connection whoever made the answer, the handler or the server itself, and even
// when the client asked to keep it. The 500 in the test before this one does not.
TEST(HttpServer, HandlerAnswering400ClosesDespiteKeepAlive) {
    TestServer s([](K_HTTP_SERVER_REQUEST *) { return text_response("no\n", 400); });
    ASSERT_TRUE(s.ok());
    const Outcome o = Plan(s.port()).send(get_request("/", "Connection: keep-alive\r\n")).responses(1).read_close().run();
    ASSERT_EQ(o.responses.size(), 1u) << o.error;
    EXPECT_EQ(o.responses[0].header("Connection"), "close");
    EXPECT_TRUE(o.closed);
}

TEST(HttpServer, BodyReadersReportTheirFailures) {
    struct Seen {
        // -1 marks a branch that was not reached. The handler writes these on a worker thread, and
        // the test reads them after the server has stopped.
        int second_status = -1, over_limit_status = -1, negative_fd_status = -1;
        std::string to_fd;
    };
    Seen seen;
    ktest::TempDir tmp;
    const std::string file = tmp.file("body.bin");
    TestServer s([&](K_HTTP_SERVER_REQUEST *req) {
        if (strcmp(req->path, "/twice") == 0) {
            K_STR *a = nullptr;
            k_http_server_read_body(req, 100, &a);
            K_STR *b = nullptr;
            // A body can be read once. The second call fails, leaves the output pointer null and
            // sets the status to 500, as the mistake lies in the handler and not in the request.
            EXPECT_EQ(k_http_server_read_body(req, 100, &b), 0);
            EXPECT_EQ(b, nullptr);
            seen.second_status = req->status;
            if (a) free_kstr(a);
        } else if (strcmp(req->path, "/limit") == 0) {
            K_STR *a = nullptr;
            // The body has five bytes and the limit given here is 3: a handler can set a tighter
            // bound than the server's own, and its excess is a 413 too.
            EXPECT_EQ(k_http_server_read_body(req, 3, &a), 0);
            seen.over_limit_status = req->status;
        } else if (strcmp(req->path, "/fd") == 0) {
            EXPECT_EQ(k_http_server_read_body_to_fd(req, 100, -1), 0);
            seen.negative_fd_status = req->status;
        } else {
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // The limit of 1048576 bytes leaves room for the 100000 that are sent. The handler
            // opened the descriptor and closes it itself after the read.
            EXPECT_EQ(k_http_server_read_body_to_fd(req, 1 << 20, fd), 1);
            close(fd);
        }
        return text_response("ok");
    });
    ASSERT_TRUE(s.ok());
    const std::string big = pattern_bytes(100000);
    // Takes Content-Length from the body's real size, so that the failures come from the handler's
    // calls and not from a malformed request.
    auto post = [](const char *path, const std::string &body) {
        return "POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    // Each request has a connection of its own, so what a failed read does to one does not touch
    // the next.
    Plan(s.port()).send(post("/twice", "abcde")).responses(1).run();
    Plan(s.port()).send(post("/limit", "abcde")).responses(1).run();
    Plan(s.port()).send(post("/fd", "abcde")).responses(1).run();
    const Outcome o = Plan(s.port()).send(post("/file", big)).responses(1).run();
    ASSERT_EQ(o.responses.size(), 1u) << o.error;
    s.stop();
    EXPECT_EQ(seen.second_status, 500);
    EXPECT_EQ(seen.over_limit_status, 413);
    EXPECT_EQ(seen.negative_fd_status, 500);
    EXPECT_EQ(ktest::read_file(file), big);
}

TEST(HttpServer, StalledBodyTimesOutWithoutReservingTheDeclaredLength) {
    /* The client declares 32 MiB and sends a little more than what makes the request ready for
       a worker: the string must not have been sized for the declaration. */
    size_t room_after = 0;
    // This and `room_after` are set on a worker and compared after the stop, when that worker has
    // ended.
    int status = 0;
    TestServer s(
        [&](K_HTTP_SERVER_REQUEST *req) {
            // Passes in an empty string of its own, so that the handler still has one to examine
            // after the failure.
            K_STR *body = new_kstr(0);
            // The largest possible number takes the handler's limit out of play. The server's own
            // limit of 32 MiB remains, and the declared 33554432 bytes meet it exactly, so the
            // request is accepted.
            EXPECT_EQ(k_http_server_read_body(req, UINT64_MAX, &body), 0);
            status = req->status;
            // `length` is the room the string has and `written` the bytes in use. After a failed
            // read nothing counts as written, although some of the body did arrive.
            room_after = body ? body->length : 0;
            EXPECT_EQ(body->written, 0u);
            free_kstr(body);
            return text_response("late", req->status);
        },
        [](K_HTTP_SERVER_CONFIG &c) { c.body_timeout_ms = 300; });
    ASSERT_TRUE(s.ok());
    const Outcome o = Plan(s.port())
                          .send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 33554432\r\n\r\n" +
                                repeat('b', K_HTTP_SERVER_BODY_READY + 10))
                          .responses(1)
                          .run();
    ASSERT_EQ(o.responses.size(), 1u) << o.error;
    EXPECT_EQ(o.responses[0].status, 408);
    EXPECT_EQ(o.responses[0].header("Connection"), "close");
    EXPECT_TRUE(wait_until([&] { return s.stats().timeouts == 1; }));
    s.stop();
    EXPECT_EQ(status, 408);
    // Less than 1 MiB of room against 32 MiB declared: memory follows what arrives, so a head
    // alone cannot make the server reserve the full amount.
    EXPECT_LT(room_after, (size_t)1 << 20);
}

// The counterpart to the test above: 3 of 100 bytes are too few for the request to be given to a
// worker, so the server sends the 408 itself and the handler is not called.
TEST(HttpServer, AStalledSmallBodyIsAnswered408WithoutAWorker) {
    std::atomic<int> calls{0};
    TestServer s([&](K_HTTP_SERVER_REQUEST *req) {
        calls++;
        return hello(req);
    }, [](K_HTTP_SERVER_CONFIG &c) { c.body_timeout_ms = 300; });
    ASSERT_TRUE(s.ok());
    const Outcome o = Plan(s.port()).send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc").responses(1).run();
    ASSERT_EQ(o.responses.size(), 1u) << o.error;
    EXPECT_EQ(o.responses[0].status, 408);
    EXPECT_TRUE(wait_until([&] { return s.stats().timeouts == 1; }));
    EXPECT_EQ(calls.load(), 0);
}

namespace {

/* One answer with a Content-Length read from a raw socket (the head and body as text), or what
   came before the peer closed or timeout_ms passed. */
std::string read_answer(int fd, int timeout_ms = nettest::kIoTimeoutMs) {
    std::string all;
    // A fixed end for the whole answer. A fresh time-out for each read would let a peer that sends
    // single bytes stretch the wait.
    const auto end = nettest::Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const size_t head = all.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t at = all.find("Content-Length: ");
            // 16 is the length of "Content-Length: ". The comparison with `head` rejects a match
            // inside the body and also the npos of a missing header; the length then counts as 0.
            const size_t len = at < head ? (size_t)atol(all.c_str() + at + 16) : 0;
            // The 4 is the blank line's own length. For the 13 bytes of "hello /first" and its
            // newline, the answer is complete at head + 17 bytes.
            if (all.size() >= head + 4 + len) return all;
        }
        const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - nettest::Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // Runs out with whatever has arrived, so a caller looking for a text fails on its search
        // instead of hanging.
        if (left <= 0 || poll(&p, 1, left) <= 0) return all;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return all;
        all.append(buf, (size_t)n);
    }
}

}  // namespace

/* More connections than workers wait on their peer, each in its own way, from one address:
   idle keep-alive clients, bodies that stall and clients that ask for large answers and never
   read. The server's time-outs are far longer than the guard of the other address's request,
   which is answered all the same; the idle clients were kept, and a stalled body that goes on
   is still served. */
TEST(HttpServer, PeersThatStallHoldNoWorkerAnotherAddressNeeds) {
    // Eighteen connections in all, so a design that ties a worker to each connection would have
    // none left for the last client.
    constexpr int kEach = 6; /* of every kind, with 4 workers */
    const std::string big(1 << 20, 'g');
    TestServer s(
        [&](K_HTTP_SERVER_REQUEST *req) {
            if (strcmp(req->path, "/big") == 0) return text_response(big);
            if (strcmp(req->path, "/up") == 0) {
                K_STR *body = NULL;
                // UINT64_MAX leaves the size to the server's limit. The answer names the count of
                // bytes, which lets the test see that a stalled body was completed in full.
                if (!k_http_server_read_body(req, UINT64_MAX, &body)) return text_response("failed\n", req->status);
                K_HTTP_RESP *r = text_response("got " + std::to_string(body->written) + "\n");
                free_kstr(body);
                return r;
            }
            return hello(req);
        },
        [](K_HTTP_SERVER_CONFIG &c) {
            // All four limits are two minutes, so the server does not free anything by a time-out
            // during the test; what is served must be served beside the stalled peers.
            c.head_timeout_ms = c.idle_timeout_ms = c.body_timeout_ms = c.write_timeout_ms = 120000;
        });
    ASSERT_TRUE(s.ok());
    std::vector<int> idle, bodies, readers;
    for (int i = 0; i < kEach; i++) {
        const int fd = connect_from("127.0.0.1", s.port());
        ASSERT_GE(fd, 0);
        const std::string req = get_request("/first");
        ASSERT_EQ(send(fd, req.data(), req.size(), 0), (ssize_t)req.size());
        // Reading the complete first answer puts the connection into the idle state between two
        // requests, which is what this group is about.
        ASSERT_NE(read_answer(fd).find("hello /first\n"), std::string::npos);
        idle.push_back(fd);
    }
    for (int i = 0; i < kEach; i++) {
        const int fd = connect_from("127.0.0.1", s.port());
        ASSERT_GE(fd, 0);
        // Declares 100 bytes and sends one. The remaining 99 go out near the end of the test.
        const std::string head = "POST /up HTTP/1.1\r\nHost: test\r\nContent-Length: 100\r\n\r\nx";
        ASSERT_EQ(send(fd, head.data(), head.size(), 0), (ssize_t)head.size());
        bodies.push_back(fd);
    }
    for (int i = 0; i < kEach; i++) {
        const int fd = connect_from("127.0.0.1", s.port());
        ASSERT_GE(fd, 0);
        std::string reqs;
        // 32 answers of 1 MiB each, none of which is read: the socket buffers fill up and the
        // server's writing comes to a halt.
        for (int k = 0; k < 32; k++) reqs += get_request("/big");
        ASSERT_EQ(send(fd, reqs.data(), reqs.size(), 0), (ssize_t)reqs.size());
        readers.push_back(fd);
        /* One at a time, each once a worker answers it: more new connections at once than
           the ring holds would get the 503 answer. */
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, nettest::kIoTimeoutMs), 1) << "waited for an answer to reader " << i;
    }
    EXPECT_EQ(s.stats().accepted, (uint64_t)(3 * kEach));
    // No refusal so far, so the stalled peers were all taken in and the next request meets a
    // server that still carries the whole load.
    EXPECT_EQ(s.stats().rejected, 0u);
    const Outcome o = Plan(s.port(), "127.0.0.2").send(get_request("/fine", "Connection: close\r\n")).responses(1).read_close().run();
    ASSERT_EQ(o.responses.size(), 1u) << o.error;
    EXPECT_EQ(o.responses[0].body, "hello /fine\n");

    const std::string again = get_request("/again");
    ASSERT_EQ(send(idle[0], again.data(), again.size(), 0), (ssize_t)again.size());
    EXPECT_NE(read_answer(idle[0]).find("hello /again\n"), std::string::npos) << "an idle keep-alive client was dropped";
    // 99 bytes and the one sent earlier make the declared 100, hence "got 100".
    const std::string rest(99, 'y');
    ASSERT_EQ(send(bodies[0], rest.data(), rest.size(), 0), (ssize_t)rest.size());
    EXPECT_NE(read_answer(bodies[0]).find("got 100\n"), std::string::npos) << "a stalled body was dropped";
    for (int fd : idle) close(fd);
    for (int fd : bodies) close(fd);
    for (int fd : readers) close(fd);
}

TEST(HttpServer, ClientGoneSeesAPeerThatClosed) {
    // -1 means not yet asked. Both are atomic because the test polls them while the handler is
    // running.
    std::atomic<int> gone_at_start{-1}, gone_later{-1};
    TestServer s([&](K_HTTP_SERVER_REQUEST *req) {
        gone_at_start = k_http_server_client_gone(req);
        wait_until([&] { return k_http_server_client_gone(req) == 1; });
        gone_later = k_http_server_client_gone(req);
        return hello(req);
    });
    ASSERT_TRUE(s.ok());
    const int fd = connect_from("127.0.0.1", s.port());
    ASSERT_GE(fd, 0);
    const std::string req = get_request("/");
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), (ssize_t)req.size());
    // The order matters: the client may close only after the handler has taken its first look, or
    // that look could already find the peer gone.
    ASSERT_TRUE(wait_until([&] { return gone_at_start.load() != -1; }));
    close(fd);
    // Waits for the handler itself, since it refers to the test's locals until it returns.
    ASSERT_TRUE(wait_until([&] { return gone_later.load() != -1; }));
    EXPECT_EQ(gone_at_start.load(), 0);
    EXPECT_EQ(gone_later.load(), 1);
}

/* A handler that holds "/busy" until released, answering everything else at once. */
struct Gate {
    std::atomic<bool> open{false};
    // Tells the test that a worker is really held inside the handler. Without it the next
    // connections could arrive while the worker is still free.
    std::atomic<int> inside{0};
    K_HTTP_RESP *operator()(K_HTTP_SERVER_REQUEST *req) {
        if (strcmp(req->path, "/busy") == 0) {
            inside++;
            // Bounded to a minute, so a test that fails before it opens the gate does not leave
            // the worker waiting for good.
            wait_until([&] { return open.load(); }, 60000);
        }
        return hello(req);
    }
};

void send_text(int fd, const std::string &text) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error the check can report;
    // otherwise SIGPIPE would end the whole test program. A failed ASSERT here leaves this
    // function, not the test that called it.
    ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size());
}

TEST(HttpServer, ThirdSocketAgainstOneWorkerGetsThe503Text) {
    Gate gate;
    // Passed on through a lambda by reference: the gate holds atomics and cannot be copied, and
    // the test needs the same object to open it.
    TestServer s([&](K_HTTP_SERVER_REQUEST *req) { return gate(req); }, [](K_HTTP_SERVER_CONFIG &c) {
        c.workers = 1;
        c.head_timeout_ms = 60000;
    });
    ASSERT_TRUE(s.ok());
    const int busy = connect_from("127.0.0.1", s.port());
    send_text(busy, get_request("/busy", "Connection: close\r\n"));
    // Only once the handler is inside is the one worker known to be busy, and only then does the
    // next request stay in the queue.
    ASSERT_TRUE(wait_until([&] { return gate.inside.load() == 1; })) << "the worker never took the first request";
    /* A head that is in waits in the ring; the next one finds it full. */
    const int queued = connect_from("127.0.0.1", s.port());
    send_text(queued, get_request("/q", "Connection: close\r\n"));
    const int third = connect_from("127.0.0.1", s.port());
    send_text(third, get_request("/third"));
    bool closed = false;
    const std::string answer = read_until_close(third, &closed);
    // Compared byte for byte, as this refusal is a short fixed text with no body. It tells the
    // client to come back after one second and adds up to the 90 bytes checked below.
    EXPECT_EQ(answer, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n");
    EXPECT_EQ(answer.size(), 90u);
    EXPECT_TRUE(closed);
    EXPECT_EQ(s.stats().rejected, 1u);
    close(third);
    /* The queued connection is served once the worker is free. */
    gate.open = true;
    // The worker ends "/busy" first and then takes the queued request, so the two are read in that
    // order.
    EXPECT_NE(read_until_close(busy, &closed).find("hello /busy\n"), std::string::npos);
    const std::string reply = read_until_close(queued, &closed);
    EXPECT_NE(reply.find("hello /q\n"), std::string::npos) << reply;
    EXPECT_TRUE(closed);
    close(busy);
    close(queued);
}

TEST(HttpServer, PerAddressLimitRefusesTheThirdFromOneAddressOnly) {
    TestServer s(hello, [](K_HTTP_SERVER_CONFIG &c) {
        c.workers = 6;
        c.max_per_address = 2;
        c.head_timeout_ms = 60000;
    });
    ASSERT_TRUE(s.ok());
    /* Connections count against their address from the accept on, before any head arrived. */
    const int a1 = connect_from("127.0.0.1", s.port());
    const int a2 = connect_from("127.0.0.1", s.port());
    // Both connections have to be counted before the third arrives, or it might be the one let in.
    ASSERT_TRUE(wait_until([&] { return s.stats().accepted == 2; }));
    const int a3 = connect_from("127.0.0.1", s.port());
    bool closed = false;
    EXPECT_EQ(read_until_close(a3, &closed).rfind("HTTP/1.1 503 ", 0), 0u);
    EXPECT_TRUE(closed);
    const int b1 = connect_from("127.0.0.2", s.port());
    const int b2 = connect_from("127.0.0.2", s.port());
    ASSERT_GE(b1, 0);
    ASSERT_GE(b2, 0);
    // Five, not four: the refused connection counts as accepted as well, since it was taken from
    // the listener before it was turned away.
    ASSERT_TRUE(wait_until([&] { return s.stats().accepted == 5; }));
    EXPECT_EQ(s.stats().rejected, 1u);
    // The four admitted connections are all still usable, which shows that the refusal of the
    // third took nothing from the others.
    for (int fd : {b1, b2, a1, a2}) {
        send_text(fd, get_request("/b", "Connection: close\r\n"));
        EXPECT_NE(read_until_close(fd, &closed).find("hello /b\n"), std::string::npos);
        EXPECT_TRUE(closed);
    }
    for (int fd : {a1, a2, a3, b1, b2}) close(fd);
    /* The server released each share before it closed: the first address may connect again. */
    const Outcome again = Plan(s.port()).send(get_request("/again")).responses(1).run();
    ASSERT_EQ(again.responses.size(), 1u) << again.error;
    EXPECT_EQ(again.responses[0].status, 200);
    EXPECT_EQ(s.stats().rejected, 1u);
}

/* Connections that send their heads a byte at a time from one address, every `period_ms`. */
class Tricklers {
public:
    // With `first` each connection sends that complete request before the trickle starts, so the
    // slow head is then its second one. If a connection fails, the loop ends early and count()
    // shows how many there are.
    Tricklers(int port, size_t n, int period_ms, const std::string &first = "") {
        for (size_t i = 0; i < n; i++) {
            const int fd = connect_from("127.0.0.1", port);
            if (fd < 0) break;
            if (!first.empty()) (void)send(fd, first.data(), first.size(), MSG_NOSIGNAL);
            fds_.push_back(fd);
        }
        // Started after the list of descriptors is complete; the list does not change again, so
        // the thread and the test can both read it without a lock.
        thread_ = std::thread([this, period_ms] {
            // The padding makes the head longer than 200 bytes: at one byte a second it takes over
            // three minutes to complete, far more than the tests need.
            const std::string head = get_request("/slow", "X-Slow: " + repeat('s', 200) + "\r\n");
            for (size_t at = 0; !stop_.load() && at < head.size(); at++) {
                // Results are ignored because the server may have closed a connection meanwhile.
                // MSG_DONTWAIT keeps one full socket from holding up the bytes for the others.
                for (int fd : fds_) (void)send(fd, head.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                // Counts bytes per connection, not in total, and is set after all of them got
                // theirs.
                sent_ = at + 1;
                // Sleeps in steps of 10 ms, so that the destructor does not have to wait out a
                // whole period.
                for (int waited = 0; waited < period_ms && !stop_.load(); waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~Tricklers() {
        // The thread must have ended before the descriptors are closed: the system may give a
        // closed number to a new socket, and the thread would then write into that.
        stop_ = true;
        thread_.join();
        for (int fd : fds_) close(fd);
    }
    size_t count() const { return fds_.size(); }
    size_t bytes_sent() const { return sent_.load(); }
    const std::vector<int> &fds() const { return fds_; }

private:
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
    std::thread thread_;
};

/* 200 connections sending their heads a byte a second from 127.0.0.1, with the default options:
   they wait in the accept loop, not in the workers, and a client from 127.0.0.2 is served. */
TEST(HttpServer, TwoHundredSlowHeadsDoNotKeepAnotherAddressFromBeingServed) {
    TestServer s(hello, [](K_HTTP_SERVER_CONFIG &c) {
        K_HTTP_SERVER_CONFIG d;
        k_http_server_config_defaults(&d);
        // Undoes the worker count that the test server sets for itself, so this runs with the
        // number the library would choose.
        c.workers = d.workers;
    });
    ASSERT_TRUE(s.ok());
    Tricklers slow(s.port(), 200, 1000);
    ASSERT_EQ(slow.count(), 200u);
    // Two bytes on each connection show that the heads are under way and not just that the
    // connections were opened.
    ASSERT_TRUE(wait_until([&] { return s.stats().accepted == 200 && slow.bytes_sent() >= 2; }, 60000))
        << "accepted " << s.stats().accepted << " of the 200 slow connections";
    for (int round = 0; round < 3; round++) {
        const Outcome o = Plan(s.port(), "127.0.0.2").send(get_request("/fine", "Connection: close\r\n")).responses(1).read_close().run();
        ASSERT_EQ(o.responses.size(), 1u) << o.error;
        EXPECT_EQ(o.responses[0].status, 200);
        EXPECT_EQ(o.responses[0].body, "hello /fine\n");
    }
    const K_HTTP_SERVER_STATS st = s.stats();
    EXPECT_EQ(st.rejected, 0u);
    // Three rounds, three requests: none of the slow connections has become a request, and none
    // has timed out either, so the client was not served at their expense.
    EXPECT_EQ(st.requests, 3u);
    EXPECT_EQ(st.timeouts, 0u);
}

/* Workers held by keep-alive connections trickling their second head (a byte every 100 ms, so
   no poll slice passes empty) give way to a client whose head is in: the slow ones are answered
   408, the other is served. */
TEST(HttpServer, SlowSecondHeadsGiveTheirWorkersUpToAQueuedClient) {
    // Two workers, one for each of the slow connections below, so both are taken when the third
    // client arrives.
    TestServer s(hello, [](K_HTTP_SERVER_CONFIG &c) { c.workers = 2; });
    ASSERT_TRUE(s.ok());
    /* One after the other, each with its second head begun before the next comes: a kept-alive
       connection with nothing of its next request sent yet would rather go back to the accept
       loop for a connection queued behind it. */
    Tricklers first(s.port(), 1, 100, get_request("/first"));
    ASSERT_TRUE(wait_until([&] { return s.stats().requests == 1 && first.bytes_sent() >= 2; }))
        << "the first request was not answered";
    Tricklers second(s.port(), 1, 100, get_request("/first"));
    ASSERT_TRUE(wait_until([&] { return s.stats().requests == 2 && second.bytes_sent() >= 2; }))
        << "the second first request was not answered";
    // Borrowed for reading; the Tricklers objects still own the descriptors and close them.
    const int fds[2] = {first.fds()[0], second.fds()[0]};
    const Outcome o = Plan(s.port(), "127.0.0.2").send(get_request("/fine", "Connection: close\r\n")).responses(1).read_close().run();
    ASSERT_EQ(o.responses.size(), 1u) << o.error;
    EXPECT_EQ(o.responses[0].body, "hello /fine\n");
    // At least one had to give way. The count may be higher, since one free worker is enough for
    // the client but the server may let go of both.
    EXPECT_GE(s.stats().timeouts, 1u);
    /* The one that gave way got its first answer, then the 408 and the close. */
    std::vector<std::string> got(2);
    size_t closed_one = SIZE_MAX;
    ASSERT_TRUE(wait_until([&] {
        // Which of the two gives way is open, so both are read in turn without blocking until one
        // returns 0, the sign of a close. What came before it is collected in `got`.
        for (size_t i = 0; i < 2; i++) {
            char buf[4096];
            const ssize_t n = recv(fds[i], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got[i].append(buf, (size_t)n);
            if (n == 0) closed_one = i;
        }
        return closed_one != SIZE_MAX;
    })) << "no slow connection was closed";
    const std::string &gone = got[closed_one];
    EXPECT_LT(gone.find("hello /first\n"), gone.find("408 Request Timeout\n")) << gone;
    // Needed beside the comparison above: if the 408 were missing, find() would return npos, the
    // largest value, and the order check would pass all the same.
    EXPECT_NE(gone.find("408 Request Timeout\n"), std::string::npos) << gone;
}

TEST(HttpServer, StopWhileIdleReturnsPromptlyAndLeavesCountersReadable) {
    TestServer s(hello, [](K_HTTP_SERVER_CONFIG &c) {
        c.idle_timeout_ms = 120000;
        c.head_timeout_ms = 120000;
    });
    ASSERT_TRUE(s.ok());
    const int kept = connect_from("127.0.0.1", s.port());
    const std::string req = get_request("/");
    ASSERT_EQ(send(kept, req.data(), req.size(), MSG_NOSIGNAL), (ssize_t)req.size());
    // Makes sure the first request is finished, so that the connection is idle when the stop
    // comes.
    ASSERT_TRUE(wait_until([&] { return s.stats().requests == 1; }));
    const double took = s.stop();
    /* About 250 ms: one accept wait and one poll slice. The bound only tells that from waiting out
       the 120 s idle time-out, with room for a busy machine. */
    EXPECT_LT(took, 60.0) << "the stop waited for the idle connection's time-out";
    std::printf("stop while idle took %.3f s\n", took);
    EXPECT_EQ(s.run_result(), 1);
    bool closed = false;
    // Reads past the answer that is still waiting in the socket to get to the close behind it.
    read_until_close(kept, &closed, 5000);
    EXPECT_TRUE(closed);
    close(kept);
    const K_HTTP_SERVER_STATS st = s.stats();
    EXPECT_EQ(st.active, 0u);
    EXPECT_EQ(st.accepted, 1u);
    EXPECT_EQ(st.requests, 1u);
    // A connection ended by the stop is not counted as a time-out.
    EXPECT_EQ(st.timeouts, 0u);
}

TEST(HttpServer, CurlRawShowsTheChunkFraming) {
    TestServer s([](K_HTTP_SERVER_REQUEST *) {
        K_HTTP_RESP *r = k_http_response_new(200);
        // On the heap, because the pieces are still needed after the handler has returned its
        // response. The function given below deletes them when the response is done with them.
        auto *pieces = new std::vector<std::string>{"abc", "", "defgh", std::string(300, 'z')};
        k_http_response_set_stream(r, write_pieces, pieces,
                                   [](void *p) { delete static_cast<std::vector<std::string> *>(p); });
        return r;
    });
    ASSERT_TRUE(s.ok());
    std::string out;
    ASSERT_EQ(ktest::run_command("curl -sS -m 20 --raw '" + s.url("/") + "'", &out), 0);
    // The empty piece leaves no trace: a chunk of size 0 would mean the end of the body. Sizes are
    // hexadecimal, so the 300 bytes appear as 12c.
    EXPECT_EQ(out, "3\r\nabc\r\n5\r\ndefgh\r\n12c\r\n" + std::string(300, 'z') + "\r\n0\r\n\r\n");
    // HTTP/1.0 knows no chunks, so the same stream goes out as plain bytes and the close marks its
    // end. -D - puts the head in front of the body in the output.
    ASSERT_EQ(ktest::run_command("curl -sS -m 20 --http1.0 -D - '" + s.url("/") + "'", &out), 0);
    EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(out.find("Transfer-Encoding"), std::string::npos);
    EXPECT_NE(out.find("\r\n\r\nabcdefgh" + std::string(300, 'z')), std::string::npos);
}

TEST(HttpServer, CurlRangesMatchPythonSlicesOfTheFile) {
    ktest::TempDir tmp;
    const std::string file = tmp.file("data.bin");
    ktest::write_file(file, pattern_bytes(1000));
    TestServer s([&](K_HTTP_SERVER_REQUEST *req) { return serve_file(req, file); });
    ASSERT_TRUE(s.ok());
    struct Case {
        const char *range;  /* curl -r */
        const char *slice;  /* python slice of the file, or NULL for 416 */
    };
    // HTTP ranges include their last byte and Python slices do not, so "0-499" pairs with [0:500].
    // "-200" means the last 200 bytes, "900-5000" is cut at the end of the file and gives 100
    // bytes, and "1000-1001" starts just past the last byte, 999, so it cannot be met.
    const Case cases[] = {{"0-499", "[0:500]"}, {"500-", "[500:]"}, {"-200", "[-200:]"},
                          {"900-5000", "[900:5001]"}, {"1000-1001", nullptr}};
    for (const Case &c : cases) {
        const std::string got_file = tmp.file("got.bin");
        std::string code;
        ASSERT_EQ(ktest::run_command("curl -sS -m 20 -o '" + got_file + "' -w '%{http_code}' -r " + c.range + " '" +
                                         s.url("/data.bin") + "'",
                                     &code),
                  0);
        if (!c.slice) {
            EXPECT_EQ(code, "416") << c.range;
            continue;
        }
        EXPECT_EQ(code, "206") << c.range;
        std::string expected;
        // Lets Python cut the expected bytes, so that they do not come from the same arithmetic as
        // the server's answer.
        ASSERT_EQ(ktest::run_command(ktest::python3() + " -c \"import sys; sys.stdout.buffer.write(open('" + file +
                                         "','rb').read()" + c.slice + ")\"",
                                     &expected),
                  0);
        EXPECT_EQ(ktest::read_file(got_file), expected) << c.range;
    }
    std::string whole;
    // Without a range the whole file comes back, which covers the plain 200 path of serve_file.
    ASSERT_EQ(ktest::run_command("curl -sS -m 20 '" + s.url("/data.bin") + "'", &whole), 0);
    EXPECT_EQ(whole, pattern_bytes(1000));
}

TEST(HttpServer, CurlStoresBuiltCookiesAndSecureOnesOnlyOverTls) {
    auto handler = [](K_HTTP_SERVER_REQUEST *) {
        K_HTTP_RESP *r = text_response("cookies\n");
        K_HTTP_SET_COOKIE plain{"plain", "p1", "/", nullptr, 3600, 0, 1, K_HTTP_SAMESITE_LAX};
        // The "__Host-" prefix has a meaning for clients: they accept such a cookie only if it is
        // marked Secure, has the path "/" and names no domain. This one keeps to all three.
        K_HTTP_SET_COOKIE secure{"__Host-s", "s1", "/", nullptr, -1, 1, 0, K_HTTP_SAMESITE_STRICT};
        for (const K_HTTP_SET_COOKIE *c : {&plain, &secure}) {
            K_STR *v = nullptr;
            EXPECT_EQ(k_http_set_cookie_build(&v, c), 1);
            // The built text is handed to the response before the string that holds it is freed.
            k_http_response_add_header(r, "Set-Cookie", v->data);
            free_kstr(v);
        }
        return r;
    };
    auto jar_names = [](const std::string &jar) {
        std::vector<std::string> names;
        std::istringstream in(jar);
        std::string line;
        while (std::getline(in, line)) {
            // In curl's cookie file "#HttpOnly_" (10 characters) marks a real entry, while other
            // lines with '#' are comments. It has to be cut off before the comment test, or the
            // cookie would be lost.
            if (line.rfind("#HttpOnly_", 0) == 0) line = line.substr(10);
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> f;
            std::istringstream ls(line);
            std::string field;
            while (std::getline(ls, field, '\t')) f.push_back(field);
            // The file has seven fields separated by tabs: domain, subdomain flag, path, secure,
            // expiry, name and value. Hence 3 for the secure flag and 5 and 6 for the pair.
            if (f.size() == 7) names.push_back(f[5] + "=" + f[6] + (f[3] == "TRUE" ? " secure" : ""));
        }
        // Sorted so that the checks do not depend on the order in which curl writes its file. '_'
        // sorts before 'p', so "__Host-s" comes first.
        std::sort(names.begin(), names.end());
        return names;
    };
    ktest::TempDir tmp;
    {
        TestServer s(handler);
        ASSERT_TRUE(s.ok());
        /* curl counts localhost as a secure origin: a name of no special meaning is not. */
        const std::string port = std::to_string(s.port());
        ASSERT_EQ(ktest::run_command("curl -sS -m 20 -o /dev/null --resolve web.kestova.test:" + port +
                                     ":127.0.0.1 -c '" + tmp.file("plain.jar") + "' http://web.kestova.test:" + port + "/"),
                  0);
        // The server sends both cookies here too; curl drops the Secure one because it came over
        // plain HTTP.
        EXPECT_EQ(jar_names(ktest::read_file(tmp.file("plain.jar"))), std::vector<std::string>({"plain=p1"}));
    }
    nettest::Pki pki("http-server");
    ASSERT_TRUE(pki.ok());
    // Declared before the server and kept to the end of the test, as the configuration points into
    // its file names.
    const nettest::Material leaf = pki.leaf("localhost", "localhost");
    TestServer s(handler, [&](K_HTTP_SERVER_CONFIG &c) {
        c.key_file = leaf.key_file.c_str();
        c.cert_file = leaf.cert_file.c_str();
    });
    ASSERT_TRUE(s.ok());
    const std::string port = std::to_string(s.port());
    ASSERT_EQ(ktest::run_command("curl -sS -m 20 -o /dev/null --cacert '" + pki.ca().cert_file + "' --resolve localhost:" +
                                 port + ":127.0.0.1 -c '" + tmp.file("tls.jar") + "' https://localhost:" + port + "/"),
              0);
    const std::vector<std::string> names = jar_names(ktest::read_file(tmp.file("tls.jar")));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "__Host-s=s1 secure");
    EXPECT_EQ(names[1].rfind("plain=p1", 0), 0u);
}

TEST(HttpServer, TlsServesCurlAndOpensslAndCountsFailedHandshakes) {
    nettest::Pki pki("http-server");
    ASSERT_TRUE(pki.ok());
    const nettest::Material leaf = pki.leaf("localhost", "localhost");
    // Written by the handler's thread and read by the test, hence atomic.
    std::atomic<bool> saw_tls{false};
    TestServer s(
        [&](K_HTTP_SERVER_REQUEST *req) {
            saw_tls = req->tls == 1;
            return hello(req);
        },
        [&](K_HTTP_SERVER_CONFIG &c) {
            c.key_file = leaf.key_file.c_str();
            c.cert_file = leaf.cert_file.c_str();
        });
    ASSERT_TRUE(s.ok());
    const std::string port = std::to_string(s.port());
    std::string out;
    ASSERT_EQ(ktest::run_command("curl -sS -m 20 --cacert '" + pki.ca().cert_file + "' --resolve localhost:" + port +
                                     ":127.0.0.1 https://localhost:" + port + "/secure",
                                 &out),
              0);
    EXPECT_EQ(out, "hello /secure\n");
    EXPECT_TRUE(saw_tls);

    // "Connection: close" makes the server end the exchange, which also ends s_client. The verify
    // options turn a wrong name or an untrusted chain into a failure, and `timeout` bounds the
    // wait.
    ASSERT_EQ(ktest::run_command("printf 'GET /ossl HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n' | "
                                 "timeout 20 openssl s_client -quiet -connect 127.0.0.1:" +
                                     port + " -servername localhost -verify_hostname localhost -verify_return_error -CAfile '" +
                                     pki.ca().cert_file + "' 2>/dev/null",
                                 &out),
              0);
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("\r\n\r\nhello /ossl\n"), std::string::npos);

    /* Plain HTTP against the TLS port: a failed handshake, counted, and no answer. */
    const Outcome o = Plan(s.port()).send(get_request("/")).read_close().run();
    EXPECT_TRUE(o.closed);
    // Counted once the handshake has failed, which may be after the client has seen the close. It
    // is a failure of its own kind, so the time-out counter stays at 0.
    EXPECT_TRUE(wait_until([&] { return s.stats().tls_failures == 1; }));
    EXPECT_EQ(s.stats().timeouts, 0u);

    /* A client that never starts the handshake runs into the handshake time-out (short on a
       server of its own, so that the real handshakes above never meet it on a loaded machine). */
    TestServer quick(hello, [&](K_HTTP_SERVER_CONFIG &c) {
        c.key_file = leaf.key_file.c_str();
        c.cert_file = leaf.cert_file.c_str();
        c.tls_timeout_ms = 300;
    });
    ASSERT_TRUE(quick.ok());
    const Outcome silent = Plan(quick.port()).read_close().run();
    EXPECT_TRUE(silent.closed);
    // A handshake that does not begin in time raises both counters: it is a failed handshake and a
    // time-out at once.
    EXPECT_TRUE(wait_until([&] { return quick.stats().tls_failures == 1 && quick.stats().timeouts == 1; }));
}
