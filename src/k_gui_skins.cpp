/* Skin setters, textarea helpers and text fitting: see k_gui_skins.h. */
#include "k_gui_skins.h"

#include <algorithm>

#include "k_gui_hit.h"
#include "k_gui_text.h"

namespace {

/* The kind data of a widget of that kind, or NULL after the setter's WARNING line. */
template <typename T>
T *skin_target(K_GUI_CTX *ctx, int id, int kind, const char *func, const char *kind_name) {
    // One lookup covers a wrong kind and missing kind data, so each setter needs just a NULL test.
    // Setters pass their own __func__, which puts the setter's name in the log line.
    T *data = _widget_kind_data<T>(ctx, id, kind);
    if (!data) k_log(LOG_WARNING, "%s: widget %d is not a %s", func, id, kind_name);
    return data;
}

// Only raises the flag; nothing is drawn here. ctx is not tested, so call it after a window or
// widget has been found in it.
void redraw(K_GUI_CTX *ctx) { ctx->dirty = 1; }

// Can still be NULL when neither the widget nor the context has a font;
// k_gui_textarea_scroll_to_offset tests for that.
const ALLEGRO_FONT *widget_font(K_GUI_CTX *ctx, const K_GUI_WIDGET *wgt) {
    return wgt->font ? wgt->font : ctx->default_font;
}

/* The start of the character that offset falls in, stepping characters by their lead byte from
   the start as the editing code does. */
size_t char_start_at(const char *text, size_t length, size_t offset) {
    size_t at = 0;
    while (at < offset) {
        const size_t next = _utf8_step_forward(text, length, at);
        // A step that makes no progress would loop forever, and one that passes offset means
        // offset lies inside this character. For a one-byte character followed by a two-byte one,
        // offset 2 gives 1.
        if (next <= at || next > offset) break;
        at = next;
    }
    return at;
}

}  // namespace

void k_gui_window_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *titlebar, int bitmap_mode) {
    // Windows are looked up by their own function rather than through skin_target; a NULL ctx
    // takes the same warning path as an unknown id.
    K_GUI_WINDOW *win = ctx ? k_gui_get_window(ctx, id) : nullptr;
    if (!win) {
        k_log(LOG_WARNING, "k_gui_window_set_bitmaps: window %d not found", id);
        return;
    }
    win->bg_bitmap = bg;
    win->titlebar_bitmap = titlebar;
    win->bitmap_mode = bitmap_mode;
    redraw(ctx);
}

void k_gui_slider_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *fill,
                              ALLEGRO_BITMAP *handle, ALLEGRO_BITMAP *handle_hover, ALLEGRO_BITMAP *handle_pressed) {
    auto *sd = skin_target<K_GUI_SLIDER_DATA>(ctx, id, K_GUI_KIND_SLIDER, __func__, "slider");
    // A wrong id ends here, already logged, with neither the bitmaps nor the dirty flag touched.
    // The other widget setters follow the same pattern.
    if (!sd) return;
    sd->bitmap_track = track;
    sd->bitmap_fill = fill;
    sd->bitmap_handle = handle;
    sd->bitmap_handle_hover = handle_hover;
    sd->bitmap_handle_pressed = handle_pressed;
    redraw(ctx);
}

void k_gui_scrollbar_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *thumb,
                                 ALLEGRO_BITMAP *thumb_hover, ALLEGRO_BITMAP *thumb_pressed) {
    auto *sb = skin_target<K_GUI_SCROLLBAR_DATA>(ctx, id, K_GUI_KIND_SCROLLBAR, __func__, "scrollbar");
    if (!sb) return;
    sb->bitmap_track = track;
    sb->bitmap_thumb = thumb;
    sb->bitmap_thumb_hover = thumb_hover;
    sb->bitmap_thumb_pressed = thumb_pressed;
    redraw(ctx);
}

// A single hover bitmap is stored, not one for each checked state.
void k_gui_checkbox_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *unchecked, ALLEGRO_BITMAP *checked,
                                ALLEGRO_BITMAP *hover) {
    auto *cd = skin_target<K_GUI_CHECKBOX_DATA>(ctx, id, K_GUI_KIND_CHECKBOX, __func__, "checkbox");
    if (!cd) return;
    cd->bitmap_unchecked = unchecked;
    cd->bitmap_checked = checked;
    cd->bitmap_hover = hover;
    redraw(ctx);
}

// Goes through skin_target and so warns on a wrong id, unlike the textarea operations further
// down.
void k_gui_textarea_set_bitmap(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap) {
    auto *td = skin_target<K_GUI_TEXTAREA_DATA>(ctx, id, K_GUI_KIND_TEXTAREA, __func__, "textarea");
    if (!td) return;
    td->bitmap = bitmap;
    redraw(ctx);
}

void k_gui_listbox_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *item,
                               ALLEGRO_BITMAP *selected) {
    auto *ld = skin_target<K_GUI_LISTBOX_DATA>(ctx, id, K_GUI_KIND_LISTBOX, __func__, "listbox");
    if (!ld) return;
    ld->bitmap_bg = bg;
    ld->bitmap_item = item;
    ld->bitmap_selected = selected;
    redraw(ctx);
}

// Radiolists have a kind and data type of their own, so a listbox id is refused here even though
// the three bitmaps look alike.
void k_gui_radiolist_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *item,
                                 ALLEGRO_BITMAP *selected) {
    auto *rd = skin_target<K_GUI_RADIOLIST_DATA>(ctx, id, K_GUI_KIND_RADIOLIST, __func__, "radiolist");
    if (!rd) return;
    rd->bitmap_bg = bg;
    rd->bitmap_item = item;
    rd->bitmap_selected = selected;
    redraw(ctx);
}

void k_gui_combobox_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *hover,
                                ALLEGRO_BITMAP *selected) {
    auto *cd = skin_target<K_GUI_COMBOBOX_DATA>(ctx, id, K_GUI_KIND_COMBOBOX, __func__, "combobox");
    if (!cd) return;
    cd->bitmap_bg = bg;
    cd->bitmap_hover = hover;
    cd->bitmap_selected = selected;
    redraw(ctx);
}

void k_gui_dropmenu_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *hover) {
    auto *dd = skin_target<K_GUI_DROPMENU_DATA>(ctx, id, K_GUI_KIND_DROPMENU, __func__, "dropmenu");
    if (!dd) return;
    dd->bitmap_bg = bg;
    dd->bitmap_hover = hover;
    redraw(ctx);
}

void k_gui_label_set_bitmap(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap) {
    auto *lb = skin_target<K_GUI_LABEL_DATA>(ctx, id, K_GUI_KIND_LABEL, __func__, "label");
    if (!lb) return;
    lb->bitmap = bitmap;
    redraw(ctx);
}

/* ------------------------------------------------------------------------------------------ */
/* Textarea helpers                                                                            */

size_t k_gui_textarea_get_length(K_GUI_CTX *ctx, int id) {
    const auto *td = _widget_kind_data<K_GUI_TEXTAREA_DATA>(ctx, id, K_GUI_KIND_TEXTAREA);
    return td ? td->length : 0;
}

int k_gui_textarea_has_selection(K_GUI_CTX *ctx, int id) {
    const auto *td = _widget_kind_data<K_GUI_TEXTAREA_DATA>(ctx, id, K_GUI_KIND_TEXTAREA);
    // Tests for inequality rather than order, since a selection made backwards has its end before
    // its anchor.
    return td && td->sel_anchor != td->sel_end ? 1 : 0;
}

void k_gui_textarea_set_selection(K_GUI_CTX *ctx, int id, size_t start, size_t end) {
    auto *td = _widget_kind_data<K_GUI_TEXTAREA_DATA>(ctx, id, K_GUI_KIND_TEXTAREA);
    if (!td) return;
    const char *text = td->text ? td->text : "";
    // Cutting to the length comes first because char_start_at expects an offset within the text:
    // with 5 bytes, a start of 9 becomes 5.
    td->sel_anchor = char_start_at(text, td->length, std::min(start, td->length));
    // The caret always lands on the selection's end, so equal start and end simply place the caret
    // and select nothing.
    td->sel_end = td->caret = char_start_at(text, td->length, std::min(end, td->length));
    redraw(ctx);
}

void k_gui_textarea_scroll_to_end(K_GUI_CTX *ctx, int id) {
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, id, K_GUI_KIND_TEXTAREA);
    if (!wgt) return;
    auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data);
    if (!td->multiline || td->length == 0) return;
    const float pad = ctx->style.textarea_padding;
    const float content = _textarea_content_height(td, widget_font(ctx, wgt), wgt->w, pad);
    // The view is the height less the padding at top and bottom. Content 500 in a widget of height
    // 220 with padding 10 scrolls to 300; content of 150 fits and gives 0.
    td->scroll_y = static_cast<int>(std::max(0.0f, content - (wgt->h - 2 * pad)));
    redraw(ctx);
}

void k_gui_textarea_scroll_to_offset(K_GUI_CTX *ctx, int id, size_t offset) {
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, id, K_GUI_KIND_TEXTAREA);
    if (!wgt) return;
    auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data);
    const ALLEGRO_FONT *font = widget_font(ctx, wgt);
    if (!td->multiline || td->length == 0 || !td->text || !font) return;
    const float pad = ctx->style.textarea_padding;
    const float lh = static_cast<float>(al_get_font_line_height(font));
    const float vh = wgt->h - 2 * pad;
    // Content taller than the view loses the scrollbar's width, which changes where lines wrap.
    // The full width decides whether that applies; with width 200, scrollbar 12 and padding 10 the
    // text then wraps at 168.
    const float wrap_w =
        _textarea_content_height(td, font, wgt->w, pad) > vh ? wgt->w - ctx->style.scrollbar_size : wgt->w;
    offset = std::min(offset, td->length);
    float y = 0, x = 0;
    // Walks the text from its start, with y as the top of the current visual line and x as the
    // width used on it. Offset 0 skips the walk and stays on the first line.
    for (size_t at = 0; offset > 0 && at < td->length;) {
        const K_GUI_CHAR_STEP step = _textarea_char_step(td->text, td->length, at, font, x, wrap_w - 2 * pad, 0);
        if (step.newline) {
            y += lh;
            x = 0;
        } else if (step.wrap) {
            y += lh;
            // The character that did not fit opens the new line, so x starts at its advance; a
            // newline takes no width and leaves x at 0.
            x = step.advance;
        } else {
            x += step.advance;
        }
        // Moving at least one byte ends the loop even if a step reports none.
        at += static_cast<size_t>(std::max(1, step.bytes));
        // Stops once the character before offset is placed. An offset right after a newline is
        // therefore on the new line, while one at a soft wrap counts as the end of the line above.
        if (at >= offset) break;
    }
    // Measured again at the width used for the walk, so the lower limit agrees with the line
    // positions found.
    const float content = _textarea_content_height(td, font, wrap_w, pad);
    td->manual_scroll = 0;
    // Puts the middle of the line at the middle of the view. With y 400, view 200 and line height
    // 20 the target is 310; content of 480 limits it to 280. Near the top, y 40 gives -50, which
    // becomes 0.
    td->scroll_y = static_cast<int>(std::min(std::max(0.0f, content - vh), std::max(0.0f, y - vh / 2 + lh / 2)));
    redraw(ctx);
}

int k_gui_fit_text(const ALLEGRO_FONT *font, const char *text, float max_width, int mode, char *out, size_t out_size) {
    if (!out || out_size == 0) return -1;
    // Emptied before the remaining checks, so a caller with a usable buffer can read out as a
    // string even after -1.
    out[0] = '\0';
    if (!font || !text || out_size <= 4) return -1;
    return _fit_text(font, text, max_width, mode, out, out_size);
}
