/*
 * Tests dead reckoning, which predicts the position of a moving entity from its last known state
 * and blends towards a new one when an update arrives. dr_entity_set_position places an entity at
 * once, dr_entity_receive_state starts a blend, and dr_entity_compute gives the position for a
 * time. Computing also changes the entity: it stores last_pos and ends a blend whose time is over,
 * so the order of the compute calls within a test matters. Expected values are worked out by hand
 * from simple states, with times passed in rather than read from a clock.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "k_dead_reckoning.h"
#include "k_test_support.h"

namespace {

// Destroys the entity at the end of a test. The conversion operator lets it be passed straight to
// the C calls, and the arrow reaches the fields.
struct DrPtr {
    DR_ENTITY *e;
    DrPtr(int algo, int mode, double threshold, double blend_time)
        : e(dr_entity_create(algo, mode, threshold, blend_time)) {}
    ~DrPtr() { if (e) dr_entity_destroy(&e); }
    DR_ENTITY *operator->() const { return e; }
    operator DR_ENTITY *() const { return e; }
};

DR_VECTOR v(double x, double y = 0.0, double z = 0.0) { return DR_VECTOR{x, y, z}; }

// Each argument is evaluated once into a local. That matters because compute is often passed in
// and may end a blend. The comparison is exact, so it suits values without rounding; the variant
// below allows 1e-9 per axis.
#define EXPECT_VEC_EQ(a, b)                                                   \
    do {                                                                      \
        const DR_VECTOR a_ = (a), b_ = (b);                                   \
        EXPECT_EQ(a_.x, b_.x); EXPECT_EQ(a_.y, b_.y); EXPECT_EQ(a_.z, b_.z);  \
    } while (0)
#define EXPECT_VEC_NEAR(a, b)                                                                 \
    do {                                                                                      \
        const DR_VECTOR a_ = (a), b_ = (b);                                                   \
        EXPECT_NEAR(a_.x, b_.x, 1e-9); EXPECT_NEAR(a_.y, b_.y, 1e-9); EXPECT_NEAR(a_.z, b_.z, 1e-9); \
    } while (0)

DR_VECTOR compute(DR_ENTITY *e, double t) {
    // The odd starting value makes an output that was never written stand out from a true zero.
    DR_VECTOR out{-99.0, -99.0, -99.0};
    EXPECT_TRUE(dr_entity_compute(e, t, &out));
    return out;
}

TEST(DeadReckoning, CreateStoresSettingsAndZeroesTheRest) {
    DrPtr e(2, 1, 0.5, 0.15);
    ASSERT_NE(e.e, nullptr);
    EXPECT_EQ(e->algo, 2);
    EXPECT_EQ(e->blend_mode, 1);
    EXPECT_EQ(e->threshold, 0.5);
    EXPECT_EQ(e->blend_time, 0.15);
    EXPECT_FALSE(e->blending);
    EXPECT_EQ(e->nb_updates, 0);
    EXPECT_VEC_EQ(compute(e, 123.0), v(0.0));
}

// One second passes, so the velocity model adds v and the acceleration model adds v + a / 2. For y
// this gives 1 + 3 = 4 and 1 + 3 + 3 = 7.
TEST(DeadReckoning, ModelsExtrapolateAsHandWorked) {
    struct Case { int algo; DR_VECTOR want; };
    /* p (0,0,0), v (1,0,0), a (2,0,0) at time 10, seen at time 11; y and z check every axis. */
    const Case cases[] = {
        {DR_ALGO_NONE, v(0.0, 1.0, -1.0)},
        {DR_ALGO_VELOCITY, v(1.0, 4.0, -1.0)},
        {DR_ALGO_ACCELERATION, v(2.0, 7.0, -0.5)},
        {7, v(0.0, 1.0, -1.0)},  /* unknown models keep the position */
        {-1, v(0.0, 1.0, -1.0)},
    };
    for (const Case &c : cases) {
        DrPtr e(c.algo, DR_BLEND_SNAP, 0.5, 0.15);
        const DR_VECTOR pos = v(0.0, 1.0, -1.0), vel = v(1.0, 3.0, 0.0), acc = v(2.0, 6.0, 1.0);
        dr_entity_set_position(e, &pos, &vel, &acc, 10.0);
        EXPECT_VEC_EQ(compute(e, 11.0), c.want);
        EXPECT_VEC_EQ(e->last_pos, c.want);
        // dr_extrapolate takes the time elapsed since the state, here 1, while compute takes the
        // absolute time 11.
        EXPECT_VEC_EQ(dr_extrapolate(&e->state, c.algo, 1.0), c.want);
    }
}

TEST(DeadReckoning, MissingVelocityAndAccelerationAreZero) {
    DrPtr e(2, DR_BLEND_SNAP, 0.5, 0.15);
    const DR_VECTOR pos = v(3.0, 4.0, 5.0);
    dr_entity_receive_state(e, &pos, nullptr, nullptr, 1.0);
    EXPECT_VEC_EQ(compute(e, 9.0), pos);
    dr_entity_set_position(e, &pos, nullptr, nullptr, 2.0);
    EXPECT_VEC_EQ(compute(e, 9.0), pos);
}

// The blend moves from the old path to the new one by a = (t - 5) / 0.15. At 5.075 a is 0.5, the
// old path gives 1.075 and the new one 2.85, so x is 1.9625.
TEST(DeadReckoning, LinearBlendIsTheMidpointHalfwayThrough) {
    DrPtr e(2, DR_BLEND_LINEAR, 0.5, 0.15);
    const DR_VECTOR p0 = v(0.0), v0 = v(1.0);
    dr_entity_set_position(e, &p0, &v0, nullptr, 4.0);
    /* At time 5 the old state predicts x = 1; the new state says x = 3 moving backwards. */
    const DR_VECTOR p1 = v(3.0, 2.0), v1 = v(-2.0, 0.0);
    dr_entity_receive_state(e, &p1, &v1, nullptr, 5.0);
    EXPECT_TRUE(e->blending);
    EXPECT_EQ(e->nb_updates, 1);
    // Receiving a state freezes the old prediction as the start of the blend, stamped with the
    // time of the update.
    EXPECT_VEC_EQ(e->prev.position, v(1.0));
    EXPECT_EQ(e->prev.time, 5.0);

    EXPECT_VEC_EQ(compute(e, 5.0), v(1.0));
    const double t = 5.075;
    const double old_x = 1.0 + 1.0 * (t - 5.0), new_x = 3.0 - 2.0 * (t - 5.0);
    const DR_VECTOR mid = compute(e, t);
    EXPECT_NEAR(mid.x, (old_x + new_x) / 2.0, 1e-12);
    EXPECT_NEAR(mid.y, 1.0, 1e-12);
    EXPECT_TRUE(e->blending);
    /* Before the blend began there is no clamp: a < 0 extrapolates the same line. */
    const DR_VECTOR early = compute(e, 4.925);
    // Here a is -0.075 / 0.15 = -0.5. The old path gives 0.925 and the new one 3.15, so x is
    // -0.1875. This has to run before the compute at 5.15, which ends the blend for good.
    EXPECT_NEAR(early.x, 0.925 + (-0.5) * ((3.0 + 2.0 * 0.075) - 0.925), 1e-12);
    /* Once the blend time has passed the new state alone holds and the blend ends. */
    EXPECT_VEC_NEAR(compute(e, 5.15), v(3.0 - 2.0 * 0.15, 2.0));
    EXPECT_FALSE(e->blending);
    EXPECT_VEC_NEAR(compute(e, 5.1), v(3.0 - 2.0 * 0.1, 2.0)); /* no blend again until the next state */
}

TEST(DeadReckoning, BezierBlendStartsAtThePredictionAndEndsOnTheNewModel) {
    struct Case { int algo; };
    for (const Case c : {Case{DR_ALGO_VELOCITY}, Case{DR_ALGO_ACCELERATION}}) {
        const double T = 0.25; /* times and speeds are dyadic so the endpoints compare exactly */
        DrPtr e(c.algo, DR_BLEND_BEZIER, 0.5, T);
        const DR_VECTOR p0 = v(1.0, 1.0, 0.0), v0 = v(2.0, 0.0, 0.5), a0 = v(0.0, 4.0, 0.0);
        dr_entity_set_position(e, &p0, &v0, &a0, 2.0);
        // Read before the update arrives, because receiving it replaces e->state.
        const DR_VECTOR predicted = dr_extrapolate(&e->state, c.algo, 1.0);
        const DR_VECTOR p1 = v(4.0, 2.5, 0.0), v1 = v(-1.0, 2.0, 0.0), a1 = v(8.0, 0.0, -4.0);
        dr_entity_receive_state(e, &p1, &v1, &a1, 3.0);

        DR_STATE s1{p1, v1, a1, 3.0};
        // The curve must end where the new model will be after T, not at the received position, or
        // the entity would jump when the blend ends. For the velocity model x is 4 - 0.25 = 3.75.
        const DR_VECTOR end = dr_extrapolate(&s1, c.algo, T);
        EXPECT_VEC_EQ(e->bezier[0], predicted);
        EXPECT_VEC_EQ(e->bezier[3], end);
        /* The inner points carry the old velocity out and the new end velocity in. */
        EXPECT_VEC_NEAR(e->bezier[1], v(predicted.x + 2.0 * T / 3.0, predicted.y, predicted.z + 0.5 * T / 3.0));
        // The velocity at the end of the blend, which acceleration changes: x becomes -1 + 8 *
        // 0.25 = 1. The inner point lies a third of T back along it, so the curve joins the new
        // path without a kink.
        const double evx = -1.0 + (c.algo == 2 ? 8.0 * T : 0.0), evz = c.algo == 2 ? -4.0 * T : 0.0;
        EXPECT_VEC_NEAR(e->bezier[2], v(end.x - evx * T / 3.0, end.y - 2.0 * T / 3.0, end.z - evz * T / 3.0));

        EXPECT_VEC_EQ(compute(e, 3.0), predicted);
        const DR_VECTOR halfway = compute(e, 3.0 + T / 2.0);
        const DR_VECTOR *P = e->bezier;
        // At the half-way parameter the cubic weights are 1, 3, 3 and 1 over 8.
        EXPECT_NEAR(halfway.x, (P[0].x + 3 * P[1].x + 3 * P[2].x + P[3].x) / 8.0, 1e-12);
        EXPECT_TRUE(e->blending);
        EXPECT_VEC_EQ(compute(e, 3.0 + T), end);
        EXPECT_FALSE(e->blending);
    }
}

// Snap mode never raises the blending flag. The other two cases raise it, and the first compute
// clears it again and returns the new position.
TEST(DeadReckoning, SnapModesAndZeroBlendTimeNeverBlend) {
    const DR_VECTOR p0 = v(0.0), v0 = v(1.0), p1 = v(10.0), v1 = v(0.0, 1.0);
    {
        DrPtr e(1, DR_BLEND_SNAP, 0.5, 0.15);
        dr_entity_set_position(e, &p0, &v0, nullptr, 0.0);
        dr_entity_receive_state(e, &p1, &v1, nullptr, 1.0);
        EXPECT_FALSE(e->blending);
        EXPECT_VEC_EQ(compute(e, 1.0), p1);
    }
    {
        // With a blend time of 0, no elapsed time is a fraction of the blend, and dividing 0 by 0
        // would give NaN; the new state has to hold at once.
        DrPtr e(1, DR_BLEND_LINEAR, 0.5, 0.0);
        dr_entity_set_position(e, &p0, &v0, nullptr, 0.0);
        dr_entity_receive_state(e, &p1, &v1, nullptr, 1.0);
        EXPECT_TRUE(e->blending);
        EXPECT_VEC_EQ(compute(e, 1.0), p1);
        EXPECT_FALSE(e->blending);
    }
    {
        DrPtr e(1, 5, 0.5, 0.15); /* unknown mode: flagged, then the first compute snaps */
        dr_entity_set_position(e, &p0, &v0, nullptr, 0.0);
        dr_entity_receive_state(e, &p1, &v1, nullptr, 1.0);
        EXPECT_TRUE(e->blending);
        EXPECT_VEC_EQ(compute(e, 1.0), p1);
        EXPECT_FALSE(e->blending);
    }
}

// The blend begun at 1.1 would last until 1.25. Setting a position at 1.12 drops it, so the
// compute at 1.13 gives r with no trace of p or q.
TEST(DeadReckoning, SetPositionEndsABlendAndResetsTheUpdateCount) {
    DrPtr e(2, DR_BLEND_LINEAR, 0.5, 0.15);
    const DR_VECTOR p = v(1.0), q = v(2.0), r = v(7.0, 7.0, 7.0);
    dr_entity_receive_state(e, &p, nullptr, nullptr, 1.0);
    dr_entity_receive_state(e, &q, nullptr, nullptr, 1.1);
    EXPECT_EQ(e->nb_updates, 2);
    EXPECT_TRUE(e->blending);
    dr_entity_set_position(e, &r, nullptr, nullptr, 1.12);
    EXPECT_FALSE(e->blending);
    EXPECT_EQ(e->nb_updates, 0);
    EXPECT_VEC_EQ(e->last_pos, r);
    EXPECT_VEC_EQ(e->prev.position, r);
    EXPECT_VEC_EQ(compute(e, 1.13), r);
}

// The mode changes after the update came in, so the control points must belong to this blend even
// though it began as linear. Both states are at rest, which puts the points at 100, 100, 104 and
// 104, with the middle at 102.
TEST(DeadReckoning, SwitchToBezierMidBlendFollowsThisBlendsCurve) {
    DrPtr e(1, DR_BLEND_LINEAR, 0.5, 0.25);
    const DR_VECTOR p0 = v(100.0), p1 = v(104.0);
    dr_entity_set_position(e, &p0, nullptr, nullptr, 0.0);
    dr_entity_receive_state(e, &p1, nullptr, nullptr, 1.0);
    dr_entity_set_blend_mode(e, DR_BLEND_BEZIER);
    const DR_VECTOR mid = compute(e, 1.125);
    EXPECT_NEAR(mid.x, 102.0, 1e-12); /* not a curve towards the origin */
}

// The distance to the predicted point is compared with the limit, and an equal distance does not
// count: 0.5 against 0.5 is FALSE. The checks share one entity and one prediction, so the check
// must leave the state alone.
TEST(DeadReckoning, ThresholdIsStrictlyGreaterThan) {
    struct Case { double drift; int want; };
    const Case cases[] = {{0.0, FALSE}, {0.25, FALSE}, {0.5, FALSE}, {0.5000001, TRUE}, {-0.5000001, TRUE}, {3.0, TRUE}};
    DrPtr e(1, DR_BLEND_LINEAR, 0.5, 0.15);
    const DR_VECTOR p = v(1.0, 0.0, 0.0), vel = v(0.0, 2.0, 0.0);
    dr_entity_set_position(e, &p, &vel, nullptr, 10.0);
    for (const Case &c : cases) {
        /* Predicted at 10.5: (1, 1, 0); the drift is along z. */
        const DR_VECTOR truth = v(1.0, 1.0, c.drift);
        EXPECT_EQ(dr_entity_check_threshold(e, &truth, nullptr, nullptr, 10.5), c.want) << c.drift;
    }
    /* A 3-4-5 drift across two axes: distance exactly 5. */
    const DR_VECTOR diag = v(4.0, 5.0, 0.0);
    dr_entity_set_threshold(e, 5.0);
    EXPECT_FALSE(dr_entity_check_threshold(e, &diag, nullptr, nullptr, 10.5));
    dr_entity_set_threshold(e, 4.999);
    EXPECT_TRUE(dr_entity_check_threshold(e, &diag, nullptr, nullptr, 10.5));
}

TEST(DeadReckoning, SettersStoreTheirField) {
    // Created with zeros, so each value set below differs from what was there before.
    DrPtr e(0, 0, 0.0, 0.0);
    dr_entity_set_algo(e, 2);
    dr_entity_set_blend_mode(e, 1);
    dr_entity_set_threshold(e, 0.75);
    dr_entity_set_blend_time(e, 0.2);
    EXPECT_EQ(e->algo, 2);
    EXPECT_EQ(e->blend_mode, 1);
    EXPECT_EQ(e->threshold, 0.75);
    EXPECT_EQ(e->blend_time, 0.2);
}

// The messages contain the parameter names, so renaming a parameter in the library breaks these
// checks. The log keeps growing over the test, which is why each text is looked for right after
// the first call that should produce it.
TEST(DeadReckoning, NullArgumentsLogTheAssertTextAndChangeNothing) {
    ktest::LogCapture log(LOG_DEBUG);
    DrPtr e(1, 1, 0.5, 0.15);
    const DR_VECTOR p = v(1.0);
    DR_VECTOR out{};
    dr_entity_receive_state(nullptr, &p, nullptr, nullptr, 1.0);
    EXPECT_TRUE(log.contains("if( !(entity) ) assert")) << log.text();
    dr_entity_receive_state(e, nullptr, nullptr, nullptr, 1.0);
    EXPECT_TRUE(log.contains("if( !(pos) ) assert")) << log.text();
    // A refused update must not be counted.
    EXPECT_EQ(e->nb_updates, 0);
    EXPECT_FALSE(dr_entity_compute(nullptr, 1.0, &out));
    EXPECT_FALSE(dr_entity_compute(e, 1.0, nullptr));
    EXPECT_TRUE(log.contains("if( !(out_pos) ) assert")) << log.text();
    EXPECT_FALSE(dr_entity_check_threshold(nullptr, &p, nullptr, nullptr, 1.0));
    EXPECT_FALSE(dr_entity_check_threshold(e, nullptr, nullptr, nullptr, 1.0));
    EXPECT_TRUE(log.contains("if( !(true_pos) ) assert")) << log.text();
    dr_entity_set_algo(nullptr, 1);
    dr_entity_destroy(nullptr);
    EXPECT_TRUE(log.contains("if( !(entity_ptr) ) assert")) << log.text();
    // Destroying has two levels to check: the address of the pointer and the pointer itself, each
    // with its own message.
    DR_ENTITY *none = nullptr;
    dr_entity_destroy(&none);
    EXPECT_TRUE(log.contains("if( !((*entity_ptr)) ) assert")) << log.text();
}

}  // namespace
