/* A small OpenGL display for the tests of the world buffer's passes (skipped without DISPLAY),
   with helpers that read a video bitmap back exactly as OpenGL holds it. */
#pragma once

#define ALLEGRO_UNSTABLE
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "config.h"

namespace gltest {

class AllegroEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_TRUE(al_init_primitives_addon());
    }
};

/* Opens a 320 x 200 OpenGL display in SetUp and creates video bitmaps while it lives; the
   configuration starts from its defaults. */
class GlTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_config_defaults(&g_client_config);
        if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        /* Keeps Mesa's driver mapped to the end, so that leak reports can name its frames. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display_ = al_create_display(320, 200);
        ASSERT_NE(display_, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY);
    }
    void TearDown() override {
        for (ALLEGRO_BITMAP *b : owned_) al_destroy_bitmap(b);
        owned_.clear();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        if (display_) al_destroy_display(display_);
        display_ = nullptr;
        client_config_defaults(&g_client_config);
    }
    /* A video bitmap destroyed with the test (before the display). */
    ALLEGRO_BITMAP *bitmap(int w, int h) {
        ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
        EXPECT_NE(b, nullptr);
        if (b) owned_.push_back(b);
        return b;
    }
    ALLEGRO_DISPLAY *display_ = nullptr;
    std::vector<ALLEGRO_BITMAP *> owned_;
};

/* The bitmap's pixels top-down as bytes r, g, b, a (a lock reads the stored bytes as they are:
   an sRGB texture gives its encoded values). */
inline std::vector<unsigned char> read_rgba(ALLEGRO_BITMAP *b) {
    const int w = al_get_bitmap_width(b), h = al_get_bitmap_height(b);
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
    ALLEGRO_LOCKED_REGION *r = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!r) return {};
    for (int y = 0; y < h; ++y)
        std::copy_n(static_cast<const unsigned char *>(r->data) + static_cast<ptrdiff_t>(y) * r->pitch,
                    static_cast<size_t>(w) * 4, out.data() + static_cast<size_t>(y) * w * 4);
    al_unlock_bitmap(b);
    return out;
}
inline const unsigned char *at(const std::vector<unsigned char> &px, int w, int x, int y) {
    return px.data() + (static_cast<size_t>(y) * w + x) * 4;
}

inline GLint internal_format(ALLEGRO_BITMAP *b) {
    glBindTexture(GL_TEXTURE_2D, al_get_opengl_texture(b));
    GLint format = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    return format;
}

}  // namespace gltest
