/* One frame of the game: the update step (entity display positions, the travel check, zoom,
   camera follow and clamp, chunk streaming, the asset settle, the minimap, music and the draw
   list) and then the drawing (the world pass into the world buffer, the screen pass of the HUD,
   the windows and the overlays, and the flip). */
#include "world_frame.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "action_state.h"
#include "asset_fetch.h"
#include "asset_resolve.h"
#include "camera_snap.h"
#include "combat_messages.h"
#include "config.h"
#include "entity_draw.h"
#include "game_rules.h"
#include "gl_draw_tap.h"
#include "ground_item_render.h"
#include "icon_cache.h"
#include "iso_pick.h"
#include "gui_persist.h"
#include "k_gui_draw.h"
#include "k_gui_ops.h"
#include "k_gui_text.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "landmark_labels.h"
#include "loading_screen.h"
#include "mod_ui.h"
#include "music.h"
#include "particles.h"
#include "profile.h"
#include "render/gl_submit.h"
#include "render/map_renderer.h"
#include "render/msaa_fbo.h"
#include "render/srgb.h"
#include "render/taa.h"
#include "render_scale.h"
#include "screenshot.h"
#include "session.h"
#include "spell.h"
#include "sprite_cache.h"
#include "state/entity_manager.h"
#include "state/entity_motion.h"
#include "target_select.h"
#include "ui_util.h"
#include "world_commands.h"
#include "world_state.h"

namespace {

// Upper bound on the frame's draw list. build_draw_items hands each builder the room left under
// it, so the list in w.items must be allocated with at least this many entries.
constexpr int kDrawItemsMax = WORLD_DRAW_ITEMS_MAX;
constexpr float kTravelJumpSq = 100.0f; /* a move of more than 10 tiles between frames is a journey */
constexpr float kEdgeScrollBand = 20.0f;  /* pixels along each edge where the free camera scrolls */
constexpr float kEdgeScrollSpeed = 400.0f; /* its speed, screen pixels a second */
constexpr char kFrameRecordEnv[] = "KESTOVA_FRAME_RECORD"; /* file the profiling run records a frame's draws into */

/* The profiling run's one recorded frame: the frame of its first screenshot (else its first), its
   draws written for the replay floor to the file the environment names. Read once. */
struct FrameRecordRequest {
    bool read = false, done = false;
    const char *path = nullptr;
};
FrameRecordRequest g_frame_record;

// Starts the recording when the profiling run reaches the chosen frame; world_frame_draw ends it
// just before the flip. It must run before the frame's first clear so that the clear belongs to
// the record.
void frame_record_begin(const World &w) {
    FrameRecordRequest &r = g_frame_record;
    // The environment is asked once, on the first call, and the pointer is kept for the rest of
    // the run. An unset or empty variable turns recording off.
    if (!r.read) {
        r.read = true;
        r.path = getenv(kFrameRecordEnv);
    }
    if (r.done || !r.path || !r.path[0] || !g_profile.recording) return;
    const int frame = w.shot_count > 0 ? w.shot_frames[0] : 0;
    if (w.profile_frame != frame) return;
    // Set before the recording starts: profile_frame may hold the same value for several frames,
    // and the file must be written for one of them only.
    r.done = true;
    gl_draw_tap_record_begin(r.path, al_get_display_width(w.program->display), al_get_display_height(w.program->display));
}

// A chunk counts as loaded only when the renderer has it and its format version is the one this
// client reads. One of another version leaves the loading overlay counting it as absent.
bool chunk_loaded(int cx, int cy) {
    const Chunk *c = map_renderer_get_chunk(cx, cy);
    return c && c->format_version == MAP_CHUNK_FORMAT_VERSION;
}

// Keeps the view over the map. The camera is an offset added to map pixels, so the limits are the
// negated edges. With the map's left edge at -1000, its right edge at 1500 and a view 800 wide,
// left is -1000, right is 1500 - 800 = 700, and c.x may range from -700 to 1000.
void clamp_camera(World &w) {
    float hw = MAP_RENDERER_DEFAULT_HALF_W, hh = MAP_RENDERER_DEFAULT_HALF_H;
    map_renderer_get_projection(&hw, &hh);
    const MapMeta &m = w.game.world.map_meta;
    // Until the map's grid is known there are no edges to hold to, and the camera stays where it
    // is.
    if (m.chunk_grid_w <= 0 || m.chunk_grid_h <= 0) return;
    const float x0 = m.origin_cx * float(MAP_CHUNK_SIZE), y0 = m.origin_cy * float(MAP_CHUNK_SIZE);
    // The last tile belongs to the map, hence the - 1: two 32-tile chunks from tile 0 would end at
    // tile 63. The max keeps the range from turning inside out.
    const float x1 = std::max(x0, x0 + m.chunk_grid_w * float(MAP_CHUNK_SIZE) - 1);
    const float y1 = std::max(y0, y0 + m.chunk_grid_h * float(MAP_CHUNK_SIZE) - 1);
    const float zoom = w.camera->zoom;
    const float view_w = w.width / zoom, view_h = w.height / zoom;
    // In the isometric view the leftmost corner is the tile with the smallest x and largest y, the
    // rightmost the reverse, while top and bottom follow x + y. The view's size is taken off the
    // far edges, and 16 half tile heights of room are left above the top corner.
    const float left = (x0 - y1) * hw + hw, right = (x1 - y0) * hw + 3 * hw - view_w;
    const float bottom = (x1 + y1) * hh + 2 * hh - view_h, top = (x0 + y0) * hh - 16 * hh;
    K_ISO_CAMERA &c = *w.camera;
    // A map narrower than the view has left above right, which std::clamp does not allow, so it is
    // centred instead. With left -1000, a right edge at 1500 and a view 3000 wide, right is -1500
    // and c.x becomes 1250, which leaves 250 on both sides.
    c.x = left > right ? (-left - right) / 2 : std::clamp(c.x, -right, -left);
    c.y = top > bottom ? (-top - bottom) / 2 : std::clamp(c.y, -bottom, -top);
}

/* The moderator's free camera: a pointer within kEdgeScrollBand pixels of an edge of the view
   (and inside it) scrolls towards that edge, kEdgeScrollSpeed screen pixels a second, and the
   camera no longer follows the player. */
void scroll_at_edges(World &w, float px, float py, float dt) {
    K_ISO_CAMERA &cam = *w.camera;
    // Divided by the zoom because the camera moves in unzoomed pixels: at 60 frames a second and
    // zoom 2 a step is about 3.3 camera units, which is 6.7 pixels on the screen.
    const float step = kEdgeScrollSpeed * dt / cam.zoom, right = static_cast<float>(w.width),
                bottom = static_cast<float>(w.height);
    // Scrolling left means a larger offset, as the camera is added to map positions; so the left
    // and top bands give a positive step and the right and bottom bands a negative one.
    const float dx = px < kEdgeScrollBand ? step : px > right - kEdgeScrollBand && px < right ? -step : 0.0f;
    const float dy = py < kEdgeScrollBand ? step : py > bottom - kEdgeScrollBand && py < bottom ? -step : 0.0f;
    // A pointer away from the edges must return here, or merely having the moderator's panel open
    // would stop the camera from following the player.
    if (dx == 0 && dy == 0) return;
    cam.x += dx, cam.y += dy;
    w.cmd.camera_follow = 0;
}

// Creates the world buffer on first use and again when the view's size, the supersampling, the
// sample count or the sRGB setting changes. A 1280 by 720 view with supersampling 2 gets a 2560 by
// 1440 buffer. It must run before the buffer becomes the drawing target, since it may free it.
void ensure_world_buffer(World &w) {
    const int ss = std::clamp(g_client_config.render_supersample, 1, 4);
    const int bw = w.width * ss, bh = w.height * ss;
    WorldBuffer &b = w.game.buffer;
    if (b.bitmap && (b.w != bw || b.h != bh || b.samples != g_client_config.render_msaa_samples || b.srgb != srgb_enabled()))
        world_buffer_free();
    if (b.bitmap) return;
    b.bitmap = al_create_bitmap(bw, bh);
    // On failure the bitmap stays null: world_frame_draw leaves out the world pass, still draws
    // the HUD, and the next frame tries again.
    if (!b.bitmap) return;
    srgb_promote_bitmap(b.bitmap);
    msaa_fbo_ensure(bw, bh, g_client_config.render_msaa_samples, srgb_enabled());
    b.w = bw, b.h = bh;
    // The configured count is stored, not what the multisample buffer may have been granted,
    // because the check above compares against the configuration. Storing another number could
    // rebuild the buffer each frame.
    b.samples = g_client_config.render_msaa_samples;
    b.srgb = srgb_enabled();
}

// Both values are set to the defaults before the renderer is asked, so callers may pass
// uninitialised variables.
void projection(float *hw, float *hh) {
    *hw = MAP_RENDERER_DEFAULT_HALF_W, *hh = MAP_RENDERER_DEFAULT_HALF_H;
    map_renderer_get_projection(hw, hh);
}

// The colour of a spell's projectile, chosen by the spell's school. An empty name, an unknown
// spell or a school outside the table gives a pale blue.
ALLEGRO_COLOR school_colour(const char *spell) {
    const SpellDef *def = spell[0] ? spell_def_find(spell) : nullptr;
    // Indexed by school number, 0 to 9. A further school needs both a new row here and a wider
    // range check below.
    static const unsigned char colours[10][3] = {{255, 100, 20}, {60, 140, 255},  {180, 255, 220}, {60, 200, 60},
                                                 {255, 255, 180}, {120, 40, 160}, {180, 100, 255}, {100, 220, 50},
                                                 {200, 30, 30},   {100, 200, 255}};
    if (!def || def->school < 0 || def->school > 9) return al_map_rgb(200, 200, 255);
    const unsigned char *c = colours[def->school];
    return al_map_rgb(c[0], c[1], c[2]);
}

/* The frame draws with the default blender (one, inverse alpha): a colour with alpha below 1 is
   given premultiplied (al_premul_rgba), or it would add its full brightness whatever its alpha. */

/* The flying projectiles over the world, in the world pass's drawing positions. */
void draw_projectiles(World &w, float dt) {
    float hw, hh;
    projection(&hw, &hh);
    const float zoom = w.camera->zoom, ox = w.game.snap.snap_x, oy = w.game.snap.snap_y;
    for (ClientProjectile &p : w.game.combat.projectiles) {
        if (!p.active) continue;
        // While the target lives, the end point is moved to it each frame, 0.75 above its feet
        // height, so the shot homes in. Once the target is dead or gone, the last end point stays
        // and the projectile finishes its flight there.
        if (const ClientEntity *t = p.target >= 0 ? entity_manager_get(p.target) : nullptr; t && t->in_use && !t->dead) {
            p.end_x = t->x, p.end_y = t->y, p.end_z = t->z + 0.75f;
            const float dx = p.end_x - p.start_x, dy = p.end_y - p.start_y, dz = p.end_z - p.start_z;
            // The flight time may grow when the target runs away but never shrinks. If 0.5 seconds
            // of a 1 second flight had passed and the time were cut to 0.4, the projectile would
            // jump straight to its end.
            p.duration = std::max(p.duration, projectile_flight_time(sqrtf(dx * dx + dy * dy + dz * dz), p.speed));
        }
        p.elapsed += dt;
        const float f = std::min(1.0f, p.elapsed / p.duration);
        const float x = p.start_x + (p.end_x - p.start_x) * f, y = p.start_y + (p.end_y - p.start_y) * f;
        // Adds an arc to the straight line: 4f(1 - f) is 0 at both ends and 1 halfway. A spell a
        // quarter of the way along is raised by 4 * 0.25 * 0.75 * 0.8 = 0.6, and by 0.8 at the
        // middle.
        const float z = p.start_z + (p.end_z - p.start_z) * f + 4 * f * (1 - f) * (p.kind == PROJECTILE_SPELL ? 0.8f : 0.5f);
        float dx = p.end_x - p.start_x, dy = p.end_y - p.start_y;
        const float len = sqrtf(dx * dx + dy * dy);
        // A shot that starts on top of its target has no direction, and dividing by its length
        // would give unusable numbers; it points along x instead.
        if (len > 0.001f)
            dx /= len, dy /= len;
        else
            dx = 1, dy = 0;
        if (p.kind == PROJECTILE_ARROW) particles_update_arrow_trail(p.id, x, y, z, dx, dy, p.tip_anchor);
        // Isometric projection with the snapped camera offset, one unit of height being a full
        // tile height. With half sizes 32 and 16, zoom 1 and no offset, x 10, y 4, z 1 lands at 6
        // * 32 + 64 = 256 across and 14 * 16 - 32 = 192 down.
        const float sx = ((x - y) * hw + 2 * hw) * zoom + ox, sy = ((x + y) * hh - z * 2 * hh) * zoom + oy;
        if (p.kind == PROJECTILE_SPELL) {
            const ALLEGRO_COLOR c = school_colour(p.visual);
            float r, g, b, a;
            al_unmap_rgba_f(c, &r, &g, &b, &a);
            al_draw_filled_circle(sx, sy, 8 * zoom, al_premul_rgba_f(r, g, b, 80 / 255.0f));
            al_draw_filled_circle(sx, sy, 4 * zoom, c);
            al_draw_circle(sx, sy, 4 * zoom + 1, al_premul_rgba(255, 255, 255, 120), zoom);
            g_draw_calls += 3;
        } else {
            // The tile direction is turned into a screen direction and normalised again, because
            // the projection does not keep lengths. The arrow's shaft and head are laid out along
            // it.
            float ux = (dx - dy) * hw * zoom, uy = (dx + dy) * hh * zoom;
            const float ul = sqrtf(ux * ux + uy * uy);
            if (ul > 0) ux /= ul, uy /= ul;
            ALLEGRO_COLOR c = al_map_rgb(200, 180, 120);
            // The first match wins, so a visual whose name contains both "fire" and "ice" is drawn
            // in the fire colour.
            if (strstr(p.visual, "fire"))
                c = al_map_rgb(255, 100, 30);
            else if (strstr(p.visual, "ice"))
                c = al_map_rgb(100, 200, 255);
            else if (strstr(p.visual, "poison"))
                c = al_map_rgb(80, 200, 80);
            al_draw_line(sx - ux * 12 * zoom, sy - uy * 12 * zoom, sx, sy, c, 2 * zoom);
            const float s3 = 3 * zoom;
            // The head's point lies s3 ahead of the position, and its two back corners s3 behind
            // and s3 to either side; (-uy, ux) is the direction turned by a right angle.
            al_draw_filled_triangle(sx + ux * s3, sy + uy * s3, sx - uy * s3 - ux * s3, sy + ux * s3 - uy * s3,
                                    sx + uy * s3 - ux * s3, sy - ux * s3 - uy * s3, c);
            g_draw_calls += 2;
        }
        // After arrival the progress is held at 1, so the projectile rests at its end point for
        // the linger time before its slot is given up.
        if (p.elapsed > p.duration + PROJECTILE_LINGER_SEC) p.active = 0;
    }
}

// Draws the pulsing diamond at the walk target and takes it away once the player is near. It
// changes ActionState, so drawing the marker is also what ends it.
void draw_walk_marker(World &w, double now) {
    ActionState &a = w.game.action;
    if (!a.walk_marker_on) return;
    if (const ClientEntity *e = entity_manager_get(w.input.entity_id)) {
        const float dx = e->x - a.walk_marker_x, dy = e->y - a.walk_marker_y;
        // 0.25 is half a tile squared: the marker goes once the player is closer than that.
        // Without a player entity it stays on.
        if (dx * dx + dy * dy < 0.25f) {
            a.walk_marker_on = 0;
            return;
        }
    }
    float hw, hh, sx, sy;
    projection(&hw, &hh);
    const float zoom = w.camera->zoom;
    // The snap offset is in screen pixels, so it is divided by the zoom to become a camera
    // position in unzoomed pixels, the unit the camera itself uses.
    iso_tile_to_screen(a.walk_marker_x - 0.5f, a.walk_marker_y - 0.5f, w.game.snap.snap_x / zoom,
                       w.game.snap.snap_y / zoom, zoom, hw, hh, &sx, &sy);
    sy -= a.walk_marker_level * hh * zoom;
    // Swings between 0.2 and 0.8, one pulse taking about 1.57 seconds. The colour channels are
    // multiplied by the same value because the blender expects premultiplied colours.
    const float p = 0.3f * sinf(4.0f * static_cast<float>(now - a.walk_marker_time)) + 0.5f;
    const ALLEGRO_COLOR c = al_map_rgba_f(0.2f * p, 0.8f * p, 0.2f * p, p);
    const float r = 6 * zoom;
    al_draw_filled_triangle(sx - r, sy, sx, sy - r / 2, sx + r, sy, c);
    al_draw_filled_triangle(sx - r, sy, sx, sy + r / 2, sx + r, sy, c);
    g_draw_calls += 2;
}

void draw_blocked(World &w) {
    ActionState &a = w.game.action;
    if (a.blocked_frames <= 0) return;
    // Counted in drawn frames, not in seconds, and counted down even when there is no player or
    // font to draw with. The value before the decrement sets the fade, so a count begun at
    // ACTION_BLOCKED_FRAMES starts fully opaque.
    const int left = a.blocked_frames--;
    const ClientEntity *e = entity_manager_get(w.input.entity_id);
    if (!e || !w.program->font) return;
    float hw, hh, sx, sy;
    projection(&hw, &hh);
    const float zoom = w.camera->zoom;
    iso_tile_to_screen_i(static_cast<int>(floorf(e->x)), static_cast<int>(floorf(e->y)), w.game.snap.snap_x / zoom,
                         w.game.snap.snap_y / zoom, zoom, hw, hh, &sx, &sy);
    _draw_text(w.program->font, al_premul_rgba_f(1.0f, 0.3f, 0.3f, left / static_cast<float>(ACTION_BLOCKED_FRAMES)),
               sx, sy - 20 * zoom, ALLEGRO_ALIGN_CENTRE, "Blocked");
    ++g_draw_calls;
}

/* The pointer's mark: something to use (a green dot) or to attack (a red cross). */
void draw_hover_mark(World &w, int pointer_x, int pointer_y) {
    const ActionState &a = w.game.action;
    if (!g_session.connection || w.input.entity_id < 0 || (a.hover_kind != 2 && a.hover_kind != 3)) return;
    const float x = static_cast<float>(pointer_x) + 14, y = static_cast<float>(pointer_y) + 14;
    if (a.hover_kind == 2) {
        al_draw_filled_circle(x, y, 6, al_premul_rgba(60, 200, 60, 200));
        al_draw_circle(x, y, 6, al_premul_rgba(255, 255, 255, 200), 1.5f);
    } else {
        const ALLEGRO_COLOR red = al_premul_rgba(220, 50, 50, 200);
        const float h = 6 / sqrtf(2.0f); /* half of a 12-pixel diagonal */
        al_draw_line(x - h, y - h, x + h, y + h, red, 2);
        al_draw_line(x - h, y + h, x + h, y - h, red, 2);
        al_draw_circle(x, y, 4.2f, red, 1.5f);
    }
    g_draw_calls += 2;
}

}  // namespace

void world_frame_draw_tile_picker(World *world, float px, float py) {
    if (!world || !world->cmd.tile_picker_on || !world->program->font) return;
    char text[WORLD_TILE_PICKER_TEXT_SIZE];
    world_tile_picker_text(world->camera, px, py, text, sizeof text);
    ALLEGRO_FONT *font = world->program->font;
    const float x = px + 12, y = py - 6, h = static_cast<float>(al_get_font_line_height(font));
    // Drawn first so the text lies on it, with 2 pixels to spare at the sides and 1 above and
    // below.
    al_draw_filled_rectangle(x - 2, y - 1, x + _text_width(font, text) + 2, y + h + 1, al_premul_rgba(0, 0, 0, 180));
    _draw_text(font, al_map_rgb(255, 255, 0), x, y, 0, text);
    g_draw_calls += 2;
}

namespace {

// Fills w.items with entities, then ground items, particles and spell effects, and returns the
// count. Each step appends at n and gets only the room left, so the order also decides who goes
// short when the list is full.
int build_draw_items(World &w, double now, double frame_ms) {
    EntityRecordsInput in = {};
    for (int i = 0; i < BASE_SET_COUNT; ++i) in.base[i] = &w.sets[i];
    in.local_eid = w.input.entity_id;
    in.local_moving = w.input.moving;
    in.hover_eid = w.game.action.hover_eid;
    in.debug_overlay = w.cmd.entity_overlay_on;
    in.font = w.program->font;
    in.now = now;
    in.frame_ms = frame_ms;
    in.quests = &w.win.quests;
    int n = entity_draw_records_build(&in, w.items, w.records, std::min(ENTITY_MAX, kDrawItemsMax));
    n += ground_item_render_build_entries(w.items + n, std::min(GROUND_ITEM_MAX, kDrawItemsMax - n));
    /* The spell effects keep their room at the end of the list. */
    const int effect_room = static_cast<int>(std::size(w.game.spell_effects));
    // With room for 1000 items, 950 used and 16 effect slots, particles get 34. When entities and
    // ground items have already eaten into the reserve, the max gives particles nothing instead of
    // a negative count.
    n += particles_build_entries(w.items + n, std::max(0, kDrawItemsMax - n - effect_room));
    for (SpellEffectSlot &e : w.game.spell_effects) {
        if (!e.active || n >= kDrawItemsMax) continue;
        IsoDrawItem &it = w.items[n++];
        // The array is reused from frame to frame, so the entry is reset first; a field not set
        // below would otherwise keep the value of an earlier item.
        it = IsoDrawItem{};
        it.x = e.x, it.y = e.y, it.z = e.z;
        it.xray_alpha = 0.8f, it.obj_height = 1.5f, it.half_width = 16.0f;
        it.clip_y = ISO_DRAW_NO_CLIP;
        it.draw = sprite_frame_draw_tinted;
        // Points into the game's effect slots, not at a copy: the slot must stay in place until
        // the world pass of this frame has drawn it.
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

// Gathers how much of the surroundings is ready, lets the loading overlay decide on its next step,
// and draws it while it is active. It runs each frame, since the overlay's progress depends on
// these steps.
void draw_overlay(World &w, double now) {
    const ClientEntity *e = entity_manager_get(w.input.entity_id);
    OverlayView view = {};
    view.has_local = e ? 1 : 0;
    if (e) {
        const int cx = map_chunk_of(e->x), cy = map_chunk_of(e->y);
        view.chunk_loaded = chunk_loaded(cx, cy);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // Only chunks inside the map's grid are counted, or a player at the edge would
                // wait for chunks that do not exist. In the corner of a large map the total is 4,
                // not 9.
                if (!world_chunk_in_grid(&w.game.world.map_meta, cx + dx, cy + dy)) continue;
                ++view.area_total;
                view.area_loaded += chunk_loaded(cx + dx, cy + dy);
            }
    }
    LazyFetchStats lazy;
    lazy_fetch_get_stats(&lazy);
    view.world_changes = w.game.world.world_change_count;
    view.fetch_pending = asset_fetch_pending_count();
    view.fetch_queued = lazy.queued;
    view.reload_pending = w.reload_pending;
    view.settle_ms = g_client_config.world_ready_settle_ms;
    view.timeout_sec = g_client_config.world_ready_timeout_sec;
    const int step = loading_overlay_step(&w.game.overlay, &view, now);
    // When the world is ready, the camera is placed on the player at once instead of gliding there
    // from its old position, and follows again even if it had been moved freely. The map limits
    // are applied at the next update.
    if (step == OVERLAY_READY) {
        if (e) {
            float px = 0, py = 0;
            map_renderer_tile_to_pixel(e->x, e->y, e->z, &px, &py);
            k_iso_camera_center_on(w.camera, px, py, w.width, w.height);
        }
        w.cmd.camera_follow = 1;
    } else if (w.game.overlay.active && !exit_confirm_is_open(&w.win.game_menu)) {
        loading_screen_draw(w.program->font, w.width, w.height, w.game.overlay.text, 0, 0);
    }
}

}  // namespace

// Brings the world's state up to this frame without drawing. Display positions come first, because
// the travel check, the camera, the chunk centre and the draw list read them. The result in out is
// what world_frame_draw needs, so both halves work with the same centre and item count.
void world_frame_update(World *world, const WorldFrameInput *in, WorldFrameState *out) {
    if (!world || !in) return;
    World &w = *world;
    const double now = in->now;
    // A fixed step from the configured frame rate, not measured time; a frame that takes longer
    // still advances the camera by one step. draw_fps must not be 0.
    const double dt = 1.0 / g_client_config.draw_fps;
    entity_update_display(now);

    ClientEntity *local = entity_manager_get(w.input.entity_id);
    if (local) {
        // The first sighting of the player only stores the position, so entering the world is no
        // journey. Going from (10, 10) to (18, 17) gives 64 + 49 = 113, above 100, and shows the
        // overlay; going to (18, 15) gives 89 and does not.
        if (w.had_prev) {
            const float dx = local->x - w.prev_x, dy = local->y - w.prev_y;
            if (dx * dx + dy * dy > kTravelJumpSq) loading_overlay_begin("Traveling...", 1);
        }
        w.prev_x = local->x, w.prev_y = local->y;
        w.had_prev = true;
    }
    K_ISO_CAMERA &cam = *w.camera;
    if (fabsf(w.cmd.zoom_target - cam.zoom) > 0.001f) {
        const float px = in->pointer_x, py = in->pointer_y;
        const float old_zoom = cam.zoom;
        // Closes a share of the gap each frame: at 60 frames a second 8/60, so zoom 1 with target
        // 2 becomes about 1.13. The min keeps a low frame rate from overshooting the target.
        cam.zoom = std::clamp(cam.zoom + static_cast<float>(std::min(1.0, 8 * dt)) * (w.cmd.zoom_target - cam.zoom),
                              ZOOM_MIN, ZOOM_MAX);
        // Keeps the map point under the pointer in place. With the pointer at 400, camera 0 and
        // the zoom going from 1 to 2, the camera moves by 200 - 400 = -200, and the pointer is
        // still over map pixel 400.
        cam.x += px / cam.zoom - px / old_zoom;
        cam.y += py / cam.zoom - py / old_zoom;
    } else {
        // The easing alone would never quite arrive; the last thousandth is jumped. This path does
        // not clamp, so the target must already lie between ZOOM_MIN and ZOOM_MAX.
        cam.zoom = w.cmd.zoom_target;
    }
    // Comes before the follow step, because scrolling switches following off and the camera would
    // otherwise be pulled back in the same frame. During a drag the pointer already moves the
    // camera.
    if (g_mod_ui.open && !w.cmd.drag_active) scroll_at_edges(w, in->pointer_x, in->pointer_y, static_cast<float>(dt));
    if (w.cmd.camera_follow) {
        float px = 0, py = 0;
        if (local) map_renderer_tile_to_pixel(local->x, local->y, local->z, &px, &py);
        k_iso_camera_follow(&cam, px, py, w.width, w.height, 8.0f, static_cast<float>(dt));
    }
    // Last of the camera steps: zooming, scrolling and following may each push the view past the
    // map's edge, and the limits depend on the new zoom.
    clamp_camera(w);

    const MapMeta &meta = w.game.world.map_meta;
    const float lx = local ? local->x : 0.0f, ly = local ? local->y : 0.0f;
    const int ccx = std::max(meta.origin_cx, map_chunk_of(lx));
    const int ccy = std::max(meta.origin_cy, map_chunk_of(ly));
    // The tile within the centre chunk. With 32-tile chunks and origin 0, x 70.5 lies in chunk 2
    // at tile 70 - 64 = 6. The clamp keeps it a valid index when the player is outside the grid or
    // absent, in which case position 0, 0 is used.
    const int tx = std::clamp(static_cast<int>(floorf(lx)) - ccx * MAP_CHUNK_SIZE, 0, MAP_CHUNK_SIZE - 1);
    const int ty = std::clamp(static_cast<int>(floorf(ly)) - ccy * MAP_CHUNK_SIZE, 0, MAP_CHUNK_SIZE - 1);
    map_renderer_pump_parse_queue(g_client_config.chunk_parse_budget_ms, ccx, ccy);
    lazy_fetch_pump();
    // Each newly resolved asset restarts the wait, so a burst of downloads costs one reload. With
    // a setting of 500 ms and changes at 0, 0.3 and 0.6 seconds, the caches are cleared once, at
    // about 1.1 seconds. A setting of 0 or less turns this off.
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
    if (w.game.world.minimap_bounds_refresh) {
        w.game.world.minimap_bounds_refresh = 0;
        minimap_set_bounds(&w.win.minimap, meta.chunk_grid_w, meta.chunk_grid_h, meta.origin_cx, meta.origin_cy);
    }
    minimap_mark_explored(&w.win.minimap, ccx, ccy);
    // Music is looked up only on a change of tile, not each frame. A tile without a track leaves
    // the current music playing.
    if (tx != w.last_music_tx || ty != w.last_music_ty) {
        const char *track = map_renderer_music_at(ccx, ccy, tx, ty);
        if (track) music_crossfade_to(track);
        w.last_music_tx = tx, w.last_music_ty = ty;
    }
    map_renderer_request_around(g_session.connection, g_session.map_name, ccx, ccy);
    const int item_count = w.items ? build_draw_items(w, now, 1000.0 * dt) : 0;
    if (out) *out = WorldFrameState{ccx, ccy, tx, ty, item_count};
}

// Draws what lies over the world, in virtual pixels. The order is the layering: pointer marks,
// windows under the GUI, the GUI, windows over it, combat text and landmark names, the loading
// overlay, and last the windows that must stay on top even of that.
void world_frame_draw_screen(World *world, double now, int pointer_x, int pointer_y) {
    if (!world) return;
    World &w = *world;
    const double dt = 1.0 / g_client_config.draw_fps;
    const bool prof = profile_enabled() != 0;
    const K_ISO_CAMERA &cam = *w.camera;
    const ClientEntity *local = entity_manager_get(w.input.entity_id);
    const double hud_start = k_gui_now();
    const int64_t hud_draws_before = profile_draws_now();
    draw_hover_mark(w, pointer_x, pointer_y);
    world_frame_draw_tile_picker(&w, static_cast<float>(pointer_x), static_cast<float>(pointer_y));
    if (w.game.action.auto_attack_on && w.program->font) {
        const char *text = "AUTO-ATTACK";
        _draw_text(w.program->font, al_premul_rgba(255, 220, 50, 230),
                   w.width - _text_width(w.program->font, text) - 20.0f, 90, 0, text);
        ++g_draw_calls;
    }
    world_frame_update_pvp_indicator(&w);
    WindowFrame wf{};
    wf.local_eid = w.input.entity_id;
    if (local) wf.has_local = 1, wf.local_x = local->x, wf.local_y = local->y, wf.local_mp = local->mp;
    wf.target = target_select_get();
    wf.pointer_x = pointer_x, wf.pointer_y = pointer_y;
    wf.dt = static_cast<float>(dt);
    wf.width = w.width, wf.height = w.height;
    wf.map_name = g_session.map_name;
    wf.map_available = map_item_held(w) || g_session.moderator;
    wf.auto_attack_on = w.game.action.auto_attack_on;
    wf.font = w.program->font;
    // The windows are updated before their three drawing passes, which all share this one frame
    // description, so they agree on the player, target and pointer.
    world_windows_update(&w.win, &wf);
    world_windows_draw(&w.win, WINDOW_DRAW_UNDER_GUI, &wf);
    const double kgui_start = k_gui_now();
    const int64_t kgui_before = profile_draws_now();
    window_fit_all(&w.fit, w.gui);
    // Hidden for this draw only: the windows are restored right after k_gui_draw. Leaving out the
    // restore would keep the HUD hidden after the map is closed.
    const bool map_open = world_windows_hide_hud_under_map(&w.win, w.gui);
    k_gui_draw(w.gui);
    if (map_open) ui_util_restore_windows(w.gui);
    window_fit_log_lowest_buttons(&w.fit_log, w.gui); /* as drawn: after the draw's autofit */
    world_windows_draw(&w.win, WINDOW_DRAW_OVER_GUI, &wf);
    if (prof) {
        g_profile_acc.hud_kgui_us += (k_gui_now() - kgui_start) * 1e6;
        g_profile_acc.hud_kgui_draws += static_cast<int32_t>(profile_draws_now() - kgui_before);
    }
    {
        float hw, hh;
        projection(&hw, &hh);
        combat_hud_draw_world_text(w.program->font, static_cast<float>(dt), hw, hh, cam.zoom);
    }
    if (g_session.moderator && local && !world_map_is_open(&w.win.world_map))
        landmark_labels_draw(w.program->font, map_chunk_of(local->x), map_chunk_of(local->y), cam.zoom);
    draw_overlay(w, now);
    world_windows_draw(&w.win, WINDOW_DRAW_ON_TOP, &wf);
    if (prof) {
        g_profile_acc.hud_us += (k_gui_now() - hud_start) * 1e6;
        g_profile_acc.hud_draws += static_cast<int32_t>(profile_draws_now() - hud_draws_before);
    }
}

// Draws the world into its own buffer, copies that to the display, adds the screen pass and flips.
// It relies on the item list and centre that world_frame_update left for the same frame.
void world_frame_draw(World *world, double now, const WorldFrameState *f) {
    if (!world || !f) return;
    World &w = *world;
    const double dt = 1.0 / g_client_config.draw_fps;
    const bool prof = profile_enabled() != 0;
    ALLEGRO_DISPLAY *display = w.program->display;
    K_ISO_CAMERA &cam = *w.camera;
    // A profiling run moves the camera by a set drift each frame. This comes after the update's
    // clamp, so the map limits catch up with it at the next update.
    if (prof) {
        cam.x += w.drift_x;
        cam.y += w.drift_y;
    }
    camera_snap_apply(cam.x, cam.y, cam.zoom);
    taa_apply_jitter();

    ensure_world_buffer(w);
    const double world_start = k_gui_now();
    const int64_t world_draws_before = profile_draws_now();
    const int64_t terrain_draws_before = gl_draw_tap_watched_count();
    const int32_t cb_draws_before = g_profile_acc.world_cb_draws;
    if (w.game.buffer.bitmap) {
        /* The world pass draws every entity, chunk and particle again each frame, and so would any
           line it writes (a missing sprite, a failed buffer): none repeats unbounded. The windows
           drawn over it log their layout once a change, so they are not held to that. */
        K_LOG_GUARD_SCOPE guard;
        ALLEGRO_BITMAP *previous = al_get_target_bitmap();
        entity_hit_records_clear();
        entity_composites_prepare(w.items, f->item_count);
        al_set_target_bitmap(w.game.buffer.bitmap);
        // Must follow al_set_target_bitmap, which binds the bitmap's own framebuffer and would
        // undo this one. The multisampled picture reaches the bitmap only through the resolve
        // further down.
        msaa_fbo_bind();
        srgb_enable_framebuffer();
        const float ss = static_cast<float>(w.game.buffer.w) / w.width;
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        if (ss > 1) al_scale_transform(&t, ss, ss);
        // Applied after the scaling, so it shifts the picture by 2 buffer pixels whatever the
        // supersampling. The copy to the display takes it back with 2 / ss: 1 virtual pixel at
        // supersampling 2.
        al_translate_transform(&t, 0, 2);
        al_use_transform(&t);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        map_renderer_draw(&cam, f->centre_cx, f->centre_cy, w.width, w.height, w.items, f->item_count);
        float hw, hh;
        projection(&hw, &hh);
        particles_draw(cam.x, cam.y, cam.zoom, hw, hh);
        draw_projectiles(w, static_cast<float>(dt));
        draw_walk_marker(w, now);
        draw_blocked(w);
        msaa_fbo_resolve_to(w.game.buffer.bitmap);
        taa_resolve(w.game.buffer.bitmap);
        al_set_target_bitmap(previous ? previous : al_get_backbuffer(display));
        render_scale_apply(display);
        // The world was drawn at the snapped camera position, and the copy is shifted by the part
        // the snapping dropped. If zoom times cam.x is 100.4 and the snap is 100, the picture
        // moves 0.4 pixels, which keeps slow scrolling smooth.
        al_draw_tinted_scaled_bitmap(w.game.buffer.bitmap, al_map_rgb(255, 255, 255), 0, 0,
                                     static_cast<float>(w.game.buffer.w), static_cast<float>(w.game.buffer.h),
                                     cam.zoom * cam.x - w.game.snap.snap_x,
                                     cam.zoom * cam.y - w.game.snap.snap_y - 2 / ss, static_cast<float>(w.width),
                                     static_cast<float>(w.height), 0);
        ++g_draw_calls;
        gl_submit_queued(); /* the copy is drawn while the HUD is built over it */
        // The same shift is kept for the commands, which subtract it to turn a pointer position
        // into the drawing position of the entities in this frame.
        w.cmd.pick_dx = cam.zoom * cam.x - w.game.snap.snap_x;
        w.cmd.pick_dy = cam.zoom * cam.y - w.game.snap.snap_y;
        // Only after the copy, which still belongs to the world's sRGB drawing; the HUD that
        // follows is drawn without it.
        srgb_disable_framebuffer();
    }
    if (prof) {
        g_profile_acc.world_us += (k_gui_now() - world_start) * 1e6;
        const int64_t world_draws = profile_draws_now() - world_draws_before;
        g_profile_acc.world_draws += static_cast<int32_t>(world_draws);
        /* Held bitmaps reach OpenGL when the hold ends, outside the callback that drew them: counted
           as OpenGL receives them, the callbacks' share is what did not sample the terrain. */
        if (gl_draw_tap_count() > 0)
            g_profile_acc.world_cb_draws = cb_draws_before +
                static_cast<int32_t>(world_draws - (gl_draw_tap_watched_count() - terrain_draws_before));
    }

    // The pointer is read again instead of reusing the update's position, so the marks and windows
    // follow it as closely as possible. Display pixels are divided by the render scale to get
    // virtual ones.
    ALLEGRO_MOUSE_STATE ms;
    al_get_mouse_state(&ms);
    world_frame_draw_screen(&w, now, ms.x / g_render_scale, ms.y / g_render_scale);

    const double flip_start = k_gui_now();
    // Ended after the HUD and before any screenshot, so the record holds the whole frame but not
    // what saving a picture does.
    if (gl_draw_tap_recording()) gl_draw_tap_record_end();
    if (prof) {
        // Taken before the flip, while the back buffer still holds the finished frame. The taken
        // flag is needed because profile_frame advances only while recording and may match again.
        for (int i = 0; i < w.shot_count; ++i)
            if (!w.shot_taken[i] && w.shot_frames[i] == w.profile_frame) {
                save_screenshot(display, &cam, w.input.entity_id);
                w.shot_taken[i] = true;
            }
    }
    al_flip_display();
    if (prof) {
        g_profile_acc.flip_us += (k_gui_now() - flip_start) * 1e6;
        if (g_profile.recording) ++w.profile_frame;
        if (profile_record_frame(k_gui_now())) w.capture_full = true;
    }
}

// Runs one complete frame, update then drawing, with a single reading of the clock for both, so
// that animations and timers agree within the frame.
void world_frame(World *world) {
    if (!world) return;
    World &w = *world;
    k_log_guard_flush();
    const double now = k_gui_now();
    if (profile_enabled()) frame_record_begin(w);
    al_set_target_backbuffer(w.program->display);
    al_clear_to_color(al_map_rgb(32, 32, 48));
    ALLEGRO_MOUSE_STATE ms;
    al_get_mouse_state(&ms);
    const WorldFrameInput in{now, static_cast<float>(ms.x) / g_render_scale, static_cast<float>(ms.y) / g_render_scale};
    WorldFrameState f{};
    {
        /* The update goes over every entity, every frame, and so would any line it writes: none
           repeats unbounded. */
        K_LOG_GUARD_SCOPE guard;
        world_frame_update(&w, &in, &f);
    }
    if (profile_enabled()) g_profile_acc.update_us += (k_gui_now() - now) * 1e6;
    world_frame_draw(&w, now, &f);
}

// Shows the indicator only when the safe-zone check answers exactly 0 for the player; any other
// answer, or no player, removes the picture by setting a null bitmap. A negative pvp_image means
// there is no such widget.
void world_frame_update_pvp_indicator(World *w) {
    if (!w || w->pvp_image < 0) return;
    const bool shown = w->input.entity_id >= 0 && pvp_in_safe_zone(w->input.entity_id) == 0;
    ALLEGRO_BITMAP *bitmap = shown ? icon_cache_get("ui/pvp_indicator.png") : nullptr;
    const K_GUI_WIDGET *image = k_gui_get_widget(w->gui, w->pvp_image);
    const auto *data = image ? static_cast<const K_GUI_IMAGE_DATA *>(image->data) : nullptr;
    // The widget is touched only when the picture changes, although the check runs each frame.
    if (data && data->bitmap != bitmap) k_gui_image_set_bitmap(w->gui, w->pvp_image, bitmap);
}
