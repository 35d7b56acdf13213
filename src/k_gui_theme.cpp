/* Themes, the metric style, the default font, text measurement and the mouse cursor. */
#include "k_gui_theme.h"

#include <cstring>

#include "k_gui_text.h"

namespace {

ALLEGRO_COLOR rgba(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    return al_map_rgba(r, g, b, a);
}

// Only the alpha is replaced; the colour channels stay as they are. Alpha is a float from 0 to 1
// here, not a byte: 0.78f is about 199 of 255 and 0.86f about 219.
ALLEGRO_COLOR with_alpha(ALLEGRO_COLOR c, float alpha) {
    c.a = alpha;
    return c;
}

/* Built-in selection colour; make_theme always uses it. */
ALLEGRO_COLOR default_selection() { return rgba(50, 100, 200, 120); }

bool allegro_set_system_cursor(ALLEGRO_DISPLAY *display, int system_cursor) {
    return al_set_system_mouse_cursor(display, static_cast<ALLEGRO_SYSTEM_MOUSE_CURSOR>(system_cursor));
}

bool allegro_set_mouse_cursor(ALLEGRO_DISPLAY *display, ALLEGRO_MOUSE_CURSOR *cursor) {
    return al_set_mouse_cursor(display, cursor);
}

// The cursor calls in use, one pair for the whole process. Neither member is ever NULL, because
// k_gui_set_cursor_platform puts Allegro's call in place of a missing one, so the two wrappers
// below call through without a test.
K_GUI_CURSOR_PLATFORM g_cursor_platform = {allegro_set_system_cursor, allegro_set_mouse_cursor};

}  // namespace

// The colours go in as background, border and text, each in the order normal, hover, active; then
// border thickness and the two corner radii. The backgrounds grow more opaque with the state:
// alpha 230, 240, 250.
K_GUI_THEME k_gui_default_theme(void) {
    const ALLEGRO_COLOR white = rgba(255, 255, 255, 255);
    return k_gui_make_theme(rgba(50, 50, 60, 230), rgba(70, 70, 85, 240), rgba(90, 90, 110, 250),
                            rgba(120, 120, 140, 255), rgba(160, 160, 180, 255), rgba(200, 200, 220, 255),
                            rgba(220, 220, 220, 255), white, white, 1.0f, 4.0f, 4.0f);
}

// In the normal state only the text colour shows: background and border are fully transparent and
// the border has no thickness. Hover and active differ from it by a white background of alpha 40
// and 80.
K_GUI_THEME k_gui_default_tb_btn_theme(void) {
    const ALLEGRO_COLOR clear = rgba(0, 0, 0, 0);
    const ALLEGRO_COLOR white = rgba(255, 255, 255, 255);
    K_GUI_THEME t = k_gui_make_theme(clear, rgba(255, 255, 255, 40), rgba(255, 255, 255, 80), clear, clear, clear,
                                     rgba(200, 200, 200, 255), white, white, 0.0f, 2.0f, 2.0f);
    // k_gui_make_theme has already stored the built-in selection colour, so the transparent one
    // has to be set after it.
    t.selection_color = clear;
    return t;
}

// Takes over the theme above and replaces just the hover and active backgrounds with reds, so a
// change to borders, text or corners there shows here too.
K_GUI_THEME k_gui_default_tb_close_theme(void) {
    K_GUI_THEME t = k_gui_default_tb_btn_theme();
    t.bg_hover = rgba(232, 17, 35, 220);
    t.bg_active = rgba(200, 10, 25, 255);
    return t;
}

// s has no initializer, so a member added to K_GUI_STYLE needs its own assignment here. The sizes
// stand on their own; some of the colours are only starting values that k_gui_set_theme derives
// anew from a theme.
K_GUI_STYLE k_gui_default_style(void) {
    K_GUI_STYLE s;
    s.titlebar_h = 28;
    s.min_win_w = 120;
    s.min_win_h = 60;
    s.title_padding = 8;
    s.title_max_w_reserve = 16;
    s.tb_btn_size = 0;
    s.tb_btn_spacing = 2;
    s.tb_btn_right_margin = 4;
    s.tb_btn_glyph_thickness = 1.5f;
    s.scrollbar_size = 12;
    s.scrollbar_thumb_min = 16;
    s.scrollbar_thumb_padding = 2;
    s.scrollbar_thumb_corner_r = 3;
    // These two last until the first k_gui_set_theme, which replaces them with theme colours of
    // nearly the same alpha (200 becomes 0.78, 220 becomes 0.86).
    s.scrollbar_track_color = rgba(40, 40, 50, 200);
    s.scrollbar_thumb_color = rgba(120, 120, 140, 220);
    s.global_scrollbar_size = 14;
    s.global_scrollbar_thumb_min = 20;
    s.global_scrollbar_thumb_padding = 2;
    s.global_scrollbar_thumb_corner_r = 4;
    s.global_scrollbar_border_thickness = 1;
    s.global_scrollbar_track_color = rgba(30, 30, 40, 200);
    s.global_scrollbar_thumb_color = rgba(100, 100, 120, 220);
    s.global_scrollbar_thumb_border_color = rgba(140, 140, 160, 255);
    s.grip_size = 12;
    s.grip_line_thickness = 1;
    // Grip, tooltip and link colours are not derived from the theme: k_gui_set_theme leaves them
    // alone, so a program with its own theme sets them in the style itself.
    s.grip_color = rgba(160, 160, 180, 200);
    s.slider_track_size = 6;
    s.slider_track_corner_r = 3;
    s.slider_track_border_thickness = 1;
    s.slider_handle_min_r = 4;
    s.slider_handle_edge_offset = 2;
    s.slider_handle_border_thickness = 1.5f;
    s.slider_value_label_offset = 8;
    s.tooltip_delay = 0.6f;
    s.tooltip_bg_color = rgba(28, 30, 36, 240);
    s.tooltip_border_color = rgba(110, 115, 130, 255);
    s.tooltip_text_color = rgba(225, 225, 230, 255);
    s.tooltip_max_w = 480;
    s.textarea_padding = 4;
    s.textarea_cursor_width = 2;
    s.textarea_cursor_blink_period = 1.0f;
    s.checkbox_max_size = 20;
    s.checkbox_mark_margin = 4;
    s.checkbox_mark_thickness = 2;
    s.checkbox_label_gap = 10;
    s.checkbox_label_offset = 6;
    s.radio_circle_min_r = 4;
    s.radio_circle_border_thickness = 1.5f;
    s.radio_inner_offset = 3;
    s.radio_label_gap = 6;
    s.listbox_default_item_height = 20;
    s.radiolist_default_item_height = 22;
    s.combobox_max_visible = 6;
    s.dropmenu_max_visible = 12;
    s.item_text_padding = 6;
    s.item_selection_inset = 1;
    s.item_height_pad = 4;
    s.dropdown_arrow_reserve = 16;
    s.dropdown_arrow_thickness = 1.5f;
    s.dropdown_arrow_half_h = 3;
    s.dropdown_arrow_half_w = 5;
    s.dropdown_border_thickness = 1;
    s.shape_mode = K_GUI_SHAPE_MODE_WIDGET;
    s.label_padding = 4;
    s.link_underline_thickness = 1;
    s.link_color_normal = rgba(80, 140, 220, 255);
    s.link_color_hover = rgba(120, 180, 255, 255);
    s.scroll_step = 20;
    s.global_scroll_step = 30;
    s.combobox_max_dropdown_width = 0;
    return s;
}

// The selection colour is no parameter. A caller that wants another one assigns it to the returned
// record, as k_gui_default_tb_btn_theme does. t has no initializer, so each new member needs a
// line here.
K_GUI_THEME k_gui_make_theme(ALLEGRO_COLOR bg_normal, ALLEGRO_COLOR bg_hover, ALLEGRO_COLOR bg_active,
                             ALLEGRO_COLOR border_normal, ALLEGRO_COLOR border_hover, ALLEGRO_COLOR border_active,
                             ALLEGRO_COLOR text_normal, ALLEGRO_COLOR text_hover, ALLEGRO_COLOR text_active,
                             float border_thickness, float corner_rx, float corner_ry) {
    K_GUI_THEME t;
    t.bg_normal = bg_normal;
    t.bg_hover = bg_hover;
    t.bg_active = bg_active;
    t.border_normal = border_normal;
    t.border_hover = border_hover;
    t.border_active = border_active;
    t.text_normal = text_normal;
    t.text_hover = text_hover;
    t.text_active = text_active;
    t.border_thickness = border_thickness;
    t.corner_rx = corner_rx;
    t.corner_ry = corner_ry;
    t.selection_color = default_selection();
    return t;
}

// Copies the theme into the context and derives the scrollbar colours and the text colours of the
// two tb themes from it. Windows and widgets hold copies of their own, so existing ones keep their
// old look until k_gui_apply_theme_all runs.
void k_gui_set_theme(K_GUI_CTX *ctx, const K_GUI_THEME *theme) {
    __k_assert(ctx, return);
    __k_assert(theme, return);
    ctx->theme = *theme;

    K_GUI_STYLE &s = ctx->style;
    s.scrollbar_track_color = with_alpha(theme->bg_normal, 0.78f);
    s.scrollbar_thumb_color = with_alpha(theme->border_normal, 0.86f);
    // The global track is taken from the active background and the other track from the normal
    // one, which keeps the two kinds of scrollbar apart.
    s.global_scrollbar_track_color = with_alpha(theme->bg_active, 0.78f);
    s.global_scrollbar_thumb_color = with_alpha(theme->border_normal, 0.86f);
    s.global_scrollbar_thumb_border_color = with_alpha(theme->text_normal, 0.5f);

    // Only the text colours follow the theme. Backgrounds and borders stay as they were, so the
    // red hover of the close theme survives a theme change.
    for (K_GUI_THEME *tb : {&ctx->tb_btn_theme, &ctx->tb_close_theme}) {
        tb->text_normal = with_alpha(theme->text_normal, 0.8f);
        tb->text_hover = theme->text_hover;
        tb->text_active = theme->text_active;
    }
    /* The canvas scrollbars take their colours from the style at once. */
    ctx->dirty = 1;
}

// Overwrites the theme of every window and widget with the context's, including those given by
// k_gui_widget_set_theme; a program with special widgets sets them again afterwards.
void k_gui_apply_theme_all(K_GUI_CTX *ctx) {
    __k_assert(ctx, return);
    __k_assert(ctx->windows, return);
    list_foreach(node, ctx->windows) {
        auto *win = static_cast<K_GUI_WINDOW *>(node->ptr);
        if (!win) continue;
        win->theme = ctx->theme;
        win->tb_btn_theme = ctx->tb_btn_theme;
        win->tb_close_theme = ctx->tb_close_theme;
        if (!win->widgets) continue;
        list_foreach(wnode, win->widgets) {
            if (auto *wgt = static_cast<K_GUI_WIDGET *>(wnode->ptr)) wgt->theme = ctx->theme;
        }
    }
    ctx->dirty = 1;
}

// The theme is copied, so the caller's record may go away. An unknown id is ignored without a
// redraw.
void k_gui_widget_set_theme(K_GUI_CTX *ctx, int id, const K_GUI_THEME *theme) {
    __k_assert(ctx, return);
    __k_assert(theme, return);
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt) return;
    wgt->theme = *theme;
    ctx->dirty = 1;
}

// Keeps the pointer, not a copy, so the font has to outlive its use by the context. Returns 1, or
// 0 for a NULL context or font, in which case nothing changes.
int k_gui_set_default_font(K_GUI_CTX *ctx, ALLEGRO_FONT *font) {
    __k_assert(ctx, return 0);
    __k_assert(font, return 0);
    ctx->default_font = font;
    // Content extents are taken with a font, so every existing window goes through the call again
    // with the new one.
    if (ctx->windows) {
        list_foreach(node, ctx->windows) {
            if (auto *win = static_cast<K_GUI_WINDOW *>(node->ptr)) _window_content_extent(win, font);
        }
    }
    ctx->dirty = 1;
    return 1;
}

// Asks Allegro directly, past the cache of k_gui_text.h. A NULL font or text gives four zeros, and
// each output may be NULL on its own.
void k_gui_get_text_dimensions(const ALLEGRO_FONT *font, const char *text, int *bbx, int *bby, int *bbw,
                               int *bbh) {
    int x = 0, y = 0, w = 0, h = 0;
    if (font && text) {
        ALLEGRO_USTR_INFO info;
        // al_ref_buffer makes a string that points into text without copying it, so nothing has to
        // be freed. The length is cut first because Allegro would never return from certain byte
        // sequences.
        al_get_ustr_dimensions(font, al_ref_buffer(&info, text, k_gui_text_allegro_length(text, strlen(text))), &x, &y,
                               &w, &h);
    }
    if (bbx) *bbx = x;
    if (bby) *bby = y;
    if (bbw) *bbw = w;
    if (bbh) *bbh = h;
}

/* Cursor */

void k_gui_set_cursor_platform(const K_GUI_CURSOR_PLATFORM *platform) {
    // Each member is chosen on its own, so a record may replace one call and leave the other to
    // Allegro. The pointers are copied; the record need not outlive the call.
    g_cursor_platform.set_system_cursor =
        platform && platform->set_system_cursor ? platform->set_system_cursor : allegro_set_system_cursor;
    g_cursor_platform.set_mouse_cursor =
        platform && platform->set_mouse_cursor ? platform->set_mouse_cursor : allegro_set_mouse_cursor;
}

bool k_gui_platform_set_system_cursor(ALLEGRO_DISPLAY *display, int system_cursor) {
    return g_cursor_platform.set_system_cursor(display, system_cursor);
}

bool k_gui_platform_set_mouse_cursor(ALLEGRO_DISPLAY *display, ALLEGRO_MOUSE_CURSOR *cursor) {
    return g_cursor_platform.set_mouse_cursor(display, cursor);
}

// A custom cursor wins over the system number. What was last shown is remembered in the context,
// so a repeated request costs no platform call.
void k_gui_apply_cursor(K_GUI_CTX *ctx, int system_cursor, ALLEGRO_MOUSE_CURSOR *custom_cursor) {
    __k_assert(ctx, return);
    // With several displays the cursor goes to the one that sent the last event; the context's own
    // display serves until there was one.
    ALLEGRO_DISPLAY *target = ctx->last_event_display ? ctx->last_event_display : ctx->display;
    if (custom_cursor) {
        if (custom_cursor == ctx->cursor_shown_custom) return;
        if (target) k_gui_platform_set_mouse_cursor(target, custom_cursor);
        // cursor_shown keeps the last system number while a custom cursor is up.
        ctx->cursor_shown_custom = custom_cursor;
        return;
    }
    // The number counts only while no custom cursor is up. If number 2 was shown and a custom
    // cursor replaced it, asking for 2 again must still reach the platform.
    if (!ctx->cursor_shown_custom && system_cursor == ctx->cursor_shown) return;
    if (target) k_gui_platform_set_system_cursor(target, system_cursor);
    ctx->cursor_shown_custom = nullptr;
    ctx->cursor_shown = system_cursor;
}

// The wish is stored in any case, even when it is not applied now.
void k_gui_set_cursor(K_GUI_CTX *ctx, int system_cursor, ALLEGRO_MOUSE_CURSOR *custom_cursor) {
    __k_assert(ctx, return);
    ctx->cursor_wanted = system_cursor;
    ctx->cursor_wanted_custom = custom_cursor;
    /* While a drag holds the button the event processing owns the cursor and applies the wish
       when the button comes up. */
    if (!ctx->mouse_down) k_gui_apply_cursor(ctx, system_cursor, custom_cursor);
}

int k_gui_get_cursor(K_GUI_CTX *ctx, ALLEGRO_MOUSE_CURSOR **custom_cursor) {
    // Written out instead of using __k_assert because the output pointer has to be set as well
    // before returning.
    if (!ctx) {
        k_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "ctx", __LINE__, __FILE__);
        if (custom_cursor) *custom_cursor = nullptr;
        return K_GUI_CURSOR_DEFAULT;
    }
    // Reports what is shown, not what is wanted; the two differ during a drag. When the custom
    // pointer is not NULL, the returned number is only the system cursor from before it.
    if (custom_cursor) *custom_cursor = ctx->cursor_shown_custom;
    return ctx->cursor_shown;
}
