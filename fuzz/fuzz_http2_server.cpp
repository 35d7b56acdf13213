/* Fuzzes the HTTP/2 server connection with a byte stream fed through its read callback. The
   first byte steers the run: bit 0 puts the client preface and an empty SETTINGS frame before
   the rest (so that most inputs reach the frame handling), bits 1-2 answer every request with no
   body, 100 bytes or 70000 bytes (beyond the default window, so responses wait for credit and
   read on), bits 3-7 size the reads (1 to 32 times 512 bytes). The writes are counted and
   dropped. A request handed to the callback has an odd stream id, a body pointer that is NULL
   exactly when the body is empty, a method, and a path beginning with '/' (or "*") unless the
   method is CONNECT; the connection never holds more header or body bytes than its bounds, and
   gives all its body memory back when freed. */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "k_http2_server.h"

namespace {

struct Feed {
    const uint8_t *data = nullptr;
    size_t size = 0, at = 0, read_size = 0;
    size_t written = 0;
    size_t body_len = 0;
    std::string body;
};

ssize_t feed_read(void *io, void *buf, size_t size) {
    Feed *f = static_cast<Feed *>(io);
    size_t n = f->size - f->at;
    if (n > size) n = size;
    if (n > f->read_size) n = f->read_size;
    if (n == 0) return 0; /* an empty feed has no buffer at all */
    memcpy(buf, f->data + f->at, n);
    f->at += n;
    return static_cast<ssize_t>(n);
}

ssize_t feed_write(void *io, const void *, size_t len) {
    static_cast<Feed *>(io)->written += len;
    return static_cast<ssize_t>(len);
}

int answer(void *user, K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *r) {
    Feed *f = static_cast<Feed *>(user);
    if ((r->body == nullptr) != (r->body_len == 0) || r->stream_id == 0 || r->stream_id % 2 == 0) __builtin_trap();
    if (!r->method || (strcmp(r->method, "CONNECT") != 0 && (!r->path || (r->path[0] != '/' && strcmp(r->path, "*") != 0))))
        __builtin_trap();
    if (s->held_headers > K_H2_MAX_HELD_HEADERS) __builtin_trap();
    K_HTTP2_HEADER h[2] = {{const_cast<char *>(":status"), const_cast<char *>("200")},
                           {const_cast<char *>("content-type"), const_cast<char *>("text/plain")}};
    k_http2_server_respond(s, r->stream_id, h, 2, f->body.data(), f->body_len);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t ctl = data[0];
    std::vector<uint8_t> input;
    if (ctl & 1) {
        static const uint8_t kStart[] = {'P', 'R', 'I', ' ', '*', ' ', 'H', 'T', 'T', 'P', '/', '2', '.', '0', '\r', '\n',
                                         '\r', '\n', 'S', 'M', '\r', '\n', '\r', '\n', 0, 0, 0, 4, 0, 0, 0, 0, 0};
        input.assign(kStart, kStart + sizeof kStart);
    }
    input.insert(input.end(), data + 1, data + size);
    Feed f;
    f.data = input.data();
    f.size = input.size();
    f.read_size = 512u * (1 + (ctl >> 3));
    static const size_t kBodies[] = {0, 100, 70000, 0};
    f.body_len = kBodies[(ctl >> 1) & 3];
    f.body.assign(f.body_len, 'b');
    K_HTTP2_SERVER *s = k_http2_server_new(&f, feed_read, feed_write);
    if (!s) return 0;
    if (k_http2_server_handshake(s) == 0) k_http2_server_run(s, answer, &f);
    if (s->held_body > K_H2_MAX_CONNECTION_BODIES || s->held_headers > K_H2_MAX_HELD_HEADERS) __builtin_trap();
    k_http2_server_free(&s);
    if (k_http2_server_held_bodies() != 0) __builtin_trap();
    return 0;
}
