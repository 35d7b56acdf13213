/* Detached windows under an X server, with xwininfo (x11-utils) as the oracle for the native
   window's size, position and title: detaching with and without a frame, attaching back,
   closing, tearing down and reopening in the same place, icons, lookups, removal, and maximising
   under a window manager (openbox, in an X server of the test's own). Needs DISPLAY (CI runs
   Xvfb); skipped without it. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "k_gui.h"
#include "k_gui_detach.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

using kgui_test::g_font;
using kgui_test::have_display;

// The pointer matters less than its initialiser, which registers the environment during static
// initialisation, before the tests run. GoogleTest takes ownership of the object, so nothing here
// deletes it.
const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_DISPLAY));

/* A context with an event queue, both released at the end of the test. */
struct Fixture {
    K_GUI_CTX *ctx = k_gui_new_ctx(g_font);
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    // k_gui_window_detach refuses to work without a queue, so the context gets one before the test
    // body runs.
    Fixture() { k_gui_set_event_queue(ctx, queue); }
    // The context goes first because it still holds the queue pointer and may own native displays;
    // destroying the queue first would leave it with a dangling pointer during its own teardown.
    ~Fixture() {
        k_gui_destroy_ctx(&ctx);
        al_destroy_event_queue(queue);
    }
};

// One reading of xwininfo's output. Position is in screen coordinates, and a default-constructed
// value (found false, zeros) means that no window had the name.
struct XWindow {
    bool found = false;
    int x = 0, y = 0, w = 0, h = 0;
};

/* What the X server says of the window with this exact name, waiting up to 3 s for it to
   appear (or, with gone, to disappear) and for its geometry to settle on want_w x want_h when
   those are given. */
XWindow xwininfo(const std::string &name, bool gone = false, int want_w = 0, int want_h = 0) {
    // Declared outside the loop so that the last reading survives a timeout. The caller then gets
    // what was really there and its own assertion fails with those numbers, which is why tests
    // check w and h as well as found.
    XWindow info;
    /* Up to 10 s: on a loaded machine a window manager can take seconds to map or resize. */
    for (int attempt = 0; attempt < 200; attempt++) {
        std::string out;
        // Start each attempt from zero, or the geometry of a window that has since vanished would
        // be carried into the result.
        info = XWindow{};
        // A non-zero exit is how a missing window shows, so it leaves found false and is not
        // treated as an error. The name sits between single quotes in a shell command and must not
        // contain one itself.
        if (ktest::run_command("xwininfo -name '" + name + "' 2>/dev/null", &out) == 0) {
            std::istringstream lines(out);
            std::string line;
            while (std::getline(lines, line)) {
                // Leaves the field alone when the key is not on this line, so four calls per line
                // can share one pass over the output. atoi skips the blanks after the key: "
                // Width: 400" gives 400. The match is case-sensitive, so "Border width:" is not
                // taken for "Width:".
                auto value = [&](const char *key, int *field) {
                    const size_t at = line.find(key);
                    if (at != std::string::npos) *field = atoi(line.c_str() + at + strlen(key));
                };
                value("Absolute upper-left X:", &info.x);
                value("Absolute upper-left Y:", &info.y);
                value("Width:", &info.w);
                value("Height:", &info.h);
            }
            info.found = true;
        }
        // A want_w of 0 switches the size test off altogether, want_h included. Waiting for a
        // window to go relies on this, since a missing window reads as 0 x 0.
        const bool settled = want_w == 0 || (info.w == want_w && info.h == want_h);
        // found != gone covers both directions: found with gone false, or not found with gone
        // true. A window that exists but still has its old size keeps the loop going.
        if (info.found != gone && settled) return info;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return info;
}

// A refused detach must report the reason and leave the window as it was: same rectangle, no
// native display, and was_detached still 0, so that a later open does not take it for a detached
// one.
TEST(GuiDetach, WithoutAnEventQueueNothingChanges) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    // Built by hand, because Fixture would set the very queue whose absence is under test.
    K_GUI_CTX *ctx = k_gui_new_ctx(g_font);
    const int id = k_gui_add_window(ctx, "no-queue", 10, 20, 400, 300);
    {
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(k_gui_window_detach(ctx, id, 0), -1);
        EXPECT_TRUE(log.contains("k_gui_window_detach: no event queue set, call k_gui_set_event_queue first"));
        // No queue is set here either, yet the message expected is the one about the id.
        EXPECT_EQ(k_gui_window_detach(ctx, 77, 0), -1);
        EXPECT_TRUE(log.contains("k_gui_window_detach: no window with id 77"));
        EXPECT_EQ(k_gui_window_attach(ctx, 77), -1);
        EXPECT_TRUE(log.contains("k_gui_window_attach: no window with id 77"));
    }
    const K_GUI_WINDOW *win = k_gui_get_window(ctx, id);
    EXPECT_EQ(win->native_display, nullptr);
    EXPECT_EQ(win->was_detached, 0);
    EXPECT_EQ(win->x, 10);
    EXPECT_EQ(win->h, 300);
    EXPECT_EQ(k_gui_get_event_queue(ctx), nullptr);
    k_gui_destroy_ctx(&ctx);
}

// With a frame, the window manager draws the title, so the toolkit's own bar is dropped and its
// height taken off: 300 - 28 = 272. Attaching must undo the rectangle, the flag and the widget
// fractions together, or the window would come back shorter or without its bar.
TEST(GuiDetach, FramedDetachLosesTheTitleBarAndAttachPutsItBack) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    Fixture f;
    const int id = k_gui_add_window(f.ctx, "kgui-framed", 30, 40, 400, 300);
    const int btn = k_gui_add_button(f.ctx, id, "b", 40, 68, 100, 34, 0, nullptr, nullptr);
    K_GUI_WINDOW *win = k_gui_get_window(f.ctx, id);
    // Set on the window itself so that the expected 272 does not depend on the style's default
    // height.
    win->titlebar_h = 28;
    k_gui_window_set_flags(f.ctx, id, K_GUI_WFLAG_CLOSE_BUTTON);
    ASSERT_EQ(k_gui_window_detach(f.ctx, id, 0), 0);

    // The size is passed in so that the call waits for it; the window can be mapped before its
    // final geometry is in place.
    const XWindow x = xwininfo("kgui-framed", false, 400, 272);
    ASSERT_TRUE(x.found);
    EXPECT_EQ(x.w, 400);
    EXPECT_EQ(x.h, 272);
    EXPECT_EQ(k_gui_window_is_detached(f.ctx, id), 1);
    EXPECT_EQ(k_gui_count_detached(f.ctx), 1);
    ALLEGRO_DISPLAY *display = k_gui_window_get_display(f.ctx, id);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(k_gui_window_from_display(f.ctx, display), id);
    // Once detached, the window fills its own display, so its position is the origin of that
    // display and no longer its place on the canvas (30, 40).
    EXPECT_EQ(win->x, 0);
    EXPECT_EQ(win->y, 0);
    EXPECT_EQ(win->w, 400);
    EXPECT_EQ(win->h, 272);
    // The flag for the hidden title bar is added to the caller's flags, not put in their place, so
    // attaching can remove it and leave the close button.
    EXPECT_EQ(win->flags, K_GUI_WFLAG_CLOSE_BUTTON | K_GUI_WFLAG_NO_TITLEBAR);
    EXPECT_EQ(win->state, K_GUI_WSTATE_OPEN);
    // norm_y is the button's y as a fraction of the current window height, so it has to be
    // recomputed when the height changes: 68 / 272 = 0.25 detached, 68 / 300 = 0.227 after
    // attaching.
    EXPECT_FLOAT_EQ(k_gui_get_widget(f.ctx, btn)->norm_y, 68.0f / 272);

    ASSERT_EQ(k_gui_window_attach(f.ctx, id), 0);
    EXPECT_FALSE(xwininfo("kgui-framed", true).found);
    EXPECT_EQ(win->x, 30);
    EXPECT_EQ(win->y, 40);
    EXPECT_EQ(win->w, 400);
    EXPECT_EQ(win->h, 300);
    EXPECT_EQ(win->flags, K_GUI_WFLAG_CLOSE_BUTTON);
    EXPECT_EQ(win->was_detached, 0);
    EXPECT_EQ(k_gui_count_detached(f.ctx), 0);
    // The old pointer serves as a key here and nothing more: after the attach no window may still
    // answer to it.
    EXPECT_EQ(k_gui_window_from_display(f.ctx, display), -1);
    EXPECT_FLOAT_EQ(k_gui_get_widget(f.ctx, btn)->norm_y, 68.0f / 300);
    EXPECT_EQ(k_gui_window_attach(f.ctx, id), 0); /* attaching an attached window is harmless */
}

// Without a native frame nothing else would show a title, so the toolkit keeps its own bar and the
// native window gets the full 300, not 272.
TEST(GuiDetach, FramelessDetachKeepsTheTitleBarAndTheFullHeight) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    Fixture f;
    const int id = k_gui_add_window(f.ctx, "kgui-frameless", 30, 40, 400, 300);
    K_GUI_WINDOW *win = k_gui_get_window(f.ctx, id);
    win->titlebar_h = 28;
    ASSERT_EQ(k_gui_window_detach(f.ctx, id, K_GUI_DETACH_FRAMELESS), 0);
    const XWindow x = xwininfo("kgui-frameless", false, 400, 300);
    ASSERT_TRUE(x.found);
    EXPECT_EQ(x.w, 400);
    EXPECT_EQ(x.h, 300);
    EXPECT_EQ(win->flags & K_GUI_WFLAG_NO_TITLEBAR, 0);
    EXPECT_EQ(win->h, 300);
    EXPECT_NE(al_get_display_flags(win->native_display) & ALLEGRO_FRAMELESS, 0);

    /* Detaching again only takes the new flags. */
    ALLEGRO_DISPLAY *display = win->native_display;
    EXPECT_EQ(k_gui_window_detach(f.ctx, id, K_GUI_DETACH_FRAMELESS | K_GUI_DETACH_SCALE_WIDGETS), 0);
    // The same pointer shows that the second call kept the existing display instead of creating
    // another. The new flags replace the old ones.
    EXPECT_EQ(win->native_display, display);
    EXPECT_EQ(win->detach_flags, K_GUI_DETACH_FRAMELESS | K_GUI_DETACH_SCALE_WIDGETS);
}

// The native rectangle and the attached one are remembered separately. Closing restores the
// attached one (30, 40, height 300), while reopening goes back to the place and size the user left
// the native window in (210, 160, 380 x 250), not to the 400 x 272 of the first detach.
TEST(GuiDetach, CloseDrawOpenReturnsToTheSamePlaceAndSize) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    Fixture f;
    const int id = k_gui_add_window(f.ctx, "kgui-reopen", 30, 40, 400, 300);
    K_GUI_WINDOW *win = k_gui_get_window(f.ctx, id);
    win->titlebar_h = 28;
    ASSERT_EQ(k_gui_window_detach(f.ctx, id, K_GUI_DETACH_RESIZABLE), 0);
    ASSERT_TRUE(xwininfo("kgui-reopen").found);
    al_set_window_position(win->native_display, 210, 160);
    al_resize_display(win->native_display, 380, 250);
    ASSERT_EQ(xwininfo("kgui-reopen", false, 380, 250).w, 380);
    // The X server's answer above is not enough. Allegro keeps its own record of the position,
    // updated by its event thread, and closing too early could save the old place.
    ASSERT_TRUE(kgui_test::settled(win->native_display, 210, 160, 380, 250)) << "waited for the event thread to see the move";

    // Closing takes two steps. This call marks the native window as hidden; _detached_close_hidden
    // then destroys the display and sets was_detached, which tells the later open to detach again.
    k_gui_close_window(f.ctx, id);
    EXPECT_EQ(win->native_hidden, 1);
    EXPECT_EQ(k_gui_window_is_open(f.ctx, id), 0);
    _detached_close_hidden(f.ctx);
    EXPECT_EQ(win->native_display, nullptr);
    EXPECT_EQ(win->was_detached, 1);
    EXPECT_FALSE(xwininfo("kgui-reopen", true).found);
    EXPECT_EQ(win->x, 30); /* the attached rectangle is back meanwhile */
    EXPECT_EQ(win->h, 300);

    k_gui_open_window(f.ctx, id);
    ASSERT_NE(win->native_display, nullptr);
    const XWindow x = xwininfo("kgui-reopen", false, 380, 250);
    ASSERT_TRUE(x.found);
    EXPECT_EQ(x.x, 210);
    EXPECT_EQ(x.y, 160);
    EXPECT_EQ(x.w, 380);
    EXPECT_EQ(x.h, 250);
    EXPECT_EQ(win->w, 380);
    EXPECT_EQ(win->h, 250);
}

// Creating a display reads Allegro's new-display settings and changes the target bitmap. Detaching
// needs values of its own for these, so it must put the program's back, or the program's next
// display would get the wrong title, flags or place.
TEST(GuiDetach, CaptionNamesTheNativeWindowAndTheProgramsSettingsComeBack) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    Fixture f;
    const int id = k_gui_add_window(f.ctx, "kgui-title", 0, 0, 300, 200);
    k_gui_window_set_caption(f.ctx, id, "kgui-caption");
    al_set_new_window_title("program title");
    const int flags = al_get_new_display_flags();
    al_set_new_window_position(5, 6);
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    ASSERT_EQ(k_gui_window_detach(f.ctx, id, 0), 0);
    // The caption wins over the window's title "kgui-title" when both are present.
    EXPECT_TRUE(xwininfo("kgui-caption").found);
    EXPECT_STREQ(al_get_new_window_title(), "program title");
    EXPECT_EQ(al_get_new_display_flags(), flags);
    int x = 0, y = 0;
    al_get_new_window_position(&x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(al_get_target_bitmap(), target);
    k_gui_window_set_caption(f.ctx, id, "kgui-caption-2");
    EXPECT_TRUE(xwininfo("kgui-caption-2").found);
    // INT_MAX for both is Allegro's default, which leaves the placement to the window manager.
    // Without this, displays created by later tests would open at (5, 6).
    al_set_new_window_position(INT_MAX, INT_MAX);
}

// The refusals come in a fixed order: the count is checked before the detached state, so a count
// of 0 on an attached window reports the count. Once detached, a null array still fails even with
// a valid count.
TEST(GuiDetach, IconsNeedADetachedWindowAndOneIcon) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    Fixture f;
    const int id = k_gui_add_window(f.ctx, "kgui-icons", 0, 0, 200, 200);
    ALLEGRO_BITMAP *icon = al_create_bitmap(16, 16);
    ALLEGRO_BITMAP *icons[2] = {icon, icon};
    {
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(k_gui_window_set_native_icons(f.ctx, id, icons, 0), -1);
        EXPECT_TRUE(log.contains("k_gui_window_set_native_icons: num_icons must be >= 1"));
        EXPECT_EQ(k_gui_window_set_native_icons(f.ctx, id, icons, 1), -1);
        EXPECT_TRUE(log.contains("k_gui_window_set_native_icons: window 1 is not detached"));
    }
    ASSERT_EQ(k_gui_window_detach(f.ctx, id, 0), 0);
    EXPECT_EQ(k_gui_window_set_native_icons(f.ctx, id, icons, 1), 0);
    EXPECT_EQ(k_gui_window_set_native_icons(f.ctx, id, icons, 2), 0);
    EXPECT_EQ(k_gui_window_set_native_icons(f.ctx, id, nullptr, 2), -1);
    al_destroy_bitmap(icon);
}

TEST(GuiDetach, LookupsOnForeignDisplaysAndHiddenState) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    Fixture f;
    const int id = k_gui_add_window(f.ctx, "kgui-lookup", 0, 0, 200, 200);
    ALLEGRO_DISPLAY *foreign = al_create_display(100, 100);
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(k_gui_window_from_display(f.ctx, foreign), -1);
    // The window is still attached, so its own native_display is null; a bare pointer comparison
    // would wrongly return its id for a null display.
    EXPECT_EQ(k_gui_window_from_display(f.ctx, nullptr), -1);
    EXPECT_EQ(k_gui_window_is_detached(f.ctx, 99), 0);
    EXPECT_EQ(k_gui_window_get_display(f.ctx, 99), nullptr);
    EXPECT_EQ(k_gui_window_native_is_hidden(f.ctx, id), 0);
    ASSERT_EQ(k_gui_window_detach(f.ctx, id, 0), 0);
    EXPECT_EQ(k_gui_window_native_is_hidden(f.ctx, id), 0);
    // Set by hand to stand for a halted display, which counts as hidden although the window was
    // not closed. It is cleared again before the fixture tears the window down.
    k_gui_get_window(f.ctx, id)->native_halted = 1;
    EXPECT_EQ(k_gui_window_native_is_hidden(f.ctx, id), 1);
    k_gui_get_window(f.ctx, id)->native_halted = 0;
    al_destroy_display(foreign);
}

TEST(GuiDetach, RemovingADetachedWindowClosesItsNativeWindow) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    Fixture f;
    const int id = k_gui_add_window(f.ctx, "kgui-remove", 0, 0, 200, 200);
    ASSERT_EQ(k_gui_window_detach(f.ctx, id, 0), 0);
    ASSERT_TRUE(xwininfo("kgui-remove").found);
    // Makes the context remember the display that is about to be destroyed. Removal must clear
    // this too, or it would be left pointing at freed memory.
    f.ctx->last_event_display = k_gui_window_get_display(f.ctx, id);
    EXPECT_EQ(k_gui_remove_window(f.ctx, id), 0);
    EXPECT_FALSE(xwininfo("kgui-remove", true).found);
    EXPECT_EQ(f.ctx->last_event_display, nullptr);
    EXPECT_EQ(k_gui_count_detached(f.ctx), 0);
}

TEST(GuiDetach, DragBeginRecordsThePointerAndTheNativeWindow) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    if (!ktest::have_program("xdotool")) GTEST_SKIP() << "needs xdotool";
    ASSERT_TRUE(al_install_mouse());
    Fixture f;
    const int id = k_gui_add_window(f.ctx, "kgui-drag", 0, 0, 200, 150);
    ASSERT_EQ(k_gui_window_detach(f.ctx, id, K_GUI_DETACH_FRAMELESS), 0);
    K_GUI_WINDOW *win = k_gui_get_window(f.ctx, id);
    al_set_window_position(win->native_display, 120, 90);
    ASSERT_TRUE(xwininfo("kgui-drag").found);
    ASSERT_EQ(ktest::run_command("xdotool mousemove 333 222"), 0);
    // Waits until Allegro's record holds (120, 90), since a drag started earlier could note the
    // place before the move.
    ASSERT_TRUE(kgui_test::settled(win->native_display, 120, 90)) << "waited for the event thread to see the move";
    // The four recorded values all differ, so a swapped axis or a mix-up of pointer and window
    // would show. They mean something only when drag_native_valid is 1, hence the ASSERT that
    // follows.
    _native_drag_begin(win);
    ASSERT_EQ(win->drag_native_valid, 1);
    EXPECT_EQ(win->drag_cursor_x, 333);
    EXPECT_EQ(win->drag_cursor_y, 222);
    EXPECT_EQ(win->drag_native_x, 120);
    EXPECT_EQ(win->drag_native_y, 90);
    al_uninstall_mouse();
}

/* ------------------------------------------------------------------------------------------ */
/* Maximising needs a window manager: without one Allegro's maximise can block. The test starts
   an X server of its own with openbox and runs its child half there.                          */

const char *const WM_CHILD_ENV = "KGUI_DETACH_WM_CHILD";

// k_gui_maximize_window is a toggle: the first call fills the screen, the second restores 400 x
// 300. The 1024 x 768 expected here is the screen size given to Xvfb in the test below, so the two
// must be changed together.
TEST(GuiDetachUnderWindowManager, FramelessMaximiseFillsTheScreenAndRestores) {
    if (!getenv(WM_CHILD_ENV)) GTEST_SKIP() << "runs inside the X server that the test below starts";
    KGUI_SKIP_WITHOUT_DISPLAY();
    Fixture f;
    const int id = k_gui_add_window(f.ctx, "kgui-maximise", 0, 0, 400, 300);
    ASSERT_EQ(k_gui_window_detach(f.ctx, id, K_GUI_DETACH_FRAMELESS), 0);
    ASSERT_TRUE(xwininfo("kgui-maximise", false, 400, 300).found);
    k_gui_maximize_window(f.ctx, id);
    EXPECT_EQ(k_gui_window_is_maximised(f.ctx, id), 1);
    const XWindow big = xwininfo("kgui-maximise", false, 1024, 768);
    EXPECT_EQ(big.w, 1024);
    EXPECT_EQ(big.h, 768);
    k_gui_maximize_window(f.ctx, id);
    EXPECT_EQ(k_gui_window_is_maximised(f.ctx, id), 0);
    const XWindow back = xwininfo("kgui-maximise", false, 400, 300);
    EXPECT_EQ(back.w, 400);
    EXPECT_EQ(back.h, 300);
}

TEST(GuiDetachUnderWindowManager, RunsTheMaximiseTestUnderOpenbox) {
    if (getenv(WM_CHILD_ENV)) GTEST_SKIP() << "the child half";
    if (!ktest::have_program("Xvfb") || !ktest::have_program("openbox") || !ktest::have_program("xprop"))
        GTEST_SKIP() << "needs Xvfb, openbox and xprop";
    char self[4096];
    // readlink does not terminate the string, so one byte is held back for the null written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    /* Every step is bounded: the X server and the window manager are killed on every path.
       Allegro waits for a new display's map without a bound, so the child starts only once
       openbox manages new windows. */
    const std::string script =
        "f=$(mktemp); exec 3>\"$f\"; Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 & X=$!; "
        "exec 3>&-; i=0; until [ -s \"$f\" ] || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done; "
        "export DISPLAY=:$(cat \"$f\"); rm -f \"$f\"; O=$(bash '" + ktest::test_dir() + "/src/data/openbox_up.sh') || "
        "{ echo 'openbox did not take the screen'; kill $X; wait $X; exit 1; }; " +
        std::string(WM_CHILD_ENV) + "=1 timeout 60 '" + self +
        "' --gtest_filter=GuiDetachUnderWindowManager.FramelessMaximiseFillsTheScreenAndRestores; rc=$?; "
        "kill $O $X 2>/dev/null; wait $O $X 2>/dev/null; exit $rc";
    std::string out;
    const int rc = ktest::run_command("bash -c '" + [&] {
        std::string quoted;
        // The script is itself passed in single quotes and contains some, so each one is written
        // as '\'': close the quotes, add an escaped quote, open them again.
        for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted;
    }() + "' 2>&1", &out);
    EXPECT_EQ(rc, 0) << out;
    // Exit status 0 is not proof enough: a child whose test was skipped also exits with 0, but
    // reports 0 tests passed.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace
