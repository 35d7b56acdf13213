/* Drop menu entries, opening and closing, and the open list's width: see k_gui_dropmenu.h. */
#include "k_gui_dropmenu.h"

#include "k_gui_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Common gate of the functions below: resolves the id anew and gives null for an unknown id,
// another widget kind or missing data, so a caller needs just one test. The optional out parameter
// is written only on success.
K_GUI_DROPMENU_DATA *menu(K_GUI_CTX *ctx, int id, K_GUI_WIDGET **widget = nullptr) {
    __k_assert(ctx, return nullptr);
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt || wgt->type != K_GUI_KIND_DROPMENU || !wgt->data) return nullptr;
    if (widget) *widget = wgt;
    return static_cast<K_GUI_DROPMENU_DATA *>(wgt->data);
}

}  // namespace

// Ensures room for one more entry and returns 1, or returns 0 with the old array, count and
// capacity untouched.
int _dropmenu_entries_grow(K_GUI_DROPMENU_DATA *dd) {
    __k_assert(dd, return 0);
    if (dd->count < dd->capacity) return 1;
    // Checked before doubling, so cap times the entry size cannot wrap around. The count limit
    // exists because entry indices are handed out as int.
    if (dd->capacity > SIZE_MAX / 2 / sizeof(K_GUI_DROPMENU_ENTRY) || dd->count >= static_cast<size_t>(INT_MAX))
        return 0;
    const size_t cap = dd->capacity ? dd->capacity * 2 : K_GUI_DROPMENU_FIRST_ENTRIES;
    K_GUI_DROPMENU_ENTRY *tmp = nullptr;
    K_ALLOC(tmp, K_GUI_DROPMENU_ENTRY, cap);
    if (!tmp) return 0;
    // The old array is freed only after its entries are copied. Pointers into entries do not
    // survive a growth, so callers must fetch them again.
    if (dd->entries && dd->count) memcpy(tmp, dd->entries, dd->count * sizeof *tmp);
    free(dd->entries);
    dd->entries = tmp;
    dd->capacity = cap;
    return 1;
}

int k_gui_dropmenu_add_entry(K_GUI_CTX *ctx, int id, const char *label, int value, K_GUI_PICK_FN on_pick,
                             void *user_data) {
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd || !_dropmenu_entries_grow(dd)) return -1;
    K_GUI_DROPMENU_ENTRY &e = dd->entries[dd->count];
    // A slot may hold an entry from before a clear, which lowers the count but keeps the array.
    // Resetting it stops old dynamic and separator marks from showing up on the new entry.
    e = K_GUI_DROPMENU_ENTRY{};
    k_gui_copy_text(e.label, sizeof e.label, label);
    e.value = value;
    e.on_pick = on_pick;
    e.on_pick_data = user_data;
    ctx->dirty = 1;
    return static_cast<int>(dd->count++);
}

// Adds an ordinary entry and then marks it, so it can be dropped later by
// k_gui_dropmenu_clear_dynamic while the unmarked ones stay.
int k_gui_dropmenu_add_dynamic_entry(K_GUI_CTX *ctx, int id, const char *label, int value,
                                     K_GUI_PICK_FN on_pick, void *user_data) {
    const int index = k_gui_dropmenu_add_entry(ctx, id, label, value, on_pick, user_data);
    if (index < 0) return -1;
    K_GUI_WIDGET *wgt = k_gui_get_widget(ctx, id);
    if (!wgt) {
        k_log(LOG_ERR, "Invalid NULL widget for ctx %p widget_id %d", static_cast<void *>(ctx), id);
        return -1;
    }
    if (!wgt->data) {
        k_log(LOG_ERR, "Widget has NULL data for ctx %p widget_id %d", static_cast<void *>(ctx), id);
        return -1;
    }
    static_cast<K_GUI_DROPMENU_DATA *>(wgt->data)->entries[index].dynamic = 1;
    return index;
}

int k_gui_dropmenu_add_separator(K_GUI_CTX *ctx, int id) {
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd || dd->count == 0) return -1;
    // The separator is a mark on the last entry and not an entry of its own, so count and indices
    // do not change, and an empty menu has nothing to mark.
    dd->entries[dd->count - 1].separator = 1;
    ctx->dirty = 1;
    return static_cast<int>(dd->count - 1);
}

void k_gui_dropmenu_set_entry_label(K_GUI_CTX *ctx, int id, int index, const char *label) {
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd || !label || index < 0 || static_cast<size_t>(index) >= dd->count) return;
    k_gui_copy_text(dd->entries[index].label, sizeof dd->entries[index].label, label);
    ctx->dirty = 1;
}

// Moves the static entries to the front in their old order and cuts the count behind them: A, d1,
// B, d2 becomes A, B with count 2. The index of a static entry can therefore change.
void k_gui_dropmenu_clear_dynamic(K_GUI_CTX *ctx, int id) {
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd) return;
    K_GUI_DROPMENU_ENTRY *end = dd->entries ? std::stable_partition(dd->entries, dd->entries + dd->count,
                                                                    [](const K_GUI_DROPMENU_ENTRY &e) {
                                                                        return e.dynamic == 0;
                                                                    })
                                            : nullptr;
    dd->count = dd->entries ? static_cast<size_t>(end - dd->entries) : 0;
    if (dd->count > 0) {
        const int m = dd->max_visible > 0 ? dd->max_visible : K_GUI_DROPMENU_DEFAULT_VISIBLE;
        // Keeps the scroll position within the shorter list: 12 entries with 8 visible allow a
        // first entry of at most 4. With 8 or fewer the limit is 0.
        const int last_first = std::max(0, static_cast<int>(dd->count) - m);
        if (dd->first_visible > last_first) dd->first_visible = last_first;
    } else {
        dd->first_visible = 0;
    }
    ctx->dirty = 1;
}

void k_gui_dropmenu_clear(K_GUI_CTX *ctx, int id) {
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd) return;
    dd->count = 0;
    dd->first_visible = 0;
    ctx->dirty = 1;
}

int k_gui_dropmenu_get_count(K_GUI_CTX *ctx, int id) {
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    return dd ? static_cast<int>(dd->count) : 0;
}

void k_gui_dropmenu_set_label(K_GUI_CTX *ctx, int id, const char *label) {
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd) return;
    k_gui_copy_text(dd->label, sizeof dd->label, label);
    ctx->dirty = 1;
}

void k_gui_dropmenu_set_flags(K_GUI_CTX *ctx, int id, int flags) {
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd) return;
    dd->flags = flags;
    ctx->dirty = 1;
}

// Keeps at most one list open by holding each widget's open flag and the context's open ids in
// step. Returns the resulting state, 1 for open and 0 for closed or failed.
int k_gui_dropmenu_set_open(K_GUI_CTX *ctx, int id, int open) {
    __k_assert(ctx, return 0);
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd) {
        k_log(LOG_ERR, "k_gui_dropmenu_set_open: %d is not a dropmenu", id);
        return 0;
    }
    if (!open) {
        dd->open = 0;
        // Cleared only if this menu is the recorded one; closing some other menu must not forget
        // the list that is really open.
        if (ctx->open_dropmenu == id) ctx->open_dropmenu = -1;
        ctx->dirty = 1;
        return 0;
    }
    // An open combo box is closed first. Its id is reset even when the widget no longer resolves,
    // so no stale id remains.
    if (ctx->open_combobox >= 0) {
        K_GUI_WIDGET *combo = k_gui_get_widget(ctx, ctx->open_combobox);
        if (combo && combo->type == K_GUI_KIND_COMBOBOX && combo->data)
            static_cast<K_GUI_COMBOBOX_DATA *>(combo->data)->open = 0;
        ctx->open_combobox = -1;
    }
    if (ctx->open_dropmenu >= 0 && ctx->open_dropmenu != id) {
        if (K_GUI_DROPMENU_DATA *other = menu(ctx, ctx->open_dropmenu)) other->open = 0;
    }
    dd->open = 1;
    ctx->open_dropmenu = id;
    dd->first_visible = 0;
    dd->hover_item = -1;
    // Called after the menu is fully marked as open and scrolled to its start, so the callback can
    // fill in entries for the list about to be shown.
    if (dd->on_open) dd->on_open(id, dd->on_open_data);
    ctx->dirty = 1;
    return 1;
}

int k_gui_dropmenu_is_open(K_GUI_CTX *ctx, int id) {
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    return dd ? dd->open != 0 : 0;
}

// The open list is at least as wide as the widget and grows to its longest label. A widget of 100
// with a label of 120 and a padding of 8 gives 120 + 16 = 136 when no scroll reserve is needed.
float k_gui_dropmenu_get_width(K_GUI_CTX *ctx, int id) {
    K_GUI_WIDGET *wgt = nullptr;
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id, &wgt);
    if (!dd) return 0.0f;
    const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
    float width = wgt->w;
    if (!font || dd->count == 0) return width;
    const float reserve = static_cast<int>(dd->count) > dd->max_visible
                              ? std::max(K_GUI_DROPMENU_SCROLL_RESERVE, ctx->style.scrollbar_size)
                              : 0.0f;
    for (size_t i = 0; i < dd->count; i++) {
        const float w = _text_width(font, dd->entries[i].label) + 2 * ctx->style.item_text_padding + reserve;
        width = std::max(width, w);
    }
    return width;
}

// Runs the callback while the menu is still marked open and closes it afterwards, so a callback
// that reopens this same menu does not keep it open. Returns 0 without calling anything for a bad
// id or index.
int _dropmenu_pick(K_GUI_CTX *ctx, int id, int index) {
    K_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd || index < 0 || static_cast<size_t>(index) >= dd->count) return 0;
    /* Copied first: the callback may rebuild the entries. */
    const K_GUI_DROPMENU_ENTRY entry = dd->entries[index];
    if (entry.on_pick) entry.on_pick(id, index, entry.value, entry.on_pick_data);
    // Looked up again because the callback may have deleted the widget, which would leave the
    // earlier pointer dangling.
    if ((dd = menu(ctx, id)) != nullptr) dd->open = 0;
    // A different menu opened by the callback has its own id here and stays open.
    if (ctx->open_dropmenu == id) ctx->open_dropmenu = -1;
    ctx->dirty = 1;
    return 1;
}
