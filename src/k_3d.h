/* Small 3-D helpers: the VECTOR3D type, the PHYSICS state with its forward and backward time
   steps, and a little geometry (distances, angles, 2-D segment intersection, axis-aligned boxes).
   Not a linear-algebra library: no matrices, no quaternions, no collision response. */
#pragma once

#include <cstdint>

#include "k_log.h"

/* Three doubles, also reachable by axis index 0, 1, 2 (x, y, z). A plain value: owned by
   whoever holds it, passed by address. */
struct VECTOR3D {
    double x;
    double y;
    double z;

    double &operator[](int axis) { return axis == 0 ? x : (axis == 1 ? y : z); }
    const double &operator[](int axis) const { return axis == 0 ? x : (axis == 1 ? y : z); }
};

static_assert(sizeof(VECTOR3D) == 3 * sizeof(double), "VECTOR3D is laid out as an array of three doubles");

/* One body's motion state, owned by its holder (particles embed one, trajectories keep them as
   timed states). Times are microseconds; speeds are per second, accelerations per second². */
struct PHYSICS {
    int64_t delta_t;                /* microseconds of the last forward step (update_physics_position) */
    VECTOR3D position;
    VECTOR3D speed;
    VECTOR3D acceleration;
    VECTOR3D orientation;           /* 1/256 of a turn per unit; the steps never change it */
    VECTOR3D angular_speed;
    VECTOR3D angular_acceleration;
    VECTOR3D gravity;               /* added to speed after the position moved: it acts from the next step */
    double reserved[2];             /* read and written by nothing; kept so the layout stays whole */
};

/* Axis-aligned box: min x, y, z then max x, y, z. A plain value. */
struct BOX3D {
    double min_x;
    double min_y;
    double min_z;
    double max_x;
    double max_y;
    double max_z;
};

/* Motion steps. A NULL object is the logged argument check and FALSE; axis is 0, 1 or 2. */
int update_physics_position_nb(PHYSICS *object, int it, double delta_t);         /* one axis forward: v' = v + a dt, p += v' dt + a dt²/2, v = v' + g dt */
int update_physics_position_reverse_nb(PHYSICS *object, int it, double delta_t); /* one axis backward: v -= a dt, p -= v_before dt + a dt²/2 */
int update_physics_position(PHYSICS *object, double delta_t);                    /* stores delta_t (truncated), then axes 0, 1, 2 forward */
int update_physics_position_reverse(PHYSICS *object, double delta_t);            /* forward step on negated speed, acceleration and
                                                                                    angular speed, per axis; delta_t not stored */

/* Geometry: pure functions, nothing checked, nothing logged. */
double vector3d_distance(const VECTOR3D *a, const VECTOR3D *b); /* Euclidean distance */
double vector3d_dot(const VECTOR3D *a, const VECTOR3D *b);
double vector3d_norm(const VECTOR3D *a);
double vector3d_angle(const VECTOR3D *a, const VECTOR3D *b);    /* radians; 0 when either vector has length 0 */

/* Segment p1-p2 against segment p3-p4 (points are x, y): 0 when they meet (the point, moved by
   half a unit as the integer form of the test rounds, in out), -1 when the lines are parallel
   and not told apart by the side test (collinear segments), -2 when they do not meet (parallel
   lines apart included); out is untouched unless 0 is returned. A shared end point meets. */
int segments_intersect(const double p1[2], const double p2[2], const double p3[2], const double p4[2],
                       double out[2]);

BOX3D box3d_make(double x1, double y1, double z1, double x2, double y2, double z2); /* stored as given, not reordered */
bool box3d_contains(const BOX3D *box, double x, double y, double z);                /* the surface is inside */
bool box3d_overlap(const BOX3D *a, const BOX3D *b);                                 /* touching boxes overlap */
