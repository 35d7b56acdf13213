/* The client's particle effects: coded effect presets, emitters that data files attach to
   entities (each with an optional light that follows the entity) and emitters placed in map
   chunks, all in one particle system of the engine. Main thread only. */
#pragma once

#include <cstdint>

#include "k_particles.h"
#include "map.h"

/* The emitter definitions are the shared game model's; their table is looked up by id. */
#if __has_include("particle_emitter_def.h")
#include "particle_emitter_def.h"
#else
struct ParticleEmitterDef;
const ParticleEmitterDef *particle_emitter_def_find(const char *id); /* NULL for NULL or an unknown id */
#endif

struct ClientEntity;

#define ENTITY_EMITTER_SLOTS 8

/* One attached emitter of an entity; inside ClientEntity. The emitter belongs to the particle
   system, the light to the lighting table. */
struct EntityEmitterRef {
    const ParticleEmitterDef *def; /* NULL: the slot is free */
    PARTICLE_EMITTER *emitter;
    int32_t slot;                  /* the slot's own index */
    int32_t duration_ms;           /* negative: permanent */
    int32_t elapsed_ms;            /* never negative */
    int32_t light;                 /* index in the light table, -1 none */
};

/* Attaches an emitter of def to the entity's slot (0-7; another slot logs a WARNING), replacing
   what the slot held. Nothing for a NULL entity or definition. */
void entity_emitter_attach(ClientEntity *entity, int slot, const ParticleEmitterDef *def, int duration_ms,
                           int elapsed_ms);
void entity_emitter_detach(ClientEntity *entity, int slot); /* frees the slot; nothing for NULL or a slot
                                                               outside 0-7 */
void entity_emitter_detach_all(ClientEntity *entity);       /* frees every used slot */

/* Chunk emitters, registered under a key per chunk (cx * 10000 + cy) when a chunk enters the
   cache and removed with it. The emitter records stay the chunk's. */
void particles_instantiate_chunk_emitters(int key, const ChunkEmitter *emitters, int count, int cx, int cy);
void particles_remove_chunk_emitters(int key);

/* Effect presets at a map position (tiles); burst emitters that emit once. */
void particles_spawn_hit_sparks(float x, float y, float z);
void particles_spawn_blood(float x, float y, float z);
void particles_spawn_spell(float x, float y, float z, int school); /* SpellSchool, 0 fire when unknown */
void particles_spawn_arrow_impact(float x, float y, float z);
void particles_spawn_death(float x, float y, float z);
/* The continuous effect over the local player while dead; its emitter (NULL when none was made),
   whose parameters the caller may override. */
PARTICLE_EMITTER *particles_start_death_effect(int eid);
void particles_remove_effect(PARTICLE_EMITTER *emitter);

/* A projectile's trail, found by the projectile id: started at its spawn with its unit direction
   (map tiles) and whether effects sit on the arrow's tip, moved every frame, removed on hit or
   miss. name may be NULL. */
PARTICLE_EMITTER *particles_start_arrow_trail(int projectile_id, const char *name, float x, float y, float z,
                                              float dir_x, float dir_y, int tip);
void particles_update_arrow_trail(int projectile_id, float x, float y, float z, float dir_x, float dir_y, int tip);
void particles_stop_arrow_trail(int projectile_id);
