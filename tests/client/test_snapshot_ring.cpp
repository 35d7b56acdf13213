/*
 * Tests a ring of at most sixteen time-stamped positions, read at a render time that lies a delay
 * behind the server's clock. Each push that is kept adds a sample and may update an estimate of
 * the interval between samples; the delay comes from that estimate, and a read interpolates
 * between the two samples around the render time. A jump in place or a large step back in time
 * restarts the ring with the new sample and records the reason. The tests go from worked numbers
 * over restarts, null and clock wrap to random rings checked against python3.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_test_support.h"
#include "state/snapshot_ring.h"

namespace {

/* Pushes samples {time, x} at y 0, z 0, dir 2, anim 1. */
SnapshotRing ring_of(std::initializer_list<std::pair<uint32_t, float>> samples) {
    // A zeroed ring is a valid empty one; no init call is needed before the first push.
    SnapshotRing r{};
    for (const auto &s : samples) snapshot_ring_push(&r, s.first, s.second, 0.0f, 0.0f, 2, 1);
    return r;
}

// Lists the stamps from oldest to newest. The head is the index of the newest sample, and the ring
// size is added so that the index never goes negative: with head 3 and k 15 it is 3 - 15 + 16 = 4,
// the slot after the head, which is the oldest in a full ring.
std::vector<uint32_t> times(const SnapshotRing &r) {
    std::vector<uint32_t> out;
    for (int k = r.count - 1; k >= 0; --k) out.push_back(r.samples[(r.head - k + SNAPSHOT_RING_SIZE) % SNAPSHOT_RING_SIZE].time_ms);
    return out;
}

double delay_of(const SnapshotRing &r, int min_ms, int max_ms) { return snapshot_ring_interp_delay(&r, min_ms, max_ms); }

// The render time is server_ms minus delay. The check is an EXPECT because an ASSERT cannot be
// used in a function that returns a value; when it fails, the zeroed sample's x goes back.
double sampled_x(const SnapshotRing &r, double server_ms, double delay) {
    SnapshotSample s{};
    EXPECT_EQ(snapshot_ring_sample(&r, server_ms, delay, &s), 1);
    return s.x;
}

/* Worked examples of the ring, its interval estimate, the delay and the sampling. */
TEST(SnapshotRing, WorkedExamples) {
    // Each case holds a function, so its ring is built only when the loop calls it. Counts,
    // reasons and times are all turned into double so that one comparison serves the whole table.
    struct Case {
        const char *name;
        std::function<double()> got;
        double want;
    };
    // Some of the numbers traced: a stamp 50 ms behind the newest is dropped, one 1100 ms behind
    // restarts the ring. After a gap of 300 the estimate is 300 at once, but a following gap of
    // 100 brings it down only to 270. A read at 1150 with delay 100 renders at 1050, halfway from
    // 10 to 12, so 11. A read at 1050.9 gives 11 too and not 11.018, which the tolerance of 1e-4
    // tells apart.
    const Case cases[] = {
        {"late duplicate dropped: count", [] { return ring_of({{1000, 0}, {1100, 0}, {1200, 0}, {1150, 0}}).count; }, 3},
        {"clock back restarts: count",
         [] { return ring_of({{1000, 0}, {1100, 0}, {1200, 0}, {1150, 0}, {100, 0}}).count; }, 1},
        {"clock back restarts: reason",
         [] { return ring_of({{1000, 0}, {1100, 0}, {1200, 0}, {100, 0}}).reset_reason; }, SNAPSHOT_RESET_STALE},
        {"clock back restarts: sample kept",
         [] { return ring_of({{1000, 0}, {1200, 0}, {100, 0}}).samples[0].time_ms; }, 100},
        {"4-tile jump: reason", [] { return ring_of({{1000, 0}, {1100, 4}}).reset_reason; }, SNAPSHOT_RESET_DISCONTINUITY},
        {"4-tile jump: distance", [] { return ring_of({{1000, 0}, {1100, 4}}).reset_distance; }, 4},
        {"4-tile jump: count", [] { return ring_of({{1000, 0}, {1050, 1}, {1100, 5}}).count; }, 1},
        {"3-tile step kept", [] { return ring_of({{1000, 0}, {1100, 3}}).count; }, 2},
        {"interval 100 apart", [] { return ring_of({{0, 0}, {100, 0}, {200, 0}, {300, 0}}).interval_ms; }, 100},
        {"interval rises at once", [] { return ring_of({{0, 0}, {100, 0}, {400, 0}}).interval_ms; }, 300},
        {"interval decays", [] { return ring_of({{0, 0}, {100, 0}, {400, 0}, {500, 0}}).interval_ms; }, 270},
        {"gap over 999 leaves the interval", [] { return ring_of({{0, 0}, {100, 0}, {1200, 0}}).interval_ms; }, 100},
        {"delay, interval 100", [] { return delay_of(ring_of({{0, 0}, {100, 0}}), 60, 450); }, 190},
        {"delay, interval 0", [] { return delay_of(ring_of({{0, 0}}), 60, 450); }, 150},
        {"delay, interval 400", [] { return delay_of(ring_of({{0, 0}, {400, 0}}), 60, 450); }, 450},
        {"delay, NULL ring", [] { return snapshot_ring_interp_delay(nullptr, 60, 100); }, 100},
        {"delay, max wins over min", [] { return snapshot_ring_interp_delay(nullptr, 300, 200); }, 200},
        {"sample between", [] { return sampled_x(ring_of({{1000, 10}, {1100, 12}}), 1150, 100); }, 11},
        {"sample at newest", [] { return sampled_x(ring_of({{1000, 10}, {1100, 12}}), 1300, 100); }, 12},
        {"sample before all", [] { return sampled_x(ring_of({{1000, 10}, {1100, 12}}), 1000, 100); }, 10},
        {"render time below zero", [] { return sampled_x(ring_of({{1000, 10}, {1100, 12}}), 50, 100); }, 10},
        {"fraction truncated", [] { return sampled_x(ring_of({{1000, 10}, {1100, 12}}), 1050.9, 0); }, 11},
    };
    for (const Case &c : cases) EXPECT_NEAR(c.got(), c.want, 1e-4) << c.name;
}

TEST(SnapshotRing, KeepsTheNewestSixteenInOrder) {
    SnapshotRing r{};
    // The x steps of 0.1 stay far below the jump distance, so no push restarts the ring. The first
    // four stamps, 10 to 40, are overwritten and 50 is the oldest left.
    for (uint32_t t = 1; t <= 20; ++t) snapshot_ring_push(&r, t * 10, 0.1f * t, 0, 0, 9, 1);
    EXPECT_EQ(r.count, 16);
    const std::vector<uint32_t> got = times(r);
    ASSERT_EQ(got.size(), 16u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], 50u + 10u * i);
    // Only the low three bits of the direction are stored, so 9 becomes 1.
    EXPECT_EQ(snapshot_ring_newest(&r)->dir, 9 & 7);
}

TEST(SnapshotRing, SeedClearAndKeepNewest) {
    SnapshotRing r = ring_of({{100, 1}, {200, 2}, {300, 3}});
    // The newest sample was in a later slot; it is moved to slot 0 and the head with it.
    snapshot_ring_keep_newest(&r);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.head, 0);
    EXPECT_EQ(r.samples[0].time_ms, 300u);
    EXPECT_FLOAT_EQ(r.samples[0].x, 3.0f);
    const float interval = r.interval_ms;
    // Direction 11 is masked to 3, and the reason is the seed's own although the place and time
    // also differ from the last sample.
    snapshot_ring_seed(&r, 5000, 7, 8, 9, 11, 0);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.reset_reason, SNAPSHOT_RESET_SEED);
    EXPECT_EQ(r.samples[0].dir, 3);
    EXPECT_FLOAT_EQ(r.interval_ms, interval); /* a restart keeps the estimate */
    snapshot_ring_clear(&r);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.reset_reason, SNAPSHOT_RESET_EXPLICIT);
    SnapshotSample s{};
    // An empty ring gives 0 from the read and null for the newest, so callers have to check both.
    EXPECT_EQ(snapshot_ring_sample(&r, 1000, 0, &s), 0);
    EXPECT_EQ(snapshot_ring_newest(&r), nullptr);
    EXPECT_STREQ(snapshot_ring_reason_text(r.reset_reason), "explicit");
    EXPECT_STREQ(snapshot_ring_reason_text(SNAPSHOT_RESET_DISCONTINUITY), "DISCONTINUITY");
}

TEST(SnapshotRing, NullRingDoesNothing) {
    // These calls pass by not crashing; the two below also have defined results.
    snapshot_ring_push(nullptr, 1, 0, 0, 0, 0, 0);
    snapshot_ring_seed(nullptr, 1, 0, 0, 0, 0, 0);
    snapshot_ring_clear(nullptr);
    snapshot_ring_keep_newest(nullptr);
    SnapshotSample s{};
    EXPECT_EQ(snapshot_ring_sample(nullptr, 1, 0, &s), 0);
    EXPECT_DOUBLE_EQ(snapshot_ring_interp_delay(nullptr, 0, 1000), SNAPSHOT_RING_DEFAULT_INTERVAL);
}

TEST(SnapshotRing, ServerTimeWrapsAround) {
    /* The server's millisecond stamp wraps at 2^32: a sample just past the wrap is newer. */
    SnapshotRing r = ring_of({{4294967196u, 0}, {4294967246u, 1}, {0, 2}});
    // The stamps are 2^32 - 100, 2^32 - 50 and 0, so 50 ms apart across the wrap. Plain unsigned
    // comparison would take the 0 for a step far back and restart the ring.
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(r.reset_reason, SNAPSHOT_RESET_NONE);
    EXPECT_FLOAT_EQ(r.interval_ms, 50.0f);
    // 4294967271 is 2^32 - 25, halfway between the last two samples, so x is 1.5. The next line
    // reaches the same moment from past the wrap: 4 - 29 = -25.
    EXPECT_NEAR(sampled_x(r, 4294967271.0, 0), 1.5, 1e-4);
    EXPECT_NEAR(sampled_x(r, 4294967296.0 + 4, 29), 1.5, 1e-4);
    EXPECT_EQ(snapshot_time_diff(4, 4294967246u), 54);
    EXPECT_EQ(snapshot_time_from_ms(4294967296.0 + 5.7), 5u);
    EXPECT_EQ(snapshot_time_from_ms(-1.0), 4294967295u);
    // Converting NaN to an integer is undefined in C++, so it needs a result of its own.
    EXPECT_EQ(snapshot_time_from_ms(NAN), 0u);
}

/* Interpolation lies on the segment between the samples around the render time, as python3
   computes it from the same samples; the stamps are wrapped at 2^32 for half of the cases. */
TEST(SnapshotRing, SampleMatchesPythonLinearInterpolation) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    // The fixed seed gives the same cases on every run, so a failure can be repeated.
    std::mt19937 rng(29);
    // At most sixteen samples, so none is overwritten and python3 sees exactly what the ring
    // holds.
    std::uniform_int_distribution<int> gap(1, 300), count(1, 16);
    // Up to 2 on each axis is at most about 2.83 in distance, below the 3 tiles that the table
    // above shows as kept, so no step restarts the ring.
    std::uniform_real_distribution<float> step(-2.0f, 2.0f);
    struct Case {
        SnapshotRing ring;
        double render;
    };
    std::vector<Case> cases;
    std::ostringstream in;
    for (int c = 0; c < 300; ++c) {
        const int n = count(rng);
        const int64_t base = c % 2 ? 4294967296LL - 2000 : 1000;
        int64_t t = base;
        float x = 0, y = 0;
        Case k{};
        in << n;
        for (int i = 0; i < n; ++i) {
            t += gap(rng);
            x += step(rng);
            y += step(rng);
            // The ring gets the stamp cut to 32 bits, while python3 gets the full 64-bit time and
            // needs no wrap rule.
            snapshot_ring_push(&k.ring, static_cast<uint32_t>(t), x, y, 0.0f, 0, 1);
            char buf[96];
            // Nine significant digits are enough to give back any float exactly.
            snprintf(buf, sizeof buf, " %lld %.9g %.9g", static_cast<long long>(t), x, y);
            in << buf;
        }
        // The range runs from 100 ms before the base to 100 ms past the newest sample, so both
        // ends are tried as well as the middle.
        const int64_t r = base + std::uniform_int_distribution<int>(-100, static_cast<int>(t - base) + 100)(rng);
        // python3 gets the whole number and the ring the same plus 0.25, so the two agree only if
        // the fraction is dropped.
        k.render = static_cast<double>(r) + 0.25;
        in << " " << r << "\n";
        // Proves that no push was dropped or restarted the ring; otherwise the two sides would
        // compare different samples.
        ASSERT_EQ(k.ring.count, n);
        cases.push_back(k);
    }
    std::istringstream lines(ktest::run_python_script("client/data/motion_ref.py", "interp", in.str()));
    for (const Case &k : cases) {
        double wx = 0, wy = 0;
        // One python3 run answers all cases in order; missing output stops here instead of
        // comparing zeros.
        ASSERT_TRUE(static_cast<bool>(lines >> wx >> wy));
        SnapshotSample s{};
        ASSERT_EQ(snapshot_ring_sample(&k.ring, k.render + 200.0, 200.0, &s), 1);
        EXPECT_NEAR(s.x, wx, 1e-3);
        EXPECT_NEAR(s.y, wy, 1e-3);
    }
}

}  // namespace
