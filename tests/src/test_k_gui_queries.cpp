/* Hit tests and small queries of the event processing: the thumb drag against the thumb the
   scrollbar painter places, splitpane bands and the window that decides, tooltip targets, the
   canvas bars over a grid of sizes against the fixed point of "each bar takes room from the
   other axis", datagrid columns against a scan of every x, the modifier mask against Allegro's
   bits, the custom widget's hook and the line counter. Runs without a display. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <random>
#include <vector>

#include "k_gui_ops.h"
#include "k_gui_queries.h"
#include "k_gui_test_util.h"

namespace {

// Builds small contexts of windows and widgets, sets some of their fields directly, and asks the
// query functions what lies under a point or what a state amounts to. Expected values come from
// hand-made tables or from a second, simpler calculation next to the call, such as a repeated pass
// or a linear scan. A Ctx stands in for the context pointer and is local to its test, so no window
// or widget carries over to the next one. Several queries depend on the stacking order, so tests
// raise a window before asking about it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment);

using kgui_test::Ctx;

TEST(FocusKeys, ExactlyEnterTheArrowsAndKeypadEnter) {
    // Running through all key codes also catches a key that is accepted by mistake, and the
    // comparison asks for exactly 1 or 0, not just for a true value.
    for (int k = 0; k < ALLEGRO_KEY_MAX; k++) {
        const bool want = k == ALLEGRO_KEY_ENTER || k == ALLEGRO_KEY_LEFT || k == ALLEGRO_KEY_RIGHT ||
                          k == ALLEGRO_KEY_UP || k == ALLEGRO_KEY_DOWN || k == ALLEGRO_KEY_PAD_ENTER;
        EXPECT_EQ(_is_focus_key(k), want ? 1 : 0) << k;
    }
    EXPECT_EQ(_is_focus_key(ALLEGRO_KEY_TAB), 0);
    EXPECT_EQ(_is_focus_key(ALLEGRO_KEY_SPACE), 0);
}

/* The scrollbar painter places a thumb of max(thumb_min, min(1, view / content) x track) at
   (track - thumb) x scroll / (content - view) from the track's start. */
TEST(ThumbDrag, OffsetPutsThePaintedThumbUnderThePointer) {
    // A fixed seed repeats the same samples on every run with a given standard library.
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> u(0, 1);
    int checked = 0;
    for (int i = 0; i < 2000; i++) {
        const float start = u(rng) * 500, track = 20 + u(rng) * 800, view = 10 + u(rng) * 900;
        // The content is at least 1.05 times the view, so the range below is positive and can be
        // divided by.
        const float content = view * (1.05f + u(rng) * 20), thumb_min = u(rng) * 40;
        const float range = content - view;
        const float thumb = std::max(thumb_min, std::min(1.0f, view / content) * track);
        // With less than a pixel of travel, or none, the pointer position says next to nothing
        // about the offset, so such samples are left out. It happens because the thumb minimum
        // goes up to 40 and the track can be as short as 20.
        if (track - thumb < 1) continue;
        const float scroll = u(rng) * range;
        // The middle of the painted thumb, which the drag must map back to the same offset. With
        // track 100, view 50, content 100 and scroll 25, the thumb is 50 long and its middle lies
        // 25 + 25 = 50 from the start.
        const float centre = start + (track - thumb) * scroll / range + thumb / 2;
        const float got = _scroll_offset_from_drag(centre, start, track, view, content, thumb_min);
        // Compared as a share of the range, since ranges run from under one pixel to about 18000
        // and a fixed pixel tolerance would not suit both ends.
        EXPECT_NEAR(got / range, scroll / range, 1e-3) << i;
        checked++;
    }
    // Makes sure that the skipped samples do not leave the loop with too little to check.
    EXPECT_GT(checked, 1000);
}

TEST(ThumbDrag, EndsAndFullThumbs) {
    struct Case {
        float p, start, track, view, content, min;
        float want;
    };
    // The result stays within 0 .. content - view, here 0 .. 50. Where the content fits the view
    // or the thumb has no travel, the answer is 0 rather than a division by zero; the same holds
    // for a content of 0.
    const Case cases[] = {
        {-100, 0, 100, 50, 100, 10, 0},    /* before the track: the top */
        {1e6f, 0, 100, 50, 100, 10, 50},   /* past it: the end */
        {50, 0, 100, 100, 100, 10, 0},     /* the thumb fills the track */
        {50, 0, 100, 200, 100, 10, 0},     /* view larger than the content */
        {50, 0, 100, 10, 1000, 100, 0},    /* the smallest thumb fills the track */
        {50, 0, 100, 50, 0, 10, 0},        /* no content */
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(_scroll_offset_from_drag(c.p, c.start, c.track, c.view, c.content, c.min), c.want);
}

/* ------------------------------------------------------------------------------------------ */
/* Splitpanes and tooltips                                                                     */

TEST(SplitpaneBand, SixPixelsEachSideOfTheLineForAThicknessOfThree) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 400, 300);
    const int sp = k_gui_add_splitpane(ctx, win, 0, 0, 200, 100, 0, 0.5f, nullptr, nullptr);
    K_GUI_WIDGET *w = k_gui_get_widget(ctx, sp);
    // The reach to each side is twice the stored value, and k_gui_splitpane_band returns this
    // doubled number.
    static_cast<K_GUI_SPLITPANE_DATA *>(w->data)->band = 3;
    struct Case {
        float px, py;
        int hit;
    };
    const float left = 20, top = 40;
    // The line stands at 20 + 0.5 x 200 = 120, so 114 and 126 still hit while 113 and 127 miss.
    // The y of 999 hits as well: for a vertical divider the function looks at x alone.
    for (const Case &c : {Case{20 + 94, 0, 1}, Case{20 + 106, 999, 1}, Case{20 + 93, 50, 0}, Case{20 + 107, 50, 0}})
        EXPECT_EQ(_splitpane_divider_hit(w, c.px, c.py, left, top), c.hit) << c.px;
    EXPECT_FLOAT_EQ(k_gui_splitpane_band(ctx, sp), 6);
    /* Orientation 1: a horizontal line at top + ratio x h. */
    const int hp = k_gui_add_splitpane(ctx, win, 0, 0, 200, 100, 1, 0.25f, nullptr, nullptr);
    K_GUI_WIDGET *h = k_gui_get_widget(ctx, hp);
    // This pane keeps its default band, which reaches 12 pixels from the line at 40 + 25 = 65: 77
    // hits and 78 misses.
    EXPECT_EQ(_splitpane_divider_hit(h, 0, 40 + 25 + 12, left, top), 1);
    EXPECT_EQ(_splitpane_divider_hit(h, 0, 40 + 25 + 13, left, top), 0);
    const int label = k_gui_add_label(ctx, win, "x", 0, 0, 10, 10, 0);
    // A widget of another kind answers 0 from both functions, and so does a null context.
    EXPECT_EQ(_splitpane_divider_hit(k_gui_get_widget(ctx, label), 0, 0, 0, 0), 0);
    EXPECT_EQ(k_gui_splitpane_band(ctx, label), 0);
    EXPECT_EQ(k_gui_splitpane_band(nullptr, sp), 0);
}

struct TwoWindows {
    Ctx ctx;
    int back = -1, front = -1, back_split = -1;
    // The windows overlap at x 100 .. 300, and the divider at 150 lies in that strip. Without
    // title bars a widget's y counts from the top of its window, so the points in the tests need
    // no offset. The last call puts the front window on top whatever order the earlier calls left.
    TwoWindows() {
        back = k_gui_add_window(ctx, "back", 0, 0, 300, 300);
        front = k_gui_add_window(ctx, "front", 100, 0, 300, 300);
        k_gui_window_set_flags(ctx, back, K_GUI_WFLAG_NO_TITLEBAR);
        k_gui_window_set_flags(ctx, front, K_GUI_WFLAG_NO_TITLEBAR);
        k_gui_open_window(ctx, back);
        k_gui_open_window(ctx, front);
        /* A vertical divider at x = 150 in the back window. */
        back_split = k_gui_add_splitpane(ctx, back, 0, 0, 300, 300, 0, 0.5f, nullptr, nullptr);
        k_gui_raise_window(ctx, front);
    }
};

TEST(SplitpaneAt, TheFrontWindowAloneDecides) {
    TwoWindows t;
    EXPECT_EQ(k_gui_splitpane_at(t.ctx, 150, 50), -1); /* the front window covers the divider */
    // With the back window on top the same point finds the divider, so it was the stacking order
    // that hid it.
    k_gui_raise_window(t.ctx, t.back);
    EXPECT_EQ(k_gui_splitpane_at(t.ctx, 150, 50), t.back_split);
    EXPECT_EQ(k_gui_splitpane_at(t.ctx, 50, 50), -1); /* off the band */
    /* A widget added later over the band hides it; a disabled one does not. */
    const int button = k_gui_add_button(t.ctx, t.back, "b", 140, 40, 20, 20, 0, nullptr, nullptr);
    EXPECT_EQ(k_gui_splitpane_at(t.ctx, 150, 50), -1);
    // Written straight into the widget; the button still covers the point, but no longer takes
    // part.
    k_gui_get_widget(t.ctx, button)->enabled = 0;
    EXPECT_EQ(k_gui_splitpane_at(t.ctx, 150, 50), t.back_split);
    k_gui_close_window(t.ctx, t.back);
    // With the back window closed, the front window is the one under the point, and it has no
    // splitpane.
    EXPECT_EQ(k_gui_splitpane_at(t.ctx, 150, 50), -1);
    EXPECT_EQ(k_gui_splitpane_at(nullptr, 150, 50), -1);
}

TEST(SplitpaneAt, AMinimisedWindowHitsOnlyItsTitleBand) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 300, 300);
    k_gui_open_window(ctx, win);
    /* The divider runs through the title band too, at x = 150, when the widget starts above. */
    const int sp = k_gui_add_splitpane(ctx, win, 0, -40, 300, 300, 0, 0.5f, nullptr, nullptr);
    // Sets the flag directly and leaves the window's stored size as it is, so the hit test itself
    // has to limit the window to its title band.
    k_gui_get_window(ctx, win)->state |= K_GUI_WSTATE_MINIMISED;
    const float tb = k_gui_get_window(ctx, win)->titlebar_h;
    // The pane reaches from 40 above the lower edge of the title band to 260 below it. Both points
    // therefore lie on the divider's line, and only the first is inside what a minimised window
    // shows.
    EXPECT_EQ(k_gui_splitpane_at(ctx, 150, tb - 2), sp);
    EXPECT_EQ(k_gui_splitpane_at(ctx, 150, tb + 20), -1);
}

TEST(TooltipTarget, LastVisibleWidgetWithATooltipEnabledOrNot) {
    TwoWindows t;
    // In screen coordinates the buttons cover 110 .. 210 by 10 .. 110 and 150 .. 250 by 50 .. 150,
    // so (170, 70) lies on both.
    const int a = k_gui_add_button(t.ctx, t.front, "a", 10, 10, 100, 100, 0, nullptr, nullptr);
    const int b = k_gui_add_button(t.ctx, t.front, "b", 50, 50, 100, 100, 0, nullptr, nullptr);
    k_gui_widget_set_tooltip(t.ctx, a, "first");
    EXPECT_EQ(_tooltip_target_at(t.ctx, 170, 70), a);
    k_gui_widget_set_tooltip(t.ctx, b, "second");
    EXPECT_EQ(_tooltip_target_at(t.ctx, 170, 70), b); /* added later */
    // A disabled widget keeps its tooltip, whereas the splitpane query above passes over a
    // disabled one. Hiding it is what uncovers the first button.
    k_gui_widget_set_enabled(t.ctx, b, 0);
    EXPECT_EQ(_tooltip_target_at(t.ctx, 170, 70), b);
    k_gui_widget_set_visible(t.ctx, b, 0);
    EXPECT_EQ(_tooltip_target_at(t.ctx, 170, 70), a);
    EXPECT_EQ(_tooltip_target_at(t.ctx, 390, 290), -1);
    /* A splitpane counts only on its band. */
    k_gui_widget_set_tooltip(t.ctx, t.back_split, "divider");
    k_gui_raise_window(t.ctx, t.back);
    // The point is inside the pane's 300 x 300 area but far from its divider at 150, so the pane
    // does not count there.
    EXPECT_EQ(_tooltip_target_at(t.ctx, 20, 200), -1);
    EXPECT_EQ(_tooltip_target_at(t.ctx, 150, 250), t.back_split);
    /* Widgets move with their window's scroll offsets. */
    k_gui_get_window(t.ctx, t.front)->scroll_y = 100;
    k_gui_raise_window(t.ctx, t.front);
    EXPECT_EQ(_tooltip_target_at(t.ctx, 120, 15), -1); /* below the scrolled button */
    EXPECT_EQ(_tooltip_target_at(t.ctx, 120, 5), a);
}

/* ------------------------------------------------------------------------------------------ */
/* Canvas extent and bars                                                                      */

TEST(CanvasExtent, OpenWindowsOfTheCurrentDisplayOnly) {
    Ctx ctx;
    // Without windows both sizes are written as 0.
    _global_content_extent(ctx);
    EXPECT_EQ(ctx->global_content_w, 0);
    EXPECT_EQ(ctx->global_content_h, 0);
    const int a = k_gui_add_window(ctx, "a", 10, 20, 100, 50);
    const int b = k_gui_add_window(ctx, "b", 300, 5, 40, 400);
    const int c = k_gui_add_window(ctx, "c", 900, 900, 10, 10);
    // Were the closed window counted, the extent would be 910 on both axes.
    k_gui_close_window(ctx, c);
    (void)a;
    k_gui_get_window(ctx, b)->state |= K_GUI_WSTATE_MINIMISED; /* counts with its full height */
    _global_content_extent(ctx);
    // The extent is the farthest right and bottom edge, taken separately: 300 + 40 = 340 and 5 +
    // 400 = 405, here both from the second window.
    EXPECT_EQ(ctx->global_content_w, 340);
    EXPECT_EQ(ctx->global_content_h, 405);
    /* A window of another display does not count. */
    k_gui_get_window(ctx, b)->native_display = reinterpret_cast<ALLEGRO_DISPLAY *>(0x1);
    _global_content_extent(ctx);
    EXPECT_EQ(ctx->global_content_w, 110);
    EXPECT_EQ(ctx->global_content_h, 70);
    // Put back before the context goes out of scope, so that nothing running later meets the
    // invalid pointer.
    k_gui_get_window(ctx, b)->native_display = nullptr;
}

TEST(CanvasBars, EveryCaseOfAGridMatchesTheFixedPoint) {
    Ctx ctx;
    // The sizes gather around the view of 100, the half pixel of tolerance above it, and 114,
    // which is the view plus a bar of 14.
    const float sizes[] = {0, 1, 50, 99.5f, 100, 100.4f, 100.5f, 100.6f, 106, 110, 113, 114, 115, 150};
    const float gs[] = {0, 0.5f, 1, 14};
    for (const float g : gs) {
        ctx->style.global_scrollbar_size = g;
        for (const float W : {0.0f, 100.0f, 114.0f})
            for (const float H : {0.0f, 100.0f, 114.0f})
                for (const float cw : sizes)
                    for (const float ch : sizes) {
                        ctx->global_content_w = cw;
                        ctx->global_content_h = ch;
                        // Neither -1 is a valid answer, so an output that is not written fails the
                        // comparison.
                        int v = -1, h = -1;
                        _global_scrollbars_needed(ctx, W, H, &v, &h);
                        /* The least pair of bars with which each axis' content fits what the
                           other axis' bar leaves of the view. */
                        int want_v = 0, want_h = 0;
                        // A view without width or height gets no bars, however large the content
                        // is.
                        if (W > 0 && H > 0) {
                            // Starting without bars, a bar can only be added, as each one shrinks
                            // the other axis. Two rounds reach the end and a third changes
                            // nothing. For content 100.6 x 90 in a 100 x 100 view with bars of 14,
                            // round one adds the bottom bar, and round two finds 90 > 86.5 and
                            // adds the side bar.
                            for (int i = 0; i < 3; i++) {
                                want_v = ch > H - (want_h ? g : 0) + 0.5f;
                                want_h = cw > W - (want_v ? g : 0) + 0.5f;
                            }
                        }
                        // ASSERT ends the test at the first mismatch, as one wrong rule could
                        // otherwise report thousands of the 7056 grid cases.
                        ASSERT_EQ(v, want_v) << g << " " << W << "x" << H << " " << cw << "x" << ch;
                        ASSERT_EQ(h, want_h) << g << " " << W << "x" << H << " " << cw << "x" << ch;
                    }
    }
    _global_scrollbars_needed(ctx, 100, 100, nullptr, nullptr); /* outputs may be NULL */
}

TEST(CanvasBars, EdgeCases) {
    Ctx ctx;
    ctx->style.global_scrollbar_size = 14;
    struct Case {
        float cw, ch;
        int v, h;
    };
    // Content may exceed the view by exactly 0.5 without a bar. At 100 x 100.6 the side bar leaves
    // a width of 86, so the 100 wide content needs the bottom bar too, while a width of 50 still
    // fits.
    const Case cases[] = {
        {100, 100.5f, 0, 0}, {100, 100.6f, 1, 1}, /* as wide as the view and taller: both */
        {50, 100.6f, 1, 0},  {100.6f, 50, 0, 1},  {100.6f, 90, 1, 1}, /* the bottom bar hides 14 px */
    };
    for (const Case &c : cases) {
        ctx->global_content_w = c.cw;
        ctx->global_content_h = c.ch;
        int v = -1, h = -1;
        _global_scrollbars_needed(ctx, 100, 100, &v, &h);
        EXPECT_EQ(v, c.v) << c.cw << "x" << c.ch;
        EXPECT_EQ(h, c.h) << c.cw << "x" << c.ch;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Datagrid columns                                                                            */

struct Grid {
    Ctx ctx;
    int id = -1;
    K_GUI_DATAGRID_DATA *gd = nullptr;
    // Widths are written again after the columns are added, so the tests work with exactly these
    // numbers whatever adding a column stores. The data pointer belongs to the widget in ctx and
    // is valid only as long as that widget is.
    explicit Grid(const std::vector<float> &widths) {
        const int win = k_gui_add_window(ctx, "g", 0, 0, 500, 300);
        id = k_gui_add_datagrid(ctx, win, 0, 0, 400, 200, nullptr, nullptr);
        for (float w : widths) k_gui_datagrid_add_column(ctx, id, "c", w);
        gd = static_cast<K_GUI_DATAGRID_DATA *>(k_gui_get_widget(ctx, id)->data);
        for (size_t i = 0; i < widths.size(); i++) gd->columns[i].width = widths[i];
    }
};

TEST(DatagridColumnHit, BorderBandsAndInsidesOfVisibleColumns) {
    Grid g({100, 50});
    struct Case {
        float x;
        int border, inside;
    };
    // The columns cover 0 .. 100 and 100 .. 150. A border zone reaches 4 pixels to both sides of a
    // column's right edge, ends included: 96 .. 104 and 146 .. 154. A point in a zone reports the
    // border and no inside; before the first column and past the last zone both are -1.
    const Case cases[] = {{0, -1, 0}, {95, -1, 0}, {96, 0, -1}, {104, 0, -1}, {105, -1, 1},
                          {145, -1, 1}, {146, 1, -1}, {154, 1, -1}, {155, -1, -1}, {-1, -1, -1}};
    for (const Case &c : cases) {
        // Both outputs start from a value that no case expects, so the -1 has to be written by the
        // function.
        int border = 7, in = 7;
        _datagrid_column_hit(g.gd, 0, c.x, &border, &in);
        EXPECT_EQ(border, c.border) << c.x;
        EXPECT_EQ(in, c.inside) << c.x;
    }
    g.gd->columns[0].visible = 0; /* the second column moves to 0 .. 50 */
    int border = 0, in = 0;
    // The answer is the column's index, still 1, and not its place among the visible ones.
    _datagrid_column_hit(g.gd, 0, 20, &border, &in);
    EXPECT_EQ(in, 1);
    // The second output may be null. The moved border stands at 50, so 47 is in its zone.
    _datagrid_column_hit(g.gd, 0, 47, &border, nullptr);
    EXPECT_EQ(border, 1);
}

TEST(DatagridColumnHit, ScanOfEveryXWithOrderScrollAndHiddenColumns) {
    // The column of width 6 is narrower than a border zone of 8, so the zones of neighbouring
    // borders overlap and it has no inside left.
    Grid g({30, 6, 80, 20, 45});
    g.gd->columns[3].visible = 0;
    k_gui_datagrid_move_column(g.ctx, g.id, 4, 0); /* display order 4 0 1 2 3 */
    g.gd->hscroll = 17;
    const float left = 33;
    /* The visible columns' spans in display order. */
    struct Span {
        int col;
        float l, r;
    };
    // With the scroll of 17 the first span starts at 33 - 17 = 16. The spans become 16 .. 61 for
    // column 4, 61 .. 91 for 0, 91 .. 97 for 1 and 97 .. 177 for 2.
    std::vector<Span> spans;
    float at = left - 17;
    for (int pos = 0; pos < 5; pos++) {
        const int col = k_gui_datagrid_get_column_at(g.ctx, g.id, pos);
        if (!g.gd->columns[col].visible) continue;
        spans.push_back({col, at, at + g.gd->columns[col].width});
        at += g.gd->columns[col].width;
    }
    // A step of 0.25 is exact in a float, so the scan lands precisely on the inclusive ends of the
    // zones. It begins before the first span and runs past the last zone at 181.
    for (float x = left - 40; x < left + 260; x += 0.25f) {
        int want_border = -1, want_inside = -1;
        for (const Span &s : spans) { /* a border zone wins over the next column's start */
            // Zones are tried in display order and the first match ends the search. At x = 94 both
            // 87 .. 95 and 93 .. 101 match, and the border of column 0 wins.
            if (x >= s.r - 4 && x <= s.r + 4) {
                want_border = s.col;
                break;
            }
            if (x >= s.l && x < s.r) {
                want_inside = s.col;
                break;
            }
        }
        int border = 7, in = 7;
        _datagrid_column_hit(g.gd, left, x, &border, &in);
        ASSERT_EQ(border, want_border) << x;
        ASSERT_EQ(in, want_inside) << x;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Modifiers, custom widget hook, line counter                                                 */

TEST(KeyModifiers, MaskInAllegroBitsForEveryCombination) {
    Ctx ctx;
    // 0 .. 63 runs through every combination of the six low bits. Left and right Ctrl share one
    // Allegro bit, as do left and right Shift, so holding both gives the same mask as holding one.
    for (int held = 0; held < 64; held++) {
        ctx->key_modifiers = held;
        int want = 0;
        if (held & (K_GUI_MOD_LCTRL | K_GUI_MOD_RCTRL)) want |= ALLEGRO_KEYMOD_CTRL;
        if (held & (K_GUI_MOD_LSHIFT | K_GUI_MOD_RSHIFT)) want |= ALLEGRO_KEYMOD_SHIFT;
        if (held & K_GUI_MOD_ALT) want |= ALLEGRO_KEYMOD_ALT;
        if (held & K_GUI_MOD_ALTGR) want |= ALLEGRO_KEYMOD_ALTGR;
        EXPECT_EQ(k_gui_get_key_modifiers(ctx), want) << held;
    }
    // The loop above is written with Allegro's names and would pass whatever their numbers were;
    // these lines fix the numbers themselves.
    EXPECT_EQ(ALLEGRO_KEYMOD_CTRL, 0x02);
    EXPECT_EQ(ALLEGRO_KEYMOD_SHIFT, 0x01);
    EXPECT_EQ(ALLEGRO_KEYMOD_ALT, 0x04);
    EXPECT_EQ(ALLEGRO_KEYMOD_ALTGR, 0x40);
    EXPECT_EQ(k_gui_get_key_modifiers(nullptr), 0);
}

// Keeps what the hook last received and holds the value it is to return, which the test sets
// beforehand.
struct MouseLog {
    int calls = 0, id = -1;
    K_GUI_CUSTOM_MOUSE last{};
    int result = 0;
};
int on_mouse(int id, K_GUI_CUSTOM_MOUSE *m, void *user) {
    auto *log = static_cast<MouseLog *>(user);
    log->calls++;
    log->id = id;
    // The record is copied, so the checks do not depend on it living longer than the call.
    log->last = *m;
    return log->result;
}

TEST(CustomMouse, HookGetsTheRecordWithTheModifiers) {
    Ctx ctx;
    const int win = k_gui_add_window(ctx, "c", 0, 0, 300, 300);
    const int id = k_gui_add_custom(ctx, win, 0, 0, 50, 50, nullptr, nullptr);
    K_GUI_WIDGET *w = k_gui_get_widget(ctx, id);
    EXPECT_EQ(_custom_mouse_dispatch(ctx, w, K_GUI_MOUSE_DOWN, 1, 3, 4, 0), 0); /* no hook yet */
    MouseLog log;
    log.result = 7;
    k_gui_custom_set_mouse(ctx, id, on_mouse, &log);
    // Stored in the toolkit's own flags, while the record has to arrive with Allegro's bits: right
    // Shift becomes the general Shift bit.
    ctx->key_modifiers = K_GUI_MOD_RSHIFT | K_GUI_MOD_ALTGR;
    // The hook's return value of 7 comes back unchanged, and the negative y and wheel values reach
    // the hook as they were passed.
    EXPECT_EQ(_custom_mouse_dispatch(ctx, w, K_GUI_MOUSE_WHEEL, 0, 12.5f, -3, -2), 7);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.id, id);
    EXPECT_EQ(log.last.kind, K_GUI_MOUSE_WHEEL);
    EXPECT_EQ(log.last.button, 0);
    EXPECT_FLOAT_EQ(log.last.x, 12.5f);
    EXPECT_FLOAT_EQ(log.last.y, -3);
    EXPECT_EQ(log.last.wheel, -2);
    EXPECT_EQ(log.last.modifiers, ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_ALTGR);
    const int label = k_gui_add_label(ctx, win, "x", 0, 0, 10, 10, 0);
    // A widget that is not a custom one gives 0, and the call count below shows that the hook was
    // not run for it.
    EXPECT_EQ(_custom_mouse_dispatch(ctx, k_gui_get_widget(ctx, label), K_GUI_MOUSE_DOWN, 1, 0, 0, 0), 0);
    EXPECT_EQ(log.calls, 1);
}

TEST(LineCounter, CountsTheLinesAllegroWraps) {
    ALLEGRO_FONT *font = kgui_test::g_font; /* 8 px a glyph */
    struct Case {
        const char *text;
        float width;
        int lines;
    };
    // At 8 pixels a glyph, "one two" takes 56 of the 64 pixels and "three" moves to a second line.
    // In a width of 40 each word of 32 stands alone, since two with their space need 72. Line
    // breaks in the text count even where the width would suffice.
    const Case cases[] = {{"one", 100, 1}, {"one two three", 8 * 8, 2}, {"a\nb\nc", 100, 3}, {"aaaa bbbb cccc", 40, 3}};
    for (const Case &c : cases) {
        // The callback adds to this number through the user pointer, so it has to start at 0 for
        // every text. Allegro calls it once per line and goes on as long as it returns true.
        int n = 0;
        al_do_multiline_text(font, c.width, c.text, _count_line_cb, &n);
        EXPECT_EQ(n, c.lines) << c.text;
    }
}

}  // namespace
