/* Unpacking entity snapshot records with snapshot_wire_unpack, against the floor of reading any
   24-byte record: a memcpy of it into a SnapshotWire, in the same run. The records cycle through a table of
   4096 distinct ones (96 KiB, resident in cache) so that memory bandwidth is not what is measured. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_pair.h"
#include "snapshot.h"

namespace {

constexpr int kTable = 4096;

std::vector<unsigned char> make_table() {
    std::vector<unsigned char> bytes(static_cast<size_t>(kTable) * SNAPSHOT_WIRE_SIZE);
    for (int i = 0; i < kTable; ++i) {
        SnapshotWire w;
        snapshot_wire_pack(&w, i * 0.37f, -i * 0.11f, static_cast<float>(i % 16), (i % 9) - 4.0f, 1.5f, 0.0f,
                           static_cast<unsigned>(i), static_cast<unsigned>(i >> 3), static_cast<unsigned>(i >> 5),
                           static_cast<uint32_t>(i) * 50u);
        memcpy(&bytes[static_cast<size_t>(i) * SNAPSHOT_WIRE_SIZE], &w, sizeof w);
    }
    return bytes;
}

/* 10^6 records a pass, each side. */
constexpr int kPass = 1000000;

void BM_SnapshotUnpack_VsMemcpy24(benchmark::State &state) {
    const std::vector<unsigned char> table = make_table();
    struct Out {
        float x, y, z, vx, vy, vz;
        int dir, state, flags;
        uint32_t t;
    } o;
    bench_pair(
        state, "memcpy24", kPass,
        [&] {
            for (int i = 0; i < kPass; ++i) {
                snapshot_wire_unpack(&table[static_cast<size_t>(i % kTable) * SNAPSHOT_WIRE_SIZE], SNAPSHOT_WIRE_SIZE,
                                     &o.x, &o.y, &o.z, &o.vx, &o.vy, &o.vz, &o.dir, &o.state, &o.flags, &o.t);
                benchmark::DoNotOptimize(o);
            }
        },
        [&] {
            for (int i = 0; i < kPass; ++i) {
                SnapshotWire w;
                memcpy(&w, &table[static_cast<size_t>(i % kTable) * SNAPSHOT_WIRE_SIZE], sizeof w);
                benchmark::DoNotOptimize(w);
            }
        });
}
BENCHMARK(BM_SnapshotUnpack_VsMemcpy24)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
