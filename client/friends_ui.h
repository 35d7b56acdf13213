/* The friends window: the friend list with online states. Main thread only. */
#pragma once

#include "k_network_msg.h"

struct FriendsUiState {
    int window;  /* window id, -1 none */
    int visible; /* 1 while the window is shown */
};

/* Messages, each with its type taken. */
void friends_ui_handle_add_result(FriendsUiState *friends, NETW_MSG *msg); /* MSG_FRIEND_ADD_NACK */
void friends_ui_handle_status(FriendsUiState *friends, NETW_MSG *msg);     /* MSG_FRIEND_STATUS */
void friends_ui_handle_list(FriendsUiState *friends, NETW_MSG *msg);       /* MSG_FRIEND_LIST */
void friends_ui_toggle(FriendsUiState *friends); /* opens or closes the window */
int friends_ui_is_friend(const FriendsUiState *friends, const char *name); /* case-insensitive */
