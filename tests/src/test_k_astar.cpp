#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "k_astar.h"

namespace {

struct GridDeleter {
    void operator()(ASTAR_GRID *g) const { astar_grid_free(g); }
};
struct PathDeleter {
    void operator()(ASTAR_PATH *p) const { astar_path_free(p); }
};
using GridPtr = std::unique_ptr<ASTAR_GRID, GridDeleter>;
using PathPtr = std::unique_ptr<ASTAR_PATH, PathDeleter>;

GridPtr make_grid(int w, int h, int d) {
    GridPtr g(astar_grid_new(w, h, d));
    EXPECT_TRUE(g);
    return g;
}

PathPtr find(ASTAR_GRID *g, int x0, int y0, int z0, int x1, int y1, int z1, int diag = 1, int heur = 2) {
    return PathPtr(astar_find_path(g, x0, y0, z0, x1, y1, z1, diag, heur));
}

/* The move cost rule, written out from its description: the truncated mean of the two cells,
   scaled by 1414 or 1732 thousandths for a diagonal in two or three axes. */
int64_t move_cost(int c1, int c2, int axes) {
    const int64_t mean = (static_cast<int64_t>(c1) + c2) / 2;
    if (axes == 1) return mean;
    return mean * (axes == 2 ? 1414 : 1732) / 1000;
}

bool open_cell(const ASTAR_GRID *g, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < g->width && y < g->height && z < g->depth &&
           g->walkable[x + g->width * (y + g->height * z)];
}

int cost_of(const ASTAR_GRID *g, int x, int y, int z) { return g->cost[x + g->width * (y + g->height * z)]; }

/* The cost of one legal move, or -1 when the move is not allowed (outside, blocked, too long,
   diagonal when diagonals are off, or cutting a corner). */
int64_t legal_move(const ASTAR_GRID *g, int x, int y, int z, int dx, int dy, int dz, bool diag) {
    if (std::abs(dx) > 1 || std::abs(dy) > 1 || std::abs(dz) > 1) return -1;
    const int axes = (dx != 0) + (dy != 0) + (dz != 0);
    if (axes == 0 || (axes > 1 && !diag)) return -1;
    if (g->depth == 1 && dz != 0) return -1;
    if (!open_cell(g, x + dx, y + dy, z + dz)) return -1;
    if (axes > 1) {
        if (dx && !open_cell(g, x + dx, y, z)) return -1;
        if (dy && !open_cell(g, x, y + dy, z)) return -1;
        if (dz && !open_cell(g, x, y, z + dz)) return -1;
    }
    return move_cost(cost_of(g, x, y, z), cost_of(g, x + dx, y + dy, z + dz), axes);
}

/* Plain Dijkstra over the whole grid with every neighbour found by scanning the 3 x 3 (x 3) block;
   -1 when the goal cannot be reached. */
int64_t dijkstra(const ASTAR_GRID *g, int x0, int y0, int z0, int x1, int y1, int z1, bool diag) {
    const int n = g->width * g->height * g->depth;
    std::vector<int64_t> dist(n, INT64_MAX);
    using Item = std::pair<int64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    auto id = [g](int x, int y, int z) { return x + g->width * (y + g->height * z); };
    dist[id(x0, y0, z0)] = 0;
    q.push({0, id(x0, y0, z0)});
    while (!q.empty()) {
        auto [d, i] = q.top();
        q.pop();
        if (d != dist[i]) continue;
        const int x = i % g->width, y = (i / g->width) % g->height, z = i / (g->width * g->height);
        if (x == x1 && y == y1 && z == z1) return d;
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int64_t c = legal_move(g, x, y, z, dx, dy, dz, diag);
                    if (c < 0) continue;
                    const int j = id(x + dx, y + dy, z + dz);
                    if (d + c < dist[j]) {
                        dist[j] = d + c;
                        q.push({dist[j], j});
                    }
                }
    }
    return -1;
}

/* Checks that a path runs from start to goal through legal moves whose costs add up to its
   total; returns that sum. */
int64_t check_path(const ASTAR_GRID *g, const ASTAR_PATH *p, int x0, int y0, int z0, int x1, int y1, int z1, bool diag,
                   const std::string &what) {
    EXPECT_GE(p->count, 1) << what;
    if (p->count < 1) return -1;
    EXPECT_EQ(p->cells[0].x, x0) << what;
    EXPECT_EQ(p->cells[0].y, y0) << what;
    EXPECT_EQ(p->cells[0].z, z0) << what;
    EXPECT_EQ(p->cells[p->count - 1].x, x1) << what;
    EXPECT_EQ(p->cells[p->count - 1].y, y1) << what;
    EXPECT_EQ(p->cells[p->count - 1].z, z1) << what;
    int64_t sum = 0;
    for (int i = 1; i < p->count; i++) {
        const ASTAR_CELL &a = p->cells[i - 1], &b = p->cells[i];
        const int64_t c = legal_move(g, a.x, a.y, a.z, b.x - a.x, b.y - a.y, b.z - a.z, diag);
        EXPECT_GE(c, 0) << what << ": illegal move at step " << i;
        sum += c;
    }
    EXPECT_EQ(sum, p->total_cost) << what;
    return sum;
}

TEST(AstarGrid, CreationAccessorsAndBoxes) {
    EXPECT_EQ(astar_grid_new(0, 5, 1), nullptr);
    EXPECT_EQ(astar_grid_new(5, -1, 1), nullptr);
    EXPECT_EQ(astar_grid_new(5, 5, 0), nullptr);
    GridPtr g = make_grid(8, 6, 2);
    EXPECT_EQ(astar_grid_get_walkable(g.get(), 7, 5, 1), 1);
    EXPECT_EQ(astar_grid_get_cost(g.get(), 0, 0, 0), ASTAR_COST_NORMAL);
    astar_grid_set_cost(g.get(), 3, 4, 1, 1234);
    EXPECT_EQ(astar_grid_get_cost(g.get(), 3, 4, 1), 1234);
    EXPECT_EQ(g->cost[3 + 8 * (4 + 6 * 1)], 1234);
    astar_grid_set_walkable(g.get(), 2, 1, 0, 0);
    EXPECT_EQ(astar_grid_get_walkable(g.get(), 2, 1, 0), 0);

    /* Outside the grid or without one: setters do nothing, getters give 0. */
    astar_grid_set_cost(g.get(), 8, 0, 0, 5);
    astar_grid_set_walkable(g.get(), -1, 0, 0, 0);
    EXPECT_EQ(astar_grid_get_cost(g.get(), 8, 0, 0), 0);
    EXPECT_EQ(astar_grid_get_cost(g.get(), 0, 0, 2), 0);
    EXPECT_EQ(astar_grid_get_walkable(g.get(), 0, -1, 0), 0);
    EXPECT_EQ(astar_grid_get_walkable(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(astar_grid_get_cost(nullptr, 0, 0, 0), 0);
    astar_grid_set_cost(nullptr, 0, 0, 0, 1);
    astar_grid_block_box(nullptr, 0, 0, 0, 1, 1, 1);
    astar_grid_free(nullptr);
    astar_path_free(nullptr);

    /* Corners in any order, clipped: (5, 5, 0) to (-2, 3, 0) blocks x 0..5, y 3..5 of layer 0. */
    GridPtr b = make_grid(8, 8, 2);
    astar_grid_block_box(b.get(), 5, 5, 0, -2, 3, 0);
    for (int z = 0; z < 2; z++)
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                const bool blocked = z == 0 && x <= 5 && y >= 3 && y <= 5;
                EXPECT_EQ(astar_grid_get_walkable(b.get(), x, y, z), blocked ? 0 : 1) << x << "," << y << "," << z;
            }
}

TEST(AstarHeuristic, EstimatesInThousandths) {
    struct Case {
        int dx, dy, dz, kind, want;
    };
    const Case cases[] = {
        {3, 1, 0, 2, 3414},  {3, 1, 0, 7, 3414},    {3, 1, 2, 0, 6000},     {3, 4, 0, 1, 5000},
        {-3, -1, 0, 2, 3414}, {1, 1, 1, 2, 1732},   {2, 3, 1, 2, 3000 + 828 + 318}, {1, 1, 0, 1, 1414},
        {0, 0, 0, 2, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(astar_heuristic(10 + c.dx, 20 + c.dy, 30 + c.dz, 10, 20, 30, c.kind), c.want)
            << c.dx << "," << c.dy << "," << c.dz << " kind " << c.kind;
    EXPECT_EQ(astar_heuristic(0, 0, 0, INT_MAX, INT_MAX, 0, 0), INT_MAX);
}

TEST(AstarSearch, EndsOutsideOrBlockedAndTheOneCellPath) {
    GridPtr g = make_grid(5, 5, 1);
    EXPECT_EQ(find(nullptr, 0, 0, 0, 1, 1, 0), nullptr);
    EXPECT_EQ(find(g.get(), -1, 0, 0, 1, 1, 0), nullptr);
    EXPECT_EQ(find(g.get(), 0, 0, 0, 5, 1, 0), nullptr);
    EXPECT_EQ(find(g.get(), 0, 0, 0, 1, 1, 1), nullptr);
    PathPtr one = find(g.get(), 2, 3, 0, 2, 3, 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->count, 1);
    EXPECT_EQ(one->total_cost, 0);
    EXPECT_EQ(one->cells[0].x, 2);
    EXPECT_EQ(one->cells[0].y, 3);
    astar_grid_set_walkable(g.get(), 2, 3, 0, 0);
    EXPECT_EQ(find(g.get(), 2, 3, 0, 2, 3, 0), nullptr);
    EXPECT_EQ(find(g.get(), 0, 0, 0, 2, 3, 0), nullptr);
    EXPECT_EQ(find(g.get(), 2, 3, 0, 0, 0, 0), nullptr);
}

TEST(AstarSearch, CorridorAndDiagonalCosts) {
    GridPtr line = make_grid(5, 1, 1);
    PathPtr p = find(line.get(), 0, 0, 0, 4, 0, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->count, 5);
    EXPECT_EQ(p->total_cost, 4000);
    for (int i = 0; i < 5; i++) EXPECT_EQ(p->cells[i].x, i);

    GridPtr sq = make_grid(2, 2, 1);
    astar_grid_set_cost(sq.get(), 1, 1, 0, 1200);
    p = find(sq.get(), 0, 0, 0, 1, 1, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->count, 2);
    EXPECT_EQ(p->total_cost, 1555); /* (2200 / 2) x 1414 / 1000 */

    GridPtr cube = make_grid(2, 2, 2);
    p = find(cube.get(), 0, 0, 0, 1, 1, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->count, 2);
    EXPECT_EQ(p->total_cost, 1732);
    p = find(cube.get(), 0, 0, 0, 1, 1, 1, 0, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->count, 4);
    EXPECT_EQ(p->total_cost, 3000);
}

TEST(AstarSearch, DiagonalsNeverCutACorner) {
    /* Either side cell of a 2-D diagonal blocked: the path goes round (3 cells, not 2). */
    for (int side = 0; side < 2; side++) {
        GridPtr g = make_grid(2, 2, 1);
        astar_grid_set_walkable(g.get(), side ? 1 : 0, side ? 0 : 1, 0, 0);
        PathPtr p = find(g.get(), 0, 0, 0, 1, 1, 0);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->count, 3) << "side " << side;
        EXPECT_EQ(p->total_cost, 2000);
        check_path(g.get(), p.get(), 0, 0, 0, 1, 1, 0, true, "round the corner");
    }
    GridPtr shut = make_grid(2, 2, 1);
    astar_grid_set_walkable(shut.get(), 1, 0, 0, 0);
    astar_grid_set_walkable(shut.get(), 0, 1, 0, 0);
    EXPECT_EQ(find(shut.get(), 0, 0, 0, 1, 1, 0), nullptr);

    /* 3-D: any one single-axis step of the diagonal blocked rules the 3-axis move out. */
    const int steps[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto &s : steps) {
        GridPtr g = make_grid(2, 2, 2);
        astar_grid_set_walkable(g.get(), s[0], s[1], s[2], 0);
        PathPtr p = find(g.get(), 0, 0, 0, 1, 1, 1);
        ASSERT_TRUE(p);
        EXPECT_GT(p->count, 2);
        check_path(g.get(), p.get(), 0, 0, 0, 1, 1, 1, true, "3-D corner");
    }
}

TEST(AstarSearch, SearchStaysInsideTheWindow) {
    /* A wall along y = 1 with one gap: start (0, 0), goal (0, 2). The window reaches x = 128. */
    for (int gap : {128, 129, 299}) {
        GridPtr g = make_grid(300, 3, 1);
        astar_grid_block_box(g.get(), 0, 1, 0, 299, 1, 0);
        astar_grid_set_walkable(g.get(), gap, 1, 0, 1);
        PathPtr p = find(g.get(), 0, 0, 0, 0, 2, 0);
        EXPECT_EQ(static_cast<bool>(p), gap <= 128) << "gap at " << gap;
        if (p) {
            for (int i = 0; i < p->count; i++) EXPECT_LE(p->cells[i].x, 128);
        }
    }
    /* Ends 300 apart, (100, 0) to (400, 2): the window runs from 128 before the smaller x (clipped
       to 0) to 128 beyond the larger, so a gap in the wall at x 528 is reachable, at 529 not. */
    for (int gap : {0, 528, 529, 699}) {
        GridPtr g = make_grid(700, 3, 1);
        astar_grid_block_box(g.get(), 0, 1, 0, 699, 1, 0);
        astar_grid_set_walkable(g.get(), gap, 1, 0, 1);
        PathPtr p = find(g.get(), 100, 0, 0, 400, 2, 0);
        EXPECT_EQ(static_cast<bool>(p), gap <= 528) << "gap at " << gap;
        if (p) check_path(g.get(), p.get(), 100, 0, 0, 400, 2, 0, true, "300 apart");
    }
    /* 3-D grids window z as well; 2-D grids keep z 0. */
    GridPtr g = make_grid(3, 1, 200);
    astar_grid_block_box(g.get(), 1, 0, 0, 1, 0, 199);
    astar_grid_set_walkable(g.get(), 1, 0, 150, 1);
    EXPECT_FALSE(find(g.get(), 0, 0, 0, 2, 0, 0));
    astar_grid_set_walkable(g.get(), 1, 0, 128, 1);
    EXPECT_TRUE(find(g.get(), 0, 0, 0, 2, 0, 0));
}

TEST(AstarSearch, FullOpenListEndsWithNoPath) {
    GridPtr g = make_grid(40, 40, 1);
    astar_set_heap_limit(4); /* the start's expansion alone needs more */
    EXPECT_EQ(find(g.get(), 0, 0, 0, 39, 39, 0, 1, 0), nullptr);
    astar_set_heap_limit(100000);
    PathPtr capped = find(g.get(), 0, 0, 0, 39, 39, 0, 1, 0);
    astar_set_heap_limit(0);
    PathPtr free_run = find(g.get(), 0, 0, 0, 39, 39, 0, 1, 0);
    ASSERT_TRUE(capped);
    ASSERT_TRUE(free_run);
    EXPECT_EQ(capped->total_cost, free_run->total_cost);
    EXPECT_EQ(capped->count, free_run->count);
}

TEST(AstarSearch, CostsOverflowingAnIntAreNotTaken) {
    GridPtr g = make_grid(3, 1, 1);
    astar_grid_set_cost(g.get(), 1, 0, 0, INT_MAX);
    astar_grid_set_cost(g.get(), 2, 0, 0, INT_MAX);
    /* 0 -> 1 costs about INT_MAX / 2, 1 -> 2 another INT_MAX: more than the total can hold. */
    EXPECT_EQ(find(g.get(), 0, 0, 0, 2, 0, 0), nullptr);
    PathPtr p = find(g.get(), 0, 0, 0, 1, 0, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->total_cost, (1000 + static_cast<int64_t>(INT_MAX)) / 2);
}

/* Random grids against the Dijkstra above. For heuristics that never overestimate (every one
   without diagonals, the diagonal one with them, all cells costing at least 1000) the totals
   must be equal; for the others the path must still be legal and no cheaper than the optimum.
   Whatever the heuristic, "no path" must come exactly when Dijkstra finds none. */
TEST(AstarSearch, RandomGridsAgreeWithDijkstra) {
    std::mt19937 rng(20240611);
    struct Shape {
        int w, h, d;
    };
    const Shape shapes[] = {{24, 24, 1}, {37, 11, 1}, {9, 8, 7}, {5, 13, 4}};
    int solved = 0, unsolvable = 0;
    for (const Shape &sh : shapes) {
        for (int round = 0; round < 25; round++) {
            GridPtr g = make_grid(sh.w, sh.h, sh.d);
            const double wall = std::uniform_real_distribution<double>(0.1, 0.45)(rng);
            const bool cheap_cells = round % 5 == 4; /* some cells below 1000: no heuristic is admissible */
            for (int z = 0; z < sh.d; z++)
                for (int y = 0; y < sh.h; y++)
                    for (int x = 0; x < sh.w; x++) {
                        astar_grid_set_cost(g.get(), x, y, z,
                                            std::uniform_int_distribution<int>(cheap_cells ? 1 : 1000, 3000)(rng));
                        if (std::uniform_real_distribution<double>(0, 1)(rng) < wall)
                            astar_grid_set_walkable(g.get(), x, y, z, 0);
                    }
            auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
            const int x0 = pick(sh.w), y0 = pick(sh.h), z0 = pick(sh.d);
            const int x1 = pick(sh.w), y1 = pick(sh.h), z1 = pick(sh.d);
            astar_grid_set_walkable(g.get(), x0, y0, z0, 1);
            astar_grid_set_walkable(g.get(), x1, y1, z1, 1);
            for (int diag = 0; diag <= 1; diag++) {
                const int64_t best = dijkstra(g.get(), x0, y0, z0, x1, y1, z1, diag);
                (best < 0 ? unsolvable : solved)++;
                for (int heur = 0; heur <= 2; heur++) {
                    const std::string what = std::to_string(sh.w) + "x" + std::to_string(sh.h) + "x" +
                                             std::to_string(sh.d) + " round " + std::to_string(round) + " diag " +
                                             std::to_string(diag) + " heuristic " + std::to_string(heur);
                    PathPtr p = find(g.get(), x0, y0, z0, x1, y1, z1, diag, heur);
                    ASSERT_EQ(static_cast<bool>(p), best >= 0) << what;
                    if (!p) continue;
                    const int64_t sum = check_path(g.get(), p.get(), x0, y0, z0, x1, y1, z1, diag, what);
                    const bool admissible = !cheap_cells && (!diag || heur == 2);
                    if (admissible)
                        EXPECT_EQ(sum, best) << what;
                    else
                        EXPECT_GE(sum, best) << what;
                }
            }
        }
    }
    /* The wall densities were chosen so both outcomes occur. */
    EXPECT_GT(solved, 0);
    EXPECT_GT(unsolvable, 0);
}

}  // namespace
