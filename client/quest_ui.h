/* The quest log and the quest tracker: active quests, offers, progress and rewards. Main thread
   only. */
#pragma once

#include "k_network_msg.h"

struct QuestUiState {
    int log_window;     /* window ids, -1 none */
    int tracker_window;
};

/* Messages, each with its type taken. */
void quest_ui_handle_quest_sync(QuestUiState *quests, NETW_MSG *msg);     /* MSG_QUEST_SYNC */
void quest_ui_handle_quest_offer(QuestUiState *quests, NETW_MSG *msg);    /* MSG_QUEST_OFFER */
void quest_ui_handle_quest_progress(QuestUiState *quests, NETW_MSG *msg); /* MSG_QUEST_PROGRESS */
void quest_ui_handle_quest_complete(QuestUiState *quests, NETW_MSG *msg); /* MSG_QUEST_COMPLETE */
void quest_ui_handle_turnin_ack(QuestUiState *quests, NETW_MSG *msg);     /* MSG_QUEST_TURNIN_ACK */
