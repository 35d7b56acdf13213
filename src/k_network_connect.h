/* The client side of a TCP connection: name lookup, connect (blocking, with a time-out, or
   started now and polled later), optional TLS, and adoption of a socket that is already
   connected. Every set-up takes the address of the caller's NETWORK*, which must be NULL; on
   failure the half-made record is closed and the pointer left NULL. Not here: listening and
   accepting, the TLS handshake itself (k_network_ssl), closing (k_network_close). */
#pragma once

#include "k_network.h"

#define NETW_CONNECT_ABORT_POLL_MSEC 100 /* a time-out with an abort hook waits in slices of this */
#define NETW_IP_TEXT_SIZE 64             /* bytes of link.ip */

/* Process-wide hook asked before each wait of a timed connect; non-zero gives up the address. */
typedef int (*NETW_CONNECT_ABORT_FN)(void *user_data);

/* ip_version: 1 IPv4 only, 2 IPv6 only, other: both. Time-outs in ms; 0 or less: blocking. */
int netw_connect_ex_to(NETWORK **netw, const char *host, const char *port, size_t send_list_limit,
                       size_t recv_list_limit, int ip_version, const char *ssl_key_file, const char *ssl_cert_file,
                       int connect_timeout_ms); /* TLS (verified against host) when both files given */
int netw_connect(NETWORK **netw, const char *host, const char *port, int ip_version);
int netw_connect_to(NETWORK **netw, const char *host, const char *port, int ip_version, int connect_timeout_ms);
int netw_ssl_connect(NETWORK **netw, const char *host, const char *port, int ip_version, const char *ssl_key_file,
                     const char *ssl_cert_file);    /* TLS with a client certificate, peer verified */
int netw_connect_ex(NETWORK **netw, const char *host, const char *port, size_t send_list_limit,
                    size_t recv_list_limit, int ip_version, const char *ssl_key_file, const char *ssl_cert_file);
int netw_ssl_connect_client_to(NETWORK **netw, const char *host, const char *port, int ip_version,
                               int connect_timeout_ms); /* TCP + client context; handshake is the caller's */
int netw_ssl_connect_client(NETWORK **netw, const char *host, const char *port, int ip_version);

int netw_connect_nonblock(NETWORK **netw, const char *host, const char *port, int ip_version); /* TRUE: under way */
int netw_connect_check(NETWORK *netw);   /* 1 connected (socket left non-blocking), -11 in progress, 0 failed */
int netw_adopt_client_fd(NETWORK **netw, SOCKET sock, const char *ip, const char *port); /* adopts sock */
void netw_set_connect_abort_callback(NETW_CONNECT_ABORT_FN fn, void *user_data); /* NULL removes it */
