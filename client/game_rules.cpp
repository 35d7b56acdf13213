/*
 * Answers small questions for the rest of the client and turns attack key presses into server
 * requests. The rules read entity records, cached map chunks and the local level and decide what
 * is shown or refused; the attack requests check weapon, target and ammunition in turn, then
 * either strike or ask the server to close in. The loading overlay is a small state machine: it is
 * begun explicitly or by the step itself, and stepped with a snapshot of the world until it
 * reports ready. State lives in the running game's record, reached through the *_current
 * accessors, so a game must be entered before most of these calls.
 */
#include "game_rules.h"

#include <cstdio>

#include <cmath>
#include <cstring>

#include "combat_hud.h"
#include "k_gui.h"
#include "k_log.h"
#include "localization.h"
#include "msg_types.h"
#include "render/msaa_fbo.h"
#include "render/taa.h"
#include "server_view.h"
#include "state/entity_manager.h"
#include "target_select.h"
#include "weapon.h"
#include "world/map_world.h"
#include "world_state.h"

namespace {

// The count is capped at the array's size, so a larger count in the record cannot lead the scan
// past its end.
bool has_status(const ClientEntity &e, const char *key) {
    const int n = std::min<int>(e.status_count, ENTITY_STATUS_MAX);
    for (int i = 0; i < n; ++i)
        if (strcmp(e.status[i].key, key) == 0) return true;
    return false;
}

bool alive(const ClientEntity *e) { return e && e->in_use && !e->dead; }

// Squared distance in tiles, which saves the square root; callers must compare it with a squared
// range.
float dist2(const ClientEntity &a, const ClientEntity &b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

void notice(const char *key, const char *english) { combat_hud_notice(loc_get_or(key, english)); }

}  // namespace


void loading_overlay_begin(const char *text, int settle) {
    LoadingOverlay &o = *loading_overlay_current();
    o.active = 1;
    o.settle = settle;
    snprintf(o.text, sizeof o.text, "%s", text ? text : "");
    // Taking the current count as baseline means only changes after this moment restart the quiet
    // period. Zero in last_change and deadline stands for "not yet", and started must come from
    // the same clock as the now given to loading_overlay_step.
    o.baseline = world_state_current()->world_change_count;
    o.last_change = 0.0;
    o.deadline = 0.0;
    o.started = k_gui_now();
}

void loading_overlay_end(void) { loading_overlay_current()->active = 0; }

// Without settle the overlay ends as soon as the player's chunk is loaded. With settle it also
// needs the surrounding chunks, no fetch or reload outstanding, and settle_ms without a world
// change. With settle_ms 500 and the last change seen at 12.0, it is ready at 12.5.
int loading_overlay_step(LoadingOverlay *o, const OverlayView *v, double now) {
    if (!o || !v) return OVERLAY_IDLE;
    int begun = 0;
    if (!o->active) {
        // An inactive overlay starts itself when the player stands on a chunk that is not loaded;
        // with settle 0 it goes away again once that chunk arrives.
        if (!v->has_local || v->chunk_loaded) return OVERLAY_IDLE;
        snprintf(o->text, sizeof o->text, "%s", "Loading area...");
        o->active = 1;
        o->settle = 0;
        o->baseline = v->world_changes;
        o->last_change = o->deadline = 0.0;
        o->started = now;
        begun = 1;
    }
    bool ready = false;
    if (v->has_local && v->chunk_loaded) {
        if (!o->settle) {
            o->active = 0;
            return OVERLAY_READY;
        }
        // A change restarts the quiet period and rules out readiness in this frame, since the
        // settle test is in the else branch.
        if (v->world_changes != o->baseline) {
            o->baseline = v->world_changes;
            o->last_change = now;
        } else if (v->fetch_pending == 0 && v->fetch_queued == 0 && !v->reload_pending &&
                   v->area_loaded >= v->area_total) {
            // If no change was seen since the start, quiet is counted from this frame; measuring
            // from 0 would make the wait look long over.
            if (o->last_change == 0.0) o->last_change = now;
            ready = (now - o->last_change) * 1000.0 >= v->settle_ms;
        }
        // Set once, in the first frame that has the chunk, so later changes do not push the
        // time-out back.
        if (o->deadline == 0.0) o->deadline = now + v->timeout_sec;
    }
    /* The chunk's deadline, or the overlay's own: a chunk that never comes cannot keep the
       loading screen up for good. */
    const bool timed_out = !ready && ((o->deadline != 0.0 && now >= o->deadline) ||
                                      (o->started != 0.0 && now >= o->started + v->timeout_sec));
    if (timed_out)
        k_log(LOG_NOTICE,
              "world ready: timed out after %.1f s \u2014 %d asset fetch(es) in flight, %d queued, last arrival %.1f s "
              "ago; showing the world anyway",
              v->timeout_sec, v->fetch_pending, v->fetch_queued, o->last_change != 0.0 ? now - o->last_change : -1.0);
    if (!ready && !timed_out) return begun ? OVERLAY_BEGUN : OVERLAY_SHOWN;
    // The arrival time is not stored but recovered from the deadline: with a deadline of 40, a
    // time-out of 30 and now at 13, the chunk came at 10 and 3.0 s are logged.
    if (o->deadline != 0.0)
        k_log(LOG_INFO, "world ready %.1f s after the player's chunk arrived ('%s')",
              now - (o->deadline - v->timeout_sec), o->text);
    o->active = 0;
    return OVERLAY_READY;
}

// The upper bounds are exclusive: an origin of -2 with a width of 4 accepts chunks -2 to 1.
int world_chunk_in_grid(const MapMeta *meta, int cx, int cy) {
    if (!meta) return 0;
    return cx >= meta->origin_cx && cx < meta->origin_cx + meta->chunk_grid_w && cy >= meta->origin_cy &&
           cy < meta->origin_cy + meta->chunk_grid_h;
}

int world_first_chunks(const MapMeta *meta, int cx, int cy, int out[WORLD_FIRST_CHUNKS_MAX][2]) {
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (world_chunk_in_grid(meta, cx + dx, cy + dy)) {
                out[n][0] = cx + dx;
                out[n][1] = cy + dy;
                ++n;
            }
    return n;
}

void tile_interact_fields(int tile_x, int tile_y, int out[4]) {
    /* Arithmetic shifts floor: tile -1 lies in chunk -1 at 31. */
    out[0] = tile_x >> 5;
    out[1] = tile_y >> 5;
    // The mask pairs with the shift so that chunk * 32 + tile gives the world tile back: 70
    // becomes chunk 2, tile 6, and -33 becomes chunk -2, tile 31.
    out[2] = tile_x & 31;
    out[3] = tile_y & 31;
}

void world_buffer_free(void) {
    WorldBuffer &b = *world_buffer_current();
    if (b.bitmap) al_destroy_bitmap(b.bitmap);
    // The -1 marks match no real sample count or sRGB setting, and the null bitmap makes a second
    // call skip the destroy.
    b = WorldBuffer{nullptr, 0, 0, -1, -1};
    taa_free_buffer();
    msaa_fbo_shutdown();
}

void disconnect_exit_cb(int widget, void *exit_requested) {
    (void)widget;
    if (exit_requested) *static_cast<int *>(exit_requested) = 1;
}

int client_load_defs(const char *kind, const char *dir, AssetDirLoaderFn loader) {
    const int n = asset_load_dir(dir, loader);
    if (n > 0)
        k_log(LOG_INFO, "Client loaded %d %s definitions", n, kind);
    else
        k_log(LOG_WARNING, "Client loaded 0 %s definitions for '%s' \u2014 that table is empty for this session", kind,
              dir);
    return n;
}

int shift_key_down(void) {
    ALLEGRO_KEYBOARD_STATE kb;
    al_get_keyboard_state(&kb);
    return al_key_down(&kb, ALLEGRO_KEY_LSHIFT) || al_key_down(&kb, ALLEGRO_KEY_RSHIFT) ? 1 : 0;
}

int pick_height_cb(int x, int y, void *user) {
    (void)user;
    return map_renderer_height_at(static_cast<float>(x), static_cast<float>(y));
}

int pick_segments_cb(int x, int y, PickSegments *out, void *user) {
    (void)user;
    ISO_TILE_SEGMENTS seg = {};
    if (!out || !map_renderer_segments_at(static_cast<float>(x), static_cast<float>(y), &seg) || seg.count < 1) return 0;
    *out = PickSegments{};
    // PickSegments receives at most the first two spans; further ones are dropped. On a 0 return,
    // out is left untouched.
    out->count = std::min(seg.count, 2);
    for (int i = 0; i < out->count; ++i) {
        out->bottom[i] = seg.spans[i].bottom;
        out->top[i] = seg.spans[i].top;
    }
    return 1;
}

/* ------------------------------------------------------------------ rules */

int entity_visibility(const ClientEntity *viewer, const ClientEntity *target) {
    if (!target) return VISIBILITY_NORMAL;
    // Identity also holds by id, so a copy of the viewer's record still counts as the viewer.
    const bool self = viewer && (viewer == target || viewer->eid == target->eid);
    // Tested before the spell effect, so detecting invisibility does not reveal an entity with
    // this flag.
    if (target->invisible) return self ? VISIBILITY_TRANSLUCENT : VISIBILITY_HIDDEN;
    if (!has_status(*target, "spell_invisibility")) return VISIBILITY_NORMAL;
    if (!viewer) return VISIBILITY_HIDDEN;
    if (self) return VISIBILITY_TRANSLUCENT;
    // The larger axis difference decides: a target 10 tiles off on both axes is seen, one 10.5 off
    // on a single axis is not.
    if (has_status(*viewer, "spell_detect_invisibility") &&
        std::max(fabsf(viewer->x - target->x), fabsf(viewer->y - target->y)) <= DETECT_INVISIBILITY_RANGE)
        return VISIBILITY_TRANSLUCENT;
    return VISIBILITY_HIDDEN;
}

int pvp_tile_is_safe(float x, float y) {
    const int cx = map_chunk_of(x), cy = map_chunk_of(y);
    const Chunk *chunk = map_renderer_get_chunk(cx, cy);
    if (!chunk) return 0;
    // The floor must come before the cast, which truncates toward zero: -0.5 lies in tile -1, not
    // 0.
    return map_tile_is_safe(chunk, static_cast<int>(floorf(x)) - MAP_CHUNK_SIZE * cx,
                            static_cast<int>(floorf(y)) - MAP_CHUNK_SIZE * cy);
}

int pvp_in_safe_zone(int eid) {
    if (eid < 0) return 0;
    const ClientEntity *e = entity_manager_get(eid);
    return e && e->in_use ? pvp_tile_is_safe(e->x, e->y) : 0;
}

int pvp_check(int attacker_eid, int target_eid) {
    if (attacker_eid < 0 || target_eid < 0 || attacker_eid == target_eid) return PVP_OK;
    const ClientEntity *a = entity_manager_get(attacker_eid), *t = entity_manager_get(target_eid);
    if (!a || !a->in_use || !t || !t->in_use || t->kind != ENTITY_KIND_PLAYER) return PVP_OK;
    const int level = *pvp_local_level_current();
    // The level is tested before the zone, so a low-level player in a safe zone is told about the
    // level. With a minimum of 10, level 9 is refused, while 10 and the unset 0 pass.
    if (level > 0 && level < g_server_view.pvp_min_level) return PVP_LEVEL_TOO_LOW;
    // Either side standing on a safe tile is enough, so nobody may attack out of a zone either.
    if (pvp_tile_is_safe(a->x, a->y) || pvp_tile_is_safe(t->x, t->y)) return PVP_SAFE_ZONE;
    return PVP_OK;
}

void pvp_set_local_level(int level) { *pvp_local_level_current() = level; }

int pvp_local_level(void) { return *pvp_local_level_current(); }

const char *pvp_deny_reason_text(int code) {
    switch (code) {
        case PVP_OK: return loc_get_or("ui.pvp.deny_none", "ok");
        case PVP_SAFE_ZONE: return loc_get_or("ui.pvp.deny_safe_zone", "Safe zone");
        case PVP_LEVEL_TOO_LOW: return loc_get_or("ui.pvp.deny_level_too_low", "Level too low");
        case PVP_TARGET_IMMUNE: return loc_get_or("ui.pvp.deny_target_immune", "Target is immune");
        case PVP_TARGET_INVISIBLE: return loc_get_or("ui.pvp.deny_target_invisible", "Target invisible");
        default: return "?";
    }
}

/* ------------------------------------------------------------------ attack requests */

int auto_attack_send(NETWORK *connection, int target_eid, int flag) {
    return msg_send_request(connection, MSG_MELEE_ATTACK, {target_eid, flag}) == TRUE ? 1 : 0;
}

namespace {

int attack_or_close_in(NETWORK *connection, const ClientEntity &local, const ClientEntity &target, float range,
                       int flag) {
    // The edge of the range counts as within: at range 1.5 a target one tile off on both axes
    // gives 2 <= 2.25 and is struck, one two tiles off gives 4 and is approached.
    if (dist2(local, target) <= range * range) return auto_attack_send(connection, target.eid, flag);
    return msg_send_request(connection, MSG_ATTACK_TARGET, {target.eid, flag}) == TRUE ? 1 : 0;
}

}  // namespace

int melee_attack_request(NETWORK *connection, int local_eid, InventoryUiState *inventory, int flag) {
    if (!connection) return 0;
    if (!inventory || !inventory->equipped_melee[0]) {
        notice("ui.notice.no_melee_weapon", "No melee weapon");
        return 0;
    }
    const WeaponDef *weapon = weapon_def_find(inventory->equipped_melee);
    // A weapon id without a definition still attacks, with the default range; the ranged request
    // refuses in that case.
    const float range = weapon && weapon->range > 0 ? weapon->range : MELEE_DEFAULT_RANGE;
    const ClientEntity *local = entity_manager_get(local_eid);
    if (!local || !local->in_use) return 0;
    const int selected = target_select_get();
    if (selected < 0) {
        int32_t count = 0;
        ClientEntity *all = entity_manager_get_all(&count);
        const ClientEntity *best = nullptr;
        // Starting from the squared range makes the search find only targets strictly inside it,
        // so the strike below needs no second range test.
        float best_d2 = range * range;
        for (int i = 0; all && i < count; ++i) {
            const ClientEntity &e = all[i];
            // Ids up to ENTITY_PLAYER_ID_MAX are skipped, so a player is attacked only when
            // selected deliberately.
            if (!e.in_use || e.eid == local_eid || e.dead || e.eid <= ENTITY_PLAYER_ID_MAX) continue;
            const float d2 = dist2(*local, e);
            if (d2 < best_d2) best = &e, best_d2 = d2;
        }
        if (!best) {
            notice("ui.notice.no_target_in_range", "No target in range");
            return 0;
        }
        target_select_set(best->eid);
        return auto_attack_send(connection, best->eid, flag);
    }
    const ClientEntity *target = entity_manager_get(selected);
    if (!alive(target)) {
        // Dropping the dead or vanished selection lets the next request pick the nearest monster
        // instead of failing again.
        target_select_clear();
        notice("ui.notice.no_target", "No target");
        return 0;
    }
    return attack_or_close_in(connection, *local, *target, range, flag);
}

int ranged_attack_request(NETWORK *connection, int local_eid, InventoryUiState *inventory, int flag) {
    if (!connection) return 0;
    // From here on a non-null weapon also proves that inventory is not null, which the bag scan
    // relies on.
    const WeaponDef *weapon = inventory && inventory->equipped_ranged[0] ? weapon_def_find(inventory->equipped_ranged) : nullptr;
    if (!weapon) {
        notice("ui.notice.no_ranged_weapon", "No ranged weapon");
        return 0;
    }
    const int selected = target_select_get();
    const ClientEntity *target = selected >= 0 ? entity_manager_get(selected) : nullptr;
    if (!alive(target)) {
        if (selected >= 0) target_select_clear();
        notice("ui.notice.no_target", "No target");
        return 0;
    }
    bool arrows = false;
    // One non-empty arrow slot suffices; nothing is taken from the bag here.
    for (const ItemSlot &slot : inventory->bag.slots)
        if (slot.type == ITEM_ARROW && slot.count > 0) arrows = true;
    if (!arrows) {
        notice("ui.notice.no_arrows", "No arrows");
        return 0;
    }
    const ClientEntity *local = entity_manager_get(local_eid);
    if (!local || !local->in_use) return 0;
    return attack_or_close_in(connection, *local, *target, weapon->range, flag);
}

double weapon_attack_interval(const char *weapon_id) {
    const WeaponDef *w = weapon_id && weapon_id[0] ? weapon_def_find(weapon_id) : nullptr;
    // An attack speed of 2 gives 0.5 s; the test for a positive speed also keeps the division from
    // zero.
    if (w && w->attack_speed > 0) return 1.0 / w->attack_speed;
    return 0.8;
}
