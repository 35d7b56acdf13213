/*
 * Turns a chunk's emitter records into live emitters of the particle system and takes them out
 * again. A record names its definition by id; the definition supplies the parameters, and the
 * record adds place, scale, rotation and whether the emitter runs. Each emitter made is listed
 * under the caller's key, and removal goes by that key alone, so both calls must use the same one.
 * The chunk should be loaded first, because the ground height is read once, when the emitter is
 * made.
 */
#include "particles.h"

#include <cstring>

#include "k_log.h"
#include "particles_internal.h"
#include "world/map_world.h"

namespace {

constexpr double kPi = 3.14159265358979323846;


}  // namespace

/* ------------------------------------------------------------------ chunk emitters */

void particles_instantiate_chunk_emitters(int key, const ChunkEmitter *emitters, int count, int cx, int cy) {
    PARTICLE_SYSTEM *sys = particles_get_system();
    if (!sys || !emitters) return;
    const Chunk *chunk = map_renderer_get_chunk(cx, cy);
    const bool heights = chunk && chunk->loaded;
    for (int i = 0; i < count; ++i) {
        const ChunkEmitter &rec = emitters[i];
        if (!rec.def_id[0]) continue;
        const ParticleEmitterDef *def = particle_emitter_def_find(rec.def_id);
        if (!def) {
            k_log(LOG_WARNING, "particles: unknown emitter def '%s' in chunk (%d,%d)", rec.def_id, cx, cy);
            continue;
        }
        ParticlesState &p = *particles_current();
        // Tested before add_emitter, so no emitter is made that the list could not find again; the
        // chunk's remaining records are dropped.
        if (p.chunk_emitter_count >= CHUNK_EMITTER_MAX) {
            k_log(LOG_WARNING, "particles: max chunk emitter entries reached");
            return;
        }
        PARTICLE_EMITTER *em = add_emitter(sys);
        if (!em) continue;
        const bool inside = rec.tile_x >= 0 && rec.tile_x < MAP_CHUNK_SIZE && rec.tile_y >= 0 && rec.tile_y < MAP_CHUNK_SIZE;
        // Without a loaded chunk, or for a tile outside it, the emitter stands on height 0.
        const double base = heights && inside ? chunk->heightmap[rec.tile_x + MAP_CHUNK_SIZE * rec.tile_y] : 0.0;
        particles_copy_from_def(em, def);
        const double chunk_x = cx * double(MAP_CHUNK_SIZE), chunk_y = cy * double(MAP_CHUNK_SIZE);
        em->position = VECTOR3D{chunk_x + rec.tile_x + 0.5 + def->offset_x, chunk_y + rec.tile_y + 0.5 + def->offset_y,
                                base + rec.offset_z + def->offset_z};
        em->owner_id = PARTICLE_OWNER_CHUNK;
        em->active = rec.active;
        /* Chunk emitters take a circle's radius from the definition's height. */
        const double s = rec.scale > 0.01 ? rec.scale : 1.0;
        // A scale of 0.01 or less counts as 1. A circle with shape_height 3 at scale 2 gets 6 for
        // both sizes.
        em->shape_h = s * def->shape_height;
        em->shape_w = s * (def->shape == EMITTER_SHAPE_CIRCLE ? def->shape_height : def->shape_width);
        em->rotation = kPi * rec.rotation / 180.0;
        p.chunk_emitters[p.chunk_emitter_count++] = ChunkEmitterEntry{key, em};
        k_log(LOG_DEBUG, "particles: instantiated '%s' at (%.1f,%.1f,%.1f) for chunk (%d,%d)", def->id, em->position.x,
              em->position.y, em->position.z, cx, cy);
    }
}

void particles_remove_chunk_emitters(int key) {
    PARTICLE_SYSTEM *sys = particles_get_system();
    if (!sys) return;
    int removed = 0;
    ParticlesState &p = *particles_current();
    // Runs backwards because the last entry fills the gap: it has already been checked, so none is
    // skipped. Removing 7 from keys 7, 3, 7 leaves 3.
    for (int i = p.chunk_emitter_count - 1; i >= 0; --i) {
        if (p.chunk_emitters[i].chunk_key != key) continue;
        remove_emitter(sys, p.chunk_emitters[i].emitter);
        p.chunk_emitters[i] = p.chunk_emitters[--p.chunk_emitter_count];
        ++removed;
    }
    if (removed > 0) k_log(LOG_DEBUG, "particles: removed %d emitters for chunk_key %d", removed, key);
}

int particles_chunk_emitter_count(void) { return particles_current()->chunk_emitter_count; }
