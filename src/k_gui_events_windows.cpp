/* What pointer events do to windows: which window an event reaches, raising and focus loss on a
   press, the title-bar buttons, moving, the grip, the content scrollbars, the canvas scrollbars
   and the wheel. See k_gui_events.h. */
#include <algorithm>

#include "k_gui_canvas.h"
#include "k_gui_detach.h"
#include "k_gui_events.h"
#include "k_gui_internal.h"
#include "k_gui_ops.h"
#include "k_gui_queries.h"

namespace {

// Takes one pointer event through the windows of the current display. _windows_step clears the
// hover marks, picks one window, preferring one with a drag in progress to one under the pointer,
// and sends it through window_steps: scrollbars, grip, title bar, moving, widgets, then a move by
// the background. A drag lives in the window's state bits from the press to the left release, and
// the started flag passed between the steps keeps one press from starting two. Buttons and widgets
// run callbacks that may remove windows, so ids are kept and pointers looked up again. The canvas
// scrollbars have their own entry points, and the wheel is handled last.
constexpr int DRAG_STATES =
    K_GUI_WSTATE_MOVING | K_GUI_WSTATE_RESIZING | K_GUI_WSTATE_VSCROLL_DRAG | K_GUI_WSTATE_HSCROLL_DRAG;

K_GUI_WINDOW *window_of(const LIST_NODE *node) { return static_cast<K_GUI_WINDOW *>(node->ptr); }

// All four edges count as inside, so a point on an edge shared by two rectangles matches both and
// the order of the tests decides. A negative width or height matches nothing.
bool inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px <= x + w && py >= y && py <= y + h;
}

// Such a window fills a native display of its own, so moving and resizing act on that display as
// well as, or instead of, the window's own rectangle.
bool frameless_detached(const K_GUI_WINDOW *win) {
    return win->native_display && (win->detach_flags & K_GUI_DETACH_FRAMELESS);
}

bool left_up(const K_GUI_EVENT_PASS *pass) {
    return pass->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && pass->event->mouse.button == 1;
}

/* Motions and presses while the left button is held continue a drag. */
bool drag_motion(const K_GUI_CTX *ctx, const K_GUI_EVENT_PASS *pass) {
    // A press counts as the first motion: with mouse_down already set, a bar grabbed by a press
    // follows the pointer in that same pass.
    return ctx->mouse_down && (pass->type == ALLEGRO_EVENT_MOUSE_AXES || pass->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN);
}

// Called when a move or resize ends, not on each motion, so the adaptive layout takes over the
// final rectangle.
void renormalize(K_GUI_CTX *ctx, K_GUI_WINDOW *win) {
    if (ctx->resize_mode == K_GUI_RESIZE_MODE_ADAPTIVE)
        _window_normalize(win, ctx->display_w, ctx->display_h, ctx->ref_display_w, ctx->ref_display_h);
}

/* The front-most open window of the display that matches. */
template <typename Pred>
K_GUI_WINDOW *topmost(K_GUI_CTX *ctx, Pred pred) {
    if (!ctx->windows) return nullptr;
    // The list runs from back to front, so the walk starts at its end and the first match is the
    // front-most.
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        K_GUI_WINDOW *win = window_of(node);
        if (win && _event_on_display(ctx, win) && pred(win)) return win;
    }
    return nullptr;
}

/* The canvas view: the virtual canvas when set, else the display; only for the main display. */
bool canvas_view(const K_GUI_CTX *ctx, float *w, float *h) {
    if (ctx->current_display) return false;
    // Both virtual sizes must be positive; 1920 by 0 falls back to the display size.
    const bool virt = ctx->virtual_w > 0 && ctx->virtual_h > 0;
    *w = virt ? ctx->virtual_w : ctx->display_w;
    *h = virt ? ctx->virtual_h : ctx->display_h;
    return *w > 0 && *h > 0;
}

/* The canvas offsets kept in range the way the draw pass keeps them. */
void clamp_canvas_scroll(K_GUI_CTX *ctx, float view_w, float view_h) {
    _global_scroll_clamp(ctx, view_w, view_h, nullptr, nullptr);
}

void start_move(K_GUI_WINDOW *win, const K_GUI_EVENT_PASS *pass) {
    win->state |= K_GUI_WSTATE_MOVING;
    // The grab offset inside the window. With the window at x 100 and a press at 130 it is 30, so
    // a pointer at 150 later puts the window at 120 in moving().
    win->drag_dx = pass->px - win->x;
    win->drag_dy = pass->py - win->y;
    if (frameless_detached(win)) _native_drag_begin(win);
}

// A window already moving is refused too, so a second press cannot replace the grab offset in the
// middle of a drag.
bool may_move(const K_GUI_WINDOW *win) {
    return !(win->flags & K_GUI_WFLAG_FIXED) && !(win->state & (K_GUI_WSTATE_MAXIMISED | K_GUI_WSTATE_MOVING));
}

/* ------------------------------------------------------------------------------------------ */
/* The steps of one window, in their order                                                     */

void content_scrollbars(K_GUI_CTX *ctx, K_GUI_WINDOW *win, const K_GUI_EVENT_PASS *pass, bool *started) {
    // The content is measured first, because the bars and the drag offsets below are worked out
    // from its size.
    _window_content_extent(win, win->font ? win->font : ctx->default_font);
    int vbar = 0, hbar = 0;
    float view_w = 0, view_h = 0;
    const float sb = ctx->style.scrollbar_size, tb = _event_titlebar(win);
    _window_scrollbars(win, sb, &vbar, &hbar, &view_w, &view_h);
    const bool resizable = win->flags & K_GUI_WFLAG_RESIZABLE;
    const float thumb_min = ctx->style.scrollbar_thumb_min;
    /* The grip keeps the corner when only one bar shows in a resizable window. */
    const float v_track = view_h - (resizable && !hbar ? sb : 0.0f);
    // With view_w 300 and a bar size of 12, a resizable window without a vertical bar gets a track
    // of 288; otherwise the track is the full 300.
    const float h_track = view_w - (resizable && !vbar ? sb : 0.0f);
    // Both offsets are computed from the pointer on demand, so the press and each later motion use
    // the same mapping. The vertical track starts below the title bar.
    auto v_offset = [&] { return _scroll_offset_from_drag(pass->py, win->y + tb, v_track, view_h, win->content_h, thumb_min); };
    auto h_offset = [&] { return _scroll_offset_from_drag(pass->px, win->x, h_track, view_w, win->content_w, thumb_min); };
    const float px = pass->px, py = pass->py;
    // The strips that react to the pointer stop short of the corner when the other bar or the grip
    // is there. A height of 200 with a title bar of 20 and bars of 12 leaves 168, or 180 with a
    // free corner.
    const float v_len = win->h - tb - (hbar || resizable ? sb : 0.0f);
    const float h_len = win->w - (vbar || resizable ? sb : 0.0f);
    // The vertical bar is tested first and the horizontal one only if that fails, so at most one
    // bar is marked as hovered in a pass.
    if (vbar && inside(px, py, win->x + win->w - sb, win->y + tb, sb, v_len)) {
        win->state |= K_GUI_WSTATE_VSCROLL_HOVER;
        if (pass->press && !*started) {
            win->state |= K_GUI_WSTATE_VSCROLL_DRAG;
            // A press anywhere on the bar moves the content at once, without waiting for a motion.
            win->scroll_y = v_offset();
            *started = true;
        }
    } else if (hbar && inside(px, py, win->x, win->y + win->h - sb, h_len, sb)) {
        win->state |= K_GUI_WSTATE_HSCROLL_HOVER;
        if (pass->press && !*started) {
            win->state |= K_GUI_WSTATE_HSCROLL_DRAG;
            win->scroll_x = h_offset();
            *started = true;
        }
    }
    // The pointer's place is not checked here: once grabbed, a bar follows the pointer even when
    // it leaves the strip.
    if (drag_motion(ctx, pass)) {
        if (win->state & K_GUI_WSTATE_VSCROLL_DRAG) win->scroll_y = v_offset();
        if (win->state & K_GUI_WSTATE_HSCROLL_DRAG) win->scroll_x = h_offset();
    }
    if (left_up(pass)) win->state &= ~(K_GUI_WSTATE_VSCROLL_DRAG | K_GUI_WSTATE_HSCROLL_DRAG);
}

// Starts, continues and ends a resize from the bottom right corner. window_steps calls it only for
// resizable windows that are neither minimised nor maximised.
void grip(K_GUI_CTX *ctx, K_GUI_WINDOW *win, const K_GUI_EVENT_PASS *pass, bool *started) {
    const float sb = ctx->style.scrollbar_size;
    float g = ctx->style.grip_size + 2;
    if (win->flags & K_GUI_WFLAG_SCROLLABLE) {
        int vbar = 0, hbar = 0;
        _window_scrollbars(win, sb, &vbar, &hbar, nullptr, nullptr);
        // With a bar showing, the grip shrinks or grows to the bar's thickness, so that it fills
        // exactly the corner content_scrollbars left out of the strips.
        if (vbar || hbar) g = sb;
    }
    if (pass->press && !*started &&
        inside(pass->px, pass->py, win->x + win->w - g, win->y + win->h - g, g, g)) {
        win->state |= K_GUI_WSTATE_RESIZING;
        // The distance from the pointer to the right and bottom edges is kept through the drag, so
        // the edges do not jump to the pointer. With x 100, width 400 and a press at 495 it is 5;
        // a pointer at 545 then gives a width of 450.
        win->drag_dx = win->w - (pass->px - win->x);
        win->drag_dy = win->h - (pass->py - win->y);
        *started = true;
    }
    if ((win->state & K_GUI_WSTATE_RESIZING) && drag_motion(ctx, pass)) {
        // The minimum size is the only limit here; nothing bounds the window from above.
        float w = std::max(win->min_w, pass->px - win->x + win->drag_dx);
        float h = std::max(win->min_h, pass->py - win->y + win->drag_dy);
        if (frameless_detached(win)) {
            // A native display has whole pixels, so the size is rounded and the display is resized
            // only when the rounded size changes. Going from 300 to 300.4 makes no native call.
            const int iw = static_cast<int>(w + 0.5f), ih = static_cast<int>(h + 0.5f);
            w = static_cast<float>(iw);
            h = static_cast<float>(ih);
            if (iw != static_cast<int>(win->w + 0.5f) || ih != static_cast<int>(win->h + 0.5f)) {
                al_resize_display(win->native_display, iw, ih);
                win->native_w = w;
                win->native_h = h;
            }
        }
        win->w = w;
        win->h = h;
        ctx->dirty = 1;
    }
    // The state is tested as well as the release, so a release that ends no resize does not
    // normalize the window.
    if (left_up(pass) && (win->state & K_GUI_WSTATE_RESIZING)) {
        win->state &= ~K_GUI_WSTATE_RESIZING;
        renormalize(ctx, win);
    }
}

/* Runs a title-bar button's action; false when the window is gone afterwards. */
bool titlebar_action(K_GUI_CTX *ctx, K_GUI_WINDOW *win, int button) {
    // The id is copied before any callback runs, since win may be gone afterwards.
    const int id = win->id;
    switch (button) {
        case K_GUI_TB_MINIMIZE:
            // In each case a callback replaces the built-in action and is not followed by it.
            if (win->on_minimize)
                win->on_minimize(id, win->on_minimize_data);
            else
                k_gui_window_toggle_minimize(ctx, id);
            break;
        case K_GUI_TB_MAXIMIZE:
            if (win->on_maximize)
                win->on_maximize(id, win->on_maximize_data);
            else
                k_gui_maximize_window(ctx, id);
            break;
        case K_GUI_TB_CLOSE:
            // With on_close set, the window stays open unless the callback closes it.
            if (win->on_close)
                win->on_close(id, win->on_close_data);
            else
                k_gui_close_window(ctx, id);
            // A closed window can still exist. It is looked up again, and only one that survived
            // but is no longer open has its native display marked as hidden.
            if (K_GUI_WINDOW *again = k_gui_get_window(ctx, id);
                again && frameless_detached(again) && !(again->state & K_GUI_WSTATE_OPEN))
                again->native_hidden = 1;
            break;
        default: break;
    }
    ctx->dirty = 1;
    return k_gui_get_window(ctx, id) != nullptr;
}

// Returns the button's constant, or 0 for none, which is also how tb_hover and tb_pressed say that
// there is no button. The close button is tested first and wins a shared edge.
int titlebar_button_at(K_GUI_CTX *ctx, const K_GUI_WINDOW *win, float px, float py) {
    for (const int button : {K_GUI_TB_CLOSE, K_GUI_TB_MAXIMIZE, K_GUI_TB_MINIMIZE}) {
        float x = 0, y = 0, w = 0, h = 0;
        if (k_gui_window_button_rect(ctx, win->id, button, &x, &y, &w, &h) && inside(px, py, x, y, w, h))
            return button;
    }
    return 0;
}

/* False when the window is gone after a button's action. */
bool titlebar(K_GUI_CTX *ctx, K_GUI_WINDOW *win, const K_GUI_EVENT_PASS *pass, bool *started) {
    const float tb = _event_titlebar(win);
    // True here means only that the window still exists. A release outside the bar leaves
    // tb_pressed alone at this point; _windows_step clears it later in the pass.
    if (!(tb > 0) || (win->state & DRAG_STATES) || !inside(pass->px, pass->py, win->x, win->y, win->w, tb))
        return true;
    win->tb_hover = titlebar_button_at(ctx, win, pass->px, pass->py);
    if (pass->press) {
        // A press on a button only marks it. The action waits for the release, and a button never
        // starts a move.
        if (win->tb_hover) {
            win->tb_pressed = win->tb_hover;
        } else if (!*started && may_move(win)) {
            start_move(win, pass);
            *started = true;
        }
        ctx->dirty = 1;
    }
    if (left_up(pass)) {
        // tb_hover was refreshed above, so the action runs only if the release is over the button
        // that was pressed; sliding off cancels it. tb_pressed is cleared first because the action
        // may remove the window.
        const int held = win->tb_pressed;
        win->tb_pressed = 0;
        ctx->dirty = 1;
        if (held && held == win->tb_hover) return titlebar_action(ctx, win, held);
    }
    return true;
}

void moving(K_GUI_CTX *ctx, K_GUI_WINDOW *win, const K_GUI_EVENT_PASS *pass) {
    if (!(win->state & K_GUI_WSTATE_MOVING)) return;
    // A window made fixed during a move stops following the pointer, but the release below still
    // ends the move.
    if (drag_motion(ctx, pass) && !(win->flags & K_GUI_WFLAG_FIXED)) {
        if (frameless_detached(win)) {
            int nx = 0, ny = 0, cx = 0, cy = 0;
            // The desktop cursor is preferred because pointer positions inside the display shift
            // as the display itself moves. With the cursor at 500 and the display at 300 when the
            // drag began, a cursor at 540 gives 340.
            if (win->drag_native_valid && al_is_mouse_installed() && al_get_mouse_cursor_position(&cx, &cy)) {
                nx = cx - win->drag_cursor_x + win->drag_native_x;
                ny = cy - win->drag_cursor_y + win->drag_native_y;
            } else {
                // Without the cursor, the pointer's distance from the grab offset is the step to
                // add to the display's present position. This takes the window's own x and y to be
                // 0. Steps under one pixel are cut to 0 and wait for a larger motion.
                const int dx = static_cast<int>(pass->px - win->drag_dx), dy = static_cast<int>(pass->py - win->drag_dy);
                if (dx == 0 && dy == 0) return;
                al_get_window_position(win->native_display, &nx, &ny);
                nx += dx;
                ny += dy;
            }
            // The last position set is remembered, so a motion that changes nothing makes no
            // native call.
            if (nx != win->native_pos_x || ny != win->native_pos_y) {
                al_set_window_position(win->native_display, nx, ny);
                win->native_pos_x = nx;
                win->native_pos_y = ny;
            }
        } else {
            win->x = pass->px - win->drag_dx;
            win->y = pass->py - win->drag_dy;
        }
        ctx->dirty = 1;
    }
    if (left_up(pass)) {
        win->drag_native_valid = 0;
        win->state &= ~K_GUI_WSTATE_MOVING;
        // The final position is read back from the system, which may not have placed the window
        // exactly where it was asked to.
        if (frameless_detached(win)) al_get_window_position(win->native_display, &win->native_pos_x, &win->native_pos_y);
        renormalize(ctx, win);
    }
}

/* A left press in a window without title bar that reached its background, a label that started
   no selection, an image or a progress bar moves the window. */
void titleless_move(K_GUI_CTX *ctx, K_GUI_WINDOW *win, const K_GUI_EVENT_PASS *pass) {
    if (!(win->flags & K_GUI_WFLAG_NO_TITLEBAR) || !may_move(win)) return;
    // may_move has already ruled out a window being moved; these are the other three drags.
    if (win->state & (K_GUI_WSTATE_RESIZING | K_GUI_WSTATE_VSCROLL_DRAG | K_GUI_WSTATE_HSCROLL_DRAG)) return;
    // A negative press_widget means the press reached no widget, so the background was hit and the
    // window may move.
    if (pass->press_widget >= 0) {
        const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, pass->press_widget);
        if (!wgt) return;
        const bool movable = (wgt->type == K_GUI_KIND_LABEL && !pass->press_selecting) ||
                             wgt->type == K_GUI_KIND_IMAGE || wgt->type == K_GUI_KIND_PROGRESSBAR;
        if (!movable) return;
    }
    start_move(win, pass);
}

// The order matters: scrollbars and grip come before the title bar, which ignores the pointer once
// either has begun a drag, and the background move comes last so that a widget can take the press
// first.
void window_steps(K_GUI_CTX *ctx, K_GUI_WINDOW *win, K_GUI_EVENT_PASS *pass) {
    const int id = win->id;
    bool started = false;
    const bool minimised = win->state & K_GUI_WSTATE_MINIMISED;
    if ((win->flags & K_GUI_WFLAG_SCROLLABLE) && !minimised) content_scrollbars(ctx, win, pass, &started);
    if ((win->flags & K_GUI_WFLAG_RESIZABLE) && !minimised && !(win->state & K_GUI_WSTATE_MAXIMISED))
        grip(ctx, win, pass, &started);
    if (!titlebar(ctx, win, pass, &started)) return;
    // The title bar may have run a callback, so the old pointer is not used again.
    if (!(win = k_gui_get_window(ctx, id))) return;
    moving(ctx, win, pass);
    // The state is read afresh, since a title-bar button may just have minimised the window.
    // During a drag the widgets see nothing, but on the release that ends it the bits are already
    // cleared and the widgets are stepped.
    if (win->state & (K_GUI_WSTATE_MINIMISED | DRAG_STATES)) return;
    _window_widgets_step(ctx, win, pass);
    if (!(win = k_gui_get_window(ctx, id))) return;
    if (pass->press && !started) titleless_move(ctx, win, pass);
}

void drop_focus(K_GUI_CTX *ctx) {
    if (ctx->focused_widget >= 0) k_gui_set_focus(ctx, -1);
}

/* The wheel after the widgets: an open list away from the pointer, the window's scrollbar or content,
   then the canvas. */
void wheel(K_GUI_CTX *ctx, K_GUI_WINDOW *hit, K_GUI_EVENT_PASS *pass) {
    if (hit && !(hit->state & K_GUI_WSTATE_MINIMISED) && _widgets_wheel(ctx, hit, pass)) {
        pass->result = 1;
        return;
    }
    const int dz = pass->dz;
    // Passes with only dw end here: horizontal wheel motion is offered to the widgets and to
    // nothing else.
    if (dz == 0) return;
    if (_lists_wheel_away(ctx, dz)) {
        pass->result = 1;
        return;
    }
    const float px = pass->px, py = pass->py;
    // The window is searched for again because hit may be a dragged window away from the pointer.
    // Minimised windows are skipped, so one behind them can scroll.
    K_GUI_WINDOW *win = topmost(ctx, [&](const K_GUI_WINDOW *w) {
        return !(w->state & K_GUI_WSTATE_MINIMISED) && inside(px, py, w->x, w->y, w->w, w->h);
    });
    if (win) {
        if (win->wheel_scrollbar >= 0) {
            K_GUI_WIDGET *bar = _widget_of_kind(ctx, win->wheel_scrollbar, K_GUI_KIND_SCROLLBAR);
            // A linked scrollbar takes the wheel even if its position does not change. If it is
            // hidden or disabled, the window's own content gets its turn.
            if (bar && bar->visible && bar->enabled) {
                if (_scrollbar_wheel(bar->id, static_cast<K_GUI_SCROLLBAR_DATA *>(bar->data), dz)) pass->result = 1;
                ctx->dirty = 1;
                return;
            }
        }
        if (win->flags & K_GUI_WFLAG_SCROLLABLE) {
            /* Kept in range at once: hits before the next frame use the offset. */
            _window_content_extent(win, win->font ? win->font : ctx->default_font);
            int vbar = 0;
            float view_h = 0;
            _window_scrollbars(win, ctx->style.scrollbar_size, &vbar, nullptr, nullptr, &view_h);
            // A positive dz scrolls up. With an offset of 100 and a step of 30, dz 1 gives 70 and
            // dz -1 gives 130, which is cut to 120 if the content is 500 high and the view 380.
            const float y = win->scroll_y - static_cast<float>(dz) * ctx->style.scroll_step;
            win->scroll_y = vbar ? std::clamp(y, 0.0f, std::max(0.0f, win->content_h - view_h)) : 0.0f;
            // The event is used up even when the content fits or is at its end, so the canvas does
            // not scroll under a scrollable window.
            pass->result = 1;
            ctx->dirty = 1;
            return;
        }
    }
    float view_w = 0, view_h = 0;
    if (!canvas_view(ctx, &view_w, &view_h)) return;
    _global_content_extent(ctx);
    int v = 0, h = 0;
    _global_scrollbars_needed(ctx, view_w, view_h, &v, &h);
    if (!v && !h) return;
    // The wheel changes the vertical canvas offset only, also when just the horizontal bar shows.
    ctx->global_scroll_y -= static_cast<float>(dz) * ctx->style.global_scroll_step;
    clamp_canvas_scroll(ctx, view_w, view_h);
    pass->result = 1;
    ctx->dirty = 1;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Shared with the other event files                                                           */

int _event_on_display(const K_GUI_CTX *ctx, const K_GUI_WINDOW *win) {
    // A removed window can still be in the list and must be passed over. The main display is the
    // null one, so comparing the two pointers covers attached and detached windows alike.
    return win && !win->removed && (win->state & K_GUI_WSTATE_OPEN) && win->native_display == ctx->current_display;
}

float _event_titlebar(const K_GUI_WINDOW *win) {
    return (win->flags & K_GUI_WFLAG_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
}

// Gives the screen position of the content's top left corner. With y 50, a title bar of 20 and a
// scroll of 30, oy is 40.
void _event_origin(const K_GUI_WINDOW *win, float *ox, float *oy) {
    *ox = win->x - win->scroll_x;
    *oy = win->y + _event_titlebar(win) - win->scroll_y;
}

ALLEGRO_FONT *_event_font(const K_GUI_CTX *ctx, const K_GUI_WIDGET *widget) {
    return widget && widget->font ? widget->font : ctx->default_font;
}

// Returns 1 when the press took hold of a canvas bar. The bars are tested in view coordinates, vx
// and vy, since they stay put while the canvas scrolls. Each is shortened by the other's thickness
// when both show.
int _canvas_bars_press(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass) {
    float view_w = 0, view_h = 0;
    if (!canvas_view(ctx, &view_w, &view_h)) return 0;
    _global_content_extent(ctx);
    int v = 0, h = 0;
    _global_scrollbars_needed(ctx, view_w, view_h, &v, &h);
    const float g = ctx->style.global_scrollbar_size;
    if (v && inside(pass->vx, pass->vy, view_w - g, 0, g, view_h - (h ? g : 0.0f)))
        ctx->global_vdrag = 1;
    else if (h && inside(pass->vx, pass->vy, 0, view_h - g, view_w - (v ? g : 0.0f), g))
        ctx->global_hdrag = 1;
    else
        return 0;
    // The press is passed on as a drag, so the thumb goes to the pointer at once.
    _canvas_bars_drag(ctx, pass);
    return 1;
}

// Marks the pass as handled whether or not an offset changes. Both drag flags last until the left
// release.
void _canvas_bars_drag(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass) {
    pass->result = 1;
    float view_w = 0, view_h = 0;
    if (drag_motion(ctx, pass) && canvas_view(ctx, &view_w, &view_h)) {
        _global_content_extent(ctx);
        int v = 0, h = 0;
        _global_scrollbars_needed(ctx, view_w, view_h, &v, &h);
        const float g = ctx->style.global_scrollbar_size, thumb_min = ctx->style.global_scrollbar_thumb_min;
        /* The thumb's centre follows the pointer along the bar. */
        auto follow = [&](float pointer, float track, float content) -> float {
            // The thumb's length is the visible share of the track. A track of 400 over content of
            // 1600 gives 100, and a pointer at 250 then gives (250 - 50) / 300 of the 1200 hidden
            // pixels, an offset of 800.
            const float thumb = std::max(thumb_min, std::min(1.0f, track / content) * track);
            // With no room for the thumb or nothing hidden, -1 tells the callers below to leave
            // the offset as it is; real results are never negative.
            if (!(track - thumb > 0) || !(content - track > 0)) return -1;
            return std::clamp((pointer - thumb / 2) / (track - thumb), 0.0f, 1.0f) * (content - track);
        };
        if (ctx->global_vdrag) {
            const float y = follow(pass->vy, view_h - (h ? g : 0.0f), ctx->global_content_h);
            if (y >= 0) ctx->global_scroll_y = y;
        }
        if (ctx->global_hdrag) {
            const float x = follow(pass->vx, view_w - (v ? g : 0.0f), ctx->global_content_w);
            if (x >= 0) ctx->global_scroll_x = x;
        }
        ctx->dirty = 1;
    }
    if (left_up(pass)) {
        ctx->global_vdrag = ctx->global_hdrag = 0;
        ctx->dirty = 1;
    }
}

void _windows_step(K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass) {
    if (!ctx->windows) return;
    // Hover marks are cleared on every window of this display, because only the chosen one is
    // marked again below.
    list_foreach(node, ctx->windows) {
        K_GUI_WINDOW *win = window_of(node);
        if (!_event_on_display(ctx, win)) continue;
        win->tb_hover = 0;
        win->state &= ~(K_GUI_WSTATE_VSCROLL_HOVER | K_GUI_WSTATE_HSCROLL_HOVER);
        _widgets_hover_reset(ctx, win);
    }
    /* A window drag in progress wins whatever lies under the pointer. */
    K_GUI_WINDOW *win = topmost(ctx, [](const K_GUI_WINDOW *w) { return (w->state & DRAG_STATES) != 0; });
    if (!win) {
        const float px = pass->px, py = pass->py;
        win = topmost(ctx, [&](const K_GUI_WINDOW *w) {
            // A minimised window reacts only over its title bar, so the area below it belongs to
            // the windows behind.
            const float h = (w->state & K_GUI_WSTATE_MINIMISED) ? _event_titlebar(w) : w->h;
            return inside(px, py, w->x, w->y, w->w, h);
        });
    }
    int hit_id = -1;
    if (win) {
        hit_id = pass->owner = win->id;
        if (pass->press) {
            // Raising and dropping the focus come before the steps, so a focus that a widget takes
            // from this press is kept. The window is looked up again after the raise.
            k_gui_raise_window(ctx, hit_id);
            win = k_gui_get_window(ctx, hit_id);
            drop_focus(ctx);
        }
        if (win) {
            pass->result = 1;
            window_steps(ctx, win, pass);
        }
    } else if (pass->press) {
        drop_focus(ctx);
    }
    // Pressed widgets follow the pointer even when it is over another window or none.
    if (pass->type == ALLEGRO_EVENT_MOUSE_AXES && ctx->mouse_down) _pressed_widgets_drag(ctx, pass);
    // This comes after window_steps, where titlebar() still needs tb_pressed to decide whether a
    // button's action runs.
    if (pass->release) {
        /* A title-bar button's pressed look never outlives the button. */
        list_foreach(node, ctx->windows) {
            K_GUI_WINDOW *w = window_of(node);
            if (_event_on_display(ctx, w) && w->tb_pressed) {
                w->tb_pressed = 0;
                ctx->dirty = 1;
            }
        }
        _pressed_widgets_release(ctx, pass);
    }
    // The window is looked up by id because the steps above may have removed it.
    if (pass->type == ALLEGRO_EVENT_MOUSE_AXES && (pass->dz || pass->dw))
        wheel(ctx, hit_id >= 0 ? k_gui_get_window(ctx, hit_id) : nullptr, pass);
}
