/* The crafting window without a display, with the package's item and recipe definitions:
   twelve recipes scrolled to the end, a smaller sync that drops the selection, the materials
   counted from the bag, the craft request on the wire, the result line, and rebuilds that keep
   the window count. */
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

std::vector<std::string> twelve() {
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) ids.push_back("r" + std::to_string(i));
    return ids;
}

TEST_F(Windows, TwelveRecipesScrolledToTheEndShowRowsFourToEleven) {
    crafting_ui_toggle(&c_);
    sync(twelve());
    EXPECT_EQ(rows().size(), 8u);
    ASSERT_GE(c_.scrollbar, 0);
    wintest::scroll(gui_, c_.scrollbar, 4);
    event();
    EXPECT_EQ(rows(), (std::vector<std::string>{"r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11"}));
    /* A scroll past the end is held at 12 - 8. */
    c_.scroll_row = 9;
    crafting_ui_build(&c_);
    EXPECT_EQ(c_.scroll_row, 4);
}

TEST_F(Windows, ASyncOfFiveWithRowSevenSelectedClearsTheSelection) {
    crafting_ui_toggle(&c_);
    sync(twelve());
    wintest::scroll(gui_, c_.scrollbar, 4);
    event();
    wintest::click(gui_, c_.row_buttons[3]); /* r7 */
    event();
    EXPECT_EQ(c_.selected, 7);
    EXPECT_TRUE(k_gui_get_widget(gui_, c_.row_buttons[3])->state & 0x04) << "the selected row drawn pressed";
    sync({"a", "b", "a", "", "c", "d", "e"});
    EXPECT_EQ(c_.known.count, 5) << "the repeated and the empty id dropped";
    EXPECT_EQ(c_.selected, -1);
    EXPECT_NE(wintest::label(gui_, c_.window, "Select a recipe"), nullptr);
    EXPECT_EQ(c_.scrollbar, -1);
}

/* The recipes a player knows at the first sync are no news; one that a later sync brings is told,
   by its name (its id without a definition), while the window is closed as well. */
TEST_F(Windows, ARecipeThatALaterSyncBringsIsTold) {
    wintest::Heard heard;
    sync({"brew-minor-mana-potion"});
    EXPECT_TRUE(heard.notices().empty());
    sync({"brew-minor-mana-potion", "brew-minor-health-potion", "odd-recipe"});
    EXPECT_EQ(heard.notices(),
              (std::vector<std::string>{"New recipe: Brew Minor Health Potion", "New recipe: odd-recipe"}));
    sync({"odd-recipe"});
    sync({"odd-recipe"});
    EXPECT_EQ(heard.notices().size(), 2u) << "a recipe forgotten or known again is no news";
}

TEST_F(Windows, MaterialsAreCountedFromTheBag) {
    crafting_ui_toggle(&c_);
    sync({"brew-minor-health-potion", "brew-minor-mana-potion"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"Minor Health Potion", "Minor Mana Potion x2"}));
    inventory_add(&bag_, ITEM_SCROLL, "healing-herb", 1);
    wintest::click(gui_, c_.row_buttons[0]);
    event();
    EXPECT_NE(wintest::label(gui_, c_.window, "Minor Health Potion\nMaterials:\n  1/3  Healing Herb\nRequires level 1"),
              nullptr)
        << ::testing::PrintToString(wintest::label_texts(gui_, c_.window));
    char text[CRAFTING_UI_DETAIL_SIZE];
    crafting_ui_materials_text("brew-minor-mana-potion", nullptr, text, sizeof text);
    EXPECT_STREQ(text, "Minor Mana Potion x2\nMaterials:\n  0/2  Healing Herb\n  0/1  Minor Health Potion\nRequires level 2");
}

TEST_F(Windows, CraftSendsTheRecipeIdOnceAndTheResultShowsWhateverTheReason) {
    crafting_ui_toggle(&c_);
    sync({"brew-minor-health-potion"});
    wintest::click(gui_, c_.row_buttons[0]);
    event();
    ASSERT_GE(c_.craft_button, 0);
    wintest::click(gui_, c_.craft_button);
    event();
    event();
    const std::vector<SentMessage> sent = take_sent(net_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_CRAFT, 1}));
    EXPECT_EQ(sent[0].strs, (std::vector<std::string>{"brew-minor-health-potion"}));
    NETW_MSG *m = arrived({MSG_CRAFT_RESULT, 0, 0}, {"you lack herbs", ""});
    EXPECT_EQ(crafting_ui_handle_result(&c_, m), 1);
    delete_msg(&m);
    event();
    EXPECT_NE(wintest::label(gui_, c_.window, "Can't craft \u2014 check materials"), nullptr);
    EXPECT_EQ(wintest::label(gui_, c_.window, "you lack herbs"), nullptr);
    /* A row click empties the status. */
    wintest::click(gui_, c_.row_buttons[0]);
    event();
    EXPECT_STREQ(c_.status, "");
}

TEST_F(Windows, CraftingRebuildsKeepTheWindowCount) {
    crafting_ui_toggle(&c_);
    sync(twelve());
    const int windows = wintest::window_count(gui_);
    for (int i = 0; i < 4; ++i) {
        wintest::scroll(gui_, c_.scrollbar, i);
        event();
        sync(twelve());
    }
    EXPECT_EQ(wintest::window_count(gui_), windows);
    crafting_ui_toggle(&c_);
    EXPECT_EQ(wintest::window_count(gui_), windows - 1);
}

}  // namespace
