/* Least form of the crafting window: no recipes. */
#include "crafting_ui.h"

void crafting_ui_handle_result(CraftingUiState *crafting, NETW_MSG *msg) { (void)crafting, (void)msg; }
void crafting_ui_handle_sync(CraftingUiState *crafting, NETW_MSG *msg) { (void)crafting, (void)msg; }
