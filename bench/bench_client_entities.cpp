/* The client's entity state under its per-tick and per-frame loads, each against a bare reference
   in the same run:
   - a 500-entity MSG_ENTITY_MOVE_BATCH through the dispatch (parse, dispatch, apply to the table)
     against a hand-written loop that decodes the same bytes into an array, one benchmark timing
     both and printing the ratio;
   - the per-frame display update of 512 interpolating entities against a bare loop of
     snapshot_ring_sample over the same rings;
   - entity_manager_get against std::unordered_map over the same ids.
   Each iteration of the batch pair stamps the 500 entries with the next sequence number and time
   (the same stamping in both), so that every snapshot is applied and not dropped as old. */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "bench_pair.h"
#include "config.h"
#include "k_clock_sync.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "msg_types.h"
#include "server_messages.h"
#include "snapshot.h"
#include "state/entity_manager.h"
#include "state/entity_motion.h"

namespace {

constexpr int kBatch = 500;
constexpr int kEntities = 512;
constexpr int kFirstId = 3000;

/* The table with n entities spread over a 40 x 40 tile area, and a seeded server clock. */
K_CLOCK_SYNC *setup_table(int n) {
    set_log_level(LOG_ERR);
    client_config_defaults(&g_client_config);
    entity_manager_init();
    static K_CLOCK_SYNC *clock = k_clock_sync_new();
    k_clock_sync_seed(clock, 0.0, 0.0);
    entity_manager_set_clock_sync(clock);
    for (int i = 0; i < n; ++i) {
        NETW_MSG *m = nullptr;
        create_msg(&m);
        for (int v : {kFirstId + i, 2, 1, 0, 0}) add_int_to_msg(m, v);
        for (double v : {1.0 + i % 40, 1.0 + i / 40, 0.0, 0.0, 0.0, 0.0}) add_nb_to_msg(m, v);
        for (const char *s : {"npc", "", "", ""}) add_strdup_to_msg(m, s);
        entity_manager_handle_spawn(m, 1.0);
        delete_msg(&m);
    }
    return clock;
}

/* The byte form of one MSG_ENTITY_MOVE_BATCH of kBatch entries, and the offset of its blob. */
std::string make_batch(size_t *blob_at) {
    std::string blob(static_cast<size_t>(kBatch) * 32, '\0');
    for (int i = 0; i < kBatch; ++i) {
        const int32_t eid = kFirstId + i;
        const uint32_t seq = 1;
        SnapshotWire w;
        snapshot_wire_pack(&w, 1.25f + i % 40, 1.0f + i / 40, 0, 1.0f, 0, 0, 2, 1, 0, 1000);
        memcpy(&blob[i * 32], &eid, 4);
        memcpy(&blob[i * 32 + 4], &seq, 4);
        memcpy(&blob[i * 32 + 8], &w, sizeof w);
    }
    NETW_MSG *m = nullptr;
    create_msg(&m);
    for (int v : {static_cast<int>(MSG_ENTITY_MOVE_BATCH), 0, kBatch}) add_int_to_msg(m, v);
    add_bytes_to_msg(m, blob.data(), blob.size());
    K_STR *bytes = make_str_from_msg(m);
    delete_msg(&m);
    std::string out(bytes->data, bytes->written);
    free_kstr(bytes);
    *blob_at = out.size() - blob.size();
    return out;
}

/* The next sequence number and time on every entry (both sides of the pair do this). */
void stamp(char *blob, uint32_t seq, uint32_t time_ms) {
    for (int i = 0; i < kBatch; ++i) {
        memcpy(blob + i * 32 + 4, &seq, 4);
        memcpy(blob + i * 32 + 28, &time_ms, 4);
    }
}

uint32_t be32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
int16_t le16(const unsigned char *p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

struct Decoded {
    int32_t eid;
    uint32_t seq;
    float x, y, z, vx, vy, vz;
    int dir, anim, flags;
    uint32_t time_ms;
};

/* The reference: the byte form read by hand (three counts, the ints, the doubles, then each
   string's header) and every entry decoded into an array. */
bool hand_decode(const std::string &bytes, std::vector<Decoded> &out) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const uint32_t n_int = be32(p), n_dbl = be32(p + 4);
    const unsigned char *ints = p + 12;
    const int count = static_cast<int>(be32(ints + 8));
    const unsigned char *str = ints + 4 * n_int + 8 * n_dbl;
    const uint32_t written = be32(str + 4);
    const unsigned char *e = str + 8;
    if (written < static_cast<uint32_t>(count) * 32) return false;
    for (int i = 0; i < count; ++i, e += 32) {
        Decoded &d = out[i];
        d.eid = static_cast<int32_t>(le32(e));
        d.seq = le32(e + 4);
        d.x = static_cast<int32_t>(le32(e + 8)) / 256.0f;
        d.y = static_cast<int32_t>(le32(e + 12)) / 256.0f;
        d.z = static_cast<int32_t>(le32(e + 16)) / 256.0f;
        d.vx = le16(e + 20) / 256.0f;
        d.vy = le16(e + 22) / 256.0f;
        d.vz = le16(e + 24) / 256.0f;
        d.dir = e[26] & 7;
        d.anim = e[26] >> 3 & 3;
        d.flags = e[26] >> 5;
        d.time_ms = le32(e + 28);
    }
    return true;
}

void BM_MoveBatch500_Dispatch(benchmark::State &state) {
    K_CLOCK_SYNC *clock = setup_table(kBatch);
    size_t blob_at = 0;
    std::string bytes = make_batch(&blob_at), ref_bytes = bytes;
    ServerMsgContext ctx{};
    ctx.clock = clock;
    ctx.local_eid = -1;
    std::vector<Decoded> out(kBatch);
    uint32_t seq = 1, ref_seq = 1;
    bool decoded = true;
    bench_pair(
        state, "hand_decode", kBatch,
        [&] {
            ++seq;
            stamp(&bytes[blob_at], seq, 1000 + seq * 50);
            ctx.now = 1.0 + seq * 0.05;
            K_STR *raw = nullptr;
            char_to_kstr_ex(bytes.data(), bytes.size(), &raw);
            dispatch_raw_server_message(&raw, &ctx);
        },
        [&] {
            ++ref_seq;
            stamp(&ref_bytes[blob_at], ref_seq, 1000 + ref_seq * 50);
            decoded = hand_decode(ref_bytes, out) && decoded;
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        });
    /* Every snapshot was applied, not dropped as old. */
    if (entity_manager_get(kFirstId)->seq != seq) state.SkipWithError("the batch was not applied");
    if (!decoded) state.SkipWithError("short blob");
    entity_manager_shutdown();
}
BENCHMARK(BM_MoveBatch500_Dispatch)->UseManualTime();

/* 512 remote entities, each with a full ring of 16 samples 100 ms apart. */
void fill_rings() {
    setup_table(kEntities);
    for (int i = 0; i < kEntities; ++i) {
        ClientEntity *e = entity_manager_get(kFirstId + i);
        e->ring = SnapshotRing{};
        for (int k = 0; k < SNAPSHOT_RING_SIZE; ++k)
            snapshot_ring_push(&e->ring, 1000 + 100 * k, 1.0f + i % 40 + 0.1f * k, 1.0f + i / 40, 0, 2, 1);
    }
}

void BM_UpdateDisplay512_Interpolating(benchmark::State &state) {
    fill_rings();
    double now = 2.0; /* server ms 2000: inside the rings */
    for (auto _ : state) {
        now += 1e-6;
        entity_update_display(now);
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    entity_manager_shutdown();
}
BENCHMARK(BM_UpdateDisplay512_Interpolating);

void BM_UpdateDisplay512_BareRingSampleReference(benchmark::State &state) {
    fill_rings();
    std::vector<const SnapshotRing *> rings;
    for (int i = 0; i < kEntities; ++i) rings.push_back(&entity_manager_get(kFirstId + i)->ring);
    std::vector<SnapshotSample> out(kEntities);
    double now = 2.0;
    for (auto _ : state) {
        now += 1e-6;
        for (int i = 0; i < kEntities; ++i) snapshot_ring_sample(rings[i], now * 1000.0, 190.0, &out[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    entity_manager_shutdown();
}
BENCHMARK(BM_UpdateDisplay512_BareRingSampleReference);

/* Lookups of 4096 ids drawn from the table's 512 (spread over 0..10239) and 10% absent ones. */
struct LookupSet {
    std::vector<int> present, queries;
};
LookupSet lookup_set() {
    std::mt19937 rng(512);
    std::uniform_int_distribution<int> id(0, ENTITY_ID_MAP_SIZE - 1);
    LookupSet s;
    std::unordered_map<int, bool> used;
    while (static_cast<int>(s.present.size()) < kEntities) {
        const int v = id(rng);
        if (!used[v]) {
            used[v] = true;
            s.present.push_back(v);
        }
    }
    for (int i = 0; i < 4096; ++i) s.queries.push_back(i % 10 == 9 ? -1 - i : s.present[rng() % kEntities]);
    return s;
}

void BM_EntityGet(benchmark::State &state) {
    const LookupSet s = lookup_set();
    setup_table(0);
    for (int eid : s.present) entity_manager_register_local(eid, 1, 1, 0);
    for (auto _ : state) {
        for (int q : s.queries) benchmark::DoNotOptimize(entity_manager_get(q));
    }
    state.SetItemsProcessed(state.iterations() * s.queries.size());
    entity_manager_shutdown();
}
BENCHMARK(BM_EntityGet);

void BM_EntityGet_UnorderedMapReference(benchmark::State &state) {
    const LookupSet s = lookup_set();
    setup_table(0);
    for (int eid : s.present) entity_manager_register_local(eid, 1, 1, 0);
    std::unordered_map<int, ClientEntity *> map;
    for (int eid : s.present) map[eid] = entity_manager_get(eid);
    for (auto _ : state) {
        for (int q : s.queries) {
            auto it = map.find(q);
            benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        }
    }
    state.SetItemsProcessed(state.iterations() * s.queries.size());
    entity_manager_shutdown();
}
BENCHMARK(BM_EntityGet_UnorderedMapReference);

}  // namespace
