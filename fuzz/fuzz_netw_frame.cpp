/* Fuzzes the frame reader: the receive thread's body runs on this thread over a transport that
   reads from the input, then every queued payload is taken and parsed as a message. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "k_network.h"
#include "k_network_msg.h"

namespace {

struct FEED {
    const uint8_t *data;
    size_t size;
    size_t pos;
};
FEED g_feed;

/* The whole-buffer contract: all of size bytes, or the peer is gone. */
ssize_t feed_recv(NETWORK *, char *buf, size_t size) {
    if (size == 0) return 0;
    if (g_feed.size - g_feed.pos < size) return NETW_TRANSPORT_GONE;
    memcpy(buf, g_feed.data + g_feed.pos, size);
    g_feed.pos += size;
    return (ssize_t)size;
}

ssize_t feed_send(NETWORK *, const char *, size_t size) { return (ssize_t)size; }

/* A short receive queue, so that a full queue is reached too. */
constexpr size_t kQueueLimit = 16;

/* A declared length above what the input still holds only makes the reader allocate that much
   and then see the peer gone; beyond this size the allocation (up to 1 GiB) would only slow the
   fuzzer down, so the input is cut before such a length field. */
constexpr uint32_t kUnfillableLength = 1u << 20;

uint32_t be32(const uint8_t *p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }

size_t usable_size(const uint8_t *data, size_t size) {
    size_t pos = 0;
    while (size - pos >= 8) {
        if (be32(data + pos) == NETW_EXIT_ASKED) return size;
        const uint32_t length = be32(data + pos + 4);
        if (length > NETW_MSG_MAX_FRAME_SIZE) return size;
        if (length > kUnfillableLength && length > size - pos - 8) return pos + 4;
        if (length > size - pos - 8) return size;
        pos += 8 + length;
    }
    return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_feed = {data, usable_size(data, size), 0};
    NETWORK *netw = netw_new((size_t)-1, kQueueLimit);
    if (!netw) return 0;
    netw->recv_data_fn = feed_recv;
    netw->send_data_fn = feed_send;
    netw_set(netw, NETW_RUN);
    netw_recv_func(netw);
    while (K_STR *payload = netw_get_msg(netw)) {
        if (payload->data[payload->written] != 0) __builtin_trap();
        NETW_MSG *msg = make_msg_from_str(payload);
        if (msg) delete_msg(&msg);
        free_kstr(payload);
    }
    netw_free_record(&netw);
    return 0;
}
