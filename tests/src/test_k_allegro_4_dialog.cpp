/* The Allegro-4 layer's message box and alert on a real window of an X server of this program's
   own: while the box waits, a driver process (data/a4_drive.py) reads the window back with xwd to
   check the box's geometry and colours, then answers with xdotool's keys and clicks or with the
   window manager's close request. Skipped without Xvfb, xdotool, xwd and python3-xlib. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "k_allegro_4.h"
#include "k_allegro_4_internal.h"
#include "k_allegro_4_test_util.h"

namespace {

// Checks the boxes as a user sees them, by pixels read from the window and by real input. Each
// test works out where the box must lie, starts a driver with a script of steps, and only then
// calls alert or allegro_message, which blocks until the driver's input ends it. Joining the
// driver tells whether its steps succeeded. The environment opens one window for all the tests and
// sets g_ready last; while that is false, the fixture skips every test.
bool g_ready = false;
std::string g_window;
// Painted under every box and different from all the box's colours, so a single pixel tells
// whether a box is on show.
const int kBackground = 0x004000;

class DialogEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // Returning here leaves g_ready false, so a machine without the tools skips the tests and
        // does not fail them.
        if (!a4test::start_x(1280, 1024, false)) return;
        ASSERT_EQ(install_keyboard(), 0);
        ASSERT_EQ(install_mouse(), 3);
        ASSERT_EQ(set_gfx_mode(2, 640, 480, 0, 0), 0) << allegro_error;
        g_window = a4test::own_window("k-allegro-4-dialog-" + std::to_string(getpid()));
        g_ready = !g_window.empty();
    }
    void TearDown() override { allegro_exit(); }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new DialogEnv);

// Six upper-case digits, as the driver's steps take colours. The mask drops bits above the 24 of
// the colour, so the text and its terminator fit in the 8 bytes.
std::string hex(int c) {
    char b[8];
    snprintf(b, sizeof b, "%06X", c & 0xFFFFFF);
    return b;
}
// A pixel check for the driver's wait step: at(320, 240, 0x004000) gives "320,240,004000".
std::string at(int x, int y, int c) { return std::to_string(x) + "," + std::to_string(y) + "," + hex(c); }

/* The alert's box and buttons, worked out from the layout rules with the built-in font. */
struct AlertBox {
    int lh, w, h, x0, y0, bw, top, bottom, left[2];
    // With the 8-pixel font, "Delete the file?", "It cannot be undone." and Yes/No give lh 14, bw
    // 48, w 200 and h 100. The box then starts at 220,190, the buttons at x 262 and 330, and they
    // reach from y 256 to 275.
    AlertBox(const char *s1, const char *s2, const char *s3, const char *b1, const char *b2) {
        lh = text_height(font) + 6;
        const int n = b2 ? 2 : 1;
        int tw = 0;
        for (const char *s : {s1, s2, s3})
            if (s) tw = std::max(tw, text_length(font, s));
        // Both buttons take the width of the wider label plus 24, and a missing first label counts
        // as "OK".
        bw = std::max(text_length(font, b1 ? b1 : "OK"), b2 ? text_length(font, b2) : 0) + 24;
        // The larger of the text width and the buttons with 20 pixels to spare: Yes and No need
        // 116, but the 20-character line needs 160, so the text decides.
        const int content = n * bw + 19 >= tw ? n * bw + 20 : tw;
        w = content + 40;
        h = 5 * lh + 30;
        x0 = (640 - w) / 2;
        y0 = (480 - h) / 2;
        top = y0 + h - lh - 20;
        bottom = y0 + h - 15;
        // Centres the buttons as a group, with the 20-pixel gap counted only when there are two.
        // left[1] has no meaning for a box with one button.
        left[0] = x0 + (w - n * bw - (n == 2 ? 20 : 0)) / 2;
        left[1] = left[0] + bw + 20;
    }
    // Two pixels inside the corner is past the border and clear of text and buttons, so the same
    // point serves for both the fill and the background.
    std::string shown() const { return at(x0 + 2, y0 + 2, 0x202030); }
    std::string gone() const { return at(x0 + 2, y0 + 2, kBackground); }
};

class Dialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_ready) GTEST_SKIP() << "needs Xvfb, xdotool, xwd and python3-xlib";
        a4test::forget_close();
        // Keys go to the focused window, and 5,5 is outside these centred boxes, so no button
        // starts out under the pointer.
        a4test::xdo("windowfocus --sync " + g_window + " mousemove --window " + g_window + " 5 5");
        clear_to_color(screen, kBackground);
        /* Every box covers the centre: the window shows none once the centre is the background. */
        ASSERT_TRUE(a4test::drive(g_window, "wait " + at(320, 240, kBackground)));
        // A key left over from an earlier test would otherwise be there to answer the next box.
        clear_keybuf();
    }
    void TearDown() override { a4test::forget_close(); }
};

TEST_F(Dialog, Alert_AnswersKeysShortcutsClicksAndClose) {
    struct Case {
        const char *name;
        const char *b2; /* NULL: one button */
        std::string steps;
        int want;
    };
    const AlertBox two("Delete the file?", NULL, "It cannot be undone.", "Yes", "No");
    const AlertBox one("Done.", NULL, NULL, NULL, NULL);
    // The middle of the second button, 354,265 in the worked layout; the point in the gap below it
    // is 320,261 and must choose nothing.
    const std::string second_button =
        std::to_string(two.left[1] + two.bw / 2) + "," + std::to_string((two.top + two.bottom) / 2);
    const std::string between = std::to_string(two.left[0] + two.bw + 10) + "," + std::to_string(two.top + 5);
    // The answer is 1 for the first button and 2 for the second. Escape and a close request pick
    // the second if there is one; with a single button Escape gives 1. Shortcuts ignore case.
    const Case cases[] = {
        {"y", "No", "type y", 1},
        {"Y", "No", "type Y", 1},
        {"n", "No", "type n", 2},
        {"N", "No", "type N", 2},
        {"Escape", "No", "key Escape", 2},
        {"Enter", "No", "key Return", 1},
        {"keypad Enter", "No", "key KP_Enter", 1},
        {"a letter that is no shortcut, then n", "No", "type x sleep 0.2 type n", 2},
        {"click on the second button", "No", "move " + second_button + " sleep 0.2 click 1", 2},
        {"click between the buttons, then y", "No", "move " + between + " click 1 sleep 0.2 type y", 1},
        {"close", "No", "close", 2},
        {"one button: Escape", NULL, "key Escape", 1},
    };
    for (const Case &c : cases) {
        const AlertBox &box = c.b2 ? two : one;
        // The last box must have left the window first, or the next driver could take it for the
        // new one and send its input too early.
        ASSERT_TRUE(a4test::drive(g_window, "wait " + box.gone())) << c.name << ": the last box is still shown";
        // Started before the alert because that call does not return until it is answered; the
        // first step holds the input back until the box is visible.
        a4test::Driver driver(g_window, "wait " + box.shown() + " " + c.steps);
        const int got = c.b2 ? alert("Delete the file?", NULL, "It cannot be undone.", "Yes", "No", 'y', 'n')
                             : alert("Done.", NULL, NULL, NULL, NULL, 0, 0);
        EXPECT_EQ(driver.join(), 0) << c.name << ": " << driver.output();
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(getpixel(screen, box.x0 + 2, box.y0 + 2), kBackground) << c.name << ": what lay under the box is back";
        // The close case leaves its request set and the click cases leave the pointer over the
        // box; either would carry over into the next case.
        a4test::forget_close();
        a4test::xdo("mousemove --window " + g_window + " 5 5");
    }
}

TEST_F(Dialog, Alert_DrawsItsBoxButtonsAndHover) {
    const AlertBox box("Save?", "Your changes are kept.", NULL, "Save", "Discard");
    ktest::TempDir dir;
    const std::string plain = dir.file("plain.ppm"), hovered = dir.file("hover.ppm");
    const std::string on_first = std::to_string(box.left[0] + 3) + "," + std::to_string(box.top + 3);
    // The first shot is taken before the pointer moves, so it shows both buttons in their normal
    // colour. The second waits until the hover colour is really in the window.
    a4test::Driver driver(g_window, "wait " + box.shown() + " shot " + plain + " move " + on_first + " wait " +
                                        at(box.left[0] + 2, box.top + 2, 0x5A5A8C) + " shot " + hovered +
                                        " key Escape");
    // Without shortcuts, the driver's Escape is what ends the box, hence 2.
    EXPECT_EQ(alert("Save?", "Your changes are kept.", NULL, "Save", "Discard", 0, 0), 2);
    ASSERT_EQ(driver.join(), 0) << driver.output();
    a4test::Shot s;
    ASSERT_TRUE(a4test::read_ppm(plain, &s));
    struct Probe {
        int x, y, colour;
        const char *what;
    };
    // The box covers x0 to x0 + w - 1 and y0 to y0 + h - 1. Probing the last border pixel and the
    // one beyond it fixes the size exactly, and an error of one pixel fails.
    const Probe probes[] = {
        {box.x0 - 1, box.y0, kBackground, "left of the box"},
        {box.x0, box.y0, 0xC8C8DC, "top-left border"},
        {box.x0 + box.w - 1, box.y0 + box.h - 1, 0xC8C8DC, "bottom-right border"},
        {box.x0 + box.w, box.y0 + box.h - 1, kBackground, "right of the box"},
        {box.x0 + box.w - 1, box.y0 + box.h, kBackground, "below the box"},
        {box.x0 + 1, box.y0 + 1, 0x202030, "box fill"},
        {box.left[0], box.top, 0xC8C8DC, "first button's border"},
        {box.left[0] + 2, box.top + 2, 0x3C3C5A, "first button"},
        {box.left[1] + box.bw - 1, box.bottom, 0xC8C8DC, "second button's bottom-right border"},
        {box.left[1] + box.bw, box.bottom, 0x202030, "right of the second button"},
        {box.left[1] + 2, box.bottom - 2, 0x3C3C5A, "second button"},
    };
    for (const Probe &p : probes) EXPECT_EQ(s.at(p.x, p.y), p.colour) << p.what << " at " << p.x << "," << p.y;
    /* Some text is drawn in white on each text row and label. */
    auto white_in = [&](const a4test::Shot &shot, int x1, int y1, int x2, int y2) {
        for (int y = y1; y <= y2; y++)
            for (int x = x1; x <= x2; x++)
                if (shot.at(x, y) == 0xFFFFFF) return true;
        return false;
    };
    EXPECT_TRUE(white_in(s, box.x0, box.y0 + 15, box.x0 + box.w - 1, box.y0 + 15 + 8)) << "first row";
    EXPECT_TRUE(white_in(s, box.x0, box.y0 + 15 + box.lh, box.x0 + box.w - 1, box.y0 + 15 + box.lh + 8)) << "second row";
    EXPECT_FALSE(white_in(s, box.x0 + 1, box.y0 + 15 + 2 * box.lh, box.x0 + box.w - 2, box.y0 + 15 + 2 * box.lh + 8))
        << "a NULL line leaves its row empty";
    // The label starts 6 pixels below the top of the button, which is at y0 + h - lh - 20.
    EXPECT_TRUE(white_in(s, box.left[1], box.y0 + box.h - box.lh - 14, box.left[1] + box.bw - 1,
                         box.y0 + box.h - box.lh - 14 + 8))
        << "second label";
    a4test::Shot h;
    ASSERT_TRUE(a4test::read_ppm(hovered, &h));
    EXPECT_EQ(h.at(box.left[0] + 2, box.top + 2), 0x5A5A8C) << "the button under the pointer";
    EXPECT_EQ(h.at(box.left[1] + 2, box.top + 2), 0x3C3C5A);
}

TEST_F(Dialog, Alert_EnterHeldWhenItOpens_ChoosesNothing) {
    const AlertBox box("Quit?", NULL, NULL, "Yes", "No");
    // Enter must be down before the box opens. If the held key or its repeats counted, the alert
    // would return 1, the first button; the 2 can only come from the n typed after the release.
    ASSERT_TRUE(a4test::hold_key("Return", ALLEGRO_KEY_ENTER)) << "waited for Enter to be held";
    a4test::Driver driver(g_window, "wait " + box.shown() + " sleep 0.3 keyup Return sleep 0.2 type n");
    EXPECT_EQ(alert("Quit?", NULL, NULL, "Yes", "No", 'y', 'n'), 2);
    EXPECT_EQ(driver.join(), 0) << driver.output();
}

TEST_F(Dialog, Message_ShowsItsLinesAndWaitsForAFreshKey) {
    /* "a", an empty row, "b" and two rows of margin: 5 rows of 12 pixels; the prompt is the widest line. */
    const int lh = text_height(font) + 4, w = text_length(font, "Press a key or click to continue") + 40;
    const int h = 5 * lh + 30, x0 = (640 - w) / 2, y0 = (480 - h) / 2;
    ktest::TempDir dir;
    const std::string held = dir.file("held.ppm"), released = dir.file("released.ppm");
    ASSERT_TRUE(a4test::hold_key("space", ALLEGRO_KEY_SPACE)) << "waited for the space bar to be held";
    // One shot is taken with the space bar still held and one after its release. The box must be
    // there in both, as only the fresh press at the end may close it.
    a4test::Driver driver(g_window, "wait " + at(x0 + 2, y0 + 2, 0x202030) + " sleep 0.4 shot " + held +
                                        " keyup space sleep 0.3 shot " + released + " key space");
    allegro_message("a\nb");
    ASSERT_EQ(driver.join(), 0) << driver.output();
    for (const std::string &file : {held, released}) {
        a4test::Shot s;
        ASSERT_TRUE(a4test::read_ppm(file, &s));
        EXPECT_EQ(s.at(x0, y0), 0xC8C8DC) << file << ": the box is still shown";
        EXPECT_EQ(s.at(x0 + w - 1, y0 + h - 1), 0xC8C8DC) << file;
        EXPECT_EQ(s.at(x0 + w, y0 + h - 1), kBackground) << file;
        EXPECT_EQ(s.at(x0 + w - 1, y0 + h), kBackground) << file << ": the box is 5 rows high";
    }
    a4test::Shot s;
    ASSERT_TRUE(a4test::read_ppm(held, &s));
    // Counts the pixels of exactly this colour over the box's width, from row y1 up to but not
    // including y2, so neighbouring text rows do not overlap.
    auto count = [&](int colour, int y1, int y2) {
        int n = 0;
        for (int y = y1; y < y2; y++)
            for (int x = x0; x < x0 + w; x++) n += s.at(x, y) == colour;
        return n;
    };
    EXPECT_GT(count(0xFFFFFF, y0 + 15, y0 + 15 + lh), 0) << "a";
    EXPECT_EQ(count(0xFFFFFF, y0 + 15 + lh, y0 + 15 + 2 * lh), 0) << "the empty row";
    EXPECT_GT(count(0xFFFFFF, y0 + 15 + 2 * lh, y0 + 15 + 3 * lh), 0) << "b";
    // The prompt has a colour of its own and fills the last row above the 15-pixel margin.
    EXPECT_GT(count(0xA0A0BE, y0 + h - 15 - lh, y0 + h - 15), 0) << "the prompt";
    // Reads the layer's own screen bitmap, not the window: what lay under the box is put back
    // before the call returns.
    EXPECT_EQ(getpixel(screen, x0 + 2, y0 + 2), kBackground);
}

TEST_F(Dialog, Message_LongTextStaysWithinTheScreenWidth) {
    const std::string text(5000, 'x');
    /* 72 characters of 8 pixels a line: the box is 576 + 40 wide and centred. */
    const int w = 72 * 8 + 40, x0 = (640 - w) / 2;
    // The border must be at x 12 and 627 with background at 11 and 628, so the width is exactly
    // 616. The click comes after all four checks and ends the box.
    a4test::Driver driver(g_window, "wait " + at(x0, 240, 0xC8C8DC) + " wait " + at(x0 + w - 1, 240, 0xC8C8DC) +
                                        " wait " + at(x0 - 1, 240, kBackground) + " wait " +
                                        at(x0 + w, 240, kBackground) + " click 1");
    allegro_message("%s", text.c_str());
    EXPECT_EQ(driver.join(), 0) << driver.output();
}

TEST_F(Dialog, Message_EndsWhenTheWindowIsClosed) {
    // The prompt is wider than "closing", so it sets the width of the box.
    const int w = text_length(font, "Press a key or click to continue") + 40;
    a4test::Driver driver(g_window, "wait " + at((640 - w) / 2 + 2, 240, 0x202030) + " close");
    allegro_message("closing");
    EXPECT_EQ(driver.join(), 0) << driver.output();
    // The request stays set after the box has ended, so the program can still act on it; the
    // fixture clears it between tests.
    EXPECT_EQ(a4_load(_a4_close_requested), 1);
}

TEST_F(Dialog, OpenScreen_ClearsToTheColourAndReportsFailure) {
    // Values from 0 to 1 are fractions of full intensity: 0.5 gives about 127, with 1 allowed for
    // rounding, and 1.0 gives 255.
    EXPECT_TRUE(a4_open_screen(2, 320, 200, 0, 0, 32, 0.0, 0.5, 1.0));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->w, 320);
    EXPECT_NEAR(getg(getpixel(screen, 10, 10)), 127, 1);
    EXPECT_EQ(getb(getpixel(screen, 10, 10)), 255);
    // Goes back to the size the other tests expect; green 64 is 0x40, which makes the shared
    // background colour again.
    EXPECT_TRUE(a4_open_screen(2, 640, 480, 0, 0, 32, 0, 64, 0));
    EXPECT_EQ(getpixel(screen, 10, 10), 0x004000) << "values above 1 are taken as 0 to 255";
    // Setting a mode again can replace the window, so it is looked up once more, under a name the
    // first one did not have.
    g_window = a4test::own_window("k-allegro-4-dialog-" + std::to_string(getpid()) + "-again");
}

}  // namespace
