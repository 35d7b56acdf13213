/*
 * Moves bodies along three axes over times given in microseconds, and answers geometry questions
 * about vectors, plane segments and axis-aligned boxes. The whole-body steps call the one-axis
 * step for axes 0 to 2, and the axes do not affect one another. Results of a step are written back
 * into the object, so each step starts from the last one. The geometry functions keep no state and
 * expect valid pointers.
 */
#include "k_3d.h"

#include <cmath>

namespace {

constexpr double K_USEC_PER_SEC = 1000000.0;

bool axis_ok(int it) { return it >= 0 && it <= 2; }

}  // namespace

int update_physics_position_nb(PHYSICS *object, int it, double delta_t) {
    __k_assert(object, return FALSE);
    __k_assert(axis_ok(it), return FALSE);
    const double s = delta_t / K_USEC_PER_SEC;
    const double a = object->acceleration[it];
    const double vt = (a * delta_t) / K_USEC_PER_SEC + object->speed[it];
    /* The position moves by the speed already raised by this step's acceleration, plus half the
       acceleration term again: v dt + 1.5 a dt^2 a step, so how a time is cut into steps changes
       where a body lands (finer steps come nearer the exact path). */
    object->position[it] = (vt * delta_t) / K_USEC_PER_SEC + object->position[it] + ((a * s) * s) * 0.5;
    object->angular_speed[it] =
        (object->angular_acceleration[it] * delta_t) / K_USEC_PER_SEC + object->angular_speed[it];
    // Gravity enters the speed after the position has been moved, so it first shows in the
    // position on the next step. With speed 10, acceleration 2, gravity -10 and one second, the
    // position gains 12 + 1 = 13 and the speed ends at 2.
    object->speed[it] = (delta_t * object->gravity[it]) / K_USEC_PER_SEC + vt;
    return TRUE;
}

int update_physics_position_reverse_nb(PHYSICS *object, int it, double delta_t) {
    __k_assert(object, return FALSE);
    __k_assert(axis_ok(it), return FALSE);
    const double s = delta_t / K_USEC_PER_SEC;
    const double a = object->acceleration[it];
    // The position needs the speed from before it is lowered. Without gravity, a forward second
    // from position 0, speed 10 and acceleration 2 gives 13 and 12; this step takes off 1 + 12 and
    // returns to 0 and 10.
    const double v_before = object->speed[it];
    object->speed[it] = object->speed[it] - (a * delta_t) / K_USEC_PER_SEC;
    object->position[it] = object->position[it] - (((a * s) * s) * 0.5 + (v_before * delta_t) / K_USEC_PER_SEC);
    object->angular_speed[it] =
        object->angular_speed[it] - (object->angular_acceleration[it] * delta_t) / K_USEC_PER_SEC;
    return TRUE;
}

int update_physics_position(PHYSICS *object, double delta_t) {
    __k_assert(object, return FALSE);
    /* Out-of-range or NaN times would make the conversion undefined; keep the nearest bound. */
    if (std::isnan(delta_t))
        object->delta_t = 0;
    else if (delta_t >= 9.2e18)
        object->delta_t = INT64_MAX;
    else if (delta_t <= -9.2e18)
        object->delta_t = INT64_MIN;
    else
        object->delta_t = static_cast<int64_t>(delta_t);
    // The axes use the unrounded time, while object->delta_t holds whole microseconds: 1500.7 is
    // stored as 1500.
    for (int it = 0; it < 3; it++) update_physics_position_nb(object, it, delta_t);
    return TRUE;
}

// Runs the forward step on negated motion. The second round of negations restores the acceleration
// and turns the new speeds back to the forward sense.
int update_physics_position_reverse(PHYSICS *object, double delta_t) {
    __k_assert(object, return FALSE);
    for (int it = 0; it < 3; it++) {
        object->speed[it] = -object->speed[it];
        object->acceleration[it] = -object->acceleration[it];
        object->angular_speed[it] = -object->angular_speed[it];
        update_physics_position_nb(object, it, delta_t);
        object->speed[it] = -object->speed[it];
        object->acceleration[it] = -object->acceleration[it];
        object->angular_speed[it] = -object->angular_speed[it];
    }
    return TRUE;
}

double vector3d_distance(const VECTOR3D *a, const VECTOR3D *b) {
    const double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double vector3d_dot(const VECTOR3D *a, const VECTOR3D *b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

double vector3d_norm(const VECTOR3D *a) {
    return std::sqrt(std::pow(a->x, 2) + std::pow(a->y, 2) + std::pow(a->z, 2));
}

// The angle is in radians, from 0 to pi. A zero-length vector has no direction and gives 0 instead
// of a division by zero.
double vector3d_angle(const VECTOR3D *a, const VECTOR3D *b) {
    const double d = vector3d_norm(a) * vector3d_norm(b);
    if (d == 0.0) return 0.0;
    return std::acos(vector3d_dot(a, b) / d);
}

// Returns 0 with the crossing in out, -2 when the segments do not meet and -1 when they lie on
// parallel lines or the same line; out is written only for 0.
int segments_intersect(const double p1[2], const double p2[2], const double p3[2], const double p4[2],
                       double out[2]) {
    const double x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1];
    const double x3 = p3[0], y3 = p3[1], x4 = p4[0], y4 = p4[1];

    const double a1 = y2 - y1, b1 = x1 - x2, c1 = y1 * x2 - y2 * x1;
    // The signs tell on which side of the first line p3 and p4 lie; equal signs rule out a
    // crossing, and 0 means the point is on the line. For (0,0)-(4,4) and (0,4)-(4,0) they are -16
    // and 16.
    const double r3 = a1 * x3 + b1 * y3 + c1, r4 = a1 * x4 + b1 * y4 + c1;
    if (r3 != 0 && r4 != 0 && r3 * r4 >= 0) return -2;

    const double a2 = y4 - y3, b2 = x3 - x4, c2 = y3 * x4 - x3 * y4;
    const double r1 = a2 * x1 + b2 * y1 + c2, r2 = a2 * x2 + b2 * y2 + c2;
    if (r1 != 0 && r2 != 0 && r1 * r2 >= 0) return -2;

    const double denom = a1 * b2 - a2 * b1;
    if (denom == 0) return -1;

    /* The half-unit offset is the rounding of the integer form of this test; callers that work
       on whole coordinates rely on it. */
    const double offset = std::fabs(denom) / 2;
    // In the same example num is -64, denom -32 and offset 16, so x is -80 / -32 = 2.5; cutting
    // off the fraction gives the true 2.
    double num = b1 * c2 - b2 * c1;
    const double x = (num < 0 ? num - offset : num + offset) / denom;
    num = a2 * c1 - a1 * c2;
    const double y = (num < 0 ? num - offset : num + offset) / denom;
    out[0] = x;
    out[1] = y;
    return 0;
}

// The corners are stored as given, not sorted, so the caller passes the lower one first.
BOX3D box3d_make(double x1, double y1, double z1, double x2, double y2, double z2) {
    return BOX3D{x1, y1, z1, x2, y2, z2};
}

bool box3d_contains(const BOX3D *box, double x, double y, double z) {
    return box->min_x <= x && x <= box->max_x && box->min_y <= y && y <= box->max_y && box->min_z <= z &&
           z <= box->max_z;
}

// Boxes that merely touch count as overlapping, for example when one ends at x = 5 and the other
// starts there.
bool box3d_overlap(const BOX3D *a, const BOX3D *b) {
    return b->max_x >= a->min_x && a->max_x >= b->min_x && b->max_y >= a->min_y && a->max_y >= b->min_y &&
           b->max_z >= a->min_z && a->max_z >= b->min_z;
}
