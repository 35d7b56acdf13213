/* The server's game rules as last announced (level cap, XP curve, PvP minimum level, list
   limits), with built-in defaults until the announcement arrives. Process-wide; main thread. */
#pragma once

#include "k_network_msg.h"

struct ServerViewState {
    int received; /* 1 once the server's rules were read */
    int max_level;
    int xp_base;
    double xp_exp;
    int value4; /* kept as received; not read by the client */
    int value5;
    double value6;
    int pvp_min_level;
    int max_party;
    int max_friends;
    int max_blocked;
    double value12;
    double value13;
};

extern ServerViewState g_server_view;

void server_view_init(ServerViewState *state); /* the built-in defaults, received 0 */
/* MSG_SERVER_RULES with its type taken: reads its twelve values (the eight ints, then the four
   doubles, each in record order) and no more, so the caller can read what follows. */
void server_view_handle_msg(ServerViewState *state, NETW_MSG *msg);
