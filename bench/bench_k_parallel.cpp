/* A team splitting a loop over 10^7 doubles against OpenMP's static `parallel for` on the same
   number of threads, and the cost of one run of four one-item chunks (the team's wake-up and
   finish hand-shake) against an OpenMP parallel region of the same shape. k_parallel_for, which
   starts its threads on every call, is measured beside them. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "bench_check.h"
#include "k_parallel.h"
#include "k_thread_pool.h"

namespace {

// Times the same arithmetic over two shared arrays under three ways of splitting a loop, then
// times nearly empty four-item loops where the cost of handing out work dominates. Library runs
// receive their range through the kernel and tiny callbacks, while the OpenMP runs write the same
// expressions inline. Teams are created before the timed loop and freed after it, so only the runs
// themselves are measured. The thread counts are chosen once and applied to both the team and the
// OpenMP version of the large loop.
constexpr size_t kItems = 10000000;

struct Arrays {
    std::vector<double> x, y;
    // Both vectors are zero-filled here, so their memory has been touched before any timing
    // starts. x then repeats 0 to 0.999 in steps of 0.001.
    Arrays() : x(kItems), y(kItems) {
        for (size_t i = 0; i < kItems; i++) x[i] = static_cast<double>(i % 1000) * 0.001;
    }
};

// One instance, built on first use, serves all the large loops. Each run rewrites y from an
// unchanged x, so nothing needs resetting between them.
Arrays &arrays() {
    static Arrays a;
    return a;
}

/* Enough arithmetic per item that the loop is not bound by memory alone. */
inline double work(double v) { return std::sqrt(v * v + 1.0) * 0.5 + v; }

// Handles the half-open range [start, end). Each item writes only its own y[i], so disjoint chunks
// can run at once without locking.
void kernel(size_t start, size_t end, void *user_data) {
    Arrays *a = static_cast<Arrays *>(user_data);
    for (size_t i = start; i < end; i++) a->y[i] = work(a->x[i]);
}

// Reads the first registered argument, so a benchmark that calls this must be registered with one,
// as thread_counts does.
int threads_for(benchmark::State &state) { return static_cast<int>(state.range(0)); }

void BM_ParallelTeam10MDoubles(benchmark::State &state) {
    Arrays &a = arrays();
    K_PARALLEL_TEAM *team = k_parallel_team_new(static_cast<size_t>(threads_for(state)));
    for (auto _ : state) {
        k_parallel_team_for(team, 0, kItems, 1, kernel, &a);
        benchmark::DoNotOptimize(a.y.data());
    }
    k_parallel_team_free(&team);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kItems));
}

void BM_OpenMpStatic10MDoubles(benchmark::State &state) {
#ifdef _OPENMP
    Arrays &a = arrays();
    const int threads = threads_for(state);
    for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
        for (size_t i = 0; i < kItems; i++) a.y[i] = work(a.x[i]);
        benchmark::DoNotOptimize(a.y.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kItems));
#else
    // The benchmark stays registered without OpenMP and goes through the skip helper instead of
    // timing a serial loop under an OpenMP name.
    bench_skip_absent(state, "built without OpenMP");
#endif
}

void BM_ParallelFor10MDoubles(benchmark::State &state) {
    Arrays &a = arrays();
    for (auto _ : state) {
        // kItems / 64 is exactly 156250, so pieces of that size would cover the range in 64 parts.
        k_parallel_for(0, kItems, kItems / 64, kernel, &a);
        benchmark::DoNotOptimize(a.y.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kItems));
}

// Items 0 to 3 touch elements 0, 8, 16 and 24, which fit the callers' 32 doubles; a range beyond
// four items would need a larger array.
void tiny(size_t start, size_t end, void *user_data) {
    double *out = static_cast<double *>(user_data);
    for (size_t i = start; i < end; i++) out[i * 8] += 1.0; /* one cache line per chunk */
}

void BM_ParallelTeamFourChunkRun(benchmark::State &state) {
    K_PARALLEL_TEAM *team = k_parallel_team_new(4);
    double out[32] = {};
    for (auto _ : state) k_parallel_team_for(team, 0, 4, 1, tiny, out);
    benchmark::DoNotOptimize(out);
    k_parallel_team_free(&team);
}

void BM_OpenMpFourChunkRun(benchmark::State &state) {
#ifdef _OPENMP
    double out[32] = {};
    for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(4)
        for (size_t i = 0; i < 4; i++) out[i * 8] += 1.0;
    }
    benchmark::DoNotOptimize(out);
#else
    bench_skip_absent(state, "built without OpenMP");
#endif
}

void BM_ParallelForFourChunkRun(benchmark::State &state) {
    double out[32] = {};
    for (auto _ : state) k_parallel_for(0, 4, 1, tiny, out);
    benchmark::DoNotOptimize(out);
}

// Registers four threads, or fewer on a smaller machine, and then the full count if it is higher:
// 2 CPUs give 2, 4 give 4, 16 give 4 and 16. The max keeps the count at least 1.
void thread_counts(benchmark::internal::Benchmark *b) {
    const int cpus = std::max(get_nb_logical_cpus(), 1);
    b->Arg(std::min(cpus, 4));
    if (cpus > 4) b->Arg(cpus);
}

}  // namespace

// Wall time is used because the work is spread over several threads, and the calling thread's CPU
// time would show only its own share.
BENCHMARK(BM_ParallelTeam10MDoubles)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenMpStatic10MDoubles)->Apply(thread_counts)->Unit(benchmark::kMillisecond)->UseRealTime();
// No thread count is applied here, since the k_parallel_for call is not given one.
BENCHMARK(BM_ParallelFor10MDoubles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelTeamFourChunkRun)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenMpFourChunkRun)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ParallelForFourChunkRun)->Unit(benchmark::kMicrosecond)->UseRealTime();
