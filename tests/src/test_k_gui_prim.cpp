/* Drawing primitives of the GUI toolkit, checked by the pixels they leave in memory bitmaps
   against hand-computed rectangles (+-1 pixel): the thickness floor, themed boxes, thumb colours,
   clipping through the current transform, the built-in scrollbars and the drag mapping. Runs
   without a display. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "k_gui_prim.h"
#include "k_gui_test_util.h"

namespace {

// Calls the painters and layout helpers of k_gui_prim.h on tables of cases. The drawing tests put
// a fresh Canvas in place, draw on it, then read back single pixels or the box of lit pixels; the
// others compare a returned number or the clip rectangle. Themes, styles and scroll looks start
// from defaults or zeroes and get explicit values where a case depends on them. The environment is
// registered while namespace-scope objects are initialised, so it is in place before the tests
// run, and googletest owns the object from then on.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

using kgui_test::box_near;
using kgui_test::Canvas;
using kgui_test::near_color;

ALLEGRO_COLOR rgba(float r, float g, float b, float a) { return al_map_rgba_f(r, g, b, a); }

// Gives the three border states pure, distinct colours, so that one outline pixel tells which
// state was picked: blue normal, red hover, green active. Backgrounds and text keep the defaults,
// so a test that reads them has to set them itself.
K_GUI_THEME plain_theme() {
    K_GUI_THEME t = k_gui_default_theme();
    t.border_normal = rgba(0, 0, 1, 1);
    t.border_hover = rgba(1, 0, 0, 1);
    t.border_active = rgba(0, 1, 0, 1);
    t.border_thickness = 1;
    return t;
}

/* ------------------------------------------------------------------------------------------ */

TEST(GuiPrim, PixelFloorIsOneScreenPixelUnderTheTransform) {
    struct Case {
        float sx, sy, angle;
        float thickness, want;
    };
    // The floor is 1 / scale in local units. At scale 0.5 a thickness of 1 would cover half a
    // pixel and is raised to 2; at scale 2 the floor is 0.5, so 1 stays and 0.2 becomes 0.5.
    // Turning by 45 degrees changes nothing. With the scales 2 and 0.25 the floor is 0.5, from the
    // 2, and not 4, from the 0.25.
    const Case cases[] = {
        {1, 1, 0, 0.5f, 1},    {1, 1, 0, 3, 3},          {0.5f, 0.5f, 0, 1, 2},  {2, 2, 0, 1, 1},
        {2, 2, 0, 0.2f, 0.5f}, {0.5f, 0.5f, 0.7854f, 1, 2}, {2, 0.25f, 0, 0.1f, 0.5f},
        {0.001f, 0.001f, 0, 1, 100}, /* below the 0.01 scale floor */
    };
    // Allegro keeps the current transform with the target bitmap, so a target is needed even
    // though no pixel is read here.
    Canvas c(4, 4);
    for (const Case &k : cases) {
        ALLEGRO_TRANSFORM t;
        // Allegro's transform calls add to what is already there, so each case has to start from
        // the identity. Scaling before rotating keeps the two scales along the local axes.
        al_identity_transform(&t);
        al_scale_transform(&t, k.sx, k.sy);
        al_rotate_transform(&t, k.angle);
        al_use_transform(&t);
        EXPECT_NEAR(_pixel_floor(k.thickness), k.want, 1e-4) << k.sx << " " << k.angle << " " << k.thickness;
    }
}

TEST(GuiPrim, OutlineUnderHalfScaleIsOneScreenPixelWide) {
    Canvas c(40, 40);
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    al_scale_transform(&t, 0.5f, 0.5f);
    al_use_transform(&t);
    K_GUI_THEME theme = plain_theme();
    // A transparent background leaves the outline as the one thing that lights pixels.
    theme.bg_normal = rgba(0, 0, 0, 0);
    _draw_themed_box(&theme, 0, 10, 10, 60, 60, 0); /* screen 5..35 */
    int lit = 0;
    // Row 20 is half way down the box, away from its top and bottom lines, and x stops at 19,
    // before the right line near 35. The count is therefore the width of the left line alone.
    for (int x = 0; x < 20; x++) lit += c.at(x, 20).a > 0;
    EXPECT_EQ(lit, 1);
    // The box ends at 35 on the screen, so its last pixel is 34.
    EXPECT_TRUE(box_near(c, 5, 5, 34, 34));
}

TEST(GuiPrim, RoundedBoxFillStopsAtTheMiddleOfItsOutline) {
    K_GUI_THEME theme = plain_theme();
    theme.bg_normal = rgba(1, 0, 0, 1);
    theme.border_normal = rgba(0, 0, 0, 0); /* draws nothing under the default blender */
    theme.border_thickness = 4;
    // Both radii must be above zero for the box to have round corners; the last argument of the
    // painter chooses between the rounded and the square form.
    theme.corner_rx = theme.corner_ry = 3;
    {
        Canvas c(60, 40);
        _draw_themed_box(&theme, 0, 10, 10, 40, 20, 1);
        // The rounded fill is inset by half the thickness, 4 / 2 = 2, on every side: 10 .. 50
        // becomes 12 .. 48, last pixel 47, and 10 .. 30 becomes 12 .. 28, last pixel 27.
        EXPECT_TRUE(box_near(c, 12, 12, 47, 27));
    }
    {
        Canvas c(60, 40);
        _draw_themed_box(&theme, 0, 10, 10, 40, 20, 0);
        // The square fill is not inset and covers the full 40 x 20 box.
        EXPECT_TRUE(box_near(c, 10, 10, 49, 29));
    }
}

TEST(GuiPrim, ThemedBoxPicksColoursPressedFirst) {
    K_GUI_THEME theme = plain_theme();
    // Backgrounds differ in red and texts in blue, in steps of 0.1, so a colour taken from the
    // wrong state or the wrong group shows up in the comparison.
    theme.bg_normal = rgba(0.1f, 0, 0, 1);
    theme.bg_hover = rgba(0.2f, 0, 0, 1);
    theme.bg_active = rgba(0.3f, 0, 0, 1);
    theme.text_normal = rgba(0, 0, 0.1f, 1);
    theme.text_hover = rgba(0, 0, 0.2f, 1);
    theme.text_active = rgba(0, 0, 0.3f, 1);
    struct Case {
        int state;
        ALLEGRO_COLOR bg, border, text;
    };
    // Focus and dragging alone leave a themed box in its normal colours. With hover and pressed
    // both set, pressed wins.
    const Case cases[] = {
        {0, theme.bg_normal, theme.border_normal, theme.text_normal},
        {K_GUI_STATE_FOCUSED | K_GUI_STATE_DRAGGING, theme.bg_normal, theme.border_normal, theme.text_normal},
        {K_GUI_STATE_HOVER, theme.bg_hover, theme.border_hover, theme.text_hover},
        {K_GUI_STATE_HOVER | K_GUI_STATE_PRESSED, theme.bg_active, theme.border_active, theme.text_active},
    };
    for (const Case &k : cases) {
        EXPECT_TRUE(near_color(_theme_bg_for_state(&theme, k.state), k.bg)) << k.state;
        EXPECT_TRUE(near_color(_theme_border_for_state(&theme, k.state), k.border)) << k.state;
        EXPECT_TRUE(near_color(_theme_text_for_state(&theme, k.state), k.text)) << k.state;
        Canvas c(30, 30);
        Canvas::write_raw();
        _draw_themed_box(&theme, k.state, 0, 0, 30, 30, 0);
        // The box covers the whole canvas: the centre shows the fill, and column 0 at mid-height
        // shows the left outline, away from the corners.
        EXPECT_TRUE(near_color(c.at(15, 15), k.bg)) << k.state;
        EXPECT_TRUE(near_color(c.at(0, 15), k.border)) << k.state;
    }
}

TEST(GuiPrim, ShapeRuleFollowsTheStyleThenTheWidget) {
    K_GUI_STYLE style = k_gui_default_style();
    struct Case {
        int mode, shape, want;
    };
    // Modes 1 and 0 force the answer against the widget's own shape. Mode -1 leaves it to the
    // widget, where the rounded shape gives 1 while square and bitmap give 0.
    const Case cases[] = {{1, K_GUI_SHAPE_SQUARE, 1}, {0, K_GUI_SHAPE_ROUNDED, 0}, {-1, K_GUI_SHAPE_ROUNDED, 1},
                          {-1, K_GUI_SHAPE_SQUARE, 0}, {-1, K_GUI_SHAPE_BITMAP, 0}, {7, K_GUI_SHAPE_ROUNDED, 1}};
    for (const Case &k : cases) {
        style.shape_mode = k.mode;
        EXPECT_EQ(_shape_is_rounded(&style, k.shape), k.want) << k.mode << " " << k.shape;
    }
}

TEST(GuiPrim, ThumbMixesTowardsTheStateColour) {
    const K_GUI_THEME theme = plain_theme();
    K_GUI_SCROLL_LOOK look{};
    look.thumb_color = rgba(0.2f, 0.4f, 0.6f, 0.5f);
    struct Case {
        int state;
        ALLEGRO_COLOR fill;
        bool outlined;
        ALLEGRO_COLOR outline;
    };
    const ALLEGRO_COLOR to_active = rgba(0.11f, 0.67f, 0.33f, 0.725f); /* 45 % of the way, alpha too */
    // Hover goes 30 % of the way to the hover border: red 0.2 + 0.3 x 0.8 = 0.44, alpha 0.5 + 0.3
    // x 0.5 = 0.65. Dragging counts as pressed here, unlike in the themed box, and beats hover.
    // Focus adds an outline without changing the fill, and state 0 has no outline.
    const Case cases[] = {
        {0, look.thumb_color, false, theme.border_normal},
        {K_GUI_STATE_HOVER, rgba(0.44f, 0.28f, 0.42f, 0.65f), true, theme.border_hover},
        {K_GUI_STATE_PRESSED, to_active, true, theme.border_active},
        {K_GUI_STATE_HOVER | K_GUI_STATE_DRAGGING, to_active, true, theme.border_active},
        {K_GUI_STATE_FOCUSED, look.thumb_color, true, theme.border_normal},
    };
    // A zero and a positive corner radius must give the same colours, so every state is drawn both
    // ways.
    for (const float corner : {0.0f, 4.0f}) {
        look.thumb_corner_r = corner;
        for (const Case &k : cases) {
            Canvas c(30, 30);
            Canvas::write_raw();
            _draw_scroll_thumb(4, 4, 20, 20, k.state, &look, &theme);
            EXPECT_TRUE(near_color(c.at(14, 14), k.fill)) << k.state << " corner " << corner;
            bool found = false;
            // The thumb starts at x = 4 and its outline may land a pixel to either side of that
            // edge, so a few columns are searched at mid-height rather than one fixed pixel.
            for (int x = 2; x <= 5; x++) found = found || near_color(c.at(x, 14), k.outline);
            EXPECT_EQ(found, k.outlined) << k.state << " corner " << corner;
        }
    }
    Canvas c(30, 30);
    // A negative width or a negative height must leave the canvas untouched, even in the hover
    // state that would otherwise add an outline.
    _draw_scroll_thumb(4, 4, -1, 20, K_GUI_STATE_HOVER, &look, &theme);
    _draw_scroll_thumb(4, 4, 20, -1, 0, &look, &theme);
    int a, b, d, e;
    EXPECT_FALSE(c.lit_box(&a, &b, &d, &e));
}

TEST(GuiPrim, TrackIsFilledWithItsInnerEdgeOrAPill) {
    K_GUI_THEME theme = plain_theme();
    // The empty braces zero the fields that are not set below, so the first block draws a square
    // track with no inset.
    K_GUI_SCROLL_LOOK look{};
    look.track_color = rgba(1, 1, 1, 1);
    {
        Canvas c(40, 60);
        Canvas::write_raw();
        _draw_scroll_track(10, 10, 10, 40, 1, &look, &theme);
        EXPECT_TRUE(box_near(c, 10, 10, 19, 49));
        EXPECT_TRUE(near_color(c.at(15, 30), look.track_color));
        // The edge line runs along the left side of a vertical track, at x = 10. Depending on
        // rounding it fills column 9 or column 10, and both are accepted.
        bool edge = near_color(c.at(9, 30), theme.border_normal) || near_color(c.at(10, 30), theme.border_normal);
        EXPECT_TRUE(edge);
    }
    look.rounded_track = 1;
    look.track_inset = 5;
    {
        Canvas c(40, 60);
        _draw_scroll_track(10, 10, 10, 40, 1, &look, &theme);
        // The inset shortens the pill along its length only: 10 + 5 = 15 to 50 - 5 = 45, last
        // pixel 44, while the width stays 10 .. 19.
        EXPECT_TRUE(box_near(c, 10, 15, 19, 44));
    }
    {
        Canvas c(60, 40); /* too short for its inset: drawn whole */
        // An inset of 5 at both ends would leave a length of 8 - 10 = -2, so the inset is dropped.
        _draw_scroll_track(10, 10, 8, 10, 0, &look, &theme);
        EXPECT_TRUE(box_near(c, 10, 10, 17, 19));
    }
}

TEST(GuiPrim, ClipIsTheTransformedBoundingBoxInsideTheOldClip) {
    struct Case {
        const char *name;
        float sx, angle, tx, ty;
        int x, y, w, h;
    };
    const Case cases[] = {
        {"identity", 1, 0, 0, 0, 20, 30, 40, 25},     {"translated", 1, 0, 5.5f, 7.25f, 20, 30, 40, 25},
        {"scaled", 2, 0, 0, 0, 20, 30, 40, 25},       {"rotated", 1, 0.5236f, 100, 0, 20, 30, 40, 25},
        {"scaled and rotated", 0.5f, -0.7854f, 50, 60, 20, 30, 80, 50},
        {"crossing the old clip", 1, 0, 0, 0, 0, 0, 300, 300},
    };
    for (const Case &k : cases) {
        Canvas c(200, 200);
        // The old clip covers 10 .. 160 on both axes; the result has to stay inside it.
        al_set_clipping_rectangle(10, 10, 150, 150);
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        al_scale_transform(&t, k.sx, k.sx);
        al_rotate_transform(&t, k.angle);
        al_translate_transform(&t, k.tx, k.ty);
        al_use_transform(&t);
        // After a rotation any corner can be the outermost one, so all four are transformed and
        // the extremes taken.
        float xs[4] = {static_cast<float>(k.x), static_cast<float>(k.x + k.w), static_cast<float>(k.x),
                       static_cast<float>(k.x + k.w)};
        float ys[4] = {static_cast<float>(k.y), static_cast<float>(k.y), static_cast<float>(k.y + k.h),
                       static_cast<float>(k.y + k.h)};
        for (int i = 0; i < 4; i++) al_transform_coordinates(&t, &xs[i], &ys[i]);
        const float lx = *std::min_element(xs, xs + 4), hx = *std::max_element(xs, xs + 4);
        const float ly = *std::min_element(ys, ys + 4), hy = *std::max_element(ys, ys + 4);
        // The origin and the size are cut to whole pixels separately, not the two edges: a span of
        // 0.7 .. 2.4 gives left 0 and width 1, where cutting the right edge itself would give 2.
        // The transformed corners of these cases are not negative, so the cast rounds down.
        const int left = static_cast<int>(lx), top = static_cast<int>(ly);
        const int right = left + static_cast<int>(hx - lx), bottom = top + static_cast<int>(hy - ly);
        // 160 is the old clip's far edge, 10 + 150. The lower bound of 0 keeps a span without
        // overlap from getting a negative size. For the translated case the box 25.5 .. 65.5 by
        // 37.25 .. 62.25 gives x 25, y 37, 40 x 25.
        const int want_x = std::max(10, left), want_y = std::max(10, top);
        const int want_w = std::max(0, std::min(160, right) - want_x), want_h = std::max(0, std::min(160, bottom) - want_y);

        // This has to run while the transform is in use, because the rectangle is given in local
        // units and the clip in target pixels.
        _clip_to_transformed_rect(k.x, k.y, k.w, k.h);
        int cx, cy, cw, ch;
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        EXPECT_EQ(cx, want_x) << k.name;
        EXPECT_EQ(cy, want_y) << k.name;
        EXPECT_EQ(cw, want_w) << k.name;
        EXPECT_EQ(ch, want_h) << k.name;
        /* What is drawn afterwards stays inside it. */
        ALLEGRO_TRANSFORM id;
        al_identity_transform(&id);
        // Back to the identity, so that the fill covers the whole canvas and the lit box is the
        // clip itself. The clip is kept in target pixels and does not move with the transform.
        al_use_transform(&id);
        al_draw_filled_rectangle(0, 0, 200, 200, rgba(1, 1, 1, 1));
        EXPECT_TRUE(box_near(c, want_x, want_y, want_x + want_w - 1, want_y + want_h - 1)) << k.name;
    }
}

TEST(GuiPrim, ClipOutsideTheOldClipIsEmptyAndHidesDrawing) {
    Canvas c(100, 100);
    al_set_clipping_rectangle(10, 10, 30, 30);
    // The old clip ends at 40 and this rectangle starts at 60 on both axes, so they share no
    // pixel.
    _clip_to_transformed_rect(60, 60, 20, 20);
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    // One zero side is enough to make the clip empty, so the other side may keep its size.
    EXPECT_TRUE(cw == 0 || ch == 0) << cw << "x" << ch;
    al_draw_filled_rectangle(0, 0, 100, 100, rgba(1, 1, 1, 1));
    int a, b, d, e;
    EXPECT_FALSE(c.lit_box(&a, &b, &d, &e));
}

/* A window placed below the target leaves an empty clip there: Allegro's software drawing of a
   text into a memory bitmap aborted on a clip starting below the bitmap. */
TEST(GuiPrim, AClipBelowTheTargetIsEmptyAndATextDrawnThereIsNot) {
    Canvas c(640, 400);
    ALLEGRO_FONT *font = al_create_builtin_font();
    // Stops the test here if there is no font, before the text call needs it.
    ASSERT_NE(font, nullptr);
    al_set_clipping_rectangle(0, 0, 640, 400);
    // Horizontally 160 .. 478 lies within the target, but y = 418 is past its height of 400, so it
    // is the height that leaves nothing.
    _clip_to_transformed_rect(160, 418, 318, 10);
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    EXPECT_TRUE(cw == 0 || ch == 0) << cw << "x" << ch;
    // Returning from this call is already part of the check; the fill after it shows that the clip
    // still hides everything.
    al_draw_text(font, rgba(1, 1, 1, 0.5f), 164, 418, 0, "A");
    al_draw_filled_rectangle(0, 0, 640, 400, rgba(1, 1, 1, 1));
    int a, b, d, e;
    EXPECT_FALSE(c.lit_box(&a, &b, &d, &e));
    al_destroy_font(font);
}

// With a transparent track and a white thumb the lit box is the thumb alone. The bar is 10 thick
// with a padding of 2, which leaves a thumb 6 across.
K_GUI_STYLE bar_style() {
    K_GUI_STYLE s = k_gui_default_style();
    s.scrollbar_size = 10;
    s.scrollbar_thumb_min = 20;
    s.scrollbar_thumb_padding = 2;
    s.scrollbar_thumb_corner_r = 0;
    s.scrollbar_track_color = rgba(0, 0, 0, 0);
    s.scrollbar_thumb_color = rgba(1, 1, 1, 1);
    return s;
}

TEST(GuiPrim, BuiltinScrollbarsRecordTheirBarAndPlaceTheThumb) {
    const K_GUI_STYLE style = bar_style();
    K_GUI_THEME theme = plain_theme();
    theme.border_normal = rgba(0, 0, 0, 0);
    struct Case {
        const char *name;
        int variant; /* 0 pixels vertical, 1 rows vertical, 2 horizontal */
        // The painter's leading arguments in the order of its call; a variant that takes fewer
        // ignores the rest.
        float a, b, c, d, e, f;
        K_GUI_SCROLL_RECT bar;
        int x0, y0, x1, y1; /* thumb pixels */
    };
    // A vertical bar sits inside the right edge of its area: 10 + 50 - 10 = 50. Across it the
    // thumb covers 50 + 2 .. 60 - 2, so pixels 52 .. 57. The horizontal painter gets the top of
    // the bar itself, 80, and its thumb covers 82 .. 87.
    const Case cases[] = {
        /* rows: 10 of 50, last page: thumb max(20, 20) at the bottom of a 100-high track */
        {"rows", 1, 10, 10, 50, 100, 0, 0, {50, 10, 10, 100, 0}, 52, 90, 57, 109},
        /* pixels: view 100 of 400 at half the range: thumb 25, offset 37.5 */
        {"pixels", 0, 10, 10, 50, 100, 400, 150, {50, 10, 10, 100, 0}, 52, 47, 57, 72},
        /* content equal to view: the thumb fills the track */
        {"full", 0, 10, 10, 50, 100, 100, 0, {50, 10, 10, 100, 0}, 52, 10, 57, 109},
        {"horizontal", 2, 10, 80, 100, 400, 150, 0, {10, 80, 100, 10, 0}, 47, 82, 72, 87},
    };
    for (const Case &k : cases) {
        Canvas c(120, 120);
        Canvas::write_raw();
        // Starting from -1 makes a field that the painter fails to record show up as a mismatch.
        K_GUI_SCROLL_RECT rect = {-1, -1, -1, -1, 0};
        if (k.variant == 0) _draw_list_vscrollbar(k.a, k.b, k.c, k.d, k.e, k.f, &rect, &style, &theme);
        // 50 rows with 10 in view and row 40 first, which is the last page as 40 + 10 = 50.
        if (k.variant == 1)
            _draw_rows_vscrollbar(k.a, k.b, k.c, k.d, 50, 10, 40, &rect, &style, &theme);
        if (k.variant == 2) _draw_list_hscrollbar(k.a, k.b, k.c, k.d, k.e, &rect, &style, &theme);
        EXPECT_EQ(rect.x, k.bar.x) << k.name;
        EXPECT_EQ(rect.y, k.bar.y) << k.name;
        EXPECT_EQ(rect.w, k.bar.w) << k.name;
        EXPECT_EQ(rect.h, k.bar.h) << k.name;
        EXPECT_TRUE(box_near(c, k.x0, k.y0, k.x1, k.y1)) << k.name;
    }
}

TEST(GuiPrim, BuiltinScrollbarThumbOnlyGetsTheHoverLook) {
    const K_GUI_STYLE style = bar_style();
    const K_GUI_THEME theme = plain_theme();
    Canvas c(120, 120);
    Canvas::write_raw();
    K_GUI_SCROLL_RECT rect{};
    // The caller sets the hover flag and the painter reads it from the record; it has to be still
    // set after the bar's place is written.
    rect.hover = 1;
    _draw_rows_vscrollbar(10, 10, 50, 100, 50, 10, 0, &rect, &style, &theme);
    // At row 0 the thumb is 20 long and starts at the top, covering y 10 .. 29, so (55, 20) is in
    // its middle.
    EXPECT_TRUE(near_color(c.at(55, 20), rgba(1, 0.7f, 0.7f, 1))); /* white, 30 % to red */
    EXPECT_EQ(rect.hover, 1);
}

TEST(GuiPrim, DragOnTheTrackMapsToTheFirstVisibleRow) {
    struct Case {
        float pointer, start, length;
        int visible, total;
        float thumb_min;
        int want;
    };
    // The pointer holds the middle of the thumb. For 10 of 50 rows on 100 pixels the thumb is 20
    // long and travels 80, so pointer 50 gives (50 - 10) / 80 x 40 = 20, and pointers past the
    // ends stop at 0 and 40. Where there is nothing to scroll or no travel the result is 0. NaN
    // must be caught before it becomes an int, as C++ leaves that conversion undefined.
    const Case cases[] = {
        {10, 0, 100, 10, 50, 20, 0},   {90, 0, 100, 10, 50, 20, 40},  {50, 0, 100, 10, 50, 20, 20},
        {-500, 0, 100, 10, 50, 20, 0}, {900, 0, 100, 10, 50, 20, 40}, {150, 100, 100, 10, 50, 20, 20},
        /* a small thumb minimum: the thumb is 20 long because visible / total is a float ratio */
        {30, 0, 100, 10, 50, 5, 10},   {10, 0, 100, 10, 50, 5, 0},
        {50, 0, 100, 10, 10, 20, 0},  /* content equals view */
        {50, 0, 100, 20, 10, 20, 0},  /* fewer rows than the view */
        {50, 0, 20, 10, 50, 30, 0},   /* the thumb is longer than the track */
        {NAN, 0, 100, 10, 50, 20, 0},
    };
    for (const Case &k : cases)
        EXPECT_EQ(_list_scroll_from_drag(k.pointer, k.start, k.length, k.visible, k.total, k.thumb_min), k.want)
            << k.pointer << " " << k.thumb_min;
}

}  // namespace
