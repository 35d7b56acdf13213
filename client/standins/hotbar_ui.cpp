/* Least form of the hot bar: its slots are kept, nothing is drawn. */
#include "hotbar_ui.h"

#include <cstdio>

namespace {
const HotbarSlot kEmptySlot = {HOTBAR_SLOT_EMPTY, ""};
}

const HotbarSlot *hotbar_ui_get_slot(const HotbarState *hotbar, int slot) {
    if (!hotbar || slot < 0 || slot >= HOTBAR_SLOTS) return &kEmptySlot;
    return &hotbar->slots[slot];
}

void hotbar_ui_set_slot(HotbarState *hotbar, int slot, int kind, const char *name) {
    if (!hotbar || slot < 0 || slot >= HOTBAR_SLOTS) return;
    HotbarSlot &s = hotbar->slots[slot];
    s.kind = kind;
    snprintf(s.name, sizeof s.name, "%s", name ? name : "");
    hotbar->assign_pending = 1;
    hotbar->assign_slot = slot;
}
