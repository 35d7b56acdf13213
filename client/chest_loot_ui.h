/* The "Chest Loot" window: what an opened chest gave (gold and up to 16 item lines, with their
   ground pictures) and whether some of it fell to the ground because the bag was full. The
   server has already moved the loot into the bag; the window only tells, sends nothing, and holds
   the keyboard and the mouse clicks until it is closed. The client program owns the record; the
   GUI context owns the window. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "inventory.h"
#include "k_gui.h"

#define CHEST_LOOT_MAX_LINES 16
#define CHEST_LOOT_ID_SIZE INVENTORY_ITEM_ID_SIZE
#define CHEST_LOOT_WIDTH 340
#define CHEST_LOOT_HEIGHT 500
#define CHEST_LOOT_ROW_PITCH 30
#define CHEST_LOOT_ICON 26
#define CHEST_LOOT_ICON_SHIFT 32 /* the text moves this far right of an icon */

/* One line of loot: item type, definition id, quantity. */
typedef ItemSlot ChestLootEntry;

struct ChestLootUiState {
    K_GUI_CTX *ctx;      /* borrowed */
    ALLEGRO_FONT *font;  /* borrowed; may be NULL */
    int disp_w, disp_h;
    int visible;
    int window;          /* -1 none */
    int gold;
    ItemSlot items[CHEST_LOOT_MAX_LINES];
    int item_count;      /* 0 to 16 */
    int bag_full;
    int close_req;       /* E, Escape, Enter or OK: closed at the next event that is not a key press */
};

/* Zeroes the record, window -1. A NULL record logs the argument check. */
void chest_loot_ui_init(ChestLootUiState *loot, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h);
/* Shows a chest's loot: the first min(count, 16) entries, the gold and the bag-full flag, replacing
   what a shown window held. */
void chest_loot_ui_show(ChestLootUiState *loot, int gold, const ChestLootEntry *entries, int count, int bag_full);
/* While shown: 1 for every key press (E, Escape and Enter ask the close) and mouse button press or
   release; any other event carries out an asked close (and is consumed). 0 otherwise. */
int chest_loot_ui_process_event(ChestLootUiState *loot, const ALLEGRO_EVENT *event);
void chest_loot_ui_set_display_size(ChestLootUiState *loot, int width, int height); /* rebuilds while shown */
void chest_loot_ui_free(ChestLootUiState *loot); /* removes the window, zeroes the record */
void chest_loot_ui_build(ChestLootUiState *loot); /* the window again, from the record */
