/* Fuzzes textarea editing and the text hit tests, which take pastes from other programs and
   labels holding chat lines and server-sent names. The first byte picks one or several lines and
   the maximum length; then each operation is one byte (a key with its modifiers, a typed code
   point of the next three bytes, a paste of the next bytes up to a zero byte, or a pointer) until
   the input ends. Checked after every step: the text is well-formed UTF-8 of at most max_len
   bytes with no line feed on one line, caret and selection lie on character boundaries; and the
   pasted bytes, as label texts, give hit offsets on boundaries of the text (or -1 for none). */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "k_gui_internal.h"
#include "k_str_utils.h"

namespace {

struct Setup {
    ALLEGRO_FONT *font = nullptr;
    Setup() {
        al_init();
        al_init_font_addon();
        font = al_create_builtin_font();
    }
};

ALLEGRO_FONT *font() {
    static Setup s;
    return s.font;
}

bool on_boundary(const char *text, size_t length, size_t at) {
    if (at > length) return false;
    if (at == length) return true;
    const unsigned char c = static_cast<unsigned char>(text[at]);
    return c < 0x80 || c > 0xBF;
}

void check_textarea(const K_GUI_TEXTAREA_DATA *td) {
    if (td->length > td->max_len || strlen(td->text) != td->length) __builtin_trap();
    if (!k_str_is_valid_utf8(td->text, td->length)) __builtin_trap();
    if (!td->multiline && memchr(td->text, '\n', td->length)) __builtin_trap();
    if (!on_boundary(td->text, td->length, td->caret) || !on_boundary(td->text, td->length, td->sel_anchor) ||
        !on_boundary(td->text, td->length, td->sel_end))
        __builtin_trap();
}

void check_label(const std::string &text, float px, float py) {
    K_GUI_LABEL_DATA lb{};
    k_gui_copy_text(lb.text, sizeof lb.text, text.c_str());
    lb.sel_anchor = lb.sel_caret = -1;
    const size_t n = strlen(lb.text);
    const bool valid = k_str_is_valid_utf8(lb.text, n);
    auto check = [&](int at) {
        if (at < -1 || at > static_cast<int>(n)) __builtin_trap();
        if (valid && at >= 0 && !on_boundary(lb.text, n, static_cast<size_t>(at))) __builtin_trap();
    };
    check(_label_offset_at_x(&lb, font(), px));
    for (int align = 0; align < 3; align++) {
        lb.align = align;
        check(_label_offset_at_point(&lb, font(), 0, 0, 120, 60, 4, px, py));
    }
    lb.align = K_GUI_ALIGN_BLOCK;
    check(_label_block_offset_at_point(&lb, font(), 1 + px / 4, 4, 2, 0, px, py));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || !font()) return 0;
    K_GUI_CTX *ctx = k_gui_new_ctx(font());
    if (!ctx) return 0;
    const int win = k_gui_add_window(ctx, "fuzz", 0, 0, 400, 300);
    const int id = k_gui_add_textarea(ctx, win, 0, 0, 96, 60, data[0] & 1, (data[0] >> 1) % 80, nullptr, nullptr);
    K_GUI_WIDGET *w = k_gui_get_widget(ctx, id);
    if (!w) {
        k_gui_destroy_ctx(&ctx);
        return 0;
    }
    auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(w->data);
    static const int keys[] = {ALLEGRO_KEY_BACKSPACE, ALLEGRO_KEY_DELETE, ALLEGRO_KEY_HOME, ALLEGRO_KEY_END,
                               ALLEGRO_KEY_LEFT,      ALLEGRO_KEY_RIGHT,  ALLEGRO_KEY_UP,   ALLEGRO_KEY_DOWN,
                               ALLEGRO_KEY_ENTER,     ALLEGRO_KEY_A};
    size_t i = 1;
    while (i < size) {
        const uint8_t op = data[i++];
        ALLEGRO_KEYBOARD_EVENT ev{};
        ev.modifiers = (op >> 6) & 1 ? ALLEGRO_KEYMOD_SHIFT : 0;
        switch (op & 3) {
            case 0:
                ev.keycode = keys[(op >> 2) % 10];
                if (ev.keycode == ALLEGRO_KEY_A) ev.modifiers |= ALLEGRO_KEYMOD_CTRL;
                _textarea_handle_key(w, &ev, font(), 4, 12, ctx);
                break;
            case 1: {
                int32_t c = 0;
                for (int k = 0; k < 3 && i < size; k++) c = c << 8 | data[i++];
                ev.unichar = (op & 0x80) ? -c : c;
                _textarea_handle_key(w, &ev, font(), 4, 12, ctx);
                break;
            }
            case 2: {
                const size_t n = strnlen(reinterpret_cast<const char *>(data + i), size - i);
                const std::string paste(reinterpret_cast<const char *>(data + i), n);
                i += n + 1;
                _textarea_insert_text(w, td, paste.c_str());
                check_label(paste, static_cast<float>(op), static_cast<float>(op >> 2));
                break;
            }
            default: {
                const float px = static_cast<float>(op >> 2) * 3, py = static_cast<float>(i % 7) * 9;
                const size_t at = _textarea_offset_at(td, font(), px, py, 0, 0, 96, 60, 4, 12);
                if (!on_boundary(td->text, td->length, at)) __builtin_trap();
                td->caret = td->sel_end = at;
                break;
            }
        }
        check_textarea(td);
    }
    k_gui_destroy_ctx(&ctx);
    return 0;
}
