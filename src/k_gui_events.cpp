/* The entry of the event processing: pointer, button and modifier state, the display events of
   detached windows, tooltip timing, cursor shapes, double clicks and the order of the chain. See
   k_gui_events.h. */
#include "k_gui_events.h"

#include <algorithm>
#include <cstdlib>

#include "k_gui_canvas.h"
#include "k_gui_detach.h"
#include "k_gui_internal.h"
#include "k_gui_ops.h"
#include "k_gui_queries.h"

namespace {

// The pointer in a node can be NULL, so the loops here test it before use.
K_GUI_WINDOW *window_of(const LIST_NODE *node) { return static_cast<K_GUI_WINDOW *>(node->ptr); }

// These tests depend on Allegro numbering the event types of one group in sequence. The pointer
// range also takes in the enter, leave and warped events.
bool keyboard_event(int type) { return type >= ALLEGRO_EVENT_KEY_DOWN && type <= ALLEGRO_EVENT_KEY_UP; }
bool pointer_event(int type) { return type >= ALLEGRO_EVENT_MOUSE_AXES && type <= ALLEGRO_EVENT_MOUSE_WARPED; }
bool display_event(int type) {
    return type >= ALLEGRO_EVENT_DISPLAY_EXPOSE && type <= ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING;
}
bool touch_event(int type) { return type >= ALLEGRO_EVENT_TOUCH_BEGIN && type <= ALLEGRO_EVENT_TOUCH_CANCEL; }

/* The display an event names: the display field of keyboard, pointer and touch events, the source
   of display events; NULL for every other type. */
ALLEGRO_DISPLAY *event_display(const ALLEGRO_EVENT *ev) {
    // ALLEGRO_EVENT is a union, so the member may be read only after the type has shown which one
    // is filled in.
    if (keyboard_event(ev->type)) return ev->keyboard.display;
    if (pointer_event(ev->type)) return ev->mouse.display;
    if (touch_event(ev->type)) return ev->touch.display;
    if (display_event(ev->type)) return ev->display.source;
    return nullptr;
}

K_GUI_WINDOW *window_of_display(K_GUI_CTX *ctx, ALLEGRO_DISPLAY *display) {
    if (!display || !ctx->windows) return nullptr;
    list_foreach(node, ctx->windows) {
        K_GUI_WINDOW *win = window_of(node);
        // Windows removed during a pass are still in the list, so they must be skipped here or a
        // late event would reach them.
        if (win && !win->removed && win->native_display == display) return win;
    }
    return nullptr;
}

/* Display attribution: which display the event belongs to and which one cursor changes and the
   clipboard address. */
void attribute_display(K_GUI_CTX *ctx, const ALLEGRO_EVENT *ev) {
    // Cleared for each event; it is set again only when the display belongs to a detached window.
    // NULL therefore stands for the main canvas in the steps that follow.
    ctx->current_display = nullptr;
    const int t = ev->type;
    if (!keyboard_event(t) && !pointer_event(t) && !display_event(t) && !touch_event(t)) return;
    ALLEGRO_DISPLAY *display = event_display(ev);
    if (!display) return;
    // Kept across events that name no display, such as timers, so the clipboard still has a
    // display to address afterwards.
    ctx->last_event_display = display;
    if (display == ctx->display) return;
    if (window_of_display(ctx, display)) ctx->current_display = display;
}

int modifier_bit(int keycode) {
    switch (keycode) {
        case ALLEGRO_KEY_LSHIFT: return K_GUI_MOD_LSHIFT;
        case ALLEGRO_KEY_RSHIFT: return K_GUI_MOD_RSHIFT;
        case ALLEGRO_KEY_LCTRL: return K_GUI_MOD_LCTRL;
        case ALLEGRO_KEY_RCTRL: return K_GUI_MOD_RCTRL;
        case ALLEGRO_KEY_ALT: return K_GUI_MOD_ALT;
        case ALLEGRO_KEY_ALTGR: return K_GUI_MOD_ALTGR;
        default: return 0;
    }
}

/* A key-char event carries the whole modifier mask: the pair of bits of a key kept as it is while
   either is held, the left one assumed when neither was seen going down. */
int rebuild_pair(int held, int mask_bit_on, int left, int right) {
    // With nothing held and Shift in the mask, the left bit is assumed; with the right bit already
    // held it stays as it is. When the mask lacks Shift, both bits go, which also corrects a
    // release that was not seen.
    if (!mask_bit_on) return held & ~(left | right);
    return (held & (left | right)) ? held : held | left;
}

void update_modifiers(K_GUI_CTX *ctx, const ALLEGRO_EVENT *ev) {
    int held = ctx->key_modifiers;
    switch (ev->type) {
        case ALLEGRO_EVENT_KEY_DOWN:
            if (const int bit = modifier_bit(ev->keyboard.keycode)) {
                held |= bit;
                ctx->dirty = 1;
            }
            break;
        case ALLEGRO_EVENT_KEY_UP:
            if (const int bit = modifier_bit(ev->keyboard.keycode)) {
                held &= ~bit;
                ctx->dirty = 1;
            }
            break;
        case ALLEGRO_EVENT_KEY_CHAR: {
            // The event's own mask corrects bits that drifted from missed key-down or key-up
            // events. Alt and AltGr have one bit each here, so they are copied directly without
            // the pair logic.
            const unsigned m = ev->keyboard.modifiers;
            held = rebuild_pair(held, m & ALLEGRO_KEYMOD_CTRL, K_GUI_MOD_LCTRL, K_GUI_MOD_RCTRL);
            held = rebuild_pair(held, m & ALLEGRO_KEYMOD_SHIFT, K_GUI_MOD_LSHIFT, K_GUI_MOD_RSHIFT);
            held = (m & ALLEGRO_KEYMOD_ALT) ? held | K_GUI_MOD_ALT : held & ~K_GUI_MOD_ALT;
            held = (m & ALLEGRO_KEYMOD_ALTGR) ? held | K_GUI_MOD_ALTGR : held & ~K_GUI_MOD_ALTGR;
            ctx->dirty = 1;
            break;
        }
        case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT:
            // The releases of keys held now may go to another application, so no modifier is kept.
            held = 0;
            ctx->dirty = 1;
            break;
        default: break;
    }
    ctx->key_modifiers = held;
}

// Plain motion is left out because it arrives constantly; hover_motion and the drag code ask for a
// redraw only when the pointer concerns the GUI.
bool marks_dirty(int type) {
    switch (type) {
        case ALLEGRO_EVENT_KEY_DOWN:
        case ALLEGRO_EVENT_KEY_CHAR:
        case ALLEGRO_EVENT_KEY_UP:
        case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
        case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
        case ALLEGRO_EVENT_MOUSE_WARPED:
        case ALLEGRO_EVENT_DISPLAY_EXPOSE:
        case ALLEGRO_EVENT_DISPLAY_RESIZE:
        case ALLEGRO_EVENT_DISPLAY_CLOSE:
        case ALLEGRO_EVENT_DISPLAY_SWITCH_IN:
        case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT:
        case ALLEGRO_EVENT_DISPLAY_HALT_DRAWING:
        case ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING: return true;
        default: return false;
    }
}

/* Focus switched away from a display: no key is held any more and every drag of its windows ends. */
void switch_out(K_GUI_CTX *ctx, ALLEGRO_DISPLAY *native) {
    // The button's release may not arrive once focus is gone, so the press is dropped here. If the
    // release does come later, mouse_down is already 0 and it does not count as one.
    ctx->key_modifiers = 0;
    ctx->mouse_down = ctx->mouse_was_down = 0;
    const int dragging = K_GUI_WSTATE_MOVING | K_GUI_WSTATE_RESIZING | K_GUI_WSTATE_VSCROLL_DRAG |
                         K_GUI_WSTATE_HSCROLL_DRAG | K_GUI_WSTATE_VSCROLL_HOVER | K_GUI_WSTATE_HSCROLL_HOVER;
    if (ctx->windows) {
        list_foreach(node, ctx->windows) {
            K_GUI_WINDOW *win = window_of(node);
            // A NULL native selects the windows drawn on the main canvas, since those have no
            // display of their own.
            if (!win || win->native_display != native) continue;
            win->state &= ~dragging;
            win->drag_native_valid = 0;
            win->tb_hover = win->tb_pressed = 0;
        }
    }
    ctx->global_vdrag = ctx->global_hdrag = 0;
    ctx->dirty = 1;
}

/* The display events of a detached window; the result for the ones handled here. */
bool detached_display_event(K_GUI_CTX *ctx, K_GUI_WINDOW *win, const ALLEGRO_EVENT *ev, int *result) {
    ALLEGRO_DISPLAY *display = win->native_display;
    // Saved because on_close may remove the window; afterwards it is looked up again by id instead
    // of through the old pointer.
    const int id = win->id;
    switch (ev->type) {
        case ALLEGRO_EVENT_DISPLAY_CLOSE:
            if (win->on_close) {
                win->on_close(id, win->on_close_data);
                win = k_gui_get_window(ctx, id);
                // The callback may have closed, removed or reattached the window itself. Only if
                // it is still open and detached is the default close carried out.
                if (win && win->native_display && (win->state & K_GUI_WSTATE_OPEN)) {
                    k_gui_close_window(ctx, id);
                    win->native_hidden = 1;
                }
            } else {
                k_gui_close_window(ctx, id);
                win->native_hidden = 1;
            }
            *result = 1;
            return true;
        case ALLEGRO_EVENT_DISPLAY_HALT_DRAWING:
            // The flag goes up before the acknowledgement, after which Allegro forbids drawing to
            // the display. Resuming does it the other way round, so the flag does not permit
            // drawing too early.
            win->native_halted = 1;
            al_acknowledge_drawing_halt(display);
            *result = 1;
            return true;
        case ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING:
            al_acknowledge_drawing_resume(display);
            win->native_halted = 0;
            *result = 1;
            return true;
        case ALLEGRO_EVENT_DISPLAY_RESIZE: {
            // Has to come before the size is read, because Allegro updates the display's
            // dimensions only on acknowledgement.
            al_acknowledge_resize(display);
            const float w = static_cast<float>(al_get_display_width(display));
            const float h = static_cast<float>(al_get_display_height(display));
            // A minimised frameless window shows less than its full height, so only the width is
            // taken over and win->h survives for restoring.
            if ((win->state & K_GUI_WSTATE_MINIMISED) && (win->detach_flags & K_GUI_DETACH_FRAMELESS)) {
                if (w > 0) win->w = win->native_w = w;
            } else if (w > 0 && h > 0) {
                // Widgets are placed from their stored fractions, not scaled from their present
                // size, so repeated resizing gathers no rounding error. A norm_x of 0.25 at width
                // 800 gives x = 200.
                if ((win->detach_flags & K_GUI_DETACH_SCALE_WIDGETS) && win->w > 0 && win->h > 0 && win->widgets) {
                    list_foreach(node, win->widgets) {
                        auto *wgt = static_cast<K_GUI_WIDGET *>(node->ptr);
                        if (!wgt) continue;
                        wgt->x = wgt->norm_x * w;
                        wgt->y = wgt->norm_y * h;
                        wgt->w = wgt->norm_w * w;
                        wgt->h = wgt->norm_h * h;
                    }
                }
                win->w = win->native_w = w;
                win->h = win->native_h = h;
            }
            ctx->dirty = 1;
            *result = 1;
            return true;
        }
        case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT:
            // Reported as handled but with result 0: process then returns at once and does not go
            // on to end the main canvas's drags as well.
            switch_out(ctx, display);
            *result = 0;
            return true;
        default: return false;
    }
}

/* Canvas and view position of the pointer for the chain. */
void pointer_position(const K_GUI_CTX *ctx, K_GUI_EVENT_PASS *pass) {
    float x = static_cast<float>(ctx->mouse_x), y = static_cast<float>(ctx->mouse_y);
    if (!ctx->current_display) {
        // Undoes the virtual screen's offset and scale, then adds the scroll for the canvas
        // position only. A mouse x of 500 with offset 100 and scale 2 gives vx 200; a scroll of 50
        // makes px 250. An unset scale is skipped, which also avoids dividing by zero.
        if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->virtual_scale > 0) {
            x = (x - ctx->virtual_off_x) / ctx->virtual_scale;
            y = (y - ctx->virtual_off_y) / ctx->virtual_scale;
        }
        pass->vx = x;
        pass->vy = y;
        pass->px = x + ctx->global_scroll_x;
        pass->py = y + ctx->global_scroll_y;
        return;
    }
    // A detached window fills its own display, so neither the virtual transform nor the canvas
    // scroll applies and both positions are equal.
    pass->vx = pass->px = x;
    pass->vy = pass->py = y;
}

bool contains(const K_GUI_WINDOW *win, float x, float y) {
    // A minimised window covers only its title bar, though win->h still holds the full height. The
    // edges count as inside.
    const float h = (win->state & K_GUI_WSTATE_MINIMISED) ? _event_titlebar(win) : win->h;
    return x >= win->x && x <= win->x + win->w && y >= win->y && y <= win->y + h;
}

/* The first open window of the display (back to front) under the raw display position. */
bool over_window(K_GUI_CTX *ctx, float x, float y) {
    if (!ctx->windows) return false;
    list_foreach(node, ctx->windows) {
        const K_GUI_WINDOW *win = window_of(node);
        if (win && _event_on_display(ctx, win) && contains(win, x, y)) return true;
    }
    return false;
}

/* Tooltip timing and the cursor shape on a pointer motion with the left button up. Both look at
   the position the display reported, before the virtual transform and the canvas scroll. */
void hover_motion(K_GUI_CTX *ctx, const ALLEGRO_MOUSE_EVENT *mouse) {
    const float x = static_cast<float>(ctx->mouse_x), y = static_cast<float>(ctx->mouse_y);
    const double delay = ctx->style.tooltip_delay;
    // Measured from the anchor, not from the previous event, so a slow drift adds up and restarts
    // the timer while small jitter does not.
    const bool moved = std::abs(ctx->mouse_x - ctx->tooltip_anchor_x) > K_GUI_TOOLTIP_STILL ||
                       std::abs(ctx->mouse_y - ctx->tooltip_anchor_y) > K_GUI_TOOLTIP_STILL;
    const bool over = over_window(ctx, x, y);
    if (over) {
        ctx->dirty = 1;
        ctx->pointer_over_gui = 1;
        // Written as a negation so that zero, negative and NaN delays all turn tooltips off.
        if (!(delay > 0)) {
            ctx->tooltip_widget = -1;
        } else {
            const int target = _tooltip_target_at(ctx, x, y);
            // The wait starts over when the pointer really moved or another widget is under it.
            // Otherwise tooltip_since is left alone and the delay can run out.
            if (moved || target != ctx->tooltip_widget) {
                const double now = k_gui_now();
                ctx->tooltip_widget = target;
                ctx->tooltip_since = now;
                ctx->tooltip_anchor_x = ctx->mouse_x;
                ctx->tooltip_anchor_y = ctx->mouse_y;
                // A resting pointer sends no events, so redrawing is kept going until the tooltip
                // is due. Taking the maximum avoids shortening a longer request made elsewhere.
                if (target >= 0) ctx->redraw_until = std::max(ctx->redraw_until, now + delay + K_GUI_TOOLTIP_REDRAW_SLACK);
            }
        }
    } else {
        // Leaving the GUI asks for one last redraw to clear hover effects. Further motion over the
        // empty canvas asks for none unless a wheel turned.
        if (ctx->pointer_over_gui || mouse->dz || mouse->dw) {
            ctx->dirty = 1;
            ctx->pointer_over_gui = 0;
        }
        if (!(delay > 0)) {
            ctx->tooltip_widget = -1;
        } else if (moved || ctx->tooltip_widget != -1) {
            ctx->tooltip_widget = -1;
            ctx->tooltip_since = k_gui_now();
            ctx->tooltip_anchor_x = ctx->mouse_x;
            ctx->tooltip_anchor_y = ctx->mouse_y;
        }
    }

    int shape = 0;
    if (over) {
        // A divider takes precedence over a grid column border. Shape 0 means that neither was
        // found, and the cursor the application wanted is put back below.
        const int divider = _splitpane_divider_at(ctx, x, y);
        if (divider >= 0) {
            const auto *sd = _widget_kind_data<K_GUI_SPLITPANE_DATA>(ctx, divider, K_GUI_KIND_SPLITPANE);
            shape = sd && sd->vertical ? K_GUI_CURSOR_RESIZE_N : K_GUI_CURSOR_RESIZE_E;
        } else if (_datagrid_border_hover(ctx, x, y)) {
            shape = K_GUI_CURSOR_RESIZE_E;
        }
    }
    if (shape)
        k_gui_apply_cursor(ctx, shape, nullptr);
    else
        k_gui_apply_cursor(ctx, ctx->cursor_wanted, ctx->cursor_wanted_custom);
}

/* The end of a left press: a second press on the same widget soon and near enough is a double
   click; a third starts over. */
void double_click(K_GUI_CTX *ctx) {
    // Called after the press has been handled, and compares it with the last one stored. Failing
    // any condition makes this press the new first click. The distance is compared squared: with
    // radius 5, an offset of 3 and 4 gives 25, which still counts.
    const int w = k_gui_hovered_widget(ctx);
    const double now = k_gui_now();
    const long dx = static_cast<long>(ctx->mouse_x) - ctx->last_click_x;
    const long dy = static_cast<long>(ctx->mouse_y) - ctx->last_click_y;
    const long r = ctx->double_click_radius;
    if (w < 0 || w != ctx->last_click_widget || !(ctx->double_click_time > 0) ||
        now - ctx->last_click_time > ctx->double_click_time || dx * dx + dy * dy > r * r) {
        ctx->last_click_widget = w;
        ctx->last_click_time = now;
        ctx->last_click_x = ctx->mouse_x;
        ctx->last_click_y = ctx->mouse_y;
        return;
    }
    ctx->double_clicked_widget = w;
    // Forgetting the stored click is what makes a third quick press start a new pair.
    ctx->last_click_widget = -1;
    // Looked up by id and tested, because the callbacks run by the press may have removed the
    // widget.
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, w);
    if (!wgt || !wgt->data) return;
    if (wgt->type == K_GUI_KIND_MARKDOWNVIEW) {
        auto *md = static_cast<K_GUI_MARKDOWNVIEW_DATA *>(wgt->data);
        // Relies on the press having placed the view's selection anchor already, since that is
        // where the word is taken from.
        k_gui_markdownview_select_word(ctx, w, md->sel_anchor);
        free(md->pressed_link);
        md->pressed_link = nullptr;
        _kgui_publish_primary_if_display(ctx);
    } else if (wgt->type == K_GUI_KIND_SLIDER) {
        auto *sd = static_cast<K_GUI_SLIDER_DATA *>(wgt->data);
        if (!sd->has_default) return;
        // The callback below gets sd->value read back after the call, so it reports what the
        // slider now holds. Sliders without a default returned above.
        k_gui_slider_set_value(ctx, w, sd->default_value);
        wgt->state &= ~K_GUI_STATE_PRESSED;
        if (sd->on_change) sd->on_change(w, sd->value, sd->on_change_data);
    }
}

/* Whose the pointer's events are: a press made with the left button up, and a motion with it up,
   belong to the window they reached; the drag a left press starts and its release stay the
   press's, wherever the pointer goes. */
void note_owner(K_GUI_CTX *ctx, const K_GUI_EVENT_PASS &pass, bool left_held_before) {
    // A left press on window A sets both fields to A. Dragging to B and letting go there changes
    // nothing, because the button was held before those events; the next motion over B then sets
    // pointer_window to B while press_window stays A.
    if (left_held_before || (pass.type != ALLEGRO_EVENT_MOUSE_AXES && pass.type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN))
        return;
    ctx->pointer_window = pass.owner;
    if (pass.press) ctx->press_window = pass.owner;
}

int process(K_GUI_CTX *ctx, const ALLEGRO_EVENT *ev) {
    const int type = static_cast<int>(ev->type);
    // Taken before the button state changes below, as note_owner has to know how things stood when
    // the event arrived.
    const bool left_held_before = ctx->mouse_down;
    // A double click is thus visible only until the next event is processed.
    ctx->double_clicked_widget = -1;
    // Comes first because the handling of detached windows and the pointer position below depend
    // on current_display.
    attribute_display(ctx, ev);
    update_modifiers(ctx, ev);
    if (marks_dirty(type)) ctx->dirty = 1;

    if (display_event(type) && ctx->current_display) {
        int result = 0;
        if (K_GUI_WINDOW *win = window_of_display(ctx, ctx->current_display);
            win && detached_display_event(ctx, win, ev, &result))
            return result;
    }
    // A detached window's own focus loss has returned above. What is left concerns the main
    // display, so the windows without a native display are reset.
    if (type == ALLEGRO_EVENT_DISPLAY_SWITCH_OUT) {
        switch_out(ctx, nullptr);
        return 0;
    }

    K_GUI_EVENT_PASS pass{};
    pass.event = ev;
    pass.type = type;
    // -1 means no widget and no window; the zeroed value would be a possible id.
    pass.press_widget = -1;
    pass.owner = -1;
    const bool left = pointer_event(type) && ev->mouse.button == 1;
    if (type == ALLEGRO_EVENT_MOUSE_AXES) {
        ctx->mouse_x = ev->mouse.x;
        ctx->mouse_y = ev->mouse.y;
        pass.dz = ev->mouse.dz;
        pass.dw = ev->mouse.dw;
        if (ctx->mouse_down) {
            ctx->dirty = 1;
            ctx->tooltip_widget = -1;
        }
    } else if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) {
        if (left) {
            // A second button-down without a release in between is not a new press, so it cannot
            // start another click or drag.
            pass.press = !ctx->mouse_down;
            ctx->mouse_was_down = ctx->mouse_down;
            ctx->mouse_down = 1;
        }
        // The position is taken from the button event too, since a press can arrive without a
        // motion before it.
        if (left || ev->mouse.button == 2) {
            ctx->mouse_x = ev->mouse.x;
            ctx->mouse_y = ev->mouse.y;
        }
        pass.right_press = ev->mouse.button == 2;
        ctx->tooltip_widget = -1;
    } else if (type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && left) {
        // Must be read before mouse_down is cleared. It stays 0 when no press was on record, for
        // example after focus was lost.
        pass.release = ctx->mouse_down;
        ctx->mouse_was_down = ctx->mouse_down;
        ctx->mouse_down = 0;
        ctx->mouse_x = ev->mouse.x;
        ctx->mouse_y = ev->mouse.y;
        _active_widget_end(ctx);
    }
    // Runs after the mouse position has been updated, and fills in what the drag, popup and window
    // steps read from the pass.
    pointer_position(ctx, &pass);
    if (type == ALLEGRO_EVENT_MOUSE_AXES && !ctx->mouse_down) hover_motion(ctx, &ev->mouse);
    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev->mouse.button == 3) _middle_button_paste(ctx);

    /* Drags the toolkit owns come first. */
    if (ctx->active_widget >= 0 && ctx->mouse_down &&
        (type == ALLEGRO_EVENT_MOUSE_AXES || type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) && _active_widget_drag(ctx, &pass))
        return 1;
    // While a canvas bar is dragged, events that get this far go to it and return here, so they
    // reach neither popups nor windows and leave the owner unchanged.
    if (ctx->global_vdrag || ctx->global_hdrag) {
        _canvas_bars_drag(ctx, &pass);
        return 1;
    }

    // Narrower than pointer_event: the enter, leave and warped events do not go through the popups
    // and windows.
    const bool pointer = type >= ALLEGRO_EVENT_MOUSE_AXES && type <= ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    if (pointer) {
        /* The canvas bars take a press first, the popups presses and motions, then the windows. */
        int result = 1;
        // result stays 1 when the bars or a popup take the event, and the windows then do not see
        // it. A release is not offered to the popups here, so it goes on to the windows.
        if (!(pass.press && _canvas_bars_press(ctx, &pass)) &&
            !((pass.press || type == ALLEGRO_EVENT_MOUSE_AXES) && _popups_pointer(ctx, &pass))) {
            _windows_step(ctx, &pass);
            /* A release over an open list is the GUI's too, though the list lets it pass. */
            result = pass.result || (pass.release && _popups_under(ctx, pass.px, pass.py));
        }
        // Placed after the chain so that it works on the widget as the press left it.
        if (pass.press) double_click(ctx);
        note_owner(ctx, pass, left_held_before);
        return result;
    }
    // Only these two key events reach the key steps. A key-up has done its work in
    // update_modifiers and returns 0.
    if (type == ALLEGRO_EVENT_KEY_DOWN) return _key_down_step(ctx, &ev->keyboard);
    if (type == ALLEGRO_EVENT_KEY_CHAR) return _key_char_step(ctx, &ev->keyboard);
    return 0;
}

}  // namespace

int k_gui_process_event(K_GUI_CTX *ctx, const ALLEGRO_EVENT *event) {
    __k_assert(ctx, return 0);
    __k_assert(event, return 0);
    /* A window removed by a callback stays in the list, closed, until the pass ends, so that no
       step below walks a freed node. */
    _k_gui_pass_begin(ctx);
    // process has many early returns; wrapping it here makes sure the pass is ended after each of
    // them.
    const int result = process(ctx, event);
    ctx->current_display = nullptr;
    _k_gui_pass_end(ctx);
    return result;
}

int k_gui_pointer_window(K_GUI_CTX *ctx) {
    __k_assert(ctx, return -1);
    // During a left drag this remains the window where the press began, even when the pointer is
    // over another.
    return ctx->pointer_window;
}

void k_gui_set_focus_by_click(K_GUI_CTX *ctx, int on) {
    __k_assert(ctx, return);
    ctx->focus_by_click = on ? 1 : 0;
}

int k_gui_wants_mouse(K_GUI_CTX *ctx) {
    __k_assert(ctx, return 0);
    float x = static_cast<float>(ctx->mouse_x), y = static_cast<float>(ctx->mouse_y);
    k_gui_screen_to_virtual(ctx, x, y, &x, &y);
    if (!ctx->windows) return 0;
    list_foreach(node, ctx->windows) {
        const K_GUI_WINDOW *win = window_of(node);
        // Detached windows are skipped because their coordinates belong to their own display and
        // cannot be compared with a canvas position.
        if (win && (win->state & K_GUI_WSTATE_OPEN) && !win->native_display && contains(win, x, y)) return 1;
    }
    return 0;
}
