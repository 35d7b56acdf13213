/* Least form of the moderation windows: they never open, messages are dropped. */
#include "mod_ui.h"

ModUiState g_mod_ui;

void mod_ui_handle_message(ModUiState *mod, int type, NETW_MSG *msg) { (void)mod, (void)type, (void)msg; }

int mod_ui_toggle(ModUiState *mod) {
    (void)mod;
    return 0;
}

void mod_ui_send_player_list_request(ModUiState *mod, NETWORK *connection) { (void)mod, (void)connection; }
