/*
 * Checks a clock that a caller can set and advance by hand and that follows the monotonic clock
 * otherwise. The setting is global, so the fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "time_override.h"

namespace {

double monotonic_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class TimeOverride : public ::testing::Test {
protected:
    void TearDown() override { time_override_reset(); }
};

TEST_F(TimeOverride, AdvanceAddsWhileOnAndEchoesWhileOff) {
    time_override_set(100.0);
    EXPECT_EQ(time_override_advance(0.5), 100.5);
    EXPECT_EQ(time_override_advance(0.5), 101.0);
    EXPECT_EQ(time_override_now(), 101.0);
    time_override_reset();
    // With no override the step itself comes back and nothing adds up, so the second call gives
    // 0.5 again.
    EXPECT_EQ(time_override_advance(0.5), 0.5);
    EXPECT_EQ(time_override_advance(0.5), 0.5);
    time_override_set(0.0);
    EXPECT_EQ(time_override_now(), 0.0);
    EXPECT_EQ(time_override_advance(-2.0), -2.0);
}

TEST_F(TimeOverride, OffReadsTheMonotonicClock) {
    time_override_set(5.0);
    time_override_reset();
    for (int i = 0; i < 100; ++i) {
        // The monotonic clock does not run backwards, so a reading taken between two others must
        // lie between them.
        const double before = monotonic_now();
        const double now = time_override_now();
        const double after = monotonic_now();
        ASSERT_LE(before, now);
        ASSERT_LE(now, after);
    }
}

}  // namespace
