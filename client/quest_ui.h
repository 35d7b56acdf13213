/* The quest log and the quest tracker: active quests, offers, progress and rewards. Main thread
   only. */
#pragma once

#include "k_network_msg.h"

struct QuestUiState {
    int log_window;     /* window ids, -1 none */
    int tracker_window;
    int log_open;       /* 1 while the Quest Log is shown */
};

/* Messages, each with its type taken. */
void quest_ui_handle_quest_sync(QuestUiState *quests, NETW_MSG *msg);     /* MSG_QUEST_SYNC */
void quest_ui_handle_quest_offer(QuestUiState *quests, NETW_MSG *msg);    /* MSG_QUEST_OFFER */
void quest_ui_handle_quest_progress(QuestUiState *quests, NETW_MSG *msg); /* MSG_QUEST_PROGRESS */
void quest_ui_handle_quest_complete(QuestUiState *quests, NETW_MSG *msg); /* MSG_QUEST_COMPLETE */
void quest_ui_handle_turnin_ack(QuestUiState *quests, NETW_MSG *msg);     /* MSG_QUEST_TURNIN_ACK */
void quest_ui_toggle(QuestUiState *quests); /* opens or closes the Quest Log */
/* 2 when an active quest is turned in or talked through at that NPC, 1 when it offers a quest the
   player may take, else 0. */
int quest_ui_npc_marker(const QuestUiState *quests, const char *npc_id);
void quest_ui_set_player_level(QuestUiState *quests, int level); /* from MSG_STATS_SYNC */
