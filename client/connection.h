/* The link with the game server: opening one connection, plain TCP or TLS as the configuration
   says, every step within a bound; and the connect step proper, which starts the connection's
   threads, performs the handshake and receives the asset manifest. Not the reconnection loop and
   not the screens around it. Main thread only; blocks it for at most the bounds below. */
#pragma once

#include "k_list.h"
#include "k_network.h"

#define CLIENT_CONNECT_TIMEOUT_MS 5000       /* TCP connect, per address tried */
#define CLIENT_TLS_HANDSHAKE_TIMEOUT_MS 5000 /* each send and receive of the TLS handshake */
#define CLIENT_HANDSHAKE_WAIT_US 5000000     /* the server's answer to MSG_HANDSHAKE */
#define CLIENT_MANIFEST_WAIT_US 10000000     /* the asset manifest after the answer */
#define CLIENT_WAIT_POLL_US 1000
#define CLIENT_WAIT_SLICE_US 50000           /* the waits above look for a stop request this often */
#define CLIENT_LOGOUT_LEAVE_US 100000        /* lets the logout leave before the connection closes */
/* A busy machine may not run the send thread within that wait, and closing drops what is still
   queued: the wait goes on, up to this bound, while the logout is queued on a live link. */
#define CLIENT_LOGOUT_QUEUE_WAIT_MS 1000
#define CLIENT_LOGOUT_QUEUE_POLL_MS 5

/* Opens one connection to host:port (IPv4) from ssl_enabled, ssl_ca, ssl_verify_peer and
   socket_tcp_nodelay of g_client_config. *out is NULL first and the open connection on TRUE;
   nothing stays open on FALSE. The reasons are logged. */
int client_net_open(NETWORK **out, const char *host, const char *port);

/* The same connection without blocking, for the reconnection: begin starts the TCP connect (TRUE
   when under way, *out set); each step advances it (then the TLS handshake when ssl_enabled):
   1 open, -1 still under way, 0 failed (closed, *connection NULL). *tls_started is 0 first. */
int client_net_open_begin(NETWORK **out, const char *host, const char *port);
int client_net_open_step(NETWORK **connection, const char *host, int *tls_started);
/* 1 when the connection's state word says the link is gone (NETW_GONE: the peer closed or reset
   it, or a thread ended on an error); 0 for a live link or NULL. */
int client_link_lost(NETWORK *connection);

/* MSG_LOGOUT, then a wait (CLIENT_LOGOUT_LEAVE_US, and while it is still queued on a live link
   up to CLIENT_LOGOUT_QUEUE_WAIT_MS) for it to leave before the caller closes the connection.
   Nothing for NULL. TRUE when it was queued. */
int client_send_logout(NETWORK *connection);

/* MSG_HANDSHAKE: ints (1, sequence number, PROTOCOL_VERSION, 0). TRUE when queued. */
int client_send_handshake(NETWORK *connection);

/* Connects, starts the threads, resets the sequence counter and the asset fetcher, loads the
   download cache state, sends the handshake and waits for its answer and for the manifest.
   Returns the live connection (handshake accepted), or NULL with nothing left open. *out_manifest
   is NULL first and the manifest (a LIST of AssetEntry, the caller's, manifest_free) when the
   server sent a usable one. A stop request (k_signals_stop_requested) ends the waits for the
   answer and the manifest as a silence would. */
NETWORK *try_connect_to_server(const char *host, const char *port, LIST **out_manifest);
