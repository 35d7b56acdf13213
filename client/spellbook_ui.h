/* The spellbook: the spells the player knows, assigned to hot-bar slots from here. Main thread
   only. */
#pragma once

#include "k_network_msg.h"

struct SpellbookUiState {
    int window; /* window id, -1 none */
    int open;   /* 1 while the spellbook is shown */
};

void spellbook_ui_handle_sync(SpellbookUiState *book, NETW_MSG *msg); /* MSG_SPELLBOOK_SYNC, type taken */
void spellbook_ui_toggle(SpellbookUiState *book); /* opens or closes the spellbook */
