#include "pathfinding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_log.h"
#include "k_test_support.h"
#include "time_override.h"

namespace {

/* A map built in memory: chunk_grid_w x chunk_grid_h chunks at the given origin, every chunk
   loaded, flat and open unless a test changes it. Tiles are addressed grid-locally. */
struct TestMap {
    GameMap *gm = NULL;
    std::string name;
    TestMap(const std::string &id, int cw, int ch, int ocx = 0, int ocy = 0) : name(id) {
        gm = static_cast<GameMap *>(calloc(1, sizeof(GameMap)));
        snprintf(gm->meta.id, sizeof gm->meta.id, "%s", id.c_str());
        gm->meta.chunk_grid_w = cw;
        gm->meta.chunk_grid_h = ch;
        gm->meta.origin_cx = ocx;
        gm->meta.origin_cy = ocy;
        gm->meta.max_height = 16;
        gm->chunks = static_cast<Chunk **>(calloc(static_cast<size_t>(cw * ch), sizeof(Chunk *)));
        for (int i = 0; i < cw * ch; ++i) load(i % cw, i / cw);
    }
    ~TestMap() {
        pathfind_remove_map(name.c_str());
        map_free(&gm);
    }
    TestMap(const TestMap &) = delete;
    TestMap &operator=(const TestMap &) = delete;
    const char *id() const { return name.c_str(); }
    int width() const { return gm->meta.chunk_grid_w * MAP_CHUNK_SIZE; }
    int height() const { return gm->meta.chunk_grid_h * MAP_CHUNK_SIZE; }
    Chunk *&slot(int col, int row) { return gm->chunks[col + gm->meta.chunk_grid_w * row]; }
    void load(int col, int row) {
        Chunk *&c = slot(col, row);
        if (!c) c = static_cast<Chunk *>(calloc(1, sizeof(Chunk)));
        c->cx = gm->meta.origin_cx + col;
        c->cy = gm->meta.origin_cy + row;
        c->revision = 1;
        c->loaded = 1;
        c->grid_revision = -1;
    }
    void unload(int col, int row) {
        free(slot(col, row));
        slot(col, row) = NULL;
    }
    Chunk *chunk_at(int x, int y) { return slot(x / MAP_CHUNK_SIZE, y / MAP_CHUNK_SIZE); }
    int tile(int x, int y) const { return x % MAP_CHUNK_SIZE + MAP_CHUNK_SIZE * (y % MAP_CHUNK_SIZE); }
    void block(int x, int y, uint8_t v = 1) { chunk_at(x, y)->collision[tile(x, y)] = v; }
    /* One span [0, h] (none for h 0): the tile's floor and heightmap become h. */
    void set_height(int x, int y, int h) {
        const ISO_SEGMENT s = {0, h, -1, -1};
        ASSERT_EQ(map_set_tile_segments(chunk_at(x, y), x % MAP_CHUNK_SIZE, y % MAP_CHUNK_SIZE, &s, h > 0 ? 1 : 0), 1);
    }
    void set_spans(int x, int y, std::vector<ISO_SEGMENT> spans) {
        ASSERT_EQ(map_set_tile_segments(chunk_at(x, y), x % MAP_CHUNK_SIZE, y % MAP_CHUNK_SIZE, spans.data(),
                                        static_cast<unsigned>(spans.size())),
                  1);
    }
    int wx(int x) const { return gm->meta.origin_cx * MAP_CHUNK_SIZE + x; }
    int wy(int y) const { return gm->meta.origin_cy * MAP_CHUNK_SIZE + y; }
};

class Pathfinding : public ::testing::Test {
protected:
    void SetUp() override {
        pathfind_shutdown();
        pathfind_set_search_margin(PATHFIND_DEFAULT_SEARCH_MARGIN);
        time_override_set(1000.0);
    }
    void TearDown() override {
        pathfind_shutdown();
        pathfind_set_search_margin(PATHFIND_DEFAULT_SEARCH_MARGIN);
        time_override_reset();
    }
};

const ASTAR_GRID *grid_of(const TestMap &m) {
    const PathGridSlot *s = pathfind_find_slot(m.id());
    return s ? s->grid : NULL;
}

int walkable(const TestMap &m, int x, int y) {
    return astar_grid_get_walkable(const_cast<ASTAR_GRID *>(grid_of(m)), x, y, 0);
}

int cost(const TestMap &m, int x, int y) {
    return astar_grid_get_cost(const_cast<ASTAR_GRID *>(grid_of(m)), x, y, 0);
}

std::vector<PathPoint> flat(const TestMap &m, int x0, int y0, int x1, int y1, int max = 4096) {
    std::vector<PathPoint> out(static_cast<size_t>(std::max(max, 1)));
    const int n = pathfind_find_path(m.id(), m.wx(x0), m.wy(y0), m.wx(x1), m.wy(y1), out.data(), max);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

uint64_t hits() {
    uint64_t h = 0;
    pathfind_cache_stats(&h, NULL);
    return h;
}

uint64_t searches() {
    uint64_t s = 0;
    pathfind_cache_stats(NULL, &s);
    return s;
}

/* ------------------------------------------------------------------------------------------ */
/* Grids */

TEST_F(Pathfinding, GridTakesCollisionAndClosesAbsentChunks) {
    TestMap m("town", 3, 2, -1, 4);
    m.block(5, 7);
    m.block(40, 3, 200);
    m.unload(2, 1);
    m.slot(1, 0)->loaded = 0;
    ktest::LogCapture log(LOG_INFO);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    EXPECT_TRUE(log.contains("pathfinding: built 96x64 grid for map 'town'")) << log.text();
    const PathGridSlot *s = pathfind_find_slot("town");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->origin_x, -32);
    EXPECT_EQ(s->origin_y, 128);
    EXPECT_EQ(s->map, m.gm);
    EXPECT_EQ(walkable(m, 0, 0), 1);
    EXPECT_EQ(walkable(m, 5, 7), 0);
    EXPECT_EQ(walkable(m, 40, 3), 0);   /* in the unloaded chunk (1, 0) */
    EXPECT_EQ(walkable(m, 70, 40), 0);  /* in the absent chunk (2, 1) */
    EXPECT_EQ(walkable(m, 70, 10), 1);
    EXPECT_EQ(m.slot(0, 0)->grid_revision, 1);
    EXPECT_EQ(m.slot(1, 0)->grid_revision, -1); /* not loaded: not taken */
}

TEST_F(Pathfinding, HeightRulesCloseCliffTopsAndChargeOneLevelSteps) {
    TestMap m("hills", 1, 1);
    /* (5, 5) two levels above each of its four neighbours: closed. */
    m.set_height(5, 5, 2);
    /* (10, 10) one level below one of its four neighbours: 1000 + 500 / 4. */
    m.set_height(10, 9, 1);
    /* (20, 20) with no walkable neighbour keeps its normal cost. */
    for (auto [dx, dy] : {std::pair{0, -1}, {1, 0}, {0, 1}, {-1, 0}}) m.block(20 + dx, 20 + dy);
    m.set_height(20, 20, 3);
    /* (0, 0): a corner tile with two neighbours, one of them one level up: 1000 + 500 / 2. */
    m.set_height(1, 0, 1);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    EXPECT_EQ(walkable(m, 5, 5), 0);
    EXPECT_EQ(cost(m, 10, 10), 1125);
    EXPECT_EQ(walkable(m, 20, 20), 1);
    EXPECT_EQ(cost(m, 20, 20), 1000);
    EXPECT_EQ(cost(m, 0, 0), 1250);
    EXPECT_EQ(cost(m, 15, 15), 1000);
}

/* Tiles are decided in row order: a tile closed first no longer counts for the ones after it. A
   pillar of 4 beside one of 2, every other neighbour blocked: the first closes (its only
   neighbour is steep), and the second is then left with no walkable neighbour at all, so it
   stays open, which it would not if the first still counted. */
TEST_F(Pathfinding, HeightRulesSeeTilesClosedEarlierInTheSameBuild) {
    TestMap m("order", 1, 1);
    m.set_height(10, 10, 4);
    m.set_height(11, 10, 2);
    for (int x = 9; x <= 12; ++x) {
        m.block(x, 9);
        m.block(x, 11);
    }
    m.block(9, 10);
    m.block(12, 10);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    EXPECT_EQ(walkable(m, 10, 10), 0);
    EXPECT_EQ(walkable(m, 11, 10), 1);
    EXPECT_EQ(cost(m, 11, 10), 1000);
}

TEST_F(Pathfinding, ThirtyTwoMapsAtMostAndLongIdsKeepTheirSlot) {
    std::vector<std::unique_ptr<TestMap>> maps;
    for (int i = 0; i < PATHFIND_MAX_MAPS; ++i) {
        maps.push_back(std::make_unique<TestMap>("m" + std::to_string(i), 1, 1));
        ASSERT_EQ(pathfind_init(maps.back()->id(), maps.back()->gm), 1);
    }
    TestMap extra("extra", 1, 1);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(pathfind_init(extra.id(), extra.gm), 0);
    EXPECT_TRUE(log.contains("pathfinding: no free grid slot for map 'extra'")) << log.text();
    EXPECT_EQ(pathfind_init("m3", maps[3]->gm), 1); /* a known map rebuilds in its slot */
    maps.clear();
    pathfind_shutdown();

    const std::string long_id(100, 'q');
    TestMap a(long_id, 1, 1);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(pathfind_init(a.id(), a.gm), 1) << i;
    EXPECT_EQ(flat(a, 0, 0, 3, 0).size(), 4u);
}

TEST_F(Pathfinding, NullArgumentsAndUnknownMaps) {
    TestMap m("x", 1, 1);
    EXPECT_EQ(pathfind_init(NULL, m.gm), 0);
    EXPECT_EQ(pathfind_init("x", NULL), 0);
    pathfind_rebuild(NULL, m.gm);
    pathfind_update_chunk("x", NULL, 0, 0);
    pathfind_remove_map(NULL);
    EXPECT_EQ(pathfind_find_slot(NULL), nullptr);
    PathPoint out[4];
    ktest::LogCapture log;
    EXPECT_EQ(pathfind_find_path("x", 0, 0, 1, 1, out, 4), -1);
    EXPECT_TRUE(log.contains("pathfinding: no grid for map 'x'")) << log.text();
    ASSERT_EQ(pathfind_init("x", m.gm), 1);
    EXPECT_EQ(pathfind_find_path(NULL, 0, 0, 1, 1, out, 4), -1);
    EXPECT_EQ(pathfind_find_path("x", 0, 0, 1, 1, NULL, 4), -1);
    EXPECT_EQ(pathfind_find_path("x", 0, 0, 1, 1, out, 0), -1);
    EXPECT_EQ(pathfind_find_path("x", 0, 0, 32, 1, out, 4), -1);  /* outside the grid */
    EXPECT_EQ(pathfind_find_path("x", -1, 0, 1, 1, out, 4), -1);
    EXPECT_EQ(pathfind_find_path("x", INT_MIN, INT_MAX, 1, 1, out, 4), -1);
}

TEST_F(Pathfinding, RemovedMapsHaveNoGrid) {
    TestMap m("gone", 1, 1);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    EXPECT_EQ(flat(m, 0, 0, 5, 5).size(), 6u);
    pathfind_remove_map(m.id());
    ktest::LogCapture log;
    PathPoint out[8];
    EXPECT_EQ(pathfind_find_path(m.id(), 0, 0, 5, 5, out, 8), -1);
    EXPECT_TRUE(log.contains("pathfinding: no grid for map 'gone'")) << log.text();
    EXPECT_EQ(pathfind_find_slot("gone"), nullptr);
}

TEST_F(Pathfinding, UpdateChunkFollowsRevisionsAndKeepsTheCacheOtherwise) {
    TestMap m("edit", 2, 1);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    EXPECT_EQ(flat(m, 30, 5, 34, 5).size(), 5u);
    EXPECT_EQ(searches(), 1u);

    /* Unchanged revision: nothing happens, the cached path still answers. */
    m.block(32, 5);
    pathfind_update_chunk(m.id(), m.gm, 1, 0);
    EXPECT_EQ(walkable(m, 32, 5), 1);
    EXPECT_EQ(flat(m, 30, 5, 34, 5).size(), 5u);
    EXPECT_EQ(hits(), 1u);

    /* A new revision: the chunk's cells follow it and the map's cached paths are dropped. */
    m.slot(1, 0)->revision = 2;
    m.set_height(40, 5, 1);
    pathfind_update_chunk(m.id(), m.gm, 1, 0);
    EXPECT_EQ(walkable(m, 32, 5), 0);
    EXPECT_EQ(m.slot(1, 0)->grid_revision, 2);
    EXPECT_EQ(cost(m, 41, 5), 1125);
    const std::vector<PathPoint> around = flat(m, 30, 5, 34, 5);
    EXPECT_EQ(searches(), 2u);
    EXPECT_EQ(around.size(), 5u); /* still five tiles, one of them beside the new wall */

    /* A cell whose heights flattened again gets its normal cost back. */
    m.slot(1, 0)->revision = 3;
    m.set_height(40, 5, 0);
    pathfind_update_chunk(m.id(), m.gm, 1, 0);
    EXPECT_EQ(cost(m, 41, 5), 1000);

    /* An unloaded chunk closes at once; chunks outside the grid change nothing. */
    m.slot(1, 0)->loaded = 0;
    pathfind_update_chunk(m.id(), m.gm, 1, 0);
    EXPECT_EQ(walkable(m, 33, 0), 0);
    pathfind_update_chunk(m.id(), m.gm, 2, 0);
    pathfind_update_chunk(m.id(), m.gm, -1, 0);
    EXPECT_EQ(walkable(m, 3, 0), 1);
}

TEST_F(Pathfinding, UpdateChunkWithoutAGridStartsOneInTheMapsOwnSlot) {
    TestMap fresh("fresh", 2, 2);
    ktest::LogCapture log(LOG_INFO);
    pathfind_update_chunk(fresh.id(), fresh.gm, 1, 1);
    EXPECT_TRUE(log.contains("pathfinding: allocated 64x64 grid for map 'fresh' (incremental)")) << log.text();
    EXPECT_EQ(walkable(fresh, 40, 40), 1);
    EXPECT_EQ(walkable(fresh, 5, 5), 0); /* chunks not updated yet stay closed */

    /* A map whose build failed keeps a slot without a grid; updates reuse that slot. */
    TestMap far("far", 1, 1, INT_MAX / MAP_CHUNK_SIZE + 1, 0); /* its tiles would pass INT_MAX */
    EXPECT_EQ(pathfind_init(far.id(), far.gm), 0);
    ASSERT_NE(pathfind_find_slot("far"), nullptr);
    EXPECT_EQ(pathfind_find_slot("far")->grid, nullptr);
    far.gm->meta.origin_cx = 3;
    for (int i = 0; i < 5; ++i) pathfind_update_chunk(far.id(), far.gm, 3, 0);
    ASSERT_NE(grid_of(far), nullptr);
    std::vector<std::unique_ptr<TestMap>> others;
    for (int i = 0; i < PATHFIND_MAX_MAPS - 2; ++i) {
        others.push_back(std::make_unique<TestMap>("o" + std::to_string(i), 1, 1));
        EXPECT_EQ(pathfind_init(others.back()->id(), others.back()->gm), 1) << i;
    }
}

TEST_F(Pathfinding, RebuildDropsTheMapsCachedPathsOnly) {
    TestMap a("a", 1, 1), b("b", 1, 1);
    ASSERT_EQ(pathfind_init(a.id(), a.gm), 1);
    ASSERT_EQ(pathfind_init(b.id(), b.gm), 1);
    flat(a, 0, 0, 9, 9);
    flat(b, 0, 0, 9, 9);
    pathfind_rebuild(a.id(), a.gm);
    flat(a, 0, 0, 9, 9);
    flat(b, 0, 0, 9, 9);
    EXPECT_EQ(searches(), 3u);
    EXPECT_EQ(hits(), 1u);
    TestMap c("c", 1, 1);
    pathfind_rebuild(c.id(), c.gm); /* unknown: initialised */
    EXPECT_NE(grid_of(c), nullptr);
}

/* ------------------------------------------------------------------------------------------ */
/* Flat search and its cache */

TEST_F(Pathfinding, EqualEndsGiveTheTileWithoutASearch) {
    TestMap m("same", 1, 1, 2, -1);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    const std::vector<PathPoint> p = flat(m, 7, 8, 7, 8, 1);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].x, 64 + 7);
    EXPECT_EQ(p[0].y, -32 + 8);
    EXPECT_EQ(searches(), 0u);
    EXPECT_EQ(hits(), 0u);
}

TEST_F(Pathfinding, CachedPathsAnswerForFiveHundredMillisecondsOfTheSharedClock) {
    TestMap m("cache", 2, 1);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    time_override_set(50.0);
    const std::vector<PathPoint> first = flat(m, 2, 2, 20, 9);
    time_override_set(50.1);
    const std::vector<PathPoint> again = flat(m, 2, 2, 20, 9);
    EXPECT_EQ(hits(), 1u);
    EXPECT_EQ(searches(), 1u);
    ASSERT_EQ(first.size(), again.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(first[i].x == again[i].x && first[i].y == again[i].y);
    time_override_set(50.5); /* 500 ms after the search: still answers */
    flat(m, 2, 2, 20, 9);
    EXPECT_EQ(hits(), 2u);
    time_override_set(50.6);
    flat(m, 2, 2, 20, 9);
    EXPECT_EQ(searches(), 2u);
    EXPECT_EQ(hits(), 2u);
    flat(m, 20, 9, 2, 2); /* another query */
    EXPECT_EQ(searches(), 3u);
}

/* A path cut to a small max is kept as cut: it answers that max again, never a larger one. */
TEST_F(Pathfinding, ACutPathAnswersOnlyTheMaxItWasCutTo) {
    TestMap m("cut", 2, 1);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    const std::vector<PathPoint> ten = flat(m, 0, 0, 39, 0, 10);
    ASSERT_EQ(ten.size(), 10u);
    EXPECT_EQ(ten[9].x, 9);
    EXPECT_EQ(flat(m, 0, 0, 39, 0, 10).size(), 10u);
    EXPECT_EQ(hits(), 1u);
    const std::vector<PathPoint> whole = flat(m, 0, 0, 39, 0, 64);
    EXPECT_EQ(whole.size(), 40u);
    EXPECT_EQ(whole.back().x, 39);
    EXPECT_EQ(hits(), 1u);
    EXPECT_EQ(searches(), 2u);
    /* A whole path answers any max it fits in; a smaller max searches again and cuts. */
    EXPECT_EQ(flat(m, 0, 0, 39, 0, 40).size(), 40u);
    EXPECT_EQ(flat(m, 0, 0, 39, 0, 100).size(), 40u);
    EXPECT_EQ(hits(), 3u);
    EXPECT_EQ(flat(m, 0, 0, 39, 0, 5).size(), 5u);
    EXPECT_EQ(searches(), 3u);
    /* Paths longer than a cache entry are not kept. */
    TestMap big("big", 6, 1);
    ASSERT_EQ(pathfind_init(big.id(), big.gm), 1);
    EXPECT_EQ(flat(big, 0, 0, 150, 0, 1000).size(), 151u);
    EXPECT_EQ(flat(big, 0, 0, 150, 0, 1000).size(), 151u);
    EXPECT_EQ(searches(), 5u);
}

/* The cost of each returned path is the optimum of python3's Dijkstra on the exported grid, with
   the engine's step costs and its search window; no path exactly when Dijkstra finds none. */
TEST_F(Pathfinding, FlatPathCostsAreTheOptimumOfPythonDijkstra) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    std::mt19937 rng(77);
    TestMap m("dij", 10, 2);
    for (int y = 0; y < m.height(); ++y)
        for (int x = 0; x < m.width(); ++x) {
            const unsigned r = rng() % 100;
            if (r < 18) m.block(x, y);
            /* Terraces: a band of one-level steps and some two-level cliffs. */
            const int h = ((x / 7) % 3 == 0 ? 1 : 0) + (r >= 95 ? 2 : 0);
            if (h) m.set_height(x, y, h);
        }
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    const ASTAR_GRID *g = grid_of(m);
    std::ostringstream file;
    file << g->width << ' ' << g->height << '\n';
    for (int y = 0; y < g->height; ++y) {
        for (int x = 0; x < g->width; ++x) file << (g->walkable[x + g->width * y] ? '1' : '0');
        file << '\n';
    }
    for (int y = 0; y < g->height; ++y) {
        for (int x = 0; x < g->width; ++x) file << g->cost[x + g->width * y] << ' ';
        file << '\n';
    }
    struct Query {
        int x0, y0, x1, y1;
    };
    std::vector<Query> queries;
    for (int i = 0; i < 60; ++i) {
        const int x0 = static_cast<int>(rng() % 320), y0 = static_cast<int>(rng() % 64);
        const int span = i % 3 == 0 ? 300 : 40;
        const int x1 = std::clamp(x0 + static_cast<int>(rng() % (2 * span + 1)) - span, 0, 319);
        queries.push_back({x0, y0, x1, static_cast<int>(rng() % 64)});
    }
    file << queries.size() << '\n';
    for (const Query &q : queries) file << q.x0 << ' ' << q.y0 << ' ' << q.x1 << ' ' << q.y1 << '\n';
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("grid.txt"), file.str());
    std::string answer;
    ASSERT_EQ(ktest::run_command("python3 '" + ktest::test_dir() + "/shared/data/grid_dijkstra.py' '" +
                                     tmp.file("grid.txt") + "'",
                                 &answer),
              0);
    std::istringstream in(answer);
    int found = 0, none = 0;
    for (const Query &q : queries) {
        long long want = 0;
        ASSERT_TRUE(in >> want);
        SCOPED_TRACE(std::to_string(q.x0) + "," + std::to_string(q.y0) + " -> " + std::to_string(q.x1) + "," +
                     std::to_string(q.y1));
        const std::vector<PathPoint> p = flat(m, q.x0, q.y0, q.x1, q.y1, 4096);
        if (want < 0) {
            EXPECT_TRUE(p.empty());
            ++none;
            continue;
        }
        ASSERT_FALSE(p.empty());
        ++found;
        long long total = 0;
        for (size_t i = 1; i < p.size(); ++i) {
            const int ax = p[i - 1].x, ay = p[i - 1].y, bx = p[i].x, by = p[i].y;
            ASSERT_LE(std::abs(ax - bx), 1);
            ASSERT_LE(std::abs(ay - by), 1);
            ASSERT_TRUE(walkable(m, bx, by));
            const long long mean = (cost(m, ax, ay) + cost(m, bx, by)) / 2;
            total += ax != bx && ay != by ? mean * 1414 / 1000 : mean;
        }
        EXPECT_EQ(total, want);
        EXPECT_EQ(p.front().x, q.x0);
        EXPECT_EQ(p.back().y, q.y1);
    }
    EXPECT_GT(found, 20);
    EXPECT_GT(none, 2);
}

/* ------------------------------------------------------------------------------------------ */
/* Level-aware search */

std::vector<PathPoint> levels(const TestMap &m, int x0, int y0, float z0, int x1, int y1, float z1, int max = 4096) {
    std::vector<PathPoint> out(static_cast<size_t>(std::max(max, 1)));
    const int n = pathfind_find_path_z(m.id(), m.wx(x0), m.wy(y0), z0, m.wx(x1), m.wy(y1), z1, out.data(), max);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

std::string tiles(const std::vector<PathPoint> &p) {
    std::string s;
    for (const PathPoint &t : p) s += "(" + std::to_string(t.x) + "," + std::to_string(t.y) + ")";
    return s;
}

TEST_F(Pathfinding, LevelSearchNeedsAGridAndOpenEnds) {
    TestMap m("lv", 1, 1);
    PathPoint out[4];
    ktest::LogCapture log;
    EXPECT_EQ(pathfind_find_path_z("lv", 0, 0, 0, 3, 3, 0, out, 4), -1);
    EXPECT_TRUE(log.contains("pathfinding_z: no grid/map for 'lv'")) << log.text();
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    EXPECT_EQ(pathfind_find_path_z("lv", 0, 0, 0, 3, 3, 0, NULL, 4), -1);
    EXPECT_EQ(pathfind_find_path_z("lv", 0, 0, 0, 3, 3, 0, out, 0), -1);
    EXPECT_EQ(pathfind_find_path_z(NULL, 0, 0, 0, 3, 3, 0, out, 4), -1);
    EXPECT_EQ(pathfind_find_path_z("lv", 0, 0, 0, 32, 3, 0, out, 4), -1);
    m.block(3, 3);
    EXPECT_EQ(pathfind_find_path_z("lv", 0, 0, 0, 3, 3, 0, out, 4), -1);
    EXPECT_EQ(pathfind_find_path_z("lv", 3, 3, 0, 0, 0, 0, out, 4), -1);
}

TEST_F(Pathfinding, LevelSearchEqualEndsAnswerBeforeAnyAllocation) {
    TestMap m("eq", 2, 2);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    ASSERT_EQ(levels(m, 0, 0, 0, 3, 0, 0).size(), 4u);
    const int nodes = pathfind_last_node_count();
    EXPECT_EQ(nodes, 64 * 64 * 2); /* the margin covers the whole 64 x 64 grid */
    const std::vector<PathPoint> p = levels(m, 9, 9, 0, 9, 9, 5);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].x, 9);
    EXPECT_EQ(pathfind_last_node_count(), nodes);
}

TEST_F(Pathfinding, ClimbsOfOneLevelDropsOfAnyAndHeadroom) {
    TestMap m("steps", 1, 1);
    /* A tower of 3 on (5, 0..6) reached from the ground by a stair from the west. */
    for (int y = 0; y < 7; ++y) m.set_height(5, y, 3);
    m.set_height(2, 3, 1);
    m.set_height(3, 3, 2);
    m.set_height(4, 3, 3);
    for (int y = 0; y < 7; ++y)
        if (y != 3)
            for (int x = 2; x <= 4; ++x) m.block(x, y);
    for (int x = 0; x <= 6; ++x) m.block(x, 7);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    /* Up: only by the stair (a climb of 2 or 3 is never taken). */
    const std::vector<PathPoint> up = levels(m, 0, 3, 0, 5, 0, 3);
    ASSERT_FALSE(up.empty());
    bool stair = false;
    for (const PathPoint &t : up) stair = stair || (t.x == 3 && t.y == 3);
    EXPECT_TRUE(stair) << tiles(up);
    /* Remove the stair's middle: the tower cannot be climbed. */
    m.block(3, 3);
    EXPECT_TRUE(levels(m, 0, 3, 0, 5, 0, 3).empty());
    /* Down: a drop of 3 to the east ground is allowed. */
    EXPECT_FALSE(levels(m, 5, 0, 3, 8, 0, 0).empty());
}

TEST_F(Pathfinding, AnUpperSpanOneLevelAboveTheLowerLeavesOnlyTheUpperFloor) {
    TestMap m("bridge", 1, 1);
    /* (3, 0): spans [0, 1] and [2, 4]: a body on the lower floor 1 would have one level of room.
       From the west at height 4 the upper floor is entered; from ground height 1 nothing is. */
    m.set_spans(3, 0, {{0, 1, -1, -1}, {2, 4, -1, -1}});
    m.set_height(2, 0, 4);
    for (int x = 0; x <= 6; ++x)
        if (x != 3) m.block(x, 1);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    EXPECT_EQ(levels(m, 2, 0, 4, 3, 0, 4).size(), 2u);
    EXPECT_TRUE(levels(m, 3, 2, 0, 3, 0, 1).empty()); /* the goal's lower floor has no headroom */
}

TEST_F(Pathfinding, AGoalFloorFarFromTheAskedHeightIsNoGoal) {
    TestMap m("far_goal", 1, 1);
    m.set_height(6, 6, 1);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    EXPECT_TRUE(levels(m, 0, 0, 0, 6, 6, 1000.0f).empty());
    EXPECT_FALSE(levels(m, 0, 0, 0, 6, 6, 999.5f).empty()); /* 998.5 away: still that floor */
    EXPECT_TRUE(levels(m, 0, 0, 0, 6, 6, -998.0f).empty());
    EXPECT_FALSE(levels(m, 0, 0, 0, 6, 5, 1e30f).empty()); /* a tile without spans is always ground */
}

/* A hand-made tile whose two floors lie one level apart: the search changes floors in place,
   and the path lists that tile once. */
TEST_F(Pathfinding, AFloorChangeInsideATileListsTheTileOnce) {
    TestMap m("inplace", 1, 1);
    Chunk *c = m.chunk_at(1, 0);
    c->segments[m.tile(1, 0)] = ISO_TILE_SEGMENTS{2, {{0, 2, -1, -1}, {0, 3, -1, -1}}};
    m.set_height(2, 0, 4);
    for (int x = 0; x <= 3; ++x) m.block(x, 1);
    m.block(0, 0);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    const std::vector<PathPoint> p = levels(m, 1, 0, 2.0f, 2, 0, 4.0f);
    EXPECT_EQ(tiles(p), "(1,0)(2,0)");
}

TEST_F(Pathfinding, DiagonalsNeverCutACorner) {
    TestMap m("corner", 1, 1);
    m.block(2, 1);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    EXPECT_EQ(tiles(levels(m, 1, 1, 0, 2, 0, 0)), "(1,1)(1,0)(2,0)");
    /* A side tile that is open but too high for a body at the current floor blocks the same way. */
    TestMap h("high_side", 1, 1);
    h.set_height(2, 1, 3);
    ASSERT_EQ(pathfind_init(h.id(), h.gm), 1);
    EXPECT_EQ(tiles(levels(h, 1, 1, 0, 2, 0, 0)), "(1,1)(1,0)(2,0)");
    TestMap open("open", 1, 1);
    ASSERT_EQ(pathfind_init(open.id(), open.gm), 1);
    EXPECT_EQ(tiles(levels(open, 1, 1, 0, 2, 0, 0)), "(1,1)(2,0)");
}

TEST_F(Pathfinding, TheMarginBoundsTheSearchWindow) {
    TestMap m("detour", 2, 2);
    /* A wall across x = 20 with one gap at y = 40: a detour 30 tiles off the two ends' rows. */
    for (int y = 0; y < 64; ++y)
        if (y != 40) m.block(20, y);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    pathfind_set_search_margin(5);
    EXPECT_TRUE(levels(m, 15, 5, 0, 25, 5, 0).empty());
    EXPECT_EQ(pathfind_last_node_count(), (10 + 11) * 11 * 2);
    pathfind_set_search_margin(0);
    EXPECT_FALSE(levels(m, 15, 5, 0, 25, 5, 0).empty());
    EXPECT_EQ(pathfind_last_node_count(), 64 * 64 * 2);
    pathfind_set_search_margin(-7);
    EXPECT_FALSE(levels(m, 15, 5, 0, 25, 5, 0).empty());
    pathfind_set_search_margin(40);
    EXPECT_FALSE(levels(m, 15, 5, 0, 25, 5, 0).empty());
}

/* Heights far apart: costs and estimates are held at the int limit instead of wrapping. */
TEST_F(Pathfinding, HugeHeightsGiveAPathNotAWrappedCost) {
    TestMap m("cliff", 1, 1);
    m.set_height(0, 0, 2000000000);
    m.set_height(4, 4, 2000000000);
    ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
    EXPECT_EQ(levels(m, 0, 0, 2e9f, 1, 0, 0).size(), 2u);
    EXPECT_FALSE(levels(m, 0, 0, 2e9f, 8, 8, 0).empty());
    EXPECT_TRUE(levels(m, 1, 1, 0, 4, 4, 2e9f).empty()); /* no way up */
}

TEST_F(Pathfinding, WindowsOfMoreNodesThanAnIntHoldsAreRefused) {
    EXPECT_EQ(pathfind_window_node_count(32767, 32767), 2147352578LL);
    EXPECT_EQ(pathfind_window_node_count(32768, 32768), -1);
    EXPECT_EQ(pathfind_window_node_count(INT_MAX, INT_MAX), -1);
    EXPECT_EQ(pathfind_window_node_count(1, 1), 2);
}

/* Random worlds of 64 x 64 tiles with stairs, cliffs, bridges and an unloaded chunk: whether a
   path exists agrees with python3's breadth-first search over (tile, floor) nodes, and every path
   found keeps the movement rules there. Costs are not compared: the search's estimate can
   overshoot, so its paths need not be the cheapest. */
TEST_F(Pathfinding, LevelPathsAgreeWithPythonSearchOverFloors) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    std::mt19937 rng(99);
    int reach_yes = 0, reach_no = 0;
    for (int world = 0; world < 6; ++world) {
        SCOPED_TRACE("world " + std::to_string(world));
        TestMap m("rand" + std::to_string(world), 2, 2, -1, 1);
        if (world % 2) m.unload(1, 1);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                if (!m.chunk_at(x, y)) continue;
                const unsigned r = rng() % 100;
                if (r < 12) m.block(x, y);
                const int base = ((x / 5) + (y / 7)) % 4; /* terraces one level apart */
                if (r >= 12 && r < 80) {
                    if (base) m.set_height(x, y, base);
                } else if (r >= 80 && r < 92) {
                    m.set_height(x, y, base + 2 + static_cast<int>(rng() % 3));
                } else if (r >= 92) {
                    const int low = 1 + static_cast<int>(rng() % 2), gap = 1 + static_cast<int>(rng() % 3);
                    m.set_spans(x, y, {{0, low, -1, -1}, {low + gap, low + gap + 1 + static_cast<int>(rng() % 2), -1, -1}});
                }
            }
        ASSERT_EQ(pathfind_init(m.id(), m.gm), 1);
        std::ostringstream file;
        file << 64 << ' ' << 64 << '\n';
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const Chunk *c = m.chunk_at(x, y);
                const bool blocked = !c || c->collision[m.tile(x, y)] != 0;
                const ISO_TILE_SEGMENTS *s = c ? &c->segments[m.tile(x, y)] : NULL;
                const int n = s ? s->count : 0;
                file << (blocked ? 1 : 0) << ' ' << n;
                for (int k = 0; k < 2; ++k)
                    file << ' ' << (k < n ? s->spans[k].bottom : 0) << ' ' << (k < n ? s->spans[k].top : 0);
                file << '\n';
            }
        const int queries = 40;
        file << queries << '\n';
        std::vector<int> results;
        for (int q = 0; q < queries; ++q) {
            const int x0 = static_cast<int>(rng() % 64), y0 = static_cast<int>(rng() % 64);
            const int x1 = std::clamp(x0 + static_cast<int>(rng() % 41) - 20, 0, 63);
            const int y1 = std::clamp(y0 + static_cast<int>(rng() % 41) - 20, 0, 63);
            const int margins[] = {0, 3, 10, 128};
            const int margin = margins[rng() % 4];
            pathfind_set_search_margin(margin);
            auto floor_near = [&](int x, int y) {
                const Chunk *c = m.chunk_at(x, y);
                if (!c) return 0.0f;
                const ISO_TILE_SEGMENTS &s = c->segments[m.tile(x, y)];
                if (s.count == 0) return static_cast<float>(rng() % 2) * 0.5f;
                return static_cast<float>(s.spans[rng() % static_cast<unsigned>(s.count)].top) +
                       static_cast<float>(rng() % 3) * 0.5f - 0.5f;
            };
            const float z0 = floor_near(x0, y0), z1 = floor_near(x1, y1);
            const std::vector<PathPoint> p = levels(m, x0, y0, z0, x1, y1, z1);
            const int result = p.empty() ? -1 : static_cast<int>(p.size());
            results.push_back(result);
            file << x0 << ' ' << y0 << ' ' << z0 << ' ' << x1 << ' ' << y1 << ' ' << z1 << ' ' << margin << ' '
                 << result << '\n';
            for (const PathPoint &t : p) file << t.x - m.wx(0) << ' ' << t.y - m.wy(0) << '\n';
        }
        ktest::TempDir tmp;
        ktest::write_file(tmp.file("levels.txt"), file.str());
        std::string answer;
        ASSERT_EQ(ktest::run_command("python3 '" + ktest::test_dir() + "/shared/data/level_search.py' '" +
                                         tmp.file("levels.txt") + "'",
                                     &answer),
                  0);
        std::istringstream in(answer);
        for (int q = 0; q < queries; ++q) {
            int reach = 0, ok = 0;
            ASSERT_TRUE(in >> reach >> ok) << answer;
            EXPECT_EQ(reach == 1, results[static_cast<size_t>(q)] > 0) << "query " << q;
            EXPECT_EQ(ok, 1) << "query " << q;
            (reach ? reach_yes : reach_no)++;
        }
    }
    EXPECT_GT(reach_yes, 40);
    EXPECT_GT(reach_no, 20);
}

}  // namespace
