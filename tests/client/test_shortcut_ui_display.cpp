/* The key-binding window fed by real key presses: an Allegro window on an X server of the
   program's own (skipped without Xvfb or xdotool; on the shared display another test's window
   could take the keyboard focus between the focus and the keys) takes xdotool's Shift+Q, whose Shift key-down comes first, and Move Up-Left
   is bound to Shift+Q; Shift+V on Melee Attack is reported as Use Mana Potion's and the capture
   goes on; Escape cancels it, a second Escape saves, and python3 reads "4 17 1" from the file. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_xvfb_test_util.h"
#include "k_test_support.h"
#include "shortcut_ui.h"
#include "window_test_util.h"

namespace {

constexpr int kW = 1280, kH = 800;

const auto *const g_env = ::testing::AddGlobalTestEnvironment(new kgui_xvfb::OwnXvfb);

class ShortcutKeys : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_XVFB();
        ASSERT_TRUE(cwd_.ok());
        ASSERT_TRUE(al_install_keyboard());
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
        display_ = al_create_display(kW, kH);
        ASSERT_NE(display_, nullptr);
        title_ = "Kestova Shortcuts " + std::to_string(getpid());
        al_set_window_title(display_, title_.c_str());
        queue_ = al_create_event_queue();
        al_register_event_source(queue_, al_get_keyboard_event_source());
        al_register_event_source(queue_, al_get_display_event_source(display_));
        font_ = al_create_builtin_font();
        gui_ = k_gui_new_ctx(font_);
        k_gui_set_display_size(gui_, kW, kH);
        client_config_defaults(&g_client_config);
        ASSERT_EQ(::mkdir(dir_.file("config").c_str(), 0755), 0);
        shortcut_manager_init(&table_);
        shortcut_ui_init(&ui_, gui_, &table_);
        shortcut_ui_toggle(&ui_);
        ASSERT_EQ(ktest::run_command("timeout 20 xdotool search --sync --name '^" + title_ + "$' | head -1", &win_), 0);
        while (!win_.empty() && win_.back() == '\n') win_.pop_back();
        ASSERT_FALSE(win_.empty());
        ASSERT_EQ(ktest::run_command("xdotool windowfocus --sync " + win_), 0);
    }
    void TearDown() override {
        if (!display_) return;
        shortcut_ui_free(&ui_);
        k_gui_destroy_ctx(&gui_);
        al_destroy_font(font_);
        al_destroy_event_queue(queue_);
        al_destroy_display(display_);
        al_uninstall_keyboard();
    }
    /* Sends the keys with xdotool, then hands every event to the window until the key-up of the
       last key (or 10 s); the key codes of the key-downs seen. */
    std::vector<int> press(const std::string &keys) {
        EXPECT_EQ(ktest::run_command("xdotool key --delay 60 " + keys), 0);
        std::vector<int> downs;
        ALLEGRO_TIMEOUT deadline;
        al_init_timeout(&deadline, 10.0);
        ALLEGRO_EVENT e;
        int ups = 0;
        const int want_ups = static_cast<int>(std::count(keys.begin(), keys.end(), '+')) + 1;
        while (ups < want_ups && al_wait_for_event_until(queue_, &e, &deadline)) {
            if (e.type == ALLEGRO_EVENT_KEY_DOWN) downs.push_back(e.keyboard.keycode);
            if (e.type == ALLEGRO_EVENT_KEY_UP) ++ups;
            shortcut_ui_process_event(&ui_, &e);
        }
        return downs;
    }
    int row_of(int action) {
        for (int j = 0; j < SHORTCUT_UI_ROWS; ++j)
            if (ui_.row_action[j] == action) return j;
        return -1;
    }
    void rebind(int group, int action) {
        wintest::click(gui_, ui_.tab_buttons[group]);
        ALLEGRO_EVENT idle{};
        idle.type = ALLEGRO_EVENT_TIMER;
        shortcut_ui_process_event(&ui_, &idle);
        const int j = row_of(action);
        ASSERT_GE(j, 0);
        wintest::click(gui_, ui_.row_rebind[j]);
        ASSERT_EQ(ui_.capturing, 1);
    }

    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    ALLEGRO_DISPLAY *display_ = nullptr;
    ALLEGRO_EVENT_QUEUE *queue_ = nullptr;
    ALLEGRO_FONT *font_ = nullptr;
    K_GUI_CTX *gui_ = nullptr;
    ShortcutTable table_{};
    ShortcutUiState ui_{};
    std::string title_, win_;
};

TEST_F(ShortcutKeys, ShiftQBindsMoveUpLeftAndShiftVIsReportedInUse) {
    rebind(SCG_MOVEMENT, SC_MOVE_UP_LEFT);
    const std::vector<int> downs = press("shift+q");
    ASSERT_EQ(downs.size(), 2u) << "key-downs seen: " << ::testing::PrintToString(downs);
    EXPECT_EQ(downs[0], ALLEGRO_KEY_LSHIFT) << "the modifier's own key-down comes first";
    EXPECT_EQ(downs[1], ALLEGRO_KEY_Q);
    EXPECT_EQ(ui_.capturing, 0);
    EXPECT_EQ(table_.bindings[SC_MOVE_UP_LEFT].key, ALLEGRO_KEY_Q);
    EXPECT_EQ(table_.bindings[SC_MOVE_UP_LEFT].mods, 1);

    rebind(SCG_COMBAT, SC_MELEE_ATTACK);
    press("shift+v");
    EXPECT_EQ(ui_.capturing, 1);
    EXPECT_EQ(wintest::text_of(k_gui_get_widget(gui_, ui_.conflict_label)),
              std::string("Key already used by: Use Mana Potion (Shift+V)")) << "the name a player reads, not X11's";
    press("Escape");
    EXPECT_EQ(ui_.capturing, 0);
    EXPECT_EQ(shortcut_ui_is_open(&ui_), 1);
    EXPECT_EQ(table_.bindings[SC_MELEE_ATTACK].key, ALLEGRO_KEY_F);
    press("Escape");
    EXPECT_EQ(shortcut_ui_is_open(&ui_), 0);

    std::istringstream rows(ktest::run_python_script("client/data/shortcuts_cfg.py", dir_.file(SHORTCUT_FILE_PATH), ""));
    std::vector<std::string> lines;
    for (std::string l; std::getline(rows, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), static_cast<size_t>(SHORTCUT_ACTION_COUNT));
    EXPECT_EQ(lines[SC_MOVE_UP_LEFT], "4 17 1");
    EXPECT_EQ(lines[SC_MELEE_ATTACK], "10 6 0");
}

}  // namespace
