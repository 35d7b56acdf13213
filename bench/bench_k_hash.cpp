/* The classic hash table against std::unordered_map<std::string, int64_t> on the same keys,
   trie lookups against std::map and std::unordered_map, resizing against the map's rehash, each
   pair in one benchmark that prints ours ÷ the reference as "ratio"; and MurmurHash3 x64_128
   throughput. The table gets one bucket per key (puts never grow it); the map is reserved to the
   same count so neither pays for growth. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_pair.h"
#include "k_hash.h"

namespace {

// The position of a key in in_order is also the value stored under it, which lets the lookups be
// checked by summing.
struct Keys {
    std::vector<std::string> in_order;
    std::vector<size_t> shuffled; /* lookup and removal order, unlike the insertion order */
};

// Keys are made once per size and kept for the whole run. The returned reference stays valid when
// other sizes are added, because a rehash of std::unordered_map does not move its elements.
const Keys &keys_for(size_t n) {
    static std::unordered_map<size_t, Keys> cache;
    auto found = cache.find(n);
    if (found != cache.end()) return found->second;
    Keys k;
    // Seeding with n gives the same keys and the same shuffle on every run.
    std::mt19937_64 rng(n);
    k.in_order.reserve(n);
    // The index at the end keeps keys distinct even when the random part repeats, so n puts leave
    // n keys on both sides.
    for (size_t i = 0; i < n; i++) k.in_order.push_back("entity/" + std::to_string(rng() % 1000000007ULL) + "/" + std::to_string(i));
    k.shuffled.resize(n);
    for (size_t i = 0; i < n; i++) k.shuffled[i] = i;
    std::shuffle(k.shuffled.begin(), k.shuffled.end(), rng);
    return cache.emplace(n, std::move(k)).first->second;
}

// The caller owns the table and must pass it to destroy_ht.
HASH_TABLE *filled_table(const Keys &k) {
    HASH_TABLE *t = new_ht(k.in_order.size());
    for (size_t i = 0; i < k.in_order.size(); i++) ht_put_int(t, k.in_order[i].c_str(), static_cast<int64_t>(i));
    return t;
}

std::unordered_map<std::string, int64_t> filled_map(const Keys &k) {
    std::unordered_map<std::string, int64_t> m;
    m.reserve(k.in_order.size());
    for (size_t i = 0; i < k.in_order.size(); i++) m.emplace(k.in_order[i], static_cast<int64_t>(i));
    return m;
}

/* Puts into an empty table, lookups of every key, removals of every key: each round does the
   same on both sides, and only the operations themselves are timed. */
void BM_HtPut_VsUnorderedMap(benchmark::State &state) {
    const Keys &k = keys_for(static_cast<size_t>(state.range(0)));
    bench_pair(
        state, "unordered_map", static_cast<double>(k.in_order.size()),
        [&] {
            // Creating the table falls before the clock starts and destroying it after the time is
            // read. The lambda returns its own seconds so that only the puts count.
            HASH_TABLE *t = new_ht(k.in_order.size());
            const bench_pair_clock::time_point start = bench_pair_clock::now();
            for (size_t i = 0; i < k.in_order.size(); i++) ht_put_int(t, k.in_order[i].c_str(), static_cast<int64_t>(i));
            const double spent = bench_pair_seconds_since(start);
            destroy_ht(&t);
            return spent;
        },
        [&] {
            // Mirrors the table's side: reserved before the clock starts, deleted after it is
            // read.
            auto *m = new std::unordered_map<std::string, int64_t>();
            m->reserve(k.in_order.size());
            const bench_pair_clock::time_point start = bench_pair_clock::now();
            for (size_t i = 0; i < k.in_order.size(); i++) m->emplace(k.in_order[i], static_cast<int64_t>(i));
            const double spent = bench_pair_seconds_since(start);
            delete m;
            return spent;
        });
}

void BM_HtGet_VsUnorderedMap(benchmark::State &state) {
    const Keys &k = keys_for(static_cast<size_t>(state.range(0)));
    // Lookups leave both containers unchanged, so one filling serves all the rounds.
    HASH_TABLE *t = filled_table(k);
    const auto m = filled_map(k);
    // Each round adds the sum of all values, n(n - 1) / 2, or 499500 for 1000 keys. The totals
    // match only if both sides run the same number of rounds and find the same values.
    int64_t ours = 0, theirs = 0;
    bench_pair(
        state, "unordered_map", static_cast<double>(k.in_order.size()),
        [&] {
            for (size_t i : k.shuffled) {
                // Starts at zero, so a lookup that stores nothing adds nothing and shows up as a
                // difference in the sums.
                int64_t v = 0;
                ht_get_int(t, k.in_order[i].c_str(), &v);
                ours += v;
            }
        },
        [&] {
            for (size_t i : k.shuffled) {
                auto found = m.find(k.in_order[i]);
                if (found != m.end()) theirs += found->second;
            }
        });
    if (ours != theirs) state.SkipWithError("the table and the map disagree");
    destroy_ht(&t);
}

void BM_HtRemove_VsUnorderedMap(benchmark::State &state) {
    const Keys &k = keys_for(static_cast<size_t>(state.range(0)));
    bool all_removed = true;
    bench_pair(
        state, "unordered_map", static_cast<double>(k.in_order.size()),
        [&] {
            // Removal empties the table, so each round needs a newly filled one; the filling stays
            // outside the timed part.
            HASH_TABLE *t = filled_table(k);
            const bench_pair_clock::time_point start = bench_pair_clock::now();
            for (size_t i : k.shuffled) ht_remove(t, k.in_order[i].c_str());
            const double spent = bench_pair_seconds_since(start);
            // Checked after the time is read, and accumulated, so one bad round is enough to fail
            // the benchmark.
            all_removed = all_removed && t->nb_keys == 0;
            destroy_ht(&t);
            return spent;
        },
        [&] {
            auto *m = new std::unordered_map<std::string, int64_t>(filled_map(k));
            const bench_pair_clock::time_point start = bench_pair_clock::now();
            for (size_t i : k.shuffled) m->erase(k.in_order[i]);
            const double spent = bench_pair_seconds_since(start);
            all_removed = all_removed && m->empty();
            delete m;
            return spent;
        });
    if (!all_removed) state.SkipWithError("a key was left behind");
}

// Random bytes from a fixed seed are hashed at each size; passing the result to DoNotOptimize
// keeps the call from being removed as unused.
void BM_MurmurHash3_x64_128(benchmark::State &state) {
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    std::mt19937 rng(7);
    for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
    uint64_t out[2];
    for (auto _ : state) {
        murmur_hash3_x64_128(data.data(), data.size(), 0x4B4D4331ULL, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The reference for the hash above: the same generator and seed fill the string with the same
// bytes, so both hash equal input.
void BM_StdHash_String(benchmark::State &state) {
    std::string data(static_cast<size_t>(state.range(0)), 'x');
    std::mt19937 rng(7);
    for (char &c : data) c = static_cast<char>(rng());
    for (auto _ : state) benchmark::DoNotOptimize(std::hash<std::string>{}(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

/* Trie lookups: 10^6 keys of six decimal digits in a trie of ten slots per node, against the
   same keys in std::map and in std::unordered_map. */
constexpr size_t kTrieKeys = 1000000;

// Padding to six digits makes all keys equally long, from "000000" to "999999". They are shuffled
// once with a fixed seed, so neither filling nor lookup runs in numeric order.
const std::vector<std::string> &decimal_keys() {
    static std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        k.reserve(kTrieKeys);
        char buf[16];
        for (size_t i = 0; i < kTrieKeys; i++) {
            snprintf(buf, sizeof buf, "%06zu", i);
            k.push_back(buf);
        }
        std::shuffle(k.begin(), k.end(), std::mt19937_64(3));
        return k;
    }();
    return keys;
}

// Uses only emplace, find and end, which the ordered and the unordered map both offer.
template <typename Map>
void trie_against(benchmark::State &state, const char *map_name) {
    const std::vector<std::string> &keys = decimal_keys();
    // The keys use only '0' to '9', ten consecutive characters starting at '0', which is what the
    // two arguments describe.
    HASH_TABLE *t = new_ht_trie(10, '0');
    Map m;
    for (size_t i = 0; i < keys.size(); i++) {
        ht_put_int(t, keys[i].c_str(), static_cast<int64_t>(i));
        m.emplace(keys[i], static_cast<int64_t>(i));
    }
    // One round adds 499999500000, far too little for an int64_t to overflow in any practical
    // number of rounds.
    int64_t ours = 0, theirs = 0;
    bench_pair(
        state, map_name, static_cast<double>(kTrieKeys),
        [&] {
            for (const std::string &key : keys) {
                int64_t v = 0;
                ht_get_int(t, key.c_str(), &v);
                ours += v;
            }
        },
        [&] {
            for (const std::string &key : keys) {
                auto found = m.find(key);
                if (found != m.end()) theirs += found->second;
            }
        });
    if (ours != theirs) state.SkipWithError("the trie and the map disagree");
    destroy_ht(&t);
}

void BM_TrieGet1M_VsMap(benchmark::State &state) { trie_against<std::map<std::string, int64_t>>(state, "map"); }
void BM_TrieGet1M_VsUnorderedMap(benchmark::State &state) {
    trie_against<std::unordered_map<std::string, int64_t>>(state, "unordered_map");
}

/* Re-bucketing 10^6 keys between 2^20 and 2^21 buckets: ht_resize moves the nodes it has,
   unordered_map::rehash the same way; each round is one resize on each side. */
void BM_HtResize1M_VsRehash(benchmark::State &state) {
    const Keys &k = keys_for(kTrieKeys);
    // 2^20 is 1048576, so the 10^6 keys start at just under one per bucket.
    HASH_TABLE *t = new_ht(size_t{1} << 20);
    std::unordered_map<std::string, int64_t> m;
    // The argument is a minimum: the library may pick a somewhat larger bucket count.
    m.rehash(size_t{1} << 20);
    for (size_t i = 0; i < k.in_order.size(); i++) {
        ht_put_int(t, k.in_order[i].c_str(), static_cast<int64_t>(i));
        m.emplace(k.in_order[i], static_cast<int64_t>(i));
    }
    // Each side has its own flag, so each alternates between growing and shrinking whatever order
    // the two run in.
    bool grow = true, map_grow = true;
    bench_pair(
        state, "rehash", static_cast<double>(kTrieKeys),
        [&] {
            // Swapping the target each round keeps a resize from asking for the size the table
            // already has.
            ht_resize(&t, grow ? size_t{1} << 21 : size_t{1} << 20);
            grow = !grow;
        },
        [&] {
            // Shrinking can take effect because 10^6 elements fit in 2^20 buckets at the default
            // maximum load factor of 1.
            m.rehash(map_grow ? size_t{1} << 21 : size_t{1} << 20);
            map_grow = !map_grow;
        });
    benchmark::DoNotOptimize(m.bucket_count());
    destroy_ht(&t);
}

}  // namespace

// UseManualTime makes the library report the time handed to it, not that of the whole iteration,
// which holds both sides of the pair.
BENCHMARK(BM_TrieGet1M_VsMap)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_TrieGet1M_VsUnorderedMap)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_HtResize1M_VsRehash)->Unit(benchmark::kMillisecond)->UseManualTime();

// Starts with an arrow so that it chains onto the BENCHMARK(...) written before it. The three
// benchmarks at a given size share one set of keys from keys_for.
#define K_HASH_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()
BENCHMARK(BM_HtPut_VsUnorderedMap) K_HASH_SIZES;
BENCHMARK(BM_HtGet_VsUnorderedMap) K_HASH_SIZES;
BENCHMARK(BM_HtRemove_VsUnorderedMap) K_HASH_SIZES;
// These two time the ordinary loop, so they need no manual time.
BENCHMARK(BM_MurmurHash3_x64_128)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StdHash_String)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
