/* Least form of the emitter definition table, until the shared one stands: empty. */
#include "particles.h"

#if !__has_include("particle_emitter_def.h")
const ParticleEmitterDef *particle_emitter_def_find(const char *id) {
    (void)id;
    return nullptr;
}
#endif
