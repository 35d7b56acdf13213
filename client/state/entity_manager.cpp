/*
 * Turns the server's entity messages into changes of the client's entity records. Each handler
 * takes the message's fields in wire order, finds the record by entity id and then stores the
 * values or passes them to the motion, walker, ring or emitter code. Spawn, full state and local
 * registration can allocate a record, while the other handlers only act on one that exists. A
 * record carries a shown position (x, y) and the server's (server_x, server_y), and the handlers
 * that place an entity outright set both. Remote entities are fed through the snapshot ring and
 * the local player through prediction, so several handlers branch on the local id.
 */
#include "state/entity_manager.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "entity_emitter.h"
#include "k_log.h"
#include "k_str_utils.h"
#include "lighting.h"
#include "msg_read.h"
#include "msg_types.h"
#include "particle_emitter_def.h"
#include "snapshot.h"
#include "state/entity_motion.h"

namespace {

// Judged by the id range alone, not by the stored kind; both 0 and ENTITY_PLAYER_ID_MAX count as
// players.
bool is_player(int eid) { return eid >= 0 && eid <= ENTITY_PLAYER_ID_MAX; }

/* A slot cleared for a new entity: every field zero, no lights or dead reckoning, and the id
   mapped to it. */
void start_slot(ClientEntity *e, int eid) {
    *e = ClientEntity{};
    // The wipe above also drops the dr pointer without destroying its object, so both callers
    // destroy that first.
    e->in_use = 1;
    e->eid = eid;
    // Zero does not mean "no light" here, so -1 has to be written after the wipe.
    for (EntityEmitterRef &ref : e->emitters) ref.light = -1;
    entity_manager_map_id(eid, e);
}

// Creates the dead reckoning object on first use. If none can be had the call does nothing, and
// the entity lives on with its plain position fields. The height is not tracked: z is passed as 0.
void set_dr(ClientEntity *e, float x, float y, float vx, float vy, double now) {
    if (!e->dr) e->dr = entity_manager_new_dr();
    const DR_VECTOR pos{x, y, 0.0}, vel{vx, vy, 0.0};
    if (e->dr) dr_entity_set_position(e->dr, &pos, &vel, nullptr, now);
}

// The clock object may be absent, or present before its first sample; in both cases server time
// cannot be worked out yet.
bool clock_has_samples() {
    const K_CLOCK_SYNC *clock = entity_manager_clock_sync();
    return clock && clock->count >= 1;
}

// Works at unaligned addresses and on either host byte order: bytes 01 02 00 00 give 1 + 2 * 256 =
// 513. Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 would
// not fit a signed int.
uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

/* A move batch entry: entity id and sequence number (little-endian uint32 each), then the
   snapshot record. */
constexpr size_t kBatchEntrySize = 8 + SNAPSHOT_WIRE_SIZE;

/* 2^63 as a double: an instance id at or beyond it has no int64 form. */
constexpr double kInt64Bound = 9223372036854775808.0;

/* The server's instance id, a double carrying an int64. FALSE for NaN or a value outside int64,
   whose conversion would be undefined. */
bool instance_from_double(double v, int64_t *out) {
    // Written as a negated range test because comparisons with NaN are false, so NaN is refused
    // too. The lower bound is included, as -2^63 is a valid int64, while 2^63 is one too large. On
    // false, *out is left as it was.
    if (!(v >= -kInt64Bound && v < kInt64Bound)) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

}  // namespace

/* ------------------------------------------------------------------ release */

void entity_manager_shutdown(void) {
    int32_t count = 0;
    ClientEntity *all = entity_manager_get_all(&count);
    // A slot no longer in use may still own a dead reckoning object, so either sign is enough to
    // release it. Releasing does not change the count, which keeps the loop bound valid.
    for (int i = 0; i < count; ++i)
        if (all[i].in_use || all[i].dr) entity_release(&all[i]);
    // Comes last, because the walk above works on the table's own records.
    entity_table_empty();
}

// The id mapping goes last, after what the record owns has been given up. NULL is accepted, and
// callers should not go on using the record as a live entity.
void entity_release(ClientEntity *entity) {
    if (!entity) return;
    entity_table_detach_emitters(entity);
    if (entity->dr) dr_entity_destroy(&entity->dr);
    entity_table_unmap(entity);
}

/* ------------------------------------------------------------------ local player and death */

void entity_manager_register_local(int eid, float x, float y, int facing) {
    // An entity already known under this id keeps its name, sprite set and status effects; only a
    // newly allocated slot is wiped. If the table has no room, the local id and the prediction
    // stay unchanged.
    ClientEntity *e = entity_manager_get(eid);
    if (!e) {
        e = alloc_entity();
        if (!e) return;
        // An allocated slot can still hold the object of its previous entity, and the wipe that
        // follows would lose the pointer.
        if (e->dr) dr_entity_destroy(&e->dr);
        *e = ClientEntity{};
        for (EntityEmitterRef &ref : e->emitters) ref.light = -1;
    }
    e->in_use = 1;
    e->eid = eid;
    entity_manager_map_id(eid, e);
    e->dir = facing;
    e->anim = 0;
    e->seq = 0;
    // No time is passed in, so the state is stamped 0.0; with zero velocity the time elapsed since
    // then adds no movement.
    set_dr(e, x, y, 0.0f, 0.0f, 0.0);
    e->x = e->server_x = x;
    e->y = e->server_y = y;
    // From here on the handlers treat this id as the player's own: a spawn seeds no ring for it,
    // and a full state restarts prediction instead.
    entity_table_set_local_id(eid);
    entity_motion_reset_prediction();
    k_log(LOG_INFO, "entity_manager: registered local entity %d at (%.2f, %.2f)", eid, x, y);
}

// Freezes the entity where it is drawn, not where the server last had it: shown at x 10.4 with
// server_x 10.9, both end as 10.4, so it does not slide on after death. The pose is not touched,
// and the record is returned for the caller to continue with.
ClientEntity *entity_manager_stop_on_death(int eid, double now) {
    ClientEntity *e = entity_manager_get(eid);
    if (!e) return nullptr;
    path_walker_clear(&e->walker);
    if (e->dr) {
        // Zero velocity keeps dead reckoning from carrying the body onward.
        const DR_VECTOR pos{e->x, e->y, 0.0}, vel{0.0, 0.0, 0.0};
        dr_entity_set_position(e->dr, &pos, &vel, nullptr, now);
    }
    e->server_x = e->x;
    e->server_y = e->y;
    e->last_update = now;
    return e;
}

/* ------------------------------------------------------------------ spawn and despawn */

void entity_manager_handle_spawn(NETW_MSG *msg, double now) {
    __k_assert(msg, return);
    // The takes must stay in wire order, since each one advances to the next field. The emitter
    // list follows these fields and is read from the same message further down.
    const int eid = msg_take_int(msg, 0);
    const float x = static_cast<float>(msg_take_double(msg, 0.0));
    const float y = static_cast<float>(msg_take_double(msg, 0.0));
    const float vx = static_cast<float>(msg_take_double(msg, 0.0));
    const float vy = static_cast<float>(msg_take_double(msg, 0.0));
    const int dir = msg_take_int(msg, 0);
    const int anim = msg_take_int(msg, 0);
    const float z = static_cast<float>(msg_take_double(msg, 0.0));
    // Has to be taken all the same, or the next take would read this value as the kind.
    msg_take_double(msg, 0.0); /* the server's own; not used */
    const int kind = msg_take_int(msg, 0);
    const MsgText name = msg_take_str(msg), npc_def = msg_take_str(msg), sprite_set = msg_take_str(msg),
                  display_name = msg_take_str(msg);

    // A repeated spawn of a known id restarts that entity in its own slot instead of taking a
    // second one. With no slot free the spawn is dropped before anything has changed.
    ClientEntity *e = entity_manager_get(eid);
    if (!e) e = alloc_entity();
    if (!e) return;
    /* An earlier life of this id (or of this slot) leaves nothing behind. */
    lighting_remove_owner(eid);
    // Both releases must come before start_slot, which overwrites the dead reckoning pointer and
    // the emitter references.
    if (e->dr) dr_entity_destroy(&e->dr);
    entity_table_detach_emitters(e);
    start_slot(e, eid);
    e->seq = 0;
    e->dir = dir;
    e->anim = anim;
    e->z = z;
    e->kind = kind;
    // An absent or empty text leaves the field as the empty string from the wipe; only the sprite
    // set gets a default.
    if (name && *name) k_str_copy(e->name, sizeof e->name, name.get());
    if (npc_def && *npc_def) k_str_copy(e->npc_def_id, sizeof e->npc_def_id, npc_def.get());
    if (display_name && *display_name) k_str_copy(e->display_name, sizeof e->display_name, display_name.get());
    k_str_copy(e->sprite_set, sizeof e->sprite_set, sprite_set && *sprite_set ? sprite_set.get() : ENTITY_DEFAULT_SPRITE_SET);

    set_dr(e, x, y, vx, vy, now);
    e->last_update = now;
    e->x = e->server_x = x;
    e->y = e->server_y = y;

    if (eid != entity_manager_get_local_id() && clock_has_samples()) {
        /* Interpolation draws the past: seed one sample far enough back that the entity is shown
           at its spawn point at once instead of waiting for two snapshots. */
        const double s = entity_server_ms(now);
        // Example: with a longest delay of 200 ms and the margin of 100, back is 300. At server
        // time 5000 the sample is stamped 4700, already behind the 4800 that the longest delay
        // would draw.
        const double back = g_client_config.interp_delay_max_ms + ENTITY_SPAWN_SEED_MARGIN_MS;
        // Early in the server's time the subtraction would go negative (250 - 300 = -50), so no
        // sample is seeded then.
        if (s > back) snapshot_ring_seed(&e->ring, snapshot_time_from_ms(s - back), x, y, z, dir, anim);
    }
    // The start frame is the id's low three bits, so entities that spawn together are not all in
    // step: id 13 starts at frame 5.
    e->anim_frame = eid & 7;
    // Spreads the animation time over 0..99: id 13 gives 481 % 100 = 81. The product is formed in
    // 64 bits because a large id times 37 overflows int. The remainder keeps the sign of the id,
    // so -1 gives -37, which is lifted to 63.
    const int64_t clock = static_cast<int64_t>(eid) * 37 % 100;
    e->anim_time = static_cast<double>(clock < 0 ? clock + 100 : clock);

    /* The reader clears the slots only once it has read a count: start from empty ones. */
    EntityEmitterSlot slots[ENTITY_EMITTER_SLOTS] = {};
    const int filled = entity_emitters_read_spawn(msg, slots, ENTITY_EMITTER_SLOTS);
    int attached = 0;
    if (filled > 0) {
        for (int slot = 0; slot < ENTITY_EMITTER_SLOTS; ++slot) {
            // An empty definition id marks a slot the spawn left unused.
            if (!slots[slot].def_id[0]) continue;
            const ParticleEmitterDef *def = particle_emitter_def_find(slots[slot].def_id);
            if (!def) {
                k_log(LOG_WARNING, "entity_manager_handle_spawn: unknown emitter def '%s' on spawn for entity %d slot %d",
                      slots[slot].def_id, eid, slot);
                // An unknown definition costs only its own slot; the remaining emitters are still
                // attached.
                continue;
            }
            entity_table_attach_emitter(e, slot, def, slots[slot].duration_ms, slots[slot].elapsed_ms);
            ++attached;
        }
    }
    k_log(LOG_DEBUG, "entity_manager: spawned entity %d at (%.1f, %.1f, %.1f) emitters=%d", eid, x, y, z, attached);
}

void entity_manager_handle_despawn(NETW_MSG *msg) {
    __k_assert(msg, return);
    const int eid = msg_take_int(msg, 0);
    ClientEntity *e = entity_manager_get(eid);
    // A despawn for an id without a record is ignored silently.
    if (!e) return;
    k_log(LOG_DEBUG, "entity_manager: despawned entity %d", eid);
    entity_release(e);
}

/* ------------------------------------------------------------------ moves */

void entity_manager_handle_move(NETW_MSG *msg, double now) {
    __k_assert(msg, return);
    const int eid = msg_take_int(msg, 0);
    // The sequence number travels as a signed int; the cast maps it modulo 2^32, so -1 becomes
    // 4294967295.
    const uint32_t seq = static_cast<uint32_t>(msg_take_int(msg, 0));
    size_t len = 0;
    const MsgText blob = msg_take_bytes(msg, &len);
    // A longer blob is accepted, and its real length goes along to the decoder.
    if (!blob || len < SNAPSHOT_WIRE_SIZE) {
        k_log(LOG_WARNING, "entity_manager: MSG_ENTITY_MOVE missing or short blob (eid=%d)", eid);
        return;
    }
    // The id is handed over without a lookup here, unlike in the batch handler, which finds each
    // record itself.
    apply_snapshot_wire(eid, seq, blob.get(), len, now);
    k_log(LOG_DEBUG, "entity_manager: move eid=%d seq=%u", eid, seq);
}

void entity_manager_handle_move_batch(NETW_MSG *msg, double now) {
    __k_assert(msg, return);
    msg_take_int(msg, 0); /* not used */
    const int count = msg_take_int(msg, 0);
    size_t len = 0;
    const MsgText blob = msg_take_bytes(msg, &len);
    if (!blob || count <= 0) {
        k_log(LOG_WARNING, "entity_manager: MSG_ENTITY_MOVE_BATCH empty/malformed (count=%d)", count);
        return;
    }
    const size_t need = static_cast<size_t>(count) * kBatchEntrySize; /* no int overflow for any count */
    // This one check covers the reads of the whole loop below, so a short blob drops the entire
    // batch rather than applying part of it. Bytes beyond the needed size are ignored.
    if (len < need) {
        k_log(LOG_WARNING, "entity_manager: MSG_ENTITY_MOVE_BATCH short blob (count=%d bytes=%zu need=%zu)", count, len,
              need);
        return;
    }
    /* Each entry is decoded straight into its entity's record as it lies in the message. */
    const unsigned char *p = reinterpret_cast<const unsigned char *>(blob.get());
    const int local_eid = entity_manager_get_local_id();
    // The pointer advances in the loop header, so the continue for an unknown entity still steps
    // to the next entry.
    for (int i = 0; i < count; ++i, p += kBatchEntrySize) {
        const int32_t eid = static_cast<int32_t>(le32(p));
        ClientEntity *e = entity_manager_get(eid);
        if (!e) {
            k_log(LOG_DEBUG, "entity_manager: move for unknown entity %d — ignoring", eid);
            continue;
        }
        // Offset 4 is the sequence number and offset 8 the start of the snapshot record.
        entity_motion_apply(e, eid == local_eid, le32(p + 4), p + 8, now);
    }
    k_log(LOG_DEBUG, "entity_manager: batch decoded %d entries", count);
}

void entity_manager_handle_full_state(NETW_MSG *msg, double now) {
    __k_assert(msg, return);
    const int eid = msg_take_int(msg, 0);
    const uint32_t seq = static_cast<uint32_t>(msg_take_int(msg, 0));
    size_t len = 0;
    const MsgText blob = msg_take_bytes(msg, &len);
    float x, y, z, vx, vy;
    int dir, state;
    uint32_t time_ms;
    // The locals above are uninitialised until the unpack returns 0, so nothing may use them
    // before this test. The two NULL outputs are values this handler does not need.
    if (!blob || snapshot_wire_unpack(blob.get(), len, &x, &y, &z, &vx, &vy, nullptr, &dir, &state, nullptr, &time_ms) != 0) {
        k_log(LOG_WARNING, "entity_manager: MSG_FULL_STATE missing or short blob (eid=%d)", eid);
        return;
    }
    ClientEntity *e = entity_manager_get(eid);
    // Unlike a move, a full state creates the record of an unknown id; its names then stay empty.
    // A known entity keeps its names, emitters and status effects.
    if (!e) {
        e = alloc_entity();
        if (!e) return;
        if (e->dr) dr_entity_destroy(&e->dr);
        start_slot(e, eid);
    }
    e->dir = dir;
    e->anim = state;
    e->z = z;
    // Stored without comparing it to the previous number: a full state replaces whatever came
    // before.
    e->seq = seq;
    set_dr(e, x, y, vx, vy, now);
    e->x = e->server_x = x;
    e->y = e->server_y = y;
    e->last_update = now;
    // The local player restarts prediction from this position. A remote entity gets the state as a
    // ring sample when it carries a time; a time of 0 counts as none, so the ring is cleared and
    // older samples cannot draw the entity back.
    if (eid == entity_manager_get_local_id()) {
        entity_motion_restart_prediction(x, y, z, now);
    } else if (time_ms != 0) {
        snapshot_ring_seed(&e->ring, time_ms, x, y, z, dir, state);
    } else {
        snapshot_ring_clear(&e->ring);
    }
    k_log(LOG_INFO, "entity_manager: entity %d full state at (%.2f, %.2f)", eid, x, y);
}

/* ------------------------------------------------------------------ NPC paths */

void entity_manager_handle_npc_path(NETW_MSG *msg, double now) {
    __k_assert(msg, return);
    const int eid = msg_take_int(msg, 0);
    const int path_id = msg_take_int(msg, 0);
    const int start_ms = msg_take_int(msg, 0);
    // Speed and start position are fixed-point in 1/256 tile: 640 stands for 2.5.
    const int speed = msg_take_int(msg, 0);
    const int start_x = msg_take_int(msg, 0);
    const int start_y = msg_take_int(msg, 0);
    const int given = msg_take_int(msg, 0);
    size_t len = 0;
    const MsgText blob = msg_take_bytes(msg, &len);
    ClientEntity *e = entity_manager_get(eid);
    if (!e) return;

    // A negative count becomes 0. Too many waypoints are cut rather than refused, so the entity
    // walks the first part of the path.
    int wp_count = std::max(given, 0);
    if (wp_count > PATH_WALKER_MAX_WAYPOINTS) {
        k_log(LOG_WARNING, "entity_manager: MSG_NPC_PATH clamping wp_count %d -> %d for eid=%d", given,
              PATH_WALKER_MAX_WAYPOINTS, eid);
        wp_count = PATH_WALKER_MAX_WAYPOINTS;
    }
    // Two bytes per waypoint, for the clamped count: 5 waypoints need 10 bytes. A path without
    // waypoints still needs a blob to be present.
    const size_t need = 2u * static_cast<size_t>(wp_count);
    if (!blob || len < need) {
        k_log(LOG_WARNING, "entity_manager: MSG_NPC_PATH short waypoint blob for eid=%d (need=%zu got=%zu)", eid, need,
              blob ? len : static_cast<size_t>(0));
        return;
    }
    /* Waypoints are tile centres, each a step of -128..127 tiles from the one before. */
    float wx[PATH_WALKER_MAX_WAYPOINTS], wy[PATH_WALKER_MAX_WAYPOINTS];
    // Start_x 700 is 2.73 tiles, so bx begins at the centre 2.5, and steps of +1 and -2 give
    // waypoints at 3.5 and 1.5. Floor rather than truncation keeps negative positions in their own
    // tile: -64 is -0.25, whose tile centre is -0.5.
    double bx = std::floor(start_x / 256.0) + 0.5, by = std::floor(start_y / 256.0) + 0.5;
    // The bytes must be read as signed, so that 0xFF is a step of -1 and not 255.
    const signed char *steps = reinterpret_cast<const signed char *>(blob.get());
    for (int i = 0; i < wp_count; ++i) {
        bx += steps[2 * i];
        by += steps[2 * i + 1];
        wx[i] = static_cast<float>(bx);
        wy[i] = static_cast<float>(by);
    }

    // The start itself is not snapped to a tile centre; only the waypoints are.
    const float sx = static_cast<float>(start_x / 256.0), sy = static_cast<float>(start_y / 256.0);
    const float ex = e->x, ey = e->y;
    // Must be read before path_walker_start, which takes over the walker.
    const int was_active = e->walker.active;
    e->warp_active = 0;
    double elapsed =
        snapshot_time_diff(snapshot_time_from_ms(entity_server_ms(now)), static_cast<uint32_t>(start_ms)) / 1000.0;
    // The time since the path's start, in seconds: a start 500 ms ago gives 0.5. One still in the
    // future counts as 0, and a very old one is capped.
    elapsed = elapsed > 0.0 ? std::min(elapsed, ENTITY_PATH_MAX_ELAPSED_SEC) : 0.0;
    // Start, rebase and sample share this one time, so the position sampled below belongs to the
    // walk just set up.
    const double t = entity_walker_time(now);
    path_walker_start(&e->walker, path_id, static_cast<float>(speed / 256.0), sx, sy, wx, wy, wp_count, elapsed, t, ex,
                      ey, was_active);
    const bool local = eid == entity_manager_get_local_id();
    // Only the local player's walk is rebased onto its drawn position, and only if it was already
    // walking or stands near the path's start on both axes. Farther away, the walk stays as
    // path_walker_start set it.
    if (local && (was_active || (std::fabs(ex - sx) <= PATH_WALKER_OFFSET_MAX_TILES &&
                                 std::fabs(ey - sy) <= PATH_WALKER_OFFSET_MAX_TILES)))
        path_walker_rebase(&e->walker, t, ex, ey);
    // Sampling at once makes the server position, facing and animation match the new walk without
    // waiting for the next update. The shown x and y are not written here. Without waypoints only
    // the server position moves, to the start, and the facing and animation stay.
    if (wp_count > 0) {
        PathSample p;
        path_walker_sample(&e->walker, t, &p);
        e->server_x = p.x;
        e->server_y = p.y;
        e->dir = p.facing;
        e->anim = p.on_path ? 1 : 0;
    } else {
        e->server_x = sx;
        e->server_y = sy;
    }
    e->last_update = now;
    k_log(LOG_DEBUG, "npc_path recv eid=%d path=%d wp=%d speed=%.3f elapsed=%.3f start=(%.2f,%.2f)%s", eid, path_id,
          wp_count, speed / 256.0, elapsed, sx, sy, local ? " [local]" : " [remote]");
}

void entity_manager_handle_npc_path_cancel(NETW_MSG *msg, double now) {
    __k_assert(msg, return);
    const int eid = msg_take_int(msg, 0);
    const int path_id = msg_take_int(msg, 0);
    ClientEntity *e = entity_manager_get(eid);
    // If the walker does not accept the cancel for this path id, the entity keeps its animation
    // and ring, and nothing is counted.
    if (!e || !path_walker_cancel(&e->walker, path_id)) return;
    entity_manager_count_walker_cancel();
    e->anim = 0;
    if (entity_manager_clock_sync()) {
        // Gives the ring a standing sample at the drawn position and the current server time, so
        // interpolation carries on from where the walk stopped.
        snapshot_ring_seed(&e->ring, snapshot_time_from_ms(entity_server_ms(now)), e->x, e->y, e->z, e->dir, 0);
    }
    k_log(LOG_DEBUG, "entity_manager: MSG_NPC_PATH_CANCEL eid=%d path=%d", eid, path_id);
}

/* ------------------------------------------------------------------ emitters */

void entity_manager_handle_emitter_attach(NETW_MSG *msg) {
    __k_assert(msg, return);
    const int eid = msg_take_int(msg, 0);
    const int slot = msg_take_int(msg, 0);
    const MsgText def_id = msg_take_str(msg);
    const int duration_ms = msg_take_int(msg, 0);
    const int elapsed_ms = msg_take_int(msg, 0);
    ClientEntity *e = entity_manager_get(eid);
    if (!e) return;
    // An empty id is refused like a missing one, before the definition lookup.
    if (!def_id || !*def_id) {
        k_log(LOG_WARNING, "MSG_ENTITY_EMITTER_ATTACH: missing def_id (entity %d slot %d)", eid, slot);
        return;
    }
    const ParticleEmitterDef *def = particle_emitter_def_find(def_id.get());
    if (!def) {
        k_log(LOG_WARNING, "MSG_ENTITY_EMITTER_ATTACH: unknown def '%s' (entity %d slot %d)", def_id.get(), eid, slot);
        return;
    }
    // The elapsed time goes along with the duration, so an emitter that is already partly through
    // can be attached as such.
    entity_table_attach_emitter(e, slot, def, duration_ms, elapsed_ms);
}

void entity_manager_handle_emitter_detach(NETW_MSG *msg) {
    __k_assert(msg, return);
    const int eid = msg_take_int(msg, 0);
    const int slot = msg_take_int(msg, 0);
    ClientEntity *e = entity_manager_get(eid);
    // A detach for an unknown entity does nothing and logs nothing.
    if (e) entity_table_detach_emitter(e, slot);
}

/* ------------------------------------------------------------------ status effects */

void entity_manager_handle_status_apply(NETW_MSG *msg) {
    __k_assert(msg, return);
    const int eid = msg_take_int(msg, 0);
    const double instance_d = msg_take_double(msg, 0.0);
    const MsgText key = msg_take_str(msg);
    const int harmful = msg_take_int(msg, 0);
    const int duration_ms = msg_take_int(msg, 0);
    const int remaining_ms = msg_take_int(msg, 0);
    const int stack = msg_take_int(msg, 1);
    ClientEntity *e = entity_manager_get(eid);
    // Only a missing key drops the effect; an empty one is stored.
    if (!e || !key) return;
    int64_t instance = 0;
    if (!instance_from_double(instance_d, &instance)) {
        k_log(LOG_WARNING, "entity_manager: status apply entity=%d key='%s' with an instance id outside int64 (%g), dropped",
              eid, key.get(), instance_d);
        return;
    }
    // The instance id decides identity, not the key: a repeated apply refreshes its slot, while
    // two instances with the same key occupy two slots. This keeps at most one slot per instance,
    // which the expire handler relies on.
    StatusEffectSlot *slot = nullptr;
    for (int i = 0; i < e->status_count; ++i)
        if (e->status[i].instance == instance) slot = &e->status[i];
    if (!slot) {
        // Checked only for a new instance, so effects already present can still be refreshed when
        // the array is full.
        if (e->status_count >= ENTITY_STATUS_MAX) {
            k_log(LOG_WARNING, "entity_manager: status_effects full on entity %d, dropping '%s'", eid, key.get());
            return;
        }
        // The used slots are 0 to status_count - 1, so the old count is the next free index: with
        // 2 effects the new one goes to index 2 and the count becomes 3.
        slot = &e->status[e->status_count++];
        *slot = StatusEffectSlot{};
    }
    // A refresh replaces the values instead of adding to them: stack 2 followed by an apply with
    // stack 3 leaves 3.
    slot->instance = instance;
    k_str_copy(slot->key, sizeof slot->key, key.get());
    slot->harmful = harmful;
    slot->duration_ms = duration_ms;
    slot->remaining_ms = remaining_ms;
    slot->stack = stack;
    k_log(LOG_DEBUG, "entity_manager: status apply entity=%d key='%s' instance=%lld dur=%dms rem=%dms stack=%d", eid,
          slot->key, static_cast<long long>(instance), duration_ms, remaining_ms, stack);
}

void entity_manager_handle_status_expire(NETW_MSG *msg) {
    __k_assert(msg, return);
    const int eid = msg_take_int(msg, 0);
    const double instance_d = msg_take_double(msg, 0.0);
    ClientEntity *e = entity_manager_get(eid);
    if (!e) return;
    int64_t instance = 0;
    // The same conversion as in the apply handler, so equal ids on the wire compare equal here.
    if (!instance_from_double(instance_d, &instance)) {
        k_log(LOG_WARNING, "entity_manager: status expire entity=%d with an instance id outside int64 (%g), dropped", eid,
              instance_d);
        return;
    }
    for (int i = 0; i < e->status_count; ++i) {
        if (e->status[i].instance != instance) continue;
        // The removal changes the array being walked, so the loop must end right after it. An
        // instance that is not found is ignored silently.
        entity_status_remove_at(e, i);
        k_log(LOG_DEBUG, "entity_manager: status expire entity=%d instance=%lld", eid, static_cast<long long>(instance));
        return;
    }
}

/* ------------------------------------------------------------------ request and diagnostics */

void entity_manager_request_resync(NETWORK *server) {
    __k_assert(server, return);
    NETW_MSG *msg = nullptr;
    if (create_msg(&msg) != TRUE) return;
    // Until msg_send is reached the message belongs to this function, so a failed header has to
    // delete it.
    if (!msg_begin(msg, MSG_RESYNC_REQUEST)) {
        delete_msg(&msg);
        return;
    }
    msg_send(server, &msg);
    k_log(LOG_INFO, "entity_manager: requested full state resync");
}

int entity_manager_remote_debug_line(char *buffer, size_t size, double now) {
    // Whenever 0 is returned the buffer has not been written, so the caller must not print it.
    if (!buffer || size == 0) return 0;
    int32_t count = 0;
    const ClientEntity *all = entity_manager_get_all(&count);
    K_CLOCK_SYNC *clock = entity_manager_clock_sync();
    for (int i = 0; i < count; ++i) {
        const ClientEntity &e = all[i];
        if (!e.in_use || !is_player(e.eid) || e.eid == entity_manager_get_local_id()) continue;
        const SnapshotSample *newest = snapshot_ring_newest(&e.ring);
        // A line too long for the buffer is cut but still reported as 1. An empty ring shows
        // newest_t=0, and a missing clock shows est_ms=-1; otherwise the estimate is converted
        // from seconds, 12.345 becoming 12345.
        snprintf(buffer, size, "eid=%d pos=(%.2f,%.2f) ring=%d newest_t=%u walker=%d est_ms=%.0f", e.eid, e.x, e.y,
                 e.ring.count, newest ? newest->time_ms : 0u, e.walker.active,
                 clock ? k_clock_sync_server_time(clock, now) * 1000.0 : -1.0);
        return 1;
    }
    return 0;
}
