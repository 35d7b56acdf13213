/* UTF-8 validation and URL encoding throughput on 1 MiB texts against strlen over the same
   bytes, the cheapest pass that reads every byte. "ascii" is plain text; "mixed" holds a
   two-, three- or four-byte character every few words. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "k_str_utils.h"

namespace {

std::string make_text(bool mixed) {
    std::mt19937 rng(3);
    const char *const wide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string s;
    while (s.size() < (1u << 20)) {
        for (int i = 0, n = 2 + static_cast<int>(rng() % 8); i < n; i++) s += static_cast<char>('a' + rng() % 26);
        s += (rng() % 7 == 0) ? "/" : " ";
        if (mixed && rng() % 3 == 0) s += wide[rng() % 3];
    }
    return s;
}

void BM_Utf8Validate(benchmark::State &state) {
    const std::string text = make_text(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(k_str_is_valid_utf8(text.data(), text.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel(state.range(0) ? "mixed" : "ascii");
}
BENCHMARK(BM_Utf8Validate)->Arg(0)->Arg(1);

void BM_UrlEncode(benchmark::State &state) {
    const std::string text = make_text(state.range(0) != 0);
    for (auto _ : state) {
        K_STR *out = k_str_url_encode(text.c_str());
        benchmark::DoNotOptimize(out->data);
        free_kstr(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel(state.range(0) ? "mixed" : "ascii");
}
BENCHMARK(BM_UrlEncode)->Arg(0)->Arg(1);

void BM_StrlenBaseline(benchmark::State &state) {
    const std::string text = make_text(state.range(0) != 0);
    const char *volatile p = text.c_str();
    for (auto _ : state) benchmark::DoNotOptimize(strlen(p));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel(state.range(0) ? "mixed" : "ascii");
}
BENCHMARK(BM_StrlenBaseline)->Arg(0)->Arg(1);

}  // namespace
