/* The Allegro 5 helpers that draw, through OpenGL under Xvfb (skipped without DISPLAY): a blender
   change while bitmaps are held draws them under the blender they were drawn with, and the same
   blender again keeps them in one draw; the draws k_bitmap_draw_calls counts are those OpenGL
   receives; a batch left waiting in a held run gives the picture of drawing everything in its
   order, in fewer draws; a bitmap cut to a rectangle gives the picture of its clipped draw and
   stays in the held run; a bitmap outside the clipping rectangle is not drawn. A picture that
   fails to decode while a display is current leaves the display one that can be destroyed. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "k_allegro5.h"
#include "k_gl_draw_count.h"
#include "k_log.h"
#include "k_test_support.h"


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
        ASSERT_TRUE(al_init_primitives_addon());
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

/* The whole picture of a bitmap. */
std::vector<Rgba> pixels(ALLEGRO_BITMAP *b) {
    std::vector<Rgba> out;
    al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    for (int y = 0; y < al_get_bitmap_height(b); ++y)
        for (int x = 0; x < al_get_bitmap_width(b); ++x) out.push_back(pixel(b, x, y));
    al_unlock_bitmap(b);
    return out;
}

/* Pixels that differ by more than tolerance in a channel. */
int differing(const std::vector<Rgba> &got, const std::vector<Rgba> &want, int tolerance) {
    int n = 0;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        n += std::abs(got[i].r - want[i].r) > tolerance || std::abs(got[i].g - want[i].g) > tolerance ||
             std::abs(got[i].b - want[i].b) > tolerance || std::abs(got[i].a - want[i].a) > tolerance;
    return n + static_cast<int>(got.size() > want.size() ? got.size() - want.size() : want.size() - got.size());
}

/* The waiting batch of the tests: a half-transparent blue square over (4, 4) .. (12, 12), drawn
   under a blender of its own that it gives back. */
void waiting_square() {
    ALLEGRO_STATE st;
    al_store_state(&st, ALLEGRO_STATE_BLENDER);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_INVERSE_ALPHA);
    al_draw_filled_rectangle(4, 4, 12, 12, al_map_rgba(0, 0, 255, 160));
    al_restore_state(&st);
}

/* Sequences of bitmaps around a waiting square, drawn held, against the same drawn one at a time
   in their order: the same picture, in the draws named. Letters: H holds, U ends the hold, W
   leaves the square waiting (drawn at once when not held), a and b parts of one page (a at the
   origin, under the square; b apart at (40, 0)), c part b over the square's corner at (8, 8), B
   changes the blender. */
TEST_F(KSetBlender, AWaitingBatchGivesThePictureOfDrawingInOrder) {
    ALLEGRO_BITMAP *page = al_create_bitmap(32, 16);
    ASSERT_NE(page, nullptr);
    al_set_target_bitmap(page);
    al_clear_to_color(al_map_rgba(200, 0, 0, 255));
    al_set_clipping_rectangle(16, 0, 16, 16);
    al_clear_to_color(al_map_rgba(0, 100, 0, 200));
    al_reset_clipping_rectangle();
    ALLEGRO_BITMAP *a = al_create_sub_bitmap(page, 0, 0, 16, 16), *b = al_create_sub_bitmap(page, 16, 0, 16, 16);
    ASSERT_TRUE(a && b);
    struct Case {
        const char *steps;
        int draws;
    };
    const Case cases[] = {
        {"HaWbcU", 3}, /* a and b in one run, the square, then what covers it */
        {"HaWbU", 2},  /* nothing covers it: one run and the square */
        {"HWbbU", 2},  /* waiting from the run's start */
        {"HaWBbU", 3}, /* a blender change draws the run and the square first */
        {"aWc", 3},    /* not held: each at once */
        {"HaWcWbU", 4},
    };
    auto run = [&](const char *steps, bool held) {
        al_set_target_bitmap(target_);
        al_clear_to_color(al_map_rgb(10, 20, 30));
        k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        for (const char *p = steps; *p; ++p) {
            switch (*p) {
                case 'H': if (held) k_hold_bitmap_drawing(true); break;
                case 'U': if (held) k_hold_bitmap_drawing(false); break;
                case 'W': if (held) k_hold_wait(4, 4, 12, 12, waiting_square); else waiting_square(); break;
                case 'B': k_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO); break;
                default: {
                    ALLEGRO_BITMAP *bm = *p == 'a' ? a : b;
                    const float x = *p == 'a' ? 0 : *p == 'b' ? 40 : 8, y = *p == 'c' ? 8 : 0;
                    k_draw_tinted_scaled_bitmap(bm, al_map_rgba_f(1, 1, 1, 1), 0, 0, 16, 16, x, y, 16, 16, 0);
                }
            }
        }
        k_hold_bitmap_drawing(false);
        return pixels(target_);
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.steps);
        const std::vector<Rgba> in_order = run(cs.steps, false);
        const long before = g_test_gl_draws;
        const std::vector<Rgba> got = run(cs.steps, true);
        EXPECT_EQ(g_test_gl_draws - before, cs.draws);
        EXPECT_EQ(differing(got, in_order, 0), 0);
    }
    /* The square shows over a where nothing covers it, and c over the square. */
    run("HaWcU", true);
    expect_near(pixel(target_, 6, 6), {75, 0, 160, 195}, "the square over a");
    expect_near(pixel(target_, 10, 10), {16, 100, 35, 242}, "c over the square");
    for (ALLEGRO_BITMAP *bm : {a, b, page}) al_destroy_bitmap(bm);
}

/* A bitmap with a pixel of its own everywhere, drawn scaled and cut to rectangles, against the
   same drawn inside the clipping rectangle: the same picture (nearest sampling at zoom 1 exactly,
   linear sampling at other zooms within one step), FALSE and nothing for a rectangle it misses;
   two cut draws of one texture held are one draw. */
TEST_F(KSetBlender, ACutBitmapIsItsClippedDraw) {
    ALLEGRO_BITMAP *target = al_create_bitmap(128, 128);
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP | ALLEGRO_MIN_LINEAR | ALLEGRO_MAG_LINEAR);
    ALLEGRO_BITMAP *smooth = al_create_bitmap(40, 30);
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    ALLEGRO_BITMAP *sharp = al_create_bitmap(40, 30);
    ASSERT_TRUE(target && smooth && sharp);
    for (ALLEGRO_BITMAP *bm : {smooth, sharp}) {
        al_lock_bitmap(bm, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
        al_set_target_bitmap(bm);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) al_put_pixel(x, y, al_map_rgba(x * 6, y * 8, (x * y) % 256, 255));
        al_unlock_bitmap(bm);
    }
    struct Case {
        const char *what;
        int cx, cy, cw, ch;
        bool drawn;
    };
    const Case cases[] = {
        {"all of it inside", 0, 0, 128, 128, true}, {"the top rows cut", 0, 31, 128, 97, true},
        {"every side cut", 23, 27, 30, 19, true},   {"below it", 0, 100, 128, 28, false},
        {"an empty rectangle", 30, 30, 0, 10, false},
    };
    struct Draw {
        ALLEGRO_BITMAP *bitmap;
        float zoom;
        int tolerance;
    };
    const Draw draws[] = {{sharp, 1.0f, 0}, {smooth, 1.5f, 1}, {smooth, 0.75f, 1}};
    for (const Draw &d : draws)
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << " at zoom " << d.zoom);
            const float x = 17, y = 21, w = 40 * d.zoom, h = 30 * d.zoom;
            al_set_target_bitmap(target);
            al_clear_to_color(al_map_rgb(0, 0, 0));
            k_set_clipping_rectangle(c.cx, c.cy, c.cw, c.ch);
            al_draw_tinted_scaled_bitmap(d.bitmap, al_map_rgba_f(1, 1, 1, 1), 0, 0, 40, 30, x, y, w, h, 0);
            al_reset_clipping_rectangle();
            const std::vector<Rgba> clipped = pixels(target);
            al_clear_to_color(al_map_rgb(0, 0, 0));
            const long before = g_test_gl_draws;
            EXPECT_EQ(k_draw_tinted_scaled_bitmap_cut(d.bitmap, al_map_rgba_f(1, 1, 1, 1), 0, 0, 40, 30, x, y, w, h, 0,
                                                      c.cx, c.cy, c.cw, c.ch),
                      c.drawn ? TRUE : FALSE);
            EXPECT_EQ(g_test_gl_draws - before, c.drawn ? 1 : 0);
            EXPECT_EQ(differing(pixels(target), clipped, d.tolerance), 0);
        }
    al_set_target_bitmap(target);
    const long before = g_test_gl_draws;
    k_hold_bitmap_drawing(true);
    k_draw_tinted_scaled_bitmap_cut(sharp, al_map_rgba_f(1, 1, 1, 1), 0, 0, 40, 30, 0, 0, 40, 30, 0, 0, 10, 128, 50);
    k_draw_tinted_scaled_bitmap_cut(sharp, al_map_rgba_f(1, 1, 1, 1), 0, 0, 40, 30, 50, 0, 40, 30, 0, 0, 20, 128, 50);
    k_hold_bitmap_drawing(false);
    EXPECT_EQ(g_test_gl_draws - before, 1) << "cut draws of one texture held";
    for (ALLEGRO_BITMAP *bm : {target, smooth, sharp}) al_destroy_bitmap(bm);
}

/* A bitmap whose destination lies outside the clipping rectangle (after the transform) is not
   drawn; one that reaches into it is. */
TEST_F(KSetBlender, ABitmapOutsideTheClippingIsNotDrawn) {
    al_set_target_bitmap(target_);
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    al_translate_transform(&t, 0, 10);
    al_use_transform(&t);
    k_set_clipping_rectangle(0, 0, 64, 40);
    struct Case {
        float x, y;
        int drawn;
    };
    const Case cases[] = {{0, 0, TRUE}, {0, 28, TRUE}, {0, 33, FALSE}, {-10, 0, FALSE}, {-8, 0, TRUE}, {66, 0, FALSE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        const long before = g_test_gl_draws;
        EXPECT_EQ(k_draw_tinted_scaled_bitmap(sprite_, al_map_rgba_f(1, 1, 1, 1), 0, 0, 8, 8, c.x, c.y, 8, 8, 0), c.drawn);
        EXPECT_EQ(g_test_gl_draws - before, c.drawn ? 1 : 0);
    }
    al_identity_transform(&t);
    al_use_transform(&t);
    al_reset_clipping_rectangle();
}

/* Runs fn, ending the whole program with a line saying what it waited for when fn has not
   returned within the bound: a call that hangs cannot be failed any other way. The bound only
   guards against the hang. */
template <typename Fn>
void within_bound_or_exit(const char *what, Fn fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
            fprintf(stderr, "FAILED: %s did not return within 60 s\n", what);
            fflush(stderr);
            _exit(1);
        }
    });
    fn();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    guard.join();
}

/* A 4x2 picture of known pixels, one of them half transparent, as a PNG file, and three ways of
   breaking it: cut short, one byte of its compressed pixels flipped, noise after the header. */
class KLoadBitmap : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *picture = al_create_bitmap(4, 2);
        ASSERT_NE(picture, nullptr);
        al_set_target_bitmap(picture);
        al_clear_to_color(al_map_rgb(10, 200, 30));
        al_put_pixel(1, 0, al_map_rgba(200, 100, 0, 128)); /* saved as it stands: straight 200,100,0 */
        const std::string good = dir.file("good.png");
        ASSERT_TRUE(al_save_bitmap(good.c_str(), picture));
        al_destroy_bitmap(picture);
        const std::string bytes = ktest::read_file(good);
        ASSERT_GT(bytes.size(), 60u);
        ktest::write_file(dir.file("cut.png"), bytes.substr(0, bytes.size() / 2));
        std::string flipped = bytes;
        const size_t idat = flipped.find("IDAT");
        ASSERT_NE(idat, std::string::npos);
        flipped[idat + 6] = static_cast<char>(flipped[idat + 6] ^ 0x5a);
        ktest::write_file(dir.file("flipped.png"), flipped);
        std::string noise = bytes.substr(0, 33); /* the signature and the header chunk */
        for (int i = 0; i < 200; ++i) noise += static_cast<char>((i * 73 + 11) & 0xff);
        ktest::write_file(dir.file("noise.png"), noise);

        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display_ = al_create_display(32, 32);
        ASSERT_NE(display_, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_CONVERT_BITMAP); /* Allegro's default */
    }
    void TearDown() override {
        if (display_) al_destroy_display(display_);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    ktest::TempDir dir;
    ALLEGRO_DISPLAY *display_ = nullptr;
};

TEST_F(KLoadBitmap, APictureThatFailsToDecodeLeavesADisplayThatCanBeDestroyed) {
    for (const char *name : {"cut.png", "flipped.png", "noise.png", "missing.png"}) {
        const std::string path = dir.file(name);
        EXPECT_EQ(k_load_bitmap(path.c_str(), 0), nullptr) << name;
        EXPECT_EQ(k_load_bitmap(path.c_str(), ALLEGRO_NO_PREMULTIPLIED_ALPHA), nullptr) << name;
        if (ALLEGRO_FILE *f = al_fopen(path.c_str(), "rb")) {
            EXPECT_EQ(k_load_bitmap_f(f, ".png", 0), nullptr) << name;
            al_fclose(f);
        }
    }
    /* The flags the caller set are its own again. */
    EXPECT_EQ(al_get_new_bitmap_flags(), ALLEGRO_CONVERT_BITMAP);
    within_bound_or_exit("al_destroy_display after pictures that failed to decode",
                         [&] { al_destroy_display(display_); });
    display_ = nullptr;
}

TEST_F(KLoadBitmap, APictureThatDecodesIsTheBitmapTheFlagsAskFor) {
    struct Case {
        const char *what;
        int new_flags, load_flags;
        bool memory;
        Rgba half; /* the half-transparent pixel as stored */
    };
    const Case cases[] = {
        {"video, premultiplied", ALLEGRO_CONVERT_BITMAP, 0, false, {100, 50, 0, 128}},
        {"video, straight alpha", ALLEGRO_VIDEO_BITMAP, ALLEGRO_NO_PREMULTIPLIED_ALPHA, false, {200, 100, 0, 128}},
        {"memory asked for", ALLEGRO_MEMORY_BITMAP, 0, true, {100, 50, 0, 128}},
    };
    for (const Case &c : cases) {
        al_set_new_bitmap_flags(c.new_flags);
        ALLEGRO_BITMAP *b = k_load_bitmap(dir.file("good.png").c_str(), c.load_flags);
        ASSERT_NE(b, nullptr) << c.what;
        EXPECT_EQ((al_get_bitmap_flags(b) & ALLEGRO_MEMORY_BITMAP) != 0, c.memory) << c.what;
        EXPECT_EQ(al_get_bitmap_width(b), 4) << c.what;
        EXPECT_EQ(al_get_bitmap_height(b), 2) << c.what;
        expect_near(pixel(b, 0, 0), {10, 200, 30, 255}, c.what);
        expect_near(pixel(b, 1, 0), c.half, c.what);
        EXPECT_EQ(al_get_new_bitmap_flags(), c.new_flags) << c.what;
        al_destroy_bitmap(b);
    }
    al_set_new_bitmap_flags(ALLEGRO_CONVERT_BITMAP);
    ALLEGRO_FILE *f = al_fopen(dir.file("good.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ALLEGRO_BITMAP *b = k_load_bitmap_f(f, ".png", 0);
    al_fclose(f);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(al_get_bitmap_flags(b) & ALLEGRO_MEMORY_BITMAP);
    expect_near(pixel(b, 3, 1), {10, 200, 30, 255}, "from an open file");
    al_destroy_bitmap(b);
}

}  // namespace
