/* Least form of the chest loot window: never shown. */
#include "chest_loot_ui.h"

void chest_loot_ui_show(ChestLootUiState *loot, int gold, const ChestLootEntry *entries, int count, int bag_full) {
    (void)loot, (void)gold, (void)entries, (void)count, (void)bag_full;
}
