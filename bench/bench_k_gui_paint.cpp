/* Painting per frame into an 800 x 600 view (a memory bitmap) with DejaVu Sans 16: a listbox of
   10,000 items scrolled to its middle, against al_draw_text of the same visible strings at the
   same places in one held batch (the goal: within 1.5 times); and a focused multi-line textarea
   of 4 KB and of 64 KB, against al_draw_multiline_text of the same text at the same width. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_check.h"
#include "k_gui_internal.h"

namespace {

// The middle of the list, 5000, is the first visible row in both list benchmarks, so they put the
// same strings on screen.
constexpr int ITEMS = 10000;
// With ROW at 20, a height of 400 shows 20 rows, which is the number the reference draws.
constexpr float LIST_W = 300, LIST_H = 400;
constexpr float ROW = 20; /* the listbox's default item height, above the font's line height */

// al_init comes before the addons, and the font addon before the TTF one that builds on it. The
// bitmap flag is set before al_create_bitmap because it affects only bitmaps made afterwards. The
// font stays null when the file cannot be loaded, so each benchmark tests it first.
struct View {
    ALLEGRO_FONT *font = nullptr;
    ALLEGRO_BITMAP *target = nullptr;
    View() {
        al_init();
        al_init_font_addon();
        al_init_ttf_addon();
        al_init_primitives_addon();
        font = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 16, 0);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        target = al_create_bitmap(800, 600);
    }
};

// Built on the first call and then shared, so the font is loaded once for all the benchmarks here.
View &view() {
    static View v;
    return v;
}

// Zero padding keeps the captions the same length: 5000 gives "Item 05000 of the inventory", 27
// characters, well inside the buffer.
std::string item_text(int i) {
    char buf[64];
    snprintf(buf, sizeof buf, "Item %05d of the inventory", i);
    return buf;
}

/* A context with one window holding the widget under test; the window is never drawn itself. */
struct Scene {
    // Must stay declared above win: members are initialised in declaration order, and the window
    // is added to this context.
    K_GUI_CTX *ctx;
    int win;
    explicit Scene(ALLEGRO_FONT *font) : ctx(k_gui_new_ctx(font)), win(k_gui_add_window(ctx, "bench", 0, 0, 800, 600)) {}
    ~Scene() { k_gui_destroy_ctx(&ctx); }
};

void BM_GuiListbox10kPaint(benchmark::State &state) {
    View &v = view();
    if (!v.font) {
        bench_skip_absent(state, "DejaVuSans.ttf is not installed (fonts-dejavu-core)");
        return;
    }
    Scene s(v.font);
    const int id = k_gui_add_listbox(s.ctx, s.win, 20, 20, LIST_W, LIST_H, K_GUI_SELECT_SINGLE, nullptr, nullptr);
    for (int i = 0; i < ITEMS; i++) k_gui_listbox_add_item(s.ctx, id, item_text(i).c_str());
    // Item 5003 is the fourth row on screen once the list starts at 5000, so each frame also
    // paints a selected row.
    k_gui_listbox_set_selected(s.ctx, id, ITEMS / 2 + 3, 1);
    K_GUI_WIDGET *w = k_gui_get_widget(s.ctx, id);
    auto *ld = static_cast<K_GUI_LISTBOX_DATA *>(w->data);
    // Scrolls by writing the field directly, with no input events. The cast above holds because
    // the id came from k_gui_add_listbox.
    ld->first_visible = ITEMS / 2;
    al_set_target_bitmap(v.target);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(20, 20, 20));
        _draw_widget(w, 0, 0, v.font, &s.ctx->style, 0);
    }
}
BENCHMARK(BM_GuiListbox10kPaint)->Unit(benchmark::kMicrosecond);

void BM_AllegroListRowsReference(benchmark::State &state) {
    View &v = view();
    if (!v.font) {
        bench_skip_absent(state, "DejaVuSans.ttf is not installed (fonts-dejavu-core)");
        return;
    }
    const float lh = static_cast<float>(al_get_font_line_height(v.font));
    const int rows = static_cast<int>(LIST_H / ROW);
    std::vector<std::string> texts;
    // The strings for items 5000 to 5019 are made before the loop, so formatting them is not
    // timed.
    for (int i = 0; i < rows; i++) texts.push_back(item_text(ITEMS / 2 + i));
    al_set_target_bitmap(v.target);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(20, 20, 20));
        // While drawing is held, Allegro gathers the glyphs into a batch; releasing the hold
        // inside the loop makes each iteration pay for its own output.
        al_hold_bitmap_drawing(true);
        // The text is centred in its row: with a line height of 16, row 3 is drawn at y = 20 + 60
        // + 2 = 82.
        for (int i = 0; i < rows; i++)
            al_draw_text(v.font, al_map_rgb(220, 220, 220), 20 + 6, 20 + static_cast<float>(i) * ROW + (ROW - lh) / 2, 0,
                         texts[static_cast<size_t>(i)].c_str());
        al_hold_bitmap_drawing(false);
    }
}
BENCHMARK(BM_AllegroListRowsReference)->Unit(benchmark::kMicrosecond);

/* Prose with a line feed every few sentences, about n bytes. */
std::string prose(size_t n) {
    // The 14 entries must match the modulus used to pick a word below.
    static const char *const words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dogs", "while",
                                        "wizards", "brew", "potions", "in", "Kestova"};
    std::string s;
    for (size_t i = 0; s.size() < n; i++) {
        // Without the i / 3 term the index would only alternate between 0 and 7; with it, i = 0,
        // 1, 2, 3 picks 0, 7, 0, 8, and later words drift through the table.
        s += words[(i * 7 + i / 3) % 14];
        s += i % 23 == 22 ? "\n" : " ";
    }
    // The loop stops at or past n, so the cut makes the length exact, even in the middle of a
    // word.
    s.resize(n);
    return s;
}

void textarea_paint(benchmark::State &state, size_t bytes) {
    View &v = view();
    if (!v.font) {
        bench_skip_absent(state, "DejaVuSans.ttf is not installed (fonts-dejavu-core)");
        return;
    }
    Scene s(v.font);
    const std::string text = prose(bytes);
    const int id = k_gui_add_textarea(s.ctx, s.win, 20, 20, 400, 300, 1, bytes, nullptr, nullptr);
    k_gui_textarea_set_text(s.ctx, id, text.c_str());
    K_GUI_WIDGET *w = k_gui_get_widget(s.ctx, id);
    // Focus is set by hand, as no event reaches the widget here, so the frame is painted in its
    // focused state.
    w->state = K_GUI_STATE_FOCUSED;
    al_set_target_bitmap(v.target);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(20, 20, 20));
        _draw_widget(w, 0, 0, v.font, &s.ctx->style, 0);
    }
    // Counts the whole text for each frame, visible or not, as the reference does, so the two
    // rates can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void multiline_reference(benchmark::State &state, size_t bytes) {
    View &v = view();
    if (!v.font) {
        bench_skip_absent(state, "DejaVuSans.ttf is not installed (fonts-dejavu-core)");
        return;
    }
    // prose uses no random source, so the same size gives the very text that the textarea shows.
    const std::string text = prose(bytes);
    const float lh = static_cast<float>(al_get_font_line_height(v.font));
    al_set_target_bitmap(v.target);
    for (auto _ : state) {
        al_clear_to_color(al_map_rgb(20, 20, 20));
        // The text starts 4 pixels inside the textarea's corner at 20, 20, and its width is 400
        // less 4 on each side, 392.
        al_draw_multiline_text(v.font, al_map_rgb(220, 220, 220), 24, 24, 392, lh, 0, text.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_GuiTextarea4kPaint(benchmark::State &state) { textarea_paint(state, 4 * 1024); }
void BM_AllegroMultiline4kReference(benchmark::State &state) { multiline_reference(state, 4 * 1024); }
void BM_GuiTextarea64kPaint(benchmark::State &state) { textarea_paint(state, 64 * 1024); }
void BM_AllegroMultiline64kReference(benchmark::State &state) { multiline_reference(state, 64 * 1024); }
BENCHMARK(BM_GuiTextarea4kPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllegroMultiline4kReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GuiTextarea64kPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllegroMultiline64kReference)->Unit(benchmark::kMicrosecond);

}  // namespace
