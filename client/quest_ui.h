/* The quest windows: the "Quest Log" (a tree of the active quests with their current stage, the
   selected quest's text and rewards, the number handed in), the frameless "Quest Tracker" at the
   right edge (the first three active quests), the "Quest Offer" dialog of a quest an NPC offers
   (Accept sends MSG_QUEST_ACTION, Decline sends nothing) and the reward popup shown for 4 seconds
   after a hand-in. The quest log mirrors the server's messages; the client never changes quest
   state by itself. Also the NPC quest-marker query of the entity drawing. Windows are rebuilt,
   never edited: a rebuild removes the old window (with its widgets) and adds a new one where the
   old one stood. The client program owns the record; the record owns the tree; the GUI context
   owns the windows. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"
#include "k_gui_tree.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "quest.h"

#define QUEST_UI_LOG_WIDTH 320
#define QUEST_UI_TRACKER_WIDTH 260
#define QUEST_UI_TRACKER_GAP 8     /* between the tracker and the HUD's status column on its right */
#define QUEST_UI_TRACKER_Y 170
#define QUEST_UI_TRACKER_QUESTS 3
#define QUEST_UI_OFFER_WIDTH 360
#define QUEST_UI_REWARD_WIDTH 300
#define QUEST_UI_REWARD_SECONDS 4.0
#define QUEST_UI_LABEL_SIZE 160   /* a tree row, 160 bytes */
#define QUEST_UI_TITLE_SIZE 128
#define QUEST_UI_DESC_SIZE 512

/* Offer states. */
enum QuestOfferState { QUEST_OFFER_NONE = 0, QUEST_OFFER_SHOWN = 1, QUEST_OFFER_ACCEPTED = 2 };

/* Quest markers of quest_ui_npc_marker. */
enum QuestMarker { QUEST_MARKER_NONE = 0, QUEST_MARKER_OFFER = 1, QUEST_MARKER_TURN_IN = 2 };

struct QuestUiState {
    K_GUI_CTX *ctx;      /* borrowed */
    ALLEGRO_FONT *font;  /* borrowed; NULL: lines of 14 pixels */
    int disp_w, disp_h;
    int log_open;
    int log_window;      /* -1 none */
    QuestLog log;
    int player_level;    /* 0 until MSG_STATS_SYNC */
    int selected;        /* index into log.active, -1 none */
    K_GUI_TREE *tree;    /* owned; made anew by every build of the log */
    int abandon_button;
    int log_rebuild;
    int offer_state;     /* QuestOfferState */
    char offer_id[DEF_ID_SIZE];
    char offer_title[QUEST_UI_TITLE_SIZE];
    char offer_desc[QUEST_UI_DESC_SIZE];
    int offer_xp, offer_gold;
    int offer_window;    /* -1 none */
    int reward_shown;
    char reward_quest_id[DEF_ID_SIZE];
    int reward_xp, reward_gold;
    double reward_time;  /* the toolkit's clock at the hand-in */
    int tracker_window;  /* -1 none */
    int tracker_rebuild;
    int reward_window;   /* -1 none */
    int synced;          /* a quest sync has come: a quest a later one brings is new */
};

/* Clears the record (ids -1, selection -1, an empty log); with a context builds the Quest Log and
   the tracker closed. */
/* The tracker's default x: left of the HUD column under the player frame (the status effects and
   the day/night wheel), which grows downwards with the effects shown, so that neither covers the
   other at any display width. */
float quest_ui_tracker_default_x(int disp_w);
void quest_ui_init(QuestUiState *quests, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h);
void quest_ui_toggle(QuestUiState *quests); /* opens (rebuilt) or closes the Quest Log */
/* After the consuming chain, every event: sends an accepted offer (MSG_QUEST_ACTION with its id,
   when connected), drops a declined offer's window, then rebuilds the log when asked and no offer
   is shown. The event is not read; always 0. */
int quest_ui_send_pending(QuestUiState *quests, const ALLEGRO_EVENT *event, NETWORK *connection);
/* Once per drawn frame: the tracker rebuilt or removed on request; the reward popup removed on
   the first call more than 4 s after the hand-in. */
void quest_ui_tick(QuestUiState *quests);
void quest_ui_set_display_size(QuestUiState *quests, int width, int height);
/* 1 when (x, y), in display pixels, lies in the open tracker's frame but on none of its texts: a
   pointer there is not the tracker's, and reaches what lies beneath it (an NPC, the ground). 0
   over a text (its tooltip, a drag that moves the tracker), outside the frame, while the tracker is
   being moved and without a tracker. */
int quest_ui_tracker_lets_through(const QuestUiState *quests, float x, float y);
void quest_ui_free(QuestUiState *quests); /* frees the tree, removes the four windows */
void quest_ui_set_player_level(QuestUiState *quests, int level);
/* 2 when an active quest is turned in or talked through at this NPC, 1 when it offers a quest the
   player may take, else 0; the first match wins (see quest_ui.cpp). */
int quest_ui_npc_marker(const QuestUiState *quests, const char *npc_id);

/* Messages with their type taken; 1, or 0 for a NULL record or message. The message stays the
   caller's. */
int quest_ui_handle_quest_sync(QuestUiState *quests, NETW_MSG *msg);     /* MSG_QUEST_SYNC */
int quest_ui_handle_quest_offer(QuestUiState *quests, NETW_MSG *msg);    /* MSG_QUEST_OFFER */
int quest_ui_handle_quest_progress(QuestUiState *quests, NETW_MSG *msg); /* MSG_QUEST_PROGRESS */
int quest_ui_handle_quest_complete(QuestUiState *quests, NETW_MSG *msg); /* MSG_QUEST_COMPLETE */
int quest_ui_handle_turnin_ack(QuestUiState *quests, NETW_MSG *msg);     /* MSG_QUEST_TURNIN_ACK */

/* The builders, for the tests: each removes its old window first. */
void quest_ui_build_log(QuestUiState *quests);
void quest_ui_build_tracker(QuestUiState *quests);
void quest_ui_build_reward(QuestUiState *quests);
void quest_ui_build_offer(QuestUiState *quests);
