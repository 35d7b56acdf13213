/* The server side of the network library: a listening TCP NETWORK, the accept that turns one
   waiting client into a new NETWORK (plain or TLS; blocking, non-blocking or timed; with a time
   limit on the TLS handshake), and UDP endpoints, bound or connected, with their datagram calls.
   Not here: connecting (k_network_connect), TLS contexts and handshakes (k_network_ssl), closing
   (k_network_close), a pool of accepting threads. */
#pragma once

#include "k_network.h"
#include "k_network_ssl.h"

/* Kinds of wait of netw_accept_from_ex (wait_ms): above 0 waits at most that many ms. */
#define NETW_ACCEPT_NO_WAIT (-1) /* non-blocking: NULL at once when nobody is waiting */
#define NETW_ACCEPT_BLOCK 0      /* (or any value below -1) block until a client comes */

/* Every set-up takes the address of the caller's NETWORK*, which must be NULL; it fills it on
   success and on any failure closes the half-made record and leaves it NULL. ip_version: 1 IPv4,
   2 IPv6, other: either. A NULL addr binds the wildcard address. Nothing is set on a listening
   socket before its bind (no SO_REUSEADDR): a port in use is refused. On a failure of the
   resolve, bind or listen errno says why (EADDRINUSE for a port in use; a resolver failure as
   k_net_gai_error gives it). */
int netw_make_listening(NETWORK **netw, const char *addr, const char *port, int backlog, int ip_version);

/* Accepting. The result is a new record (NETW_RUN, NETW_SERVER, engine stopped, blocking socket,
   SO_REUSEADDR and SO_KEEPALIVE on), the caller's to start and close; NULL when no client came
   or the accept failed. On a TLS listener (one given a context by netw_set_crypto*) the new
   record shares the listener's context and carries its own SSL, handshake done: blocking when
   the listener's tls_accept_timeout (option 8192) is below 1, else within that many ms.
   retval (optional) receives the socket error of a failed wait or accept, EAGAIN after a
   non-blocking accept with nobody waiting (0 after one that succeeded), EPROTO for a failed
   timed TLS handshake, ETIMEDOUT for one that ran out of time, errno for a failed blocking one;
   a timed wait that ends without a client leaves it untouched. Several threads may accept on
   one listener at once if they do not mix blocking waits with the other two kinds; the -1 and
   timed kinds leave the listening socket non-blocking, the blocking kind leaves it blocking. */
NETWORK *netw_accept_from_ex(NETWORK *from, size_t send_list_limit, size_t recv_list_limit, int wait_ms,
                             int *retval);                         /* list limits: 0 or (size_t)-1 none */
/* For a server that runs its sockets itself, with its own waits and deadlines: as a non-blocking
   netw_accept_from_ex without list limits, but the new socket is non-blocking from the accept on
   (no switch after it) and SO_REUSEADDR, which only a bind reads, is not set again. A TLS handshake
   on a TLS listener leaves the socket blocking, as there. */
NETWORK *netw_accept_nonblocking(NETWORK *from, int *retval);
NETWORK *netw_accept_from(NETWORK *from);                          /* blocking, no limits */
NETWORK *netw_accept_from_timeout(NETWORK *from, int wait_ms);     /* the given wait, no limits */
NETWORK *netw_accept_ssl_with_sni_cb(NETWORK *listen, NETW_SSL_SNI_PICK pick, void *user_data); /* blocking
                                         accept on a plain listener, then the SNI-picked handshake */
SOCKET _netw_accept_socket(SOCKET listener, struct sockaddr *addr, socklen_t *addrlen); /* accept, made
                                         non-inheritable when the process-wide flag asks; errno kept */

/* UDP records are NETW_RUN at once and carry the UDP transport functions (send_udp_data and
   recv_udp_data for the thread engine on a connected record). */
int netw_bind_udp(NETWORK **netw, const char *addr, const char *port, int ip_version);   /* mode NETW_SERVER */
int netw_connect_udp(NETWORK **netw, const char *host, const char *port, int ip_version); /* mode NETW_CLIENT:
                                         the first address that accepts a connect */

/* One datagram each. Lengths above INT_MAX and 0 are refused. A datagram longer than `size` is
   an error (EMSGSIZE), never silently cut. addrlen is in and out, as for recvfrom(2). Both
   return the bytes moved, or -1 with the text in the record's error ring and the log. */
ssize_t netw_udp_sendto(NETWORK *netw, const char *buf, size_t len, const struct sockaddr *dest_addr, int addrlen);
ssize_t netw_udp_recvfrom(NETWORK *netw, char *buf, size_t size, struct sockaddr *src_addr, int *addrlen);
