/* Debug overlay: the frame-time ring and its figures against python3 (the p99 at
   the sorted index floor(0.99 * (n - 1))), the sampling limits, the network rates, the visibility and
   the window. The clock is the test's own. */
#include <allegro5/allegro_primitives.h>

#include <random>
#include <sstream>

#include "debug_overlay.h"
#include "font_suite.h"
#include "k_gui.h"
#include "k_test_support.h"
#include "profile.h"

namespace {

double g_now = 0;
double test_clock() { return g_now; }

class DebugOverlay : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(al_init_primitives_addon());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        target_ = al_create_bitmap(640, 360);
        ASSERT_NE(target_, nullptr);
        al_set_target_bitmap(target_);
        g_now = 100.0;
        k_gui_set_clock(test_clock);
        debug_overlay_init(&state_, font_, 640, 360);
    }
    void TearDown() override {
        k_gui_set_clock(nullptr);
        if (gui_) k_gui_destroy_ctx(&gui_);
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(target_);
    }
    /* One frame dt milliseconds after the previous one; the draw calls it made. */
    int32_t frame(double dt_ms) {
        g_now += dt_ms / 1000.0;
        const int32_t before = g_draw_calls;
        debug_overlay_draw(&state_);
        return g_draw_calls - before;
    }
    void expect_python_figures(const std::vector<double> &ms, int want_index) {
        std::ostringstream in;
        in.precision(17);
        for (double v : ms) in << v << '\n';
        std::istringstream out(ktest::run_python_script("client/data/frame_stats.py", "", in.str()));
        int n = -1, index = -1;
        double p99 = 0, avg = 0, peak = 0;
        ASSERT_TRUE(out >> n >> index >> p99 >> avg >> peak);
        EXPECT_EQ(index, want_index);
        const DebugOverlayStats st = debug_overlay_stats(&state_);
        EXPECT_EQ(st.n, n);
        /* The stored times come from differences of the clock: close, not equal. */
        EXPECT_NEAR(st.p99, p99, 1e-6);
        EXPECT_NEAR(st.average, avg, 1e-6);
        EXPECT_NEAR(st.peak, peak, 1e-6);
        EXPECT_NEAR(st.fps, 1000.0 / avg, 1e-6);
    }

    DebugOverlayState state_{};
    ALLEGRO_BITMAP *target_ = nullptr;
    K_GUI_CTX *gui_ = nullptr;
};

TEST_F(DebugOverlay, TheFirstCallOnlyRecordsTheClock) {
    frame(0);
    EXPECT_DOUBLE_EQ(state_.last_frame, 100.0);
    EXPECT_EQ(state_.count, 0);
    const DebugOverlayStats st = debug_overlay_stats(&state_);
    EXPECT_EQ(st.n, 0);
    EXPECT_EQ(st.average, 0);
    EXPECT_EQ(st.p99, 0);
    EXPECT_EQ(st.peak, 0);
    EXPECT_EQ(st.fps, 0);
    frame(16);
    EXPECT_EQ(debug_overlay_stats(&state_).n, 1);
    EXPECT_NEAR(state_.frame_ms[0], 16.0, 1e-6);
}

TEST_F(DebugOverlay, P99IsPythonsSortedIndexForTenAndAHundredAndTwentySamples) {
    std::mt19937 rng(40);
    std::uniform_real_distribution<double> spread(4.0, 60.0);
    frame(0);
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
        ms.push_back(spread(rng));
        frame(ms.back());
    }
    expect_python_figures(ms, 8); /* the 9th smallest */
    for (int i = 0; i < 110; ++i) {
        ms.push_back(spread(rng));
        frame(ms.back());
    }
    EXPECT_EQ(state_.wrapped, 1);
    EXPECT_EQ(state_.count, 0);
    expect_python_figures(ms, 117); /* the 118th */
    /* Thirty more: the ring keeps the last 120. */
    for (int i = 0; i < 30; ++i) {
        ms.push_back(spread(rng));
        frame(ms.back());
    }
    expect_python_figures(ms, 117);
}

TEST_F(DebugOverlay, GapsOfASecondOrMoreAreNotSampled) {
    frame(0);
    frame(1500);
    EXPECT_EQ(debug_overlay_stats(&state_).n, 0);
    frame(1000);
    EXPECT_EQ(debug_overlay_stats(&state_).n, 0);
    frame(999);
    ASSERT_EQ(debug_overlay_stats(&state_).n, 1);
    EXPECT_NEAR(state_.frame_ms[0], 999.0, 1e-6);
    frame(0); /* no time passed: nothing */
    frame(-5); /* a clock going back: nothing, and the clock is taken */
    EXPECT_EQ(debug_overlay_stats(&state_).n, 1);
    frame(10);
    EXPECT_EQ(debug_overlay_stats(&state_).n, 2);
    EXPECT_NEAR(state_.frame_ms[1], 10.0, 1e-6);
}

TEST_F(DebugOverlay, WithoutTrafficBothRatesAreZeroAndTheyAreSampledOncePerSecond) {
    frame(0);
    EXPECT_DOUBLE_EQ(state_.net_time, 100.0);
    frame(500);
    EXPECT_DOUBLE_EQ(state_.net_time, 100.0);
    frame(600);
    EXPECT_NEAR(state_.net_time, 101.1, 1e-9);
    EXPECT_EQ(state_.tx_kbps, 0.0);
    EXPECT_EQ(state_.rx_kbps, 0.0);
    /* Totals taken from a fake previous sample: 3 KB sent and 1.5 KB received over the span. */
    state_.tx_bytes -= 3 * 1024, state_.rx_bytes -= 1536;
    state_.net_time = g_now - 1.0;
    frame(20);
    EXPECT_NEAR(state_.tx_kbps, 3.0 / 1.02, 1e-9);
    EXPECT_NEAR(state_.rx_kbps, 1.5 / 1.02, 1e-9);
}

TEST_F(DebugOverlay, HiddenItStillSamplesAndShownItDrawsNineCalls) {
    EXPECT_EQ(frame(0), 0);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(frame(16), 0);
    EXPECT_EQ(debug_overlay_stats(&state_).n, 30);
    debug_overlay_toggle(&state_);
    EXPECT_EQ(frame(16), 9);
    EXPECT_EQ(debug_overlay_stats(&state_).n, 31);
    /* The draw calls shown are those of the frame before the panel's own. */
    g_draw_calls = 1234;
    frame(16);
    EXPECT_EQ(state_.draw_calls, 1234);
    /* Without a font nothing happens at all. */
    state_.font = nullptr;
    const double last = state_.last_frame;
    EXPECT_EQ(frame(16), 0);
    EXPECT_EQ(state_.last_frame, last);
    debug_overlay_draw(nullptr);
}

TEST_F(DebugOverlay, TheWindowTogglesIsNoticedWhenClosedAndFollowsResizes) {
    gui_ = k_gui_new_ctx(font_);
    ASSERT_NE(gui_, nullptr);
    debug_overlay_show(&state_, gui_, 1920);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, state_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Debug Overlay");
    EXPECT_FLOAT_EQ(w->x, 1920 - 332);
    EXPECT_FLOAT_EQ(w->y, 12);
    EXPECT_FLOAT_EQ(w->w, 320);
    EXPECT_EQ(state_.height, 7 * al_get_font_line_height(font_) + 14);
    EXPECT_TRUE(w->flags & K_GUI_WFLAG_NO_TITLEBAR);
    EXPECT_EQ(w->z_order, K_GUI_ZORDER_ALWAYS_ON_TOP);
    EXPECT_FALSE(k_gui_window_is_open(gui_, state_.window)); /* not visible yet */
    debug_overlay_toggle(&state_);
    EXPECT_TRUE(k_gui_window_is_open(gui_, state_.window));
    debug_overlay_toggle(&state_);
    EXPECT_EQ(state_.visible, 0);
    EXPECT_FALSE(k_gui_window_is_open(gui_, state_.window));
    debug_overlay_toggle(&state_);
    k_gui_close_window(gui_, state_.window); /* closed by other means */
    EXPECT_EQ(state_.visible, 1);
    debug_overlay_sync_visible(&state_);
    EXPECT_EQ(state_.visible, 0);
    debug_overlay_resize(&state_, 1920, 1080, 1280, 720);
    EXPECT_FLOAT_EQ(w->x, 1280 - 332);
    EXPECT_FLOAT_EQ(w->y, 12);
    debug_overlay_reset(&state_);
    EXPECT_EQ(state_.window, -1);
    EXPECT_EQ(state_.ctx, nullptr);
    /* Without a font the panel is 140 high. */
    DebugOverlayState plain;
    debug_overlay_init(&plain, nullptr, 800, 600);
    debug_overlay_show(&plain, gui_, 800);
    EXPECT_EQ(plain.height, 140);
}

}  // namespace
