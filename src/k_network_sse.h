/* A server-sent events client (the text/event-stream format): it connects over plain TCP or TLS
   with a library NETWORK, sends one GET, checks the answer, and runs the event loop in the calling
   thread, handing each complete event to a callback, until it is asked to stop or the stream
   ends. Chunked replies are decoded. No reconnection: "retry" and "id" are handed over, no more.
   Like the WebSocket client it reads the socket or TLS session itself, without the threads. */
#pragma once

#include <atomic>

#include "k_network.h"
#include "k_str.h"

#define K_SSE_REQUEST_SIZE 4096  /* request buffer */
#define K_SSE_HEAD_MAX 8191      /* bytes of the response head read at most */
#define K_SSE_LINE_MAX 8191      /* bytes of a line kept; the rest of a longer line is dropped */
#define K_SSE_WAIT_MSEC 500      /* the loop looks at the stop flag at least this often while idle */

struct K_SSE_CONN;

/* The event being assembled; the loop owns its texts and frees them after each callback. */
struct K_SSE_EVENT {
    K_STR *event; /* last "event" field, or NULL */
    K_STR *data;  /* every "data" field joined by line feeds, or NULL */
    K_STR *id;    /* last "id" field, or NULL */
    int retry;    /* last "retry" field as a number, else 0 */
};

typedef void (*K_SSE_ON_EVENT)(K_SSE_EVENT *event, K_SSE_CONN *conn, void *user_data);

/* The caller's, released with k_sse_conn_free. */
struct K_SSE_CONN {
    NETWORK *netw;          /* owned */
    std::atomic<int> stop;  /* set by k_sse_stop from any thread */
    K_SSE_ON_EVENT on_event;
    void *user_data;
    int chunked;            /* the reply uses chunked transfer coding */
    unsigned long long chunk_left; /* bytes left in the current chunk */
    int chunk_state;        /* 0 before a size line, 1 in data, 2 before the CRLF after data, 3 ended */
};

/* Blocks for the whole stream; the record once the loop has ended, or NULL when the connection or
   the request failed. Texts must hold no control bytes; user_agent NULL or "" sends none. */
K_SSE_CONN *k_sse_connect(const char *host, const char *port, const char *path, int use_tls, const char *user_agent,
                          K_SSE_ON_EVENT on_event, void *user_data);
void k_sse_stop(K_SSE_CONN *conn);          /* from the callback or any thread */
void k_sse_conn_free(K_SSE_CONN **conn);    /* closes, frees, *conn = NULL */
void k_sse_event_clear(K_SSE_EVENT *event); /* frees the texts, retry 0 */

/* Internal */
int _sse_write(K_SSE_CONN *conn, const char *bytes, size_t n);              /* TRUE when all was written */
int _sse_read_byte(K_SSE_CONN *conn, char *c, const std::atomic<int> *stop); /* TRUE with a byte of the
                                                                                stream, transfer coding undone */
