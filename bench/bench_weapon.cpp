/* Loading a directory of 256 weapon files against the bare minimum over the same files
   (readdir, fread, cJSON_Parse): what the frame adds is sorting, the size cap, the locale
   switch, the field reads, the duplicate test and the id index. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_def_util.h"
#include "weapon.h"

namespace {

// Times loading a directory of generated weapon files with weapon_defs_load, then a plain read and
// parse of the same files. Both benchmarks take the directory from weapon_dir(), so whichever runs
// first constructs it, ahead of its timed loop. A pass that returns anything but WEAPON_FILES is
// reported as an error, so a loader that drops files can't pass for a fast one.
constexpr int WEAPON_FILES = 256;

// The fields vary with i so that the files differ. For i = 7 the id is weapon-007, the type bow (7
// % 6 = 1), the price 17 and the range 2.5. damage_min stays at 6 or less and damage_max at 8 or
// more, so the pair is never reversed.
std::string weapon_body(int i) {
    static const char *types[] = {"sword", "bow", "staff", "axe", "dagger", "spear"};
    char body[1024];
    snprintf(body, sizeof body,
             "{\n  \"type\": \"weapon\",\n  \"id\": \"weapon-%03d\",\n  \"display_name\": \"Weapon %d\",\n"
             "  \"weapon_type\": \"%s\",\n  \"base_price\": %d,\n  \"level_required\": %d,\n"
             "  \"range\": %.1f,\n  \"tradeable\": true,\n"
             "  \"stats\": {\"damage_min\": %d, \"damage_max\": %d, \"attack_speed_ms\": %d,"
             " \"projectile_speed\": 9.5, \"spell_power_bonus\": 2},\n"
             "  \"requirements\": {\"str\": %d, \"dex\": 4, \"con\": 0, \"int\": 1, \"wis\": 0, \"cha\": 0},\n"
             "  \"sounds\": {\"attack\": \"sfx/swing_%d.ogg\", \"hit\": \"sfx/hit_%d.ogg\"}\n}\n",
             i, i, types[i % 6], 10 + i, i % 40, 1.5 + (i % 5) * 0.5, i % 7, 8 + i % 9, 600 + i, i % 12, i % 3, i % 4);
    return body;
}

const kbench::DefBenchDir &weapon_dir() {
    static kbench::DefBenchDir d(
        "weapons", WEAPON_FILES, [](int i) { return "weapon_" + std::to_string(i) + ".json"; }, weapon_body);
    return d;
}

void BM_WeaponDefsLoad(benchmark::State &state) {
    const std::string &dir = weapon_dir().path();
    for (auto _ : state)
        if (weapon_defs_load(dir.c_str()) != WEAPON_FILES) state.SkipWithError("wrong count");
    // Cleared after the loop, so the time of clearing is not counted.
    weapon_defs_clear();
    state.SetItemsProcessed(state.iterations() * WEAPON_FILES);
}
BENCHMARK(BM_WeaponDefsLoad)->Unit(benchmark::kMicrosecond);

void BM_BareReaddirFreadCjsonParse(benchmark::State &state) {
    const std::string &dir = weapon_dir().path();
    for (auto _ : state)
        if (kbench::bare_parse_json_files(dir) != WEAPON_FILES) state.SkipWithError("wrong count");
    state.SetItemsProcessed(state.iterations() * WEAPON_FILES);
}
BENCHMARK(BM_BareReaddirFreadCjsonParse)->Unit(benchmark::kMicrosecond);

}  // namespace
