/* Event processing fed by a real X server: the program starts its own Xvfb (so that no other test
   moves its pointer), xdotool drives the pointer and the keyboard, and Allegro's own event queue
   hands every event to k_gui_process_event. The toolkit's clock reads each event's timestamp, so
   double clicks are judged by when X delivered the presses, not by when this process got round to
   them. Skipped without Xvfb and xdotool. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "k_gui_detach.h"
#include "k_gui_events.h"
#include "k_gui_canvas.h"
#include "k_gui_ops.h"
#include "k_gui_xvfb_test_util.h"
#include "k_test_support.h"

namespace {

using namespace kgui_xvfb;

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new OwnXvfb);

std::vector<int> g_cursor_calls;
bool counted_system_cursor(ALLEGRO_DISPLAY *d, int id) {
    g_cursor_calls.push_back(id);
    return al_set_system_mouse_cursor(d, static_cast<ALLEGRO_SYSTEM_MOUSE_CURSOR>(id));
}

int g_clicks = 0;
void count_click(int, void *) { g_clicks++; }

/* The window every test uses: display (20, 20), 400 x 300, contents from (20, 48). */
int test_window(K_GUI_CTX *ctx) { return k_gui_add_window(ctx, "input", 20, 20, 400, 300); }

TEST(GuiInput, ClickOnAButtonFiresItWithPressAndReleaseConsumed) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    g_clicks = 0;
    k_gui_add_button(s.ctx(), test_window(s.ctx()), "Go", 10, 10, 100, 30, K_GUI_SHAPE_SQUARE, count_click, nullptr);
    const std::vector<Seen> seen = s.drive("mousemove --sync --window " + s.window() + " 80 70 click 1");
    EXPECT_EQ(results_of(seen, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN), std::vector<int>{1});
    EXPECT_EQ(results_of(seen, ALLEGRO_EVENT_MOUSE_BUTTON_UP), std::vector<int>{1});
    EXPECT_EQ(g_clicks, 1);
    /* The same click outside every window is not the GUI's. */
    const std::vector<Seen> outside = s.drive("mousemove --sync --window " + s.window() + " 600 440 click 1");
    EXPECT_EQ(results_of(outside, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN), std::vector<int>{0});
    EXPECT_EQ(results_of(outside, ALLEGRO_EVENT_MOUSE_BUTTON_UP), std::vector<int>{0});
    EXPECT_EQ(g_clicks, 1);
}

TEST(GuiInput, DragsPastTheWindowEdgeTakeASliderToItsEndAndATitleBarByTheDelta) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    const int win = test_window(s.ctx());
    const int slider = k_gui_add_slider(s.ctx(), win, 10, 50, 200, 20, 0, 100, 50, 0, nullptr, nullptr);
    const std::string w = s.window();
    s.drive("mousemove --sync --window " + w + " 130 108 mousedown 1 mousemove --sync --window " + w +
            " 300 110 mousemove --sync --window " + w + " 900 120 mouseup 1");
    EXPECT_EQ(k_gui_slider_get_value(s.ctx(), slider), 100);

    s.drive("mousemove --sync --window " + w + " 200 30 mousedown 1 mousemove --sync --window " + w +
            " 250 50 mousemove --sync --window " + w + " 300 70 mouseup 1");
    const K_GUI_WINDOW *gw = k_gui_get_window(s.ctx(), win);
    EXPECT_EQ(gw->x, 20 + 100);
    EXPECT_EQ(gw->y, 20 + 40);
    EXPECT_EQ(gw->state & K_GUI_WSTATE_MOVING, 0);
}

TEST(GuiInput, TwoClicks100MillisecondsApartAreADoubleClick600ApartAreNot) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    const int b = k_gui_add_button(s.ctx(), test_window(s.ctx()), "Go", 10, 10, 100, 30, K_GUI_SHAPE_SQUARE, nullptr,
                                   nullptr);
    auto double_clicks = [&](const std::vector<Seen> &seen) {
        int n = 0;
        for (const Seen &e : seen) n += e.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && e.double_clicked == b;
        return n;
    };
    s.drive("mousemove --sync --window " + s.window() + " 80 70");
    EXPECT_EQ(double_clicks(s.drive("click --repeat 2 --delay 100 1")), 1);
    s.drive("sleep 0.5");
    EXPECT_EQ(double_clicks(s.drive("click --repeat 2 --delay 600 1")), 0);
}

TEST(GuiInput, TypedTextReachesTheFocusedTextareaAsUtf8) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    if (!ktest::x_bind_chars("\xc3\xa9")) GTEST_SKIP() << "needs python3-xlib to give the X keymap a key for \xc3\xa9";
    const int t = k_gui_add_textarea(s.ctx(), test_window(s.ctx()), 10, 10, 300, 30, 0, 0, nullptr, nullptr);
    k_gui_set_focus(s.ctx(), t);
    const auto typed = [&] { return strcmp(k_gui_textarea_get_text(s.ctx(), t), "h\xc3\xa9llo") == 0; };
    s.drive("type --delay 30 " + quote("h\xc3\xa9llo"), 0.4, typed);
    EXPECT_STREQ(k_gui_textarea_get_text(s.ctx(), t), "h\xc3\xa9llo") << "waited 10 s for the typed text";
}

TEST(GuiInput, HeldReturnFiresAFocusedButtonOnce) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    g_clicks = 0;
    const int b = k_gui_add_button(s.ctx(), test_window(s.ctx()), "Go", 10, 10, 100, 30, K_GUI_SHAPE_SQUARE,
                                   count_click, nullptr);
    k_gui_set_focus(s.ctx(), b);
    const std::vector<Seen> seen = s.drive("keydown Return sleep 1 keyup Return");
    int repeats = 0;
    for (const Seen &e : seen) repeats += e.type == ALLEGRO_EVENT_KEY_CHAR && e.repeat;
    EXPECT_GT(repeats, 0) << "the X server repeats a held key";
    EXPECT_EQ(g_clicks, 1);
}

TEST(GuiInput, ControlCCopiesALabelSelectionToTheXClipboard) {
    SKIP_WITHOUT_XVFB();
    if (!ktest::have_program("xclip")) GTEST_SKIP() << "needs xclip";
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    const int l = k_gui_add_label(s.ctx(), test_window(s.ctx()), "gr\xc3\xbc\xc3\x9f dich", 10, 10, 300, 30,
                                  K_GUI_ALIGN_LEFT);
    auto *lb = static_cast<K_GUI_LABEL_DATA *>(k_gui_get_widget(s.ctx(), l)->data);
    lb->sel_anchor = 2;
    lb->sel_caret = 6;
    s.ctx()->selecting_label = l;
    const std::vector<Seen> seen = s.drive("key ctrl+c");
    std::vector<int> downs;
    for (const Seen &e : seen)
        if (e.type == ALLEGRO_EVENT_KEY_DOWN) downs.push_back(e.result);
    EXPECT_EQ(downs, (std::vector<int>{0, 1})) << "Control itself, then C";
    std::string out;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        ktest::run_command("timeout 10 xclip -o -selection clipboard", &out);
        done = true;
    });
    while (!done) s.pump(0.05); /* the clipboard's owner answers from its own X thread */
    reader.join();
    EXPECT_EQ(out, "\xc3\xbc\xc3\x9f");
}

TEST(GuiInput, ModifierStateAgreesWithAllegrosKeyboardState) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    struct Key {
        const char *name;
        int keycode;
        int bit;
    };
    const Key keys[] = {{"Shift_L", ALLEGRO_KEY_LSHIFT, K_GUI_MOD_LSHIFT},
                        {"Control_R", ALLEGRO_KEY_RCTRL, K_GUI_MOD_RCTRL},
                        {"Alt_L", ALLEGRO_KEY_ALT, K_GUI_MOD_ALT}};
    const char *const runs[] = {"keydown Shift_L",       "keydown Control_R", "keydown Alt_L", "keyup Control_R",
                                "keyup Shift_L",         "keydown Shift_L",   "keyup Alt_L",   "keydown Control_R",
                                "keyup Shift_L keyup Control_R"};
    for (const char *run : runs) {
        s.drive(run, 0.25);
        ALLEGRO_KEYBOARD_STATE state;
        al_get_keyboard_state(&state);
        for (const Key &k : keys)
            EXPECT_EQ((s.ctx()->key_modifiers & k.bit) != 0, al_key_down(&state, k.keycode)) << run << ": " << k.name;
    }
    EXPECT_EQ(s.ctx()->key_modifiers, 0);
}

TEST(GuiInput, MovingOntoAVerticalDividerSetsTheResizeCursorOnce) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    k_gui_add_splitpane(s.ctx(), test_window(s.ctx()), 0, 0, 200, 100, 0, 0.5f, nullptr, nullptr);
    const K_GUI_CURSOR_PLATFORM counting = {counted_system_cursor, nullptr};
    k_gui_set_cursor_platform(&counting);
    g_cursor_calls.clear();
    const std::string w = s.window();
    s.drive("mousemove --sync --window " + w + " 60 90 mousemove --sync --window " + w + " 118 90 mousemove --sync "
            "--window " + w + " 121 92 mousemove --sync --window " + w + " 123 95");
    k_gui_set_cursor_platform(nullptr);
    EXPECT_EQ(g_cursor_calls, std::vector<int>{K_GUI_CURSOR_RESIZE_E});
}

TEST(GuiInput, ADetachedWindowsDisplayEventsAreConsumed) {
    SKIP_WITHOUT_XVFB();
    Screen s(640, 480);
    ASSERT_TRUE(s.ok());
    const int win = k_gui_add_window(s.ctx(), "kgui-input-detached", 50, 50, 300, 200);
    ASSERT_EQ(k_gui_window_detach(s.ctx(), win, K_GUI_DETACH_RESIZABLE), 0);
    ALLEGRO_DISPLAY *native = k_gui_window_get_display(s.ctx(), win);
    ASSERT_NE(native, nullptr);
    std::string out;
    ktest::run_command("timeout 20 xdotool search --sync --name '^kgui-input-detached$' | head -1", &out);
    const std::string nwin = out.substr(0, out.find('\n'));
    ASSERT_FALSE(nwin.empty());
    s.pump(0.3);

    const std::vector<Seen> resized = s.drive("windowsize --sync " + nwin + " 500 400", 0.5, [&] {
        return k_gui_get_window(s.ctx(), win)->w == 500 && k_gui_get_window(s.ctx(), win)->h == 400;
    });
    EXPECT_EQ(results_of(resized, ALLEGRO_EVENT_DISPLAY_RESIZE).empty(), false);
    for (const int r : results_of(resized, ALLEGRO_EVENT_DISPLAY_RESIZE)) EXPECT_EQ(r, 1);
    EXPECT_EQ(k_gui_get_window(s.ctx(), win)->w, 500);
    EXPECT_EQ(k_gui_get_window(s.ctx(), win)->h, 400);

    /* X never halts drawing: the two events are made here, from the real display. */
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.display.source = native;
    ev.type = ALLEGRO_EVENT_DISPLAY_HALT_DRAWING;
    EXPECT_EQ(k_gui_process_event(s.ctx(), &ev), 1);
    EXPECT_EQ(k_gui_window_native_is_hidden(s.ctx(), win), 1);
    ev.type = ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING;
    EXPECT_EQ(k_gui_process_event(s.ctx(), &ev), 1);
    EXPECT_EQ(k_gui_window_native_is_hidden(s.ctx(), win), 0);

    /* The main display's own close request stays the program's. */
    ev.type = ALLEGRO_EVENT_DISPLAY_CLOSE;
    ev.display.source = s.display();
    EXPECT_EQ(k_gui_process_event(s.ctx(), &ev), 0);

    /* A close request comes from a window manager: openbox, for this step only, closes the
       focused window on Alt+F4. */
    if (!ktest::have_program("openbox") || !ktest::have_program("xprop")) GTEST_SKIP() << "needs openbox and xprop";
    const pid_t wm = static_cast<pid_t>(ktest::start_openbox());
    ASSERT_GT(wm, 0) << "openbox did not take the screen";
    /* The window manager takes a moment to manage the windows that were there before it: it
       frames them (and names the frame's extents) one by one. Until it has made one window
       active the root names none, and xdotool's own wait for the activation fails at once: the
       activation is asked for until the root names the detached window. */
    const bool managed = ktest::run_command("timeout 30 sh -c 'until xprop -id " + nwin +
                                            " _NET_FRAME_EXTENTS 2>/dev/null | grep -q =; do sleep 0.05; done'") == 0;
    char active_id[32];
    snprintf(active_id, sizeof active_id, "# 0x%lx$", strtoul(nwin.c_str(), nullptr, 10));
    auto make_active = [&] {
        return ktest::run_command("timeout 30 sh -c 'until xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -q \"" +
                                  std::string(active_id) + "\"; do xdotool windowactivate " + nwin +
                                  " 2>/dev/null; sleep 0.1; done'") == 0;
    };
    const bool active = managed && make_active();
    /* A loaded machine has been seen to lose a press: the window named active, and no close
       request in the pump's 10 s. The press is made again, the window made active first, while
       the window stays open (three presses at most). */
    std::vector<int> closes;
    for (int press = 0; active && press < 3 && k_gui_window_is_open(s.ctx(), win); press++) {
        if (press > 0 && !make_active()) break;
        const std::vector<int> seen = results_of(
            s.drive("key alt+F4", 0.5, [&] { return k_gui_window_is_open(s.ctx(), win) == 0; }), ALLEGRO_EVENT_DISPLAY_CLOSE);
        closes.insert(closes.end(), seen.begin(), seen.end());
    }
    kill(wm, SIGTERM);
    EXPECT_TRUE(managed) << "waited 30 s for openbox to frame the detached window";
    EXPECT_TRUE(active) << "waited 30 s for openbox to make the detached window the active one";
    s.pump(0.3);
    EXPECT_EQ(closes, std::vector<int>{1});
    EXPECT_EQ(k_gui_window_is_open(s.ctx(), win), 0);
    EXPECT_EQ(k_gui_get_window(s.ctx(), win)->native_hidden, 1);
}

}  // namespace
