/* The parts of the GUI context that act on real displays: cursor changes, the native display of a
   frameless detached window following minimise and restore, the native title, and tearing a
   native display down. Needs an X display (CI runs Xvfb); skipped when DISPLAY is not set. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "k_gui.h"
#include "k_gui_detach.h"
#include "k_gui_test_util.h"
#include "k_test_support.h"

namespace {

using kgui_test::g_font;
using kgui_test::have_display;

const auto *const g_env =
    ::testing::AddGlobalTestEnvironment(new kgui_test::AllegroEnvironment(kgui_test::ENV_DISPLAY));

ALLEGRO_DISPLAY *make_display(int w, int h, int flags) {
    const int old_flags = al_get_new_display_flags();
    al_set_new_display_flags(flags);
    ALLEGRO_DISPLAY *d = al_create_display(w, h);
    al_set_new_display_flags(old_flags);
    return d;
}

/* Counts the platform calls and passes them on to Allegro. */
struct Call {
    int system_id;
    ALLEGRO_MOUSE_CURSOR *custom;
    bool ok;
};
std::vector<Call> g_calls;
bool counted_system(ALLEGRO_DISPLAY *d, int id) {
    const bool ok = al_set_system_mouse_cursor(d, static_cast<ALLEGRO_SYSTEM_MOUSE_CURSOR>(id));
    g_calls.push_back({id, nullptr, ok});
    return ok;
}
bool counted_custom(ALLEGRO_DISPLAY *d, ALLEGRO_MOUSE_CURSOR *c) {
    const bool ok = al_set_mouse_cursor(d, c);
    g_calls.push_back({0, c, ok});
    return ok;
}

TEST(GuiDisplay, CursorChangesReachTheDisplayOncePerChange) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    ALLEGRO_DISPLAY *display = make_display(200, 150, ALLEGRO_WINDOWED);
    ASSERT_NE(display, nullptr);
    const int old_format = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *image = al_create_bitmap(16, 16);
    al_set_new_bitmap_flags(old_format);
    ASSERT_NE(image, nullptr);
    ALLEGRO_MOUSE_CURSOR *custom = al_create_mouse_cursor(image, 0, 0);
    ASSERT_NE(custom, nullptr);

    g_calls.clear();
    const K_GUI_CURSOR_PLATFORM counting = {counted_system, counted_custom};
    k_gui_set_cursor_platform(&counting);
    K_GUI_CTX *ctx = k_gui_new_ctx(g_font);
    ASSERT_NE(ctx, nullptr);
    ctx->display = display;
    k_gui_set_cursor(ctx, K_GUI_CURSOR_RESIZE_E, nullptr);
    k_gui_set_cursor(ctx, K_GUI_CURSOR_RESIZE_E, nullptr);
    k_gui_set_cursor(ctx, K_GUI_CURSOR_RESIZE_E, custom);
    k_gui_set_cursor(ctx, K_GUI_CURSOR_RESIZE_E, nullptr);
    k_gui_set_cursor(ctx, K_GUI_CURSOR_DEFAULT, nullptr);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].system_id, K_GUI_CURSOR_RESIZE_E);
    EXPECT_EQ(g_calls[1].custom, custom);
    EXPECT_EQ(g_calls[2].system_id, K_GUI_CURSOR_RESIZE_E);
    EXPECT_EQ(g_calls[3].system_id, K_GUI_CURSOR_DEFAULT);
    for (const Call &c : g_calls) EXPECT_TRUE(c.ok);
    EXPECT_EQ(k_gui_get_cursor(ctx, nullptr), K_GUI_CURSOR_DEFAULT);

    k_gui_destroy_ctx(&ctx);
    k_gui_set_cursor_platform(nullptr);
    al_destroy_mouse_cursor(custom);
    al_destroy_bitmap(image);
    al_destroy_display(display);
}

TEST(GuiDisplay, AFramelessDetachedWindowResizesItsDisplayWhenMinimised) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    ALLEGRO_DISPLAY *native = make_display(400, 300, ALLEGRO_WINDOWED | ALLEGRO_RESIZABLE | ALLEGRO_FRAMELESS);
    ASSERT_NE(native, nullptr);
    K_GUI_CTX *ctx = k_gui_new_ctx(g_font);
    ASSERT_NE(ctx, nullptr);
    const int id = k_gui_add_window(ctx, "detached", 0, 0, 400, 300);
    K_GUI_WINDOW *win = k_gui_get_window(ctx, id);
    win->native_display = native; /* the context owns it from here */
    win->detach_flags = K_GUI_DETACH_FRAMELESS;
    win->was_detached = 1;

    k_gui_window_toggle_minimize(ctx, id);
    EXPECT_EQ(al_get_display_width(native), 400);
    EXPECT_EQ(al_get_display_height(native), 28) << "a minimised frameless window keeps its title bar";
    k_gui_window_restore(ctx, id);
    EXPECT_EQ(al_get_display_height(native), 300);

    /* Maximising a frameless native window asks the window manager; Allegro's X11 request waits
       for an answer that never comes without one (Xvfb runs none), so it is not exercised here.
       A non-frameless detached window is maximised inside its display like an attached one. */
    win->detach_flags = 0;
    ctx->display_w = 640;
    ctx->display_h = 480;
    k_gui_maximize_window(ctx, id);
    EXPECT_FLOAT_EQ(win->w, 640);
    k_gui_maximize_window(ctx, id);

    k_gui_destroy_ctx(&ctx); /* destroys the native display */
    EXPECT_EQ(ctx, nullptr);
}

TEST(GuiDisplay, TheCaptionBecomesTheNativeWindowTitle) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    if (!ktest::have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    ALLEGRO_DISPLAY *native = make_display(120, 80, ALLEGRO_WINDOWED);
    ASSERT_NE(native, nullptr);
    K_GUI_CTX *ctx = k_gui_new_ctx(g_font);
    ASSERT_NE(ctx, nullptr);
    const int id = k_gui_add_window(ctx, "kestova-title-test", 0, 0, 120, 80);
    k_gui_get_window(ctx, id)->native_display = native;
    k_gui_window_set_caption(ctx, id, "kestova-caption-test");

    auto titled = [](const std::string &name) {
        /* The X server has the new name once Allegro's request is flushed; allow it a moment. */
        for (int i = 0; i < 40; i++) {
            if (ktest::run_command("xdotool search --name '^" + name + "$' >/dev/null 2>&1") == 0) return true;
            al_rest(0.05);
        }
        return false;
    };
    EXPECT_TRUE(titled("kestova-caption-test"));
    k_gui_window_set_caption(ctx, id, nullptr); /* no caption: the title again */
    EXPECT_TRUE(titled("kestova-title-test"));
    k_gui_destroy_ctx(&ctx);
}

TEST(GuiDisplay, TearingANativeDisplayDownForgetsItEverywhere) {
    KGUI_SKIP_WITHOUT_DISPLAY();
    ALLEGRO_DISPLAY *main_display = make_display(160, 120, ALLEGRO_WINDOWED);
    ASSERT_NE(main_display, nullptr);
    ALLEGRO_DISPLAY *native = make_display(210, 110, ALLEGRO_WINDOWED);
    ASSERT_NE(native, nullptr);
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    ASSERT_NE(queue, nullptr);
    al_register_event_source(queue, al_get_display_event_source(native));

    K_GUI_CTX *ctx = k_gui_new_ctx(g_font);
    ASSERT_NE(ctx, nullptr);
    ctx->display = main_display;
    ctx->event_queue = queue;
    ctx->last_event_display = native;
    ctx->current_display = native;
    const int id = k_gui_add_window(ctx, "native", 0, 0, 210, 110);
    K_GUI_WINDOW *win = k_gui_get_window(ctx, id);
    win->native_display = native;
    win->native_hidden = 1;
    al_set_window_position(native, 40, 50);
    /* What the toolkit keeps is what Allegro's record holds once the X server's answer is in. */
    ASSERT_TRUE(kgui_test::settled(native, 40, 50)) << "waited for the event thread to see the move";
    int px = 0, py = 0;
    al_get_window_position(native, &px, &py);

    k_gui_window_destroy_native(ctx, win);
    EXPECT_EQ(win->native_display, nullptr);
    EXPECT_EQ(win->native_hidden, 0);
    EXPECT_FLOAT_EQ(win->native_w, 210);
    EXPECT_FLOAT_EQ(win->native_h, 110);
    EXPECT_EQ(win->native_pos_x, px);
    EXPECT_EQ(win->native_pos_y, py);
    EXPECT_EQ(ctx->last_event_display, nullptr);
    EXPECT_EQ(ctx->current_display, nullptr);
    EXPECT_EQ(al_get_target_bitmap(), al_get_backbuffer(main_display));
    k_gui_window_destroy_native(ctx, win); /* nothing left to tear down */

    ctx->event_queue = nullptr;
    k_gui_destroy_ctx(&ctx);
    al_destroy_event_queue(queue);
    al_destroy_display(main_display);
}

}  // namespace
