/*
 * Exercises a reference-counted cache with a byte budget, first through small fixed scenarios and
 * then through random streams of operations. Values are addresses of objects the tests own, so a
 * free callback only logs or counts the pointers it gets. The random tests apply each operation to
 * the cache and to a plain list-and-map model, then compare counts, bytes, recency order and freed
 * values after the step. The log g_freed is shared, so a test that reads it clears it before
 * making its cache. The threaded test has no model and checks what must hold under any
 * interleaving.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "k_hash.h"
#include "k_mem_cache.h"
#include "k_test_support.h"

namespace {

/* Values are ints in a pool the test owns; free_value only records which value it got. */
std::vector<void *> g_freed;
// The push takes no lock, so this callback fits only caches used from one thread; the threaded
// test counts in atomics instead. The order of the pushes is part of what the tests compare.
void record_free(void *value) { g_freed.push_back(value); }

// k_mem_cache_destroy wants the address of a handle and nulls it. Here that is the address of the
// parameter, a copy, so the smart pointer's own bookkeeping is not touched.
struct CacheDeleter {
    void operator()(K_MEM_CACHE *cache) const { k_mem_cache_destroy(&cache); }
};
using Cache = std::unique_ptr<K_MEM_CACHE, CacheDeleter>;

/* The entries from most to least recently used, by key. */
std::vector<std::string> recency(const K_MEM_CACHE *cache) {
    // Reads the cache's links directly, so it takes no reference and moves no entry, but it must
    // not run while another thread uses the cache. Keys are built from pointer and length, which
    // keeps zero bytes inside them.
    std::vector<std::string> keys;
    for (const K_MEM_CACHE_ENTRY *e = cache->head; e; e = e->next)
        keys.emplace_back(reinterpret_cast<const char *>(e->key), e->key_len);
    return keys;
}

// Returns -1 for a key that is not cached, which differs from 0, a cached entry nobody holds. For
// the empty key the lengths decide alone and memcmp is not reached.
int refs_of(const K_MEM_CACHE *cache, const std::string &key) {
    for (const K_MEM_CACHE_ENTRY *e = cache->head; e; e = e->next)
        if (e->key_len == key.size() && (key.empty() || memcmp(e->key, key.data(), key.size()) == 0)) return e->refs;
    return -1;
}

// A put takes a reference even when the key is already there, so three puts bring the count to 3.
// The caller has to go on with the returned pointer, since the value it offered may just have been
// freed.
TEST(MemCache, ASecondPutOfAKeyKeepsTheFirstValueAndFreesTheSecond) {
    g_freed.clear();
    Cache cache(k_mem_cache_new(1000, record_free));
    ASSERT_NE(cache, nullptr);
    int a = 1, b = 2;
    EXPECT_EQ(k_mem_cache_put(cache.get(), "key", 3, &a, 10), &a);
    EXPECT_EQ(k_mem_cache_put(cache.get(), "key", 3, &b, 500), &a);
    EXPECT_EQ(g_freed, std::vector<void *>{&b});
    EXPECT_EQ(k_mem_cache_count(cache.get()), 1u);
    EXPECT_EQ(k_mem_cache_bytes(cache.get()), 10u); /* the second size is ignored */
    EXPECT_EQ(refs_of(cache.get(), "key"), 2);
    /* Putting again the cached value itself frees nothing. */
    EXPECT_EQ(k_mem_cache_put(cache.get(), "key", 3, &a, 10), &a);
    EXPECT_EQ(g_freed.size(), 1u);
    EXPECT_EQ(refs_of(cache.get(), "key"), 3);
}

// With a budget of 0 the 8 bytes are over it from the start, and only the reference keeps the
// entry. The release that brings the count to 0 also evicts, within the same call.
TEST(MemCache, WithNoBudgetTheLastReleaseEvictsAtOnce) {
    g_freed.clear();
    Cache cache(k_mem_cache_new(0, record_free));
    int a = 0;
    ASSERT_EQ(k_mem_cache_put(cache.get(), "k", 1, &a, 8), &a);
    EXPECT_EQ(k_mem_cache_count(cache.get()), 1u); /* referenced: kept over the budget */
    EXPECT_EQ(k_mem_cache_release(cache.get(), &a), TRUE);
    EXPECT_EQ(k_mem_cache_count(cache.get()), 0u);
    EXPECT_EQ(k_mem_cache_bytes(cache.get()), 0u);
    EXPECT_EQ(g_freed, std::vector<void *>{&a});
    // The entry is gone, so the pointer matches nothing and release answers FALSE.
    EXPECT_EQ(k_mem_cache_release(cache.get(), &a), FALSE);
}

// Each round has 90 held bytes plus 60 new ones, 150 against a budget of 100. While both entries
// are referenced nothing can go; the release of the new one makes it the only candidate, and the
// total falls back to 90.
TEST(MemCache, AReferencedEntrySurvivesAnyPressureUntilItsLastRelease) {
    g_freed.clear();
    Cache cache(k_mem_cache_new(100, record_free));
    std::vector<int> values(50);
    ASSERT_EQ(k_mem_cache_put(cache.get(), "held", 4, &values[0], 90), &values[0]);
    for (int i = 1; i < 50; i++) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_EQ(k_mem_cache_put(cache.get(), key.data(), key.size(), &values[i], 60), &values[i]);
        ASSERT_EQ(k_mem_cache_release(cache.get(), &values[i]), TRUE);
    }
    EXPECT_EQ(k_mem_cache_get(cache.get(), "held", 4), &values[0]);
    EXPECT_EQ(std::count(g_freed.begin(), g_freed.end(), &values[0]), 0);
    EXPECT_EQ(k_mem_cache_count(cache.get()), 1u);
    EXPECT_EQ(k_mem_cache_release(cache.get(), &values[0]), TRUE);
    EXPECT_EQ(k_mem_cache_count(cache.get()), 1u); /* one reference left, from the get */
    EXPECT_EQ(k_mem_cache_release(cache.get(), &values[0]), TRUE);
    EXPECT_EQ(k_mem_cache_count(cache.get()), 1u); /* 90 bytes fit in 100 */
    int big = 0;
    // Now 90 + 20 = 110 is over the budget. The older entry has no reference left and goes, while
    // the new one is protected by the reference its own put took.
    ASSERT_EQ(k_mem_cache_put(cache.get(), "big", 3, &big, 20), &big);
    EXPECT_EQ(recency(cache.get()), (std::vector<std::string>{"big"}));
    EXPECT_EQ(g_freed.back(), &values[0]);
}

// A null pointer with length 0 and an empty string name the same key, whichever of the two was
// used to put it.
TEST(MemCache, TheEmptyKeyIsAKeyOfItsOwn) {
    g_freed.clear();
    Cache cache(k_mem_cache_new(100, record_free));
    int a = 0, b = 0;
    EXPECT_EQ(k_mem_cache_put(cache.get(), nullptr, 0, &a, 1), &a);
    EXPECT_EQ(k_mem_cache_put(cache.get(), "x", 1, &b, 1), &b);
    EXPECT_EQ(k_mem_cache_get(cache.get(), "", 0), &a);
    EXPECT_EQ(k_mem_cache_get(cache.get(), nullptr, 0), &a);
    EXPECT_EQ(k_mem_cache_count(cache.get()), 2u);
    /* A NULL key needs length 0; NULL values and caches are refused. */
    EXPECT_EQ(k_mem_cache_get(cache.get(), nullptr, 1), nullptr);
    EXPECT_EQ(k_mem_cache_put(cache.get(), nullptr, 1, &a, 1), nullptr);
    EXPECT_EQ(k_mem_cache_put(cache.get(), "y", 1, nullptr, 1), nullptr);
    EXPECT_EQ(k_mem_cache_put(nullptr, "y", 1, &a, 1), nullptr);
    EXPECT_EQ(k_mem_cache_get(nullptr, "y", 1), nullptr);
    EXPECT_EQ(k_mem_cache_release(nullptr, &a), FALSE);
    EXPECT_EQ(k_mem_cache_release(cache.get(), nullptr), FALSE);
    EXPECT_EQ(k_mem_cache_count(nullptr), 0u);
    EXPECT_EQ(k_mem_cache_bytes(nullptr), 0u);
    k_mem_cache_purge(nullptr);
    // The refused puts above did not free the value they were offered, so it still belongs to the
    // caller.
    EXPECT_TRUE(g_freed.empty());
}

// Keys are byte strings with a length: the zero byte does not end them, and the two-byte prefix of
// a key is a different key. The cache also works without a free callback.
TEST(MemCache, KeysDifferingOnlyAfterAZeroByteAreDistinct) {
    Cache cache(k_mem_cache_new(100, nullptr));
    int a = 0, b = 0;
    const char k1[] = {'a', '\0', 'b'}, k2[] = {'a', '\0', 'c'};
    EXPECT_EQ(k_mem_cache_put(cache.get(), k1, 3, &a, 1), &a);
    EXPECT_EQ(k_mem_cache_put(cache.get(), k2, 3, &b, 1), &b);
    EXPECT_EQ(k_mem_cache_get(cache.get(), k1, 3), &a);
    EXPECT_EQ(k_mem_cache_get(cache.get(), k2, 3), &b);
    EXPECT_EQ(k_mem_cache_get(cache.get(), k1, 2), nullptr);
    /* The hash is MurmurHash3 x64_128 under the cache's fixed seed. */
    uint64_t h[2];
    murmur_hash3_x64_128(k1, 3, K_MEM_CACHE_SEED, h);
    // The gets moved k1 to the front and then k2 in front of it, and the miss moved nothing, so
    // the tail is k1. Only the first of the two hash words is stored.
    EXPECT_EQ(cache->tail->hash, h[0]);
}

TEST(MemCache, PurgeKeepsReferencedEntriesAndDestroyReleasesAll) {
    g_freed.clear();
    Cache cache(k_mem_cache_new(1000, record_free));
    int held = 0, loose = 0;
    ASSERT_EQ(k_mem_cache_put(cache.get(), "held", 4, &held, 1), &held);
    ASSERT_EQ(k_mem_cache_put(cache.get(), "loose", 5, &loose, 1), &loose);
    ASSERT_EQ(k_mem_cache_release(cache.get(), &loose), TRUE);
    k_mem_cache_purge(cache.get());
    EXPECT_EQ(g_freed, std::vector<void *>{&loose});
    EXPECT_EQ(recency(cache.get()), (std::vector<std::string>{"held"}));
    // Takes the handle out of the smart pointer so that the test can see destroy set it to null.
    // Destroying that null handle again, or passing no handle, must then be harmless.
    K_MEM_CACHE *raw = cache.release();
    k_mem_cache_destroy(&raw);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(g_freed, (std::vector<void *>{&loose, &held}));
    k_mem_cache_destroy(&raw);
    k_mem_cache_destroy(nullptr);
}

/* ---------------------------------------------------------------------------------------- */
/* Against a model: a recency list and an index by key                                       */
/* ---------------------------------------------------------------------------------------- */

struct Model {
    // The key is kept in the entry as well as in the index, so that an eviction, which starts from
    // the list, can find the index slot to erase.
    struct Entry {
        std::string key;
        void *value;
        size_t size;
        int refs;
    };
    // A std::list keeps its iterators valid when other nodes are erased or when a node is spliced,
    // and the index stores such iterators.
    std::list<Entry> lru; /* front: most recent */
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
    size_t max_bytes = 0, bytes = 0;
    std::vector<void *> freed;

    /* From the least recent, drops unreferenced entries: all of them, or while over budget. */
    void drop_unreferenced(bool all) {
        // The iterator starts past the end and steps back before each use; erase returns the node
        // after the erased one, so the next step back lands on the one before it. The budget is
        // tested anew each time. With a budget of 100 and 50, 60 (referenced) and 70 bytes from
        // the tail, the total goes 180, 130, 130, 60.
        for (auto it = lru.end(); it != lru.begin() && (all || bytes > max_bytes);) {
            --it;
            if (it->refs > 0) continue;
            bytes -= it->size;
            freed.push_back(it->value);
            // The index slot goes first because its key is read from the list node that the next
            // erase destroys.
            index.erase(it->key);
            it = lru.erase(it);
        }
    }
    void evict() { drop_unreferenced(false); }
    void *get(const std::string &key) {
        auto found = index.find(key);
        if (found == index.end()) return nullptr;
        found->second->refs++;
        lru.splice(lru.begin(), lru, found->second);
        return found->second->value;
    }
    void *put(const std::string &key, void *value, size_t size) {
        // A hit goes through get, so it takes a reference and moves the entry to the front just as
        // a lookup does. Null marks a miss, which works because the tests put no null values into
        // the model.
        if (void *cached = get(key)) {
            if (cached != value) freed.push_back(value);
            return cached;
        }
        // The entry starts with one reference, so the eviction below cannot drop it even if its
        // size alone is over the budget.
        lru.push_front(Entry{key, value, size, 1});
        index[key] = lru.begin();
        bytes += size;
        evict();
        return value;
    }
    bool release(void *value) {
        // The walk runs from the most recent entry and passes over those with no reference. When
        // several keys hold the same value, the most recent referenced one pays for the release.
        for (Entry &e : lru) {
            if (e.value == value && e.refs > 0) {
                e.refs--;
                evict();
                return true;
            }
        }
        return false;
    }
    void purge() { drop_unreferenced(true); }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const Entry &e : lru) out.push_back(e.key);
        return out;
    }
};

/* The cache's counts, recency order and released values are the model's. */
::testing::AssertionResult MatchesModel(K_MEM_CACHE *cache, const Model &model) {
    if (k_mem_cache_count(cache) != model.lru.size())
        return ::testing::AssertionFailure() << "count " << k_mem_cache_count(cache) << ", model " << model.lru.size();
    if (k_mem_cache_bytes(cache) != model.bytes)
        return ::testing::AssertionFailure() << "bytes " << k_mem_cache_bytes(cache) << ", model " << model.bytes;
    if (recency(cache) != model.keys()) return ::testing::AssertionFailure() << "recency order differs";
    if (g_freed != model.freed) return ::testing::AssertionFailure() << "released values differ";
    return ::testing::AssertionSuccess();
}

TEST(MemCache, AgreesWithAListAndMapModel) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        // Draws from 0 to n - 1. The argument must not be 0, since n - 1 would wrap to the largest
        // size; callers test their lists for emptiness first.
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        // The three budgets reach different paths. With 0, an entry goes as soon as its last
        // reference does; 300 holds only a few entries of up to 199 bytes; 5000 is above 25 keys
        // times 199 = 4975, so only a purge drops entries there.
        const size_t budget = seed == 1 ? 0 : seed == 2 ? 300 : 5000;
        g_freed.clear();
        Cache cache(k_mem_cache_new(budget, record_free));
        Model model;
        model.max_bytes = budget;
        std::vector<std::string> keys = {std::string()};
        // Repeat count, letter and a trailing zero byte vary with different periods, which makes
        // 24 distinct keys. For i = 1 the key is two letters b and a zero byte.
        for (int i = 0; i < 24; i++) keys.push_back(std::string(1 + i % 5, static_cast<char>('a' + i % 7)) + std::string(i % 2, '\0'));
        // The objects live until the seed is done, even after the cache has "freed" them, so no
        // address is reused and a pointer identifies one put.
        std::vector<std::unique_ptr<int>> pool;
        std::vector<void *> held; /* one element per reference the test holds */

        for (int step = 0; step < 8000; step++) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            const std::string &key = keys[pick(keys.size())];
            const void *key_ptr = key.empty() && pick(2) ? nullptr : key.data();
            // Out of ten draws three are gets, three puts, three releases and one a purge.
            switch (pick(10)) {
                case 0:
                case 1:
                case 2: {
                    void *got = k_mem_cache_get(cache.get(), key_ptr, key.size());
                    ASSERT_EQ(got, model.get(key));
                    if (got) held.push_back(got);
                    break;
                }
                case 3:
                case 4:
                case 5: {
                    pool.push_back(std::make_unique<int>(step));
                    const size_t size = pick(200);
                    void *got = k_mem_cache_put(cache.get(), key_ptr, key.size(), pool.back().get(), size);
                    ASSERT_EQ(got, model.put(key, pool.back().get(), size));
                    held.push_back(got);
                    break;
                }
                case 6:
                case 7:
                case 8: {
                    /* A held reference, or now and then a pointer nobody holds. */
                    void *value = nullptr;
                    // A pointer drawn from the pool may still have references, and then this
                    // release uses up one that held still lists. The expected answer therefore
                    // comes from the model and not from held.
                    if (!held.empty() && pick(6) != 0) {
                        const size_t at = pick(held.size());
                        value = held[at];
                        held.erase(held.begin() + static_cast<long>(at));
                    } else if (!pool.empty()) {
                        value = pool[pick(pool.size())].get();
                    }
                    const bool want = model.release(value);
                    ASSERT_EQ(k_mem_cache_release(cache.get(), value), want ? TRUE : FALSE);
                    break;
                }
                default:
                    k_mem_cache_purge(cache.get());
                    model.purge();
                    break;
            }
            ASSERT_TRUE(MatchesModel(cache.get(), model));
        }
        /* Destroy releases everything left, referenced or not, from the tail. */
        for (auto it = model.lru.rbegin(); it != model.lru.rend(); ++it) model.freed.push_back(it->value);
        cache.reset();
        ASSERT_EQ(g_freed, model.freed);
        std::vector<void *> sorted = g_freed;
        // Sorting a copy brings equal pointers together for adjacent_find; the release order was
        // already compared above.
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a value freed twice";
        // Each put added one object to the pool. As many freed pointers as objects, with no
        // duplicate among them, means that each was released exactly once, rejected duplicates
        // included.
        EXPECT_EQ(sorted.size(), pool.size()) << "every value put is freed once";
    }
}

/* Entries sharing value pointers, over enough keys that the indexes grow and shrink: a release
   takes its reference from the most recently used entry holding the value, as a walk from the
   head would. */
TEST(MemCache, AgreesWithTheModelWhenKeysShareValues) {
    for (unsigned seed : {11u, 12u, 13u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
        g_freed.clear();
        const size_t budget = 2000;
        Cache cache(k_mem_cache_new(budget, record_free));
        ASSERT_NE(cache, nullptr);
        Model model;
        model.max_bytes = budget;
        // Only six addresses serve hundreds of keys, so the same pointer may rightly be freed many
        // times and there is no uniqueness check at the end.
        int shared[6] = {};
        std::vector<void *> held;
        for (int step = 0; step < 6000; step++) {
            SCOPED_TRACE("step " + std::to_string(step));
            const std::string key = "k" + std::to_string(pick(step < 3000 ? 400 : 40));
            switch (pick(4)) {
                case 0: {
                    void *got = k_mem_cache_get(cache.get(), key.data(), key.size());
                    ASSERT_EQ(got, model.get(key));
                    if (got) held.push_back(got);
                    break;
                }
                case 1: {
                    void *value = &shared[pick(std::size(shared))];
                    const size_t size = pick(30);
                    void *got = k_mem_cache_put(cache.get(), key.data(), key.size(), value, size);
                    ASSERT_EQ(got, model.put(key, value, size));
                    held.push_back(got);
                    break;
                }
                case 2: {
                    void *value = &shared[pick(std::size(shared))];
                    if (!held.empty() && pick(4) != 0) {
                        const size_t at = pick(held.size());
                        value = held[at];
                        held.erase(held.begin() + static_cast<long>(at));
                    }
                    const bool want = model.release(value);
                    ASSERT_EQ(k_mem_cache_release(cache.get(), value), want ? TRUE : FALSE);
                    break;
                }
                default:
                    if (pick(20) == 0) {
                        k_mem_cache_purge(cache.get());
                        model.purge();
                    }
                    break;
            }
            ASSERT_TRUE(MatchesModel(cache.get(), model));
            // With shared values, a release charged to the wrong key could leave count, bytes and
            // order unchanged for a while. Comparing the reference counts entry by entry shows it
            // at once.
            for (const Model::Entry &e : model.lru) ASSERT_EQ(refs_of(cache.get(), e.key), e.refs) << e.key;
        }
    }
}

/* ---------------------------------------------------------------------------------------- */
/* Threads                                                                                   */
/* ---------------------------------------------------------------------------------------- */

struct SharedValue {
    // Written by the building thread before its put and only read afterwards, so it needs no
    // atomic.
    int key;
    std::atomic<int> freed{0};
};

// May run on whichever thread drops the last reference or purges. The object itself stays
// allocated in its pool, so a second free shows as a count of 2.
void count_free(void *value) { static_cast<SharedValue *>(value)->freed.fetch_add(1); }

/* Eight threads get, build on a miss, put, check and release under a small budget: every value
   they are handed is live and holds its key, and each value is freed exactly once. */
TEST(MemCache, EightThreadsShareOneCacheAndEveryValueIsFreedOnce) {
    constexpr int kThreads = 8, kSteps = 4000, kKeys = 40;
    std::vector<std::vector<std::unique_ptr<SharedValue>>> pools(kThreads);
    // Entries are charged 16 bytes, so the budget holds 20 of the 40 keys and eviction goes on
    // throughout the run.
    K_MEM_CACHE *cache = k_mem_cache_new(20 * 16, count_free);
    ASSERT_NE(cache, nullptr);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // The thread number is captured by value because the loop changes it. Each thread appends
        // only to its own pool, and the outer vector was sized beforehand.
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<unsigned>(t) + 100);
            for (int step = 0; step < kSteps; step++) {
                const int key = static_cast<int>(rng() % kKeys);
                SharedValue *v = static_cast<SharedValue *>(k_mem_cache_get(cache, &key, sizeof key));
                if (!v) {
                    pools[t].push_back(std::make_unique<SharedValue>());
                    pools[t].back()->key = key;
                    // Another thread may have put the key since the miss. The returned value is
                    // then that thread's, and the one built here has already been freed by the
                    // cache.
                    v = static_cast<SharedValue *>(k_mem_cache_put(cache, &key, sizeof key, pools[t].back().get(), 16));
                }
                if (!v || v->key != key || v->freed.load() != 0) bad++;
                if (rng() % 50 == 0) k_mem_cache_purge(cache);
                if (k_mem_cache_release(cache, v) != TRUE) bad++;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    // With the threads joined no reference is left, so the total has to be back within the budget.
    EXPECT_LE(k_mem_cache_bytes(cache), 20u * 16);
    k_mem_cache_destroy(&cache);
    size_t values = 0;
    for (const auto &pool : pools) {
        for (const auto &v : pool) {
            EXPECT_EQ(v->freed.load(), 1);
            values++;
        }
    }
    // More values than keys proves that some keys were built more than once, so values were really
    // dropped or rejected during the run.
    EXPECT_GT(values, static_cast<size_t>(kKeys));
}

}  // namespace
