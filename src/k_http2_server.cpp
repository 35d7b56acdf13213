/* HTTP/2 server connection: see k_http2_server.h. */
#include "k_http2_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <vector>

#include "k_http_request.h"
#include "k_log.h"
#include "k_network_url.h"

namespace {

const char *const kErrOom = "HTTP/2: out of memory";

/* Request body memory held by all connections, and its bound. */
std::atomic<uint64_t> g_held_bodies{0};
std::atomic<uint64_t> g_held_body_limit{K_H2_MAX_HELD_BODIES};

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t connection_share(uint64_t limit) { return std::min<uint64_t>(K_H2_MAX_CONNECTION_BODIES, limit / 2); }

constexpr size_t round_up(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

/* Every connection of the process, so that a small body may take memory back from those that
   hold the most; and the order in which they began to hold. The list's lock is taken before a
   connection's bodies_lock, never after. */
struct Holders {
    std::mutex lock;
    K_HTTP2_SERVER *first = nullptr;
    uint64_t rounds = 0; /* searches for memory to take back */
};
Holders g_holders;
std::atomic<uint64_t> g_hold_sequence{0};

void give_body_room(K_HTTP2_SERVER *s, uint64_t bytes) {
    g_held_bodies.fetch_sub(bytes);
    s->held_body.fetch_sub(bytes);
}

/* The blocks of small bodies and of the connections' records and input: K_H2_SMALL_BODY bytes of
   address space each, from chunks that are mapped as needed and, but the first, unmapped when no
   block is in use. Only the pages a block's holder filled are resident: a freed block's go back
   to the system at once, where the heap would keep what bodies leave behind as they grow, and
   what each connection's thread took. The first page of a freed block may stay, up to
   kWarmBlocks of them, so that a body within a page costs no system call and no page fault.
   Free blocks are never written; under AddressSanitizer they are poisoned. */
struct BodyBlocks {
    std::mutex lock;
    std::vector<unsigned char *> chunks;
    std::vector<uint64_t> taken; /* for each chunk, a bit for each of its blocks in use */
    /* Free blocks: warm ones keep their first page, cold ones nothing. The vectors' capacities
       cover every block, so giving one back never allocates. */
    std::vector<unsigned char *> warm, cold;
    size_t in_use = 0;
};
BodyBlocks g_blocks;
static_assert(K_H2_BODY_CHUNK_BLOCKS <= 64, "a chunk's blocks have a bit each in one word");
constexpr size_t kChunkSize = size_t{K_H2_SMALL_BODY} * K_H2_BODY_CHUNK_BLOCKS;
constexpr size_t kWarmBlocks = 256; /* 1 MiB of pages, well within K_H2_HELD_BODIES_MARGIN */
/* A connection's record and its input (at most a frame not yet whole and one read more) take a
   block each: of what a connection holds they are the most, and the heap would keep them. */
static_assert(sizeof(K_HTTP2_SERVER) <= K_H2_SMALL_BODY, "a connection's record fits a block");
static_assert(K_H2_FRAME_HEADER_SIZE + 2 * K_H2_MAX_FRAME_SIZE <= K_H2_SMALL_BODY, "the input fits a block");

std::atomic<K_H2_MAP_FN> g_map{nullptr};

/* A fresh mapping of `bytes`, ours alone, or NULL. */
void *map_pages(size_t bytes) {
    if (const K_H2_MAP_FN map = g_map.load()) return map(bytes);
    void *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? NULL : p;
}

/* The chunk of b and b's bit in it: false when b is no block of ours. Under the pool's lock. */
bool locate_block(const unsigned char *b, size_t *chunk, uint64_t *bit) {
    for (size_t i = 0; i < g_blocks.chunks.size(); i++) {
        const unsigned char *c = g_blocks.chunks[i];
        if (b < c || b >= c + kChunkSize || (size_t)(b - c) % K_H2_SMALL_BODY != 0) continue;
        *chunk = i;
        *bit = uint64_t{1} << ((size_t)(b - c) / K_H2_SMALL_BODY);
        return true;
    }
    return false;
}

void add_cold_blocks(unsigned char *chunk) {
    for (size_t i = K_H2_BODY_CHUNK_BLOCKS; i-- > 0;) g_blocks.cold.push_back(chunk + i * K_H2_SMALL_BODY);
}

/* Nothing is in use: everything goes back, but the first chunk's address space for the next.
   Under the pool's lock. */
void give_all_blocks_back() {
    for (size_t i = 1; i < g_blocks.chunks.size(); i++) {
        ASAN_UNPOISON_MEMORY_REGION(g_blocks.chunks[i], kChunkSize);
        munmap(g_blocks.chunks[i], kChunkSize);
    }
    g_blocks.chunks.resize(1);
    g_blocks.taken.resize(1);
    madvise(g_blocks.chunks[0], kChunkSize, MADV_DONTNEED);
    g_blocks.warm.clear();
    g_blocks.cold.clear();
    add_cold_blocks(g_blocks.chunks[0]);
}

unsigned char *block_take() {
    std::lock_guard<std::mutex> g(g_blocks.lock);
    if (g_blocks.warm.empty() && g_blocks.cold.empty()) {
        void *p = map_pages(kChunkSize);
        if (!p) return NULL;
        try {
            const size_t blocks = (g_blocks.chunks.size() + 1) * K_H2_BODY_CHUNK_BLOCKS;
            if (g_blocks.cold.capacity() < blocks) g_blocks.cold.reserve(std::max(blocks, 2 * g_blocks.cold.capacity()));
            g_blocks.warm.reserve(kWarmBlocks);
            g_blocks.taken.reserve(g_blocks.chunks.size() + 1);
            g_blocks.chunks.push_back(static_cast<unsigned char *>(p));
            g_blocks.taken.push_back(0);
        } catch (...) {
            munmap(p, kChunkSize);
            return NULL;
        }
        ASAN_POISON_MEMORY_REGION(p, kChunkSize);
        add_cold_blocks(static_cast<unsigned char *>(p));
    }
    std::vector<unsigned char *> &from = g_blocks.warm.empty() ? g_blocks.cold : g_blocks.warm;
    unsigned char *b = from.back();
    from.pop_back();
    size_t chunk = 0;
    uint64_t bit = 0;
    locate_block(b, &chunk, &bit);
    g_blocks.taken[chunk] |= bit;
    g_blocks.in_use++;
    return b;
}

/* Gives back a block whose first `filled` bytes (whole pages) were in use. Its pages go back
   before it is listed, under the lock, so that no other thread takes it meanwhile. A block
   that is not in use (given back twice, or no block of ours) is refused: listed twice, it would
   go to two holders at once. */
bool block_give(unsigned char *b, size_t filled) {
    {
        std::lock_guard<std::mutex> g(g_blocks.lock);
        size_t chunk = 0;
        uint64_t bit = 0;
        if (locate_block(b, &chunk, &bit) && (g_blocks.taken[chunk] & bit)) {
            g_blocks.taken[chunk] &= ~bit;
            ASAN_POISON_MEMORY_REGION(b, K_H2_SMALL_BODY);
            const size_t keep = g_blocks.warm.size() < kWarmBlocks ? K_H2_BODY_PAGE : 0;
            if (filled > keep) madvise(b + keep, filled - keep, MADV_DONTNEED);
            (keep ? g_blocks.warm : g_blocks.cold).push_back(b);
            if (--g_blocks.in_use == 0) give_all_blocks_back();
            return true;
        }
    }
    k_log(LOG_ERR, "HTTP/2: a body block given back is not in use");
    return false;
}

inline uint32_t be24(const unsigned char *p) { return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]; }
inline uint32_t be32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void put_be32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

/* Room for extra more bytes: the first allocation is 512 bytes (or 1024 doubled until the data
   fits), later ones double. */
/* The capacity room for extra more bytes takes (the present one when it suffices), 0 when it
   would pass SIZE_MAX / 4. */
size_t grown_capacity(const K_HTTP2_BUF *b, size_t extra) {
    if (extra > SIZE_MAX / 4 - b->length) return 0;
    const size_t need = b->length + extra;
    if (need <= b->capacity) return b->capacity;
    size_t cap = b->capacity;
    if (cap == 0) cap = need <= K_H2_BUF_FIRST ? K_H2_BUF_FIRST : 2 * K_H2_BUF_FIRST;
    while (cap < need) cap *= 2;
    return cap;
}

bool buf_reserve(K_HTTP2_BUF *b, size_t extra) {
    const size_t cap = grown_capacity(b, extra);
    if (cap == 0) return false;
    if (cap == b->capacity) return true;
    unsigned char *grown = static_cast<unsigned char *>(realloc(b->data, cap));
    if (!grown) return false;
    b->data = grown;
    b->capacity = cap;
    return true;
}

bool buf_append(K_HTTP2_BUF *b, const unsigned char *bytes, size_t len) {
    if (len == 0) return true;
    if (!buf_reserve(b, len)) return false;
    memcpy(b->data + b->length, bytes, len);
    b->length += len;
    return true;
}

void buf_free(K_HTTP2_BUF *b) {
    free(b->data);
    *b = {NULL, 0, 0};
}

/* A body lives in a block (block_take) while it is small, and past K_H2_SMALL_BODY in a mapping
   of its own, of K_H2_MAX_BODY bytes of address space: it is copied once, when it leaves its
   block, and never again, and unmapping gives its memory back at once. Either way it holds and
   counts the pages it filled, its capacity. */
bool body_mapped(const K_HTTP2_BUF *b) { return b->capacity > K_H2_SMALL_BODY; }

/* The capacity room for extra more body bytes takes. The caller keeps a body within K_H2_MAX_BODY. */
size_t body_capacity(const K_HTTP2_BUF *b, size_t extra) { return std::max(b->capacity, round_up(b->length + extra, K_H2_BODY_PAGE)); }

bool body_resize(K_HTTP2_BUF *b, size_t cap) {
    if (cap <= K_H2_SMALL_BODY) {
        if (!b->data && !(b->data = block_take())) return false;
        ASAN_UNPOISON_MEMORY_REGION(b->data, cap);
    } else if (!body_mapped(b)) {
        void *p = map_pages(K_H2_MAX_BODY);
        if (!p) return false;
        if (b->data) {
            memcpy(p, b->data, b->length);
            block_give(b->data, b->capacity);
        }
        b->data = static_cast<unsigned char *>(p);
    }
    b->capacity = cap;
    return true;
}

void body_free(K_HTTP2_BUF *b) {
    if (body_mapped(b))
        munmap(b->data, K_H2_MAX_BODY);
    else if (b->data)
        block_give(b->data, b->capacity);
    *b = {NULL, 0, 0};
}

/* A call that failed: the text, and -1 for the caller to return. */
int fail(K_HTTP2_SERVER *s, const char *text) {
    s->error = text;
    return -1;
}

/* A connection error: the text and the code, our GOAWAY with the code (once, unless the
   connection's I/O already failed), and -1. */
int conn_error(K_HTTP2_SERVER *s, uint32_t code, const char *text) {
    s->error = text;
    s->error_code = code;
    s->conn_failed = 1;
    if (!s->goaway_sent && !s->io_failed) {
        s->goaway_sent = 1;
        unsigned char p[8];
        put_be32(p, s->highest_stream & 0x7fffffffu);
        put_be32(p + 4, code);
        srv_send_frame(s, K_H2_GOAWAY, 0, 0, p, 8);
        s->error = text; /* a failed GOAWAY must not hide the error it carried */
    }
    return -1;
}

int oom(K_HTTP2_SERVER *s) { return conn_error(s, K_H2_INTERNAL_ERROR, kErrOom); }

K_HTTP2_STREAM *find_stream(K_HTTP2_SERVER *s, uint32_t id) {
    if (id == 0) return NULL;
    for (K_HTTP2_STREAM &st : s->streams)
        if (st.in_use && st.id == id) return &st;
    return NULL;
}

/* A header list as one heap block, the fields and then their names and values: a stream holds one
   allocation where the decoder made two for each field. NULL without memory. */
K_HTTP2_HEADER *pack_headers(const K_HTTP2_HEADER *fields, size_t n) {
    size_t size = n * sizeof(K_HTTP2_HEADER);
    for (size_t i = 0; i < n; i++) size += strlen(fields[i].name) + strlen(fields[i].value) + 2;
    K_HTTP2_HEADER *list = static_cast<K_HTTP2_HEADER *>(malloc(size));
    if (!list) return NULL;
    char *text = reinterpret_cast<char *>(list + n);
    for (size_t i = 0; i < n; i++) {
        list[i].name = text;
        text = stpcpy(text, fields[i].name) + 1;
        list[i].value = text;
        text = stpcpy(text, fields[i].value) + 1;
    }
    return list;
}

void free_stream(K_HTTP2_SERVER *s, K_HTTP2_STREAM *st) {
    free(st->headers);
    s->held_headers -= std::min<uint64_t>(s->held_headers, st->header_bytes);
    std::lock_guard<std::mutex> g(s->bodies_lock);
    /* A body taken back was freed, and uncounted, by the connection that took it. */
    if (!st->reclaimed && st->body.capacity > 0) {
        give_body_room(s, st->body.capacity);
        body_free(&st->body);
    }
    memset(st, 0, sizeof *st);
}

/* ------------------------------------------------------------------ taking body memory back */

/* Frees the body of one of v's streams whose bodies are still coming, and marks the stream for
   v's own thread to reset: the smallest that gives back `need` bytes, else the one that holds the
   most. The bytes given back, 0 when v has no such stream. */
uint64_t take_back_one(K_HTTP2_SERVER *v, uint64_t need) {
    std::lock_guard<std::mutex> g(v->bodies_lock);
    K_HTTP2_STREAM *best = NULL;
    for (K_HTTP2_STREAM &st : v->streams) {
        if (!st.reclaimable || st.reclaimed) continue;
        const uint64_t cap = st.body.capacity, best_cap = best ? best->body.capacity : 0;
        /* A body that covers the need beats one that does not, and among those that do, the
           smaller; among those that do not, the larger. */
        if (!best || (cap >= need ? best_cap < need || cap < best_cap : best_cap < need && cap > best_cap)) best = &st;
    }
    if (!best) return 0;
    /* v's thread clears the stream's own record of it when it resets the stream. */
    K_HTTP2_BUF body = best->body;
    const uint64_t bytes = body.capacity;
    body_free(&body);
    give_body_room(v, bytes);
    best->reclaimed = 1;
    v->reclaim_pending.store(true);
    return bytes;
}

/* The connection to take memory back from for s: among those holding more than `floor` and not
   yet found empty-handed in this round, the one that holds the most, and among equals the one
   that has held longest. Under the list's lock. */
K_HTTP2_SERVER *pick_victim(const K_HTTP2_SERVER *s, uint64_t floor, uint64_t round) {
    K_HTTP2_SERVER *best = NULL;
    uint64_t best_held = 0;
    for (K_HTTP2_SERVER *v = g_holders.first; v; v = v->holders_next) {
        const uint64_t held = v->held_body.load();
        if (v == s || held <= floor || v->reclaim_round == round) continue;
        if (!best || held > best_held || (held == best_held && v->holding_since.load() < best->holding_since.load())) {
            best = v;
            best_held = held;
        }
    }
    return best;
}

/* Takes back at least `more` bytes of body memory for s from other connections, a stream at a
   time: the bytes given back (another connection may take them first). Called without s's
   bodies_lock, which a victim's would otherwise wait on. */
uint64_t reclaim(K_HTTP2_SERVER *s, uint64_t more) {
    /* Memory goes to a connection that will hold less than the one it leaves, so that equals do
       not take it from each other back and forth; one that holds nothing may take it from any
       that holds what it asks, however many hold that little. */
    const uint64_t held = s->held_body.load();
    const uint64_t floor = held == 0 ? more - 1 : held + more;
    std::lock_guard<std::mutex> g(g_holders.lock);
    const uint64_t round = ++g_holders.rounds;
    uint64_t freed = 0;
    while (freed < more) {
        K_HTTP2_SERVER *v = pick_victim(s, floor, round);
        if (!v) break;
        const uint64_t got = take_back_one(v, more - freed);
        if (got == 0) v->reclaim_round = round;
        freed += got;
    }
    return freed;
}

/* What taking more body memory would do. */
enum class Room { kTaken, kOverShare, kProcessFull };

/* Memory taken back may go to another connection before the one that took it back: the times a
   small body tries before it is refused. */
constexpr int kReclaimRounds = 4;

/* Takes `more` bytes for one of s's bodies, whose memory grows to cap, unless they would pass the
   connection's share or what the process may still give such a body; a small body of a
   connection that holds little takes them back from others when the process holds its bound. */
Room take_body_room(K_HTTP2_SERVER *s, uint64_t more, size_t cap) {
    const uint64_t limit = g_held_body_limit.load();
    const uint64_t mine = s->held_body.load();
    if (mine + more > connection_share(limit)) return Room::kOverShare;
    const bool little = cap <= K_H2_SMALL_BODY && mine + more <= K_H2_RESERVE_HOLDER;
    const uint64_t ceiling = little ? limit : limit - limit / K_H2_BODY_RESERVE_PART;
    for (int round = 0;; round++) {
        uint64_t held = g_held_bodies.load();
        while (held + more <= ceiling) {
            if (!g_held_bodies.compare_exchange_weak(held, held + more)) continue;
            if (s->held_body.fetch_add(more) == 0) s->holding_since.store(++g_hold_sequence);
            return Room::kTaken;
        }
        if (!little || round == kReclaimRounds || reclaim(s, more) == 0) return Room::kProcessFull;
    }
}

void record_free(K_HTTP2_SERVER *s) {
    s->~K_HTTP2_SERVER();
    block_give(reinterpret_cast<unsigned char *>(s), round_up(sizeof(K_HTTP2_SERVER), K_H2_BODY_PAGE));
}

void holders_add(K_HTTP2_SERVER *s) {
    std::lock_guard<std::mutex> g(g_holders.lock);
    s->holders_next = g_holders.first;
    if (g_holders.first) g_holders.first->holders_prev = s;
    g_holders.first = s;
}

void holders_remove(K_HTTP2_SERVER *s) {
    std::lock_guard<std::mutex> g(g_holders.lock);
    (s->holders_prev ? s->holders_prev->holders_next : g_holders.first) = s->holders_next;
    if (s->holders_next) s->holders_next->holders_prev = s->holders_prev;
}

int send_window_update(K_HTTP2_SERVER *s, uint32_t stream_id, uint32_t increment) {
    unsigned char p[4];
    put_be32(p, increment & 0x7fffffffu);
    return srv_send_frame(s, K_H2_WINDOW_UPDATE, 0, stream_id, p, 4);
}

/* Takes a DATA frame's bytes from a receive window (the connection's on stream 0, or a
   stream's); once K_H2_WINDOW_UPDATE_AT of it is gone, all that was taken is credited back. */
int take_window(K_HTTP2_SERVER *s, uint32_t stream_id, uint64_t *taken, uint32_t len) {
    *taken += len;
    if (*taken < K_H2_WINDOW_UPDATE_AT) return 0;
    const uint32_t credit = static_cast<uint32_t>(*taken);
    *taken = 0;
    return send_window_update(s, stream_id, credit);
}

int wait_for_input(K_HTTP2_SERVER *s);

/* Reads until need unhandled bytes are buffered: 1, 0 at the end of input, -1 on a read error,
   2 when a waiting response's write time-out passed first (what was read stays buffered). */
int fill(K_HTTP2_SERVER *s, size_t need) {
    while (s->in.length - s->in_start < need) {
        if (s->input_ended) return 0;
        if (s->in_start > 0) {
            memmove(s->in.data, s->in.data + s->in_start, s->in.length - s->in_start);
            s->in.length -= s->in_start;
            s->in_start = 0;
        }
        if (!s->in.data) {
            if (!(s->in.data = block_take())) return oom(s);
            ASAN_UNPOISON_MEMORY_REGION(s->in.data, K_H2_SMALL_BODY);
            s->in.capacity = K_H2_SMALL_BODY;
        }
        const int ready = wait_for_input(s);
        if (ready < 0 || ready == 2) return ready;
        if (ready == 0) continue;
        const ssize_t n = s->read(s->io, s->in.data + s->in.length, K_H2_MAX_FRAME_SIZE);
        if (n == 0) {
            s->input_ended = 1;
            return 0;
        }
        if (n < 0 || n > K_H2_MAX_FRAME_SIZE) {
            s->io_failed = 1;
            return fail(s, "HTTP/2: read failed");
        }
        s->in.length += static_cast<size_t>(n);
    }
    return 1;
}

struct Frame {
    uint32_t len;
    int type;
    int flags;
    uint32_t stream_id;
    const unsigned char *payload;
};

/* Buffers one whole frame and describes it (it stays in the buffer): 1, 0 at the end of input,
   -1 on error, 2 as fill. */
int frame_ready(K_HTTP2_SERVER *s, Frame *f) {
    int r = fill(s, K_H2_FRAME_HEADER_SIZE);
    if (r != 1) return r;
    const unsigned char *h = s->in.data + s->in_start;
    f->len = be24(h);
    if (f->len > K_H2_MAX_FRAME_SIZE)
        return conn_error(s, K_H2_FRAME_SIZE_ERROR, "HTTP/2: frame exceeds the maximum frame size");
    f->type = h[3];
    f->flags = h[4];
    f->stream_id = be32(h + 5) & 0x7fffffffu;
    r = fill(s, K_H2_FRAME_HEADER_SIZE + f->len);
    if (r != 1) return r;
    f->payload = s->in.data + s->in_start + K_H2_FRAME_HEADER_SIZE;
    return 1;
}

void consume(K_HTTP2_SERVER *s, const Frame &f) {
    s->in_start += K_H2_FRAME_HEADER_SIZE + f.len;
    if (s->in_start == s->in.length) s->in_start = s->in.length = 0;
}

int append_block(K_HTTP2_SERVER *s, const unsigned char *frag, size_t len) {
    /* A block we will not hold cannot be decoded, and without it the HPACK state is lost. */
    if (len > K_H2_MAX_HEADER_BLOCK - s->block.length)
        return conn_error(s, K_H2_ENHANCE_YOUR_CALM, "HTTP/2: header block too large");
    if (!buf_append(&s->block, frag, len)) return oom(s);
    return 0;
}

/* Remembers a stream we reset, so that a header block the peer sent on it before it saw the
   reset (trailers, say) is still decoded for the HPACK state instead of ending the connection. */
void note_reset(K_HTTP2_SERVER *s, uint32_t id) {
    s->recent_resets[s->recent_reset_at] = id;
    s->recent_reset_at = (s->recent_reset_at + 1) % K_H2_RECENT_RESETS;
}

bool recently_reset(const K_HTTP2_SERVER *s, uint32_t id) {
    for (uint32_t r : s->recent_resets)
        if (r == id && id != 0) return true;
    return false;
}

/* A request was dispatched: the flood counts start again. */
void request_dispatched(K_HTTP2_SERVER *s) {
    s->empty_frames = 0;
    s->control_answers = 0;
    s->inflated_blocks = 0;
    s->idle_allowance = std::max<int64_t>(s->idle_allowance, K_H2_MAX_IDLE_FRAMES);
}

int calm(K_HTTP2_SERVER *s, const char *text) { return conn_error(s, K_H2_ENHANCE_YOUR_CALM, text); }

/* Each count: 0, or -1 (GOAWAY sent) once it passed its bound. */
int count_empty(K_HTTP2_SERVER *s) {
    return ++s->empty_frames > K_H2_MAX_EMPTY_FRAMES ? calm(s, "HTTP/2: too many empty frames") : 0;
}

/* Frames about to be written in answer to the peer's; those past the bound are not written. */
int count_answers(K_HTTP2_SERVER *s, uint32_t frames) {
    s->control_answers += frames;
    return s->control_answers > K_H2_MAX_CONTROL_ANSWERS ? calm(s, "HTTP/2: too many frames to answer") : 0;
}

int count_idle(K_HTTP2_SERVER *s) {
    return --s->idle_allowance < 0 ? calm(s, "HTTP/2: too many frames that ask for nothing") : 0;
}

/* A stream error: RST_STREAM with the code; the slot (if any) is freed by the run loop. */
int reset_stream(K_HTTP2_SERVER *s, K_HTTP2_STREAM *st, uint32_t id, uint32_t code) {
    if (st) st->reset = 1;
    note_reset(s, id);
    if (count_answers(s, 1) != 0) return -1;
    return k_http2_server_rst_stream(s, id, code);
}

/* Resets the streams whose bodies another connection took back (their memory is gone already)
   with ENHANCE_YOUR_CALM. Our own doing, not an answer to count. */
int reset_reclaimed(K_HTTP2_SERVER *s) {
    if (!s->reclaim_pending.load() || !s->reclaim_pending.exchange(false)) return 0;
    uint32_t ids[K_H2_MAX_STREAMS];
    size_t n = 0;
    {
        std::lock_guard<std::mutex> g(s->bodies_lock);
        for (K_HTTP2_STREAM &st : s->streams) {
            if (!st.reclaimed) continue;
            st.reclaimed = 0;
            st.reclaimable = 0;
            st.body = {NULL, 0, 0};
            if (st.reset) continue;
            st.reset = 1;
            ids[n++] = st.id;
        }
    }
    for (size_t i = 0; i < n; i++) {
        note_reset(s, ids[i]);
        if (k_http2_server_rst_stream(s, ids[i], K_H2_ENHANCE_YOUR_CALM) != 0) return -1;
    }
    return 0;
}

bool lower_token(const char *n) {
    if (!*n) return false;
    for (const char *p = n; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 'A' && c <= 'Z') return false;
        if (!k_http_is_token_byte(c)) return false;
    }
    return true;
}

/* A field value may not hold CR, LF or NUL (the decoder already refuses NUL), nor start or end
   with a blank. */
bool clean_value(const char *v) {
    const size_t n = strlen(v);
    if (n && (v[0] == ' ' || v[0] == '\t' || v[n - 1] == ' ' || v[n - 1] == '\t')) return false;
    return strpbrk(v, "\r\n") == NULL;
}

/* Digits that surely fit a signed 64-bit number. */
constexpr size_t k_length_digits_max = 18;

/* A content-length: digits only, at most k_length_digits_max of them: the value, else -1. */
int64_t length_value(const char *v) {
    const size_t n = strlen(v);
    if (n == 0 || n > k_length_digits_max) return -1;
    int64_t x = 0;
    for (size_t i = 0; i < n; i++) {
        if (v[i] < '0' || v[i] > '9') return -1;
        x = x * 10 + (v[i] - '0');
    }
    return x;
}

/* The regular fields' rules shared by requests and trailers; false for a malformed one. */
bool regular_field_ok(const K_HTTP2_HEADER &h, int64_t *content_length) {
    const char *n = h.name;
    if (!lower_token(n) || !clean_value(h.value)) return false;
    /* Connection-specific fields have no meaning in HTTP/2. */
    static const char *const kConnectionFields[] = {"connection", "proxy-connection", "keep-alive",
                                                    "transfer-encoding", "upgrade"};
    for (const char *c : kConnectionFields)
        if (strcmp(n, c) == 0) return false;
    if (strcmp(n, "te") == 0 && strcmp(h.value, "trailers") != 0) return false;
    if (content_length && strcmp(n, "content-length") == 0) {
        const int64_t v = length_value(h.value);
        if (v < 0 || (*content_length >= 0 && *content_length != v)) return false;
        *content_length = v;
    }
    return true;
}

/* A request's header list: pseudo-headers first, each of :method, :scheme, :path and :authority
   at most once and no other, :method always, :scheme and a non-empty :path unless the method is
   CONNECT (which takes :authority alone), regular fields lower-case and not connection-specific. */
bool request_ok(const K_HTTP2_HEADER *h, size_t n, int64_t *content_length) {
    static const char *const kPseudo[] = {":method", ":scheme", ":path", ":authority"};
    const char *seen[4] = {NULL, NULL, NULL, NULL};
    bool regular = false;
    *content_length = -1;
    for (size_t i = 0; i < n; i++) {
        if (h[i].name[0] == ':') {
            if (regular) return false;
            size_t k = 0;
            while (k < 4 && strcmp(h[i].name, kPseudo[k]) != 0) k++;
            if (k == 4 || seen[k] || !clean_value(h[i].value)) return false;
            seen[k] = h[i].value;
            continue;
        }
        regular = true;
        if (!regular_field_ok(h[i], content_length)) return false;
    }
    const char *method = seen[0], *scheme = seen[1], *path = seen[2], *authority = seen[3];
    if (!method || !k_http_is_token(method, strlen(method))) return false;
    if (strcmp(method, "CONNECT") == 0) return !scheme && !path && authority && *authority;
    if (!scheme || !*scheme || !path || !*path) return false;
    if (strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0)
        return path[0] == '/' || (strcmp(path, "*") == 0 && strcmp(method, "OPTIONS") == 0);
    return true;
}

bool trailers_ok(const K_HTTP2_HEADER *h, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (h[i].name[0] == ':' || !regular_field_ok(h[i], NULL)) return false;
    return true;
}

/* A request that ended: its body must have the length its content-length announced. From now
   on its body is the request's, and no other connection takes it back. */
int end_request(K_HTTP2_SERVER *s, K_HTTP2_STREAM *st) {
    std::unique_lock<std::mutex> g(s->bodies_lock);
    if (st->reclaimed) {
        g.unlock();
        return reset_reclaimed(s);
    }
    st->reclaimable = 0;
    g.unlock();
    if (st->content_length >= 0 && (uint64_t)st->content_length != st->body.length)
        return reset_stream(s, st, st->id, K_H2_PROTOCOL_ERROR);
    st->complete = 1;
    return 0;
}

/* Answers a request before it is dispatched with status alone (headers only), and the stream is
   reset; a request the client is still sending is then asked to stop. */
int answer_early(K_HTTP2_SERVER *s, K_HTTP2_STREAM *st, const char *status, bool ended) {
    K_HTTP2_HEADER h[1] = {{const_cast<char *>(":status"), const_cast<char *>(status)}};
    unsigned char block[16];
    const size_t n = hpack_encode(h, 1, block, sizeof block);
    st->reset = 1;
    note_reset(s, st->id);
    if (srv_send_frame(s, K_H2_HEADERS, K_H2_FLAG_END_HEADERS | K_H2_FLAG_END_STREAM, st->id, block, n) != 0) return -1;
    return ended ? 0 : k_http2_server_rst_stream(s, st->id, K_H2_NO_ERROR);
}

/* Refuses a request with status alone (431 for a header list over our bound, 400 for a path
   above the root): the answer and the reset are frames the peer made us write. */
int refuse(K_HTTP2_SERVER *s, K_HTTP2_STREAM *st, const char *status, bool ended) {
    if (count_answers(s, ended ? 1 : 2) != 0) return -1;
    return answer_early(s, st, status, ended);
}

/* A :path that climbs above the root once its dot segments are removed, as it is or decoded. */
bool path_climbs(const K_HTTP2_HEADER *h, size_t n) {
    for (size_t i = 0; i < n && h[i].name[0] == ':'; i++)
        if (strcmp(h[i].name, ":path") == 0) return k_url_path_climbs(h[i].value, strcspn(h[i].value, "?")) != 0;
    return false;
}

/* A stream whose request has yet to end, and so holds its slot and its body until its deadline. */
bool body_waiting(const K_HTTP2_STREAM &st) { return st.in_use && !st.reset && !st.complete && !st.dispatched; }

/* Requests that did not end by their deadline are answered 408 and reset, and their slots freed
   at once: a peer that went silent may never send the frame after which the run loop would. */
int expire_bodies(K_HTTP2_SERVER *s, int64_t now) {
    for (K_HTTP2_STREAM &st : s->streams) {
        if (!body_waiting(st) || st.body_deadline > now) continue;
        const int rc = answer_early(s, &st, "408", false);
        free_stream(s, &st);
        if (rc != 0) return -1;
    }
    return 0;
}

/* Before a read: 1 to read, 0 when requests were expired or the wait ended (look again), -1 on
   error, 2 when the write time-out of the response that waits for credit passed. While a body
   has a deadline or a response waits, the wait callback (if any) bounds the wait for the peer by
   the nearest. */
int wait_for_input(K_HTTP2_SERVER *s) {
    if (reset_reclaimed(s) != 0) return -1;
    int64_t body_deadline = INT64_MAX;
    for (const K_HTTP2_STREAM &st : s->streams)
        if (body_waiting(st)) body_deadline = std::min(body_deadline, st.body_deadline);
    const int64_t deadline = s->write_deadline > 0 ? std::min(body_deadline, s->write_deadline) : body_deadline;
    if (deadline == INT64_MAX) return 1;
    const int64_t now = now_ms();
    if (now >= body_deadline) return expire_bodies(s, now) == 0 ? 0 : -1;
    if (now >= deadline) return 2;
    if (!s->cfg.wait) return 1;
    const int r = s->cfg.wait(s->io, static_cast<int>(std::min<int64_t>(deadline - now, INT_MAX)));
    if (r < 0) {
        s->io_failed = 1;
        return fail(s, "HTTP/2: read failed");
    }
    return r > 0 ? 1 : 0;
}

int complete_block(K_HTTP2_SERVER *s) {
    const uint32_t id = s->block_stream;
    const bool end_stream = s->block_end_stream != 0;
    s->block_stream = 0;
    s->block_end_stream = 0;
    K_HTTP2_STREAM *st = find_stream(s, id);
    const bool first = st && !st->reset && !st->headers_received;
    const bool trailers = st && !st->reset && st->headers_received && !st->complete;
    const bool after_end = st && !st->reset && st->complete;
    /* Blocks of refused or reset streams are only decoded to keep the HPACK state in step:
       nothing of them is copied. */
    const size_t bound = first || trailers ? K_H2_MAX_HEADER_LIST : 0;
    K_HTTP2_HEADER fields[K_H2_MAX_HEADERS];
    size_t n = 0, list = 0;
    const size_t wire = s->block.length;
    const int rc = hpack_decode_bounded(s->hpack, s->block.data, wire, fields, K_H2_MAX_HEADERS, &n, bound, &list);
    s->block.length = 0;
    if (rc < 0) return conn_error(s, K_H2_COMPRESSION_ERROR, "HTTP/2: HPACK decode failed");
    /* A few bytes that name a large table entry over and over cost the decoder far more than
       they cost the peer to send; a request within our bound never decodes to more than it. */
    if (list > K_H2_MAX_HEADER_LIST && list / K_H2_HPACK_INFLATION > wire &&
        ++s->inflated_blocks > K_H2_MAX_INFLATED_BLOCKS) {
        h2_free_headers(fields, n);
        return calm(s, "HTTP/2: too many inflated header blocks");
    }
    /* The client already ended this stream. */
    if (after_end) return reset_stream(s, st, id, K_H2_STREAM_CLOSED);
    if (!first && !trailers) return 0;
    if (rc == 1) return refuse(s, st, "431", end_stream);
    if (trailers) {
        const bool ok = trailers_ok(fields, n);
        h2_free_headers(fields, n);
        /* Trailers end the request. */
        if (!ok || !end_stream) return reset_stream(s, st, id, K_H2_PROTOCOL_ERROR);
        return end_request(s, st);
    }
    if (!request_ok(fields, n, &st->content_length)) {
        h2_free_headers(fields, n);
        return reset_stream(s, st, id, K_H2_PROTOCOL_ERROR);
    }
    /* A handler that maps the path onto a folder would leave it; no request needs that. */
    if (path_climbs(fields, n)) {
        h2_free_headers(fields, n);
        return refuse(s, st, "400", end_stream);
    }
    if (s->held_headers + list > K_H2_MAX_HELD_HEADERS) {
        h2_free_headers(fields, n);
        return reset_stream(s, st, id, K_H2_REFUSED_STREAM);
    }
    st->headers = pack_headers(fields, n);
    h2_free_headers(fields, n);
    if (!st->headers) return oom(s);
    st->nb_headers = n;
    st->header_bytes = list;
    s->held_headers += list;
    st->headers_received = 1;
    return end_stream ? end_request(s, st) : 0;
}

/* Appends body bytes to st, a stream still open, within the stream's, its connection's and the
   process's bounds: 0 (st may have been reset instead), -1 on a connection error. */
int append_body(K_HTTP2_SERVER *s, K_HTTP2_STREAM *st, const unsigned char *data, size_t len) {
    if (st->body.length + len > K_H2_MAX_BODY) return reset_stream(s, st, st->id, K_H2_ENHANCE_YOUR_CALM);
    if (st->content_length >= 0 && st->body.length + len > (uint64_t)st->content_length)
        return reset_stream(s, st, st->id, K_H2_PROTOCOL_ERROR);
    /* The growth of its memory is what the process holds more. Taking it may take memory back
       from other connections, so our own lock waits until it is taken. */
    const size_t cap = body_capacity(&st->body, len);
    const uint64_t more = cap - st->body.capacity;
    if (more > 0) {
        const Room room = take_body_room(s, more, cap);
        if (room != Room::kTaken)
            return reset_stream(s, st, st->id, room == Room::kOverShare ? K_H2_ENHANCE_YOUR_CALM : K_H2_REFUSED_STREAM);
    }
    std::unique_lock<std::mutex> g(s->bodies_lock);
    if (st->reclaimed || (more > 0 && !body_resize(&st->body, cap))) {
        const bool reclaimed = st->reclaimed;
        g.unlock();
        give_body_room(s, more);
        /* Without memory for it the body is refused with 503, and what it held goes back with its
           slot: the connection and its other streams go on. */
        return reclaimed ? reset_reclaimed(s) : answer_early(s, st, "503", false);
    }
    memcpy(st->body.data + st->body.length, data, len);
    st->body.length += len;
    st->reclaimable = 1;
    return 0;
}

int handle_data(K_HTTP2_SERVER *s, const Frame &f) {
    if (f.stream_id == 0) return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: DATA on stream 0");
    K_HTTP2_STREAM *st = find_stream(s, f.stream_id);
    if (!st && f.stream_id > s->highest_stream)
        return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: DATA on an idle stream");
    const unsigned char *data = f.payload;
    size_t len = f.len;
    if (f.flags & K_H2_FLAG_PADDED) {
        if (f.len == 0) return conn_error(s, K_H2_FRAME_SIZE_ERROR, "HTTP/2: bad padded DATA");
        const size_t pad = f.payload[0];
        if (pad > f.len - 1) return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: DATA padding too large");
        data = f.payload + 1;
        len = f.len - 1 - pad;
    }
    const bool ends = (f.flags & K_H2_FLAG_END_STREAM) != 0;
    /* The whole frame, padding included, counts against the connection's window wherever it
       goes; the window is credited back in bulk, so DATA is answered by nothing of its own. */
    if (take_window(s, 0, &s->window_taken, f.len) != 0) return -1;
    if (!st || st->reset) {
        /* DATA the peer sent before it saw our reset is expected, and asks nothing; on a stream
           it ended, reset or saw answered, DATA is a stream error. */
        if (recently_reset(s, f.stream_id)) return count_idle(s);
        return reset_stream(s, st, f.stream_id, K_H2_STREAM_CLOSED);
    }
    /* A stream that already ended takes no more data: its body may be in a callback's hands. */
    if (st->complete) return reset_stream(s, st, st->id, K_H2_STREAM_CLOSED);
    if (len == 0 && !ends && count_empty(s) != 0) return -1;
    if (len > 0) {
        if (append_body(s, st, data, len) != 0) return -1;
        if (st->reset) return 0;
    }
    if (ends) return end_request(s, st);
    return take_window(s, st->id, &st->window_taken, f.len);
}

int handle_headers(K_HTTP2_SERVER *s, const Frame &f) {
    if (f.stream_id == 0 || f.stream_id % 2 == 0)
        return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: HEADERS on an invalid stream id");
    size_t off = 0, pad = 0;
    const size_t need = (f.flags & K_H2_FLAG_PADDED ? 1 : 0) + (f.flags & K_H2_FLAG_PRIORITY ? 5 : 0);
    if (f.len < need) return conn_error(s, K_H2_FRAME_SIZE_ERROR, "HTTP/2: bad HEADERS padding or priority");
    if (f.flags & K_H2_FLAG_PADDED) pad = f.payload[off++];
    bool self_dependent = false;
    if (f.flags & K_H2_FLAG_PRIORITY) {
        self_dependent = (be32(f.payload + off) & 0x7fffffffu) == f.stream_id;
        off += 5;
    }
    if (pad > f.len - off) return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: bad HEADERS padding or priority");
    K_HTTP2_STREAM *known = find_stream(s, f.stream_id);
    if (!known && f.stream_id <= s->highest_stream && !recently_reset(s, f.stream_id))
        return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: HEADERS reopening a closed stream");
    /* A block on a stream we reset is decoded for the HPACK state and dropped: it asks nothing. */
    if ((known ? known->reset != 0 : f.stream_id <= s->highest_stream) && count_idle(s) != 0) return -1;
    if (!known && f.stream_id > s->highest_stream) {
        s->highest_stream = f.stream_id;
        K_HTTP2_STREAM *slot = NULL;
        for (K_HTTP2_STREAM &st : s->streams) {
            if (!st.in_use) {
                slot = &st;
                break;
            }
        }
        /* A connection holding its whole share of body memory gets no stream that would add to
           it; a request without a body costs none. */
        const bool body = !(f.flags & K_H2_FLAG_END_STREAM);
        if (slot && body && s->held_body >= connection_share(g_held_body_limit.load())) slot = NULL;
        if (slot) {
            /* A free slot is cleared already, its body fields under its lock. */
            slot->in_use = 1;
            slot->id = f.stream_id;
            slot->send_window = s->peer_initial_window;
            slot->content_length = -1;
            slot->body_deadline = now_ms() + s->cfg.body_timeout_ms;
            known = slot;
        } else if (reset_stream(s, NULL, f.stream_id, K_H2_REFUSED_STREAM) != 0) {
            return -1;
        }
    }
    /* A stream may not depend on itself; its block is still decoded for the HPACK state. */
    if (self_dependent && known && !known->reset && reset_stream(s, known, f.stream_id, K_H2_PROTOCOL_ERROR) != 0)
        return -1;
    s->block_stream = f.stream_id;
    s->block_end_stream = (f.flags & K_H2_FLAG_END_STREAM) != 0;
    s->block.length = 0;
    if (append_block(s, f.payload + off, f.len - off - pad) != 0) return -1;
    return f.flags & K_H2_FLAG_END_HEADERS ? complete_block(s) : 0;
}

int handle_settings(K_HTTP2_SERVER *s, const Frame &f) {
    if (f.stream_id != 0) return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: SETTINGS on a stream");
    if (f.flags & K_H2_FLAG_ACK) {
        if (f.len != 0) return conn_error(s, K_H2_FRAME_SIZE_ERROR, "HTTP/2: SETTINGS ACK with a payload");
        if (count_idle(s) != 0) return -1;
        if (!s->settings_acked) {
            k_log(LOG_DEBUG, "HTTP/2: the peer acknowledged our SETTINGS");
            s->settings_acked = 1;
        }
        return 0;
    }
    if (f.len % 6 != 0) return conn_error(s, K_H2_FRAME_SIZE_ERROR, "HTTP/2: malformed SETTINGS");
    /* The first is the handshake's, answered as a matter of course. */
    if (s->settings_received && count_answers(s, 1) != 0) return -1;
    s->settings_received = 1;
    const size_t n = std::min<size_t>(f.len / 6, K_H2_MAX_SETTINGS_READ);
    for (size_t i = 0; i < n; i++) {
        const unsigned char *p = f.payload + 6 * i;
        const unsigned id = (unsigned)p[0] << 8 | p[1];
        const uint32_t value = be32(p + 2);
        if (id == K_H2_SETTINGS_ENABLE_PUSH && value > 1)
            return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: SETTINGS_ENABLE_PUSH out of range");
        if (id == K_H2_SETTINGS_MAX_FRAME_SIZE && (value < K_H2_MAX_FRAME_SIZE || value > K_H2_LARGEST_FRAME_SIZE))
            return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: SETTINGS_MAX_FRAME_SIZE out of range");
        if (id == K_H2_SETTINGS_INITIAL_WINDOW_SIZE) {
            if (value > K_H2_MAX_WINDOW)
                return conn_error(s, K_H2_FLOW_CONTROL_ERROR, "HTTP/2: SETTINGS_INITIAL_WINDOW_SIZE out of range");
            const int64_t diff = (int64_t)value - s->peer_initial_window;
            for (K_HTTP2_STREAM &st : s->streams) {
                if (!st.in_use) continue;
                st.send_window += diff;
                if (st.send_window > K_H2_MAX_WINDOW)
                    return conn_error(s, K_H2_FLOW_CONTROL_ERROR, "HTTP/2: a stream's window passed 2^31-1");
            }
            s->peer_initial_window = value;
        }
        /* MAX_FRAME_SIZE may only grow past ours: we keep sending 16384-byte frames. */
    }
    return srv_send_frame(s, K_H2_SETTINGS, K_H2_FLAG_ACK, 0, NULL, 0);
}

int handle_window_update(K_HTTP2_SERVER *s, const Frame &f) {
    if (f.len != 4) return conn_error(s, K_H2_FRAME_SIZE_ERROR, "HTTP/2: malformed WINDOW_UPDATE");
    const int64_t inc = be32(f.payload) & 0x7fffffffu;
    if (inc >= K_H2_MIN_WINDOW_CREDIT && s->update_allowance > 0)
        s->update_allowance--;
    else if (count_idle(s) != 0)
        return -1;
    if (f.stream_id == 0) {
        if (inc == 0) return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: WINDOW_UPDATE of 0");
        if (s->send_window + inc > K_H2_MAX_WINDOW)
            return conn_error(s, K_H2_FLOW_CONTROL_ERROR, "HTTP/2: the connection's window passed 2^31-1");
        s->send_window += inc;
        return 0;
    }
    K_HTTP2_STREAM *st = find_stream(s, f.stream_id);
    if (!st) {
        if (f.stream_id > s->highest_stream)
            return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: WINDOW_UPDATE on an idle stream");
        return 0;
    }
    if (st->reset) return 0;
    if (inc == 0) return reset_stream(s, st, st->id, K_H2_PROTOCOL_ERROR);
    if (st->send_window + inc > K_H2_MAX_WINDOW) return reset_stream(s, st, st->id, K_H2_FLOW_CONTROL_ERROR);
    st->send_window += inc;
    return 0;
}

int handle_rst_stream(K_HTTP2_SERVER *s, const Frame &f) {
    if (f.stream_id == 0) return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: RST_STREAM on stream 0");
    if (f.len != 4) return conn_error(s, K_H2_FRAME_SIZE_ERROR, "HTTP/2: malformed RST_STREAM");
    K_HTTP2_STREAM *st = find_stream(s, f.stream_id);
    if (!st && f.stream_id > s->highest_stream)
        return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: RST_STREAM on an idle stream");
    if (st) st->reset = 1;
    /* Opening streams only to reset them makes us work (a handler may already have run) for
       nothing the peer wants: a few are normal, a stream of them is not. */
    if (++s->peer_resets > K_H2_MAX_PEER_RESETS + s->requests / 2) return calm(s, "HTTP/2: too many streams reset by the peer");
    return 0;
}

int handle_priority(K_HTTP2_SERVER *s, const Frame &f) {
    if (f.stream_id == 0) return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: PRIORITY on stream 0");
    const bool self_dependent = f.len == 5 && (be32(f.payload) & 0x7fffffffu) == f.stream_id;
    if (f.len != 5 || self_dependent) {
        K_HTTP2_STREAM *st = find_stream(s, f.stream_id);
        return reset_stream(s, st && !st->reset ? st : NULL, f.stream_id,
                            self_dependent ? K_H2_PROTOCOL_ERROR : K_H2_FRAME_SIZE_ERROR);
    }
    /* Priorities change nothing here, but reading them costs as much as any frame. */
    return count_idle(s);
}

int handle_frame(K_HTTP2_SERVER *s, const Frame &f) {
    if (s->block_stream != 0) {
        if (f.type != K_H2_CONTINUATION || f.stream_id != s->block_stream)
            return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: frame interleaved inside a header block");
        if (f.len == 0 && !(f.flags & K_H2_FLAG_END_HEADERS) && count_empty(s) != 0) return -1;
        if (append_block(s, f.payload, f.len) != 0) return -1;
        return f.flags & K_H2_FLAG_END_HEADERS ? complete_block(s) : 0;
    }
    switch (f.type) {
    case K_H2_DATA:
        return handle_data(s, f);
    case K_H2_HEADERS:
        return handle_headers(s, f);
    case K_H2_PRIORITY:
        return handle_priority(s, f);
    case K_H2_RST_STREAM:
        return handle_rst_stream(s, f);
    case K_H2_SETTINGS:
        return handle_settings(s, f);
    case K_H2_PUSH_PROMISE:
        return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: PUSH_PROMISE from a client");
    case K_H2_PING:
        if (f.len != 8) return conn_error(s, K_H2_FRAME_SIZE_ERROR, "HTTP/2: malformed PING");
        if (f.stream_id != 0) return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: PING on a stream");
        if (f.flags & K_H2_FLAG_ACK) return count_idle(s);
        if (count_answers(s, 1) != 0) return -1;
        return srv_send_frame(s, K_H2_PING, K_H2_FLAG_ACK, 0, f.payload, 8);
    case K_H2_GOAWAY:
        if (f.stream_id != 0) return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: GOAWAY on a stream");
        if (f.len < 8) return conn_error(s, K_H2_FRAME_SIZE_ERROR, "HTTP/2: malformed GOAWAY");
        s->goaway_received = 1;
        return 0;
    case K_H2_WINDOW_UPDATE:
        return handle_window_update(s, f);
    case K_H2_CONTINUATION:
        /* No block is open (stream 0 included: there is no stream it could belong to). */
        return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: CONTINUATION on the wrong stream");
    default:
        return count_idle(s); /* unknown types */
    }
}

/* A response that the peer let through too slowly: its stream is reset, the connection goes on. */
int write_timed_out(K_HTTP2_SERVER *s, K_HTTP2_STREAM *st) {
    st->reset = 1;
    note_reset(s, st->id);
    if (k_http2_server_rst_stream(s, st->id, K_H2_CANCEL) != 0) return -1;
    return fail(s, "HTTP/2: the response's write time-out passed");
}

/* The stream with the lowest id that is complete and waits for the callback. */
K_HTTP2_STREAM *next_request(K_HTTP2_SERVER *s) {
    K_HTTP2_STREAM *best = NULL;
    for (K_HTTP2_STREAM &st : s->streams) {
        if (st.in_use && st.headers_received && st.complete && !st.dispatched && !st.reset &&
            (!best || st.id < best->id))
            best = &st;
    }
    return best;
}

}  // namespace

K_HTTP2_SERVER *k_http2_server_new(void *io, K_HTTP2_READ_FN rd, K_HTTP2_WRITE_FN wr) {
    __k_assert(rd, return NULL);
    __k_assert(wr, return NULL);
    unsigned char *mem = block_take();
    if (!mem) {
        k_log(LOG_ERR, "could not allocate an HTTP/2 server context");
        return NULL;
    }
    ASAN_UNPOISON_MEMORY_REGION(mem, sizeof(K_HTTP2_SERVER));
    K_HTTP2_SERVER *s = new (mem) K_HTTP2_SERVER();
    s->hpack = hpack_table_new(K_HPACK_DEFAULT_TABLE_SIZE);
    if (!s->hpack) {
        k_log(LOG_ERR, "could not allocate an HTTP/2 server context");
        record_free(s);
        return NULL;
    }
    s->io = io;
    s->read = rd;
    s->write = wr;
    k_http2_server_config_defaults(&s->cfg);
    s->idle_allowance = K_H2_MAX_IDLE_FRAMES;
    s->send_window = K_H2_DEFAULT_WINDOW;
    s->peer_initial_window = K_H2_DEFAULT_WINDOW;
    s->frame_size = K_H2_MAX_FRAME_SIZE;
    holders_add(s);
    return s;
}

void k_http2_server_config_defaults(K_HTTP2_SERVER_CONFIG *cfg) {
    __k_assert(cfg, return);
    cfg->body_timeout_ms = K_H2_BODY_TIMEOUT_MS;
    cfg->write_timeout_ms = K_H2_WRITE_TIMEOUT_MS;
    cfg->wait = NULL;
}

int k_http2_server_configure(K_HTTP2_SERVER *s, const K_HTTP2_SERVER_CONFIG *cfg) {
    __k_assert(s, return -1);
    __k_assert(cfg, return -1);
    if (cfg->body_timeout_ms <= 0) {
        k_log(LOG_ERR, "HTTP/2: a body time-out of %d ms is not above 0", (int)cfg->body_timeout_ms);
        return -1;
    }
    if (cfg->write_timeout_ms <= 0) {
        k_log(LOG_ERR, "HTTP/2: a write time-out of %d ms is not above 0", (int)cfg->write_timeout_ms);
        return -1;
    }
    s->cfg = *cfg;
    return 0;
}

void k_http2_server_free(K_HTTP2_SERVER **server) {
    if (!server || !*server) return;
    K_HTTP2_SERVER *s = *server;
    /* Off the list, no other connection takes its bodies back any more. */
    holders_remove(s);
    for (K_HTTP2_STREAM &st : s->streams) free_stream(s, &st);
    hpack_table_free(&s->hpack);
    if (s->in.data) block_give(s->in.data, s->in.capacity);
    buf_free(&s->block);
    record_free(s);
    *server = NULL;
}

int srv_send_frame(K_HTTP2_SERVER *s, int type, int flags, uint32_t stream_id, const void *payload, size_t len) {
    if (len > 0xffffff) return fail(s, "HTTP/2: frame too large to build");
    if (s->io_failed) return -1;
    unsigned char h[K_H2_FRAME_HEADER_SIZE];
    h[0] = (unsigned char)(len >> 16);
    h[1] = (unsigned char)(len >> 8);
    h[2] = (unsigned char)len;
    h[3] = (unsigned char)type;
    h[4] = (unsigned char)flags;
    put_be32(h + 5, stream_id & 0x7fffffffu);
    if (s->write(s->io, h, sizeof h) != (ssize_t)sizeof h ||
        (len > 0 && s->write(s->io, payload, len) != (ssize_t)len)) {
        s->io_failed = 1;
        return fail(s, "HTTP/2: write failed");
    }
    return 0;
}

int srv_next_frame(K_HTTP2_SERVER *s) {
    Frame f;
    int r = frame_ready(s, &f);
    /* Bodies may have been taken back while we waited for the peer. */
    if (r >= 0 && reset_reclaimed(s) != 0) r = -1;
    if (r < 0) s->conn_failed = 1;
    if (r != 1) return r;
    const int rc = handle_frame(s, f);
    consume(s, f);
    if (rc != 0) s->conn_failed = 1;
    return rc == 0 ? 1 : -1;
}

int k_http2_server_handshake(K_HTTP2_SERVER *s) {
    __k_assert(s, return -1);
    int r = fill(s, K_H2_CLIENT_PREFACE_LEN);
    if (r != 1) return r == 0 ? fail(s, "HTTP/2: connection closed before the preface") : -1;
    const bool preface_ok = memcmp(s->in.data + s->in_start, K_H2_CLIENT_PREFACE, K_H2_CLIENT_PREFACE_LEN) == 0;
    s->in_start += K_H2_CLIENT_PREFACE_LEN;
    const unsigned char settings[24] = {0, K_H2_SETTINGS_ENABLE_PUSH, 0, 0, 0, 0,
                                        0, K_H2_SETTINGS_MAX_CONCURRENT_STREAMS, 0, 0, 0, K_H2_MAX_STREAMS,
                                        0, K_H2_SETTINGS_INITIAL_WINDOW_SIZE, 0x7f, 0xff, 0xff, 0xff,
                                        0, K_H2_SETTINGS_MAX_HEADER_LIST_SIZE, 0, 0, K_H2_MAX_HEADER_LIST >> 8,
                                        K_H2_MAX_HEADER_LIST & 0xff};
    /* Our SETTINGS come first whatever the client sent: a GOAWAY may only follow them. */
    if (srv_send_frame(s, K_H2_SETTINGS, 0, 0, settings, sizeof settings) != 0) return -1;
    if (!preface_ok) return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: bad client connection preface");
    /* Our receive window on the connection goes from 65535 to the largest there is. */
    if (send_window_update(s, 0, (uint32_t)(K_H2_MAX_WINDOW - K_H2_DEFAULT_WINDOW)) != 0) return -1;
    Frame f;
    r = frame_ready(s, &f);
    if (r != 1) return r == 0 ? fail(s, "HTTP/2: connection closed before the client SETTINGS") : -1;
    if (f.type != K_H2_SETTINGS || (f.flags & K_H2_FLAG_ACK) || f.stream_id != 0) {
        consume(s, f);
        return conn_error(s, K_H2_PROTOCOL_ERROR, "HTTP/2: the first client frame was not a SETTINGS");
    }
    const int rc = handle_frame(s, f);
    consume(s, f);
    return rc;
}

int k_http2_server_run(K_HTTP2_SERVER *s, K_HTTP2_REQUEST_FN cb, void *user) {
    __k_assert(s, return -1);
    __k_assert(cb, return -1);
    for (;;) {
        K_HTTP2_STREAM *st = next_request(s);
        if (!st) {
            if (s->goaway_received || s->input_ended) break;
            const int r = srv_next_frame(s);
            if (r < 0) return -1;
            if (r == 1) {
                for (K_HTTP2_STREAM &rs : s->streams)
                    if (rs.in_use && rs.reset) free_stream(s, &rs);
            }
            continue;
        }
        K_HTTP2_REQUEST req{};
        req.stream_id = st->id;
        req.headers = st->headers;
        req.nb_headers = st->nb_headers;
        for (size_t i = 0; i < st->nb_headers; i++) {
            const char *name = st->headers[i].name;
            if (name[0] != ':') continue;
            if (strcmp(name, ":method") == 0)
                req.method = st->headers[i].value;
            else if (strcmp(name, ":scheme") == 0)
                req.scheme = st->headers[i].value;
            else if (strcmp(name, ":authority") == 0)
                req.authority = st->headers[i].value;
            else if (strcmp(name, ":path") == 0)
                req.path = st->headers[i].value;
        }
        req.body = st->body.length ? st->body.data : NULL;
        req.body_len = st->body.length;
        st->dispatched = 1;
        s->requests++;
        request_dispatched(s);
        const int rc = cb(user, s, &req);
        free_stream(s, st);
        /* A connection error met while the callback waited for credit ends the connection too. */
        if (s->io_failed || s->conn_failed) return -1;
        if (rc != 0) break;
    }
    k_http2_server_goaway(s, K_H2_NO_ERROR);
    return 0;
}

int k_http2_server_respond(K_HTTP2_SERVER *s, uint32_t stream_id, const K_HTTP2_HEADER *headers, size_t nb_headers,
                           const void *body, size_t body_len) {
    __k_assert(s, return -1);
    __k_assert(headers, return -1);
    K_HTTP2_STREAM *st = find_stream(s, stream_id);
    if (!st || st->reset) return fail(s, "HTTP/2: response for a stream that is gone");
    size_t size = 64;
    for (size_t i = 0; i < nb_headers && headers[i].name; i++)
        size += strlen(headers[i].name) + (headers[i].value ? strlen(headers[i].value) : 0) + 8;
    unsigned char *block = static_cast<unsigned char *>(malloc(size));
    if (!block) return fail(s, kErrOom);
    const size_t n = hpack_encode(headers, nb_headers, block, size);
    if (n == 0) {
        free(block);
        return fail(s, "HTTP/2: HPACK encode failed");
    }
    const size_t total = body ? body_len : 0; /* a NULL body is an empty one */
    size_t off = 0;
    do {
        const size_t piece = std::min(s->frame_size, n - off);
        const bool first = off == 0, last = off + piece == n;
        const int flags = (last ? K_H2_FLAG_END_HEADERS : 0) | (first && total == 0 ? K_H2_FLAG_END_STREAM : 0);
        if (srv_send_frame(s, first ? K_H2_HEADERS : K_H2_CONTINUATION, flags, stream_id, block + off, piece) != 0) {
            free(block);
            return -1;
        }
        off += piece;
    } while (off < n);
    free(block);
    const unsigned char *p = static_cast<const unsigned char *>(body);
    size_t left = total;
    /* The write time-out runs from the first wait for credit, one period after the other: each
       must move the floor's bytes of it (or what is left), or the stream is reset. */
    const int64_t timeout = s->cfg.write_timeout_ms;
    const uint64_t floor = (uint64_t)K_H2_WRITE_FLOOR * (uint64_t)timeout / 1000;
    int64_t period_end = 0;
    uint64_t period_floor = 0, period_sent = 0;
    while (left > 0) {
        st = find_stream(s, stream_id);
        if (!st || st->reset) return fail(s, "HTTP/2: the stream was reset while the response was being written");
        const int64_t credit = std::min(s->send_window, st->send_window);
        if (credit <= 0) {
            const int64_t now = now_ms();
            if (period_end == 0 || now >= period_end) {
                if (period_end != 0 && period_sent < period_floor) return write_timed_out(s, st);
                period_end = now + timeout;
                period_floor = std::min<uint64_t>(floor, left);
                period_sent = 0;
            }
            s->write_deadline = period_end;
            const int r = srv_next_frame(s);
            s->write_deadline = 0;
            if (r == 1 || r == 2) continue;
            if (r == 0) fail(s, "HTTP/2: the peer never reopened the send window");
            return -1;
        }
        const size_t chunk = std::min({(size_t)credit, s->frame_size, left});
        if (srv_send_frame(s, K_H2_DATA, chunk == left ? K_H2_FLAG_END_STREAM : 0, stream_id, p, chunk) != 0) return -1;
        /* The peer may answer it with a window update on the connection and one on the stream. */
        s->update_allowance += 2;
        s->send_window -= (int64_t)chunk;
        st->send_window -= (int64_t)chunk;
        period_sent += chunk;
        p += chunk;
        left -= chunk;
    }
    return 0;
}

unsigned char *srv_block_take(void) {
    unsigned char *b = block_take();
    if (b) ASAN_UNPOISON_MEMORY_REGION(b, K_H2_SMALL_BODY);
    return b;
}

int srv_block_give(unsigned char *block, size_t filled) { return block_give(block, filled) ? 1 : 0; }

void srv_set_map(K_H2_MAP_FN map) { g_map.store(map); }

int k_http2_server_rst_stream(K_HTTP2_SERVER *s, uint32_t stream_id, uint32_t error_code) {
    __k_assert(s, return -1);
    unsigned char p[4];
    put_be32(p, error_code);
    return srv_send_frame(s, K_H2_RST_STREAM, 0, stream_id, p, 4);
}

int k_http2_server_goaway(K_HTTP2_SERVER *s, uint32_t error_code) {
    __k_assert(s, return -1);
    if (s->io_failed) return -1;
    s->goaway_sent = 1;
    unsigned char p[8];
    put_be32(p, s->highest_stream & 0x7fffffffu);
    put_be32(p + 4, error_code);
    return srv_send_frame(s, K_H2_GOAWAY, 0, 0, p, 8);
}

const char *k_http2_server_error(const K_HTTP2_SERVER *s) { return s ? s->error : NULL; }

uint32_t k_http2_server_error_code(const K_HTTP2_SERVER *s) { return s ? s->error_code : 0; }

uint64_t k_http2_server_requests(const K_HTTP2_SERVER *s) { return s ? s->requests : 0; }

uint64_t k_http2_server_held_bodies(void) { return g_held_bodies.load(); }

void k_http2_server_set_held_body_limit(uint64_t bytes) { g_held_body_limit.store(bytes ? bytes : K_H2_MAX_HELD_BODIES); }
