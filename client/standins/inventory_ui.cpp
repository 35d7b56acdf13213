/* Least form of the inventory window: its messages are recognised and their contents dropped;
   the toggle flips the visible flag alone and of the progress values only the level is kept. */
#include "inventory_ui.h"

#include "msg_types.h"

int inventory_ui_handle_message(InventoryUiState *inv, int type, NETW_MSG *msg) {
    (void)inv, (void)msg;
    switch (type) {
    case MSG_ITEM_PICKUP_RESULT:
    case MSG_ITEM_DROP_RESULT:
    case MSG_INVENTORY_SYNC:
    case MSG_EQUIP_WEAPON_RESULT:
    case MSG_EQUIP_CLOTHES_RESULT:
    case MSG_USE_POTION_RESULT:
    case MSG_USE_SCROLL_RESULT:
    case MSG_EQUIP_ARROW_RESULT: return 1;
    default: return 0;
    }
}

void inventory_ui_toggle(InventoryUiState *inv) {
    if (!inv) return;
    inv->visible = !inv->visible;
    if (inv->visible) inv->just_opened = 1;
}

void inventory_ui_set_xp(InventoryUiState *inv, int xp, int xp_next, int level, int points) {
    (void)xp, (void)xp_next, (void)points;
    if (inv) inv->level = level;
}

void inventory_ui_set_stats(InventoryUiState *inv, int level, int xp, int xp_next, int points, const int base[6],
                            const int distributed[6], int rebirths, const int rebirth_bonus[6]) {
    (void)xp, (void)xp_next, (void)points, (void)base, (void)distributed, (void)rebirths, (void)rebirth_bonus;
    if (inv) inv->level = level;
}

void inventory_ui_apply_assign_result(InventoryUiState *inv, int ok, int stat, int value, int points) {
    (void)inv, (void)ok, (void)stat, (void)value, (void)points;
}
