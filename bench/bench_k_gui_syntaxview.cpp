/* One frame of a syntaxview showing the middle of a JSON text of 10 KB, 1 MB and 10 MB, drawn
   into a memory bitmap with a TTF font. The 10 KB view is the reference: with the line cache a
   frame costs the visible lines only, so the 10 MB frame should stay within 1.5x of it. The
   caches are built by one frame before the timing. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <string>

#include "bench_check.h"
#include "k_gui_syntaxview.h"

namespace {

ALLEGRO_FONT *ttf_font() {
    static ALLEGRO_FONT *f = [] {
        al_init();
        al_init_font_addon();
        al_init_ttf_addon();
        al_init_primitives_addon();
        return al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 0);
    }();
    return f;
}

std::string json_text(size_t bytes) {
    std::string text;
    text.reserve(bytes + 128);
    for (int i = 0; text.size() < bytes; i++)
        text += "  {\"id\": " + std::to_string(i) + ", \"name\": \"item " + std::to_string(i * 7) +
                "\", \"tags\": [\"a\", \"b\"], \"price\": -" + std::to_string(i % 97) + ".5e1, \"ok\": true},\n";
    return text;
}

void BM_SyntaxviewFrame(benchmark::State &state) {
    ALLEGRO_FONT *font = ttf_font();
    if (!font) {
        bench_skip_absent(state, "DejaVuSans.ttf is not installed (fonts-dejavu-core)");
        return;
    }
    K_GUI_CTX *ctx = k_gui_new_ctx(font);
    const int win = k_gui_add_window(ctx, "bench", 0, 0, 800, 600);
    const int id = k_gui_add_syntaxview(ctx, win, 10, 10, 780, 580, K_GUI_SYNTAX_JSON);
    k_gui_syntaxview_set_text(ctx, id, json_text(static_cast<size_t>(state.range(0))).c_str());
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    auto *yd = static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *target = al_create_bitmap(800, 600);
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    al_set_target_bitmap(target);
    _draw_syntaxview(wgt, 0, 0, font, &ctx->style); /* builds the caches */
    yd->first_line = yd->line_count / 2;
    for (auto _ : state) _draw_syntaxview(wgt, 0, 0, font, &ctx->style);
    state.counters["lines"] = yd->line_count;
    al_set_target_bitmap(previous);
    al_destroy_bitmap(target);
    k_gui_destroy_ctx(&ctx);
}
BENCHMARK(BM_SyntaxviewFrame)->Arg(10 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
