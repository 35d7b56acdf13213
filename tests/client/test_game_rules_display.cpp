/* The Shift test read from the keyboard state of a real window on an X server of the program's
   own (skipped without Xvfb or xdotool): either Shift key held by xdotool reads 1, released 0. */
#include <gtest/gtest.h>

#include <string>

#include "game_rules.h"
#include "k_gui_xvfb_test_util.h"

namespace {

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_xvfb::OwnXvfb);

/* Hands the window's events over until a key event of the type arrives (at most 10 s: X may
   deliver late on a busy machine); its key code, or -1 when none came. */
int next_key(kgui_xvfb::Screen &screen, int type) {
    ALLEGRO_TIMEOUT deadline;
    al_init_timeout(&deadline, 10.0);
    ALLEGRO_EVENT ev;
    while (al_wait_for_event_until(screen.queue(), &ev, &deadline))
        if (static_cast<int>(ev.type) == type) return ev.keyboard.keycode;
    return -1;
}

TEST(ShiftKey, EitherShiftHeldReadsOneAndReleasedZero) {
    SKIP_WITHOUT_XVFB();
    kgui_xvfb::Screen screen(320, 200);
    ASSERT_TRUE(screen.ok());
    al_flush_event_queue(screen.queue());
    EXPECT_EQ(shift_key_down(), 0) << "nothing held";
    /* The right Shift by its key code: xdotool presses the keysym Shift_R together with the left
       Shift, which would hide a test that reads only the left one. */
    struct Case {
        const char *xdotool_key;
        int keycode;
    };
    for (const Case &c : {Case{"Shift_L", ALLEGRO_KEY_LSHIFT}, Case{"62", ALLEGRO_KEY_RSHIFT}}) {
        SCOPED_TRACE(c.xdotool_key);
        ASSERT_EQ(kgui_xvfb::Screen::xdo(std::string("keydown ") + c.xdotool_key), 0);
        const int down = next_key(screen, ALLEGRO_EVENT_KEY_DOWN);
        ASSERT_NE(down, -1) << "no key-down within 10 s";
        if (down != c.keycode) {
            kgui_xvfb::Screen::xdo(std::string("keyup ") + c.xdotool_key);
            GTEST_SKIP() << "this X server's key " << c.xdotool_key << " is Allegro's key " << down << ", not "
                         << c.keycode;
        }
        EXPECT_EQ(shift_key_down(), 1);
        ASSERT_EQ(kgui_xvfb::Screen::xdo(std::string("keyup ") + c.xdotool_key), 0);
        ASSERT_EQ(next_key(screen, ALLEGRO_EVENT_KEY_UP), c.keycode) << "the key-up within 10 s";
        EXPECT_EQ(shift_key_down(), 0);
    }
    ASSERT_EQ(kgui_xvfb::Screen::xdo("keydown Control_L"), 0);
    ASSERT_EQ(next_key(screen, ALLEGRO_EVENT_KEY_DOWN), ALLEGRO_KEY_LCTRL) << "the key-down within 10 s";
    EXPECT_EQ(shift_key_down(), 0) << "another modifier is not Shift";
    ASSERT_EQ(kgui_xvfb::Screen::xdo("keyup Control_L"), 0);
    EXPECT_EQ(next_key(screen, ALLEGRO_EVENT_KEY_UP), ALLEGRO_KEY_LCTRL);
}

}  // namespace
