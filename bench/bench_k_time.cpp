/* Timer reads against a bare clock_gettime, sleep overshoot against a bare clock_nanosleep, and
   the HTTP date form against gmtime_r + strftime. Overshoot is reported in the "overshoot_us"
   counter (mean microseconds slept beyond the request). */
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "k_time.h"

namespace {

// The monotonic clock does not jump when the wall clock is set, so two readings can be subtracted.
// The cast comes before the multiplication to keep the product in 64 bits.
int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void BM_TimerGetUsec(benchmark::State &state) {
    K_TIMER t;
    // Started once, outside the loop: each iteration times only a read against the same start.
    start_HiTimer(&t);
    for (auto _ : state) benchmark::DoNotOptimize(get_usec(&t));
}
BENCHMARK(BM_TimerGetUsec);

void BM_BareClockGettime(benchmark::State &state) {
    struct timespec ts;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
}
BENCHMARK(BM_BareClockGettime);

void BM_SleepUsec(benchmark::State &state) {
    const uint64_t usec = (uint64_t)state.range(0);
    double overshoot_us = 0;
    for (auto _ : state) {
        const int64_t before = monotonic_ns();
        sleep_usec(usec);
        // Sums the excess in microseconds: a 50 us request that takes 105,000 ns adds 105 - 50 =
        // 55. kAvgIterations later divides the sum by the iteration count.
        overshoot_us += (double)(monotonic_ns() - before) / 1000.0 - (double)usec;
    }
    state.counters["overshoot_us"] = benchmark::Counter(overshoot_us, benchmark::Counter::kAvgIterations);
}
// A sleeping thread uses hardly any CPU time, so the iteration count has to be chosen by wall time
// or the run would last far too long.
BENCHMARK(BM_SleepUsec)->Arg(50)->Arg(1000)->Arg(10000)->UseRealTime();

void BM_BareClockNanosleep(benchmark::State &state) {
    const uint64_t usec = (uint64_t)state.range(0);
    // Split because tv_nsec must stay below one second: 10000 us becomes 0 s and 10,000,000 ns.
    const struct timespec req = {(time_t)(usec / 1000000), (long)(usec % 1000000) * 1000};
    double overshoot_us = 0;
    for (auto _ : state) {
        const int64_t before = monotonic_ns();
        // clock_nanosleep returns the error number itself rather than setting errno, so the result
        // is compared directly.
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, NULL) == EINTR) {
        }
        overshoot_us += (double)(monotonic_ns() - before) / 1000.0 - (double)usec;
    }
    state.counters["overshoot_us"] = benchmark::Counter(overshoot_us, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BareClockNanosleep)->Arg(50)->Arg(1000)->Arg(10000)->UseRealTime();

void BM_FormatHttpDate(benchmark::State &state) {
    char buf[64];
    int64_t t = 784111777;
    for (auto _ : state) {
        benchmark::DoNotOptimize(k_time_format_http_date(t, buf, sizeof buf));
        // One second short of a day, so both the date and the time of day change on every call.
        t = (t + 86399) % 4000000000; /* stay within years 1970-2096 */
    }
}
BENCHMARK(BM_FormatHttpDate);

void BM_GmtimeStrftimeHttpDate(benchmark::State &state) {
    char buf[64];
    time_t t = 784111777;
    for (auto _ : state) {
        struct tm tm;
        gmtime_r(&t, &tm);
        // %a and %b follow the locale; the names are English in the "C" locale a program starts
        // in.
        benchmark::DoNotOptimize(strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm));
        t = (t + 86399) % 4000000000; /* stay within years 1970-2096 */
    }
}
BENCHMARK(BM_GmtimeStrftimeHttpDate);

}  // namespace
