/* A blocking WebSocket client on a library NETWORK, plain or TLS: the opening handshake (random
   key, accept checked), single masked frames out, single frames in, the closing exchange, and
   three frame functions on memory alone (parse, mask, build). The connection's send and receive
   threads are not used: the client reads and writes the socket or the TLS session itself.
   Fragments, control frames and extensions are the caller's: every frame, ping, pong and close
   included, is handed over as it comes. A K_WS_CONN has no lock: one thread at a time. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_network.h"
#include "k_str.h"

#define K_WS_MAX_PAYLOAD ((size_t)67108864)       /* largest payload k_ws_recv accepts (64 MiB) */
#define K_WS_PARSE_MAX_PAYLOAD ((uint64_t)16777216) /* largest payload k_ws_parse_frame describes */
#define K_WS_REQUEST_SIZE 2048                    /* upgrade request buffer */
#define K_WS_RESPONSE_MAX 4095                    /* bytes of the upgrade answer read at most */
#define K_WS_ACCEPT_MAX 127                       /* bytes of a Sec-WebSocket-Accept value read */
#define K_WS_FRAME_HEADER_MAX 14                  /* 2 + 8 length bytes + 4 mask bytes */
#define K_WS_CLOSE_WAIT_MSEC 2000                 /* k_ws_close waits this long for the peer's answer */
#define K_WS_GUID "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

#define K_WS_OP_CONTINUATION 0x0
#define K_WS_OP_TEXT 0x1
#define K_WS_OP_BINARY 0x2
#define K_WS_OP_CLOSE 0x8
#define K_WS_OP_PING 0x9
#define K_WS_OP_PONG 0xA

/* One client connection; the caller's, released with k_ws_conn_free. */
struct K_WS_CONN {
    NETWORK *netw;   /* owned; TLS when it holds a TLS session */
    int connected;   /* 1 after the handshake, 0 after k_ws_close */
    char *host;      /* copies of k_ws_connect's arguments */
    char *path;
};

/* One received frame; the caller frees payload. */
struct K_WS_MESSAGE {
    int opcode;      /* low four bits of the first byte */
    K_STR *payload;  /* unmasked; written = length, a zero byte after it */
    int masked;      /* 1 when the frame carried a mask */
};

/* A frame inside the caller's buffer (a view; the payload is still masked). */
struct K_WS_FRAME {
    int fin, rsv, opcode, masked;
    unsigned char mask_key[4]; /* zero when unmasked */
    uint64_t payload_length;
    const unsigned char *payload;
};

K_WS_CONN *k_ws_connect(const char *host, const char *port, const char *path, int use_tls); /* NULL on any
                                                failure, a wrong or missing accept value included */
int k_ws_send(K_WS_CONN *conn, const char *payload, size_t length, unsigned opcode); /* one final masked
                                                frame, written whole; 0 or -1 */
int k_ws_recv(K_WS_CONN *conn, K_WS_MESSAGE *msg_out);  /* one frame; 0 or -1 */
void k_ws_close(K_WS_CONN *conn);                       /* close frame, one frame read (bounded wait), closed */
void k_ws_conn_free(K_WS_CONN **conn);                  /* closes when needed; *conn = NULL */

int k_ws_parse_frame(const unsigned char *buf, size_t len, K_WS_FRAME *out, size_t *frame_length); /* 1 whole,
                                                0 more bytes needed, -1 NULL or payload over 16 MiB */
void k_ws_apply_mask(unsigned char *dst, const unsigned char *src, size_t len, const unsigned char mask[4]);
size_t k_ws_build_frame(int fin, unsigned opcode, int masked, const unsigned char *payload, size_t len,
                        const unsigned char *mask_key, unsigned char *out, size_t out_size); /* bytes, 0 if
                                                it does not fit */
int k_ws_accept_for_key(const char *key, char *out, size_t out_size); /* Base64(SHA-1(key + GUID)); TRUE */

/* Internal: exactly n bytes in or out, or -1. */
ssize_t _ws_read(K_WS_CONN *conn, void *buffer, size_t n);
ssize_t _ws_write(K_WS_CONN *conn, const void *bytes, size_t n);
