/* Fuzzes the syntaxview, which shows texts from outside (HTTP messages, JSON, XML, YAML, scripts,
   diffs) in any of its colouring modes. The first byte picks the mode and a pointer position,
   the rest is the text (a C string: it ends at its first zero byte). Checked: every line's runs
   cover the line in order with known roles and never split a character of a valid UTF-8 text;
   the line cache agrees with a count of the line feeds; offsets under a point stay inside the
   text on character boundaries; selections copy the selected bytes; painting into a small
   memory bitmap returns. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "k_gui_syntaxview.h"
#include "k_str_utils.h"

namespace {

struct Fixture {
    ALLEGRO_FONT *font = nullptr;
    K_GUI_CTX *ctx = nullptr;
    int id = -1;
    ALLEGRO_BITMAP *target = nullptr;
    Fixture() {
        al_init();
        al_init_font_addon();
        al_init_primitives_addon();
        font = al_create_builtin_font();
        ctx = k_gui_new_ctx(font);
        const int win = k_gui_add_window(ctx, "fuzz", 0, 0, 200, 200);
        id = k_gui_add_syntaxview(ctx, win, 2, 2, 90, 60, 0);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        target = al_create_bitmap(100, 80);
        al_set_target_bitmap(target);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

struct Runs {
    const char *line;
    int next = 0;
    bool valid;
};

bool check_run(int start, int length, int role, void *user) {
    auto *r = static_cast<Runs *>(user);
    if (start != r->next || length <= 0) __builtin_trap();
    if (role < K_GUI_SYNTAX_ROLE_TEXT || role > K_GUI_SYNTAX_ROLE_REMOVED) __builtin_trap();
    if (r->valid && continuation(static_cast<unsigned char>(r->line[start]))) __builtin_trap();
    r->next = start + length;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Fixture &f = fixture();
    const int mode = data[0] & 7;
    const float px = static_cast<float>(data[0] >> 3) * 4;
    const std::string text(reinterpret_cast<const char *>(data + 1), strnlen(reinterpret_cast<const char *>(data + 1), size - 1));
    k_gui_syntaxview_set_text(f.ctx, f.id, text.c_str());
    k_gui_syntaxview_set_mode(f.ctx, f.id, mode);
    K_GUI_WIDGET *wgt = k_gui_get_widget(f.ctx, f.id);
    auto *yd = static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data);
    const bool valid = k_str_is_valid_utf8(text.data(), text.size()) == TRUE;

    const int feeds = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    if (k_gui_syntaxview_get_line_count(f.ctx, f.id) != (text.empty() ? 0 : feeds + 1)) __builtin_trap();
    size_t s = 0, expect = 0;
    int n = 0, k = 0;
    for (; _syntaxview_line(yd, k, &s, &n); k++) {
        if (s != expect || s + static_cast<size_t>(n) > text.size()) __builtin_trap();
        const size_t nl = text.find('\n', s);
        expect = nl == std::string::npos ? text.size() + 1 : nl + 1;
        Runs runs{text.data() + s, 0, valid};
        _syntax_tokenize_line(mode, text.data() + s, n, k, yd->header_end, check_run, &runs);
        if (runs.next != n) __builtin_trap();
    }
    if (k != yd->line_count) __builtin_trap();

    for (float py : {0.0f, 7.0f, 25.0f, 59.0f}) {
        const int off = _syntaxview_offset_at(yd, f.font, 2 + px, 2 + py, 2, 2, 4);
        if (off < 0 || static_cast<size_t>(off) > text.size()) __builtin_trap();
        if (valid && static_cast<size_t>(off) < text.size() && continuation(static_cast<unsigned char>(text[off])))
            __builtin_trap();
    }
    const int len = static_cast<int>(text.size());
    k_gui_syntaxview_set_selection(f.ctx, f.id, len / 3, len);
    if (char *sel = k_gui_syntaxview_get_selected_text(f.ctx, f.id)) {
        if (text.compare(static_cast<size_t>(len / 3), std::string::npos, sel) != 0) __builtin_trap();
        free(sel);
    }
    k_gui_syntaxview_scroll_to_offset(f.ctx, f.id, len / 2);
    _draw_syntaxview(wgt, 0, 0, f.font, &f.ctx->style);
    return 0;
}
