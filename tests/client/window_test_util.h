/* For tests of the in-game windows without a display: the windows and widgets a context holds,
   widgets found by kind and text, and user actions played by calling the callbacks the toolkit
   would call (a click, a slider drag, an edit, a scrollbar move). */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k_gui.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "k_test_support.h"

namespace wintest {

inline int window_count(const K_GUI_CTX *ctx) { return static_cast<int>(ctx->windows->nb_items); }

inline std::vector<K_GUI_WIDGET *> widgets(K_GUI_CTX *ctx, int window, int kind = 0) {
    std::vector<K_GUI_WIDGET *> out;
    K_GUI_WINDOW *w = k_gui_get_window(ctx, window);
    if (!w) return out;
    list_foreach(node, w->widgets) {
        K_GUI_WIDGET *wgt = static_cast<K_GUI_WIDGET *>(node->ptr);
        if (!kind || wgt->type == kind) out.push_back(wgt);
    }
    return out;
}

inline std::string text_of(const K_GUI_WIDGET *w) {
    if (!w || !w->data) return "";
    if (w->type == K_GUI_KIND_LABEL) return static_cast<const K_GUI_LABEL_DATA *>(w->data)->text;
    if (w->type == K_GUI_KIND_BUTTON) return static_cast<const K_GUI_BUTTON_DATA *>(w->data)->label;
    if (w->type == K_GUI_KIND_TEXTAREA) return static_cast<const K_GUI_TEXTAREA_DATA *>(w->data)->text;
    return "";
}

/* The first widget of the kind whose text is text (or begins with it, when prefix). */
inline K_GUI_WIDGET *find(K_GUI_CTX *ctx, int window, int kind, const std::string &text, bool prefix = false) {
    for (K_GUI_WIDGET *w : widgets(ctx, window, kind)) {
        const std::string t = text_of(w);
        if (prefix ? t.rfind(text, 0) == 0 : t == text) return w;
    }
    return nullptr;
}
inline K_GUI_WIDGET *label(K_GUI_CTX *ctx, int window, const std::string &text, bool prefix = false) {
    return find(ctx, window, K_GUI_KIND_LABEL, text, prefix);
}
inline K_GUI_WIDGET *button(K_GUI_CTX *ctx, int window, const std::string &text) {
    return find(ctx, window, K_GUI_KIND_BUTTON, text);
}
inline std::vector<std::string> label_texts(K_GUI_CTX *ctx, int window) {
    std::vector<std::string> out;
    for (K_GUI_WIDGET *w : widgets(ctx, window, K_GUI_KIND_LABEL)) out.push_back(text_of(w));
    return out;
}

/* A keyboard event of the type (down, char, up) for the keycode. */
inline ALLEGRO_EVENT key_event(int type, int keycode) {
    ALLEGRO_EVENT e{};
    e.type = static_cast<ALLEGRO_EVENT_TYPE>(type);
    e.keyboard.keycode = keycode;
    return e;
}
inline ALLEGRO_EVENT key_down(int keycode) { return key_event(ALLEGRO_EVENT_KEY_DOWN, keycode); }

/* What the toolkit does on a click of the button, a drag of the slider, an edit, a scroll. */
inline void click(K_GUI_CTX *ctx, int id) {
    K_GUI_WIDGET *b = k_gui_get_widget(ctx, id);
    ASSERT_NE(b, nullptr) << "no widget " << id;
    ASSERT_EQ(b->type, K_GUI_KIND_BUTTON);
    K_GUI_BUTTON_DATA *d = static_cast<K_GUI_BUTTON_DATA *>(b->data);
    ASSERT_NE(d->on_click, nullptr);
    d->on_click(id, d->on_click_data);
}
inline void click(K_GUI_CTX *ctx, const K_GUI_WIDGET *w) {
    ASSERT_NE(w, nullptr);
    click(ctx, w->id);
}
inline void slide(K_GUI_CTX *ctx, int id, double value) {
    K_GUI_WIDGET *s = k_gui_get_widget(ctx, id);
    ASSERT_NE(s, nullptr);
    K_GUI_SLIDER_DATA *d = static_cast<K_GUI_SLIDER_DATA *>(s->data);
    d->value = value;
    d->on_change(id, value, d->on_change_data);
}
inline void edit(K_GUI_CTX *ctx, int id, const char *text) {
    k_gui_textarea_set_text(ctx, id, text);
    K_GUI_WIDGET *t = k_gui_get_widget(ctx, id);
    ASSERT_NE(t, nullptr);
    K_GUI_TEXTAREA_DATA *d = static_cast<K_GUI_TEXTAREA_DATA *>(t->data);
    d->on_change(id, d->text, d->on_change_data);
}
inline void scroll(K_GUI_CTX *ctx, int id, double position) {
    k_gui_scrollbar_set_position(ctx, id, position);
    K_GUI_WIDGET *s = k_gui_get_widget(ctx, id);
    ASSERT_NE(s, nullptr);
    K_GUI_SCROLLBAR_DATA *d = static_cast<K_GUI_SCROLLBAR_DATA *>(s->data);
    d->on_scroll(id, position, d->on_scroll_data);
}

/* What the windows told the player while it lives, read from the log the real calls write: the
   notices (combat_hud_notice, as shown) and the sound effects asked for (sfx_play, as
   "path gain pan"). */
class Heard {
public:
    Heard() : log_(LOG_DEBUG) {}
    std::vector<std::string> notices() const { return after("->combat_hud_notice:", "notice: "); }
    std::vector<std::string> sounds() const { return after("->sfx_play:", "sfx: play "); }
    const ktest::LogCapture &log() const { return log_; }

private:
    std::vector<std::string> after(const std::string &where, const std::string &lead) const {
        std::vector<std::string> out;
        for (const std::string &line : log_.lines()) {
            const size_t at = line.find(where);
            const size_t text = at == std::string::npos ? at : line.find(lead, at);
            if (text != std::string::npos) out.push_back(line.substr(text + lead.size()));
        }
        return out;
    }
    ktest::LogCapture log_;
};

}  // namespace wintest
