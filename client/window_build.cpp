/* The steps every rebuilding window takes: see window_build.h. */
#include "window_build.h"

#include "k_gui_ops.h"
#include "k_gui_values.h"

// A NULL text is added as an empty label, so the caller still gets a widget id.
int window_build_label(K_GUI_CTX *ctx, int window, const char *text, float x, float y, float w, float h, int align,
                       const char *tooltip) {
    const int id = k_gui_add_label(ctx, window, text ? text : "", x, y, w, h, align);
    // Only a label that was really added gets the tooltip; a negative id goes back to the caller
    // untouched.
    if (id >= 0 && tooltip && *tooltip) k_gui_widget_set_tooltip(ctx, id, tooltip);
    return id;
}

int window_build_button(K_GUI_CTX *ctx, int window, const char *label, float x, float y, float w, float h, int shape,
                        K_GUI_CLICK_FN fn, void *user_data, const char *tooltip) {
    const int id = k_gui_add_button(ctx, window, label ? label : "", x, y, w, h, shape, fn, user_data);
    if (id >= 0 && tooltip && *tooltip) k_gui_widget_set_tooltip(ctx, id, tooltip);
    return id;
}

void window_build_press(K_GUI_CTX *ctx, int widget) {
    // The bit is or-ed in, so other state bits survive; a button marked earlier keeps its mark
    // too.
    if (K_GUI_WIDGET *w = ctx ? k_gui_get_widget(ctx, widget) : nullptr) w->state |= K_GUI_STATE_FOCUSED;
}

int window_build_line_height(const ALLEGRO_FONT *font) {
    return font ? al_get_font_line_height(font) : WINDOW_BUILD_DEFAULT_LINE_H;
}

int window_build_follow_scroll(K_GUI_CTX *ctx, int scrollbar, int *scroll) {
    if (!ctx || !scroll || scrollbar < 0) return 0;
    // The cast drops any fraction: with *scroll at 3, a position of 3.9 still counts as unmoved
    // and causes no rebuild.
    const int pos = static_cast<int>(k_gui_scrollbar_get_position(ctx, scrollbar));
    if (pos == *scroll) return 0;
    *scroll = pos;
    return 1;
}
