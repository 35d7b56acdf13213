/* Entering the world, the game loop with its event routing, the logic tick and the frame, and the
   shutdown that frees what entry made. Everything runs on the main thread; the connection's
   threads share only its send list and state word. */
#include "world.h"

#include <allegro5/allegro_primitives.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "action_state.h"
#include "arrow.h"
#include "asset_fetch.h"
#include "asset_resolve.h"
#include "camera_snap.h"
#include "client_theme.h"
#include "clothes.h"
#include "config.h"
#include "state/entity_manager.h"
#include "state/entity_motion.h"
#include "game_rules.h"
#include "icon_cache.h"
#include "gui_persist.h"
#include "input/input.h"
#include "iso_pick.h"
#include "k_clock_sync.h"
#include "k_gui_canvas.h"
#include "k_gui_draw.h"
#include "k_gui_ops.h"
#include "k_gui_events.h"
#include "k_iso_camera.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "lighting.h"
#include "loading_screen.h"
#include "msg_types.h"
#include "music.h"
#include "npc_def.h"
#include "potion.h"
#include "profile.h"
#include "quest_def.h"
#include "recipe.h"
#include "reconnect.h"
#include "render/map_renderer.h"
#include "render/srgb.h"
#include "render_scale.h"
#include "screens.h"
#include "screenshot.h"
#include "scroll.h"
#include "server_messages.h"
#include "session.h"
#include "sfx.h"
#include "skill_def.h"
#include "spell.h"
#include "sprite.h"
#include "sprite_cache.h"
#include "ui_util.h"
#include "weapon.h"
#include "world_windows.h"

namespace {

constexpr float kZoomMin = 0.25f, kZoomMax = 4.0f;
constexpr int kDrawItemsMax = 64832;
constexpr int kScreenshotFramesMax = 16;
constexpr double kProfileStartSec = 2.0; /* forced movement and the motion reset wait this long */
constexpr double kDiagStepMs = 100.0;
constexpr double kLogoutWaitUs = 100000;
constexpr int kBindingModifiers = ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALT;
constexpr int kTutorialOpenInventoryStep = 3;
constexpr int kEntityKindMonster = 1, kEntityKindNpc = 2;
constexpr float kPickHalfW = 20, kPickTall = 64; /* the stop-gap entity box of a right click, world pixels */

enum BaseSet { PLAYER_WALK, PLAYER_STOP, PLAYER_ATTACK, PLAYER_DEATH, CLOTH_WALK, CLOTH_STOP, CLOTH_ATTACK, BASE_SETS };

struct World {
    ClientScreens *s;
    K_GUI_CTX *gui;
    K_CLOCK_SYNC *clock;
    K_ISO_CAMERA *camera;
    ClientInput input;
    AnimSet sets[BASE_SETS];
    WorldWindows win;
    int pvp_window, pvp_image;
    int width, height; /* virtual size */
    double entry_time;
    /* loop */
    bool redraw_pending;
    float zoom_target;
    int camera_follow;
    /* tick */
    double tick_ms, diag_acc_ms, next_diag;
    int diag_inputs, diag_snaps;
    bool motion_reset_done, clickto_done;
    /* frame */
    bool had_prev;
    float prev_x, prev_y;
    int last_music_tx, last_music_ty;
    int asset_generation, reload_pending;
    double reload_since;
    IsoDrawItem *items;
    float drift_x, drift_y;
    int shot_frames[kScreenshotFramesMax];
    bool shot_taken[kScreenshotFramesMax];
    int shot_count;
    int profile_frame;
    bool capture_full;
};

/* ------------------------------------------------------------------ requests */

bool send_ints(int type, std::initializer_list<int> ints, std::initializer_list<double> dbls = {}) {
    NETWORK *c = g_session.connection;
    if (!c) return false;
    NETW_MSG *msg = NULL;
    if (create_msg(&msg) != TRUE) return false;
    bool ok = msg_begin(msg, type) == TRUE;
    for (int v : ints) ok = ok && add_int_to_msg(msg, v) == TRUE;
    for (double v : dbls) ok = ok && add_nb_to_msg(msg, v) == TRUE;
    if (!ok) {
        delete_msg(&msg);
        return false;
    }
    return msg_send(c, &msg) == TRUE;
}

/* ------------------------------------------------------------------ entry */

bool load_base_sprites(World &w) {
    char players[512] = "", clothes[512] = "";
    asset_resolve_dir_fallback("players/man", players, sizeof players);
    asset_resolve_dir_fallback("clothes/man/base-cloth", clothes, sizeof clothes);
    struct Step {
        BaseSet set;
        const char *dir, *prefix, *notice;
    };
    const Step steps[] = {
        {PLAYER_WALK, players, "player_walk", nullptr},
        {PLAYER_STOP, players, "player_stop", "No player stop directions loaded \u2014 will use walk frame 0 for STOP state"},
        {PLAYER_ATTACK, players, "player_attack", "No player attack directions loaded \u2014 will use walk for attack"},
        {PLAYER_DEATH, players, "player_death", "No player death directions loaded \u2014 will use stop frame 0 for death"},
        {CLOTH_WALK, clothes, "base-cloth_walk", nullptr},
        {CLOTH_STOP, clothes, "base-cloth_stop", "No clothes stop directions loaded"},
        {CLOTH_ATTACK, clothes, "base-cloth_attack", "No clothes attack directions loaded"},
    };
    for (const Step &st : steps) {
        const int n = st.dir[0] ? sprite_load_animset(&w.sets[st.set], st.dir, st.prefix) : 0;
        if (n > 0) continue;
        if (st.set == PLAYER_WALK) {
            k_log(LOG_ERR, "Failed to load any player walk directions from %s", players);
            return false;
        }
        if (st.set == CLOTH_WALK) {
            k_log(LOG_ERR, "Failed to load any clothes walk directions from %s", clothes);
            sprite_free_animset(&w.sets[PLAYER_WALK]);
            sprite_free_animset(&w.sets[PLAYER_STOP]);
            return false;
        }
        k_log(LOG_NOTICE, "%s", st.notice);
    }
    return true;
}

void load_definitions(void) {
    client_load_defs("weapon", "weapons", weapon_defs_load);
    client_load_defs("clothes", "clothes", clothes_defs_load);
    client_load_defs("arrow", "ammo/arrows", arrow_defs_load);
    client_load_defs("potion", "potions", potion_defs_load);
    client_load_defs("scroll", "scrolls", scroll_defs_load);
    client_load_defs("spell", "spells", spell_defs_load);
    client_load_defs("quest", "quests", quest_defs_load);
    client_load_defs("crafting recipe", "recipes", recipe_defs_load);
    client_load_defs("skill", "skills", skill_defs_load);
    if (npc_defs_load() == 0)
        k_log(LOG_WARNING,
              "Client loaded 0 NPC/enemy definitions \u2014 tooltips and quest markers will have no names this session");
}

void load_map_meta(void) {
    g_map_meta = MapMeta{};
    char dir[512], path[512];
    /* The name came from the server: the resolver's gate refuses one that would leave the tree. */
    const bool safe = asset_path_is_safe(g_session.map_name) != 0;
    snprintf(dir, sizeof dir, "maps/%s", g_session.map_name);
    if (!safe || !asset_resolve_dir(dir, path, sizeof path) || !map_load_meta(path, &g_map_meta)) {
        k_log(LOG_ERR, "Failed to load map metadata for '%s'", g_session.map_name);
        g_map_meta = MapMeta{};
    }
    map_renderer_set_meta(&g_map_meta);
}

void request_first_chunks(int scx, int scy) {
    int chunks[WORLD_FIRST_CHUNKS_MAX][2];
    const int n = world_first_chunks(&g_map_meta, scx, scy, chunks);
    char local_dir[512] = "";
    const bool safe = asset_path_is_safe(g_session.map_name) != 0;
    if (!g_session.connection && safe) snprintf(local_dir, sizeof local_dir, "%s/maps/%s", g_session.asset_root, g_session.map_name);
    for (int i = 0; i < n; ++i) {
        if (g_session.connection)
            map_renderer_request_chunk(g_session.connection, g_session.map_name, chunks[i][0], chunks[i][1]);
        else if (local_dir[0])
            map_renderer_load_chunk_local(local_dir, chunks[i][0], chunks[i][1]);
    }
}

void build_pvp_indicator(World &w) {
    w.pvp_window = k_gui_add_window(w.gui, "PvP Zone", w.width - 40.0f, 88, 32, 32);
    w.pvp_image = -1;
    if (w.pvp_window < 0) return;
    k_gui_window_set_flags(w.gui, w.pvp_window, K_GUI_WFLAG_NO_TITLEBAR);
    k_gui_window_set_zorder(w.gui, w.pvp_window, K_GUI_ZORDER_FIXED, 0);
    K_GUI_WINDOW *win = k_gui_get_window(w.gui, w.pvp_window);
    if (win) win->theme.bg_normal = al_map_rgba(0, 0, 0, 0);
    w.pvp_image = k_gui_add_image(w.gui, w.pvp_window, 0, 0, 32, 32, nullptr, 0);
    if (w.pvp_image >= 0)
        k_gui_widget_set_tooltip(w.gui, w.pvp_image,
                                 loc_get_or("ui.main.tip_pvp_zone",
                                            "Shown where players can attack each other. It disappears inside a town "
                                            "safe zone."));
}

void read_profile_env(World &w) {
    const char *dx = getenv("KESTOVA_PROFILE_CAM_DRIFT_X"), *dy = getenv("KESTOVA_PROFILE_CAM_DRIFT_Y");
    w.drift_x = dx ? strtof(dx, nullptr) : 0.0f;
    w.drift_y = dy ? strtof(dy, nullptr) : 0.0f;
    w.shot_count = 0;
    const char *frames = getenv("KESTOVA_SCREENSHOT_FRAME");
    for (const char *p = frames; p && *p && w.shot_count < kScreenshotFramesMax;) {
        char *end = nullptr;
        const long v = strtol(p, &end, 10);
        if (end == p) break;
        w.shot_frames[w.shot_count] = static_cast<int>(v);
        w.shot_taken[w.shot_count++] = false;
        p = *end == ',' ? end + 1 : end;
        if (*end != ',') break;
    }
}

/* ------------------------------------------------------------------ logic tick */

void tick_spell_effects(double tick_ms) {
    for (SpellEffectSlot &e : g_spell_effects) {
        if (!e.active) continue;
        e.frame_timer += tick_ms;
        if (e.frame_timer >= e.frame_ms) {
            ++e.frame;
            e.frame_timer -= e.frame_ms;
        }
        if (e.frame >= e.frame_count) {
            if (e.strip) al_destroy_bitmap(e.strip);
            e = SpellEffectSlot{};
        }
    }
}

void adopt_local_id(World &w, int eid) {
    const ClientEntity *old = entity_manager_get(w.input.entity_id);
    const float x = old ? old->x : 0.0f, y = old ? old->y : 0.0f;
    const int dir = old ? old->dir : w.input.dir;
    client_input_set_entity_id(&w.input, eid);
    entity_manager_register_local(eid, x, y, dir);
    ClientEntity *e = entity_manager_get(eid);
    if (e && old) e->z = old->z;
}

void logic_tick(World &w) {
    const double now = al_get_time();
    const double dt = 1.0 / g_client_config.logic_fps;
    NETWORK *conn = g_session.connection;
    if (conn && w.clock && k_clock_sync_should_send(w.clock, now)) {
        k_clock_sync_mark_sent(w.clock, now);
        send_ints(MSG_CLOCK_SYNC_REQUEST, {}, {now});
    }
    WorldWindows &v = w.win;
    party_ui_tick(&v.party, now);
    char online[PARTY_FRIENDS_MAX][FRIENDS_NAME_SIZE];
    party_ui_set_friends(&v.party, online, friends_ui_online_names(&v.friends, online, PARTY_FRIENDS_MAX));
    process_server_messages(g_session.connection, w.clock, now, w.input.entity_id, &v.inventory, &v.spellbook,
                            &v.skillbook, &v.hotbar, &v.quests, &v.chat, &v.shop, &v.spell_shop, &v.skill_shop, &v.hud,
                            &v.chest_loot, &v.stats, &v.party, &v.trade, &v.friends, &v.compass, &v.crafting);
    const ReconnectContext rc = {w.gui, &v.chat, w.width, w.height};
    if (reconnect_tick(&rc, now) && g_session.local_eid >= 0 && g_session.local_eid != w.input.entity_id) {
        adopt_local_id(w, g_session.local_eid);
        party_ui_set_local_eid(&v.party, g_session.local_eid);
    }
    if (const ClientEntity *me = entity_manager_get(w.input.entity_id))
        inventory_ui_set_vitals(&v.inventory, me->hp, me->max_hp, me->mp, me->max_mp);
    inventory_ui_set_gold(&v.inventory, inventory_gold(&v.inventory.bag));

    if (w.input.moving) {
        g_action_state.melee_repeat = g_action_state.ranged_repeat = 0;
        g_action_state.auto_attack_on = 0;
    }
    const double since_entry = now - w.entry_time;
    if (profile_enabled() && !w.motion_reset_done && since_entry >= kProfileStartSec) {
        entity_manager_reset_motion_stats();
        w.motion_reset_done = true;
    }
    conn = g_session.connection;
    const int before = w.input.input_seq;
    if (profile_enabled() && g_profile.move_dir >= 0) {
        client_input_force(&w.input, since_entry >= kProfileStartSec ? g_profile.move_dir : -1, conn, w.clock);
    } else if (profile_enabled() && g_profile.clickto != 0 && !w.clickto_done) {
        const ClientEntity *e = entity_manager_get(w.input.entity_id);
        if (conn && since_entry >= kProfileStartSec && e) {
            const int tx = static_cast<int>(floorf(e->x)) + g_profile.clickto, ty = static_cast<int>(floorf(e->y));
            send_ints(MSG_MOVE_TO, {tx, ty});
            k_log(LOG_INFO, "profile-clickto: MSG_MOVE_TO -> tile (%d,%d) from (%.2f,%.2f)", tx, ty, e->x, e->y);
            w.clickto_done = true;
        }
    } else if (!profile_enabled()) {
        ALLEGRO_KEYBOARD_STATE kb;
        al_get_keyboard_state(&kb);
        client_input_update(&w.input, &kb, conn, w.clock);
    }
    w.diag_inputs += w.input.input_seq - before;
    if (w.input.moving) g_action_state.walk_marker_on = 0;

    w.diag_acc_ms += w.tick_ms;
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
        if (w.input.moving && e) e->dir = w.input.dir;
    }
    tick_spell_effects(w.tick_ms);
    lighting_tick(static_cast<float>(dt));
    if (const ClientEntity *e = entity_manager_get(w.input.entity_id)) {
        const int cx = static_cast<int>(floorf(e->x / 32)), cy = static_cast<int>(floorf(e->y / 32));
        if (const Chunk *c = map_renderer_get_chunk(cx, cy)) {
            const int tx = static_cast<int>(floorf(e->x)) & 31, ty = static_cast<int>(floorf(e->y)) & 31;
            lighting_set_dark(map_tile_is_dark(c, static_cast<unsigned>(tx), ty));
        }
    }
}

/* ------------------------------------------------------------------ frame */

bool chunk_loaded(int cx, int cy) {
    const Chunk *c = map_renderer_get_chunk(cx, cy);
    return c && c->format_version == MAP_CHUNK_FORMAT_VERSION;
}

void clamp_camera(World &w) {
    float hw = MAP_RENDERER_DEFAULT_HALF_W, hh = MAP_RENDERER_DEFAULT_HALF_H;
    map_renderer_get_projection(&hw, &hh);
    const MapMeta &m = g_map_meta;
    if (m.chunk_grid_w <= 0 || m.chunk_grid_h <= 0) return;
    const float x0 = m.origin_cx * 32.0f, y0 = m.origin_cy * 32.0f;
    const float x1 = std::max(x0, x0 + m.chunk_grid_w * 32.0f - 1), y1 = std::max(y0, y0 + m.chunk_grid_h * 32.0f - 1);
    const float zoom = w.camera->zoom;
    const float view_w = w.width / zoom, view_h = w.height / zoom;
    const float left = (x0 - y1) * hw + hw, right = (x1 - y0) * hw + 3 * hw - view_w;
    const float bottom = (x1 + y1) * hh + 2 * hh - view_h, top = (x0 + y0) * hh - 16 * hh;
    K_ISO_CAMERA &c = *w.camera;
    c.x = left > right ? (-left - right) / 2 : std::clamp(c.x, -right, -left);
    c.y = top > bottom ? (-top - bottom) / 2 : std::clamp(c.y, -bottom, -top);
}

void ensure_world_buffer(World &w) {
    const int ss = std::clamp(g_client_config.render_supersample, 1, 4);
    const int bw = w.width * ss, bh = w.height * ss;
    WorldBuffer &b = g_world_buffer;
    if (b.bitmap && (b.w != bw || b.h != bh || b.samples != g_client_config.render_msaa_samples || b.srgb != srgb_enabled()))
        world_buffer_free();
    if (b.bitmap) return;
    b.bitmap = al_create_bitmap(bw, bh);
    if (!b.bitmap) return;
    srgb_promote_bitmap(b.bitmap);
    b.w = bw, b.h = bh;
    b.samples = g_client_config.render_msaa_samples;
    b.srgb = srgb_enabled();
}

int build_draw_items(World &w) {
    int n = 0;
    for (SpellEffectSlot &e : g_spell_effects) {
        if (!e.active || n >= kDrawItemsMax) continue;
        IsoDrawItem &it = w.items[n++];
        it = IsoDrawItem{};
        it.x = e.x, it.y = e.y, it.z = e.z;
        it.xray_alpha = 0.8f, it.obj_height = 1.5f, it.half_width = 16.0f;
        it.clip_y = ISO_DRAW_NO_CLIP;
        it.draw = sprite_frame_draw_tinted;
        it.user_data = &e;
    }
    return n;
}

/* The bag holds the current map's "map-<name>" item. */
bool map_item_held(const World &w) {
    char id[INVENTORY_ITEM_ID_SIZE + sizeof g_session.map_name]; /* longer than any item id: then none matches */
    snprintf(id, sizeof id, "map-%s", g_session.map_name);
    return inventory_find(&w.win.inventory.bag, id) >= 0;
}

/* While the world map covers the screen the HUD panels and the chat neither take events nor are
   drawn: hidden around one toolkit call, restored by the caller when this returns true. */
bool hide_hud_under_map(World &w) {
    if (!world_map_is_open(&w.win.world_map)) return false;
    const int chat = w.win.chat.window;
    ui_util_hide_windows(w.gui, &chat, 1);
    return true;
}

void draw_overlay(World &w, double now) {
    const ClientEntity *e = entity_manager_get(w.input.entity_id);
    OverlayView view = {};
    view.has_local = e ? 1 : 0;
    if (e) {
        const int cx = static_cast<int>(floorf(e->x / 32)), cy = static_cast<int>(floorf(e->y / 32));
        view.chunk_loaded = chunk_loaded(cx, cy);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (!world_chunk_in_grid(&g_map_meta, cx + dx, cy + dy)) continue;
                ++view.area_total;
                view.area_loaded += chunk_loaded(cx + dx, cy + dy);
            }
    }
    LazyFetchStats lazy;
    lazy_fetch_get_stats(&lazy);
    view.world_changes = world_change_count;
    view.fetch_pending = asset_fetch_pending_count();
    view.fetch_queued = lazy.queued;
    view.reload_pending = w.reload_pending;
    view.settle_ms = g_client_config.world_ready_settle_ms;
    view.timeout_sec = g_client_config.world_ready_timeout_sec;
    const int step = loading_overlay_step(&g_loading_overlay, &view, now);
    if (step == OVERLAY_READY) {
        if (e) {
            float px = 0, py = 0;
            map_renderer_tile_to_pixel(e->x, e->y, e->z, &px, &py);
            k_iso_camera_center_on(w.camera, px, py, w.width, w.height);
        }
        w.camera_follow = 1;
    } else if (g_loading_overlay.active && !exit_confirm_is_open(&w.win.game_menu)) {
        loading_screen_draw(w.s->font, w.width, w.height, g_loading_overlay.text, 0, 0);
    }
}

void draw_frame(World &w) {
    const double now = al_get_time(), frame_start = now;
    const double dt = 1.0 / g_client_config.draw_fps;
    const bool prof = profile_enabled() != 0;
    ALLEGRO_DISPLAY *display = w.s->display;
    al_set_target_backbuffer(display);
    al_clear_to_color(al_map_rgb(32, 32, 48));
    entity_update_display(now);

    ClientEntity *local = entity_manager_get(w.input.entity_id);
    if (local) {
        if (w.had_prev) {
            const float dx = local->x - w.prev_x, dy = local->y - w.prev_y;
            if (dx * dx + dy * dy > 100.0f) loading_overlay_begin("Traveling...", 1);
        }
        w.prev_x = local->x, w.prev_y = local->y;
        w.had_prev = true;
    }
    K_ISO_CAMERA &cam = *w.camera;
    if (fabsf(w.zoom_target - cam.zoom) > 0.001f) {
        ALLEGRO_MOUSE_STATE ms;
        al_get_mouse_state(&ms);
        const float px = static_cast<float>(ms.x) / g_render_scale, py = static_cast<float>(ms.y) / g_render_scale;
        const float old_zoom = cam.zoom;
        cam.zoom = std::clamp(cam.zoom + static_cast<float>(std::min(1.0, 8 * dt)) * (w.zoom_target - cam.zoom), kZoomMin,
                              kZoomMax);
        cam.x += px / cam.zoom - px / old_zoom;
        cam.y += py / cam.zoom - py / old_zoom;
    } else {
        cam.zoom = w.zoom_target;
    }
    if (w.camera_follow) {
        float px = 0, py = 0;
        if (local) map_renderer_tile_to_pixel(local->x, local->y, local->z, &px, &py);
        k_iso_camera_follow(&cam, px, py, w.width, w.height, 8.0f, static_cast<float>(dt));
    }
    clamp_camera(w);

    const float lx = local ? local->x : 0.0f, ly = local ? local->y : 0.0f;
    const int ccx = std::max(g_map_meta.origin_cx, static_cast<int>(floorf(lx / 32)));
    const int ccy = std::max(g_map_meta.origin_cy, static_cast<int>(floorf(ly / 32)));
    const int tx = std::clamp(static_cast<int>(floorf(lx)) - ccx * 32, 0, 31);
    const int ty = std::clamp(static_cast<int>(floorf(ly)) - ccy * 32, 0, 31);
    map_renderer_pump_parse_queue(g_client_config.chunk_parse_budget_ms, ccx, ccy);
    lazy_fetch_pump();
    if (g_client_config.asset_retry_settle_ms > 0) {
        const int gen = asset_resolve_generation();
        if (gen != w.asset_generation) {
            w.asset_generation = gen;
            w.reload_pending = 1;
            w.reload_since = now;
        } else if (w.reload_pending && (now - w.reload_since) * 1000.0 >= g_client_config.asset_retry_settle_ms) {
            k_log(LOG_INFO, "asset retry: fetched assets settled \u2014 reloading sprite caches");
            sprite_caches_clear();
            map_renderer_clear_sprite_cache();
            w.reload_pending = 0;
        }
    }
    if (ccx != rdr.centre_cx || ccy != rdr.centre_cy) map_renderer_set_center(ccx, ccy);
    if (minimap_bounds_refresh) {
        minimap_bounds_refresh = 0;
        minimap_set_bounds(&w.win.minimap, g_map_meta.chunk_grid_w, g_map_meta.chunk_grid_h, g_map_meta.origin_cx,
                           g_map_meta.origin_cy);
    }
    minimap_mark_explored(&w.win.minimap, ccx, ccy);
    if (tx != w.last_music_tx || ty != w.last_music_ty) {
        const char *track = map_renderer_music_at(ccx, ccy, tx, ty);
        if (track) music_start(track, 1);
        w.last_music_tx = tx, w.last_music_ty = ty;
    }
    map_renderer_request_around(g_session.connection, g_session.map_name, ccx, ccy);
    const int item_count = build_draw_items(w);
    if (prof) g_profile_acc.update_us += (al_get_time() - frame_start) * 1e6;
    if (prof) {
        cam.x += w.drift_x;
        cam.y += w.drift_y;
    }
    camera_snap_apply(cam.x, cam.y, cam.zoom);

    ensure_world_buffer(w);
    const double world_start = al_get_time();
    const int world_draws_before = g_draw_calls;
    if (g_world_buffer.bitmap) {
        ALLEGRO_BITMAP *previous = al_get_target_bitmap();
        al_set_target_bitmap(g_world_buffer.bitmap);
        const float ss = static_cast<float>(g_world_buffer.w) / w.width;
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        if (ss > 1) al_scale_transform(&t, ss, ss);
        al_translate_transform(&t, 0, 2);
        al_use_transform(&t);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        map_renderer_draw(&cam, ccx, ccy, w.width, w.height, w.items, item_count);
        al_set_target_bitmap(previous ? previous : al_get_backbuffer(display));
        render_scale_apply(display);
        al_draw_tinted_scaled_bitmap(g_world_buffer.bitmap, al_map_rgb(255, 255, 255), 0, 0,
                                     static_cast<float>(g_world_buffer.w), static_cast<float>(g_world_buffer.h),
                                     cam.zoom * cam.x - g_camera_snap.snap_x,
                                     cam.zoom * cam.y - g_camera_snap.snap_y - 2 / ss, static_cast<float>(w.width),
                                     static_cast<float>(w.height), 0);
        ++g_draw_calls;
    }
    if (prof) {
        g_profile_acc.world_us += (al_get_time() - world_start) * 1e6;
        g_profile_acc.world_draws += g_draw_calls - world_draws_before;
    }

    const double hud_start = al_get_time();
    const int hud_draws_before = g_draw_calls;
    if (g_action_state.auto_attack_on && w.s->font) {
        const char *text = "AUTO-ATTACK";
        al_draw_text(w.s->font, al_map_rgba(255, 220, 50, 230), w.width - al_get_text_width(w.s->font, text) - 20.0f, 90,
                     0, text);
        ++g_draw_calls;
    }
    world_map_set_available(&w.win.world_map, map_item_held(w) || g_session.moderator, g_session.map_name);
    world_map_draw(&w.win.world_map, w.input.entity_id, w.width, w.height);
    const double kgui_start = al_get_time();
    const int kgui_before = g_draw_calls;
    const bool map_open = hide_hud_under_map(w);
    k_gui_draw(w.gui);
    if (map_open) ui_util_restore_windows(w.gui);
    inventory_ui_draw(&w.win.inventory);
    if (prof) {
        g_profile_acc.hud_kgui_us += (al_get_time() - kgui_start) * 1e6;
        g_profile_acc.hud_kgui_draws += g_draw_calls - kgui_before;
    }
    draw_overlay(w, now);
    if (prof) {
        g_profile_acc.hud_us += (al_get_time() - hud_start) * 1e6;
        g_profile_acc.hud_draws += g_draw_calls - hud_draws_before;
    }

    const double flip_start = al_get_time();
    if (prof) {
        for (int i = 0; i < w.shot_count; ++i)
            if (!w.shot_taken[i] && w.shot_frames[i] == w.profile_frame) {
                save_screenshot(display, &cam, w.input.entity_id);
                w.shot_taken[i] = true;
            }
    }
    al_flip_display();
    if (prof) {
        g_profile_acc.flip_us += (al_get_time() - flip_start) * 1e6;
        if (g_profile.recording) ++w.profile_frame;
        if (profile_record_frame(al_get_time())) w.capture_full = true;
    }
}

/* ------------------------------------------------------------------ loop */

void handle_resize(World &w) {
    ALLEGRO_DISPLAY *display = w.s->display;
    al_acknowledge_resize(display);
    int vw = w.width, vh = w.height;
    render_scale_update(display, &vw, &vh);
    render_scale_apply(display);
    k_gui_set_display_size(w.gui, static_cast<float>(vw), static_cast<float>(vh));
    inventory_ui_set_display_size(&w.win.inventory, vw, vh);
    party_ui_set_display_size(&w.win.party, vw, vh);
    friends_ui_set_display_size(&w.win.friends, vw, vh);
    context_menu_set_display_size(&w.win.context_menu, vw, vh);
    stat_ui_set_display_size(&w.win.stats, vw, vh);
    world_buffer_free();
    w.width = vw, w.height = vh;
    w.s->virtual_w = vw, w.s->virtual_h = vh;
}

/* ------------------------------------------------------------------ context menu */

void open_friend_menu(World &w) {
    ContextMenuTarget t{};
    float x = 0, y = 0;
    if (!friends_ui_take_row_click(&w.win.friends, t.name, FRIENDS_NAME_SIZE, &x, &y) || !t.name[0]) return;
    t.kind = CTX_TARGET_FRIEND;
    t.eid = t.extra = -1;
    t.is_friend = 1;
    context_menu_show(&w.win.context_menu, &t, x, y);
}

void fill_entity_target(World &w, const ClientEntity &e, ContextMenuTarget &t) {
    const PartyUiState &party = w.win.party;
    t.eid = e.eid;
    t.extra = -1;
    snprintf(t.name, sizeof t.name, "%.*s", CONTEXT_MENU_NAME_SIZE - 1, e.display_name[0] ? e.display_name : e.name);
    if (e.kind == kEntityKindMonster) t.kind = CTX_TARGET_ENEMY;
    else if (e.kind == kEntityKindNpc) t.kind = CTX_TARGET_NPC;
    else if (party_ui_is_member(&party, e.eid)) t.kind = CTX_TARGET_PARTY_MEMBER;
    else t.kind = CTX_TARGET_PLAYER;
    t.is_leader = party.in_party && party.leader_eid == w.input.entity_id;
    t.is_friend = friends_ui_is_friend(&w.win.friends, t.name);
}

void open_member_menu(World &w) {
    int eid = -1;
    float x = 0, y = 0;
    if (!party_ui_take_member_click(&w.win.party, &eid, &x, &y)) return;
    ContextMenuTarget t{};
    if (const ClientEntity *e = entity_manager_get(eid)) fill_entity_target(w, *e, t);
    else snprintf(t.name, sizeof t.name, "%s", loc_get_or("ui.notice.party_member_fallback", "Party member"));
    t.kind = CTX_TARGET_PARTY_MEMBER;
    t.eid = eid;
    t.extra = -1;
    t.is_leader = w.win.party.in_party && w.win.party.leader_eid == w.input.entity_id;
    context_menu_show(&w.win.context_menu, &t, x, y);
}

/* A right click on the world: the entity drawn nearest above the pointer. Until the entity
   drawing leaves its hit records, an entity counts as under the pointer within a box around its
   feet as tall as a character. */
void open_world_menu(World &w, const ALLEGRO_EVENT &ev) {
    const float px = static_cast<float>(ev.mouse.x), py = static_cast<float>(ev.mouse.y);
    int32_t count = 0;
    ClientEntity *all = entity_manager_get_all(&count);
    const ClientEntity *best = nullptr;
    float best_d = 0;
    for (int32_t i = 0; all && i < count; ++i) {
        const ClientEntity &e = all[i];
        if (!e.in_use || e.eid == w.input.entity_id) continue;
        float wx = 0, wy = 0, sx = 0, sy = 0;
        map_renderer_tile_to_pixel(e.x, e.y, e.z, &wx, &wy);
        k_iso_camera_world_to_screen(w.camera, wx, wy, &sx, &sy);
        const float half = kPickHalfW * w.camera->zoom, tall = kPickTall * w.camera->zoom;
        if (px < sx - half || px > sx + half || py < sy - tall || py > sy + half) continue;
        const float d = fabsf(px - sx) + fabsf(py - sy);
        if (!best || d < best_d) best = &e, best_d = d;
    }
    if (!best) return;
    ContextMenuTarget t{};
    fill_entity_target(w, *best, t);
    context_menu_show(&w.win.context_menu, &t, px, py);
}

/* The chosen action; the trade request, whisper and examine wait for their windows. */
void carry_out(World &w, const ContextMenuResult &r) {
    NETWORK *conn = g_session.connection;
    const ContextMenuTarget &t = r.target;
    switch (r.action) {
        case CTX_ACTION_INVITE_TO_PARTY:
            if (t.eid > 0) {
                if (!party_ui_invite_entity(&w.win.party, conn, t.eid))
                    combat_hud_notice(loc_get_or("ui.notice.party_invalid_target", "Party: invalid target"));
            } else {
                party_ui_invite_name(&w.win.party, conn, t.name);
            }
            break;
        case CTX_ACTION_ADD_FRIEND: friends_ui_request_add(&w.win.friends, t.name); break;
        case CTX_ACTION_REMOVE_FRIEND: friends_ui_request_remove(&w.win.friends, t.name); break;
        case CTX_ACTION_ATTACK: send_ints(MSG_ATTACK_TARGET, {t.eid, t.kind != CTX_TARGET_ENEMY ? 1 : 0}); break;
        case CTX_ACTION_TALK: send_ints(MSG_TALK, {t.eid}); break;
        case CTX_ACTION_INTERACT:
            send_ints(MSG_TILE_INTERACT, {t.tile_x / MAP_CHUNK_SIZE, t.tile_y / MAP_CHUNK_SIZE, t.tile_x % MAP_CHUNK_SIZE,
                                          t.tile_y % MAP_CHUNK_SIZE});
            break;
        case CTX_ACTION_PICK_UP: send_ints(MSG_MOVE_TO, {t.tile_x, t.tile_y}); break;
        case CTX_ACTION_PROMOTE_TO_LEADER: party_ui_send_promote(&w.win.party, conn, t.eid); break;
        case CTX_ACTION_KICK_FROM_PARTY: party_ui_send_kick(&w.win.party, conn, t.eid); break;
        default: break;
    }
}

void key_down(World &w, const ALLEGRO_EVENT &ev) {
    /* The factory keys of the Inventory and Stat Distribution bindings. */
    if (ev.keyboard.keycode == ALLEGRO_KEY_I && !(ev.keyboard.modifiers & kBindingModifiers)) {
        inventory_ui_toggle(&w.win.inventory);
        return;
    }
    if (ev.keyboard.keycode == ALLEGRO_KEY_P && !(ev.keyboard.modifiers & kBindingModifiers)) {
        stat_ui_toggle(&w.win.stats);
        return;
    }
    /* The factory keys of the Friends and World Map bindings. */
    if (ev.keyboard.keycode == ALLEGRO_KEY_O && !(ev.keyboard.modifiers & kBindingModifiers)) {
        friends_ui_toggle(&w.win.friends);
        return;
    }
    if (ev.keyboard.keycode == ALLEGRO_KEY_M && (ev.keyboard.modifiers & kBindingModifiers) == ALLEGRO_KEYMOD_SHIFT) {
        if (!world_map_is_open(&w.win.world_map)) world_map_toggle(&w.win.world_map);
        return;
    }
    if (ev.keyboard.keycode == ALLEGRO_KEY_ESCAPE && context_menu_is_open(&w.win.context_menu)) {
        context_menu_hide(&w.win.context_menu);
        return;
    }
    if (ev.keyboard.keycode == ALLEGRO_KEY_ESCAPE) {
        if (exit_confirm_is_open(&w.win.game_menu))
            exit_confirm_hide(&w.win.game_menu);
        else
            exit_confirm_show(&w.win.game_menu, w.width, w.height);
    }
}

/* One routed event; false once the game is to end. */
bool route_event(World &w, ALLEGRO_EVENT &ev) {
    mouse_event_unscale(&ev);
    if (g_reconnect.reconnecting) {
        if (g_reconnect.exit_requested) {
            g_reconnect.exit_requested = 0;
            return false;
        }
        if (ev.type == ALLEGRO_EVENT_KEY_DOWN) return ev.keyboard.keycode != ALLEGRO_KEY_ESCAPE;
        if (ev.type != ALLEGRO_EVENT_MOUSE_AXES && ev.type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN &&
            ev.type != ALLEGRO_EVENT_MOUSE_BUTTON_UP && ev.type != ALLEGRO_EVENT_TIMER)
            return true;
    }
    ALLEGRO_EVENT copy = ev;
    const bool map_open = hide_hud_under_map(w);
    const int gui_consumed = k_gui_process_event(w.gui, &copy);
    if (map_open) ui_util_restore_windows(w.gui);
    if (g_reconnect.exit_requested) {
        g_reconnect.exit_requested = 0;
        return false;
    }
    const int menu_consumed = context_menu_process_event(&w.win.context_menu, &ev);
    /* The consuming chain (the windows built so far), then what they report and the request pumps. */
    ALLEGRO_EVENT chain = ev;
    if (world_map_process_event(&w.win.world_map, &chain)) return true;
    if (friends_ui_process_event(&w.win.friends, &chain)) {
        open_friend_menu(w);
        return true;
    }
    if (inventory_ui_process_event(&w.win.inventory, &chain)) return true;
    if (w.win.inventory.just_opened) {
        if (g_session.connection && tutorial_step == kTutorialOpenInventoryStep) send_ints(MSG_TUTORIAL_PROGRESS, {1});
        w.win.inventory.just_opened = 0;
    }
    party_ui_process_event(&w.win.party, &ev, g_session.connection);
    open_member_menu(w);
    friends_ui_send_pending(&w.win.friends, g_session.connection);
    ContextMenuResult chosen;
    if (context_menu_take_action(&w.win.context_menu, &chosen) && g_session.connection) carry_out(w, chosen);
    if (NETWORK *conn = g_session.connection) {
        inventory_ui_send_pending(&w.win.inventory, conn);
        stat_ui_submit(&w.win.stats, conn);
        const ClientEntity *me = entity_manager_get(w.input.entity_id);
        if (me && me->sprite_set[0] && strcmp(me->sprite_set, w.win.inventory.player_type) != 0)
            inventory_ui_set_player_type(&w.win.inventory, me->sprite_set);
    }
    switch (exit_confirm_take_result(&w.win.game_menu)) {
        case GAME_MENU_EXIT:
            if (g_session.connection) {
                send_ints(MSG_LOGOUT, {});
                usleep(static_cast<useconds_t>(kLogoutWaitUs));
            }
            return false;
        case GAME_MENU_NONE:
            break;
        default:
            return true;
    }
    if (exit_confirm_is_open(&w.win.game_menu) && ev.type != ALLEGRO_EVENT_DISPLAY_RESIZE &&
        ev.type != ALLEGRO_EVENT_DISPLAY_CLOSE && ev.type != ALLEGRO_EVENT_TIMER && ev.type != ALLEGRO_EVENT_KEY_DOWN)
        return true;
    const int consumed = gui_consumed || menu_consumed;
    switch (ev.type) {
        case ALLEGRO_EVENT_KEY_DOWN:
            key_down(w, ev);
            break;
        case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
            if (!consumed && ev.mouse.button == 2) open_world_menu(w, ev);
            break;
        case ALLEGRO_EVENT_MOUSE_AXES:
            if (!consumed && ev.mouse.dz != 0)
                w.zoom_target = std::clamp(w.zoom_target * powf(1.1f, static_cast<float>(ev.mouse.dz)), kZoomMin, kZoomMax);
            break;
        case ALLEGRO_EVENT_TIMER:
            if (ev.timer.source == w.s->redraw_timer)
                w.redraw_pending = true;
            else if (ev.timer.source == w.s->logic_timer)
                logic_tick(w);
            break;
        case ALLEGRO_EVENT_DISPLAY_RESIZE:
            handle_resize(w);
            break;
        case ALLEGRO_EVENT_DISPLAY_CLOSE:
            if (!exit_confirm_is_open(&w.win.game_menu)) exit_confirm_show(&w.win.game_menu, w.width, w.height);
            break;
        default:
            break;
    }
    return true;
}

void run_loop(World &w) {
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_DISPLAY_RESIZE;
    bool running = true;
    while (running) {
        running = route_event(w, ev);
        if (w.redraw_pending && al_is_event_queue_empty(w.s->queue)) {
            w.redraw_pending = false;
            draw_frame(w);
        }
        if (w.capture_full) running = false;
        if (!running) break;
        al_wait_for_event(w.s->queue, &ev);
    }
}

/* ------------------------------------------------------------------ shutdown */

void shutdown_world(World &w) {
    if (profile_enabled()) {
        profile_dump();
        entity_manager_print_motion_stats();
    }
    k_log(LOG_INFO, "Client exiting");
    ALLEGRO_DISPLAY *display = w.s->display;
    const int flags = al_get_display_flags(display);
    g_client_config.fullscreen = (flags & ALLEGRO_FULLSCREEN_WINDOW) != 0;
    g_client_config.maximized = (flags & ALLEGRO_MAXIMIZED) != 0;
    if (!g_client_config.fullscreen && !g_client_config.maximized) {
        g_client_config.screen_w = al_get_display_width(display);
        g_client_config.screen_h = al_get_display_height(display);
        int x = -1, y = -1;
        al_get_window_position(display, &x, &y);
        if (x >= 0 && y >= 0) g_client_config.screen_x = x, g_client_config.screen_y = y;
    }
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
    client_gui_save(g_session.account, w.gui);
    reconnect_shutdown();
    world_windows_free(&w.win);
    icon_cache_clear(); /* after the windows that show icons, before their context */
    k_gui_destroy_ctx(&w.gui);
    sfx_shutdown();
    map_renderer_shutdown();
    k_iso_camera_free(&w.camera);
    entity_manager_shutdown();
    for (AnimSet &set : w.sets) sprite_free_animset(&set);
    spell_effects_clear();
    weapon_defs_clear();
    clothes_defs_clear();
    asset_fetch_shutdown();
    asset_resolve_report();
    lazy_fetch_report();
    asset_resolve_set_listed_check(nullptr, nullptr);
    k_clock_sync_delete(&w.clock);
    world_buffer_free();
    free(w.items);
    w.items = nullptr;
}

}  // namespace

int client_enter_world(ClientScreens *screens) {
    static World world;
    World &w = world;
    w = World{};
    w.s = screens;
    w.width = screens->virtual_w, w.height = screens->virtual_h;
    w.tick_ms = 1000.0 / g_client_config.logic_fps;
    w.last_music_tx = w.last_music_ty = -1;
    w.asset_generation = asset_resolve_generation();

    al_set_mouse_xy(screens->display, w.width / 2, w.height / 2);
    loading_overlay_begin("Entering world...", 1);
    w.entry_time = al_get_time();
    w.next_diag = w.entry_time + 1.0;

    w.clock = k_clock_sync_new();
    entity_manager_init();
    entity_manager_set_clock_sync(w.clock);
    sfx_init();
    client_input_init(&w.input);
    if (g_session.local_eid >= 0) {
        client_input_set_entity_id(&w.input, g_session.local_eid);
        k_log(LOG_INFO, "Client entity_id set to %d", g_session.local_eid);
    }
    if (!load_base_sprites(w)) {
        k_clock_sync_delete(&w.clock);
        return 1;
    }
    load_definitions();
    lighting_init();
    lighting_set_ambient_lift(g_client_config.render_srgb ? g_client_config.render_srgb_ambient_lift : 1.0f);

    map_renderer_init();
    load_map_meta();
    w.camera = k_iso_camera_new(kZoomMin, kZoomMax);
    const MapMeta &m = g_map_meta;
    const int spawn_tx = m.spawn_cx * 32 + m.spawn_tile_x, spawn_ty = m.spawn_cy * 32 + m.spawn_tile_y;
    const int facing = m.spawn_facing >= 0 ? m.spawn_facing : 4;
    if (g_session.local_eid >= 0) {
        entity_manager_register_local(g_session.local_eid, static_cast<float>(spawn_tx), static_cast<float>(spawn_ty),
                                      facing);
        if (ClientEntity *e = entity_manager_get(g_session.local_eid)) e->z = m.spawn_z;
        client_input_set_position(&w.input, static_cast<float>(spawn_tx), static_cast<float>(spawn_ty), facing);
    }
    float px = 0, py = 0;
    map_renderer_tile_to_pixel(static_cast<float>(spawn_tx), static_cast<float>(spawn_ty), 0, &px, &py);
    if (w.camera) k_iso_camera_center_on(w.camera, px, py, w.width, w.height);
    map_renderer_set_center(m.spawn_cx, m.spawn_cy);
    request_first_chunks(m.spawn_cx, m.spawn_cy);

    w.gui = k_gui_new_ctx(screens->font);
    w.items = static_cast<IsoDrawItem *>(calloc(kDrawItemsMax, sizeof(IsoDrawItem)));
    if (!w.gui || !w.camera || !w.items) {
        k_log(LOG_ERR, "world: out of memory while entering the world");
        shutdown_world(w);
        return 1;
    }
    k_gui_set_display_size(w.gui, static_cast<float>(w.width), static_cast<float>(w.height));
    world_windows_create(&w.win, w.gui, screens->font, w.width, w.height);
    /* The party window only knows the local player once it has been made: the id goes in after. */
    party_ui_set_local_eid(&w.win.party, g_session.local_eid);
    minimap_set_bounds(&w.win.minimap, m.chunk_grid_w, m.chunk_grid_h, m.origin_cx, m.origin_cy);
    minimap_mark_explored(&w.win.minimap, m.spawn_cx, m.spawn_cy);
    build_pvp_indicator(w);
    client_theme_apply(w.gui, g_client_config.theme);
    client_gui_capture_defaults(w.gui);
    client_gui_load(g_session.account, w.gui);
    reconnect_reset();
    lazy_fetch_set_connection(g_session.connection);

    w.last_music_tx = m.spawn_tile_x, w.last_music_ty = m.spawn_tile_y;
    w.camera_follow = 1;
    w.zoom_target = w.camera->zoom;
    if (g_client_config.skip_asset_prewarm)
        k_log(LOG_INFO, "sprite_prewarm: skipped (skip_asset_prewarm=1 in config); first-touch sprite loads will happen in-session");
    else
        sprite_prewarm_all();
    read_profile_env(w);

    al_stop_timer(screens->logic_timer);
    al_stop_timer(screens->redraw_timer);
    al_flush_event_queue(screens->queue);
    al_start_timer(screens->logic_timer);
    al_start_timer(screens->redraw_timer);
    if (const char *track = map_renderer_music_at(m.spawn_cx, m.spawn_cy, m.spawn_tile_x, m.spawn_tile_y))
        music_start(track, 1);
    profile_start_recording();
    entity_manager_reset_motion_stats();

    run_loop(w);
    shutdown_world(w);
    profile_free(); /* the samples, and the profiling password overwritten */
    return 0;
}
