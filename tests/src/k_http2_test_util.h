/* The HTTP/2 harness of the tests and benchmarks: a listener on 127.0.0.1 (a port the system
   picks) with a thread per connection, plain or TLS with ALPN "h2", TCP_NODELAY set. Its write
   callback gathers bytes and its read callback sends them when it would wait for the client, so
   the many small frames of a burst leave together; its wait callback sends them too before it
   waits, so that a request body's deadline is kept while the client is silent. Answers carry
   lower-case header names, as HTTP/2 clients require. No GoogleTest here: the benchmarks use it
   too. */
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "k_http2_server.h"
#include "k_network.h"
#include "k_network_close.h"
#include "k_network_ssl.h"
#include "k_str.h"

namespace h2test {

/* Longest wait for the client before a connection gives up: only keeps a broken test from hanging. */
constexpr int kWaitMs = 20000;
/* Bytes gathered before the write callback sends them anyway. */
constexpr size_t kFlushAt = 256 * 1024;
/* What of a closing client is read away before the socket is closed: at most these bytes, and
   no longer than this wait for each piece. */
constexpr size_t kDrainMax = 1 << 20;
constexpr int kDrainMs = 2000;

using Handler = std::function<int(K_HTTP2_SERVER *, const K_HTTP2_REQUEST *)>;

/* One connection's transport. */
struct Conn {
    int fd = -1;
    SSL *ssl = nullptr;
    std::string out;
    bool broken = false;
};

inline bool wait_fd(int fd, short events) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, kWaitMs) > 0;
}

inline bool flush(Conn *c) {
    size_t off = 0;
    while (off < c->out.size() && !c->broken) {
        const size_t left = c->out.size() - off;
        ssize_t n;
        if (c->ssl) {
            ERR_clear_error();
            const int r = SSL_write(c->ssl, c->out.data() + off, static_cast<int>(std::min<size_t>(left, 1 << 30)));
            if (r > 0) {
                n = r;
            } else {
                const int e = SSL_get_error(c->ssl, r);
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                    if (!wait_fd(c->fd, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN)) c->broken = true;
                    continue;
                }
                c->broken = true;
                break;
            }
        } else {
            n = send(c->fd, c->out.data() + off, left, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    if (!wait_fd(c->fd, POLLOUT)) c->broken = true;
                    continue;
                }
                c->broken = true;
                break;
            }
        }
        off += static_cast<size_t>(n);
    }
    c->out.clear();
    return !c->broken;
}

inline ssize_t conn_write(void *io, const void *buf, size_t len) {
    Conn *c = static_cast<Conn *>(io);
    if (c->broken) return -1;
    c->out.append(static_cast<const char *>(buf), len);
    if (c->out.size() >= kFlushAt && !flush(c)) return -1;
    return static_cast<ssize_t>(len);
}

inline ssize_t conn_read(void *io, void *buf, size_t size) {
    Conn *c = static_cast<Conn *>(io);
    for (;;) {
        if (c->broken) return -1;
        if (c->ssl) {
            ERR_clear_error();
            const int r = SSL_read(c->ssl, buf, static_cast<int>(size));
            if (r > 0) return r;
            const int e = SSL_get_error(c->ssl, r);
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            /* A client that closes without close_notify ends the input all the same. */
            if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;
            if (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return 0;
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
        } else {
            const ssize_t n = recv(c->fd, buf, size, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return -1;
        }
        /* Nothing to read: what we gathered goes out before we wait. */
        if (!flush(c) || !wait_fd(c->fd, POLLIN)) return -1;
    }
}

inline int conn_wait(void *io, int timeout_ms) {
    Conn *c = static_cast<Conn *>(io);
    if (!flush(c)) return -1;
    if (c->ssl && SSL_pending(c->ssl) > 0) return 1;
    pollfd p{c->fd, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

/* What one connection ended with. */
struct Outcome {
    int handshake = 1, run = 1;
    std::string error; /* k_http2_server_error, "" when none */
    uint64_t requests = 0;
    uint32_t error_code = 0; /* k_http2_server_error_code */
    int64_t cpu_us = 0;      /* the connection thread's processor time */
};

inline int64_t thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

inline void add_header(std::vector<K_HTTP2_HEADER> &h, const char *name, const std::string &value) {
    h.push_back({strdup(name), strdup(value.c_str())});
}

/* The default answers: "/big/<n>" n bytes, "/echo" the request body, "/split" a header block of
   about 40 KB (HEADERS and CONTINUATION frames), "/stop" ends the connection after answering,
   anything else "<method> <path>\n". */
inline int default_handler(K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *r) {
    const std::string path = r->path ? r->path : "";
    std::string body;
    std::vector<K_HTTP2_HEADER> h;
    add_header(h, ":status", "200");
    add_header(h, "content-type", "text/plain");
    if (path.rfind("/big/", 0) == 0) {
        const size_t n = strtoul(path.c_str() + 5, nullptr, 10);
        body.resize(n);
        for (size_t i = 0; i < n; i++) body[i] = static_cast<char>('a' + i % 26);
    } else if (path == "/echo") {
        body.assign(reinterpret_cast<const char *>(r->body ? r->body : (const unsigned char *)""), r->body_len);
    } else if (path == "/split") {
        for (int i = 0; i < 40; i++) add_header(h, ("x-filler-" + std::to_string(i)).c_str(), std::string(1000, 'f'));
        body = "split\n";
    } else {
        body = std::string(r->method ? r->method : "") + " " + path + "\n";
    }
    add_header(h, "content-length", std::to_string(body.size()));
    const int rc = k_http2_server_respond(s, r->stream_id, h.data(), h.size(), body.data(), body.size());
    h2_free_headers(h.data(), h.size());
    (void)rc;
    return path == "/stop" ? 1 : 0;
}

/* The listener and its connection threads; stops (and joins them) when destroyed. TLS: cert and
   key are PEM texts; the handshake offers "h2" by ALPN. Each connection takes body_timeout_ms and
   write_timeout_ms (0: the defaults) and the harness's wait callback. */
class Harness {
public:
    explicit Harness(Handler handler = default_handler, const std::string &cert_pem = "", const std::string &key_pem = "",
                     int32_t body_timeout_ms = 0, int32_t write_timeout_ms = 0)
        : handler_(std::move(handler)), cert_(cert_pem), key_(key_pem) {
        k_http2_server_config_defaults(&cfg_);
        if (body_timeout_ms > 0) cfg_.body_timeout_ms = body_timeout_ms;
        if (write_timeout_ms > 0) cfg_.write_timeout_ms = write_timeout_ms;
        cfg_.wait = conn_wait;
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 128) != 0) {
            if (fd_ >= 0) close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~Harness() {
        stop_ = true;
        if (accept_thread_.joinable()) accept_thread_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(mutex_);
            threads.swap(threads_);
        }
        for (std::thread &t : threads) t.join();
        if (fd_ >= 0) close(fd_);
    }
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    std::string url(const std::string &path = "/", bool tls = false) const {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    /* Outcomes of the connections that ended so far, in the order they ended. */
    std::vector<Outcome> outcomes() {
        std::lock_guard<std::mutex> g(mutex_);
        return outcomes_;
    }
    size_t finished() {
        std::lock_guard<std::mutex> g(mutex_);
        return outcomes_.size();
    }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::lock_guard<std::mutex> g(mutex_);
            threads_.emplace_back([this, c] { serve(c); });
        }
    }

    static int pick(const char *, K_STR **cert, K_STR **key, void *user) {
        const Harness *h = static_cast<const Harness *>(user);
        *cert = char_to_kstr(h->cert_.c_str());
        *key = char_to_kstr(h->key_.c_str());
        return 0;
    }

    void serve(int fd) {
        const int64_t cpu_start = thread_cpu_us();
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Conn conn;
        conn.fd = fd;
        NETWORK *netw = nullptr;
        Outcome o;
        if (!cert_.empty()) {
            netw = netw_new((size_t)-1, (size_t)-1);
            netw->link.sock = fd;
            netw->link.ip = strdup("127.0.0.1");
            netw->link.port = strdup(std::to_string(port_).c_str());
            netw_set(netw, NETW_SERVER | NETW_RUN | NETW_THR_ENGINE_STOPPED);
            const char *protos[] = {"h2"};
            if (!netw_ssl_server_handshake_ex(netw, pick, this, protos, 1)) {
                o.error = "TLS handshake failed";
                netw_close(&netw);
                record(o);
                return;
            }
            conn.ssl = netw->ssl;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        K_HTTP2_SERVER *s = k_http2_server_new(&conn, conn_read, conn_write);
        k_http2_server_configure(s, &cfg_);
        o.handshake = k_http2_server_handshake(s);
        if (o.handshake == 0) {
            o.run = k_http2_server_run(
                s, [](void *user, K_HTTP2_SERVER *srv, const K_HTTP2_REQUEST *r) {
                    return (*static_cast<Handler *>(user))(srv, r);
                },
                &handler_);
        }
        flush(&conn);
        o.error = k_http2_server_error(s) ? k_http2_server_error(s) : "";
        o.requests = k_http2_server_requests(s);
        o.error_code = k_http2_server_error_code(s);
        k_http2_server_free(&s);
        if (netw) {
            netw_close(&netw);
        } else {
            /* What the client still sends is read away before the close, so that the kernel does
               not answer it with a reset that could destroy our last frames (a GOAWAY) unread. */
            shutdown(fd, SHUT_WR);
            char scratch[4096];
            pollfd p{fd, POLLIN, 0};
            for (size_t drained = 0; drained < kDrainMax && poll(&p, 1, kDrainMs) > 0;) {
                const ssize_t n = recv(fd, scratch, sizeof scratch, 0);
                if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) break;
                if (n > 0) drained += (size_t)n;
            }
            close(fd);
        }
        o.cpu_us = thread_cpu_us() - cpu_start;
        record(o);
    }

    void record(const Outcome &o) {
        std::lock_guard<std::mutex> g(mutex_);
        outcomes_.push_back(o);
    }

    Handler handler_;
    std::string cert_, key_;
    K_HTTP2_SERVER_CONFIG cfg_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accept_thread_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<Outcome> outcomes_;
};

}  // namespace h2test
