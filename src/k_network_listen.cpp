#include "k_network_listen.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "k_network_close.h"
#include "k_network_connect.h"

namespace {

/* A failure text for the record's error ring and the log, from the calling place. */
#define NETW_LISTEN_FAIL(__NETW__, ...)          \
    do {                                         \
        netw_add_error((__NETW__), __VA_ARGS__); \
        k_log(LOG_ERR, __VA_ARGS__);             \
    } while (0)

using Clock = std::chrono::steady_clock;

const char *const kAllocatedListen = "Cannot use an allocated network. Please pass a NULL network to modify";
const char *const kAllocatedConnect =
    "Unable to allocate (*netw), already existing. You must use empty NETWORK *structs.";

/* Serialises the switches of a listening socket's blocking mode, which threads accepting on the
   same listener may make at the same moment. */
std::mutex g_listener_mode_lock;

struct SysText {
    char buf[K_NET_ERROR_TEXT_MAX];
    explicit SysText(int code) { k_net_error_text(code, buf, sizeof(buf)); }
};

inline const char *or_null(const char *s) { return s ? s : "NULL"; }
inline size_t sock_id(SOCKET s) { return (size_t)s; }

int family_of(int ip_version) { return ip_version == 1 ? AF_INET : ip_version == 2 ? AF_INET6 : AF_UNSPEC; }

bool start_socket_library() {
    if (netw_init_wsa(1, 2, 2)) return true;
    k_log(LOG_ERR, "Unable to load WSA dll's");
    return false;
}

/* Texts of the resolve-and-bind steps, which listening and UDP binding share. */
struct BindTexts {
    const char *socket_failed;
    const char *bind_failed;
    const char *none_bound;
};

const BindTexts kTcpBind = {"Error while trying to make a socket: %s", "Error from bind() on port %s neterrno: %s",
                            "Couldn't get a socket for listening on port %s"};
const BindTexts kUdpBind = {"Error while trying to make a UDP socket: %s",
                            "Error from bind() on UDP port %s neterrno: %s",
                            "Couldn't get a socket for UDP binding on port %s"};

/* Resolves addr:port into link.rhost and binds the first address that takes a socket and a bind,
   leaving that socket in link.sock; the address bound, or NULL with the reason logged and left in
   errno (the last address's socket or bind error, or the one standing for the resolver's). */
const struct addrinfo *resolve_and_bind(NETWORK *netw, const char *addr, const char *port, int socktype,
                                        int protocol, int ip_version, const BindTexts &texts) {
    struct addrinfo &hints = netw->link.hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family_of(ip_version);
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    hints.ai_flags = addr ? 0 : AI_PASSIVE;
    const int rc = getaddrinfo(addr, port, &hints, &netw->link.rhost);
    if (rc != 0) {
        const int err = k_net_gai_error(rc);
        netw->link.rhost = NULL;
        NETW_LISTEN_FAIL(netw, "Error when resolving %s:%s getaddrinfo: %s", or_null(addr), port, k_net_gai_text(rc));
        k_net_set_last_error(err);
        return NULL;
    }
    netw->addr_infos_loaded = 1;
    int err = EADDRNOTAVAIL; /* a resolver that gave no address at all */
    for (const struct addrinfo *ai = netw->link.rhost; ai; ai = ai->ai_next) {
        const SOCKET s = k_net_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol, netw_get_no_inherit());
        if (s == INVALID_SOCKET) {
            err = k_net_last_error();
            k_log(LOG_ERR, texts.socket_failed, SysText(err).buf);
            continue;
        }
        /* A failed option only costs the restart after TIME_WAIT: the bind is still tried. */
        if (socktype == SOCK_STREAM) (void)k_net_prepare_listener(s);
        if (bind(s, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = k_net_last_error();
            NETW_LISTEN_FAIL(netw, texts.bind_failed, port, SysText(err).buf);
            k_net_close(s);
            continue;
        }
        netw->link.sock = s;
        return ai;
    }
    NETW_LISTEN_FAIL(netw, texts.none_bound, port);
    k_net_set_last_error(err);
    return NULL;
}

/* The 64-byte numeric text of a resolved address; NULL (logged) only when it cannot be allocated.
   A conversion failure is logged and leaves the text empty. */
char *bound_address_text(const struct addrinfo *ai) {
    char *ip = NULL;
    K_ALLOC(ip, char, NETW_IP_TEXT_SIZE);
    if (!ip) {
        k_log(LOG_ERR, "Error allocating 64 bytes for ip");
        return NULL;
    }
    const void *raw = netw_sockaddr_addr(ai->ai_addr);
    if (!inet_ntop(ai->ai_family, raw, ip, NETW_IP_TEXT_SIZE))
        k_log(LOG_ERR, "inet_ntop: %p , %s", raw, SysText(k_net_last_error()).buf);
    return ip;
}

void use_udp_transport(NETWORK *netw) {
    netw->send_data_fn = send_udp_data;
    netw->recv_data_fn = recv_udp_data;
}

/* Closes the half-made record; errno stays the failure's, not the close's. */
bool fail_setup(NETWORK **netw) {
    const int err = k_net_last_error();
    netw_close(netw);
    k_net_set_last_error(err);
    return false;
}

/* Puts the listening socket in the mode a kind of wait needs; TRUE when it is (or already was).
   The record's flag tells the mode without a system call: a listener's mode only changes through
   netw_set_blocking, here under the mode lock. */
bool listener_mode(NETWORK *from, int blocking, bool log_switch) {
    std::lock_guard<std::mutex> guard(g_listener_mode_lock);
    if (from->link.is_blocking == blocking) return true;
    if (log_switch) k_log(LOG_DEBUG, "(default) blocking accept call on socket %zu", sock_id(from->link.sock));
    return netw_set_blocking(from, (unsigned long)blocking) == TRUE;
}

/* Accepts on a listener that is non-blocking at the moment of the call: the switch and the
   accept are one step under the mode lock, so that a blocking accept on another thread cannot
   turn the listener back to blocking between them and hold this caller past its time. */
SOCKET accept_without_blocking(NETWORK *from, struct sockaddr *addr, socklen_t *addrlen, bool nonblocking) {
    std::lock_guard<std::mutex> guard(g_listener_mode_lock);
    if (from->link.is_blocking != 0 && netw_set_blocking(from, 0) != TRUE) return INVALID_SOCKET;
    if (nonblocking) return k_net_accept_nonblocking(from->link.sock, addr, addrlen, netw_get_no_inherit());
    return _netw_accept_socket(from->link.sock, addr, addrlen);
}

inline bool no_client_yet(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EINTR; }

/* Waits at most wait_ms for a client and accepts it. The listener is non-blocking, so a thread
   that another thread beats to the client goes back to waiting for what is left of its time
   instead of blocking in accept. */
SOCKET accept_timed(NETWORK *from, int wait_ms, struct sockaddr *addr, socklen_t *addrlen, int *retval) {
    const SOCKET lsock = from->link.sock;
    if (!listener_mode(from, 0, false)) {
        if (retval) *retval = k_net_last_error();
        return INVALID_SOCKET;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        const int64_t left_us =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left_us <= 0) break;
        short revents = 0;
        const int ready = k_net_wait(lsock, POLLIN, (int)((left_us + 999) / 1000), &revents);
        if (ready < 0) {
            const int err = k_net_last_error();
            if (err == EINTR) continue;
            k_log(LOG_DEBUG, "error on select with timeout %ds (%d.%ds), neterrno: %s", wait_ms, wait_ms / 1000,
                  (wait_ms % 1000) * 1000, SysText(err).buf);
            if (retval) *retval = err;
            return INVALID_SOCKET;
        }
        if (ready == 0) break;
        /* A listening socket that was shut down (an accept pool's stop) polls as hung up, not
           readable: its accept then reports the socket's own error. */
        if (!(revents & (POLLIN | POLLHUP | POLLERR))) {
            NETW_LISTEN_FAIL(from, "FD_ISSET returned false on %zu", sock_id(lsock));
            return INVALID_SOCKET;
        }
        *addrlen = sizeof(struct sockaddr_storage);
        const SOCKET s = accept_without_blocking(from, addr, addrlen, false);
        if (s != INVALID_SOCKET) return s;
        const int err = k_net_last_error();
        if (no_client_yet(err)) continue;
        k_log(LOG_DEBUG, "error accepting on %zu, %s", sock_id(lsock), SysText(err).buf);
        if (retval) *retval = err;
        return INVALID_SOCKET;
    }
    k_log(LOG_DEBUG, "No connection waiting on %zu", sock_id(lsock));
    return INVALID_SOCKET;
}

SOCKET accept_now(NETWORK *from, struct sockaddr *addr, socklen_t *addrlen, int *retval, bool nonblocking) {
    const SOCKET lsock = from->link.sock;
    if (!listener_mode(from, 0, false)) {
        if (retval) *retval = k_net_last_error();
        return INVALID_SOCKET;
    }
    const SOCKET s = accept_without_blocking(from, addr, addrlen, nonblocking);
    const int err = s == INVALID_SOCKET ? k_net_last_error() : 0;
    if (retval) *retval = err;
    if (s == INVALID_SOCKET && !no_client_yet(err)) {
        /* A listener shut down to end its accepts (an accept pool's stop) is done, not failing. */
        int listening = 1;
        socklen_t len = sizeof listening;
        if (err == EINVAL && getsockopt(lsock, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && !listening)
            k_log(LOG_DEBUG, "accept on %zu: the listener was shut down", sock_id(lsock));
        else
            k_log(LOG_ERR, "accept returned an invalid socket (%zu), neterrno: %s", sock_id(lsock), SysText(err).buf);
    }
    return s;
}

SOCKET accept_blocking(NETWORK *from, struct sockaddr *addr, socklen_t *addrlen, int *retval) {
    const SOCKET lsock = from->link.sock;
    if (!listener_mode(from, 1, true)) {
        if (retval) *retval = k_net_last_error();
        return INVALID_SOCKET;
    }
    for (;;) {
        *addrlen = sizeof(struct sockaddr_storage);
        const SOCKET s = _netw_accept_socket(lsock, addr, addrlen);
        if (s != INVALID_SOCKET) return s;
        const int err = k_net_last_error();
        /* A client that left before we took it, or a listener that another caller made
           non-blocking: wait for the next one, as a blocking accept would. */
        if (err == EAGAIN || err == EWOULDBLOCK) {
            k_net_wait(lsock, POLLIN, -1, NULL);
            continue;
        }
        if (err == ECONNABORTED) continue;
        k_log(LOG_DEBUG, "error accepting on socket %zu, %s", sock_id(lsock), SysText(err).buf);
        if (retval) *retval = err;
        return INVALID_SOCKET;
    }
}

/* A record whose TLS failed is closed without its close_notify: the peer never had a session,
   and waiting for its answer would only hold the accepting thread. */
void forget_tls(NETWORK *netw) {
    if (netw->ssl) {
        SSL_free(netw->ssl);
        netw->ssl = NULL;
    }
    netw->crypto_algo = NETW_ENCRYPT_NONE;
    ERR_clear_error();
}

NETWORK *fail_accept(NETWORK *netw) {
    forget_tls(netw);
    netw_close(&netw);
    return NULL;
}

/* The TLS half of an accept on a TLS listener; TRUE with the handshake done. */
bool accept_tls(NETWORK *from, NETWORK *netw, int *retval) {
    SSL *ssl = from->ctx ? SSL_new(from->ctx) : NULL;
    if (!ssl) {
        if (!from->ctx) k_log(LOG_ERR, "listening socket %zu has no TLS context", sock_id(from->link.sock));
        netw_ssl_print_errors(netw->link.sock);
        return false;
    }
    netw->ssl = ssl;
    if (SSL_set_fd(ssl, netw->link.sock) != 1) {
        netw_ssl_print_errors(netw->link.sock);
        return false;
    }
    netw_ssl_use_transport(netw);
    const int limit_ms = from->tls_accept_timeout;
    if (limit_ms < 1) {
        ERR_clear_error();
        errno = 0;
        if (SSL_accept(ssl) > 0) {
            k_log(LOG_DEBUG, " socket %zu: SSL connection established", sock_id(netw->link.sock));
            return true;
        }
        const int err = errno;
        NETW_LISTEN_FAIL(netw, "SSL error on %zu", sock_id(netw->link.sock));
        if (retval) *retval = err;
        netw_ssl_print_errors(netw->link.sock);
        return false;
    }

    SSL_set_accept_state(ssl);
    int code = EPROTO;
    bool done = false;
    if (netw_set_blocking(netw, 0)) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
        for (;;) {
            const int step = _netw_ssl_handshake_step(netw);
            if (step == NETW_HANDSHAKE_DONE) {
                done = netw_set_blocking(netw, 1) == TRUE;
                if (done) k_log(LOG_DEBUG, " socket %zu: SSL connection established", sock_id(netw->link.sock));
                break;
            }
            if (step != NETW_TRANSPORT_WANT_READ && step != NETW_TRANSPORT_WANT_WRITE) break;
            const int64_t left_us =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left_us < 1) {
                netw_add_error(netw, "TLS handshake timeout (%d ms) from %s:%s", limit_ms, or_null(netw->link.ip),
                               or_null(netw->link.port));
                k_log(LOG_ERR, "socket %zu: TLS handshake timeout (%d ms) from %s:%s", sock_id(netw->link.sock),
                      limit_ms, or_null(netw->link.ip), or_null(netw->link.port));
                code = ETIMEDOUT;
                break;
            }
            const short events = step == NETW_TRANSPORT_WANT_READ ? POLLIN : POLLOUT;
            if (k_net_wait(netw->link.sock, events, (int)((left_us + 999) / 1000), NULL) < 0 &&
                k_net_last_error() != EINTR)
                break;
        }
    }
    if (!done && retval) *retval = code;
    return done;
}

/* The start of a listening (TCP) or bound (udp) endpoint in *netw, which must be NULL: the socket
   library, a new record and its port; FALSE (with *netw NULL again) when one fails. */
int endpoint_begin(NETWORK **netw, const char *port, bool udp) {
    if (*netw) {
        k_log(LOG_ERR, "%s", kAllocatedListen);
        return FALSE;
    }
    if (!start_socket_library()) return FALSE;
    *netw = netw_new((size_t)-1, (size_t)-1);
    __k_assert((*netw), return FALSE);
    (*netw)->is_udp = udp ? 1 : 0;
    (*netw)->link.port = strdup(port);
    __k_assert((*netw)->link.port, return fail_setup(netw));
    return TRUE;
}

}  // namespace

SOCKET _netw_accept_socket(SOCKET listener, struct sockaddr *addr, socklen_t *addrlen) {
    /* The platform layer makes the socket non-inheritable in the accept call itself, so errno
       is still the accept's when it fails. */
    return k_net_accept(listener, addr, addrlen, netw_get_no_inherit());
}

int netw_make_listening(NETWORK **netw, const char *addr, const char *port, int backlog, int ip_version) {
    __k_assert(netw, return FALSE);
    __k_assert(port, return FALSE);
    if (!endpoint_begin(netw, port, false)) return FALSE;

    const struct addrinfo *bound =
        resolve_and_bind(*netw, addr, port, SOCK_STREAM, IPPROTO_TCP, ip_version, kTcpBind);
    if (!bound) return fail_setup(netw);
    (*netw)->link.ip = bound_address_text(bound);
    if (!(*netw)->link.ip) return fail_setup(netw);
    (*netw)->backlog = backlog;
    if (listen((*netw)->link.sock, backlog) != 0) {
        const int err = k_net_last_error();
        NETW_LISTEN_FAIL(*netw, "listen() failed on port %s: %s", port, SysText(err).buf);
        k_net_set_last_error(err);
        return fail_setup(netw);
    }
    netw_set(*netw, NETW_SERVER | NETW_RUN | NETW_THR_ENGINE_STOPPED);
    return TRUE;
}

namespace {

/* netw_accept_from_ex, or with nonblocking (a wait of NETW_ACCEPT_NO_WAIT only) the accepted
   socket left non-blocking from the accept on and without SO_REUSEADDR. */
NETWORK *accept_record(NETWORK *from, size_t send_list_limit, size_t recv_list_limit, int wait_ms, int *retval,
                       bool nonblocking) {
    if (!start_socket_library()) return NULL;
    __k_assert(from, return NULL);
    NETWORK *netw = netw_new(send_list_limit, recv_list_limit);
    if (!netw) return NULL;

    struct sockaddr *peer = reinterpret_cast<struct sockaddr *>(&netw->link.raddr);
    socklen_t peer_len = sizeof(netw->link.raddr);
    SOCKET s;
    if (wait_ms > 0)
        s = accept_timed(from, wait_ms, peer, &peer_len, retval);
    else if (wait_ms == NETW_ACCEPT_NO_WAIT)
        s = accept_now(from, peer, &peer_len, retval, nonblocking);
    else
        s = accept_blocking(from, peer, &peer_len, retval);
    if (s == INVALID_SOCKET) return fail_accept(netw);

    netw->link.sock = s;
    netw->link.is_blocking = nonblocking ? 0 : 1; /* as the platform's accept makes it */

    unsigned int peer_port = 0;
    if (netw->link.raddr.ss_family == AF_INET)
        peer_port = ntohs(reinterpret_cast<struct sockaddr_in *>(peer)->sin_port);
    else if (netw->link.raddr.ss_family == AF_INET6)
        peer_port = ntohs(reinterpret_cast<struct sockaddr_in6 *>(peer)->sin6_port);
    char port_text[16];
    snprintf(port_text, sizeof(port_text), "%u", peer_port);
    netw->link.port = strdup(port_text);
    __k_assert(netw->link.port, return fail_accept(netw));
    K_ALLOC(netw->link.ip, char, NETW_IP_TEXT_SIZE);
    if (!netw->link.ip) {
        k_log(LOG_ERR, "Error allocating 64 bytes for ip");
        return fail_accept(netw);
    }
    const void *raw = netw_sockaddr_addr(peer);
    if (!inet_ntop(netw->link.raddr.ss_family, raw, netw->link.ip, NETW_IP_TEXT_SIZE)) {
        k_log(LOG_ERR, "inet_ntop: %p , %s", raw, SysText(k_net_last_error()).buf);
        return fail_accept(netw);
    }

    /* The option only ever matters to a bind, which an accepted socket never makes again. */
    if (!nonblocking) netw_setsockopt(netw, NETW_SO_REUSEADDR, 1);
    netw_setsockopt(netw, NETW_SO_KEEPALIVE, 1);
    netw_set(netw, NETW_SERVER | NETW_RUN | NETW_THR_ENGINE_STOPPED);
    k_log(LOG_DEBUG, "Connection accepted from %s:%s socket %zu", netw->link.ip, netw->link.port, sock_id(s));

    if (from->crypto_algo != NETW_ENCRYPT_OPENSSL) return netw;
    if (!accept_tls(from, netw, retval)) return fail_accept(netw);
    return netw;
}

}  // namespace

NETWORK *netw_accept_from_ex(NETWORK *from, size_t send_list_limit, size_t recv_list_limit, int wait_ms,
                             int *retval) {
    return accept_record(from, send_list_limit, recv_list_limit, wait_ms, retval, false);
}

NETWORK *netw_accept_nonblocking(NETWORK *from, int *retval) {
    return accept_record(from, 0, 0, NETW_ACCEPT_NO_WAIT, retval, true);
}

NETWORK *netw_accept_from(NETWORK *from) {
    return netw_accept_from_ex(from, (size_t)-1, (size_t)-1, NETW_ACCEPT_BLOCK, NULL);
}

NETWORK *netw_accept_from_timeout(NETWORK *from, int wait_ms) {
    return netw_accept_from_ex(from, (size_t)-1, (size_t)-1, wait_ms, NULL);
}

NETWORK *netw_accept_ssl_with_sni_cb(NETWORK *listen, NETW_SSL_SNI_PICK pick, void *user_data) {
    __k_assert(listen, return NULL);
    __k_assert(pick, return NULL);
    /* On a TLS listener the accept has run a handshake already; a second one on the same
       socket could only fail. */
    if (listen->crypto_algo == NETW_ENCRYPT_OPENSSL) {
        k_log(LOG_ERR, "netw_accept_ssl_with_sni_cb: listening socket %zu already has TLS, use netw_accept_from",
              sock_id(listen->link.sock));
        return NULL;
    }
    NETWORK *netw = netw_accept_from_ex(listen, (size_t)-1, (size_t)-1, NETW_ACCEPT_BLOCK, NULL);
    if (!netw) return NULL;
    if (!netw_ssl_server_handshake(netw, pick, user_data)) return fail_accept(netw);
    return netw;
}

int netw_bind_udp(NETWORK **netw, const char *addr, const char *port, int ip_version) {
    __k_assert(netw, return FALSE);
    __k_assert(port, return FALSE);
    if (!endpoint_begin(netw, port, true)) return FALSE;

    const struct addrinfo *bound = resolve_and_bind(*netw, addr, port, SOCK_DGRAM, IPPROTO_UDP, ip_version, kUdpBind);
    if (!bound) return fail_setup(netw);
    (*netw)->link.ip = bound_address_text(bound);
    if (!(*netw)->link.ip) return fail_setup(netw);
    use_udp_transport(*netw);
    netw_set(*netw, NETW_SERVER | NETW_RUN | NETW_THR_ENGINE_STOPPED);
    k_log(LOG_DEBUG, "UDP socket bound to %s:%s", (*netw)->link.ip, port);
    return TRUE;
}

int netw_connect_udp(NETWORK **netw, const char *host, const char *port, int ip_version) {
    __k_assert(netw, return FALSE);
    if (*netw) {
        k_log(LOG_ERR, "%s", kAllocatedConnect);
        return FALSE;
    }
    *netw = netw_new((size_t)-1, (size_t)-1);
    __k_assert(netw && (*netw), return FALSE);
    (*netw)->is_udp = 1;
    if (!start_socket_library()) return fail_setup(netw);

    struct addrinfo &hints = (*netw)->link.hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family_of(ip_version);
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_PASSIVE;
    const int rc = getaddrinfo(host, port, &hints, &(*netw)->link.rhost);
    if (rc != 0) {
        (*netw)->link.rhost = NULL;
        NETW_LISTEN_FAIL(*netw, "Error when resolving %s:%s getaddrinfo: %s", or_null(host), or_null(port),
                         k_net_gai_text(rc));
        return fail_setup(netw);
    }
    (*netw)->addr_infos_loaded = 1;
    K_ALLOC((*netw)->link.ip, char, NETW_IP_TEXT_SIZE);
    if (!(*netw)->link.ip) {
        k_log(LOG_ERR, "Error allocating 64 bytes for ip");
        return fail_setup(netw);
    }

    for (const struct addrinfo *ai = (*netw)->link.rhost; ai; ai = ai->ai_next) {
        const SOCKET s = k_net_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol, netw_get_no_inherit());
        if (s == INVALID_SOCKET) {
            k_log(LOG_ERR, "Error while trying to make a UDP socket: %s", SysText(k_net_last_error()).buf);
            continue;
        }
        (*netw)->link.sock = s;
        if (connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
            k_log(LOG_INFO, "UDP connecting to %s:%s : %s", or_null(host), or_null(port),
                  SysText(k_net_last_error()).buf);
            k_net_close(s);
            (*netw)->link.sock = INVALID_SOCKET;
            continue;
        }
        const void *raw = netw_sockaddr_addr(ai->ai_addr);
        if (!inet_ntop(ai->ai_family, raw, (*netw)->link.ip, NETW_IP_TEXT_SIZE))
            k_log(LOG_ERR, "inet_ntop: %p , %s", raw, SysText(k_net_last_error()).buf);
        (*netw)->link.port = port ? strdup(port) : NULL;
        __k_assert((*netw)->link.port, return fail_setup(netw));
        use_udp_transport(*netw);
        netw_set(*netw, NETW_CLIENT | NETW_RUN | NETW_THR_ENGINE_STOPPED);
        k_log(LOG_DEBUG, "UDP-Connected to %s:%s", (*netw)->link.ip, port);
        return TRUE;
    }
    NETW_LISTEN_FAIL(*netw, "Couldn't connect UDP to %s:%s : no address succeeded", or_null(host), or_null(port));
    return fail_setup(netw);
}

namespace {

/* The checks of a sendto or recvfrom (what names it in the failure texts) before its socket call:
   some bytes to move, a length the socket calls can take (an int: a larger one would wrap) and an
   address length that is not negative. */
bool datagram_call_fits(NETWORK *netw, const char *what, size_t size, int addrlen) {
    if (size == 0) {
        NETW_LISTEN_FAIL(netw, "%s of 0 is unsupported.", what);
        return false;
    }
    if (size > (size_t)INT_MAX) {
        NETW_LISTEN_FAIL(netw, "%s of %zu bytes is over the limit of %d bytes.", what, size, INT_MAX);
        return false;
    }
    if (addrlen < 0) {
        NETW_LISTEN_FAIL(netw, "%s with a negative address length (%d).", what, addrlen);
        return false;
    }
    return true;
}

}  // namespace

ssize_t netw_udp_sendto(NETWORK *netw, const char *buf, size_t len, const struct sockaddr *dest_addr, int addrlen) {
    __k_assert(netw, return -1);
    __k_assert(buf, return -1);
    __k_assert(dest_addr, return -1);
    if (!datagram_call_fits(netw, "Sendto", len, addrlen)) return -1;
    const ssize_t sent = k_net_sendto(netw->link.sock, buf, len, dest_addr, (socklen_t)addrlen);
    if (sent < 0) {
        NETW_LISTEN_FAIL(netw, "UDP socket %zu sendto Error: %zd , %s", sock_id(netw->link.sock), sent,
                         SysText(k_net_last_error()).buf);
        return -1;
    }
    return sent;
}

ssize_t netw_udp_recvfrom(NETWORK *netw, char *buf, size_t size, struct sockaddr *src_addr, int *addrlen) {
    __k_assert(netw, return -1);
    __k_assert(buf, return -1);
    const bool want_addr = src_addr && addrlen;
    if (!datagram_call_fits(netw, "Recvfrom", size, want_addr ? *addrlen : 0)) return -1;
    socklen_t alen = want_addr ? (socklen_t)*addrlen : 0;
    /* MSG_TRUNC makes a datagram that does not fit report its real length instead of arriving
       cut without a word. It means something else on a stream socket. */
    const int flags = netw->is_udp ? MSG_TRUNC : 0;
    ssize_t got;
    do {
        got = recvfrom(netw->link.sock, buf, size, flags, want_addr ? src_addr : NULL, want_addr ? &alen : NULL);
    } while (got < 0 && k_net_last_error() == EINTR);
    if (got < 0) {
        NETW_LISTEN_FAIL(netw, "UDP socket %zu recvfrom returned %zd, error: %s", sock_id(netw->link.sock), got,
                         SysText(k_net_last_error()).buf);
        return -1;
    }
    if ((size_t)got > size) {
        NETW_LISTEN_FAIL(netw, "UDP socket %zu recvfrom returned %zd, error: %s", sock_id(netw->link.sock), got,
                         SysText(EMSGSIZE).buf);
        return -1;
    }
    if (want_addr) *addrlen = (int)alen;
    return got;
}
