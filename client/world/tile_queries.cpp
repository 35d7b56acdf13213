/* Queries about the world at a position, answered from the chunk cache alone, and the door and
   chest states the server sends. A position whose chunk is not available has a defined answer
   everywhere: height 0, blocked, no spans, no objects, the map's default music. The map's
   projection, which the screen-tile conversions measure with, is answered here too. */
#include <algorithm>
#include <cmath>

#include "k_log.h"
#include "world/map_world.h"

namespace {

/* A world position's chunk and tile inside it. */
struct TilePos {
    int cx, cy; /* chunk */
    int tx, ty; /* 0..31 */
    int index;  /* tx + 32 * ty */
};

/* False for a position no chunk can hold (not finite, beyond the int range of chunks). */
bool world_tile(float x, float y, TilePos *out) {
    // This test has to come first. Every comparison with a NaN is false, so one would slip through
    // the range test below and reach the casts to int.
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    // Rounds down, not towards zero, so negative positions get their own chunks: x = -0.5 gives
    // chunk -1, and below -0.5 + 32 = 31.5 gives tile 31. A cast alone would put it in chunk 0.
    const double cx = std::floor((double)x / MAP_CHUNK_SIZE), cy = std::floor((double)y / MAP_CHUNK_SIZE);
    if (cx < INT32_MIN || cx > INT32_MAX || cy < INT32_MIN || cy > INT32_MAX) return false;
    out->cx = (int)cx;
    out->cy = (int)cy;
    /* In doubles, and held to the chunk: a float just below a border must not land on tile 32. */
    out->tx = std::clamp((int)std::floor((double)x - cx * MAP_CHUNK_SIZE), 0, MAP_CHUNK_SIZE - 1);
    out->ty = std::clamp((int)std::floor((double)y - cy * MAP_CHUNK_SIZE), 0, MAP_CHUNK_SIZE - 1);
    out->index = out->tx + MAP_CHUNK_SIZE * out->ty;
    return true;
}

/* The chunk when it is cached and loaded. */
Chunk *available(int cx, int cy) {
    Chunk *c = map_renderer_get_chunk(cx, cy);
    return c && c->loaded ? c : nullptr;
}

// *p is filled only when the position is valid, so callers read it only after a chunk came back.
Chunk *available_at(float x, float y, TilePos *p) { return world_tile(x, y, p) ? available(p->cx, p->cy) : nullptr; }

/* The cached chunk (loaded or not) holding the position, its tile in *p; NULL without one. */
Chunk *cached_at(float x, float y, TilePos *p) {
    return world_tile(x, y, p) ? map_renderer_get_chunk(p->cx, p->cy) : nullptr;
}

/* The first map object of the cached chunk with that type at that tile. */
MapObject *typed_object(int cx, int cy, int tx, int ty, int type) {
    Chunk *c = map_renderer_get_chunk(cx, cy);
    if (!c) return nullptr;
    // The count is held to the array's size before it bounds the loop, so a bad count cannot lead
    // past the last object.
    const int n = std::clamp(c->map_object_count, 0, MAP_OBJECTS_MAX);
    for (int i = 0; i < n; ++i) {
        MapObject &o = c->map_objects[i];
        if (o.type == type && o.tile_x == tx && o.tile_y == ty) return &o;
    }
    return nullptr;
}

}  // namespace

int map_renderer_height_at(float x, float y) {
    TilePos p;
    const Chunk *c = available_at(x, y, &p);
    return c ? c->heightmap[p.index] : 0;
}

float map_renderer_surface_height_at(float x, float y) {
    TilePos p;
    const Chunk *c = available_at(x, y, &p);
    // Covers two cases: without a chunk the call gives 0, and with a chunk that has no ISO_MAP it
    // gives the tile's plain height, since there are no corners to blend.
    if (!c || !c->iso) return (float)map_renderer_height_at(x, y);
    if (!map_world().smooth_height) return (float)c->heightmap[p.index];
    float top, right, bottom, left;
    iso_map_smooth_corner_heights(c->iso, p.tx, p.ty, &top, &right, &bottom, &left);
    // The fractions inside the tile, 0 at its low edge and near 1 at the next. The subtraction is
    // done in doubles so that they stay exact far from the origin.
    const float fx = (float)((double)x - ((double)p.cx * MAP_CHUNK_SIZE + p.tx));
    const float fy = (float)((double)y - ((double)p.cy * MAP_CHUNK_SIZE + p.ty));
    // Blends the corners along x on both edges, then along y between the edges. With top 0, right
    // 2, bottom 4, left 2 and both fractions 0.5, upper is 1, lower is 3 and the height is 2.
    const float upper = top + (right - top) * fx;
    const float lower = left + (bottom - left) * fx;
    return upper + (lower - upper) * fy;
}

int map_renderer_is_blocked(float x, float y) {
    TilePos p;
    const Chunk *c = available_at(x, y, &p);
    // A missing chunk counts as blocked, so nobody walks into ground that has not arrived yet.
    return !c || c->collision[p.index] != 0 ? TRUE : FALSE;
}

int map_renderer_segments_at(float x, float y, ISO_TILE_SEGMENTS *out) {
    if (!out) return FALSE;
    TilePos p;
    const Chunk *c = available_at(x, y, &p);
    if (!c) return FALSE;
    *out = c->segments[p.index];
    return TRUE;
}

int map_renderer_world_query(void *user, float x, float y, WorldQuery *out) {
    (void)user;
    TilePos p;
    const Chunk *c = out ? available_at(x, y, &p) : nullptr;
    if (!c) return FALSE;
    out->blocked = c->collision[p.index];
    // Points into the cached chunk instead of copying as map_renderer_segments_at does. The
    // pointer is good only until that chunk is evicted, so use it at once.
    out->segments = &c->segments[p.index];
    out->height = (float)c->heightmap[p.index];
    out->slope_enabled = c->slope_enabled;
    out->slope_threshold = c->slope_threshold;
    return TRUE;
}

int map_renderer_chunk_slope(int cx, int cy, int *enabled, int *threshold) {
    const Chunk *c = available(cx, cy);
    if (!c) return FALSE;
    if (enabled) *enabled = c->slope_enabled;
    if (threshold) *threshold = c->slope_threshold;
    return TRUE;
}

const char *map_renderer_music_at(int cx, int cy, int tx, int ty) {
    const Chunk *c = available(cx, cy);
    // The most specific music wins: the tile's id, then the chunk's override, then the map's
    // default. An id of 0, or one the index has no asset for, falls through to the next step, as
    // does a tile outside 0..31.
    if (c && tx >= 0 && tx < MAP_CHUNK_SIZE && ty >= 0 && ty < MAP_CHUNK_SIZE) {
        const int id = c->music[tx + MAP_CHUNK_SIZE * ty];
        if (id != 0)
            if (const char *asset = music_index_get_asset(&map_world().music_index, id)) return asset;
    }
    if (c && c->music_override[0]) return c->music_override;
    return map_renderer_default_music();
}

const MusicIndex *map_renderer_music_index(void) { return &map_world().music_index; }

const char *map_renderer_default_music(void) {
    return map_world().meta_set && map_world().meta.default_music[0] ? map_world().meta.default_music : nullptr;
}

ChunkStaticObject *map_renderer_static_object_at(float x, float y) {
    TilePos p;
    // Asks for the cached chunk whether or not it is marked loaded, unlike the height and
    // collision queries.
    Chunk *c = cached_at(x, y, &p);
    if (!c) return nullptr;
    const int n = std::clamp(c->static_object_count, 0, MAP_STATIC_OBJECTS_MAX);
    for (int i = 0; i < n; ++i) {
        ChunkStaticObject &so = c->static_objects[i];
        if (so.tile_x == p.tx && so.tile_y == p.ty) return &so;
        // The definition comes from the object when it is already linked, otherwise by id. Without
        // one there is no footprint, and the object can be found only at its own tile, tested
        // above.
        const StaticObjectDef *def = so.def ? so.def : static_object_def_find(so.object_id);
        if (!def) continue;
        const int cells = std::clamp((int)def->footprint_count, 0, (int)(sizeof def->footprint / sizeof def->footprint[0]));
        for (int k = 0; k < cells; ++k) {
            // Footprint cells are offsets from the object's tile: an object at tile 5 with dx = 2
            // also covers tile 7. The sum is made in long long so that extreme values cannot
            // overflow.
            const long long fx = (long long)so.tile_x + def->footprint[k].dx;
            const long long fy = (long long)so.tile_y + def->footprint[k].dy;
            if (fx == p.tx && fy == p.ty) return &so;
        }
    }
    return nullptr;
}

MapObject *map_renderer_map_object_at(float x, float y) {
    TilePos p;
    Chunk *c = cached_at(x, y, &p);
    if (!c) return nullptr;
    const int n = std::clamp(c->map_object_count, 0, MAP_OBJECTS_MAX);
    for (int i = 0; i < n; ++i)
        if (c->map_objects[i].tile_x == p.tx && c->map_objects[i].tile_y == p.ty) return &c->map_objects[i];
    return nullptr;
}

void map_renderer_handle_door_state(int cx, int cy, int tx, int ty, int state) {
    MapObject *door = typed_object(cx, cy, tx, ty, MAP_OBJECT_DOOR);
    if (!door) return;
    door->is_open = state;
    Chunk *c = map_renderer_get_chunk(cx, cy);
    const long long index = (long long)tx + (long long)MAP_CHUNK_SIZE * ty;
    // The object matched on whatever tile numbers its record holds, so the index is checked before
    // it is used to write into the arrays.
    if (index >= 0 && index < MAP_CHUNK_TILES) {
        // Two tables are kept in step: collision answers the movement and blocking queries here,
        // ability belongs to the chunk's ISO_MAP. Changing one alone would let them disagree about
        // the same door.
        c->collision[index] = state == 0 ? 1 : 0;
        if (c->iso) c->iso->ability[index] = state == 0 ? 3 : 1;
    }
    k_log(LOG_INFO, "Door at (%d,%d) in chunk (%d,%d) %s", tx, ty, cx, cy, state == 0 ? "closed" : "opened");
}

void map_renderer_handle_chest_state(int cx, int cy, int tx, int ty, int state) {
    MapObject *chest = typed_object(cx, cy, tx, ty, MAP_OBJECT_CHEST);
    if (!chest) return;
    chest->chest_state = state;
    k_log(LOG_INFO, "Chest at (%d,%d) in chunk (%d,%d) %s", tx, ty, cx, cy, state != 0 ? "opened" : "closed");
}

void map_renderer_set_smooth_height(int on) {
    map_world().smooth_height = on ? 1 : 0;
    // Each ISO_MAP carries its own copy of the switch, so the maps already cached have to be told
    // as well.
    for (const ChunkCacheEntry &e : map_world().cache)
        if (e.in_use && e.chunk && e.chunk->iso) e.chunk->iso->smooth_height = map_world().smooth_height;
    k_log(LOG_INFO, "map_renderer: smooth_height = %d", map_world().smooth_height);
}

int map_renderer_get_smooth_height(void) { return map_world().smooth_height; }

int map_renderer_get_view_radius(void) { return map_world().view_radius; }

int map_renderer_get_max_height(void) { return map_world().meta_set ? map_world().meta.max_height : 0; }

int map_renderer_get_projection(float *hw, float *hh) {
    if (!map_world().projection_set) return FALSE;
    if (hw) *hw = map_world().half_w;
    if (hh) *hh = map_world().half_h;
    return TRUE;
}

void map_renderer_tile_to_pixel(float tx, float ty, float z, float *x, float *y) {
    float hw = MAP_RENDERER_DEFAULT_HALF_W, hh = MAP_RENDERER_DEFAULT_HALF_H;
    map_renderer_get_projection(&hw, &hh);
    // With the default half sizes, tile (3, 1) at height 1 gives x = 2 * 33 + 66 = 132 and y = 4 *
    // 16.5 - 16.5 = 49.5. One step of height lifts a point by one half height.
    if (x) *x = (tx - ty) * hw + 2 * hw;
    if (y) *y = (tx + ty) * hh - hh * z;
}
