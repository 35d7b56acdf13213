/* Shared by the animation and atlas tests: headless Allegro with the image add-on, PNG files
   written by python3 with zlib and struct alone (tests/src/data/png_ref.py), and a memory canvas
   read back pixel by pixel. */
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "k_test_support.h"

namespace kpng_test {

/* Memory bitmaps by default. With a DISPLAY, Mesa's driver is kept loaded so that LeakSanitizer
   can match its allocations. */
class AllegroEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (getenv("DISPLAY")) dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
};

struct Rgb {
    int r, g, b;
};

inline std::string png_script() { return ktest::python3() + " '" + ktest::test_dir() + "/src/data/png_ref.py'"; }

/* Writes a cols x rows grid of cw x ch cells, one opaque colour each, to path; the colour of
   every cell by its row-major index. */
inline std::map<int, Rgb> cells_png(const std::string &path, int cols, int rows, int cw, int ch) {
    std::vector<std::string> lines;
    EXPECT_TRUE(ktest::command_lines(png_script() + " cells '" + path + "' " + std::to_string(cols) + " " +
                                         std::to_string(rows) + " " + std::to_string(cw) + " " + std::to_string(ch),
                                     &lines));
    std::map<int, Rgb> colours;
    for (const std::string &line : lines) {
        int i;
        Rgb c;
        if (sscanf(line.c_str(), "%d %d %d %d", &i, &c.r, &c.g, &c.b) == 4) colours[i] = c;
    }
    return colours;
}

/* The bytes of a w x h grey (128) PNG. */
inline std::string gray_png(int w, int h) {
    ktest::TempDir dir;
    EXPECT_EQ(ktest::run_command(png_script() + " gray '" + dir.file("g.png") + "' " + std::to_string(w) + " " +
                                 std::to_string(h)),
              0);
    return ktest::read_file(dir.file("g.png"));
}

/* A black memory bitmap made the target; the previous target comes back at the end. */
struct Canvas {
    ALLEGRO_BITMAP *bmp;
    ALLEGRO_BITMAP *old;
    Canvas(int w, int h) : bmp(al_create_bitmap(w, h)), old(al_get_target_bitmap()) {
        al_set_target_bitmap(bmp);
        al_clear_to_color(al_map_rgb(0, 0, 0));
    }
    ~Canvas() {
        al_set_target_bitmap(old);
        al_destroy_bitmap(bmp);
    }
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;
    Rgb at(int x, int y) const {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(bmp, x, y), &r, &g, &b);
        return {r, g, b};
    }
};

/* Software and GL drawing may differ by one per channel. */
inline void expect_rgb(const Rgb &got, const Rgb &want, const std::string &where) {
    EXPECT_NEAR(got.r, want.r, 1) << where;
    EXPECT_NEAR(got.g, want.g, 1) << where;
    EXPECT_NEAR(got.b, want.b, 1) << where;
}

}  // namespace kpng_test
