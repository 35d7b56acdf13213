/* Particle emitter definitions: one reusable particle effect per JSON file in "particles" (shape,
   rate, velocity and acceleration ranges, drawing mode, size and colour over the lifetime, offset,
   sorting and blending flags, an optional light), read into a process-wide table of 128 records.
   A single file can also be read into a caller's record and a record written back as a file,
   for an effect editor. Not the particle system: the client turns a record into an emitter of
   the engine's particle system (whose ParticleMode values the mode words name). */
#pragma once

#include "def_table.h"

#define PARTICLE_EMITTER_NAME_SIZE 128

/* Where particles start. */
enum EmitterShape {
    EMITTER_SHAPE_POINT = 0,
    EMITTER_SHAPE_LINE = 1,
    EMITTER_SHAPE_RECT = 2,
    EMITTER_SHAPE_CIRCLE = 3
};

/* One emitter definition. In the table: never freed, never moved until the next load; a clear
   only forgets the records. */
struct ParticleEmitterDef {
    char id[DEF_ID_SIZE];
    char display_name[PARTICLE_EMITTER_NAME_SIZE];
    int shape;                      /* EmitterShape */
    double shape_width;
    double shape_height;
    double emit_rate;               /* particles per second */
    int burst_count;
    int max_particles;
    double vx_min, vx_max;
    double vy_min, vy_max;
    double vz_min, vz_max;
    double ax, ay, az;
    int particle_mode;              /* ParticleMode of the particle system */
    int size_start;
    int size_end;
    int r_start, g_start, b_start, a_start;
    int r_end, g_end, b_end;
    int a_end;
    int lifetime_min;               /* milliseconds */
    int lifetime_max;
    double offset_x, offset_y, offset_z;
    int depth_sort;
    int additive_blend;
    int light_radius;
    float light_intensity;
};

/* One record */
void particle_emitter_def_defaults(ParticleEmitterDef *def);  /* zeroes, then the values of a new emitter */
void particle_emitter_def_init(ParticleEmitterDef *def);      /* the same; NULL ignored */
int particle_emitter_def_load(ParticleEmitterDef *def, const char *path); /* 0 read, -1 not (a file
                                                               without an id leaves the defaults) */
int particle_emitter_def_save(const ParticleEmitterDef *def, const char *path); /* 0 written, -1 not;
                                                               the old file stays whole on failure */

/* The table: loads add to it */
int particle_emitter_defs_load(const char *dir);              /* definitions added; a full table ends
                                                                 the walk */
int particle_emitter_defs_load_dir(const char *dir);          /* the same for asset_load_dir; NULL: 0 */
int particle_emitter_defs_load_assets(void);                  /* "particles" through asset_load_dir */
const ParticleEmitterDef *particle_emitter_def_find(const char *id); /* first with the id; NULL for NULL */
int particle_emitter_defs_count(void);
const ParticleEmitterDef *particle_emitter_def_get(int index);/* NULL out of range */
void particle_emitter_defs_clear(void);                       /* count 0; the records keep their bytes */

/* Words (constant texts) */
const char *particle_emitter_shape_name(int shape);           /* "point" .. "circle"; "point" otherwise */
int particle_emitter_shape_from_name(const char *word);       /* unknown or NULL: point */
const char *particle_mode_name(int mode);                     /* "NORMAL_PART" .. "TEXT_PART";
                                                                 "NORMAL_PART" otherwise */
int particle_mode_from_name(const char *word);                /* either word form ("FIRE_PART", "fire");
                                                                 unknown or NULL: NORMAL_PART */
