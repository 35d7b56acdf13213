/* The crafting window: known recipes and the craft request. Main thread only. */
#pragma once

#include "k_network_msg.h"

struct CraftingUiState {
    int window;  /* window id, -1 none */
    int visible; /* 1 while the window is shown */
};

void crafting_ui_handle_result(CraftingUiState *crafting, NETW_MSG *msg); /* MSG_CRAFT_RESULT, type taken */
void crafting_ui_handle_sync(CraftingUiState *crafting, NETW_MSG *msg);   /* MSG_CRAFT_SYNC */
void crafting_ui_toggle(CraftingUiState *crafting);      /* opens or closes the window */
int crafting_ui_is_open(const CraftingUiState *crafting); /* visible */
