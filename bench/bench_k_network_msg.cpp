/* Building and parsing the message byte form through NETW_MSG, against a hand-written
   htonl/memcpy serialiser that produces and reads the very same bytes and against the floors the
   message record itself sets, all in each run. Two shapes: a typical
   request (6 ints, 2 doubles, 1 string) and a 500-entry movement batch (type, count, then an
   entity id, a sequence number and a 24-byte snapshot per entry). */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pair.h"
#include "k_network_msg.h"

namespace {

constexpr int kBatchEntries = 500;
constexpr size_t kSnapshotSize = 24;

struct Typical {
    int ints[6];
    double dbls[2];
    std::string text;
};

const Typical kTypical = {{144, 17, 12, 31, 2, -1}, {0.25, 1234.5}, "Can't reach there"};

struct Entry {
    int id, seq;
    unsigned char snap[kSnapshotSize];
};

std::vector<Entry> make_batch() {
    std::vector<Entry> out(kBatchEntries);
    for (int i = 0; i < kBatchEntries; i++) {
        out[i].id = 1000 + i;
        out[i].seq = i * 3;
        for (size_t k = 0; k < kSnapshotSize; k++) out[i].snap[k] = (unsigned char)(i + k);
    }
    return out;
}

/* ---------------------------------------------------------------- the hand-written form */

inline void put32(unsigned char *&p, uint32_t v) {
    v = htonl(v);
    memcpy(p, &v, 4);
    p += 4;
}
inline uint32_t get32(const unsigned char *&p) {
    uint32_t v;
    memcpy(&v, p, 4);
    p += 4;
    return ntohl(v);
}
inline void putd(unsigned char *&p, double d) {
    uint64_t bits;
    memcpy(&bits, &d, 8);
    put32(p, (uint32_t)(bits >> 32));
    put32(p, (uint32_t)bits);
}
inline double getd(const unsigned char *&p) {
    uint64_t hi = get32(p), lo = get32(p);
    uint64_t bits = (hi << 32) | lo;
    double d;
    memcpy(&d, &bits, 8);
    return d;
}
inline void putstr(unsigned char *&p, const void *s, uint32_t n) {
    put32(p, n + 1);
    put32(p, n);
    memcpy(p, s, n);
    p += n;
}

std::string hand_typical(const Typical &t) {
    const size_t total = 12 + 6 * 4 + 2 * 8 + 8 + t.text.size();
    std::string out(total, '\0');
    unsigned char *p = reinterpret_cast<unsigned char *>(out.data());
    put32(p, 6);
    put32(p, 2);
    put32(p, 1);
    for (int v : t.ints) put32(p, (uint32_t)v);
    for (double d : t.dbls) putd(p, d);
    putstr(p, t.text.data(), (uint32_t)t.text.size());
    return out;
}

bool hand_parse_typical(const std::string &bytes, Typical *t) {
    if (bytes.size() < 12 + 6 * 4 + 2 * 8 + 8) return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *end = p + bytes.size();
    if (get32(p) != 6 || get32(p) != 2 || get32(p) != 1) return false;
    for (int &v : t->ints) v = (int)get32(p);
    for (double &d : t->dbls) d = getd(p);
    const uint32_t len = get32(p), written = get32(p);
    if (written >= len || (size_t)(end - p) < written) return false;
    t->text.assign(reinterpret_cast<const char *>(p), written);
    return true;
}

std::string hand_batch(const std::vector<Entry> &batch) {
    const size_t n = batch.size();
    const size_t total = 12 + (2 + 2 * n) * 4 + n * (8 + kSnapshotSize);
    std::string out(total, '\0');
    unsigned char *p = reinterpret_cast<unsigned char *>(out.data());
    put32(p, (uint32_t)(2 + 2 * n));
    put32(p, 0);
    put32(p, (uint32_t)n);
    put32(p, 145);
    put32(p, (uint32_t)n);
    for (const Entry &e : batch) {
        put32(p, (uint32_t)e.id);
        put32(p, (uint32_t)e.seq);
    }
    for (const Entry &e : batch) putstr(p, e.snap, kSnapshotSize);
    return out;
}

bool hand_parse_batch(const std::string &bytes, std::vector<Entry> *batch) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *end = p + bytes.size();
    if (bytes.size() < 20) return false;
    const uint32_t nb_int = get32(p), nb_flt = get32(p), nb_str = get32(p);
    if (nb_flt != 0 || nb_int < 2 || (size_t)(end - p) / 4 < nb_int) return false;
    const uint32_t type = get32(p), count = get32(p);
    if (type != 145 || nb_int != 2 + 2 * count || nb_str != count) return false;
    batch->resize(count);
    for (Entry &e : *batch) {
        e.id = (int)get32(p);
        e.seq = (int)get32(p);
    }
    for (Entry &e : *batch) {
        if ((size_t)(end - p) < 8) return false;
        const uint32_t len = get32(p), written = get32(p);
        if (written >= len || written != kSnapshotSize || (size_t)(end - p) < written) return false;
        memcpy(e.snap, p, kSnapshotSize);
        p += written;
    }
    return true;
}

/* ---------------------------------------------------------------- through NETW_MSG */

K_STR *msg_typical(const Typical &t) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return nullptr;
    for (int v : t.ints) add_int_to_msg(m, v);
    for (double d : t.dbls) add_nb_to_msg(m, d);
    add_strdup_to_msg(m, t.text.c_str());
    K_STR *out = make_str_from_msg(m);
    delete_msg(&m);
    return out;
}

bool msg_parse_typical(K_STR *bytes, Typical *t) {
    NETW_MSG *m = make_msg_from_str(bytes);
    if (!m) return false;
    bool ok = true;
    for (int &v : t->ints) ok = ok && get_int_from_msg(m, &v);
    for (double &d : t->dbls) ok = ok && get_nb_from_msg(m, &d);
    char *text = nullptr;
    ok = ok && get_str_from_msg(m, &text);
    if (text) {
        t->text = text;
        free(text);
    }
    delete_msg(&m);
    return ok;
}

K_STR *msg_batch(const std::vector<Entry> &batch) {
    NETW_MSG *m = nullptr;
    if (!create_msg(&m)) return nullptr;
    add_int_to_msg(m, 145);
    add_int_to_msg(m, (int)batch.size());
    for (const Entry &e : batch) {
        add_int_to_msg(m, e.id);
        add_int_to_msg(m, e.seq);
        add_bytes_to_msg(m, e.snap, kSnapshotSize);
    }
    K_STR *out = make_str_from_msg(m);
    delete_msg(&m);
    return out;
}

bool msg_parse_batch(K_STR *bytes, std::vector<Entry> *batch) {
    NETW_MSG *m = make_msg_from_str(bytes);
    if (!m) return false;
    int type = 0, count = 0;
    bool ok = get_int_from_msg(m, &type) && get_int_from_msg(m, &count) && type == 145 && count >= 0;
    batch->resize(ok ? (size_t)count : 0);
    for (Entry &e : *batch) {
        char *snap = nullptr;
        size_t len = 0;
        ok = ok && get_int_from_msg(m, &e.id) && get_int_from_msg(m, &e.seq) && get_bytes_from_msg(m, &snap, &len) &&
             len == kSnapshotSize;
        if (snap) {
            memcpy(e.snap, snap, kSnapshotSize);
            free(snap);
        }
    }
    delete_msg(&m);
    return ok;
}

std::string text_of(const K_STR *s) { return std::string(s->data, s->written); }

/* Both serialisers must agree before their speed means anything. */
bool forms_agree(benchmark::State &state, const std::string &hand, K_STR *msg) {
    const bool same = msg && text_of(msg) == hand;
    if (!same) state.SkipWithError("the two serialisers disagree");
    return same;
}

/* The floors the record sets. A NETW_MSG holds its values in three lists, each value behind a
   list node, each number in a heap block of its own and each string in a K_STR record with its own
   buffer. A typical message is thus 23 blocks (the record, 3 lists, 9 nodes, 8 numbers, a string
   record and buffer) and the batch 3,508 (1,002 ints and 500 strings), made and freed before a
   byte is written or read.
   - record_floor takes and gives back that many blocks from the list pool, the cheapest
     allocation the library has, and does nothing else: against the hand-written form it is the
     least ratio any implementation of the record could reach if its lists cost nothing.
   - lists_floor is the record as it stands: a message made and deleted, every value block pushed
     on its list and shifted off again, and each string's buffer freed as a parse's taker frees
     it (free(), the string being the caller's) or, for a build, given back to the pool as
     delete_msg gives it. No byte is written or read. */
constexpr int kTypicalBlocks = 1 + 3 + 9 + 8 + 2;
constexpr int kBatchBlocks = 1 + 3 + 2 * (2 + 2 * kBatchEntries) + 3 * kBatchEntries;

void *pool_block() { return list_small_block_alloc("block", "char", __FILE__, __func__, __LINE__); }

/* Every side starts from a full pool: a side that hands buffers to free() (a parse's taker does)
   leaves the pool short, and the side after it would pay for refilling it. */
constexpr int kPoolFill = 4096;
void fill_pool() {
    static std::vector<void *> blocks(kPoolFill);
    for (void *&b : blocks) b = pool_block();
    for (void *b : blocks) list_small_block_free(b);
}

/* A side of the benchmark, timed after the pool is filled. */
template <typename Work>
auto from_full_pool(Work work) {
    return [work]() mutable {
        fill_pool();
        const auto start = bench_pair_clock::now();
        work();
        return bench_pair_seconds_since(start);
    };
}

void record_blocks(std::vector<void *> &blocks) {
    for (void *&b : blocks) b = pool_block();
    benchmark::DoNotOptimize(blocks.data());
    for (void *b : blocks) list_small_block_free(b);
}

void record_lists(int ints, int doubles, int strings, bool taken) {
    NETW_MSG *m = nullptr;
    create_msg(&m);
    for (int i = 0; i < ints; i++) list_push(m->tabint, pool_block(), list_small_block_free);
    for (int i = 0; i < doubles; i++) list_push(m->tabflt, pool_block(), list_small_block_free);
    for (int i = 0; i < strings; i++) {
        K_STR *s = static_cast<K_STR *>(pool_block());
        s->data = static_cast<char *>(pool_block());
        list_push(m->tabstr, s, nullptr);
    }
    for (LIST *numbers : {m->tabint, m->tabflt})
        while (LIST_NODE *n = list_node_shift(numbers)) {
            list_small_block_free(n->ptr);
            list_small_block_free(n);
        }
    while (LIST_NODE *n = list_node_shift(m->tabstr)) {
        K_STR *s = static_cast<K_STR *>(n->ptr);
        if (taken)
            free(s->data);
        else
            list_small_block_free(s->data);
        list_small_block_free(s);
        list_small_block_free(n);
    }
    delete_msg(&m);
}

/* Each benchmark below builds or parses messages four ways in every round: ours through
   NETW_MSG, the reference by hand, and the record's two floors; kTypicalPerRound typical
   messages a round, so that reading the clock stays out of the figure; each side starts from a
   full pool. over_record_floor and over_lists_floor are ours against each floor. */
constexpr int kTypicalPerRound = 256;
constexpr std::array<const char *, 4> kSides = {"ours", "hand", "record_floor", "lists_floor"};

void BM_MsgTypicalBuild_VsHand(benchmark::State &state) {
    K_STR *check = msg_typical(kTypical);
    if (!forms_agree(state, hand_typical(kTypical), check)) return;
    free_kstr(check);
    std::vector<void *> blocks(kTypicalBlocks);
    bench_sides(
        state, kTypicalPerRound, kSides, from_full_pool([] {
            for (int i = 0; i < kTypicalPerRound; i++) {
                K_STR *s = msg_typical(kTypical);
                benchmark::DoNotOptimize(s->data);
                free_kstr(s);
            }
        }), from_full_pool([] {
            for (int i = 0; i < kTypicalPerRound; i++) {
                std::string s = hand_typical(kTypical);
                benchmark::DoNotOptimize(s.data());
            }
        }), from_full_pool([&] {
            for (int i = 0; i < kTypicalPerRound; i++) record_blocks(blocks);
        }), from_full_pool([] {
            for (int i = 0; i < kTypicalPerRound; i++) record_lists(6, 2, 1, false);
        }));
}
BENCHMARK(BM_MsgTypicalBuild_VsHand)->UseManualTime();

void BM_MsgTypicalParse_VsHand(benchmark::State &state) {
    K_STR *bytes = msg_typical(kTypical);
    const std::string hand_bytes = hand_typical(kTypical);
    Typical ours, hand;
    bool ok = true;
    std::vector<void *> blocks(kTypicalBlocks);
    bench_sides(
        state, kTypicalPerRound, kSides, from_full_pool([&] {
            for (int i = 0; i < kTypicalPerRound; i++) {
                ok = msg_parse_typical(bytes, &ours) && ok;
                benchmark::DoNotOptimize(ours.ints[0]);
            }
        }), from_full_pool([&] {
            for (int i = 0; i < kTypicalPerRound; i++) {
                ok = hand_parse_typical(hand_bytes, &hand) && ok;
                benchmark::DoNotOptimize(hand.ints[0]);
            }
        }), from_full_pool([&] {
            for (int i = 0; i < kTypicalPerRound; i++) record_blocks(blocks);
        }), from_full_pool([] {
            for (int i = 0; i < kTypicalPerRound; i++) record_lists(6, 2, 1, true);
        }));
    if (!ok) state.SkipWithError("parse failed");
    free_kstr(bytes);
}
BENCHMARK(BM_MsgTypicalParse_VsHand)->UseManualTime();

void BM_MsgBatchBuild_VsHand(benchmark::State &state) {
    const std::vector<Entry> batch = make_batch();
    K_STR *check = msg_batch(batch);
    if (!forms_agree(state, hand_batch(batch), check)) return;
    free_kstr(check);
    std::vector<void *> blocks(kBatchBlocks);
    bench_sides(
        state, kBatchEntries, kSides, from_full_pool([&] {
            K_STR *s = msg_batch(batch);
            benchmark::DoNotOptimize(s->data);
            free_kstr(s);
        }), from_full_pool([&] {
            std::string s = hand_batch(batch);
            benchmark::DoNotOptimize(s.data());
        }),
        from_full_pool([&] { record_blocks(blocks); }),
        from_full_pool([] { record_lists(2 + 2 * kBatchEntries, 0, kBatchEntries, false); }));
}
BENCHMARK(BM_MsgBatchBuild_VsHand)->UseManualTime();

void BM_MsgBatchParse_VsHand(benchmark::State &state) {
    K_STR *bytes = msg_batch(make_batch());
    const std::string hand_bytes = hand_batch(make_batch());
    std::vector<Entry> ours, hand;
    bool ok = true;
    std::vector<void *> blocks(kBatchBlocks);
    bench_sides(
        state, kBatchEntries, kSides, from_full_pool([&] {
            ok = msg_parse_batch(bytes, &ours) && ok;
            benchmark::DoNotOptimize(ours.data());
        }), from_full_pool([&] {
            ok = hand_parse_batch(hand_bytes, &hand) && ok;
            benchmark::DoNotOptimize(hand.data());
        }),
        from_full_pool([&] { record_blocks(blocks); }),
        from_full_pool([] { record_lists(2 + 2 * kBatchEntries, 0, kBatchEntries, true); }));
    if (!ok) state.SkipWithError("parse failed");
    free_kstr(bytes);
}
BENCHMARK(BM_MsgBatchParse_VsHand)->UseManualTime();

}  // namespace
