/* Least form of the moderation windows: closed, messages dropped. */
#include "mod_ui.h"

ModUiState g_mod_ui;

void mod_ui_handle_message(ModUiState *mod, int type, NETW_MSG *msg) { (void)mod, (void)type, (void)msg; }
