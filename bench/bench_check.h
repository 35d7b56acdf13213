/* What the benchmark check of CI (scripts/bench_check.py) relies on. It runs every benchmark
   once, briefly, and fails on any benchmark that reports an error, except one that names a skip:
   - KESTOVA_BENCH_BRIEF set (not "0"): the check's run. A benchmark that decides its own length
     (load runs against a peer server, programs started over and over, fixed rounds) takes the
     least that still gives its figures; the others follow --benchmark_min_time.
   - bench_skip_absent: the benchmark cannot run here because the machine lacks something outside
     the project (an X display, a peer program, a font, a second processor). Its error message
     starts with BENCH_SKIP_PREFIX, which the check lists as a skip and does not count as a
     failure. Anything else a benchmark reports through SkipWithError is a failure. */
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#define BENCH_SKIP_PREFIX "skipped, not on this machine: "

inline bool bench_brief() {
    static const bool brief = [] {
        const char *env = getenv("KESTOVA_BENCH_BRIEF");
        return env && *env && strcmp(env, "0") != 0;
    }();
    return brief;
}

/* brief in the check's run, full otherwise. */
template <typename T>
T bench_brief_or(T brief, T full) {
    return bench_brief() ? brief : full;
}

/* The end of a benchmark that needs an OpenGL display and has none: a named skip when there is
   no X display to open one on (DISPLAY unset), an error when one on DISPLAY failed. */
inline void bench_no_display(benchmark::State &state) {
    const char *display = getenv("DISPLAY");
    if (!display || !*display)
        state.SkipWithError(BENCH_SKIP_PREFIX "no X display (DISPLAY unset)");
    else
        state.SkipWithError("no OpenGL display could be made on DISPLAY");
}

/* Ends the benchmark as a named skip: what is missing, in a few words ("wrk or nginx is not
   installed"). */
inline void bench_skip_absent(benchmark::State &state, const std::string &what) {
    state.SkipWithError((BENCH_SKIP_PREFIX + what).c_str());
}
