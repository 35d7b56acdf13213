/* The curve editor: the monotone interpolation as properties over thousands of random point sets
   (through every knot, no segment outside its ends' y range, monotone points give a monotone
   curve) and its fixed cases, the point accessors, the mouse hook fed records one by one (adding,
   picking, dragging between neighbours, removing) and one drag through k_gui_process_event on a
   fake display, and what the widget paints. Runs without a real display. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "k_gui_curve.h"
#include "k_gui_test_util.h"
#include "k_gui_views.h"

namespace {

// Runs during static initialisation, before any test starts. The variable exists so that the call
// has somewhere to stand, and googletest owns the environment from then on, so it must not be
// deleted here. The primitives flag is for the painting test, which draws with
// al_draw_filled_rectangle.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

// The least x distance kept between a dragged or added point and its neighbours. As a power of two
// it is exact in float, which lets the tests compare sums such as 0.3f + EPS with EXPECT_EQ.
constexpr float EPS = 0.0009765625f; /* 2^-10 */
// Slack for float rounding in the property tests; the fixed cases mostly ask for tighter or exact
// results.
constexpr float TOL = 1e-5f;

// The count comes from xs alone, so ys must hold at least as many values.
float interp(const std::vector<float> &xs, const std::vector<float> &ys, float x) {
    return k_gui_curve_interpolate(xs.data(), ys.data(), static_cast<int>(xs.size()), x);
}

/* A curve editor 200 x 100 at (0, 0) of an open window at (100, 100) of the fake 800 x 600 display. */
struct Editor {
    kgui_test::Ctx ctx;
    int window = -1, id = -1;
    std::vector<int> changes; /* kinds reported */
    // Hands its own address to the widget as the callback's user pointer, so an Editor must stay
    // where it was built: a copy or move would leave reports going to the old object. Creation is
    // not checked here; a refusal leaves id at -1.
    explicit Editor(int max_points = 8) {
        kgui_test::use_fake_display(ctx);
        window = k_gui_add_window(ctx, "curve", 100, 100, 300, 200);
        id = k_gui_curve_new(ctx, window, 0, 0, 200, 100, max_points, record, this);
    }
    // Shares its name with the accessor record() below. The callback's parameter type picks this
    // overload when the name is passed to k_gui_curve_new.
    static void record(int, int kind, void *self) { static_cast<Editor *>(self)->changes.push_back(kind); }
    // The user data registered with the widget's mouse hook, so that send can call the hook
    // directly without going through the event code.
    void *hook() const { return static_cast<K_GUI_CUSTOM_DATA *>(k_gui_get_widget(ctx, id)->data)->on_mouse_data; }
    /* A record at the unit-square point (ux, uy) of the 200 x 100 widget. */
    int send(int kind, int button, float ux, float uy) {
        // Pixel y grows downwards while curve y grows upwards, hence 1 - uy: (0.5, 0.2) becomes
        // pixel (100, 80). The factors must match the size given in the constructor.
        K_GUI_CUSTOM_MOUSE m{kind, button, ux * 200, (1 - uy) * 100, 0, 0};
        return k_gui_curve_on_mouse(id, &m, hook());
    }
    void set(const std::vector<float> &xs, const std::vector<float> &ys) {
        // A fatal assertion leaves only this function, so a test calling set runs on after a
        // failure here.
        ASSERT_EQ(k_gui_curve_set_points(ctx, id, xs.data(), ys.data(), static_cast<int>(xs.size())), 1);
    }
    // The null argument skips the y values. The getter returns the number of points, which trims
    // the buffer, so 16 must stay above the max_points of any editor built in these tests.
    std::vector<float> xs() const {
        std::vector<float> out(16);
        out.resize(static_cast<size_t>(k_gui_curve_get_points(ctx, id, out.data(), nullptr, 16)));
        return out;
    }
    std::vector<float> ys() const {
        std::vector<float> out(16);
        out.resize(static_cast<size_t>(k_gui_curve_get_points(ctx, id, nullptr, out.data(), 16)));
        return out;
    }
    // The widget's live record, not a copy: tests read the selection from it after each mouse
    // record.
    K_GUI_CURVE *record() const { return static_cast<K_GUI_CURVE *>(k_gui_custom_user_data(ctx, id, k_gui_curve_draw)); }
};

/* ------------------------------------------------------------------------------------------ */
/* Interpolation                                                                               */

TEST(CurveInterpolate, RandomPointSetsPassThroughEveryKnotAndStayWithinEachSegment) {
    // A fixed seed repeats the same sequence of sets, so the set number in a failure message can
    // be found again.
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> sizes(2, 12);
    for (int set = 0; set < 4000; set++) {
        const int n = sizes(rng);
        std::vector<float> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
        for (float &x : xs) x = unit(rng);
        std::sort(xs.begin(), xs.end());
        // The sort above makes b - a the gap between neighbours, never negative. Even with twelve
        // points only about one set in a hundred is skipped, so nearly all of the 4000 are tested.
        if (std::adjacent_find(xs.begin(), xs.end(), [](float a, float b) { return b - a < 1e-4f; }) != xs.end())
            continue; /* knots closer than this cannot all be passed through */
        for (float &y : ys) y = unit(rng);
        for (int i = 0; i < n; i++) ASSERT_NEAR(interp(xs, ys, xs[i]), ys[i], TOL) << "set " << set << " knot " << i;
        for (int i = 0; i + 1 < n; i++) {
            // The y range of the segment's own two ends, not of the whole set: a curve that
            // overshoots a knot fails even if it stays between 0 and 1.
            const float lo = std::min(ys[i], ys[i + 1]) - TOL, hi = std::max(ys[i], ys[i + 1]) + TOL;
            for (int k = 1; k < 32; k++) {
                // 31 evenly spaced inner samples; the knots themselves were checked exactly above.
                const float x = xs[i] + (xs[i + 1] - xs[i]) * static_cast<float>(k) / 32;
                const float y = interp(xs, ys, x);
                ASSERT_GE(y, lo) << "set " << set << " segment " << i << " x " << x;
                ASSERT_LE(y, hi) << "set " << set << " segment " << i << " x " << x;
            }
        }
    }
}

// Sorting x and y separately pairs the smallest with the smallest, which gives rising points;
// every odd set is then reversed to fall. Close knots are not filtered out here, because the
// curve's direction must hold even when a knot cannot be hit precisely.
TEST(CurveInterpolate, MonotonePointsGiveAMonotoneCurveEitherWay) {
    std::mt19937 rng(4141);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<int> sizes(2, 10);
    for (int set = 0; set < 3000; set++) {
        const int n = sizes(rng);
        std::vector<float> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
        for (float &x : xs) x = unit(rng);
        for (float &y : ys) y = unit(rng);
        std::sort(xs.begin(), xs.end());
        std::sort(ys.begin(), ys.end());
        if (set % 2) std::reverse(ys.begin(), ys.end());
        // ys[0] is the lowest value of a rising set and the highest of a falling one, so copying
        // it over ys[1] keeps the order in both cases.
        if (set % 7 == 0 && n > 2) ys[1] = ys[0]; /* a flat run */
        // Turns a falling curve into a rising one, so one comparison serves both directions.
        const float sign = set % 2 ? -1.0f : 1.0f;
        float last = interp(xs, ys, 0);
        for (int k = 1; k <= 2000; k++) {
            // The samples cover all of 0..1, including the stretches before the first and after
            // the last point, where the curve is level.
            const float y = interp(xs, ys, static_cast<float>(k) / 2000);
            ASSERT_GE(sign * (y - last), -TOL) << "set " << set << " at " << k;
            last = y;
        }
    }
}

// The peak is compared without tolerance: the middle knot must give back its y bit for bit, and no
// sample may rise above it.
TEST(CurveInterpolate, APeakIsExactlyOneWithAFlatTopAndAFlatTailStaysFlat) {
    const std::vector<float> xs{0, 0.5f, 1}, peak{0, 1, 0}, shoulder{0, 0.5f, 0.5f};
    EXPECT_EQ(interp(xs, peak, 0.5f), 1.0f);
    float highest = 0;
    for (int k = 0; k <= 1000; k++) highest = std::max(highest, interp(xs, peak, static_cast<float>(k) / 1000));
    EXPECT_LE(highest, 1.0f);
    /* A zero tangent at the extremum: the curve leaves the top quadratically. */
    EXPECT_NEAR(interp(xs, peak, 0.49f), interp(xs, peak, 0.51f), 1e-6f);
    // A straight line from (0, 0) to (0.5, 1) would give only 0.98 at x = 0.49, so this bound
    // fails for any curve that reaches the top at a slope.
    EXPECT_GT(interp(xs, peak, 0.49f), 0.999f);
    // x from 0.5 to 1, where both knots have y 0.5. A tangent carried over from the rising segment
    // would lift the curve above them.
    for (int k = 500; k <= 1000; k++) EXPECT_LE(interp(xs, shoulder, static_cast<float>(k) / 1000), 0.5f + 1e-6f);
}

// With no points the answer is x itself limited to 0..1, so 1.7 gives 1 and -3 gives 0, and it is
// the count that decides, not the pointers. A single point gives its y at every x.
TEST(CurveInterpolate, EndsClampsAndMissingPoints) {
    const std::vector<float> xs{0.2f, 0.8f}, ys{0.3f, 0.9f};
    EXPECT_FLOAT_EQ(interp(xs, ys, 0.1f), 0.3f);  /* left of the first point */
    EXPECT_FLOAT_EQ(interp(xs, ys, 0.95f), 0.9f); /* right of the last */
    EXPECT_FLOAT_EQ(interp(xs, ys, 0.5f), 0.6f);  /* two points: a straight line */
    EXPECT_FLOAT_EQ(k_gui_curve_interpolate(nullptr, nullptr, 0, 1.7f), 1.0f);
    EXPECT_FLOAT_EQ(k_gui_curve_interpolate(xs.data(), ys.data(), 0, -3.0f), 0.0f);
    const float one_y = 0.4f;
    EXPECT_FLOAT_EQ(k_gui_curve_interpolate(xs.data(), &one_y, 1, 0.9f), 0.4f);
    /* Two points on the same x: the segment between them is none, the left one holds. */
    const std::vector<float> same_x{0, 0.5f, 0.5f, 1}, steps{0, 0.2f, 0.8f, 1};
    EXPECT_FLOAT_EQ(interp(same_x, steps, 0.5f), 0.2f);
}

/* ------------------------------------------------------------------------------------------ */
/* The widget's values                                                                         */

TEST(CurveEditor, ANewEditorIsTheIdentity) {
    // The default points are the corners (0, 0) and (1, 1). Two points interpolate as a straight
    // line, so each x comes back as y.
    Editor e;
    ASSERT_GE(e.id, 0);
    EXPECT_EQ(e.xs(), (std::vector<float>{0, 1}));
    EXPECT_EQ(e.ys(), (std::vector<float>{0, 1}));
    for (int k = 0; k <= 100; k++) {
        const float x = static_cast<float>(k) / 100;
        EXPECT_NEAR(k_gui_curve_eval(e.ctx, e.id, x), x, 1e-6f);
    }
}

TEST(CurveEditor, CreationNeedsAContextAndTwoPoints) {
    // A plain context instead of an Editor, since the creation call itself is under test and has
    // to fail.
    kgui_test::Ctx ctx;
    const int win = k_gui_add_window(ctx, "w", 0, 0, 100, 100);
    ktest::LogCapture log;
    EXPECT_EQ(k_gui_curve_new(nullptr, win, 0, 0, 10, 10, 4, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("ctx"));
    EXPECT_EQ(k_gui_curve_new(ctx, win, 0, 0, 10, 10, 1, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("curve editor: max_points 1, needs 2 or more"));
    EXPECT_EQ(k_gui_curve_new(ctx, 999, 0, 0, 10, 10, 4, nullptr, nullptr), -1); /* no such window */
}

TEST(CurveEditor, SetPointsClampsAndSortsStablyAndRefusesBadCalls) {
    // A limit of four lets the four-point set below just fit and makes the five-point arrays one
    // too many.
    Editor e(4);
    e.set({0.9f, 0.1f}, {1, 0});
    EXPECT_EQ(e.xs(), (std::vector<float>{0.1f, 0.9f}));
    EXPECT_EQ(e.ys(), (std::vector<float>{0, 1}));
    // Both coordinates are limited to 0..1 before the sort: (1.5, 0.2) becomes (1, 0.2) and ends
    // last, (-2, 7) becomes (0, 1) and comes first. The two points at 0.5 stay as 0.3 then 0.4.
    e.set({1.5f, 0.5f, -2, 0.5f}, {0.2f, 0.3f, 7, 0.4f}); /* equal x keep their order */
    EXPECT_EQ(e.xs(), (std::vector<float>{0, 0.5f, 0.5f, 1}));
    EXPECT_EQ(e.ys(), (std::vector<float>{1, 0.3f, 0.4f, 0.2f}));
    const float xs[5] = {0, 0.25f, 0.5f, 0.75f, 1}, ys[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(k_gui_curve_set_points(e.ctx, e.id, xs, ys, 5), 0);      /* above max_points */
    EXPECT_EQ(k_gui_curve_set_points(e.ctx, e.id, xs, ys, 1), 0);      /* below 2 */
    EXPECT_EQ(k_gui_curve_set_points(e.ctx, e.id, nullptr, ys, 2), 0);
    EXPECT_EQ(k_gui_curve_set_points(e.ctx, e.id, xs, nullptr, 2), 0);
    // After the set above the first point lies at (0, 1), exactly under this press. The same call
    // that is refused during the drag succeeds after the release, so the selection is the only
    // cause.
    e.send(K_GUI_MOUSE_DOWN, 1, 0, 1); /* picks the first point: a drag is on */
    EXPECT_EQ(k_gui_curve_set_points(e.ctx, e.id, xs, ys, 2), 0);
    e.send(K_GUI_MOUSE_UP, 1, 0, 1);
    EXPECT_EQ(k_gui_curve_set_points(e.ctx, e.id, xs, ys, 2), 1);
    EXPECT_TRUE(e.changes.empty()); /* setting points reports nothing */
}

TEST(CurveEditor, AccessorsRefuseWidgetsThatAreNotCurveEditors) {
    Editor e;
    const int button = k_gui_add_button(e.ctx, e.window, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    // A custom widget that carries a genuine curve record but has no draw function. The accessors
    // must refuse it, so the user data alone does not make a widget a curve editor.
    const int other = k_gui_add_custom(e.ctx, e.window, 0, 0, 10, 10, nullptr, e.record());
    const float xs[2] = {0, 1}, ys[2] = {1, 0};
    for (int id : {button, other, 12345}) {
        EXPECT_EQ(k_gui_curve_get_points(e.ctx, id, nullptr, nullptr, 0), -1);
        EXPECT_EQ(k_gui_curve_set_points(e.ctx, id, xs, ys, 2), 0);
        // With no curve to ask, eval hands x back unchanged.
        EXPECT_FLOAT_EQ(k_gui_curve_eval(e.ctx, id, 0.3f), 0.3f);
    }
    EXPECT_FLOAT_EQ(k_gui_curve_eval(nullptr, e.id, 0.7f), 0.7f);
    float one = -1;
    // Only one value fits and is written, yet the return is the full count, which lets a caller
    // size its buffer.
    EXPECT_EQ(k_gui_curve_get_points(e.ctx, e.id, &one, nullptr, 1), 2); /* the count beyond the capacity */
    EXPECT_EQ(one, 0.0f);
}

// Ignores the points, notes the x it was given and answers above 1 for x over 0.5, so a limit on
// either the input or the answer shows up.
float twice(const float *, const float *, int, float x, void *seen) {
    static_cast<std::vector<float> *>(seen)->push_back(x);
    return 2 * x;
}

TEST(CurveEditor, AnEvaluatorGetsAClampedXAndItsAnswerIsNotClamped) {
    Editor e;
    std::vector<float> seen;
    k_gui_curve_set_evaluator(e.ctx, e.id, twice, &seen);
    EXPECT_FLOAT_EQ(k_gui_curve_eval(e.ctx, e.id, 0.75f), 1.5f);
    // x is cut to 1 before the call, giving 2 * 1 = 2, and that 2 passes through uncut.
    EXPECT_FLOAT_EQ(k_gui_curve_eval(e.ctx, e.id, 3.0f), 2.0f);
    EXPECT_EQ(seen, (std::vector<float>{0.75f, 1.0f}));
    // Passing null brings back the built-in interpolation, here the identity.
    k_gui_curve_set_evaluator(e.ctx, e.id, nullptr, nullptr);
    EXPECT_FLOAT_EQ(k_gui_curve_eval(e.ctx, e.id, 0.75f), 0.75f);
}

/* ------------------------------------------------------------------------------------------ */
/* The mouse hook                                                                              */

TEST(CurveMouse, APrimaryClickOnEmptySpaceAddsASelectedPointBetweenItsNeighbours) {
    Editor e;
    // Pixel (100, 80) is far from both corner points, so the press picks nothing and a point is
    // inserted at index 1, already selected. That is why the drag below needs no second press.
    EXPECT_EQ(e.send(K_GUI_MOUSE_DOWN, 1, 0.5f, 0.2f), 1);
    EXPECT_EQ(e.xs(), (std::vector<float>{0, 0.5f, 1}));
    EXPECT_FLOAT_EQ(e.ys()[1], 0.2f);
    EXPECT_EQ(e.record()->selected, 1);
    // Kind 0 reports a change in the number of points, kind 1 a moved point.
    EXPECT_EQ(e.changes, std::vector<int>{0});
    /* A drag moves it and reports kind 1; the release ends the drag. */
    EXPECT_EQ(e.send(K_GUI_MOUSE_DRAG, 1, 0.6f, 0.7f), 1);
    EXPECT_FLOAT_EQ(e.xs()[1], 0.6f);
    EXPECT_FLOAT_EQ(e.ys()[1], 0.7f);
    EXPECT_EQ(e.send(K_GUI_MOUSE_UP, 1, 0.6f, 0.7f), 1);
    EXPECT_EQ(e.record()->selected, -1);
    // A return of 0 means the record was not used; with the selection gone, a drag has nothing to
    // move.
    EXPECT_EQ(e.send(K_GUI_MOUSE_DRAG, 1, 0.3f, 0.3f), 0); /* nothing selected */
    EXPECT_EQ(e.send(K_GUI_MOUSE_MOVE, 0, 0.3f, 0.3f), 0);
    EXPECT_EQ(e.changes, (std::vector<int>{0, 1}));
}

// Each press is still used (returns 1) but leaves points, selection and reports alone.
TEST(CurveMouse, ClicksThatAddNothing) {
    struct Case {
        const char *what;
        float ux, uy;
        int max_points;
    };
    // Every click lies more than 60 pixels from both points, so no pick can hide a refused
    // insertion.
    const Case cases[] = {
        {"left of the first point", 0.1f, 0.9f, 8},
        {"right of the last point", 0.9f, 0.1f, 8},
        {"within 2^-10 of the left neighbour", 0.2f + EPS / 2, 0.9f, 8},
        {"within 2^-10 of the right neighbour", 0.8f - EPS / 2, 0.1f, 8},
        {"the editor is full", 0.5f, 0.9f, 2},
    };
    for (const Case &c : cases) {
        // A fresh editor for each case, so no selection or report carries over.
        Editor e(c.max_points);
        e.set({0.2f, 0.8f}, {0.2f, 0.8f});
        EXPECT_EQ(e.send(K_GUI_MOUSE_DOWN, 1, c.ux, c.uy), 1) << c.what;
        EXPECT_EQ(e.xs().size(), 2u) << c.what;
        EXPECT_EQ(e.record()->selected, -1) << c.what;
        EXPECT_TRUE(e.changes.empty()) << c.what;
    }
}

TEST(CurveMouse, ThePickIsTheNearestPointWithinTwoAndAHalfRadiiTheLaterOnATie) {
    Editor e;
    // The two middle points coincide, so only the tie rule can separate index 1 from index 2.
    e.set({0, 0.5f, 0.5f, 1}, {0, 0.5f, 0.5f, 1});
    e.send(K_GUI_MOUSE_DOWN, 1, 0.5f, 0.5f);
    EXPECT_EQ(e.record()->selected, 2);
    e.send(K_GUI_MOUSE_UP, 1, 0.5f, 0.5f);
    const K_GUI_CURVE *c = e.record();
    /* Radius 4: 10 pixels away is still a pick, 10.5 is not. */
    EXPECT_EQ(k_gui_curve_pick(c, 200, 100, 110, 50), 2);
    // The points at x 0.5 sit at pixel (100, 50), and the reach is 2.5 * 4 = 10 pixels with the
    // limit included.
    EXPECT_EQ(k_gui_curve_pick(c, 200, 100, 110.5f, 50), -1);
    EXPECT_EQ(k_gui_curve_pick(c, 200, 100, 1, 99), 0);
}

// An inner point may come within EPS of a neighbour but never pass it, so the points stay sorted
// by x without a new sort. Its y is limited to 0..1.
TEST(CurveMouse, ADragKeepsAnInnerPointBetweenItsNeighboursAndTheEndsKeepTheirX) {
    Editor e;
    e.set({0, 0.3f, 0.6f, 1}, {0, 0.3f, 0.6f, 1});
    e.send(K_GUI_MOUSE_DOWN, 1, 0.6f, 0.6f);
    e.send(K_GUI_MOUSE_DRAG, 1, 0.1f, 1.4f); /* far left and above the square */
    EXPECT_EQ(e.xs()[2], 0.3f + EPS);
    EXPECT_EQ(e.ys()[2], 1.0f);
    e.send(K_GUI_MOUSE_DRAG, 1, 1.2f, -0.5f);
    EXPECT_EQ(e.xs()[2], 1.0f - EPS);
    EXPECT_EQ(e.ys()[2], 0.0f);
    e.send(K_GUI_MOUSE_UP, 1, 1, 0);
    // The inner point was left at the bottom right, so this press at the top right can only pick
    // the last point. Its y follows the drag while its x stays at 1.
    e.send(K_GUI_MOUSE_DOWN, 1, 1, 1);
    e.send(K_GUI_MOUSE_DRAG, 1, 0.5f, 0.4f);
    EXPECT_EQ(e.xs()[3], 1.0f);
    EXPECT_FLOAT_EQ(e.ys()[3], 0.4f);
}

TEST(CurveMouse, NeighboursCloserThanTwiceTheGapLeaveTheDraggedPointItsX) {
    Editor e;
    // The neighbours at 0.5 and 0.501 are 0.001 apart, less than twice EPS (about 0.00195). The
    // lower limit, about 0.50098, would lie above the upper one, about 0.50002, so no x is allowed
    // and only y moves. The points are 20 pixels apart in y, which keeps the pick unambiguous.
    e.set({0, 0.5f, 0.5005f, 0.501f, 1}, {0, 0.2f, 0.4f, 0.6f, 1});
    EXPECT_EQ(e.send(K_GUI_MOUSE_DOWN, 1, 0.5005f, 0.4f), 1);
    ASSERT_EQ(e.record()->selected, 2);
    e.send(K_GUI_MOUSE_DRAG, 1, 0.9f, 0.5f);
    EXPECT_EQ(e.xs()[2], 0.5005f);
    EXPECT_FLOAT_EQ(e.ys()[2], 0.5f);
}

// The first and last points are kept, so the curve never falls below two points. A removal is
// reported as kind 0, like an insertion.
TEST(CurveMouse, TheSecondaryButtonRemovesInnerPointsOnly) {
    Editor e;
    e.set({0, 0.5f, 1}, {0, 0.5f, 1});
    EXPECT_EQ(e.send(K_GUI_MOUSE_DOWN, 2, 0, 0), 1);
    EXPECT_EQ(e.send(K_GUI_MOUSE_DOWN, 2, 1, 1), 1);
    EXPECT_EQ(e.send(K_GUI_MOUSE_DOWN, 2, 0.3f, 0.9f), 1); /* nothing there: used all the same */
    EXPECT_EQ(e.xs().size(), 3u);
    EXPECT_TRUE(e.changes.empty());
    EXPECT_EQ(e.send(K_GUI_MOUSE_DOWN, 2, 0.5f, 0.5f), 1);
    EXPECT_EQ(e.xs(), (std::vector<float>{0, 1}));
    EXPECT_EQ(e.changes, std::vector<int>{0});
    EXPECT_EQ(e.send(K_GUI_MOUSE_DOWN, 3, 0.5f, 0.5f), 0); /* no other button */
}

TEST(CurveMouse, AWidgetWithoutAreaIgnoresEverything) {
    Editor e;
    // Without a width a pixel cannot be turned into a position on the curve. send still scales by
    // 200 x 100, so the refusal comes from the widget's own rectangle.
    k_gui_widget_set_rect(e.ctx, e.id, 0, 0, 0, 100);
    EXPECT_EQ(e.send(K_GUI_MOUSE_DOWN, 1, 0.5f, 0.5f), 0);
    EXPECT_EQ(e.send(K_GUI_MOUSE_UP, 1, 0.5f, 0.5f), 0);
    EXPECT_EQ(e.xs().size(), 2u);
}

// Unlike the tests above, this one relies on k_gui_process_event to find the widget, turn screen
// into widget coordinates and deliver the drag.
TEST(CurveMouse, ADragThroughTheEventCodeMovesAnInnerPoint) {
    Editor e;
    e.set({0, 0.5f, 1}, {0, 0.5f, 1});
    float x, y;
    // Asks for the screen position, because the widget's (0, 0) is relative to its window.
    ASSERT_TRUE(k_gui_widget_screen_rect(e.ctx, e.id, &x, &y, nullptr, nullptr));
    using kgui_test::send_mouse;
    send_mouse(e.ctx, ALLEGRO_EVENT_MOUSE_AXES, x + 100, y + 50);
    send_mouse(e.ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + 100, y + 50);
    // 150 of 200 pixels across is x 0.75; 20 of 100 down is y 0.8.
    send_mouse(e.ctx, ALLEGRO_EVENT_MOUSE_AXES, x + 150, y + 20);
    send_mouse(e.ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + 150, y + 20);
    EXPECT_FLOAT_EQ(e.xs()[1], 0.75f);
    EXPECT_FLOAT_EQ(e.ys()[1], 0.8f);
    EXPECT_EQ(e.record()->selected, -1);
    // The press landed on an existing point, so nothing was added and the single move gives a
    // single report.
    EXPECT_EQ(e.changes, std::vector<int>{1});
}

/* ------------------------------------------------------------------------------------------ */
/* Painting                                                                                    */

void paint_background(float x, float y, float w, float h, void *seen) {
    *static_cast<std::vector<float> *>(seen) = {x, y, w, h};
    // Blue is used by none of the theme colours the test sets, so a blue pixel can only come from
    // this callback.
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgb(0, 0, 255));
}

// Calls the draw function directly on a bitmap. Each theme part has its own pure colour, so a
// pixel tells which layer was painted last at that place.
TEST(CurvePaint, BackgroundUnderTheGridAndPointsInTheTextColour) {
    Editor e;
    std::vector<float> seen;
    k_gui_curve_set_background(e.ctx, e.id, paint_background, &seen);
    K_GUI_WIDGET *wgt = k_gui_get_widget(e.ctx, e.id);
    wgt->theme.bg_normal = al_map_rgb(0, 0, 0);
    wgt->theme.border_normal = al_map_rgb(0, 255, 0);
    wgt->theme.text_normal = al_map_rgb(255, 0, 0);
    // The widget drawn at (10, 10) leaves a margin of 10 pixels on each side, where nothing may be
    // painted.
    kgui_test::Canvas c(220, 120);
    k_gui_curve_draw(wgt, 10, 10, nullptr, e.record());
    EXPECT_EQ(seen, (std::vector<float>{10, 10, 200, 100}));
    EXPECT_TRUE(kgui_test::near_color(c.at(30, 30), al_map_rgb(0, 0, 255)));  /* the background */
    // A quarter of 200 plus the offset 10 puts the line at x = 60, the border between pixel
    // columns 59 and 60, so either may carry it.
    EXPECT_TRUE(kgui_test::near_color(c.at(59, 30), al_map_rgb(0, 255, 0)) ||
                kgui_test::near_color(c.at(60, 30), al_map_rgb(0, 255, 0))); /* the quarter line */
    EXPECT_TRUE(kgui_test::near_color(c.at(110, 60), al_map_rgb(255, 0, 0))); /* the curve at 0.5 */
    // The point (0, 0) is centred on (10, 110), the bottom left corner; this pixel is about two
    // away, inside its radius.
    EXPECT_TRUE(kgui_test::near_color(c.at(11, 108), al_map_rgb(255, 0, 0))); /* the point (0, 0) */
    EXPECT_TRUE(kgui_test::near_color(c.at(5, 5), al_map_rgba(0, 0, 0, 0)));  /* outside */
}

}  // namespace
