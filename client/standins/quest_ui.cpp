/* Least form of the quest windows: no quests; the toggle flips the log-open flag alone. */
#include "quest_ui.h"

// This and the next four handlers neither read the message nor touch the record, so log_open
// changes only through quest_ui_toggle.
void quest_ui_handle_quest_sync(QuestUiState *quests, NETW_MSG *msg) { (void)quests, (void)msg; }
void quest_ui_handle_quest_offer(QuestUiState *quests, NETW_MSG *msg) { (void)quests, (void)msg; }
void quest_ui_handle_quest_progress(QuestUiState *quests, NETW_MSG *msg) { (void)quests, (void)msg; }
void quest_ui_handle_quest_complete(QuestUiState *quests, NETW_MSG *msg) { (void)quests, (void)msg; }
void quest_ui_handle_turnin_ack(QuestUiState *quests, NETW_MSG *msg) { (void)quests, (void)msg; }

// Any non-zero flag becomes 0 and 0 becomes 1; no GUI window is opened or closed here.
void quest_ui_toggle(QuestUiState *quests) {
    if (quests) quests->log_open = !quests->log_open;
}

// Returns 0 for every NPC id, null included.
int quest_ui_npc_marker(const QuestUiState *quests, const char *npc_id) {
    (void)quests, (void)npc_id;
    return 0;
}

void quest_ui_set_player_level(QuestUiState *quests, int level) { (void)quests, (void)level; }
