/* The dispatch of everything the server sends during play: once per logic tick every message that
   has arrived (those the asset fetcher held back first) is parsed and handed to the row of its
   type in one dispatch table: the entity state, the map renderer, the effects and HUD, the combat
   handlers, a window (each window's row in the window table lists the types it handles), or a
   handler of its own here. Replies to the screens before the world are theirs. Main thread only. */
#pragma once

#include "k_clock_sync.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "server_msg_row.h"

#define CHEST_LOOT_BAG_SLOTS 100     /* the bag slots a chest's loot is counted against */
#define CLIENT_SERVER_RULES_RTT 0.25 /* synthetic round trip of the clock seed the rules carry */
#define CLIENT_NOTICE_LINE_SIZE 256  /* chat lines made here */
#define SERVER_MSG_TYPE_LIMIT 512    /* one past the largest type a row may have; larger ones are dropped */

/* Every type's row, by type; a type without a handler is dropped. Built once from the rows of this
   module and of every window; a test copies it and replaces a row. */
struct ServerMsgTable {
    ServerMsgHandler handle[SERVER_MSG_TYPE_LIMIT];
    unsigned char changes_world[SERVER_MSG_TYPE_LIMIT];
};

void server_msg_table_build(ServerMsgTable *table); /* the world's rows and the window table's */
/* The handler of a type replaced (NULL: the type is dropped); returns the one it had. A type
   outside the table changes nothing and returns NULL. */
ServerMsgHandler server_msg_table_set(ServerMsgTable *table, int type, ServerMsgHandler handle);
const ServerMsgTable *server_msg_table_default(void); /* built on the first call, kept for the process */

/* Drains the deferred messages, then the connection's, through dispatch_raw_server_message with
   the default table. Returns at once for a NULL connection. */
void process_server_messages(NETWORK *connection, K_CLOCK_SYNC *clock, double now, int local_eid,
                             WorldWindows *windows, GameState *game);
/* One received payload: parsed, freed (*raw NULL), dispatched and deleted; a payload that does
   not parse is dropped. */
void dispatch_raw_server_message(K_STR **raw, const ServerMsgContext *ctx);
/* Hands one parsed message (its type not yet taken) to its row; the message stays the caller's
   and may be partly read afterwards. Types without a row have no effect. */
void dispatch_server_message(NETW_MSG *msg, const ServerMsgContext *ctx);
/* MSG_MAP_SWITCH's work: the session map name, the map's metadata through the asset resolver (a
   name the resolver refuses counts as missing), the renderer, the minimap and the overlay. */
void client_switch_map(const char *name);
