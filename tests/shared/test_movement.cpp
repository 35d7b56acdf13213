/*
 * Checks the movement step and its blocked test against small tile worlds built in memory. A test
 * fills a World, places a body with body_at and calls movement_step or movement_blocked, passing
 * query as the callback and the World as its user pointer. The step asks that callback about
 * places, changes the body in place and reports flags in a MoveResult. Hand-worked cases fix
 * single rules first; a seeded random run then holds steps against movement_blocked and
 * map_nearest_floor. x grows to the east and y to the south, so a step north lowers y.
 */
#include "movement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// A fresh tile is open ground at level 0: no collision byte, no spans, height 0. The floor cases
// with top 0 rely on this, since they add no spans and still expect a floor at 0.
struct Tile {
    int blocked = 0;
    ISO_TILE_SEGMENTS seg{0, {{0, 0, -1, -1}, {0, 0, -1, -1}}};
    float height = 0.0f;
};

/* A small world of w x h tiles at the origin; positions outside it have no map data. */
struct World {
    int w, h;
    std::vector<Tile> tiles;
    int slope_enabled = 0, slope_threshold = 2;
    int calls = 0;
    World(int w_, int h_) : w(w_), h(h_), tiles(static_cast<size_t>(w_ * h_)) {}
    // Tiles lie row by row: in a world 4 wide, (2, 1) is index 2 + 4 * 1 = 6. The position must be
    // inside the world, so query tests the bounds before it calls this.
    Tile &at(int x, int y) { return tiles[static_cast<size_t>(x + w * y)]; }
    // Spans go in from the lowest up, at most two here. The height is taken from the last top, so
    // the grounded check, which reads spans, and the airborne one, which reads the height, see the
    // same column.
    void spans(int x, int y, std::vector<ISO_SEGMENT> list) {
        Tile &t = at(x, y);
        t.seg.count = static_cast<int>(list.size());
        for (size_t i = 0; i < list.size(); ++i) t.seg.spans[i] = list[i];
        t.height = list.empty() ? 0.0f : static_cast<float>(list.back().top);
    }
};

int query(void *user, float x, float y, WorldQuery *out) {
    World *w = static_cast<World *>(user);
    ++w->calls;
    // A plain cast would turn x = -0.5 into tile 0 and make the place west of the map look valid.
    // floorf gives -1, which the bounds test rejects; the 0 returned then means no map data, and
    // out stays unwritten.
    const int tx = static_cast<int>(floorf(x)), ty = static_cast<int>(floorf(y));
    if (tx < 0 || ty < 0 || tx >= w->w || ty >= w->h) return 0;
    const Tile &t = w->at(tx, ty);
    out->blocked = t.blocked;
    // Points into the World and copies nothing, so the answer holds only while the World and its
    // tile vector stay as they are.
    out->segments = &t.seg;
    out->height = t.height;
    out->slope_enabled = w->slope_enabled;
    out->slope_threshold = w->slope_threshold;
    return 1;
}

// The velocity of 9 is a marker: the steps made with these bodies do not produce it, so a test can
// tell whether movement_step wrote the field. The last 1 puts the body on the ground.
MoveBody body_at(float x, float y, float z = 0.0f) {
    return MoveBody{x, y, z, 9.0f, 9.0f, 1};
}

TEST(MovementStep, BadFacingOrBodyZeroesTheResultAndTouchesNothing) {
    World w(4, 4);
    MoveBody b = body_at(1.5f, 1.5f);
    // Filled with 7 so that a zero can only come from the step. Facings run from 0 to 7, which
    // makes 8 the first bad one.
    MoveResult r{7, 7, 7, 7, 7};
    movement_step(&b, 8, 2.0f, 0.1f, query, &w, &r);
    EXPECT_EQ(std::vector<int>({r.moved, r.slid, r.blocked, r.moving, r.left_ground}), std::vector<int>(5, 0));
    EXPECT_FLOAT_EQ(b.x, 1.5f);
    EXPECT_FLOAT_EQ(b.vx, 9.0f);
    r = MoveResult{7, 7, 7, 7, 7};
    movement_step(NULL, 0, 2.0f, 0.1f, query, &w, &r);
    EXPECT_EQ(std::vector<int>({r.moved, r.slid, r.blocked, r.moving, r.left_ground}), std::vector<int>(5, 0));
    movement_step(&b, 0, 2.0f, 0.1f, query, &w, NULL); /* nothing to report into: nothing done */
    EXPECT_FLOAT_EQ(b.vx, 9.0f);
}

TEST(MovementStep, WithoutAQueryEveryPlaceIsBlocked) {
    MoveBody b = body_at(1.5f, 1.5f);
    MoveResult r;
    // Unlike the rejected inputs above, this counts as a real step that was stopped: blocked is
    // set and the velocity is overwritten with 0 instead of staying at 9.
    movement_step(&b, FACING_E, 2.0f, 0.1f, NULL, NULL, &r);
    EXPECT_EQ(r.blocked, 1);
    EXPECT_EQ(r.moved, 0);
    EXPECT_EQ(r.moving, 0);
    EXPECT_FLOAT_EQ(b.vx, 0.0f);
    EXPECT_FLOAT_EQ(b.vy, 0.0f);
    EXPECT_FLOAT_EQ(b.x, 1.5f);
    EXPECT_EQ(movement_blocked(NULL, NULL, 1, 1, 0, 1), 1);
}

/* North-east from (1.5, 1.5) with the east tile closed: the corner tile decides. */
TEST(MovementStep, DiagonalAgainstAnEastWallSlidesNorthOrPassesTheCorner) {
    for (bool corner_closed : {true, false}) {
        SCOPED_TRACE(corner_closed ? "corner closed" : "corner open");
        World w(4, 4);
        w.at(2, 1).blocked = 1;
        w.at(2, 0).blocked = corner_closed ? 1 : 0;
        MoveBody b = body_at(1.5f, 1.5f);
        MoveResult r;
        // The step is 0.707 along both axes and aims at (2.207, 0.793) in tile (2, 0). With that
        // corner closed, x alone would enter the closed tile (2, 1), while y alone reaches the
        // open (1, 0), so just y is applied and vx is cleared. With the corner open the whole
        // diagonal goes through, past the closed east tile.
        movement_step(&b, FACING_NE, 1.0f, 1.0f, query, &w, &r);
        EXPECT_EQ(r.moved, 1);
        EXPECT_EQ(r.blocked, 0);
        EXPECT_EQ(r.moving, 1);
        EXPECT_FLOAT_EQ(b.y, 1.5f - 0.707f);
        EXPECT_FLOAT_EQ(b.vy, -0.707f);
        if (corner_closed) {
            EXPECT_EQ(r.slid, 1);
            EXPECT_FLOAT_EQ(b.x, 1.5f);
            EXPECT_FLOAT_EQ(b.vx, 0.0f);
        } else {
            EXPECT_EQ(r.slid, 0);
            EXPECT_FLOAT_EQ(b.x, 1.5f + 0.707f);
            EXPECT_FLOAT_EQ(b.vx, 0.707f);
        }
    }
}

TEST(MovementStep, DiagonalWithBothAxesClosedStops) {
    World w(4, 4);
    w.at(2, 1).blocked = 1;
    w.at(1, 0).blocked = 1; /* the corner tile (2, 0) itself is open */
    MoveBody b = body_at(1.5f, 1.5f);
    MoveResult r;
    // An open target is not enough. x alone would end in (2, 1) and y alone in (1, 0), both
    // closed, so the body may not squeeze between them; in the test above the north side was open.
    movement_step(&b, FACING_NE, 1.0f, 1.0f, query, &w, &r);
    EXPECT_EQ(r.blocked, 1);
    EXPECT_EQ(r.moved, 0);
    EXPECT_FLOAT_EQ(b.x, 1.5f);
    EXPECT_FLOAT_EQ(b.y, 1.5f);
}

/* Straight into a wall: the x-axis slide tests the body's own tile, which is free. */
TEST(MovementStep, NorthIntoAWallSlidesInPlaceAndStopsMoving) {
    World w(4, 4);
    w.at(1, 0).blocked = 1;
    MoveBody b = body_at(1.5f, 1.5f);
    MoveResult r;
    // The target (1.5, 0.5) is in the closed tile. Facing north has no x part, so the slide ends
    // where it began and still counts as moved. A caller must read moving, not moved, to learn
    // whether the body has any speed left.
    movement_step(&b, FACING_N, 2.0f, 0.5f, query, &w, &r);
    EXPECT_EQ(r.moved, 1);
    EXPECT_EQ(r.slid, 1);
    EXPECT_EQ(r.moving, 0);
    EXPECT_EQ(r.blocked, 0);
    EXPECT_FLOAT_EQ(b.vy, 0.0f);
    EXPECT_FLOAT_EQ(b.x, 1.5f);
    EXPECT_FLOAT_EQ(b.y, 1.5f);
}

TEST(MovementBlocked, InTheAirOnlyTilesMoreThanHalfALevelUpBlock) {
    const struct {
        float height, z;
        int want;
    } cases[] = {{0.6f, 0.0f, 1}, {0.4f, 0.0f, 0}, {2.6f, 2.0f, 1}, {2.5f, 2.0f, 0}, {-3.0f, 0.0f, 0}};
    for (const auto &c : cases) {
        World w(2, 1);
        // The spans stay empty because an airborne body is judged by the height: closed when
        // height > z + 0.5. At z = 2 the limit is 2.5, so 2.6 blocks and exactly 2.5 does not.
        w.at(1, 0).height = c.height;
        EXPECT_EQ(movement_blocked(query, &w, 1.5f, 0.5f, c.z, 0), c.want) << c.height << " at z " << c.z;
        // 0.9 + 1.0 * 0.2 ends at 1.1 in tile 1, so the step has to agree with the direct check
        // above.
        MoveBody b = body_at(0.9f, 0.5f, c.z);
        b.on_ground = 0;
        MoveResult r;
        movement_step(&b, FACING_E, 1.0f, 0.2f, query, &w, &r);
        EXPECT_FLOAT_EQ(b.x, c.want ? 0.9f : 1.1f); /* a closed tile: the slide stays in place */
        EXPECT_FLOAT_EQ(b.z, c.z);                 /* no floor following in the air */
        EXPECT_EQ(r.left_ground, 0);
    }
}

TEST(MovementBlocked, OnTheGroundSpansAndTheCollisionByteDecide) {
    World w(5, 1);
    w.at(1, 0).blocked = 3;
    w.spans(2, 0, {{0, 2, -1, -1}});                  /* a step of two levels */
    w.spans(3, 0, {{0, 1, -1, -1}, {2, 5, -1, -1}});  /* one level of headroom over the floor */
    w.spans(4, 0, {{0, 1, -1, -1}});
    EXPECT_EQ(movement_blocked(query, &w, 0.5f, 0.5f, 0, 1), 0);
    EXPECT_EQ(movement_blocked(query, &w, 1.5f, 0.5f, 0, 1), 1);
    EXPECT_EQ(movement_blocked(query, &w, 2.5f, 0.5f, 0, 1), 1);
    // Seen from level 1 the top at 2 is one level up and can be stepped on; from level 0 it was
    // two.
    EXPECT_EQ(movement_blocked(query, &w, 2.5f, 0.5f, 1, 1), 0);
    EXPECT_EQ(movement_blocked(query, &w, 3.5f, 0.5f, 1, 1), 1);
    EXPECT_EQ(movement_blocked(query, &w, 4.5f, 0.5f, 0, 1), 0);
    EXPECT_EQ(movement_blocked(query, &w, 5.5f, 0.5f, 0, 1), 1); /* no map data */
    EXPECT_EQ(movement_blocked(query, &w, -0.5f, 0.5f, 0, 1), 1);
}

TEST(MovementStep, FloorsAreClimbedGraduallyOnSlopesAndSnappedOtherwise) {
    // A grounded body nears the floor at 4 levels per second when slopes are on, the difference is
    // within the threshold and above 0.01, and this step's climb is smaller than it. Otherwise it
    // takes the floor's height at once.
    const struct {
        int slopes, threshold;
        int top;
        float z0, dt, want;
    } cases[] = {
        {1, 2, 1, 0.0f, 0.1f, 0.4f},    /* 4 x 0.1 toward the floor */
        {1, 2, 1, 0.0f, 0.3f, 1.0f},    /* 4 x 0.3 = 1.2 is not below the difference: snap */
        {0, 2, 1, 0.0f, 0.1f, 1.0f},    /* no slopes: snap */
        {1, 0, 1, 0.0f, 0.1f, 1.0f},    /* above the threshold: snap */
        {1, 2, 1, 0.995f, 0.001f, 1.0f},/* within 0.01: snap */
        {1, 2, 0, 1.0f, 0.1f, 0.6f},    /* down one level, gradually */
        {0, 2, 0, 1.0f, 0.1f, 0.0f},    /* a floor exactly one level below is followed */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("top " + std::to_string(c.top) + " z " + std::to_string(c.z0) + " dt " + std::to_string(c.dt) +
                     " slopes " + std::to_string(c.slopes) + "/" + std::to_string(c.threshold));
        World w(3, 1);
        w.slope_enabled = c.slopes;
        w.slope_threshold = c.threshold;
        if (c.top > 0) w.spans(1, 0, {{0, c.top, -1, -1}});
        // Starting half a step before the border makes one step end at 1 + 0.5 * dt: for dt = 0.1
        // it goes from 0.95 to 1.05.
        MoveBody b = body_at(1.0f - 0.5f * c.dt, 0.5f, c.z0); /* lands on tile 1 */
        MoveResult r;
        movement_step(&b, FACING_E, 1.0f, c.dt, query, &w, &r);
        ASSERT_EQ(r.moved, 1);
        ASSERT_GE(b.x, 1.0f);
        EXPECT_NEAR(b.z, c.want, 1e-6);
        EXPECT_EQ(b.on_ground, 1);
        EXPECT_EQ(r.left_ground, 0);
    }
}

TEST(MovementStep, SteppingOffALedgeLeavesTheGround) {
    World w(3, 1);
    w.spans(1, 0, {{0, 1, -1, -1}});
    w.spans(2, 0, {{0, 2, -1, -1}});
    MoveBody b = body_at(0.95f, 0.5f, 2.5f); /* nearest floor of tile 1 is 1.5 below */
    MoveResult r;
    // A drop does not block, so the body reaches x = 1.05. The floor lies 1.5 below, more than the
    // one level that is still followed, so the body goes airborne at its old height.
    movement_step(&b, FACING_E, 1.0f, 0.1f, query, &w, &r);
    EXPECT_EQ(r.moved, 1);
    EXPECT_EQ(r.left_ground, 1);
    EXPECT_EQ(b.on_ground, 0);
    EXPECT_FLOAT_EQ(b.z, 2.5f);
}

/* Random worlds of 6 x 6 tiles: whatever the step does, it never ends where a body of the start's
   height and ground state could not stand, each axis moves at most speed * dt, and the height
   stays, moves by the climb rate, or lands on the new tile's nearest floor. */
TEST(MovementStep, RandomSmallWorldsKeepTheStepsRules) {
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int moved = 0, slid = 0, stopped = 0, climbed = 0, left = 0;
    for (int world = 0; world < 300; ++world) {
        World w(6, 6);
        w.slope_enabled = static_cast<int>(rng() % 2);
        w.slope_threshold = static_cast<int>(rng() % 4);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) {
                Tile &t = w.at(x, y);
                t.blocked = rng() % 6 == 0 ? 1 : 0;
                // Kind 0 has no spans, 1 has one, 2 and 3 have two. b1 starts at or above t0, so
                // spans rise without overlapping and the gap between them is 0 to 2 levels.
                const int kind = static_cast<int>(rng() % 4);
                const int b0 = static_cast<int>(rng() % 3), t0 = b0 + 1 + static_cast<int>(rng() % 3);
                if (kind == 1) w.spans(x, y, {{b0, t0, -1, -1}});
                if (kind >= 2) {
                    const int b1 = t0 + static_cast<int>(rng() % 3), t1 = b1 + 1 + static_cast<int>(rng() % 2);
                    w.spans(x, y, {{b0, t0, -1, -1}, {b1, t1, -1, -1}});
                }
                if (kind == 0) t.height = static_cast<float>(rng() % 3) * 0.5f;
            }
        for (int trial = 0; trial < 40; ++trial) {
            MoveBody b{unit(rng) * 6.0f, unit(rng) * 6.0f, static_cast<float>(rng() % 8) * 0.5f, 0, 0,
                       static_cast<int32_t>(rng() % 4 != 0)};
            // Closed starts are skipped because a slide can end on the body's own tile; only from
            // an open start must a move end in an open place.
            if (movement_blocked(query, &w, b.x, b.y, b.z, b.on_ground)) continue;
            const MoveBody start = b;
            const unsigned facing = rng() % 8;
            const float speed = 0.5f + unit(rng) * 3.0f, dt = 0.01f + unit(rng) * 0.4f;
            MoveResult r;
            movement_step(&b, facing, speed, dt, query, &w, &r);
            // The factor leaves room for float rounding. Speed below 3.5 and dt below 0.41 let a
            // step reach about 1.4 tiles, so it can pass over a whole tile.
            const float reach = speed * dt * 1.0001f;
            ASSERT_LE(fabsf(b.x - start.x), reach);
            ASSERT_LE(fabsf(b.y - start.y), reach);
            ASSERT_EQ(r.blocked, r.moved ? 0 : 1);
            if (!r.moved) {
                ++stopped;
                ASSERT_EQ(b.x, start.x);
                ASSERT_EQ(b.y, start.y);
                ASSERT_EQ(b.z, start.z);
                continue;
            }
            ++moved;
            slid += r.slid;
            // Asks with the height and ground state from before the step, which is what the step
            // judged the target by; b.z may have followed the floor since.
            ASSERT_FALSE(movement_blocked(query, &w, b.x, b.y, start.z, start.on_ground))
                << "ended blocked at " << b.x << "," << b.y << " from " << start.x << "," << start.y;
            const float dz = fabsf(b.z - start.z);
            // The cast equals floorf here, since a negative position has no map data and would
            // have failed the check above.
            const Tile &t = w.at(static_cast<int>(b.x), static_cast<int>(b.y));
            const float floor = map_nearest_floor(&t.seg, start.z);
            if (r.left_ground) {
                ++left;
                ASSERT_EQ(b.on_ground, 0);
                ASSERT_EQ(b.z, start.z);
            } else if (!start.on_ground) {
                ASSERT_EQ(b.z, start.z);
            } else if (b.z != floor) {
                ++climbed;
                ASSERT_NEAR(dz, 4.0f * dt, 1e-5f);
            }
        }
    }
    // Out of at most 300 * 40 = 12000 trials. These limits fail if the generator no longer reaches
    // an outcome, in which case the checks in the loop would pass without testing it.
    EXPECT_GT(moved, 1000);
    EXPECT_GT(slid, 10);
    EXPECT_GT(stopped, 10);
    EXPECT_GT(climbed, 10);
    EXPECT_GT(left, 10);
}

}  // namespace
