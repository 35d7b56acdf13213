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
    int32_t visible;    /* 1 while the window is shown */
    int32_t just_opened;
};

/* Progress from MSG_XP_GAIN, MSG_KILL_REWARD, MSG_STATS_SYNC and MSG_STAT_ASSIGN_RESULT (a NULL
   array keeps its values). */
void inventory_ui_set_xp(InventoryUiState *inv, int xp, int xp_next, int level, int points);
void inventory_ui_set_stats(InventoryUiState *inv, int level, int xp, int xp_next, int points, const int base[6],
                            const int distributed[6], int rebirths, const int rebirth_bonus[6]);
void inventory_ui_apply_assign_result(InventoryUiState *inv, int ok, int stat, int value, int points);

/* Handles MSG_ITEM_PICKUP_RESULT, MSG_ITEM_DROP_RESULT, MSG_INVENTORY_SYNC, MSG_EQUIP_WEAPON_RESULT,
   MSG_EQUIP_CLOTHES_RESULT, MSG_USE_POTION_RESULT, MSG_USE_SCROLL_RESULT and MSG_EQUIP_ARROW_RESULT
   (type taken) and returns 1; 0 for any other type. */
int inventory_ui_handle_message(InventoryUiState *inv, int type, NETW_MSG *msg);
void inventory_ui_toggle(InventoryUiState *inv); /* opens or closes the window (just_opened on opening) */
