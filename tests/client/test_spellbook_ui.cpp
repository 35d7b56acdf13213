/* The spellbook without a display, with the package's spells: nine spells scrolled by one, a later
   sync that clamps the scroll, a slot assigned and cleared by two clicks, the detail text, and
   the sync of 25 ids that keeps 20 and takes the hot bar's names from their own strings without
   leaving an assignment to send. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_suite.h"
#include "hotbar_ui.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "progress_test_util.h"
#include "spell.h"
#include "spellbook_ui.h"
#include "window_test_util.h"

using progresstest::arrived;

namespace {

const std::string kAssets = std::string(KESTOVA_PACKAGE_DIR) + "/assets";

// The book under test (b_) writes its slot changes into hotbar_ through a pointer, so both are
// members of the fixture and the tests read results from either one.
class Spellbook : public progresstest::GuiSuite {
public:
    static void SetUpTestSuite() {
        // This static function hides the base's, so the base's has to be called by name; without
        // the call the font suite's own set-up would be skipped.
        BuiltinFontSuite::SetUpTestSuite();
        ASSERT_GE(spell_defs_load((kAssets + "/spells").c_str()), 4);
    }
    void SetUp() override {
        GuiSuite::SetUp();
        // A fatal assertion in the base only leaves the base's SetUp, so without this check the
        // book would be built on a gui_ or font_ that may not exist.
        if (HasFatalFailure()) return;
        hotbar_ = HotbarState{};
        spellbook_ui_init(&b_, gui_, font_, 1920, 1080);
        spellbook_ui_set_hotbar(&b_, &hotbar_);
    }
    void TearDown() override {
        spellbook_ui_free(&b_);
        GuiSuite::TearDown();
    }
    /* MSG_SPELLBOOK_SYNC: n ids announced, the nine kinds, then the ids and the nine names. */
    void sync(const std::vector<std::string> &ids, const std::vector<int> &kinds = std::vector<int>(9, 0),
              const std::vector<std::string> &names = std::vector<std::string>(9, "")) {
        // The announced count is ids.size(), not what the client keeps. With the defaults, three
        // ids give the ints {type, 3, nine zeros} and twelve strings, so a plain sync also
        // overwrites the nine hot bar slots.
        std::vector<int> ints = {MSG_SPELLBOOK_SYNC, static_cast<int>(ids.size())};
        ints.insert(ints.end(), kinds.begin(), kinds.end());
        std::vector<std::string> strs = ids;
        strs.insert(strs.end(), names.begin(), names.end());
        NETW_MSG *m = arrived(ints, strs);
        EXPECT_EQ(spellbook_ui_handle_sync(&b_, m), 1);
        // The handler only reads the message; the caller still owns it and frees it here.
        delete_msg(&m);
    }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        // Unused row buttons hold a negative id and are skipped, so the size of the result is the
        // number of rows on show, from the top down.
        for (int id : b_.row_buttons)
            if (id >= 0) out.push_back(wintest::text_of(k_gui_get_widget(gui_, id)));
        return out;
    }
    // Runs the book's handler without an input event, so that it takes up a scroll or a row click
    // before the tests look at the rows or the detail text.
    void pass() { spellbook_ui_process_event(&b_, nullptr); }

    HotbarState hotbar_{};
    SpellbookUiState b_{};
};

std::vector<std::string> numbered(int n) {
    std::vector<std::string> ids;
    for (int i = 1; i <= n; ++i) ids.push_back("s" + std::to_string(i));
    return ids;
}

// Eight rows show at once, so nine spells leave 9 - 8 = 1 step to scroll. With three spells a
// scroll of 1 would be past the end: the sync has to bring it back to 0 and drop the scrollbar,
// whose id becomes -1.
TEST_F(Spellbook, NineSpellsScrollByOneAndALaterSyncClampsTheScroll) {
    spellbook_ui_toggle(&b_);
    sync(numbered(9));
    EXPECT_EQ(rows().size(), 8u);
    ASSERT_GE(b_.scrollbar, 0);
    wintest::scroll(gui_, b_.scrollbar, 1);
    pass();
    EXPECT_EQ(rows(), (std::vector<std::string>{"s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"}));
    sync(numbered(3));
    EXPECT_EQ(b_.scroll, 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_EQ(b_.scrollbar, -1);
}

TEST_F(Spellbook, SlotFourTwiceAssignsAndClears) {
    spellbook_ui_toggle(&b_);
    sync({"Fire/fireball", "Holy/heal"});
    // The row click comes first because a slot click assigns whatever spell is selected.
    wintest::click(gui_, b_.row_buttons[0]);
    pass();
    EXPECT_NE(wintest::label(gui_, b_.window, "Fireball\nSchool: Fire | Mana: 10\nDmg: 8-14 | Range: 7"), nullptr);
    // The slot click reaches hotbar_ at once, before any pass(); only the pressed look of the
    // button is checked after one.
    wintest::click(gui_, b_.slot_buttons[3]);
    EXPECT_EQ(hotbar_ui_get_slot(&hotbar_, 3)->kind, HOTBAR_SPELL);
    EXPECT_STREQ(hotbar_ui_get_slot(&hotbar_, 3)->name, "Fire/fireball");
    EXPECT_EQ(hotbar_.assign_pending, 1) << "a click is sent by the hot bar";
    pass();
    EXPECT_TRUE(k_gui_get_widget(gui_, b_.slot_buttons[3])->state & 0x04) << "the slot holding it drawn pressed";
    EXPECT_FALSE(k_gui_get_widget(gui_, b_.slot_buttons[2])->state & 0x04);
    // The slot already holds the selected spell, so the same click now clears both its kind and
    // its name.
    wintest::click(gui_, b_.slot_buttons[3]);
    EXPECT_EQ(hotbar_ui_get_slot(&hotbar_, 3)->kind, HOTBAR_EMPTY);
    EXPECT_STREQ(hotbar_ui_get_slot(&hotbar_, 3)->name, "");
    /* A spell without a definition can be assigned, with no detail text. */
    sync({"unknown/spell"});
    // The selection is an index, not an id: 0 meant Fire/fireball and now means unknown/spell,
    // which is why the next slot click needs no row click before it.
    EXPECT_EQ(b_.selected, 0) << "a selection still inside the list stays";
    EXPECT_EQ(wintest::label(gui_, b_.window, "Fireball", true), nullptr);
    wintest::click(gui_, b_.slot_buttons[8]);
    EXPECT_STREQ(hotbar_ui_get_slot(&hotbar_, 8)->name, "unknown/spell");
}

TEST_F(Spellbook, ASyncOfTwentyFiveKeepsTwentyAndTheHotbarNamesAndSendsNothingBack) {
    std::vector<int> kinds = {1, 6, 0, 4, 0, 0, 0, 0, 1};
    std::vector<std::string> names = {"Fire/fireball", "power-strike", "", "minor-health-potion", "", "", "", "",
                                      "auto_attack"};
    // The message carries 25 ids and then 9 names, so the names start at string 25. Reading on
    // from the 20 kept ids would put "s21" into the first slot.
    sync(numbered(25), kinds, names);
    EXPECT_EQ(b_.known.count, 20);
    EXPECT_STREQ(b_.known.ids[19], "s20");
    for (int k = 0; k < HOTBAR_SLOTS; ++k) {
        EXPECT_EQ(hotbar_ui_get_slot(&hotbar_, k)->kind, kinds[k]) << k;
        EXPECT_EQ(hotbar_ui_get_slot(&hotbar_, k)->name, names[k]) << k;
    }
    // A pending assignment would make the client send the server's own layout back to it.
    EXPECT_EQ(hotbar_.assign_pending, 0);
    /* Names missing at the end count as empty. */
    NETW_MSG *m = arrived({MSG_SPELLBOOK_SYNC, 1, 1, 1}, {"Holy/heal", "Holy/heal"});
    // One id, two kinds and a single name: slot 0 takes the name, and slot 1, which held
    // "power-strike" from the sync before, must end up empty rather than keep it.
    spellbook_ui_handle_sync(&b_, m);
    delete_msg(&m);
    EXPECT_STREQ(hotbar_ui_get_slot(&hotbar_, 0)->name, "Holy/heal");
    EXPECT_STREQ(hotbar_ui_get_slot(&hotbar_, 1)->name, "");
    EXPECT_EQ(hotbar_.assign_pending, 0);
}

/* Both lines of a sync are written at DEBUG: at INFO neither shows. */
TEST_F(Spellbook, TheSyncLinesAreDebugLines) {
    for (const int level : {LOG_INFO, LOG_DEBUG}) {
        SCOPED_TRACE(level);
        // A new capture for each level keeps the lines of one round out of the other.
        ktest::LogCapture log(level);
        sync(numbered(3));
        EXPECT_EQ(log.contains("spellbook sync: 3 spells from server"), level == LOG_DEBUG);
        EXPECT_EQ(log.contains("spellbook_ui: synced 3 spells + hotbar"), level == LOG_DEBUG);
    }
}

TEST_F(Spellbook, RebuildsKeepTheWindowCount) {
    spellbook_ui_toggle(&b_);
    sync(numbered(9));
    // The count is taken once the book is open and filled. Row clicks, a sync and a new display
    // size follow, and a rebuild that left its old window behind would raise it.
    const int windows = wintest::window_count(gui_);
    for (int i = 0; i < 5; ++i) {
        wintest::click(gui_, b_.row_buttons[i % 8]);
        pass();
    }
    sync(numbered(9));
    spellbook_ui_set_display_size(&b_, 1280, 800);
    EXPECT_EQ(wintest::window_count(gui_), windows);
    EXPECT_EQ(spellbook_ui_handle_sync(&b_, nullptr), 0);
}

}  // namespace
