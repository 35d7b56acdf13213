/* The chest loot window without a display, with the package's item definitions: its lines for an
   empty chest, gold, items past the sixteenth and an overflow; its holding of keys and clicks;
   and its close at the next event that is not a key. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrow.h"
#include "chest_loot_ui.h"
#include "clothes.h"
#include "crafting_ui.h"
#include "font_suite.h"
#include "k_gui.h"
#include "k_gui_values.h"
#include "k_network.h"
#include "msg_types.h"
#include "potion.h"
#include "progress_test_util.h"
#include "recipe.h"
#include "scroll.h"
#include "sent_messages_util.h"
#include "weapon.h"
#include "window_test_util.h"

using progresstest::arrived;

namespace {

const std::string kAssets = std::string(KESTOVA_PACKAGE_DIR) + "/assets";
constexpr int kW = 1920, kH = 1080;

class Windows : public BuiltinFontSuite {
public:
    static void SetUpTestSuite() {
        BuiltinFontSuite::SetUpTestSuite();
        weapon_defs_load((kAssets + "/weapons").c_str());
        clothes_defs_load((kAssets + "/clothes").c_str());
        potion_defs_load((kAssets + "/potions").c_str());
        scroll_defs_load((kAssets + "/scrolls").c_str());
        arrow_defs_load((kAssets + "/ammo/arrows").c_str());
        ASSERT_EQ(recipe_defs_load((kAssets + "/recipes").c_str()), 2);
    }
    void SetUp() override {
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(net_, nullptr);
        msg_sequence_reset();
        inventory_init(&bag_);
        crafting_ui_init(&c_, gui_, font_, kW, kH);
        crafting_ui_set_inventory(&c_, &bag_);
        chest_loot_ui_init(&loot_, gui_, font_, kW, kH);
    }
    void TearDown() override {
        crafting_ui_free(&c_);
        chest_loot_ui_free(&loot_);
        k_gui_destroy_ctx(&gui_);
        netw_free_record(&net_);
    }
    void sync(const std::vector<std::string> &ids) {
        NETW_MSG *m = arrived({MSG_CRAFT_SYNC, static_cast<int>(ids.size())}, ids);
        EXPECT_EQ(crafting_ui_handle_sync(&c_, m), 1);
        delete_msg(&m);
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int id : c_.row_buttons)
            if (id >= 0) out.push_back(wintest::text_of(k_gui_get_widget(gui_, id)));
        return out;
    }
    void event() { crafting_ui_process_event(&c_, nullptr, net_); }

    K_GUI_CTX *gui_ = nullptr;
    NETWORK *net_ = nullptr;
    Inventory bag_{};
    CraftingUiState c_{};
    ChestLootUiState loot_{};
};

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
    EXPECT_EQ(labels[17], "Some items dropped on ground (inventory full)");
    /* No ground sprite is loaded: the text stays at x 12. */
    EXPECT_FLOAT_EQ(wintest::label(gui_, loot_.window, "Minor Mana Potion")->x, 12);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, loot_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->flags & K_GUI_WFLAG_FIXED);
    EXPECT_NEAR(w->y + w->h / 2, kH / 2, 0.5) << "fitted and centred on the middle of the display";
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
