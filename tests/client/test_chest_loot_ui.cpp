/* The chest loot window without a display, with the package's item definitions: its lines for an
   empty chest, gold, items past the sixteenth and an overflow line broken to its column; its
   holding of keys and clicks; and its close at the next event that is not a key. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chest_loot_ui.h"
#include "crafting_fixture.h"
#include "crafting_ui.h"
#include "k_gui.h"
#include "k_gui_values.h"
#include "k_network.h"
#include "msg_types.h"
#include "progress_test_util.h"
#include "sent_messages_util.h"
#include "window_test_util.h"

using progresstest::arrived;

namespace {

using Windows = progresstest::CraftingLootSuite;

ChestLootEntry item(int type, const char *id, int count) {
    ChestLootEntry e{};
    e.type = type;
    snprintf(e.id, sizeof e.id, "%s", id);
    e.count = count;
    return e;
}

TEST_F(Windows, LinesForEmptyGoldItemsAndOverflow) {
    chest_loot_ui_show(&loot_, 0, nullptr, 0, 0);
    EXPECT_EQ(wintest::label_texts(gui_, loot_.window), (std::vector<std::string>{"The chest was empty."}));
    EXPECT_NE(wintest::button(gui_, loot_.window, "OK"), nullptr);
    std::vector<ChestLootEntry> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(item(ITEM_POTION, i % 2 ? "minor-mana-potion" : "unknown-thing", i));
    const int windows = wintest::window_count(gui_);
    chest_loot_ui_show(&loot_, 7, twenty.data(), 20, 1);
    EXPECT_EQ(wintest::window_count(gui_), windows) << "the old window replaced";
    const std::vector<std::string> labels = wintest::label_texts(gui_, loot_.window);
    ASSERT_EQ(labels.size(), 1u + 16u + 1u);
    EXPECT_EQ(labels[0], "Gold: 7");
    EXPECT_EQ(labels[1], "unknown-thing");
    EXPECT_EQ(labels[2], "Minor Mana Potion");
    EXPECT_EQ(labels[3], "unknown-thing  x2");
    EXPECT_EQ(labels[17], "Some items dropped on ground\n(inventory full)") << "broken inside the 308-pixel column";
    /* No ground sprite is loaded: the text stays at x 12. */
    EXPECT_FLOAT_EQ(wintest::label(gui_, loot_.window, "Minor Mana Potion")->x, 12);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, loot_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->flags & K_GUI_WFLAG_FIXED);
    EXPECT_NEAR(w->y + w->h / 2, progresstest::kH / 2, 0.5) << "fitted and centred on the middle of the display";
}

TEST_F(Windows, HoldsKeysAndClicksAndClosesAtTheNextOtherEvent) {
    ChestLootEntry one = item(ITEM_POTION, "minor-mana-potion", 1);
    chest_loot_ui_show(&loot_, 0, &one, 1, 0);
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
    EXPECT_EQ(chest_loot_ui_process_event(&loot_, &ev), 1);
    ev.type = ALLEGRO_EVENT_MOUSE_AXES;
    EXPECT_EQ(chest_loot_ui_process_event(&loot_, &ev), 0);
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    ev.keyboard.keycode = ALLEGRO_KEY_I;
    EXPECT_EQ(chest_loot_ui_process_event(&loot_, &ev), 1);
    EXPECT_EQ(loot_.close_req, 0);
    ev.keyboard.keycode = ALLEGRO_KEY_E;
    EXPECT_EQ(chest_loot_ui_process_event(&loot_, &ev), 1);
    EXPECT_EQ(loot_.visible, 1) << "a key never closes at once";
    ev.type = ALLEGRO_EVENT_TIMER;
    EXPECT_EQ(chest_loot_ui_process_event(&loot_, &ev), 1);
    EXPECT_EQ(loot_.visible, 0);
    EXPECT_EQ(loot_.window, -1);
    EXPECT_EQ(chest_loot_ui_process_event(&loot_, &ev), 0) << "hidden: nothing is held";
    /* OK asks the same close. */
    chest_loot_ui_show(&loot_, 3, nullptr, 0, 0);
    wintest::click(gui_, wintest::button(gui_, loot_.window, "OK"));
    EXPECT_EQ(chest_loot_ui_process_event(&loot_, &ev), 1);
    EXPECT_EQ(loot_.visible, 0);
}

}  // namespace
