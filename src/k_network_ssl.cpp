/*
 * Puts TLS on a NETWORK record with OpenSSL, for clients and servers, with handshakes that block
 * or go step by step. A setup call gives the record a context, a handshake makes an SSL object
 * from it over the record's socket, and netw_ssl_use_transport points the record's send and
 * receive functions at the TLS ones. Context settings must come before the handshake, since an SSL
 * object takes them over when it is made. Data calls, handshake steps and the closing exchange
 * share that object under the record's sslbolt lock. Outcomes are judged from SSL_get_error, errno
 * and OpenSSL's per-thread error queue, so the queue is cleared before such calls.
 */
#include "k_network_ssl.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "k_ossl_ptr.h"

namespace {

/* A failure text for the connection's error ring and the log, from the calling place. */
#define NETW_SSL_FAIL(__NETW__, ...)             \
    do {                                         \
        netw_add_error((__NETW__), __VA_ARGS__); \
        k_log(LOG_ERR, __VA_ARGS__);             \
    } while (0)

// Serialises starting and unloading. ensure_started looks at g_started without it, so two threads
// may both enter _netw_openssl_init; they run one after the other and the second finds the mutex
// already made.
std::mutex g_init_guard;
// 1 once the start has finished, 0 before it and again after netw_unload_openssl, so that the next
// user starts anew.
std::atomic<int> g_started{0};
pthread_mutex_t *g_library_mutex = nullptr; /* allocated with OpenSSL's allocator; no code takes it */

/* The one SSL object of a connection is used by one thread at a time. */
struct SslLock {
    // Held to the end of the enclosing scope, early returns included. Waiting for the socket
    // belongs outside that scope where the other thread must be able to go on.
    explicit SslLock(NETWORK *n) : m(&n->sslbolt) { pthread_mutex_lock(m); }
    ~SslLock() { pthread_mutex_unlock(m); }
    SslLock(const SslLock &) = delete;
    SslLock &operator=(const SslLock &) = delete;
    pthread_mutex_t *m;
};

// Holds the text of a system error in itself, so a temporary can be passed straight to a log call:
// its buffer lives until the whole statement is done.
struct SysText {
    char buf[K_NET_ERROR_TEXT_MAX];
    explicit SysText(int code) { k_net_error_text(code, buf, sizeof(buf)); }
};

// The cast matches the %zu of the log formats.
inline size_t sock_id(const NETWORK *netw) { return (size_t)netw->link.sock; }
inline const char *or_null(const char *s) { return s ? s : "NULL"; }

void ensure_started() {
    if (g_started.load() != 1) _netw_openssl_init();
}

/* Empties the thread's error queue (into the log when log_each) and returns the reason of its
   first entry of the TLS layer itself, else of its first entry, else the fallback. A refused
   certificate queues the details of the failed signature check before the TLS layer's
   "certificate verify failed". */
const char *take_reason(SOCKET sock, bool log_each, const char *fallback) {
    // Both point to OpenSSL's own constant reason strings, so they stay valid after the queue has
    // been emptied and the loop is over.
    const char *first = NULL, *tls = NULL;
    const char *data = NULL;
    int flags = 0;
    unsigned long e;
    while ((e = ERR_get_error_all(NULL, NULL, NULL, &data, &flags)) != 0) {
        const char *reason = ERR_reason_error_string(e);
        if (reason && !first) first = reason;
        if (reason && !tls && ERR_GET_LIB(e) == ERR_LIB_SSL) tls = reason;
        if (!log_each) continue;
        char text[256];
        // An entry without a reason string is formatted into the local buffer for the log alone.
        // first and tls were settled above and can never point at that buffer, which dies with
        // each pass.
        if (!reason) {
            ERR_error_string_n(e, text, sizeof(text));
            reason = text;
        }
        // A peer that drops the connection without close_notify is everyday traffic, hence the
        // lower log level.
        const bool eof = ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
        // The extra data is text only when the flag says so; otherwise it must not be printed as a
        // string.
        const bool detail = (flags & ERR_TXT_STRING) && data && data[0];
        k_log(eof ? LOG_DEBUG : LOG_ERR, "socket %zu: %s%s%s", (size_t)sock, reason, detail ? " " : "",
              detail ? data : "");
    }
    return tls ? tls : first ? first : fallback;
}

/* Whether the last refusal was a private key that is not the certificate's. */
bool key_mismatch_queued() {
    // Peeks instead of taking the entry, so the callers can still print the whole queue
    // afterwards.
    const unsigned long e = ERR_peek_last_error();
    return ERR_GET_LIB(e) == ERR_LIB_X509 &&
           (ERR_GET_REASON(e) == X509_R_KEY_VALUES_MISMATCH || ERR_GET_REASON(e) == X509_R_KEY_TYPE_MISMATCH);
}

// Accepts what inet_pton accepts, so an IPv6 address in brackets counts as a name. The 16 bytes
// hold either kind of address.
bool is_ip_literal(const char *name) {
    unsigned char addr[16];
    return inet_pton(AF_INET, name, addr) == 1 || inet_pton(AF_INET6, name, addr) == 1;
}

/* A PEM reader that refuses encrypted keys instead of prompting on the terminal. */
int no_passphrase(char *, int, int, void *) { return 0; }

// Either pointer may be NULL, as when a pick callback supplied only one text. They are passed by
// value, so the caller's own pointers dangle afterwards and must not be used again.
void free_pem_pair(K_STR *cert, K_STR *key) {
    /* The key text is wiped before its memory goes back to the heap. */
    if (key && key->data) OPENSSL_cleanse(key->data, key->length);
    free_kstr_nolog(&cert);
    free_kstr_nolog(&key);
}

/* Waits, outside the SSL lock, for what OpenSSL asked for. -1 on a poll failure. */
int wait_socket(NETWORK *netw, int ssl_error, int timeout_ms) {
    const short events = ssl_error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
    // A slice that ran out and an interrupted poll both give 0: the caller simply repeats its TLS
    // call, which finds out whether anything changed.
    if (k_net_wait(netw->link.sock, events, timeout_ms, NULL) < 0 && k_net_last_error() != EINTR) return -1;
    return 0;
}

/* A context with the modes, the server defaults and no tickets; NULL with the errors printed. */
SSL_CTX *make_server_ctx(const SSL_METHOD *method, SOCKET sock) {
    ensure_started();
    SSL_CTX *ctx = SSL_CTX_new(method);
    if (!ctx) {
        netw_ssl_print_errors(sock);
        return NULL;
    }
    // Partial writes let a large send report progress record by record. The moving buffer mode
    // lets a write that had to wait be repeated from another address, as long as the bytes are the
    // same.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!_netw_ssl_server_defaults(ctx)) {
        netw_ssl_print_errors(sock);
        SSL_CTX_free(ctx);
        return NULL;
    }
    // SSL_OP_NO_TICKET from the server defaults does not stop TLS 1.3 from sending session
    // tickets; a count of zero does.
    SSL_CTX_set_num_tickets(ctx, 0);
    return ctx;
}

/* Gives the record a new context of its own, releasing one it already owned. */
void adopt_ctx(NETWORK *netw, SSL_CTX *ctx) {
    // The comparison keeps a context that is set again from being freed under the record. An SSL
    // object made from the old context holds its own reference and is not harmed by the release.
    if (netw->ctx && netw->ctx != ctx) SSL_CTX_free(netw->ctx);
    netw->ctx = ctx;
}

// For a setup that failed after adopt_ctx: the record must not keep a pointer to the freed
// context, and later settings then stop at their check for a missing one.
void drop_ctx(NETWORK *netw, SSL_CTX *ctx) {
    netw_ssl_print_errors(sock_id(netw));
    SSL_CTX_free(ctx);
    if (netw->ctx == ctx) netw->ctx = NULL;
}

/* Makes the record's ssl on ctx over its socket. FALSE with "SSL_new failed" or the errors. */
bool new_ssl(NETWORK *netw, SSL_CTX *ctx) {
    // One record holds one session, so a second handshake on it starts from nothing and the former
    // object is released first.
    if (netw->ssl) {
        SSL_free(netw->ssl);
        netw->ssl = NULL;
    }
    SSL *ssl = SSL_new(ctx);
    if (!ssl) {
        netw_add_error(netw, "SSL_new failed");
        netw_ssl_print_errors(netw->link.sock);
        return false;
    }
    // Stored before the socket is attached, so that on failure the record still owns the object
    // and a later new_ssl or netw_ssl_close_notify frees it.
    netw->ssl = ssl;
    // SSL_set_fd does not take over the socket: freeing the SSL object leaves it open, and closing
    // it remains the record's business.
    if (SSL_set_fd(ssl, netw->link.sock) != 1) {
        netw_add_error(netw, "SSL_set_fd failed");
        netw_ssl_print_errors(netw->link.sock);
        return false;
    }
    return true;
}

/* A blocking handshake that also copes with a socket left non-blocking: OpenSSL's wants are
   met with poll. The socket's own send and receive time-outs (options 4101 and 4102) bound it
   as they bound a blocking call: on a blocking socket a want means one of them ran out, and on
   a non-blocking one they bound each wait. */
bool run_handshake(NETWORK *netw, int (*step)(SSL *)) {
    for (;;) {
        // SSL_get_error also looks at the error queue; an old entry from some other call on this
        // thread would turn a plain want into a failure.
        ERR_clear_error();
        // Zeroed so that the value saved after the step can only come from the step itself.
        errno = 0;
        const int r = step(netw->ssl);
        const int sys = errno;
        if (r == 1) return true;
        const int e = SSL_get_error(netw->ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
        if (k_net_is_blocking(netw->link.sock) == 1) {
            // A signal broke the blocking call before its time-out, so the step is repeated
            // instead of being reported as timed out.
            if (sys == EINTR) continue;
            k_log(LOG_ERR, "socket %zu: TLS handshake timed out", sock_id(netw));
            return false;
        }
        const int limit_ms = e == SSL_ERROR_WANT_READ ? netw->so_rcvtimeo : netw->so_sndtimeo;
        const short events = e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        // Zero or less means no limit, which poll expects as -1. The limit counts for each wait,
        // not for the handshake as a whole: with 5000, a peer that sends a little every four
        // seconds is never timed out.
        const int ready = k_net_wait(netw->link.sock, events, limit_ms > 0 ? limit_ms : -1, NULL);
        // An interrupted wait is neither an error nor a time-out; it falls through both tests and
        // the step runs again.
        if (ready < 0 && k_net_last_error() != EINTR) return false;
        if (ready == 0) {
            k_log(LOG_ERR, "socket %zu: TLS handshake timed out", sock_id(netw));
            return false;
        }
    }
}

void log_verify_failure(NETWORK *netw) {
    // The result is also X509_V_OK when no certificate was looked at, so a handshake that failed
    // for another reason adds no line here.
    const long v = SSL_get_verify_result(netw->ssl);
    if (v != X509_V_OK)
        k_log(LOG_ERR, "socket %zu: peer certificate refused: %s", sock_id(netw), X509_verify_cert_error_string(v));
}

/* The socket of a finished handshake serves the send and receive threads, which share the SSL
   object under its lock: blocking calls would hold the lock while they wait. */
void after_handshake(NETWORK *netw) {
    if (netw->link.is_blocking) netw_set_blocking(netw, 0);
}

int sni_servername_cb(SSL *ssl, int *al, void *arg) {
    // The argument is a block on the stack of netw_ssl_server_handshake_ex, valid only while that
    // call runs.
    const NETW_SSL_HANDSHAKE_ARGS *args = static_cast<const NETW_SSL_HANDSHAKE_ARGS *>(arg);
    if (!args || !args->pick) return SSL_TLSEXT_ERR_OK;
    // NULL when the client sent no name; pick receives it as it is and decides which certificate
    // such a client gets.
    const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    K_STR *cert = NULL, *key = NULL;
    // Whatever pick stored in cert and key belongs to this callback from here on, and both ways
    // out release it. Anything but 0, or a missing text, refuses the client.
    const int rc = args->pick(name, &cert, &key, args->user_data);
    if (rc != 0 || !cert || !key || !cert->data || !key->data) {
        free_pem_pair(cert, key);
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    // The pair goes onto this one SSL object and not onto the context, since the choice is good
    // for this client only.
    const int used = _netw_ssl_use_pem(ssl, key->data, cert->data);
    free_pem_pair(cert, key);
    if (used != 0) {
        *al = SSL_AD_INTERNAL_ERROR;
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    return SSL_TLSEXT_ERR_OK;
}

/* The server's order wins: its first protocol that the client also offers. */
int alpn_select_cb(SSL *, const unsigned char **out, unsigned char *outlen, const unsigned char *in,
                   unsigned int inlen, void *arg) {
    const NETW_SSL_HANDSHAKE_ARGS *args = static_cast<const NETW_SSL_HANDSHAKE_ARGS *>(arg);
    // NOACK lets the handshake go on without a protocol agreed, so a client offering only unknown
    // ones is not turned away.
    if (!args || !args->protos || !args->count) return SSL_TLSEXT_ERR_NOACK;
    for (size_t i = 0; i < args->count; i++) {
        const char *proto = args->protos[i];
        if (!proto) continue;
        const size_t plen = strlen(proto);
        if (plen == 0 || plen > NETW_SSL_ALPN_NAME_MAX) continue;
        // The client's offer is a row of names, each behind a length byte. With "h2" and
        // "http/1.1" inlen is 12: the first name has length 2 at position 0, the next starts at 0
        // + 1 + 2 = 3 with length 8 and ends exactly at 12.
        for (unsigned int pos = 0; pos < inlen;) {
            const unsigned int len = in[pos];
            // Stops at an empty name or one that would run past the offer, so memcmp never reads
            // beyond inlen.
            if (len == 0 || pos + 1 + len > inlen) break;
            if (len == plen && memcmp(in + pos + 1, proto, plen) == 0) {
                *out = in + pos + 1;
                *outlen = (unsigned char)len;
                // The answer points into the client's own list, which OpenSSL permits here, so
                // nothing has to be allocated or kept alive.
                return SSL_TLSEXT_ERR_OK;
            }
            pos += 1 + len;
        }
    }
    return SSL_TLSEXT_ERR_NOACK;
}

/* The outcome of one SSL_read_ex / SSL_write_ex made under the lock. */
struct SslCall {
    int ok;
    // Bytes transferred; may be fewer than asked for even on success.
    size_t moved;
    int error;   /* SSL_get_error, SSL_ERROR_NONE on success */
    int sys;     /* errno right after the call */
};

SslCall ssl_call(NETWORK *netw, bool write, void *buf, size_t size, bool make_nonblocking) {
    SslCall c = {0, 0, SSL_ERROR_NONE, 0};
    // The call and its SSL_get_error stay under one lock, because the answer depends on the state
    // of the SSL object, which another thread could change in between.
    SslLock lock(netw);
    // A blocking call would keep the lock while it waits for the peer, and the thread working in
    // the other direction could not move. The switch is made under the lock because both
    // directions share is_blocking.
    if (make_nonblocking && netw->link.is_blocking) {
        if (k_net_set_blocking(netw->link.sock, 0) == 0)
            netw->link.is_blocking = 0;
        else
            k_log(LOG_ERR, "socket %zu: could not make the TLS socket non-blocking", sock_id(netw));
    }
    ERR_clear_error();
    errno = 0;
    c.ok = write ? SSL_write_ex(netw->ssl, buf, size, &c.moved) : SSL_read_ex(netw->ssl, buf, size, &c.moved);
    // Saved at once, before SSL_get_error or any logging can overwrite it.
    c.sys = errno;
    // The _ex functions report every failure as 0, so 0 is the value SSL_get_error has to be
    // given.
    if (!c.ok) c.error = SSL_get_error(netw->ssl, 0);
    return c;
}

bool is_unexpected_eof() {
    // Only peeks: the callers decide whether to clear the entry or to report its reason.
    const unsigned long e = ERR_peek_error();
    return ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// Error numbers that mean the peer is gone and not that something broke. 0 is among them because
// an end of file sets no errno; EPIPE is found only here, as reading does not cause it.
inline bool in_d_tls_write(int e) { return e == 0 || e == EPIPE || e == ECONNRESET || e == ENOTCONN || e == ESHUTDOWN; }
inline bool in_d_tls_read(int e) { return e == 0 || e == ECONNRESET || e == ENOTCONN || e == ESHUTDOWN; }

}  // namespace

/* ------------------------------------------------------------------ start and errors */

int _netw_openssl_init(void) {
    // Can be called again at any time: OpenSSL's own initialisation ignores repeats, and the mutex
    // is made only when it is missing.
    std::lock_guard<std::mutex> guard(g_init_guard);
    /* OpenSSL writes to its socket with plain write(): a peer that vanished must give EPIPE,
       not a SIGPIPE that ends the process, on records set up without a connect. */
    netw_init_wsa(1, 2, 2);
    OPENSSL_init_ssl(0, NULL);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, NULL);
    if (!g_library_mutex) {
        pthread_mutex_t *m = static_cast<pthread_mutex_t *>(OPENSSL_malloc(sizeof(pthread_mutex_t)));
        if (!m) return FALSE;
        if (pthread_mutex_init(m, NULL) != 0) {
            OPENSSL_free(m);
            return FALSE;
        }
        g_library_mutex = m;
    }
    // Stored last, so a thread that reads 1 without the guard knows that everything above is done.
    g_started.store(1);
    return TRUE;
}

int netw_init_openssl(void) {
    ensure_started();
    return TRUE;
}

int netw_unload_openssl(void) {
    // Undoes only what this module keeps, the mutex and the mark. OpenSSL itself stays loaded, so
    // contexts and sessions that exist are not touched.
    std::lock_guard<std::mutex> guard(g_init_guard);
    if (g_started.load() == 1 && g_library_mutex) {
        pthread_mutex_destroy(g_library_mutex);
        OPENSSL_free(g_library_mutex);
        g_library_mutex = nullptr;
    }
    g_started.store(0);
    return TRUE;
}

int netw_ssl_print_errors(SOCKET sock) {
    // Used for its effect, which is to log and empty the queue; the 0 it returns carries no
    // result.
    take_reason(sock, true, NULL);
    return 0;
}

char *netw_ssl_errors_text(void) {
    K_BIO_PTR bio(BIO_new(BIO_s_mem()));
    if (!bio) return NULL;
    // Printing takes the entries out, so a second call gives an empty text unless new errors were
    // queued.
    ERR_print_errors(bio.get());
    char *data = NULL;
    const long len = BIO_get_mem_data(bio.get(), &data);
    // The zeroed extra byte ends the string, and an empty queue gives "" and not NULL. The caller
    // releases the text with free.
    char *out = static_cast<char *>(calloc((size_t)(len > 0 ? len : 0) + 1, 1));
    if (out && len > 0) memcpy(out, data, (size_t)len);
    return out;
}

/* ------------------------------------------------------------------ client context */

int netw_ssl_start_client(NETWORK *netw) {
    __k_assert(netw, return FALSE);
    ensure_started();
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    /* OpenSSL's default paths stand for the system store here; they also follow SSL_CERT_FILE
       and SSL_CERT_DIR. */
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
    // Verification is on from the start; a client that wants none has to say so with
    // netw_ssl_set_verify before its handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    adopt_ctx(netw, ctx);
    netw->method = TLS_client_method();
    // The TLS functions are in place before there is an SSL object; until a handshake makes one
    // they refuse to send or receive, so nothing leaves in plain text by way of them.
    netw_ssl_use_transport(netw);
    return TRUE;
}

int netw_ssl_set_ca(NETWORK *netw, const char *ca_file, const char *ca_path) {
    __k_assert(netw, return FALSE);
    __k_assert(netw->ctx, k_log(LOG_ERR, "SSL context not initialized, call netw_set_crypto first"); return FALSE);
    if (!ca_file && !ca_path) {
        k_log(LOG_ERR, "At least one of ca_file or ca_path must be specified");
        return FALSE;
    }
    // Adds to the authorities already in the context and does not replace them: certificates that
    // the default paths vouch for are still accepted.
    if (SSL_CTX_load_verify_locations(netw->ctx, ca_file, ca_path) != 1) {
        NETW_SSL_FAIL(netw, "Failed to load CA from file=%s path=%s", or_null(ca_file), or_null(ca_path));
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    return TRUE;
}

int netw_ssl_set_verify(NETWORK *netw, int enable) {
    __k_assert(netw, return FALSE);
    __k_assert(netw->ctx, k_log(LOG_ERR, "SSL context not initialized, call netw_set_crypto first"); return FALSE);
    if (!enable)
        k_log(LOG_WARNING, "socket %zu: TLS peer verification is off: any certificate will be accepted",
              sock_id(netw));
    // Reaches only SSL objects made later. The mode is read back from the object in
    // _netw_ssl_expect_peer, where it decides whether a missing name is fatal.
    SSL_CTX_set_verify(netw->ctx, enable ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, NULL);
    return TRUE;
}

int netw_ssl_set_versions(NETWORK *netw, int min_version, int max_version) {
    __k_assert(netw, return FALSE);
    __k_assert(netw->ctx, k_log(LOG_ERR, "SSL context not initialized, call netw_set_crypto first"); return FALSE);
    // 0 leaves that bound as it was; handed to OpenSSL it would mean the lowest version the
    // library supports. When the upper bound is refused afterwards, the lower one has already
    // taken effect.
    if (min_version != 0 && SSL_CTX_set_min_proto_version(netw->ctx, min_version) != 1) {
        k_log(LOG_ERR, "SSL_CTX_set_min_proto_version(%d) failed", min_version);
        return FALSE;
    }
    if (max_version != 0 && SSL_CTX_set_max_proto_version(netw->ctx, max_version) != 1) {
        k_log(LOG_ERR, "SSL_CTX_set_max_proto_version(%d) failed", max_version);
        return FALSE;
    }
    return TRUE;
}

int netw_ssl_set_ciphers(NETWORK *netw, const char *cipher_list, const char *ciphersuites) {
    __k_assert(netw, return FALSE);
    __k_assert(netw->ctx, k_log(LOG_ERR, "SSL context not initialized, call netw_set_crypto first"); return FALSE);
    // The first list governs TLS 1.2 and older, the second TLS 1.3; OpenSSL keeps them apart, so
    // setting one leaves the other alone. NULL or an empty text keeps the present choice.
    if (cipher_list && cipher_list[0] && SSL_CTX_set_cipher_list(netw->ctx, cipher_list) != 1) {
        k_log(LOG_ERR, "SSL_CTX_set_cipher_list(%s) failed: no cipher matched", cipher_list);
        ERR_clear_error();
        return FALSE;
    }
    if (ciphersuites && ciphersuites[0] && SSL_CTX_set_ciphersuites(netw->ctx, ciphersuites) != 1) {
        k_log(LOG_ERR, "SSL_CTX_set_ciphersuites(%s) failed", ciphersuites);
        ERR_clear_error();
        return FALSE;
    }
    return TRUE;
}

int netw_ssl_set_client_cert(NETWORK *netw, const char *cert_file, const char *key_file) {
    __k_assert(netw, return FALSE);
    __k_assert(netw->ctx, k_log(LOG_ERR, "SSL context not initialized"); return FALSE);
    __k_assert(cert_file, return FALSE);
    // One PEM file may hold both parts, in which case the certificate file is read again for the
    // key.
    const char *key = key_file ? key_file : cert_file;
    // The certificate has to go in first: OpenSSL compares a key with the certificate already
    // loaded, and key_mismatch_queued below relies on that comparison to tell a wrong key from an
    // unreadable file.
    if (SSL_CTX_use_certificate_chain_file(netw->ctx, cert_file) != 1) {
        NETW_SSL_FAIL(netw, "Failed to load client certificate from %s", cert_file);
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    if (SSL_CTX_use_PrivateKey_file(netw->ctx, key, SSL_FILETYPE_PEM) != 1) {
        if (key_mismatch_queued())
            NETW_SSL_FAIL(netw, "Client certificate and private key do not match");
        else
            NETW_SSL_FAIL(netw, "Failed to load client private key from %s", key);
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    if (SSL_CTX_check_private_key(netw->ctx) != 1) {
        NETW_SSL_FAIL(netw, "Client certificate and private key do not match");
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    return TRUE;
}

int netw_ssl_set_alpn(NETWORK *netw, const char **protos, size_t count) {
    __k_assert(netw, return FALSE);
    __k_assert(protos, return FALSE);
    __k_assert(netw->ctx, k_log(LOG_ERR, "SSL context not initialized, call netw_ssl_start_client first");
               return FALSE);
    // Built in the form sent on the wire, each name behind its length byte: "h2" and "http/1.1"
    // become 2, h2, 8, http/1.1, which makes 1 + 2 + 1 + 8 = 12 bytes.
    unsigned char list[NETW_SSL_ALPN_LIST_MAX];
    size_t used = 0;
    bool valid = count > 0;
    for (size_t i = 0; valid && i < count; i++) {
        const size_t len = protos[i] ? strlen(protos[i]) : 0;
        // A NULL entry counts as length 0 and is refused like an empty one. The sum includes the
        // length byte, so neither write below can pass the end of the list.
        if (len == 0 || len > NETW_SSL_ALPN_NAME_MAX || used + 1 + len > sizeof(list)) {
            valid = false;
            break;
        }
        list[used++] = (unsigned char)len;
        memcpy(list + used, protos[i], len);
        used += len;
    }
    if (!valid) {
        k_log(LOG_ERR, "invalid ALPN protocol list");
        return FALSE;
    }
    /* This call alone answers 0 for success. */
    if (SSL_CTX_set_alpn_protos(netw->ctx, list, (unsigned int)used) != 0) {
        k_log(LOG_ERR, "OpenSSL refused the ALPN protocol list");
        return FALSE;
    }
    return TRUE;
}

/* ------------------------------------------------------------------ client handshakes */

int _netw_ssl_expect_peer(NETWORK *netw, SSL *ssl, const char *server_name) {
    __k_assert(netw, return FALSE);
    __k_assert(ssl, return FALSE);
    const bool named = server_name && server_name[0];
    // Tells a server with several certificates which one to send. A failure is only logged, since
    // the check of the certificate below does not depend on it.
    if (named && SSL_set_tlsext_host_name(ssl, server_name) != 1) {
        k_log(LOG_ERR, "socket %zu: could not send the server name %s", sock_id(netw), server_name);
        ERR_clear_error();
    }
    const bool verifying = (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) != 0;
    /* Without a name the certificate must at least be the one of the address we reached. */
    const char *expected = named ? server_name : netw->link.ip;
    if (!expected || !expected[0]) {
        // With verification off there is nothing to compare, so a missing name does not matter.
        if (!verifying) return TRUE;
        k_log(LOG_ERR, "socket %zu: no peer name or address to check the certificate against", sock_id(netw));
        return FALSE;
    }
    int set;
    // Addresses and names are kept in different entries of a certificate, so each kind needs its
    // own check; an address set as a host name would be compared with the wrong entries.
    if (is_ip_literal(expected)) {
        set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), expected);
        if (set != 1) k_log(LOG_ERR, "netw_ssl_do_handshake: could not set the expected peer IP %s", expected);
    } else {
        // A star must stand for a whole label: "*.example.com" still matches, "w*.example.com" no
        // longer does.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        set = SSL_set1_host(ssl, expected);
        if (set != 1) k_log(LOG_ERR, "netw_ssl_do_handshake: could not set the expected peer name %s", expected);
    }
    if (set == 1) return TRUE;
    ERR_clear_error();
    /* A verifying handshake that cannot check the name would accept any valid certificate. */
    return verifying ? FALSE : TRUE;
}

int netw_ssl_do_handshake(NETWORK *netw, const char *server_name) {
    __k_assert(netw, return FALSE);
    __k_assert(netw->ctx, k_log(LOG_ERR, "netw_ssl_do_handshake: no SSL context"); return FALSE);
    if (!new_ssl(netw, netw->ctx)) return FALSE;
    // Has to come before the handshake, because OpenSSL checks the name as part of verifying the
    // chain while SSL_connect runs.
    bool ok = _netw_ssl_expect_peer(netw, netw->ssl, server_name);
    if (ok) ok = run_handshake(netw, SSL_connect);
    if (!ok) {
        k_log(LOG_ERR, "SSL handshake failed");
        log_verify_failure(netw);
        // Logs and empties the queue, and yields the one reason that goes into the connection's
        // own error text.
        const char *reason = take_reason(netw->link.sock, true, "unknown error");
        netw_add_error(netw, "SSL handshake failed for %s:%s: %s", or_null(netw->link.ip), or_null(netw->link.port),
                       reason);
        return FALSE;
    }
    k_log(LOG_DEBUG, "SSL handshake completed with %s:%s", or_null(netw->link.ip), or_null(netw->link.port));
    after_handshake(netw);
    return TRUE;
}

int netw_ssl_handshake_once(NETWORK *netw, const char *server_name) {
    __k_assert(netw, return NETW_HANDSHAKE_FAILED);
    __k_assert(netw->ctx, k_log(LOG_ERR, "netw_ssl_handshake_once: no SSL context"); return NETW_HANDSHAKE_FAILED);
    // Only the first call sets things up. Later ones just take the next step, and the server_name
    // they bring is ignored.
    if (netw->ssl) return _netw_ssl_handshake_step(netw);
    if (!new_ssl(netw, netw->ctx)) return NETW_HANDSHAKE_FAILED;
    // SSL_do_handshake, unlike SSL_connect, does not say which side it plays, so the role must be
    // fixed beforehand.
    SSL_set_connect_state(netw->ssl);
    if (!_netw_ssl_expect_peer(netw, netw->ssl, server_name)) return NETW_HANDSHAKE_FAILED;
    // A step must return when the peer is slow, which a blocking socket would not allow.
    if (!netw_set_blocking(netw, 0)) return NETW_HANDSHAKE_FAILED;
    return _netw_ssl_handshake_step(netw);
}

int _netw_ssl_handshake_step(NETWORK *netw) {
    __k_assert(netw, return NETW_HANDSHAKE_FAILED);
    __k_assert(netw->ssl, return NETW_HANDSHAKE_FAILED);
    int r, e, saved_errno;
    {
        // The lock covers just the step and the reading of its result; logging and error texts
        // come after it is released.
        SslLock lock(netw);
        ERR_clear_error();
        errno = 0;
        r = SSL_do_handshake(netw->ssl);
        saved_errno = errno;
        e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(netw->ssl, r);
    }
    if (r == 1) return NETW_HANDSHAKE_DONE;
    // A want is the normal answer of an unfinished handshake: the caller waits for that event on
    // the socket and calls again.
    if (e == SSL_ERROR_WANT_READ) return NETW_TRANSPORT_WANT_READ;
    if (e == SSL_ERROR_WANT_WRITE) return NETW_TRANSPORT_WANT_WRITE;
    // The entries are not logged one by one here, since the single line below carries reason,
    // error code and errno together.
    const char *reason = take_reason(netw->link.sock, false, NULL);
    netw_add_error(netw, "TLS handshake failed for %s:%s: %s", or_null(netw->link.ip), or_null(netw->link.port),
                   reason ? reason : "unknown error");
    const char *why = reason                         ? reason
                      : e == SSL_ERROR_ZERO_RETURN   ? "peer closed"
                      : e == SSL_ERROR_SYSCALL       ? "syscall/EOF"
                                                     : "no reason";
    k_log(LOG_ERR, "socket %zu: non-blocking TLS handshake failed (SSL_get_error %d, %s, errno %d)", sock_id(netw), e,
          why, saved_errno);
    log_verify_failure(netw);
    return NETW_HANDSHAKE_FAILED;
}

int netw_ssl_get_verify_result(NETWORK *netw, const char *hostname, char *out, size_t out_size) {
    // Emptied before any check can return, so the caller never reads an old text; an empty text
    // together with TRUE means that all was in order.
    if (out && out_size) out[0] = 0;
    __k_assert(netw, return FALSE);
    __k_assert(netw->ssl, return FALSE);
    auto say = [out, out_size](const char *text) {
        if (out && out_size) snprintf(out, out_size, "%s", text);
    };
    SslLock lock(netw);
    K_X509_PTR peer(SSL_get1_peer_certificate(netw->ssl));
    if (!peer) {
        say("no peer certificate");
        return FALSE;
    }
    // The chain is verified afresh against a store of its own with the default paths. Authorities
    // added with netw_ssl_set_ca do not count here, and the result does not depend on whether the
    // handshake verified.
    K_OSSL_PTR<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    K_OSSL_PTR<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
    if (!store || !ctx) {
        say("out of memory");
        return FALSE;
    }
    X509_STORE_set_default_paths(store.get());
    ERR_clear_error();
    // The chain the peer sent serves only to build a path; trust comes from the store alone.
    if (X509_STORE_CTX_init(ctx.get(), store.get(), peer.get(), SSL_get_peer_cert_chain(netw->ssl)) != 1) {
        say("verify init failed");
        return FALSE;
    }
    /* The peer is checked for the role it plays: a server we reached, or a client of ours. */
    X509_STORE_CTX_set_purpose(ctx.get(), SSL_is_server(netw->ssl) ? X509_PURPOSE_SSL_CLIENT : X509_PURPOSE_SSL_SERVER);
    const bool chain_ok = X509_verify_cert(ctx.get()) == 1;
    // The chain's error is written first and a wrong name does not replace it, so out names the
    // more basic failure when both occur.
    if (!chain_ok) say(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    bool name_ok = true;
    if (hostname && hostname[0]) {
        name_ok = is_ip_literal(hostname) ? X509_check_ip_asc(peer.get(), hostname, 0) == 1
                                          : X509_check_host(peer.get(), hostname, 0, 0, NULL) == 1;
        if (!name_ok && chain_ok && out && out_size) snprintf(out, out_size, "hostname mismatch for %s", hostname);
    }
    ERR_clear_error();
    return chain_ok && name_ok ? TRUE : FALSE;
}

int netw_ssl_get_alpn(NETWORK *netw, char *out, size_t out_size) {
    if (out && out_size) out[0] = 0;
    __k_assert(netw, return FALSE);
    __k_assert(out, return FALSE);
    if (!netw->ssl || out_size <= 1) return FALSE;
    const unsigned char *data = NULL;
    unsigned int len = 0;
    {
        SslLock lock(netw);
        SSL_get0_alpn_selected(netw->ssl, &data, &len);
        // A name that does not fit together with its terminator is refused and not cut, because a
        // shortened protocol name would be a different one.
        if (!data || len == 0 || len >= out_size) return FALSE;
        // The name lies inside the SSL object and has no terminator, so it is copied while the
        // lock is held and ended afterwards.
        memcpy(out, data, len);
    }
    out[len] = 0;
    return TRUE;
}

/* ------------------------------------------------------------------ server contexts */

int _netw_ssl_server_defaults(SSL_CTX *ctx) {
    __k_assert(ctx, return FALSE);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    // Covers the tickets of TLS 1.2; those of TLS 1.3 are switched off by make_server_ctx.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_set_min_proto_version(ctx, NETW_SSL_SERVER_MIN_VERSION) != 1) {
        k_log(LOG_ERR, "SSL_CTX_set_min_proto_version(TLS 1.2) failed");
        return FALSE;
    }
    // Affects TLS 1.2 and older only; the TLS 1.3 suites keep OpenSSL's defaults.
    if (SSL_CTX_set_cipher_list(ctx, NETW_SSL_SERVER_CIPHERS) != 1) {
        k_log(LOG_ERR, "SSL_CTX_set_cipher_list(secure defaults) failed");
        return FALSE;
    }
    if (SSL_CTX_set1_groups_list(ctx, NETW_SSL_SERVER_GROUPS) != 1) {
        k_log(LOG_ERR, "SSL_CTX_set1_groups_list(secure defaults) failed");
        return FALSE;
    }
    return TRUE;
}

SSL_CTX *netw_ssl_server_ctx_new(const char *key_file, const char *cert_chain_file) {
    __k_assert(key_file, return NULL);
    __k_assert(cert_chain_file, return NULL);
    // No connection exists yet, so 0 is passed merely as the socket number shown in the log.
    SSL_CTX *ctx = make_server_ctx(TLS_server_method(), 0);
    if (!ctx) return NULL;
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_chain_file) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        k_log(LOG_ERR, "netw_ssl_server_ctx_new: cannot load %s / %s, or they do not match", cert_chain_file, key_file);
        netw_ssl_print_errors(0);
        SSL_CTX_free(ctx);
        return NULL;
    }
    // The caller's to free. One such context can serve many connections through
    // netw_ssl_server_handshake_once, as each SSL object takes its own reference.
    return ctx;
}

int netw_set_crypto(NETWORK *netw, const char *key, const char *certificate) {
    __k_assert(netw, return FALSE);
    if (key && key[0]) {
        // Copied before the old name is freed, so that running out of memory leaves the record as
        // it was.
        char *copy = strdup(key);
        if (!copy) {
            k_log(LOG_ERR, "strdup failed for key in netw_set_crypto");
            return FALSE;
        }
        free(netw->key);
        netw->key = copy;
    }
    if (certificate && certificate[0]) {
        char *copy = strdup(certificate);
        if (!copy) {
            k_log(LOG_ERR, "strdup failed for certificate in netw_set_crypto");
            return FALSE;
        }
        free(netw->certificate);
        netw->certificate = copy;
    }
    /* A context is made only when both names are given, even empty ones (which then fail). */
    if (!key || !certificate) return TRUE;

    SSL_CTX *ctx = make_server_ctx(TLS_method(), netw->link.sock);
    if (!ctx) return FALSE;
    netw->method = TLS_method();
    // The new context replaces the old one before anything is loaded into it. A failure below
    // therefore leaves the record with no context at all, not with the earlier one.
    adopt_ctx(netw, ctx);
    if (SSL_CTX_load_verify_locations(ctx, NULL, NETW_SSL_CERT_DIR) != 1) {
        k_log(LOG_ERR, "netw_set_crypto: cannot use the trust anchors of %s", NETW_SSL_CERT_DIR);
        drop_ctx(netw, ctx);
        return FALSE;
    }
    // Takes only the first certificate of the file; netw_set_crypto_chain is the call that also
    // sends intermediates.
    if (SSL_CTX_use_certificate_file(ctx, certificate, SSL_FILETYPE_PEM) != 1) {
        k_log(LOG_ERR, "netw_set_crypto: cannot load the certificate %s", certificate);
        drop_ctx(netw, ctx);
        return FALSE;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
        if (key_mismatch_queued())
            k_log(LOG_ERR, "Private key does not match the certificate");
        else
            k_log(LOG_ERR, "netw_set_crypto: cannot load the private key %s", key);
        drop_ctx(netw, ctx);
        return FALSE;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        k_log(LOG_ERR, "Private key does not match the certificate");
        drop_ctx(netw, ctx);
        return FALSE;
    }
    // Reached only when certificate and key are loaded and match, so a failed setup does not
    // switch the record over to TLS.
    netw_ssl_use_transport(netw);
    return TRUE;
}

int netw_set_crypto_pem(NETWORK *netw, const char *key_pem, const char *cert_pem) {
    __k_assert(netw, return FALSE);
    __k_assert(key_pem, return FALSE);
    __k_assert(cert_pem, return FALSE);
    SSL_CTX *ctx = make_server_ctx(TLS_method(), netw->link.sock);
    if (!ctx) return FALSE;
    netw->method = TLS_method();
    adopt_ctx(netw, ctx);
    // Each failure logs its text, gives up the context and yields FALSE, so the steps below can
    // leave in one statement.
    auto fail = [netw, ctx](const char *text) {
        k_log(LOG_ERR, "%s", text);
        drop_ctx(netw, ctx);
        return FALSE;
    };
    // The BIO reads the caller's text in place without copying it; -1 means up to the terminating
    // zero.
    K_BIO_PTR cert_bio(BIO_new_mem_buf(cert_pem, -1));
    if (!cert_bio) return fail("Failed to create BIO for certificate PEM");
    K_X509_PTR cert(PEM_read_bio_X509(cert_bio.get(), NULL, NULL, NULL));
    if (!cert) return fail("Failed to parse certificate PEM");
    // The context takes its own reference, so the local pointer may release the certificate at the
    // end of the function.
    if (SSL_CTX_use_certificate(ctx, cert.get()) != 1) return fail("SSL_CTX_use_certificate refused the certificate");
    K_BIO_PTR key_bio(BIO_new_mem_buf(key_pem, -1));
    if (!key_bio) return fail("Failed to create BIO for key PEM");
    // The callback supplies an empty passphrase, so an encrypted key fails to parse and no thread
    // hangs at a prompt.
    K_EVP_PKEY_PTR key(PEM_read_bio_PrivateKey(key_bio.get(), NULL, no_passphrase, NULL));
    if (!key) return fail("Failed to parse private key PEM");
    if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return fail("Private key does not match the certificate");
    if (SSL_CTX_check_private_key(ctx) != 1) return fail("Private key does not match the certificate");
    netw_ssl_use_transport(netw);
    return TRUE;
}

int netw_set_crypto_chain(NETWORK *netw, const char *key, const char *certificate, const char *ca_file) {
    __k_assert(netw, return FALSE);
    __k_assert(key, return FALSE);
    __k_assert(certificate, return FALSE);
    __k_assert(ca_file, return FALSE);
    if (!netw_set_crypto(netw, key, certificate)) return FALSE;
    // Loads the same file once more, this time with the certificates behind the first one, which
    // netw_set_crypto left out.
    if (SSL_CTX_use_certificate_chain_file(netw->ctx, certificate) != 1) {
        k_log(LOG_ERR, "Failed to load certificate chain from %s", certificate);
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    // Checked again because the certificate was just replaced after the key had been matched with
    // it.
    if (SSL_CTX_check_private_key(netw->ctx) != 1) {
        k_log(LOG_ERR, "Private key does not match the certificate");
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    if (SSL_CTX_load_verify_locations(netw->ctx, ca_file, NULL) != 1) {
        k_log(LOG_ERR, "Failed to load CA file %s", ca_file);
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    return TRUE;
}

int netw_set_crypto_chain_pem(NETWORK *netw, const char *key_pem, const char *cert_pem, const char *ca_pem) {
    __k_assert(netw, return FALSE);
    __k_assert(key_pem, return FALSE);
    __k_assert(cert_pem, return FALSE);
    __k_assert(ca_pem, return FALSE);
    if (!netw_set_crypto_pem(netw, key_pem, cert_pem)) return FALSE;
    K_BIO_PTR ca_bio(BIO_new_mem_buf(ca_pem, -1));
    if (!ca_bio) {
        k_log(LOG_ERR, "Failed to create BIO for CA PEM");
        return FALSE;
    }
    // The store belongs to the context and must not be freed here.
    X509_STORE *store = SSL_CTX_get_cert_store(netw->ctx);
    if (!store) {
        k_log(LOG_ERR, "Failed to get certificate store from SSL context");
        return FALSE;
    }
    int loaded = 0;
    for (;;) {
        K_X509_PTR ca(PEM_read_bio_X509(ca_bio.get(), NULL, NULL, NULL));
        // NULL marks the end of the text as well as a block that cannot be read; what was loaded
        // before it stays.
        if (!ca) break;
        if (X509_STORE_add_cert(store, ca.get()) != 1) {
            k_log(LOG_ERR, "Failed to add CA certificate to store");
            netw_ssl_print_errors(netw->link.sock);
            return FALSE;
        }
        loaded++;
    }
    ERR_clear_error(); /* the end of the text reads as an error */
    // A text without a single certificate is an error: going on would leave peers to be checked
    // without the authority the caller meant to give.
    if (loaded == 0) {
        k_log(LOG_ERR, "No CA certificates were loaded from PEM string");
        return FALSE;
    }
    K_BIO_PTR chain_bio(BIO_new_mem_buf(cert_pem, -1));
    if (chain_bio) {
        // Read only to move past it, since netw_set_crypto_pem has already installed the first
        // certificate; what follows it in the text is the chain to send.
        K_X509_PTR leaf(PEM_read_bio_X509(chain_bio.get(), NULL, NULL, NULL));
        for (;;) {
            K_X509_PTR extra(PEM_read_bio_X509(chain_bio.get(), NULL, NULL, NULL));
            if (!extra) break;
            if (SSL_CTX_add1_chain_cert(netw->ctx, extra.get()) != 1) {
                k_log(LOG_ERR, "Failed to add chain certificate");
                netw_ssl_print_errors(netw->link.sock);
            }
        }
        ERR_clear_error();
    }
    return TRUE;
}

int netw_set_crypto_pem_ctx(NETWORK *netw, K_STR *key_pem, K_STR *cert_pem) {
    __k_assert(netw, return FALSE);
    __k_assert(netw->ssl, return FALSE);
    __k_assert(key_pem && key_pem->data, return FALSE);
    __k_assert(cert_pem && cert_pem->data, return FALSE);
    // Changes this connection's SSL object and leaves the context alone, so other connections are
    // not affected. The helper answers 0 for success, unlike the functions around it.
    if (_netw_ssl_use_pem(netw->ssl, key_pem->data, cert_pem->data) != 0) {
        netw_ssl_print_errors(netw->link.sock);
        return FALSE;
    }
    return TRUE;
}

int _netw_ssl_use_pem(SSL *ssl, const char *key_pem, const char *cert_pem) {
    if (!ssl || !key_pem || !cert_pem) return -1;
    K_BIO_PTR cert_bio(BIO_new_mem_buf(cert_pem, -1));
    K_X509_PTR cert(cert_bio ? PEM_read_bio_X509(cert_bio.get(), NULL, NULL, NULL) : NULL);
    // The certificate is set before the key so that the key can be checked against it. On failure
    // the queue is left as it is, for the caller to log.
    if (!cert || SSL_use_certificate(ssl, cert.get()) != 1) return -1;
    K_BIO_PTR key_bio(BIO_new_mem_buf(key_pem, -1));
    K_EVP_PKEY_PTR key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), NULL, no_passphrase, NULL) : NULL);
    if (!key || SSL_use_PrivateKey(ssl, key.get()) != 1 || SSL_check_private_key(ssl) != 1) return -1;
    /* Certificates after the leaf are its chain: a peer that only trusts the root needs them. */
    for (;;) {
        // Goes on reading where the leaf ended, as it is still the same BIO.
        K_X509_PTR extra(PEM_read_bio_X509(cert_bio.get(), NULL, NULL, NULL));
        if (!extra) break;
        if (SSL_add1_chain_cert(ssl, extra.get()) != 1) return -1;
    }
    ERR_clear_error();
    return 0;
}

const char *netw_ssl_get_sni(NETWORK *netw) {
    __k_assert(netw, return NULL);
    if (!netw->ssl) return NULL;
    SslLock lock(netw);
    // The text belongs to the SSL object: it must be copied if it is needed after
    // netw_ssl_close_notify or another handshake.
    return SSL_get_servername(netw->ssl, TLSEXT_NAMETYPE_host_name);
}

/* ------------------------------------------------------------------ server handshakes */

int netw_ssl_server_handshake_ex(NETWORK *netw, NETW_SSL_SNI_PICK pick, void *user_data, const char **protos,
                                 size_t count) {
    __k_assert(netw, return FALSE);
    __k_assert(pick, return FALSE);
    // Each call builds a context of its own, without a certificate: that one comes from pick
    // during the handshake, by way of sni_servername_cb.
    SSL_CTX *ctx = make_server_ctx(TLS_method(), netw->link.sock);
    if (!ctx) return FALSE;
    netw->method = TLS_method();
    adopt_ctx(netw, ctx);
    NETW_SSL_HANDSHAKE_ARGS args = {pick, user_data, protos, count};
    SSL_CTX_set_tlsext_servername_callback(ctx, sni_servername_cb);
    SSL_CTX_set_tlsext_servername_arg(ctx, &args);
    // Without a list no callback is set, and a client's protocol offer simply goes unanswered.
    if (protos && count) SSL_CTX_set_alpn_select_cb(ctx, alpn_select_cb, &args);
    if (!new_ssl(netw, ctx)) return FALSE;
    netw_ssl_use_transport(netw);
    const bool done = run_handshake(netw, SSL_accept);
    /* The argument block dies with this call: no later callback may see it. */
    SSL_CTX_set_tlsext_servername_arg(ctx, NULL);
    // Cleared on success and on failure alike, before either return, because the context stays
    // with the record.
    SSL_CTX_set_alpn_select_cb(ctx, NULL, NULL);
    if (!done) {
        const char *reason = take_reason(netw->link.sock, true, "unknown error");
        netw_add_error(netw, "TLS handshake failed for %s:%s: %s", or_null(netw->link.ip), or_null(netw->link.port),
                       reason);
        return FALSE;
    }
    after_handshake(netw);
    return TRUE;
}

int netw_ssl_server_handshake(NETWORK *netw, NETW_SSL_SNI_PICK pick, void *user_data) {
    return netw_ssl_server_handshake_ex(netw, pick, user_data, NULL, 0);
}

int netw_ssl_server_handshake_once(NETWORK *netw, SSL_CTX *ctx) {
    __k_assert(netw, return NETW_HANDSHAKE_FAILED);
    __k_assert(ctx, k_log(LOG_ERR, "netw_ssl_server_handshake_once: no SSL context"); return NETW_HANDSHAKE_FAILED);
    // The first call sets up the session and later ones only step. The context passed in is not
    // stored in the record, so it remains the caller's and can be shared.
    if (!netw->ssl) {
        SSL *ssl = SSL_new(ctx);
        if (!ssl) {
            netw_add_error(netw, "SSL_new failed");
            netw_ssl_print_errors(netw->link.sock);
            return NETW_HANDSHAKE_FAILED;
        }
        netw->ssl = ssl;
        if (SSL_set_fd(ssl, netw->link.sock) != 1) {
            netw_ssl_print_errors(netw->link.sock);
            return NETW_HANDSHAKE_FAILED;
        }
        SSL_set_accept_state(ssl);
        netw_ssl_use_transport(netw);
        if (!netw_set_blocking(netw, 0)) return NETW_HANDSHAKE_FAILED;
    }
    return _netw_ssl_handshake_step(netw);
}

/* ------------------------------------------------------------------ shared steps */

void netw_ssl_use_transport(NETWORK *netw) {
    // These five belong together: code elsewhere, such as the event client, looks at crypto_algo
    // to choose its functions, while other callers go through the pointers.
    netw->crypto_algo = NETW_ENCRYPT_OPENSSL;
    netw->send_data_fn = send_ssl_data;
    netw->recv_data_fn = recv_ssl_data;
    netw->send_once_fn = send_ssl_data_once;
    netw->recv_once_fn = recv_ssl_data_once;
}

void netw_ssl_close_notify(NETWORK *netw, int nb_running_threads) {
    __k_assert(netw, return);
    // A record without a session has nothing to say goodbye to; for a server record this is the
    // usual state of its listening socket.
    if (!netw->ssl) {
        if (netw->mode == NETW_SERVER)
            k_log(LOG_DEBUG, "listening socket %zu has no SSL handle (expected)", sock_id(netw));
        else
            k_log(LOG_ERR, "SSL handle of socket %zu was already NULL", sock_id(netw));
        return;
    }
    // Kept to the end of the function, the wait for the peer included, so no other thread can use
    // the SSL object while it is shut down and freed.
    SslLock lock(netw);
    SSL *ssl = netw->ssl;
    if (nb_running_threads > 0)
        k_log(LOG_WARNING, "netw %zu: forcing bidirectional SSL_shutdown with %d threads still running", sock_id(netw),
              nb_running_threads);
    /* A blocking second shutdown would wait for the peer's close_notify for ever. */
    if (netw->link.is_blocking && k_net_set_blocking(netw->link.sock, 0) == 0) netw->link.is_blocking = 0;
    ERR_clear_error();
    // OpenSSL treats a shutdown in the middle of a handshake as an error, so it is skipped and
    // counted as done.
    int r = SSL_in_init(ssl) ? 1 : SSL_shutdown(ssl);
    int e = SSL_ERROR_NONE;
    if (r < 0) e = SSL_get_error(ssl, r);
    if (r == 0) {
        /* Our close_notify is out; read (and drop) what the peer still sends until its own
           arrives, for a bounded time. */
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(NETW_SSL_CLOSE_NOTIFY_WAIT_MSEC);
        char scratch[4096];
        for (;;) {
            size_t n = 0;
            ERR_clear_error();
            if (SSL_read_ex(ssl, scratch, sizeof(scratch), &n)) continue;
            e = SSL_get_error(ssl, 0);
            // This is how the peer's close_notify shows up in a read: both directions are now
            // closed and the shutdown is complete.
            if (e == SSL_ERROR_ZERO_RETURN) {
                r = 1;
                e = SSL_ERROR_NONE;
                break;
            }
            r = -1;
            // Any other error means that no close_notify will come, so waiting longer is
            // pointless.
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
            // Each wait gets only what remains of the total, so a peer that keeps sending small
            // pieces cannot extend it by making the socket ready again and again.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (k_net_wait(netw->link.sock, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, (int)left.count(), NULL) < 0 &&
                k_net_last_error() != EINTR)
                break;
        }
    }
    if (r < 0) {
        if (nb_running_threads > 0)
            k_log(LOG_ERR, "netw %zu: SSL_shutdown() failed with %d threads still running: %d", sock_id(netw),
                  nb_running_threads, e);
        else if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            k_log(LOG_DEBUG, "SSL_shutdown() would block on non-blocking socket %zu: %d", sock_id(netw), e);
        else if (e == SSL_ERROR_SSL || e == SSL_ERROR_SYSCALL)
            k_log(LOG_DEBUG, "SSL_shutdown() peer already closed: %d", e);
        else
            k_log(LOG_ERR, "SSL_shutdown() failed: %d", e);
    }
    // Leftover entries would otherwise be blamed on the next connection this thread works on.
    ERR_clear_error();
    SSL_free(ssl);
    // Later sends and receives find no session and return an error instead of touching freed
    // memory.
    netw->ssl = NULL;
}

/* ------------------------------------------------------------------ transport */

ssize_t send_ssl_data(NETWORK *netw, const char *buf, size_t size) {
    __k_assert(netw, return NETW_TRANSPORT_ERROR);
    __k_assert(buf, return NETW_TRANSPORT_ERROR);
    SSL *ssl = netw->ssl;
    __k_assert(ssl, return NETW_TRANSPORT_ERROR);
    if (size == 0) {
        NETW_SSL_FAIL(netw, "Send of 0 is unsupported.");
        return NETW_TRANSPORT_ERROR;
    }
    // The lambda makes one attempt from offset done and returns the bytes it moved, 0 after a
    // wait, or a transport code that ends the transfer. Of 10000 bytes with 4096 moved, the next
    // attempt starts at buf + 4096 with 5904 left.
    return k_net_move_all(size, [&](size_t done) -> ssize_t {
        const SslCall c = ssl_call(netw, true, const_cast<char *>(buf) + done, size - done, true);
        if (c.ok) return (ssize_t)c.moved;
        // A write may have to wait for input, and a read for room to send, because TLS exchanges
        // messages of its own in between; the event follows OpenSSL's answer and not the direction
        // of the data.
        if (c.error == SSL_ERROR_WANT_READ || c.error == SSL_ERROR_WANT_WRITE) {
            // Waits with the lock released, so the receiving thread can work meanwhile, and in
            // slices, after each of which the write is tried again.
            if (wait_socket(netw, c.error, NETW_SSL_WAIT_SLICE_MSEC) == 0) return 0;
            NETW_SSL_FAIL(netw, "socket %zu SSL_write syscall error: %s", sock_id(netw), SysText(k_net_last_error()).buf);
            return NETW_TRANSPORT_ERROR;
        }
        // A vanished peer is reported apart from a real error, and only in the debug log, since
        // connections end this way all the time.
        if (c.error == SSL_ERROR_ZERO_RETURN || (c.error == SSL_ERROR_SYSCALL && in_d_tls_write(c.sys))) {
            k_log(LOG_DEBUG, "socket %zu disconnected during SSL_write !", sock_id(netw));
            ERR_clear_error();
            return NETW_TRANSPORT_GONE;
        }
        if (c.error == SSL_ERROR_SYSCALL) {
            NETW_SSL_FAIL(netw, "socket %zu SSL_write syscall error: %s", sock_id(netw), SysText(c.sys).buf);
        } else if (c.error == SSL_ERROR_SSL) {
            NETW_SSL_FAIL(netw, "socket %zu SSL_write returned %zu, error: %s", sock_id(netw), c.moved,
                          take_reason(netw->link.sock, false, "NULL"));
        } else {
            NETW_SSL_FAIL(netw, "socket %zu SSL_write returned %zu, errno: %s", sock_id(netw), c.moved, SysText(c.sys).buf);
        }
        ERR_clear_error();
        return NETW_TRANSPORT_ERROR;
    });
}

ssize_t recv_ssl_data(NETWORK *netw, char *buf, size_t size) {
    __k_assert(netw, return NETW_TRANSPORT_ERROR);
    __k_assert(buf, return NETW_TRANSPORT_ERROR);
    SSL *ssl = netw->ssl;
    __k_assert(ssl, return NETW_TRANSPORT_ERROR);
    if (size == 0) {
        NETW_SSL_FAIL(netw, "Recv of 0 is unsupported.");
        return NETW_TRANSPORT_ERROR;
    }
    // Tries until size bytes are in, so the caller gets a full buffer or a transport code from an
    // attempt that failed, not whatever the first record happened to contain.
    return k_net_move_all(size, [&](size_t done) -> ssize_t {
        const SslCall c = ssl_call(netw, false, buf + done, size - done, true);
        if (c.ok) return (ssize_t)c.moved;
        if (c.error == SSL_ERROR_WANT_READ || c.error == SSL_ERROR_WANT_WRITE) {
            if (wait_socket(netw, c.error, NETW_SSL_WAIT_SLICE_MSEC) == 0) return 0;
            NETW_SSL_FAIL(netw, "socket %zu SSL_read syscall error: %s", sock_id(netw), SysText(k_net_last_error()).buf);
            return NETW_TRANSPORT_ERROR;
        }
        // The orderly end: the peer sent its close_notify, so the data was not cut off.
        if (c.error == SSL_ERROR_ZERO_RETURN) {
            k_log(LOG_DEBUG, "socket %zu : TLS session closed by peer (close_notify)", sock_id(netw));
            return NETW_TRANSPORT_GONE;
        }
        if (c.error == SSL_ERROR_SYSCALL) {
            ERR_clear_error();
            // The peer closed the TCP connection without a TLS goodbye. The result is the same as
            // for an orderly end; only the log tells them apart.
            if (in_d_tls_read(c.sys)) {
                k_log(LOG_DEBUG, "socket %zu : peer closed connection (TLS, no close_notify)", sock_id(netw));
                return NETW_TRANSPORT_GONE;
            }
            NETW_SSL_FAIL(netw, "socket %zu SSL_read syscall error: %s", sock_id(netw), SysText(c.sys).buf);
            return NETW_TRANSPORT_ERROR;
        }
        if (c.error == SSL_ERROR_SSL) {
            // OpenSSL 3 reports a missing close_notify as a protocol error, so it has to be picked
            // out here before real protocol errors are handled.
            if (is_unexpected_eof()) {
                k_log(LOG_DEBUG, "socket %zu : peer closed connection (TLS unexpected EOF)", sock_id(netw));
                ERR_clear_error();
                return NETW_TRANSPORT_GONE;
            }
            NETW_SSL_FAIL(netw, "socket %zu SSL_read protocol error: %s", sock_id(netw), take_reason(netw->link.sock, false, "NULL"));
        } else {
            NETW_SSL_FAIL(netw, "socket %zu SSL_read returned %zu, errno: %s", sock_id(netw), c.moved, SysText(c.sys).buf);
        }
        ERR_clear_error();
        return NETW_TRANSPORT_ERROR;
    });
}

namespace {

/* One SSL_write (write) or SSL_read of up to size bytes, for the non-blocking transport: what it
   moved, or that the socket must wait or the peer went. */
ssize_t ssl_once(NETWORK *netw, bool write, char *buf, size_t size) {
    __k_assert(netw->ssl, return NETW_TRANSPORT_ERROR);
    const char *op = write ? "SSL_write" : "SSL_read";
    if (size == 0) {
        NETW_SSL_FAIL(netw, "%s of 0 is unsupported.", write ? "Send" : "Recv");
        return NETW_TRANSPORT_ERROR;
    }
    // Passes false: the socket's mode is left as the caller set it, and on a blocking socket this
    // one attempt would wait under the lock.
    const SslCall c = ssl_call(netw, write, buf, size, false);
    if (c.ok) return (ssize_t)c.moved;
    switch (c.error) {
        // The code names the event to wait for, which may be the opposite of the operation: a read
        // can answer that the socket must first become writable.
        case SSL_ERROR_WANT_READ: return NETW_TRANSPORT_WANT_READ;
        case SSL_ERROR_WANT_WRITE: return NETW_TRANSPORT_WANT_WRITE;
        case SSL_ERROR_ZERO_RETURN:
            k_log(LOG_DEBUG, "socket %zu TLS session closed by peer", sock_id(netw));
            return NETW_TRANSPORT_GONE;
        case SSL_ERROR_SYSCALL:
            ERR_clear_error();
            if (c.sys == 0 || c.sys == ECONNRESET || c.sys == ENOTCONN || (write && c.sys == EPIPE)) {
                k_log(LOG_DEBUG, "socket %zu %s syscall: connection closed by peer", sock_id(netw), op);
                return NETW_TRANSPORT_GONE;
            }
            // An interrupted or not yet possible system call is no failure; it is turned into the
            // want that fits the operation, so the caller just tries again.
            if (k_net_is_retry(c.sys)) return write ? NETW_TRANSPORT_WANT_WRITE : NETW_TRANSPORT_WANT_READ;
            NETW_SSL_FAIL(netw, "socket %zu %s_once syscall error: %s", sock_id(netw), op, SysText(c.sys).buf);
            return NETW_TRANSPORT_ERROR;
        case SSL_ERROR_SSL:
            // Only a read treats this as the peer's end; for a write it falls through and is
            // reported as an error.
            if (!write && is_unexpected_eof()) {
                k_log(LOG_DEBUG, "socket %zu : peer closed connection (TLS unexpected EOF)", sock_id(netw));
                ERR_clear_error();
                return NETW_TRANSPORT_GONE;
            }
            [[fallthrough]];
        default:
            NETW_SSL_FAIL(netw, "socket %zu %s_once error: %s", sock_id(netw), op,
                          take_reason(netw->link.sock, false, "NULL"));
            ERR_clear_error();
            return NETW_TRANSPORT_ERROR;
    }
}

}  // namespace

ssize_t send_ssl_data_once(NETWORK *netw, const char *buf, size_t size) {
    __k_assert(netw, return NETW_TRANSPORT_ERROR);
    __k_assert(buf, return NETW_TRANSPORT_ERROR);
    // The cast only serves the shared signature: with write set the buffer is read and never
    // changed.
    return ssl_once(netw, true, const_cast<char *>(buf), size);
}

ssize_t recv_ssl_data_once(NETWORK *netw, char *buf, size_t size) {
    __k_assert(netw, return NETW_TRANSPORT_ERROR);
    __k_assert(buf, return NETW_TRANSPORT_ERROR);
    // May return fewer bytes than asked for, or a want even though the socket was readable, when a
    // TLS record is not complete yet; callers such as raw_byte have to loop.
    return ssl_once(netw, false, buf, size);
}
