/* The world drawing without a terrain set: which chunks a viewport draws, the redraw of entries
   that taller tiles of other chunks cover, and the objects' heights and frames. */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "profile.h"
#include "render/map_renderer.h"
#include "terrain_test_util.h"

namespace {

const auto *const allegro_env = ::testing::AddGlobalTestEnvironment(new rtest::AllegroImageEnvironment);

/* A memory target with its own clipping; restored at the end. */
struct Target {
    ALLEGRO_BITMAP *bitmap;
    ALLEGRO_STATE state;
    Target(int w, int h) {
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
        bitmap = al_create_bitmap(w, h);
        al_set_target_bitmap(bitmap);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    }
    ~Target() {
        al_restore_state(&state);
        al_destroy_bitmap(bitmap);
    }
};

class WorldDraw : public rtest::RendererTest {
protected:
    void SetUp() override {
        RendererTest::SetUp();
        map_renderer_set_meta(&meta_);
        rdr.terrain_ready = 0; /* the diagnostic view: one rectangle per tile */
        camera_.zoom = 1.0f;
    }
    /* Parses and caches a flat chunk; edit may change its heights before the cache derives its
       raised tiles. */
    Chunk *cache_chunk(int cx, int cy, const std::function<void(Chunk *)> &edit = {}) {
        Chunk *c = parse_chunk_from_json(rtest::chunk_text(cx, cy).c_str(), &meta_);
        EXPECT_NE(c, nullptr);
        if (!c) return nullptr;
        if (edit) edit(c);
        cache_hash_insert(c);
        map_renderer_refresh_chunk_derived(cache_find(cx, cy));
        return c;
    }
    MapMeta meta_ = rtest::wide_meta();
    K_ISO_CAMERA camera_{};
};

TEST_F(WorldDraw, ViewportAndZoomDecideTheChunksDrawn) {
    for (int cy = -7; cy <= 7; ++cy)
        for (int cx = -7; cx <= 7; ++cx) cache_chunk(cx, cy);
    struct Case {
        float zoom;
        int span_x, span_y, radius, chunks;
    };
    /* Spans and counts as python3 enumerates them for half sizes 33 and 16.5. */
    const Case cases[] = {{1.0f, 3, 4, 4, 31}, {0.25f, 6, 7, 7, 97}, {0.0f, 6, 7, 7, 97}};
    Target target(64, 64);
    for (const Case &c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom));
        camera_.zoom = c.zoom;
        const int before = g_draw_calls;
        map_renderer_draw(&camera_, 0, 0, 1920, 1080, nullptr, 0);
        EXPECT_EQ(rdr.view_span_x, c.span_x);
        EXPECT_EQ(rdr.view_span_y, c.span_y);
        EXPECT_EQ(map_renderer_get_view_radius(), c.radius);
        EXPECT_EQ((g_draw_calls - before) / MAP_CHUNK_TILES, c.chunks);
        EXPECT_EQ((g_draw_calls - before) % MAP_CHUNK_TILES, 0);
    }
}

/* What the cover pass hands to an entry's callback. */
struct Redraw {
    float x, y, zoom, brightness;
    int clip_top;
};
std::vector<Redraw> g_redraws;
void record_redraw(float x, float y, float zoom, float brightness, void *) {
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    g_redraws.push_back({x, y, zoom, brightness, cy});
}

TEST_F(WorldDraw, AnEntryBehindAWallOfTheNextChunkIsRedrawnBelowTheWallsTop) {
    struct Case {
        const char *what;
        float x, y, xray;
        int wall_height;
        bool redrawn;
    };
    const Case cases[] = {
        {"behind a 4-level wall", 31.5f, 16.5f, 0.6f, 4, true},
        {"no wall", 31.5f, 16.5f, 0.6f, 0, false},
        {"no x-ray alpha", 31.5f, 16.5f, 0.0f, 4, false},
        {"in front of the wall", 31.5f, 18.5f, 0.6f, 4, false},
        {"standing on top of it", 31.5f, 16.5f, 0.6f, -1, false}, /* z at the wall's height */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        map_renderer_clear_chunks();
        cache_chunk(0, 0);
        const int h = c.wall_height < 0 ? 4 : c.wall_height;
        Chunk *next = cache_chunk(1, 0, [h](Chunk *ch) { ch->heightmap[0 + MAP_CHUNK_SIZE * 16] = h; });
        ASSERT_NE(next, nullptr);
        const float step = next->iso->height_step;
        IsoDrawItem e{};
        e.x = c.x;
        e.y = c.y;
        e.z = c.wall_height < 0 ? 4.0f : 0.0f;
        e.xray_alpha = c.xray;
        e.obj_height = 2.0f;
        e.half_width = 16.0f;
        e.draw = record_redraw;
        g_redraws.clear();
        Target target(1920, 1080);
        map_renderer_draw(&camera_, 0, 0, 1920, 1080, &e, 1);
        if (!c.redrawn) {
            EXPECT_TRUE(g_redraws.empty());
            continue;
        }
        ASSERT_EQ(g_redraws.size(), 1u);
        /* Hand-computed: the local point ((31.5 - 16.5) hw + 2 hw, 48 hh) and the wall's top
           (16 hh - 4 step) + 32 hh, with the map's half sizes (about 33 and 16.5). */
        const float hw = next->iso->half_w, hh = next->iso->half_h;
        const float wall_top = 48.0f * hh - 4.0f * step;
        const Redraw &r = g_redraws[0];
        EXPECT_NEAR(r.x, 17.0f * hw, 1e-3);
        EXPECT_NEAR(r.y, 48.0f * hh, 1e-3);
        EXPECT_FLOAT_EQ(r.brightness, 0.6f);
        EXPECT_EQ(r.clip_top, (int)std::floor(wall_top));
        EXPECT_NEAR(e.clip_y, wall_top, 1e-3);
        int cx, cy, cw, ch;
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        EXPECT_EQ(cy, 0) << "the clipping is restored";
        EXPECT_EQ(ch, 1080);
    }
}

TEST_F(WorldDraw, ObjectsOnTilesOutsideTheChunkStandAtHeightZero) {
    Chunk *c = cache_chunk(0, 0, [](Chunk *ch) {
        for (int i = 0; i < MAP_CHUNK_TILES; ++i) ch->heightmap[i] = 1 + i % 7;
    });
    ASSERT_NE(c, nullptr);
    struct Case {
        int tx, ty, want;
    };
    const Case cases[] = {{3, 4, 1 + (3 + 32 * 4) % 7}, {31, 31, 1 + 1023 % 7}, {40, 0, 0}, {-1, 5, 0},
                          {0, 32, 0},     {5, -3, 0},  {1 << 30, 1 << 30, 0}};
    for (const Case &k : cases) EXPECT_EQ(map_renderer_object_height(c, k.tx, k.ty), k.want) << k.tx << "," << k.ty;
    EXPECT_EQ(map_renderer_object_height(nullptr, 1, 1), 0);
}

/* The visible extents: a half height of 17 stands in for the map's own until a projection gives
   one, so a 1080-pixel viewport needs 3 rows where the default projection's 16.5 would need 4. */
TEST(ViewSpans, TheFallbackHalfHeightIsSeventeenWithAndWithoutAProjection) {
    const int projection_set = rdr.projection_set;
    const float half_w = rdr.half_w, half_h = rdr.half_h;
    struct Case {
        int projection_set;
        float half_w, half_h, zoom;
        int view_w, view_h;
        int span_x, span_y, radius;
    };
    const Case cases[] = {
        {0, 0.0f, 0.0f, 1.0f, 1920, 1080, 3, 3, 3},   /* 960 / 33 / 32 and 540 / 17 / 32 round up to 1 */
        {0, 64.0f, 32.0f, 1.0f, 1920, 1080, 3, 3, 3}, /* without a projection its sizes are not read */
        {0, 0.0f, 0.0f, 0.0f, 1280, 720, 5, 5, 5},    /* zoom 0 reads as 0.25: 8.25 and 4.25 */
        {0, 0.0f, 0.0f, 0.1f, 3840, 2160, 7, 7, 7},   /* held to 7 */
        {0, 0.0f, 0.0f, 1.0f, 0, 0, 2, 2, 2},
        {1, 0.0f, 0.0f, 1.0f, 1920, 1080, 3, 3, 3},   /* a projection without sizes falls back alike */
        {1, 33.0f, 16.5f, 1.0f, 1920, 1080, 3, 4, 4}, /* its own half height: 540 / 16.5 / 32 > 1 */
        {1, 64.0f, 32.0f, 1.0f, 1920, 1080, 3, 3, 3},
        {1, 16.0f, -1.0f, 2.0f, 2560, 1440, 4, 3, 4}, /* 1280 / 32 / 32 rounds up to 2, 720 / 34 / 32 to 1 */
    };
    for (const Case &c : cases) {
        rdr.projection_set = c.projection_set;
        rdr.half_w = c.half_w, rdr.half_h = c.half_h;
        int sx = -1, sy = -1, r = -1;
        map_renderer_view_spans(c.view_w, c.view_h, c.zoom, &sx, &sy, &r);
        EXPECT_EQ(sx, c.span_x) << c.projection_set << " " << c.half_w << "x" << c.half_h << " zoom " << c.zoom << " "
                                << c.view_w << "x" << c.view_h;
        EXPECT_EQ(sy, c.span_y) << c.projection_set << " " << c.half_h << " zoom " << c.zoom << " " << c.view_h;
        EXPECT_EQ(r, c.radius);
    }
    rdr.projection_set = projection_set;
    rdr.half_w = half_w, rdr.half_h = half_h;
}

TEST(ObjectFrames, AdvanceByOneAfterEachWholeDurationSinceTheLastChange) {
    AnimFrame frames[3] = {};
    for (AnimFrame &f : frames) f.duration_ms = 100;
    for (double step : {5.0, 16.0, 50.0, 99.0}) {
        int32_t frame = 0;
        double changed = 0.0;
        int advances = 0, last = 0;
        for (double now = 1000.0; now <= 2000.0; now += step) {
            const int shown = map_renderer_object_frame(frames, 3, &frame, &changed, now);
            if (shown != last) ++advances;
            last = shown;
        }
        /* The first call only starts the clock; then one frame per whole 100 ms since the last
           change, so slower rates lose the remainder of each step. */
        const int per = (int)std::ceil(100.0 / step);
        EXPECT_EQ(advances, (int)((1000.0 / step) / per)) << "step " << step;
    }
    int32_t frame = 7;
    double changed = 0.0;
    EXPECT_EQ(map_renderer_object_frame(nullptr, 0, &frame, &changed, 5.0), 0);
    EXPECT_EQ(map_renderer_object_frame(frames, 1, &frame, &changed, 5.0), 0) << "one frame never advances";
}

}  // namespace
