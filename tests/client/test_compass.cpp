/* Quest compass: the arrow sizes against python3's reading of the arrow rules, the target
   sync's cap and replacement, the ring and arrows read back from a memory bitmap, the window. */
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <utility>
#include <sstream>

#include "compass.h"
#include "config.h"
#include "font_suite.h"
#include "k_gui.h"
#include "k_test_support.h"
#include "map_renderer_test_util.h"
#include "profile.h"

namespace {

// Checks the quest compass from four sides: the arrow size function on its own, the target list as
// unpacked from a server message, the pixels and draw calls of a finished frame, and the GUI
// window that carries it. SetUp gives the shared state_ known limits and a known player position,
// sync() feeds it targets through the real message handler, draw() renders it, and px() and draws_
// tell what came out. px() needs a draw() before it, because the bitmap is made there. The limits
// live in the global g_client_config, so SetUp writes them before compass_init and TearDown puts
// the defaults back for later tests.
class Compass : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(al_init_primitives_addon());
        client_config_defaults(&g_client_config);
        g_client_config.compass_visible = 1;
        g_client_config.compass_diameter_px = 64;
        g_client_config.compass_hide_radius_tiles = 8;
        g_client_config.compass_shrink_start_tiles = 32;
        g_client_config.compass_max_arrow_distance_tiles = 80;
        compass_init(&state_, nullptr, 320, 200);
        // The middle of tile (100, 100), so the distances in the tests below are simply the
        // target's tile minus 100.
        compass_set_player(&state_, "village", 100.5f, 100.5f);
    }
    void TearDown() override {
        if (target_) al_destroy_bitmap(target_);
        if (gui_) k_gui_destroy_ctx(&gui_);
        client_config_defaults(&g_client_config);
    }
    struct T {
        std::string map;
        int x, y, radius, colour;
    };
    // Packs the targets in the order the handler reads them: the count, then key, label, map, x,
    // y, radius and colour for each. A count of zero or more is sent as it stands, even when it
    // disagrees with the records that follow; a negative one stands for the size of the list.
    void sync(const std::vector<T> &targets, int count = -1) {
        rtest::Msg m;
        m.i(count < 0 ? static_cast<int>(targets.size()) : count);
        int n = 0;
        for (const T &t : targets) {
            m.s("quest_" + std::to_string(n)).s("label " + std::to_string(n)).s(t.map);
            m.i(t.x).i(t.y).i(t.radius).i(t.colour);
            ++n;
        }
        compass_handle_target_sync(&state_, m.m);
    }
    /* Draws the compass over opaque black into a memory bitmap and reads pixel (x, y) as bytes. */
    void draw() {
        // Made at the first draw and kept for the rest of the test. A memory bitmap can be drawn
        // to and read back without a display.
        if (!target_) {
            al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
            target_ = al_create_bitmap(320, 200);
        }
        ASSERT_NE(target_, nullptr);
        al_set_target_bitmap(target_);
        // Wipes the previous frame, so a pixel left black was not painted by this draw.
        al_clear_to_color(al_map_rgb(0, 0, 0));
        // g_draw_calls is a running total, so the count for this frame is the difference taken
        // around compass_draw.
        draws_ = g_draw_calls;
        compass_draw(state_.window, &state_);
        draws_ = g_draw_calls - draws_;
    }
    std::array<int, 3> px(int x, int y) {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(target_, x, y), &r, &g, &b);
        return {r, g, b};
    }
    /* The ring's centre without a window: (320 - 64 - 12 + 32, (200 - 64) / 2 + 32). */
    static constexpr int kCx = 276, kCy = 100;

    CompassState state_{};
    ALLEGRO_BITMAP *target_ = nullptr;
    K_GUI_CTX *gui_ = nullptr;
    int32_t draws_ = 0;
};

using Rgb = std::array<int, 3>;
// Compares channel by channel; the tolerance leaves room for the rounding of blended colours, and
// 0 demands the exact colour.
void expect_near(const Rgb &got, const Rgb &want, int tolerance, const char *what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

// Writes every case as a line of text to the Python script, then reads back one size and alpha
// pair per line in the same order, so cases must not be reordered between the two loops. A case
// holds distance, target radius, e (the ring's half width in pixels), then the hide, shrink start
// and maximum distance limits.
TEST_F(Compass, ArrowSizesMatchPythonsReadingOfTheRules) {
    std::ostringstream in;
    std::vector<std::array<float, 6>> cases;
    /* The named cases first, then a grid over distances, radii and limit orders. */
    const std::array<float, 6> named[] = {{20, 8, 32, 8, 32, 80},   {50, 8, 32, 8, 32, 80},  {100, 8, 32, 8, 32, 80},
                                          {41, 40, 16, 40, 32, 30}, {41.5f, 40, 16, 40, 32, 30}, {42.5f, 40, 16, 40, 32, 30},
                                          {12.5f, 12, 32, 8, 32, 80}, {32, 8, 32, 8, 32, 80}, {80, 8, 32, 8, 32, 80},
                                          {80.01f, 8, 32, 8, 32, 80}, {9, 8, 32, 8, 8, 8}};
    for (const auto &c : named) cases.push_back(c);
    for (float dist : {0.5f, 9.f, 17.25f, 31.9f, 33.f, 60.f, 95.5f, 400.f})
        for (float r : {1.f, 8.f, 12.f})
            for (float e : {16.f, 32.f, 50.f})
                for (auto lim : {std::array<int, 3>{8, 32, 80}, {1, 2, 3}, {40, 32, 20}, {5, 5, 5}, {0, 0, 0}})
                    cases.push_back({dist, r, e, float(lim[0]), float(lim[1]), float(lim[2])});
    for (const auto &c : cases) in << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << int(c[3]) << ' ' << int(c[4]) << ' ' << int(c[5]) << '\n';
    std::istringstream out(ktest::run_python_script("client/data/compass_ref.py", "", in.str()));
    for (const auto &c : cases) {
        double want_size = -1, want_alpha = -1;
        // Stops at the first missing figure, so a script that fails or prints too little cannot
        // pass.
        ASSERT_TRUE(out >> want_size >> want_alpha);
        float alpha = -1;
        const float size = compass_arrow_size(c[0], c[1], c[2], int(c[3]), int(c[4]), int(c[5]), &alpha);
        // The tolerance is relative for sizes above 1 and a flat 1e-4 below that, since Python
        // works in doubles from the printed decimals and the compass in floats.
        EXPECT_NEAR(size, want_size, 1e-4 * std::max(1.0, want_size))
            << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << ' ' << c[4] << ' ' << c[5];
        EXPECT_FLOAT_EQ(alpha, static_cast<float>(want_alpha)) << c[0] << ' ' << c[3] << ' ' << c[4] << ' ' << c[5];
    }
    /* The named cases' figures stated outright. */
    float a = 0;
    // Halfway between hide 8 and shrink start 32: (20 - 8) / (32 - 8) = 0.5, and 0.2 + 0.5 * 0.25
    // = 0.325 of e.
    EXPECT_FLOAT_EQ(compass_arrow_size(20, 8, 32, 8, 32, 80, &a), 0.325f * 32);
    EXPECT_FLOAT_EQ(compass_arrow_size(50, 8, 32, 8, 32, 80, &a), 0.45f * 32);
    EXPECT_FLOAT_EQ(a, 1.0f);
    // Beyond the maximum of 80 the size stays at its full 0.45 e; only the alpha drops.
    EXPECT_FLOAT_EQ(compass_arrow_size(100, 8, 32, 8, 32, 80, &a), 0.45f * 32);
    EXPECT_FLOAT_EQ(a, 0.6f);
    /* hide 40 over shrink 32: shrinking runs to 41, full alpha to 42. */
    EXPECT_FLOAT_EQ(compass_arrow_size(41, 40, 32, 40, 32, 30, &a), 0.2f * 32 + 1.0f * 0.25f * 32);
    compass_arrow_size(42, 40, 32, 40, 32, 30, &a);
    EXPECT_FLOAT_EQ(a, 1.0f);
    compass_arrow_size(42.01f, 40, 32, 40, 32, 30, &a);
    EXPECT_FLOAT_EQ(a, 0.6f);
    // The alpha pointer is optional; the size is the same without it.
    EXPECT_FLOAT_EQ(compass_arrow_size(20, 8, 32, 8, 32, 80, nullptr), 0.325f * 32);
}

TEST_F(Compass, TheSyncCapsAtSixteenAndReplacesTheList) {
    std::vector<T> many;
    // x, y, radius and colour follow different patterns, so fields read in the wrong order would
    // show up in the comparison below.
    for (int i = 0; i < 20; ++i) many.push_back({"village", i, 2 * i, i % 3, i % 8});
    {
        ktest::LogCapture log(LOG_DEBUG);
        sync(many);
        EXPECT_TRUE(log.contains("compass: server pushed 20 targets, capping at 16"));
        EXPECT_TRUE(log.contains("compass: 16 target(s) synced"));
    }
    ASSERT_EQ(state_.target_count, 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_STREQ(state_.targets[i].quest_key, ("quest_" + std::to_string(i)).c_str());
        EXPECT_STREQ(state_.targets[i].label, ("label " + std::to_string(i)).c_str());
        EXPECT_STREQ(state_.targets[i].map, "village");
        EXPECT_EQ(state_.targets[i].tile_x, i);
        EXPECT_EQ(state_.targets[i].tile_y, 2 * i);
        EXPECT_EQ(state_.targets[i].radius, i % 3);
        EXPECT_EQ(state_.targets[i].colour, i % 8);
    }
    sync({{"cave", 1, 2, 3, 4}});
    ASSERT_EQ(state_.target_count, 1);
    EXPECT_STREQ(state_.targets[0].map, "cave");
    sync({}, 0);
    EXPECT_EQ(state_.target_count, 0);
    sync({}, -5);
    EXPECT_EQ(state_.target_count, 0);
    /* A long map id keeps 63 characters; fields not sent stay empty. */
    const std::string longname(100, 'm');
    sync({{longname, 1, 2, 3, 4}});
    EXPECT_EQ(std::string(state_.targets[0].map), longname.substr(0, 63));
    sync({}, 2);
    ASSERT_EQ(state_.target_count, 2);
    // The first sync filled this slot with "village" and tile 1, so empty values here show that
    // nothing old remains when a record is missing.
    EXPECT_STREQ(state_.targets[1].map, "");
    EXPECT_EQ(state_.targets[1].tile_x, 0);
}

TEST_F(Compass, TheRingTurnsGreenOnlyInsideACountedTargetsRadius) {
    /* Nothing at all without targets, not even the ring. */
    draw();
    EXPECT_EQ(draws_, 0);
    // This sample point lies about 14 pixels from the centre, below and to the left, clear of an
    // arrow pointing east, so it shows the ring's fill alone.
    expect_near(px(kCx - 10, kCy + 10), {0, 0, 0}, 0, "empty");
    /* 8 tiles east with radius 0 and hide 8: reached, no arrow. */
    sync({{"village", 108, 100, 0, 3}});
    draw();
    // Six calls make up the ring by itself; an arrow adds two, which gives the 8 expected further
    // down.
    EXPECT_EQ(draws_, 6);
    expect_near(px(kCx - 10, kCy + 10), {40, 90, 50}, 1, "reached fill");
    // 22 pixels out is where an east arrow would be, so the fill colour here means none was drawn.
    expect_near(px(kCx + 22, kCy), {40, 90, 50}, 1, "no arrow");
    /* The same place on another map: not counted, the ring stays dark and draws no arrow. */
    sync({{"cave", 108, 100, 0, 3}});
    draw();
    EXPECT_EQ(draws_, 6);
    expect_near(px(kCx - 10, kCy + 10), {20, 20, 30}, 1, "other map");
    /* Radius 12 over hide 8: 11 tiles away counts as reached, 13 does not. */
    sync({{"village", 111, 100, 12, 0}});
    draw();
    expect_near(px(kCx - 10, kCy + 10), {40, 90, 50}, 1, "radius 12 at 11");
    sync({{"village", 113, 100, 12, 0}});
    draw();
    expect_near(px(kCx - 10, kCy + 10), {20, 20, 30}, 1, "radius 12 at 13");
    EXPECT_EQ(draws_, 8);
    /* Back to an empty list: nothing again. */
    sync({}, 0);
    draw();
    EXPECT_EQ(draws_, 0);
}

TEST_F(Compass, ArrowsPointAtTheirTargetsInThePaletteColourAndFadeFarOff) {
    /* 50 tiles east in colour 9 (palette entry 0): size 0.45 e = 14.4 from 13.6 to 28 pixels out. */
    sync({{"village", 150, 100, 0, 9}});
    draw();
    EXPECT_EQ(draws_, 8);
    expect_near(px(kCx + 22, kCy), {255, 90, 90}, 1, "east arrow");
    expect_near(px(kCx - 22, kCy), {20, 20, 30}, 1, "nothing west");
    /* 50 tiles south (map y down) in colour 4. */
    sync({{"village", 100, 150, 0, 4}});
    draw();
    expect_near(px(kCx, kCy + 22), {60, 200, 230}, 1, "south arrow");
    expect_near(px(kCx + 22, kCy), {20, 20, 30}, 1, "nothing east");
    /* 100 tiles west: 0.6 of the colour, alpha included, over the ring's (20, 20, 30). */
    sync({{"village", 0, 100, 0, 0}});
    draw();
    const double j = 0.6;
    // Works out to (161, 62, 66): for red, 255 * 0.6 + 20 * 0.4 = 161. Adding 0.5 makes the cast
    // round to nearest.
    expect_near(px(kCx - 23, kCy), {int(255 * j + 20 * (1 - j) + 0.5), int(90 * j + 20 * (1 - j) + 0.5), int(90 * j + 30 * (1 - j) + 0.5)},
                2, "faded west arrow");
    /* A font adds the north letter. */
    state_.font = font_;
    draw();
    // Six for the ring, two for the arrow and one for the letter.
    EXPECT_EQ(draws_, 9);
    /* Hidden: nothing. */
    compass_toggle(&state_);
    draw();
    EXPECT_EQ(draws_, 0);
}

TEST_F(Compass, TheWindowSitsAtTheRightEdgeFollowsResizesAndToggles) {
    gui_ = k_gui_new_ctx(font_);
    ASSERT_NE(gui_, nullptr);
    compass_show(&state_, gui_, 1920, 1080);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, state_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Quest Compass");
    // Diameter 64 and a margin of 12 put the left edge at 1844; the window is centred vertically,
    // at 508.
    EXPECT_FLOAT_EQ(w->x, 1920 - 64 - 12);
    EXPECT_FLOAT_EQ(w->y, (1080 - 64) / 2.0f);
    EXPECT_FLOAT_EQ(w->w, 64);
    EXPECT_TRUE(w->flags & K_GUI_WFLAG_NO_TITLEBAR);
    EXPECT_EQ(w->z_order, K_GUI_ZORDER_FIXED);
    EXPECT_TRUE(k_gui_window_is_open(gui_, state_.window));
    compass_resize(&state_, 1920, 1080, 1280, 720);
    EXPECT_FLOAT_EQ(w->x, 1280 - 64 - 12);
    EXPECT_FLOAT_EQ(w->y, (720 - 64) / 2.0f);
    /* The ring follows the window. */
    sync({{"village", 150, 100, 0, 9}});
    // Moves the window directly, so the ring's centre should be at (42, 52). Placement from the
    // display size alone would put it at (276, 100) instead.
    w->x = 10, w->y = 20;
    state_.display_w = 320, state_.display_h = 200;
    draw();
    expect_near(px(10 + 32 + 22, 20 + 32), {255, 90, 90}, 1, "arrow at the window");
    // One toggle must change both the GUI window and the compass's own visible flag, and the next
    // must reopen the window.
    compass_toggle(&state_);
    EXPECT_FALSE(k_gui_window_is_open(gui_, state_.window));
    EXPECT_EQ(compass_is_visible(&state_), 0);
    compass_toggle(&state_);
    EXPECT_TRUE(k_gui_window_is_open(gui_, state_.window));
    /* compass_visible 0: built closed. A small diameter still gives a 32-pixel window. */
    g_client_config.compass_visible = 0;
    // Both settings are changed before the second compass is initialised and shown, so that they
    // apply to it.
    g_client_config.compass_diameter_px = 20;
    CompassState other;
    compass_init(&other, nullptr, 640, 480);
    compass_show(&other, gui_, 640, 480);
    EXPECT_FALSE(k_gui_window_is_open(gui_, other.window));
    EXPECT_FLOAT_EQ(k_gui_get_window(gui_, other.window)->w, 32);
    compass_clear(&other);
    EXPECT_EQ(other.window, -1);
    EXPECT_EQ(other.target_count, 0);
}

TEST_F(Compass, TheWindowOfAnEmptyCompassDrawsNothing) {
    gui_ = k_gui_new_ctx(font_);
    ASSERT_NE(gui_, nullptr);
    // With a 320 by 200 display the window covers x 244 to 307 and y 68 to 131, wholly inside the
    // bitmap, so each pixel read below exists.
    compass_show(&state_, gui_, 320, 200);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, state_.window);
    ASSERT_NE(w, nullptr);
    draw(); /* makes the bitmap; the compass alone draws nothing without targets */
    al_clear_to_color(al_map_rgb(0, 0, 0));
    k_gui_draw(gui_);
    const int x0 = static_cast<int>(w->x), y0 = static_cast<int>(w->y), s = static_cast<int>(w->w);
    // Walks the top and bottom rows, the left and right columns and the middle row together. A
    // frame or background painted by the GUI itself would break the exact black.
    for (int d = 0; d < s; ++d)
        for (const auto &[x, y] : {std::pair{x0 + d, y0}, {x0 + d, y0 + s - 1}, {x0, y0 + d}, {x0 + s - 1, y0 + d},
                                   {x0 + d, y0 + s / 2}})
            expect_near(px(x, y), {0, 0, 0}, 0, "window edge or body");
}

}  // namespace
