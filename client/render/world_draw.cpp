/* The world drawing: every visible cached chunk through the isometric engine, with the ambient
   tint, the lights reaching its tiles, the edges of its neighbours and the objects standing on it
   (the caller's entries and the chunk's static and map objects), then the redraw of the caller's
   entries that taller tiles of other chunks cover. */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <allegro5/allegro_primitives.h>

#include "camera_snap.h"
#include "k_allegro5.h"
#include "k_gui.h"
#include "k_log.h"
#include "lighting.h"
#include "map_renderer.h"
#include "profile.h"
#include "render/gl_submit.h"
#include "render/srgb.h"

namespace {

// Heights are in terrain levels, since cover_pass multiplies them by the height step; half widths
// are in pixels at zoom 1.
constexpr float kStaticHeight = 1.5f, kStaticHalfWidth = 20.0f;
constexpr float kObjectHeight = 1.0f, kObjectHalfWidth = 16.0f;
// Multipliers for the object under the pointer: red and blue drop while green stays at 1, so it
// turns greenish.
constexpr float kHoverRed = 0.55f, kHoverBlue = 0.55f;
constexpr int kWallCoverLevels = 3; /* a wall object covers as if its tile stood 3 levels higher */


/* Timing of one step while the profiling mode is on. */
struct Span {
    double *into;
    double start;
    // Whether to measure is decided once, here: with profiling off, into stays null and neither
    // end reads the clock. The difference in seconds is added to the accumulator as microseconds.
    explicit Span(double *acc) : into(profile_enabled() ? acc : nullptr), start(into ? k_gui_now() : 0.0) {}
    ~Span() {
        if (into) *into += (k_gui_now() - start) * 1e6;
    }
};

float cap1(float v) { return v > 1.0f ? 1.0f : v; }

/* Ambient plus the light at the tile centre, held to 1. */
void object_tint(MapObjectDrawInfo &r, const float ambient[3], int cx, int cy, int tx, int ty, int h) {
    // The world position is worked out in double and narrowed last, which keeps the half tile
    // exact for longer and avoids an int overflow in cx * MAP_CHUNK_SIZE.
    float lr = 0.0f, lg = 0.0f, lb = 0.0f;
    lighting_sample((float)((double)cx * MAP_CHUNK_SIZE + tx + 0.5), (float)((double)cy * MAP_CHUNK_SIZE + ty + 0.5),
                    (float)h, &lr, &lg, &lb);
    r.tint_r = cap1(ambient[0] + lr);
    r.tint_g = cap1(ambient[1] + lg);
    r.tint_b = cap1(ambient[2] + lb);
}

// Makes an engine entry standing at the centre of a chunk-local tile. The user pointer is stored
// as it is, so what it points to must outlive the draw of the chunk.
IsoDrawItem object_entry(int tx, int ty, int h, float height, float half_width, ISO_DRAW_CALLBACK cb, void *user) {
    IsoDrawItem e{};
    e.x = (float)tx + 0.5f;
    e.y = (float)ty + 0.5f;
    e.z = (float)h;
    e.obj_height = height;
    e.half_width = half_width;
    e.clip_y = 0.0f;
    e.draw = cb;
    e.user_data = user;
    return e;
}

/* The neighbours' facing rows and columns: x0 the column before column 0, y0 the row before row
   0, x1 and y1 after the last ones. */
void set_edges(ISO_MAP *map, int cx, int cy) {
    // The order of this table also picks the buffer: side s is copied into edge_height[s] and
    // edge_ground[s]. The map only receives pointers to these shared buffers, so they hold this
    // chunk's edges only until the next call.
    struct Side {
        int dx, dy;
        int **height, **ground;
    } sides[4] = {{-1, 0, &map->edge_height_x0, &map->edge_terrain_x0},
                  {1, 0, &map->edge_height_x1, &map->edge_terrain_x1},
                  {0, -1, &map->edge_height_y0, &map->edge_terrain_y0},
                  {0, 1, &map->edge_height_y1, &map->edge_terrain_y1}};
    for (int s = 0; s < 4; ++s) {
        const Side &side = sides[s];
        // A missing or unloaded neighbour leaves both pointers null, which also clears whatever an
        // earlier draw stored in the map.
        const Chunk *nb = map_renderer_get_chunk(cx + side.dx, cy + side.dy);
        if (!nb || !nb->loaded) {
            *side.height = *side.ground = nullptr;
            continue;
        }
        for (int k = 0; k < MAP_CHUNK_SIZE; ++k) {
            /* The neighbour's cell facing this chunk's cell k. */
            const int x = side.dx < 0 ? MAP_CHUNK_SIZE - 1 : side.dx > 0 ? 0 : k;
            const int y = side.dy < 0 ? MAP_CHUNK_SIZE - 1 : side.dy > 0 ? 0 : k;
            // For the neighbour at dx = -1, x stays at MAP_CHUNK_SIZE - 1 and y runs with k, so
            // entry k is the last cell of its row k.
            rdr.pass.edge_height[s][k] = nb->heightmap[x + MAP_CHUNK_SIZE * y];
            rdr.pass.edge_ground[s][k] = nb->ground[x + MAP_CHUNK_SIZE * y];
        }
        *side.height = rdr.pass.edge_height[s];
        *side.ground = rdr.pass.edge_ground[s];
    }
}

void light_tiles(ISO_MAP *map, int cx, int cy) {
    // Clearing and attaching the buffer come before the early returns: an unlit chunk then reads
    // zeros and not the light left by the chunk drawn before it.
    std::fill_n(rdr.pass.tile_light, MAP_CHUNK_TILES * 3, 0.0f);
    map->tile_light = rdr.pass.tile_light;
    if (!lighting_has_lights()) return;
    const float x0 = (float)((double)cx * MAP_CHUNK_SIZE), y0 = (float)((double)cy * MAP_CHUNK_SIZE);
    // The lights reaching the chunk are gathered once, and the tiles below sample only that list.
    // Its capacity is MAP_CHUNK_TILES entries.
    const int n =
        lighting_query_rect(x0, y0, x0 + MAP_CHUNK_SIZE, y0 + MAP_CHUNK_SIZE, rdr.pass.light_list, MAP_CHUNK_TILES);
    if (n <= 0) return;
    for (int ty = 0; ty < MAP_CHUNK_SIZE; ++ty)
        for (int tx = 0; tx < MAP_CHUNK_SIZE; ++tx) {
            // Three floats per tile, row by row: tile (2, 1) starts at 3 * (2 + MAP_CHUNK_SIZE).
            float *l = rdr.pass.tile_light + 3 * (tx + MAP_CHUNK_SIZE * ty);
            // Tiles are sampled at height 0, whereas object_tint passes the height its object
            // stands on.
            lighting_sample_list(x0 + (float)tx + 0.5f, y0 + (float)ty + 0.5f, 0.0f, rdr.pass.light_list, n, &l[0], &l[1],
                                 &l[2]);
        }
}

/* Entries, static objects and map objects of one chunk into the pass's items; the count. */
int build_items(Chunk *c, int cx, int cy, const IsoDrawItem *items, int item_count, const float ambient[3]) {
    int n = 0;
    const double ox = (double)cx * MAP_CHUNK_SIZE, oy = (double)cy * MAP_CHUNK_SIZE;
    for (int i = 0; i < item_count && n < MAP_RENDERER_CHUNK_ITEMS_MAX; ++i) {
        const double lx = (double)items[i].x - ox, ly = (double)items[i].y - oy;
        // Entries slightly outside the chunk are kept too, so one near a border can appear in the
        // lists of several chunks.
        if (lx < -MAP_RENDERER_ITEM_WINDOW || lx >= MAP_CHUNK_SIZE + MAP_RENDERER_ITEM_WINDOW ||
            ly < -MAP_RENDERER_ITEM_WINDOW || ly >= MAP_CHUNK_SIZE + MAP_RENDERER_ITEM_WINDOW)
            continue;
        // The copy is moved to chunk-local coordinates; the caller's entry keeps its world
        // position, which the other chunks and cover_pass still need.
        rdr.pass.items[n] = items[i];
        rdr.pass.items[n].x = (float)lx;
        rdr.pass.items[n].y = (float)ly;
        ++n;
    }

    // The definitions are loaded on first use. While none are found the flag stays false and each
    // later call tries again.
    if (!rdr.pass.defs_loaded)
        rdr.pass.defs_loaded = static_object_defs_load_assets() > 0 || static_object_defs_count() > 0;
    const double now_ms = map_renderer_now() * 1000.0;
    // Counts the draw records apart from the items, because the caller's entries use no record.
    // Each buffer has its own limit, and both loops below check the two.
    int records = 0;
    const int statics = std::clamp(c->static_object_count, 0, MAP_STATIC_OBJECTS_MAX);
    for (int i = 0; i < statics && n < MAP_RENDERER_CHUNK_ITEMS_MAX && records < MAP_RENDERER_OBJECT_RECORDS_MAX; ++i) {
        ChunkStaticObject &so = c->static_objects[i];
        // A definition once found is remembered in the object. While there is none, the search is
        // repeated on each draw and the object id serves as the sprite path.
        if (!so.def) so.def = static_object_def_find(so.object_id);
        StaticSprite *sprite = static_sprite_load(so.def ? so.def->sprite_path : so.object_id, so.iso_dir);
        MapObjectDrawInfo &r = rdr.pass.records[records++];
        r = MapObjectDrawInfo{};
        // Without a sprite the record has no frames, and the callback draws a plain diamond in its
        // place.
        r.frames = sprite ? sprite->frames : nullptr;
        r.frame_count = sprite ? sprite->frame_count : 0;
        // The animation state lives in the chunk's object, so it carries over from draw to draw
        // although the record is rebuilt.
        r.frame = map_renderer_object_frame(r.frames, r.frame_count, &so.frame, &so.frame_changed_ms, now_ms);
        r.type = -1;
        const int h = map_renderer_object_height(c, so.tile_x, so.tile_y);
        object_tint(r, ambient, cx, cy, so.tile_x, so.tile_y, h);
        r.mult_r = r.mult_g = r.mult_b = 1.0f;
        // The entry carries the address of its record, which is why each object takes a fresh slot
        // and not a local variable.
        rdr.pass.items[n++] =
            object_entry(so.tile_x, so.tile_y, h, kStaticHeight, kStaticHalfWidth, static_object_draw_cb, &r);
    }

    const int objects = std::clamp(c->map_object_count, 0, MAP_OBJECTS_MAX);
    for (int i = 0; i < objects && n < MAP_RENDERER_CHUNK_ITEMS_MAX && records < MAP_RENDERER_OBJECT_RECORDS_MAX; ++i) {
        MapObject &mo = c->map_objects[i];
        // Skipped before anything is reserved, so a hidden landmark uses up neither a record nor
        // an item.
        if (mo.type == MAP_OBJECT_LANDMARK && !rdr.draw_landmarks) continue;
        // The 16 extra characters leave room for the state suffix, the longest being "_closed"
        // with 7.
        char name[MAP_ASSET_PATH_SIZE + 16];
        name[0] = '\0';
        if (mo.sprite_path[0]) {
            // Doors and chests have one sprite per state: a door with the path "gate" loads
            // "gate_open" or "gate_closed".
            if (mo.type == MAP_OBJECT_DOOR)
                snprintf(name, sizeof name, "%s_%s", mo.sprite_path, mo.is_open ? "open" : "closed");
            else if (mo.type == MAP_OBJECT_CHEST)
                snprintf(name, sizeof name, "%s_%s", mo.sprite_path, mo.chest_state ? "open" : "closed");
            else
                snprintf(name, sizeof name, "%s", mo.sprite_path);
        }
        // An object without a path gets no sprite, and map_object_draw_cb then draws a marker
        // chosen by its type.
        StaticSprite *sprite = name[0] ? static_sprite_load(name, mo.iso_dir) : nullptr;
        MapObjectDrawInfo &r = rdr.pass.records[records++];
        r = MapObjectDrawInfo{};
        r.frames = sprite ? sprite->frames : nullptr;
        r.frame_count = sprite ? sprite->frame_count : 0;
        r.frame = map_renderer_object_frame(r.frames, r.frame_count, &mo.frame, &mo.frame_changed_ms, now_ms);
        r.type = mo.type;
        r.is_open = mo.is_open;
        const int h = map_renderer_object_height(c, mo.tile_x, mo.tile_y);
        object_tint(r, ambient, cx, cy, mo.tile_x, mo.tile_y, h);
        // The products are made in long long, so a far chunk cannot overflow int and match the
        // hovered tile by accident.
        const bool hovered = (long long)cx * MAP_CHUNK_SIZE + mo.tile_x == rdr.hover_tile_x &&
                             (long long)cy * MAP_CHUNK_SIZE + mo.tile_y == rdr.hover_tile_y;
        r.mult_r = hovered ? kHoverRed : 1.0f;
        r.mult_g = 1.0f;
        r.mult_b = hovered ? kHoverBlue : 1.0f;
        rdr.pass.items[n++] =
            object_entry(mo.tile_x, mo.tile_y, h, kObjectHeight, kObjectHalfWidth, map_object_draw_cb, &r);
    }
    return n;
}

/* Without a terrain set: one flat rectangle per tile in a colour of its ground value. */
void draw_diagnostic(const Chunk *c, const K_ISO_CAMERA *camera, int cx, int cy, float hw, float hh) {
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const int tx = i % MAP_CHUNK_SIZE, ty = i / MAP_CHUNK_SIZE;
        float sx, sy;
        k_iso_camera_world_to_screen(camera, (float)((double)cx * MAP_CHUNK_SIZE + tx),
                                     (float)((double)cy * MAP_CHUNK_SIZE + ty), &sx, &sy);
        const float w = hw * camera->zoom, h = hh * camera->zoom;
        // Widened so that the products below cannot overflow. The double remainder keeps negative
        // values in range: for g = -5 the red part is -185 % 180 = -5, then 175, then 215 with the
        // offset of 40.
        const long long g = c->ground[i];
        const ALLEGRO_COLOR colour =
            c->collision[i] ? al_map_rgb(80, 30, 30)
                            : al_map_rgb((int)(((g * 37) % 180 + 180) % 180 + 40), (int)(((g * 73) % 160 + 160) % 160 + 80),
                                         (int)(((g * 17) % 140 + 140) % 140 + 40));
        al_draw_filled_rectangle(sx - w, sy - h, sx + w, sy + h, colour);
        ++g_draw_calls;
    }
}

/* Screen rectangle a chunk's tiles can occupy (any height up to max_h), for the cover test. */
struct CoverBounds {
    float left, right, top, bottom;
};

// For each see-through entry, finds the highest screen edge among the tiles in front of it, stores
// that as clip_y in the caller's entry and redraws the entry against it. It reads rdr.view_radius,
// so map_renderer_view_spans must have set it for this view.
void cover_pass(const K_ISO_CAMERA *camera, int cx, int cy, IsoDrawItem *items, int item_count) {
    /* A chunk's side in tiles, in each type the sums below are made in; a chunk's tiles run from 0
       to kLast along each side, so its deepest tile lies kDeepest rows past its first. */
    constexpr double kSide = MAP_CHUNK_SIZE;
    constexpr long long kSideLL = MAP_CHUNK_SIZE;
    constexpr float kSideF = MAP_CHUNK_SIZE, kLast = MAP_CHUNK_SIZE - 1;
    constexpr long long kDeepest = 2 * (MAP_CHUNK_SIZE - 1);
    // The first map found near the centre supplies the tile sizes for all the sums below, which
    // therefore count on one projection shared by all chunks. With no map at all there is nothing
    // to cover an entry.
    const ISO_MAP *ref = nullptr;
    for (int dy = -rdr.view_radius; dy <= rdr.view_radius && !ref; ++dy)
        for (int dx = -rdr.view_radius; dx <= rdr.view_radius && !ref; ++dx) {
            const Chunk *c = map_renderer_get_chunk(cx + dx, cy + dy);
            if (c && c->iso) ref = c->iso;
        }
    if (!ref) return;
    const float hw = ref->half_w, hh = ref->half_h, step = ref->height_step, zoom = camera->zoom;
    const int R = rdr.view_radius;
    for (int n = 0; n < item_count; ++n) {
        IsoDrawItem &e = items[n];
        // The negated comparison also rejects a NaN alpha. Positions must be finite before they
        // are floored and converted to integers.
        if (!e.draw || !(e.xray_alpha > 0.0f) || !std::isfinite(e.x) || !std::isfinite(e.y)) continue;
        // Floor and not truncation: x = -0.5 belongs to chunk -1, where it becomes local position
        // MAP_CHUNK_SIZE - 0.5.
        const double fI = std::floor((double)e.x / MAP_CHUNK_SIZE), fJ = std::floor((double)e.y / MAP_CHUNK_SIZE);
        // Converting a double outside the range of int is undefined, so such entries are left out
        // before the casts.
        if (fI < INT32_MIN || fI > INT32_MAX || fJ < INT32_MIN || fJ > INT32_MAX) continue;
        const int I = (int)fI, J = (int)fJ;
        float lx, ly;
        iso_map_to_screen_f(ref, (float)((double)e.x - kSide * I), (float)((double)e.y - kSide * J), e.z, &lx, &ly);
        // The entry's foot on screen: its position inside the chunk plus the chunk's own offset
        // and the camera, all scaled by the zoom. The top lies obj_height levels above it.
        const float base_y = ((float)(kSide * J + kSide * I) * hh + camera->y + ly) * zoom;
        const float top = base_y - zoom * step * e.obj_height;
        const float centre_x = ((float)(kSide * I - kSide * J) * hw + camera->x + lx) * zoom;
        const float left = centre_x - e.half_width * zoom, right = centre_x + e.half_width * zoom;
        // Drawing order goes by x + y of the tile, larger values lying nearer the viewer; among
        // equal sums the larger y counts as nearer.
        const long long depth = (long long)std::floor(e.x) + (long long)std::floor(e.y);
        const long long row = (long long)std::floor(e.y);
        bool covered = false;
        float best = 0.0f;
        // j is the chunk's x and i its y. A tile passes when it is higher than the entry, nearer
        // to the viewer and overlaps it on screen; the smallest top edge found is kept.
        auto test_tile = [&](int j, int i, int index, int h) {
            const int tx = index % MAP_CHUNK_SIZE, ty = index / MAP_CHUNK_SIZE;
            if (!(e.z < (float)h)) return;
            const long long wy = kSideLL * i + ty;
            const long long d = kSideLL * j + tx + wy;
            // An entry at (5.5, 7.2) has depth 12 and row 7: tile (4, 8) with the same sum can
            // cover it, tile (6, 6) cannot.
            if (!(d > depth || (d == depth && wy > row))) return;
            const float tl = (((float)(tx - ty) * hw + hw) + (float)(j - i) * kSideF * hw + camera->x) * zoom;
            // A tile is 2 * hw wide from its left corner, and the entry spans its half width to
            // both sides of its centre.
            if (tl > right || tl + 2.0f * hw * zoom < left) return;
            const float tt = (((float)(tx + ty) * hh - (float)h * step) + (float)(j + i) * kSideF * hh + camera->y) * zoom;
            // A tile whose top edge starts below the entry's foot hides nothing of it.
            if (tt > base_y) return;
            // The tile reaches down over its diamond, 2 * hh, and then over its side face, h
            // levels deep. An entry whose top is below that is clear of it.
            if (top > tt + 2.0f * hh * zoom + (float)h * step * zoom) return;
            if (!covered || tt < best) best = tt;
            covered = true;
        };
        for (int j = I - R; j <= I + R; ++j)
            for (int i = J - R; i <= J + R; ++i) {
                const int slot = cache_find(j, i);
                if (slot < 0) continue;
                const ChunkCacheEntry &ce = rdr.cache[slot];
                const Chunk *c = ce.chunk;
                /* Nothing of a chunk lying wholly before the entry, or beside it on screen, can
                   cover it: its deepest tile and its horizontal extent decide. */
                if (kSideLL * j + kSideLL * i + kDeepest < depth) continue;
                const float chunk_left = (-kLast * hw + hw + (float)(j - i) * kSideF * hw + camera->x) * zoom;
                // The rightmost tile starts at (kLast + 1) * hw and is 2 * hw wide, which gives
                // the kLast + 3 half widths.
                const float chunk_right = (kLast * hw + 3.0f * hw + (float)(j - i) * kSideF * hw + camera->x) * zoom;
                if (chunk_left > right || chunk_right < left) continue;
                // Raised tiles are tested only for other chunks. Wall tiles are tested for the
                // entry's own chunk as well, with the extra levels: a wall on level 0 counts as 3
                // and can cover an entry at z = 2 but not one at z = 3.
                if (j != I || i != J)
                    for (int k = 0; k < ce.raised_count; ++k) test_tile(j, i, ce.raised_tiles[k], c->heightmap[ce.raised_tiles[k]]);
                for (int k = 0; k < ce.wall_count; ++k)
                    test_tile(j, i, ce.wall_tiles[k], c->heightmap[ce.wall_tiles[k]] + kWallCoverLevels);
            }
        if (!covered) continue;
        // The caller's entry is changed here and keeps this value after the draw.
        e.clip_y = best;
        iso_draw_redraw(&e, centre_x, base_y, zoom, best, 0);
    }
    // A hold still active after the redraws is ended, so that bitmaps queued under it are drawn
    // before anything that follows.
    if (al_is_bitmap_drawing_held()) k_hold_bitmap_drawing(false);
}

/* The engine's own stage counters over one world draw, handed to the profile's iso pass
   accumulators: set-up, ground, raised spans with the object callbacks (and those callbacks
   alone), and the see-through pass. */
struct IsoPassSpan {
    bool on;
    double prepare, ground, objects, objects_cb, xray;
    // The engine's counters are running totals, so their values are noted at the start and only
    // the growth is added at the end. The object must therefore live as long as the whole draw.
    IsoPassSpan()
        : on(profile_enabled() != 0), prepare(iso_draw_prepare_us), ground(iso_draw_ground_us),
          objects(iso_draw_objects_us), objects_cb(iso_draw_objects_cb_us), xray(iso_draw_xray_us) {}
    ~IsoPassSpan() {
        if (!on) return;
        g_profile_acc.iso_setup_us += iso_draw_prepare_us - prepare;
        g_profile_acc.iso_p1_us += iso_draw_ground_us - ground;
        g_profile_acc.iso_p2_us += iso_draw_objects_us - objects;
        g_profile_acc.iso_p2_cb_us += iso_draw_objects_cb_us - objects_cb;
        g_profile_acc.iso_p3_us += iso_draw_xray_us - xray;
    }
};

/* The callbacks' share of the profile: their time and draw calls. */
struct CallbackSpan {
    bool on;
    double start;
    int32_t draws;
    // The draw counter is noted along with the time, so the callback's share is the difference at
    // its end. Two nested spans would count the inner work twice.
    CallbackSpan() : on(profile_enabled() != 0), start(on ? k_gui_now() : 0.0), draws(g_draw_calls) {}
    ~CallbackSpan() {
        if (!on) return;
        g_profile_acc.world_cb_us += (k_gui_now() - start) * 1e6;
        g_profile_acc.world_cb_draws += g_draw_calls - draws;
    }
};

/* Primitives go to OpenGL at once, held bitmaps when the hold ends: what is held goes first. */
void filled_diamond(float x, float y, float hw, float hh, ALLEGRO_COLOR c) {
    k_hold_bitmap_drawing(false);
    al_draw_filled_triangle(x, y - hh, x + hw, y, x, y + hh, c);
    al_draw_filled_triangle(x, y + hh, x - hw, y, x, y - hh, c);
    g_draw_calls += 2;
}

}  // namespace

void map_renderer_view_spans(int view_w, int view_h, float zoom, int *span_x, int *span_y, int *radius) {
    // A zoom of zero or less is replaced, since the tile sizes derived from it are divisors below.
    const float zm = zoom > 0.0f ? zoom : 0.25f;
    float gw = MAP_RENDERER_DEFAULT_HALF_W * zm, gh = MAP_RENDERER_SPAN_HALF_H * zm;
    if (rdr.projection_set) {
        gw = (rdr.half_w > 0.0f ? rdr.half_w : MAP_RENDERER_DEFAULT_HALF_W) * zm;
        gh = (rdr.half_h > 0.0f ? rdr.half_h : MAP_RENDERER_SPAN_HALF_H) * zm;
    }
    // Half the view divided by the scaled half tile and the chunk side gives chunks from the
    // centre to the edge; two more are a margin. With 1920 pixels, 32 per half tile and chunks of
    // 16 tiles, 1.875 rounds up to 2 and gives 4 before the clamp.
    const int sx = std::clamp((int)std::ceil(view_w * 0.5 / gw / MAP_CHUNK_SIZE) + 2, MAP_RENDERER_SPAN_MIN,
                              MAP_RENDERER_SPAN_MAX);
    const int sy = std::clamp((int)std::ceil(view_h * 0.5 / gh / MAP_CHUNK_SIZE) + 2, MAP_RENDERER_SPAN_MIN,
                              MAP_RENDERER_SPAN_MAX);
    if (span_x) *span_x = sx;
    if (span_y) *span_y = sy;
    // With |dx - dy| <= sx and |dx + dy| <= sy, neither offset can exceed (sx + sy) / 2, rounded
    // up here. Spans of 4 and 3 give a radius of 4.
    if (radius) *radius = (sx + sy + 1) / 2;
}

int map_renderer_object_height(const Chunk *chunk, int tx, int ty) {
    /* Object tiles come from the server unchecked: a tile outside the chunk would read another
       row's height, or outside the height map. */
    if (!chunk || tx < 0 || ty < 0 || tx >= MAP_CHUNK_SIZE || ty >= MAP_CHUNK_SIZE) return 0;
    return chunk->heightmap[tx + MAP_CHUNK_SIZE * ty];
}

// Advances an object's animation by at most one frame per call and returns a valid index. A
// changed_ms of 0 means not started: that call only notes the time, so the first frame gets its
// full duration.
int map_renderer_object_frame(const AnimFrame *frames, int frame_count, int32_t *frame, double *changed_ms,
                              double now_ms) {
    if (frames && frame_count > 1) {
        if (*changed_ms == 0.0) {
            *changed_ms = now_ms;
        } else {
            // The unsigned remainder brings a negative or too large stored frame into range before
            // it is used as an index.
            const int current = (int)(((unsigned)*frame) % (unsigned)frame_count);
            const int duration = frames[current].duration_ms;
            // A duration of 0 or less holds the frame for good. The last frame wraps: with 3
            // frames of 120 ms, frame 2 after 130 ms becomes frame 0, timed from now.
            if (duration > 0 && now_ms - *changed_ms >= duration) {
                *frame = (current + 1) % frame_count;
                *changed_ms = now_ms;
            }
        }
    }
    // With no frames the divisor is 1 and the result 0, which avoids a division by zero.
    const int count = std::max(1, frame_count);
    return (int)(((unsigned)*frame) % (unsigned)count);
}

void map_renderer_draw(const K_ISO_CAMERA *camera, int cx, int cy, int view_w, int view_h, IsoDrawItem *items,
                       int item_count) {
    if (!rdr.meta_set || !camera) return;
    if (!items) item_count = 0;
    const CameraSnap &snap = *camera_snap_current();
    IsoPassSpan passes;
    const double now = map_renderer_now();
    {
        Span span(&g_profile_acc.mr_animtile_us);
        for (int i = 0; i < rdr.animated_count; ++i) {
            const TerrainAnimTile &a = rdr.animated[i];
            if (a.frame_count <= 0 || a.frame_ms <= 0) continue;
            // The frame follows from the clock alone, so all tiles of one kind change together.
            // Four frames of 200 ms at 1.3 s give step 6 and frame 2.
            const long long f = (long long)std::floor(now * 1000.0 / a.frame_ms) % a.frame_count;
            if (ALLEGRO_BITMAP *frame = a.frames[f < 0 ? f + a.frame_count : f]) rdr.ground[a.tile_id] = frame;
        }
    }
    const float zoom = camera->zoom;
    // The spans and the radius are kept in rdr because cover_pass searches the same radius after
    // the chunks are drawn.
    map_renderer_view_spans(view_w, view_h, zoom, &rdr.view_span_x, &rdr.view_span_y, &rdr.view_radius);
    const int R = rdr.view_radius;
    float ambient[3];
    lighting_get_ambient(&ambient[0], &ambient[1], &ambient[2]);
    ALLEGRO_BITMAP **transitions[MAP_RENDERER_TILESET_SLOTS];
    for (int t = 0; t < MAP_RENDERER_TILESET_SLOTS; ++t) transitions[t] = rdr.transitions[t];
    const bool terrain = rdr.terrain_ready && rdr.ground[0];

    // Both offsets ascend, so a chunk is drawn after its neighbours at lower x and lower y, which
    // lie behind it.
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
            // On screen dx - dy runs sideways and dx + dy downwards, so this cuts the square of
            // chunks to the view. With spans 4 and 3, (3, 0) stays and (3, -3) goes, its
            // difference being 6.
            if (abs(dx - dy) > rdr.view_span_x || abs(dx + dy) > rdr.view_span_y) continue;
            const int ccx = cx + dx, ccy = cy + dy;
            Chunk *c = map_renderer_get_chunk(ccx, ccy);
            if (!c || !c->iso) continue;
            // The steps below fill buffers in rdr.pass that the next chunk overwrites, while the
            // map only points at them. This chunk must be drawn before the loop goes on.
            ISO_MAP *map = c->iso;
            map->ambient_r = ambient[0];
            map->ambient_g = ambient[1];
            map->ambient_b = ambient[2];
            {
                Span span(&g_profile_acc.mr_lightmap_us);
                light_tiles(map, ccx, ccy);
            }
            int n;
            {
                Span span(&g_profile_acc.mr_objsetup_us);
                n = build_items(c, ccx, ccy, items, item_count, ambient);
            }
            {
                Span span(&g_profile_acc.mr_neighbor_us);
                set_edges(map, ccx, ccy);
            }
            if (terrain) {
                // The chunk's origin on screen; the snap offset is the same for each chunk of this
                // draw, so their borders meet.
                const float ox = (float)(ccx - ccy) * MAP_CHUNK_SIZE * map->half_w * zoom + snap.snap_x;
                const float oy = (float)(ccx + ccy) * MAP_CHUNK_SIZE * map->half_h * zoom + snap.snap_y;
                iso_map_draw(map, rdr.ground, rdr.transitions_ready ? transitions : nullptr,
                             rdr.transitions_ready ? ISO_TRANSITION_MASKS : 0, rdr.overlays_present ? rdr.overlay : nullptr,
                             rdr.meta.overlay_count, ox, oy, zoom, view_w, view_h, 1, n > 0 ? rdr.pass.items : nullptr, n);
                ++g_draw_calls;
            } else {
                // Here the chunk's items are not drawn, only its tiles.
                draw_diagnostic(c, camera, ccx, ccy, map->half_w, map->half_h);
            }
        }

    // Runs after the last chunk, because a chunk drawn later would paint over the redrawn entries.
    if (item_count > 0) {
        Span span(&g_profile_acc.mr_crosschunk_us);
        cover_pass(camera, cx, cy, items, item_count);
    }
    Span span(&g_profile_acc.mr_animtile_us);
    // Undoes the swap from the start of the draw, so the ground table holds the base bitmaps
    // between draws. It must wait until the last chunk has used the current frames.
    for (int i = 0; i < rdr.animated_count; ++i) {
        const TerrainAnimTile &a = rdr.animated[i];
        if (a.tile_id >= 0 && a.tile_id < MAP_RENDERER_TILESET_SLOTS) rdr.ground[a.tile_id] = a.base;
    }
}

// The engine calls this with the screen point where the object stands. A record without a loaded
// bitmap falls through to the grey diamond.
void static_object_draw_cb(float x, float y, float zoom, float brightness, void *user) {
    CallbackSpan span;
    gl_submit_held_step();
    const MapObjectDrawInfo *r = static_cast<const MapObjectDrawInfo *>(user);
    const float a = brightness;
    if (r && r->frames && r->frame_count > 0) {
        const AnimFrame &f = r->frames[(unsigned)r->frame % (unsigned)r->frame_count];
        if (f.loaded && f.bitmap) {
            k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
            // Light and hover factor are multiplied as linear values, then by the alpha, because
            // the blender expects premultiplied colours. A factor of 0.55 at full light and
            // brightness 0.5 gives about 0.26 * 0.5 = 0.13.
            const ALLEGRO_COLOR tint = al_map_rgba_f(srgb_to_linear(r->tint_r) * srgb_to_linear(r->mult_r) * a,
                                                     srgb_to_linear(r->tint_g) * srgb_to_linear(r->mult_g) * a,
                                                     srgb_to_linear(r->tint_b) * srgb_to_linear(r->mult_b) * a, a);
            const float w = (float)al_get_bitmap_width(f.bitmap), h = (float)al_get_bitmap_height(f.bitmap);
            // The anchor is a pixel of the bitmap; scaled by the zoom and subtracted, it lands
            // exactly on (x, y).
            if (k_draw_tinted_scaled_bitmap(f.bitmap, tint, 0.0f, 0.0f, w, h, x - (float)f.anchor_x * zoom,
                                            y - (float)f.anchor_y * zoom, w * zoom, h * zoom, 0))
                g_draw_calls += k_bitmap_draw_calls(f.bitmap);
            return;
        }
    }
    /* Grey at alpha 0.6, faded by the brightness, premultiplied for the world pass's blender. */
    filled_diamond(x, y, 10.0f * zoom, 5.0f * zoom, al_premul_rgba_f(0.5f, 0.5f, 0.5f, 0.6f * a));
}

void map_object_draw_cb(float x, float y, float zoom, float brightness, void *user) {
    const MapObjectDrawInfo *r = static_cast<const MapObjectDrawInfo *>(user);
    if (!r) return;
    // Objects with frames are handed over before a CallbackSpan is opened here, since the other
    // callback opens its own and the time would count twice.
    if (r->frames && r->frame_count > 0) {
        static_object_draw_cb(x, y, zoom, brightness, user);
        return;
    }
    CallbackSpan span;
    struct Look {
        float fill[4], line[4];
        float thickness;
        bool filled;
    };
    Look look;
    switch (r->type) {
    case MAP_OBJECT_DOOR:
        // An open door is only an outline; a closed one is filled as well.
        look = r->is_open ? Look{{0, 0, 0, 0}, {0.6f, 0.4f, 0.2f, 0.7f}, 2.0f, false}
                          : Look{{0.6f, 0.4f, 0.2f, 0.5f}, {0.8f, 0.6f, 0.3f, 0.8f}, 1.5f, true};
        break;
    case MAP_OBJECT_PORTAL: look = {{0.2f, 0.3f, 0.8f, 0.5f}, {0.3f, 0.5f, 1.0f, 0.8f}, 1.5f, true}; break;
    case MAP_OBJECT_STAIRS_UP: look = {{0.2f, 0.7f, 0.3f, 0.5f}, {0.3f, 1.0f, 0.5f, 0.8f}, 1.5f, true}; break;
    case MAP_OBJECT_STAIRS_DOWN: look = {{0.8f, 0.5f, 0.2f, 0.5f}, {1.0f, 0.6f, 0.3f, 0.8f}, 1.5f, true}; break;
    case MAP_OBJECT_CHEST: look = {{0.9f, 0.75f, 0.1f, 0.5f}, {1.0f, 0.85f, 0.2f, 0.8f}, 1.5f, true}; break;
    default: look = {{0.5f, 0.5f, 0.5f, 0.4f}, {0.7f, 0.7f, 0.7f, 0.7f}, 1.5f, true}; break;
    }
    const float a = brightness, hw = 14.0f * zoom, hh = 7.0f * zoom;
    // Needed even though filled_diamond does the same: an open door has no fill, and its lines
    // would otherwise reach the screen before the held bitmaps.
    k_hold_bitmap_drawing(false);
    /* The colours are straight; the world pass blends premultiplied, where a straight colour
       would add its full brightness whatever its alpha. The brightness fades the alpha. */
    auto scaled = [a](const float c[4]) { return al_premul_rgba_f(c[0], c[1], c[2], c[3] * a); };
    if (look.filled) filled_diamond(x, y, hw, hh, scaled(look.fill));
    const ALLEGRO_COLOR line = scaled(look.line);
    const float t = look.thickness * zoom;
    // Corners in the order top, right, bottom, left; the remainder in the loop joins the last one
    // back to the first.
    const float px[4] = {x, x + hw, x, x - hw}, py[4] = {y - hh, y, y + hh, y};
    for (int k = 0; k < 4; ++k) {
        al_draw_line(px[k], py[k], px[(k + 1) % 4], py[(k + 1) % 4], line, t);
        ++g_draw_calls;
    }
}

void map_renderer_set_draw_landmarks(int on) { rdr.draw_landmarks = on ? 1 : 0; }

// World tile coordinates, compared by build_items with each map object's tile. The value stays in
// force until the next call.
void map_renderer_set_hover_object(int world_tx, int world_ty) {
    rdr.hover_tile_x = world_tx;
    rdr.hover_tile_y = world_ty;
}
