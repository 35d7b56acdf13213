/* The key/value table composite: see k_gui_kvtable.h. */
#include "k_gui_kvtable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "k_gui_ops.h"
#include "k_gui_values.h"

namespace {

#define GLYPH_MOVE_UP 1
#define GLYPH_MOVE_DOWN 2
#define GLYPH_ADD 5
#define GLYPH_REMOVE 7
#define GLYPH_DUPLICATE 8

// Every entry point that takes a slot number runs it through here, which is why the -1 that
// slot_of returns for an unknown button is harmless: it fails this test like any slot past the
// end. A slot that passes may still be free, so callers that need a shown row check active as
// well.
bool valid_slot(const K_GUI_KVTABLE *table, int slot) { return table && slot >= 0 && slot < table->slot_count; }

void place(K_GUI_CTX *ctx, int id, float x, float y, float w, float h) { k_gui_widget_set_rect(ctx, id, x, y, w, h); }

void show(K_GUI_CTX *ctx, int id, bool visible) { k_gui_widget_set_visible(ctx, id, visible ? 1 : 0); }

// Covers all eight widgets of the row whatever columns or buttons are switched on. The layout
// skips free slots, so this is what takes a removed row off the window; the widgets themselves
// stay and wait for the slot to be used again.
void show_row(K_GUI_KVTABLE *table, const K_GUI_KVTABLE_ROW_IDS &r, bool visible) {
    for (int id : {r.key, r.value, r.description, r.enabled, r.remove, r.move_up, r.move_down, r.duplicate})
        show(table->ctx, id, visible);
}

/* The slot whose button of that kind has the id, among the shown rows; -1 none. */
int slot_of(const K_GUI_KVTABLE *table, int widget_id, int K_GUI_KVTABLE_ROW_IDS::*button) {
    for (int s = 0; s < table->slot_count; s++)
        if (table->rows[s].active && table->rows[s].*button == widget_id) return s;
    return -1;
}

// Slots in ascending order, which is also the order of the rows from top to bottom. A row's
// position on screen is therefore its index in this list, not its slot number: with slots 0 and 2
// active, slot 2 is the second row.
std::vector<int> active_slots(const K_GUI_KVTABLE *table) {
    std::vector<int> slots;
    for (int s = 0; s < table->slot_count; s++)
        if (table->rows[s].active) slots.push_back(s);
    return slots;
}

// A null text empties the field, so rows can be written from records whose texts are null.
void set_text(K_GUI_CTX *ctx, int id, const char *text) { k_gui_textarea_set_text(ctx, id, text ? text : ""); }

void move_up_clicked(int widget_id, void *data) {
    auto *table = static_cast<K_GUI_KVTABLE *>(data);
    k_gui_kvtable_move_row(table, slot_of(table, widget_id, &K_GUI_KVTABLE_ROW_IDS::move_up), -1);
}

void move_down_clicked(int widget_id, void *data) {
    auto *table = static_cast<K_GUI_KVTABLE *>(data);
    k_gui_kvtable_move_row(table, slot_of(table, widget_id, &K_GUI_KVTABLE_ROW_IDS::move_down), 1);
}

void duplicate_clicked(int widget_id, void *data) {
    auto *table = static_cast<K_GUI_KVTABLE *>(data);
    k_gui_kvtable_duplicate_row(table, slot_of(table, widget_id, &K_GUI_KVTABLE_ROW_IDS::duplicate));
}

// The new row starts empty and enabled; where it appears depends on which slot is free, see the
// search in k_gui_kvtable_add_row.
void add_clicked(int, void *data) { k_gui_kvtable_add_row(static_cast<K_GUI_KVTABLE *>(data), "", "", "", 1); }

// Applied to a slot when it is made and to all slots, free ones too, when the tool button mode
// changes, so a slot that is used again later already has the right look.
void set_remove_look(K_GUI_KVTABLE *table, int id) {
    k_gui_button_set_glyph(table->ctx, id, table->tool_buttons ? GLYPH_REMOVE : 0);
    k_gui_widget_set_tooltip(table->ctx, id, table->tool_buttons ? "Remove" : nullptr);
}

/* A new slot's widgets; false (nothing counted) when one cannot be made. */
bool make_slot(K_GUI_KVTABLE *table, K_GUI_KVTABLE_ROW_IDS *r) {
    K_GUI_CTX *ctx = table->ctx;
    const int w = table->window;
    // The positions and the width of 100 are only provisional: the layout that follows a
    // successful add gives each widget its real rectangle. The side is kept at 1 or more even when
    // the row height is smaller than the shrink.
    const float m = table->margin, side = std::max(1.0f, table->row_height - K_GUI_KVTABLE_CELL_SHRINK);
    r->key = k_gui_add_textarea(ctx, w, m, m, 100, side, 0, K_GUI_KVTABLE_KEY_MAX, nullptr, nullptr);
    r->value = k_gui_add_textarea(ctx, w, m, m, 100, side, 0, K_GUI_KVTABLE_VALUE_MAX, nullptr, nullptr);
    r->description = k_gui_add_textarea(ctx, w, m, m, 100, side, 0, K_GUI_KVTABLE_DESC_MAX, nullptr, nullptr);
    r->enabled = k_gui_add_checkbox(ctx, w, "", m, m, side, side, 1, nullptr, nullptr);
    r->remove = k_gui_add_button(ctx, w, "x", m, m, side, side, K_GUI_SHAPE_SQUARE, _kvtable_remove_clicked, table);
    r->move_up = k_gui_add_button(ctx, w, "Move up", m, m, side, side, K_GUI_SHAPE_SQUARE, move_up_clicked, table);
    r->move_down = k_gui_add_button(ctx, w, "Move down", m, m, side, side, K_GUI_SHAPE_SQUARE, move_down_clicked, table);
    r->duplicate = k_gui_add_button(ctx, w, "Duplicate", m, m, side, side, K_GUI_SHAPE_SQUARE, duplicate_clicked, table);
    // All eight ids are checked before any glyph, tooltip or placeholder is set, so the calls
    // below work on a complete row.
    if (r->key < 0 || r->value < 0 || r->description < 0 || r->enabled < 0 || r->remove < 0 || r->move_up < 0 ||
        r->move_down < 0 || r->duplicate < 0)
        return false;
    k_gui_button_set_glyph(ctx, r->move_up, GLYPH_MOVE_UP);
    k_gui_button_set_glyph(ctx, r->move_down, GLYPH_MOVE_DOWN);
    k_gui_button_set_glyph(ctx, r->duplicate, GLYPH_DUPLICATE);
    k_gui_widget_set_tooltip(ctx, r->move_up, "Move up");
    k_gui_widget_set_tooltip(ctx, r->move_down, "Move down");
    k_gui_widget_set_tooltip(ctx, r->duplicate, "Duplicate");
    set_remove_look(table, r->remove);
    k_gui_textarea_set_placeholder(ctx, r->key, table->key_placeholder);
    k_gui_textarea_set_placeholder(ctx, r->value, table->value_placeholder);
    return true;
}

// Unhooks a button only while its click data is still this table, so a button that has since been
// given to another owner keeps its handler.
void clear_click(K_GUI_CTX *ctx, int id, const void *table) {
    auto *bd = _widget_kind_data<K_GUI_BUTTON_DATA>(ctx, id, K_GUI_KIND_BUTTON);
    if (bd && bd->on_click_data == table) {
        bd->on_click = nullptr;
        bd->on_click_data = nullptr;
    }
}

// The same ownership test as clear_click, for the change callback of a divider.
void clear_split(K_GUI_CTX *ctx, int id, const void *table) {
    auto *sp = _widget_kind_data<K_GUI_SPLITPANE_DATA>(ctx, id, K_GUI_KIND_SPLITPANE);
    if (sp && sp->on_change_data == table) {
        sp->on_change = nullptr;
        sp->on_change_data = nullptr;
    }
}

char *dup_or_null(const char *text) { return text ? strdup(text) : nullptr; }

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Making and changing                                                                         */

K_GUI_KVTABLE *k_gui_kvtable_create(K_GUI_CTX *ctx, int window, float row_height, float margin,
                                    K_GUI_KVTABLE_REMOVE_FN fn, void *user_data) {
    if (!ctx) return nullptr;
    K_GUI_KVTABLE *table = nullptr;
    // The slot count, active count, tool button flag, fractions and placeholders are not set in
    // this function although the layout and the first added row read them, so the record has to
    // come back zeroed.
    if (!K_ALLOC(table, K_GUI_KVTABLE, 1)) return nullptr;
    table->ctx = ctx;
    table->window = window;
    table->row_height = row_height;
    table->margin = margin;
    table->header_gap = K_GUI_KVTABLE_HEADER_GAP;
    // The window size at creation is the reference for scaling: the layout divides the current
    // size by it. If the window is not found the reference stays unset and the layout uses a scale
    // of 1.
    if (const K_GUI_WINDOW *win = k_gui_get_window(ctx, window)) {
        table->ref_w = win->w;
        table->ref_h = win->h;
    }
    table->on_remove = fn;
    table->user_data = user_data;
    table->show_value = table->show_description = table->show_enabled = 1;
    const float side = std::max(1.0f, row_height - K_GUI_KVTABLE_CELL_SHRINK);
    // Both dividers are made up front with a provisional ratio of 0.5; the layout shows one, both
    // or neither depending on the number of columns and sets their limits and ratios.
    table->divider1 = k_gui_add_splitpane(ctx, window, margin, margin, 100, row_height, 0, 0.5f,
                                          _kvtable_divider1_moved, table);
    table->divider2 = k_gui_add_splitpane(ctx, window, margin, margin, 100, row_height, 0, 0.5f,
                                          _kvtable_divider2_moved, table);
    const float lh = K_GUI_KVTABLE_LABEL_H;
    table->label_key = k_gui_add_label(ctx, window, "Key", margin, margin, 100, lh, K_GUI_ALIGN_LEFT);
    table->label_value = k_gui_add_label(ctx, window, "Value", margin, margin, 100, lh, K_GUI_ALIGN_LEFT);
    table->label_description = k_gui_add_label(ctx, window, "Description", margin, margin, 100, lh, K_GUI_ALIGN_LEFT);
    table->label_on = k_gui_add_label(ctx, window, "On", margin, margin, side, lh, K_GUI_ALIGN_LEFT);
    table->add_button =
        k_gui_add_button(ctx, window, "+", margin, margin, K_GUI_KVTABLE_ADD_W, side, K_GUI_SHAPE_ROUNDED, add_clicked, table);
    // Must come after all the shared widgets exist, since it places them by the ids stored above.
    k_gui_kvtable_layout(table);
    return table;
}

// Takes the lowest free slot before making a new one, and returns the slot or -1 when the table is
// full or a widget cannot be made. Since rows show in slot order, a new row is not always last:
// with slots 0, 1 and 2 made and 1 removed, the next row lands in slot 1, between the other two.
int k_gui_kvtable_add_row(K_GUI_KVTABLE *table, const char *key, const char *value, const char *description,
                          int enabled) {
    if (!table) return -1;
    int slot = -1;
    for (int s = 0; s < table->slot_count && slot < 0; s++)
        if (!table->rows[s].active) slot = s;
    if (slot >= 0) {
        const K_GUI_KVTABLE_ROW_IDS &r = table->rows[slot];
        // The layout never shows the key field or the remove button, so a slot that was hidden by
        // a removal needs them shown here. Columns that are switched off are hidden again by the
        // layout below.
        for (int id : {r.key, r.value, r.description, r.enabled, r.remove}) show(table->ctx, id, true);
        for (int id : {r.move_up, r.move_down, r.duplicate}) show(table->ctx, id, table->tool_buttons != 0);
    } else {
        if (table->slot_count >= K_GUI_KVTABLE_MAX_ROWS) return -1;
        K_GUI_KVTABLE_ROW_IDS ids{};
        if (!make_slot(table, &ids)) return -1;
        // The count grows only after all widgets of the slot were made, so slots below slot_count
        // hold valid ids. Removing a row does not lower it, which bounds the table at
        // K_GUI_KVTABLE_MAX_ROWS slots.
        slot = table->slot_count++;
        table->rows[slot] = ids;
    }
    K_GUI_KVTABLE_ROW_IDS &r = table->rows[slot];
    set_text(table->ctx, r.key, key);
    set_text(table->ctx, r.value, value);
    set_text(table->ctx, r.description, description);
    k_gui_checkbox_set_checked(table->ctx, r.enabled, enabled ? 1 : 0);
    // Set before the layout and the arrow update, because both pass over slots that are not
    // active.
    r.active = 1;
    table->active_count++;
    k_gui_kvtable_layout(table);
    if (table->tool_buttons) k_gui_kvtable_update_arrows(table);
    return slot;
}

// Frees the slot but keeps its widgets and their texts; the next add writes new contents over
// them. Removing a free slot does nothing, so active_count cannot be lowered twice for one row.
// The rows below move up in the layout, and the arrows are updated since the first or last row may
// have changed.
void _kvtable_remove_row(K_GUI_KVTABLE *table, int slot) {
    if (!valid_slot(table, slot) || !table->rows[slot].active) return;
    show_row(table, table->rows[slot], false);
    table->rows[slot].active = 0;
    table->active_count--;
    k_gui_kvtable_layout(table);
    if (table->tool_buttons) k_gui_kvtable_update_arrows(table);
}

void k_gui_kvtable_remove_row(K_GUI_KVTABLE *table, int slot) { _kvtable_remove_row(table, slot); }

void _kvtable_remove_clicked(int widget_id, void *data) {
    auto *table = static_cast<K_GUI_KVTABLE *>(data);
    if (!table) return;
    const int slot = slot_of(table, widget_id, &K_GUI_KVTABLE_ROW_IDS::remove);
    if (slot < 0) return;
    // The row is gone before the callback runs, so the callback sees the new count. It receives
    // the slot number, which the next add may hand out again. Nothing here uses the table after
    // the callback returns.
    _kvtable_remove_row(table, slot);
    if (table->on_remove) table->on_remove(slot, table->user_data);
}

// Hides the rows directly instead of calling _kvtable_remove_row for each, so the layout runs
// once. The on_remove callback is not called, and the slots stay available for new rows.
void k_gui_kvtable_clear(K_GUI_KVTABLE *table) {
    if (!table) return;
    for (int s = 0; s < table->slot_count; s++) {
        if (!table->rows[s].active) continue;
        show_row(table, table->rows[s], false);
        table->rows[s].active = 0;
    }
    table->active_count = 0;
    k_gui_kvtable_layout(table);
}

// Switching a column off only hides its widgets: the texts and check marks stay, and move,
// duplicate and _kvtable_read_row still carry them. The key column cannot be switched off.
void k_gui_kvtable_set_columns(K_GUI_KVTABLE *table, int value, int description, int enabled) {
    if (!table) return;
    table->show_value = value ? 1 : 0;
    table->show_description = description ? 1 : 0;
    table->show_enabled = enabled ? 1 : 0;
    k_gui_kvtable_layout(table);
}

void k_gui_kvtable_set_tool_buttons(K_GUI_KVTABLE *table, int flag) {
    if (!table) return;
    table->tool_buttons = flag ? 1 : 0;
    for (int s = 0; s < table->slot_count; s++) set_remove_look(table, table->rows[s].remove);
    k_gui_button_set_glyph(table->ctx, table->add_button, table->tool_buttons ? GLYPH_ADD : 0);
    k_gui_widget_set_tooltip(table->ctx, table->add_button, table->tool_buttons ? "Add row" : nullptr);
    // This shows or hides the move and duplicate buttons of the active rows and narrows the text
    // columns to make room. The arrows are then updated because they are not maintained while the
    // mode is off.
    k_gui_kvtable_layout(table);
    if (table->tool_buttons) k_gui_kvtable_update_arrows(table);
}

// The texts in out are copies that the caller releases with _kvtable_row_free. Out is reset first,
// so it can be freed even when the slot is invalid. The result is the check mark, so 0 can mean an
// unchecked row as well as a bad slot; a text that could not be copied is left null.
int _kvtable_read_row(K_GUI_KVTABLE *table, int slot, K_GUI_KVTABLE_ROW *out) {
    if (!out) return 0;
    *out = K_GUI_KVTABLE_ROW{};
    if (!valid_slot(table, slot)) return 0;
    const K_GUI_KVTABLE_ROW_IDS &r = table->rows[slot];
    out->key = dup_or_null(k_gui_textarea_get_text(table->ctx, r.key));
    out->value = dup_or_null(k_gui_textarea_get_text(table->ctx, r.value));
    out->description = dup_or_null(k_gui_textarea_get_text(table->ctx, r.description));
    out->on = k_gui_checkbox_is_checked(table->ctx, r.enabled);
    return out->on;
}

// Overwrites the widgets of a slot and leaves the record with the caller. It does not look at
// active, so callers choose the slots.
void _kvtable_write_row(K_GUI_KVTABLE *table, int slot, const K_GUI_KVTABLE_ROW *row) {
    if (!valid_slot(table, slot) || !row) return;
    const K_GUI_KVTABLE_ROW_IDS &r = table->rows[slot];
    set_text(table->ctx, r.key, row->key);
    set_text(table->ctx, r.value, row->value);
    set_text(table->ctx, r.description, row->description);
    k_gui_checkbox_set_checked(table->ctx, r.enabled, row->on ? 1 : 0);
}

// Resets the record after freeing, so a second call on it does nothing.
void _kvtable_row_free(K_GUI_KVTABLE_ROW *row) {
    if (!row) return;
    free(row->key);
    free(row->value);
    free(row->description);
    *row = K_GUI_KVTABLE_ROW{};
}

// An empty field is a non-null empty string and counts as complete; a null means the text could
// not be read or copied, and writing it back would wipe the field.
static bool row_complete(const K_GUI_KVTABLE_ROW &row) { return row.key && row.value && row.description; }

// Swaps the contents of two rows; the slots and their widgets stay where they are. Only the sign
// of direction counts. Free slots are stepped over: with slots 0 and 2 active, moving slot 0 down
// swaps it with slot 2 and returns 2. Returns -1 at either end of the table. The arrows need no
// update because the same slots stay active.
int k_gui_kvtable_move_row(K_GUI_KVTABLE *table, int slot, int direction) {
    if (!valid_slot(table, slot) || !table->rows[slot].active || direction == 0) return -1;
    const int step = direction > 0 ? 1 : -1;
    int other = slot + step;
    while (other >= 0 && other < table->slot_count && !table->rows[other].active) other += step;
    if (other < 0 || other >= table->slot_count) return -1;
    K_GUI_KVTABLE_ROW a, b;
    _kvtable_read_row(table, slot, &a);
    _kvtable_read_row(table, other, &b);
    // Both rows are copied in full before either is written, so running out of memory leaves both
    // as they were.
    const bool ok = row_complete(a) && row_complete(b);
    if (ok) {
        _kvtable_write_row(table, slot, &b);
        _kvtable_write_row(table, other, &a);
    } else {
        k_log(LOG_ERR, "k_gui_kvtable_move_row: out of memory moving row %d", slot);
    }
    _kvtable_row_free(&a);
    _kvtable_row_free(&b);
    return ok ? other : -1;
}

int k_gui_kvtable_duplicate_row(K_GUI_KVTABLE *table, int slot) {
    if (!valid_slot(table, slot) || !table->rows[slot].active) return -1;
    /* Rows show in slot order and the free slot a new row takes may lie before this one, so the
       contents from here on shift through the slots instead of the copy going into the new slot. */
    const std::vector<int> before = active_slots(table);
    // Value-initialised, so the clean-up loop at the end can free each entry whatever happened
    // before it.
    std::vector<K_GUI_KVTABLE_ROW> contents(before.size());
    bool ok = true;
    // All rows are copied before one is added, so a failed copy leaves the table unchanged.
    for (size_t i = 0; i < before.size(); i++) {
        _kvtable_read_row(table, before[i], &contents[i]);
        ok = ok && row_complete(contents[i]);
    }
    const size_t position = static_cast<size_t>(std::find(before.begin(), before.end(), slot) - before.begin());
    int result = -1;
    if (!ok) {
        k_log(LOG_ERR, "k_gui_kvtable_duplicate_row: out of memory copying row %d", slot);
    } else if (k_gui_kvtable_add_row(table, "", "", "", 1) >= 0) {
        K_GUI_KVTABLE_ROW copy = contents[position];
        // Contents now has one entry more than before, matching the one slot that the add made
        // active. Example: A, B, C in slots 0, 2, 3 with slot 1 free, duplicating slot 2. The
        // position is 1, contents become A, B, B, C, the active slots are 0, 1, 2, 3, and the copy
        // ends in slot 2, which is returned.
        contents.insert(contents.begin() + static_cast<long>(position) + 1, copy);
        const std::vector<int> after = active_slots(table);
        for (size_t i = 0; i < after.size(); i++) _kvtable_write_row(table, after[i], &contents[i]);
        contents.erase(contents.begin() + static_cast<long>(position) + 1); /* the copy shares its texts */
        result = after[position + 1];
    }
    for (K_GUI_KVTABLE_ROW &row : contents) _kvtable_row_free(&row);
    return result;
}

void k_gui_kvtable_set_placeholders(K_GUI_KVTABLE *table, const char *key_placeholder, const char *value_placeholder) {
    if (!table) return;
    // Both copies are made before the old ones are released, so when memory runs out the previous
    // pair stays in use.
    char *key = dup_or_null(key_placeholder), *value = dup_or_null(value_placeholder);
    if ((key_placeholder && !key) || (value_placeholder && !value)) {
        k_log(LOG_ERR, "k_gui_kvtable_set_placeholders: out of memory");
        free(key);
        free(value);
        return;
    }
    free(table->key_placeholder);
    free(table->value_placeholder);
    table->key_placeholder = key;
    table->value_placeholder = value;
    // Updates the slots that exist, free ones included; slots made later take the stored texts in
    // make_slot.
    for (int s = 0; s < table->slot_count; s++) {
        k_gui_textarea_set_placeholder(table->ctx, table->rows[s].key, key ? key : "");
        k_gui_textarea_set_placeholder(table->ctx, table->rows[s].value, value ? value : "");
    }
}

void k_gui_kvtable_set_top(K_GUI_KVTABLE *table, float offset) {
    if (!table) return;
    table->top_offset = offset;
    k_gui_kvtable_layout(table);
}

// Counts shown rows, not slots, so it is no upper bound for slot numbers: with slot 0 removed, a
// single remaining row may be in slot 1.
int k_gui_kvtable_get_count(K_GUI_KVTABLE *table) { return table ? table->active_count : 0; }

void k_gui_kvtable_relayout(K_GUI_KVTABLE *table) { k_gui_kvtable_layout(table); }

// Takes the address of the caller's pointer and clears it, so a second call does nothing. The
// table frees its record and placeholders only.
void k_gui_kvtable_destroy(K_GUI_KVTABLE **table) {
    if (!table || !*table) return;
    K_GUI_KVTABLE *t = *table;
    /* The widgets stay in the context and would call back into the freed record. */
    for (int s = 0; s < t->slot_count; s++) {
        const K_GUI_KVTABLE_ROW_IDS &r = t->rows[s];
        for (int id : {r.remove, r.move_up, r.move_down, r.duplicate}) clear_click(t->ctx, id, t);
    }
    clear_click(t->ctx, t->add_button, t);
    clear_split(t->ctx, t->divider1, t);
    clear_split(t->ctx, t->divider2, t);
    free(t->key_placeholder);
    free(t->value_placeholder);
    free(t);
    *table = nullptr;
}

/* ------------------------------------------------------------------------------------------ */
/* Layout                                                                                      */

void k_gui_kvtable_layout(K_GUI_KVTABLE *table) {
    // Recomputes all rectangles from the window size and the table's fields, so it can be run any
    // number of times; the functions here that change rows, columns or offsets end up calling it.
    // With no window it does nothing.
    if (!table) return;
    K_GUI_CTX *ctx = table->ctx;
    const K_GUI_WINDOW *win = k_gui_get_window(ctx, table->window);
    if (!win) return;
    const float W = win->w, H = win->h;
    // Widths always follow the window width. Heights follow only when the window scales its
    // widgets, by policy or when detached with the scale flag; otherwise rows keep their height
    // and a taller window just leaves more space.
    const float sx = table->ref_w > 0 ? W / table->ref_w : 1;
    const float g = K_GUI_KVTABLE_GAP * sx;
    const bool scale_y = table->ref_h > 0 && (win->resize_policy == K_GUI_RESIZE_POLICY_SCALE ||
                                              (win->native_display && (win->detach_flags & K_GUI_DETACH_SCALE_WIDGETS)));
    const float sy = scale_y ? H / table->ref_h : 1;
    const float L = scale_y ? std::max(1.0f, K_GUI_KVTABLE_LABEL_H * sy) : K_GUI_KVTABLE_LABEL_H;
    const float v = K_GUI_KVTABLE_CELL_SHRINK * sy;
    const float m = table->margin * sx;
    const float P = table->row_height * sy;
    const float bw = std::max(1.0f, table->row_height * sx - K_GUI_KVTABLE_CELL_SHRINK * sx);
    const float ch = std::max(1.0f, table->row_height * sy - v);
    const int D = 1 + table->show_value + table->show_description;
    const float on = table->show_enabled ? bw + g : 0;
    const float arr = table->tool_buttons ? 3 * (bw + g) : 0;
    // T is the width left for the text columns after the fixed ones. With a width of 600, m 10, bw
    // 26, g 4, the check box and the tool buttons shown: on is 30, arr is 90, and T is 580 - 150 =
    // 430. The remove button then spans 564 to 590, ending exactly at the right margin.
    const float T = std::max(0.0f, std::max(0.0f, W - 2 * m) - (on + g + bw + arr));

    float *f = table->fractions;
    // A change in the number of columns shares the width equally again. Swapping value for
    // description keeps the count at two, so the split survives.
    if (table->fraction_count != D) {
        for (int i = 0; i < 3; i++) f[i] = i < D ? 1.0f / static_cast<float>(D) : 0.0f;
        table->fraction_count = D;
    }
    // The smallest share of T a column may have. The cap keeps all minimums together at 0.9 or
    // less, so the clamps below can be met and the dividers can still move: with three columns,
    // 0.4 would ask for 1.2 and becomes 0.3.
    float r = T > 0 ? K_GUI_KVTABLE_MIN_COLUMN * sx / T : 0.1f;
    if (r * static_cast<float>(D) > 0.9f) r = 0.9f / static_cast<float>(D);
    const float hg = K_GUI_KVTABLE_HALF_GAP * sx;

    // With a single column these defaults stand: the key column takes all of T.
    float cx[3] = {m, m, m}, cw[3] = {T, 1, 1};
    float a = f[0], b = 1;
    if (D == 3) {
        // Here a and b are the divider positions as shares of T, b being the sum of the first two
        // fractions. Clamping b first leaves room for the third column, then a is kept at least r
        // below b. With T 400, hg 2, r 0.1 and fractions 0.5, 0.3, 0.2, a is 0.5 and b is 0.8,
        // giving widths of 198, 116 and 78 with a gap of 4 around each divider.
        b = std::min(f[0] + f[1], 1 - r);
        a = std::min(std::max(f[0], r), b - r);
        // The clamped shares are stored, so a narrow window can change the split for good: with
        // two columns, a first share of 0.1 raised to an r of 0.2 stays 0.2 when the window grows
        // again.
        f[0] = a, f[1] = b - a, f[2] = 1 - b;
        cw[0] = a * T - hg;
        cx[1] = m + a * T + hg, cw[1] = (b - a) * T - 2 * hg;
        cx[2] = m + b * T + hg, cw[2] = (1 - b) * T - hg;
    } else if (D == 2) {
        a = std::min(std::max(f[0], r), 1 - r);
        f[0] = a, f[1] = 1 - a;
        cw[0] = a * T - hg;
        cx[1] = m + a * T + hg, cw[1] = (1 - a) * T - hg;
    }
    for (float &w : cw) w = std::max(1.0f, w);
    // Without the value column the description moves into the second place, so cx and cw hold two
    // used entries when D is 2.
    const int value_col = 1, description_col = table->show_value ? 2 : 1;
    const float on_x = m + T + g;

    const float hy = sy * (table->top_offset + table->margin);
    place(ctx, table->label_key, cx[0], hy, cw[0], L);
    show(ctx, table->label_value, table->show_value);
    if (table->show_value) place(ctx, table->label_value, cx[value_col], hy, cw[value_col], L);
    show(ctx, table->label_description, table->show_description);
    if (table->show_description)
        place(ctx, table->label_description, cx[description_col], hy, cw[description_col], L);
    show(ctx, table->label_on, table->show_enabled);
    if (table->show_enabled) place(ctx, table->label_on, on_x, hy, bw, L);

    float y = hy + table->header_gap * sy;
    for (int s = 0; s < table->slot_count; s++) {
        const K_GUI_KVTABLE_ROW_IDS &row = table->rows[s];
        // Free slots take no height, which closes the gap a removed row would leave. Their widgets
        // were hidden at removal.
        if (!row.active) continue;
        place(ctx, row.key, cx[0], y, cw[0], ch);
        show(ctx, row.value, table->show_value);
        if (table->show_value) place(ctx, row.value, cx[value_col], y, cw[value_col], ch);
        show(ctx, row.description, table->show_description);
        if (table->show_description) place(ctx, row.description, cx[description_col], y, cw[description_col], ch);
        show(ctx, row.enabled, table->show_enabled);
        if (table->show_enabled) place(ctx, row.enabled, on_x, y, bw, ch);
        // A running x that starts at the right edge of the check box column, or of the text
        // columns when that is off. Each shown tool button advances it by a gap and a width; the
        // remove button comes one gap after the last, so it sits correctly in both modes.
        float x = m + T + (table->show_enabled ? g + bw : 0);
        for (int id : {row.move_up, row.move_down, row.duplicate}) {
            show(ctx, id, table->tool_buttons);
            if (!table->tool_buttons) continue;
            x += g;
            place(ctx, id, x, y, bw, ch);
            x += bw;
        }
        place(ctx, row.remove, x + g, y, bw, ch);
        // Rows advance by the full row height while cells are lower by v, which is the space
        // between rows.
        y += P;
    }
    place(ctx, table->add_button, m, y, K_GUI_KVTABLE_ADD_W * sx, ch);

    // The dividers reach from the header to the bottom of the last row, but not over the add
    // button.
    const float S = std::max(1.0f, y - hy);
    const bool first = D >= 2 && T > 1, second = D == 3 && T > 1;
    show(ctx, table->divider1, first);
    if (first) {
        // Each divider spans the whole of T, the same width the column shares refer to, so its
        // ratio is directly a or b. The limits keep each neighbouring column at r or more: the
        // first divider stops r before the second, or before the right end when there are two
        // columns.
        place(ctx, table->divider1, m, hy, T, S);
        k_gui_splitpane_set_limits(ctx, table->divider1, r, (D == 3 ? b : 1) - r);
        k_gui_splitpane_set_ratio(ctx, table->divider1, a);
    }
    show(ctx, table->divider2, second);
    if (second) {
        place(ctx, table->divider2, m, hy, T, S);
        k_gui_splitpane_set_limits(ctx, table->divider2, r + a, 1 - r);
        k_gui_splitpane_set_ratio(ctx, table->divider2, b);
    }
}

// The first shown row cannot move up and the last cannot move down, judged by position among
// active slots. It must run after each change in which slots are active; a single row gets both
// arrows disabled.
void k_gui_kvtable_update_arrows(K_GUI_KVTABLE *table) {
    if (!table) return;
    const std::vector<int> slots = active_slots(table);
    for (size_t k = 0; k < slots.size(); k++) {
        k_gui_widget_set_enabled(table->ctx, table->rows[slots[k]].move_up, k > 0 ? 1 : 0);
        k_gui_widget_set_enabled(table->ctx, table->rows[slots[k]].move_down, k + 1 < slots.size() ? 1 : 0);
    }
}

void _kvtable_divider1_moved(int, float ratio, void *data) {
    auto *table = static_cast<K_GUI_KVTABLE *>(data);
    if (!table || table->fraction_count <= 1) return;
    // The sum of the first two shares is held fixed, so dragging the first divider leaves the
    // third column alone: 0.5, 0.3, 0.2 with a ratio of 0.6 becomes 0.6, 0.2, 0.2. With two
    // columns the sum is 1.
    const float c = table->fraction_count == 3 ? table->fractions[0] + table->fractions[1] : 1;
    table->fractions[0] = ratio;
    table->fractions[1] = c - ratio;
    k_gui_kvtable_layout(table);
}

void _kvtable_divider2_moved(int, float ratio, void *data) {
    auto *table = static_cast<K_GUI_KVTABLE *>(data);
    if (!table || table->fraction_count != 3) return;
    // The ratio is measured from the left of all columns, so the first share is subtracted to get
    // the second: with 0.5 first and a ratio of 0.7, the shares become 0.5, 0.2, 0.3. The key
    // column keeps its width.
    table->fractions[1] = ratio - table->fractions[0];
    table->fractions[2] = 1 - ratio;
    k_gui_kvtable_layout(table);
}
