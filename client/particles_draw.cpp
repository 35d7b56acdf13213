#include "particles.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "camera_snap.h"
#include "iso_pick.h"
#include "k_allegro5.h"
#include "k_gui.h"
#include "k_prim_batch.h"
#include "profile.h"
#include "world/map_world.h"

namespace {

constexpr int kOcclusionFrom = -2, kOcclusionTo = 5; /* the 8 by 8 window of tiles drawn after a particle */
constexpr float kOcclusionMargin = 0.5f;

/* ------------------------------------------------------------------ occlusion */

/* A new pass forgets what the last one found (every slot once the pass counter wraps). */
void occlusion_clear(ParticleOcclusion &o) {
    if (++o.pass == 0) {
        for (ParticleOcclusionSlot &s : o.windows) s.pass = 0;
        for (ParticleOcclusionSlot &s : o.heights) s.pass = 0;
        o.pass = 1;
    }
}
ParticleOcclusionSlot &occlusion_slot(ParticleOcclusionSlot *table, int tx, int ty) {
    constexpr int kSide = PARTICLE_OCCLUSION_SIDE;
    return table[(tx & (kSide - 1)) + kSide * (ty & (kSide - 1))];
}
/* A tile's own height: neighbouring windows share most tiles. */
int occlusion_height(ParticleOcclusion &o, int tx, int ty) {
    ParticleOcclusionSlot &s = occlusion_slot(o.heights, tx, ty);
    if (s.pass != o.pass || s.tx != tx || s.ty != ty)
        s = ParticleOcclusionSlot{tx, ty, map_renderer_height_at(static_cast<float>(tx) + 0.5f, static_cast<float>(ty) + 0.5f),
                                  o.pass};
    return s.value;
}
int occlusion_tallest_in_front(ParticleOcclusion &o, int tx, int ty) {
    ParticleOcclusionSlot &s = occlusion_slot(o.windows, tx, ty);
    if (s.pass == o.pass && s.tx == tx && s.ty == ty) return s.value;
    int tallest = INT32_MIN;
    for (int i = kOcclusionFrom; i <= kOcclusionTo; ++i)
        for (int j = std::max(kOcclusionFrom, 1 - i); j <= kOcclusionTo; ++j)
            tallest = std::max(tallest, occlusion_height(o, tx + i, ty + j));
    s = ParticleOcclusionSlot{tx, ty, tallest, o.pass};
    return s.value;
}

/* ------------------------------------------------------------------ batches */

/* The primitives of particles_draw_particle gathered into one draw per run of particles under the
   same blender, instead of one call per primitive; k_prim_batch makes them as Allegro makes them,
   so the pixels are the same. */
class ParticleBatch {
public:
    ParticleBatch() { k_prim_batch_begin(&prims_); }
    ~ParticleBatch() {
        flush();
        k_prim_batch_free(&prims_);
    }

    void add(const PARTICLE *p, float x, float y, float zoom) {
        if (p->additive != additive_) { /* a run of the other blender begins */
            flush();
            additive_ = p->additive;
            if (additive_)
                al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_ONE);
            else
                al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
        }
        const float r = std::max(0.5f, zoom * static_cast<float>(p->size));
        const ALLEGRO_COLOR c = p->color;
        switch (p->mode) {
            case FIRE_PART:
                k_prim_batch_filled_circle(&prims_, x, y, 1.2f * r, c);
                k_prim_batch_filled_circle(&prims_, x, y, 0.5f * r, al_map_rgba_f(1.0f, 0.9f, 0.4f, 0.3f));
                g_draw_calls += 2;
                break;
            case STAR_PART:
                k_prim_batch_filled_circle(&prims_, x, y, 0.6f * r, c);
                k_prim_batch_line(&prims_, x - r, y, x + r, y, c, 1.0f);
                k_prim_batch_line(&prims_, x, y - r, x, y + r, c, 1.0f);
                g_draw_calls += 3;
                break;
            case PIXEL_PART:
                k_prim_batch_filled_rectangle(&prims_, x - r, y - r, x + r, y + r, c);
                ++g_draw_calls;
                break;
            default:
                k_prim_batch_filled_circle(&prims_, x, y, r, c);
                ++g_draw_calls;
                break;
        }
        if (prims_.vertex_count >= kBatchVertices) flush();
    }

    void flush() { k_prim_batch_flush(&prims_); }

private:
    static constexpr size_t kBatchVertices = 16384;
    K_PRIM_BATCH prims_{};
    int additive_ = -1; /* the blender of the run being gathered; -1 before the first */
};

}  // namespace

/* ------------------------------------------------------------------ drawing */

int particles_build_entries(IsoDrawItem *entries, int capacity) {
    PARTICLE_SYSTEM *sys = particles_get_system();
    if (!sys || !entries || capacity <= 0) return 0;
    ParticleOcclusion &occlusion = particles_current()->occlusion;
    occlusion_clear(occlusion);
    int n = 0;
    list_foreach(node, sys->particles) {
        if (n >= capacity) break;
        PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
        if (!p || !p->depth_sort) continue;
        const VECTOR3D &pos = p->object.position;
        if (!std::isfinite(pos.x) || !std::isfinite(pos.y)) continue;
        const int tx = static_cast<int>(std::floor(pos.x)), ty = static_cast<int>(std::floor(pos.y));
        if (occlusion_tallest_in_front(occlusion, tx, ty) > pos.z + kOcclusionMargin) continue;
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
    k_hold_bitmap_drawing(false); /* held bitmaps of the objects before go under it, in their blender */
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
    const CameraSnap &snap = *camera_snap_current();
    {
        ParticleBatch batch;
        list_foreach(node, sys->particles) {
            PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
            if (!p || p->depth_sort) continue;
            float sx = 0, sy = 0;
            const VECTOR3D &pos = p->object.position;
            iso_world_to_screen(static_cast<float>(pos.x), static_cast<float>(pos.y), static_cast<float>(pos.z), half_w,
                                half_h, zoom, snap.snap_x, snap.snap_y, &sx, &sy);
            batch.add(p, sx, sy, zoom);
        }
    }
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
}

