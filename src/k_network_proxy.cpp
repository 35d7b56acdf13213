/* Proxy settings and tunnels. */
#include "k_network_proxy.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <string>

#include "k_base64.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_ssl.h"
#include "k_url_scan.h"

namespace {

// Clears a NUL-terminated secret before its memory goes back to the heap. OPENSSL_cleanse is used
// because a plain memset just before free may be optimised away. NULL is accepted, since the user
// name and password of a configuration are optional.
void wipe_free(char *s) {
    if (!s) return;
    OPENSSL_cleanse(s, strlen(s));
    free(s);
}

/* The text with any user information replaced, for the log. */
std::string masked(const char *text) {
    // The last '@' is the cut, so everything before it is hidden: "bob:pw@proxy:3128" is logged as
    // "***@proxy:3128". Text without an '@' comes back unchanged.
    const char *at = strrchr(text, '@');
    if (!at) return text;
    return std::string("***") + at;
}

// True for bytes below 0x20 and for 0x7f. The casts matter where char is signed: a UTF-8 byte such
// as 0xc3 would otherwise be negative and count as below 0x20.
bool has_control(const char *s) {
    for (; *s; s++)
        if ((unsigned char)*s < 0x20 || (unsigned char)*s == 0x7f) return true;
    return false;
}

// Tells an IPv4 or IPv6 address from a host name by trying to parse it as each. The 16-byte buffer
// fits the larger of the two, and its content is discarded.
bool is_ip_literal(const char *s) {
    unsigned char buf[16];
    return inet_pton(AF_INET, s, buf) == 1 || inet_pton(AF_INET6, s, buf) == 1;
}

/* The byte stream to the proxy: the socket, or a TLS session over it. */
struct Channel {
    SOCKET sock;
    // NULL selects plain send and recv; otherwise the bytes go through the session. The channel
    // only borrows both handles, so whoever opened them still has to release them.
    SSL *ssl = NULL;
    // Loops because send may take only part of the data: each pass moves p and n on by what was
    // accepted. Only EINTR is retried, so the socket has to be blocking; EAGAIN would end the call
    // as a failure. After false, an unknown part of the data may already be on the wire.
    bool send_all(const char *p, size_t n) {
        while (n > 0) {
            ssize_t r;
            if (ssl) {
                size_t w = 0;
                r = SSL_write_ex(ssl, p, n, &w) == 1 ? (ssize_t)w : -1;
            } else {
                r = send(sock, p, n, K_NET_SEND_FLAGS);
                if (r < 0 && errno == EINTR) continue;
            }
            if (r <= 0) return false;
            p += r;
            n -= (size_t)r;
        }
        return true;
    }
    /* One byte; false at the end of the stream or on an error. */
    bool read_byte(char *c) {
        for (;;) {
            if (ssl) {
                size_t got = 0;
                return SSL_read_ex(ssl, c, 1, &got) == 1 && got == 1;
            }
            const ssize_t r = recv(sock, c, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            return r == 1;
        }
    }
    // Fills p completely or returns false. On false, some of the n bytes may already have been
    // consumed, so the exchange cannot be resumed.
    bool read_exact(unsigned char *p, size_t n) {
        for (size_t i = 0; i < n; i++)
            if (!read_byte(reinterpret_cast<char *>(p + i))) return false;
        return true;
    }
};

void close_socket(SOCKET s) {
    if (s != INVALID_SOCKET) k_net_close(s);
}

/* The CONNECT exchange on an open channel; true when the proxy answered 200. prefix names the
   function in the log; via is "" or "https://". */
bool http_connect(Channel &ch, const K_PROXY_CFG *cfg, const char *host, int port, const char *prefix, const char *via) {
    char request[K_PROXY_REQUEST_SIZE];
    // snprintf returns the length it wanted to write, so a result equal to or above the buffer
    // size means truncation. That test is repeated after each append, and a shortened request is
    // never sent.
    int n = snprintf(request, sizeof request, "CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n", host, port, host, port);
    bool ok = n > 0 && (size_t)n < sizeof request;
    if (ok && cfg->username && cfg->username[0]) {
        char creds[K_PROXY_CREDENTIALS_SIZE];
        // A missing password is encoded as an empty one, "bob:". With the password "pw" the text
        // is "bob:pw" and the header carries "Ym9iOnB3".
        const int c = snprintf(creds, sizeof creds, "%s:%s", cfg->username, cfg->password ? cfg->password : "");
        // The K_STR only wraps the stack buffer for the encoder and must not be passed to
        // free_kstr. The buffer is wiped right after encoding, on success and on failure alike.
        K_STR plain{creds, sizeof creds - 1, c > 0 ? (size_t)c : 0};
        K_STR *b64 = (c > 0 && (size_t)c < sizeof creds) ? k_base64_encode(&plain) : NULL;
        OPENSSL_cleanse(creds, sizeof creds);
        if (!b64) {
            k_log(LOG_ERR, "%s: proxy credentials too long", prefix);
            ok = false;
        } else {
            const int m = snprintf(request + n, sizeof request - (size_t)n, "Proxy-Authorization: Basic %s\r\n", b64->data);
            ok = m > 0 && (size_t)(n + m) < sizeof request;
            n += ok ? m : 0;
            // Base64 is readable by anyone, so the encoded copy is wiped like the plain one, and
            // before free_kstr gives up the pointer.
            OPENSSL_cleanse(b64->data, b64->length);
            free_kstr(b64);
        }
    }
    if (ok) {
        const int m = snprintf(request + n, sizeof request - (size_t)n, "\r\n");
        ok = m > 0 && (size_t)(n + m) < sizeof request;
        n += ok ? m : 0;
        if (!ok) k_log(LOG_ERR, "%s: CONNECT request too large", prefix);
    }
    // The result is kept in a variable so that the request, which may hold the credentials, is
    // wiped before any of the returns below.
    const bool sent = ok && ch.send_all(request, (size_t)n);
    OPENSSL_cleanse(request, sizeof request);
    if (!ok) return false;
    if (!sent) {
        k_log(LOG_ERR, "%s: send CONNECT failed", prefix);
        return false;
    }

    /* The answer is read to its empty line and never past it: what the target sends first stays
       on the socket for the caller. */
    char answer[K_PROXY_ANSWER_MAX + 1];
    size_t got = 0;
    // Ends at the empty line, at the end of the stream or when the buffer is full. The array has
    // one byte more than the limit, which leaves room for the terminator written after the loop.
    while (got < K_PROXY_ANSWER_MAX) {
        if (!ch.read_byte(&answer[got])) break;
        got++;
        if (got >= 4 && memcmp(answer + got - 4, "\r\n\r\n", 4) == 0) break;
    }
    answer[got] = '\0';
    if (got == 0) {
        k_log(LOG_ERR, "%s: no response from proxy", prefix);
        return false;
    }
    K_HTTP_RESPONSE_HEAD head;
    // Only status 200 opens the tunnel; any other status, or a head that does not parse, is a
    // refusal.
    if (k_http_response_head_parse(reinterpret_cast<const unsigned char *>(answer), got, &head) && head.status == 200) {
        k_log(LOG_DEBUG, "%s: tunnel established to %s:%d via %s%s:%d", prefix, host, port, via, cfg->host, cfg->port);
        return true;
    }
    // Only the first line of the answer goes to the log, for example "HTTP/1.1 407 Proxy
    // Authentication Required".
    const int first = (int)strcspn(answer, "\r\n");
    k_log(LOG_ERR, "%s: proxy rejected CONNECT: %.*s", prefix, first, answer);
    return false;
}

// Checked before connecting. The host is copied as it stands into the request line and the Host
// header, where a CR or LF would end the line and start another header.
bool target_ok(const K_PROXY_CFG *cfg, const char *host, const char *prefix) {
    if (!cfg || !host || !cfg->host) return false;
    if (has_control(host)) {
        k_log(LOG_ERR, "%s: control characters in the target host", prefix);
        return false;
    }
    return true;
}

// Opens TCP, then TLS to the proxy, then runs CONNECT inside that session. The certificate is
// checked against the proxy's own host, not the target's. Each failure releases what was opened so
// far and returns INVALID_SOCKET.
SOCKET tunnel_ssl(const K_PROXY_CFG *cfg, const char *host, int port, SSL **ssl_out) {
    const char *prefix = "k_proxy_connect_tunnel_ssl";
    if (!target_ok(cfg, host, prefix)) return INVALID_SOCKET;
    SOCKET s = _proxy_tcp_connect(cfg->host, cfg->port);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    netw_init_openssl();
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        k_log(LOG_ERR, "%s: SSL_CTX_new failed", prefix);
        close_socket(s);
        return INVALID_SOCKET;
    }
    // Either source of root certificates may be unavailable, so failure here is not fatal; without
    // a usable root the handshake fails under SSL_VERIFY_PEER. The error queue is emptied because
    // OpenSSL keeps it per thread, and stale entries could confuse later calls.
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
    if (SSL_CTX_load_verify_store(ctx, "org.openssl.winstore://") != 1) ERR_clear_error();
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    SSL *ssl = SSL_new(ctx);
    SSL_CTX_free(ctx); /* the session holds its own reference */
    if (!ssl) {
        k_log(LOG_ERR, "%s: SSL_new failed", prefix);
        close_socket(s);
        return INVALID_SOCKET;
    }
    // SSL_set_fd does not hand over the descriptor: SSL_free leaves it open, which is why the
    // failure paths below also call close_socket.
    bool ok = SSL_set_fd(ssl, s) == 1;
    // An address has to match an IP entry of the certificate and gets no server name extension,
    // which is defined for host names only. Both branches must run before SSL_connect, which
    // performs the check.
    if (ok && is_ip_literal(cfg->host)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), cfg->host) == 1;
    } else if (ok) {
        SSL_set_tlsext_host_name(ssl, cfg->host);
        // Refuses certificate patterns such as "w*.example.com"; a whole label as in
        // "*.example.com" still matches.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = SSL_set1_host(ssl, cfg->host) == 1;
    }
    if (ok) ok = SSL_connect(ssl) == 1;
    if (!ok) {
        k_log(LOG_ERR, "%s: TLS handshake to proxy %s:%d failed", prefix, cfg->host, cfg->port);
        ERR_clear_error();
        SSL_free(ssl);
        close_socket(s);
        return INVALID_SOCKET;
    }
    k_log(LOG_DEBUG, "%s: TLS established to proxy %s:%d", prefix, cfg->host, cfg->port);
    Channel ch{s, ssl};
    if (!http_connect(ch, cfg, host, port, prefix, "https://")) {
        ERR_clear_error();
        SSL_free(ssl);
        close_socket(s);
        return INVALID_SOCKET;
    }
    if (ssl_out) {
        *ssl_out = ssl;
    } else {
        SSL_set_quiet_shutdown(ssl, 1);
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ERR_clear_error();
    return s;
}

}  // namespace

K_PROXY_CFG *k_proxy_cfg_parse(const char *text) {
    if (!text) return NULL;
    const char *sep = strstr(text, "://");
    if (!sep) {
        k_log(LOG_ERR, "k_proxy_cfg_parse: no scheme in '%s'", masked(text).c_str());
        return NULL;
    }
    const size_t slen = (size_t)(sep - text);
    if (slen < 1 || slen > K_PROXY_SCHEME_MAX) return NULL;
    const std::string scheme(text, slen);
    if (scheme != "http" && scheme != "https" && scheme != "socks5") {
        k_log(LOG_ERR, "k_proxy_cfg_parse: unsupported scheme '%s'", scheme.c_str());
        return NULL;
    }
    const char *rest = sep + 3;
    if (!*rest) return NULL;

    std::string user, pass, host;
    // The flags separate absent from empty: "bob@proxy" leaves password NULL, while "bob:@proxy"
    // stores "". An empty user name is stored too, but the tunnels treat it as no credentials.
    bool has_user = false, has_pass = false;
    const char *at = strchr(rest, '@');
    const char *hp = rest;
    if (at) {
        // The search stops at the '@', so the colon before a port is not taken for a password
        // separator. The first colon wins: "bob:a:b@proxy" has the password "a:b".
        const char *colon = static_cast<const char *>(memchr(rest, ':', (size_t)(at - rest)));
        has_user = true;
        if (colon) {
            user.assign(rest, (size_t)(colon - rest));
            pass.assign(colon + 1, (size_t)(at - colon - 1));
            has_pass = true;
        } else {
            user.assign(rest, (size_t)(at - rest));
        }
        hp = at + 1;
    }
    long port = 0;
    // Reads leading digits and ignores what follows them. Returning 65536 as soon as the value
    // passes 65535 keeps a long run of digits from overflowing and still marks it as out of range.
    auto digits = [](const char *p) {
        long v = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            if ((v = v * 10 + (*p - '0')) > 65535) return 65536L;
        return v;
    };
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:1080" gives host
    // "::1" and port 1080. Without them the host ends at the first colon.
    if (*hp == '[') {
        const char *close = strchr(hp, ']');
        if (!close) {
            OPENSSL_cleanse(pass.data(), pass.size());
            return NULL;
        }
        host.assign(hp + 1, (size_t)(close - hp - 1));
        if (close[1] == ':') port = digits(close + 2);
    } else {
        const char *colon = strchr(hp, ':');
        if (colon) {
            host.assign(hp, (size_t)(colon - hp));
            port = digits(colon + 1);
        } else {
            host = hp;
        }
    }
    if (host.empty()) {
        OPENSSL_cleanse(pass.data(), pass.size());
        return NULL;
    }
    // No port, no digits or zero arrive here as 0, and too large a number as 65536; all of them
    // take the default of the scheme.
    if (port < 1 || port > 65535) port = scheme == "socks5" ? K_PROXY_SOCKS5_DEFAULT_PORT : K_PROXY_HTTP_DEFAULT_PORT;

    K_PROXY_CFG *cfg = NULL;
    K_ALLOC(cfg, K_PROXY_CFG, 1);
    if (cfg) {
        cfg->scheme = strdup(scheme.c_str());
        cfg->host = strdup(host.c_str());
        cfg->port = (int)port;
        // Without user information these pointers are not assigned, so the code relies on K_ALLOC
        // handing out zeroed memory; k_proxy_cfg_free and the tunnels test them for NULL.
        if (has_user) cfg->username = strdup(user.c_str());
        if (has_pass) cfg->password = strdup(pass.c_str());
        if (!cfg->scheme || !cfg->host || (has_user && !cfg->username) || (has_pass && !cfg->password)) {
            k_log(LOG_ERR, "k_proxy_cfg_parse: out of memory");
            k_proxy_cfg_free(&cfg);
        }
    }
    OPENSSL_cleanse(pass.data(), pass.size());
    return cfg;
}

// Also copes with a half-filled configuration, which the parser passes in when a strdup fails. The
// caller's pointer is reset, so a second call does nothing.
void k_proxy_cfg_free(K_PROXY_CFG **cfg) {
    if (!cfg || !*cfg) return;
    free((*cfg)->scheme);
    free((*cfg)->host);
    wipe_free((*cfg)->username);
    wipe_free((*cfg)->password);
    free(*cfg);
    *cfg = NULL;
}

SOCKET _proxy_tcp_connect(const char *host, int port) {
    if (!host) return INVALID_SOCKET;
    // Winsock has to be started before getaddrinfo can work on Windows.
    netw_init_wsa(1, 2, 2);
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = NULL;
    const int rc = getaddrinfo(host, service, &hints, &res);
    if (rc != 0) {
        k_log(LOG_ERR, "k_proxy: DNS lookup failed for %s:%d: %s", host, port, k_net_gai_text(rc));
        return INVALID_SOCKET;
    }
    SOCKET s = INVALID_SOCKET;
    // Tries the resolved addresses in the resolver's order and stops at the first that connects. A
    // family the system cannot create a socket for is skipped, and a failed socket is closed
    // before the next attempt.
    for (struct addrinfo *ai = res; ai && s == INVALID_SOCKET; ai = ai->ai_next) {
        s = k_net_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol, netw_get_no_inherit());
        if (s == INVALID_SOCKET) continue;
        int r;
        do {
            r = connect(s, ai->ai_addr, ai->ai_addrlen);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            k_net_close(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(res);
    if (s == INVALID_SOCKET) k_log(LOG_ERR, "k_proxy: TCP connect to %s:%d failed", host, port);
    return s;
}

// Returns a connected socket whose next byte is the target's first; the caller closes it. The
// scheme in cfg is not consulted here or in the other connect functions, so the caller picks the
// one that fits.
SOCKET k_proxy_connect_tunnel(const K_PROXY_CFG *cfg, const char *host, int port) {
    const char *prefix = "k_proxy_connect_tunnel";
    if (!target_ok(cfg, host, prefix)) return INVALID_SOCKET;
    SOCKET s = _proxy_tcp_connect(cfg->host, cfg->port);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    Channel ch{s};
    if (!http_connect(ch, cfg, host, port, prefix, "")) {
        close_socket(s);
        return INVALID_SOCKET;
    }
    return s;
}

SOCKET k_proxy_connect_tunnel_ssl(const K_PROXY_CFG *cfg, const char *host, int port) {
    return tunnel_ssl(cfg, host, port, NULL);
}

// On success the caller owns both the session and the socket: it must use the session for traffic,
// free it, and close the socket separately. *ssl_out is cleared first, so it is NULL after a
// failure.
SOCKET k_proxy_connect_tunnel_ssl_ex(const K_PROXY_CFG *cfg, const char *host, int port, SSL **ssl_out) {
    if (!ssl_out) return INVALID_SOCKET;
    *ssl_out = NULL;
    return tunnel_ssl(cfg, host, port, ssl_out);
}

SOCKET k_proxy_connect_socks5(const K_PROXY_CFG *cfg, const char *host, int port) {
    if (!cfg || !host || !cfg->host) return INVALID_SOCKET;
    SOCKET s = _proxy_tcp_connect(cfg->host, cfg->port);
    if (s == INVALID_SOCKET) return INVALID_SOCKET;
    Channel ch{s};
    const bool with_auth = cfg->username && cfg->username[0];
    bool ok = false;
    // The largest login message takes 3 bytes plus two full fields, the connect request 7 bytes
    // plus one; this size covers both.
    unsigned char buf[4 + 2 * (K_PROXY_SOCKS5_FIELD_MAX + 1)];
    // The loop body runs once; break serves as the jump to the shared failure path below, which
    // closes the socket.
    do {
        const unsigned char hello_auth[] = {0x05, 0x02, 0x00, 0x02}, hello[] = {0x05, 0x01, 0x00};
        if (!(with_auth ? ch.send_all((const char *)hello_auth, 4) : ch.send_all((const char *)hello, 3))) break;
        unsigned char answer[2];
        if (!ch.read_exact(answer, 2) || answer[0] != 0x05) break;
        // The proxy chooses the method. If it picks 0x00 although credentials were offered, they
        // are not sent; if it asks for 0x02 without having been offered it, the next branch
        // refuses.
        if (answer[1] == 0x02 && with_auth) {
            const size_t ulen = strlen(cfg->username), plen = cfg->password ? strlen(cfg->password) : 0;
            // Each field is preceded by a single length byte, so an overlong one is rejected
            // before anything is copied into buf.
            if (ulen > K_PROXY_SOCKS5_FIELD_MAX || plen > K_PROXY_SOCKS5_FIELD_MAX) break;
            size_t n = 0;
            buf[n++] = 0x01;
            buf[n++] = (unsigned char)ulen;
            memcpy(buf + n, cfg->username, ulen);
            n += ulen;
            buf[n++] = (unsigned char)plen;
            if (plen) memcpy(buf + n, cfg->password, plen);
            n += plen;
            const bool sent = ch.send_all((const char *)buf, n);
            OPENSSL_cleanse(buf, sizeof buf);
            if (!sent || !ch.read_exact(answer, 2)) break;
            if (answer[1] != 0x00) {
                k_log(LOG_ERR, "k_proxy_connect_socks5: auth rejected");
                break;
            }
        } else if (answer[1] != 0x00) {
            k_log(LOG_ERR, "k_proxy_connect_socks5: no acceptable method");
            break;
        }
        const size_t hlen = strlen(host);
        // The name's length must fit one byte and the port two, high byte first: 443 is sent as
        // 0x01 0xbb. Type 0x03 sends the host as a name, so the proxy resolves it and no local
        // lookup of the target takes place.
        if (hlen > K_PROXY_SOCKS5_FIELD_MAX || port < 0 || port > 65535) break;
        size_t n = 0;
        buf[n++] = 0x05;
        buf[n++] = 0x01;
        buf[n++] = 0x00;
        buf[n++] = 0x03;
        buf[n++] = (unsigned char)hlen;
        memcpy(buf + n, host, hlen);
        n += hlen;
        buf[n++] = (unsigned char)(port >> 8);
        buf[n++] = (unsigned char)(port & 0xff);
        if (!ch.send_all((const char *)buf, n)) break;
        unsigned char reply[4];
        // The status is judged before more is read, so a refusal is logged with its code even if
        // the proxy closes right after these two bytes.
        if (!ch.read_exact(reply, 2)) break;
        if (reply[0] != 0x05 || reply[1] != 0x00) {
            k_log(LOG_ERR, "k_proxy_connect_socks5: connect failed, reply=%02x", reply[1]);
            break;
        }
        if (!ch.read_exact(reply + 2, 2)) break;
        size_t rest;
        if (reply[3] == 0x01) {
            rest = 4;
        } else if (reply[3] == 0x04) {
            rest = 16;
        } else if (reply[3] == 0x03) {
            unsigned char l;
            if (!ch.read_exact(&l, 1)) break;
            rest = l;
        } else {
            break;
        }
        unsigned char skip[K_PROXY_SOCKS5_FIELD_MAX + 2];
        // The bound address and its two port bytes are of no use here but must be drained, or the
        // caller would read them as data from the target. For an IPv4 reply that is 4 + 2 = 6
        // bytes.
        if (!ch.read_exact(skip, rest + 2)) break;
        ok = true;
    } while (false);
    if (!ok) {
        k_log(LOG_ERR, "k_proxy_connect_socks5: handshake failed");
        close_socket(s);
        return INVALID_SOCKET;
    }
    k_log(LOG_DEBUG, "k_proxy_connect_socks5: tunnel established to %s:%d via %s:%d", host, port, cfg->host, cfg->port);
    return s;
}
