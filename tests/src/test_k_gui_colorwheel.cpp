/* The colour wheel: the default colouring against python3's colorsys on a table of points, the
   disc's vertices against a cell-by-cell construction and its one triangle list against 384 lists
   pixel for pixel, the geometry of presses (a corner lands on the rim, the centre is white), the
   double click judged by the toolkit's clock (a reset reported once, no drag), the setter's rules
   and the refusal of other widgets. Runs without a real display. */
#include <gtest/gtest.h>

#include <allegro5/allegro_color.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "k_gui_colorwheel.h"
#include "k_gui_test_util.h"
#include "k_gui_views.h"

namespace {

// The unnamed namespace gives this name internal linkage, so another test source may define its
// own g_env in the same program.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

// Time stands still until a test adds to g_now, so the gap between two presses is exactly what the
// test says and does not depend on the machine's speed.
double g_now = 0;
double fake_clock() { return g_now; }

struct Report {
    int widget, changing;
};

/* A wheel 100 x 100 at (0, 0) of an open window, with the toolkit's clock under the test's hand. */
struct Wheel {
    // The constructor swaps the toolkit's clock and keeps the previous one for the destructor.
    // Wheels may be nested: the inner one saves and restores fake_clock, and the outer one then
    // puts the first clock back. Each construction also sets g_now to 10 again.
    kgui_test::Ctx ctx;
    int window = -1, id = -1;
    std::vector<Report> reports;
    K_GUI_CLOCK_FN saved;
    Wheel(float w = 100, float h = 100) : saved(k_gui_set_clock(fake_clock)) {
        g_now = 10;
        kgui_test::use_fake_display(ctx);
        window = k_gui_add_window(ctx, "wheel", 50, 50, 300, 300);
        // The widget keeps this as its callback data, so a Wheel must stay at the address where it
        // was built and must not be copied.
        id = k_gui_colorwheel_new(ctx, window, 0, 0, w, h, record, this);
    }
    ~Wheel() { k_gui_set_clock(saved); }
    static void record(int widget, int changing, void *self) {
        static_cast<Wheel *>(self)->reports.push_back({widget, changing});
    }
    // Calls the wheel's mouse handler directly, with positions relative to the widget, and passes
    // the hook data stored in the custom widget. The result is 1 when the handler took the event
    // and 0 when it did not.
    int send(int kind, int button, float x, float y) {
        K_GUI_CUSTOM_MOUSE m{kind, button, x, y, 0, 0};
        void *hook = static_cast<K_GUI_CUSTOM_DATA *>(k_gui_get_widget(ctx, id)->data)->on_mouse_data;
        return k_gui_colorwheel_on_mouse(id, &m, hook);
    }
    K_GUI_COLORWHEEL_POINT value() const {
        // -9 lies outside the wheel's range, so a refused k_gui_colorwheel_get shows up as a wrong
        // value and not as a plausible zero.
        K_GUI_COLORWHEEL_POINT p{-9, -9};
        k_gui_colorwheel_get(ctx, id, &p.x, &p.y);
        return p;
    }
    // Strips the reports to their flags in order: 1 while a drag goes on, 0 for a final value. A
    // whole gesture can then be compared in one line.
    std::vector<int> changing() const {
        std::vector<int> out;
        for (const Report &r : reports) out.push_back(r.changing);
        return out;
    }
};

TEST(ColorWheelColour, TheDefaultColouringAgreesWithPythonsColorsys) {
    std::ostringstream points;
    std::vector<std::pair<float, float>> table;
    // A 13 x 13 grid from -1.2 to 1.2. It holds the centre, both axes and points beyond the unit
    // circle, where the saturation has to stop at 1.
    for (int i = -6; i <= 6; i++)
        for (int j = -6; j <= 6; j++) table.push_back({static_cast<float>(i) * 0.2f, static_cast<float>(j) * 0.2f});
    // Negative zero makes atan2 return -0.0, which is not below 0, so the hue must stay at 0 and
    // not wrap to the far end.
    table.push_back({0.3f, -0.0f});
    char line[64];
    for (auto [x, y] : table) {
        // Nine significant digits are enough to give back the same float, so python works on the
        // same points.
        snprintf(line, sizeof line, "%.9g %.9g\n", x, y);
        points << line;
    }
    // The hue is the angle from the x axis, counted towards positive y, with negative angles
    // raised by 360: straight down is -90, so 270. The distance from the centre is the saturation,
    // at most 1, and the value is fixed at 1.
    const std::string script =
        "import sys, math, colorsys\n"
        "for line in sys.stdin:\n"
        "    x, y = map(float, line.split())\n"
        "    h = math.degrees(math.atan2(y, x))\n"
        "    if h < 0: h += 360\n"
        "    r, g, b = colorsys.hsv_to_rgb(h / 360, min(1.0, math.hypot(x, y)), 1)\n"
        "    print('%.7f %.7f %.7f' % (r, g, b))\n";
    ktest::TempDir dir;
    ktest::write_file(dir.file("hsv.py"), script);
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input(ktest::python3() + " " + dir.file("hsv.py"), points.str(), &out), 0);
    std::istringstream want(out);
    for (auto [x, y] : table) {
        float r = -1, g = -1, b = -1;
        ASSERT_TRUE(want >> r >> g >> b);
        ALLEGRO_COLOR c;
        k_gui_colorwheel_default_color(&c, x, y, nullptr);
        // The tolerance covers the reference's seven decimals and the single-precision arithmetic
        // of the wheel.
        EXPECT_NEAR(c.r, r, 2e-5f) << x << ", " << y;
        EXPECT_NEAR(c.g, g, 2e-5f) << x << ", " << y;
        EXPECT_NEAR(c.b, b, 2e-5f) << x << ", " << y;
        EXPECT_FLOAT_EQ(c.a, 1.0f);
    }
}

/* The disc as its cells would be drawn one by one: each corner computed for itself. */
std::vector<ALLEGRO_VERTEX> cells_one_by_one(float cx, float cy, float r) {
    std::vector<ALLEGRO_VERTEX> out;
    const float step = 2.0f * std::numbers::pi_v<float> / K_GUI_COLORWHEEL_SECTORS;
    for (int k = 0; k < K_GUI_COLORWHEEL_RINGS; k++) {
        for (int j = 0; j < K_GUI_COLORWHEEL_SECTORS; j++) {
            // The ring width is written out as 0.125, so the outermost ring ends at the rim only
            // with 8 rings; it has to change together with K_GUI_COLORWHEEL_RINGS.
            const float rho[4] = {k * 0.125f, (k + 1) * 0.125f, (k + 1) * 0.125f, k * 0.125f};
            const float th[4] = {static_cast<float>(j) * step, static_cast<float>(j) * step,
                                 static_cast<float>(j + 1) * step, static_cast<float>(j + 1) * step};
            // Two triangles share the diagonal from corner 0 to corner 2. In the innermost ring
            // corners 0 and 3 both fall on the centre, so the second triangle has no area but
            // still takes its three vertices.
            for (int corner : {0, 1, 2, 0, 2, 3}) {
                const float ux = std::cos(th[corner]) * rho[corner], uy = std::sin(th[corner]) * rho[corner];
                ALLEGRO_COLOR c;
                k_gui_colorwheel_default_color(&c, ux, uy, nullptr);
                // The colouring has y pointing up and the screen has it pointing down, so uy is
                // subtracted here while the colour was asked for with uy unchanged.
                out.push_back(ALLEGRO_VERTEX{cx + ux * r, cy - uy * r, 0, 0, 0, c});
            }
        }
    }
    return out;
}

TEST(ColorWheelDraw, OneTriangleListHoldsTheCellsVerticesAndPaintsTheirPixels) {
    const std::vector<ALLEGRO_VERTEX> ref = cells_one_by_one(60, 60, 48);
    std::vector<ALLEGRO_VERTEX> got(K_GUI_COLORWHEEL_VERTICES);
    k_gui_colorwheel_vertices(got.data(), 60, 60, 48, nullptr, nullptr);
    // Must stop the test on a mismatch, since the loop below indexes both lists up to the
    // reference's size.
    ASSERT_EQ(ref.size(), got.size());
    for (size_t i = 0; i < ref.size(); i++) {
        ASSERT_NEAR(got[i].x, ref[i].x, 1e-4f) << i;
        ASSERT_NEAR(got[i].y, ref[i].y, 1e-4f) << i;
        ASSERT_TRUE(kgui_test::near_color(got[i].color, ref[i].color)) << i;
    }
    kgui_test::Canvas one(120, 120), many(120, 120);
    al_set_target_bitmap(one.bmp);
    al_draw_prim(got.data(), nullptr, nullptr, 0, K_GUI_COLORWHEEL_VERTICES, ALLEGRO_PRIM_TRIANGLE_LIST);
    al_set_target_bitmap(many.bmp);
    // Draws the same vertices in separate calls of one cell, so a differing pixel could come only
    // from joining the cells into one list.
    for (int cell = 0; cell < K_GUI_COLORWHEEL_VERTICES; cell += K_GUI_COLORWHEEL_CELL_VERTICES)
        al_draw_prim(got.data() + cell, nullptr, nullptr, 0, K_GUI_COLORWHEEL_CELL_VERTICES, ALLEGRO_PRIM_TRIANGLE_LIST);
    EXPECT_EQ(kgui_test::differing_pixels(one, many), 0);
    // The pixel's centre is 40.5 right of the middle, and 40.5 / 48 is about 0.84. Green and blue
    // are then about 0.16, below the 0.3 checked here.
    const ALLEGRO_COLOR east = one.at(100, 60); /* hue 0, saturation about 0.84 */
    EXPECT_GT(east.r, 0.99f);
    EXPECT_LT(east.g, 0.3f);
    EXPECT_NEAR(east.g, east.b, 0.05f);
}

void always_blue(ALLEGRO_COLOR *out, float, float, void *) { *out = al_map_rgb(0, 0, 255); }

TEST(ColorWheelDraw, TheWidgetPaintsItsColouringTheCrossAndTheMarker) {
    Wheel w;
    K_GUI_WIDGET *wgt = k_gui_get_widget(w.ctx, w.id);
    // Three distinct colours, none of them the blue of the disc, so a pixel tells which part
    // painted it: green for the cross, red for the marker.
    wgt->theme.border_normal = al_map_rgb(0, 255, 0);
    wgt->theme.text_normal = al_map_rgb(255, 0, 0);
    wgt->theme.bg_normal = al_map_rgb(0, 0, 0);
    k_gui_colorwheel_set_color_fn(w.ctx, w.id, always_blue, nullptr);
    // The radius is 100 / 2 - 2 = 48, so the marker goes to x 50 + 0.5 * 48 = 74 and y 50 - 0.5 *
    // 48 = 26.
    ASSERT_EQ(k_gui_colorwheel_set(w.ctx, w.id, 0.5f, 0.5f), 1);
    kgui_test::Canvas c(100, 100);
    void *wheel = k_gui_custom_user_data(w.ctx, w.id, k_gui_colorwheel_draw);
    k_gui_colorwheel_draw(wgt, 0, 0, nullptr, wheel);
    /* R = 48: the marker at (74, 26), radius 3.36. */
    EXPECT_TRUE(kgui_test::near_color(c.at(74, 26), al_map_rgb(255, 0, 0)));
    // About 28 pixels from the centre, so inside the disc, and clear of both the cross and the
    // marker.
    EXPECT_TRUE(kgui_test::near_color(c.at(30, 70), al_map_rgb(0, 0, 255)));
    EXPECT_TRUE(kgui_test::near_color(c.at(1, 1), al_map_rgba(0, 0, 0, 0))); /* outside the disc */
    // The line's centre falls on the boundary between pixel rows 49 and 50, so either row may be
    // the one that is lit.
    EXPECT_TRUE(kgui_test::near_color(c.at(20, 50), al_map_rgb(0, 255, 0)) ||
                kgui_test::near_color(c.at(20, 49), al_map_rgb(0, 255, 0))); /* the horizontal line */
    // A null function brings back the default colouring and does not leave the wheel without one.
    k_gui_colorwheel_set_color_fn(w.ctx, w.id, nullptr, nullptr);
    const auto *record = static_cast<const K_GUI_COLORWHEEL *>(wheel);
    EXPECT_EQ(record->color_fn, k_gui_colorwheel_default_color);
    EXPECT_EQ(record->color_user_data, nullptr);
}

/* ------------------------------------------------------------------------------------------ */
/* Geometry and the pointer                                                                    */

TEST(ColorWheelMouse, APressInACornerLandsOnTheRimAndAtTheCentreOnWhite) {
    Wheel w;
    // The corner is (-50, 50) from the centre with y up, about 1.47 radii away. It is scaled back
    // to length 1 in the same direction, giving -0.707 and 0.707.
    EXPECT_EQ(w.send(K_GUI_MOUSE_DOWN, 1, 0, 0), 1);
    const float half = std::sqrt(0.5f);
    EXPECT_NEAR(w.value().x, -half, 1e-6f);
    EXPECT_NEAR(w.value().y, half, 1e-6f);
    w.send(K_GUI_MOUSE_UP, 1, 0, 0);
    // Moves the clock on so that the second press cannot count as the other half of a double
    // click, which would also give 0, 0.
    g_now += 5;
    EXPECT_EQ(w.send(K_GUI_MOUSE_DOWN, 1, 50, 50), 1);
    EXPECT_EQ(w.value().x, 0.0f);
    EXPECT_EQ(w.value().y, 0.0f);
    ALLEGRO_COLOR white;
    k_gui_colorwheel_default_color(&white, 0, 0, nullptr);
    EXPECT_TRUE(kgui_test::near_color(white, al_map_rgb(255, 255, 255)));
    /* Inside the disc the value follows the pointer, y pointing up. */
    EXPECT_EQ(w.send(K_GUI_MOUSE_DRAG, 1, 74, 38), 1);
    EXPECT_FLOAT_EQ(w.value().x, 0.5f);
    EXPECT_FLOAT_EQ(w.value().y, 0.25f);
}

TEST(ColorWheelMouse, ADragReportsChangingAndItsReleaseReportsTheEnd) {
    Wheel w;
    w.send(K_GUI_MOUSE_DOWN, 1, 60, 50);
    w.send(K_GUI_MOUSE_DRAG, 1, 70, 50);
    EXPECT_EQ(w.send(K_GUI_MOUSE_UP, 1, 70, 50), 1);
    // The press and the move each report 1, and the release closes the gesture with 0.
    EXPECT_EQ(w.changing(), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(w.reports[0].widget, w.id);
    EXPECT_EQ(w.send(K_GUI_MOUSE_UP, 1, 70, 50), 0);   /* no drag to end */
    EXPECT_EQ(w.send(K_GUI_MOUSE_DRAG, 1, 80, 50), 0); /* nor to move */
    EXPECT_EQ(w.send(K_GUI_MOUSE_MOVE, 0, 80, 50), 0);
    EXPECT_EQ(w.send(K_GUI_MOUSE_WHEEL, 0, 80, 50), 0);
    EXPECT_EQ(w.changing().size(), 3u);
}

TEST(ColorWheelMouse, ADoubleClickResetsOnceAndStartsNoDrag) {
    Wheel w;
    k_gui_set_double_click_time(w.ctx, 0.4);
    k_gui_set_double_click_radius(w.ctx, 4);
    w.send(K_GUI_MOUSE_DOWN, 1, 80, 50);
    w.send(K_GUI_MOUSE_UP, 1, 80, 50);
    g_now += 0.3;
    // Drops the first click's own 1 and 0, so that what follows belongs to the second press.
    w.reports.clear();
    EXPECT_EQ(w.send(K_GUI_MOUSE_DOWN, 1, 83, 50), 1); /* 3 pixels and 0.3 s away */
    EXPECT_EQ(w.value().x, 0.0f);
    EXPECT_EQ(w.value().y, 0.0f);
    // The reset comes as one final report. As no drag was started, the move and the release below
    // are refused and add nothing.
    EXPECT_EQ(w.changing(), std::vector<int>{0});
    EXPECT_EQ(w.send(K_GUI_MOUSE_DRAG, 1, 90, 50), 0);
    EXPECT_EQ(w.send(K_GUI_MOUSE_UP, 1, 90, 50), 0);
    EXPECT_EQ(w.changing(), std::vector<int>{0});
    /* The pair was used up: the next press, quick as it is, starts a drag again. */
    g_now += 0.1;
    w.send(K_GUI_MOUSE_DOWN, 1, 83, 50);
    EXPECT_EQ(w.changing(), (std::vector<int>{0, 1}));
}

TEST(ColorWheelMouse, PressesTooLateOrTooFarApartAreTwoClicks) {
    struct Case {
        const char *what;
        double later;
        float dx;
    };
    // Each case breaks one limit and keeps the other: 0.41 s against 0.4 with no movement, and 5
    // pixels against 4 after 0.1 s.
    const Case cases[] = {{"too late", 0.41, 0}, {"too far", 0.1, 5}};
    for (const Case &c : cases) {
        Wheel w;
        k_gui_set_double_click_time(w.ctx, 0.4);
        k_gui_set_double_click_radius(w.ctx, 4);
        w.send(K_GUI_MOUSE_DOWN, 1, 70, 50);
        w.send(K_GUI_MOUSE_UP, 1, 70, 50);
        g_now += c.later;
        w.send(K_GUI_MOUSE_DOWN, 1, 70 + c.dx, 50);
        EXPECT_EQ(w.changing(), (std::vector<int>{1, 0, 1})) << c.what;
        // The second press sets its own position, 20 / 48 = 0.417 or 25 / 48 = 0.52; a reset would
        // have left 0.
        EXPECT_GT(w.value().x, 0.4f) << c.what;
    }
}

TEST(ColorWheelMouse, TheSecondaryButtonResetsAndAnEmptyWidgetIgnoresAll) {
    Wheel w;
    ASSERT_EQ(k_gui_colorwheel_set(w.ctx, w.id, 0.3f, 0.3f), 1);
    EXPECT_EQ(w.send(K_GUI_MOUSE_DOWN, 2, 10, 10), 1);
    EXPECT_EQ(w.value().x, 0.0f);
    // The secondary button resets on the press, with a single final report and no drag; a third
    // button is ignored.
    EXPECT_EQ(w.changing(), std::vector<int>{0});
    EXPECT_EQ(w.send(K_GUI_MOUSE_DOWN, 3, 10, 10), 0);
    // With no width there is no disc to press, so the event is refused and nothing is reported.
    Wheel flat(0, 50);
    EXPECT_EQ(flat.send(K_GUI_MOUSE_DOWN, 1, 0, 0), 0);
    EXPECT_TRUE(flat.reports.empty());
}

TEST(ColorWheelValue, SetBringsLongValuesOntoTheCircleAndWaitsForADrag) {
    Wheel w;
    // (3, 4) has length 5 and is divided by it, which keeps the direction: (0.6, 0.8).
    EXPECT_EQ(k_gui_colorwheel_set(w.ctx, w.id, 3, 4), 1);
    EXPECT_FLOAT_EQ(w.value().x, 0.6f);
    EXPECT_FLOAT_EQ(w.value().y, 0.8f);
    w.send(K_GUI_MOUSE_DOWN, 1, 50, 50);
    // During a drag the pointer owns the value: the setter returns 0 and the pressed centre stays.
    // After the release the same call succeeds.
    EXPECT_EQ(k_gui_colorwheel_set(w.ctx, w.id, 0.1f, 0.1f), 0);
    EXPECT_EQ(w.value().x, 0.0f);
    w.send(K_GUI_MOUSE_UP, 1, 50, 50);
    EXPECT_EQ(k_gui_colorwheel_set(w.ctx, w.id, 0.1f, 0.1f), 1);
    EXPECT_EQ(w.changing(), (std::vector<int>{1, 0})); /* the setter reports nothing */
    float y = 0;
    // Either output may be null when the caller wants one coordinate.
    EXPECT_EQ(k_gui_colorwheel_get(w.ctx, w.id, nullptr, &y), 1);
    EXPECT_FLOAT_EQ(y, 0.1f);
}

TEST(ColorWheelValue, RadiusAndRefusals) {
    EXPECT_EQ(k_gui_colorwheel_radius(4, 4), 1.0f);
    // Half the shorter side less 2, and at least 1: 60 / 2 - 2 = 28, while 4 x 4 would give 0 and
    // 2 x 200 would give -1, both raised to 1.
    EXPECT_EQ(k_gui_colorwheel_radius(100, 60), 28.0f);
    EXPECT_EQ(k_gui_colorwheel_radius(2, 200), 1.0f);
    Wheel w;
    // This one is a custom widget too, just not a wheel, so checking the widget's type alone would
    // not be enough to refuse it. The label is another type, and 9999 names no widget.
    const int plain = k_gui_add_custom(w.ctx, w.window, 0, 0, 10, 10, nullptr, nullptr);
    const int label = k_gui_add_label(w.ctx, w.window, "x", 0, 0, 10, 10, 0);
    for (int id : {plain, label, 9999}) {
        EXPECT_EQ(k_gui_colorwheel_set(w.ctx, id, 0.1f, 0), 0);
        EXPECT_EQ(k_gui_colorwheel_get(w.ctx, id, nullptr, nullptr), 0);
    }
    EXPECT_EQ(k_gui_colorwheel_set(nullptr, w.id, 0.1f, 0), 0);
    ktest::LogCapture log;
    EXPECT_EQ(k_gui_colorwheel_new(nullptr, w.window, 0, 0, 10, 10, nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("ctx"));
}

}  // namespace
