/* For tests of the windows that read the player's bag: one slot set to an item, whatever the
   slots around it hold (inventory_add would stack it onto a slot of the same id). */
#pragma once

#include <cstdio>

#include "inventory.h"

inline void put_slot(Inventory *bag, int slot, int type, const char *id, int count) {
    ItemSlot &s = bag->slots[slot];
    s.type = static_cast<ItemType>(type);
    snprintf(s.id, sizeof s.id, "%s", id);
    s.count = count;
}
