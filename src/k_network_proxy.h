/* Client-side proxies: proxy settings written as a URL, and three ways to reach a target host
   through a proxy: an HTTP CONNECT tunnel through a plain HTTP proxy, the same through a proxy
   reached over TLS, and a SOCKS5 CONNECT with optional user name and password. Each tunnel opens
   its own blocking socket, performs the exchange and hands back the connected socket, on which
   the caller speaks to the target (starting TLS itself, for instance). No state is kept; each
   call blocks until it has an answer. Credentials are never logged and are wiped from the
   buffers that carried them. */
#pragma once

#include <openssl/types.h>

#include "k_net_platform.h"

#define K_PROXY_HTTP_DEFAULT_PORT 3128
#define K_PROXY_SOCKS5_DEFAULT_PORT 1080
#define K_PROXY_SCHEME_MAX 16         /* bytes of a scheme name */
#define K_PROXY_REQUEST_SIZE 2048     /* CONNECT request buffer */
#define K_PROXY_CREDENTIALS_SIZE 512  /* "user:password" buffer */
#define K_PROXY_ANSWER_MAX 4095       /* bytes of a proxy's answer head read at most */
#define K_PROXY_SOCKS5_FIELD_MAX 255  /* longest SOCKS5 user name, password or host */

/* Owned by the caller, released with k_proxy_cfg_free. */
struct K_PROXY_CFG {
    char *scheme;   /* "http", "https" or "socks5" */
    char *host;     /* an IPv6 literal without its brackets */
    int port;       /* 1..65535; the scheme's default when none or an invalid one was given */
    char *username; /* or NULL */
    char *password; /* or NULL */
};

K_PROXY_CFG *k_proxy_cfg_parse(const char *text);  /* scheme://[user[:password]@]host[:port]; NULL if bad */
void k_proxy_cfg_free(K_PROXY_CFG **cfg);          /* wipes the credentials; *cfg = NULL */

/* Tunnels: the socket, or -1 with nothing left open. The configuration's scheme is not read: the
   caller picks the function. The target host must hold no control bytes. */
SOCKET k_proxy_connect_tunnel(const K_PROXY_CFG *cfg, const char *host, int port);
SOCKET k_proxy_connect_tunnel_ssl(const K_PROXY_CFG *cfg, const char *host, int port); /* the TLS session
                            with the proxy is dropped quietly: only for a proxy that then relays plain bytes */
SOCKET k_proxy_connect_tunnel_ssl_ex(const K_PROXY_CFG *cfg, const char *host, int port,
                                     SSL **ssl_out);  /* the same, handing over the TLS session with the
                            proxy in *ssl_out (the caller's: talk through it, SSL_free it, then close) */
SOCKET k_proxy_connect_socks5(const K_PROXY_CFG *cfg, const char *host, int port);
SOCKET _proxy_tcp_connect(const char *host, int port); /* blocking TCP socket to the proxy, or -1 */
