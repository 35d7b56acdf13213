/* Least form of the skillbook: no skills. */
#include "skillbook_ui.h"

void skillbook_ui_handle_learn_result(SkillbookUiState *book, NETW_MSG *msg) { (void)book, (void)msg; }
void skillbook_ui_handle_sync(SkillbookUiState *book, NETW_MSG *msg) { (void)book, (void)msg; }
void skillbook_ui_handle_offer(SkillbookUiState *book, NETW_MSG *msg) { (void)book, (void)msg; }
