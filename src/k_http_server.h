/* A small HTTP/1.1 server for embedding, plain or over TLS. k_http_server_new builds it from a
   configuration and opens the listening socket; k_http_server_run runs the accept loop on the
   calling thread until another thread calls k_http_server_stop. A fixed pool of W workers serves
   the accepted connections (keep-alive and pipelined requests, every wait under a deadline). One
   handler receives each parsed request and returns a response (k_http_response); routing,
   cookies and forms are the handler's business, and it reads bodies on demand through the
   readers below. Not here: HTTP/2, the network library's thread engine (the server uses
   sockets directly).

   A connection waiting on its peer holds a descriptor, not a worker another client needs:
   - the accept loop holds each new connection until its head has arrived (a TLS one until its
     first record has), and a plain request with a body until the body is in the socket's
     buffer (or K_HTTP_SERVER_BODY_READY bytes of it are), then hands it over through the ring;
     it answers 503 when W new connections already wait there beyond those idle workers are
     about to take (a burst of connections is not refused for the moment workers take to wake);
   - a connection kept alive between requests goes back to the accept loop's poll set when
     others wait for a worker (at once after an answer, or after one poll slice of waiting), with
     its TLS session and its count of requests, and is queued again once its next head is in;
   - while others wait for a worker, a head or handshake wait gives way after one slice in all,
     and a body read or an answer's write after one slice without progress (408, or the close).
   A connection to drain before its close (input left unread) is drained by the accept loop
   too while others wait. So slow heads, slow bodies, idle keep-alive clients and clients that
   do not read cost the others a slice at most, not a time-out. */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <pthread.h>

#include "k_http_request.h"
#include "k_http_response.h"
#include "k_log.h"
#include "k_network.h"

#define K_HTTP_SERVER_MAX_WORKERS 4096
#define K_HTTP_SERVER_BACKLOG 128
#define K_HTTP_SERVER_BUFFER_SIZE 32769   /* one worker's receive buffer */
#define K_HTTP_SERVER_RECV_MAX 32768      /* head and pipelined bytes a worker holds */
#define K_HTTP_SERVER_MAX_BODY_LIMIT 1073741824ULL /* largest allowed largest body (1 GiB) */
#define K_HTTP_SERVER_WAIT_SLICE_MS 250   /* longest poll: a stop is seen within this */
#define K_HTTP_SERVER_LINGER_MS 2000      /* drain before closing after an unread body or an error */
#define K_HTTP_SERVER_LINGER_CHUNK 4096
#define K_HTTP_SERVER_BODY_PIECE 16384    /* bytes per read of a body into a descriptor */
#define K_HTTP_SERVER_IO_MAX 1073741824   /* bytes per receive or send call */
#define K_HTTP_SERVER_PENDING_MAX 1024    /* connections the accept loop holds until their head is in */
#define K_HTTP_SERVER_ACCEPT_BATCH 64     /* accepts per wake of the accept loop */
#define K_HTTP_SERVER_PEEK_MAX (K_HTTP_HEAD_MAX + 5) /* a whole head, or a TLS record of 16 KiB and its header */
#define K_HTTP_SERVER_BODY_READY 65536    /* body bytes buffered by the system that make a request
                                             ready for a worker before its whole body is in */
#define K_HTTP_SERVER_QUEUE_MAX(w) ((w) + K_HTTP_SERVER_PENDING_MAX) /* the ring: W new connections and
                                             every connection the accept loop may hold */

typedef K_HTTP_RESP *(*K_HTTP_HANDLER)(K_HTTP_SERVER_REQUEST *req, void *user_data);

/* The caller's configuration; the texts are read by k_http_server_new only. */
struct K_HTTP_SERVER_CONFIG {
    const char *address;      /* "127.0.0.1" */
    const char *port;         /* "8080"; "0" lets the system choose */
    const char *key_file;     /* TLS private key, NULL for plain HTTP (with cert_file) */
    const char *cert_file;    /* TLS certificate chain */
    uint64_t workers;         /* 32; 1 to 4096 */
    uint64_t max_per_address; /* simultaneous connections of one address, 0 (no limit) */
    int32_t tls_timeout_ms;   /* 10000 */
    int32_t head_timeout_ms;  /* 10000 */
    int32_t idle_timeout_ms;  /* keep-alive wait for the next request, 15000 */
    int32_t body_timeout_ms;  /* 60000, one deadline for a whole body */
    int32_t write_timeout_ms; /* 60000, refreshed by every body piece */
    uint64_t max_requests;    /* per connection, 1000 */
    uint64_t max_body;        /* 32 MiB, at most 1 GiB */
    uint32_t host_required;   /* 1 */
    K_HTTP_HANDLER handler;   /* required; called on the workers, up to W at once */
    void *user_data;
};

struct K_HTTP_SERVER_STATS {
    uint64_t accepted;     /* connections returned by accept */
    uint64_t rejected;     /* closed at once: queue full, stopping, or the address at its limit */
    uint64_t active;       /* being served now */
    uint64_t requests;     /* responses written for handled requests */
    uint64_t timeouts;     /* head, keep-alive idle, TLS handshake and body time-outs */
    uint64_t errors;       /* the server's own error answers (400, 413, 417, 431, 501) */
    uint64_t tls_failures; /* failed TLS handshakes, time-outs included */
};

/* One address's share of the per-address limit; count 0 marks a free slot. */
struct _ip_slot {
    char ip[K_HTTP_PEER_TEXT_SIZE];
    uint64_t count;
};

/* A connection as the ring and the accept loop pass it on: new (nothing served yet), or kept
   alive between requests with its TLS session. */
struct _conn_ref {
    NETWORK *netw;
    SSL *ssl;          /* the server's TLS object after the handshake, or NULL */
    uint64_t served;   /* requests answered on it; 0 for a new connection */
    int nodelay;       /* TCP_NODELAY is set */
    int linger;        /* answered and to be drained before its close (given back by a worker) */
};

/* A connection the accept loop holds until its head (over TLS, its first TLS record) has
   arrived whole, so that a slow sender holds a descriptor and not a worker; or one it refused
   or timed out, drained after the answer so that unread input does not reset the answer. */
struct _pending {
    _conn_ref c;
    int64_t deadline;  /* monotonic milliseconds: the head (TLS, keep-alive idle, body) time-out, or
                          the drain's end */
    size_t seen;       /* bytes waiting at the last look; the socket wakes the loop only past them */
    int lingering;     /* answered and half-closed: what arrives is read and dropped */
    int slot;          /* holds a share of the per-address limit */
    uint64_t need;     /* a plain request with a body: bytes of head and body that make it ready */
};

/* Built by k_http_server_new, run once, freed by k_http_server_free after the run returned.
   The mutex guards the queue, the slots and the counters; the stop flag is atomic. */
struct K_HTTP_SERVER {
    K_HTTP_SERVER_CONFIG cfg;     /* its texts are NULL: they are not kept */
    NETWORK *listen;
    SSL_CTX *tls;                 /* NULL for plain HTTP */
    std::atomic<int> stop;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    _conn_ref *queue;             /* ring of K_HTTP_SERVER_QUEUE_MAX(W) */
    size_t queue_head, queue_count;
    size_t queue_new;             /* new connections in the ring: at most W beyond those the
                                     idle workers are about to take */
    size_t idle_workers;          /* workers waiting on the condition variable */
    std::atomic<size_t> queued;   /* queue_count, for the workers' look without the lock */
    _conn_ref *returned;          /* kept-alive connections the workers gave back, for the accept loop */
    size_t nb_returned;
    SOCKET wake[2];               /* a byte on wake[1] wakes the accept loop's poll */
    pthread_t *threads;
    size_t nb_threads;
    _ip_slot *ips;                /* 2 x W */
    K_HTTP_SERVER_STATS stats;
    _pending *pending;            /* the accept loop's alone */
    size_t nb_pending;
    struct pollfd *pending_poll;  /* the listener, the wake descriptor, one per pending connection */
};

/* One connection being served; on the worker's stack. */
struct K_HTTP_CONN {
    K_HTTP_SERVER *srv;
    NETWORK *netw;
    SSL *ssl;               /* the server's own TLS object (not netw->ssl), or NULL */
    char *buf;              /* the worker's receive buffer */
    size_t buffered;
    int64_t deadline;       /* monotonic milliseconds */
    int idle;               /* waiting for a request's first byte: a stop ends the wait */
    size_t consumed;        /* end of the current head in buf */
    uint64_t unread;        /* body bytes not yet read */
    int body_read;
    int linger;             /* drain before closing */
    int64_t yield_at;       /* waiting for a head or a handshake: from then on the wait gives way
                               to connections queued for a worker (0: never) */
    int wait_first;         /* the next request is not sent yet: wait before receiving */
    int last_answer;        /* the answer before the close: its sends wait for the FIN */
    int sent;               /* a send has gone out on the connection */
    int nodelay;            /* TCP_NODELAY is set */
    int parkable;           /* kept alive and waiting for a next request: the wait may give the
                               connection back to the accept loop */
    int give_way;           /* a body or write wait: it gives way after one slice without progress
                               while others wait for a worker */
};

void k_http_server_config_defaults(K_HTTP_SERVER_CONFIG *cfg);
/* NULL on a bad configuration (errno EINVAL) or when the listener cannot open: errno is the bind's
   or listen's error (EADDRINUSE for a port in use), and the error line names the address, the
   port and the reason. */
K_HTTP_SERVER *k_http_server_new(const K_HTTP_SERVER_CONFIG *cfg);
int k_http_server_run(K_HTTP_SERVER *srv);   /* blocks; 1 after a stop */
void k_http_server_stop(K_HTTP_SERVER *srv); /* any thread; run returns within about 250 ms plus
                                                what the workers are finishing */
void k_http_server_free(K_HTTP_SERVER **srv);
void k_http_server_stats(K_HTTP_SERVER *srv, K_HTTP_SERVER_STATS *out);

/* For handlers, on the request they were given. A failed read sets req->status to what the
   handler should answer (400, 408, 413, 500). Bodies are read once; "100 Continue" is sent
   first when the client asked for it. */
int k_http_server_read_body(K_HTTP_SERVER_REQUEST *req, uint64_t limit, K_STR **out); /* appends, then a NUL */
int k_http_server_read_body_to_fd(K_HTTP_SERVER_REQUEST *req, uint64_t limit, int fd);
const char *k_http_server_header(const K_HTTP_SERVER_REQUEST *req, const char *name, size_t *value_len);
int k_http_server_client_gone(const K_HTTP_SERVER_REQUEST *req); /* 1 when the peer closed or failed */

/* Internal: the workers and the connection they serve. */
void *_worker(void *server);
int _serve(K_HTTP_SERVER *srv, _conn_ref *conn, char *buf, K_HTTP_SERVER_REQUEST *req); /* 1 when handed
                                                                  back to the accept loop */
int _conn_wait(K_HTTP_CONN *c, int for_write);                 /* 1, -2 deadline, -3 idle stop, -4 give
                                                                  back to the accept loop, -1 */
ssize_t _conn_recv(K_HTTP_CONN *c, char *buf, size_t size);    /* bytes, 0 closed, or a wait result */
ssize_t _conn_send(void *conn, const char *bytes, size_t len); /* bytes sent, or -1 */
void _conn_touch(void *conn);                                  /* deadline = now + write time-out */
ssize_t _conn_read(K_HTTP_CONN *c, char *buf, size_t size);    /* buffered body bytes first */
void _send_error(K_HTTP_CONN *c, unsigned status);
void _linger_close(K_HTTP_CONN *c);
