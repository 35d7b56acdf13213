/*
 * Predicts an entity's position from its last received motion state and smooths the move to each
 * new one. An update first extrapolates the old state to the update's time and keeps that as the
 * start of a blend, then stores the new state. Computing a position mixes the two while the blend
 * runs, and afterwards follows the new state alone. Reading is not passive: it ends a finished
 * blend and records the position, so calls on one entity must not overlap. All times must come
 * from the same clock.
 */
#include "k_dead_reckoning.h"

#include <cmath>

namespace {

DR_VECTOR vec_or_zero(const DR_VECTOR *v) { return v ? *v : DR_VECTOR{0.0, 0.0, 0.0}; }

DR_VECTOR add_scaled(const DR_VECTOR &a, const DR_VECTOR &b, double k) {
    return DR_VECTOR{a.x + b.x * k, a.y + b.y * k, a.z + b.z * k};
}

DR_STATE make_state(const DR_VECTOR *pos, const DR_VECTOR *vel, const DR_VECTOR *acc, double time) {
    return DR_STATE{*pos, vec_or_zero(vel), vec_or_zero(acc), time};
}

/* Control points of the cubic blend: it leaves the predicted position with the old velocity and
   arrives where the new state will be after the blend time, moving as the new state does then. */
void set_bezier(DR_ENTITY *e) {
    // Needs prev and state already set. A cubic Bezier starts with the speed 3 (P1 - P0) / T,
    // hence the thirds: with velocity 6 and T = 0.5, P1 lies 1 ahead of P0, and 3 * 1 / 0.5 gives
    // 6 back.
    const double T = e->blend_time;
    e->bezier[0] = e->prev.position;
    e->bezier[1] = add_scaled(e->bezier[0], e->prev.velocity, T / 3.0);
    e->bezier[3] = dr_extrapolate(&e->state, e->algo, T);
    DR_VECTOR end_vel = e->state.velocity;
    if (e->algo == DR_ALGO_ACCELERATION) end_vel = add_scaled(end_vel, e->state.acceleration, T);
    e->bezier[2] = add_scaled(e->bezier[3], end_vel, -T / 3.0);
}

// The four weights add up to 1: a = 0 gives p[0], a = 1 gives p[3], and a = 0.5 weighs them 1/8,
// 3/8, 3/8, 1/8.
DR_VECTOR bezier_at(const DR_VECTOR p[4], double a) {
    const double b = 1.0 - a;
    const double k0 = b * b * b, k1 = 3.0 * b * b * a, k2 = 3.0 * b * a * a, k3 = a * a * a;
    return DR_VECTOR{k0 * p[0].x + k1 * p[1].x + k2 * p[2].x + k3 * p[3].x,
                     k0 * p[0].y + k1 * p[1].y + k2 * p[2].y + k3 * p[3].y,
                     k0 * p[0].z + k1 * p[1].z + k2 * p[2].z + k3 * p[3].z};
}

}  // namespace

// With position 10, velocity 4, acceleration 2 and dt 3, the velocity model gives 22 and the
// acceleration model 31. A negative dt goes back in time.
DR_VECTOR dr_extrapolate(const DR_STATE *s, int algo, double dt) {
    switch (algo) {
    case DR_ALGO_VELOCITY:
        return add_scaled(s->position, s->velocity, dt);
    case DR_ALGO_ACCELERATION:
        return add_scaled(add_scaled(s->position, s->velocity, dt), s->acceleration, 0.5 * dt * dt);
    default:
        return s->position;
    }
}

DR_ENTITY *dr_entity_create(int algo, int blend_mode, double threshold, double blend_time) {
    DR_ENTITY *ent = NULL;
    K_ALLOC(ent, DR_ENTITY, 1);
    __k_assert(ent, return NULL);
    ent->algo = algo;
    ent->blend_mode = blend_mode;
    ent->threshold = threshold;
    ent->blend_time = blend_time;
    return ent;
}

void dr_entity_destroy(DR_ENTITY **entity_ptr) {
    __k_assert(entity_ptr, return);
    __k_assert((*entity_ptr), return);
    K_FREE(*entity_ptr);
}

void dr_entity_receive_state(DR_ENTITY *entity, const DR_VECTOR *pos, const DR_VECTOR *vel, const DR_VECTOR *acc,
                             double time) {
    __k_assert(entity, return);
    __k_assert(pos, return);
    DR_STATE prev = entity->state;
    // Must run before the new state is stored, since it predicts from the old one.
    prev.position = dr_extrapolate(&entity->state, entity->algo, time - entity->state.time);
    prev.time = time;
    entity->prev = prev;
    entity->state = make_state(pos, vel, acc, time);
    if (entity->blend_mode != DR_BLEND_SNAP) {
        entity->blending = true;
        entity->blend_start = time;
        /* Kept for every blend, not only Bezier ones, so that a switch to the Bezier mode while a
           blend runs follows this blend's curve instead of stale points. */
        set_bezier(entity);
    }
    entity->nb_updates++;
}

void dr_entity_set_position(DR_ENTITY *entity, const DR_VECTOR *pos, const DR_VECTOR *vel, const DR_VECTOR *acc,
                            double time) {
    __k_assert(entity, return);
    __k_assert(pos, return);
    entity->state = make_state(pos, vel, acc, time);
    entity->prev = entity->state;
    entity->last_pos = *pos;
    entity->blending = false;
    entity->nb_updates = 0;
}

int dr_entity_compute(DR_ENTITY *entity, double time, DR_VECTOR *out_pos) {
    __k_assert(entity, return FALSE);
    __k_assert(out_pos, return FALSE);
    // Also keeps a blend time of 0 from being a divisor below.
    if (entity->blending && entity->blend_time > 0.0) {
        /* No lower clamp: a time before the blend began uses the same curve, with a < 0. */
        const double a = (time - entity->blend_start) / entity->blend_time;
        if (a < 1.0) {
            DR_VECTOR out;
            if (entity->blend_mode == DR_BLEND_LINEAR) {
                // Both ends keep moving during the blend: each is extrapolated to the asked time
                // before mixing. With from.x = 10, to.x = 14 and a = 0.25, the result is 11.
                const DR_VECTOR from = dr_extrapolate(&entity->prev, entity->algo, time - entity->prev.time);
                const DR_VECTOR to = dr_extrapolate(&entity->state, entity->algo, time - entity->state.time);
                out = DR_VECTOR{from.x + a * (to.x - from.x), from.y + a * (to.y - from.y),
                                from.z + a * (to.z - from.z)};
            } else if (entity->blend_mode == DR_BLEND_BEZIER) {
                out = bezier_at(entity->bezier, a);
            } else {
                out = dr_extrapolate(&entity->state, entity->algo, time - entity->state.time);
                entity->blending = false;
            }
            entity->last_pos = out;
            *out_pos = out;
            return TRUE;
        }
    }
    // Once a blend has ended, a later call with an earlier time does not start it again.
    entity->blending = false;
    entity->last_pos = dr_extrapolate(&entity->state, entity->algo, time - entity->state.time);
    *out_pos = entity->last_pos;
    return TRUE;
}

int dr_entity_check_threshold(DR_ENTITY *entity, const DR_VECTOR *true_pos, const DR_VECTOR *true_vel,
                              const DR_VECTOR *true_acc, double time) {
    (void)true_vel;
    (void)true_acc;
    __k_assert(entity, return FALSE);
    __k_assert(true_pos, return FALSE);
    // Compares with the plain prediction, leaving out any running blend, and changes nothing in
    // the entity. A drift of (3, 4, 0) is 5 long: a threshold of 5 gives FALSE, 4.9 gives TRUE.
    const DR_VECTOR p = dr_extrapolate(&entity->state, entity->algo, time - entity->state.time);
    const double dx = true_pos->x - p.x, dy = true_pos->y - p.y, dz = true_pos->z - p.z;
    return (std::sqrt(dx * dx + dy * dy + dz * dz) > entity->threshold) ? TRUE : FALSE;
}

void dr_entity_set_algo(DR_ENTITY *entity, int algo) {
    __k_assert(entity, return);
    entity->algo = algo;
}

void dr_entity_set_blend_mode(DR_ENTITY *entity, int mode) {
    __k_assert(entity, return);
    entity->blend_mode = mode;
}

void dr_entity_set_threshold(DR_ENTITY *entity, double threshold) {
    __k_assert(entity, return);
    entity->threshold = threshold;
}

// Read at each compute, so a running blend is rescaled: half a second into a 1 s blend, a is 0.5,
// and a change to 2 s makes it 0.25. A value of 0 or less ends the blend at the next compute.
void dr_entity_set_blend_time(DR_ENTITY *entity, double blend_time) {
    __k_assert(entity, return);
    entity->blend_time = blend_time;
}
