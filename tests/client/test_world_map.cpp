/* The world map without a display: projection, centre clamp, zoom about the pointer, pan, the
   chunk shade and the overview's vertices and colours against a python3 transcription of their
   formulas over tables of display sizes, grids, zooms and points; the keys, buttons and wheel;
   the saved zoom and the configuration's own range at the next load; the overview cache reused
   until the map reopens; the counts of an overview too large for Allegro refused; and, drawn into
   memory bitmaps and read back, the landmarks and their labels moved out of each other's way, the
   chunks' fills and names and the markers of portals and stairs. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "font_suite.h"
#include "k_cwd_test_util.h"
#include "k_gui_text.h"
#include "k_test_support.h"
#include "landmark_catalogue.h"
#include "map_view_cache.h"
#include "map_renderer_test_util.h"
#include "minimap.h"
#include "world_map_test_util.h"
#include "profile.h"
#include "state/entity_manager.h"
#include "world_map.h"

namespace {

// A map's bounds in chunks: its size, then the chunk where it begins. A chunk is 32 tiles wide, so
// {10, 10, -2, 5} covers the world tiles from -64 to 256 in x and from 160 to 480 in y.
struct Grid {
    int w, h, ocx, ocy;
};

std::string hex(const std::vector<uint8_t> &v) {
    // An empty array still has to fill its place: the script's lines are separated by spaces, and
    // a missing field would shift those after it.
    if (v.empty()) return "-";
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char b[3];
    for (uint8_t c : v) snprintf(b, sizeof b, "%02x", c), out += b;
    return out;
}

// Holds one open map over one minimap, with the overview cache, the landmarks and the entities
// started and cleared around each test because they are shared by the whole program.
class WorldMap : public BuiltinFontSuite {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        ASSERT_TRUE(al_init_primitives_addon());
        // Before world_map_init, which takes its zoom from g_client_config.
        client_config_defaults(&g_client_config);
        entity_manager_init();
        minimap_init(&mini_);
        world_map_init(&map_, nullptr, &mini_);
    }
    void TearDown() override {
        // The map goes first, since it was given a pointer to mini_. One test has already freed
        // mini_ itself by this point, so minimap_free must stand a second call.
        world_map_free(&map_);
        minimap_free(&mini_);
        map_view_cache_free();
        landmark_catalogue_free();
        entity_manager_shutdown();
    }
    // Also provides the explored array of w x h bytes that tests write through mini_.explored.
    // Call it again after that array has been freed or the bounds change.
    void grid(const Grid &g) { minimap_set_bounds(&mini_, g.w, g.h, g.ocx, g.ocy); }
    // Writes the fields directly, so nothing is clamped, saved or rebuilt on the way. The display
    // size belongs here because an event carries none. Dragging is left as it was: a test that
    // starts a drag has to end it or clear it.
    void state(float zoom, int centre_set, float cx, float cy, int dw, int dh) {
        map_.zoom = zoom, map_.centre_set = centre_set, map_.centre_x = cx, map_.centre_y = cy;
        map_.display_w = dw, map_.display_h = dh;
        map_.open = 1;
    }
    // Builds an event and returns what the map answers: 1 when it consumed it, 0 when others may
    // have it. ALLEGRO_EVENT is a union, so only the half that suits the type is filled; writing
    // both would overwrite the key with the pointer. Pointer positions are cut to whole pixels.
    int event(int type, float x = 0, float y = 0, int dz = 0, int button = 1, int key = 0, int mods = 0) {
        ALLEGRO_EVENT ev{};
        ev.type = type;
        if (type == ALLEGRO_EVENT_KEY_DOWN || type == ALLEGRO_EVENT_KEY_UP || type == ALLEGRO_EVENT_KEY_CHAR) {
            ev.keyboard.keycode = key;
            ev.keyboard.modifiers = static_cast<unsigned>(mods);
        } else {
            ev.mouse.x = static_cast<int>(x), ev.mouse.y = static_cast<int>(y), ev.mouse.dz = dz;
            ev.mouse.button = static_cast<unsigned>(button);
        }
        return world_map_process_event(&map_, &ev);
    }
    int key(int keycode, int mods = 0) { return event(ALLEGRO_EVENT_KEY_DOWN, 0, 0, 0, 0, keycode, mods); }

    // Declared before cwd_, whose initialiser reads its path; members are built in this order and
    // destroyed in reverse. The configuration that zooming saves is meant to land in this
    // directory.
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    MinimapState mini_{};
    WorldMapUiState map_{};
};

// Origins at zero, with a negative x and with a negative y; the last grid is a single chunk wide,
// so its two sides differ strongly.
const Grid kGrids[] = {{4, 3, 0, 0}, {10, 10, -2, 5}, {1, 7, 3, -4}};
// Ordinary screens, then very narrow or flat ones for which a projection may be refused.
const int kSizes[][2] = {{1920, 1080}, {1280, 720}, {800, 600}, {80, 100}, {79, 600}, {600, 60}};

// Draws all probes, sends them to one python3 run, then walks them again in the same order and
// compares. The replies are read word by word, so each branch has to take exactly the words of its
// kind: two for P, C and D (or the single word none for P) and four for W. One word too many or
// too few spoils every later probe.
TEST_F(WorldMap, ProjectionClampWheelAndDragMatchPython3) {
    std::ostringstream in;
    // One question to both sides. The meaning of a and b depends on the kind: a world point for P,
    // the pointer's pixel for W, the drag's offset for D, unused for C. Only W uses dz.
    struct Probe {
        char kind;
        Grid g;
        int dw, dh;
        float zoom;
        int set;
        float cx, cy, a, b;
        int dz;
    };
    std::vector<Probe> probes;
    // A fixed seed, so a failing probe comes back on the next run.
    std::mt19937 rng(1240);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    // 3 grids x 6 sizes x 5 zooms x 2 centre states make 180 rounds of four probes each. Zoom
    // 1.0009 lies barely above the smallest zoom, 1.
    for (const Grid &g : kGrids)
        for (const auto &d : kSizes)
            for (float zoom : {1.0f, 1.0009f, 1.5f, 4.0f, 16.0f})
                for (int set : {0, 1}) {
                    // The grid's first tile; cx and cy are then drawn inside the grid, so only the
                    // C probes start from a centre beyond it.
                    const float x0 = g.ocx * 32.0f, y0 = g.ocy * 32.0f;
                    const float cx = uni(x0, x0 + g.w * 32.0f), cy = uni(y0, y0 + g.h * 32.0f);
                    // The point may lie up to 40 tiles outside the grid, since projecting is not
                    // limited to it. Inside braces the calls to uni run from left to right, which
                    // keeps the sequence of numbers fixed.
                    probes.push_back({'P', g, d[0], d[1], zoom, set, cx, cy, uni(x0 - 40, x0 + g.w * 32.0f + 40),
                                      uni(y0 - 40, y0 + g.h * 32.0f + 40), 0});
                    /* Pointer events carry whole pixels. */
                    probes.push_back({'W', g, d[0], d[1], zoom, set, cx, cy, std::floor(uni(0, static_cast<float>(d[0]))),
                                      std::floor(uni(0, static_cast<float>(d[1]))), rng() % 2 ? 1 : -1});
                    // Offsets of up to 300 pixels either way, enough at low zoom to push the
                    // centre against the grid's edge.
                    probes.push_back({'D', g, d[0], d[1], zoom, set, cx, cy, std::floor(uni(-300, 300)),
                                      std::floor(uni(-300, 300)), 0});
                    // Centres far outside on the low side and a quarter of the grid's size outside
                    // on the high side: for 4 chunks from 0, anything from -500 to 160 where the
                    // grid ends at 128.
                    probes.push_back({'C', g, d[0], d[1], zoom, set, uni(x0 - 500, x0 + g.w * 40.0f),
                                      uni(y0 - 500, y0 + g.h * 40.0f), 0, 0, 0});
                }
    for (const Probe &p : probes) {
        char line[320];
        // The clamp's line has no display size or zoom, as its result may depend on the grid and
        // the centre alone. The other kinds share one layout. Nine significant digits bring a
        // float zoom across unchanged; six decimals are far finer than the tolerances below.
        if (p.kind == 'C')
            snprintf(line, sizeof line, "C %d %d %d %d %.6f %.6f\n", p.g.w, p.g.h, p.g.ocx, p.g.ocy, p.cx, p.cy);
        else
            snprintf(line, sizeof line, "%c %d %d %d %d %d %d %.9g %d %.6f %.6f %.6f %.6f %d\n", p.kind, p.dw, p.dh,
                     p.g.w, p.g.h, p.g.ocx, p.g.ocy, static_cast<double>(p.zoom), p.set, p.cx, p.cy, p.a, p.b, p.dz);
        in << line;
    }
    std::istringstream want(ktest::run_python_script("client/data/world_map_ref.py", "", in.str()));
    int drawn = 0;
    for (const Probe &p : probes) {
        // The first word is kept as text because it may be none instead of a number.
        std::string first;
        ASSERT_TRUE(want >> first) << "python3 gave too few lines";
        grid(p.g);
        /* Positions carry the float rounding of a 2000-pixel screen: a hundredth of a pixel. */
        const double tol = 0.02;
        if (p.kind == 'P') {
            state(p.zoom, p.set, p.cx, p.cy, p.dw, p.dh);
            WorldMapProjection proj;
            const int ok = world_map_projection(&map_, p.dw, p.dh, &proj);
            // Both sides must agree on whether the display has room for the map at all, not only
            // on where points fall.
            ASSERT_EQ(ok, first != "none") << p.dw << "x" << p.dh;
            // A refused projection was answered with one word, so nothing more may be read for
            // this probe.
            if (!ok) continue;
            ++drawn;
            double sy;
            want >> sy;
            float x, y;
            world_map_project(&proj, p.a, p.b, &x, &y);
            // An error in the position grows with the zoom, and so does the allowance: 0.02 pixel
            // at zoom 1, 0.32 at zoom 16.
            EXPECT_NEAR(x, std::stod(first), tol * p.zoom) << p.dw << "x" << p.dh << " zoom " << p.zoom;
            EXPECT_NEAR(y, sy, tol * p.zoom);
        } else if (p.kind == 'C') {
            // Without a call to state(): zoom and display size are left over from the probe before
            // and must not matter here.
            map_.centre_x = p.cx, map_.centre_y = p.cy;
            world_map_clamp_centre(&map_);
            double cy;
            want >> cy;
            EXPECT_NEAR(map_.centre_x, std::stod(first), 1e-3);
            EXPECT_NEAR(map_.centre_y, cy, 1e-3);
        } else if (p.kind == 'W') {
            state(p.zoom, p.set, p.cx, p.cy, p.dw, p.dh);
            // The wheel is consumed even on displays too small for a projection.
            EXPECT_EQ(event(ALLEGRO_EVENT_MOUSE_AXES, p.a, p.b, p.dz), 1);
            int set;
            double cx, cy;
            want >> set >> cx >> cy;
            EXPECT_NEAR(map_.zoom, std::stod(first), 1e-5);
            // Whether a wheel step fixes the centre depends on the case, so the flag is compared
            // as well as the position.
            EXPECT_EQ(map_.centre_set, set);
            /* The centre comes back from pixels divided by the zoom: tiles, to a few thousandths. */
            EXPECT_NEAR(map_.centre_x, cx, 0.05) << p.dw << "x" << p.dh << " zoom " << p.zoom;
            EXPECT_NEAR(map_.centre_y, cy, 0.05);
        } else {
            state(p.zoom, p.set, p.cx, p.cy, p.dw, p.dh);
            /* A drag from near the bottom middle (clear of the buttons) by (a, b). */
            const float x0 = static_cast<float>(p.dw / 2), y0 = static_cast<float>(p.dh - 5);
            event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x0, y0);
            // The press starts a drag at every size and zoom, even where the drag will move
            // nothing.
            ASSERT_EQ(map_.dragging, 1);
            // The whole offset comes in one move. The release at the same point must add nothing
            // to it, and it ends the drag for the probes that follow.
            event(ALLEGRO_EVENT_MOUSE_AXES, x0 + p.a, y0 + p.b);
            event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x0 + p.a, y0 + p.b);
            EXPECT_EQ(map_.dragging, 0);
            double cy;
            want >> cy;
            EXPECT_NEAR(map_.centre_x, std::stod(first), 0.05);
            EXPECT_NEAR(map_.centre_y, cy, 0.05);
        }
    }
    // Guards against both sides refusing everything and so agreeing about nothing. Each size has
    // 30 of the 180 P probes: with two sizes refused 120 remain, with three only 90, which fails.
    EXPECT_GT(drawn, 100);
}

TEST_F(WorldMap, ChunkShadeMatchesPython3) {
    std::ostringstream in;
    std::vector<std::pair<int, int>> cases;
    // The second number includes -1, the level that world_map_chunk_level gives for a chunk that
    // is not cached.
    for (int l : {0, 1, 100, 200, 255})
        for (int n : {-1, 0, 30, 128, 255}) cases.emplace_back(l, n);
    for (const auto &c : cases) in << "S " << c.first << ' ' << c.second << '\n';
    std::istringstream want(ktest::run_python_script("client/data/world_map_ref.py", "", in.str()));
    for (const auto &c : cases) {
        double f = 0;
        ASSERT_TRUE(want >> f);
        EXPECT_NEAR(world_map_chunk_shade(c.first, c.second), f, 1e-6) << c.first << " " << c.second;
    }
    EXPECT_EQ(world_map_chunk_level(0, 0), -1); /* nothing cached */
}

// Stores random overviews in the cache, has the map fill their vertices and compares each vertex's
// place and colour with python3. The random bytes are all drawn before the script runs, so they
// have to be kept for the second loop.
TEST_F(WorldMap, OverviewVerticesAndColoursMatchPython3) {
    // An overview of w x h blocks over grid g. The three flags choose which optional arrays exist,
    // so that the colours are checked with and without each of them.
    struct Case {
        int w, h, cell, ox, oy;
        Grid g;
        bool heights, trees, explored;
    };
    const Case cases[] = {
        {3, 2, 32, 0, 0, {4, 3, 0, 0}, false, false, true},  {5, 4, 16, 1, -1, {4, 3, 0, 0}, true, false, true},
        {6, 6, 8, 0, 0, {2, 2, 0, 0}, true, true, true},      {4, 3, 40, 2, 2, {10, 10, -2, 5}, false, true, false},
        {9, 8, 12, 0, 0, {4, 3, 0, 0}, true, true, true},     {1, 1, 32, 0, 0, {1, 1, 0, 0}, true, true, true},
    };
    /* Each case's blocks and explored bytes, drawn first; then one python3 run answers them all. */
    struct Drawn {
        std::vector<uint8_t> explored, cells, heights, trees;
    };
    std::vector<Drawn> drawn;
    std::mt19937 rng(8125);
    std::ostringstream in;
    for (const Case &c : cases) {
        Drawn d;
        const size_t n = static_cast<size_t>(c.w) * c.h;
        // One byte for each chunk of the grid, 0 or 1, not one for each block of the overview.
        if (c.explored)
            for (int i = 0; i < c.g.w * c.g.h; ++i) d.explored.push_back(static_cast<uint8_t>(rng() % 2));
        // Red, green and blue for each block; heights and trees have one byte a block.
        d.cells.resize(n * 3);
        for (uint8_t &b : d.cells) b = static_cast<uint8_t>(rng());
        if (c.heights) {
            d.heights.resize(n);
            for (uint8_t &b : d.heights) b = static_cast<uint8_t>(rng());
        }
        if (c.trees) {
            d.trees.resize(n);
            for (uint8_t &b : d.trees) b = static_cast<uint8_t>(rng() % 5);
        }
        in << "O " << c.w << ' ' << c.h << ' ' << c.cell << ' ' << c.ox << ' ' << c.oy << ' ' << c.g.w << ' ' << c.g.h
           << ' ' << c.g.ocx << ' ' << c.g.ocy << " 1920 1080 " << hex(d.explored) << ' ' << hex(d.heights) << ' '
           << hex(d.trees) << ' ' << hex(d.cells) << '\n';
        drawn.push_back(std::move(d));
    }
    std::istringstream want(ktest::run_python_script("client/data/world_map_ref.py", "", in.str()));
    for (size_t k = 0; k < drawn.size(); ++k) {
        const Case &c = cases[k];
        const Drawn &d = drawn[k];
        // Gives a new explored array, which the next lines fill or take away. The case after the
        // one without exploration depends on this.
        grid(c.g);
        if (c.explored) {
            memcpy(mini_.explored, d.explored.data(), d.explored.size());
        } else {
            // The array is freed and the pointer cleared, so the fill meets a minimap with no
            // record of exploration, which the script was told with a "-".
            free(mini_.explored);
            mini_.explored = nullptr;
        }
        // The same name each round, so a new overview takes the place of the last. An absent array
        // goes in as a null pointer with size 0.
        map_view_cache_store("m", c.ox, c.oy, c.w, c.h, c.cell, d.cells.data(), d.cells.size(),
                             c.heights ? d.heights.data() : nullptr, d.heights.size(),
                             c.trees ? d.trees.data() : nullptr, d.trees.size());
        // Fetched after the store, so that e is this round's entry and not one that has been
        // replaced.
        const MapViewEntry *e = map_view_cache_get("m");
        ASSERT_NE(e, nullptr);
        int64_t count = 0;
        ASSERT_TRUE(want >> count);
        // Fatal on a difference: the count sizes the vertex buffer and says how many lines of the
        // reply belong to this case.
        ASSERT_EQ(count, world_map_overview_vertex_count(e));
        // The same 1920 x 1080 that was written into the request, at zoom 1 with no centre chosen.
        // Change both together.
        state(1, 0, 0, 0, 1920, 1080);
        WorldMapProjection p;
        ASSERT_TRUE(world_map_projection(&map_, 1920, 1080, &p));
        std::vector<ALLEGRO_VERTEX> v(static_cast<size_t>(count));
        ASSERT_EQ(world_map_fill_overview(e, &mini_, &p, v.data()), 1);
        for (int64_t i = 0; i < count; ++i) {
            double x, y;
            int r, g, b;
            ASSERT_TRUE(want >> x >> y >> r >> g >> b);
            unsigned char vr, vg, vb, va;
            // The vertex holds its colour as floats; turned back into bytes it can be compared
            // exactly, without a tolerance.
            al_unmap_rgba(v[i].color, &vr, &vg, &vb, &va);
            EXPECT_NEAR(v[i].x, x, 0.01) << "vertex " << i;
            EXPECT_NEAR(v[i].y, y, 0.01) << "vertex " << i;
            EXPECT_EQ(vr, r) << "vertex " << i << " of " << c.w << "x" << c.h;
            EXPECT_EQ(vg, g) << "vertex " << i;
            EXPECT_EQ(vb, b) << "vertex " << i;
            EXPECT_EQ(va, 255);
        }
    }
}

// A block takes six vertices (two triangles), and the total has to fit an int. 18918 x 18918 x 6 =
// 2147344344 is just below the limit of 2147483647; one more block each way gives 2147571366 and
// is refused with -1.
TEST_F(WorldMap, OverviewsTooLargeForAnIntCountAreRefused) {
    uint8_t byte = 0;
    MapViewEntry e{};
    // A single byte, for a non-null pointer. Nothing in this test may read the cells of the sizes
    // claimed below.
    e.cells = &byte;
    struct Case {
        int w, h;
        int64_t want;
    };
    // 65536 x 65536 is 2 to the 32nd, which becomes 0 in 32 bits, so the product has to be formed
    // in 64. An overview with no width is refused too.
    const Case cases[] = {{20000, 20000, -1}, {18918, 18918, 2147344344}, {18919, 18919, -1}, {0, 5, -1}, {65536, 65536, -1}};
    for (const Case &c : cases) {
        e.width = c.w, e.height = c.h;
        EXPECT_EQ(world_map_overview_vertex_count(&e), c.want) << c.w;
    }
    WorldMapProjection p{};
    e.width = e.height = 20000;
    ALLEGRO_VERTEX v{};
    // The fill must refuse before it writes: there is room for one vertex only.
    EXPECT_EQ(world_map_fill_overview(&e, &mini_, &p, &v), 0);
}

// While the map is open it takes every key event tried here, known or not, so that typing does not
// reach the game behind it; a timer event passes through.
TEST_F(WorldMap, KeysZoomCloseAndAreConsumed) {
    grid({4, 3, 0, 0});
    state(1, 0, 0, 0, 1920, 1080);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(key(ALLEGRO_KEY_EQUALS), 1);
    EXPECT_FLOAT_EQ(map_.zoom, 16); /* 1.5 to the 7th is above 16 */
    key(ALLEGRO_KEY_PAD_MINUS);
    // A step out divides by the same 1.5 from the capped 16, not from the 17.09 that seven steps
    // would have reached.
    EXPECT_FLOAT_EQ(map_.zoom, 16 / 1.5f);
    map_.centre_set = 1;
    // Reset also forgets the chosen centre, which the minus key does not do on its way down.
    key(ALLEGRO_KEY_PAD_0);
    EXPECT_FLOAT_EQ(map_.zoom, 1);
    EXPECT_EQ(map_.centre_set, 0);
    key(ALLEGRO_KEY_MINUS);
    // 1 is the smallest zoom; a step out from there changes nothing.
    EXPECT_FLOAT_EQ(map_.zoom, 1);
    key(ALLEGRO_KEY_PAD_PLUS);
    EXPECT_FLOAT_EQ(map_.zoom, 1.5f);
    EXPECT_EQ(key(ALLEGRO_KEY_A), 1);
    EXPECT_EQ(event(ALLEGRO_EVENT_KEY_CHAR, 0, 0, 0, 0, 'a'), 1);
    EXPECT_EQ(event(ALLEGRO_EVENT_KEY_UP, 0, 0, 0, 0, ALLEGRO_KEY_A), 1);
    EXPECT_EQ(event(ALLEGRO_EVENT_TIMER), 0);
    key(ALLEGRO_KEY_M);
    EXPECT_EQ(map_.open, 1); /* M alone does nothing */
    key(ALLEGRO_KEY_M, ALLEGRO_KEYMOD_SHIFT);
    EXPECT_EQ(map_.open, 0);
    EXPECT_EQ(key(ALLEGRO_KEY_ESCAPE), 0); /* closed: nothing consumed */
    world_map_toggle(&map_);
    key(ALLEGRO_KEY_ESCAPE);
    EXPECT_EQ(map_.open, 0);
}

// Unlike the wheel, the buttons zoom about the present centre: the pointer is on the button, not
// on a place of interest.
TEST_F(WorldMap, ButtonsKeepTheCentreAndTheCloseBoxCloses) {
    grid({4, 3, 0, 0});
    state(1.5f, 1, 40, 50, 1280, 720);
    struct Case {
        float x, y;
        float want_zoom;
        int open, dragging;
    };
    // The rows run in order on one map and each zoom follows from the row before: 1.5 to 2.25 to
    // 3.375, back to 2.25, then reset to 1. The last row closes the map, so it has to stay last.
    const Case cases[] = {
        {32, 32, 2.25f, 1, 0}, {60, 60, 3.375f, 1, 0}, {96 + 14, 46, 2.25f, 1, 0},
        {64 + 14, 46, 1, 1, 0}, /* reset */
        {500, 500, 1, 1, 1},    /* elsewhere: a drag starts */
        {1280 - 60 + 14, 46, 1, 0, 0},
    };
    for (const Case &c : cases) {
        // Cleared so that the flag shows what this press did, not what an earlier row left.
        map_.dragging = 0;
        EXPECT_EQ(event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, c.x, c.y), 1);
        EXPECT_FLOAT_EQ(map_.zoom, c.want_zoom) << c.x << "," << c.y;
        EXPECT_EQ(map_.open, c.open);
        EXPECT_EQ(map_.dragging, c.dragging);
        // Only while zoomed in: after a reset the centre is no longer the chosen one.
        if (c.want_zoom > 1) {
            EXPECT_FLOAT_EQ(map_.centre_x, 40);
            EXPECT_FLOAT_EQ(map_.centre_y, 50);
        }
    }
}

TEST_F(WorldMap, ZoomBackToOneKeepsTheCentreAndADragAtOneMovesNothing) {
    grid({4, 3, 0, 0});
    state(1, 0, 0, 0, 1920, 1080);
    // The first wheel step, from 1 to 1.5 about the pointer, is what sets a centre here.
    event(ALLEGRO_EVENT_MOUSE_AXES, 300, 400, 1);
    ASSERT_EQ(map_.centre_set, 1);
    const float cx = map_.centre_x, cy = map_.centre_y;
    // With the pointer elsewhere, a step that ends at zoom 1 must not move the centre towards it.
    event(ALLEGRO_EVENT_MOUSE_AXES, 900, 100, -1);
    EXPECT_FLOAT_EQ(map_.zoom, 1);
    EXPECT_FLOAT_EQ(map_.centre_x, cx);
    EXPECT_FLOAT_EQ(map_.centre_y, cy);
    // At zoom 1 the whole map is in view, so the drag has nothing to pan. The button is not
    // released again in this test.
    event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 800, 500);
    event(ALLEGRO_EVENT_MOUSE_AXES, 900, 650);
    EXPECT_FLOAT_EQ(map_.centre_x, cx);
    key(ALLEGRO_KEY_EQUALS);
    EXPECT_FLOAT_EQ(map_.centre_x, cx); /* the key zooms back in about the same centre */
    /* Without a grid the wheel still zooms, and leaves the centre alone. */
    minimap_free(&mini_);
    // From 1.5 to 2.25. With no bounds there is no projection to find the tile under the pointer,
    // so only the zoom may change.
    event(ALLEGRO_EVENT_MOUSE_AXES, 10, 10, 1);
    EXPECT_FLOAT_EQ(map_.zoom, 2.25f);
    EXPECT_FLOAT_EQ(map_.centre_x, cx);
}

TEST_F(WorldMap, ZoomIsSavedAndTheConfigurationKeepsOneToEightAtTheNextStart) {
    grid({4, 3, 0, 0});
    state(1, 0, 0, 0, 1920, 1080);
    // A single wheel step has to reach the file at once, without the map being closed first.
    event(ALLEGRO_EVENT_MOUSE_AXES, 960, 540, 1);
    // A second configuration, so the zoom read back cannot be one that the running g_client_config
    // already held.
    ClientConfig back;
    client_config_defaults(&back);
    ASSERT_EQ(client_config_load(&back, CLIENT_CONFIG_PATH), 0);
    EXPECT_FLOAT_EQ(back.world_map_zoom, 1.5f);
    // Six more steps pass 16 and stop there: 1.5 to the 7th is 17.09.
    for (int i = 0; i < 6; ++i) key(ALLEGRO_KEY_EQUALS);
    EXPECT_FLOAT_EQ(map_.zoom, 16);
    EXPECT_FLOAT_EQ(g_client_config.world_map_zoom, 16);
    /* The load check takes 1 to 8 only: 16 holds until the program ends. */
    client_config_defaults(&back);
    ASSERT_EQ(client_config_load(&back, CLIENT_CONFIG_PATH), 0);
    client_config_validate(&back);
    // A value out of range falls back to 1; it is not cut to the nearest limit, 8.
    EXPECT_FLOAT_EQ(back.world_map_zoom, 1);
    g_client_config.world_map_zoom = 40;
    WorldMapUiState fresh;
    world_map_init(&fresh, nullptr, &mini_);
    // The map applies its own limit when it takes the zoom from the configuration, so 40 becomes
    // 16 even where the load check has not run.
    EXPECT_FLOAT_EQ(fresh.zoom, 16);
}

// Follows one map through open, draw, resize, close and reopen. The vertex count tells which
// overview the geometry was built from: 2 x 2 x 6 = 24 for the first, 3 x 3 x 6 = 54 for the
// second.
TEST_F(WorldMap, CentresOnThePlayerAtTheFirstDrawThatFindsItAndReusesTheGeometry) {
    grid({4, 3, 0, 0});
    ALLEGRO_BITMAP *target = al_create_bitmap(320, 240);
    ASSERT_NE(target, nullptr);
    al_set_target_bitmap(target);
    world_map_toggle(&map_);
    // Entity 7 does not exist yet. The centre stays unset, so that a later draw can try again
    // instead of settling on a wrong place.
    world_map_draw(&map_, 7, 320, 240);
    EXPECT_EQ(map_.centre_set, 0);
    entity_manager_register_local(7, 50, 60, 0);
    const std::string cells(2 * 2 * 3, '\x80');
    map_view_cache_store("village", 0, 0, 2, 2, 64, cells.data(), cells.size(), nullptr, 0, nullptr, 0);
    world_map_set_available(&map_, 0, "village");
    world_map_draw(&map_, 7, 320, 240);
    EXPECT_EQ(map_.centre_set, 1);
    EXPECT_FLOAT_EQ(map_.centre_x, 50);
    EXPECT_EQ(map_.vertex_count, 24);
    /* A new overview of the same map while open: the old geometry stays until the map reopens. */
    const std::string bigger(3 * 3 * 3, '\x20');
    map_view_cache_store("village", 0, 0, 3, 3, 32, bigger.data(), bigger.size(), nullptr, 0, nullptr, 0);
    world_map_draw(&map_, 7, 320, 240);
    EXPECT_EQ(map_.vertex_count, 24);
    // Only the size passed in changes, by a single pixel; the bitmap is the same.
    world_map_draw(&map_, 7, 321, 240); /* a resize rebuilds */
    EXPECT_EQ(map_.vertex_count, 54);
    world_map_toggle(&map_);
    // Closing gives the geometry back, so a closed map holds no vertices.
    EXPECT_EQ(map_.vertex_count, 0);
    EXPECT_EQ(map_.vertices, nullptr);
    world_map_toggle(&map_);
    EXPECT_EQ(map_.rebuild, 1);
    // The centre is forgotten as well, so the next draw centres on the player again.
    EXPECT_EQ(map_.centre_set, 0);
    world_map_draw(&map_, 7, 320, 240);
    EXPECT_EQ(map_.vertex_count, 54);
    al_set_target_bitmap(nullptr);
    al_destroy_bitmap(target);
}

using worldmaptest::MapPicture;

// The colour of both a landmark's dot and its label; the tests tell them apart by the rows they
// look at.
constexpr int kLandmark[3] = {255, 226, 140};

// Draws into a bitmap and finds the labels as bands of the landmark colour. Bands are looked for
// only above three rows over the dot's centre, so that the dot is not taken for a label.
TEST_F(WorldMap, LandmarksOnlyWhenAvailableAndLabelsMoveUpOutOfEachOthersWay) {
    grid({4, 3, 0, 0});
    // Again, now with a font: the fixture's map has none, and this test is about text.
    world_map_init(&map_, font_, &mini_);
    world_map_toggle(&map_);
    /* Three labels on one dot, one beside it, one on another map. */
    landmark_catalogue_add("well", "Old Well", "village", 100, 90);
    landmark_catalogue_add("gate", "North Gate", "village", 100, 90);
    landmark_catalogue_add("mill", "Mill", "village", 100, 90);
    landmark_catalogue_add("pond", "Pond", "village", 100, 10);
    landmark_catalogue_add("far", "Far Away", "cave", 100, 90);
    WorldMapProjection p;
    // Taken at the size that is drawn later; a different size would put the expected points
    // elsewhere.
    ASSERT_TRUE(world_map_projection(&map_, 640, 480, &p));
    float dx, dy, px, py;
    world_map_project(&p, 100, 90, &dx, &dy);
    world_map_project(&p, 100, 10, &px, &py);
    const int lh = al_get_font_line_height(font_);

    world_map_set_available(&map_, 0, "village");
    // Not one pixel, so the dots are hidden along with their labels.
    EXPECT_EQ(MapPicture(&map_, 640, 480).count(kLandmark[0], kLandmark[1], kLandmark[2]), 0) << "not available";
    world_map_set_available(&map_, 1, "cave");
    EXPECT_EQ(MapPicture(&map_, 640, 480).bands(kLandmark[0], kLandmark[1], kLandmark[2],
                                                static_cast<int>(std::floor(dy)) - 3).size(), 1u)
        << "the cave's one landmark: one label";

    world_map_set_available(&map_, 1, "village");
    const MapPicture pic(&map_, 640, 480);
    EXPECT_TRUE(pic.is(static_cast<int>(dx), static_cast<int>(dy), kLandmark[0], kLandmark[1], kLandmark[2]))
        << "the dot: " << pic.at(static_cast<int>(dx), static_cast<int>(dy));
    /* Above the shared dot, each label a line height and a pixel above the last, centred on the dot. */
    const std::vector<MapPicture::Band> labels = pic.bands(kLandmark[0], kLandmark[1], kLandmark[2],
                                                           static_cast<int>(std::floor(dy)) - 3);
    const char *names[] = {"Old Well", "North Gate", "Mill"};
    int on_dot = 0;
    for (const MapPicture::Band &b : labels) {
        // Leaves out the labels centred on another column, which here is the one beside the shared
        // dot.
        if (std::abs((b.left + b.right + 1) / 2.0f - dx) > 3) continue;
        ASSERT_LT(on_dot, 3) << "more than three labels over the dot";
        SCOPED_TRACE(names[on_dot]);
        // With a line height of 8 the three tops would be 10, 19 and 28 pixels above the dot. The
        // loop counts on the lowest band coming first, in the order in which the landmarks were
        // added.
        const float top = dy - 2 - lh - on_dot * (lh + 1);
        EXPECT_NEAR(b.top, top, 1.5);
        EXPECT_LT(b.bottom, top + lh);
        // The inked pixels of a word need not fill its whole measured width, hence the allowance.
        EXPECT_NEAR(b.right - b.left + 1, _text_width(font_, names[on_dot]), 6);
        ++on_dot;
    }
    EXPECT_EQ(on_dot, 3);
    int beside = 0;
    for (const MapPicture::Band &b : labels)
        beside += std::abs((b.left + b.right + 1) / 2.0f - px) <= 3 && std::abs(b.top - (py - 2 - lh)) <= 1.5f;
    EXPECT_EQ(beside, 1) << "the label of the other dot stays where it is";
}

// Moving a label ends after twelve tries, so a crowd of landmarks costs a limited amount of work
// and none of them loses its label.
TEST_F(WorldMap, LabelsThatFindNoPlaceWithinTwelveMovesAreDrawnOverlapping) {
    grid({4, 3, 0, 0});
    world_map_init(&map_, font_, &mini_);
    world_map_toggle(&map_);
    // Fifteen entries with one id: the catalogue keeps them all instead of replacing the first.
    for (int i = 0; i < 15; ++i) landmark_catalogue_add("stone", "Stone", "moor", 100, 90);
    world_map_set_available(&map_, 1, "moor");
    WorldMapProjection p;
    ASSERT_TRUE(world_map_projection(&map_, 640, 480, &p));
    float dx, dy;
    world_map_project(&p, 100, 90, &dx, &dy);
    const MapPicture pic(&map_, 640, 480);
    /* The first label where it stands, twelve moved one place each, the last two on the twelfth. */
    EXPECT_EQ(pic.bands(kLandmark[0], kLandmark[1], kLandmark[2], static_cast<int>(std::floor(dy)) - 3).size(), 13u);
}

/* Explored chunks 0, 1, 2 and 5 of a 4 x 3 grid: chunk 0 not cached, chunk 1 cached flat and named
   "Mill", chunk 2 cached with raised sample tiles, chunk 5 with a portal, stairs either way, a
   door, a chest and a landmark. */
class WorldMapChunks : public WorldMap {
protected:
    void SetUp() override {
        WorldMap::SetUp();
        // The renderer and its chunks are global, so each test starts them afresh. The metadata
        // has to be set before cache() is called, because parsing a chunk reads it.
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        map_renderer_init();
        const MapMeta meta = rtest::wide_meta();
        map_renderer_set_meta(&meta);
        grid({4, 3, 0, 0});
        // The index is cx + 4 x cy in this grid, so 5 is chunk (1, 1).
        for (int i : {0, 1, 2, 5}) mini_.explored[i] = 1;
        cache(1, 0, [](cJSON *doc) { cJSON_AddStringToObject(doc, "chunk_name", "Mill"); });
        cache(2, 0, [](cJSON *doc) {
            cJSON *segments = cJSON_GetObjectItem(doc, "segments");
            // Nine sample tiles, three each way. Each is raised to 8, which gives the level worked
            // out in the fill test; the other tiles keep their height.
            for (int ty : {0, 11, 22})
                for (int tx : {0, 11, 22}) {
                    const int span[2] = {0, 8};
                    cJSON *tile = cJSON_CreateArray();
                    cJSON_AddItemToArray(tile, cJSON_CreateIntArray(span, 2));
                    // Tiles are stored row by row, 32 to a row: tile (22, 11) is item 374. The
                    // array takes over the new item and frees the old one.
                    cJSON_ReplaceItemInArray(segments, tx + 32 * ty, tile);
                }
        });
        cache(1, 1, [](cJSON *doc) {
            cJSON *objects = cJSON_AddArrayToObject(doc, "map_objects");
            const int types[] = {MAP_OBJECT_PORTAL, MAP_OBJECT_STAIRS_UP, MAP_OBJECT_STAIRS_DOWN, MAP_OBJECT_DOOR,
                                 MAP_OBJECT_CHEST, MAP_OBJECT_LANDMARK};
            for (int k = 0; k < 6; ++k) {
                cJSON *o = cJSON_CreateObject();
                cJSON_AddNumberToObject(o, "type", types[k]);
                // The six objects stand at tiles 4, 9, 14, 19, 24 and 29 of one row, far enough
                // apart for their markers to be read separately.
                cJSON_AddNumberToObject(o, "tile_x", 4 + 5 * k);
                cJSON_AddNumberToObject(o, "tile_y", 16);
                cJSON_AddStringToObject(o, "id", "gate");
                cJSON_AddItemToArray(objects, o);
            }
        });
        world_map_init(&map_, font_, &mini_);
        world_map_toggle(&map_);
        // Valid for 640 x 480 at the zoom and centre the map has now, so the tests below draw at
        // that size and do not zoom.
        ASSERT_TRUE(world_map_projection(&map_, 640, 480, &p_));
    }
    void TearDown() override {
        // The chunks go while the renderer is still up, and both before the fixture below frees
        // the minimap.
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        WorldMap::TearDown();
    }
    // Makes a chunk from the test's standard text after edit has changed its JSON, and hands it to
    // the renderer's cache, which map_renderer_clear_chunks empties. Caching a chunk does not mark
    // it explored; that is set separately.
    void cache(int cx, int cy, const std::function<void(cJSON *)> &edit) {
        const std::string text = rtest::chunk_text(cx, cy, edit);
        Chunk *c = parse_chunk_from_json(text.c_str(), &rdr.meta);
        ASSERT_NE(c, nullptr);
        cache_hash_insert(c);
    }
    /* The screen point of a world tile position. */
    std::pair<int, int> at(float x, float y) const {
        float sx, sy;
        world_map_project(&p_, x, y, &sx, &sy);
        return {static_cast<int>(std::floor(sx)), static_cast<int>(std::floor(sy))};
    }
    WorldMapProjection p_{};
};

/* A channel of the map's diamond (30, 35, 50, alpha 160) over its veil (0, 0, 0, 200) over black,
   and a chunk's fill (alpha 220) over that. */
int bare_diamond(int c) { return (c * 160 + 127) / 255; }
// The fill keeps 220 parts of 255 and lets 35 through from the diamond: a channel of 60 over 30
// gives (13200 + 19 x 35 + 127) / 255 = 54.
int over_diamond(int c, int diamond_c) { return (c * 220 + bare_diamond(diamond_c) * 35 + 127) / 255; }

// Reads one pixel in each kind of chunk and compares it with the blend worked out by hand, then
// looks for the one chunk name.
TEST_F(WorldMapChunks, ChunkFillsAreTheirGroundShadedByHeightAndNamesShowOnlyWithoutTheMap) {
    world_map_set_available(&map_, 0, "testmap");
    const MapPicture pic(&map_, 640, 480);
    /* The ground colour without a terrain set is (96, 100, 110); the raised chunk's level is
       9 x 8 x 255 / (16 x 9) = 127, its factor 1 + 127 x 0.35 / 255. */
    const double f = 1 + 127 * 0.35 / 255;
    struct Case {
        const char *what;
        float x, y; /* a world point inside the chunk, away from its name */
        int r, g, b;
    };
    const Case cases[] = {
        {"explored, not cached", 8, 8, 60, 70, 85},
        {"cached, flat", 32 + 8, 8, 96, 100, 110},
        {"cached, raised", 64 + 8, 8, static_cast<int>(96 * f), static_cast<int>(100 * f), static_cast<int>(110 * f)},
    };
    for (const Case &c : cases) {
        const auto [x, y] = at(c.x, c.y);
        EXPECT_TRUE(pic.is(x, y, over_diamond(c.r, 30), over_diamond(c.g, 35), over_diamond(c.b, 50)))
            << c.what << ": " << pic.at(x, y);
    }
    // Chunk 3 begins at tile 96 and is the one in the top row that was not marked explored.
    const auto [ux, uy] = at(96 + 8, 8);
    EXPECT_TRUE(pic.is(ux, uy, bare_diamond(30), bare_diamond(35), bare_diamond(50)))
        << "an unexplored chunk shows the bare diamond: " << pic.at(ux, uy);
    /* The name: centred on the chunk's diamond, its top half a line above the centre. */
    const int lh = al_get_font_line_height(font_);
    const auto [mx, my] = at(32 + 16, 16);
    // Down to row 480, the whole picture: this colour belongs to chunk names alone, so there is no
    // dot to leave out.
    const std::vector<MapPicture::Band> names = pic.bands(240, 240, 220, 480);
    ASSERT_EQ(names.size(), 1u) << "one named chunk";
    EXPECT_NEAR((names[0].left + names[0].right + 1) / 2.0, mx, 3);
    EXPECT_NEAR(names[0].right - names[0].left + 1, _text_width(font_, "Mill"), 6);
    EXPECT_NEAR(names[0].top, my - lh / 2.0, 1.5);
    EXPECT_LT(names[0].bottom, my - lh / 2.0 + lh);
    world_map_set_available(&map_, 1, "testmap");
    EXPECT_EQ(MapPicture(&map_, 640, 480).count(240, 240, 220), 0) << "with the map in the bag, no chunk names";
}

TEST_F(WorldMapChunks, PortalsAndStairsOfExploredCachedChunksGetAGoldDiamond) {
    world_map_set_available(&map_, 1, "testmap");
    const MapPicture pic(&map_, 640, 480);
    // In the order in which the fixture added the objects.
    const bool want[] = {true, true, true, false, false, false}; /* portal, up, down, door, chest, landmark */
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE("object " + std::to_string(k));
        float sx, sy;
        // The chunk begins at tile (32, 32) and the half puts the point in the middle of the
        // object's tile: the portal is at (36.5, 48.5).
        world_map_project(&p_, 32 + 4 + 5 * k + 0.5f, 32 + 16.5f, &sx, &sy);
        /* Halfway along each edge of the 6-pixel diamond, and its empty middle. */
        int edges = 0;
        // The corners lie 6 pixels from the centre along the axes, so (3, 3) and its mirror images
        // fall on the edges. All four must be gold for a marker and none for the other objects.
        for (const auto &[ex, ey] : {std::pair{-3, -3}, std::pair{3, -3}, std::pair{3, 3}, std::pair{-3, 3}})
            edges += pic.is(static_cast<int>(std::floor(sx + ex)), static_cast<int>(std::floor(sy + ey)), 255, 220, 60);
        EXPECT_EQ(edges, want[k] ? 4 : 0);
        // The marker is an outline; a filled diamond would fail here.
        EXPECT_FALSE(pic.is(static_cast<int>(sx), static_cast<int>(sy), 255, 220, 60));
    }
    /* Chunk (1, 1) unexplored: the same objects, no markers. */
    mini_.explored[5] = 0;
    EXPECT_EQ(MapPicture(&map_, 640, 480).count(255, 220, 60), 0);
}

}  // namespace
