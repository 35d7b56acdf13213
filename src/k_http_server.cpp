/* The HTTP/1.1 server: see k_http_server.h. */
#include "k_http_server.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <algorithm>

#include "k_network_close.h"
#include "k_network_listen.h"
#include "k_network_ssl.h"

namespace {

/* Sent on the socket of a connection the server cannot take, in one send. */
const char k_busy_answer[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n";
static_assert(sizeof(k_busy_answer) - 1 == 90, "the 503 answer is 90 bytes");

const char k_continue[] = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr size_t k_continue_len = sizeof(k_continue) - 1;

/* The error classifier's bounds: a head whose end does not start within the first 16381 bytes
   of a full window is too large; a method-like word is at most 21 bytes. */
constexpr size_t k_head_end_start_max = K_HTTP_HEAD_MAX - 3;
constexpr size_t k_method_word_max = 21;
constexpr size_t k_length_digits_max = 19;

int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool stopping(const K_HTTP_SERVER *srv) { return srv->stop.load() != 0; }

struct Locked {
    explicit Locked(K_HTTP_SERVER *s) : srv(s) { pthread_mutex_lock(&srv->lock); }
    ~Locked() { pthread_mutex_unlock(&srv->lock); }
    K_HTTP_SERVER *srv;
};

/* The counters change without the server's lock: a worker counting every answer would otherwise
   take the one lock all workers and the accept loop share, and a worker preempted while holding
   it stalls every other. */
void add_to(K_HTTP_SERVER *srv, uint64_t K_HTTP_SERVER_STATS::*field, int64_t n) {
    std::atomic_ref<uint64_t>(srv->stats.*field).fetch_add((uint64_t)n, std::memory_order_relaxed);
}

void count(K_HTTP_SERVER *srv, uint64_t K_HTTP_SERVER_STATS::*field) { add_to(srv, field, 1); }

/* Read without the lock after every answer: a hint, written under the lock with the count. */
bool queue_waiting(K_HTTP_SERVER *srv) { return srv->queued.load(std::memory_order_relaxed) > 0; }

const char *peer_text(const NETWORK *n) { return (n && n->link.ip) ? n->link.ip : ""; }

/* Takes a share of the per-address limit for ip; false when the address is at its limit or
   no slot is free. Under the lock. */
bool slot_take(K_HTTP_SERVER *srv, const char *ip) {
    const size_t nb = 2 * srv->cfg.workers;
    for (size_t i = 0; i < nb; i++) {
        _ip_slot &s = srv->ips[i];
        if (s.count > 0 && strcmp(s.ip, ip) == 0) {
            if (s.count >= srv->cfg.max_per_address) return false;
            s.count++;
            return true;
        }
    }
    for (size_t i = 0; i < nb; i++) {
        _ip_slot &s = srv->ips[i];
        if (s.count == 0) {
            snprintf(s.ip, sizeof s.ip, "%s", ip);
            s.count = 1;
            return true;
        }
    }
    return false;
}

void slot_release(K_HTTP_SERVER *srv, const char *ip) {
    const size_t nb = 2 * srv->cfg.workers;
    for (size_t i = 0; i < nb; i++) {
        _ip_slot &s = srv->ips[i];
        if (s.count > 0 && strcmp(s.ip, ip) == 0) {
            s.count--;
            return;
        }
    }
}

bool config_ok(const K_HTTP_SERVER_CONFIG *c) {
    return c->address && c->port && (!c->key_file == !c->cert_file) && c->workers >= 1 &&
           c->workers <= K_HTTP_SERVER_MAX_WORKERS && c->tls_timeout_ms > 0 && c->head_timeout_ms > 0 &&
           c->idle_timeout_ms > 0 && c->body_timeout_ms > 0 && c->write_timeout_ms > 0 && c->max_requests != 0 &&
           c->max_body <= K_HTTP_SERVER_MAX_BODY_LIMIT && c->handler;
}

/* Ends a connection the server holds between workers: its TLS session closed and freed, then
   the record. */
void close_ref(_conn_ref &r) {
    if (r.ssl) {
        SSL_shutdown(r.ssl);
        ERR_clear_error();
        SSL_free(r.ssl);
        r.ssl = NULL;
    }
    if (r.netw) netw_close(&r.netw);
}

/* Frees what k_http_server_new built; errno stays the failure's that made it give up. */
void free_server(K_HTTP_SERVER *srv, bool sync_made) {
    const int err = errno;
    if (srv->listen) netw_close(&srv->listen);
    if (srv->tls) SSL_CTX_free(srv->tls);
    for (int i = 0; i < 2; i++)
        if (srv->wake[i] != INVALID_SOCKET) k_net_close(srv->wake[i]);
    free(srv->queue);
    free(srv->returned);
    free(srv->threads);
    free(srv->ips);
    free(srv->pending);
    free(srv->pending_poll);
    if (sync_made) {
        pthread_mutex_destroy(&srv->lock);
        pthread_cond_destroy(&srv->cond);
    }
    free(srv);
    errno = err;
}

inline bool blank(char c) { return c == ' ' || c == '\t'; }

/* The status of a head the parser refused, from the raw bytes. */
unsigned classify_bad_head(const char *buf, size_t n) {
    const size_t window = n < K_HTTP_HEAD_MAX ? n : K_HTTP_HEAD_MAX;
    const char *end = static_cast<const char *>(memmem(buf, window, "\r\n\r\n", 4));
    if (n >= K_HTTP_HEAD_MAX && (!end || (size_t)(end - buf) >= k_head_end_start_max)) return 431;

    size_t w = 0;
    while (w < n && w <= k_method_word_max &&
           ((buf[w] >= 'A' && buf[w] <= 'Z') || buf[w] == '-' || buf[w] == '_'))
        w++;
    if (w >= 1 && w <= k_method_word_max && w < n && buf[w] == ' ') {
        const bool known = (w == 3 && memcmp(buf, "GET", 3) == 0) || (w == 4 && memcmp(buf, "HEAD", 4) == 0) ||
                           (w == 4 && memcmp(buf, "POST", 4) == 0);
        if (!known) return 501;
    }

    if (end) {
        const char *p = static_cast<const char *>(memmem(buf, (size_t)(end - buf) + 2, "\r\n", 2)) + 2;
        const char *head_end = end + 2;
        size_t lines = 0;
        bool too_large = false;
        while (p < head_end) {
            const char *e = static_cast<const char *>(memmem(p, (size_t)(head_end - p), "\r\n", 2));
            const size_t key = sizeof("content-length:") - 1;
            if ((size_t)(e - p) >= key && k_http_name_equals(p, key, "content-length:")) {
                const char *v = p + key, *ve = e;
                while (v < ve && blank(*v)) v++;
                while (ve > v && blank(ve[-1])) ve--;
                if (v == ve) return 400;
                uint64_t value = 0;
                for (const char *q = v; q < ve; q++) {
                    if (*q < '0' || *q > '9') return 400;
                    if (value <= K_HTTP_CONTENT_LENGTH_LIMIT) value = value * 10 + (uint64_t)(*q - '0');
                }
                lines++;
                too_large = (size_t)(ve - v) > k_length_digits_max || value > K_HTTP_CONTENT_LENGTH_LIMIT;
            }
            p = e + 2;
        }
        if (lines == 1 && too_large) return 413;
    }
    return 400;
}

/* The server's own answer with status: a short text, closing the connection. */
K_HTTP_RESP *error_answer(unsigned status) {
    K_HTTP_RESP *r = k_http_response_new(status);
    if (!r) return NULL;
    char body[64];
    const int n = snprintf(body, sizeof body, "%u %s\n", status, k_http_reason_phrase(status));
    k_http_response_add_header(r, "Content-Type", "text/plain; charset=utf-8");
    k_http_response_add_header(r, "Cache-Control", "no-store");
    k_http_response_add_header(r, "X-Content-Type-Options", "nosniff");
    k_http_response_append_body(r, body, (size_t)n);
    k_http_response_set_connection(r, 0, 1, 0);
    return r;
}

/* Fills the server's part of a request whose head was parsed from c->buf. */
void prepare_request(K_HTTP_CONN *c, K_HTTP_SERVER_REQUEST *req) {
    req->head = c->buf;
    c->consumed = (size_t)req->head_len;
    c->unread = (uint64_t)req->content_length;
    c->body_read = 0;
    const char *peer = peer_text(c->netw);
    const size_t peer_len = strnlen(peer, sizeof req->peer - 1);
    memcpy(req->peer, peer, peer_len);
    req->peer[peer_len] = '\0';
    req->tls = c->ssl != NULL;
    req->status = 0;
    req->conn = c;
    const size_t tlen = strlen(req->target);
    const char *q = static_cast<const char *>(memchr(req->target, '?', tlen));
    const size_t plen = q ? (size_t)(q - req->target) : tlen;
    memcpy(req->storage, req->target, plen);
    req->storage[plen] = '\0';
    req->path = req->storage;
    req->path_len = plen;
    const size_t qlen = q ? tlen - plen - 1 : 0;
    char *qs = req->storage + plen + 1;
    if (qlen) memcpy(qs, q + 1, qlen);
    qs[qlen] = '\0';
    req->query = qs;
    req->query_len = qlen;
}

/* True when every Expect line says exactly "100-continue". */
bool expect_ok(const K_HTTP_SERVER_REQUEST *req) {
    for (uint64_t i = 0; i < req->nb_headers; i++) {
        const K_HTTP_HEADER_INDEX &h = req->headers[i];
        if (!k_http_name_equals(req->head + h.name_off, (size_t)h.name_len, "expect")) continue;
        if (!k_http_name_equals(req->head + h.value_off, (size_t)h.value_len, "100-continue")) return false;
    }
    return true;
}

bool wants_keep_alive(const K_HTTP_SERVER_REQUEST *req) {
    size_t n = 0;
    const char *v = k_http_request_header(req, req->head, "connection", &n);
    if (req->minor_version == 1) return !(v && k_http_name_equals(v, n, "close"));
    return v && k_http_name_equals(v, n, "keep-alive");
}

/* Waits as a TLS call that failed with err asks: the wait's result, or 0 when err asks for no
   wait (a real failure). */
int tls_wait(K_HTTP_CONN *c, int err) {
    if (err == SSL_ERROR_WANT_READ) return _conn_wait(c, 0);
    if (err == SSL_ERROR_WANT_WRITE) return _conn_wait(c, 1);
    return 0;
}

bool tls_handshake(K_HTTP_CONN *c) {
    K_HTTP_SERVER *srv = c->srv;
    c->ssl = SSL_new(srv->tls);
    if (!c->ssl || SSL_set_fd(c->ssl, c->netw->link.sock) != 1) {
        ERR_clear_error();
        count(srv, &K_HTTP_SERVER_STATS::tls_failures);
        return false;
    }
    c->deadline = now_ms() + srv->cfg.tls_timeout_ms;
    c->idle = 1;
    c->yield_at = now_ms() + K_HTTP_SERVER_WAIT_SLICE_MS;
    for (;;) {
        const int r = SSL_accept(c->ssl);
        if (r == 1) {
            c->yield_at = 0;
            return true;
        }
        const int w = tls_wait(c, SSL_get_error(c->ssl, r));
        if (w == 1) continue;
        ERR_clear_error();
        if (w == -2) count(srv, &K_HTTP_SERVER_STATS::timeouts);
        count(srv, &K_HTTP_SERVER_STATS::tls_failures);
        return false;
    }
}

/* Body reading shared by the two readers: sink(bytes wanted) reads and stores; it returns
   what _conn_read gave, or -4 for a sink failure (status 500). */
template <typename Sink>
int read_body(K_HTTP_SERVER_REQUEST *req, uint64_t limit, Sink sink) {
    K_HTTP_CONN *c = req->conn;
    req->status = 0;
    if (!c || c->body_read) {
        req->status = 500;
        return 0;
    }
    c->body_read = 1;
    K_HTTP_SERVER *srv = c->srv;
    const uint64_t length = (uint64_t)req->content_length;
    if (length > limit || length > srv->cfg.max_body) {
        req->status = 413;
        return 0;
    }
    if (c->unread > 0 && k_http_request_header(req, req->head, "expect", NULL)) {
        c->deadline = now_ms() + srv->cfg.write_timeout_ms;
        c->idle = 0;
        if (_conn_send(c, k_continue, k_continue_len) < (ssize_t)k_continue_len) {
            req->status = 400;
            return 0;
        }
    }
    c->deadline = now_ms() + srv->cfg.body_timeout_ms;
    c->idle = 0;
    c->give_way = 1;
    while (c->unread > 0) {
        const ssize_t n = sink(c->unread);
        if (n == -4) {
            req->status = 500;
            return 0;
        }
        if (n <= 0) {
            if (n == -2) count(srv, &K_HTTP_SERVER_STATS::timeouts);
            req->status = n == -2 ? 408 : 400;
            return 0;
        }
        c->unread -= (uint64_t)n;
    }
    return 1;
}

/* The first room a string body gets; it then doubles up to the declared length, so a client
   that declares a large body and sends nothing holds little memory. */
constexpr size_t k_body_first_room = 16384;

}  // namespace

/* Connection I/O */

int _conn_wait(K_HTTP_CONN *c, int for_write) {
    const short events = for_write ? POLLOUT : POLLIN;
    const int64_t start = now_ms();
    for (;;) {
        if (c->idle && stopping(c->srv)) return -3;
        const int64_t left = c->deadline - now_ms();
        if (left <= 0) return -2;
        const int slice = left < K_HTTP_SERVER_WAIT_SLICE_MS ? (int)left : K_HTTP_SERVER_WAIT_SLICE_MS;
        const int r = k_net_wait(c->netw->link.sock, events, slice, NULL);
        /* A head or handshake slower than one slice gives its worker up to a connection whose
           head is in, however its bytes trickle. */
        if (c->yield_at && now_ms() >= c->yield_at && queue_waiting(c->srv)) {
            /* A kept-alive connection whose next request has begun is read, not handed back. */
            if (!c->parkable) return -2;
            if (r == 0) return -4;
        }
        if (r == 1) return 1;
        /* A keep-alive wait hands the connection back to the accept loop, a body or write wait
           ends: a peer that kept the worker a whole slice waiting is not what others wait for. */
        if (r == 0 && (c->parkable || c->give_way) && now_ms() - start >= K_HTTP_SERVER_WAIT_SLICE_MS &&
            queue_waiting(c->srv))
            return c->parkable ? -4 : -2;
        if (r < 0 && errno != EINTR) return -1;
    }
}

ssize_t _conn_recv(K_HTTP_CONN *c, char *buf, size_t size) {
    if (size > K_HTTP_SERVER_IO_MAX) size = K_HTTP_SERVER_IO_MAX;
    for (;;) {
        if (c->ssl) {
            const int n = SSL_read(c->ssl, buf, (int)size);
            if (n > 0) return n;
            const int err = SSL_get_error(c->ssl, n);
            const int w = tls_wait(c, err);
            if (w == 1) continue;
            if (w < 0) return w;
            if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && n == 0)) return 0;
            ERR_clear_error();
            return -1;
        }
        if (c->wait_first) {
            /* Right after an answer the peer has rarely sent more: poll before the receive
               instead of after a receive that would find nothing. */
            c->wait_first = 0;
            const int w = _conn_wait(c, 0);
            if (w != 1) return w;
        }
        const ssize_t n = recv(c->netw->link.sock, buf, size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        const int w = _conn_wait(c, 0);
        if (w != 1) return w;
    }
}

namespace {

/* Nagle's algorithm holds a short send back while an earlier one is unacknowledged, and the peer
   may delay its acknowledgement: a send that follows another on the connection must not wait
   for it. The first send never waits, and a close pushes what is held, so a connection answered
   in one send and closed goes without the option. */
void need_nodelay(K_HTTP_CONN *c) {
    if (c->nodelay) return;
    c->nodelay = 1;
    netw_setsockopt(c->netw, NETW_SO_TCP_NODELAY, 1);
}

/* _conn_send with extra send flags (MSG_MORE) for plain sockets. */
ssize_t send_flags(K_HTTP_CONN *c, const char *bytes, size_t len, int flags) {
    if (len > K_HTTP_SERVER_IO_MAX) len = K_HTTP_SERVER_IO_MAX;
    for (;;) {
        if (c->ssl) {
            const int n = SSL_write(c->ssl, bytes, (int)len);
            if (n > 0) return n;
            if (tls_wait(c, SSL_get_error(c->ssl, n)) == 1) continue;
            ERR_clear_error();
            return -1;
        }
        if (c->last_answer)
            flags |= MSG_MORE;
        else if (c->sent)
            need_nodelay(c);
        const ssize_t n = send(c->netw->link.sock, bytes, len, K_NET_SEND_FLAGS | flags);
        c->sent |= n > 0;
        if (n > 0) return n;
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || _conn_wait(c, 1) != 1) return -1;
    }
}

}  // namespace

ssize_t _conn_send(void *conn, const char *bytes, size_t len) {
    return send_flags(static_cast<K_HTTP_CONN *>(conn), bytes, len, 0);
}

void _conn_touch(void *conn) {
    K_HTTP_CONN *c = static_cast<K_HTTP_CONN *>(conn);
    c->deadline = now_ms() + c->srv->cfg.write_timeout_ms;
}

ssize_t _conn_read(K_HTTP_CONN *c, char *buf, size_t size) {
    const size_t held = c->buffered - c->consumed;
    if (held == 0) return _conn_recv(c, buf, size);
    const size_t take = held < size ? held : size;
    memcpy(buf, c->buf + c->consumed, take);
    memmove(c->buf + c->consumed, c->buf + c->consumed + take, held - take);
    c->buffered -= take;
    return (ssize_t)take;
}

void _send_error(K_HTTP_CONN *c, unsigned status) {
    K_HTTP_RESP *r = error_answer(status);
    if (!r) return;
    c->idle = 0;
    c->yield_at = 0;
    c->give_way = 1;
    c->linger = 1;
    c->deadline = now_ms() + c->srv->cfg.write_timeout_ms;
    k_http_response_write(r, _conn_send, c);
    k_http_response_free(&r);
}

void _linger_close(K_HTTP_CONN *c) {
    const SOCKET sock = c->netw->link.sock;
    k_net_shutdown(sock, SHUT_WR);
    const int64_t end = now_ms() + K_HTTP_SERVER_LINGER_MS;
    char scratch[K_HTTP_SERVER_LINGER_CHUNK];
    while (!stopping(c->srv)) {
        const int64_t left = end - now_ms();
        if (left <= 0) return;
        const int slice = left < K_HTTP_SERVER_WAIT_SLICE_MS ? (int)left : K_HTTP_SERVER_WAIT_SLICE_MS;
        const int r = k_net_wait(sock, POLLIN, slice, NULL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (r == 0) continue;
        const ssize_t n = recv(sock, scratch, sizeof scratch, 0);
        if (n == 0) return;
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
    }
}

/* Serving one connection */

namespace {

/* Sends len bytes whole, every wait under the connection's deadline. */
bool send_whole(K_HTTP_CONN *c, const char *bytes, size_t len, int flags) {
    while (len > 0) {
        const ssize_t n = send_flags(c, bytes, len, flags);
        if (n <= 0) return false;
        bytes += n;
        len -= (size_t)n;
    }
    return true;
}

/* A regular file's body over a plain socket goes from the page cache with sendfile(2), the head
   held back (MSG_MORE) to leave in the same packet as the file's first bytes; any other
   response goes through the response writer. */
int write_response(K_HTTP_CONN *c, const K_HTTP_RESP *resp) {
    struct stat st;
    const bool file_body = !c->ssl && resp->fd >= 0 && !resp->stream && !resp->head_only &&
                           k_http_status_has_body(resp->status) && resp->file_length > 0 &&
                           fstat(resp->fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!file_body) return k_http_response_write_ex(resp, _conn_send, c, _conn_touch);
    /* Set before the head: setting it between head and body would push the held head alone. A
       closing answer needs none, its close pushes the file's last bytes. */
    if (resp->keep_alive) need_nodelay(c);
    char local[K_HTTP_WRITE_LOCAL];
    size_t len = k_http_response_head_to(resp, local, sizeof local);
    bool ok;
    if (len <= sizeof local) {
        ok = send_whole(c, local, len, MSG_MORE);
    } else {
        K_STR *head = NULL;
        ok = k_http_response_head(resp, &head) && send_whole(c, head->data, head->written, MSG_MORE);
        free_kstr(head);
    }
    if (!ok) return 0;
    long long at = resp->file_offset;
    const long long end = resp->file_offset + resp->file_length;
    while (at < end) {
        const long long left = end - at;
        const long long n =
            k_net_sendfile(c->netw->link.sock, resp->fd, &at, left < K_HTTP_SERVER_IO_MAX ? (size_t)left : K_HTTP_SERVER_IO_MAX);
        if (n > 0) {
            _conn_touch(c);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && _conn_wait(c, 1) == 1) continue;
        k_log(LOG_DEBUG, "response: file body stopped at %lld of %lld bytes", at - resp->file_offset,
              (long long)resp->file_length);
        return 0;
    }
    return 1;
}

/* True when the peer's bytes wait unread, in our buffer or the socket's: closing then would
   reset the connection and could destroy answers the peer has not read yet. A peer that asked
   for the close sends nothing after that request, so its socket is not asked. */
bool input_waiting(const K_HTTP_CONN *c, bool peer_closes) {
    if (c->buffered > c->consumed) return true;
    if (c->ssl && SSL_pending(c->ssl) > 0) return true;
    if (peer_closes) return false;
    char one;
    return recv(c->netw->link.sock, &one, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

/* Hands a kept-alive connection with nothing of its next request read back to the accept loop,
   or one to drain before its close; false when its list is full (the worker keeps the
   connection). */
bool give_back(K_HTTP_CONN *c, uint64_t served, _conn_ref *conn, bool linger = false) {
    K_HTTP_SERVER *srv = c->srv;
    {
        Locked l(srv);
        if (srv->nb_returned >= K_HTTP_SERVER_QUEUE_MAX((size_t)srv->cfg.workers)) return false;
        srv->returned[srv->nb_returned++] = {c->netw, c->ssl, served, c->nodelay, linger};
    }
    k_net_wake(srv->wake[1]);
    *conn = {NULL, NULL, 0, 0, 0};
    return true;
}

}  // namespace

int _serve(K_HTTP_SERVER *srv, _conn_ref *conn, char *buf, K_HTTP_SERVER_REQUEST *req) {
    K_HTTP_CONN c{};
    c.srv = srv;
    c.netw = conn->netw;
    c.buf = buf;
    c.ssl = conn->ssl;
    c.nodelay = conn->nodelay;
    c.sent = conn->served > 0;
    bool gave_way = false; /* a slow head's wait ended for connections queued behind it */
    bool peer_closes = false; /* the last request asked for the close */
    if (conn->served == 0) {
        /* Accepted non-blocking; the library leaves the record valid when a switch fails, and
           the worker closes it as usual. */
        if (c.netw->link.is_blocking && !netw_set_blocking(c.netw, 0)) return 0;
        /* The handshake leaves records in flight that the first answer would wait behind. */
        if (srv->tls) need_nodelay(&c);
        if (srv->tls && !tls_handshake(&c)) goto close;
    }
    {
        const K_HTTP_PARSE_OPTS opts = {K_HTTP_METHOD_BIT(K_HTTP_GET) | K_HTTP_METHOD_BIT(K_HTTP_POST) |
                                            K_HTTP_METHOD_BIT(K_HTTP_HEAD),
                                        K_HTTP_CONTENT_LENGTH_LIMIT, srv->cfg.host_required};
        uint64_t k = conn->served;
        for (;;) {
            c.idle = c.buffered == 0;
            /* Between requests with nothing of the next one here: others waiting for a worker
               get this one, and the connection waits in the accept loop's poll set. */
            c.parkable = k > 0 && c.buffered == 0 && !(c.ssl && SSL_pending(c.ssl) > 0);
            c.give_way = 0;
            if (c.parkable && queue_waiting(srv) && k_net_wait(c.netw->link.sock, POLLIN, 0, NULL) == 0 &&
                give_back(&c, k, conn))
                return 1;
            c.yield_at = now_ms() + K_HTTP_SERVER_WAIT_SLICE_MS;
            c.deadline = now_ms() + ((c.buffered > 0 || k == 0) ? srv->cfg.head_timeout_ms : srv->cfg.idle_timeout_ms);
            /* Nothing buffered cannot be a head: the parse waits for the first bytes. */
            int pr = K_HTTP_PARSE_INCOMPLETE;
            while (c.buffered == 0 || (pr = k_http_request_parse(buf, c.buffered, &opts, req)) == K_HTTP_PARSE_INCOMPLETE) {
                const ssize_t n = _conn_recv(&c, buf + c.buffered, K_HTTP_SERVER_RECV_MAX - c.buffered);
                if (n > 0) {
                    if (c.idle) {
                        c.idle = 0;
                        c.deadline = now_ms() + srv->cfg.head_timeout_ms;
                    }
                    c.parkable = 0;
                    c.buffered += (size_t)n;
                    continue;
                }
                if (n == -4) {
                    if (give_back(&c, k, conn)) return 1;
                    c.parkable = 0;
                    continue;
                }
                if (n == -2) {
                    count(srv, &K_HTTP_SERVER_STATS::timeouts);
                    /* Before its deadline the wait gave way to queued connections: the worker
                       is theirs, so the answer gets no drain that the slow peer could prolong. */
                    gave_way = now_ms() < c.deadline;
                    if (c.buffered > 0) _send_error(&c, 408);
                    if (gave_way) c.linger = 0;
                }
                break;
            }
            if (pr == K_HTTP_PARSE_INCOMPLETE) break;
            if (pr == K_HTTP_PARSE_BAD) {
                count(srv, &K_HTTP_SERVER_STATS::errors);
                _send_error(&c, classify_bad_head(buf, c.buffered));
                break;
            }
            c.yield_at = 0;
            c.parkable = 0;
            prepare_request(&c, req);
            unsigned refusal = 0;
            if ((uint64_t)req->content_length > srv->cfg.max_body)
                refusal = 413;
            else if (!expect_ok(req))
                refusal = 417;
            if (refusal) {
                count(srv, &K_HTTP_SERVER_STATS::errors);
                _send_error(&c, refusal);
                break;
            }

            K_HTTP_RESP *resp = srv->cfg.handler ? srv->cfg.handler(req, srv->cfg.user_data) : NULL;
            if (!resp) resp = k_http_response_new(500);
            if (!resp) break;
            bool keep = wants_keep_alive(req);
            peer_closes = !keep;
            k++;
            if (c.unread > 0 || stopping(srv) || k >= srv->cfg.max_requests || resp->status == 400 ||
                resp->status == 408 || resp->status == 413)
                keep = false;
            k_http_response_set_connection(resp, keep, req->minor_version, req->method == K_HTTP_HEAD);
            c.deadline = now_ms() + srv->cfg.write_timeout_ms;
            c.idle = 0;
            /* The close follows at once, so the answer's last bytes can leave in the packet of
               the FIN; not a stream's, whose pieces must not wait for the next. */
            c.last_answer = !keep && !resp->stream;
            c.give_way = 1;
            const int written = write_response(&c, resp);
            c.give_way = 0;
            keep = keep && written && (!resp->stream || req->minor_version == 1);
            count(srv, &K_HTTP_SERVER_STATS::requests);
            k_http_response_free(&resp);
            if (c.unread > 0) c.linger = 1;
            if (!keep) break;
            memmove(buf, buf + c.consumed, c.buffered - c.consumed);
            c.buffered -= c.consumed;
            c.consumed = 0;
            c.wait_first = c.buffered == 0;
        }
    }
close:
    if (!c.linger && !gave_way && input_waiting(&c, peer_closes)) c.linger = 1;
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        ERR_clear_error();
        SSL_free(c.ssl);
        c.ssl = NULL;
    }
    if (c.linger && queue_waiting(srv) && give_back(&c, 0, conn, true)) return 1;
    if (c.linger) _linger_close(&c);
    return 0;
}

void *_worker(void *server) {
    K_HTTP_SERVER *srv = static_cast<K_HTTP_SERVER *>(server);
    char *buf = NULL;
    K_ALLOC(buf, char, K_HTTP_SERVER_BUFFER_SIZE);
    if (!buf) return NULL;
    /* One request record for every request of this worker: what the parser and the server fill
       in is set again for each. */
    K_HTTP_SERVER_REQUEST *req = NULL;
    K_ALLOC(req, K_HTTP_SERVER_REQUEST, 1);
    if (!req) {
        free(buf);
        return NULL;
    }
    /* A connection served and closed is no longer counted active from the lock that takes the
       next one: one lock per connection instead of two. */
    bool served = false;
    const size_t ring = K_HTTP_SERVER_QUEUE_MAX((size_t)srv->cfg.workers);
    for (;;) {
        _conn_ref ref{};
        {
            Locked l(srv);
            if (served) add_to(srv, &K_HTTP_SERVER_STATS::active, -1);
            served = false;
            while (srv->queue_count == 0 && !stopping(srv)) {
                srv->idle_workers++;
                pthread_cond_wait(&srv->cond, &srv->lock);
                srv->idle_workers--;
            }
            if (srv->queue_count > 0) {
                ref = srv->queue[srv->queue_head];
                srv->queue[srv->queue_head] = {};
                srv->queue_head = (srv->queue_head + 1) % ring;
                srv->queued.store(--srv->queue_count, std::memory_order_relaxed);
                if (ref.served == 0) srv->queue_new--;
                count(srv, &K_HTTP_SERVER_STATS::active);
            }
        }
        /* Queued connections are served even after a stop request: only an empty queue ends. */
        if (!ref.netw) {
            free(req);
            free(buf);
            return NULL;
        }
        NETWORK *netw = ref.netw;
        if (_serve(srv, &ref, buf, req)) {
            served = true;
            continue;
        }
        if (srv->cfg.max_per_address > 0) {
            /* Given back before the close, so that a client reconnecting on seeing it finds its
               share free. */
            Locked l(srv);
            slot_release(srv, peer_text(netw));
        }
        netw_close(&netw);
        served = true;
    }
}

/* The accept loop: new connections wait in srv->pending until their head is in */

namespace {

enum class Look { wait, ready, gone };

void set_lowat(SOCKET sock, int bytes) { (void)setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes); }

/* One send that never waits: the accept loop's answers are short and the socket's buffer empty. */
ssize_t send_now(void *sock, const char *bytes, size_t len) {
    return send(*static_cast<SOCKET *>(sock), bytes, len, K_NET_SEND_FLAGS | MSG_DONTWAIT);
}

class Waiting {
public:
    explicit Waiting(K_HTTP_SERVER *srv) : srv_(srv) {
        opts_ = {K_HTTP_METHOD_BIT(K_HTTP_GET) | K_HTTP_METHOD_BIT(K_HTTP_POST) | K_HTTP_METHOD_BIT(K_HTTP_HEAD),
                 K_HTTP_CONTENT_LENGTH_LIMIT, srv->cfg.host_required};
        K_ALLOC(probe_, K_HTTP_SERVER_REQUEST, 1);
    }
    ~Waiting() { free(probe_); }
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;

    /* One poll over the listener, the workers' wake descriptor and the waiting connections (at
       most one slice), then what it found: connections the workers gave back join the waiting
       ones, heads that arrived go to the workers, deadlines that passed are kept, new
       connections are accepted. */
    void round() {
        pollfd *fds = srv_->pending_poll;
        int64_t now = now_ms();
        int64_t wait = K_HTTP_SERVER_WAIT_SLICE_MS;
        fds[0] = {srv_->listen->link.sock, POLLIN, 0};
        fds[1] = {srv_->wake[0], POLLIN, 0};
        for (size_t i = 0; i < srv_->nb_pending; i++) {
            const _pending &p = srv_->pending[i];
            fds[i + kFirst] = {p.c.netw->link.sock, (short)(POLLIN | POLLRDHUP), 0};
            if (p.deadline - now < wait) wait = p.deadline - now > 0 ? p.deadline - now : 0;
        }
        if (k_net_wait_many(fds, srv_->nb_pending + kFirst, (int)wait) < 0 && errno != EINTR) return;
        now = now_ms();
        /* From the last down, so that a dropped entry's place goes to one already looked at. */
        for (size_t i = srv_->nb_pending; i-- > 0;) {
            _pending &p = srv_->pending[i];
            const short ev = fds[i + kFirst].revents;
            if (p.lingering) {
                if (ev && !drain(p)) drop(i);
                else if (now >= p.deadline) drop(i);
                continue;
            }
            const Look l = ev ? look(p, ev, now) : Look::wait;
            if (l == Look::ready)
                hand_over(i, now);
            else if (l == Look::gone)
                drop(i);
            else if (now >= p.deadline)
                time_out(i, now);
        }
        if (fds[1].revents & POLLIN) take_returned(now);
        if (!(fds[0].revents & POLLIN)) return;
        for (int k = 0; k < K_HTTP_SERVER_ACCEPT_BATCH && !stopping(srv_); k++) {
            int err = 0;
            NETWORK *n = netw_accept_nonblocking(srv_->listen, &err);
            if (!n) break;
            admit(n, now);
        }
    }

    void close_all() {
        take_returned(now_ms());
        while (srv_->nb_pending > 0) drop(srv_->nb_pending - 1);
    }

private:
    /* The listener and the wake descriptor come before the connections in the poll set. */
    static constexpr size_t kFirst = 2;

    /* A new connection: counted, its address's share taken, then held until its head is in. */
    void admit(NETWORK *n, int64_t now) {
        _pending fresh{{n, NULL, 0, 0, 0}, now + (srv_->tls ? srv_->cfg.tls_timeout_ms : srv_->cfg.head_timeout_ms), 0, 0,
                       srv_->cfg.max_per_address > 0, 0};
        const Look l = look(fresh, 0, now);
        bool refused, queued = false;
        {
            Locked lock(srv_);
            count(srv_, &K_HTTP_SERVER_STATS::accepted);
            refused = stopping(srv_) || (srv_->cfg.max_per_address > 0 && !slot_take(srv_, peer_text(n)));
            if (refused) count(srv_, &K_HTTP_SERVER_STATS::rejected);
            /* Most heads are in by the accept: they go to the ring at once. */
            if (!refused && l == Look::ready) queued = enqueue(fresh);
        }
        if (queued) wake_worker();
        if (refused) {
            refuse(n, now, false);
            return;
        }
        if (queued) return;
        if (l == Look::gone) {
            release(fresh);
            return;
        }
        const size_t i = place();
        srv_->pending[i] = fresh;
        if (l == Look::ready) hand_over(i, now);
    }

    /* Kept-alive connections the workers gave back wait here for their next head, under the
       keep-alive idle time-out. */
    void take_returned(int64_t now) {
        k_net_wake_drain(srv_->wake[0]);
        size_t n;
        {
            Locked l(srv_);
            n = srv_->nb_returned;
            if (n > back_.size()) back_.resize(n);
            std::copy(srv_->returned, srv_->returned + n, back_.begin());
            srv_->nb_returned = 0;
        }
        for (size_t k = 0; k < n; k++) {
            const size_t i = place();
            _pending &p = srv_->pending[i];
            p = {back_[k], now + srv_->cfg.idle_timeout_ms, 0, 0, srv_->cfg.max_per_address > 0, 0};
            if (p.c.linger) linger(p, now);
        }
    }

    /* Into the workers' ring when it has room (a new connection only while fewer than W new
       ones wait there beyond those the idle workers will take); under the lock. The caller wakes a worker once the lock is released. */
    bool enqueue(_pending &p) {
        const size_t w = (size_t)srv_->cfg.workers, ring = K_HTTP_SERVER_QUEUE_MAX(w);
        const bool fresh = p.c.served == 0;
        if ((fresh && srv_->queue_new >= w + srv_->idle_workers) || srv_->queue_count >= ring || stopping(srv_)) return false;
        if (p.seen) set_lowat(p.c.netw->link.sock, 1);
        srv_->queue[(srv_->queue_head + srv_->queue_count) % ring] = p.c;
        srv_->queued.store(++srv_->queue_count, std::memory_order_relaxed);
        if (fresh) srv_->queue_new++;
        return true;
    }

    /* Signalled after the unlock: a worker woken while the lock is still held would find it
       taken and sleep a second time on the mutex, one more wake-up for every connection. */
    void wake_worker() { pthread_cond_signal(&srv_->cond); }

    /* A free entry at the end, making room by dropping the one nearest its deadline. */
    size_t place() {
        if (srv_->nb_pending == K_HTTP_SERVER_PENDING_MAX) {
            size_t oldest = 0;
            for (size_t i = 1; i < srv_->nb_pending; i++)
                if (srv_->pending[i].deadline < srv_->pending[oldest].deadline) oldest = i;
            const _pending &o = srv_->pending[oldest];
            if (!o.lingering && o.c.served == 0) {
                count(srv_, &K_HTTP_SERVER_STATS::rejected);
                busy_answer(o.c.netw);
            }
            drop(oldest);
        }
        return srv_->nb_pending++;
    }

    /* What the connection has sent so far: a whole head (with its body, or enough of it), a
       first TLS record, or bytes the parser already refuses, is ready; a peer gone before that
       is dropped. */
    Look look(_pending &p, short ev, int64_t now) {
        const SOCKET sock = p.c.netw->link.sock;
        if (p.need) {
            if (k_net_bytes_waiting(sock) >= (long long)p.need) return Look::ready;
            return (ev & (POLLRDHUP | POLLHUP | POLLERR)) ? Look::gone : Look::wait;
        }
        const ssize_t n = recv(sock, peek_, sizeof peek_, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return Look::gone;
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Look::gone;
            return (ev & (POLLHUP | POLLERR)) ? Look::gone : Look::wait;
        }
        const size_t got = (size_t)n;
        /* The first byte of a kept-alive connection's next request starts its head time-out. */
        if (p.seen == 0 && p.c.served > 0) p.deadline = now + srv_->cfg.head_timeout_ms;
        bool ready;
        if (srv_->tls) {
            const size_t record = got >= 5 ? 5 + (((size_t)(unsigned char)peek_[3] << 8) | (unsigned char)peek_[4]) : SIZE_MAX;
            ready = peek_[0] != 22 || got >= record || got >= sizeof peek_;
        } else {
            const bool head = got >= K_HTTP_HEAD_MAX || memmem(peek_, got, "\r\n\r\n", 4);
            ready = head || (probe_ && k_http_request_parse(peek_, got, &opts_, probe_) == K_HTTP_PARSE_BAD);
            if (head && body_to_come(p, got, now)) {
                if (k_net_bytes_waiting(sock) >= (long long)p.need) return Look::ready;
                set_lowat(sock, (int)p.need);
                p.seen = got;
                return Look::wait;
            }
        }
        if (ready) return Look::ready;
        /* Part of a head and then the end: the worker would close without an answer too. */
        if (ev & (POLLRDHUP | POLLHUP | POLLERR)) return Look::gone;
        if (got != p.seen) {
            set_lowat(sock, (int)got + 1);
            p.seen = got;
        }
        return Look::wait;
    }

    /* A plain POST whose head is in and whose body is still on its way, without "100 Continue"
       to wait for: it waits here, under the body time-out, until the body is in the socket's
       buffer or K_HTTP_SERVER_BODY_READY bytes of it are (p.need set). */
    bool body_to_come(_pending &p, size_t got, int64_t now) {
        if (!probe_ || got < 5 || memcmp(peek_, "POST ", 5) != 0) return false;
        if (k_http_request_parse(peek_, got, &opts_, probe_) != K_HTTP_PARSE_OK) return false;
        const uint64_t length = (uint64_t)probe_->content_length;
        if (length == 0 || length > srv_->cfg.max_body || k_http_request_header(probe_, peek_, "expect", NULL)) return false;
        p.need = (uint64_t)probe_->head_len + std::min<uint64_t>(length, K_HTTP_SERVER_BODY_READY);
        p.deadline = now + srv_->cfg.body_timeout_ms;
        return true;
    }

    /* Into the workers' ring, or refused when it is full; a kept-alive connection is never
       refused (the ring has room for every connection held here) . */
    void hand_over(size_t i, int64_t now) {
        _pending &p = srv_->pending[i];
        bool queued;
        {
            Locked l(srv_);
            queued = enqueue(p);
            if (!queued && p.c.served == 0) count(srv_, &K_HTTP_SERVER_STATS::rejected);
        }
        if (queued) {
            wake_worker();
            remove(i);
            return;
        }
        if (srv_->tls || p.c.served > 0) {
            drop(i);
            return;
        }
        busy_answer(p.c.netw);
        linger(p, now);
    }

    /* The head (handshake, keep-alive idle or body) time-out: a silent peer is closed, one that
       sent part of a request gets the 408 answer. */
    void time_out(size_t i, int64_t now) {
        _pending &p = srv_->pending[i];
        count(srv_, &K_HTTP_SERVER_STATS::timeouts);
        if (srv_->tls && p.c.served == 0) count(srv_, &K_HTTP_SERVER_STATS::tls_failures);
        if (srv_->tls || p.seen == 0) {
            drop(i);
            return;
        }
        K_HTTP_RESP *r = error_answer(408);
        SOCKET sock = p.c.netw->link.sock;
        if (r) k_http_response_write(r, send_now, &sock);
        k_http_response_free(&r);
        linger(p, now);
    }

    /* A connection refused at accept is drained like the others when there is room to hold it. */
    void refuse(NETWORK *n, int64_t now, bool slot) {
        if (srv_->tls || srv_->nb_pending == K_HTTP_SERVER_PENDING_MAX) {
            busy_answer(n);
            netw_close(&n);
            return;
        }
        _pending &p = srv_->pending[srv_->nb_pending++];
        p = {{n, NULL, 0, 0, 0}, now, 0, 0, slot, 0};
        busy_answer(n);
        linger(p, now);
    }

    void busy_answer(NETWORK *n) {
        if (!srv_->tls) (void)send(n->link.sock, k_busy_answer, sizeof(k_busy_answer) - 1, K_NET_SEND_FLAGS | MSG_DONTWAIT);
    }

    void linger(_pending &p, int64_t now) {
        k_net_shutdown(p.c.netw->link.sock, SHUT_WR);
        if (p.seen || p.need) set_lowat(p.c.netw->link.sock, 1);
        p.seen = 0;
        p.need = 0;
        p.lingering = 1;
        p.deadline = now + K_HTTP_SERVER_LINGER_MS;
    }

    /* Reads and drops what a lingering connection sent; false once it closed or failed. */
    bool drain(_pending &p) {
        for (int k = 0; k < 4; k++) {
            const ssize_t n = recv(p.c.netw->link.sock, drop_, sizeof drop_, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        return true;
    }

    void release(_pending &p) {
        if (p.slot) {
            Locked l(srv_);
            slot_release(srv_, peer_text(p.c.netw));
        }
        close_ref(p.c);
    }

    void drop(size_t i) {
        release(srv_->pending[i]);
        remove(i);
    }

    void remove(size_t i) {
        srv_->pending[i] = srv_->pending[--srv_->nb_pending];
    }

    K_HTTP_SERVER *srv_;
    K_HTTP_PARSE_OPTS opts_;
    K_HTTP_SERVER_REQUEST *probe_ = NULL;
    std::vector<_conn_ref> back_;
    char peek_[K_HTTP_SERVER_PEEK_MAX];
    char drop_[K_HTTP_SERVER_LINGER_CHUNK];
};

}  // namespace

/* The server */

void k_http_server_config_defaults(K_HTTP_SERVER_CONFIG *cfg) {
    __k_assert(cfg, return);
    memset(cfg, 0, sizeof *cfg);
    cfg->address = "127.0.0.1";
    cfg->port = "8080";
    cfg->workers = 32;
    cfg->tls_timeout_ms = 10000;
    cfg->head_timeout_ms = 10000;
    cfg->idle_timeout_ms = 15000;
    cfg->body_timeout_ms = 60000;
    cfg->write_timeout_ms = 60000;
    cfg->max_requests = 1000;
    cfg->max_body = 33554432;
    cfg->host_required = 1;
}

K_HTTP_SERVER *k_http_server_new(const K_HTTP_SERVER_CONFIG *cfg) {
    if (!cfg || !config_ok(cfg)) {
        k_log(LOG_ERR, "http server: invalid configuration");
        errno = EINVAL;
        return NULL;
    }
    K_HTTP_SERVER *srv = NULL;
    K_ALLOC(srv, K_HTTP_SERVER, 1);
    if (!srv) return NULL;
    srv->cfg = *cfg;
    srv->cfg.address = srv->cfg.port = srv->cfg.key_file = srv->cfg.cert_file = NULL;
    srv->stop.store(0);
    srv->queued.store(0);
    if (const int err = pthread_mutex_init(&srv->lock, NULL)) {
        free(srv);
        errno = err;
        return NULL;
    }
    if (const int err = pthread_cond_init(&srv->cond, NULL)) {
        pthread_mutex_destroy(&srv->lock);
        free(srv);
        errno = err;
        return NULL;
    }
    const size_t w = (size_t)cfg->workers;
    srv->wake[0] = srv->wake[1] = INVALID_SOCKET;
    K_ALLOC(srv->queue, _conn_ref, K_HTTP_SERVER_QUEUE_MAX(w));
    if (srv->queue) K_ALLOC(srv->returned, _conn_ref, K_HTTP_SERVER_QUEUE_MAX(w));
    if (srv->returned) K_ALLOC(srv->threads, pthread_t, w);
    if (srv->threads) K_ALLOC(srv->ips, _ip_slot, 2 * w);
    if (srv->ips) K_ALLOC(srv->pending, _pending, K_HTTP_SERVER_PENDING_MAX);
    if (srv->pending) K_ALLOC(srv->pending_poll, struct pollfd, K_HTTP_SERVER_PENDING_MAX + 2);
    if (!srv->pending_poll || k_net_wake_pair(srv->wake) != 0) {
        free_server(srv, true);
        return NULL;
    }
    if (cfg->key_file) {
        srv->tls = netw_ssl_server_ctx_new(cfg->key_file, cfg->cert_file);
        if (!srv->tls) {
            free_server(srv, true);
            return NULL;
        }
    }
    if (!netw_make_listening(&srv->listen, cfg->address, cfg->port, K_HTTP_SERVER_BACKLOG, 0) || !srv->listen) {
        char why[K_NET_ERROR_TEXT_MAX];
        k_log(LOG_ERR, "http server: cannot listen on %s:%s: %s", cfg->address, cfg->port,
              k_net_error_text(errno, why, sizeof why));
        free_server(srv, true);
        return NULL;
    }
    return srv;
}

int k_http_server_run(K_HTTP_SERVER *srv) {
    __k_assert(srv, return 0);
    __k_assert(srv->listen, return 0);
    for (size_t i = 0; i < srv->cfg.workers; i++) {
        if (pthread_create(&srv->threads[i], NULL, _worker, srv) != 0) {
            k_log(LOG_ERR, "http server: cannot start worker %zu", i);
            srv->stop.exchange(1);
            break;
        }
        srv->nb_threads++;
    }
    Waiting waiting(srv);
    while (!stopping(srv)) waiting.round();
    waiting.close_all();
    {
        Locked l(srv);
        pthread_cond_broadcast(&srv->cond);
    }
    for (size_t i = 0; i < srv->nb_threads; i++) pthread_join(srv->threads[i], NULL);
    srv->nb_threads = 0;
    const size_t ring = K_HTTP_SERVER_QUEUE_MAX((size_t)srv->cfg.workers);
    waiting.close_all();
    Locked l(srv);
    while (srv->queue_count > 0) {
        close_ref(srv->queue[srv->queue_head]);
        srv->queue_head = (srv->queue_head + 1) % ring;
        srv->queue_count--;
    }
    srv->queued.store(0);
    srv->queue_new = 0;
    return 1;
}

void k_http_server_stop(K_HTTP_SERVER *srv) {
    if (srv) srv->stop.exchange(1);
}

void k_http_server_free(K_HTTP_SERVER **srv) {
    if (!srv || !*srv) return;
    free_server(*srv, true);
    *srv = NULL;
}

void k_http_server_stats(K_HTTP_SERVER *srv, K_HTTP_SERVER_STATS *out) {
    __k_assert(srv, return);
    __k_assert(out, return);
    Locked l(srv);
    for (uint64_t K_HTTP_SERVER_STATS::*f : {&K_HTTP_SERVER_STATS::accepted, &K_HTTP_SERVER_STATS::rejected,
                                             &K_HTTP_SERVER_STATS::active, &K_HTTP_SERVER_STATS::requests,
                                             &K_HTTP_SERVER_STATS::timeouts, &K_HTTP_SERVER_STATS::errors,
                                             &K_HTTP_SERVER_STATS::tls_failures})
        out->*f = std::atomic_ref<uint64_t>(srv->stats.*f).load(std::memory_order_relaxed);
}

/* For handlers */

int k_http_server_read_body(K_HTTP_SERVER_REQUEST *req, uint64_t limit, K_STR **out) {
    __k_assert(req, return 0);
    __k_assert(out, return 0);
    const bool made = *out == NULL;
    if (made && !(*out = new_kstr(0))) {
        req->status = 500;
        return 0;
    }
    K_STR *s = *out;
    const size_t start = s->written;
    const int ok = read_body(req, limit, [&](uint64_t unread) -> ssize_t {
        /* Room for the next bytes and the terminator, grown by doubling up to what is left. */
        if (s->written + 1 >= s->length || s->data == NULL) {
            const uint64_t need = (uint64_t)s->written + unread + 1;
            uint64_t room = s->length ? (uint64_t)s->length * 2 : (uint64_t)s->written + k_body_first_room;
            if (room < (uint64_t)s->written + 2) room = (uint64_t)s->written + 2;
            if (room > need) room = need;
            if (!resize_kstr(s, (size_t)room)) return -4;
        }
        size_t space = s->length - s->written - 1;
        if (space > unread) space = (size_t)unread;
        const ssize_t n = _conn_read(req->conn, s->data + s->written, space);
        if (n > 0) {
            s->written += (size_t)n;
            s->data[s->written] = '\0';
        }
        return n;
    });
    if (ok) {
        /* An empty body still leaves a terminated text. */
        if (!s->data && !resize_kstr(s, 1)) {
            req->status = 500;
            if (made) free_kstr(*out);
            return 0;
        }
        s->data[s->written] = '\0';
        return 1;
    }
    if (made) {
        free_kstr(*out);
    } else {
        s->written = start;
        if (s->data) s->data[start] = '\0';
    }
    return 0;
}

int k_http_server_read_body_to_fd(K_HTTP_SERVER_REQUEST *req, uint64_t limit, int fd) {
    __k_assert(req, return 0);
    if (fd < 0) {
        req->status = 500;
        return 0;
    }
    char piece[K_HTTP_SERVER_BODY_PIECE];
    return read_body(req, limit, [&](uint64_t unread) -> ssize_t {
        const size_t want = unread < sizeof piece ? (size_t)unread : sizeof piece;
        const ssize_t n = _conn_read(req->conn, piece, want);
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(fd, piece + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return -4;
            done += w;
        }
        return n;
    });
}

const char *k_http_server_header(const K_HTTP_SERVER_REQUEST *req, const char *name, size_t *value_len) {
    if (!req) {
        if (value_len) *value_len = 0;
        return NULL;
    }
    return k_http_request_header(req, req->head, name, value_len);
}

int k_http_server_client_gone(const K_HTTP_SERVER_REQUEST *req) {
    if (!req || !req->conn || !req->conn->netw) return 0;
    const SOCKET sock = req->conn->netw->link.sock;
    short revents = 0;
    const int r = k_net_wait(sock, POLLIN, 0, &revents);
    if (r < 0) return 0;
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) return 1;
    char one;
    const ssize_t n = recv(sock, &one, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return 1;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 1;
    return 0;
}
