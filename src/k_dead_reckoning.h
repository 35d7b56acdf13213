/* Dead reckoning: where a remotely controlled entity is between authoritative updates. A record
   keeps the last motion state, extrapolates it with one of three motion models, and blends from
   the shown position to a newly received one (linearly or along a cubic Bezier curve) so that
   corrections do not snap. Not a physics step: nothing collides, nothing is integrated. */
#pragma once

#include "k_log.h"

/* Motion models (`algo`); any other value acts as DR_ALGO_NONE. */
#define DR_ALGO_NONE 0         /* the position stays */
#define DR_ALGO_VELOCITY 1     /* p + v dt */
#define DR_ALGO_ACCELERATION 2 /* p + v dt + a dt² / 2 */

/* Blend modes; any other non-zero value starts a blend that the next compute ends with a snap. */
#define DR_BLEND_SNAP 0
#define DR_BLEND_LINEAR 1
#define DR_BLEND_BEZIER 2

/* Three doubles (x, y, z); a plain value passed by address. */
struct DR_VECTOR {
    double x;
    double y;
    double z;
};

/* A motion state, valid at `time` (seconds on the caller's clock). */
struct DR_STATE {
    DR_VECTOR position;
    DR_VECTOR velocity;
    DR_VECTOR acceleration;
    double time;
};

/* One entity's prediction, owned by the one thread that uses it; made by dr_entity_create,
   freed by dr_entity_destroy. */
struct DR_ENTITY {
    int algo;             /* DR_ALGO_* */
    int blend_mode;       /* DR_BLEND_* */
    double threshold;     /* drift distance that dr_entity_check_threshold reports */
    double blend_time;    /* blend duration in seconds; <= 0 never blends */
    DR_STATE state;       /* last authoritative state */
    DR_STATE prev;        /* state the current blend starts from */
    double blend_start;   /* time the current blend started */
    bool blending;        /* a blend is in progress */
    DR_VECTOR bezier[4];  /* P0..P3 of the cubic blend */
    DR_VECTOR last_pos;   /* last position computed or set */
    int nb_updates;       /* states received since the last dr_entity_set_position */
};

DR_ENTITY *dr_entity_create(int algo, int blend_mode, double threshold, double blend_time); /* NULL (logged)
                                                                                                when out of memory */
void dr_entity_destroy(DR_ENTITY **entity_ptr); /* frees, *entity_ptr NULL */

/* Updates. vel and acc may be NULL (zero). */
void dr_entity_receive_state(DR_ENTITY *entity, const DR_VECTOR *pos, const DR_VECTOR *vel, const DR_VECTOR *acc,
                             double time); /* new state, blended from the prediction of that moment */
void dr_entity_set_position(DR_ENTITY *entity, const DR_VECTOR *pos, const DR_VECTOR *vel, const DR_VECTOR *acc,
                            double time);  /* places the entity at once, ends any blend, nb_updates 0 */

/* Reading. */
int dr_entity_compute(DR_ENTITY *entity, double time, DR_VECTOR *out_pos); /* position to show; FALSE on NULL */
int dr_entity_check_threshold(DR_ENTITY *entity, const DR_VECTOR *true_pos, const DR_VECTOR *true_vel,
                              const DR_VECTOR *true_acc, double time); /* TRUE when true_pos is more than
                                                                          threshold from the prediction; the
                                                                          velocity and acceleration are unread */
DR_VECTOR dr_extrapolate(const DR_STATE *state, int algo, double dt); /* the model's position dt after state */

/* Settings: store the field. */
void dr_entity_set_algo(DR_ENTITY *entity, int algo);
void dr_entity_set_blend_mode(DR_ENTITY *entity, int mode);
void dr_entity_set_threshold(DR_ENTITY *entity, double threshold);
void dr_entity_set_blend_time(DR_ENTITY *entity, double blend_time);
