/* Least form of the spellbook: no spells; the toggle flips the open flag alone. */
#include "spellbook_ui.h"

void spellbook_ui_handle_sync(SpellbookUiState *book, NETW_MSG *msg) { (void)book, (void)msg; }

void spellbook_ui_toggle(SpellbookUiState *book) {
    if (book) book->open = !book->open;
}
