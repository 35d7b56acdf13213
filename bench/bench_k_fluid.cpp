/* One step of a 256 x 256 fluid grid (40 pressure iterations, a disc obstacle, a stream from the
   left) on the calling thread, against the same step cut into slices on a thread pool with one
   worker per logical processor. */
#include <benchmark/benchmark.h>

#include "k_fluid.h"

namespace {

constexpr size_t SIDE = 256;
constexpr size_t ITERS = 40;

K_FLUID *make_grid() {
    K_FLUID *f = new_k_fluid(1000.0, -9.81, ITERS, 1.0 / 60.0, 1.9, SIDE, SIDE);
    k_fluid_resetObstacles(f);
    for (size_t j = 1; j < f->numY - 1; j++) f->u[f->numY + j] = 2.0;
    k_fluid_setObstacle(f, SIDE * 0.4, SIDE * 0.5, 0.0, 0.0, SIDE * 0.15);
    return f;
}

void BM_FluidStepSequential(benchmark::State &state) {
    K_FLUID *f = make_grid();
    for (auto _ : state) k_fluid_simulate(f);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f->numCells));
    destroy_k_fluid(&f);
}
BENCHMARK(BM_FluidStepSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FluidStepThreaded(benchmark::State &state) {
    K_FLUID *f = make_grid();
    THREAD_POOL *pool = new_thread_pool(static_cast<size_t>(get_nb_logical_cpus()), 0);
    for (auto _ : state) k_fluid_simulate_threaded(f, pool);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f->numCells));
    state.counters["slices"] = static_cast<double>(f->solve_slices->nb_items);
    destroy_threaded_pool(&pool, 1000);
    destroy_k_fluid(&f);
}
BENCHMARK(BM_FluidStepThreaded)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
