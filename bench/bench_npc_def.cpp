/* Loading 2,048 NPC and enemy files (1,024 in each folder) through npc_defs_load against the bare
   readdir, fread and cJSON_Parse over the same files; and clearing the NPC table after 100 records
   (the clear zeroes only the records handed out) against a memset of the whole 27 MB table. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "asset_resolver.h"
#include "bench_def_util.h"
#include "npc_def.h"

namespace {

// Both benchmarks expect twice this number of records, one half from each folder.
constexpr int NPC_FILES_PER_DIR = 1024;

/* enemies/<i>.json for the first half, npcs/<i>.json for the second. */
std::string npc_file_name(int i) {
    // Numbering runs on across the folders: 0 is enemies/0.json, 1023 is enemies/1023.json and
    // 1024 is npcs/1024.json.
    return std::string(i < NPC_FILES_PER_DIR ? "enemies/" : "npcs/") + std::to_string(i) + ".json";
}

std::string npc_file_body(int i) {
    const bool enemy = i < NPC_FILES_PER_DIR;
    char body[2048];
    // The arguments must keep the order of the placeholders. For i = 1030 they give type npc, id
    // creature-1030, sprite 30, level 11, cap-1, hp 1050, attack 31 and hurt sound 0. The id uses
    // the whole index, so it is unique over both folders. A longer template must still fit the
    // buffer, because snprintf would cut the JSON short.
    snprintf(body, sizeof body,
             "{\n  \"type\": \"%s\",\n  \"id\": \"creature-%04d\",\n  \"display_name\": \"Creature %d\",\n"
             "  \"sprite_base\": \"npc/creature_%d\",\n  \"level\": %d,\n"
             "  \"equipped_clothes\": {\"head\": \"cap-%d\", \"chest\": \"tunic\"},\n"
             "  \"behavior\": {\"ai\": \"patrol\", \"can_use_ranged\": true, \"ranged_attacks\": [\"arrow\"],"
             " \"patrol_waypoints\": [{\"tx\": 1, \"ty\": 2}, {\"tx\": 5, \"ty\": 9}]},\n"
             "  \"stats\": {\"hp\": %d, \"attack\": %d, \"defense\": 3, \"speed\": 1.5, \"aggro_range\": 6},\n"
             "  \"drop_table\": [{\"item_id\": \"bone\", \"drop_rate\": 30}, {\"item_id\": \"gold\", \"drop_rate\": 90}],\n"
             "  \"shop\": {\"items\": [{\"item_id\": \"potion-hp\", \"item_type\": 3, \"price\": 20}]},\n"
             "  \"actions\": {\"attack\": {\"anim\": \"swing\", \"damage_frame\": 3}},\n"
             "  \"sounds\": {\"hurt\": \"sfx/hurt_%d.ogg\"},\n  \"particle_emitters\": [\"glow\"]\n}\n",
             enemy ? "enemy" : "npc", i, i, i % 50, 1 + i % 30, i % 7, 20 + i, 1 + i % 40, i % 5);
    return body;
}

kbench::DefBenchDir &npc_dirs() {
    // Static, so the files are made once and serve both loading benchmarks.
    static kbench::DefBenchDir d("npcs", 2 * NPC_FILES_PER_DIR, npc_file_name, npc_file_body);
    return d;
}

char *resolve_into_bench_dir(const char *name, char *out, size_t size) {
    const int n = snprintf(out, size, "%s/%s", npc_dirs().path().c_str(), name);
    // snprintf returns the length without the terminator, so a result equal to size is already cut
    // off; such a path gives null instead of a wrong file name.
    return n >= 0 && static_cast<size_t>(n) < size ? out : nullptr;
}

void BM_NpcDefsLoad(benchmark::State &state) {
    // Creates the files now; otherwise the resolver's first call would do it inside the timed
    // loop.
    npc_dirs();
    asset_path_set_resolver(resolve_into_bench_dir);
    for (auto _ : state)
        if (npc_defs_load() != 2 * NPC_FILES_PER_DIR) state.SkipWithError("wrong count");
    npc_defs_clear();
    // The resolver is global state, so it is taken out again for whatever runs next.
    asset_path_set_resolver(nullptr);
    state.SetItemsProcessed(state.iterations() * 2 * NPC_FILES_PER_DIR);
}
BENCHMARK(BM_NpcDefsLoad)->Unit(benchmark::kMillisecond);

void BM_NpcBareReaddirFreadCjsonParse(benchmark::State &state) {
    const std::string &root = npc_dirs().path();
    for (auto _ : state)
        if (kbench::bare_parse_json_files(root, true) != 2 * NPC_FILES_PER_DIR)
            state.SkipWithError("wrong count");
    state.SetItemsProcessed(state.iterations() * 2 * NPC_FILES_PER_DIR);
}
BENCHMARK(BM_NpcBareReaddirFreadCjsonParse)->Unit(benchmark::kMillisecond);

/* A table of the NPC table's shape over its own records, so the clear can be measured alone. */
NpcDef bench_records[NPC_DEFS_MAX];
constexpr int CLEARED_RECORDS = 100;

void BM_NpcTableClearAfter100Records(benchmark::State &state) {
    DEF_TABLE table = DEF_TABLE_INIT(bench_records, NPC_DEFS_INDEX_BUCKETS);
    for (auto _ : state) {
        // Clearing empties the table, so it must be refilled before every measurement; the pause
        // keeps that work out of the result.
        state.PauseTiming();
        for (int i = 0; i < CLEARED_RECORDS; ++i) {
            NpcDef *n = static_cast<NpcDef *>(def_table_next_slot(&table));
            // Each slot gets its own id, npc-0 to npc-99, before it is committed.
            snprintf(n->id, sizeof n->id, "npc-%d", i);
            def_table_commit(&table);
        }
        state.ResumeTiming();
        def_table_clear(&table);
        benchmark::DoNotOptimize(bench_records);
    }
}
BENCHMARK(BM_NpcTableClearAfter100Records)->Unit(benchmark::kMicrosecond);

void BM_MemsetWholeNpcTable(benchmark::State &state) {
    for (auto _ : state) {
        memset(bench_records, 0, sizeof bench_records);
        benchmark::DoNotOptimize(bench_records);
        // Makes the compiler treat the zeroed memory as read, so it cannot drop the repeated
        // memset.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof bench_records));
}
BENCHMARK(BM_MemsetWholeNpcTable)->Unit(benchmark::kMicrosecond);

}  // namespace
