/* Path searches on one 256 x 256 tile map (8 x 8 chunks, 15 % walls, terraces one level apart):
   the flat search (pathfind_find_path, its cache kept out by moving the shared clock a second per
   query) against the reference, a bare astar_find_path on the same walk grid, and the level-aware
   search (pathfind_find_path_z) on the same 200 queries. Each reports the median and the 99th
   percentile of one query in microseconds. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "pathfinding.h"
#include "time_override.h"

namespace {

constexpr int kChunks = 8;
// Tiles along one side of the map, 8 * 32 = 256; also the row length when indexing the walk grid.
constexpr int kSide = kChunks * MAP_CHUNK_SIZE;
const char *const kMapId = "bench";

struct Query {
    // Start and goal in tiles of the whole map, not of a chunk.
    int x0, y0, x1, y1;
};

struct World {
    GameMap *gm = NULL;
    std::vector<Query> queries;
    World() {
        gm = static_cast<GameMap *>(calloc(1, sizeof(GameMap)));
        gm->meta.chunk_grid_w = gm->meta.chunk_grid_h = kChunks;
        gm->chunks = static_cast<Chunk **>(calloc(kChunks * kChunks, sizeof(Chunk *)));
        std::mt19937 rng(5);
        for (int i = 0; i < kChunks * kChunks; ++i) {
            Chunk *c = gm->chunks[i] = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
            c->loaded = 1;
            c->revision = 1;
            for (int t = 0; t < MAP_CHUNK_TILES; ++t) {
                // Turns the chunk's column and the tile's column into a map-wide x, so the
                // terraces run on across chunk borders. Chunk 9 is in column 1, so its tile 33 has
                // x = 32 + 1 = 33.
                const int x = (i % kChunks) * MAP_CHUNK_SIZE + t % MAP_CHUNK_SIZE;
                if (rng() % 100 < 15) c->collision[t] = 1;
                // Strips nine tiles wide: x 0 to 8 gives 0, 9 to 17 gives 1, 18 to 26 gives 2, and
                // 27 starts again at 0. Tiles at 0 get no segment.
                const int h = (x / 9) % 3;
                const ISO_SEGMENT s = {0, h, -1, -1};
                if (h) map_set_tile_segments(c, t % MAP_CHUNK_SIZE, t / MAP_CHUNK_SIZE, &s, 1);
            }
        }
        // Must follow the tile setup and precede the queries, which are filtered through the walk
        // grid registered here.
        pathfind_init(kMapId, gm);
        const ASTAR_GRID *g = pathfind_find_slot(kMapId)->grid;
        while (queries.size() < 200) {
            // Braces evaluate the four draws from left to right, so the fixed seed always yields
            // the same queries.
            const Query q{static_cast<int>(rng() % kSide), static_cast<int>(rng() % kSide),
                          static_cast<int>(rng() % kSide), static_cast<int>(rng() % kSide)};
            if (std::abs(q.x0 - q.x1) > 60 || std::abs(q.y0 - q.y1) > 60) continue;
            // Both ends must be walkable, but nothing here checks that a path joins them, so a
            // query may end without one.
            if (!g->walkable[q.x0 + kSide * q.y0] || !g->walkable[q.x1 + kSide * q.y1]) continue;
            queries.push_back(q);
        }
    }
    ~World() {
        // The pathfinder was given this map, so it is unregistered before the map is freed.
        pathfind_remove_map(kMapId);
        map_free(&gm);
    }
};

World &world() {
    static World w;
    return w;
}

// Times each query on its own, while the benchmark's own time covers a pass over all the queries.
template <typename Fn> void run_queries(benchmark::State &state, Fn one) {
    World &w = world();
    std::vector<double> us;
    for (auto _ : state) {
        for (const Query &q : w.queries) {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(one(q));
            const auto t1 = std::chrono::steady_clock::now();
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
    }
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    // One pass gives 200 samples, so the median is at index 100 and this one at 198.
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.SetItemsProcessed(static_cast<int64_t>(us.size()));
}

void BM_PathfindFlatSearch(benchmark::State &state) {
    world();
    time_override_set(1.0);
    std::vector<PathPoint> out(4096);
    run_queries(state, [&](const Query &q) {
        time_override_advance(1.0); /* past the cache's 500 ms: every query searches */
        return pathfind_find_path(kMapId, q.x0, q.y0, q.x1, q.y1, out.data(), static_cast<int>(out.size()));
    });
    // Gives the shared clock back to the benchmarks that follow.
    time_override_reset();
}
BENCHMARK(BM_PathfindFlatSearch)->Unit(benchmark::kMillisecond);

void BM_PathfindBareAstarReference(benchmark::State &state) {
    // Calling world() first ensures the map is registered before its slot is looked up.
    ASTAR_GRID *grid = world().gm ? const_cast<ASTAR_GRID *>(pathfind_find_slot(kMapId)->grid) : NULL;
    run_queries(state, [&](const Query &q) {
        ASTAR_PATH *p = astar_find_path(grid, q.x0, q.y0, 0, q.x1, q.y1, 0, 1, ASTAR_HEURISTIC_DIAGONAL);
        const int n = p ? p->count : -1;
        // The path is allocated per search, so freeing it is part of the measured time.
        astar_path_free(p);
        return n;
    });
}
BENCHMARK(BM_PathfindBareAstarReference)->Unit(benchmark::kMillisecond);

void BM_PathfindLevelAwareSearch(benchmark::State &state) {
    world();
    // Allocated once, outside the timing, and overwritten by each query.
    std::vector<PathPoint> out(4096);
    run_queries(state, [&](const Query &q) {
        return pathfind_find_path_z(kMapId, q.x0, q.y0, 0.0f, q.x1, q.y1, 0.0f, out.data(),
                                    static_cast<int>(out.size()));
    });
}
BENCHMARK(BM_PathfindLevelAwareSearch)->Unit(benchmark::kMillisecond);

}  // namespace
