/* The friends window without a display: the list's order against python3's sorted on (offline,
   name bytes); the edge cases as tables (the order of Ann, Bob and Cid, the two-letter
   filter, trimmed names, the add result for 5 seconds, a status for an unknown name, 32 online
   names out of 40); the confirmation that keeps its friend across a re-sort; the row right-click
   taken once; the requests on the wire; and rebuilds that leave one window, never two. */
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "arrived_msg_util.h"
#include "font_suite.h"
#include "friends_ui.h"
#include "k_gui_events.h"
#include "k_gui.h"
#include "k_gui_ops.h"
#include "k_gui_values.h"
#include "k_network.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "sent_messages_util.h"
#include "window_test_util.h"

namespace {

constexpr int kW = 1280, kH = 720;
double g_now = 1000.0;
double fake_clock() { return g_now; }

struct Friend {
    const char *name;
    int online;
    const char *zone;
};

class FriendsUi : public BuiltinFontSuite {
protected:
    void SetUp() override {
        k_gui_set_clock(fake_clock);
        ctx_ = k_gui_new_ctx(font_);
        ASSERT_NE(ctx_, nullptr);
        net_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        msg_sequence_reset();
        friends_ui_init(&f_, ctx_, font_, kW, kH);
    }
    void TearDown() override {
        friends_ui_free(&f_);
        k_gui_destroy_ctx(&ctx_);
        netw_free_record(&net_);
        k_gui_set_clock(nullptr);
    }
    static constexpr int kAsSent = INT_MIN; /* the count of the friends given */
    void list(const std::vector<Friend> &friends, int n = kAsSent) {
        std::vector<int> ints = {n == kAsSent ? static_cast<int>(friends.size()) : n};
        std::vector<std::string> strs;
        for (const Friend &f : friends) {
            ints.push_back(f.online);
            strs.push_back(f.name);
            strs.push_back(f.zone);
        }
        NETW_MSG *m = arrived_msg(MSG_FRIEND_LIST, ints, {}, strs);
        friends_ui_handle_list(&f_, m);
        delete_msg(&m);
    }
    void status(const char *name, int online, const char *zone) {
        NETW_MSG *m = arrived_msg(MSG_FRIEND_STATUS, {online}, {}, {name, zone});
        friends_ui_handle_status(&f_, m);
        delete_msg(&m);
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 0; i < f_.count; ++i) out.emplace_back(f_.friends[i].name);
        return out;
    }
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        for (int i = 0; i < f_.row_count; ++i) out.emplace_back(f_.friends[f_.row_map[i]].name);
        return out;
    }
    void pump() {
        ALLEGRO_EVENT ev{};
        ev.type = ALLEGRO_EVENT_TIMER;
        friends_ui_process_event(&f_, &ev);
    }
    std::vector<SentMessage> sent() { return take_sent(net_); }
    /* A pointer event as the game routes it: the toolkit first, then the window. */
    int pointer(const ALLEGRO_EVENT &ev) {
        ALLEGRO_EVENT copy = ev;
        k_gui_process_event(ctx_, &copy);
        return friends_ui_process_event(&f_, &ev);
    }
    K_GUI_CTX *ctx_ = nullptr;
    NETWORK *net_ = nullptr;
    FriendsUiState f_{};
};

TEST_F(FriendsUi, OrderMatchesPython3SortedOnOfflineAndNameBytes) {
    std::mt19937 rng(111);
    const std::string letters = "abAB_z\xc3\xa9~";
    std::vector<Friend> friends;
    std::vector<std::string> keep;
    keep.reserve(80);
    for (int i = 0; i < 80; ++i) {
        std::string n;
        for (int k = 0, len = 1 + static_cast<int>(rng() % 6); k < len; ++k) n += letters[rng() % letters.size()];
        keep.push_back(n);
    }
    std::ostringstream in;
    for (int i = 0; i < 80; ++i) {
        const int online = static_cast<int>(rng() % 2);
        friends.push_back({keep[i].c_str(), online, ""});
        std::string hex;
        char b[3];
        for (unsigned char c : keep[i]) snprintf(b, sizeof b, "%02x", c), hex += b;
        in << online << ' ' << hex << '\n';
    }
    list(friends);
    std::istringstream want(ktest::run_python_script("client/data/friends_order.py", "", in.str()));
    std::vector<std::string> expected;
    for (std::string hex; want >> hex;) {
        std::string name;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        expected.push_back(name);
    }
    EXPECT_EQ(names(), expected);
}

TEST_F(FriendsUi, ListCasesAsATable) {
    struct Case {
        std::vector<Friend> friends;
        int n;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {{{"Ann", 0, ""}, {"Bob", 1, "village"}, {"Cid", 1, "forest"}}, kAsSent, {"Bob", "Cid", "Ann"}},
        {{{"bob", 1, ""}, {"Zed", 1, ""}, {"amy", 0, ""}, {"Amy", 0, ""}}, kAsSent, {"Zed", "bob", "Amy", "amy"}},
        {{{"Bob", 1, ""}}, -5, {}},                                 /* a negative count empties the list */
        {{{"Bob", 7, ""}, {"Al", 0, ""}}, kAsSent, {"Bob", "Al"}},       /* any non-zero flag is online */
        {{{"Bob", 1, ""}}, 3, {"Bob", "", ""}},                     /* missing fields read as empty */
        {{{"Bob", 1, ""}}, 2147483647, {"Bob"}},                    /* a forged count stops at the cap */
    };
    for (const Case &c : cases) {
        list(c.friends, c.n);
        std::vector<std::string> want = c.want;
        if (c.n == 2147483647) {
            /* 100 entries read, only the first was sent. */
            ASSERT_EQ(f_.count, FRIENDS_MAX);
            EXPECT_EQ(names().front(), "Bob");
            continue;
        }
        EXPECT_EQ(names(), want);
        EXPECT_EQ(f_.dirty, 1);
    }
}

TEST_F(FriendsUi, RowsShowZoneOrOfflineAndTheFilterNarrowsThem) {
    list({{"Ann", 0, ""}, {"Bob", 1, "village"}, {"Cid", 1, ""}, {"bobby", 0, ""}, {"Rob", 1, "x"}});
    friends_ui_toggle(&f_);
    ASSERT_GE(f_.window, 0);
    const auto labels = wintest::label_texts(ctx_, f_.window);
    for (const char *want : {"Bob \u2014 village", "Cid \u2014 (unknown)", "Ann \u2014 offline"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), want), labels.end()) << want;
    EXPECT_EQ(f_.list_top, 72);
    k_gui_textarea_set_text(ctx_, f_.filter_field, "OB");
    pump();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Bob", "Rob", "bobby"}));
    /* The dots follow the rows: row 1 is Rob (friend index 2 after the sort: Bob, Cid, Rob, ...). */
    EXPECT_EQ(f_.row_map[1], 2);
    EXPECT_EQ(f_.remove_buttons[1], -1); /* Cid has no row */
    EXPECT_GE(f_.remove_buttons[2], 0);
    EXPECT_STREQ(k_gui_textarea_get_text(ctx_, f_.filter_field), "OB"); /* kept across the rebuild */
}

TEST_F(FriendsUi, RebuildsReplaceTheWindowInsteadOfAddingOne) {
    list({{"Ann", 0, ""}, {"Bob", 1, "village"}});
    friends_ui_toggle(&f_);
    const int windows = wintest::window_count(ctx_);
    for (int i = 0; i < 5; ++i) {
        status("Ann", i % 2, "mine");
        pump();
    }
    friends_ui_set_display_size(&f_, 1920, 1080);
    pump();
    EXPECT_EQ(wintest::window_count(ctx_), windows);
    friends_ui_toggle(&f_);
    friends_ui_toggle(&f_);
    EXPECT_EQ(wintest::window_count(ctx_), windows);
}

TEST_F(FriendsUi, AddSendsTheTrimmedNameAndBlanksSendNothing) {
    friends_ui_toggle(&f_);
    struct Case {
        const char *typed;
        std::vector<std::string> sent;
    };
    const Case cases[] = {{" Dan\t", {"Dan"}}, {"  \t ", {}}, {"Eve", {"Eve"}}, {"", {}}};
    for (const Case &c : cases) {
        k_gui_textarea_set_text(ctx_, f_.add_field, c.typed);
        wintest::click(ctx_, wintest::button(ctx_, f_.window, "Add"));
        friends_ui_send_pending(&f_, net_);
        std::vector<std::string> got;
        for (const SentMessage &m : sent()) {
            EXPECT_EQ(m.ints.at(0), MSG_FRIEND_ADD);
            got.push_back(m.strs.at(0));
        }
        EXPECT_EQ(got, c.sent) << "typed '" << c.typed << "'";
        EXPECT_STREQ(k_gui_textarea_get_text(ctx_, f_.add_field), "");
    }
    /* Queued names from the context menu go out too, each once. */
    friends_ui_request_add(&f_, "Fay");
    friends_ui_request_remove(&f_, "Gus");
    friends_ui_send_pending(&f_, nullptr); /* no connection: they wait */
    friends_ui_send_pending(&f_, net_);
    friends_ui_send_pending(&f_, net_);
    const auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].ints, (std::vector<int>{MSG_FRIEND_ADD, 3}));
    EXPECT_EQ(out[0].strs, (std::vector<std::string>{"Fay"}));
    EXPECT_EQ(out[1].ints, (std::vector<int>{MSG_FRIEND_REMOVE, 4}));
    EXPECT_EQ(out[1].strs, (std::vector<std::string>{"Gus"}));
}

TEST_F(FriendsUi, AddResultShowsForFiveSecondsThenTheWindowRebuildsWithoutIt) {
    friends_ui_toggle(&f_);
    struct Case {
        int ok;
        const char *key, *want;
    };
    const Case cases[] = {{0, "no such account", "Add failed: no such account"}, {1, "Bob is now a friend", "Bob is now a friend"}};
    for (const Case &c : cases) {
        NETW_MSG *m = arrived_msg(MSG_FRIEND_ADD_NACK, {c.ok}, {}, {c.key});
        friends_ui_handle_add_result(&f_, m);
        delete_msg(&m);
        pump();
        EXPECT_NE(wintest::label(ctx_, f_.window, c.want), nullptr) << c.want;
        g_now += 4.9;
        pump();
        EXPECT_NE(wintest::label(ctx_, f_.window, c.want), nullptr);
        g_now += 0.2;
        pump();
        EXPECT_EQ(wintest::label(ctx_, f_.window, c.want), nullptr);
        EXPECT_STREQ(f_.status, "");
    }
    NETW_MSG *none = arrived_msg(MSG_FRIEND_ADD_NACK, {0});
    friends_ui_handle_add_result(&f_, none); /* no text key: nothing shown */
    delete_msg(&none);
    EXPECT_STREQ(f_.status, "");
}

TEST_F(FriendsUi, StatusUpdatesTheFirstExactNameAndAlwaysResorts) {
    list({{"Ann", 0, ""}, {"Bob", 1, "village"}});
    f_.dirty = 0;
    status("Ann", 1, "mine");
    EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_STREQ(f_.friends[0].zone, "mine");
    f_.dirty = 0;
    status("ann", 0, ""); /* not the same name: nothing changes but the rebuild */
    EXPECT_EQ(names(), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(f_.friends[0].online, 1);
    EXPECT_EQ(f_.dirty, 1);
    f_.dirty = 0;
    NETW_MSG *m = arrived_msg(MSG_FRIEND_STATUS, {1});
    friends_ui_handle_status(&f_, m); /* without a name nothing at all */
    delete_msg(&m);
    EXPECT_EQ(f_.dirty, 0);
}

TEST_F(FriendsUi, OnlineNamesAndFriendTest) {
    std::vector<std::string> keep;
    std::vector<Friend> friends;
    for (int i = 0; i < 40; ++i) keep.push_back("P" + std::to_string(100 + i));
    for (int i = 0; i < 40; ++i) friends.push_back({keep[i].c_str(), 1, ""});
    friends.push_back({"Zoe", 0, ""});
    list(friends);
    char out[32][FRIENDS_NAME_SIZE];
    EXPECT_EQ(friends_ui_online_names(&f_, out, 32), 32);
    EXPECT_STREQ(out[0], "P100");
    EXPECT_STREQ(out[31], "P131");
    EXPECT_EQ(friends_ui_online_names(&f_, nullptr, 32), 0);
    EXPECT_EQ(friends_ui_online_names(&f_, out, 0), 0);
    EXPECT_EQ(friends_ui_is_friend(&f_, "zOE"), 1);
    EXPECT_EQ(friends_ui_is_friend(&f_, "Zo"), 0);
    EXPECT_EQ(friends_ui_is_friend(&f_, ""), 0);
    EXPECT_EQ(friends_ui_is_friend(&f_, nullptr), 0);
}

TEST_F(FriendsUi, ConfirmationRemovesTheFriendItNamedAfterAResort) {
    list({{"Ann", 1, ""}, {"Bob", 1, ""}, {"Cid", 1, ""}});
    friends_ui_toggle(&f_);
    /* The "x" of Bob's row (friend index 1). */
    wintest::click(ctx_, f_.remove_buttons[1]);
    friends_ui_send_pending(&f_, net_);
    ASSERT_GE(f_.confirm_window, 0);
    EXPECT_NE(wintest::label(ctx_, f_.confirm_window, "Remove Bob from friends?"), nullptr);
    /* Ann goes offline: the list re-sorts to Bob, Cid, Ann while the prompt is shown. */
    status("Ann", 0, "");
    pump();
    EXPECT_EQ(names(), (std::vector<std::string>{"Bob", "Cid", "Ann"}));
    wintest::click(ctx_, wintest::button(ctx_, f_.confirm_window, "Yes"));
    friends_ui_send_pending(&f_, net_);
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ints.at(0), MSG_FRIEND_REMOVE);
    EXPECT_EQ(out[0].strs, (std::vector<std::string>{"Bob"}));
    EXPECT_EQ(f_.confirm_window, -1);
    EXPECT_EQ(f_.confirm_req, 0);
}

TEST_F(FriendsUi, NoClosesTheConfirmationAndSendsNothing) {
    list({{"Ann", 1, ""}});
    friends_ui_toggle(&f_);
    const int windows = wintest::window_count(ctx_);
    wintest::click(ctx_, f_.remove_buttons[0]);
    friends_ui_send_pending(&f_, net_);
    ASSERT_GE(f_.confirm_window, 0);
    wintest::click(ctx_, wintest::button(ctx_, f_.confirm_window, "No"));
    EXPECT_FALSE(k_gui_window_is_open(ctx_, f_.confirm_window)); /* hidden at once, removed at the next pass */
    friends_ui_send_pending(&f_, net_);
    EXPECT_EQ(f_.confirm_window, -1);
    EXPECT_EQ(wintest::window_count(ctx_), windows);
    EXPECT_TRUE(sent().empty());
}

TEST_F(FriendsUi, RightClickOnARowIsTakenOnce) {
    list({{"Ann", 0, ""}, {"Bob", 1, "village"}});
    friends_ui_toggle(&f_);
    const K_GUI_WINDOW *w = k_gui_get_window(ctx_, f_.window);
    ASSERT_NE(w, nullptr);
    /* Row 1 (Ann) lies 72 + 22 below the content's top, which is under the title bar. */
    ALLEGRO_EVENT ev{};
    ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
    ev.mouse.button = 2;
    ev.mouse.x = static_cast<int>(w->x + 100);
    ev.mouse.y = static_cast<int>(w->y + w->titlebar_h + 72 + 22 + 5);
    EXPECT_EQ(pointer(ev), 1);
    char name[FRIENDS_NAME_SIZE] = "";
    float x = 0, y = 0;
    EXPECT_EQ(friends_ui_take_row_click(&f_, name, sizeof name, &x, &y), 1);
    EXPECT_STREQ(name, "Ann");
    EXPECT_FLOAT_EQ(x, static_cast<float>(ev.mouse.x));
    EXPECT_EQ(friends_ui_take_row_click(&f_, name, sizeof name, &x, &y), 0);
    /* The left button, a point right of the rows and a point below the window hit nothing. */
    ev.mouse.button = 1;
    EXPECT_EQ(pointer(ev), 0);
    ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    pointer(ev);
    ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
    ev.mouse.button = 2;
    ev.mouse.x = static_cast<int>(w->x + 300);
    EXPECT_EQ(pointer(ev), 0);
    ev.mouse.x = static_cast<int>(w->x + 100);
    ev.mouse.y = static_cast<int>(w->y + w->h + 5);
    EXPECT_EQ(pointer(ev), 0);
    /* A window lying over Ann's row takes the press: no row of the friends list is clicked. */
    ev.mouse.y = static_cast<int>(w->y + w->titlebar_h + 72 + 22 + 5);
    const int over =
        k_gui_add_window(ctx_, "Over", static_cast<float>(ev.mouse.x - 20), static_cast<float>(ev.mouse.y - 20), 60, 60);
    EXPECT_EQ(pointer(ev), 0);
    EXPECT_EQ(friends_ui_take_row_click(&f_, name, sizeof name, &x, &y), 0);
    k_gui_close_window(ctx_, over);
    EXPECT_EQ(pointer(ev), 1) << "the row again, once nothing covers it";
}

}  // namespace
