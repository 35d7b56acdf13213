/* Drawing a 50 KB guide page per frame into an 800 x 600 view (a memory bitmap, the built-in
   font) as the markdown view does, against al_draw_multiline_text of the page's plain text into
   the same view: the cost of laying out every line and drawing the visible ones. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <cstdlib>
#include <string>

#include "k_gui_markdown.h"
#include "k_markdown.h"
#include "markdown_docs.h"

namespace {

struct View {
    ALLEGRO_FONT *font = nullptr;
    ALLEGRO_BITMAP *target = nullptr;
    View() {
        al_init();
        al_init_font_addon();
        al_init_primitives_addon();
        font = al_create_builtin_font();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        target = al_create_bitmap(800, 600);
    }
};

View &view() {
    static View v;
    return v;
}

void BM_MarkdownDrawPage50k(benchmark::State &state) {
    View &v = view();
    const std::string page = kbench::markdown_guide(50 * 1024);
    K_GUI_MARKDOWN_FONTS fonts{};
    fonts.regular = v.font;
    K_GUI_MARKDOWN_STYLE style{};
    k_gui_markdown_style_default(&style, al_map_rgb(230, 230, 230), al_map_rgb(20, 20, 20), 8);
    al_set_target_bitmap(v.target);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(20, 20, 20));
        benchmark::DoNotOptimize(k_gui_markdown_draw_selected(&fonts, &style, 4, 4, 780, page.c_str(), 100, 400,
                                                              al_map_rgb(50, 100, 200)));
    }
}
BENCHMARK(BM_MarkdownDrawPage50k)->Unit(benchmark::kMillisecond);

void BM_AllegroMultilinePlain50k(benchmark::State &state) {
    View &v = view();
    const std::string page = kbench::markdown_guide(50 * 1024);
    size_t len = 0;
    char *plain = k_markdown_plain_text(page.data(), page.size(), K_MARKDOWN_VIEW_FLAGS, &len);
    al_set_target_bitmap(v.target);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(20, 20, 20));
        al_draw_multiline_text(v.font, al_map_rgb(230, 230, 230), 4, 4, 780, 8, 0, plain);
    }
    free(plain);
}
BENCHMARK(BM_AllegroMultilinePlain50k)->Unit(benchmark::kMillisecond);

}  // namespace
