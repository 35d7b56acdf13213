/* The WebSocket client and its frame functions. */
#include "k_network_ws.h"

#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <string>

#include "k_base64.h"
#include "k_log.h"
#include "k_network_close.h"
#include "k_network_http.h"
#include "k_network_ssl.h"
#include "k_str_utils.h"
#include "k_url_scan.h"

namespace {

// Reads conn->netw without a check, so callers must have made sure it is set. It picks the TLS or
// the plain transport for reads, writes and closing.
bool is_tls(const K_WS_CONN *conn) { return conn->netw->crypto_algo == NETW_ENCRYPT_OPENSSL && conn->netw->ssl; }

/* Base64 of bytes, trailing line ends and spaces removed, into out. */
bool base64_into(const void *bytes, size_t n, char *out, size_t out_size) {
    // Wraps the caller's bytes without copying them; this K_STR lives on the stack and must not be
    // passed to free_kstr.
    K_STR in{static_cast<char *>(const_cast<void *>(bytes)), n, n};
    K_STR *b64 = k_base64_encode(&in);
    if (!b64) return false;
    size_t len = b64->written;
    while (len && (b64->data[len - 1] == '\n' || b64->data[len - 1] == '\r' || b64->data[len - 1] == ' ')) len--;
    // Strictly less, to leave room for the terminator. On false, out is left untouched.
    const bool fits = len < out_size;
    if (fits) {
        memcpy(out, b64->data, len);
        out[len] = '\0';
    }
    free_kstr(b64);
    return fits;
}

/* A failure once the connection exists: the log and the connection's ring. */
#define WS_FAIL(conn, ...)                                                  \
    do {                                                                    \
        k_log(LOG_ERR, __VA_ARGS__);                                        \
        if ((conn) && (conn)->netw) netw_add_error((conn)->netw, __VA_ARGS__); \
    } while (0)

}  // namespace

// All or nothing: a short read is reported as -1, like an error. Callers therefore compare with n
// alone, and cannot resume in the middle of a frame after a failure.
ssize_t _ws_read(K_WS_CONN *conn, void *buffer, size_t n) {
    if (!conn || !conn->netw || !buffer) return -1;
    if (n == 0) return 0;
    const ssize_t r = is_tls(conn) ? recv_ssl_data(conn->netw, static_cast<char *>(buffer), n)
                                   : recv_data(conn->netw, static_cast<char *>(buffer), n);
    return r == (ssize_t)n ? r : -1;
}

// Follows the same rule as _ws_read: anything less than the full n bytes is -1, so a partly sent
// frame counts as a failure.
ssize_t _ws_write(K_WS_CONN *conn, const void *bytes, size_t n) {
    if (!conn || !conn->netw || !bytes) return -1;
    if (n == 0) return 0;
    const char *b = static_cast<const char *>(bytes);
    const ssize_t r = is_tls(conn) ? send_ssl_data(conn->netw, b, n) : send_data(conn->netw, b, n);
    return r == (ssize_t)n ? r : -1;
}

// Hashes the key as the base64 text that was sent, not its decoded bytes, with the protocol's GUID
// appended. SHA-1 gives 20 bytes, hence 28 base64 characters, so out needs at least 29 bytes.
int k_ws_accept_for_key(const char *key, char *out, size_t out_size) {
    if (!key || !out) return FALSE;
    const std::string joined = std::string(key) + K_WS_GUID;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int dlen = 0;
    if (EVP_Digest(joined.data(), joined.size(), digest, &dlen, EVP_sha1(), NULL) != 1) return FALSE;
    return base64_into(digest, dlen, out, out_size) ? TRUE : FALSE;
}

// Opens the transport, sends the HTTP upgrade request and checks the answer before handing out the
// connection. Each failure after the allocation goes through k_ws_conn_free, which copes with a
// partly filled connection. The caller releases the result the same way.
K_WS_CONN *k_ws_connect(const char *host, const char *port, const char *path, int use_tls) {
    __k_assert(host, return NULL);
    __k_assert(port, return NULL);
    __k_assert(path, return NULL);
    // Host and path are pasted into the request as they are, where a line break would start a new
    // header line.
    if (!netw_http_text_is_clean(host) || !netw_http_text_is_clean(path) || !netw_http_text_is_clean(port)) {
        k_log(LOG_ERR, "k_ws_connect: control characters in host, port or path");
        return NULL;
    }
    K_WS_CONN *conn = NULL;
    K_ALLOC(conn, K_WS_CONN, 1);
    if (!conn) return NULL;
    conn->host = strdup(host);
    conn->path = strdup(path);
    if (!conn->host || !conn->path) {
        k_log(LOG_ERR, "k_ws_connect: strdup failed");
        // netw and connected are not set yet; the cleanup reads both, so it relies on the
        // allocation having zeroed them.
        k_ws_conn_free(&conn);
        return NULL;
    }
    if (!netw_web_connect(&conn->netw, host, port, use_tls, "k_ws_connect")) {
        k_ws_conn_free(&conn);
        return NULL;
    }

    // The protocol asks for a fresh random 16-byte value per handshake. In base64 it takes 24
    // characters, well within key.
    unsigned char nonce[16];
    char key[64], expected[64], got[K_WS_ACCEPT_MAX + 1];
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
        WS_FAIL(conn, "k_ws_connect: RAND_bytes failed");
        k_ws_conn_free(&conn);
        return NULL;
    }
    base64_into(nonce, sizeof nonce, key, sizeof key);
    char request[K_WS_REQUEST_SIZE];
    const int n = snprintf(request, sizeof request,
                           "GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                           path, host, key);
    // snprintf returns the length it wanted to write, so a value of at least the buffer size means
    // the request was cut and must not be sent.
    if (n < 0 || (size_t)n >= sizeof request) {
        WS_FAIL(conn, "k_ws_connect: upgrade request too large");
        k_ws_conn_free(&conn);
        return NULL;
    }
    if (_ws_write(conn, request, (size_t)n) != n) {
        WS_FAIL(conn, "k_ws_connect: failed to send upgrade request");
        k_ws_conn_free(&conn);
        return NULL;
    }

    // The extra zero byte keeps the response terminated at any length, as the log message and the
    // header search below need.
    char response[K_WS_RESPONSE_MAX + 1] = {0};
    size_t len = 0;
    // Reads one byte at a time so as to stop exactly after the blank line. A server may send its
    // first frame right behind it, and bytes taken here would be missing from the next k_ws_recv.
    while (len < K_WS_RESPONSE_MAX && !(len >= 4 && memcmp(response + len - 4, "\r\n\r\n", 4) == 0)) {
        if (_ws_read(conn, response + len, 1) != 1) {
            WS_FAIL(conn, "k_ws_connect: failed reading handshake response");
            k_ws_conn_free(&conn);
            return NULL;
        }
        len++;
    }
    K_HTTP_RESPONSE_HEAD head;
    if (!k_http_response_head_parse(reinterpret_cast<const unsigned char *>(response), len, &head) ||
        head.status != 101) {
        WS_FAIL(conn, "k_ws_connect: server did not return 101: %.128s", response);
        k_ws_conn_free(&conn);
        return NULL;
    }
    if (!k_ws_accept_for_key(key, expected, sizeof expected)) {
        WS_FAIL(conn, "k_ws_connect: could not compute the expected accept value");
        k_ws_conn_free(&conn);
        return NULL;
    }
    k_log(LOG_DEBUG, "k_ws_connect: key sent: [%s] len:%zu", key, strlen(key));
    k_log(LOG_DEBUG, "k_ws_connect: concat_key: [%s%s]", key, K_WS_GUID);
    // Header names have no fixed case in HTTP, hence the case-insensitive search.
    const char *field = k::strcasestr(response, "Sec-WebSocket-Accept:");
    if (!field) {
        WS_FAIL(conn, "k_ws_connect: no Sec-WebSocket-Accept header in response");
        k_ws_conn_free(&conn);
        return NULL;
    }
    const char *v = field + strlen("Sec-WebSocket-Accept:");
    while (*v == ' ') v++;
    size_t g = 0;
    // Copies at most K_WS_ACCEPT_MAX characters of the line; got is one byte larger for the
    // terminator.
    while (g < K_WS_ACCEPT_MAX && v[g] && v[g] != '\r' && v[g] != '\n') {
        got[g] = v[g];
        g++;
    }
    got[g] = '\0';
    while (g && (got[g - 1] == ' ' || got[g - 1] == '\t')) got[--g] = '\0';
    /* A server (or a proxy in between) that did not compute the accept value did not take part in
       the handshake: refuse the connection. */
    if (strcmp(got, expected) != 0) {
        WS_FAIL(conn, "k_ws_connect: Sec-WebSocket-Accept mismatch: got [%s] expected [%s]", got, expected);
        k_ws_conn_free(&conn);
        return NULL;
    }
    // Set only once the handshake has been verified, so that cleanup after an earlier failure
    // closes the transport without sending a CLOSE frame.
    conn->connected = 1;
    k_log(LOG_INFO, "k_ws_connect: WebSocket handshake completed with %s:%s%s", host, port, path);
    return conn;
}

// Sends the payload as one final, masked frame, as the protocol requires of a client, built in one
// buffer and written with one call. Returns 0 on success, not a byte count, and -1 otherwise.
int k_ws_send(K_WS_CONN *conn, const char *payload, size_t length, unsigned opcode) {
    __k_assert(conn, return -1);
    __k_assert(conn->netw, return -1);
    // NULL with length 0 is allowed: k_ws_close sends its empty CLOSE frame that way.
    if (!payload && length > 0) return -1;
    // Keeps the sum in the allocation below from wrapping round to a small buffer.
    if (length > SIZE_MAX - K_WS_FRAME_HEADER_MAX) return -1;
    unsigned char *frame = NULL;
    K_ALLOC(frame, unsigned char, length + K_WS_FRAME_HEADER_MAX);
    if (!frame) return -1;
    int result = -1;
    // Each frame gets its own random key; the protocol wants it unpredictable.
    unsigned char mask[4];
    if (RAND_bytes(mask, sizeof mask) != 1) {
        WS_FAIL(conn, "k_ws_send: RAND_bytes failed for mask key");
    } else {
        const size_t n = k_ws_build_frame(1, opcode, 1, reinterpret_cast<const unsigned char *>(payload), length, mask,
                                          frame, length + K_WS_FRAME_HEADER_MAX);
        // n is 0 when the frame could not be built; nothing is written then and the call fails.
        const ssize_t w = n ? _ws_write(conn, frame, n) : -1;
        if (w == (ssize_t)n && n > 0)
            result = 0;
        else
            WS_FAIL(conn, "k_ws_send: write failed (wrote %zd of %zu)", w, n);
    }
    free(frame);
    return result;
}

// Reads one frame per call, in wire order: two header bytes, extended length, mask key, payload.
// On success the caller owns msg_out->payload and frees it with free_kstr.
int k_ws_recv(K_WS_CONN *conn, K_WS_MESSAGE *msg_out) {
    __k_assert(msg_out, return -1);
    // Cleared before the other checks, so after a failure the payload is NULL and not a stale
    // pointer.
    memset(msg_out, 0, sizeof *msg_out);
    __k_assert(conn, return -1);
    __k_assert(conn->netw, return -1);
    unsigned char h[8];
    if (_ws_read(conn, h, 2) != 2) return -1;
    // The bytes 0x81 0x85 give opcode 1, masked 1 and len 5.
    const int opcode = h[0] & 0x0F;
    const int masked = (h[1] & 0x80) ? 1 : 0;
    uint64_t len = h[1] & 0x7F;
    // 126 and 127 are markers, not lengths: the real one follows in 2 or 8 bytes, most significant
    // first. After 126, the bytes 0x01 0x2C mean 256 + 44 = 300. h is reused, so the header bits
    // had to be extracted before this.
    if (len == 126) {
        if (_ws_read(conn, h, 2) != 2) return -1;
        len = ((uint64_t)h[0] << 8) | h[1];
    } else if (len == 127) {
        if (_ws_read(conn, h, 8) != 8) return -1;
        len = 0;
        for (int i = 0; i < 8; i++) len = (len << 8) | h[i];
        // Checked before the allocation below, whose size comes straight from the number the peer
        // sent.
        if (len > K_WS_MAX_PAYLOAD) {
            WS_FAIL(conn, "k_ws_recv: payload length %llu exceeds K_WS_MAX_PAYLOAD (%zu)", (unsigned long long)len,
                    K_WS_MAX_PAYLOAD);
            return -1;
        }
    }
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked && _ws_read(conn, mask, 4) != 4) return -1;
    // The extra byte holds a terminator. An empty frame still gets an allocated payload, so
    // success never leaves it NULL.
    K_STR *payload = new_kstr((size_t)len + 1);
    __k_assert(payload, return -1);
    if (len > 0 && _ws_read(conn, payload->data, (size_t)len) != (ssize_t)len) {
        free_kstr(payload);
        return -1;
    }
    if (masked) k_ws_apply_mask(reinterpret_cast<unsigned char *>(payload->data),
                                reinterpret_cast<unsigned char *>(payload->data), (size_t)len, mask);
    payload->written = (size_t)len;
    payload->data[len] = '\0';
    msg_out->opcode = opcode;
    msg_out->payload = payload;
    msg_out->masked = masked;
    return 0;
}

void k_ws_close(K_WS_CONN *conn) {
    __k_assert(conn, return);
    // Only a completed handshake earns a CLOSE frame; a connection that failed earlier goes
    // straight to netw_close.
    if (conn->connected && conn->netw) {
        if (k_ws_send(conn, NULL, 0, K_WS_OP_CLOSE) == 0) {
            /* The peer's answer is awaited for a bounded time only: a peer that never answers must
               not hold the caller. */
            const bool pending = is_tls(conn) && SSL_pending(conn->netw->ssl) > 0;
            if (pending || k_net_wait(conn->netw->link.sock, POLLIN, K_WS_CLOSE_WAIT_MSEC, NULL) == 1) {
                // Readiness promises only some bytes, while k_ws_recv wants a whole frame, so the
                // plain socket also gets a receive timeout.
                if (!is_tls(conn)) k_net_set_timeout_msec(conn->netw->link.sock, SO_RCVTIMEO, K_WS_CLOSE_WAIT_MSEC);
                K_WS_MESSAGE answer;
                // Whatever frame arrives first ends the wait; its opcode is not looked at.
                if (k_ws_recv(conn, &answer) == 0) free_kstr(answer.payload);
            }
        }
        // A second call, such as the one from k_ws_conn_free after an explicit k_ws_close, then
        // sends no further CLOSE frame.
        conn->connected = 0;
    }
    if (conn->netw) netw_close(&conn->netw);
}

void k_ws_conn_free(K_WS_CONN **conn) {
    __k_assert(conn, return);
    __k_assert(*conn, return);
    // Must come before the frees, since closing still uses the connection.
    k_ws_close(*conn);
    free((*conn)->host);
    free((*conn)->path);
    free(*conn);
    *conn = NULL;
}

// Decodes a frame from memory without consuming anything. Returns 1 for a whole frame, 0 when more
// bytes are needed and -1 for bad arguments or an oversized length. out and frame_length are
// written only on 1, so a caller can retry with a longer buffer.
int k_ws_parse_frame(const unsigned char *buf, size_t len, K_WS_FRAME *out, size_t *frame_length) {
    if (!buf || !out || !frame_length) return -1;
    if (len < 2) return 0;
    K_WS_FRAME f;
    memset(&f, 0, sizeof f);
    f.fin = (buf[0] & 0x80) ? 1 : 0;
    f.rsv = (buf[0] >> 4) & 0x07;
    f.opcode = buf[0] & 0x0F;
    f.masked = (buf[1] & 0x80) ? 1 : 0;
    uint64_t plen = buf[1] & 0x7F;
    size_t header = 2;
    if (plen == 126) {
        if (len < 4) return 0;
        plen = ((uint64_t)buf[2] << 8) | buf[3];
        header = 4;
    } else if (plen == 127) {
        if (len < 10) return 0;
        plen = 0;
        for (int i = 2; i < 10; i++) plen = (plen << 8) | buf[i];
        // Refused before waiting for the payload, so a caller does not go on collecting bytes for
        // a frame that will never be accepted.
        if (plen > K_WS_PARSE_MAX_PAYLOAD) return -1;
        header = 10;
    }
    if (f.masked) {
        if (len < header + 4) return 0;
        memcpy(f.mask_key, buf + header, 4);
        header += 4;
    }
    // The checks above guarantee len >= header, so the subtraction cannot wrap, whereas header +
    // plen could for a huge plen. With 0x81 0x85, header is 2 + 4 = 6 and a whole frame takes 11
    // bytes.
    if (len - header < plen) return 0;
    f.payload_length = plen;
    // Points into buf, which must outlive the frame. The bytes are still masked; k_ws_apply_mask
    // with mask_key recovers them.
    f.payload = buf + header;
    *out = f;
    *frame_length = header + (size_t)plen;
    return 1;
}

// XOR undoes itself, so the same call masks and unmasks. dst may be the same buffer as src, as in
// k_ws_recv.
void k_ws_apply_mask(unsigned char *dst, const unsigned char *src, size_t len, const unsigned char mask[4]) {
    if (!dst || !src || !mask) return;
    /* Eight bytes at a time with the key repeated twice (byte i always meets key byte i mod 4),
       then the tail byte by byte. */
    unsigned char key8[8];
    for (int i = 0; i < 8; i++) key8[i] = mask[i & 3];
    uint64_t k;
    memcpy(&k, key8, 8);
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        // memcpy allows any alignment, and because key and data are loaded the same way, the
        // result does not depend on the machine's byte order.
        memcpy(&w, src + i, 8);
        w ^= k;
        memcpy(dst + i, &w, 8);
    }
    // i is a multiple of 8 here, so the key goes on at its first byte. Of 13 bytes, 8 are done as
    // one word and 5 here.
    for (; i < len; i++) dst[i] = src[i] ^ mask[i & 3];
}

// Writes header, key and payload into out and returns the total length, or 0 when they do not fit
// or a masked frame has no key. After a 0, out may already hold part of a header.
size_t k_ws_build_frame(int fin, unsigned opcode, int masked, const unsigned char *payload, size_t len,
                        const unsigned char *mask_key, unsigned char *out, size_t out_size) {
    if (!out || out_size < 2 || (masked && !mask_key)) return 0;
    size_t n = 0;
    out[n++] = (unsigned char)((fin ? 0x80 : 0) | (opcode & 0x0F));
    const unsigned char mbit = masked ? 0x80 : 0;
    // The protocol demands the shortest length form: up to 125 in the second byte itself, up to
    // 65535 in two more bytes, beyond that in eight. A length of 300 is written as 126, 0x01,
    // 0x2C.
    if (len <= 125) {
        out[n++] = (unsigned char)(mbit | len);
    } else if (len <= 65535) {
        if (out_size < 4) return 0;
        out[n++] = (unsigned char)(mbit | 126);
        out[n++] = (unsigned char)(len >> 8);
        out[n++] = (unsigned char)len;
    } else {
        if (out_size < 10) return 0;
        out[n++] = (unsigned char)(mbit | 127);
        // The cast to 64 bits keeps shifts of up to 56 defined where size_t has only 32 bits.
        for (int i = 7; i >= 0; i--) out[n++] = (unsigned char)((uint64_t)len >> (8 * i));
    }
    const size_t key_len = masked ? 4 : 0;
    // The first test must come first: it ensures that the subtraction in the second cannot wrap.
    if (out_size - n < key_len || out_size - n - key_len < len) return 0;
    if (masked) {
        memcpy(out + n, mask_key, 4);
        n += 4;
        // A NULL payload stands for len zero bytes. Masking a zero yields the key byte itself, so
        // the key is simply repeated; the unmasked case below writes plain zeros.
        if (payload)
            k_ws_apply_mask(out + n, payload, len, mask_key);
        else
            for (size_t i = 0; i < len; i++) out[n + i] = mask_key[i & 3];
    } else if (payload) {
        if (len) memcpy(out + n, payload, len);
    } else {
        memset(out + n, 0, len);
    }
    return n + len;
}
