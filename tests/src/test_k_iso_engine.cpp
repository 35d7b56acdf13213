/*
 * Checks an isometric tile-map engine: its map record and accessors, height smoothing, projections
 * and picking, terrain-transition bitmaps, and the drawing of walls and outlines. Small helpers
 * build maps and bitmaps, and drawing tests render onto a white canvas whose pixels are compared
 * with coordinates worked out by hand. Refused input is checked twice, by the returned or
 * untouched values and by the condition text found in a captured log. Allegro's target, blender
 * and new-bitmap flags, the engine's two hooks and the C random sequence are shared between tests,
 * so code that changes them has to think of what runs next. Many tests are tables, in which each
 * row gets a fresh map and a trace label.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "k_iso_engine.h"
#include "k_iso_test_util.h"
#include "k_test_support.h"

namespace {

using kiso_test::BitmapPtr;
using kiso_test::logged_check;
using kiso_test::MapPtr;

// Registration happens during static initialisation, so GoogleTest knows the environment before
// the first test runs. GoogleTest takes ownership of the object, and the pointer must not be
// deleted here; the variable exists so that the call has an initialiser to run in.
const ::testing::Environment *const g_allegro = ::testing::AddGlobalTestEnvironment(new kiso_test::AllegroEnvironment);

// A refused size gives a null pointer, which passes through unchecked. Callers that dereference
// the result at once must therefore pass sizes, terrain counts and tile totals that iso_map_new
// accepts.
MapPtr make_map(int w, int h, int terrains = 4, int max_height = 4) {
    return MapPtr(iso_map_new(w, h, terrains, max_height));
}

// Row-major lookup that works for any per-tile int array of the map. On a map 3 wide, (1, 2) is
// entry 1 + 2 * 3 = 7. There is no bounds check, and the reference lets tests write past the
// setters, for instance to store a height above max_height.
int &tile(ISO_MAP *map, int *array, int mx, int my) { return array[mx + my * map->width]; }

// The channels are ints rather than bytes so that expected colours can be computed in braces, as
// in src.r * k / 255, without a narrowing error.
struct Rgba {
    int r, g, b, a;
};
std::ostream &operator<<(std::ostream &os, const Rgba &c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}
// Reads one pixel back as bytes from 0 to 255. Whatever was stored comes back as it is, so a
// premultiplied bitmap yields premultiplied channels and expectations must be written that way.
Rgba pixel(ALLEGRO_BITMAP *bmp, int x, int y) {
    unsigned char r, g, b, a;
    al_unmap_rgba(al_get_pixel(bmp, x, y), &r, &g, &b, &a);
    return {r, g, b, a};
}
/* Software and GL blending may differ by one per channel. */
::testing::AssertionResult colour_near(const Rgba &got, const Rgba &want, int tol = 1) {
    // The tolerance holds for each channel on its own, alpha included: a wanted 110 accepts 109 to
    // 111. Passing 0 demands an exact match.
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol &&
        std::abs(got.a - want.a) <= tol)
        return ::testing::AssertionSuccess();
    // Returning an AssertionResult instead of a bool carries both colours into the failure text,
    // while the value can still be tested with ! or joined with ||.
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}
// Rounds to the nearest byte and does not clamp, so inputs must lie between 0 and 1. A wall red of
// 0.7 * 0.55 = 0.385 becomes 98.175 and thus 98.
Rgba from_float(float r, float g, float b, float a = 1.0f) {
    return {(int)lroundf(r * 255), (int)lroundf(g * 255), (int)lroundf(b * 255), (int)lroundf(a * 255)};
}

// Clearing ignores the blender, so the colour, alpha included, lands in the bitmap exactly as
// given. The caller's target is put back before returning, which lets this be called while a
// canvas is active.
BitmapPtr solid_bitmap(int w, int h, ALLEGRO_COLOR colour) {
    BitmapPtr bmp(al_create_bitmap(w, h));
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(bmp.get());
    al_clear_to_color(colour);
    al_restore_state(&state);
    return bmp;
}

/* A white drawing target for the duration of a test; the previous target comes back after. */
class Canvas {
public:
    // The state is stored before the new target is set; the other way round, the destructor would
    // restore this canvas's own bitmap as the target.
    Canvas(int w, int h) : bmp_(al_create_bitmap(w, h)) {
        al_store_state(&state_, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(bmp_.get());
        al_clear_to_color(al_map_rgb(255, 255, 255));
        // Premultiplied blending: the source is added to the target scaled by one minus source
        // alpha. Opaque colours replace the white and transparent ones leave it, which the pixel
        // checks rely on.
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
    }
    // The body of a destructor runs before the members are destroyed, so the target moves off bmp_
    // while that bitmap still exists. Canvases that overlap in one scope unwind in reverse order,
    // each one giving back the target it found.
    ~Canvas() { al_restore_state(&state_); }
    ALLEGRO_BITMAP *get() const { return bmp_.get(); }
    Rgba at(int x, int y) const { return pixel(bmp_.get(), x, y); }
    /* Darkened by an outline somewhere within r pixels of (x, y). */
    bool dark_near(int x, int y, int r = 1) const {
        // Scans a square of 2r + 1 pixels a side, so r = 1 looks at nine pixels and r = 0 at
        // exactly one. Only red is compared, which suffices on a white canvas with dark lines:
        // background reads 255, and anything under 160 counts as a line.
        for (int yy = y - r; yy <= y + r; ++yy)
            for (int xx = x - r; xx <= x + r; ++xx)
                if (at(xx, yy).r < 160) return true;
        return false;
    }
    // Compares colour and leaves alpha out. It is the strict counterpart of sampling chosen
    // points: a stray line anywhere on the canvas makes it false.
    bool untouched() const {
        for (int y = 0; y < al_get_bitmap_height(get()); ++y)
            for (int x = 0; x < al_get_bitmap_width(get()); ++x)
                if (at(x, y).r != 255 || at(x, y).g != 255 || at(x, y).b != 255) return false;
        return true;
    }

private:
    BitmapPtr bmp_;
    ALLEGRO_STATE state_;
};

/* N, E, S, W of a tile at a level, zoom 1, in the order the drawing routines take them. */
struct Diamond {
    float xs[4], ys[4];
};
Diamond diamond(const ISO_MAP *map, int mx, int my, float level, float cam_x, float cam_y) {
    Diamond d;
    // Only N comes from the engine; the other three are offsets from it and hold for zoom 1. With
    // half sizes 32 and 16 and a step of 16, tile (1, 1) at level 2 with camera (0, 40) gives N
    // (64, 40), hence E (96, 56), S (64, 72) and W (32, 56).
    iso_corner_to_screen(map, mx, my, level, cam_x, cam_y, 1.0f, &d.xs[0], &d.ys[0]);
    d.xs[1] = d.xs[0] + map->half_w, d.ys[1] = d.ys[0] + map->half_h;
    d.xs[2] = d.xs[0], d.ys[2] = d.ys[0] + 2 * map->half_h;
    d.xs[3] = d.xs[0] - map->half_w, d.ys[3] = d.ys[0] + map->half_h;
    return d;
}

}  // namespace

/* ------------------------------------------------------------------------------------------ */
/* Map model */

TEST(IsoMapNew, RefusesBadSizesTerrainCountsAndOversizedMaps) {
    // The check member is the text of the condition expected in the log, so a row proves which
    // test refused the map and not merely that it was refused.
    struct Case {
        int w, h, terrains;
        const char *check;
    };
    // The size rows probe the tile total. 40000 x 40000 is 1.6 billion and still fits a 32-bit
    // int, so the limit itself must refuse it, while INT_MAX x 2 does not fit and must not wrap
    // round to a small or negative total that passes.
    const Case cases[] = {
        {0, 4, 1, "width > 0"},
        {-3, 4, 1, "width > 0"},
        {4, 0, 1, "height > 0"},
        {4, -1, 1, "height > 0"},
        {4, 4, 0, "num_terrains > 0"},
        {4, 4, -2, "num_terrains > 0"},
        {40000, 40000, 1, "tiles <= ISO_MAP_MAX_TILES"},
        {INT_MAX, 2, 1, "tiles <= ISO_MAP_MAX_TILES"},
        {32768, 32768, 1, "tiles <= ISO_MAP_MAX_TILES"}, /* 2^30 tiles: 2^31 draw items */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.check + std::string(" ") + std::to_string(c.w) + "x" + std::to_string(c.h));
        // A fresh capture for each row keeps the message of an earlier row from satisfying this
        // one.
        ktest::LogCapture log;
        ISO_MAP *map = iso_map_new(c.w, c.h, c.terrains, 4);
        EXPECT_EQ(map, nullptr);
        EXPECT_TRUE(logged_check(log, c.check)) << log.text();
        if (map) iso_map_free(&map);
    }
}

// The four arguments all differ, so two swapped fields would show up. The arrays are asserted
// rather than expected because the loop below indexes them, over 3 * 2 = 6 tiles.
TEST(IsoMapNew, DefaultsMatchTheRecordTable) {
    MapPtr map = make_map(3, 2, 5, 7);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->width, 3);
    EXPECT_EQ(map->height, 2);
    EXPECT_EQ(map->num_terrains, 5);
    EXPECT_EQ(map->max_height, 7);
    ASSERT_NE(map->terrain, nullptr);
    ASSERT_NE(map->heightmap, nullptr);
    ASSERT_NE(map->ability, nullptr);
    ASSERT_NE(map->overlay, nullptr);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(map->terrain[i], 0);
        EXPECT_EQ(map->heightmap[i], 0);
        EXPECT_EQ(map->ability[i], 1);
        EXPECT_EQ(map->overlay[i], 0);
    }
    // A new map has no span array; the pointer stays null until spans are first stored with
    // iso_map_set_segments.
    EXPECT_EQ(map->segments, nullptr);
    EXPECT_FLOAT_EQ(map->half_w, 32.0f);
    // The half height is 32 * tan(26.565 degrees), a hair under 16, so tests that need whole
    // pixels install a custom projection instead.
    EXPECT_NEAR(map->half_h, 15.999966f, 1e-5);
    EXPECT_FLOAT_EQ(map->height_step, map->half_h);
    EXPECT_FLOAT_EQ(map->proj_angle, 26.565f);
    EXPECT_FLOAT_EQ(map->target_angle, 26.565f);
    EXPECT_FLOAT_EQ(map->lerp_speed, 3.0f);
    EXPECT_EQ(map->smooth_height, 0);
    EXPECT_EQ(map->smooth_max_step, 1);
    EXPECT_EQ(map->show_grid, 0);
    EXPECT_EQ(map->hover_mx, -1);
    EXPECT_EQ(map->hover_my, -1);
    EXPECT_EQ(map->height_shade, 0.0f);
    for (int *edge : {map->edge_height_x0, map->edge_height_y0, map->edge_height_x1, map->edge_height_y1,
                      map->edge_terrain_x0, map->edge_terrain_y0, map->edge_terrain_x1, map->edge_terrain_y1})
        EXPECT_EQ(edge, nullptr);
    EXPECT_EQ(map->ambient_r, 1.0f);
    EXPECT_EQ(map->ambient_g, 1.0f);
    EXPECT_EQ(map->ambient_b, 1.0f);
    EXPECT_EQ(map->tile_light, nullptr);
    EXPECT_EQ(map->draw_order, nullptr);
    EXPECT_EQ(map->draw_order_count, 0);
    EXPECT_EQ(map->draw_order_capacity, 0);
    // The draw order starts empty but marked dirty, so the flag alone says that it has yet to be
    // built.
    EXPECT_EQ(map->draw_order_dirty, 1);
}

TEST(IsoMapNew, FieldsKeepTheirPublishedOrder) {
    /* Callers write the record's fields directly and in declaration order. */
    const size_t offsets[] = {
        offsetof(ISO_MAP, width), offsetof(ISO_MAP, height), offsetof(ISO_MAP, num_terrains),
        offsetof(ISO_MAP, max_height), offsetof(ISO_MAP, terrain), offsetof(ISO_MAP, heightmap),
        offsetof(ISO_MAP, ability), offsetof(ISO_MAP, overlay), offsetof(ISO_MAP, segments),
        offsetof(ISO_MAP, half_w), offsetof(ISO_MAP, half_h), offsetof(ISO_MAP, proj_angle),
        offsetof(ISO_MAP, height_step), offsetof(ISO_MAP, target_angle), offsetof(ISO_MAP, lerp_speed),
        offsetof(ISO_MAP, smooth_height), offsetof(ISO_MAP, smooth_max_step), offsetof(ISO_MAP, show_grid),
        offsetof(ISO_MAP, hover_mx), offsetof(ISO_MAP, hover_my), offsetof(ISO_MAP, height_shade),
        offsetof(ISO_MAP, edge_height_x0), offsetof(ISO_MAP, edge_height_y0), offsetof(ISO_MAP, edge_height_x1),
        offsetof(ISO_MAP, edge_height_y1), offsetof(ISO_MAP, edge_terrain_x0), offsetof(ISO_MAP, edge_terrain_y0),
        offsetof(ISO_MAP, edge_terrain_x1), offsetof(ISO_MAP, edge_terrain_y1), offsetof(ISO_MAP, ambient_r),
        offsetof(ISO_MAP, ambient_g), offsetof(ISO_MAP, ambient_b), offsetof(ISO_MAP, tile_light),
        offsetof(ISO_MAP, draw_order), offsetof(ISO_MAP, draw_order_count), offsetof(ISO_MAP, draw_order_capacity),
        offsetof(ISO_MAP, draw_order_dirty)};
    // Strictly rising offsets catch a field that was moved. The check does not notice a field
    // whose type changed or a new one slipped in between two others.
    for (size_t i = 1; i < std::size(offsets); ++i) EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
    const ISO_SEGMENT seg = {1, 2, 3, 4};
    EXPECT_EQ(seg.bottom, 1);
    EXPECT_EQ(seg.top, 2);
    EXPECT_EQ(seg.top_terrain, 3);
    EXPECT_EQ(seg.side_terrain, 4);
    // Two spans of four ints plus the count make 2 * 4 + 1 = 9, which also shows that the record
    // has no padding.
    EXPECT_EQ(sizeof(ISO_TILE_SEGMENTS), 9 * sizeof(int));
}

TEST(IsoMapFree, FreesAndClearsThePointerAndNamesMissingArrays) {
    ktest::LogCapture log;
    ISO_MAP *map = iso_map_new(2, 2, 1, 1);
    ASSERT_NE(map, nullptr);
    // The draw order is null on a new map, so one is planted here to make iso_map_free go through
    // a non-null array as well.
    map->draw_order = static_cast<IsoOrderItem *>(calloc(8, sizeof(IsoOrderItem)));
    iso_map_free(&map);
    EXPECT_EQ(map, nullptr);
    /* A map that never had spans names its missing span array; the draw order goes silently. */
    EXPECT_TRUE(log.contains("Free( map->segments ) already done or NULL")) << log.text();
    EXPECT_FALSE(log.contains("draw_order")) << log.text();

    log.clear();
    map = iso_map_new(2, 2, 1, 1);
    ASSERT_NE(map, nullptr);
    // Clearing the pointer after the free matters: otherwise iso_map_free would release the same
    // block again.
    free(map->overlay); /* as if its allocation had failed */
    map->overlay = nullptr;
    iso_map_free(&map);
    EXPECT_EQ(map, nullptr);
    EXPECT_TRUE(log.contains("Free( map->overlay ) already done or NULL")) << log.text();
    EXPECT_FALSE(log.contains("map->terrain")) << log.text();

    log.clear();
    // The pointer is already null after the previous call. A valid address holding null is
    // reported as *map_ptr and a null address as map_ptr, so the two mistakes can be told apart in
    // the log.
    iso_map_free(&map);
    EXPECT_TRUE(logged_check(log, "*map_ptr"));
    iso_map_free(nullptr);
    EXPECT_TRUE(logged_check(log, "map_ptr"));
}

TEST(IsoMapAccess, GettersAndSettersInsideAndOutside) {
    MapPtr map = make_map(3, 2);
    struct Case {
        int mx, my;
        bool inside;
    };
    // The extreme coordinates guard the order of work inside the accessors: the range has to be
    // checked before mx + my * width is formed, since that sum would overflow an int.
    const Case cases[] = {{0, 0, true},  {2, 1, true},   {1, 0, true},       {-1, 0, false}, {0, -1, false},
                          {3, 0, false}, {0, 2, false},  {INT_MIN, 0, false}, {0, INT_MAX, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mx) + "," + std::to_string(c.my));
        // Taken anew for each row because the inside rows change the map; an outside row must
        // leave exactly this content behind.
        const std::vector<int> terrain_before(map->terrain, map->terrain + 6);
        iso_map_set_terrain(map.get(), c.mx, c.my, 3);
        iso_map_set_ability(map.get(), c.mx, c.my, 9);
        if (c.inside) {
            EXPECT_EQ(iso_map_get_terrain(map.get(), c.mx, c.my), 3);
            EXPECT_EQ(iso_map_get_ability(map.get(), c.mx, c.my), 9);
            EXPECT_EQ(tile(map.get(), map->terrain, c.mx, c.my), 3);
        } else {
            EXPECT_EQ(iso_map_get_terrain(map.get(), c.mx, c.my), 0);
            EXPECT_EQ(iso_map_get_ability(map.get(), c.mx, c.my), 0);
            EXPECT_EQ(iso_map_get_height(map.get(), c.mx, c.my), 0);
            EXPECT_EQ(std::vector<int>(map->terrain, map->terrain + 6), terrain_before);
        }
    }
    /* Stored unchanged, even outside the terrain range. */
    iso_map_set_terrain(map.get(), 1, 1, 99);
    EXPECT_EQ(iso_map_get_terrain(map.get(), 1, 1), 99);

    ktest::LogCapture log;
    EXPECT_EQ(iso_map_get_terrain(nullptr, 0, 0), 0);
    EXPECT_TRUE(logged_check(log, "map"));
}

TEST(IsoMapAccess, SetHeightClampsToZeroAndMaxHeight) {
    MapPtr map = make_map(2, 2, 1, 4);
    // Cleared by hand so that a change would be visible. Setting a height leaves the flag alone
    // and creates no span array, in contrast to iso_map_set_segments, which raises the flag.
    map->draw_order_dirty = 0;
    struct Case {
        int h, want;
    };
    const Case cases[] = {{-3, 0}, {0, 0}, {2, 2}, {4, 4}, {5, 4}, {INT_MAX, 4}, {INT_MIN, 0}};
    for (const Case &c : cases) {
        iso_map_set_height(map.get(), 1, 0, c.h);
        EXPECT_EQ(iso_map_get_height(map.get(), 1, 0), c.want) << c.h;
    }
    EXPECT_EQ(map->draw_order_dirty, 0);
    EXPECT_EQ(map->segments, nullptr);

    map->max_height = -2; /* stored unchecked: nothing above 0 fits */
    // With a maximum of -2 the two bounds cross. Limiting 3 to the maximum first gives -2 and then
    // lifting to zero gives 0, so the lower bound has to win.
    iso_map_set_height(map.get(), 0, 0, 3);
    EXPECT_EQ(iso_map_get_height(map.get(), 0, 0), 0);
}

TEST(IsoMapAccess, NeighbourLookupsReadEdgeArraysOnlyOneStepOut) {
    MapPtr map = make_map(3, 2);
    for (int i = 0; i < 6; ++i) map->heightmap[i] = 10 + i, map->terrain[i] = 20 + i;
    // Each value encodes its origin: the hundreds name the side and the last digit is the index
    // plus one. The x arrays hold one entry per row and the y arrays one per column, and terrain
    // values are the matching height plus 1000.
    int hx0[2] = {101, 102}, hy0[3] = {201, 202, 203}, hx1[2] = {301, 302}, hy1[3] = {401, 402, 403};
    int tx0[2] = {1101, 1102}, ty0[3] = {1201, 1202, 1203}, tx1[2] = {1301, 1302}, ty1[3] = {1401, 1402, 1403};
    // The map only borrows these arrays. They live on the stack, so releasing the map must not
    // free them.
    map->edge_height_x0 = hx0, map->edge_height_y0 = hy0, map->edge_height_x1 = hx1, map->edge_height_y1 = hy1;
    map->edge_terrain_x0 = tx0, map->edge_terrain_y0 = ty0, map->edge_terrain_x1 = tx1, map->edge_terrain_y1 = ty1;
    struct Case {
        int mx, my, height;
    };
    // (1, 1) is an inner tile and reads 10 + 1 + 3 * 1 = 14. (2, -1) lies one step above column 2
    // and reads 203. Positions diagonal to a map corner or two steps out have no entry and read 0.
    const Case cases[] = {
        {1, 1, 14},  {-1, 0, 101}, {-1, 1, 102}, {0, -1, 201}, {2, -1, 203}, {3, 0, 301}, {3, 1, 302},
        {0, 2, 401}, {2, 2, 403},  {-1, -1, 0},  {3, -1, 0},   {-1, 2, 0},   {3, 2, 0},   {-2, 0, 0},
        {0, -2, 0},  {4, 1, 0},    {1, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mx) + "," + std::to_string(c.my));
        EXPECT_EQ(iso_map_get_height_nb(map.get(), c.mx, c.my), c.height);
        const bool in = c.mx >= 0 && c.mx < 3 && c.my >= 0 && c.my < 2;
        // Inner tiles follow the fill pattern, so (1, 1) is 24. Outside, a nonzero height points
        // to the terrain entry 1000 higher, and a zero height means that no array covers the
        // position.
        const int terrain = in ? 20 + c.mx + 3 * c.my : (c.height ? c.height + 1000 : 0);
        EXPECT_EQ(iso_map_get_terrain_nb(map.get(), c.mx, c.my), terrain);
        if (!in) {
            /* The plain getters never read the caller's arrays. */
            EXPECT_EQ(iso_map_get_height(map.get(), c.mx, c.my), 0);
            EXPECT_EQ(iso_map_get_terrain(map.get(), c.mx, c.my), 0);
        }
    }
    // Each array stands on its own: without the height array that side reads as height 0, while
    // the terrain array of the same side still answers 1101.
    map->edge_height_x0 = nullptr;
    EXPECT_EQ(iso_map_get_height_nb(map.get(), -1, 0), 0);
    EXPECT_EQ(iso_map_get_terrain_nb(map.get(), -1, 0), 1101);
}

TEST(IsoMapSegments, AcceptsValidSpansAndRefusesTheRest) {
    const ISO_SEGMENT unused = {0, 0, -1, -1};
    // A height of 7 in a refused row is the value planted before the call, meaning unchanged. In
    // accepted rows it is the top of the last span, or 0 when there are no spans.
    struct Case {
        const char *name;
        ISO_SEGMENT spans[2];
        int count;
        bool ok;
        int height;
    };
    // A span covers bottom up to but not including top, so {0, 3} and {3, 6} touch without
    // overlapping while {0, 3} and {2, 6} collide. The row with a count of 3 passes an array of
    // two, so the count must be refused before a third span is read.
    const Case cases[] = {
        {"one span", {{2, 5, -1, -1}, unused}, 1, true, 5},
        {"two touching spans", {{0, 3, 1, 2}, {3, 6, 2, 1}}, 2, true, 6},
        {"gap between spans", {{0, 2, -1, -1}, {4, 6, 3, -1}}, 2, true, 6},
        {"negative bottom accepted", {{-2, 1, -1, -1}, unused}, 1, true, 1},
        {"top above max_height kept", {{0, 20, -1, -1}, unused}, 1, true, 20},
        {"no span", {unused, unused}, 0, true, 0},
        {"overlap", {{0, 3, -1, -1}, {2, 6, -1, -1}}, 2, false, 7},
        {"empty first", {{5, 5, -1, -1}, unused}, 1, false, 7},
        {"inverted first", {{6, 2, -1, -1}, unused}, 1, false, 7},
        {"empty second", {{0, 3, -1, -1}, {5, 5, -1, -1}}, 2, false, 7},
        {"three spans", {{0, 1, -1, -1}, {2, 3, -1, -1}}, 3, false, 7},
        {"negative count", {{0, 1, -1, -1}, unused}, -1, false, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = make_map(3, 3, 4, 4);
        // Written directly because the setter would clamp 7 to the maximum of 4.
        tile(map.get(), map->heightmap, 1, 2) = 7;
        map->draw_order_dirty = 0;
        EXPECT_EQ(iso_map_set_segments(map.get(), 1, 2, c.spans, c.count), c.ok ? 1 : 0);
        EXPECT_EQ(iso_map_get_height(map.get(), 1, 2), c.height);
        // A refusal must come before the span array is allocated: the map keeps a null pointer and
        // a clean draw-order flag.
        if (!c.ok) {
            EXPECT_EQ(map->segments, nullptr);
            EXPECT_EQ(map->draw_order_dirty, 0);
            continue;
        }
        EXPECT_EQ(map->draw_order_dirty, 1);
        const ISO_TILE_SEGMENTS *seg = iso_map_get_segments(map.get(), 1, 2);
        ASSERT_NE(seg, nullptr);
        EXPECT_EQ(seg->count, c.count);
        // Both slots are compared whatever the count, since a slot beyond it has to be reset to
        // bottom 0, top 0 and terrains -1 instead of keeping old data.
        for (int i = 0; i < 2; ++i) {
            const ISO_SEGMENT &want = i < c.count ? c.spans[i] : unused;
            EXPECT_EQ(seg->spans[i].bottom, want.bottom) << i;
            EXPECT_EQ(seg->spans[i].top, want.top) << i;
            EXPECT_EQ(seg->spans[i].top_terrain, want.top_terrain) << i;
            EXPECT_EQ(seg->spans[i].side_terrain, want.side_terrain) << i;
        }
        /* Other tiles of the new span array read as no span. */
        EXPECT_EQ(iso_map_get_segments(map.get(), 0, 0)->count, 0);
    }
}

TEST(IsoMapSegments, ReplacingSpansAndRefusalsLeaveTheTileConsistent) {
    MapPtr map = make_map(2, 2);
    EXPECT_EQ(iso_map_get_segments(map.get(), 0, 0), nullptr);
    const ISO_SEGMENT two[2] = {{0, 2, 1, 1}, {4, 6, 2, 2}};
    ASSERT_EQ(iso_map_set_segments(map.get(), 0, 0, two, 2), 1);

    /* A refused call changes nothing already stored. */
    const ISO_SEGMENT bad[2] = {{0, 3, -1, -1}, {1, 5, -1, -1}};
    EXPECT_EQ(iso_map_set_segments(map.get(), 0, 0, bad, 2), 0);
    EXPECT_EQ(iso_map_get_segments(map.get(), 0, 0)->spans[1].top, 6);
    EXPECT_EQ(iso_map_get_height(map.get(), 0, 0), 6);

    /* The tile's own slots may be handed back in. */
    ISO_TILE_SEGMENTS *seg = iso_map_get_segments(map.get(), 0, 0);
    // The source here overlaps the destination: slot 1 is to become slot 0. The engine must finish
    // reading its input before it clears or overwrites slots, or it would store the reset values.
    // The older pointer seg is read again afterwards, so storing spans must not move the array.
    EXPECT_EQ(iso_map_set_segments(map.get(), 0, 0, seg->spans + 1, 1), 1);
    EXPECT_EQ(seg->count, 1);
    EXPECT_EQ(seg->spans[0].bottom, 4);
    EXPECT_EQ(seg->spans[0].top, 6);
    EXPECT_EQ(seg->spans[1].top_terrain, -1);

    // A null span pointer is valid with a count of 0 and empties the tile, taking its height to 0
    // too. The same pointer with a count of 1 is refused further down.
    EXPECT_EQ(iso_map_set_segments(map.get(), 0, 0, nullptr, 0), 1);
    EXPECT_EQ(seg->count, 0);
    for (const ISO_SEGMENT &s : seg->spans) {
        EXPECT_EQ(s.bottom, 0);
        EXPECT_EQ(s.top, 0);
        EXPECT_EQ(s.top_terrain, -1);
        EXPECT_EQ(s.side_terrain, -1);
    }
    EXPECT_EQ(iso_map_get_height(map.get(), 0, 0), 0);

    EXPECT_EQ(iso_map_set_segments(map.get(), 2, 0, two, 1), 0);
    EXPECT_EQ(iso_map_set_segments(map.get(), -1, 0, two, 1), 0);
    ktest::LogCapture log;
    EXPECT_EQ(iso_map_set_segments(nullptr, 0, 0, two, 1), 0);
    EXPECT_TRUE(logged_check(log, "map"));
    EXPECT_EQ(iso_map_set_segments(map.get(), 0, 0, nullptr, 1), 0);
    EXPECT_TRUE(logged_check(log, "count == 0 || spans"));
    // Emptied so that the final comparison proves the getter silent: a null map or a tile outside
    // gives a null pointer and no log message.
    log.clear();
    EXPECT_EQ(iso_map_get_segments(nullptr, 0, 0), nullptr);
    EXPECT_EQ(iso_map_get_segments(map.get(), 5, 5), nullptr);
    EXPECT_EQ(log.text(), "");
}

TEST(IsoMapRandomize, FollowsTheCRandSequenceTerrainFirst) {
    MapPtr map = make_map(4, 3, 3, 5);
    // A value other than the default shows that randomising resets the ability of each tile to 1
    // and does not merely leave it alone.
    std::fill_n(map->ability, 12, 7);
    map->draw_order_dirty = 0;
    srand(1234);
    iso_map_randomize(map.get());
    // Seeding again with the same number replays the sequence the engine consumed. The match
    // depends on drawing terrain and then height for one tile before moving to the next; filling
    // one whole array first would use up the numbers in another order. Heights include the maximum
    // of 5, hence the remainder by 6.
    srand(1234);
    for (int i = 0; i < 12; ++i) {
        const int t = rand() % 3;
        const int h = rand() % 6;
        EXPECT_EQ(map->terrain[i], t) << i;
        EXPECT_EQ(map->heightmap[i], h) << i;
        EXPECT_EQ(map->ability[i], 1) << i;
    }
    EXPECT_EQ(map->draw_order_dirty, 0);
    EXPECT_EQ(map->segments, nullptr);
}

TEST(IsoMapRandomize, RefusesCountsItWouldDivideBy) {
    MapPtr map = make_map(2, 2, 3, 2);
    struct Case {
        int terrains, max_height;
        const char *check;
    };
    // Terrain is a remainder by num_terrains and height one by max_height + 1, so a count of 0 or
    // a maximum of -1 would divide by zero.
    const Case cases[] = {{0, 2, "map->num_terrains > 0"}, {-1, 2, "map->num_terrains > 0"},
                          {3, -1, "map->max_height >= 0"}};
    for (const Case &c : cases) {
        ktest::LogCapture log;
        // The marker 42 lies outside both ranges, so finding it afterwards shows that the refusal
        // came before the first tile was written.
        std::fill_n(map->terrain, 4, 42);
        map->num_terrains = c.terrains;
        map->max_height = c.max_height;
        iso_map_randomize(map.get());
        EXPECT_TRUE(logged_check(log, c.check)) << log.text();
        EXPECT_EQ(map->terrain[3], 42);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Heights and corner smoothing */

TEST(IsoHeights, PlainAndSmoothedCornersFollowTheCliffRule) {
    struct Set {
        int mx, my, h;
    };
    struct Case {
        const char *name;
        int base;
        std::vector<Set> sets;
        int mx, my, step;
        float plain[4], smooth[4]; /* N, E, S, W */
    };
    // A plain corner is the mean of the four tiles that meet there. One neighbour at 3 among tiles
    // at 2 gives (2 + 2 + 2 + 3) / 4 = 2.25 at E and S. Smoothing ignores a neighbour further away
    // than the step: a height of 5 next to 2 pulls the plain corner to 2.75, but with step 1 the
    // smooth one stays at 2. Tiles outside the map count as height 0.
    const Case cases[] = {
        {"flat at 2", 2, {}, 2, 2, 1, {2, 2, 2, 2}, {2, 2, 2, 2}},
        {"east one higher", 2, {{3, 2, 3}}, 2, 2, 1, {2, 2.25f, 2.25f, 2}, {2, 2.25f, 2.25f, 2}},
        {"east a cliff", 2, {{3, 2, 5}}, 2, 2, 1, {2, 2.75f, 2.75f, 2}, {2, 2, 2, 2}},
        {"east a cliff within a wider reach", 2, {{3, 2, 5}}, 2, 2, 3, {2, 2.75f, 2.75f, 2}, {2, 2.75f, 2.75f, 2}},
        {"map corner height 1", 0, {{0, 0, 1}}, 0, 0, 1, {0.25f, 0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"map corner height 3", 0, {{0, 0, 3}}, 0, 0, 1, {0.75f, 0.75f, 0.75f, 0.75f}, {3, 3, 3, 3}},
        {"far outside", 2, {}, -5, -5, 1, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = make_map(5, 5, 4, 8);
        std::fill_n(map->heightmap, 25, c.base);
        for (const Set &s : c.sets) tile(map.get(), map->heightmap, s.mx, s.my) = s.h;
        map->smooth_max_step = c.step;
        // At the map corner these nines would raise the result far above 0.25 if the corner
        // functions read the edge arrays.
        int edge[5] = {9, 9, 9, 9, 9}; /* not consulted here */
        map->edge_height_x0 = map->edge_height_y0 = edge;
        float p[4], s[4];
        iso_map_corner_heights(map.get(), c.mx, c.my, &p[0], &p[1], &p[2], &p[3]);
        iso_map_smooth_corner_heights(map.get(), c.mx, c.my, &s[0], &s[1], &s[2], &s[3]);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(p[i], c.plain[i]) << "plain corner " << i;
            EXPECT_FLOAT_EQ(s[i], c.smooth[i]) << "smooth corner " << i;
        }
    }
    ktest::LogCapture log;
    float a = -1, b = -1, c = -1;
    // The temporary map lives until the end of the full statement, long enough for the call. The
    // -1 checked afterwards shows that all four output pointers are tested before the first is
    // written.
    iso_map_corner_heights(make_map(2, 2).get(), 0, 0, &a, &b, &c, nullptr);
    EXPECT_TRUE(logged_check(log, "h_w"));
    EXPECT_EQ(a, -1.0f);
}

TEST(IsoHeights, InterpolateIsBilinearBetweenIntegerPointsAndClamped) {
    MapPtr map = make_map(3, 3, 1, 20);
    const int h[9] = {0, 4, 8, 2, 6, 10, 1, 1, 1};
    std::copy_n(h, 9, map->heightmap);
    struct Case {
        float fx, fy, want;
    };
    // The values sit on whole coordinates, three per row. At (1.25, 0.75) the upper row gives 4 +
    // 0.25 * 4 = 5 and the lower 6 + 0.25 * 4 = 7, so the result is 5 + 0.75 * 2 = 6.5. Positions
    // outside take the nearest border value: (2.5, 1) reads 10.
    const Case cases[] = {
        {0, 0, 0},          {0.5f, 0, 2},     {0, 0.5f, 1},    {0.5f, 0.5f, 3},   {1.25f, 0.75f, 6.5f},
        {-3, -3, 0},        {3, 0, 8},        {1, 1, 6},       {2.5f, 1, 10},     {100, 100, 1},
        {1, -7, 4},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(iso_map_interpolate_height(map.get(), c.fx, c.fy), c.want, 2e-3) << c.fx << "," << c.fy;
    ktest::LogCapture log;
    EXPECT_EQ(iso_map_interpolate_height(nullptr, 1, 1), 0.0f);
    EXPECT_TRUE(logged_check(log, "map"));
}

/* ------------------------------------------------------------------------------------------ */
/* Projections and screen maths */

TEST(IsoProjection, SetProjectionTable) {
    const double pi = 3.14159265358979;
    struct Case {
        int id;
        float width;
        double half_w, half_h, angle;
    };
    // The half height is the half width times the tangent of the angle; for 30 degrees that is 32
    // * 0.577 = 18.48. Ids outside 0 to 3 fall back to the first projection, and the width of 66
    // proves that the sizes scale and are not fixed.
    const Case cases[] = {
        {0, 64, 32, 15.999966, 26.565},
        {1, 64, 32, 32 * std::tan(30 * pi / 180), 30},
        {2, 64, 32, 32, 45},
        {3, 64, 32, 32 * std::tan(18.43 * pi / 180), 18.43},
        {7, 64, 32, 15.999966, 26.565},
        {-1, 64, 32, 15.999966, 26.565},
        {0, 66, 33, 33 * 0.49999893, 26.565},
        {2, 66, 33, 33, 45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.width));
        MapPtr map = make_map(2, 2);
        // An odd speed beforehand shows that choosing a projection resets it to 3, which the
        // custom variant does not do.
        map->lerp_speed = 9;
        iso_map_set_projection(map.get(), c.id, c.width);
        EXPECT_FLOAT_EQ(map->half_w, (float)c.half_w);
        EXPECT_NEAR(map->half_h, c.half_h, 1e-4);
        EXPECT_EQ(map->height_step, map->half_h);
        EXPECT_NEAR(map->proj_angle, c.angle, 1e-5);
        EXPECT_EQ(map->target_angle, map->proj_angle);
        EXPECT_EQ(map->lerp_speed, 3.0f);
    }
    MapPtr map = make_map(2, 2);
    // NaN fails the comparison with zero just as zero and negative widths do. The condition must
    // stay in the form width > 0: a test for width <= 0 would let NaN through.
    for (float width : {0.0f, -64.0f, NAN}) {
        ktest::LogCapture log;
        iso_map_set_projection(map.get(), 2, width);
        EXPECT_TRUE(logged_check(log, "tile_width > 0.0f"));
        EXPECT_FLOAT_EQ(map->half_w, 32.0f);
    }
}

TEST(IsoProjection, NamesAndTargets) {
    struct Case {
        int id;
        const char *name;
    };
    const Case cases[] = {{0, "Classic 2:1"}, {1, "True Isometric"}, {2, "Military"}, {3, "Staggered"},
                          {4, "Unknown"},     {-1, "Unknown"}};
    for (const Case &c : cases) EXPECT_STREQ(iso_projection_name(c.id), c.name);

    MapPtr map = make_map(2, 2);
    // Only the target angle moves here. The current angle and the half height keep their values
    // until iso_map_lerp_projection is called, and an unknown id aims at the first projection's
    // angle.
    iso_map_set_projection_target(map.get(), ISO_PROJ_MILITARY);
    EXPECT_FLOAT_EQ(map->target_angle, 45.0f);
    EXPECT_FLOAT_EQ(map->proj_angle, 26.565f);
    EXPECT_NEAR(map->half_h, 15.999966f, 1e-5);
    iso_map_set_projection_target(map.get(), 9);
    EXPECT_FLOAT_EQ(map->target_angle, 26.565f);
}

TEST(IsoProjection, LerpSnapsNeverOvershootsAndBoundsTheHalfHeight) {
    const float deg = 3.1415927f / 180.0f;
    // A want_half_h of 0 means that no bound applies and the test computes the value from the
    // angle reached.
    struct Case {
        const char *name;
        float half_w, start, target, speed, dt;
        float want_angle, want_half_h;
    };
    // The angle closes the fraction speed * dt of the gap, held between 0 and 1: 3 * 1/6 is half
    // the way, 3 * 50 counts as 1 and a negative time as 0. In the first row the fraction is 0.048
    // and would stop near 44.9952, so reaching 45 needs the snap. In the last row the lower bound
    // of 8 exceeds twice the half width of 3, and the upper bound of 6 prevails.
    const Case cases[] = {
        {"snaps when close", 32, 44.995f, 45, 3, 0.016f, 45, 32},
        {"half way", 32, 26.565f, 45, 3, 1.0f / 6, 26.565f + 18.435f * 0.5f, 0},
        {"step beyond the gap lands on the target", 32, 26.565f, 45, 3, 1, 45, 32},
        {"very long frame", 32, 26.565f, 45, 3, 50, 45, 32},
        {"negative frame time does not move", 32, 30, 45, 3, -1, 30, 0},
        {"upper bound two half widths", 32, 26.565f, 80, 3, 1, 80, 64},
        {"lower bound 8", 32, 26.565f, 5, 3, 1, 5, 8},
        {"upper bound wins below 8", 3, 26.565f, 10, 3, 1, 10, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = make_map(2, 2);
        // The step of 7 has no relation to the half sizes, so the check below shows that the
        // animation leaves the height step alone.
        iso_map_set_projection_custom(map.get(), c.half_w, c.half_w / 2, 7);
        map->proj_angle = c.start;
        map->target_angle = c.target;
        map->lerp_speed = c.speed;
        iso_map_lerp_projection(map.get(), c.dt);
        EXPECT_NEAR(map->proj_angle, c.want_angle, 1e-4);
        const float want_h = c.want_half_h ? c.want_half_h : c.half_w * tanf(c.want_angle * deg);
        EXPECT_NEAR(map->half_h, want_h, 1e-3);
        EXPECT_EQ(map->half_w, c.half_w);
        EXPECT_EQ(map->height_step, 7.0f);
    }
    /* Repeated long frames stay on the target instead of oscillating away from it. */
    MapPtr map = make_map(2, 2);
    iso_map_set_projection_target(map.get(), ISO_PROJ_MILITARY);
    // With speed 3 and frames of 2 seconds the raw fraction is 6. Unlimited, each call would
    // multiply the remaining gap by -5 and the angle would swing ever further away.
    for (int i = 0; i < 20; ++i) iso_map_lerp_projection(map.get(), 2.0f);
    EXPECT_FLOAT_EQ(map->proj_angle, 45.0f);
}

TEST(IsoProjection, CustomProjectionStoresSizesAndTheirAngle) {
    MapPtr map = make_map(2, 2);
    // Unlike iso_map_set_projection, the custom variant keeps the speed, so a value other than the
    // default is set first.
    map->lerp_speed = 7;
    iso_map_set_projection_custom(map.get(), 40, 20, 10);
    EXPECT_EQ(map->half_w, 40.0f);
    EXPECT_EQ(map->half_h, 20.0f);
    EXPECT_EQ(map->height_step, 10.0f);
    EXPECT_NEAR(map->proj_angle, std::atan(0.5) * 180 / 3.14159265358979, 1e-4);
    EXPECT_EQ(map->target_angle, map->proj_angle);
    EXPECT_EQ(map->lerp_speed, 7.0f);
    // Either half size being zero or negative refuses the whole call, including the height step,
    // which was valid by itself.
    for (auto sizes : {std::array<float, 2>{0, 10}, std::array<float, 2>{10, -1}}) {
        ktest::LogCapture log;
        iso_map_set_projection_custom(map.get(), sizes[0], sizes[1], 3);
        EXPECT_TRUE(logged_check(log, "half_w > 0.0f && half_h > 0.0f"));
        EXPECT_EQ(map->half_w, 40.0f);
        EXPECT_EQ(map->height_step, 10.0f);
    }
}

TEST(IsoScreen, BoxCornerIsHalfAWidthLeftOfTheNVertex) {
    MapPtr map = make_map(4, 4);
    float sx = 0, sy = 0, fx = 0, fy = 0;
    // For the same tile one function returns the left side of the tile's bounding box and the
    // other the N vertex, which lies half a width further right: 64 against 96. Their y values
    // agree, because N is the top of the box.
    iso_map_to_screen(map.get(), 2, 1, 0, &sx, &sy);
    iso_map_to_screen_f(map.get(), 2, 1, 0, &fx, &fy);
    EXPECT_FLOAT_EQ(sx, 64);
    EXPECT_FLOAT_EQ(fx, 96);
    EXPECT_FLOAT_EQ(sy, fy);
    EXPECT_FLOAT_EQ(sy, 3 * map->half_h);

    iso_map_to_screen(map.get(), 2, 1, 2, &sx, &sy);
    EXPECT_FLOAT_EQ(sy, 3 * map->half_h - 2 * map->height_step);
    iso_map_to_screen_f(map.get(), 2.5f, 1.25f, 0.5f, &fx, &fy);
    EXPECT_FLOAT_EQ(fx, 1.25f * 32 + 64);
    EXPECT_FLOAT_EQ(fy, 3.75f * map->half_h - 0.5f * map->height_step);

    /* The camera is added after the zoom. */
    iso_corner_to_screen(map.get(), 2, 1, 1.5f, 10, 20, 2, &sx, &sy);
    EXPECT_FLOAT_EQ(sx, (32 + 64) * 2 + 10);
    EXPECT_FLOAT_EQ(sy, (3 * map->half_h - 1.5f * map->height_step) * 2 + 20);

    ktest::LogCapture log;
    // The -7 values are markers. When one output pointer is null the other must stay as it was, so
    // both are checked before either is written.
    sx = -7;
    iso_map_to_screen(map.get(), 1, 1, 0, &sx, nullptr);
    EXPECT_TRUE(logged_check(log, "sy"));
    EXPECT_EQ(sx, -7);
    int mx = -7;
    iso_screen_to_map(map.get(), 1, 1, &mx, nullptr);
    EXPECT_TRUE(logged_check(log, "my"));
    EXPECT_EQ(mx, -7);
}

TEST(IsoScreen, ScreenToMapInvertsToScreenFForAllProjections) {
    // The fractions keep clear of 0 and 1, so float rounding cannot push a point across a tile
    // border and turn a correct inverse into a failure.
    const float fractions[] = {0.02f, 0.1f, 0.37f, 0.5f, 0.83f, 0.97f};
    for (int id = ISO_PROJ_CLASSIC; id <= ISO_PROJ_STAGGERED; ++id) {
        for (float width : {64.0f, 66.0f}) {
            SCOPED_TRACE(std::string(iso_projection_name(id)) + " " + std::to_string(width));
            MapPtr map = make_map(8, 8, 1, 0);
            iso_map_set_projection(map.get(), id, width);
            int failures = 0;
            // The range runs three tiles past each side of the 8 x 8 map, where coordinates are
            // negative; truncating towards zero instead of rounding down would show up there.
            for (int mx = -3; mx < 11; ++mx)
                for (int my = -3; my < 11; ++my)
                    for (float ax : fractions)
                        for (float ay : fractions) {
                            const float x = mx + ax, y = my + ay;
                            float sx, sy;
                            iso_map_to_screen_f(map.get(), x, y, 0, &sx, &sy);
                            int gx, gy;
                            iso_screen_to_map(map.get(), sx, sy, &gx, &gy);
                            // The counter is reached only on a mismatch and rises each time, but
                            // after five the messages stop. The comparison with 0 after the loops
                            // still fails for the ones that went unreported.
                            if ((gx != mx || gy != my) && failures++ < 5)
                                ADD_FAILURE() << x << "," << y << " -> " << gx << "," << gy;
                            /* On a flat map, height picking gives the same tile and point. */
                            int hx, hy;
                            float px = -1, py = -1;
                            iso_screen_to_map_height_f(map.get(), sx, sy, (int)width, (int)width / 2, &hx, &hy, &px,
                                                       &py);
                            if ((hx != mx || hy != my || std::fabs(px - x) > 2e-3f || std::fabs(py - y) > 2e-3f) &&
                                failures++ < 5)
                                ADD_FAILURE() << "height_f " << x << "," << y << " -> " << hx << "," << hy << " ("
                                              << px << "," << py << ")";
                        }
            EXPECT_EQ(failures, 0);
        }
    }
}

class IsoPickTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so a test may turn on smoothing in map_ without
    // affecting the next one.
    void SetUp() override {
        map_ = make_map(8, 8, 1, 4);
        /* Whole pixels: N of (mx, my) at level h is ((mx - my) * 32 + 64, (mx + my) * 16 - 16 h). */
        iso_map_set_projection_custom(map_.get(), 32, 16, 16);
        // At level 3 the top of (3, 3) runs from y 48 to 80 around (64, 64), and at level 1 the
        // top of (4, 4) is centred on (64, 128). Each covers screen points that at ground level
        // belong to another tile.
        tile(map_.get(), map_->heightmap, 3, 3) = 3;
        tile(map_.get(), map_->heightmap, 4, 4) = 1;
    }
    MapPtr map_;
};

TEST_F(IsoPickTest, HighestCoveringTopWinsFromTheTopLevelDown) {
    struct Case {
        const char *name;
        float sx, sy;
        int mx, my;
    };
    // Point (64, 90) lies below the raised top, which ends at y 80, so it falls through to the
    // ground tile (2, 2), spanning y 64 to 96. For (-500, -500) the exact position is (-24.4375,
    // -6.8125); rounding down gives (-25, -7).
    const Case cases[] = {
        {"top of the height-3 tile", 64, 64, 3, 3},
        {"near its E vertex", 93, 64, 3, 3},
        {"top of the height-1 tile", 64, 128, 4, 4},
        {"over the wall below the raised top: the ground behind", 64, 90, 2, 2},
        {"plain ground", 160, 96, 4, 1},
        {"empty screen: the height-0 answer outside the map", -500, -500, -25, -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int mx = -99, my = -99;
        iso_screen_to_map_height(map_.get(), c.sx, c.sy, 64, 32, &mx, &my);
        EXPECT_EQ(mx, c.mx);
        EXPECT_EQ(my, c.my);
        int fmx, fmy;
        // The fractional outputs may be null, unlike the tile outputs of the functions tested
        // above, and the tile found must not depend on them.
        iso_screen_to_map_height_f(map_.get(), c.sx, c.sy, 64, 32, &fmx, &fmy, nullptr, nullptr);
        EXPECT_EQ(fmx, c.mx);
        EXPECT_EQ(fmy, c.my);
    }
    /* At level 0 the same pixel lies on another tile. */
    int gx, gy;
    iso_screen_to_map(map_.get(), 64, 64, &gx, &gy);
    EXPECT_EQ(gx, 2);
    EXPECT_EQ(gy, 2);
}

TEST_F(IsoPickTest, FractionalPositionsStayOnTheHitTile) {
    float fx = 0, fy = 0;
    int mx, my;
    // (64, 64) is the centre of the top of (3, 3) at level 3, half way along both axes, hence 3.5
    // and 3.5.
    iso_screen_to_map_height_f(map_.get(), 64, 64, 64, 32, &mx, &my, &fx, &fy);
    EXPECT_EQ(mx, 3);
    EXPECT_NEAR(fx, 3.5f, 1e-4);
    EXPECT_NEAR(fy, 3.5f, 1e-4);

    /* On slopes the point walks along the surface but never leaves the tile. */
    map_->smooth_height = 1;
    // A reach of 4 covers the height difference of 3 to the ground, so the corners of the raised
    // tile really slope.
    map_->smooth_max_step = 4;
    for (float dx = -24; dx <= 24; dx += 4)
        for (float dy = -10; dy <= 10; dy += 2) {
            iso_screen_to_map_height_f(map_.get(), 64 + dx, 64 + dy, 64, 32, &mx, &my, &fx, &fy);
            // Some of the sampled points may hit another tile, and the bounds 3 to 4 mean nothing
            // there.
            if (mx != 3 || my != 3) continue;
            EXPECT_GE(fx, 3.0f);
            EXPECT_LE(fx, 4.0f);
            EXPECT_GE(fy, 3.0f);
            EXPECT_LE(fy, 4.0f);
        }

    /* Without a hit the unfloored, unclamped position comes back. */
    iso_screen_to_map_height_f(map_.get(), -500, -500, 64, 32, &mx, &my, &fx, &fy);
    // With half sizes 32 and 16 and the origin 64 pixels to the right, the inverse is fx = sx / 64
    // + sy / 32 - 1 and fy = sy / 32 - sx / 64 + 1.
    EXPECT_NEAR(fx, -500.0f / 64 - 500.0f / 32 - 1, 1e-3);
    EXPECT_NEAR(fy, -500.0f / 32 + 500.0f / 64 + 1, 1e-3);
}

TEST(IsoDiamond, ContainsAndFalloff) {
    struct Case {
        int px, py, w, h, inside;
    };
    // Pixels are judged at their centres: the distances from the middle, each divided by its half
    // size, must not add up to more than 1. For (0, 15) that is 31.5 / 32 + 0.5 / 16 = 1.016,
    // outside, and for (1, 15) it is 0.984, inside. A width or height that is zero or negative
    // contains nothing.
    const Case cases[] = {
        {0, 0, 64, 32, 0},  {31, 15, 64, 32, 1}, {32, 16, 64, 32, 1}, {0, 15, 64, 32, 0}, {1, 15, 64, 32, 1},
        {63, 16, 64, 32, 0}, {62, 16, 64, 32, 1}, {31, 0, 64, 32, 1},  {31, 31, 64, 32, 1}, {16, 8, 64, 32, 1},
        {15, 7, 64, 32, 0}, {0, 0, 1, 1, 1},      {0, 0, 0, 32, 0},    {0, 0, 64, -2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.px) + "," + std::to_string(c.py));
        EXPECT_EQ(iso_diamond_contains(c.px, c.py, c.w, c.h), c.inside);
        const float f = iso_diamond_falloff(c.px, c.py, c.w, c.h);
        if (c.inside) {
            EXPECT_GE(f, 0.0f);
        } else {
            EXPECT_EQ(f, 0.0f);
        }
    }
    EXPECT_GT(iso_diamond_falloff(31, 15, 64, 32), 0.95f);
    // The falloff is 1 minus the same sum of distances: close to 1 in the middle, near 0 at the
    // border and exactly 0 outside. Here it is 1 - 0.953 = 0.047.
    EXPECT_NEAR(iso_diamond_falloff(16, 8, 64, 32), 1 - (15.5 / 32 + 7.5 / 16), 1e-6);
}

/* ------------------------------------------------------------------------------------------ */
/* Terrain transitions: which neighbours cause them */

TEST(IsoTransitions, ShouldTransitionComparesTerrainsAndHeights) {
    // The three tiles in a row separate the two criteria: tiles 0 and 1 share a terrain but differ
    // by one level, while tiles 1 and 2 differ in terrain and by two levels.
    MapPtr map = make_map(3, 1);
    map->terrain[0] = 1, map->terrain[1] = 1, map->terrain[2] = 0;
    map->heightmap[0] = 0, map->heightmap[1] = 1, map->heightmap[2] = 3;
    EXPECT_EQ(iso_map_should_transition(map.get(), 0, 0, 1, 0), 0);
    EXPECT_EQ(iso_map_should_transition(map.get(), 1, 0, 2, 0), 1);
    EXPECT_EQ(iso_map_should_transition(map.get(), 2, 0, 3, 0), 0); /* outside counts as 0 */
    EXPECT_EQ(iso_map_should_transition(map.get(), 0, 0, -1, 0), 1);
    EXPECT_EQ(iso_map_should_transition_smooth(map.get(), 0, 0, 1, 0), 0);
    EXPECT_EQ(iso_map_should_transition_smooth(map.get(), 0, 0, -1, 0), 1);
    map->smooth_height = 1;
    // With smoothing on, a height difference within reach counts as a transition even between
    // equal terrains. A difference beyond the reach rules it out even between unequal ones: 1 to 3
    // is refused with step 1 and accepted with step 2.
    EXPECT_EQ(iso_map_should_transition_smooth(map.get(), 0, 0, 1, 0), 1);
    EXPECT_EQ(iso_map_should_transition_smooth(map.get(), 1, 0, 2, 0), 0);
    map->smooth_max_step = 2;
    EXPECT_EQ(iso_map_should_transition_smooth(map.get(), 1, 0, 2, 0), 1);
}

namespace {
struct TerrainSet {
    int mx, my, terrain, height;
};
/* A 5 x 5 map of one terrain at height 0 with some tiles changed. */
MapPtr terrain_map(int own, const std::vector<TerrainSet> &sets, int terrains = 4) {
    // Terrains and heights go into the arrays directly, so neither is clamped or checked. Where
    // two entries name the same tile, the later one stands.
    MapPtr map = make_map(5, 5, terrains, 4);
    std::fill_n(map->terrain, 25, own);
    for (const TerrainSet &s : sets) {
        tile(map.get(), map->terrain, s.mx, s.my) = s.terrain;
        tile(map.get(), map->heightmap, s.mx, s.my) = s.height;
    }
    return map;
}
}  // namespace

TEST(IsoTransitions, SimpleBitsMarkEveryOtherTerrain) {
    // The order follows the edge bits: the neighbours at mx - 1, my - 1, mx + 1 and my + 1 carry
    // 1, 2, 4 and 8. The diagonals in the loop below follow the corner bits N, E, S and W in the
    // same way.
    const std::vector<TerrainSet> edges2 = {{1, 2, 2, 0}, {2, 1, 2, 0}, {3, 2, 2, 0}, {2, 3, 2, 0}};
    std::vector<TerrainSet> edges2_diag3 = edges2, edges2_diag2 = edges2;
    for (auto d : {std::array<int, 2>{1, 1}, {3, 1}, {3, 3}, {1, 3}}) {
        edges2_diag3.push_back({d[0], d[1], 3, 0});
        edges2_diag2.push_back({d[0], d[1], 2, 0});
    }
    struct Case {
        const char *name;
        int own;
        std::vector<TerrainSet> sets;
        int mx, my, edges, corners;
    };
    // A corner bit needs a diagonal whose terrain differs from the tile and from both edge
    // neighbours beside it. With diagonals of terrain 2 next to edges of terrain 2 all corners
    // vanish. In the W row the diagonal is 3 between edges of terrain 2 and 1, so bit 8 is set.
    const Case cases[] = {
        {"edges 2, diagonals 3", 1, edges2_diag3, 2, 2, 15, 15},
        {"edges 2, diagonals 2", 1, edges2_diag2, 2, 2, 15, 0},
        {"all alike", 1, {}, 2, 2, 0, 0},
        {"one diagonal only", 1, {{1, 1, 3, 0}}, 2, 2, 0, 1},
        {"diagonal alike its edge neighbour", 1, {{3, 2, 2, 0}, {3, 3, 2, 0}}, 2, 2, 4, 0},
        {"W diagonal between different edges", 1, {{1, 2, 2, 0}, {1, 3, 3, 0}}, 2, 2, 1, 8},
        {"map corner: outside is terrain 0", 0, {}, 0, 0, 0, 0},
        {"map corner of terrain 1: outside is terrain 0 on both sides", 1, {}, 0, 0, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = terrain_map(c.own, c.sets);
        int e = -1, k = -1;
        iso_map_calc_transitions(map.get(), c.mx, c.my, &e, &k);
        EXPECT_EQ(e, c.edges);
        EXPECT_EQ(k, c.corners);
    }
}

TEST(IsoTransitions, FullBitsLayerHigherTerrainsAcrossCompatibleHeights) {
    struct Case {
        const char *name;
        int own;
        std::vector<TerrainSet> sets;
        int smooth, step;
        std::array<int, 4> edges, corners;
    };
    // Results are kept per terrain, and only terrains above the tile's own get bits. A neighbour
    // counts when its height equals the tile's or, with smoothing, is within the step. A corner is
    // dropped only beside an edge of the same terrain: in the last row the edge belongs to terrain
    // 2, so the corner of terrain 3 remains.
    const Case cases[] = {
        {"lower terrains never spill over", 2, {{1, 2, 0, 0}, {2, 1, 1, 0}, {1, 1, 1, 0}}, 0, 1, {}, {}},
        {"step too high without smoothing", 0, {{3, 2, 3, 2}}, 0, 1, {}, {}},
        {"step within reach when smoothing", 0, {{3, 2, 3, 2}}, 1, 2, {0, 0, 0, 4}, {}},
        {"step beyond reach when smoothing", 0, {{3, 2, 3, 2}}, 1, 1, {}, {}},
        {"corner next to its own terrain's edge", 0, {{3, 2, 2, 0}, {3, 3, 2, 0}}, 0, 1, {0, 0, 4, 0}, {}},
        {"one layer per terrain", 0, {{1, 2, 1, 0}, {2, 1, 2, 0}, {3, 3, 3, 0}}, 0, 1, {0, 1, 2, 0}, {0, 0, 0, 4}},
        {"corner after an edge of another terrain", 1, {{1, 1, 3, 0}, {1, 2, 2, 0}}, 0, 1, {0, 0, 1, 0},
         {0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = terrain_map(c.own, c.sets);
        map->smooth_height = c.smooth;
        map->smooth_max_step = c.step;
        // Filled with 99 so that entries expected to be 0 must actually be written. The size of 4
        // matches the map's terrain count, as one entry is filled per terrain.
        int e[4] = {99, 99, 99, 99}, k[4] = {99, 99, 99, 99};
        iso_map_calc_transitions_full(map.get(), 2, 2, e, k);
        for (int t = 0; t < 4; ++t) {
            EXPECT_EQ(e[t], c.edges[t]) << "edge bits of terrain " << t;
            EXPECT_EQ(k[t], c.corners[t]) << "corner bits of terrain " << t;
        }
    }
}

TEST(IsoTransitions, FullBitsReadTheCallersEdgesBeyondTheMap) {
    MapPtr map = terrain_map(0, {});
    int terrain_x0[5] = {0, 0, 2, 0, 0}, height_x0[5] = {0, 0, 0, 0, 0};
    map->edge_terrain_x0 = terrain_x0;
    map->edge_height_x0 = height_x0;
    int e[4], k[4];
    iso_map_calc_transitions_full(map.get(), 0, 2, e, k);
    EXPECT_EQ(e[2], 1); /* the N-W edge, from the column before column 0 */
    EXPECT_EQ(k[2], 0);
    // Row 2 of the outer column is the diagonal neighbour of tile (0, 3), so the same array entry
    // that gave an edge bit before now gives a corner bit.
    iso_map_calc_transitions_full(map.get(), 0, 3, e, k);
    EXPECT_EQ(e[2], 0);
    EXPECT_EQ(k[2], 1); /* the N vertex touches row 2 of that column */
    // Changing the caller's array is enough to change the next result, because the map holds a
    // pointer to it and no copy. Smoothing is off, so one level of difference already blocks the
    // transition.
    height_x0[2] = 1;   /* now a step up */
    iso_map_calc_transitions_full(map.get(), 0, 2, e, k);
    EXPECT_EQ(e[2], 0);

    /* The simple form reads no edge arrays. */
    int se, sk;
    iso_map_calc_transitions(map.get(), 0, 2, &se, &sk);
    EXPECT_EQ(se, 0);

    /* A terrain index written below 0 must not send the layers below entry 0. */
    map->terrain[12] = -5;
    iso_map_calc_transitions_full(map.get(), 2, 2, e, k);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(k[t], 0);
}

/* ------------------------------------------------------------------------------------------ */
/* Terrain transitions: masks and pre-composited tiles */

namespace {

/* The 32 masks from the independent script, one byte per pixel. */
std::vector<std::vector<unsigned char>> python_masks(int w, int h) {
    std::string out;
    // The single quotes keep a test directory with spaces in one piece on the command line.
    const std::string cmd = "python3 '" + ktest::test_dir() + "/src/data/iso_transition_masks.py' " +
                            std::to_string(w) + " " + std::to_string(h);
    // A script that fails gives an empty list, which the caller turns into a failure by requiring
    // 32 masks.
    if (ktest::run_command(cmd, &out) != 0) return {};
    std::vector<std::vector<unsigned char>> masks;
    size_t pos = 0;
    // Each line of output is one mask, row by row, with two hex digits per pixel. A last line
    // without a newline is still taken, since the end of the text then serves as its end.
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::vector<unsigned char> bytes;
        // The bound asks for both digits of a pair to lie before the end of the line, so "ff80"
        // gives 255 and 128 and a lone trailing digit is left out.
        for (size_t i = pos; i + 1 < end; i += 2)
            bytes.push_back((unsigned char)std::stoi(out.substr(i, 2), nullptr, 16));
        masks.push_back(bytes);
        pos = end + 1;
    }
    return masks;
}

struct MaskSet {
    // Starting from null lets the destructor run after a generation that failed half way. The set
    // owns its bitmaps and has no copy handling, so it must not be copied: both copies would
    // destroy the same masks.
    ALLEGRO_BITMAP *masks[ISO_TRANSITION_MASKS] = {};
    ~MaskSet() {
        for (ALLEGRO_BITMAP *m : masks)
            if (m) al_destroy_bitmap(m);
    }
};

/* All four bytes of every pixel of a mask, read in the ABGR little-endian layout. */
std::vector<std::array<unsigned char, 4>> mask_bytes(ALLEGRO_BITMAP *bmp) {
    const int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    std::vector<std::array<unsigned char, 4>> out;
    // A fixed format makes the byte order the same whatever format the bitmap itself uses. If the
    // lock fails the result is empty, which callers must catch by its size before indexing.
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!lr) return out;
    for (int y = 0; y < h; ++y) {
        // The pitch is in bytes, may exceed four bytes per pixel and may be negative in Allegro,
        // so each row start is computed from it with a signed type.
        const unsigned char *row = static_cast<const unsigned char *>(lr->data) + (ptrdiff_t)y * lr->pitch;
        for (int x = 0; x < w; ++x) out.push_back({row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]});
    }
    al_unlock_bitmap(bmp);
    return out;
}

}  // namespace

TEST(IsoTransitionMasks, MatchPythonSmoothstepReferenceByteForByte) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    // The last size is odd in both directions, which puts pixel centres on the axes of the
    // diamond, where the even sizes have none.
    for (auto size : {std::array<int, 2>{66, 34}, {64, 32}, {33, 17}}) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto want = python_masks(w, h);
        ASSERT_EQ(want.size(), 32u);
        ktest::LogCapture log(LOG_INFO);
        MaskSet set;
        ASSERT_EQ(iso_generate_transition_masks(set.masks, w, h), TRUE);
        EXPECT_TRUE(log.contains("Generated 32 transition masks (" + std::to_string(w) + "x" + std::to_string(h) +
                                 ")"))
            << log.text();
        // Deviations of one are tolerated but counted over all 32 masks and limited to about one
        // percent: at 64 x 32 there are 65536 pixels and fewer than 655 may be off.
        int off_by_one = 0;
        for (int j = 0; j < 32; ++j) {
            ASSERT_NE(set.masks[j], nullptr) << j;
            ASSERT_EQ(al_get_bitmap_width(set.masks[j]), w);
            ASSERT_EQ(al_get_bitmap_height(set.masks[j]), h);
            const auto got = mask_bytes(set.masks[j]);
            ASSERT_EQ(got.size(), want[j].size()) << j;
            int bad = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const auto &p = got[i];
                const int diff = std::abs((int)p[0] - (int)want[j][i]);
                off_by_one += diff == 1;
                // The four channels must be equal, since a mask is white premultiplied by its
                // alpha. The counter comes last in the condition, so it rises for bad pixels only
                // and limits the messages to three per mask.
                if ((diff > 1 || p[1] != p[0] || p[2] != p[0] || p[3] != p[0]) && bad++ < 3)
                    ADD_FAILURE() << "mask " << j << " pixel " << i % w << "," << i / w << ": " << (int)p[0] << "/"
                                  << (int)p[1] << "/" << (int)p[2] << "/" << (int)p[3] << " want "
                                  << (int)want[j][i];
            }
        }
        /* Single-precision rounding may move a few bytes by one; a systematic error would not. */
        EXPECT_LT(off_by_one, 32 * w * h / 100);
    }
}

TEST(IsoTransitionMasks, EdgeAndCornerShapes) {
    MaskSet set;
    ASSERT_EQ(iso_generate_transition_masks(set.masks, 64, 32), TRUE);
    // Entries 0 to 15 are indexed by the edge bits and 16 to 31 by 16 plus the corner bits.
    // Entries 0 and 16 stand for no neighbour at all and must be fully transparent.
    for (int j : {0, 16})
        for (const auto &p : mask_bytes(set.masks[j])) ASSERT_EQ(p[3], 0) << "mask " << j;
    const auto edge1 = mask_bytes(set.masks[1]);
    EXPECT_EQ(edge1[16 + 8 * 64][0], 255); /* nearest the middle of the N-W edge */
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // Coordinates relative to the centre, scaled so that the vertices lie at distance 1.
            // The N-W edge is where -d - f equals 1, and the half of the tile with a sum of 0 or
            // less must stay empty.
            const float d = (x + 0.5f - 32) / 32, f = (y + 0.5f - 16) / 16;
            if (-d - f <= 0) {
                ASSERT_EQ(edge1[x + y * 64][0], 0) << x << "," << y;
            }
        }
    /* A pixel of corner mask 2 at distance 0.3 from the E vertex: h = 0.4545, byte 110. */
    MaskSet odd;
    // The odd height puts the centre of row 16 exactly on the horizontal axis, and the centre of
    // pixel 8 is at (8.5 - 5) / 5 = 0.7, so the distance to E is 0.3. Smoothstep turns 0.4545 into
    // 0.432, and times 255 that is 110.
    ASSERT_EQ(iso_generate_transition_masks(odd.masks, 10, 33), TRUE);
    EXPECT_NEAR(mask_bytes(odd.masks[16 + 2])[8 + 16 * 10][0], 110, 1);
}

TEST(IsoTransitionMasks, RestoreTargetAndBlenderAndReportCreationFailure) {
    BitmapPtr target(al_create_bitmap(4, 4));
    al_set_target_bitmap(target.get());
    // An unusual blender, unlikely to be what the generator sets for itself, so finding it again
    // afterwards shows a real restore.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ALPHA, ALLEGRO_ZERO);
    {
        MaskSet set;
        ASSERT_EQ(iso_generate_transition_masks(set.masks, 16, 8), TRUE);
    }
    EXPECT_EQ(al_get_target_bitmap(), target.get());
    int op, src, dst;
    al_get_blender(&op, &src, &dst);
    EXPECT_EQ(src, ALLEGRO_ALPHA);
    EXPECT_EQ(dst, ALLEGRO_ZERO);

    /* Without a display a video bitmap cannot be made: the failure is reported, not used. */
    MaskSet set;
    // The function has to overwrite the entries without destroying them first. After the failure
    // they must be null, or the destructor of the set would pass these values to Allegro.
    for (ALLEGRO_BITMAP *&m : set.masks) m = reinterpret_cast<ALLEGRO_BITMAP *>(0x1); /* caller's garbage */
    ktest::LogCapture log;
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    const int ok = iso_generate_transition_masks(set.masks, 16, 8);
    // The flags apply to later bitmaps too, so they are put back before anything is asserted.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    EXPECT_EQ(ok, FALSE);
    for (ALLEGRO_BITMAP *m : set.masks) EXPECT_EQ(m, nullptr);
    EXPECT_TRUE(log.contains("iso_generate_transition_masks: cannot create mask 0 (16x8)")) << log.text();
    EXPECT_EQ(al_get_target_bitmap(), target.get());
    // Detaches the target before its owner frees it at the end of the test.
    al_set_target_bitmap(nullptr);

    EXPECT_EQ(iso_generate_transition_masks(set.masks, 0, 8), FALSE);
    EXPECT_TRUE(logged_check(log, "w > 0 && h > 0"));
}

TEST(IsoTransitionTiles, TerrainTimesMaskPremultipliedAndReadBack) {
    const int w = 32, h = 16;
    MaskSet set;
    ASSERT_EQ(iso_generate_transition_masks(set.masks, w, h), TRUE);
    const auto mask = [&](int j) { return mask_bytes(set.masks[j]); };

    /* An opaque solid tile, a gradient, a half-transparent premultiplied tile, and a missing one. */
    BitmapPtr solid = solid_bitmap(w, h, al_map_rgba(200, 100, 50, 255));
    BitmapPtr gradient(al_create_bitmap(w, h));
    {
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(gradient.get());
        // The gradient gives neighbouring pixels different colours, so a tile drawn shifted or
        // mirrored fails, which a solid colour could not reveal.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) al_put_pixel(x, y, al_map_rgba(x * 8, y * 16, 128, 255));
        al_restore_state(&state);
    }
    BitmapPtr half = solid_bitmap(w, h, al_map_rgba(100, 50, 25, 128));
    ALLEGRO_BITMAP *tile_bitmaps[4] = {solid.get(), gradient.get(), half.get(), nullptr};
    ALLEGRO_BITMAP *rows[4][ISO_TRANSITION_MASKS];
    // Prefilled with a live mask: freeing old entries would destroy a bitmap that the set still
    // owns and that the comparison below reads.
    for (auto &row : rows) std::fill_n(row, ISO_TRANSITION_MASKS, set.masks[5]); /* overwritten, not freed */
    ALLEGRO_BITMAP **tiles[4] = {rows[0], rows[1], rows[2], rows[3]};

    ktest::LogCapture log(LOG_INFO);
    ASSERT_EQ(iso_generate_transition_tiles(tiles, set.masks, tile_bitmaps, 4, w, h), TRUE);
    EXPECT_TRUE(log.contains("Pre-composited transition tiles for 4 terrains x 32 masks")) << log.text();
    EXPECT_TRUE(log.contains("terrain 3 has no tile bitmap")) << log.text();

    for (int t = 0; t < 4; ++t)
        for (int j = 0; j < 32; ++j) {
            SCOPED_TRACE("terrain " + std::to_string(t) + " entry " + std::to_string(j));
            // Entries 0 and 16 have an empty mask, and terrain 3 has no tile picture. These stay
            // null and the call still succeeds, so users of the table must expect null entries.
            if (j == 0 || j == 16 || t == 3) {
                EXPECT_EQ(rows[t][j], nullptr);
                continue;
            }
            ASSERT_NE(rows[t][j], nullptr);
            const auto m = mask(j);
            int bad = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Rgba src = pixel(tile_bitmaps[t], x, y);
                    const int k = m[x + y * w][0];
                    // All channels, alpha included, are scaled by the mask byte: red 200 under a
                    // mask of 128 gives 200 * 128 / 255 = 100. Integer division rounds down, which
                    // the tolerance of one absorbs.
                    const Rgba want = {src.r * k / 255, src.g * k / 255, src.b * k / 255, src.a * k / 255};
                    const auto ok = colour_near(pixel(rows[t][j], x, y), want);
                    if (!ok && bad++ < 2) ADD_FAILURE() << x << "," << y << ": " << ok.message();
                }
        }
    // The finished tiles belong to the caller. The tables are plain arrays without an owner, so
    // they are destroyed by hand here.
    for (auto &row : rows)
        for (ALLEGRO_BITMAP *b : row)
            if (b) al_destroy_bitmap(b);
}

TEST(IsoTransitionTiles, CreationFailureLeavesNoEntries) {
    MaskSet set;
    ASSERT_EQ(iso_generate_transition_masks(set.masks, 8, 4), TRUE);
    BitmapPtr solid = solid_bitmap(8, 4, al_map_rgb(1, 2, 3));
    ALLEGRO_BITMAP *tile_bitmaps[2] = {solid.get(), solid.get()};
    ALLEGRO_BITMAP *rows[2][ISO_TRANSITION_MASKS];
    // The tables are left uninitialised on purpose of the check: after the failure every entry has
    // to be null, including those of terrain 1, which the generator had not reached. The message
    // names tile 1 because entry 0 needs no bitmap.
    ALLEGRO_BITMAP **tiles[2] = {rows[0], rows[1]};
    ktest::LogCapture log;
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    const int ok = iso_generate_transition_tiles(tiles, set.masks, tile_bitmaps, 2, 8, 4);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    EXPECT_EQ(ok, FALSE);
    for (auto &row : rows)
        for (ALLEGRO_BITMAP *b : row) EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(log.contains("cannot create tile 1 of terrain 0 (8x4)")) << log.text();

    /* Missing inputs are refused before anything is touched. */
    ALLEGRO_BITMAP **missing[2] = {rows[0], nullptr};
    // A known pointer in the valid first table. It must survive the refusal, so all the tables are
    // checked before the first one is cleared.
    rows[0][1] = set.masks[1];
    EXPECT_EQ(iso_generate_transition_tiles(missing, set.masks, tile_bitmaps, 2, 8, 4), FALSE);
    EXPECT_TRUE(logged_check(log, "tiles[t]"));
    EXPECT_EQ(rows[0][1], set.masks[1]);
}

TEST(IsoMaskDiamond, ClearsOutsideTheDiamondOnly) {
    BitmapPtr bmp = solid_bitmap(20, 10, al_map_rgba(10, 20, 30, 255));
    ASSERT_EQ(iso_mask_tile_to_diamond(bmp.get(), 20, 10), TRUE);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            // Pixels inside must keep their exact colour and those outside become fully
            // transparent, alpha included. iso_diamond_contains decides both, so mask and hit test
            // cannot drift apart.
            const Rgba want = iso_diamond_contains(x, y, 20, 10) ? Rgba{10, 20, 30, 255} : Rgba{0, 0, 0, 0};
            ASSERT_TRUE(colour_near(pixel(bmp.get(), x, y), want, 0)) << x << "," << y;
        }
    /* A bitmap already locked cannot be locked again: reported, left alone. */
    BitmapPtr locked = solid_bitmap(20, 10, al_map_rgba(10, 20, 30, 255));
    ASSERT_NE(al_lock_bitmap(locked.get(), ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY), nullptr);
    ktest::LogCapture log;
    EXPECT_EQ(iso_mask_tile_to_diamond(locked.get(), 20, 10), FALSE);
    // Released before the pixel is read back, so that the comparison works on an unlocked bitmap.
    al_unlock_bitmap(locked.get());
    EXPECT_TRUE(log.contains("iso_mask_tile_to_diamond: cannot lock")) << log.text();
    EXPECT_TRUE(colour_near(pixel(locked.get(), 0, 0), {10, 20, 30, 255}, 0));
    EXPECT_EQ(iso_mask_tile_to_diamond(nullptr, 20, 10), FALSE);
    EXPECT_TRUE(logged_check(log, "bmp"));
}

/* ------------------------------------------------------------------------------------------ */
/* Tile walls, slopes and height outlines */

namespace {

/* Restores the global hooks whatever a test installed. */
struct HookGuard {
    // A destructor also runs when an assertion leaves the test early, so a hook cannot reach the
    // drawing of later tests.
    ~HookGuard() {
        iso_map_set_colour_hook(nullptr);
        iso_map_set_offset_hook(nullptr);
    }
};

// The hook is a plain function without a context argument, so the offset to return and the
// pointers it received have to travel through globals.
float g_offset_dx = 0, g_offset_dy = 0;
float *g_seen_dx = nullptr, *g_seen_dy = nullptr;
void offset_hook(float *dx, float *dy) {
    g_seen_dx = dx, g_seen_dy = dy;
    if (dx) *dx = g_offset_dx;
    if (dy) *dy = g_offset_dy;
}
// The channels are read from the input after the output was written, so the two must be separate
// objects. With one object for both, red would be replaced before blue is taken from it.
void swap_red_blue(ALLEGRO_COLOR *out, const ALLEGRO_COLOR *in) {
    *out = *in;
    out->r = in->b;
    out->b = in->r;
}

/* 5 x 5 map whose projection puts tiles on whole pixels; heights all `base`. */
MapPtr wall_map(int base) {
    MapPtr map = make_map(5, 5, 8, 8);
    // With half sizes 32 and 16 and a step of 16, vertices fall on whole pixels and one level is
    // exactly 16 pixels high, which is what the sampled coordinates below assume.
    iso_map_set_projection_custom(map.get(), 32, 16, 16);
    std::fill_n(map->heightmap, 25, base);
    return map;
}

}  // namespace

TEST(IsoDrawQuad, MapsTheDiamondOntoFourVertices) {
    /* Quadrants: top-left red, top-right green, bottom-left blue, bottom-right yellow. */
    BitmapPtr atlas(al_create_bitmap(128, 32));
    {
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(atlas.get());
        // Magenta appears in none of the expected colours. If texture coordinates were taken from
        // the atlas origin instead of the sub-bitmap's, it would show up.
        al_clear_to_color(al_map_rgb(255, 0, 255));
        al_draw_filled_rectangle(64, 0, 96, 16, al_map_rgb(255, 0, 0));
        al_draw_filled_rectangle(96, 0, 128, 16, al_map_rgb(0, 255, 0));
        al_draw_filled_rectangle(64, 16, 96, 32, al_map_rgb(0, 0, 255));
        al_draw_filled_rectangle(96, 16, 128, 32, al_map_rgb(255, 255, 0));
        al_restore_state(&state);
    }
    // The sub-bitmap shares the pixels of the atlas, so the atlas must outlive it; being declared
    // first, it is destroyed last.
    BitmapPtr sub(al_create_sub_bitmap(atlas.get(), 64, 0, 64, 32));
    BitmapPtr plain(al_create_bitmap(64, 32));
    {
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
        al_set_target_bitmap(plain.get());
        al_draw_bitmap(sub.get(), 0, 0, 0);
        al_restore_state(&state);
    }
    const Rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255},
               yellow = {255, 255, 0, 255}, white = {255, 255, 255, 255};
    // The diamond has N (64, 10), E (96, 26), S (64, 42), W (32, 26) and its centre at (64, 26).
    // The sampled points lie 8 pixels beside and 4 above or below that centre, one in each
    // quadrant of the texture.
    const float xs[4] = {64, 96, 64, 32}, ys[4] = {10, 26, 42, 26};
    for (ALLEGRO_BITMAP *texture : {plain.get(), sub.get()}) {
        SCOPED_TRACE(texture == sub.get() ? "sub-bitmap of an atlas" : "plain bitmap");
        Canvas canvas(128, 64);
        iso_draw_tile_quad(texture, xs, ys, 64, 32, al_map_rgba_f(1, 1, 1, 1));
        EXPECT_TRUE(colour_near(canvas.at(56, 22), red));
        EXPECT_TRUE(colour_near(canvas.at(72, 22), green));
        EXPECT_TRUE(colour_near(canvas.at(56, 30), blue));
        EXPECT_TRUE(colour_near(canvas.at(72, 30), yellow));
        EXPECT_TRUE(colour_near(canvas.at(36, 12), white));
        EXPECT_TRUE(colour_near(canvas.at(64, 50), white));
    }
    /* Swapping E and W on screen mirrors the picture; a tint multiplies it. */
    Canvas canvas(128, 64);
    // With E on the left, the point left of the centre shows the right half of the picture: green
    // at the top, halved by the tint to 128.
    const float mirrored[4] = {64, 32, 64, 96};
    iso_draw_tile_quad(plain.get(), mirrored, ys, 64, 32, al_map_rgba_f(0.5f, 0.5f, 0.5f, 1));
    EXPECT_TRUE(colour_near(canvas.at(56, 22), {0, 128, 0, 255}));
    EXPECT_TRUE(colour_near(canvas.at(72, 30), {0, 0, 128, 255}));
    /* A slope: N raised by 8 pixels still maps the top-left quadrant near it. */
    Canvas slope(128, 64);
    const float raised[4] = {2, 26, 42, 26};
    iso_draw_tile_quad(plain.get(), xs, raised, 64, 32, al_map_rgba_f(1, 1, 1, 1));
    EXPECT_TRUE(colour_near(slope.at(60, 8), red));
    EXPECT_TRUE(colour_near(slope.at(64, 4), red) || colour_near(slope.at(64, 4), green));
}

TEST(IsoDrawWalls, WallHeightsFollowFrontAndDiagonalNeighbours) {
    /* Tile (1, 1) at level 2 with the camera 40 pixels down: E (96, 56), S (64, 72), W (32, 56);
       one level is 16 pixels. Inside the right wall: (80, 72); the left wall: (48, 72). */
    struct Set {
        int mx, my, h;
    };
    struct Case {
        const char *name;
        std::vector<Set> sets;
        int bottom, top;
        // Number of levels each wall reaches down from the top edge; 0 means that no wall is
        // drawn.
        int right_levels, left_levels;
    };
    // For a span starting at 0 a wall ends at the lower of its front neighbour and the diagonal
    // tile (2, 2). In the fourth row the right side is min(1, 1) = 1 and gets one level, while the
    // left is min(0, 1) = 0 and gets two. A span starting above 0 uses its own extent, 3 - 1 = 2,
    // whatever stands next to it.
    const Case cases[] = {
        {"open ground in front", {}, 0, 2, 2, 2},
        {"diagonal raised: the lower front counts", {{2, 2, 2}}, 0, 2, 2, 2},
        {"all three raised", {{2, 1, 2}, {1, 2, 2}, {2, 2, 2}}, 0, 2, 0, 0},
        {"right side one level up", {{2, 1, 1}, {2, 2, 1}}, 0, 2, 1, 2},
        {"raised span ignores neighbours", {{2, 1, 5}, {1, 2, 5}, {2, 2, 5}}, 1, 3, 2, 2},
    };
    // The right wall uses 0.55 of the base colour and the left one 0.35, so a swapped pair of
    // walls is noticed.
    const Rgba lit = from_float(0.7f * 0.55f, 0.25f * 0.55f, 0.1f * 0.55f);
    const Rgba shaded = from_float(0.7f * 0.35f, 0.25f * 0.35f, 0.1f * 0.35f);
    const Rgba white = {255, 255, 255, 255};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = wall_map(0);
        tile(map.get(), map->heightmap, 1, 1) = c.top;
        for (const Set &s : c.sets) tile(map.get(), map->heightmap, s.mx, s.my) = s.h;
        const Diamond d = diamond(map.get(), 1, 1, 2, 0, 40);
        Canvas canvas(160, 128);
        iso_draw_tile_walls(map.get(), d.xs[1], d.ys[1], d.xs[2], d.ys[2], d.xs[3], d.ys[3], 1, 1, c.bottom, c.top,
                            16, 1.0f, -1);
        /* Sample half a level below the top edge and half a level below each wall's foot. */
        for (int side = 0; side < 2; ++side) {
            // Both columns lie half way along their edge, where the top edge is at y 64. A wall of
            // two levels ends at 64 + 32 = 96, so y 92 must be filled and y 100 still white.
            const int x = side == 0 ? 80 : 48, levels = side == 0 ? c.right_levels : c.left_levels;
            const Rgba want = side == 0 ? lit : shaded;
            if (levels == 0) {
                EXPECT_TRUE(colour_near(canvas.at(x, 72), white)) << "side " << side;
                continue;
            }
            EXPECT_TRUE(colour_near(canvas.at(x, 64 + 8), want)) << "side " << side;
            EXPECT_TRUE(colour_near(canvas.at(x, 64 + 16 * levels - 4), want)) << "side " << side;
            EXPECT_TRUE(colour_near(canvas.at(x, 64 + 16 * levels + 4), white)) << "side " << side;
        }
        if (c.right_levels == 0 && c.left_levels == 0) {
            EXPECT_TRUE(canvas.untouched());
        }
    }
}

TEST(IsoDrawWalls, ColoursFromSideTerrainBrightnessAndTheColourHook) {
    HookGuard guard;
    struct Case {
        const char *name;
        int own_terrain, side_terrain;
        float brightness;
        bool hook;
        float r, g, b; /* base colour */
    };
    // A side terrain of -1 means that the tile's own terrain chooses the colour; any other value
    // here overrides it. Brightness scales the base colour, and the last row expects red and blue
    // of terrain 0 exchanged by the hook.
    const Case cases[] = {
        {"own terrain 1", 1, -1, 1, false, 0.5f, 0.45f, 0.35f},
        {"side terrain 2 over own 1", 1, 2, 1, false, 0.6f, 0.55f, 0.45f},
        {"terrain 7", 0, 7, 1, false, 0.4f, 0.35f, 0.3f},
        {"half bright", 0, -1, 0.5f, false, 0.35f, 0.125f, 0.05f},
        {"through the colour hook", 0, -1, 1, true, 0.1f, 0.25f, 0.7f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        iso_map_set_colour_hook(c.hook ? swap_red_blue : nullptr);
        MapPtr map = wall_map(0);
        tile(map.get(), map->heightmap, 1, 1) = 2;
        tile(map.get(), map->terrain, 1, 1) = c.own_terrain;
        const Diamond d = diamond(map.get(), 1, 1, 2, 0, 40);
        Canvas canvas(160, 128);
        iso_draw_tile_walls(map.get(), d.xs[1], d.ys[1], d.xs[2], d.ys[2], d.xs[3], d.ys[3], 1, 1, 0, 2, 16,
                            c.brightness, c.side_terrain);
        EXPECT_TRUE(colour_near(canvas.at(80, 76), from_float(c.r * 0.55f, c.g * 0.55f, c.b * 0.55f)));
        EXPECT_TRUE(colour_near(canvas.at(48, 76), from_float(c.r * 0.35f, c.g * 0.35f, c.b * 0.35f)));
    }
    /* The hook writes from a copy of the input; without one the colour passes unchanged. */
    iso_map_set_colour_hook(nullptr);
    // Red and blue differ, otherwise the swap would not be visible.
    const ALLEGRO_COLOR in = al_map_rgba_f(0.22f, 0.1925f, 0.165f, 1);
    const ALLEGRO_COLOR same = iso_map_apply_colour_hook(in);
    EXPECT_EQ(same.r, in.r);
    iso_map_set_colour_hook(swap_red_blue);
    const ALLEGRO_COLOR swapped = iso_map_apply_colour_hook(in);
    EXPECT_EQ(swapped.r, in.b);
    EXPECT_EQ(swapped.b, in.r);
}

TEST(IsoDrawOffset, HookGetsThePointersWithoutOneZeroIsWritten) {
    HookGuard guard;
    float dx = 5, dy = 6;
    iso_map_get_draw_offset(&dx, &dy);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    dx = 5;
    // Either pointer may be null. Without a hook the other one is still set to zero, replacing the
    // 5.
    iso_map_get_draw_offset(&dx, nullptr);
    EXPECT_EQ(dx, 0.0f);
    iso_map_set_offset_hook(offset_hook);
    g_offset_dx = 1.5f, g_offset_dy = -2;
    iso_map_get_draw_offset(&dx, nullptr);
    // The pointers are handed on as they came, so a hook sees the null itself and has to test for
    // it, as offset_hook does.
    EXPECT_EQ(g_seen_dx, &dx);
    EXPECT_EQ(g_seen_dy, nullptr);
    EXPECT_EQ(dx, 1.5f);
    iso_map_set_offset_hook(nullptr);
    iso_map_get_draw_offset(&dx, &dy);
    EXPECT_EQ(dx, 0.0f);
}

TEST(IsoHeightEdges, RisesAboveTable) {
    MapPtr map = wall_map(0);
    tile(map.get(), map->heightmap, 1, 1) = 4;
    const ISO_SEGMENT spans[2] = {{0, 2, -1, -1}, {5, 9, -1, -1}};
    ASSERT_EQ(iso_map_set_segments(map.get(), 2, 2, spans, 2), 1);
    struct Case {
        int mx, my, level, want;
    };
    // A level stands for the unit from level to level + 1, and the tile must go beyond it: height
    // 4 rises above level 2 but not above level 3. For spans the level must also lie inside one,
    // so level 3 in the gap between 2 and 5 gives 0. With INT_MAX, adding one would overflow.
    const Case cases[] = {
        {1, 1, 2, 1}, {1, 1, 3, 0}, {1, 1, -5, 1}, {2, 2, 0, 1}, {2, 2, 1, 0}, {2, 2, 6, 1},
        {2, 2, 7, 1}, {2, 2, 8, 0}, {2, 2, 3, 0}, {-1, 1, 0, 0}, {5, 0, 0, 0}, {0, 0, INT_MAX, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(iso_map_rises_above(map.get(), c.mx, c.my, c.level), c.want)
            << c.mx << "," << c.my << " level " << c.level;
    /* A tile whose span array entry has no span falls back to its height. */
    tile(map.get(), map->heightmap, 3, 3) = 3;
    EXPECT_EQ(iso_map_rises_above(map.get(), 3, 3, 1), 1);
}

TEST(IsoHeightEdges, SpanEdgesTable) {
    struct Set {
        int mx, my, h;
    };
    struct Case {
        const char *name;
        int mx, my, own;
        std::vector<Set> sets;
        // Both arrays are ordered N-W, N-E, E-S, S-W, matching the neighbours at mx - 1, my - 1,
        // mx + 1 and my + 1.
        std::array<int, 4> exposed, nb;
        int open_below;
    };
    // An edge counts as exposed where the neighbour's top differs, even when it is higher, as with
    // the S-W neighbour of 4 in the fourth row. The two rear edges are also dropped when a tall
    // tile in front covers them: S-W hides N-W, and E-S hides N-E. Height 0 has no edges.
    const Case cases[] = {
        {"level with all neighbours", 2, 2, 3, {{1, 2, 3}, {2, 1, 3}, {3, 2, 3}, {2, 3, 3}}, {0, 0, 0, 0},
         {3, 3, 3, 3}, 0},
        {"lower E-S neighbour", 2, 2, 3, {{1, 2, 3}, {2, 1, 3}, {3, 2, 1}, {2, 3, 3}}, {0, 0, 1, 0},
         {3, 3, 1, 3}, 0},
        {"lower E-S and S-W", 2, 2, 3, {{1, 2, 3}, {2, 1, 3}, {3, 2, 1}, {2, 3, 2}}, {0, 0, 1, 1},
         {3, 3, 1, 2}, 0},
        {"tile in front hides the N-W edge", 2, 2, 1, {{2, 3, 4}}, {0, 1, 1, 1}, {0, 0, 0, 4}, 0},
        {"tile at the right hides the N-E edge", 2, 2, 1, {{3, 2, 3}}, {1, 0, 1, 1}, {0, 0, 3, 0}, 0},
        {"flat ground has no edges", 2, 2, 0, {}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {"column 0 without an edge array", 0, 2, 2, {{1, 2, 2}, {0, 1, 2}, {0, 3, 2}}, {1, 0, 0, 0},
         {0, 2, 2, 2}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = wall_map(0);
        tile(map.get(), map->heightmap, c.mx, c.my) = c.own;
        for (const Set &s : c.sets) tile(map.get(), map->heightmap, s.mx, s.my) = s.h;
        const IsoSpanEdges e = iso_map_span_edges(map.get(), c.mx, c.my, 0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(e.exposed[k], c.exposed[k]) << "direction " << k;
            EXPECT_EQ(e.nb_height[k], c.nb[k]) << "direction " << k;
        }
        EXPECT_EQ(e.open_below, c.open_below);
    }
}

TEST(IsoHeightEdges, FloatingSpansEdgeArraysAndEmptyPieces) {
    MapPtr map = wall_map(0);
    const ISO_SEGMENT floating[1] = {{4, 6, -1, -1}};
    ASSERT_EQ(iso_map_set_segments(map.get(), 2, 2, floating, 1), 1);
    // The span starts at 4 over ground at 0, so all four sides are exposed and its underside can
    // be seen.
    IsoSpanEdges e = iso_map_span_edges(map.get(), 2, 2, 0);
    EXPECT_EQ(e.exposed[0] + e.exposed[1] + e.exposed[2] + e.exposed[3], 4);
    EXPECT_EQ(e.open_below, 1);

    /* A neighbour with a span reaching the same top hides that edge. */
    const ISO_SEGMENT column[1] = {{0, 6, -1, -1}};
    ASSERT_EQ(iso_map_set_segments(map.get(), 1, 2, column, 1), 1);
    e = iso_map_span_edges(map.get(), 2, 2, 0);
    EXPECT_EQ(e.exposed[0], 0);
    EXPECT_EQ(e.nb_height[0], 6);
    EXPECT_EQ(e.open_below, 1); /* the other neighbours still leave it open */

    /* A segment index outside the tile's spans reads the tile's height from 0. */
    e = iso_map_span_edges(map.get(), 2, 2, 5);
    EXPECT_EQ(e.exposed[2], 1);
    EXPECT_EQ(e.open_below, 0);

    /* Beyond the map edge: a NULL array or a value <= 0 exposes; a positive value reads like a
       plain neighbour of that height. */
    tile(map.get(), map->heightmap, 0, 2) = 2;
    // The tile has height 2, so an outer value of 2 hides the edge and 1 leaves it exposed. Values
    // of 0 or less are reported as height 0.
    for (auto [value, exposed] : {std::pair{0, 1}, {-1, 1}, {2, 0}, {1, 1}}) {
        int x0[5] = {0, 0, value, 0, 0};
        map->edge_height_x0 = x0;
        e = iso_map_span_edges(map.get(), 0, 2, 0);
        EXPECT_EQ(e.exposed[0], exposed) << value;
        EXPECT_EQ(e.nb_height[0], value > 0 ? value : 0) << value;
    }
    // The array belonged to the loop body and no longer exists, so the pointer must be cleared
    // before the next lookup could follow it.
    map->edge_height_x0 = nullptr;

    const IsoSpanEdges zero{};
    // A position outside, a tile of height 0 and a null map all give an entirely zero result, so
    // callers can use it without a separate check.
    for (const IsoSpanEdges &r : {iso_map_span_edges(map.get(), -1, 0, 0), iso_map_span_edges(map.get(), 0, 0, 0),
                                  iso_map_span_edges(nullptr, 0, 0, 0)})
        EXPECT_EQ(memcmp(&r, &zero, sizeof zero), 0);
}

TEST(IsoHeightEdges, PlainHeightEdgesTable) {
    MapPtr map = wall_map(0);
    tile(map.get(), map->heightmap, 2, 2) = 3;
    tile(map.get(), map->heightmap, 1, 2) = 3;
    tile(map.get(), map->heightmap, 2, 1) = 2;
    IsoSpanEdges e = iso_map_height_edges(map.get(), 2, 2);
    EXPECT_EQ(e.exposed[0], 0);
    EXPECT_EQ(e.exposed[1], 1);
    EXPECT_EQ(e.exposed[2], 1);
    EXPECT_EQ(e.exposed[3], 1);
    // The N-E neighbour has height 2, yet 0 is expected: this simpler function reports which edges
    // are exposed and leaves the neighbour heights empty.
    EXPECT_EQ(e.nb_height[1], 0);
    EXPECT_EQ(e.open_below, 0);

    tile(map.get(), map->heightmap, 4, 0) = 2;
    tile(map.get(), map->heightmap, 3, 0) = 2;
    tile(map.get(), map->heightmap, 4, 1) = 2;
    e = iso_map_height_edges(map.get(), 4, 0); /* N-E and E-S lie on the border */
    EXPECT_EQ(e.exposed[1], 1);
    EXPECT_EQ(e.exposed[2], 1);
    // Tile (4, 0) lies at index 4 of the upper border and index 0 of the right one. Outer heights
    // equal to its own 2 close the two edges that were exposed without the arrays.
    int y0[5] = {0, 0, 0, 0, 2}, x1[5] = {2, 0, 0, 0, 0};
    map->edge_height_y0 = y0, map->edge_height_x1 = x1;
    e = iso_map_height_edges(map.get(), 4, 0);
    EXPECT_EQ(e.exposed[0] + e.exposed[1] + e.exposed[2] + e.exposed[3], 0);
    e = iso_map_height_edges(map.get(), 0, 0); /* height 0: nothing */
    EXPECT_EQ(e.exposed[0] + e.exposed[1] + e.exposed[2] + e.exposed[3], 0);
}

TEST(IsoDrawBorders, EdgeLinesAndCornerDropsAtChosenPixels) {
    /* Tile (2, 2) at level 3, camera 40 down: N (64, 56), E (96, 72), S (64, 88), W (32, 72).
       Edge midpoints: N-W (48, 64), N-E (80, 64), E-S (80, 80), S-W (48, 80). */
    struct Set {
        int mx, my, h;
    };
    struct Case {
        const char *name;
        std::vector<Set> sets;
        bool nw, ne, es, sw;
        int drop_s; /* levels of the vertical line below S */
    };
    // A vertical line at S needs both edges that meet there to be exposed; with E-S alone there is
    // none. It reaches down to the lower of the two neighbours: 3 - min(1, 2) = 2 levels.
    const Case cases[] = {
        {"level with all neighbours: nothing", {{1, 2, 3}, {2, 1, 3}, {3, 2, 3}, {2, 3, 3}}, false, false, false,
         false, 0},
        {"lower E-S neighbour: its line only", {{1, 2, 3}, {2, 1, 3}, {3, 2, 1}, {2, 3, 3}}, false, false, true,
         false, 0},
        {"S-W lower too: a drop of 2 at S", {{1, 2, 3}, {2, 1, 3}, {3, 2, 1}, {2, 3, 2}}, false, false, true, true,
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MapPtr map = wall_map(0);
        tile(map.get(), map->heightmap, 2, 2) = 3;
        for (const Set &s : c.sets) tile(map.get(), map->heightmap, s.mx, s.my) = s.h;
        const Diamond d = diamond(map.get(), 2, 2, 3, 0, 40);
        Canvas canvas(160, 160);
        iso_draw_height_borders(map.get(), 2, 2, 0, 0, 3, 0, d.xs, d.ys, 16);
        EXPECT_EQ(canvas.dark_near(48, 64), c.nw);
        EXPECT_EQ(canvas.dark_near(80, 64), c.ne);
        EXPECT_EQ(canvas.dark_near(80, 80), c.es);
        EXPECT_EQ(canvas.dark_near(48, 80), c.sw);
        // For two levels the line runs from y 88 to 120 and is sampled at 110. Its x lies on a
        // pixel border, so either column 63 or column 64 may carry it.
        EXPECT_EQ(canvas.dark_near(64, 88 + 8 * c.drop_s + 6, 0) || canvas.dark_near(63, 88 + 8 * c.drop_s + 6, 0),
                  c.drop_s > 0);
        EXPECT_FALSE(canvas.dark_near(64, 88 + 16 * c.drop_s + 4, 1)) << "the drop ends at its level";
        if (!c.nw && !c.ne && !c.es && !c.sw) {
            EXPECT_TRUE(canvas.untouched());
        }
    }
}

TEST(IsoDrawBorders, FloatingSpanUndersideAndTheOffsetHook) {
    HookGuard guard;
    MapPtr map = wall_map(0);
    const ISO_SEGMENT floating[1] = {{4, 6, -1, -1}};
    ASSERT_EQ(iso_map_set_segments(map.get(), 2, 2, floating, 1), 1);
    /* Top at level 6, camera 100 down: N (64, 68), E (96, 84), S (64, 100), W (32, 84). */
    const Diamond d = diamond(map.get(), 2, 2, 6, 0, 100);
    {
        Canvas canvas(160, 160);
        // The last outline argument but three tells that the underside is open; the span from 4 to
        // 6 puts it 2 * 16 = 32 pixels under the top outline.
        iso_draw_height_borders(map.get(), 2, 2, 0, 4, 6, 1, d.xs, d.ys, 16);
        for (auto p : {std::array<int, 2>{48, 76}, {80, 76}, {80, 92}, {48, 92}})
            EXPECT_TRUE(canvas.dark_near(p[0], p[1])) << p[0] << "," << p[1];
        /* Underside 2 levels (32 pixels) below the top outline, and drops down to it. */
        EXPECT_TRUE(canvas.dark_near(80, 92 + 32));
        EXPECT_TRUE(canvas.dark_near(48, 92 + 32));
        EXPECT_TRUE(canvas.dark_near(32, 84 + 16));
        EXPECT_TRUE(canvas.dark_near(96, 84 + 16));
        EXPECT_FALSE(canvas.dark_near(80, 108)); /* between the top outline and the underside */
    }
    {
        /* Not floating: no underside lines. */
        Canvas canvas(160, 160);
        iso_draw_height_borders(map.get(), 2, 2, 0, 4, 6, 0, d.xs, d.ys, 16);
        EXPECT_FALSE(canvas.dark_near(80, 92 + 32));
    }
    {
        /* The offset hook moves outlines by (-dx, -dy) but not the filled walls. */
        g_offset_dx = -8, g_offset_dy = 0;
        // The offset is subtracted, so -8 moves outlines 8 pixels to the right: the middle of the
        // E-S edge goes from (80, 92) to (88, 92). The hook stays installed for the wall drawing
        // below.
        iso_map_set_offset_hook(offset_hook);
        Canvas canvas(160, 160);
        iso_draw_height_borders(map.get(), 2, 2, 0, 4, 6, 0, d.xs, d.ys, 16);
        EXPECT_TRUE(canvas.dark_near(88, 92));
        EXPECT_FALSE(canvas.dark_near(80, 92 - 4, 0));
        EXPECT_TRUE(canvas.dark_near(32 + 8, 84 + 16)); /* the W drop, shifted right */
        EXPECT_FALSE(canvas.dark_near(31, 84 + 16, 0));

        MapPtr walls = wall_map(0);
        tile(walls.get(), walls->heightmap, 1, 1) = 2;
        const Diamond w = diamond(walls.get(), 1, 1, 2, 0, 40);
        Canvas wall_canvas(160, 128);
        iso_draw_tile_walls(walls.get(), w.xs[1], w.ys[1], w.xs[2], w.ys[2], w.xs[3], w.ys[3], 1, 1, 0, 2, 16, 1, -1);
        // These two points tell a moved wall from a fixed one. The wall's top edge starts at E
        // (96, 56) and is at y 57 for x 94, so (94, 60) is filled and (100, 60) is beyond the
        // wall. Moved by 8 pixels, the results would be the other way round.
        EXPECT_TRUE(colour_near(wall_canvas.at(94, 60), from_float(0.7f * 0.55f, 0.25f * 0.55f, 0.1f * 0.55f)));
        EXPECT_TRUE(colour_near(wall_canvas.at(100, 60), {255, 255, 255, 255}));
    }
}
