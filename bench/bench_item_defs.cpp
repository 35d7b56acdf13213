/* The clothes, arrow, potion and scroll loaders, each over a generated folder (256 clothes in
   two body-type subfolders, 128 of each other kind), against the bare readdir, fread and
   cJSON_Parse loop over the same files in the same run. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "arrow.h"
#include "bench_def_util.h"
#include "clothes.h"
#include "potion.h"
#include "scroll.h"

namespace {

// Builds folders of JSON definition files and times loading them in pairs: a loader over a folder,
// then a plain list, read and parse loop over that same folder. The body functions derive a file's
// fields from its index, so the text is the same on every run. Each folder is a function-local
// static, written on first use, shared by both benchmarks of its pair and removed at program exit.
// The runners check the count on every iteration, so a definition that goes uncounted is reported
// as an error rather than passing as a faster time.
constexpr int CLOTHES_FILES = 256;
constexpr int OTHER_FILES = 128;

// The remainders vary the fields independently of each other. File 10 has type "clothes" (10 % 3 =
// 1), slot "feet" (10 % 7 = 3), defense 10 and weight 2.5; file 12 would be "armor". The padded id
// stays unique across the files. snprintf cuts text that outgrows the buffer, which would leave
// broken JSON, so enlarge the buffer when adding fields.
std::string clothes_body(int i) {
    static const char *slots[] = {"head", "chest", "legs", "feet", "gloves", "belt", "shield"};
    char body[1024];
    snprintf(body, sizeof body,
             "{\n  \"type\": \"%s\",\n  \"id\": \"clothes-%03d\",\n  \"display_name\": \"Clothes %d\",\n"
             "  \"clothes_slot\": \"%s\",\n  \"base_price\": %d,\n  \"level_required\": %d,\n  \"tradeable\": true,\n"
             "  \"stats\": {\"defense\": %d, \"magic_defense\": %d, \"weight\": %.1f},\n"
             "  \"requirements\": {\"str\": %d, \"dex\": 1, \"con\": %d, \"int\": 0, \"wis\": 0, \"cha\": 0}\n}\n",
             i % 3 == 0 ? "armor" : "clothes", i, i, slots[i % 7], 20 + i, i % 30, i % 11, i % 5, 0.5 + (i % 8), i % 9,
             i % 4);
    return body;
}

// File 5 is a "fire" arrow with damage bonus 5, price 8 and the anchor "tip", as its index is odd.
std::string arrow_body(int i) {
    static const char *types[] = {"normal", "fire", "ice", "poison"};
    char body[512];
    snprintf(body, sizeof body,
             "{\n  \"type\": \"arrow\",\n  \"id\": \"arrow-%03d\",\n  \"display_name\": \"Arrow %d\",\n"
             "  \"arrow_type\": \"%s\",\n  \"damage_bonus\": %d,\n  \"base_price\": %d,\n  \"emitter_anchor\": \"%s\"\n}\n",
             i, i, types[i % 4], i % 6, 3 + i, i % 2 ? "tip" : "tail");
    return body;
}

// File 7 is a "detox" potion: effect 17, duration 5.0, cooldown 2.0. The weapon class is written
// for every potion type, not just "weapon_enhance".
std::string potion_body(int i) {
    static const char *types[] = {"hp_restore", "mana_restore", "detox", "buff", "weapon_enhance"};
    char body[768];
    snprintf(body, sizeof body,
             "{\n  \"type\": \"potion\",\n  \"id\": \"potion-%03d\",\n  \"display_name\": \"Potion %d\",\n"
             "  \"description\": \"A small flask, number %d.\",\n  \"potion_type\": \"%s\",\n"
             "  \"weapon_class\": \"melee\",\n  \"base_price\": %d,\n"
             "  \"stats\": {\"effect_value\": %d, \"duration_sec\": %.1f, \"cooldown_sec\": %.1f}\n}\n",
             i, i, i, types[i % 5], 8 + i, 10 + i, (i % 6) * 5.0, 1.0 + i % 3);
    return body;
}

// Every scroll carries both a target and a stat amount, whatever its type; file 8 is "learn_skill"
// with target "fire/bolt-8" and amount 3.
std::string scroll_body(int i) {
    static const char *types[] = {"teleport", "learn_spell", "stat_upgrade", "learn_skill", "quest_relic"};
    char body[768];
    snprintf(body, sizeof body,
             "{\n  \"type\": \"scroll\",\n  \"id\": \"scroll-%03d\",\n  \"display_name\": \"Scroll %d\",\n"
             "  \"description\": \"Old writing, sheet %d.\",\n  \"scroll_type\": \"%s\",\n  \"target\": \"fire/bolt-%d\",\n"
             "  \"stat_amount\": %d,\n  \"base_price\": %d,\n  \"required_level\": %d\n}\n",
             i, i, i, types[i % 5], i, 1 + i % 3, 15 + i, i % 20);
    return body;
}

std::string flat_name(int i) { return "def_" + std::to_string(i) + ".json"; }

const kbench::DefBenchDir &clothes_dir() {
    // Even indices go to woman/ and odd ones to man/, 128 files each, with nothing but these two
    // folders at the top level.
    static kbench::DefBenchDir d(
        "clothes", CLOTHES_FILES,
        [](int i) { return std::string(i % 2 ? "man/" : "woman/") + flat_name(i); }, clothes_body);
    return d;
}
const kbench::DefBenchDir &arrow_dir() {
    static kbench::DefBenchDir d("arrows", OTHER_FILES, flat_name, arrow_body);
    return d;
}
const kbench::DefBenchDir &potion_dir() {
    static kbench::DefBenchDir d("potions", OTHER_FILES, flat_name, potion_body);
    return d;
}
const kbench::DefBenchDir &scroll_dir() {
    static kbench::DefBenchDir d("scrolls", OTHER_FILES, flat_name, scroll_body);
    return d;
}

/* One loader over its folder; the table is emptied afterwards. */
void run_loader(benchmark::State &state, const kbench::DefBenchDir &dir, int files, int (*load)(const char *),
                void (*clear)(void)) {
    // The table is not emptied between iterations, so a load must return the full count even when
    // it follows another one.
    for (auto _ : state)
        if (load(dir.path().c_str()) != files) state.SkipWithError("wrong count");
    // Runs after the timed loop, so its cost is not measured.
    clear();
    state.SetItemsProcessed(state.iterations() * files);
}

// subdirs must match the folder's layout: with true every entry is opened as a directory, so a
// flat folder would count 0 files and fail the check.
void run_bare(benchmark::State &state, const kbench::DefBenchDir &dir, int files, bool subdirs) {
    for (auto _ : state)
        if (kbench::bare_parse_json_files(dir.path(), subdirs) != files) state.SkipWithError("wrong count");
    state.SetItemsProcessed(state.iterations() * files);
}

// The folder argument is evaluated before the runner starts, which keeps writing the files out of
// the measured time.
void BM_ClothesDefsLoad(benchmark::State &s) { run_loader(s, clothes_dir(), CLOTHES_FILES, clothes_defs_load, clothes_defs_clear); }
void BM_ClothesBareReaddirFreadCjsonParse(benchmark::State &s) { run_bare(s, clothes_dir(), CLOTHES_FILES, true); }
void BM_ArrowDefsLoad(benchmark::State &s) { run_loader(s, arrow_dir(), OTHER_FILES, arrow_defs_load, arrow_defs_clear); }
void BM_ArrowBareReaddirFreadCjsonParse(benchmark::State &s) { run_bare(s, arrow_dir(), OTHER_FILES, false); }
void BM_PotionDefsLoad(benchmark::State &s) { run_loader(s, potion_dir(), OTHER_FILES, potion_defs_load, potion_defs_clear); }
void BM_PotionBareReaddirFreadCjsonParse(benchmark::State &s) { run_bare(s, potion_dir(), OTHER_FILES, false); }
void BM_ScrollDefsLoad(benchmark::State &s) { run_loader(s, scroll_dir(), OTHER_FILES, scroll_defs_load, scroll_defs_clear); }
void BM_ScrollBareReaddirFreadCjsonParse(benchmark::State &s) { run_bare(s, scroll_dir(), OTHER_FILES, false); }

BENCHMARK(BM_ClothesDefsLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClothesBareReaddirFreadCjsonParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArrowDefsLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArrowBareReaddirFreadCjsonParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PotionDefsLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PotionBareReaddirFreadCjsonParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollDefsLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollBareReaddirFreadCjsonParse)->Unit(benchmark::kMicrosecond);

}  // namespace
