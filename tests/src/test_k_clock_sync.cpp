#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "k_clock_sync.h"
#include "k_test_support.h"

namespace {

/* Field by field: a struct copy need not carry the padding that memcmp would compare. */
bool same(const K_CLOCK_SYNC &a, const K_CLOCK_SYNC &b) {
    for (int i = 0; i < K_CLOCK_SYNC_RING_SIZE; i++)
        if (a.offsets[i] != b.offsets[i] || a.rtts[i] != b.rtts[i]) return false;
    return a.index == b.index && a.count == b.count && a.best_offset == b.best_offset &&
           a.median_rtt == b.median_rtt && a.last_send == b.last_send && a.seeded == b.seeded &&
           a.blend_from == b.blend_from && a.blend_start == b.blend_start;
}

struct ClockSyncTest : ::testing::Test {
    K_CLOCK_SYNC *cs = nullptr;
    void SetUp() override { cs = k_clock_sync_new(); ASSERT_NE(cs, nullptr); }
    void TearDown() override { if (cs) k_clock_sync_delete(&cs); }
    /* A reply whose server time makes the sample's offset exactly `offset`. */
    bool sample(double send, double rtt, double offset) {
        const double recv = send + rtt;
        return k_clock_sync_process_response(cs, send, offset + recv - rtt / 2.0, recv) == TRUE;
    }
};

TEST_F(ClockSyncTest, NewEstimatorIsFreshAndAsksAtOnce) {
    EXPECT_EQ(cs->count, 0);
    EXPECT_EQ(cs->index, 0);
    EXPECT_EQ(cs->seeded, 0);
    EXPECT_EQ(cs->last_send, -3.0);
    EXPECT_EQ(cs->best_offset, 0.0);
    EXPECT_TRUE(k_clock_sync_should_send(cs, 0.0));
    EXPECT_EQ(k_clock_sync_server_time(cs, 12.5), 12.5);
}

/* A restarted estimator is a new one: the old server's samples would otherwise win as the
   shortest round trips for the ring's whole life. */
TEST_F(ClockSyncTest, ARestartForgetsEverySampleAndAsksAtOnce) {
    for (int i = 0; i < K_CLOCK_SYNC_RING_SIZE; i++) ASSERT_TRUE(sample(100.0 + i, 0.01, 5000.0));
    k_clock_sync_mark_sent(cs, 120.0);
    K_CLOCK_SYNC *fresh = k_clock_sync_new();
    ASSERT_NE(fresh, nullptr);
    k_clock_sync_restart(cs);
    EXPECT_TRUE(same(*cs, *fresh));
    k_clock_sync_delete(&fresh);
    EXPECT_TRUE(k_clock_sync_should_send(cs, 120.1));
    /* The new server's clock alone decides, whatever the old round trips were. */
    ASSERT_TRUE(sample(121.0, 0.2, -30.0));
    EXPECT_EQ(cs->count, 1);
    EXPECT_DOUBLE_EQ(k_clock_sync_server_time(cs, 130.0), 100.0);
}

/* The offset of a reply against the NTP on-wire formula of RFC 5905 with T2 = T3 (the server
   stamps once): theta = ((T2 - T1) + (T3 - T4)) / 2, delta = (T4 - T1) - (T3 - T2). */
TEST(ClockSync, OffsetAndRttMatchTheNtpFormulaWithOneServerStamp) {
    struct Case { double t1, server, t4; };
    const Case cases[] = {
        {100.0, 5000.0, 100.2},        /* rtt 0.2; offset 4899.9 (the server time at receipt is 5000.1) */
        {0.0, 0.0, 0.0},               /* zero round trip, same clocks */
        {50.0, 10.0, 51.0},            /* server behind */
        {1e6, 1e6 + 0.5, 1e6 + 10.0},  /* the longest accepted round trip */
        {-20.0, 3.25, -19.75},
    };
    for (const Case &c : cases) {
        K_CLOCK_SYNC *cs = k_clock_sync_new();
        ASSERT_TRUE(k_clock_sync_process_response(cs, c.t1, c.server, c.t4)) << c.t1;
        const double theta = ((c.server - c.t1) + (c.server - c.t4)) / 2.0;
        const double delta = (c.t4 - c.t1) - (c.server - c.server);
        EXPECT_NEAR(cs->best_offset, theta, 1e-9) << c.t1;
        EXPECT_NEAR(cs->rtts[0], delta, 1e-9) << c.t1;
        EXPECT_NEAR(cs->median_rtt, delta, 1e-9) << c.t1;
        k_clock_sync_delete(&cs);
        EXPECT_EQ(cs, nullptr);
    }
    K_CLOCK_SYNC *cs = k_clock_sync_new();
    ASSERT_TRUE(k_clock_sync_process_response(cs, 100.0, 5000.0, 100.2));
    EXPECT_NEAR(cs->rtts[0], 0.2, 1e-12);
    EXPECT_NEAR(cs->offsets[0], 4899.9, 1e-9);
    EXPECT_EQ(cs->count, 1);
    EXPECT_EQ(cs->index, 1);
    k_clock_sync_delete(&cs);
}

TEST_F(ClockSyncTest, RoundTripLimitsAndTheirLogLevels) {
    struct Case { double send, recv; bool taken; const char *log; };
    const Case cases[] = {
        {100.0, 110.0, true, nullptr},                      /* exactly 10.0 s is accepted */
        {100.0, 110.0001, false, "k_clock_sync: absurd RTT (10.0001 > 10.0), ignoring sample"},
        {100.0, 99.999, false, "k_clock_sync: negative RTT (-0.0010), ignoring sample"},
        {100.0, 100.0, true, nullptr},                      /* zero is accepted */
    };
    for (const Case &c : cases) {
        const K_CLOCK_SYNC before = *cs;
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k_clock_sync_process_response(cs, c.send, 0.0, c.recv), c.taken ? TRUE : FALSE) << c.recv;
        if (c.taken) continue;
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        const bool err = log.contains("ERR:");
        EXPECT_EQ(err, c.recv < c.send) << log.text(); /* negative at error level, absurd at warning */
        if (!err) {
            EXPECT_TRUE(log.contains("WARNING:")) << log.text();
        }
        EXPECT_TRUE(same(before, *cs)) << "a refused sample must change nothing";
    }
    EXPECT_EQ(cs->count, 2);
}

TEST_F(ClockSyncTest, NonFiniteValuesAreRefusedAndChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    ASSERT_TRUE(sample(1.0, 0.1, 50.0));
    const K_CLOCK_SYNC before = *cs;
    struct Case { double send, server, recv; };
    const Case cases[] = {
        {nan, 10.0, 1.0}, {1.0, nan, 1.1}, {1.0, 10.0, nan},
        {1.0, inf, 1.1},  {1.0, -inf, 1.1}, {-inf, 10.0, 1.0},
        {1.0, 10.0, inf}, {inf, 10.0, inf},
    };
    for (const Case &c : cases) {
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_FALSE(k_clock_sync_process_response(cs, c.send, c.server, c.recv)) << c.send << " " << c.server;
        EXPECT_TRUE(same(before, *cs));
        EXPECT_TRUE(std::isfinite(k_clock_sync_server_time(cs, 5.0)));
    }
    clock_sync_add_sample(cs, nan, 0.1, 2.0); /* the shared step guards itself too */
    clock_sync_add_sample(cs, 3.0, inf, 2.0);
    EXPECT_TRUE(same(before, *cs));
    EXPECT_FALSE(k_clock_sync_seed(cs, nan, 0.25));
    EXPECT_FALSE(k_clock_sync_seed(cs, inf, 0.25));
    EXPECT_TRUE(same(before, *cs));
    /* A seed with an unusable round trip still seeds, with the rtt taken as 0. */
    EXPECT_TRUE(k_clock_sync_seed(cs, 7.0, nan));
    EXPECT_EQ(cs->rtts[0], 0.0);
}

TEST_F(ClockSyncTest, SeedIsShownAtOnceAndTheFirstRealSampleEmptiesTheRing) {
    for (int i = 0; i < 3; i++) ASSERT_TRUE(sample(10.0 * i, 0.1, 1.0));
    ASSERT_EQ(cs->count, 3);
    {
        ktest::LogCapture log(LOG_DEBUG);
        ASSERT_TRUE(k_clock_sync_seed(cs, 4900.0, 0.25));
        EXPECT_TRUE(log.contains("k_clock_sync: seeded offset=4900.0000 (synthetic rtt=0.2500)")) << log.text();
    }
    EXPECT_EQ(cs->count, 1);
    EXPECT_EQ(cs->index, 1);
    EXPECT_EQ(cs->seeded, 1);
    EXPECT_EQ(cs->best_offset, 4900.0);
    EXPECT_EQ(k_clock_sync_server_time(cs, 200.0), 5100.0); /* no blend from the old estimate */

    /* The real sample has a longer round trip than the seed, yet replaces it. */
    ASSERT_TRUE(sample(299.5, 0.5, 4902.0));
    EXPECT_EQ(cs->seeded, 0);
    EXPECT_EQ(cs->count, 1);
    EXPECT_EQ(cs->index, 1);
    EXPECT_EQ(cs->best_offset, 4902.0);
    EXPECT_EQ(cs->blend_start, 300.0);
    EXPECT_EQ(cs->blend_from, 4900.0);

    /* The shown offset moves over one second with the weight 3w² - 2w³. */
    struct Step { double t, offset; };
    const Step steps[] = {
        {299.0, 4900.0}, {300.0, 4900.0}, {300.25, 4900.0 + 2.0 * 0.15625},
        {300.5, 4901.0}, {300.75, 4900.0 + 2.0 * 0.84375}, {301.0, 4902.0}, {350.0, 4902.0},
    };
    for (const Step &s : steps) EXPECT_NEAR(k_clock_sync_server_time(cs, s.t) - s.t, s.offset, 1e-9) << s.t;
}

TEST_F(ClockSyncTest, ABlendThatIsInterruptedStartsFromTheShownOffset) {
    ASSERT_TRUE(k_clock_sync_seed(cs, 0.0, 0.25));
    ASSERT_TRUE(sample(9.0, 1.0, 10.0)); /* blend 0 -> 10 from t = 10 */
    ASSERT_TRUE(sample(10.0, 0.5, 20.0)); /* better round trip at t = 10.5, mid-blend */
    EXPECT_EQ(cs->best_offset, 20.0);
    EXPECT_NEAR(cs->blend_from, 5.0, 1e-12);
    EXPECT_NEAR(k_clock_sync_server_time(cs, 10.5) - 10.5, 5.0, 1e-9);
    EXPECT_NEAR(k_clock_sync_server_time(cs, 11.5) - 11.5, 20.0, 1e-9);
    /* A worse sample leaves the best offset, and with it the blend, alone. */
    ASSERT_TRUE(sample(11.0, 2.0, 99.0));
    EXPECT_EQ(cs->best_offset, 20.0);
    EXPECT_EQ(cs->blend_start, 10.5);
}

TEST_F(ClockSyncTest, EqualRoundTripsKeepTheLowerSlot) {
    ASSERT_TRUE(sample(0.0, 0.25, 1.0));
    ASSERT_TRUE(sample(1.0, 0.25, 2.0));
    ASSERT_TRUE(sample(2.0, 0.5, 3.0));
    EXPECT_EQ(cs->best_offset, 1.0);
    /* Once the ring wraps, slot 0 holds the newest sample and wins the tie over slot 1. */
    for (int i = 3; i < K_CLOCK_SYNC_RING_SIZE; i++) ASSERT_TRUE(sample(i, 1.0, 100.0 + i));
    EXPECT_EQ(cs->best_offset, 1.0);
    ASSERT_TRUE(sample(20.0, 0.25, 7.0));
    EXPECT_EQ(cs->index, 1);
    EXPECT_EQ(cs->offsets[0], 7.0);
    EXPECT_EQ(cs->best_offset, 7.0);
}

TEST_F(ClockSyncTest, RingWrapsAfterElevenSamplesAndTheMedianFollows) {
    struct Row { double rtt; int count; double median; };
    /* rtts 0.9, 0.1, 0.5, 0.3 ...: medians of the sorted prefixes, even counts averaging. */
    const Row rows[] = {
        {0.9, 1, 0.9}, {0.1, 2, 0.5}, {0.5, 3, 0.5}, {0.3, 4, 0.4}, {0.7, 5, 0.5}, {0.2, 6, 0.4},
        {0.8, 7, 0.5}, {0.4, 8, 0.45}, {0.6, 9, 0.5}, {1.0, 10, 0.55}, {0.05, 11, 0.5},
    };
    double t = 0.0;
    for (const Row &r : rows) {
        ASSERT_TRUE(sample(t, r.rtt, r.rtt * 10.0));
        t += 2.0;
        EXPECT_EQ(cs->count, r.count);
        EXPECT_NEAR(cs->median_rtt, r.median, 1e-12) << r.count;
    }
    EXPECT_EQ(cs->index, 0);
    EXPECT_NEAR(cs->best_offset, 0.5, 1e-12);
    /* The twelfth sample overwrites slot 0 (rtt 0.9); count stays 11. */
    ASSERT_TRUE(sample(t, 0.95, 9.5));
    EXPECT_EQ(cs->count, 11);
    EXPECT_EQ(cs->index, 1);
    EXPECT_NEAR(cs->rtts[0], 0.95, 1e-12);
    EXPECT_NEAR(cs->median_rtt, 0.5, 1e-12);
}

TEST_F(ClockSyncTest, RequestIntervalsFollowSeedAndSampleCount) {
    EXPECT_TRUE(k_clock_sync_should_send(cs, -2.5)); /* -3.0 + 0.5 */
    EXPECT_FALSE(k_clock_sync_should_send(cs, -2.51));
    for (int i = 0; i < 4; i++) ASSERT_TRUE(sample(i, 0.1, 0.0));
    k_clock_sync_mark_sent(cs, 100.0);
    EXPECT_EQ(cs->last_send, 100.0);
    EXPECT_FALSE(k_clock_sync_should_send(cs, 100.25));
    EXPECT_TRUE(k_clock_sync_should_send(cs, 100.5)); /* 4 samples: every 0.5 s */
    ASSERT_TRUE(sample(5.0, 0.1, 0.0));
    EXPECT_FALSE(k_clock_sync_should_send(cs, 102.75)); /* 5 samples: every 3 s */
    EXPECT_TRUE(k_clock_sync_should_send(cs, 103.0));
    ASSERT_TRUE(k_clock_sync_seed(cs, 1.0, 0.25));
    EXPECT_TRUE(k_clock_sync_should_send(cs, 100.5)); /* seeded: every 0.5 s again */
    EXPECT_FALSE(k_clock_sync_should_send(cs, 100.4));
}

TEST(ClockSync, NullEstimatorGivesNeutralResultsWithTheAssertText) {
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(k_clock_sync_server_time(nullptr, 42.0), 42.0);
    EXPECT_FALSE(k_clock_sync_should_send(nullptr, 42.0));
    EXPECT_FALSE(k_clock_sync_process_response(nullptr, 1.0, 2.0, 3.0));
    EXPECT_FALSE(k_clock_sync_seed(nullptr, 1.0, 0.25));
    k_clock_sync_mark_sent(nullptr, 1.0);
    EXPECT_TRUE(log.contains("if( !(cs) ) assert at line")) << log.text();
    log.clear();
    k_clock_sync_delete(nullptr);
    EXPECT_TRUE(log.contains("if( !(cs) ) assert")) << log.text();
    K_CLOCK_SYNC *none = nullptr;
    k_clock_sync_delete(&none);
    EXPECT_TRUE(log.contains("if( !(*cs) ) assert")) << log.text();
}

TEST_F(ClockSyncTest, AcceptedSampleLogsItsDebugLine) {
    ktest::LogCapture log(LOG_DEBUG);
    ASSERT_TRUE(k_clock_sync_process_response(cs, 100.0, 5000.0, 100.2));
    EXPECT_TRUE(log.contains("k_clock_sync: sample 1, offset=4899.9000 rtt=0.2000 (best offset=4899.9000 median "
                             "rtt=0.2000)"))
        << log.text();
}

}  // namespace
