/* Common widget operations: see k_gui_ops.h. */
#include "k_gui_ops.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// List nodes carry untyped pointers, so this cast holds only for a window's widget list. A node
// may give null, which is why the callers test the result.
K_GUI_WIDGET *widget_of(const LIST_NODE *node) { return static_cast<K_GUI_WIDGET *>(node->ptr); }

// Scans the window's widgets one by one for the id. A null window or one without a list holds
// nothing, and null entries are passed over.
bool holds(const K_GUI_WINDOW *win, int widget_id) {
    if (!win || !win->widgets) return false;
    list_foreach(node, win->widgets) {
        const K_GUI_WIDGET *wgt = widget_of(node);
        if (wgt && wgt->id == widget_id) return true;
    }
    return false;
}

// The one gate for the button functions: an unknown id, a widget of another kind and a button
// without data all come out as null, so a caller needs a single test. The kind is checked before
// the cast because the data record differs from kind to kind.
K_GUI_BUTTON_DATA *button(K_GUI_CTX *ctx, int id) {
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    return wgt && wgt->type == K_GUI_KIND_BUTTON ? static_cast<K_GUI_BUTTON_DATA *>(wgt->data) : nullptr;
}

/* Keys that list-like widgets use for themselves: Enter, Home, End, Page Up, Page Down, the
   arrows and keypad Enter. */
bool navigation_key(int keycode) {
    switch (keycode) {
        case ALLEGRO_KEY_ENTER:
        case ALLEGRO_KEY_HOME:
        case ALLEGRO_KEY_END:
        case ALLEGRO_KEY_PGUP:
        case ALLEGRO_KEY_PGDN:
        case ALLEGRO_KEY_LEFT:
        case ALLEGRO_KEY_RIGHT:
        case ALLEGRO_KEY_UP:
        case ALLEGRO_KEY_DOWN:
        case ALLEGRO_KEY_PAD_ENTER: return true;
        default: return false;
    }
}

// Differs from navigation_key in both directions: Space counts here, while Home, End, Page Up and
// Page Down do not, so a focused button leaves those four to others.
bool button_key(int keycode) {
    switch (keycode) {
        case ALLEGRO_KEY_ENTER:
        case ALLEGRO_KEY_SPACE:
        case ALLEGRO_KEY_LEFT:
        case ALLEGRO_KEY_RIGHT:
        case ALLEGRO_KEY_UP:
        case ALLEGRO_KEY_DOWN:
        case ALLEGRO_KEY_PAD_ENTER: return true;
        default: return false;
    }
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Lookup and geometry                                                                         */

K_GUI_WINDOW *_widget_owner(K_GUI_CTX *ctx, int widget_id) {
    if (!ctx || !ctx->windows) return nullptr;
    list_foreach(node, ctx->windows) {
        auto *win = static_cast<K_GUI_WINDOW *>(node->ptr);
        // A window marked removed can still be in the list but no longer owns anything, so its
        // widgets count as unowned in the focus and key queries.
        if (win && !win->removed && holds(win, widget_id)) return win;
    }
    return nullptr;
}

int k_gui_widget_screen_rect(K_GUI_CTX *ctx, int id, float *x, float *y, float *w, float *h) {
    __k_assert(ctx, return 0);
    const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt) return 0;
    float ox = 0, oy = 0;
    // The lookup also yields the offset that turns the widget's own position into a screen
    // position: x 10 with ox 200 gives 210. It has to succeed before the first output is written,
    // which keeps the outputs untouched on 0.
    if (!_find_widget_window(ctx->windows, id, &ox, &oy)) return 0;
    if (x) *x = wgt->x + ox;
    if (y) *y = wgt->y + oy;
    if (w) *w = wgt->w;
    if (h) *h = wgt->h;
    return 1;
}

void k_gui_widget_set_rect(K_GUI_CTX *ctx, int id, float x, float y, float w, float h) {
    __k_assert(ctx, return);
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt) return;
    wgt->x = x;
    wgt->y = y;
    wgt->w = std::max(0.0f, w); /* also takes a NaN to 0 */
    wgt->h = std::max(0.0f, h);
    const K_GUI_WINDOW *win = _widget_owner(ctx, id);
    // Runs after the four fields are stored, so it works from the new rectangle with its negative
    // sizes already clamped. A widget without an owner, or in a window without area, keeps the
    // absolute values alone.
    if (win && win->w > 0 && win->h > 0) _k_gui_widget_normalize(wgt, win);
    ctx->dirty = 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Flags and tooltip                                                                           */

void k_gui_widget_set_visible(K_GUI_CTX *ctx, int id, int visible) {
    __k_assert(ctx, return);
    if (K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id)) {
        wgt->visible = visible;
        ctx->dirty = 1;
    }
}

void k_gui_widget_set_enabled(K_GUI_CTX *ctx, int id, int enabled) {
    __k_assert(ctx, return);
    if (K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id)) {
        wgt->enabled = enabled;
        ctx->dirty = 1;
    }
}

int k_gui_widget_is_visible(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return 0);
    const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    // The setter stores the flag as given, so a value such as 5 is folded to 1 here.
    return wgt && wgt->visible ? 1 : 0;
}

int k_gui_widget_is_enabled(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return 0);
    const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    // Not folded as visibility is: after setting 5 this returns 5, so callers should test for
    // nonzero and not compare with 1.
    return wgt ? wgt->enabled : 0;
}

void k_gui_widget_set_tooltip(K_GUI_CTX *ctx, int id, const char *text) {
    __k_assert(ctx, return);
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt) return;
    free(wgt->tooltip);
    // Cleared before the copy is made, so an empty text or a failed strdup leaves the widget with
    // no tip instead of a pointer to freed memory. The new string comes from strdup because the
    // next call releases it with free.
    wgt->tooltip = nullptr;
    if (text && text[0]) {
        wgt->tooltip = strdup(text);
        if (!wgt->tooltip) k_log(LOG_ERR, "k_gui_widget_set_tooltip: out of memory for the tooltip of widget %d", id);
    }
    ctx->dirty = 1;
}

const char *k_gui_widget_get_key(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return nullptr);
    const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    // Null can mean an unknown id or a widget whose key is null; the caller cannot tell the two
    // apart.
    return wgt ? wgt->key : nullptr;
}

/* ------------------------------------------------------------------------------------------ */
/* Buttons                                                                                     */

const char *k_gui_button_get_label(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return nullptr);
    const K_GUI_BUTTON_DATA *bd = button(ctx, id);
    return bd ? bd->label : nullptr;
}

void k_gui_button_set_bitmaps(K_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                              ALLEGRO_BITMAP *pressed) {
    __k_assert(ctx, return);
    K_GUI_BUTTON_DATA *bd = button(ctx, id);
    if (!bd) return;
    // The shape changes even when all three bitmaps are null. Earlier bitmaps are simply
    // overwritten, not destroyed, since the button only borrows them and the caller has to release
    // them.
    bd->shape = K_GUI_SHAPE_BITMAP;
    bd->bitmap_normal = normal;
    bd->bitmap_hover = hover;
    bd->bitmap_pressed = pressed;
    ctx->dirty = 1;
}

void k_gui_button_set_toggle(K_GUI_CTX *ctx, int id, int on) {
    __k_assert(ctx, return);
    K_GUI_BUTTON_DATA *bd = button(ctx, id);
    if (!bd) return;
    bd->toggle = on != 0;
    // A plain button must not stay held down. Switching toggling on leaves the present state
    // alone.
    if (!bd->toggle) bd->toggled = 0;
    ctx->dirty = 1;
}

void k_gui_button_set_toggled(K_GUI_CTX *ctx, int id, int on) {
    __k_assert(ctx, return);
    K_GUI_BUTTON_DATA *bd = button(ctx, id);
    if (!bd) return;
    // The toggle flag is not consulted, so the order of calls matters: k_gui_button_set_toggle
    // with 0 clears this state if it comes afterwards, but not if it came before.
    bd->toggled = on != 0;
    ctx->dirty = 1;
}

int k_gui_button_is_toggled(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return 0);
    const K_GUI_BUTTON_DATA *bd = button(ctx, id);
    return bd ? bd->toggled : 0;
}

void k_gui_button_set_glyph(K_GUI_CTX *ctx, int id, unsigned glyph) {
    __k_assert(ctx, return);
    K_GUI_BUTTON_DATA *bd = button(ctx, id);
    // One upper test is enough because the parameter is unsigned: a caller's -1 arrives as a huge
    // number and is refused too, leaving the old glyph in place.
    if (!bd || glyph > K_GUI_GLYPH_MAX) return;
    bd->glyph = static_cast<int>(glyph);
    ctx->dirty = 1;
}

int k_gui_button_get_glyph(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return 0);
    const K_GUI_BUTTON_DATA *bd = button(ctx, id);
    return bd ? bd->glyph : 0;
}

void k_gui_button_set_keycode(K_GUI_CTX *ctx, int id, int keycode, unsigned modifiers) {
    __k_assert(ctx, return);
    K_GUI_BUTTON_DATA *bd = button(ctx, id);
    if (!bd) return;
    bd->keycode = keycode;
    // Bits outside the mask are dropped, so 0x48 is stored as 0x40, while 0x08 alone becomes 0 and
    // then matches any modifiers. A scope set earlier stays in force, because this setter does not
    // touch it.
    bd->key_modifiers = static_cast<int>(modifiers & K_GUI_BUTTON_MODIFIER_MASK);
}

void k_gui_button_set_keycode_scoped(K_GUI_CTX *ctx, int id, int keycode, unsigned modifiers, const int *ids,
                                     int count) {
    __k_assert(ctx, return);
    K_GUI_BUTTON_DATA *bd = button(ctx, id);
    if (!bd) return;
    k_gui_button_set_keycode(ctx, id, keycode, modifiers);
    bd->scoped = 1;
    // A null array or a negative count gives an empty scope, in which only the button's own focus
    // lets the shortcut fire. A count of 12 is cut to 8.
    const int n = ids ? std::clamp(count, 0, K_GUI_SCOPE_IDS_MAX) : 0;
    for (int i = 0; i < n; i++) bd->scope_ids[i] = ids[i];
    // The list ends at -1 or at the full array, whichever comes first: 3 ids put -1 in slot 3,
    // while 8 ids leave no room for an end mark. A reader has to stop at both.
    if (n < K_GUI_SCOPE_IDS_MAX) bd->scope_ids[n] = -1;
}

/* ------------------------------------------------------------------------------------------ */
/* Combobox                                                                                    */

void k_gui_combobox_set_flags(K_GUI_CTX *ctx, int id, int flags) {
    __k_assert(ctx, return);
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    __k_assert(wgt, return);
    if (wgt->type != K_GUI_KIND_COMBOBOX) return;
    auto *cd = static_cast<K_GUI_COMBOBOX_DATA *>(wgt->data);
    __k_assert(cd, return);
    // The whole set is replaced, so a caller who wants to keep one bit while adding another must
    // pass both.
    cd->flags = flags;
    ctx->dirty = 1;
}

/* ------------------------------------------------------------------------------------------ */
/* Focus                                                                                       */

void k_gui_set_focus(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return);
    if (ctx->focused_widget >= 0) {
        // The old widget loses its mark before the new id is examined, so every later exit,
        // including an unknown id, ends without a stale focus mark. The old widget may itself be
        // gone by now, hence the test.
        if (K_GUI_WIDGET *old = k_gui_get_widget(ctx, ctx->focused_widget)) old->state &= ~K_GUI_STATE_FOCUSED;
    }
    ctx->dirty = 1;
    if (id < 0) {
        ctx->focused_widget = -1;
        return;
    }
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt) {
        k_log(LOG_ERR, "k_gui_set_focus: widget %d not found", id);
        ctx->focused_widget = -1;
        return;
    }
    const K_GUI_WINDOW *win = _widget_owner(ctx, id);
    // Such a window refuses the focus, but the previous widget has already lost it: the result is
    // no focus at all, not the old one kept.
    if (win && (win->flags & K_GUI_WFLAG_NO_KEY_FOCUS)) {
        ctx->focused_widget = -1;
        return;
    }
    ctx->focused_widget = id;
    wgt->state |= K_GUI_STATE_FOCUSED;
    if (wgt->type == K_GUI_KIND_TEXTAREA && wgt->data)
        static_cast<K_GUI_TEXTAREA_DATA *>(wgt->data)->caret_time = k_gui_now();
    // Only an open window is raised. A widget in a closed window still takes the focus, without
    // any change to the window order.
    if (win && (win->state & K_GUI_WSTATE_OPEN)) k_gui_raise_window(ctx, win->id);
}

int k_gui_get_focus(K_GUI_CTX *ctx) {
    __k_assert(ctx, return -1);
    return ctx->focused_widget;
}

int k_gui_focus_takes_key(K_GUI_CTX *ctx, int keycode) {
    __k_assert(ctx, return 0);
    // Focus recorded for a widget whose window has been removed, or which is hidden or disabled,
    // claims no key, so the key remains free for other uses.
    if (ctx->focused_widget < 0 || !_widget_owner(ctx, ctx->focused_widget)) return 0;
    const K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, ctx->focused_widget);
    if (!wgt || !wgt->visible || !wgt->enabled) return 0;
    // A text area claims every key, buttons and list-like kinds claim their own sets, and other
    // kinds claim none. Space, for instance, gives 1 on a button and 0 on a list box.
    switch (wgt->type) {
        case K_GUI_KIND_TEXTAREA: return 1;
        case K_GUI_KIND_BUTTON: return button_key(keycode);
        case K_GUI_KIND_SLIDER:
        case K_GUI_KIND_SCROLLBAR:
        case K_GUI_KIND_LISTBOX:
        case K_GUI_KIND_RADIOLIST:
        case K_GUI_KIND_COMBOBOX:
        case K_GUI_KIND_DROPMENU:
        case K_GUI_KIND_HEXVIEW:
        case K_GUI_KIND_SYNTAXVIEW:
        case K_GUI_KIND_DATAGRID:
        case K_GUI_KIND_MARKDOWNVIEW: return navigation_key(keycode);
        default: return 0;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Pointer queries                                                                             */

int k_gui_hovered_widget(K_GUI_CTX *ctx) {
    __k_assert(ctx, return -1);
    if (!ctx->windows) return -1;
    // The last window in the list is the front one, so walking backwards makes the first match the
    // front-most. Inside a window the widgets are taken in list order.
    for (const LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        const auto *win = static_cast<const K_GUI_WINDOW *>(node->ptr);
        if (!win || !(win->state & K_GUI_WSTATE_OPEN) || !win->widgets) continue;
        list_foreach(wnode, win->widgets) {
            const K_GUI_WIDGET *wgt = widget_of(wnode);
            // Either bit is enough, so a widget that is pressed but not marked as hovered is still
            // reported.
            if (wgt && wgt->visible && wgt->enabled && (wgt->state & (K_GUI_STATE_HOVER | K_GUI_STATE_PRESSED)))
                return wgt->id;
        }
    }
    return -1;
}

int k_gui_double_clicked_widget(K_GUI_CTX *ctx) {
    __k_assert(ctx, return -1);
    return ctx->double_clicked_widget;
}

int k_gui_was_double_click(K_GUI_CTX *ctx, int id) {
    __k_assert(ctx, return 0);
    // Without the first test an id of -1 would equal the value that stands for no double click and
    // wrongly give 1.
    return id >= 0 && id == ctx->double_clicked_widget;
}

void k_gui_set_double_click_time(K_GUI_CTX *ctx, double seconds) {
    __k_assert(ctx, return);
    // Written as a comparison so that a NaN, which is not above 0, also becomes 0.
    ctx->double_click_time = seconds > 0 ? seconds : 0;
}

void k_gui_set_double_click_radius(K_GUI_CTX *ctx, int pixels) {
    __k_assert(ctx, return);
    ctx->double_click_radius = std::max(0, pixels);
}

/* ------------------------------------------------------------------------------------------ */
/* Menus                                                                                       */

int k_gui_menu_is_open(K_GUI_CTX *ctx) {
    __k_assert(ctx, return 0);
    // Id 0 is a valid widget, so the tests are against negative values. The suggestion list of a
    // text area does not count as a menu here.
    return ctx->open_combobox >= 0 || ctx->open_dropmenu >= 0;
}

void k_gui_close_menus(K_GUI_CTX *ctx) {
    __k_assert(ctx, return);
    // An open list is recorded twice, as an id in the context and as a flag in the widget's data,
    // and both have to be cleared. The widget may be gone or of another kind, so its flag is
    // cleared only after a check, while the context's id is reset in any case.
    if (ctx->open_combobox >= 0) {
        K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, ctx->open_combobox);
        if (wgt && wgt->type == K_GUI_KIND_COMBOBOX && wgt->data) static_cast<K_GUI_COMBOBOX_DATA *>(wgt->data)->open = 0;
        ctx->open_combobox = -1;
        ctx->dirty = 1;
    }
    if (ctx->open_dropmenu >= 0) {
        K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, ctx->open_dropmenu);
        if (wgt && wgt->type == K_GUI_KIND_DROPMENU && wgt->data) static_cast<K_GUI_DROPMENU_DATA *>(wgt->data)->open = 0;
        ctx->open_dropmenu = -1;
        ctx->dirty = 1;
    }
}
