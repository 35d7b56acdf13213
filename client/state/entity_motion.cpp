/*
 * Works out where each entity is drawn, from server snapshots on one side and the frame clock on
 * the other. A snapshot refreshes the server position first; a running walker may then consume it,
 * and otherwise it must pass the sequence test before it reaches the prediction, a warp or dead
 * reckoning. The frame update tries its position sources in a fixed order and stops at the first
 * that places the entity. Both sides meet in the ClientEntity fields and in one shared
 * EntityMotionState, so a source that hands over must leave those fields ready for the next one.
 */
#include "state/entity_motion.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "k_log.h"
#include "profile.h"
#include "snapshot.h"
#include "state/entity_table.h"
#include "world/map_world.h"

namespace {

EntityMotionState &motion() { return *entity_motion_current(); }

bool is_player(int eid) { return eid >= 0 && eid <= ENTITY_PLAYER_ID_MAX; }

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

/* How much of the visual correction is still shown at now. */
double correction_left(double now) {
    // Falls linearly from 1 to 0: 0.06 s after correction_time, half of the 0.12 s fade has passed
    // and 0.5 is left. The clamp keeps it at 0 afterwards.
    return clamp01(1.0 - (now - motion().prediction.correction_time) / LOCAL_CORRECTION_FADE_SEC);
}

// Callers must check that dir is 0 to 7 first, because the cast would turn -1 into a huge
// direction. The frame update and the replay both step through here, so they walk with the same
// speed and map queries.
void step_body(MoveBody *body, int dir, double dt) {
    MoveResult result;
    movement_step(body, static_cast<unsigned>(dir), motion().local_speed, static_cast<float>(dt), map_renderer_world_query,
                  nullptr, &result);
}

// The caller must have checked e->dr. The height passed is 0, since dead reckoning is only used
// for x and y here.
void set_dr_state(ClientEntity *e, float x, float y, float vx, float vy, double now, bool blend) {
    const DR_VECTOR pos{x, y, 0.0}, vel{vx, vy, 0.0};
    if (blend) dr_entity_receive_state(e->dr, &pos, &vel, nullptr, now);
    else dr_entity_set_position(e->dr, &pos, &vel, nullptr, now);
}

/* Server ms of now minus a server stamp, in seconds, when a clock exists and that is positive. */
double snapshot_lag(double now, uint32_t time_ms) {
    // A lag of 0 makes the replay start at now, so without a clock no intent is walked again.
    if (!entity_manager_clock_sync()) return 0.0;
    const int32_t d = snapshot_time_diff(snapshot_time_from_ms(entity_server_ms(now)), time_ms);
    return d > 0 ? d / 1000.0 : 0.0;
}

/* The prediction replayed from the snapshot position: the intents the server has not seen yet
   (at most 0.3 s of them) walked again, and the screen gliding from the old to the new result. */
void replay_prediction(float x, float y, float z, uint32_t time_ms, double now) {
    LocalPrediction &p = motion().prediction;
    // Pruning moves dropped directions into base_intent, which the loop below starts from. Entries
    // are kept for 1.5 s and at most 0.3 s is replayed, so nothing inside the replayed window is
    // lost.
    entity_manager_prune_intents(now);
    const double lag = snapshot_lag(now, time_ms);
    // A lag of 0.1 s starts the replay at now - 0.1; a lag of 0.8 s is cut to now - 0.3.
    const double replay_start = lag > 0.0 ? now - std::min(LOCAL_REPLAY_MAX_SEC, lag) : now;
    MoveBody body{x, y, z, 0.0f, 0.0f, 1};
    int dir = p.base_intent;
    double t_prev = replay_start;
    for (int i = 0; i < p.history_count; ++i) {
        const LocalIntent &in = p.history[i];
        // A change at or before the start is not walked; it only tells which direction was held
        // when the window opens.
        if (in.time <= replay_start) {
            dir = in.dir;
            continue;
        }
        if (in.time > now) break;
        // Walks the stretch before this change with the direction held until then. With a start at
        // 10.0 in direction 2, a change to 4 at 10.1 and now at 10.2, direction 2 is walked for
        // 0.1 s here and direction 4 for 0.1 s after the loop.
        if (dir >= 0 && dir <= 7) step_body(&body, dir, in.time - t_prev);
        dir = in.dir;
        t_prev = in.time;
    }
    if (dir >= 0 && dir <= 7 && now > t_prev) step_body(&body, dir, now - t_prev);
    // The correction is the position shown so far minus the replayed one, so the picture does not
    // move at this instant. Shown at 5.2 and replayed to 5.0 gives 0.2, of which 0.1 is left after
    // 0.06 s. It needs the old p.body, which is why that is overwritten last.
    const double f = correction_left(now);
    float cx = static_cast<float>(p.body.x + f * p.correction_x - body.x);
    float cy = static_cast<float>(p.body.y + f * p.correction_y - body.y);
    if (cx * cx + cy * cy > LOCAL_CORRECTION_SNAP_SQ) cx = cy = 0.0f;
    p.correction_x = cx;
    p.correction_y = cy;
    p.correction_time = now;
    p.body = body;
}

void log_walker_dispute(const ClientEntity *e, const char *what, int level, float dsq, const PathSample &w, float x,
                        float y, float vx, float vy, int state) {
    k_log(level, "walker[player eid=%d]: %s dsq=%.2f walker=(%.2f,%.2f) snap=(%.2f,%.2f) vel=(%.2f,%.2f) anim=%d", e->eid,
          what, dsq, w.x, w.y, x, y, vx, vy, state);
}

/* A snapshot while the walker runs: true when the walker keeps the entity (the snapshot ends
   here), false when the walker was cleared and the snapshot goes on. */
bool walker_keeps(ClientEntity *e, bool local, float x, float y, float vx, float vy, int dir, int state,
                  uint32_t time_ms, double now) {
    // The walker must be sampled on the same clock as in display_from_walker, or the distance
    // below would include the offset between the clocks.
    const double wt = entity_walker_time(now);
    PathSample w;
    path_walker_sample(&e->walker, wt, &w);
    const float dsq = (x - w.x) * (x - w.x) + (y - w.y) * (y - w.y);
    // The limit is 3 tiles, squared; a snapshot exactly 3 tiles away already clears the walker.
    bool keep = dsq < MOTION_WALKER_DISPUTE_SQ;
    if (keep && vx == 0.0f && vy == 0.0f && state == 0) {
        /* A stopped snapshot near the path's end: the entity has arrived, the walker hands off. */
        bool near_end = e->walker.wp_count <= 0;
        // Without waypoints the index wp_count - 1 would be -1, so such a walker counts as being
        // at its end.
        if (!near_end) {
            const float ex = e->walker.wp_x[e->walker.wp_count - 1] - w.x, ey = e->walker.wp_y[e->walker.wp_count - 1] - w.y;
            // Measured from the walker's own sampled position, not from the snapshot's, to the
            // last waypoint.
            near_end = ex * ex + ey * ey <= MOTION_WALKER_END_SQ;
        }
        if (near_end) {
            motion().counters.stop_handoffs++;
            if (is_player(e->eid)) log_walker_dispute(e, "stop-handoff", LOG_DEBUG, dsq, w, x, y, vx, vy, state);
            path_walker_clear(&e->walker);
            // The ring of a remote entity went on taking samples while the walker drew it, so it
            // is cut back before interpolation takes over.
            snapshot_ring_keep_newest(&e->ring);
            return false;
        }
    }
    if (!keep) {
        motion().counters.walker_far_clears++;
        if (is_player(e->eid)) log_walker_dispute(e, "FAR-CLEAR", LOG_INFO, dsq, w, x, y, vx, vy, state);
        path_walker_clear(&e->walker);
        snapshot_ring_keep_newest(&e->ring);
        return false;
    }
    // The walker's facing replaces dir at the next display update, while anim stays as set here
    // until the walker passes its end.
    e->dir = dir;
    e->anim = state;
    if (!local) return true;
    float gain = g_client_config.local_walker_resync_gain, deadband = 0.0f;
    // A positive resync gain is used without a deadband. Only when it is 0 or less do the catch-up
    // gain and its deadband apply.
    if (gain <= 0.0f) {
        gain = g_client_config.local_walker_catchup_gain;
        deadband = g_client_config.local_walker_catchup_deadband_tiles;
    }
    // With the lockstep clock wt is server time now, while the snapshot shows the entity a little
    // earlier. The lag lets the reconcile account for that age, up to 0.5 s; on the local clock it
    // stays 0.
    float lag = 0.0f;
    if (g_client_config.walker_lockstep_clock && entity_manager_clock_sync())
        lag = static_cast<float>(std::min(0.5, snapshot_lag(now, time_ms)));
    const float lead = path_walker_reconcile(&e->walker, wt, x, y, gain, lag, deadband);
    // last_lead_log starts at -1e30, so the first large lead is logged at once and later ones at
    // least a second apart.
    if (std::fabs(lead) > MOTION_LEAD_LOG_TILES && now - motion().last_lead_log >= 1.0) {
        motion().last_lead_log = now;
        k_log(LOG_INFO, "walker-lead[self eid=%d]: %.2f tiles %s server (path=%d wp=%d speed=%.2f deadband=%.2f gain=%.2f)",
              e->eid, std::fabs(lead), lead > 0 ? "AHEAD of" : "BEHIND", e->walker.path_id, e->walker.wp_count,
              e->walker.speed, deadband, gain);
    }
    return true;
}

// Keeping the sum and the sum of squares lets the printout derive mean and deviation without
// storing the steps. Frames in which the entity stands still count too and pull the mean down.
void add_step(StepStats &s, double d) {
    s.frames++;
    s.sum += d;
    s.sum_sq += d * d;
    s.max = std::max(s.max, d);
    if (d > 0.5) s.pops++;
}

void step_statistics(ClientEntity *e, bool local) {
    // The first frame only records a starting point. A dead entity comes through here in each
    // frame, so its moves are not counted. The zeroed last step makes the product below 0, so the
    // next step cannot be a backstep.
    if (!e->step_primed || e->dead) {
        e->step_primed = 1;
        e->step_last_step[0] = e->step_last_step[1] = 0.0f;
        e->step_last_pos[0] = e->x;
        e->step_last_pos[1] = e->y;
        return;
    }
    const float sx = e->x - e->step_last_pos[0], sy = e->y - e->step_last_pos[1];
    const double d = std::hypot(sx, sy);
    // More than 2 tiles in a frame is taken as a reposition and enters no statistic. With
    // step_primed at 0 the call to itself takes the first branch, so it goes one level deep.
    if (d > 2.0) {
        e->step_primed = 0;
        step_statistics(e, local);
        return;
    }
    StepStats &s = local ? motion().step_local : motion().step_remote;
    add_step(s, d);
    e->step_last_pos[0] = e->x;
    e->step_last_pos[1] = e->y;
    if (d > 0.02) {
        // A negative dot product means the step turned by more than 90 degrees. After (0.1, 0), a
        // step of (-0.05, 0) gives -0.005 and counts as a backstep.
        if (sx * e->step_last_step[0] + sy * e->step_last_step[1] < 0.0f) {
            s.backsteps++;
            s.max_backstep = std::max(s.max_backstep, d);
        }
        e->step_last_step[0] = sx;
        e->step_last_step[1] = sy;
    } else if (d > 0.00001) {
        // Steps up to 0.02 tiles set the direction but are not tested as backsteps. Below 0.00001
        // the old direction stays, so a reversal after a standstill is still noticed.
        e->step_last_step[0] = sx;
        e->step_last_step[1] = sy;
    }
}

void display_jump_diagnostic(const ClientEntity *e, bool local, float ox, float oy, double lu) {
    // lu is last_update from before this frame's placement. Without an earlier update there is no
    // meaningful old position to compare with.
    if (!(lu > 0.0)) return;
    const bool player = is_player(e->eid);
    if (!player && !g_client_config.movement_diag_npc_jumps) return;
    const double jump = g_client_config.movement_diag_jump_tiles;
    const double dx = e->x - ox, dy = e->y - oy;
    if (dx * dx + dy * dy <= jump * jump) return;
    const SnapshotSample *newest = snapshot_ring_newest(&e->ring);
    k_log(LOG_INFO,
          "display-jump[%s eid=%d]: %.2f tiles (%.2f,%.2f)->(%.2f,%.2f) walker=%d path=%d wp=%d speed=%.2f warp=%d "
          "interp_count=%d reset=%s(%.2ft) newest_t=%u anim=%d",
          local ? "self" : (player ? "player" : "npc"), e->eid, std::sqrt(dx * dx + dy * dy), ox, oy, e->x, e->y,
          e->walker.active, e->walker.path_id, e->walker.wp_count, e->walker.speed, e->warp_active, e->ring.count,
          snapshot_ring_reason_text(e->ring.reset_reason), e->ring.reset_distance, newest ? newest->time_ms : 0u,
          e->anim);
}

// Takes ms off each status and removes those that reach 0 or less: 30 ms left in a 33 ms frame
// gives -3 and is removed. ms can be as large as INT_MAX, so the test subtracts in 64 bits.
void status_countdown(ClientEntity *e, int ms) {
    if (ms <= 0) return;
    for (int i = 0; i < e->status_count;) {
        /* The slot moved into a removed one's place is looked at next. */
        if (static_cast<int64_t>(e->status[i].remaining_ms) - ms <= 0) {
            entity_status_remove_at(e, i);
        } else {
            e->status[i].remaining_ms -= ms;
            ++i;
        }
    }
}

/* Steps 2 and 3 of the display update; true when they placed the entity. */
bool display_from_walker(ClientEntity *e, bool local, double now) {
    PathWalker &w = e->walker;
    // Written as a negated comparison so that a NaN speed is refused as well; the entity then
    // falls through to the next source.
    if (!w.active || w.wp_count <= 0 || !(w.speed > 0.0f)) return false;
    const double t = entity_walker_time(now);
    path_walker_converge(&w, t, g_client_config.walker_converge_min_speed_frac,
                         g_client_config.walker_converge_max_speed_frac);
    PathSample p;
    path_walker_sample(&w, t, &p);
    e->dir = p.facing;
    // The server position follows the walker too, so the leash and the stale fallback of dead
    // reckoning start from here once the walker is gone. last_update is renewed below for the same
    // reason.
    e->x = e->server_x = p.x;
    e->y = e->server_y = p.y;
    e->z = static_cast<float>(map_renderer_height_at(p.x, p.y));
    e->last_update = now;
    // The end of the path is still drawn in this frame; clearing the walker lets another source
    // take over from the next frame on.
    if (!p.on_path) {
        motion().counters.walker_past_end++;
        e->anim = 0;
        if (is_player(e->eid))
            k_log(LOG_DEBUG, "walker[player eid=%d]: PAST-END at (%.2f,%.2f) wp_count=%d speed=%.2f", e->eid, e->x, e->y,
                  w.wp_count, w.speed);
        path_walker_clear(&w);
        // The seed gives interpolation a sample at the place where the walker stopped. Without a
        // clock the display does not interpolate, so nothing is seeded.
        if (entity_manager_clock_sync())
            snapshot_ring_seed(&e->ring, snapshot_time_from_ms(entity_server_ms(now)), e->x, e->y, e->z, e->dir, 0);
    }
    if (local) {
        // Keeps the prediction on the walker's position, so that it goes on from the same spot
        // when the walker ends. Without last_step = now, its first step would also cover the time
        // the walker ran.
        LocalPrediction &lp = motion().prediction;
        lp.valid = 1;
        lp.body.on_ground = 1;
        lp.body.x = e->x;
        lp.body.y = e->y;
        lp.body.z = e->z;
        lp.correction_x = lp.correction_y = 0.0f;
        lp.last_step = now;
    }
    if (e->dr) set_dr_state(e, e->x, e->y, p.vx, p.vy, now, false);
    return true;
}

void display_from_dead_reckoning(ClientEntity *e, bool local, double now) {
    if (!e->dr) return;
    motion().counters.dr_frames++;
    DR_VECTOR p{};
    dr_entity_compute(e->dr, now, &p);
    // Once the last update is too old, extrapolating further is given up and the server position
    // is shown as it is.
    if (now - e->last_update > (local ? MOTION_STALE_LOCAL_SEC : MOTION_STALE_REMOTE_SEC)) {
        e->x = e->server_x;
        e->y = e->server_y;
        return;
    }
    const double leash = local ? MOTION_LEASH_LOCAL : MOTION_LEASH_REMOTE;
    const double ex = p.x - e->server_x, ey = p.y - e->server_y;
    const double len = std::hypot(ex, ey);
    // Shortens the offset to the leash and keeps its direction: a remote entity computed 3 tiles
    // east of its server position is drawn 1.5 tiles east. len is above the leash here, so the
    // division cannot be by zero.
    if (len > leash) {
        e->x = static_cast<float>(e->server_x + ex * leash / len);
        e->y = static_cast<float>(e->server_y + ey * leash / len);
    } else {
        e->x = static_cast<float>(p.x);
        e->y = static_cast<float>(p.y);
    }
}

}  // namespace

double entity_server_ms(double now) {
    K_CLOCK_SYNC *clock = entity_manager_clock_sync();
    return (clock ? k_clock_sync_server_time(clock, now) : now) * 1000.0;
}

double entity_walker_time(double now) {
    K_CLOCK_SYNC *clock = entity_manager_clock_sync();
    return g_client_config.walker_lockstep_clock && clock ? k_clock_sync_server_time(clock, now) : now;
}

/* ------------------------------------------------------------------ prediction and intents */

void entity_motion_reset_prediction(void) {
    motion().prediction = LocalPrediction{};
    motion().prediction.body.on_ground = 1;
    // Zeroed intents would mean facing 0, a real direction, so both are set to -1 by hand.
    motion().prediction.intent = motion().prediction.base_intent = -1;
}

// Intent, base_intent and history are kept, because the player may still be holding a direction
// while the position is reset.
void entity_motion_restart_prediction(float x, float y, float z, double now) {
    LocalPrediction &p = motion().prediction;
    p.valid = 1;
    p.body = MoveBody{x, y, z, 0.0f, 0.0f, 1};
    p.correction_x = p.correction_y = 0.0f;
    p.correction_time = p.last_step = now;
}

void entity_manager_note_intent(int dir, double now) {
    LocalPrediction &p = motion().prediction;
    // Only changes are recorded, so a caller may pass the held direction repeatedly without
    // filling the history.
    if (dir == p.intent) return;
    p.intent = dir;
    entity_manager_prune_intents(now);
    // When the history is full its oldest entry makes room. Its direction moves into base_intent,
    // or a replay would no longer know what was held before the first remaining entry.
    if (p.history_count >= LOCAL_INTENT_HISTORY) {
        p.base_intent = p.history[0].dir;
        std::memmove(p.history, p.history + 1, sizeof(LocalIntent) * (LOCAL_INTENT_HISTORY - 1));
        p.history_count = LOCAL_INTENT_HISTORY - 1;
    }
    p.history[p.history_count++] = LocalIntent{now, dir};
}

void entity_manager_prune_intents(double now) {
    LocalPrediction &p = motion().prediction;
    // Counts the outdated entries at the front, leaving the last dropped direction in base_intent.
    // At now = 100 the limit is 98.5: entries at 98.0 (direction 2) and 98.4 (direction 3) go, one
    // at 99.0 stays, and base_intent is 3.
    int drop = 0;
    while (drop < p.history_count && p.history[drop].time < now - LOCAL_INTENT_KEEP_SEC) p.base_intent = p.history[drop++].dir;
    if (drop == 0) return;
    std::memmove(p.history, p.history + drop, sizeof(LocalIntent) * (p.history_count - drop));
    p.history_count -= drop;
}

/* ------------------------------------------------------------------ snapshots */

void apply_snapshot_wire(int eid, uint32_t seq, const void *bytes, size_t len, double now) {
    // These checks must come first, since entity_motion_apply tests neither the record nor the
    // entity. A longer record is accepted and its extra bytes are not read.
    if (!bytes || len < SNAPSHOT_WIRE_SIZE) {
        k_log(LOG_WARNING, "entity_manager: short wire record for eid=%d", eid);
        return;
    }
    ClientEntity *e = entity_manager_get(eid);
    if (!e) {
        k_log(LOG_DEBUG, "entity_manager: move for unknown entity %d — ignoring", eid);
        return;
    }
    entity_motion_apply(e, eid == entity_manager_get_local_id(), seq, bytes, now);
}

void entity_motion_apply(ClientEntity *e, bool local, uint32_t seq, const void *record, double now) {
    /* Decoded here, into registers: a record decoded aside into memory and read back field by
       field stalls on the partial overlaps. */
    float x = 0, y = 0, z = 0, vx = 0, vy = 0;
    int dir = 0, state = 0;
    uint32_t time_ms = 0;
    snapshot_wire_unpack(record, SNAPSHOT_WIRE_SIZE, &x, &y, &z, &vx, &vy, nullptr, &dir, &state, nullptr, &time_ms);
    const int eid = e->eid;
    /* Even a snapshot the sequence test drops below says where the server last saw the entity. */
    e->last_update = now;
    e->server_x = x;
    e->server_y = y;
    // Pushed before the walker and the sequence test can end the snapshot. The local player is not
    // drawn from the ring, so it gets no samples here.
    if (!local) snapshot_ring_push(&e->ring, time_ms, x, y, z, dir, state);
    // A snapshot the walker keeps ends before the sequence test, so e->seq does not advance while
    // the walker runs.
    if (e->walker.active && walker_keeps(e, local, x, y, vx, vy, dir, state, time_ms, now)) return;

    // A sequence number of 0 skips the test.
    if (seq != 0) {
        // The signed difference survives the wrap of the counter: 1 after 0xFFFFFFFF gives 2 and
        // counts as newer, while 5 after 7 gives -2 and is dropped.
        const int32_t d = static_cast<int32_t>(seq - e->seq);
        if (d <= 0) return; /* old or repeated */
        if (d > 1) k_log(LOG_DEBUG, "entity_manager: sequence gap for entity %d: %u -> %u", eid, e->seq, seq);
    }
    e->seq = seq;
    e->dir = dir;
    e->anim = state;
    e->z = z;
    if (local) entity_manager_note_local_snapshot();

    if (!e->dr) return;
    /* Squared, in double: the displayed position may be anything a float holds. */
    const double dx = static_cast<double>(x) - e->x, dy = static_cast<double>(y) - e->y;
    const double dist_sq = dx * dx + dy * dy;
    // The distance is taken from the displayed position. Beyond 10 tiles a running warp is dropped
    // and the local prediction restarts, or either would pull the entity back to its old place.
    if (dist_sq > static_cast<double>(MOTION_TELEPORT_TILES) * MOTION_TELEPORT_TILES) {
        set_dr_state(e, x, y, 0.0f, 0.0f, now, false);
        motion().counters.teleport_snaps++;
        e->warp_active = 0;
        e->x = x;
        e->y = y;
        if (local) entity_motion_restart_prediction(x, y, z, now);
        return;
    }
    if (local) {
        const float speed = std::hypot(vx, vy);
        // A stopped snapshot must not set the speed to 0, or the player's next step would not move
        // until the server reports motion.
        if (speed > 0.1f) motion().local_speed = speed;
        if (!g_client_config.local_input_prediction) {
            e->x = x;
            e->y = y;
        } else if (!motion().prediction.valid) {
            entity_motion_restart_prediction(x, y, z, now);
        } else {
            replay_prediction(x, y, z, time_ms, now);
        }
        set_dr_state(e, x, y, vx, vy, now, false);
        return;
    }
    if (g_client_config.interp_delay_enabled && entity_manager_clock_sync()) {
        set_dr_state(e, x, y, vx, vy, now, false); /* the display follows the ring */
        return;
    }
    // Between 1 and 10 tiles the entity glides from where it is drawn now. Only the starting point
    // is stored; the target is the server position read in each frame, so later snapshots move it.
    // A duration of 0 jumps at once.
    if (dist_sq > static_cast<double>(MOTION_WARP_TILES) * MOTION_WARP_TILES) {
        e->warp_from_x = e->x;
        e->warp_from_y = e->y;
        e->warp_start = now;
        e->warp_duration = g_client_config.warp_interp_duration_sec;
        e->warp_active = e->warp_duration > 0.0 ? 1 : 0;
        motion().counters.warps_armed++;
        set_dr_state(e, x, y, vx, vy, now, false);
        if (!e->warp_active) {
            e->x = x;
            e->y = y;
        }
        return;
    }
    set_dr_state(e, x, y, vx, vy, now, true);
}

/* ------------------------------------------------------------------ the display update */

void entity_update_display(double now) {
    int ms = 0;
    if (motion().prev_frame > 0.0) {
        // Limited to INT_MAX before the cast, because converting a larger double to int is
        // undefined. A clock that steps back gives 0, and so does the first frame.
        const double d = std::floor((now - motion().prev_frame) * 1000.0);
        ms = d > 0.0 ? static_cast<int>(std::min(d, static_cast<double>(INT_MAX))) : 0;
    }
    motion().prev_frame = now;
    const int local_eid = entity_manager_get_local_id();
    const bool stats = profile_enabled() != 0;
    int32_t count = 0;
    ClientEntity *all = entity_manager_get_all(&count);
    for (int i = 0; i < count; ++i) {
        ClientEntity *e = &all[i];
        if (!e->in_use) continue;
        const bool local = e->eid == local_eid;
        // Position and last_update are saved before any source changes them, for the jump
        // diagnostic below.
        const float ox = e->x, oy = e->y;
        const double lu = e->last_update;
        bool placed = false;
        if (e->warp_active) {
            const double k = (now - e->warp_start) / (e->warp_duration > 0.0 ? e->warp_duration : 0.001);
            // A finished warp leaves placed false, so the walker, interpolation or another source
            // can already take the entity in this same frame.
            if (k >= 1.0) {
                e->warp_active = 0;
                e->x = e->server_x;
                e->y = e->server_y;
            } else {
                // Smoothstep, which starts and ends at zero speed: k = 0.25 gives 0.0625 * 2.5 =
                // 0.156 of the way, k = 0.5 gives half.
                const double kk = std::max(k, 0.0), s = kk * kk * (3.0 - 2.0 * kk);
                e->x = static_cast<float>(e->warp_from_x + s * (e->server_x - e->warp_from_x));
                e->y = static_cast<float>(e->warp_from_y + s * (e->server_y - e->warp_from_y));
                placed = true;
            }
        }
        if (!placed) placed = display_from_walker(e, local, now);
        if (!placed && local && g_client_config.local_input_prediction && motion().prediction.valid) {
            LocalPrediction &p = motion().prediction;
            const double dt = now - p.last_step;
            // Advances even when the step below is refused, so the time of a long hitch is not
            // walked later. After a frame of 0.4 s the body stays put, and the next frame walks
            // only its own time.
            p.last_step = now;
            if (dt > 0.0 && dt < LOCAL_STEP_MAX_DT && p.intent >= 0 && p.intent <= 7) step_body(&p.body, p.intent, dt);
            entity_manager_prune_intents(now);
            const double f = correction_left(now);
            e->x = static_cast<float>(p.body.x + f * p.correction_x);
            e->y = static_cast<float>(p.body.y + f * p.correction_y);
            e->z = p.body.z;
            placed = true;
        }
        K_CLOCK_SYNC *clock = entity_manager_clock_sync();
        // ring.count > 0 is what allows newest to be used below without a null test.
        if (!placed && !local && g_client_config.interp_delay_enabled && clock && e->ring.count > 0) {
            const double s = entity_server_ms(now);
            const double delay = snapshot_ring_interp_delay(&e->ring, g_client_config.interp_delay_min_ms,
                                                            g_client_config.interp_delay_max_ms);
            const SnapshotSample *newest = snapshot_ring_newest(&e->ring);
            const int32_t age = snapshot_time_diff(snapshot_time_from_ms(s), newest->time_ms);
            // Frames count only while the newest sample is recent and its anim is 1, so an entity
            // without fresh snapshots does not raise the dry share.
            if (age >= 0 && age <= SNAPSHOT_RING_STALE_MS && newest->anim == 1) {
                motion().counters.interp_frames++;
                // Dry means the drawn time has reached the newest sample. With server time 1120, a
                // delay of 100 and a newest stamp of 1000, 1020 is drawn and nothing newer is
                // there to move towards.
                if (snapshot_time_diff(snapshot_time_from_ms(s - delay), newest->time_ms) >= 0) motion().counters.dry++;
            }
            SnapshotSample out;
            snapshot_ring_sample(&e->ring, s, delay, &out);
            e->x = out.x;
            e->y = out.y;
            e->z = out.z;
            e->dir = out.dir;
            e->anim = out.anim;
            placed = true;
        }
        if (!placed) display_from_dead_reckoning(e, local, now);

        display_jump_diagnostic(e, local, ox, oy, lu);
        if (stats) step_statistics(e, local);
        // This stays true in later frames while the entity is dead, so the detach hook is called
        // repeatedly and must tolerate that.
        if (e->dead && e->death_time > 0.0 && now - e->death_time > g_client_config.dead_entity_emitter_ttl_sec)
            entity_table_detach_emitters(e);
        status_countdown(e, ms);
    }
}

/* ------------------------------------------------------------------ statistics */

void entity_manager_reset_motion_stats(void) {
    // The prediction, the local speed and the frame time stay, so statistics can be reset in the
    // middle of play.
    motion().counters = EntityMotionStats{};
    motion().step_local = StepStats{};
    motion().step_remote = StepStats{};
}

void entity_manager_get_motion_stats(EntityMotionStats *out) {
    if (out) *out = motion().counters;
}

void entity_manager_count_walker_cancel(void) { motion().counters.walker_cancels++; }

void entity_manager_take_motion_stats(StepStats *local, StepStats *remote, EntityMotionStats *counters) {
    if (local) *local = motion().step_local;
    if (remote) *remote = motion().step_remote;
    if (counters) *counters = motion().counters;
    entity_manager_reset_motion_stats();
}

void entity_manager_print_motion_stats(void) {
    StepStats local, remote;
    EntityMotionStats c;
    // Taking also zeroes, so each printout covers the time since the last take or reset.
    entity_manager_take_motion_stats(&local, &remote, &c);
    const StepStats *sets[2] = {&local, &remote};
    const char *names[2] = {"local ", "remote"};
    for (int k = 0; k < 2; ++k) {
        const StepStats &s = *sets[k];
        if (s.frames < 1) {
            printf("[motion] %s: no samples\n", names[k]);
            continue;
        }
        const double mean = s.sum / s.frames;
        // Variance is the mean square minus the squared mean: steps of 0.1 and 0.3 give 0.05 -
        // 0.04 = 0.01, so sd is 0.1. Rounding can push it just below 0, and the max keeps the root
        // from becoming NaN.
        const double sd = std::sqrt(std::max(0.0, s.sum_sq / s.frames - mean * mean));
        printf("[motion] %s: frames=%ld step mean=%.4f sd=%.4f max=%.3f tiles  pops=%ld (%.2f/1k)  backsteps=%ld "
               "(%.2f/1k, max=%.3f)\n",
               names[k], static_cast<long>(s.frames), mean, sd, s.max, static_cast<long>(s.pops),
               s.pops * 1000.0 / s.frames, static_cast<long>(s.backsteps), s.backsteps * 1000.0 / s.frames,
               s.max_backstep);
    }
    printf("[motion] events: teleport_snaps=%ld warps_armed=%ld stop_handoffs=%ld walker_far_clears=%ld "
           "walker_cancels=%ld walker_past_end=%ld\n",
           static_cast<long>(c.teleport_snaps), static_cast<long>(c.warps_armed), static_cast<long>(c.stop_handoffs),
           static_cast<long>(c.walker_far_clears), static_cast<long>(c.walker_cancels),
           static_cast<long>(c.walker_past_end));
    printf("[motion] display: interp_frames=%ld (dry=%ld, %.2f%%) dr_frames=%ld\n", static_cast<long>(c.interp_frames),
           static_cast<long>(c.dry), c.interp_frames < 1 ? 0.0 : c.dry * 100.0 / c.interp_frames,
           static_cast<long>(c.dr_frames));
    fflush(stdout);
}

// Points into the live state, so what it shows changes with later snapshots and frames.
const LocalPrediction *entity_motion_prediction(void) { return &motion().prediction; }

float entity_motion_local_speed(void) { return motion().local_speed; }

// Holds until a local snapshot faster than 0.1 tiles per second replaces it.
void entity_motion_set_local_speed(float tiles_per_sec) { motion().local_speed = tiles_per_sec; }
