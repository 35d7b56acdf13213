/* Particle system: emitters that spawn particles as a steady stream or a one-shot burst, and
   particles that age, move by the physics step, fade from a start to an end colour and size, and
   die. Callers walk `particles` themselves to draw; draw_particle is a plain reference renderer.
   Single-threaded: one system and its emitters are used from one thread, nothing is locked. */
#pragma once

#include <allegro5/allegro.h>

#include "k_3d.h"
#include "k_list.h"
#include "k_log.h"
#include "k_time.h"

/* Particle modes; the game's emitter definitions use the same values. Only draw_particle reads them. */
enum ParticleMode {
    NORMAL_PART = 0,
    SINUS_PART = 1,
    TRANS_PART = 2,
    SNOW_PART = 3,
    FIRE_PART = 4,
    STAR_PART = 5,
    CIRCLE_PART = 6,
    PIXEL_PART = 7,
    BITMAP_PART = 8,
    TEXT_PART = 9,
};

/* Emitter shapes (PARTICLE_EMITTER.shape); any other value acts as a point. */
#define PARTICLE_SHAPE_POINT 0
#define PARTICLE_SHAPE_LINE 1
#define PARTICLE_SHAPE_RECT 2
#define PARTICLE_SHAPE_CIRCLE 3

#define PARTICLE_LIFETIME_ENDLESS -1 /* as a lifetime: never ages, fades or dies, only moves */
#define PARTICLE_RAND_MAX 32767      /* range of the spawn generator: particle_rand() is 0..32767 */

/* One emitter, owned by its system's `emitters` list (freed by remove_emitter, free_emitters or
   free_particle_system). The client writes its fields directly between steps; the field order is
   part of that contract. */
struct PARTICLE_EMITTER {
    VECTOR3D position;     /* where particles spawn */
    VECTOR3D offset;       /* owner's: never read by the library */
    VECTOR3D speed_min;    /* initial speed bounds per axis */
    VECTOR3D speed_max;
    VECTOR3D acceleration; /* given to every particle; z is height, so negative z is gravity */
    ALLEGRO_COLOR color_start;
    ALLEGRO_COLOR color_end;
    double rate;           /* particles per second of a stream emitter */
    double accumulator;    /* part of a particle owed between steps; kept across deactivation */
    int lifetime_min;      /* milliseconds; -1 = endless */
    int lifetime_max;
    int size_start;
    int size_end;
    int mode;              /* ParticleMode */
    int burst;             /* > 0: a one-shot burst of that many particles, then active drops to 0 */
    int active;            /* spawns only while non-zero; 0 at creation */
    int owner_id;          /* owner's: never read by the library; -1 at creation */
    int spr_id;            /* sprite slot of its particles; -1 at creation (none) */
    int shape;             /* PARTICLE_SHAPE_* */
    double shape_w;        /* length of a line, width of a rectangle, radius of a circle */
    double shape_h;        /* height of a rectangle */
    double rotation;       /* turn of the spawn area, radians, counter-clockwise in x, y */
    int max_alive;         /* cap on this emitter's live particles; 0 = none */
    int additive;          /* copied into every particle spawned; 0 at creation */
    int depth_sort;        /* copied likewise; 1 at creation */
    int alive;             /* live particles linked to this emitter */
};

/* One particle, owned by its system's `particles` list (freed when it dies or with the system). */
struct PARTICLE {
    int mode;
    int lifetime;          /* milliseconds left; -1 = endless */
    int spr_id;
    int size;              /* current size */
    ALLEGRO_COLOR color;   /* current colour */
    PHYSICS object;        /* position, speed, acceleration, orientation ... */
    ALLEGRO_COLOR color_start;
    ALLEGRO_COLOR color_end;
    int elapsed;           /* milliseconds lived */
    int lifetime_total;    /* lifetime given at creation */
    int size_start;
    int size_end;
    int additive;
    int depth_sort;
    PARTICLE_EMITTER *emitter; /* spawning emitter, not owned; NULL for a free-standing particle or
                                  once its emitter is removed */
};

struct PARTICLE_STORE; /* where a system's particle records live: see k_particles.cpp */

/* A system, made by init_particle_system and freed by free_particle_system, which releases every
   particle, emitter and the slot array, but never the bitmaps in the slots (the caller's). */
struct PARTICLE_SYSTEM {
    LIST *particles;          /* PARTICLE pointers, limit given at creation; walk it, but take no
                                 particle out of it: each lives in the store, and its node's
                                 destructor (which list_empty calls too) hands it back there */
    double x, y, z;           /* origin that add_particle and add_particle_xy add */
    K_TIMER timer;            /* started at creation, read by manage_particle */
    ALLEGRO_BITMAP **sprites; /* max_sprites slots filled by the caller; NULL when max_sprites <= 0 */
    int max_sprites;
    LIST *emitters;           /* PARTICLE_EMITTER pointers, no limit; node destructor free */
    PARTICLE_STORE *store;    /* the particle records, in blocks taken in birth order */
};

/* System */
int init_particle_system(PARTICLE_SYSTEM **psys, int max, double x, double y, double z,
                         int max_sprites);       /* *psys must be NULL; max < 0 is taken as 0 = no limit */
int free_particle_system(PARTICLE_SYSTEM **psys); /* everything but the bitmaps; *psys set to NULL */

/* Emitters */
PARTICLE_EMITTER *add_emitter(PARTICLE_SYSTEM *psys);               /* new, inactive, appended; NULL on failure */
int remove_emitter(PARTICLE_SYSTEM *psys, PARTICLE_EMITTER *em);    /* its live particles stay, detached;
                                                                       FALSE when em is not in the list */
int free_emitters(PARTICLE_SYSTEM *psys);                           /* detach every particle, free every
                                                                       emitter; the list stays */
int emitter_spawn_offset(PARTICLE_EMITTER *em, double *ox, double *oy); /* random offset inside em's shape */

/* Particles. The adders give FALSE without a log when the list's limit is reached. */
int add_particle(PARTICLE_SYSTEM *psys, int spr_id, int mode, int lifetime, int size, ALLEGRO_COLOR color,
                 PHYSICS object); /* object's position plus the system origin */
int add_particle_xy(PARTICLE_SYSTEM *psys, int spr_id, int mode, int x, int y, int lifetime, int size,
                    ALLEGRO_COLOR color, double vx, double vy, double vz, double ax, double ay,
                    double az); /* at (x, y, 0) plus the origin */
int add_particle_at(PARTICLE_SYSTEM *psys, int spr_id, int mode, double x, double y, double z, int lifetime,
                    int size_start, int size_end, ALLEGRO_COLOR color_start, ALLEGRO_COLOR color_end, double vx,
                    double vy, double vz, double ax, double ay, double az); /* absolute position, no origin */

/* Steps */
int manage_particle_ex(PARTICLE_SYSTEM *psys, double elapsed_us); /* spawn, then age, move, fade, retire */
int manage_particle(PARTICLE_SYSTEM *psys);                       /* a step of the time since the last reading */
int move_particles(PARTICLE_SYSTEM *psys, double vx, double vy, double vz); /* shift every position */
int draw_particle(PARTICLE_SYSTEM *psys, double x, double y, int w, int h,
                  double range); /* view at (x, y) of w x h, plus range around it, onto the target bitmap */

/* The spawn generator: 15-bit, one sequence per thread, starting as seed 1. Reseeding makes the
   spawns of the following steps repeat exactly. */
void particle_srand(unsigned int seed);
int particle_rand(void); /* 0 .. PARTICLE_RAND_MAX */
