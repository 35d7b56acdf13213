#include "game_rules.h"

#include <cstdio>

#include "k_log.h"
#include "render/msaa_fbo.h"
#include "render/taa.h"
#include "server_messages.h"

LoadingOverlay g_loading_overlay = {};
WorldBuffer g_world_buffer = {nullptr, 0, 0, -1, -1};

namespace {

double default_clock(void) { return al_get_time(); }
LoadingOverlayClock g_overlay_clock = default_clock;

}  // namespace

void loading_overlay_set_clock(LoadingOverlayClock clock) { g_overlay_clock = clock ? clock : default_clock; }

void loading_overlay_begin(const char *text, int settle) {
    LoadingOverlay &o = g_loading_overlay;
    o.active = 1;
    o.settle = settle;
    snprintf(o.text, sizeof o.text, "%s", text ? text : "");
    o.baseline = world_change_count;
    o.last_change = 0.0;
    o.deadline = 0.0;
    o.started = g_overlay_clock();
}

void loading_overlay_end(void) { g_loading_overlay.active = 0; }

int loading_overlay_step(LoadingOverlay *o, const OverlayView *v, double now) {
    if (!o || !v) return OVERLAY_IDLE;
    int begun = 0;
    if (!o->active) {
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
        if (v->world_changes != o->baseline) {
            o->baseline = v->world_changes;
            o->last_change = now;
        } else if (v->fetch_pending == 0 && v->fetch_queued == 0 && !v->reload_pending &&
                   v->area_loaded >= v->area_total) {
            if (o->last_change == 0.0) o->last_change = now;
            ready = (now - o->last_change) * 1000.0 >= v->settle_ms;
        }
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
    if (o->deadline != 0.0)
        k_log(LOG_INFO, "world ready %.1f s after the player's chunk arrived ('%s')",
              now - (o->deadline - v->timeout_sec), o->text);
    o->active = 0;
    return OVERLAY_READY;
}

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
    out[2] = tile_x & 31;
    out[3] = tile_y & 31;
}

void world_buffer_free(void) {
    if (g_world_buffer.bitmap) al_destroy_bitmap(g_world_buffer.bitmap);
    g_world_buffer = WorldBuffer{nullptr, 0, 0, -1, -1};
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
