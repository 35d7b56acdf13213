/* One HTTP/2 connection on the server side. It owns no socket: the caller passes a read and a write
   callback (a plain socket, a TLS connection after ALPN "h2", a test pipe), runs the handshake,
   then the loop that collects requests stream by stream and hands each complete one (headers and
   body) to a request callback, which answers through k_http2_server_respond. Everything runs on
   the caller's thread; waiting for flow-control credit is done by reading further frames.
   Connections on different threads share one thing: the memory of request bodies, which the
   process bounds and which one connection may take back from another (see below). */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sys/types.h>

#include "k_hpack.h"

/* Frame types */
#define K_H2_DATA 0
#define K_H2_HEADERS 1
#define K_H2_PRIORITY 2
#define K_H2_RST_STREAM 3
#define K_H2_SETTINGS 4
#define K_H2_PUSH_PROMISE 5
#define K_H2_PING 6
#define K_H2_GOAWAY 7
#define K_H2_WINDOW_UPDATE 8
#define K_H2_CONTINUATION 9
/* Frame flags */
#define K_H2_FLAG_END_STREAM 0x1
#define K_H2_FLAG_ACK 0x1
#define K_H2_FLAG_END_HEADERS 0x4
#define K_H2_FLAG_PADDED 0x8
#define K_H2_FLAG_PRIORITY 0x20
/* Error codes */
#define K_H2_NO_ERROR 0
#define K_H2_PROTOCOL_ERROR 1
#define K_H2_INTERNAL_ERROR 2
#define K_H2_FLOW_CONTROL_ERROR 3
#define K_H2_STREAM_CLOSED 5
#define K_H2_FRAME_SIZE_ERROR 6
#define K_H2_REFUSED_STREAM 7
#define K_H2_CANCEL 8
#define K_H2_COMPRESSION_ERROR 9
#define K_H2_ENHANCE_YOUR_CALM 11
/* Settings */
#define K_H2_SETTINGS_ENABLE_PUSH 0x2
#define K_H2_SETTINGS_MAX_CONCURRENT_STREAMS 0x3
#define K_H2_SETTINGS_INITIAL_WINDOW_SIZE 0x4
#define K_H2_SETTINGS_MAX_FRAME_SIZE 0x5
#define K_H2_SETTINGS_MAX_HEADER_LIST_SIZE 0x6

/* Limits */
#define K_H2_FRAME_HEADER_SIZE 9
#define K_H2_MAX_FRAME_SIZE 16384          /* largest frame accepted and sent */
#define K_H2_MAX_STREAMS 128               /* stream slots; one more concurrent stream is refused */
#define K_H2_MAX_HEADERS 128               /* fields decoded per header block */
#define K_H2_MAX_WINDOW 2147483647LL       /* largest flow-control window */
#define K_H2_DEFAULT_WINDOW 65535          /* windows at the start */
#define K_H2_MAX_BODY (16u * 1024 * 1024)  /* body bytes one request may carry */
#define K_H2_MAX_HEADER_BLOCK (64u * 1024) /* bytes of one header block, CONTINUATION frames included */
#define K_H2_MAX_HEADER_LIST 16384         /* decoded field bytes of one request's headers (names,
                                              values and 32 per field; advertised): 431 beyond */
#define K_H2_MAX_HELD_HEADERS (256u * 1024) /* decoded field bytes a connection holds for requests
                                               not yet dispatched: later streams are refused */
#define K_H2_RECENT_RESETS 32              /* streams we reset whose late frames are still expected */
#define K_H2_LARGEST_FRAME_SIZE 16777215   /* largest SETTINGS_MAX_FRAME_SIZE a peer may announce */
#define K_H2_WINDOW_UPDATE_AT (K_H2_MAX_WINDOW / 2) /* our receive windows (the connection's and each
                                              stream's) are credited back once this much of them was
                                              taken: a body costs one window update per gigabyte, not
                                              one per frame */
/* Request bodies. A body is held until its request is dispatched; what the process holds for
   them is counted across every connection: the pages each body fills. Past the stream's or its connection's own bound a stream is reset with ENHANCE_YOUR_CALM;
   a stream of a connection within its share that only the process's bound stops is reset with
   REFUSED_STREAM (a client may send it again). A new stream that carries a body is refused while
   its connection holds its whole share; one that carries none (END_STREAM on HEADERS) is never
   refused for body memory. At the process's bound, a small body of a connection that holds little
   takes memory back from the connections that hold more: the most first, the longest among
   equals, and of such a connection the smallest of its bodies that gives back what is asked (else
   its largest); the streams it takes are reset with ENHANCE_YOUR_CALM (on their own connection's
   thread, when it next reads), so that no number of such holders can refuse another client's
   small bodies. A body the system gives no memory for is refused with 503 and its stream reset;
   the connection goes on. */
#define K_H2_MAX_HELD_BODIES (128ull * 1024 * 1024) /* body buffers all connections of the process hold */
#define K_H2_MAX_CONNECTION_BODIES (32ull * 1024 * 1024) /* one connection's share, and never more than half
                                                            of the process's bound */
#define K_H2_SMALL_BODY (64u * 1024)       /* a body within this is small: it lives in a block of this
                                              size from mapped chunks of the server's own; larger ones
                                              live in mappings of their own. Both hold only the pages
                                              they fill and give them back when freed */
#define K_H2_BODY_PAGE 4096u               /* small bodies grow, count and are given back in pages */
#define K_H2_BODY_CHUNK_BLOCKS 64          /* blocks of a chunk of small bodies */
#define K_H2_BODY_RESERVE_PART 8           /* the last eighth of the process's bound is kept for small
                                              bodies of connections that hold little, so that a few
                                              clients holding large bodies cannot stop everyone's */
#define K_H2_RESERVE_HOLDER (1024u * 1024) /* ... that hold at most this much */
#define K_H2_HELD_BODIES_MARGIN (8ull * 1024 * 1024) /* resident memory the held bodies may cost beyond
                                                        their count: the process's peak stays within
                                                        the bound, this and the connections' own
                                                        buffers, and all of it goes back when the
                                                        bodies are freed */
#define K_H2_BODY_TIMEOUT_MS 60000         /* one deadline for a whole request body, from its HEADERS:
                                              then the stream is answered 408 and reset, and its memory
                                              given back */
/* Responses. The peer sets the pace of a response by the credit it gives (its windows), and
   responses go out one at a time: while one waits, the connection's other streams wait behind
   it. A response that gets no credit for a write time-out (K_H2_WRITE_TIMEOUT_MS), or that moves
   less than K_H2_WRITE_FLOOR bytes a second over one, is reset with RST_STREAM CANCEL;
   k_http2_server_respond fails, and the request's memory goes back as its callback returns. So
   a peer that gives no credit holds a response, and the streams behind it, for one time-out; one
   that reads at the floor holds it as long as the response lasts at that pace (an 8 MiB one for
   about 2 hours 20 minutes), and no longer once it reads slower. */
#define K_H2_WRITE_TIMEOUT_MS 60000
#define K_H2_WRITE_FLOOR 1024              /* bytes a second, averaged over each write time-out */
/* Floods: each frame costs little, their number is bounded per connection, and past a bound the
   connection ends with GOAWAY ENHANCE_YOUR_CALM. The counts start again when a request is
   dispatched; nothing else the peer sends resets them. A DATA frame that brings body bytes to an
   open stream counts toward none of them: the body's own bound and deadline hold it. */
#define K_H2_MAX_EMPTY_FRAMES 1024         /* DATA frames that carry no body byte (empty, or padding
                                              alone) and empty CONTINUATION frames, that end nothing */
#define K_H2_MAX_PEER_RESETS 1000          /* RST_STREAM frames from the peer, beyond one for every two
                                              requests dispatched (this count never starts again) */
#define K_H2_MAX_CONTROL_ANSWERS 1000      /* frames we write in answer to the peer's: PING and SETTINGS
                                              ACKs, RST_STREAM for refused, malformed and reset streams
                                              (DATA or HEADERS on a stream it closed included) and
                                              PRIORITY errors, 431 answers; every answer is a write the
                                              peer must read */
#define K_H2_MAX_IDLE_FRAMES 1000          /* frames that cost work and ask nothing (WINDOW_UPDATE, PRIORITY,
                                              unknown types, ACKs, and HEADERS and DATA on streams we
                                              reset, which the peer may have sent before it knew):
                                              this many for each request dispatched. Beside them, two
                                              window updates for every DATA frame we send (the
                                              connection's and the stream's), each giving back at least
                                              K_H2_MIN_WINDOW_CREDIT: a smaller one is an idle frame, so
                                              that a peer opening its window a byte at a time does not
                                              earn its own allowance */
#define K_H2_MIN_WINDOW_CREDIT K_H2_WRITE_FLOOR /* bytes of credit a window update must give back to
                                              answer our DATA */
#define K_H2_HPACK_INFLATION 16            /* a header block that decodes to more than K_H2_MAX_HEADER_LIST
                                              field bytes and to more than this many times its own size
                                              is inflated: decoding it costs far more than receiving it */
#define K_H2_MAX_INFLATED_BLOCKS 128       /* inflated blocks: one for each stream slot */
#define K_H2_MAX_SETTINGS_READ 32          /* settings read from one SETTINGS frame */
#define K_H2_BUF_FIRST 512                 /* first size of a growable buffer */
#define K_H2_CLIENT_PREFACE "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
#define K_H2_CLIENT_PREFACE_LEN 24

/* Read: bytes read into buf (at most size), 0 at the end of input, below 0 on error.
   Write: bytes written, which must equal len. */
typedef ssize_t (*K_HTTP2_READ_FN)(void *io, void *buf, size_t size);
typedef ssize_t (*K_HTTP2_WRITE_FN)(void *io, const void *buf, size_t len);
/* Wait: until input can be read (1), at most timeout_ms milliseconds (0 when they passed), -1 on
   error. Asked only while a request body's deadline or a response's write time-out is to keep. */
typedef int (*K_HTTP2_WAIT_FN)(void *io, int timeout_ms);

/* What a caller may change for one connection (k_http2_server_configure); a new connection has
   k_http2_server_config_defaults. */
struct K_HTTP2_SERVER_CONFIG {
    int32_t body_timeout_ms; /* K_H2_BODY_TIMEOUT_MS; above 0 */
    int32_t write_timeout_ms; /* K_H2_WRITE_TIMEOUT_MS; above 0 */
    K_HTTP2_WAIT_FN wait;    /* NULL: reads block, and a body's deadline and a response's write
                                time-out are kept when the peer's next bytes arrive, not before */
};

/* A growable byte buffer owned by its holder. */
struct K_HTTP2_BUF {
    unsigned char *data;
    size_t length;   /* bytes in use */
    size_t capacity; /* bytes allocated */
};

/* One stream slot of a connection; cleared when free. */
struct K_HTTP2_STREAM {
    uint32_t id;
    int in_use;
    int headers_received;
    int complete;   /* END_STREAM received */
    int dispatched; /* handed to the request callback */
    int reset;
    K_HTTP2_HEADER *headers; /* nb_headers fields, pseudo-headers included, and their texts after
                                them: one heap block */
    size_t nb_headers;
    K_HTTP2_BUF body;       /* its capacity is the whole pages it filled: what it holds and counts */
    int64_t send_window;
    size_t header_bytes;    /* decoded size of its header list, counted in the connection's held bytes */
    int64_t content_length; /* the request's content-length, -1 when it has none */
    int64_t body_deadline;  /* monotonic milliseconds by which its request must have ended */
    uint64_t window_taken;  /* DATA bytes taken from its receive window since we last credited it */
    /* Under the connection's bodies_lock, which another connection's thread takes to take a body
       back: body (written), reclaimable and reclaimed. */
    int reclaimable; /* its body is still coming and may be taken back */
    int reclaimed;   /* its body's memory was taken back: the stream is to be reset */
};

/* One connection, made by k_http2_server_new and freed by k_http2_server_free. */
struct K_HTTP2_SERVER {
    void *io;
    K_HTTP2_READ_FN read;
    K_HTTP2_WRITE_FN write;
    K_HTTP2_BUF in;  /* bytes received, in a block of its own; those before in_start are handled */
    K_HPACK_TABLE *hpack;
    K_HTTP2_BUF block; /* header block being collected */
    uint32_t block_stream; /* 0 when no block is open */
    int block_end_stream;
    K_HTTP2_STREAM streams[K_H2_MAX_STREAMS];
    int64_t send_window;
    int64_t peer_initial_window;
    size_t frame_size; /* for sending */
    uint32_t highest_stream;
    int goaway_received;
    int settings_acked;
    int input_ended;
    int io_failed;
    const char *error; /* the last connection error, or NULL */
    uint64_t requests;
    size_t in_start;       /* first unhandled byte of in */
    std::atomic<uint64_t> held_body; /* its streams' body memory, counted in the process's too */
    int conn_failed;       /* a frame was refused as a connection error */
    uint32_t error_code;   /* the code of that connection error, sent in our GOAWAY */
    int goaway_sent;
    uint64_t held_headers; /* decoded header bytes of the streams in use */
    uint32_t recent_resets[K_H2_RECENT_RESETS]; /* ids of streams we reset (or refused), a ring */
    size_t recent_reset_at;
    uint32_t empty_frames;    /* flood counters, see the limits above */
    uint32_t control_answers;
    uint64_t peer_resets;
    int64_t idle_allowance;   /* idle frames still allowed */
    uint64_t update_allowance; /* window updates that answer our DATA frames, still allowed beside them */
    int64_t write_deadline;   /* while a response waits for credit: when its write time-out passes */
    uint32_t inflated_blocks;
    int settings_received;    /* the peer's first SETTINGS (part of the handshake) was handled */
    K_HTTP2_SERVER_CONFIG cfg;
    uint64_t window_taken;    /* DATA bytes taken from the connection's receive window since we last
                                 credited it */
    /* Among the connections that may hold bodies (all of the process's, listed under their own
       lock): its place, and when it began to hold what it holds (a sequence number). */
    K_HTTP2_SERVER *holders_prev, *holders_next;
    uint64_t reclaim_round; /* under the list's lock: the last search for memory that found none here */
    std::atomic<uint64_t> holding_since;
    std::mutex bodies_lock;             /* see K_HTTP2_STREAM */
    std::atomic<bool> reclaim_pending;  /* bodies of its streams were taken back: reset them */
};

/* The request handed to the callback: everything in it belongs to the stream and is valid only
   during the call. */
struct K_HTTP2_REQUEST {
    uint32_t stream_id;
    const K_HTTP2_HEADER *headers;
    size_t nb_headers;
    const char *method; /* the pseudo-headers' values, NULL when absent (the last when repeated) */
    const char *scheme;
    const char *authority;
    const char *path;
    const unsigned char *body; /* NULL when empty */
    size_t body_len;
};

/* Connection errors (RFC 9113 section 5.4.1) end the connection with our GOAWAY carrying the
   error's code; malformed requests and streams over a limit are reset with RST_STREAM and the
   connection goes on. The request callback sees only well-formed requests: :method always, and
   :scheme and :path (beginning with '/', or "*" for OPTIONS) unless the method is CONNECT; a
   :path that climbs above the root, as it is or percent-decoded (k_url_path_climbs), is answered
   400 instead. */

/* Returns 0 to go on, non-zero to end the connection. */
typedef int (*K_HTTP2_REQUEST_FN)(void *user, K_HTTP2_SERVER *server, const K_HTTP2_REQUEST *request);

/* Connection */
K_HTTP2_SERVER *k_http2_server_new(void *io, K_HTTP2_READ_FN rd, K_HTTP2_WRITE_FN wr); /* NULL on failure */
void k_http2_server_config_defaults(K_HTTP2_SERVER_CONFIG *cfg);
int k_http2_server_configure(K_HTTP2_SERVER *s, const K_HTTP2_SERVER_CONFIG *cfg); /* before the handshake;
                                                                                      0, -1 (logged, nothing
                                                                                      changed) on a bad value */
void k_http2_server_free(K_HTTP2_SERVER **server);  /* streams, HPACK context, buffers; *server NULL */
int k_http2_server_handshake(K_HTTP2_SERVER *s);    /* preface, our SETTINGS, theirs; 0 or -1 */
int k_http2_server_run(K_HTTP2_SERVER *s, K_HTTP2_REQUEST_FN cb, void *user); /* 0 normal end (GOAWAY
                                                                                  sent), -1 on error */
/* Answers stream_id: HEADERS (and CONTINUATION), then the body as DATA within the windows. 0 when
   the response went out whole, -1 otherwise (error text set); the stream is reset with CANCEL when
   the peer let the body through too slowly (see the write time-out above), and the connection
   goes on. */
int k_http2_server_respond(K_HTTP2_SERVER *s, uint32_t stream_id, const K_HTTP2_HEADER *headers, size_t nb_headers,
                           const void *body, size_t body_len);
int k_http2_server_rst_stream(K_HTTP2_SERVER *s, uint32_t stream_id, uint32_t error_code); /* 0 or -1 */
int k_http2_server_goaway(K_HTTP2_SERVER *s, uint32_t error_code);                       /* 0 or -1 */
const char *k_http2_server_error(const K_HTTP2_SERVER *s);                               /* or NULL */
uint32_t k_http2_server_error_code(const K_HTTP2_SERVER *s); /* of the last connection error, else 0 */
uint64_t k_http2_server_requests(const K_HTTP2_SERVER *s);
/* Bytes of request body memory held by every connection of the process together, and their bound
   (K_H2_MAX_HELD_BODIES; 0 sets it back to that), from which each connection's share follows. */
uint64_t k_http2_server_held_bodies(void);
void k_http2_server_set_held_body_limit(uint64_t bytes);

/* Internal steps, exposed for tests */
int srv_send_frame(K_HTTP2_SERVER *s, int type, int flags, uint32_t stream_id, const void *payload, size_t len);
int srv_next_frame(K_HTTP2_SERVER *s); /* 1 one frame handled, 0 end of input, -1 error; 2 while a
                                          response waits: its write time-out passed first */
/* The pool of blocks that hold connections' records, input and small bodies: a block of
   K_H2_SMALL_BODY bytes, or NULL; given back with the bytes filled, 0 (logged) for a block not in
   use. */
unsigned char *srv_block_take(void);
int srv_block_give(unsigned char *block, size_t filled);
/* What maps the pool's chunks and large bodies: bytes of fresh memory, or NULL. NULL sets mmap
   back. */
typedef void *(*K_H2_MAP_FN)(size_t bytes);
void srv_set_map(K_H2_MAP_FN map);
