/* The draw passes: window order and anatomy, widgets' veil and focus ring, content and canvas
   scrollbars, the virtual canvas, the tooltip over the bars, what a pass leaves behind, and under
   an X display the back buffers of a real display and of a detached window. Every expected pixel
   is worked out by hand from the window's rectangle and colours (within 1 per channel). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>
#include <dlfcn.h>

#include <cmath>
#include <vector>

#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_detach.h"
#include "k_gui_draw.h"
#include "k_gui_ops.h"
#include "k_gui_overlays.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

/* LeakSanitizer's tracer reads a stale dynamic-TLS entry that the GL driver's loading leaves in
   this program once both display tests ran, and crashes at exit after every test passed. Thread
   storage is not scanned here; what the loader itself keeps for its modules then reads as lost. */
extern "C" const char *__lsan_default_options() { return "use_tls=0"; }
// LeakSanitizer finds this function by its exact C name. Each line of the returned string is one
// rule, matched against the stack of the leaked allocation; both names belong to the dynamic
// loader, whose blocks look lost once thread storage is no longer scanned.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:add_to_global_resize\nleak:_dl_map_object_deps\n";
}

namespace {

using kgui_test::g_font;
using kgui_test::near_color;

// Tests that need an X server skip themselves with KGUI_SKIP_WITHOUT_DISPLAY; the rest draw into a
// canvas bitmap and run without one.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

// The hand-picked probe points depend on this value: a window at y 50 has its body from 66 down,
// so a probe at y 72 would land in the title bar if this grew past 22.
constexpr float TB = 16; /* title bar height of every test window */

ALLEGRO_COLOR rgb(int r, int g, int b) { return al_map_rgb(r, g, b); }

/* Opaque colours of their own for each window: n picks them. */
K_GUI_THEME window_theme(int n) {
    // A step of 40 is far above the tolerance of 1 per channel, so two windows cannot be mistaken
    // for each other. n must stay within 0 to 4: 60 + 40 x 4 = 220 still fits a channel, while n =
    // 5 would give 260.
    const int k = 40 * n;
    return k_gui_make_theme(rgb(60 + k, 20, 30), rgb(10, 60 + k, 30), rgb(20, 30, 60 + k), rgb(200, 10 + k, 10),
                            rgb(10, 200, 10 + k), rgb(230, 230, k), rgb(250, 250, 250), rgb(240, 240, 240),
                            rgb(255, 255, 200), 1, 0, 0);
}

/* The fixture of every headless pixel test: a 320 x 240 black memory bitmap as the target, a
   display size of 320 x 240, the built-in font. */
struct Scene {
    kgui_test::Ctx ctx;
    kgui_test::Canvas canvas{320, 240};
    // Both members are built before this body runs, so the canvas is already the target when it is
    // cleared.
    Scene() {
        al_clear_to_color(rgb(0, 0, 0));
        k_gui_set_display_size(ctx, 320, 240);
        ctx->style.titlebar_h = TB;
    }
    // Flags are set to 0 so that no buttons, bars or grip cover the probed pixels. The title bar
    // height is set on the window as well as in the style, so the body starts exactly TB below y.
    int window(const char *title, float x, float y, float w, float h, int colours, int z = K_GUI_ZORDER_NORMAL) {
        const int id = k_gui_add_window(ctx, title, x, y, w, h);
        K_GUI_WINDOW *win = k_gui_get_window(ctx, id);
        win->titlebar_h = TB;
        win->theme = window_theme(colours);
        k_gui_window_set_flags(ctx, id, 0);
        if (z != K_GUI_ZORDER_NORMAL) k_gui_window_set_zorder(ctx, id, z, 0);
        k_gui_open_window(ctx, id);
        return id;
    }
    K_GUI_WINDOW *win(int id) { return k_gui_get_window(ctx, id); }
    ALLEGRO_COLOR at(int x, int y) const { return canvas.at(x, y); }
    // Clearing first means a pixel can only come from this pass; otherwise a window that was no
    // longer drawn would still show from the one before.
    void draw() {
        al_clear_to_color(rgb(0, 0, 0));
        k_gui_draw(ctx);
    }
};

// The result of a translucent black veil over an opaque colour: the channels shrink by k and alpha
// stays 1.
ALLEGRO_COLOR scaled(ALLEGRO_COLOR c, float k) { return al_map_rgba_f(c.r * k, c.g * k, c.b * k, 1); }

/* ------------------------------------------------------------------------------------------ */
/* Order                                                                                       */

TEST(DrawOrder, BackToFrontByLayerAndRaiseKeepsTheTopLayerInFront) {
    // The rectangles overlap in a staircase: A covers (20, 20) to (170, 120), B (60, 50) to (210,
    // 150) and C (100, 80) to (250, 180). So (80, 72) lies in A and B and must show B, while (120,
    // 110) lies in all three and must show C.
    Scene s;
    const int a = s.window("", 20, 20, 150, 100, 0, K_GUI_ZORDER_ALWAYS_BEHIND);
    const int b = s.window("", 60, 50, 150, 100, 1);
    const int c = s.window("", 100, 80, 150, 100, 2, K_GUI_ZORDER_ALWAYS_ON_TOP);
    struct Point {
        int x, y, owner;
    };
    /* A alone, A and B, A, B and C, and outside every window (-1: black). */
    const Point points[] = {{30, 100, a}, {80, 72, b}, {120, 110, c}, {300, 10, -1}, {40, 200, -1}};
    for (int round = 0; round < 2; round++) {
        // Raising B works within its own layer, so the second round expects the same picture. If
        // it crossed layers, (120, 110) would turn to B's colour.
        if (round == 1) k_gui_raise_window(s.ctx, b);
        s.draw();
        for (const Point &p : points) {
            const ALLEGRO_COLOR want = p.owner < 0 ? rgb(0, 0, 0) : s.win(p.owner)->theme.bg_normal;
            EXPECT_TRUE(near_color(s.at(p.x, p.y), want)) << "round " << round << " at " << p.x << "," << p.y;
        }
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Anatomy                                                                                     */

int g_content_calls = 0;
// Stands in for a program's content callback, to show whether the pass reached the window's body
// at all.
void count_content(int, void *) { g_content_calls++; }

TEST(DrawAnatomy, TitleBarBodyMinimisedAndClosedWindows) {
    Scene s;
    const int id = s.window("W", 40, 30, 200, 120, 1);
    K_GUI_WINDOW *w = s.win(id);
    k_gui_window_set_content_draw_callback(s.ctx, id, count_content, nullptr);
    // With TB = 16 the title probe is (190, 38) and the body probe (45, 51).
    const int title_x = 40 + 150, title_y = 30 + static_cast<int>(TB / 2); /* right of the one-letter title */
    const int body_x = 40 + 5, body_y = 30 + static_cast<int>(TB) + 5;

    g_content_calls = 0;
    s.draw();
    EXPECT_TRUE(near_color(s.at(title_x, title_y), w->theme.bg_active));
    EXPECT_TRUE(near_color(s.at(body_x, body_y), w->theme.bg_normal));
    EXPECT_EQ(g_content_calls, 1);

    // Minimised, the window keeps its title bar but loses its body: the body probe shows the
    // cleared black and the content callback is not called.
    k_gui_window_toggle_minimize(s.ctx, id);
    ASSERT_TRUE(w->state & K_GUI_WSTATE_MINIMISED);
    g_content_calls = 0;
    s.draw();
    EXPECT_TRUE(near_color(s.at(title_x, title_y), w->theme.bg_active));
    EXPECT_TRUE(near_color(s.at(body_x, body_y), rgb(0, 0, 0)));
    EXPECT_EQ(g_content_calls, 0);

    // Back to normal first, so that what follows tests closing alone and not a window that is
    // minimised too.
    k_gui_window_toggle_minimize(s.ctx, id);
    k_gui_add_button(s.ctx, id, "", 10, 10, 50, 20, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    k_gui_window_set_autofit(s.ctx, id, K_GUI_AUTOFIT_WIDTH | K_GUI_AUTOFIT_HEIGHT, 4);
    k_gui_close_window(s.ctx, id);
    // Read after the close, so a later difference can only come from the draw pass. The button
    // ends at 10 + 50 = 60, so a window fitted to it cannot stay 200 wide.
    const float w_before = w->w;
    g_content_calls = 0;
    al_clear_to_color(al_map_rgba(0, 0, 0, 0)); /* any pixel drawn shows as alpha above 0 */
    k_gui_draw(s.ctx);
    int x0, y0, x1, y1;
    EXPECT_FALSE(s.canvas.lit_box(&x0, &y0, &x1, &y1)) << "a closed window changed pixels";
    EXPECT_EQ(g_content_calls, 0);
    EXPECT_NE(w->w, w_before) << "the closed window's autofit did not run";
}

TEST(DrawAnatomy, DisabledButtonIsVeiledAndFocusedButtonHasItsRing) {
    Scene s;
    const int id = s.window("", 20, 20, 260, 180, 1);
    const int off = k_gui_add_button(s.ctx, id, "", 10, 10, 60, 30, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    const int on = k_gui_add_button(s.ctx, id, "", 90, 10, 60, 30, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    const int label = k_gui_add_label(s.ctx, id, "", 170, 10, 60, 30, K_GUI_ALIGN_LEFT);
    const K_GUI_THEME bt = window_theme(3);
    // One theme for the three widgets, so any difference between them comes from their state and
    // kind, not from their colours.
    for (int w : {off, on, label}) k_gui_widget_set_theme(s.ctx, w, &bt);
    k_gui_get_widget(s.ctx, off)->enabled = 0;
    k_gui_get_widget(s.ctx, on)->state = K_GUI_STATE_FOCUSED;
    K_GUI_WIDGET *lw = k_gui_get_widget(s.ctx, label);
    s.draw();
    const int ox = 20, oy = 20 + static_cast<int>(TB);
    // The middle of the disabled button. Black at alpha 120 over an opaque colour leaves 1 - 120 /
    // 255 = 0.53 of each channel, so 200 becomes about 106.
    EXPECT_TRUE(near_color(s.at(ox + 40, oy + 25), scaled(bt.bg_normal, 1 - 120.0f / 255)));
    EXPECT_EQ(k_gui_get_widget(s.ctx, off)->state, 0);
    /* t = max(2, 2 x border 1) = 2: the ring's middle is 1 px inside the edge. */
    EXPECT_TRUE(near_color(s.at(ox + 90 + 1, oy + 25), bt.border_active));
    // The same ring on the top edge: halfway along the button, which spans 90 to 150, and 1 px
    // below its top at 10.
    EXPECT_TRUE(near_color(s.at(ox + 120, oy + 10 + 1), bt.border_active));
    // The label's edge colour is not worked out by hand, so the unfocused picture serves as the
    // reference and the focused one must match it.
    const ALLEGRO_COLOR label_edge = s.at(ox + 171, oy + 25);
    lw->state = K_GUI_STATE_FOCUSED;
    s.draw();
    EXPECT_TRUE(near_color(s.at(ox + 171, oy + 25), label_edge)) << "a focused label got a ring";
    EXPECT_FALSE(near_color(s.at(ox + 171, oy + 25), bt.border_active));
}

/* ------------------------------------------------------------------------------------------ */
/* Content scrollbars and the grip                                                             */

TEST(DrawContentBars, ThumbWhereTheFormulaPutsItTrackBelowAndGripLines) {
    Scene s;
    const int id = s.window("", 20, 20, 200, 150, 1);
    K_GUI_WINDOW *w = s.win(id);
    k_gui_window_set_flags(s.ctx, id, K_GUI_WFLAG_SCROLLABLE | K_GUI_WFLAG_RESIZABLE);
    // The tall button sets the content height: 10 + 400 = 410. Its right end at 110 stays inside
    // the 200-wide window, so no horizontal bar is needed.
    k_gui_add_button(s.ctx, id, "", 10, 10, 100, 400, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    w->scroll_y = 90;
    // A reference, not a copy, so the colours written to the style below are seen through it as
    // well.
    const K_GUI_STYLE &st = s.ctx->style;
    s.ctx->style.scrollbar_track_color = rgb(90, 10, 90);
    s.ctx->style.scrollbar_thumb_color = rgb(10, 90, 200);
    s.ctx->style.grip_color = rgb(250, 120, 0);
    s.ctx->style.grip_line_thickness = 2;
    s.draw();
    /* Content 410 high in a view of 150 - 16 = 134: only the vertical bar, shortened for the grip. */
    const float sb = st.scrollbar_size, vh = 150 - TB, ch = 410, L = vh - sb;
    // The thumb takes the visible share of the track, 134 / 410 = 0.33 of L, but no less than the
    // style's minimum.
    const float thumb = std::max(st.scrollbar_thumb_min, std::min(1.0f, vh / ch) * L);
    // The thumb's free travel is L - thumb, and the offset uses up the same share of it as of the
    // scroll range: 90 / (410 - 134) = 0.33.
    const float at = (L - thumb) * (90 / (ch - vh));
    const float top = 20 + TB, bx = 20 + 200 - sb;
    const int cx = static_cast<int>(bx + sb / 2), cy = static_cast<int>(top + at + thumb / 2);
    EXPECT_TRUE(near_color(s.at(cx, cy), st.scrollbar_thumb_color)) << cy;
    // 4 px past the thumb's lower end, clear of its edge, where the track must show.
    EXPECT_TRUE(near_color(s.at(cx, static_cast<int>(top + at + thumb + 4)), st.scrollbar_track_color));
    EXPECT_FLOAT_EQ(w->scroll_y, 90);
    /* Grip: three lines from (r - 12 + k, b - 2) to (r - 2, b - 12 + k); a pixel whose centre
       lies on the first line. */
    const int r = 220, b = 170, g = static_cast<int>(st.grip_size);
    // With a grip size of 12 this is pixel (212, 163). Its centre (212.5, 163.5) adds up to 376,
    // the same sum as both ends of the first line, (208, 168) and (218, 158).
    EXPECT_TRUE(near_color(s.at(r - g + 4, b - 3 - 4), st.grip_color));
    EXPECT_TRUE(near_color(s.at(r - g + 8 + 1, b - 3 - 1), st.grip_color)); /* the third line, k = 8 */

    w->scroll_y = 5000; /* pulled back to the end of the range */
    s.draw();
    // The furthest offset that still fills the view: 410 - 134 = 276.
    EXPECT_FLOAT_EQ(w->scroll_y, ch - vh);
}

/* ------------------------------------------------------------------------------------------ */
/* Canvas bars, tooltip, virtual canvas                                                        */

double g_now = 100;
// Time moves only when a test changes g_now, so the tooltip delay can be tested without waiting.
double fake_clock() { return g_now; }
// Swaps the toolkit's clock for the length of a scope. The destructor puts the old one back even
// when an ASSERT leaves the test early, so later tests do not run on a frozen clock.
struct ClockSeam {
    K_GUI_CLOCK_FN saved = k_gui_set_clock(fake_clock);
    ~ClockSeam() { k_gui_set_clock(saved); }
};

struct CanvasBar {
    float thumb, at;
};
// Works out the expected thumb apart from the drawing code. L is both the track length and the
// visible length. With L 200, content 400 and scroll 100, the thumb is 200 / 400 x 200 = 100 (if
// the minimum is smaller), the range is 200, and the thumb starts at 100 x 100 / 200 = 50.
CanvasBar canvas_thumb(const K_GUI_STYLE &st, float L, float content, float scroll) {
    const float thumb = std::max(st.global_scrollbar_thumb_min, content > 0 ? std::min(1.0f, L / content) * L : L);
    // Content that fits gives a range of 0; the test in the next line then avoids a division by
    // zero and puts the thumb at the start.
    const float range = std::max(0.0f, content - L);
    return {thumb, (L - thumb) * (range > 0 ? scroll / range : 0)};
}

TEST(DrawCanvasBars, BarsOverAWindowPastTheViewAndADueTooltipOverThem) {
    Scene s;
    ClockSeam clock;
    // The window ends at (500, 400), past the 320 x 240 view on both axes, so both canvas bars
    // appear, and they are drawn over the window.
    const int id = s.window("", 200, 100, 300, 300, 1);
    const int button = k_gui_add_button(s.ctx, id, "", 10, 10, 80, 40, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    k_gui_widget_set_tooltip(s.ctx, button, "tip");
    K_GUI_STYLE &st = s.ctx->style;
    st.global_scrollbar_track_color = rgb(120, 0, 0);
    st.global_scrollbar_thumb_color = rgb(0, 120, 0);
    st.tooltip_bg_color = rgb(0, 0, 140);
    s.draw();
    const float W = 320, H = 240, g = st.global_scrollbar_size;
    const CanvasBar v = canvas_thumb(st, H - g, 400, 0);
    // Whether the middle of the bar is thumb or track depends on the style's sizes, so the
    // expected colour is chosen from the computed thumb instead of being fixed.
    const ALLEGRO_COLOR want = H / 2 >= v.at && H / 2 < v.at + v.thumb ? st.global_scrollbar_thumb_color
                                                                         : st.global_scrollbar_track_color;
    EXPECT_TRUE(near_color(s.at(static_cast<int>(W - g / 2), static_cast<int>(H / 2)), want));
    // Unscrolled, a proportional thumb is at most 240 x 240 / 400 = 144 long, so y 200 is on the
    // track.
    EXPECT_TRUE(near_color(s.at(static_cast<int>(W - g / 2), 200), st.global_scrollbar_track_color));
    // The same for the horizontal bar: at most 320 x 320 / 500 = 205 long, so x 250 is on the
    // track.
    EXPECT_TRUE(near_color(s.at(250, static_cast<int>(H - g / 2)), st.global_scrollbar_track_color));

    /* Over the window, 10 s after the hover began: box 14 right, 20 below the pointer, shifted
       left to end at the right edge. */
    s.ctx->mouse_x = 300;
    s.ctx->mouse_y = 150;
    // The hover is written straight into the context, so no mouse events are needed to reach the
    // due state.
    s.ctx->tooltip_widget = button;
    s.ctx->tooltip_since = g_now - 10;
    st.tooltip_delay = 0.5f;
    EXPECT_EQ(_tooltip_state(s.ctx), K_GUI_TOOLTIP_DUE);
    s.draw();
    // The box starts at 150 + 20 = 170, so y 180 is inside it, and x is on the vertical bar. The
    // tooltip's colour here proves that it is drawn after the bars.
    EXPECT_TRUE(near_color(s.at(static_cast<int>(W - g / 2), 180), st.tooltip_bg_color));
    // 0.2 s is short of the 0.5 s delay, so the tooltip must still be waiting and the bar must
    // show at the same pixel.
    s.ctx->tooltip_since = g_now - 0.2;
    EXPECT_EQ(_tooltip_state(s.ctx), K_GUI_TOOLTIP_WAITING);
    s.draw();
    EXPECT_FALSE(near_color(s.at(static_cast<int>(W - g / 2), 180), st.tooltip_bg_color));
}

TEST(DrawCanvasBars, ClampedOffsetsAndNoBarsWithoutAViewSize) {
    Scene s;
    s.window("", 0, 0, 600, 100, 1);
    s.ctx->global_scroll_x = 9999;
    s.ctx->global_scroll_y = 50;
    s.draw();
    // The window is 600 wide but only 100 high, so there is just a horizontal bar. The full width
    // of 320 stays visible and the offset is pulled back to 600 - 320 = 280; vertically everything
    // fits, so 50 becomes 0.
    EXPECT_FLOAT_EQ(s.ctx->global_scroll_x, 600 - 320); /* no vertical bar takes width */
    EXPECT_FLOAT_EQ(s.ctx->global_scroll_y, 0);
}

TEST(DrawVirtualCanvas, ScaledBodyAndBarsUnmovedByTheCanvasScroll) {
    Scene s;
    k_gui_set_virtual_size(s.ctx, 160, 120);
    const int id = s.window("", 10, 10, 100, 80, 1);
    s.draw();
    // 320 / 160 and 240 / 120 both give 2, so canvas coordinates are doubled to get target pixels.
    // The probes below depend on this, hence the ASSERT.
    ASSERT_FLOAT_EQ(s.ctx->virtual_scale, 2);
    EXPECT_TRUE(near_color(s.at(60, 60), s.win(id)->theme.bg_normal)); /* canvas (30, 30) */
    EXPECT_TRUE(near_color(s.at(10, 10), rgb(0, 0, 0)));              /* canvas (5, 5) */

    s.window("", 100, 60, 200, 200, 2); /* past the 160 x 120 view on both axes */
    K_GUI_STYLE &st = s.ctx->style;
    st.global_scrollbar_track_color = rgb(120, 0, 0);
    st.global_scrollbar_thumb_color = rgb(0, 120, 0);
    const float g = st.global_scrollbar_size;
    // The bars belong to the view, not to the canvas. Probing at offsets 0 and 40 shows that
    // scrolling moves the thumb along its track but does not carry the bars away with the windows.
    for (float scroll : {0.0f, 40.0f}) {
        s.ctx->global_scroll_x = scroll;
        s.draw();
        EXPECT_FLOAT_EQ(s.ctx->global_scroll_x, scroll);
        const CanvasBar v = canvas_thumb(st, 120 - g, 260, 0);
        const float probe = v.at + v.thumb + 10; /* canvas y on the track below the thumb */
        // Guards the probe itself: past the end of the track it would hit the corner or the other
        // bar and prove nothing.
        ASSERT_LT(probe, 120 - g);
        EXPECT_TRUE(near_color(s.at(static_cast<int>(2 * (160 - g / 2)), static_cast<int>(2 * probe)),
                               st.global_scrollbar_track_color))
            << "scroll " << scroll;
        // The second window ends at 100 + 200 = 300, which is the content width. At scroll 40 the
        // thumb has moved, so the probe follows its middle.
        const CanvasBar h = canvas_thumb(st, 160 - g, 300, scroll);
        const int hx = static_cast<int>(2 * (h.at + h.thumb / 2));
        EXPECT_TRUE(near_color(s.at(hx, static_cast<int>(2 * (120 - g / 2))), st.global_scrollbar_thumb_color))
            << "scroll " << scroll;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* What a pass leaves                                                                          */

TEST(DrawPass, RestoresTransformAndClipClearsDirtyAndNoticesAMissingSizeOnce) {
    // No display size is set on this context, so the first pass has to take it from the 200 x 100
    // target.
    kgui_test::Ctx ctx;
    kgui_test::Canvas canvas(200, 100);
    const int id = k_gui_add_window(ctx, "", 150, 50, 200, 150); /* past the target: canvas bars and a clip */
    k_gui_open_window(ctx, id);
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    al_translate_transform(&t, 3, 4);
    // Neither the transform nor the clip is a default, so a pass that merely reset them to
    // identity and full target would be caught.
    al_scale_transform(&t, 1.5f, 1.5f);
    al_use_transform(&t);
    al_set_clipping_rectangle(5, 6, 150, 80);
    ktest::LogCapture log(7);
    const char *notice = "k_gui: no display size was set, using the draw target's 200x100";
    // The first frame stores the size it took from the target, so the next two have one and must
    // not log the notice again.
    for (int frame = 0; frame < 3; frame++) {
        ctx->dirty = 1;
        k_gui_draw(ctx);
        EXPECT_EQ(ctx->dirty, 0);
        // Compared byte for byte: the pass has to put back a saved copy, since undoing its own
        // changes by arithmetic could leave rounding errors.
        EXPECT_EQ(memcmp(al_get_current_transform(), &t, sizeof t), 0);
        int x, y, w, h;
        al_get_clipping_rectangle(&x, &y, &w, &h);
        EXPECT_EQ(x, 5);
        EXPECT_EQ(y, 6);
        EXPECT_EQ(w, 150);
        EXPECT_EQ(h, 80);
    }
    EXPECT_FLOAT_EQ(ctx->display_w, 200);
    EXPECT_FLOAT_EQ(ctx->display_h, 100);
    size_t found = 0;
    for (const std::string &line : log.lines()) found += line.find(notice) != std::string::npos;
    EXPECT_EQ(found, 1u);
    EXPECT_TRUE(log.contains("NOTICE"));
}

// Both entry points must come back from a null context with a logged assertion, without crashing
// or touching the target.
TEST(DrawPass, NullContextDrawsNothing) {
    kgui_test::Canvas canvas(10, 10);
    ktest::LogCapture log(7);
    k_gui_draw(nullptr);
    k_gui_draw_detached(nullptr);
    EXPECT_TRUE(log.contains("if( !(ctx) ) assert"));
    int x0, y0, x1, y1;
    EXPECT_FALSE(canvas.lit_box(&x0, &y0, &x1, &y1));
}

/* ------------------------------------------------------------------------------------------ */
/* Under an X display                                                                          */

/* A real display of its own, released at the end of the test; its back buffer is the target. */
struct RealDisplay {
    ALLEGRO_DISPLAY *display = nullptr;
    RealDisplay(int w, int h) {
        /* LeakSanitizer matches Mesa's allocations only while its driver stays loaded. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        // The flags apply to whichever display this thread creates next, so they are saved and put
        // back for the code that follows.
        const int flags = al_get_new_display_flags();
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
        display = al_create_display(w, h);
        al_set_new_display_flags(flags);
    }
    ~RealDisplay() {
        // The display is null when its creation failed; the test then stops at its own ASSERT, but
        // this destructor still runs.
        if (display) al_destroy_display(display);
    }
};

/* The back buffer's pixels, read while it is locked (before any flip). */
std::vector<ALLEGRO_COLOR> read_back(ALLEGRO_DISPLAY *display, const std::vector<std::pair<int, int>> &points) {
    std::vector<ALLEGRO_COLOR> out;
    ALLEGRO_BITMAP *bb = al_get_backbuffer(display);
    // One lock covers all the points, so the pixels are fetched from the driver once. If it fails
    // the result is empty, which is why callers check the size before they index it.
    if (!al_lock_bitmap(bb, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY)) return out;
    for (const auto &[x, y] : points) out.push_back(al_get_pixel(bb, x, y));
    al_unlock_bitmap(bb);
    return out;
}

TEST(DrawOnDisplay, OrderAndAnatomyOnARealBackBuffer) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    RealDisplay real(640, 480);
    ASSERT_NE(real.display, nullptr);
    kgui_test::Ctx ctx;
    k_gui_set_display(ctx, real.display);
    k_gui_set_display_size(ctx, 640, 480);
    ctx->style.titlebar_h = TB;
    auto add = [&](float x, float y, int colours, int z) {
        const int id = k_gui_add_window(ctx, "", x, y, 150, 100);
        K_GUI_WINDOW *w = k_gui_get_window(ctx, id);
        w->titlebar_h = TB;
        w->theme = window_theme(colours);
        k_gui_window_set_flags(ctx, id, 0);
        if (z != K_GUI_ZORDER_NORMAL) k_gui_window_set_zorder(ctx, id, z, 0);
        k_gui_open_window(ctx, id);
        return w;
    };
    K_GUI_WINDOW *a = add(20, 20, 0, K_GUI_ZORDER_ALWAYS_BEHIND);
    K_GUI_WINDOW *b = add(60, 50, 1, K_GUI_ZORDER_NORMAL);
    K_GUI_WINDOW *c = add(100, 80, 2, K_GUI_ZORDER_ALWAYS_ON_TOP);
    K_GUI_WINDOW *d = add(400, 300, 3, K_GUI_ZORDER_NORMAL);
    k_gui_window_toggle_minimize(ctx, d->id);
    al_set_target_backbuffer(real.display);
    al_clear_to_color(rgb(0, 0, 0));
    k_gui_draw(ctx);
    // The last four probe the anatomy: (140, 28) is A's title bar and (25, 41) its body; D is
    // minimised, so (500, 308) is its title bar, and (405, 321), just below, must stay black.
    const std::vector<std::pair<int, int>> points = {{30, 100}, {80, 72},  {120, 110}, {600, 20},
                                                     {140, 28}, {25, 41},  {500, 308}, {405, 321}};
    const std::vector<ALLEGRO_COLOR> got = read_back(real.display, points);
    ASSERT_EQ(got.size(), points.size());
    const ALLEGRO_COLOR want[] = {a->theme.bg_normal, b->theme.bg_normal, c->theme.bg_normal, rgb(0, 0, 0),
                                  a->theme.bg_active, a->theme.bg_normal, d->theme.bg_active, rgb(0, 0, 0)};
    for (size_t i = 0; i < points.size(); i++)
        EXPECT_TRUE(near_color(got[i], want[i])) << points[i].first << "," << points[i].second;
    // Flipped only after reading, because the back buffer's contents are not defined after a flip.
    al_flip_display();
}

// Globals, because the flip hook is a plain function that receives nothing but the display: the
// test leaves its points here and finds the colours here afterwards.
std::vector<ALLEGRO_COLOR> g_flipped;
std::vector<std::pair<int, int>> g_flip_points;
int g_flips = 0;
// Takes the place of the toolkit's flip, the last moment when the finished frame can still be
// read, and then does the real flip itself.
void read_before_flip(ALLEGRO_DISPLAY *display) {
    g_flips++;
    g_flipped = read_back(display, g_flip_points);
    al_flip_display();
}

TEST(DrawOnDisplay, DetachedWindowsBackBufferAndItsReturnOnceClosed) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    RealDisplay main_display(320, 240);
    ASSERT_NE(main_display.display, nullptr);
    kgui_test::Ctx ctx;
    // Detaching fails without an event queue, so it is set before the window is detached.
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    k_gui_set_event_queue(ctx, queue);
    k_gui_set_display(ctx, main_display.display);
    k_gui_set_display_size(ctx, 320, 240);
    const int id = k_gui_add_window(ctx, "kgui-draw-detached", 30, 40, 200, 150);
    K_GUI_WINDOW *win = k_gui_get_window(ctx, id);
    win->theme = window_theme(2);
    k_gui_window_set_flags(ctx, id, K_GUI_WFLAG_CLOSE_BUTTON);
    k_gui_open_window(ctx, id);
    const int button = k_gui_add_button(ctx, id, "", 20, 20, 60, 40, K_GUI_SHAPE_SQUARE, nullptr, nullptr);
    const K_GUI_THEME bt = window_theme(4);
    k_gui_widget_set_theme(ctx, button, &bt);
    // Noted before the detach, for comparison once the window has returned to its attached state.
    const float tb = win->titlebar_h;
    ASSERT_EQ(k_gui_window_detach(ctx, id, 0), 0);
    ASSERT_NE(win->native_display, nullptr);

    K_GUI_FLIP_FN saved = k_gui_set_flip(read_before_flip);
    g_flips = 0;
    // The first point is in the body near the lower right corner, away from the button. The second
    // is the middle of the button, which spans (20, 20) to (80, 60): no title bar shifts it,
    // because the native frame has taken over that role.
    g_flip_points = {{static_cast<int>(win->w) - 10, static_cast<int>(win->h) - 10}, {50, 40}};
    al_set_target_backbuffer(main_display.display);
    ALLEGRO_BITMAP *main_target = al_get_target_bitmap();
    k_gui_draw_detached(ctx);
    EXPECT_EQ(g_flips, 1);
    ASSERT_EQ(g_flipped.size(), 2u);
    EXPECT_TRUE(near_color(g_flipped[0], win->theme.bg_normal));
    EXPECT_TRUE(near_color(g_flipped[1], bt.bg_normal)) << "the button at (20, 20) of the native display";
    // Drawing into the detached window switches the target to its back buffer; the program's own
    // target must be back afterwards, or its next drawing would land in the wrong window.
    EXPECT_EQ(al_get_target_bitmap(), main_target);
    EXPECT_EQ(ctx->current_display, nullptr);

    k_gui_close_window(ctx, id);
    EXPECT_EQ(win->native_hidden, 1);
    g_flips = 0;
    // For a closed window this pass does the teardown instead of drawing: no flip, the display is
    // gone, and the attached rectangle, flags and title bar height are back, while was_detached
    // remembers how to reopen it.
    k_gui_draw_detached(ctx);
    EXPECT_EQ(g_flips, 0);
    EXPECT_EQ(win->native_display, nullptr);
    EXPECT_EQ(win->was_detached, 1);
    EXPECT_FLOAT_EQ(win->x, 30);
    EXPECT_FLOAT_EQ(win->y, 40);
    EXPECT_FLOAT_EQ(win->w, 200);
    EXPECT_FLOAT_EQ(win->h, 150);
    EXPECT_EQ(win->flags, K_GUI_WFLAG_CLOSE_BUTTON);
    EXPECT_FLOAT_EQ(win->titlebar_h, tb);
    k_gui_set_flip(saved);
    al_set_target_backbuffer(main_display.display);
    // Destroyed by hand because the wrapper's destructor would run only at the end of the scope,
    // after the queue below is gone. main_display is declared earlier, so it outlives both.
    k_gui_destroy_ctx(&ctx.ctx);
    al_destroy_event_queue(queue);
}

}  // namespace
