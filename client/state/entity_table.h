/* The client's entity table: the record of every entity the server reports (players, NPCs,
   monsters), 512 slots with a high-water count, found by entity id, and the few process-wide facts
   beside it (the local player's id, the server clock, the local snapshot count). It only keeps and
   finds records: what a message stores is the entity manager's, where an entity is drawn the
   motion code's, its emitters the particle effects'; all three build on this table. Main thread
   only. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_clock_sync.h"
#include "k_dead_reckoning.h"
#include "k_particles.h"
#include "state/path_walker.h"
#include "state/snapshot_ring.h"

struct ParticleEmitterDef;

#define ENTITY_MAX 512                 /* slots of the table */
#define ENTITY_ID_MAP_SIZE 10240       /* ids below this are found in one step */
#define ENTITY_PLAYER_ID_MAX 2047      /* players 0..2047; NPCs and monsters above */
#define ENTITY_STATUS_MAX 16
#define ENTITY_CLOTHING_SLOTS 7
#define ENTITY_DEF_ID_SIZE 64
#define ENTITY_NAME_SIZE 128
#define ENTITY_SHORT_NAME_SIZE 64
#define ENTITY_CHAT_SIZE 64
#define ENTITY_EMITTER_SLOTS 8
#define ENTITY_DEFAULT_SPRITE_SET "man"

/* Dead reckoning settings of every entity's DR_ENTITY. */
#define ENTITY_DR_MODEL DR_ALGO_ACCELERATION
#define ENTITY_DR_BLEND DR_BLEND_LINEAR
#define ENTITY_DR_THRESHOLD 0.5
#define ENTITY_DR_BLEND_SEC 0.15

/* ClientEntity.kind as the server sends it: a player, a hostile monster or a friendly NPC. A
   kind beyond these is kept as sent. */
enum EntityKind {
    ENTITY_KIND_PLAYER = 0,
    ENTITY_KIND_MONSTER = 1,
    ENTITY_KIND_NPC = 2,
};

/* One active status effect. */
struct StatusEffectSlot {
    int64_t instance;               /* the server's instance id */
    char key[ENTITY_DEF_ID_SIZE];   /* status effect id, e.g. "spell_invisibility" */
    int32_t harmful;                /* 1 harmful, 0 beneficial */
    int32_t duration_ms;
    int32_t remaining_ms;
    int32_t stack;
};

/* One attached emitter of an entity; inside ClientEntity. The particle effects fill and free the
   slots: the emitter belongs to the particle system, the light to the lighting table. */
struct EntityEmitterRef {
    const ParticleEmitterDef *def; /* NULL: the slot is free */
    PARTICLE_EMITTER *emitter;
    int32_t slot;                  /* the slot's own index */
    int32_t duration_ms;           /* negative: permanent */
    int32_t elapsed_ms;            /* never negative */
    int32_t light;                 /* index in the light table, -1 none */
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
    int32_t kind;                   /* EntityKind: 0 player, else an NPC or monster kind */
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

/* The table */
void entity_manager_init(void);                       /* every slot free, count 0, id map empty */
void entity_manager_set_clock_sync(K_CLOCK_SYNC *clock); /* the server clock the motion code reads; may be NULL */
K_CLOCK_SYNC *entity_manager_clock_sync(void);
ClientEntity *entity_manager_get(int eid);            /* the in-use record of that id, or NULL */
ClientEntity *entity_manager_get_all(int32_t *out_count); /* the first slot; *out_count (may be NULL) the
                                                             high-water count: walk the slots below it and
                                                             skip those not in use */
int entity_manager_get_local_id(void);                /* -1 before registration */
void entity_table_set_local_id(int eid);
ClientEntity *alloc_entity(void);                     /* a free slot as it is (the caller clears it), or
                                                         NULL with an ERR when all 512 are in use */
void entity_manager_map_id(int eid, ClientEntity *entity); /* the id map entry of eid (NULL: none) */
/* The table's part of a release: the id map entry, if it is still this slot's, and in_use 0. What
   the record holds (emitters, dead reckoning) is the caller's to free first. */
void entity_table_unmap(ClientEntity *entity);
void entity_table_empty(void);                        /* the count 0, once every slot is released */
DR_ENTITY *entity_manager_new_dr(void);               /* a dead reckoning record of the table's settings */

/* The calls that fill and free an entity's emitter slots, which belong to the particle effects:
   the world hands them to the table when it starts, so that the entity code reaches the particle
   system only through them. Each may be NULL; without them an emitter is never attached. */
struct EntityEmitterHooks {
    void (*attach)(ClientEntity *entity, int slot, const ParticleEmitterDef *def, int duration_ms, int elapsed_ms);
    void (*detach)(ClientEntity *entity, int slot);
    void (*detach_all)(ClientEntity *entity);
};
void entity_manager_set_emitter_hooks(const EntityEmitterHooks *hooks); /* copied; NULL: none. init keeps them */
/* The hooks' calls; nothing where the hook is missing. */
void entity_table_attach_emitter(ClientEntity *entity, int slot, const ParticleEmitterDef *def, int duration_ms,
                                 int elapsed_ms);
void entity_table_detach_emitter(ClientEntity *entity, int slot);
void entity_table_detach_emitters(ClientEntity *entity);

/* Status effects: removes slot i as an expiry does (the last used slot moves into its place). */
void entity_status_remove_at(ClientEntity *entity, int i);

/* The table and what lies beside it: one record, part of the running game's (GameState,
   game_state.h). */
struct EntityTableState {
    ClientEntity slots[ENTITY_MAX];
    int32_t count = 0;                 /* high-water mark of the slots handed out */
    int32_t id_map[ENTITY_ID_MAP_SIZE];
    /* Slots handed out to ids outside the map since init, less those released. A slot started
       afresh for the same id counts twice, so this may be high, never low: at 0 an id outside the
       map is absent without a scan. */
    int32_t unmapped = 0;
    int local_eid = -1;
    K_CLOCK_SYNC *clock = nullptr;
    int local_snapshots = 0;
    EntityEmitterHooks emitter_hooks = {};
};
EntityTableState *entity_table_current(void);

/* Snapshots applied to the local entity: the motion code counts each one. */
int entity_manager_local_snapshot_count(void);
void entity_manager_note_local_snapshot(void);
