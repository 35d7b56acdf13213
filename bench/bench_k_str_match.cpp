/* Wildcard matching against glibc's fnmatch(3) on the same paths and patterns: a suffix test,
   a pattern of several stars, and a class. */
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <string>
#include <vector>

#include "k_str.h"

namespace {

// Built on the first call and then shared, so the four benchmarks match the same 400 strings.
const std::vector<std::string> &paths() {
    static const std::vector<std::string> p = [] {
        std::vector<std::string> v;
        const char *dirs[] = {"assets/sprites/", "assets/maps/region_", "data/quests/", "cache/"};
        const char *exts[] = {".png", ".json", ".map", ".txt", ".ogg"};
        // 4 and 5 share no factor, so each of the 20 pairs of folder and extension occurs 20
        // times. The multiplication modulo a prime scatters the numbers without repeats: i = 57
        // gives 451383 % 10007 = 1068, hence "assets/maps/region_item_1068.map", which the second
        // pattern matches.
        for (int i = 0; i < 400; ++i)
            v.push_back(std::string(dirs[i % 4]) + "item_" + std::to_string(i * 7919 % 10007) + exts[i % 5]);
        return v;
    }();
    return p;
}

const char *const kPatterns[] = {"*.png", "assets/*/region_*1*.m?p", "*[0-4].json"};

void BM_WildcardMatch(benchmark::State &state) {
    const char *pattern = kPatterns[state.range(0)];
    for (auto _ : state) {
        int hits = 0;
        // Only a result of exactly 1 counts as a match; any other value is left out of hits.
        for (const std::string &p : paths()) hits += k_str_wildcard_match(p.c_str(), pattern) == 1;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths().size()));
}
// DenseRange includes both ends, so 0 to 2 covers the three patterns. A pattern added to kPatterns
// is run only once the four ranges are extended.
BENCHMARK(BM_WildcardMatch)->DenseRange(0, 2);

void BM_WildcardFnmatchReference(benchmark::State &state) {
    const char *pattern = kPatterns[state.range(0)];
    for (auto _ : state) {
        int hits = 0;
        // fnmatch takes the pattern first and returns 0 on a match. With flags 0 a star also
        // matches '/'; under FNM_PATHNAME "*.png" would match none of these paths, as each
        // contains a slash.
        for (const std::string &p : paths()) hits += fnmatch(pattern, p.c_str(), 0) == 0;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths().size()));
}
BENCHMARK(BM_WildcardFnmatchReference)->DenseRange(0, 2);

void BM_WildcardMatchNocase(benchmark::State &state) {
    const char *pattern = kPatterns[state.range(0)];
    for (auto _ : state) {
        int hits = 0;
        for (const std::string &p : paths()) hits += k_str_wildcard_match_nocase(p.c_str(), pattern) == 1;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths().size()));
}
BENCHMARK(BM_WildcardMatchNocase)->DenseRange(0, 2);

void BM_WildcardFnmatchCasefoldReference(benchmark::State &state) {
    const char *pattern = kPatterns[state.range(0)];
    for (auto _ : state) {
        int hits = 0;
        // Paths and patterns are all lower case, so folding finds the same matches as the
        // case-sensitive run and the difference in time is the price of folding.
        for (const std::string &p : paths()) hits += fnmatch(pattern, p.c_str(), FNM_CASEFOLD) == 0;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths().size()));
}
BENCHMARK(BM_WildcardFnmatchCasefoldReference)->DenseRange(0, 2);

}  // namespace
