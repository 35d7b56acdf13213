/* The cascading popup menu: see k_gui_popup.h. */
#include "k_gui_popup.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_gui_views.h"

// Builds a cascading menu as one flat array of entries, where entry 0 is the root menu and each
// child names its parent by index. Opening a menu first lays it out, which picks the visible
// children and their vertical offsets, and then positions a window that is made on first use.
// Pointer hit-testing and drawing both read that stored layout. The open menus form a chain
// through open_child, which hovering, clicking and closing extend or cut. A click on an item
// closes the whole chain before the pick callback runs, because the callback may destroy the
// popup.
static_assert(sizeof(K_GUI_POPUP_ENTRY) == 112, "an entry keeps its 112-byte layout");

namespace {

bool is_menu(const K_GUI_POPUP_ENTRY &e) { return e.kind == K_GUI_POPUP_MENU || e.kind == K_GUI_POPUP_SUBMENU; }

// Guards calls that treat an entry as a container. It accepts the root, index 0, which valid_entry
// refuses, and rejects items, separators and out-of-range indices.
bool valid_menu(const K_GUI_POPUP *popup, int row) {
    return popup && row >= 0 && row < popup->count && is_menu(popup->entries[row]);
}

// Index 0 is excluded because the root is made by k_gui_popup_new and is not an entry the caller
// may hide, disable or pick.
bool valid_entry(const K_GUI_POPUP *popup, int entry) { return popup && entry > 0 && entry < popup->count; }

// A null or empty string gives nullptr and leaves *ok alone, so "no text" stays distinct from a
// failed strdup. Callers must set *ok to true beforehand, since it is only ever cleared here.
char *copy_or_null(const char *text, bool *ok) {
    if (!text || !*text) return nullptr;
    char *copy = strdup(text);
    if (!copy) *ok = false;
    return copy;
}

// Layout stacks entries by this height and hit-testing measures with it again, so both must keep
// using the same function or clicks would land on the wrong entry.
float band_of(const K_GUI_POPUP *popup, const K_GUI_POPUP_ENTRY &e) {
    const float s = popup->scale;
    return e.kind == K_GUI_POPUP_SEPARATOR ? K_GUI_POPUP_SEPARATOR_BAND * s
                                           : K_GUI_POPUP_BAND_PAD * s + k_gui_popup_line_height(popup);
}

float text_width(const ALLEGRO_FONT *font, const char *text) {
    return font && text ? _text_width(font, text) : 0.0f;
}

/* The dim colour of titles and disabled entries. */
ALLEGRO_COLOR dim_of(const K_GUI_THEME &t) {
    // Each colour channel is the midpoint of text and background, while alpha comes from the text
    // alone. A text channel of 1.0 over a background of 0.2 gives 0.6.
    const ALLEGRO_COLOR a = t.text_normal, b = t.bg_normal;
    return al_map_rgba_f((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, a.a);
}

void draw_rule(float x, float w, float y, float s, ALLEGRO_COLOR c) {
    al_draw_line(x + K_GUI_POPUP_RULE_INSET * s, y, x + w - K_GUI_POPUP_RULE_INSET * s, y, c, 1.0f);
}

// Recurses with k_gui_popup_close_row, so the deepest submenu closes first and each link is reset
// on the way back. Afterwards the row has no open child, whether or not it had one before.
void close_open_child(K_GUI_POPUP *popup, int row) {
    const int child = popup->entries[row].open_child;
    if (child >= 0) k_gui_popup_close_row(popup, child);
    popup->entries[row].open_child = -1;
}

// Releases what the entry owns but does not reset the pointers, so the entry must not be used
// again. The hook is also the widget's callback data, so the widget has to be detached first.
void free_entry(K_GUI_POPUP_ENTRY &e) {
    free(e.label);
    free(e.tooltip);
    free(e.shown);
    free(e.offsets);
    free(e.hook);
}

/* Makes a menu's window (closed) and its widget; false, with nothing left behind, when either fails. */
bool make_window(K_GUI_POPUP *popup, int row, float x, float y, float w, float h) {
    K_GUI_CTX *ctx = popup->ctx;
    const int win = k_gui_add_window(ctx, "", x, y, w, h);
    if (win < 0) return false;
    k_gui_window_set_flags(ctx, win, K_GUI_WFLAG_NO_TITLEBAR | K_GUI_WFLAG_FIXED);
    k_gui_window_set_zorder(ctx, win, K_GUI_ZORDER_POPUP, 0);
    // The hook is zeroed before the widget receives it. Until it is filled in below, its popup is
    // null, and the draw callback returns early on that.
    auto *hook = static_cast<K_GUI_POPUP_HOOK *>(calloc(1, sizeof(K_GUI_POPUP_HOOK)));
    const int widget = hook ? k_gui_add_custom(ctx, win, 0, 0, w, h, k_gui_popup_draw, hook) : -1;
    if (widget < 0) {
        free(hook);
        k_gui_remove_window(ctx, win);
        return false;
    }
    *hook = {popup, row};
    // The hook stores the popup and a row index rather than an entry pointer, because growing the
    // entry array can move the entries while the popup itself stays put.
    k_gui_custom_set_mouse(ctx, widget, k_gui_popup_mouse, hook);
    // The window is left closed here; k_gui_popup_open_row places and sizes it before opening it.
    k_gui_close_window(ctx, win);
    K_GUI_POPUP_ENTRY &e = popup->entries[row];
    e.window = win;
    e.widget = widget;
    e.hook = hook;
    return true;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Entries                                                                                     */

int _popup_append(K_GUI_POPUP *popup, int kind, int parent, const char *label, const char *tooltip, int id) {
    // Returns the new entry's index, which stays valid for the popup's life because entries are
    // never removed or reordered. Pointers and references to entries do not survive this call,
    // since the array may be reallocated.
    if (!popup) return -1;
    if (popup->count == popup->capacity) {
        const int wanted = popup->capacity ? popup->capacity * 2 : K_GUI_POPUP_FIRST_CAPACITY;
        void *grown = popup->capacity < INT_MAX / 2
                          ? realloc(popup->entries, static_cast<size_t>(wanted) * sizeof(K_GUI_POPUP_ENTRY))
                          : nullptr;
        if (!grown) {
            k_log(LOG_ERR, "popup: out of memory for an entry");
            return -1;
        }
        // The result is stored only after success, so a failed realloc leaves the old array and
        // all its entries usable.
        popup->entries = static_cast<K_GUI_POPUP_ENTRY *>(grown);
        popup->capacity = wanted;
    }
    // Both copies are made before the slot is written or count is raised, so a failure leaves the
    // popup's entries as they were. The tooltip copy is skipped once the label copy has failed.
    bool ok = true;
    char *label_copy = copy_or_null(label, &ok);
    char *tooltip_copy = ok ? copy_or_null(tooltip, &ok) : nullptr;
    if (!ok) {
        free(label_copy);
        return -1;
    }
    K_GUI_POPUP_ENTRY &e = popup->entries[popup->count];
    e = K_GUI_POPUP_ENTRY{};
    e.kind = kind;
    e.parent = parent;
    e.label = label_copy;
    e.tooltip = tooltip_copy;
    e.id = id;
    e.visible = e.enabled = 1;
    // These hold indices or handles, for which 0 can be a real value, so -1 marks "none".
    e.window = e.widget = e.hovered = e.open_child = -1;
    return popup->count++;
}

K_GUI_POPUP *k_gui_popup_new(K_GUI_CTX *ctx, float scale, K_GUI_POPUP_PICK_FN on_pick, void *user_data) {
    __k_assert(ctx, return nullptr);
    __k_assert(on_pick, return nullptr);
    auto *popup = static_cast<K_GUI_POPUP *>(calloc(1, sizeof(K_GUI_POPUP)));
    __k_assert(popup, return nullptr);
    popup->ctx = ctx;
    popup->scale = scale > 0 ? scale : 1.0f;
    popup->on_pick = on_pick;
    popup->user_data = user_data;
    // The root must land at index 0, because the title, opening, closing and containment code all
    // address it by that number. Its parent of -1 matches no row, so no layout lists it as a
    // child.
    if (_popup_append(popup, K_GUI_POPUP_MENU, -1, nullptr, nullptr, 0) != 0) {
        free(popup->entries);
        free(popup);
        return nullptr;
    }
    return popup;
}

int k_gui_popup_add_item(K_GUI_POPUP *popup, int parent, const char *label, int id, const char *tooltip) {
    return valid_menu(popup, parent) ? _popup_append(popup, K_GUI_POPUP_ITEM, parent, label, tooltip, id) : -1;
}

int k_gui_popup_add_submenu(K_GUI_POPUP *popup, int parent, const char *label, const char *tooltip) {
    return valid_menu(popup, parent) ? _popup_append(popup, K_GUI_POPUP_SUBMENU, parent, label, tooltip, 0) : -1;
}

int k_gui_popup_add_separator(K_GUI_POPUP *popup, int parent) {
    return valid_menu(popup, parent) ? _popup_append(popup, K_GUI_POPUP_SEPARATOR, parent, nullptr, nullptr, 0) : -1;
}

// The title is the root entry's label. Passing null or an empty string removes it, and the next
// layout then reserves no header room.
void k_gui_popup_set_title(K_GUI_POPUP *popup, const char *title) {
    if (!popup) return;
    bool ok = true;
    char *copy = copy_or_null(title, &ok);
    if (!ok) return; /* the old title stays */
    free(popup->entries[0].label);
    popup->entries[0].label = copy;
}

// The flag is read when a menu is laid out, so a menu that is already open keeps its current list
// until it is opened again.
void k_gui_popup_set_visible(K_GUI_POPUP *popup, int entry, int visible) {
    if (valid_entry(popup, entry)) popup->entries[entry].visible = visible ? 1 : 0;
}

// Unlike visibility, this needs no new layout: drawing and activation read the flag directly, and
// a disabled entry keeps its place in the menu.
void k_gui_popup_set_enabled(K_GUI_POPUP *popup, int entry, int enabled) {
    if (valid_entry(popup, entry)) popup->entries[entry].enabled = enabled ? 1 : 0;
}

// The first call makes the item checkable for good, even when it passes 0. The check column
// therefore stays reserved and the labels do not shift as the mark comes and goes.
void k_gui_popup_set_checked(K_GUI_POPUP *popup, int entry, int checked) {
    if (!valid_entry(popup, entry) || popup->entries[entry].kind != K_GUI_POPUP_ITEM) return;
    popup->entries[entry].checkable = 1;
    popup->entries[entry].checked = checked ? 1 : 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Layout                                                                                      */

float k_gui_popup_line_height(const K_GUI_POPUP *popup) {
    const ALLEGRO_FONT *font = popup && popup->ctx ? popup->ctx->default_font : nullptr;
    return font ? static_cast<float>(al_get_font_line_height(font)) : K_GUI_POPUP_NO_FONT_LINE;
}

// Looks through nested submenus, so a submenu holding only separators or hidden entries counts as
// empty. Disabled items still count. A child is always appended after its parent, so scanning from
// row + 1 misses nothing, and the recursion must end because the index rises at each level.
int k_gui_popup_has_visible_item(const K_GUI_POPUP *popup, int row) {
    if (!valid_menu(popup, row)) return 0;
    for (int i = row + 1; i < popup->count; i++) {
        const K_GUI_POPUP_ENTRY &e = popup->entries[i];
        if (e.parent != row || !e.visible) continue;
        if (e.kind == K_GUI_POPUP_ITEM || (e.kind == K_GUI_POPUP_SUBMENU && k_gui_popup_has_visible_item(popup, i)))
            return 1;
    }
    return 0;
}

// Computes which children are shown, their offsets and the menu's size, without touching any
// window. It returns -1 when nothing can be shown or memory runs out, and the previous layout is
// then kept.
int k_gui_popup_layout(K_GUI_POPUP *popup, int row) {
    if (!valid_menu(popup, row)) return -1;
    const float s = popup->scale;
    const ALLEGRO_FONT *font = popup->ctx->default_font;
    int children = 0;
    for (int i = row + 1; i < popup->count; i++) children += popup->entries[i].parent == row;
    if (children == 0) return -1;
    // Sized for all children, including hidden ones and separators. That is an upper bound, since
    // each child is placed at most once.
    auto *shown = static_cast<int *>(malloc(static_cast<size_t>(children) * sizeof(int)));
    auto *offsets = static_cast<float *>(malloc(static_cast<size_t>(children) * sizeof(float)));
    if (!shown || !offsets) {
        free(shown);
        free(offsets);
        return -1;
    }
    const K_GUI_POPUP_ENTRY &menu = popup->entries[row];
    float y = 0, widest = 0;
    if (row == 0 && menu.label) {
        // Room for the title is one text band plus one separator band for the rule beneath it,
        // matching where k_gui_popup_draw puts them.
        y = K_GUI_POPUP_SEPARATOR_BAND * s + K_GUI_POPUP_BAND_PAD * s + k_gui_popup_line_height(popup);
        widest = text_width(font, menu.label);
    }
    int placed = 0, pending = -1;
    bool any_check = false, any_sub = false;
    // A separator is held back until a visible entry follows it, which drops leading and trailing
    // ones and collapses runs. With children separator, A, separator, separator, B, separator, the
    // first is ignored as nothing is placed yet, A goes to 0, the later of the middle two to 1 and
    // B to 2. The last stays pending and is dropped, so placed ends at 3.
    for (int i = row + 1; i < popup->count; i++) {
        const K_GUI_POPUP_ENTRY &e = popup->entries[i];
        if (e.parent != row || !e.visible) continue;
        if (e.kind == K_GUI_POPUP_SEPARATOR) {
            if (placed > 0) pending = i; /* a later one in the same run replaces it */
            continue;
        }
        if (e.kind == K_GUI_POPUP_SUBMENU ? !k_gui_popup_has_visible_item(popup, i) : e.kind != K_GUI_POPUP_ITEM)
            continue;
        if (pending >= 0) {
            shown[placed] = pending;
            offsets[placed++] = y;
            y += band_of(popup, popup->entries[pending]);
            pending = -1;
        }
        shown[placed] = i;
        offsets[placed++] = y;
        y += band_of(popup, e);
        widest = std::max(widest, text_width(font, e.label));
        any_check = any_check || e.checkable;
        any_sub = any_sub || e.kind == K_GUI_POPUP_SUBMENU;
    }
    if (placed == 0) {
        free(shown);
        free(offsets);
        return -1;
    }
    K_GUI_POPUP_ENTRY &m = popup->entries[row];
    // The old arrays are released only now that the new ones are complete, so no earlier failure
    // path can leave the menu without a layout.
    free(m.shown);
    free(m.offsets);
    m.shown = shown;
    m.offsets = offsets;
    m.shown_count = placed;
    m.check_w = any_check ? K_GUI_POPUP_CHECK_W * s : 0.0f;
    // The check and arrow columns take up width only if a shown entry needs them. The widest label
    // sets the rest, with a scaled minimum below which no menu shrinks.
    const float wanted = K_GUI_POPUP_TEXT_ROOM * s + widest + m.check_w + (any_sub ? K_GUI_POPUP_ARROW_W * s : 0.0f);
    m.w = std::max(K_GUI_POPUP_MIN_W * s, wanted);
    m.h = y + K_GUI_POPUP_BOTTOM * s;
    return 0;
}

/* ------------------------------------------------------------------------------------------ */
/* Opening and closing                                                                         */

int k_gui_popup_open_row(K_GUI_POPUP *popup, int row, float x, float y) {
    if (k_gui_popup_layout(popup, row) < 0) return -1;
    K_GUI_CTX *ctx = popup->ctx;
    {
        const K_GUI_POPUP_ENTRY &e = popup->entries[row];
        // The window is created the first time a menu opens and reused from then on, so menus that
        // are never visited cost no window.
        if (e.window < 0 && !make_window(popup, row, x, y, e.w, e.h)) return -1;
    }
    K_GUI_POPUP_ENTRY &e = popup->entries[row];
    // Pushes the menu back inside the right and bottom edges: on a display 800 wide, a menu 200
    // wide asked for at 700 moves to 600. A display size of zero skips this. The later clamp to 0
    // wins for a menu larger than the display, keeping its top left corner visible.
    if (ctx->display_w > 0 && x + e.w > ctx->display_w) x = ctx->display_w - e.w;
    if (ctx->display_h > 0 && y + e.h > ctx->display_h) y = ctx->display_h - e.h;
    e.hovered = -1;
    e.x = std::max(0.0f, x);
    e.y = std::max(0.0f, y);
    k_gui_window_set_rect(ctx, e.window, e.x, e.y, e.w, e.h);
    k_gui_widget_set_rect(ctx, e.widget, 0, 0, e.w, e.h);
    // The widget is reused between openings, so a tooltip from the last hovered entry has to be
    // cleared along with the hover.
    k_gui_widget_set_tooltip(ctx, e.widget, nullptr);
    k_gui_open_window(ctx, e.window);
    k_gui_raise_window(ctx, e.window);
    k_gui_request_redraw(ctx);
    return 0;
}

int k_gui_popup_open_submenu(K_GUI_POPUP *popup, int row, int position) {
    if (!valid_menu(popup, row) || position < 0 || position >= popup->entries[row].shown_count) return -1;
    const int child = popup->entries[row].shown[position];
    // Returning early for a submenu that is already open keeps its hover state and its own open
    // children, which reopening would reset.
    if (popup->entries[row].open_child == child) return 0;
    close_open_child(popup, row);
    // The child's width is needed to choose a side, so it is laid out here before
    // k_gui_popup_open_row lays it out again.
    if (k_gui_popup_layout(popup, child) < 0) return -1;
    const K_GUI_POPUP_ENTRY &parent = popup->entries[row], &sub = popup->entries[child];
    const float s = popup->scale, dw = popup->ctx->display_w;
    float x = parent.x + parent.w - K_GUI_POPUP_OVERLAP * s;
    // Flips the submenu to the parent's left when it would cross the right edge. Ignoring the
    // overlap, a parent at 600 and 150 wide puts a 120 wide child at 750, ending at 870; on an 800
    // display it goes to 480 instead.
    if (dw > 0 && x + sub.w > dw) x = parent.x - sub.w + K_GUI_POPUP_OVERLAP * s;
    if (k_gui_popup_open_row(popup, child, x, parent.y + parent.offsets[position]) < 0) return -1;
    // Recorded only after a successful open. On failure the link stays at -1, as close_open_child
    // left it.
    popup->entries[row].open_child = child;
    return 0;
}

void k_gui_popup_close_row(K_GUI_POPUP *popup, int row) {
    if (!valid_menu(popup, row)) return;
    close_open_child(popup, row);
    K_GUI_POPUP_ENTRY &e = popup->entries[row];
    e.hovered = -1;
    if (e.window >= 0) k_gui_close_window(popup->ctx, e.window);
}

// Closing first drops any submenu chain left from an earlier opening, so the root starts with no
// open child. If the layout fails afterwards, the popup stays closed.
int k_gui_popup_open_at(K_GUI_POPUP *popup, float x, float y) {
    if (!popup) return -1;
    k_gui_popup_close(popup);
    return k_gui_popup_open_row(popup, 0, x, y);
}

void k_gui_popup_close(K_GUI_POPUP *popup) {
    if (!popup) return;
    k_gui_popup_close_row(popup, 0);
    k_gui_request_redraw(popup->ctx);
}

// The root window alone decides this, since submenus open from it and close with it. Before the
// first opening there is no window and the answer is 0.
int k_gui_popup_is_open(K_GUI_POPUP *popup) {
    return popup && popup->entries[0].window >= 0 && k_gui_window_is_open(popup->ctx, popup->entries[0].window) ? 1 : 0;
}

int k_gui_popup_contains(K_GUI_POPUP *popup, float x, float y) {
    if (!k_gui_popup_is_open(popup)) return 0;
    // Follows the open chain from the root until a menu has no open child. The rectangles are
    // half-open: a menu at 100 and 50 wide contains 100 but not 150.
    for (int row = 0; row >= 0; row = popup->entries[row].open_child) {
        const K_GUI_POPUP_ENTRY &e = popup->entries[row];
        if (x >= e.x && x < e.x + e.w && y >= e.y && y < e.y + e.h) return 1;
    }
    return 0;
}

// Gives -1 for non-menu entries and also for a menu that has not been opened yet, as its window
// does not exist until then.
int k_gui_popup_get_window(K_GUI_POPUP *popup, int entry) {
    return valid_menu(popup, entry) ? popup->entries[entry].window : -1;
}

void k_gui_popup_destroy(K_GUI_POPUP **popup) {
    if (!popup || !*popup) return;
    K_GUI_POPUP *p = *popup;
    K_GUI_CTX *ctx = p->ctx;
    k_gui_popup_close(p);
    for (int i = 0; i < p->count; i++) {
        const K_GUI_POPUP_ENTRY &e = p->entries[i];
        if (e.widget >= 0) {
            /* A removal inside an event pass completes at its end: until then no hook may reach
               the hook context freed below. */
            k_gui_custom_set_mouse(ctx, e.widget, nullptr, nullptr);
            k_gui_widget_set_visible(ctx, e.widget, 0);
            if (auto *cd = _widget_kind_data<K_GUI_CUSTOM_DATA>(ctx, e.widget, K_GUI_KIND_CUSTOM)) {
                cd->on_draw = nullptr;
                cd->user_data = nullptr;
            }
        }
        // The window goes before the entry is freed, because its widget was given the hook that
        // free_entry releases.
        if (e.window >= 0) k_gui_remove_window(ctx, e.window);
        free_entry(p->entries[i]);
    }
    free(p->entries);
    free(p);
    *popup = nullptr;
}

/* ------------------------------------------------------------------------------------------ */
/* The pointer                                                                                 */

int k_gui_popup_position_at(const K_GUI_POPUP *popup, int row, float y) {
    if (!valid_menu(popup, row)) return -1;
    const K_GUI_POPUP_ENTRY &m = popup->entries[row];
    for (int k = 0; k < m.shown_count; k++) {
        const float top = m.offsets[k];
        if (y >= top && y < top + band_of(popup, popup->entries[m.shown[k]])) return k;
    }
    return -1;
}

// Returns 1 when the entry was acted on, and 0 for a bad position, a separator or a disabled
// entry, which leave the menu open. After an item is picked the popup may no longer exist, so
// callers must not touch it without knowing what the callback did.
int k_gui_popup_activate(K_GUI_POPUP *popup, int row, int position) {
    if (!valid_menu(popup, row) || position < 0 || position >= popup->entries[row].shown_count) return 0;
    const K_GUI_POPUP_ENTRY &e = popup->entries[popup->entries[row].shown[position]];
    if (!e.enabled || e.kind == K_GUI_POPUP_SEPARATOR) return 0;
    if (e.kind == K_GUI_POPUP_SUBMENU) {
        k_gui_popup_open_submenu(popup, row, position);
        return 1;
    }
    // The id, callback and user data are copied out first, and the menu is closed before the call,
    // so a callback that reopens the popup does not have its new menu closed again.
    const int id = e.id;
    const K_GUI_POPUP_PICK_FN pick = popup->on_pick;
    void *user_data = popup->user_data;
    k_gui_popup_close(popup);
    /* The callback may destroy or reopen the popup: nothing of it is read afterwards. */
    pick(popup, id, user_data);
    return 1;
}

// Picks by entry index through the same path as a click. It works only while the parent menu is
// open and the entry is in its current layout, so a hidden or disabled entry returns 0.
int k_gui_popup_pick(K_GUI_POPUP *popup, int entry) {
    if (!valid_entry(popup, entry)) return 0;
    const int row = popup->entries[entry].parent;
    if (!valid_menu(popup, row) || !k_gui_window_is_open(popup->ctx, popup->entries[row].window)) return 0;
    const K_GUI_POPUP_ENTRY &m = popup->entries[row];
    for (int k = 0; k < m.shown_count; k++)
        if (m.shown[k] == entry) return k_gui_popup_activate(popup, row, k);
    return 0;
}

int k_gui_popup_mouse(int widget_id, K_GUI_CUSTOM_MOUSE *mouse, void *data) {
    const auto *hook = static_cast<const K_GUI_POPUP_HOOK *>(data);
    if (!hook || !mouse) return 0;
    K_GUI_POPUP *popup = hook->popup;
    const int row = hook->row;
    if (!valid_menu(popup, row)) return 0;
    switch (mouse->kind) {
        case K_GUI_MOUSE_MOVE: {
            const int position = k_gui_popup_position_at(popup, row, mouse->y);
            K_GUI_POPUP_ENTRY &m = popup->entries[row];
            // Movement within the same entry stops here, which avoids resetting the tooltip and
            // redrawing on every pointer event.
            if (position == m.hovered) return 1;
            m.hovered = position;
            const int child = position >= 0 ? m.shown[position] : -1;
            k_gui_widget_set_tooltip(popup->ctx, widget_id, child >= 0 ? popup->entries[child].tooltip : nullptr);
            // An enabled submenu opens on hover, and any item or disabled submenu closes the open
            // one. A separator or an empty area leaves it open, so crossing a rule does not
            // collapse the cascade.
            if (child >= 0) {
                const K_GUI_POPUP_ENTRY &c = popup->entries[child];
                if (c.kind == K_GUI_POPUP_SUBMENU && c.enabled)
                    k_gui_popup_open_submenu(popup, row, position);
                else if (c.kind != K_GUI_POPUP_SEPARATOR)
                    close_open_child(popup, row);
            }
            k_gui_request_redraw(popup->ctx);
            return 1;
        }
        case K_GUI_MOUSE_DOWN:
            /* The last thing done: a pick may free the popup and this hook context with it. */
            k_gui_popup_activate(popup, row, k_gui_popup_position_at(popup, row, mouse->y));
            return 1;
        case K_GUI_MOUSE_UP: return 1;
        default: return 0;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Drawing                                                                                     */

void k_gui_popup_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *data) {
    const auto *hook = static_cast<const K_GUI_POPUP_HOOK *>(data);
    if (!widget || !hook || !valid_menu(hook->popup, hook->row)) return;
    const K_GUI_POPUP *popup = hook->popup;
    const K_GUI_POPUP_ENTRY &m = popup->entries[hook->row];
    const K_GUI_THEME &theme = widget->theme;
    const float W = widget->w, H = widget->h, s = popup->scale;
    // The same height band_of gives to entries other than separators, so the highlight fills
    // exactly the area that responds to the pointer.
    const float band = K_GUI_POPUP_BAND_PAD * s + k_gui_popup_line_height(popup);
    const ALLEGRO_COLOR dim = dim_of(theme);
    al_draw_filled_rectangle(x, y, x + W, y + H, theme.bg_normal);
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp and
    // inside the widget.
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + W - 0.5f, y + H - 0.5f, theme.border_normal, 1.0f);
    if (hook->row == 0 && m.label) {
        if (font) _draw_text(font, dim, x + K_GUI_POPUP_TEXT_X * s, y + K_GUI_POPUP_TEXT_Y * s, 0, m.label);
        draw_rule(x, W, y + band + K_GUI_POPUP_RULE_Y * s, s, theme.border_normal);
    }
    const float o = K_GUI_POPUP_MARK * s;
    for (int k = 0; k < m.shown_count; k++) {
        const int child = m.shown[k];
        const K_GUI_POPUP_ENTRY &e = popup->entries[child];
        const float yi = y + m.offsets[k];
        if (e.kind == K_GUI_POPUP_SEPARATOR) {
            draw_rule(x, W, yi + K_GUI_POPUP_RULE_Y * s, s, theme.border_normal);
            continue;
        }
        ALLEGRO_COLOR color = e.enabled ? theme.text_normal : dim;
        // The entry whose submenu is open stays highlighted after the pointer has moved into that
        // submenu, so the path through the cascade remains visible.
        if (e.enabled && (k == m.hovered || child == m.open_child)) {
            al_draw_filled_rectangle(x + 1, yi, x + W - 1, yi + band, theme.bg_hover);
            color = theme.text_hover;
        }
        const float n = yi + band / 2;
        if (e.kind == K_GUI_POPUP_ITEM && e.checked) {
            // The tick is centred in the check column and drawn as two strokes. With o = 10 it
            // runs from (p - 10, n) down to (p - 3, n + 7) and up to (p + 10, n - 8).
            const float p = x + 5 * s + m.check_w / 2, t = K_GUI_POPUP_MARK_THICKNESS * s;
            al_draw_line(p - o, n, p - 0.3f * o, n + 0.7f * o, color, t);
            al_draw_line(p - 0.3f * o, n + 0.7f * o, p + o, n - 0.8f * o, color, t);
        }
        if (font && e.label)
            _draw_text(font, color, x + K_GUI_POPUP_TEXT_X * s + m.check_w, yi + K_GUI_POPUP_TEXT_Y * s, 0, e.label);
        if (e.kind == K_GUI_POPUP_SUBMENU) {
            // The arrow points right, with its tip half a mark beyond q: for o = 10 it spans q -
            // 10 to q + 5 and is 20 high, centred on the band.
            const float q = x + W - K_GUI_POPUP_ARROW_X * s;
            al_draw_filled_triangle(q - o, n - o, q - o, n + o, q + o / 2, n, color);
        }
    }
}
