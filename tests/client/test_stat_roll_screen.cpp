/*
 * Drives a stat roll screen through canned server messages, its Roll and Keep handlers and a
 * replaced clock, then checks its state, stat values and label text. A roll result puts the screen
 * into a reveal, draws move the reveal along and end it, and Keep moves the screen on to waiting
 * for a reply. Requests made by the handlers are only flags until stat_roll_screen_submit gets a
 * connection, so most tests need no network. The last test runs the whole exchange against a
 * scripted server. Time moves only when a test adds to the shared fake clock.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include <string>
#include <vector>

#include "asset_manifest.h"
#include "config.h"
#include "connection.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "k_network_close.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "entity_test_util.h"
#include "scripted_server_util.h"
#include "stat_roll_screen.h"

using entitytest::Msg;
using clienttest::ScriptedServer;

namespace {

// Shared by all tests here and never set back: each test only adds to it, so checks must rest on
// time differences and not on absolute values.
double g_fake_now = 500.0;
double fake_clock(void) { return g_fake_now; }

// The font and the target bitmap are made once for the suite, while the screen, temporary
// directory and log capture are new for each test.
class StatRoll : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        font_ = al_create_builtin_font();
        ASSERT_NE(font_, nullptr);
        /* Drawing goes to a memory bitmap: no display is needed. */
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        target_ = al_create_bitmap(1280, 800);
        ASSERT_NE(target_, nullptr);
    }
    static void TearDownTestSuite() {
        al_destroy_bitmap(target_);
        al_destroy_font(font_);
        target_ = nullptr;
        font_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        client_config_defaults(&g_client_config);
        // The fake clock goes in before the screen is created and comes out only after it is
        // freed, so a screen never sees two different clocks.
        k_gui_set_clock(fake_clock);
        al_set_target_bitmap(target_);
        stat_roll_screen_init(&sr_, font_, 1280, 800);
        ASSERT_NE(sr_.gui, nullptr);
    }
    void TearDown() override {
        stat_roll_screen_free(&sr_);
        k_gui_set_clock(nullptr);
    }
    // The integers are roll number, roll limit, stat count and then the values; the names travel
    // in a list of their own. The message type is not part of them, as the handler gets it as an
    // argument. A return of 1 means the message was taken.
    void roll_result(const std::vector<int> &ints, const std::vector<std::string> &names) {
        Msg r(ints, {}, names);
        EXPECT_EQ(stat_roll_screen_handle_message(&sr_, MSG_STAT_ROLL_RESULT, r.get()), 1);
    }
    void confirm_result(int success) {
        Msg r({success});
        EXPECT_EQ(stat_roll_screen_handle_message(&sr_, MSG_STAT_CONFIRM_RESULT, r.get()), 1);
    }
    // An id below zero or a null text becomes an empty string, so a label that was not built fails
    // a comparison instead of crashing the test.
    std::string label(int id) const {
        const char *t = id >= 0 ? k_gui_label_get_text(sr_.gui, id) : nullptr;
        return t ? t : "";
    }
    void draw() { stat_roll_screen_draw(&sr_, 1280, 800); }

    static ALLEGRO_FONT *font_;
    static ALLEGRO_BITMAP *target_;
    // Declaration order matters: cwd_ is built from dir_, so dir_ must come first, and destruction
    // in reverse leaves the directory before it is removed.
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    ktest::LogCapture log_{LOG_DEBUG};
    StatRollScreenState sr_{};
};
ALLEGRO_FONT *StatRoll::font_ = nullptr;
ALLEGRO_BITMAP *StatRoll::target_ = nullptr;

TEST_F(StatRoll, ARollResultKeepsAtMostTenStatsValuesBeforeNames) {
    struct Case {
        const char *what;
        int n;
        int stored;
    };
    // Each row gives the announced count and the count that must be kept. With twelve, the values
    // 100 to 111 are sent and 100 to 109 stay; a negative count carries no values and is kept as
    // 0.
    const Case cases[] = {{"twelve", 12, 10}, {"none", 0, 0}, {"negative", -3, 0}, {"three", 3, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp has already created a screen, so it is freed before each fresh start; TearDown
        // frees the last one.
        stat_roll_screen_free(&sr_);
        stat_roll_screen_init(&sr_, font_, 1280, 800);
        std::vector<int> ints = {2, 7, c.n};
        std::vector<std::string> names;
        for (int i = 0; i < (c.n > 0 ? c.n : 0); ++i) {
            ints.push_back(100 + i);
            names.push_back("stat" + std::to_string(i));
        }
        roll_result(ints, names);
        EXPECT_EQ(sr_.stat_count, c.stored);
        EXPECT_EQ(sr_.rolls_used, 2);
        EXPECT_EQ(sr_.roll_limit, 7);
        EXPECT_EQ(sr_.state, STAT_ROLL_REVEALING);
        for (int i = 0; i < c.stored; ++i) {
            EXPECT_EQ(sr_.stats[i].value, 100 + i);
            // The result only stores the real value; the shown one stays 0 until a draw fills it
            // in.
            EXPECT_EQ(sr_.stats[i].shown, 0);
            EXPECT_EQ(std::string(sr_.stats[i].name), "stat" + std::to_string(i));
        }
        // The log names the kept count, so twelve announced stats read as "(10 stats)".
        EXPECT_TRUE(log_.contains("Received stat roll #2/7 (" + std::to_string(c.stored) + " stats)")) << log_.text();
    }
}

TEST_F(StatRoll, TheRevealShowsRandomValuesForHalfASecondThenTheRealOnes) {
    roll_result({1, 10, 3, 18, 3, 11}, {"STR", "DEX", "CON"});
    draw(); /* the window of the first roll was built without rows: only the total moves */
    stat_roll_screen_process_event(&sr_, nullptr);
    /* A second roll in a window that has its rows. */
    g_fake_now += 1.0;
    draw();
    ASSERT_EQ(sr_.state, STAT_ROLL_SHOWING);
    roll_result({2, 10, 3, 18, 3, 11}, {"STR", "DEX", "CON"});
    // Forty frames of 0.01 s reach 0.40 s, which is still inside the half second. Each frame's
    // values must stay within 3 to 18, and the labels and total must match what that same frame
    // shows.
    for (int frame = 0; frame < 40; ++frame) {
        g_fake_now += 0.01;
        draw();
        ASSERT_EQ(sr_.state, STAT_ROLL_REVEALING) << frame;
        int sum = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(sr_.stats[i].shown, 3);
            EXPECT_LE(sr_.stats[i].shown, 18);
            EXPECT_EQ(label(sr_.value_labels[i]), std::to_string(sr_.stats[i].shown));
            sum += sr_.stats[i].shown;
        }
        EXPECT_EQ(label(sr_.total_label), "Total: " + std::to_string(sum));
    }
    // 0.40 + 0.11 = 0.51 s, just past the end of the reveal.
    g_fake_now += 0.11;
    draw();
    EXPECT_EQ(sr_.state, STAT_ROLL_SHOWING);
    // -1 marks that no reveal is running.
    EXPECT_EQ(sr_.reveal_start, -1);
    const int real[] = {18, 3, 11};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sr_.stats[i].shown, real[i]);
        EXPECT_EQ(label(sr_.value_labels[i]), std::to_string(real[i]));
    }
    EXPECT_EQ(label(sr_.total_label), "Total: 32");
    EXPECT_EQ(label(sr_.title_label), "Roll #2 / 10");
    // Later draws must leave the real values alone: 18 + 3 + 11 = 32 still stands five seconds on.
    g_fake_now += 5;
    draw();
    EXPECT_EQ(label(sr_.total_label), "Total: 32");
}

TEST_F(StatRoll, AtTheLimitRerollDoesNothingAndKeepStillWorks) {
    // Roll 10 of 10, with a single stat of value 12.
    roll_result({10, 10, 1, 12}, {"STR"});
    g_fake_now += 1;
    draw();
    stat_roll_screen_on_roll(&sr_);
    EXPECT_EQ(sr_.state, STAT_ROLL_SHOWING);
    EXPECT_EQ(sr_.roll_requested, 0);
    // Keep only raises the request and starts the wait; nothing is sent here, as no submit
    // follows.
    stat_roll_screen_on_keep(&sr_);
    EXPECT_EQ(sr_.state, STAT_ROLL_WAITING);
    EXPECT_EQ(sr_.confirm_requested, 1);
    EXPECT_STREQ(stat_roll_screen_player_type(&sr_), "man");
}

TEST_F(StatRoll, KeepNeedsARollAndNoRevealOrWait) {
    stat_roll_screen_on_keep(&sr_);
    EXPECT_EQ(sr_.confirm_requested, 0);
    // The clock stands still from here on and nothing is drawn, so the reveal cannot end before
    // the two refused presses.
    roll_result({1, 10, 1, 12}, {"STR"});
    stat_roll_screen_on_keep(&sr_); /* still revealing */
    EXPECT_EQ(sr_.confirm_requested, 0);
    stat_roll_screen_on_roll(&sr_);
    EXPECT_EQ(sr_.roll_requested, 0);
}

TEST_F(StatRoll, AnUnansweredRequestIsGivenUpAfterFifteenSeconds) {
    struct Case {
        const char *what;
        bool rolled;
        int state_after;
    };
    // Giving up returns to the state that fits what is known: without a roll there is nothing to
    // show, with one its values can still be kept.
    for (const Case &c : {Case{"before any roll", false, STAT_ROLL_NOT_STARTED}, Case{"after a roll", true, STAT_ROLL_SHOWING}}) {
        SCOPED_TRACE(c.what);
        stat_roll_screen_free(&sr_);
        stat_roll_screen_init(&sr_, font_, 1280, 800);
        if (c.rolled) {
            roll_result({1, 10, 1, 12}, {"STR"});
            g_fake_now += 1;
            draw();
        }
        // The wait is set up by hand, with the opening request cleared and the send time set to
        // now, so no connection is needed.
        sr_.initial_request = 0;
        sr_.state = STAT_ROLL_WAITING;
        sr_.sent_at = g_fake_now;
        // The first tick comes 0.01 s before the limit and the second 0.01 s after it, which pins
        // the timeout from both sides.
        g_fake_now += STAT_ROLL_REPLY_TIMEOUT_SEC - 0.01;
        stat_roll_screen_tick(&sr_);
        EXPECT_EQ(sr_.state, STAT_ROLL_WAITING);
        g_fake_now += 0.02;
        stat_roll_screen_tick(&sr_);
        EXPECT_EQ(sr_.state, c.state_after);
        EXPECT_EQ(label(sr_.status_label), "No answer from server");
    }
}

TEST_F(StatRoll, OtherTypesAreLeftToTheCaller) {
    // A return of 0 tells the caller that the message is still its own to handle, and the screen's
    // state must not change.
    for (int type : std::vector<int>{MSG_LOGIN_ACK, MSG_PING, MSG_ASSET_DATA, 0}) {
        Msg r({1});
        EXPECT_EQ(stat_roll_screen_handle_message(&sr_, type, r.get()), 0) << type;
    }
    EXPECT_EQ(sr_.state, STAT_ROLL_NOT_STARTED);
}

/* On the wire, against the scripted server: the opened screen asks once, a refused confirmation
   lets a second Keep send MSG_STAT_CONFIRM again, and the accepted one ends the screen. */
TEST_F(StatRoll, OneRequestOnOpenAndASecondKeepAfterARefusal) {
    mkdir("pkg", 0755);
    ktest::write_file("pkg/readme.txt", "x");
    // The confirm results are used in order: the first Keep is refused (0), the second accepted
    // (1).
    ScriptedServer server("--package pkg --confirm-results 0,1 --stat-count 6");
    ASSERT_TRUE(server.ok()) << server.output();
    LIST *manifest = nullptr;
    NETWORK *conn = try_connect_to_server("127.0.0.1", server.port().c_str(), &manifest);
    ASSERT_NE(conn, nullptr);
    manifest_free(&manifest);

    // One pass submits pending requests, drains the received messages, moves the clock by 0.1 s
    // and draws, and only then tests the condition. The clock step is what lets a reveal finish
    // while polling, after about five passes.
    auto pump = [&](auto until) {
        return nettest::wait_until([&] {
            stat_roll_screen_submit(&sr_, conn);
            for (K_STR *raw; (raw = netw_get_msg(conn));) {
                NETW_MSG *msg = make_msg_from_str(raw);
                // The raw string is freed before the null check, so a message that fails to parse
                // is skipped without a leak.
                free_kstr(raw);
                if (!msg) continue;
                int type = 0;
                // Reading the type first leaves the message at its payload, which is how the
                // handler expects it.
                get_int_from_msg(msg, &type);
                stat_roll_screen_handle_message(&sr_, type, msg);
                delete_msg(&msg);
            }
            g_fake_now += 0.1;
            draw();
            return until();
        });
    };
    ASSERT_TRUE(pump([&] { return sr_.state == STAT_ROLL_SHOWING; }));
    EXPECT_EQ(sr_.stat_count, 6);
    // A further submit while showing must not repeat the opening request.
    stat_roll_screen_submit(&sr_, conn);
    EXPECT_EQ(server.messages(MSG_STAT_ROLL_REQUEST).size(), 1u);

    stat_roll_screen_on_keep(&sr_);
    // The state alone would not prove that the refusal followed a sent confirmation, so the
    // server's count of one is required as well.
    ASSERT_TRUE(pump([&] { return sr_.state == STAT_ROLL_SHOWING && server.messages(MSG_STAT_CONFIRM).size() == 1; }));
    EXPECT_TRUE(log_.contains("Stat confirm failed"));
    stat_roll_screen_on_keep(&sr_);
    ASSERT_TRUE(pump([&] { return stat_roll_screen_is_done(&sr_) == 1; }));
    const auto confirms = server.messages(MSG_STAT_CONFIRM);
    ASSERT_EQ(confirms.size(), 2u);
    for (const auto &c : confirms) EXPECT_EQ(c.strings, (std::vector<std::string>{"man"}));
    EXPECT_EQ(server.messages(MSG_STAT_ROLL_REQUEST).size(), 1u);
    netw_close(&conn);
}

}  // namespace
