/* Popups above the windows: open combobox and drop-menu lists, the suggestion list and the
   tooltip. See k_gui_overlays.h. */
#include "k_gui_overlays.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "k_gui_internal.h"

namespace {

/* Allegro's rounded shapes are meant for radii above 0; a square corner is the plain shape. */
void fill_box(float x1, float y1, float x2, float y2, float rx, float ry, bool rounded, ALLEGRO_COLOR colour) {
    if (rounded && rx > 0 && ry > 0)
        al_draw_filled_rounded_rectangle(x1, y1, x2, y2, rx, ry, colour);
    else
        al_draw_filled_rectangle(x1, y1, x2, y2, colour);
}

// Uses the same test as fill_box, so the border follows the corners of the fill it is drawn
// around; change the two together.
void outline_box(float x1, float y1, float x2, float y2, float rx, float ry, bool rounded, ALLEGRO_COLOR colour,
                 float thickness) {
    if (rounded && rx > 0 && ry > 0)
        al_draw_rounded_rectangle(x1, y1, x2, y2, rx, ry, colour, thickness);
    else
        al_draw_rectangle(x1, y1, x2, y2, colour, thickness);
}

// Stretches the whole bitmap to the given box without keeping its proportions.
void draw_scaled(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h) {
    al_draw_scaled_bitmap(bmp, 0, 0, static_cast<float>(al_get_bitmap_width(bmp)),
                          static_cast<float>(al_get_bitmap_height(bmp)), x, y, w, h, 0);
}

/* The open list's scrollbar at its right edge, in rows. */
void draw_list_bar(const K_GUI_CTX *ctx, const K_GUI_WIDGET *widget, const K_GUI_DROP_LIST &list, int first) {
    const K_GUI_STYLE &s = ctx->style;
    const K_GUI_SCROLL_LOOK look = _scroll_look_from_style(&s);
    const float b = list.bar_w, xb = list.x + list.w - b, H = list.h;
    // The thumb takes the share of the track that the visible rows take of the list. With 8 of 40
    // rows in a height of 160 the share is 0.2 and the thumb 32 high. With first at 8, the range
    // is 32 and the fraction 0.25, so the thumb starts (160 - 32) * 0.25 = 32 below the top.
    const float ratio = std::min(1.0f, static_cast<float>(list.visible) / static_cast<float>(list.count));
    // Long lists would shrink the thumb to a sliver, so the style sets a least height. The travel
    // below is worked out from this final height, so the last scroll position still puts the thumb
    // exactly at the bottom.
    const float thumb = std::max(s.scrollbar_thumb_min, ratio * H);
    const int range = std::max(0, list.count - list.visible);
    // When every row fits the range is 0; the test avoids dividing by it and leaves the thumb at
    // the top.
    const float fraction = range > 0 ? static_cast<float>(first) / static_cast<float>(range) : 0.0f;
    const float p = look.thumb_padding;
    _draw_scroll_track(xb, list.y, b, H, 1, &look, &widget->theme);
    // Of the widget's state only the dragging bit reaches the thumb; its other bits, such as
    // focus, are masked out.
    _draw_scroll_thumb(xb + p, list.y + (H - thumb) * fraction, b - 2 * p, thumb,
                       (widget->state & K_GUI_STATE_DRAGGING) ? K_GUI_STATE_DRAGGING : 0, &look, &widget->theme);
}

// The widget's own font wins over the context's default. Both can be null, so callers check the
// result before measuring or drawing with it.
const ALLEGRO_FONT *widget_font(const K_GUI_CTX *ctx, const K_GUI_WIDGET *widget) {
    return widget->font ? widget->font : ctx->default_font;
}

}  // namespace

void _draw_open_combobox_list(K_GUI_CTX *ctx) {
    if (!ctx || ctx->open_combobox < 0) return;
    K_GUI_WIDGET *widget = k_gui_get_widget(ctx, ctx->open_combobox);
    if (!widget || widget->type != K_GUI_KIND_COMBOBOX || !widget->data) return;
    const auto *cd = static_cast<const K_GUI_COMBOBOX_DATA *>(widget->data);
    const ALLEGRO_FONT *font = widget_font(ctx, widget);
    K_GUI_DROP_LIST list{};
    // Without a font or a box for the list nothing is drawn. All positions below come from this
    // one geometry record.
    if (!font || !_drop_list_geometry(ctx, widget, &list)) return;
    const K_GUI_STYLE &s = ctx->style;
    const K_GUI_THEME &th = widget->theme;
    const bool rounded = s.shape_mode == 1;
    const float x = list.x, top = list.y, W = list.w, H = list.h, ih = list.item_h;
    // The row width excludes the scrollbar: a list 200 wide with a bar of 12 leaves 188, and an
    // inset of 2 makes the highlight 184 wide, from x + 2 to x + 186.
    const float t = W - list.bar_w, e = s.item_selection_inset, pad = s.item_text_padding;
    const float lh = static_cast<float>(al_get_font_line_height(font));
    if (cd->bitmap_bg)
        draw_scaled(cd->bitmap_bg, x, top, W, H);
    else
        fill_box(x, top, x + W, top + H, th.corner_rx, th.corner_ry, rounded, th.bg_normal);
    {
        // The clip lasts only for this block, so it cuts the rows but not the outline drawn later,
        // whose thickness lies partly outside the box.
        K_GUI_CLIP_SCOPE clip(x, top, W, H);
        for (int k = 0; k < list.rows; k++) {
            const long i = static_cast<long>(cd->first_visible) + k;
            // The rows can reach past the end of the items, so the loop stops at the first index
            // without one.
            if (i < 0 || i >= list.count) break;
            const float r = top + static_cast<float>(k) * ih;
            // Selection is tested before hover, so a row that is both shows as selected.
            if (i == cd->selected) {
                if (cd->bitmap_selected)
                    draw_scaled(cd->bitmap_selected, x + e, r, t - 2 * e, ih);
                else
                    al_draw_filled_rectangle(x + e, r, x + t - e, r + ih, th.bg_active);
            } else if (i == cd->hover_item) {
                if (cd->bitmap_hover)
                    draw_scaled(cd->bitmap_hover, x + e, r, t - 2 * e, ih);
                else
                    al_draw_filled_rectangle(x + e, r, x + t - e, r + ih, th.bg_hover);
            }
        }
        // The labels need a pass of their own: while Allegro holds bitmap drawing to batch glyphs,
        // primitives such as the row rectangles must not be mixed in. Finishing the backgrounds
        // first also keeps them beneath the text.
        al_hold_bitmap_drawing(true);
        for (int k = 0; k < list.rows; k++) {
            const long i = static_cast<long>(cd->first_visible) + k;
            if (i < 0 || i >= list.count) break;
            const float r = top + static_cast<float>(k) * ih;
            // Half the spare height centres the label: a row of 24 with a line height of 16 starts
            // its text 4 down. The padding is taken off both sides of the width at which the label
            // is cut.
            _draw_text_ellipsis(font, i == cd->selected ? th.text_active : th.text_normal, x + pad,
                                r + (ih - lh) * 0.5f, t - 2 * pad, cd->items[i].text);
        }
        al_hold_bitmap_drawing(false);
    }
    if (list.bar_w > 0) draw_list_bar(ctx, widget, list, cd->first_visible);
    // Drawn last, so neither the highlights nor the scrollbar cover the border.
    outline_box(x, top, x + W, top + H, th.corner_rx, th.corner_ry, rounded, th.border_active,
                _pixel_floor(s.dropdown_border_thickness));
}

void _draw_open_dropmenu_list(K_GUI_CTX *ctx) {
    if (!ctx || ctx->open_dropmenu < 0) return;
    K_GUI_WIDGET *widget = k_gui_get_widget(ctx, ctx->open_dropmenu);
    if (!widget || widget->type != K_GUI_KIND_DROPMENU || !widget->data) return;
    const auto *dd = static_cast<const K_GUI_DROPMENU_DATA *>(widget->data);
    const ALLEGRO_FONT *font = widget_font(ctx, widget);
    K_GUI_DROP_LIST list{};
    if (!font || !_drop_list_geometry(ctx, widget, &list)) return;
    const K_GUI_STYLE &s = ctx->style;
    const K_GUI_THEME &th = widget->theme;
    const bool rounded = s.shape_mode != 0; /* the loose rule: the widget-decides default rounds too */
    const float x = list.x, top = list.y, W = list.w, H = list.h, ih = list.item_h;
    const float t = W - list.bar_w, e = s.item_selection_inset, pad = s.item_text_padding;
    const float lh = static_cast<float>(al_get_font_line_height(font));
    const long f = dd->first_visible;
    if (dd->bitmap_bg)
        draw_scaled(dd->bitmap_bg, x, top, W, H);
    else
        fill_box(x, top, x + W, top + H, th.corner_rx, th.corner_ry, rounded, th.bg_normal);
    if (dd->hover_item >= 0) {
        // The hovered entry's row is computed directly: entry 12 with first_visible 10 lies in row
        // 2. An entry scrolled out of view gives a row outside the range and gets no highlight.
        const long k = dd->hover_item - f;
        if (k >= 0 && k < list.rows && dd->hover_item < list.count) {
            const float r = top + static_cast<float>(k) * ih;
            if (dd->bitmap_hover)
                draw_scaled(dd->bitmap_hover, x + e, r, t - 2 * e, ih);
            else
                al_draw_filled_rectangle(x + e, r, x + t - e, r + ih, th.bg_hover);
        }
    }
    al_hold_bitmap_drawing(true);
    for (int k = 0; k < list.rows; k++) {
        const long i = f + k;
        if (i < 0 || i >= list.count) break;
        const float r = top + static_cast<float>(k) * ih;
        _draw_text_ellipsis(font, i == dd->hover_item ? th.text_hover : th.text_normal, x + pad, r + (ih - lh) * 0.5f,
                            t - 2 * pad, dd->entries[i].label);
    }
    // Holding has to end before the separators, which are primitives and not bitmaps.
    al_hold_bitmap_drawing(false);
    const float line = _pixel_floor(s.dropdown_border_thickness);
    // An entry's separator is drawn along the top edge of the row below it. With first_visible 4,
    // row 2 shows entry 6 and draws the line that belongs to entry 5. Starting at row 1 means that
    // the entry just above the visible part puts no line on the list's top border, and the last
    // visible row gets none beneath it.
    for (int k = 1; k < list.rows; k++) {
        const long i = f + k;
        if (i < 1 || i >= list.count) break;
        if (!dd->entries[i - 1].separator) continue;
        const float ly = top + static_cast<float>(k) * ih;
        al_draw_line(x + pad, ly, x + t - pad, ly, th.border_normal, line);
    }
    if (list.bar_w > 0) draw_list_bar(ctx, widget, list, dd->first_visible);
    outline_box(x, top, x + W, top + H, th.corner_rx, th.corner_ry, rounded, th.border_active, line);
}

void _draw_suggest_list(K_GUI_CTX *ctx) {
    if (!ctx || ctx->open_suggest < 0) return;
    K_GUI_WIDGET *widget = k_gui_get_widget(ctx, ctx->open_suggest);
    if (!widget || widget->type != K_GUI_KIND_TEXTAREA || !widget->data) {
        // The id no longer leads to a text area with data, so it is dropped here and later calls
        // return at the first test.
        ctx->open_suggest = -1;
        return;
    }
    // Drawing also closes the list: once the text area loses focus, is hidden or is disabled, the
    // list must not outlive it. The widget's side is closed first, then the context's id is reset.
    if (!(widget->state & K_GUI_STATE_FOCUSED) || !widget->visible || !widget->enabled) {
        _suggest_close(ctx, widget);
        ctx->open_suggest = -1;
        return;
    }
    const K_GUI_WINDOW *win = _find_widget_window(ctx->windows, widget->id, nullptr, nullptr);
    // The list stays open when its window belongs to another display; it is only left out while
    // this display is current.
    if (!win || win->native_display != ctx->current_display) return;
    float x = 0, y = 0, w = 0, h = 0, ih = 0;
    int n = 0;
    if (!_suggest_box(ctx, widget, &x, &y, &w, &h, &ih, &n)) return;
    const ALLEGRO_FONT *font = widget_font(ctx, widget);
    if (!font) return;
    const auto *td = static_cast<const K_GUI_TEXTAREA_DATA *>(widget->data);
    const K_GUI_STYLE &s = ctx->style;
    const K_GUI_THEME &th = widget->theme;
    const float lh = static_cast<float>(al_get_font_line_height(font));
    const float e = s.item_selection_inset, pad = s.item_text_padding;
    // Caps the row indices at K_GUI_SUGGEST_MAX even if suggest_count is larger.
    const int count = std::min(td->suggest_count, K_GUI_SUGGEST_MAX);
    al_draw_filled_rectangle(x, y, x + w, y + h, th.bg_normal);
    {
        K_GUI_CLIP_SCOPE clip(x, y, w, h);
        for (int k = 0; k < n; k++) {
            const int i = td->suggest_scroll + k;
            if (i < 0 || i >= count) break;
            // Only the selected suggestion has a background of its own, so the other rows are
            // passed over in this pass.
            if (i != td->suggest_selected) continue;
            const float r = y + static_cast<float>(k) * ih;
            al_draw_filled_rectangle(x + e, r, x + w - e, r + ih, th.bg_active);
        }
        al_hold_bitmap_drawing(true);
        for (int k = 0; k < n; k++) {
            const int i = td->suggest_scroll + k;
            if (i < 0 || i >= count) break;
            const float r = y + static_cast<float>(k) * ih;
            _draw_text_ellipsis(font, i == td->suggest_selected ? th.text_active : th.text_normal, x + pad,
                                r + (ih - lh) * 0.5f, w - 2 * pad, td->suggest_items[i].text);
        }
        al_hold_bitmap_drawing(false);
    }
    al_draw_rectangle(x, y, x + w, y + h, th.border_active, _pixel_floor(s.dropdown_border_thickness));
}

// The order decides what covers what: the suggestion list comes last and lies over the other two.
// Each call returns by itself when its list is not open.
void _draw_overlay_lists(K_GUI_CTX *ctx) {
    _draw_open_combobox_list(ctx);
    _draw_open_dropmenu_list(ctx);
    _draw_suggest_list(ctx);
}

namespace {

/* A window's rectangle for the pointer tests of the tooltip: its title band alone while minimised. */
bool window_contains(const K_GUI_WINDOW *win, float px, float py) {
    float h = win->h;
    // A minimised window without a title bar has no height, so practically no point falls in it.
    // In the test below all four edges count as inside.
    if (win->state & K_GUI_WSTATE_MINIMISED) h = (win->flags & K_GUI_WFLAG_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
    return px >= win->x && px <= win->x + win->w && py >= win->y && py <= win->y + h;
}

}  // namespace

int _tooltip_state(K_GUI_CTX *ctx) {
    // Written as a negated comparison so that a delay of 0, a negative one and a NaN all switch
    // tooltips off.
    if (!ctx || !(ctx->style.tooltip_delay > 0) || ctx->tooltip_widget < 0) return K_GUI_TOOLTIP_NONE;
    const K_GUI_WINDOW *holder = _find_widget_window(ctx->windows, ctx->tooltip_widget, nullptr, nullptr);
    if (holder) {
        if (!ctx->windows || ctx->windows->nb_items == 0) return K_GUI_TOOLTIP_NONE;
        const K_GUI_WINDOW *front = nullptr;
        const float px = static_cast<float>(ctx->mouse_x), py = static_cast<float>(ctx->mouse_y);
        list_foreach(node, ctx->windows) {
            const auto *win = static_cast<const K_GUI_WINDOW *>(node->ptr);
            if (!win || win->removed || !(win->state & K_GUI_WSTATE_OPEN) ||
                win->native_display != ctx->current_display)
                continue;
            // The list runs from back to front, so the last window under the pointer overwrites
            // the earlier ones and ends up as the front-most.
            if (window_contains(win, px, py)) front = win;
        }
        // No tip is given when another window covers the holder at the pointer, nor when the
        // pointer is outside every window, where front stays null.
        if (front != holder) return K_GUI_TOOLTIP_NONE;
    }
    // With tooltip_since at 10.0 and a delay of 0.5, a time of 10.3 is still waiting and 10.5 is
    // due.
    return k_gui_now() - ctx->tooltip_since < ctx->style.tooltip_delay ? K_GUI_TOOLTIP_WAITING : K_GUI_TOOLTIP_DUE;
}

void _draw_tooltip(K_GUI_CTX *ctx) {
    // The delay is not tested here; _tooltip_state tells the caller when the tip is due.
    if (!ctx || ctx->tooltip_widget < 0 || !ctx->default_font) return;
    const K_GUI_WINDOW *win = _find_widget_window(ctx->windows, ctx->tooltip_widget, nullptr, nullptr);
    if (!win || !(win->state & K_GUI_WSTATE_OPEN)) return; /* the tip goes with its window */
    if (win->native_display != ctx->current_display) return;
    const K_GUI_WIDGET *widget = k_gui_get_widget(ctx, ctx->tooltip_widget);
    if (!widget || !widget->visible || !widget->tooltip || !widget->tooltip[0]) return;
    ALLEGRO_FONT *font = ctx->default_font;
    const K_GUI_STYLE &s = ctx->style;
    float left = 0, top = 0, right = ctx->display_w, bottom = ctx->display_h;
    if (ctx->current_display) {
        const float dw = static_cast<float>(al_get_display_width(ctx->current_display));
        const float dh = static_cast<float>(al_get_display_height(ctx->current_display));
        left = 0, top = 0, right = dw, bottom = dh;
        if (win && dw > 0 && dh > 0) {
            const float l = std::max(0.0f, win->x), t = std::max(0.0f, win->y);
            const float r = std::min(dw, win->x + win->w), b = std::min(dh, win->y + win->h);
            // The tip is kept inside the visible part of its window when that part is large
            // enough, otherwise inside the whole display. On a display 800 wide, a window at x -50
            // with width 400 gives the range 0 to 350.
            if (r - l >= K_GUI_TOOLTIP_AREA_MIN && b - t >= K_GUI_TOOLTIP_AREA_MIN) left = l, top = t, right = r, bottom = b;
        }
    }
    const float lh = static_cast<float>(al_get_font_line_height(font)) + K_GUI_TOOLTIP_LINE_EXTRA;
    float m = right - left - K_GUI_TOOLTIP_AREA_MARGIN - 2 * K_GUI_TOOLTIP_PAD_X;
    if (s.tooltip_max_w > 0 && s.tooltip_max_w < m) m = s.tooltip_max_w;
    // In a very narrow area the margins and padding could bring the width to 0 or below, so it is
    // held at 1 or more for the wrapping.
    m = std::max(1.0f, m);
    /* Allegro's multi-line calls take a C string: the part of the tip Allegro can step over. */
    const std::string tip(widget->tooltip, k_gui_text_allegro_length(widget->tooltip, strlen(widget->tooltip)));
    const float tw = _text_width(font, tip.c_str());
    float inner = tw;
    int lines = 1;
    // A tip that fits keeps its natural width. A longer one takes the full width m, and Allegro's
    // own line breaking is run once just to count the lines, which set the height of the box.
    if (tw > m) {
        int counted = 0;
        al_do_multiline_text(font, m, tip.c_str(), _count_line_cb, &counted);
        lines = counted > 0 ? counted : 1;
        inner = m;
    }
    const float bw = inner + 2 * K_GUI_TOOLTIP_PAD_X, bh = static_cast<float>(lines) * lh + 2 * K_GUI_TOOLTIP_PAD_Y;
    const float mx = static_cast<float>(ctx->mouse_x), my = static_cast<float>(ctx->mouse_y);
    float bx = mx + K_GUI_TOOLTIP_OFFSET_X;
    // The right edge is corrected first and the left edge last, so a box wider than the area keeps
    // its beginning in view. With right at 800 and a box of 200, a start of 700 moves to 600.
    if (bx + bw > right) bx = right - bw;
    bx = std::max(left, bx);
    float by = my + K_GUI_TOOLTIP_OFFSET_Y;
    // A tip that would pass the bottom flips above the pointer. If it still passes, because the
    // pointer itself is below the area, it is pushed up to the bottom edge; the top limit comes
    // last and wins for a box taller than the area.
    if (by + bh > bottom) {
        by = my - bh - K_GUI_TOOLTIP_FLIP_GAP;
        if (by + bh > bottom) by = bottom - bh;
    }
    by = std::max(top, by);
    al_draw_filled_rounded_rectangle(bx, by, bx + bw, by + bh, K_GUI_TOOLTIP_RADIUS, K_GUI_TOOLTIP_RADIUS,
                                     s.tooltip_bg_color);
    al_draw_rounded_rectangle(bx, by, bx + bw, by + bh, K_GUI_TOOLTIP_RADIUS, K_GUI_TOOLTIP_RADIUS,
                              s.tooltip_border_color, K_GUI_TOOLTIP_OUTLINE);
    // Must use the same font, text and width m as the counting call above, or the lines would
    // break elsewhere and no longer match the height of the box.
    al_draw_multiline_text(font, s.tooltip_text_color, bx + K_GUI_TOOLTIP_PAD_X, by + K_GUI_TOOLTIP_PAD_Y, m, lh,
                           ALLEGRO_ALIGN_LEFT, tip.c_str());
}
