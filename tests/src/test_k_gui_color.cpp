/* The colour picker module: k_gui_color_to_hex against python3's decimal rounding (ROUND_HALF_UP)
   on random channels, the swatch's pixels read back from a memory bitmap, the picker window's
   layout, opening, slider moves, closing and freeing (its window goes with the record, so nothing
   calls into freed memory afterwards, even a layout file that reopens the window), and the
   eyedropper's bitmap. The eyedropper cursor itself needs an X server: see
   test_k_gui_addons_input. Runs without a real display. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_gui_color.h"
#include "k_gui_layout.h"
#include "k_gui_test_util.h"
#include "k_gui_values.h"
#include "k_gui_views.h"

namespace {

// gtest takes ownership of the environment and deletes it, so g_env must not be deleted here. The
// initialiser runs during static initialisation, which puts the registration ahead of
// RUN_ALL_TESTS.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

// Formats into a local buffer and returns it as a std::string, so the text outlives the array. The
// conversion to std::string relies on k_gui_color_to_hex ending the text with a zero byte.
std::string hex_of(float r, float g, float b, float a) {
    const float rgba[4] = {r, g, b, a};
    char out[K_GUI_COLOR_HEX_SIZE];
    k_gui_color_to_hex(rgba, out, sizeof out);
    return out;
}

/* ------------------------------------------------------------------------------------------ */
/* Colour text                                                                                 */

TEST(ColorHex, FixedCases) {
    // 0.5 * 255 is exactly 127.5, which goes up to 128, hex 80.
    EXPECT_EQ(hex_of(1, 0.5f, 0, 1), "#FF8000FF");
    // Out of range channels are clamped first: 2 becomes FF and -1 becomes 00. 0.25 * 255 = 63.75
    // rounds to 64, hex 40.
    EXPECT_EQ(hex_of(2, -1, 0.25f, 0), "#FF004000");
    // NaN compares false with everything, so a clamp can let it through; the channel has to come
    // out as 00.
    EXPECT_EQ(hex_of(NAN, 0, 0, 1), "#000000FF");
    char out[8] = "unset";
    // A null colour still writes to the buffer: it leaves an empty string in place of the old
    // text.
    k_gui_color_to_hex(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
    strcpy(out, "unset");
    const float white[4] = {1, 1, 1, 1};
    // With a size of 0 not even the terminator may be written, so the earlier text must survive.
    k_gui_color_to_hex(white, out, 0);
    EXPECT_STREQ(out, "unset");
    k_gui_color_to_hex(white, nullptr, 10); /* nothing to write to */
    // Four bytes hold three characters and the terminator, so the text is cut to "#FF" and stays a
    // valid string.
    k_gui_color_to_hex(white, out, 4);
    EXPECT_STREQ(out, "#FF");
}

TEST(ColorHex, RandomChannelsAgreeWithPythonsDecimalHalfUp) {
    // The fixed seed makes a failing colour come back on the next run with the same standard
    // library.
    std::mt19937 rng(203);
    std::uniform_real_distribution<float> wide(-0.2f, 1.2f);
    std::uniform_int_distribution<int> step(0, 255);
    std::vector<std::array<float, 4>> colours;
    for (int i = 0; i < 500; i++) {
        std::array<float, 4> c{};
        for (float &v : c) {
            /* A third close to a half step (k + 0.5) / 255, the rest anywhere, some out of range. */
            v = i % 3 == 0 ? (static_cast<float>(step(rng)) + 0.5f) / 255.0f : wide(rng);
        }
        colours.push_back(c);
    }
    // 0.5 gives an exact tie at 127.5. The other three are floats nearest to a tie, so their true
    // products with 255 may lie a little to either side of it; a product rounded to float could
    // land on the tie and pick the wrong neighbour.
    colours.push_back({0.5f, 0.5f / 255, 1.5f / 255, 254.5f / 255});
    std::ostringstream in;
    char line[160];
    for (const auto &c : colours) {
        // %a prints the binary value without loss and float.fromhex reads it back the same, so
        // both sides round the very same number. Decimal text with few digits could move a value
        // across a half step.
        snprintf(line, sizeof line, "%a %a %a %a\n", static_cast<double>(c[0]), static_cast<double>(c[1]),
                 static_cast<double>(c[2]), static_cast<double>(c[3]));
        in << line;
    }
    // The reference clamps to 0..1, turns the double into a Decimal without loss and rounds halves
    // up. It prints one word for each input line, in input order, which the reading loop below
    // depends on.
    const std::string script =
        "import sys\n"
        "from decimal import Decimal, ROUND_HALF_UP\n"
        "for line in sys.stdin:\n"
        "    out = '#'\n"
        "    for field in line.split():\n"
        "        v = min(max(float.fromhex(field), 0.0), 1.0)\n"
        "        out += '%02X' % int((Decimal(v) * 255).quantize(Decimal(1), rounding=ROUND_HALF_UP))\n"
        "    print(out)\n";
    ktest::TempDir dir;
    ktest::write_file(dir.file("hex.py"), script);
    std::string out;
    // A failed script ends the test here, since comparing against missing output would only bury
    // the cause under mismatches.
    ASSERT_EQ(ktest::run_command_with_input(ktest::python3() + " " + dir.file("hex.py"), in.str(), &out), 0);
    std::istringstream want(out);
    for (const auto &c : colours) {
        std::string expected;
        ASSERT_TRUE(want >> expected);
        EXPECT_EQ(hex_of(c[0], c[1], c[2], c[3]), expected) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
    }
    EXPECT_EQ(hex_of(0.5f, 0, 0, 0), "#80000000"); /* 127.5 rounds up */
}

/* ------------------------------------------------------------------------------------------ */
/* The swatch                                                                                  */

const float CLEAR[4] = {0, 0, 0, 0};
// The shades the checks expect: LIGHT where row + column is odd, DARK where it is even. OUTLINE is
// the opacity of the black border, the same 160 of 255 that the rectangle reference below draws
// with.
constexpr float LIGHT = 0.8f, DARK = 0.55f, OUTLINE = 160.0f / 255.0f;

ALLEGRO_COLOR grey(float v) { return al_map_rgb_f(v, v, v); }
// Black at opacity a over a grey v leaves v * (1 - a). For LIGHT that is 0.8 * 95 / 255, about
// 0.298.
ALLEGRO_COLOR outlined(float v) { return grey(v * (1 - OUTLINE)); }

TEST(ColorSwatch, CheckerboardOfSixPixelCellsUnderAnOutline) {
    kgui_test::Canvas c(40, 30);
    // CLEAR has zero alpha and zero colour, so laying it over the checkerboard adds nothing and
    // the cells can be read directly. The swatch covers x 2 to 31 and y 3 to 22.
    k_gui_draw_color_swatch(2, 3, 30, 20, CLEAR);
    struct Probe {
        int x, y;
        ALLEGRO_COLOR want;
    };
    // A pixel's cell is column (x - 2) / 6 and row (y - 3) / 6, rounded down. For (31, 22) that is
    // column 4 and row 3, whose sum 7 is odd, hence LIGHT. The last three probes lie one pixel
    // outside the left, right and bottom edges.
    const Probe probes[] = {
        {4, 5, grey(DARK)},      /* row 0, column 0 */
        {7, 5, grey(DARK)},      /* its last pixel: x 2 + 6 - 1 */
        {8, 5, grey(LIGHT)},
        {10, 5, grey(LIGHT)},    /* row 0, column 1 */
        {4, 9, grey(LIGHT)},     /* row 1, column 0 */
        {10, 9, grey(DARK)},     /* row 1, column 1 */
        {2, 10, outlined(LIGHT)}, /* the left outline over row 1 */
        {31, 22, outlined(LIGHT)}, /* the lower right corner: row 3, column 4 */
        {1, 5, al_map_rgba(0, 0, 0, 0)},
        {32, 5, al_map_rgba(0, 0, 0, 0)},
        {10, 23, al_map_rgba(0, 0, 0, 0)},
    };
    for (const Probe &p : probes) EXPECT_TRUE(kgui_test::near_color(c.at(p.x, p.y), p.want)) << p.x << "," << p.y;
}

TEST(ColorSwatch, ASevenPixelSwatchHasASecondColumnOnePixelWide) {
    kgui_test::Canvas c(20, 20);
    // Column 0 takes x 0 to 5 and column 1 is cut to x 6. The rows are y 0 to 5, 6 to 11 and 12 to
    // 13, so the probe at y 12 is still above the bottom outline on y 13.
    k_gui_draw_color_swatch(0, 0, 7, 14, CLEAR);
    EXPECT_TRUE(kgui_test::near_color(c.at(5, 3), grey(DARK)));
    EXPECT_TRUE(kgui_test::near_color(c.at(6, 3), outlined(LIGHT))); /* column 1, under the right outline */
    EXPECT_TRUE(kgui_test::near_color(c.at(6, 8), outlined(DARK)));  /* column 1 of row 1 */
    EXPECT_TRUE(kgui_test::near_color(c.at(7, 3), al_map_rgba(0, 0, 0, 0)));
    EXPECT_TRUE(kgui_test::near_color(c.at(3, 12), grey(DARK)));     /* row 2 is 2 pixels high */
}

TEST(ColorSwatch, TheColourGoesOverPremultipliedAndSwatchesOfNothingDrawNothing) {
    kgui_test::Canvas c(40, 30);
    const float half_red[4] = {1, 0, 0, 0.5f};
    k_gui_draw_color_swatch(0, 0, 30, 20, half_red);
    /* (0.5, 0, 0, 0.5) over grey g with Allegro's premultiplied blending: 0.5 + g / 2, g / 2, g / 2. */
    EXPECT_TRUE(kgui_test::near_color(c.at(3, 3), al_map_rgb_f(0.5f + DARK / 2, DARK / 2, DARK / 2)));
    EXPECT_TRUE(kgui_test::near_color(c.at(8, 3), al_map_rgb_f(0.5f + LIGHT / 2, LIGHT / 2, LIGHT / 2)));
    // This swatch is painted over the previous one on the same canvas. Clamped alpha 1 hides
    // everything beneath, so the pixel must be pure red with no trace of the grey.
    const float too_much[4] = {3, -1, 0, 7}; /* clamped: opaque red */
    k_gui_draw_color_swatch(0, 0, 30, 20, too_much);
    EXPECT_TRUE(kgui_test::near_color(c.at(3, 3), al_map_rgb(255, 0, 0)));
    // Creating a Canvas makes it the drawing target, so the three calls below would mark this one
    // and not c.
    kgui_test::Canvas empty(10, 10);
    k_gui_draw_color_swatch(0, 0, 0, 10, half_red);
    k_gui_draw_color_swatch(0, 0, 10, -1, half_red);
    k_gui_draw_color_swatch(0, 0, 10, 10, nullptr);
    int x0, y0, x1, y1;
    EXPECT_FALSE(empty.lit_box(&x0, &y0, &x1, &y1));
}

TEST(ColorSwatch, TheOneTriangleListPaintsWhatRectanglesCellByCellPaint) {
    // 47.5 wide gives 8 columns, the last starting at 42 and 5.5 wide; 29 high gives 5 rows, the
    // last starting at 24 and 5 high.
    const float x = 3.25f, y = 1.5f, w = 47.5f, h = 29; /* fractional edges and cut cells */
    kgui_test::Canvas got(60, 40), want(60, 40);
    // With two canvases alive the target has to be chosen before each drawing; otherwise both
    // would go to the same bitmap.
    al_set_target_bitmap(got.bmp);
    k_gui_color_swatch_paint(x, y, w, h, CLEAR);
    al_set_target_bitmap(want.bmp);
    // The loops run while a cell's near edge is inside the swatch, so the cut cells at the right
    // and bottom are included, and std::min trims them to the swatch's edge.
    for (int row = 0; row * 6 < h; row++) {
        for (int col = 0; col * 6 < w; col++) {
            const float x0 = x + col * 6.0f, y0 = y + row * 6.0f;
            al_draw_filled_rectangle(x0, y0, std::min(x0 + 6, x + w), std::min(y0 + 6, y + h),
                                     grey((row + col) % 2 ? LIGHT : DARK));
        }
    }
    // The reference keeps the order cells, colour, outline. The colour is fully transparent here
    // and changes no pixel.
    al_draw_filled_rectangle(x, y, x + w, y + h, al_premul_rgba_f(0, 0, 0, 0));
    // A line of thickness 1 is centred on its path, so moving the path in by half a pixel keeps
    // the whole stroke inside the swatch.
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f, al_map_rgba(0, 0, 0, 160), 1);
    EXPECT_EQ(kgui_test::differing_pixels(got, want), 0);
}

/* ------------------------------------------------------------------------------------------ */
/* The picker                                                                                  */

struct Call {
    float rgba[4];
    void *user_data;
    K_GUI_COLOR_PICKER *picker;
};
// Shared by the picker tests. The Picker constructor empties it, so building a second Picker in a
// test also discards what the first one recorded.
std::vector<Call> g_calls;
// Copies the four channels and not the pointer, so a later check sees the values as they were at
// the moment of the call.
void remember(const float rgba[4], void *user_data, K_GUI_COLOR_PICKER *picker) {
    g_calls.push_back({{rgba[0], rgba[1], rgba[2], rgba[3]}, user_data, picker});
}

// Owns a context with a fake display and one picker in it. The destructor body runs before the
// members are destroyed, so the picker is freed while its context still exists.
struct Picker {
    kgui_test::Ctx ctx;
    K_GUI_COLOR_PICKER *p;
    explicit Picker(float scale = 1, const char *title = nullptr) {
        kgui_test::use_fake_display(ctx);
        p = k_gui_color_picker_new(ctx, title, scale);
        g_calls.clear();
    }
    ~Picker() { k_gui_color_picker_free(&p); }
    // rgba must hold four values, because the picker reads four floats from the vector. The vector
    // is gone when this returns, so what k_gui_color_picker_get gives afterwards comes from the
    // picker's own copy.
    void open(std::initializer_list<float> rgba, void *user = nullptr, const char *caption = "Pick") {
        const std::vector<float> v(rgba);
        k_gui_color_picker_open(p, caption, v.data(), remember, user);
    }
    K_GUI_WIDGET *widget(int id) const { return k_gui_get_widget(ctx, id); }
};

TEST(ColorPicker, TheWindowIsLaidOutHiddenAndWhite) {
    Picker pk;
    ASSERT_NE(pk.p, nullptr);
    const K_GUI_WINDOW *win = k_gui_get_window(pk.ctx, pk.p->window);
    ASSERT_NE(win, nullptr);
    EXPECT_STREQ(win->title, "Colour");
    EXPECT_EQ(win->flags, K_GUI_WFLAG_CLOSE_BUTTON);
    EXPECT_EQ(win->z_order, K_GUI_ZORDER_POPUP);
    EXPECT_EQ(win->w, 300);
    // The content ends 10 below the Close button: 264 + 24 + 10 = 298. The title bar's height
    // comes on top and is read from the window.
    EXPECT_EQ(win->h, 298 + win->titlebar_h);
    EXPECT_FALSE(k_gui_color_picker_is_open(pk.p));
    float rgba[4] = {0, 0, 0, 0};
    ASSERT_EQ(k_gui_color_picker_get(pk.p, rgba), 1);
    EXPECT_EQ(std::vector<float>(rgba, rgba + 4), (std::vector<float>{1, 1, 1, 1}));
    struct Place {
        int id;
        float x, y, w, h;
    };
    // Channels repeat every 42 units, a label of 18 and a slider of 24, so checking the first and
    // the last is enough to catch a wrong pitch: 86 + 3 * 42 = 212. The Close button ends at the
    // right margin: 200 + 90 = 290.
    const Place places[] = {
        {pk.p->title_label, 10, 10, 280, 18}, {pk.p->swatch, 10, 28, 280, 48},
        {pk.p->channel_labels[0], 10, 86, 280, 18}, {pk.p->sliders[0], 10, 104, 280, 24},
        {pk.p->channel_labels[3], 10, 212, 280, 18}, {pk.p->sliders[3], 10, 230, 280, 24},
        {pk.p->close_button, 200, 264, 90, 24},
    };
    for (const Place &pl : places) {
        const K_GUI_WIDGET *w = pk.widget(pl.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::vector<float>({w->x, w->y, w->w, w->h}), std::vector<float>({pl.x, pl.y, pl.w, pl.h})) << pl.id;
    }
    // Before the first opening the labels carry bare names; opening adds the number, as in "Red
    // 255".
    const char *names[4] = {"Red", "Green", "Blue", "Alpha"};
    for (int c = 0; c < 4; c++) {
        EXPECT_STREQ(k_gui_label_get_text(pk.ctx, pk.p->channel_labels[c]), names[c]);
        const auto *sd = static_cast<const K_GUI_SLIDER_DATA *>(pk.widget(pk.p->sliders[c])->data);
        EXPECT_EQ(sd->min, 0);
        EXPECT_EQ(sd->max, 255);
        EXPECT_EQ(sd->value, 255);
        EXPECT_EQ(sd->step, 1);
        // The slider draws no number of its own, since the label above it shows the value.
        EXPECT_EQ(sd->show_value, 0);
        EXPECT_EQ(k_gui_color_picker_slider(pk.p, c), pk.p->sliders[c]);
    }
    EXPECT_STREQ(pk.widget(pk.p->sliders[0])->tooltip, "How much of this colour, 0 to 255");
    EXPECT_STREQ(pk.widget(pk.p->sliders[3])->tooltip, "How solid, 0 see-through to 255 opaque");
    EXPECT_STREQ(pk.widget(pk.p->close_button)->tooltip, "Every change is already applied; this only closes the window");
    // Channels run from 0 to 3, so 4 is refused. A null picker gives the same -1, which callers
    // can tell from a widget id.
    EXPECT_EQ(k_gui_color_picker_slider(pk.p, 4), -1);
    EXPECT_EQ(k_gui_color_picker_slider(nullptr, 0), -1);
    EXPECT_EQ(k_gui_color_picker_window(nullptr), -1);
}

// Twice the scale doubles each place and size: 298 becomes 596, and the Close button moves from
// (200, 264) to (400, 528).
TEST(ColorPicker, AScaleMultipliesTheLayoutAndATitleIsKept) {
    Picker pk(2, "Tint");
    const K_GUI_WINDOW *win = k_gui_get_window(pk.ctx, pk.p->window);
    EXPECT_STREQ(win->title, "Tint");
    EXPECT_EQ(win->w, 600);
    EXPECT_EQ(win->h, 596 + win->titlebar_h);
    const K_GUI_WIDGET *close = pk.widget(pk.p->close_button);
    EXPECT_EQ(std::vector<float>({close->x, close->y, close->w, close->h}), std::vector<float>({400, 528, 180, 48}));
    // A scale of 0 counts as 1 here, giving the usual width of 300 and not an empty window.
    Picker zero(0);
    EXPECT_EQ(k_gui_get_window(zero.ctx, zero.p->window)->w, 300);
    // The capture has to exist before the refused call, so that the message naming the missing
    // parameter is caught.
    ktest::LogCapture log;
    EXPECT_EQ(k_gui_color_picker_new(nullptr, nullptr, 1), nullptr);
    EXPECT_TRUE(log.contains("ctx"));
}

TEST(ColorPicker, OpeningClampsShowsTheChannelsCentresAndCallsNothing) {
    Picker pk;
    int user = 0;
    pk.open({1.5f, -0.2f, 0.5f, 0.25f}, &user, "Background");
    EXPECT_TRUE(k_gui_color_picker_is_open(pk.p));
    float rgba[4];
    k_gui_color_picker_get(pk.p, rgba);
    // The picker keeps the clamped channels as given and does not snap them to slider steps: alpha
    // stays 0.25, although its label shows 64 and 64 / 255 is about 0.251.
    EXPECT_EQ(std::vector<float>(rgba, rgba + 4), (std::vector<float>{1, 0, 0.5f, 0.25f}));
    EXPECT_STREQ(k_gui_label_get_text(pk.ctx, pk.p->channel_labels[0]), "Red 255");
    EXPECT_STREQ(k_gui_label_get_text(pk.ctx, pk.p->channel_labels[1]), "Green 0");
    // 0.5 * 255 = 127.5 shows as 128, the same half-up rule as the hex text. Alpha's 63.75 shows
    // as 64.
    EXPECT_STREQ(k_gui_label_get_text(pk.ctx, pk.p->channel_labels[2]), "Blue 128");
    EXPECT_STREQ(k_gui_label_get_text(pk.ctx, pk.p->channel_labels[3]), "Alpha 64");
    EXPECT_STREQ(k_gui_label_get_text(pk.ctx, pk.p->title_label), "Background");
    EXPECT_EQ(k_gui_slider_get_value(pk.ctx, pk.p->sliders[1]), 0);
    EXPECT_EQ(k_gui_slider_get_value(pk.ctx, pk.p->sliders[2]), 128);
    // Opening moves the sliders, and that must not reach the caller as if the user had picked a
    // colour.
    EXPECT_TRUE(g_calls.empty());
    const K_GUI_WINDOW *win = k_gui_get_window(pk.ctx, pk.p->window);
    // Centred on a display 800 wide: (800 - 300) / 2 = 250. The height includes the title bar, so
    // y is worked out from the window's own height.
    EXPECT_EQ(win->x, 250);
    EXPECT_EQ(win->y, (600 - win->h) / 2);
    EXPECT_EQ(win->w, 300);
    // A null caption must clear the label; otherwise "Background" from the previous opening would
    // remain.
    k_gui_color_picker_open(pk.p, nullptr, rgba, remember, nullptr);
    EXPECT_STREQ(k_gui_label_get_text(pk.ctx, pk.p->title_label), "");
    ktest::LogCapture log;
    k_gui_color_picker_open(pk.p, "x", nullptr, remember, nullptr);
    EXPECT_TRUE(log.contains("rgba"));
    EXPECT_EQ(k_gui_color_picker_get(pk.p, nullptr), 0);
}

TEST(ColorPicker, ASliderMoveSetsItsChannelAndCallsTheLatestCallbackOnly) {
    Picker pk;
    int first = 1, second = 2;
    pk.open({0, 0, 0, 1}, &first);
    // Calls the slider's callback directly with the picker as its user data. 127.6 is rounded to
    // 128 before it is stored, so the channel becomes 128 / 255 and matches the label.
    k_gui_color_picker_on_slider(pk.p->sliders[0], 127.6, pk.p);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_FLOAT_EQ(g_calls[0].rgba[0], 128.0f / 255);
    EXPECT_EQ(g_calls[0].user_data, &first);
    EXPECT_EQ(g_calls[0].picker, pk.p);
    EXPECT_STREQ(k_gui_label_get_text(pk.ctx, pk.p->channel_labels[0]), "Red 128");
    /* The Close button, clicked through the event code, hides the window and forgets the callback. */
    ASSERT_TRUE(kgui_test::click_widget(pk.ctx, pk.p->close_button));
    EXPECT_FALSE(k_gui_color_picker_is_open(pk.p));
    EXPECT_EQ(pk.p->callback, nullptr);
    // The window is closed and the callback forgotten, so a late slider call must not add a
    // record.
    k_gui_color_picker_on_slider(pk.p->sliders[1], 10, pk.p);
    EXPECT_EQ(g_calls.size(), 1u);
    // Reopening replaces both callback and user data; the next report has to carry &second and not
    // the pointer from the first opening.
    pk.open({0, 0, 0, 1}, &second);
    k_gui_color_picker_on_slider(pk.p->sliders[3], 0, pk.p);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].user_data, &second);
    EXPECT_EQ(g_calls[1].rgba[3], 0.0f);
    /* While opening moves the sliders their callbacks do nothing. */
    pk.p->updating = 1;
    k_gui_color_picker_on_slider(pk.p->sliders[0], 1, pk.p);
    pk.p->updating = 0;
    EXPECT_EQ(g_calls.size(), 2u);
}

TEST(ColorPicker, TheTitleBarCloseButtonClosesThePicker) {
    Picker pk;
    pk.open({1, 1, 1, 1});
    float x, y, w, h;
    // The button's place is asked of the toolkit and its centre clicked, so the test holds
    // whatever the title bar's size is.
    ASSERT_TRUE(k_gui_window_button_rect(pk.ctx, pk.p->window, K_GUI_TB_CLOSE, &x, &y, &w, &h));
    kgui_test::click_at(pk.ctx, x + w / 2, y + h / 2);
    EXPECT_FALSE(k_gui_color_picker_is_open(pk.p));
    EXPECT_EQ(pk.p->callback, nullptr);
    k_gui_color_picker_close(nullptr);
    EXPECT_EQ(k_gui_color_picker_is_open(nullptr), 0);
}

TEST(ColorPicker, FreeRemovesTheWindowSoNothingReachesTheFreedRecord) {
    kgui_test::Ctx ctx;
    kgui_test::use_fake_display(ctx);
    K_GUI_COLOR_PICKER *p = k_gui_color_picker_new(ctx, nullptr, 1);
    const float white[4] = {1, 1, 1, 1};
    k_gui_color_picker_open(p, "x", white, remember, nullptr);
    // The ids are copied out first, because the record that holds them is gone after the free,
    // while the lookups below still need them.
    const int window = p->window, slider = p->sliders[0], swatch = p->swatch;
    ktest::TempDir dir;
    const std::string layout = dir.file("layout.json");
    // Saved while the window is open, so the file asks for an open window when it is loaded after
    // the free.
    ASSERT_EQ(k_gui_save_layout_json(ctx, layout.c_str()), 0); /* the picker's window open */
    k_gui_color_picker_free(&p);
    EXPECT_EQ(p, nullptr);
    // The ids must stop resolving: the window and its widgets go together with the record.
    EXPECT_EQ(k_gui_get_window(ctx, window), nullptr);
    EXPECT_EQ(k_gui_get_widget(ctx, slider), nullptr);
    EXPECT_EQ(k_gui_get_widget(ctx, swatch), nullptr);
    /* Before, the window stayed hidden in the context: these reopened it and drew and moved its
       widgets with the freed record (AddressSanitizer's use-after-free). */
    k_gui_open_window(ctx, window);
    // An entry for a window that no longer exists does not make the load fail; it still returns 0.
    EXPECT_EQ(k_gui_load_layout_json(ctx, layout.c_str()), 0);
    g_calls.clear();
    kgui_test::Canvas frame(800, 600);
    k_gui_draw(ctx);
    // (400, 300) is the middle of the 800 x 600 frame, where the centred picker would have been,
    // so a surviving widget would take the click.
    kgui_test::click_at(ctx, 400, 300);
    EXPECT_TRUE(g_calls.empty());
    k_gui_color_picker_free(&p); /* NULL again: nothing */
    k_gui_color_picker_free(nullptr);
}

// The user data is the address of the test's own pointer, so freeing through it also sets that
// pointer to NULL, which the test checks afterwards.
void free_in_callback(const float *, void *picker_address, K_GUI_COLOR_PICKER *) {
    k_gui_color_picker_free(static_cast<K_GUI_COLOR_PICKER **>(picker_address));
}

TEST(ColorPicker, ACallbackMayFreeThePickerDuringASliderDrag) {
    kgui_test::Ctx ctx;
    kgui_test::use_fake_display(ctx);
    K_GUI_COLOR_PICKER *p = k_gui_color_picker_new(ctx, nullptr, 1);
    const float black[4] = {0, 0, 0, 1};
    k_gui_color_picker_open(p, "x", black, free_in_callback, &p);
    const int window = p->window;
    float x, y, w, h;
    // The rectangle is taken while the slider exists. Its numbers are reused for the later events,
    // when the slider may already be gone.
    ASSERT_TRUE(k_gui_widget_screen_rect(ctx, p->sliders[0], &x, &y, &w, &h));
    using kgui_test::send_mouse;
    // The whole gesture is sent through the event code. Once a change has been reported the picker
    // is freed in the middle of it, and the remaining events must find no widget to act on.
    send_mouse(ctx, ALLEGRO_EVENT_MOUSE_AXES, x + w / 2, y + h / 2);
    send_mouse(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x + w / 2, y + h / 2);
    send_mouse(ctx, ALLEGRO_EVENT_MOUSE_AXES, x + w * 0.7f, y + h / 2);
    send_mouse(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x + w * 0.7f, y + h / 2);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(k_gui_get_window(ctx, window), nullptr);
}

/* ------------------------------------------------------------------------------------------ */
/* The eyedropper's bitmap                                                                     */

TEST(Eyedropper, TheBitmapSideFollowsTheScaleWithSixteenAtLeast) {
    struct Case {
        float scale;
        int side;
    };
    // The side is 32 * scale cut to whole pixels, with 16 as the floor: 0.6 gives 19.2, so 19, and
    // 0.25 gives 8, raised to 16. Unlike the picker, a scale of 0 is not read as 1 here.
    const Case cases[] = {{0.25f, 16}, {1.5f, 48}, {1, 32}, {0, 16}, {0.6f, 19}};
    for (const Case &c : cases) {
        ALLEGRO_BITMAP *bmp = k_gui_eyedropper_bitmap(c.scale);
        ASSERT_NE(bmp, nullptr) << c.scale;
        EXPECT_EQ(al_get_bitmap_width(bmp), c.side) << c.scale;
        EXPECT_EQ(al_get_bitmap_height(bmp), c.side) << c.scale;
        EXPECT_NE(al_get_bitmap_flags(bmp) & ALLEGRO_MEMORY_BITMAP, 0);
        // The caller owns the returned bitmap and has to destroy it.
        al_destroy_bitmap(bmp);
    }
}

TEST(Eyedropper, TheDrawingHasItsTipBulbAndBarrelAndLeavesTheTargetAlone) {
    kgui_test::Canvas target(4, 4);
    // Taken before the call, because making a memory bitmap means changing Allegro's new-bitmap
    // flags, and they must be put back along with the target.
    const int flags = al_get_new_bitmap_flags();
    ALLEGRO_BITMAP *bmp = k_gui_eyedropper_bitmap(1.5f); /* 48 pixels, 1.5 per unit */
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(al_get_target_bitmap(), target.bmp);
    EXPECT_EQ(al_get_new_bitmap_flags(), flags);
    // Turns drawing units into pixels at this scale: (25.5, 6.5) becomes 38.25 and 9.75, so pixel
    // (38, 9).
    const auto at = [bmp](float ux, float uy) {
        return al_get_pixel(bmp, static_cast<int>(ux * 1.5f), static_cast<int>(uy * 1.5f));
    };
    EXPECT_TRUE(kgui_test::near_color(al_get_pixel(bmp, 0, 47), al_map_rgb(0, 0, 0)));  /* the tip */
    EXPECT_TRUE(kgui_test::near_color(al_get_pixel(bmp, 2, 45), al_map_rgb(0, 0, 0)));
    EXPECT_TRUE(kgui_test::near_color(at(25.5f, 6.5f), al_map_rgb(70, 70, 80)));       /* the bulb */
    EXPECT_TRUE(kgui_test::near_color(at(25.5f, 1.5f), al_map_rgb(0, 0, 0)));          /* its dark ring */
    EXPECT_TRUE(kgui_test::near_color(at(12, 20), al_map_rgb(235, 240, 245)));         /* the barrel */
    // The tool lies along the diagonal from lower left to upper right, so the two other corners
    // must stay transparent.
    EXPECT_TRUE(kgui_test::near_color(al_get_pixel(bmp, 1, 1), al_map_rgba(0, 0, 0, 0)));
    EXPECT_TRUE(kgui_test::near_color(al_get_pixel(bmp, 46, 46), al_map_rgba(0, 0, 0, 0)));
    al_destroy_bitmap(bmp);
}

}  // namespace
