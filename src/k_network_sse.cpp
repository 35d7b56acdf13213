/* The server-sent events client. */
#include "k_network_sse.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <openssl/ssl.h>
#include <string>

#include "k_log.h"
#include "k_network_close.h"
#include "k_network_http.h"
#include "k_network_ssl.h"
#include "k_url_scan.h"

namespace {

// Both tests matter: a record marked for TLS but still without a session object is read and
// written as plain TCP by raw_byte and _sse_write.
bool is_tls(const K_SSE_CONN *conn) { return conn->netw->crypto_algo == NETW_ENCRYPT_OPENSSL && conn->netw->ssl; }

/* One byte as it comes off the connection, waiting in slices so that the stop flag is seen. */
bool raw_byte(K_SSE_CONN *conn, char *c, const std::atomic<int> *stop) {
    for (;;) {
        // The flag is looked at before each wait, so a stop request is seen after at most one
        // slice of K_SSE_WAIT_MSEC when the line is idle.
        if (stop && stop->load()) return false;
        // OpenSSL decrypts whole records, so the next byte may already sit in the session while
        // the socket has nothing left to read. Polling then would stall for a full slice on data
        // that has arrived.
        const bool pending = is_tls(conn) && SSL_pending(conn->netw->ssl) > 0;
        if (!pending) {
            const int w = k_net_wait(conn->netw->link.sock, POLLIN, K_SSE_WAIT_MSEC, NULL);
            // A slice without data is no failure: an event stream may stay silent for as long as
            // it likes.
            if (w == 0) continue;
            if (w < 0) {
                if (k_net_last_error() == EINTR) continue;
                return false;
            }
        }
        const ssize_t r = is_tls(conn) ? recv_ssl_data_once(conn->netw, c, 1) : recv_data_once(conn->netw, c, 1);
        if (r == 1) return true;
        /* A TLS record not yet complete, or a wake-up without data: wait again. */
        if (r == NETW_TRANSPORT_WANT_READ || r == NETW_TRANSPORT_WANT_WRITE) continue;
        // A closed peer and a transport error end up here alike; the callers learn only that no
        // byte came.
        return false;
    }
}

// A repeated field keeps its last value, because the old text is freed before the new one is
// stored. When the conversion fails the field is left NULL, not dangling.
void set_field(K_STR **field, const std::string &value) {
    free_kstr_nolog(field);
    *field = NULL;
    if (char_to_kstr_ex(value.data(), value.size(), field) != 1) *field = NULL;
}

// Takes one line without its line feed and either adds a field to ev or hands ev over. The lines
// "data: a", "data: b" and an empty one give a single callback whose data is "a", a line feed,
// "b".
void handle_line(K_SSE_CONN *conn, K_SSE_EVENT *ev, std::string &line) {
    // Lines are split at the line feed alone, so a stream with CRLF ends still carries the
    // carriage return here; without this an empty line would not look empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        if (ev->data) {
            conn->on_event(ev, conn, conn->user_data);
            // The texts are freed as soon as the callback returns, so a callback that wants to
            // keep them must copy them.
            k_sse_event_clear(ev);
        }
        return;
    }
    if (line[0] == ':') {
        k_log(LOG_DEBUG, "k_sse_connect: comment: %s", line.c_str() + 1);
        return;
    }
    const size_t colon = line.find(':');
    // Without a colon find gives npos and substr returns the whole line: the name is the full line
    // and the value stays empty.
    const std::string name = line.substr(0, colon);
    std::string value;
    if (colon != std::string::npos) {
        value = line.substr(colon + 1);
        // Just one space is dropped: "data:  x" keeps the second one and yields " x".
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    }
    if (name == "data") {
        if (ev->data) {
            kstrcat_ex(&ev->data, "\n", 1, 1);
            if (!value.empty()) kstrcat_ex(&ev->data, value.data(), value.size(), 1);
        } else {
            set_field(&ev->data, value);
        }
    } else if (name == "event") {
        set_field(&ev->event, value);
    } else if (name == "id") {
        set_field(&ev->id, value);
    } else if (name == "retry") {
        // Reads leading digits only, so "3000ms" gives 3000 and "abc" gives 0. The cap is tested
        // after each digit, which keeps v far below the range of long long and makes the cast to
        // int fit.
        long long v = 0;
        for (const char ch : value) {
            if (ch < '0' || ch > '9') break;
            v = v * 10 + (ch - '0');
            if (v > INT_MAX) {
                v = INT_MAX;
                break;
            }
        }
        ev->retry = (int)v;
    }
}

}  // namespace

int _sse_write(K_SSE_CONN *conn, const char *bytes, size_t n) {
    if (!conn || !conn->netw || !bytes || n == 0) return FALSE;
    const ssize_t r = is_tls(conn) ? send_ssl_data(conn->netw, bytes, n) : send_data(conn->netw, bytes, n);
    // A partial write counts as failure; there is no way to resume it from outside.
    return r == (ssize_t)n ? TRUE : FALSE;
}

// Removes the chunked coding one byte at a time, keeping its place in conn between calls. For "5",
// CRLF, "hello", CRLF, "0", CRLF the state goes from 0 to 1 for five bytes, through 2 back to 0,
// and ends at 3.
int _sse_read_byte(K_SSE_CONN *conn, char *c, const std::atomic<int> *stop) {
    if (!conn || !conn->netw || !c) return FALSE;
    if (!conn->chunked) return raw_byte(conn, c, stop) ? TRUE : FALSE;
    for (;;) {
        // The end is remembered: on a connection kept alive another read would wait for bytes that
        // belong to no stream.
        if (conn->chunk_state == 3) return FALSE;
        if (conn->chunk_state == 1) {
            if (!raw_byte(conn, c, stop)) return FALSE;
            if (--conn->chunk_left == 0) conn->chunk_state = 2;
            return TRUE;
        }
        if (conn->chunk_state == 2) {
            /* The line end after a chunk's data. */
            char b;
            do {
                if (!raw_byte(conn, &b, stop)) return FALSE;
            } while (b != '\n');
            conn->chunk_state = 0;
            continue;
        }
        /* A size line: hexadecimal digits, maybe extensions, then the line end. */
        unsigned long long size = 0;
        bool digits = false, in_ext = false;
        int seen = 0;
        char b;
        for (;;) {
            if (!raw_byte(conn, &b, stop)) return FALSE;
            if (b == '\n') break;
            // Bounds the size line, extensions included, so that a peer cannot keep the loop busy
            // with a line that has no end.
            if (++seen > K_SSE_LINE_MAX) return FALSE;
            if (in_ext || b == '\r' || b == ' ' || b == '\t') continue;
            if (b == ';') {
                in_ext = true;
                continue;
            }
            int v = (b >= '0' && b <= '9') ? b - '0' : (b >= 'a' && b <= 'f') ? b - 'a' + 10
                                                     : (b >= 'A' && b <= 'F') ? b - 'A' + 10 : -1;
            // The test comes before the multiplication: a size of at most ULLONG_MAX / 16 can take
            // one more digit without overflow. "1a" becomes 1, then 1 * 16 + 10 = 26.
            if (v < 0 || size > (ULLONG_MAX >> 4)) return FALSE;
            size = size * 16 + (unsigned)v;
            digits = true;
        }
        if (!digits) return FALSE;
        if (size == 0) {
            conn->chunk_state = 3;
            return FALSE;
        }
        conn->chunk_left = size;
        conn->chunk_state = 1;
    }
}

void k_sse_event_clear(K_SSE_EVENT *event) {
    if (!event) return;
    free_kstr_nolog(&event->event);
    free_kstr_nolog(&event->data);
    free_kstr_nolog(&event->id);
    event->event = event->data = event->id = NULL;
    event->retry = 0;
}

// Raises the flag and nothing else; the connection stays open until k_sse_conn_free. As
// k_sse_connect returns only after the loop, the callback is where a caller first gets hold of
// conn.
void k_sse_stop(K_SSE_CONN *conn) {
    __k_assert(conn, return);
    conn->stop.store(1);
}

void k_sse_conn_free(K_SSE_CONN **conn) {
    __k_assert(conn, return);
    __k_assert(*conn, return);
    if ((*conn)->netw) netw_close(&(*conn)->netw);
    free(*conn);
    *conn = NULL;
}

// Leaves the calling function with NULL after releasing conn. The message arguments are expanded
// twice, so they must have no side effects.
#define SSE_FAIL(conn, ...)                                                 \
    do {                                                                    \
        k_log(LOG_ERR, __VA_ARGS__);                                        \
        if ((conn)->netw) netw_add_error((conn)->netw, __VA_ARGS__);        \
        k_sse_conn_free(&(conn));                                           \
        return NULL;                                                        \
    } while (0)

K_SSE_CONN *k_sse_connect(const char *host, const char *port, const char *path, int use_tls, const char *user_agent,
                          K_SSE_ON_EVENT on_event, void *user_data) {
    __k_assert(host, return NULL);
    __k_assert(port, return NULL);
    __k_assert(path, return NULL);
    __k_assert(on_event, return NULL);
    // These texts are pasted into the request head, where a CR LF inside one of them would start a
    // header line of its own.
    if (!netw_http_text_is_clean(host) || !netw_http_text_is_clean(port) || !netw_http_text_is_clean(path) ||
        (user_agent && !netw_http_text_is_clean(user_agent))) {
        k_log(LOG_ERR, "k_sse_connect: control characters in host, port, path or user agent");
        return NULL;
    }
    K_SSE_CONN *conn = NULL;
    K_ALLOC(conn, K_SSE_CONN, 1);
    if (!conn) return NULL;
    conn->on_event = on_event;
    conn->user_data = user_data;
    if (!netw_web_connect(&conn->netw, host, port, use_tls, "k_sse_connect")) {
        k_sse_conn_free(&conn);
        return NULL;
    }

    char request[K_SSE_REQUEST_SIZE];
    int n;
    if (user_agent && user_agent[0])
        n = snprintf(request, sizeof request,
                     "GET %s HTTP/1.1\r\nHost: %s\r\nAccept: text/event-stream\r\nCache-Control: no-cache\r\n"
                     "Connection: keep-alive\r\nUser-Agent: %s\r\n\r\n",
                     path, host, user_agent);
    else
        n = snprintf(request, sizeof request,
                     "GET %s HTTP/1.1\r\nHost: %s\r\nAccept: text/event-stream\r\nCache-Control: no-cache\r\n"
                     "Connection: keep-alive\r\n\r\n",
                     path, host);
    // snprintf returns the length it needed, so a value that reaches the buffer size means the
    // request was cut.
    if (n < 0 || (size_t)n >= sizeof request) SSE_FAIL(conn, "k_sse_connect: request too large");
    if (!_sse_write(conn, request, (size_t)n)) SSE_FAIL(conn, "k_sse_connect: failed to send HTTP request");

    char head[K_SSE_HEAD_MAX + 1];
    size_t len = 0;
    // Reading byte by byte stops exactly behind the empty line, so the first byte of the stream is
    // still unread when the event loop starts.
    while (len < K_SSE_HEAD_MAX && !(len >= 4 && memcmp(head + len - 4, "\r\n\r\n", 4) == 0)) {
        if (!_sse_read_byte(conn, head + len, NULL)) {
            head[len] = '\0';
            SSE_FAIL(conn, "k_sse_connect: failed reading HTTP response");
        }
        len++;
    }
    head[len] = '\0';
    K_HTTP_RESPONSE_HEAD parsed;
    if (!k_http_response_head_parse(reinterpret_cast<const unsigned char *>(head), len, &parsed) || parsed.status != 200)
        SSE_FAIL(conn, "k_sse_connect: server did not return 200: %.128s", head);
    // Set only now, because the head itself is never chunked and had to be read raw.
    conn->chunked = parsed.chunked;
    k_log(LOG_INFO, "k_sse_connect: SSE connected to %s:%s%s", host, port, path);

    K_SSE_EVENT ev;
    memset(&ev, 0, sizeof ev);
    std::string line;
    while (!conn->stop.load()) {
        char c;
        if (!_sse_read_byte(conn, &c, &conn->stop)) {
            k_log(LOG_DEBUG, "k_sse_connect: connection closed or read error");
            break;
        }
        if (c == '\n') {
            handle_line(conn, &ev, line);
            line.clear();
        } else if (line.size() < K_SSE_LINE_MAX) {
            // Bytes past the limit are dropped but the line goes on, so its front part is still
            // handled at the line feed.
            line.push_back(c);
        }
    }
    // An event whose closing empty line never came is discarded without a callback.
    k_sse_event_clear(&ev);
    return conn;
}
