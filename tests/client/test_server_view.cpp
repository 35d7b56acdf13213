/* The server rules record: its defaults, MSG_SERVER_RULES read over them (eight ints and four
   doubles in their own lists, the server time left for the caller), the XP curve handed to the
   shared rules, and short messages keeping the later defaults. */
#include <gtest/gtest.h>

#include <initializer_list>

#include "character_stats.h"
#include "k_log.h"
#include "k_network_msg.h"
#include "k_str.h"
#include "k_test_support.h"
#include "server_view.h"

namespace {

/* The message as it arrives: built, turned into bytes and parsed again. */
NETW_MSG *rules(std::initializer_list<int> ints, std::initializer_list<double> dbls) {
    // A failed creation is only reported by the EXPECT; the steps below still run on the pointer.
    NETW_MSG *m = nullptr;
    EXPECT_EQ(create_msg(&m), TRUE);
    for (int v : ints) add_int_to_msg(m, v);
    for (double v : dbls) add_nb_to_msg(m, v);
    K_STR *bytes = make_str_from_msg(m);
    // The built message is freed before its bytes are parsed, so the returned message can hold
    // only what survives the trip through bytes. The caller owns it and must release it with
    // delete_msg.
    delete_msg(&m);
    NETW_MSG *back = make_msg_from_str(bytes);
    free_kstr(bytes);
    return back;
}

class ServerView : public ::testing::Test {
protected:
    void SetUp() override {
        server_view_init(&sv_);
        // The tuning is shared by the whole process and a rules message overwrites it, so every
        // test starts again from an XP base of 40 and an exponent of 1.8.
        stats_set_tuning(40, 1.8f, 40, 5, 6.0f);
    }
    ServerViewState sv_;
};

TEST_F(ServerView, DefaultsHoldUntilTheRulesArrive) {
    EXPECT_EQ(sv_.received, 0);
    EXPECT_EQ(sv_.max_level, 100);
    EXPECT_EQ(sv_.xp_base, 40);
    EXPECT_DOUBLE_EQ(sv_.xp_exp, 1.8);
    EXPECT_EQ(sv_.pvp_min_level, 10);
    EXPECT_EQ(sv_.max_party, 6);
    EXPECT_EQ(sv_.max_friends, 100);
    EXPECT_EQ(sv_.max_blocked, 200);
    // The comparison is exact, so the expected value is widened from float too: 0.85f becomes
    // about 0.85000002, which is not the double 0.85.
    EXPECT_EQ(sv_.value6, static_cast<double>(0.85f)) << "the single-precision 0.85";
    EXPECT_DOUBLE_EQ(sv_.value12, 5.0);
}

TEST_F(ServerView, ReadsExactlyEightIntsAndFourDoublesAndLeavesTheServerTime) {
    ktest::LogCapture log(LOG_INFO);
    // Five doubles go in but the handler takes four, so 12345.25 must still be the next one to
    // read.
    NETW_MSG *m = rules({60, 55, 7, 3, 15, 4, 50, 80}, {2.0, 0.5, 6.5, 7.5, 12345.25});
    server_view_handle_msg(&sv_, m);
    EXPECT_EQ(sv_.received, 1);
    EXPECT_EQ(sv_.max_level, 60);
    EXPECT_EQ(sv_.xp_base, 55);
    EXPECT_EQ(sv_.value4, 7);
    EXPECT_EQ(sv_.value5, 3);
    EXPECT_EQ(sv_.pvp_min_level, 15);
    EXPECT_EQ(sv_.max_party, 4);
    EXPECT_EQ(sv_.max_friends, 50);
    EXPECT_EQ(sv_.max_blocked, 80);
    EXPECT_DOUBLE_EQ(sv_.xp_exp, 2.0);
    EXPECT_DOUBLE_EQ(sv_.value6, 0.5);
    EXPECT_DOUBLE_EQ(sv_.value12, 6.5);
    EXPECT_DOUBLE_EQ(sv_.value13, 7.5);
    double time = 0;
    // Reading goes on from where the handler stopped; a handler that took one double too many
    // would make this call find nothing.
    EXPECT_EQ(get_nb_from_msg(m, &time), TRUE);
    EXPECT_DOUBLE_EQ(time, 12345.25) << "the server time is the caller's";
    delete_msg(&m);
    EXPECT_EQ(stats_tuning()->xp_base, 55);
    EXPECT_FLOAT_EQ(stats_tuning()->xp_exp, 2.0f);
    EXPECT_EQ(stats_tuning()->stamina_base, 40) << "stamina kept";
    EXPECT_TRUE(log.contains("server_view: received (max_level=60 xp_base=55 xp_exp=2 pvp_min=15 max_party=4 "
                             "max_friends=50 max_blocked=80)"))
        << log.text();
}

TEST_F(ServerView, AZeroXpBaseIsStoredButTheCurveKeepsItsBase) {
    // The base of 0 reaches the record but not the curve, which keeps the 40 from SetUp, while the
    // exponent 1.5 of the same message is passed on.
    NETW_MSG *m = rules({100, 0}, {1.5});
    server_view_handle_msg(&sv_, m);
    delete_msg(&m);
    EXPECT_EQ(sv_.xp_base, 0);
    EXPECT_EQ(stats_tuning()->xp_base, 40);
    EXPECT_FLOAT_EQ(stats_tuning()->xp_exp, 1.5f);
}

TEST_F(ServerView, AMessageEndingAfterTheExponentKeepsTheLaterDefaults) {
    // Only the level, the base and the exponent are present; every field read after them must keep
    // its value from server_view_init.
    NETW_MSG *m = rules({70, 45}, {1.9});
    server_view_handle_msg(&sv_, m);
    delete_msg(&m);
    EXPECT_EQ(sv_.max_level, 70);
    EXPECT_EQ(sv_.pvp_min_level, 10);
    EXPECT_EQ(sv_.max_blocked, 200);
    EXPECT_DOUBLE_EQ(sv_.value13, 5.0);
    server_view_handle_msg(nullptr, nullptr);
    // A null message must change nothing: the level stays at the 70 just received and does not
    // fall back to 100.
    server_view_handle_msg(&sv_, nullptr);
    EXPECT_EQ(sv_.max_level, 70);
}

}  // namespace
