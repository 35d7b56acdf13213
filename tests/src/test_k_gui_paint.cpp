/* Widget painters, read back from memory bitmaps against hand-computed pixels (+-1): the
   disabled veil and the focus ring, the three shape rules, checkbox, slider, image, button,
   listbox, combobox, datagrid, label and textarea looks; and the geometry the event code shares
   with them (slider and scrollbar under the pointer, list metrics and moves, the combobox list
   width). Runs without a display, with the built-in font (8 pixels a glyph) unless a test loads
   DejaVu. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "k_gui_internal.h"
#include "k_gui_test_util.h"

namespace {

using kgui_test::Canvas;
using kgui_test::Ctx;
using kgui_test::DEJAVU_SANS;
using kgui_test::Font;
using kgui_test::g_font;
using kgui_test::near_color;

// TTF support is needed for the label test that loads DejaVu, and the primitives add-on for the
// shapes the painters draw.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(
    new kgui_test::AllegroEnvironment(kgui_test::ENV_TTF | kgui_test::ENV_PRIMITIVES));

// al_map_rgb takes unsigned chars, so the casts make the narrowing explicit. Arguments must stay
// within 0 to 255 or they wrap round.
ALLEGRO_COLOR rgb(int r, int g, int b) { return al_map_rgb(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                                           static_cast<unsigned char>(b)); }

/* Every colour of the theme opaque and different, so that each painted part can be found. */
K_GUI_THEME opaque_theme() {
    K_GUI_THEME t = k_gui_make_theme(rgb(10, 20, 30), rgb(40, 50, 60), rgb(70, 80, 90), rgb(200, 0, 0),
                                     rgb(0, 200, 0), rgb(0, 0, 200), rgb(250, 250, 0), rgb(0, 250, 250),
                                     rgb(250, 0, 250), 1, 4, 4);
    // The selection colour is set separately because k_gui_make_theme has no argument for it. It
    // has to differ from the other colours too, or a search for it would pick up other parts.
    t.selection_color = rgb(255, 128, 0);
    return t;
}

// Members are initialised in the order they are declared, and win is made from ctx, so ctx must
// stay the first member.
struct Scene {
    Ctx ctx;
    int win;
    Scene() : win(k_gui_add_window(ctx, "paint", 0, 0, 400, 300)) {}
    K_GUI_WIDGET *widget(int id) {
        K_GUI_WIDGET *w = k_gui_get_widget(ctx, id);
        // The test theme is written into the widget here, so a widget fetched with
        // k_gui_get_widget instead keeps its default colours. An unknown id gives null, which
        // callers would dereference.
        if (w) w->theme = opaque_theme();
        return w;
    }
    // Drawing with the origin at (0, 0) makes a widget's own coordinates equal to canvas pixels,
    // without any window or title bar offset.
    void draw(K_GUI_WIDGET *w, float room = 0) { _draw_widget(w, 0, 0, ctx->default_font, &ctx->style, room); }
};

// The cast is unchecked, so T must be the data type that belongs to the widget's kind.
template <typename T>
T *data(K_GUI_WIDGET *w) {
    return static_cast<T *>(w->data);
}

/* Bounding box of the pixels within 2/255 of a colour; false when there are none. */
bool colour_box(const Canvas &c, ALLEGRO_COLOR want, int *x0, int *y0, int *x1, int *y1) {
    // The bounds are inclusive: a part 20 pixels wide that starts at 0 is reported as 0 to 19. The
    // outputs are written even when nothing is found, and a negative right edge is the sign for
    // that.
    const kgui_test::PixelBox b = kgui_test::colour_box_in(
        c.bmp, want, {0, 0, al_get_bitmap_width(c.bmp) - 1, al_get_bitmap_height(c.bmp) - 1});
    *x0 = b.x0;
    *y0 = b.y0;
    *x1 = b.x1;
    *y1 = b.y1;
    return b.x1 >= 0;
}

::testing::AssertionResult box_is(const Canvas &c, ALLEGRO_COLOR colour, int x0, int y0, int x1, int y1) {
    int a, b, d, e;
    if (!colour_box(c, colour, &a, &b, &d, &e)) return ::testing::AssertionFailure() << "colour not drawn";
    // One pixel of tolerance on each side absorbs rounding and edge coverage. The expected bounds
    // are inclusive as well, so the last pixel is x + w - 1.
    if (std::abs(a - x0) <= 1 && std::abs(b - y0) <= 1 && std::abs(d - x1) <= 1 && std::abs(e - y1) <= 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "found " << a << "," << b << " .. " << d << "," << e << " want " << x0
                                         << "," << y0 << " .. " << x1 << "," << y1;
}

/* A memory bitmap of one opaque colour, destroyed with the test. */
struct Solid {
    ALLEGRO_BITMAP *bmp;
    Solid(int w, int h, ALLEGRO_COLOR colour) {
        ALLEGRO_STATE s;
        // Filling the bitmap means making it the drawing target for a moment. Saving and restoring
        // the target and the creation flags lets a Solid be made without taking the drawing away
        // from a Canvas in use.
        al_store_state(&s, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        bmp = al_create_bitmap(w, h);
        al_set_target_bitmap(bmp);
        al_clear_to_color(colour);
        al_restore_state(&s);
    }
    // Widgets are given the raw pointer, so a Solid must live at least until the last draw of the
    // widget that shows it.
    ~Solid() { al_destroy_bitmap(bmp); }
};

double g_now = 100;
double fake_clock() { return g_now; }
// The guard takes the fake clock out again in its destructor, so a test that returns early through
// an ASSERT doesn't leave later tests reading g_now.
struct FakeClock {
    FakeClock() { k_gui_set_clock(fake_clock); }
    ~FakeClock() { k_gui_set_clock(nullptr); }
};

/* ------------------------------------------------------------------------------------------ */
/* The per-widget step                                                                         */

TEST(GuiPaint, DisabledWidgetLiesUnderTheVeilInItsIdleLook) {
    Scene s;
    const int id = k_gui_add_custom(s.ctx, s.win, 10, 10, 20, 20, nullptr, nullptr);
    K_GUI_WIDGET *w = s.widget(id);
    w->enabled = 0;
    w->state = K_GUI_STATE_FOCUSED | K_GUI_STATE_HOVER;
    Canvas c(40, 40);
    // The custom widget has no paint callback and draws nothing itself, so what changes inside its
    // box is the work of the veil alone.
    al_clear_to_color(rgb(200, 100, 50));
    s.draw(w);
    // The veil is black with alpha 120, which leaves 1 - 120 / 255 = 0.53 of what lies below: 200,
    // 100, 50 become about 106, 53, 26.
    const float keep = 1 - 120.0f / 255;
    EXPECT_TRUE(near_color(c.at(15, 15), al_map_rgba_f(200 / 255.0f * keep, 100 / 255.0f * keep, 50 / 255.0f * keep, 1)));
    EXPECT_TRUE(near_color(c.at(5, 5), rgb(200, 100, 50))) << "outside the widget";
    // (29, 29) is the last pixel of the 20 by 20 box at (10, 10). A focus ring would show there,
    // so it must match the middle.
    EXPECT_TRUE(near_color(c.at(29, 29), c.at(15, 15))) << "no focus ring on a disabled widget";
    // The painter drops the state while drawing a disabled widget. It must put it back, or
    // disabling and enabling a widget would lose its focus and hover.
    EXPECT_EQ(w->state, K_GUI_STATE_FOCUSED | K_GUI_STATE_HOVER) << "the state comes back";
}

TEST(GuiPaint, DisabledButtonIsPaintedInItsNormalColours) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_button(s.ctx, s.win, "", 0, 0, 30, 30, 0, nullptr, nullptr));
    w->enabled = 0;
    w->state = K_GUI_STATE_PRESSED;
    Canvas c(30, 30);
    s.draw(w);
    // The expected colour is the normal background (10, 20, 30) under the veil, about (5, 11, 16).
    // If the pressed state got through, the active background would be seen darkened instead.
    const ALLEGRO_COLOR bg = opaque_theme().bg_normal;
    const float keep = 1 - 120.0f / 255;
    EXPECT_TRUE(near_color(c.at(15, 15), al_map_rgba_f(bg.r * keep, bg.g * keep, bg.b * keep, 1)));
}

TEST(GuiPaint, FocusRingOnlyOnItsKindsAndOnlyWhenItFits) {
    struct Case {
        int kind;
        float w;
        bool ring;
    };
    // The last case is a button 2 pixels wide: a ring of thickness 2 has no room in it, so it is
    // left out although the kind does get one.
    const Case cases[] = {
        {K_GUI_KIND_BUTTON, 30, true},   {K_GUI_KIND_CHECKBOX, 30, true}, {K_GUI_KIND_LABEL, 30, false},
        {K_GUI_KIND_IMAGE, 30, false},   {K_GUI_KIND_SPLITPANE, 30, false}, {K_GUI_KIND_BUTTON, 2, false},
    };
    for (const Case &k : cases) {
        Scene s;
        int id = -1;
        // One of these branches runs for a case. The calls differ in their arguments, so the table
        // holds the kind and the widget is built here.
        if (k.kind == K_GUI_KIND_BUTTON) id = k_gui_add_button(s.ctx, s.win, "", 5, 5, k.w, 30, 0, nullptr, nullptr);
        if (k.kind == K_GUI_KIND_CHECKBOX) id = k_gui_add_checkbox(s.ctx, s.win, "", 5, 5, k.w, 30, 0, nullptr, nullptr);
        if (k.kind == K_GUI_KIND_LABEL) id = k_gui_add_label(s.ctx, s.win, "", 5, 5, k.w, 30, 0);
        if (k.kind == K_GUI_KIND_IMAGE) id = k_gui_add_image(s.ctx, s.win, 5, 5, k.w, 30, nullptr, 0);
        if (k.kind == K_GUI_KIND_SPLITPANE) id = k_gui_add_splitpane(s.ctx, s.win, 5, 5, k.w, 30, 0, 0.5f, nullptr, nullptr);
        K_GUI_WIDGET *w = s.widget(id);
        // Square corners let the ring run the full width of the top edge, so its box can be
        // compared with the widget's own edges.
        w->theme.corner_rx = 0;
        w->state = K_GUI_STATE_FOCUSED;
        Canvas c(50, 50);
        s.draw(w);
        /* A ring of thickness 2 in border_active along the widget's top edge, inset by 1. */
        int x0, y0, x1, y1;
        const bool found = colour_box(c, opaque_theme().border_active, &x0, &y0, &x1, &y1);
        EXPECT_EQ(found, k.ring) << k.kind << " w " << k.w;
        if (found && k.ring) {
            // For a width of 30 the ring spans x 5 to 34, which is 5 + 30 - 1 in inclusive pixels.
            EXPECT_NEAR(x0, 5, 1);
            EXPECT_NEAR(y0, 5, 1);
            EXPECT_NEAR(x1, 5 + k.w - 1, 1);
        }
    }
}

TEST(GuiPaint, ShapeRulesAsOneTableReadAtABoxCorner) {
    struct Case {
        int shape_mode;
        int kind;
        int button_shape;
        bool rounded;
    };
    // Mode 0 makes all kinds square and mode 1 rounds them all, whatever the button's own shape
    // says. Mode -1 leaves the choice to the widget: a button follows its shape argument, a
    // checkbox is square and a drop menu is rounded.
    const Case cases[] = {
        {0, K_GUI_KIND_BUTTON, 1, false},   {0, K_GUI_KIND_CHECKBOX, 0, false}, {0, K_GUI_KIND_DROPMENU, 0, false},
        {1, K_GUI_KIND_BUTTON, 0, true},    {1, K_GUI_KIND_CHECKBOX, 0, true},  {1, K_GUI_KIND_DROPMENU, 0, true},
        {-1, K_GUI_KIND_BUTTON, 1, true},   {-1, K_GUI_KIND_BUTTON, 0, false},  {-1, K_GUI_KIND_CHECKBOX, 0, false},
        {-1, K_GUI_KIND_DROPMENU, 0, true},
    };
    for (const Case &k : cases) {
        Scene s;
        s.ctx->style.shape_mode = k.shape_mode;
        int id = -1;
        if (k.kind == K_GUI_KIND_BUTTON)
            id = k_gui_add_button(s.ctx, s.win, "", 0, 0, 20, 20, k.button_shape, nullptr, nullptr);
        if (k.kind == K_GUI_KIND_CHECKBOX) id = k_gui_add_checkbox(s.ctx, s.win, "", 0, 0, 20, 20, 0, nullptr, nullptr);
        if (k.kind == K_GUI_KIND_DROPMENU) id = k_gui_add_dropmenu(s.ctx, s.win, "", 0, 0, 20, 20, nullptr, nullptr);
        K_GUI_WIDGET *w = s.widget(id);
        Canvas c(20, 20);
        s.draw(w);
        // With a corner radius of 4 the pixel at (0, 0) stays outside the rounded shape and keeps
        // the canvas transparent, while a square box covers it.
        EXPECT_EQ(c.at(0, 0).a < 0.5f, k.rounded) << "mode " << k.shape_mode << " kind " << k.kind << " shape "
                                                  << k.button_shape;
        // The middle must be painted in all cases, otherwise a widget that drew nothing at all
        // would pass as rounded.
        EXPECT_GT(c.at(10, 10).a, 0.5f);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Button, checkbox, slider, image                                                             */

TEST(GuiPaint, ButtonLooksPressedForItsDeadlineAndWhileToggled) {
    FakeClock clock;
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_button(s.ctx, s.win, "", 0, 0, 20, 20, 0, nullptr, nullptr));
    auto *bd = data<K_GUI_BUTTON_DATA>(w);
    const K_GUI_THEME t = opaque_theme();
    // A step sets the deadline, the clock and the toggle fields together. Those with a deadline of
    // 0 test the toggle alone.
    struct Step {
        double pressed_until, now;
        int toggle, toggled;
        ALLEGRO_COLOR want;
    };
    // The button looks pressed while the clock is before the deadline: with 100.12 it is active at
    // 100.11 and normal at 100.13. The toggled flag counts just when the button is a toggle at
    // all, as the last step shows with toggled 1 and toggle 0.
    const Step steps[] = {
        {100.12, 100.0, 0, 0, t.bg_active}, {100.12, 100.11, 0, 0, t.bg_active}, {100.12, 100.13, 0, 0, t.bg_normal},
        {0, 100.0, 1, 1, t.bg_active},      {0, 100.0, 1, 0, t.bg_normal},      {0, 100.0, 0, 1, t.bg_normal},
    };
    for (const Step &st : steps) {
        g_now = st.now;
        bd->pressed_until = st.pressed_until;
        bd->toggle = st.toggle;
        bd->toggled = st.toggled;
        Canvas c(20, 20);
        s.draw(w);
        EXPECT_TRUE(near_color(c.at(10, 10), st.want)) << st.pressed_until << " at " << st.now;
    }
    /* A toggled skin button shows its pressed bitmap. */
    Solid normal(4, 4, rgb(1, 2, 3)), pressed(4, 4, rgb(9, 8, 7));
    bd->shape = K_GUI_SHAPE_BITMAP;
    bd->bitmap_normal = normal.bmp;
    bd->bitmap_pressed = pressed.bmp;
    // The last step left the deadline at 0, long past, so the pressed bitmap can come from the
    // toggled state alone. The 4 by 4 bitmap is stretched over the whole 20 by 20 button.
    bd->toggle = bd->toggled = 1;
    Canvas c(20, 20);
    s.draw(w);
    EXPECT_TRUE(box_is(c, rgb(9, 8, 7), 0, 0, 19, 19));
}

TEST(GuiPaint, ButtonGlyphReplacesTheLabel) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_button(s.ctx, s.win, "LABEL", 0, 0, 40, 40, 0, nullptr, nullptr));
    data<K_GUI_BUTTON_DATA>(w)->glyph = 6; /* a minus: v = 10, from cx - v to cx + v */
    Canvas c(40, 40);
    s.draw(w);
    int x0, y0, x1, y1;
    ASSERT_TRUE(colour_box(c, opaque_theme().text_normal, &x0, &y0, &x1, &y1));
    // The centre is 20 and the half width 10, giving x 10 to 29. The five letters of the label
    // would be 40 pixels wide in the same colour and would stretch this box to the whole button.
    EXPECT_NEAR(x0, 10, 1);
    EXPECT_NEAR(x1, 29, 1);
    EXPECT_NEAR((y0 + y1) / 2.0, 19.5, 1.5) << "one line through the middle, no label";
}

TEST(GuiPaint, CheckboxBoxIsCentredAndLimitedToItsMaximum) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_checkbox(s.ctx, s.win, "", 10, 20, 100, 40, 1, nullptr, nullptr));
    ASSERT_EQ(s.ctx->style.checkbox_max_size, 20);
    Canvas c(120, 80);
    s.draw(w);
    int x0, y0, x1, y1;
    // The side is the smaller of the widget's height 40 and the maximum 20. The box stays at the
    // left edge and is centred vertically: 20 + (40 - 20) / 2 = 30, so it covers y 30 to 49 and x
    // 10 to 29.
    ASSERT_TRUE(c.lit_box(&x0, &y0, &x1, &y1));
    EXPECT_NEAR(x0, 10, 1);
    EXPECT_NEAR(y0, 30, 1);
    EXPECT_NEAR(x1, 29, 1);
    EXPECT_NEAR(y1, 49, 1);
    /* The check mark in text_active inside the box. */
    ASSERT_TRUE(colour_box(c, opaque_theme().text_active, &x0, &y0, &x1, &y1));
    // The mark keeps about 2 pixels of distance from both sides of the box, so it can't run into
    // the border.
    EXPECT_GE(x0, 12);
    EXPECT_LE(x1, 28);
}

TEST(GuiPaint, SliderHandleCentres) {
    // x, y, w and h place the slider; cx and cy are the expected centre of its handle.
    struct Case {
        bool vertical;
        double min, max, value;
        float x, y, w, h;
        float cx, cy;
    };
    /* Handle radius r = max(4, cross / 2 - 2) = 8 (cross 20); free length = long - 16. */
    const Case cases[] = {
        {false, 0, 100, 25, 10, 10, 116, 20, 10 + 8 + 100 * 0.25f, 20},
        {false, 0, 100, 100, 10, 10, 116, 20, 10 + 108, 20},
        {false, 3, 3, 3, 10, 10, 116, 20, 10 + 8, 20}, /* min = max: at the start */
        {true, 0, 10, 0, 10, 10, 20, 116, 20, 10 + 116 - 8},
        {true, 0, 10, 7.5, 10, 10, 20, 116, 20, 10 + 116 - 8 - 100 * 0.75f},
    };
    // A handle bitmap in a colour the theme doesn't use makes the handle findable apart from the
    // track.
    Solid handle(4, 4, rgb(255, 0, 255));
    for (const Case &k : cases) {
        Scene s;
        const int id = k.vertical ? k_gui_add_vslider(s.ctx, s.win, k.x, k.y, k.w, k.h, k.min, k.max, k.value, 0,
                                                      nullptr, nullptr)
                                  : k_gui_add_slider(s.ctx, s.win, k.x, k.y, k.w, k.h, k.min, k.max, k.value, 0,
                                                     nullptr, nullptr);
        K_GUI_WIDGET *w = s.widget(id);
        data<K_GUI_SLIDER_DATA>(w)->bitmap_handle = handle.bmp;
        data<K_GUI_SLIDER_DATA>(w)->show_value = 0;
        Canvas c(160, 160);
        s.draw(w);
        int x0, y0, x1, y1;
        ASSERT_TRUE(colour_box(c, rgb(255, 0, 255), &x0, &y0, &x1, &y1));
        // The bounds are inclusive, so 1 is added before halving: a handle on pixels 35 to 50 has
        // its centre at 43. Its width is twice the radius, 16.
        EXPECT_NEAR((x0 + x1 + 1) / 2.0, k.cx, 1) << k.vertical << " " << k.value;
        EXPECT_NEAR((y0 + y1 + 1) / 2.0, k.cy, 1) << k.vertical << " " << k.value;
        EXPECT_NEAR(x1 - x0 + 1, 16, 1);
    }
}

TEST(GuiPaint, ImageModes) {
    struct Case {
        int mode;
        int bw, bh;
        int x0, y0, x1, y1;
    };
    // Mode 0 keeps the proportions: 100 by 50 is scaled by 0.5 to 50 by 25, and the 25 left over
    // are split above and below. Mode 1 fills the box and ignores them. Mode 2 doesn't scale, so
    // 20 by 10 starts at 10 + (50 - 20) / 2 = 25 and 10 + (50 - 10) / 2 = 30.
    const Case cases[] = {
        {0, 100, 50, 10, 10 + 12, 59, 10 + 37},  /* 50 x 25, centred vertically (12.5 .. 37.5) */
        {0, 20, 40, 10 + 12, 10, 10 + 37, 59},   /* 25 x 50, centred horizontally */
        {1, 100, 50, 10, 10, 59, 59},            /* stretched */
        {2, 20, 10, 10 + 15, 10 + 20, 10 + 34, 10 + 29}, /* own size, centred */
    };
    for (const Case &k : cases) {
        Scene s;
        Solid bmp(k.bw, k.bh, rgb(1, 255, 1));
        K_GUI_WIDGET *w = s.widget(k_gui_add_image(s.ctx, s.win, 10, 10, 50, 50, bmp.bmp, k.mode));
        Canvas c(80, 80);
        s.draw(w);
        EXPECT_TRUE(box_is(c, rgb(1, 255, 1), k.x0, k.y0, k.x1, k.y1)) << "mode " << k.mode;
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Lists                                                                                       */

TEST(GuiPaint, ListboxStoresItsItemHeightAndClampsItsScroll) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_listbox(s.ctx, s.win, 0, 0, 100, 60, 1, nullptr, nullptr));
    auto *ld = data<K_GUI_LISTBOX_DATA>(w);
    for (int i = 0; i < 10; i++) k_gui_listbox_add_item(s.ctx, w->id, "row");
    // A height of 0 makes the painter work the row height out of the font, 8 plus the style's pad,
    // and store it in the list's data, where other code can read it after the draw.
    ld->item_height = 0;
    // Ten rows with five visible allow a first row of 5 at most, so 50 must be pulled back to
    // that.
    ld->first_visible = 50;
    Canvas c(120, 80);
    s.draw(w);
    EXPECT_EQ(ld->item_height, 8 + s.ctx->style.item_height_pad);
    EXPECT_EQ(ld->first_visible, 10 - 5); /* 60 / 12 rows */
    EXPECT_GT(w->vscroll_rect.w, 0) << "the rows' scrollbar was drawn and recorded";
    /* The selected row in bg_active between the insets, the rest of the text area unselected. */
    k_gui_listbox_set_selected(s.ctx, w->id, 6, 1);
    Canvas c2(120, 80);
    s.draw(w);
    const float inset = s.ctx->style.item_selection_inset, sb = s.ctx->style.scrollbar_size;
    EXPECT_TRUE(box_is(c2, opaque_theme().bg_active, static_cast<int>(inset), 12, static_cast<int>(100 - sb - inset - 1),
                       23));
}

TEST(GuiPaint, ListboxMetricsByTheBarsTheyNeed) {
    struct Case {
        float w, h;
        int items;
        const char *text;
        float content, view;
        int hbar, rows;
    };
    /* Rows 12 high (8 + 4); scrollbar 12; item text padding 6. */
    const Case cases[] = {
        {100, 60, 3, "abc", 24 + 12, 100, 0, 5},             /* everything fits */
        {100, 60, 10, "abc", 36, 88, 0, 5},                   /* rows only */
        {50, 60, 3, "abcdefgh", 64 + 12, 50, 1, 4},           /* too wide: the bar takes a row, 4 still fit */
        {50, 48, 4, "abcdefgh", 76, 38, 1, 3},                /* only the horizontal bar makes the vertical needed */
        {50, 60, 10, "abcdefgh", 76, 38, 1, 4},
    };
    for (const Case &k : cases) {
        Scene s;
        K_GUI_WIDGET *w = s.widget(k_gui_add_listbox(s.ctx, s.win, 0, 0, k.w, k.h, 1, nullptr, nullptr));
        auto *ld = data<K_GUI_LISTBOX_DATA>(w);
        ld->item_height = 0;
        for (int i = 0; i < k.items; i++) k_gui_listbox_add_item(s.ctx, w->id, k.text);
        // The outputs start at -1, which is no valid result, so a value the function failed to set
        // would show up as a mismatch.
        float content = -1, view = -1;
        int hbar = -1, rows = -1;
        _listbox_metrics(w, ld, g_font, &s.ctx->style, &content, &view, &hbar, &rows);
        EXPECT_FLOAT_EQ(content, k.content) << k.w << "x" << k.h << " " << k.items;
        EXPECT_FLOAT_EQ(view, k.view) << k.w << "x" << k.h << " " << k.items;
        EXPECT_EQ(hbar, k.hbar) << k.w << "x" << k.h << " " << k.items;
        EXPECT_EQ(rows, k.rows) << k.w << "x" << k.h << " " << k.items;
    }
}

TEST(GuiPaint, ListMoveSelectionAndScrollRows) {
    struct Move {
        int selected, first, count, visible, delta, fallback;
        int want_selected, want_first;
    };
    // The first row moves just as far as needed to show the selection. From 2 by 5 the selection
    // is 7, and with four rows visible the first becomes 7 - 4 + 1 = 4; from 7 by -6 it is 1,
    // above the view, so the first is 1 too. A fallback of 5 replaces a missing selection as the
    // starting point: 5 + 1 = 6. Moves past the end stop at the last item.
    const Move moves[] = {
        {-1, 0, 10, 4, -1, -1, 9, 6},  /* Up with nothing selected: the last */
        {-1, 0, 10, 4, 1, -1, 0, 0},   /* Down: the first */
        {-1, 3, 10, 4, 1, 5, 6, 3},    /* from the fallback */
        {2, 0, 10, 4, 5, -1, 7, 4},
        {7, 4, 10, 4, -6, -1, 1, 1},
        {9, 6, 10, 4, 3, -1, 9, 6},
        {0, 0, 0, 4, 1, -1, 0, 0},     /* empty list: untouched */
        {5, 0, 10, 0, 1, -1, 6, 0},    /* no visible rows: the first stays */
    };
    for (const Move &m : moves) {
        int sel = m.selected, first = m.first;
        _list_move_selection(&sel, &first, m.count, m.visible, m.delta, m.fallback);
        EXPECT_EQ(sel, m.want_selected) << m.selected << " by " << m.delta;
        EXPECT_EQ(first, m.want_first) << m.selected << " by " << m.delta;
    }
    // pointer_row is the visible row under the pointer, -1 for none. want_row is the item that
    // should end up hovered.
    struct Scroll {
        int first, count, visible, delta, pointer_row;
        int want_first, want_row;
    };
    // After scrolling, the item under a resting pointer is a different one, so the hover is worked
    // out again: first 3 plus pointer row 1 is 4. From 5 by 3 the first stops at 10 - 4 = 6, and
    // the hover is 6 + 2 = 8. With pointer row 9 the item would be 1 + 9 = 10, past the last index
    // 9, so the hover stays as it was.
    const Scroll scrolls[] = {
        {0, 10, 4, 3, 1, 3, 4}, {5, 10, 4, 3, 2, 6, 8}, {2, 10, 4, -5, -1, 0, -7}, {0, 3, 4, 2, 2, 0, 2}, {0, 10, 4, 1, 9, 1, -7},
    };
    for (const Scroll &s : scrolls) {
        // -7 can't come out of the calculation, so finding it afterwards proves that the hovered
        // row was left untouched.
        int first = s.first, row = -7;
        _list_scroll_rows(&row, &first, s.count, s.visible, s.delta, s.pointer_row);
        EXPECT_EQ(first, s.want_first) << s.first << " by " << s.delta;
        EXPECT_EQ(row, s.want_row) << s.first << " by " << s.delta;
    }
}

TEST(GuiPaint, ComboboxWithoutSelectionDrawsTheArrowOnly) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_combobox(s.ctx, s.win, 0, 0, 100, 20, nullptr, nullptr));
    k_gui_combobox_add_item(s.ctx, w->id, "WWWW");
    Canvas c(100, 20);
    s.draw(w);
    int x0, y0, x1, y1;
    ASSERT_TRUE(colour_box(c, opaque_theme().text_normal, &x0, &y0, &x1, &y1));
    // The arrow lies in the reserve at the right end. Item text would start far to the left of it,
    // so the left edge of the coloured pixels tells whether any text was drawn.
    const float ax = 100 - s.ctx->style.dropdown_arrow_reserve;
    EXPECT_GE(x0, ax - 2) << "nothing but the arrow in the text colour";
    EXPECT_LE(x1, ax + 2 * s.ctx->style.dropdown_arrow_half_w + 2);
    // An item in the list isn't shown in the box until it is selected. From then on the coloured
    // pixels begin at the text padding.
    k_gui_combobox_set_selected(s.ctx, w->id, 0);
    Canvas c2(100, 20);
    s.draw(w);
    ASSERT_TRUE(colour_box(c2, opaque_theme().text_normal, &x0, &y0, &x1, &y1));
    EXPECT_NEAR(x0, s.ctx->style.item_text_padding, 1) << "now the text too";
}

TEST(GuiPaint, ComboboxDropWidth) {
    struct Case {
        int flags;
        float max_width, display_w, widget_x;
        float want;
    };
    /* Widest item "abcdefghijklmnop" 128 + 2 * 6 padding = 140 against a widget 60 wide. */
    const Case cases[] = {
        {0, 0, 0, 0, 60},       {K_GUI_COMBO_AUTO_WIDTH, 0, 0, 0, 140},   {K_GUI_COMBO_AUTO_WIDTH, 100, 0, 0, 100},
        {K_GUI_COMBO_AUTO_WIDTH, 0, 120, 0, 120}, {K_GUI_COMBO_AUTO_WIDTH, 0, 400, 300, 100},
        {K_GUI_COMBO_AUTO_WIDTH, 0, 400, 380, 60},
    };
    for (const Case &k : cases) {
        Scene s;
        const int id = k_gui_add_combobox(s.ctx, s.win, 0, 0, 60, 20, nullptr, nullptr);
        k_gui_combobox_add_item(s.ctx, id, "short");
        k_gui_combobox_add_item(s.ctx, id, "abcdefghijklmnop");
        auto *cd = data<K_GUI_COMBOBOX_DATA>(k_gui_get_widget(s.ctx, id));
        cd->flags = k.flags;
        s.ctx->style.combobox_max_dropdown_width = k.max_width;
        s.ctx->display_w = k.display_w;
        // The arguments 60 and 6 are the widget's width and the item text padding that the
        // expected widths are worked out from.
        EXPECT_FLOAT_EQ(_combobox_drop_width(s.ctx, cd, g_font, 60, k.widget_x, 6), k.want)
            << k.flags << " " << k.max_width << " " << k.display_w << " " << k.widget_x;
    }
}

TEST(GuiPaint, DatagridRowColoursChooseTheirTextColour) {
    struct Case {
        ALLEGRO_COLOR mark;
        bool selected;
        ALLEGRO_COLOR text;
    };
    // White text goes on a dark row and black on a light one. Selecting the light row darkens its
    // fill, so its text must turn white as well; choosing by the mark's own colour would leave
    // black text on it.
    const Case cases[] = {
        {rgb(20, 20, 120), false, rgb(255, 255, 255)},
        {rgb(240, 240, 200), false, rgb(0, 0, 0)},
        {rgb(240, 240, 200), true, rgb(255, 255, 255)},
    };
    for (const Case &k : cases) {
        Scene s;
        K_GUI_WIDGET *w = s.widget(k_gui_add_datagrid(s.ctx, s.win, 0, 0, 120, 60, nullptr, nullptr));
        k_gui_datagrid_add_column(s.ctx, w->id, "Name", 100);
        const char *cells[] = {"WWWW"};
        k_gui_datagrid_add_row(s.ctx, w->id, cells);
        k_gui_datagrid_set_row_color(s.ctx, w->id, 0, k.mark);
        // The selection is written straight into the data, so no event or callback takes part in
        // the test.
        if (k.selected) data<K_GUI_DATAGRID_DATA>(w)->selected = 0;
        Canvas c(120, 60);
        s.draw(w);
        int x0, y0, x1, y1;
        ASSERT_TRUE(colour_box(c, k.text, &x0, &y0, &x1, &y1));
        // The header takes the first 12 pixels and the first row the next 12, so the text found
        // must be the cell's and not the column title.
        EXPECT_GE(y0, 12) << "in the first row, under the header";
        EXPECT_LE(y1, 24);
    }
}

TEST(GuiPaint, DatagridSortMarkFollowsTheTitle) {
    /* A grid sorted by its column draws the same header as one whose title already holds the mark. */
    struct Case {
        int dir;
        const char *marked;
    };
    // A direction of -1 marks the title with v and 1 with ^. A direction of 0 is drawn like 1, as
    // the last case shows.
    const Case cases[] = {{-1, "Name v"}, {1, "Name ^"}, {0, "Name ^"}};
    for (const Case &k : cases) {
        // The lambda builds a fresh scene for each picture, so nothing carries over between the
        // two that are compared. The value 99 stands for a grid that is never sorted.
        auto header = [](const char *title, int sort_dir) {
            Scene s;
            K_GUI_WIDGET *w = s.widget(k_gui_add_datagrid(s.ctx, s.win, 0, 0, 160, 40, nullptr, nullptr));
            k_gui_datagrid_add_column(s.ctx, w->id, title, 120);
            if (sort_dir != 99) k_gui_datagrid_sort(s.ctx, w->id, 0, sort_dir);
            Canvas c(160, 40);
            s.draw(w);
            return c.pixels(12);
        };
        // Comparing whole header pixels avoids any assumption about where the mark is drawn or how
        // wide it is.
        EXPECT_EQ(header("Name", k.dir), header(k.marked, 99)) << k.dir;
        // If neither picture had a mark in it, the comparison above could pass for the wrong
        // reason; this check rules that out.
        EXPECT_NE(header("Name", k.dir), header("Name", 99)) << "the unsorted title has no mark";
    }
}

/* A radiolist 100 x 66 of five items, rows 22 high (3 shown): circles of radius 7 centred at
   x 13, texts from x 26, 7 below each row's top. */
TEST(GuiPaint, RadiolistRowsCirclesAndTheSelectedDot) {
    const K_GUI_THEME t = opaque_theme();
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_radiolist(s.ctx, s.win, 0, 0, 100, 66, nullptr, nullptr));
    for (const char *item : {"A", "B", "C", "D", "E"}) k_gui_radiolist_add_item(s.ctx, w->id, item);
    auto *rd = data<K_GUI_RADIOLIST_DATA>(w);
    rd->selected = 1;
    // The window around the circle leaves out the widget's outline, which has the same colour: x
    // starts at 4, and the last row is read from y 46 to 64, stopping before the bottom edge at
    // 65.
    auto ring_pixels = [&](const Canvas &c, int row) {
        int n = 0;
        for (int y = 22 * row + 2; y < 22 * row + 21; y++)
            for (int x = 4; x < 23; x++) n += near_color(c.at(x, y), t.border_normal);
        return n;
    };
    {
        Canvas c(100, 66);
        s.draw(w);
        EXPECT_TRUE(near_color(c.at(60, 40), t.bg_normal));
        EXPECT_TRUE(near_color(c.at(50, 65), t.border_normal)) << "the outline's bottom edge";
        // Row 1 starts at 22 and its middle is 33. A dot of radius 4 around (13, 33) covers x 9 to
        // 16 and y 29 to 36.
        EXPECT_TRUE(box_is(c, t.text_active, 9, 29, 16, 36)) << "the dot of radius 4 in the second row";
        // A circle of radius 7 is about 44 pixels round. Asking for more than 24 leaves room for
        // smoothed pixels that miss the exact colour.
        for (int row = 0; row < 3; row++) EXPECT_GT(ring_pixels(c, row), 24) << "row " << row;
        EXPECT_TRUE(near_color(c.at(13, 11), t.bg_normal)) << "an empty circle";
        int x0, y0, x1, y1;
        ASSERT_TRUE(colour_box(c, t.text_normal, &x0, &y0, &x1, &y1));
        EXPECT_NEAR(x0, 26, 1);
        EXPECT_GE(y0, 7);
        EXPECT_LE(y0, 9);
        EXPECT_LE(y1, 44 + 7 + 8) << "three rows of text";
        EXPECT_GE(y1, 44 + 7);
        EXPECT_GT(w->vscroll_rect.w, 0) << "3 of 5 shown";
        EXPECT_NEAR(w->vscroll_rect.x, 100 - s.ctx->style.scrollbar_size, 0.5);
    }
    {   /* Hovered: the hover background and outline; a first row past the end is clamped. */
        w->state = K_GUI_STATE_HOVER;
        // Five items with three visible allow a first row of 2 at most. Item 4 is then in the
        // third row, whose middle is 44 + 11 = 55, so the dot covers y 51 to 58.
        rd->first_visible = 10;
        rd->selected = 4;
        Canvas c(100, 66);
        s.draw(w);
        EXPECT_EQ(rd->first_visible, 2);
        EXPECT_TRUE(near_color(c.at(60, 40), t.bg_hover));
        EXPECT_TRUE(near_color(c.at(50, 65), t.border_hover)) << "the outline's bottom edge";
        EXPECT_TRUE(box_is(c, t.text_active, 9, 51, 16, 58)) << "item 4 in the third row";
    }
    {   /* All items shown: no bar. */
        Scene few;
        K_GUI_WIDGET *v = few.widget(k_gui_add_radiolist(few.ctx, few.win, 0, 0, 100, 66, nullptr, nullptr));
        k_gui_radiolist_add_item(few.ctx, v->id, "only");
        Canvas c(100, 66);
        few.draw(v);
        // A recorded width of 0 means there is no bar.
        EXPECT_EQ(v->vscroll_rect.w, 0);
    }
}

/* A grid 120 x 60 of three empty rows under a 12-high header (rows at 12, 24, 36, 12 high),
   one column 100 wide: each row's fill read at x 60, the selected coloured row's outline at x 1. */
TEST(GuiPaint, DatagridSelectedRowsGetTheHoverFillOrTheDarkOverlayAndOutline) {
    const K_GUI_THEME t = opaque_theme();
    const ALLEGRO_COLOR dark = rgb(20, 20, 120), light = rgb(240, 240, 200);
    const ALLEGRO_COLOR dark_under_overlay = rgb(13, 13, 78); /* 65 % of it through rgba (0, 0, 0, 0.35) */
    struct Case {
        // fill and outlined hold the expectation for the three rows from top to bottom.
        const char *what;
        int multi;
        int selected;               /* the current row */
        std::vector<int> flagged;   /* rows selected in multi-selection mode */
        std::vector<int> coloured;  /* rows marked dark; row 2 also light when listed as 2 */
        ALLEGRO_COLOR fill[3];
        bool outlined[3];
    };
    // In single mode the current row counts as selected. In multi mode the flags decide instead,
    // so current row 1 stays plain while the flagged rows 0 and 2 get the hover fill. A coloured
    // row keeps its mark, darkened and outlined, since the hover fill would hide it.
    const Case cases[] = {
        {"single: the current coloured row", 0, 1, {}, {1, 2}, {t.bg_normal, dark_under_overlay, light},
         {false, true, false}},
        {"single: the current plain row", 0, 1, {}, {}, {t.bg_normal, t.bg_hover, t.bg_normal}, {false, false, false}},
        {"multi: the flagged rows, not the current one", 1, 1, {0, 2}, {}, {t.bg_hover, t.bg_normal, t.bg_hover},
         {false, false, false}},
        {"multi: a flagged coloured row", 1, -1, {2}, {2}, {t.bg_normal, t.bg_normal, dark_under_overlay},
         {false, false, true}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Scene s;
        K_GUI_WIDGET *w = s.widget(k_gui_add_datagrid(s.ctx, s.win, 0, 0, 120, 60, nullptr, nullptr));
        k_gui_datagrid_add_column(s.ctx, w->id, "c", 100);
        // Null cells make an empty row, so no text can get under the probes.
        for (int r = 0; r < 3; r++) k_gui_datagrid_add_row(s.ctx, w->id, nullptr);
        k_gui_datagrid_set_multi_select(s.ctx, w->id, k.multi);
        for (const int r : k.flagged) k_gui_datagrid_select_row(s.ctx, w->id, r, 1);
        // Row 2 is light in single mode, so one case can show a darkened row next to an untouched
        // coloured one. In multi mode it is dark like the others.
        for (const int r : k.coloured)
            k_gui_datagrid_set_row_color(s.ctx, w->id, r, r == 2 && !k.multi ? light : dark);
        // Written last, so the current row is the one from the table whatever the calls above did
        // to it.
        data<K_GUI_DATAGRID_DATA>(w)->selected = k.selected;
        Canvas c(120, 60);
        s.draw(w);
        for (int r = 0; r < 3; r++) {
            const int top = 12 + 12 * r;
            EXPECT_TRUE(near_color(c.at(60, top + 6), k.fill[r])) << "row " << r;
            // The outline is read on its left and top edges. Where none is expected, x 2 must
            // already have the row's fill.
            EXPECT_EQ(near_color(c.at(1, top + 6), t.border_active), k.outlined[r]) << "row " << r << " left edge";
            EXPECT_EQ(near_color(c.at(60, top + 1), t.border_active), k.outlined[r]) << "row " << r << " top edge";
            if (!k.outlined[r]) {
                EXPECT_TRUE(near_color(c.at(2, top + 6), k.fill[r])) << "row " << r;
            }
        }
    }
}

TEST(GuiPaint, SmallerKindsDrawWhereTheirRulesSay) {
    const K_GUI_THEME t = opaque_theme();
    {   /* Progress bar at 0.5 over 100: the active fill ends at 50. */
        Scene s;
        K_GUI_WIDGET *w = s.widget(k_gui_add_progressbar(s.ctx, s.win, 0, 0, 100, 20));
        w->enabled = 1;
        k_gui_progressbar_set_value(s.ctx, w->id, 0.5f);
        Canvas c(100, 20);
        s.draw(w);
        // Half of 100 is 50, so the fill ends at pixel 49. It starts one pixel below the top and
        // ends one above the bottom, inside the border.
        EXPECT_TRUE(box_is(c, t.bg_active, 0, 1, 49, 18));
    }
    {   /* A vertical splitpane bar 6 thick at 30 % of 100. */
        Scene s;
        K_GUI_WIDGET *w = s.widget(k_gui_add_splitpane(s.ctx, s.win, 0, 0, 80, 100, 1, 0.3f, nullptr, nullptr));
        Canvas c(80, 100);
        s.draw(w);
        // The bar is centred on 30 % of 100: 30 - 3 = 27 to 30 + 3 - 1 = 32.
        EXPECT_TRUE(box_is(c, t.bg_normal, 0, 27, 79, 32));
        int x0, y0, x1, y1;
        ASSERT_TRUE(colour_box(c, t.border_normal, &x0, &y0, &x1, &y1));
        // The grip is 3 * 6 = 18 wide and centred on the pane's middle at 40, so it covers x 31 to
        // 48.
        EXPECT_NEAR(x0, 40 - 9, 1) << "a grip of 3 bar thicknesses";
        EXPECT_NEAR(x1, 40 + 9 - 1, 1);
        w->state = K_GUI_STATE_HOVER;
        Canvas c2(80, 100);
        s.draw(w);
        EXPECT_TRUE(colour_box(c2, t.border_active, &x0, &y0, &x1, &y1));
    }
    {   /* An open drop menu's arrow points up: its tip is the highest part. */
        Scene s;
        K_GUI_WIDGET *w = s.widget(k_gui_add_dropmenu(s.ctx, s.win, "", 0, 0, 100, 20, nullptr, nullptr));
        for (int open = 0; open < 2; open++) {
            data<K_GUI_DROPMENU_DATA>(w)->open = open;
            Canvas c(100, 20);
            s.draw(w);
            int x0, y0, x1, y1;
            ASSERT_TRUE(colour_box(c, t.text_normal, &x0, &y0, &x1, &y1));
            /* The middle of the arrow (its tip) against its ends, 5 pixels to either side. */
            int tip = -1, end = -1;
            // The first lit pixel from above is taken in two columns. For an arrow pointing up the
            // tip's column is lit higher than the one near its end; for one pointing down it is
            // the other way round.
            for (int y = 0; y < 20; y++) {
                if (near_color(c.at(89, y), t.text_normal) && tip < 0) tip = y;
                if (near_color(c.at(85, y), t.text_normal) && end < 0) end = y;
            }
            EXPECT_EQ(tip < end, open == 1) << "open " << open << " tip " << tip << " end " << end;
        }
    }
    {   /* A scrollbar at half its range: thumb 30 long (view 30 of 100) at 35 of 100. */
        Scene s;
        K_GUI_WIDGET *w = s.widget(k_gui_add_scrollbar(s.ctx, s.win, 0, 0, 12, 100, 1, 0, 100, 30, nullptr, nullptr));
        // The position runs from 0 to 100 - 30 = 70 and the thumb travels 100 - 30 = 70 pixels as
        // well, so position 35 puts the thumb at y 35 and it ends at 64.
        k_gui_scrollbar_set_position(s.ctx, w->id, 35);
        Solid thumb(2, 2, rgb(3, 250, 3));
        data<K_GUI_SCROLLBAR_DATA>(w)->bitmap_thumb = thumb.bmp;
        Canvas c(12, 100);
        s.draw(w);
        EXPECT_TRUE(box_is(c, rgb(3, 250, 3), 2, 35, 9, 64));
    }
}

// The fields start with values the painter can't deliver, so a callback that was never called is
// not mistaken for one that got zeros.
struct DrawCall {
    K_GUI_WIDGET *widget = nullptr;
    float x = -1, y = -1;
    ALLEGRO_FONT *font = nullptr;
    int calls = 0;
};
// ud is the DrawCall registered with the widget, which must outlive it in the test. The last
// call's arguments overwrite earlier ones, while the counter tells how many there were.
void record_draw(K_GUI_WIDGET *w, float x, float y, ALLEGRO_FONT *font, void *ud) {
    auto *d = static_cast<DrawCall *>(ud);
    d->widget = w;
    d->x = x;
    d->y = y;
    d->font = font;
    d->calls++;
}

TEST(GuiPaint, CustomWidgetGetsItsScreenPositionAndFont) {
    Scene s;
    DrawCall call;
    const int id = k_gui_add_custom(s.ctx, s.win, 7, 9, 20, 20, record_draw, &call);
    K_GUI_WIDGET *w = k_gui_get_widget(s.ctx, id);
    Canvas c(40, 40);
    // The callback receives screen coordinates, the origin plus the widget's place: 100 + 7 = 107
    // and 200 + 9 = 209. It needs no knowledge of its window.
    _draw_widget(w, 100, 200, g_font, &s.ctx->style, 0);
    EXPECT_EQ(call.calls, 1);
    EXPECT_EQ(call.widget, w);
    EXPECT_FLOAT_EQ(call.x, 107);
    EXPECT_FLOAT_EQ(call.y, 209);
    EXPECT_EQ(call.font, g_font);
    w->visible = 0;
    _draw_widget(w, 0, 0, g_font, &s.ctx->style, 0);
    EXPECT_EQ(call.calls, 1) << "an invisible widget is not painted";
}

TEST(GuiPaint, MarkdownViewLaysOutOnceAndClampsItsScroll) {
    Scene s;
    const int id = k_gui_add_markdownview(s.ctx, s.win, 0, 0, 200, 60, nullptr);
    K_GUI_WIDGET *w = s.widget(id);
    auto *md = data<K_GUI_MARKDOWNVIEW_DATA>(w);
    std::string text;
    for (int i = 0; i < 30; i++) text += "Paragraph " + std::to_string(i) + "\n\n";
    k_gui_markdownview_set_text(s.ctx, id, text.c_str());
    // The scroll is set before any layout exists, when the content's height is still unknown. The
    // limit can therefore be applied no earlier than in the draw, after the text has been laid
    // out.
    k_gui_markdownview_set_scroll(s.ctx, id, 1e6f);
    Canvas c(200, 60);
    s.draw(w);
    EXPECT_EQ(md->fonts.regular, g_font) << "the default font is taken in";
    EXPECT_EQ(md->relayout, 0);
    // The layout width is the widget's 200 less 4 on either side, and the visible height 60 less
    // the same 8, which gives the scroll limit of content_h - 52.
    EXPECT_FLOAT_EQ(md->layout_w, 200 - 8);
    EXPECT_GT(md->content_h, 60);
    EXPECT_FLOAT_EQ(md->scroll_y, md->content_h - (60 - 8));
    EXPECT_GT(w->vscroll_rect.w, 0);
    // New text makes the old layout and scroll position invalid. The second draw must lay it out
    // again, bring the scroll back to 0 and clear the bar's rectangle, or the pointer could still
    // grab a bar that isn't shown.
    k_gui_markdownview_set_text(s.ctx, id, "short");
    s.draw(w);
    EXPECT_EQ(md->scroll_y, 0);
    EXPECT_EQ(w->vscroll_rect.w, 0) << "no bar, no rectangle";
}

TEST(GuiPaint, ListboxWithAHorizontalBarDrawsItsTextsScrolled) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_listbox(s.ctx, s.win, 0, 0, 60, 60, 1, nullptr, nullptr));
    auto *ld = data<K_GUI_LISTBOX_DATA>(w);
    ld->item_height = 0;
    k_gui_listbox_add_item(s.ctx, w->id, "abcdefghijklmnop"); /* 128 + 12 against 60 */
    // The content is 16 * 8 + 12 = 140 wide against a view of 60, so the scroll is limited to 80.
    ld->hscroll = 1000;
    Canvas c(60, 60);
    s.draw(w);
    EXPECT_FLOAT_EQ(ld->hscroll, 140 - 60);
    EXPECT_GT(w->hscroll_rect.w, 0);
    int x0, y0, x1, y1;
    ASSERT_TRUE(colour_box(c, opaque_theme().text_normal, &x0, &y0, &x1, &y1));
    // The text starts at 6 - 80 = -74 and its 128 pixels end at 53. It must also stay above the
    // horizontal bar, which takes the lowest 12 pixels.
    EXPECT_NEAR(x1, 6 + 128 - 80 - 1, 1) << "the text's end scrolled into view";
    EXPECT_LE(y1, 60 - 12) << "clipped above the bar";
}

/* ------------------------------------------------------------------------------------------ */
/* Label and textarea                                                                          */

TEST(GuiPaint, LabelSelectionCoversExactlyTheSelectedBytes) {
    // A proportional font is needed here: with 8 pixels for each glyph, a selection computed from
    // the number of characters would look right as well.
    Font sans(DEJAVU_SANS, 20);
    ASSERT_NE(sans.font, nullptr);
    const char *text = "Wide im ages";
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_label(s.ctx, s.win, text, 0, 0, 300, 40, K_GUI_ALIGN_LEFT));
    w->font = sans.font;
    auto *lb = data<K_GUI_LABEL_DATA>(w);
    // The anchor lies behind the caret, as after selecting backwards. The painter must sort the
    // two, and bytes 2 to 5 are marked either way.
    lb->sel_anchor = 5;
    lb->sel_caret = 2;
    Canvas c(320, 40);
    s.draw(w);
    // The expected edges are the widths of the text before them, so they include the font's real
    // glyph widths.
    auto prefix = [&](int n) {
        const std::string p(text, static_cast<size_t>(n));
        return static_cast<float>(al_get_text_width(sans.font, p.c_str()));
    };
    const float left = s.ctx->style.label_padding;
    int x0, y0, x1, y1;
    ASSERT_TRUE(colour_box(c, opaque_theme().selection_color, &x0, &y0, &x1, &y1));
    EXPECT_NEAR(x0, left + prefix(2), 1);
    EXPECT_NEAR(x1 + 1, left + prefix(5), 1);

    /* The same bytes on the second line of a multi-line label. */
    k_gui_label_set_text(s.ctx, w->id, "first\nWide im ages");
    // "first" and its line break take 6 bytes. Offsets count through the whole text, so they have
    // to be turned into positions on the second line before drawing.
    lb->sel_anchor = 6 + 2;
    lb->sel_caret = 6 + 5;
    // The taller box makes room for both lines of a font of size 20.
    w->h = 60;
    Canvas c2(320, 60);
    s.draw(w);
    ASSERT_TRUE(colour_box(c2, opaque_theme().selection_color, &x0, &y0, &x1, &y1));
    EXPECT_NEAR(x0, left + prefix(2), 1);
    EXPECT_NEAR(x1 + 1, left + prefix(5), 1);
    EXPECT_NEAR(y1 - y0 + 1, al_get_font_line_height(sans.font), 1) << "one line high";
}

TEST(GuiPaint, LinkLabelColoursAndHoverUnderline) {
    Scene s;
    const int id = k_gui_add_label_link(s.ctx, s.win, "link", "https://example.org", 0, 0, 100, 20, 0, nullptr, nullptr);
    K_GUI_WIDGET *w = s.widget(id);
    const K_GUI_STYLE &st = s.ctx->style;
    int x0, y0, x1, y1;
    {
        Canvas c(100, 20);
        s.draw(w);
        EXPECT_TRUE(colour_box(c, st.link_color_normal, &x0, &y0, &x1, &y1));
        // The two link colours replace each other, so the hover colour must not appear before the
        // state is set.
        EXPECT_FALSE(colour_box(c, st.link_color_hover, &x0, &y0, &x1, &y1));
    }
    w->state = K_GUI_STATE_HOVER;
    Canvas c(100, 20);
    s.draw(w);
    ASSERT_TRUE(colour_box(c, st.link_color_hover, &x0, &y0, &x1, &y1));
    /* Text 8 high centred in 20: rows 6 to 13; the underline under it spans the 32 pixels. */
    EXPECT_NEAR(y1, 14, 1);
    // The label's padding is 4 and the four glyphs are 32 wide, so both the text and its underline
    // cover x 4 to 35.
    EXPECT_NEAR(x0, 4, 1);
    EXPECT_NEAR(x1, 4 + 31, 1);
}

TEST(GuiPaint, BlockLabelScrollStaysWithinItsContent) {
    Scene s;
    // 200 characters of 8 pixels make 1600 pixels, many times the width of 92, so the text wraps
    // into far more lines than the box can show.
    std::string text;
    for (int i = 0; i < 40; i++) text += "word ";
    K_GUI_WIDGET *w = s.widget(k_gui_add_label(s.ctx, s.win, text.c_str(), 0, 0, 100, 40, K_GUI_ALIGN_BLOCK));
    auto *lb = data<K_GUI_LABEL_DATA>(w);
    lb->scroll_y = 10000;
    Canvas c(100, 40);
    s.draw(w);
    // The height comes from the function for wrapped labels at the width inside the padding, 100 -
    // 8. The view is 40 - 4 = 36 high, so the scroll ends at content - 36.
    const float content = _label_wrap_height(lb->text, g_font, 100 - 8);
    EXPECT_FLOAT_EQ(lb->scroll_y, content - (40 - 4));
    EXPECT_GT(w->vscroll_rect.w, 0);
    lb->scroll_y = -5;
    s.draw(w);
    EXPECT_EQ(lb->scroll_y, 0);
    k_gui_label_set_text(s.ctx, w->id, "short");
    // When all the text fits there is nothing to scroll, and a position left over from longer text
    // must go back to 0, or the short text would be drawn shifted.
    lb->scroll_y = 7;
    s.draw(w);
    EXPECT_EQ(lb->scroll_y, 0) << "everything fits";
}

TEST(GuiPaint, PlaceholderInTheMidColourUntilTyping) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_textarea(s.ctx, s.win, 0, 0, 100, 20, 0, 0, nullptr, nullptr));
    auto *td = data<K_GUI_TEXTAREA_DATA>(w);
    td->placeholder = strdup("Name");
    const K_GUI_THEME t = opaque_theme(); /* text (250, 250, 0), background (10, 20, 30) */
    // The placeholder's colour is halfway between text and background: (250 + 10) / 2 = 130, (250
    // + 20) / 2 = 135 and (0 + 30) / 2 = 15.
    const ALLEGRO_COLOR mid = rgb(130, 135, 15);
    int x0, y0, x1, y1;
    {
        Canvas c(100, 20);
        s.draw(w);
        ASSERT_TRUE(colour_box(c, mid, &x0, &y0, &x1, &y1));
        EXPECT_NEAR(x0, s.ctx->style.textarea_padding, 1);
        EXPECT_FALSE(colour_box(c, t.text_normal, &x0, &y0, &x1, &y1));
    }
    // A single character is enough to replace the placeholder, so its colour must be gone and the
    // normal text colour present.
    k_gui_textarea_set_text(s.ctx, w->id, "x");
    Canvas c(100, 20);
    s.draw(w);
    EXPECT_FALSE(colour_box(c, mid, &x0, &y0, &x1, &y1));
    EXPECT_TRUE(colour_box(c, t.text_normal, &x0, &y0, &x1, &y1));
}

TEST(GuiPaint, CaretShowsForTheFirstHalfOfEachBlinkPeriod) {
    FakeClock clock;
    struct Case {
        float period;
        double since;
        bool shown;
    };
    // The place within the period decides: 1.2 seconds into a period of 1 is 0.2 and shown, while
    // 0.3 into a period of 0.5 is past its half of 0.25 and hidden. A period of 0 acts like 1
    // second, so nothing is divided by zero: 0.4 is shown and 0.6 is not.
    const Case cases[] = {
        {1, 0, true}, {1, 0.49, true}, {1, 0.51, false}, {1, 1.2, true}, {0.5, 0.3, false}, {0, 0.4, true}, {0, 0.6, false},
    };
    for (const Case &k : cases) {
        Scene s;
        s.ctx->style.textarea_cursor_blink_period = k.period;
        K_GUI_WIDGET *w = s.widget(k_gui_add_textarea(s.ctx, s.win, 0, 0, 100, 20, 0, 0, nullptr, nullptr));
        w->state = K_GUI_STATE_FOCUSED;
        k_gui_textarea_set_text(s.ctx, w->id, "ab");
        // The blinking counts from this time and not from the clock's zero, so the caret is
        // visible in the first half period after it.
        data<K_GUI_TEXTAREA_DATA>(w)->caret_time = 50;
        g_now = 50 + k.since;
        Canvas c(100, 20);
        s.draw(w);
        int x0, y0, x1, y1;
        const bool found = colour_box(c, opaque_theme().text_active, &x0, &y0, &x1, &y1);
        EXPECT_EQ(found, k.shown) << k.period << " " << k.since;
        if (found) {
            // The caret stands behind two glyphs of 8 pixels after a padding of 4, at x 20, and is
            // 2 pixels wide.
            EXPECT_NEAR(x0, 4 + 16, 1) << "after the two glyphs";
            EXPECT_NEAR(x1 - x0 + 1, 2, 1);
        }
    }
}

TEST(GuiPaint, OneLineTextareaScrollsToTheCaretWhileFocused) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_textarea(s.ctx, s.win, 0, 0, 100, 20, 0, 0, nullptr, nullptr));
    auto *td = data<K_GUI_TEXTAREA_DATA>(w);
    k_gui_textarea_set_text(s.ctx, w->id, "0123456789abcdefghij"); /* 160 pixels */
    w->state = K_GUI_STATE_FOCUSED;
    Canvas c(100, 20);
    s.draw(w);
    /* The caret at 160 stays in view: 160 - (100 - 8) + 2. */
    EXPECT_FLOAT_EQ(td->scroll_x, 160 - 92 + 2);
    // Three glyphs put the caret at 24, left of the view that begins at 70. The scroll moves back
    // just until the caret is at the left edge.
    td->caret = 3;
    s.draw(w);
    EXPECT_FLOAT_EQ(td->scroll_x, 24);
    w->state = 0;
    s.draw(w);
    EXPECT_FLOAT_EQ(td->scroll_x, 0) << "losing the focus scrolls back";
}

TEST(GuiPaint, MaskedTextareaShowsOneMaskPerByte) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_textarea(s.ctx, s.win, 0, 0, 200, 20, 0, 0, nullptr, nullptr));
    k_gui_textarea_set_text(s.ctx, w->id, "a\xC3\xA9"); /* three bytes, two characters */
    data<K_GUI_TEXTAREA_DATA>(w)->mask_char = '#';
    Canvas c(200, 20);
    s.draw(w);
    int x0, y0, x1, y1;
    ASSERT_TRUE(colour_box(c, opaque_theme().text_normal, &x0, &y0, &x1, &y1));
    // Three glyphs of 8 after a padding of 4 end at pixel 27. One mask for each character would
    // end at 19 instead.
    EXPECT_NEAR(x1 - 4, 3 * 8 - 1, 1) << "three mask glyphs";
}

TEST(GuiPaint, MultilineTextareaFollowsTheCaretUnlessTheWheelMovedIt) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_textarea(s.ctx, s.win, 0, 0, 100, 40, 1, 0, nullptr, nullptr));
    auto *td = data<K_GUI_TEXTAREA_DATA>(w);
    std::string text;
    // Ten lines that each end in a line break leave an empty eleventh one, which counts towards
    // the height of 88.
    for (int i = 0; i < 10; i++) text += "line\n";
    k_gui_textarea_set_text(s.ctx, w->id, text.c_str()); /* 11 lines of 8: 88 against a view of 32 */
    w->state = K_GUI_STATE_FOCUSED;
    Canvas c(100, 40);
    s.draw(w);
    // The caret is at the end of the text after it was set, so following it takes the view to its
    // limit of 88 - 32 = 56.
    EXPECT_EQ(td->scroll_y, 88 - 32) << "the caret's line at the bottom of the view";
    // With this flag set the painter leaves the scroll where it is, though the caret is out of
    // view. Without it the next draw would undo each turn of the wheel while the field has the
    // focus.
    td->manual_scroll = 1;
    td->scroll_y = 8;
    s.draw(w);
    EXPECT_EQ(td->scroll_y, 8) << "the wheel's place is kept";
    td->manual_scroll = 0;
    // Once the flag is cleared the view follows the caret again, here up to the first line.
    td->caret = 0;
    s.draw(w);
    EXPECT_EQ(td->scroll_y, 0);
    EXPECT_GT(w->vscroll_rect.w, 0);
}

TEST(GuiPaint, MultilineSelectionIsPaintedBehindTheSelectedCharacters) {
    Scene s;
    K_GUI_WIDGET *w = s.widget(k_gui_add_textarea(s.ctx, s.win, 0, 0, 60, 60, 1, 0, nullptr, nullptr));
    auto *td = data<K_GUI_TEXTAREA_DATA>(w);
    k_gui_textarea_set_text(s.ctx, w->id, "abcdefghij"); /* wraps after 6 glyphs in 60 - 8 */
    // The selection covers bytes 4 to 8 and crosses the wrap after 6 glyphs, so it has to be
    // painted as two pieces, one on each line.
    td->sel_anchor = 4;
    td->sel_end = 8;
    td->caret = 8;
    Canvas c(60, 60);
    s.draw(w);
    /* e and f at the end of the first line, g and h at the start of the second. */
    int x0, y0, x1, y1;
    // The box found encloses both pieces: e and f cover x 36 to 51 on the first line, g and h x 4
    // to 19 on the second. Together they span the whole line width and two lines of 8.
    ASSERT_TRUE(colour_box(c, opaque_theme().selection_color, &x0, &y0, &x1, &y1));
    EXPECT_NEAR(y0, 4, 1);
    EXPECT_NEAR(y1, 4 + 16 - 1, 1);
    EXPECT_NEAR(x0, 4, 1);
    EXPECT_NEAR(x1, 4 + 48 - 1, 1);
}

/* ------------------------------------------------------------------------------------------ */
/* Pointer geometry                                                                            */

std::vector<double> g_values;
// The recorder keeps the values in call order in a global, so a test has to clear the list before
// it counts calls.
void record_value(int, double v, void *) { g_values.push_back(v); }

TEST(GuiPaint, SliderValueUnderThePointer) {
    struct Case {
        bool vertical;
        double step;
        float px, py;
        double want;
        bool changed;
    };
    /* A 116 x 20 slider at (10, 10) of a window content origin (5, 5): travel 100 from x 23. */
    const Case cases[] = {
        {false, 0, 23, 0, 0, false}, {false, 0, 73, 0, 50, true},  {false, 0, 500, 0, 100, true},
        {false, 0, -50, 0, 0, false}, {false, 10, 67, 0, 40, true}, {false, 10, 68.1f, 0, 50, true},
        {true, 0, 0, 23, 100, true}, {true, 0, 0, 123, 0, false},   {true, 0, 0, 98, 25, true},
    };
    for (const Case &k : cases) {
        Scene s;
        g_values.clear();
        // The slider starts at 0, so cases that end at 0 show the path where nothing changes.
        const int id = k.vertical ? k_gui_add_vslider(s.ctx, s.win, 10, 10, 20, 116, 0, 100, 0, 0, record_value, nullptr)
                                  : k_gui_add_slider(s.ctx, s.win, 10, 10, 116, 20, 0, 100, 0, 0, record_value, nullptr);
        K_GUI_WIDGET *w = k_gui_get_widget(s.ctx, id);
        data<K_GUI_SLIDER_DATA>(w)->step = k.step;
        // The function returns 1 and calls back once when the value changes. A pointer that moves
        // without changing it must not bother the callback.
        EXPECT_EQ(_slider_value_at(w, k.px, k.py, 5, 5, &s.ctx->style), k.changed ? 1 : 0);
        EXPECT_DOUBLE_EQ(k_gui_slider_get_value(s.ctx, id), k.want) << k.vertical << " " << k.px << "," << k.py;
        EXPECT_EQ(g_values.size(), k.changed ? 1u : 0u);
    }
}

TEST(GuiPaint, ScrollbarDragAndWheel) {
    Scene s;
    g_values.clear();
    /* Vertical, 100 high at (0, 0): thumb 30 (view 30 of 100), travel 70. */
    const int id = k_gui_add_scrollbar(s.ctx, s.win, 0, 0, 12, 100, 1, 0, 100, 30, record_value, nullptr);
    K_GUI_WIDGET *w = k_gui_get_widget(s.ctx, id);
    auto *sb = data<K_GUI_SCROLLBAR_DATA>(w);
    // The thumb is centred under the pointer: its half length of 15 is taken off, so 50 gives 35
    // and 85 gives the end of the travel at 70. A pointer at 200, beyond the bar, is held at 70.
    const float drags[][2] = {{15, 0}, {50, 35}, {85, 70}, {200, 70}, {50, 35}};
    for (const auto &d : drags) {
        _scrollbar_drag(w, 0, d[0], 0, 0, 16);
        EXPECT_NEAR(sb->position, d[1], 1e-4) << d[0];
    }
    // The fourth drag leaves the position at 70 and is still reported, unlike a slider, which
    // reports changes alone.
    EXPECT_EQ(g_values.size(), 5u) << "called on every step, changed or not";
    g_values.clear();
    EXPECT_EQ(_scrollbar_wheel(id, sb, 1), 1); /* step 70 / 20 */
    // Without a step of its own the bar moves by a twentieth of its range, 70 / 20 = 3.5. A
    // positive wheel turn goes towards the start.
    EXPECT_NEAR(sb->position, 35 - 3.5, 1e-9);
    sb->key_step = 10;
    // With a step of 10, ten notches would move the position by 100, far past the end, so it stops
    // at 70. The next call stops at 0 in the same way.
    EXPECT_EQ(_scrollbar_wheel(id, sb, -10), 1);
    EXPECT_NEAR(sb->position, 70, 1e-9);
    EXPECT_EQ(_scrollbar_wheel(id, sb, 100), 1);
    EXPECT_NEAR(sb->position, 0, 1e-9);
    EXPECT_EQ(g_values.size(), 3u);
    // The content of 20 is now smaller than the view of 30, so no range is left and the wheel call
    // answers 0, which tells the caller that the bar did not use it.
    k_gui_scrollbar_set_size(s.ctx, id, 20, 30);
    EXPECT_EQ(_scrollbar_wheel(id, sb, 1), 0) << "nothing to scroll";
}

}  // namespace
