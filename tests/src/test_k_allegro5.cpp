/* The Allegro 5 helpers that draw, through OpenGL under Xvfb (skipped without DISPLAY): a blender
   change while bitmaps are held draws them under the blender they were drawn with, and the same
   blender again keeps them in one draw; the draws k_bitmap_draw_calls counts are those OpenGL
   receives. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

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

/* Sequences of held and unheld bitmaps from two atlas pages, with the hold broken and the blender
   changed between them: the sum of k_bitmap_draw_calls over each is the count of draws OpenGL
   got (counted on their way to the driver). Letters: a, b the parts of page one, c a part of page
   two, A a page drawn whole; H holds, U ends the hold, B changes the blender, S sets the same
   blender again. */
TEST_F(KSetBlender, BitmapDrawCallsAreTheDrawsOpenGLReceives) {
    ALLEGRO_BITMAP *page1 = al_create_bitmap(32, 16), *page2 = al_create_bitmap(32, 16);
    ASSERT_TRUE(page1 && page2);
    ALLEGRO_BITMAP *a = al_create_sub_bitmap(page1, 0, 0, 16, 16), *b = al_create_sub_bitmap(page1, 16, 0, 16, 16);
    ALLEGRO_BITMAP *c = al_create_sub_bitmap(page2, 0, 0, 16, 16);
    ASSERT_TRUE(a && b && c);
    al_set_target_bitmap(target_);
    struct Case {
        const char *steps;
        int draws;
    };
    const Case cases[] = {
        {"Habab", 1},   /* one page, one run */
        {"Hacab", 3},   /* the other page between */
        {"HaAb", 1},    /* the page itself and its parts share the texture */
        {"HaUHa", 2},   /* the hold ended between */
        {"HaBa", 2},    /* a blender change draws what is held */
        {"HaSa", 1},    /* the same blender changes nothing */
        {"aa", 2},      /* not held: each at once */
        {"HaUaHa", 3},  /* one held, one alone, one held */
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.steps);
        k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        const long before = g_test_gl_draws;
        int counted = 0;
        for (const char *p = cs.steps; *p; ++p) {
            ALLEGRO_BITMAP *bitmap = *p == 'a' ? a : *p == 'b' ? b : *p == 'c' ? c : *p == 'A' ? page1 : nullptr;
            if (bitmap) {
                al_draw_bitmap(bitmap, 0, 0, 0);
                counted += k_bitmap_draw_calls(bitmap);
            } else if (*p == 'H' || *p == 'U') {
                k_hold_bitmap_drawing(*p == 'H');
            } else if (*p == 'B') {
                k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
            } else if (*p == 'S') {
                k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
            }
        }
        k_hold_bitmap_drawing(false);
        EXPECT_EQ(g_test_gl_draws - before, cs.draws) << "what OpenGL received";
        EXPECT_EQ(counted, cs.draws) << "what was counted";
    }
    for (ALLEGRO_BITMAP *bm : {a, b, c, page1, page2}) al_destroy_bitmap(bm);
}

}  // namespace
