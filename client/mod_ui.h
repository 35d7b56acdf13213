/* The moderation windows: player list, chat log, actions and destinations. The record is
   process-wide. Main thread only. */
#pragma once

#include "k_network.h"
#include "k_network_msg.h"

struct ModUiState {
    int open;     /* a moderation window is open */
    int god_mode; /* the moderator's own god mode is on */
};

extern ModUiState g_mod_ui;

/* Handles MSG_MOD_PLAYER_LIST, MSG_MOD_CHAT_LOG, MSG_MOD_ACTION_RESULT, MSG_MOD_DESTINATIONS and
   MSG_MOD_EDIT_PLAYER (type taken); nothing for other types. */
void mod_ui_handle_message(ModUiState *mod, int type, NETW_MSG *msg);
/* Opens or closes the moderation window; the open state after the toggle (0 when not a moderator). */
int mod_ui_toggle(ModUiState *mod);
void mod_ui_send_player_list_request(ModUiState *mod, NETWORK *connection); /* MSG_MOD_PLAYER_LIST_REQUEST */
