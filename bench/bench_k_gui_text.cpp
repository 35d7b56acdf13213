/* The toolkit's cached text width against Allegro's own al_get_text_width, both over the same
   500 short captions (100,000 calls per iteration) with a TTF font, the way painters measure
   labels, list items and button captions every frame. Of these captions 200 share a slot of the
   direct-mapped table with another. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include <string>
#include <vector>

#include "bench_check.h"
#include "bench_pair.h"
#include "k_gui_text.h"

namespace {

constexpr int CAPTIONS = 500;
constexpr int CALLS = 100000;

ALLEGRO_FONT *ttf_font() {
    static ALLEGRO_FONT *f = [] {
        al_init();
        al_init_font_addon();
        al_init_ttf_addon();
        return al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16, 0);
    }();
    return f;
}

const std::vector<std::string> &captions() {
    static const std::vector<std::string> c = [] {
        const char *words[] = {"Sword", "Shield", "Potion", "Scroll", "Quest", "Trade", "Inventory", "Close",
                               "Options", "Volume", "Party", "Friends"};
        std::vector<std::string> out;
        for (int i = 0; i < CAPTIONS; i++)
            out.push_back(std::string(words[i % 12]) + " " + std::to_string(i)); /* all below 32 bytes */
        return out;
    }();
    return c;
}

/* Both in each iteration (bench_pair.h); the ratio is the cache's time over Allegro's. */
void BM_GuiTextWidthCached(benchmark::State &state) {
    ALLEGRO_FONT *font = ttf_font();
    if (!font) {
        bench_skip_absent(state, "DejaVuSans.ttf is not installed (fonts-dejavu-core)");
        return;
    }
    const auto &c = captions();
    k_gui_text_cache_clear();
    bench_pair(
        state, "allegro", CALLS,
        [&] {
            for (int i = 0; i < CALLS; i++) benchmark::DoNotOptimize(_text_width(font, c[i % CAPTIONS].c_str()));
        },
        [&] {
            for (int i = 0; i < CALLS; i++) benchmark::DoNotOptimize(al_get_text_width(font, c[i % CAPTIONS].c_str()));
        });
}
BENCHMARK(BM_GuiTextWidthCached)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
