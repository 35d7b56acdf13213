/*
 * Opens the client's link to the server, plain or TLS as g_client_config asks, and runs the first
 * exchange on it. There are two ways in: client_net_open blocks until the link is ready or has
 * failed, while client_net_open_begin starts a connect that client_net_open_step then advances
 * call by call. Both take the TLS path through the same verification setup, which has to precede
 * the handshake. try_connect_to_server builds on the blocking way: it starts the connection's
 * threads, sends the protocol version, waits for the answer and then for the asset manifest. The
 * remaining functions say goodbye and report a lost link.
 */
#include "connection.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <algorithm>

#include "asset_fetch.h"
#include "asset_manifest.h"
#include "config.h"
#include "k_log.h"
#include "k_network_close.h"
#include "k_network_connect.h"
#include "k_network_msg.h"
#include "k_network_ssl.h"
#include "k_signals.h"
#include "msg_types.h"

namespace {

// A negative setting makes no call at all, so the socket keeps its default; 0 and 1 are both set
// explicitly.
void apply_nodelay(NETWORK *connection) {
    if (g_client_config.socket_tcp_nodelay >= 0)
        netw_setsockopt(connection, NETW_SO_TCP_NODELAY, g_client_config.socket_tcp_nodelay);
}

/* A pinned CA is the only anchor: the context starts with the default store, to which
   netw_ssl_set_ca would only add. */
bool pin_ca(NETWORK *connection, const char *ca) {
    // The new store starts empty and must be in place before the CA is added, or the CA would join
    // the default anchors. Until the context takes the store over there is nothing else to release
    // on failure.
    X509_STORE *only = X509_STORE_new();
    if (!only) return false;
    SSL_CTX_set_cert_store(connection->ctx, only); /* the context owns it now, and frees the old one */
    return netw_ssl_set_ca(connection, ca, NULL) == TRUE && netw_ssl_set_verify(connection, 1) == TRUE;
}

/* The TLS handshake under the socket's send and receive time-outs, which end it when the server
   stops answering; the options the connection had are put back afterwards. */
bool bounded_tls_handshake(NETWORK *connection, const char *host) {
    // The old values are read before they are overwritten and put back whether or not the
    // handshake succeeded. A stored 5000 returns as 5000, a stored -1 returns as 0.
    const int old_send = connection->so_sndtimeo, old_recv = connection->so_rcvtimeo;
    netw_setsockopt(connection, NETW_SO_SNDTIMEO, CLIENT_TLS_HANDSHAKE_TIMEOUT_MS);
    netw_setsockopt(connection, NETW_SO_RCVTIMEO, CLIENT_TLS_HANDSHAKE_TIMEOUT_MS);
    const bool ok = netw_ssl_do_handshake(connection, host) == TRUE;
    /* 0 is "no time-out", what a socket has before anyone sets one. */
    netw_setsockopt(connection, NETW_SO_SNDTIMEO, old_send >= 0 ? old_send : 0);
    netw_setsockopt(connection, NETW_SO_RCVTIMEO, old_recv >= 0 ? old_recv : 0);
    return ok;
}

/* Verification as the configuration asks: a pinned CA as the only anchor, verification off with a
   warning, or the default anchors. FALSE (logged) when it cannot be set up. */
bool configure_tls_verify(NETWORK *connection) {
    // The pinned CA is tested first, so a non-empty ssl_ca turns verification on even when
    // ssl_verify_peer is 0. If pinning fails there is no falling back to the default anchors: the
    // connection is refused.
    const char *ca = g_client_config.ssl_ca;
    if (ca[0]) {
        if (!pin_ca(connection, ca)) {
            k_log(LOG_ERR, "TLS: cannot enable verification against pinned CA '%s' — refusing to connect", ca);
            return false;
        }
        k_log(LOG_INFO, "TLS: verifying server against pinned CA '%s'", ca);
    } else if (!g_client_config.ssl_verify_peer) {
        netw_ssl_set_verify(connection, 0);
        k_log(LOG_WARNING,
              "TLS: peer verification OFF — accepting ANY server certificate. Set ssl_verify_peer=true or pin "
              "ssl_ca in config/client.json to secure.");
    } else if (netw_ssl_set_verify(connection, 1) != TRUE) {
        k_log(LOG_ERR, "TLS: cannot enable peer verification — refusing to connect");
        return false;
    }
    return true;
}

// Blocking TLS open in a fixed order: socket, verification rules, handshake. The rules come before
// the handshake because the server's certificate is checked during it. Once the socket is open,
// each failure closes it before returning FALSE.
int open_tls(NETWORK **out, const char *host, const char *port) {
    netw_init_openssl(); /* once per process: the library keeps the flag */
    if (!netw_ssl_connect_client_to(out, host, port, 1, CLIENT_CONNECT_TIMEOUT_MS) || !*out) {
        k_log(LOG_ERR, "TLS: could not open socket to %s:%s", host, port);
        return FALSE;
    }
    if (!configure_tls_verify(*out)) {
        netw_close(out);
        return FALSE;
    }
    if (!bounded_tls_handshake(*out, host)) {
        k_log(LOG_ERR,
              "TLS: handshake with %s:%s failed — wrong cert / verification mismatch, or the server is not running "
              "TLS (ssl_enabled mismatch?)",
              host, port);
        netw_close(out);
        return FALSE;
    }
    apply_nodelay(*out);
    k_log(LOG_INFO, "TLS: secure connection established to %s:%s", host, port);
    return TRUE;
}

/* The next message within wait_us, or NULL; *lost tells a link that went (the peer closed or
   reset it, or a frame could not be read) from silence, and ends the wait at once. */
K_STR *wait_reply(NETWORK *connection, size_t wait_us, bool *lost) {
    int state = 0;
    K_STR *reply = nullptr;
    // The wait is cut into slices so that a stop request or a lost link is noticed between them.
    // The last slice is shortened to what is left: with wait_us worth 2.5 slices, the passes wait
    // 1, 1 and 0.5 slices. A reply that arrives together with the loss still counts as a reply,
    // and *lost stays false.
    for (size_t waited = 0; !reply && waited < wait_us && !(state & NETW_GONE) && !k_signals_stop_requested();
         waited += CLIENT_WAIT_SLICE_US)
        reply = netw_await_msg(connection, CLIENT_WAIT_POLL_US, std::min<size_t>(CLIENT_WAIT_SLICE_US, wait_us - waited),
                               NETW_GONE, &state);
    *lost = !reply && (state & NETW_GONE);
    return reply;
}

}  // namespace

// Returns TRUE with a connected link whose threads are not yet started; starting them is left to
// the caller. *out is cleared before host and port are checked, so a bad argument can't leave an
// old pointer in it.
int client_net_open(NETWORK **out, const char *host, const char *port) {
    __k_assert(out, return FALSE);
    *out = NULL;
    __k_assert(host, return FALSE);
    __k_assert(port, return FALSE);
    if (g_client_config.ssl_enabled) return open_tls(out, host, port);
    if (!netw_connect_to(out, host, port, 1, CLIENT_CONNECT_TIMEOUT_MS)) {
        *out = NULL;
        return FALSE;
    }
    apply_nodelay(*out);
    return TRUE;
}

// TRUE means only that the connect was started. The link is not usable until client_net_open_step
// has returned 1, and TLS, if configured, is set up there too.
int client_net_open_begin(NETWORK **out, const char *host, const char *port) {
    __k_assert(out, return FALSE);
    *out = NULL;
    __k_assert(host, return FALSE);
    __k_assert(port, return FALSE);
    if (!netw_connect_nonblock(out, host, port, 1)) {
        *out = NULL;
        return FALSE;
    }
    return TRUE;
}

// Advances a connect begun by client_net_open_begin. Returns 1 when the link is ready, -1 when it
// must be called again, and 0 on failure, with the connection closed and *connection NULL. The
// caller sets *tls_started to 0 before the first call and keeps it between calls. No time is
// counted here, so any limit on the polling is the caller's.
int client_net_open_step(NETWORK **connection, const char *host, int *tls_started) {
    __k_assert(connection && *connection, return 0);
    __k_assert(tls_started, return 0);
    const auto fail = [connection]() {
        netw_close(connection);
        *connection = NULL;
        return 0;
    };
    // This stage is left for good once *tls_started is 1; later calls go straight to the
    // handshake, so the TLS setup is done once per connection.
    if (!*tls_started) {
        const int rc = netw_connect_check(*connection);
        if (rc == -11) return -1;
        if (rc != 1) return fail();
        if (!g_client_config.ssl_enabled) {
            /* The receive thread of a plain connection waits in blocking reads, as after a
               blocking connect; the TLS transport polls instead. */
            if (netw_set_blocking(*connection, 1) != TRUE) return fail();
            apply_nodelay(*connection);
            return 1;
        }
        netw_init_openssl();
        if (!netw_ssl_start_client(*connection) || !configure_tls_verify(*connection)) return fail();
        *tls_started = 1;
    }
    // Runs in the same call that finished the setup, then once per call. Both -10 and -11 mean the
    // handshake is unfinished and leave the connection open for the next call.
    const int rc = netw_ssl_handshake_once(*connection, host);
    if (rc == -10 || rc == -11) return -1;
    if (rc != 1) {
        k_log(LOG_ERR, "TLS: handshake with %s failed", host);
        return fail();
    }
    apply_nodelay(*connection);
    k_log(LOG_INFO, "TLS: secure connection established to %s", host);
    return 1;
}

// Returns 0 also for a NULL connection or when the state can't be read, so 0 means "not known to
// be lost" rather than "alive".
int client_link_lost(NETWORK *connection) {
    int state = 0;
    return connection && netw_get_state(connection, &state, NULL) == TRUE && (state & NETW_GONE) ? 1 : 0;
}

// TRUE tells that the logout request was accepted for sending, even if the queue had not drained
// when the wait ran out. FALSE means there was no connection or the request could not be sent.
int client_send_logout(NETWORK *connection) {
    if (!connection) return FALSE;
    if (msg_send_request(connection, MSG_LOGOUT, {}) != TRUE) return FALSE;
    usleep(CLIENT_LOGOUT_LEAVE_US);
    // Gives the queued bytes time to leave before the caller goes on. It ends early when the queue
    // is empty, when a query fails, or when the connection is no longer running, since then
    // waiting can't help.
    for (int waited = 0; waited < CLIENT_LOGOUT_QUEUE_WAIT_MS; waited += CLIENT_LOGOUT_QUEUE_POLL_MS) {
        size_t to_send = 0;
        int state = 0;
        if (netw_get_queue_status(connection, &to_send, nullptr) != TRUE || to_send == 0) break;
        if (netw_get_state(connection, &state, nullptr) != TRUE || state != NETW_RUN) break;
        usleep(CLIENT_LOGOUT_QUEUE_POLL_MS * 1000);
    }
    return TRUE;
}

// Sends the message type, PROTOCOL_VERSION and a 0, in that order. A message that could not be
// built completely is deleted here and never sent.
int client_send_handshake(NETWORK *connection) {
    if (!connection) return FALSE;
    NETW_MSG *msg = NULL;
    if (create_msg(&msg) != TRUE) return FALSE;
    if (msg_begin(msg, MSG_HANDSHAKE) != TRUE || add_int_to_msg(msg, PROTOCOL_VERSION) != TRUE ||
        add_int_to_msg(msg, 0) != TRUE) {
        delete_msg(&msg);
        return FALSE;
    }
    return msg_send(connection, &msg);
}

// Returns a connection the server has acknowledged, or NULL with everything closed. A missing or
// unreadable manifest is not a failure: the connection is returned and *out_manifest stays NULL,
// so callers must test the two separately. A manifest that is handed out belongs to the caller.
NETWORK *try_connect_to_server(const char *host, const char *port, LIST **out_manifest) {
    if (out_manifest) *out_manifest = NULL;
    __k_assert(host, return NULL);
    __k_assert(port, return NULL);
    k_log(LOG_INFO, "Connecting to server %s:%s...", host, port);
    NETWORK *connection = NULL;
    if (!client_net_open(&connection, host, port)) {
        k_log(LOG_NOTICE, "Could not connect to server %s:%s — using local assets", host, port);
        return NULL;
    }
    if (netw_start_thr_engine(connection) != TRUE) {
        k_log(LOG_ERR, "Failed to start the connection's threads");
        netw_close(&connection);
        return NULL;
    }
    // These run before the first message goes out, so nothing is sent on the new connection ahead
    // of the resets.
    msg_sequence_reset();
    asset_fetch_reset();
    asset_fetch_state_load();
    if (!client_send_handshake(connection)) {
        k_log(LOG_ERR, "Failed to create handshake message");
        netw_close(&connection);
        return NULL;
    }
    bool lost = false;
    K_STR *reply = wait_reply(connection, CLIENT_HANDSHAKE_WAIT_US, &lost);
    if (!reply) {
        if (lost)
            k_log(LOG_NOTICE, "Connection lost during the handshake — using local assets");
        else if (k_signals_stop_requested())
            k_log(LOG_NOTICE, "The wait for the server's handshake was stopped by a stop signal");
        else
            k_log(LOG_NOTICE, "Server did not respond to handshake — using local assets");
        netw_close(&connection);
        return NULL;
    }
    NETW_MSG *msg = make_msg_from_str(reply);
    free_kstr(reply);
    if (!msg) {
        k_log(LOG_ERR, "Failed to deserialize server reply");
        netw_close(&connection);
        return NULL;
    }
    // The type is read first and the version second, and both are copied out before the message is
    // deleted. The type alone decides acceptance; the version is only logged.
    int type = 0, version = 0;
    get_int_from_msg(msg, &type);
    get_int_from_msg(msg, &version);
    delete_msg(&msg);
    if (type == MSG_HANDSHAKE_NACK) {
        k_log(LOG_ERR, "Server rejected connection: protocol v%d (we have v%d)", version, PROTOCOL_VERSION);
        netw_close(&connection);
        return NULL;
    }
    if (type != MSG_HANDSHAKE_ACK) {
        k_log(LOG_ERR, "Unexpected reply type 0x%04x from server", type);
        netw_close(&connection);
        return NULL;
    }
    k_log(LOG_INFO, "Server handshake OK (protocol v%d)", version);

    K_STR *raw = wait_reply(connection, CLIENT_MANIFEST_WAIT_US, &lost);
    if (!raw && lost) {
        /* A dead link is no connection: the caller's retry (or the profiling run's end) follows. */
        k_log(LOG_NOTICE, "Connection lost before the asset manifest");
        netw_close(&connection);
        return NULL;
    }
    // Silence or a stop request here still returns the live connection, unlike during the
    // handshake wait, where either one closes it.
    if (!raw) {
        if (k_signals_stop_requested())
            k_log(LOG_NOTICE, "The wait for the server's asset manifest was stopped by a stop signal");
        else
            k_log(LOG_NOTICE, "Server did not send asset manifest — using local assets");
        return connection;
    }
    LIST *manifest = manifest_from_netmsg(raw);
    free_kstr(raw);
    if (manifest) {
        k_log(LOG_INFO, "Received asset manifest: %zu entries", manifest->nb_items);
        if (out_manifest)
            *out_manifest = manifest;
        else
            manifest_free(&manifest);
    } else {
        k_log(LOG_ERR, "Failed to parse asset manifest");
    }
    return connection;
}
