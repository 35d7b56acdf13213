#include "particles.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "camera_snap.h"
#include "iso_pick.h"
#include "k_gui.h"
#include "profile.h"
#include "render/map_renderer.h"

namespace {

constexpr int kOcclusionFrom = -2, kOcclusionTo = 5; /* the 8 by 8 window of tiles drawn after a particle */
constexpr float kOcclusionMargin = 0.5f;

/* ------------------------------------------------------------------ occlusion */

/* The tallest tile of the window in front of a tile, remembered for one pass: particles gather in
   a few tiles, and the window costs 49 height lookups. A slot per tile of a 64 by 64 area, so
   neighbouring tiles never share one; a pass number marks the slots filled in this pass. */
struct OcclusionCache {
    static constexpr int kSide = 64;
    struct Slot {
        int tx, ty, value;
        unsigned pass;
    };
    Slot windows[kSide * kSide] = {}; /* the tallest tile of a tile's window */
    Slot heights[kSide * kSide] = {}; /* a tile's own height: neighbouring windows share most tiles */
    unsigned pass = 0;

    void clear() {
        if (++pass == 0) { /* the counter wrapped: forget every slot */
            for (Slot &s : windows) s.pass = 0;
            for (Slot &s : heights) s.pass = 0;
            pass = 1;
        }
    }
    static Slot &slot(Slot *table, int tx, int ty) { return table[(tx & (kSide - 1)) + kSide * (ty & (kSide - 1))]; }
    int height(int tx, int ty) {
        Slot &s = slot(heights, tx, ty);
        if (s.pass != pass || s.tx != tx || s.ty != ty)
            s = Slot{tx, ty, map_renderer_height_at(static_cast<float>(tx) + 0.5f, static_cast<float>(ty) + 0.5f), pass};
        return s.value;
    }
    int tallest_in_front(int tx, int ty) {
        Slot &s = slot(windows, tx, ty);
        if (s.pass == pass && s.tx == tx && s.ty == ty) return s.value;
        int tallest = INT32_MIN;
        for (int i = kOcclusionFrom; i <= kOcclusionTo; ++i)
            for (int j = std::max(kOcclusionFrom, 1 - i); j <= kOcclusionTo; ++j) tallest = std::max(tallest, height(tx + i, ty + j));
        s = Slot{tx, ty, tallest, pass};
        return s.value;
    }
};
OcclusionCache g_occlusion;

/* ------------------------------------------------------------------ batches */

/* The primitives of particles_draw_particle as indexed triangles, drawn with one
   al_draw_indexed_prim per run of particles under the same blender instead of one call per
   primitive. The vertices and triangles are the ones Allegro makes for al_draw_filled_circle,
   al_draw_line and al_draw_filled_rectangle (each a fan), so the pixels are the same; the
   indices let each vertex be transformed once, not once per triangle it belongs to. */
constexpr size_t kBatchVertices = 16384;
constexpr int kArcPointsMax = ALLEGRO_VERTEX_CACHE_SIZE - 1;

class ParticleBatch {
public:
    ParticleBatch() : scale_(transform_scale()) {
        v_.reserve(kBatchVertices + 2 * kArcPointsMax + 2);
        i_.reserve(3 * (kBatchVertices + 2 * kArcPointsMax));
    }
    ~ParticleBatch() { flush(); }

    void add(const PARTICLE *p, float x, float y, float zoom) {
        if (p->additive != additive_) {
            flush();
            additive_ = p->additive;
        }
        const float r = std::max(0.5f, zoom * static_cast<float>(p->size));
        const ALLEGRO_COLOR c = p->color;
        switch (p->mode) {
            case FIRE_PART:
                disc(x, y, 1.2f * r, c);
                disc(x, y, 0.5f * r, al_map_rgba_f(1.0f, 0.9f, 0.4f, 0.3f));
                g_draw_calls += 2;
                break;
            case STAR_PART:
                disc(x, y, 0.6f * r, c);
                line(x - r, y, x + r, y, c);
                line(x, y - r, x, y + r, c);
                g_draw_calls += 3;
                break;
            case PIXEL_PART:
                fan4(x - r, y - r, x - r, y + r, x + r, y + r, x + r, y - r, c);
                ++g_draw_calls;
                break;
            default:
                disc(x, y, r, c);
                ++g_draw_calls;
                break;
        }
        if (v_.size() >= kBatchVertices) flush();
    }

    void flush() {
        if (v_.empty()) return;
        if (additive_)
            al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_ONE);
        else
            al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
        al_draw_indexed_prim(v_.data(), nullptr, nullptr, i_.data(), static_cast<int>(i_.size()),
                             ALLEGRO_PRIM_TRIANGLE_LIST);
        v_.clear();
        i_.clear();
    }

private:
    /* Allegro sizes its circles by the current transform's scale. */
    static float transform_scale() {
        const ALLEGRO_TRANSFORM *t = al_get_current_transform();
        return (hypotf(t->m[0][0], t->m[0][1]) + hypotf(t->m[1][0], t->m[1][1])) / 2;
    }
    /* The index the next vertex gets. */
    int vertex(float x, float y, ALLEGRO_COLOR c) {
        v_.push_back(ALLEGRO_VERTEX{x, y, 0, 0, 0, c});
        return static_cast<int>(v_.size()) - 1;
    }
    /* Triangles (first, k, k + 1) over the vertices from first to last, as a fan draws them. */
    void fan(int first, int last) {
        for (int k = first + 1; k < last; ++k) i_.insert(i_.end(), {first, k, k + 1});
    }
    void fan4(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, ALLEGRO_COLOR c) {
        const int first = vertex(x0, y0, c);
        vertex(x1, y1, c);
        vertex(x2, y2, c);
        fan(first, vertex(x3, y3, c));
    }
    void disc(float cx, float cy, float r, ALLEGRO_COLOR c) {
        if (r <= 0) return;
        int n = static_cast<int>(ALLEGRO_PRIM_QUALITY * sqrtf(scale_ * (r + r) / 2.0f));
        n = std::clamp(n, 2, kArcPointsMax);
        float arc[2 * kArcPointsMax];
        al_calculate_arc(arc, 2 * sizeof(float), cx, cy, r, r, 0, ALLEGRO_PI * 2, 0, n);
        const int first = vertex(cx, cy, c);
        for (int i = 0; i < n; ++i) vertex(arc[2 * i], arc[2 * i + 1], c);
        fan(first, first + n);
    }
    /* A line of thickness 1: the quad along it. */
    void line(float x1, float y1, float x2, float y2, ALLEGRO_COLOR c) {
        const float len = hypotf(x2 - x1, y2 - y1);
        if (len == 0) return;
        const float tx = 0.5f * (y2 - y1) / len, ty = 0.5f * -(x2 - x1) / len;
        fan4(x1 + tx, y1 + ty, x1 - tx, y1 - ty, x2 - tx, y2 - ty, x2 + tx, y2 + ty, c);
    }

    std::vector<ALLEGRO_VERTEX> v_;
    std::vector<int> i_;
    int additive_ = 0;
    float scale_;
};

}  // namespace

/* ------------------------------------------------------------------ drawing */

int particles_build_entries(IsoDrawItem *entries, int capacity) {
    PARTICLE_SYSTEM *sys = particles_get_system();
    if (!sys || !entries || capacity <= 0) return 0;
    g_occlusion.clear();
    int n = 0;
    list_foreach(node, sys->particles) {
        if (n >= capacity) break;
        PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
        if (!p || !p->depth_sort) continue;
        const VECTOR3D &pos = p->object.position;
        if (!std::isfinite(pos.x) || !std::isfinite(pos.y)) continue;
        const int tx = static_cast<int>(std::floor(pos.x)), ty = static_cast<int>(std::floor(pos.y));
        if (g_occlusion.tallest_in_front(tx, ty) > pos.z + kOcclusionMargin) continue;
        IsoDrawItem &it = entries[n++];
        it = IsoDrawItem{};
        it.x = static_cast<float>(pos.x);
        it.y = static_cast<float>(pos.y);
        it.z = static_cast<float>(pos.z);
        it.xray_alpha = 0.0f;
        it.obj_height = 0.5f;
        it.half_width = 4.0f;
        it.clip_y = ISO_DRAW_NO_CLIP;
        it.draw = particles_draw_particle;
        it.user_data = p;
    }
    return n;
}

void particles_draw_particle(float screen_x, float screen_y, float zoom, float brightness, void *particle) {
    (void)brightness;
    const PARTICLE *p = static_cast<const PARTICLE *>(particle);
    if (!p) return;
    const bool timed = g_profile.recording != 0;
    const double start = timed ? k_gui_now() : 0.0;
    const int draws_before = g_draw_calls;
    const float r = std::max(0.5f, zoom * static_cast<float>(p->size));
    if (p->additive)
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_ONE);
    else
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
    const ALLEGRO_COLOR c = p->color;
    switch (p->mode) {
        case FIRE_PART:
            al_draw_filled_circle(screen_x, screen_y, 1.2f * r, c);
            al_draw_filled_circle(screen_x, screen_y, 0.5f * r, al_map_rgba_f(1.0f, 0.9f, 0.4f, 0.3f));
            g_draw_calls += 2;
            break;
        case STAR_PART:
            al_draw_filled_circle(screen_x, screen_y, 0.6f * r, c);
            al_draw_line(screen_x - r, screen_y, screen_x + r, screen_y, c, 1.0f);
            al_draw_line(screen_x, screen_y - r, screen_x, screen_y + r, c, 1.0f);
            g_draw_calls += 3;
            break;
        case PIXEL_PART:
            al_draw_filled_rectangle(screen_x - r, screen_y - r, screen_x + r, screen_y + r, c);
            ++g_draw_calls;
            break;
        default:
            al_draw_filled_circle(screen_x, screen_y, r, c);
            ++g_draw_calls;
            break;
    }
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    if (timed) {
        g_profile_acc.world_cb_us += (k_gui_now() - start) * 1e6;
        g_profile_acc.world_cb_draws += g_draw_calls - draws_before;
    }
}

void particles_draw(float camera_x, float camera_y, float zoom, float half_w, float half_h) {
    (void)camera_x, (void)camera_y;
    PARTICLE_SYSTEM *sys = particles_get_system();
    if (!sys) return;
    {
        ParticleBatch batch;
        list_foreach(node, sys->particles) {
            PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
            if (!p || p->depth_sort) continue;
            float sx = 0, sy = 0;
            const VECTOR3D &pos = p->object.position;
            iso_world_to_screen(static_cast<float>(pos.x), static_cast<float>(pos.y), static_cast<float>(pos.z), half_w,
                                half_h, zoom, g_camera_snap.snap_x, g_camera_snap.snap_y, &sx, &sy);
            batch.add(p, sx, sy, zoom);
        }
    }
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
}

