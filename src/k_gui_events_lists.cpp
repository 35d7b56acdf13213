/* The popups that take pointer and key events before any window: the open list of a combobox,
   the open entry list of a drop menu and the suggestion list of a textarea. Their placement is
   the overlay painters' (_drop_list_geometry, _suggest_box). See k_gui_events.h. */
#include <algorithm>
#include <cmath>

#include "k_gui_events.h"
#include "k_gui_internal.h"
#include "k_gui_ops.h"

namespace {

// Popups are found through three ids in the context, open_suggest, open_combobox and
// open_dropmenu, where a negative id means none. A pointer event is offered to the suggestion
// list, then to the combobox list, then to the menu, and stops at the first that takes it; keys go
// to the combobox and then to the menu. A choice may run a callback that removes the widget, so
// the id is saved first and the combobox data is fetched again by that id before it is touched.
// Closing has to clear both the widget's own open flag and the id in the context.
bool inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px <= x + w && py >= y && py <= y + h;
}

// The count is capped before the cast, since a size_t above INT_MAX could come out negative and
// defeat the range tests on rows.
int count_of(size_t n) { return static_cast<int>(std::min<size_t>(n, INT_MAX)); }

// Floor, not truncation, so a point just above the list gives -1 and not row 0: with y 100 and
// item_h 20, py 95 gives -1 and py 145 gives 2. The row counts from the first visible item, so
// callers add first_visible.
int row_at(const K_GUI_DROP_LIST &list, float py) {
    return static_cast<int>(std::floor((py - list.y) / list.item_h));
}

// The same coordinates can occur on another display, so the widget's window must also be on the
// current one. A widget that no window holds counts as missed.
bool on_widget(K_GUI_CTX *ctx, const K_GUI_WIDGET *wgt, float px, float py) {
    float ox = 0, oy = 0;
    const K_GUI_WINDOW *win = _find_widget_window(ctx->windows, wgt->id, &ox, &oy);
    return win && win->native_display == ctx->current_display &&
           inside(px, py, ox + wgt->x, oy + wgt->y, wgt->w, wgt->h);
}

// For closing without a choice: selected stays as it was and on_select is not called.
void close_combobox(K_GUI_CTX *ctx, K_GUI_COMBOBOX_DATA *cd) {
    cd->open = 0;
    ctx->open_combobox = -1;
    ctx->dirty = 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Pointer                                                                                     */

bool suggest_pointer(K_GUI_CTX *ctx, const K_GUI_EVENT_PASS *pass) {
    if (ctx->open_suggest < 0) return false;
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, ctx->open_suggest, K_GUI_KIND_TEXTAREA);
    if (!wgt) {
        // The id no longer names a textarea, so it is dropped and later events skip the lookup.
        ctx->open_suggest = -1;
        return false;
    }
    auto *td = static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data);
    float x = 0, y = 0, w = 0, h = 0, row_h = 0;
    int rows = 0;
    const K_GUI_WINDOW *win = _find_widget_window(ctx->windows, wgt->id, nullptr, nullptr);
    // The order of the tests matters: _suggest_box runs only for a window on this display, and
    // row_h > 0 guards the division that finds the row.
    const bool shown = win && win->native_display == ctx->current_display &&
                       _suggest_box(ctx, wgt, &x, &y, &w, &h, &row_h, &rows) && rows > 0 && row_h > 0;
    if (!shown || !inside(pass->px, pass->py, x, y, w, h)) {
        // The press closes the list but is not taken, so it still reaches whatever lies under it.
        // Moves and wheel steps outside leave the list open.
        if (pass->press) _suggest_close(ctx, wgt);
        return false;
    }
    const int count = std::clamp(td->suggest_count, 0, K_GUI_SUGGEST_MAX);
    // With y 200, row_h 18, py 240 and a scroll of 3 this is floor(2.2) + 3 = suggestion 5.
    const int row = static_cast<int>(std::floor((pass->py - y) / row_h)) + td->suggest_scroll;
    if (pass->press) {
        if (row >= 0 && row < count) {
            // _suggest_accept is given no row, so the selection has to be set before the call.
            td->suggest_selected = row;
            _suggest_accept(ctx, wgt);
        } else {
            _suggest_close(ctx, wgt);
        }
    } else if (pass->dz) {
        // Wheel steps are negated: dz 1 asks for a move of -1, the same delta as the up key.
        _list_move_selection(&td->suggest_selected, &td->suggest_scroll, count, K_GUI_SUGGEST_ROWS_MAX, -pass->dz, -1);
    } else if (row >= 0 && row < count) {
        td->suggest_selected = row;
    }
    // Reached for every event inside the box, even one that hits no row, so nothing beneath the
    // list reacts to it.
    ctx->dirty = 1;
    return true;
}

/* The open list of a combobox or a drop menu. */
bool list_pointer(K_GUI_CTX *ctx, K_GUI_WIDGET *wgt, const K_GUI_EVENT_PASS *pass) {
    // Any type other than a combobox is treated as a drop menu, so callers must have checked the
    // kind; open_list_pointer does.
    const bool combo = wgt->type == K_GUI_KIND_COMBOBOX;
    auto *cd = combo ? static_cast<K_GUI_COMBOBOX_DATA *>(wgt->data) : nullptr;
    auto *dd = combo ? nullptr : static_cast<K_GUI_DROPMENU_DATA *>(wgt->data);
    if (combo ? !cd->open : !dd->open) return false;
    // References, so that one body of code updates the fields of either kind in place.
    int &hover = combo ? cd->hover_item : dd->hover_item;
    int &first = combo ? cd->first_visible : dd->first_visible;
    K_GUI_DROP_LIST list{};
    // When there is no geometry, over is false, and a press then closes the list as if it had
    // landed elsewhere.
    const bool over = _drop_list_geometry(ctx, wgt, &list) && inside(pass->px, pass->py, list.x, list.y, list.w, list.h);
    // Copied now because wgt may be gone once on_select has run.
    const int id = wgt->id;
    if (!pass->press) {
        if (!over) return false;
        const int row = row_at(list, pass->py);
        if (pass->dz)
            _list_scroll_rows(&hover, &first, list.count, list.visible, -pass->dz, row);
        else if (row >= 0 && row + first < list.count)
            hover = row + first;
        ctx->dirty = 1;
        return true;
    }
    if (!over) {
        /* A press elsewhere closes the list; on the widget itself that is all it does. */
        if (combo)
            close_combobox(ctx, cd);
        else
            k_gui_dropmenu_set_open(ctx, id, 0);
        // Taking the press matters on the widget itself: if it went on, the widget's toggle would
        // open the list again at once.
        return on_widget(ctx, wgt, pass->px, pass->py);
    }
    // The bar is tested before the rows because it covers their right end. Making the widget
    // active lets the following moves scroll through _list_strip_drag.
    if (list.bar_w > 0 && pass->px >= list.x + list.w - list.bar_w) {
        first = _list_scroll_from_drag(pass->py, list.y, list.h, list.rows, list.count, ctx->style.scrollbar_thumb_min);
        ctx->active_widget = id;
        ctx->dirty = 1;
        return true;
    }
    const int row = row_at(list, pass->py);
    const int index = row >= 0 ? row + first : -1;
    const bool valid = index >= 0 && index < list.count;
    if (combo) {
        if (valid) {
            cd->selected = index;
            // The callback may remove this combobox or open another one, so the data is fetched
            // again below and the context's id is cleared only if it still names this widget.
            if (cd->on_select) cd->on_select(id, index, cd->on_select_data);
        }
        if ((cd = _widget_kind_data<K_GUI_COMBOBOX_DATA>(ctx, id, K_GUI_KIND_COMBOBOX)) != nullptr) cd->open = 0;
        if (ctx->open_combobox == id) ctx->open_combobox = -1;
        ctx->dirty = 1;
    } else if (!valid || !_dropmenu_pick(ctx, id, index)) {
        // Reached for a press on no entry or when _dropmenu_pick returns false; after a successful
        // pick nothing more is closed here.
        k_gui_dropmenu_set_open(ctx, id, 0);
    }
    return true;
}

bool open_list_pointer(K_GUI_CTX *ctx, int id, int kind, const K_GUI_EVENT_PASS *pass) {
    if (id < 0) return false;
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, id, kind);
    // The kind check protects the casts in list_pointer from an id that now belongs to another
    // widget.
    return wgt && list_pointer(ctx, wgt, pass);
}

/* ------------------------------------------------------------------------------------------ */
/* Keys                                                                                        */

bool combobox_key(K_GUI_CTX *ctx, const ALLEGRO_KEYBOARD_EVENT *key) {
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, ctx->open_combobox, K_GUI_KIND_COMBOBOX);
    auto *cd = wgt ? static_cast<K_GUI_COMBOBOX_DATA *>(wgt->data) : nullptr;
    // An empty list takes no keys, not even Escape, so they are left to the next handler.
    if (!cd || !cd->open || cd->count == 0) return false;
    const int count = count_of(cd->count), id = wgt->id;
    const int visible = cd->max_visible > 0 ? cd->max_visible : K_GUI_DROP_LIST_VISIBLE;
    int delta = 0;
    switch (key->keycode) {
        case ALLEGRO_KEY_ENTER:
        case ALLEGRO_KEY_PAD_ENTER:
            // Enter with no highlighted row only closes the list and keeps the earlier choice.
            if (cd->hover_item >= 0 && cd->hover_item < count) {
                cd->selected = cd->hover_item;
                if (cd->on_select) cd->on_select(id, cd->selected, cd->on_select_data);
                cd = _widget_kind_data<K_GUI_COMBOBOX_DATA>(ctx, id, K_GUI_KIND_COMBOBOX);
            }
            if (cd) cd->open = 0;
            if (ctx->open_combobox == id) ctx->open_combobox = -1;
            ctx->dirty = 1;
            return true;
        case ALLEGRO_KEY_ESCAPE: close_combobox(ctx, cd); return true;
        // Home and End move by the whole count, enough to reach the end from any row; with 12
        // items Home asks for -12.
        case ALLEGRO_KEY_HOME: delta = -count; break;
        case ALLEGRO_KEY_END: delta = count; break;
        case ALLEGRO_KEY_UP: delta = -1; break;
        case ALLEGRO_KEY_DOWN: delta = 1; break;
        default: return false;
    }
    _list_move_selection(&cd->hover_item, &cd->first_visible, count, visible, delta, cd->selected);
    ctx->dirty = 1;
    return true;
}

bool dropmenu_key(K_GUI_CTX *ctx, const ALLEGRO_KEYBOARD_EVENT *key) {
    K_GUI_WIDGET *wgt = _widget_of_kind(ctx, ctx->open_dropmenu, K_GUI_KIND_DROPMENU);
    auto *dd = wgt ? static_cast<K_GUI_DROPMENU_DATA *>(wgt->data) : nullptr;
    if (!dd || !dd->open || dd->count == 0) return false;
    const int count = count_of(dd->count), id = wgt->id;
    const int visible = dd->max_visible > 0 ? dd->max_visible : K_GUI_DROP_LIST_VISIBLE;
    int delta = 0;
    switch (key->keycode) {
        case ALLEGRO_KEY_ENTER:
        case ALLEGRO_KEY_PAD_ENTER:
            // The menu is closed here only when no row is highlighted or the pick returns false.
            // Enter is taken in either case.
            if (!(dd->hover_item >= 0 && dd->hover_item < count && _dropmenu_pick(ctx, id, dd->hover_item)))
                k_gui_dropmenu_set_open(ctx, id, 0);
            return true;
        case ALLEGRO_KEY_ESCAPE: k_gui_dropmenu_set_open(ctx, id, 0); return true;
        case ALLEGRO_KEY_HOME: delta = -count; break;
        case ALLEGRO_KEY_END: delta = count; break;
        case ALLEGRO_KEY_UP: delta = -1; break;
        case ALLEGRO_KEY_DOWN: delta = 1; break;
        default: return false;
    }
    _list_move_selection(&dd->hover_item, &dd->first_visible, count, visible, delta, -1);
    ctx->dirty = 1;
    return true;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Shared with the other event files                                                           */

int _popups_pointer(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass) {
    /* The event is the window's whose widget the popup belongs to, though the popup may reach past
       it; known before a choice's callback may remove that window. */
    const auto window_of_widget = [ctx](int widget) {
        // Gives -1 for a closed popup or a widget without a window.
        const K_GUI_WINDOW *win = widget >= 0 ? _widget_owner(ctx, widget) : nullptr;
        return win ? win->id : -1;
    };
    int owner = window_of_widget(ctx->open_suggest);
    bool taken = suggest_pointer(ctx, pass);
    if (!taken) {
        owner = window_of_widget(ctx->open_combobox);
        taken = open_list_pointer(ctx, ctx->open_combobox, K_GUI_KIND_COMBOBOX, pass);
    }
    if (!taken) {
        owner = window_of_widget(ctx->open_dropmenu);
        taken = open_list_pointer(ctx, ctx->open_dropmenu, K_GUI_KIND_DROPMENU, pass);
    }
    if (!taken) return 0;
    pass->result = 1;
    pass->owner = owner;
    return 1;
}

int _popups_under(K_GUI_CTX *ctx, float px, float py) {
    K_GUI_DROP_LIST list{};
    // A pure question: unlike the pointer handlers, this closes nothing and moves no highlight.
    for (const int id : {ctx->open_combobox, ctx->open_dropmenu}) {
        const K_GUI_WIDGET *wgt = id >= 0 ? k_gui_get_widget(ctx, id) : nullptr;
        if (wgt && _drop_list_geometry(ctx, wgt, &list) && inside(px, py, list.x, list.y, list.w, list.h)) return 1;
    }
    K_GUI_WIDGET *field = _widget_of_kind(ctx, ctx->open_suggest, K_GUI_KIND_TEXTAREA);
    float x = 0, y = 0, w = 0, h = 0;
    int rows = 0;
    // A null field gives a null window, and the chain below then stops before _suggest_box would
    // use the field.
    const K_GUI_WINDOW *win = field ? _find_widget_window(ctx->windows, field->id, nullptr, nullptr) : nullptr;
    return win && win->native_display == ctx->current_display &&
                   _suggest_box(ctx, field, &x, &y, &w, &h, nullptr, &rows) && rows > 0 && inside(px, py, x, y, w, h)
               ? 1
               : 0;
}

int _lists_wheel_away(K_GUI_CTX *ctx, int dz) {
    // The pointer's position is not looked at: the wheel moves the highlight of whichever list is
    // open, the combobox before the menu. An empty list leaves the wheel to others.
    if (auto *cd = _widget_kind_data<K_GUI_COMBOBOX_DATA>(ctx, ctx->open_combobox, K_GUI_KIND_COMBOBOX);
        cd && cd->open && cd->count > 0) {
        const int visible = cd->max_visible > 0 ? cd->max_visible : K_GUI_DROP_LIST_VISIBLE;
        _list_move_selection(&cd->hover_item, &cd->first_visible, count_of(cd->count), visible, -dz, cd->selected);
        ctx->dirty = 1;
        return 1;
    }
    if (auto *dd = _widget_kind_data<K_GUI_DROPMENU_DATA>(ctx, ctx->open_dropmenu, K_GUI_KIND_DROPMENU);
        dd && dd->open && dd->count > 0) {
        const int visible = dd->max_visible > 0 ? dd->max_visible : K_GUI_DROP_LIST_VISIBLE;
        _list_move_selection(&dd->hover_item, &dd->first_visible, count_of(dd->count), visible, -dz, -1);
        ctx->dirty = 1;
        return 1;
    }
    return 0;
}

int _lists_key(K_GUI_CTX *ctx, const ALLEGRO_KEYBOARD_EVENT *key) {
    return combobox_key(ctx, key) || dropmenu_key(ctx, key) ? 1 : 0;
}

void _combobox_toggle(K_GUI_CTX *ctx, K_GUI_WIDGET *combo) {
    auto *cd = combo && combo->type == K_GUI_KIND_COMBOBOX ? static_cast<K_GUI_COMBOBOX_DATA *>(combo->data) : nullptr;
    if (!cd) return;
    cd->open = !cd->open;
    ctx->dirty = 1;
    if (!cd->open) {
        // Another combobox may hold the id by now, and its record must survive.
        if (ctx->open_combobox == combo->id) ctx->open_combobox = -1;
        return;
    }
    ctx->open_combobox = combo->id;
    // The highlight starts on the current choice, so the arrow keys move from there.
    cd->hover_item = cd->selected;
    const int count = count_of(cd->count), visible = cd->max_visible;
    // Puts the choice near the middle: with 30 items and 8 visible, item 20 gives 16, and item 28
    // gives 24, cut to 22. The visible < count test also keeps the upper bound of the clamp from
    // falling below zero.
    cd->first_visible = cd->selected >= 0 && visible < count ? std::clamp(cd->selected - visible / 2, 0, count - visible) : 0;
}

void _list_strip_drag(K_GUI_CTX *ctx, K_GUI_WIDGET *widget, float py) {
    K_GUI_DROP_LIST list{};
    // With every item in view there is nothing to scroll, and first_visible stays as it is.
    if (!_drop_list_geometry(ctx, widget, &list) || list.count <= list.rows) return;
    const int first = _list_scroll_from_drag(py, list.y, list.h, list.rows, list.count, ctx->style.scrollbar_thumb_min);
    if (widget->type == K_GUI_KIND_COMBOBOX)
        static_cast<K_GUI_COMBOBOX_DATA *>(widget->data)->first_visible = first;
    else
        static_cast<K_GUI_DROPMENU_DATA *>(widget->data)->first_visible = first;
}
