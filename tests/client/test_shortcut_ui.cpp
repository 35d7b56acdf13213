/* The key-binding window (the key names need the keyboard layer, so a display connection): six tabs for a player and seven for a moderator, the
   twenty actions of UI Panels scrolled by the scrollbar and the wheel, a capture that waits past
   the modifier keys, reports a key in use and goes on, takes a Ctrl variant of a used key, is
   cancelled by Escape; Escape then saves and closes, Restore Defaults restores every group, and
   the saved file as a separate python3 reader reads it; every rebuild leaves one window. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "k_gui_events.h"
#include "k_log.h"
#include "key_commands.h"
#include "key_names.h"
#include "settings_test_util.h"
#include "shortcut_ui.h"
#include "window_test_util.h"

namespace {

// Drives the window with hand-built events passed straight to shortcut_ui_process_event, while
// wintest clicks go through the toolkit. Tab, Restore Defaults and close clicks take effect at the
// window's next event, so tests call idle() after them; a rebind click starts the capture at once.
// Bindings are checked in table_, the rows in ui_ and the result on disk through saved_file().
class ShortcutUi : public SettingsWindowTest {
protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        ASSERT_EQ(::mkdir(dir_.file("config").c_str(), 0755), 0);
        shortcut_manager_init(&table_);
        shortcut_ui_init(&ui_, gui_, &table_);
    }
    void TearDown() override {
        // Freed before the base fixture's TearDown, because ui_ was initialised with the base's
        // gui_. One test frees ui_ itself, so this call must also work as a second one.
        shortcut_ui_free(&ui_);
        SettingsWindowTest::TearDown();
    }
    // Returns 1 when the window took the event and 0 when it left it for others. Passing
    // ALLEGRO_EVENT_KEY_UP as the type checks releases.
    int key(int keycode, int mods = 0, int type = ALLEGRO_EVENT_KEY_DOWN) {
        ALLEGRO_EVENT ev{};
        ev.type = static_cast<ALLEGRO_EVENT_TYPE>(type);
        ev.keyboard.keycode = keycode;
        ev.keyboard.modifiers = static_cast<unsigned>(mods);
        return shortcut_ui_process_event(&ui_, &ev);
    }
    // A timer event carries no input; it gives the window a turn to act on a click the toolkit has
    // already recorded.
    int idle() {
        ALLEGRO_EVENT ev{};
        ev.type = ALLEGRO_EVENT_TIMER;
        return shortcut_ui_process_event(&ui_, &ev);
    }
    // A positive dz moves the list up, so dz 1 takes scroll 6 to 5. The result is the shortcut
    // window's answer alone; the toolkit's is dropped.
    int wheel(int dz, float x, float y) {
        ALLEGRO_EVENT ev{};
        ev.type = ALLEGRO_EVENT_MOUSE_AXES;
        ev.mouse.dz = dz;
        ev.mouse.x = static_cast<int>(x);
        ev.mouse.y = static_cast<int>(y);
        ALLEGRO_EVENT copy = ev; /* as the game routes it: the toolkit first */
        k_gui_process_event(gui_, &copy);
        return shortcut_ui_process_event(&ui_, &ev);
    }
    int tabs() {
        int n = 0;
        // A tab that is not built has a negative id, so each comparison adds 1 just for the tabs
        // present.
        for (int id : ui_.tab_buttons) n += id >= 0;
        return n;
    }
    /* The row showing the action, -1 when it is not shown. */
    int row_of(int action) {
        for (int j = 0; j < SHORTCUT_UI_ROWS; ++j)
            if (ui_.row_action[j] == action) return j;
        return -1;
    }
    // An action scrolled out of view gives an empty string, which differs from the "unbound" shown
    // for a visible action without a key.
    std::string key_text(int action) {
        const int j = row_of(action);
        return j < 0 ? "" : wintest::text_of(k_gui_get_widget(gui_, ui_.row_key_label[j]));
    }
    void open_group(int group) {
        // Toggling an open window would close it, so this opens it only when needed and can be
        // called again for another tab.
        if (!shortcut_ui_is_open(&ui_)) shortcut_ui_toggle(&ui_);
        wintest::click(gui_, ui_.tab_buttons[group]);
        idle();
        ASSERT_EQ(ui_.group, group);
    }
    void rebind(int action) {
        const int j = row_of(action);
        // Stops here when the action is not on the current tab or is scrolled away, since -1 must
        // not index row_rebind.
        ASSERT_GE(j, 0) << shortcut_manager_action_name(action);
        wintest::click(gui_, ui_.row_rebind[j]);
        ASSERT_EQ(ui_.capturing, 1);
    }
    // Asks the same naming function for the expected text, so the tests do not hard-code key
    // names.
    static std::string name(int keycode) {
        char out[KEY_NAME_SIZE];
        key_display_name(keycode, out, sizeof out);
        return out;
    }
    std::string conflict() { return wintest::text_of(k_gui_get_widget(gui_, ui_.conflict_label)); }
    bool conflict_visible() { return k_gui_get_widget(gui_, ui_.conflict_label)->visible != 0; }
    /* "action key mods" per line as the python reader prints them. */
    std::vector<std::string> saved_file() {
        // Line n describes action n, so tests index the result by action. In "4 17 1", action 4
        // has key code 17 (ALLEGRO_KEY_Q) and modifier mask 1 (Shift).
        std::istringstream in(ktest::run_python_script("client/data/shortcuts_cfg.py", dir_.file(SHORTCUT_FILE_PATH), ""));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // ui_ is given this table's address in SetUp, so a key captured in the window shows up here at
    // once, before anything is saved.
    ShortcutTable table_{};
    ShortcutUiState ui_{};
};

TEST_F(ShortcutUi, APlayerSeesSixTabsAndAModeratorSeven) {
    ktest::LogCapture log(6);
    shortcut_ui_toggle(&ui_);
    ASSERT_EQ(shortcut_ui_is_open(&ui_), 1);
    EXPECT_TRUE(log.contains("shortcut_ui: opened (Movement)"));
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, ui_.window);
    EXPECT_STREQ(w->title, "Shortcuts");
    EXPECT_FLOAT_EQ(w->x, (kDispW - 760) / 2.0f);
    EXPECT_FLOAT_EQ(w->y, (kDispH - 560) / 2.0f);
    EXPECT_EQ(tabs(), 6);
    EXPECT_EQ(ui_.group_action_count, 10);
    EXPECT_EQ(ui_.scrollbar, -1) << "ten actions fit";
    EXPECT_EQ(key_text(SC_MOVE_UP), name(ALLEGRO_KEY_W));
    EXPECT_EQ(key_text(SC_MOVE_UP_LEFT), "unbound");
    shortcut_ui_toggle(&ui_);
    EXPECT_EQ(shortcut_ui_is_open(&ui_), 0);
    // Set while the window is closed, so the next opening has to build the extra tab rather than
    // show the player's six again.
    shortcut_manager_set_moderator(&table_, 1);
    shortcut_ui_toggle(&ui_);
    EXPECT_EQ(tabs(), 7);
    open_group(SCG_MODERATOR);
    EXPECT_EQ(key_text(SC_MOD_PANEL), "Ctrl+" + name(ALLEGRO_KEY_M));
}

/* The actions the world keeps on their own keys are marked on their rows, and a tab showing one
   says what the mark means; the window toggles and the party keys are plain. */
TEST_F(ShortcutUi, ActionsOnFixedKeysAreMarkedAndTheTabSaysWhy) {
    // Combat and Debug each appear with a fixed and a free action, which shows that the mark
    // follows the action and not its tab.
    const struct {
        int group, action;
        bool fixed;
    } cases[] = {{SCG_MOVEMENT, SC_JUMP, true},          {SCG_COMBAT, SC_MELEE_ATTACK, true},
                 {SCG_COMBAT, SC_INVITE_TO_PARTY, false}, {SCG_HOTBAR, SC_HOTBAR_1 + 4, true},
                 {SCG_UI_PANELS, SC_INVENTORY, false},     {SCG_CAMERA, SC_ZOOM_IN, true},
                 {SCG_DEBUG, SC_DEBUG_OVERLAY, false},     {SCG_DEBUG, SC_RELOAD_SPRITES, true}};
    const std::string note = "* Keeps its own key in the world: a new key is saved, not used.";
    for (const auto &c : cases) {
        SCOPED_TRACE(shortcut_manager_action_name(c.action));
        open_group(c.group);
        const int j = row_of(c.action);
        ASSERT_GE(j, 0);
        EXPECT_EQ(wintest::text_of(k_gui_get_widget(gui_, ui_.row_action_label[j])),
                  std::string(shortcut_manager_action_name(c.action)) + (c.fixed ? " *" : ""));
        EXPECT_NE(wintest::label(gui_, ui_.window, note), nullptr) << "every tab holds a fixed action";
        EXPECT_EQ(key_command_fixed(c.action), c.fixed ? 1 : 0);
    }
    // Valid actions run from 0 to SHORTCUT_ACTION_COUNT - 1; the number just outside each end must
    // answer 0.
    EXPECT_EQ(key_command_fixed(-1), 0);
    EXPECT_EQ(key_command_fixed(SHORTCUT_ACTION_COUNT), 0);
}

TEST_F(ShortcutUi, TheTwentyUiPanelActionsScrollByBarAndWheel) {
    open_group(SCG_UI_PANELS);
    EXPECT_EQ(ui_.group_action_count, 20);
    ASSERT_GE(ui_.scrollbar, 0);
    // Crafting is the last of the twenty, at index 19. With 14 rows the unscrolled list shows 0 to
    // 13; at scroll 6 it shows 6 to 19, which puts Crafting on the bottom row and Inventory, index
    // 0, out of view.
    EXPECT_EQ(row_of(SC_CRAFTING), -1);
    wintest::scroll(gui_, ui_.scrollbar, 6);
    idle();
    EXPECT_EQ(ui_.scroll, 6);
    EXPECT_EQ(row_of(SC_CRAFTING), SHORTCUT_UI_ROWS - 1);
    EXPECT_EQ(row_of(SC_INVENTORY), -1);
    wintest::scroll(gui_, ui_.scrollbar, 40);
    idle();
    EXPECT_EQ(ui_.scroll, 6) << "clamped to 20 - 14";
    /* The position is copied: each scroll rebuilds the window, which frees the old one. */
    const float wx = k_gui_get_window(gui_, ui_.window)->x, wy = k_gui_get_window(gui_, ui_.window)->y;
    EXPECT_EQ(wheel(1, wx + 100, wy + 200), 1);
    EXPECT_EQ(ui_.scroll, 5);
    // Ten steps up from scroll 5 would give -5, so this checks the clamp at the top.
    EXPECT_EQ(wheel(10, wx + 100, wy + 200), 1);
    EXPECT_EQ(ui_.scroll, 0);
    EXPECT_EQ(row_of(SC_INVENTORY), 0);
    // The list is at the top and the step is downward, so a wheel event wrongly taken here would
    // show as a scroll of 3.
    EXPECT_EQ(wheel(-3, wx + 100, wy + 20), 0) << "over the tabs: not the list's";
    EXPECT_EQ(ui_.scroll, 0);
    open_group(SCG_COMBAT);
    EXPECT_EQ(ui_.scroll, 0) << "a tab starts at the top";
    EXPECT_EQ(ui_.scrollbar, -1);
}

TEST_F(ShortcutUi, AKeyInUseIsReportedAndTheCaptureGoesOn) {
    open_group(SCG_COMBAT);
    rebind(SC_MELEE_ATTACK);
    EXPECT_EQ(key_text(SC_MELEE_ATTACK), "Press key...");
    ktest::LogCapture log(6);
    EXPECT_EQ(key(ALLEGRO_KEY_LSHIFT, ALLEGRO_KEYMOD_SHIFT), 1) << "the modifier's own key-down";
    EXPECT_EQ(ui_.capturing, 1);
    // Shift+V is the default of Use Mana Potion, so the capture must refuse it and stay open for
    // another key.
    EXPECT_EQ(key(ALLEGRO_KEY_V, ALLEGRO_KEYMOD_SHIFT), 1);
    EXPECT_EQ(ui_.capturing, 1);
    EXPECT_EQ(conflict(), "Key already used by: Use Mana Potion (Shift+" + name(ALLEGRO_KEY_V) + ")");
    EXPECT_TRUE(conflict_visible());
    EXPECT_TRUE(log.contains("shortcut_ui: " + conflict()));
    EXPECT_EQ(table_.bindings[SC_MELEE_ATTACK].key, ALLEGRO_KEY_F) << "nothing changed";
    // The modifiers are part of the binding: Ctrl+V is free although Shift+V is taken. Num Lock is
    // masked out before the compare and the store, leaving 2 for Ctrl.
    EXPECT_EQ(key(ALLEGRO_KEY_V, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_NUMLOCK), 1);
    EXPECT_EQ(ui_.capturing, 0);
    EXPECT_EQ(table_.bindings[SC_MELEE_ATTACK].key, ALLEGRO_KEY_V);
    EXPECT_EQ(table_.bindings[SC_MELEE_ATTACK].mods, 2) << "Num Lock never counts";
    EXPECT_EQ(key_text(SC_MELEE_ATTACK), "Ctrl+" + name(ALLEGRO_KEY_V));
    EXPECT_FALSE(conflict_visible()) << "the rebuilt window drops the report";
}

TEST_F(ShortcutUi, EveryModifierKeyDownIsWaitedPast) {
    for (int k = ALLEGRO_KEY_MODIFIERS; k <= ALLEGRO_KEY_CAPSLOCK; ++k) EXPECT_EQ(shortcut_ui_is_modifier_key(k), 1) << k;
    EXPECT_EQ(shortcut_ui_is_modifier_key(ALLEGRO_KEY_Q), 0);
    // The codes next to either end of the range must count as ordinary keys, which catches an
    // off-by-one in the check.
    EXPECT_EQ(shortcut_ui_is_modifier_key(ALLEGRO_KEY_MODIFIERS - 1), 0);
    EXPECT_EQ(shortcut_ui_is_modifier_key(ALLEGRO_KEY_CAPSLOCK + 1), 0);
    open_group(SCG_MOVEMENT);
    rebind(SC_MOVE_UP_LEFT);
    // Sends the whole modifier range into one capture; had any been accepted, the capture would
    // have ended and the key, still 0 for unbound, would have changed.
    for (int k = ALLEGRO_KEY_MODIFIERS; k <= ALLEGRO_KEY_CAPSLOCK; ++k) key(k);
    EXPECT_EQ(ui_.capturing, 1);
    EXPECT_EQ(table_.bindings[SC_MOVE_UP_LEFT].key, 0);
    key(ALLEGRO_KEY_Q, ALLEGRO_KEYMOD_SHIFT);
    EXPECT_EQ(table_.bindings[SC_MOVE_UP_LEFT].key, ALLEGRO_KEY_Q);
    EXPECT_EQ(table_.bindings[SC_MOVE_UP_LEFT].mods, 1);
    EXPECT_EQ(key_text(SC_MOVE_UP_LEFT), "Shift+" + name(ALLEGRO_KEY_Q));
}

TEST_F(ShortcutUi, EscapeCancelsACaptureThenSavesAndCloses) {
    open_group(SCG_MOVEMENT);
    rebind(SC_JUMP);
    EXPECT_EQ(key(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_EQ(ui_.capturing, 0);
    EXPECT_EQ(shortcut_ui_is_open(&ui_), 1) << "the first Escape only cancels";
    EXPECT_EQ(table_.bindings[SC_JUMP].key, ALLEGRO_KEY_SPACE);
    EXPECT_EQ(key_text(SC_JUMP), name(ALLEGRO_KEY_SPACE));
    rebind(SC_MOVE_UP_LEFT);
    // This completes the capture, so the Escape below meets no capture and closes the window
    // instead of cancelling.
    key(ALLEGRO_KEY_Q, ALLEGRO_KEYMOD_SHIFT);
    EXPECT_EQ(key(ALLEGRO_KEY_Q, 0, ALLEGRO_EVENT_KEY_UP), 1) << "every key event is the window's";
    EXPECT_EQ(key(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_EQ(shortcut_ui_is_open(&ui_), 0);
    EXPECT_EQ(key(ALLEGRO_KEY_W), 0) << "closed: not the window's";
    const auto lines = saved_file();
    ASSERT_EQ(lines.size(), static_cast<size_t>(SHORTCUT_ACTION_COUNT));
    EXPECT_EQ(lines[SC_MOVE_UP_LEFT], "4 17 1");
    // Action 8 still has key code 75, ALLEGRO_KEY_SPACE, with no modifiers: the cancelled capture
    // left nothing to save.
    EXPECT_EQ(lines[SC_JUMP], "8 75 0");
}

TEST_F(ShortcutUi, RestoreDefaultsRestoresEveryGroupAndCloseSaves) {
    // These two are changed directly in the table and belong to tabs other than the one opened, so
    // the restore has to reach beyond the visible rows.
    shortcut_manager_bind(&table_, SC_HOTBAR_1, ALLEGRO_KEY_Z, 0, nullptr);
    shortcut_manager_bind(&table_, SC_ZOOM_IN, ALLEGRO_KEY_X, 2, nullptr);
    open_group(SCG_MOVEMENT);
    rebind(SC_MOVE_UP_LEFT);
    key(ALLEGRO_KEY_Q);
    wintest::click(gui_, ui_.restore_button);
    idle();
    EXPECT_EQ(table_.bindings[SC_HOTBAR_1].key, ALLEGRO_KEY_1);
    EXPECT_EQ(table_.bindings[SC_ZOOM_IN].key, ALLEGRO_KEY_PAD_PLUS);
    EXPECT_EQ(table_.bindings[SC_MOVE_UP_LEFT].key, 0);
    EXPECT_EQ(key_text(SC_MOVE_UP_LEFT), "unbound");
    wintest::click(gui_, ui_.close_button);
    idle();
    EXPECT_EQ(shortcut_ui_is_open(&ui_), 0);
    const auto lines = saved_file();
    ASSERT_EQ(lines.size(), static_cast<size_t>(SHORTCUT_ACTION_COUNT));
    EXPECT_EQ(lines[SC_HOTBAR_1], "17 28 0");
    // An unbound action still gets its line, with key 0, which keeps line numbers equal to action
    // numbers.
    EXPECT_EQ(lines[SC_MOVE_UP_LEFT], "4 0 0");
}

TEST_F(ShortcutUi, RebuildsLeaveOneWindowAtThePlayersPlace) {
    // Counted first because the context may already hold other windows; the checks below compare
    // against this number.
    const int before = window_count();
    shortcut_ui_toggle(&ui_);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, ui_.window);
    w->x = 20;
    w->y = 30;
    for (int g = 0; g < 6; ++g) open_group(g);
    open_group(SCG_UI_PANELS);
    // The pointer position is worked out from the moved window's corner at 20, 30, so it falls on
    // the list; each step scrolls and rebuilds.
    for (int i = 0; i < 5; ++i) wheel(-1, 20 + 100, 30 + 200);
    // Centring on the new size would put the window at (1920 - 760) / 2 = 580 and (1080 - 560) / 2
    // = 260, so finding 20 and 30 proves the place was kept.
    shortcut_ui_set_display_size(&ui_, 1920, 1080);
    EXPECT_EQ(window_count(), before + 1);
    // Looked up again, since the rebuilds freed the window the earlier pointer referred to.
    w = k_gui_get_window(gui_, ui_.window);
    EXPECT_FLOAT_EQ(w->x, 20);
    EXPECT_FLOAT_EQ(w->y, 30);
    shortcut_ui_toggle(&ui_);
    EXPECT_EQ(window_count(), before + 1) << "closed, kept for its place";
    shortcut_ui_toggle(&ui_);
    EXPECT_EQ(window_count(), before + 1);
    shortcut_ui_free(&ui_);
    EXPECT_EQ(window_count(), before);
    // Null state and null event must be answered with 0, the same as an event the window does not
    // want.
    EXPECT_EQ(shortcut_ui_process_event(nullptr, nullptr), 0);
}

}  // namespace
