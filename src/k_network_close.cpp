/*
 * Tears a NETWORK down in an order that keeps alive what the next step still needs: the thread
 * engine is stopped before the TLS object is freed, close_notify goes out before the write side is
 * shut, and the peer's last bytes are read before the descriptor is closed. The thread count, read
 * under eventbolt, ends the first wait early and is read again after the engine stop for the TLS
 * step. link.sock tells whether there is a socket to end, so a half-made record takes the same
 * path and skips that part.
 */
#include "k_network_close.h"

#include <cerrno>
#include <openssl/ssl.h>

#include "k_network_pool.h"
#include "k_network_ssl.h"
#include "k_time.h"

namespace {

// The text lives inside the object, so SysText(err).buf on a temporary stays valid until the log
// call that uses it ends, and no longer.
struct SysText {
    char buf[K_NET_ERROR_TEXT_MAX];
    explicit SysText(int code) { k_net_error_text(code, buf, sizeof(buf)); }
};

inline const char *or_null(const char *s) { return s ? s : "NULL"; }

int running_threads(NETWORK *netw) {
    pthread_mutex_lock(&netw->eventbolt);
    const int count = netw->nb_running_threads;
    pthread_mutex_unlock(&netw->eventbolt);
    return count;
}

bool engine_started(NETWORK *netw) {
    int engine = NETW_THR_ENGINE_STOPPED;
    netw_get_state(netw, NULL, &engine);
    return engine == NETW_THR_ENGINE_STARTED;
}

/* Reads and drops what the peer still sends, so that our close does not reset the connection
   while its last bytes are in flight. */
void drain(NETWORK *netw, int seconds) {
    const SOCKET sock = netw->link.sock;
    char scratch[NETW_CLOSE_DRAIN_CHUNK];
    // A round waits at most 100 ms and reads at most one chunk, and a successful read uses up a
    // round too. With seconds = 2 there are 20 rounds: about 2 s of silence, or at most 20 * 4096
    // = 81920 bytes from a peer that keeps sending.
    for (int poll = 0; poll < seconds * NETW_CLOSE_POLLS_PER_SECOND; poll++) {
        const int ready = k_net_wait(sock, POLLIN, NETW_CLOSE_POLL_USEC / 1000, NULL);
        if (ready == 0) continue;
        if (ready < 0) {
            const int err = k_net_last_error();
            if (err == EINTR) continue;
            k_log(LOG_ERR, "select() error on socket %zu during close: %s", (size_t)sock, SysText(err).buf);
            return;
        }
        const ssize_t got = recv(sock, scratch, sizeof(scratch), 0);
        if (got > 0) continue;
        if (got == 0) return;
        const int err = k_net_last_error();
        if (err == EINTR || err == ECONNRESET || err == ENOTCONN || err == EAGAIN || err == EWOULDBLOCK ||
            err == ESHUTDOWN)
            k_log(LOG_DEBUG, "wait close: connection gracefully closed on socket %zu (%s:%s)", (size_t)sock,
                  or_null(netw->link.ip), or_null(netw->link.port));
        else
            k_log(LOG_ERR, "read returned error %d when closing socket %zu (%s:%s): %s", err, (size_t)sock,
                  or_null(netw->link.ip), or_null(netw->link.port), SysText(err).buf);
        return;
    }
}

}  // namespace

int netw_close(NETWORK **netw) {
    __k_assert(netw && (*netw), return FALSE);
    NETWORK *n = *netw;

    if (n->wait_close_timeout > 0 && engine_started(n)) {
        int count = 0;
        for (int poll = 0; poll < n->wait_close_timeout * NETW_CLOSE_POLLS_PER_SECOND; poll++) {
            count = running_threads(n);
            if (count == 0) break;
            sleep_usec(NETW_CLOSE_POLL_USEC);
        }
        if (count > 0) {
            const int state = n->state.load();
            const char *name = netw_flag_name((unsigned)state);
            k_log(LOG_ERR, "netw %zu: %d threads are still running after %d seconds, netw is in state %s (%u)",
                  (size_t)n->link.sock, count, n->wait_close_timeout, or_null(name), (unsigned)state);
        }
    }

    // Done while the record is still whole, so that no pool is left holding a pointer to freed
    // memory.
    netw_pool_leave_all(n);
    if (engine_started(n)) netw_stop_thr_engine(n);
    const int still_running = running_threads(n);

    if (n->link.sock != INVALID_SOCKET) {
        const size_t sock = (size_t)n->link.sock;
        if (n->crypto_algo == NETW_ENCRYPT_OPENSSL) netw_ssl_close_notify(n, still_running);
        k_net_shutdown(n->link.sock, SHUT_WR);
        if (n->close_drain_timeout > 0) drain(n, n->close_drain_timeout);
        k_net_close(n->link.sock);
        n->link.sock = INVALID_SOCKET;
        k_log(LOG_DEBUG, "socket %zu closed", sock);
    }
    /* What the record owns is released whatever became of its socket. */
    if (n->ssl) {
        SSL_free(n->ssl);
        n->ssl = NULL;
    }
    if (n->ctx) {
        SSL_CTX_free(n->ctx);
        n->ctx = NULL;
    }
    netw_set(n, NETW_DESTROY_RECVBUF | NETW_DESTROY_SENDBUF);
    return netw_free_record(netw);
}
