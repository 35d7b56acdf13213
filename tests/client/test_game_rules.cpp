/* The world's small rules: the first chunks round the spawn, the tile-interaction fields, and the
   world-loading overlay's states on a fake clock. Geometry is checked against a python3
   rendition. */
#include <gtest/gtest.h>

#include <sstream>

#include "game_rules.h"
#include "k_test_support.h"
#include "server_messages.h"

namespace {

std::vector<std::string> python_answers(const std::string &input) {
    std::vector<std::string> lines;
    std::istringstream in(ktest::run_python_script("client/data/world_rules_ref.py", "", input));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

MapMeta grid(int ox, int oy, int w, int h) {
    MapMeta m = {};
    m.origin_cx = ox, m.origin_cy = oy, m.chunk_grid_w = w, m.chunk_grid_h = h;
    return m;
}

TEST(WorldRules, FirstChunksAtCornerEdgeAndInsideMatchPython) {
    struct Case {
        int ox, oy, w, h, cx, cy;
        size_t want;
    };
    const Case cases[] = {
        {0, 0, 2, 2, 0, 0, 4},    /* corner */
        {0, 0, 4, 4, 2, 0, 6},    /* top edge */
        {0, 0, 4, 4, 0, 2, 6},    /* left edge */
        {0, 0, 4, 4, 1, 1, 9},    /* inside */
        {-3, -2, 5, 5, -3, 2, 4}, /* negative origin, lower-left corner */
        {0, 0, 1, 1, 0, 0, 1},    /* a one-chunk map */
    };
    std::string input;
    for (const Case &c : cases)
        input += "chunks " + std::to_string(c.ox) + " " + std::to_string(c.oy) + " " + std::to_string(c.w) + " " +
                 std::to_string(c.h) + " " + std::to_string(c.cx) + " " + std::to_string(c.cy) + "\n";
    const std::vector<std::string> want = python_answers(input);
    ASSERT_EQ(want.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const MapMeta m = grid(c.ox, c.oy, c.w, c.h);
        int out[WORLD_FIRST_CHUNKS_MAX][2];
        const int n = world_first_chunks(&m, c.cx, c.cy, out);
        EXPECT_EQ(static_cast<size_t>(n), c.want) << i;
        std::string got;
        for (int k = 0; k < n; ++k) got += (k ? " " : "") + std::to_string(out[k][0]) + " " + std::to_string(out[k][1]);
        EXPECT_EQ(got, want[i]) << "case " << i;
    }
}

TEST(WorldRules, TileInteractFieldsFloorLikePython) {
    const int tiles[][2] = {{-1, 5}, {70, 5}, {0, 0}, {31, 32}, {-32, -33}, {-33, 64}, {1023, -1024}};
    std::string input;
    for (const auto &t : tiles) input += "interact " + std::to_string(t[0]) + " " + std::to_string(t[1]) + "\n";
    const std::vector<std::string> want = python_answers(input);
    ASSERT_EQ(want.size(), std::size(tiles));
    for (size_t i = 0; i < std::size(tiles); ++i) {
        int f[4];
        tile_interact_fields(tiles[i][0], tiles[i][1], f);
        EXPECT_EQ(std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + " " +
                      std::to_string(f[3]),
                  want[i]);
    }
    int f[4];
    tile_interact_fields(-1, 5, f);
    EXPECT_EQ(f[0], -1);
    EXPECT_EQ(f[3], 5);
}

/* The overlay over a sequence of frames, each a view and a time. */
class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        loading_overlay_set_clock([] { return 10.0; });
        world_change_count = 0;
        loading_overlay_begin("Entering world...", 1);
        view_ = OverlayView{};
        view_.has_local = 1;
        view_.area_total = 4;
        view_.settle_ms = 500;
        view_.timeout_sec = 8;
    }
    void TearDown() override { loading_overlay_set_clock(nullptr); }
    int step(double now) { return loading_overlay_step(&g_loading_overlay, &view_, now); }
    OverlayView view_;
};

TEST_F(Overlay, SettlesOnceTheInGridChunksAreLoadedAndQuiet) {
    EXPECT_EQ(step(10.1), OVERLAY_SHOWN) << "the player's chunk has not arrived";
    view_.chunk_loaded = 1;
    view_.area_loaded = 3;
    EXPECT_EQ(step(10.2), OVERLAY_SHOWN) << "one in-grid neighbour missing";
    view_.area_loaded = 4; /* all four of a corner spawn: not nine */
    EXPECT_EQ(step(10.3), OVERLAY_SHOWN) << "quiet starts now";
    EXPECT_EQ(step(10.7), OVERLAY_SHOWN);
    view_.world_changes = 1;
    EXPECT_EQ(step(10.75), OVERLAY_SHOWN) << "a change restarts the wait";
    EXPECT_EQ(step(11.0), OVERLAY_SHOWN);
    EXPECT_EQ(step(11.3), OVERLAY_READY);
    EXPECT_EQ(g_loading_overlay.active, 0);
}

TEST_F(Overlay, FetchesInFlightHoldItUntilTheTimeOutCountedFromItsStart) {
    view_.chunk_loaded = 1;
    view_.area_loaded = 4;
    view_.fetch_pending = 2;
    EXPECT_EQ(step(11.0), OVERLAY_SHOWN);
    ktest::LogCapture log;
    EXPECT_EQ(step(17.9), OVERLAY_SHOWN);
    EXPECT_EQ(step(18.0), OVERLAY_READY) << "eight seconds after the overlay began";
    EXPECT_TRUE(log.contains("world ready: timed out after 8.0 s"));
    EXPECT_TRUE(log.contains("2 asset fetch(es) in flight"));
    EXPECT_TRUE(log.contains("world ready 7.0 s after the player's chunk arrived ('Entering world...')")) << log.text();
}

TEST_F(Overlay, AChunkThatNeverComesEndsAtTheOverlaysOwnDeadline) {
    ktest::LogCapture log;
    EXPECT_EQ(step(17.9), OVERLAY_SHOWN);
    EXPECT_EQ(step(18.0), OVERLAY_READY) << "begun at 10 s, eight seconds";
    EXPECT_TRUE(log.contains("timed out"));
    EXPECT_FALSE(log.contains("after the player's chunk arrived")) << "no chunk ever arrived";
}

TEST_F(Overlay, WalkingIntoAMissingChunkBeginsLoadingAreaWithoutSettle) {
    view_.chunk_loaded = 1;
    g_loading_overlay.active = 0;
    EXPECT_EQ(step(20.0), OVERLAY_IDLE);
    view_.chunk_loaded = 0;
    EXPECT_EQ(step(21.0), OVERLAY_BEGUN);
    EXPECT_STREQ(g_loading_overlay.text, "Loading area...");
    view_.area_loaded = 0; /* the neighbours are not waited for */
    view_.chunk_loaded = 1;
    EXPECT_EQ(step(21.5), OVERLAY_READY);
}

}  // namespace
