/* Helpers of the HTTP server tests: a server running on its own thread on 127.0.0.1 and a port
   the system chose, a handler given as a std::function, and the raw python3 client
   (data/http_raw_client.py) driven by a plan of steps. */
#pragma once

#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "k_base64.h"
#include "k_http_server.h"
#include "k_network_test_util.h"
#include "k_test_support.h"

namespace httptest {

using Handler = std::function<K_HTTP_RESP *(K_HTTP_SERVER_REQUEST *)>;

// Lets a test start a real server inside its own process, talk to it over loopback and examine
// what came back. TestServer hands the address of its stored std::function to the server as user
// data, and the function below turns that pointer back into a call. Plan collects steps as JSON
// text, and its run() feeds them to the python client and unpacks the printed JSON into an Outcome
// of Response records. Bytes cross that JSON in both directions as base64. The free functions at
// the end serve tests that handle sockets themselves.
inline K_HTTP_RESP *call_handler(K_HTTP_SERVER_REQUEST *req, void *user) {
    return (*static_cast<Handler *>(user))(req);
}

/* A 200 response with a text body. */
inline K_HTTP_RESP *text_response(const std::string &body, unsigned status = 200) {
    K_HTTP_RESP *r = k_http_response_new(status);
    k_http_response_add_header(r, "Content-Type", "text/plain");
    k_http_response_append_body(r, body.data(), body.size());
    return r;
}

/* Answers "hello <path>\n". */
inline K_HTTP_RESP *hello(K_HTTP_SERVER_REQUEST *req) { return text_response("hello " + std::string(req->path) + "\n"); }

// The server keeps a pointer to handler_ and the thread captures this, so the object has to stay
// at one address; that is why copying is deleted. Check ok() before using the server, since a
// failed creation leaves srv_ null and the port 0.
class TestServer {
public:
    explicit TestServer(Handler handler, const std::function<void(K_HTTP_SERVER_CONFIG &)> &tweak = {})
        : handler_(std::move(handler)) {
        K_HTTP_SERVER_CONFIG cfg;
        k_http_server_config_defaults(&cfg);
        cfg.port = "0";
        cfg.workers = 4;
        cfg.handler = call_handler;
        cfg.user_data = &handler_;
        // Runs after the defaults and the settings above, so a test can override any of them,
        // handler and user_data included.
        if (tweak) tweak(cfg);
        srv_ = k_http_server_new(&cfg);
        if (!srv_) return;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // The port "0" above made the system choose, so the real number is read back from the
        // listening socket. This happens before the thread starts, so port() and url() are valid
        // once the constructor returns.
        getsockname(srv_->listen->link.sock, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run_result_ = k_http_server_run(srv_); });
    }
    ~TestServer() {
        // The thread is still inside k_http_server_run with srv_, so it must be joined before the
        // server is freed.
        stop();
        if (srv_) k_http_server_free(&srv_);
    }
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    bool ok() const { return srv_ != nullptr; }
    int port() const { return port_; }
    std::string url(const std::string &path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    K_HTTP_SERVER *server() { return srv_; }
    K_HTTP_SERVER_STATS stats() {
        K_HTTP_SERVER_STATS s{};
        k_http_server_stats(srv_, &s);
        return s;
    }
    /* Stops the server and waits for its run to return; the seconds that took. */
    double stop() {
        // True after an earlier stop() or when no server was created, so a test may stop
        // explicitly and the destructor can still call this again.
        if (!thread_.joinable()) return 0;
        const auto start = nettest::Clock::now();
        k_http_server_stop(srv_);
        thread_.join();
        return nettest::seconds_since(start);
    }
    // Read it after stop(): the server's thread writes the value, and the join makes that write
    // visible. It is -1 until the run has returned.
    int run_result() const { return run_result_; }

private:
    Handler handler_;
    K_HTTP_SERVER *srv_ = nullptr;
    int port_ = 0;
    std::thread thread_;
    int run_result_ = -1;
};

inline std::string b64(const std::string &bytes) {
    if (bytes.empty()) return "";
    // Both K_STR buffers belong to this function; the result is copied by its written length
    // before they are freed.
    K_STR *in = nettest::kstr_of(bytes);
    K_STR *out = k_base64_encode(in);
    std::string s(out->data, out->written);
    free_kstr(in);
    free_kstr(out);
    return s;
}

// Null, empty and undecodable text all give "", so a caller cannot tell a failed decode from an
// empty body.
inline std::string unb64(const char *text) {
    if (!text || !*text) return "";
    K_STR *in = char_to_kstr(text);
    K_STR *out = k_base64_decode(in);
    std::string s = out ? std::string(out->data, out->written) : "";
    free_kstr(in);
    if (out) free_kstr(out);
    return s;
}

struct Response {
    int status = 0;
    std::string reason;
    int version = 0; /* 10 or 11 */
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool will_close = false;
    /* The first header of that name (case-blind), "" when none. */
    std::string header(const std::string &name) const {
        for (const auto &h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
        return "";
    }
    bool has_header(const std::string &name) const {
        for (const auto &h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
        return false;
    }
};

// The defaults are what a test sees when the client's output could not be parsed: no responses,
// not closed, elapsed -1.
struct Outcome {
    std::vector<Response> responses;
    std::vector<std::string> reads;
    bool closed = false;
    double elapsed = -1;
    std::string error;
};

/* One connection's steps for the python client. */
class Plan {
public:
    // The step methods only record; nothing connects until run(). The bind and method texts go
    // into the JSON unescaped, so they must hold no quotes or backslashes.
    explicit Plan(int port, const std::string &bind = "") : port_(port), bind_(bind) {}
    Plan &send(const std::string &bytes) { return step("[\"send\",\"" + b64(bytes) + "\"]"); }
    Plan &sleep(double seconds) { return step("[\"sleep\"," + std::to_string(seconds) + "]"); }
    Plan &responses(int count, const char *method = "GET") {
        return step("[\"responses\"," + std::to_string(count) + ",\"" + method + "\"]");
    }
    // For example, read(5) adds ["read",5,20.000000], as std::to_string writes a double with six
    // decimals.
    Plan &read(size_t bytes, double timeout = 20) {
        return step("[\"read\"," + std::to_string(bytes) + "," + std::to_string(timeout) + "]");
    }
    Plan &read_close(double timeout = 20) { return step("[\"read_close\"," + std::to_string(timeout) + "]"); }

    Outcome run() const {
        std::string plan = "{\"port\":" + std::to_string(port_) + ",\"bind\":\"" + bind_ + "\",\"steps\":[";
        // Commas go only between steps: for port 8080 with sleep(1) and read_close() the plan ends
        // up as {"port":8080,"bind":"","steps":[["sleep",1.000000],["read_close",20.000000]]}.
        for (size_t i = 0; i < steps_.size(); i++) plan += (i ? "," : "") + steps_[i];
        plan += "]}";
        std::string out;
        const int rc = ktest::run_command_with_input(
            ktest::python3() + " '" + ktest::test_dir() + "/src/data/http_raw_client.py'", plan, &out);
        Outcome o;
        // An EXPECT, not an ASSERT, so a failing client is reported and whatever it printed is
        // still parsed below.
        EXPECT_EQ(rc, 0) << out;
        cJSON *j = cJSON_Parse(out.c_str());
        if (!j) {
            ADD_FAILURE() << "client printed: " << out;
            return o;
        }
        const cJSON *rs = cJSON_GetObjectItem(j, "responses");
        const cJSON *r;
        cJSON_ArrayForEach(r, rs) {
            Response x;
            // These values are read straight from the items, so the client has to write each key
            // for every response.
            x.status = cJSON_GetObjectItem(r, "status")->valueint;
            x.reason = cJSON_GetObjectItem(r, "reason")->valuestring;
            x.version = cJSON_GetObjectItem(r, "version")->valueint;
            const cJSON *h;
            // Each header is a two-element array, name then value. Order and repeated names are
            // kept, which is why header() returns the first match.
            cJSON_ArrayForEach(h, cJSON_GetObjectItem(r, "headers")) {
                x.headers.emplace_back(cJSON_GetArrayItem(h, 0)->valuestring, cJSON_GetArrayItem(h, 1)->valuestring);
            }
            x.body = unb64(cJSON_GetObjectItem(r, "body")->valuestring);
            x.will_close = cJSON_IsTrue(cJSON_GetObjectItem(r, "will_close"));
            o.responses.push_back(x);
        }
        const cJSON *rd;
        cJSON_ArrayForEach(rd, cJSON_GetObjectItem(j, "reads")) o.reads.push_back(unb64(rd->valuestring));
        o.closed = cJSON_IsTrue(cJSON_GetObjectItem(j, "closed"));
        const cJSON *el = cJSON_GetObjectItem(j, "elapsed");
        if (cJSON_IsNumber(el)) o.elapsed = el->valuedouble;
        const cJSON *err = cJSON_GetObjectItem(j, "error");
        if (cJSON_IsString(err)) o.error = err->valuestring;
        // The strings were copied into o, so the tree can go now.
        cJSON_Delete(j);
        return o;
    }

private:
    Plan &step(const std::string &s) {
        steps_.push_back(s);
        return *this;
    }
    int port_;
    std::string bind_;
    std::vector<std::string> steps_;
};

// extra holds whole header lines, each ending in \r\n, such as "Connection: close\r\n"; the final
// \r\n is the blank line that ends the request head.
inline std::string get_request(const std::string &path, const std::string &extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
}

/* A TCP connection from a chosen source address, for tests that hold several at once. */
inline int connect_from(const char *source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, source, &src.sin_addr);
    // The source port stays 0, so the system picks a free one and several connections can share a
    // source address.
    if (bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0) {
        close(fd);
        return -1;
    }
    // The caller owns the descriptor and closes it.
    return fd;
}

/* Everything the peer sends until it closes (or timeout_ms passes). */
inline std::string read_until_close(int fd, bool *closed = nullptr, int timeout_ms = nettest::kIoTimeoutMs) {
    std::string all;
    // One deadline covers the whole read, so a peer that trickles bytes cannot extend it.
    const auto end = nettest::Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (closed) *closed = false;
    for (;;) {
        const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - nettest::Clock::now()).count();
        if (left <= 0) return all;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return all;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // A receive error such as a reset counts as closed, just like an orderly end; a timeout
        // leaves *closed false. The bytes gathered so far are returned in each case, and fd stays
        // open.
        if (n <= 0) {
            if (closed) *closed = true;
            return all;
        }
        all.append(buf, (size_t)n);
    }
}

}  // namespace httptest
