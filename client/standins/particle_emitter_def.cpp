/* Least form of the emitter definition table, until the shared one stands: empty. */
#include "render/world_defs.h"

#if KESTOVA_STANDIN_PARTICLE_EMITTER_DEFS
const ParticleEmitterDef *particle_emitter_def_find(const char *id) {
    (void)id;
    return nullptr;
}
#endif
