/* The minimap: see minimap.h.

   The explored ground is drawn as one triangle list. Explored chunks next to each other in a row
   fill one parallelogram, and the outlines are the lattice lines between chunks merged into runs
   wherever a chunk on either side is explored, each a rectangle one pixel wide. That covers the
   pixels of filling and outlining every chunk on its own (fills first), with a primitive whose
   size follows the explored region's outline instead of its area. The runs are kept in chunk
   coordinates and rebuilt only after a new mark or new bounds; the vertices are made again only
   when the runs or the view change, and runs wholly off the panel are left out. */
#include "minimap.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "config.h"
#include "gui_persist.h"
#include "hud_panel.h"
#include "k_allegro5.h"
#include "k_gui_ops.h"
#include "k_gui_views.h"
#include "k_prim_batch.h"
#include "localization.h"
#include "profile.h"
#include "state/entity_manager.h"
#include "ui_util.h"
#include "window_toggle.h"
#include "world/map_world.h"

namespace {

constexpr float kChunkTiles = 32;
constexpr float kButton = 20, kButtonX = 2;
constexpr unsigned kGlyphPlus = 5, kGlyphMinus = 6; /* the toolkit's built-in button glyphs */
constexpr int kObjectTypesShown = 5; /* doors, portals, both stairways, chests; not landmarks */

/* A run of lattice cells: for fills, row `line` from column `from` to `to` inclusive; for lines,
   the lattice line `line` from lattice point `from` to `to`. */
struct Run {
    int line, from, to;
};

}  // namespace

struct MinimapGround {
    bool dirty = true;
    std::vector<Run> fills, rows, cols;
    std::vector<ALLEGRO_VERTEX> vertices; /* kept while the runs and the view stay the same */
    bool have_view = false;
    float view[7] = {};                   /* the view the vertices were made for */
};

namespace {

/* The grid cell (column j, row i) of chunk (cx, cy), false outside the grid. Taken in 64 bits: a
   server's chunk and origin can be any ints. */
bool grid_cell(const MinimapState *s, int cx, int cy, int *j, int *i) {
    const long long jj = static_cast<long long>(cx) - s->origin_cx, ii = static_cast<long long>(cy) - s->origin_cy;
    if (jj < 0 || ii < 0 || jj >= s->grid_w || ii >= s->grid_h) return false;
    *j = static_cast<int>(jj), *i = static_cast<int>(ii);
    return true;
}

bool explored_at(const MinimapState *s, int j, int i) {
    return j >= 0 && i >= 0 && j < s->grid_w && i < s->grid_h && s->explored[i * s->grid_w + j];
}

void rebuild_ground(const MinimapState *s, MinimapGround *g) {
    g->fills.clear(), g->rows.clear(), g->cols.clear();
    const int W = s->grid_w, H = s->grid_h;
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
            if (!explored_at(s, j, i)) continue;
            int k = j;
            while (k + 1 < W && explored_at(s, k + 1, i)) ++k;
            g->fills.push_back({i, j, k});
            j = k;
        }
    /* Lattice row i holds the segments j (from point j to j + 1) between chunk rows i - 1 and i. */
    for (int i = 0; i <= H; ++i)
        for (int j = 0; j < W; ++j) {
            if (!explored_at(s, j, i - 1) && !explored_at(s, j, i)) continue;
            int k = j;
            while (k + 1 < W && (explored_at(s, k + 1, i - 1) || explored_at(s, k + 1, i))) ++k;
            g->rows.push_back({i, j, k + 1});
            j = k;
        }
    for (int j = 0; j <= W; ++j)
        for (int i = 0; i < H; ++i) {
            if (!explored_at(s, j - 1, i) && !explored_at(s, j, i)) continue;
            int k = i;
            while (k + 1 < H && (explored_at(s, j - 1, k + 1) || explored_at(s, j, k + 1))) ++k;
            g->cols.push_back({j, i, k + 1});
            i = k;
        }
    g->dirty = false;
}

/* The mapping from tiles relative to the grid's origin to panel points. */
struct View {
    float k, zoom, cx, cy; /* cx, cy: the player's base point, when centred */
    bool centred;
    float ox, oy;          /* the panel's origin on screen */
};

View view_of(const MinimapState *s, float ox, float oy) {
    View v = {};
    v.k = 100.0f / (kChunkTiles * static_cast<float>(s->grid_w + s->grid_h));
    v.zoom = s->zoom;
    v.ox = ox, v.oy = oy;
    const ClientEntity *me = s->zoom > MINIMAP_CENTRE_ABOVE ? entity_manager_get(s->local_eid) : nullptr;
    if (me && me->in_use) {
        const float rx = me->x - kChunkTiles * static_cast<float>(s->origin_cx);
        const float ry = me->y - kChunkTiles * static_cast<float>(s->origin_cy);
        v.cx = (rx - ry) * v.k + 100, v.cy = (rx + ry) * v.k;
        v.centred = true;
    }
    return v;
}

/* rx, ry: tiles from the grid's origin. */
void map_rel(const View &v, float rx, float ry, float *px, float *py) {
    float bx = (rx - ry) * v.k + 100, by = (rx + ry) * v.k;
    if (v.centred) {
        bx = (bx - v.cx) * v.zoom + 100;
        by = (by - v.cy) * v.zoom + 100;
    }
    *px = v.ox + bx, *py = v.oy + by;
}

void lattice(const View &v, int j, int i, float *px, float *py) {
    map_rel(v, kChunkTiles * static_cast<float>(j), kChunkTiles * static_cast<float>(i), px, py);
}

void push_quad(std::vector<ALLEGRO_VERTEX> &out, const float (&p)[4][2], ALLEGRO_COLOR c) {
    for (int idx : {0, 1, 2, 0, 2, 3}) out.push_back({p[idx][0], p[idx][1], 0, 0, 0, c});
}

/* A one-pixel-wide rectangle along the segment, as al_draw_line draws a line of thickness 1. */
void push_line(std::vector<ALLEGRO_VERTEX> &out, float ax, float ay, float bx, float by, ALLEGRO_COLOR c) {
    const float dx = bx - ax, dy = by - ay, len = sqrtf(dx * dx + dy * dy);
    if (len <= 0) return;
    const float nx = -dy / len * 0.5f, ny = dx / len * 0.5f;
    const float p[4][2] = {{ax + nx, ay + ny}, {bx + nx, by + ny}, {bx - nx, by - ny}, {ax - nx, ay - ny}};
    push_quad(out, p, c);
}

/* Points that all lie on the far side of one of the panel's edges (a pixel of margin): their
   shape shows nothing in the panel and is left out of the primitive. */
bool off_panel(const View &v, const float (*p)[2], int n) {
    const float l = v.ox - 1, t = v.oy - 1, r = v.ox + MINIMAP_SIZE + 1, b = v.oy + MINIMAP_SIZE + 1;
    bool left = true, right = true, above = true, below = true;
    for (int k = 0; k < n; ++k) {
        left = left && p[k][0] < l, right = right && p[k][0] > r;
        above = above && p[k][1] < t, below = below && p[k][1] > b;
    }
    return left || right || above || below;
}

void fill_ground(MinimapGround *g, const View &v) {
    std::vector<ALLEGRO_VERTEX> &out = g->vertices;
    out.clear();
    const ALLEGRO_COLOR fill = al_premul_rgba(55, 60, 70, 255), edge = al_premul_rgba(80, 85, 95, 255);
    for (const Run &r : g->fills) {
        float p[4][2];
        lattice(v, r.from, r.line, &p[0][0], &p[0][1]);
        lattice(v, r.to + 1, r.line, &p[1][0], &p[1][1]);
        lattice(v, r.to + 1, r.line + 1, &p[2][0], &p[2][1]);
        lattice(v, r.from, r.line + 1, &p[3][0], &p[3][1]);
        if (!off_panel(v, p, 4)) push_quad(out, p, fill);
    }
    float e[2][2];
    for (const Run &r : g->rows) {
        lattice(v, r.from, r.line, &e[0][0], &e[0][1]);
        lattice(v, r.to, r.line, &e[1][0], &e[1][1]);
        if (!off_panel(v, e, 2)) push_line(out, e[0][0], e[0][1], e[1][0], e[1][1], edge);
    }
    for (const Run &r : g->cols) {
        lattice(v, r.line, r.from, &e[0][0], &e[0][1]);
        lattice(v, r.line, r.to, &e[1][0], &e[1][1]);
        if (!off_panel(v, e, 2)) push_line(out, e[0][0], e[0][1], e[1][0], e[1][1], edge);
    }
}

void draw_ground(MinimapState *s, const View &v) {
    if (!s->ground) s->ground = new (std::nothrow) MinimapGround;
    MinimapGround *g = s->ground;
    if (!g) return;
    const float key[7] = {v.k, v.zoom, v.cx, v.cy, v.centred ? 1.0f : 0.0f, v.ox, v.oy};
    try {
        const bool rebuilt = g->dirty;
        if (g->dirty) rebuild_ground(s, g);
        if (rebuilt || !g->have_view || memcmp(key, g->view, sizeof key) != 0) {
            g->have_view = false;
            fill_ground(g, v);
            memcpy(g->view, key, sizeof key);
            g->have_view = true;
        }
    } catch (const std::bad_alloc &) {
        g->dirty = true; /* drawn again in full once memory allows */
        g->have_view = false;
        g->vertices.clear();
    }
    if (g->vertices.empty()) return;
    al_draw_prim(g->vertices.data(), nullptr, nullptr, 0, static_cast<int>(g->vertices.size()), ALLEGRO_PRIM_TRIANGLE_LIST);
    ++g_draw_calls;
}
void draw_objects(const MinimapState *s, const View &v, K_PRIM_BATCH *dots) {
    const ALLEGRO_COLOR c = al_premul_rgba(80, 220, 220, 255);
    for (const ChunkCacheEntry &entry : map_world().cache) {
        const Chunk *ch = entry.in_use ? entry.chunk : nullptr;
        if (!ch || !ch->loaded || ch->map_object_count <= 0) continue;
        int j, i;
        if (!grid_cell(s, ch->cx, ch->cy, &j, &i)) continue;
        const int count = std::min(ch->map_object_count, static_cast<int32_t>(MAP_OBJECTS_MAX));
        for (int n = 0; n < count; ++n) {
            const MapObject &o = ch->map_objects[n];
            if (o.type < 0 || o.type >= kObjectTypesShown) continue;
            float px, py;
            map_rel(v, kChunkTiles * static_cast<float>(j) + static_cast<float>(o.tile_x) + 0.5f,
                    kChunkTiles * static_cast<float>(i) + static_cast<float>(o.tile_y) + 0.5f, &px, &py);
            k_prim_batch_filled_rectangle(dots, px - 1.5f, py - 1.5f, px + 1.5f, py + 1.5f, c);
        }
    }
}

void draw_entities(const MinimapState *s, const View &v, K_PRIM_BATCH *dots) {
    int32_t count = 0;
    const ClientEntity *all = entity_manager_get_all(&count);
    const float ox = kChunkTiles * static_cast<float>(s->origin_cx), oy = kChunkTiles * static_cast<float>(s->origin_cy);
    float px, py;
    for (int n = 0; all && n < count; ++n) {
        const ClientEntity &e = all[n];
        if (!e.in_use || e.dead || e.eid == s->local_eid) continue;
        map_rel(v, e.x - ox, e.y - oy, &px, &py);
        const bool monster = e.kind == ENTITY_KIND_MONSTER;
        k_prim_batch_filled_circle(dots, px, py, 2, monster ? al_premul_rgba(225, 55, 55, 255) : al_premul_rgba(60, 210, 60, 255));
    }
    const ClientEntity *me = entity_manager_get(s->local_eid);
    if (!me || !me->in_use) return;
    map_rel(v, me->x - ox, me->y - oy, &px, &py);
    k_prim_batch_filled_circle(dots, px, py, 3, al_premul_rgba(255, 255, 255, 255));
}

void set_zoom(MinimapState *s, float zoom) {
    s->zoom = std::clamp(zoom, MINIMAP_ZOOM_MIN, MINIMAP_ZOOM_MAX);
    if (s->zoom == g_client_config.minimap_zoom) return;
    g_client_config.minimap_zoom = s->zoom;
    client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
}

void on_zoom_in(int, void *user) { minimap_zoom_in(static_cast<MinimapState *>(user)); }
void on_zoom_reset(int, void *user) { minimap_zoom_reset(static_cast<MinimapState *>(user)); }
void on_zoom_out(int, void *user) { minimap_zoom_out(static_cast<MinimapState *>(user)); }

int add_button(MinimapState *s, const char *label, float y, K_GUI_CLICK_FN fn, const char *tip_key, const char *tip) {
    const int id = k_gui_add_button(s->ctx, s->window, label, kButtonX, y, kButton, kButton, K_GUI_SHAPE_ROUNDED, fn, s);
    if (id >= 0) k_gui_widget_set_tooltip(s->ctx, id, loc_get_or(tip_key, tip));
    return id;
}

}  // namespace

void minimap_init(MinimapState *state) {
    if (!state) return;
    *state = MinimapState{};
    state->visible = 1;
    state->local_eid = -1;
    state->window = state->zoom_in = state->zoom_reset = state->zoom_out = -1;
    state->zoom = std::clamp(g_client_config.minimap_zoom, MINIMAP_ZOOM_MIN, MINIMAP_ZOOM_MAX);
    if (!(state->zoom >= MINIMAP_ZOOM_MIN)) state->zoom = MINIMAP_ZOOM_MIN; /* NaN */
}

void minimap_show(MinimapState *state, K_GUI_CTX *ctx, int display_w, int display_h) {
    if (!state || !ctx) return;
    state->ctx = ctx;
    state->display_w = display_w, state->display_h = display_h;
    state->zoom_in = state->zoom_reset = state->zoom_out = -1;
    state->window = hud_panel_replace(ctx, state->window, "Minimap", static_cast<float>(display_w - MINIMAP_MARGIN),
                                      static_cast<float>(display_h - MINIMAP_MARGIN), MINIMAP_SIZE, MINIMAP_SIZE,
                                      state->visible);
    if (state->window < 0) return;
    k_gui_add_custom(ctx, state->window, 0, 0, MINIMAP_SIZE, MINIMAP_SIZE, minimap_draw, state);
    ui_util_add_tooltip_area(
        ctx, state->window, MINIMAP_SIZE, MINIMAP_SIZE,
        loc_get_or("ui.minimap.tip_map",
                   "The ground you have explored on this map. You are the white dot; green is a player or an NPC, red an "
                   "enemy, cyan a door, chest, stairway or portal \u2014 those only appear while they are close enough "
                   "to be loaded. Drag it to move it."));
    state->zoom_in = add_button(state, "+", 2, on_zoom_in, "ui.minimap.tip_zoom_in", "Zoom the minimap in.");
    state->zoom_reset =
        add_button(state, "o", 24, on_zoom_reset, "ui.minimap.tip_zoom_reset", "Reset the minimap to its default zoom.");
    state->zoom_out = add_button(state, "-", 46, on_zoom_out, "ui.minimap.tip_zoom_out", "Zoom the minimap out.");
    /* A 20-pixel button leaves no face of the UI font room for "+" beside its padding (it drew as
       an ellipsis): the plus and the minus are drawn as the toolkit's glyphs, the labels kept. */
    k_gui_button_set_glyph(ctx, state->zoom_in, kGlyphPlus);
    k_gui_button_set_glyph(ctx, state->zoom_out, kGlyphMinus);
}

void minimap_resize(MinimapState *state, int old_w, int old_h, int new_w, int new_h) {
    if (!state || !state->ctx) return;
    client_gui_rescale_window(state->ctx, state->window, static_cast<float>(old_w - MINIMAP_MARGIN),
                              static_cast<float>(old_h - MINIMAP_MARGIN), static_cast<float>(new_w - MINIMAP_MARGIN),
                              static_cast<float>(new_h - MINIMAP_MARGIN), old_w, old_h, new_w, new_h);
}

void minimap_set_bounds(MinimapState *state, int grid_w, int grid_h, int origin_cx, int origin_cy) {
    if (!state) return;
    const int w = std::clamp(grid_w, 1, MINIMAP_GRID_MAX), h = std::clamp(grid_h, 1, MINIMAP_GRID_MAX);
    uint8_t *grid = static_cast<uint8_t *>(calloc(static_cast<size_t>(w) * static_cast<size_t>(h), 1));
    if (!grid) return;
    free(state->explored);
    state->explored = grid;
    state->grid_w = w, state->grid_h = h;
    state->origin_cx = origin_cx, state->origin_cy = origin_cy;
    if (state->ground) state->ground->dirty = true;
}

void minimap_mark_explored(MinimapState *state, int cx, int cy) {
    if (!state || !state->explored) return;
    int j, i;
    if (!grid_cell(state, cx, cy, &j, &i)) return;
    uint8_t &cell = state->explored[i * state->grid_w + j];
    if (cell) return;
    cell = 1;
    if (state->ground) state->ground->dirty = true;
}

void minimap_set_view(MinimapState *state, int local_eid, int display_w, int display_h) {
    if (!state) return;
    state->local_eid = local_eid;
    state->display_w = display_w, state->display_h = display_h;
}

void minimap_toggle(MinimapState *state) {
    if (state) window_toggle_visible(state->ctx, state->window, &state->visible);
}

int minimap_is_visible(const MinimapState *state) { return state ? state->visible : 0; }

void minimap_free(MinimapState *state) {
    if (!state) return;
    free(state->explored);
    state->explored = nullptr;
    delete state->ground;
    state->ground = nullptr;
    k_prim_batch_free(&state->dots);
    state->grid_w = state->grid_h = 0;
    state->ctx = nullptr;
    state->window = state->zoom_in = state->zoom_reset = state->zoom_out = -1;
}

void minimap_zoom_in(MinimapState *state) {
    if (state) set_zoom(state, state->zoom * MINIMAP_ZOOM_STEP);
}

void minimap_zoom_reset(MinimapState *state) {
    if (state) set_zoom(state, MINIMAP_ZOOM_MIN);
}

void minimap_zoom_out(MinimapState *state) {
    if (state) set_zoom(state, state->zoom / MINIMAP_ZOOM_STEP);
}

void minimap_map_point(const MinimapState *state, float tx, float ty, float *px, float *py) {
    if (!state || state->grid_w <= 0 || state->grid_h <= 0) return;
    const View v = view_of(state, 0, 0);
    map_rel(v, tx - kChunkTiles * static_cast<float>(state->origin_cx), ty - kChunkTiles * static_cast<float>(state->origin_cy),
            px, py);
}

void minimap_draw_at(MinimapState *s, float x, float y) {
    if (!s || !s->visible || !s->explored || s->grid_w <= 0 || s->grid_h <= 0) return;
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    /* The clipping rectangle is in the target's pixels: the panel's corners through the current
       transform (the render scale). */
    float x0 = x, y0 = y, x1 = x + MINIMAP_SIZE, y1 = y + MINIMAP_SIZE;
    if (const ALLEGRO_TRANSFORM *t = al_get_current_transform()) {
        al_transform_coordinates(t, &x0, &y0);
        al_transform_coordinates(t, &x1, &y1);
    }
    const int l = std::max(cx, static_cast<int>(lroundf(x0))), top = std::max(cy, static_cast<int>(lroundf(y0)));
    const int r = std::min(cx + cw, static_cast<int>(lroundf(x1))), b = std::min(cy + ch, static_cast<int>(lroundf(y1)));
    k_set_clipping_rectangle(l, top, r - l, b - top);
    al_draw_filled_rectangle(x, y, x + MINIMAP_SIZE, y + MINIMAP_SIZE, al_premul_rgba(12, 14, 18, 210));
    ++g_draw_calls;
    const View v = view_of(s, x, y);
    draw_ground(s, v);
    /* The dots of objects and entities, a couple of hundred shapes, go to OpenGL as one draw. */
    k_prim_batch_begin(&s->dots);
    draw_objects(s, v, &s->dots);
    draw_entities(s, v, &s->dots);
    k_prim_batch_flush(&s->dots);
    g_draw_calls += s->dots.draws;
    al_set_clipping_rectangle(cx, cy, cw, ch);
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + MINIMAP_SIZE - 0.5f, y + MINIMAP_SIZE - 0.5f,
                      al_premul_rgba(180, 180, 180, 220), 1);
    ++g_draw_calls;
}

void minimap_draw(K_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user_data) {
    (void)widget, (void)font;
    minimap_draw_at(static_cast<MinimapState *>(user_data), x, y);
}
