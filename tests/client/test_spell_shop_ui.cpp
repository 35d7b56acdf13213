/* The two trainer shops without a display: their list rows against python3's bytes % formatting
   of the same formats (names in multi-byte UTF-8 longer than a row keeps), the status and Buy
   rule as one table run through both shops, the offer cut at 32 and at the fields present, the
   purchase and close on the wire, the purchase's answer marking the entry that was bought while
   the selection has moved, the refused purchase's notice, and the keys held while open. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "font_suite.h"
#include "k_gui.h"
#include "k_gui_values.h"
#include "k_network.h"
#include "msg_types.h"
#include "progress_test_util.h"
#include "sent_messages_util.h"
#include "skill_shop_ui.h"
#include "spell_shop_ui.h"
#include "window_test_util.h"

using progresstest::arrived;

namespace {

constexpr int kW = 1920, kH = 1080;
/* 30 bytes: "Ω" is two. */
constexpr size_t kRowSize = 128; /* a list row */
// Longer than both name columns: at 22 bytes a row keeps "Ω" and 20 letters, at 20 bytes "Ω" and
// 18. Padding counts bytes too, so a full column gets none.
const std::string kLong = "\xce\xa9" + std::string(28, 'x');

// One entry as the tests describe it. The stats must be exactly six, since they go on the wire
// without a count and a shorter list would shift every field after them.
struct Offer {
    std::string id, name, desc;
    int price, level, passive, learned;
    std::vector<int> stats; /* six */
    int meets;
};

/* MSG_*_SHOP_OPEN of these entries; the skill shop's entries carry the passive mark. */
std::vector<int> open_ints(int type, int eid, const std::vector<Offer> &offers, bool skill, int announced = -1) {
    // A negative count means the true number of entries; any other value is sent as it is, which
    // lets a test announce more than the message holds.
    std::vector<int> ints = {type, eid, announced < 0 ? static_cast<int>(offers.size()) : announced};
    for (const Offer &o : offers) {
        // The order is the wire's: price, level, the passive mark for skills only, learned, six
        // stats, meets. That makes ten ints for a spell and eleven for a skill.
        ints.insert(ints.end(), {o.price, o.level});
        if (skill) ints.push_back(o.passive);
        ints.push_back(o.learned);
        ints.insert(ints.end(), o.stats.begin(), o.stats.end());
        ints.push_back(o.meets);
    }
    return ints;
}
std::vector<std::string> open_strs(const std::vector<Offer> &offers) {
    std::vector<std::string> strs;
    // Three strings per entry, in the same entry order as the ints, so the reader can pair them by
    // position.
    for (const Offer &o : offers) strs.insert(strs.end(), {o.id, o.name, o.desc});
    return strs;
}

const std::vector<int> kNoStats = {0, 0, 0, 0, 0, 0};

// Both shops live on one GUI at the same time, each with its own state, so one test can run the
// same checks through both. The states are zeroed members, which is why the gold is 0 until a test
// sets it.
class Shops : public progresstest::GuiSuite {
public:
    void SetUp() override {
        GuiSuite::SetUp();
        // A fatal failure in the base SetUp does not stop this function by itself, and the shops
        // must not be built on a missing GUI.
        if (HasFatalFailure()) return;
        spell_shop_ui_init(&spell_, gui_, font_, kW, kH);
        skill_shop_ui_init(&skill_, gui_, font_, kW, kH);
    }
    void TearDown() override {
        spell_shop_ui_free(&spell_);
        skill_shop_ui_free(&skill_);
        GuiSuite::TearDown();
    }
    // The trainer id is fixed at 77 here and 78 for skills, so a test can recognise it in the
    // state and in sent messages.
    void open_spells(const std::vector<Offer> &offers, int announced = -1) {
        NETW_MSG *m = arrived(open_ints(MSG_SPELL_SHOP_OPEN, 77, offers, false, announced), open_strs(offers));
        EXPECT_EQ(spell_shop_ui_handle_open(&spell_, m), 1);
        delete_msg(&m);
    }
    void open_skills(const std::vector<Offer> &offers) {
        NETW_MSG *m = arrived(open_ints(MSG_SKILL_SHOP_OPEN, 78, offers, true), open_strs(offers));
        EXPECT_EQ(skill_shop_ui_handle_open(&skill_, m), 1);
        delete_msg(&m);
    }
    template <class S> std::string label_text(const S &, int id) { return wintest::text_of(k_gui_get_widget(gui_, id)); }
    // Reads the widget and not the state, so it shows what the player could press.
    template <class S> bool buy_enabled(const S &s) { return k_gui_get_widget(gui_, s.buy_button)->enabled; }

    SpellShopUiState spell_{};
    SkillShopUiState skill_{};
};

TEST_F(Shops, ListRowsMatchPythonBytesFormatting) {
    using progresstest::Printf;
    const std::vector<Offer> offers = {
        {"a", "Fireball", "", 100, 0, 0, 0, kNoStats, 1},
        {"b", kLong, "", 50, 0, 1, 0, kNoStats, 1},
        {"c", kLong, "", 20, 0, 0, 1, kNoStats, 1},
        {"d", "", "", 0, 0, 1, 0, kNoStats, 1},
    };
    open_spells(offers);
    open_skills(offers);
    // Set after the open and without a rebuild: the row function works from the present gold,
    // while the list widget keeps the texts of its build. With 60, the entry at 100 gets "[!]" and
    // the one at 50 does not.
    spell_.gold = skill_.gold = 60;
    // The first four are the spell rows and the last four the skill rows, which spend two columns
    // on the "A" or "P" mark. A learned entry shows no price, and an empty name is padded to the
    // full column.
    const std::vector<Printf> calls = {
        {"%-22.22s %dg [!]", {std::string("Fireball"), 100}},
        {"%-22.22s %dg", {kLong, 50}},
        {"%-22.22s [Learned]", {kLong}},
        {"%-22.22s %dg", {std::string(""), 0}},
        {"%s %-20.20s %dg [!]", {std::string("A"), std::string("Fireball"), 100}},
        {"%s %-20.20s %dg", {std::string("P"), kLong, 50}},
        {"%s %-20.20s [Learned]", {std::string("A"), kLong}},
        {"%s %-20.20s %dg", {std::string("P"), std::string(""), 0}},
    };
    const std::vector<std::string> want = progresstest::python_printf(calls);
    for (int i = 0; i < 4; ++i) {
        char row[kRowSize];
        spell_shop_ui_row_text(&spell_, i, row, sizeof row);
        EXPECT_FALSE(want[i].empty());
        EXPECT_EQ(row, want[i]) << "spell row " << i;
        skill_shop_ui_row_text(&skill_, i, row, sizeof row);
        EXPECT_EQ(row, want[4 + i]) << "skill row " << i;
    }
    /* The list shows the rows as they were at the build (gold 0 then): every priced one "[!]". */
    EXPECT_EQ(std::string(k_gui_listbox_get_item(gui_, spell_.list, 1)).find("[!]") != std::string::npos, true);
}

/* One case of the status line and the Buy rule. */
struct StatusCase {
    // The first fields are inputs written into entry and shop; status, req and buy are what the
    // widgets must then show.
    const char *name;
    int price, level_req, learned, meets, gold, player_level;
    std::vector<int> stats;
    const char *status, *req;
    bool buy;
};

// Writes a case straight into entry 0 and refreshes the details. The shop must already have been
// opened with at least one entry, so that the entry and the labels exist. Since state and entry
// types differ between the shops, the function is a template over the state.
template <class S> void run_status(Shops &t, S &shop, const StatusCase &c, const char *what) {
    auto &e = shop.entries[0];
    e.price = c.price;
    e.level_req = c.level_req;
    e.learned = c.learned;
    e.meets_reqs = c.meets;
    for (int i = 0; i < 6; ++i) e.stat_req[i] = c.stats[static_cast<size_t>(i)];
    shop.gold = c.gold;
    shop.player_level = c.player_level;
    shop.selected = 0;
    // The choice has to be made at compile time: the branch not taken would pass the wrong state
    // type and would not compile.
    if constexpr (std::is_same_v<S, SpellShopUiState>) spell_shop_ui_refresh_details(&shop);
    else skill_shop_ui_refresh_details(&shop);
    EXPECT_EQ(t.label_text(shop, shop.status_label), c.status) << what << ": " << c.name;
    EXPECT_EQ(t.label_text(shop, shop.req_label), c.req) << what << ": " << c.name;
    EXPECT_EQ(t.buy_enabled(shop), c.buy) << what << ": " << c.name;
}

TEST_F(Shops, StatusAndBuyRuleAsOneTableForBothShops) {
    const std::vector<Offer> one = {{"x", "X", "An x.", 10, 0, 0, 0, kNoStats, 1}};
    open_spells(one);
    open_skills(one);
    // Places 0 and 1 of the six are the ones shown as STR and DEX; a zero is left out of the text.
    const std::vector<int> str_dex = {12, 10, 0, 0, 0, 0};
    // The order of the rules shows in the pairs: learned wins over a low level, and a level bars
    // only when the player's is known, so 3 against 5 is refused but 0 against 5 is not. The
    // requirement line is the same whether it is met or not. Lack of gold, 9 against 10, turns Buy
    // off but leaves the status, and so does a meets value of 2, as only 1 counts.
    const StatusCase cases[] = {
        {"available", 10, 0, 0, 1, 10, 0, kNoStats, "Status: Available", "Req: none", true},
        {"gold below the price", 10, 0, 0, 1, 9, 0, kNoStats, "Status: Available", "Req: none", false},
        {"learned", 10, 0, 1, 1, 99, 0, kNoStats, "Status: Learned", "Req: none", false},
        {"level too low", 10, 5, 0, 1, 99, 3, kNoStats, "Status: Requires level 5", "Req: Lv 5", false},
        {"level too low but learned", 10, 5, 1, 1, 99, 3, kNoStats, "Status: Learned", "Req: Lv 5", false},
        {"level unknown (0) is not too low", 10, 5, 0, 1, 99, 0, kNoStats, "Status: Available", "Req: Lv 5", true},
        {"stats not met", 10, 0, 0, 0, 99, 0, str_dex, "Status: Requires STR 12 DEX 10", "Req: STR 12 DEX 10", false},
        {"level and stats", 10, 2, 0, 1, 99, 2, str_dex, "Status: Available", "Req: Lv 2, STR 12 DEX 10", true},
        {"meets_reqs other than 1", 10, 0, 0, 2, 99, 0, kNoStats, "Status: Available", "Req: none", false},
    };
    for (const StatusCase &c : cases) {
        run_status(*this, spell_, c, "spell");
        run_status(*this, skill_, c, "skill");
    }
    /* No selection: the placeholder, Buy off. */
    spell_.selected = -1;
    spell_shop_ui_refresh_details(&spell_);
    EXPECT_TRUE(k_gui_get_widget(gui_, spell_.placeholder)->visible);
    EXPECT_FALSE(k_gui_get_widget(gui_, spell_.status_label)->visible);
    EXPECT_FALSE(buy_enabled(spell_));
}

TEST_F(Shops, AnOfferOfFortyKeepsThirtyTwoAndAForgedCountEndsWithTheFields) {
    std::vector<Offer> forty;
    // The id and the price both carry the index, so the checks on entry 31 prove that the first 32
    // were kept, in order.
    for (int i = 0; i < 40; ++i) forty.push_back({"s" + std::to_string(i), "S", "", i, 0, 0, 0, kNoStats, 1});
    open_spells(forty);
    EXPECT_EQ(spell_.count, 32);
    EXPECT_STREQ(spell_.entries[31].id, "s31");
    EXPECT_EQ(spell_.entries[31].price, 31);
    EXPECT_EQ(k_gui_listbox_get_count(gui_, spell_.list), 32);
    // The count claims the largest int while the message has the fields of one entry. Reading ends
    // where they run out, and the new offer replaces the 32 entries from before.
    open_spells({{"only", "Only", "", 5, 0, 0, 0, kNoStats, 1}}, 2147483647);
    EXPECT_EQ(spell_.count, 1);
    EXPECT_EQ(spell_.trainer_eid, 77);
    /* The skill shop reads its eleventh int, the passive mark, after the level. */
    open_skills({{"p", "Pass", "", 7, 3, 1, 0, {0, 0, 0, 0, 0, 4}, 1}});
    // Level, mark and last stat have different values, so a field read one place off would show in
    // one of these checks.
    EXPECT_EQ(skill_.entries[0].passive, 1);
    EXPECT_EQ(skill_.entries[0].level_req, 3);
    EXPECT_EQ(skill_.entries[0].stat_req[5], 4);
    EXPECT_EQ(skill_.entries[0].meets_reqs, 1);
    skill_.selected = 0;
    skill_shop_ui_refresh_details(&skill_);
    EXPECT_EQ(label_text(skill_, skill_.name_label), "Pass (passive)");
}

TEST_F(Shops, TheAnswerMarksTheEntryThatWasBoughtWhereverTheSelectionMoved) {
    open_spells({{"a", "A", "", 5, 0, 0, 0, kNoStats, 1}, {"b", "B", "", 5, 0, 0, 0, kNoStats, 1}});
    // The gold has to cover the price of 5, or Buy stays off; the build after it makes the rows
    // with the new amount.
    spell_.gold = 10;
    spell_shop_ui_build(&spell_);
    // The list's selection and the shop's own index are both set, since the index is written
    // directly here and not by a click on the list.
    k_gui_listbox_set_selected(gui_, spell_.list, 1, 1);
    spell_.selected = 1;
    spell_shop_ui_refresh_details(&spell_);
    ASSERT_TRUE(buy_enabled(spell_));
    wintest::click(gui_, spell_.buy_button);
    // The click only notes the purchase, and it is sent here, where the connection is at hand. The
    // 77 in the message is the trainer from the offer.
    spell_shop_ui_send_pending(&spell_, net_);
    const std::vector<SentMessage> sent = take_sent(net_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_SPELL_SHOP_BUY, 1, 77, 1}));
    spell_.selected = 0; /* the player moved on before the answer */
    // The answer carries a result and a text but no entry, so the shop has to remember what it
    // asked for; going by the selection would mark entry 0.
    NETW_MSG *m = arrived({MSG_SPELL_SHOP_BUY_ACK, 1}, {""});
    spell_shop_ui_handle_buy_ack(&spell_, m);
    delete_msg(&m);
    EXPECT_EQ(spell_.entries[1].learned, 1);
    EXPECT_EQ(spell_.entries[0].learned, 0);
    /* A refusal changes nothing and tells; an empty text has its fallback. */
    wintest::Heard heard;
    m = arrived({MSG_SPELL_SHOP_BUY_ACK, 0}, {""});
    spell_shop_ui_handle_buy_ack(&spell_, m);
    delete_msg(&m);
    m = arrived({MSG_SPELL_SHOP_BUY_ACK, 0}, {"Not enough gold"});
    spell_shop_ui_handle_buy_ack(&spell_, m);
    delete_msg(&m);
    EXPECT_EQ(heard.notices(), (std::vector<std::string>{"Can't learn that", "Not enough gold"}));
    EXPECT_EQ(spell_.entries[0].learned, 0);
    /* The rebuild waits for an event that is not a key press. */
    const int window = spell_.window;
    // The key press is held with 1 and the window stays, though the purchase has made its rows
    // stale. The timer event then returns 0 and rebuilds, which shows as a new window id.
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    ev.keyboard.keycode = ALLEGRO_KEY_A;
    EXPECT_EQ(spell_shop_ui_process_event(&spell_, &ev), 1);
    EXPECT_EQ(spell_.window, window);
    ev.type = ALLEGRO_EVENT_TIMER;
    EXPECT_EQ(spell_shop_ui_process_event(&spell_, &ev), 0);
    EXPECT_NE(spell_.window, window);
    // Entry 1 reads "[Learned]" only now, since the list takes its texts when it is built.
    EXPECT_EQ(std::string(k_gui_listbox_get_item(gui_, spell_.list, 1)).find("[Learned]") != std::string::npos, true);
}

TEST_F(Shops, EscapeClosesThroughTheSendPassAndTellsTheServer) {
    open_skills({{"a", "A", "", 5, 0, 0, 0, kNoStats, 1}});
    const int windows = wintest::window_count(gui_);
    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_KEY_DOWN;
    ev.keyboard.keycode = ALLEGRO_KEY_ESCAPE;
    // Escape is held by the shop but closes nothing yet; it leaves a request for the send pass.
    EXPECT_EQ(skill_shop_ui_process_event(&skill_, &ev), 1);
    // The request must outlive a pass without a connection, as otherwise the shop would close
    // without the server being told.
    skill_shop_ui_send_pending(&skill_, nullptr);
    EXPECT_EQ(skill_.open, 1) << "without a connection the close waits";
    skill_shop_ui_send_pending(&skill_, net_);
    const std::vector<SentMessage> sent = take_sent(net_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ints, (std::vector<int>{MSG_SKILL_SHOP_CLOSE, 1}));
    EXPECT_EQ(skill_.open, 0);
    // Closing also forgets the trainer and the window id, so nothing later can refer to them.
    EXPECT_EQ(skill_.trainer_eid, 0);
    EXPECT_EQ(skill_.window, -1);
    EXPECT_EQ(wintest::window_count(gui_), windows - 1);
    // The very same event now returns 0, so the key is free for whatever handles it next.
    EXPECT_EQ(skill_shop_ui_process_event(&skill_, &ev), 0) << "closed: keys go on";
}

}  // namespace
