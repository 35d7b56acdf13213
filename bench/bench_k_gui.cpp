/* The GUI context's widget lookup by id (done every frame by the client) against
   std::unordered_map<int, void*> over the same 2,000 ids, and raising windows of a 40-window
   list (node moves plus the stable re-sort) against a vector with std::stable_sort. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "k_gui.h"

namespace {

// Two pairs of benchmarks share these sizes. In the lookup pair, a GUI context and a hash map are
// asked for the same shuffled ids. In the raise pair, a context and a plain vector get windows
// with the same layers and values and the same random sequence of raises. Setup and the drawing of
// random numbers happen before the timed loops, and the window order carries over from one
// iteration to the next.
constexpr int WIDGETS = 2000;
constexpr int WINDOWS = 40;
constexpr int RAISES = 10000;

// Allegro and its font addon must be initialised before the font is created; the static makes this
// happen once, and both GUI benchmarks share the font.
ALLEGRO_FONT *font() {
    static ALLEGRO_FONT *f = [] {
        al_init();
        al_init_font_addon();
        return al_create_builtin_font();
    }();
    return f;
}

/* Ids in a shuffled order, so that lookups do not walk the buckets in insertion order. */
std::vector<int> shuffled_ids(int n, unsigned seed) {
    std::vector<int> ids(n);
    for (int i = 0; i < n; i++) ids[i] = i + 1;
    std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
    return ids;
}

void BM_GuiGetWidget(benchmark::State &state) {
    K_GUI_CTX *ctx = k_gui_new_ctx(font());
    const int win = k_gui_add_window(ctx, "bench", 0, 0, 800, 600);
    for (int i = 0; i < WIDGETS; i++) k_gui_add_button(ctx, win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    const std::vector<int> ids = shuffled_ids(WIDGETS, 1);
    for (auto _ : state) {
        for (int id : ids) benchmark::DoNotOptimize(k_gui_get_widget(ctx, id));
    }
    state.SetItemsProcessed(state.iterations() * WIDGETS);
    k_gui_destroy_ctx(&ctx);
}
BENCHMARK(BM_GuiGetWidget);

void BM_UnorderedMapGetWidget(benchmark::State &state) {
    std::unordered_map<int, void *> map;
    std::vector<int> storage(WIDGETS);
    // Ids run from 1, as in shuffled_ids, so each find succeeds and its result can be dereferenced
    // unchecked. The stored addresses stay valid because storage is never resized.
    for (int i = 0; i < WIDGETS; i++) map.emplace(i + 1, &storage[i]);
    const std::vector<int> ids = shuffled_ids(WIDGETS, 1);
    for (auto _ : state) {
        for (int id : ids) benchmark::DoNotOptimize(map.find(id)->second);
    }
    state.SetItemsProcessed(state.iterations() * WIDGETS);
}
BENCHMARK(BM_UnorderedMapGetWidget);

/* Forty windows over every layer, as a client with HUD panels, dialogs and pop-ups has. */
int mode_of(int i) {
    static const int modes[] = {K_GUI_ZORDER_NORMAL, K_GUI_ZORDER_NORMAL, K_GUI_ZORDER_FIXED,
                                K_GUI_ZORDER_NORMAL, K_GUI_ZORDER_POPUP,  K_GUI_ZORDER_ALWAYS_ON_TOP,
                                K_GUI_ZORDER_NORMAL, K_GUI_ZORDER_ALWAYS_BEHIND};
    // The pattern repeats five times over 40 windows: 20 normal ones and 5 in each of the other
    // four modes.
    return modes[i % 8];
}

void BM_GuiRaiseWindows(benchmark::State &state) {
    K_GUI_CTX *ctx = k_gui_new_ctx(font());
    std::vector<int> ids;
    for (int i = 0; i < WINDOWS; i++) {
        const int id = k_gui_add_window(ctx, "w", 0, 0, 100, 100);
        // The five fixed windows, 2, 10, 18, 26 and 34, get the values 2, 0, 3, 1 and 4, so no two
        // of them tie.
        k_gui_window_set_zorder(ctx, id, mode_of(i), i % 5);
        ids.push_back(id);
    }
    // The vector benchmark uses the same seed and range, so both raise windows at the same
    // positions of the creation order.
    std::mt19937 rng(7);
    std::vector<int> order(RAISES);
    for (int &id : order) id = ids[rng() % ids.size()];
    for (auto _ : state) {
        for (int id : order) k_gui_raise_window(ctx, id);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * RAISES);
    k_gui_destroy_ctx(&ctx);
}
BENCHMARK(BM_GuiRaiseWindows)->Unit(benchmark::kMillisecond);

struct OracleWindow {
    int id, z_order, z_value;
};

// Ranks run from back to front, since raising moves a window towards the end of the list. Normal
// windows fall into the default, rank 2.
int layer(int z) {
    switch (z) {
        case K_GUI_ZORDER_ALWAYS_BEHIND: return 0;
        case K_GUI_ZORDER_FIXED: return 1;
        case K_GUI_ZORDER_ALWAYS_ON_TOP: return 3;
        case K_GUI_ZORDER_POPUP: return 4;
        default: return 2;
    }
}

void BM_StableSortOracleRaiseWindows(benchmark::State &state) {
    std::vector<OracleWindow> list;
    for (int i = 0; i < WINDOWS; i++) list.push_back({i + 1, mode_of(i), i % 5});
    auto before = [](const OracleWindow &a, const OracleWindow &b) {
        const int la = layer(a.z_order), lb = layer(b.z_order);
        if (la != lb) return la < lb;
        // The value orders only fixed windows. Elsewhere two windows of a layer compare equal, so
        // the stable sort keeps them in the order they were raised.
        return la == 1 && a.z_value < b.z_value;
    };
    std::stable_sort(list.begin(), list.end(), before);
    std::mt19937 rng(7);
    std::vector<int> order(RAISES);
    for (int &id : order) id = static_cast<int>(rng() % WINDOWS) + 1;
    for (auto _ : state) {
        for (int id : order) {
            auto it = std::find_if(list.begin(), list.end(), [id](const OracleWindow &w) { return w.id == id; });
            // Windows in the other three modes keep their place, so 15 of the 40 ids cost only the
            // search, yet they still count as items.
            if (it->z_order != K_GUI_ZORDER_NORMAL && it->z_order != K_GUI_ZORDER_POPUP) continue;
            // Moves the window to the end and closes the gap: raising B in A B C D gives A C D B.
            // The sort then brings it back to the end of its own layer.
            std::rotate(it, it + 1, list.end());
            std::stable_sort(list.begin(), list.end(), before);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * RAISES);
}
BENCHMARK(BM_StableSortOracleRaiseWindows)->Unit(benchmark::kMillisecond);

}  // namespace
