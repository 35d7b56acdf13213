/*
 * Turns a host and port, or a socket that is already connected, into a client NETWORK. The
 * blocking entry points end in netw_connect_ex_to, which resolves the name, tries the addresses in
 * order and runs the TLS step if asked. The polled way is split in two: netw_connect_nonblock
 * starts the first address that will start, and netw_connect_check is then called until it stops
 * reporting progress, with link.current remembering the address under way. On both ways a failed
 * socket is closed and link.sock reset at once, so that netw_close can clean up after any later
 * failure. The abort hook is shared by the whole process.
 */
#include "k_network_connect.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "k_network_close.h"
#include "k_network_ssl.h"
#include "k_time.h"

namespace {

// Puts one message on the record and in the log. The arguments are evaluated twice, so they must
// have no side effects.
#define NETW_CONNECT_FAIL(__NETW__, ...)         \
    do {                                         \
        netw_add_error((__NETW__), __VA_ARGS__); \
        k_log(LOG_ERR, __VA_ARGS__);             \
    } while (0)

const char *const kAlreadyExisting =
    "Unable to allocate (*netw), already existing. You must use empty NETWORK *structs.";

std::atomic<NETW_CONNECT_ABORT_FN> g_abort_fn{nullptr};
std::atomic<void *> g_abort_data{nullptr};

struct SysText {
    char buf[K_NET_ERROR_TEXT_MAX];
    explicit SysText(int code) { k_net_error_text(code, buf, sizeof(buf)); }
};

inline const char *or_null(const char *s) { return s ? s : "NULL"; }

// AF_UNSPEC lets the resolver return addresses of both families, which the address loops then try
// in the order given.
int family_of(int ip_version) { return ip_version == 1 ? AF_INET : ip_version == 2 ? AF_INET6 : AF_UNSPEC; }

// out must hold NETW_IP_TEXT_SIZE bytes. The longest IPv6 text takes 46 with its terminator, so 64
// is enough for both families.
bool ip_to_text(const struct addrinfo *ai, char *out) {
    return inet_ntop(ai->ai_family, netw_sockaddr_addr(ai->ai_addr), out, NETW_IP_TEXT_SIZE) != NULL;
}

/* The pending error of a socket whose connect has ended; the failure of getsockopt itself
   stands for it when it cannot be read. */
int socket_error(SOCKET sock) {
    int err = 0;
    socklen_t len = sizeof(err);
    // Reading SO_ERROR also clears it, so the value must be kept from this one call.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return k_net_last_error();
    return err;
}

/* 0 connected, -1 failed with the reason in the socket layer's error code. The socket ends up
   blocking whatever happens once it was switched. */
int _netw_connect_with_timeout(NETWORK *netw, const struct addrinfo *ai, int timeout_ms) {
    const SOCKET sock = netw->link.sock;
    // When the socket cannot be made non-blocking, the connect falls back to a plain blocking one:
    // the time-out then has no effect and the abort hook is not asked.
    if (timeout_ms <= 0 || !netw_set_blocking(netw, 0))
        return connect(sock, ai->ai_addr, ai->ai_addrlen) == 0 ? 0 : -1;
    int result = -1;
    int err = 0;
    if (connect(sock, ai->ai_addr, ai->ai_addrlen) == 0) {
        result = 0;
    } else if ((err = k_net_last_error()) == EINPROGRESS || err == EWOULDBLOCK) {
        // Counted in 64-bit microseconds, because a 32-bit product would overflow above 2147483
        // ms, about 35 minutes.
        int64_t remaining = (int64_t)timeout_ms * 1000;
        K_TIMER timer;
        start_HiTimer(&timer);
        // Decided once per address. A hook installed after this point is still asked before each
        // wait, but the waits are not cut into slices for it.
        const bool sliced = g_abort_fn.load() != nullptr;
        for (;;) {
            const NETW_CONNECT_ABORT_FN hook = g_abort_fn.load();
            if (hook && hook(g_abort_data.load())) {
                // Giving up ends this address only. The caller's loop goes on to the next one,
                // where the hook is asked again if that connect has to wait.
                err = ECONNABORTED;
                break;
            }
            int64_t wait_us = remaining;
            if (sliced && wait_us > (int64_t)NETW_CONNECT_ABORT_POLL_MSEC * 1000)
                wait_us = (int64_t)NETW_CONNECT_ABORT_POLL_MSEC * 1000;
            // Rounded up to whole milliseconds, since a rest below 1 ms would otherwise become a
            // wait of 0 and spin. With a hook, a time-out of 250 ms is waited for as 100, 100 and
            // 50 ms; a rest of 400 us becomes (400 + 999) / 1000 = 1 ms.
            const int ready = k_net_wait(sock, POLLOUT, (int)((wait_us + 999) / 1000), NULL);
            if (ready > 0) {
                // Writable only means that the attempt has ended, well or badly; the pending
                // socket error tells which.
                err = socket_error(sock);
                if (err == 0) result = 0;
                break;
            }
            if (ready < 0 && (err = k_net_last_error()) != EINTR) break;
            // Reached after an empty slice and after EINTR alike, so interruptions are charged to
            // the time-out and cannot stretch it without end.
            remaining -= get_usec(&timer);
            if (remaining <= 0) {
                err = ETIMEDOUT;
                break;
            }
        }
    }
    netw_set_blocking(netw, 1);
    // Set last, because switching the socket back to blocking may overwrite the error code that
    // the caller is about to log.
    k_net_set_last_error(err);
    return result;
}

/* From link.current on: the first address whose non-blocking connect starts. */
bool _netw_connect_next_address(NETWORK *netw) {
    // link.current stays on the address whose connect is under way, because netw_connect_check
    // steps on from it after a failure and prints it after a success. It is NULL once the list is
    // used up.
    for (; netw->link.current; netw->link.current = netw->link.current->ai_next) {
        const struct addrinfo *ai = netw->link.current;
        const SOCKET sock = k_net_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol, netw_get_no_inherit());
        if (sock == INVALID_SOCKET) continue;
        netw->link.sock = sock;
        if (k_net_set_blocking(sock, 0) == 0) {
            netw->link.is_blocking = 0;
            // An immediate success is reported like one in progress; the next netw_connect_check
            // finds the socket writable and finishes the set-up.
            if (connect(sock, ai->ai_addr, ai->ai_addrlen) == 0) return true;
            const int err = k_net_last_error();
            if (err == EINPROGRESS || err == EWOULDBLOCK) return true;
        }
        k_net_close(sock);
        netw->link.sock = INVALID_SOCKET;
    }
    return false;
}

/* The TLS step of a connect with key and certificate files: the certificate is our client
   certificate, and the server must prove it is host. */
bool wrap_in_tls(NETWORK *n, const char *host, const char *key_file, const char *cert_file) {
    if (!netw_set_crypto(n, key_file, cert_file)) {
        k_log(LOG_ERR, "couldn't initialize SSL !");
        netw_add_error(n, "SSL initialization failed");
        return false;
    }
    /* The system anchors, including what SSL_CERT_FILE and SSL_CERT_DIR name. */
    if (SSL_CTX_set_default_verify_paths(n->ctx) != 1) ERR_clear_error();
    bool ok = false;
    n->ssl = SSL_new(n->ctx);
    if (n->ssl && SSL_set_fd(n->ssl, n->link.sock) == 1) {
        SSL_set_verify(n->ssl, SSL_VERIFY_PEER, NULL);
        // The expected name has to be in place before the handshake that checks it. The socket is
        // still blocking here, so one SSL_connect call runs the handshake to its end; the connect
        // time-out is not applied to it.
        ok = _netw_ssl_expect_peer(n, n->ssl, host) && SSL_connect(n->ssl) == 1;
    }
    if (!ok) {
        k_log(LOG_ERR, "SSL Handshake error !");
        netw_add_error(n, "SSL handshake failed for %s:%s", or_null(n->link.ip), or_null(n->link.port));
        if (n->ssl && SSL_get_verify_result(n->ssl) != X509_V_OK)
            k_log(LOG_ERR, "socket %zu: peer certificate refused: %s", (size_t)n->link.sock,
                  X509_verify_cert_error_string(SSL_get_verify_result(n->ssl)));
        netw_ssl_print_errors(n->link.sock);
        return false;
    }
    k_log(LOG_DEBUG, "SSL-Connected to %s:%s", or_null(n->link.ip), or_null(n->link.port));
    /* The send and receive threads share the SSL object and must never block holding it. */
    netw_set_blocking(n, 0);
    return true;
}

/* The resolver hints of a TCP client, for the family that ip_version names. */
void set_tcp_hints(NETWORK *n, int ip_version) {
    // getaddrinfo requires the hint fields that are not used to be zero or NULL.
    memset(&n->link.hints, 0, sizeof(n->link.hints));
    n->link.hints.ai_family = family_of(ip_version);
    n->link.hints.ai_socktype = SOCK_STREAM;
    n->link.hints.ai_protocol = IPPROTO_TCP;
}

}  // namespace

int netw_connect_ex_to(NETWORK **netw, const char *host, const char *port, size_t send_list_limit,
                       size_t recv_list_limit, int ip_version, const char *ssl_key_file, const char *ssl_cert_file,
                       int connect_timeout_ms) {
    __k_assert(netw, return FALSE);
    // Overwriting a live pointer would lose its record, so a non-NULL one is refused and left
    // untouched.
    if (*netw) {
        k_log(LOG_ERR, "%s", kAlreadyExisting);
        return FALSE;
    }
    *netw = netw_new(send_list_limit, recv_list_limit);
    __k_assert(netw && (*netw), return FALSE);
    NETWORK *n = *netw;
    if (!netw_init_wsa(1, 2, 2)) {
        k_log(LOG_ERR, "Unable to load WSA dll's");
        netw_close(netw);
        return FALSE;
    }

    set_tcp_hints(n, ip_version);
    n->link.hints.ai_flags = AI_PASSIVE;
    K_TIMER timer;
    start_HiTimer(&timer);
    const int rc = getaddrinfo(host, port, &n->link.hints, &n->link.rhost);
    if (rc != 0) {
        // A failed lookup leaves the result pointer undefined. It is cleared, and
        // addr_infos_loaded stays unset, so that closing the record does not act on an address
        // list that was never made.
        n->link.rhost = NULL;
        NETW_CONNECT_FAIL(n, "Error when resolving %s:%s getaddrinfo: %s", or_null(host), or_null(port),
                          k_net_gai_text(rc));
        // The error stored on the record goes away with it in netw_close, so the reason is also
        // left where the calling thread can still find it.
        netw_add_thread_error("DNS resolution failed for %s:%s: %s", or_null(host), or_null(port), k_net_gai_text(rc));
        netw_close(netw);
        return FALSE;
    }
    n->addr_infos_loaded = 1;
    n->resolve_time = get_usec(&timer);
    K_ALLOC((*netw)->link.ip, char, NETW_IP_TEXT_SIZE);
    __k_assert((*netw)->link.ip, netw_close(netw); return FALSE);

    // The time-out applies to each address, not to the whole call: three silent addresses with
    // 2000 ms can take about 6 s, on top of the name lookup.
    for (const struct addrinfo *ai = n->link.rhost; ai; ai = ai->ai_next) {
        const SOCKET sock = k_net_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol, netw_get_no_inherit());
        if (sock == INVALID_SOCKET) {
            k_log(LOG_ERR, "Error while trying to make a socket: %s", SysText(k_net_last_error()).buf);
            continue;
        }
        n->link.sock = sock;
        if (_netw_connect_with_timeout(n, ai, connect_timeout_ms) != 0) {
            k_log(LOG_INFO, "connecting to %s:%s : %s", or_null(host), or_null(port), SysText(k_net_last_error()).buf);
            k_net_close(sock);
            // Without this reset, a later netw_close would close the same descriptor number again,
            // which may by then belong to another socket.
            n->link.sock = INVALID_SOCKET;
            continue;
        }
        if (!ip_to_text(ai, n->link.ip))
            k_log(LOG_ERR, "inet_ntop: %p , %s", (const void *)ai, SysText(k_net_last_error()).buf);
        // Includes the time spent on addresses that failed before this one.
        n->connect_time = get_usec(&timer);
        (*netw)->link.port = port ? strdup(port) : NULL;
        // A NULL port ends here as a failure, even though the connection itself was made.
        __k_assert((*netw)->link.port, netw_close(netw); return FALSE);

        if (ssl_key_file && ssl_cert_file) {
            // A failed TLS step ends the whole call; the remaining addresses are not tried.
            if (!wrap_in_tls(n, host, ssl_key_file, ssl_cert_file)) {
                netw_close(netw);
                return FALSE;
            }
        } else {
            k_log(LOG_DEBUG, "Connected to %s:%s", n->link.ip, n->link.port);
        }
        netw_set(n, NETW_CLIENT | NETW_RUN | NETW_THR_ENGINE_STOPPED);
        return TRUE;
    }
    NETW_CONNECT_FAIL(n, "Couldn't connect to %s:%s : no address succeeded", or_null(host), or_null(port));
    netw_add_thread_error("TCP connect failed for %s:%s: no address succeeded", or_null(host), or_null(port));
    netw_close(netw);
    return FALSE;
}

int netw_connect(NETWORK **netw, const char *host, const char *port, int ip_version) {
    k_log(LOG_INFO, "Trying to connect to %s : %s", or_null(host), or_null(port));
    return netw_connect_ex_to(netw, host, port, (size_t)-1, (size_t)-1, ip_version, NULL, NULL, 0);
}

int netw_connect_to(NETWORK **netw, const char *host, const char *port, int ip_version, int connect_timeout_ms) {
    k_log(LOG_INFO, "Trying to connect to %s : %s (connect timeout %d ms)", or_null(host), or_null(port),
          connect_timeout_ms);
    return netw_connect_ex_to(netw, host, port, (size_t)-1, (size_t)-1, ip_version, NULL, NULL, connect_timeout_ms);
}

int netw_ssl_connect(NETWORK **netw, const char *host, const char *port, int ip_version, const char *ssl_key_file,
                     const char *ssl_cert_file) {
    k_log(LOG_INFO, "Trying to connect to %s : %s", or_null(host), or_null(port));
    return netw_connect_ex_to(netw, host, port, (size_t)-1, (size_t)-1, ip_version, ssl_key_file, ssl_cert_file, 0);
}

int netw_connect_ex(NETWORK **netw, const char *host, const char *port, size_t send_list_limit,
                    size_t recv_list_limit, int ip_version, const char *ssl_key_file, const char *ssl_cert_file) {
    return netw_connect_ex_to(netw, host, port, send_list_limit, recv_list_limit, ip_version, ssl_key_file,
                              ssl_cert_file, 0);
}

int netw_ssl_connect_client_to(NETWORK **netw, const char *host, const char *port, int ip_version,
                               int connect_timeout_ms) {
    __k_assert(netw, return FALSE);
    if (*netw) {
        k_log(LOG_ERR, "%s", kAlreadyExisting);
        return FALSE;
    }
    // No key or certificate file is passed, so this yields a plain TCP connection, on which the
    // client context is then built. The caller can still change verification before it runs the
    // handshake, as netw_web_connect does.
    if (!netw_connect_ex_to(netw, host, port, (size_t)-1, (size_t)-1, ip_version, NULL, NULL, connect_timeout_ms))
        return FALSE;
    if (!netw_ssl_start_client(*netw)) {
        netw_close(netw);
        return FALSE;
    }
    return TRUE;
}

int netw_ssl_connect_client(NETWORK **netw, const char *host, const char *port, int ip_version) {
    return netw_ssl_connect_client_to(netw, host, port, ip_version, 0);
}

// Only the TCP connect is left to be polled; the name lookup still blocks the caller. The buffer
// for link.ip is made here but filled by netw_connect_check, once it is known which address
// answered.
int netw_connect_nonblock(NETWORK **netw, const char *host, const char *port, int ip_version) {
    __k_assert(netw, return FALSE);
    if (*netw) {
        k_log(LOG_ERR, "netw_connect_nonblock: pass an empty NETWORK* (got a non-NULL one)");
        return FALSE;
    }
    *netw = netw_new((size_t)-1, (size_t)-1);
    __k_assert(*netw, return FALSE);
    NETWORK *n = *netw;
    if (!netw_init_wsa(1, 2, 2)) {
        k_log(LOG_ERR, "netw_connect_nonblock: unable to load WSA");
        netw_close(netw);
        return FALSE;
    }
    set_tcp_hints(n, ip_version);
    K_ALLOC((*netw)->link.ip, char, NETW_IP_TEXT_SIZE);
    __k_assert((*netw)->link.ip, netw_close(netw); return FALSE);
    const int rc = getaddrinfo(host, port, &n->link.hints, &n->link.rhost);
    if (rc != 0) {
        n->link.rhost = NULL;
        NETW_CONNECT_FAIL(n, "netw_connect_nonblock resolve %s:%s: %s", or_null(host), or_null(port),
                          k_net_gai_text(rc));
        netw_close(netw);
        return FALSE;
    }
    n->addr_infos_loaded = 1;
    n->link.current = n->link.rhost;
    (*netw)->link.port = port ? strdup(port) : NULL;
    __k_assert((*netw)->link.port, netw_close(netw); return FALSE);
    if (!_netw_connect_next_address(n)) {
        NETW_CONNECT_FAIL(n, "netw_connect_nonblock: could not initiate connect to %s:%s", or_null(host), or_null(port));
        netw_close(netw);
        return FALSE;
    }
    return TRUE;
}

int netw_connect_check(NETWORK *netw) {
    __k_assert(netw, return 0);
    if (netw->link.sock == INVALID_SOCKET) return 0;
    const int ready = k_net_wait(netw->link.sock, POLLOUT, 0, NULL);
    if (ready == 0) return NETW_TRANSPORT_WANT_WRITE;
    // An interrupted poll says nothing about the connection, so it counts as still in progress.
    if (ready < 0) return k_net_last_error() == EINTR ? NETW_TRANSPORT_WANT_WRITE : 0;
    const int err = socket_error(netw->link.sock);
    if (err != 0) {
        k_log(LOG_INFO, "netw_connect_check: connect failed on an address: %s", SysText(err).buf);
        k_net_close(netw->link.sock);
        netw->link.sock = INVALID_SOCKET;
        if (netw->link.current) netw->link.current = netw->link.current->ai_next;
        // The next address gets a new socket, so a caller that waits on link.sock itself must read
        // it again after every in-progress result.
        return _netw_connect_next_address(netw) ? NETW_TRANSPORT_WANT_WRITE : 0;
    }
    // A failure to print the address is only logged; the connection counts as made.
    if (!netw->link.current || !ip_to_text(netw->link.current, netw->link.ip))
        k_log(LOG_ERR, "netw_connect_check: inet_ntop failed on socket %zu", (size_t)netw->link.sock);
    netw_set(netw, NETW_CLIENT | NETW_RUN | NETW_THR_ENGINE_STOPPED);
    return 1;
}

// Ownership of sock passes once the record holds it. The earlier failures leave it open and with
// the caller, while running out of memory for the texts closes it together with the record. A NULL
// ip or port is stored as an empty string.
int netw_adopt_client_fd(NETWORK **netw, SOCKET sock, const char *ip, const char *port) {
    __k_assert(netw, return FALSE);
    if (*netw) {
        k_log(LOG_ERR, "netw_adopt_client_fd: target NETWORK must be empty");
        return FALSE;
    }
    if (sock == INVALID_SOCKET) {
        k_log(LOG_ERR, "netw_adopt_client_fd: invalid socket");
        return FALSE;
    }
    if (!netw_init_wsa(1, 2, 2)) {
        k_log(LOG_ERR, "netw_adopt_client_fd: unable to load WSA dll's");
        return FALSE;
    }
    *netw = netw_new((size_t)-1, (size_t)-1);
    __k_assert(netw && (*netw), return FALSE);
    NETWORK *n = *netw;
    n->link.sock = sock;
    n->link.ip = strdup(ip ? ip : "");
    n->link.port = strdup(port ? port : "");
    if (!n->link.ip || !n->link.port) {
        netw_close(netw);
        return FALSE;
    }
    netw_set(n, NETW_CLIENT | NETW_RUN | NETW_THR_ENGINE_STOPPED);
    k_log(LOG_DEBUG, "netw_adopt_client_fd: adopted socket %d for %s:%s", sock, n->link.ip, n->link.port);
    return TRUE;
}

void netw_set_connect_abort_callback(NETW_CONNECT_ABORT_FN fn, void *user_data) {
    // The data is stored first, so that a connect which sees the new function also finds its data
    // in place.
    g_abort_data.store(user_data);
    g_abort_fn.store(fn);
}
