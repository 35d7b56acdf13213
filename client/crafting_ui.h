/* The "Crafting" window: the recipes the player knows (the server's list, MSG_CRAFT_SYNC), the
   materials of the selected one counted against the bag, and the craft request (MSG_CRAFT) whose
   outcome (MSG_CRAFT_RESULT) shows in a status line. The server crafts; the bag's changes arrive
   as MSG_INVENTORY_SYNC through the character window, whose bag this window reads. Widget
   callbacks only set requests, the selection and the dirty flag; the event step sends and
   rebuilds. The client program owns the record; the GUI context owns the window. Main thread
   only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "inventory.h"
#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "known_lists.h"

#define CRAFTING_UI_ROWS 8          /* recipe rows shown at once */
#define CRAFTING_UI_STATUS_SIZE 96  /* 95 characters */
#define CRAFTING_UI_DETAIL_SIZE 512 /* the materials text, 511 characters */
#define CRAFTING_UI_WIDTH 360
#define CRAFTING_UI_HEIGHT 480

struct CraftingUiState {
    K_GUI_CTX *ctx;       /* borrowed */
    ALLEGRO_FONT *font;   /* borrowed; may be NULL */
    int disp_w, disp_h;
    int visible;
    int window;           /* -1 none */
    int dirty;            /* rebuild at the next event */
    KnownRecipes known;
    const Inventory *bag; /* borrowed: the character window's bag; NULL counts every item as 0 */
    int selected;         /* index into known, -1 none */
    int scroll_row;       /* first recipe shown */
    int scrollbar;        /* -1 none */
    int row_buttons[CRAFTING_UI_ROWS];
    int craft_button;
    char status[CRAFTING_UI_STATUS_SIZE]; /* "" not shown */
    int craft_req;
    char craft_id[KNOWN_ID_SIZE];
    int synced;           /* a sync has come: the recipes of a later one that were not known are new */
};

void crafting_ui_init(CraftingUiState *craft, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h);
void crafting_ui_set_inventory(CraftingUiState *craft, const Inventory *bag);
void crafting_ui_toggle(CraftingUiState *craft);        /* opens (built) or closes (removed) */
int crafting_ui_is_open(const CraftingUiState *craft); /* the visible flag; 0 for NULL */
/* Every event the consuming chain left: follows the scrollbar, sends an asked craft (MSG_CRAFT
   with the recipe id, when connected) and rebuilds when dirty. Never consumes: 0. */
int crafting_ui_process_event(CraftingUiState *craft, const ALLEGRO_EVENT *event, NETWORK *connection);
void crafting_ui_set_display_size(CraftingUiState *craft, int width, int height); /* rebuilds when visible */
void crafting_ui_free(CraftingUiState *craft); /* removes the window */
/* Messages with their type taken; 1, or 0 for a NULL record or message. The message stays the
   caller's. */
int crafting_ui_handle_result(CraftingUiState *craft, NETW_MSG *msg); /* MSG_CRAFT_RESULT */
int crafting_ui_handle_sync(CraftingUiState *craft, NETW_MSG *msg);   /* MSG_CRAFT_SYNC */

void crafting_ui_build(CraftingUiState *craft); /* the window again, where it stood */
/* The display name of the first definition of the id among scrolls, potions, weapons, clothes and
   arrows, in that order; else the id itself ("" for NULL). */
const char *crafting_ui_item_name(const char *id);
/* The materials text of a recipe against a bag (NULL: none held) into out. */
void crafting_ui_materials_text(const char *recipe_id, const Inventory *bag, char *out, size_t size);
