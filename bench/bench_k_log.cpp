/* A message dropped by the level filter must cost a comparison, not a formatting. */
#include <benchmark/benchmark.h>

#include <cstdio>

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

void BM_LogWrittenToDevNull(benchmark::State &state) {
    FILE *null = fopen("/dev/null", "w");
    set_log_file_fd(null);
    set_log_level(LOG_DEBUG);
    int i = 0;
    for (auto _ : state) k_log(LOG_DEBUG, "written %d %s %f", ++i, "abc", 1.5);
    set_log_level(LOG_QUIET);
    set_log_file_fd(stderr);
    fclose(null);
}
BENCHMARK(BM_LogWrittenToDevNull);

}  // namespace
