/* Re-indenting a 300 kB JSON text: the lenient printer against cJSON_Parse + cJSON_Print of the
   same text (what the strict printer does), and the strict printer itself. */
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <string>

#include "k_pretty.h"

namespace {

// Times three ways of re-indenting the same generated JSON array. The text is built before the
// timed loop, and each result is freed inside it, so releasing the output counts towards every
// figure. Rates are based on input size, which makes them comparable even if the outputs differ in
// length.
std::string make_json() {
    std::string s = "[";
    for (int i = 0; i < 2000; i++) {
        if (i) s += ",";
        // Each record mixes nesting, an empty object, literals and a comma inside a string, which
        // must not be taken for a separator. std::to_string prints six decimals, so record 1 has x
        // as 0.250000.
        s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) +
             "\",\"tags\":[\"a\",\"b, c\",\"d\"],\"pos\":{\"x\":" + std::to_string(i * 0.25) +
             ",\"y\":-12.5,\"z\":1e3},\"ok\":true,\"none\":null,\"empty\":{}}";
    }
    return s + "]";
}

void BM_PrettyJsonLenient(benchmark::State &state) {
    const std::string text = make_json();
    for (auto _ : state) {
        K_STR *out = k_pretty_json_lenient(text.c_str());
        benchmark::DoNotOptimize(out);
        free_kstr(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PrettyJsonLenient);

void BM_CJsonParsePrint(benchmark::State &state) {
    const std::string text = make_json();
    for (auto _ : state) {
        cJSON *json = cJSON_Parse(text.c_str());
        char *out = cJSON_Print(json);
        benchmark::DoNotOptimize(out);
        // The printed text is a separate allocation from the parsed tree, so both need releasing.
        cJSON_free(out);
        cJSON_Delete(json);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CJsonParsePrint);

void BM_PrettyJsonStrict(benchmark::State &state) {
    const std::string text = make_json();
    for (auto _ : state) {
        K_STR *out = k_pretty_json(text.c_str());
        benchmark::DoNotOptimize(out);
        free_kstr(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PrettyJsonStrict);

}  // namespace
