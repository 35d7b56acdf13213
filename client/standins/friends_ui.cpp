/* Least form of the friends window: no friends; the toggle flips the visible flag alone. */
#include "friends_ui.h"

void friends_ui_handle_add_result(FriendsUiState *friends, NETW_MSG *msg) { (void)friends, (void)msg; }
void friends_ui_handle_status(FriendsUiState *friends, NETW_MSG *msg) { (void)friends, (void)msg; }
void friends_ui_handle_list(FriendsUiState *friends, NETW_MSG *msg) { (void)friends, (void)msg; }

void friends_ui_toggle(FriendsUiState *friends) {
    if (friends) friends->visible = !friends->visible;
}

int friends_ui_is_friend(const FriendsUiState *friends, const char *name) {
    (void)friends, (void)name;
    return 0;
}
