/*
 * Wraps the GUI toolkit for screens that own a context: creation with theme and size, windows,
 * events, drawing and destruction. Events go through one function, which the copying and the modal
 * variants call after their own preparation. The modal variant filters pointer events and moves
 * the focus before passing them on. A context comes from screen_gui_new and must end in
 * screen_gui_free, which wipes typed text first.
 */
#include "screen_gui.h"

#include "client_theme.h"
#include "config.h"
#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_log.h"

#if __has_include("k_gui_events.h")
#include "k_gui_events.h"
#define SCREEN_GUI_HAS_EVENTS 1
#endif
#if __has_include("k_gui_draw.h")
#include "k_gui_draw.h"
#define SCREEN_GUI_HAS_DRAW 1
#endif

K_GUI_CTX *screen_gui_new(ALLEGRO_FONT *font, int width, int height) {
    __k_assert(font, return nullptr);
    K_GUI_CTX *ctx = k_gui_new_ctx(font);
    if (!ctx) {
        k_log(LOG_ERR, "screen_gui: cannot create a GUI context");
        return nullptr;
    }
    k_gui_set_display_size(ctx, static_cast<float>(width), static_cast<float>(height));
    ctx->style.tooltip_delay = g_client_config.tooltip_delay_sec;
    ctx->style.tooltip_max_w = g_client_config.tooltip_max_width_px;
    client_theme_apply(ctx, g_client_config.theme);
    return ctx;
}

void screen_gui_free(K_GUI_CTX **ctx) {
    if (!ctx || !*ctx) return;
    // The wipe needs the widgets, so it walks all windows before the context is destroyed. Lists
    // that are missing or hold null entries are passed over.
    for (LIST_NODE *wn = (*ctx)->windows ? (*ctx)->windows->start : nullptr; wn; wn = wn->next) {
        const K_GUI_WINDOW *win = static_cast<const K_GUI_WINDOW *>(wn->ptr);
        for (LIST_NODE *n = win && win->widgets ? win->widgets->start : nullptr; n; n = n->next) {
            const K_GUI_WIDGET *wgt = static_cast<const K_GUI_WIDGET *>(n->ptr);
            if (wgt && wgt->type == K_GUI_KIND_TEXTAREA) k_gui_textarea_wipe(*ctx, wgt->id);
        }
    }
    k_gui_destroy_ctx(ctx);
}

int screen_gui_centred_window(K_GUI_CTX *ctx, const char *title, int width, int height, int w, int h, int flags) {
    __k_assert(ctx, return -1);
    // Whole pixels: a window 401 wide on 800 starts at 199. One larger than the canvas gets a
    // negative position.
    const int id = k_gui_add_window(ctx, title, static_cast<float>((width - w) / 2), static_cast<float>((height - h) / 2),
                                    static_cast<float>(w), static_cast<float>(h));
    if (id < 0) {
        k_log(LOG_ERR, "screen_gui: cannot create the window '%s'", title ? title : "");
        return -1;
    }
    k_gui_window_set_flags(ctx, id, flags);
    return id;
}

void screen_gui_resize(K_GUI_CTX *ctx, int width, int height) {
    if (ctx) k_gui_set_display_size(ctx, static_cast<float>(width), static_cast<float>(height));
}

int screen_gui_event(K_GUI_CTX *ctx, ALLEGRO_EVENT *event) {
#if SCREEN_GUI_HAS_EVENTS
    return k_gui_process_event(ctx, event);
#else
    (void)ctx, (void)event;
    static bool told = false;
    if (!told) k_log(LOG_WARNING, "screen_gui: this build has no GUI event processing");
    told = true;
    return 0;
#endif
}

int screen_gui_event_copy(K_GUI_CTX *ctx, const ALLEGRO_EVENT *event) {
    if (!event) return 0;
    // The event is copied by value, so changes made to its fields during processing stay in the
    // copy.
    ALLEGRO_EVENT copy = *event;
    return screen_gui_event(ctx, &copy);
}

int screen_gui_event_modal(K_GUI_CTX *ctx, ALLEGRO_EVENT *event, int modal) {
    const K_GUI_WINDOW *win = ctx && modal >= 0 ? k_gui_get_window(ctx, modal) : nullptr;
    if (!win || !(win->state & K_GUI_WSTATE_OPEN) || !event) return screen_gui_event(ctx, event);
    switch (event->type) {
    case ALLEGRO_EVENT_MOUSE_AXES:
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP: {
        const float x = static_cast<float>(event->mouse.x), y = static_cast<float>(event->mouse.y);
        // The left and top edges belong to the window, the right and bottom ones do not.
        const bool inside = x >= win->x && x < win->x + win->w && y >= win->y && y < win->y + win->h;
        /* A drag begun inside the dialog (a slider) follows the pointer out of it and ends there. */
        const bool dragging = ctx->mouse_down && event->type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN &&
                              event->mouse.dz == 0 && event->mouse.dw == 0;
        // 0 means the GUI did not take the event. Wheel turns arrive as axes events with dz or dw
        // set, so they do not count as a drag and stop here when outside.
        if (!inside && !dragging) return 0;
        break;
    }
    case ALLEGRO_EVENT_KEY_DOWN:
    case ALLEGRO_EVENT_KEY_CHAR:
    case ALLEGRO_EVENT_KEY_UP: {
        const int focus = k_gui_get_focus(ctx);
        const K_GUI_WINDOW *holder = focus >= 0 ? _widget_owner(ctx, focus) : nullptr;
        // Only a focus held by another window is dropped; one inside the dialog stays, so typing
        // there goes on. The key event is passed on either way.
        if (holder && holder->id != modal) k_gui_set_focus(ctx, -1);
        break;
    }
    default: break;
    }
    return screen_gui_event(ctx, event);
}

void screen_gui_draw(K_GUI_CTX *ctx) {
#if SCREEN_GUI_HAS_DRAW
    k_gui_draw(ctx);
#else
    (void)ctx;
    static bool told = false;
    if (!told) k_log(LOG_WARNING, "screen_gui: this build has no GUI draw pass");
    told = true;
#endif
}
