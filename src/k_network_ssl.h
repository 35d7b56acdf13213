/* TLS on a NETWORK with OpenSSL 3: the one-time start and error reporting, client and server
   contexts with their setters, handshakes (blocking or one step at a time), SNI and ALPN, and the
   TLS transport functions that the send and receive threads call. Not here: TCP connects
   (k_network_connect), listening and accepting, closing (k_network_close), minting (k_x509). */
#pragma once

#include <openssl/ssl.h>

#include "k_network.h"
#include "k_str.h"

/* Results of a handshake step: done, failed, or the NETW_TRANSPORT_WANT_* codes (-10, -11). */
#define NETW_HANDSHAKE_DONE 1
#define NETW_HANDSHAKE_FAILED 0

/* Server defaults of every server context of this module. */
#define NETW_SSL_SERVER_MIN_VERSION TLS1_2_VERSION
#define NETW_SSL_SERVER_CIPHERS "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL"
#define NETW_SSL_SERVER_GROUPS "X25519:P-256:P-384"
#define NETW_SSL_CERT_DIR "/etc/ssl/certs/" /* trust anchors of netw_set_crypto contexts */

#define NETW_SSL_ALPN_LIST_MAX 512 /* bytes of the ALPN wire list a client offers */
#define NETW_SSL_ALPN_NAME_MAX 255 /* longest protocol name */

/* The send and receive threads share one SSL object through the record's sslbolt: a call that
   must wait releases the lock and polls the socket, at most this long before it tries again. */
#define NETW_SSL_WAIT_SLICE_MSEC 250
/* netw_close waits at most this long for the peer's close_notify after sending its own. */
#define NETW_SSL_CLOSE_NOTIFY_WAIT_MSEC 1000

/* SNI pick callback of a server handshake: server_name is the name the client sent, or NULL.
   Return 0 with two new K_STR (certificate chain, leaf first, and private key, both PEM), which
   the library frees; any other return refuses the client with a fatal alert. */
typedef int (*NETW_SSL_SNI_PICK)(const char *server_name, K_STR **cert_pem, K_STR **key_pem, void *user_data);

/* Lives for the length of one server handshake call. */
struct NETW_SSL_HANDSHAKE_ARGS {
    NETW_SSL_SNI_PICK pick;
    void *user_data;
    const char **protos; /* server ALPN protocols, most preferred first */
    size_t count;
};

/* OpenSSL start and errors */
int _netw_openssl_init(void);            /* string tables, the library mutex, the started flag */
int netw_init_openssl(void);             /* _netw_openssl_init unless started; TRUE */
int netw_unload_openssl(void);           /* frees the library mutex; OpenSSL itself stays; TRUE */
int netw_ssl_print_errors(SOCKET sock);  /* empties the thread's OpenSSL error queue into the log; 0 */
char *netw_ssl_errors_text(void);        /* empties it into a new text, one line per entry; caller frees */

/* Client context: verification of the peer is on from the start (OpenSSL's default paths as
   anchors); netw_ssl_set_verify(netw, 0) turns it off with a warning in the log. */
int netw_ssl_start_client(NETWORK *netw);                              /* ctx, TLS transport */
int netw_ssl_set_ca(NETWORK *netw, const char *ca_file, const char *ca_path); /* adds anchors */
int netw_ssl_set_verify(NETWORK *netw, int enable);
int netw_ssl_set_versions(NETWORK *netw, int min_version, int max_version); /* 0 keeps a bound */
int netw_ssl_set_ciphers(NETWORK *netw, const char *cipher_list, const char *ciphersuites);
int netw_ssl_set_client_cert(NETWORK *netw, const char *cert_file, const char *key_file); /* key in
                                                          cert_file when key_file is NULL; must match */
int netw_ssl_set_alpn(NETWORK *netw, const char **protos, size_t count); /* protocols offered */

/* Client handshakes. The peer's certificate must carry server_name (a DNS name, or an IPv4/IPv6
   literal checked against its IP entries); a NULL or empty name checks the connected address.
   The socket is non-blocking once a handshake is done. */
int netw_ssl_do_handshake(NETWORK *netw, const char *server_name);   /* TRUE or FALSE */
int netw_ssl_handshake_once(NETWORK *netw, const char *server_name); /* 1, -10, -11 or 0 */
int _netw_ssl_handshake_step(NETWORK *netw);                         /* 1, -10, -11 or 0 */
int netw_ssl_get_verify_result(NETWORK *netw, const char *hostname, char *out, size_t out_size); /* peer
                                      checked again against the default paths only; reason in out */
int netw_ssl_get_alpn(NETWORK *netw, char *out, size_t out_size);     /* chosen protocol, FALSE if none */

/* Server contexts: the defaults above, no tickets, and a private key that must match its
   certificate (a mismatch fails). */
int _netw_ssl_server_defaults(SSL_CTX *ctx);
SSL_CTX *netw_ssl_server_ctx_new(const char *key_file, const char *cert_chain_file); /* caller frees */
int netw_set_crypto(NETWORK *netw, const char *key, const char *certificate);   /* file names */
int netw_set_crypto_pem(NETWORK *netw, const char *key_pem, const char *cert_pem);
int netw_set_crypto_chain(NETWORK *netw, const char *key, const char *certificate, const char *ca_file);
int netw_set_crypto_chain_pem(NETWORK *netw, const char *key_pem, const char *cert_pem, const char *ca_pem);
int netw_set_crypto_pem_ctx(NETWORK *netw, K_STR *key_pem, K_STR *cert_pem); /* on the record's ssl */
int _netw_ssl_use_pem(SSL *ssl, const char *key_pem, const char *cert_pem);  /* 0 or -1 */
const char *netw_ssl_get_sni(NETWORK *netw);                                  /* name sent, or NULL */

/* Server handshakes on an accepted socket. */
int netw_ssl_server_handshake_ex(NETWORK *netw, NETW_SSL_SNI_PICK pick, void *user_data, const char **protos,
                                 size_t count);                               /* blocking; TRUE/FALSE */
int netw_ssl_server_handshake(NETWORK *netw, NETW_SSL_SNI_PICK pick, void *user_data); /* without ALPN */
int netw_ssl_server_handshake_once(NETWORK *netw, SSL_CTX *ctx);              /* ctx stays the caller's */

/* Shared by the set-ups: the four TLS transport functions into the record, crypto_algo set. */
void netw_ssl_use_transport(NETWORK *netw);
/* Makes ssl expect server_name (or the record's address when it is NULL or empty); FALSE when
   the expectation cannot be set. */
int _netw_ssl_expect_peer(NETWORK *netw, SSL *ssl, const char *server_name);
/* The TLS step of netw_close: close_notify, a bounded wait for the peer's, then ssl freed. */
void netw_ssl_close_notify(NETWORK *netw, int nb_running_threads);

/* Transport over the record's ssl (same results as the TCP functions). The whole-buffer pair
   makes a blocking socket non-blocking on first use; the one-call pair never waits. */
ssize_t send_ssl_data(NETWORK *netw, const char *buf, size_t size);
ssize_t recv_ssl_data(NETWORK *netw, char *buf, size_t size);       /* size 0 refused */
ssize_t send_ssl_data_once(NETWORK *netw, const char *buf, size_t size);
ssize_t recv_ssl_data_once(NETWORK *netw, char *buf, size_t size);
