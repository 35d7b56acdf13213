/*
 * Checks how a walker carries an entity along a polyline. The distance walked is speed times the
 * time since t0, so timing corrections are tested as shifts of t0 or target_t0 and not of a
 * position. Reconciling with the server moves target_t0, and converging then lets t0 follow within
 * rate limits. Two tests compare random input with a python3 reference, matched by order, and are
 * skipped where python3 is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_test_support.h"
#include "state/path_walker.h"

namespace {

// Starts a walker with id 7, which CancelAndClear relies on, and without an offset. elapsed is
// time already walked at t, so t 10 and elapsed 1.5 put t0 at 8.5. The coordinate vectors die on
// return, so the walker must hold its own waypoints.
PathWalker walker(float speed, float sx, float sy, std::vector<std::pair<float, float>> wps, double t = 10.0,
                  double elapsed = 0.0) {
    std::vector<float> xs, ys;
    for (const auto &p : wps) {
        xs.push_back(p.first);
        ys.push_back(p.second);
    }
    PathWalker w{};
    path_walker_start(&w, 7, speed, sx, sy, xs.data(), ys.data(), static_cast<int>(wps.size()), elapsed, t, 0, 0, 0);
    return w;
}

PathSample sample_at(const PathWalker &w, double t) {
    PathSample s{};
    path_walker_sample(&w, t, &s);
    return s;
}

// mode picks the question, "point" for positions by arc length or "octant" for facings; callers
// read the answers in the order they wrote the input.
std::string run_ref(const std::string &mode, const std::string &input) {
    return ktest::run_python_script("client/data/motion_ref.py", mode, input);
}

/* Worked examples of the walker, its convergence and its reconciliation. */
TEST(PathWalker, WorkedExamples) {
    const PathWalker east = walker(2.0f, 0.5f, 0.5f, {{2.5f, 0.5f}});
    struct Case {
        const char *name;
        std::function<double()> got;
        double want;
    };
    // Returns how far t0 moved in a step of 0.1 s. The factors 0.5 and 1.8 bound the apparent
    // speed: a later target slows the walk to half, moving t0 by 0.1 * (1 - 0.5) = 0.05, and an
    // earlier one speeds it up, 0.1 * (1 - 1.8) = -0.08. A gap of 0.01 lies within the bounds and
    // is closed at once.
    auto converge_shift = [](double target_offset) {
        PathWalker w = walker(1.0f, 0, 0, {{10, 0}}, 0.0);
        w.target_t0 = w.t0 + target_offset;
        path_walker_converge(&w, 0.1, 0.5f, 1.8f);
        return w.t0;
    };
    // Returns the lead over the server and, through target_shift, the change to the target origin.
    // The last argument is a dead band: of a 0.6 lead 0.35 lies beyond it, and 0.35 times the gain
    // 0.25, divided by speed 2, is 0.04375 s. A lead of 0.2 stays inside the band and changes
    // nothing.
    auto reconcile = [](float behind, double *target_shift) {
        /* walker at 3 tiles along a straight path at speed 2; the server 'behind' tiles back */
        PathWalker w = walker(2.0f, 0, 0, {{20, 0}}, 10.0, 1.5);
        const float lead = path_walker_reconcile(&w, 10.0, 3.0f - behind, 0.0f, 0.25f, 0.0f, 0.25f);
        *target_shift = w.target_t0 - w.t0;
        return lead;
    };
    const Case cases[] = {
        {"0.5 s: x", [&] { return sample_at(east, 10.5).x; }, 1.5},
        {"0.5 s: y", [&] { return sample_at(east, 10.5).y; }, 0.5},
        {"0.5 s: facing east", [&] { return sample_at(east, 10.5).facing; }, 2},
        {"0.5 s: on the path", [&] { return sample_at(east, 10.5).on_path; }, 1},
        {"0.5 s: moving", [&] { return sample_at(east, 10.5).moving; }, 1},
        {"0.5 s: vx", [&] { return sample_at(east, 10.5).vx; }, 2},
        {"2 s: x", [&] { return sample_at(east, 12.0).x; }, 2.5},
        {"2 s: off the path", [&] { return sample_at(east, 12.0).on_path; }, 0},
        {"2 s: facing kept", [&] { return sample_at(east, 12.0).facing; }, 2},
        {"2 s: still", [&] { return sample_at(east, 12.0).vx; }, 0},
        {"before t0 stays at the start", [&] { return sample_at(east, 9.0).x; }, 0.5},
        {"converge toward a later origin", [&] { return converge_shift(1.0); }, 0.05},
        {"converge toward an earlier origin", [&] { return converge_shift(-1.0); }, -0.08},
        {"converge a small step whole", [&] { return converge_shift(0.01); }, 0.01},
        {"reconcile 0.6 behind: lead", [&] { double s; return reconcile(0.6f, &s); }, 0.6},
        {"reconcile 0.6 behind: target", [&] { double s; reconcile(0.6f, &s); return s; }, 0.35 * 0.25 / 2.0},
        {"reconcile 0.2 behind: lead", [&] { double s; return reconcile(0.2f, &s); }, 0.2},
        {"reconcile 0.2 behind: no change", [&] { double s; reconcile(0.2f, &s); return s; }, 0.0},
        {"reconcile 0.6 ahead: target", [&] { double s; reconcile(-0.6f, &s); return s; }, -0.35 * 0.25 / 2.0},
    };
    for (const Case &c : cases) EXPECT_NEAR(c.got(), c.want, 1e-5) << c.name;
}

// Speed 2 for 1 s is 2 tiles, the reported position is at 1 and the dead band is 0, so an accepted
// comparison would shift the target. A refusal must therefore show both as a zero return and as an
// untouched target_t0.
TEST(PathWalker, ReconcileRefusesWhatItCannotCompare) {
    struct Case {
        const char *name;
        float speed, gain, px, py;
        int waypoints;
    };
    const Case cases[] = {
        {"no speed", 0.0f, 0.5f, 1, 0, 1},
        {"no gain", 2.0f, 0.0f, 1, 0, 1},
        {"no waypoints", 2.0f, 0.5f, 1, 0, 0},
        {"more than a tile off the path", 2.0f, 0.5f, 1, 1.01f, 1},
    };
    for (const Case &c : cases) {
        PathWalker w = c.waypoints ? walker(c.speed, 0, 0, {{20, 0}}, 10.0, 1.0) : walker(c.speed, 0, 0, {}, 10.0, 1.0);
        const double before = w.target_t0;
        EXPECT_EQ(path_walker_reconcile(&w, 10.0, c.px, c.py, c.gain, 0.0f, 0.0f), 0.0f) << c.name;
        EXPECT_EQ(w.target_t0, before) << c.name;
    }
    /* A lagging server position counts as that much further along. */
    PathWalker w = walker(2.0f, 0, 0, {{20, 0}}, 10.0, 1.0);
    // The walker is at 2 tiles; the server is at 1 plus 0.25 s of lag at speed 2, so at 1.5, which
    // leaves a lead of 0.5.
    EXPECT_NEAR(path_walker_reconcile(&w, 10.0, 1.0f, 0.0f, 1.0f, 0.25f, 0.0f), 0.5, 1e-5);
}

TEST(PathWalker, StartWithOffsetGlidesOntoThePath) {
    PathWalker w{};
    const float xs[] = {10.0f}, ys[] = {0.0f};
    // The path lies on y = 0, so the y samples show the offset alone: it fades over 0.3 s, with
    // half of 1.0 left at 5.15. The x samples add the distance walked.
    path_walker_start(&w, 1, 1.0f, 0, 0, xs, ys, 1, 0.0, 5.0, 2.0f, 1.0f, 1);
    EXPECT_FLOAT_EQ(w.offset_x, 2.0f);
    EXPECT_FLOAT_EQ(w.offset_y, 1.0f);
    EXPECT_NEAR(sample_at(w, 5.0).x, 2.0, 1e-5);   /* drawn where it was */
    EXPECT_NEAR(sample_at(w, 4.0).y, 1.0, 1e-5);   /* before the start: the whole offset */
    EXPECT_NEAR(sample_at(w, 5.15).y, 0.5, 1e-5);  /* halfway through the smooth fade */
    EXPECT_NEAR(sample_at(w, 5.3).y, 0.0, 1e-5);
    EXPECT_NEAR(sample_at(w, 6.0).x, 1.0, 1e-5);
    /* Farther than 5 tiles: no offset, the entity jumps onto its path. */
    path_walker_start(&w, 1, 1.0f, 0, 0, xs, ys, 1, 0.0, 5.0, 5.5f, 0.0f, 1);
    // The first start left an offset of 2 in this walker, so this also shows that a restart
    // replaces it.
    EXPECT_EQ(w.offset_x, 0.0f);
    /* A missing coordinate array takes the start's. */
    path_walker_start(&w, 2, 1.0f, 3, 4, xs, nullptr, 1, -1.0, 5.0, 0, 0, 0);
    EXPECT_FLOAT_EQ(w.wp_y[0], 4.0f);
    EXPECT_DOUBLE_EQ(w.t0, 5.0); /* negative elapsed counts as 0 */
}

TEST(PathWalker, StartClampsTheWaypointCount) {
    std::vector<float> xs(300), ys(300);
    for (int i = 0; i < 300; ++i) xs[i] = static_cast<float>(i + 1);
    PathWalker w{};
    // Asks for more waypoints than the walker can hold. xs holds i + 1, so 128 at index 127 shows
    // that the leading points keep their places.
    path_walker_start(&w, 1, 1.0f, 0, 0, xs.data(), ys.data(), 300, 0.0, 0.0, 0, 0, 0);
    EXPECT_EQ(w.wp_count, PATH_WALKER_MAX_WAYPOINTS);
    EXPECT_FLOAT_EQ(w.wp_x[127], 128.0f);
    path_walker_start(&w, 1, 1.0f, 0, 0, xs.data(), ys.data(), -5, 0.0, 0.0, 0, 0, 0);
    EXPECT_EQ(w.wp_count, 0);
    EXPECT_EQ(sample_at(w, 1.0).x, 0.0f); /* nothing to walk: zeroed */
}

// An entity must not step backwards when its origin moves later. Converging at time 4 records 4
// tiles as shown. With t0 at 2 the clock gives 2 tiles at time 4, so the sample holds at 4; at
// time 7 it gives 5, which is past the maximum, and the walk goes on.
TEST(PathWalker, NeverShowsLessThanTheFarthestDistanceShown) {
    PathWalker w = walker(1.0f, 0, 0, {{10, 0}}, 0.0);
    path_walker_converge(&w, 4.0, 0.5f, 1.8f);
    EXPECT_FLOAT_EQ(w.max_dist, 4.0f);
    w.t0 = 2.0; /* reconciliation pulled the origin back */
    EXPECT_NEAR(sample_at(w, 4.0).x, 4.0, 1e-5);
    EXPECT_NEAR(sample_at(w, 7.0).x, 5.0, 1e-5);
}

TEST(PathWalker, CancelAndClear) {
    PathWalker w = walker(1.0f, 0, 0, {{10, 0}});
    w.offset_x = 1.0f;
    // The id does not match the one the path was started with, so the walker has to stay active.
    EXPECT_EQ(path_walker_cancel(&w, 8), 0);
    EXPECT_EQ(w.active, 1);
    EXPECT_EQ(path_walker_cancel(&w, 7), 1);
    EXPECT_EQ(w.active, 0);
    EXPECT_EQ(w.offset_x, 0.0f);
    EXPECT_EQ(path_walker_cancel(&w, 7), 0);
    w.active = 1;
    w.offset_y = 2.0f;
    path_walker_clear(&w);
    EXPECT_EQ(w.active, 0);
    EXPECT_EQ(w.offset_y, 0.0f);
}

TEST(PathWalker, ProjectFindsTheNearestPoint) {
    /* An L: east 4 tiles, then south 3. */
    PathWalker w = walker(1.0f, 0, 0, {{4, 0}, {4, 3}});
    struct Case {
        float x, y, arc, dsq;
    };
    // Points beyond an end clamp to it: (4, 5) gives the full length 7. (5, 2) lies beside the
    // second leg, so its arc is 4 + 2 = 6. (3.5, 0.5) is 0.5 from both legs, and the tie goes to
    // the earlier one, 3.5 and not 4.5.
    const Case cases[] = {
        {2, 0.5f, 2, 0.25f}, {-1, 0, 0, 1}, {5, 2, 6, 1}, {4, 5, 7, 4}, {3.5f, 0.5f, 3.5f, 0.25f},
    };
    for (const Case &c : cases) {
        float dsq = 0;
        EXPECT_NEAR(path_walker_project(&w, c.x, c.y, &dsq), c.arc, 1e-5) << c.x << "," << c.y;
        EXPECT_NEAR(dsq, c.dsq, 1e-5) << c.x << "," << c.y;
    }
    PathWalker empty = walker(1.0f, 1, 1, {});
    float dsq = 0;
    EXPECT_EQ(path_walker_project(&empty, 0, 0, &dsq), 0.0f);
    EXPECT_FLOAT_EQ(dsq, 1e30f);
}

// Position 2.5 is past the waypoint at 2 and short of 4, so one waypoint goes and the walk
// restarts from 2.5 at time 20. Setting both origins to 20 leaves nothing to converge; half a
// second at speed 2 then reaches 3.5.
TEST(PathWalker, RebaseDropsThePassedWaypoints) {
    PathWalker w = walker(2.0f, 0, 0, {{2, 0}, {4, 0}, {6, 0}});
    w.offset_x = 1.0f;
    ASSERT_EQ(path_walker_rebase(&w, 20.0, 2.5f, 0.0f), 1);
    ASSERT_EQ(w.wp_count, 2);
    EXPECT_FLOAT_EQ(w.wp_x[0], 4.0f);
    EXPECT_FLOAT_EQ(w.wp_x[1], 6.0f);
    EXPECT_FLOAT_EQ(w.start_x, 2.5f);
    EXPECT_FLOAT_EQ(w.start_y, 0.0f);
    EXPECT_DOUBLE_EQ(w.t0, 20.0);
    EXPECT_DOUBLE_EQ(w.target_t0, 20.0);
    EXPECT_EQ(w.offset_x, 0.0f);
    EXPECT_NEAR(sample_at(w, 20.5).x, 3.5, 1e-4);
    /* A waypoint reached exactly is passed. */
    PathWalker at = walker(2.0f, 0, 0, {{2, 0}, {4, 0}});
    ASSERT_EQ(path_walker_rebase(&at, 1.0, 2.0f, 0.0f), 1);
    EXPECT_EQ(at.wp_count, 1);
    /* Past the last waypoint nothing changes. */
    PathWalker past = walker(2.0f, 0, 0, {{2, 0}, {4, 0}});
    EXPECT_EQ(path_walker_rebase(&past, 1.0, 4.5f, 0.0f), 0);
    EXPECT_EQ(past.wp_count, 2);
    EXPECT_FLOAT_EQ(past.start_x, 0.0f);
}

/* Random polylines, with repeated points, against python3's math.hypot walk of the same path. */
TEST(PathWalker, PointAtMatchesPythonArcLength) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    std::mt19937 rng(2029);
    // Distances from -2 to 80 include some before the start and some past the end of short paths.
    std::uniform_real_distribution<float> coord(-20.0f, 20.0f), dist(-2.0f, 80.0f);
    std::uniform_int_distribution<int> count(0, 12), dup(0, 4);
    std::vector<PathWalker> paths;
    std::vector<std::vector<float>> lengths;
    std::ostringstream in;
    char buf[64];
    for (int c = 0; c < 150; ++c) {
        PathWalker w{};
        w.speed = 1.0f;
        w.start_x = coord(rng);
        w.start_y = coord(rng);
        w.wp_count = count(rng);
        for (int i = 0; i < w.wp_count; ++i) {
            // About one waypoint in five copies the point before it, or the start for the first.
            // Such a leg has length zero and no direction, so dividing by its length would give
            // NaN.
            const bool repeat = dup(rng) == 0;
            w.wp_x[i] = repeat ? (i ? w.wp_x[i - 1] : w.start_x) : coord(rng);
            w.wp_y[i] = repeat ? (i ? w.wp_y[i - 1] : w.start_y) : coord(rng);
        }
        // Nine significant digits carry a float through text unchanged, so both sides walk the
        // same path.
        snprintf(buf, sizeof buf, "%.9g %.9g %d", w.start_x, w.start_y, w.wp_count);
        in << buf;
        for (int i = 0; i < w.wp_count; ++i) {
            snprintf(buf, sizeof buf, " %.9g %.9g", w.wp_x[i], w.wp_y[i]);
            in << buf;
        }
        std::vector<float> ls(6);
        in << " " << ls.size();
        for (float &l : ls) {
            l = dist(rng);
            snprintf(buf, sizeof buf, " %.9g", l);
            in << buf;
        }
        in << "\n";
        paths.push_back(w);
        lengths.push_back(ls);
    }
    std::istringstream out(run_ref("point", in.str()));
    for (size_t c = 0; c < paths.size(); ++c) {
        for (float l : lengths[c]) {
            double wx = 0, wy = 0;
            int on = 0;
            ASSERT_TRUE(static_cast<bool>(out >> wx >> wy >> on));
            PathSample s{};
            path_walker_point_at(&paths[c], l, &s);
            EXPECT_NEAR(s.x, wx, 2e-3) << "path " << c << " s=" << l;
            EXPECT_NEAR(s.y, wy, 2e-3) << "path " << c << " s=" << l;
            EXPECT_EQ(s.on_path, on) << "path " << c << " s=" << l;
            EXPECT_EQ(s.moving, on);
            // The speed was set to 1 above, so the velocity on the path must be a unit vector in
            // whatever direction the leg runs.
            if (on) {
                EXPECT_NEAR(std::hypot(s.vx, s.vy), 1.0, 1e-4);
            }
        }
    }
}

TEST(PathWalker, FacingMatchesPythonAtan2Octant) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> v(-5.0f, 5.0f);
    std::vector<std::pair<float, float>> vs = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1},
                                               {3, -0.1f}, {0.1f, 7}};
    // The order of the two draws within a pair is unspecified in C++, which does not matter here
    // because both sides read the same list.
    for (int i = 0; i < 2000; ++i) vs.emplace_back(v(rng), v(rng));
    std::ostringstream in;
    char buf[64];
    for (const auto &p : vs) {
        snprintf(buf, sizeof buf, "%.9g %.9g\n", p.first, p.second);
        in << buf;
    }
    std::istringstream out(run_ref("octant", in.str()));
    int compared = 0;
    for (const auto &p : vs) {
        int want = 0;
        ASSERT_TRUE(static_cast<bool>(out >> want));
        if (want < 0) continue; /* on a boundary: a tie the reference does not decide */
        EXPECT_EQ(facing_from_vector(p.first, p.second), want) << p.first << "," << p.second;
        ++compared;
    }
    // Of the 2010 vectors few may be ties; without this floor a reference answering -1 throughout
    // would pass with nothing compared.
    EXPECT_GT(compared, 1900);
    // Diagonal but too short to count as a direction, so it gives the same 0 as the zero vector.
    EXPECT_EQ(facing_from_vector(0.00005f, 0.00005f), 0);
    EXPECT_EQ(facing_from_vector(0, 0), 0);
}

}  // namespace
