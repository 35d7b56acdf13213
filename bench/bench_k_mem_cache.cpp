/* Memory cache hits (a get and its release) against the textbook alternative: std::unordered_map
   from key to a node of an LRU std::list, one std::mutex, a reference count per entry. Every
   lookup hits; keys are drawn at random from 16 to 10,000 cached entries. Both sides run in every
   iteration, and the benchmark reports ours ÷ the map's as "ratio". */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_pair.h"
#include "k_mem_cache.h"

namespace {

std::vector<std::string> cache_keys(size_t n) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < n; i++) keys.push_back("sprites/actor_" + std::to_string(i * 7919) + ".png");
    return keys;
}

std::vector<size_t> lookups(size_t n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::vector<size_t> order(4096);
    for (size_t &i : order) i = rng() % n;
    return order;
}

class MapLru {
public:
    void put(const std::string &key, void *value) {
        std::lock_guard<std::mutex> guard(mutex_);
        lru_.push_front(Entry{key, value, 0});
        index_.emplace(key, lru_.begin());
    }
    void *get(const std::string &key) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = index_.find(key);
        if (found == index_.end()) return nullptr;
        found->second->refs++;
        lru_.splice(lru_.begin(), lru_, found->second);
        return found->second->value;
    }
    void release(const std::string &key) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = index_.find(key);
        if (found != index_.end()) found->second->refs--;
    }

private:
    struct Entry {
        std::string key;
        void *value;
        int refs;
    };
    std::mutex mutex_;
    std::list<Entry> lru_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

void BM_MemCacheHit_VsMapLru(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<std::string> keys = cache_keys(n);
    const std::vector<size_t> order = lookups(n);
    std::vector<int> values(n);
    K_MEM_CACHE *cache = k_mem_cache_new(SIZE_MAX, nullptr);
    MapLru reference;
    for (size_t i = 0; i < n; i++) {
        k_mem_cache_put(cache, keys[i].data(), keys[i].size(), &values[i], 1);
        k_mem_cache_release(cache, &values[i]);
        reference.put(keys[i], &values[i]);
    }
    bool hit = true;
    bench_pair(
        state, "map_lru", static_cast<double>(order.size()),
        [&] {
            for (size_t i : order) {
                void *v = k_mem_cache_get(cache, keys[i].data(), keys[i].size());
                hit = hit && v == &values[i];
                k_mem_cache_release(cache, v);
            }
        },
        [&] {
            for (size_t i : order) {
                benchmark::DoNotOptimize(reference.get(keys[i]));
                reference.release(keys[i]);
            }
        });
    if (!hit) state.SkipWithError("a lookup missed");
    k_mem_cache_destroy(&cache);
}

}  // namespace

BENCHMARK(BM_MemCacheHit_VsMapLru)->Arg(16)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime();
