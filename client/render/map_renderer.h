/* The map renderer: the cache of streamed chunks of the current map, the queries about the world
   at a position that the rest of the client asks, and the messages that change the cached
   chunks. A world position is a pair of floats in tiles. Main thread only. */
#pragma once

#include "k_network_msg.h"
#include "map.h"
#include "movement.h"

/* The tile's height level; 0 where no chunk is available. */
int map_renderer_height_at(float x, float y);
/* The movement step's world callback (user ignored): fills out for an available tile, TRUE;
   FALSE where no chunk is available. */
int map_renderer_world_query(void *user, float x, float y, WorldQuery *out);

/* Messages, each with its type already taken; the message stays the caller's. */
void map_renderer_handle_chunk_data(NETW_MSG *msg);    /* MSG_CHUNK_DATA: queues the payload */
void map_renderer_handle_chunk_deleted(NETW_MSG *msg); /* MSG_CHUNK_DELETED: evicts the chunk */
void map_renderer_apply_edit_ack(NETW_MSG *msg);       /* MSG_MAP_EDIT_ACK */
void map_renderer_handle_door_state(int cx, int cy, int tx, int ty, int state);
void map_renderer_handle_chest_state(int cx, int cy, int tx, int ty, int state);

/* Map switch */
void map_renderer_clear_chunks(void);                  /* evicts every chunk, empties the parse queue */
void map_renderer_set_meta(const MapMeta *meta);       /* copies the meta; NULL changes nothing */
