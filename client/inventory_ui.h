/* The character and inventory window: the bag, the equipment, vitals, gold, experience and
   stats. The client keeps its copy of the bag here. Main thread only. */
#pragma once

#include <cstdint>

#include "inventory.h"
#include "k_network_msg.h"

#define INVENTORY_UI_ID_SIZE 64
#define INVENTORY_UI_CLOTHING_SLOTS 7

struct InventoryUiState {
    Inventory bag;
    char equipped_melee[INVENTORY_UI_ID_SIZE];
    char equipped_ranged[INVENTORY_UI_ID_SIZE];
    char equipped_arrow[INVENTORY_UI_ID_SIZE];
    int32_t ranged_active;
    char equipped_clothes[INVENTORY_UI_CLOTHING_SLOTS][INVENTORY_UI_ID_SIZE];
    int32_t dirty;      /* the window is rebuilt on the next frame */
    int32_t level;      /* the player's level */
    char player_type[INVENTORY_UI_ID_SIZE];
    int32_t open;
    int32_t just_opened;
};

/* Handles MSG_ITEM_PICKUP_RESULT, MSG_ITEM_DROP_RESULT, MSG_INVENTORY_SYNC, MSG_EQUIP_WEAPON_RESULT,
   MSG_EQUIP_CLOTHES_RESULT, MSG_USE_POTION_RESULT, MSG_USE_SCROLL_RESULT and MSG_EQUIP_ARROW_RESULT
   (type taken) and returns 1; 0 for any other type. */
int inventory_ui_handle_message(InventoryUiState *inv, int type, NETW_MSG *msg);
