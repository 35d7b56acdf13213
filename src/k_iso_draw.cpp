#include "k_iso_draw.h"

#include <cstring>
#include <new>
#include <vector>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include <allegro5/allegro_primitives.h>

#include "k_allegro5.h"
#include "k_iso_prims.h"

double iso_draw_prepare_us = 0.0;
double iso_draw_ground_us = 0.0;
double iso_draw_objects_us = 0.0;
double iso_draw_objects_cb_us = 0.0;
double iso_draw_xray_us = 0.0;
long long iso_draw_ground_records = 0;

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
bool g_hold_objects = false; /* iso_draw_hold_objects */

/* iso_draw_set_self_clipping, and the redraw it is being called for. */
ISO_DRAW_CALLBACK g_self_clipping = nullptr;
bool g_redrawing = false;
IsoRedrawClip g_redraw{};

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

/* ---- tile boxes held with bitmap drawing ---- */

/* While the tile-by-tile ground pass holds bitmap drawing, the boxes of the tiles that draw
   nothing but bitmaps are held with it: their textured triangles gather into runs (one per
   texture and blender, in drawing order), drawn by one call each when the hold ends, as held
   bitmaps are. Triangles rather than held bitmaps, because Allegro places a held bitmap's corners
   by its own arithmetic, a rounding away from the vertices of the recorded batch and of the
   unheld pass: where a tile's edge runs through pixel centres, the pictures would part. They are
   drawn after the hold ended: primitives drawn while Allegro holds do not land where they should. */
struct HeldRun {
    ALLEGRO_BITMAP *texture;
    int blender[6]; /* al_get_separate_blender's six values */
    int first, count;
};
struct HeldBoxes {
    bool on = false; /* the pass holds */
    std::vector<ALLEGRO_VERTEX> vertices;
    std::vector<HeldRun> runs;
};
HeldBoxes g_held;

void draw_held_runs() {
    if (g_held.runs.empty()) return;
    int now[6];
    al_get_separate_blender(&now[0], &now[1], &now[2], &now[3], &now[4], &now[5]);
    for (const HeldRun &r : g_held.runs) {
        const int *b = r.blender;
        al_set_separate_blender(b[0], b[1], b[2], b[3], b[4], b[5]);
        al_draw_prim(g_held.vertices.data() + r.first, NULL, r.texture, 0, r.count, ALLEGRO_PRIM_TRIANGLE_LIST);
    }
    al_set_separate_blender(now[0], now[1], now[2], now[3], now[4], now[5]);
    g_held.vertices.clear();
    g_held.runs.clear();
}

/* Holds or releases bitmap drawing for the ground pass, the held boxes with it. */
void hold_ground(bool on) {
    k_hold_bitmap_drawing(on);
    if (!on) draw_held_runs();
    g_held.on = on;
}

void hold_box(ALLEGRO_BITMAP *texture, const ALLEGRO_VERTEX *v, int n) {
    HeldRun next{texture, {}, (int)g_held.vertices.size(), n};
    int *b = next.blender;
    al_get_separate_blender(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    try {
        g_held.vertices.insert(g_held.vertices.end(), v, v + n);
        HeldRun *last = g_held.runs.empty() ? nullptr : &g_held.runs.back();
        if (last && last->texture == texture && memcmp(last->blender, next.blender, sizeof next.blender) == 0)
            last->count += n;
        else
            g_held.runs.push_back(next);
    } catch (const std::bad_alloc &) {
        /* Drawn now, after what is held: the hold ends here. */
        g_held.vertices.resize((size_t)next.first);
        hold_ground(false);
        al_draw_prim(v, NULL, texture, 0, n, ALLEGRO_PRIM_TRIANGLE_LIST);
        hold_ground(true);
    }
}

/* While the ground pass holds, a change of blender goes through k_set_blender, which first draws
   Allegro's held bitmaps under the blender they were drawn with. */
inline void set_blender(int op, int src, int dst) {
    if (g_held.on)
        k_set_blender(op, src, dst);
    else
        al_set_blender(op, src, dst);
}
inline void blend_premultiplied() { set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA); }
inline void blend_alpha() { set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA); }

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

/* ox, oy: what the diamond's positions lack of the screen's (the camera of a pass drawn under a
   transform). */
bool culled(const Frame &f, const Diamond &d, int top, float ox = 0.0f, float oy = 0.0f) {
    if (d.xs[VE] + ox < 0.0f || d.xs[VW] + ox > (float)f.screen_w) return true;
    const float lo = std::min({d.ys[0], d.ys[1], d.ys[2], d.ys[3]}) + oy;
    const float hi = std::max({d.ys[0], d.ys[1], d.ys[2], d.ys[3]}) + oy;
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

/* A bitmap in the tile's box, or on the four vertices of a sloped tile. held: the box joins the
   held boxes (the pass holds and the tile draws nothing but bitmaps). */
void draw_tile_bitmap(const Frame &f, ALLEGRO_BITMAP *bmp, const Diamond &d, bool sloped, ALLEGRO_COLOR tint,
                      bool held = false) {
    if (!bmp) return;
    if (sloped) {
        iso_draw_tile_quad(bmp, d.xs, d.ys, f.tile_w, f.tile_h, tint);
        return;
    }
    /* The tile's box as two textured triangles, like a slope's quad, so that a recorded batch
       holds the very vertices drawn here. */
    ALLEGRO_BITMAP *texture = bmp;
    float u0 = 0.0f, v0 = 0.0f;
    if (al_is_sub_bitmap(bmp)) {
        texture = al_get_parent_bitmap(bmp);
        u0 = (float)al_get_bitmap_x(bmp);
        v0 = (float)al_get_bitmap_y(bmp);
    }
    const float u1 = u0 + (float)f.tile_w, v1 = v0 + (float)f.tile_h;
    const float x0 = d.xs[VW], y0 = d.ys[VN], x1 = x0 + f.box_w, y1 = y0 + f.box_h;
    const ALLEGRO_VERTEX v[6] = {{x0, y0, 0.0f, u0, v0, tint}, {x1, y0, 0.0f, u1, v0, tint}, {x1, y1, 0.0f, u1, v1, tint},
                                 {x0, y0, 0.0f, u0, v0, tint}, {x1, y1, 0.0f, u1, v1, tint}, {x0, y1, 0.0f, u0, v1, tint}};
    if (held)
        hold_box(texture, v, 6);
    else
        iso_prim_triangles(texture, v, 6, ISO_COLOUR_TINT, 0);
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

/* The level a ground item stands at: a plain tile's is read now, since direct height writes do
   not mark the cached order stale and the order itself does not depend on plain levels. */
inline int ground_top(const ISO_MAP *map, const IsoOrderItem &it, bool is_span) {
    return is_span ? it.top : iso_map_get_height(map, it.col, it.row);
}

struct GroundBatch;
GroundBatch *g_recording = nullptr; /* the batch the ground pass records into, else NULL */
void note_shade(GroundBatch &b, int top, const Shade &shade);

/* How the tile-by-tile ground pass holds bitmap drawing: not at all, once for the whole pass, or
   around each item. */
enum class GroundHold { kNone, kPass, kPerItem };

/* One ground tile or bottom span. f holds the camera (for the culling), g the same frame at
   camera 0: the pass draws at g's positions under a transform that adds the camera. With cull
   off every tile is drawn (a recorded batch holds the whole map). hold: the pass's hold, which a
   tile that draws primitives ends before it and takes again after it. */
void draw_ground_item(const Frame &f, const Frame &g, const ISO_DRAW_SWITCHES &sw, const IsoOrderItem &it, bool cull,
                      GroundHold hold = GroundHold::kNone) {
    ISO_MAP *map = f.map;
    const int mx = it.col, my = it.row;
    const bool is_span = item_is_span(map, it);
    const int top = ground_top(map, it, is_span);

    float level[4] = {(float)top, (float)top, (float)top, (float)top};
    bool sloped = false;
    if (map->smooth_height) {
        iso_map_smooth_corner_heights(map, mx, my, &level[VN], &level[VE], &level[VS], &level[VW]);
        sloped = !(level[VN] == level[VE] && level[VE] == level[VS] && level[VS] == level[VW]);
    }
    const bool hover = mx == map->hover_mx && my == map->hover_my;
    const Diamond d = tile_diamond(g, mx, my, level);
    if (cull && culled(f, d, top, f.cam_x, f.cam_y)) return;

    /* What is held is drawn when the hold ends, over primitives drawn meanwhile: a tile that draws
       any (a slope, walls and outlines, the hover or the grid) is drawn unheld; a tile of bitmaps
       alone is held. */
    const bool primitives = sloped || top > 0 || (!sw.no_hover_grid && (hover || map->show_grid));
    const bool held = hold != GroundHold::kNone && !primitives && !g_recording;
    if (hold != GroundHold::kNone && primitives) hold_ground(false);

    const bool walls = top > 0 && ground_walls_wanted(map, mx, my, top);
    const Terrains t = item_terrains(map, it, is_span);
    const Shade shade = tile_shade(map, mx, my, top);
    if (g_recording) note_shade(*g_recording, top, shade);
    auto blend_top = [&]() { sw.force_alpha ? blend_alpha() : blend_premultiplied(); };
    blend_top();
    draw_tile_bitmap(g, f.tiles[t.top], d, sloped, shade.tint, held);

    if (walls) {
        /* Walls hang from the tile's own level even where its corners are smoothed. */
        const Diamond w = map->smooth_height ? flat_diamond(g, mx, my, top) : d;
        iso_draw_tile_walls(map, w.xs[VE], w.ys[VE], w.xs[VS], w.ys[VS], w.xs[VW], w.ys[VW], mx, my, 0, top,
                            g.hs * g.zoom, shade.wall_brightness, t.side);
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
                if (e != 0 && e < f.transition_count) draw_tile_bitmap(g, layer[e], d, sloped, shade.tint, held);
                if (c != 0 && 16 + c < f.transition_count)
                    draw_tile_bitmap(g, layer[16 + c], d, sloped, shade.tint, held);
            }
        }
    }

    if (f.overlays && f.overlay_count > 0 && map->overlay && !sw.no_overlay) {
        const int k = map->overlay[mx + my * map->width];
        if (k >= 1 && k < f.overlay_count && f.overlays[k]) {
            blend_premultiplied();
            draw_tile_bitmap(g, f.overlays[k], d, sloped, shade.tint, held);
        }
    }

    if (top > 0 && !sw.no_height_borders) {
        blend_premultiplied();
        iso_draw_height_borders(map, mx, my, it.segment, 0, top, it.floating, d.xs, d.ys, g.hs * g.zoom);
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
                draw_grid_dot(g, d, al_map_rgba(v, v * 200 / 255, v * 100 / 255, v));
            }
        }
    }

    if (hold == GroundHold::kPass && primitives) {
        blend_premultiplied();
        hold_ground(true);
    }
}

/* ---- the recorded ground batch ---- */

/* A solid white texel of a texture: solid triangles join that texture's batch through it. */
struct SolidTexel {
    ALLEGRO_BITMAP *texture;
    float u, v;
};
SolidTexel g_solid[ISO_DRAW_SOLID_TEXTURES_MAX];
int g_solid_count = 0;
unsigned g_batch_epoch = 1; /* moves whenever recorded texture coordinates may have gone stale */

const SolidTexel *solid_of(const ALLEGRO_BITMAP *texture) {
    for (int i = 0; i < g_solid_count; ++i)
        if (g_solid[i].texture == texture) return &g_solid[i];
    return nullptr;
}

/* Everything the recorded vertices depend on (the light only changes their colours). */
struct GroundKey {
    unsigned epoch = 0;
    int width = 0, height = 0, num_terrains = 0, max_height = 0, smooth_height = 0, smooth_max_step = 0;
    int transition_count = 0, overlay_count = 0, tile_w = 0, tile_h = 0, order_count = 0;
    int no_transitions = 0, no_overlay = 0, no_height_borders = 0;
    float hw = 0, hh = 0, hs = 0, zoom = 0, off_x = 0, off_y = 0;
    std::vector<int> cells;               /* terrain, heights, overlays, segments, edges */
    std::vector<ALLEGRO_BITMAP *> bitmaps; /* the tile, transition and overlay tables as used */
    bool operator==(const GroundKey &) const = default;
};

void key_of(const Frame &f, const ISO_DRAW_SWITCHES &sw, GroundKey &k) {
    const ISO_MAP *map = f.map;
    k.epoch = g_batch_epoch;
    k.width = map->width, k.height = map->height, k.num_terrains = map->num_terrains, k.max_height = map->max_height;
    k.smooth_height = map->smooth_height, k.smooth_max_step = map->smooth_max_step;
    k.transition_count = f.transitions ? f.transition_count : 0;
    k.overlay_count = f.overlays ? f.overlay_count : 0;
    k.tile_w = f.tile_w, k.tile_h = f.tile_h, k.order_count = map->draw_order_count;
    k.no_transitions = sw.no_transitions, k.no_overlay = sw.no_overlay, k.no_height_borders = sw.no_height_borders;
    k.hw = f.hw, k.hh = f.hh, k.hs = f.hs, k.zoom = f.zoom;
    iso_map_get_draw_offset(&k.off_x, &k.off_y);

    const size_t n = (size_t)map->width * (size_t)map->height;
    k.cells.assign(map->terrain, map->terrain + n);
    k.cells.insert(k.cells.end(), map->heightmap, map->heightmap + n);
    int overlay_max = 0;
    if (map->overlay) {
        k.cells.insert(k.cells.end(), map->overlay, map->overlay + n);
        for (size_t i = 0; i < n; ++i) overlay_max = std::max(overlay_max, map->overlay[i]);
    }
    k.cells.push_back(map->overlay ? 1 : 0);
    if (map->segments) {
        const int *s = reinterpret_cast<const int *>(map->segments);
        k.cells.insert(k.cells.end(), s, s + n * (sizeof(ISO_TILE_SEGMENTS) / sizeof(int)));
    }
    k.cells.push_back(map->segments ? 1 : 0);
    const int *const edges[8] = {map->edge_height_x0,  map->edge_height_x1,  map->edge_terrain_x0,
                                 map->edge_terrain_x1, map->edge_height_y0,  map->edge_height_y1,
                                 map->edge_terrain_y0, map->edge_terrain_y1};
    for (int e = 0; e < 8; ++e) {
        k.cells.push_back(edges[e] ? 1 : 0);
        if (edges[e]) k.cells.insert(k.cells.end(), edges[e], edges[e] + (e < 4 ? map->height : map->width));
    }

    k.bitmaps.assign(f.tiles, f.tiles + map->num_terrains);
    if (f.transitions && !sw.no_transitions) {
        const int rows = std::min(map->num_terrains, ISO_DRAW_MAX_TRANSITION_TERRAINS);
        const int per = std::clamp(f.transition_count, 0, ISO_TRANSITION_MASKS);
        for (int t = 0; t < rows; ++t) {
            ALLEGRO_BITMAP **row = f.transitions[t];
            k.bitmaps.push_back(reinterpret_cast<ALLEGRO_BITMAP *>(row));
            if (row) k.bitmaps.insert(k.bitmaps.end(), row, row + per);
        }
    }
    if (f.overlays && f.overlay_count > 0 && map->overlay && !sw.no_overlay)
        k.bitmaps.insert(k.bitmaps.end(), f.overlays, f.overlays + std::min(f.overlay_count, overlay_max + 1));
}

/* Vertices whose colour follows a tile's light. */
struct ColourOp {
    int first, count, tile, kind, terrain;
};
/* Consecutive vertices of one texture (NULL: solid colour), drawn by one call. */
struct Run {
    ALLEGRO_BITMAP *texture;
    int first, count;
};

struct GroundBatch {
    bool valid = false;
    GroundKey key;
    std::vector<ALLEGRO_VERTEX> vertices;
    std::vector<Run> runs;
    std::vector<ColourOp> ops;
    std::vector<int> top;          /* per tile: the level its ground item was recorded at, -1 none */
    std::vector<ALLEGRO_COLOR> tint; /* per tile: the tint and wall brightness the vertices hold */
    std::vector<float> wall_brightness;
    std::vector<unsigned char> changed;
    int tile = 0; /* the tile being recorded */
};

GroundKey g_scratch_key;

/* The recorded tile's level and the shade its vertices are recorded with. */
void note_shade(GroundBatch &b, int top, const Shade &shade) {
    const size_t i = (size_t)b.tile;
    b.top[i] = top;
    b.tint[i] = shade.tint;
    b.wall_brightness[i] = shade.wall_brightness;
}

void record_vertices(GroundBatch &b, ALLEGRO_BITMAP *texture, const ALLEGRO_VERTEX *v, int n, IsoColourKind kind,
                     int terrain) {
    ALLEGRO_BITMAP *page = texture;
    const SolidTexel *solid = nullptr;
    if (!texture) {
        /* Solid colour joins the current texture through its white texel, or the first texture
           that has one; without any it makes a run of its own. */
        ALLEGRO_BITMAP *current = b.runs.empty() ? nullptr : b.runs.back().texture;
        if (current && (solid = solid_of(current)) != nullptr) {
            page = current;
        } else if (!current && !b.runs.empty()) {
            page = nullptr;
        } else if (g_solid_count > 0) {
            solid = &g_solid[0];
            page = solid->texture;
        }
    }
    if (b.runs.empty() || b.runs.back().texture != page) b.runs.push_back({page, (int)b.vertices.size(), 0});
    const int first = (int)b.vertices.size();
    for (int i = 0; i < n; ++i) {
        ALLEGRO_VERTEX w = v[i];
        if (solid) w.u = solid->u, w.v = solid->v;
        b.vertices.push_back(w);
    }
    b.runs.back().count += n;
    if (kind != ISO_COLOUR_FIXED) b.ops.push_back({first, n, b.tile, (int)kind, terrain});
}

/* The shade of every recorded tile again; the vertices of tiles whose shade moved are recoloured. */
void refresh_colours(GroundBatch &b, const ISO_MAP *map) {
    const int n = map->width * map->height;
    b.changed.assign((size_t)n, 0);
    bool any = false;
    for (int i = 0; i < n; ++i) {
        if (b.top[(size_t)i] < 0) continue;
        const Shade s = tile_shade(map, i % map->width, i / map->width, b.top[(size_t)i]);
        ALLEGRO_COLOR &tint = b.tint[(size_t)i];
        float &wall = b.wall_brightness[(size_t)i];
        if (memcmp(&tint, &s.tint, sizeof tint) == 0 && memcmp(&wall, &s.wall_brightness, sizeof wall) == 0) continue;
        tint = s.tint;
        wall = s.wall_brightness;
        b.changed[(size_t)i] = 1;
        any = true;
    }
    if (!any) return;
    for (const ColourOp &op : b.ops) {
        if (!b.changed[(size_t)op.tile]) continue;
        ALLEGRO_COLOR c = b.tint[(size_t)op.tile];
        if (op.kind == ISO_COLOUR_WALL_LIT)
            c = iso_wall_colour(op.terrain, ISO_WALL_LIT * b.wall_brightness[(size_t)op.tile]);
        else if (op.kind == ISO_COLOUR_WALL_SHADED)
            c = iso_wall_colour(op.terrain, ISO_WALL_SHADED * b.wall_brightness[(size_t)op.tile]);
        for (int k = 0; k < op.count; ++k) b.vertices[(size_t)(op.first + k)].color = c;
    }
}

void record(GroundBatch &b, const Frame &f, const Frame &g, const ISO_DRAW_SWITCHES &sw) {
    const ISO_MAP *map = f.map;
    b.vertices.clear();
    b.runs.clear();
    b.ops.clear();
    const size_t n = (size_t)map->width * (size_t)map->height;
    b.top.assign(n, -1);
    b.tint.assign(n, ALLEGRO_COLOR{});
    b.wall_brightness.assign(n, 0.0f);
    g_recording = &b;
    for (int i = 0; i < map->draw_order_count; ++i) {
        const IsoOrderItem &it = map->draw_order[i];
        if (it.bottom > 0) continue;
        b.tile = it.col + it.row * map->width;
        draw_ground_item(f, g, sw, it, false);
    }
    g_recording = nullptr;
    b.valid = true;
    ++iso_draw_ground_records;
}

/* The batch draws what the tile-by-tile pass draws wherever no per-frame extra (hover, grid) or
   debugging switch changes the pass (the hold switches among them: they are there to measure
   the tile-by-tile pass with and without held bitmaps). */
bool batchable(const ISO_MAP *map, const ISO_DRAW_SWITCHES &sw) {
    if (sw.per_tile || sw.force_alpha || sw.tile_limit > 0 || !sw.hold || sw.hold_per_tile) return false;
    if (!sw.no_hover_grid) {
        if (map->show_grid) return false;
        if (map->hover_mx >= 0 && map->hover_mx < map->width && map->hover_my >= 0 && map->hover_my < map->height)
            return false;
    }
    return true;
}

/* The recorded pass: rebuilt when anything but the light changed, recoloured otherwise. False
   when the batch cannot be had (the caller draws tile by tile). */
bool draw_batched(const Frame &f, const Frame &g, const ISO_DRAW_SWITCHES &sw) {
    ISO_MAP *map = f.map;
    GroundBatch *b = static_cast<GroundBatch *>(map->ground_batch);
    if (!b) {
        b = new (std::nothrow) GroundBatch;
        if (!b) return false;
        map->ground_batch = b;
    }
    try {
        key_of(f, sw, g_scratch_key);
        if (!b->valid || !(g_scratch_key == b->key)) {
            std::swap(b->key, g_scratch_key);
            record(*b, f, g, sw);
        } else {
            refresh_colours(*b, map);
        }
    } catch (const std::bad_alloc &) {
        g_recording = nullptr;
        b->valid = false;
        return false;
    }
    blend_premultiplied();
    for (const Run &r : b->runs) al_draw_prim(b->vertices.data() + r.first, NULL, r.texture, 0, r.count, ALLEGRO_PRIM_TRIANGLE_LIST);
    return true;
}

/* The ground item by item, in held bitmap drawing as the hold switches say. */
void ground_tile_by_tile(const Frame &f, const Frame &g, const ISO_DRAW_SWITCHES &sw) {
    const ISO_MAP *map = f.map;
    const GroundHold hold = sw.hold_per_tile ? GroundHold::kPerItem : sw.hold ? GroundHold::kPass : GroundHold::kNone;
    if (hold == GroundHold::kPass) {
        hold_ground(true);
        /* A transparent texel of the first tile bitmap at (-100, -100) on the screen (the pass
           draws under the camera's translation): the held run starts on the tile texture. */
        if (f.tiles[0])
            al_draw_tinted_bitmap_region(f.tiles[0], al_map_rgba_f(0, 0, 0, 0), 0.0f, 0.0f, 1.0f, 1.0f,
                                         -100.0f - f.cam_x, -100.0f - f.cam_y, 0);
    }
    int taken = 0;
    for (int i = 0; i < map->draw_order_count; ++i) {
        const IsoOrderItem &it = map->draw_order[i];
        if (it.bottom > 0) continue;
        if (sw.tile_limit > 0 && taken >= sw.tile_limit) break;
        ++taken;
        if (hold == GroundHold::kPerItem) hold_ground(true);
        draw_ground_item(f, g, sw, it, true, hold);
        if (hold == GroundHold::kPerItem && g_held.on) hold_ground(false);
    }
    if (g_held.on) hold_ground(false);
}

void ground_pass(const Frame &f, const ISO_DRAW_SWITCHES &sw) {
    const ISO_MAP *map = f.map;
    /* The pass draws at camera 0 under a transform that adds the camera, so that a recorded
       batch stays valid while the camera moves. */
    Frame g = f;
    g.cam_x = g.cam_y = 0.0f;
    ALLEGRO_TRANSFORM saved, moved;
    al_copy_transform(&saved, al_get_current_transform());
    al_identity_transform(&moved);
    al_translate_transform(&moved, f.cam_x, f.cam_y);
    al_compose_transform(&moved, &saved);
    al_use_transform(&moved);
    if (!batchable(map, sw) || !draw_batched(f, g, sw)) ground_tile_by_tile(f, g, sw);
    al_use_transform(&saved);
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

/* Each object under a held bitmap batch when the caller asked for one: a run of objects between
   two raised spans then reaches OpenGL as one draw per texture. */
void draw_held_object(const Frame &f, const IsoDrawItem *objects, int index) {
    if (g_hold_objects && !al_is_bitmap_drawing_held()) k_hold_bitmap_drawing(true);
    draw_object(f, objects, index);
}

/* Held bitmaps are drawn when the hold ends, after anything drawn meanwhile: the terrain ends it. */
void end_held_objects() {
    if (g_hold_objects && al_is_bitmap_drawing_held()) k_hold_bitmap_drawing(false);
}

/* Draws the objects from `next` on that come before `it` (all that are left when it is NULL) and
   returns the next one; their callbacks' time goes to iso_draw_objects_cb_us, one clock read a run. */
int draw_objects_before(const Frame &f, const IsoDrawItem *objects, int count, int next, const IsoOrderItem *it) {
    const auto before = [&](int n) { return n < count && (!it || object_before(g_keys[g_order[n]], *it)); };
    if (!before(next)) return next;
    const double start = al_get_time();
    while (before(next)) draw_held_object(f, objects, g_order[next++]);
    iso_draw_objects_cb_us += elapsed_us(start);
    return next;
}

void object_pass(const Frame &f, const IsoDrawItem *objects, int count) {
    const ISO_MAP *map = f.map;
    int next = 0;
    for (int i = 0; i < map->draw_order_count; ++i) {
        const IsoOrderItem &it = map->draw_order[i];
        next = draw_objects_before(f, objects, count, next, &it);
        if (it.bottom != 0) {
            end_held_objects();
            draw_raised_span(f, it);
        }
    }
    draw_objects_before(f, objects, count, next, nullptr);
    end_held_objects();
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
        iso_draw_redraw(&o, sx, sy, f.zoom, clip, 1);
    }
    if (al_is_bitmap_drawing_held()) k_hold_bitmap_drawing(false);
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

void iso_prim_triangles(ALLEGRO_BITMAP *texture, const ALLEGRO_VERTEX *v, int n, IsoColourKind kind, int terrain) {
    if (!v || n <= 0) return;
    if (g_recording) {
        record_vertices(*g_recording, texture, v, n, kind, terrain);
        return;
    }
    al_draw_prim(v, NULL, texture, 0, n, ALLEGRO_PRIM_TRIANGLE_LIST);
}

void iso_prim_fill_quad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, ALLEGRO_COLOR c,
                        IsoColourKind kind, int terrain) {
    const ALLEGRO_VERTEX v[6] = {{x0, y0, 0, 0, 0, c}, {x1, y1, 0, 0, 0, c}, {x2, y2, 0, 0, 0, c},
                                 {x0, y0, 0, 0, 0, c}, {x2, y2, 0, 0, 0, c}, {x3, y3, 0, 0, 0, c}};
    iso_prim_triangles(NULL, v, 6, kind, terrain);
}

void iso_prim_line(float x1, float y1, float x2, float y2, ALLEGRO_COLOR c, float thickness) {
    const float len = hypotf(x2 - x1, y2 - y1);
    if (!(len > 0.0f)) return;
    const float tx = 0.5f * thickness * (y2 - y1) / len, ty = 0.5f * thickness * -(x2 - x1) / len;
    iso_prim_fill_quad(x1 + tx, y1 + ty, x1 - tx, y1 - ty, x2 - tx, y2 - ty, x2 + tx, y2 + ty, c, ISO_COLOUR_FIXED, 0);
}

void iso_ground_batch_free(void *batch) { delete static_cast<GroundBatch *>(batch); }

void iso_draw_hold_objects(int on) { g_hold_objects = on != 0; }

void iso_draw_set_self_clipping(ISO_DRAW_CALLBACK cb) { g_self_clipping = cb; }

int iso_draw_redraw_clip(IsoRedrawClip *out) {
    if (out && g_redrawing) *out = g_redraw;
    return g_redrawing ? 1 : 0;
}

void iso_draw_redraw(const IsoDrawItem *o, float sx, float sy, float zoom, float top, int alpha_blend) {
    if (!o || !o->draw) return;
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    const int from = std::max(cy, floor_to_int(top));
    const int h = (int)std::max(0LL, (long long)cy + ch - from);
    if (o->draw == g_self_clipping) {
        if (g_hold_objects && !al_is_bitmap_drawing_held()) k_hold_bitmap_drawing(true);
        g_redraw = IsoRedrawClip{cx, from, cw, h, alpha_blend ? 1 : 0};
        g_redrawing = true;
        o->draw(sx, sy, zoom, o->xray_alpha, o->user_data);
        g_redrawing = false;
        return;
    }
    if (al_is_bitmap_drawing_held()) k_hold_bitmap_drawing(false);
    k_set_clipping_rectangle(cx, from, cw, h);
    if (alpha_blend) blend_alpha();
    o->draw(sx, sy, zoom, o->xray_alpha, o->user_data);
    al_set_clipping_rectangle(cx, cy, cw, ch);
}

void iso_draw_set_solid_texel(ALLEGRO_BITMAP *texture, float u, float v) {
    __k_assert(texture, return);
    ++g_batch_epoch;
    for (int i = 0; i < g_solid_count; ++i)
        if (g_solid[i].texture == texture) {
            g_solid[i] = {texture, u, v};
            return;
        }
    if (g_solid_count < ISO_DRAW_SOLID_TEXTURES_MAX) g_solid[g_solid_count++] = {texture, u, v};
}

void iso_draw_forget_ground_batches(void) {
    ++g_batch_epoch;
    g_solid_count = 0;
}

ISO_DRAW_SWITCHES iso_draw_read_switches(void) {
    ISO_DRAW_SWITCHES s{};
    s.hold = first_char_is("KESTOVA_PASS1_HOLD", '0') ? 0 : 1;
    s.hold_per_tile = first_char_is("KESTOVA_PASS1_HOLD_PER_TILE", '1');
    s.no_transitions = first_char_is("KESTOVA_PASS1_NO_TRANSITIONS", '1');
    s.no_overlay = first_char_is("KESTOVA_PASS1_NO_OVERLAY", '1');
    s.no_height_borders = first_char_is("KESTOVA_PASS1_NO_HEIGHT_BORDERS", '1');
    s.no_hover_grid = first_char_is("KESTOVA_PASS1_NO_HOVER_GRID", '1');
    s.force_alpha = first_char_is("KESTOVA_PASS1_FORCE_ALPHA", '1');
    s.per_tile = first_char_is("KESTOVA_PASS1_PER_TILE", '1');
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
