/* The world drawing with a terrain set, read back: solid tiles at their hand-computed centres
   with the height shade and one light (OpenGL under Xvfb), the points handed to the entries'
   callbacks against a python3 projection, the atlas against the bitmaps the terrain set falls
   back to (sRGB off), and the engine's stage times in the profiling counters. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "camera_snap.h"
#include "game_test_util.h"
#include "lighting.h"
#include "profile.h"
#include "render/map_renderer.h"
#include "terrain_test_util.h"

namespace {

const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new rtest::AllegroImageEnvironment);

constexpr int kViewW = 1920, kViewH = 1080;

/* The renderer over a scratch package, on a GL display when gl (skipped without DISPLAY). */
class WorldPicture : public rtest::TerrainTest {
protected:
    void open_display() {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        /* Keeps Mesa's driver mapped to the end, so that leak reports can name its frames. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display_ = al_create_display(320, 200);
        ASSERT_NE(display_, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    }
    void SetUp() override {
        rtest::TerrainTest::SetUp();
        lighting_init();
        lighting_set_ambient_lift(1.0f);
        test_game().snap.snap_x = test_game().snap.snap_y = 0.0f;
    }
    void TearDown() override {
        /* Bitmaps of the display go before it. */
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        map_renderer_set_no_atlas(0);
        lighting_clear_lights();
        lighting_set_ambient_lift(1.0f);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        if (display_) al_destroy_display(display_);
        display_ = nullptr;
        rtest::TerrainTest::TearDown();
    }
    /* Parses and caches a chunk; edit changes its layers first. */
    void cache_chunk(int cx, int cy, const std::function<void(cJSON *)> &edit = {}) {
        Chunk *c = parse_chunk_from_json(rtest::chunk_text(cx, cy, edit).c_str(), &rdr.meta);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->iso, nullptr);
        cache_hash_insert(c);
        map_renderer_refresh_chunk_derived(cache_find(cx, cy));
    }
    /* A fresh target with the world drawn into it. */
    ALLEGRO_BITMAP *draw(float zoom, IsoDrawItem *items = nullptr, int count = 0) {
        ALLEGRO_BITMAP *target = al_create_bitmap(kViewW, kViewH);
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        K_ISO_CAMERA camera{};
        camera.zoom = zoom;
        map_renderer_draw(&camera, 0, 0, kViewW, kViewH, items, count);
        al_restore_state(&state);
        return target;
    }
    ALLEGRO_DISPLAY *display_ = nullptr;
};

TEST_F(WorldPicture, SolidTilesAtTheirCentresCarryTheHeightShadeAndOneLight) {
    open_display();
    if (IsSkipped()) return;
    rtest::write_tile("tiles/sand.png", al_map_rgb(200, 160, 120));
    const MapMeta meta = rtest::meta_with({"tiles/sand.png"}, {});
    map_renderer_set_meta(&meta);
    ASSERT_NE(rdr.atlas, nullptr);
    cache_chunk(0, 0);
    Chunk *c = map_renderer_get_chunk(0, 0);
    ASSERT_NE(c, nullptr);
    c->heightmap[5 + 32 * 5] = 8;
    c->iso->heightmap[5 + 32 * 5] = 8;
    map_renderer_refresh_chunk_derived(cache_find(0, 0));
    /* Half the daylight, and one warm light over tile (20, 6) reaching 4 tiles, linear falloff. */
    lighting_set_ambient_lift(0.5f);
    ASSERT_GE(lighting_add_light(20.5f, 6.5f, 0.0f, 1.0f, 0.5f, 0.25f, 0.8f, 4.0f, 0 /* linear */), 0);
    test_game().snap.snap_x = 500.0f;
    test_game().snap.snap_y = 60.0f;
    ALLEGRO_BITMAP *picture = draw(1.0f);

    const float hw = c->iso->half_w, hh = c->iso->half_h, hs = c->iso->height_step;
    ASSERT_NEAR(hw, 33.0f, 1e-4);
    ASSERT_NEAR(hh, 16.5f, 1e-3);
    struct Probe {
        const char *what;
        int tx, ty, h;
        float tint_r, tint_g, tint_b; /* by hand: 0.5 x (1 - (1 - h / 16) x 0.15) + light */
    };
    const Probe probes[] = {
        {"level 0, unlit: 0.5 x 0.85", 2, 8, 0, 0.425f, 0.425f, 0.425f},
        {"level 8, unlit: 0.5 x 0.925", 5, 5, 8, 0.4625f, 0.4625f, 0.4625f},
        {"under the light: + 0.8 x (1, 0.5, 0.25)", 20, 6, 0, 1.0f, 0.825f, 0.625f},
        {"two tiles off: + 0.5 x 0.8 x (1, 0.5, 0.25)", 22, 6, 0, 0.825f, 0.625f, 0.525f},
        {"beyond its reach", 25, 6, 0, 0.425f, 0.425f, 0.425f},
    };
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.what);
        /* The top's centre: x = ((tx - ty) hw + 2 hw) + 500, y = ((tx + ty) hh + hh - h step) + 60. */
        const float x = (float)(p.tx - p.ty) * hw + 2.0f * hw + 500.0f;
        const float y = (float)(p.tx + p.ty) * hh + hh - (float)p.h * hs + 60.0f;
        const ALLEGRO_COLOR got = rtest::pixel(picture, (int)std::floor(x), (int)std::floor(y));
        const int r = (int)std::lround(200 * p.tint_r), g = (int)std::lround(160 * p.tint_g),
                  b = (int)std::lround(120 * p.tint_b);
        EXPECT_TRUE(rtest::near_rgba(got, r, g, b, 255, 2))
            << "at " << x << "," << y << ": " << rtest::rgba_text(got) << " want " << r << "," << g << "," << b;
    }
    /* Where four tiles meet no hole shows the black background: a stretch of unlit level-0
       tiles, away from the tower and the light, is sand-coloured throughout. */
    int off = 0;
    for (int y = 300; y < 500; ++y)
        for (int x = 400; x < 700; ++x) off += !rtest::near_rgba(rtest::pixel(picture, x, y), 85, 68, 51, 255, 2);
    EXPECT_EQ(off, 0);
    /* The raised tile's walls hang below its bottom vertex, in the wall colour, not the sand. */
    const float sx = 2.0f * hw + 500.0f, sy = 10.0f * hh + 2.0f * hh - 8.0f * hs + 60.0f + 3.0f * hs;
    const ALLEGRO_COLOR wall = rtest::pixel(picture, (int)sx - 4, (int)sy);
    unsigned char wr, wg, wb;
    al_unmap_rgb(wall, &wr, &wg, &wb);
    EXPECT_FALSE(rtest::near_rgba(wall, 85, 68, 51, 255, 6)) << rtest::rgba_text(wall);
    EXPECT_GT(wr, wb) << "terrain 0's wall is reddish: " << rtest::rgba_text(wall);
    al_destroy_bitmap(picture);
}

/* What the entries' callbacks were handed. */
struct Point {
    int index;
    float x, y, zoom;
};
std::vector<Point> g_points;
void record_point(float x, float y, float zoom, float, void *user) {
    g_points.push_back({(int)(intptr_t)user, x, y, zoom});
}

TEST_F(WorldPicture, CallbackPointsFollowAPython3Projection) {
    rtest::write_tile("tiles/grass.png", al_map_rgb(40, 160, 40));
    const MapMeta meta = rtest::meta_with({"tiles/grass.png"}, {});
    map_renderer_set_meta(&meta);
    for (int cy = -1; cy <= 1; ++cy)
        for (int cx = -1; cx <= 1; ++cx) cache_chunk(cx, cy);
    /* Entries across four chunks, on their borders, raised, fractional. */
    const float positions[][3] = {{3.25f, 7.5f, 0.0f},  {31.9f, 0.5f, 0.0f}, {32.5f, 4.0f, 2.0f}, {-0.5f, -0.5f, 0.0f},
                                  {-20.75f, 10.0f, 1.5f}, {15.0f, -31.0f, 0.0f}, {40.125f, 40.5f, 3.0f}};
    const int n = (int)(sizeof positions / sizeof positions[0]);
    for (float zoom : {1.0f, 0.5f, 0.25f}) {
        SCOPED_TRACE("zoom " + std::to_string(zoom));
        test_game().snap.snap_x = std::floor(900.0f * zoom) + 3.0f;
        test_game().snap.snap_y = std::floor(-200.0f * zoom) + 1.0f;
        std::vector<IsoDrawItem> items((size_t)n);
        for (int i = 0; i < n; ++i) {
            IsoDrawItem &e = items[(size_t)i];
            e = IsoDrawItem{};
            e.x = positions[i][0], e.y = positions[i][1], e.z = positions[i][2];
            e.obj_height = 1.0f;
            e.half_width = 8.0f;
            e.draw = record_point;
            e.user_data = (void *)(intptr_t)i;
        }
        g_points.clear();
        al_destroy_bitmap(draw(zoom, items.data(), n));
        const ISO_MAP *map = map_renderer_get_chunk(0, 0)->iso;
        std::ostringstream input;
        input.precision(9);
        input << map->half_w << " " << map->half_h << " " << map->height_step << " " << zoom << " "
              << test_game().snap.snap_x << " " << test_game().snap.snap_y << "\n";
        for (const auto &p : positions) input << p[0] << " " << p[1] << " " << p[2] << "\n";
        std::istringstream want(ktest::run_python_script("client/data/world_points.py", "", input.str()));
        std::vector<std::pair<double, double>> expected;
        double wx, wy;
        while (want >> wx >> wy) expected.push_back({wx, wy});
        ASSERT_EQ((int)expected.size(), n);
        std::vector<int> seen((size_t)n, 0);
        for (const Point &p : g_points) {
            ASSERT_GE(p.index, 0);
            ASSERT_LT(p.index, n);
            ++seen[(size_t)p.index];
            EXPECT_NEAR(p.x, expected[(size_t)p.index].first, 0.01) << "entry " << p.index;
            EXPECT_NEAR(p.y, expected[(size_t)p.index].second, 0.01) << "entry " << p.index;
            EXPECT_FLOAT_EQ(p.zoom, zoom);
        }
        /* Every entry is drawn by each chunk whose window [-1, 33) holds it, and by one at least. */
        for (int i = 0; i < n; ++i) EXPECT_GE(seen[(size_t)i], 1) << "entry " << i;
        EXPECT_EQ(seen[1], 4) << "(31.9, 0.5) lies in the windows of chunks (0, 0), (1, 0), (0, -1) and (1, -1)";
    }
}

/* Two terrains in patches (with their transitions), an overlay and raised tiles over four chunks. */
void varied_layers(cJSON *doc) {
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
        const int tx = i % 32, ty = i / 32;
        rtest::set_cell(doc, "ground", i, cJSON_CreateNumber((tx / 6 + ty / 5) % 2));
        if ((tx * 5 + ty * 3) % 17 == 0) rtest::set_cell(doc, "overlay", i, cJSON_CreateNumber(1));
    }
}

TEST_F(WorldPicture, AtlasAndItsFallbackBitmapsDrawTheSamePixels) {
    open_display();
    if (IsSkipped()) return;
    rtest::write_tile("tiles/a.png", al_map_rgb(70, 140, 60));
    rtest::write_tile("tiles/b.png", al_map_rgb(150, 130, 90));
    rtest::write_tile("tiles/flowers.png", al_map_rgba(120, 40, 90, 200));
    const MapMeta meta = rtest::meta_with({"tiles/a.png", "tiles/b.png"}, {"", "tiles/flowers.png"});
    std::vector<ALLEGRO_BITMAP *> pictures;
    for (int fallback : {0, 1}) {
        SCOPED_TRACE(fallback ? "bitmaps of their own" : "atlas");
        map_renderer_set_no_atlas(fallback);
        map_renderer_set_meta(&meta);
        EXPECT_EQ(rdr.atlas == nullptr, fallback == 1);
        ASSERT_TRUE(rdr.transitions_ready);
        map_renderer_clear_chunks();
        for (int cy = -1; cy <= 0; ++cy)
            for (int cx = -1; cx <= 0; ++cx) {
                cache_chunk(cx, cy, varied_layers);
                Chunk *c = map_renderer_get_chunk(cx, cy);
                for (int i = 0; i < MAP_CHUNK_TILES; i += 7) c->heightmap[i] = c->iso->heightmap[i] = 1 + i % 3;
                map_renderer_refresh_chunk_derived(cache_find(cx, cy));
            }
        /* A quarter pixel down, as the anti-aliasing jitter may move the world: 34 tile rows
           drawn 33 pixels high put, at whole pixels, some pixel centres within 1e-4 of a texel
           row's edge, where the interpolated coordinates over the atlas and over a 34-row
           bitmap may round to neighbouring rows; here every sample is 0.008 rows or more from
           an edge. */
        test_game().snap.snap_x = 900.0f;
        test_game().snap.snap_y = 40.25f;
        pictures.push_back(draw(1.0f));
    }
    ALLEGRO_LOCKED_REGION *a = al_lock_bitmap(pictures[0], ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    ALLEGRO_LOCKED_REGION *b = al_lock_bitmap(pictures[1], ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    ASSERT_TRUE(a && b);
    int differ = 0, lit = 0;
    std::string first;
    for (int y = 0; y < kViewH; ++y) {
        const uint32_t *ra = reinterpret_cast<const uint32_t *>(static_cast<const char *>(a->data) + y * a->pitch);
        const uint32_t *rb = reinterpret_cast<const uint32_t *>(static_cast<const char *>(b->data) + y * b->pitch);
        for (int x = 0; x < kViewW; ++x) {
            lit += (ra[x] & 0xffffff) != 0;
            if (ra[x] != rb[x] && differ++ == 0) first = std::to_string(x) + "," + std::to_string(y);
        }
    }
    al_unlock_bitmap(pictures[0]);
    al_unlock_bitmap(pictures[1]);
    EXPECT_EQ(differ, 0) << "first at " << first;
    EXPECT_GT(lit, 500000) << "the four chunks cover much of the view";
    for (ALLEGRO_BITMAP *p : pictures) al_destroy_bitmap(p);
}

/* The profiling mode's iso pass counters: the engine's stage times over one world draw. */
TEST_F(WorldPicture, TheEnginesPassTimesReachTheProfile) {
    open_display();
    if (IsSkipped()) return;
    rtest::write_tile("tiles/sand.png", al_map_rgb(200, 160, 120));
    const MapMeta meta = rtest::meta_with({"tiles/sand.png"}, {});
    map_renderer_set_meta(&meta);
    cache_chunk(0, 0);
    IsoDrawItem entry{};
    entry.x = entry.y = 5.5f;
    entry.draw = record_point;
    g_profile.enabled = 1;
    g_profile_acc = ProfileAccumulators{};
    const double prepare = iso_draw_prepare_us, ground = iso_draw_ground_us, objects = iso_draw_objects_us,
                 objects_cb = iso_draw_objects_cb_us, xray = iso_draw_xray_us;
    const double start = al_get_time();
    al_destroy_bitmap(draw(1.0f, &entry, 1));
    const double elapsed_us = (al_get_time() - start) * 1e6;
    g_profile.enabled = 0;
    EXPECT_DOUBLE_EQ(g_profile_acc.iso_setup_us, iso_draw_prepare_us - prepare);
    EXPECT_DOUBLE_EQ(g_profile_acc.iso_p1_us, iso_draw_ground_us - ground);
    EXPECT_DOUBLE_EQ(g_profile_acc.iso_p2_us, iso_draw_objects_us - objects);
    EXPECT_DOUBLE_EQ(g_profile_acc.iso_p3_us, iso_draw_xray_us - xray);
    EXPECT_DOUBLE_EQ(g_profile_acc.iso_p2_cb_us, iso_draw_objects_cb_us - objects_cb);
    EXPECT_LE(g_profile_acc.iso_p2_cb_us, g_profile_acc.iso_p2_us);
    EXPECT_GT(g_profile_acc.iso_p1_us, 0.0) << "a chunk's ground takes some time";
    EXPECT_LE(g_profile_acc.iso_setup_us + g_profile_acc.iso_p1_us + g_profile_acc.iso_p2_us + g_profile_acc.iso_p3_us,
              elapsed_us);
    g_profile_acc = ProfileAccumulators{};
}

}  // namespace
