/* The "Character & Inventory" window: the local player's level, experience, equipment and stats
   on the left, the bag on the right, an information area and actions for the selected item, a
   drop dialog for stacks, drag and drop between bag and equipment, and the hot bar assignment.
   Its record holds the client's only copy of the bag (the crafting, trade and shop windows read
   it through a pointer), the equipped ids, vitals, gold and stats, filled by the inventory
   messages, the dispatcher and the client program. Widget callbacks only set requests,
   selections and the dirty flag; the event step rebuilds and the send step turns requests into
   messages. The client program owns the record; the GUI context owns the windows. Main thread
   only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <cstdint>

#include "hotbar_ui.h"
#include "inventory.h"
#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"

#define INVENTORY_UI_ID_SIZE 64
#define INVENTORY_UI_CLOTHING_SLOTS 7
#define INVENTORY_UI_STATS 6
#define INVENTORY_UI_COLUMNS 5
#define INVENTORY_UI_VISIBLE_ROWS 5
#define INVENTORY_UI_VISIBLE_CELLS (INVENTORY_UI_COLUMNS * INVENTORY_UI_VISIBLE_ROWS)
#define INVENTORY_UI_LOCKED_EXTRA 5    /* locked cells shown past the capacity */
#define INVENTORY_UI_EQUIP_SLOTS 10    /* melee, ranged, seven clothes, quiver */
#define INVENTORY_UI_WIDTH 820.0f      /* window size, times the scale s */
#define INVENTORY_UI_HEIGHT 640.0f
#define INVENTORY_UI_PANEL_W 300.0f    /* the left panel, times s */
#define INVENTORY_UI_BAG_GAP 22.0f     /* from the left panel to the bag column */
#define INVENTORY_UI_CELL_PITCH 84.0f  /* times s */
#define INVENTORY_UI_ICON 36.0f        /* times s */
#define INVENTORY_UI_INFO_FROM_BOTTOM 144.0f
#define INVENTORY_UI_TITLEBAR 28.0f    /* the bag area of the wheel starts below it */
#define INVENTORY_UI_BAG_BOTTOM 116.0f /* the bag area of the wheel ends this far above the bottom */
#define INVENTORY_UI_INFO_SIZE 256
#define INVENTORY_UI_REFUSAL_SIZE 128 /* the last equip refusal, as shown */
#define INVENTORY_UI_DRAG_MOVE_SQ 36.0f /* squared pixels before a press becomes a drag */
#define INVENTORY_UI_DROP_W 300
#define INVENTORY_UI_DROP_H 200
#define INVENTORY_UI_DROP_DIGITS 10     /* the drop dialog's amount field */

/* Equipment rows, in window order. */
enum EquipSlotIndex {
    EQUIP_SLOT_MELEE = 0,
    EQUIP_SLOT_RANGED = 1,
    EQUIP_SLOT_HEAD = 2, /* the clothes slots head to shield: 2 + ClothesSlot */
    EQUIP_SLOT_SHIELD = 8,
    EQUIP_SLOT_QUIVER = 9,
};

/* What a drag carries. */
enum InventoryDragState { INVENTORY_DRAG_NONE = 0, INVENTORY_DRAG_BAG = 1, INVENTORY_DRAG_EQUIP = 2 };

/* A bag click filter (the trade window's): non-zero when it took the click on that bag slot. */
typedef int (*InventoryClickFilterFn)(int bag_slot, void *user_data);

struct InventoryUiState {
    K_GUI_CTX *ctx;      /* borrowed */
    ALLEGRO_FONT *font;  /* borrowed; measures cell names (may be NULL) */
    ALLEGRO_FONT *name_font; /* borrowed; a smaller face for a cell name two lines of font would cut (NULL none) */
    int display_w, display_h;
    int visible;
    int window;          /* -1 none */
    int cell_button[INVENTORY_UI_VISIBLE_CELLS], cell_icon[INVENTORY_UI_VISIBLE_CELLS],
        cell_count[INVENTORY_UI_VISIBLE_CELLS]; /* the visible grid, row-major */
    int scrollbar;
    int scroll_row;      /* first visible grid row */
    int info_icon, info_label, drop_button, equip_button, use_button, hotbar_label;
    int hotbar_buttons[HOTBAR_SLOTS];
    HotbarState *hotbar; /* borrowed; NULL hides the hotbar row */
    int equip_buttons[INVENTORY_UI_EQUIP_SLOTS], equip_icons[INVENTORY_UI_EQUIP_SLOTS];
    int stat_plus_buttons[INVENTORY_UI_STATS];
    int used_slots[INVENTORY_SLOTS]; /* bag slots holding an item, in slot order; made at every build */
    int used_count;
    Inventory bag;
    int selected_slot;   /* bag slot, -1 none */
    char equipped_melee[INVENTORY_UI_ID_SIZE];
    char equipped_ranged[INVENTORY_UI_ID_SIZE];
    int32_t ranged_active;
    char equipped_arrow[INVENTORY_UI_ID_SIZE];
    char equipped_clothes[INVENTORY_UI_CLOTHING_SLOTS][INVENTORY_UI_ID_SIZE]; /* ClothesSlot order */
    int hp, max_hp, mana, max_mana, gold;
    int32_t level;       /* 1 at start */
    int xp, xp_to_next, unspent;
    int base_stats[INVENTORY_UI_STATS], distributed[INVENTORY_UI_STATS]; /* STR DEX CON INT WIS CHA */
    int rebirth_count;
    int rebirth_bonus[INVENTORY_UI_STATS];
    int selected_equip;  /* EquipSlotIndex, -1 none */
    /* Requests, sent by inventory_ui_send_pending. */
    int req_drop, drop_amount;
    int req_equip_weapon, req_equip_clothes, req_use_potion, req_use_scroll, req_equip_arrows;
    int req_unequip_weapon, req_unequip_arrows;
    int req_unequip_clothes; /* ClothesSlot, -1 none */
    int req_stat;            /* 0-5, -1 none */
    int req_rebirth;
    int32_t dirty;           /* rebuild at the next event */
    /* The drop dialog. */
    int drop_open, drop_slot, drop_max, drop_chosen;
    int drop_window, drop_slider, drop_text, drop_label;
    /* A drag between bag and equipment. */
    int drag_state;          /* InventoryDragState */
    int drag_source;         /* bag slot or EquipSlotIndex */
    int drag_moved;
    float press_x, press_y, pointer_x, pointer_y;
    char player_type[INVENTORY_UI_ID_SIZE]; /* clothes icons of this body type; "" means "man" */
    InventoryClickFilterFn click_filter;
    void *click_filter_data;
    int32_t just_opened;     /* set on opening; the client program reads and clears it */
    /* The server's last refusal of an equip request, shown where an item's information goes until
       an item is selected, an equip succeeds or the window closes: the notice over the player lies
       under this window. Empty when none. */
    char refusal[INVENTORY_UI_REFUSAL_SIZE];
};

/* Set-up and the window (the record cleared, ids and selections -1, level 1, the bag empty with
   capacity 20, the window built closed). A NULL record logs the argument check. */
void inventory_ui_init(InventoryUiState *inv, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int display_w, int display_h);
void inventory_ui_toggle(InventoryUiState *inv); /* opens (rebuilt, just_opened set) or closes with the dialog and drag */
void inventory_ui_set_display_size(InventoryUiState *inv, int width, int height); /* rebuilds when visible */
void inventory_ui_free(InventoryUiState *inv);   /* removes the windows, zeroes the record */
void inventory_ui_set_player_type(InventoryUiState *inv, const char *name); /* 63 characters; NULL or "" empties */
void inventory_ui_set_click_filter(InventoryUiState *inv, InventoryClickFilterFn fn, void *user_data);
void inventory_ui_set_hotbar(InventoryUiState *inv, HotbarState *hotbar);
void inventory_ui_set_name_font(InventoryUiState *inv, ALLEGRO_FONT *font); /* borrowed; rebuilds when visible */

/* Events and drawing. 1 when the event was consumed (the dialog's Escape, the wheel over the bag,
   right clicks); a pending rebuild happens last, on every event. */
int inventory_ui_process_event(InventoryUiState *inv, const ALLEGRO_EVENT *event);
void inventory_ui_draw(InventoryUiState *inv); /* the dragged item's name under the pointer */

/* Messages. 1 for MSG_ITEM_PICKUP_RESULT, MSG_ITEM_DROP_RESULT, MSG_INVENTORY_SYNC,
   MSG_EQUIP_WEAPON_RESULT, MSG_EQUIP_CLOTHES_RESULT, MSG_USE_POTION_RESULT, MSG_USE_SCROLL_RESULT
   and MSG_EQUIP_ARROW_RESULT (type taken; read here), else 0. The message stays the caller's. */
int inventory_ui_handle_message(InventoryUiState *inv, int type, NETW_MSG *msg);
/* Turns the requests into messages (drop 98, weapon 102, arrows 124, clothes 105, potion 108,
   scroll 110, stat point 177, rebirth 181), in that order; nothing without a connection. */
void inventory_ui_send_pending(InventoryUiState *inv, NETWORK *connection);
/* Values the client program and the dispatcher feed; each marks a visible window dirty, the
   vitals and the gold only when they changed. A NULL array keeps its values. */
void inventory_ui_set_vitals(InventoryUiState *inv, int hp, int max_hp, int mana, int max_mana);
void inventory_ui_set_gold(InventoryUiState *inv, int gold);
void inventory_ui_set_stats(InventoryUiState *inv, int level, int xp, int xp_to_next, int unspent,
                            const int base[INVENTORY_UI_STATS], const int distributed[INVENTORY_UI_STATS],
                            int rebirth_count, const int rebirth_bonus[INVENTORY_UI_STATS]);
void inventory_ui_set_xp(InventoryUiState *inv, int xp, int xp_to_next, int level, int unspent);
void inventory_ui_apply_assign_result(InventoryUiState *inv, int ok, int stat, int new_value, int unspent);

/* The window's helpers, for the other windows and the tests. */
void inventory_ui_build(InventoryUiState *inv); /* the whole window again, where it stood */
const char *inventory_ui_item_name(const ItemSlot *item); /* display name, id, "Gold" or the type word */
ALLEGRO_BITMAP *inventory_ui_item_icon(const InventoryUiState *inv, const char *id, int type); /* the cache's */
/* The draw hook of a locked cell's padlock, drawn as a shape centred in the widget (no UI font has
   the lock symbol's glyph). */
void inventory_ui_draw_lock(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user);
/* The item information text of the selected item ("" when it has no definition). */
void inventory_ui_item_info(const ItemSlot *item, char *out, size_t size);
void inventory_ui_set_drop_amount(InventoryUiState *inv, double amount); /* rounded, held to 1..max, shown */
int inventory_ui_parse_amount(const char *text); /* the leading decimal integer, saturated; 0 without one */
/* What an equipment row holds: its id ("" empty), item type, display name (NULL empty; a
   buffer of the module's, valid until the next call). */
const char *inventory_ui_equipped_id(const InventoryUiState *inv, int row);
int inventory_ui_equipped_type(int row);
const char *inventory_ui_equipped_name(const InventoryUiState *inv, int row);
void inventory_ui_request_unequip(InventoryUiState *inv, int row); /* when the row holds an item */
void inventory_ui_close_drop_dialog(InventoryUiState *inv); /* hidden now, its window goes at the rebuild */
int inventory_ui_bag_cell_at(const InventoryUiState *inv, float x, float y);   /* bag slot under the point, -1 */
int inventory_ui_equip_slot_at(const InventoryUiState *inv, float x, float y); /* EquipSlotIndex, -1 */
float inventory_ui_scale(void); /* s = (font_size + 4) / 18 */
