/* Breaking 10k measured items (words and spaces of varied widths) into lines, per item, against
   a loop that only sums the widths: the floor any breaker that looks at every item pays. */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "k_line_break.h"

namespace {

std::vector<K_LINE_BREAK_ITEM> make_items(size_t n) {
    std::mt19937 rng(7);
    std::vector<K_LINE_BREAK_ITEM> items;
    for (size_t i = 0; i < n; i++) {
        if (i % 2)
            items.push_back({4.0, K_LINE_BREAK_ALLOWED});
        else
            items.push_back({static_cast<double>(8 + rng() % 60), 0});
        if (i % 101 == 100) items.back().flags = K_LINE_BREAK_FORCED;
    }
    return items;
}

void count_line(size_t, size_t, size_t, double width, void *user_data) { *static_cast<double *>(user_data) += width; }

void BM_LineBreakPerItem(benchmark::State &state) {
    const std::vector<K_LINE_BREAK_ITEM> items = make_items(10000);
    double sink = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(k_line_break(items.data(), items.size(), 400.0, count_line, &sink));
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_LineBreakPerItem);

void BM_SumWidthsPerItem(benchmark::State &state) {
    const std::vector<K_LINE_BREAK_ITEM> items = make_items(10000);
    for (auto _ : state) {
        double sum = 0;
        for (const K_LINE_BREAK_ITEM &item : items) sum += item.width;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_SumWidthsPerItem);

}  // namespace
