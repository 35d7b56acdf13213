/* The movement input on a fake clock: what MSG_INPUT goes out for held keys and when, against a
   thread-less connection whose send list the test reads back. */
#include <gtest/gtest.h>

#include "config.h"
#include "k_gui.h"
#include "state/entity_motion.h"
#include "input/input.h"
#include "msg_types.h"
#include "sent_messages_util.h"

namespace {

// The time in seconds that fake_clock hands to the code under test. It moves only when a test
// moves it, so the send times do not depend on the machine's speed.
double g_now = 0.0;
double fake_clock(void) { return g_now; }

class Input : public ::testing::Test {
protected:
    void SetUp() override {
        client_config_defaults(&g_client_config);
        g_client_config.input_keepalive_ms = 100;
        k_gui_set_clock(fake_clock);
        g_now = 1000.0;
        client_input_init(&ci_);
        // The message sequence and the prediction history live outside the fixture. Without these
        // resets a test would go on from the numbers and intents left by the one before it.
        msg_sequence_reset();
        entity_motion_reset_prediction();
        connection_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(connection_, nullptr);
    }
    void TearDown() override {
        k_gui_set_clock(nullptr);
        netw_free_record(&connection_);
    }
    /* Holds dir for the given time at the logic tick of 1/120 s, starting now. */
    void hold(int dir, double seconds, int jump = 0) {
        // Adding 0.5 rounds to the nearest tick: 0.350 s is 42 ticks, and a product just under 42
        // would otherwise be cut to 41.
        const int ticks = static_cast<int>(seconds * 120.0 + 0.5);
        for (int i = 0; i < ticks; ++i) {
            client_input_apply(&ci_, dir, jump, connection_, nullptr);
            // The clock moves after each call, so the first call sees the starting time and, on
            // return, the time is one tick past the last call.
            g_now += 1.0 / 120.0;
        }
    }
    std::vector<SentMessage> sent() { return take_sent(connection_); }
    ClientInput ci_;
    NETWORK *connection_ = nullptr;
};

TEST_F(Input, KeysToDirectionFollowsTheTableRightBeatsLeftUpBeatsDown) {
    struct Case {
        int up, down, left, right, want;
    };
    // The directions run clockwise from 0 for up and right: 1 right, 2 down and right, 3 down, and
    // so on to 7 for up; -1 is no movement. Of two opposite keys one is dropped first, so W+A+D is
    // read as W+D and gives 0.
    const Case cases[] = {
        {1, 0, 0, 1, 0}, {0, 1, 0, 1, 2}, {0, 0, 0, 1, 1}, {1, 0, 1, 0, 6}, {0, 1, 1, 0, 4}, {1, 0, 0, 0, 7},
        {0, 1, 0, 0, 3}, {0, 0, 1, 0, 5}, {0, 0, 0, 0, -1},
        {1, 1, 0, 0, 7},  /* W+S */
        {0, 0, 1, 1, 1},  /* A+D */
        {1, 0, 1, 1, 0},  /* W+A+D */
    };
    for (const Case &c : cases)
        EXPECT_EQ(client_input_keys_to_dir(c.up, c.down, c.left, c.right), c.want)
            << c.up << c.down << c.left << c.right;
}

TEST_F(Input, HoldingWFor350MsSendsThePressThreeKeepAlivesAndTheRelease) {
    // The press goes out at 0 ms, the keep-alives at about 100, 200 and 300 ms, and the release
    // after the loop at 350 ms: five messages.
    hold(7, 0.350);
    client_input_apply(&ci_, -1, 0, connection_, nullptr);
    const std::vector<SentMessage> m = sent();
    ASSERT_EQ(m.size(), 5u);
    const int dirs[] = {7, 7, 7, 7, -1};
    for (size_t i = 0; i < m.size(); ++i) {
        ASSERT_GE(m[i].ints.size(), 4u);
        EXPECT_EQ(m[i].ints[0], MSG_INPUT);
        EXPECT_EQ(m[i].ints[1], static_cast<int>(i) + 1) << "sequence";
        EXPECT_EQ(m[i].ints[2], dirs[i]);
        EXPECT_EQ(m[i].ints[3], static_cast<int>(i)) << "input_seq before the increment";
        ASSERT_EQ(m[i].dbls.size(), 2u);
    }
    EXPECT_DOUBLE_EQ(m[0].dbls[1], 0.0) << "the first message carries dt 0";
    // The keep-alive is sent on a tick, so rounding in the clock can delay it by one tick of 1/120
    // s; the tolerance allows for that.
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(m[i].dbls[1], 0.1, 1.0 / 120.0 + 1e-9);
    EXPECT_NEAR(m[0].dbls[0], 1000.0, 1e-9) << "without a clock the server time is the local time";
    /* The intent history holds the press and the release only. */
    ASSERT_EQ(entity_motion_prediction()->history_count, 2);
    EXPECT_EQ(entity_motion_prediction()->history[0].dir, 7);
    EXPECT_EQ(entity_motion_prediction()->history[1].dir, -1);
}

TEST_F(Input, ADirectionChangeIsSentAtOnce) {
    // 50 ms is shorter than the keep-alive of 100 ms, so the second message can come only from the
    // change of direction.
    hold(7, 0.05);
    client_input_apply(&ci_, 0, 0, connection_, nullptr); /* W then W+D */
    const std::vector<SentMessage> m = sent();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].ints[2], 7);
    EXPECT_EQ(m[1].ints[2], 0);
}

TEST_F(Input, SpaceHeldSendsJumpsAtTheKeepAliveAndAgainAtOnceAfterARelease) {
    // While held, the jump goes out as -2 at about 0, 100 and 200 ms. The call without jump sends
    // nothing but ends the hold, so the next press is sent at once, though only some 50 ms have
    // passed since the last message.
    hold(-1, 0.250, 1);
    client_input_apply(&ci_, -1, 0, connection_, nullptr);
    client_input_apply(&ci_, -1, 1, connection_, nullptr);
    std::vector<int> dirs;
    for (const SentMessage &s : sent()) dirs.push_back(s.ints[2]);
    EXPECT_EQ(dirs, (std::vector<int>{-2, -2, -2, -2}));
}

TEST_F(Input, DtIsLimitedToAQuarterSecond) {
    client_input_apply(&ci_, 7, 0, connection_, nullptr);
    client_input_apply(&ci_, -1, 0, connection_, nullptr);
    // No message goes out for two seconds, so the next one would carry a dt of 2.0 without the
    // limit.
    g_now += 2.0;
    client_input_apply(&ci_, 3, 0, connection_, nullptr);
    const std::vector<SentMessage> m = sent();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_DOUBLE_EQ(m[2].dbls[1], 0.25);
}

TEST_F(Input, WithoutAConnectionTheIntentMovesAndNothingIsCounted) {
    // The intent is recorded for prediction even with nowhere to send it, while input_seq stays at
    // 0 because it counts sent messages.
    client_input_apply(&ci_, 5, 0, nullptr, nullptr);
    EXPECT_EQ(ci_.moving, 1);
    EXPECT_EQ(ci_.input_seq, 0);
    EXPECT_EQ(entity_motion_prediction()->history_count, 1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Input, ForceTakesOutOfRangeDirectionsAsStop) {
    client_input_force(&ci_, 2, connection_, nullptr);
    // Directions end at 7, so 9 is sent as -1 and also clears the moving flag that the first call
    // set.
    client_input_force(&ci_, 9, connection_, nullptr);
    const std::vector<SentMessage> m = sent();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].ints[2], -1);
    EXPECT_EQ(ci_.moving, 0);
}

}  // namespace
