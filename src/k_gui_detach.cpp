/* Detached windows: see k_gui_detach.h. */
#include "k_gui_detach.h"

#include <algorithm>
#include <string>

namespace {

K_GUI_WINDOW *find_window(K_GUI_CTX *ctx, int id) {
    LIST_NODE *node = _find_window_node(ctx, id);
    return node ? static_cast<K_GUI_WINDOW *>(node->ptr) : nullptr;
}

// Rounds to the nearest pixel and never goes below 1: 199.5 gives 200, and 0.2 or a negative
// difference gives 1.
int round_px(float v) { return std::max(1, static_cast<int>(v + 0.5f)); }

/* The title bar the system frame replaces; a frameless or title-less window has none to lose. */
float lost_titlebar(const K_GUI_WINDOW *win, int detach_flags) {
    if ((detach_flags & K_GUI_DETACH_FRAMELESS) || (win->flags & K_GUI_WFLAG_NO_TITLEBAR)) return 0;
    return win->titlebar_h;
}

// Frameless takes precedence and is made resizable without the resizable flag, which lets
// k_gui_window_sync_native_size set constraints on it.
int native_flags(int detach_flags) {
    if (detach_flags & K_GUI_DETACH_FRAMELESS) return ALLEGRO_WINDOWED | ALLEGRO_RESIZABLE | ALLEGRO_FRAMELESS;
    if (detach_flags & K_GUI_DETACH_RESIZABLE) return ALLEGRO_WINDOWED | ALLEGRO_RESIZABLE;
    return ALLEGRO_WINDOWED;
}

// Meant to run after the window's size and flags are final, because each widget is normalized
// against the window passed in.
void renormalize_widgets(K_GUI_WINDOW *win) {
    if (!win->widgets) return;
    list_foreach(node, win->widgets) _k_gui_widget_normalize(static_cast<K_GUI_WIDGET *>(node->ptr), win);
}

void set_constraints(ALLEGRO_DISPLAY *display, int min_w, int min_h) {
    // Zero as a maximum means no limit. Setting only stores the bounds; Allegro enforces them once
    // they are applied.
    if (al_set_window_constraints(display, min_w, min_h, 0, 0)) al_apply_window_constraints(display, true);
}

/* Creates the display with the new-display settings it needs and puts the program's own
   settings (flags, position, title, drawing target) back afterwards. */
ALLEGRO_DISPLAY *create_native(const K_GUI_WINDOW *win, int flags, int width, int height) {
    // al_create_display makes the new display current and its backbuffer the target, so the old
    // target is kept for restoring.
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    const int saved_flags = al_get_new_display_flags();
    int saved_x = 0, saved_y = 0;
    al_get_new_window_position(&saved_x, &saved_y);
    // Copied into a string because the pointer leads to Allegro's own storage, which setting the
    // new title overwrites.
    const std::string saved_title = al_get_new_window_title() ? al_get_new_window_title() : "";

    al_set_new_display_flags(native_flags(flags));
    if (win->title[0]) al_set_new_window_title(win->title);
    if (win->native_pos_x != K_GUI_POS_UNKNOWN && win->native_pos_y != K_GUI_POS_UNKNOWN)
        al_set_new_window_position(win->native_pos_x, win->native_pos_y);
    ALLEGRO_DISPLAY *display = al_create_display(width, height);

    // The settings go back before the caller looks at the result, so a failed creation leaves none
    // of them changed.
    al_set_new_display_flags(saved_flags);
    al_set_new_window_position(saved_x, saved_y);
    al_set_new_window_title(saved_title.c_str());
    al_set_target_bitmap(target);
    return display;
}

}  // namespace

// Needed before the first detach. The queue stays the caller's and must outlive the detached
// windows, because k_gui_window_destroy_native unregisters each display from it.
void k_gui_set_event_queue(K_GUI_CTX *ctx, ALLEGRO_EVENT_QUEUE *queue) {
    __k_assert(ctx, return);
    ctx->event_queue = queue;
}

ALLEGRO_EVENT_QUEUE *k_gui_get_event_queue(K_GUI_CTX *ctx) {
    __k_assert(ctx, return nullptr);
    return ctx->event_queue;
}

// Gives a pop-up its own display. The window record is not changed until the display exists, so a
// failure leaves the pop-up as it was; then the attached geometry is saved and the native one
// replaces it.
int k_gui_window_detach(K_GUI_CTX *ctx, int id, int detach_flags) {
    __k_assert(ctx, return -1);
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) {
        k_log(LOG_ERR, "k_gui_window_detach: no window with id %d", id);
        return -1;
    }
    // Returning here keeps a second call from overwriting the attached_ fields with the geometry
    // of the native window.
    if (win->native_display) {
        win->detach_flags = detach_flags;
        return 0;
    }
    if (!ctx->event_queue) {
        k_log(LOG_ERR, "k_gui_window_detach: no event queue set, call k_gui_set_event_queue first");
        return -1;
    }

    const float titlebar = lost_titlebar(win, detach_flags);
    // The system frame brings its own title bar, so a 300 high window with a 20 high bar asks for
    // 280. If nothing would remain, the full height is used.
    float h = win->h - titlebar;
    if (h < 1) h = win->h;
    int width = round_px(win->w), height = round_px(h);
    // A size kept from an earlier detached spell wins over the pop-up's size;
    // k_gui_window_destroy_native stores it together with the position.
    if (win->native_w > 0 && win->native_h > 0) {
        width = round_px(win->native_w);
        height = round_px(win->native_h);
    }
    ALLEGRO_DISPLAY *display = create_native(win, detach_flags, width, height);
    if (!display) {
        k_log(LOG_ERR, "k_gui_window_detach: al_create_display(%d, %d) failed for window %d", width, height, id);
        return -1;
    }

    if (win->caption[0])
        al_set_window_title(display, win->caption);
    else if (win->title[0])
        al_set_window_title(display, win->title);
    if (win->native_pos_x != K_GUI_POS_UNKNOWN && win->native_pos_y != K_GUI_POS_UNKNOWN)
        al_set_window_position(display, win->native_pos_x, win->native_pos_y);
    // The minimum height loses the title bar too, to match the reduced client area.
    if (al_get_display_flags(display) & ALLEGRO_RESIZABLE)
        set_constraints(display, round_px(win->min_w), round_px(win->min_h - titlebar));
    al_register_event_source(ctx->event_queue, al_get_display_event_source(display));

    win->native_display = display;
    win->detach_flags = detach_flags;
    // Must be saved before the no-title-bar flag is added below; k_gui_window_attach puts this
    // value back.
    win->attached_flags = win->flags;
    win->was_detached = 1;
    win->native_hidden = 0;
    win->attached_x = win->x;
    win->attached_y = win->y;
    win->attached_w = win->w;
    win->attached_h = win->h;
    if (!(detach_flags & K_GUI_DETACH_FRAMELESS)) win->flags |= K_GUI_WFLAG_NO_TITLEBAR;

    // The window now fills its own display, so its origin is 0, 0. The size is read back from the
    // display, as the system may grant something other than what was asked for.
    win->x = win->y = 0;
    win->w = win->native_w = static_cast<float>(al_get_display_width(display));
    win->h = win->native_h = static_cast<float>(al_get_display_height(display));
    win->state = K_GUI_WSTATE_OPEN;
    win->drag_native_valid = 0;
    win->tb_hover = win->tb_pressed = 0;
    win->scroll_x = win->scroll_y = 0;
    renormalize_widgets(win);
    ctx->dirty = 1;
    k_log(LOG_DEBUG, "k_gui_window_detach: window %d ('%s') detached into a %dx%d native window", id, win->title,
          al_get_display_width(display), al_get_display_height(display));
    return 0;
}

int k_gui_window_attach(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return -1);
    K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win) {
        k_log(LOG_ERR, "k_gui_window_attach: no window with id %d", id);
        return -1;
    }
    if (!win->native_display) {
        // A hidden window may have lost its display while was_detached stayed set. Clearing it
        // makes attach cancel the pending return to a native window.
        win->was_detached = 0;
        return 0;
    }
    // Goes first because it records the native position and size for the next detach; only then
    // are the pop-up's geometry and flags restored.
    k_gui_window_destroy_native(ctx, win);
    win->x = win->attached_x;
    win->y = win->attached_y;
    win->w = win->attached_w;
    win->h = win->attached_h;
    win->flags = win->attached_flags;
    win->was_detached = 0;
    win->scroll_x = win->scroll_y = 0;
    if (win->w > 0 && win->h > 0) renormalize_widgets(win);
    ctx->dirty = 1;
    k_log(LOG_DEBUG, "k_gui_window_attach: window %d ('%s') is a pop-up again", id, win->title);
    return 0;
}

int k_gui_window_is_detached(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return 0);
    const K_GUI_WINDOW *win = find_window(ctx, id);
    return win && win->native_display ? 1 : 0;
}

ALLEGRO_DISPLAY *k_gui_window_get_display(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return nullptr);
    const K_GUI_WINDOW *win = find_window(ctx, id);
    return win ? win->native_display : nullptr;
}

int k_gui_window_from_display(K_GUI_CTX *ctx, ALLEGRO_DISPLAY *display) {
    __k_assert(ctx, return -1);
    // A null display has to be refused, since attached windows hold a null native_display and
    // would match it.
    if (!display || !ctx->windows) return -1;
    list_foreach(node, ctx->windows) {
        const auto *win = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (win && !win->removed && win->native_display == display) return win->id;
    }
    return -1;
}

int k_gui_count_detached(K_GUI_CTX *ctx) {
    __k_assert(ctx, return 0);
    if (!ctx->windows) return 0;
    int count = 0;
    list_foreach(node, ctx->windows) {
        const auto *win = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (win && !win->removed && win->native_display) count++;
    }
    return count;
}

int k_gui_window_set_native_icons(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP **icons, int count) {
    __k_assert(ctx, return -1);
    __k_assert(icons, return -1);
    if (count < 1) {
        k_log(LOG_ERR, "k_gui_window_set_native_icons: num_icons must be >= 1");
        return -1;
    }
    const K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win || !win->native_display) {
        k_log(LOG_ERR, "k_gui_window_set_native_icons: window %d is not detached", id);
        return -1;
    }
    if (count == 1)
        al_set_display_icon(win->native_display, icons[0]);
    else
        al_set_display_icons(win->native_display, count, icons);
    return 0;
}

// Reports a halted or minimised native window. The native_hidden flag, on which
// _detached_close_hidden acts, is not consulted, and an attached window gives 0.
int k_gui_window_native_is_hidden(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return 0);
    const K_GUI_WINDOW *win = find_window(ctx, id);
    if (!win || !win->native_display) return 0;
    return win->native_halted || (al_get_display_flags(win->native_display) & ALLEGRO_MINIMIZED) ? 1 : 0;
}

// Remembers where the native window was, then takes it down. The window's x, y, w, h and flags are
// left to the callers, which restore them from the attached_ fields. Calling it again does
// nothing, as native_display is null by then.
void k_gui_window_destroy_native(K_GUI_CTX *ctx, K_GUI_WINDOW *win) {
    if (!win || !win->native_display) return;
    ALLEGRO_DISPLAY *display = win->native_display;
    int px = 0, py = 0;
    // Position and size can be read only while the display exists; the next detach starts from
    // them.
    al_get_window_position(display, &px, &py);
    win->native_pos_x = px;
    win->native_pos_y = py;
    win->native_w = static_cast<float>(al_get_display_width(display));
    win->native_h = static_cast<float>(al_get_display_height(display));
    win->native_display = nullptr;
    win->native_hidden = 0;
    if (ctx) {
        // The context's references and the event source go before the display is destroyed, so
        // none is left pointing at it.
        if (ctx->last_event_display == display) ctx->last_event_display = nullptr;
        if (ctx->current_display == display) ctx->current_display = nullptr;
        if (ctx->event_queue) al_unregister_event_source(ctx->event_queue, al_get_display_event_source(display));
    }
    al_destroy_display(display);
    // Destroying the current display leaves no valid drawing target, so drawing returns to the
    // main one.
    if (ctx && ctx->display) al_set_target_backbuffer(ctx->display);
}

// For frameless windows the record decides the size and the display follows. With a system frame
// the window is left alone.
void k_gui_window_sync_native_size(K_GUI_WINDOW *win) {
    if (!win || !win->native_display || !(win->detach_flags & K_GUI_DETACH_FRAMELESS)) return;
    ALLEGRO_DISPLAY *display = win->native_display;
    const bool resizable = al_get_display_flags(display) & ALLEGRO_RESIZABLE;
    const bool minimised = win->state & K_GUI_WSTATE_MINIMISED;
    const int width = round_px(win->w);
    const int min_w = round_px(win->min_w);
    int height;
    if (minimised) {
        // Minimised means shrunk to the title bar, or to one pixel if there is no bar.
        height = round_px((win->flags & K_GUI_WFLAG_NO_TITLEBAR) ? 1.0f : win->titlebar_h);
        // The lower minimum must come before the resize: with a minimum of 120, shrinking to a 24
        // pixel bar could be held at 120.
        if (resizable) set_constraints(display, min_w, height);
    } else {
        height = round_px(win->h);
    }
    // Skipped when the size already matches, so repeated calls cause no needless resizes.
    if (al_get_display_width(display) != width || al_get_display_height(display) != height)
        al_resize_display(display, width, height);
    // The usual minimum returns after the window has been resized to its full height.
    if (!minimised && resizable) set_constraints(display, min_w, round_px(win->min_h));
}

void _native_drag_begin(K_GUI_WINDOW *win) {
    if (!win || !win->native_display || !(win->detach_flags & K_GUI_DETACH_FRAMELESS)) return;
    // Cleared first, so if the cursor cannot be read no start point from an earlier drag is taken
    // as current.
    win->drag_native_valid = 0;
    int cx = 0, cy = 0;
    if (!al_is_mouse_installed() || !al_get_mouse_cursor_position(&cx, &cy)) return;
    int nx = 0, ny = 0;
    al_get_window_position(win->native_display, &nx, &ny);
    // The cursor is in desktop coordinates, which do not shift as the window moves. Cursor and
    // window starts together give the new place: starts of 500 and 300 with the cursor now at 540
    // mean 340.
    win->drag_cursor_x = cx;
    win->drag_cursor_y = cy;
    win->drag_native_x = nx;
    win->drag_native_y = ny;
    win->drag_native_valid = 1;
}

// Destroys the displays of windows marked native_hidden and puts back their pop-up geometry. The
// list itself is not changed, so the walk stays valid, and the mark is cleared by the destruction,
// so a second call skips them.
void _detached_close_hidden(K_GUI_CTX *ctx) {
    __k_assert(ctx, return);
    if (!ctx->windows) return;
    list_foreach(node, ctx->windows) {
        auto *win = static_cast<K_GUI_WINDOW *>(node->ptr);
        if (!win || !win->native_display || !win->native_hidden) continue;
        k_gui_window_destroy_native(ctx, win); /* was_detached stays: opening detaches it again */
        win->x = win->attached_x;
        win->y = win->attached_y;
        win->w = win->attached_w;
        win->h = win->attached_h;
        win->flags = win->attached_flags;
        ctx->dirty = 1;
    }
}
