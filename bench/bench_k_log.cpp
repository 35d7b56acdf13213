/* A message dropped by the level filter must cost a comparison, not a formatting. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "k_log.h"

namespace {

__attribute__((noinline)) void empty_call(int value, const char *text) {
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(text);
}

void BM_EmptyCall(benchmark::State &state) {
    int i = 0;
    for (auto _ : state) empty_call(++i, "abc");
}
BENCHMARK(BM_EmptyCall);

void BM_LogFilteredByLevel(benchmark::State &state) {
    set_log_level(LOG_ERR);
    int i = 0;
    for (auto _ : state) k_log(LOG_DEBUG, "dropped %d %s %f", ++i, "abc", 1.5);
    set_log_level(LOG_QUIET);
}
BENCHMARK(BM_LogFilteredByLevel);

void BM_LogFunctionFilteredByLevel(benchmark::State &state) {
    set_log_level(LOG_ERR);
    int i = 0;
    for (auto _ : state) _k_log(LOG_DEBUG, __FILE__, __func__, __LINE__, "dropped %d %s %f", ++i, "abc", 1.5);
    set_log_level(LOG_QUIET);
}
BENCHMARK(BM_LogFunctionFilteredByLevel);

/* The log written to /dev/null at DEBUG while alive, and guarded on the given clock when one is
   given. */
class DevNullLog {
public:
    explicit DevNullLog(double (*clock)(void) = nullptr) : null_(fopen("/dev/null", "w")), guarded_(clock) {
        set_log_file_fd(null_);
        set_log_level(LOG_DEBUG);
        if (guarded_) {
            k_log_guard_set_clock(clock);
            k_log_guard_begin();
        }
    }
    ~DevNullLog() {
        if (guarded_) {
            k_log_guard_end();
            k_log_guard_set_clock(nullptr);
        }
        set_log_level(LOG_QUIET);
        set_log_file_fd(stderr);
        fclose(null_);
    }
    DevNullLog(const DevNullLog &) = delete;
    DevNullLog &operator=(const DevNullLog &) = delete;

private:
    FILE *null_;
    bool guarded_;
};

void BM_LogWrittenToDevNull(benchmark::State &state) {
    DevNullLog log;
    int i = 0;
    for (auto _ : state) k_log(LOG_DEBUG, "written %d %s %f", ++i, "abc", 1.5);
}
BENCHMARK(BM_LogWrittenToDevNull);

/* Escaping a text unit by unit, each non-ASCII character looked up among the characters never
   shown raw: plain ASCII, other languages' letters, and a hostile mix of controls and format
   characters. */
const char *const kEscapeTexts[] = {
    "Player Aldric bought 3 Healing Potions from the merchant for 45 gold pieces",
    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80! caf\xc3\xa9 "
    "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 \xf0\x9f\x97\xa1 \xe2\x80\x94 na\xc3\xafve r\xc3\xa9sum\xc3\xa9",
    "Flood \x01\x1b[2J text \xe2\x80\xae \xe2\x80\x8b\xe2\x80\x8e\xef\xbb\xbf\xf3\xa0\x80\x81 end",
};

void BM_LogEscape(benchmark::State &state) {
    const char *text = kEscapeTexts[state.range(0)];
    const size_t len = strlen(text);
    char out[1024];
    for (auto _ : state) {
        benchmark::DoNotOptimize(k_log_escape(out, sizeof out, text, len));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}
BENCHMARK(BM_LogEscape)->ArgName("ascii_utf8_hostile")->DenseRange(0, 2);

/* The same texts in a whole line (the line's plain ASCII goes in one piece), against the short
   line of BM_LogWrittenToDevNull. */
void BM_LogTextToDevNull(benchmark::State &state) {
    const char *text = kEscapeTexts[state.range(0)];
    DevNullLog log;
    for (auto _ : state) k_log(LOG_DEBUG, "said: %s", text);
}
BENCHMARK(BM_LogTextToDevNull)->ArgName("ascii_utf8_hostile")->DenseRange(0, 2);

/* A guarded line (the client's tick, its message handlers) that its place and the process's budget
   let through: a clock a second on per call keeps both open, so each line pays the guard's
   bookkeeping on top of BM_LogWrittenToDevNull's formatting and write. */
double g_bench_clock = 1000.0;
double bench_clock_step() { return g_bench_clock += 1.0; }
double bench_clock_still() { return g_bench_clock; }

void BM_LogGuardedWrittenToDevNull(benchmark::State &state) {
    DevNullLog log(bench_clock_step);
    int i = 0;
    for (auto _ : state) k_log(LOG_DEBUG, "written %d %s %f", ++i, "abc", 1.5);
}
BENCHMARK(BM_LogGuardedWrittenToDevNull);

/* A place that floods within one second of the guard's clock: past its burst each line is only
   counted. */
void BM_LogGuardedHeldByItsPlace(benchmark::State &state) {
    DevNullLog log(bench_clock_still);
    int i = 0;
    for (auto _ : state) k_log(LOG_DEBUG, "held %d %s %f", ++i, "abc", 1.5);
    g_bench_clock += 10.0;
    k_log_guard_flush();
}
BENCHMARK(BM_LogGuardedHeldByItsPlace);

/* 200 places each logging a line a second of the guard's clock, three times the process's lines a
   second: most lines are held back by the process's budget, the others written; the figure is a
   line's mean. */
void BM_LogGuardedFloodOfManyPlaces(benchmark::State &state) {
    constexpr int kPlaces = 200;
    DevNullLog log(bench_clock_still);
    const std::string text(200, 'f');
    int i = 0;
    for (auto _ : state) {
        const int place = i++ % kPlaces;
        if (place == 0) g_bench_clock += 1.0;
        _k_log(LOG_NOTICE, "bench.c", "flood", place, "kind %d failed: %s", place, text.c_str());
    }
    g_bench_clock += 10.0;
    k_log_guard_flush();
}
BENCHMARK(BM_LogGuardedFloodOfManyPlaces);

/* What a frame pays for each entity whose weapon cannot be loaded: the once-per-name memory asked
   again for a name it already told, among 1,000 names. */
void BM_LogOncePerNameSeen(benchmark::State &state) {
    char names[1000][32];
    for (int n = 0; n < 1000; ++n) {
        snprintf(names[n], sizeof names[n], "ghost_blade_%d", n);
        k_log_first_time_for("bench: no definition", names[n]);
    }
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(k_log_first_time_for("bench: no definition", names[i++ % 1000]));
}
BENCHMARK(BM_LogOncePerNameSeen);

}  // namespace
