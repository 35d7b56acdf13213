/* The GUI context and its windows: creation and release, the z-ordered window list, opening,
   closing, raising, maximising, title-bar geometry, autofit and the toolkit's clock. */
#include "k_gui.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "k_clipboard.h"
#include "k_gui_detach.h"
#include "k_gui_layout.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"

namespace {

// One clock for the whole process, shared by every context; null means Allegro's own time.
K_GUI_CLOCK_FN g_clock = nullptr;

// Windows marked removed are not found, so the setters below ignore an id whose record is only
// waiting to be freed.
K_GUI_WINDOW *find_window(K_GUI_CTX *ctx, int id) {
    LIST_NODE *node = _find_window_node(ctx, id);
    return node ? static_cast<K_GUI_WINDOW *>(node->ptr) : nullptr;
}

K_GUI_WINDOW *window_of(const LIST_NODE *node) { return static_cast<K_GUI_WINDOW *>(node->ptr); }
K_GUI_WIDGET *widget_of(const LIST_NODE *node) { return static_cast<K_GUI_WIDGET *>(node->ptr); }

// The flag decides, not titlebar_h, which keeps its value; clearing K_GUI_WFLAG_NO_TITLEBAR later
// brings back the same height.
float titlebar_height(const K_GUI_WINDOW *win) {
    return (win->flags & K_GUI_WFLAG_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
}

/* Drawing layer of a window, back (0) to front (4); unknown modes and missing records are
   normal windows. */
int window_layer(const K_GUI_WINDOW *win) {
    if (!win) return 2;
    switch (win->z_order) {
        case K_GUI_ZORDER_ALWAYS_BEHIND: return 0;
        case K_GUI_ZORDER_FIXED: return 1;
        case K_GUI_ZORDER_ALWAYS_ON_TOP: return 3;
        case K_GUI_ZORDER_POPUP: return 4;
        default: return 2;
    }
}

/* True when a must be drawn after b. Equal windows keep their order, so list position is the
   order in which windows of one layer were raised. */
bool sorts_after(const K_GUI_WINDOW *a, const K_GUI_WINDOW *b) {
    const int la = window_layer(a), lb = window_layer(b);
    if (la != lb) return la > lb;
    // Only the K_GUI_ZORDER_FIXED layer looks at z_value, the larger one in front. The comparison
    // is strict, so equal values answer false both ways and the sort leaves them in place. A null
    // record has layer 2 and is not dereferenced here.
    if (la == 1) return a->z_value > b->z_value;
    return false;
}

/* Moving nodes between lists: the nodes are relinked, never freed and reallocated, so no
   allocation can fail half way and lose a window. A caller-lowered item limit could refuse the
   nodes coming back, so it is lifted while the nodes are out. */
struct LimitLift {
    LIST *list;
    // The caller's limit, put back by the destructor on every way out of the scope.
    size_t saved;
    explicit LimitLift(LIST *l) : list(l), saved(l->nb_max_items) { l->nb_max_items = K_LIST_NO_LIMIT; }
    ~LimitLift() { list->nb_max_items = saved; }
    LimitLift(const LimitLift &) = delete;
    LimitLift &operator=(const LimitLift &) = delete;
};

/* Only the nodes between the target and the end it goes to are moved aside and back. */
void move_node(LIST *list, LIST_NODE *target, bool to_end) {
    LimitLift lift(list);
    LIST rest{};
    LIST_NODE *node;
    // Raising B in A B C D pops D and C into rest, which then holds C D; both go back behind A and
    // B follows, giving A C D B. The other branch is the mirror image.
    if (to_end) {
        while ((node = list_node_pop(list)) && node != target) list_node_unshift(&rest, node);
        while (LIST_NODE *back = list_node_shift(&rest)) list_node_push(list, back);
        // Null when the target was not in the list; the loops above have then put everything back
        // in its old order.
        if (node) list_node_push(list, node);
    } else {
        while ((node = list_node_shift(list)) && node != target) list_node_push(&rest, node);
        while (LIST_NODE *back = list_node_pop(&rest)) list_node_unshift(list, back);
        if (node) list_node_unshift(list, node);
    }
}

/* The target node put right after anchor, both nodes of the list, the others in their order. */
void place_after(LIST *list, LIST_NODE *target, LIST_NODE *anchor) {
    LimitLift lift(list);
    // The target leaves first, so it cannot be among the nodes set aside while the anchor is
    // searched from the end.
    list_node_remove(list, target);
    LIST after{};
    LIST_NODE *node;
    while ((node = list_node_pop(list)) && node != anchor) list_node_unshift(&after, node);
    // The search popped the anchor as well, so it has to return before the target can follow it.
    if (node) list_node_push(list, node);
    list_node_push(list, target);
    while (LIST_NODE *back = list_node_shift(&after)) list_node_push(list, back);
}

bool window_holds_widget(const K_GUI_WINDOW *win, int widget_id) {
    if (!win || !win->widgets) return false;
    list_foreach(node, win->widgets) {
        const K_GUI_WIDGET *wgt = widget_of(node);
        if (wgt && wgt->id == widget_id) return true;
    }
    return false;
}

/* A window added with a title that a layout file mentioned takes the file's geometry. */
void apply_pending_geometry(K_GUI_CTX *ctx, K_GUI_WINDOW *win) {
    if (!ctx->pending_layout || !win->title[0] || ctx->pending_layout_count <= 0) return;
    const K_GUI_PENDING_GEOM *match = nullptr;
    for (int i = 0; i < ctx->pending_layout_count; i++) {
        K_GUI_PENDING_GEOM &entry = ctx->pending_layout[i];
        // The scan goes on after a match: each unused entry with this title is consumed and the
        // last one gives the geometry, so a second window of the same title finds none left.
        if (entry.consumed || strncmp(entry.title, win->title, K_GUI_TITLE_SIZE) != 0) continue;
        entry.consumed = 1;
        match = &entry;
    }
    if (!match) return;
    win->x = match->x;
    win->y = match->y;
    // A display size of 0 or less counts as unknown and skips the check. A position off the
    // display goes back to 0 on that axis alone.
    if (ctx->display_w > 0 && (win->x < 0 || win->x > ctx->display_w)) win->x = 0;
    if (ctx->display_h > 0 && (win->y < 0 || win->y > ctx->display_h)) win->y = 0;
    // An entry without a positive width and height moves the window but leaves it the size the
    // caller asked for.
    if (match->w > 0 && match->h > 0) {
        win->w = match->w;
        win->h = match->h;
        if (ctx->display_w > 0 && ctx->display_w < win->w) win->w = ctx->display_w;
        if (ctx->display_h > 0 && ctx->display_h < win->h) win->h = ctx->display_h;
    }
    k_gui_layout_fit_window(ctx, win);
    // Only these two bits come from the file; the open bit and the others stay as k_gui_add_window
    // set them.
    const int kept = K_GUI_WSTATE_MINIMISED | K_GUI_WSTATE_MAXIMISED;
    win->state = (win->state & ~kept) | (match->state & kept);
}

/* The monitor whose area holds (x, y), left and top edges inclusive; monitor 0 when none does. */
bool monitor_at(int x, int y, ALLEGRO_MONITOR_INFO *out) {
    const int count = al_get_num_video_adapters();
    for (int i = 0; i < count; i++) {
        ALLEGRO_MONITOR_INFO info;
        if (!al_get_monitor_info(i, &info)) continue;
        // Right and bottom edges are excluded, so a point on the seam between two adjoining
        // monitors belongs to one of them only.
        if (x >= info.x1 && x < info.x2 && y >= info.y1 && y < info.y2) {
            *out = info;
            return true;
        }
    }
    return count > 0 && al_get_monitor_info(0, out);
}

// A toggle like k_gui_maximize_window, but for a window with its own frameless display: the window
// manager is asked first, and moving or resizing the display by hand is the fallback.
void maximize_native(K_GUI_WINDOW *win) {
    ALLEGRO_DISPLAY *display = win->native_display;
    if (win->state & K_GUI_WSTATE_MAXIMISED) {
        if (!al_set_display_flag(display, ALLEGRO_MAXIMIZED, false)) {
            k_log(LOG_DEBUG, "k_gui_maximize_window: window manager refused ALLEGRO_MAXIMIZED for window %d",
                  win->id);
            // Adding 0.5 before the cast rounds to the nearest pixel, 299.6 to 300, where the cast
            // alone would give 299.
            al_resize_display(display, static_cast<int>(win->restore_w + 0.5f),
                              static_cast<int>(win->restore_h + 0.5f));
        }
        // The bit follows the request, whether the window manager or the fallback carried it out,
        // so the next call toggles the other way.
        win->state &= ~K_GUI_WSTATE_MAXIMISED;
        return;
    }
    win->state &= ~K_GUI_WSTATE_MINIMISED;
    // Saved before the display changes; the branch above needs restore_w and restore_h when the
    // window manager refuses to leave the maximised state.
    win->restore_x = win->x;
    win->restore_y = win->y;
    win->restore_w = win->w;
    win->restore_h = win->h;
    k_gui_window_sync_native_size(win);
    if (!al_set_display_flag(display, ALLEGRO_MAXIMIZED, true)) {
        k_log(LOG_DEBUG, "k_gui_maximize_window: window manager refused ALLEGRO_MAXIMIZED for window %d", win->id);
        int wx = 0, wy = 0;
        // The display's present corner picks the monitor, so the window fills the screen it is on
        // instead of the first one.
        al_get_window_position(display, &wx, &wy);
        ALLEGRO_MONITOR_INFO info;
        if (monitor_at(wx, wy, &info)) {
            al_set_window_position(display, info.x1, info.y1);
            al_resize_display(display, info.x2 - info.x1, info.y2 - info.y1);
        }
    }
    win->state |= K_GUI_WSTATE_MAXIMISED;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Clock and text helpers                                                                      */

K_GUI_CLOCK_FN k_gui_set_clock(K_GUI_CLOCK_FN clock) {
    // The old clock is returned so that a caller can install its own for a while and put the
    // former back; null returns to al_get_time.
    K_GUI_CLOCK_FN previous = g_clock;
    g_clock = clock;
    return previous;
}

double k_gui_now(void) { return g_clock ? g_clock() : al_get_time(); }

// Returns how many bytes of text, at most limit, can be kept without splitting a UTF-8 character.
// The text need not be terminated within limit bytes.
size_t k_gui_utf8_cut(const char *text, size_t limit) {
    if (!text) return 0;
    const size_t len = strnlen(text, limit);
    // A terminator was found inside the limit, so the whole text fits and no character can be
    // split.
    if (len < limit) return len;
    /* Characters are stepped by their lead byte, as everywhere in the toolkit. */
    size_t at = 0;
    while (at < limit) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        // A byte that is no lead byte counts as a character of length 1, so the loop advances on
        // malformed text too.
        const size_t step = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
        // With limit 4 and "abc" followed by a two-byte character, at is 3 and 3 + 2 passes 4, so
        // the cut stays at 3.
        if (at + step > limit) break;
        at += step;
    }
    return at;
}

// One byte is kept back for the terminator, so dest always ends properly; a null src gives an
// empty string, and a null dest or size 0 does nothing.
void k_gui_copy_text(char *dest, size_t size, const char *src) {
    if (!dest || size == 0) return;
    const size_t n = src ? k_gui_utf8_cut(src, size - 1) : 0;
    if (n) memcpy(dest, src, n);
    dest[n] = '\0';
}

/* ------------------------------------------------------------------------------------------ */
/* Context                                                                                     */

K_GUI_CTX *k_gui_new_ctx(ALLEGRO_FONT *default_font) {
    __k_assert(default_font, return nullptr);
    K_GUI_CTX *ctx = nullptr;
    K_ALLOC(ctx, K_GUI_CTX, 1);
    __k_assert(ctx, return nullptr);
    ctx->windows = new_generic_list(K_LIST_NO_LIMIT);
    if (!ctx->windows) {
        k_log(LOG_ERR, "k_gui_new_ctx: failed to allocate window list");
        free(ctx);
        return nullptr;
    }
    ctx->widgets = new_ht(K_GUI_WIDGET_TABLE_BUCKETS);
    if (!ctx->widgets) {
        k_log(LOG_ERR, "k_gui_new_ctx: failed to allocate widget hash table");
        list_destroy(&ctx->windows);
        free(ctx);
        return nullptr;
    }
    // Ids start at 1 and grow, which leaves -1 free to mean "none" in the fields set below.
    ctx->next_widget_id = 1;
    ctx->next_window_id = 1;
    ctx->default_font = default_font;
    ctx->theme = k_gui_default_theme();
    ctx->focused_widget = -1;
    ctx->pointer_window = ctx->press_window = -1;
    ctx->cursor_shown = K_GUI_CURSOR_DEFAULT;
    ctx->cursor_wanted = K_GUI_CURSOR_DEFAULT;
    ctx->last_click_widget = -1;
    // Far away from ordinary pointer positions, as no click has happened yet.
    ctx->last_click_x = ctx->last_click_y = -10000;
    ctx->double_clicked_widget = -1;
    ctx->double_click_time = 0.4;
    ctx->double_click_radius = 4;
    ctx->tooltip_widget = -1;
    ctx->tooltip_anchor_x = ctx->tooltip_anchor_y = -10000;
    ctx->open_combobox = -1;
    ctx->active_widget = -1;
    ctx->open_dropmenu = -1;
    ctx->open_suggest = -1;
    ctx->dpi_scale = 1.0f;
    ctx->virtual_scale = 1.0f;
    ctx->style = k_gui_default_style();
    ctx->selecting_label = -1;
    ctx->selecting_syntaxview = -1;
    ctx->tb_btn_theme = k_gui_default_tb_btn_theme();
    ctx->tb_close_theme = k_gui_default_tb_close_theme();
    // A new context has never been drawn, so the first k_gui_needs_redraw must say yes.
    ctx->dirty = 1;
    return ctx;
}

void k_gui_destroy_ctx(K_GUI_CTX **ctx) {
    __k_assert(ctx && *ctx, return);
    K_GUI_CTX *gui = *ctx;
    k_clipboard_quit();
    k_gui_text_cache_clear();
    /* The main display may already be gone at this point; tearing native displays down must
       not make it the drawing target again. */
    gui->display = nullptr;
    if (gui->windows) {
        list_foreach(node, gui->windows) {
            // Native displays go before the list does: k_gui_free_window releases only the widgets
            // and the record, and the display could not be reached afterwards.
            if (K_GUI_WINDOW *win = window_of(node); win && win->native_display) k_gui_window_destroy_native(gui, win);
        }
        list_destroy(&gui->windows);
    }
    if (gui->widgets) destroy_ht(&gui->widgets);
    free(gui->pending_layout);
    free(gui->pending_widgets);
    free(gui);
    *ctx = nullptr;
}

void k_gui_request_redraw(K_GUI_CTX *ctx) {
    __k_assert(ctx, return);
    ctx->dirty = 1;
}

int k_gui_needs_redraw(K_GUI_CTX *ctx) {
    __k_assert(ctx, return 1);
    if (ctx->dirty) return 1;
    // redraw_until is a time on k_gui_now's clock; 0 or less means no timed redraw is running. A
    // clock set with k_gui_set_clock therefore governs this as well.
    if (ctx->redraw_until > 0 && k_gui_now() < ctx->redraw_until) return 1;
    if (ctx->focused_widget >= 0) {
        const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, ctx->focused_widget);
        // A focused text area asks for a redraw on every call, even when nothing has set dirty.
        if (wgt && wgt->type == K_GUI_KIND_TEXTAREA) return 1;
    }
    return 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Window lookup, creation and order                                                           */

LIST_NODE *_find_window_node(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return nullptr);
    __k_assert(ctx->windows, return nullptr);
    list_foreach(node, ctx->windows) {
        const K_GUI_WINDOW *win = window_of(node);
        // A removed window can stay in the list until the running pass ends, so matching the id
        // alone is not enough.
        if (win && win->id == id && !win->removed) return node;
    }
    return nullptr;
}

// Finds the open window that holds a widget and gives the screen position of its content origin;
// adding a widget's own x and y to it gives the widget's place on screen. Minimised windows still
// match, closed ones do not.
K_GUI_WINDOW *_find_widget_window(LIST *windows, int widget_id, float *origin_x, float *origin_y) {
    // Cleared before the search, so a caller that ignores a null result still reads defined
    // values.
    if (origin_x) *origin_x = 0;
    if (origin_y) *origin_y = 0;
    if (!windows) return nullptr;
    list_foreach(node, windows) {
        K_GUI_WINDOW *win = window_of(node);
        if (!win || !(win->state & K_GUI_WSTATE_OPEN) || !window_holds_widget(win, widget_id)) continue;
        if (origin_x) *origin_x = win->x - win->scroll_x;
        // With y 100, a title bar of 28 and scroll_y 40 the origin is 88: scrolling down moves the
        // content up, part of it above the content area.
        if (origin_y) *origin_y = win->y + titlebar_height(win) - win->scroll_y;
        return win;
    }
    return nullptr;
}

// Closed and minimised windows are returned too; only removed or unknown ids give null. The
// pointer stays the context's and ends with the window.
K_GUI_WINDOW *k_gui_get_window(K_GUI_CTX *ctx, int id) { return find_window(ctx, id); }

int k_gui_add_window(K_GUI_CTX *ctx, const char *title, float x, float y, float w, float h) {
    __k_assert(ctx, return -1);
    __k_assert(ctx->windows, return -1);
    // Checked before the increment below, which would otherwise overflow a signed int.
    __k_assert(ctx->next_window_id < INT_MAX, return -1);
    K_GUI_WINDOW *win = nullptr;
    K_ALLOC(win, K_GUI_WINDOW, 1);
    __k_assert(win, return -1);

    // An id is used up even when a later step fails, so no two windows ever share one.
    win->id = ctx->next_window_id++;
    k_gui_copy_text(win->title, sizeof win->title, title);
    win->x = x;
    win->y = y;
    win->w = w;
    win->h = h;
    win->wheel_scrollbar = -1;
    win->hover_widget = -1;
    win->state = K_GUI_WSTATE_OPEN;
    // Copied from the style at creation; later changes to the context's style do not reach windows
    // that already exist. The themes and minimum sizes below work the same way.
    win->titlebar_h = ctx->style.titlebar_h;
    win->flags = 0;

    win->widgets = new_generic_list(K_LIST_NO_LIMIT);
    if (!win->widgets) {
        k_log(LOG_ERR, "k_gui_add_window: failed to allocate widget list");
        free(win);
        return -1;
    }

    win->theme = ctx->theme;
    win->tb_btn_theme = ctx->tb_btn_theme;
    win->tb_close_theme = ctx->tb_close_theme;
    win->min_w = ctx->style.min_win_w;
    win->min_h = ctx->style.min_win_h;
    win->z_order = K_GUI_ZORDER_NORMAL;
    win->autofit_anchor_x = x;
    win->autofit_anchor_y = y;
    win->attached_x = x;
    win->attached_y = y;
    win->attached_w = w;
    win->attached_h = h;
    win->native_pos_x = win->native_pos_y = K_GUI_POS_UNKNOWN;

    /* A window that is not in the list could never be found by its id: give up on it. The
       pending layout is looked at only once the window is in, so a failure consumes no entry. */
    if (!list_push(ctx->windows, win, k_gui_free_window)) {
        k_log(LOG_ERR, "k_gui_add_window: window %d could not join the window list", win->id);
        // The push failed, so the list has not taken ownership and the record has to be freed
        // here.
        k_gui_free_window(win);
        return -1;
    }
    apply_pending_geometry(ctx, win);
    if (ctx->resize_mode == K_GUI_RESIZE_MODE_ADAPTIVE)
        _window_normalize(win, ctx->display_w, ctx->display_h, ctx->ref_display_w, ctx->ref_display_h);
    // The push put the window at the end, in front of everything; the sort moves it back behind
    // windows of higher layers, such as an open popup.
    _sort_windows_by_zorder(ctx);
    ctx->dirty = 1;
    return win->id;
}

int k_gui_replace_window(K_GUI_CTX *ctx, int old_id, const char *title, float x, float y, float w, float h) {
    __k_assert(ctx, return -1);
    const K_GUI_WINDOW *old = old_id >= 0 ? find_window(ctx, old_id) : nullptr;
    // Only an open window hands on its place and order; otherwise the new one starts as a normal
    // window in front of its layer.
    const bool in_place = old && !old->removed && (old->state & K_GUI_WSTATE_OPEN);
    // Copied while the old record certainly exists, since it is removed at the end.
    const int z_order = old ? old->z_order : K_GUI_ZORDER_NORMAL, z_value = old ? old->z_value : 0;
    const int id = k_gui_add_window(ctx, title, x, y, w, h);
    if (id >= 0 && in_place) {
        K_GUI_WINDOW *win = find_window(ctx, id);
        win->z_order = z_order;
        win->z_value = z_value;
        LIST_NODE *anchor = _find_window_node(ctx, old_id), *node = _find_window_node(ctx, id);
        // Both windows are in the list for a moment. Standing right behind the old one, the new
        // window inherits its exact position once that one goes.
        if (anchor && node) place_after(ctx->windows, node, anchor);
        _sort_windows_by_zorder(ctx);
        /* A press held on the window while it rebuilds is the new one's: the drag goes on there
           and the release lands on it. */
        if (ctx->pointer_window == old_id) ctx->pointer_window = id;
        // This must come before the removal below, while old_id still stands for the window being
        // replaced.
        if (ctx->press_window == old_id) ctx->press_window = id;
    }
    if (old) k_gui_remove_window(ctx, old_id);
    return id;
}

int k_gui_add_window_auto(K_GUI_CTX *ctx, const char *title, float x, float y) {
    __k_assert(ctx, return -1);
    // Starts at the style's minimum size; k_gui_window_set_autofit or k_gui_window_fit_to_widgets
    // can make it follow its content later.
    return k_gui_add_window(ctx, title, x, y, ctx->style.min_win_w, ctx->style.min_win_h);
}

// Takes a void pointer because the window list calls it as the destructor of its items. It does
// not close a native display; that has to happen before.
void k_gui_free_window(void *window) {
    auto *win = static_cast<K_GUI_WINDOW *>(window);
    if (!win) return;
    if (win->widgets) list_destroy(&win->widgets);
    free(win);
}

namespace {

/* Every context field that can name a widget. */
void forget_widget(K_GUI_CTX *ctx, int widget_id) {
    // A new context field that holds a widget id has to join this table, or it would go on naming
    // a widget whose window is gone.
    int *const fields[] = {&ctx->focused_widget,   &ctx->active_widget,       &ctx->open_combobox,
                           &ctx->open_dropmenu,    &ctx->open_suggest,        &ctx->tooltip_widget,
                           &ctx->selecting_label,  &ctx->selecting_syntaxview, &ctx->last_click_widget,
                           &ctx->double_clicked_widget};
    for (int *field : fields) {
        if (*field == widget_id) *field = -1;
    }
}

void free_removed_windows(K_GUI_CTX *ctx) {
    // The safe form of the loop keeps the next node at hand, because the body frees the current
    // one.
    list_foreach_safe(node, next, ctx->windows) {
        if (K_GUI_WINDOW *win = window_of(node); win && win->removed)
            k_gui_free_window(remove_list_node_f(ctx->windows, node));
    }
}

}  // namespace

int k_gui_remove_window(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return -1);
    LIST_NODE *node = _find_window_node(ctx, id);
    if (!node) {
        k_log(LOG_ERR, "k_gui_remove_window: no window with id %d", id);
        return -1;
    }
    K_GUI_WINDOW *win = window_of(node);
    // Done first, while the window is complete and can still be found by its id.
    if (win->native_display) k_gui_window_destroy_native(ctx, win);
    if (win->widgets) {
        list_foreach(wnode, win->widgets) {
            const K_GUI_WIDGET *wgt = widget_of(wnode);
            if (!wgt) continue;
            char key[K_GUI_ID_KEY_SIZE];
            // The widget table is keyed by the id in decimal, so widget 12 is stored under "12";
            // any other formatting would leave its entry behind.
            snprintf(key, sizeof key, "%d", wgt->id);
            ht_remove(ctx->widgets, key);
            forget_widget(ctx, wgt->id);
        }
    }
    // Clearing the open bit hides the window from code that walks the list and checks only that
    // bit, such as k_gui_get_topmost_open_window.
    win->state &= ~K_GUI_WSTATE_OPEN;
    win->removed = 1;
    ctx->dirty = 1;
    // During a pass some caller may still hold this window or its list node, so the record is only
    // marked and _k_gui_pass_end frees it. Outside a pass it is freed at once.
    if (ctx->pass_depth == 0) free_removed_windows(ctx);
    return 0;
}

void _k_gui_pass_begin(K_GUI_CTX *ctx) {
    __k_assert(ctx, return);
    // Passes may nest, and only the end of the outermost one frees removed windows, so each begin
    // needs its matching end.
    ctx->pass_depth++;
}

void _k_gui_pass_end(K_GUI_CTX *ctx) {
    __k_assert(ctx, return);
    // An end without a begin leaves the depth at 0; a negative depth would never equal 0 in
    // k_gui_remove_window and would put off the freeing.
    if (ctx->pass_depth > 0) ctx->pass_depth--;
    if (ctx->pass_depth == 0) free_removed_windows(ctx);
}

void _sort_windows_by_zorder(K_GUI_CTX *ctx) {
    __k_assert(ctx, return);
    __k_assert(ctx->windows, return);
    LIST *windows = ctx->windows;
    if (windows->nb_items < 2) return;
    /* Insertion sort by node moves. The sorted prefix stays where it is; each later node is
       put back behind the last node that it does not sort before, so equal windows keep their
       order. After a raise only the raised window and the windows it passes move. */
    LIST_NODE *last_sorted = windows->start;
    // Finds how far the list is already in order, so that a sorted list costs one walk and no
    // moves.
    while (last_sorted->next && !sorts_after(window_of(last_sorted), window_of(last_sorted->next)))
        last_sorted = last_sorted->next;
    if (!last_sorted->next) return;
    LimitLift lift(windows);
    LIST tail{}, held{};
    while (windows->end != last_sorted) list_node_unshift(&tail, list_node_pop(windows));
    // For layers 2, 3, 2 the sorted part is 2, 3 and the tail one node. The 3 is popped into held,
    // the node goes behind the first 2, and the 3 returns, giving 2, 2, 3.
    while (LIST_NODE *node = list_node_shift(&tail)) {
        while (windows->end && sorts_after(window_of(windows->end), window_of(node)))
            list_node_unshift(&held, list_node_pop(windows));
        list_node_push(windows, node);
        while (LIST_NODE *back = list_node_shift(&held)) list_node_push(windows, back);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Opening, closing, order                                                                     */

void k_gui_open_window(K_GUI_CTX *ctx, int id) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    // Only the bit changes for a window inside the main display. A hidden native display is shown
    // again, and a window that was detached before gets a new one if there is an event queue.
    win->state |= K_GUI_WSTATE_OPEN;
    if (win->native_display)
        win->native_hidden = 0;
    else if (win->was_detached && ctx->event_queue)
        k_gui_window_detach(ctx, win->id, win->detach_flags);
    ctx->dirty = 1;
}

// Hides the window but keeps its record, widgets and geometry, so k_gui_open_window brings it back
// as it was; k_gui_remove_window is the one that ends it.
void k_gui_close_window(K_GUI_CTX *ctx, int id) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    win->state &= ~K_GUI_WSTATE_OPEN;
    // Focus and tooltip are dropped only when they belong to this window; those of other windows
    // are left alone.
    if (ctx->focused_widget >= 0 && window_holds_widget(win, ctx->focused_widget)) k_gui_set_focus(ctx, -1);
    if (ctx->tooltip_widget >= 0 && window_holds_widget(win, ctx->tooltip_widget)) ctx->tooltip_widget = -1;
    if (win->native_display) win->native_hidden = 1;
    ctx->dirty = 1;
}

void k_gui_toggle_window(K_GUI_CTX *ctx, int id) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    win->state ^= K_GUI_WSTATE_OPEN;
    // Tested after the flip, so the tooltip goes only when the window has just been closed.
    if (!(win->state & K_GUI_WSTATE_OPEN) && ctx->tooltip_widget >= 0 && window_holds_widget(win, ctx->tooltip_widget))
        ctx->tooltip_widget = -1;
    ctx->dirty = 1;
}

int k_gui_window_is_open(K_GUI_CTX *ctx, int id) {
    const K_GUI_WINDOW *win = find_window(ctx, id);
    // This is the state bit itself, so callers should test for nonzero and not compare with 1.
    return win ? (win->state & K_GUI_WSTATE_OPEN) : 0;
}

void k_gui_raise_window(K_GUI_CTX *ctx, int id) {
    LIST_NODE *node = _find_window_node(ctx, id);
    if (!node) return;
    const K_GUI_WINDOW *win = window_of(node);
    // Windows kept behind, fixed or always on top hold their place when raised.
    if (win->z_order != K_GUI_ZORDER_NORMAL && win->z_order != K_GUI_ZORDER_POPUP) return;
    // The node first goes to the end of the whole list and the sort then moves it back under
    // higher layers. With normal A, B and an always-on-top T, raising A gives B T A and then B A
    // T.
    move_node(ctx->windows, node, true);
    _sort_windows_by_zorder(ctx);
    ctx->dirty = 1;
}

void k_gui_lower_window(K_GUI_CTX *ctx, int id) {
    LIST_NODE *node = _find_window_node(ctx, id);
    if (!node) return;
    // Popups can be raised but not lowered; this works on normal windows alone.
    if (window_of(node)->z_order != K_GUI_ZORDER_NORMAL) return;
    // The front of the list is behind every layer, so the sort lifts the window over the back and
    // fixed ones. With D always behind and normal A, B, lowering B gives B D A and then D B A.
    move_node(ctx->windows, node, false);
    _sort_windows_by_zorder(ctx);
    ctx->dirty = 1;
}

void k_gui_focus_window(K_GUI_CTX *ctx, int id) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    // Raising may do nothing, as for a fixed window; the keyboard focus moves all the same.
    k_gui_raise_window(ctx, id);
    // Stays -1 when no widget qualifies, which takes the focus away from whatever had it.
    int target = -1;
    if (win->widgets) {
        list_foreach(node, win->widgets) {
            const K_GUI_WIDGET *wgt = widget_of(node);
            // List order decides: the first widget that is visible, enabled and of a focusable
            // kind wins.
            if (wgt && wgt->visible && wgt->enabled && _kind_takes_focus(wgt->type)) {
                target = wgt->id;
                break;
            }
        }
    }
    k_gui_set_focus(ctx, target);
}

// A new widget kind that should receive the focus through k_gui_focus_window has to be added here;
// those not listed, buttons and labels among them, answer 0.
int _kind_takes_focus(int kind) {
    switch (kind) {
        case K_GUI_KIND_SLIDER:
        case K_GUI_KIND_TEXTAREA:
        case K_GUI_KIND_CHECKBOX:
        case K_GUI_KIND_SCROLLBAR:
        case K_GUI_KIND_LISTBOX:
        case K_GUI_KIND_RADIOLIST:
        case K_GUI_KIND_COMBOBOX:
        case K_GUI_KIND_DROPMENU:
        case K_GUI_KIND_DATAGRID:
        case K_GUI_KIND_MARKDOWNVIEW: return 1;
        default: return 0;
    }
}

void k_gui_window_set_zorder(K_GUI_CTX *ctx, int id, int z_mode, int z_value) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    // The range test needs K_GUI_ZORDER_NORMAL to stay the smallest mode and K_GUI_ZORDER_POPUP
    // the largest, without gaps.
    if (z_mode < K_GUI_ZORDER_NORMAL || z_mode > K_GUI_ZORDER_POPUP) {
        k_log(LOG_ERR,
              "k_gui_window_set_zorder: unknown z_mode %d for window %d (expected K_GUI_ZORDER_NORMAL, "
              "K_GUI_ZORDER_ALWAYS_ON_TOP, K_GUI_ZORDER_ALWAYS_BEHIND, K_GUI_ZORDER_FIXED, or K_GUI_ZORDER_POPUP), "
              "falling back to K_GUI_ZORDER_NORMAL",
              z_mode, id);
        z_mode = K_GUI_ZORDER_NORMAL;
    }
    win->z_order = z_mode;
    // Stored for every mode, though sorts_after uses it for fixed windows only.
    win->z_value = z_value;
    _sort_windows_by_zorder(ctx);
    ctx->dirty = 1;
}

int k_gui_window_get_zorder(K_GUI_CTX *ctx, int id) {
    const K_GUI_WINDOW *win = find_window(ctx, id);
    return win ? win->z_order : 0;
}

int k_gui_window_get_zvalue(K_GUI_CTX *ctx, int id) {
    const K_GUI_WINDOW *win = find_window(ctx, id);
    return win ? win->z_value : 0;
}

int k_gui_get_topmost_open_window(K_GUI_CTX *ctx) {
    __k_assert(ctx, return -1);
    __k_assert(ctx->windows, return -1);
    // The end of the list is drawn last, so the walk goes from front to back and stops at the
    // first window that is open and not minimised.
    for (const LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        const K_GUI_WINDOW *win = window_of(node);
        if (win && (win->state & K_GUI_WSTATE_OPEN) && !(win->state & K_GUI_WSTATE_MINIMISED)) return win->id;
    }
    return -1;
}

/* ------------------------------------------------------------------------------------------ */
/* Maximise, minimise, flags, caption, callbacks                                               */

void k_gui_maximize_window(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return);
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    // A frameless native window has to change its display, not only its record; a detached window
    // without that flag takes the ordinary way below.
    if (win->native_display && (win->detach_flags & K_GUI_DETACH_FRAMELESS)) {
        maximize_native(win);
        ctx->dirty = 1;
        return;
    }
    if (win->state & K_GUI_WSTATE_MAXIMISED) {
        win->x = win->restore_x;
        win->y = win->restore_y;
        win->w = win->restore_w;
        win->h = win->restore_h;
        win->state &= ~K_GUI_WSTATE_MAXIMISED;
    } else {
        // The geometry is saved before it is overwritten; the branch above reads it back on the
        // next call.
        win->restore_x = win->x;
        win->restore_y = win->y;
        win->restore_w = win->w;
        win->restore_h = win->h;
        win->x = 0;
        win->y = 0;
        // The virtual size wins when one is set, since window coordinates are then in virtual
        // units; otherwise the display size is used.
        win->w = ctx->virtual_w > 0 ? ctx->virtual_w : ctx->display_w;
        win->h = ctx->virtual_h > 0 ? ctx->virtual_h : ctx->display_h;
        // Maximising also unfolds a minimised window; the two states are not left set together
        // here.
        win->state &= ~K_GUI_WSTATE_MINIMISED;
        win->state |= K_GUI_WSTATE_MAXIMISED;
    }
    if (ctx->resize_mode == K_GUI_RESIZE_MODE_ADAPTIVE)
        _window_normalize(win, ctx->display_w, ctx->display_h, ctx->ref_display_w, ctx->ref_display_h);
    ctx->dirty = 1;
}

int k_gui_window_is_maximised(K_GUI_CTX *ctx, int id) {
    const K_GUI_WINDOW *win = find_window(ctx, id);
    // Reads bit 6 by its position and returns exactly 0 or 1, so K_GUI_WSTATE_MAXIMISED has to
    // stay 64.
    return win ? (win->state >> 6) & 1 : 0;
}

void k_gui_window_toggle_minimize(K_GUI_CTX *ctx, int id) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    win->state ^= K_GUI_WSTATE_MINIMISED;
    // Called after the flip, so that it sees the new state.
    k_gui_window_sync_native_size(win);
    ctx->dirty = 1;
}

void k_gui_window_restore(K_GUI_CTX *ctx, int id) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    win->state &= ~K_GUI_WSTATE_MINIMISED;
    k_gui_window_sync_native_size(win);
    ctx->dirty = 1;
}

int k_gui_window_is_minimised(K_GUI_CTX *ctx, int id) {
    const K_GUI_WINDOW *win = find_window(ctx, id);
    // Reads bit 1 by its position, so K_GUI_WSTATE_MINIMISED has to stay 2.
    return win ? (win->state >> 1) & 1 : 0;
}

void k_gui_window_set_flags(K_GUI_CTX *ctx, int id, int flags) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    // Replaces the whole set. To add one flag, combine it with the result of
    // k_gui_window_get_flags.
    win->flags = flags;
    ctx->dirty = 1;
}

int k_gui_window_get_flags(K_GUI_CTX *ctx, int id) {
    const K_GUI_WINDOW *win = find_window(ctx, id);
    return win ? win->flags : 0;
}

void k_gui_window_set_caption(K_GUI_CTX *ctx, int id, const char *caption) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    // The caption is kept apart from the title, so changing it does not alter the name that a
    // saved layout is matched by. Text that is too long is cut at a whole character.
    k_gui_copy_text(win->caption, sizeof win->caption, caption);
    // An empty caption falls back to the title, which is how a caller takes a caption back.
    if (win->native_display) al_set_window_title(win->native_display, win->caption[0] ? win->caption : win->title);
    ctx->dirty = 1;
}

void k_gui_window_set_wheel_scrollbar(K_GUI_CTX *ctx, int id, int scrollbar_id) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) return;
    win->wheel_scrollbar = scrollbar_id < 0 ? -1 : scrollbar_id;
}

void k_gui_window_set_minimize_callback(K_GUI_CTX *ctx, int id, K_GUI_WINDOW_FN fn, void *user_data) {
    if (K_GUI_WINDOW *win = find_window(ctx, id)) {
        // Function and data are stored as given. Freeing the window does not free the data, which
        // stays the caller's and has to live as long as the callback can run.
        win->on_minimize = fn;
        win->on_minimize_data = user_data;
    }
}

void k_gui_window_set_maximize_callback(K_GUI_CTX *ctx, int id, K_GUI_WINDOW_FN fn, void *user_data) {
    if (K_GUI_WINDOW *win = find_window(ctx, id)) {
        win->on_maximize = fn;
        win->on_maximize_data = user_data;
    }
}

void k_gui_window_set_close_callback(K_GUI_CTX *ctx, int id, K_GUI_WINDOW_FN fn, void *user_data) {
    if (K_GUI_WINDOW *win = find_window(ctx, id)) {
        win->on_close = fn;
        win->on_close_data = user_data;
    }
}

void k_gui_window_set_content_draw_callback(K_GUI_CTX *ctx, int id, K_GUI_WINDOW_FN fn, void *user_data) {
    if (K_GUI_WINDOW *win = find_window(ctx, id)) {
        win->on_draw_content = fn;
        win->on_draw_content_data = user_data;
        // Content drawing changes what is on screen, so a redraw is requested; the three button
        // callbacks above do not need one.
        ctx->dirty = 1;
    }
}

void k_gui_window_set_tb_btn_theme(K_GUI_CTX *ctx, int id, const K_GUI_THEME *theme) {
    __k_assert(theme, return);
    if (K_GUI_WINDOW *win = find_window(ctx, id)) {
        // Copied by value, so the caller's theme may go away or change afterwards without touching
        // the window.
        win->tb_btn_theme = *theme;
        ctx->dirty = 1;
    }
}

void k_gui_window_set_tb_close_theme(K_GUI_CTX *ctx, int id, const K_GUI_THEME *theme) {
    __k_assert(theme, return);
    if (K_GUI_WINDOW *win = find_window(ctx, id)) {
        win->tb_close_theme = *theme;
        ctx->dirty = 1;
    }
}

void k_gui_window_set_tb_button_bitmaps(K_GUI_CTX *ctx, int id, int button, ALLEGRO_BITMAP *normal,
                                        ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *pressed) {
    if (button < K_GUI_TB_MINIMIZE || button > K_GUI_TB_CLOSE) return;
    if (K_GUI_WINDOW *win = find_window(ctx, id)) {
        // Button numbers start at 1 and array rows at 0. The window only borrows the bitmaps: they
        // must outlive it or be replaced, as k_gui_free_window does not destroy them.
        win->tb_bitmaps[button - 1][0] = normal;
        win->tb_bitmaps[button - 1][1] = hover;
        win->tb_bitmaps[button - 1][2] = pressed;
        ctx->dirty = 1;
    }
}

// Computes one button's square in the title bar, counted from the right edge. Returns 0 and writes
// nothing when the window has no title bar or its flags do not include that button; each output
// pointer may be null.
int _titlebar_button_rect(const K_GUI_WINDOW *win, const K_GUI_STYLE *style, int button, float *x, float *y,
                          float *w, float *h) {
    if (!win || !style || (win->flags & K_GUI_WFLAG_NO_TITLEBAR)) return 0;
    const bool close = win->flags & K_GUI_WFLAG_CLOSE_BUTTON;
    const bool max = win->flags & K_GUI_WFLAG_MAX_BUTTON;
    const bool min = win->flags & K_GUI_WFLAG_MIN_BUTTON;
    // Position from the right: close, maximise, minimise. The bools add as 0 or 1, so a missing
    // button leaves no gap: without close, maximise moves into slot 0.
    int slot;
    switch (button) {
        case K_GUI_TB_CLOSE:
            if (!close) return 0;
            slot = 0;
            break;
        case K_GUI_TB_MAXIMIZE:
            if (!max) return 0;
            slot = close;
            break;
        case K_GUI_TB_MINIMIZE:
            if (!min) return 0;
            slot = close + max;
            break;
        default: return 0;
    }
    const K_GUI_STYLE &st = *style;
    // Without a style size the button is 4 less than the bar's height, which leaves 2 above and 2
    // below it.
    const float s = st.tb_btn_size > 0 ? st.tb_btn_size : win->titlebar_h - 4;
    // For a window at x 100, width 300, margin 4, spacing 2 and size 20, slots 0, 1 and 2 start at
    // 376, 354 and 332.
    if (x) *x = win->x + win->w - st.tb_btn_right_margin - s - (st.tb_btn_spacing + s) * slot;
    if (y) *y = win->y + (win->titlebar_h - s) / 2;
    if (w) *w = s;
    if (h) *h = s;
    return 1;
}

int k_gui_window_button_rect(K_GUI_CTX *ctx, int id, int button, float *x, float *y, float *w, float *h) {
    const K_GUI_WINDOW *win = find_window(ctx, id);
    return win ? _titlebar_button_rect(win, &ctx->style, button, x, y, w, h) : 0;
}

int k_gui_window_find_button(K_GUI_CTX *ctx, int id, const char *label) {
    const K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win || !label || !win->widgets) return -1;
    list_foreach(node, win->widgets) {
        const K_GUI_WIDGET *wgt = widget_of(node);
        if (!wgt || wgt->type != K_GUI_KIND_BUTTON || !wgt->data) continue;
        // The label must match exactly, case included; of several equal ones the first in list
        // order is returned.
        if (strcmp(static_cast<const K_GUI_BUTTON_DATA *>(wgt->data)->label, label) == 0) return wgt->id;
    }
    return -1;
}

/* ------------------------------------------------------------------------------------------ */
/* Autofit and content extent                                                                  */

void k_gui_window_set_autofit(K_GUI_CTX *ctx, int id, int autofit_flags, float border) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) {
        if (ctx) k_log(LOG_ERR, "k_gui_window_set_autofit: window %d not found", id);
        return;
    }
    win->autofit_flags = autofit_flags;
    win->autofit_border = border;
    // The present position becomes the anchor, which K_GUI_AUTOFIT_CENTER takes as the centre of
    // the window, not as its corner.
    win->autofit_anchor_x = win->x;
    win->autofit_anchor_y = win->y;
    ctx->dirty = 1;
}

void k_gui_window_apply_autofit(K_GUI_CTX *ctx, int id) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win || !win->autofit_flags || !win->widgets) return;
    float right = 0, bottom = 0;
    list_foreach(node, win->widgets) {
        const K_GUI_WIDGET *wgt = widget_of(node);
        // Hidden widgets do not hold space, so hiding one lets the window shrink on the next call.
        if (!wgt || !wgt->visible) continue;
        right = std::max(right, wgt->x + wgt->w);
        bottom = std::max(bottom, wgt->y + wgt->h);
    }
    const float t = titlebar_height(win);
    const float border = win->autofit_border;
    if (win->autofit_flags & K_GUI_AUTOFIT_WIDTH) {
        // The border counts on both sides. With border 10 and right 180 the width is 200, and a
        // centred window with anchor 400 starts at x 300.
        const float nw = std::max(win->min_w, 2 * border + right);
        if (win->autofit_flags & K_GUI_AUTOFIT_CENTER)
            win->x = win->autofit_anchor_x - nw / 2;
        else if (win->autofit_flags & K_GUI_AUTOFIT_GROW_LEFT)
            win->x -= nw - win->w;
        // Written last, because the grow-left case above needs the old width: it moves x by the
        // difference, which keeps the right edge still.
        win->w = nw;
    }
    if (win->autofit_flags & K_GUI_AUTOFIT_HEIGHT) {
        // The widgets' y starts below the title bar, so its height is added; it is 0 for a window
        // without one.
        const float nh = std::max(win->min_h, 2 * border + bottom + t);
        if (win->autofit_flags & K_GUI_AUTOFIT_CENTER)
            win->y = win->autofit_anchor_y - nh / 2;
        else if (win->autofit_flags & K_GUI_AUTOFIT_GROW_UP)
            win->y -= nh - win->h;
        win->h = nh;
    }
    // The extent found on the way is stored for _window_scrollbars and _window_label_room.
    win->content_h = bottom;
    win->content_w = right;
    ctx->dirty = 1;
}

void k_gui_window_fit_to_widgets(K_GUI_CTX *ctx, int id) {
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win || !win->widgets) return;
    float right = 0, bottom = 0;
    list_foreach(node, win->widgets) {
        const K_GUI_WIDGET *wgt = widget_of(node);
        // Hidden widgets count here, unlike in k_gui_window_apply_autofit, so the window has room
        // for them when they appear.
        if (!wgt) continue;
        right = std::max(right, wgt->x + wgt->w);
        bottom = std::max(bottom, wgt->y + wgt->h);
    }
    // A margin of 20 is left at the right and bottom only, and the window does not get smaller
    // than its minimum.
    win->w = std::max(win->min_w, right + 20);
    win->h = std::max(win->min_h, bottom + 20 + titlebar_height(win));
    ctx->dirty = 1;
}

namespace {
/* A label of several lines reaches as far as its widest line. */
float widest_line(const ALLEGRO_FONT *font, const char *text) {
    float widest = 0;
    for (const char *line = text;;) {
        const char *end = strchr(line, '\n');
        // Measured up to the newline but without it; the last line has none and runs to the
        // terminator.
        widest = std::max(widest, _text_width_n(font, line, end ? static_cast<size_t>(end - line) : strlen(line)));
        if (!end) return widest;
        line = end + 1;
    }
}
}  // namespace

// Measures how far the visible widgets reach, in content coordinates, and stores it in the window.
// It has to run before _window_scrollbars and _window_label_room, which read the result and do not
// measure anything themselves.
void _window_content_extent(K_GUI_WINDOW *win, ALLEGRO_FONT *font) {
    if (!win) return;
    float right = 0, bottom = 0;
    if (win->widgets) {
        list_foreach(node, win->widgets) {
            const K_GUI_WIDGET *wgt = widget_of(node);
            if (!wgt || !wgt->visible) continue;
            float wr = wgt->x + wgt->w;
            // In a scrollable window a label may be longer than its widget is wide, so its text
            // counts and can be scrolled to. Elsewhere the widget's own width stands.
            if ((win->flags & K_GUI_WFLAG_SCROLLABLE) && wgt->type == K_GUI_KIND_LABEL && wgt->data) {
                const auto *lb = static_cast<const K_GUI_LABEL_DATA *>(wgt->data);
                // The label's own font comes before the window's; with neither, the text cannot be
                // measured and the widget's width is used.
                const ALLEGRO_FONT *f = wgt->font ? wgt->font : font;
                if (lb->text[0] && lb->align != K_GUI_ALIGN_BLOCK && f)
                    wr = std::max(wr, wgt->x + widest_line(f, lb->text) + 8);
            }
            right = std::max(right, wr);
            bottom = std::max(bottom, wgt->y + wgt->h);
        }
    }
    win->content_h = bottom;
    win->content_w = right;
}

// Decides which scroll bars a window shows and what area they leave for content. Each bar takes
// space from the other direction, so showing one can make the other necessary. A null window gives
// zeros, and each output may be null.
void _window_scrollbars(const K_GUI_WINDOW *win, float scrollbar_size, int *vbar, int *hbar, float *view_w,
                        float *view_h) {
    int v = 0, h = 0;
    float vw = 0, vh = 0;
    if (win) {
        const float sb = scrollbar_size, tb = titlebar_height(win);
        const float cw = win->content_w, ch = win->content_h, view = win->h - tb;
        if (win->flags & K_GUI_WFLAG_SCROLLABLE) {
            if (win->flags & K_GUI_WFLAG_NO_HSCROLL) {
                v = ch > view || (cw > win->w && ch > view - sb);
            } else if (cw > win->w) {
                h = 1;
                // The horizontal bar has taken sb from the height, so content that just fitted may
                // now need a vertical bar as well.
                v = ch > view - sb;
            } else if (ch > view) {
                v = 1;
                // With a window 200 wide, a view 100 high, bars of 12 and content 195 by 120, the
                // vertical bar is needed; it leaves 188 of width, less than 195, so the horizontal
                // one follows.
                h = cw > win->w - sb;
            }
        }
        // A window that is not scrollable arrives here with both bars off and gets its whole area
        // below the title bar.
        vw = win->w - (v ? sb : 0.0f);
        vh = view - (h ? sb : 0.0f);
    }
    if (vbar) *vbar = v;
    if (hbar) *hbar = h;
    if (view_w) *view_w = vw;
    if (view_h) *view_h = vh;
}

float _window_label_room(const K_GUI_WINDOW *win, const K_GUI_STYLE *style) {
    if (!win || !style) return 0.0f;
    // Uses content_w as last measured, so _window_content_extent has to run first. A scrollable
    // window takes this branch even when it is resizable as well.
    if (win->flags & K_GUI_WFLAG_SCROLLABLE) return style->label_padding + win->content_w + style->title_max_w_reserve;
    if (win->flags & K_GUI_WFLAG_RESIZABLE) return win->w;
    // A window that neither scrolls nor resizes yields 0, the same as a missing window or style.
    return 0.0f;
}
