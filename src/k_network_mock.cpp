/* The mock HTTP responder. */
#include "k_network_mock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_log.h"
#include "k_network_close.h"
#include "k_network_http.h"
#include "k_network_listen.h"

namespace {

// Cuts silently when the text doesn't fit and always writes the terminator: a 20-byte method in a
// 16-byte field keeps its first 15 bytes. size must be at least 1, because size - 1 would wrap at
// 0.
void copy_cut(char *out, size_t size, const char *from, size_t n) {
    if (n > size - 1) n = size - 1;
    memcpy(out, from, n);
    out[n] = '\0';
}

/* End of the line starting at p within [p, end): the line end's first byte, its length in *eol. */
const char *line_end(const char *p, const char *end, size_t *eol) {
    // A '\r' without a '\n' right after it stays part of the line. Without a line end the result
    // is NULL and *eol is left as it was.
    for (const char *q = p; q < end; q++) {
        if (q[0] == '\r' && q + 1 < end && q[1] == '\n') {
            *eol = 2;
            return q;
        }
        if (q[0] == '\n') {
            *eol = 1;
            return q;
        }
    }
    return NULL;
}

// Expects a zeroed req: every early return leaves the remaining fields as empty strings or NULL,
// and the callback still gets the request.
void parse_request(const char *text, size_t len, K_MOCK_REQUEST *req) {
    const char *end = text + len;
    const char *crlf = static_cast<const char *>(memmem(text, len, "\r\n", 2));
    const char *lf = static_cast<const char *>(memchr(text, '\n', len));
    const char *rl_end = crlf ? crlf : lf;
    if (!rl_end) return;
    const size_t eol = crlf ? 2 : 1;
    size_t rl_len = (size_t)(rl_end - text);
    // Only the examined copy is cut. rl_end keeps the real end of the line, so the headers are
    // still looked for in the right place.
    if (rl_len > K_MOCK_REQUEST_LINE_MAX) rl_len = K_MOCK_REQUEST_LINE_MAX;
    const std::string line(text, rl_len);
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) return;
    copy_cut(req->method, sizeof req->method, line.data(), sp);
    // For "GET /a?x=1 HTTP/1.1", sp is 3 and sp2 is 10, so the target is the 6 bytes "/a?x=1",
    // giving path "/a" and query "x=1". Without a second space the target runs to the end of the
    // line.
    const size_t sp2 = line.find(' ', sp + 1);
    const std::string target = line.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
    const size_t q = target.find('?');
    copy_cut(req->path, sizeof req->path, target.data(), q == std::string::npos ? target.size() : q);
    if (q != std::string::npos) copy_cut(req->query, sizeof req->query, target.data() + q + 1, target.size() - q - 1);

    req->headers = new_generic_list(K_LIST_NO_LIMIT);
    if (!req->headers) return;
    const char *p = rl_end + eol;
    size_t n;
    while (p < end) {
        const char *e = line_end(p, end, &n);
        if (!e) break; /* a last line without a line end is dropped */
        // An empty line ends the headers. The body is whatever follows it in the buffer; no
        // Content-Length is consulted.
        if (e == p) {
            const char *body = e + n;
            if (body < end) char_to_kstr_ex(body, (size_t)(end - body), &req->body);
            break;
        }
        char *h = strndup(p, (size_t)(e - p));
        // Once pushed, the string belongs to the list, which releases it with free; after a failed
        // push it is still ours.
        if (h && !list_push(req->headers, h, free)) free(h);
        p = e + n;
    }
}

}  // namespace

K_MOCK_SERVER *k_mock_server_start(int port, K_MOCK_ON_REQUEST on_request, void *user_data) {
    __k_assert(on_request, return NULL);
    K_MOCK_SERVER *server = NULL;
    K_ALLOC(server, K_MOCK_SERVER, 1);
    if (!server) return NULL;
    server->on_request = on_request;
    server->user_data = user_data;
    server->port = port;
    char port_text[16];
    snprintf(port_text, sizeof port_text, "%d", port);
    /* Loopback only: a test responder has no business on other interfaces. */
    if (!netw_make_listening(&server->listener, "127.0.0.1", port_text, K_MOCK_BACKLOG, 1)) {
        k_log(LOG_ERR, "k_mock_server_start: failed to listen on port %d", port);
        free(server);
        return NULL;
    }
    // With port 0 the system picks the port, so the bound one is read back. If that fails,
    // server->port stays as asked.
    struct sockaddr_storage addr;
    socklen_t alen = sizeof addr;
    if (getsockname(server->listener->link.sock, reinterpret_cast<struct sockaddr *>(&addr), &alen) == 0) {
        if (addr.ss_family == AF_INET)
            server->port = ntohs(reinterpret_cast<struct sockaddr_in *>(&addr)->sin_port);
        else if (addr.ss_family == AF_INET6)
            server->port = ntohs(reinterpret_cast<struct sockaddr_in6 *>(&addr)->sin6_port);
    }
    k_log(LOG_INFO, "mock server listening on port %d", server->port);
    return server;
}

void k_mock_server_run(K_MOCK_SERVER *server) {
    __k_assert(server, return);
    __k_assert(server->listener, return);
    while (!server->stop.load()) {
        // A timeout and a failed wait both go back to the loop condition, where the stop flag is
        // read.
        if (k_net_wait(server->listener->link.sock, POLLIN, K_MOCK_WAIT_MSEC, NULL) != 1) continue;
        NETWORK *client = netw_accept_from_ex(server->listener, 0, 0, K_MOCK_ACCEPT_WAIT_MSEC, NULL);
        if (!client) continue;
        /* A silent client holds the loop, but not past a stop request. */
        int ready = 0;
        while (!server->stop.load() && (ready = k_net_wait(client->link.sock, POLLIN, K_MOCK_WAIT_MSEC, NULL)) == 0) {
        }
        char buf[K_MOCK_RECV_MAX + 1];
        // When a stop or a failed wait ended the loop above, ready isn't 1 and the client is
        // closed without an answer.
        ssize_t got = ready == 1 ? recv(client->link.sock, buf, K_MOCK_RECV_MAX, 0) : -1;
        if (got <= 0) {
            netw_close(&client);
            continue;
        }
        buf[got] = '\0';
        K_MOCK_REQUEST req;
        memset(&req, 0, sizeof req);
        parse_request(buf, (size_t)got, &req);
        K_MOCK_RESPONSE resp;
        memset(&resp, 0, sizeof resp);
        // A callback that changes nothing therefore answers 404 with an empty body.
        resp.status = 404;
        strcpy(resp.content_type, "text/plain");
        server->on_request(&req, &resp, server->user_data);
        // The callback may have filled the whole array, and the %s below needs a terminator.
        resp.content_type[sizeof resp.content_type - 1] = '\0';

        char head[K_MOCK_HEAD_SIZE];
        const size_t blen = resp.body ? resp.body->written : 0;
        int n = snprintf(head, sizeof head,
                         "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
                         resp.status, netw_http_status_text(resp.status), resp.content_type, blen);
        // snprintf returns the length it wanted, so 1024 or more means a cut head: nothing is sent
        // then. The body follows only a head sent in full.
        if (n > 0 && (size_t)n < sizeof head && send_data(client, head, (size_t)n) == n && blen > 0)
            send_data(client, resp.body->data, blen);
        free_kstr_nolog(&resp.body);
        if (req.headers) list_destroy(&req.headers);
        free_kstr_nolog(&req.body);
        netw_close(&client);
    }
    k_log(LOG_INFO, "mock server stopped");
}

void k_mock_server_stop(K_MOCK_SERVER *server) {
    __k_assert(server, return);
    // Only raises the flag and returns without waiting; a callback in progress finishes and its
    // answer is sent first.
    server->stop.store(1);
}

void k_mock_server_free(K_MOCK_SERVER **server) {
    __k_assert(server && *server, return);
    // Call this only after k_mock_server_run has returned, since its loop keeps reading the
    // listener and the stop flag.
    if ((*server)->listener) netw_close(&(*server)->listener);
    free(*server);
    *server = NULL;
}
