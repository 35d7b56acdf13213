/* The moderation windows without a display: every request's fields against the tables of the
   Moderation, chat log, destinations, self tools and editor windows (the self tool's speed the
   only double), today's date against date(1), a 120-line log paged at 50 and 100 and no further,
   1,500 players keeping 1,024, counts that claim more entries than the message holds, the
   editor that neither clears nor waits (fixed: fields cleared for another player, Apply only
   after that player's 317), saturating field parsing, the filters, and five windows built once. */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "arrived_msg_util.h"
#include "k_gui_ops.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "mod_ui.h"
#include "msg_types.h"
#include "potion.h"
#include "sent_messages_util.h"
#include "settings_test_util.h"
#include "window_test_util.h"

namespace {

using Ints = std::vector<int>;
using Strs = std::vector<std::string>;

// A click on a button only records an action in the state; the request goes out when
// mod_ui_send_pending runs. The tests follow the same two steps, then drain the connection with
// take_sent and look at what was sent.
class ModUi : public SettingsWindowTest {
protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(net_, nullptr);
        // The sequence number is a global counter shared by whatever sends, so it is restarted for
        // each test.
        msg_sequence_reset();
        // Taken before mod_ui_init, so the windows it builds can be told from those already
        // present.
        before_ = window_count();
        mod_ui_init(m_.get(), gui_);
        // Without this flag mod_ui_toggle returns 0 and the panel stays shut. It is set after
        // mod_ui_init, and a test that runs init again sets it again.
        m_->moderator = 1;
    }
    void TearDown() override {
        // The windows are closed while the base fixture's interface still exists, so the base
        // TearDown comes last. Some tests have closed them already, and a second call must do no
        // harm.
        mod_ui_close_all(m_.get());
        netw_free_record(&net_);
        SettingsWindowTest::TearDown();
    }
    // The message goes straight to the handler, not through the dispatcher, so the ints start with
    // the first field and do not repeat the type. It is deleted on return, so the state has to
    // keep its own copy of the names it shows.
    void handle(int type, const Ints &ints, const Strs &strs = {}) {
        NETW_MSG *msg = arrived_msg(type, ints, {}, strs);
        mod_ui_handle_message(m_.get(), type, msg);
        delete_msg(&msg);
    }
    /* 272 with n players "player<i>" on "map<i>", all of them present. */
    void players(int n) {
        Ints ints{n};
        Strs strs;
        for (int i = 0; i < n; ++i) {
            // A player takes four ints: x, y, muted, moderator. Player 1 gets 1, 2, 1, 1, which
            // the list shows as "player1 [map1 1,2] [MUTED] [MOD]".
            ints.insert(ints.end(), {i, 2 * i, i % 2, i == 1});
            strs.push_back("player" + std::to_string(i));
            strs.push_back("map" + std::to_string(i));
        }
        handle(MSG_MOD_PLAYER_LIST, ints, strs);
    }
    // The panel must be closed before this call, since a toggle on an open one closes it and
    // returns 0. Whatever opening it sent is thrown away, so that the next check sees just the
    // request under test.
    void open() {
        ASSERT_EQ(mod_ui_toggle(m_.get()), 1);
        take_sent(net_);
    }
    void press(int button) {
        wintest::click(gui_, button);
        mod_ui_send_pending(m_.get(), net_);
    }
    void select(int list, int row) { k_gui_listbox_set_selected(gui_, list, row, 1); }
    void type(int field, const char *text) { k_gui_textarea_set_text(gui_, field, text); }
    std::string text(int id) { return wintest::text_of(k_gui_get_widget(gui_, id)); }
    std::vector<std::string> rows(int list) {
        // The rows are read from the list box's own data, so the id must belong to a list box: the
        // cast is not checked.
        const auto *d = static_cast<K_GUI_LISTBOX_DATA *>(k_gui_get_widget(gui_, list)->data);
        std::vector<std::string> out;
        for (size_t i = 0; i < d->count; ++i) out.emplace_back(d->items[i].text);
        return out;
    }
    /* The one request sent since the last call: its type, its fields after the sequence number. */
    struct Request {
        // A type of -1 matches no request, so a failed one_sent also fails the comparison that
        // follows.
        int type = -1;
        Ints ints;
        std::vector<double> dbls;
        Strs strs;
    };
    // Reading empties the connection's sent messages. Each request must therefore be checked
    // before the next is provoked, or two arrive together and the size check fails.
    Request one_sent() {
        const std::vector<SentMessage> sent = take_sent(net_);
        EXPECT_EQ(sent.size(), 1u);
        Request r;
        if (sent.size() != 1 || sent[0].ints.size() < 2) return r;
        r.type = sent[0].ints[0];
        // The counter holds the number last given out, so this comparison works only while the
        // message is the latest one sent.
        EXPECT_EQ(static_cast<uint32_t>(sent[0].ints[1]), g_msg_seq) << "the sequence number follows the type";
        r.ints.assign(sent[0].ints.begin() + 2, sent[0].ints.end());
        r.dbls = sent[0].dbls;
        r.strs = sent[0].strs;
        return r;
    }
    void expect_request(int type, const Ints &ints, const Strs &strs, const std::vector<double> &dbls = {}) {
        const Request r = one_sent();
        EXPECT_EQ(r.type, type);
        EXPECT_EQ(r.ints, ints) << "type " << type;
        EXPECT_EQ(r.strs, strs) << "type " << type;
        // The doubles are compared exactly, which is sound because the speeds used here are whole
        // numbers.
        EXPECT_EQ(r.dbls, dbls) << "type " << type;
    }
    void expect_nothing_sent() { EXPECT_TRUE(take_sent(net_).empty()); }
    /* 317 for name with the ten values 1..10 plus base, and the items. */
    void player_info(const std::string &name, int base, const std::vector<Ints> &items = {},
                     const Strs &ids = {}) {
        Ints ints;
        for (int i = 0; i < MOD_UI_EDIT_FIELDS; ++i) ints.push_back(base + i + 1);
        // After the ten values comes the item count, then three ints for each item: slot, type and
        // quantity. The item ids follow the player's name in the strings, one for each item.
        ints.push_back(static_cast<int>(items.size()));
        for (const Ints &it : items) ints.insert(ints.end(), it.begin(), it.end());
        Strs strs{name};
        strs.insert(strs.end(), ids.begin(), ids.end());
        handle(MSG_MOD_PLAYER_INFO, ints, strs);
    }

    NETWORK *net_ = nullptr;
    std::unique_ptr<ModUiState> m_ = std::make_unique<ModUiState>();
    int before_ = 0;
};

TEST_F(ModUi, FiveWindowsBuiltClosedOnceAndOnlyOpenedAndClosed) {
    EXPECT_EQ(window_count(), before_ + 5);
    const K_GUI_WINDOW *w = k_gui_get_window(gui_, m_->mod_window);
    EXPECT_STREQ(w->title, "Moderation");
    EXPECT_EQ(w->state & K_GUI_WSTATE_OPEN, 0);
    EXPECT_EQ(m_->speed, 4.0f);
    // Unlike make_unique, plain new does not zero members that have no initialiser, so the refusal
    // below depends on mod_ui_init having cleared the moderator flag itself.
    ModUiState *plain = new ModUiState;
    mod_ui_init(plain, nullptr);
    EXPECT_EQ(mod_ui_toggle(plain), 0) << "not a moderator";
    delete plain;
    ktest::LogCapture log(6);
    // The panel opens on even rounds and closes on odd ones, and the two viewer buttons are
    // pressed in both. The window count afterwards shows that nothing was built a second time.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(mod_ui_toggle(m_.get()), i % 2 == 0 ? 1 : 0);
        press(m_->btn_chat_logs);
        press(m_->btn_spawns);
    }
    EXPECT_TRUE(log.contains("mod_ui: moderation panel opened"));
    EXPECT_EQ(window_count(), before_ + 5);
    mod_ui_close_all(m_.get());
    EXPECT_EQ(window_count(), before_);
    EXPECT_EQ(m_->mod_window, -1);
    EXPECT_EQ(m_->open, 0);
    EXPECT_EQ(mod_ui_toggle(m_.get()), 1) << "opened, but with no window left";
}

TEST_F(ModUi, PlayerActionsSendTheFieldsOfTheirTable) {
    open();
    mod_ui_send_player_list_request(m_.get(), net_);
    expect_request(MSG_MOD_PLAYER_LIST_REQUEST, {}, {});
    press(m_->btn_refresh);
    expect_request(282, {}, {});
    // No player is selected yet, so a kick has no target and must send nothing.
    press(m_->btn_kick);
    expect_nothing_sent();
    players(3);
    EXPECT_EQ(rows(m_->player_list)[1], "player1 [map1 1,2] [MUTED] [MOD]");
    select(m_->player_list, 2);
    type(m_->reason_field, "spam in trade");
    press(m_->btn_mute);
    // Mute carries the duration but not the reason, although one has been typed; the combo's
    // initial choice gives 300.
    expect_request(273, {300}, {"player2"});
    k_gui_combobox_set_selected(gui_, m_->duration_combo, 4);
    press(m_->btn_mute);
    expect_request(273, {86400}, {"player2"});
    press(m_->btn_kick);
    // Kick is the reverse of mute: it carries the reason and no duration. Ban, below, carries
    // both.
    expect_request(274, {}, {"player2", "spam in trade"});
    k_gui_combobox_set_selected(gui_, m_->duration_combo, 3);
    press(m_->btn_ban);
    expect_request(275, {3600}, {"player2", "spam in trade"});
    press(m_->btn_unban);
    expect_request(276, {}, {"player2"});
    press(m_->btn_teleport);
    expect_request(277, {}, {"player2"});
    ktest::LogCapture log(6);
    // The message holds a success flag and a text. An empty text falls back to "OK" or "Failed" by
    // the flag, and a missing flag counts as 0, as the last of these three messages shows.
    handle(MSG_MOD_ACTION_RESULT, {1}, {""});
    EXPECT_EQ(text(m_->status_label), "OK");
    handle(MSG_MOD_ACTION_RESULT, {0}, {"ui.mod.kick_failed"});
    EXPECT_EQ(text(m_->status_label), "ui.mod.kick_failed");
    EXPECT_TRUE(log.contains("mod action: ui.mod.kick_failed (failed)"));
    handle(MSG_MOD_ACTION_RESULT, {}, {});
    EXPECT_EQ(text(m_->status_label), "Failed");
}

TEST_F(ModUi, ClosedThePendingActionWaits) {
    players(1);
    // The click is recorded even though the panel is closed, and the action is held until the
    // panel is open.
    wintest::click(gui_, m_->btn_refresh);
    mod_ui_send_pending(m_.get(), net_);
    expect_nothing_sent();
    open();
    // A null connection must not use up the action: the next call, with a real one, still sends
    // it.
    mod_ui_send_pending(m_.get(), nullptr);
    mod_ui_send_pending(m_.get(), net_);
    expect_request(282, {}, {});
    // Sending clears the action, so a caller that runs this repeatedly does not repeat the
    // request.
    mod_ui_send_pending(m_.get(), net_);
    expect_nothing_sent();
}

TEST_F(ModUi, AButtonStoresItsActionInTheRecordItWasBuiltFor) {
    players(1);
    open();
    auto other = std::make_unique<ModUiState>();
    // This second state has no interface and so no buttons of its own. Its two flags are set by
    // hand so that it would send if the click had landed in it by mistake.
    mod_ui_init(other.get(), nullptr);
    other->moderator = 1;
    other->open = 1;
    wintest::click(gui_, m_->btn_refresh);
    mod_ui_send_pending(other.get(), net_);
    expect_nothing_sent();
    mod_ui_send_pending(m_.get(), net_);
    expect_request(282, {}, {});
}

TEST_F(ModUi, FifteenHundredPlayersKeepTheFirst1024AndForgedCountsStopAtThePlayersPresent) {
    open();
    ktest::LogCapture log(6);
    players(1500);
    EXPECT_EQ(m_->player_count, MOD_UI_PLAYERS_MAX);
    EXPECT_EQ(rows(m_->player_list).size(), 1024u);
    EXPECT_STREQ(m_->players[1023].name, "player1023");
    EXPECT_TRUE(log.contains("mod_ui: player list, 1024 players"));
    // The message claims 50 players but holds eight ints and four strings, enough for two.
    handle(MSG_MOD_PLAYER_LIST, {50, 1, 2, 0, 0, 3, 4, 0, 0}, {"ann", "m", "bob", "m"});
    EXPECT_EQ(m_->player_count, 2);
    EXPECT_EQ(rows(m_->player_list).size(), 2u);
    // A huge count with nothing behind it gives an empty list and also removes the two players
    // held from before.
    handle(MSG_MOD_PLAYER_LIST, {2147483647}, {});
    EXPECT_EQ(m_->player_count, 0);
    handle(MSG_MOD_PLAYER_LIST, {-5}, {"x", "y"});
    EXPECT_EQ(m_->player_count, 0);
}

TEST_F(ModUi, TheFilterMatchesTheNameOnly) {
    open();
    // Each name is followed by its map. Alice stands on "bobland", so a filter that also searched
    // the map would wrongly keep her.
    handle(MSG_MOD_PLAYER_LIST, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
           {"Alice", "bobland", "Bobby", "town", "carol", "cave"});
    mod_ui_refresh_filters(m_.get());
    type(m_->filter_field, "bob");
    // Typing in the field does not change the list; the rows are filtered when
    // mod_ui_refresh_filters runs. The match ignores case, so "bob" finds "Bobby".
    mod_ui_refresh_filters(m_.get());
    EXPECT_EQ(rows(m_->player_list), (std::vector<std::string>{"Bobby [town 0,0]"}));
    select(m_->player_list, 0);
    press(m_->btn_unban);
    expect_request(276, {}, {"Bobby"}); /* the selected row's player, not the first of the list */
    type(m_->filter_field, "");
    mod_ui_refresh_filters(m_.get());
    EXPECT_EQ(rows(m_->player_list).size(), 3u);
}

TEST_F(ModUi, TodaysDateIsTheSystemsLocalDate) {
    std::string date;
    ASSERT_EQ(ktest::run_command("date +%Y_%m_%d", &date), 0);
    while (!date.empty() && date.back() == '\n') date.pop_back();
    char today[16];
    mod_ui_today(today, sizeof today);
    EXPECT_EQ(today, date);
    // A date takes ten characters and cannot fit in five bytes. The buffer must still end up as a
    // terminated string of four.
    char small[5] = "abcd";
    mod_ui_today(small, sizeof small);
    EXPECT_EQ(strlen(small), 4u);
    // A null buffer must simply return; reaching the end of the test is the check.
    mod_ui_today(nullptr, 16);
}

TEST_F(ModUi, A120LineLogPagesAt50And100AndNoFurther) {
    char today[16];
    mod_ui_today(today, sizeof today);
    open();
    press(m_->btn_chat_logs);
    // The fields are the offset of the first line and the number of lines wanted; the date goes as
    // the string.
    expect_request(278, {0, 50}, {today});
    EXPECT_STREQ(k_gui_textarea_get_text(gui_, m_->log_date_field), today);
    // The reply carries the number of lines and the total of 120, but no offset. The viewer has to
    // remember which offset it asked for, and the "page from 100" in its log line comes from
    // there.
    auto page = [&](int first, int n) {
        Ints ints{n, 120};
        Strs lines;
        for (int i = 0; i < n; ++i) lines.push_back("line " + std::to_string(first + i));
        handle(MSG_MOD_CHAT_LOG, ints, lines);
    };
    page(0, 50);
    EXPECT_EQ(rows(m_->log_list).size(), 50u);
    press(m_->btn_next);
    expect_request(278, {50, 50}, {today});
    page(50, 50);
    press(m_->btn_next);
    expect_request(278, {100, 50}, {today});
    ktest::LogCapture log(6);
    page(100, 20);
    EXPECT_EQ(rows(m_->log_list).back(), "line 119");
    EXPECT_TRUE(log.contains("mod_ui: chat log page from 100, 20 of 120 lines"));
    // From offset 100 the next page would start at 150, beyond the 120 lines, so there is nothing
    // to ask for.
    press(m_->btn_next);
    expect_nothing_sent();
    press(m_->btn_prev);
    expect_request(278, {50, 50}, {today});
    // No reply has come for offset 50, yet the next step goes to 0: the offset moves with the
    // request and not with the page that answers it.
    press(m_->btn_prev);
    expect_request(278, {0, 50}, {today});
    press(m_->btn_prev);
    expect_nothing_sent();
    type(m_->log_date_field, "2024_01_02");
    press(m_->btn_log_refresh);
    expect_request(278, {0, 50}, {"2024_01_02"});
    handle(MSG_MOD_CHAT_LOG, {1000, 5}, {"only", "two"});
    EXPECT_EQ(rows(m_->log_list).size(), 2u) << "the lines present end a forged count";
    press(m_->btn_chat_logs);
    EXPECT_EQ(m_->log_open, 0) << "the button closes an open viewer";
    expect_nothing_sent();
}

TEST_F(ModUi, DestinationsArriveInBatchesAndGoSendsTheId) {
    open();
    press(m_->btn_spawns);
    expect_request(306, {}, {});
    // A destination takes five ints and three strings: id, name and map. The first int tells
    // whether the batch is added to the list or replaces it. A claimed count of -1 stands for the
    // true number of names; another value forges it.
    auto batch = [&](int append, const std::vector<std::string> &names, int claimed = -1) {
        Ints ints{append, 1, claimed < 0 ? static_cast<int>(names.size()) : claimed};
        Strs strs;
        for (const std::string &n : names) {
            ints.insert(ints.end(), {1, 2, 3, 4, 5});
            strs.insert(strs.end(), {"id-" + n, n, "overworld"});
        }
        handle(MSG_MOD_SPAWN_LIST, ints, strs);
    };
    batch(0, {"North Gate", "Deep Cave"});
    batch(1, {"Cave Mouth", "Harbour", "Old Mill"});
    EXPECT_EQ(m_->spawn_count, 5);
    mod_ui_refresh_filters(m_.get());
    EXPECT_EQ(rows(m_->spawn_list).size(), 5u);
    press(m_->btn_go);
    expect_nothing_sent(); /* nothing selected */
    type(m_->spawn_filter, "cave");
    mod_ui_refresh_filters(m_.get());
    EXPECT_EQ(rows(m_->spawn_list), (std::vector<std::string>{"Deep Cave", "Cave Mouth"}));
    // Row 1 of the filtered list is the third destination held, so the row must be traced back
    // through the filter. The request carries its id and not the name on show.
    select(m_->spawn_list, 1);
    press(m_->btn_go);
    expect_request(308, {}, {"id-Cave Mouth"});
    press(m_->btn_spawn_refresh);
    expect_request(306, {}, {});
    // The filter text is still "cave", and the replaced list obeys it without a call to
    // mod_ui_refresh_filters.
    batch(0, {"Ruined Cave", "Bridge"});
    EXPECT_EQ(rows(m_->spawn_list), (std::vector<std::string>{"Ruined Cave"})) << "a shown list is refilled at once";
    select(m_->spawn_list, 0);
    press(m_->btn_go);
    expect_request(308, {}, {"id-Ruined Cave"});
    ktest::LogCapture log(6);
    batch(0, {"Only"}, 100000);
    EXPECT_EQ(m_->spawn_count, 1) << "a new list, a forged count";
    EXPECT_TRUE(log.contains("mod_ui: destinations, 1 held"));
    std::vector<std::string> many;
    for (int i = 0; i < 2100; ++i) many.push_back("d" + std::to_string(i));
    // One destination is held and 2,100 more are added. The batch is cut at the limit, so the room
    // left counts and not just the size of the batch.
    batch(1, many);
    EXPECT_EQ(m_->spawn_count, MOD_UI_SPAWNS_MAX);
}

TEST_F(ModUi, SelfToolsCarryTheSpeedAsTheOnlyDouble) {
    open();
    // Opening the self tools needs nothing from the server, unlike the chat log and the
    // destinations, which ask for their content at once.
    press(m_->btn_self_tools);
    EXPECT_EQ(m_->self_open, 1);
    expect_nothing_sent();
    auto check = [&](int id, int on) {
        toggle(id, on);
        mod_ui_send_pending(m_.get(), net_);
    };
    check(m_->chk_invincible, 1);
    // The ints name the tool and whether it is on. The double is always present: 0 for the other
    // tools, and the speed for fast travel, which starts at 4.
    expect_request(313, {MOD_SELF_INVINCIBLE, 1}, {}, {0.0});
    EXPECT_EQ(m_->god_mode, 1);
    check(m_->chk_invis_enemies, 1);
    expect_request(313, {MOD_SELF_INVIS_ENEMIES, 1}, {}, {0.0});
    check(m_->chk_invis_players, 1);
    expect_request(313, {MOD_SELF_INVIS_PLAYERS, 1}, {}, {0.0});
    check(m_->chk_fast_travel, 1);
    expect_request(313, {MOD_SELF_FAST_TRAVEL, 1}, {}, {4.0});
    // While fast travel is on, moving the slider sends the setting again with the new speed; a
    // value of 99 is held at the slider's end, 20.
    wintest::slide(gui_, m_->speed_slider, 7);
    mod_ui_send_pending(m_.get(), net_);
    expect_request(313, {MOD_SELF_FAST_TRAVEL, 1}, {}, {7.0});
    wintest::slide(gui_, m_->speed_slider, 99);
    mod_ui_send_pending(m_.get(), net_);
    expect_request(313, {MOD_SELF_FAST_TRAVEL, 1}, {}, {20.0});
    check(m_->chk_fast_travel, 0);
    expect_request(313, {MOD_SELF_FAST_TRAVEL, 0}, {}, {20.0});
    // With fast travel off the slider sends nothing.
    wintest::slide(gui_, m_->speed_slider, 3);
    mod_ui_send_pending(m_.get(), net_);
    expect_nothing_sent();
    check(m_->chk_invincible, 0);
    expect_request(313, {MOD_SELF_INVINCIBLE, 0}, {}, {0.0});
    EXPECT_EQ(m_->god_mode, 0);
    press(m_->btn_regen);
    expect_request(324, {}, {});
    EXPECT_EQ(text(m_->self_status), "Map views regenerating on the server...");
}

TEST_F(ModUi, TheEditorClearsForAnotherPlayerAndAppliesOnlyAfterItsValues) {
    open();
    players(2);
    select(m_->player_list, 0);
    press(m_->btn_edit_player);
    expect_request(316, {}, {"player0"});
    EXPECT_EQ(text(m_->edit_label), "Editing: player0 (loading\u2026)");
    ktest::LogCapture log(6);
    // Blank fields would be sent as zeros, so applying before the values have arrived would wipe
    // the player's statistics. The button therefore waits for the reply naming this player.
    press(m_->btn_apply);
    expect_nothing_sent();
    EXPECT_TRUE(log.contains("mod_ui: Apply Stats waits for the values of player0"));
    // With a base of 10 the fields run from 11 to 20, so two fields swapped on the way in or out
    // would show in the request.
    player_info("player0", 10);
    EXPECT_EQ(text(m_->edit_label), "Editing: player0");
    EXPECT_STREQ(k_gui_textarea_get_text(gui_, m_->edit_fields[0]), "11");
    press(m_->btn_apply);
    expect_request(318, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {"player0"});
    type(m_->edit_fields[3], "");
    type(m_->edit_fields[1], "99999999999");
    press(m_->btn_apply);
    expect_request(318, {11, INT_MAX, 13, 0, 15, 16, 17, 18, 19, 20}, {"player0"}); /* blank sends 0, saturated */

    press(m_->btn_edit_player); /* closes */
    EXPECT_EQ(m_->edit_open, 0);
    select(m_->player_list, 1);
    press(m_->btn_edit_player);
    expect_request(316, {}, {"player1"});
    for (int id : m_->edit_fields) EXPECT_STREQ(k_gui_textarea_get_text(gui_, id), "") << "cleared for another player";
    // The values that arrived for player0 do not count for player1: a change of player starts the
    // wait again.
    press(m_->btn_apply);
    expect_nothing_sent();
    player_info("player1", 100);
    press(m_->btn_apply);
    expect_request(318, {101, 102, 103, 104, 105, 106, 107, 108, 109, 110}, {"player1"});
    press(m_->btn_edit_refresh);
    expect_request(316, {}, {"player1"});

    // The first press closes the editor and the second opens it, so the two together send a single
    // request.
    press(m_->btn_edit_player);
    press(m_->btn_edit_player); /* the same player again: the fields stay */
    expect_request(316, {}, {"player1"});
    EXPECT_STREQ(k_gui_textarea_get_text(gui_, m_->edit_fields[0]), "101");
}

TEST_F(ModUi, GiveRemoveAndClearSendTheirFields) {
    /* The definitions are loaded before the windows are built, as at world entry. */
    ASSERT_GT(potion_defs_load((std::string(KESTOVA_PACKAGE_DIR) + "/assets/potions").c_str()), 0);
    // SetUp built the windows before any potion was loaded. They are closed and built again so
    // that the list of items to give is filled from the definitions.
    mod_ui_close_all(m_.get());
    mod_ui_init(m_.get(), gui_);
    m_->moderator = 1;
    open();
    players(1);
    select(m_->player_list, 0);
    press(m_->btn_edit_player);
    // The editor's request for the player is thrown away, so the checks below see their own
    // requests.
    take_sent(net_);
    // The second item has type 9, which has no name in the table and is shown as "?". Its slot is
    // 7 while its row is 1, so the removal below can tell whether the slot or the row was sent.
    player_info("player0", 0, {{3, 3, 5}, {7, 9, 1}, {8, 1, 1}}, {"small-heal", "mystery", "short-sword"});
    const std::vector<std::string> inv = rows(m_->inv_list);
    ASSERT_EQ(inv.size(), 3u);
    EXPECT_EQ(inv[0], "[ 3] potion  small-heal \u00d7 5");
    EXPECT_EQ(inv[1], "[ 7] ?       mystery \u00d7 1") << "an item type the table does not name";
    press(m_->btn_remove);
    expect_nothing_sent();
    EXPECT_EQ(text(m_->edit_status), "Select an inventory row first.");
    select(m_->inv_list, 1);
    press(m_->btn_remove);
    expect_request(320, {7}, {"player0"});
    press(m_->btn_clear);
    expect_request(321, {}, {"player0"});

    // The type sent is the combo's index plus one: Potion at index 2 goes out as 3, and gold at
    // index 4 as 5.
    EXPECT_EQ(k_gui_combobox_get_selected(gui_, m_->give_type_combo), 2) << "Potion";
    const char *first = potion_def_get(0)->id;
    type(m_->qty_field, "3");
    press(m_->btn_give);
    expect_request(319, {3, 3}, {"player0", first});
    pick(m_->give_type_combo, 4);
    // Changing the type does not refill the item list at once; this call does it, and sends
    // nothing while doing so.
    mod_ui_send_pending(m_.get(), net_); /* the refill */
    EXPECT_STREQ(k_gui_combobox_get_item(gui_, m_->give_id_combo, 0), "(amount = Qty)");
    type(m_->qty_field, "250");
    press(m_->btn_give);
    expect_request(319, {5, 250}, {"player0", ""}); /* no item id for gold */
    // An amount that is zero, blank, unreadable or negative goes out as 1.
    for (const char *q : {"0", "", "abc", "-4"}) {
        type(m_->qty_field, q);
        press(m_->btn_give);
        SCOPED_TRACE(q);
        expect_request(319, {5, 1}, {"player0", ""});
    }
    // A large amount is passed on as typed, with no upper limit applied on this side.
    type(m_->qty_field, "99999999");
    press(m_->btn_give);
    expect_request(319, {5, 99999999}, {"player0", ""});
    // The definitions are shared by the whole program, so they are removed before another test
    // runs.
    potion_defs_clear();
}

TEST_F(ModUi, ForgedInventoryCountsStopAtTheItemsPresent) {
    ktest::LogCapture log(6);
    // One item is held first, so the counts below must come from the new messages and not be added
    // to it.
    player_info("someone", 0, {{1, 1, 1}}, {"a"});
    handle(MSG_MOD_PLAYER_INFO, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100000, 4, 1, 1}, {"ann", "dagger"});
    EXPECT_EQ(m_->inv_count, 1);
    EXPECT_TRUE(log.contains("mod_ui: player info for ann, 1 items"));
    // An empty message has neither values nor a count, which reads as no items, and the inventory
    // from before is dropped.
    handle(MSG_MOD_PLAYER_INFO, {}, {});
    EXPECT_EQ(m_->inv_count, 0);
    // An unknown type, a missing message and a missing state are all ignored. There is nothing to
    // compare: the test passes by getting through these calls.
    handle(999, {1}, {"x"});
    mod_ui_handle_message(m_.get(), MSG_MOD_PLAYER_LIST, nullptr);
    mod_ui_handle_message(nullptr, MSG_MOD_PLAYER_LIST, nullptr);
}

TEST(ModUiParse, FieldsParseSaturating) {
    struct Case {
        const char *text;
        int value;
    };
    // Leading blanks and a sign are accepted, and reading stops at the first character that is not
    // a digit. 2147483648 is one above INT_MAX. The 24-digit values exceed 64 bits as well, so the
    // parser cannot just collect the number in a wider type and clamp it at the end.
    const Case cases[] = {{"42", 42},          {"  42abc", 42},          {"\t3", 3},         {"-7", -7},
                          {"+5", 5},           {"", 0},                  {"abc", 0},         {"-", 0},
                          {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999", INT_MAX},
                          {"-99999999999", INT_MIN}, {"999999999999999999999999", INT_MAX},
                          {"-999999999999999999999999", INT_MIN}, {nullptr, 0}};
    // The text is replaced in the failure message because streaming a null char pointer is not
    // allowed.
    for (const Case &c : cases) EXPECT_EQ(mod_ui_parse_field(c.text), c.value) << (c.text ? c.text : "NULL");
}

}  // namespace
