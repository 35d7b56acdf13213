#include "k_iso_draw.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <allegro5/allegro_primitives.h>

double iso_draw_prepare_us = 0.0;
double iso_draw_ground_us = 0.0;
double iso_draw_objects_us = 0.0;
double iso_draw_xray_us = 0.0;

namespace {

/* Vertex indices of the xs/ys arrays handed to the wall, quad and outline routines. */
enum { VN = 0, VE = 1, VS = 2, VW = 3 };

constexpr float kUndersideShade = 0.65f; /* tint of a floating span's underside */
constexpr int kDefaultTileW = 64;        /* source size when tile_bitmaps[0] is missing */
constexpr int kDefaultTileH = 32;
constexpr float kHoverLine = 1.5f;
constexpr float kGridLine = 1.0f;
constexpr float kGridDotRadius = 2.0f;   /* at zoom 1 */

/* ---- switches ---- */

ISO_DRAW_SWITCHES g_switches{};
bool g_switches_read = false;

bool first_char_is(const char *name, char c) {
    const char *v = getenv(name);
    return v && v[0] == c;
}

/* ---- object scratch buffers, shared by all maps and never shrunk ---- */

/* Floors of an object's position, computed once per draw: the sort key and the test that
   places the object among the map's items. */
struct ObjectKey {
    long long sum; /* floor x + floor y */
    int z, y, x;
};
inline bool key_less(const ObjectKey &a, const ObjectKey &b) {
    if (a.sum != b.sum) return a.sum < b.sum;
    if (a.z != b.z) return a.z < b.z;
    if (a.y != b.y) return a.y < b.y;
    return a.x < b.x;
}

int *g_order = NULL;   /* object indices in drawing order */
float *g_sx = NULL;    /* projected screen position per object */
float *g_sy = NULL;
ObjectKey *g_keys = NULL;
/* The sort's ping-pong buffers of (packed key, object index). */
struct PackedKey {
    unsigned long long key;
    int index;
};
PackedKey *g_sort_a = NULL;
PackedKey *g_sort_b = NULL;
int g_object_capacity = 0;

/* Grows every buffer to hold count objects. Buffers that did grow are kept even when another
   fails; the shared capacity only moves once all of them have the room. */
bool grow_object_buffers(int count) {
    if (count <= g_object_capacity) return true;
    long long cap = g_object_capacity > 0 ? (long long)g_object_capacity * 2 : ISO_DRAW_OBJECT_BUFFER_START;
    while (cap < count) cap *= 2;
    cap = std::min<long long>(cap, INT_MAX);
    const size_t n = (size_t)cap;
    bool ok = K_REALLOC(g_order, int, n * sizeof(int));
    ok = ok && K_REALLOC(g_sx, float, n * sizeof(float));
    ok = ok && K_REALLOC(g_sy, float, n * sizeof(float));
    ok = ok && K_REALLOC(g_keys, ObjectKey, n * sizeof(ObjectKey));
    ok = ok && K_REALLOC(g_sort_a, PackedKey, n * sizeof(PackedKey));
    ok = ok && K_REALLOC(g_sort_b, PackedKey, n * sizeof(PackedKey));
    if (!ok) return false;
    g_object_capacity = (int)cap;
    return true;
}

inline int bits_for(unsigned long long span) { /* bits to hold 0 .. span */
    int b = 0;
    while (b < 64 && (span >> b) != 0) ++b;
    return b;
}

constexpr int kRadixBits = 11;
constexpr int kPackedBitsMax = 4 * kRadixBits; /* beyond this the comparison sort is cheaper */

/* Sorts g_order[0 .. count) by the objects' keys, keeping list order among equal keys.
   Floor x is floor of the sum minus floor y, so (sum, z, y) decides alone. Within one chunk the
   three span a few dozen values each: packed into one small integer they sort in two or three
   passes of a stable counting sort, many times faster than comparing. Wide keys fall back to a
   stable comparison sort. */
void sort_objects(int count) {
    long long lo_s = LLONG_MAX, hi_s = LLONG_MIN;
    long long lo_z = LLONG_MAX, hi_z = LLONG_MIN, lo_y = LLONG_MAX, hi_y = LLONG_MIN;
    for (int i = 0; i < count; ++i) {
        const ObjectKey &k = g_keys[i];
        lo_s = std::min(lo_s, k.sum), hi_s = std::max(hi_s, k.sum);
        lo_z = std::min(lo_z, (long long)k.z), hi_z = std::max(hi_z, (long long)k.z);
        lo_y = std::min(lo_y, (long long)k.y), hi_y = std::max(hi_y, (long long)k.y);
    }
    const int bz = bits_for((unsigned long long)(hi_z - lo_z)), by = bits_for((unsigned long long)(hi_y - lo_y));
    const int total = bits_for((unsigned long long)(hi_s - lo_s)) + bz + by;
    if (total > kPackedBitsMax) {
        std::stable_sort(g_order, g_order + count, [](int a, int b) { return key_less(g_keys[a], g_keys[b]); });
        return;
    }
    PackedKey *src = g_sort_a, *dst = g_sort_b;
    for (int i = 0; i < count; ++i) {
        const ObjectKey &k = g_keys[i];
        src[i] = {((unsigned long long)(k.sum - lo_s) << (bz + by)) | ((unsigned long long)(k.z - lo_z) << by) |
                      (unsigned long long)(k.y - lo_y),
                  i};
    }
    static int histogram[1 << kRadixBits];
    for (int shift = 0; shift < total; shift += kRadixBits) {
        std::fill_n(histogram, 1 << kRadixBits, 0);
        const unsigned long long mask = (1ULL << kRadixBits) - 1;
        for (int i = 0; i < count; ++i) ++histogram[(src[i].key >> shift) & mask];
        int sum = 0;
        for (int &h : histogram) {
            const int n = h;
            h = sum;
            sum += n;
        }
        for (int i = 0; i < count; ++i) dst[histogram[(src[i].key >> shift) & mask]++] = src[i];
        std::swap(src, dst);
    }
    for (int i = 0; i < count; ++i) g_order[i] = src[i].index;
}

/* Two per-terrain arrays for the transition bits of one ground tile. */
int *g_edge_bits = NULL;
int *g_corner_bits = NULL;
int g_bits_capacity = 0;

bool grow_bit_buffers(int terrains) {
    if (terrains <= g_bits_capacity) return true;
    const size_t bytes = (size_t)terrains * sizeof(int);
    if (!K_REALLOC(g_edge_bits, int, bytes) || !K_REALLOC(g_corner_bits, int, bytes)) return false;
    g_bits_capacity = terrains;
    return true;
}

/* Float to int without undefined behaviour: NaN and values beyond int land on the limits. */
int floor_to_int(float v) {
    const float f = floorf(v);
    if (!(f >= -2147483648.0f)) return INT_MIN;
    if (f >= 2147483648.0f) return INT_MAX;
    return (int)f;
}

inline void blend_premultiplied() { al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA); }
inline void blend_alpha() { al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA); }

double elapsed_us(double since) { return (al_get_time() - since) * 1000000.0; }

/* ---- one draw call's fixed inputs ---- */

struct Frame {
    ISO_MAP *map;
    ALLEGRO_BITMAP **tiles;
    ALLEGRO_BITMAP ***transitions;
    int transition_count;
    ALLEGRO_BITMAP **overlays;
    int overlay_count;
    float cam_x, cam_y, zoom;
    int screen_w, screen_h;
    int hover_switch;
    int tile_w, tile_h; /* source rectangle of every tile bitmap */
    float hw, hh, hs;   /* half_w, half_h and height_step of the map */
    float box_w, box_h; /* a tile's box on screen */
};

/* The diamond of a tile on screen, each vertex at its own level. */
struct Diamond {
    float xs[4], ys[4];
};

Diamond tile_diamond(const Frame &f, int mx, int my, const float level[4]) {
    Diamond d;
    const float nx = ((float)(mx - my) * f.hw + 2.0f * f.hw) * f.zoom + f.cam_x;
    const float row = (float)(mx + my) * f.hh;
    auto y_at = [&](float h) { return (row - h * f.hs) * f.zoom + f.cam_y; };
    d.xs[VN] = d.xs[VS] = nx;
    d.xs[VE] = nx + f.hw * f.zoom;
    d.xs[VW] = nx - f.hw * f.zoom;
    d.ys[VN] = y_at(level[VN]);
    d.ys[VE] = y_at(level[VE]) + f.hh * f.zoom;
    d.ys[VS] = y_at(level[VS]) + 2.0f * f.hh * f.zoom;
    d.ys[VW] = y_at(level[VW]) + f.hh * f.zoom;
    return d;
}

Diamond flat_diamond(const Frame &f, int mx, int my, int level) {
    const float l = (float)level;
    const float levels[4] = {l, l, l, l};
    return tile_diamond(f, mx, my, levels);
}

bool culled(const Frame &f, const Diamond &d, int top) {
    if (d.xs[VE] < 0.0f || d.xs[VW] > (float)f.screen_w) return true;
    const float lo = std::min({d.ys[0], d.ys[1], d.ys[2], d.ys[3]});
    const float hi = std::max({d.ys[0], d.ys[1], d.ys[2], d.ys[3]});
    /* Walls hang below the top by up to the map's full height. */
    const float drop = (float)std::max(top, f.map->max_height) * f.hs * f.zoom;
    return hi + drop < 0.0f || lo > (float)f.screen_h;
}

struct Shade {
    ALLEGRO_COLOR tint;
    float wall_brightness; /* for the walls of the same tile */
};

Shade tile_shade(const ISO_MAP *map, int mx, int my, int top) {
    const float ar = map->ambient_r > 0.0f ? map->ambient_r : 1.0f;
    const float ag = map->ambient_g > 0.0f ? map->ambient_g : 1.0f;
    const float ab = map->ambient_b > 0.0f ? map->ambient_b : 1.0f;
    float lr = 0.0f, lg = 0.0f, lb = 0.0f;
    if (map->tile_light) {
        const float *l = map->tile_light + 3 * ((size_t)mx + (size_t)my * (size_t)map->width);
        lr = l[0], lg = l[1], lb = l[2];
    }
    float b = 1.0f, lit = 1.0f;
    if (map->height_shade > 0.0f && map->max_height > 0) {
        b = 1.0f - (1.0f - (float)top / (float)map->max_height) * map->height_shade;
        lit = std::clamp(b, 0.0f, 1.0f);
    }
    Shade s;
    s.tint = iso_map_apply_colour_hook(al_map_rgba_f(std::min(1.0f, ar * lit + lr), std::min(1.0f, ag * lit + lg),
                                                     std::min(1.0f, ab * lit + lb), 1.0f));
    s.wall_brightness = std::min(1.0f, (lr + lg + lb) / 3.0f + (ar + ag + ab) / 3.0f * b);
    return s;
}

/* A terrain index the bitmaps can be indexed with; out-of-range plain tiles draw as terrain 0. */
inline int drawable_terrain(const ISO_MAP *map, int t) { return (t >= 0 && t < map->num_terrains) ? t : 0; }

struct Terrains {
    int own; /* the tile's own terrain, made drawable */
    int top;
    int side;
};

Terrains item_terrains(const ISO_MAP *map, const IsoOrderItem &it, bool is_span) {
    Terrains t;
    t.own = drawable_terrain(map, iso_map_get_terrain(map, it.col, it.row));
    t.top = t.side = t.own;
    if (is_span) {
        const ISO_SEGMENT &s = map->segments[it.col + it.row * map->width].spans[it.segment];
        if (s.top_terrain >= 0 && s.top_terrain < map->num_terrains) t.top = s.top_terrain;
        if (s.side_terrain >= 0 && s.side_terrain < map->num_terrains) t.side = s.side_terrain;
    }
    return t;
}

/* Whether the item stands for one of the tile's spans (rather than the plain tile). */
inline bool item_is_span(const ISO_MAP *map, const IsoOrderItem &it) {
    if (!map->segments) return false;
    const ISO_TILE_SEGMENTS &s = map->segments[it.col + it.row * map->width];
    return it.segment >= 0 && it.segment < std::min(s.count, ISO_MAX_SPANS) && s.count > 0;
}

/* A bitmap in the tile's box, or on the four vertices of a sloped tile. */
void draw_tile_bitmap(const Frame &f, ALLEGRO_BITMAP *bmp, const Diamond &d, bool sloped, ALLEGRO_COLOR tint) {
    if (!bmp) return;
    if (sloped) {
        iso_draw_tile_quad(bmp, d.xs, d.ys, f.tile_w, f.tile_h, tint);
        return;
    }
    al_draw_tinted_scaled_bitmap(bmp, tint, 0.0f, 0.0f, (float)f.tile_w, (float)f.tile_h, d.xs[VW], d.ys[VN], f.box_w,
                                 f.box_h, 0);
}

void draw_sides(const Diamond &d, ALLEGRO_COLOR c, float thickness) {
    al_draw_line(d.xs[VN], d.ys[VN], d.xs[VE], d.ys[VE], c, thickness);
    al_draw_line(d.xs[VE], d.ys[VE], d.xs[VS], d.ys[VS], c, thickness);
    al_draw_line(d.xs[VS], d.ys[VS], d.xs[VW], d.ys[VW], c, thickness);
    al_draw_line(d.xs[VW], d.ys[VW], d.xs[VN], d.ys[VN], c, thickness);
}

void fill_diamond(const Diamond &d, ALLEGRO_COLOR c) {
    ALLEGRO_VERTEX v[4];
    for (int i = 0; i < 4; ++i) v[i] = {d.xs[i], d.ys[i], 0.0f, 0.0f, 0.0f, c};
    al_draw_prim(v, NULL, NULL, 0, 4, ALLEGRO_PRIM_TRIANGLE_FAN);
}

/* The grid dot's brightness grows with the level and wraps every 256. */
inline int grid_dot_value(int top) { return (int)((((35LL * top + 60) % 256) + 256) % 256); }

void draw_grid_dot(const Frame &f, const Diamond &d, ALLEGRO_COLOR c) {
    const float cy = (d.ys[0] + d.ys[1] + d.ys[2] + d.ys[3]) * 0.25f;
    al_draw_filled_circle(d.xs[VN], cy, kGridDotRadius * f.zoom, c);
}

/* ---- ground pass ---- */

/* Whether a raised ground tile gets its walls: always on flat maps; on smoothed maps only toward
   a front neighbour more than smooth_max_step lower (slopes cover the smaller steps). */
bool ground_walls_wanted(const ISO_MAP *map, int mx, int my, int top) {
    if (!map->smooth_height) return true;
    const long long step = map->smooth_max_step;
    auto cliff = [&](int nx, int ny) { return (long long)top - iso_map_get_height(map, nx, ny) > step; };
    return cliff(mx + 1, my) || cliff(mx, my + 1) || cliff(mx + 1, my + 1);
}

/* Whether a ground tile will draw any primitive (slope quad, wall, outline, hover or grid).
   Only those have to break the held bitmap batch, and on a plateau of raised tiles most draw
   none: their walls are zero high and no top edge is exposed. */
bool draws_primitives(const ISO_MAP *map, const ISO_DRAW_SWITCHES &sw, const IsoOrderItem &it, int top, bool sloped,
                      bool walls, bool hover) {
    if (sloped) return true;
    if (!sw.no_hover_grid && (hover || map->show_grid)) return true;
    if (top <= 0) return false;
    if (walls) {
        /* The ground wall heights of the wall routine: down to the lower of front and diagonal. */
        const int k = iso_map_get_height(map, it.col + 1, it.row), m = iso_map_get_height(map, it.col, it.row + 1);
        const int d = iso_map_get_height(map, it.col + 1, it.row + 1);
        if ((long long)top - std::min(k, d) >= 1 || (long long)top - std::min(m, d) >= 1) return true;
    }
    if (sw.no_height_borders) return false;
    const IsoSpanEdges e = iso_map_span_edges(map, it.col, it.row, it.segment);
    return e.exposed[0] || e.exposed[1] || e.exposed[2] || e.exposed[3] || (it.floating && e.open_below);
}

/* whole_pass_hold: the pass holds bitmap drawing throughout, and a tile that draws primitives
   has to release it around itself. */
void draw_ground_item(const Frame &f, const ISO_DRAW_SWITCHES &sw, const IsoOrderItem &it, bool whole_pass_hold) {
    ISO_MAP *map = f.map;
    const int mx = it.col, my = it.row;
    const bool is_span = item_is_span(map, it);
    /* A plain tile's level is read now: direct height writes do not mark the cached order stale,
       and the order itself does not depend on plain levels. */
    const int top = is_span ? it.top : iso_map_get_height(map, mx, my);

    float level[4] = {(float)top, (float)top, (float)top, (float)top};
    bool sloped = false;
    if (map->smooth_height) {
        iso_map_smooth_corner_heights(map, mx, my, &level[VN], &level[VE], &level[VS], &level[VW]);
        sloped = !(level[VN] == level[VE] && level[VE] == level[VS] && level[VS] == level[VW]);
    }
    const bool hover = mx == map->hover_mx && my == map->hover_my;
    const Diamond d = tile_diamond(f, mx, my, level);
    if (culled(f, d, top)) return;

    const bool walls = top > 0 && ground_walls_wanted(map, mx, my, top);
    const bool broke_hold = whole_pass_hold && draws_primitives(map, sw, it, top, sloped, walls, hover);
    if (broke_hold) al_hold_bitmap_drawing(false);

    const Terrains t = item_terrains(map, it, is_span);
    const Shade shade = tile_shade(map, mx, my, top);
    auto blend_top = [&]() { sw.force_alpha ? blend_alpha() : blend_premultiplied(); };
    blend_top();
    draw_tile_bitmap(f, f.tiles[t.top], d, sloped, shade.tint);

    if (walls) {
        /* Walls hang from the tile's own level even where its corners are smoothed. */
        const Diamond w = map->smooth_height ? flat_diamond(f, mx, my, top) : d;
        iso_draw_tile_walls(map, w.xs[VE], w.ys[VE], w.xs[VS], w.ys[VS], w.xs[VW], w.ys[VW], mx, my, 0, top,
                            f.hs * f.zoom, shade.wall_brightness, t.side);
    }

    if (f.transitions && !sw.no_transitions) {
        const int n = std::min(map->num_terrains, ISO_DRAW_MAX_TRANSITION_TERRAINS);
        if (n > t.own + 1 && grow_bit_buffers(map->num_terrains)) {
            iso_map_calc_transitions_full(map, mx, my, g_edge_bits, g_corner_bits);
            for (int k = t.own + 1; k < n; ++k) {
                ALLEGRO_BITMAP **layer = f.transitions[k];
                if (!layer) continue;
                const int e = g_edge_bits[k], c = g_corner_bits[k];
                if (e == 0 && c == 0) continue;
                blend_top();
                if (e != 0 && e < f.transition_count) draw_tile_bitmap(f, layer[e], d, sloped, shade.tint);
                if (c != 0 && 16 + c < f.transition_count) draw_tile_bitmap(f, layer[16 + c], d, sloped, shade.tint);
            }
        }
    }

    if (f.overlays && f.overlay_count > 0 && map->overlay && !sw.no_overlay) {
        const int k = map->overlay[mx + my * map->width];
        if (k >= 1 && k < f.overlay_count && f.overlays[k]) {
            blend_premultiplied();
            draw_tile_bitmap(f, f.overlays[k], d, sloped, shade.tint);
        }
    }

    if (top > 0 && !sw.no_height_borders) {
        blend_premultiplied();
        iso_draw_height_borders(map, mx, my, it.segment, 0, top, it.floating, d.xs, d.ys, f.hs * f.zoom);
    }

    if (!sw.no_hover_grid) {
        blend_premultiplied();
        /* Premultiplied colours: every channel already scaled by the alpha. */
        if (hover) {
            fill_diamond(d, f.hover_switch ? al_map_rgba(47, 120, 47, 120) : al_map_rgba(120, 120, 47, 120));
            draw_sides(d, f.hover_switch ? al_map_rgba(78, 200, 78, 200) : al_map_rgba(200, 200, 78, 200), kHoverLine);
        }
        if (map->show_grid) {
            draw_sides(d, al_map_rgba(60, 60, 60, 60), kGridLine);
            if (top > 0) {
                const int v = grid_dot_value(top);
                draw_grid_dot(f, d, al_map_rgba(v, v * 200 / 255, v * 100 / 255, v));
            }
        }
    }

    if (broke_hold) {
        blend_premultiplied();
        al_hold_bitmap_drawing(true);
    }
}

void ground_pass(const Frame &f, const ISO_DRAW_SWITCHES &sw) {
    const ISO_MAP *map = f.map;
    const bool whole_pass_hold = sw.hold && !sw.hold_per_tile;
    if (whole_pass_hold) {
        al_hold_bitmap_drawing(true);
        /* Starts the batch on the tile texture, so the first real tile does not switch it. */
        if (f.tiles[0])
            al_draw_tinted_bitmap_region(f.tiles[0], al_map_rgba_f(0, 0, 0, 0), 0, 0, 1, 1, -100.0f, -100.0f, 0);
    }
    int taken = 0;
    for (int i = 0; i < map->draw_order_count; ++i) {
        const IsoOrderItem &it = map->draw_order[i];
        if (it.bottom > 0) continue;
        if (sw.tile_limit > 0 && taken >= sw.tile_limit) break;
        ++taken;
        if (sw.hold_per_tile) al_hold_bitmap_drawing(true);
        draw_ground_item(f, sw, it, whole_pass_hold);
        if (sw.hold_per_tile) al_hold_bitmap_drawing(false);
    }
    if (sw.hold) al_hold_bitmap_drawing(false);
}

/* ---- object pass ---- */

void draw_raised_span(const Frame &f, const IsoOrderItem &it) {
    ISO_MAP *map = f.map;
    const int mx = it.col, my = it.row;
    const Diamond d = flat_diamond(f, mx, my, it.top);
    if (culled(f, d, it.top)) return;
    const Terrains t = item_terrains(map, it, item_is_span(map, it));
    ALLEGRO_BITMAP *top_bmp = f.tiles[t.top];

    if (it.floating == 1 && top_bmp) {
        blend_premultiplied();
        const Diamond under = flat_diamond(f, mx, my, it.bottom);
        const ALLEGRO_COLOR grey =
            iso_map_apply_colour_hook(al_map_rgba_f(kUndersideShade, kUndersideShade, kUndersideShade, 1.0f));
        draw_tile_bitmap(f, top_bmp, under, false, grey);
    }

    const Shade shade = tile_shade(map, mx, my, it.top);
    blend_premultiplied();
    draw_tile_bitmap(f, top_bmp, d, false, shade.tint);

    if (it.bottom < it.top) {
        iso_draw_tile_walls(map, d.xs[VE], d.ys[VE], d.xs[VS], d.ys[VS], d.xs[VW], d.ys[VW], mx, my, it.bottom, it.top,
                            f.hs * f.zoom, shade.wall_brightness, t.side);
        blend_alpha();
        iso_draw_height_borders(map, mx, my, it.segment, it.bottom, it.top, it.floating, d.xs, d.ys, f.hs * f.zoom);
    }

    if (mx == map->hover_mx && my == map->hover_my) {
        blend_alpha();
        const unsigned char r = f.hover_switch ? 100 : 255;
        fill_diamond(d, al_map_rgba(r, 255, 100, 120));
        draw_sides(d, al_map_rgba(r, 255, 100, 200), kHoverLine);
    }
    if (map->show_grid) {
        blend_alpha();
        draw_sides(d, al_map_rgba(255, 255, 255, 60), kGridLine);
        if (it.top > 0) draw_grid_dot(f, d, al_map_rgba(255, 200, 100, grid_dot_value(it.top)));
    }
}

inline bool object_before(const ObjectKey &k, const IsoOrderItem &it) {
    const long long sum = (long long)it.col + it.row;
    if (k.sum != sum) return k.sum < sum;
    if (k.z != it.bottom) return k.z < it.bottom;
    if (k.y != it.row) return k.y < it.row;
    return k.x < it.col;
}

void draw_object(const Frame &f, const IsoDrawItem *objects, int index) {
    const IsoDrawItem &o = objects[index];
    if (o.draw) o.draw(g_sx[index], g_sy[index], f.zoom, 1.0f, o.user_data);
}

void object_pass(const Frame &f, const IsoDrawItem *objects, int count) {
    const ISO_MAP *map = f.map;
    int next = 0;
    for (int i = 0; i < map->draw_order_count; ++i) {
        const IsoOrderItem &it = map->draw_order[i];
        while (next < count && object_before(g_keys[g_order[next]], it)) draw_object(f, objects, g_order[next++]);
        if (it.bottom != 0) draw_raised_span(f, it);
    }
    while (next < count) draw_object(f, objects, g_order[next++]);
}

/* ---- see-through pass ---- */

void xray_pass(const Frame &f, IsoDrawItem *objects, int count) {
    const ISO_MAP *map = f.map;
    const long long reach = (long long)map->max_height + 2;
    for (int n = 0; n < count; ++n) {
        const int index = g_order[n];
        IsoDrawItem &o = objects[index];
        if (!(o.xray_alpha > 0.0f) || !o.draw) continue;
        const float sx = g_sx[index], sy = g_sy[index];
        const long long ox = g_keys[index].x, oy = g_keys[index].y;
        const float left = sx - o.half_width * f.zoom, right = sx + o.half_width * f.zoom;
        const float head = sy - o.obj_height * f.hs * f.zoom;
        bool hidden = false;
        float clip = ISO_DRAW_NO_CLIP;
        /* Only tiles inside the map can hide the object: clip the search square to it. */
        const long long l_lo = std::max(-1LL, -oy), l_hi = std::min(reach, (long long)map->height - 1 - oy);
        const long long m_lo = std::max(-1LL, -ox), m_hi = std::min(reach, (long long)map->width - 1 - ox);
        for (long long l = l_lo; l <= l_hi; ++l) {
            for (long long m = std::max(m_lo, -l); m <= m_hi; ++m) {
                /* The object's own tile, and the same-depth tile drawn before it, never hide it. */
                if ((l == 0 && m == 0) || (l == -1 && m == 1)) continue;
                const long long tx = ox + m, ty = oy + l;
                const int h = map->heightmap[tx + ty * map->width];
                if (!(o.z < (float)h)) continue;
                const float bx = ((float)(tx - ty) * f.hw + f.hw) * f.zoom + f.cam_x;
                if (right < bx || left > bx + f.box_w) continue;
                const float tile_top = ((float)(tx + ty) * f.hh - (float)h * f.hs) * f.zoom + f.cam_y;
                if (sy < tile_top) continue;
                if (head > tile_top + f.box_h + (float)h * f.hs * f.zoom) continue;
                hidden = true;
                clip = std::min(clip, tile_top);
            }
        }
        if (!hidden) continue;
        o.occluded = 1;
        o.clip_y = clip;
        int cx, cy, cw, ch;
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        const int from = std::max(cy, floor_to_int(clip));
        al_set_clipping_rectangle(cx, from, cw, (int)std::max(0LL, (long long)cy + ch - from));
        blend_alpha();
        o.draw(sx, sy, f.zoom, o.xray_alpha, o.user_data);
        al_set_clipping_rectangle(cx, cy, cw, ch);
    }
}

/* Brings the cached order up to date; false when it cannot be made big enough. */
bool refresh_draw_order(ISO_MAP *map) {
    const long long need = (long long)map->width * map->height * 2;
    if (map->width <= 0 || map->height <= 0 || need > INT_MAX) return false;
    if (map->draw_order_capacity < need) {
        /* Silent by design: a map that cannot hold its order is simply not drawn this frame. */
        void *grown = realloc(map->draw_order, (size_t)need * sizeof(IsoOrderItem));
        if (!grown) return false;
        map->draw_order = static_cast<IsoOrderItem *>(grown);
        map->draw_order_capacity = (int)need;
        map->draw_order_dirty = 1;
    }
    if (map->draw_order_dirty) {
        map->draw_order_count = iso_map_build_draw_order(map, map->draw_order, map->draw_order_capacity);
        map->draw_order_dirty = 0;
    }
    return true;
}

/* Projects and sorts the objects into the scratch buffers; false (logged) when they cannot grow. */
bool prepare_objects(const Frame &f, IsoDrawItem *objects, int count) {
    if (!grow_object_buffers(count)) {
        k_log(LOG_ERR, "iso_map_draw: object buffer realloc failed");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        IsoDrawItem &o = objects[i];
        g_order[i] = i;
        o.clip_y = ISO_DRAW_NO_CLIP;
        o.occluded = 0;
        g_sx[i] = ((o.x - o.y) * f.hw + 2.0f * f.hw) * f.zoom + f.cam_x;
        g_sy[i] = ((o.x + o.y) * f.hh - o.z * f.hs) * f.zoom + f.cam_y;
        const int fx = floor_to_int(o.x), fy = floor_to_int(o.y);
        g_keys[i] = {(long long)fx + fy, floor_to_int(o.z), fy, fx};
    }
    /* Same order as an insertion sort comparing the floors on every step: the floors are taken
       once and the sort is stable, so objects with equal keys keep their list order. */
    sort_objects(count);
    return true;
}

}  // namespace

ISO_DRAW_SWITCHES iso_draw_read_switches(void) {
    ISO_DRAW_SWITCHES s{};
    s.hold = first_char_is("KESTOVA_PASS1_HOLD", '0') ? 0 : 1;
    s.hold_per_tile = first_char_is("KESTOVA_PASS1_HOLD_PER_TILE", '1');
    s.no_transitions = first_char_is("KESTOVA_PASS1_NO_TRANSITIONS", '1');
    s.no_overlay = first_char_is("KESTOVA_PASS1_NO_OVERLAY", '1');
    s.no_height_borders = first_char_is("KESTOVA_PASS1_NO_HEIGHT_BORDERS", '1');
    s.no_hover_grid = first_char_is("KESTOVA_PASS1_NO_HOVER_GRID", '1');
    s.force_alpha = first_char_is("KESTOVA_PASS1_FORCE_ALPHA", '1');
    const char *limit = getenv("KESTOVA_PASS1_TILE_LIMIT");
    if (limit && isdigit((unsigned char)limit[0])) {
        /* atoi's value, without its undefined behaviour on overflow. */
        errno = 0;
        const long v = strtol(limit, NULL, 10);
        s.tile_limit = (errno == ERANGE || v > INT_MAX) ? INT_MAX : (int)v;
    }
    g_switches = s;
    g_switches_read = true;
    return s;
}

int iso_order_compare(const void *a, const void *b) {
    const IsoOrderItem *p = static_cast<const IsoOrderItem *>(a);
    const IsoOrderItem *q = static_cast<const IsoOrderItem *>(b);
    auto cmp = [](long long x, long long y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp((long long)p->col + p->row, (long long)q->col + q->row)) return c;
    if (int c = cmp(p->bottom, q->bottom)) return c;
    if (int c = cmp(p->row, q->row)) return c;
    return cmp(p->col, q->col);
}

int iso_map_build_draw_order(const ISO_MAP *map, IsoOrderItem *out, int capacity) {
    __k_assert(map, return 0);
    __k_assert(out, return 0);
    int n = 0;
    auto put = [&](const IsoOrderItem &item) {
        if (n < capacity) out[n++] = item;
    };
    for (int my = 0; my < map->height; ++my) {
        for (int mx = 0; mx < map->width; ++mx) {
            const size_t idx = (size_t)mx + (size_t)my * (size_t)map->width;
            const ISO_TILE_SEGMENTS *seg = map->segments ? &map->segments[idx] : NULL;
            const int count = seg ? std::clamp(seg->count, 0, ISO_MAX_SPANS) : 0;
            if (count == 0) {
                put({mx, my, 0, 0, map->heightmap[idx], 0});
                continue;
            }
            for (int s = 0; s < count; ++s) {
                const ISO_SEGMENT &span = seg->spans[s];
                const bool gap = s == 0 || span.bottom > seg->spans[s - 1].top;
                put({mx, my, s, span.bottom, span.top, (span.bottom > 0 && gap) ? 1 : 0});
            }
        }
    }
    qsort(out, (size_t)n, sizeof(IsoOrderItem), iso_order_compare);
    return n;
}

void iso_map_draw(ISO_MAP *map, ALLEGRO_BITMAP **tile_bitmaps, ALLEGRO_BITMAP ***transition_tiles,
                  int transition_count, ALLEGRO_BITMAP **overlay_bitmaps, int overlay_count, float cam_x,
                  float cam_y, float zoom, int screen_w, int screen_h, int hover_switch, IsoDrawItem *objects,
                  int object_count) {
    __k_assert(map, return);
    __k_assert(tile_bitmaps, return);
    blend_premultiplied();
    double start = al_get_time();

    if (!refresh_draw_order(map)) return;

    Frame f;
    f.map = map;
    f.tiles = tile_bitmaps;
    f.transitions = transition_tiles;
    f.transition_count = transition_count;
    f.overlays = overlay_bitmaps;
    f.overlay_count = overlay_count;
    f.cam_x = cam_x, f.cam_y = cam_y, f.zoom = zoom;
    f.screen_w = screen_w, f.screen_h = screen_h;
    f.hover_switch = hover_switch;
    f.tile_w = tile_bitmaps[0] ? al_get_bitmap_width(tile_bitmaps[0]) : kDefaultTileW;
    f.tile_h = tile_bitmaps[0] ? al_get_bitmap_height(tile_bitmaps[0]) : kDefaultTileH;
    f.hw = map->half_w, f.hh = map->half_h, f.hs = map->height_step;
    f.box_w = 2.0f * f.hw * zoom, f.box_h = 2.0f * f.hh * zoom;

    int count = 0;
    if (objects && object_count > 0 && prepare_objects(f, objects, object_count)) count = object_count;

    iso_draw_prepare_us += elapsed_us(start);
    if (!g_switches_read) iso_draw_read_switches();
    const ISO_DRAW_SWITCHES sw = g_switches;

    start = al_get_time();
    ground_pass(f, sw);
    iso_draw_ground_us += elapsed_us(start);

    start = al_get_time();
    object_pass(f, objects, count);
    iso_draw_objects_us += elapsed_us(start);

    start = al_get_time();
    xray_pass(f, objects, count);
    iso_draw_xray_us += elapsed_us(start);
}
