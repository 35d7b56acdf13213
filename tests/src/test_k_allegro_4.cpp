/* The Allegro-4 layer's core without a display: start-up and shutdown, timer slots and the
   timer thread's handling of a stalled callback, text entry on Allegro 5 events, and the message
   boxes' fall-back to standard error. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "k_allegro5.h"
#include "k_allegro_4.h"
#include "k_allegro_4_internal.h"
#include "k_log.h"
#include "k_test_support.h"

namespace {

// Runs the layer with DISPLAY unset, so its calls must either work without a window or fail in a
// defined way. A global environment checks the behaviour before start-up and then starts the layer
// once for all the tests. They share its timer slots, flip setting and run state, so the timer
// tests remove their callbacks, the flip test restores the old value, and the exit test starts the
// layer again for those that follow. Callbacks run outside the test's thread and report through
// atomics or a locked list.
class CoreEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // Must come before allegro_init, or a run from a desktop session would find the user's X
        // server and the failure tests would get a display.
        unsetenv("DISPLAY");
        EXPECT_FALSE(keypressed()) << "nothing is buffered before the layer starts";
        EXPECT_EQ(readkey(), 0) << "readkey does not wait before the layer starts";
        ASSERT_EQ(allegro_init(), 0) << allegro_error;
    }
};
// The initializer of a namespace-scope variable registers the environment before main runs the
// tests; googletest then owns the object and deletes it.
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new CoreEnv);

std::atomic<int> g_ticks[20];
// A timer callback takes no argument, so each index needs a function of its own; the template
// gives twenty distinct addresses, and g_tick_fns[i] counts in g_ticks[i].
template <int N>
void tick() {
    g_ticks[N]++;
}
template <int... N>
std::vector<void (*)(void)> make_ticks(std::integer_sequence<int, N...>) {
    return {tick<N>...};
}
const std::vector<void (*)(void)> g_tick_fns = make_ticks(std::make_integer_sequence<int, 20>{});

TEST(A4Timers, TwentyCallbacks_SixteenFitAndTheRestAreRefused) {
    // Indexes 0 to 15 return 0 and 16 to 19 return -1. The one-minute period keeps the callbacks
    // from running during the test.
    for (int i = 0; i < 20; i++) EXPECT_EQ(install_int(g_tick_fns[i], 60000), i < 16 ? 0 : -1) << i;
    /* Installing one again changes its period only: it stays due a minute from now. */
    EXPECT_EQ(install_int(g_tick_fns[0], 1), 0);
    // At the new period of 1 ms, 300 ms would be ample for a call if the due time had moved as
    // well, so a count of 0 shows that it did not.
    rest(300);
    EXPECT_EQ(g_ticks[0].load(), 0);
    remove_int(g_tick_fns[3]);
    // Callback 17 was refused above, so it can only succeed now through the slot that callback 3
    // gave up.
    EXPECT_EQ(install_int(g_tick_fns[17], 60000), 0) << "a freed slot is taken again";
    // Also passes callbacks that hold no slot, such as 3 and 19; removing those must do no harm,
    // and the table must still accept an install afterwards.
    for (auto fn : g_tick_fns) remove_int(fn);
    EXPECT_EQ(install_int(g_tick_fns[19], 60000), 0);
    remove_int(g_tick_fns[19]);
}

TEST(A4Timers, ArgumentsOutsideTheirRange_AreRefused) {
    EXPECT_EQ(install_int_ex(NULL, 100), -1);
    EXPECT_EQ(install_int_ex(g_tick_fns[0], 0), -1);
    EXPECT_EQ(install_int(g_tick_fns[0], 0), -1);
    /* The tick count of 2,000,000 ms does not fit an int; 1,800,000 ms does. */
    EXPECT_EQ(install_int(g_tick_fns[0], 2000000), -1);
    EXPECT_EQ(install_int(g_tick_fns[0], INT_MAX), -1);
    // At Allegro 4's 1,193 ticks a millisecond this is 2,147,400,000 ticks, just below INT_MAX at
    // 2,147,483,647, while 2,000,000 ms would be 2,386,000,000.
    EXPECT_EQ(install_int(g_tick_fns[0], 1800000), 0);
    remove_int(g_tick_fns[0]);
}

std::mutex g_calls_lock;
std::vector<double> g_calls;
// Records the time of each call and sleeps for a second in the first one only. The sleep is
// outside the lock, so the test can go on reading g_calls during the stall.
void stall_once() {
    bool first;
    {
        std::lock_guard<std::mutex> guard(g_calls_lock);
        first = g_calls.empty();
        g_calls.push_back(al_get_time());
    }
    if (first) al_rest(1.0);
}

TEST(A4Timers, StalledCallback_RunsOnceAfterTheStallNotInABurst) {
    const int period_ms = 10;
    ASSERT_EQ(install_int(stall_once, period_ms), 0);
    // Polls for up to 2000 rounds of 10 ms until 1.3 s after the first call: the 1 s stall and 0.3
    // s of normal running. Success also proves that g_calls is not empty, which the indexing below
    // relies on.
    ASSERT_TRUE([] {
        for (int i = 0; i < 2000; i++) {
            {
                std::lock_guard<std::mutex> guard(g_calls_lock);
                if (!g_calls.empty() && al_get_time() > g_calls[0] + 1.3) return true;
            }
            rest(10);
        }
        return false;
    }());
    remove_int(stall_once);
    rest(50); /* a pass that had already taken the callback finishes */
    std::lock_guard<std::mutex> guard(g_calls_lock);
    const double stall_end = g_calls[0] + 1.0, elapsed = g_calls.back() - g_calls[0];
    int just_after = 0;
    for (double t : g_calls)
        if (t >= stall_end && t < stall_end + 0.05) just_after++;
    // Allows 50 / 10 + 1 = 6 calls in the 50 ms after the stall; making up for the stall would add
    // about 100.
    EXPECT_LE(just_after, 50 / period_ms + 1) << "missed periods were run in a burst";
    // Only an upper bound, as a busy machine may delay calls: 1.3 s at 10 ms allows at most 131.
    EXPECT_LE(static_cast<double>(g_calls.size()), elapsed * 1000 / period_ms + 1);
    EXPECT_GE(g_calls.size(), 2u) << "the callback stopped after the stall";
}

TEST(A4Core, InitAndExit_CanRepeat) {
    // The environment has already started the layer, so this is a second start without an exit
    // between, and it must still report success.
    EXPECT_EQ(allegro_init(), 0);
    EXPECT_NE(font, nullptr);
    allegro_exit();
    EXPECT_EQ(font, nullptr);
    EXPECT_FALSE(keypressed());
    EXPECT_EQ(install_timer(), 0) << "an installer starts the layer again";
    EXPECT_NE(font, nullptr);
    EXPECT_EQ(install_keyboard(), 0);
    EXPECT_EQ(poll_keyboard(), 0);
    EXPECT_EQ(keyboard_needs_poll(), 0);
    EXPECT_EQ(get_color_depth(), 32);
}

TEST(A4Core, WithoutADisplay_GraphicsModesFailWithTheirText) {
    EXPECT_EQ(set_gfx_mode(2, 640, 480, 0, 0), -1);
    EXPECT_STREQ(allegro_error, "could not create a 640x480 display");
    EXPECT_EQ(screen, nullptr);
    EXPECT_EQ(set_gfx_mode(A4_GFX_CLOSE, 0, 0, 0, 0), 0);
    EXPECT_EQ(install_mouse(), -1) << "no mouse without an X server";
    // Neither call returns anything to check; they only have to come back while screen is NULL.
    vsync();
    position_mouse(1, 1);
}

TEST(A4Core, ManualFlip_ChangesOnlyWithTheGuardValue) {
    // The call returns the setting in force after it, so a key that does not match reads the
    // current value without changing it.
    const int was = a4_set_manual_flip(0, 1);
    EXPECT_EQ(a4_set_manual_flip(A4_MANUAL_FLIP_KEY, 1), 1);
    EXPECT_EQ(a4_set_manual_flip(12345, 0), 1) << "a wrong key changes nothing";
    EXPECT_EQ(a4_set_manual_flip(A4_MANUAL_FLIP_KEY, 2), 0) << "only 1 switches it on";
    a4_set_manual_flip(A4_MANUAL_FLIP_KEY, was);
}

TEST(A4Core, ColourDepth_OtherThan32IsLoggedAndIgnored) {
    ktest::LogCapture log(LOG_DEBUG);
    set_color_depth(32);
    EXPECT_FALSE(log.contains("requested"));
    set_color_depth(16);
    EXPECT_TRUE(log.contains("color depth 16 requested, using 32"));
}

TEST(A4Core, SmallHelpers) {
    char buf[4] = {1, 2, 3, 4};
    a4_memset(buf, 7, 3);
    EXPECT_EQ(buf[2], 7);
    // The fourth byte lies just past the three that were filled and shows an overrun.
    EXPECT_EQ(buf[3], 4);
    a4_memset(NULL, 0, 10);
    EXPECT_EQ(ustricmp("Hello", "hELLO"), 0);
    // Holds only when case is folded: by plain byte values 'a' (97) sorts after 'B' (66).
    EXPECT_LT(ustricmp("a", "B"), 0);
}

ALLEGRO_EVENT char_event(int keycode, int unichar) {
    ALLEGRO_EVENT ev;
    // Clears the whole union so that fields not set here, such as the modifiers, are zero and not
    // stack contents.
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_KEY_CHAR;
    ev.keyboard.keycode = keycode;
    ev.keyboard.unichar = unichar;
    return ev;
}

TEST(A4Core, GetKeyboard_AppendsCharactersAndBackspaceRemovesACodePoint) {
    ALLEGRO_USTR *s = al_ustr_new("a\xC3\xA9"); /* "aé" */
    struct Step {
        ALLEGRO_EVENT ev;
        int result;
        const char *after;
    };
    ALLEGRO_EVENT down = char_event(ALLEGRO_KEY_B, 'b');
    down.type = ALLEGRO_EVENT_KEY_DOWN;
    // The steps run in order on one string, each starting from the text the last one left. One
    // backspace removes all three bytes of U+20AC, tab and a key-down event are not taken, and
    // backspace on an empty string is taken but changes nothing.
    const Step steps[] = {
        {char_event(ALLEGRO_KEY_BACKSPACE, 8), TRUE, "a"},
        {char_event(ALLEGRO_KEY_B, 'b'), TRUE, "ab"},
        {char_event(0, 0x20AC), TRUE, "ab\xE2\x82\xAC"},
        {char_event(ALLEGRO_KEY_TAB, 9), FALSE, "ab\xE2\x82\xAC"},
        {down, FALSE, "ab\xE2\x82\xAC"},
        {char_event(ALLEGRO_KEY_BACKSPACE, 8), TRUE, "ab"},
        {char_event(ALLEGRO_KEY_BACKSPACE, 8), TRUE, "a"},
        {char_event(ALLEGRO_KEY_BACKSPACE, 8), TRUE, ""},
        {char_event(ALLEGRO_KEY_BACKSPACE, 8), TRUE, ""},
    };
    for (const Step &st : steps) {
        EXPECT_EQ(get_keyboard(s, st.ev), st.result);
        EXPECT_STREQ(al_cstr(s), st.after);
    }
    al_ustr_free(s);
    EXPECT_EQ(get_keyboard(NULL, char_event(ALLEGRO_KEY_B, 'b')), FALSE);
}

/* Standard error written by body, through a temporary file. */
std::string stderr_of(const std::function<void()> &body) {
    ktest::TempDir dir;
    // Text already buffered must reach the real standard error before descriptor 2 is switched, or
    // it would land in the file.
    fflush(stderr);
    const int saved = dup(2);
    const int fd = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    body();
    // Pushes out what body left in the buffer while descriptor 2 still names the file; only then
    // is the saved one put back.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return ktest::read_file(dir.file("err"));
}

TEST(A4Dialogs, WithoutADisplay_GoToStandardError) {
    int choice = 0;
    // The NULL second line is left out and does not print as an empty line. With nobody to ask,
    // the answer is the first button.
    EXPECT_EQ(stderr_of([&] { choice = alert("first", NULL, "third", "Yes", "No", 'y', 'n'); }), "first\nthird\n");
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(stderr_of([] { allegro_message("%d apples", 3); }), "3 apples\n");
    int opened = -1;
    EXPECT_EQ(stderr_of([&] { opened = a4_open_screen(2, 320, 200, 0, 0, 16, 0, 0, 0); }),
              "Could not set a 320x200 graphics mode: could not create a 320x200 display\n");
    EXPECT_EQ(opened, FALSE);
}

TEST(A4Dialogs, MessageLines_BreakAtLineFeedsAndByWidth) {
    struct Case {
        const char *text;
        std::vector<std::string> want;
    };
    // Each line feed ends a line and adds an empty one, so "a\nb" gives three rows. At 50 pixels
    // six characters of 8 fit, which splits the eight letters into 6 and 2.
    const Case cases[] = {
        {"a\nb", {"a", "", "b"}},
        {"a\n", {"a", ""}},
        {"a\n\nb", {"a", "", "", "b"}},
        {"", {}},
        {"abcdefgh", {"abcdef", "gh"}}, /* 8 pixels a character, 50 pixels wide */
    };
    for (const Case &c : cases) EXPECT_EQ(_a4_message_lines(c.text, 50), c.want) << c.text;

    const std::string long_text(5000, 'x');
    // 72 characters take 576 of the 580 pixels, so 5000 characters need 70 lines: 69 full ones and
    // one of 32.
    const std::vector<std::string> lines = _a4_message_lines(long_text.c_str(), 640 - 60);
    EXPECT_LE(lines.size(), static_cast<size_t>(A4_MESSAGE_MAX_LINES));
    size_t total = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_LE(text_length(font, lines[i].c_str()), 580);
        if (i + 1 < lines.size()) {
            EXPECT_GT(text_length(font, (lines[i] + "x").c_str()), 580) << "a line ends only where the next character would not fit";
        }
        total += lines[i].size();
    }
    EXPECT_EQ(total, long_text.size()) << "every character is on a line";

    // This would need 278 lines, so the result is cut off at the limit.
    const std::string too_long(20000, 'x');
    EXPECT_EQ(_a4_message_lines(too_long.c_str(), 580).size(), static_cast<size_t>(A4_MESSAGE_MAX_LINES));
    // Ten pixels hold one character, and each is two bytes long, so a break counted in bytes would
    // split the UTF-8 sequence.
    const std::vector<std::string> wide = _a4_message_lines("\xC3\xA9\xC3\xA9\xC3\xA9", 10);
    EXPECT_EQ(wide, (std::vector<std::string>{"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"})) << "breaks between code points";
}

}  // namespace
