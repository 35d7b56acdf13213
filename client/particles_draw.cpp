/*
 * Draws the particles in two ways. Depth-sorted ones that pass the occlusion test become entries
 * of the map drawing, which calls back for each; the callback gathers them into the shared sorted
 * run while bitmaps are held, or draws them at once. The others go through a run local to
 * particles_draw. A run holds shapes of one blender only, and its blend value tells whether a
 * batch has begun, so whatever draws a run must also keep that value right.
 */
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

// Only offsets whose sum is at least 1 count as in front, which leaves 49 of the 64 tiles: 3, 4,
// 5, 6 and 7 for i from -2 to 2, then 8 each for 3 to 5.
constexpr int kOcclusionFrom = -2, kOcclusionTo = 5; /* the 8 by 8 window of tiles drawn after a particle */
// How far a tile may rise above a particle before hiding it: at z 2 a tile of height 2 hides
// nothing, one of height 3 does, since 3 > 2.5.
constexpr float kOcclusionMargin = 0.5f;
constexpr size_t kRunVertices = 16384; /* a run draws itself once it holds this many vertices */

/* ------------------------------------------------------------------ occlusion */

/* A new pass forgets what the last one found (every slot once the pass counter wraps). */
void occlusion_clear(ParticleOcclusion &o) {
    // Pass 0 is kept for empty slots, so a zeroed slot never matches a running pass.
    if (++o.pass == 0) {
        for (ParticleOcclusionSlot &s : o.windows) s.pass = 0;
        for (ParticleOcclusionSlot &s : o.heights) s.pass = 0;
        o.pass = 1;
    }
}
ParticleOcclusionSlot &occlusion_slot(ParticleOcclusionSlot *table, int tx, int ty) {
    constexpr int kSide = PARTICLE_OCCLUSION_SIDE;
    // The mask works because the side is a power of two, and it also maps negative tiles into the
    // table: -1 gives 63. Tiles 64 apart share a slot (70 and 6), so the callers compare tx and ty
    // before using a value.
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
    // The reference stays good through the loop below, because occlusion_height writes only to the
    // other table.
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

int blend_of(const PARTICLE *p) { return p->additive ? 2 : 1; }

void set_run_blender(int blend) {
    if (blend == 2)
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_ONE);
    else
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
}

/* A particle's primitives into the batch, k_prim_batch making them as Allegro makes them, so the
   pixels are the same. */
void add_shapes(K_PRIM_BATCH &prims, const PARTICLE *p, float x, float y, float zoom) {
    // The radius never falls below half a pixel, so a particle stays drawable when zoomed far out:
    // size 2 at zoom 0.1 gives 0.5, not 0.2.
    const float r = std::max(0.5f, zoom * static_cast<float>(p->size));
    const ALLEGRO_COLOR c = p->color;
    switch (p->mode) {
        case FIRE_PART:
            k_prim_batch_filled_circle(&prims, x, y, 1.2f * r, c);
            // The inner core has a fixed colour and alpha; the particle's own colour affects only
            // the outer circle.
            k_prim_batch_filled_circle(&prims, x, y, 0.5f * r, al_map_rgba_f(1.0f, 0.9f, 0.4f, 0.3f));
            g_draw_calls += 2;
            break;
        case STAR_PART:
            k_prim_batch_filled_circle(&prims, x, y, 0.6f * r, c);
            k_prim_batch_line(&prims, x - r, y, x + r, y, c, 1.0f);
            k_prim_batch_line(&prims, x, y - r, x, y + r, c, 1.0f);
            g_draw_calls += 3;
            break;
        case PIXEL_PART:
            k_prim_batch_filled_rectangle(&prims, x - r, y - r, x + r, y + r, c);
            ++g_draw_calls;
            break;
        default:
            k_prim_batch_filled_circle(&prims, x, y, r, c);
            ++g_draw_calls;
            break;
    }
}

/* Adds a particle to the run; a change of blender draws the run so far and begins one under the
   other. */
void run_add(ParticleRun &run, const PARTICLE *p, float x, float y, float zoom) {
    const int blend = blend_of(p);
    if (blend != run.blend) {
        if (run.blend == 0) k_prim_batch_begin(&run.prims);
        // The flush must come before the new blender is set, since the blender applies when the
        // batch is drawn, not when shapes are added. For a run just begun it has nothing to draw.
        k_prim_batch_flush(&run.prims);
        run.blend = blend;
        set_run_blender(blend);
    }
    add_shapes(run.prims, p, x, y, zoom);
    // Tested after adding, so a batch can pass the limit by one particle's shapes.
    if (run.prims.vertex_count >= kRunVertices) k_prim_batch_flush(&run.prims);
}

/* Adds a particle of the world pass's object run to the gathered particles, which wait (k_hold_wait)
   while the bitmaps after them that lie apart go on; a change of blender or a full batch draws
   what waits first. */
void run_gather(ParticleRun &run, const PARTICLE *p, float x, float y, float zoom) {
    const int blend = blend_of(p);
    // Letting go of the hold draws what waits; particles_flush_sorted then sets blend back to 0,
    // which lets the next block begin a batch under the new blender. The hold is taken again for
    // the bitmaps that follow.
    if ((run.blend != 0 && run.blend != blend) || run.prims.vertex_count >= kRunVertices) {
        k_hold_bitmap_drawing(false);
        k_hold_bitmap_drawing(true);
    }
    if (run.blend == 0) {
        k_prim_batch_begin(&run.prims);
        run.blend = blend;
    }
    // Both counts are remembered so that this particle alone can be taken back out of the batch.
    const size_t first = run.prims.vertex_count, first_index = run.prims.index_count;
    add_shapes(run.prims, p, x, y, zoom);
    if (run.prims.vertex_count == first) return;
    float x0 = x, y0 = y, x1 = x, y1 = y;
    for (size_t i = first; i < run.prims.vertex_count; ++i) {
        const ALLEGRO_VERTEX &v = run.prims.vertices[i];
        x0 = std::min(x0, v.x), x1 = std::max(x1, v.x), y0 = std::min(y0, v.y), y1 = std::max(y1, v.y);
    }
    if (k_outside_clipping(x0, y0, x1, y1)) { /* it would show nowhere: it waits for nothing */
        // The indices go back together with the vertices; any left over would point at vertices
        // that later particles overwrite.
        run.prims.vertex_count = first, run.prims.index_count = first_index;
        return;
    }
    // The box covers this particle only, but the callback draws the whole gathered run.
    k_hold_wait(x0, y0, x1, y1, particles_flush_sorted);
}

/* Draws the run and ends it. */
void run_end(ParticleRun &run) {
    // Flushed while the run's own blender is still set; blend 0 then makes the next use begin a
    // new batch.
    k_prim_batch_flush(&run.prims);
    run.blend = 0;
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
}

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
        // Converting a NaN or infinite coordinate to int is undefined, so such particles are left
        // out first.
        if (!std::isfinite(pos.x) || !std::isfinite(pos.y)) continue;
        // Floor, not a plain cast, keeps negative positions on their own tile: -0.3 lies on tile
        // -1, while a cast would give 0.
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
        // The entry points at the live particle, so it must be drawn before the system removes
        // any.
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
    ParticleRun &run = particles_current()->sorted;
    if (al_is_bitmap_drawing_held()) {
        run_gather(run, p, screen_x, screen_y, zoom);
    } else { /* drawn at once: nothing is kept */
        k_hold_bitmap_drawing(false); /* what waits goes under it */
        run_add(run, p, screen_x, screen_y, zoom);
        run_end(run);
        // This run lives on in the module's record, so its memory is released here; the held path
        // keeps the batch until it is flushed.
        k_prim_batch_free(&run.prims);
    }
    if (timed) {
        g_profile_acc.world_cb_us += (k_gui_now() - start) * 1e6;
        g_profile_acc.world_cb_draws += g_draw_calls - draws_before;
    }
}

void particles_flush_sorted(void) {
    ParticleRun &run = particles_current()->sorted;
    // With nothing gathered the blender is not touched, so a repeated call is harmless.
    if (run.blend == 0) return;
    int op, src, dst, alpha_op, alpha_src, alpha_dst;
    // This can run in the middle of other drawing, so colour and alpha settings are saved
    // separately and put back exactly.
    al_get_separate_blender(&op, &src, &dst, &alpha_op, &alpha_src, &alpha_dst);
    set_run_blender(run.blend);
    k_prim_batch_flush(&run.prims);
    run.blend = 0;
    al_set_separate_blender(op, src, dst, alpha_op, alpha_src, alpha_dst);
}

void particles_draw(float camera_x, float camera_y, float zoom, float half_w, float half_h) {
    (void)camera_x, (void)camera_y;
    PARTICLE_SYSTEM *sys = particles_get_system();
    if (!sys) return;
    const CameraSnap &snap = *camera_snap_current();
    // Starts zeroed: blend 0 makes the first particle begin the batch, and without particles
    // run_end has only an empty one to flush.
    ParticleRun run{};
    list_foreach(node, sys->particles) {
        PARTICLE *p = static_cast<PARTICLE *>(node->ptr);
        if (!p || p->depth_sort) continue;
        float sx = 0, sy = 0;
        const VECTOR3D &pos = p->object.position;
        iso_world_to_screen(static_cast<float>(pos.x), static_cast<float>(pos.y), static_cast<float>(pos.z), half_w,
                            half_h, zoom, snap.snap_x, snap.snap_y, &sx, &sy);
        run_add(run, p, sx, sy, zoom);
    }
    run_end(run);
    k_prim_batch_free(&run.prims);
}

