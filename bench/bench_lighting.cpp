/* Lighting one chunk's worth of tiles with 1,024 lights spread over the 3 x 3 chunks around it:
   the renderer's way (lighting_query_rect once for the visible rectangle, then
   lighting_sample_list per tile over that list) against the reference, lighting_sample per tile
   over the whole active list. */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "lighting.h"
#include "map.h"

namespace {

constexpr float kSpan = 3.0f * MAP_CHUNK_SIZE; /* 9 chunks: 96 x 96 tiles */

void fill_lights() {
    lighting_init();
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> pos(0, kSpan), rad(2, 8), col(0, 1);
    for (int i = 0; i < LIGHTING_MAX_LIGHTS; ++i)
        lighting_add_light(pos(rng), pos(rng), 0, col(rng), col(rng), col(rng), 0.3f, rad(rng),
                           static_cast<int>(rng() % 2));
}

/* The centre chunk. */
constexpr float kX0 = MAP_CHUNK_SIZE, kY0 = MAP_CHUNK_SIZE, kX1 = 2 * MAP_CHUNK_SIZE, kY1 = 2 * MAP_CHUNK_SIZE;

void BM_LightingQueryRectThenSampleList(benchmark::State &state) {
    fill_lights();
    std::vector<int> list(LIGHTING_MAX_LIGHTS);
    for (auto _ : state) {
        const int n = lighting_query_rect(kX0, kY0, kX1, kY1, list.data(), LIGHTING_MAX_LIGHTS);
        float acc = 0;
        for (int y = 0; y < MAP_CHUNK_SIZE; ++y)
            for (int x = 0; x < MAP_CHUNK_SIZE; ++x) {
                float r, g, b;
                lighting_sample_list(kX0 + x + 0.5f, kY0 + y + 0.5f, 0, list.data(), n, &r, &g, &b);
                acc += r + g + b;
            }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * MAP_CHUNK_TILES);
    lighting_init();
}
BENCHMARK(BM_LightingQueryRectThenSampleList);

void BM_LightingSampleEveryLightReference(benchmark::State &state) {
    fill_lights();
    for (auto _ : state) {
        float acc = 0;
        for (int y = 0; y < MAP_CHUNK_SIZE; ++y)
            for (int x = 0; x < MAP_CHUNK_SIZE; ++x) {
                float r, g, b;
                lighting_sample(kX0 + x + 0.5f, kY0 + y + 0.5f, 0, &r, &g, &b);
                acc += r + g + b;
            }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * MAP_CHUNK_TILES);
    lighting_init();
}
BENCHMARK(BM_LightingSampleEveryLightReference);

}  // namespace
