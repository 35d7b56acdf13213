/* The chest loot window: what an opened chest gave. Main thread only. */
#pragma once

#include <cstdint>

#define CHEST_LOOT_MAX_LINES 16
#define CHEST_LOOT_ID_SIZE 64

struct ChestLootEntry {
    int32_t item_type;
    char id[CHEST_LOOT_ID_SIZE];
    int32_t quantity;
};

struct ChestLootUiState {
    int window; /* window id, -1 none */
};

/* Shows a chest's loot (at most 16 lines) and whether the bag was full. */
void chest_loot_ui_show(ChestLootUiState *loot, int gold, const ChestLootEntry *entries, int count, int bag_full);
