/* Least form of the inventory window: its messages are recognised and their contents dropped. */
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
