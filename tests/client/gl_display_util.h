/* For tests that draw a window into an OpenGL bitmap under Xvfb and read it back (skipped without
   DISPLAY): a fixture opening the display with the font and primitives add-ons and the built-in
   font, a picture drawn over a known background with the default blender, a pixel read back, and
   source-over blending by hand. */
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace gltest {

struct Rgb {
    int r, g, b;
};

/* By hand: source over destination with the source's alpha, rounded to the nearest level. */
inline int blended(int src, int alpha, int dst) {
    return static_cast<int>(std::lround(src * alpha / 255.0 + dst * (255 - alpha) / 255.0));
}

inline Rgb pixel(ALLEGRO_BITMAP *bmp, int x, int y) {
    unsigned char r = 0, g = 0, b = 0;
    al_unmap_rgb(al_get_pixel(bmp, x, y), &r, &g, &b);
    return {r, g, b};
}

class GlDisplayTest : public ::testing::Test {
protected:
    /* Skips without DISPLAY; a derived SetUp returns when font_ (set last) is left null. */
    void open_display(int w, int h) {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        /* Keeps Mesa's driver mapped to the end, so that leak reports can name its frames. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display_ = al_create_display(w, h);
        ASSERT_NE(display_, nullptr);
        w_ = w, h_ = h;
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        font_ = al_create_builtin_font();
        ASSERT_NE(font_, nullptr);
    }
    void close_display() {
        if (font_) al_destroy_font(font_);
        font_ = nullptr;
        if (display_) al_destroy_display(display_);
        display_ = nullptr;
    }
    /* A fresh target of the display's size cleared to the background, drawn into by draw_fn with
       the default blender; the caller destroys it. */
    ALLEGRO_BITMAP *picture(Rgb bg, const std::function<void()> &draw_fn) {
        ALLEGRO_BITMAP *target = al_create_bitmap(w_, h_);
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(target);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        al_clear_to_color(al_map_rgb(bg.r, bg.g, bg.b));
        draw_fn();
        al_restore_state(&state);
        return target;
    }

    ALLEGRO_DISPLAY *display_ = nullptr;
    ALLEGRO_FONT *font_ = nullptr;
    int w_ = 0, h_ = 0;
};

}  // namespace gltest
