/* The classic hash table against std::unordered_map<std::string, int64_t> on the same keys,
   trie lookups and resizing against the map's find and rehash, and MurmurHash3 x64_128
   throughput. The table gets one bucket per key (puts never grow it); the map is reserved to the
   same count so neither pays for growth. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "k_hash.h"

namespace {

struct Keys {
    std::vector<std::string> in_order;
    std::vector<size_t> shuffled; /* lookup and removal order, unlike the insertion order */
};

const Keys &keys_for(size_t n) {
    static std::unordered_map<size_t, Keys> cache;
    auto found = cache.find(n);
    if (found != cache.end()) return found->second;
    Keys k;
    std::mt19937_64 rng(n);
    k.in_order.reserve(n);
    for (size_t i = 0; i < n; i++) k.in_order.push_back("entity/" + std::to_string(rng() % 1000000007ULL) + "/" + std::to_string(i));
    k.shuffled.resize(n);
    for (size_t i = 0; i < n; i++) k.shuffled[i] = i;
    std::shuffle(k.shuffled.begin(), k.shuffled.end(), rng);
    return cache.emplace(n, std::move(k)).first->second;
}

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

void BM_HtPut(benchmark::State &state) {
    const Keys &k = keys_for(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        HASH_TABLE *t = new_ht(k.in_order.size());
        state.ResumeTiming();
        for (size_t i = 0; i < k.in_order.size(); i++) ht_put_int(t, k.in_order[i].c_str(), static_cast<int64_t>(i));
        state.PauseTiming();
        destroy_ht(&t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MapPut(benchmark::State &state) {
    const Keys &k = keys_for(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto *m = new std::unordered_map<std::string, int64_t>();
        m->reserve(k.in_order.size());
        state.ResumeTiming();
        for (size_t i = 0; i < k.in_order.size(); i++) m->emplace(k.in_order[i], static_cast<int64_t>(i));
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HtGet(benchmark::State &state) {
    const Keys &k = keys_for(static_cast<size_t>(state.range(0)));
    HASH_TABLE *t = filled_table(k);
    for (auto _ : state) {
        int64_t sum = 0;
        for (size_t i : k.shuffled) {
            int64_t v = 0;
            ht_get_int(t, k.in_order[i].c_str(), &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    destroy_ht(&t);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MapGet(benchmark::State &state) {
    const Keys &k = keys_for(static_cast<size_t>(state.range(0)));
    auto m = filled_map(k);
    for (auto _ : state) {
        int64_t sum = 0;
        for (size_t i : k.shuffled) {
            auto found = m.find(k.in_order[i]);
            if (found != m.end()) sum += found->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HtRemove(benchmark::State &state) {
    const Keys &k = keys_for(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        HASH_TABLE *t = filled_table(k);
        state.ResumeTiming();
        for (size_t i : k.shuffled) ht_remove(t, k.in_order[i].c_str());
        state.PauseTiming();
        destroy_ht(&t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MapRemove(benchmark::State &state) {
    const Keys &k = keys_for(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto *m = new std::unordered_map<std::string, int64_t>(filled_map(k));
        state.ResumeTiming();
        for (size_t i : k.shuffled) m->erase(k.in_order[i]);
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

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

void BM_StdHash_String(benchmark::State &state) {
    std::string data(static_cast<size_t>(state.range(0)), 'x');
    std::mt19937 rng(7);
    for (char &c : data) c = static_cast<char>(rng());
    for (auto _ : state) benchmark::DoNotOptimize(std::hash<std::string>{}(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

/* Trie lookups: 10^6 keys of six decimal digits in a trie of ten slots per node, against the
   same keys in std::unordered_map. */
constexpr size_t kTrieKeys = 1000000;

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

void BM_TrieGet1M(benchmark::State &state) {
    const std::vector<std::string> &keys = decimal_keys();
    HASH_TABLE *t = new_ht_trie(10, '0');
    for (size_t i = 0; i < keys.size(); i++) ht_put_int(t, keys[i].c_str(), static_cast<int64_t>(i));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::string &key : keys) {
            int64_t v = 0;
            ht_get_int(t, key.c_str(), &v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    destroy_ht(&t);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kTrieKeys));
}

void BM_MapGetDecimal1M(benchmark::State &state) {
    const std::vector<std::string> &keys = decimal_keys();
    std::unordered_map<std::string, int64_t> m;
    m.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); i++) m.emplace(keys[i], static_cast<int64_t>(i));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::string &key : keys) {
            auto found = m.find(key);
            if (found != m.end()) sum += found->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kTrieKeys));
}

/* Re-bucketing 10^6 keys between 2^20 and 2^21 buckets: ht_resize moves the nodes it has,
   unordered_map::rehash the same way; each iteration is one resize. */
void BM_HtResize1M(benchmark::State &state) {
    const Keys &k = keys_for(kTrieKeys);
    HASH_TABLE *t = new_ht(size_t{1} << 20);
    for (size_t i = 0; i < k.in_order.size(); i++) ht_put_int(t, k.in_order[i].c_str(), static_cast<int64_t>(i));
    bool grow = true;
    for (auto _ : state) {
        ht_resize(&t, grow ? size_t{1} << 21 : size_t{1} << 20);
        grow = !grow;
    }
    destroy_ht(&t);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kTrieKeys));
}

void BM_MapRehash1M(benchmark::State &state) {
    const Keys &k = keys_for(kTrieKeys);
    std::unordered_map<std::string, int64_t> m;
    m.rehash(size_t{1} << 20);
    for (size_t i = 0; i < k.in_order.size(); i++) m.emplace(k.in_order[i], static_cast<int64_t>(i));
    bool grow = true;
    for (auto _ : state) {
        m.rehash(grow ? size_t{1} << 21 : size_t{1} << 20);
        grow = !grow;
    }
    benchmark::DoNotOptimize(m.bucket_count());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kTrieKeys));
}

}  // namespace

BENCHMARK(BM_TrieGet1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapGetDecimal1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtResize1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapRehash1M)->Unit(benchmark::kMillisecond);

#define K_HASH_SIZES ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_HtPut) K_HASH_SIZES;
BENCHMARK(BM_MapPut) K_HASH_SIZES;
BENCHMARK(BM_HtGet) K_HASH_SIZES;
BENCHMARK(BM_MapGet) K_HASH_SIZES;
BENCHMARK(BM_HtRemove) K_HASH_SIZES;
BENCHMARK(BM_MapRemove) K_HASH_SIZES;
BENCHMARK(BM_MurmurHash3_x64_128)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
BENCHMARK(BM_StdHash_String)->Arg(16)->Arg(256)->Arg(4096)->Arg(65536);
