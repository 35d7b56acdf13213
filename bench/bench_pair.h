/* Ours against a reference in one benchmark: every iteration runs both, back to back and timed
   apart (which one goes first alternates), so that a machine slowing down mid-run slows both
   alike. The time reported is ours (register with ->UseManualTime()); the counters give both
   per operation and the ratio, ours divided by the reference. */
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

/* ours and ref each do `ops` operations per call; ref_name names the reference's counter, and
   ours_name ours (for a floor measured against the reference in place of ours). */
template <typename Ours, typename Ref>
void bench_pair(benchmark::State &state, const char *ref_name, double ops, Ours &&ours, Ref &&ref,
                const char *ours_name = "ours") {
    using clock = std::chrono::steady_clock;
    double t_ours = 0, t_ref = 0;
    bool ours_first = true;
    for (auto _ : state) {
        const auto t0 = clock::now();
        if (ours_first) ours();
        else ref();
        const auto t1 = clock::now();
        if (ours_first) ref();
        else ours();
        const auto t2 = clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count(), b = std::chrono::duration<double>(t2 - t1).count();
        const double mine = ours_first ? a : b;
        t_ours += mine;
        t_ref += ours_first ? b : a;
        state.SetIterationTime(mine);
        ours_first = !ours_first;
    }
    const double n = static_cast<double>(state.iterations()) * ops;
    if (n <= 0) return;
    state.counters[std::string(ours_name) + "_ns"] = t_ours / n * 1e9;
    state.counters[std::string(ref_name) + "_ns"] = t_ref / n * 1e9;
    state.counters["ratio"] = t_ref > 0 ? t_ours / t_ref : 0;
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
