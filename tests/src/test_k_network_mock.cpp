/*
 * Runs a mock HTTP server on the loopback address and checks both sides of it: what the request
 * callback is given and what a client reads back. The fixture starts the server and runs its loop
 * in a second thread, while the callback copies the request into a record shared under a mutex.
 * The same record holds the answer to give, so a test fills it in before sending and reads the
 * request from it once the reply has arrived. Shutdown goes stop, join, free, so that the loop has
 * returned before the server's memory goes away.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "k_network_mock.h"
#include "k_network_test_util.h"
#include "k_test_support.h"

namespace {

using nettest::Listener;

// Shared by the test thread and the callback, so each side takes m before touching the other
// fields. The defaults, status 0 and an empty reply, tell the callback to leave the response
// alone.
struct Seen {
    std::mutex m;
    std::string method, path, query, body;
    std::vector<std::string> headers;
    bool had_headers = false, had_body = false;
    int status = 0;
    std::string reply;
};

void on_request(K_MOCK_REQUEST *req, K_MOCK_RESPONSE *resp, void *user) {
    auto *s = static_cast<Seen *>(user);
    std::lock_guard<std::mutex> lock(s->m);
    // The request is copied into strings owned by the record, because the test looks at them after
    // the exchange is over.
    s->method = req->method;
    s->path = req->path;
    s->query = req->query;
    // The record is overwritten by each request; without the clear, header lines of an earlier one
    // would stay in front.
    s->headers.clear();
    // Kept apart from the list itself, since a null list and an empty one both leave headers
    // empty. RequestShapes expects null for a line without a space and an empty list for a request
    // line with no headers.
    s->had_headers = req->headers != nullptr;
    if (req->headers)
        for (LIST_NODE *n = req->headers->start; n; n = n->next) s->headers.push_back(static_cast<char *>(n->ptr));
    s->had_body = req->body != nullptr;
    s->body = req->body ? std::string(req->body->data, req->body->written) : "";
    // The content type is set only together with a status, so a test that wants its own type must
    // set status as well.
    if (s->status) {
        resp->status = s->status;
        strcpy(resp->content_type, "application/x-mock");
    }
    if (!s->reply.empty()) resp->body = char_to_kstr(s->reply.c_str());
}

class Mock : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port; clients take the real number from
        // server_->port.
        server_ = k_mock_server_start(0, on_request, &seen_);
        ASSERT_TRUE(server_);
        ASSERT_GT(server_->port, 0);
        runner_ = std::thread([this] { k_mock_server_run(server_); });
    }
    void TearDown() override {
        // Stopping comes first because the join waits for k_mock_server_run to return. Both null
        // checks matter when SetUp gave up before a server existed.
        if (server_) k_mock_server_stop(server_);
        // Not joinable if SetUp failed before starting the thread, or if the test has joined it
        // already.
        if (runner_.joinable()) runner_.join();
        if (server_) k_mock_server_free(&server_);
    }
    std::string port() const { return std::to_string(server_->port); }
    /* Sends the first piece and reads the whole answer; the other pieces go out only after it, so
       the server cannot have seen them. */
    std::string exchange(const std::vector<std::string> &pieces) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)server_->port);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return "";
        send(fd, pieces[0].data(), pieces[0].size(), MSG_NOSIGNAL);
        const std::string got = nettest::recv_up_to(fd, 1 << 20);
        // The server may have closed the connection by now, and MSG_NOSIGNAL turns the SIGPIPE
        // that would end the test process into a plain error.
        for (size_t i = 1; i < pieces.size(); i++) send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
        close(fd);
        return got;
    }
    // The server holds the address of this record, so it must live until the thread is joined,
    // which TearDown does before the members are destroyed.
    Seen seen_;
    K_MOCK_SERVER *server_ = nullptr;
    std::thread runner_;
};

TEST_F(Mock, UnchangedResponseIs404AndTheRequestIsParsed) {
    // No Content-Length is sent, yet BODY is expected as the body: the bytes received after the
    // blank line count.
    const std::string got = exchange({"GET /a/b?x=1&y=2 HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n\r\nBODY"});
    EXPECT_EQ(got, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::lock_guard<std::mutex> lock(seen_.m);
    EXPECT_EQ(seen_.method, "GET");
    EXPECT_EQ(seen_.path, "/a/b");
    EXPECT_EQ(seen_.query, "x=1&y=2");
    EXPECT_EQ(seen_.headers, (std::vector<std::string>{"Host: h", "X-A: 1"}));
    EXPECT_EQ(seen_.body, "BODY");
}

TEST_F(Mock, RequestShapes) {
    struct Case {
        std::vector<std::string> pieces;
        const char *method, *path, *query;
        bool headers;
        std::vector<std::string> header_lines;
        bool body;
    } cases[] = {
        {{"POST /p HTTP/1.0\nA: 1\n\nxy"}, "POST", "/p", "", true, {"A: 1"}, true},
        {{"NOSPACE\r\n\r\n"}, "", "", "", false, {}, false},
        {{"GET /x HTTP/1.1\r\nHost: h\r\nTrailing-no-end"}, "GET", "/x", "", true, {"Host: h"}, false},
        /* One receive only: what arrives later is never seen. */
        {{"GET /split HTTP/1.1\r\n", "Host: h\r\n\r\nlate"}, "GET", "/split", "", true, {}, false},
        {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ /" + std::string(3000, 'p') + "?" + std::string(3000, 'q') + " HTTP/1.1\r\n\r\n"},
         "ABCDEFGHIJKLMNO", nullptr, nullptr, true, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pieces[0].substr(0, 40));
        EXPECT_NE(exchange(c.pieces).find("HTTP/1.1 404 Not Found"), std::string::npos);
        std::lock_guard<std::mutex> lock(seen_.m);
        // The method is cut to 15 characters: the 26 letters of the last case arrive as A to O.
        EXPECT_EQ(seen_.method, c.method);
        // A null path marks the over-long case, where sizes are compared instead of text.
        if (c.path) {
            EXPECT_EQ(seen_.path, c.path);
            EXPECT_EQ(seen_.query, c.query);
        } else {
            // The path sent has 3001 characters, the slash and 3000 letters, and is cut to 2047.
            EXPECT_EQ(seen_.path.size(), 2047u);
            /* 26 + 1 bytes of method and space, 3001 of path, the "?": the rest of 4095 bytes. */
            EXPECT_EQ(seen_.query.size(), 4095u - 27 - 3001 - 1) << "the request line is examined up to 4095 bytes";
        }
        EXPECT_EQ(seen_.had_headers, c.headers);
        EXPECT_EQ(seen_.headers, c.header_lines);
        EXPECT_EQ(seen_.had_body, c.body);
    }
}

TEST_F(Mock, CurlSeesTheCallbacksAnswer) {
    if (!ktest::have_program("curl")) GTEST_SKIP() << "curl is needed";
    {
        std::lock_guard<std::mutex> lock(seen_.m);
        seen_.status = 200;
        seen_.reply = "hello";
    }
    std::string out;
    ASSERT_EQ(ktest::run_command("curl -sS --max-time 20 -i -H 'X-Test: yes' 'http://127.0.0.1:" + port() + "/c?z=9'", &out), 0);
    // rfind with position 0 matches only at the very start, so this is a prefix test.
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("Content-Type: application/x-mock\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"),
              std::string::npos);
    std::lock_guard<std::mutex> lock(seen_.m);
    EXPECT_EQ(seen_.path, "/c");
    EXPECT_EQ(seen_.query, "z=9");
    // curl adds headers of its own, so the line is searched for instead of comparing the whole
    // list.
    EXPECT_NE(std::find(seen_.headers.begin(), seen_.headers.end(), "X-Test: yes"), seen_.headers.end());
}

TEST_F(Mock, Python3HttpClientReadsStatusHeadersAndBody) {
    {
        std::lock_guard<std::mutex> lock(seen_.m);
        seen_.status = 201;
        seen_.reply = "created!";
    }
    std::vector<std::string> lines;
    ASSERT_TRUE(ktest::command_lines(
        ktest::python3() + " -c \"import http.client; c = http.client.HTTPConnection('127.0.0.1', " + port() +
            ", timeout=20); c.request('POST', '/new', body=b'abc'); r = c.getresponse(); "
            "print(r.status, r.reason); print(r.getheader('Content-Type')); print(r.read().decode())\"",
        &lines));
    // The reason is the text the server puts after the code: OK for 200 in the curl test, but
    // Unknown for 201.
    EXPECT_EQ(lines, (std::vector<std::string>{"201 Unknown", "application/x-mock", "created!"}));
    std::lock_guard<std::mutex> lock(seen_.m);
    EXPECT_EQ(seen_.method, "POST");
}

TEST_F(Mock, StopsFromAnotherThreadEvenWithASilentClient) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)server_->port);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ktest::LogCapture log(LOG_INFO);
    // The client has connected but sent nothing, so the server may be waiting for its bytes. The
    // join below returns only if the stop also ends such a wait.
    k_mock_server_stop(server_);
    runner_.join();
    EXPECT_TRUE(log.contains("mock server stopped"));
    close(fd);
}

TEST(MockServer, PortInUseAndArguments) {
    Listener taken;
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(k_mock_server_start(taken.port(), on_request, nullptr), nullptr);
    EXPECT_TRUE(log.contains("k_mock_server_start: failed to listen on port " + taken.port_text()));
    EXPECT_EQ(k_mock_server_start(0, nullptr, nullptr), nullptr);
    K_MOCK_SERVER *s = k_mock_server_start(0, on_request, nullptr);
    ASSERT_TRUE(s);
    // Stopped before it runs: the loop is then entered on this same thread and must return by
    // itself, or the test would hang.
    k_mock_server_stop(s);
    k_mock_server_run(s);
    k_mock_server_free(&s);
    EXPECT_EQ(s, nullptr);
}

}  // namespace
