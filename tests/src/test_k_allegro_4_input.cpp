/* The Allegro-4 layer's keyboard and mouse, fed by a real X server of this program's own: xdotool
   types and moves the pointer, python3-xlib sends the window manager's close request and takes
   the focus away; the layer's input thread turns Allegro's events into key[], the key buffer,
   the mouse variables, mickeys and clicks. Skipped without Xvfb, xdotool, xwd and python3-xlib. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "k_allegro_4.h"
#include "k_allegro_4_internal.h"
#include "k_allegro_4_test_util.h"

namespace {

// Sends input to a real window through outside tools and waits for the layer's variables to
// follow. InputEnv starts the server and opens the window once; g_ready becomes true only at the
// end of that, and without it the fixture skips each test. Input arrives on another thread, so
// tests read the shared variables with a4_load and poll with a4test::eventually instead of
// checking straight after a command. The window, pointer, held keys and buttons are shared by the
// tests, so a test releases what it presses.
bool g_ready = false;
// The window's id as text, pasted into the xdotool commands; empty when no window was found.
std::string g_window;

class InputEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // Without a server this returns with no failure and g_ready still false, so the tests
        // skip. The checks after it are real failures.
        if (!a4test::start_x(1280, 1024, false)) return;
        ASSERT_EQ(install_keyboard(), 0);
        ASSERT_EQ(install_mouse(), 3);
        ASSERT_EQ(set_gfx_mode(2, 640, 480, 0, 0), 0) << allegro_error;
        // The process id keeps the string different from that of another copy of this program
        // running at the same time.
        g_window = a4test::own_window("k-allegro-4-input-" + std::to_string(getpid()));
        g_ready = !g_window.empty();
    }
    void TearDown() override { allegro_exit(); }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new InputEnv);

int held(int code) { return a4_load(key[code]); }

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_ready) GTEST_SKIP() << "needs Xvfb, xdotool, xwd and python3-xlib";
        // The sync option waits until the window has the focus; keys typed before that would go
        // elsewhere. The buffer is emptied after it, so leftovers of an earlier test are gone.
        a4test::xdo("windowfocus --sync " + g_window);
        clear_keybuf();
    }
    /* Every event before it has been handled once the pointer reaches this spot. */
    void settle(int x = 321, int y = 123) {
        // Events arrive in order, so a pointer move sent last marks the end of the keys before it.
        // A failed ASSERT in here leaves only this helper, not the calling test.
        a4test::xdo("mousemove --window " + g_window + " " + std::to_string(x) + " " + std::to_string(y));
        ASSERT_TRUE(a4test::eventually([&] { return a4_load(mouse_x) == x && a4_load(mouse_y) == y; }))
            << "waited for the pointer at " << x << "," << y << "; it is at " << a4_load(mouse_x) << ","
            << a4_load(mouse_y);
        // Parks the pointer elsewhere, because moving it to where it already is makes no event and
        // the next settle() would prove nothing.
        a4test::xdo("mousemove --window " + g_window + " 5 5");
        ASSERT_TRUE(a4test::eventually([&] { return a4_load(mouse_x) == 5 && a4_load(mouse_y) == 5; }))
            << "waited for the pointer at 5,5";
    }
};

// Types 70 keys without reading, then expects the first 64: a full buffer drops new keys, not old
// ones. With ALLEGRO_KEY_A being 1, 'a' reads as 1 * 256 + 97 = 353.
TEST_F(Input, Readkey_GivesCodeTimes256PlusCharacter_AndThe65thKeyIsLost) {
    std::string typed;
    for (int i = 0; i < 70; i++) typed += static_cast<char>('a' + i % 26);
    ASSERT_EQ(a4test::xdo("type --delay 2 " + typed), 0);
    settle();
    for (int i = 0; i < 64; i++) {
        ASSERT_TRUE(keypressed()) << "only " << i << " keys were kept";
        const int c = 'a' + i % 26;
        EXPECT_EQ(readkey(), ((ALLEGRO_KEY_A + c - 'a') << 8) | c) << "key " << i;
    }
    EXPECT_FALSE(keypressed()) << "keys beyond 64 were kept";
}

TEST_F(Input, CharacterAbove255_IsBufferedWithCharacterZero) {
    if (!ktest::x_bind_chars("\xC4\x80")) GTEST_SKIP() << "needs python3-xlib to give the X keymap a key for U+0100";
    // The literal is split because a hex escape would otherwise take the b as another digit.
    ASSERT_EQ(a4test::xdo("type --delay 30 " + a4test::quote("\xC4\x80" "b")), 0); /* U+0100, then b */
    settle();
    ASSERT_TRUE(keypressed());
    const int wide = readkey();
    // 0x100 does not fit the low byte, so the character is 0. The key code is left unchecked, as
    // it depends on the key that was bound.
    EXPECT_EQ(wide & 0xFF, 0) << std::hex << wide;
    ASSERT_TRUE(keypressed());
    EXPECT_EQ(readkey(), (ALLEGRO_KEY_B << 8) | 'b');
}

TEST_F(Input, ReadText_EditsWithBackspaceAndStopsAtTheBufferEnd) {
    struct Case {
        const char *keys; /* xdotool key names */
        int size;
        const char *want;
    };
    // A size of 4 holds three characters and the terminator. In the third case d and e are
    // refused, two backspaces cut abc to a, and x makes ax. Backspace on empty text does nothing,
    // and Return and Tab add nothing.
    const Case cases[] = {
        {"h i BackSpace e y", 16, "hey"},
        {"a b c d e f", 4, "abc"},
        {"a b c d e BackSpace BackSpace x", 4, "ax"},
        {"BackSpace BackSpace a", 8, "a"},
        {"Return a Tab b", 8, "ab"},
    };
    for (const Case &c : cases) {
        clear_keybuf();
        ASSERT_EQ(a4test::xdo(std::string("key --delay 20 ") + c.keys), 0);
        settle();
        char buffer[16] = {0};
        int pos = 0;
        EXPECT_GT(a4_read_text(buffer, &pos, 0, c.size), 0) << c.keys;
        EXPECT_STREQ(buffer, c.want) << c.keys;
        EXPECT_EQ(pos, static_cast<int>(strlen(c.want))) << c.keys;
    }
    EXPECT_EQ(a4_read_text(NULL, NULL, 0, 4), 0);
}

TEST_F(Input, Pointer_SetsPositionMickeysButtonsAndTheClickRecord) {
    a4test::xdo("mousemove --window " + g_window + " 100 50");
    ASSERT_TRUE(a4test::eventually([] { return a4_load(mouse_x) == 100 && a4_load(mouse_y) == 50; }))
        << "waited for the pointer at 100,50";
    // Throws away the movement so far, so that the next reading covers only 100 to 130 and 50 to
    // 70.
    get_mouse_mickeys(NULL, NULL);
    a4test::xdo("mousemove --window " + g_window + " 130 70");
    ASSERT_TRUE(a4test::eventually([] { return a4_load(mouse_x) == 130 && a4_load(mouse_y) == 70; }))
        << "waited for the pointer at 130,70";
    int mx = 0, my = 0;
    get_mouse_mickeys(&mx, &my);
    EXPECT_EQ(mx, 30);
    EXPECT_EQ(my, 20);
    get_mouse_mickeys(&mx, &my);
    EXPECT_EQ(mx, 0) << "the movement is handed out once";

    _a4_clear_click();
    a4test::xdo("mousedown 1");
    // The press is seen before the release is sent; otherwise both could pass between two polls.
    EXPECT_TRUE(a4test::eventually([] { return (a4_load(mouse_b) & 1) != 0; })) << "waited for button 1 down";
    a4test::xdo("mouseup 1 mousedown 3");
    EXPECT_TRUE(a4test::eventually([] { return a4_load(mouse_b) == 2; })) << "X button 3 is the layer's bit 1";
    a4test::xdo("mouseup 3");
    EXPECT_TRUE(a4test::eventually([] { return a4_load(mouse_b) == 0; })) << "waited for every button up";
    int cx = -1, cy = -1;
    ASSERT_TRUE(_a4_take_click(&cx, &cy));
    EXPECT_EQ(cx, 130);
    EXPECT_EQ(cy, 70);
    // Two buttons were pressed since the record was cleared, yet it hands out one click.
    EXPECT_FALSE(_a4_take_click(&cx, &cy)) << "a click is consumed once";

    position_mouse(200, 100);
    EXPECT_EQ(a4_load(mouse_x), 200);
    std::string out;
    ktest::run_command("xdotool getmouselocation --shell", &out);
    // xdotool prints the window under the pointer as a decimal id, so g_window goes through a
    // number to get the same form.
    EXPECT_NE(out.find("WINDOW=" + std::to_string(std::stoul(g_window))), std::string::npos) << out;
}

TEST_F(Input, LosingTheFocus_ClearsKeysAndButtons) {
    a4test::xdo("mousemove --window " + g_window + " 10 10 keydown Shift_L mousedown 1");
    ASSERT_TRUE(a4test::eventually([] { return held(ALLEGRO_KEY_LSHIFT) && (a4_load(mouse_b) & 1); }))
        << "waited for the shift key and the first button to be held";
    a4test::Driver focus(g_window, "unfocus");
    EXPECT_EQ(focus.join(), 0) << focus.output();
    // Neither the key nor the button has been released on the server at this point, so the
    // clearing can only come from losing the focus.
    EXPECT_TRUE(a4test::eventually([] { return !held(ALLEGRO_KEY_LSHIFT) && a4_load(mouse_b) == 0; }))
        << "shift " << held(ALLEGRO_KEY_LSHIFT) << ", buttons " << a4_load(mouse_b);
    // The server still holds both down; without this the next test would begin with shift pressed.
    a4test::xdo("keyup Shift_L mouseup 1");
}

// Atomic because the callback may run on a thread other than the one polling it.
std::atomic<int> g_closes{0};
void count_close(void) { g_closes++; }

TEST_F(Input, CloseRequest_SetsTheFlagAndCallsTheCallback) {
    a4test::forget_close();
    g_closes = 0;
    EXPECT_EQ(set_close_button_callback(count_close), 0);
    /* The driver sends the request again every half second until it is joined: now and then one
       has no effect (see a4test::Driver), and a busy machine made the single one miss the wait. */
    a4test::Driver close(g_window, "close");
    // At least one call, not exactly one, since the request may be repeated before the driver is
    // joined.
    EXPECT_TRUE(a4test::eventually([] { return a4_load(_a4_close_requested) == 1 && g_closes.load() >= 1; }))
        << "waited 30 s for the close request to set the flag and call the callback (" << g_closes.load() << " calls)";
    // Joined before the callback is removed and the flag cleared, so a repeated request cannot set
    // the flag again afterwards.
    EXPECT_EQ(close.join(), 0) << close.output();
    set_close_button_callback(NULL);
    a4test::forget_close();
}

}  // namespace
