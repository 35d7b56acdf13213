/*
 * Checks the motion steps, vector helpers, segment intersection and box tests against fixed
 * expected values. The physics tests fill a PHYSICS, run one or more steps on it and compare its
 * fields; step lengths are in microseconds, so 1000000 is one second. In a forward step
 * acceleration raises the speed first, the position moves by that raised speed plus half the
 * acceleration term, and gravity reaches the speed only after the move. The expected numbers
 * depend on that order. The geometry tests work from literal values and tables and carry nothing
 * from one case to the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "k_3d.h"
#include "k_test_support.h"

namespace {

// Gives the three axes the same motion, so a test can loop over them with one expected value. The
// fields not set here start at zero, and tests that read the position after a step count on that
// origin.
PHYSICS body(double v, double a, double g = 0) {
    PHYSICS p{};
    for (int i = 0; i < 3; i++) {
        p.speed[i] = v;
        p.acceleration[i] = a;
        p.gravity[i] = g;
    }
    return p;
}

TEST(Physics, ForwardStepMovesByTheRaisedSpeedPlusHalfTheAccelerationTerm) {
    PHYSICS p = body(0, 2);
    ASSERT_EQ(update_physics_position(&p, 1000000), TRUE);
    for (int i = 0; i < 3; i++) {
        EXPECT_DOUBLE_EQ(p.speed[i], 2.0);
        EXPECT_DOUBLE_EQ(p.position[i], 3.0); /* 2 x 1 + 0.5 x 2 */
    }
    EXPECT_EQ(p.delta_t, 1000000);
}

TEST(Physics, ForwardStepsMoveByOneAndAHalfTimesTheAccelerationTerm) {
    /* Each step of dt adds v dt + 1.5 a dt^2 with v the speed at its start; n steps over a time t
       land at v0 t + a t^2 / 2 + a t^2 / n, which the exact path reaches only as n grows. */
    const double v0 = -3.5, a = 7.25, t = 2.0;
    for (int steps : {1, 2, 7, 60}) {
        PHYSICS p = body(v0, a);
        // The time is split evenly, so the steps add up to 2 s whatever their number. With one
        // step the speed rises to -3.5 + 14.5 = 11 and the position to 11 x 2 + 14.5 = 36.5; with
        // two steps the position ends at 22.
        for (int s = 0; s < steps; s++) update_physics_position(&p, 1000000.0 * t / steps);
        EXPECT_NEAR(p.position.x, v0 * t + a * t * t / 2 + a * t * t / steps, 1e-9) << steps << " steps";
        EXPECT_NEAR(p.speed.x, v0 + a * t, 1e-9) << steps << " steps";
    }
}

TEST(Physics, GravityChangesOnlyTheSpeedOfTheNextSteps) {
    PHYSICS p{};
    p.gravity.z = -9.8;
    update_physics_position(&p, 500000);
    EXPECT_DOUBLE_EQ(p.position.z, 0.0);
    EXPECT_NEAR(p.speed.z, -4.9, 1e-12);
    // The first step left -4.9 in the speed, and this one moves by it for half a second, to -2.45.
    // Its own gravity is not part of that move.
    update_physics_position(&p, 500000);
    EXPECT_NEAR(p.position.z, -4.9 * 0.5, 1e-12);
}

TEST(Physics, StoredDeltaIsTruncatedAndOnlyByTheWholeStep) {
    PHYSICS p{};
    update_physics_position(&p, 16666.7);
    EXPECT_EQ(p.delta_t, 16666);
    // Neither the single-axis step nor the reverse step may write delta_t: it must still hold
    // 16666, not 5000 or 7000.
    update_physics_position_nb(&p, 0, 5000);
    update_physics_position_reverse(&p, 7000);
    EXPECT_EQ(p.delta_t, 16666);
}

TEST(Physics, AngularSpeedFollowsAngularAccelerationAndOrientationStays) {
    PHYSICS p{};
    p.angular_acceleration.y = 4;
    p.orientation = VECTOR3D{1, 2, 3};
    update_physics_position(&p, 250000);
    EXPECT_DOUBLE_EQ(p.angular_speed.y, 1.0);
    EXPECT_DOUBLE_EQ(p.orientation.x, 1);
    EXPECT_DOUBLE_EQ(p.orientation.y, 2);
    EXPECT_DOUBLE_EQ(p.orientation.z, 3);
}

TEST(Physics, BackwardStepUndoesForwardOnlyWithoutAcceleration) {
    PHYSICS p = body(3, 0);
    p.position = VECTOR3D{1, -2, 5};
    PHYSICS q = p;
    update_physics_position(&q, 300000);
    // The _nb form steps one axis per call, so undoing the whole move takes three calls. At a
    // constant speed of 3 for 0.3 s each axis goes 0.9 forward and 0.9 back.
    for (int i = 0; i < 3; i++) update_physics_position_reverse_nb(&q, i, 300000);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(q.position[i], p.position[i], 1e-12);
        EXPECT_NEAR(q.speed[i], p.speed[i], 1e-12);
    }

    PHYSICS r = body(3, 2);
    update_physics_position(&r, 1000000); /* v 5, p 5 + 1 = 6 */
    EXPECT_DOUBLE_EQ(r.position.x, 6.0);
    // The backward step takes off the speed of 5 plus half the acceleration term, 1, so the
    // position goes from 6 to 0. The speed goes from 5 to 3, and both are then at their starting
    // values.
    update_physics_position_reverse_nb(&r, 0, 1000000);
    EXPECT_DOUBLE_EQ(r.speed.x, 3.0);
    EXPECT_DOUBLE_EQ(r.position.x, 6.0 - (1.0 + 5.0)); /* uses the speed held before the backward step */
}

TEST(Physics, ReverseRunsTheForwardStepOnNegatedMotion) {
    const double v = 2, a = 4, g = 1, w = 3, alpha = 6, dt = 0.5;
    PHYSICS p = body(v, a, g);
    p.position = VECTOR3D{10, 10, 10};
    p.angular_speed = VECTOR3D{w, w, w};
    p.angular_acceleration = VECTOR3D{alpha, alpha, alpha};
    // With these numbers the speed ends at 2 + 2 - 0.5 = 3.5, the position at 10 - 1 - 1.5 = 7.5
    // and the angular speed at 3 - 3 = 0. The acceleration must come back with its own sign, or
    // the next step would run the wrong way.
    ASSERT_EQ(update_physics_position_reverse(&p, dt * 1000000), TRUE);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(p.speed[i], v + a * dt - g * dt, 1e-12);
        EXPECT_NEAR(p.position[i], 10 - v * dt - 1.5 * a * dt * dt, 1e-12);
        EXPECT_NEAR(p.angular_speed[i], w - alpha * dt, 1e-12);
        EXPECT_DOUBLE_EQ(p.acceleration[i], a);
    }
}

TEST(Physics, NullObjectAndBadAxisAreRefusedAndLogged) {
    // The capture has to exist before the calls whose messages it is to hold.
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(update_physics_position(NULL, 1), FALSE);
    EXPECT_EQ(update_physics_position_reverse(NULL, 1), FALSE);
    EXPECT_EQ(update_physics_position_nb(NULL, 0, 1), FALSE);
    EXPECT_EQ(update_physics_position_reverse_nb(NULL, 0, 1), FALSE);
    EXPECT_TRUE(log.contains("if( !(object) ) assert at line"));
    PHYSICS p = body(1, 1);
    // Valid axes are 0 to 2, so 3 and -1 are the nearest bad values on either side.
    EXPECT_EQ(update_physics_position_nb(&p, 3, 1000000), FALSE);
    EXPECT_EQ(update_physics_position_reverse_nb(&p, -1, 1000000), FALSE);
    EXPECT_DOUBLE_EQ(p.position.z, 0);
}

TEST(Vector3d, DistanceDotNormAngle) {
    const VECTOR3D a{1, 2, 2}, b{4, 6, 2}, zero{0, 0, 0}, x{1, 0, 0}, y{0, 3, 0};
    EXPECT_DOUBLE_EQ(vector3d_distance(&a, &b), 5.0);
    EXPECT_DOUBLE_EQ(vector3d_dot(&a, &b), 4 + 12 + 4);
    EXPECT_DOUBLE_EQ(vector3d_norm(&a), 3.0);
    // One vector is 3 long, so a right angle here shows that the lengths are divided out. A zero
    // vector would make that division 0 / 0, and the expected answer is then 0 on either side.
    EXPECT_DOUBLE_EQ(vector3d_angle(&x, &y), M_PI / 2);
    EXPECT_DOUBLE_EQ(vector3d_angle(&x, &x), 0.0);
    EXPECT_DOUBLE_EQ(vector3d_angle(&zero, &a), 0.0);
    EXPECT_DOUBLE_EQ(vector3d_angle(&a, &zero), 0.0);
    VECTOR3D v{7, 8, 9};
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[1], 8);
    EXPECT_EQ(v[2], 9);
}

TEST(Segments, IntersectionRoundsByHalfAUnitAndSharedEndsMeet) {
    struct Case {
        double p1[2], p2[2], p3[2], p4[2];
        int want;
        double x, y;
        const char *what;
    };
    // Half the denominator's size is added to the numerator, or subtracted when the numerator is
    // negative, before dividing. A crossing at (5, 0) with denominator 100 gives (500 + 50) / 100
    // = 5.5 and (0 + 50) / 100 = 0.5; with -100 the zero numerator still gets +50 and gives -0.5.
    // The result is 0 for a meeting, -1 for collinear segments whether or not they overlap, and -2
    // for the other misses.
    const Case cases[] = {
        {{0, 0}, {10, 0}, {5, -5}, {5, 5}, 0, 5.5, 0.5, "crossing (denom 100, offset 50)"},
        {{10, 0}, {0, 0}, {5, -5}, {5, 5}, 0, 5.5, -0.5, "negative denominator, zero numerator"},
        {{0, 0}, {-10, 0}, {-5, -5}, {-5, 5}, 0, -5.5, -0.5, "negative denominator, positive numerator"},
        {{0, 0}, {10, 0}, {10, 0}, {10, 10}, 0, 10.5, 0.5, "shared end point"},
        {{0, 0}, {10, 10}, {0, 0}, {10, -10}, 0, -0.5, -0.5, "shared start point, denom -200"},
        {{0, 0}, {10, 0}, {5, 0}, {5, 5}, 0, 5.5, 0.5, "end on the other segment"},
        {{0, 0}, {10, 0}, {0, 1}, {10, 1}, -2, 0, 0, "parallel apart: the side test answers first"},
        {{0, 0}, {10, 0}, {5, 0}, {15, 0}, -1, 0, 0, "collinear overlapping"},
        {{0, 0}, {10, 0}, {20, 0}, {30, 0}, -1, 0, 0, "collinear apart"},
        {{0, 0}, {10, 0}, {5, 1}, {5, 5}, -2, 0, 0, "lines cross beyond the second segment"},
        {{0, 0}, {4, 0}, {5, -5}, {5, 5}, -2, 0, 0, "lines cross beyond the first segment"},
    };
    for (const Case &c : cases) {
        // A marker that no case expects as a result, so a miss can be shown to leave the output
        // untouched.
        double out[2] = {-77, -77};
        EXPECT_EQ(segments_intersect(c.p1, c.p2, c.p3, c.p4, out), c.want) << c.what;
        if (c.want == 0) {
            EXPECT_DOUBLE_EQ(out[0], c.x) << c.what;
            EXPECT_DOUBLE_EQ(out[1], c.y) << c.what;
        } else {
            EXPECT_EQ(out[0], -77) << c.what;
            EXPECT_EQ(out[1], -77) << c.what;
        }
    }
}

TEST(Box3d, SurfaceIsInsideAndTouchingBoxesOverlap) {
    const BOX3D b = box3d_make(0, 0, 0, 2, 3, 4);
    EXPECT_EQ(b.min_x, 0);
    EXPECT_EQ(b.max_z, 4);
    const BOX3D swapped = box3d_make(5, 5, 5, 1, 1, 1); /* kept as given: contains nothing */
    EXPECT_EQ(swapped.min_x, 5);
    EXPECT_FALSE(box3d_contains(&swapped, 3, 3, 3));

    struct Point {
        double x, y, z;
        bool in;
    };
    // Being out on one axis is enough: (1, 1, 4.5) fits in x and y but passes the z limit of 4.
    const Point points[] = {{0, 0, 0, true},  {2, 3, 4, true},    {1, 3, 2, true},  {2, 1.5, 0, true},
                            {1, 1, 1, true},  {-1e-9, 1, 1, false}, {1, 3.0001, 1, false}, {1, 1, 4.5, false}};
    for (const Point &p : points) EXPECT_EQ(box3d_contains(&b, p.x, p.y, p.z), p.in) << p.x << "," << p.y << "," << p.z;

    const BOX3D face = box3d_make(2, 0, 0, 5, 3, 4);  /* shares the x = 2 face */
    const BOX3D edge = box3d_make(2, 3, -1, 3, 5, 0); /* shares one edge point range */
    const BOX3D apart = box3d_make(2.001, 0, 0, 5, 3, 4);
    const BOX3D inner = box3d_make(0.5, 0.5, 0.5, 1, 1, 1);
    // The overlap is asked in both orders because the answer must not depend on which box comes
    // first.
    EXPECT_TRUE(box3d_overlap(&b, &face));
    EXPECT_TRUE(box3d_overlap(&face, &b));
    // These two meet only at the point (2, 3, 0), as their ranges touch at a single value on each
    // axis.
    EXPECT_TRUE(box3d_overlap(&b, &edge));
    EXPECT_TRUE(box3d_overlap(&b, &inner));
    EXPECT_FALSE(box3d_overlap(&b, &apart));
    EXPECT_FALSE(box3d_overlap(&apart, &b));
}

}  // namespace
