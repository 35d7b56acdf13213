/*
 * These tests drive the trajectory API by two routes: a single segment set by hand through its
 * start and end, and a list of rising points from which the library loads the segment a time falls
 * in. A compute call leaves its result in the trajectory's own fields, which the tests read
 * directly, while a getter writes to an array of the caller. Calls build on the state left by
 * earlier ones, so their order within a test matters. Refusals are checked by return value and
 * mostly by captured log text too. The last two tests send seeded random points as text to a
 * Python script and compare its answers with the library's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_test_support.h"
#include "k_trajectory.h"

namespace {

struct TrajDeleter {
    // trajectory_delete takes the address of a pointer and sets it to null. Here that is the
    // by-value parameter, so only the local copy is cleared. unique_ptr does not call its deleter
    // for a null pointer, so an empty TrajPtr never reaches this line.
    void operator()(TRAJECTORY *t) const { trajectory_delete(&t); }
};
using TrajPtr = std::unique_ptr<TRAJECTORY, TrajDeleter>;

// All three axes get the same value, so a test may check whichever axis it likes. Members not set
// here, such as orientation and gravity, start at zero through s{}.
PHYSICS state1(double pos, double speed, double acc = 0.0) {
    PHYSICS s{};
    for (int k = 0; k < 3; k++) {
        s.position[k] = pos;
        s.speed[k] = speed;
        s.acceleration[k] = acc;
    }
    return s;
}

/* Points at times 0, 1 and 2 at positions 0, 10, 20 (x) with speed 10. */
TrajPtr three_points() {
    TrajPtr traj(trajectory_new(TRAJECTORY_3D));
    for (int i = 0; i < 3; i++) {
        // The speed equals the slope between neighbouring points, so the cubic through them is the
        // straight line x = 10 t, and tests can work out any expected position by hand.
        PHYSICS s = state1(10.0 * i, 10.0);
        EXPECT_EQ(trajectory_add_point(traj.get(), &s, (double)i), TRUE);
    }
    return traj;
}

// Reading stops at the first token that is not a number, so an error message from the script gives
// a short or empty vector. Callers must check the size, or use at(), before they index.
std::vector<double> numbers(const std::string &line) {
    std::vector<double> v;
    std::istringstream in(line);
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

std::string num(double v) {
    char buf[40];
    // 17 significant digits are enough for a double to survive the trip through text unchanged, so
    // the script works on the same points and times as the library.
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

void expect_close(double got, double want, const std::string &what) {
    // The tolerance is relative for large values and absolute below 1: a wanted value of 200
    // allows 2e-7, while 0.001 still allows 1e-9. Without the floor of 1.0, a wanted value of zero
    // would allow no rounding at all.
    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}

}  // namespace

TEST(Trajectory, NewRefusesComponentCountsOtherThanTwoAndThree) {
    for (int bad : {0, 1, 4, -3}) {
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(trajectory_new(bad), nullptr);
        EXPECT_TRUE(log.contains("nb_components must be TRAJECTORY_2D (2) or TRAJECTORY_3D (3), got " +
                                 std::to_string(bad)));
    }
    TrajPtr traj(trajectory_new(TRAJECTORY_2D));
    ASSERT_TRUE(traj);
    // A segment index of -1 means that none is loaded. The mode already reads as extrapolation
    // before the start, although nothing has been computed, so it says nothing about a result yet.
    EXPECT_EQ(traj->current_segment, -1);
    EXPECT_EQ(traj->mode, TRAJECTORY_EXTRAP_BEFORE);
    EXPECT_EQ(traj->nb_points, 0);
    EXPECT_EQ(traj->points, nullptr);
}

TEST(Trajectory, DeleteLogsWhatWasAlreadyFreedAndClearsThePointer) {
    ktest::LogCapture log;
    TRAJECTORY *traj = trajectory_new(TRAJECTORY_3D); /* no points: the array is NULL */
    trajectory_delete(&traj);
    EXPECT_EQ(traj, nullptr);
    EXPECT_TRUE(log.contains("Free( (*traj)->points ) already done or NULL"));
    // The log is emptied so that the next check can only be met by the second call. That call
    // passes the address of a null pointer; passing a null address, as further down, is a
    // different case with its own message.
    log.clear();
    trajectory_delete(&traj);
    EXPECT_TRUE(log.contains("Free( (*traj) ) already done or NULL"));
    trajectory_delete(nullptr);
    EXPECT_TRUE(log.contains("if( !(traj) ) assert"));
}

TEST(Trajectory, HandDrivenSegmentInterpolatesAndExtrapolatesFromTheNearerEnd) {
    TrajPtr traj(trajectory_new(TRAJECTORY_3D));
    // No points are added here; the two ends alone define the segment. The position rises by 1 in
    // 1 time unit at speed 1, so the curve is the line x = t, with 0.5 at the middle and no
    // acceleration.
    PHYSICS a = state1(0, 1), b = state1(1, 1);
    ASSERT_EQ(trajectory_set_start(traj.get(), &a, 0.0), TRUE);
    ASSERT_EQ(trajectory_set_end(traj.get(), &b, 1.0), TRUE);

    ASSERT_EQ(trajectory_compute(traj.get(), 0.5), TRUE);
    EXPECT_EQ(traj->mode, TRAJECTORY_INTERP);
    EXPECT_DOUBLE_EQ(traj->current_time, 0.5);
    EXPECT_DOUBLE_EQ(traj->current.position.x, 0.5);
    EXPECT_DOUBLE_EQ(traj->current.speed.y, 1.0);
    // A sum of cancelling terms can leave a small rounding residue, and EXPECT_DOUBLE_EQ leaves
    // practically no room around zero, so this check takes an absolute tolerance.
    EXPECT_NEAR(traj->current.acceleration.z, 0.0, 1e-12);

    ASSERT_EQ(trajectory_compute(traj.get(), 3.0), TRUE);
    EXPECT_EQ(traj->mode, TRAJECTORY_EXTRAP_AFTER);
    EXPECT_DOUBLE_EQ(traj->current.position.x, 3.0); /* 1 + 1 x 2 */
    // This time lies before the start, so the start state is the base: 0 + 1 x (-2) = -2.
    ASSERT_EQ(trajectory_compute(traj.get(), -2.0), TRUE);
    EXPECT_EQ(traj->mode, TRAJECTORY_EXTRAP_BEFORE);
    EXPECT_DOUBLE_EQ(traj->current.position.x, -2.0);
}

TEST(Trajectory, EndNotAfterStartIsRefusedAndComputeThenCopiesTheStart) {
    TrajPtr traj(trajectory_new(TRAJECTORY_3D));
    PHYSICS a = state1(4, 2, 1), b = state1(9, 0);
    a.gravity.x = 7.0;
    a.delta_t = 1234;
    trajectory_set_start(traj.get(), &a, 2.0);
    ktest::LogCapture log(LOG_ERR);
    // Equal times would make a segment of zero duration, so the end must be strictly later than
    // the start.
    EXPECT_EQ(trajectory_set_end(traj.get(), &b, 2.0), FALSE);
    EXPECT_TRUE(log.contains("end_time (2) must be greater than start_time (2)"));
    EXPECT_DOUBLE_EQ(traj->end.position.x, 9.0); /* the refused end stays stored */
    EXPECT_DOUBLE_EQ(traj->end_time, 2.0);

    // Time 10 lies past both ends, yet the mode says before the start, and no motion is applied.
    // Extrapolating from the start would give 4 + 2 x 8 + 0.5 x 1 x 64 = 52, not the plain copy 4.
    ASSERT_EQ(trajectory_compute(traj.get(), 10.0), TRUE);
    EXPECT_EQ(traj->mode, TRAJECTORY_EXTRAP_BEFORE);
    EXPECT_DOUBLE_EQ(traj->current.position.x, 4.0);
    EXPECT_DOUBLE_EQ(traj->current.gravity.x, 7.0); /* the whole record */
    EXPECT_EQ(traj->current.delta_t, 1234);
    double out[3];
    trajectory_get_acceleration(traj.get(), 10.0, out);
    EXPECT_DOUBLE_EQ(out[0], 1.0);
}

TEST(Trajectory, UpdateSlidesTheSegmentAndRefusesTimesNotAfterTheEnd) {
    TrajPtr traj(trajectory_new(TRAJECTORY_3D));
    PHYSICS a = state1(0, 0), b = state1(1, 0), c = state1(5, 0);
    trajectory_set_start(traj.get(), &a, 0.0);
    trajectory_set_end(traj.get(), &b, 1.0);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(trajectory_update(traj.get(), &c, 1.0), FALSE);
    EXPECT_TRUE(log.contains("new time (1) must be greater than current end_time (1)"));
    // A refused update leaves the old end in place. This differs from trajectory_set_end, which
    // keeps the refused state.
    EXPECT_DOUBLE_EQ(traj->end.position.x, 1.0);

    c.speed.x = 2.0;
    // The old end becomes the new start and c becomes the new end, so the segment now runs from
    // time 1 to 3. Its duration is 2, and the end tangent is 2 x 2 = 4.
    ASSERT_EQ(trajectory_update(traj.get(), &c, 3.0), TRUE);
    EXPECT_DOUBLE_EQ(traj->start.position.x, 1.0);
    EXPECT_DOUBLE_EQ(traj->start_time, 1.0);
    EXPECT_DOUBLE_EQ(traj->end.position.x, 5.0);
    EXPECT_DOUBLE_EQ(traj->duration, 2.0);
    EXPECT_DOUBLE_EQ(traj->end_tangent.x, 4.0); /* speed x duration */
}

TEST(Trajectory, SegmentChoiceAndModeAsATable) {
    // Three points make segments 0 and 1. A knot belongs to the segment that it begins, so time
    // 1.0 gives segment 1 and 0.999 gives segment 0. The last knot, 2.0, begins no segment and
    // stays in segment 1, still as interpolation. Times outside the range keep the nearest segment
    // and change only the mode.
    struct Case {
        double time;
        int segment, mode;
        double x; /* position: the points lie on x = 10 t with speed 10 */
    };
    /* Run in this order: each query starts from the segment the one before left. */
    const Case cases[] = {
        {1.5, 1, TRAJECTORY_INTERP, 15.0},        {5.0, 1, TRAJECTORY_EXTRAP_AFTER, 50.0},
        {-1.0, 0, TRAJECTORY_EXTRAP_BEFORE, -10.0}, {1.0, 1, TRAJECTORY_INTERP, 10.0},
        {0.999, 0, TRAJECTORY_INTERP, 9.99},      {2.0, 1, TRAJECTORY_INTERP, 20.0},
        {0.0, 0, TRAJECTORY_INTERP, 0.0},         {2.5, 1, TRAJECTORY_EXTRAP_AFTER, 25.0},
    };
    TrajPtr traj = three_points();
    EXPECT_EQ(traj->current_segment, 0); /* loaded by the second point */
    for (const Case &c : cases) {
        SCOPED_TRACE("time " + num(c.time));
        ASSERT_EQ(trajectory_compute(traj.get(), c.time), TRUE);
        EXPECT_EQ(traj->current_segment, c.segment);
        EXPECT_EQ(traj->mode, c.mode);
        EXPECT_NEAR(traj->current.position.x, c.x, 1e-12);
    }
}

TEST(Trajectory, ExtrapolationUsesConstantAccelerationAsATable) {
    /* Start: position 1, speed 2, acceleration 4 at time 10; end: position 3, speed -1,
       acceleration -2 at time 12; orientation follows the same numbers times 3. */
    PHYSICS s = state1(1, 2, 4), e = state1(3, -1, -2);
    for (PHYSICS *p : {&s, &e})
        for (int k = 0; k < 3; k++) {
            // The factor 3 makes the angular values differ from the linear ones, so a mix-up
            // between the two sets would show in the checks below.
            p->orientation[k] = 3 * p->position[k];
            p->angular_speed[k] = 3 * p->speed[k];
            p->angular_acceleration[k] = 3 * p->acceleration[k];
        }
    struct Case {
        double time;
        int mode;
        double pos, speed, acc;
    };
    // Each row applies p + v dt + a dt² / 2 and v + a dt from the nearer end. At time 9, dt is -1
    // from the start: position 1 - 2 + 2 = 1 and speed 2 - 4 = -2. At time 13, dt is 1 from the
    // end: position 3 - 1 - 1 = 1 and speed -1 - 2 = -3.
    const Case cases[] = {
        {9.0, TRAJECTORY_EXTRAP_BEFORE, 1 - 2 + 0.5 * 4, 2 - 4, 4},
        {7.5, TRAJECTORY_EXTRAP_BEFORE, 1 + 2 * -2.5 + 0.5 * 4 * 6.25, 2 + 4 * -2.5, 4},
        {13.0, TRAJECTORY_EXTRAP_AFTER, 3 - 1 + 0.5 * -2, -1 - 2, -2},
        {14.5, TRAJECTORY_EXTRAP_AFTER, 3 - 2.5 + 0.5 * -2 * 6.25, -1 - 2 * 2.5, -2},
    };
    TrajPtr traj(trajectory_new(TRAJECTORY_3D));
    trajectory_set_start(traj.get(), &s, 10.0);
    trajectory_set_end(traj.get(), &e, 12.0);
    for (const Case &c : cases) {
        SCOPED_TRACE("time " + num(c.time));
        ASSERT_EQ(trajectory_compute(traj.get(), c.time), TRUE);
        EXPECT_EQ(traj->mode, c.mode);
        for (int k = 0; k < 3; k++) {
            EXPECT_DOUBLE_EQ(traj->current.position[k], c.pos);
            EXPECT_DOUBLE_EQ(traj->current.speed[k], c.speed);
            EXPECT_DOUBLE_EQ(traj->current.acceleration[k], c.acc);
            EXPECT_DOUBLE_EQ(traj->current.orientation[k], 3 * c.pos);
            EXPECT_DOUBLE_EQ(traj->current.angular_speed[k], 3 * c.speed);
            EXPECT_DOUBLE_EQ(traj->current.angular_acceleration[k], 3 * c.acc);
        }
        // The getters must agree with trajectory_compute at the same time. One element is enough
        // here, because all axes carry the same numbers.
        double out[3];
        trajectory_get_position(traj.get(), c.time, out);
        EXPECT_DOUBLE_EQ(out[1], c.pos);
        trajectory_get_speed(traj.get(), c.time, out);
        EXPECT_DOUBLE_EQ(out[1], c.speed);
        trajectory_get_acceleration(traj.get(), c.time, out);
        EXPECT_DOUBLE_EQ(out[1], c.acc);
        trajectory_get_orientation(traj.get(), c.time, out);
        EXPECT_DOUBLE_EQ(out[1], 3 * c.pos);
    }
}

TEST(Trajectory, TwoDimensionalResultsHaveNoThirdComponent) {
    TrajPtr traj(trajectory_new(TRAJECTORY_2D));
    PHYSICS a = state1(1, 2, 3), b = state1(5, 6, 7);
    // The inputs have non-zero third components on purpose, so the zeros expected below cannot
    // simply come from the data.
    for (PHYSICS *p : {&a, &b}) p->orientation = p->angular_speed = p->angular_acceleration = {8, 8, 8};
    trajectory_set_start(traj.get(), &a, 0.0);
    trajectory_set_end(traj.get(), &b, 2.0);
    EXPECT_DOUBLE_EQ(traj->start_tangent.z, 0.0); /* only the first two components take part */
    // A stale value is planted here: compute has to write zero to z, not just leave it alone.
    traj->current.position.z = 99.0;
    for (double t : {-1.0, 0.7, 3.0}) {
        SCOPED_TRACE(t);
        trajectory_compute(traj.get(), t);
        const PHYSICS &c = traj->current;
        for (double z : {c.position.z, c.speed.z, c.acceleration.z, c.orientation.z, c.angular_speed.z,
                         c.angular_acceleration.z})
            EXPECT_EQ(z, 0.0);
        // This guards against a result that is zero everywhere, which would pass the checks on z
        // without having computed anything.
        EXPECT_NE(c.position.y, 0.0);
        // The getters write the third element even for a 2D trajectory, so a caller's array needs
        // room for three values in either case.
        double out[3] = {5, 5, 5};
        for (auto get : {trajectory_get_position, trajectory_get_speed, trajectory_get_acceleration,
                         trajectory_get_orientation}) {
            get(traj.get(), t, out);
            EXPECT_EQ(out[2], 0.0);
        }
    }
    trajectory_set_end(traj.get(), &b, -5.0); /* refused: compute copies the start... */
    trajectory_compute(traj.get(), 1.0);
    EXPECT_EQ(traj->current.position.z, 0.0); /* ...and still clears the third component */
    EXPECT_EQ(traj->current.orientation.z, 0.0);
}

TEST(Trajectory, GettersLeaveCurrentAlone) {
    TrajPtr traj = three_points();
    trajectory_compute(traj.get(), 0.25);
    const PHYSICS before = traj->current;
    double out[3];
    // Time 0.25 loaded segment 0, and 1.75 needs segment 1. The getter therefore changes the
    // loaded segment, though it leaves the computed state and its time as they were.
    trajectory_get_position(traj.get(), 1.75, out);
    EXPECT_NEAR(out[0], 17.5, 1e-12);
    EXPECT_EQ(traj->current_segment, 1); /* the getter loaded the segment it needed */
    // Comparing the bytes covers the whole record, so a change to a field that no check names
    // would show too.
    EXPECT_EQ(memcmp(&before, &traj->current, sizeof before), 0);
    EXPECT_DOUBLE_EQ(traj->current_time, 0.25);
}

TEST(Trajectory, PointsMustRiseAndTheArrayGrowsByDoubling) {
    TrajPtr traj(trajectory_new(TRAJECTORY_3D));
    PHYSICS s = state1(0, 0);
    ASSERT_EQ(trajectory_add_point(traj.get(), &s, 1.0), TRUE);
    EXPECT_EQ(traj->nb_alloc_points, 8);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(trajectory_add_point(traj.get(), &s, 1.0), FALSE);
    EXPECT_TRUE(log.contains("time_val (1) must be greater than last point time (1)"));
    EXPECT_EQ(trajectory_add_point(traj.get(), &s, 0.5), FALSE);
    EXPECT_EQ(traj->nb_points, 1);
    // With the point at time 1 already stored, these eight make nine. The ninth no longer fits in
    // the 8 slots, so the capacity goes to 16.
    for (int i = 2; i <= 9; i++) ASSERT_EQ(trajectory_add_point(traj.get(), &s, (double)i), TRUE);
    EXPECT_EQ(traj->nb_points, 9);
    EXPECT_EQ(traj->nb_alloc_points, 16);

    // Clearing drops the points but keeps the array and its capacity for reuse, so the address
    // must stay the same. The loaded segment and its duration are reset as well.
    const TRAJECTORY_POINT *array = traj->points;
    ASSERT_EQ(trajectory_clear_points(traj.get()), TRUE);
    EXPECT_EQ(traj->nb_points, 0);
    EXPECT_EQ(traj->points, array);
    EXPECT_EQ(traj->nb_alloc_points, 16);
    EXPECT_EQ(traj->current_segment, -1);
    EXPECT_EQ(traj->duration, 0.0);
    /* After clearing, times start again from anything. */
    EXPECT_EQ(trajectory_add_point(traj.get(), &s, -100.0), TRUE);
}

TEST(Trajectory, DistanceOfAStraightSegmentIsItsLength) {
    TrajPtr traj(trajectory_new(TRAJECTORY_3D));
    PHYSICS a{}, b{};
    b.position = {3, 4, 12};
    // The speed is the displacement over the duration of 2, as in 3 / 2 = 1.5, so the path is
    // straight and its chords add up to sqrt(9 + 16 + 144) = 13 for any number of steps.
    a.speed = b.speed = {1.5, 2, 6}; /* constant velocity along the segment: length 13 */
    trajectory_set_start(traj.get(), &a, 0.0);
    trajectory_set_end(traj.get(), &b, 2.0);
    EXPECT_NEAR(trajectory_distance(traj.get(), 0.0, 2.0, 10), 13.0, 1e-12);
    EXPECT_NEAR(trajectory_distance(traj.get(), 0.0, 2.0, 0), 13.0, 1e-12); /* one step */
    TrajPtr flat(trajectory_new(TRAJECTORY_2D));
    trajectory_set_start(flat.get(), &a, 0.0);
    trajectory_set_end(flat.get(), &b, 2.0);
    // In 2D the z difference of 12 is left out, which gives sqrt(9 + 16) = 5 from the same two
    // states.
    EXPECT_NEAR(trajectory_distance(flat.get(), 0.0, 2.0, 10), 5.0, 1e-12);
    ktest::LogCapture log;
    // Failure is reported as -1.0, a value that no length can take. The other calls below report
    // it as FALSE.
    EXPECT_EQ(trajectory_distance(nullptr, 0, 1, 1), -1.0);
    double out[3];
    EXPECT_EQ(trajectory_get_position(traj.get(), 0.0, nullptr), FALSE);
    EXPECT_EQ(trajectory_get_position(nullptr, 0.0, out), FALSE);
    EXPECT_EQ(trajectory_add_point(traj.get(), nullptr, 0.0), FALSE);
    EXPECT_EQ(trajectory_update(traj.get(), nullptr, 9.0), FALSE);
    EXPECT_TRUE(log.contains("if( !(out) ) assert"));
    EXPECT_TRUE(log.contains("if( !(state) ) assert"));
    EXPECT_TRUE(log.contains("if( !(new_end) ) assert"));
}

/* ------------------------------------------------------------------------------------------ */
/* Against scipy */

namespace {

// Holds one set of points in two forms, one for the library and one for the script. states[i] and
// times[i] belong together, and the text must list the same points in the same order.
struct Reference {
    std::vector<PHYSICS> states;
    std::vector<double> times;
    std::string text; /* the points as trajectory_ref.py reads them */

    TrajPtr trajectory(int components) const {
        TrajPtr traj(trajectory_new(components));
        // EXPECT is used because an ASSERT macro can only stand in a function that returns void.
        for (size_t i = 0; i < states.size(); i++) EXPECT_EQ(trajectory_add_point(traj.get(), &states[i], times[i]), TRUE);
        return traj;
    }
};

Reference random_points(std::mt19937 &rng, int n, int components) {
    Reference r;
    // The smallest gap is 0.2, so the times rise strictly, as trajectory_add_point demands.
    std::uniform_real_distribution<double> value(-5.0, 5.0), gap(0.2, 2.0);
    double t = std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
    r.text = std::to_string(n) + "\n";
    for (int i = 0; i < n; i++) {
        // In 2D the third components stay zero, but the text still carries them. Each point line
        // therefore has 1 + 4 x 3 = 13 numbers for either component count.
        PHYSICS s{};
        for (int k = 0; k < components; k++) {
            s.position[k] = value(rng);
            s.speed[k] = value(rng);
            s.orientation[k] = value(rng) * 40;
            s.angular_speed[k] = value(rng) * 10;
            s.acceleration[k] = value(rng); /* read only by extrapolation */
        }
        r.states.push_back(s);
        r.times.push_back(t);
        r.text += num(t);
        for (const VECTOR3D &v : {s.position, s.speed, s.orientation, s.angular_speed})
            for (int k = 0; k < 3; k++) r.text += " " + num(v[k]);
        r.text += "\n";
        t += gap(rng);
    }
    return r;
}

// A failed run is recorded, but the function goes on and returns whatever lines came back. Callers
// therefore assert the line count before they index.
std::vector<std::string> run_reference(const std::string &input) {
    std::string out;
    EXPECT_EQ(ktest::run_command_with_input(
                  ktest::python3() + " '" + ktest::test_dir() + "/src/data/trajectory_ref.py'", input, &out),
              0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(Trajectory, InterpolationAndDerivativesEqualScipyCubicHermiteSpline) {
    std::mt19937 rng(122);
    for (int components : {TRAJECTORY_3D, TRAJECTORY_2D}) {
        SCOPED_TRACE(components);
        Reference ref = random_points(rng, 7, components);
        TrajPtr traj = ref.trajectory(components);
        // The random times are drawn between the first and last knot, so the queries, knots
        // included, all expect interpolation mode.
        std::uniform_real_distribution<double> inside(ref.times.front(), ref.times.back());
        std::vector<double> queries = ref.times; /* the knots themselves, then random times */
        for (int i = 0; i < 60; i++) queries.push_back(inside(rng));
        std::string input = ref.text;
        // One request line is written per query, and the answers are matched by position: line i
        // belongs to query i.
        for (double q : queries) input += "at " + num(q) + "\n";
        const std::vector<std::string> lines = run_reference(input);
        ASSERT_EQ(lines.size(), queries.size());

        for (size_t i = 0; i < queries.size(); i++) {
            const std::vector<double> want = numbers(lines[i]);
            // Six vectors of three axes make 18 numbers. Vector v, axis k stands at 3v + k, so the
            // y axis of the angular speed (v = 4) is at 13. The stride stays 3 in 2D, where only
            // the first two axes are compared.
            ASSERT_EQ(want.size(), 18u);
            ASSERT_EQ(trajectory_compute(traj.get(), queries[i]), TRUE);
            EXPECT_EQ(traj->mode, TRAJECTORY_INTERP);
            const PHYSICS &c = traj->current;
            // The order of these pointers has to match the order of the columns that the script
            // prints.
            const VECTOR3D *got[6] = {&c.position,    &c.speed,         &c.acceleration,
                                      &c.orientation, &c.angular_speed, &c.angular_acceleration};
            for (int v = 0; v < 6; v++)
                for (int k = 0; k < components; k++)
                    expect_close((*got[v])[k], want[3 * v + k],
                                 "t " + num(queries[i]) + " vector " + std::to_string(v) + " axis " + std::to_string(k));
        }
    }
}

TEST(Trajectory, DistanceConvergesToScipyQuadOfTheSpeed) {
    std::mt19937 rng(1220);
    for (int components : {TRAJECTORY_3D, TRAJECTORY_2D}) {
        SCOPED_TRACE(components);
        Reference ref = random_points(rng, 5, components);
        TrajPtr traj = ref.trajectory(components);
        // Both limits lie 0.1 inside the range, so the length starts and ends within a segment and
        // not at a knot. Four gaps of at least 0.2 keep t1 at least 0.6 above t0.
        const double t0 = ref.times[0] + 0.1, t1 = ref.times.back() - 0.1;
        const std::vector<std::string> lines =
            run_reference(ref.text + "len " + num(t0) + " " + num(t1) + " " + std::to_string(components) + "\n");
        ASSERT_EQ(lines.size(), 1u);
        const double want = numbers(lines[0]).at(0);
        /* A polyline of n chords falls short of the arc by O(1/n^2). */
        const double coarse = trajectory_distance(traj.get(), t0, t1, 100);
        // Going from 100 to 20000 steps makes the chords 200 times shorter, which cuts the error
        // by about 200 x 200 = 40000. That is why this bound can be so much tighter than the
        // coarse one.
        const double fine = trajectory_distance(traj.get(), t0, t1, 20000);
        EXPECT_LT(coarse, want);
        EXPECT_LT(std::fabs(coarse - want), 1e-2 * want);
        EXPECT_NEAR(fine, want, 1e-7 * want);
    }
}
