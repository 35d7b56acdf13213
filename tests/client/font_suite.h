/* The base of the client's screen tests: Allegro with its font add-on started once per suite, and
   the built-in font every screen context of the suite is made with. */
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

class BuiltinFontSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        font_ = al_create_builtin_font();
        ASSERT_NE(font_, nullptr);
    }
    static void TearDownTestSuite() {
        al_destroy_font(font_);
        font_ = nullptr;
    }
    static inline ALLEGRO_FONT *font_ = nullptr;
};
