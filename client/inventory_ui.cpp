/* The character and inventory window: the record, the layout and its widgets, and the drop
   dialog's controls. See inventory_ui.h. */
#include "inventory_ui.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "arrow.h"
#include "character_stats.h"
#include "clothes.h"
#include "config.h"
#include "gui_persist.h"
#include "hotbar_assign.h"
#include "icon_cache.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_gui_values.h"
#include "k_gui_views.h"
#include "k_log.h"
#include "loc_format.h"
#include "localization.h"
#include "potion.h"
#include "profile.h"
#include "scroll.h"
#include "server_view.h"
#include "stat_ui.h"
#include "ui_util.h"
#include "weapon.h"
#include "window_build.h"

namespace {

// Room for one label's text with its terminator; the snprintf calls cut a longer line instead of
// running past it.
constexpr size_t kLine = 160;
// kActionGap counts from one action's left edge to the next, so buttons 76 wide stand 6 pixels
// apart. These widths are plain pixels and do not grow with the font, unlike the measures taken
// from Layout.
constexpr float kActionW = 76, kActionGap = 82, kCenteredButtonW = 80; /* the actions hold "Équiper" */
constexpr float kHotbarButton = 22, kHotbarPitch = 26, kHotbarLabelW = 72;
// The plus button starts at P - 36 and is 24 wide, so it ends at P - 12, the same right margin as
// the full-width labels of the panel.
constexpr float kPlusW = 24, kPlusFromRight = 36;
constexpr float kScrollbarW = 12;
constexpr float kLockedLabelH = 20, kNameLabelH = 14, kSecondLineDy = 12;
// Offsets of the count below the first name line. They apply as long as the font's line height
// fits the 12 pixel step; build_cell derives others for a taller face.
constexpr float kCountOneLineDy = 14, kCountTwoLinesDy = 24;

/* The equipment rows: label key and English text. */
struct EquipRow {
    const char *key, *english;
};
// Indexed by row, and the row is also the EQUIP_SLOT_ value the code compares with. The order must
// therefore match those constants, with Head to Shield contiguous, because
// inventory_ui_equipped_id turns such a row into a clothes index by subtracting EQUIP_SLOT_HEAD.
const EquipRow kEquipRows[INVENTORY_UI_EQUIP_SLOTS] = {
    {"ui.inventory_ui.slot_melee", "Melee"}, {"ui.inventory_ui.slot_ranged", "Ranged"},
    {"ui.inventory_ui.slot_head", "Head"},   {"ui.inventory_ui.slot_chest", "Chest"},
    {"ui.inventory_ui.slot_legs", "Legs"},   {"ui.inventory_ui.slot_feet", "Feet"},
    {"ui.inventory_ui.slot_gloves", "Gloves"}, {"ui.inventory_ui.slot_belt", "Belt"},
    {"ui.inventory_ui.slot_shield", "Shield"}, {"ui.inventory_ui.slot_quiver", "Quiver"},
};
// The index here is shared by base_stats, distributed, rebirth_bonus, stat_plus_buttons and the
// number put in req_stat, so reordering the names alone would label the wrong values.
const EquipRow kStatNames[INVENTORY_UI_STATS] = {
    {"ui.inventory_ui.stat_strength", "Strength"},         {"ui.inventory_ui.stat_dexterity", "Dexterity"},
    {"ui.inventory_ui.stat_constitution", "Constitution"}, {"ui.inventory_ui.stat_intelligence", "Intelligence"},
    {"ui.inventory_ui.stat_wisdom", "Wisdom"},             {"ui.inventory_ui.stat_charisma", "Charisma"},
};

/* Sizes of one build: L = font_size + 4, s = L / 18. */
struct Layout {
    int fs;
    float L, s;
    float P() const { return INVENTORY_UI_PANEL_W * s; }
    // Left edge of the bag side: the scaled panel width plus a gap that is not scaled.
    float B() const { return INVENTORY_UI_PANEL_W * s + INVENTORY_UI_BAG_GAP; }
    float pitch() const { return INVENTORY_UI_CELL_PITCH * s; }
    float icon() const { return INVENTORY_UI_ICON * s; }
    // Top of the item information, measured up from the scaled window height by a fixed number of
    // pixels; the scrollbar ends 4 pixels above it.
    float info_top() const { return INVENTORY_UI_HEIGHT * s - INVENTORY_UI_INFO_FROM_BOTTOM; }
};

// Takes the font size afresh on each build, so a changed setting shows at the next one. A font
// size of 14 gives L = 18 and s = 1; a size of 23 gives L = 27 and s = 1.5. inventory_ui_scale
// repeats this formula and has to stay in step with it.
Layout layout_now() {
    Layout l;
    l.fs = g_client_config.font_size;
    l.L = static_cast<float>(l.fs + 4);
    l.s = l.L / 18.0f;
    return l;
}

// Forgets the ids without removing a widget, so a caller that still needs the old window must save
// its id first, as inventory_ui_build does. The empty value is -1 because the code treats 0 as a
// usable id.
void reset_window_ids(InventoryUiState *inv) {
    inv->window = -1;
    for (int i = 0; i < INVENTORY_UI_VISIBLE_CELLS; ++i) inv->cell_button[i] = inv->cell_icon[i] = inv->cell_count[i] = -1;
    inv->scrollbar = -1;
    inv->info_icon = inv->info_label = inv->drop_button = inv->equip_button = inv->use_button = inv->hotbar_label = -1;
    for (int &id : inv->hotbar_buttons) id = -1;
    for (int i = 0; i < INVENTORY_UI_EQUIP_SLOTS; ++i) inv->equip_buttons[i] = inv->equip_icons[i] = -1;
    for (int &id : inv->stat_plus_buttons) id = -1;
}

void reset_dialog_ids(InventoryUiState *inv) { inv->drop_window = inv->drop_slider = inv->drop_text = inv->drop_label = -1; }

// Removes the dialog for good, where inventory_ui_close_drop_dialog only closes it. It can be
// called with no dialog up: the ids are then just reset.
void remove_dialog_window(InventoryUiState *inv) {
    if (inv->ctx && inv->drop_window >= 0) k_gui_remove_window(inv->ctx, inv->drop_window);
    reset_dialog_ids(inv);
}

// Turns the widget id a callback receives into its row, cell or button index. Entries not built
// hold -1, so a search for -1 would hit one of those; callers pass the id of a real widget.
int find_id(const int *ids, int n, int widget) {
    for (int i = 0; i < n; ++i)
        if (ids[i] == widget) return i;
    return -1;
}

// Accepts any slot number, -1 for no selection included, and answers null for one out of range or
// empty. The pointer leads into inv->bag itself, so it shows whatever the slot holds later and
// must not be kept across a change of the bag.
const ItemSlot *bag_item(const InventoryUiState *inv, int slot) {
    if (slot < 0 || slot >= INVENTORY_SLOTS) return nullptr;
    const ItemSlot *it = &inv->bag.slots[slot];
    return it->type != ITEM_NONE ? it : nullptr;
}

const ItemSlot *selected_item(const InventoryUiState *inv) { return bag_item(inv, inv->selected_slot); }

// Skips an id below 0, so the result of a failed add can be handed on unchecked.
void tooltip(InventoryUiState *inv, int id, const char *key, const char *english) {
    if (id >= 0) k_gui_widget_set_tooltip(inv->ctx, id, loc_get_or(key, english));
}

int label(InventoryUiState *inv, const char *text, float x, float y, float w, float h, int align) {
    return k_gui_add_label(inv->ctx, inv->window, text, x, y, w, h, align);
}

/* The hot bar kind of an item type; 0 for clothes, money and anything else. */
int hotbar_kind_of(int type) {
    switch (type) {
        case ITEM_WEAPON: return HOTBAR_WEAPON;
        case ITEM_POTION: return HOTBAR_POTION;
        case ITEM_SCROLL: return HOTBAR_SCROLL;
        case ITEM_ARROW: return HOTBAR_ARROWS;
        default: return HOTBAR_EMPTY;
    }
}

/* ------------------------------------------------------------------ equipment */

/* ------------------------------------------------------------------ callbacks: flags only */

void on_rebirth(int, void *user) { static_cast<InventoryUiState *>(user)->req_rebirth = 1; }

void on_equip_row(int widget, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    const int row = find_id(inv->equip_buttons, INVENTORY_UI_EQUIP_SLOTS, widget);
    if (row < 0) return;
    // A second click on the same row takes the selection back. Equipment and bag share one
    // selection: choosing here clears selected_slot, and on_cell clears selected_equip.
    inv->selected_equip = inv->selected_equip == row ? -1 : row;
    inv->selected_slot = -1;
    // Asks for a rebuild instead of doing it here, since a rebuild replaces the very window whose
    // widget is reporting. inventory_ui_build clears the flag.
    inv->dirty = 1;
}

void on_unequip(int, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    // With nothing selected the row is -1, which inventory_ui_equipped_id answers with an empty
    // id, so no request is made.
    inventory_ui_request_unequip(inv, inv->selected_equip);
}

void on_stat_plus(int widget, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    const int stat = find_id(inv->stat_plus_buttons, INVENTORY_UI_STATS, widget);
    // Records the wish and leaves unspent and the stat values alone. There is room for one
    // request: a second click before it is taken replaces the first.
    if (stat >= 0 && inv->unspent > 0) inv->req_stat = stat;
}

void on_cell(int widget, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    const int cell = find_id(inv->cell_button, INVENTORY_UI_VISIBLE_CELLS, widget);
    // From the visible cell to its place in the whole list, and from there through used_slots to
    // the bag slot. Items are shown packed: with bag slots 0, 4 and 7 in use, entry 1 is slot 4,
    // so a cell number must never be used as a slot number.
    const int n = inv->scroll_row * INVENTORY_UI_COLUMNS + cell;
    // A widget that is not found gives cell -1, which could still make n a valid entry once the
    // list is scrolled, so cell is tested by itself. The buttons of empty cells share this
    // callback and end here.
    if (cell < 0 || n >= inv->used_count) return; /* an empty cell */
    const int slot = inv->used_slots[n];
    // The filter sees the bag slot before the selection does. A nonzero answer means it took the
    // click, and selection and layout stay as they were.
    if (inv->click_filter && inv->click_filter(slot, inv->click_filter_data)) return;
    inv->selected_equip = -1;
    inv->dirty = 1;
    inv->selected_slot = inv->selected_slot == slot ? -1 : slot;
}

void on_scroll(int, double position, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    // The position is cut to a whole row and not checked here; build_bag clamps it to the rows
    // there are.
    inv->scroll_row = static_cast<int>(position);
    inv->dirty = 1;
}

void on_drop(int, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    const ItemSlot *item = selected_item(inv);
    if (!item) return;
    // One item needs no question about the amount, so the request is made at once. A larger stack
    // opens the dialog instead, which appears with the next build.
    if (item->count < 2) {
        inv->req_drop = 1;
        inv->drop_amount = 1;
        return;
    }
    inv->drop_open = 1;
    // The slot is remembered apart from the selection, which may change while the dialog is open;
    // drop_confirm puts it back before it makes the request.
    inv->drop_slot = inv->selected_slot;
    inv->drop_max = item->count;
    inv->drop_chosen = 1;
    inv->dirty = 1;
}

void on_equip(int, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    const ItemSlot *item = selected_item(inv);
    if (!item) return;
    // The type picks the request, and the flag itself names no item: the item meant is the one in
    // selected_slot. Other types set nothing.
    if (item->type == ITEM_WEAPON) inv->req_equip_weapon = 1;
    else if (item->type == ITEM_CLOTHES) inv->req_equip_clothes = 1;
    else if (item->type == ITEM_ARROW) inv->req_equip_arrows = 1;
}

void on_use(int, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    const ItemSlot *item = selected_item(inv);
    if (!item) return;
    if (item->type == ITEM_POTION) inv->req_use_potion = 1;
    else if (item->type == ITEM_SCROLL) inv->req_use_scroll = 1;
}

void on_hotbar(int widget, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    const int k = find_id(inv->hotbar_buttons, HOTBAR_SLOTS, widget);
    const ItemSlot *item = selected_item(inv);
    // The item may have left the bag since the buttons were built, so it is looked up again here.
    if (k < 0 || !item || !inv->hotbar) return;
    const int kind = hotbar_kind_of(item->type);
    if (kind == HOTBAR_EMPTY) return;
    // The hot bar is given the kind and the item id, not the bag slot, so an assignment does not
    // depend on where the stack lies.
    hotbar_assign_toggle(inv->hotbar, k, kind, item->id);
    inv->dirty = 1;
}

// Slider, text box and the two step buttons all go through inventory_ui_set_drop_amount, which
// limits the value and brings the other controls in line.
void on_drop_slider(int, double value, void *user) { inventory_ui_set_drop_amount(static_cast<InventoryUiState *>(user), value); }

void on_drop_text(int, const char *text, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    // An emptied box parses as 0, which the setter raises to 1 and writes back into the box.
    inventory_ui_set_drop_amount(inv, inventory_ui_parse_amount(text));
}

void on_drop_minus(int, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    // No check is needed at the ends: 1 less 1 is 0, which the setter turns into 1 again, and one
    // above the stack falls back to drop_max.
    inventory_ui_set_drop_amount(inv, inv->drop_chosen - 1);
}

void on_drop_plus(int, void *user) {
    InventoryUiState *inv = static_cast<InventoryUiState *>(user);
    inventory_ui_set_drop_amount(inv, inv->drop_chosen + 1);
}

void drop_confirm(InventoryUiState *inv, bool all) {
    // The selection is set back to the slot the dialog was opened for, so that the request cannot
    // fall on an item selected since.
    inv->selected_slot = inv->drop_slot;
    inv->req_drop = 1;
    // drop_max is the stack's size as of the last build of the dialog, where it is read again from
    // the bag.
    inv->drop_amount = all ? inv->drop_max : inv->drop_chosen;
    inventory_ui_close_drop_dialog(inv);
}

void on_drop_confirm(int, void *user) { drop_confirm(static_cast<InventoryUiState *>(user), false); }
void on_drop_all(int, void *user) { drop_confirm(static_cast<InventoryUiState *>(user), true); }
void on_drop_cancel(int, void *user) { inventory_ui_close_drop_dialog(static_cast<InventoryUiState *>(user)); }

/* ------------------------------------------------------------------ the panels */

float build_equipment(InventoryUiState *inv, const Layout &l, float y) {
    char text[kLine];
    const float P = l.P();
    label(inv, loc_get_or("ui.inventory_ui.section_equipment", "-- Equipment --"), 12, y, P - 24, l.L, K_GUI_ALIGN_CENTER);
    // Rows lie font size + 14 apart and their buttons are font size + 12 high, which leaves 2
    // pixels between them.
    const float pitch = static_cast<float>(l.fs + 14);
    float row_y = y + l.L + 4;
    for (int row = 0; row < INVENTORY_UI_EQUIP_SLOTS; ++row, row_y += pitch) {
        const char *id = inventory_ui_equipped_id(inv, row);
        // The name sits in a static buffer that the next call overwrites, so it has to be used up
        // within this row. Null stands for an empty slot.
        const char *name = inventory_ui_equipped_name(inv, row);
        const char *slot_label = loc_get_or(kEquipRows[row].key, kEquipRows[row].english);
        const char *empty = loc_get_or("ui.inventory_ui.empty_slot", "[empty]");
        if (row == EQUIP_SLOT_QUIVER) {
            // The quiver records which arrow is equipped, not how many: the number is asked of the
            // bag. With none left the row shows the name without a count.
            const int have = id[0] ? inventory_count(&inv->bag, id) : 0;
            if (name && have > 0) snprintf(text, sizeof text, "%s: %s x%d", slot_label, name, have);
            else snprintf(text, sizeof text, "%s: %s", slot_label, name ? name : empty);
        } else {
            // The star marks whichever weapon row ranged_active points to, even when that row is
            // empty.
            const bool in_use = (row == EQUIP_SLOT_MELEE && !inv->ranged_active) || (row == EQUIP_SLOT_RANGED && inv->ranged_active);
            snprintf(text, sizeof text, "%s%s: %s", in_use ? "* " : "", slot_label, name ? name : empty);
        }
        ALLEGRO_BITMAP *icon = id[0] ? inventory_ui_item_icon(inv, id, inventory_ui_equipped_type(row)) : nullptr;
        // Without an icon the button runs from 12 to P - 12. With one it starts at the icon's
        // width + 16 and loses the icon's width + 4, so its right edge stays at P - 12. For P =
        // 200 and an icon of 32 that is x = 48 and w = 140, ending at 188.
        float x = 12, w = P - 24;
        if (icon) {
            inv->equip_icons[row] = k_gui_add_image(inv->ctx, inv->window, 12, row_y + 1, l.icon(), l.icon() - 6, icon, 0);
            x = l.icon() + 16;
            w -= l.icon() + 4;
        }
        inv->equip_buttons[row] = k_gui_add_button(inv->ctx, inv->window, text, x, row_y, w,
                                                   static_cast<float>(l.fs + 12), K_GUI_SHAPE_SQUARE, on_equip_row, inv);
        tooltip(inv, inv->equip_buttons[row], "ui.inventory_ui.tip_equip_slot",
                "An equipment slot. Select it to unequip what it holds; a star marks the weapon you are using.");
        // The widgets are new with each build, so the pressed look of the selected row has to be
        // applied again.
        if (inv->selected_equip == row) window_build_press(inv->ctx, inv->equip_buttons[row]);
    }
    // Only a row that holds something gets the button. The return value then includes it, and the
    // stats below move down by its height of font size + 14 and 4 pixels of space.
    if (inv->selected_equip >= 0 && inventory_ui_equipped_id(inv, inv->selected_equip)[0]) {
        const int b = k_gui_add_button(inv->ctx, inv->window, loc_get_or("ui.inventory_ui.btn_unequip", "Unequip"),
                                       12 + (P - 24 - kCenteredButtonW) / 2, row_y, kCenteredButtonW,
                                       static_cast<float>(l.fs + 14), K_GUI_SHAPE_SQUARE, on_unequip, inv);
        tooltip(inv, b, "ui.inventory_ui.tip_unequip", "Take off the selected item and put it back in the bag.");
        return row_y + static_cast<float>(l.fs + 18);
    }
    return row_y + 4;
}

void build_stats(InventoryUiState *inv, const Layout &l, float y) {
    char text[kLine];
    const float P = l.P();
    // y is what build_equipment returned, so the section follows the Unequip button when there is
    // one.
    const float section = y + 8;
    label(inv, loc_get_or("ui.inventory_ui.section_stats", "-- Stats --"), 12, section, P - 24, l.L, K_GUI_ALIGN_CENTER);
    const float hp_y = section + l.L + 4, mana_y = hp_y + l.L + 2;
    loc_format(text, sizeof text, "ui.inventory_ui.hp_fmt", "HP: %d / %d", inv->hp, inv->max_hp);
    label(inv, text, 12, hp_y, P - 24, l.L, K_GUI_ALIGN_LEFT);
    loc_format(text, sizeof text, "ui.inventory_ui.mana_fmt", "Mana: %d / %d", inv->mana, inv->max_mana);
    label(inv, text, 12, mana_y, P - 24, l.L, K_GUI_ALIGN_LEFT);
    float row_y = mana_y + l.L + 8;
    // The line of free points and the plus buttons depend on the same test, and the line pushes
    // the stats down by one row.
    if (inv->unspent > 0) {
        loc_format(text, sizeof text, "ui.inventory_ui.points_fmt", "Points: %d", inv->unspent);
        label(inv, text, 12, row_y, P - 24, l.L, K_GUI_ALIGN_CENTER);
        row_y += l.L + 2;
    }
    for (int i = 0; i < INVENTORY_UI_STATS; ++i, row_y += l.L + 2) {
        const int r = inv->rebirth_bonus[i], d = inv->distributed[i];
        /* The server's three parts, summed wide: huge values must not wrap. */
        const long long value = static_cast<long long>(inv->base_stats[i]) + d + r;
        const char *name = loc_get_or(kStatNames[i].key, kStatNames[i].english);
        // The parts in brackets are already contained in the total: base 10, rebirth 2 and
        // distributed 3 read "15 (+2R +3D)". A part that is zero or below is not listed but still
        // counts in the sum.
        if (r > 0 && d > 0) snprintf(text, sizeof text, "%s: %lld (+%dR +%dD)", name, value, r, d);
        else if (r > 0) snprintf(text, sizeof text, "%s: %lld (+%dR)", name, value, r);
        else if (d > 0) snprintf(text, sizeof text, "%s: %lld (+%dD)", name, value, d);
        else snprintf(text, sizeof text, "%s: %lld", name, value);
        // Ends at P - 40, 4 pixels short of the plus button; the width stays the same when there
        // are no buttons.
        label(inv, text, 12, row_y, P - 52, l.L, K_GUI_ALIGN_LEFT);
        if (inv->unspent > 0) {
            inv->stat_plus_buttons[i] =
                k_gui_add_button(inv->ctx, inv->window, "+", P - kPlusFromRight, row_y, kPlusW, l.L, K_GUI_SHAPE_SQUARE,
                                 on_stat_plus, inv);
            k_gui_widget_set_tooltip(inv->ctx, inv->stat_plus_buttons[i], stat_ui_stat_tooltip(i));
        }
    }
    const float atk_y = row_y + 6;
    const char *weapon = inv->ranged_active ? inv->equipped_ranged : inv->equipped_melee;
    // No weapon, or an id without a definition, leaves this line out. The defence line keeps its
    // place one row further down either way.
    if (const WeaponDef *w = weapon[0] ? weapon_def_find(weapon) : nullptr) {
        loc_format(text, sizeof text, "ui.inventory_ui.atk_fmt", "ATK: %d-%d  Spd: %.1f  Rng: %.1f", w->damage_min,
                   w->damage_max, static_cast<double>(w->attack_speed), static_cast<double>(w->range));
        label(inv, text, 12, atk_y, P - 24, l.L, K_GUI_ALIGN_LEFT);
    }
    loc_format(text, sizeof text, "ui.inventory_ui.def_fmt", "DEF: %d  MDEF: %d",
               equipment_defense_total(inv->equipped_clothes), equipment_magic_defense_total(inv->equipped_clothes));
    label(inv, text, 12, atk_y + l.L + 2, P - 24, l.L, K_GUI_ALIGN_LEFT);
}

/* Whether the two lines hold the whole name (the blank between them dropped), not a cut of it. */
bool name_whole(const char *name, const char *line1, const char *line2) {
    const size_t n = strlen(name), a = strlen(line1), b = strlen(line2);
    // A single line is whole if nothing is missing from its length; the text is not compared.
    if (!b) return a == n;
    if (a + b == n) return strncmp(name, line1, a) == 0 && strcmp(name + a, line2) == 0; /* a long word broken */
    // One character, the blank at the break, is in neither line: "Minor" and "Health" give 5 + 6 +
    // 1 = 12, the length of "Minor Health", and the second comparison starts behind the blank.
    // "Minor" and "Health Po." give 16 against the 19 of "Minor Health Potion", so that name
    // counts as cut.
    return a + b + 1 == n && strncmp(name, line1, a) == 0 && strcmp(name + a + 1, line2) == 0;
}

/* A widget drawn over a cell's button: disabled, so that the pointer passes through it and the
   toolkit's press, click and tooltip go to the button beneath (the topmost enabled widget under
   the pointer takes them). Returns the id. */
int overlay(InventoryUiState *inv, int id) {
    // A failed add comes through unchanged, so the stored id is then still negative.
    if (id >= 0) k_gui_widget_set_enabled(inv->ctx, id, 0);
    return id;
}

void build_cell(InventoryUiState *inv, const Layout &l, int v, int n, int capacity, float cx, float cy) {
    // v is the cell's place on screen and indexes the widget arrays; n is its place in the whole
    // list and decides what it shows. The button is 2 pixels smaller than the pitch, which forms
    // the gap between cells.
    const float pitch = l.pitch(), size = pitch - 2;
    // Three kinds of cell follow each other. With 3 items and a capacity of 20, entries 0 to 2 are
    // items, 3 to 19 empty slots and those from 20 on locks. A bag holding more than its capacity
    // still shows each item, and the locks then begin right after the last.
    if (n < inv->used_count) {
        const ItemSlot &item = inv->bag.slots[inv->used_slots[n]];
        const char *name = inventory_ui_item_name(&item);
        char tip[kLine];
        if (item.count >= 2) snprintf(tip, sizeof tip, "%s x%d", name, item.count);
        else snprintf(tip, sizeof tip, "%s", name);
        // The button has no text and goes in before the icon, the name and the count, because
        // those are laid over it.
        inv->cell_button[v] =
            k_gui_add_button(inv->ctx, inv->window, "", cx, cy, size, size, K_GUI_SHAPE_SQUARE, on_cell, inv);
        // The tooltip carries the name unwrapped and the size of any stack from 2 up, also for
        // types whose cell shows no count.
        k_gui_widget_set_tooltip(inv->ctx, inv->cell_button[v], tip);
        if (inv->used_slots[n] == inv->selected_slot) window_build_press(inv->ctx, inv->cell_button[v]);
        if (ALLEGRO_BITMAP *icon = inventory_ui_item_icon(inv, item.id, item.type))
            inv->cell_icon[v] = overlay(inv, k_gui_add_image(inv->ctx, inv->window, cx + (size - l.icon()) / 2, cy + 4,
                                                             l.icon(), l.icon(), icon, 0));
        /* The name's lines and the count as the cell lays them out (K wide, 12 apart, the count 14 or 24
           below) while the font's lines fit that pitch; a taller face spaces them by its line height,
           and a count that would then leave the cell sits in its top right corner instead. The name
           is broken for the room inside the labels' padding, so that no line of it is cut. */
        const float K = pitch - 6, name_y = cy + l.icon() + 4, room = K - 2 * inv->ctx->style.label_padding;
        char line1[UI_UTIL_NAME_CHARS + 1], line2[UI_UTIL_NAME_CHARS + 1];
        /* A name that two lines of the font would cut ("Minor Health Po.") takes the smaller face. */
        ALLEGRO_FONT *face = inv->font;
        ui_util_wrap_name(face, room, name, line1, sizeof line1, line2, sizeof line2);
        // The smaller face is tried once and its result is taken as it comes: a very long name may
        // still be cut, and the tooltip then helps. Without a name_font the cut lines stay.
        if (inv->name_font && !name_whole(name, line1, line2)) {
            face = inv->name_font;
            ui_util_wrap_name(face, room, name, line1, sizeof line1, line2, sizeof line2);
        }
        // Without a font the height counts as 0, so the fixed steps below apply.
        const float lh = face ? static_cast<float>(al_get_font_line_height(face)) : 0;
        // A line height of 10 keeps the step of 12 and the label height of 14; a line height of 16
        // raises both to 16.
        const float line_dy = std::max(kSecondLineDy, lh), line_h = std::max(kNameLabelH, lh);
        const int first = overlay(inv, label(inv, line1, cx + 2, name_y, K, line_h, K_GUI_ALIGN_CENTER));
        const int second =
            line2[0] ? overlay(inv, label(inv, line2, cx + 2, name_y + line_dy, K, line_h, K_GUI_ALIGN_CENTER)) : -1;
        // Labels are created with no font argument, so the smaller face is set on the widgets
        // afterwards. It must be the face the lines were wrapped with, or the measured breaks
        // would not fit. second is -1 for a one-line name, hence the test of the pointer.
        if (face != inv->font)
            for (int id : {first, second})
                if (K_GUI_WIDGET *wgt = k_gui_get_widget(inv->ctx, id)) wgt->font = face;
        char count[32] = "";
        // Money shows its amount even when it is 1; potions, scrolls and arrows show one from 2
        // up. Other types get no count in the cell.
        if (item.type == ITEM_MONEY) snprintf(count, sizeof count, "%d", item.count);
        else if ((item.type == ITEM_POTION || item.type == ITEM_SCROLL || item.type == ITEM_ARROW) && item.count > 1)
            snprintf(count, sizeof count, "x%d", item.count);
        if (count[0]) {
            // The equality is exact, because std::max hands back kSecondLineDy itself unless the
            // font is taller. With a line height of 16 the count goes 32 below a two-line name and
            // 16 below a single line.
            const float below = line_dy == kSecondLineDy ? (line2[0] ? kCountTwoLinesDy : kCountOneLineDy)
                                                          : (line2[0] ? 2 : 1) * line_dy;
            // Tests the bottom edge of the count's label against that of the button; if it sticks
            // out, the count moves to the corner, over the icon.
            const bool fits = name_y + below + line_h <= cy + size;
            inv->cell_count[v] =
                overlay(inv, fits ? label(inv, count, cx + 2, name_y + below, K, line_h, K_GUI_ALIGN_CENTER)
                                  : label(inv, count, cx + 2, cy + 2, size - 4, line_h, K_GUI_ALIGN_RIGHT));
        }
    } else if (n < std::max(inv->used_count, capacity)) {
        inv->cell_button[v] =
            k_gui_add_button(inv->ctx, inv->window, "", cx, cy, size, size, K_GUI_SHAPE_SQUARE, on_cell, inv);
        tooltip(inv, inv->cell_button[v], "ui.inventory_ui.tip_cell_empty",
                "An empty bag slot. Drop an item here from an equipment slot.");
    } else {
        // A locked cell is a drawing without a button, so it takes no selection, and its id is not
        // kept.
        k_gui_add_custom(inv->ctx, inv->window, cx, cy + pitch / 4, size, kLockedLabelH, inventory_ui_draw_lock, nullptr);
    }
}

void build_info(InventoryUiState *inv, const Layout &l) {
    const float B = l.B(), V = l.info_top(), col = 490 * l.s - 12;
    const ItemSlot *item = selected_item(inv);
    // Also reached when the selected slot has been emptied since. A refusal text takes the place
    // of the usual hint until an item is selected or the window is closed.
    if (!item) {
        const char *text = inv->refusal[0] ? inv->refusal : loc_get_or("ui.inventory_ui.select_item", "Select an item");
        inv->info_label = label(inv, text, B, V + 10, col, l.L, K_GUI_ALIGN_CENTER);
        return;
    }
    inv->refusal[0] = '\0'; /* an item chosen: its information takes the place of the refusal */
    if (ALLEGRO_BITMAP *icon = inventory_ui_item_icon(inv, item->id, item->type))
        inv->info_icon = k_gui_add_image(inv->ctx, inv->window, B, V, l.icon(), l.icon(), icon, 0);
    char info[INVENTORY_UI_INFO_SIZE];
    inventory_ui_item_info(item, info, sizeof info);
    // Two lines high, because the item texts hold a line feed between the name and the values.
    inv->info_label = label(inv, info, B + l.icon() + 6, V, 490 * l.s - l.icon() - 20, 2 * l.L, K_GUI_ALIGN_LEFT);

    // The buttons begin below both lines of information, whether or not the text fills them.
    const float ay = V + 2 * l.L + 4, bh = static_cast<float>(l.fs + 14);
    inv->drop_button = k_gui_add_button(inv->ctx, inv->window, loc_get_or("ui.inventory_ui.btn_drop", "Drop"), B, ay,
                                        kActionW, bh, K_GUI_SHAPE_SQUARE, on_drop, inv);
    tooltip(inv, inv->drop_button, "ui.inventory_ui.tip_drop",
            "Put the item on the ground where you stand. Anyone can pick it up.");
    // Equip and Use take the same place, as no type gets both. Money and other types have Drop
    // alone.
    if (item->type == ITEM_WEAPON || item->type == ITEM_CLOTHES || item->type == ITEM_ARROW) {
        inv->equip_button = k_gui_add_button(inv->ctx, inv->window, loc_get_or("ui.inventory_ui.btn_equip", "Equip"),
                                             B + kActionGap, ay, kActionW, bh, K_GUI_SHAPE_SQUARE, on_equip, inv);
        tooltip(inv, inv->equip_button, "ui.inventory_ui.tip_equip",
                "Wear or wield the item. The server refuses it if your level or stats are too low.");
    } else if (item->type == ITEM_POTION || item->type == ITEM_SCROLL) {
        inv->use_button = k_gui_add_button(inv->ctx, inv->window, loc_get_or("ui.inventory_ui.btn_use", "Use"),
                                           B + kActionGap, ay, kActionW, bh, K_GUI_SHAPE_SQUARE, on_use, inv);
        tooltip(inv, inv->use_button, "ui.inventory_ui.tip_use", "Drink or read the item. It is consumed.");
    }
    const int kind = hotbar_kind_of(item->type);
    // Everything below belongs to the hot bar row, so clothes and money, or a window without a hot
    // bar, are finished here.
    if (!inv->hotbar || kind == HOTBAR_EMPTY) return;
    // The action buttons are font size + 14 high, which leaves 6 pixels before this row.
    const float R = ay + static_cast<float>(l.fs + 20);
    inv->hotbar_label = label(inv, loc_get_or("ui.inventory_ui.hotbar_label", "Hotbar:"), B, R + 2, kHotbarLabelW, l.L,
                              K_GUI_ALIGN_LEFT);
    for (int k = 0; k < HOTBAR_SLOTS; ++k) {
        char digit[4];
        snprintf(digit, sizeof digit, "%d", k + 1);
        inv->hotbar_buttons[k] = k_gui_add_button(inv->ctx, inv->window, digit, B + kHotbarLabelW + kHotbarPitch * k, R,
                                                  kHotbarButton, kHotbarButton, K_GUI_SHAPE_SQUARE, on_hotbar, inv);
        tooltip(inv, inv->hotbar_buttons[k], "ui.inventory_ui.tip_assign",
                "Put the selected item on this hotbar slot. A highlighted slot already holds it.");
        const HotbarSlot *slot = hotbar_ui_get_slot(inv->hotbar, k);
        // Compared by kind and id, the same pair on_hotbar assigns, so another stack of the same
        // item lights the button as well.
        if (slot->kind == kind && strcmp(slot->name, item->id) == 0) window_build_press(inv->ctx, inv->hotbar_buttons[k]);
    }
}

void build_bag(InventoryUiState *inv, const Layout &l) {
    char text[kLine];
    const float B = l.B(), col = 490 * l.s - 12;
    // A capacity below 1 is taken as the smallest bag, so the header and the cells do not start
    // from 0.
    const int capacity = inv->bag.capacity < 1 ? INVENTORY_CAPACITY_MIN : inv->bag.capacity;
    loc_format(text, sizeof text, "ui.inventory_ui.inventory_count_fmt", "Inventory (%d/%d)", inv->used_count, capacity);
    label(inv, text, B, 8, col, l.L + 4, K_GUI_ALIGN_CENTER);
    const float gold_y = l.L + 14;
    loc_format(text, sizeof text, "ui.inventory_ui.gold_fmt", "Gold: %d", inventory_gold(&inv->bag));
    label(inv, text, B, gold_y, col, l.L, K_GUI_ALIGN_LEFT);
    const float top = gold_y + l.L + 6, pitch = l.pitch();
    // Some locked cells follow the capacity to show that the bag can grow, but the list does not
    // pass INVENTORY_SLOTS for their sake. The other two terms keep each item and each usable slot
    // in the list, so a bag at its full size has no locks.
    const int cells = std::max({inv->used_count, capacity, std::min(capacity + INVENTORY_UI_LOCKED_EXTRA, INVENTORY_SLOTS)});
    // Rounds up, so a started row counts as a whole one: with 5 columns, 21 cells would give (21 +
    // 4) / 5 = 5 rows.
    const int rows = (cells + INVENTORY_UI_COLUMNS - 1) / INVENTORY_UI_COLUMNS;
    // The list may have become shorter since the last scroll; without the clamp the view could
    // start past its end. The inner max keeps the upper bound at 0 when the rows fit without
    // scrolling.
    inv->scroll_row = std::clamp(inv->scroll_row, 0, std::max(0, rows - INVENTORY_UI_VISIBLE_ROWS));
    for (int v = 0; v < INVENTORY_UI_VISIBLE_CELLS; ++v) {
        const int n = inv->scroll_row * INVENTORY_UI_COLUMNS + v;
        // The last row may be only partly filled.
        if (n >= cells) break;
        build_cell(inv, l, v, n, capacity, B + pitch * static_cast<float>(v % INVENTORY_UI_COLUMNS),
                   top + pitch * static_cast<float>(v / INVENTORY_UI_COLUMNS));
    }
    if (inv->used_count == 0)
        label(inv, loc_get_or("ui.inventory_ui.empty", "Inventory is empty"), B, top + 20, col, l.L, K_GUI_ALIGN_CENTER);
    if (cells > INVENTORY_UI_VISIBLE_CELLS) {
        const float bottom = l.info_top() - 4;
        inv->scrollbar = k_gui_add_scrollbar(inv->ctx, inv->window, B + INVENTORY_UI_COLUMNS * pitch + 4, top,
                                             kScrollbarW, bottom - top, 1, K_GUI_SHAPE_ROUNDED, rows,
                                             INVENTORY_UI_VISIBLE_ROWS, on_scroll, inv);
        // The scrollbar is made anew with each build, so the kept row has to be handed to it or it
        // would not match the cells shown.
        k_gui_scrollbar_set_position(inv->ctx, inv->scrollbar, inv->scroll_row);
    }
    build_info(inv, l);
}

void build_drop_dialog(InventoryUiState *inv, const Layout &l) {
    // Runs at the end of each successful build and starts by dropping the old dialog, so drop_open
    // decides whether there is one afterwards. The fields drop_slot and drop_chosen carry the
    // state from one dialog to the next.
    remove_dialog_window(inv);
    if (!inv->drop_open) return;
    const ItemSlot *item = bag_item(inv, inv->drop_slot);
    if (!item) { /* the server took the stack meanwhile */
        inv->drop_open = 0;
        return;
    }
    inv->drop_max = std::max(1, item->count);
    // The stack may have shrunk while the dialog was open: with 8 chosen of 10 and 5 left, the
    // choice becomes 5.
    inv->drop_chosen = std::clamp(inv->drop_chosen, 1, inv->drop_max);
    char text[kLine];
    loc_format(text, sizeof text, "ui.inventory_ui.drop_title_fmt", "Drop: %s", inventory_ui_item_name(item));
    const int dw = inv->display_w, dh = inv->display_h;
    // Centred where the display is wide enough. Otherwise x is negative and the dialog's right
    // edge meets the display's: a display 40 pixels too narrow gives x = -40. The same holds for
    // the height and the bottom edge.
    const float x = static_cast<float>(dw >= INVENTORY_UI_DROP_W ? (dw - INVENTORY_UI_DROP_W) / 2 : dw - INVENTORY_UI_DROP_W);
    const float y = static_cast<float>(dh >= INVENTORY_UI_DROP_H ? (dh - INVENTORY_UI_DROP_H) / 2 : dh - INVENTORY_UI_DROP_H);
    inv->drop_window = k_gui_add_window(inv->ctx, text, x, y, INVENTORY_UI_DROP_W, INVENTORY_UI_DROP_H);
    // drop_open stays set, so the next build tries again; until then inventory_ui_set_drop_amount
    // sees the negative id and leaves the controls alone.
    if (inv->drop_window < 0) return;
    const int win = inv->drop_window;
    k_gui_window_set_zorder(inv->ctx, win, K_GUI_ZORDER_POPUP, 0);
    const float H = l.L;
    // Created empty: the setter called at the end writes the amount line.
    inv->drop_label = k_gui_add_label(inv->ctx, win, "", 12, 8, 276, H, K_GUI_ALIGN_CENTER);
    inv->drop_slider = k_gui_add_slider(inv->ctx, win, 42, H + 14, 216, 20, 1, inv->drop_max, inv->drop_chosen, 0,
                                        on_drop_slider, inv);
    k_gui_slider_set_step(inv->ctx, inv->drop_slider, 1);
    // The slider's own number is turned off, since the label and the text box already show the
    // amount.
    k_gui_slider_set_show_value(inv->ctx, inv->drop_slider, 0);
    tooltip(inv, inv->drop_slider, "ui.inventory_ui.tip_drop_slider", "How many of the stack to drop.");
    const int minus = k_gui_add_button(inv->ctx, win, "-", 12, H + 14, 24, 22, K_GUI_SHAPE_SQUARE, on_drop_minus, inv);
    tooltip(inv, minus, "ui.inventory_ui.tip_drop_minus", "One fewer.");
    const int plus = k_gui_add_button(inv->ctx, win, "+", 264, H + 14, 24, 22, K_GUI_SHAPE_SQUARE, on_drop_plus, inv);
    tooltip(inv, plus, "ui.inventory_ui.tip_drop_plus", "One more.");
    inv->drop_text = k_gui_add_textarea(inv->ctx, win, 110, H + 42, 80, 24, 0, INVENTORY_UI_DROP_DIGITS, on_drop_text, inv);
    k_gui_textarea_set_placeholder(inv->ctx, inv->drop_text, loc_get_or("ui.inventory_ui.hint_drop_amount", "how many to drop"));
    tooltip(inv, inv->drop_text, "ui.inventory_ui.tip_drop_amount", "Type the exact amount to drop.");
    const float by = H + 74, bh = static_cast<float>(l.fs + 14);
    const int drop = k_gui_add_button(inv->ctx, win, loc_get_or("ui.inventory_ui.btn_drop", "Drop"), 22, by, 80, bh,
                                      K_GUI_SHAPE_SQUARE, on_drop_confirm, inv);
    tooltip(inv, drop, "ui.inventory_ui.tip_drop_confirm", "Drop the chosen amount.");
    const int all = k_gui_add_button(inv->ctx, win, loc_get_or("ui.inventory_ui.btn_drop_all", "Drop All"), 110, by, 80,
                                     bh, K_GUI_SHAPE_SQUARE, on_drop_all, inv);
    tooltip(inv, all, "ui.inventory_ui.tip_drop_all", "Drop the whole stack.");
    const int cancel = k_gui_add_button(inv->ctx, win, loc_get_or("ui.inventory_ui.btn_cancel", "Cancel"), 198, by, 80,
                                        bh, K_GUI_SHAPE_SQUARE, on_drop_cancel, inv);
    tooltip(inv, cancel, "ui.inventory_ui.tip_drop_cancel", "Keep the item and close this box.");
    // Has to come last, because it writes to the slider, the text box and the label, which must
    // exist by then.
    inventory_ui_set_drop_amount(inv, inv->drop_chosen);
}

}  // namespace

/* ------------------------------------------------------------------ items */

float inventory_ui_scale(void) { return static_cast<float>(g_client_config.font_size + 4) / 18.0f; }

const char *inventory_ui_item_name(const ItemSlot *item) {
    // The result is borrowed: from the item's definition, from the localized texts or, as a last
    // resort, from the item itself. A caller must not keep it longer than the item.
    if (!item) return "";
    const char *name = nullptr;
    switch (item->type) {
        case ITEM_WEAPON: if (const WeaponDef *d = weapon_def_find(item->id)) name = d->display_name; break;
        case ITEM_CLOTHES: if (const ClothesDef *d = clothes_def_find(item->id)) name = d->display_name; break;
        case ITEM_POTION: if (const PotionDef *d = potion_def_find(item->id)) name = d->display_name; break;
        case ITEM_SCROLL: if (const ScrollDef *d = scroll_def_find(item->id)) name = d->display_name; break;
        case ITEM_ARROW: if (const ArrowDef *d = arrow_def_find(item->id)) name = d->display_name; break;
        case ITEM_MONEY: return loc_get_or("ui.inventory_ui.gold", "Gold");
        default: return item_type_name(item->type);
    }
    // An id without a definition is shown as it stands, so the item can still be told apart.
    return name ? name : item->id;
}

ALLEGRO_BITMAP *inventory_ui_item_icon(const InventoryUiState *inv, const char *id, int type) {
    return icon_cache_item_icon(type, id, inv ? inv->player_type : nullptr);
}

void inventory_ui_item_info(const ItemSlot *item, char *out, size_t size) {
    if (!out || size == 0) return;
    // The text starts empty and stays so for a null item, an id without a definition or a type not
    // listed.
    out[0] = '\0';
    if (!item) return;
    const char *name = inventory_ui_item_name(item);
    // Stays 0 for money, arrows and unknown ids, which therefore get no level requirement.
    int level = 0;
    switch (item->type) {
        case ITEM_WEAPON:
            if (const WeaponDef *d = weapon_def_find(item->id)) {
                loc_format(out, size, "ui.inventory_ui.info_weapon_fmt", "%s (%s)\nDmg: %d-%d  Spd: %.1f  Rng: %.1f", name,
                           weapon_type_name(d->weapon_type), d->damage_min, d->damage_max,
                           static_cast<double>(d->attack_speed), static_cast<double>(d->range));
                level = d->level_required;
            }
            break;
        case ITEM_CLOTHES:
            if (const ClothesDef *d = clothes_def_find(item->id)) {
                loc_format(out, size, "ui.inventory_ui.info_clothes_fmt", "%s (%s)\nDef: %d  MDef: %d  Wt: %.1f", name,
                           clothes_slot_name(d->slot), d->defense, d->magic_defense, static_cast<double>(d->weight));
                level = d->level_required;
            }
            break;
        case ITEM_POTION:
            if (const PotionDef *d = potion_def_find(item->id)) {
                // An effect without a duration uses a shorter text that leaves the duration out.
                if (d->duration_sec > 0)
                    loc_format(out, size, "ui.inventory_ui.info_potion_dur_fmt", "%s (%s)\nVal: %d  Dur: %.0fs  CD: %.0fs",
                               name, potion_type_name(d->potion_type), d->effect_value,
                               static_cast<double>(d->duration_sec), static_cast<double>(d->cooldown_sec));
                else
                    loc_format(out, size, "ui.inventory_ui.info_potion_fmt", "%s (%s)\nVal: %d  CD: %.0fs", name,
                               potion_type_name(d->potion_type), d->effect_value, static_cast<double>(d->cooldown_sec));
                level = d->level_required;
            }
            break;
        case ITEM_SCROLL:
            if (const ScrollDef *d = scroll_def_find(item->id)) {
                if (d->scroll_type == SCROLL_STAT_UPGRADE)
                    loc_format(out, size, "ui.inventory_ui.info_scroll_stat_fmt", "%s (%s)\nTarget: %s +%d", name,
                               scroll_type_name(d->scroll_type), d->target, d->stat_amount);
                else
                    loc_format(out, size, "ui.inventory_ui.info_scroll_fmt", "%s (%s)\nTarget: %s", name,
                               scroll_type_name(d->scroll_type), d->target);
                level = d->required_level;
            }
            break;
        case ITEM_MONEY: loc_format(out, size, "ui.inventory_ui.info_gold_fmt", "Gold: %d", item->count); break;
        case ITEM_ARROW:
            if (const ArrowDef *d = arrow_def_find(item->id))
                loc_format(out, size, "ui.inventory_ui.info_arrow_fmt", "%s (%s)\nDmg bonus: +%d  x%d", name,
                           arrow_type_name(d->arrow_type), d->damage_bonus, item->count);
            break;
        default: break;
    }
    if (level > 0) {
        char req[64];
        loc_format(req, sizeof req, "ui.inventory_ui.req_lvl_fmt", "  Req lvl: %d", level);
        // The requirement goes on the end of the values' line, as in "  Req lvl: 5". The room left
        // is size - used, so a full buffer cuts it instead of overflowing.
        const size_t used = strlen(out);
        snprintf(out + used, size - used, "%s", req);
    }
}

/* ------------------------------------------------------------------ equipment */

const char *inventory_ui_equipped_id(const InventoryUiState *inv, int row) {
    // The answer is never null: an unknown row or a null inv gives an empty string, so callers may
    // test the first character at once. Otherwise it points into inv and changes with the
    // equipment.
    if (!inv) return "";
    if (row == EQUIP_SLOT_MELEE) return inv->equipped_melee;
    if (row == EQUIP_SLOT_RANGED) return inv->equipped_ranged;
    if (row == EQUIP_SLOT_QUIVER) return inv->equipped_arrow;
    // Clothes are stored from index 0: the Head row gives 0, the next row 1.
    if (row >= EQUIP_SLOT_HEAD && row <= EQUIP_SLOT_SHIELD) return inv->equipped_clothes[row - EQUIP_SLOT_HEAD];
    return "";
}

int inventory_ui_equipped_type(int row) {
    if (row == EQUIP_SLOT_MELEE || row == EQUIP_SLOT_RANGED) return ITEM_WEAPON;
    // Any row that is neither a weapon nor the quiver counts as clothes, out of range values
    // included, so the caller has to pass a valid row.
    return row == EQUIP_SLOT_QUIVER ? ITEM_ARROW : ITEM_CLOTHES;
}

const char *inventory_ui_equipped_name(const InventoryUiState *inv, int row) {
    const char *id = inventory_ui_equipped_id(inv, row);
    if (!id[0]) return nullptr;
    // A stand-alone item built from the id lets the bag's name lookup serve equipment too.
    ItemSlot item{};
    item.type = inventory_ui_equipped_type(row);
    snprintf(item.id, sizeof item.id, "%s", id);
    // The lookup may hand back the id inside the local item, which ends with this function, so the
    // name is copied. The single static buffer means that a second call overwrites the first
    // result.
    static char name[INVENTORY_UI_ID_SIZE * 2];
    snprintf(name, sizeof name, "%s", inventory_ui_item_name(&item));
    return name;
}

void inventory_ui_request_unequip(InventoryUiState *inv, int row) {
    // An empty row makes no request, so nobody is asked to take off nothing.
    if (!inv || !inventory_ui_equipped_id(inv, row)[0]) return;
    if (row == EQUIP_SLOT_MELEE || row == EQUIP_SLOT_RANGED) inv->req_unequip_weapon = 1;
    else if (row == EQUIP_SLOT_QUIVER) inv->req_unequip_arrows = 1;
    else inv->req_unequip_clothes = row - EQUIP_SLOT_HEAD;
}

void inventory_ui_close_drop_dialog(InventoryUiState *inv) {
    if (!inv) return;
    inv->drop_open = 0;
    // This runs from the dialog's own buttons, so the window is only closed and its id kept; the
    // rebuild asked for by dirty removes it through remove_dialog_window.
    if (inv->ctx && inv->drop_window >= 0) k_gui_close_window(inv->ctx, inv->drop_window);
    inv->dirty = 1;
}

/* ------------------------------------------------------------------ the window */

void inventory_ui_build(InventoryUiState *inv) {
    // Rebuilds the whole window from the record: the used slots are listed, the old window is
    // replaced, then the panels are added from top to bottom, each handing on where the next one
    // starts. Selection, scroll row and drop dialog survive because they live in the record and
    // not in the widgets. Widget ids taken before this call are no longer valid after it.
    if (!inv || !inv->ctx) return;
    const Layout l = layout_now();
    inv->used_count = 0;
    // Lists the occupied slots in rising order. Cells, clicks and the header count rely on this
    // list, so it has to be made before the panels.
    for (int i = 0; i < INVENTORY_SLOTS; ++i)
        if (inv->bag.slots[i].type != ITEM_NONE) inv->used_slots[inv->used_count++] = i;
    const float W = INVENTORY_UI_WIDTH * l.s, H = INVENTORY_UI_HEIGHT * l.s;
    float x = (static_cast<float>(inv->display_w) - W) / 2, y = (static_cast<float>(inv->display_h) - H) / 2;
    // The centre is only the default; this call can put another position in its place. It needs
    // the old window's id and so must come before reset_window_ids.
    client_gui_get_window_pos(inv->ctx, inv->window, &x, &y);
    // Saved because the reset sets inv->window to -1 and the replacement below still needs the old
    // window.
    const int old = inv->window;
    reset_window_ids(inv);
    inv->window = k_gui_replace_window(inv->ctx, old, loc_get_or("ui.win.character_inventory", "Character & Inventory"),
                                       x, y, W, H);
    // Leaves before dirty is cleared, so a rebuild that was asked for stays pending.
    if (inv->window < 0) {
        k_log(LOG_ERR, "inventory_ui: cannot create the window");
        return;
    }
    /* Left panel: level, experience, equipment, stats. */
    char text[kLine];
    const float P = l.P();
    if (inv->rebirth_count >= 1)
        loc_format(text, sizeof text, "ui.inventory_ui.level_rebirth_fmt", "Level %d  [R%d]", inv->level, inv->rebirth_count);
    else
        loc_format(text, sizeof text, "ui.inventory_ui.level_fmt", "Level %d", inv->level);
    label(inv, text, 12, 8, P - 24, l.L, K_GUI_ALIGN_CENTER);
    const float xp_y = 8 + l.L + 2;
    // The cap comes from the server's view. At the cap the experience line drops the amount to the
    // next level and the Rebirth button appears.
    const bool at_cap = inv->level >= g_server_view.max_level;
    if (at_cap) loc_format(text, sizeof text, "ui.inventory_ui.xp_max_fmt", "XP: %d (MAX)", inv->xp);
    else loc_format(text, sizeof text, "ui.inventory_ui.xp_fmt", "XP: %d / %d", inv->xp, inv->xp_to_next);
    label(inv, text, 12, xp_y, P - 24, l.L, K_GUI_ALIGN_CENTER);
    float shift = 0;
    if (at_cap) {
        const int b = k_gui_add_button(inv->ctx, inv->window, loc_get_or("ui.inventory_ui.btn_rebirth", "Rebirth"),
                                       12 + (P - 24 - kCenteredButtonW) / 2, xp_y + l.L + 2, kCenteredButtonW,
                                       static_cast<float>(l.fs + 14), K_GUI_SHAPE_SQUARE, on_rebirth, inv);
        tooltip(inv, b, "ui.inventory_ui.tip_rebirth",
                "Start again at level 1, keeping a permanent stat bonus. Available at the level cap.");
        // Makes room for the button: its height of font size + 14 and 2 pixels more. Below the cap
        // the shift is 0 and the equipment moves up.
        shift = static_cast<float>(l.fs + 16);
    }
    const float after_equipment = build_equipment(inv, l, xp_y + l.L + 10 + shift);
    build_stats(inv, l, after_equipment);
    build_bag(inv, l);
    inv->dirty = 0;
    // The window is built in full even while hidden and then closed, so its widgets and ids exist
    // before it is first opened.
    if (!inv->visible) k_gui_close_window(inv->ctx, inv->window);
    build_drop_dialog(inv, l);
}

void inventory_ui_init(InventoryUiState *inv, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h) {
    if (!inv) {
        // A null record is reported and nothing else is done.
        k_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "inv", __LINE__, __FILE__);
        return;
    }
    *inv = InventoryUiState{};
    inv->ctx = ctx;
    inv->font = font;
    inv->display_w = display_w;
    inv->display_h = display_h;
    // The cleared record has 0 in each id, which the code would take for a real widget, so the ids
    // are set to -1 before the first build.
    reset_window_ids(inv);
    reset_dialog_ids(inv);
    // Slot, row and stat numbers start at 0, so nothing selected and nothing requested must be -1.
    inv->selected_slot = inv->selected_equip = -1;
    inv->req_unequip_clothes = inv->req_stat = -1;
    inv->drop_slot = -1;
    inv->drag_source = -1;
    inv->level = 1;
    inventory_init(&inv->bag);
    // Comes after the bag is set up, because the build reads it. visible is still 0, so the window
    // ends up closed.
    inventory_ui_build(inv);
}

void inventory_ui_toggle(InventoryUiState *inv) {
    if (!inv) return;
    if (inv->visible) {
        // drop_open is cleared too, or the next build would bring the dialog back. The main window
        // is only closed and its id kept.
        inv->drop_open = 0;
        remove_dialog_window(inv);
        if (inv->ctx && inv->window >= 0) k_gui_close_window(inv->ctx, inv->window);
        inv->visible = 0;
        // A drag under way ends with the window, so it cannot go on when the window is opened
        // again.
        inv->drag_state = INVENTORY_DRAG_NONE;
        inv->drag_moved = 0;
        inv->refusal[0] = '\0'; /* told while the window was open */
        return;
    }
    inv->visible = 1;
    inv->just_opened = 1;
    // The size and name font setters skip the rebuild while the window is hidden, so opening it
    // always builds afresh.
    inventory_ui_build(inv);
    k_log(LOG_INFO, "inventory_ui: opened");
}

void inventory_ui_set_display_size(InventoryUiState *inv, int width, int height) {
    if (!inv) return;
    inv->display_w = width;
    inv->display_h = height;
    // A hidden window just stores the size and uses it when it is next built.
    if (inv->visible) inventory_ui_build(inv);
}

void inventory_ui_free(InventoryUiState *inv) {
    if (!inv) return;
    // The windows go first, since clearing the record loses both the context and the ids. A second
    // call finds no context and removes nothing.
    remove_dialog_window(inv);
    if (inv->ctx && inv->window >= 0) k_gui_remove_window(inv->ctx, inv->window);
    *inv = InventoryUiState{};
    reset_window_ids(inv);
    reset_dialog_ids(inv);
}

void inventory_ui_set_player_type(InventoryUiState *inv, const char *name) {
    if (!inv) return;
    // Stored as a copy, cut to the field, with null as an empty name. No rebuild is asked for, so
    // icons looked up with it change at the next build.
    snprintf(inv->player_type, sizeof inv->player_type, "%s", name ? name : "");
}

void inventory_ui_set_click_filter(InventoryUiState *inv, InventoryClickFilterFn fn, void *user_data) {
    if (!inv) return;
    // Both pointers are kept as given, so the data has to outlive its use here; a null function
    // switches the filter off.
    inv->click_filter = fn;
    inv->click_filter_data = user_data;
}

void inventory_ui_set_name_font(InventoryUiState *inv, ALLEGRO_FONT *font) {
    if (!inv) return;
    inv->name_font = font;
    if (inv->visible) inventory_ui_build(inv);
}

void inventory_ui_set_hotbar(InventoryUiState *inv, HotbarState *hotbar) {
    // The hot bar is borrowed. With null the assignment row is left out of the next build, and
    // on_hotbar does nothing.
    if (inv) inv->hotbar = hotbar;
}

void inventory_ui_set_drop_amount(InventoryUiState *inv, double amount) {
    if (!inv) return;
    // Keeps the range valid even before a dialog has set drop_max.
    const int max = std::max(1, inv->drop_max);
    double v = std::round(amount); /* halves away from zero */
    // For a stack of 10, 0.4 rounds to 0 and becomes 1, 2.5 becomes 3 and 99 becomes 10. Written
    // as a negated test because a comparison with NaN is false; the limits also make the cast to
    // int valid.
    if (!(v > 0)) v = 1;           /* NaN too */
    if (v > max) v = max;
    inv->drop_chosen = static_cast<int>(v);
    // The amount is kept even without a dialog; only the controls are skipped.
    if (!inv->ctx || inv->drop_window < 0) return;
    k_gui_slider_set_value(inv->ctx, inv->drop_slider, inv->drop_chosen);
    char text[32];
    snprintf(text, sizeof text, "%d", inv->drop_chosen);
    // The box is rewritten only when its text differs, so typing a valid amount leaves it
    // untouched.
    if (strcmp(k_gui_textarea_get_text(inv->ctx, inv->drop_text), text) != 0) k_gui_textarea_set_text(inv->ctx, inv->drop_text, text);
    char line[kLine];
    loc_format(line, sizeof line, "ui.inventory_ui.amount_fmt", "Amount: %d / %d", inv->drop_chosen, max);
    k_gui_label_set_text(inv->ctx, inv->drop_label, line);
}

int inventory_ui_parse_amount(const char *text) {
    if (!text) return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    // Takes a single sign; a second one is not a digit and ends the number, giving 0.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    /* Ten digits overflow an int: the value saturates instead of wrapping. */
    long long v = 0;
    // Reading stops at the first other character, so "12abc" gives 12 and text without leading
    // digits gives 0.
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Held at one above INT32_MAX, the next digit makes at most about 21 billion, far within a
        // long long, however many digits follow.
        if (v > INT32_MAX) v = static_cast<long long>(INT32_MAX) + 1;
    }
    // The held value is 2147483648, whose negative is exactly INT32_MIN, so that case needs no
    // separate treatment.
    if (negative) return v > INT32_MAX ? INT32_MIN : static_cast<int>(-v);
    return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

void inventory_ui_draw_lock(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *, void *) {
    if (!widget) return;
    const ALLEGRO_COLOR colour = al_map_rgba(150, 150, 160, 230);
    // The lock is at most 20 high and centred in the widget; its other measures follow from h. At
    // h = 20 the body is 15 wide and 11 high, starts 9 below the top, and the shackle has a radius
    // of 4.5.
    const float h = std::min(widget->h, 20.0f), cx = x + widget->w / 2, top = y + (widget->h - h) / 2;
    const float body_w = h * 0.75f, body_h = h * 0.55f, body_top = top + h - body_h, r = body_w * 0.3f;
    // Starts at the left and sweeps half a turn; as y grows downwards, this is the upper half of
    // the circle. The two short lines then carry its ends down into the body.
    al_draw_arc(cx, body_top, r, ALLEGRO_PI, ALLEGRO_PI, colour, h * 0.12f);
    al_draw_line(cx - r, body_top, cx - r, body_top + 1, colour, h * 0.12f);
    al_draw_line(cx + r, body_top, cx + r, body_top + 1, colour, h * 0.12f);
    al_draw_filled_rounded_rectangle(cx - body_w / 2, body_top, cx + body_w / 2, top + h, 2, 2, colour);
    ++g_draw_calls;
}
