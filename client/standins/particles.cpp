/* Least form of the particle effects: no particle system. An attached emitter only marks its
   slot, so that detaching and re-spawning can be followed; it emits nothing and carries no
   light. */
#include "particles.h"

#include "k_log.h"
#include "state/entity_manager.h"

void entity_emitter_attach(ClientEntity *entity, int slot, const ParticleEmitterDef *def, int duration_ms,
                           int elapsed_ms) {
    if (!entity || !def) return;
    if (slot < 0 || slot >= ENTITY_EMITTER_SLOTS) {
        k_log(LOG_WARNING, "entity_emitter_attach: slot %d out of range (entity %d)", slot, entity->eid);
        return;
    }
    EntityEmitterRef &ref = entity->emitters[slot];
    ref = EntityEmitterRef{def, nullptr, slot, duration_ms, elapsed_ms > 0 ? elapsed_ms : 0, -1};
}

void entity_emitter_detach(ClientEntity *entity, int slot) {
    if (!entity || slot < 0 || slot >= ENTITY_EMITTER_SLOTS) return;
    entity->emitters[slot] = EntityEmitterRef{nullptr, nullptr, 0, 0, 0, -1};
}

void entity_emitter_detach_all(ClientEntity *entity) {
    if (!entity) return;
    for (int slot = 0; slot < ENTITY_EMITTER_SLOTS; ++slot)
        if (entity->emitters[slot].def) entity_emitter_detach(entity, slot);
}
