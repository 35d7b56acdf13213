/* Sorting a 10k-row datagrid by a one-class column (random words, then random numbers), each
   iteration in the other direction so that every sort moves the rows, against std::stable_sort
   of the same keys with the same comparison. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "k_gui.h"
#include "k_gui_datagrid.h"

namespace {

constexpr int ROWS = 10000;

// The lambda runs once, on the first call, so later calls and both key kinds reuse one font
// without loading it again.
ALLEGRO_FONT *grid_font() {
    static ALLEGRO_FONT *f = [] {
        al_init();
        al_init_font_addon();
        return al_create_builtin_font();
    }();
    return f;
}

// The fixed seed makes each call with the same flag return the same strings, so both benchmarks
// sort identical input. Lengths run from 3 to 8 characters, and digit strings may start with
// zeros.
std::vector<std::string> keys(bool numeric) {
    std::mt19937 rng(5);
    std::vector<std::string> out;
    for (int i = 0; i < ROWS; i++) {
        std::string s;
        const int len = 3 + static_cast<int>(rng() % 6);
        for (int j = 0; j < len; j++) s += numeric ? static_cast<char>('0' + rng() % 10) : static_cast<char>('a' + rng() % 26);
        out.push_back(s);
    }
    return out;
}

void BM_DatagridSort10k(benchmark::State &state) {
    const bool numeric = state.range(0) != 0;
    K_GUI_CTX *ctx = k_gui_new_ctx(grid_font());
    const int win = k_gui_add_window(ctx, "grid", 0, 0, 400, 300);
    const int id = k_gui_add_datagrid(ctx, win, 0, 0, 400, 300, nullptr, nullptr);
    k_gui_datagrid_add_column(ctx, id, "key", 0);
    // The temporary vector lives until the loop ends, which keeps each c_str() valid during its
    // add_row call.
    for (const std::string &k : keys(numeric)) {
        const char *row[] = {k.c_str()};
        k_gui_datagrid_add_row(ctx, id, row);
    }
    int dir = 1;
    for (auto _ : state) {
        k_gui_datagrid_sort(ctx, id, 0, dir);
        dir = -dir;
    }
    k_gui_destroy_ctx(&ctx);
    // Counts rows rather than sorts, so the reported rate is rows per second.
    state.SetItemsProcessed(state.iterations() * ROWS);
}
// Argument 0 selects the words, 1 the digit strings.
BENCHMARK(BM_DatagridSort10k)->Arg(0)->Arg(1);

void BM_StdStableSort10k(benchmark::State &state) {
    const bool numeric = state.range(0) != 0;
    const std::vector<std::string> k = keys(numeric);
    // Sorting moves only these pointers; they point into k, which must stay unchanged while they
    // are used.
    std::vector<const char *> rows;
    for (const std::string &s : k) rows.push_back(s.c_str());
    int dir = 1;
    for (auto _ : state) {
        // With dir at -1 a comparison of 5 becomes -5, so the larger key goes first; equal keys
        // give 0 either way and keep their order.
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const char *a, const char *b) { return _datagrid_compare_cells(a, b) * dir < 0; });
        benchmark::DoNotOptimize(rows.data());
        dir = -dir;
    }
    state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_StdStableSort10k)->Arg(0)->Arg(1);

}  // namespace
