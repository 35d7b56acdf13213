/* Fuzzes the layout file reader, which reads a file the client wrote at its last run and a
   player may have edited. The input is the file, loaded into a program with an open and a closed
   window holding a keyed datagrid and splitpane, at a display of 1000 x 800. Checked: the load
   gives 0 or -1; every window's rectangle is finite, and an existing window lies on the display
   with a size of 20 to the display's; windows made afterwards from pending entries are finite;
   the grid's columns stay a permutation and the splitpane's ratio within its limits once the
   keys are set; the layout then saves and the saved file loads. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_scratch_dir.h"
#include "k_gui_canvas.h"
#include "k_gui_layout.h"
#include "k_gui_values.h"

namespace {

struct Setup {
    ALLEGRO_FONT *font = nullptr;
    Setup() {
        al_init();
        al_init_font_addon();
        font = al_create_builtin_font();
        fuzzscratch::make("fuzz_gui_layout");
    }
};

ALLEGRO_FONT *font() {
    static Setup s;
    return s.font;
}

bool finite_rect(const K_GUI_WINDOW *w) {
    return std::isfinite(w->x) && std::isfinite(w->y) && std::isfinite(w->w) && std::isfinite(w->h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ALLEGRO_FONT *f = font();
    fuzzscratch::InRoot in_root;
    if (FILE *out = fopen("in.json", "wb")) {
        fwrite(data, 1, size, out);
        fclose(out);
    }
    K_GUI_CTX *ctx = k_gui_new_ctx(f);
    k_gui_set_display_size(ctx, 1000, 800);
    const int a = k_gui_add_window(ctx, "A", 100, 50, 300, 200);
    const int grid = k_gui_add_datagrid(ctx, a, 0, 0, 200, 100, nullptr, nullptr);
    for (const char *t : {"c0", "c1", "c2"}) k_gui_datagrid_add_column(ctx, grid, t, 50);
    const int split = k_gui_add_splitpane(ctx, a, 0, 100, 200, 50, 0, 0.3f, nullptr, nullptr);
    const int b = k_gui_add_window(ctx, "B", 10, 10, 100, 100);
    k_gui_close_window(ctx, b);

    const int rc = k_gui_load_layout_json(ctx, "in.json");
    if (rc != 0 && rc != -1) __builtin_trap();
    for (int id : {a, b}) {
        const K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
        if (!finite_rect(w) || w->x < 0 || w->x > 1000 || w->y < 0 || w->y > 800 || w->w < 20 || w->w > 1000 ||
            w->h < 20 || w->h > 800 || w->x + w->w > 1000 || w->y + w->h > 800)
            __builtin_trap();
    }
    /* Every pending title gets its window. */
    std::vector<std::string> titles;
    for (int i = 0; i < ctx->pending_layout_count; i++) titles.push_back(ctx->pending_layout[i].title);
    for (const std::string &t : titles) {
        const int id = k_gui_add_window(ctx, t.c_str(), 5, 5, 50, 50);
        const K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
        if (w && (!finite_rect(w) || !(w->state & K_GUI_WSTATE_OPEN))) __builtin_trap();
    }
    k_gui_open_window(ctx, a);
    k_gui_widget_set_key(ctx, grid, "grid");
    k_gui_widget_set_key(ctx, split, "split");
    bool seen[3] = {};
    for (int pos = 0; pos < 3; pos++) {
        const int c = k_gui_datagrid_get_column_at(ctx, grid, pos);
        if (c < 0 || c > 2 || seen[c]) __builtin_trap();
        seen[c] = true;
    }
    const float ratio = k_gui_splitpane_get_ratio(ctx, split);
    if (!(ratio >= K_GUI_SPLITPANE_MIN_RATIO && ratio <= K_GUI_SPLITPANE_MAX_RATIO)) __builtin_trap();
    if (k_gui_save_layout_json(ctx, "out.json") != 0) __builtin_trap();
    if (k_gui_load_layout_json(ctx, "out.json") != 0) __builtin_trap();
    k_gui_destroy_ctx(&ctx);
    return 0;
}
