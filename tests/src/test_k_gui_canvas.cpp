/* Display size, the letterboxed virtual canvas, adaptive resizing by window policies, window
   rectangles by axes, shape mode and the DPI scale rule. Runs without a display. */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "k_gui_canvas.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

using kgui_test::Ctx;

// Only the initialiser's side effect matters: it registers the environment during static
// initialisation, so it is in place before the tests run. GoogleTest takes ownership of the
// object, so nothing here may delete it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);

struct Rect {
    float x, y, w, h;
};

// Returns a copy, so a rectangle already read does not follow later resizes. The lookup result is
// dereferenced unchecked, so the id must name an existing window.
Rect window_rect(K_GUI_CTX *ctx, int id) {
    const K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
    return {w->x, w->y, w->w, w->h};
}

// Widget rectangles are relative to their window: a window that only moves leaves these numbers
// unchanged.
Rect widget_rect(K_GUI_CTX *ctx, int id) {
    const K_GUI_WIDGET *w = k_gui_get_widget(ctx, id);
    return {w->x, w->y, w->w, w->h};
}

// Uses EXPECT rather than ASSERT so that a mismatch reports all four fields. Failures point at
// this helper's lines, so the text in what has to tell which call was wrong.
void expect_rect(const Rect &got, const Rect &want, const char *what) {
    EXPECT_FLOAT_EQ(got.x, want.x) << what;
    EXPECT_FLOAT_EQ(got.y, want.y) << what;
    EXPECT_FLOAT_EQ(got.w, want.w) << what;
    EXPECT_FLOAT_EQ(got.h, want.h) << what;
}

TEST(GuiCanvas, VirtualCanvasOnAWiderDisplayIsScaledAndCentred) {
    Ctx ctx;
    k_gui_set_display_size(ctx, 1920, 1200);
    k_gui_set_virtual_size(ctx, 1280, 720);
    // The smaller ratio wins: 1920 / 1280 = 1.5 against 1200 / 720 = 1.67. The canvas is then 1080
    // high, and the 120 spare rows split into bars of 60.
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1.5f);
    EXPECT_FLOAT_EQ(ctx->virtual_off_x, 0);
    EXPECT_FLOAT_EQ(ctx->virtual_off_y, 60);
    float vx = 0, vy = 0;
    // The offset comes off before the division: (960 - 0) / 1.5 = 640 and (660 - 60) / 1.5 = 400.
    k_gui_screen_to_virtual(ctx, 960, 660, &vx, &vy);
    EXPECT_FLOAT_EQ(vx, 640);
    EXPECT_FLOAT_EQ(vy, 400);
    k_gui_screen_to_virtual(ctx, 1, 2, nullptr, nullptr); /* NULL outputs are skipped */

    /* A display resize recomputes the transform. */
    k_gui_set_display_size(ctx, 640, 720);
    // Now the width limits: 640 / 1280 = 0.5 against 720 / 720 = 1. The canvas is 360 high,
    // leaving (720 - 360) / 2 = 180 above it.
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 0.5f);
    EXPECT_FLOAT_EQ(ctx->virtual_off_y, 180);

    // The plain ratio would be 0.5 / 100 = 0.005, but 0.01 is expected, so a tiny display meets a
    // lower bound and the scale stays above zero for the inverse mapping.
    k_gui_set_display_size(ctx, 0.5f, 0.5f);
    k_gui_set_virtual_size(ctx, 100, 100);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 0.01f);
}

TEST(GuiCanvas, RandomCanvasesMapToACentredRectangleWithOnePairOfBarsZero) {
    Ctx ctx;
    // The fixed seed makes a failing canvas come up again on the next run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> size(50, 4000);
    for (int i = 0; i < 2000; i++) {
        const float vw = size(rng), vh = size(rng), dw = size(rng), dh = size(rng);
        k_gui_set_display_size(ctx, dw, dh);
        k_gui_set_virtual_size(ctx, vw, vh);
        const float s = ctx->virtual_scale, ox = ctx->virtual_off_x, oy = ctx->virtual_off_y;
        // The tolerance grows with the display because float rounding does: 0.05 pixels for a side
        // of 50, 4 pixels for one of 4000.
        const float eps = 1e-3f * std::max(dw, dh);
        /* The virtual corners land on a rectangle centred in the display that touches two sides. */
        const float left = ox, right = ox + vw * s, top = oy, bottom = oy + vh * s;
        EXPECT_NEAR(left, dw - right, eps);
        EXPECT_NEAR(top, dh - bottom, eps);
        // Centring alone would also hold if the larger ratio were chosen, with the canvas
        // overhanging the display. Offsets that are not negative rule that out.
        EXPECT_GE(std::min(left, top), -eps);
        EXPECT_LT(std::min(std::fabs(left), std::fabs(top)), eps) << "one pair of bars is 0";
        /* Mapping back inverts it. */
        const float px = vw * 0.3f, py = vh * 0.8f;
        float bx = 0, by = 0;
        k_gui_screen_to_virtual(ctx, ox + px * s, oy + py * s, &bx, &by);
        EXPECT_NEAR(bx, px, 1e-3f * vw);
        EXPECT_NEAR(by, py, 1e-3f * vh);
    }
}

TEST(GuiCanvas, VirtualSizeNeedsBothDimensions) {
    Ctx ctx;
    k_gui_set_display_size(ctx, 1000, 1000);
    // min(1000 / 500, 1000 / 250) = 2, the scale that must survive the rejected call below.
    k_gui_set_virtual_size(ctx, 500, 250);
    {
        ktest::LogCapture log(LOG_ERR);
        k_gui_set_virtual_size(ctx, 800, 0);
        EXPECT_TRUE(log.contains("k_gui_set_virtual_size: both dimensions must be > 0 (got w=800.0, h=0.0); "
                                 "virtual canvas not changed"));
    }
    // The rejected call changes nothing at all: even its valid width of 800 is not stored.
    EXPECT_EQ(ctx->virtual_w, 500);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 2);
    // Zero for both dimensions is accepted, unlike a single zero, and turns the canvas off. Screen
    // and virtual coordinates are then the same.
    k_gui_set_virtual_size(ctx, 0, 0);
    EXPECT_EQ(ctx->virtual_w, 0);
    EXPECT_FLOAT_EQ(ctx->virtual_scale, 1);
    EXPECT_FLOAT_EQ(ctx->virtual_off_x + ctx->virtual_off_y, 0);
    float vx, vy;
    k_gui_screen_to_virtual(ctx, 33, 44, &vx, &vy);
    EXPECT_EQ(vx, 33);
    EXPECT_EQ(vy, 44);
}

TEST(GuiCanvas, AdaptiveResizeFollowsEachWindowsPolicy) {
    Ctx ctx;
    k_gui_set_display_size(ctx, 800, 600);
    const int scaled = k_gui_add_window(ctx, "scaled", 100, 50, 400, 300);
    const int moved = k_gui_add_window(ctx, "moved", 100, 50, 400, 300);
    const int kept = k_gui_add_window(ctx, "kept", 100, 50, 400, 300);
    const int btn = k_gui_add_button(ctx, scaled, "b", 10, 20, 100, 30, 0, nullptr, nullptr);
    const int moved_btn = k_gui_add_button(ctx, moved, "b", 10, 20, 100, 30, 0, nullptr, nullptr);
    k_gui_window_set_resize_policy(ctx, scaled, K_GUI_RESIZE_POLICY_SCALE);
    k_gui_window_set_resize_policy(ctx, moved, K_GUI_RESIZE_POLICY_MOVE);
    // The display size at the switch becomes the reference, here 800 x 600, so the resize to 1600
    // x 1200 below means a factor of 2 on both axes.
    k_gui_set_resize_mode(ctx, K_GUI_RESIZE_MODE_ADAPTIVE);
    EXPECT_EQ(k_gui_get_resize_mode(ctx), K_GUI_RESIZE_MODE_ADAPTIVE);
    EXPECT_EQ(k_gui_window_get_resize_policy(ctx, scaled), K_GUI_RESIZE_POLICY_SCALE);

    k_gui_set_display_size(ctx, 1600, 1200);
    expect_rect(window_rect(ctx, scaled), {200, 100, 800, 600}, "policy 2");
    expect_rect(widget_rect(ctx, btn), {20, 40, 200, 60}, "widget of policy 2");
    // Only the position follows the display: 100 / 800 of 1600 is 200, while the size and the
    // widgets inside stay as they were.
    expect_rect(window_rect(ctx, moved), {200, 100, 400, 300}, "policy 1");
    expect_rect(widget_rect(ctx, moved_btn), {10, 20, 100, 30}, "widget of policy 1");
    // This window was never given a policy, so the default applies and the resize leaves it alone.
    expect_rect(window_rect(ctx, kept), {100, 50, 400, 300}, "policy 0");

    /* Back to the reference size: every rectangle as it was. */
    k_gui_set_display_size(ctx, 800, 600);
    expect_rect(window_rect(ctx, scaled), {100, 50, 400, 300}, "policy 2 back");
    expect_rect(widget_rect(ctx, btn), {10, 20, 100, 30}, "widget back");
}

TEST(GuiCanvas, AdaptiveShrinkKeepsTheMinimumOfTitledWindowsOnly) {
    Ctx ctx;
    k_gui_set_display_size(ctx, 800, 600);
    k_gui_set_resize_mode(ctx, K_GUI_RESIZE_MODE_ADAPTIVE);
    const int titled = k_gui_add_window(ctx, "titled", 0, 0, 400, 300);
    const int bare = k_gui_add_window(ctx, "bare", 0, 0, 400, 300);
    k_gui_window_set_flags(ctx, bare, K_GUI_WFLAG_NO_TITLEBAR);
    const int detached = k_gui_add_window(ctx, "detached", 10, 10, 400, 300);
    for (int id : {titled, bare, detached}) k_gui_window_set_resize_policy(ctx, id, K_GUI_RESIZE_POLICY_SCALE);
    // Halving the display would give 200 x 150, so both minimums take effect and the result is 300
    // x 250.
    k_gui_get_window(ctx, titled)->min_w = 300;
    k_gui_get_window(ctx, titled)->min_h = 250;
    int token;
    // Any non-null handle marks the window as detached. This one points at a local int, so it must
    // never be dereferenced, and it is cleared again before ctx is destroyed.
    k_gui_get_window(ctx, detached)->native_display = reinterpret_cast<ALLEGRO_DISPLAY *>(&token); /* never used */

    k_gui_set_display_size(ctx, 400, 300);
    expect_rect(window_rect(ctx, titled), {0, 0, 300, 250}, "titled");
    expect_rect(window_rect(ctx, bare), {0, 0, 200, 150}, "bare");
    expect_rect(window_rect(ctx, detached), {10, 10, 400, 300}, "detached windows are not moved");
    k_gui_get_window(ctx, detached)->native_display = nullptr;

    /* Sizes that are not both positive apply nothing. */
    k_gui_apply_adaptive_resize(ctx, 0, 900);
    expect_rect(window_rect(ctx, bare), {0, 0, 200, 150}, "not applied");
    // The window holds 400 / 800 of the reference width, so 1600 gives 800, whatever size the
    // shrink left it at.
    k_gui_apply_adaptive_resize(ctx, 1600, 1200);
    expect_rect(window_rect(ctx, bare), {0, 0, 800, 600}, "applied");
}

TEST(GuiCanvas, AdaptiveModeTurnsTheVirtualCanvasOff) {
    Ctx ctx;
    k_gui_set_display_size(ctx, 1000, 500);
    k_gui_set_virtual_size(ctx, 500, 500);
    k_gui_set_resize_mode(ctx, K_GUI_RESIZE_MODE_ADAPTIVE);
    // The scale was already min(1000 / 500, 500 / 500) = 1 before the switch, so it is the width
    // of 0 that shows the canvas has gone.
    EXPECT_EQ(ctx->virtual_w, 0);
    EXPECT_EQ(ctx->virtual_scale, 1);
    EXPECT_EQ(ctx->ref_display_w, 1000);
    EXPECT_EQ(ctx->ref_display_h, 500);
}

TEST(GuiCanvas, UpdateNormalizedMakesTheDisplayTheReference) {
    Ctx ctx;
    k_gui_set_display_size(ctx, 800, 600);
    k_gui_set_resize_mode(ctx, K_GUI_RESIZE_MODE_ADAPTIVE);
    const int id = k_gui_add_window(ctx, "w", 100, 60, 200, 150);
    k_gui_window_set_resize_policy(ctx, id, K_GUI_RESIZE_POLICY_MOVE);
    k_gui_set_display_size(ctx, 1600, 1200);
    K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
    w->x = 400; /* moved by the user at the new size */
    // Writing x directly leaves the stored fraction at 100 / 800. This call recomputes it as 400 /
    // 1600 = 0.25 and makes 1600 x 1200 the reference; without it the next resize would put the
    // window back at 100.
    k_gui_window_update_normalized(ctx, id);
    EXPECT_EQ(ctx->ref_display_w, 1600);
    EXPECT_FLOAT_EQ(w->norm_x, 0.25f);
    k_gui_set_display_size(ctx, 800, 600);
    // 0.25 of 800 is 200. The y fraction was 0.1 at both sizes, so y returns to 60.
    EXPECT_FLOAT_EQ(w->x, 200);
    EXPECT_FLOAT_EQ(w->y, 60);
}

TEST(GuiCanvas, SetRectByAxesScalesOrRenormalisesWidgets) {
    Ctx ctx;
    k_gui_set_display_size(ctx, 1000, 500);
    const int id = k_gui_add_window(ctx, "w", 0, 0, 200, 100);
    const int btn = k_gui_add_button(ctx, id, "b", 20, 10, 40, 20, 0, nullptr, nullptr);

    k_gui_window_set_rect(ctx, id, 50, 25, 400, 200);
    expect_rect(window_rect(ctx, id), {50, 25, 400, 200}, "window");
    // The window doubled from 200 x 100 to 400 x 200, so each widget number doubles too.
    expect_rect(widget_rect(ctx, btn), {40, 20, 80, 40}, "scaled on both axes");
    const K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
    // Window fractions are of the display: 50 / 1000 and 200 / 500.
    EXPECT_FLOAT_EQ(w->norm_x, 0.05f);
    EXPECT_FLOAT_EQ(w->norm_h, 0.4f);

    /* Only x scales: the widget keeps its y and its height, whose fractions follow the window. */
    k_gui_window_set_rect_axes(ctx, id, 0, 0, 200, 400, 1, 0);
    // The width halved from 400 to 200, so x and w halve. On the unscaled axis the pixels stay and
    // the fractions change instead: 20 / 400 = 0.05 and 40 / 400 = 0.1.
    expect_rect(widget_rect(ctx, btn), {20, 20, 40, 40}, "x scaled");
    EXPECT_FLOAT_EQ(k_gui_get_widget(ctx, btn)->norm_y, 0.05f);
    EXPECT_FLOAT_EQ(k_gui_get_widget(ctx, btn)->norm_h, 0.1f);

    // Widget fractions are taken of the window's size, so a side of zero would leave them
    // undefined; -5 and 0 both become 1.
    k_gui_window_set_rect_axes(ctx, id, 0, 0, -5, 0, 0, 0);
    expect_rect(window_rect(ctx, id), {0, 0, 1, 1}, "at least 1 by 1");
    k_gui_window_set_rect(ctx, 999, 0, 0, 10, 10); /* unknown: nothing */
}

TEST(GuiCanvas, ShapeModeAndDpiScaleAreClamped) {
    Ctx ctx;
    struct Mode {
        int in, stored;
    };
    // Only 1 is kept as 1; 5 becomes 0 rather than the nearest valid mode.
    for (const Mode &m : {Mode{1, 1}, Mode{5, 0}, Mode{-1, 0}, Mode{0, 0}}) {
        k_gui_set_shape_mode(ctx, m.in);
        EXPECT_EQ(k_gui_get_shape_mode(ctx), m.stored) << m.in;
    }
    EXPECT_EQ(k_gui_get_shape_mode(nullptr), 1);
    struct Dpi {
        float in, stored;
    };
    // The order matters: NaN is ignored and leaves the previous value, so its case must directly
    // follow the one that stores 1.5. The others are held between 0.25 and 8.
    for (const Dpi &d : {Dpi{20, 8}, Dpi{0.1f, 0.25f}, Dpi{1.5f, 1.5f}, Dpi{NAN, 1.5f}}) {
        k_gui_set_dpi_scale(ctx, d.in);
        EXPECT_EQ(k_gui_get_dpi_scale(ctx), d.stored) << d.in;
    }
    EXPECT_EQ(k_gui_get_dpi_scale(nullptr), 1);
    EXPECT_EQ(k_gui_detect_dpi_scale(ctx, nullptr), 1);
}

TEST(GuiCanvas, DpiScaleIsTheBackBufferRatio) {
    struct Case {
        int dw, dh, bw, bh;
        float want;
    };
    // A ratio of 10 is capped at 8, and a zero size on either side gives 1. Where the axes
    // disagree, 1500 / 1000 = 1.5 is expected rather than the height's 600 / 500 = 1.2.
    const Case cases[] = {
        {1280, 800, 1280, 800, 1},   {1280, 800, 2560, 1600, 2}, {1000, 1000, 333, 333, 1}, /* a third: 1 */
        {1000, 1000, 500, 500, 0.5f}, {100, 100, 1000, 1000, 8}, {1000, 500, 1500, 600, 1.5f},
        {0, 800, 1280, 800, 1},      {1280, 800, 0, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(_dpi_scale_from_sizes(c.dw, c.dh, c.bw, c.bh), c.want) << c.dw << " " << c.bw;
}

TEST(GuiCanvas, DisplayIsRemembered) {
    Ctx ctx;
    int token;
    auto *display = reinterpret_cast<ALLEGRO_DISPLAY *>(&token); /* never used */
    k_gui_set_display(ctx, display);
    EXPECT_EQ(ctx->display, display);
    k_gui_set_display_size(ctx, 300, 200);
    EXPECT_EQ(ctx->display_size_set, 1);
    EXPECT_EQ(ctx->display_w, 300);
    // Removes the fake handle before ctx is destroyed, so that teardown does not see it.
    ctx->display = nullptr;
}

}  // namespace
