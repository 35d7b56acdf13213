/* The game menu without a display: its window and buttons, Enter choosing Exit Game and Escape
   Cancel through the toolkit's key routing, the result taken once, and a second show that changes
   nothing. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exit_confirm_ui.h"
#include "font_suite.h"
#include "k_gui.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_test_support.h"
#include "window_test_util.h"

namespace {

// Drives the menu through its public calls on a toolkit context that has no display. Each test
// starts with the state bound to a new context by exit_confirm_init. A show opens the window, a
// key or a click leaves a result in the state, and exit_confirm_take_result hands that result over
// and closes the window. The tests count the context's windows as well as reading the state, so a
// window left behind would be noticed.
class GameMenu : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ctx_ = k_gui_new_ctx(font_);
        ASSERT_NE(ctx_, nullptr);
        exit_confirm_init(&m_, ctx_);
    }
    // The menu state goes first because it was initialised with this context and its window lives
    // there. The context is destroyed only afterwards.
    void TearDown() override {
        exit_confirm_free(&m_);
        k_gui_destroy_ctx(&ctx_);
    }
    // Sends one key press as the three events Allegro produces for it: down, char and up. A
    // handler listening for either down or char therefore sees the key.
    void key(int keycode) {
        for (int type : {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_EVENT_KEY_UP}) {
            ALLEGRO_EVENT ev{};
            ev.type = type;
            ev.keyboard.keycode = keycode;
            k_gui_process_event(ctx_, &ev);
        }
    }
    K_GUI_CTX *ctx_ = nullptr;
    ExitConfirmState m_{};
};

TEST_F(GameMenu, BuildsTheCentredMenuOnceAndLogsIt) {
    ktest::LogCapture log(6);
    exit_confirm_show(&m_, 1920, 1080);
    ASSERT_GE(m_.window, 0);
    EXPECT_TRUE(log.contains("Escape menu shown"));
    const K_GUI_WINDOW *w = k_gui_get_window(ctx_, m_.window);
    // The window is centred: (1920 - 220) / 2 = 850 and (1080 - 308) / 2 = 386.
    EXPECT_FLOAT_EQ(w->x, 850);
    EXPECT_FLOAT_EQ(w->y, 386);
    EXPECT_FLOAT_EQ(w->w, 220);
    EXPECT_FLOAT_EQ(w->h, 308);
    EXPECT_EQ(w->flags, K_GUI_WFLAG_FIXED);
    EXPECT_EQ(w->z_order, K_GUI_ZORDER_POPUP);
    std::vector<std::string> labels;
    for (K_GUI_WIDGET *b : wintest::widgets(ctx_, m_.window, K_GUI_KIND_BUTTON)) {
        labels.push_back(wintest::text_of(b));
        EXPECT_FLOAT_EQ(b->x, 20);
        // The label has already been pushed, so size() - 1 is this button's index. "Exit Game" is
        // at y 38 and "Cancel", index 5, at 238.
        EXPECT_FLOAT_EQ(b->y, 38 + 40.0f * static_cast<float>(labels.size() - 1));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Exit Game", "Shortcuts", "Sound", "Interface", "Display", "Cancel"}));
    EXPECT_NE(wintest::label(ctx_, m_.window, "Exit game?"), nullptr);
    EXPECT_EQ(k_gui_get_focus(ctx_), -1);
    const int window = m_.window, windows = wintest::window_count(ctx_);
    exit_confirm_show(&m_, 1920, 1080);
    EXPECT_EQ(m_.window, window);
    EXPECT_EQ(wintest::window_count(ctx_), windows);
}

TEST_F(GameMenu, KeysAndButtonsChooseAResultTakenOnce) {
    struct Case {
        int keycode;          /* 0: click the button */
        const char *button;
        int want;
    };
    const Case cases[] = {
        {ALLEGRO_KEY_ENTER, nullptr, GAME_MENU_EXIT},     {ALLEGRO_KEY_ESCAPE, nullptr, GAME_MENU_CANCEL},
        {0, "Shortcuts", GAME_MENU_SHORTCUTS},            {0, "Sound", GAME_MENU_SOUND},
        {0, "Interface", GAME_MENU_INTERFACE},            {0, "Display", GAME_MENU_DISPLAY},
    };
    // Counted before the first show. Coming back to this number after each case proves that the
    // window is removed and not just marked closed.
    const int base = wintest::window_count(ctx_);
    for (const Case &c : cases) {
        exit_confirm_show(&m_, 1280, 720);
        EXPECT_EQ(exit_confirm_take_result(&m_), GAME_MENU_NONE); /* nothing chosen: stays open */
        EXPECT_EQ(exit_confirm_is_open(&m_), 1);
        if (c.keycode) key(c.keycode);
        else wintest::click(ctx_, wintest::button(ctx_, m_.window, c.button));
        EXPECT_EQ(exit_confirm_take_result(&m_), c.want);
        EXPECT_EQ(exit_confirm_is_open(&m_), 0);
        EXPECT_EQ(exit_confirm_take_result(&m_), GAME_MENU_NONE);
        EXPECT_EQ(wintest::window_count(ctx_), base);
    }
    exit_confirm_show(&m_, 1280, 720);
    // The click leaves a result waiting, so the hide that follows must discard it as well as close
    // the window.
    wintest::click(ctx_, wintest::button(ctx_, m_.window, "Sound"));
    exit_confirm_hide(&m_); /* closes without a result */
    EXPECT_EQ(exit_confirm_take_result(&m_), GAME_MENU_NONE);
    EXPECT_EQ(exit_confirm_is_open(nullptr), 0);
}

}  // namespace
