/*
 * Moves a body smoothly between timed states and extrapolates beyond them. One segment, a start
 * and an end state, is loaded at a time, either set directly or copied from a growing list of
 * points. A query first selects the segment for its time, then finds its place before, inside or
 * after it, and evaluates position and orientation with the same formulas. Inside a segment a
 * cubic Hermite curve meets the states and speeds at both ends; outside, constant acceleration is
 * assumed. Even the getters can change the loaded segment, so one trajectory must not be queried
 * by several threads at once.
 */
#include "k_trajectory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

/* Value, first and second derivative of one quantity (position or orientation) at one time. */
struct Motion {
    VECTOR3D value, rate, change;
};

/* Where a time falls relative to the loaded segment, with what the formulas need. */
struct Place {
    int mode;
    double d; /* extrapolation: time from the end extrapolated from */
    double t; /* interpolation: position within the segment, 0 .. 1 */
};

Place place_of(const TRAJECTORY *traj, double time) {
    // Without a usable segment, a zero distance from the start makes evaluate return the start
    // state, and the division by duration below is never reached.
    if (traj->duration <= 0) return {TRAJECTORY_EXTRAP_BEFORE, 0.0, 0.0};
    if (time < traj->start_time) return {TRAJECTORY_EXTRAP_BEFORE, time - traj->start_time, 0.0};
    if (time > traj->end_time) return {TRAJECTORY_EXTRAP_AFTER, time - traj->end_time, 0.0};
    // Both ends count as inside: end_time itself gives t = 1.
    return {TRAJECTORY_INTERP, 0.0, (time - traj->start_time) / traj->duration};
}

/* The three vectors of one quantity in a state: position, speed, acceleration or orientation,
   angular speed, angular acceleration. */
struct Quantity {
    // Member pointers let evaluate run the same code on position and on orientation.
    VECTOR3D PHYSICS::*value, PHYSICS::*rate, PHYSICS::*change;
    VECTOR3D TRAJECTORY::*start_tangent, TRAJECTORY::*end_tangent;
};
constexpr Quantity kLinear = {&PHYSICS::position, &PHYSICS::speed, &PHYSICS::acceleration,
                              &TRAJECTORY::start_tangent, &TRAJECTORY::end_tangent};
constexpr Quantity kAngular = {&PHYSICS::orientation, &PHYSICS::angular_speed, &PHYSICS::angular_acceleration,
                               &TRAJECTORY::start_orientation_tangent, &TRAJECTORY::end_orientation_tangent};

/* One quantity at a place; components beyond nb_components are 0. */
Motion evaluate(const TRAJECTORY *traj, const Place &at, const Quantity &q) {
    Motion m{};
    const int n = traj->nb_components;
    const PHYSICS &s = traj->start, &e = traj->end;
    if (at.mode != TRAJECTORY_INTERP) {
        // d is negative before the start. From value 10, rate 2 and change 1, d = 2 gives 10 + 4 +
        // 2 = 16 with rate 4, and d = -2 gives 10 - 4 + 2 = 8 with rate 0.
        const PHYSICS &from = at.mode == TRAJECTORY_EXTRAP_AFTER ? e : s;
        const double d = at.d;
        for (int k = 0; k < n; k++) {
            const double v = (from.*q.value)[k], r = (from.*q.rate)[k], a = (from.*q.change)[k];
            m.value[k] = v + r * d + 0.5 * a * d * d;
            m.rate[k] = r + a * d;
            m.change[k] = a;
        }
        return m;
    }
    const double t = at.t, t2 = t * t, t3 = t2 * t;
    // Hermite weights: h00 and h01 blend the end values, h10 and h11 the tangents. The d and s
    // rows are their first and second derivatives by t.
    const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = 3 * t2 - 2 * t3, h11 = t3 - t2;
    const double d00 = 6 * t2 - 6 * t, d10 = 3 * t2 - 4 * t + 1, d01 = 6 * t - 6 * t2, d11 = 3 * t2 - 2 * t;
    const double s00 = 12 * t - 6, s10 = 6 * t - 4, s01 = 6 - 12 * t, s11 = 6 * t - 2;
    // The derivatives are by t, which runs 0 to 1, so time units need one division by the duration
    // for the rate and two for the change.
    const double dur = traj->duration, dur2 = dur * dur;
    const VECTOR3D &st = traj->*q.start_tangent, &et = traj->*q.end_tangent;
    for (int k = 0; k < n; k++) {
        const double p0 = (s.*q.value)[k], p1 = (e.*q.value)[k];
        // From 0 to 10 in 2 s with speed 5 at both ends, the tangents are 10. At t = 0.5 the value
        // is 1.25 + 5 - 1.25 = 5, the rate 5 and the change 0. The accelerations stored in the
        // states play no part here.
        m.value[k] = p0 * h00 + st[k] * h10 + p1 * h01 + et[k] * h11;
        m.rate[k] = (p0 * d00 + st[k] * d10 + p1 * d01 + et[k] * d11) / dur;
        m.change[k] = (p0 * s00 + st[k] * s10 + p1 * s01 + et[k] * s11) / dur2;
    }
    return m;
}

void write_out(const VECTOR3D &v, double out[3]) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

/* One quantity of one vector at a time, for the getters. */
int get_one(TRAJECTORY *traj, double time, double out[3], const Quantity &q, VECTOR3D Motion::*which) {
    __k_assert(traj, return FALSE);
    __k_assert(out, return FALSE);
    trajectory_select_segment(traj, time);
    write_out(evaluate(traj, place_of(traj, time), q).*which, out);
    return TRUE;
}

}  // namespace

TRAJECTORY *trajectory_new(int nb_components) {
    if (nb_components != TRAJECTORY_2D && nb_components != TRAJECTORY_3D) {
        k_log(LOG_ERR, "nb_components must be TRAJECTORY_2D (2) or TRAJECTORY_3D (3), got %d", nb_components);
        return NULL;
    }
    TRAJECTORY *traj = NULL;
    K_ALLOC(traj, TRAJECTORY, 1);
    if (!traj) return NULL;
    // -1 means that no segment has been loaded from the point list.
    traj->current_segment = -1;
    traj->nb_components = nb_components;
    traj->mode = TRAJECTORY_EXTRAP_BEFORE;
    return traj;
}

void trajectory_delete(TRAJECTORY **traj) {
    __k_assert(traj, return);
    if (!*traj) {
        K_FREE((*traj));
        return;
    }
    // The points go first, because the pointer to them lives in the record freed next.
    K_FREE((*traj)->points);
    K_FREE((*traj));
}

// Turns speeds per unit of time into slopes per unit of t: speed 3 over a duration of 4 gives a
// tangent of 12. Must be run again whenever an end speed or the duration changes.
int trajectory_update_tangents(TRAJECTORY *traj) {
    __k_assert(traj, return FALSE);
    const double dur = traj->duration;
    for (int k = 0; k < traj->nb_components; k++) {
        traj->start_tangent[k] = traj->start.speed[k] * dur;
        traj->end_tangent[k] = traj->end.speed[k] * dur;
        traj->start_orientation_tangent[k] = traj->start.angular_speed[k] * dur;
        traj->end_orientation_tangent[k] = traj->end.angular_speed[k] * dur;
    }
    return TRUE;
}

int trajectory_set_start(TRAJECTORY *traj, const PHYSICS *state, double time) {
    __k_assert(traj, return FALSE);
    __k_assert(state, return FALSE);
    traj->start = *state;
    traj->start_time = time;
    traj->duration = traj->end_time - time;
    // The end may not be set yet: a start at 5 with end_time still 0 gives -5. The tangents then
    // wait for trajectory_set_end.
    if (traj->duration > 0) trajectory_update_tangents(traj);
    return TRUE;
}

int trajectory_set_end(TRAJECTORY *traj, const PHYSICS *state, double time) {
    __k_assert(traj, return FALSE);
    __k_assert(state, return FALSE);
    traj->end = *state;
    traj->end_time = time;
    traj->duration = time - traj->start_time;
    // The end state and duration are already stored at this point, so after FALSE queries yield
    // the start state until a valid end or start is set.
    if (traj->duration <= 0) {
        k_log(LOG_ERR, "end_time (%g) must be greater than start_time (%g)", time, traj->start_time);
        return FALSE;
    }
    trajectory_update_tangents(traj);
    return TRUE;
}

int trajectory_update(TRAJECTORY *traj, const PHYSICS *new_end, double time) {
    __k_assert(traj, return FALSE);
    __k_assert(new_end, return FALSE);
    if (time <= traj->end_time) {
        k_log(LOG_ERR, "new time (%g) must be greater than current end_time (%g)", time, traj->end_time);
        return FALSE;
    }
    // The old end must be copied before it is overwritten. Both segments then share that state, so
    // position and speed stay continuous across the join.
    traj->start = traj->end;
    traj->start_time = traj->end_time;
    traj->end = *new_end;
    traj->end_time = time;
    traj->duration = time - traj->start_time;
    trajectory_update_tangents(traj);
    return TRUE;
}

int trajectory_select_segment(TRAJECTORY *traj, double time) {
    __k_assert(traj, return FALSE);
    // Fewer than two points make no segment, so one set directly through start and end stays in
    // force.
    if (traj->nb_points < 2) return TRUE;
    const TRAJECTORY_POINT *pts = traj->points;
    // Searching from the last segment makes steadily advancing times cheap. The index is held to 0
    // .. nb_points - 2, so earlier or later times use the first or last segment. With points at 0,
    // 1 and 2, time 1 selects segment 1, and so does time 5.
    int i = std::max(0, traj->current_segment);
    while (i < traj->nb_points - 2 && time >= pts[i + 1].time_val) i++;
    while (i > 0 && time < pts[i].time_val) i--;
    // Appending never alters existing points, so the loaded copy is still valid and need not be
    // made again.
    if (i == traj->current_segment) return TRUE;
    traj->current_segment = i;
    traj->start = pts[i].state;
    traj->end = pts[i + 1].state;
    traj->start_time = pts[i].time_val;
    traj->end_time = pts[i + 1].time_val;
    traj->duration = traj->end_time - traj->start_time;
    trajectory_update_tangents(traj);
    return TRUE;
}

int trajectory_add_point(TRAJECTORY *traj, const PHYSICS *state, double time_val) {
    __k_assert(traj, return FALSE);
    __k_assert(state, return FALSE);
    // Times must rise strictly, which gives every segment a positive duration and lets the search
    // step by comparison.
    if (traj->nb_points > 0 && time_val <= traj->points[traj->nb_points - 1].time_val) {
        k_log(LOG_ERR, "time_val (%g) must be greater than last point time (%g)", time_val,
              traj->points[traj->nb_points - 1].time_val);
        return FALSE;
    }
    if (traj->nb_points >= traj->nb_alloc_points) {
        // Doubling in long long cannot overflow; a result above INT_MAX becomes -1 and is refused
        // by the check below.
        const long long doubled =
            traj->nb_alloc_points == 0 ? TRAJECTORY_FIRST_CAPACITY : 2LL * traj->nb_alloc_points;
        const int new_size = doubled > INT_MAX ? -1 : (int)doubled;
        __k_assert(new_size > 0, return FALSE);
        if (!K_REALLOC(traj->points, TRAJECTORY_POINT, (size_t)new_size * sizeof(TRAJECTORY_POINT))) return FALSE;
        // Updated only once the reallocation has succeeded, so the capacity never claims more than
        // the array holds.
        traj->nb_alloc_points = new_size;
    }
    traj->points[traj->nb_points].state = *state;
    traj->points[traj->nb_points].time_val = time_val;
    traj->nb_points++;
    // The second point completes the first segment. Resetting to -1 forces it to be loaded,
    // replacing any start and end set directly.
    if (traj->nb_points == 2) {
        traj->current_segment = -1;
        trajectory_select_segment(traj, traj->points[0].time_val);
    }
    return TRUE;
}

// Keeps the point array and its capacity for reuse. The zero duration makes queries return the
// cleared start state until a new segment exists.
int trajectory_clear_points(TRAJECTORY *traj) {
    __k_assert(traj, return FALSE);
    traj->nb_points = 0;
    traj->current_segment = -1;
    memset(&traj->start, 0, sizeof traj->start);
    memset(&traj->end, 0, sizeof traj->end);
    traj->start_time = traj->end_time = traj->duration = 0.0;
    return TRUE;
}

int trajectory_compute(TRAJECTORY *traj, double time) {
    __k_assert(traj, return FALSE);
    trajectory_select_segment(traj, time);
    traj->current_time = time;
    const Place at = place_of(traj, time);
    traj->mode = at.mode;
    PHYSICS &cur = traj->current;
    // mode reads TRAJECTORY_EXTRAP_BEFORE in this case, as place_of reports it.
    if (traj->duration <= 0) {
        cur = traj->start;
    } else {
        const Motion lin = evaluate(traj, at, kLinear), ang = evaluate(traj, at, kAngular);
        for (int k = 0; k < traj->nb_components; k++) {
            cur.position[k] = lin.value[k];
            cur.speed[k] = lin.rate[k];
            cur.acceleration[k] = lin.change[k];
            cur.orientation[k] = ang.value[k];
            cur.angular_speed[k] = ang.rate[k];
            cur.angular_acceleration[k] = ang.change[k];
        }
    }
    // The loop above skips z in 2D, and the copied start state may carry one, so it is cleared on
    // both paths.
    if (traj->nb_components == TRAJECTORY_2D) {
        cur.position.z = cur.speed.z = cur.acceleration.z = 0.0;
        cur.orientation.z = cur.angular_speed.z = cur.angular_acceleration.z = 0.0;
    }
    return TRUE;
}

int trajectory_get_position(TRAJECTORY *traj, double time, double out[3]) {
    return get_one(traj, time, out, kLinear, &Motion::value);
}

int trajectory_get_speed(TRAJECTORY *traj, double time, double out[3]) {
    return get_one(traj, time, out, kLinear, &Motion::rate);
}

int trajectory_get_acceleration(TRAJECTORY *traj, double time, double out[3]) {
    return get_one(traj, time, out, kLinear, &Motion::change);
}

int trajectory_get_orientation(TRAJECTORY *traj, double time, double out[3]) {
    return get_one(traj, time, out, kAngular, &Motion::value);
}

// Adds up straight chords between evenly spaced samples, so a curved path comes out slightly short
// and more steps bring it closer. Times outside the trajectory are extrapolated; a NULL trajectory
// gives -1.0.
double trajectory_distance(TRAJECTORY *traj, double t0, double t1, int steps) {
    __k_assert(traj, return -1.0);
    // Keeps the index within the three-element arrays whatever nb_components holds.
    const int n = std::clamp(traj->nb_components, 2, 3);
    if (steps < 1) steps = 1;
    double prev[3], cur[3];
    trajectory_get_position(traj, t0, prev);
    double sum = 0.0;
    for (int i = 1; i <= steps; i++) {
        // From 0 to 10 in 4 steps, the samples after the first fall at 2.5, 5, 7.5 and 10. A t1
        // below t0 walks backwards and still adds positive lengths.
        trajectory_get_position(traj, t0 + (t1 - t0) / steps * i, cur);
        double sq = 0.0;
        for (int k = 0; k < n; k++) sq += (cur[k] - prev[k]) * (cur[k] - prev[k]);
        sum += std::sqrt(sq);
        std::copy(cur, cur + 3, prev);
    }
    return sum;
}
