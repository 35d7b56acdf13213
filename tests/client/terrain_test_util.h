/* For the terrain and world drawing tests: Allegro with the image add-on, a scratch asset package
   as the working directory, and writers of solid tiles and sprite strips into it. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "asset_resolve.h"
#include "k_cwd_test_util.h"
#include "k_iso_engine.h"
#include "k_test_support.h"
#include "map_renderer_test_util.h"

namespace rtest {

class AllegroImageEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
};

inline void make_dirs(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
}

/* A tile_w x tile_h picture of one colour, masked to its diamond unless full, saved under
   assets/<rel> of the working directory. */
inline void write_tile(const std::string &rel, ALLEGRO_COLOR colour, int w = 66, int h = 34, bool diamond = true) {
    const std::string path = "assets/" + rel;
    make_dirs(path);
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    al_set_new_bitmap_flags(flags);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    al_clear_to_color(colour);
    al_restore_state(&state);
    if (diamond) iso_mask_tile_to_diamond(b, 66, 34);
    EXPECT_TRUE(al_save_bitmap(path.c_str(), b)) << path;
    al_destroy_bitmap(b);
}

/* A strip of frames (each frame_w x frame_h, frame k in its own colour) with its frame file:
   anchor (ax, ay), draw offset 0, the given durations. */
inline void write_strip(const std::string &rel_base, int frame_w, int frame_h, const std::vector<int> &durations,
                        int ax = 10, int ay = 20) {
    const int n = (int)durations.size();
    const std::string base = "assets/" + rel_base;
    make_dirs(base);
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *b = al_create_bitmap(frame_w * n, frame_h);
    al_set_new_bitmap_flags(flags);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    for (int k = 0; k < n; ++k)
        al_draw_filled_rectangle((float)(k * frame_w), 0, (float)((k + 1) * frame_w), (float)frame_h,
                                 al_map_rgb(40 + 50 * k, 200 - 30 * k, 90));
    al_restore_state(&state);
    EXPECT_TRUE(al_save_bitmap((base + ".png").c_str(), b));
    al_destroy_bitmap(b);
    std::string txt = "211282\n" + std::to_string(frame_w) + " " + std::to_string(frame_h) + " " + std::to_string(n - 1) + "\n";
    for (int d : durations) txt += std::to_string(ax) + " " + std::to_string(ay) + " 0 0 " + std::to_string(d) + "\n";
    ktest::write_file(base + ".txt", txt);
}

/* A meta over the scratch package: its ground and overlay assets as given ("" leaves a slot
   without a picture). */
inline MapMeta meta_with(const std::vector<std::string> &ground, const std::vector<std::string> &overlay) {
    MapMeta m = wide_meta();
    m.ground_count = (int)ground.size();
    for (size_t i = 0; i < ground.size(); ++i) {
        snprintf(m.ground[i].name, sizeof m.ground[i].name, "g%zu", i);
        snprintf(m.ground[i].asset, sizeof m.ground[i].asset, "%s", ground[i].c_str());
        m.ground[i].blocking = (int)i % 2;
    }
    m.overlay_count = (int)overlay.size();
    for (size_t i = 0; i < overlay.size(); ++i)
        snprintf(m.overlay[i].asset, sizeof m.overlay[i].asset, "%s", overlay[i].c_str());
    return m;
}

/* The renderer reset, in a scratch package directory that the resolver reads. */
class TerrainTest : public RendererTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        asset_resolve_init(nullptr);
        RendererTest::SetUp();
        map_renderer_clear_sprite_cache();
    }
    void TearDown() override {
        map_renderer_clear_sprite_cache();
        RendererTest::TearDown();
    }
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
};

inline ALLEGRO_COLOR pixel(ALLEGRO_BITMAP *b, int x, int y) { return al_get_pixel(b, x, y); }

inline bool near_rgba(ALLEGRO_COLOR c, int r, int g, int b, int a, int tol = 1) {
    unsigned char cr, cg, cb, ca;
    al_unmap_rgba(c, &cr, &cg, &cb, &ca);
    return abs(cr - r) <= tol && abs(cg - g) <= tol && abs(cb - b) <= tol && abs(ca - a) <= tol;
}

inline std::string rgba_text(ALLEGRO_COLOR c) {
    unsigned char r, g, b, a;
    al_unmap_rgba(c, &r, &g, &b, &a);
    return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "," + std::to_string(a);
}

}  // namespace rtest
