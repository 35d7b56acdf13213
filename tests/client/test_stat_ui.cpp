/* The stat distribution window without a display: its geometry at two font sizes worked out by
   hand, the plan with "+" and "-", the preview against the rules' formulas written out here,
   Confirm sending each planned point once however often it is pressed, the results, Reset, and
   the tooltips. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "config.h"
#include "font_suite.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_network.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "sent_messages_util.h"
#include "stat_ui.h"
#include "window_test_util.h"

namespace {

// Indexes into the six-element stat arrays; 1 is Dexterity and 5 is Charisma.
constexpr int kStr = 0, kCon = 2, kInt = 3, kWis = 4;

// Runs the window on a GUI context and a network record that is not connected to anything: sent
// messages are picked up from the record with take_sent instead of reaching a server.
class StatUi : public BuiltinFontSuite {
protected:
    void SetUp() override {
        client_config_defaults(&g_client_config);
        g_client_config.font_size = 14;
        gui_ = k_gui_new_ctx(font_);
        ASSERT_NE(gui_, nullptr);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(net_, nullptr);
        msg_sequence_reset();
        stat_ui_init(&st_, gui_, 1280, 720);
        // The starting totals are base plus distributed plus bonus: STR is 10 + 1 + 0 = 11 and CON
        // is 12 + 0 + 2 = 14. The 2 passed before the arrays is the number of unspent points.
        const int base[6] = {10, 11, 12, 13, 14, 9}, dist[6] = {1, 0, 0, 0, 0, 0}, bonus[6] = {0, 0, 2, 0, 0, 0};
        stat_ui_set_stats(&st_, 5, 2, base, dist, bonus);
    }
    // Teardown runs in reverse of SetUp, so the window state is released while its GUI context
    // still exists.
    void TearDown() override {
        stat_ui_free(&st_);
        k_gui_destroy_ctx(&gui_);
        netw_free_record(&net_);
    }
    // The click only records a request; the submit pass after it changes the plan. A test that
    // clicks without submitting sees no change yet.
    void plus(int stat) {
        wintest::click(gui_, st_.plus_buttons[stat]);
        stat_ui_submit(&st_, net_);
    }
    void minus(int stat) {
        wintest::click(gui_, st_.minus_buttons[stat]);
        stat_ui_submit(&st_, net_);
    }
    void confirm() {
        // The button is looked up by its caption in the current window each time, since a rebuild
        // can replace the widgets.
        wintest::click(gui_, wintest::button(gui_, st_.window, "Confirm"));
        stat_ui_submit(&st_, net_);
    }
    // Takes the messages sent since the last call, so each call reports only new ones. Every
    // message must hold three integers, the type first and the stat index last, and the indexes
    // are returned in sending order. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::vector<int> sent_stats() {
        std::vector<int> out;
        for (const SentMessage &m : take_sent(net_)) {
            EXPECT_EQ(m.ints.size(), 3u);
            EXPECT_EQ(m.ints[0], MSG_STAT_ASSIGN);
            out.push_back(m.ints.back());
        }
        return out;
    }
    K_GUI_CTX *gui_ = nullptr;
    NETWORK *net_ = nullptr;
    StatUiState st_{};
};

TEST_F(StatUi, InitClearsTheRecordAndOpeningBuildsTheCentredWindow) {
    StatUiState fresh;
    // The record is filled with a junk pattern first, so a field that init forgets cannot pass as
    // 0 or -1 by luck.
    memset(&fresh, 0x5a, sizeof fresh);
    stat_ui_init(&fresh, gui_, 800, 600);
    EXPECT_EQ(fresh.window, -1);
    EXPECT_EQ(fresh.open, 0);
    EXPECT_EQ(fresh.pending_total, 0);
    EXPECT_EQ(fresh.plus_buttons[5], -1);
    stat_ui_toggle(&st_);
    ASSERT_EQ(st_.open, 1);
    K_GUI_WINDOW *w = k_gui_get_window(gui_, st_.window);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->title, "Stat Distribution");
    // Closing sets st_.window to -1, so the id is saved to ask the context about the old window.
    const int id = st_.window;
    stat_ui_toggle(&st_);
    EXPECT_EQ(st_.window, -1);
    EXPECT_EQ(k_gui_get_window(gui_, id), nullptr) << "closing removes the window";
}

/* LH = FS + 4, k = LH / 18: at 14 a 460 x 360 window, at 22 k = 26 / 18 = 1.444. */
TEST_F(StatUi, GeometryAtFontSizes14And22) {
    struct Case {
        int fs;
        float k;
    };
    // At 14 the window sits at ((1280 - 460) / 2, (720 - 360) / 2) = (410, 180). At 22 it is about
    // 664.4 x 520 and sits near (307.8, 100).
    for (const Case c : {Case{14, 1.0f}, Case{22, 26.0f / 18.0f}}) {
        SCOPED_TRACE(c.fs);
        g_client_config.font_size = c.fs;
        // The window is opened after the font size is set and closed at the end of the case, so
        // each size gets a newly built layout.
        stat_ui_toggle(&st_);
        const float lh = c.fs + 4.0f, W = 460 * c.k, H = 360 * c.k;
        K_GUI_WINDOW *w = k_gui_get_window(gui_, st_.window);
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->w, W, 1e-3);
        EXPECT_NEAR(w->h, H, 1e-3);
        EXPECT_NEAR(w->x, (1280 - W) / 2, 1e-3);
        EXPECT_NEAR(w->y, (720 - H) / 2, 1e-3);
        for (int i = 0; i < 6; ++i) {
            const K_GUI_WIDGET *p = k_gui_get_widget(gui_, st_.plus_buttons[i]);
            const K_GUI_WIDGET *m = k_gui_get_widget(gui_, st_.minus_buttons[i]);
            ASSERT_TRUE(p && m);
            EXPECT_NEAR(p->x, 198 * c.k, 1e-3);
            EXPECT_NEAR(m->x, 162 * c.k, 1e-3);
            // Rows are 30 units apart and the buttons start 2 above the row line: at scale 1 the
            // first is at y = 28 and the last at 178.
            EXPECT_NEAR(p->y, 30 * c.k * (i + 1) - 2 * c.k, 1e-3);
            EXPECT_NEAR(p->w, 30 * c.k, 1e-3);
            EXPECT_NEAR(p->h, lh, 1e-3);
        }
        const K_GUI_WIDGET *ok = wintest::button(gui_, st_.window, "Confirm");
        const K_GUI_WIDGET *reset = wintest::button(gui_, st_.window, "Reset");
        ASSERT_TRUE(ok && reset);
        // Counted up from the bottom edge: at font size 14 this is 360 - 28 - 28 - 14 = 290. The
        // 28 in the middle does not grow with the font.
        const float by = H - (c.fs + 14) - 28 - 14 * c.k;
        EXPECT_NEAR(ok->y, by, 1e-3);
        EXPECT_NEAR(ok->x, W / 2 - 120 * c.k, 1e-3);
        EXPECT_NEAR(reset->x, W / 2 + 10 * c.k, 1e-3);
        EXPECT_NEAR(ok->w, 110 * c.k, 1e-3);
        EXPECT_NEAR(ok->h, c.fs + 14.0f, 1e-3);
        const K_GUI_WIDGET *preview = wintest::label(gui_, st_.window, "--- Preview ---");
        ASSERT_NE(preview, nullptr);
        EXPECT_NEAR(preview->y, 216 * c.k, 1e-3);
        const K_GUI_WIDGET *hp = wintest::label(gui_, st_.window, "HP Max:", true);
        const K_GUI_WIDGET *mana = wintest::label(gui_, st_.window, "Mana Max:", true);
        ASSERT_TRUE(hp && mana);
        EXPECT_NEAR(hp->x, 10 * c.k, 1e-3);
        // Two equal columns with a margin of 10 on both sides and between them: at scale 1 the
        // second starts at 20 + (460 - 30) / 2 = 235.
        EXPECT_NEAR(mana->x, 20 * c.k + (W - 30 * c.k) / 2, 1e-3);
        EXPECT_NEAR(hp->y, 216 * c.k + lh, 1e-3);
        stat_ui_toggle(&st_);
    }
}

TEST_F(StatUi, PlusPlansAtMostTheUnspentPointsAndMinusTakesOnlyPlannedOnes) {
    stat_ui_toggle(&st_);
    plus(kStr);
    plus(kStr);
    plus(kStr); /* a third with 2 unspent */
    EXPECT_EQ(st_.pending[kStr], 2);
    EXPECT_EQ(st_.pending_total, 2);
    EXPECT_NE(wintest::label(gui_, st_.window, "Unspent Points: 0"), nullptr);
    EXPECT_NE(wintest::label(gui_, st_.window, "13 (+2)"), nullptr) << "10 + 1 + 0 + 2 pending";
    minus(kCon);
    EXPECT_EQ(st_.pending_total, 2) << "no pending points on CON";
    // Taking back one STR point frees a point, which the WIS click further down then uses.
    minus(kStr);
    EXPECT_EQ(st_.pending[kStr], 1);
    EXPECT_NE(wintest::label(gui_, st_.window, "Unspent Points: 1"), nullptr);
    EXPECT_TRUE(take_sent(net_).empty()) << "planning sends nothing";
    /* Without a connection the requests wait. */
    wintest::click(gui_, st_.plus_buttons[kWis]);
    // The null connection leaves the plan unchanged but must not lose the click: the next pass
    // with a connection carries it out.
    stat_ui_submit(&st_, nullptr);
    EXPECT_EQ(st_.pending[kWis], 0);
    stat_ui_submit(&st_, net_);
    EXPECT_EQ(st_.pending[kWis], 1);
}

TEST_F(StatUi, TotalsOfHugeServerValuesHoldAtTheIntRange) {
    // The three STR parts add up to 6,000,000,000 and the CON parts to about -4,000,000,000, both
    // outside a 32-bit int. The total must stop at the limit instead of wrapping round.
    st_.base[kStr] = st_.distributed[kStr] = st_.rebirth_bonus[kStr] = 2000000000;
    st_.base[kCon] = st_.distributed[kCon] = -2000000000;
    EXPECT_EQ(stat_ui_total(&st_, kStr), INT_MAX);
    EXPECT_EQ(stat_ui_total(&st_, kCon), INT_MIN);
}

/* m = (v - 10) / 2 truncated; HP max(30, v + 4m + 50), mana max(20, v + 4m + 30), regen
   max(0.2, 1 + 0.5m) and max(0.2, 0.8 + 0.4m). */
TEST_F(StatUi, ThePreviewFollowsTheRulesWithPendingPointsIncluded) {
    // Integer division drops the fraction towards zero, which matters below 10: 9 gives 0, not -1,
    // and 3 gives -3.
    auto mod = [](int v) { return (v - 10) / 2; };
    auto hp = [&](int v) { return std::max(30, v + 4 * mod(v) + 50); };
    auto mana = [&](int v) { return std::max(20, v + 4 * mod(v) + 30); };
    auto hp_regen = [&](int v) { return std::max(0.2, 1.0 + 0.5 * mod(v)); };
    auto mana_regen = [&](int v) { return std::max(0.2, 0.8 + 0.4 * mod(v)); };
    struct Case {
        int con, intel, wis;
    };
    // The first case is a plain one: HP 14 + 8 + 50 = 72, mana 13 + 4 + 30 = 47, regen 2.0 and
    // 1.6. The second reaches the lower bounds: mana 1 - 16 + 30 = 15 becomes 20, and both regens
    // become 0.2. HP there is 3 - 12 + 50 = 41, above its bound.
    for (const Case c : {Case{14, 13, 14}, Case{3, 1, 2}, Case{25, 30, 9}}) {
        // CON is entered 2 short because the bonus adds 2, and WIS 1 short because the click below
        // plans one point. For the first case that is 12 + 2 = 14 and 13 + 1 = 14.
        const int base[6] = {10, 10, c.con - 2, c.intel, c.wis - 1, 10}, zero[6] = {}, bonus[6] = {0, 0, 2, 0, 0, 0};
        stat_ui_set_stats(&st_, 1, 1, base, zero, bonus);
        // An open window is closed first so that the next toggle opens it, which clears the point
        // planned in the previous case.
        if (st_.open) stat_ui_toggle(&st_);
        stat_ui_toggle(&st_);
        plus(kWis); /* WIS reaches c.wis with its pending point */
        char want[64];
        snprintf(want, sizeof want, "HP Max: %d", hp(c.con));
        EXPECT_NE(wintest::label(gui_, st_.window, want), nullptr) << want;
        snprintf(want, sizeof want, "Mana Max: %d", mana(c.intel));
        EXPECT_NE(wintest::label(gui_, st_.window, want), nullptr) << want;
        snprintf(want, sizeof want, "HP Regen: %.1f/s", hp_regen(c.con));
        EXPECT_NE(wintest::label(gui_, st_.window, want), nullptr) << want;
        snprintf(want, sizeof want, "Mana Regen: %.1f/s", mana_regen(c.wis));
        EXPECT_NE(wintest::label(gui_, st_.window, want), nullptr) << want;
    }
}

TEST_F(StatUi, ConfirmTwiceBeforeAnyResultSendsEachOfTwoPointsOnce) {
    ktest::LogCapture log(LOG_INFO);
    stat_ui_toggle(&st_);
    plus(kStr);
    plus(kInt);
    // Confirm sends the planned points but does not remove them from the plan; a separate
    // in-flight count keeps them from going out twice.
    confirm();
    EXPECT_EQ(sent_stats(), (std::vector<int>{kStr, kInt}));
    confirm(); /* the results have not come yet */
    EXPECT_TRUE(sent_stats().empty()) << "the points in flight are not sent again";
    EXPECT_EQ(log.lines().size(), 3u) << log.text();
    EXPECT_TRUE(log.contains("stat_ui: confirm sent 2 stat assignments, 2 in flight"));
    EXPECT_TRUE(log.contains("stat_ui: confirm sent 0 stat assignments, 2 in flight"));
    EXPECT_EQ(st_.pending_total, 2) << "planned until the results arrive";

    /* STR accepted; INT refused: its point stays planned and goes out only on a new Confirm. */
    stat_ui_apply_assign_result(&st_, 1, kStr, 12, 1);
    EXPECT_EQ(st_.distributed[kStr], 2) << "12 - base 10 - bonus 0";
    EXPECT_EQ(st_.unspent, 1);
    EXPECT_EQ(st_.pending[kStr], 0);
    // A refusal ends the flight but keeps the plan, so the point can be confirmed again.
    stat_ui_apply_assign_result(&st_, 0, kInt, 13, 1);
    EXPECT_EQ(st_.pending[kInt], 1);
    EXPECT_EQ(st_.in_flight_total, 0);
    stat_ui_submit(&st_, net_);
    EXPECT_TRUE(sent_stats().empty()) << "a refusal resends nothing by itself";
    confirm();
    EXPECT_EQ(sent_stats(), (std::vector<int>{kInt}));
    // INT is in flight again after the second Confirm, so minus must leave it alone until a result
    // comes.
    minus(kInt);
    EXPECT_EQ(st_.pending[kInt], 1) << "a point in flight cannot be taken back";
}

TEST_F(StatUi, ConfirmWithNothingPlannedAndResetWithConfirmSendNothing) {
    ktest::LogCapture log(LOG_INFO);
    stat_ui_toggle(&st_);
    confirm();
    EXPECT_TRUE(sent_stats().empty());
    EXPECT_FALSE(log.contains("stat_ui: sent"));
    plus(kStr);
    // Both clicks happen before a single submit pass, so that pass finds Reset and Confirm
    // together and Reset must win.
    wintest::click(gui_, wintest::button(gui_, st_.window, "Reset"));
    wintest::click(gui_, wintest::button(gui_, st_.window, "Confirm"));
    stat_ui_submit(&st_, net_);
    EXPECT_TRUE(sent_stats().empty());
    EXPECT_EQ(st_.pending_total, 0);
    EXPECT_EQ(st_.submit_req, 0) << "the Confirm of that pass is dropped too";
    stat_ui_submit(&st_, net_);
    EXPECT_NE(wintest::label(gui_, st_.window, "Unspent Points: 2"), nullptr) << "rebuilt at a later pass";
}

TEST_F(StatUi, OpeningClearsThePlanAndTheFlightAndEveryRebuildKeepsOneWindow) {
    stat_ui_toggle(&st_);
    plus(kStr);
    confirm();
    // Empties the sent messages, so the last check sees only what the reopened window sends.
    take_sent(net_);
    const int windows = wintest::window_count(gui_);
    // New stats followed by a submit pass, a thousand times over: if a rebuild left its old window
    // behind, the count would grow.
    for (int i = 0; i < 1000; ++i) {
        stat_ui_set_stats(&st_, 1, 2, nullptr, nullptr, nullptr);
        stat_ui_submit(&st_, net_);
    }
    EXPECT_EQ(wintest::window_count(gui_), windows);
    // Closes and reopens while the STR point still has no answer. The opened window starts without
    // a plan or a flight, so the same stat can be planned and sent again.
    stat_ui_toggle(&st_);
    stat_ui_toggle(&st_);
    EXPECT_EQ(st_.pending_total, 0);
    EXPECT_EQ(st_.in_flight_total, 0);
    plus(kStr);
    confirm();
    EXPECT_EQ(sent_stats(), (std::vector<int>{kStr})) << "a fresh plan goes out again";
}

TEST(StatUiTooltips, ByIndexAndByTheFirstThreeLettersOfAName) {
    EXPECT_STREQ(stat_ui_stat_tooltip(0), "Strength \u2014 melee damage and melee swing speed.");
    EXPECT_STREQ(stat_ui_stat_tooltip(5), "Charisma \u2014 reserved; no combat effect yet.");
    // An index outside 0 to 5 gives an empty string and not a null pointer.
    EXPECT_STREQ(stat_ui_stat_tooltip(-1), "");
    EXPECT_STREQ(stat_ui_stat_tooltip(6), "");
    struct Case {
        const char *name;
        int stat; /* -1: empty text */
    };
    // Case is ignored and letters after the third do not count, so "STRength" matches. Fewer than
    // three letters, an unknown name and a null pointer all give the empty text.
    const Case cases[] = {{"str", 0}, {"STRength", 0}, {"sTr", 0}, {"Dexterity", 1}, {"CON", 2}, {"int", 3},
                          {"wisdom", 4}, {"cha", 5},   {"st", -1}, {"", -1},         {"luck", -1}, {nullptr, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_STREQ(stat_ui_stat_tooltip_by_name(c.name), c.stat < 0 ? "" : stat_ui_stat_tooltip(c.stat));
    }
}

}  // namespace
