/* Ours against a reference in one benchmark: every iteration runs both, back to back and timed
   apart (which one goes first alternates), so that a machine slowing down mid-run slows both
   alike. The time reported is ours (register with ->UseManualTime()); the counters give both
   per operation and the ratio, ours divided by the reference. A side that must set up or clean up
   around what it measures times itself: it returns the seconds that count (a double), and the
   rest of its call is left out. */
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <type_traits>

using bench_pair_clock = std::chrono::steady_clock;

inline double bench_pair_seconds_since(bench_pair_clock::time_point start) {
    return std::chrono::duration<double>(bench_pair_clock::now() - start).count();
}

/* The seconds one call of a side counts for. */
template <typename Side>
double bench_pair_call(Side &side) {
    if constexpr (std::is_same_v<std::invoke_result_t<Side &>, double>) {
        return side();
    } else {
        const auto start = bench_pair_clock::now();
        side();
        return bench_pair_seconds_since(start);
    }
}

/* ours and ref each do `ops` operations per call; ref_name names the reference's counter, and
   ours_name ours (for a floor measured against the reference in place of ours). */
template <typename Ours, typename Ref>
void bench_pair(benchmark::State &state, const char *ref_name, double ops, Ours &&ours, Ref &&ref,
                const char *ours_name = "ours") {
    double t_ours = 0, t_ref = 0;
    bool ours_first = true;
    for (auto _ : state) {
        double mine, theirs;
        if (ours_first) {
            mine = bench_pair_call(ours);
            theirs = bench_pair_call(ref);
        } else {
            theirs = bench_pair_call(ref);
            mine = bench_pair_call(ours);
        }
        t_ours += mine;
        t_ref += theirs;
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

/* Ours against a reference and floors in one benchmark, as bench_pair does for two: each
   iteration runs every side back to back, the order rotating, each timed apart. names[0] is ours,
   names[1] the reference, the rest floors. Counters: each side per operation (<name>_ns), ratio
   (ours over the reference), and for each floor <name>_ratio (the floor over the reference) and
   over_<name> (ours over the floor). */
template <typename... Sides>
void bench_sides(benchmark::State &state, double ops, const std::array<const char *, sizeof...(Sides)> &names,
                 Sides &&...sides) {
    constexpr size_t kSides = sizeof...(Sides);
    static_assert(kSides >= 2, "ours and a reference at least");
    std::array<std::function<double()>, kSides> calls = {[&sides] { return bench_pair_call(sides); }...};
    std::array<double, kSides> total{};
    size_t first = 0;
    for (auto _ : state) {
        std::array<double, kSides> took{};
        for (size_t k = 0; k < kSides; ++k) {
            const size_t side = (first + k) % kSides;
            took[side] = calls[side]();
        }
        for (size_t side = 0; side < kSides; ++side) total[side] += took[side];
        state.SetIterationTime(took[0]);
        first = (first + 1) % kSides;
    }
    const double n = static_cast<double>(state.iterations()) * ops;
    if (n <= 0) return;
    for (size_t side = 0; side < kSides; ++side) state.counters[std::string(names[side]) + "_ns"] = total[side] / n * 1e9;
    state.counters["ratio"] = total[1] > 0 ? total[0] / total[1] : 0;
    for (size_t side = 2; side < kSides; ++side) {
        state.counters[std::string(names[side]) + "_ratio"] = total[1] > 0 ? total[side] / total[1] : 0;
        state.counters["over_" + std::string(names[side])] = total[side] > 0 ? total[0] / total[side] : 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
