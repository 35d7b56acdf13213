/* Least form of the crafting window: no recipes; the toggle flips the visible flag alone. */
#include "crafting_ui.h"

void crafting_ui_handle_result(CraftingUiState *crafting, NETW_MSG *msg) { (void)crafting, (void)msg; }
void crafting_ui_handle_sync(CraftingUiState *crafting, NETW_MSG *msg) { (void)crafting, (void)msg; }

void crafting_ui_toggle(CraftingUiState *crafting) {
    if (crafting) crafting->visible = !crafting->visible;
}

int crafting_ui_is_open(const CraftingUiState *crafting) { return crafting ? crafting->visible : 0; }
