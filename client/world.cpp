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
#include "combat_messages.h"
#include "entity_draw.h"
#include "entity_records.h"
#include "arrow.h"
#include "asset_fetch.h"
#include "asset_resolve.h"
#include "camera_snap.h"
#include "client_theme.h"
#include "clothes.h"
#include "config.h"
#include "k_gui_text.h"
#include "state/entity_manager.h"
#include "state/entity_motion.h"
#include "game_rules.h"
#include "ground_item_render.h"
#include "icon_cache.h"
#include "gui_persist.h"
#include "input/input.h"
#include "iso_pick.h"
#include "k_clock_sync.h"
#include "k_gui_canvas.h"
#include "k_gui_draw.h"
#include "k_gui_ops.h"
#include "k_gui_events.h"
#include "k_network_close.h"
#include "landmark_catalogue.h"
#include "k_iso_camera.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "landmark_labels.h"
#include "lighting.h"
#include "loading_screen.h"
#include "mod_ui.h"
#include "msg_types.h"
#include "music.h"
#include "npc_def.h"
#include "particles.h"
#include "potion.h"
#include "profile.h"
#include "quest_def.h"
#include "recipe.h"
#include "reconnect.h"
#include "render/map_renderer.h"
#include "render/msaa_fbo.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "render_scale.h"
#include "screens.h"
#include "screenshot.h"
#include "scroll.h"
#include "server_messages.h"
#include "session.h"
#include "shortcut_manager.h"
#include "sfx.h"
#include "skill_def.h"
#include "spell.h"
#include "target_select.h"
#include "world_commands.h"
#include "sprite.h"
#include "sprite_cache.h"
#include "startup.h"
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
constexpr int kTutorialOpenInventoryStep = 3;

struct World {
    ClientScreens *s;
    K_GUI_CTX *gui;
    K_CLOCK_SYNC *clock;
    K_ISO_CAMERA *camera;
    ClientInput input;
    AnimSet sets[BASE_SET_COUNT];
    WorldWindows win;
    ShortcutTable shortcuts;
    int pvp_window, pvp_image;
    int width, height; /* virtual size */
    double entry_time;
    /* loop */
    bool redraw_pending;
    int key_taken_by_gui; /* keycode of the last key-down the toolkit took (a button's shortcut), else 0 */
    WorldInput cmd; /* zoom target, camera follow, drag and the diagnostic switches with them */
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
    EntityDrawRecord *records; /* one per entity entry, which come first in items */
    float drift_x, drift_y;
    int shot_frames[kScreenshotFramesMax];
    bool shot_taken[kScreenshotFramesMax];
    int shot_count;
    int profile_frame;
    bool capture_full;
};

/* ------------------------------------------------------------------ requests */

bool send_ints(int type, std::initializer_list<int> ints, std::initializer_list<double> dbls = {}) {
    return msg_send_request(g_session.connection, type, ints, dbls) == TRUE;
}

/* ------------------------------------------------------------------ entry */

bool load_base_sprites(World &w) {
    char players[512] = "", clothes[512] = "";
    asset_resolve_dir_fallback("players/man", players, sizeof players);
    asset_resolve_dir_fallback("clothes/man/base-cloth", clothes, sizeof clothes);
    struct Step {
        PlayerBaseSet set;
        const char *dir, *prefix, *notice;
    };
    const Step steps[] = {
        {BASE_PLAYER_WALK, players, "player_walk", nullptr},
        {BASE_PLAYER_STOP, players, "player_stop", "No player stop directions loaded \u2014 will use walk frame 0 for STOP state"},
        {BASE_PLAYER_ATTACK, players, "player_attack", "No player attack directions loaded \u2014 will use walk for attack"},
        {BASE_PLAYER_DEATH, players, "player_death", "No player death directions loaded \u2014 will use stop frame 0 for death"},
        {BASE_CLOTH_WALK, clothes, "base-cloth_walk", nullptr},
        {BASE_CLOTH_STOP, clothes, "base-cloth_stop", "No clothes stop directions loaded"},
        {BASE_CLOTH_ATTACK, clothes, "base-cloth_attack", "No clothes attack directions loaded"},
    };
    for (const Step &st : steps) {
        const int n = st.dir[0] ? sprite_load_animset(&w.sets[st.set], st.dir, st.prefix) : 0;
        if (n > 0) continue;
        if (st.set == BASE_PLAYER_WALK) {
            k_log(LOG_ERR, "Failed to load any player walk directions from %s", players);
            return false;
        }
        if (st.set == BASE_CLOTH_WALK) {
            k_log(LOG_ERR, "Failed to load any clothes walk directions from %s", clothes);
            sprite_free_animset(&w.sets[BASE_PLAYER_WALK]);
            sprite_free_animset(&w.sets[BASE_PLAYER_STOP]);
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

void send_input_pair(NETWORK *c) {
    /* A stop, then the neutral direction: what the movement input sends when the keys go up. */
    msg_send_request(c, MSG_INPUT, {0, 0}, {0.0, 0.0});
    msg_send_request(c, MSG_INPUT, {-1, 0}, {0.0, 0.0});
}

void stop_cast_pursuit(World &w, NETWORK *c, bool send_stop) {
    ActionState &a = g_action_state;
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
    ActionState &a = g_action_state;
    InventoryUiState &inv = w.win.inventory;
    const int shift = shift_key_down();
    if (a.melee_repeat) {
        a.repeat_timer -= dt;
        if (a.repeat_timer <= 0) {
            const int t = target_select_get();
            const ClientEntity *e = t >= 0 ? entity_manager_get(t) : nullptr;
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
    if (hb.selected != a.cast_slot || !target || !target->in_use || target->dead || w.input.moving) {
        stop_cast_pursuit(w, c, true);
        return;
    }
    const HotbarSlot *slot = hotbar_ui_get_slot(&hb, a.cast_slot);
    const SpellDef *def = slot->kind == HOTBAR_SPELL && slot->name[0] ? spell_def_find(slot->name) : nullptr;
    if (!def) {
        stop_cast_pursuit(w, c, false);
        return;
    }
    const float range = def->range > 0 ? def->range : SPELL_CAST_DEFAULT_RANGE;
    const float dx = local->x - target->x, dy = local->y - target->y;
    if (dx * dx + dy * dy <= range * range) {
        if (a.cast_chasing) {
            a.cast_chasing = 0;
            send_input_pair(c);
        }
        if (a.cast_timer <= 0 && hb.cooldown[a.cast_slot] <= 0) {
            msg_send_request(c, MSG_CAST_SPELL, {a.cast_target, shift}, {}, {slot->name});
            hotbar_ui_set_cooldown(&hb, a.cast_slot, def->cooldown);
            a.cast_timer = def->cooldown;
        }
        return;
    }
    if (now - a.cast_last_chase > 0.5) {
        a.cast_last_chase = now;
        a.cast_chasing = 1;
        msg_send_request(c, MSG_MOVE_TO,
                         {static_cast<int>(floorf(target->x)), static_cast<int>(floorf(target->y)), 0},
                         {target->x, target->y, local->x, local->y});
    }
    a.cast_timer = 0;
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
        trade_ui_set_local_eid(&v.trade, g_session.local_eid);
    }
    trade_ui_tick(&v.trade, now);
    if (const ClientEntity *me = entity_manager_get(w.input.entity_id))
        inventory_ui_set_vitals(&v.inventory, me->hp, me->max_hp, me->mp, me->max_mp);
    inventory_ui_set_gold(&v.inventory, inventory_gold(&v.inventory.bag));

    if (const ClientEntity *e = entity_manager_get(w.input.entity_id); e && e->in_use)
        target_select_drop_far(e->x, e->y);
    repeat_attacks(w, now, dt);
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
        /* While the chat input or an NPC dialog has the keyboard, no key moves the player. */
        ALLEGRO_KEYBOARD_STATE kb{};
        if (!chat_ui_has_focus(&v.chat)) al_get_keyboard_state(&kb);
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
    music_tick(w.tick_ms);
    const ClientEntity *me = entity_manager_get(w.input.entity_id);
    particles_update(w.tick_ms, me ? me->x : 0.0f, me ? me->y : 0.0f);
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
    msaa_fbo_ensure(bw, bh, g_client_config.render_msaa_samples, srgb_enabled());
    b.w = bw, b.h = bh;
    b.samples = g_client_config.render_msaa_samples;
    b.srgb = srgb_enabled();
}

void projection(float *hw, float *hh) {
    *hw = MAP_RENDERER_DEFAULT_HALF_W, *hh = MAP_RENDERER_DEFAULT_HALF_H;
    map_renderer_get_projection(hw, hh);
}

ALLEGRO_COLOR school_colour(const char *spell) {
    const SpellDef *def = spell[0] ? spell_def_find(spell) : nullptr;
    static const unsigned char colours[10][3] = {{255, 100, 20}, {60, 140, 255},  {180, 255, 220}, {60, 200, 60},
                                                 {255, 255, 180}, {120, 40, 160}, {180, 100, 255}, {100, 220, 50},
                                                 {200, 30, 30},   {100, 200, 255}};
    if (!def || def->school < 0 || def->school > 9) return al_map_rgb(200, 200, 255);
    const unsigned char *c = colours[def->school];
    return al_map_rgb(c[0], c[1], c[2]);
}

/* The flying projectiles over the world, in the world pass's drawing positions. */
void draw_projectiles(World &w, float dt) {
    float hw, hh;
    projection(&hw, &hh);
    const float zoom = w.camera->zoom, ox = g_camera_snap.snap_x, oy = g_camera_snap.snap_y;
    for (ClientProjectile &p : g_projectiles) {
        if (!p.active) continue;
        if (const ClientEntity *t = p.target >= 0 ? entity_manager_get(p.target) : nullptr; t && t->in_use && !t->dead) {
            p.end_x = t->x, p.end_y = t->y, p.end_z = t->z + 0.75f;
            const float dx = p.end_x - p.start_x, dy = p.end_y - p.start_y, dz = p.end_z - p.start_z;
            p.duration = std::max(p.duration, projectile_flight_time(sqrtf(dx * dx + dy * dy + dz * dz), p.speed));
        }
        p.elapsed += dt;
        const float f = std::min(1.0f, p.elapsed / p.duration);
        const float x = p.start_x + (p.end_x - p.start_x) * f, y = p.start_y + (p.end_y - p.start_y) * f;
        const float z = p.start_z + (p.end_z - p.start_z) * f + 4 * f * (1 - f) * (p.kind == PROJECTILE_SPELL ? 0.8f : 0.5f);
        float dx = p.end_x - p.start_x, dy = p.end_y - p.start_y;
        const float len = sqrtf(dx * dx + dy * dy);
        if (len > 0.001f)
            dx /= len, dy /= len;
        else
            dx = 1, dy = 0;
        if (p.kind == PROJECTILE_ARROW) particles_update_arrow_trail(p.id, x, y, z, dx, dy, p.tip_anchor);
        const float sx = ((x - y) * hw + 2 * hw) * zoom + ox, sy = ((x + y) * hh - z * 2 * hh) * zoom + oy;
        if (p.kind == PROJECTILE_SPELL) {
            const ALLEGRO_COLOR c = school_colour(p.visual);
            float r, g, b, a;
            al_unmap_rgba_f(c, &r, &g, &b, &a);
            al_draw_filled_circle(sx, sy, 8 * zoom, al_map_rgba_f(r, g, b, 80 / 255.0f));
            al_draw_filled_circle(sx, sy, 4 * zoom, c);
            al_draw_circle(sx, sy, 4 * zoom + 1, al_map_rgba(255, 255, 255, 120), zoom);
            g_draw_calls += 3;
        } else {
            float ux = (dx - dy) * hw * zoom, uy = (dx + dy) * hh * zoom;
            const float ul = sqrtf(ux * ux + uy * uy);
            if (ul > 0) ux /= ul, uy /= ul;
            ALLEGRO_COLOR c = al_map_rgb(200, 180, 120);
            if (strstr(p.visual, "fire"))
                c = al_map_rgb(255, 100, 30);
            else if (strstr(p.visual, "ice"))
                c = al_map_rgb(100, 200, 255);
            else if (strstr(p.visual, "poison"))
                c = al_map_rgb(80, 200, 80);
            al_draw_line(sx - ux * 12 * zoom, sy - uy * 12 * zoom, sx, sy, c, 2 * zoom);
            const float s3 = 3 * zoom;
            al_draw_filled_triangle(sx + ux * s3, sy + uy * s3, sx - uy * s3 - ux * s3, sy + ux * s3 - uy * s3,
                                    sx + uy * s3 - ux * s3, sy - ux * s3 - uy * s3, c);
            g_draw_calls += 2;
        }
        if (p.elapsed > p.duration + PROJECTILE_LINGER_SEC) p.active = 0;
    }
}

void draw_walk_marker(World &w, double now) {
    ActionState &a = g_action_state;
    if (!a.walk_marker_on) return;
    if (const ClientEntity *e = entity_manager_get(w.input.entity_id)) {
        const float dx = e->x - a.walk_marker_x, dy = e->y - a.walk_marker_y;
        if (dx * dx + dy * dy < 0.25f) {
            a.walk_marker_on = 0;
            return;
        }
    }
    float hw, hh, sx, sy;
    projection(&hw, &hh);
    const float zoom = w.camera->zoom;
    iso_tile_to_screen(a.walk_marker_x - 0.5f, a.walk_marker_y - 0.5f, g_camera_snap.snap_x / zoom,
                       g_camera_snap.snap_y / zoom, zoom, hw, hh, &sx, &sy);
    sy -= a.walk_marker_level * hh * zoom;
    const float p = 0.3f * sinf(4.0f * static_cast<float>(now - a.walk_marker_time)) + 0.5f;
    const ALLEGRO_COLOR c = al_map_rgba_f(0.2f * p, 0.8f * p, 0.2f * p, p);
    const float r = 6 * zoom;
    al_draw_filled_triangle(sx - r, sy, sx, sy - r / 2, sx + r, sy, c);
    al_draw_filled_triangle(sx - r, sy, sx, sy + r / 2, sx + r, sy, c);
    g_draw_calls += 2;
}

void draw_blocked(World &w) {
    ActionState &a = g_action_state;
    if (a.blocked_frames <= 0) return;
    const int left = a.blocked_frames--;
    const ClientEntity *e = entity_manager_get(w.input.entity_id);
    if (!e || !w.s->font) return;
    float hw, hh, sx, sy;
    projection(&hw, &hh);
    const float zoom = w.camera->zoom;
    iso_tile_to_screen_i(static_cast<int>(floorf(e->x)), static_cast<int>(floorf(e->y)), g_camera_snap.snap_x / zoom,
                         g_camera_snap.snap_y / zoom, zoom, hw, hh, &sx, &sy);
    _draw_text(w.s->font, al_map_rgba_f(1.0f, 0.3f, 0.3f, left / static_cast<float>(ACTION_BLOCKED_FRAMES)), sx,
                 sy - 20 * zoom, ALLEGRO_ALIGN_CENTRE, "Blocked");
    ++g_draw_calls;
}

/* The pointer's mark: something to use (a green dot) or to attack (a red cross). */
void draw_hover_mark(World &w) {
    const ActionState &a = g_action_state;
    if (!g_session.connection || w.input.entity_id < 0 || (a.hover_kind != 2 && a.hover_kind != 3)) return;
    ALLEGRO_MOUSE_STATE ms;
    al_get_mouse_state(&ms);
    const float x = static_cast<float>(ms.x / g_render_scale) + 14, y = static_cast<float>(ms.y / g_render_scale) + 14;
    if (a.hover_kind == 2) {
        al_draw_filled_circle(x, y, 6, al_map_rgba(60, 200, 60, 200));
        al_draw_circle(x, y, 6, al_map_rgba(255, 255, 255, 200), 1.5f);
    } else {
        const ALLEGRO_COLOR red = al_map_rgba(220, 50, 50, 200);
        const float h = 6 / sqrtf(2.0f); /* half of a 12-pixel diagonal */
        al_draw_line(x - h, y - h, x + h, y + h, red, 2);
        al_draw_line(x - h, y + h, x + h, y - h, red, 2);
        al_draw_circle(x, y, 4.2f, red, 1.5f);
    }
    g_draw_calls += 2;
}

int build_draw_items(World &w, double now, double frame_ms) {
    EntityRecordsInput in = {};
    for (int i = 0; i < BASE_SET_COUNT; ++i) in.base[i] = &w.sets[i];
    in.local_eid = w.input.entity_id;
    in.local_moving = w.input.moving;
    in.hover_eid = g_action_state.hover_eid;
    in.debug_overlay = w.cmd.entity_overlay_on;
    in.font = w.s->font;
    in.now = now;
    in.frame_ms = frame_ms;
    in.quests = &w.win.quests;
    int n = entity_draw_records_build(&in, w.items, w.records, std::min(ENTITY_MAX, kDrawItemsMax));
    n += ground_item_render_build_entries(w.items + n, std::min(GROUND_ITEM_MAX, kDrawItemsMax - n));
    /* The spell effects keep their room at the end of the list. */
    const int effect_room = static_cast<int>(std::size(g_spell_effects));
    n += particles_build_entries(w.items + n, std::max(0, kDrawItemsMax - n - effect_room));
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
    const int chat = w.win.chat.chat_window;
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
        w.cmd.camera_follow = 1;
    } else if (g_loading_overlay.active && !exit_confirm_is_open(&w.win.game_menu)) {
        loading_screen_draw(w.s->font, w.width, w.height, g_loading_overlay.text, 0, 0);
    }
}

/* The moderator's god mode: four bars along the screen edges and the label. */
void draw_god_mode(World &w) {
    if (!g_mod_ui.god_mode) return;
    const ALLEGRO_COLOR bar = al_map_rgba(255, 60, 220, 90);
    const float W = static_cast<float>(w.width), H = static_cast<float>(w.height), t = 4;
    al_draw_filled_rectangle(0, 0, W, t, bar);
    al_draw_filled_rectangle(0, H - t, W, H, bar);
    al_draw_filled_rectangle(0, t, t, H - t, bar);
    al_draw_filled_rectangle(W - t, t, W, H - t, bar);
    g_draw_calls += 4;
    if (w.s->font) {
        _draw_text(w.s->font, al_map_rgb(255, 60, 220), W - 10, 120, ALLEGRO_ALIGN_RIGHT, "GOD MODE");
        ++g_draw_calls;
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
    if (fabsf(w.cmd.zoom_target - cam.zoom) > 0.001f) {
        ALLEGRO_MOUSE_STATE ms;
        al_get_mouse_state(&ms);
        const float px = static_cast<float>(ms.x) / g_render_scale, py = static_cast<float>(ms.y) / g_render_scale;
        const float old_zoom = cam.zoom;
        cam.zoom = std::clamp(cam.zoom + static_cast<float>(std::min(1.0, 8 * dt)) * (w.cmd.zoom_target - cam.zoom), kZoomMin,
                              kZoomMax);
        cam.x += px / cam.zoom - px / old_zoom;
        cam.y += py / cam.zoom - py / old_zoom;
    } else {
        cam.zoom = w.cmd.zoom_target;
    }
    if (w.cmd.camera_follow) {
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
            ground_item_render_clear_sprites();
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
        if (track) music_crossfade_to(track);
        w.last_music_tx = tx, w.last_music_ty = ty;
    }
    map_renderer_request_around(g_session.connection, g_session.map_name, ccx, ccy);
    const int item_count = build_draw_items(w, now, 1000.0 * dt);
    if (prof) g_profile_acc.update_us += (al_get_time() - frame_start) * 1e6;
    if (prof) {
        cam.x += w.drift_x;
        cam.y += w.drift_y;
    }
    camera_snap_apply(cam.x, cam.y, cam.zoom);
    taa_apply_jitter();

    ensure_world_buffer(w);
    const double world_start = al_get_time();
    const int world_draws_before = g_draw_calls;
    if (g_world_buffer.bitmap) {
        ALLEGRO_BITMAP *previous = al_get_target_bitmap();
        entity_hit_records_clear();
        entity_composites_prepare(w.items, item_count);
        al_set_target_bitmap(g_world_buffer.bitmap);
        msaa_fbo_bind();
        srgb_enable_framebuffer();
        const float ss = static_cast<float>(g_world_buffer.w) / w.width;
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        if (ss > 1) al_scale_transform(&t, ss, ss);
        al_translate_transform(&t, 0, 2);
        al_use_transform(&t);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        map_renderer_draw(&cam, ccx, ccy, w.width, w.height, w.items, item_count);
        float hw, hh;
        projection(&hw, &hh);
        particles_draw(cam.x, cam.y, cam.zoom, hw, hh);
        draw_projectiles(w, static_cast<float>(dt));
        draw_walk_marker(w, now);
        draw_blocked(w);
        msaa_fbo_resolve_to(g_world_buffer.bitmap);
        taa_resolve(g_world_buffer.bitmap);
        al_set_target_bitmap(previous ? previous : al_get_backbuffer(display));
        render_scale_apply(display);
        al_draw_tinted_scaled_bitmap(g_world_buffer.bitmap, al_map_rgb(255, 255, 255), 0, 0,
                                     static_cast<float>(g_world_buffer.w), static_cast<float>(g_world_buffer.h),
                                     cam.zoom * cam.x - g_camera_snap.snap_x,
                                     cam.zoom * cam.y - g_camera_snap.snap_y - 2 / ss, static_cast<float>(w.width),
                                     static_cast<float>(w.height), 0);
        ++g_draw_calls;
        w.cmd.pick_dx = cam.zoom * cam.x - g_camera_snap.snap_x;
        w.cmd.pick_dy = cam.zoom * cam.y - g_camera_snap.snap_y;
        srgb_disable_framebuffer();
    }
    if (prof) {
        g_profile_acc.world_us += (al_get_time() - world_start) * 1e6;
        g_profile_acc.world_draws += g_draw_calls - world_draws_before;
    }

    const double hud_start = al_get_time();
    const int hud_draws_before = g_draw_calls;
    draw_hover_mark(w);
    {
        const int target = target_select_get();
        ALLEGRO_MOUSE_STATE ms;
        al_get_mouse_state(&ms);
        combat_hud_update(&w.win.hud, w.input.entity_id, target);
        combat_hud_set_target_in_party(&w.win.hud, target >= 0 && party_ui_is_member(&w.win.party, target));
        combat_hud_layout(&w.win.hud);
        combat_hud_set_mouse(&w.win.hud, w.input.entity_id, ms.x / g_render_scale, ms.y / g_render_scale);
    }
    if (g_action_state.auto_attack_on && w.s->font) {
        const char *text = "AUTO-ATTACK";
        _draw_text(w.s->font, al_map_rgba(255, 220, 50, 230), w.width - _text_width(w.s->font, text) - 20.0f, 90,
                     0, text);
        ++g_draw_calls;
    }
    {
        const ClientEntity *e = entity_manager_get(w.input.entity_id);
        w.win.hotbar.auto_attack_on = g_action_state.auto_attack_on;
        hotbar_ui_update(&w.win.hotbar, e ? e->mp : 0, static_cast<float>(dt));
    }
    minimap_set_view(&w.win.minimap, w.input.entity_id, w.width, w.height);
    if (local) compass_set_player(&w.win.compass, g_session.map_name, local->x, local->y);
    world_map_set_available(&w.win.world_map, map_item_held(w) || g_session.moderator, g_session.map_name);
    world_map_draw(&w.win.world_map, w.input.entity_id, w.width, w.height);
    mod_ui_refresh_filters(&g_mod_ui);
    draw_god_mode(w);
    help_ui_draw(&w.win.help);
    const double kgui_start = al_get_time();
    const int kgui_before = g_draw_calls;
    chat_ui_update_layout(&w.win.chat);
    quest_ui_tick(&w.win.quests);
    const bool map_open = hide_hud_under_map(w);
    k_gui_draw(w.gui);
    if (map_open) ui_util_restore_windows(w.gui);
    combat_hud_draw_status_tooltip(&w.win.hud);
    inventory_ui_draw(&w.win.inventory);
    trade_ui_draw(&w.win.trade);
    if (prof) {
        g_profile_acc.hud_kgui_us += (al_get_time() - kgui_start) * 1e6;
        g_profile_acc.hud_kgui_draws += g_draw_calls - kgui_before;
    }
    tutorial_hud_draw_pointer(&g_tutorial_hud);
    {
        float hw, hh;
        projection(&hw, &hh);
        combat_hud_draw_world_text(w.s->font, static_cast<float>(dt), hw, hh, cam.zoom);
    }
    if (g_session.moderator && local)
        landmark_labels_draw(w.s->font, static_cast<int>(floorf(local->x / 32)), static_cast<int>(floorf(local->y / 32)),
                             cam.zoom);
    draw_overlay(w, now);
    debug_overlay_draw(&w.win.debug_overlay);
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

/* ------------------------------------------------------------------ crafting, quests, spells, skills */

/* The windows' event and send steps after the consuming chain; the trainer shops get the gold and
   level they judge a purchase by first. */
void progress_windows_pump(WorldWindows &v, const ALLEGRO_EVENT *ev, NETWORK *conn) {
    skillbook_ui_process_event(&v.skillbook, ev, conn);
    crafting_ui_process_event(&v.crafting, ev, conn);
    quest_ui_send_pending(&v.quests, ev, conn);
    spellbook_ui_process_event(&v.spellbook, ev);
    if (!conn) return;
    v.spell_shop.gold = v.skill_shop.gold = inventory_gold(&v.inventory.bag);
    v.spell_shop.player_level = v.skill_shop.player_level = v.inventory.level;
    spell_shop_ui_send_pending(&v.spell_shop, conn);
    skill_shop_ui_send_pending(&v.skill_shop, conn);
}

void progress_windows_set_display_size(WorldWindows &v, int width, int height) {
    chest_loot_ui_set_display_size(&v.chest_loot, width, height);
    crafting_ui_set_display_size(&v.crafting, width, height);
    quest_ui_set_display_size(&v.quests, width, height);
    spellbook_ui_set_display_size(&v.spellbook, width, height);
    skillbook_ui_set_display_size(&v.skillbook, width, height);
    spell_shop_ui_set_display_size(&v.spell_shop, width, height);
    skill_shop_ui_set_display_size(&v.skill_shop, width, height);
}

void handle_resize(World &w) {
    ALLEGRO_DISPLAY *display = w.s->display;
    al_acknowledge_resize(display);
    int vw = w.width, vh = w.height;
    render_scale_update(display, &vw, &vh);
    render_scale_apply(display);
    k_gui_set_display_size(w.gui, static_cast<float>(vw), static_cast<float>(vh));
    inventory_ui_set_display_size(&w.win.inventory, vw, vh);
    shortcut_ui_set_display_size(&w.win.key_bindings, vw, vh);
    help_ui_set_display_size(&w.win.help, vw, vh);
    trade_ui_set_display_size(&w.win.trade, vw, vh);
    chat_ui_set_display_size(&w.win.chat, vw, vh);
    shop_ui_set_display_size(&w.win.shop, vw, vh);
    party_ui_set_display_size(&w.win.party, vw, vh);
    friends_ui_set_display_size(&w.win.friends, vw, vh);
    context_menu_set_display_size(&w.win.context_menu, vw, vh);
    hotbar_ui_resize(&w.win.hotbar, vw, vh);
    combat_hud_resize(&w.win.hud, vw, vh);
    stat_ui_set_display_size(&w.win.stats, vw, vh);
    tutorial_hud_resize(&g_tutorial_hud, vw, vh);
    minimap_resize(&w.win.minimap, w.width, w.height, vw, vh);
    compass_resize(&w.win.compass, w.width, w.height, vw, vh);
    debug_overlay_resize(&w.win.debug_overlay, w.width, w.height, vw, vh);
    progress_windows_set_display_size(w.win, vw, vh);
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

void open_member_menu(World &w) {
    int eid = -1;
    float x = 0, y = 0;
    if (!party_ui_take_member_click(&w.win.party, &eid, &x, &y)) return;
    ContextMenuTarget t{};
    world_entity_menu_target(&w.win, w.input.entity_id, eid, &t);
    if (!t.name[0]) snprintf(t.name, sizeof t.name, "%s", loc_get_or("ui.notice.party_member_fallback", "Party member"));
    t.kind = CTX_TARGET_PARTY_MEMBER;
    t.eid = eid;
    t.extra = -1;
    t.is_leader = w.win.party.in_party && w.win.party.leader_eid == w.input.entity_id;
    context_menu_show(&w.win.context_menu, &t, x, y);
}

/* Examine from the menu: a ground item's name at its tile, an entity's name (a monster's with its
   hit points) over it. */
void examine_target(const ContextMenuTarget &t) {
    constexpr float kSec = 3.0f;
    char text[160];
    if (t.kind == CTX_TARGET_GROUND_ITEM) {
        snprintf(text, sizeof text, "%s", t.name);
        combat_hud_say_at(t.tile_x + 0.5f, t.tile_y + 0.5f, 0.0f, text, kSec, 220, 200, 140);
        return;
    }
    if (t.eid < 0) return;
    const ClientEntity *e = entity_manager_get(t.eid);
    if (e && e->kind == 1)
        snprintf(text, sizeof text, "%s (HP %d/%d)", t.name, e->hp, e->max_hp);
    else
        snprintf(text, sizeof text, "%s", t.name);
    combat_hud_say(t.eid, text, kSec, 255, 255, 255);
}

/* The chosen action of the context menu. */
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
        case CTX_ACTION_TRADE: trade_ui_send_request(&w.win.trade, conn, t.eid); break;
        case CTX_ACTION_WHISPER: chat_ui_start_tell(&w.win.chat, t.name); break;
        case CTX_ACTION_EXAMINE: examine_target(t); break;
        case CTX_ACTION_ATTACK:
            target_select_set(t.eid);
            send_ints(MSG_ATTACK_TARGET, {t.eid, t.kind != CTX_TARGET_ENEMY ? 1 : 0});
            break;
        case CTX_ACTION_TALK:
            target_select_set(t.eid);
            send_ints(MSG_TALK, {t.eid});
            break;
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

void refresh_commands(World &w) {
    WorldInput &c = w.cmd;
    c.connection = g_session.connection;
    c.local_eid = w.input.entity_id;
    c.shift = shift_key_down();
    c.now = al_get_time();
    c.width = w.width, c.height = w.height;
    c.shortcuts = &w.shortcuts;
    c.win = &w.win;
    c.camera = w.camera;
    c.display = w.s->display;
}

/* A shown text field has the keyboard and takes that key (Escape is never kept from the game). The
   chat's input line is not one of them: the toolkit's Tab can move the focus there while the chat
   is not typing, and the chat keeps its own typing state for the key commands. */
bool typing_in_text_field(World &w, int keycode) {
    K_GUI_CTX *gui = w.gui;
    if (!gui || keycode == ALLEGRO_KEY_ESCAPE || !k_gui_focus_takes_key(gui, keycode)) return false;
    const int focus_id = k_gui_get_focus(gui);
    const K_GUI_WIDGET *focus = k_gui_get_widget(gui, focus_id);
    return focus && focus->type == K_GUI_KIND_TEXTAREA && focus_id != w.win.chat.input_field;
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
    /* While a chat line is typed its Enter sends the line: no window's Enter button (a trade
       request's Accept) may take it first. */
    const bool chat_enter = w.win.chat.typing && ev.type == ALLEGRO_EVENT_KEY_DOWN &&
                            (ev.keyboard.keycode == ALLEGRO_KEY_ENTER || ev.keyboard.keycode == ALLEGRO_KEY_PAD_ENTER);
    const int gui_consumed = chat_enter ? 0 : k_gui_process_event(w.gui, &copy);
    if (map_open) ui_util_restore_windows(w.gui);
    if (tutorial_hud_process_event(&g_tutorial_hud, &ev, g_session.connection)) return true;
    if (g_reconnect.exit_requested) {
        g_reconnect.exit_requested = 0;
        return false;
    }
    const int menu_consumed = context_menu_process_event(&w.win.context_menu, &ev);
    /* A key-down the toolkit took (a button's shortcut, such as Enter on a quest offer) arrives
       again as a typed character; the chat must not read that Enter as its own. */
    if (ev.type == ALLEGRO_EVENT_KEY_DOWN) w.key_taken_by_gui = gui_consumed ? ev.keyboard.keycode : 0;
    const bool char_of_taken_key = ev.type == ALLEGRO_EVENT_KEY_CHAR && w.key_taken_by_gui &&
                                   ev.keyboard.keycode == w.key_taken_by_gui && !w.win.chat.typing;
    /* The consuming chain's last window, then what it reports and the request pumps. */
    ALLEGRO_EVENT chain = ev;
    /* Help takes every key while shown but its own binding, which the key commands use to close it. */
    if (!shortcut_manager_match(&w.shortcuts, SC_HELP, &ev) && help_ui_process_event(&w.win.help, &chain)) return true;
    chain = ev;
    /* The key-binding window takes every key while open, the chat's Enter included. */
    if (shortcut_ui_process_event(&w.win.key_bindings, &chain)) return true;
    chain = ev;
    if (!char_of_taken_key && chat_ui_process_event(&w.win.chat, &chain, g_session.connection)) return true;
    chain = ev;
    if (world_map_process_event(&w.win.world_map, &chain)) return true;
    chain = ev;
    if (friends_ui_process_event(&w.win.friends, &chain)) {
        open_friend_menu(w);
        return true;
    }
    chain = ev;
    if (shop_ui_process_event(&w.win.shop, &chain)) return true;
    chain = ev;
    if (chest_loot_ui_process_event(&w.win.chest_loot, &chain)) return true;
    chain = ev;
    if (spell_shop_ui_process_event(&w.win.spell_shop, &chain)) return true;
    chain = ev;
    if (skill_shop_ui_process_event(&w.win.skill_shop, &chain)) return true;
    chain = ev;
    if (inventory_ui_process_event(&w.win.inventory, &chain)) return true;
    progress_windows_pump(w.win, &chain, g_session.connection);
    if (w.win.inventory.just_opened) {
        if (g_session.connection && tutorial_step == kTutorialOpenInventoryStep) send_ints(MSG_TUTORIAL_PROGRESS, {1});
        w.win.inventory.just_opened = 0;
    }
    mod_ui_send_pending(&g_mod_ui, g_session.connection);
    chain = ev;
    const int trade_took = trade_ui_process_event(&w.win.trade, &chain); /* Escape cancels an open trade */
    trade_ui_send_pending(&w.win.trade, g_session.connection);
    if (trade_took) return true;
    party_ui_process_event(&w.win.party, &ev, g_session.connection);
    open_member_menu(w);
    friends_ui_send_pending(&w.win.friends, g_session.connection);
    ContextMenuResult chosen;
    if (context_menu_take_action(&w.win.context_menu, &chosen) && g_session.connection) carry_out(w, chosen);
    hotbar_ui_send_assign(&w.win.hotbar, g_session.connection);
    if (NETWORK *conn = g_session.connection) {
        inventory_ui_send_pending(&w.win.inventory, conn);
        w.win.shop.bag = &w.win.inventory.bag;
        shop_ui_send_pending(&w.win.shop, conn);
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
        case GAME_MENU_KEY_BINDINGS:
            if (!shortcut_ui_is_open(&w.win.key_bindings)) shortcut_ui_toggle(&w.win.key_bindings);
            return true;
        case GAME_MENU_SOUND:
            sound_ui_show(&w.win.sound, w.width, w.height);
            return true;
        case GAME_MENU_INTERFACE:
            interface_ui_set_account_name(&w.win.interface_settings, g_session.account);
            interface_ui_show(&w.win.interface_settings, w.width, w.height);
            return true;
        case GAME_MENU_DISPLAY:
            display_ui_show(&w.win.display_settings, w.width, w.height);
            return true;
        default:
            return true;
    }
    if (sound_ui_close_requested(&w.win.sound)) sound_ui_hide(&w.win.sound);
    interface_ui_apply_pending(&w.win.interface_settings);
    if (interface_ui_close_requested(&w.win.interface_settings)) interface_ui_hide(&w.win.interface_settings);
    if (display_ui_close_requested(&w.win.display_settings)) display_ui_hide(&w.win.display_settings);
    /* While the Game Menu is open only Escape reaches the key commands, which close it again; while
       a settings window is open nothing but timers, resizes and close requests goes on. */
    const bool settings_open = sound_ui_is_open(&w.win.sound) || interface_ui_is_open(&w.win.interface_settings) ||
                               display_ui_is_open(&w.win.display_settings);
    if (settings_open && ev.type != ALLEGRO_EVENT_DISPLAY_RESIZE && ev.type != ALLEGRO_EVENT_DISPLAY_CLOSE &&
        ev.type != ALLEGRO_EVENT_TIMER)
        return true;
    if (exit_confirm_is_open(&w.win.game_menu) && ev.type != ALLEGRO_EVENT_DISPLAY_RESIZE &&
        ev.type != ALLEGRO_EVENT_DISPLAY_CLOSE && ev.type != ALLEGRO_EVENT_TIMER &&
        !(ev.type == ALLEGRO_EVENT_KEY_DOWN && ev.keyboard.keycode == ALLEGRO_KEY_ESCAPE))
        return true;
    refresh_commands(w);
    const int consumed = gui_consumed || menu_consumed;
    switch (ev.type) {
        case ALLEGRO_EVENT_KEY_DOWN:
            /* Keys typed into a text field (the moderation's reason and filters, the editor's
               values) are the field's: no key command, but Escape. */
            if (!typing_in_text_field(w, ev.keyboard.keycode)) world_key_down(&w.cmd, &ev);
            break;
        case ALLEGRO_EVENT_KEY_UP:
            world_key_up(&w.cmd, &ev);
            break;
        case ALLEGRO_EVENT_MOUSE_AXES:
            world_pointer_move(&w.cmd, &ev, consumed);
            break;
        case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
            world_pointer_press(&w.cmd, &ev, consumed);
            break;
        case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
            if (ev.mouse.button == 3) w.cmd.drag_active = 0;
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
    screenshot_wait_writers(SCREENSHOT_SHUTDOWN_WAIT_MS);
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
    tutorial_hud_hide(&g_tutorial_hud);
    k_gui_destroy_ctx(&w.gui);
    compass_clear(&w.win.compass);
    debug_overlay_reset(&w.win.debug_overlay);
    client_audio_exit();
    particles_free();
    ground_item_render_shutdown();
    map_renderer_shutdown();
    k_iso_camera_free(&w.camera);
    entity_manager_shutdown();
    for (AnimSet &set : w.sets) sprite_free_animset(&set);
    sprite_caches_clear();
    spell_effects_clear();
    weapon_defs_clear();
    clothes_defs_clear();
    landmark_catalogue_clear();
    loading_screen_free();
    asset_fetch_shutdown();
    asset_resolve_report();
    lazy_fetch_report();
    asset_resolve_set_listed_check(nullptr, nullptr);
    k_clock_sync_delete(&w.clock);
    lazy_fetch_set_connection(nullptr);
    if (g_session.connection) netw_close(&g_session.connection);
    g_session.connection = nullptr;
    client_session_forget_password(&g_session);
    world_buffer_free();
    free(w.items);
    w.items = nullptr;
    free(w.records);
    w.records = nullptr;
    entity_hit_records_clear();
    entity_draw_shutdown();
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
    particles_init();
    particles_load_defs();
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
    ground_item_render_init();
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
    w.records = static_cast<EntityDrawRecord *>(calloc(ENTITY_MAX, sizeof(EntityDrawRecord)));
    if (!w.gui || !w.camera || !w.items || !w.records) {
        k_log(LOG_ERR, "world: out of memory while entering the world");
        shutdown_world(w);
        return 1;
    }
    k_gui_set_display_size(w.gui, static_cast<float>(w.width), static_cast<float>(w.height));
    shortcut_manager_init(&w.shortcuts);
    shortcut_manager_load(&w.shortcuts, SHORTCUT_FILE_PATH);
    shortcut_manager_set_moderator(&w.shortcuts, g_session.moderator);
    target_select_init();
    projectiles_clear();
    action_state_reset(&g_action_state);
    w.cmd.smooth_height = map_renderer_get_smooth_height();
    w.cmd.tile_picker_on = g_client_config.admin_overlay_tile_picker;
    w.cmd.entity_overlay_on = g_client_config.admin_overlay_entity_sprite;
    int *display_hooks[DISPLAY_UI_HOOKS] = {};
    display_hooks[DISPLAY_UI_HOOK_TILE_PICKER] = &w.cmd.tile_picker_on;
    display_hooks[DISPLAY_UI_HOOK_ENTITY_OVERLAY] = &w.cmd.entity_overlay_on;
    world_windows_create(&w.win, w.gui, screens->font, w.width, w.height, &w.shortcuts);
    interface_ui_set_account_name(&w.win.interface_settings, g_session.account);
    display_ui_set_hooks(&w.win.display_settings, display_hooks);
    tutorial_hud_init(&g_tutorial_hud, w.gui, screens->font, w.width, w.height);
    if (tutorial_step) tutorial_hud_set_step(&g_tutorial_hud, tutorial_step);
    /* The party window only knows the local player once it has been made: the id goes in after. */
    party_ui_set_local_eid(&w.win.party, g_session.local_eid);
    trade_ui_set_local_eid(&w.win.trade, g_session.local_eid);
    chat_ui_set_player_name(&w.win.chat, g_session.account);
    minimap_set_bounds(&w.win.minimap, m.chunk_grid_w, m.chunk_grid_h, m.origin_cx, m.origin_cy);
    minimap_mark_explored(&w.win.minimap, m.spawn_cx, m.spawn_cy);
    build_pvp_indicator(w);
    client_theme_apply(w.gui, g_client_config.theme);
    client_gui_capture_defaults(w.gui);
    client_gui_load(g_session.account, w.gui);
    w.win.hotbar.visible = 1;
    reconnect_reset();
    lazy_fetch_set_connection(g_session.connection);

    w.last_music_tx = m.spawn_tile_x, w.last_music_ty = m.spawn_tile_y;
    w.cmd.camera_follow = 1;
    w.cmd.zoom_target = w.camera->zoom;
    if (g_client_config.skip_asset_prewarm)
        k_log(LOG_INFO, "sprite_prewarm: skipped (skip_asset_prewarm=1 in config); first-touch sprite loads will happen in-session");
    else
        sprite_prewarm_all();
    if (g_client_config.render_taa) taa_apply_filter_to_all_sprites(1);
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
