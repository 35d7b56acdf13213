/* Least form of the skillbook: no skills; the toggle flips the open flag alone. */
#include "skillbook_ui.h"

void skillbook_ui_handle_learn_result(SkillbookUiState *book, NETW_MSG *msg) { (void)book, (void)msg; }
void skillbook_ui_handle_sync(SkillbookUiState *book, NETW_MSG *msg) { (void)book, (void)msg; }
void skillbook_ui_handle_offer(SkillbookUiState *book, NETW_MSG *msg) { (void)book, (void)msg; }

void skillbook_ui_toggle(SkillbookUiState *book) {
    if (book) book->open = !book->open;
}
