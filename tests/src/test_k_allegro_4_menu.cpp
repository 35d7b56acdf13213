/* Picture menus from configuration files on the Allegro-4 layer: what the loader reads (item
   counting, alignment, integers, the highlight), where items land, and the modal loop on a real
   window of an X server of this program's own, answered by a driver process with xdotool's keys,
   pointer and clicks and the window manager's close request. Fixture pictures are written at run
   time. Skipped without Xvfb, xdotool, xwd and python3-xlib. */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "k_allegro_4.h"
#include "k_allegro_4_internal.h"
#include "k_allegro_4_test_util.h"
#include "k_log.h"

namespace {

// Set by the last step of the environment's SetUp, so a start without an X server leaves it false
// and the tests of this program skip.
bool g_ready = false;
std::string g_window;
// Made at run time by the environment rather than as a static object, so that its removal happens
// at a known point, after allegro_exit().
ktest::TempDir *g_dir = nullptr;
// 0x64 is 100 in each channel. The driver steps below spell the same colour as 646464, so a change
// here must be made in those strings too.
const int kGrey = 0x646464;

// The ASSERT returns from this helper only: after a failed save SetUp goes on with the next
// picture, though the failure is recorded.
void picture(const std::string &name, int w, int h, int colour) {
    BITMAP *b = create_bitmap(w, h);
    clear_to_color(b, colour);
    ASSERT_EQ(save_bitmap(g_dir->file(name).c_str(), b, NULL), 0);
    destroy_bitmap(b);
}

class MenuEnv : public ::testing::Environment {
public:
    // The order matters: the X server must run before the keyboard, mouse and window that connect
    // to it, and the directory exists before the first possible return so that TearDown has the
    // same work either way.
    void SetUp() override {
        g_dir = new ktest::TempDir;
        if (!a4test::start_x(1280, 1024, false)) return;
        ASSERT_EQ(install_keyboard(), 0);
        ASSERT_EQ(install_mouse(), 3);
        ASSERT_EQ(set_gfx_mode(2, 640, 480, 0, 0), 0) << allegro_error;
        // The process id keeps the window's name apart from that of another run of this program.
        g_window = a4test::own_window("k-allegro-4-menu-" + std::to_string(getpid()));
        picture("grey.png", 100, 40, kGrey);
        picture("small.png", 40, 10, kGrey);
        picture("item.png", 40, 20, 0xC0C0C0);
        picture("bg.png", 160, 120, 0x203040);
        picture("bg320.png", 320, 200, 0x203040);
        g_ready = !g_window.empty();
    }
    void TearDown() override {
        allegro_exit();
        delete g_dir;
    }
};
// The initialiser registers the environment before main() runs the tests. GoogleTest then owns the
// object, so nothing here may delete it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new MenuEnv);

// Cases in a loop pass the same name again, so each case's text takes the place of the last one's.
std::string write_menu(const std::string &name, const std::string &text) {
    const std::string path = g_dir->file(name);
    ktest::write_file(path, text);
    return path;
}

/* Three pictures centred one above the other. */
std::string three_items(const std::string &bg, const std::string &image, int x, int y0, int dy) {
    // An empty bg leaves the line out altogether, giving a menu without a background. With x 320,
    // y0 100 and dy 100 the centres lie at y 100, 200 and 300, and the 100 by 40 grey picture of
    // item 1 covers y 180 to 219.
    std::string t = "[main]\n" + (bg.empty() ? "" : "bg=" + g_dir->file(bg) + "\n") + "item0=a\nitem1=b\nitem2=c\n";
    const char *names[] = {"a", "b", "c"};
    for (int i = 0; i < 3; i++)
        t += "[main." + std::string(names[i]) + "]\nx=" + std::to_string(x) + "\ny=" + std::to_string(y0 + i * dy) +
             "\nh_align=centre\nv_align=middle\nimage=" + g_dir->file(image) + "\n";
    return t;
}

class Menu : public ::testing::Test {
protected:
    // Each test starts from a known state: no close request pending, the window focused for keys,
    // and the pointer at (5, 5), away from the items.
    void SetUp() override {
        if (!g_ready) GTEST_SKIP() << "needs Xvfb, xdotool, xwd and python3-xlib";
        a4test::forget_close();
        a4test::xdo("windowfocus --sync " + g_window + " mousemove --window " + g_window + " 5 5");
        // Dark green is a colour that no menu here draws. Once the window shows it at both points,
        // a later wait for a menu's colour can't be met by what the previous test left behind.
        clear_to_color(screen, 0x004000);
        ASSERT_TRUE(a4test::drive(g_window, "wait 320,200,004000 wait 600,400,004000")) << "the last menu is still shown";
        // Cleared last, so that keys left over from an earlier test don't answer the next menu.
        clear_keybuf();
    }
    void TearDown() override { a4test::forget_close(); }
};

// item1 is missing, so counting stops at 1 and item2 is not loaded although its section exists.
TEST_F(Menu, Loader_CountsItemsUpToTheFirstGap) {
    const std::string path = write_menu("gap.cfg", "[m]\nitem0=a\nitem2=c\n[m.a]\nx=1\n[m.c]\nx=3\n");
    QelMenu *m = qelLoadMenuFromFile(path.c_str(), "m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 1);
    EXPECT_EQ(m->items[0].x, 1);
    EXPECT_EQ(m->selected, 0);
    qelMenuDestroy(m);
    m = qelLoadMenuFromFile(path.c_str(), "other");
    ASSERT_NE(m, nullptr) << "a section without items gives an empty menu";
    EXPECT_EQ(m->count, 0);
    // No driver runs here, so an empty menu has to return by itself instead of waiting for input.
    EXPECT_EQ(qelMenuRun(m, screen), -1);
    ktest::LogCapture log(LOG_DEBUG);
    qelMenuDestroy(m);
    EXPECT_TRUE(log.contains("Free( menu->items ) already done or NULL"));
}

TEST_F(Menu, Loader_ReadsAlignmentsAndIntegers) {
    struct Case {
        const char *lines;
        int x, y, h_align, v_align;
    };
    // Left and top are 0, centre and middle 1, right and bottom 2, whatever the letter case. A
    // word of the other axis, an empty value or a missing line gives 0. Integers are decimal, stop
    // at the first character that doesn't fit (12px is 12, 0x10 is 0) and saturate at the limits
    // of int.
    const Case cases[] = {
        {"x=10\ny=-7\n", 10, -7, 0, 0},
        {"x=99999999999\ny=-99999999999\n", INT_MAX, INT_MIN, 0, 0},
        {"x=12px\ny=0x10\n", 12, 0, 0, 0},
        {"h_align=CENTRE\nv_align=Middle\n", 0, 0, 1, 1},
        {"h_align=center\nv_align=centre\n", 0, 0, 1, 1},
        {"h_align=Right\nv_align=BOTTOM\n", 0, 0, 2, 2},
        {"h_align=bottom\nv_align=right\n", 0, 0, 0, 0},
        {"h_align=\nv_align=top\n", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const std::string path = write_menu("align.cfg", std::string("[m]\nitem0=i\n[m.i]\n") + c.lines);
        QelMenu *m = qelLoadMenuFromFile(path.c_str(), "m");
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->count, 1);
        EXPECT_EQ(m->items[0].x, c.x) << c.lines;
        EXPECT_EQ(m->items[0].y, c.y) << c.lines;
        EXPECT_EQ(m->items[0].h_align, c.h_align) << c.lines;
        EXPECT_EQ(m->items[0].v_align, c.v_align) << c.lines;
        EXPECT_EQ(qelMenuGetItemBitmap(m, 0, 0), nullptr) << "no image";
        qelMenuDestroy(m);
    }
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(qelLoadMenuFromFile(g_dir->file("missing.cfg").c_str(), "m"), nullptr);
    EXPECT_TRUE(log.contains("could not load menu file " + g_dir->file("missing.cfg")));
    EXPECT_EQ(qelLoadMenuFromFile(NULL, "m"), nullptr);
    /* Ill-formed UTF-8 in a section name, on which Allegro's reader never returns: refused. */
    const std::string bad = g_dir->file("bad_utf8.cfg");
    // The section asked for, m, is well formed; the bad bytes stand in another one. The file is
    // refused as a whole, before any section is looked up.
    ktest::write_file(bad, "[menu.s\xf4\x9f\x8d\x8b\x9e\nx=10\n[m]\nitem0=start\n");
    EXPECT_EQ(qelLoadMenuFromFile(bad.c_str(), "m"), nullptr);
    EXPECT_TRUE(log.contains("could not load menu file " + bad + ": it is not UTF-8 text")) << log.text();
}

TEST_F(Menu, ItemRectangles_FollowAlignmentAndTheBackgroundsScale) {
    struct Case {
        const char *bg;
        int target_w, target_h;
        const char *align;
        QEL_RECT want;
    };
    // The position is scaled by target over background, then the scaled picture is aligned on it.
    // In the last case 320 by 200 on 640 by 400 doubles all: (100, 80) becomes (200, 160), the
    // picture 80 by 40, and right and bottom alignment give (120, 120). Without a background
    // nothing is scaled: 100 - 40 is 60.
    const Case cases[] = {
        {NULL, 640, 480, "h_align=right\nv_align=bottom\n", {60, 60, 40, 20}},
        {NULL, 640, 480, "h_align=right\nv_align=top\n", {60, 80, 40, 20}},
        {NULL, 640, 480, "h_align=centre\nv_align=centre\n", {80, 70, 40, 20}},
        {NULL, 640, 480, "", {100, 80, 40, 20}},
        {"bg320.png", 640, 400, "h_align=right\nv_align=bottom\n", {120, 120, 80, 40}},
    };
    for (const Case &c : cases) {
        std::string text = "[m]\n";
        if (c.bg) text += "bg=" + g_dir->file(c.bg) + "\n";
        text += "item0=i\n[m.i]\nx=100\ny=80\nimage=" + g_dir->file("item.png") + "\n" + c.align;
        QelMenu *m = qelLoadMenuFromFile(write_menu("rect.cfg", text).c_str(), "m");
        ASSERT_NE(m, nullptr);
        BITMAP *target = create_bitmap(c.target_w, c.target_h);
        const QEL_RECT r = _qel_item_rect(m, 0, target);
        EXPECT_FLOAT_EQ(r.x, c.want.x) << c.align;
        EXPECT_FLOAT_EQ(r.y, c.want.y) << c.align;
        EXPECT_FLOAT_EQ(r.w, c.want.w) << c.align;
        EXPECT_FLOAT_EQ(r.h, c.want.h) << c.align;
        EXPECT_EQ(_qel_hit(m, target, c.want.x, c.want.y), 0);
        // Rectangles are half open: half a pixel inside the far corner still hits, while x + w
        // itself already misses.
        EXPECT_EQ(_qel_hit(m, target, c.want.x + c.want.w - 0.5f, c.want.y + c.want.h - 0.5f), 0);
        EXPECT_EQ(_qel_hit(m, target, c.want.x + c.want.w, c.want.y), -1) << "the right edge is outside";
        EXPECT_EQ(_qel_hit(m, target, c.want.x, c.want.y - 0.5f), -1);
        destroy_bitmap(target);
        qelMenuDestroy(m);
    }
}

// The three pixels cover a plain raise, the mask colour and clamping with alpha: 100 becomes 135,
// 200 would be 270 and stops at 255, and 40 becomes 54. The tolerance of 1 leaves room for
// rounding.
TEST_F(Menu, Highlight_RaisesColoursBy35PercentAndKeepsAlpha) {
    BITMAP *b = create_bitmap(3, 1);
    putpixel(b, 0, 0, makecol(100, 100, 100));
    putpixel(b, 1, 0, A4_MASK_COLOR);
    putpixel(b, 2, 0, makeacol(200, 40, 0, 128));
    ASSERT_EQ(save_bitmap(g_dir->file("three.png").c_str(), b, NULL), 0);
    destroy_bitmap(b);
    QelMenu *m = qelLoadMenuFromFile(
        write_menu("hl.cfg", "[m]\nitem0=i\n[m.i]\nimage=" + g_dir->file("three.png") + "\n").c_str(), "m");
    ASSERT_NE(m, nullptr);
    BITMAP *image = qelMenuGetItemBitmap(m, 0, 0), *lit = qelMenuGetItemBitmap(m, 0, 1);
    ASSERT_TRUE(image && lit && image != lit);
    EXPECT_EQ(getpixel(image, 0, 0), makecol(100, 100, 100));
    EXPECT_NEAR(getr(getpixel(lit, 0, 0)), 135, 1);
    EXPECT_EQ(getpixel(lit, 1, 0), A4_MASK_COLOR) << "magenta stays the mask colour";
    const int p = getpixel(lit, 2, 0);
    EXPECT_NEAR(getr(p), 255, 1);
    EXPECT_NEAR(getg(p), 54, 1);
    EXPECT_EQ(geta(p), 128);
    // An index past the end or below zero gives NULL for either picture, not a read outside the
    // items.
    EXPECT_EQ(qelMenuGetItemBitmap(m, 1, 0), nullptr);
    EXPECT_EQ(qelMenuGetItemBitmap(m, -1, 1), nullptr);
    qelMenuDestroy(m);
}

TEST_F(Menu, Run_AnswersKeysPointerClicksAndClose) {
    QelMenu *m = qelLoadMenuFromFile(write_menu("three.cfg", three_items("", "grey.png", 320, 100, 100)).c_str(), "main");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->count, 3);
    struct Case {
        const char *name;
        const char *steps;
        int want;
        bool enter_held;
    };
    // Every case starts on item 0, so Up wraps to 2 and three Downs come back to 0. The click at y
    // 150 falls between item 0, which ends at 119, and item 1, which starts at 180; it must not
    // answer, so the Enter after it returns 0.
    const Case cases[] = {
        {"Down, Enter", "key Down key Return", 1, false},
        {"Up on item 0", "key Up key Return", 2, false},
        {"Down thrice wraps", "key Down key Down key Down key Return", 0, false},
        {"Escape", "key Escape", -1, false},
        {"Space", "key space", 0, false},
        {"keypad Enter", "key KP_Enter", 0, false},
        {"pointer on item 2", "move 320,300 gone 320,300,646464 key Return", 2, false},
        {"click between items", "move 320,150 sleep 0.2 click 1 sleep 0.3 key Return", 0, false},
        {"click on item 1", "move 330,205 sleep 0.2 click 1", 1, false},
        {"close", "close", -1, false},
        {"Enter held as it opens", "sleep 0.5 keyup Return wait 320,200,646464 key Down key Return", 1, true},
    };
    for (const Case &c : cases) {
        // The same menu serves all cases and a run starts from its selected item, so the previous
        // answer must be undone.
        m->selected = 0;
        a4test::xdo("mousemove --window " + g_window + " 5 5");
        clear_to_color(screen, 0x004000);
        ASSERT_TRUE(a4test::drive(g_window, "wait 320,200,004000")) << c.name << ": the last menu is still shown";
        // The key has to be down before the menu opens. If the held Enter counted as a press the
        // run would return 0; the wanted 1 needs its release, then Down and a fresh Enter.
        if (c.enter_held) {
            ASSERT_TRUE(a4test::hold_key("Return", ALLEGRO_KEY_ENTER)) << c.name << ": waited for Enter to be held";
        }
        /* A menu opened with Enter held waits for its release before it draws. */
        a4test::Driver driver(g_window, (c.enter_held ? std::string() : "wait 320,200,646464 ") + c.steps);
        // This call blocks until the menu is answered, which is why the driver is started before
        // it and joined after it.
        const int got = qelMenuRun(m, screen);
        EXPECT_EQ(driver.join(), 0) << c.name << ": " << driver.output();
        EXPECT_EQ(got, c.want) << c.name;
        // The close case would otherwise leave its request behind for the next run to find.
        a4test::forget_close();
    }
    qelMenuDestroy(m);
}

TEST_F(Menu, Run_MapsThePointerThroughTheStretchOfASmallerTarget) {
    /* A 160 by 120 background on a 320 by 240 target shown on the 640 by 480 screen: item 2, at
       (80, 75) of the background, is at (320, 300) on the screen. */
    QelMenu *m = qelLoadMenuFromFile(write_menu("small.cfg", three_items("bg.png", "small.png", 80, 25, 25)).c_str(), "main");
    ASSERT_NE(m, nullptr);
    BITMAP *target = create_bitmap(320, 240);
    // Two stretches of 2 multiply to 4, so item 1 at (80, 50) shows at (320, 200), the first point
    // waited for. The second, (600, 400), shows only background, so the click comes after both
    // have reached the window.
    a4test::Driver driver(g_window, "wait 320,200,646464 wait 600,400,203040 move 320,300 sleep 0.2 click 1");
    EXPECT_EQ(qelMenuRun(m, target), 2);
    EXPECT_EQ(driver.join(), 0) << driver.output();
    EXPECT_EQ(m->selected, 2);
    destroy_bitmap(target);
    qelMenuDestroy(m);
}

// Items without a picture offer nothing to point at: the click at item 0's own position is
// ignored, and Down and Enter then return 1.
TEST_F(Menu, Run_WithoutPicturesOnlyTheKeyboardLeaves) {
    QelMenu *m = qelLoadMenuFromFile(
        write_menu("bare.cfg", "[m]\nitem0=a\nitem1=b\n[m.a]\nx=320\ny=200\n[m.b]\nx=320\ny=300\n").c_str(), "m");
    ASSERT_NE(m, nullptr);
    // SetUp left this point dark green, so black there shows that the menu has drawn its first
    // frame.
    a4test::Driver driver(g_window, "wait 600,400,000000 move 320,200 sleep 0.2 click 1 sleep 0.3 key Down key Return");
    EXPECT_EQ(qelMenuRun(m, screen), 1);
    EXPECT_EQ(driver.join(), 0) << driver.output();
    qelMenuDestroy(m);
}

}  // namespace
