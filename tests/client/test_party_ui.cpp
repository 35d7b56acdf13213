/* The party windows without a display: the edge cases as tables (member counts of -3
   and 9, the invitation that declines itself after 60 s or is accepted by Enter, ten loot rolls
   against a queue of 8, a result for a queued roll, trimmed invitations, the loot rule already in
   force, the picker's hint item); the roll that arrives while a vote waits, which no longer eats
   that vote; the leader's loot selector once the local player is known; the requests on the wire;
   and rebuilds that leave the window count as it was. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrived_msg_util.h"
#include "font_suite.h"
#include "k_gui.h"
#include "k_gui_canvas.h"
#include "k_gui_events.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_network.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "party_ui.h"
#include "sent_messages_util.h"
#include "state/entity_manager.h"
#include "window_test_util.h"

namespace {

constexpr int kW = 1920, kH = 1080, kMe = 7;
// This stands in for the real time so that no test has to sleep. SetUp does not reset it and one
// test moves it forward, so deadlines are written relative to it, never as fixed times.
double g_now = 500.0;
double fake_clock() { return g_now; }

// Each test gets its own toolkit context, connection and party state. Server messages go in
// through update, roll, result and invite. The local user's choices are stored in p_ until pump
// runs an event pass, and sent_ints or take_sent then shows what reached the connection.
class PartyUi : public BuiltinFontSuite {
protected:
    void SetUp() override {
        k_gui_set_clock(fake_clock);
        ctx_ = k_gui_new_ctx(font_);
        ASSERT_NE(ctx_, nullptr);
        k_gui_set_display_size(ctx_, kW, kH);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        // Restarting the sequence lets a test expect exact numbers: the first message sent after
        // this carries 1.
        msg_sequence_reset();
        entity_manager_init();
        party_ui_init(&p_, ctx_, font_, kW, kH);
        // The loot selector depends on comparing the leader with this id, so without it the leader
        // tests would have no local player to match.
        party_ui_set_local_eid(&p_, kMe);
    }
    void TearDown() override {
        // The party state was initialised with ctx_ and holds window ids in it, so it goes before
        // the context does.
        party_ui_free(&p_);
        k_gui_destroy_ctx(&ctx_);
        netw_free_record(&net_);
        entity_manager_shutdown();
        k_gui_set_clock(nullptr);
    }
    /* MSG_PARTY_UPDATE with the members (eid, name); n overrides their count. */
    void update(int leader, int mode, const std::vector<std::pair<int, std::string>> &members, int n = INT_MIN) {
        // INT_MIN marks "use the real size", which leaves -3 free as a count to test. The member
        // ids follow the count here, while their names travel in the separate string list in the
        // same order.
        std::vector<int> ints = {1, leader, mode, n == INT_MIN ? static_cast<int>(members.size()) : n};
        std::vector<std::string> strs;
        for (const auto &m : members) {
            ints.push_back(m.first);
            strs.push_back(m.second);
        }
        NETW_MSG *msg = arrived_msg(MSG_PARTY_UPDATE, ints, {}, strs);
        EXPECT_EQ(party_ui_handle_sync(&p_, msg), 1);
        delete_msg(&msg);
    }
    // The 2 is the item amount, which the window title later shows as ×2. The timeout is in
    // seconds and runs on the fake clock.
    void roll(int id, int timeout = 0, const char *item = "iron-ore") {
        NETW_MSG *msg = arrived_msg(MSG_PARTY_LOOT_REQUEST, {id, 0, 2, timeout}, {}, {item});
        EXPECT_EQ(party_ui_handle_loot_request(&p_, msg), 1);
        delete_msg(&msg);
    }
    // The handler reports 1 even when the id belongs to a queued roll and nothing changes, so the
    // return value does not tell whether the shown roll was closed.
    void result(int id) {
        NETW_MSG *msg = arrived_msg(MSG_PARTY_LOOT_RESULT, {id, 9, 1, 77});
        EXPECT_EQ(party_ui_handle_loot_result(&p_, msg), 1);
        delete_msg(&msg);
    }
    void invite(int eid, const char *name) {
        NETW_MSG *msg = arrived_msg(MSG_PARTY_INVITE, {eid}, {}, {name});
        EXPECT_EQ(party_ui_handle_invite(&p_, msg), 1);
        delete_msg(&msg);
    }
    // A timer event carries no input of its own, so whatever this pass sends comes from requests
    // already stored in p_. Passing a null net runs the pass without a connection.
    void pump(NETWORK *net) {
        ALLEGRO_EVENT ev{};
        ev.type = ALLEGRO_EVENT_TIMER;
        EXPECT_EQ(party_ui_process_event(&p_, &ev, net), 0);
    }
    // Reading empties the sent list, including messages of other types, so each call sees just
    // what went out since the last one. The first two ints, type and sequence number, are cut off:
    // a vote {type, 5, 3, pass} becomes {3, pass}.
    std::vector<std::vector<int>> sent_ints(int type) {
        std::vector<std::vector<int>> out;
        for (const SentMessage &m : take_sent(net_))
            if (m.ints.at(0) == type) out.emplace_back(m.ints.begin() + 2, m.ints.end());
        return out;
    }
    K_GUI_CTX *ctx_ = nullptr;
    NETWORK *net_ = nullptr;
    PartyUiState p_{};
};

TEST_F(PartyUi, UpdateCountsAsATable) {
    struct Case {
        int n;
        int want_count;
    };
    const std::vector<std::pair<int, std::string>> nine = {{7, "knight"}, {8, "Bob"}, {9, "Cid"}, {10, "D"}, {11, "E"},
                                                           {12, "F"},     {13, "G"},   {14, "H"},   {15, "I"}};
    // A negative count becomes 0 and a large one is cut to 6. The checks after the loop read the
    // state left by the last case, so that case must be one that fills all six places.
    const Case cases[] = {{-3, 0}, {9, 6}, {2, 2}, {2147483647, 6}};
    for (const Case &c : cases) {
        // All nine members are sent each time and just the count field differs, so it can disagree
        // with the data in either direction.
        update(kMe, 0, nine, c.n);
        EXPECT_EQ(p_.in_party, 1);
        EXPECT_EQ(p_.member_count, c.want_count) << c.n;
        ASSERT_GE(p_.party_window, 0) << "the window opens for any count";
        EXPECT_TRUE(k_gui_window_is_open(ctx_, p_.party_window));
        if (c.want_count == 6) {
            EXPECT_STREQ(p_.members[5].name, "F");
        }
    }
    EXPECT_EQ(party_ui_is_member(&p_, 12), 1);
    EXPECT_EQ(party_ui_is_member(&p_, 13), 0); /* the seventh was never read */
    EXPECT_EQ(party_ui_is_member(&p_, -1), 0);
}

TEST_F(PartyUi, LootSelectorOnlyForTheLeaderAndTheRuleInForceSendsNothing) {
    // Entity 8 leads here, so the local player, 7, gets no selector and the id stays -1.
    update(8, PARTY_LOOT_FREE_FOR_ALL, {{kMe, "knight"}, {8, "Bob"}});
    EXPECT_EQ(p_.loot_combo, -1);
    update(kMe, PARTY_LOOT_FREE_FOR_ALL, {{kMe, "knight"}, {8, "Bob"}});
    ASSERT_GE(p_.loot_combo, 0);
    EXPECT_EQ(k_gui_combobox_get_selected(ctx_, p_.loot_combo), 0);
    EXPECT_STREQ(k_gui_combobox_get_item(ctx_, p_.loot_combo, 1), "Loot: Round-Robin");
    const int windows = wintest::window_count(ctx_);
    struct Case {
        int pick;
        std::vector<std::vector<int>> sent;
    };
    // Free-for-all is in force, so picking 0 sends nothing, while 1 and 2 go out. Picking 3
    // differs from the current rule and still sends nothing, so a difference alone is not enough.
    const Case cases[] = {{0, {}}, {1, {{1}}}, {2, {{2}}}, {3, {}}};
    for (const Case &c : cases) {
        p_.loot_mode_req = c.pick; /* what the selector's callback stores */
        pump(net_);
        EXPECT_EQ(sent_ints(MSG_PARTY_LOOT_MODE), c.sent) << c.pick;
        // The request is cleared even when nothing was sent. The empty value has to be -1 because
        // 0 is a real pick.
        EXPECT_EQ(p_.loot_mode_req, -1);
    }
    update(kMe, PARTY_LOOT_ROUND_ROBIN, {{kMe, "knight"}, {8, "Bob"}});
    EXPECT_EQ(k_gui_combobox_get_selected(ctx_, p_.loot_combo), 1);
    EXPECT_EQ(wintest::window_count(ctx_), windows); /* every update replaced the window */
}

TEST_F(PartyUi, InvitationDeclinesItselfAfterSixtySecondsOrEnterAcceptsIt) {
    const int windows = wintest::window_count(ctx_);
    invite(12, "Cid");
    ASSERT_GE(p_.invite_window, 0);
    EXPECT_NE(wintest::label(ctx_, p_.invite_window, "Cid invites you to a party."), nullptr);
    // The tick takes its time as an argument, so g_now stays put. The invitation arrived at g_now:
    // 59.9 seconds later it still stands, and at exactly 60.0 it is declined.
    party_ui_tick(&p_, g_now + 59.9);
    pump(net_);
    EXPECT_TRUE(sent_ints(MSG_PARTY_INVITE_REPLY).empty());
    party_ui_tick(&p_, g_now + 60.0);
    pump(nullptr); /* no connection: the answer waits */
    pump(net_);
    // The reply holds the answer, 0 for declined, and then the inviter's id. It appears once,
    // although two passes ran after the deadline.
    EXPECT_EQ(sent_ints(MSG_PARTY_INVITE_REPLY), (std::vector<std::vector<int>>{{0, 12}}));
    EXPECT_EQ(p_.invite_window, -1);
    EXPECT_EQ(wintest::window_count(ctx_), windows);

    invite(13, "Dan");
    invite(14, "Eve"); /* a new invitation replaces the shown one */
    // One window more than at the start, not two: Dan's was removed when Eve's opened.
    EXPECT_EQ(wintest::window_count(ctx_), windows + 1);
    // Enter goes to the toolkit as a full key press of down, char and up. That only sets
    // invite_state; the reply leaves with the next pump.
    ALLEGRO_EVENT key{};
    key.type = ALLEGRO_EVENT_KEY_DOWN;
    key.keyboard.keycode = ALLEGRO_KEY_ENTER;
    k_gui_process_event(ctx_, &key);
    key.type = ALLEGRO_EVENT_KEY_CHAR;
    k_gui_process_event(ctx_, &key);
    key.type = ALLEGRO_EVENT_KEY_UP;
    k_gui_process_event(ctx_, &key);
    EXPECT_EQ(p_.invite_state, PARTY_INVITE_ACCEPTED);
    pump(net_);
    // Eve alone is answered. The replaced invitation from Dan gets no reply, not even a refusal.
    EXPECT_EQ(sent_ints(MSG_PARTY_INVITE_REPLY), (std::vector<std::vector<int>>{{1, 14}}));
}

TEST_F(PartyUi, TenRollsWhileOneIsShownQueueEightAndDropTheTenth) {
    ktest::LogCapture log(4);
    // Roll 1 is shown at once and does not count towards the queue, so rolls 2 to 9 fill its eight
    // places and roll 10 finds none.
    for (int id = 1; id <= 10; ++id) roll(id, 30);
    EXPECT_EQ(p_.current_roll.roll_id, 1);
    EXPECT_EQ(p_.queue_count, 8);
    EXPECT_TRUE(log.contains("party_ui: loot queue full, dropping roll 10"));
    EXPECT_FALSE(log.contains("dropping roll 9"));
    /* A result for a queued roll changes nothing; one for the shown roll shows the next. */
    result(5);
    EXPECT_EQ(p_.queue_count, 8);
    EXPECT_EQ(p_.current_roll.roll_id, 1);
    // Closing the shown roll moves the head of the queue into the window, so the queue drops from
    // 8 to 7.
    result(1);
    EXPECT_EQ(p_.current_roll.roll_id, 2);
    EXPECT_EQ(p_.queue_count, 7);
    /* Roll 2's time-out counts from when it was shown, not from when it arrived. */
    g_now += 100;
    // Roll 3 arrived 100 seconds ago with a 30 second limit, so counting from arrival it would
    // already have expired. It is shown now, and its limit ends at g_now + 30, with that instant
    // included.
    result(2);
    ASSERT_EQ(p_.current_roll.roll_id, 3);
    party_ui_tick(&p_, g_now + 29.9);
    EXPECT_EQ(p_.loot_state, PARTY_LOOT_SHOWN);
    party_ui_tick(&p_, g_now + 30);
    EXPECT_EQ(p_.loot_state, PARTY_LOOT_PASS);
    // One pass both sends the pass vote for roll 3 and brings up roll 4.
    pump(net_);
    EXPECT_EQ(sent_ints(MSG_PARTY_LOOT_VOTE), (std::vector<std::vector<int>>{{3, LOOT_VOTE_PASS}}));
    EXPECT_EQ(p_.current_roll.roll_id, 4);
}

TEST_F(PartyUi, ARollArrivingWhileAVoteWaitsLetsTheVoteGoOut) {
    roll(31);
    ASSERT_GE(p_.loot_window, 0);
    // The click only records the choice in loot_state. The vote needs a connection, which the
    // event pass supplies.
    wintest::click(ctx_, wintest::button(ctx_, p_.loot_window, "Need"));
    EXPECT_EQ(p_.loot_state, PARTY_LOOT_NEED);
    roll(32); /* before the event pass sent the vote */
    // Roll 31 must stay current until its vote is sent, because the vote carries the current
    // roll's id. Roll 32 waits in the queue although the user has already answered.
    EXPECT_EQ(p_.current_roll.roll_id, 31);
    pump(net_);
    EXPECT_EQ(sent_ints(MSG_PARTY_LOOT_VOTE), (std::vector<std::vector<int>>{{31, LOOT_VOTE_NEED}}));
    EXPECT_EQ(p_.current_roll.roll_id, 32);
    EXPECT_EQ(p_.loot_state, PARTY_LOOT_SHOWN);
    EXPECT_NE(wintest::label(ctx_, p_.loot_window, "Roll for iron-ore \u00d72"), nullptr);
    wintest::click(ctx_, wintest::button(ctx_, p_.loot_window, "Greed"));
    pump(net_);
    EXPECT_EQ(sent_ints(MSG_PARTY_LOOT_VOTE), (std::vector<std::vector<int>>{{32, LOOT_VOTE_GREED}}));
    // With nothing left in the queue, sending the vote closes the window instead of showing
    // another roll.
    EXPECT_EQ(p_.loot_window, -1);
}

TEST_F(PartyUi, InvitationsByNameAndEntity) {
    // Being in a party opens the window that holds name_input, which the cases below write to.
    update(kMe, 0, {{kMe, "knight"}});
    struct Case {
        const char *typed;
        const char *chat; /* nullptr: nothing sent */
    };
    // Spaces and tabs are trimmed at both ends, and a blank name sends nothing. The long name has
    // 36 characters and goes out with its first 32.
    const Case cases[] = {{"  Bob \t", "/invite Bob"}, {" \t ", nullptr}, {"Abcdefghijklmnopqrstuvwxyz0123456789", "/invite Abcdefghijklmnopqrstuvwxyz012345"}};
    for (const Case &c : cases) {
        k_gui_textarea_set_text(ctx_, p_.name_input, c.typed);
        // The text is read back from the field, so any limit the field itself applies is part of
        // what this table checks.
        const std::string typed = k_gui_textarea_get_text(ctx_, p_.name_input);
        EXPECT_EQ(party_ui_invite_name(&p_, net_, typed.c_str()), c.chat ? 1 : 0) << c.typed;
        const auto out = take_sent(net_);
        if (!c.chat) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        // g_msg_seq still holds the number given to the message just sent, so it can be compared
        // after the call.
        EXPECT_EQ(out[0].ints, (std::vector<int>{MSG_CHAT, static_cast<int>(g_msg_seq), 0}));
        EXPECT_EQ(out[0].strs, (std::vector<std::string>{c.chat, ""}));
    }
    /* The Invite button: the field's text goes out trimmed and the field is emptied. */
    k_gui_textarea_set_text(ctx_, p_.name_input, " Cid ");
    wintest::click(ctx_, wintest::button(ctx_, p_.party_window, "Invite"));
    pump(net_);
    const auto out = take_sent(net_);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].strs.at(0), "/invite Cid");
    EXPECT_STREQ(k_gui_textarea_get_text(ctx_, p_.name_input), "");

    entity_manager_register_local(20, 1, 1, 0);
    entity_manager_register_local(21, 1, 1, 0);
    entity_manager_register_local(22, 1, 1, 0);
    ClientEntity *player = entity_manager_get(20), *npc = entity_manager_get(21), *nameless = entity_manager_get(22);
    snprintf(player->display_name, sizeof player->display_name, "Dan");
    // This entity also has a name, so its refusal below comes from its kind and not from a missing
    // name.
    npc->kind = 2;
    snprintf(npc->display_name, sizeof npc->display_name, "Mira");
    // Of the four ids only 20 can be invited: 21 has the wrong kind, 22 has no name and 999 was
    // never registered. The invitation goes out as the same chat command as a typed name.
    EXPECT_EQ(party_ui_invite_entity(&p_, net_, 20), 1);
    EXPECT_EQ(party_ui_invite_entity(&p_, net_, 21), 0);
    EXPECT_EQ(party_ui_invite_entity(&p_, net_, 22), 0);
    EXPECT_EQ(party_ui_invite_entity(&p_, net_, 999), 0);
    (void)nameless;
    const auto by_entity = take_sent(net_);
    ASSERT_EQ(by_entity.size(), 1u);
    EXPECT_EQ(by_entity[0].strs.at(0), "/invite Dan");
}

TEST_F(PartyUi, FriendPickerFillsTheNameAndItsHintChangesNothing) {
    update(kMe, 0, {{kMe, "knight"}});
    char names[2][FRIENDS_NAME_SIZE] = {"Bob", "Cid"};
    party_ui_set_friends(&p_, names, 2);
    EXPECT_EQ(p_.rebuild, 1);
    // Setting friends only asks for a rebuild. This pass carries it out, which creates the picker
    // and clears the flag.
    pump(net_);
    ASSERT_GE(p_.friend_combo, 0);
    party_ui_set_friends(&p_, names, 2);
    EXPECT_EQ(p_.rebuild, 0); /* unchanged names ask for nothing */
    p_.friend_pick = 0; /* the hint item: the callback stores nothing */
    pump(net_);
    EXPECT_STREQ(k_gui_textarea_get_text(ctx_, p_.name_input), "");
    // Item 0 is the hint, so item 2 is the second friend, names[1].
    p_.friend_pick = 2;
    pump(net_);
    EXPECT_STREQ(k_gui_textarea_get_text(ctx_, p_.name_input), "Cid");
    EXPECT_EQ(k_gui_combobox_get_selected(ctx_, p_.friend_combo), 0);
}

TEST_F(PartyUi, LeaveKickPromoteAndDisband) {
    // Outside a party these calls return 0 and send nothing. They use up no sequence number
    // either, since the first kick below still carries 1.
    EXPECT_EQ(party_ui_send_leave(&p_, net_), 0);
    EXPECT_EQ(party_ui_send_kick(&p_, net_, 8), 0);
    EXPECT_EQ(party_ui_send_promote(&p_, net_, 8), 0);
    EXPECT_TRUE(take_sent(net_).empty());
    update(kMe, 0, {{kMe, "knight"}, {8, "Bob"}});
    EXPECT_EQ(party_ui_send_kick(&p_, net_, 8), 1);
    EXPECT_EQ(party_ui_send_promote(&p_, net_, 8), 1);
    // Kick and promote are sent by the calls themselves, while the button waits for the pump, so
    // the leave message comes last.
    wintest::click(ctx_, wintest::button(ctx_, p_.party_window, "Leave Party"));
    pump(net_);
    const auto out = take_sent(net_);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].ints, (std::vector<int>{MSG_PARTY_KICK, 1, 8}));
    EXPECT_EQ(out[1].ints, (std::vector<int>{MSG_PARTY_PROMOTE, 2, 8}));
    EXPECT_EQ(out[2].ints, (std::vector<int>{MSG_PARTY_LEAVE, 3}));
    ktest::LogCapture log(6);
    NETW_MSG *msg = arrived_msg(MSG_PARTY_DISBAND, {2});
    EXPECT_EQ(party_ui_handle_disband(&p_, msg), 1);
    delete_msg(&msg);
    EXPECT_TRUE(log.contains("party_ui: disbanded (reason 2)"));
    // A disband takes effect inside the handler: the window is gone without a pump.
    EXPECT_EQ(p_.in_party, 0);
    EXPECT_EQ(p_.party_window, -1);
    EXPECT_EQ(party_ui_handle_disband(&p_, nullptr), 0);
    EXPECT_EQ(party_ui_handle_sync(nullptr, msg), 0);
}

TEST_F(PartyUi, RightClickOnAMemberRowIsReportedOnce) {
    update(kMe, 0, {{kMe, "knight"}, {8, "Bob"}});
    const K_GUI_WINDOW *w = k_gui_get_window(ctx_, p_.party_window);
    ASSERT_NE(w, nullptr);
    ALLEGRO_EVENT ev{};
    ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
    ev.mouse.button = 2;
    ev.mouse.x = static_cast<int>(w->x + 50);
    // This is 88 pixels below the title bar, past the local player's row, which comes first in the
    // update.
    ev.mouse.y = static_cast<int>(w->y + w->titlebar_h + 4 + 54 + 30); /* inside Bob's row */
    /* As the game routes it: the toolkit first, then the window. */
    const auto pointer = [&](const ALLEGRO_EVENT &e) {
        // The toolkit takes a non-const event, so it gets a copy and the party window still sees
        // the original.
        ALLEGRO_EVENT copy = e;
        k_gui_process_event(ctx_, &copy);
        return party_ui_process_event(&p_, &e, net_);
    };
    // Recording the click does not consume the event: the result is 0, and the click has to be
    // fetched separately.
    EXPECT_EQ(pointer(ev), 0);
    int eid = -1;
    float x = 0, y = 0;
    EXPECT_EQ(party_ui_take_member_click(&p_, &eid, &x, &y), 1);
    EXPECT_EQ(eid, 8);
    EXPECT_FLOAT_EQ(y, static_cast<float>(ev.mouse.y));
    // Taking the click clears it, so a second call finds nothing. Null pointers are accepted for
    // outputs the caller does not want.
    EXPECT_EQ(party_ui_take_member_click(&p_, &eid, nullptr, nullptr), 0);
    // One pixel beyond the right edge at the same height, so only the horizontal bound can reject
    // it.
    ev.mouse.x = static_cast<int>(w->x + PARTY_W + 1);
    pointer(ev);
    EXPECT_EQ(party_ui_take_member_click(&p_, nullptr, nullptr, nullptr), 0);
    /* A window lying over Bob's row takes the press: no member is clicked. */
    ev.mouse.x = static_cast<int>(w->x + 50);
    // The window starts 20 pixels left of and above the pointer and is 60 wide and high, so it
    // covers the press.
    k_gui_add_window(ctx_, "Over", static_cast<float>(ev.mouse.x - 20), static_cast<float>(ev.mouse.y - 20), 60, 60);
    pointer(ev);
    EXPECT_EQ(party_ui_take_member_click(&p_, nullptr, nullptr, nullptr), 0);
}

TEST_F(PartyUi, DisplayResizeRebuildsWhatIsShown) {
    update(kMe, 0, {{kMe, "knight"}});
    invite(12, "Cid");
    roll(40);
    const int windows = wintest::window_count(ctx_);
    party_ui_set_display_size(&p_, 1280, 720);
    // The party window waits for the next pass, while the invitation and loot windows are already
    // placed for the new size, as the checks before the pump show.
    EXPECT_EQ(p_.rebuild, 1);
    // The id is read from p_ after the resize, because a rebuilt window may have a new one.
    const K_GUI_WINDOW *inv = k_gui_get_window(ctx_, p_.invite_window);
    ASSERT_NE(inv, nullptr);
    // Centred across the display: (1280 - 360) * 0.5 = 460.
    EXPECT_FLOAT_EQ(inv->x, (1280 - 360) * 0.5f);
    const K_GUI_WINDOW *loot = k_gui_get_window(ctx_, p_.loot_window);
    ASSERT_NE(loot, nullptr);
    // The loot window sits above the middle, at (720 - 180) * 0.4 = 216.
    EXPECT_FLOAT_EQ(loot->y, (720 - 180) * 0.4f);
    pump(net_);
    EXPECT_EQ(wintest::window_count(ctx_), windows);
}

}  // namespace
