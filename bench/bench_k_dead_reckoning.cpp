/* One frame's worth of dead reckoning: 512 entities (the client's entity table) computed through
   dr_entity_compute, while blending and after the blend, against an inline loop that evaluates
   the same second-order model over plain arrays. */
#include <benchmark/benchmark.h>

#include <vector>

#include "k_dead_reckoning.h"

namespace {

// Table builds its entities once, before timing starts, and the library benchmark then evaluates
// all of them at one fixed time per iteration, so no state is received inside the timed loop. The
// inline benchmark fills plain structs with the first positions, the same velocities and zero
// acceleration. Both write into a DR_VECTOR array and count one item per entity.
constexpr int kEntities = 512;

struct Table {
    std::vector<DR_ENTITY *> entities;
    Table() {
        for (int i = 0; i < kEntities; i++) {
            DR_ENTITY *e = dr_entity_create(DR_ALGO_ACCELERATION, DR_BLEND_LINEAR, 0.5, 0.15);
            const DR_VECTOR p{(double)i, (double)(i % 32), 0.0}, v{1.0, -0.5, 0.0}, p2{i + 0.2, i % 32 - 0.1, 0.0};
            // Carried at velocity 1.0 from time 0 to time 1, x would reach i + 1, but the state
            // received next says i + 0.2, which leaves a gap to blend.
            dr_entity_set_position(e, &p, &v, nullptr, 0.0);
            dr_entity_receive_state(e, &p2, &v, nullptr, 1.0);
            entities.push_back(e);
        }
    }
    ~Table() {
        for (DR_ENTITY *&e : entities) dr_entity_destroy(&e);
    }
};

/* time 1.05 lies inside every entity's blend; 2.0 after it. */
void BM_DeadReckoningCompute512(benchmark::State &state) {
    Table table;
    const double t = state.range(0) ? 1.05 : 2.0;
    std::vector<DR_VECTOR> out(kEntities);
    for (auto _ : state) {
        for (int i = 0; i < kEntities; i++) dr_entity_compute(table.entities[i], t, &out[i]);
        benchmark::DoNotOptimize(out.data());
        // The inputs never change, so without this barrier the compiler could drop the stores or
        // compute them once.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kEntities);
}
BENCHMARK(BM_DeadReckoningCompute512)->Arg(1)->Arg(0)->ArgName("blending");

void BM_DeadReckoningInline512(benchmark::State &state) {
    struct Motion {
        double p[3], v[3], a[3], time;
    };
    std::vector<Motion> motions(kEntities);
    for (int i = 0; i < kEntities; i++) motions[i] = Motion{{(double)i, (double)(i % 32), 0.0}, {1.0, -0.5, 0.0}, {}, 1.0};
    std::vector<DR_VECTOR> out(kEntities);
    const double t = 2.0;
    for (auto _ : state) {
        for (int i = 0; i < kEntities; i++) {
            const Motion &m = motions[i];
            // Entity 3 has dt = 1 and h = 0.5, giving x = 3 + 1 = 4 and y = 3 - 0.5 = 2.5.
            const double dt = t - m.time, h = 0.5 * dt * dt;
            out[i] = DR_VECTOR{m.p[0] + m.v[0] * dt + m.a[0] * h, m.p[1] + m.v[1] * dt + m.a[1] * h,
                               m.p[2] + m.v[2] * dt + m.a[2] * h};
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kEntities);
}
BENCHMARK(BM_DeadReckoningInline512);

}  // namespace
