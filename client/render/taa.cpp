/* Allegro's OpenGL names are part of its unstable API. */
#define ALLEGRO_UNSTABLE
#include "render/taa.h"

#include <allegro5/allegro_opengl.h>

#include <cmath>

#include "camera_snap.h"
#include "config.h"
#include "k_log.h"
#include "profile.h"
#include "render/srgb.h"

namespace {

/* The radical inverse of n in the base: n's digits mirrored behind the point. */
constexpr double radical_inverse(int n, int base) {
    // The digits are taken from the lowest up, and f is the weight of the place each one mirrors
    // into. For n = 6 in base 2 the digits 0, 1, 1 add 0, 0.25 and 0.125, giving 0.375.
    double inv = 1.0 / base, f = inv, r = 0.0;
    while (n > 0) {
        r += (n % base) * f;
        n /= base;
        f *= inv;
    }
    return r;
}

/* Rounded half away from zero, as std::round (which is not constexpr). */
constexpr float three_decimals(double v) {
    const double scaled = v * 1000.0;
    // The cast cuts toward zero, so the half is added away from zero first: -388.89 becomes
    // -389.39 and is cut to -389.
    const long long whole = static_cast<long long>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    return static_cast<float>(static_cast<double>(whole) / 1000.0);
}

struct JitterTable {
    float x[TAA_JITTER_POINTS], y[TAA_JITTER_POINTS];
    constexpr JitterTable() : x(), y() {
        for (int i = 0; i < TAA_JITTER_POINTS; ++i) {
            // Indices start at 1 because the inverse of 0 is 0, which would put the first point at
            // the pixel's corner. Entry 0 is 0.5 - 0.5 = 0 in x and 0.333 - 0.5 = -0.167 in y.
            x[i] = three_decimals(radical_inverse(i + 1, 2) - 0.5);
            y[i] = three_decimals(radical_inverse(i + 1, 3) - 0.5);
        }
    }
};
constexpr JitterTable kJitter;

}  // namespace

void taa_jitter_point(int i, float *x, float *y) {
    // The mask equals a modulo only while the number of points is a power of two; 9 gives 1, and
    // -1 gives 7.
    const int k = i & (TAA_JITTER_POINTS - 1);
    if (x) *x = kJitter.x[k];
    if (y) *y = kJitter.y[k];
}

int taa_enabled(void) { return g_client_config.render_taa != 0; }

void taa_apply_jitter(void) {
    TaaState &t = *taa_current();
    // Cleared before the early return, so a frame without jitter reports 0 from taa_get_jitter and
    // not the last moving frame's offset.
    t.jitter_x = t.jitter_y = 0.0f;
    if (!taa_enabled() || camera_snap_is_still()) return;
    taa_jitter_point(t.frame, &t.jitter_x, &t.jitter_y);
    ++t.frame;
    CameraSnap &snap = *camera_snap_current();
    // The offset is added to what the snap already holds, so a second call after one
    // camera_snap_apply would shift the view twice.
    snap.snap_x += t.jitter_x;
    snap.snap_y += t.jitter_y;
}

void taa_get_jitter(float *x, float *y) {
    const TaaState *t = taa_current(); /* none before the world: no jitter */
    if (x) *x = t ? t->jitter_x : 0.0f;
    if (y) *y = t ? t->jitter_y : 0.0f;
}

int taa_ensure_buffer(ALLEGRO_BITMAP *target) {
    if (!target) return 0;
    const int w = al_get_bitmap_width(target), h = al_get_bitmap_height(target);
    if (w < 1 || h < 1) return 0;
    TaaState &t = *taa_current();
    if (t.history) {
        // A matching history keeps its contents; clearing it here would lose the previous frame.
        if (t.width == w && t.height == h) return 1;
        taa_free_buffer();
    }
    t.history = al_create_bitmap(w, h);
    if (!t.history) {
        /* Tried again every frame: told once. */
        K_LOG_ONCE(LOG_WARNING, "taa: history bitmap failed",
                   "taa: al_create_bitmap(%dx%d) failed \u2014 TAA disabled this frame", w, h);
        return 0;
    }
    t.width = w, t.height = h;
    srgb_promote_bitmap(t.history);
    /* A new history (first use, or after a resize) starts black. */
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    al_set_target_bitmap(t.history);
    al_clear_to_color(al_map_rgba(0, 0, 0, 255));
    if (previous) al_set_target_bitmap(previous);
    return 1;
}

int taa_ensure_buffer_checked(ALLEGRO_BITMAP *target) { return target ? taa_ensure_buffer(target) : 0; }

void taa_resolve(ALLEGRO_BITMAP *world_buffer) {
    if (!taa_enabled() || !world_buffer || !taa_ensure_buffer(world_buffer)) return;
    float w = g_client_config.render_taa_history_weight;
    const TaaState &t = *taa_current();
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    ALLEGRO_STATE blender;
    al_store_state(&blender, ALLEGRO_STATE_BLENDER);
    // Written as a negation so that a NaN weight also takes the plain copy.
    if (!(w > 0.0f)) {
        al_set_target_bitmap(t.history);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        al_draw_bitmap(world_buffer, 0, 0, 0);
        ++g_draw_calls;
    } else {
        if (w > TAA_HISTORY_WEIGHT_MAX) w = TAA_HISTORY_WEIGHT_MAX;
        al_set_target_bitmap(world_buffer);
        ALLEGRO_TRANSFORM saved, identity;
        // Allegro keeps a transform per target bitmap, so the world buffer's own is saved only
        // once it is the target, and put back after it is the target again.
        al_copy_transform(&saved, al_get_current_transform());
        al_identity_transform(&identity);
        al_use_transform(&identity);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
        // The tint's alpha is the history's share: with w = 0.25, an opaque history value of 200
        // over a frame value of 100 gives 50 + 75 = 125. This must come before the copy below,
        // which overwrites the history.
        al_draw_tinted_bitmap(t.history, al_map_rgba_f(1, 1, 1, w), 0, 0, 0);
        al_set_target_bitmap(t.history);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        al_draw_bitmap(world_buffer, 0, 0, 0);
        al_set_target_bitmap(world_buffer);
        al_use_transform(&saved);
        g_draw_calls += 2;
    }
    if (previous) al_set_target_bitmap(previous);
    al_restore_state(&blender);
}

void taa_free_buffer(void) {
    TaaState &t = *taa_current();
    if (t.history) al_destroy_bitmap(t.history);
    t.history = nullptr;
    t.width = t.height = 0;
}
