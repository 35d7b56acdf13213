/* The friends window: the player's friends as the server reports them (online first with their
   zone, offline greyed), adding one by name, narrowing the list with a filter, removing one after a
   confirmation, and a right-click on a row for the context menu. The server owns the list: adding
   and removing are requests, and the window changes only with the server's list or status
   messages. The party window takes the online names every tick. The client program owns the
   record; the GUI context owns the windows. Main thread only. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "k_gui.h"
#include "k_network.h"
#include "k_network_msg.h"

#define FRIENDS_MAX 100
#define FRIENDS_NAME_SIZE 33   /* names: 32 bytes */
#define FRIENDS_ZONE_SIZE 64   /* zones: 63 bytes */
#define FRIENDS_STATUS_SIZE 96
#define FRIENDS_STATUS_SEC 5.0 /* an add result stays this long */
#define FRIENDS_W 340.0f
#define FRIENDS_H 440.0f
#define FRIENDS_LIST_TOP 72.0f   /* y of the first row once built (50 before) */
#define FRIENDS_ROW_PITCH 22.0f
#define FRIENDS_CONFIRM_W 320
#define FRIENDS_CONFIRM_H 175

struct FriendEntry {
    char name[FRIENDS_NAME_SIZE];
    int online;                  /* 0 or 1 */
    char zone[FRIENDS_ZONE_SIZE]; /* the map the friend is on; may be empty */
};

struct FriendsUiState;

/* A shown row as it was built: the remove button's user data, its name and whether its label says
   online. The name, not the friend index, is kept: a status change re-sorts the list before the
   next pass rebuilds the rows, and the dot, the right-click and the removal act on what the row
   shows. */
struct FriendsUiRow {
    FriendsUiState *state;
    char name[FRIENDS_NAME_SIZE];
    int online;
};

struct FriendsUiState {
    K_GUI_CTX *ctx;     /* not owned */
    ALLEGRO_FONT *font; /* not owned */
    int disp_w, disp_h;
    FriendEntry friends[FRIENDS_MAX]; /* online before offline, then by name in byte order */
    int count;
    int row_map[FRIENDS_MAX]; /* friend index of each shown row */
    int row_count;
    int list_top;             /* y of the first row inside the window */
    int visible;
    int window;               /* -1 none */
    int add_field;            /* name input, -1 none */
    int filter_field;         /* -1 none */
    int dirty;                /* rebuild at the next event pass */
    int remove_buttons[FRIENDS_MAX]; /* by friend index, -1 none */
    int add_req;              /* Add pressed, the typed name not yet sent */
    char add_name[FRIENDS_NAME_SIZE];    /* queued by the context menu */
    char remove_name[FRIENDS_NAME_SIZE]; /* queued by the context menu */
    int row_click;            /* a right-click on a row, until taken */
    char click_name[FRIENDS_NAME_SIZE];
    float click_x, click_y;
    int confirm_req;          /* a removal waits for confirmation */
    /* The confirmation dialog, -1 none. While confirm_req is 0 an id here is a dialog that No
       closed and the next pass removes (windows are never removed from their own callbacks). */
    int confirm_window;
    int confirm_row;          /* friend index the confirmation was asked for, -1 none */
    int confirm_yes;          /* Yes pressed, until handled */
    char status[FRIENDS_STATUS_SIZE]; /* the last add result, "" none */
    double status_time;       /* the toolkit clock's time the status was set */
    /* The name the confirmation is about, taken when its "x" was pressed: a re-sort while the
       dialog is shown must not change whom Yes removes. */
    char confirm_name[FRIENDS_NAME_SIZE];
    FriendsUiRow rows[FRIENDS_MAX]; /* by shown row */
    int filter_hash;                /* of the filter text last seen */
};

void friends_ui_init(FriendsUiState *state, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h);
void friends_ui_toggle(FriendsUiState *state); /* opening builds the window; closing closes it */
int friends_ui_is_open(const FriendsUiState *state);
/* A right-click on a row (1); the status expiry, filter changes and rebuilds (0). */
int friends_ui_process_event(FriendsUiState *state, const ALLEGRO_EVENT *event);
/* 1 once per row right-click, with the name (cut to size) and the click point; else 0. */
int friends_ui_take_row_click(FriendsUiState *state, char *name_out, int size, float *x_out, float *y_out);
/* Queued adds and removals, the Add button's name, and the removal confirmation; nothing without a
   connection (the requests wait). */
void friends_ui_send_pending(FriendsUiState *state, NETWORK *netw);
int friends_ui_is_friend(const FriendsUiState *state, const char *name); /* ASCII case ignored; 0 for NULL or "" */
void friends_ui_request_add(FriendsUiState *state, const char *name);
void friends_ui_request_remove(FriendsUiState *state, const char *name);
/* The online friends' names in list order, at most max; their count (0 for NULL out or max <= 0). */
int friends_ui_online_names(const FriendsUiState *state, char (*out)[FRIENDS_NAME_SIZE], int max);
void friends_ui_set_display_size(FriendsUiState *state, int w, int h);
void friends_ui_free(FriendsUiState *state); /* removes both windows */
/* The list's order: online first, then names by byte. */
int friends_ui_compare(const void *a, const void *b);

/* Messages, each with its type taken. */
void friends_ui_handle_add_result(FriendsUiState *state, NETW_MSG *msg); /* MSG_FRIEND_ADD_NACK */
void friends_ui_handle_status(FriendsUiState *state, NETW_MSG *msg);     /* MSG_FRIEND_STATUS */
void friends_ui_handle_list(FriendsUiState *state, NETW_MSG *msg);       /* MSG_FRIEND_LIST */
