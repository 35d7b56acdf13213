/* The minimap without a display: bounds clamped to 1..1024, marks outside the grid, the zoom
   steps with their cap at the configuration's 8 and the file they save (which loads back as it was
   saved), the zoom taken from the configuration, the map transform against python3
   (tests/client/data/hud_points.py), the window and its buttons, and a rebuild or a free that
   leaves nothing behind. */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "entity_test_util.h"
#include "font_suite.h"
#include "k_cwd_test_util.h"
#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_test_support.h"
#include "minimap.h"
#include "state/entity_manager.h"
#include "window_test_util.h"

namespace {

constexpr int kW = 1920, kH = 1080, kLocal = 7;

// A zoom step writes config/client.json relative to the current directory, so the fixture moves
// into a temporary directory for the length of each test and reads the saved file from there.
class Minimap : public BuiltinFontSuite {
public:
    void SetUp() override {
        // The configuration is global and the zoom steps write to it, so it is reset here. This
        // has to come before minimap_init, which takes its starting zoom from it.
        client_config_defaults(&g_client_config);
        g_client_config.minimap_zoom = 1.0f;
        std::filesystem::create_directories(dir_.file("config"));
        // Going on after a failed change of directory would let the tests write and remove the
        // configuration of the directory the run was started from.
        ASSERT_TRUE(cwd_.ok());
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        k_gui_set_display_size(gui_, kW, kH);
        entity_manager_init();
        minimap_init(&mm_);
    }
    void TearDown() override {
        // The minimap goes first, while the interface context that holds its window still exists.
        // The test of minimap_free has already called it by this point, so a second call has to be
        // harmless.
        minimap_free(&mm_);
        k_gui_destroy_ctx(&gui_);
        entity_manager_shutdown();
    }
    // A cell holds 0 or 1, so the sum is the number of explored cells. Before any bounds are set
    // the width and height are 0 and the null array is not read.
    int explored_count() const {
        int n = 0;
        for (int i = 0; i < mm_.grid_w * mm_.grid_h; ++i) n += mm_.explored[i];
        return n;
    }
    std::string saved() const { return ktest::read_file(dir_.file("config/client.json")); }

    // The order of these two members matters: the directory is made before it is entered, and
    // since members are destroyed in reverse, it is left again before it is deleted.
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    K_GUI_CTX *gui_ = nullptr;
    MinimapState mm_{};
};

TEST_F(Minimap, BoundsKeepEachSizeWithinOneTo1024AndStartUnexplored) {
    struct Case {
        int w, h, want_w, want_h;
    };
    const Case cases[] = {{0, 0, 1, 1}, {-5, 3, 1, 3}, {2000, 2000, 1024, 1024}, {1024, 1, 1024, 1}, {7, 1025, 7, 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // Bounds are set again and again on the same state with no free between, so each call must
        // replace the grid of the one before and hand out a cleared one.
        minimap_set_bounds(&mm_, c.w, c.h, -3, 9);
        EXPECT_EQ(mm_.grid_w, c.want_w);
        EXPECT_EQ(mm_.grid_h, c.want_h);
        EXPECT_EQ(mm_.origin_cx, -3);
        EXPECT_EQ(mm_.origin_cy, 9);
        ASSERT_NE(mm_.explored, nullptr);
        EXPECT_EQ(explored_count(), 0);
        // The far corner is origin plus size minus one. For the row asking for -5x3 the grid is
        // 1x3, the cell is (-3, 11) and its index is 1 * 3 - 1 = 2.
        minimap_mark_explored(&mm_, -3 + c.want_w - 1, 9 + c.want_h - 1); /* the last cell */
        EXPECT_EQ(mm_.explored[c.want_w * c.want_h - 1], 1);
    }
}

TEST_F(Minimap, MarksOutsideTheGridOrWithoutOneChangeNothing) {
    minimap_mark_explored(&mm_, 0, 0); /* no grid yet */
    EXPECT_EQ(mm_.explored, nullptr);
    minimap_set_bounds(&mm_, 5, 6, 3, 4);
    // The grid covers columns 3 to 7 and rows 4 to 9. The first four points each miss it by one
    // cell on one side, which is where a wrong comparison would show.
    for (const auto &p : std::vector<std::pair<int, int>>{{2, 4}, {8, 4}, {3, 3}, {3, 10}, {-100, -100}, {INT32_MAX, 4}})
        minimap_mark_explored(&mm_, p.first, p.second);
    EXPECT_EQ(explored_count(), 0);
    minimap_mark_explored(&mm_, 3, 4);
    minimap_mark_explored(&mm_, 7, 9);
    // Marking a cell twice leaves it at 1, so the sum below stays 2.
    minimap_mark_explored(&mm_, 7, 9);
    EXPECT_EQ(explored_count(), 2);
    EXPECT_EQ(mm_.explored[0], 1);
    EXPECT_EQ(mm_.explored[5 * 6 - 1], 1);
    /* Differences beyond an int, from the far ends of both. */
    minimap_set_bounds(&mm_, 5, 6, INT32_MAX, INT32_MIN);
    // These differences must be taken in a type wider than int. INT32_MIN minus the column origin
    // INT32_MAX is -4294967295, which would wrap to 1, a column inside the grid; INT32_MAX minus
    // the row origin INT32_MIN is 4294967295, which would wrap to -1.
    for (const auto &p : std::vector<std::pair<int, int>>{{-2, -2}, {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MAX}})
        minimap_mark_explored(&mm_, p.first, p.second);
    EXPECT_EQ(explored_count(), 0);
    minimap_mark_explored(&mm_, INT32_MAX, INT32_MIN + 5);
    // The mark lies in column 0 of row 5, so its index is 5 * 5 + 0 = 25.
    EXPECT_EQ(mm_.explored[5 * 5], 1);
    minimap_set_bounds(&mm_, 5, 6, 3, 4);
    EXPECT_EQ(explored_count(), 0) << "new bounds clear the previous map's ground";
}

TEST_F(Minimap, ZoomStepsStopAtEightAndTheSavedZoomLoadsBack) {
    // Each step multiplies by 1.5. After 7.59375 the next would be 11.390625 and is cut to 8,
    // where a further step stays.
    const float want[] = {1.5f, 2.25f, 3.375f, 5.0625f, 7.59375f, 8.0f, 8.0f};
    for (float w : want) {
        minimap_zoom_in(&mm_);
        EXPECT_FLOAT_EQ(mm_.zoom, w);
        EXPECT_FLOAT_EQ(g_client_config.minimap_zoom, w);
    }
    // The file is read into a separate record, since the global one already holds the new zoom and
    // would hide a save that failed.
    ClientConfig back;
    client_config_defaults(&back);
    ktest::LogCapture log(LOG_WARNING);
    ASSERT_EQ(client_config_load(&back, "config/client.json"), 0);
    EXPECT_FLOAT_EQ(back.minimap_zoom, 8.0f) << "a saved zoom comes back as it was saved";
    EXPECT_FALSE(log.contains("minimap_zoom")) << log.text();

    minimap_zoom_out(&mm_);
    // Zooming out divides the capped value, so it gives 5.333 and does not go back to an earlier
    // step such as 7.59375.
    EXPECT_FLOAT_EQ(mm_.zoom, 8.0f / 1.5f);
    minimap_zoom_reset(&mm_);
    EXPECT_FLOAT_EQ(mm_.zoom, 1.0f);
    // With the zoom back at 1 the file is removed, so that a new one can only come from a save.
    // Zooming out at the lower limit and resetting at 1 both change nothing.
    std::filesystem::remove(dir_.file("config/client.json"));
    minimap_zoom_out(&mm_);
    minimap_zoom_reset(&mm_);
    EXPECT_FLOAT_EQ(mm_.zoom, 1.0f);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("config/client.json"))) << "an unchanged zoom is not saved";
    // A real change, from 1 to 1.5, writes the file again, which shows that saving was still at
    // work when it was absent.
    minimap_zoom_in(&mm_);
    EXPECT_NE(saved().find("\"minimap_zoom\""), std::string::npos);
}

TEST_F(Minimap, InitTakesTheConfiguredZoomWithinOneToEight) {
    struct Case {
        float config, want;
    };
    // The last row needs its own care in the code: NaN compares false with everything, so a pair
    // of plain range comparisons would let it through.
    const Case cases[] = {{3.375f, 3.375f}, {8.0f, 8.0f}, {12.0f, 8.0f}, {16.0f, 8.0f}, {0.5f, 1.0f}, {NAN, 1.0f}};
    for (const Case &c : cases) {
        g_client_config.minimap_zoom = c.config;
        // Calling init again without a free is acceptable here because this test has created
        // neither a grid nor a window that would be lost.
        minimap_init(&mm_);
        EXPECT_FLOAT_EQ(mm_.zoom, c.want) << c.config;
        EXPECT_EQ(mm_.visible, 1);
        EXPECT_EQ(mm_.window, -1);
        EXPECT_EQ(mm_.grid_w, 0);
    }
}

TEST_F(Minimap, TheTransformAgreesWithPython) {
    // A row gives the grid's size and origin in cells, the zoom, whether a local player exists and
    // where, and the point to transform. A cell spans 32 units: with origin (2, 1) and 4x3 cells
    // the corners lie at 2 * 32 = 64 and 6 * 32 = 192 across, 32 and 128 down.
    struct Case {
        int gw, gh, ocx, ocy;
        float zoom;
        bool player;
        float px, py, tx, ty;
    };
    const Case cases[] = {
        {4, 3, 2, 1, 1.0f, true, 80, 50, 64, 32},        /* the grid's top corner: (100, 0) */
        {4, 3, 2, 1, 1.0f, true, 80, 50, 192, 32},       /* its right corner */
        {4, 3, 2, 1, 1.0f, true, 80, 50, 192.0f, 128.0f}, /* its bottom corner */
        {4, 3, 2, 1, 1.001f, true, 80, 50, 100.5f, 60.25f}, /* up to 1.001 not centred */
        {4, 3, 2, 1, 1.5f, true, 80, 50, 100.5f, 60.25f},
        {4, 3, 2, 1, 1.5f, true, 80, 50, 80, 50},          /* the player sits at the centre */
        {4, 3, 2, 1, 8.0f, true, 70.5f, 40.5f, 90, 41},
        {4, 3, 2, 1, 8.0f, false, 70.5f, 40.5f, 90, 41},   /* no player: uncentred */
        {32, 32, 0, 0, 2.25f, true, 512, 500, 530.5f, 470.5f},
        {1024, 1024, -512, -512, 3.375f, true, 10, 20, 40, -7},
    };
    std::ostringstream in;
    // The stream prints six significant digits by default, enough for the values in the table. A
    // row with more digits would reach the script rounded and be compared with a different point.
    for (const Case &c : cases)
        in << c.gw << " " << c.gh << " " << c.ocx << " " << c.ocy << " " << c.zoom << " " << (c.player ? 1 : 0) << " "
           << c.px << " " << c.py << " " << c.tx << " " << c.ty << "\n";
    // The script runs once for the whole table and answers with two numbers per row, so the loop
    // below must read them in the same order.
    std::istringstream out(ktest::run_python_script("client/data/hud_points.py", "minimap", in.str()));
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.gw << "x" << c.gh << " zoom " << c.zoom << " at " << c.tx << "," << c.ty);
        // If the output ends early the extraction leaves these as NaN, and EXPECT_NEAR fails on
        // NaN.
        double wx = NAN, wy = NAN;
        out >> wx >> wy;
        minimap_set_bounds(&mm_, c.gw, c.gh, c.ocx, c.ocy);
        // The zoom is set directly, without the stepping functions, so values such as 1.001 can be
        // tried and no file is written.
        mm_.zoom = c.zoom;
        // The entities are started afresh for each row; otherwise the player of the row before
        // would still be there in the row that wants none.
        entity_manager_shutdown();
        entity_manager_init();
        if (c.player) entity_manager_register_local(kLocal, c.px, c.py, 0);
        minimap_set_view(&mm_, kLocal, kW, kH);
        float x = NAN, y = NAN;
        minimap_map_point(&mm_, c.tx, c.ty, &x, &y);
        // The tolerance leaves room for the difference between float arithmetic here and Python's
        // doubles.
        EXPECT_NEAR(x, wx, 2e-3);
        EXPECT_NEAR(y, wy, 2e-3);
    }
}

TEST_F(Minimap, TheWindowItsButtonsAndItsPlaceAfterAResize) {
    minimap_show(&mm_, gui_, kW, kH);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, mm_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Minimap");
    // The window is 200 wide and keeps 12 from the right and bottom edges, so it starts at 1920 -
    // 212 = 1708 and 1080 - 212 = 868.
    EXPECT_FLOAT_EQ(w->x, kW - 212);
    EXPECT_FLOAT_EQ(w->y, kH - 212);
    EXPECT_FLOAT_EQ(w->w, 200);
    EXPECT_FLOAT_EQ(w->h, 200);
    EXPECT_EQ(w->z_order, K_GUI_ZORDER_FIXED);
    EXPECT_EQ(w->flags & K_GUI_WFLAG_NO_TITLEBAR, K_GUI_WFLAG_NO_TITLEBAR);
    struct Button {
        int id;
        const char *label;
        float y;
        const char *tip;
    };
    // The buttons are stacked from 2 downwards, 22 apart: 20 for the button and 2 for the gap.
    for (const Button &b : {Button{mm_.zoom_in, "+", 2, "Zoom the minimap in."},
                            Button{mm_.zoom_reset, "o", 24, "Reset the minimap to its default zoom."},
                            Button{mm_.zoom_out, "-", 46, "Zoom the minimap out."}}) {
        const K_GUI_WIDGET *wgt = k_gui_get_widget(gui_, b.id);
        ASSERT_NE(wgt, nullptr) << b.label;
        EXPECT_EQ(wintest::text_of(wgt), b.label);
        EXPECT_FLOAT_EQ(wgt->x, 2);
        EXPECT_FLOAT_EQ(wgt->y, b.y);
        EXPECT_FLOAT_EQ(wgt->w, 20);
        EXPECT_STREQ(wgt->tooltip, b.tip);
    }
    wintest::click(gui_, mm_.zoom_in);
    EXPECT_FLOAT_EQ(mm_.zoom, 1.5f);
    wintest::click(gui_, mm_.zoom_out);
    EXPECT_FLOAT_EQ(mm_.zoom, 1.0f);

    // Counted once the window exists, so an equal count after the second show proves that the old
    // window was removed.
    const int windows = wintest::window_count(gui_);
    minimap_toggle(&mm_);
    minimap_show(&mm_, gui_, kW, kH); /* a second show replaces the window, and it stays hidden */
    EXPECT_EQ(wintest::window_count(gui_), windows);
    EXPECT_FALSE(k_gui_window_is_open(gui_, mm_.window));
    minimap_toggle(&mm_);
    EXPECT_TRUE(k_gui_window_is_open(gui_, mm_.window));

    minimap_resize(&mm_, kW, kH, 1280, 720);
    // The second show replaced the window, so the pointer taken at the start of the test can no
    // longer be used.
    w = k_gui_get_window(gui_, mm_.window);
    // The distance of 12 from the edge is kept, giving 1068. Scaling the old place alone would
    // give 1708 * 1280 / 1920, about 1138.7, and push the window over the edge.
    EXPECT_FLOAT_EQ(w->x, 1280 - 212);
    EXPECT_FLOAT_EQ(w->y, 720 - 212);
    // Moved away from its corner, the window is placed in proportion to the screen: both sides
    // double, so (100, 60) becomes (200, 120).
    w->x = 100, w->y = 60;
    minimap_resize(&mm_, 1280, 720, 2560, 1440);
    EXPECT_FLOAT_EQ(w->x, 200);
    EXPECT_FLOAT_EQ(w->y, 120);
}

TEST_F(Minimap, FreeForgetsTheGridAndTheWindow) {
    minimap_show(&mm_, gui_, kW, kH);
    // A grid and a window are both present, so the checks after the free see real values being
    // cleared.
    minimap_set_bounds(&mm_, 8, 8, 0, 0);
    minimap_free(&mm_);
    EXPECT_EQ(mm_.explored, nullptr);
    EXPECT_EQ(mm_.ground, nullptr);
    EXPECT_EQ(mm_.grid_w, 0);
    EXPECT_EQ(mm_.grid_h, 0);
    EXPECT_EQ(mm_.ctx, nullptr);
    EXPECT_EQ(mm_.window, -1);
    EXPECT_EQ(minimap_is_visible(nullptr), 0);
    minimap_draw_at(&mm_, 0, 0); /* nothing to draw, and no target needed */
}

}  // namespace
