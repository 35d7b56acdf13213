/* Where each entity is drawn. entity_motion_apply is the one entry of every snapshot (through
   apply_snapshot_wire for a record still to be checked and found): it feeds the entity's ring,
   settles disputes between a snapshot and a running path walker, corrects the local player's
   prediction by replaying the player's own movement intents over the server position, and drives
   dead reckoning and warps. entity_update_display, once per drawn frame, picks each entity's
   displayed position from a running warp, its walker, the local prediction, interpolation in the
   server's time, or dead reckoning leashed to the last server position. Counters and step
   statistics feed the debug overlay and the profiling run. Main thread only. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "movement.h"

#define LOCAL_INTENT_HISTORY 64           /* intent changes kept */
#define LOCAL_INTENT_KEEP_SEC 1.5         /* older intent changes are pruned */
#define LOCAL_REPLAY_MAX_SEC 0.3          /* at most this much of the intents is replayed */
#define LOCAL_CORRECTION_FADE_SEC 0.12
#define LOCAL_CORRECTION_SNAP_SQ 1.0f     /* a correction of more than a tile snaps */
#define LOCAL_SPEED_DEFAULT 2.0f          /* tiles per second until a snapshot tells */
#define LOCAL_STEP_MAX_DT 0.25            /* a frame this long or longer takes no prediction step */
#define MOTION_TELEPORT_TILES 10.0f       /* a snapshot this far away snaps */
#define MOTION_WARP_TILES 1.0f            /* beyond this, without interpolation, a warp glides */
#define MOTION_WALKER_DISPUTE_SQ 9.0f     /* a snapshot this far (squared) from the walker clears it */
#define MOTION_WALKER_END_SQ 4.0f         /* a stopped snapshot within 2 tiles of the path's end hands off */
#define MOTION_STALE_LOCAL_SEC 0.22       /* dead reckoning falls back to the server position after */
#define MOTION_STALE_REMOTE_SEC 0.75
#define MOTION_LEASH_LOCAL 0.35f          /* dead reckoning stays within this of the server position */
#define MOTION_LEASH_REMOTE 1.5f
#define MOTION_LEAD_LOG_TILES 0.5f        /* a larger walker lead is logged, once a second at most */

/* One intent change of the local player. */
struct LocalIntent {
    double time; /* local */
    int32_t dir; /* facing 0-7, -1 none */
};

/* The local player's prediction. */
struct LocalPrediction {
    int32_t valid;
    MoveBody body;                  /* on_ground is the body's follow-floor flag, 1 here */
    int32_t intent;                 /* facing 0-7 or -1 */
    int32_t base_intent;            /* the intent before the oldest history entry */
    double last_step;
    float correction_x, correction_y;
    double correction_time;         /* the visual correction fades out over 0.12 s from here */
    LocalIntent history[LOCAL_INTENT_HISTORY]; /* oldest first */
    int32_t history_count;
};

struct EntityMotionStats {
    int32_t teleport_snaps;
    int32_t warps_armed;
    int32_t stop_handoffs;
    int32_t walker_far_clears;
    int32_t walker_cancels;
    int32_t walker_past_end;
    int32_t interp_frames;
    int32_t dry;                    /* interpolation frames that had run out of newer samples */
    int32_t dr_frames;
};

/* Display steps of the local player or of all other entities. */
struct StepStats {
    int32_t frames;
    double sum, sum_sq, max;        /* tiles */
    int32_t pops, backsteps;
    double max_backstep;
};

/* The motion code's record, part of the running game's (GameState, game_state.h). */
struct EntityMotionState {
    LocalPrediction prediction = {0, {0, 0, 0, 0, 0, 1}, -1, -1, 0, 0, 0, 0, {}, 0};
    float local_speed = LOCAL_SPEED_DEFAULT; /* tiles per second that the prediction walks */
    EntityMotionStats counters = {};
    StepStats step_local = {}, step_remote = {};
    double prev_frame = 0.0;                 /* the now of the last display update */
    double last_lead_log = -1e30;            /* when a walker lead was last logged */
};

EntityMotionState *entity_motion_current(void);

/* The local player's prediction as it stands, and the speed it walks at (tiles per second; the
   latest snapshot's, LOCAL_SPEED_DEFAULT until one tells). */
const LocalPrediction *entity_motion_prediction(void);
float entity_motion_local_speed(void);
void entity_motion_set_local_speed(float tiles_per_sec);

struct ClientEntity;

/* Applies one 24-byte snapshot record of entity eid with sequence number seq. */
void apply_snapshot_wire(int eid, uint32_t seq, const void *bytes, size_t len, double now);
/* The same for the in-use entity e, already found (local: e is the local player), and a whole
   record at `record`: the move batch hands its entries over as they lie in the message. */
void entity_motion_apply(ClientEntity *e, bool local, uint32_t seq, const void *record, double now);
/* Once per drawn frame, before the world is drawn. */
void entity_update_display(double now);

/* The local player's movement intents (a facing or -1), as the movement input changes them. */
void entity_manager_note_intent(int dir, double now);
void entity_manager_prune_intents(double now);
/* Not valid, no intent, empty history: at registration of the local player. */
void entity_motion_reset_prediction(void);
/* The prediction starts afresh at (x, y, z) at now. */
void entity_motion_restart_prediction(float x, float y, float z, double now);

/* Counters and step statistics */
void entity_manager_reset_motion_stats(void);
void entity_manager_get_motion_stats(EntityMotionStats *out);
void entity_manager_count_walker_cancel(void);
/* Copies each non-NULL one, then zeroes all. */
void entity_manager_take_motion_stats(StepStats *local, StepStats *remote, EntityMotionStats *counters);
void entity_manager_print_motion_stats(void); /* the "[motion]" summary on standard output, then zeroes */

/* The clocks of the motion code, from the clock given to entity_manager_set_clock_sync: the
   server's milliseconds of a local time (its seconds x 1000; now x 1000 without a clock), and the
   walker time (the server's seconds with walker_lockstep_clock and a clock, else now). */
double entity_server_ms(double now);
double entity_walker_time(double now);
