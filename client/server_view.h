/* The server's game rules as last announced (level cap, XP curve, PvP minimum level, list
   limits), with built-in defaults until the announcement arrives. Process-wide; main thread. */
#pragma once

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
