/*
 * Keeps the tile map model, converts between tiles and pixels, prepares the bitmaps that blend
 * neighbouring terrains, and draws tile tops, walls and outlines. A map comes from iso_map_new,
 * and most later code reads its heightmap, which iso_map_set_segments keeps equal to the highest
 * span top of a tile. The projection functions write half_w, half_h and height_step, and the
 * conversions and picking in both directions depend on those three values. Blending runs in two
 * steps: iso_generate_transition_masks makes the masks, then iso_generate_transition_tiles
 * multiplies them into the terrain art. Drawing takes vertex positions from its caller and passes
 * shapes to the iso_prim_* functions, with two process-wide hooks adjusting colours and line
 * offsets.
 */
#include "k_iso_engine.h"
#include "k_iso_prims.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro_primitives.h>

// Both hooks are process globals shared by every map. NULL means colours pass unchanged and the
// draw offset is (0, 0).
ISO_COLOUR_HOOK iso_colour_hook = NULL;
ISO_OFFSET_HOOK iso_offset_hook = NULL;

namespace {

constexpr float kPi = 3.1415927f;
/* Fractional positions stay this far inside the map's last column and row. */
constexpr float kInsideMargin = 0.0001f;
// Fills the slots above a tile's count, so that iso_map_set_segments leaves no stale span behind
// when the count shrinks.
constexpr ISO_SEGMENT kUnusedSpan = {0, 0, -1, -1};

/* Neighbour offsets by direction: (mx-1, my), (mx, my-1), (mx+1, my), (mx, my+1). The same order
   gives the edge bits 1, 2, 4, 8 of the transitions and the directions of IsoSpanEdges. */
constexpr int kEdgeDx[4] = {-1, 0, 1, 0};
constexpr int kEdgeDy[4] = {0, -1, 0, 1};
/* Diagonal neighbours of corner bits 1, 2, 4, 8 (the N, E, S, W vertices); corner i lies
   between edge directions i and (i + 1) % 4. */
constexpr int kCornerDx[4] = {-1, 1, 1, -1};
constexpr int kCornerDy[4] = {-1, -1, 1, 1};

/* Vertex indices of the xs/ys arrays handed to the drawing routines. */
enum { VN = 0, VE = 1, VS = 2, VW = 3 };

/* Neighbour arithmetic is done in 64 bits so that tiles at the int limits are simply outside. */
inline bool inside(const ISO_MAP *map, long long mx, long long my) {
    return mx >= 0 && my >= 0 && mx < map->width && my < map->height;
}
// Row-major index, with no bounds check of its own: callers test inside() first. With width 10,
// tile (3, 2) is entry 23.
inline int tile_index(const ISO_MAP *map, long long mx, long long my) {
    return (int)(mx + my * map->width);
}
// Outside the map reads as height 0, so the border behaves like a drop to ground level: walls
// there go all the way down and averaged corners sink towards 0.
inline int height_at(const ISO_MAP *map, long long mx, long long my) {
    return inside(map, mx, my) ? map->heightmap[tile_index(map, mx, my)] : 0;
}
inline int terrain_at(const ISO_MAP *map, long long mx, long long my) {
    return inside(map, mx, my) ? map->terrain[tile_index(map, mx, my)] : 0;
}
/* Spans in use of a tile, bounded so that a count written directly cannot run past the slots. */
inline int span_count(const ISO_TILE_SEGMENTS *seg) {
    return seg ? std::clamp(seg->count, 0, ISO_MAX_SPANS) : 0;
}
// segments stays NULL until the first iso_map_set_segments call that passes its checks, which is
// why a NULL result means "plain tile". The coordinates must already be inside the map.
inline const ISO_TILE_SEGMENTS *tile_spans(const ISO_MAP *map, long long mx, long long my) {
    return map->segments ? &map->segments[tile_index(map, mx, my)] : NULL;
}

/* The value one step beyond an edge from the matching caller array, else the map's own. */
int edge_lookup(const ISO_MAP *map, const int *own, const int *x0, const int *y0, const int *x1, const int *y1,
                long long mx, long long my) {
    const long long w = map->width, h = map->height;
    if (inside(map, mx, my)) return own[tile_index(map, mx, my)];
    // An edge array covers one line of tiles directly beside the map, so exactly one coordinate
    // may be off, and by one step. Diagonal positions such as (-1, -1), anything further out and
    // sides without an array all read 0.
    const bool row_ok = my >= 0 && my < h, col_ok = mx >= 0 && mx < w;
    if (mx == -1 && row_ok) return x0 ? x0[my] : 0;
    if (my == -1 && col_ok) return y0 ? y0[mx] : 0;
    if (mx == w && row_ok) return x1 ? x1[my] : 0;
    if (my == h && col_ok) return y1 ? y1[mx] : 0;
    return 0;
}
inline int height_nb(const ISO_MAP *map, long long mx, long long my) {
    return edge_lookup(map, map->heightmap, map->edge_height_x0, map->edge_height_y0, map->edge_height_x1,
                       map->edge_height_y1, mx, my);
}
inline int terrain_nb(const ISO_MAP *map, long long mx, long long my) {
    return edge_lookup(map, map->terrain, map->edge_terrain_x0, map->edge_terrain_y0, map->edge_terrain_x1,
                       map->edge_terrain_y1, mx, my);
}

/* Float to int without undefined behaviour: NaN and values beyond int land on the limits. */
int clamp_to_int(float v) {
    // The comparison is negated so that NaN, which fails every comparison, takes this branch and
    // gives INT_MIN. 2147483648.0f is the first float above the int range, hence >= in the next
    // test.
    if (!(v >= -2147483648.0f)) return INT_MIN;
    if (v >= 2147483648.0f) return INT_MAX;
    return (int)v;
}
// Rounds down before the conversion because a cast truncates towards zero: -0.5 would become
// column 0 and a pixel just outside the map would select a border tile. Here it becomes -1.
inline int floor_to_int(float v) { return clamp_to_int(floorf(v)); }

// v is the second argument of std::max on purpose: a NaN then loses the comparison and the result
// is 0. clamp_inside relies on the same order.
inline float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }
inline float clamp_inside(float v, int size) { return std::min((float)size - kInsideMargin, std::max(0.0f, v)); }

/* ---- projections ---- */

struct ProjectionRow {
    const char *name;
    float angle; /* degrees */
};
// Indexed directly by projection id, so the rows must stay in the order of the ISO_PROJ_
// constants. Row 0 is also the fallback for unknown ids.
constexpr ProjectionRow kProjections[] = {
    {"Classic 2:1", 26.565f},
    {"True Isometric", 30.0f},
    {"Military", 45.0f},
    {"Staggered", 18.43f},
};

inline int projection_row(int id) { return (id >= ISO_PROJ_ISOMETRIC && id <= ISO_PROJ_STAGGERED) ? id : 0; }
inline float radians(float degrees) { return degrees * kPi / 180.0f; }

// Switches at once and discards any running transition, since the current and target angles become
// equal; the lerp speed returns to its default. Row 0 takes its ratio from a constant instead of
// the tangent. With tile_width 64 and 45 degrees, half_w, half_h and height_step all come out as
// about 32.
void apply_projection(ISO_MAP *map, int id, float tile_width) {
    const int row = projection_row(id);
    const float angle = kProjections[row].angle;
    const float ratio = row == ISO_PROJ_CLASSIC ? ISO_CLASSIC_RATIO : tanf(radians(angle));
    map->half_w = tile_width * 0.5f;
    map->half_h = map->half_w * ratio;
    map->proj_angle = map->target_angle = angle;
    map->height_step = map->half_h;
    map->lerp_speed = ISO_DEFAULT_LERP_SPEED;
}

/* The highest tile whose top, drawn as a tile_w x tile_h diamond, covers map pixel (sx, sy). */
struct PickHit {
    int cx, cy;
    float m; /* the pixel's row coordinate on the hit tile's level */
};
// Solves the projection backwards for one assumed height at a time, from the top level down, so
// the first match is the highest. With hw 32 and hh = hs = 16, pixel (64, 16) gives g = 1. Level 1
// has m = 1 and candidate (1, 1); level 0 has m = 0.5 and candidate (0, 0). If (1, 1) has height 1
// it wins, although the pixel is also the centre of (0, 0).
bool pick_with_heights(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h, PickHit *hit) {
    const float hw = map->half_w, hh = map->half_h, hs = map->height_step;
    const float g = sx / (2.0f * hw);
    // Starts at max_height, so a tile stored higher than that is not found, and a negative
    // max_height skips the loop and reports no hit. The 64-bit counter matches the arithmetic used
    // for heights elsewhere.
    for (long long level = map->max_height; level >= 0; --level) {
        const float fl = (float)level;
        const float m = (sy + fl * hs) / (2.0f * hh);
        const int cx = floor_to_int(m + g - 1.0f);
        if (cx < 0 || cx >= map->width) continue;
        const int cy = floor_to_int(m - g + 1.0f);
        if (cy < 0 || cy >= map->height) continue;
        // The candidate was computed on the assumption that its top lies at this level; a
        // different stored height means the pixel shows something else, and the search continues
        // lower.
        if (map->heightmap[tile_index(map, cx, cy)] != level) continue;
        const float box_x = ((float)cx - (float)cy) * hw + hw;
        const float box_y = ((float)cx + (float)cy) * hh - fl * hs;
        // Rescales the position within the tile's box to pixels of a tile_w x tile_h bitmap, so
        // that picking uses the same diamond test as iso_mask_tile_to_diamond does for the art.
        const int px = clamp_to_int((sx - box_x) / (2.0f * hw) * (float)tile_w);
        const int py = clamp_to_int((sy - box_y) / (2.0f * hh) * (float)tile_h);
        if (px < 0 || px >= tile_w || py < 0 || py >= tile_h) continue;
        if (!iso_diamond_contains(px, py, tile_w, tile_h)) continue;
        *hit = {cx, cy, m};
        return true;
    }
    return false;
}

/* ---- transitions ---- */

/* Byte of transition mask `entry` at pixel (x, y) of a w x h tile: smoothstep of the strongest
   term among the entry's bits. */
unsigned char mask_value(int entry, int x, int y, int w, int h) {
    // d and f run from -1 to 1 across the tile with 0 at its centre, sampled at pixel centres. In
    // these units the diamond is |d| + |f| <= 1 whatever the bitmap size.
    const float a = (float)h * 0.5f, b = (float)w * 0.5f;
    const float d = ((float)x + 0.5f - b) / b;
    const float f = ((float)y + 0.5f - a) / a;
    if (fabsf(d) + fabsf(f) > 1.0f) return 0;
    float g = 0.0f;
    if (entry < ISO_TRANSITION_CORNER_BASE) {
        // Each term is 1 along its edge, 0 on the line through the centre parallel to it and
        // negative beyond, so clamping keeps the fade on the near half of the tile. The order
        // matches the edge bits.
        const float toward[4] = {-d - f, d - f, d + f, f - d}; /* N-W, N-E, E-S, S-W edges */
        for (int bit = 0; bit < 4; ++bit)
            if (entry & (1 << bit)) g = std::max(g, clamp01(toward[bit] / ISO_TRANSITION_EDGE_FADE));
    } else {
        // Corner masks fade with distance from a vertex: full strength at the vertex, nothing from
        // ISO_TRANSITION_CORNER_RADIUS outwards. The vertices are listed in corner bit order, N,
        // E, S, W.
        const float vx[4] = {0.0f, 1.0f, 0.0f, -1.0f}, vy[4] = {-1.0f, 0.0f, 1.0f, 0.0f};
        const int bits = entry - ISO_TRANSITION_CORNER_BASE;
        for (int bit = 0; bit < 4; ++bit) {
            if (!(bits & (1 << bit))) continue;
            const float dist = sqrtf((d - vx[bit]) * (d - vx[bit]) + (f - vy[bit]) * (f - vy[bit]));
            g = std::max(g, std::max(0.0f, 1.0f - dist / ISO_TRANSITION_CORNER_RADIUS));
        }
    }
    const float k = std::min(1.0f, g);
    // Smoothstep, 3k^2 - 2k^3, flattens both ends of the fade so that no visible line marks its
    // start. k = 0.5 gives 127.5, stored as 127.
    return (unsigned char)((3.0f - 2.0f * k) * k * k * 255.0f);
}

// Skips NULL entries and clears what it destroys, so it can clean up a set that was only partly
// created.
void destroy_bitmaps(ALLEGRO_BITMAP **bitmaps, int n) {
    for (int i = 0; i < n; ++i) {
        if (bitmaps[i]) al_destroy_bitmap(bitmaps[i]);
        bitmaps[i] = NULL;
    }
}

/* ---- walls and outlines ---- */

struct WallRgb {
    float r, g, b;
};
constexpr WallRgb kWallColours[] = {{0.7f, 0.25f, 0.1f}, {0.5f, 0.45f, 0.35f}, {0.6f, 0.55f, 0.45f}};
constexpr WallRgb kWallOtherColour = {0.4f, 0.35f, 0.3f};
constexpr unsigned char kWallEdgeAlpha = 80;
constexpr unsigned char kOutlineAlpha = 200;
constexpr float kOutlineThickness = 1.5f;

}  // namespace

// The factor scales red, green and blue but leaves alpha at 1, so a darker wall stays opaque. The
// colour hook runs last and sees the already shaded colour. Terrains outside 0 to 2 share one
// fallback colour.
ALLEGRO_COLOR iso_wall_colour(int terrain, float factor) {
    const WallRgb &c = (terrain >= 0 && terrain < 3) ? kWallColours[terrain] : kWallOtherColour;
    return iso_map_apply_colour_hook(al_map_rgba_f(c.r * factor, c.g * factor, c.b * factor, 1.0f));
}

/* ------------------------------------------------------------------------------------------ */
/* Map model */

ISO_MAP *iso_map_new(int width, int height, int num_terrains, int max_height) {
    __k_assert(width > 0, return NULL);
    __k_assert(height > 0, return NULL);
    /* Random filling divides by the terrain count. */
    __k_assert(num_terrains > 0, return NULL);
    // Multiplied in 64 bits, because two valid int sizes can overflow an int before the limit is
    // tested.
    const long long tiles = (long long)width * height;
    __k_assert(tiles <= ISO_MAP_MAX_TILES, return NULL);

    ISO_MAP *map = NULL;
    K_ALLOC(map, ISO_MAP, 1);
    if (!map) return NULL;
    const size_t n = (size_t)tiles;
    K_ALLOC(map->terrain, int, n);
    // Each allocation runs only if the one before succeeded, so testing ability alone covers all
    // three. This relies on K_ALLOC zeroing the struct: pointers not reached must be NULL for the
    // test and for the free calls below.
    if (map->terrain) K_ALLOC(map->heightmap, int, n);
    if (map->heightmap) K_ALLOC(map->ability, int, n);
    if (!map->ability) {
        free(map->terrain);
        free(map->heightmap);
        free(map);
        return NULL;
    }
    std::fill_n(map->ability, n, 1);

    map->width = width;
    map->height = height;
    map->num_terrains = num_terrains;
    map->max_height = max_height;
    apply_projection(map, ISO_PROJ_CLASSIC, ISO_DEFAULT_TILE_WIDTH);
    map->smooth_height = 0;
    map->smooth_max_step = 1;
    map->show_grid = 0;
    // (-1, -1) lies outside every map, so no tile is hovered at the start.
    map->hover_mx = -1;
    map->hover_my = -1;
    map->height_shade = 0.0f;
    map->ambient_r = map->ambient_g = map->ambient_b = 1.0f;
    map->draw_order_dirty = 1;

    /* A map without overlays still draws; the failure is logged by the allocation. */
    K_ALLOC(map->overlay, int, n);
    return map;
}

// Takes the address of the caller's pointer and sets it to NULL, so the freed map cannot be
// reached through it again. The edge_height_* and edge_terrain_* arrays are not released here;
// they remain the caller's.
void iso_map_free(ISO_MAP **map_ptr) {
    __k_assert(map_ptr, return);
    __k_assert(*map_ptr, return);
    ISO_MAP *map = *map_ptr;
    K_FREE(map->terrain);
    K_FREE(map->heightmap);
    K_FREE(map->ability);
    K_FREE(map->segments);
    K_FREE(map->overlay);
    if (map->draw_order) free(map->draw_order);
    iso_ground_batch_free(map->ground_batch);
    free(map);
    *map_ptr = NULL;
}

// Outside the map this returns 0, which cannot be told from a tile that really holds 0. The height
// and ability getters do the same.
int iso_map_get_terrain(const ISO_MAP *map, int mx, int my) {
    __k_assert(map, return 0);
    return terrain_at(map, mx, my);
}

int iso_map_get_height(const ISO_MAP *map, int mx, int my) {
    __k_assert(map, return 0);
    return height_at(map, mx, my);
}

int iso_map_get_ability(const ISO_MAP *map, int mx, int my) {
    __k_assert(map, return 0);
    return inside(map, mx, my) ? map->ability[tile_index(map, mx, my)] : 0;
}

// Positions outside the map are ignored silently. The value is stored unchecked, so readers that
// use a terrain as an index have to check its range themselves.
void iso_map_set_terrain(ISO_MAP *map, int mx, int my, int value) {
    __k_assert(map, return);
    if (inside(map, mx, my)) map->terrain[tile_index(map, mx, my)] = value;
}

void iso_map_set_ability(ISO_MAP *map, int mx, int my, int value) {
    __k_assert(map, return);
    if (inside(map, mx, my)) map->ability[tile_index(map, mx, my)] = value;
}

// Writes the heightmap alone: spans of the tile keep their old bottoms and tops.
// iso_map_set_segments is the call that changes both together.
void iso_map_set_height(ISO_MAP *map, int mx, int my, int h) {
    __k_assert(map, return);
    if (!inside(map, mx, my)) return;
    /* Upper bound first, so that a negative max_height (stored unchecked) still gives 0. */
    map->heightmap[tile_index(map, mx, my)] = std::max(0, std::min(h, map->max_height));
}

// Unlike iso_map_get_terrain, this consults the caller's edge arrays one step beyond the border,
// so that a map can blend into the one beside it.
int iso_map_get_terrain_nb(const ISO_MAP *map, int mx, int my) {
    __k_assert(map, return 0);
    return terrain_nb(map, mx, my);
}

int iso_map_get_height_nb(const ISO_MAP *map, int mx, int my) {
    __k_assert(map, return 0);
    return height_nb(map, mx, my);
}

// Returns 1 when the spans were stored and 0 when nothing changed. Too many spans or a position
// outside the map is a quiet refusal, while a negative count or a missing array logs the
// assertion.
int iso_map_set_segments(ISO_MAP *map, int mx, int my, const ISO_SEGMENT *spans, int count) {
    __k_assert(map, return 0);
    if (!inside(map, mx, my) || count > ISO_MAX_SPANS) return 0;
    __k_assert(count >= 0, return 0);
    __k_assert(count == 0 || spans, return 0);
    /* Copied first: the caller may hand in the tile's own slots. */
    ISO_SEGMENT given[ISO_MAX_SPANS] = {kUnusedSpan, kUnusedSpan};
    std::copy_n(spans ? spans : given, count, given);
    // Every span must have bottom < top, and two spans must be given from low to high without
    // overlap. Touching is allowed: 0 to 2 followed by 2 to 4 passes, while 0 to 3 followed by 2
    // to 5 is refused.
    if (count >= 1 && given[0].bottom >= given[0].top) return 0;
    if (count == 2 && (given[1].bottom >= given[1].top || given[1].bottom < given[0].top)) return 0;

    // The array for the whole map is created on first use, so maps without spans don't pay for it.
    // The other tiles must come out zeroed, since a count of 0 is what marks them as plain.
    if (!map->segments) {
        K_ALLOC(map->segments, ISO_TILE_SEGMENTS, (size_t)map->width * (size_t)map->height);
        if (!map->segments) return 0;
    }
    const int i = tile_index(map, mx, my);
    ISO_TILE_SEGMENTS &seg = map->segments[i];
    seg.count = count;
    std::copy_n(given, ISO_MAX_SPANS, seg.spans);
    // Copies the highest top into the heightmap, so that picking, smoothing and neighbour tests
    // need not know about spans. A count of 0 turns the tile into plain ground at height 0; its
    // height from before the spans is not restored.
    map->heightmap[i] = count > 0 ? given[count - 1].top : 0;
    map->draw_order_dirty = 1;
    return 1;
}

// Returns the live slots, not a copy. Writing through the pointer skips the order checks, the
// heightmap update and the draw order flag that iso_map_set_segments takes care of. Any position
// without slots, and a NULL map, gives NULL without logging.
ISO_TILE_SEGMENTS *iso_map_get_segments(ISO_MAP *map, int mx, int my) {
    if (!map || !map->segments || !inside(map, mx, my)) return NULL;
    return &map->segments[tile_index(map, mx, my)];
}

void iso_map_randomize(ISO_MAP *map) {
    __k_assert(map, return);
    __k_assert(map->num_terrains > 0, return);
    __k_assert(map->max_height >= 0, return);
    // Levels 0 to max_height inclusive, counted in 64 bits because max_height + 1 would overflow
    // at INT_MAX.
    const long long levels = (long long)map->max_height + 1;
    const int n = map->width * map->height;
    for (int i = 0; i < n; ++i) {
        map->terrain[i] = rand() % map->num_terrains;
        map->heightmap[i] = (int)(rand() % levels);
        map->ability[i] = 1;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Heights and corner smoothing */

namespace {

/* The four tiles meeting at corners N, E, S, W of a tile, as offsets; the tile itself is one. */
constexpr int kCornerTiles[4][4][2] = {
    {{-1, -1}, {0, -1}, {-1, 0}, {0, 0}},
    {{0, -1}, {1, -1}, {0, 0}, {1, 0}},
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
    {{-1, 0}, {0, 0}, {-1, 1}, {0, 1}},
};

// Averages the four tiles that meet at each corner. With own height 2, neighbours 2, 3 and 5 and a
// reach of 1, the smooth result is (2 + 2 + 3 + 2) / 4 = 2.25, since the 5 is replaced by 2;
// unsmoothed it is 3. The tile of height 5 computes 5 for the same corner, so a cliff stays split
// instead of turning into a ramp.
void corner_heights(const ISO_MAP *map, int mx, int my, bool smooth, float out[4]) {
    const float own = (float)height_at(map, mx, my);
    const float reach = (float)map->smooth_max_step;
    for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (const auto &t : kCornerTiles[c]) {
            const float h = (float)height_at(map, (long long)mx + t[0], (long long)my + t[1]);
            const bool self = t[0] == 0 && t[1] == 0;
            /* Beyond reach is a cliff: the neighbour counts as the tile's own height. */
            sum += (!smooth || self || fabsf(own - h) <= reach) ? h : own;
        }
        out[c] = 0.25f * sum;
    }
}

}  // namespace

void iso_map_corner_heights(const ISO_MAP *map, int mx, int my, float *h_n, float *h_e, float *h_s, float *h_w) {
    __k_assert(map, return);
    __k_assert(h_n, return);
    __k_assert(h_e, return);
    __k_assert(h_s, return);
    __k_assert(h_w, return);
    float c[4];
    corner_heights(map, mx, my, false, c);
    *h_n = c[0], *h_e = c[1], *h_s = c[2], *h_w = c[3];
}

// Applies smooth_max_step whether or not the map's smooth_height is set; choosing between this and
// the plain averages is up to the caller.
void iso_map_smooth_corner_heights(const ISO_MAP *map, int mx, int my, float *h_n, float *h_e, float *h_s,
                                   float *h_w) {
    __k_assert(map, return);
    __k_assert(h_n, return);
    __k_assert(h_e, return);
    __k_assert(h_s, return);
    __k_assert(h_w, return);
    float c[4];
    corner_heights(map, mx, my, true, c);
    *h_n = c[0], *h_e = c[1], *h_s = c[2], *h_w = c[3];
}

// Bilinear blend in which a tile's height applies at its whole-number position, the N vertex, not
// at its centre. Between columns 3 and 4 with heights 0 and 2, fx = 3.25 gives 0.5. Positions
// outside are first moved to the nearest point inside.
float iso_map_interpolate_height(const ISO_MAP *map, float fx, float fy) {
    __k_assert(map, return 0.0f);
    fx = clamp_inside(fx, map->width);
    fy = clamp_inside(fy, map->height);
    /* On very wide maps width - 0.0001 rounds to width in float; keep the cell inside. */
    const int ix = std::min(floor_to_int(fx), map->width - 1);
    const int iy = std::min(floor_to_int(fy), map->height - 1);
    // The last column and row have no next tile, so they blend with themselves and stay level
    // instead of sloping down to the 0 read outside the map.
    const int ix1 = ix + 1 < map->width ? ix + 1 : ix;
    const int iy1 = iy + 1 < map->height ? iy + 1 : iy;
    const float tx = fx - (float)ix, ty = fy - (float)iy;
    const float h00 = (float)height_at(map, ix, iy), h10 = (float)height_at(map, ix1, iy);
    const float h01 = (float)height_at(map, ix, iy1), h11 = (float)height_at(map, ix1, iy1);
    const float a = h00 + (h10 - h00) * tx;
    const float b = h01 + (h11 - h01) * tx;
    return a + (b - a) * ty;
}

/* ------------------------------------------------------------------------------------------ */
/* Projections and screen maths */

void iso_map_set_projection(ISO_MAP *map, int id, float tile_width) {
    __k_assert(map, return);
    /* A zero width would make every later pixel-to-tile division infinite. */
    __k_assert(tile_width > 0.0f, return);
    apply_projection(map, id, tile_width);
}

// Sets only the goal. Nothing on screen changes until iso_map_lerp_projection is called, normally
// once per frame.
void iso_map_set_projection_target(ISO_MAP *map, int id) {
    __k_assert(map, return);
    map->target_angle = kProjections[projection_row(id)].angle;
}

// Moves the angle by a share of the remaining gap and derives half_h from it; half_w and
// height_step stay as they are. From 26.565 towards 45 degrees with lerp_speed * dt = 0.25, the
// angle becomes about 31.17. Steps shrink with the gap, so the snap is what ends the movement.
void iso_map_lerp_projection(ISO_MAP *map, float dt) {
    __k_assert(map, return);
    const float gap = map->target_angle - map->proj_angle;
    if (fabsf(gap) < ISO_LERP_SNAP_DEGREES) {
        map->proj_angle = map->target_angle;
    } else {
        /* A step beyond the whole gap (long frames, fast speeds) would overshoot and diverge. */
        float k = map->lerp_speed * dt;
        // Written as a negated test so that NaN also becomes 0, as a negative step does; otherwise
        // it would spread into the angle and stay there.
        if (!(k > 0.0f)) k = 0.0f;
        if (k > 1.0f) k = 1.0f;
        map->proj_angle += gap * k;
    }
    const float rad = radians(map->proj_angle);
    // The tangent grows without bound towards 90 degrees and reaches 0 at 0 degrees, and half_h is
    // a divisor in the pixel-to-tile code, so it is limited on both sides. The upper limit comes
    // last and wins if the two conflict.
    float hh = map->half_w * sinf(rad) / cosf(rad);
    hh = std::max(hh, ISO_LERP_MIN_HALF_H);
    hh = std::min(hh, 2.0f * map->half_w);
    map->half_h = hh;
}

// height_step is accepted as given, zero included, because nothing here divides by it. The angle
// is derived from the two halves, so that a later lerp starts from this shape: 32 and 16 give
// about 26.565 degrees.
void iso_map_set_projection_custom(ISO_MAP *map, float half_w, float half_h, float height_step) {
    __k_assert(map, return);
    __k_assert(half_w > 0.0f && half_h > 0.0f, return);
    map->half_w = half_w;
    map->half_h = half_h;
    map->height_step = height_step;
    map->proj_angle = map->target_angle = atanf(half_h / half_w) * 180.0f / kPi;
}

const char *iso_projection_name(int id) {
    if (id < ISO_PROJ_CLASSIC || id > ISO_PROJ_STAGGERED) return "Unknown";
    return kProjections[id].name;
}

// Gives the top left of the tile's bounding box, where its bitmap is placed, not a point on the
// ground. With half_w 32, tile (0, 0) gives x = 32, while iso_map_to_screen_f gives 64 for the
// same coordinates, the N vertex.
void iso_map_to_screen(const ISO_MAP *map, int mx, int my, int h, float *sx, float *sy) {
    __k_assert(map, return);
    __k_assert(sx, return);
    __k_assert(sy, return);
    *sx = ((float)mx - (float)my) * map->half_w + map->half_w;
    *sy = ((float)mx + (float)my) * map->half_h - (float)h * map->height_step;
}

void iso_map_to_screen_f(const ISO_MAP *map, float fx, float fy, float fh, float *sx, float *sy) {
    __k_assert(map, return);
    __k_assert(sx, return);
    __k_assert(sy, return);
    *sx = (fx - fy) * map->half_w + 2.0f * map->half_w;
    *sy = (fx + fy) * map->half_h - fh * map->height_step;
}

// Takes map corners, not tiles: the E, S and W vertices of (mx, my) are the corners (mx + 1, my),
// (mx + 1, my + 1) and (mx, my + 1). The camera offset is in screen pixels and is not scaled by
// the zoom.
void iso_corner_to_screen(const ISO_MAP *map, int mx, int my, float h, float cam_x, float cam_y, float zoom,
                          float *sx, float *sy) {
    __k_assert(map, return);
    __k_assert(sx, return);
    __k_assert(sy, return);
    *sx = (((float)mx - (float)my) * map->half_w + 2.0f * map->half_w) * zoom + cam_x;
    *sy = (((float)mx + (float)my) * map->half_h - h * map->height_step) * zoom + cam_y;
}

// Inverts iso_map_to_screen_f for height 0. With halves 32 and 16, pixel (64, 16) gives a = 1 and
// b = 0.5, so both coordinates are 0.5 and the tile is (0, 0). The result can lie outside the map;
// callers must check it.
void iso_screen_to_map(const ISO_MAP *map, float sx, float sy, int *mx, int *my) {
    __k_assert(map, return);
    __k_assert(mx, return);
    __k_assert(my, return);
    const float a = sx / (2.0f * map->half_w), b = sy / (2.0f * map->half_h);
    *mx = floor_to_int(a + b - 1.0f);
    *my = floor_to_int(b - a + 1.0f);
}

// A pixel that no raised or ground tile covers falls back to the flat calculation, so the result
// may be a tile outside the map.
void iso_screen_to_map_height(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h, int *mx, int *my) {
    __k_assert(map, return);
    __k_assert(mx, return);
    __k_assert(my, return);
    PickHit hit;
    if (pick_with_heights(map, sx, sy, tile_w, tile_h, &hit)) {
        *mx = hit.cx;
        *my = hit.cy;
        return;
    }
    iso_screen_to_map(map, sx, sy, mx, my);
}

// fx and fy are optional and may each be NULL. On a hit they are limited to the map; on a miss
// they are the raw flat position, which can be negative or beyond the last tile.
void iso_screen_to_map_height_f(const ISO_MAP *map, float sx, float sy, int tile_w, int tile_h, int *mx, int *my,
                                float *fx, float *fy) {
    __k_assert(map, return);
    __k_assert(mx, return);
    __k_assert(my, return);
    const float g = sx / (2.0f * map->half_w);
    PickHit hit;
    if (!pick_with_heights(map, sx, sy, tile_w, tile_h, &hit)) {
        const float a = g, b = sy / (2.0f * map->half_h);
        *mx = floor_to_int(a + b - 1.0f);
        *my = floor_to_int(b - a + 1.0f);
        if (fx) *fx = a + b - 1.0f;
        if (fy) *fy = b - a + 1.0f;
        return;
    }
    *mx = hit.cx;
    *my = hit.cy;
    if (!fx && !fy) return;
    float t = hit.m + g - 1.0f, u = hit.m - g + 1.0f;
    if (map->smooth_height) {
        /* A slope lifts the surface: walk the row coordinate to where the pixel meets it,
           without leaving the hit tile. */
        const float cx = (float)hit.cx, cy = (float)hit.cy;
        const float last_x = (float)map->width - kInsideMargin, last_y = (float)map->height - kInsideMargin;
        // Three rounds of fixed-point iteration: read the surface height at the current guess,
        // then recompute where the pixel's line meets that height. Both coordinates are held
        // within the hit tile, as otherwise the fraction could end up in a neighbour and
        // contradict mx and my.
        for (int iter = 0; iter < 3; ++iter) {
            const float h = iso_map_interpolate_height(map, t, u);
            const float m = (h * map->height_step + sy) / (2.0f * map->half_h);
            u = std::min(std::min(last_y, cy + 1.0f), std::max(cy, m - g + 1.0f));
            t = std::min(std::min(last_x, cx + 1.0f), std::max(cx, m + g - 1.0f));
        }
    }
    if (fx) *fx = clamp_inside(t, map->width);
    if (fy) *fy = clamp_inside(u, map->height);
}

// Tests the pixel's centre and counts the boundary as inside. In a 4 x 2 tile, pixel (0, 0) gives
// 0.75 + 0.5 = 1.25 and is outside, while (1, 0) gives 0.25 + 0.5 = 0.75 and is inside.
int iso_diamond_contains(int px, int py, int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    const float hw = (float)w * 0.5f, hh = (float)h * 0.5f;
    const float d = fabsf((float)px + 0.5f - hw) / hw + fabsf((float)py + 0.5f - hh) / hh;
    return d <= 1.0f ? 1 : 0;
}

// Uses the same distance as iso_diamond_contains, turned round: near 1 at the centre, falling
// linearly to 0 at the rim and staying 0 outside.
float iso_diamond_falloff(int px, int py, int w, int h) {
    if (w <= 0 || h <= 0) return 0.0f;
    const float hw = (float)w * 0.5f, hh = (float)h * 0.5f;
    const float d = fabsf((float)px + 0.5f - hw) / hw + fabsf((float)py + 0.5f - hh) / hh;
    return d > 1.0f ? 0.0f : 1.0f - d;
}

/* ------------------------------------------------------------------------------------------ */
/* Terrain transitions */

int iso_map_should_transition(const ISO_MAP *map, int mx1, int my1, int mx2, int my2) {
    __k_assert(map, return 0);
    return terrain_at(map, mx1, my1) != terrain_at(map, mx2, my2) ? 1 : 0;
}

// Compares heights only: it tells whether the step between two tiles is small enough to blend
// across, not whether their terrains differ. Without smooth_height the heights must be equal.
int iso_map_should_transition_smooth(const ISO_MAP *map, int mx1, int my1, int mx2, int my2) {
    __k_assert(map, return 0);
    const long long diff = (long long)height_at(map, mx2, my2) - height_at(map, mx1, my1);
    if (map->smooth_height) return std::llabs(diff) <= map->smooth_max_step ? 1 : 0;
    return diff == 0 ? 1 : 0;
}

// Marks any differing neighbour, without regard to height, terrain order or the edge arrays;
// outside the map counts as terrain 0. iso_map_calc_transitions_full adds those rules.
void iso_map_calc_transitions(const ISO_MAP *map, int mx, int my, int *edge_bits, int *corner_bits) {
    __k_assert(map, return);
    __k_assert(edge_bits, return);
    __k_assert(corner_bits, return);
    const int own = terrain_at(map, mx, my);
    int edge_t[4];
    int edges = 0, corners = 0;
    for (int i = 0; i < 4; ++i) {
        edge_t[i] = terrain_at(map, (long long)mx + kEdgeDx[i], (long long)my + kEdgeDy[i]);
        if (edge_t[i] != own) edges |= 1 << i;
    }
    for (int i = 0; i < 4; ++i) {
        const int diag = terrain_at(map, (long long)mx + kCornerDx[i], (long long)my + kCornerDy[i]);
        // A corner counts only if its terrain appears on neither adjoining edge, because the fade
        // from such an edge already reaches the shared vertex.
        if (diag != own && diag != edge_t[i] && diag != edge_t[(i + 1) % 4]) corners |= 1 << i;
    }
    *edge_bits = edges;
    *corner_bits = corners;
}

void iso_map_calc_transitions_full(const ISO_MAP *map, int mx, int my, int *edge_bits, int *corner_bits) {
    __k_assert(map, return);
    __k_assert(edge_bits, return);
    __k_assert(corner_bits, return);
    // Both output arrays need num_terrains entries, one bit set per terrain. With no terrains they
    // are left untouched.
    const int n = map->num_terrains;
    if (n <= 0) return;
    std::fill_n(edge_bits, n, 0);
    std::fill_n(corner_bits, n, 0);
    const int own = terrain_at(map, mx, my);
    const long long own_h = height_nb(map, mx, my);
    /* A neighbour across a step too high to blend over counts as the tile's own terrain. */
    auto effective = [&](long long nx, long long ny) {
        const long long diff = std::llabs(own_h - height_nb(map, nx, ny));
        const bool compatible = map->smooth_height ? diff <= map->smooth_max_step : diff == 0;
        return compatible ? terrain_nb(map, nx, ny) : own;
    };
    int edge_t[4], corner_t[4];
    for (int i = 0; i < 4; ++i) {
        // Rejected neighbours come back as the tile's own terrain, which the loop below never
        // visits, so they produce no bits without a special case.
        edge_t[i] = effective((long long)mx + kEdgeDx[i], (long long)my + kEdgeDy[i]);
        corner_t[i] = effective((long long)mx + kCornerDx[i], (long long)my + kCornerDy[i]);
    }
    /* Only higher terrains spill over; a terrain index below 0 written into the map must not
       make the loop start at a negative entry. */
    const int first = own < 0 ? 0 : (own >= n ? n : own + 1);
    for (int t = first; t < n; ++t) {
        int edges = 0, corners = 0;
        for (int i = 0; i < 4; ++i)
            if (edge_t[i] == t) edges |= 1 << i;
        for (int i = 0; i < 4; ++i) {
            // The two edges that meet at corner i. If terrain 2 lies at both (mx - 1, my) and (mx
            // - 1, my - 1), edge_bits[2] is 1 and the corner bit is dropped, since the edge fade
            // covers that vertex.
            const int side_bits = (1 << i) | (1 << ((i + 1) % 4));
            if (corner_t[i] == t && !(edges & side_bits)) corners |= 1 << i;
        }
        edge_bits[t] = edges;
        corner_bits[t] = corners;
    }
}

// w and h describe the diamond, while the loops cover the bitmap's real size, so pixels of a
// larger bitmap beyond w x h are cleared too. Cleared pixels are zero in all four channels, as
// premultiplied drawing needs.
int iso_mask_tile_to_diamond(ALLEGRO_BITMAP *bmp, int w, int h) {
    __k_assert(bmp, return FALSE);
    __k_assert(w > 0 && h > 0, return FALSE);
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READWRITE);
    if (!lr) {
        k_log(LOG_ERR, "iso_mask_tile_to_diamond: cannot lock the %dx%d bitmap", al_get_bitmap_width(bmp),
              al_get_bitmap_height(bmp));
        return FALSE;
    }
    const int bw = al_get_bitmap_width(bmp), bh = al_get_bitmap_height(bmp);
    for (int y = 0; y < bh; ++y) {
        // Allegro may report a negative pitch for bitmaps stored bottom up, so the row offset is
        // computed as a signed ptrdiff_t.
        unsigned char *row = static_cast<unsigned char *>(lr->data) + (ptrdiff_t)y * lr->pitch;
        for (int x = 0; x < bw; ++x)
            if (!iso_diamond_contains(x, y, w, h)) memset(row + 4 * x, 0, 4);
    }
    al_unlock_bitmap(bmp);
    return TRUE;
}

int iso_generate_transition_masks(ALLEGRO_BITMAP **masks, int w, int h) {
    __k_assert(masks, return FALSE);
    __k_assert(w > 0 && h > 0, return FALSE);
    // Clears the slots before creating anything, so that the cleanup after a failure touches only
    // bitmaps made here. Bitmaps already in the array are not destroyed; the caller releases them
    // before generating again.
    std::fill_n(masks, ISO_TRANSITION_MASKS, nullptr);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    bool ok = true;
    for (int entry = 0; entry < ISO_TRANSITION_MASKS && ok; ++entry) {
        ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
        if (!bmp) {
            k_log(LOG_ERR, "iso_generate_transition_masks: cannot create mask %d (%dx%d)", entry, w, h);
            ok = false;
            break;
        }
        // Stored before the bitmap is locked, so that a failed lock still leaves it where the
        // cleanup will find it.
        masks[entry] = bmp;
        al_set_target_bitmap(bmp);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
        if (!lr) {
            k_log(LOG_ERR, "iso_generate_transition_masks: cannot lock mask %d (%dx%d)", entry, w, h);
            ok = false;
            break;
        }
        for (int y = 0; y < h; ++y) {
            unsigned char *row = static_cast<unsigned char *>(lr->data) + (ptrdiff_t)y * lr->pitch;
            // The same byte goes into all four channels, making premultiplied white of that
            // opacity. iso_generate_transition_tiles depends on this when it multiplies colour and
            // alpha by the mask in one draw.
            for (int x = 0; x < w; ++x) memset(row + 4 * x, mask_value(entry, x, y, w, h), 4);
        }
        al_unlock_bitmap(bmp);
    }
    // The target is put back before any cleanup, so that the bitmap being destroyed is no longer
    // the current target.
    al_restore_state(&state);
    if (!ok) {
        destroy_bitmaps(masks, ISO_TRANSITION_MASKS);
        return FALSE;
    }
    k_log(LOG_INFO, "Generated %d transition masks (%dx%d)", ISO_TRANSITION_MASKS, w, h);
    return TRUE;
}

int iso_generate_transition_tiles(ALLEGRO_BITMAP ***tiles, ALLEGRO_BITMAP **masks, ALLEGRO_BITMAP **tile_bitmaps,
                                  int count, int w, int h) {
    __k_assert(tiles, return FALSE);
    __k_assert(masks, return FALSE);
    __k_assert(tile_bitmaps, return FALSE);
    __k_assert(count >= 0, return FALSE);
    __k_assert(w > 0 && h > 0, return FALSE);
    for (int t = 0; t < count; ++t) __k_assert(tiles[t], return FALSE);
    for (int j = 0; j < ISO_TRANSITION_MASKS; ++j)
        if (j != 0 && j != ISO_TRANSITION_CORNER_BASE) __k_assert(masks[j], return FALSE);

    // Every slot is NULL before the first bitmap is made, so a failure at any terrain can release
    // the whole set. As with the masks, bitmaps from an earlier run must be destroyed by the
    // caller first.
    for (int t = 0; t < count; ++t) std::fill_n(tiles[t], ISO_TRANSITION_MASKS, nullptr);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    bool ok = true;
    for (int t = 0; t < count && ok; ++t) {
        if (!tile_bitmaps[t]) {
            /* A terrain whose tile failed to load gets no transitions; drawing skips NULL entries. */
            k_log(LOG_WARNING, "iso_generate_transition_tiles: terrain %d has no tile bitmap", t);
            continue;
        }
        for (int j = 0; j < ISO_TRANSITION_MASKS; ++j) {
            // These two entries have no bits set and would be fully transparent, so their slots
            // stay NULL and their masks may be NULL as well.
            if (j == 0 || j == ISO_TRANSITION_CORNER_BASE) continue;
            ALLEGRO_BITMAP *bmp = al_create_bitmap(w, h);
            if (!bmp) {
                k_log(LOG_ERR, "iso_generate_transition_tiles: cannot create tile %d of terrain %d (%dx%d)", j, t,
                      w, h);
                ok = false;
                break;
            }
            tiles[t][j] = bmp;
            al_set_target_bitmap(bmp);
            al_clear_to_color(al_map_rgba(0, 0, 0, 0));
            // Copies the tile as it is, replacing the cleared pixels, so that the multiplication
            // that follows works on its exact channels. Nothing is scaled: tile art and masks are
            // expected to be w x h.
            al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
            al_draw_bitmap(tile_bitmaps[t], 0, 0, 0);
            /* Every channel, alpha included, times the mask: premultiplied and faded at once. */
            al_set_blender(ALLEGRO_ADD, ALLEGRO_DEST_COLOR, ALLEGRO_ZERO);
            al_draw_bitmap(masks[j], 0, 0, 0);
        }
    }
    al_restore_state(&state);
    if (!ok) {
        for (int t = 0; t < count; ++t) destroy_bitmaps(tiles[t], ISO_TRANSITION_MASKS);
        return FALSE;
    }
    k_log(LOG_INFO, "Pre-composited transition tiles for %d terrains x %d masks", count, ISO_TRANSITION_MASKS);
    return TRUE;
}

/* ------------------------------------------------------------------------------------------ */
/* Tile walls, slopes and height outlines */

void iso_map_set_colour_hook(ISO_COLOUR_HOOK hook) { iso_colour_hook = hook; }

void iso_map_set_offset_hook(ISO_OFFSET_HOOK hook) { iso_offset_hook = hook; }

// The hook gets a separate copy of the input, so it may write its output while still reading the
// original. A hook that writes nothing leaves the colour unchanged.
ALLEGRO_COLOR iso_map_apply_colour_hook(ALLEGRO_COLOR colour) {
    if (!iso_colour_hook) return colour;
    const ALLEGRO_COLOR in = colour;
    ALLEGRO_COLOR out = colour;
    iso_colour_hook(&out, &in);
    return out;
}

// Gives the shift that wall edges and outlines subtract from their end points. Without a hook
// either pointer may be NULL; with one, the pointers are handed on as they are.
void iso_map_get_draw_offset(float *dx, float *dy) {
    if (iso_offset_hook) {
        iso_offset_hook(dx, dy);
        return;
    }
    if (dx) *dx = 0.0f;
    if (dy) *dy = 0.0f;
}

void iso_draw_tile_quad(ALLEGRO_BITMAP *bitmap, const float xs[4], const float ys[4], int tile_w, int tile_h,
                        ALLEGRO_COLOR tint) {
    __k_assert(bitmap, return);
    __k_assert(xs, return);
    __k_assert(ys, return);
    ALLEGRO_BITMAP *texture = bitmap;
    float ou = 0.0f, ov = 0.0f;
    // Texture coordinates are in pixels of the parent, so a sub-bitmap's position is added to
    // them. Using the parent lets tiles cut from one atlas share a texture and be drawn in the
    // same run.
    if (al_is_sub_bitmap(bitmap)) {
        texture = al_get_parent_bitmap(bitmap);
        ou = (float)al_get_bitmap_x(bitmap);
        ov = (float)al_get_bitmap_y(bitmap);
    }
    const float tw = (float)tile_w, th = (float)tile_h;
    const float u[4] = {tw * 0.5f, tw, tw * 0.5f, 0.0f};
    const float v[4] = {0.0f, th * 0.5f, th, th * 0.5f};
    // Splits the diamond along its N-S diagonal into two triangles. When the corner heights
    // differ, that diagonal is where the surface folds.
    constexpr int kTriangles[6] = {VN, VE, VS, VN, VS, VW};
    ALLEGRO_VERTEX vtx[6];
    for (int k = 0; k < 6; ++k) {
        const int i = kTriangles[k];
        vtx[k] = {xs[i], ys[i], 0.0f, u[i] + ou, v[i] + ov, tint};
    }
    iso_prim_triangles(texture, vtx, 6, ISO_COLOUR_TINT, 0);
}

void iso_draw_tile_walls(const ISO_MAP *map, float ex, float ey, float sx, float sy, float wx, float wy, int mx,
                         int my, int bottom, int top, float step, float brightness, int side_terrain) {
    __k_assert(map, return);
    // A negative side_terrain means the tile's own terrain; any other value gives the walls a
    // different material from the top.
    const int terrain = side_terrain < 0 ? terrain_at(map, mx, my) : side_terrain;
    const ALLEGRO_COLOR lit = iso_wall_colour(terrain, ISO_WALL_LIT * brightness);
    const ALLEGRO_COLOR shaded = iso_wall_colour(terrain, ISO_WALL_SHADED * brightness);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);

    long long right, left;
    // A raised span shows its full thickness on both front sides, whatever stands beside it. The
    // heights are held in 64 bits so that the differences cannot overflow.
    if (bottom != 0) {
        right = left = (long long)top - bottom;
    } else {
        /* A ground wall reaches down to the lower of the front and the diagonal neighbour. */
        const long long k = height_at(map, (long long)mx + 1, my);
        const long long m = height_at(map, mx, (long long)my + 1);
        const long long d = height_at(map, (long long)mx + 1, (long long)my + 1);
        // With top 3, a right neighbour of 2 and a diagonal of 0, the right wall is 3 levels high;
        // if both were 3 it would be 0. Higher neighbours make the value negative, and the test
        // for at least 1 skips the wall.
        right = top - std::min(k, d);
        left = top - std::min(m, d);
    }
    float dx = 0.0f, dy = 0.0f;
    iso_map_get_draw_offset(&dx, &dy);
    const ALLEGRO_COLOR edge = al_map_rgba(0, 0, 0, kWallEdgeAlpha);
    if (right >= 1) {
        const float r = (float)right * step;
        iso_prim_fill_quad(ex, ey, sx, sy, sx, sy + r, ex, ey + r, lit, ISO_COLOUR_WALL_LIT, terrain);
        iso_prim_line(ex - dx, ey + r - dy, sx - dx, sy + r - dy, edge, 1.0f);
    }
    if (left >= 1) {
        const float l = (float)left * step;
        iso_prim_fill_quad(sx, sy, wx, wy, wx, wy + l, sx, sy + l, shaded, ISO_COLOUR_WALL_SHADED, terrain);
        iso_prim_line(wx - dx, wy + l - dy, sx - dx, sy + l - dy, edge, 1.0f);
    }
}

// True from two levels up: for level 2 a plain height of 4 counts and 3 does not. On a tile with
// spans a single span must start at or below the level and reach that high, so one floating
// entirely above does not count.
int iso_map_rises_above(const ISO_MAP *map, int mx, int my, int level) {
    __k_assert(map, return 0);
    if (!inside(map, mx, my)) return 0;
    const long long above = (long long)level + 1;
    const ISO_TILE_SEGMENTS *seg = tile_spans(map, mx, my);
    const int n = span_count(seg);
    if (n > 0) {
        for (int i = 0; i < n; ++i)
            if (seg->spans[i].bottom <= level && above < seg->spans[i].top) return 1;
        return 0;
    }
    return above < map->heightmap[tile_index(map, mx, my)] ? 1 : 0;
}

// For each of the four sides, works out whether the top edge needs an outline and how high the
// neighbour is. A segment that is not in use, such as -1, means the plain column from 0 to the
// heightmap value. Ground at height 0 and positions outside the map return all zeros.
IsoSpanEdges iso_map_span_edges(const ISO_MAP *map, int mx, int my, int segment) {
    IsoSpanEdges r{};
    __k_assert(map, return r);
    if (!inside(map, mx, my)) return r;
    const ISO_TILE_SEGMENTS *own = tile_spans(map, mx, my);
    int bottom = 0, top;
    if (own && segment >= 0 && segment < span_count(own)) {
        bottom = own->spans[segment].bottom;
        top = own->spans[segment].top;
    } else {
        top = map->heightmap[tile_index(map, mx, my)];
        if (top == 0) return r;
    }
    if (bottom >= top) return r;

    /* Edge arrays beyond each side, in direction order, and which coordinate indexes them. */
    const int *beyond[4] = {map->edge_height_x0, map->edge_height_y0, map->edge_height_x1, map->edge_height_y1};
    const int along[4] = {my, mx, my, mx};
    bool open = false;
    for (int k = 0; k < 4; ++k) {
        const long long nx = (long long)mx + kEdgeDx[k], ny = (long long)my + kEdgeDy[k];
        if (!inside(map, nx, ny)) {
            const int v = beyond[k] ? beyond[k][along[k]] : 0;
            // An unknown or zero neighbour beyond the map is treated as empty space: the edge is
            // outlined and the underside can be seen from that side.
            if (v <= 0) {
                r.exposed[k] = 1;
                open = true;
            } else {
                /* A known neighbour beyond the edge reads like a plain tile of that height. */
                r.nb_height[k] = v;
                r.exposed[k] = v != top;
                if (v < bottom) open = true;
            }
            continue;
        }
        const int nh = map->heightmap[tile_index(map, nx, ny)];
        const ISO_TILE_SEGMENTS *nb = tile_spans(map, nx, ny);
        const int n = span_count(nb);
        r.nb_height[k] = nh;
        if (n > 0) {
            bool same_top = false, reaches = false;
            for (int i = 0; i < n; ++i) {
                same_top = same_top || nb->spans[i].top == top;
                reaches = reaches || nb->spans[i].top >= bottom;
            }
            // One neighbouring span with the same top is enough to continue the surface and remove
            // the outline. The underside is open on this side only if all of the neighbour's spans
            // end below this span's bottom. For a span from 4 to 6, a neighbour ending at 6 hides
            // the edge, and one ending at 3 leaves it exposed and open.
            r.exposed[k] = !same_top;
            if (!reaches) open = true;
        } else if (nh <= 0) {
            r.exposed[k] = 1;
            open = true;
        } else {
            r.exposed[k] = nh != top;
            if (nh < bottom) open = true;
        }
    }
    /* A tile in front rising two or more levels over this top hides the back edges. */
    /* (mx, my) is inside the map, so neither + 1 can overflow. */
    if (iso_map_rises_above(map, mx, my + 1, top)) r.exposed[0] = 0;
    if (iso_map_rises_above(map, mx + 1, my, top)) r.exposed[1] = 0;
    // A span standing on the ground has no underside to show, however its neighbours lie.
    r.open_below = (bottom > 0 && open) ? 1 : 0;
    return r;
}

// A simpler test than iso_map_span_edges: it compares heightmap values only, ignores spans and
// terrain in front, and fills in just the exposed flags, leaving nb_height and open_below at 0.
IsoSpanEdges iso_map_height_edges(const ISO_MAP *map, int mx, int my) {
    IsoSpanEdges r{};
    __k_assert(map, return r);
    if (!inside(map, mx, my)) return r;
    const int c = map->heightmap[tile_index(map, mx, my)];
    if (c == 0) return r;
    /* A missing edge array reads 0, which differs from a nonzero height: exposed. */
    for (int k = 0; k < 4; ++k)
        r.exposed[k] = height_nb(map, (long long)mx + kEdgeDx[k], (long long)my + kEdgeDy[k]) != c ? 1 : 0;
    return r;
}

void iso_draw_height_borders(const ISO_MAP *map, int mx, int my, int segment, int bottom, int top, int floating,
                             const float xs[4], const float ys[4], float step) {
    __k_assert(map, return);
    __k_assert(xs, return);
    __k_assert(ys, return);
    const IsoSpanEdges e = iso_map_span_edges(map, mx, my, segment);
    const bool any = e.exposed[0] || e.exposed[1] || e.exposed[2] || e.exposed[3];
    // Both conditions are needed: the caller says the span floats, and the neighbours leave its
    // underside visible.
    const bool underside = floating && e.open_below;
    if (!any && !underside) return;

    float dx = 0.0f, dy = 0.0f;
    iso_map_get_draw_offset(&dx, &dy);
    const ALLEGRO_COLOR colour = al_map_rgba(0, 0, 0, kOutlineAlpha);
    auto line = [&](float x1, float y1, float x2, float y2) {
        iso_prim_line(x1 - dx, y1 - dy, x2 - dx, y2 - dy, colour, kOutlineThickness);
    };
    // Directions map to edges as 2 = E-S, 3 = S-W, 0 = N-W and 1 = N-E. The two front edges are
    // drawn before the back ones.
    if (e.exposed[2]) line(xs[VE], ys[VE], xs[VS], ys[VS]);
    if (e.exposed[3]) line(xs[VS], ys[VS], xs[VW], ys[VW]);
    if (e.exposed[0]) line(xs[VN], ys[VN], xs[VW], ys[VW]);
    if (e.exposed[1]) line(xs[VN], ys[VN], xs[VE], ys[VE]);

    /* The drop below a vertex where an exposed edge meets a lower neighbour, unless the other
       edge's neighbour continues the top there. */
    const long long c = top, b = bottom;
    // Returns the length in pixels of the vertical line under a vertex, or 0 for none. With top 5,
    // bottom 0, a neighbour of 2 and a step of 16 it is 48. The base is never below the span's own
    // bottom, so the line ends at the underside instead of running on to the ground.
    auto drop = [&](int k, int other) -> float {
        if (!e.exposed[k]) return 0.0f;
        const long long base = std::max(b, (long long)e.nb_height[k]);
        if (base >= c || e.nb_height[other] == c) return 0.0f;
        return (float)(c - base) * step;
    };
    // Two edges meet at each vertex, so both are tried with the roles swapped and the longer drop
    // is kept. E joins directions 1 and 2, S joins 2 and 3, W joins 3 and 0. N lies at the back,
    // where its vertical would fall behind the tile's own top.
    const float t = std::max(drop(1, 2), drop(2, 1));
    const float v = std::max(drop(2, 3), drop(3, 2));
    const float u = std::max(drop(3, 0), drop(0, 3));
    if (t > 0.0f) line(xs[VE], ys[VE], xs[VE], ys[VE] + t);
    if (v > 0.0f) line(xs[VS], ys[VS], xs[VS], ys[VS] + v);
    if (u > 0.0f) line(xs[VW], ys[VW], xs[VW], ys[VW] + u);

    if (underside) {
        // The lower outline is the front pair of top edges moved down by the span's thickness; the
        // back pair would be covered by the span itself.
        const float l = (float)(c - b) * step;
        line(xs[VE], ys[VE] + l, xs[VS], ys[VS] + l);
        line(xs[VS], ys[VS] + l, xs[VW], ys[VW] + l);
    }
}
