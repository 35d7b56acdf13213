/* What the spellbook and the skillbook share about the hot bar: the nine "1" to "9" buttons that
   put the selected entry on a slot (a slot already holding it is drawn pressed, and a second click
   takes it off), and the slots a server sync writes without sending them back. Not the hot bar
   itself (hotbar_ui.h). Main thread only. */
#pragma once

#include "hotbar_ui.h"
#include "k_gui.h"
#include "k_network_msg.h"

#define HOTBAR_ASSIGN_BUTTON_W 22
#define HOTBAR_ASSIGN_BUTTON_H 20
#define HOTBAR_ASSIGN_PITCH 24
#define HOTBAR_ASSIGN_PER_ROW 6

/* The nine buttons into ids[9], slot k at ((k mod 6) * 24 + 10, y + (k div 6) * 24); those whose
   slot holds kind with id are drawn pressed. */
void hotbar_assign_add_buttons(K_GUI_CTX *ctx, int window, int ids[HOTBAR_SLOTS], float y, const HotbarState *hotbar,
                               int kind, const char *id, K_GUI_CLICK_FN fn, void *user_data, const char *tooltip);
int hotbar_assign_slot_of(const int ids[HOTBAR_SLOTS], int widget); /* the slot of a button, -1 */
/* A click on a slot: the slot holding kind with id is emptied, any other receives them. */
void hotbar_assign_toggle(HotbarState *hotbar, int slot, int kind, const char *id);
/* The nine slot names that follow in msg's strings (a missing one empty), written with the kinds
   into the hot bar, its pending assignment cleared after each write so that nothing is sent back.
   NULL hot bar: the names are still read. */
void hotbar_assign_sync(HotbarState *hotbar, const int kinds[HOTBAR_SLOTS], NETW_MSG *msg);
