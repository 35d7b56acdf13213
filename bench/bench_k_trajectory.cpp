/* trajectory_compute over a 3-D list of 64 timed points, queried at 4096 times that sweep the
   list forward (as a game clock does), against the same work written inline: walking an index to
   the segment holding the time, then the Hermite position, speed and acceleration of position
   and orientation from the two points' states. */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "k_trajectory.h"

namespace {

constexpr int POINTS = 64;
constexpr int QUERIES = 4096;

// Random points and query times made from a fixed seed, so both benchmarks, and repeated runs,
// work on the same data. Times start at 0 and rise strictly, which the inline reference needs: it
// divides by the gap between neighbours.
struct Fixture {
    std::vector<TRAJECTORY_POINT> points;
    std::vector<double> queries;
    Fixture() {
        std::mt19937 rng(122);
        std::uniform_real_distribution<double> value(-5.0, 5.0);
        double t = 0;
        for (int i = 0; i < POINTS; i++) {
            TRAJECTORY_POINT p{};
            for (int k = 0; k < 3; k++) {
                p.state.position[k] = value(rng);
                p.state.speed[k] = value(rng);
                p.state.orientation[k] = value(rng);
                p.state.angular_speed[k] = value(rng);
            }
            p.time_val = t;
            // value(rng) lies in [-5, 5), so the fraction lies in [0, 1) and neighbouring points
            // are about 0.5 to 1.5 apart, never at the same time.
            t += 0.5 + (value(rng) + 5.0) / 10.0;
            points.push_back(p);
        }
        const double span = points.back().time_val;
        // i / QUERIES stays below 1, so the queries rise from 0 to just short of the last point,
        // about 65 per segment.
        for (int i = 0; i < QUERIES; i++) queries.push_back(span * i / QUERIES);
    }
};

const Fixture &fixture() {
    static const Fixture f;
    return f;
}

void BM_TrajectoryCompute(benchmark::State &state) {
    const Fixture &f = fixture();
    TRAJECTORY *traj = trajectory_new(TRAJECTORY_3D);
    for (const TRAJECTORY_POINT &p : f.points) trajectory_add_point(traj, &p.state, p.time_val);
    for (auto _ : state) {
        for (double q : f.queries) {
            trajectory_compute(traj, q);
            benchmark::DoNotOptimize(traj->current);
        }
    }
    state.SetItemsProcessed(state.iterations() * QUERIES);
    trajectory_delete(&traj);
}
BENCHMARK(BM_TrajectoryCompute);

/* The reference: the same segment walk and Hermite sums with nothing around them. */
void hermite(const VECTOR3D &p0, const VECTOR3D &v0, const VECTOR3D &p1, const VECTOR3D &v1, double dur, double t,
             VECTOR3D *pos, VECTOR3D *speed, VECTOR3D *acc) {
    // t is the fraction of the segment, 0 to 1, not a time. The h weights give position, the d
    // weights are their first derivatives and the s weights their second. At t = 0.5 the h weights
    // are 0.5, 0.125, 0.5 and -0.125.
    const double t2 = t * t, t3 = t2 * t;
    const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = 3 * t2 - 2 * t3, h11 = t3 - t2;
    const double d00 = 6 * t2 - 6 * t, d10 = 3 * t2 - 4 * t + 1, d01 = 6 * t - 6 * t2, d11 = 3 * t2 - 2 * t;
    const double s00 = 12 * t - 6, s10 = 6 * t - 4, s01 = 6 - 12 * t, s11 = 6 * t - 2;
    for (int k = 0; k < 3; k++) {
        // Speeds are per unit of time while t spans the whole segment, so they are scaled by dur
        // here, and the derivatives are divided by dur once for speed and twice for acceleration.
        // At t = 0 only d10 is nonzero, so speed comes out as m0 / dur = v0.
        const double m0 = v0[k] * dur, m1 = v1[k] * dur;
        (*pos)[k] = p0[k] * h00 + m0 * h10 + p1[k] * h01 + m1 * h11;
        (*speed)[k] = (p0[k] * d00 + m0 * d10 + p1[k] * d01 + m1 * d11) / dur;
        (*acc)[k] = (p0[k] * s00 + m0 * s10 + p1[k] * s01 + m1 * s11) / (dur * dur);
    }
}

void BM_TrajectoryInlineHermite(benchmark::State &state) {
    const Fixture &f = fixture();
    const std::vector<TRAJECTORY_POINT> &pts = f.points;
    PHYSICS out{};
    // Kept across queries and iterations, so a forward sweep moves it a step at a time. When the
    // next iteration starts again at time 0, the second loop walks it back from the last segment.
    // It stops at POINTS - 2 = 62 because pts[seg + 1] is read too.
    int seg = 0;
    for (auto _ : state) {
        for (double q : f.queries) {
            while (seg < POINTS - 2 && q >= pts[seg + 1].time_val) seg++;
            while (seg > 0 && q < pts[seg].time_val) seg--;
            const PHYSICS &s = pts[seg].state, &e = pts[seg + 1].state;
            const double dur = pts[seg + 1].time_val - pts[seg].time_val;
            const double t = (q - pts[seg].time_val) / dur;
            // Orientation goes through the same sums as position, component by component, with
            // angular speed as its tangent.
            hermite(s.position, s.speed, e.position, e.speed, dur, t, &out.position, &out.speed, &out.acceleration);
            hermite(s.orientation, s.angular_speed, e.orientation, e.angular_speed, dur, t, &out.orientation,
                    &out.angular_speed, &out.angular_acceleration);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * QUERIES);
}
BENCHMARK(BM_TrajectoryInlineHermite);

}  // namespace
