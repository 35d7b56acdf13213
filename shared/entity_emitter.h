/* The emitter slots of the entity spawn message: which particle emitters a new entity carries,
   by slot index, with their lifetime and the time they have already run. Writes and reads that
   part of a NETW_MSG only; attaching the emitters is the client's. */
#pragma once

#include <cstdint>

#include "k_network_msg.h"

#define ENTITY_EMITTER_DEF_ID_SIZE 64

/* One slot; caller storage. An empty def_id is an unused slot. */
struct EntityEmitterSlot {
    char def_id[ENTITY_EMITTER_DEF_ID_SIZE]; /* particle emitter definition id */
    int32_t duration_ms;                     /* lifetime; negative: no limit */
    int32_t elapsed_ms;                      /* already run at spawn; negative counts as 0 */
};

/* Appends the count of used slots, then index, def_id, duration_ms, elapsed_ms of each in index
   order; slots NULL or count <= 0 append a count of 0. NULL msg: nothing. A def_id is read up to
   its field size even when it lacks a terminator. */
void entity_emitters_write_spawn(NETW_MSG *msg, const EntityEmitterSlot *slots, int count);
/* Reads that part back: clears the count slots (when given), stores each entry whose index lies in
   0 .. count - 1 (the id cut to 63 bytes; later entries for an index win) and skips the others.
   Stops at the first missing value, logging a missing index or id at WARNING. Returns the number
   of entries stored (0 for NULL msg or when no count is left to read). */
int entity_emitters_read_spawn(NETW_MSG *msg, EntityEmitterSlot *slots, int count);
