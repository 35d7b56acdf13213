/* What the files of the particle module share among themselves; not for other callers. */
#pragma once

#include "particles.h"

/* Colours, rate, speeds, acceleration, lifetimes, sizes, mode, burst, shape, limit and flags of a
   definition into an emitter; the position, offsets, shape size and owner are the caller's. */
void particles_copy_from_def(PARTICLE_EMITTER *em, const ParticleEmitterDef *def);
