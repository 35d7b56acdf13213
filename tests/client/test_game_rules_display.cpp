/* The Shift test read from the keyboard state of a real window on an X server of the program's
   own (skipped without Xvfb or xdotool): either Shift key held by xdotool reads 1, released 0. */
#include <gtest/gtest.h>

#include <string>

#include "game_rules.h"
#include "k_gui_xvfb_test_util.h"

namespace {

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_xvfb::OwnXvfb);

/* Hands the window's events over until one of the type for the key arrives (at most 10 s: X may
   deliver late on a busy machine); true when it came. */
bool wait_for_key(kgui_xvfb::Screen &screen, int type, int keycode) {
    bool seen = false;
    ALLEGRO_TIMEOUT deadline;
    al_init_timeout(&deadline, 10.0);
    ALLEGRO_EVENT ev;
    while (!seen && al_wait_for_event_until(screen.queue(), &ev, &deadline))
        seen = static_cast<int>(ev.type) == type && ev.keyboard.keycode == keycode;
    return seen;
}

TEST(ShiftKey, EitherShiftHeldReadsOneAndReleasedZero) {
    SKIP_WITHOUT_XVFB();
    kgui_xvfb::Screen screen(320, 200);
    ASSERT_TRUE(screen.ok());
    al_flush_event_queue(screen.queue());
    EXPECT_EQ(shift_key_down(), 0) << "nothing held";
    struct Case {
        const char *x_name;
        int keycode;
    };
    for (const Case &c : {Case{"Shift_L", ALLEGRO_KEY_LSHIFT}, Case{"Shift_R", ALLEGRO_KEY_RSHIFT}}) {
        SCOPED_TRACE(c.x_name);
        ASSERT_EQ(kgui_xvfb::Screen::xdo(std::string("keydown ") + c.x_name), 0);
        ASSERT_TRUE(wait_for_key(screen, ALLEGRO_EVENT_KEY_DOWN, c.keycode)) << "the key-down within 10 s";
        EXPECT_EQ(shift_key_down(), 1);
        ASSERT_EQ(kgui_xvfb::Screen::xdo(std::string("keyup ") + c.x_name), 0);
        ASSERT_TRUE(wait_for_key(screen, ALLEGRO_EVENT_KEY_UP, c.keycode)) << "the key-up within 10 s";
        EXPECT_EQ(shift_key_down(), 0);
    }
    ASSERT_EQ(kgui_xvfb::Screen::xdo("keydown Control_L"), 0);
    ASSERT_TRUE(wait_for_key(screen, ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LCTRL)) << "the key-down within 10 s";
    EXPECT_EQ(shift_key_down(), 0) << "another modifier is not Shift";
    ASSERT_EQ(kgui_xvfb::Screen::xdo("keyup Control_L"), 0);
    EXPECT_TRUE(wait_for_key(screen, ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_LCTRL));
}

}  // namespace
