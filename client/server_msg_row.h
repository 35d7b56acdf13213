/* The shape of a server message's handler and of a dispatch row, apart from the dispatcher
   (server_messages.h) so that the window table (world_windows.h) can list its windows' rows
   below it. */
#pragma once

#include "k_clock_sync.h"
#include "k_network.h"
#include "k_network_msg.h"

struct GameState;
struct WorldWindows;
struct ServerMsgTable;
struct ServerMsgContext;

/* The handler of a type: the message with its type already taken (the type is given too, for the
   windows that read several types through one function). The message stays the dispatcher's. */
typedef void (*ServerMsgHandler)(const ServerMsgContext *ctx, int type, NETW_MSG *msg);

/* One row of the dispatch table. */
struct ServerMsgRow {
    int type;
    ServerMsgHandler handle;
    int changes_world; /* counted in the game's world_change_count before it is handed on */
};

/* Everything a message may need besides itself. */
struct ServerMsgContext {
    NETWORK *connection;         /* replies (pong) go here; may be NULL */
    K_CLOCK_SYNC *clock;         /* may be NULL */
    double now;                  /* local time of the tick, seconds */
    int local_eid;
    WorldWindows *windows;       /* the window records; NULL: the windows' types do nothing */
    const ServerMsgTable *table; /* NULL: server_msg_table_default() */
    GameState *game;             /* the running game's records; NULL: nothing of them changes */
};
