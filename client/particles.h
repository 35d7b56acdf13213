/* The client's particle effects: coded effect presets, emitters that data files attach to
   entities (each with an optional light that follows the entity) and emitters placed in map
   chunks, all in one particle system of the engine. Once per logic tick the emitters follow their
   owners, timed ones expire, free emitters near the player run and the system advances; once per
   frame the depth-sorted particles become draw entries of the map drawing and the others are
   drawn over the world. Main thread only. */
#pragma once

#include <cstdint>

#include "k_iso_draw.h"
#include "k_particles.h"
#include "k_prim_batch.h"
#include "map.h"

/* The emitter definitions are the shared game model's; their table is looked up by id. */
#if __has_include("particle_emitter_def.h")
#include "particle_emitter_def.h"
#else
struct ParticleEmitterDef;
const ParticleEmitterDef *particle_emitter_def_find(const char *id); /* NULL for NULL or an unknown id */
#endif

/* The entity emitters below fill and free the slots of an entity's record (EntityEmitterRef,
   ENTITY_EMITTER_SLOTS of state/entity_table.h). */
struct ClientEntity;
struct EntityEmitterHooks;

#define PARTICLES_MAX 64000               /* live particles of the whole system */
#define ARROW_TRAIL_MAX 64                /* projectile trails tracked at once */
#define CHUNK_EMITTER_MAX 256             /* emitters of every cached chunk together */
#define PARTICLES_ACTIVE_RADIUS_SQ 400.0f /* free emitters run within 20 tiles of the player */
#define PARTICLE_OWNER_FREE (-1)          /* emitter owner: a free emitter (presets, trails) */
#define PARTICLE_OWNER_CHUNK (-2)         /* emitter owner: a chunk's emitter */
#define PARTICLES_DEFS_DIR "particles"
#define PARTICLES_ISO_HALF_W 33.0f        /* the half-tile the trail placement measures with */
#define PARTICLES_ISO_HALF_H 16.5f

/* A projectile's trail; emitter NULL = the entry is free. */
struct ArrowTrail {
    int32_t projectile_id;
    PARTICLE_EMITTER *emitter;
};

/* A chunk's emitter under its chunk key (cx * 10000 + cy). */
struct ChunkEmitterEntry {
    int32_t chunk_key;
    PARTICLE_EMITTER *emitter;
};

#define PARTICLE_OCCLUSION_SIDE 64 /* tiles on a side of the area whose occlusion a pass remembers */

/* The tallest tile in front of a tile, remembered for one drawing pass: particles gather in a few
   tiles, and the window costs 49 height lookups. A slot per tile of a 64 by 64 area, so
   neighbouring tiles never share one; a pass number marks the slots filled in this pass. */
struct ParticleOcclusionSlot {
    int tx, ty, value;
    unsigned pass;
};
struct ParticleOcclusion {
    ParticleOcclusionSlot windows[PARTICLE_OCCLUSION_SIDE * PARTICLE_OCCLUSION_SIDE]; /* a tile's window */
    ParticleOcclusionSlot heights[PARTICLE_OCCLUSION_SIDE * PARTICLE_OCCLUSION_SIDE]; /* a tile's own height */
    unsigned pass;
};

/* Particles' primitives gathered into one draw per run under one blender: blend 0 before the
   run's first particle, 1 when the run blends by alpha, 2 when it adds its light. */
struct ParticleRun {
    K_PRIM_BATCH prims;
    int blend;
};

/* The module's record, part of the running game's (GameState, game_state.h): the one particle
   system, the projectiles' trails found in it, the emitters of every cached chunk (packed: a
   removal moves the last entry into the gap), the drawing pass's occlusion and the depth-sorted
   particles the world pass has gathered and not yet drawn. */
struct ParticlesState {
    PARTICLE_SYSTEM *system; /* NULL until particles_init and after particles_free */
    ArrowTrail trails[ARROW_TRAIL_MAX];
    ChunkEmitterEntry chunk_emitters[CHUNK_EMITTER_MAX];
    int chunk_emitter_count;
    ParticleOcclusion occlusion;
    ParticleRun sorted;
};
ParticlesState *particles_current(void);

/* Life cycle: the system exists from particles_init to particles_free; without it every function
   below does nothing and returns NULL or 0. */
void particles_init(void);               /* once; INFO line; a second call does nothing */
void particles_load_defs(void);          /* the "particles" definitions of the cache or the package */
void particles_free(void);               /* every emitter and particle; the trail map cleared */
PARTICLE_SYSTEM *particles_get_system(void);

/* One logic tick of dt_ms milliseconds, the player at (ref_x, ref_y) (0, 0 without one). Spent
   free bursts (inactive, no live particle) are removed here. */
void particles_update(double dt_ms, float ref_x, float ref_y);
/* The depth-sorted particles that no taller tile in front hides, as draw entries; the number
   written (0 for NULL entries or capacity <= 0). */
int particles_build_entries(IsoDrawItem *entries, int capacity);
/* Draws the particles that are not depth-sorted at this frame's snapped camera offset. The
   camera position is not used. */
void particles_draw(float camera_x, float camera_y, float zoom, float half_w, float half_h);
/* The draw callback of one particle (user data: the PARTICLE); brightness is not used. While
   bitmap drawing is held (the engine's object pass) the particles are gathered and wait
   (k_hold_wait) while the bitmaps after them that lie apart from them go on, so that the particles
   between the sprites of a held run are one draw and the run stays one; otherwise the particle is
   drawn at once and the blender left premultiplied. */
void particles_draw_particle(float screen_x, float screen_y, float zoom, float brightness, void *particle);
/* Draws what particles_draw_particle gathered, each run under its own blender; the blender is
   left as it was. */
void particles_flush_sorted(void);

/* Effect presets at a map position (tiles); burst emitters that emit once. */
void particles_spawn_hit_sparks(float x, float y, float z);
void particles_spawn_blood(float x, float y, float z);
void particles_spawn_spell(float x, float y, float z, int school); /* SpellSchool, 0 fire when unknown */
void particles_spawn_arrow_impact(float x, float y, float z);
void particles_spawn_death(float x, float y, float z);
/* The continuous effect over the local player while dead; its emitter (NULL when none was made),
   whose parameters the caller may override. */
PARTICLE_EMITTER *particles_start_death_effect(int eid);
void particles_remove_effect(PARTICLE_EMITTER *emitter); /* its particles fade out; NULL: nothing */
/* Continuous effects; the positional ones run only near the player. */
PARTICLE_EMITTER *particles_start_fire(float x, float y, float z);
PARTICLE_EMITTER *particles_start_smoke(float x, float y, float z);
PARTICLE_EMITTER *particles_start_water(float x, float y, float z);
PARTICLE_EMITTER *particles_start_dust(float x, float y, float z);
PARTICLE_EMITTER *particles_start_burning(int eid);

/* A projectile's trail, found by the projectile id: started at its spawn with its unit direction
   (map tiles) and whether effects sit on the arrow's tip, moved every frame, removed on hit or
   miss. name may be NULL. With all 64 trails in use no trail is started (NULL, DEBUG line). */
PARTICLE_EMITTER *particles_start_arrow_trail(int projectile_id, const char *name, float x, float y, float z,
                                              float dir_x, float dir_y, int tip);
void particles_update_arrow_trail(int projectile_id, float x, float y, float z, float dir_x, float dir_y, int tip);
void particles_stop_arrow_trail(int projectile_id);
PARTICLE_EMITTER *particles_find_arrow_trail(int projectile_id); /* its trail's emitter, NULL when none */

/* Attaches an emitter of def to the entity's slot (0-7; another slot logs a WARNING), replacing
   what the slot held. Nothing for a NULL entity or definition. */
void entity_emitter_attach(ClientEntity *entity, int slot, const ParticleEmitterDef *def, int duration_ms,
                           int elapsed_ms);
void entity_emitter_detach(ClientEntity *entity, int slot); /* frees the slot; nothing for NULL or a slot
                                                               outside 0-7 */
void entity_emitter_detach_all(ClientEntity *entity);       /* frees every used slot */
/* The three calls above as the entity table's emitter hooks (entity_manager_set_emitter_hooks). */
const EntityEmitterHooks *particles_entity_emitter_hooks(void);

/* Chunk emitters, registered under a key per chunk (cx * 10000 + cy) when a chunk enters the
   cache and removed with it. The emitter records stay the chunk's. */
void particles_instantiate_chunk_emitters(int key, const ChunkEmitter *emitters, int count, int cx, int cy);
void particles_remove_chunk_emitters(int key);
int particles_chunk_emitter_count(void); /* entries of the chunk emitter list */
