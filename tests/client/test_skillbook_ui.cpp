/* The skillbook and the skill trainer's offer without a display, over skills written here (one
   with a name and description longer than the detail text keeps, in multi-byte UTF-8): the detail
   lines against python3's bytes % formatting of the same formats; the tabs; a sync that drops the
   selection; the hot-bar slots of active skills and the notice of a passive one; Learn with
   and without a connection; the result lines; and rebuilds that free the tab strip and keep the
   window count. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "font_suite.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_network.h"
#include "k_log.h"
#include "k_test_support.h"
#include "localization.h"
#include "msg_types.h"
#include "progress_test_util.h"
#include "sent_messages_util.h"
#include "skill_def.h"
#include "skillbook_ui.h"
#include "window_test_util.h"

using progresstest::arrived;

namespace {

/* 46 bytes of name ("é" is two), 300 of description. */
const std::string kLongName = "\xc3\xa9" + std::string(44, 'n');
// The two bytes of "é" are bytes 220 and 221, so a cut at 220 bytes splits the character: its
// first byte stays and its second goes. A cut that counted characters, or backed off to a whole
// one, would give a different text.
const std::string kLongDesc = std::string(219, 'd') + "\xc3\xa9" + std::string(79, 'e');

// Gives one skill definition as JSON, with the fields the tests vary as arguments and fixed values
// for the rest. The strings go in unescaped, so a quote or backslash in an argument would break
// the JSON.
std::string skill_json(const std::string &id, const std::string &name, const std::string &desc, bool passive,
                       int stamina, int cooldown, const std::string &mod, double value, int level) {
    // snprintf cuts at 2047 bytes; the longest name and description here take 346 of them, which
    // leaves ample room for the fixed text.
    char buf[2048];
    snprintf(buf, sizeof buf,
             R"({"id":"%s","name":"%s","description":"%s","skill_type":"%s","required_level":%d,"stamina_cost":%d,)"
             R"("cooldown_ms":%d,"stat_modifier":"%s","modifier_value":%g,"range_tiles":1,"aoe_radius":0,"effect_value":0,)"
             R"("effect_duration_ms":0,"target_type":"enemy","particle_emitter_id":"","effect_type":"damage",)"
             R"("sound_activate":"","sound_impact":"","icon_id":""})",
             id.c_str(), name.c_str(), desc.c_str(), passive ? "passive" : "active", level, stamina, cooldown,
             mod.c_str(), value);
    return buf;
}

// The skill definitions are global and loaded once for the suite, while the skillbook, hot-bar and
// chat states are members, made anew with the fixture object of each test. The skillbook is handed
// pointers to the hot-bar and the chat, so the tests read its effects straight from those members.
class Skillbook : public progresstest::GuiSuite {
public:
    // This static method hides the inherited one, so the font setup has to be called by name. The
    // directory object lives only in this function: the files serve the load and the tests work
    // from the loaded definitions.
    static void SetUpTestSuite() {
        BuiltinFontSuite::SetUpTestSuite();
        ktest::TempDir dir;
        ktest::write_file(dir.file("strike.json"), skill_json("strike", "Strike", "Hit hard.", false, 15, 6000, "", 0, 2));
        ktest::write_file(dir.file("spin.json"), skill_json("spin", kLongName, kLongDesc, false, 25, 12500, "", 0, 4));
        ktest::write_file(dir.file("skin.json"), skill_json("skin", "Skin", "Tough.", true, 0, 0, "defense", 2, 3));
        // Two edge values: the empty modifier name is shown as "(none)", and -0.125 is a tie that
        // binary floating point holds exactly, so two decimals give -0.12 and not -0.13.
        ktest::write_file(dir.file("will.json"), skill_json("will", kLongName, "Calm.", true, 0, 0, "", -0.125, 5));
        // Each of the four files must give a definition; with one absent, later tests would fail
        // on missing rows instead of here.
        ASSERT_EQ(skill_defs_load(dir.path().c_str()), 4);
    }
    static void TearDownTestSuite() {
        skill_defs_clear();
        BuiltinFontSuite::TearDownTestSuite();
    }
    void SetUp() override {
        GuiSuite::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the skillbook would be initialised on a GUI that may not exist.
        if (HasFatalFailure()) return;
        hotbar_ = HotbarState{};
        skillbook_ui_init(&b_, gui_, font_, 1920, 1080);
        skillbook_ui_set_hotbar(&b_, &hotbar_);
        skillbook_ui_set_chat(&b_, &chat_);
    }
    // The skillbook was initialised with gui_, so it is freed first, before the base takes its
    // part down.
    void TearDown() override {
        skillbook_ui_free(&b_);
        GuiSuite::TearDown();
    }
    // Builds a received message, expects the handler to accept it with 1 and then deletes it. The
    // message stays owned by the test, so anything checked afterwards must come from the
    // skillbook's own state.
    void handle(int (*fn)(SkillbookUiState *, NETW_MSG *), const std::vector<int> &ints,
                const std::vector<std::string> &strs) {
        NETW_MSG *m = arrived(ints, strs);
        EXPECT_EQ(fn(&b_, m), 1);
        delete_msg(&m);
    }
    // The count in the message is taken from the list, followed by one string per skill id.
    void sync(const std::vector<std::string> &ids) {
        handle(skillbook_ui_handle_sync, {MSG_SKILLBOOK_SYNC, static_cast<int>(ids.size())}, ids);
    }
    // Runs one pass without an input event. Clicks and tab changes are taken up here, and a Learn
    // is sent here too, so a test must call it between an action and the check of its result.
    void pass(NETWORK *conn = nullptr) { skillbook_ui_process_event(&b_, nullptr, conn); }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        // A negative id marks a row without a button. The texts come from the live widgets, so
        // this shows what was built and not just what the state holds.
        for (int id : b_.row_buttons)
            if (id >= 0) out.push_back(wintest::text_of(k_gui_get_widget(gui_, id)));
        return out;
    }
    // Calls the strip's own callback, as a click on a tab would. The strip exists only while the
    // window is open, so toggle must come first, and a pass must follow before the rows are
    // checked.
    void pick_tab(int tab) { b_.tabs->on_select(tab, b_.tabs->user_data); }

    HotbarState hotbar_{};
    ChatUiState chat_{};
    SkillbookUiState b_{};
};

TEST_F(Skillbook, DetailLinesMatchPythonBytesFormatting) {
    using progresstest::Printf;
    // The precisions count bytes: of the 46-byte name, %.40s keeps the two bytes of "é" and 38
    // letters. The numbers in the calls below are the definitions' own, with the cooldown turned
    // from milliseconds to seconds, 12500 to 12.5.
    const char *active = "%.40s\nStamina: %d | Cooldown: %.1fs\nLvl req: %d\n%.220s";
    const char *passive = "%.40s\nPassive: %.20s %+0.2f\nLvl req: %d\n%.220s";
    const std::vector<Printf> calls = {
        {active, {std::string("Strike"), 15, 6.0, 2, std::string("Hit hard.")}},
        {active, {kLongName, 25, 12.5, 4, kLongDesc}},
        {passive, {std::string("Skin"), std::string("defense"), 2.0, 3, std::string("Tough.")}},
        {passive, {kLongName, std::string("(none)"), -0.125, 5, std::string("Calm.")}},
    };
    const std::vector<std::string> want = progresstest::python_printf(calls);
    const char *ids[] = {"strike", "spin", "skin", "will"};
    for (size_t i = 0; i < calls.size(); ++i) {
        char out[SKILLBOOK_UI_INFO_SIZE];
        // The text is made from the skill id alone, so this test opens no window and sends no
        // sync.
        skillbook_ui_info_text(ids[i], out, sizeof out);
        EXPECT_FALSE(want[i].empty()) << "python3 gave nothing";
        EXPECT_EQ(out, want[i]) << ids[i];
    }
}

TEST_F(Skillbook, ThePassiveTabResetsScrollAndSelectionAndMayBeEmpty) {
    skillbook_ui_toggle(&b_);
    // The id "undefined" has no definition and gets no row. The sync rebuilds the open window
    // itself, so the rows can be read without a pass.
    sync({"strike", "skin", "spin", "undefined"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"Strike", kLongName}));
    // Row numbers count within the tab: spin came third in the sync but is row 1 here, as the
    // passive skin between the two is left out.
    wintest::click(gui_, b_.row_buttons[1]);
    pass();
    EXPECT_EQ(b_.selected, 1);
    pick_tab(SKILLBOOK_TAB_PASSIVE);
    pass();
    EXPECT_EQ(b_.selected, -1);
    EXPECT_EQ(b_.scroll, 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Skin"}));
    // The passive tab is still the current one, so a sync with only an active skill leaves it
    // without rows, and the two placeholder texts take their place.
    sync({"strike"});
    EXPECT_NE(wintest::label(gui_, b_.window, "No passive skills learned"), nullptr);
    EXPECT_NE(wintest::label(gui_, b_.window, "Select a skill"), nullptr);
}

TEST_F(Skillbook, ASyncThatRemovesTheSelectedSkillClearsTheSelection) {
    skillbook_ui_toggle(&b_);
    sync({"strike", "spin"});
    wintest::click(gui_, b_.row_buttons[1]);
    pass();
    ASSERT_EQ(b_.selected, 1);
    // The selection is a row index. Row 1 was spin; now spin alone is left, at row 0, so index 1
    // no longer points at a row and the selection falls to -1.
    sync({"spin"});
    EXPECT_EQ(b_.selected, -1);
}

TEST_F(Skillbook, SlotTwoTwiceAssignsAndClearsAndAPassiveSkillHasNoSlots) {
    skillbook_ui_toggle(&b_);
    sync({"strike", "skin"});
    wintest::click(gui_, b_.row_buttons[0]);
    pass();
    // Slots count from 0, so button 1 is slot two. The click writes the hot-bar at once, before
    // the next pass.
    wintest::click(gui_, b_.slot_buttons[1]);
    EXPECT_EQ(hotbar_ui_get_slot(&hotbar_, 1)->kind, HOTBAR_SKILL);
    EXPECT_STREQ(hotbar_ui_get_slot(&hotbar_, 1)->name, "strike");
    pass();
    // The same skill on the slot it already holds empties the slot. The button id is read again
    // after the pass, since a rebuild may have replaced the widget.
    wintest::click(gui_, b_.slot_buttons[1]);
    EXPECT_EQ(hotbar_ui_get_slot(&hotbar_, 1)->kind, HOTBAR_EMPTY);
    pick_tab(SKILLBOOK_TAB_PASSIVE);
    pass();
    wintest::click(gui_, b_.row_buttons[0]);
    pass();
    EXPECT_NE(wintest::label(gui_, b_.window, "Passive \u2014 always active, can't be hotbarred."), nullptr);
    EXPECT_EQ(b_.slot_buttons[0], -1) << "no slot buttons for a passive skill";
}

TEST_F(Skillbook, LearnSendsTheSkillIdWithMinusOneOrClosesWithoutAConnection) {
    // The ints after the type are the required level and the passive mark; the strings are id,
    // name, description and modifier. The second offer below carries only the id and is still
    // accepted.
    handle(skillbook_ui_handle_offer, {MSG_SKILL_TRAINER_OFFER, 3, 1}, {"skin", "Skin", "Tough.", "defense"});
    ASSERT_GE(b_.offer_window, 0);
    EXPECT_NE(wintest::label(gui_, b_.offer_window, "Learn: Skin"), nullptr);
    EXPECT_NE(wintest::label(gui_, b_.offer_window, "Passive (defense) | Required level 3"), nullptr);
    wintest::click(gui_, wintest::button(gui_, b_.offer_window, "Learn"));
    pass(net_);
    const std::vector<SentMessage> sent = take_sent(net_);
    // This must be fatal, because the lines below index the first message.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_SKILL_LEARN, 1, -1}));
    EXPECT_EQ(sent[0].strs, (std::vector<std::string>{"skin"}));
    EXPECT_EQ(b_.offer_window, -1);
    /* Without a connection the offer closes and nothing goes. */
    handle(skillbook_ui_handle_offer, {MSG_SKILL_TRAINER_OFFER, 2, 0}, {"strike"});
    EXPECT_NE(wintest::label(gui_, b_.offer_window, "Active | Required level 2"), nullptr);
    wintest::click(gui_, wintest::button(gui_, b_.offer_window, "Learn"));
    pass(nullptr);
    EXPECT_EQ(b_.offer_state, SKILL_OFFER_NONE);
    EXPECT_EQ(b_.offer_window, -1);
    // A pass with a connection after the one without shows that the Learn was dropped and not kept
    // for later.
    pass(net_);
    EXPECT_TRUE(take_sent(net_).empty());
    /* Decline: the window hides at once and goes at the next pass. */
    handle(skillbook_ui_handle_offer, {MSG_SKILL_TRAINER_OFFER, 2, 0}, {"strike"});
    wintest::click(gui_, wintest::button(gui_, b_.offer_window, "Decline"));
    EXPECT_FALSE(k_gui_window_is_open(gui_, b_.offer_window));
    pass(net_);
    EXPECT_EQ(b_.offer_window, -1);
    EXPECT_TRUE(take_sent(net_).empty());
}

TEST_F(Skillbook, LearnResultLines) {
    struct Case {
        std::vector<int> ints;
        std::vector<std::string> strs;
        std::string line;
    };
    // The table covers each fallback: a success names the skill by its definition, or by its raw
    // id when there is none; a refusal without a reason says "unknown", and one without an id says
    // '?'.
    const std::vector<Case> cases = {
        {{MSG_SKILL_LEARN_RESULT, 1}, {"strike", ""}, "Learned skill: Strike"},
        {{MSG_SKILL_LEARN_RESULT, 1}, {"nothing-known"}, "Learned skill: nothing-known"},
        {{MSG_SKILL_LEARN_RESULT, 0}, {"strike"}, "Could not learn skill 'strike': unknown"},
        {{MSG_SKILL_LEARN_RESULT, 0}, {"strike", "not enough gold"}, "Could not learn skill 'strike': not enough gold"},
        {{MSG_SKILL_LEARN_RESULT, 0}, {}, "Could not learn skill '?': unknown"},
    };
    for (const Case &c : cases) {
        // Emptied in place, so the pointer the skillbook holds stays good and each case finds its
        // line at index 0.
        chat_ = ChatUiState{};
        handle(skillbook_ui_handle_learn_result, c.ints, c.strs);
        ASSERT_EQ(chat_.line_count, 1);
        EXPECT_EQ(chat_.lines[0].channel, CHAT_SYSTEM);
        EXPECT_EQ(chat_.lines[0].text, c.line);
    }
}

/* A refusal's reason may be a key of the locale tables, shown in the player's language. */
TEST_F(Skillbook, ARefusalGivenAsAKeyIsShownInItsText) {
    ktest::TempDir dir;
    std::filesystem::create_directories(dir.file("assets/locale"));
    ktest::write_file(dir.file("assets/locale/en.json"), R"({"ui.notice.level_too_low": "Your level is too low"})");
    // The locale file is looked up relative to the working directory. This object is declared
    // after the directory's, so it is destroyed first and the working directory is restored before
    // the temporary one goes.
    ktest::ScopedCwd cwd(dir.path());
    ASSERT_TRUE(cwd.ok());
    ASSERT_EQ(loc_init("en"), 0);
    handle(skillbook_ui_handle_learn_result, {MSG_SKILL_LEARN_RESULT, 0}, {"strike", "ui.notice.level_too_low"});
    // Done before the checks: a failed ASSERT returns from the test, and the table would stay
    // loaded for the tests after it.
    loc_shutdown();
    ASSERT_EQ(chat_.line_count, 1);
    EXPECT_EQ(std::string(chat_.lines[0].text), "Could not learn skill 'strike': Your level is too low");
}

/* The sync's line is written at DEBUG: at INFO it does not show. */
TEST_F(Skillbook, TheSyncLineIsADebugLine) {
    for (const int level : {LOG_INFO, LOG_DEBUG}) {
        SCOPED_TRACE(level);
        ktest::LogCapture log(level);
        // The window is never opened here, so the line belongs to the sync itself and not to a
        // rebuild of the window.
        sync({"strike", "spin"});
        EXPECT_EQ(log.contains("skillbook_ui: synced 2 skills"), level == LOG_DEBUG);
    }
}

TEST_F(Skillbook, RebuildsFreeTheTabStripAndKeepTheWindowCount) {
    skillbook_ui_toggle(&b_);
    sync({"strike", "spin", "skin"});
    // Counted with the window open, so a rebuild that left its old window behind would raise the
    // number.
    const int windows = wintest::window_count(gui_);
    for (int i = 0; i < 6; ++i) {
        // Tabs 0 and 1 take turns, three times each. After every pass the strip must belong to the
        // current window; one kept from an earlier build would carry the id of a window that is
        // gone.
        pick_tab(i % 2);
        pass();
        ASSERT_NE(b_.tabs, nullptr);
        EXPECT_EQ(b_.tabs->window, b_.window);
    }
    skillbook_ui_set_display_size(&b_, 1280, 800);
    EXPECT_EQ(wintest::window_count(gui_), windows);
    // The second toggle closes: the strip goes with the window, and the count drops by exactly
    // one.
    skillbook_ui_toggle(&b_);
    EXPECT_EQ(b_.tabs, nullptr);
    EXPECT_EQ(wintest::window_count(gui_), windows - 1);
}

}  // namespace
