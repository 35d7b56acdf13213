/* Entering the world, the game loop and the shutdown that frees what entry made. */
#include "world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "action_state.h"
#include "arrow.h"
#include "asset_fetch.h"
#include "asset_resolve.h"
#include "client_theme.h"
#include "clothes.h"
#include "combat_messages.h"
#include "config.h"
#include "connection.h"
#include "entity_draw.h"
#include "game_rules.h"
#include "ground_item_render.h"
#include "gui_persist.h"
#include "icon_cache.h"
#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "k_network_close.h"
#include "landmark_catalogue.h"
#include "lighting.h"
#include "loading_screen.h"
#include "localization.h"
#include "music.h"
#include "npc_def.h"
#include "particles.h"
#include "potion.h"
#include "profile.h"
#include "quest_def.h"
#include "recipe.h"
#include "reconnect.h"
#include "render/map_renderer.h"
#include "render/taa.h"
#include "screenshot.h"
#include "scroll.h"
#include "session.h"
#include "sfx.h"
#include "skill_def.h"
#include "spell.h"
#include "sprite.h"
#include "sprite_cache.h"
#include "startup.h"
#include "state/entity_manager.h"
#include "state/entity_motion.h"
#include "target_select.h"
#include "tutorial_hud.h"
#include "weapon.h"
#include "world_frame.h"
#include "world_route.h"
#include "world_state.h"

namespace {

/* ------------------------------------------------------------------ entry */

bool load_base_sprites(World &w) {
    // Both paths start as empty strings, and the loop below reads an empty path as a directory
    // that was not found: the set then counts as 0 loaded without the loader being called.
    char players[512] = "", clothes[512] = "";
    asset_resolve_dir_fallback("players/man", players, sizeof players);
    asset_resolve_dir_fallback("clothes/man/base-cloth", clothes, sizeof clothes);
    struct Step {
        PlayerBaseSet set;
        const char *dir, *prefix, *notice;
    };
    // Only the two walk rows are required, and they carry no notice because a failure of either
    // returns before the notice is logged. A row added without a notice needs such an early return
    // too, or "%s" would be given a null pointer.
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
        // One loaded direction is enough for a set to pass, so a set that is only partly there
        // raises no notice.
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

// Every table is filled before the map and the windows are made. No result here stops the entry:
// even an empty NPC table only costs a warning.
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

void load_map_meta(World &w) {
    // Cleared before the load and again after a failed one, so neither the previous map's values
    // nor half-read ones remain. A failure does not end the entry, which goes on with the default
    // record.
    w.game.world.map_meta = MapMeta{};
    char dir[512], path[512];
    /* The name came from the server: the resolver's gate refuses one that would leave the tree. */
    const bool safe = asset_path_is_safe(g_session.map_name) != 0;
    snprintf(dir, sizeof dir, "maps/%s", g_session.map_name);
    // The order of the tests matters: an unsafe name stops at the first, before it reaches the
    // resolver or the file loader.
    if (!safe || !asset_resolve_dir(dir, path, sizeof path) || !map_load_meta(path, &w.game.world.map_meta)) {
        k_log(LOG_ERR, "Failed to load map metadata for '%s'", g_session.map_name);
        w.game.world.map_meta = MapMeta{};
    }
    // This runs after a failed load as well, so the renderer is given the default record instead
    // of keeping an earlier map's.
    map_renderer_set_meta(&w.game.world.map_meta);
}

// Asks for the chunks around the spawn, from the server when there is a connection and otherwise
// from the local asset tree. With neither a connection nor a usable map name, nothing is
// requested.
void request_first_chunks(const World &w, int scx, int scy) {
    int chunks[WORLD_FIRST_CHUNKS_MAX][2];
    const int n = world_first_chunks(&w.game.world.map_meta, scx, scy, chunks);
    char local_dir[512] = "";
    const bool safe = asset_path_is_safe(g_session.map_name) != 0;
    // local_dir doubles as the flag for local loading: it stays empty when connected or when the
    // name is unsafe. A root of "data" and a map "north" give "data/maps/north". The connected
    // branch needs no such test, as there the name is only sent, not opened as a path.
    if (!g_session.connection && safe) snprintf(local_dir, sizeof local_dir, "%s/maps/%s", g_session.asset_root, g_session.map_name);
    for (int i = 0; i < n; ++i) {
        if (g_session.connection)
            map_renderer_request_chunk(g_session.connection, g_session.map_name, chunks[i][0], chunks[i][1]);
        else if (local_dir[0])
            map_renderer_load_chunk_local(local_dir, chunks[i][0], chunks[i][1]);
    }
}

void build_pvp_indicator(World &w) {
    // The x place is counted from the right edge: at a width of 1920 the window starts at 1880
    // and, being 32 wide, ends 8 pixels short of the edge.
    w.pvp_window = k_gui_add_window(w.gui, "PvP Zone", w.width - 40.0f, 88, 32, 32);
    // Set before the early return, so that a failed window leaves a definite "no image" id and not
    // the zero of a cleared record, which could name a real widget.
    w.pvp_image = -1;
    if (w.pvp_window < 0) return;
    k_gui_window_set_flags(w.gui, w.pvp_window, K_GUI_WFLAG_NO_TITLEBAR);
    k_gui_window_set_zorder(w.gui, w.pvp_window, K_GUI_ZORDER_FIXED, 0);
    K_GUI_WINDOW *win = k_gui_get_window(w.gui, w.pvp_window);
    // Alpha 0 leaves the window's own background undrawn, so only the image shows over the world.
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
    // An unset variable means no drift, and so does text that does not start with a number, for
    // which strtof gives 0.
    w.drift_x = dx ? strtof(dx, nullptr) : 0.0f;
    w.drift_y = dy ? strtof(dy, nullptr) : 0.0f;
    w.shot_count = 0;
    const char *frames = getenv("KESTOVA_SCREENSHOT_FRAME");
    // Reads a comma-separated list: "10,20,30" gives three frames and a trailing comma is
    // harmless. Parsing stops at the first thing that is no number, so "10,,20" gives only 10, and
    // at any separator other than a comma, so "10 20" does too. Entries past
    // WORLD_SCREENSHOT_FRAMES_MAX are ignored.
    for (const char *p = frames; p && *p && w.shot_count < WORLD_SCREENSHOT_FRAMES_MAX;) {
        char *end = nullptr;
        const long v = strtol(p, &end, 10);
        if (end == p) break;
        w.shot_frames[w.shot_count] = static_cast<int>(v);
        w.shot_taken[w.shot_count++] = false;
        p = *end == ',' ? end + 1 : end;
        if (*end != ',') break;
    }
}

/* ------------------------------------------------------------------ loop */

void run_loop(World &w) {
    // The loop routes an event before it first waits for one, so it starts with a made-up resize
    // event whose other fields are all zero.
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_DISPLAY_RESIZE;
    bool running = true;
    while (running) {
        running = world_route_event(&w, &ev) != 0;
        // A frame is drawn only once the queue is empty, so a backlog of events is worked off
        // first and several redraw requests become one frame. The flag is cleared before the call,
        // so a request raised while drawing is kept for the next pass.
        if (w.redraw_pending && al_is_event_queue_empty(w.program->queue)) {
            w.redraw_pending = false;
            world_frame(&w);
        }
        if (w.capture_full) running = false;
        /* A stop signal leaves as the Game Menu's Exit Game does. */
        if (running && client_stop_requested()) {
            // Reached only while the loop is still running: when routing has already ended it, no
            // logout is sent from here.
            client_send_logout(g_session.connection);
            running = false;
        }
        if (!running) break;
        // This blocks, so a stop request that comes in meanwhile is noticed on the pass after the
        // next event.
        al_wait_for_event(w.program->queue, &ev);
    }
}

/* ------------------------------------------------------------------ shutdown */

/* status: what the program ends with should the rest of its end not return. */
void shutdown_world(World &w, int status) {
    // An entry that ran out of memory also ends here, before its windows were made and with some
    // pointers still NULL; a step added to this function has to cope with that. The statistics are
    // written first because they are read from the entity manager, which is shut down further on.
    if (profile_enabled()) {
        profile_dump();
        entity_manager_print_motion_stats();
    }
    client_log_exiting();
    /* A stop has its time bound: a picture cut short there leaves only its new file, which the
       next start removes. */
    screenshot_wait_writers(client_stop_requested() ? CLIENT_STOP_SCREENSHOT_WAIT_MS : SCREENSHOT_SHUTDOWN_WAIT_MS);
    ALLEGRO_DISPLAY *display = w.program->display;
    const int flags = al_get_display_flags(display);
    g_client_config.fullscreen = (flags & ALLEGRO_FULLSCREEN_WINDOW) != 0;
    g_client_config.maximized = (flags & ALLEGRO_MAXIMIZED) != 0;
    // Size and place are taken only from an ordinary window. After a session that ends fullscreen
    // or maximized the stored values stay, so the next ordinary window gets its earlier size back.
    if (!g_client_config.fullscreen && !g_client_config.maximized) {
        g_client_config.screen_w = al_get_display_width(display);
        g_client_config.screen_h = al_get_display_height(display);
        int x = -1, y = -1;
        al_get_window_position(display, &x, &y);
        // The pair is stored whole or not at all: a place of (-8, 30) leaves both earlier
        // coordinates as they were.
        if (x >= 0 && y >= 0) g_client_config.screen_x = x, g_client_config.screen_y = y;
    }
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
    window_fit_unplace_band(&w.fit, w.gui); /* the layout keeps their own places, not the hint's */
    client_gui_save(g_session.account, w.gui);
    // Armed only after the configuration and the layout are saved, so the time limit covers the
    // freeing below and cannot cut a save short.
    if (w.program->bounded_end) client_exit_bound_arm(status);
    reconnect_shutdown(&w.game.reconnect);
    world_windows_free(&w.win);
    // The inventory window was given this font, so it goes after the windows are freed.
    if (w.name_font) al_destroy_font(w.name_font);
    w.name_font = nullptr;
    icon_cache_clear(); /* after the windows that show icons, before their context */
    k_gui_destroy_ctx(&w.gui);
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
    // The entity manager was handed this clock at entry, so the clock outlives it and is deleted
    // only after its shutdown.
    k_clock_sync_delete(&w.clock);
    // The lazy fetcher lets go of the connection before it is closed, so it is never left holding
    // a closed one.
    lazy_fetch_set_connection(nullptr);
    if (g_session.connection) netw_close(&g_session.connection);
    g_session.connection = nullptr;
    client_session_forget_password(&g_session);
    world_buffer_free();
    // free accepts NULL, so both arrays may be missing here after an entry that ran out of memory.
    free(w.items);
    w.items = nullptr;
    free(w.records);
    w.records = nullptr;
    entity_hit_records_clear();
    entity_draw_shutdown();
}

}  // namespace

// The steps depend on one another: the game state is entered before the modules use it, the map is
// read before the spawn is worked out, the GUI context exists before the windows, and the saved
// layout is applied once the windows stand. A failure after the context is made is undone by
// shutdown_world, so the caller must not close the world again.
int client_world_open(World *world, WorldProgram *program) {
    if (!world || !program) return FALSE;
    World &w = *world;
    game_state_reset(&w.game);
    game_state_enter(&w.game);
    w.program = program;
    w.width = program->virtual_w, w.height = program->virtual_h;
    // Milliseconds per logic tick: 50 ticks a second give 20.0. The double numerator keeps the
    // fraction, so 60 gives about 16.67 and not 16.
    w.tick_ms = 1000.0 / g_client_config.logic_fps;
    w.last_music_tx = w.last_music_ty = -1;
    w.asset_generation = asset_resolve_generation();

    al_set_mouse_xy(program->display, w.width / 2, w.height / 2);
    loading_overlay_begin("Entering world...", 1);
    w.entry_time = k_gui_now();
    w.next_diag = w.entry_time + 1.0;

    w.clock = k_clock_sync_new();
    entity_manager_init();
    entity_manager_set_clock_sync(w.clock);
    entity_manager_set_emitter_hooks(particles_entity_emitter_hooks());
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
        game_state_enter(nullptr);
        return FALSE;
    }
    load_definitions();
    ground_item_render_init();
    lighting_init();
    // The configured lift applies only with sRGB rendering; otherwise 1.0 is passed, whatever the
    // configuration holds.
    lighting_set_ambient_lift(g_client_config.render_srgb ? g_client_config.render_srgb_ambient_lift : 1.0f);

    map_renderer_init();
    load_map_meta(w);
    w.camera = k_iso_camera_new(ZOOM_MIN, ZOOM_MAX);
    const MapMeta &m = w.game.world.map_meta;
    // The spawn is stored as a chunk and a tile within it, while entities use tiles counted over
    // the whole map. Were a chunk 32 tiles wide, chunk 3 and tile 5 would give 3 * 32 + 5 = 101.
    const int spawn_tx = m.spawn_cx * MAP_CHUNK_SIZE + m.spawn_tile_x;
    const int spawn_ty = m.spawn_cy * MAP_CHUNK_SIZE + m.spawn_tile_y;
    // A negative facing means the map sets none, and direction 4 is used.
    const int facing = m.spawn_facing >= 0 ? m.spawn_facing : 4;
    // The entity and the input state get the same tile and facing, so both start from one place.
    // Without a local id neither is placed, but the camera still goes to the spawn.
    if (g_session.local_eid >= 0) {
        entity_manager_register_local(g_session.local_eid, static_cast<float>(spawn_tx), static_cast<float>(spawn_ty),
                                      facing);
        if (ClientEntity *e = entity_manager_get(g_session.local_eid)) e->z = m.spawn_z;
        client_input_set_position(&w.input, static_cast<float>(spawn_tx), static_cast<float>(spawn_ty), facing);
    }
    float px = 0, py = 0;
    map_renderer_tile_to_pixel(static_cast<float>(spawn_tx), static_cast<float>(spawn_ty), 0, &px, &py);
    if (w.camera) k_iso_camera_center_on(w.camera, px, py, w.width, w.height);
    // The centre is set before any chunk is asked for, because the cache measures from it which
    // chunks may be evicted.
    map_renderer_set_center(m.spawn_cx, m.spawn_cy);
    request_first_chunks(w, m.spawn_cx, m.spawn_cy);

    w.gui = k_gui_new_ctx(program->font);
    w.items = static_cast<IsoDrawItem *>(calloc(WORLD_DRAW_ITEMS_MAX, sizeof(IsoDrawItem)));
    w.records = static_cast<EntityDrawRecord *>(calloc(ENTITY_MAX, sizeof(EntityDrawRecord)));
    // All four are checked together, before the first step that uses them unguarded. The status 1
    // is what the program ends with if the shutdown itself does not return.
    if (!w.gui || !w.camera || !w.items || !w.records) {
        k_log(LOG_ERR, "world: out of memory while entering the world");
        shutdown_world(w, 1);
        game_state_enter(nullptr);
        return FALSE;
    }
    shortcut_manager_init(&w.shortcuts);
    shortcut_manager_load(&w.shortcuts, SHORTCUT_FILE_PATH);
    shortcut_manager_set_moderator(&w.shortcuts, g_session.moderator);
    target_select_init();
    projectiles_clear();
    action_state_reset(&w.game.action);
    w.cmd.smooth_height = map_renderer_get_smooth_height();
    w.cmd.tile_picker_on = g_client_config.admin_overlay_tile_picker;
    w.cmd.entity_overlay_on = g_client_config.admin_overlay_entity_sprite;
    // The hooks point at the flags in w.cmd, so the display settings and the rest of the client
    // work on the same two values. Hooks not set here stay NULL.
    int *display_hooks[DISPLAY_UI_HOOKS] = {};
    display_hooks[DISPLAY_UI_HOOK_TILE_PICKER] = &w.cmd.tile_picker_on;
    display_hooks[DISPLAY_UI_HOOK_ENTITY_OVERLAY] = &w.cmd.entity_overlay_on;
    const WindowEnv env = {w.gui, program->font, w.width, w.height, &w.shortcuts};
    world_windows_create(&w.win, &env);
    /* No HUD panel hides under the tutorial's hint strip or its arrow: the target frame stands
       below them, and the strip clear of the frame's status row when it makes way for a window. */
    window_fit_set_band(&w.fit, &g_tutorial_hud.window, &g_tutorial_hud.reach_below);
    window_fit_set_reach(&w.fit, &w.win.hud.target_window, COMBAT_HUD_ROW_BELOW);
    interface_ui_set_account_name(&w.win.interface_settings, g_session.account);
    w.name_font = client_load_ui_font(std::max(WORLD_NAME_FONT_MIN, g_client_config.font_size - WORLD_NAME_FONT_LESS));
    inventory_ui_set_name_font(&w.win.inventory, w.name_font);
    /* The party window only knows the local player once it has been made: the id goes in after. */
    party_ui_set_local_eid(&w.win.party, g_session.local_eid);
    trade_ui_set_local_eid(&w.win.trade, g_session.local_eid);
    chat_ui_set_player_name(&w.win.chat, g_session.account);
    minimap_set_bounds(&w.win.minimap, m.chunk_grid_w, m.chunk_grid_h, m.origin_cx, m.origin_cy);
    minimap_mark_explored(&w.win.minimap, m.spawn_cx, m.spawn_cy);
    build_pvp_indicator(w);
    client_theme_apply(w.gui, g_client_config.theme);
    /* Every window is built before the context learns the display size: the defaults recorded
       next are the positions the windows were made at, and the saved layout is applied over them. */
    k_gui_set_display_size(w.gui, static_cast<float>(w.width), static_cast<float>(w.height));
    client_gui_capture_defaults(w.gui);
    client_gui_load(g_session.account, w.gui);
    // Set after the saved layout is loaded, so no layout can leave the hotbar hidden.
    w.win.hotbar.visible = 1;
    debug_overlay_sync_visible(&w.win.debug_overlay);
    reconnect_reset(&w.game.reconnect);
    lazy_fetch_set_connection(g_session.connection);

    display_ui_set_hooks(&w.win.display_settings, display_hooks);
    // These are tiles within the spawn chunk, the same pair the music lookup below uses, and
    // replace the -1 that stood for no tile yet.
    w.last_music_tx = m.spawn_tile_x, w.last_music_ty = m.spawn_tile_y;
    w.cmd.camera_follow = 1;
    // The target starts at the camera's present zoom, so there is no zoom change pending on the
    // first frame.
    w.cmd.zoom_target = w.camera->zoom;
    if (g_client_config.skip_asset_prewarm) {
        k_log(LOG_INFO, "sprite_prewarm: skipped (skip_asset_prewarm=1 in config); first-touch sprite loads will happen in-session");
    } else {
        LoadingProgressTarget progress = {program->display, program->font, w.width, w.height};
        sprite_prewarm_all_with_progress(loading_progress_draw, &progress);
    }
    // This comes after the prewarm so that the sprites loaded there get the filter too.
    taa_apply_filter_to_all_sprites(g_client_config.render_taa);
    read_profile_env(w);

    // Loading can take long enough for timer events to pile up. Stopping the timers, emptying the
    // queue and starting them again keeps the loop from beginning with a burst of overdue ticks;
    // input made during loading is dropped with them.
    al_stop_timer(program->logic_timer);
    al_stop_timer(program->redraw_timer);
    al_flush_event_queue(program->queue);
    al_start_timer(program->logic_timer);
    al_start_timer(program->redraw_timer);
    if (const char *track = map_renderer_music_at(m.spawn_cx, m.spawn_cy, m.spawn_tile_x, m.spawn_tile_y))
        music_start(track, 1);
    // Recording starts last, so the time spent loading does not count in the samples.
    profile_start_recording();
    entity_manager_reset_motion_stats();

    return TRUE;
}

void client_world_close(World *world) {
    if (!world) return;
    // The game state is let go only after the shutdown, as the modules may still reach it while
    // they are being freed.
    shutdown_world(*world, 0);
    game_state_enter(nullptr);
}

int client_enter_world(WorldProgram *program) {
    /* The loop's record, large enough to live on the heap; its game part is what the modules
       reach until the loop leaves. */
    const std::unique_ptr<World> owned(new World{});
    // A failed entry has already undone itself, so it returns without client_world_close.
    if (!client_world_open(owned.get(), program)) return 1;
    run_loop(*owned);
    client_world_close(owned.get());
    profile_free(); /* the samples, and the profiling password overwritten */
    return 0;
}
