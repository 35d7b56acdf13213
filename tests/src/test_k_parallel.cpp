/*
 * Checks how an index range is split into chunks and run on several threads, both by a reusable
 * team and by the one-shot k_parallel_for. Most tests pass a Recorder as user data; it notes the
 * chunks, their threads and a visit count per index, and is read once the parallel call has
 * returned. The expected chunks are computed here independently and compared with the record. The
 * later tests block or count running threads to check the limit on extra threads that concurrent
 * one-shot calls share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "k_parallel.h"
#include "k_thread_pool.h"

namespace {

using Range = std::pair<size_t, size_t>;

// Lets unique_ptr own a team. The free function takes the address of a pointer and nulls it; here
// that is the deleter's own parameter, which is why a copy is enough.
struct TeamDeleter {
    void operator()(K_PARALLEL_TEAM *team) const { k_parallel_team_free(&team); }
};
using Team = std::unique_ptr<K_PARALLEL_TEAM, TeamDeleter>;

/* Every call of the range function: its range and the thread it ran on, and a visit count per
   index of the whole range. */
struct Recorder {
    // Start of the recorded range, subtracted from an index to find its slot: with base 500, index
    // 503 is counted in visits[3].
    size_t base = 0;
    // Atomic because chunks run on different threads. The vector is sized once in the constructor,
    // as atomics cannot be moved by a growing vector.
    std::vector<std::atomic<int>> visits;
    std::mutex mutex;
    // Entry i here and entry i of threads describe the same call. Their order is the order in
    // which chunks took the lock, not index order.
    std::vector<Range> chunks;
    std::vector<std::thread::id> threads;

    // Needs end >= begin, since the unsigned difference would otherwise wrap to a huge size.
    Recorder(size_t begin, size_t end) : base(begin), visits(end - begin) {}
    // Static so that it fits the plain function pointer the parallel calls take; user_data must
    // point to a Recorder.
    static void fn(size_t start, size_t end, void *user_data) {
        Recorder *r = static_cast<Recorder *>(user_data);
        // Relaxed order is enough for a pure count. It is done before taking the lock so that
        // chunks can overlap while counting.
        for (size_t i = start; i < end; i++) r->visits[i - r->base].fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(r->mutex);
        r->chunks.emplace_back(start, end);
        r->threads.push_back(std::this_thread::get_id());
    }
    // Sorts a copy, because sorting chunks in place would break its pairing with threads.
    std::vector<Range> sorted_chunks() {
        std::vector<Range> c = chunks;
        std::sort(c.begin(), c.end());
        return c;
    }
    // Returns a default id when no chunk starts there, and that id equals no running thread.
    std::thread::id thread_of(size_t start) const {
        for (size_t i = 0; i < chunks.size(); i++)
            if (chunks[i].first == start) return threads[i];
        return {};
    }
    // A count of 0 means a gap between chunks and a count above 1 an overlap; both fail.
    bool each_index_once() const {
        return std::all_of(visits.begin(), visits.end(), [](const std::atomic<int> &v) { return v.load() == 1; });
    }
};

/* The rule, written out here on its own: n chunks of [b, b + t); the first t % n chunks get one
   extra item, the rest t / n. */
std::vector<Range> expected_chunks(size_t b, size_t t, size_t n) {
    // For b = 5, t = 11, n = 3 the quotient is 3 and the remainder 2, giving [5,9), [9,13) and
    // [13,16). n must not be 0.
    std::vector<Range> out;
    size_t at = b;
    for (size_t i = 0; i < n; i++) {
        const size_t len = t / n + (i < t % n ? 1 : 0);
        out.emplace_back(at, at + len);
        at += len;
    }
    return out;
}

// The floor of 1 is applied before the cast, so a zero or negative count cannot become 0 or a huge
// size_t.
size_t logical_cpus() { return static_cast<size_t>(std::max(get_nb_logical_cpus(), 1)); }

/* ---------------------------------------------------------------------------------------- */
/* Teams                                                                                     */
/* ---------------------------------------------------------------------------------------- */

TEST(ParallelTeam, SizeIsCappedAndZeroMeansTheLogicalProcessorCount) {
    Team big(k_parallel_team_new(1000));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(k_parallel_team_size(big.get()), 256u);
    Team all(k_parallel_team_new(0));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(k_parallel_team_size(all.get()), std::min<size_t>(logical_cpus(), 256));
    Team one(k_parallel_team_new(1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(k_parallel_team_size(one.get()), 1u);
    // A team of one is just the calling thread, so it has no worker array.
    EXPECT_EQ(one->workers, nullptr);
    EXPECT_EQ(k_parallel_team_size(nullptr), 0u);

    // Uses a raw pointer to see that freeing nulls it. The next two calls pass the address of a
    // null pointer and a null address, and both must do nothing.
    K_PARALLEL_TEAM *t = k_parallel_team_new(3);
    k_parallel_team_free(&t);
    EXPECT_EQ(t, nullptr);
    k_parallel_team_free(&t);
    k_parallel_team_free(nullptr);
}

TEST(ParallelTeam, TenItemsOverFourMakeChunksOfThreeThreeTwoTwo) {
    Team team(k_parallel_team_new(4));
    ASSERT_NE(team, nullptr);
    struct Case {
        size_t grain;
        int want_n;
        std::vector<Range> want;
    };
    // The chunk count is 10 / grain, capped by the team size of 4 and never below 1: grain 5 gives
    // 2, grain 6 gives 1, and grain 100 gives 0, raised to 1.
    const Case cases[] = {
        {1, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
        {0, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}}, /* grain 0 counts as 1 */
        {5, 2, {{0, 5}, {5, 10}}},
        {6, 1, {{0, 10}}},
        {100, 1, {{0, 10}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("grain " + std::to_string(c.grain));
        Recorder r(0, 10);
        EXPECT_EQ(k_parallel_team_for(team.get(), 0, 10, c.grain, Recorder::fn, &r), c.want_n);
        EXPECT_EQ(r.sorted_chunks(), c.want);
        EXPECT_TRUE(r.each_index_once());
    }
}

TEST(ParallelTeam, RandomRangesVisitEachIndexOnceInTheRulesChunks) {
    std::mt19937_64 rng(0x7ea5);
    for (size_t size : {1u, 2u, 3u, 5u, 8u}) {
        Team team(k_parallel_team_new(size));
        ASSERT_NE(team, nullptr);
        for (int run = 0; run < 60; run++) {
            const size_t begin = rng() % 1000000;
            // Every third run is at most 20 items long, so that ranges shorter than the grain or
            // the team also occur.
            const size_t len = 1 + rng() % (run % 3 == 0 ? 20 : 5000);
            const size_t grain = rng() % 4 == 0 ? 0 : 1 + rng() % 300;
            SCOPED_TRACE("size " + std::to_string(size) + " begin " + std::to_string(begin) + " len " +
                         std::to_string(len) + " grain " + std::to_string(grain));
            // With len 20, grain 6 and size 5 this is min(3, 5) = 3. It is 0 when the grain
            // exceeds the length, which the branch below treats like 1.
            const size_t n = std::min(len / std::max<size_t>(grain, 1), size);
            Recorder r(begin, begin + len);
            const int got = k_parallel_team_for(team.get(), begin, begin + len, grain, Recorder::fn, &r);
            ASSERT_TRUE(r.each_index_once());
            if (n <= 1) {
                EXPECT_EQ(got, 1);
                EXPECT_EQ(r.sorted_chunks(), (std::vector<Range>{{begin, begin + len}}));
                // Reading entry 0 is allowed: len is at least 1 and the assertion above has shown
                // that the indexes were visited.
                EXPECT_EQ(r.threads[0], std::this_thread::get_id());
            } else {
                EXPECT_EQ(got, static_cast<int>(n));
                EXPECT_EQ(r.sorted_chunks(), expected_chunks(begin, len, n));
                /* Chunk 0 runs on the caller, every chunk on a thread of its own. */
                EXPECT_EQ(r.thread_of(begin), std::this_thread::get_id());
                // A set drops repeated ids, so its size reaches n only if no thread ran two
                // chunks.
                EXPECT_EQ(std::set<std::thread::id>(r.threads.begin(), r.threads.end()).size(), n);
            }
        }
    }
}

TEST(ParallelTeam, NothingRunsForAnEmptyRangeOrNoFunctionAndNoTeamRunsWhole) {
    Team team(k_parallel_team_new(4));
    Recorder r(0, 10);
    EXPECT_EQ(k_parallel_team_for(team.get(), 5, 5, 1, Recorder::fn, &r), 0);
    // A reversed range counts as empty; an unsigned 5 - 6 would otherwise look like an enormous
    // length.
    EXPECT_EQ(k_parallel_team_for(team.get(), 6, 5, 1, Recorder::fn, &r), 0);
    EXPECT_EQ(k_parallel_team_for(team.get(), 0, 10, 1, nullptr, &r), 0);
    // Checked before the call without a team, which records into the same Recorder.
    EXPECT_TRUE(r.chunks.empty());
    EXPECT_EQ(k_parallel_team_for(nullptr, 2, 9, 1, Recorder::fn, &r), 1);
    EXPECT_EQ(r.chunks, (std::vector<Range>{{2, 9}}));
}

/* A call from inside a chunk of the same team, on a worker or on the caller, runs inline instead
   of waiting for the run it is part of. */
struct Nested {
    // Borrowed from the test's Team, which has to outlive the run.
    K_PARALLEL_TEAM *team;
    std::mutex mutex;
    std::vector<int> inner_results;
    std::atomic<int> inner_items{0};
    // Starts true and is only ever set to false, so one chunk on a foreign thread is enough to
    // fail the test.
    std::atomic<bool> inner_on_own_thread{true};
};

// Runs as an outer chunk and calls the same team again with a range a hundred times as long: [0,3)
// becomes [0,300). The Inner on its stack can be passed by address because the nested call returns
// after its work is done.
void nested_outer(size_t start, size_t end, void *user_data) {
    Nested *n = static_cast<Nested *>(user_data);
    const std::thread::id me = std::this_thread::get_id();
    struct Inner {
        Nested *n;
        std::thread::id me;
    } inner{n, me};
    const int got = k_parallel_team_for(
        n->team, start * 100, end * 100, 1,
        [](size_t s, size_t e, void *u) {
            Inner *in = static_cast<Inner *>(u);
            in->n->inner_items += static_cast<int>(e - s);
            if (std::this_thread::get_id() != in->me) in->n->inner_on_own_thread = false;
        },
        &inner);
    // Several outer chunks may finish at once, so the shared vector is guarded.
    std::lock_guard<std::mutex> guard(n->mutex);
    n->inner_results.push_back(got);
}

TEST(ParallelTeam, ACallFromInsideOneOfItsChunksRunsInline) {
    Team team(k_parallel_team_new(4));
    Nested n;
    n.team = team.get();
    EXPECT_EQ(k_parallel_team_for(team.get(), 0, 10, 1, nested_outer, &n), 4);
    // Each nested range has 200 or 300 items at grain 1, enough for four chunks, so a result of 1
    // shows that it ran inline.
    EXPECT_EQ(n.inner_results, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(n.inner_items.load(), 1000);
    EXPECT_TRUE(n.inner_on_own_thread.load());
}

/* Runs from several threads share one team one at a time; many short runs in a row exercise the
   wake-up and the finish hand-shake (this is the test ThreadSanitizer watches). */
TEST(ParallelTeam, ManyRunsFromSeveralCallersAreEachComplete) {
    Team team(k_parallel_team_new(4));
    ASSERT_NE(team, nullptr);
    std::atomic<bool> ok{true};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; c++) {
        // c is captured by value because the loop changes it while earlier threads are still
        // running.
        callers.emplace_back([&, c] {
            for (int run = 0; run < 300; run++) {
                // Lengths run from 1 to 97 and differ between callers, for example 1 for c = 0 and
                // 14 for c = 1 at run 0. The shortest ones need fewer chunks than the team has
                // threads.
                const size_t len = 1 + static_cast<size_t>((run * 7 + c * 13) % 97);
                // Zero is never an expected result, since i * 3 + 1 is at least 1, so an index
                // that was skipped stands out.
                std::vector<long> out(len, 0);
                k_parallel_team_for(
                    team.get(), 0, len, 1,
                    [](size_t s, size_t e, void *u) {
                        long *o = static_cast<long *>(u);
                        for (size_t i = s; i < e; i++) o[i] = static_cast<long>(i) * 3 + 1;
                    },
                    out.data());
                // Read straight after the call, so a run that returned before its last chunk had
                // finished would show here.
                for (size_t i = 0; i < len; i++)
                    if (out[i] != static_cast<long>(i) * 3 + 1) ok = false;
            }
        });
    }
    for (std::thread &t : callers) t.join();
    EXPECT_TRUE(ok.load());
}

/* Workers that slept through a long pause between runs still take the next run. */
TEST(ParallelTeam, WorkersAsleepAfterTheirSpinWakeForTheNextRun) {
    Team team(k_parallel_team_new(3));
    for (int run = 0; run < 3; run++) {
        // The pause comes before the first run too, so freshly started workers are tested in the
        // same way.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Recorder r(0, 30);
        EXPECT_EQ(k_parallel_team_for(team.get(), 0, 30, 1, Recorder::fn, &r), 3);
        EXPECT_TRUE(r.each_index_once());
    }
}

/* ---------------------------------------------------------------------------------------- */
/* One-shot loops                                                                            */
/* ---------------------------------------------------------------------------------------- */

TEST(ParallelFor, RandomRangesVisitEachIndexOnceInTheRulesChunks) {
    const size_t budget = logical_cpus() - 1;
    std::mt19937_64 rng(0xf0f0);
    for (int run = 0; run < 200; run++) {
        const size_t begin = rng() % 1000000;
        const size_t len = 1 + rng() % (run % 4 == 0 ? 10 : 20000);
        const size_t grain = rng() % 5 == 0 ? 0 : 1 + rng() % 500;
        SCOPED_TRACE("begin " + std::to_string(begin) + " len " + std::to_string(len) + " grain " +
                     std::to_string(grain));
        const size_t c = len / std::max<size_t>(grain, 1);
        // The one-shot rule allows at most 64 chunks, and the extra threads also have to fit the
        // budget. With len 1000, grain 100 and 8 processors, c is 10 and extra is min(9, 7) = 7,
        // giving 8 chunks of 125.
        const size_t extra = c <= 1 ? 0 : std::min(c > 64 ? size_t{63} : c - 1, budget);
        Recorder r(begin, begin + len);
        const int got = k_parallel_for(begin, begin + len, grain, Recorder::fn, &r);
        ASSERT_TRUE(r.each_index_once());
        EXPECT_EQ(got, static_cast<int>(extra + 1));
        EXPECT_EQ(r.sorted_chunks(), expected_chunks(begin, len, extra + 1));
        EXPECT_EQ(r.thread_of(begin), std::this_thread::get_id());
    }
}

TEST(ParallelFor, NothingRunsForAnEmptyRangeOrNoFunction) {
    Recorder r(0, 10);
    EXPECT_EQ(k_parallel_for(3, 3, 1, Recorder::fn, &r), 0);
    EXPECT_EQ(k_parallel_for(4, 3, 1, Recorder::fn, &r), 0);
    EXPECT_EQ(k_parallel_for(0, 10, 1, nullptr, &r), 0);
    EXPECT_TRUE(r.chunks.empty());
    EXPECT_EQ(k_parallel_for(0, 10, 10, Recorder::fn, &r), 1); /* one grain: inline */
    EXPECT_EQ(r.chunks, (std::vector<Range>{{0, 10}}));
}

/* While one call holds the whole budget, a second call runs inline on its own caller; once the
   first returns, the budget is whole again. */
struct Holder {
    // Number of chunks that have entered the function; the test waits on it to know that the first
    // call has its threads.
    std::atomic<int> running{0};
    std::mutex mutex;
    std::condition_variable cond;
    // Guarded by mutex; the waiting chunks test it again on each wake-up.
    bool release = false;
};

// Counts itself in before blocking, so the test can see it arrive. The predicate lets a chunk that
// comes after the notification pass without waiting.
void hold_until_released(size_t, size_t, void *user_data) {
    Holder *h = static_cast<Holder *>(user_data);
    h->running++;
    std::unique_lock<std::mutex> lock(h->mutex);
    h->cond.wait(lock, [&] { return h->release; });
}

TEST(ParallelFor, ASecondCallRunsInlineWhileTheFirstHoldsTheBudget) {
    const size_t cpus = logical_cpus();
    if (cpus < 2) GTEST_SKIP() << "one processor: every call runs inline";
    // 100 items at grain 1 would allow 64 chunks, so the processor count decides below that: 8
    // processors give 7 extra threads plus the caller.
    const size_t first_n = std::min<size_t>(cpus - 1, 63) + 1;
    Holder h;
    int first_result = 0;
    // Needs a thread of its own because chunk 0 runs on the caller and blocks there until the
    // release.
    std::thread first([&] { first_result = k_parallel_for(0, 100, 1, hold_until_released, &h); });
    while (h.running.load() < static_cast<int>(first_n)) std::this_thread::yield();

    Recorder r(0, 100);
    EXPECT_EQ(k_parallel_for(0, 100, 1, Recorder::fn, &r), 1);
    EXPECT_EQ(r.chunks, (std::vector<Range>{{0, 100}}));
    EXPECT_EQ(r.threads[0], std::this_thread::get_id());
    {
        // Setting the flag under the mutex keeps a chunk from testing it, missing the notification
        // and then sleeping for good.
        std::lock_guard<std::mutex> guard(h.mutex);
        h.release = true;
    }
    h.cond.notify_all();
    first.join();
    // first_result is a plain int, so it is read after the join.
    EXPECT_EQ(first_result, static_cast<int>(first_n));

    Recorder again(0, 100);
    EXPECT_EQ(k_parallel_for(0, 100, 1, Recorder::fn, &again), static_cast<int>(first_n));
}

/* Several callers at once, some nesting calls inside their chunks: threads other than the callers
   never number more than the processor count minus one at any moment. */
struct Census {
    // Read without a lock by running chunks, so it must be complete before the first call starts.
    std::set<std::thread::id> callers;
    std::atomic<int> extra_now{0};
    std::atomic<int> extra_max{0};
    std::atomic<long> items{0};
    bool is_caller() const { return callers.count(std::this_thread::get_id()) != 0; }
};

void census_leaf(size_t start, size_t end, void *user_data) {
    Census *c = static_cast<Census *>(user_data);
    const bool extra = !c->is_caller();
    if (extra) {
        // Raises extra_max to now if it is larger. A failed exchange reloads seen, so the loop
        // also ends when another thread has stored a higher value.
        const int now = ++c->extra_now;
        int seen = c->extra_max.load();
        while (now > seen && !c->extra_max.compare_exchange_weak(seen, now)) {
        }
    }
    c->items += static_cast<long>(end - start);
    // Keeps the thread counted for a moment, so that chunks overlap and an excess would be
    // noticed.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (extra) --c->extra_now;
}

// On a caller it does the leaf work directly; on an extra thread it starts a nested loop. It does
// not count itself: the nested call's first chunk runs on the same thread and is counted in
// census_leaf, so one thread is not counted twice.
void census_outer(size_t start, size_t end, void *user_data) {
    Census *c = static_cast<Census *>(user_data);
    /* The nested call's threads count against the same budget. */
    if (c->is_caller()) census_leaf(start, end, user_data);
    else k_parallel_for(start, end, 1, census_leaf, user_data);
}

TEST(ParallelFor, ConcurrentAndNestedCallsStayWithinTheProcessorBudget) {
    const int cpus = static_cast<int>(logical_cpus());
    Census census;
    constexpr int kCallers = 4, kRuns = 25;
    std::vector<std::thread> callers;
    std::mutex start_mutex;
    // Holds the new threads back until their ids are in census.callers; one that started early
    // would be taken for an extra thread.
    std::unique_lock<std::mutex> start_lock(start_mutex);
    for (int i = 0; i < kCallers; i++) {
        callers.emplace_back([&] {
            { std::lock_guard<std::mutex> wait_for_start(start_mutex); }
            for (int run = 0; run < kRuns; run++) k_parallel_for(0, 200, 1, census_outer, &census);
        });
        census.callers.insert(callers.back().get_id());
    }
    start_lock.unlock();
    for (std::thread &t : callers) t.join();
    // 200 items for each of 4 * 25 calls make 20000, so nesting neither loses nor repeats work.
    EXPECT_EQ(census.items.load(), 200L * kCallers * kRuns);
    EXPECT_LE(census.extra_max.load(), cpus - 1);
    if (cpus > 1) {
        // With a second processor at least one extra thread must have been seen; otherwise the
        // upper limit would hold trivially.
        EXPECT_GE(census.extra_max.load(), 1);
    }
}

}  // namespace
