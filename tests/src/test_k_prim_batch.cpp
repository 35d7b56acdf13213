/* Shapes gathered into one draw against Allegro's own calls, one shape at a time: random circles,
   rectangles, outlines and lines of every thickness (0 included, which the batch hands to Allegro),
   in random order and blended colours, under a plain, a scaling and a turning transform, on a
   memory bitmap and, with a display, on OpenGL: the same pixels, within 1 per channel. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include "k_prim_batch.h"

namespace {

// Size of each test picture; at four bytes a pixel one copy takes 240 * 180 * 4 = 172800 bytes.
constexpr int kW = 240, kH = 180;

struct Shape {
    int kind; /* 0 circle, 1 filled rectangle, 2 outline, 3 line */
    // For a circle a and b are the centre and c the radius, with d and thickness unused. For the
    // other kinds (a, b) and (c, d) are opposite corners or the two ends, and a filled rectangle
    // ignores the thickness.
    float a, b, c, d, thickness;
    ALLEGRO_COLOR colour;
};

std::vector<Shape> random_shapes(unsigned seed, int n) {
    // A fixed seed gives the same shapes in each run, so a reported pixel can be found again.
    std::mt19937 rng(seed);
    auto u = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<Shape> out;
    for (int i = 0; i < n; ++i) {
        Shape s{};
        s.kind = static_cast<int>(rng() % 4);
        s.a = u(-10, kW), s.b = u(-10, kH);
        // About one circle in ten gets radius 0. For the other kinds the second corner lies up to
        // 60 to either side of the first, so corners also come in reversed order, and shapes may
        // reach over the edge of the bitmap.
        s.c = s.kind == 0 ? (rng() % 10 == 0 ? 0 : u(0.2f, 40)) : s.a + u(-60, 60);
        s.d = s.b + u(-60, 60);
        s.thickness = rng() % 6 == 0 ? 0 : u(0.3f, 5);
        // An alpha below 1 makes overlapping shapes mix, so the picture depends on the order of
        // drawing and a batch that reordered its shapes would show.
        s.colour = al_map_rgba_f(u(0, 1), u(0, 1), u(0, 1), u(0.2f, 1));
        out.push_back(s);
    }
    return out;
}

void draw_alone(const Shape &s) {
    switch (s.kind) {
        case 0: al_draw_filled_circle(s.a, s.b, s.c, s.colour); break;
        case 1: al_draw_filled_rectangle(s.a, s.b, s.c, s.d, s.colour); break;
        case 2: al_draw_rectangle(s.a, s.b, s.c, s.d, s.colour, s.thickness); break;
        default: al_draw_line(s.a, s.b, s.c, s.d, s.colour, s.thickness); break;
    }
}

// Must pass the same fields in the same order as draw_alone for each kind, or the two pictures
// would differ for a reason outside the batch.
void draw_batched(K_PRIM_BATCH *batch, const Shape &s) {
    switch (s.kind) {
        case 0: k_prim_batch_filled_circle(batch, s.a, s.b, s.c, s.colour); break;
        case 1: k_prim_batch_filled_rectangle(batch, s.a, s.b, s.c, s.d, s.colour); break;
        case 2: k_prim_batch_rectangle(batch, s.a, s.b, s.c, s.d, s.colour, s.thickness); break;
        default: k_prim_batch_line(batch, s.a, s.b, s.c, s.d, s.colour, s.thickness); break;
    }
}

/* The pixels of one drawing into a fresh bitmap of the given flags. */
std::vector<uint8_t> picture(int flags, const ALLEGRO_TRANSFORM &t, const std::function<void()> &body) {
    // These flags apply to bitmaps created afterwards, so they are set before al_create_bitmap.
    al_set_new_bitmap_flags(flags);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(kW, kH);
    EXPECT_NE(bmp, nullptr);
    // Two empty results would compare equal in the caller; the failed EXPECT above is what reports
    // the missing bitmap.
    if (!bmp) return {};
    // Allegro keeps the transform with the target bitmap, so the target has to be chosen before
    // al_use_transform.
    al_set_target_bitmap(bmp);
    al_use_transform(&t);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
    al_clear_to_color(al_map_rgb(30, 60, 90));
    body();
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    EXPECT_NE(r, nullptr);
    if (r) {
        // Copies row by row because the pitch may be larger than a row's kW * 4 bytes, or negative
        // when the rows are stored bottom up.
        for (int y = 0; y < kH; ++y)
            memcpy(&out[static_cast<size_t>(y) * kW * 4], static_cast<const uint8_t *>(r->data) + y * r->pitch, kW * 4);
        al_unlock_bitmap(bmp);
    }
    al_destroy_bitmap(bmp);
    return out;
}

TEST(PrimBatch, GatheredShapesArePaintedAsAllegroPaintsThemOneByOne) {
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_primitives_addon());
    ALLEGRO_DISPLAY *display = nullptr;
    if (getenv("DISPLAY")) {
        /* LeakSanitizer matches Mesa's allocations only while its driver stays loaded. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        // May return null even with DISPLAY set. The test then goes on with the memory bitmap
        // alone, since video bitmaps need a display.
        display = al_create_display(64, 64);
    }
    std::vector<int> flags = {ALLEGRO_MEMORY_BITMAP};
    if (display) flags.push_back(ALLEGRO_VIDEO_BITMAP);
    ALLEGRO_TRANSFORM plain, scaled, turned;
    al_identity_transform(&plain);
    al_identity_transform(&scaled);
    al_scale_transform(&scaled, 1.75f, 1.75f);
    al_identity_transform(&turned);
    // Each call applies after those before it: the shapes are turned by 0.3 radians, then shrunk,
    // then moved by (30, -10). Another order would scale the shift as well.
    al_rotate_transform(&turned, 0.3f);
    al_scale_transform(&turned, 0.8f, 0.8f);
    al_translate_transform(&turned, 30, -10);
    const ALLEGRO_TRANSFORM *transforms[] = {&plain, &scaled, &turned};
    for (int f : flags) {
        for (int k = 0; k < 3; ++k) {
            // Generated once and used by both drawings below, so they get identical shapes in
            // identical order. The seed depends on the transform and not on the kind of bitmap.
            const std::vector<Shape> shapes = random_shapes(static_cast<unsigned>(100 + k), 250);
            const std::vector<uint8_t> alone = picture(f, *transforms[k], [&] {
                for (const Shape &s : shapes) draw_alone(s);
            });
            int draws = 0;
            const std::vector<uint8_t> batched = picture(f, *transforms[k], [&] {
                K_PRIM_BATCH batch{};
                k_prim_batch_begin(&batch);
                for (const Shape &s : shapes) draw_batched(&batch, s);
                k_prim_batch_flush(&batch);
                // Read after the flush, which sends out the shapes still gathered, and before the
                // batch is freed.
                draws = batch.draws;
                k_prim_batch_free(&batch);
            });
            ASSERT_EQ(alone.size(), batched.size());
            // differ counts channel bytes and not pixels, while first keeps the pixel of the
            // earliest one. Byte 964 belongs to pixel 241, which the message shows as 241 % 240,
            // 241 / 240, or 1,1.
            int differ = 0, first = -1;
            for (size_t i = 0; i < alone.size(); ++i)
                if (std::abs(alone[i] - batched[i]) > 1 && differ++ == 0) first = static_cast<int>(i / 4);
            EXPECT_EQ(differ, 0) << "flags " << f << ", transform " << k << ": first at " << first % kW << ","
                                 << first / kW;
            // Drawn singly, 250 shapes take 250 calls. Half the kinds use a thickness and one in
            // six of those is 0, about 21 shapes, so a count near 250 would mean that the batch
            // gathers nothing.
            EXPECT_LT(draws, 60) << "the thin shapes only break the batch";
        }
    }
    al_set_target_bitmap(nullptr);
    if (display) al_destroy_display(display);
}

TEST(PrimBatch, AnEmptyBatchDrawsNothingAndFreeLeavesItReusable) {
    K_PRIM_BATCH batch{};
    k_prim_batch_begin(&batch);
    EXPECT_EQ(k_prim_batch_flush(&batch), 0);
    k_prim_batch_filled_circle(&batch, 0, 0, 0, al_map_rgb(1, 2, 3)); /* no radius: nothing, as Allegro */
    k_prim_batch_line(&batch, 5, 5, 5, 5, al_map_rgb(1, 2, 3), 2);   /* no length: nothing */
    // Degenerate shapes must leave no indices behind, not merely be invisible when drawn.
    EXPECT_EQ(batch.index_count, 0u);
    k_prim_batch_free(&batch);
    EXPECT_EQ(batch.vertices, nullptr);
    // The three functions also accept a null batch, and the flush then reports 0 as it does for an
    // empty one.
    k_prim_batch_free(nullptr);
    k_prim_batch_begin(nullptr);
    EXPECT_EQ(k_prim_batch_flush(nullptr), 0);
}

}  // namespace
