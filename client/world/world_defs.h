/* The shared definition tables the world drawing reads: static object definitions, animated
   ground tiles, the music index and the particle emitter definitions. Main thread only. */
#pragma once

#include "animated_tiles.h"
#include "music_index.h"
#include "particle_emitter_def.h"
#include "static_object_def.h"
