/* Least form of the particle effects: no particle system; the presets and trails make nothing
   (a trail's start and stop are logged at DEBUG).
   An attached emitter only marks its slot, so that detaching and re-spawning can be followed; it
   emits nothing and carries no light. */
#include "particles.h"

#include "k_log.h"
#include "state/entity_manager.h"

// The definition is kept by pointer, not copied, so it must outlive the attachment. A null entity
// or definition is ignored silently, while a bad slot is logged.
void entity_emitter_attach(ClientEntity *entity, int slot, const ParticleEmitterDef *def, int duration_ms,
                           int elapsed_ms) {
    if (!entity || !def) return;
    if (slot < 0 || slot >= ENTITY_EMITTER_SLOTS) {
        k_log(LOG_WARNING, "entity_emitter_attach: slot %d out of range (entity %d)", slot, entity->eid);
        return;
    }
    EntityEmitterRef &ref = entity->emitters[slot];
    // Whatever the slot held is replaced without a detach. A negative elapsed time is stored as 0:
    // -50 becomes 0, 120 stays 120.
    ref = EntityEmitterRef{def, nullptr, slot, duration_ms, elapsed_ms > 0 ? elapsed_ms : 0, -1};
}

// Clearing the definition pointer is what marks the slot as free for entity_emitter_detach_all.
// Detaching a free slot just writes the same empty values again, and a bad slot is ignored without
// a log line.
void entity_emitter_detach(ClientEntity *entity, int slot) {
    if (!entity || slot < 0 || slot >= ENTITY_EMITTER_SLOTS) return;
    entity->emitters[slot] = EntityEmitterRef{nullptr, nullptr, 0, 0, 0, -1};
}

// Slots with a null definition are skipped, so this can be called on an entity that has no
// emitters.
void entity_emitter_detach_all(ClientEntity *entity) {
    if (!entity) return;
    for (int slot = 0; slot < ENTITY_EMITTER_SLOTS; ++slot)
        if (entity->emitters[slot].def) entity_emitter_detach(entity, slot);
}

void particles_spawn_hit_sparks(float x, float y, float z) { (void)x, (void)y, (void)z; }
void particles_spawn_blood(float x, float y, float z) { (void)x, (void)y, (void)z; }
void particles_spawn_spell(float x, float y, float z, int school) { (void)x, (void)y, (void)z, (void)school; }
void particles_spawn_arrow_impact(float x, float y, float z) { (void)x, (void)y, (void)z; }
void particles_spawn_death(float x, float y, float z) { (void)x, (void)y, (void)z; }

// The result is null for every entity, so callers must be able to go on without an emitter.
PARTICLE_EMITTER *particles_start_death_effect(int eid) {
    (void)eid;
    return nullptr;
}

// Takes the null that the start functions here return, as the pointer is never followed.
void particles_remove_effect(PARTICLE_EMITTER *emitter) { (void)emitter; }

PARTICLE_EMITTER *particles_start_arrow_trail(int projectile_id, const char *name, float x, float y, float z,
                                              float dir_x, float dir_y, int tip) {
    // A null name is logged as an empty string, because %s must be given a real string.
    k_log(LOG_DEBUG, "arrow trail: start %d '%s' at (%.2f,%.2f,%.2f) dir (%.2f,%.2f) tip=%d", projectile_id,
          name ? name : "", x, y, z, dir_x, dir_y, tip);
    return nullptr;
}

// No record is kept per projectile, so an update or stop is accepted for an id that was never
// started, and updates leave no log line.
void particles_update_arrow_trail(int projectile_id, float x, float y, float z, float dir_x, float dir_y, int tip) {
    (void)projectile_id, (void)x, (void)y, (void)z, (void)dir_x, (void)dir_y, (void)tip;
}

void particles_stop_arrow_trail(int projectile_id) { k_log(LOG_DEBUG, "arrow trail: stop %d", projectile_id); }
