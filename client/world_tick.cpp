/* The logic tick of the game loop: clock synchronisation, the drain of the server's messages,
   the connection watch, the windows' timers (the window table's tick), the repeating attacks and the cast pursuit, keyboard
   movement and the per-tick updates of music, particles, spell effects and lighting. */
#include "world_tick.h"

#include <cmath>

#include "action_state.h"
#include "config.h"
#include "game_rules.h"
#include "k_log.h"
#include "lighting.h"
#include "msg_types.h"
#include "music.h"
#include "particles.h"
#include "profile.h"
#include "reconnect.h"
#include "server_messages.h"
#include "session.h"
#include "spell.h"
#include "sprite_cache.h"
#include "state/entity_manager.h"
#include "state/entity_motion.h"
#include "target_select.h"
#include "world/map_world.h"

namespace {

constexpr double kProfileStartSec = 2.0; /* forced movement and the motion reset wait this long */
constexpr double kDiagStepMs = 100.0;
constexpr double kChaseRepeatSec = 0.5;  /* between two walk requests towards a cast's target */

// An effect advances at most one frame per tick, and the time left over stays in its timer so that
// the pace does not drift. With 80 ms frames and 50 ms ticks the timer reads 50, then 100 (next
// frame, 20 kept), then 70, then 120 (next frame, 40 kept).
void tick_spell_effects(SpellEffectSlot (&effects)[SPELL_EFFECT_SLOTS], double tick_ms) {
    for (SpellEffectSlot &e : effects) {
        if (!e.active) continue;
        e.frame_timer += tick_ms;
        if (e.frame_timer >= e.frame_ms) {
            ++e.frame;
            e.frame_timer -= e.frame_ms;
        }
        if (e.frame >= e.frame_count) {
            // The slot owns its strip. Resetting the whole slot after the destroy also drops the
            // pointer, so the bitmap cannot be destroyed twice.
            if (e.strip) al_destroy_bitmap(e.strip);
            e = SpellEffectSlot{};
        }
    }
}

// Moves the local player to a new entity id, keeping the old entity's place and facing. Without an
// old entity it starts at 0,0 with the input's direction. The height is no argument of the
// registration, so it is copied afterwards.
void adopt_local_id(World &w, int eid) {
    const ClientEntity *old = entity_manager_get(w.input.entity_id);
    const float x = old ? old->x : 0.0f, y = old ? old->y : 0.0f;
    const int dir = old ? old->dir : w.input.dir;
    client_input_set_entity_id(&w.input, eid);
    entity_manager_register_local(eid, x, y, dir);
    ClientEntity *e = entity_manager_get(eid);
    if (e && old) e->z = old->z;
}

void send_input_pair(NETWORK *c) {
    /* A stop, then the neutral direction: what the movement input sends when the keys go up. */
    msg_send_request(c, MSG_INPUT, {0, 0}, {0.0, 0.0});
    msg_send_request(c, MSG_INPUT, {-1, 0}, {0.0, 0.0});
}

// Ends the pursuit and clears its state. The slot is range-checked because -1 stands for no cast.
// With send_stop the server is also told to halt a walk under way.
void stop_cast_pursuit(World &w, NETWORK *c, bool send_stop) {
    ActionState &a = w.game.action;
    if (a.cast_slot >= 0 && a.cast_slot < HOTBAR_SLOTS) hotbar_ui_set_cooldown(&w.win.hotbar, a.cast_slot, 0.0f);
    if (send_stop) send_input_pair(c);
    a.cast_target = a.cast_slot = -1;
    a.cast_active = 0;
    a.cast_timer = 0;
    a.cast_chasing = 0;
}

/* The held attack keys and the pursuit of a spell cast at a target. */
void repeat_attacks(World &w, double now, double dt) {
    NETWORK *c = g_session.connection;
    const int eid = w.input.entity_id;
    if (!c || eid < 0) return;
    ActionState &a = w.game.action;
    InventoryUiState &inv = w.win.inventory;
    const int shift = shift_key_down();
    if (a.melee_repeat) {
        a.repeat_timer -= dt;
        if (a.repeat_timer <= 0) {
            const int t = target_select_get();
            const ClientEntity *e = t >= 0 ? entity_manager_get(t) : nullptr;
            // The selection is read anew whenever the timer runs out, so the repeat follows a
            // changed target and ends once that target is gone or dead.
            if (e && e->in_use && !e->dead) {
                auto_attack_send(c, t, shift);
                a.repeat_timer = weapon_attack_interval(inv.equipped_melee);
            } else {
                a.melee_repeat = 0;
            }
        }
    }
    if (a.ranged_repeat) {
        a.repeat_timer -= dt;
        if (a.repeat_timer <= 0) {
            // The request's result decides: success starts the weapon's interval again, failure
            // ends the repeat.
            if (ranged_attack_request(c, eid, &inv, shift))
                a.repeat_timer = weapon_attack_interval(inv.equipped_ranged);
            else
                a.ranged_repeat = 0;
        }
    }
    const ClientEntity *local = entity_manager_get(eid);
    if (!a.cast_active || !local) return;
    a.cast_timer -= dt;
    HotbarState &hb = w.win.hotbar;
    const ClientEntity *target = entity_manager_get(a.cast_target);
    // The pursuit lasts only while its slot stays selected, its target lives and the player does
    // not move by key.
    if (hb.selected != a.cast_slot || !target || !target->in_use || target->dead || w.input.moving) {
        stop_cast_pursuit(w, c, true);
        return;
    }
    const HotbarSlot *slot = hotbar_ui_get_slot(&hb, a.cast_slot);
    // The slot is looked up on every tick, since its content may change during a pursuit; an empty
    // slot or unknown spell ends it.
    const SpellDef *def = slot->kind == HOTBAR_SPELL && slot->name[0] ? spell_def_find(slot->name) : nullptr;
    if (!def) {
        stop_cast_pursuit(w, c, false);
        return;
    }
    const float range = def->range > 0 ? def->range : SPELL_CAST_DEFAULT_RANGE;
    const float dx = local->x - target->x, dy = local->y - target->y;
    // Squared distances spare the root: with range 5, an offset of (3,4) gives 25 and is in range,
    // while (4,4) gives 32 and is chased.
    if (dx * dx + dy * dy <= range * range) {
        // The flag lets the stop go out once on arrival instead of on every tick in range.
        if (a.cast_chasing) {
            a.cast_chasing = 0;
            send_input_pair(c);
        }
        // Both the pursuit's timer and the slot's cooldown must have run out. A cast sets both
        // again, so the spell repeats for as long as the pursuit lasts.
        if (a.cast_timer <= 0 && hb.cooldown[a.cast_slot] <= 0) {
            msg_send_request(c, MSG_CAST_SPELL, {a.cast_target, shift}, {}, {slot->name});
            hotbar_ui_set_cooldown(&hb, a.cast_slot, def->cooldown);
            a.cast_timer = def->cooldown;
        }
        return;
    }
    // Walk requests are spaced out, but each carries the target's position of that moment, so a
    // moving target is still followed. Flooring puts x = -0.5 in tile -1, where a plain cast would
    // give 0.
    if (now - a.cast_last_chase > kChaseRepeatSec) {
        a.cast_last_chase = now;
        a.cast_chasing = 1;
        msg_send_request(c, MSG_MOVE_TO,
                         {static_cast<int>(floorf(target->x)), static_cast<int>(floorf(target->y)), 0},
                         {target->x, target->y, local->x, local->y});
    }
    // Out of range the timer is held at zero, so on arrival only the slot's cooldown can delay the
    // cast.
    a.cast_timer = 0;
}

}  // namespace

void world_logic_tick(World *world, double now) {
    if (!world) return;
    World &w = *world;
    /* A tick comes many times a second and goes over every entity: none of its lines repeats
       unbounded. */
    k_log_guard_flush();
    K_LOG_GUARD_SCOPE guard;
    // The nominal step, not measured time: at 20 ticks a second it is 0.05 s, even when a tick
    // comes late.
    const double dt = 1.0 / g_client_config.logic_fps;
    NETWORK *conn = g_session.connection;
    if (conn && w.clock && k_clock_sync_should_send(w.clock, now)) {
        k_clock_sync_mark_sent(w.clock, now);
        msg_send_request(conn, MSG_CLOCK_SYNC_REQUEST, {}, {now});
    }
    WorldWindows &v = w.win;
    process_server_messages(g_session.connection, w.clock, now, w.input.entity_id, &v, &w.game);
    const ReconnectContext rc = {&w.game.reconnect, w.gui, &v.chat, w.width, w.height, w.clock};
    // The party and trade windows are given the id separately, so they must change together with
    // the input's.
    if (reconnect_tick(&rc, now) && g_session.local_eid >= 0 && g_session.local_eid != w.input.entity_id) {
        adopt_local_id(w, g_session.local_eid);
        party_ui_set_local_eid(&v.party, g_session.local_eid);
        trade_ui_set_local_eid(&v.trade, g_session.local_eid);
    }
    const WindowTick window_tick{now, w.input.entity_id};
    world_windows_tick(&v, &window_tick);

    // This comes before the repeating attacks, which read the selection.
    if (const ClientEntity *e = entity_manager_get(w.input.entity_id); e && e->in_use)
        target_select_drop_far(e->x, e->y);
    repeat_attacks(w, now, dt);
    // The flag still holds the state from before this tick's movement input, which is handled
    // further down.
    if (w.input.moving) {
        w.game.action.melee_repeat = w.game.action.ranged_repeat = 0;
        w.game.action.auto_attack_on = 0;
    }
    const double since_entry = now - w.entry_time;
    if (profile_enabled() && !w.motion_reset_done && since_entry >= kProfileStartSec) {
        entity_manager_reset_motion_stats();
        w.motion_reset_done = true;
    }
    // Read again, because the message drain and the reconnect tick have run since the first read.
    conn = g_session.connection;
    const int before = w.input.input_seq;
    // The three branches exclude one another: while profiling, the keyboard is never read.
    if (profile_enabled() && g_profile.move_dir >= 0) {
        client_input_force(&w.input, since_entry >= kProfileStartSec ? g_profile.move_dir : -1, conn, w.clock);
    } else if (profile_enabled() && g_profile.clickto != 0 && !w.clickto_done) {
        const ClientEntity *e = entity_manager_get(w.input.entity_id);
        if (conn && since_entry >= kProfileStartSec && e) {
            // The offset runs along x only: from x = 10.7 an offset of 3 gives tile 13. The
            // request goes out once, after the wait and when both connection and entity exist.
            const int tx = static_cast<int>(floorf(e->x)) + g_profile.clickto, ty = static_cast<int>(floorf(e->y));
            msg_send_request(conn, MSG_MOVE_TO, {tx, ty});
            k_log(LOG_INFO, "profile-clickto: MSG_MOVE_TO -> tile (%d,%d) from (%.2f,%.2f)", tx, ty, e->x, e->y);
            w.clickto_done = true;
        }
    } else if (!profile_enabled()) {
        /* While the chat input or an NPC dialog has the keyboard, no key moves the player. */
        ALLEGRO_KEYBOARD_STATE kb{};
        if (!chat_ui_has_focus(&v.chat)) al_get_keyboard_state(&kb);
        // The update also runs with the zeroed state, so keys held when the chat took the focus
        // count as released.
        client_input_update(&w.input, &kb, conn, w.clock);
    }
    w.diag_inputs += w.input.input_seq - before;
    if (w.input.moving) w.game.action.walk_marker_on = 0;

    w.diag_acc_ms += w.tick_ms;
    // Whole steps are taken and the rest is kept: 250 ms runs the body twice and leaves 50.
    while (w.diag_acc_ms >= kDiagStepMs) {
        w.diag_acc_ms -= kDiagStepMs;
        ClientEntity *e = entity_manager_get(w.input.entity_id);
        const int diag_sec = g_client_config.login_diag_sec;
        if (diag_sec > 0 && since_entry < diag_sec && now >= w.next_diag) {
            const int snaps = entity_manager_local_snapshot_count();
            const K_CLOCK_SYNC *cs = w.clock;
            k_log(LOG_INFO,
                  "login-diag(client) t=+%.0fs tx=%u rx_echo=%d moving=%d dir=%d pos=(%.2f,%.2f) clk=%.0fms clks=%d",
                  since_entry, static_cast<unsigned>(w.diag_inputs), snaps - w.diag_snaps, w.input.moving, w.input.dir,
                  e ? e->x : -1.0f, e ? e->y : -1.0f,
                  cs ? (k_clock_sync_server_time(w.clock, now) - now) * 1000.0 : 0.0, cs ? cs->count : 0);
            char line[512];
            if (entity_manager_remote_debug_line(line, sizeof line, now)) k_log(LOG_INFO, "login-diag(remote) %s", line);
            w.diag_inputs = 0;
            w.diag_snaps = snaps;
            w.next_diag = now + 1.0;
        }
        // This belongs to the 100 ms step, not to the diagnostics, and runs with them switched off
        // too.
        if (w.input.moving && e) e->dir = w.input.dir;
    }
    music_tick(w.tick_ms);
    const ClientEntity *me = entity_manager_get(w.input.entity_id);
    particles_update(w.tick_ms, me ? me->x : 0.0f, me ? me->y : 0.0f);
    tick_spell_effects(w.game.spell_effects, w.tick_ms);
    lighting_tick(static_cast<float>(dt));
    if (const ClientEntity *e = entity_manager_get(w.input.entity_id)) {
        const int cx = map_chunk_of(e->x), cy = map_chunk_of(e->y);
        if (const Chunk *c = map_renderer_get_chunk(cx, cy)) {
            // The chunk's origin is subtracted to get the tile within it. At x = -0.5 in chunk -1
            // the floor gives -1, and adding the chunk size yields its last column.
            const int tx = static_cast<int>(floorf(e->x)) - MAP_CHUNK_SIZE * cx;
            const int ty = static_cast<int>(floorf(e->y)) - MAP_CHUNK_SIZE * cy;
            lighting_set_dark(map_tile_is_dark(c, static_cast<unsigned>(tx), ty));
        }
    }
}

