/* The Allegro 5 helpers that draw, through OpenGL under Xvfb (skipped without DISPLAY): a blender
   change while bitmaps are held draws them under the blender they were drawn with, and the same
   blender again keeps them in one draw. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <dlfcn.h>

#include <cstdlib>

#include "k_allegro5.h"
#include "k_gl_draw_count.h"


namespace {

struct Rgba {
    int r, g, b, a;
};

Rgba pixel(ALLEGRO_BITMAP *b, int x, int y) {
    unsigned char r, g, bl, a;
    al_unmap_rgba(al_get_pixel(b, x, y), &r, &g, &bl, &a);
    return {r, g, bl, a};
}

void expect_near(Rgba got, Rgba want, const char *what) {
    EXPECT_LE(std::abs(got.r - want.r), 1) << what << ": r " << got.r << " want " << want.r;
    EXPECT_LE(std::abs(got.g - want.g), 1) << what << ": g " << got.g << " want " << want.g;
    EXPECT_LE(std::abs(got.b - want.b), 1) << what << ": b " << got.b << " want " << want.b;
    EXPECT_LE(std::abs(got.a - want.a), 1) << what << ": a " << got.a << " want " << want.a;
}

class KSetBlender : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        ASSERT_TRUE(al_init());
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display_ = al_create_display(64, 64);
        ASSERT_NE(display_, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        /* Premultiplied half-transparent blue, and a red target. */
        sprite_ = al_create_bitmap(8, 8);
        target_ = al_create_bitmap(64, 64);
        ASSERT_TRUE(sprite_ && target_);
        al_set_target_bitmap(sprite_);
        al_clear_to_color(al_map_rgba(0, 0, 128, 128));
        al_set_target_bitmap(target_);
        al_clear_to_color(al_map_rgb(200, 0, 0));
    }
    void TearDown() override {
        if (al_is_bitmap_drawing_held()) al_hold_bitmap_drawing(false);
        if (sprite_) al_destroy_bitmap(sprite_);
        if (target_) al_destroy_bitmap(target_);
        if (display_) al_destroy_display(display_);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    ALLEGRO_DISPLAY *display_ = nullptr;
    ALLEGRO_BITMAP *sprite_ = nullptr, *target_ = nullptr;
};

TEST_F(KSetBlender, HeldBitmapsKeepTheBlenderTheyWereDrawnWith) {
    k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    al_hold_bitmap_drawing(true);
    al_draw_bitmap(sprite_, 0, 0, 0);
    k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    EXPECT_TRUE(al_is_bitmap_drawing_held()) << "the hold goes on";
    al_draw_bitmap(sprite_, 16, 0, 0);
    al_hold_bitmap_drawing(false);
    expect_near(pixel(target_, 2, 2), {100, 0, 128, 255}, "over the red: 128 blue + half the red");
    expect_near(pixel(target_, 18, 2), {0, 0, 128, 128}, "copied");
}

TEST_F(KSetBlender, TheSameBlenderAgainKeepsOneDraw) {
    k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    const long before = g_test_gl_draws;
    al_hold_bitmap_drawing(true);
    al_draw_bitmap(sprite_, 0, 0, 0);
    k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    al_draw_bitmap(sprite_, 16, 0, 0);
    al_hold_bitmap_drawing(false);
    EXPECT_EQ(g_test_gl_draws - before, 1);
    expect_near(pixel(target_, 18, 2), {100, 0, 128, 255}, "the second one blended too");
    /* A separate alpha blender is a change even when the colour's is the same. */
    al_set_separate_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA, ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ONE);
    k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    int op, src, dst, aop, asrc, adst;
    al_get_separate_blender(&op, &src, &dst, &aop, &asrc, &adst);
    EXPECT_EQ(adst, ALLEGRO_INVERSE_ALPHA);
}

}  // namespace
