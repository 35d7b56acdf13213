/*
 * Checks the conversions between tiles and screen points, and the picking of the tile or wall
 * under a point. A Scene holds the columns and spans; pick() hands it to iso_pick as the user
 * pointer, and iso_pick asks for heights and segments through the two callbacks. Expected answers
 * come from geometry worked out by hand, from the plain ground conversion on a flat map, or, in
 * the last test, from a Python painter given the same scene and camera. Renderer projection tests
 * run in a fixture of their own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "iso_pick.h"
#include "k_test_support.h"
#include "map_renderer_test_util.h"

namespace {

// Half the width and half the height of a tile's diamond at zoom 1. The tests also take kHh as the
// rise of one level, so level 6 lifts a top by 99 pixels.
constexpr float kHw = 33.0f, kHh = 16.5f;

/* A scene of plain columns and spans, answering the two callbacks. */
struct Scene {
    // Top level of a solid column by tile; a tile not listed is ground at 0.
    std::map<std::pair<int, int>, int> heights;
    // Bottom and top levels of each span, lowest span first. A listed tile needs at least one
    // span, because height() reads the last one without checking.
    std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> spans;
    int height(int x, int y) const {
        // Spans win over a plain height, and the highest top is the answer: {{0, 1}, {3, 4}} gives
        // 4.
        if (auto s = spans.find({x, y}); s != spans.end()) return s->second.back().second;
        auto h = heights.find({x, y});
        return h == heights.end() ? 0 : h->second;
    }
};

int scene_height(int tx, int ty, void *user) { return static_cast<const Scene *>(user)->height(tx, ty); }

// Returns 0 and leaves out untouched for a tile without spans, which is then described by its
// height alone.
int scene_segments(int tx, int ty, PickSegments *out, void *user) {
    const Scene *s = static_cast<const Scene *>(user);
    auto it = s->spans.find({tx, ty});
    if (it == s->spans.end()) return 0;
    out->count = (int)it->second.size();
    // At most two spans are copied, so scenes must keep to two per tile.
    for (int i = 0; i < out->count && i < 2; ++i) {
        out->bottom[i] = it->second[i].first;
        out->top[i] = it->second[i].second;
    }
    return 1;
}

IsoPickResult pick(const Scene &s, float sx, float sy, float camx = 0, float camy = 0, float zoom = 1.0f, int mode = 0) {
    IsoPickResult r;
    // The cast only satisfies the void pointer; both callbacks turn it back into a const Scene and
    // change nothing.
    iso_pick(&r, sx, sy, camx, camy, zoom, kHw, kHh, 66, 34, 16, mode, scene_height, const_cast<Scene *>(&s),
             scene_segments);
    return r;
}

/* ------------------------------------------------------------------------------------------ */

TEST(IsoProjection, ConversionsAndTheirInverse) {
    float sx, sy;
    // The top corner of tile (0, 0) is at (66, 0) and its centre 16.5 lower. Zoom 2 doubles (66,
    // 16.5) to (132, 33), which is why the inverse below gives 0.5 and 0.5.
    iso_tile_to_screen_i(0, 0, 0, 0, 2.0f, kHw, kHh, &sx, &sy);
    EXPECT_FLOAT_EQ(sx, 132.0f);
    EXPECT_FLOAT_EQ(sy, 33.0f);
    float tx, ty;
    iso_screen_to_tile(132.0f, 33.0f, 0, 0, 2.0f, kHw, kHh, &tx, &ty);
    EXPECT_FLOAT_EQ(tx, 0.5f);
    EXPECT_FLOAT_EQ(ty, 0.5f);
    int ix, iy;
    iso_screen_to_tile_i(132.0f, 33.0f, 0, 0, 2.0f, kHw, kHh, &ix, &iy);
    EXPECT_EQ(ix, 0);
    EXPECT_EQ(iy, 0);
    /* Round trips through the camera and negative tiles. */
    for (auto [x, y] : std::vector<std::pair<int, int>>{{-7, 3}, {12, -40}, {5, 5}}) {
        iso_tile_to_screen_i(x, y, -150.0f, 77.0f, 0.5f, kHw, kHh, &sx, &sy);
        // The centre of column -7 is at -6.5, so the inverse must round down; cutting towards zero
        // would give -6.
        iso_screen_to_tile_i(sx, sy, -150.0f, 77.0f, 0.5f, kHw, kHh, &ix, &iy);
        EXPECT_EQ(ix, x);
        EXPECT_EQ(iy, y);
    }
    // World coordinates name a corner, not a centre. Level 3 lifts the point by as much as x + y =
    // 3 lowers it, so only the camera's -5 remains in y.
    iso_world_to_screen(2.0f, 1.0f, 3.0f, kHw, kHh, 2.0f, 10.0f, -5.0f, &sx, &sy);
    EXPECT_FLOAT_EQ(sx, (33.0f + 66.0f) * 2 + 10);
    EXPECT_FLOAT_EQ(sy, (3 * 16.5f - 3 * 16.5f) * 2 - 5);
}

class Projection : public rtest::RendererTest {};

TEST_F(Projection, RendererProjectionBeforeAndAfterAMap) {
    float hw = 33.0f, hh = 16.5f;
    // Without a map the call returns false and leaves the arguments alone, while the conversion
    // below still works with halves of 33 and 16.5.
    EXPECT_FALSE(map_renderer_get_projection(&hw, &hh));
    EXPECT_EQ(hw, 33.0f);
    EXPECT_EQ(hh, 16.5f);
    float x, y;
    map_renderer_tile_to_pixel(1.0f, 0.0f, 2.0f, &x, &y);
    EXPECT_FLOAT_EQ(x, 99.0f);
    EXPECT_FLOAT_EQ(y, 16.5f - 33.0f);
    MapMeta meta = rtest::wide_meta();
    meta.projection = MAP_PROJ_MILITARY;
    meta.ground_count = 0;
    map_renderer_set_meta(&meta);
    ASSERT_TRUE(map_renderer_get_projection(&hw, &hh));
    EXPECT_FLOAT_EQ(hw, 33.0f);
    EXPECT_NEAR(hh, 33.0f, 1e-4);
    // Here both halves are 33 and a level rises 33 too: x is 66 - 33, and y is 33 for the tile
    // less 33 for the level.
    map_renderer_tile_to_pixel(0.0f, 1.0f, 1.0f, &x, &y);
    EXPECT_FLOAT_EQ(x, 33.0f);
    EXPECT_NEAR(y, 0.0f, 1e-4);
}

TEST(IsoPointInQuad, EitherWindingAndTheEdges) {
    EXPECT_TRUE(iso_point_in_quad(5, 5, 0, 0, 10, 0, 10, 10, 0, 10));
    // The same square with its corners in the opposite order.
    EXPECT_TRUE(iso_point_in_quad(5, 5, 0, 10, 10, 10, 10, 0, 0, 0));
    EXPECT_TRUE(iso_point_in_quad(10, 5, 0, 0, 10, 0, 10, 10, 0, 10));
    EXPECT_FALSE(iso_point_in_quad(10.5f, 5, 0, 0, 10, 0, 10, 10, 0, 10));
    // Every ordered comparison with NaN is false, so a check that merely looks for a point outside
    // an edge would let this one in.
    EXPECT_FALSE(iso_point_in_quad(NAN, 5, 0, 0, 10, 0, 10, 10, 0, 10));
}

TEST(IsoPick, FlatMapGivesTheGroundTileUnderThePoint) {
    Scene flat;
    for (auto [sx, sy] : std::vector<std::pair<float, float>>{{100, 40}, {-300, 900}, {66.1f, 0.2f}}) {
        const IsoPickResult r = pick(flat, sx, sy, -20, 30);
        int gx, gy;
        // With nothing raised no tile can cover another, so the plain inverse is the right answer
        // for the pick.
        iso_screen_to_tile_i(sx, sy, -20, 30, 1.0f, kHw, kHh, &gx, &gy);
        EXPECT_EQ(r.hit, 1);
        EXPECT_EQ(r.tile_x, gx);
        EXPECT_EQ(r.tile_y, gy);
        EXPECT_EQ(r.height, 0);
        EXPECT_EQ(r.segment, 0);
        EXPECT_EQ(r.wall_hit, 0);
    }
}

TEST(IsoPick, ModeOneReportsRaisedNeighbours) {
    Scene s;
    s.heights[{3, 2}] = 1;
    float sx, sy;
    iso_tile_to_screen_i(2, 2, 0, 0, 1.0f, kHw, kHh, &sx, &sy);
    IsoPickResult r = pick(s, sx, sy, 0, 0, 1.0f, 1);
    EXPECT_EQ(r.hit, 1);
    EXPECT_EQ(r.tile_x, 2);
    EXPECT_EQ(r.tile_y, 2);
    EXPECT_EQ(r.raised_nearby, 1);
    // Tile (4, 2) also touches the raised (3, 2), but that one lies behind it, towards smaller x.
    // The raised tile counted above was in front of (2, 2).
    iso_tile_to_screen_i(4, 2, 0, 0, 1.0f, kHw, kHh, &sx, &sy);
    EXPECT_EQ(pick(s, sx, sy, 0, 0, 1.0f, 1).raised_nearby, 0);
    EXPECT_EQ(pick(s, sx, sy).raised_nearby, 0);
}

TEST(IsoPick, TallColumnRightFaceAndTheDeckOfAnUpperSpan) {
    Scene s;
    s.heights[{2, 2}] = 6;
    s.spans[{6, 1}] = {{0, 1}, {3, 4}};
    /* A point on the right face of (2, 2): below its E-S edge at level 6, a few levels down. */
    const float ex = (2 - 2) * kHw + 2 * kHw + kHw, ey = (2 + 2) * kHh - 6 * kHh + kHh;
    IsoPickResult r = pick(s, ex - 8, ey + 4 * kHh);
    // A wall is not a tile hit: the tile stays 0 and the column is named by the wall owner.
    EXPECT_EQ(r.hit, 0);
    EXPECT_EQ(r.wall_hit, 1);
    EXPECT_EQ(r.wall_face, 1);
    EXPECT_EQ(r.wall_owner_x, 2);
    EXPECT_EQ(r.wall_owner_y, 2);
    EXPECT_EQ(r.tile_x, 0);
    /* The deck of the upper span: the centre of its diamond at level 4. */
    float cx, cy;
    iso_tile_to_screen_i(6, 1, 0, 0, 1.0f, kHw, kHh, &cx, &cy);
    r = pick(s, cx, cy - 4 * kHh);
    EXPECT_EQ(r.hit, 1);
    EXPECT_EQ(r.tile_x, 6);
    EXPECT_EQ(r.tile_y, 1);
    EXPECT_EQ(r.height, 4);
    // Segments count from the bottom, so the upper span is 1.
    EXPECT_EQ(r.segment, 1);
    /* The side of the upper span, halfway between its top and bottom. */
    r = pick(s, cx + kHw / 2, cy - 4 * kHh + kHh / 2 + kHh / 2 + 4);
    // The point is 20.5 below the centre of the deck and 16.5 to its right, where the deck's edge
    // is 8.25 down. That leaves it 12.25 down a side 16.5 high, above the gap between the spans.
    EXPECT_EQ(r.wall_hit, 1);
    EXPECT_EQ(r.segment, 1);
}

/* Against a painter's algorithm in Pillow: the id of the face under random pixels. */
TEST(IsoPick, AgreesWithAPillowPainterAwayFromEdges) {
    const std::string python = "/usr/bin/python3";
    // A failed import gives a non-zero exit status, so a machine without the library skips the
    // test instead of failing it.
    if (ktest::run_command(python + " -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "python3-pil is not installed";
    Scene s;
    const int cols[][3] = {{1, 1, 3}, {2, 1, 1}, {4, 0, 5}, {0, 4, 2}, {3, 3, 7}, {4, 3, 2},
                           {5, 5, 4}, {6, 2, 1}, {2, 6, 6}, {7, 7, 3}, {6, 6, 1}};
    for (const auto &c : cols) s.heights[{c[0], c[1]}] = c[2];
    // Some spans start above level 0 and some tiles have a gap between two spans, so the picker
    // must also see beneath and between them.
    s.spans[{5, 1}] = {{0, 1}, {4, 6}};
    s.spans[{1, 5}] = {{2, 4}};
    s.spans[{3, 6}] = {{0, 2}, {5, 7}};
    s.spans[{7, 4}] = {{3, 5}};
    const float camx = 120, camy = 180;
    std::ostringstream json;
    // The camera and zoom written here must match those used by pick() below, whose default zoom
    // is 1; otherwise the two would look at different pictures.
    json << "{\"hw\": " << kHw << ", \"hh\": " << kHh << ", \"camx\": " << camx << ", \"camy\": " << camy
         << ", \"zoom\": 1, \"width\": 560, \"height\": 520, \"max_height\": 16, \"heights\": [";
    bool first = true;
    for (const auto &[k, v] : s.heights) {
        // The comma goes before every element but the first, since JSON allows none after the
        // last.
        json << (first ? "" : ",") << "[" << k.first << "," << k.second << "," << v << "]";
        first = false;
    }
    json << "], \"spans\": [";
    first = true;
    for (const auto &[k, v] : s.spans) {
        json << (first ? "" : ",") << "[" << k.first << "," << k.second << ",[";
        for (size_t i = 0; i < v.size(); ++i) json << (i ? "," : "") << "[" << v[i].first << "," << v[i].second << "]";
        json << "]]";
        first = false;
    }
    json << "]}";
    ktest::TempDir dir;
    ktest::write_file(dir.file("scene.json"), json.str());
    std::string out;
    ASSERT_EQ(ktest::run_command(python + " '" + ktest::test_dir() + "/client/data/pick_painter.py' '" +
                                     dir.file("scene.json") + "' 3000 7",
                                 &out),
              0);
    std::istringstream lines(out);
    // Counts by kind: 0 for anything not named below, 1 top, 2 side, 3 column.
    int checked = 0, by_kind[4] = {0, 0, 0, 0};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        float sx, sy;
        std::string kind;
        int x, y, level, face, segment;
        in >> sx >> sy >> kind >> x >> y >> level >> face >> segment;
        const IsoPickResult r = pick(s, sx, sy, camx, camy);
        // Adds the painter's line to any failure message, which gives the point and the expected
        // face.
        SCOPED_TRACE(line);
        if (kind == "side") {
            ++by_kind[2];
            EXPECT_EQ(r.wall_hit, 1);
            EXPECT_EQ(r.hit, 0);
            EXPECT_EQ(r.wall_owner_x, x);
            EXPECT_EQ(r.wall_owner_y, y);
            EXPECT_EQ(r.wall_face, face);
            EXPECT_EQ(r.segment, segment);
        } else {
            ++by_kind[kind == "top" ? 1 : kind == "column" ? 3 : 0];
            EXPECT_EQ(r.wall_hit, 0);
            EXPECT_EQ(r.hit, 1);
            EXPECT_EQ(r.tile_x, x);
            EXPECT_EQ(r.tile_y, y);
            // A column line expects height 0 whatever level the painter printed.
            EXPECT_EQ(r.height, kind == "column" ? 0 : level);
            EXPECT_EQ(r.segment, segment);
        }
        ++checked;
    }
    // Guards against a short or empty output, with which the loop would pass having compared
    // little or nothing.
    EXPECT_GT(checked, 2000);
    /* Every kind of answer was met. */
    for (int k = 0; k < 4; ++k) EXPECT_GT(by_kind[k], 0) << k;
}

}  // namespace
