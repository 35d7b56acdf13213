/* Least form of the quest windows: no quests. */
#include "quest_ui.h"

void quest_ui_handle_quest_sync(QuestUiState *quests, NETW_MSG *msg) { (void)quests, (void)msg; }
void quest_ui_handle_quest_offer(QuestUiState *quests, NETW_MSG *msg) { (void)quests, (void)msg; }
void quest_ui_handle_quest_progress(QuestUiState *quests, NETW_MSG *msg) { (void)quests, (void)msg; }
void quest_ui_handle_quest_complete(QuestUiState *quests, NETW_MSG *msg) { (void)quests, (void)msg; }
void quest_ui_handle_turnin_ack(QuestUiState *quests, NETW_MSG *msg) { (void)quests, (void)msg; }
