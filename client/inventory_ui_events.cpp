/* The character and inventory window's own event handling (the drop dialog's Escape, the wheel
   over the bag, right-click shortcuts, drag and drop between bag and equipment, the rebuild) and
   the label drawn under the pointer while an item is dragged. See inventory_ui.h. */
#include <allegro5/allegro_primitives.h>

#include <algorithm>

#include "inventory_ui.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_gui_values.h"
#include "localization.h"
#include "profile.h"

namespace {

// Allegro numbers mouse buttons from 1, with the left button first and the right second.
constexpr int kLeftButton = 1, kRightButton = 2;
constexpr float kLabelCorner = 4;

bool widget_contains(const InventoryUiState *inv, int id, float px, float py) {
    float x = 0, y = 0, w = 0, h = 0;
    // A negative id means the widget does not exist in the current layout; that and a failed
    // rectangle lookup both count as a miss, so callers may pass ids unchecked.
    if (id < 0 || !k_gui_widget_screen_rect(inv->ctx, id, &x, &y, &w, &h)) return false;
    return px >= x && px <= x + w && py >= y && py <= y + h; /* edges included */
}

const K_GUI_WINDOW *window_of(const InventoryUiState *inv) {
    return inv->window >= 0 ? k_gui_get_window(inv->ctx, inv->window) : nullptr;
}

/* The bag column: from the left panel's end to the window's right edge. */
bool in_bag_column(const InventoryUiState *inv, float x) {
    const K_GUI_WINDOW *win = window_of(inv);
    // Only the panel width grows with the scale; the gap is fixed pixels. With the window at x 100
    // the column starts at 100 + 300 + 22 = 422 at scale 1, and at 722 at scale 2.
    const float left = win ? win->x + INVENTORY_UI_PANEL_W * inventory_ui_scale() + INVENTORY_UI_BAG_GAP : 0;
    return win && x >= left && x <= win->x + win->w;
}

bool in_bag_area(const InventoryUiState *inv, float x, float y) {
    const K_GUI_WINDOW *win = window_of(inv);
    // Both margins are unscaled pixels. A window at y 50 and 640 high takes the wheel from y 78
    // down to y 574.
    return win && in_bag_column(inv, x) && y >= win->y + INVENTORY_UI_TITLEBAR &&
           y <= win->y + win->h - INVENTORY_UI_BAG_BOTTOM;
}

/* The request a right click or a drop on the equipment makes of a bag item. */
void request_by_type(InventoryUiState *inv, int type, bool equip_only) {
    // Only flags are set here; they carry no slot number, so the caller also sets selected_slot to
    // say which item is meant.
    switch (type) {
        case ITEM_WEAPON: inv->req_equip_weapon = 1; break;
        case ITEM_CLOTHES: inv->req_equip_clothes = 1; break;
        case ITEM_POTION: if (!equip_only) inv->req_use_potion = 1; break;
        case ITEM_SCROLL: if (!equip_only) inv->req_use_scroll = 1; break;
        case ITEM_ARROW: if (!equip_only) inv->req_equip_arrows = 1; break;
        default: break; /* money: selecting is all */
    }
}

/* The pointer's event is this window's: it reached the window first (no window lies over it
   there), or it belongs to a press the window took. A press on a window over the bag, its drag and
   its release never move, equip or unequip what lies beneath. */
bool owns_pointer(const InventoryUiState *inv) {
    return inv->window >= 0 && k_gui_pointer_window(inv->ctx) == inv->window;
}

int mouse_down(InventoryUiState *inv, const ALLEGRO_MOUSE_EVENT &m) {
    if (!owns_pointer(inv)) return 0;
    const float x = static_cast<float>(m.x), y = static_cast<float>(m.y);
    if (m.button == kLeftButton) {
        // No drag starts while the drop dialog is open.
        if (inv->drop_open) return 0;
        const int slot = inventory_ui_bag_cell_at(inv, x, y);
        const int row = slot < 0 ? inventory_ui_equip_slot_at(inv, x, y) : -1;
        const int type = slot >= 0 ? inv->bag.slots[slot].type : ITEM_NONE;
        // Of the bag items only weapons and clothes can be dragged. A press on any other item
        // leaves row at -1 as well, so it falls through to the plain return.
        if (slot >= 0 && (type == ITEM_WEAPON || type == ITEM_CLOTHES)) {
            inv->drag_state = INVENTORY_DRAG_BAG;
            inv->drag_source = slot;
        } else if (row >= 0 && inventory_ui_equipped_id(inv, row)[0]) {
            inv->drag_state = INVENTORY_DRAG_EQUIP;
            inv->drag_source = row;
        } else {
            return 0;
        }
        // Every press starts as a click: press and pointer positions are equal, and only later
        // movement sets drag_moved.
        inv->drag_moved = 0;
        inv->press_x = inv->pointer_x = x;
        inv->press_y = inv->pointer_y = y;
        return 0; /* the cell's or the row's button takes the click itself */
    }
    if (m.button != kRightButton) return 0;
    const int row = inventory_ui_equip_slot_at(inv, x, y);
    if (row >= 0) {
        // The row is selected even when it is empty; the unequip request is made only when it
        // holds an item.
        inv->selected_equip = row;
        inv->selected_slot = -1;
        inventory_ui_request_unequip(inv, row);
        inv->dirty = 1;
        return 1;
    }
    const int slot = inventory_ui_bag_cell_at(inv, x, y);
    if (slot < 0) return 0;
    inv->selected_slot = slot;
    request_by_type(inv, inv->bag.slots[slot].type, false);
    inv->dirty = 1;
    return 1;
}

void mouse_up(InventoryUiState *inv, const ALLEGRO_MOUSE_EVENT &m) {
    // Ownership of the pointer needs no second test here, because drag_state is set only by a
    // press that passed it.
    if (m.button != kLeftButton || inv->drag_state == INVENTORY_DRAG_NONE) return;
    const float x = static_cast<float>(m.x), y = static_cast<float>(m.y);
    if (inv->drag_moved) {
        if (inv->drag_state == INVENTORY_DRAG_BAG && inventory_ui_equip_slot_at(inv, x, y) >= 0) {
            const int slot = inv->drag_source;
            // The bag may have changed between press and release, so the slot is looked at again.
            // An emptied slot requests nothing, and equip_only keeps a potion, scroll or arrows
            // that arrived there meanwhile from being used.
            if (slot >= 0 && slot < INVENTORY_SLOTS && inv->bag.slots[slot].type != ITEM_NONE) {
                inv->selected_slot = slot;
                /* Any row takes the item: the server puts it where it belongs. */
                request_by_type(inv, inv->bag.slots[slot].type, true);
            }
        } else if (inv->drag_state == INVENTORY_DRAG_EQUIP && in_bag_column(inv, x)) {
            inventory_ui_request_unequip(inv, inv->drag_source);
        }
        inv->dirty = 1;
    }
    // Any left release ends the drag, wherever it lands, so a drag that missed its target leaves
    // no state behind.
    inv->drag_state = INVENTORY_DRAG_NONE;
    inv->drag_moved = 0;
}

}  // namespace

int inventory_ui_bag_cell_at(const InventoryUiState *inv, float x, float y) {
    if (!inv || !inv->ctx) return -1;
    for (int v = 0; v < INVENTORY_UI_VISIBLE_CELLS; ++v) {
        // Turns a visible cell into an index among the occupied slots: with scroll_row 2, cell 3
        // is 2 * 5 + 3 = 13, and used_slots[13] gives the real bag slot. Past used_count there are
        // only cells without an item, so the search stops.
        const int n = inv->scroll_row * INVENTORY_UI_COLUMNS + v;
        if (n >= inv->used_count) break;
        if (widget_contains(inv, inv->cell_button[v], x, y)) return inv->used_slots[n];
    }
    return -1;
}

int inventory_ui_equip_slot_at(const InventoryUiState *inv, float x, float y) {
    if (!inv || !inv->ctx) return -1;
    for (int row = 0; row < INVENTORY_UI_EQUIP_SLOTS; ++row)
        if (widget_contains(inv, inv->equip_buttons[row], x, y)) return row;
    return -1;
}

int inventory_ui_process_event(InventoryUiState *inv, const ALLEGRO_EVENT *event) {
    if (!inv || !event || !inv->ctx || !inv->visible) return 0;
    if (event->type == ALLEGRO_EVENT_KEY_DOWN && inv->drop_open && event->keyboard.keycode == ALLEGRO_KEY_ESCAPE) {
        // Returns before the rebuild step below, which is left to the next event.
        inventory_ui_close_drop_dialog(inv);
        return 1;
    }
    int consumed = 0;
    // The scrollbar is polled on every event, so dragging it moves the grid without a callback.
    // Its position is cut to a whole row.
    if (inv->scrollbar >= 0) {
        const int row = static_cast<int>(k_gui_scrollbar_get_position(inv->ctx, inv->scrollbar));
        if (row != inv->scroll_row) {
            inv->scroll_row = row;
            inv->dirty = 1;
        }
    }
    const ALLEGRO_MOUSE_EVENT &m = event->mouse;
    switch (event->type) {
        case ALLEGRO_EVENT_MOUSE_AXES: {
            const float x = static_cast<float>(m.x), y = static_cast<float>(m.y);
            if (m.dz != 0 && in_bag_area(inv, x, y) && owns_pointer(inv)) {
                // A positive dz scrolls towards the top: from row 3, dz 1 gives row 2 and dz -1
                // gives row 4. At row 0 an upward turn changes nothing but is still consumed.
                const int row = std::max(0, inv->scroll_row - m.dz);
                if (row != inv->scroll_row) {
                    inv->scroll_row = row;
                    // The scrollbar must follow, or the poll at the next event would read its old
                    // position and undo the wheel step.
                    k_gui_scrollbar_set_position(inv->ctx, inv->scrollbar, row);
                    inv->dirty = 1;
                }
                consumed = 1;
            }
            if (inv->drag_state != INVENTORY_DRAG_NONE) {
                inv->pointer_x = x;
                inv->pointer_y = y;
                const float dx = x - inv->press_x, dy = y - inv->press_y;
                // Exactly 6 pixels along one axis gives 36 and is still a click; 5 by 4 gives 41
                // and is a drag. Once set, the flag stays set even if the pointer returns to the
                // press point.
                if (dx * dx + dy * dy > INVENTORY_UI_DRAG_MOVE_SQ) inv->drag_moved = 1;
            }
            break;
        }
        case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN: consumed = mouse_down(inv, m); break;
        case ALLEGRO_EVENT_MOUSE_BUTTON_UP: mouse_up(inv, m); break;
        default: break;
    }
    // Runs after the handlers, since their hit tests use the widget ids of the layout the user
    // clicked on.
    if (inv->dirty) {
        inventory_ui_build(inv);
        return 0;
    }
    return consumed;
}

void inventory_ui_draw(InventoryUiState *inv) {
    if (!inv || !inv->visible || inv->drag_state == INVENTORY_DRAG_NONE || !inv->drag_moved || !inv->font) return;
    const char *name = nullptr;
    if (inv->drag_state == INVENTORY_DRAG_BAG) {
        // Checked at each draw, because the dragged slot can become empty during the drag; then no
        // label appears.
        if (inv->drag_source >= 0 && inv->drag_source < INVENTORY_SLOTS && inv->bag.slots[inv->drag_source].type != ITEM_NONE)
            name = inventory_ui_item_name(&inv->bag.slots[inv->drag_source]);
    } else {
        name = inventory_ui_equipped_name(inv, inv->drag_source);
        // A row emptied during the drag shows the placeholder, except the quiver, which shows no
        // label.
        if (!name && inv->drag_source != EQUIP_SLOT_QUIVER) {
            name = loc_get_or("ui.inventory_ui.empty_slot", "[empty]");
        }
    }
    if (!name) return;
    const float x = inv->pointer_x, y = inv->pointer_y;
    // The box is sized from the text. With the pointer at (200, 100), width 60 and line height 16,
    // it spans x 210 to 280 and y 90 to 112, and the text starts at (214, 92).
    const float tw = _text_width(inv->font, name);
    const float lh = static_cast<float>(al_get_font_line_height(inv->font));
    /* (30, 30, 30) at alpha 200, premultiplied for the default blender: plain alpha blending. */
    al_draw_filled_rounded_rectangle(x + 10, y - 10, x + 12 + tw + 8, y - 8 + lh + 4, kLabelCorner, kLabelCorner,
                                     al_premul_rgba(30, 30, 30, 200));
    ++g_draw_calls;
    _draw_text(inv->font, al_map_rgb(255, 255, 200), x + 14, y - 8, 0, name);
    ++g_draw_calls;
}
