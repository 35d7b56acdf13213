/* The party windows: the Party window (one row per member with name, leader star and live HP and
   mana bars, a picker of online friends, a name field with Invite, Leave Party and for the leader
   the loot rule), the Party Invite dialog (Accept or Decline, declined by itself after 60 s) and
   the Loot Roll dialog (Need, Greed or Pass for one roll at a time, passed by itself after the
   roll's time-out; later rolls wait in a queue of 8). The party lives on the server; widget
   callbacks only set request fields that party_ui_process_event turns into messages. The client
   program owns the record; the GUI context owns the windows. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "friends_ui.h"
#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"

#define PARTY_MEMBERS_MAX 6
#define PARTY_NAME_SIZE 64
#define PARTY_ITEM_NAME_SIZE 64
#define PARTY_FRIENDS_MAX 32
#define PARTY_LOOT_QUEUE_MAX 8
#define PARTY_INVITE_SEC 60.0     /* an invitation declines itself after this long */
#define PARTY_INVITE_NAME_MAX 32  /* characters of a typed name */
#define PARTY_W 220.0f
#define PARTY_ROW_H 54.0f         /* per member row */
#define PARTY_BAR_W 204.0f

enum PartyLootMode { PARTY_LOOT_FREE_FOR_ALL = 0, PARTY_LOOT_ROUND_ROBIN = 1, PARTY_LOOT_NEED_GREED = 2 };
enum LootVote { LOOT_VOTE_NEED = 1, LOOT_VOTE_GREED = 2, LOOT_VOTE_PASS = 3 };

/* invite_state and loot_state; answers waiting to be sent are above "shown". */
enum { PARTY_INVITE_NONE = 0, PARTY_INVITE_SHOWN = 1, PARTY_INVITE_ACCEPTED = 2, PARTY_INVITE_DECLINED = 3 };
enum { PARTY_LOOT_NONE = 0, PARTY_LOOT_SHOWN = 1, PARTY_LOOT_NEED = 2, PARTY_LOOT_GREED = 3, PARTY_LOOT_PASS = 4 };

struct PartyMember {
    int eid;
    char name[PARTY_NAME_SIZE];
};

/* The fields of MSG_PARTY_LOOT_REQUEST in order. */
struct LootRoll {
    int roll_id;
    int second;    /* stored, not used */
    char item_name[PARTY_ITEM_NAME_SIZE];
    int quantity;
    int timeout_s; /* 0: no time-out */
};

struct PartyUiState {
    K_GUI_CTX *ctx;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int disp_w, disp_h;
    int in_party;       /* 1 after MSG_PARTY_UPDATE, 0 after MSG_PARTY_DISBAND */
    int party_id;
    int leader_eid;
    int loot_mode;      /* PartyLootMode */
    int member_count;   /* 0..6 */
    PartyMember members[PARTY_MEMBERS_MAX]; /* in server order */
    int party_window;   /* -1 none */
    int rebuild;        /* rebuild the Party window at the next pass */
    int assist_eid;     /* -1; a matching row is highlighted */
    int name_input;     /* -1 none */
    int loot_combo;     /* -1 none */
    int invite_req, leave_req;
    int loot_mode_req;  /* index chosen in the loot selector, -1 none */
    char friends[PARTY_FRIENDS_MAX][FRIENDS_NAME_SIZE];
    int friend_count;
    int friend_combo;   /* -1 none */
    int friend_pick;    /* picker index chosen (above 0), 0 none */
    int click_req, click_eid;
    float click_x, click_y;
    int invite_state;   /* PARTY_INVITE_* */
    int invite_window;  /* -1 none */
    int inviter_eid;
    char inviter_name[PARTY_NAME_SIZE];
    double invite_expiry; /* the toolkit clock's time the invitation declines itself */
    int loot_state;     /* PARTY_LOOT_* */
    int loot_window;    /* -1 none */
    LootRoll current_roll;
    double loot_shown_time;
    LootRoll queue[PARTY_LOOT_QUEUE_MAX]; /* oldest first */
    int queue_count;
    int local_eid;      /* -1 until given */
};

void party_ui_init(PartyUiState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h);
void party_ui_set_local_eid(PartyUiState *state, int eid);
/* A right-click on a member row (not consumed), then the pending requests; always 0. Requests
   wait while there is no connection. */
int party_ui_process_event(PartyUiState *state, const ALLEGRO_EVENT *event, NETWORK *netw);
/* 1 once per member-row right-click with the member's id and the click point (outputs may be NULL). */
int party_ui_take_member_click(PartyUiState *state, int *eid, float *x, float *y);
void party_ui_tick(PartyUiState *state, double now); /* invitation and roll time-outs, on the toolkit clock */
/* The online friends for the picker (at most 32, 32 characters each); a change rebuilds the window. */
void party_ui_set_friends(PartyUiState *state, const char (*names)[FRIENDS_NAME_SIZE], int count);
int party_ui_is_member(const PartyUiState *state, int eid);
/* "/invite <name>" for a player entity with a name; 1 when queued, 0 for any other target. */
int party_ui_invite_entity(PartyUiState *state, NETWORK *netw, int eid);
/* "/invite <name>" for a typed name (blanks around it dropped, 32 characters); 1 when queued. */
int party_ui_invite_name(PartyUiState *state, NETWORK *netw, const char *name);
int party_ui_send_leave(PartyUiState *state, NETWORK *netw);        /* 0 when not in a party */
int party_ui_send_kick(PartyUiState *state, NETWORK *netw, int eid);    /* 0 when not in a party */
int party_ui_send_promote(PartyUiState *state, NETWORK *netw, int eid); /* 0 when not in a party */
int party_ui_get_assist_eid(const PartyUiState *state);             /* -1: assisting is not offered */
void party_ui_set_display_size(PartyUiState *state, int w, int h);
void party_ui_free(PartyUiState *state); /* removes the three windows */

/* Messages, each with its type taken: 1 when read, 0 without a record or message. */
int party_ui_handle_invite(PartyUiState *state, NETW_MSG *msg);       /* MSG_PARTY_INVITE */
int party_ui_handle_disband(PartyUiState *state, NETW_MSG *msg);      /* MSG_PARTY_DISBAND */
int party_ui_handle_sync(PartyUiState *state, NETW_MSG *msg);         /* MSG_PARTY_UPDATE */
int party_ui_handle_loot_request(PartyUiState *state, NETW_MSG *msg); /* MSG_PARTY_LOOT_REQUEST */
int party_ui_handle_loot_result(PartyUiState *state, NETW_MSG *msg);  /* MSG_PARTY_LOOT_RESULT */
