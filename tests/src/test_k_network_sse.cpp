/*
 * Runs the server-sent-events client against a small python3 HTTP server and compares the events
 * it delivers with expected lists. A test writes the stream into a file, the server sends it back
 * plain or chunked, and on_event copies each event into a Collect object handed over as user data.
 * The same callback publishes the connection, which is what lets a test stop the stream from
 * inside the callback or from another thread. The fixture starts a new server for each test and
 * reads its port from the child's output.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "k_network_sse.h"
#include "k_network_test_util.h"
#include "k_test_support.h"

namespace {

using nettest::Child;
using nettest::shq;

/* python3's http.server: /s/NAME streams the file NAME as HTTP/1.0 in small writes, /c/NAME as an
   HTTP/1.1 chunked reply in 3-byte chunks (some with extensions) that cut lines anywhere, /idle
   sends one event and then nothing, /404 is an error page. */
const char *kServer = R"PY(
import http.server, os, sys, time
root = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def log_message(self, *a): pass
    def do_GET(self):
        open(os.path.join(root, 'last_request'), 'w').write(self.requestline + '\n' + str(self.headers))
        kind, _, name = self.path.strip('/').partition('/')
        if kind == 'idle':
            self.send_response(200); self.send_header('Content-Type', 'text/event-stream'); self.end_headers()
            self.wfile.write(b'data: first\n\n'); self.wfile.flush()
            print('IDLE', flush=True); time.sleep(20); return
        if kind not in ('s', 'c'):
            self.send_error(404); return
        body = open(os.path.join(root, name), 'rb').read()
        if kind == 's':
            self.send_response(200); self.send_header('Content-Type', 'text/event-stream'); self.end_headers()
            for i in range(0, len(body), 7):
                self.wfile.write(body[i:i + 7]); self.wfile.flush()
            return
        self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n')
        for n, i in enumerate(range(0, len(body), 3)):
            piece = body[i:i + 3]
            ext = ';x=1' if n % 4 == 1 else ''
            self.wfile.write(b'%X%s\r\n%s\r\n' % (len(piece), ext.encode(), piece)); self.wfile.flush()
        self.wfile.write(b'0\r\n\r\n'); self.wfile.flush()
        time.sleep(0.5)
srv = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
srv.timeout = 30
print('PORT', srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

// A copy of a delivered event that stays valid after the callback. The two flags keep a missing
// field apart from an empty one: a line "id" without a value gives has_id with an empty id, which
// must not compare equal to an event without an id.
struct Event {
    std::string event, data, id;
    int retry;
    bool has_event, has_id;
    bool operator==(const Event &o) const {
        return event == o.event && data == o.data && id == o.id && retry == o.retry && has_event == o.has_event &&
               has_id == o.has_id;
    }
};

// GoogleTest uses this operator to print events in failure messages. A missing event name or id is
// shown as "-", so it can be told from an empty one.
std::ostream &operator<<(std::ostream &os, const Event &e) {
    return os << "{event " << (e.has_event ? e.event : "-") << ", data [" << e.data << "], id " << (e.has_id ? e.id : "-")
              << ", retry " << e.retry << "}";
}

// Builds an expected event. A null name or id sets the matching flag to false, and "" sets it to
// true with empty text.
Event ev(const char *data, const char *event = nullptr, const char *id = nullptr, int retry = 0) {
    return {event ? event : "", data, id ? id : "", retry, event != nullptr, id != nullptr};
}

// Receives what the callback sees. The connection pointer is atomic because the idle test reads it
// from a second thread while the callback may be storing it; the event list has no lock and is
// read once the stream is over.
struct Collect {
    std::vector<Event> events;
    int stop_after = 0;
    std::atomic<K_SSE_CONN *> conn{nullptr};
};

void on_event(K_SSE_EVENT *e, K_SSE_CONN *conn, void *user) {
    auto *c = static_cast<Collect *>(user);
    c->conn = conn;
    // The length comes from written and not from a terminator, and both a null string and null
    // data become an empty text.
    auto text = [](K_STR *s) { return s ? std::string(s->data ? s->data : "", s->written) : std::string(); };
    c->events.push_back({text(e->event), text(e->data), text(e->id), e->retry, e->event != nullptr, e->id != nullptr});
    // With stop_after 0 the stream runs to its end. Otherwise the connection is stopped from
    // within the callback as soon as that many events have arrived.
    if (c->stop_after && (int)c->events.size() >= c->stop_after) k_sse_stop(conn);
}

class Sse : public ::testing::Test {
protected:
    void SetUp() override {
        ktest::write_file(dir_.file("server.py"), kServer);
        server_ = std::make_unique<Child>("exec timeout 60 " + ktest::python3() + " " + shq(dir_.file("server.py")) + " " +
                                          shq(dir_.path()));
        const std::string line = server_->wait_for("PORT");
        ASSERT_NE(line, "") << server_->seen();
        // Skips the five characters of "PORT " and keeps the number as text, the form
        // k_sse_connect takes.
        port_ = line.substr(5);
    }
    // Plays one stream and returns its events. The file must be written before the connect because
    // the server reads it when the request comes in. The list is returned after the connection has
    // been freed, so no callback can still be using the local Collect.
    std::vector<Event> run(const std::string &path, const std::string &stream, int stop_after = 0) {
        ktest::write_file(dir_.file("stream"), stream);
        Collect c;
        c.stop_after = stop_after;
        K_SSE_CONN *conn = k_sse_connect("127.0.0.1", port_.c_str(), path.c_str(), 0, "kestova-test/1", on_event, &c);
        EXPECT_TRUE(conn);
        if (conn) k_sse_conn_free(&conn);
        return c.events;
    }
    // Declared before the child, so the directory with the script and the stream file outlives the
    // process object that uses it.
    ktest::TempDir dir_;
    std::unique_ptr<Child> server_;
    std::string port_;
};

/* The examples of the HTML standard's event-stream section, over HTTP/1.0 and chunked HTTP/1.1. */
TEST_F(Sse, HtmlStandardExamplesPlainAndChunked) {
    // The expected lists also show what is not delivered: a comment block gives no event, and a
    // last block without a blank line, such as "third event", is dropped. In the "late" case the
    // event name outlives blank lines that come without data and goes to the next event with data,
    // then is reset. "retry: 12abc" is read as 12.
    struct Case {
        const char *stream;
        std::vector<Event> want;
    } cases[] = {
        {"data: YHOO\ndata: +2\ndata: 10\n\n", {ev("YHOO\n+2\n10")}},
        {": test stream\n\ndata: first event\nid: 1\n\ndata:second event\nid\n\ndata:  third event\n",
         {ev("first event", nullptr, "1"), ev("second event", nullptr, "")}},
        /* The standard dispatches nothing for the first, empty, data; this client hands it over. */
        {"data\n\ndata\ndata\n\ndata:", {ev(""), ev("\n")}},
        {"data:test\n\ndata: test\n\n", {ev("test"), ev("test")}},
        {"event: tick\nid: 7\nretry: 3000\ndata:x\n\n", {ev("x", "tick", "7", 3000)}},
        {"data:  two spaces\n\n", {ev(" two spaces")}},
        {"event: late\n\n\ndata: a\r\n\r\ndata: b\r\n\r\n", {ev("a", "late"), ev("b")}},
        {"unknown: x\nretry: 12abc\ndata\n\n", {ev("", nullptr, nullptr, 12)}},
    };
    // Each stream is sent in 7-byte writes and again in 3-byte chunks, so the parser has to give
    // the same result wherever a line is cut.
    for (const char *kind : {"/s/stream", "/c/stream"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(kind) + " " + c.stream);
            EXPECT_EQ(run(kind, c.stream), c.want);
        }
    }
    // The server overwrites this file at every request, so it holds the last one, which used the
    // chunked path.
    const std::string req = ktest::read_file(dir_.file("last_request"));
    EXPECT_EQ(req.rfind("GET /c/stream HTTP/1.1\n", 0), 0u) << req;
    EXPECT_NE(req.find("Accept: text/event-stream"), std::string::npos);
    EXPECT_NE(req.find("User-Agent: kestova-test/1"), std::string::npos);
    EXPECT_NE(req.find("Cache-Control: no-cache"), std::string::npos);
}

TEST_F(Sse, LongLinesAreCutTo8191Bytes) {
    // The line is 10000 bytes long with its "data: " prefix of 6. The limit of 8191 covers the
    // whole line, so 8185 bytes of data remain. The rest must be discarded and not turn up as a
    // second event.
    const std::string line = "data: " + std::string(10000 - 6, 'x');
    for (const char *kind : {"/s/stream", "/c/stream"}) {
        std::vector<Event> got = run(kind, line + "\n\n");
        ASSERT_EQ(got.size(), 1u) << kind;
        EXPECT_EQ(got[0].data, std::string(8191 - 6, 'x'));
    }
}

TEST_F(Sse, StopFromTheCallbackEndsBeforeTheNextByte) {
    // The server's second 7-byte write is "\n\ndata:", which completes the first event and already
    // begins the next. The stop must hold although more of the stream has been sent.
    std::vector<Event> got = run("/s/stream", "data: 1\n\ndata: 2\n\ndata: 3\n\n", 1);
    EXPECT_EQ(got, std::vector<Event>{ev("1")});
}

TEST_F(Sse, StopFromAnotherThreadWhileTheStreamIsIdle) {
    Collect c;
    std::thread stopper([&] {
        // The connection pointer appears with the first event, after which the server stays silent
        // for 20 seconds. The stop therefore has to end a wait for data, not a running transfer.
        ASSERT_TRUE(nettest::wait_until([&] { return c.conn.load() != nullptr; }));
        k_sse_stop(c.conn.load());
    });
    K_SSE_CONN *conn = k_sse_connect("127.0.0.1", port_.c_str(), "/idle", 0, NULL, on_event, &c);
    stopper.join();
    ASSERT_TRUE(conn);
    EXPECT_EQ(c.events, std::vector<Event>{ev("first")});
    k_sse_conn_free(&conn);
    // The free function also clears the caller's pointer.
    EXPECT_EQ(conn, nullptr);
}

// Every failing call here must return null without running the callback, which the empty event
// list confirms at the end.
TEST_F(Sse, ErrorAnswersAndBadArguments) {
    Collect c;
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(k_sse_connect("127.0.0.1", port_.c_str(), "/404", 0, "", on_event, &c), nullptr);
    EXPECT_TRUE(log.contains("k_sse_connect: server did not return 200: HTTP/1.0 404")) << log.text();
    EXPECT_EQ(k_sse_connect("127.0.0.1", nettest::closed_port().c_str(), "/", 0, "", on_event, &c), nullptr);
    EXPECT_TRUE(log.contains("k_sse_connect: TCP connect failed for 127.0.0.1:"));
    // A line break in the agent text would add a header to the request, so the call must be
    // refused.
    EXPECT_EQ(k_sse_connect("127.0.0.1", port_.c_str(), "/", 0, "agent\r\nX-Evil: 1", on_event, &c), nullptr);
    EXPECT_EQ(k_sse_connect("127.0.0.1", port_.c_str(), "/", 0, "", NULL, &c), nullptr);
    EXPECT_TRUE(c.events.empty());
    // Clearing has to work on an event whose fields were never set, and on a null pointer.
    K_SSE_EVENT e{};
    k_sse_event_clear(&e);
    k_sse_event_clear(NULL);
}

}  // namespace
