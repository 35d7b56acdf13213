/* Value accessors of the widgets: the slider rule (against python3's decimal ROUND_HALF_UP on
   random values), key steps, value formats, the scrollbar, listbox, combobox, radiolist and
   splitpane clamps, textarea and label texts, the textarea's mask character and placeholder, the
   label fit, and the neutral answers for ids of another kind. Runs without a display, with the
   built-in font (8 pixels a glyph, 8 high). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_gui.h"
#include "k_gui_internal.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

using kgui_test::Ctx;
using kgui_test::g_font;

// Registered during static initialisation, so the environment exists before the tests are run.
// gtest takes ownership of the object, so nothing here deletes it; the pointer mainly gives the
// call a place to stand at namespace scope.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_PRIMITIVES));

// Shared by the counting callbacks below and not reset between tests. A test that checks it sets
// it to 0 after creating its widget, so it counts just the accessor calls that follow.
int g_calls = 0;
void count_slider(int, double, void *) { g_calls++; }
void count_text(int, const char *, void *) { g_calls++; }
void count_scroll(int, double, void *) { g_calls++; }
void count_list(int, int, int, void *) { g_calls++; }
void count_select(int, int, void *) { g_calls++; }

// Gives a test its own context with one window to put widgets in. The order of the members
// matters: ctx must be declared before win, because the initialiser of win already uses ctx.
struct Window {
    Ctx ctx;
    int win;
    Window() : win(k_gui_add_window(ctx, "values", 0, 0, 400, 300)) {}
};

// Unchecked access to a widget's record, for reading or forcing fields that have no accessor. The
// caller must pass an existing id, since the widget is dereferenced at once, and must name the
// record type of that widget's kind, since the cast from void pointer cannot notice a wrong one.
template <typename T>
T *data(K_GUI_CTX *ctx, int id) {
    return static_cast<T *>(k_gui_get_widget(ctx, id)->data);
}

/* ------------------------------------------------------------------------------------------ */
/* Slider                                                                                      */

TEST(GuiValues, SliderSetValueSnapsThenClamps) {
    struct Case {
        double min, max, step, value, want;
    };
    // The steps are counted from min, not from zero. 12.5 with step 5 is 2.5 steps, rounded to 3,
    // giving 15. 11 in 0..10 with step 3 is 3.67 steps, rounded to 4, giving 12, which the clamp
    // brings back to 10. So max can be reached even when it is not on the grid, while a value of
    // 10 snaps to 9. A step of 0 snaps nothing, and a NaN ends at min.
    const Case cases[] = {
        {0, 100, 5, 12.5, 15}, {0, 100, 5, 7.4, 5},   {0, 100, 5, -3, 0},    {0, 100, 5, 101, 100},
        {0, 10, 3, 10, 9},     {0, 10, 3, 11, 10},    {10, 20, 0, 5, 10},    {10, 20, 0, 25, 20},
        {10, 20, 0, 12.25, 12.25}, {0, 10, 2, -1, 0}, /* -0.5 rounds away from zero to -1 step: clamped */
        {-10, 10, 4, -1, -2},  {-10, 10, 4, -9, -10}, /* halves away from zero on both sides */
        {5, 1, 1, 3, 1},       {5, 1, 0, 0, 1},       /* max below min: the value ends at max */
        {0, 10, 1, NAN, 0},
    };
    Window w;
    const int id = k_gui_add_slider(w.ctx, w.win, 10, 10, 200, 20, 0, 1, 0, 0, count_slider, nullptr);
    g_calls = 0;
    for (const Case &c : cases) {
        // One slider serves all cases, so the old step is switched off before the range moves;
        // otherwise the value left from the last case would be snapped with a step that belongs to
        // another range. The value is set last, with this case's range and step in place.
        k_gui_slider_set_step(w.ctx, id, 0);
        k_gui_slider_set_range(w.ctx, id, c.min, c.max);
        k_gui_slider_set_step(w.ctx, id, c.step);
        k_gui_slider_set_value(w.ctx, id, c.value);
        EXPECT_DOUBLE_EQ(k_gui_slider_get_value(w.ctx, id), c.want) << c.min << ".." << c.max << " step " << c.step
                                                                    << " set " << c.value;
        // The same case goes straight to the rule function, so a failure tells whether the rule or
        // the accessor around it is at fault.
        EXPECT_DOUBLE_EQ(_slider_snap_clamp(c.value, c.min, c.max, c.step), c.want);
    }
    EXPECT_EQ(g_calls, 0) << "accessors never call the callback";
}

TEST(GuiValues, SliderRangeAndStepChangesReclampTheValue) {
    Window w;
    // Starts at 47 without a step. Step 10 makes that 4.7 steps, so 50; the new range 60..80 then
    // lifts it to 60. Both setters apply the rule to the value already held, not just to later
    // ones.
    const int id = k_gui_add_slider(w.ctx, w.win, 0, 0, 100, 20, 0, 100, 47, 0, nullptr, nullptr);
    k_gui_slider_set_step(w.ctx, id, 10);
    EXPECT_DOUBLE_EQ(k_gui_slider_get_value(w.ctx, id), 50);
    k_gui_slider_set_range(w.ctx, id, 60, 80);
    EXPECT_DOUBLE_EQ(k_gui_slider_get_value(w.ctx, id), 60);
    k_gui_slider_set_step(w.ctx, id, -1); /* stored, nothing snapped */
    EXPECT_DOUBLE_EQ(data<K_GUI_SLIDER_DATA>(w.ctx, id)->step, -1);
    EXPECT_DOUBLE_EQ(k_gui_slider_get_value(w.ctx, id), 60);
}

TEST(GuiValues, SliderSnapMatchesPythonDecimalHalfUpOnRandomValues) {
    // The fixed seed gives the same 4000 inputs in each run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    std::ostringstream input;
    std::vector<double> got;
    const double steps[] = {0.25, 0.5, 1, 2, 2.5, 3, 0.1, 7};
    for (int i = 0; i < 4000; i++) {
        // min is a multiple of 0.5 from -10 to 10, and max lies 0 to 20 above it, so empty ranges
        // occur too. The value runs from 5 below min to almost 45 above it, which sends inputs
        // past both ends as well as between them.
        const double min = static_cast<double>(static_cast<int>(rng() % 41) - 20) / 2;
        const double max = min + static_cast<double>(rng() % 81) / 4;
        const double step = steps[rng() % 8];
        /* Quarters make exact halves of most steps common. */
        const double value = min - 5 + static_cast<double>(rng() % 400) / 8;
        got.push_back(_slider_snap_clamp(value, min, max, step));
        // Hexadecimal floats carry each double to python without loss, and r.hex() brings the
        // result back the same way. Decimal text could change the last bits and turn an exact half
        // into something just beside it.
        input << std::hexfloat << min << ' ' << max << ' ' << step << ' ' << value << '\n';
    }
    ktest::TempDir dir;
    ktest::write_file(dir.file("in.txt"), input.str());
    // An independent statement of the rule. Decimal takes the quotient exactly, and its
    // ROUND_HALF_UP sends ties away from zero, so -0.5 becomes -1. The clamp to lo comes before
    // the clamp to hi, the order that lets max win when the two cross.
    ktest::write_file(dir.file("snap.py"),
                      "import sys\n"
                      "from decimal import Decimal, ROUND_HALF_UP\n"
                      "for line in open(sys.argv[1]):\n"
                      "    lo, hi, step, v = (float.fromhex(t) for t in line.split())\n"
                      "    n = Decimal((v - lo) / step).quantize(Decimal(1), rounding=ROUND_HALF_UP)\n"
                      "    r = lo + step * float(n)\n"
                      "    r = max(r, lo)\n"
                      "    r = min(r, hi)\n"
                      "    print(r.hex())\n");
    std::string out;
    // Fatal on purpose: without the script's output there is nothing to compare. The command needs
    // a python3 on the path.
    ASSERT_EQ(ktest::run_command("python3 " + dir.file("snap.py") + " " + dir.file("in.txt"), &out), 0);
    std::istringstream want(out);
    std::string line;
    int mismatches = 0;
    for (double g : got) {
        // The script prints one line for each input in the same order, so results are paired by
        // position; running out of lines stops the test.
        ASSERT_TRUE(std::getline(want, line));
        const double w = std::strtod(line.c_str(), nullptr);
        // Compared bit for bit as values, with no tolerance. The increment sits behind the && so
        // that it happens for mismatches alone; the count goes on past five, while the log gets
        // the first five.
        if (g != w && mismatches++ < 5) ADD_FAILURE() << "got " << g << " want " << w;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(GuiValues, SliderKeyStepFallsBackThroughStepAndRange) {
    struct Case {
        double min, max, step, key_step, want;
    };
    // A positive key step is used as it is (7), otherwise a positive step (2), otherwise a share
    // of the range: 100 gives 5. An empty or reversed range has no share to offer and gives 1, so
    // a key press still has a step. A negative key step counts as unset.
    const Case cases[] = {
        {0, 100, 0, 0, 5}, {5, 5, 0, 0, 1}, {0, 100, 2, 0, 2}, {0, 100, 2, 7, 7}, {0, 100, 0, -3, 5}, {10, 0, 0, 0, 1},
    };
    Window w;
    const int id = k_gui_add_slider(w.ctx, w.win, 0, 0, 100, 20, 0, 1, 0, 0, nullptr, nullptr);
    for (const Case &c : cases) {
        k_gui_slider_set_range(w.ctx, id, c.min, c.max);
        k_gui_slider_set_step(w.ctx, id, c.step);
        k_gui_slider_set_key_step(w.ctx, id, c.key_step);
        EXPECT_DOUBLE_EQ(k_gui_slider_get_key_step(w.ctx, id), c.want) << c.min << " " << c.max << " " << c.step;
    }
}

TEST(GuiValues, SliderDefaultValueIsKeptUnclamped) {
    Window w;
    const int id = k_gui_add_slider(w.ctx, w.win, 0, 0, 100, 20, 0, 10, 0, 0, nullptr, nullptr);
    // The -1 is a marker: with no default set the getter must return 0 and leave the caller's
    // variable alone. Afterwards 42 is returned although the range is 0..10, and a null output
    // pointer still gets the yes or no answer.
    double v = -1;
    EXPECT_EQ(k_gui_slider_get_default_value(w.ctx, id, &v), 0);
    EXPECT_EQ(v, -1);
    k_gui_slider_set_default_value(w.ctx, id, 42);
    EXPECT_EQ(k_gui_slider_get_default_value(w.ctx, id, &v), 1);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(k_gui_slider_get_default_value(w.ctx, id, nullptr), 1);
}

TEST(GuiValues, SliderValueFormatTakesOneFloatingConversionOnly) {
    struct Case {
        const char *format;
        int mode;
        double value;
        const char *want;
    };
    // A format that is refused falls back to the text of the mode: one decimal in mode 0, a whole
    // number with a percent sign in mode 1. In "%+08.3e" the result is already 10 characters, so
    // the width of 8 adds no zeros. In "%% %-6.1F|" the doubled percent sign is literal and does
    // not count as a conversion, and 2.0 is padded to six characters on the right.
    const Case cases[] = {
        {nullptr, 0, 2.25, "2.2"}, /* "%.1f" rounds to even in printf */
        {"", 1, 50, "50%"},
        {"%.2f dB", 0, 3.14159, "3.14 dB"},
        {"%+08.3e", 0, 12.5, "+1.250e+01"},
        {"%g%%", 0, 0.5, "0.5%"},
        {"%% %-6.1F|", 0, 2, "% 2.0   |"},
        {"%s", 0, 1, "1.0"},          /* a string conversion would read a double as a pointer */
        {"%n", 0, 1, "1.0"},          /* would write through it */
        {"%d", 0, 1, "1.0"},
        {"%f %f", 0, 1, "1.0"},       /* two conversions, one value */
        {"%*f", 0, 1, "1.0"},         /* the width would be read as an argument */
        {"%.100f", 0, 1, "1.0"},      /* more than two digits */
        {"%Lf", 0, 1, "1.0"},
        {"%", 0, 1, "1.0"},
        {"no conversion", 1, 7, "7%"},
    };
    Window w;
    const int id = k_gui_add_slider(w.ctx, w.win, 0, 0, 100, 20, 0, 100, 0, 0, nullptr, nullptr);
    auto *sd = data<K_GUI_SLIDER_DATA>(w.ctx, id);
    for (const Case &c : cases) {
        // The mode is written into the record directly, so one slider can go through both
        // fallbacks.
        sd->mode = c.mode;
        k_gui_slider_set_value_format(w.ctx, id, c.format);
        char text[K_GUI_SLIDER_TEXT_SIZE];
        _slider_value_text(sd, c.value, text);
        EXPECT_STREQ(text, c.want) << (c.format ? c.format : "(null)");
        // After the setter the stored format is either usable or empty. A refused one must empty
        // the field rather than leave the previous format there: "%s" follows "%% %-6.1F|" and is
        // expected to print 1.0, not the padded text.
        EXPECT_EQ(_slider_format_ok(sd->value_format), sd->value_format[0] != '\0');
    }
    /* Written into the record directly, a bad format is still not used. */
    strcpy(sd->value_format, "%s%s");
    sd->mode = 0;
    char text[K_GUI_SLIDER_TEXT_SIZE];
    _slider_value_text(sd, 4, text);
    EXPECT_STREQ(text, "4.0");
}

TEST(GuiValues, SliderValueTextIsCutOnACharacterBoundary) {
    Window w;
    const int id = k_gui_add_slider(w.ctx, w.win, 0, 0, 100, 20, 0, 100, 0, 0, nullptr, nullptr);
    auto *sd = data<K_GUI_SLIDER_DATA>(w.ctx, id);
    /* 29 bytes of "%.0f" and euro signs: the formatted text passes 31 bytes inside a sign. */
    k_gui_slider_set_value_format(w.ctx, id, "%.0f\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                                             "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
    char text[K_GUI_SLIDER_TEXT_SIZE];
    // Eight digits and eight signs of three bytes make 32 bytes, one more than fits. A plain cut
    // at 31 would leave two bytes of the eighth sign, which is not valid UTF-8, so that sign goes
    // as a whole and 29 bytes remain.
    _slider_value_text(sd, 12345678, text);
    EXPECT_STREQ(text, "12345678\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
}

TEST(GuiValues, SliderValueLabelWidthAndHandle) {
    Window w;
    const int h = k_gui_add_slider(w.ctx, w.win, 0, 0, 120, 20, 0, 100, 25, 0, nullptr, nullptr);
    /* "100.0" is 5 glyphs of 8 pixels; the offset is the style's 8. */
    EXPECT_FLOAT_EQ(k_gui_slider_value_label_width(w.ctx, h), 48);
    k_gui_slider_set_show_value(w.ctx, h, 0);
    EXPECT_FLOAT_EQ(k_gui_slider_value_label_width(w.ctx, h), 0);
    // The long side is w for a horizontal slider and hgt for a vertical one. First case: r = 20 /
    // 2 - 2 = 8, free = 120 - 16 = 104, centre = 8 + 26 = 34. Fourth case: free = 10 - 16 is
    // negative, so the centre is half the length, 5. Fifth case: r = 16 / 2 - 2 = 6 and t = 0, so
    // the centre is 100 - 6 = 94, counted from the top.
    struct Case {
        bool vertical;
        double min, max, value;
        float w, hgt;
        float centre, radius;
    };
    /* r = max(4, cross / 2 - 2); free = long - 2r; centre r + free * t (height - that, vertical). */
    const Case cases[] = {
        {false, 0, 100, 25, 120, 20, 8 + 104 * 0.25f, 8},
        {false, 0, 100, 100, 120, 20, 112, 8},
        {false, 5, 5, 5, 120, 20, 8, 8},          /* min = max: t = 0 */
        {false, 0, 100, 50, 10, 20, 5, 8},        /* no free length: the middle */
        {true, 0, 10, 0, 16, 100, 100 - 6, 6},    /* vertical minimum at the bottom */
        {true, 0, 10, 10, 16, 100, 6, 6},
    };
    for (const Case &c : cases) {
        const int id = c.vertical ? k_gui_add_vslider(w.ctx, w.win, 0, 0, c.w, c.hgt, c.min, c.max, c.value, 0,
                                                      nullptr, nullptr)
                                  : k_gui_add_slider(w.ctx, w.win, 0, 0, c.w, c.hgt, c.min, c.max, c.value, 0,
                                                     nullptr, nullptr);
        // Neither expected value is negative, so an output the call left unwritten shows up as -1.
        float centre = -1, radius = -1;
        ASSERT_EQ(k_gui_slider_get_handle(w.ctx, id, &centre, &radius), 1);
        EXPECT_FLOAT_EQ(centre, c.centre) << c.vertical << " " << c.value;
        EXPECT_FLOAT_EQ(radius, c.radius);
    }
    // A null context or an unknown id is answered with 0, and null output pointers are accepted
    // along with them.
    EXPECT_EQ(k_gui_slider_get_handle(nullptr, h, nullptr, nullptr), 0);
    EXPECT_EQ(k_gui_slider_get_handle(w.ctx, w.win + 1000, nullptr, nullptr), 0);
}

/* ------------------------------------------------------------------------------------------ */
/* Textarea, checkbox, button                                                                  */

TEST(GuiValues, TextareaSetTextCutsDropsCarriageReturnsAndCollapses) {
    struct Case {
        size_t max_len;
        const char *text;
        const char *want;
    };
    // The limit counts the bytes of the text as given, before the carriage returns are dropped.
    // That order decides the last case: the first 3 bytes are all carriage returns and leave
    // nothing, whereas dropping them first would leave "ab".
    const Case cases[] = {
        {10, "abc\rdefgh", "abcdefgh"},
        {10, "abcd\r\nefg", "abcd\nefg"},
        {4, "ab\xE2\x82\xAC", "ab"},         /* the euro sign would be cut inside */
        {0, nullptr, ""},
        {3, "\r\r\r\rab", ""},               /* cut to 3 bytes first, then the CRs go */
    };
    Window w;
    for (const Case &c : cases) {
        const int id = k_gui_add_textarea(w.ctx, w.win, 0, 0, 100, 20, 0, c.max_len, count_text, nullptr);
        auto *td = data<K_GUI_TEXTAREA_DATA>(w.ctx, id);
        // Leaves a selection outside the text and a scrolled view behind, so the checks prove that
        // setting a text resets them. Stale offsets kept past a shorter text would point beyond
        // its end.
        td->sel_anchor = 99;
        td->sel_end = 3;
        td->scroll_x = 30;
        g_calls = 0;
        k_gui_textarea_set_text(w.ctx, id, c.text);
        EXPECT_STREQ(k_gui_textarea_get_text(w.ctx, id), c.want);
        EXPECT_EQ(td->length, strlen(c.want));
        EXPECT_EQ(td->caret, td->length);
        EXPECT_EQ(td->sel_anchor, td->caret);
        EXPECT_EQ(td->sel_end, td->caret);
        EXPECT_EQ(td->scroll_x, 0);
        // The field has a callback, but replacing the text from code must not report it as an
        // edit.
        EXPECT_EQ(g_calls, 0);
    }
    /* The edge case as written: an 8-byte text holding one CR keeps the other 7 bytes. */
    const int id = k_gui_add_textarea(w.ctx, w.win, 0, 0, 100, 20, 0, 10, nullptr, nullptr);
    k_gui_textarea_set_text(w.ctx, id, "abc\rdefg");
    EXPECT_STREQ(k_gui_textarea_get_text(w.ctx, id), "abcdefg");
    EXPECT_EQ(data<K_GUI_TEXTAREA_DATA>(w.ctx, id)->caret, 7u);
}

/* A textarea as its painter shows it, one RGBA word a pixel. */
std::vector<uint32_t> painted(K_GUI_CTX *ctx, int id) {
    kgui_test::Canvas canvas(120, 20);
    _draw_widget(k_gui_get_widget(ctx, id), 0, 0, ctx->default_font, &ctx->style, 0);
    return canvas.pixels();
}

TEST(GuiValues, MaskCharacterHidesTheTextAndZeroShowsItAgain) {
    Window w;
    // The fields share one position and size, so two pictures can differ through the text or the
    // mask alone. The maximum length of 0 does not cut the text to nothing here: "abc" is kept
    // whole.
    auto field = [&](const char *text) {
        const int id = k_gui_add_textarea(w.ctx, w.win, 0, 0, 120, 20, 0, 0, nullptr, nullptr);
        k_gui_textarea_set_text(w.ctx, id, text);
        return id;
    };
    const int secret = field("abc"), plain = field("abc"), stars = field("***");
    // Guards the comparisons below. If both texts painted the same picture, for instance because
    // no glyph was drawn, the equalities would hold without proving anything.
    ASSERT_NE(painted(w.ctx, plain), painted(w.ctx, stars));
    // The masked "abc" must look exactly like a plain field holding three stars: one mask
    // character for each character of the text.
    k_gui_textarea_set_mask_char(w.ctx, secret, '*');
    EXPECT_EQ(painted(w.ctx, secret), painted(w.ctx, stars));
    EXPECT_STREQ(k_gui_textarea_get_text(w.ctx, secret), "abc") << "the text itself is kept";
    k_gui_textarea_set_mask_char(w.ctx, secret, 0);
    EXPECT_EQ(painted(w.ctx, secret), painted(w.ctx, plain));
}

TEST(GuiValues, PlaceholderIsCopiedAndNullOrEmptyLeavesNone) {
    Window w;
    const int id = k_gui_add_textarea(w.ctx, w.win, 0, 0, 120, 20, 0, 0, nullptr, nullptr);
    auto *td = data<K_GUI_TEXTAREA_DATA>(w.ctx, id);
    char hint[] = "Name";
    k_gui_textarea_set_placeholder(w.ctx, id, hint);
    // Changes the caller's buffer after the call. A field that had kept the pointer would now read
    // "Game".
    hint[0] = 'G';
    EXPECT_STREQ(td->placeholder, "Name");
    k_gui_textarea_set_placeholder(w.ctx, id, "Your name");
    EXPECT_STREQ(td->placeholder, "Your name");
    // The argument is the very buffer the setter is about to replace. It has to be copied before
    // the old one is released, or the copy would read freed memory.
    k_gui_textarea_set_placeholder(w.ctx, id, td->placeholder);
    EXPECT_STREQ(td->placeholder, "Your name") << "its own text given back";
    for (const char *none : {"", static_cast<const char *>(nullptr)}) {
        // Puts a hint in place before each round, so that the null checked afterwards comes from
        // clearing it and not from an earlier state.
        k_gui_textarea_set_placeholder(w.ctx, id, "hint");
        k_gui_textarea_set_placeholder(w.ctx, id, none);
        EXPECT_EQ(td->placeholder, nullptr) << (none ? "empty" : "NULL");
    }
}

TEST(GuiValues, APlaceholderThatCannotBeCopiedLeavesNone) {
#if defined(KESTOVA_ASAN)
    GTEST_SKIP() << "an address-space limit starves the sanitizer's own allocator";
#else
    Window w;
    const int id = k_gui_add_textarea(w.ctx, w.win, 0, 0, 120, 20, 0, 0, nullptr, nullptr);
    k_gui_textarea_set_placeholder(w.ctx, id, "old hint");
    // 32 MiB, allocated here in full before the limit is set. The child then has 8 MiB of spare
    // address space, so the second copy of this text cannot be had.
    const std::string huge(32u << 20, 'x');
    // The limit is set in a child because it would otherwise starve the tests that follow, and an
    // unprivileged process cannot raise a lowered hard limit again. The lambda reports through its
    // return value, as a failed expectation in the child would not count in the parent.
    const int status = ktest::run_in_child([&] {
        ktest::LogCapture log(LOG_ERR);
        /* Room for what the process holds now and a little more: never for a second copy of huge. */
        long pages = 0;
        if (FILE *f = fopen("/proc/self/statm", "r")) {
            // The first number in statm is the total size of the process in pages, the quantity
            // RLIMIT_AS bounds; it becomes bytes through the page size below. If it cannot be
            // read, 0 makes the child give up with status 2 instead of running under a limit of 8
            // MiB alone.
            if (fscanf(f, "%ld", &pages) != 1) pages = 0;
            fclose(f);
        }
        rlimit rl;
        rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (8u << 20);
        if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0) return 2;
        k_gui_textarea_set_placeholder(w.ctx, id, huge.c_str());
        // The old hint must be gone even though the new one could not be stored; the failure
        // leaves an empty field, not an outdated text.
        if (data<K_GUI_TEXTAREA_DATA>(w.ctx, id)->placeholder) return 3;
        return log.contains("k_gui_textarea_set_placeholder: out of memory") ? 0 : 4;
    });
    EXPECT_EQ(status, 0) << "2: no limit, 3: a placeholder is left, 4: nothing logged";
#endif
}

TEST(GuiValues, TextareaSettersOnAnotherKindWarnAndChangeNothing) {
    Window w;
    const int label = k_gui_add_label(w.ctx, w.win, "not a field", 0, 0, 100, 20, K_GUI_ALIGN_LEFT);
    // A byte copy of the whole label record. A setter that took it for a textarea's record and
    // wrote a field inside it would change some of these bytes, whichever label field they belong
    // to.
    const std::vector<char> before(static_cast<char *>(k_gui_get_widget(w.ctx, label)->data),
                                   static_cast<char *>(k_gui_get_widget(w.ctx, label)->data) + sizeof(K_GUI_LABEL_DATA));
    // The label is a widget of the wrong kind, 999 is no widget at all. Both get the same message,
    // one for each setter, hence exactly two lines per round.
    for (const int id : {label, 999}) {
        const std::string n = std::to_string(id);
        ktest::LogCapture log(LOG_WARNING);
        k_gui_textarea_set_mask_char(w.ctx, id, '*');
        k_gui_textarea_set_placeholder(w.ctx, id, "hint");
        EXPECT_EQ(log.lines().size(), 2u) << log.text();
        EXPECT_TRUE(log.contains("k_gui_textarea_set_mask_char: widget " + n + " is not a textarea")) << log.text();
        EXPECT_TRUE(log.contains("k_gui_textarea_set_placeholder: widget " + n + " is not a textarea")) << log.text();
    }
    const auto *after = static_cast<const char *>(k_gui_get_widget(w.ctx, label)->data);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after));
}

TEST(GuiValues, CheckboxAndButtonTexts) {
    Window w;
    const int cb = k_gui_add_checkbox(w.ctx, w.win, "On", 0, 0, 100, 20, 0, nullptr, nullptr);
    EXPECT_EQ(k_gui_checkbox_is_checked(w.ctx, cb), 0);
    // Any non-zero argument is stored as 1, so the getter can be compared with 1.
    k_gui_checkbox_set_checked(w.ctx, cb, 5);
    EXPECT_EQ(k_gui_checkbox_is_checked(w.ctx, cb), 1);
    const std::string long_label(200, 'q');
    k_gui_checkbox_set_label(w.ctx, cb, long_label.c_str());
    EXPECT_EQ(strlen(k_gui_checkbox_get_label(w.ctx, cb)), 127u);
    // Null means no change here: the 127 bytes left of the long label stay. The button label below
    // follows the same rule.
    k_gui_checkbox_set_label(w.ctx, cb, nullptr);
    EXPECT_EQ(strlen(k_gui_checkbox_get_label(w.ctx, cb)), 127u);
    {
        // The capture has its own scope, so it ends before the button calls. A null context is
        // logged and the call returns; the getter then answers null rather than an empty string.
        ktest::LogCapture log;
        k_gui_checkbox_set_label(nullptr, cb, "x");
        EXPECT_EQ(k_gui_checkbox_get_label(nullptr, cb), nullptr);
        EXPECT_TRUE(log.contains("if( !(ctx) ) assert at line")) << log.text();
    }
    const int b = k_gui_add_button(w.ctx, w.win, "old", 0, 0, 50, 20, 0, nullptr, nullptr);
    k_gui_button_set_label(w.ctx, b, "new");
    EXPECT_STREQ(data<K_GUI_BUTTON_DATA>(w.ctx, b)->label, "new");
    k_gui_button_set_label(w.ctx, b, nullptr);
    EXPECT_STREQ(data<K_GUI_BUTTON_DATA>(w.ctx, b)->label, "new");
}

/* ------------------------------------------------------------------------------------------ */
/* Scrollbar, listbox, combobox, radiolist, splitpane                                          */

TEST(GuiValues, ScrollbarPositionStaysWithinTotalLessView) {
    Window w;
    const int id = k_gui_add_scrollbar(w.ctx, w.win, 0, 0, 12, 100, 1, 0, 100, 30, count_scroll, nullptr);
    g_calls = 0;
    struct Step {
        int op; /* 0 position, 1 size, 2 range alias */
        double a, b;
        double position, total, view;
    };
    // The steps build on one another. Size 60 with view 30 pulls the position from 50 down to 30.
    // Size 0 with view 0 is raised to 1 and 1, which leaves position 0. A total of 200 with view
    // -4 keeps the total and raises the view to 1, so a later 500 stops at 199. A NaN position
    // becomes 0.
    const Step steps[] = {
        {0, 90, 0, 70, 100, 30}, {0, -5, 0, 0, 100, 30},  {0, 50, 0, 50, 100, 30}, {1, 60, 30, 30, 60, 30},
        {1, 0, 0, 0, 1, 1},       {2, 200, -4, 0, 200, 1}, {0, 500, 0, 199, 200, 1}, {0, NAN, 0, 0, 200, 1},
    };
    auto *sb = data<K_GUI_SCROLLBAR_DATA>(w.ctx, id);
    for (const Step &s : steps) {
        if (s.op == 0) k_gui_scrollbar_set_position(w.ctx, id, s.a);
        if (s.op == 1) k_gui_scrollbar_set_size(w.ctx, id, s.a, s.b);
        if (s.op == 2) k_gui_scrollbar_set_range(w.ctx, id, s.a, s.b);
        EXPECT_DOUBLE_EQ(k_gui_scrollbar_get_position(w.ctx, id), s.position) << s.op << " " << s.a;
        EXPECT_DOUBLE_EQ(sb->total, s.total);
        EXPECT_DOUBLE_EQ(sb->view, s.view);
    }
    // A negative key step is stored as 0, not as its absolute value.
    k_gui_scrollbar_set_key_step(w.ctx, id, -2);
    EXPECT_EQ(sb->key_step, 0);
    k_gui_scrollbar_set_key_step(w.ctx, id, 3);
    EXPECT_EQ(sb->key_step, 3);
    EXPECT_EQ(g_calls, 0);
}

TEST(GuiValues, ListboxItemsSelectionAndScroll) {
    Window w;
    const int id = k_gui_add_listbox(w.ctx, w.win, 0, 0, 100, 40, K_GUI_SELECT_SINGLE, count_list, nullptr);
    g_calls = 0;
    for (int i = 0; i < 20; i++) ASSERT_EQ(k_gui_listbox_add_item(w.ctx, id, ("item " + std::to_string(i)).c_str()), i);
    // A null text still adds an item, an empty one, and the return value is the new item's index.
    // Since an index outside the list also reads back as "", the count is what tells an empty item
    // from a missing one.
    EXPECT_EQ(k_gui_listbox_add_item(w.ctx, id, nullptr), 20);
    EXPECT_STREQ(k_gui_listbox_get_item(w.ctx, id, 20), "");
    const std::string long_text(300, 'z');
    EXPECT_EQ(k_gui_listbox_add_item(w.ctx, id, long_text.c_str()), 21);
    EXPECT_EQ(strlen(k_gui_listbox_get_item(w.ctx, id, 21)), 127u);
    EXPECT_EQ(k_gui_listbox_get_count(w.ctx, id), 22);
    EXPECT_STREQ(k_gui_listbox_get_item(w.ctx, id, 22), "");
    EXPECT_STREQ(k_gui_listbox_get_item(w.ctx, id, -1), "");

    k_gui_listbox_set_selected(w.ctx, id, 0, 1);
    k_gui_listbox_set_selected(w.ctx, id, 2, 1); /* single mode: item 0 is unselected */
    EXPECT_EQ(k_gui_listbox_is_selected(w.ctx, id, 0), 0);
    EXPECT_EQ(k_gui_listbox_get_selected(w.ctx, id), 2);
    k_gui_listbox_set_selected(w.ctx, id, 5, 0); /* unselecting touches nothing else */
    EXPECT_EQ(k_gui_listbox_is_selected(w.ctx, id, 2), 1);
    // An index that is no item is ignored before single mode unselects anything, so item 2 stays
    // selected.
    k_gui_listbox_set_selected(w.ctx, id, 99, 1);
    EXPECT_EQ(k_gui_listbox_get_selected(w.ctx, id), 2);

    /* Before any paint the item height is the style's 20 against the font's 8: rows of 20. */
    k_gui_listbox_set_scroll(w.ctx, id, 100);
    // The list is 40 high, so two rows of 20 are visible and 20 is the last first row that still
    // fills it. With rows of 12, three whole rows fit and the limit becomes 19.
    EXPECT_EQ(k_gui_listbox_get_scroll(w.ctx, id), 22 - 2);
    /* An item height of 0 must not divide: the row height is 8 + 4. */
    data<K_GUI_LISTBOX_DATA>(w.ctx, id)->item_height = 0;
    k_gui_listbox_set_scroll(w.ctx, id, 100);
    EXPECT_EQ(k_gui_listbox_get_scroll(w.ctx, id), 22 - 3);
    k_gui_listbox_set_scroll(w.ctx, id, -4);
    EXPECT_EQ(k_gui_listbox_get_scroll(w.ctx, id), 0);

    // The widest item is the cut one, 127 glyphs of 8 pixels plus 6 on either side: 1028. With it
    // gone, "item 10" and its like lead with 7 glyphs, 68 in all, so removal cannot simply keep
    // the old maximum.
    EXPECT_FLOAT_EQ(k_gui_listbox_get_content_width(w.ctx, id), 127 * 8 + 2 * 6);
    EXPECT_EQ(k_gui_listbox_remove_item(w.ctx, id, 21), 0);
    EXPECT_FLOAT_EQ(k_gui_listbox_get_content_width(w.ctx, id), 7 * 8 + 2 * 6) << "the widest is measured again";
    k_gui_listbox_set_hscroll(w.ctx, id, -3);
    EXPECT_EQ(k_gui_listbox_get_hscroll(w.ctx, id), 0);
    // Cleared so that the check below sees this one call request a repaint. The offset is kept as
    // given, fraction included.
    w.ctx->dirty = 0;
    k_gui_listbox_set_hscroll(w.ctx, id, 12.5f);
    EXPECT_EQ(k_gui_listbox_get_hscroll(w.ctx, id), 12.5f);
    EXPECT_EQ(w.ctx->dirty, 1);
    k_gui_listbox_clear(w.ctx, id);
    EXPECT_EQ(k_gui_listbox_get_count(w.ctx, id), 0);
    EXPECT_EQ(k_gui_listbox_get_hscroll(w.ctx, id), 0);
    EXPECT_EQ(k_gui_listbox_get_content_width(w.ctx, id), 0);
    EXPECT_EQ(g_calls, 0);
}

TEST(GuiValues, ListboxRemovalMovesTheFirstVisibleItem) {
    Window w;
    const int id = k_gui_add_listbox(w.ctx, w.win, 0, 0, 100, 20, K_GUI_SELECT_MULTIPLE, nullptr, nullptr);
    for (const char *t : {"a", "b", "c"}) k_gui_listbox_add_item(w.ctx, id, t);
    // The list shows a single row of 20, so with three items 2 is the last valid first row.
    // Removing an item lowers that limit to 1; left at 2 the view would start past the end.
    // Emptying the list brings it to 0, not to -1.
    data<K_GUI_LISTBOX_DATA>(w.ctx, id)->first_visible = 2;
    EXPECT_EQ(k_gui_listbox_remove_item(w.ctx, id, 2), 0);
    EXPECT_EQ(k_gui_listbox_get_scroll(w.ctx, id), 1);
    EXPECT_STREQ(k_gui_listbox_get_item(w.ctx, id, 1), "b");
    EXPECT_EQ(k_gui_listbox_remove_item(w.ctx, id, 5), -1);
    EXPECT_EQ(k_gui_listbox_remove_item(w.ctx, id, 0), 0);
    EXPECT_EQ(k_gui_listbox_remove_item(w.ctx, id, 0), 0);
    EXPECT_EQ(k_gui_listbox_get_scroll(w.ctx, id), 0);
    EXPECT_EQ(k_gui_listbox_remove_item(w.ctx, id, 0), -1);
}

TEST(GuiValues, ComboboxRemovalAdjustsSelectionAndHover) {
    struct Case {
        int selected, hover, remove;
        int want_selected, want_hover;
    };
    // An index above the removed item moves down by one, the removed item itself becomes -1, and
    // one below stays. First case: removing 1 turns 3 and 4 into 2 and 3. The -1 for none must not
    // be counted down or mistaken for an item, which is the fourth case.
    const Case cases[] = {
        {3, 4, 1, 2, 3}, {3, 3, 3, -1, -1}, {3, 1, 4, 3, 1}, {-1, -1, 0, -1, -1}, {0, 2, 0, -1, 1},
    };
    Window w;
    for (const Case &c : cases) {
        const int id = k_gui_add_combobox(w.ctx, w.win, 0, 0, 100, 20, count_select, nullptr);
        for (const char *t : {"zero", "one", "two", "three", "four"}) k_gui_combobox_add_item(w.ctx, id, t);
        k_gui_combobox_set_selected(w.ctx, id, c.selected);
        auto *cd = data<K_GUI_COMBOBOX_DATA>(w.ctx, id);
        // The hover is forced through the record, since it takes no pointer movement to test how
        // removal corrects it.
        cd->hover_item = c.hover;
        EXPECT_EQ(k_gui_combobox_remove_item(w.ctx, id, c.remove), 0);
        EXPECT_EQ(k_gui_combobox_get_selected(w.ctx, id), c.want_selected) << c.selected << " - " << c.remove;
        EXPECT_EQ(cd->hover_item, c.want_hover);
        EXPECT_EQ(k_gui_combobox_get_count(w.ctx, id), 4);
        EXPECT_EQ(cd->items[4].text[0], '\0') << "the freed slot is zeroed";
    }
    const int id = k_gui_add_combobox(w.ctx, w.win, 0, 0, 100, 20, nullptr, nullptr);
    k_gui_combobox_add_item(w.ctx, id, "x");
    k_gui_combobox_set_selected(w.ctx, id, 3); /* not an item: ignored */
    EXPECT_EQ(k_gui_combobox_get_selected(w.ctx, id), -1);
    k_gui_combobox_set_selected(w.ctx, id, 0);
    auto *cd = data<K_GUI_COMBOBOX_DATA>(w.ctx, id);
    // An open list is recorded in two places, the widget and the context. Both are set here as if
    // it were open, and clearing has to reset both, or the context would go on pointing at a
    // closed, empty list.
    cd->open = 1;
    w.ctx->open_combobox = id;
    k_gui_combobox_clear(w.ctx, id);
    EXPECT_EQ(k_gui_combobox_get_count(w.ctx, id), 0);
    EXPECT_EQ(k_gui_combobox_get_selected(w.ctx, id), -1);
    EXPECT_EQ(cd->open, 0);
    EXPECT_EQ(w.ctx->open_combobox, -1);
    EXPECT_EQ(cd->items[0].text[0], '\0');
    EXPECT_STREQ(k_gui_combobox_get_item(w.ctx, id, 0), "");
}

TEST(GuiValues, RadiolistSelectionTakesMinusOneOrAnItem) {
    Window w;
    const int id = k_gui_add_radiolist(w.ctx, w.win, 0, 0, 100, 60, count_select, nullptr);
    g_calls = 0;
    EXPECT_EQ(k_gui_radiolist_add_item(w.ctx, id, "a"), 0);
    EXPECT_EQ(k_gui_radiolist_add_item(w.ctx, id, "b"), 1);
    // Each step starts from the selection the previous one left. 5 and -2 are refused and leave
    // item 1 selected, -1 takes the selection away, and 0 selects the first item.
    const int steps[][2] = {{1, 1}, {5, 1}, {-2, 1}, {-1, -1}, {0, 0}};
    for (const auto &s : steps) {
        k_gui_radiolist_set_selected(w.ctx, id, s[0]);
        EXPECT_EQ(k_gui_radiolist_get_selected(w.ctx, id), s[1]) << s[0];
    }
    k_gui_radiolist_clear(w.ctx, id);
    EXPECT_EQ(k_gui_radiolist_get_selected(w.ctx, id), -1);
    EXPECT_EQ(data<K_GUI_RADIOLIST_DATA>(w.ctx, id)->count, 0u);
    EXPECT_EQ(g_calls, 0);
}

TEST(GuiValues, SplitpaneLimitsAndRatio) {
    struct Step {
        bool limits;
        float a, b;
        float ratio, lowest, highest;
    };
    // The steps run on one pane that starts at 0.5. Limits are held within 0..1 and move the ratio
    // only if it lies outside: widening to 0..1 leaves 0.2, while 0.1..0.5 pulls 0.7 down to 0.5.
    // A NaN ratio ends at the lower limit.
    const Step steps[] = {
        {true, 0.8f, 0.2f, 0.2f, 0.2f, 0.2f}, /* lowest above highest becomes highest */
        {true, -1, 2, 0.2f, 0, 1},            {false, 0.7f, 0, 0.7f, 0, 1},
        {true, 0.1f, 0.5f, 0.5f, 0.1f, 0.5f}, {false, 0.01f, 0, 0.1f, 0.1f, 0.5f},
        {false, NAN, 0, 0.1f, 0.1f, 0.5f},
    };
    Window w;
    const int id = k_gui_add_splitpane(w.ctx, w.win, 0, 0, 100, 100, 0, 0.5f, nullptr, nullptr);
    auto *sd = data<K_GUI_SPLITPANE_DATA>(w.ctx, id);
    for (const Step &s : steps) {
        if (s.limits)
            k_gui_splitpane_set_limits(w.ctx, id, s.a, s.b);
        else
            k_gui_splitpane_set_ratio(w.ctx, id, s.a);
        EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(w.ctx, id), s.ratio) << s.a << " " << s.b;
        EXPECT_FLOAT_EQ(sd->min_ratio, s.lowest);
        EXPECT_FLOAT_EQ(sd->max_ratio, s.highest);
    }
    // This setter acts on the limits as well: the ratio of 0.1 left by the last step is lifted to
    // 0.3.
    k_gui_splitpane_set_range(w.ctx, id, 0.3f, 0.4f);
    EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(w.ctx, id), 0.3f);
    EXPECT_FLOAT_EQ(k_gui_splitpane_get_ratio(w.ctx, w.win + 99), 0.5f);
}

/* ------------------------------------------------------------------------------------------ */
/* Label and image                                                                             */

TEST(GuiValues, LabelTextLinkAndEllipsis) {
    Window w;
    const int id = k_gui_add_label(w.ctx, w.win, "x", 0, 0, 100, 20, K_GUI_ALIGN_LEFT);
    k_gui_label_set_text(w.ctx, id, "one\r\ntwo\r");
    EXPECT_STREQ(k_gui_label_get_text(w.ctx, id), "one\ntwo");
    const std::string long_text(5000, 'k');
    k_gui_label_set_link(w.ctx, id, long_text.c_str());
    EXPECT_EQ(strlen(data<K_GUI_LABEL_DATA>(w.ctx, id)->link), 4095u);
    // Unlike the checkbox and button labels, where null keeps the old text, a null link removes
    // it.
    k_gui_label_set_link(w.ctx, id, nullptr);
    EXPECT_STREQ(data<K_GUI_LABEL_DATA>(w.ctx, id)->link, "");
    // Modes 0 to 2 read back unchanged; 3 and -1 read back as 0.
    const int modes[][2] = {{1, 1}, {2, 2}, {0, 0}, {3, 0}, {-1, 0}};
    for (const auto &m : modes) {
        k_gui_label_set_ellipsis(w.ctx, id, m[0]);
        EXPECT_EQ(k_gui_label_get_ellipsis(w.ctx, id), m[1]);
    }
    {
        ktest::LogCapture log;
        EXPECT_EQ(k_gui_label_get_text(nullptr, id), nullptr);
        EXPECT_TRUE(log.contains("if( !(ctx) ) assert at line")) << log.text();
    }
}

TEST(GuiValues, LabelFitsMeasuresWhatTheTextNeeds) {
    struct Case {
        const char *text;
        int align;
        float w, h;
        int fits;
        float need_w, need_h;
    };
    /* Built-in font: 8 pixels a glyph, lines 8 high; label_padding 4. */
    const Case cases[] = {
        {"ab\nabcd", K_GUI_ALIGN_LEFT, 40, 16, 1, 32 + 8, 16},
        {"ab\nabcd", K_GUI_ALIGN_LEFT, 39.5f, 16, 1, 40, 16}, /* within half a pixel */
        {"ab\nabcd", K_GUI_ALIGN_CENTER, 38, 16, 0, 40, 16},
        {"abcdef", K_GUI_ALIGN_RIGHT, 56, 8, 1, 56, 8},
        {"abcdef", K_GUI_ALIGN_RIGHT, 56, 7, 0, 56, 8},
        /* Block: wrapped at 40 - 8 = 32: "aaa bbb" is two lines, plus the padding. */
        {"aaa bbb", K_GUI_ALIGN_BLOCK, 40, 20, 1, 40, 20},
        {"aaa bbb", K_GUI_ALIGN_BLOCK, 40, 19, 0, 40, 20},
    };
    Window w;
    // The needed size must come out the same whether or not the label fits. "abcd" is the longer
    // line: 32 pixels plus a padding of 4 on either side, 40. A width of 39.5 still passes and 38
    // does not. The padding counts towards the height for block alignment alone: two lines need 16
    // otherwise, 20 there, and the block's needed width is the label's own.
    for (const Case &c : cases) {
        const int id = k_gui_add_label(w.ctx, w.win, c.text, 0, 0, c.w, c.h, c.align);
        float nw = -1, nh = -1;
        EXPECT_EQ(k_gui_label_fits(w.ctx, id, &nw, &nh), c.fits) << c.text << " " << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(nw, c.need_w) << c.text;
        EXPECT_FLOAT_EQ(nh, c.need_h) << c.text;
    }
    // An empty text needs no room, not even the padding, so it fits in 1 by 1 with a needed width
    // of 0. The height output may be null.
    const int empty = k_gui_add_label(w.ctx, w.win, "", 0, 0, 1, 1, 0);
    float nw = -1;
    EXPECT_EQ(k_gui_label_fits(w.ctx, empty, &nw, nullptr), 1);
    EXPECT_EQ(nw, 0);
    ktest::LogCapture log;
    EXPECT_EQ(k_gui_label_fits(nullptr, empty, nullptr, nullptr), 1);
    EXPECT_TRUE(log.contains("if( !(ctx) ) assert at line"));
}

TEST(GuiValues, ImageBitmapIsBorrowed) {
    Window w;
    const int id = k_gui_add_image(w.ctx, w.win, 0, 0, 10, 10, nullptr, 0);
    int token = 0;
    // Not a real bitmap, just an address to recognise. It works as long as the pointer is stored
    // and compared; drawing the widget with it would hand Allegro an int.
    auto *bmp = reinterpret_cast<ALLEGRO_BITMAP *>(&token);
    k_gui_image_set_bitmap(w.ctx, id, bmp);
    EXPECT_EQ(data<K_GUI_IMAGE_DATA>(w.ctx, id)->bitmap, bmp);
    k_gui_image_set_bitmap(w.ctx, id, nullptr); /* the context is destroyed without touching the bitmap */
}

/* ------------------------------------------------------------------------------------------ */
/* Ids of another kind                                                                         */

TEST(GuiValues, AnotherKindGetsTheNeutralAnswerSilently) {
    Window w;
    const int label = k_gui_add_label(w.ctx, w.win, "x", 0, 0, 10, 10, 0);
    const int button = k_gui_add_button(w.ctx, w.win, "b", 0, 0, 10, 10, 0, nullptr, nullptr);
    ktest::LogCapture log;
    // The button is a widget of the wrong kind, the other two ids belong to no widget. The answers
    // must be the same, so a caller cannot tell the cases apart and needs no check of its own
    // before reading.
    for (int id : {button, -1, 12345}) {
        EXPECT_EQ(k_gui_slider_get_value(w.ctx, id), 0);
        EXPECT_EQ(k_gui_slider_get_key_step(w.ctx, id), 0);
        EXPECT_EQ(k_gui_slider_value_label_width(w.ctx, id), 0);
        EXPECT_STREQ(k_gui_textarea_get_text(w.ctx, id), "");
        EXPECT_EQ(k_gui_checkbox_is_checked(w.ctx, id), 0);
        EXPECT_EQ(k_gui_scrollbar_get_position(w.ctx, id), 0);
        EXPECT_EQ(k_gui_listbox_get_count(w.ctx, id), 0);
        EXPECT_EQ(k_gui_listbox_add_item(w.ctx, id, "x"), -1);
        EXPECT_EQ(k_gui_listbox_get_selected(w.ctx, id), -1);
        EXPECT_EQ(k_gui_listbox_get_content_width(w.ctx, id), 0);
        EXPECT_EQ(k_gui_splitpane_get_ratio(w.ctx, id), 0.5f);
        EXPECT_EQ(k_gui_radiolist_get_selected(w.ctx, id), -1);
        EXPECT_EQ(k_gui_combobox_get_selected(w.ctx, id), -1);
        EXPECT_STREQ(k_gui_combobox_get_item(w.ctx, id, 0), "");
        EXPECT_EQ(k_gui_label_get_ellipsis(w.ctx, id), 0);
        // Setters of another kind return without a message too, unlike the mask character and
        // placeholder setters, which warn.
        k_gui_slider_set_value(w.ctx, id, 3);
        k_gui_textarea_set_text(w.ctx, id, "x");
        k_gui_label_set_ellipsis(w.ctx, id, 2);
    }
    // The label getter answers null for another kind, where the textarea getter above gives an
    // empty string.
    EXPECT_EQ(k_gui_label_get_text(w.ctx, button), nullptr);
    EXPECT_STREQ(k_gui_label_get_text(w.ctx, label), "x");
    EXPECT_EQ(k_gui_slider_get_value(nullptr, button), 0);
    // The capture spans the whole test, so this also covers the slider getter called with a null
    // context just above.
    EXPECT_EQ(log.text(), "") << "wrong ids and kinds are not logged";
}

}  // namespace
