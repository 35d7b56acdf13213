/* kpcre_match (its own match data per call, so that threads may share a pattern) against a bare
   JIT pcre2_match with match data made once, on a configuration-style line and a 1 KiB line. */
#include <benchmark/benchmark.h>

#include <string>

#include "k_pcre.h"

namespace {

const char kPattern[] = "^\\s*(\\w+)\\s*=\\s*(.*?)\\s*$";

std::string subject(int64_t size) {
    if (size == 0) return "window_width = 1280";
    std::string s = "key = ";
    while (s.size() < static_cast<size_t>(size)) s += "value with words ";
    return s;
}

void BM_KpcreMatch(benchmark::State &state) {
    K_PCRE *re = kpcre_new(kPattern, 0);
    const std::string s = subject(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(kpcre_match(s.c_str(), re));
    kpcre_delete(&re);
}
BENCHMARK(BM_KpcreMatch)->Arg(0)->Arg(1024);

void BM_KpcreBareJitReference(benchmark::State &state) {
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, 0, &err, &off, NULL);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(code, NULL);
    const std::string s = subject(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(s.c_str()), s.size(), 0, 0, md, NULL));
    pcre2_match_data_free(md);
    pcre2_code_free(code);
}
BENCHMARK(BM_KpcreBareJitReference)->Arg(0)->Arg(1024);

}  // namespace
