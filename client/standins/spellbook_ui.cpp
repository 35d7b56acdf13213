/* Least form of the spellbook: no spells. */
#include "spellbook_ui.h"

void spellbook_ui_handle_sync(SpellbookUiState *book, NETW_MSG *msg) { (void)book, (void)msg; }
