/*
 * Drives the client's entity code through its public calls: wire records go in with a sequence
 * number and an arrival time, display updates follow at chosen times, and the tests read back
 * drawn positions, counters and log lines. The local player is predicted from its noted intents
 * and corrected by snapshots, while other entities are drawn from a sample ring, a warp, dead
 * reckoning or a path walker. Time is passed in as an argument, so results do not depend on how
 * fast a test runs. Entity table, map renderer, configuration and profile are globals, which is
 * why the fixture rebuilds the world around a test. Snapshots have to be applied before the
 * display call that is meant to show them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "entity_test_util.h"
#include "k_log.h"
#include "k_test_support.h"
#include "map_renderer_test_util.h"
#include "profile.h"
#include "snapshot.h"
#include "state/entity_manager.h"
#include "state/entity_motion.h"

using entitytest::Msg;
using entitytest::Snap;

namespace {

class EntityMotion : public entitytest::EntityTable {
protected:
    void SetUp() override {
        EntityTable::SetUp();
        g_profile.enabled = 0; /* step statistics run only in the profiling mode */
        open_flat_world();
    }
    void TearDown() override {
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        g_profile.enabled = 0;
        EntityTable::TearDown();
    }
    /* The local prediction walks through the map renderer's world: open flat chunks over tiles
       -32..95 in both directions, where every test here moves. */
    static void open_flat_world() {
        // Clearing and shutting down first lets this run on a renderer that is already open.
        // SnapshotAgainstARunningWalker needs that, because it calls SetUp() again inside a test
        // body.
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        map_renderer_init();
        const MapMeta meta = rtest::wide_meta();
        rdr.meta = meta;
        rdr.meta_set = 1;
        // Four chunks a side at 32 tiles each: chunk -1 starts at tile -32 and chunk 2 ends at
        // tile 95.
        for (int cy = -1; cy <= 2; ++cy)
            for (int cx = -1; cx <= 2; ++cx)
                cache_hash_insert(parse_chunk_from_json(rtest::chunk_text(cx, cy).c_str(), &meta));
    }
    /* A snapshot record packed here; the python3 packing is checked by the tests that need it. */
    static std::string rec(float x, float y, float vx, float vy, int dir, int state, uint32_t time_ms, float z = 0) {
        // z comes last here so that it can default to 0, although the packer takes it right after
        // y. The string is built with an explicit length because the packed record may contain
        // zero bytes, which would cut off a C string.
        SnapshotWire w;
        snapshot_wire_pack(&w, x, y, z, vx, vy, 0, dir, state, 0, time_ms);
        return std::string(reinterpret_cast<const char *>(&w), sizeof w);
    }
    // now is the client's arrival time in seconds. It is separate from the server stamp in
    // milliseconds inside the record, and the difference between the two is what the lag is worked
    // out from.
    static void apply(int eid, uint32_t seq, const std::string &bytes, double now) {
        apply_snapshot_wire(eid, seq, bytes.data(), bytes.size(), now);
    }
    static EntityMotionStats stats() {
        EntityMotionStats s;
        entity_manager_get_motion_stats(&s);
        return s;
    }
    /* A walker from (0, 0) east to (10, 0) at 1 tile/s, at (at, 0) when now is 100. */
    static void walk_east(ClientEntity *e, float at, bool waypoints = true) {
        // At 1 tile/s, tiles and seconds are interchangeable: with at = 4 when now is 100, the end
        // at x = 10 is reached at 106. Passing waypoints = false keeps the arrays but gives a
        // count of 0, so the walker has no path left.
        const float wx[] = {10.0f}, wy[] = {0.0f};
        path_walker_start(&e->walker, 3, 1.0f, 0, 0, wx, wy, waypoints ? 1 : 0, at, 100.0, 0, 0, 0);
    }
};

/* After a snapshot the prediction stands on the snapshot position advanced by the intents the
   server has not seen: python3 sums speed x dt x unit(facing) over the same intents. */
TEST_F(EntityMotion, ReplayAdvancesTheSnapshotByTheUnseenIntents) {
    ENTITYTEST_NEED_PYTHON();
    // The fixed seed makes the same 120 cases come up on each run with the same library, so a
    // failure can be repeated.
    std::mt19937 rng(190);
    std::uniform_real_distribution<double> lag_d(0.0, 0.6), gap(0.02, 0.25), off(-3.0, 3.0);
    std::uniform_int_distribution<int> dir_d(-1, 7), count_d(0, 12);
    struct Case {
        double now, lag;
        float sx, sy;
        std::vector<std::pair<double, int>> intents;
    };
    std::vector<Case> cases;
    std::ostringstream in;
    for (int c = 0; c < 120; ++c) {
        Case k;
        k.now = 200.0 + c;
        // One case in ten has no lag at all, which covers the branch where nothing is replayed and
        // the prediction must equal the snapshot position.
        k.lag = c % 10 == 0 ? 0.0 : lag_d(rng);
        k.sx = 50.0f + std::round(off(rng) * 256) / 256;
        k.sy = 50.0f + std::round(off(rng) * 256) / 256;
        // Intents start after now - 1.4, within the 1.5 s that pruning keeps. Up to twelve gaps of
        // at most 0.25 s can add 3 s, so some cases also carry intents later than now, which must
        // not move the result.
        double t = k.now - 1.4;
        int last = -1;
        for (int n = count_d(rng); n > 0; --n) {
            t += gap(rng);
            int d = dir_d(rng);
            // Neighbouring intents must differ, since noting the same intent again adds nothing to
            // the history. A repeat moves on to the next direction, and 7 wraps to -1.
            if (d == last) d = d == 7 ? -1 : d + 1;
            k.intents.emplace_back(t, d);
            last = d;
        }
        /* The server sees whole milliseconds: the lag is that of the stamp. */
        const uint32_t stamp = snapshot_time_from_ms((k.now - k.lag) * 1000.0);
        const double lag = (snapshot_time_from_ms(k.now * 1000.0) - stamp) / 1000.0;
        // The replay reaches back 0.3 s at most: a lag of 0.5 s at now = 200 starts at 199.7, not
        // 199.5. With no lag the window is empty.
        const double start = lag > 0.0 ? k.now - std::min(0.3, lag) : k.now;
        char head[160];
        // The 2.5 is the speed, the same as vx in the snapshot applied below, and -1 is the
        // direction in force before the first intent. Nine and seventeen digits let the floats and
        // doubles survive the trip through text unchanged.
        snprintf(head, sizeof head, "%.9g %.9g 2.5 -1 %.17g %.17g %zu", k.sx, k.sy, start, k.now, k.intents.size());
        in << head;
        for (const auto &i : k.intents) in << " " << std::to_string(i.first) << " " << i.second;
        in << "\n";
        cases.push_back(k);
    }
    /* Intent times go through text: use exactly the values python3 reads. */
    for (Case &k : cases)
        for (auto &i : k.intents) i.first = std::stod(std::to_string(i.first));
    // One python3 run answers all the cases, and the results are read back in the order the cases
    // were written.
    std::istringstream want(ktest::run_python_script("client/data/motion_ref.py", "replay", in.str()));
    // The clock argument is the offset in seconds from local to server time, so with 0 a stamp of
    // now x 1000 means no lag.
    use_clock(0.0);
    for (const Case &k : cases) {
        entity_manager_init();
        entity_manager_register_local(1, 50, 50, 0);
        apply(1, 1, rec(50, 50, 0, 0, 0, 0, 1000), k.now - 2.0); /* makes the prediction valid */
        ASSERT_EQ(entity_motion_prediction()->valid, 1);
        // The intents have to be noted before the second snapshot, because applying that snapshot
        // is what replays them.
        for (const auto &i : k.intents) entity_manager_note_intent(i.second, i.first);
        const uint32_t stamp = snapshot_time_from_ms((k.now - k.lag) * 1000.0);
        apply(1, 2, rec(k.sx, k.sy, 2.5f, 0, 2, 1, stamp), k.now);
        double wx = 0, wy = 0;
        // An assertion rather than an expectation: if the script's output runs short, later
        // comparisons would be made against zeros.
        ASSERT_TRUE(static_cast<bool>(want >> wx >> wy));
        EXPECT_NEAR(entity_motion_prediction()->body.x, wx, 2e-4) << "now=" << k.now << " lag=" << k.lag;
        EXPECT_NEAR(entity_motion_prediction()->body.y, wy, 2e-4) << "now=" << k.now << " lag=" << k.lag;
        EXPECT_FLOAT_EQ(entity_motion_local_speed(), 2.5f);
    }
}

TEST_F(EntityMotion, ReplayGlidesFromTheOldPredictionAndSnapsPastATile) {
    use_clock(0.0);
    entity_manager_register_local(1, 10, 10, 0);
    apply(1, 1, rec(10, 10, 0, 0, 0, 0, 1000), 1.0);
    /* A correction of half a tile is shown whole at once and fades over 0.12 s. */
    apply(1, 2, rec(10.5f, 10, 0, 0, 0, 0, 2000), 2.0);
    // The correction is the old prediction minus the new one, 10 - 10.5. Added to the body it
    // leaves the drawn position at 10, and halfway through the fade, at 2.06, -0.25 remains, which
    // gives 10.25.
    EXPECT_NEAR(entity_motion_prediction()->correction_x, -0.5f, 1e-5);
    entity_update_display(2.0);
    EXPECT_NEAR(entity_manager_get(1)->x, 10.0, 1e-5);
    entity_update_display(2.06);
    EXPECT_NEAR(entity_manager_get(1)->x, 10.25, 1e-4);
    entity_update_display(2.2);
    EXPECT_NEAR(entity_manager_get(1)->x, 10.5, 1e-5);
    /* More than a tile snaps. */
    apply(1, 3, rec(12, 10, 0, 0, 0, 0, 3000), 3.0);
    // The body stood at 10.5, so this move is 1.5 tiles and no correction is kept to hide it.
    EXPECT_EQ(entity_motion_prediction()->correction_x, 0.0f);
    entity_update_display(3.0);
    EXPECT_FLOAT_EQ(entity_manager_get(1)->x, 12.0f);
}

TEST_F(EntityMotion, SnapshotAgainstARunningWalker) {
    struct Case {
        const char *name;
        float walker_at;   /* tiles along the path at now */
        bool waypoints;
        float sx, sy, vx;  /* the snapshot */
        int state;
        const char *outcome; /* "keep", "stop-handoff", "far-clear" */
    };
    // The walker stands at (walker_at, 0), so the squared distance in the first "dsq 9" row is
    // (8-8)² + 3² = 9, and that value already counts as far. Below it, a snapshot that moves or
    // animates keeps the walker. A standing one keeps it with 5 tiles left to x = 10, but ends it
    // with 2 or fewer left, or with no waypoints.
    const Case cases[] = {
        {"moving, near", 8, true, 9, 0, 1, 1, "keep"},
        {"moving, dsq 9", 8, true, 8, 3, 1, 1, "far-clear"},
        {"stopped but animating, near", 8, true, 8, 2, 0, 1, "keep"},
        {"stopped, 5 tiles from the end", 5, true, 5, 1, 0, 0, "keep"},
        {"stopped, 1 tile from the end, 2.5 away", 9, true, 9, 2.5f, 0, 0, "stop-handoff"},
        {"stopped, 2 tiles from the end", 8, true, 8, 1, 0, 0, "stop-handoff"},
        {"stopped, 1 tile from the end, dsq 9", 9, true, 9, 3, 0, 0, "far-clear"},
        {"stopped, no waypoints", 0, false, 1, 0, 0, 0, "stop-handoff"},
    };
    for (const Case &c : cases) {
        // The counters are compared with exactly 0 or 1, so each row needs a fresh table. The
        // framework also calls SetUp() and TearDown() around the body, so both must bear being run
        // twice in a row.
        SetUp();
        spawn(300, 0, 0, 99.0); /* a player: the outcome is logged */
        ClientEntity *e = entity_manager_get(300);
        // This lands before the walker starts, so it sets sequence 1 and leaves an earlier sample
        // in the ring without touching the path.
        apply(300, 1, rec(c.sx, c.sy + 0.5f, 0, 0, 0, 0, 900), 99.0);
        walk_east(e, c.walker_at, c.waypoints);
        ktest::LogCapture log(LOG_DEBUG);
        apply(300, 2, rec(c.sx, c.sy, c.vx, 0, 6, c.state, 1000), 100.0);
        const std::string outcome = c.outcome;
        const EntityMotionStats s = stats();
        EXPECT_EQ(e->walker.active, outcome == "keep" ? 1 : 0) << c.name;
        EXPECT_EQ(s.stop_handoffs, outcome == "stop-handoff" ? 1 : 0) << c.name;
        EXPECT_EQ(s.walker_far_clears, outcome == "far-clear" ? 1 : 0) << c.name;
        // The facing is taken from the snapshot in all outcomes, even where its sequence number is
        // not.
        EXPECT_EQ(e->dir, 6) << c.name;
        /* A kept walker stops the snapshot before its sequence is taken. */
        EXPECT_EQ(e->seq, outcome == "keep" ? 1u : 2u) << c.name;
        // A kept walker still lets the new sample join the earlier one. Ending the walker drops
        // the older history, so interpolation starts again from a single sample.
        EXPECT_EQ(e->ring.count, outcome == "keep" ? 2 : 1) << c.name;
        if (outcome == "far-clear") {
            EXPECT_TRUE(log.contains("walker[player eid=300]: FAR-CLEAR")) << c.name;
        }
        if (outcome == "stop-handoff") {
            EXPECT_TRUE(log.contains("walker[player eid=300]: stop-handoff")) << c.name;
        }
        TearDown();
    }
}

TEST_F(EntityMotion, LocalSnapshotOnThePathReconcilesTheWalker) {
    /* The default tuning: no resync gain, catch-up gain 0.25 with a 0.25-tile deadband. */
    use_clock(0.0);
    g_client_config.walker_lockstep_clock = 0;
    entity_manager_register_local(1, 0, 0, 0);
    ClientEntity *e = entity_manager_get(1);
    walk_east(e, 5);
    ktest::LogCapture log(LOG_INFO);
    apply(1, 1, rec(4.4f, 0, 1, 0, 2, 1, 100000), 100.0);
    // The walker at 5 leads the server at 4.4 by 0.6 tiles. Less the 0.25 deadband that is 0.35,
    // and a quarter of it, 0.0875 tiles, is 0.0875 s at 1 tile/s. A later start time holds the
    // walker back.
    EXPECT_NEAR(e->walker.target_t0 - e->walker.t0, 0.35 * 0.25, 1e-3);
    EXPECT_TRUE(log.contains("walker-lead[self eid=1]: 0.60 tiles AHEAD of server"));
    // Restarting the walker discards the first correction, so the next check sees the effect of
    // the second snapshot alone: a lead of 0.2 tiles lies inside the deadband and changes nothing.
    walk_east(e, 5);
    apply(1, 2, rec(4.8f, 0, 1, 0, 2, 1, 100000), 100.0);
    EXPECT_NEAR(e->walker.target_t0, e->walker.t0, 1e-9);
}

TEST_F(EntityMotion, TeleportWarpAndDeadReckoning) {
    // With the interpolation delay off, this remote entity is drawn by warps and dead reckoning
    // instead of from the sample ring.
    g_client_config.interp_delay_enabled = 0;
    spawn(2600, 0, 0, 1.0);
    ClientEntity *e = entity_manager_get(2600);
    /* 11 tiles: a snap. */
    apply(2600, 1, rec(11, 0, 0, 0, 0, 0, 100), 2.0);
    EXPECT_EQ(stats().teleport_snaps, 1);
    EXPECT_FLOAT_EQ(e->x, 11.0f);
    /* 2 tiles: a warp of warp_interp_duration_sec, drawn from the old position. */
    apply(2600, 2, rec(13, 0, 0, 0, 0, 0, 200), 3.0);
    EXPECT_EQ(stats().warps_armed, 1);
    EXPECT_EQ(e->warp_active, 1);
    EXPECT_DOUBLE_EQ(e->warp_duration, 0.25);
    EXPECT_FLOAT_EQ(e->x, 11.0f);
    // Half of the 0.25 s warp has passed, so the entity is halfway from 11 to 13.
    entity_update_display(3.125);
    EXPECT_NEAR(e->x, 12.0, 1e-4);
    entity_update_display(3.3);
    EXPECT_EQ(e->warp_active, 0);
    EXPECT_FLOAT_EQ(e->x, 13.0f);
    /* Without a warp time the position jumps at once. */
    g_client_config.warp_interp_duration_sec = 0;
    apply(2600, 3, rec(15, 0, 0, 0, 0, 0, 300), 4.0);
    EXPECT_EQ(e->warp_active, 0);
    EXPECT_FLOAT_EQ(e->x, 15.0f);
    /* Within a tile: dead reckoning blends; 0.8 s without news shows the server position. */
    apply(2600, 4, rec(15.5f, 0, 1, 0, 2, 1, 400), 5.0);
    entity_update_display(5.5);
    // The snapshot's 1 tile/s carries the drawn position ahead of 15.5, and the leash bounds how
    // far ahead it may get.
    EXPECT_GT(e->x, 15.5f);
    EXPECT_LE(e->x, 15.5f + MOTION_LEASH_REMOTE);
    entity_update_display(5.8);
    EXPECT_FLOAT_EQ(e->x, 15.5f);
    EXPECT_GE(stats().dr_frames, 2);
}

TEST_F(EntityMotion, LocalPredictionStepsOnlyShortFrames) {
    entity_manager_register_local(1, 5, 5, 0);
    apply(1, 1, rec(5, 5, 2, 0, 2, 1, 100), 1.0);
    entity_manager_note_intent(2, 1.0);
    entity_update_display(1.0);
    const float x0 = entity_manager_get(1)->x;
    entity_update_display(1.3); /* 0.3 s: no step */
    EXPECT_FLOAT_EQ(entity_manager_get(1)->x, x0);
    // The skipped frame still moves the time of the last step on. This step is therefore 0.1 s and
    // 0.2 tiles; measured from 1.0 it would be 0.4 s and be skipped as well.
    entity_update_display(1.4); /* 0.1 s at 2 tiles/s */
    EXPECT_NEAR(entity_manager_get(1)->x, x0 + 0.2f, 1e-5);
    /* Without prediction the local player follows its snapshots. */
    g_client_config.local_input_prediction = 0;
    apply(1, 2, rec(6, 6, 0, 0, 0, 0, 200), 2.0);
    EXPECT_FLOAT_EQ(entity_manager_get(1)->x, 6.0f);
}

TEST_F(EntityMotion, OldSequenceStillMovesTheServerPosition) {
    spawn(40, 0, 0, 1.0);
    ClientEntity *e = entity_manager_get(40);
    apply(40, 5, rec(1, 1, 0, 0, 3, 1, 500), 2.0);
    ktest::LogCapture log(LOG_DEBUG);
    apply(40, 4, rec(1.5f, 1, 0, 0, 7, 0, 600), 3.0);
    // A late record does not roll back the sequence or the facing, yet its position, arrival time
    // and ring sample are all used.
    EXPECT_EQ(e->seq, 5u);
    EXPECT_EQ(e->dir, 3);
    EXPECT_FLOAT_EQ(e->server_x, 1.5f);
    EXPECT_DOUBLE_EQ(e->last_update, 3.0);
    EXPECT_EQ(e->ring.count, 2);
    apply(40, 9, rec(2, 1, 0, 0, 1, 0, 700), 4.0);
    EXPECT_TRUE(log.contains("entity_manager: sequence gap for entity 40: 5 -> 9"));
    EXPECT_EQ(e->dir, 1);
    /* Sequence numbers wrap: 2^32 - 1 is older than 3. */
    apply(40, 4294967295u, rec(2, 2, 0, 0, 5, 0, 800), 5.0);
    // In wrapped arithmetic 2^32 - 1 lies ten steps behind 9, not four billion ahead, so the
    // stored sequence stays.
    EXPECT_EQ(e->seq, 9u);
    ktest::LogCapture warn(LOG_WARNING);
    apply_snapshot_wire(40, 10, "short", 5, 6.0);
    EXPECT_TRUE(warn.contains("entity_manager: short wire record for eid=40"));
}

TEST_F(EntityMotion, RemoteEntitiesAreInterpolatedInServerTime) {
    use_clock(1000.0);
    spawn(50, 0, 0, 1.0);
    ClientEntity *e = entity_manager_get(50);
    // Starting from an empty ring makes the six evenly spaced samples below the sole source of the
    // measured interval, and so of the delay.
    e->ring = SnapshotRing{};
    /* Samples every 100 ms; the delay is then 1.5 x 100 + 40 = 190 ms. */
    for (int i = 0; i <= 5; ++i) apply(50, i + 1, rec(0.125f * i, 0, 1, 0, 2, 1, 1001000 + 100 * i), 1.0);
    entity_update_display(1.5); /* server ms 1001500: render time 1001310 */
    // Render time 1001310 lies a tenth of the way from the sample at 1001300 (0.375) to the one at
    // 1001400 (0.5), which gives 0.375 + 0.0125.
    EXPECT_NEAR(e->x, 0.3875, 1e-4);
    EXPECT_EQ(e->anim, 1);
    EXPECT_EQ(stats().interp_frames, 1);
    EXPECT_EQ(stats().dry, 0);
    entity_update_display(1.8); /* render time 1001610, after the newest sample */
    // Render time is 110 ms past the newest sample. The position holds at that sample, 5 x 0.125,
    // instead of running on with its velocity, and the frame counts as dry.
    EXPECT_NEAR(e->x, 0.625, 1e-4);
    EXPECT_EQ(stats().dry, 1);
}

TEST_F(EntityMotion, WalkerDisplayToItsEnd) {
    use_clock(0.0);
    g_client_config.walker_lockstep_clock = 0;
    spawn(2700, 0, 0, 99.0);
    ClientEntity *e = entity_manager_get(2700);
    walk_east(e, 4);
    entity_update_display(100.0);
    EXPECT_FLOAT_EQ(e->x, 4.0f);
    // The walker writes the server position along with the drawn one, so the two agree while it
    // runs.
    EXPECT_FLOAT_EQ(e->server_x, 4.0f);
    EXPECT_EQ(e->dir, 2);
    entity_update_display(107.0);
    // Seven seconds from x = 4 would reach 11, but the position is clamped to the last waypoint
    // and the walker ends.
    EXPECT_FLOAT_EQ(e->x, 10.0f);
    EXPECT_EQ(e->walker.active, 0);
    EXPECT_EQ(e->anim, 0);
    EXPECT_EQ(stats().walker_past_end, 1);
    ASSERT_EQ(e->ring.count, 1);
    // The end point is put in the ring under the current server time, so interpolation has a
    // sample to carry on from.
    EXPECT_EQ(e->ring.samples[0].time_ms, 107000u);
}

TEST_F(EntityMotion, DisplayJumpsOfPlayersAreLogged) {
    g_client_config.interp_delay_enabled = 0;
    g_client_config.warp_interp_duration_sec = 0;
    spawn(60, 0, 0, 1.0);
    spawn(2800, 0, 0, 1.0);
    entity_update_display(1.0);
    apply(60, 1, rec(5, 0, 0, 0, 0, 0, 100), 2.0);
    apply(2800, 1, rec(5, 0, 0, 0, 0, 0, 100), 2.0);
    // With warps off, applying the snapshot has already moved x to 5. Setting it back lets the
    // next display call make the 5-tile jump in one frame.
    entity_manager_get(60)->x = entity_manager_get(2800)->x = 0; /* as drawn before this frame */
    ktest::LogCapture log(LOG_INFO);
    entity_update_display(2.0);
    EXPECT_TRUE(log.contains("display-jump[player eid=60]: 5.00 tiles (0.00,0.00)->(5.00,0.00)"));
    // Entity 2800 makes the same jump, but it is not a player, so nothing is logged for it.
    EXPECT_FALSE(log.contains("eid=2800"));
}

TEST_F(EntityMotion, StepStatisticsAndTheSummary) {
    g_profile.enabled = 1;
    g_client_config.interp_delay_enabled = 0;
    spawn(70, 0, 0, 1.0);
    ClientEntity *e = entity_manager_get(70);
    e->last_update = 1e9; /* dead reckoning shows server_x as written below */
    const float xs[] = {0, 0.1f, 0.2f, 0.15f, 0.9f, 4.0f};
    double now = 1.0;
    for (float x : xs) {
        e->server_x = x;
        // The dead-reckoning state gets the same position as server_x, so the two sources do not
        // disagree about where the entity is.
        DR_VECTOR p{x, 0, 0};
        dr_entity_set_position(e->dr, &p, nullptr, nullptr, now);
        entity_update_display(now);
        now += 0.01;
    }
    StepStats local{}, remote{};
    EntityMotionStats counters{};
    entity_manager_take_motion_stats(&local, &remote, &counters);
    EXPECT_EQ(local.frames, 0);
    /* Steps 0.1, 0.1, 0.05 back, 0.75 (a pop); the 3.1-tile jump re-primes. */
    EXPECT_EQ(remote.frames, 4);
    EXPECT_NEAR(remote.sum, 1.0, 1e-5);
    EXPECT_NEAR(remote.max, 0.75, 1e-5);
    EXPECT_EQ(remote.pops, 1);
    // A backstep is a step against the one before it, not a move towards lower x. The 0.05 back
    // reverses the 0.1 forward, and the 0.75 forward then reverses the 0.05 back, so it is also
    // the largest backstep.
    EXPECT_EQ(remote.backsteps, 2);
    EXPECT_NEAR(remote.max_backstep, 0.75, 1e-5);
    EXPECT_EQ(counters.dr_frames, 6);
    entity_manager_take_motion_stats(&local, &remote, &counters);
    EXPECT_EQ(remote.frames, 0); /* taken once */

    testing::internal::CaptureStdout();
    entity_manager_print_motion_stats();
    const std::string out = testing::internal::GetCapturedStdout();
    // Printing after the take shows the empty form: both step lines say there are no samples, and
    // the dry share prints as 0.00% although there are no frames to divide by.
    EXPECT_EQ(out, "[motion] local : no samples\n"
                   "[motion] remote: no samples\n"
                   "[motion] events: teleport_snaps=0 warps_armed=0 stop_handoffs=0 walker_far_clears=0 "
                   "walker_cancels=0 walker_past_end=0\n"
                   "[motion] display: interp_frames=0 (dry=0, 0.00%) dr_frames=0\n");
}

TEST_F(EntityMotion, IntentHistoryKeepsSixtyFourAndPrunes) {
    for (int i = 0; i < 70; ++i) entity_manager_note_intent(i % 2 ? 2 : 6, 10.0 + i * 0.001);
    EXPECT_EQ(entity_motion_prediction()->history_count, 64);
    // The base intent is the direction in force before the oldest kept entry. A replay starting
    // earlier than the history needs it, so dropping an entry has to hand its direction over.
    EXPECT_EQ(entity_motion_prediction()->base_intent, 2); /* entry 5 (odd) was the last dropped */
    EXPECT_NEAR(entity_motion_prediction()->history[0].time, 10.006, 1e-9);
    entity_manager_note_intent(2, 10.2); /* the same intent: nothing */
    EXPECT_EQ(entity_motion_prediction()->history_count, 64);
    entity_manager_note_intent(7, 10.5);
    EXPECT_EQ(entity_motion_prediction()->history_count, 64);
    // Adding a 65th entry pushes out entry 6, an even one with direction 6.
    EXPECT_EQ(entity_motion_prediction()->base_intent, 6);
    entity_manager_prune_intents(11.9); /* everything before 10.4 goes */
    ASSERT_EQ(entity_motion_prediction()->history_count, 1);
    EXPECT_EQ(entity_motion_prediction()->history[0].dir, 7);
    // The last entry pruned is number 69, an odd one, so its direction 2 becomes the base.
    EXPECT_EQ(entity_motion_prediction()->base_intent, 2);
}

}  // namespace
