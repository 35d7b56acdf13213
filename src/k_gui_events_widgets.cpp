/* What pointer events do to the widgets of a window: hover marks, presses by kind, drags of
   sliders, scrollbars, selections and built-in scrollbar thumbs, the release that clicks buttons
   and checkboxes, the wheel, and the custom widget's hook. The geometry (where a handle, a row or
   a text offset lies) is the painters' and the text hit tests'. See k_gui_events.h. */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "k_gui_events.h"
#include "k_gui_hexview.h"
#include "k_gui_internal.h"
#include "k_gui_ops.h"
#include "k_gui_queries.h"
#include "k_gui_syntaxview.h"

namespace {

// Each handler works on a Placed, the widget with its rectangle on the canvas, and on the event
// pass with the pointer, press flags and wheel steps. _window_widgets_step finds the widget under
// the pointer, marks it hovered and sends a press to the handler of its kind. A press on a
// scrollbar strip, divider or column border records ctx->active_widget, which _active_widget_drag
// follows until _active_widget_end clears it. Every pressed widget also carries the PRESSED bit,
// by which the drag and release steps find it again. Callbacks may remove widgets, so those steps
// hold ids and look each widget up anew.
K_GUI_WINDOW *window_of(const LIST_NODE *node) { return static_cast<K_GUI_WINDOW *>(node->ptr); }
K_GUI_WIDGET *widget_of(const LIST_NODE *node) { return static_cast<K_GUI_WIDGET *>(node->ptr); }

// All four edges count as inside, so two widgets that touch share their common edge, and the order
// of the walk decides which one gets the point.
bool inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px <= x + w && py >= y && py <= y + h;
}

// The fallback lets rows be laid out and hit even when no font is loaded.
float line_height(const ALLEGRO_FONT *font) {
    return font ? static_cast<float>(al_get_font_line_height(font)) : K_GUI_NO_FONT_LINE_HEIGHT;
}

// An upper bound below the lower one is raised to it, as std::clamp needs. With 3 items and 8
// visible rows the range 0 to -5 becomes 0 to 0, so a short list rests at its top.
int clamp_int(long v, long lo, long hi) { return static_cast<int>(std::clamp(v, lo, std::max(lo, hi))); }
// Holds a count over INT_MAX at that limit, so it can't turn negative in the row arithmetic.
int count_of(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

/* A widget of an open window of the display with its canvas rectangle. */
struct Placed {
    // Both pointers are borrowed from the context's lists and go stale once a callback removes the
    // widget or its window.
    K_GUI_WIDGET *widget;
    K_GUI_WINDOW *window;
    float left, top; /* the widget's canvas top-left */
    float ox, oy;    /* its window's content origin */
};

// Starts from an id so that callers can keep ids across callbacks. It gives false, with out
// untouched, when the widget is gone or in no window. Visibility is not tested here, so a drag
// already under way goes on by id alone.
bool place(K_GUI_CTX *ctx, int id, Placed *out) {
    K_GUI_WIDGET *wgt = id >= 0 ? k_gui_get_widget(ctx, id) : nullptr;
    if (!wgt) return false;
    float ox = 0, oy = 0;
    K_GUI_WINDOW *win = _find_widget_window(ctx->windows, id, &ox, &oy);
    if (!win) return false;
    *out = Placed{wgt, win, ox + wgt->x, oy + wgt->y, ox, oy};
    return true;
}

/* The item height of a list-like widget: its own when above the line height, else line height + pad. */
float item_height(float own, const ALLEGRO_FONT *font, const K_GUI_STYLE &style) {
    // With a line height of 16 and a pad of 4, an own height of 24 is kept, while 10 is too small
    // for the text and becomes 20. The floor of 1 keeps the divisions by this height valid.
    const float lh = line_height(font);
    return std::max(1.0f, own > lh ? own : lh + style.item_height_pad);
}

bool focus_on_press(const K_GUI_WIDGET *wgt) {
    // A hex view takes the focus only while it can be edited; other kinds follow the general rule.
    if (wgt->type == K_GUI_KIND_HEXVIEW) return wgt->data && static_cast<const K_GUI_HEXVIEW_DATA *>(wgt->data)->editable;
    return _kind_takes_focus(wgt->type);
}

// Clears only the context's record; the label's own anchor and caret are left as they are.
void drop_label_selection(K_GUI_CTX *ctx) { ctx->selecting_label = -1; }

/* ------------------------------------------------------------------------------------------ */
/* Per-kind layouts the event code shares with the painters                                    */

/* A multi-line textarea's text view and content height. */
struct TextareaView {
    float content, view, track_top;
};
// The wrap width has to come first, since the content height depends on where lines break. With a
// height of 100 and padding 4 the view is 92 high and its track starts 4 below the top.
TextareaView textarea_view(const K_GUI_CTX *ctx, const K_GUI_WIDGET *wgt, const K_GUI_TEXTAREA_DATA *td,
                           const ALLEGRO_FONT *font, float top) {
    const float p = ctx->style.textarea_padding, sb = ctx->style.scrollbar_size;
    const float tw = _textarea_text_width(td, font, wgt->w, wgt->h, p, sb);
    return TextareaView{_textarea_content_height(td, font, tw, p), wgt->h - 2 * p, top + p};
}

/* A markdown view's text view: content as last laid out, view height, wrap width. */
struct MarkdownView {
    float content, view, width;
};
MarkdownView markdown_view(const K_GUI_CTX *ctx, const K_GUI_WIDGET *wgt, const K_GUI_MARKDOWNVIEW_DATA *md) {
    // The bar takes its width from the text only when the content overflows. A 300 by 200 widget
    // with padding 4, bar 12 and content 500 gives a view of 192 and a wrap width of 280. Both are
    // held at 1 or more.
    const float p = ctx->style.textarea_padding, vh = std::max(1.0f, wgt->h - 2 * p);
    float width = wgt->w - 2 * p;
    if (md->content_h > vh) width -= ctx->style.scrollbar_size;
    return MarkdownView{md->content_h, vh, std::max(1.0f, width)};
}

/* A datagrid's rows and bars as its painter lays them out. */
struct GridView {
    float rh;        /* row and header height */
    int rows;        /* data rows */
    int shown;       /* rows shown */
    float content_w, view_w;
    int hbar;
    float rows_h;    /* height of the rows' area */
};
GridView grid_view(const K_GUI_CTX *ctx, const K_GUI_WIDGET *wgt, const K_GUI_DATAGRID_DATA *gd,
                   const ALLEGRO_FONT *font) {
    GridView g{};
    g.rh = line_height(font) + ctx->style.item_height_pad;
    g.rows = count_of(gd->nrows);
    // The header uses one row height, so it is taken off first: a height of 210 with rows of 20
    // shows trunc(190 / 20) = 9.
    g.shown = std::max(1, static_cast<int>(std::trunc((wgt->h - g.rh) / g.rh)));
    _datagrid_hextent(wgt, gd, font, &ctx->style, &g.content_w, &g.view_w, &g.hbar);
    g.rows_h = wgt->h - g.rh - (g.hbar ? ctx->style.scrollbar_size : 0.0f);
    // Counted again because the horizontal bar eats into the rows: with a bar of 12 the 190
    // becomes 178, and 8 rows fit. At least one row is counted even in a tiny grid, so page sizes
    // stay positive.
    if (g.hbar) g.shown = std::max(1, static_cast<int>(std::trunc(g.rows_h / g.rh)));
    return g;
}

int hexview_rows_shown(const K_GUI_CTX *ctx, const K_GUI_WIDGET *wgt, const ALLEGRO_FONT *font) {
    // Two pixels are added to each line. The press code must use the same row height, or the
    // cursor would land on a different row from the one under the pointer.
    const float rh = (font ? static_cast<float>(al_get_font_line_height(font)) : K_GUI_HEXVIEW_NO_FONT_LINE) + 2;
    return std::max(1, static_cast<int>((wgt->h - 2 * ctx->style.textarea_padding) / rh));
}

int hexview_rows(const K_GUI_HEXVIEW_DATA *hd) {
    const size_t b = static_cast<size_t>(_hexview_bytes_per_row(hd));
    // Rounds up so a partly filled last row counts: 33 bytes at 16 per row give 48 / 16 = 3. Empty
    // data gives 0 rows.
    return count_of((hd->size + b - 1) / b);
}

/* ------------------------------------------------------------------------------------------ */
/* Hover                                                                                       */

K_GUI_WIDGET *widget_under(K_GUI_WINDOW *win, float px, float py, float ox, float oy) {
    if (!win->widgets) return nullptr;
    // Walks from the end of the list, so where widgets overlap the later one wins. Hidden and
    // disabled widgets are skipped, and the pointer reaches what lies under them.
    for (LIST_NODE *node = win->widgets->end; node; node = node->prev) {
        K_GUI_WIDGET *wgt = widget_of(node);
        if (!wgt || !wgt->visible || !wgt->enabled) continue;
        const float left = ox + wgt->x, top = oy + wgt->y;
        if (!inside(px, py, left, top, wgt->w, wgt->h)) continue;
        // A split pane answers only on its divider; otherwise it would swallow events meant for
        // the widgets inside its panes.
        if (wgt->type == K_GUI_KIND_SPLITPANE && !_splitpane_divider_hit(wgt, px, py, left, top)) continue;
        return wgt;
    }
    return nullptr;
}

bool rect_hover(const K_GUI_SCROLL_RECT &r, float px, float py) {
    // An empty rectangle stands for no bar. Without the size test the inclusive edges would let a
    // point exactly on it count as hovered.
    return r.w > 0 && r.h > 0 && inside(px, py, r.x, r.y, r.w, r.h);
}

void hover_step(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    const float px = pass->px, py = pass->py;
    if (wgt->type == K_GUI_KIND_CUSTOM) {
        const ALLEGRO_MOUSE_EVENT &m = pass->event->mouse;
        // One event gives a custom widget at most one call here, with the position relative to its
        // corner. Moves are sent only while no button is down, because drags go out from
        // drag_pressed, and only with a real dx or dy, because Allegro also sends axes events for
        // the wheel.
        if (pass->press || pass->right_press)
            _custom_mouse_dispatch(ctx, wgt, K_GUI_MOUSE_DOWN, pass->press ? 1 : 2, px - at.left, py - at.top, 0);
        else if (pass->type == ALLEGRO_EVENT_MOUSE_AXES && !ctx->mouse_down && (m.dx || m.dy))
            _custom_mouse_dispatch(ctx, wgt, K_GUI_MOUSE_MOVE, 0, px - at.left, py - at.top, 0);
    }
    // The bar being dragged keeps its hover mark even when the pointer slips off it.
    if (wgt->id != ctx->active_widget) {
        wgt->vscroll_rect.hover = rect_hover(wgt->vscroll_rect, px, py);
        wgt->hscroll_rect.hover = rect_hover(wgt->hscroll_rect, px, py);
    }
    if (wgt->type == K_GUI_KIND_LISTBOX && wgt->data) {
        auto *ld = static_cast<K_GUI_LISTBOX_DATA *>(wgt->data);
        const float ih = _listbox_item_height(ld, _event_font(ctx, wgt), &ctx->style);
        // Rows are counted from the scrolled position, and a pointer in the space below the last
        // item gives -1, no hovered item.
        const long row = static_cast<long>(std::floor((py - at.top) / ih)) + ld->first_visible;
        ld->hover_item = row >= 0 && row < static_cast<long>(ld->count) ? static_cast<int>(row) : -1;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Presses                                                                                     */

void press_textarea(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data);
    if (!td->text) return;
    // A new text selection replaces the one in a label or syntax view, so those are dropped before
    // the caret moves.
    drop_label_selection(ctx);
    _syntaxview_drop_selection(ctx);
    td->caret_time = k_gui_now();
    const ALLEGRO_FONT *font = _event_font(ctx, wgt);
    const float sb = ctx->style.scrollbar_size, p = ctx->style.textarea_padding;
    if (td->multiline && font) {
        const TextareaView v = textarea_view(ctx, wgt, td, font, at.top);
        // The bar exists only while the content is taller than the view; in a shorter text the
        // same strip belongs to the text and places the caret.
        if (v.content > v.view && pass->px > at.left + wgt->w - sb) {
            td->scroll_y = static_cast<int>(
                _scroll_offset_from_drag(pass->py, v.track_top, v.view, v.view, v.content, ctx->style.scrollbar_thumb_min));
            /* The painter follows the caret of a focused textarea unless its scroll was moved by hand. */
            td->manual_scroll = 1;
            // Later moves now scroll through active_drag. The early return leaves the caret and
            // the selection where they were.
            ctx->active_widget = wgt->id;
            return;
        }
    }
    // All three offsets meet at the pressed character, an empty selection. A drag then moves caret
    // and sel_end while sel_anchor stays.
    td->caret = td->sel_anchor = td->sel_end =
        _textarea_offset_at(td, font, pass->px, pass->py, at.left, at.top, wgt->w, wgt->h, p, sb);
}

/* Returns 1 when the press started a text selection. */
int press_label(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    auto *lb = static_cast<K_GUI_LABEL_DATA *>(wgt->data);
    _syntaxview_drop_selection(ctx);
    // Only one label shows a selection at a time, so the previous label's marks are cleared. The
    // lookup by kind covers an id whose widget has been removed since.
    if (ctx->selecting_label >= 0 && ctx->selecting_label != wgt->id) {
        if (auto *other = _widget_kind_data<K_GUI_LABEL_DATA>(ctx, ctx->selecting_label, K_GUI_KIND_LABEL)) {
            other->sel_anchor = other->sel_caret = -1;
            other->selecting = 0;
        }
        ctx->selecting_label = -1;
    }
    const int offset = _label_offset_under(wgt, _event_font(ctx, wgt), at.left, at.top,
                                           _window_label_room(at.window, &ctx->style), &ctx->style, pass->px, pass->py);
    int started = 0;
    // A negative offset means the press hit no text: no selection starts, and the marks this label
    // already had are kept.
    if (offset >= 0) {
        lb->sel_anchor = lb->sel_caret = offset;
        lb->selecting = 1;
        ctx->selecting_label = wgt->id;
        started = 1;
    }
    // The link fires on the press, wherever in the label it lands. It comes last because the
    // callback may remove the label; only the local result is used after it.
    if (lb->link[0] && lb->on_link) lb->on_link(wgt->id, lb->link, lb->on_link_data);
    return started;
}

void press_syntaxview(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    auto *yd = static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data);
    drop_label_selection(ctx);
    _syntaxview_drop_selection(ctx);
    ALLEGRO_FONT *font = _event_font(ctx, wgt);
    float content = 0, view = 0;
    int hbar = 0, rows = 1;
    _syntaxview_layout(wgt, yd, font, &ctx->style, &content, &view, &hbar, &rows);
    // _syntaxview_lines must run before line_count is read, here as in the drag and wheel code.
    _syntaxview_lines(yd);
    const int lines = yd->line_count;
    const float sb = ctx->style.scrollbar_size, hb = hbar ? sb : 0.0f;
    const float px = pass->px, py = pass->py;
    // The vertical bar stops above the horizontal one, so a press in the corner where they meet
    // falls through to the horizontal branch.
    if (lines > rows && px > at.left + wgt->w - sb && py < at.top + wgt->h - hb) {
        yd->first_line =
            _list_scroll_from_drag(py, at.top, wgt->h - hb, rows, lines, ctx->style.scrollbar_thumb_min);
        ctx->active_widget = wgt->id;
    } else if (hbar && py >= at.top + wgt->h - sb) {
        yd->scroll_x = std::clamp(_scroll_offset_from_drag(px, at.left, view, view, content, ctx->style.scrollbar_thumb_min),
                                  0.0f, std::max(0.0f, content - view));
        // Tells active_drag which axis to follow, since both bars make the same widget active.
        yd->hdrag = 1;
        ctx->active_widget = wgt->id;
    } else {
        // Anchor and end start at the same offset; drag_pressed moves only the end while selecting
        // is set.
        yd->sel_anchor = yd->sel_end =
            _syntaxview_offset_at(yd, font, px, py, at.left, at.top, ctx->style.textarea_padding);
        yd->selecting = 1;
        ctx->selecting_syntaxview = wgt->id;
    }
}

void press_listbox(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    auto *ld = static_cast<K_GUI_LISTBOX_DATA *>(wgt->data);
    const ALLEGRO_FONT *font = _event_font(ctx, wgt);
    float content = 0, view = 0;
    int hbar = 0, rows = 0;
    _listbox_metrics(wgt, ld, font, &ctx->style, &content, &view, &hbar, &rows);
    const int count = count_of(ld->count);
    // The list may have shrunk or grown taller since it was last scrolled. The row found below
    // adds this offset, so it is brought into range first.
    ld->first_visible = clamp_int(ld->first_visible, 0, count - rows);
    const float sb = ctx->style.scrollbar_size, hb = hbar ? sb : 0.0f, thumb_min = ctx->style.scrollbar_thumb_min;
    const float px = pass->px, py = pass->py;
    // Tested before the vertical bar, so the corner belongs to the horizontal one.
    if (hbar && py >= at.top + wgt->h - sb) {
        ld->hdrag = 1;
        ld->hscroll = std::clamp(_scroll_offset_from_drag(px, at.left, view, view, content, thumb_min), 0.0f,
                                 std::max(0.0f, content - view));
        ctx->active_widget = wgt->id;
        return;
    }
    if (count > rows && px > at.left + wgt->w - sb) {
        ld->first_visible = _list_scroll_from_drag(py, at.top, wgt->h - hb, rows, count, thumb_min);
        ctx->active_widget = wgt->id;
        return;
    }
    const float ih = _listbox_item_height(ld, font, &ctx->style);
    // With rows of 20, a top of 100, py 165 and first_visible 4 this is floor(3.25) + 4 = item 7.
    const long row = static_cast<long>(std::floor((py - at.top) / ih)) + ld->first_visible;
    // A press in the space under the last item changes no selection and calls nothing.
    if (row < 0 || row >= count) return;
    const int r = static_cast<int>(row);
    if (ld->selection_mode == K_GUI_SELECT_SINGLE) {
        // Writes every item, so exactly one is selected afterwards whatever was marked before.
        for (int i = 0; i < count; i++) ld->items[i].selected = i == r;
        if (ld->on_select) ld->on_select(wgt->id, r, 1, ld->on_select_data);
    } else if (ld->selection_mode == K_GUI_SELECT_MULTIPLE) {
        ld->items[r].selected = !ld->items[r].selected;
        // The callback is told the new state, 1 or 0, so it can tell marking from unmarking.
        // Nothing is read from the widget after it, since it may have been removed.
        if (ld->on_select) ld->on_select(wgt->id, r, ld->items[r].selected, ld->on_select_data);
    }
}

void press_radiolist(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    auto *rd = static_cast<K_GUI_RADIOLIST_DATA *>(wgt->data);
    const float ih = item_height(rd->item_height, _event_font(ctx, wgt), ctx->style);
    // Only whole rows count as visible: a height of 110 with rows of 20 gives 5, and a sixth item
    // brings up the scrollbar.
    const int visible = static_cast<int>(std::trunc(wgt->h / ih)), count = count_of(rd->count);
    rd->first_visible = clamp_int(rd->first_visible, 0, count - visible);
    if (count > visible && pass->px > at.left + wgt->w - ctx->style.scrollbar_size) {
        rd->first_visible = _list_scroll_from_drag(pass->py, at.top, wgt->h, visible, count, ctx->style.scrollbar_thumb_min);
        ctx->active_widget = wgt->id;
        return;
    }
    const long row = static_cast<long>(std::floor((pass->py - at.top) / ih)) + rd->first_visible;
    if (row < 0 || row >= count) return;
    rd->selected = static_cast<int>(row);
    // Called on every press on a row, even when that row was already selected.
    if (rd->on_select) rd->on_select(wgt->id, rd->selected, rd->on_select_data);
}

void press_hexview(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    auto *hd = static_cast<K_GUI_HEXVIEW_DATA *>(wgt->data);
    const ALLEGRO_FONT *font = _event_font(ctx, wgt);
    const int shown = hexview_rows_shown(ctx, wgt, font), rows = hexview_rows(hd);
    // The scrollbar is handled before the editable test, so a read-only view can still be
    // scrolled.
    if (rows > shown && pass->px > at.left + wgt->w - ctx->style.scrollbar_size) {
        hd->first_row = _list_scroll_from_drag(pass->py, at.top, wgt->h, shown, rows, ctx->style.scrollbar_thumb_min);
        ctx->active_widget = wgt->id;
        return;
    }
    if (!hd->editable) return;
    const float p = ctx->style.textarea_padding;
    const float rh = (font ? static_cast<float>(al_get_font_line_height(font)) : K_GUI_HEXVIEW_NO_FONT_LINE) + 2;
    // The columns are measured from sample text in the widget's font: eight digits and two spaces
    // before the bytes, then two digits and a space for each byte.
    const float offset_w = font ? _text_width(font, "00000000  ") : 0.0f;
    const float cell_w = font ? _text_width(font, "00 ") : 1.0f;
    const int b = _hexview_bytes_per_row(hd);
    const long row = static_cast<long>(std::floor((pass->py - (at.top + p)) / rh)) + hd->first_row;
    // A press in the padding above the first row moves nothing. The negated comparison stops a
    // zero width, and a NaN as well, before it is used as a divisor.
    if (row < 0 || !(cell_w > 0)) return;
    // A press left of the bytes takes the first byte of the row, and one to the right takes the
    // last.
    const long column = std::clamp(static_cast<long>(std::floor((pass->px - (at.left + p + offset_w)) / cell_w)), 0L,
                                   static_cast<long>(b) - 1);
    // Row 2, column 5 at 16 bytes per row is byte 37. The limit is size, not size - 1, so the
    // cursor may stand just past the last byte.
    hd->cursor = std::min(static_cast<size_t>(row) * static_cast<size_t>(b) + static_cast<size_t>(column), hd->size);
    hd->nibble = 0;
}

void press_datagrid(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    auto *gd = static_cast<K_GUI_DATAGRID_DATA *>(wgt->data);
    const GridView g = grid_view(ctx, wgt, gd, _event_font(ctx, wgt));
    const float sb = ctx->style.scrollbar_size, thumb_min = ctx->style.scrollbar_thumb_min;
    // Width held back at the right end of the horizontal strip while a vertical bar is shown, so
    // that a press in the corner is not read as a sideways scroll.
    const float vb = g.shown < g.rows ? sb : 0.0f;
    const float px = pass->px, py = pass->py;
    const float right = at.left + wgt->w;
    if (g.hbar && py >= at.top + wgt->h - sb && px < right - vb) {
        gd->hscroll = std::clamp(_scroll_offset_from_drag(px, at.left, g.view_w, g.view_w, g.content_w, thumb_min), 0.0f,
                                 std::max(0.0f, g.content_w - g.view_w));
        gd->hdrag = 1;
        ctx->active_widget = wgt->id;
        return;
    }
    // The vertical bar starts below the header, which leaves the header's right end free for
    // resizing and sorting.
    if (g.rows > g.shown && px > right - sb && py >= at.top + g.rh) {
        gd->first_row = _list_scroll_from_drag(py, at.top + g.rh, g.rows_h, g.shown, g.rows, thumb_min);
        ctx->active_widget = wgt->id;
        return;
    }
    if (py < at.top + g.rh) {
        int border = -1, column = -1;
        _datagrid_column_hit(gd, at.left, px, &border, &column);
        // A border is preferred over the column beside it, so starting a resize never sorts as
        // well.
        if (border >= 0) {
            gd->resize_col = border;
            // The drag works out the width from these two starting values and not from the last
            // move, so no rounding error builds up and the border stays under the pointer.
            gd->resize_start_x = px;
            gd->resize_start_w = gd->columns[border].width;
            ctx->active_widget = wgt->id;
        } else if (column >= 0) {
            // A newly pressed column sorts with 1. Pressing the sorted column again turns 1 into
            // -1, and -1 or 0 into 1.
            const int dir = column != gd->sort_col ? 1 : (gd->sort_dir >= 1 ? -1 : 1);
            k_gui_datagrid_sort(ctx, wgt->id, column, dir);
        }
        return;
    }
    const long row = static_cast<long>(std::floor((py - (at.top + g.rh)) / g.rh)) + gd->first_row;
    if (row < 0 || row >= g.rows) return;
    const int r = static_cast<int>(row);
    // row_sel may be written only after _datagrid_ensure_sel succeeds. If it fails, the press
    // still sets the single selected row below.
    if (gd->multi_select && _datagrid_ensure_sel(gd)) {
        const bool keyboard = al_is_keyboard_installed();
        const int held = ctx->key_modifiers;
        const bool shift = keyboard && (held & (K_GUI_MOD_LSHIFT | K_GUI_MOD_RSHIFT));
        const bool control = keyboard && (held & (K_GUI_MOD_LCTRL | K_GUI_MOD_RCTRL));
        if (shift && gd->anchor >= 0 && gd->anchor < g.rows) {
            const int lo = std::min(gd->anchor, r), hi = std::max(gd->anchor, r);
            // With the anchor at 3 a shift press on row 7 marks 3 to 7 and clears the rest. The
            // anchor is not moved, so a second shift press spans from row 3 again.
            for (int i = 0; i < g.rows; i++) gd->row_sel[i] = i >= lo && i <= hi;
        } else if (control) {
            // Control flips this row alone and makes it the anchor for a later shift press.
            gd->row_sel[r] = !gd->row_sel[r];
            gd->anchor = r;
        } else {
            std::memset(gd->row_sel, 0, static_cast<size_t>(g.rows));
            gd->row_sel[r] = 1;
            gd->anchor = r;
        }
    }
    // Set for every kind of press, so after a control press that unmarks the row, selected still
    // names the row last pressed.
    gd->selected = r;
    if (gd->on_select) gd->on_select(wgt->id, r, gd->user_data);
}

void press_markdownview(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    auto *md = static_cast<K_GUI_MARKDOWNVIEW_DATA *>(wgt->data);
    const MarkdownView v = markdown_view(ctx, wgt, md);
    const float p = ctx->style.textarea_padding, sb = ctx->style.scrollbar_size;
    if (v.content > v.view && pass->px >= at.left + wgt->w - sb) {
        md->scroll_y = _scroll_offset_from_drag(pass->py, at.top + p, v.view, v.view, v.content, ctx->style.scrollbar_thumb_min);
        ctx->active_widget = wgt->id;
        return;
    }
    // An empty view can't start a selection, but a press on its scrollbar has already been handled
    // above.
    if (!md->text || !md->text[0]) return;
    drop_label_selection(ctx);
    _syntaxview_drop_selection(ctx);
    md->sel_anchor = md->sel_end =
        _markdownview_offset_at(md, at.left, at.top, wgt->w, wgt->h, p, sb, pass->px, pass->py);
    md->selecting = 1;
    // The widget owns pressed_link. A target left from an earlier press is freed before a new one
    // takes its place, and free accepts null.
    free(md->pressed_link);
    md->pressed_link = nullptr;
    /* A link target is as long as the source at most, so it is never cut short. */
    const size_t size = strlen(md->text) + 1;
    auto *link = static_cast<char *>(malloc(size));
    // Without memory only the link is lost; the selection has already been started and goes on.
    if (!link) {
        k_log(LOG_ERR, "k_gui_process_event: no memory for the link of markdown view %d", wgt->id);
        return;
    }
    // The origin is moved up by scroll_y because the text is laid out from its own start, and
    // v.width must match the painter's wrapping for the hit to fall on the right word. On a hit
    // the buffer passes to the widget until the release; otherwise it is freed here.
    if (k_gui_markdown_link_at(&md->fonts, &md->style, at.left + p, at.top + p - md->scroll_y, v.width, md->text,
                               pass->px, pass->py, link, size))
        md->pressed_link = link;
    else
        free(link);
}

void press(K_GUI_CTX *ctx, const Placed &at, K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    // Set before any handler runs, since the drag and release steps find the widget by this bit
    // alone.
    wgt->state |= K_GUI_STATE_PRESSED;
    ctx->dirty = 1;
    // Focus moves before the handler of the kind runs, and also for a widget that has no data.
    if (focus_on_press(wgt)) k_gui_set_focus(ctx, wgt->id);
    if (!wgt->data) return;
    // Buttons and checkboxes fall to the default: a press only marks them, and they act in
    // _pressed_widgets_release.
    switch (wgt->type) {
        case K_GUI_KIND_SLIDER: _slider_value_at(wgt, pass->px, pass->py, at.ox, at.oy, &ctx->style); break;
        case K_GUI_KIND_SCROLLBAR:
            _scrollbar_drag(wgt, pass->px, pass->py, at.ox, at.oy, ctx->style.scrollbar_thumb_min);
            break;
        case K_GUI_KIND_TEXTAREA: press_textarea(ctx, at, pass); break;
        case K_GUI_KIND_LABEL: pass->press_selecting = press_label(ctx, at, pass); break;
        case K_GUI_KIND_SYNTAXVIEW: press_syntaxview(ctx, at, pass); break;
        case K_GUI_KIND_COMBOBOX: _combobox_toggle(ctx, wgt); break;
        case K_GUI_KIND_DROPMENU:
            // Goes through the setter and not the field, so that the menu's open state and the
            // context's record change together.
            k_gui_dropmenu_set_open(ctx, wgt->id, !static_cast<K_GUI_DROPMENU_DATA *>(wgt->data)->open);
            break;
        case K_GUI_KIND_LISTBOX: press_listbox(ctx, at, pass); break;
        case K_GUI_KIND_RADIOLIST: press_radiolist(ctx, at, pass); break;
        // The divider doesn't move on the press itself; the ratio changes with the first drag.
        case K_GUI_KIND_SPLITPANE: ctx->active_widget = wgt->id; break;
        case K_GUI_KIND_HEXVIEW: press_hexview(ctx, at, pass); break;
        case K_GUI_KIND_DATAGRID: press_datagrid(ctx, at, pass); break;
        case K_GUI_KIND_MARKDOWNVIEW: press_markdownview(ctx, at, pass); break;
        default: break; /* custom widgets had their hook in the hover step */
    }
}

void right_press(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    if (wgt->type != K_GUI_KIND_DATAGRID || !wgt->data) return;
    auto *gd = static_cast<K_GUI_DATAGRID_DATA *>(wgt->data);
    const GridView g = grid_view(ctx, wgt, gd, _event_font(ctx, wgt));
    // The header has no row menu, and a right press there changes nothing.
    if (pass->py < at.top + g.rh) return;
    const long row = static_cast<long>(std::floor((pass->py - (at.top + g.rh)) / g.rh)) + gd->first_row;
    if (row < 0 || row >= g.rows) return;
    const int r = static_cast<int>(row);
    // A row already in the selection keeps the whole selection, so the menu can act on all of it.
    // A row outside becomes the only one marked.
    if (gd->multi_select && _datagrid_ensure_sel(gd) && !gd->row_sel[r]) {
        std::memset(gd->row_sel, 0, static_cast<size_t>(g.rows));
        gd->row_sel[r] = 1;
        gd->anchor = r;
    }
    gd->selected = r;
    ctx->dirty = 1;
    // The selection is updated first, so the callback finds the pressed row in selected. It
    // receives canvas coordinates with the fraction cut off.
    if (gd->on_row_menu)
        gd->on_row_menu(wgt->id, r, static_cast<int>(pass->px), static_cast<int>(pass->py), gd->user_data);
}

/* ------------------------------------------------------------------------------------------ */
/* Drags                                                                                       */

/* The drag of the active widget's thumb, divider or column border; false when the widget is gone. */
bool active_drag(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    // False makes _active_widget_drag return 0, and the event stays open to other handlers.
    if (!wgt->data) return false;
    wgt->state |= K_GUI_STATE_DRAGGING;
    ctx->dirty = 1;
    const float px = pass->px, py = pass->py, thumb_min = ctx->style.scrollbar_thumb_min;
    const float sb = ctx->style.scrollbar_size;
    const ALLEGRO_FONT *font = _event_font(ctx, wgt);
    switch (wgt->type) {
        case K_GUI_KIND_TEXTAREA: {
            auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data);
            // Nothing can be measured without text and font, yet the result is still true: the
            // drag belongs to this widget even if it can't scroll.
            if (!td->text || !font) break;
            const TextareaView v = textarea_view(ctx, wgt, td, font, at.top);
            td->scroll_y = static_cast<int>(_scroll_offset_from_drag(py, v.track_top, v.view, v.view, v.content, thumb_min));
            td->manual_scroll = 1;
            break;
        }
        case K_GUI_KIND_LISTBOX: {
            auto *ld = static_cast<K_GUI_LISTBOX_DATA *>(wgt->data);
            float content = 0, view = 0;
            int hbar = 0, rows = 0;
            _listbox_metrics(wgt, ld, font, &ctx->style, &content, &view, &hbar, &rows);
            // hdrag was set by the press, so the drag stays on its axis however far the pointer
            // strays from the bar.
            if (ld->hdrag)
                ld->hscroll = std::clamp(_scroll_offset_from_drag(px, at.left, view, view, content, thumb_min), 0.0f,
                                         std::max(0.0f, content - view));
            else
                ld->first_visible =
                    _list_scroll_from_drag(py, at.top, wgt->h - (hbar ? sb : 0.0f), rows, count_of(ld->count), thumb_min);
            break;
        }
        case K_GUI_KIND_RADIOLIST: {
            auto *rd = static_cast<K_GUI_RADIOLIST_DATA *>(wgt->data);
            const float ih = item_height(rd->item_height, font, ctx->style);
            // The page size is worked out as in press_radiolist; a different one would make the
            // thumb jump on the first move.
            rd->first_visible = _list_scroll_from_drag(py, at.top, wgt->h, static_cast<int>(std::trunc(wgt->h / ih)),
                                                       count_of(rd->count), thumb_min);
            break;
        }
        case K_GUI_KIND_COMBOBOX:
        case K_GUI_KIND_DROPMENU: _list_strip_drag(ctx, wgt, py); break;
        case K_GUI_KIND_HEXVIEW: {
            auto *hd = static_cast<K_GUI_HEXVIEW_DATA *>(wgt->data);
            hd->first_row = _list_scroll_from_drag(py, at.top, wgt->h, hexview_rows_shown(ctx, wgt, font),
                                                   hexview_rows(hd), thumb_min);
            break;
        }
        case K_GUI_KIND_SYNTAXVIEW: {
            auto *yd = static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data);
            float content = 0, view = 0;
            int hbar = 0, rows = 1;
            // The layout call takes a font that is not const, though here it is only handed
            // through.
            _syntaxview_layout(wgt, yd, const_cast<ALLEGRO_FONT *>(font), &ctx->style, &content, &view, &hbar, &rows);
            if (yd->hdrag) {
                yd->scroll_x = std::clamp(_scroll_offset_from_drag(px, at.left, view, view, content, thumb_min), 0.0f,
                                          std::max(0.0f, content - view));
            } else {
                _syntaxview_lines(yd);
                yd->first_line =
                    _list_scroll_from_drag(py, at.top, wgt->h - (hbar ? sb : 0.0f), rows, yd->line_count, thumb_min);
            }
            break;
        }
        case K_GUI_KIND_DATAGRID: {
            auto *gd = static_cast<K_GUI_DATAGRID_DATA *>(wgt->data);
            const GridView g = grid_view(ctx, wgt, gd, font);
            // A resize comes before either scroll. The index is checked against the current
            // columns because the grid may have lost some during the drag. A border pressed at 200
            // on a column 80 wide and now at 230 gives 110; at 100 it would be -20 and the minimum
            // width holds.
            if (gd->resize_col >= 0 && static_cast<size_t>(gd->resize_col) < gd->ncols)
                gd->columns[gd->resize_col].width =
                    std::max(K_GUI_COLUMN_MIN_WIDTH, px - gd->resize_start_x + gd->resize_start_w);
            else if (gd->hdrag)
                gd->hscroll = std::clamp(_scroll_offset_from_drag(px, at.left, g.view_w, g.view_w, g.content_w, thumb_min),
                                         0.0f, std::max(0.0f, g.content_w - g.view_w));
            else
                gd->first_row = _list_scroll_from_drag(py, at.top + g.rh, g.rows_h, g.shown, g.rows, thumb_min);
            break;
        }
        case K_GUI_KIND_MARKDOWNVIEW: {
            auto *md = static_cast<K_GUI_MARKDOWNVIEW_DATA *>(wgt->data);
            const MarkdownView v = markdown_view(ctx, wgt, md);
            // The content may have come to fit since the press, and the view is then left alone.
            if (v.content > v.view)
                md->scroll_y = _scroll_offset_from_drag(py, at.top + ctx->style.textarea_padding, v.view, v.view,
                                                        v.content, thumb_min);
            break;
        }
        case K_GUI_KIND_SPLITPANE: {
            auto *sd = static_cast<K_GUI_SPLITPANE_DATA *>(wgt->data);
            float ratio = sd->ratio;
            // Without the size tests a collapsed pane would divide by zero; it keeps its old ratio
            // instead. A pane 400 wide at 100 with the pointer at 300 gives 0.5.
            if (!sd->vertical && wgt->w > 0)
                ratio = (px - at.left) / wgt->w;
            else if (sd->vertical && wgt->h > 0)
                ratio = (py - at.top) / wgt->h;
            sd->ratio = std::clamp(ratio, sd->min_ratio, std::max(sd->min_ratio, sd->max_ratio));
            // Called for every drag event, even when the limits hold the ratio where it was.
            if (sd->on_change) sd->on_change(wgt->id, sd->ratio, sd->on_change_data);
            break;
        }
        default: break;
    }
    return true;
}

/* The ids of the pressed widgets of the display's open windows, gathered before any callback runs. */
int pressed_ids(K_GUI_CTX *ctx, int (&ids)[K_GUI_PRESSED_MAX]) {
    int n = 0;
    if (!ctx->windows) return 0;
    list_foreach(node, ctx->windows) {
        const K_GUI_WINDOW *win = window_of(node);
        if (!_event_on_display(ctx, win) || !win->widgets) continue;
        list_foreach(wn, win->widgets) {
            const K_GUI_WIDGET *wgt = widget_of(wn);
            // The bound protects the caller's fixed array; pressed widgets beyond it are not
            // reported.
            if (wgt && (wgt->state & K_GUI_STATE_PRESSED) && n < K_GUI_PRESSED_MAX) ids[n++] = wgt->id;
        }
    }
    return n;
}

void drag_pressed(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    if (!wgt->data) return;
    const float px = pass->px, py = pass->py;
    const ALLEGRO_FONT *font = _event_font(ctx, wgt);
    switch (wgt->type) {
        // A slider follows the pointer even outside its rectangle, because the drag goes by the
        // PRESSED bit and not by what lies under the pointer.
        case K_GUI_KIND_SLIDER: _slider_value_at(wgt, px, py, at.ox, at.oy, &ctx->style); break;
        case K_GUI_KIND_SCROLLBAR: _scrollbar_drag(wgt, px, py, at.ox, at.oy, ctx->style.scrollbar_thumb_min); break;
        case K_GUI_KIND_CUSTOM:
            _custom_mouse_dispatch(ctx, wgt, K_GUI_MOUSE_DRAG, 1, px - at.left, py - at.top, 0);
            break;
        case K_GUI_KIND_MARKDOWNVIEW: {
            auto *md = static_cast<K_GUI_MARKDOWNVIEW_DATA *>(wgt->data);
            if (!md->selecting) break;
            const MarkdownView v = markdown_view(ctx, wgt, md);
            const float p = ctx->style.textarea_padding, view_top = at.top + p;
            // Past an edge the view scrolls by the distance from it, so 15 pixels above the view
            // moves it up 15 for each event, and farther out goes faster.
            if (py < view_top)
                md->scroll_y -= view_top - py;
            else if (py > view_top + v.view)
                md->scroll_y += py - (view_top + v.view);
            // Clamped before the hit test below, so that the selection's end is found at the
            // position the painter will really show.
            md->scroll_y = std::clamp(md->scroll_y, 0.0f, std::max(0.0f, v.content - v.view));
            md->sel_end = _markdownview_offset_at(md, at.left, at.top, wgt->w, wgt->h, p, ctx->style.scrollbar_size, px, py);
            break;
        }
        case K_GUI_KIND_SYNTAXVIEW: {
            auto *yd = static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data);
            if (yd->selecting)
                yd->sel_end = _syntaxview_offset_at(yd, const_cast<ALLEGRO_FONT *>(font), px, py, at.left, at.top,
                                                    ctx->style.textarea_padding);
            break;
        }
        case K_GUI_KIND_LABEL: {
            auto *lb = static_cast<K_GUI_LABEL_DATA *>(wgt->data);
            if (!lb->selecting) break;
            const int offset = _label_offset_under(wgt, font, at.left, at.top, _window_label_room(at.window, &ctx->style),
                                                   &ctx->style, px, py);
            // Off the text the caret keeps its last place, so a brief slip outside does not lose
            // the selection.
            if (offset >= 0) lb->sel_caret = offset;
            break;
        }
        case K_GUI_KIND_TEXTAREA: {
            auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data);
            if (!td->text) break;
            // sel_anchor is not touched, so the selection grows from the pressed character in
            // either direction.
            td->caret = td->sel_end = _textarea_offset_at(td, font, px, py, at.left, at.top, wgt->w, wgt->h,
                                                          ctx->style.textarea_padding, ctx->style.scrollbar_size);
            td->caret_time = k_gui_now();
            break;
        }
        default: break;
    }
    // Only the context is used after the switch, because a hook or callback in it may have removed
    // the widget.
    ctx->dirty = 1;
}

/* ------------------------------------------------------------------------------------------ */
/* The wheel                                                                                   */

int wheel_list_rows(int *first, int count, int visible, int dz) {
    *first = clamp_int(static_cast<long>(*first) - dz, 0, count - visible);
    // Returned even when the position did not change, so a list at its end keeps the wheel and
    // doesn't pass it on. A positive dz scrolls up: from row 5, dz 1 gives 4.
    return 1;
}

/* 1 when the widget took the wheel. */
int wheel_widget(K_GUI_CTX *ctx, const Placed &at, const K_GUI_EVENT_PASS *pass) {
    K_GUI_WIDGET *wgt = at.widget;
    if (!wgt->data) return 0;
    const int dz = pass->dz;
    const float step = ctx->style.scroll_step;
    const ALLEGRO_FONT *font = _event_font(ctx, wgt);
    // An event without vertical steps is left to others, except on a listbox, which also handles a
    // purely sideways one.
    if (dz == 0 && wgt->type != K_GUI_KIND_LISTBOX) return 0;
    switch (wgt->type) {
        case K_GUI_KIND_CUSTOM:
            // The hook decides: only a result other than 0 counts as taking the wheel.
            return _custom_mouse_dispatch(ctx, wgt, K_GUI_MOUSE_WHEEL, 0, pass->px - at.left, pass->py - at.top, dz) != 0;
        case K_GUI_KIND_LISTBOX: {
            auto *ld = static_cast<K_GUI_LISTBOX_DATA *>(wgt->data);
            float content = 0, view = 0;
            int hbar = 0, rows = 0;
            _listbox_metrics(wgt, ld, font, &ctx->style, &content, &view, &hbar, &rows);
            const float range = std::max(0.0f, content - view);
            // Sideways steps add to the offset, while vertical steps over the horizontal bar
            // subtract, so a positive dw moves right and a positive dz moves left. Both stay
            // within the hidden width.
            if (hbar && pass->dw) ld->hscroll = std::clamp(ld->hscroll + static_cast<float>(pass->dw) * step, 0.0f, range);
            if (hbar && wgt->hscroll_rect.hover)
                ld->hscroll = std::clamp(ld->hscroll - static_cast<float>(dz) * step, 0.0f, range);
            else
                wheel_list_rows(&ld->first_visible, count_of(ld->count), rows, dz);
            return 1;
        }
        case K_GUI_KIND_HEXVIEW: {
            auto *hd = static_cast<K_GUI_HEXVIEW_DATA *>(wgt->data);
            return wheel_list_rows(&hd->first_row, hexview_rows(hd), hexview_rows_shown(ctx, wgt, font), dz);
        }
        case K_GUI_KIND_SYNTAXVIEW: {
            auto *yd = static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data);
            float content = 0, view = 0;
            int hbar = 0, rows = 1;
            _syntaxview_layout(wgt, yd, const_cast<ALLEGRO_FONT *>(font), &ctx->style, &content, &view, &hbar, &rows);
            const float range = std::max(0.0f, content - view);
            if (hbar && pass->dw) yd->scroll_x = std::clamp(yd->scroll_x + static_cast<float>(pass->dw) * step, 0.0f, range);
            if (hbar && wgt->hscroll_rect.hover) {
                yd->scroll_x = std::clamp(yd->scroll_x - static_cast<float>(dz) * step, 0.0f, range);
            } else {
                // The line count has to be current before it limits the scroll.
                _syntaxview_lines(yd);
                wheel_list_rows(&yd->first_line, yd->line_count, rows, dz);
            }
            return 1;
        }
        case K_GUI_KIND_DATAGRID: {
            auto *gd = static_cast<K_GUI_DATAGRID_DATA *>(wgt->data);
            const GridView g = grid_view(ctx, wgt, gd, font);
            const bool shift = al_is_keyboard_installed() && (ctx->key_modifiers & (K_GUI_MOD_LSHIFT | K_GUI_MOD_RSHIFT));
            // Shift or a pointer on the horizontal bar turns the wheel sideways, two row heights a
            // step: with rows of 20, dz -1 adds 40. Otherwise the rows scroll.
            if (shift || wgt->hscroll_rect.hover)
                gd->hscroll = std::max(0.0f, gd->hscroll - static_cast<float>(dz) * 2 * g.rh);
            else
                wheel_list_rows(&gd->first_row, g.rows, g.shown, dz);
            return 1;
        }
        case K_GUI_KIND_RADIOLIST: {
            auto *rd = static_cast<K_GUI_RADIOLIST_DATA *>(wgt->data);
            const float ih = item_height(rd->item_height, font, ctx->style);
            const int top = count_of(rd->count) - static_cast<int>(std::trunc(wgt->h / ih));
            rd->first_visible = std::max(0, rd->first_visible - dz);
            rd->first_visible = std::min(rd->first_visible, top);
            return 1;
        }
        case K_GUI_KIND_TEXTAREA: {
            auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data);
            // A single-line field has nothing to scroll down to, so the wheel goes on to others.
            if (!td->multiline) return 0;
            /* The painter keeps the top end; an offset above the start is never right. */
            td->scroll_y = std::max(0, td->scroll_y - static_cast<int>(static_cast<float>(dz) * step));
            // Without this mark the painter would scroll a focused textarea back to its caret.
            td->manual_scroll = 1;
            return 1;
        }
        case K_GUI_KIND_SLIDER: {
            auto *sd = static_cast<K_GUI_SLIDER_DATA *>(wgt->data);
            // Here a positive dz raises the value, where in the lists it lowers the first row.
            const double v = sd->value + dz * _slider_key_step(sd);
            const double next = sd->step > 0 ? _slider_snap_clamp(v, sd->min, sd->max, sd->step)
                                             : std::clamp(v, sd->min, std::max(sd->min, sd->max));
            // The callback runs only for a real change, so at its limit the slider takes the wheel
            // silently.
            if (next != sd->value) {
                sd->value = next;
                if (sd->on_change) sd->on_change(wgt->id, next, sd->on_change_data);
            }
            return 1;
        }
        case K_GUI_KIND_SCROLLBAR:
            // The scrollbar's own result decides whether the wheel was taken.
            return _scrollbar_wheel(wgt->id, static_cast<K_GUI_SCROLLBAR_DATA *>(wgt->data), dz);
        case K_GUI_KIND_COMBOBOX: {
            auto *cd = static_cast<K_GUI_COMBOBOX_DATA *>(wgt->data);
            // A closed combobox refuses the wheel, so passing over it never changes its state.
            if (!cd->open) return 0;
            const int visible = cd->max_visible > 0 ? cd->max_visible : K_GUI_DROP_LIST_VISIBLE;
            return wheel_list_rows(&cd->first_visible, count_of(cd->count), visible, dz);
        }
        case K_GUI_KIND_DROPMENU: {
            auto *dd = static_cast<K_GUI_DROPMENU_DATA *>(wgt->data);
            if (!dd->open) return 0;
            const int visible = dd->max_visible > 0 ? dd->max_visible : K_GUI_DROP_LIST_VISIBLE;
            return wheel_list_rows(&dd->first_visible, count_of(dd->count), visible, dz);
        }
        case K_GUI_KIND_MARKDOWNVIEW: {
            auto *md = static_cast<K_GUI_MARKDOWNVIEW_DATA *>(wgt->data);
            const MarkdownView v = markdown_view(ctx, wgt, md);
            md->scroll_y = std::clamp(md->scroll_y - static_cast<float>(dz) * step, 0.0f, std::max(0.0f, v.content - v.view));
            return 1;
        }
        case K_GUI_KIND_LABEL: {
            auto *lb = static_cast<K_GUI_LABEL_DATA *>(wgt->data);
            // Only a block label scrolls; over any other alignment the wheel goes on.
            if (lb->align != K_GUI_ALIGN_BLOCK) return 0;
            lb->scroll_y = std::max(0.0f, lb->scroll_y - static_cast<float>(dz) * step);
            return 1;
        }
        default: return 0;
    }
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Shared with the other event files                                                           */

void _widgets_hover_reset(K_GUI_CTX *ctx, K_GUI_WINDOW *win) {
    /* Only the widget this processing marked carries hover marks, so only it needs unmarking. */
    const int id = win->hover_widget;
    if (id < 0) return;
    // Cleared before the lookup, so the window doesn't keep the id of a widget that has been
    // removed.
    win->hover_widget = -1;
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt) return;
    wgt->state &= ~K_GUI_STATE_HOVER;
    // While its thumb is dragged, the active widget keeps the bar's hover mark.
    if (id != ctx->active_widget) wgt->vscroll_rect.hover = wgt->hscroll_rect.hover = 0;
    if (wgt->type == K_GUI_KIND_LISTBOX && wgt->data) static_cast<K_GUI_LISTBOX_DATA *>(wgt->data)->hover_item = -1;
}

void _window_widgets_step(K_GUI_CTX *ctx, K_GUI_WINDOW *win, K_GUI_EVENT_PASS *pass) {
    float ox = 0, oy = 0;
    _event_origin(win, &ox, &oy);
    K_GUI_WIDGET *wgt = widget_under(win, pass->px, pass->py, ox, oy);
    if (!wgt) return;
    const int id = wgt->id;
    const Placed at{wgt, win, ox + wgt->x, oy + wgt->y, ox, oy};
    wgt->state |= K_GUI_STATE_HOVER;
    win->hover_widget = id;
    // Hovering comes before the presses because a custom widget gets its button-down call in this
    // step.
    hover_step(ctx, at, pass);
    if (k_gui_get_widget(ctx, id) != wgt) return; /* a hook removed its window */
    if (pass->right_press) right_press(ctx, at, pass);
    if (pass->press) {
        // Recorded before the handlers run, since a callback in them may remove the widget.
        pass->press_widget = id;
        press(ctx, at, pass);
    }
}

int _active_widget_drag(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass) {
    Placed at{};
    // Gives 0 when the active widget has gone, so the caller can treat the event as an ordinary
    // one.
    if (!place(ctx, ctx->active_widget, &at) || !active_drag(ctx, at, pass)) return 0;
    pass->result = 1;
    return 1;
}

void _active_widget_end(K_GUI_CTX *ctx) {
    if (ctx->active_widget < 0) return;
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, ctx->active_widget);
    // The record is cleared even when the widget no longer exists, so a removed widget can't hold
    // the drag open.
    ctx->active_widget = -1;
    ctx->dirty = 1;
    if (!wgt) return;
    wgt->state &= ~K_GUI_STATE_DRAGGING;
    if (!wgt->data) return;
    if (wgt->type == K_GUI_KIND_LISTBOX) static_cast<K_GUI_LISTBOX_DATA *>(wgt->data)->hdrag = 0;
    if (wgt->type == K_GUI_KIND_SYNTAXVIEW) static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data)->hdrag = 0;
    if (wgt->type == K_GUI_KIND_DATAGRID) {
        auto *gd = static_cast<K_GUI_DATAGRID_DATA *>(wgt->data);
        gd->hdrag = 0;
        if (gd->resize_col >= 0) {
            // Reset before on_resize, so the callback finds the resize finished. It is called once
            // at the end of the drag, not for each change of width.
            gd->resize_col = -1;
            if (gd->on_resize) gd->on_resize(wgt->id, gd->user_data);
        }
    }
}

void _pressed_widgets_drag(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass) {
    int ids[K_GUI_PRESSED_MAX];
    const int n = pressed_ids(ctx, ids);
    for (int i = 0; i < n; i++) {
        Placed at{};
        // Each id is looked up and its bit tested again, because the callback of an earlier widget
        // may have removed or released this one.
        if (place(ctx, ids[i], &at) && (at.widget->state & K_GUI_STATE_PRESSED)) drag_pressed(ctx, at, pass);
    }
}

void _pressed_widgets_release(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass) {
    int ids[K_GUI_PRESSED_MAX];
    const int n = pressed_ids(ctx, ids);
    // Button, checkbox and link callbacks wait until the loop has finished, so they find every
    // listed widget already released.
    int clicked = -1, toggled = -1;
    char *link = nullptr;
    int link_widget = -1;
    const float px = pass->px, py = pass->py;
    for (int i = 0; i < n; i++) {
        Placed at{};
        if (!place(ctx, ids[i], &at)) continue;
        K_GUI_WIDGET *wgt = at.widget;
        if (!(wgt->state & K_GUI_STATE_PRESSED)) continue;
        // Cleared before the data and position tests, so a widget is released even if the pointer
        // has left it.
        wgt->state &= ~K_GUI_STATE_PRESSED;
        ctx->dirty = 1;
        if (!wgt->data) continue;
        const bool over = inside(px, py, at.left, at.top, wgt->w, wgt->h);
        switch (wgt->type) {
            case K_GUI_KIND_BUTTON: {
                auto *bd = static_cast<K_GUI_BUTTON_DATA *>(wgt->data);
                // Letting go outside the button cancels the click: neither the toggle nor the
                // callback happens.
                if (!over) break;
                if (bd->toggle) bd->toggled = !bd->toggled;
                // The first button with a callback is the one called, so one release gives at most
                // one click.
                if (bd->on_click && clicked < 0) clicked = wgt->id;
                break;
            }
            case K_GUI_KIND_CHECKBOX: {
                auto *cd = static_cast<K_GUI_CHECKBOX_DATA *>(wgt->data);
                if (!over) break;
                cd->checked = !cd->checked;
                if (cd->on_toggle && toggled < 0) toggled = wgt->id;
                break;
            }
            case K_GUI_KIND_LABEL: static_cast<K_GUI_LABEL_DATA *>(wgt->data)->selecting = 0; break;
            case K_GUI_KIND_SYNTAXVIEW: static_cast<K_GUI_SYNTAXVIEW_DATA *>(wgt->data)->selecting = 0; break;
            case K_GUI_KIND_MARKDOWNVIEW: {
                auto *md = static_cast<K_GUI_MARKDOWNVIEW_DATA *>(wgt->data);
                md->selecting = 0;
                /* A click on a link opens it; a selection dragged across it does not. */
                if (md->pressed_link && md->sel_anchor == md->sel_end && md->layout_w >= 0 && !link) {
                    // Ownership moves from the widget to this local, so the string survives if a
                    // callback removes the view before the link is opened.
                    link = md->pressed_link;
                    link_widget = wgt->id;
                } else {
                    free(md->pressed_link);
                }
                // Both branches have given the string away or freed it; a pointer left here would
                // be freed twice.
                md->pressed_link = nullptr;
                break;
            }
            // Sent even when the pointer is off the widget, so a hook that began a drag learns of
            // its end. It runs inside the loop, which is possible because the loop goes by ids.
            case K_GUI_KIND_CUSTOM: _custom_mouse_dispatch(ctx, wgt, K_GUI_MOUSE_UP, 1, px - at.left, py - at.top, 0); break;
            default: break;
        }
    }
    if (clicked >= 0) {
        // Looked up again because a custom hook in the loop may have removed the button.
        if (auto *bd = _widget_kind_data<K_GUI_BUTTON_DATA>(ctx, clicked, K_GUI_KIND_BUTTON); bd && bd->on_click) {
            k_log(LOG_DEBUG, "k_gui: button \"%s\" clicked", bd->label);
            bd->on_click(clicked, bd->on_click_data);
        }
    }
    if (toggled >= 0) {
        // Looked up only now, since the click callback just before it may have removed the
        // checkbox or changed its state.
        if (auto *cd = _widget_kind_data<K_GUI_CHECKBOX_DATA>(ctx, toggled, K_GUI_KIND_CHECKBOX); cd && cd->on_toggle)
            cd->on_toggle(toggled, cd->checked, cd->on_toggle_data);
    }
    if (link) {
        if (auto *md = _widget_kind_data<K_GUI_MARKDOWNVIEW_DATA>(ctx, link_widget, K_GUI_KIND_MARKDOWNVIEW);
            md && md->on_link)
            md->on_link(link_widget, link, md->on_link_data);
        // Freed whether or not the view still exists. The callback is lent the string for the call
        // and must copy what it wants to keep.
        free(link);
    }
    _kgui_publish_primary_if_display(ctx);
}

int _widgets_wheel(K_GUI_CTX *ctx, K_GUI_WINDOW *win, K_GUI_EVENT_PASS *pass) {
    if (!win->widgets) return 0;
    float ox = 0, oy = 0;
    _event_origin(win, &ox, &oy);
    list_foreach(node, win->widgets) {
        K_GUI_WIDGET *wgt = widget_of(node);
        // Hidden and disabled widgets let the wheel through. One that returns 0 also passes it on,
        // to the next widget whose rectangle holds the pointer.
        if (!wgt || !wgt->visible || !wgt->enabled) continue;
        const Placed at{wgt, win, ox + wgt->x, oy + wgt->y, ox, oy};
        if (!inside(pass->px, pass->py, at.left, at.top, wgt->w, wgt->h)) continue;
        /* Callbacks here return at once, so the list is not walked after one ran. */
        if (wheel_widget(ctx, at, pass)) {
            ctx->dirty = 1;
            return 1;
        }
    }
    return 0;
}

void _fire_button(K_GUI_CTX *ctx, K_GUI_WIDGET *button) {
    auto *bd = button && button->type == K_GUI_KIND_BUTTON ? static_cast<K_GUI_BUTTON_DATA *>(button->data) : nullptr;
    if (!bd) return;
    const double now = k_gui_now();
    // Flips the toggle just as a release over the button does, so the key and the mouse leave the
    // same state.
    if (bd->toggle) bd->toggled = !bd->toggled;
    // No release event ends this press, so the pressed look is given an end time instead.
    bd->pressed_until = now + K_GUI_FIRE_PRESSED_SECONDS;
    // The later of the two times is kept, so this never cuts short a redraw period already
    // running.
    ctx->redraw_until = std::max(ctx->redraw_until, now + K_GUI_FIRE_REDRAW_SECONDS);
    ctx->dirty = 1;
    if (!bd->on_click) return;
    k_log(LOG_DEBUG, "k_gui: button \"%s\" pressed by its key", bd->label);
    // The last step, since the callback may remove the button.
    bd->on_click(button->id, bd->on_click_data);
}
