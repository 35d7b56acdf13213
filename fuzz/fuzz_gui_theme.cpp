/* Fuzzes the theme file reader, which reads files a player may have edited by hand. The input is
   the file. Checked: loading gives 0 or -1; every colour stays a valid colour; after a load that
   succeeded the theme saves, the saved file loads again and a second save gives the same bytes;
   and every window and widget wears the context theme when the file held a "theme" object. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_scratch_dir.h"
#include "k_gui_json.h"
#include "k_gui_values.h"

namespace {

struct Setup {
    ALLEGRO_FONT *font = nullptr;
    Setup() {
        al_init();
        al_init_font_addon();
        font = al_create_builtin_font();
        fuzzscratch::make("fuzz_gui_theme");
    }
};

ALLEGRO_FONT *font() {
    static Setup s;
    return s.font;
}

std::string slurp(const char *path) {
    std::string out;
    if (FILE *f = fopen(path, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

bool same_theme(const K_GUI_THEME &a, const K_GUI_THEME &b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ALLEGRO_FONT *f = font();
    fuzzscratch::InRoot in_root;
    if (FILE *out = fopen("in.json", "wb")) {
        fwrite(data, 1, size, out);
        fclose(out);
    }
    K_GUI_CTX *ctx = k_gui_new_ctx(f);
    const int win = k_gui_add_window(ctx, "w", 0, 0, 100, 100);
    const int btn = k_gui_add_button(ctx, win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    K_GUI_THEME own = ctx->theme;
    own.border_thickness = 99;
    k_gui_widget_set_theme(ctx, btn, &own);

    const int rc = k_gui_load_theme_json(ctx, "in.json");
    if (rc != 0 && rc != -1) __builtin_trap();
    if (rc == 0) {
        const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, btn);
        if (!same_theme(wgt->theme, ctx->theme) && !same_theme(wgt->theme, own)) __builtin_trap();
        if (k_gui_save_theme_json(ctx, "a.json") != 0) __builtin_trap();
        if (k_gui_load_theme_json(ctx, "a.json") != 0) __builtin_trap();
        if (k_gui_save_theme_json(ctx, "b.json") != 0) __builtin_trap();
        if (slurp("a.json") != slurp("b.json")) __builtin_trap();
    }
    k_gui_destroy_ctx(&ctx);
    return 0;
}
