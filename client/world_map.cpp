/* The world map: see world_map.h. */
#include "world_map.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config.h"
#include "k_gui_text.h"
#include "k_log.h"
#include "k_prim_batch.h"
#include "landmark_catalogue.h"
#include "localization.h"
#include "profile.h"
#include "render/map_renderer.h"
#include "render_scale.h"
#include "state/entity_manager.h"

namespace {

// Draws the full-screen isometric world map and handles its mouse and keyboard input while it is
// open. World tiles become pixels in two stages: unzoomed fits the minimap grid's diamond into the
// area inside the margins, then a magnification about the view's centre is applied, by
// world_map_project for single points and by a transform for the cached overview triangles. Input
// changes only the zoom, the centre and the flags in WorldMapUiState, and the next world_map_draw
// builds a fresh projection from them. That draw also stores the display size that the hit tests
// read and picks the player's position as centre whenever none is set. Overview geometry is kept
// between frames and rebuilt after opening or when the display size or map name changes.
constexpr float kChunkTiles = MAP_CHUNK_SIZE;
// The three values used for both axes give nine samples per chunk, hence the divisions by 9 in
// chunk_colour and world_map_chunk_level. Changing their number means changing those divisors too.
constexpr int kSamples[3] = {0, 11, 22}; /* sample tiles of a chunk's colour and level, in x and y */
// Brightness factors: the first gain rewards height itself, the second the step up or down from
// the diagonal neighbour, and the last two bound the product. They are shared by the per-chunk
// fill and the overview's cells so that both shade alike.
constexpr double kHeightGain = 0.35, kSlopeGain = 0.55, kShadeMin = 0.62, kShadeMax = 1.42;
constexpr int kSmoothRadius = 3, kSmoothRounds = 2;
constexpr float kMarkerHalf = 6, kMarkerLine = 1.5f, kMarkerHitSq = 50.4f;
constexpr float kLandmarkDot = 2.5f;
constexpr float kCrossHalf = 12, kCrossLine = 2;
// Positions shared by button_down and draw_controls, so the boxes drawn and the boxes hit stay
// together. The zoom buttons start at x 32, 64 and 96, and the close box starts 60 pixels left of
// the right edge.
constexpr float kButtonsX = 32, kButtonsY = 32, kButtonPitch = 32, kZoomTextX = 134, kCloseRight = 60;
constexpr float kHoverOffset = 14;
constexpr int kFallbackW = 1920, kFallbackH = 1080;
constexpr size_t kLabelSize = 160;

/* Counts every primitive in the frame's draw calls. */
void counted() { ++g_draw_calls; }

// Leaves the pointers null and the counts zero, so it can run again without harm and
// ready_overview sees nothing to reuse. The cached size and name may stay stale, because reuse
// also demands a buffer or an array.
void free_geometry(WorldMapUiState *s) {
    if (s->vertex_buffer) al_destroy_vertex_buffer(s->vertex_buffer);
    s->vertex_buffer = nullptr;
    free(s->vertices);
    s->vertices = nullptr;
    s->vertex_count = s->vertex_capacity = 0;
}

// Every zoom change ends here. The configuration file is written only when the clamped value
// differs from the stored one, so turning the wheel against a limit causes no further writes.
void store_zoom(WorldMapUiState *s, float zoom) {
    s->zoom = std::clamp(zoom, WORLD_MAP_ZOOM_MIN, WORLD_MAP_ZOOM_MAX);
    if (s->zoom != g_client_config.world_map_zoom) {
        g_client_config.world_map_zoom = s->zoom;
        client_config_save(&g_client_config, CLIENT_CONFIG_PATH);
    }
}

// Buttons and keys zoom about the current centre, which is left alone; only the wheel moves the
// centre to follow the pointer.
void zoom_step(WorldMapUiState *s, bool in) { store_zoom(s, in ? s->zoom * WORLD_MAP_ZOOM_STEP : s->zoom / WORLD_MAP_ZOOM_STEP); }

// Clearing centre_set makes the next draw take the player's position as centre again, so a view
// that was dragged away returns to the player.
void zoom_reset(WorldMapUiState *s) {
    s->centre_set = 0;
    store_zoom(s, WORLD_MAP_ZOOM_MIN);
}

// The size hit tests work in, in virtual pixels. The size of the last draw comes first because the
// buttons were laid out with it; before any draw the display's size divided by the render scale
// serves, and without a display a fixed size.
void hit_size(const WorldMapUiState *s, int *w, int *h) {
    if (s->display_w > 0 && s->display_h > 0) {
        *w = s->display_w, *h = s->display_h;
        return;
    }
    if (ALLEGRO_DISPLAY *d = al_get_current_display()) {
        const int scale = std::max(1, g_render_scale);
        *w = al_get_display_width(d) / scale, *h = al_get_display_height(d) / scale;
        return;
    }
    *w = kFallbackW, *h = kFallbackH;
}

/* The unzoomed screen point of a position relative to the grid's first tile. */
void unzoomed(const WorldMapProjection *p, double rx, double ry, float *sx, float *sy) {
    // The grid's corners land on the middle of each side of the area: its first tile at the top,
    // the far x corner at the right, the far y corner at the left. With a grid of 128 by 128 tiles
    // the span is 256, and the point 64, 64 gives (0 + 128) / 256 and 128 / 256, the centre of the
    // area.
    const double span = static_cast<double>(p->world_w) + p->world_h;
    *sx = static_cast<float>(p->area_x + (rx - ry + p->world_h) * p->area_w / span);
    *sy = static_cast<float>(p->area_y + (rx + ry) * p->area_h / span);
}

// Zooms while keeping the map point under the pointer in place. The new centre is found in
// unzoomed pixels and then converted back to tiles by inverting unzoomed.
void wheel(WorldMapUiState *s, const ALLEGRO_EVENT *ev) {
    const float old_zoom = s->zoom;
    const float next = std::clamp(ev->mouse.dz >= 1 ? old_zoom * WORLD_MAP_ZOOM_STEP : old_zoom / WORLD_MAP_ZOOM_STEP,
                                  WORLD_MAP_ZOOM_MIN, WORLD_MAP_ZOOM_MAX);
    int w = 0, h = 0;
    hit_size(s, &w, &h);
    WorldMapProjection p;
    // At or below the threshold the projection ignores the centre, so there is nothing to anchor
    // and only the zoom is stored.
    if (next > WORLD_MAP_ZOOMED && world_map_projection(s, w, h, &p)) {
        const float mx = static_cast<float>(ev->mouse.x), my = static_cast<float>(ev->mouse.y);
        const float ex = mx - (p.area_x + p.area_w / 2), ey = my - (p.area_y + p.area_h / 2);
        // The unzoomed point under the pointer. While the view is not zoomed yet, screen and
        // unzoomed pixels are the same, so the pointer's own position serves.
        const float ux = p.zoomed ? ex / p.zoom + p.pan_x : mx, uy = p.zoomed ? ey / p.zoom + p.pan_y : my;
        // Solves the projection for the pan that puts that point back under the pointer. Going
        // from zoom 2 to 4 with the pointer 100 pixels right of the centre and pan 500, the point
        // is 550 and the new pan 525, and (550 - 525) * 4 is 100 again.
        const float pan_x = ux - ex / next, pan_y = uy - ey / next;
        const float span = p.world_w + p.world_h;
        const float sum = (pan_y - p.area_y) * span / p.area_h;             /* rx + ry */
        const float diff = (pan_x - p.area_x) * span / p.area_w - p.world_h; /* rx - ry */
        // Half the sum of rx + ry and rx - ry is rx, and half their difference is ry; the grid's
        // origin is added because the centre is kept in world tiles.
        s->centre_x = static_cast<float>(p.grid_origin_x) * kChunkTiles + (sum + diff) / 2;
        s->centre_y = static_cast<float>(p.grid_origin_y) * kChunkTiles + (sum - diff) / 2;
        s->centre_set = 1;
        // Near the grid's border the clamp wins over the anchor, so the point under the pointer
        // may shift there.
        world_map_clamp_centre(s);
    }
    // Stored last: the projection above reads the zoom from the state and must still see the old
    // one.
    store_zoom(s, next);
}

void pan(WorldMapUiState *s, const ALLEGRO_EVENT *ev) {
    const float mx = static_cast<float>(ev->mouse.x), my = static_cast<float>(ev->mouse.y);
    const float dx = mx - s->drag_x, dy = my - s->drag_y;
    // The drag point moves on before the early returns, so motion made while the map cannot pan is
    // not added up and applied as a jump later.
    s->drag_x = mx, s->drag_y = my;
    if (!(s->zoom > WORLD_MAP_ZOOMED) || !s->centre_set) return;
    int w = 0, h = 0;
    hit_size(s, &w, &h);
    WorldMapProjection p;
    if (!world_map_projection(s, w, h, &p)) return;
    const float span = p.world_w + p.world_h;
    // The map follows the pointer, so the centre moves the opposite way: a is the change of rx -
    // ry and b that of rx + ry. With zoom 2, a span of 256 tiles and an area 1280 wide, dragging
    // 40 pixels right gives a = -4, which moves the centre by -2 in x and +2 in y.
    const float a = -dx / s->zoom * span / p.area_w, b = -dy / s->zoom * span / p.area_h;
    s->centre_x += (a + b) / 2;
    s->centre_y += (b - a) / 2;
    world_map_clamp_centre(s);
}

bool in_box(float x, float y, float left, float top) {
    return x >= left && x <= left + WORLD_MAP_BUTTON && y >= top && y <= top + WORLD_MAP_BUTTON;
}

// The close box is tested first, then the zoom buttons, and only a press that hits none of them
// can start a drag. The boxes answer to any mouse button, the drag to the first one alone.
void button_down(WorldMapUiState *s, const ALLEGRO_EVENT *ev) {
    int w = 0, h = 0;
    hit_size(s, &w, &h);
    const float x = static_cast<float>(ev->mouse.x), y = static_cast<float>(ev->mouse.y);
    if (in_box(x, y, static_cast<float>(w) - kCloseRight, kButtonsY)) {
        s->open = 0;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        if (!in_box(x, y, kButtonsX + kButtonPitch * static_cast<float>(i), kButtonsY)) continue;
        if (i == 0) zoom_step(s, true);
        else if (i == 1) zoom_reset(s);
        else zoom_step(s, false);
        return;
    }
    if (ev->mouse.button == 1) {
        s->dragging = 1;
        s->drag_x = x, s->drag_y = y;
    }
}

// Closing with M needs Shift held; the plain key does nothing here, yet handle_event still reports
// it as consumed.
void key_down(WorldMapUiState *s, const ALLEGRO_EVENT *ev) {
    switch (ev->keyboard.keycode) {
        case ALLEGRO_KEY_ESCAPE: s->open = 0; break;
        case ALLEGRO_KEY_M:
            if (ev->keyboard.modifiers & ALLEGRO_KEYMOD_SHIFT) s->open = 0;
            break;
        case ALLEGRO_KEY_0:
        case ALLEGRO_KEY_PAD_0: zoom_reset(s); break;
        case ALLEGRO_KEY_MINUS:
        case ALLEGRO_KEY_PAD_MINUS: zoom_step(s, false); break;
        case ALLEGRO_KEY_EQUALS:
        case ALLEGRO_KEY_PAD_PLUS: zoom_step(s, true); break;
        default: break;
    }
}

/* Box filter of radius 3 along one axis: each output the integer mean of the samples that exist. */
void smooth_pass(const int *in, int *out, int w, int h, bool horizontal) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            long sum = 0;
            int n = 0;
            for (int d = -kSmoothRadius; d <= kSmoothRadius; ++d) {
                const int sx = horizontal ? x + d : x, sy = horizontal ? y : y + d;
                // Samples beyond the border are skipped rather than taken as zero, which would
                // darken the rim. At x = 0 four of the seven samples exist and the sum is divided
                // by 4; n cannot be 0 because the cell itself is always counted.
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                sum += in[static_cast<size_t>(sy) * w + sx];
                ++n;
            }
            out[static_cast<size_t>(y) * w + x] = static_cast<int>(sum / n);
        }
}

/* The smoothed heights (caller frees) and their largest value, at least 1; NULL without heights or
   memory. */
int *smoothed_heights(const MapViewEntry *e, int *max_h) {
    if (!e->heights) return nullptr;
    // The caller must have checked that the entry has at least one cell, since the maximum taken
    // below needs a non-empty range. world_map_fill_overview does so through the vertex count.
    const size_t n = static_cast<size_t>(e->width) * e->height;
    int *a = static_cast<int *>(malloc(n * sizeof(int)));
    int *b = static_cast<int *>(malloc(n * sizeof(int)));
    if (!a || !b) {
        free(a);
        free(b);
        return nullptr;
    }
    for (size_t i = 0; i < n; ++i) a[i] = e->heights[i];
    // Each round filters rows from a into b and columns from b back into a, so the result is in a
    // after any number of rounds and b can be freed. Two rounds of radius 3 let a height reach
    // cells up to 6 away on each axis.
    for (int round = 0; round < kSmoothRounds; ++round) {
        smooth_pass(a, b, e->width, e->height, true);
        smooth_pass(b, a, e->width, e->height, false);
    }
    free(b);
    *max_h = std::max(1, *std::max_element(a, a + n));
    return a;
}

// Only the upper end is capped, so callers must pass values that are not negative; the product of
// a colour and a brightness factor meets that.
unsigned char channel(double v) { return static_cast<unsigned char>(std::min(255.0, v)); }

void colour_u8(const ALLEGRO_COLOR &c, int *r, int *g, int *b) {
    unsigned char cr, cg, cb;
    al_unmap_rgb(c, &cr, &cg, &cb);
    *r = cr, *g = cg, *b = cb;
}

/* A chunk's fill when no overview is drawn. */
ALLEGRO_COLOR chunk_colour(int cx, int cy) {
    const Chunk *c = map_renderer_get_chunk(cx, cy);
    // Explored chunks that are not loaded have no ground to sample and get a fixed slate colour.
    if (!c || !c->loaded) return al_map_rgba(60, 70, 85, 220);
    int sum[3] = {0, 0, 0};
    for (int ty : kSamples)
        for (int tx : kSamples) {
            int r, g, b;
            colour_u8(map_renderer_ground_color(c->ground[ty * MAP_CHUNK_SIZE + tx]), &r, &g, &b);
            sum[0] += r, sum[1] += g, sum[2] += b;
        }
    int v[3];
    for (int k = 0; k < 3; ++k) v[k] = sum[k] / 9;
    const int level = world_map_chunk_level(cx, cy);
    if (level != -1) {
        // The neighbour at cx - 1, cy - 1 has the same rx - ry and therefore lies straight above
        // on the screen. A chunk higher than it is brightened and a lower one darkened, as if lit
        // from the top of the map.
        const double f = world_map_chunk_shade(level, world_map_chunk_level(cx - 1, cy - 1));
        for (int k = 0; k < 3; ++k) v[k] = channel(v[k] * f);
    }
    return al_map_rgba(static_cast<unsigned char>(v[0]), static_cast<unsigned char>(v[1]),
                       static_cast<unsigned char>(v[2]), 220);
}

void line(K_PRIM_BATCH *b, float x0, float y0, float x1, float y1, ALLEGRO_COLOR c, float thickness) {
    counted();
    k_prim_batch_line(b, x0, y0, x1, y1, c, thickness);
}

void text(ALLEGRO_FONT *font, ALLEGRO_COLOR c, float x, float y, int flags, const char *s) {
    counted();
    _draw_text(font, c, x, y, flags, s);
}

/* A quad of four projected corners as two filled triangles. */
void fill_quad(const float *q, ALLEGRO_COLOR c) {
    // Counted before each triangle because the counter follows primitives, not calls to this
    // helper.
    counted();
    al_draw_filled_triangle(q[0], q[1], q[2], q[3], q[4], q[5], c);
    counted();
    al_draw_filled_triangle(q[0], q[1], q[4], q[5], q[6], q[7], c);
}

// Writes eight floats in the order top, right, bottom, left as seen on the screen. fill_between
// relies on this clockwise order starting at the top.
void corners(const WorldMapProjection *p, float x, float y, float w, float h, float *q) {
    world_map_project(p, x, y, &q[0], &q[1]);
    world_map_project(p, x + w, y, &q[2], &q[3]);
    world_map_project(p, x + w, y + h, &q[4], &q[5]);
    world_map_project(p, x, y + h, &q[6], &q[7]);
}

// A marker's centre on the screen and its label, collected while drawing so that the hover test
// needs no second projection. The id is not copied, so a marker is used only within the frame that
// gathered it.
struct Marker {
    float x, y;
    const char *id;
};

/* The part of the overview's unzoomed parallelogram at least WORLD_MAP_COVER_MARGIN pixels inside
   it: every sub-cell of the overview is opaque, so nothing drawn there before it shows. */
void find_cover(WorldMapUiState *s, const MapViewEntry *e, const WorldMapProjection *flat) {
    // Cleared first, so an overview too small to hold the margin on both sides leaves no cover
    // from an earlier build behind.
    s->cover_set = 0;
    const double span = static_cast<double>(flat->world_w) + flat->world_h;
    /* Moving an edge by d tiles moves it by d * area / span pixels along each axis, and at least
       0.7 times the larger of those across the edge. */
    const double d = WORLD_MAP_COVER_MARGIN * span / std::min(flat->area_w, flat->area_h);
    const double x0 = (static_cast<double>(e->origin_x) - flat->grid_origin_x) * kChunkTiles + d;
    const double y0 = (static_cast<double>(e->origin_y) - flat->grid_origin_y) * kChunkTiles + d;
    // x0 already includes the inset, so taking away 2 * d gives the far edge less d. With a left
    // edge at 0, a width of 100 and d = 3, the cover runs from 3 to 97.
    const double x1 = x0 - 2 * d + static_cast<double>(e->width) * e->cell_tiles;
    const double y1 = y0 - 2 * d + static_cast<double>(e->height) * e->cell_tiles;
    if (x1 <= x0 || y1 <= y0) return;
    unzoomed(flat, x0, y0, &s->cover[0], &s->cover[1]);
    unzoomed(flat, x1, y0, &s->cover[2], &s->cover[3]);
    unzoomed(flat, x1, y1, &s->cover[4], &s->cover[5]);
    unzoomed(flat, x0, y1, &s->cover[6], &s->cover[7]);
    s->cover_set = 1;
}

/* Whether every corner of the quad c lies inside the convex quad q (either winding) or, for
   q NULL, inside the rectangle 0, 0, w, h. */
bool quad_inside(const float *c, const float *q, float w, float h) {
    // Testing the corners is enough because both outer shapes are convex: if four points are
    // inside, so is the whole quad between them.
    for (int i = 0; i < 4; ++i) {
        const float x = c[2 * i], y = c[2 * i + 1];
        if (!q) {
            if (x < 0 || y < 0 || x > w || y > h) return false;
            continue;
        }
        int sign = 0;
        for (int k = 0; k < 4; ++k) {
            const float ax = q[2 * k], ay = q[2 * k + 1], bx = q[(2 * k + 2) % 8], by = q[(2 * k + 3) % 8];
            // The cross product's sign tells on which side of the edge the point lies; inside a
            // convex quad it is the same for all four edges. A point exactly on an edge fails,
            // whereas the rectangle test above accepts its border.
            const float cross = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
            const int side = cross > 0 ? 1 : cross < 0 ? -1 : 0;
            if (side == 0 || (sign && side != sign)) return false;
            sign = side;
        }
    }
    return true;
}

/* What a fill of the outer quad paints outside the inner quad, pixel for pixel, as eight
   triangles of one colour: the triangles meet on shared edges, so each pixel is painted once, and
   the outer edges are the outer quad's own. Both quads run clockwise from their top corner (the
   outer one may be a rectangle from its top left corner), and the inner one's corners are its
   topmost, rightmost, lowest and leftmost points. */
/* Appends the triangles to v at *n (24 vertices). */
void fill_between(const float *outer, const float *inner, ALLEGRO_COLOR c, ALLEGRO_VERTEX *v, int *n) {
    auto put = [&](const float *q, int i) { v[(*n)++] = ALLEGRO_VERTEX{q[2 * (i % 4)], q[2 * (i % 4) + 1], 0, 0, 0, c}; };
    // Each side of the ring is a strip between an outer edge and the matching inner edge, split
    // into two triangles. The modulo in put closes the ring: for i = 3 the next corner is corner
    // 0.
    for (int i = 0; i < 4; ++i) {
        put(outer, i), put(outer, i + 1), put(inner, i);
        put(outer, i + 1), put(inner, i + 1), put(inner, i);
    }
}

/* Appends the two triangles Allegro fills a quad with, as a fan from its first corner (6 vertices). */
void fill_fan(const float *q, ALLEGRO_COLOR c, ALLEGRO_VERTEX *v, int *n) {
    for (int k : {0, 1, 2, 0, 2, 3}) v[(*n)++] = ALLEGRO_VERTEX{q[2 * k], q[2 * k + 1], 0, 0, 0, c};
}

/* The cached overview geometry, rebuilt when it no longer fits; false when there is none to draw. */
bool ready_overview(WorldMapUiState *s, const MapViewEntry *e, const WorldMapProjection *p, int dw, int dh) {
    // The explored flags influence the vertex colours but are not part of this test; opening the
    // map sets rebuild so that they are read afresh. Zoom and centre are absent because they do
    // not alter the stored vertices.
    const bool reuse = !s->rebuild && (s->vertices || s->vertex_buffer) && s->cached_w == dw && s->cached_h == dh &&
                       strcmp(s->map_name, s->cached_map_name) == 0;
    if (!reuse) {
        if (s->vertex_buffer) al_destroy_vertex_buffer(s->vertex_buffer);
        s->vertex_buffer = nullptr;
        // Zeroed before the steps that can fail, so an early return leaves no stale vertices to be
        // drawn.
        s->vertex_count = 0;
        const int64_t want = world_map_overview_vertex_count(e);
        if (want <= 0) return false;
        // The array only grows, and a smaller overview reuses it. Once its contents went into a
        // vertex buffer the array is gone and the capacity is 0, so realloc then acts as a plain
        // allocation.
        if (s->vertex_capacity < want) {
            void *grown = realloc(s->vertices, static_cast<size_t>(want) * sizeof(ALLEGRO_VERTEX));
            if (!grown) return false; /* tried again next frame */
            s->vertices = static_cast<ALLEGRO_VERTEX *>(grown);
            s->vertex_capacity = static_cast<int>(want);
        }
        // Vertices are stored at unzoomed positions, so zooming and panning need no rebuild;
        // draw_overview supplies the magnification.
        WorldMapProjection flat = *p;
        flat.zoomed = 0;
        if (!world_map_fill_overview(e, s->minimap, &flat, s->vertices)) return false;
        s->vertex_count = static_cast<int>(want);
        find_cover(s, e, &flat);
        /* Vertex buffers live in a display's context: without one the array is drawn as it is. */
        if (al_get_current_display())
            s->vertex_buffer = al_create_vertex_buffer(nullptr, s->vertices, s->vertex_count, ALLEGRO_PRIM_BUFFER_STATIC);
        // With the buffer created, the copy in main memory is no longer needed. If creation failed
        // the array stays and draw_overview draws from it instead.
        if (s->vertex_buffer) {
            free(s->vertices);
            s->vertices = nullptr;
            s->vertex_capacity = 0;
        }
        // The cache key is written only after a successful fill, so a failed build does not record
        // the new size and name as done.
        snprintf(s->cached_map_name, sizeof s->cached_map_name, "%s", s->map_name);
        s->cached_w = dw, s->cached_h = dh;
        s->rebuild = 0;
    }
    return s->vertex_count > 0;
}

/* The cached geometry through the zoom. */
void draw_overview(const WorldMapUiState *s, const WorldMapProjection *p) {
    ALLEGRO_TRANSFORM saved, t;
    al_copy_transform(&saved, al_get_current_transform());
    if (p->zoomed) {
        al_identity_transform(&t);
        al_scale_transform(&t, p->zoom, p->zoom);
        // The same mapping as in world_map_project: u * zoom + centre - pan * zoom equals centre +
        // (u - pan) * zoom. The two must agree or markers and labels would slide off the overview
        // when zoomed.
        al_translate_transform(&t, p->area_x + p->area_w / 2 - p->pan_x * p->zoom,
                               p->area_y + p->area_h / 2 - p->pan_y * p->zoom);
        // Appends the transform in force before, so the zoom is applied first and the caller's own
        // scaling or offset still holds.
        al_compose_transform(&t, &saved);
        al_use_transform(&t);
    }
    if (s->vertex_buffer) {
        counted();
        al_draw_vertex_buffer(s->vertex_buffer, nullptr, 0, s->vertex_count, ALLEGRO_PRIM_TRIANGLE_LIST);
    } else {
        // Without a vertex buffer the list goes out in slices. Each slice is a triangle list of
        // its own, so the batch size has to be a multiple of 3 to keep triangles whole.
        for (int start = 0; start < s->vertex_count; start += WORLD_MAP_DRAW_BATCH) {
            counted();
            al_draw_prim(s->vertices, nullptr, nullptr, start, std::min(s->vertex_count, start + WORLD_MAP_DRAW_BATCH),
                         ALLEGRO_PRIM_TRIANGLE_LIST);
        }
    }
    if (p->zoomed) al_use_transform(&saved);
}

// Draws chunk fills and names in one pass and the portal and stairs markers in a second, visiting
// explored chunks only. The markers are appended to the caller's vector for draw_hover.
void draw_chunks(const WorldMapUiState *s, const WorldMapProjection *p, bool overview, std::vector<Marker> &markers) {
    const MinimapState *m = s->minimap;
    if (!m->explored) return;
    const float lh = s->font ? static_cast<float>(al_get_font_line_height(s->font)) : 0;
    for (int j = 0; j < m->grid_h; ++j)
        for (int i = 0; i < m->grid_w; ++i) {
            if (!m->explored[static_cast<size_t>(j) * m->grid_w + i]) continue;
            const int cx = m->origin_cx + i, cy = m->origin_cy + j;
            // Chunk names appear only while the map is not marked available; when it is,
            // draw_landmarks labels it instead.
            const bool named = !s->available && s->font;
            // The overview already shows the ground, so without a name to write there is nothing
            // left to do for this chunk in the first pass.
            if (overview && !named) continue;
            float q[8];
            corners(p, cx * kChunkTiles, cy * kChunkTiles, kChunkTiles, kChunkTiles, q);
            if (!overview) {
                fill_quad(q, chunk_colour(cx, cy));
                counted();
                al_draw_polygon(q, 4, ALLEGRO_LINE_JOIN_NONE, al_map_rgba(150, 160, 180, 255), 1, 0);
            }
            const Chunk *c = map_renderer_get_chunk(cx, cy);
            if (!c || !c->loaded) continue;
            if (named && c->chunk_name[0]) {
                const float mx = (q[0] + q[2] + q[4] + q[6]) / 4, my = (q[1] + q[3] + q[5] + q[7]) / 4;
                text(s->font, al_map_rgba(240, 240, 220, 255), mx, my - lh / 2, ALLEGRO_ALIGN_CENTRE, c->chunk_name);
            }
        }
    /* The markers come after the names and fills of every chunk, in one batch. */
    K_PRIM_BATCH lines{};
    k_prim_batch_begin(&lines);
    for (int j = 0; j < m->grid_h; ++j)
        for (int i = 0; i < m->grid_w; ++i) {
            if (!m->explored[static_cast<size_t>(j) * m->grid_w + i]) continue;
            const int cx = m->origin_cx + i, cy = m->origin_cy + j;
            const Chunk *c = map_renderer_get_chunk(cx, cy);
            if (!c || !c->loaded) continue;
            // The second bound keeps the index inside the object array even if the stored count is
            // too large.
            for (int k = 0; k < c->map_object_count && k < MAP_OBJECTS_MAX; ++k) {
                const MapObject &o = c->map_objects[k];
                if (o.type != MAP_OBJECT_PORTAL && o.type != MAP_OBJECT_STAIRS_UP && o.type != MAP_OBJECT_STAIRS_DOWN)
                    continue;
                float x, y;
                // The half tile puts the marker on the middle of the object's tile instead of its
                // top corner.
                world_map_project(p, cx * kChunkTiles + o.tile_x + 0.5f, cy * kChunkTiles + o.tile_y + 0.5f, &x, &y);
                const ALLEGRO_COLOR gold = al_map_rgba(255, 220, 60, 255);
                line(&lines, x - kMarkerHalf, y, x, y - kMarkerHalf, gold, kMarkerLine);
                line(&lines, x, y - kMarkerHalf, x + kMarkerHalf, y, gold, kMarkerLine);
                line(&lines, x + kMarkerHalf, y, x, y + kMarkerHalf, gold, kMarkerLine);
                line(&lines, x, y + kMarkerHalf, x - kMarkerHalf, y, gold, kMarkerLine);
                markers.push_back(Marker{x, y, o.id});
            }
        }
    k_prim_batch_flush(&lines);
    k_prim_batch_free(&lines);
}

void draw_landmarks(const WorldMapUiState *s, const WorldMapProjection *p) {
    if (!s->available || !s->font || !s->map_name[0]) return;
    const float lh = static_cast<float>(al_get_font_line_height(s->font));
    struct Rect {
        float l, t, r, b;
    };
    Rect kept[WORLD_MAP_LABELS_MAX];
    int kept_count = 0;
    const ALLEGRO_COLOR colour = al_map_rgba(255, 226, 140, 255);
    for (int i = 0; i < landmark_catalogue_count(); ++i) {
        const LandmarkEntry *e = landmark_catalogue_get(i);
        if (!e || strcmp(e->map, s->map_name) != 0) continue;
        float x, y;
        world_map_project(p, e->x, e->y, &x, &y);
        counted();
        al_draw_filled_circle(x, y, kLandmarkDot, colour);
        char key[kLabelSize];
        snprintf(key, sizeof key, "landmark.%s.name", e->id);
        const char *label = loc_get_or(key, e->name);
        const float w = _text_width(s->font, label);
        Rect r{x - w / 2, y - lh - 2, x + w / 2, y - 2};
        // An overlapping label climbs one line at a time until it is free or the moves run out,
        // and is then drawn where it stands. With a line height of 10 and a dot at y = 100 the
        // label spans 88 to 98; one move takes it to 77 to 87, clear of a label at the first
        // place.
        for (int moves = 0; moves < WORLD_MAP_LABEL_MOVES;) {
            bool overlaps = false;
            for (int k = 0; k < kept_count && !overlaps; ++k)
                overlaps = r.l < kept[k].r && r.r > kept[k].l && r.t < kept[k].b && r.b > kept[k].t;
            if (!overlaps) break;
            r.t -= lh + 1, r.b -= lh + 1;
            ++moves;
        }
        text(s->font, al_map_rgba(0, 0, 0, 200), r.l + 1, r.t + 1, 0, label);
        text(s->font, colour, r.l, r.t, 0, label);
        // Once the table is full, further labels are still drawn but later ones no longer avoid
        // them.
        if (kept_count < WORLD_MAP_LABELS_MAX) kept[kept_count++] = r;
    }
}

/* A button's square, filled and outlined. */
void outlined_box(K_PRIM_BATCH *b, float x, float y, ALLEGRO_COLOR fill) {
    counted();
    k_prim_batch_filled_rectangle(b, x, y, x + WORLD_MAP_BUTTON, y + WORLD_MAP_BUTTON, fill);
    counted();
    // The half pixel inset centres the one pixel line on the box's outermost pixels, so it neither
    // blurs nor sticks out of the filled square.
    k_prim_batch_rectangle(b, x + 0.5f, y + 0.5f, x + WORLD_MAP_BUTTON - 0.5f, y + WORLD_MAP_BUTTON - 0.5f,
                           al_map_rgba(220, 210, 170, 200), 1);
}

/* The player's cross, the zoom buttons with their labels and the close box. The shapes go to
   Allegro in two batches and the labels in one held batch, in an order that keeps whatever
   overlaps in the order it is listed above (the labels lie inside their buttons). */
void draw_controls(const WorldMapUiState *s, const WorldMapProjection *p, const ClientEntity *me, int dw) {
    K_PRIM_BATCH shapes{};
    k_prim_batch_begin(&shapes);
    if (me) {
        float x, y;
        world_map_project(p, me->x, me->y, &x, &y);
        const ALLEGRO_COLOR white = al_map_rgb(255, 255, 255);
        line(&shapes, x - kCrossHalf, y, x + kCrossHalf, y, white, kCrossLine);
        line(&shapes, x, y - kCrossHalf, x, y + kCrossHalf, white, kCrossLine);
    }
    if (s->font) {
        for (int i = 0; i < 3; ++i)
            outlined_box(&shapes, kButtonsX + kButtonPitch * static_cast<float>(i), kButtonsY, al_map_rgba(30, 32, 44, 230));
        // The button squares have to reach the target before their labels, which are bitmaps
        // outside this batch; otherwise the later flush would paint over the text.
        k_prim_batch_flush(&shapes);
        const float lh = static_cast<float>(al_get_font_line_height(s->font));
        const char *labels[3] = {"+", "o", "-"};
        // If the caller is already holding bitmap drawing, the hold is left to it, since ending it
        // here would cut the caller's batch short.
        const bool held = al_is_bitmap_drawing_held();
        if (!held) al_hold_bitmap_drawing(true);
        for (int i = 0; i < 3; ++i)
            text(s->font, al_map_rgba(235, 235, 235, 255), kButtonsX + kButtonPitch * static_cast<float>(i) + WORLD_MAP_BUTTON / 2,
                 kButtonsY + (WORLD_MAP_BUTTON - lh) / 2, ALLEGRO_ALIGN_CENTRE, labels[i]);
        char zoom[32];
        snprintf(zoom, sizeof zoom, "x%.1f", static_cast<double>(s->zoom));
        text(s->font, al_map_rgba(200, 200, 200, 255), kZoomTextX, kButtonsY + (WORLD_MAP_BUTTON - lh) / 2, 0, zoom);
        if (!held) al_hold_bitmap_drawing(false);
    }
    const float x = static_cast<float>(dw) - kCloseRight;
    outlined_box(&shapes, x, kButtonsY, al_map_rgba(70, 30, 32, 235));
    const ALLEGRO_COLOR cross = al_map_rgba(240, 220, 220, 255);
    line(&shapes, x + 8, kButtonsY + 8, x + 20, kButtonsY + 20, cross, 2);
    line(&shapes, x + 20, kButtonsY + 8, x + 8, kButtonsY + 20, cross, 2);
    k_prim_batch_flush(&shapes);
    k_prim_batch_free(&shapes);
}

void draw_hover(const WorldMapUiState *s, const std::vector<Marker> &markers, int dw, int dh) {
    if (!s->font || markers.empty() || !al_is_mouse_installed()) return;
    ALLEGRO_MOUSE_STATE ms;
    al_get_mouse_state(&ms);
    float px = static_cast<float>(ms.x), py = static_cast<float>(ms.y);
    // The polled mouse state is in display pixels while markers are in virtual ones: at a render
    // scale of 2, a pointer at 800 belongs to 400. Mouse events are used without this division
    // elsewhere, so they must arrive already scaled.
    if (g_render_scale > 1) px /= static_cast<float>(g_render_scale), py /= static_cast<float>(g_render_scale);
    // The first marker within reach wins and ends the search, so where markers overlap only one
    // label is shown, in the order draw_chunks collected them.
    for (const Marker &m : markers) {
        const float dx = m.x - px, dy = m.y - py;
        if (dx * dx + dy * dy > kMarkerHitSq) continue;
        const char *label = m.id && m.id[0] ? m.id : loc_get_or("ui.world_map.unnamed_marker", "(unnamed)");
        const float tw = _text_width(s->font, label);
        const float lh = static_cast<float>(al_get_font_line_height(s->font));
        float tx = px + kHoverOffset, ty = py + kHoverOffset;
        // Slides the label back inside the right edge, with room for its box. With dw = 1280, a
        // text 100 wide and tx = 1200, the sum 1312 is too large, so tx becomes 1168 and the box
        // ends at 1272.
        if (tx + tw + 12 > dw) tx = static_cast<float>(dw) - tw - 12;
        if (ty + lh + 8 > dh) ty = static_cast<float>(dh) - lh - 8;
        counted();
        al_draw_filled_rectangle(tx - 4, ty - 2, tx + tw + 4, ty + lh + 2, al_map_rgba(0, 0, 0, 220));
        text(s->font, al_map_rgb(255, 255, 255), tx, ty, 0, label);
        return;
    }
}

// While the map is open it swallows all keyboard and mouse input of these kinds, even where
// nothing happens, so that nothing behind it reacts. Other events return 0 and stay available to
// the caller.
int handle_event(WorldMapUiState *state, const ALLEGRO_EVENT *event) {
    switch (event->type) {
        case ALLEGRO_EVENT_KEY_DOWN: key_down(state, event); return 1;
        case ALLEGRO_EVENT_KEY_CHAR:
        case ALLEGRO_EVENT_KEY_UP: return 1;
        case ALLEGRO_EVENT_MOUSE_AXES:
            // A wheel turn takes precedence over a drag, so an event carrying both only zooms.
            if (event->mouse.dz != 0) wheel(state, event);
            else if (state->dragging) pan(state, event);
            return 1;
        case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN: button_down(state, event); return 1;
        case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
            if (event->mouse.button == 1) state->dragging = 0;
            return 1;
        default: return 0;
    }
}

}  // namespace

// Overwrites the state without releasing anything, so geometry from earlier use must go through
// world_map_free first. The font and minimap are borrowed: the state keeps the pointers and never
// frees them.
void world_map_init(WorldMapUiState *state, ALLEGRO_FONT *font, MinimapState *minimap) {
    if (!state) return;
    *state = WorldMapUiState{};
    state->font = font;
    state->minimap = minimap;
    state->zoom = std::clamp(g_client_config.world_map_zoom, WORLD_MAP_ZOOM_MIN, WORLD_MAP_ZOOM_MAX);
    // Comparisons with NaN are false, so std::clamp returns it unchanged; the negated test catches
    // it where a plain less-than would not.
    if (!(state->zoom >= WORLD_MAP_ZOOM_MIN)) state->zoom = WORLD_MAP_ZOOM_MIN; /* NaN */
}

// Needs no rebuild flag, because ready_overview compares the name with the cached one. A null name
// becomes the empty string, which turns the landmarks off.
void world_map_set_available(WorldMapUiState *state, int available, const char *map_name) {
    if (!state) return;
    state->available = available ? 1 : 0;
    snprintf(state->map_name, sizeof state->map_name, "%s", map_name ? map_name : "");
}

void world_map_toggle(WorldMapUiState *state) {
    if (!state) return;
    state->open = !state->open;
    state->dragging = 0;
    k_log(LOG_INFO, "world_map: %s (zoom %.2f)", state->open ? "opened" : "closed", static_cast<double>(state->zoom));
    // Opening forces new geometry, so chunks explored since the last build get their full
    // brightness, and drops the centre so the view starts at the player. Closing here frees the
    // geometry; closing through an event keeps it until the next rebuild or world_map_free.
    if (state->open) {
        state->rebuild = 1;
        state->centre_set = 0;
    } else {
        free_geometry(state);
    }
}

int world_map_is_open(const WorldMapUiState *state) { return state && state->open ? 1 : 0; }

void world_map_free(WorldMapUiState *state) {
    if (state) free_geometry(state);
}

int world_map_process_event(WorldMapUiState *state, const ALLEGRO_EVENT *event) {
    if (!state || !state->open || !event) return 0;
    const int consumed = handle_event(state, event);
    // The map was open on entry, so finding it closed now means this very event closed it, and the
    // log line is written once.
    if (!state->open) k_log(LOG_INFO, "world_map: closed (zoom %.2f)", static_cast<double>(state->zoom));
    return consumed;
}

// Returns 0 and leaves out untouched when there is no grid or when the display leaves too little
// room inside the margins. Drawing, zooming and panning all start from this result, so they share
// one geometry.
int world_map_projection(const WorldMapUiState *state, int display_w, int display_h, WorldMapProjection *out) {
    if (!state || !state->minimap || !out) return 0;
    const MinimapState *m = state->minimap;
    if (m->grid_w <= 0 || m->grid_h <= 0) return 0;
    const float aw = static_cast<float>(display_w) - 2 * WORLD_MAP_MARGIN, ah = static_cast<float>(display_h) - 2 * WORLD_MAP_MARGIN;
    if (aw < WORLD_MAP_AREA_MIN || ah < WORLD_MAP_AREA_MIN) return 0;
    WorldMapProjection p{};
    p.area_x = p.area_y = WORLD_MAP_MARGIN;
    p.area_w = aw, p.area_h = ah;
    p.world_w = static_cast<float>(m->grid_w) * kChunkTiles;
    p.world_h = static_cast<float>(m->grid_h) * kChunkTiles;
    p.grid_origin_x = m->origin_cx, p.grid_origin_y = m->origin_cy;
    p.zoom = state->zoom;
    // Magnification needs a centre as well as a zoom above the threshold; without one the whole
    // grid is shown, whatever the zoom says.
    p.zoomed = state->zoom > WORLD_MAP_ZOOMED && state->centre_set;
    if (p.zoomed) {
        // The pan is the centre's unzoomed screen point. The grid's origin is subtracted in double
        // precision so that coordinates far from zero do not lose fractions before scaling.
        unzoomed(&p, static_cast<double>(state->centre_x) - static_cast<double>(p.grid_origin_x) * MAP_CHUNK_SIZE,
                 static_cast<double>(state->centre_y) - static_cast<double>(p.grid_origin_y) * MAP_CHUNK_SIZE, &p.pan_x, &p.pan_y);
    }
    *out = p;
    return 1;
}

void world_map_project(const WorldMapProjection *p, float x, float y, float *sx, float *sy) {
    float ux, uy;
    unzoomed(p, static_cast<double>(x) - static_cast<double>(p->grid_origin_x) * MAP_CHUNK_SIZE,
             static_cast<double>(y) - static_cast<double>(p->grid_origin_y) * MAP_CHUNK_SIZE, &ux, &uy);
    if (p->zoomed) {
        // Distances from the pan point are enlarged about the middle of the area, so the view's
        // centre itself lands exactly there.
        ux = p->area_x + p->area_w / 2 + (ux - p->pan_x) * p->zoom;
        uy = p->area_y + p->area_h / 2 + (uy - p->pan_y) * p->zoom;
    }
    *sx = ux, *sy = uy;
}

// Keeps the centre on the grid, the far edges included. The view may still show empty space beside
// the grid, since only its middle point is limited.
void world_map_clamp_centre(WorldMapUiState *state) {
    if (!state || !state->minimap) return;
    const MinimapState *m = state->minimap;
    const float x0 = static_cast<float>(m->origin_cx) * kChunkTiles, y0 = static_cast<float>(m->origin_cy) * kChunkTiles;
    state->centre_x = std::clamp(state->centre_x, x0, x0 + static_cast<float>(m->grid_w) * kChunkTiles);
    state->centre_y = std::clamp(state->centre_y, y0, y0 + static_cast<float>(m->grid_h) * kChunkTiles);
}

int world_map_chunk_level(int cx, int cy) {
    const Chunk *c = map_renderer_get_chunk(cx, cy);
    if (!c || !c->loaded) return -1;
    long long sum = 0;
    for (int ty : kSamples)
        for (int tx : kSamples) sum += std::max(0, c->heightmap[ty * MAP_CHUNK_SIZE + tx]);
    // The highest height is raised to at least 1 so that a flat world does not divide by zero.
    // With a maximum of 10 and nine samples of 5, 45 * 255 / 90 gives level 127; negative heights
    // count as 0.
    const long long div = static_cast<long long>(std::max(1, map_renderer_get_max_height())) * 9;
    return static_cast<int>(std::clamp(sum * 255 / div, 0LL, 255LL));
}

float world_map_chunk_shade(int level, int neighbour_level) {
    const double base = 1 + level * kHeightGain / 255;
    // A missing neighbour, given as -1, means no slope term at all; treating it as a level would
    // make the rim of the loaded area look like a step.
    if (neighbour_level == -1) return static_cast<float>(std::min(base, kShadeMax));
    // Level 255 beside 0 gives 1.35 + 0.55 = 1.9, held at 1.42; level 0 beside 255 gives 0.45,
    // raised to 0.62.
    return static_cast<float>(std::clamp(base + (level - neighbour_level) * kSlopeGain / 255, kShadeMin, kShadeMax));
}

int64_t world_map_overview_vertex_count(const MapViewEntry *e) {
    if (!e || !e->cells) return -1;
    const int64_t n = map_view_block_size(e->width, e->height, 6);
    // Counts that do not fit an int are refused, since the capacity, the vertex count and
    // Allegro's draw calls all use int.
    return n < 0 || n > INT_MAX ? -1 : n;
}

// Writes six vertices per cell, so out must have room for world_map_overview_vertex_count(e) of
// them. Positions ignore the projection's zoom, and returning 0 means nothing was written.
int world_map_fill_overview(const MapViewEntry *e, const MinimapState *m, const WorldMapProjection *p, ALLEGRO_VERTEX *out) {
    if (!out || !p || world_map_overview_vertex_count(e) <= 0) return 0;
    int max_h = 1;
    // Heights are optional: when they are absent or memory runs out, the cells keep their plain
    // colours and the fill still succeeds.
    int *heights = smoothed_heights(e, &max_h);
    const int w = e->width, h = e->height;
    const double cell = e->cell_tiles;
    const double dx = (static_cast<double>(e->origin_x) - p->grid_origin_x) * kChunkTiles;
    const double dy = (static_cast<double>(e->origin_y) - p->grid_origin_y) * kChunkTiles;
    const double tree[3] = {30, 66, 28};
    ALLEGRO_VERTEX *v = out;
    for (int k = 0; k < h; ++k)
        for (int l = 0; l < w; ++l) {
            const size_t i = static_cast<size_t>(k) * w + l;
            const long long gx = static_cast<long long>(l) * e->cell_tiles / MAP_CHUNK_SIZE;
            const long long gy = static_cast<long long>(k) * e->cell_tiles / MAP_CHUNK_SIZE;
            double x_shade = WORLD_MAP_UNEXPLORED_SHADE;
            if (m && m->explored && gx >= 0 && gy >= 0 && gx < m->grid_w && gy < m->grid_h &&
                m->explored[gy * m->grid_w + gx])
                x_shade = 1.0;
            double f = 1.0;
            if (heights) {
                // With smoothed heights 50 here, 30 at the upper diagonal neighbour and a maximum
                // of 100, the factor is 1 + 0.175 + 0.11 = 1.285. Cells of the first row and
                // column have no such neighbour and use the height term alone.
                const double b = static_cast<double>(heights[i]) / max_h * kHeightGain;
                if (k > 0 && l > 0)
                    f = std::clamp(1 + b + static_cast<double>(heights[i] - heights[i - w - 1]) / max_h * kSlopeGain,
                                   kShadeMin, kShadeMax);
                else
                    f = std::min(1 + b, kShadeMax);
            }
            int rgb[3];
            // Capped before the later narrowing to a byte, because a bright cell times up to 1.42
            // can pass 255 and would wrap round to a dark value.
            for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::min(255.0, e->cells[i * 3 + c] * f * x_shade));
            if (e->trees && e->trees[i] > 0) {
                // Three or more trees blend in 55 percent of the tree colour, fewer proportionally
                // less. A green of 120 in an explored cell with three trees becomes 120 * 0.45 +
                // 66 * 0.55, cut to 90. The tree colour takes the unexplored shade too, so woods
                // do not glow in the dark part.
                const double tw = std::min(1.0, e->trees[i] / 3.0) * 0.55;
                for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(rgb[c] * (1 - tw) + tree[c] * x_shade * tw);
            }
            const ALLEGRO_COLOR colour = al_map_rgba(static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
                                                     static_cast<unsigned char>(rgb[2]), 255);
            const double x0 = l * cell + dx, y0 = k * cell + dy, x1 = x0 + cell, y1 = y0 + cell;
            // Two triangles sharing the diagonal from the first to the far corner, matching the
            // triangle list that draw_overview submits.
            const double pts[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
            for (const auto &pt : pts) {
                *v = ALLEGRO_VERTEX{};
                unzoomed(p, pt[0], pt[1], &v->x, &v->y);
                v->color = colour;
                ++v;
            }
        }
    free(heights);
    return 1;
}

void world_map_draw(WorldMapUiState *state, int local_eid, int display_w, int display_h) {
    if (!state || !state->open || !state->minimap) return;
    WorldMapUiState *s = state;
    // Stored before any early return, because the next clicks and wheel turns are measured against
    // this size.
    s->display_w = display_w, s->display_h = display_h;
    const ClientEntity *me = entity_manager_get(local_eid);
    // Runs before the projection, which magnifies only with a centre set. If the player does not
    // exist yet, the attempt is repeated on the next draw.
    if (!s->centre_set && me) {
        s->centre_x = me->x, s->centre_y = me->y;
        s->centre_set = 1;
    }
    WorldMapProjection p;
    if (!world_map_projection(s, display_w, display_h, &p)) return;
    int op, src, dst;
    al_get_blender(&op, &src, &dst);
    // Plain alpha blending, because the colours here come from al_map_rgba without being
    // multiplied by their alpha. The caller's blender is put back at the end, and the early
    // returns all come before this change.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
    const MapViewEntry *e = map_view_cache_get(s->map_name);
    const bool overview = e && e->cells && e->width > 0 && e->height > 0;
    const bool geometry = overview && ready_overview(s, e, &p, display_w, display_h);
    /* What the overview paints over opaquely is left out of the overlay and the diamond (when
       zoomed, the cover is not worked out). */
    const float *cover = geometry && s->cover_set && !p.zoomed ? s->cover : nullptr;
    const float dw = static_cast<float>(display_w), dh = static_cast<float>(display_h);
    /* The overlay and the diamond in one draw: a draw blends its triangles in their order. */
    ALLEGRO_VERTEX under[48];
    int n = 0;
    const ALLEGRO_COLOR veil = al_map_rgba(0, 0, 0, 200);
    // The cover must lie wholly inside the shape it is cut from, or the ring's triangles would
    // overlap and blend twice. If it does not, the full shape is filled and the overview simply
    // paints over it.
    if (cover && quad_inside(cover, nullptr, dw, dh)) {
        const float screen[8] = {0, 0, dw, 0, dw, dh, 0, dh};
        fill_between(screen, cover, veil, under, &n);
    } else {
        const float screen[8] = {0, 0, 0, dh, dw, dh, dw, 0}; /* al_draw_filled_rectangle's own fan */
        fill_fan(screen, veil, under, &n);
    }
    float q[8];
    const MinimapState *m = s->minimap;
    corners(&p, m->origin_cx * kChunkTiles, m->origin_cy * kChunkTiles, p.world_w, p.world_h, q);
    const ALLEGRO_COLOR ground = al_map_rgba(30, 35, 50, 160);
    if (cover && quad_inside(cover, q, 0, 0))
        fill_between(q, cover, ground, under, &n);
    else
        fill_fan(q, ground, under, &n);
    // Three are counted however many triangles the batch holds, so the figure stands for the
    // shapes shown and not for how they were cut up.
    counted(); /* the overlay */
    counted(), counted(); /* the diamond's two triangles */
    al_draw_prim(under, nullptr, nullptr, 0, n, ALLEGRO_PRIM_TRIANGLE_LIST);
    counted();
    al_draw_polygon(q, 4, ALLEGRO_LINE_JOIN_MITER, al_map_rgba(220, 210, 170, 255), 2, 4);
    // From here on the order is the stacking: the overview hides the ground, then come chunk names
    // and markers, landmarks, the controls and last the hover label, which must stay readable over
    // everything else.
    if (geometry) draw_overview(s, &p);
    // Static so that its memory is reused from frame to frame; it is emptied before use because
    // last frame's positions and ids no longer hold.
    static std::vector<Marker> markers;
    markers.clear();
    draw_chunks(s, &p, overview, markers);
    draw_landmarks(s, &p);
    draw_controls(s, &p, me, display_w);
    draw_hover(s, markers, display_w, display_h);
    al_set_blender(op, src, dst);
}
