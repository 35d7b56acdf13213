/* Hit tests, scroll geometry and small queries: see k_gui_queries.h. */
#include "k_gui_queries.h"

#include <algorithm>

namespace {

// Finds what lies under a canvas point and works out scroll offsets and bars, reading the windows
// and widgets of the GUI context. The splitpane and tooltip searches walk the windows and then
// their widgets, letting a later match replace an earlier one, so list order acts as back to
// front. For the canvas, _global_content_extent must run first: _global_scrollbars_needed and
// _global_scroll_clamp rely on the size it stores in the context. _custom_mouse_dispatch hands a
// mouse event, with the held modifiers added, to a custom widget's hook.
K_GUI_WINDOW *window_of(const LIST_NODE *node) { return static_cast<K_GUI_WINDOW *>(node->ptr); }
K_GUI_WIDGET *widget_of(const LIST_NODE *node) { return static_cast<K_GUI_WIDGET *>(node->ptr); }

float titlebar_height(const K_GUI_WINDOW *win) {
    // The flag wins over titlebar_h, so a stored height has no effect on a window without a title
    // bar.
    return (win->flags & K_GUI_WFLAG_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
}

/* An open window of the display being processed. */
bool on_current_display(const K_GUI_CTX *ctx, const K_GUI_WINDOW *win) {
    return win && (win->state & K_GUI_WSTATE_OPEN) && win->native_display == ctx->current_display;
}

bool inside(float px, float py, float x, float y, float w, float h) {
    // All four edges count as inside, so a point on the border shared by two neighbours is in
    // both.
    return px >= x && px <= x + w && py >= y && py <= y + h;
}

/* The widget's canvas rectangle contains the point; writes its left and top. */
bool widget_contains(const K_GUI_WINDOW *win, const K_GUI_WIDGET *wgt, float px, float py, float *left, float *top) {
    *left = win->x - win->scroll_x + wgt->x;
    *top = win->y + titlebar_height(win) - win->scroll_y + wgt->y;
    // left and top are set even when the point misses. Widget positions are relative to the
    // scrolled area below the title bar: window x 100, scroll 30 and widget x 50 give left 120.
    return inside(px, py, *left, *top, wgt->w, wgt->h);
}

}  // namespace

int _is_focus_key(int keycode) {
    switch (keycode) {
        case ALLEGRO_KEY_ENTER:
        case ALLEGRO_KEY_LEFT:
        case ALLEGRO_KEY_RIGHT:
        case ALLEGRO_KEY_UP:
        case ALLEGRO_KEY_DOWN:
        case ALLEGRO_KEY_PAD_ENTER: return 1;
        default: return 0;
    }
}

// Turns a pointer on the track into a content offset, centring the thumb on the pointer. The thumb
// must be sized as the painter sizes it, or it would slip during the drag.
float _scroll_offset_from_drag(float p, float track_start, float track_len, float view, float content,
                               float thumb_min) {
    const float ratio = std::min(1.0f, view / content);
    const float thumb = std::max(thumb_min, ratio * track_len);
    const float free_len = track_len - thumb;
    const float range = content - view;
    // The negated tests also catch NaN, which plain <= comparisons would let through. Zero content
    // ends here as well, since its range is not positive.
    if (!(free_len > 0) || !(range > 0)) return 0.0f;
    float f = (p - track_start - thumb / 2) / free_len;
    f = f > 0 ? std::min(f, 1.0f) : 0.0f; /* a NaN pointer lands on 0 too */
    // Track 200, view 100, content 400 and a minimum below 50 give thumb 50; a pointer 100 into
    // the track yields 0.5 * 300 = 150.
    return f * range;
}

/* ------------------------------------------------------------------------------------------ */
/* Splitpanes and tooltips                                                                     */

int _splitpane_divider_hit(const K_GUI_WIDGET *widget, float px, float py, float left, float top) {
    if (!widget || widget->type != K_GUI_KIND_SPLITPANE || !widget->data) return 0;
    const auto *sd = static_cast<const K_GUI_SPLITPANE_DATA *>(widget->data);
    // The divider can be grabbed this far on either side: a band of 3 reaches 6 units each way.
    const float band = 2 * sd->band;
    // Without the vertical flag the panes sit side by side and ratio divides the width. Only that
    // one axis is tested, so callers must first check that the point is inside the widget.
    if (!sd->vertical) {
        const float line = left + sd->ratio * widget->w;
        return px >= line - band && px <= line + band ? 1 : 0;
    }
    const float line = top + sd->ratio * widget->h;
    return py >= line - band && py <= line + band ? 1 : 0;
}

int _splitpane_divider_at(K_GUI_CTX *ctx, float px, float py) {
    if (!ctx || !ctx->windows) return -1;
    int result = -1;
    list_foreach(node, ctx->windows) {
        const K_GUI_WINDOW *win = window_of(node);
        if (!on_current_display(ctx, win)) continue;
        // A minimised window covers only its title bar, so dividers beneath its former body can
        // still be found.
        const float hit_h = (win->state & K_GUI_WSTATE_MINIMISED) ? titlebar_height(win) : win->h;
        if (!inside(px, py, win->x, win->y, win->w, hit_h)) continue;
        // A later window under the point hides dividers found in earlier ones, even if it holds no
        // widgets.
        result = -1;
        if (!win->widgets) continue;
        list_foreach(wn, win->widgets) {
            const K_GUI_WIDGET *wgt = widget_of(wn);
            if (!wgt || !wgt->visible || !wgt->enabled) continue;
            float left = 0, top = 0;
            if (!widget_contains(win, wgt, px, py, &left, &top)) continue;
            // Another kind of widget later in the list covers the divider. A splitpane missed by
            // its divider leaves the result alone, so an outer divider is still found beneath a
            // nested splitpane.
            if (wgt->type != K_GUI_KIND_SPLITPANE)
                result = -1;
            else if (_splitpane_divider_hit(wgt, px, py, left, top))
                result = wgt->id;
        }
    }
    return result;
}

int k_gui_splitpane_at(K_GUI_CTX *ctx, float px, float py) { return _splitpane_divider_at(ctx, px, py); }

float k_gui_splitpane_band(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return 0.0f);
    const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt || wgt->type != K_GUI_KIND_SPLITPANE || !wgt->data) return 0.0f;
    // Doubled to match the reach that _splitpane_divider_hit uses on each side.
    return 2 * static_cast<const K_GUI_SPLITPANE_DATA *>(wgt->data)->band;
}

int _tooltip_target_at(K_GUI_CTX *ctx, float px, float py) {
    if (!ctx || !ctx->windows) return -1;
    int result = -1;
    list_foreach(node, ctx->windows) {
        const K_GUI_WINDOW *win = window_of(node);
        if (!on_current_display(ctx, win) || !win->widgets) continue;
        list_foreach(wn, win->widgets) {
            const K_GUI_WIDGET *wgt = widget_of(wn);
            // enabled is not tested, so disabled widgets still show their tooltips.
            if (!wgt || !wgt->visible || !wgt->tooltip || !wgt->tooltip[0]) continue;
            float left = 0, top = 0;
            if (!widget_contains(win, wgt, px, py, &left, &top)) continue;
            // A splitpane spans its whole area, so its tooltip is limited to the divider;
            // otherwise it would turn up all over its panes.
            if (wgt->type != K_GUI_KIND_SPLITPANE || _splitpane_divider_hit(wgt, px, py, left, top))
                result = wgt->id;
        }
    }
    return result;
}

/* ------------------------------------------------------------------------------------------ */
/* Canvas extent and bars                                                                      */

void _global_content_extent(K_GUI_CTX *ctx) {
    if (!ctx) return;
    // Starting from 0 gives an empty canvas no size and keeps windows lying wholly at negative
    // positions from counting.
    float right = 0, bottom = 0;
    if (ctx->windows) {
        list_foreach(node, ctx->windows) {
            const K_GUI_WINDOW *win = window_of(node);
            if (!on_current_display(ctx, win)) continue;
            right = std::max(right, win->x + win->w);
            bottom = std::max(bottom, win->y + win->h);
        }
    }
    ctx->global_content_w = right;
    ctx->global_content_h = bottom;
}

void _global_scrollbars_needed(K_GUI_CTX *ctx, float view_w, float view_h, int *vertical, int *horizontal) {
    int v = 0, h = 0;
    if (ctx && view_w > 0 && view_h > 0) {
        const float g = ctx->style.global_scrollbar_size;
        const float cw = ctx->global_content_w, ch = ctx->global_content_h;
        // Half a unit of slack keeps rounding errors from bringing up a bar.
        v = ch > view_h + 0.5f;
        h = cw > view_w - (v ? g : 0.0f) + 0.5f;
        // A horizontal bar takes height, which can make the vertical one necessary. With a 100 by
        // 100 view, bars of 10 and content 120 by 95, h is set first, then 95 > 90.5 sets v. h
        // needs no second test because it is already on.
        if (h) v = v || ch > view_h - g + 0.5f;
    }
    if (vertical) *vertical = v;
    if (horizontal) *horizontal = h;
}

void _global_scroll_clamp(K_GUI_CTX *ctx, float view_w, float view_h, int *vertical, int *horizontal) {
    int v = 0, h = 0;
    if (ctx) {
        _global_scrollbars_needed(ctx, view_w, view_h, &v, &h);
        const float g = ctx->style.global_scrollbar_size;
        // The limit counts the height lost to the other bar: content 500, view 300 and a bar of 10
        // allow 210. The inner max keeps the upper bound from falling below 0, which std::clamp
        // requires. Without a bar the offset returns to 0.
        ctx->global_scroll_y =
            v ? std::clamp(ctx->global_scroll_y, 0.0f, std::max(0.0f, ctx->global_content_h - (view_h - (h ? g : 0.0f))))
              : 0.0f;
        ctx->global_scroll_x =
            h ? std::clamp(ctx->global_scroll_x, 0.0f, std::max(0.0f, ctx->global_content_w - (view_w - (v ? g : 0.0f))))
              : 0.0f;
    }
    if (vertical) *vertical = v;
    if (horizontal) *horizontal = h;
}

bool _count_line_cb(int line_num, const char *line, int size, void *extra) {
    (void)line_num;
    (void)line;
    (void)size;
    // Only adds to the int behind extra, so the caller must set its starting value.
    if (extra) ++*static_cast<int *>(extra);
    // True asks for the next line; false would end the count early.
    return true;
}

/* ------------------------------------------------------------------------------------------ */
/* Datagrid columns                                                                            */

void _datagrid_column_hit(const K_GUI_DATAGRID_DATA *gd, float left, float x, int *border, int *inside) {
    // Both results are cleared first, so each early return leaves a definite miss, and at most one
    // of them is set afterwards.
    if (border) *border = -1;
    if (inside) *inside = -1;
    if (!gd || !gd->columns) return;
    float l = left - gd->hscroll;
    for (size_t pos = 0; pos < gd->ncols; pos++) {
        // order maps a display position to a column index; without it columns appear in index
        // order. Indexes outside the grid are skipped.
        const size_t col = gd->order ? gd->order[pos] : pos;
        if (col >= gd->ncols) continue;
        const K_GUI_DATAGRID_COL &c = gd->columns[col];
        // A hidden column takes no width, so l stays where it is for the next one.
        if (!c.visible) continue;
        const float r = l + c.width;
        // Borders are tested before interiors, so the strip reaching into the next column still
        // belongs to the column on its left. For a column from 0 to 100, x = 100 reports that
        // column's border.
        if (x >= r - K_GUI_DATAGRID_BORDER_GRAB && x <= r + K_GUI_DATAGRID_BORDER_GRAB) {
            if (border) *border = static_cast<int>(col);
            return;
        }
        // The right edge is left out here, unlike in the window and widget tests.
        if (x >= l && x < r) {
            if (inside) *inside = static_cast<int>(col);
            return;
        }
        l = r;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Modifiers and the custom widget's hook                                                      */

int k_gui_get_key_modifiers(K_GUI_CTX *ctx) {
    if (!ctx) return 0;
    const int held = ctx->key_modifiers;
    int mask = 0;
    // Left and right keys merge into one Allegro flag, so callers cannot tell the sides apart.
    if (held & (K_GUI_MOD_LCTRL | K_GUI_MOD_RCTRL)) mask |= ALLEGRO_KEYMOD_CTRL;
    if (held & (K_GUI_MOD_LSHIFT | K_GUI_MOD_RSHIFT)) mask |= ALLEGRO_KEYMOD_SHIFT;
    if (held & K_GUI_MOD_ALT) mask |= ALLEGRO_KEYMOD_ALT;
    if (held & K_GUI_MOD_ALTGR) mask |= ALLEGRO_KEYMOD_ALTGR;
    return mask;
}

int _custom_mouse_dispatch(K_GUI_CTX *ctx, K_GUI_WIDGET *widget, int kind, int button, float x, float y,
                           int wheel) {
    if (!widget || widget->type != K_GUI_KIND_CUSTOM || !widget->data) return 0;
    const auto *cd = static_cast<const K_GUI_CUSTOM_DATA *>(widget->data);
    if (!cd->on_mouse) return 0;
    // The values follow the field order of K_GUI_CUSTOM_MOUSE. The record lives on the stack, so a
    // hook must copy what it wants to keep.
    K_GUI_CUSTOM_MOUSE mouse{kind, button, x, y, wheel, k_gui_get_key_modifiers(ctx)};
    // Nothing of the widget is read once the hook has returned, and the hook's result goes back
    // unchanged.
    return cd->on_mouse(widget->id, &mouse, cd->on_mouse_data);
}
