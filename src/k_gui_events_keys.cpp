/* What keyboard events and the middle button do: the clipboard keys and button shortcuts on
   key-down; the open lists, Tab traversal and the keys of the focused widget on key-char (which
   repeats while a key is held). Text editing itself is the textarea's key handling. See
   k_gui_events.h. */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "k_clipboard.h"
#include "k_gui_events.h"
#include "k_gui_hexview.h"
#include "k_gui_internal.h"
#include "k_gui_ops.h"
#include "k_gui_queries.h"
#include "k_gui_syntaxview.h"

namespace {

K_GUI_WINDOW *window_of(const LIST_NODE *node) { return static_cast<K_GUI_WINDOW *>(node->ptr); }
K_GUI_WIDGET *widget_of(const LIST_NODE *node) { return static_cast<K_GUI_WIDGET *>(node->ptr); }

// Caps the count at INT_MAX before narrowing, so that a huge size_t cannot turn negative in the
// int row arithmetic of the key handlers.
int count_of(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

float line_height(const ALLEGRO_FONT *font) {
    return font ? static_cast<float>(al_get_font_line_height(font)) : K_GUI_NO_FONT_LINE_HEIGHT;
}

bool shift_held(const ALLEGRO_KEYBOARD_EVENT *key) { return key->modifiers & ALLEGRO_KEYMOD_SHIFT; }
bool control_held(const ALLEGRO_KEYBOARD_EVENT *key) { return key->modifiers & ALLEGRO_KEYMOD_CTRL; }
bool enter_key(int keycode) { return keycode == ALLEGRO_KEY_ENTER || keycode == ALLEGRO_KEY_PAD_ENTER; }

// Matches by id alone and ignores whether the widget is visible or enabled. This lets tab find the
// window of a focus holder that has since been hidden or disabled.
bool holds(const K_GUI_WINDOW *win, int widget_id) {
    if (!win->widgets) return false;
    list_foreach(node, win->widgets) {
        const K_GUI_WIDGET *wgt = widget_of(node);
        if (wgt && wgt->id == widget_id) return true;
    }
    return false;
}

/* ------------------------------------------------------------------------------------------ */
/* Key-down: clipboard keys and shortcuts                                                      */

int copy_selection(K_GUI_CTX *ctx, int keycode) {
    ALLEGRO_DISPLAY *display = _kgui_clip_display(ctx);
    if (keycode == ALLEGRO_KEY_C) {
        if (auto *lb = _widget_kind_data<K_GUI_LABEL_DATA>(ctx, ctx->selecting_label, K_GUI_KIND_LABEL);
            display && lb && lb->sel_anchor >= 0 && lb->sel_caret >= 0 && lb->sel_anchor != lb->sel_caret) {
            // The length scan stops at the size of the label's text field, so text that fills it
            // without a terminator is not read beyond it. The copy belongs to this function and is
            // freed once the clipboard call returns.
            if (char *text = _selection_copy(lb->text, strnlen(lb->text, sizeof lb->text), lb->sel_anchor,
                                             lb->sel_caret, "copy")) {
                _kgui_clip_set(display, K_CLIPBOARD_SELECTION_CLIPBOARD, text);
                free(text);
            }
            return 1;
        }
        /* The view the pointer selects in keeps Control-C, with or without a selection: the key
           goes to no shortcut either way. */
        if (display && _widget_of_kind(ctx, ctx->selecting_syntaxview, K_GUI_KIND_SYNTAXVIEW)) {
            if (char *text = k_gui_syntaxview_get_selected_text(ctx, ctx->selecting_syntaxview)) {
                _kgui_clip_set(display, K_CLIPBOARD_SELECTION_CLIPBOARD, text);
                free(text);
            }
            return 1;
        }
        return 0;
    }
    // Select-all needs no display, unlike the copy above; only the publishing to the primary
    // selection that follows depends on one.
    if (keycode == ALLEGRO_KEY_A && _widget_of_kind(ctx, ctx->selecting_syntaxview, K_GUI_KIND_SYNTAXVIEW)) {
        k_gui_syntaxview_select_all(ctx, ctx->selecting_syntaxview);
        _kgui_publish_primary_if_display(ctx);
        ctx->dirty = 1;
        return 1;
    }
    return 0;
}

// A keycode of 0 means the button has no shortcut. key_modifiers of 0 accepts whatever modifiers
// are held, while a non-zero value must equal the held mask exactly, so one additional modifier
// bit in the mask stops the match.
bool shortcut_matches(const K_GUI_BUTTON_DATA *bd, int keycode, int mask) {
    return bd->keycode != 0 && bd->keycode == keycode && (bd->key_modifiers == 0 || bd->key_modifiers == mask);
}

// A scoped shortcut fires only while its button or one of the listed widgets has the focus, so
// without a focus it never does. The list ends at its first negative entry or at
// K_GUI_SCOPE_IDS_MAX; an id stored after a negative entry is not seen.
bool in_scope(const K_GUI_CTX *ctx, const K_GUI_WIDGET *button, const K_GUI_BUTTON_DATA *bd) {
    const int focus = ctx->focused_widget;
    if (focus < 0) return false;
    if (focus == button->id) return true;
    for (int i = 0; i < K_GUI_SCOPE_IDS_MAX && bd->scope_ids[i] >= 0; i++)
        if (bd->scope_ids[i] == focus) return true;
    return false;
}

/* The first button of the display's open windows, front window first, whose shortcut fires. */
K_GUI_WIDGET *shortcut_button(K_GUI_CTX *ctx, int keycode, int mask, bool scoped) {
    if (!ctx->windows) return nullptr;
    // The end of the window list is the front, hence the backward walk. Inside a window the
    // widgets run in list order, so of two buttons with the same shortcut the earlier one wins.
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        K_GUI_WINDOW *win = window_of(node);
        if (!_event_on_display(ctx, win) || !win->widgets) continue;
        list_foreach(wn, win->widgets) {
            K_GUI_WIDGET *wgt = widget_of(wn);
            if (!wgt || wgt->type != K_GUI_KIND_BUTTON || !wgt->data || !wgt->visible || !wgt->enabled) continue;
            const auto *bd = static_cast<const K_GUI_BUTTON_DATA *>(wgt->data);
            // Each call looks at one sort of button only, scoped or unscoped. _key_down_step
            // relies on this to ask the focused widget between the two searches.
            if ((bd->scoped != 0) != scoped || !shortcut_matches(bd, keycode, mask)) continue;
            if (scoped && !in_scope(ctx, wgt, bd)) continue;
            return wgt;
        }
    }
    return nullptr;
}

/* Whether the focus holder keeps a key-down for itself, so that no unscoped shortcut fires. */
bool focus_keeps_key(K_GUI_CTX *ctx, int keycode) {
    const K_GUI_WIDGET *wgt = _key_focus_holder(ctx);
    if (!wgt) return false;
    switch (wgt->type) {
        case K_GUI_KIND_TEXTAREA:
            // A single-line textarea gives up Enter on key-down, which lets an unscoped Enter
            // shortcut, such as that of a confirming button, fire while the user types. A
            // multiline one keeps Enter for its own key-char handling.
            return static_cast<const K_GUI_TEXTAREA_DATA *>(wgt->data)->multiline || keycode != ALLEGRO_KEY_ENTER;
        case K_GUI_KIND_BUTTON: return _is_focus_key(keycode);
        default: return _kind_takes_focus(wgt->type);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Tab traversal and button navigation                                                         */

bool tab_stop(const K_GUI_WIDGET *wgt) {
    return wgt->visible && wgt->enabled && (wgt->type == K_GUI_KIND_BUTTON || _kind_takes_focus(wgt->type));
}

// Picks a window, collects its tab stops in list order and moves the focus by one, wrapping at the
// ends. The result is 1 even when there is nothing to focus, so the program does not see the key;
// it is 0 only when focus follows clicks, no window holds the focus and the last press gave no
// window that may be entered.
int tab(K_GUI_CTX *ctx, bool backwards) {
    const int focus = ctx->focused_widget;
    K_GUI_WINDOW *win = nullptr;
    if (focus >= 0 && ctx->windows) {
        list_foreach(node, ctx->windows) {
            K_GUI_WINDOW *w = window_of(node);
            if (w && !w->removed && (w->state & K_GUI_WSTATE_OPEN) && holds(w, focus)) {
                win = w;
                break;
            }
        }
    }
    /* With no focus holder Tab enters the window clicked into, or where that is not asked for the
       front one; never a window the keyboard's focus does not enter. */
    const auto enters = [ctx](const K_GUI_WINDOW *w) {
        return _event_on_display(ctx, w) && !(w->state & K_GUI_WSTATE_MINIMISED) &&
               !(w->flags & K_GUI_WFLAG_NO_KEY_FOCUS);
    };
    if (!win && ctx->focus_by_click) {
        K_GUI_WINDOW *clicked = ctx->press_window >= 0 ? k_gui_get_window(ctx, ctx->press_window) : nullptr;
        if (!clicked || !enters(clicked)) return 0;
        win = clicked;
    }
    if (!win && ctx->windows) {
        for (LIST_NODE *node = ctx->windows->end; node && !win; node = node->prev) {
            K_GUI_WINDOW *w = window_of(node);
            if (enters(w)) win = w;
        }
    }
    if (!win || !win->widgets) return 1;
    int order[K_GUI_TAB_ORDER_MAX];
    int n = 0, at = -1;
    list_foreach(node, win->widgets) {
        const K_GUI_WIDGET *wgt = widget_of(node);
        // The bound on n protects the fixed array: stops beyond K_GUI_TAB_ORDER_MAX are left out
        // of the traversal.
        if (!wgt || !tab_stop(wgt) || n >= K_GUI_TAB_ORDER_MAX) continue;
        if (wgt->id == focus) at = n;
        order[n++] = wgt->id;
    }
    if (n == 0) return 1;
    int next;
    // at stays -1 when the focus is not among the stops, and traversal then starts at the first
    // stop, or at the last when going backwards. Otherwise it wraps: with 4 stops, backwards from
    // 0 gives (0 + 4 - 1) % 4 = 3, and forwards from 3 gives 4 % 4 = 0. Adding n before the modulo
    // keeps the operand from being negative.
    if (at < 0)
        next = backwards ? n - 1 : 0;
    else
        next = backwards ? (at + n - 1) % n : (at + 1) % n;
    k_gui_set_focus(ctx, order[next]);
    return 1;
}

/* Reading order of buttons: rows top to bottom (two buttons share a row when their tops differ by
   less than half the smaller height), left to right in a row, then by id. */
bool reads_before(const K_GUI_WIDGET *a, const K_GUI_WIDGET *b) {
    // With heights 20 and 30 the limit is 10: tops at 100 and 108 share a row and x decides, while
    // tops at 100 and 112 are two rows and y decides. The id breaks a tie of equal x, so
    // overlapping buttons still have an order.
    if (std::fabs(a->y - b->y) < std::min(a->h, b->h) / 2) {
        if (a->x != b->x) return a->x < b->x;
        return a->id < b->id;
    }
    return a->y < b->y;
}

// Finds the neighbour in one pass without sorting. near is the closest button after the focused
// one in the chosen direction, and wrap is the one at the far end, used when near stays empty.
// With A, B, C in reading order, forward from C finds no near and goes to A. A lone button keeps
// its focus, and the arrow still counts as taken.
int button_arrow(K_GUI_CTX *ctx, K_GUI_WIDGET *focused, bool forward) {
    const K_GUI_WINDOW *win = _widget_owner(ctx, focused->id);
    if (!win || !win->widgets) return 1;
    const K_GUI_WIDGET *near = nullptr, *wrap = nullptr;
    list_foreach(node, win->widgets) {
        const K_GUI_WIDGET *wgt = widget_of(node);
        if (!wgt || wgt->type != K_GUI_KIND_BUTTON || !wgt->visible || !wgt->enabled) continue;
        if (forward) {
            if (reads_before(focused, wgt) && (!near || reads_before(wgt, near))) near = wgt;
            if (!wrap || reads_before(wgt, wrap)) wrap = wgt;
        } else {
            if (reads_before(wgt, focused) && (!near || reads_before(near, wgt))) near = wgt;
            if (!wrap || reads_before(wrap, wgt)) wrap = wgt;
        }
    }
    const K_GUI_WIDGET *target = near ? near : wrap;
    if (target && target->id != focused->id) k_gui_set_focus(ctx, target->id);
    return 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Keys of the focused widget                                                                  */

int textarea_key(K_GUI_CTX *ctx, K_GUI_WIDGET *wgt, const ALLEGRO_KEYBOARD_EVENT *key) {
    auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data);
    const int k = key->keycode;
    // The suggestion list sees the key before the editing code does. While open it takes Escape,
    // Tab, Enter, Up and Down; other keys fall through and edit the text, after which the list is
    // refreshed.
    if (td->suggest_fn) {
        if (td->suggest_open) {
            const int count = std::clamp(td->suggest_count, 0, K_GUI_SUGGEST_MAX);
            if (k == ALLEGRO_KEY_ESCAPE) {
                _suggest_close(ctx, wgt);
                ctx->dirty = 1;
                return 1;
            }
            if (k == ALLEGRO_KEY_TAB || enter_key(k)) {
                _suggest_accept(ctx, wgt);
                ctx->dirty = 1;
                return 1;
            }
            if (k == ALLEGRO_KEY_UP || k == ALLEGRO_KEY_DOWN) {
                _list_move_selection(&td->suggest_selected, &td->suggest_scroll, count, K_GUI_SUGGEST_ROWS_MAX,
                                     k == ALLEGRO_KEY_UP ? -1 : 1, -1);
                ctx->dirty = 1;
                return 1;
            }
        } else if (k == ALLEGRO_KEY_DOWN) {
            // Down on a closed list asks for suggestions. If the list is still closed afterwards,
            // the key goes on to the normal text handling.
            _suggest_refresh(ctx, wgt, 1);
            if (td->suggest_open) {
                ctx->dirty = 1;
                return 1;
            }
        }
    }
    if (!_textarea_handle_key(wgt, key, _event_font(ctx, wgt), ctx->style.textarea_padding, ctx->style.scrollbar_size,
                              ctx))
        return 0;
    if (k_gui_get_widget(ctx, wgt->id) != wgt) return 1; /* on_change removed its window */
    _suggest_refresh(ctx, wgt, 0);
    // Keys with Shift may have extended the selection, so the primary selection is published again
    // to match it.
    if (shift_held(key)) _kgui_publish_primary_if_display(ctx);
    ctx->dirty = 1;
    return 1;
}

int slider_key(K_GUI_WIDGET *wgt, int keycode) {
    auto *sd = static_cast<K_GUI_SLIDER_DATA *>(wgt->data);
    const double step = _slider_key_step(sd);
    const int up = sd->vertical ? ALLEGRO_KEY_UP : ALLEGRO_KEY_RIGHT;
    const int down = sd->vertical ? ALLEGRO_KEY_DOWN : ALLEGRO_KEY_LEFT;
    double v;
    if (keycode == up)
        v = sd->value + step;
    else if (keycode == down)
        v = sd->value - step;
    else if (keycode == ALLEGRO_KEY_HOME)
        v = sd->min;
    else if (keycode == ALLEGRO_KEY_END)
        v = sd->max;
    else
        return 0;
    // Snapping comes before the clamp, so the stored value is within the limits whatever the
    // rounding gave. The upper limit is raised to at least min because std::clamp requires ordered
    // bounds.
    if (sd->step > 0) v = _slider_snap_clamp(v, sd->min, sd->max, sd->step);
    v = std::clamp(v, sd->min, std::max(sd->min, sd->max));
    // At either end the key is still taken, but on_change stays silent because nothing changed.
    // The value is stored before the call, so a callback that reads the slider sees the new one.
    if (v != sd->value) {
        sd->value = v;
        if (sd->on_change) sd->on_change(wgt->id, v, sd->on_change_data);
    }
    return 1;
}

/* A list's new row for Up, Down, Home and End; -1 for any other key. */
int list_row_for_key(int keycode, int current, int count) {
    // With 5 rows, Down goes from -1 (no selection) to 0 and stays at 4 on the last row, while Up
    // leaves -1 and 0 as they are. The callers treat a negative or unchanged row as a key not
    // taken.
    switch (keycode) {
        case ALLEGRO_KEY_UP: return current >= 1 ? current - 1 : current;
        case ALLEGRO_KEY_DOWN: return current < 0 ? 0 : (current < count - 1 ? current + 1 : current);
        case ALLEGRO_KEY_HOME: return 0;
        case ALLEGRO_KEY_END: return count - 1;
        default: return -2;
    }
}

// Moves the first row only as far as needed: with first 0 and 5 visible rows, row 7 gives 7 - 5 +
// 1 = 3, so rows 3 to 7 show. When no whole row fits, only the upward case and the floor at 0
// apply.
void scroll_into_view(int *first, int row, int visible) {
    if (row < *first)
        *first = row;
    else if (visible > 0 && row >= *first + visible)
        *first = row - visible + 1;
    if (*first < 0) *first = 0;
}

// The widget's own height counts only when it exceeds the line height. With a line of 16 and a pad
// of 4, an own height of 24 gives 24 and one of 10 gives 20. The minimum of 1 keeps the division
// in radiolist_key valid.
float item_height(float own, const ALLEGRO_FONT *font, const K_GUI_STYLE &style) {
    const float lh = line_height(font);
    return std::max(1.0f, own > lh ? own : lh + style.item_height_pad);
}

int listbox_key(K_GUI_CTX *ctx, K_GUI_WIDGET *wgt, int keycode) {
    auto *ld = static_cast<K_GUI_LISTBOX_DATA *>(wgt->data);
    // Arrow keys work in single selection mode only; in other modes the key is left unconsumed, as
    // it is for an empty list.
    if (ld->selection_mode != K_GUI_SELECT_SINGLE || ld->count == 0) return 0;
    const int count = count_of(ld->count);
    int current = -1;
    for (int i = 0; i < count; i++) {
        if (ld->items[i].selected) {
            current = i;
            break;
        }
    }
    const int row = list_row_for_key(keycode, current, count);
    if (row < 0 || row == current) return 0;
    // Every flag is rewritten, so exactly one item ends up selected even if several were marked
    // before. The callback comes last, once selection and scroll position agree.
    for (int i = 0; i < count; i++) ld->items[i].selected = i == row;
    const float ih = _listbox_item_height(ld, _event_font(ctx, wgt), &ctx->style);
    scroll_into_view(&ld->first_visible, row, static_cast<int>(std::trunc(wgt->h / ih)));
    if (ld->on_select) ld->on_select(wgt->id, row, 1, ld->on_select_data);
    return 1;
}

int radiolist_key(K_GUI_CTX *ctx, K_GUI_WIDGET *wgt, int keycode) {
    auto *rd = static_cast<K_GUI_RADIOLIST_DATA *>(wgt->data);
    if (rd->count == 0) return 0;
    const int row = list_row_for_key(keycode, rd->selected, count_of(rd->count));
    if (row < 0 || row == rd->selected) return 0;
    rd->selected = row;
    const float ih = item_height(rd->item_height, _event_font(ctx, wgt), ctx->style);
    scroll_into_view(&rd->first_visible, row, static_cast<int>(std::trunc(wgt->h / ih)));
    if (rd->on_select) rd->on_select(wgt->id, row, rd->on_select_data);
    return 1;
}

int combobox_key(K_GUI_WIDGET *wgt, int keycode) {
    auto *cd = static_cast<K_GUI_COMBOBOX_DATA *>(wgt->data);
    // An open list gets its keys earlier, through _lists_key. Here the closed box changes its
    // selection directly, without opening the list.
    if (cd->open || cd->count == 0) return 0;
    const int row = list_row_for_key(keycode, cd->selected, count_of(cd->count));
    if (row < 0 || row == cd->selected) return 0;
    cd->selected = row;
    if (cd->on_select) cd->on_select(wgt->id, row, cd->on_select_data);
    return 1;
}

int scrollbar_key(K_GUI_WIDGET *wgt, int keycode) {
    auto *sb = static_cast<K_GUI_SCROLLBAR_DATA *>(wgt->data);
    const double range = sb->total - sb->view;
    // One key press moves a twentieth of the range: total 500 and view 100 give a range of 400 and
    // a step of 20. When the content fits, the range is zero or negative, the step falls back to 1
    // and the clamp below holds the position at 0.
    const double step = range / 20 > 0 ? range / 20 : 1.0;
    const bool vertical = sb->orientation == 1;
    double p;
    if (keycode == (vertical ? ALLEGRO_KEY_UP : ALLEGRO_KEY_LEFT))
        p = sb->position - step;
    else if (keycode == (vertical ? ALLEGRO_KEY_DOWN : ALLEGRO_KEY_RIGHT))
        p = sb->position + step;
    else if (keycode == ALLEGRO_KEY_HOME)
        p = 0;
    else if (keycode == ALLEGRO_KEY_END)
        p = range;
    else
        return 0;
    p = std::clamp(p, 0.0, std::max(0.0, range));
    if (p != sb->position) {
        sb->position = p;
        if (sb->on_scroll) sb->on_scroll(wgt->id, p, sb->on_scroll_data);
    }
    return 1;
}

int checkbox_key(K_GUI_WIDGET *wgt, int keycode) {
    if (!enter_key(keycode) && keycode != ALLEGRO_KEY_SPACE) return 0;
    auto *cd = static_cast<K_GUI_CHECKBOX_DATA *>(wgt->data);
    cd->checked = !cd->checked;
    if (cd->on_toggle) cd->on_toggle(wgt->id, cd->checked, cd->on_toggle_data);
    return 1;
}

int markdownview_key(K_GUI_CTX *ctx, K_GUI_WIDGET *wgt, const ALLEGRO_KEYBOARD_EVENT *key) {
    auto *md = static_cast<K_GUI_MARKDOWNVIEW_DATA *>(wgt->data);
    const int k = key->keycode;
    if (control_held(key) && k == ALLEGRO_KEY_A) {
        k_gui_markdownview_select_all(ctx, wgt->id);
        _kgui_publish_primary_if_display(ctx);
        return 1;
    }
    if (control_held(key) && k == ALLEGRO_KEY_C) {
        k_gui_markdownview_copy_selection(ctx, wgt->id);
        return 1;
    }
    const float view = wgt->h - 2 * ctx->style.textarea_padding;
    const float line = md->fonts.regular ? static_cast<float>(al_get_font_line_height(md->fonts.regular))
                                         : K_GUI_NO_FONT_LINE_HEIGHT;
    // A page keeps one line of the previous view for orientation: a view of 200 with lines of 20
    // moves by 180. In a view of two lines or less that overlap would eat too much, so the full
    // view is used.
    const float page = view > 2 * line ? view - line : view;
    const float range = std::max(0.0f, md->content_h - view);
    float y = md->scroll_y;
    switch (k) {
        case ALLEGRO_KEY_HOME: y = 0; break;
        case ALLEGRO_KEY_END: y = range; break;
        case ALLEGRO_KEY_PGUP: y -= page; break;
        case ALLEGRO_KEY_PGDN: y += page; break;
        case ALLEGRO_KEY_UP: y -= line; break;
        case ALLEGRO_KEY_DOWN: y += line; break;
        default: return 0;
    }
    md->scroll_y = std::clamp(y, 0.0f, range);
    return 1;
}

int datagrid_key(K_GUI_CTX *ctx, K_GUI_WIDGET *wgt, int keycode, bool shift) {
    auto *gd = static_cast<K_GUI_DATAGRID_DATA *>(wgt->data);
    const ALLEGRO_FONT *font = _event_font(ctx, wgt);
    const float rh = line_height(font) + ctx->style.item_height_pad;
    // One row height is set aside before counting whole rows: a height of 220 with rows of 20
    // gives 10. The minimum of 1 keeps paging and scrolling moving in a very low grid.
    const int vis = std::max(1, static_cast<int>(std::trunc((wgt->h - rh) / rh)));
    const int rows = count_of(gd->nrows), s = gd->selected, last = rows - 1;
    // Left and Right scroll sideways by a quarter of the view, but at least one row height, and
    // are taken even when nothing can scroll. A grid without rows takes every key here, so the
    // code below can rely on last being at least 0.
    if (rows == 0 || keycode == ALLEGRO_KEY_LEFT || keycode == ALLEGRO_KEY_RIGHT) {
        float content = 0, view = 0;
        int hbar = 0;
        _datagrid_hextent(wgt, gd, font, &ctx->style, &content, &view, &hbar);
        if ((keycode == ALLEGRO_KEY_LEFT || keycode == ALLEGRO_KEY_RIGHT) && content > view) {
            const float step = std::max(rh, view * 0.25f);
            gd->hscroll = std::clamp(gd->hscroll + (keycode == ALLEGRO_KEY_LEFT ? -step : step), 0.0f, content - view);
        }
        return 1;
    }
    int row;
    switch (keycode) {
        case ALLEGRO_KEY_HOME: row = 0; break;
        case ALLEGRO_KEY_END: row = last; break;
        case ALLEGRO_KEY_PGUP: row = s < 0 ? 0 : std::max(0, s - vis); break;
        case ALLEGRO_KEY_PGDN: row = s < 0 ? 0 : std::min(s + vis, last); break;
        // Covers both a missing selection and the first row: s of -1 or 0 gives row 0, and 5 gives
        // 4.
        case ALLEGRO_KEY_UP: row = std::max(1, s) - 1; break;
        case ALLEGRO_KEY_DOWN: row = s < 0 ? 0 : std::min(s + 1, last); break;
        default: return 0;
    }
    // row_sel may be touched only after _datagrid_ensure_sel succeeds; if it fails, just the
    // current row moves.
    if (gd->multi_select && _datagrid_ensure_sel(gd)) {
        if (!shift) {
            std::memset(gd->row_sel, 0, static_cast<size_t>(rows));
            gd->row_sel[row] = 1;
            gd->anchor = row;
        } else {
            // Shift selects from the anchor to the new row and leaves the anchor in place, so the
            // range can shrink again: with anchor 4, moving to 6 marks 4 to 6, and back to 5 marks
            // 4 and 5. An anchor outside the rows is replaced by the new row for this key.
            const int anchor = gd->anchor >= 0 && gd->anchor < rows ? gd->anchor : row;
            const int lo = std::min(anchor, row), hi = std::max(anchor, row);
            for (int i = 0; i < rows; i++) gd->row_sel[i] = i >= lo && i <= hi;
        }
    }
    if (row < gd->first_row)
        gd->first_row = row;
    else if (row >= gd->first_row + vis)
        gd->first_row = row - vis + 1;
    if (row != s) {
        gd->selected = row;
        if (gd->on_select) gd->on_select(wgt->id, row, gd->user_data);
    }
    return 1;
}

int button_key(K_GUI_CTX *ctx, K_GUI_WIDGET *wgt, const ALLEGRO_KEYBOARD_EVENT *key) {
    const int k = key->keycode;
    if (enter_key(k)) {
        /* Held down, Enter repeats: it fires once. */
        if (!key->repeat) _fire_button(ctx, wgt);
        return 1;
    }
    if (k == ALLEGRO_KEY_RIGHT || k == ALLEGRO_KEY_DOWN) return button_arrow(ctx, wgt, true);
    if (k == ALLEGRO_KEY_LEFT || k == ALLEGRO_KEY_UP) return button_arrow(ctx, wgt, false);
    return 0;
}

// Textareas and hex views are dispatched by _key_char_step itself and do not come through here.
// The handlers cast the widget's data without a test because _key_focus_holder has already ruled
// out a null pointer.
int focused_key(K_GUI_CTX *ctx, K_GUI_WIDGET *wgt, const ALLEGRO_KEYBOARD_EVENT *key) {
    const int k = key->keycode;
    switch (wgt->type) {
        case K_GUI_KIND_BUTTON: return button_key(ctx, wgt, key);
        case K_GUI_KIND_SLIDER: return slider_key(wgt, k);
        case K_GUI_KIND_LISTBOX: return listbox_key(ctx, wgt, k);
        case K_GUI_KIND_MARKDOWNVIEW: return markdownview_key(ctx, wgt, key);
        case K_GUI_KIND_DATAGRID: return datagrid_key(ctx, wgt, k, shift_held(key));
        case K_GUI_KIND_RADIOLIST: return radiolist_key(ctx, wgt, k);
        case K_GUI_KIND_COMBOBOX: return combobox_key(wgt, k);
        case K_GUI_KIND_SCROLLBAR: return scrollbar_key(wgt, k);
        case K_GUI_KIND_CHECKBOX: return checkbox_key(wgt, k);
        default: return 0;
    }
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Shared with the other event files                                                           */

K_GUI_WIDGET *_key_focus_holder(K_GUI_CTX *ctx) {
    if (ctx->focused_widget < 0) return nullptr;
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, ctx->focused_widget);
    // The context's focus id and the widget's own focused bit must agree; either one alone does
    // not entitle a widget to keys.
    if (!wgt || !wgt->data || !wgt->visible || !wgt->enabled || !(wgt->state & K_GUI_STATE_FOCUSED)) return nullptr;
    /* A widget of a closed or hidden window, or of another display, takes no key. */
    const K_GUI_WINDOW *win = _find_widget_window(ctx->windows, wgt->id, nullptr, nullptr);
    return win && win->native_display == ctx->current_display ? wgt : nullptr;
}

// The order sets the priority: copying a pointer selection, then scoped shortcuts, then the
// focused widget's claim, then unscoped shortcuts. A scoped shortcut can therefore fire even on a
// key the focused widget would keep. A claimed key returns 0 here because the widget acts on it
// later, at key-char.
int _key_down_step(K_GUI_CTX *ctx, const ALLEGRO_KEYBOARD_EVENT *key) {
    const int k = key->keycode;
    if (control_held(key) && copy_selection(ctx, k)) return 1;
    const int mask = static_cast<int>(key->modifiers & K_GUI_BUTTON_MODIFIER_MASK);
    if (K_GUI_WIDGET *button = shortcut_button(ctx, k, mask, true)) {
        _fire_button(ctx, button);
        return 1;
    }
    if (focus_keeps_key(ctx, k)) return 0;
    if (K_GUI_WIDGET *button = shortcut_button(ctx, k, mask, false)) {
        _fire_button(ctx, button);
        return 1;
    }
    return 0;
}

int _key_char_step(K_GUI_CTX *ctx, const ALLEGRO_KEYBOARD_EVENT *key) {
    if (_lists_key(ctx, key)) return 1;
    K_GUI_WIDGET *holder = _key_focus_holder(ctx);
    if (key->keycode == ALLEGRO_KEY_TAB) {
        const auto *td = holder && holder->type == K_GUI_KIND_TEXTAREA
                             ? static_cast<const K_GUI_TEXTAREA_DATA *>(holder->data)
                             : nullptr;
        // Control-Tab goes to the textarea, as does Tab while suggestions are open, where it
        // accepts one. Otherwise Tab leaves the textarea for the next stop.
        const bool textarea_takes = td && (control_held(key) || td->suggest_open);
        if (!textarea_takes) return tab(ctx, shift_held(key));
    }
    if (!holder) return 0;
    switch (holder->type) {
        case K_GUI_KIND_TEXTAREA:
            if (!static_cast<K_GUI_TEXTAREA_DATA *>(holder->data)->text) return 0;
            return textarea_key(ctx, holder, key);
        case K_GUI_KIND_HEXVIEW: {
            const ALLEGRO_FONT *font = _event_font(ctx, holder);
            const float rh = (font ? static_cast<float>(al_get_font_line_height(font)) : K_GUI_HEXVIEW_NO_FONT_LINE) + 2;
            // Whole rows only: a height of 200, padding 4 and a line of 16 give 192 / 18, so 10
            // rows.
            const int shown = static_cast<int>((holder->h - 2 * ctx->style.textarea_padding) / rh);
            if (!_hexview_key(holder, key, shown)) return 0;
            ctx->dirty = 1;
            return 1;
        }
        default: {
            const int taken = focused_key(ctx, holder, key);
            if (taken) ctx->dirty = 1;
            return taken;
        }
    }
}

// Pastes at the focus holder, not at the widget under the pointer. The clipboard text is released
// with al_free, unlike the selection copies above, which use free; the two must not be swapped.
void _middle_button_paste(K_GUI_CTX *ctx) {
    K_GUI_WIDGET *wgt = _key_focus_holder(ctx);
    if (!wgt || wgt->type != K_GUI_KIND_TEXTAREA) return;
    ALLEGRO_DISPLAY *display = _kgui_clip_display(ctx);
    if (!display) return;
    auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data);
    if (!td->text) return;
    if (char *text = _kgui_clip_get(display, K_CLIPBOARD_SELECTION_PRIMARY)) {
        _textarea_insert_text(wgt, td, text);
        al_free(text);
        ctx->dirty = 1;
    }
}
