/* The client's view of every entity the server reports (players, NPCs, monsters): one fixed table
   of records found by entity id, and the handlers of the entity messages (spawn, despawn, move,
   move batch, full state, NPC path and its cancel, emitter attach and detach, status effects).
   Where a message moves an entity it hands over to the motion code (entity_motion): this module
   fixes the record, the table and what each message stores. Main thread only: the dispatcher
   calls the handlers during a logic tick, passing that tick's local time ("now", seconds of the
   monotonic clock); the game loop, the drawing and the windows read the records between ticks. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_clock_sync.h"
#include "k_dead_reckoning.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "particles.h"
#include "state/path_walker.h"
#include "state/snapshot_ring.h"

#define ENTITY_MAX 512                 /* slots of the table */
#define ENTITY_ID_MAP_SIZE 10240       /* ids below this are found in one step */
#define ENTITY_PLAYER_ID_MAX 2047      /* players 0..2047; NPCs and monsters above */
#define ENTITY_STATUS_MAX 16
#define ENTITY_CLOTHING_SLOTS 7
#define ENTITY_DEF_ID_SIZE 64
#define ENTITY_NAME_SIZE 128
#define ENTITY_SHORT_NAME_SIZE 64
#define ENTITY_CHAT_SIZE 64
#define ENTITY_DEFAULT_SPRITE_SET "man"
#define ENTITY_SPAWN_SEED_MARGIN_MS 100 /* a spawn's ring seed lies this far behind the longest delay */
#define ENTITY_PATH_MAX_ELAPSED_SEC 60.0

/* Dead reckoning settings of every entity's DR_ENTITY. */
#define ENTITY_DR_MODEL DR_ALGO_ACCELERATION
#define ENTITY_DR_BLEND DR_BLEND_LINEAR
#define ENTITY_DR_THRESHOLD 0.5
#define ENTITY_DR_BLEND_SEC 0.15

/* One active status effect. */
struct StatusEffectSlot {
    int64_t instance;               /* the server's instance id */
    char key[ENTITY_DEF_ID_SIZE];   /* status effect id, e.g. "spell_invisibility" */
    int32_t harmful;                /* 1 harmful, 0 beneficial */
    int32_t duration_ms;
    int32_t remaining_ms;
    int32_t stack;
};

/* One entity. The HUD, the windows and the drawing read these fields in this order; the table owns
   the DR_ENTITY, the particle system the emitters. */
struct ClientEntity {
    int32_t in_use;
    int32_t eid;
    float x, y, z;                  /* displayed position, rewritten every frame by the display update */
    int32_t dir;                    /* facing 0-7 */
    int32_t anim;                   /* 0 idle, 1 moving, 2 attacking, 3 dead */
    uint32_t seq;                   /* last applied snapshot; 0 none yet */
    DR_ENTITY *dr;
    SnapshotRing ring;
    float server_x, server_y;       /* latest authoritative position */
    double last_update;             /* local time server_x/server_y last changed */
    int32_t anim_frame;             /* starting animation frame, eid AND 7 */
    double anim_time;               /* animation clock */
    char melee_weapon[ENTITY_DEF_ID_SIZE];
    char ranged_weapon[ENTITY_DEF_ID_SIZE];
    int32_t ranged_active;
    char clothing[ENTITY_CLOTHING_SLOTS][ENTITY_DEF_ID_SIZE];
    int32_t hp, max_hp, mp, max_mp, st, max_st;
    int32_t dead;
    double death_time;              /* local time of death, 0 while alive */
    int32_t kind;                   /* 0 player, else an NPC or monster kind */
    char name[ENTITY_NAME_SIZE];
    char npc_def_id[ENTITY_DEF_ID_SIZE];
    char sprite_set[ENTITY_SHORT_NAME_SIZE];
    char display_name[ENTITY_SHORT_NAME_SIZE];
    float step_last_pos[2];         /* step statistics: last displayed position, */
    float step_last_step[2];        /* last display step, */
    int32_t step_primed;            /* and whether they hold anything */
    char chat_text[ENTITY_CHAT_SIZE];
    double chat_time;
    StatusEffectSlot status[ENTITY_STATUS_MAX];
    int32_t status_count;
    int32_t invisible;
    EntityEmitterRef emitters[ENTITY_EMITTER_SLOTS];
    PathWalker walker;
    float warp_from_x, warp_from_y;
    double warp_start;
    double warp_duration;
    int32_t warp_active;
};

/* Table and lookups */
void entity_manager_init(void);                       /* every slot free, count 0, id map empty */
void entity_manager_shutdown(void);                   /* releases every slot below the count */
void entity_manager_set_clock_sync(K_CLOCK_SYNC *clock); /* the server clock the motion code reads; may be NULL */
K_CLOCK_SYNC *entity_manager_clock_sync(void);
ClientEntity *entity_manager_get(int eid);            /* the in-use record of that id, or NULL */
ClientEntity *entity_manager_get_all(int32_t *out_count); /* the first slot; *out_count (may be NULL) the
                                                             high-water count: walk the slots below it and
                                                             skip those not in use */
int entity_manager_get_local_id(void);                /* -1 before registration */
ClientEntity *alloc_entity(void);                     /* a free slot as it is (the caller clears it), or
                                                         NULL with an ERR when all 512 are in use */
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

/* Status effects: removes slot i as an expiry does (the last used slot moves into its place). */
void entity_status_remove_at(ClientEntity *entity, int i);

/* Diagnostics */
int entity_manager_local_snapshot_count(void);        /* snapshots applied to the local entity */
void entity_manager_note_local_snapshot(void);        /* the motion code counts each one */
/* One line on the first in-use player other than the local one: 1 when written; 0 when there is
   none or the buffer is NULL or empty. */
int entity_manager_remote_debug_line(char *buffer, size_t size, double now);

/* The internals the motion code shares: the id map entry and a new dead reckoning record. */
void entity_manager_map_id(int eid, ClientEntity *entity);
DR_ENTITY *entity_manager_new_dr(void);
