/* A* per query on a 256 x 256 grid (random walls and costs, diagonal moves, the diagonal
   heuristic: the game's call), against a std::priority_queue A* that keeps its node array between
   queries. Both must agree on every query's total cost before anything is timed. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

#include "k_astar.h"

namespace {

// Times shortest-path queries over one shared random grid, once through the library and once
// through a hand-written baseline. Fixture builds the grid and a list of solvable queries on first
// use, and both benchmarks cycle through that list. ReuseAstar reads the library's grid arrays
// directly and keeps its nodes between searches. The costs are compared in the library's
// benchmark, ahead of its timed loop, so both searches need the same integer cost arithmetic.
constexpr int SIDE = 256;
constexpr int QUERIES = 64;

struct Query {
    int x0, y0, x1, y1;
};

struct Fixture {
    ASTAR_GRID *grid = nullptr;
    std::vector<Query> queries;
    Fixture() {
        grid = astar_grid_new(SIDE, SIDE, 1);
        // The fixed seed repeats the same walls, costs and queries from run to run, so timings
        // stay comparable.
        std::mt19937 rng(1234);
        std::uniform_real_distribution<double> u(0, 1);
        std::uniform_int_distribution<int> cost(1000, 2500);
        for (int y = 0; y < SIDE; y++)
            for (int x = 0; x < SIDE; x++) {
                astar_grid_set_cost(grid, x, y, 0, cost(rng));
                if (u(rng) < 0.22) astar_grid_set_walkable(grid, x, y, 0, 0);
            }
        std::uniform_int_distribution<int> pos(0, SIDE - 1);
        while (static_cast<int>(queries.size()) < QUERIES) {
            Query q{pos(rng), pos(rng), pos(rng), pos(rng)};
            // Short trips are redrawn: (10, 10) to (100, 40) has Manhattan distance 90 + 30 = 120,
            // below 128, and is rejected. Pairs without a path are dropped below, so the loop runs
            // until 64 solvable queries are found.
            if (std::abs(q.x0 - q.x1) + std::abs(q.y0 - q.y1) < SIDE / 2) continue;
            ASTAR_PATH *p = astar_find_path(grid, q.x0, q.y0, 0, q.x1, q.y1, 0, 1, 2);
            if (!p) continue;
            astar_path_free(p);
            queries.push_back(q);
        }
    }
    ~Fixture() { astar_grid_free(grid); }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

/* The baseline: same cost rule, corner rule, window and heuristic; nodes live in one array sized
   for the grid and are reset by a generation stamp instead of being allocated per query. */
class ReuseAstar {
public:
    explicit ReuseAstar(const ASTAR_GRID *g) : g_(g), nodes_(static_cast<size_t>(g->width) * g->height) {}

    int64_t find(int x0, int y0, int x1, int y1) {
        // Nodes start with stamp 0 and the first search uses 1, so this increment alone makes
        // every node stale.
        stamp_++;
        const int W = g_->width;
        const int wx0 = std::max(0, std::min(x0, x1) - ASTAR_WINDOW_MARGIN);
        const int wx1 = std::min(std::max(x0, x1) + ASTAR_WINDOW_MARGIN, g_->width - 1);
        const int wy0 = std::max(0, std::min(y0, y1) - ASTAR_WINDOW_MARGIN);
        const int wy1 = std::min(std::max(y0, y1) + ASTAR_WINDOW_MARGIN, g_->height - 1);
        using Item = std::pair<int, int>; /* f, cell */
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
        // The first touch in a search resets a stale node; parent -1 then marks it as not yet
        // reached, so its g of 0 is not taken for a real cost.
        auto node = [&](int i) -> Node & {
            Node &n = nodes_[i];
            if (n.stamp != stamp_) n = Node{stamp_, 0, -1, false};
            return n;
        };
        auto walk = [&](int x, int y) { return g_->walkable[x + W * y] != 0; };
        const int start = x0 + W * y0, goal = x1 + W * y1;
        node(start).g = 0;
        open.push({astar_heuristic(x0, y0, 0, x1, y1, 0, 2), start});
        static const int dirs[8][2] = {{0, -1}, {0, 1}, {1, 0}, {-1, 0}, {1, -1}, {-1, -1}, {1, 1}, {-1, 1}};
        while (!open.empty()) {
            const int cur = open.top().second;
            open.pop();
            Node &c = node(cur);
            // A cheaper route pushes the cell again instead of changing its queued entry, so the
            // leftover entries surface later and are dropped here.
            if (c.closed) continue;
            if (cur == goal) {
                /* The path too, as the library hands it over, into a reused buffer. */
                path_.clear();
                for (int i = goal;; i = nodes_[i].parent) {
                    path_.push_back(ASTAR_CELL{i % W, i / W, 0});
                    // The start's parent is -1, so the walk must stop before following it.
                    if (i == start) break;
                }
                std::reverse(path_.begin(), path_.end());
                return c.g;
            }
            c.closed = true;
            const int cx = cur % W, cy = cur / W;
            for (int k = 0; k < 8; k++) {
                const int nx = cx + dirs[k][0], ny = cy + dirs[k][1];
                if (nx < wx0 || nx > wx1 || ny < wy0 || ny > wy1 || !walk(nx, ny)) continue;
                // Directions from index 4 on are diagonal and need both adjoining straight cells
                // open, so no path cuts a wall's corner.
                if (k >= 4 && (!walk(nx, cy) || !walk(cx, ny))) continue;
                const int ni = nx + W * ny;
                Node &n = node(ni);
                if (n.closed) continue;
                // Both divisions truncate: costs 1000 and 2001 give a mean of 1500, and a diagonal
                // step then costs 1500 * 1414 / 1000 = 2121.
                const int mean = (g_->cost[cur] + g_->cost[ni]) / 2;
                const int g = c.g + (k >= 4 ? mean * 1414 / 1000 : mean);
                if (n.parent < 0 || g < n.g) {
                    n.g = g;
                    n.parent = cur;
                    open.push({g + astar_heuristic(nx, ny, 0, x1, y1, 0, 2), ni});
                }
            }
        }
        // The queue ran dry: walls or the window's edge cut the goal off.
        return -1;
    }

private:
    struct Node {
        uint32_t stamp;
        int g;
        int parent;
        bool closed;
    };
    const ASTAR_GRID *g_;
    std::vector<Node> nodes_;
    std::vector<ASTAR_CELL> path_;
    uint32_t stamp_ = 0;
};

void BM_AstarFindPath256(benchmark::State &state) {
    Fixture &f = fixture();
    ReuseAstar ref(f.grid);
    for (const Query &q : f.queries) {
        ASTAR_PATH *p = astar_find_path(f.grid, q.x0, q.y0, 0, q.x1, q.y1, 0, 1, 2);
        const int64_t want = ref.find(q.x0, q.y0, q.x1, q.y1);
        const bool same = p && p->total_cost == want;
        astar_path_free(p);
        if (!same) {
            state.SkipWithError("library and baseline disagree on a total cost");
            return;
        }
    }
    size_t i = 0;
    for (auto _ : state) {
        const Query &q = f.queries[i++ % f.queries.size()];
        ASTAR_PATH *p = astar_find_path(f.grid, q.x0, q.y0, 0, q.x1, q.y1, 0, 1, 2);
        benchmark::DoNotOptimize(p);
        astar_path_free(p);
    }
}
BENCHMARK(BM_AstarFindPath256);

void BM_AstarBaselinePriorityQueue256(benchmark::State &state) {
    Fixture &f = fixture();
    // Built outside the loop, so allocating the node array is not timed; the open queue is still
    // made anew in each find.
    ReuseAstar ref(f.grid);
    size_t i = 0;
    for (auto _ : state) {
        const Query &q = f.queries[i++ % f.queries.size()];
        benchmark::DoNotOptimize(ref.find(q.x0, q.y0, q.x1, q.y1));
    }
}
BENCHMARK(BM_AstarBaselinePriorityQueue256);

}  // namespace
