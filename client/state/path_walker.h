/* The path walker: follows a route the server sent whole (start point and up to 128 waypoints) at
   a given speed, so that an entity walks smoothly between snapshots, with a display offset that
   fades so a new path continues from where the entity is drawn, and bounded-rate convergence of
   its clock origin toward what reconciliation with the server asks. Plain functions of the record
   and the times handed to them (seconds on whatever clock the caller chose); no allocation. The
   policy that starts, keeps and ends walkers is the entity state's. Main thread only. */
#pragma once

#include <cstdint>

#define PATH_WALKER_MAX_WAYPOINTS 128
#define PATH_WALKER_MIN_SEGMENT 0.0001f     /* shorter segments are skipped */
#define PATH_WALKER_OFFSET_FADE_SEC 0.3     /* the display offset is gone this long after a start */
#define PATH_WALKER_OFFSET_MAX_TILES 5.0f   /* a start farther from the drawn position takes no offset */

/* Inside each ClientEntity; zeroed it is an inactive walker. */
struct PathWalker {
    int32_t active;
    int32_t path_id;
    float speed;                            /* tiles per second */
    float start_x, start_y;
    float wp_x[PATH_WALKER_MAX_WAYPOINTS];
    float wp_y[PATH_WALKER_MAX_WAYPOINTS];
    int32_t wp_count;                       /* 0-128 */
    double t0;                              /* clock origin: the distance walked at t is (t - t0) x speed */
    float offset_x, offset_y;               /* display offset added to the path position */
    double offset_start;                    /* the offset fades out from here */
    double target_t0;                       /* the origin reconciliation wants; t0 moves toward it */
    double last_converge;                   /* time of the last convergence step */
    float max_dist;                         /* largest distance already shown; never shown less */
};

/* A point of the path. */
struct PathSample {
    float x, y;
    int32_t facing;   /* 0-7 */
    int32_t on_path;  /* 1 while the distance lies on the path, 0 past its end */
    int32_t moving;   /* the same value */
    float vx, vy;     /* tiles per second along the current segment; 0 past the end */
};

/* The facing (0-7, n ne e se s sw w nw with y pointing south) nearest to the vector's direction;
   0 for a vector shorter than 0.0001. The first facing wins an exact tie. */
int facing_from_vector(float vx, float vy);

/* Takes a new path: n waypoints (held to 0..128; a NULL array fills that coordinate with the
   start's) already walked for elapsed seconds at time t. With with_offset and a positive speed the
   entity, drawn at (dx, dy) within 5 tiles of its path position, glides onto the path over 0.3 s. */
void path_walker_start(PathWalker *w, int path_id, float speed, float sx, float sy, const float *wx,
                       const float *wy, int n, double elapsed, double t, float dx, float dy, int with_offset);
int path_walker_cancel(PathWalker *w, int path_id); /* 1 when active on that path and now stopped */
void path_walker_clear(PathWalker *w);              /* inactive, offset 0 */
/* The walker at time t: its path point at the distance walked (never less than max_dist) plus the
   fading offset. out is zeroed, and only zeroed when inactive, without waypoints or speed. */
void path_walker_sample(const PathWalker *w, double t, PathSample *out);
/* The point at arc length distance (negative counts as 0); past the end the last point. */
void path_walker_point_at(const PathWalker *w, float distance, PathSample *out);
/* The arc length of the path point nearest (x, y); *out_dsq (may be NULL) its squared distance.
   Without waypoints 0 and 1e30. */
float path_walker_project(const PathWalker *w, float x, float y, float *out_dsq);
/* Compares the walker with a server position lag seconds old: returns the lead in tiles (positive:
   the walker is ahead) and, outside the deadband, aims target_t0 at gain (at most 1) of the error.
   0 and nothing changed when inactive, without waypoints, speed or gain, or when the position
   lies more than a tile off the path. */
float path_walker_reconcile(PathWalker *w, double t, float px, float py, float gain, float lag, float deadband);
/* Moves t0 toward target_t0, never slower than min_frac nor faster than max_frac times the speed;
   also raises max_dist to the distance shown now. */
void path_walker_converge(PathWalker *w, double t, float min_frac, float max_frac);
/* Restarts the path at (px, py), dropping the waypoints already passed: 1, or 0 (nothing changed)
   when inactive, without waypoints or speed, or when (px, py) lies past the last waypoint. */
int path_walker_rebase(PathWalker *w, double t, float px, float py);
