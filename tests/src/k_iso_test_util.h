/* Shared by the iso engine and iso drawing tests: headless Allegro set-up, owners for maps and
   bitmaps, and the check for an argument-check line in the log. */
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <memory>
#include <string>

#include "k_iso_engine.h"
#include "k_test_support.h"

namespace kiso_test {

/* Headless Allegro: memory bitmaps and the software primitives need no display. */
class AllegroEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_primitives_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
};

struct MapDeleter {
    void operator()(ISO_MAP *map) const { iso_map_free(&map); }
};
using MapPtr = std::unique_ptr<ISO_MAP, MapDeleter>;

struct BitmapDeleter {
    void operator()(ALLEGRO_BITMAP *bmp) const { al_destroy_bitmap(bmp); }
};
using BitmapPtr = std::unique_ptr<ALLEGRO_BITMAP, BitmapDeleter>;

inline bool logged_check(const ktest::LogCapture &log, const std::string &expression) {
    return log.contains("if( !(" + expression + ") ) assert at line ");
}

}  // namespace kiso_test
