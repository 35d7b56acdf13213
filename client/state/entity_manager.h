/* The handlers of the entity messages (spawn, despawn, move, move batch, full state, NPC path and
   its cancel, emitter attach and detach, status effects) over the entity table (entity_table), the
   local player's registration and the release of an entity. Where a message moves an entity it
   hands over to the motion code (entity_motion): this module fixes what each message stores. Main
   thread only: the dispatcher calls the handlers during a logic tick, passing that tick's local
   time ("now", seconds of the monotonic clock); the game loop, the drawing and the windows read the
   records between ticks. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_network.h"
#include "k_network_msg.h"
#include "state/entity_table.h"

#define ENTITY_SPAWN_SEED_MARGIN_MS 100 /* a spawn's ring seed lies this far behind the longest delay */
#define ENTITY_PATH_MAX_ELAPSED_SEC 60.0

/* Release */
void entity_manager_shutdown(void);                   /* releases every slot below the count */
void entity_release(ClientEntity *entity);            /* emitters, dead reckoning, id map; the count stays */

/* Local player and death */
void entity_manager_register_local(int eid, float x, float y, int facing);
ClientEntity *entity_manager_stop_on_death(int eid, double now); /* the entity or NULL */

/* Handlers: the type already taken; the message stays the caller's. A NULL message logs the
   argument check and does nothing. */
void entity_manager_handle_spawn(NETW_MSG *msg, double now);
void entity_manager_handle_despawn(NETW_MSG *msg);
void entity_manager_handle_move(NETW_MSG *msg, double now);
void entity_manager_handle_move_batch(NETW_MSG *msg, double now);
void entity_manager_handle_full_state(NETW_MSG *msg, double now);
void entity_manager_handle_npc_path(NETW_MSG *msg, double now);
void entity_manager_handle_npc_path_cancel(NETW_MSG *msg, double now);
void entity_manager_handle_emitter_attach(NETW_MSG *msg);
void entity_manager_handle_emitter_detach(NETW_MSG *msg);
void entity_manager_handle_status_apply(NETW_MSG *msg);
void entity_manager_handle_status_expire(NETW_MSG *msg);

/* MSG_RESYNC_REQUEST: the header alone; the server answers with MSG_FULL_STATE. */
void entity_manager_request_resync(NETWORK *server);

/* Diagnostics */
/* One line on the first in-use player other than the local one: 1 when written; 0 when there is
   none or the buffer is NULL or empty. */
int entity_manager_remote_debug_line(char *buffer, size_t size, double now);

