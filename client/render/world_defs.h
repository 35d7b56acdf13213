/* The shared definition tables the world drawing reads: static object definitions, animated
   ground tiles, the music index and the particle emitter definitions. They belong to the shared
   game model; while one of its modules is not built yet, its records and functions are declared
   here and answered by the least forms in client/standins/ (empty tables). Main thread only. */
#pragma once

#include <cstdint>

#if __has_include("static_object_def.h")
#include "static_object_def.h"
#else
#define KESTOVA_STANDIN_STATIC_OBJECT_DEFS 1
#define STATIC_OBJECT_FOOTPRINT_MAX 16
struct StaticObjectFootprint {
    int32_t dx, dy;
};
struct StaticObjectDef {
    char object_id[64];
    char display_name[128];
    char sprite_path[256];
    int32_t footprint_count;
    StaticObjectFootprint footprint[STATIC_OBJECT_FOOTPRINT_MAX];
    int32_t is_wall;
};
int static_object_defs_load_assets(void);               /* definitions added */
const StaticObjectDef *static_object_def_find(const char *object_id); /* NULL for NULL or unknown */
int static_object_defs_count(void);
const StaticObjectDef *static_object_def_get(int index); /* NULL outside 0..count-1 */
#endif

#if __has_include("animated_tiles.h")
#include "animated_tiles.h"
#else
#define KESTOVA_STANDIN_ANIMATED_TILES 1
struct AnimatedTileDef {
    int32_t tile_id;
    char asset[256];
    int32_t frame_count; /* 1..32 */
    int32_t frame_ms;
};
int animated_tiles_load(const char *path); /* empties the table, then loads; the count */
int animated_tiles_count(void);
const AnimatedTileDef *animated_tiles_get(int index);
#endif

#if __has_include("music_index.h")
#include "music_index.h"
#else
#define KESTOVA_STANDIN_MUSIC_INDEX 1
struct MusicTrack {
    int32_t id;
    char name[64];
    char asset[256];
};
struct MusicIndex {
    int32_t count;
    MusicTrack tracks[64];
};
int music_index_load(const char *path, MusicIndex *idx);        /* 1 when read; idx keeps track 0 */
const char *music_index_get_asset(const MusicIndex *idx, int id); /* NULL for none or an empty asset */
#endif

#if __has_include("particle_emitter_def.h")
#include "particle_emitter_def.h"
#else
#define KESTOVA_STANDIN_PARTICLE_EMITTER_DEFS 1
struct ParticleEmitterDef {
    char id[64];
    char display_name[128];
    int shape;
    double shape_width, shape_height;
    double emit_rate;
    int burst_count, max_particles;
    double vx_min, vx_max, vy_min, vy_max, vz_min, vz_max;
    double ax, ay, az;
    int particle_mode;
    int size_start, size_end;
    int r_start, g_start, b_start, a_start;
    int r_end, g_end, b_end, a_end;
    int lifetime_min, lifetime_max;
    double offset_x, offset_y, offset_z;
    int depth_sort, additive_blend;
    int light_radius;
    float light_intensity;
};
const ParticleEmitterDef *particle_emitter_def_find(const char *id); /* NULL for NULL or an unknown id */
#endif
