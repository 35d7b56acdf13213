/* The fixture of the crafting and chest loot window tests: the package's item and recipe
   definitions, a bag, both windows over the toolkit context, and the crafting window's sync, rows
   and send pass. */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrow.h"
#include "chest_loot_ui.h"
#include "clothes.h"
#include "crafting_ui.h"
#include "inventory.h"
#include "msg_types.h"
#include "potion.h"
#include "progress_test_util.h"
#include "recipe.h"
#include "scroll.h"
#include "weapon.h"
#include "window_test_util.h"

namespace progresstest {

const std::string kAssets = std::string(KESTOVA_PACKAGE_DIR) + "/assets";
constexpr int kW = 1920, kH = 1080;

class CraftingLootSuite : public GuiSuite {
public:
    // Hides the base's static function of the same name, so the base must be called by hand. The
    // definitions are loaded once and shared by the suite's tests.
    static void SetUpTestSuite() {
        BuiltinFontSuite::SetUpTestSuite();
        weapon_defs_load((kAssets + "/weapons").c_str());
        clothes_defs_load((kAssets + "/clothes").c_str());
        potion_defs_load((kAssets + "/potions").c_str());
        scroll_defs_load((kAssets + "/scrolls").c_str());
        arrow_defs_load((kAssets + "/ammo/arrows").c_str());
        // Pins the package to exactly two recipes; adding one there means changing this number.
        ASSERT_EQ(recipe_defs_load((kAssets + "/recipes").c_str()), 2);
    }
    void SetUp() override {
        GuiSuite::SetUp();
        // A failed ASSERT in the base only returns from the base's SetUp, so this stops the
        // windows being built on a missing context.
        if (HasFatalFailure()) return;
        inventory_init(&bag_);
        crafting_ui_init(&c_, gui_, font_, kW, kH);
        crafting_ui_set_inventory(&c_, &bag_);
        chest_loot_ui_init(&loot_, gui_, font_, kW, kH);
    }
    // Reverse order of SetUp: the windows were built on gui_ and font_, so they go before the base
    // tears down.
    void TearDown() override {
        crafting_ui_free(&c_);
        chest_loot_ui_free(&loot_);
        GuiSuite::TearDown();
    }
    void sync(const std::vector<std::string> &ids) {
        NETW_MSG *m = arrived({MSG_CRAFT_SYNC, static_cast<int>(ids.size())}, ids);
        EXPECT_EQ(crafting_ui_handle_sync(&c_, m), 1);
        delete_msg(&m);
    }
    // Negative ids mark rows without a button and are skipped, so an index into the result need
    // not be an index into row_buttons.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int id : c_.row_buttons)
            if (id >= 0) out.push_back(wintest::text_of(k_gui_get_widget(gui_, id)));
        return out;
    }
    void event() { crafting_ui_process_event(&c_, nullptr, net_); }

    Inventory bag_{};
    CraftingUiState c_{};
    ChestLootUiState loot_{};
};

}  // namespace progresstest
