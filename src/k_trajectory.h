/* Trajectories: timed PHYSICS states joined by cubic Hermite segments, for the position and,
   separately, the orientation, in 2 or 3 components. Inside a segment the state is interpolated;
   before its start or after its end it is extrapolated with constant acceleration from the nearer
   end. Driven by hand (set_start, set_end, update) or by a list of timed points, in which case
   every query first loads the segment holding the asked time. Not a spline fitter: the speeds
   given with the states are the tangents, nothing is smoothed. Runs on its caller's thread. */
#pragma once

#include "k_3d.h"
#include "k_log.h"

#define TRAJECTORY_2D 2
#define TRAJECTORY_3D 3

/* What the last trajectory_compute did (TRAJECTORY.mode). */
#define TRAJECTORY_INTERP 1        /* time within [start_time, end_time]: Hermite interpolation */
#define TRAJECTORY_EXTRAP_AFTER 2  /* time after end_time: extrapolated from end */
#define TRAJECTORY_EXTRAP_BEFORE 3 /* time before start_time, or duration <= 0 (value at creation) */

#define TRAJECTORY_FIRST_CAPACITY 8 /* points allocated by the first trajectory_add_point; then doubled */

/* One timed state of a point list; a plain value. */
struct TRAJECTORY_POINT {
    PHYSICS state;
    double time_val;
};

/* Made by trajectory_new, freed by trajectory_delete, which also frees the point array. Callers
   read the fields directly, so their order is fixed. Only the first nb_components components of
   each vector take part; in 2-D the third component of every result is 0. */
struct TRAJECTORY {
    PHYSICS start, end;   /* the states at the loaded segment's ends */
    PHYSICS current;      /* filled by trajectory_compute */
    double start_time, end_time;
    double duration;      /* end_time - start_time */
    double current_time;  /* time of the last trajectory_compute */
    VECTOR3D start_tangent, end_tangent;                         /* speeds x duration */
    VECTOR3D start_orientation_tangent, end_orientation_tangent; /* angular speeds x duration */
    TRAJECTORY_POINT *points; /* ascending time_val; grown by doubling */
    int nb_points;
    int nb_alloc_points;
    int current_segment;  /* i: points i and i + 1 are loaded; -1 none */
    int nb_components;    /* TRAJECTORY_2D or TRAJECTORY_3D */
    int mode;             /* TRAJECTORY_INTERP, _EXTRAP_AFTER, _EXTRAP_BEFORE */
};

/* All int results are TRUE / FALSE; a NULL argument is the logged argument check and FALSE. */
TRAJECTORY *trajectory_new(int nb_components); /* NULL (logged) unless 2 or 3 */
void trajectory_delete(TRAJECTORY **traj);     /* frees points and record, sets *traj NULL */

/* Driving by hand. set_end with a time not after start_time logs, returns FALSE and keeps the
   new end (later computations copy start until a valid end is set). update slides the segment:
   the old end becomes the start; a time not after end_time changes nothing (FALSE, logged). */
int trajectory_set_start(TRAJECTORY *traj, const PHYSICS *state, double time);
int trajectory_set_end(TRAJECTORY *traj, const PHYSICS *state, double time);
int trajectory_update(TRAJECTORY *traj, const PHYSICS *new_end, double time);
int trajectory_update_tangents(TRAJECTORY *traj); /* from the ends' speeds and duration */

/* Driving by a point list. Times must rise strictly (FALSE, logged). Clearing keeps the array. */
int trajectory_add_point(TRAJECTORY *traj, const PHYSICS *state, double time_val);
int trajectory_clear_points(TRAJECTORY *traj);
/* Loads the segment of the list holding time (segment 0 before the first point, the last one
   after the last point); nothing with fewer than two points. Every query below calls it. */
int trajectory_select_segment(TRAJECTORY *traj, double time);

/* Queries. compute fills current (its six motion vectors) and mode; the getters write the one
   quantity to out[0..2] without touching current. */
int trajectory_compute(TRAJECTORY *traj, double time);
int trajectory_get_position(TRAJECTORY *traj, double time, double out[3]);
int trajectory_get_speed(TRAJECTORY *traj, double time, double out[3]);
int trajectory_get_acceleration(TRAJECTORY *traj, double time, double out[3]);
int trajectory_get_orientation(TRAJECTORY *traj, double time, double out[3]);
/* Length of the polyline through steps + 1 positions evenly spaced over [t0, t1] (steps below 1
   count as 1), in the first 2 or 3 components; -1.0 for a NULL trajectory. */
double trajectory_distance(TRAJECTORY *traj, double t0, double t1, int steps);
