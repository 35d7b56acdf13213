/* The recorded ground pass against the tile-by-tile pass: the same picture, read back pixel for
   pixel, on memory bitmaps and through OpenGL (Mesa under Xvfb), over a scene with terrain
   patches and their transitions, an overlay, walls, outlines, a two-span tile and per-tile
   light; recorded again only when the tiles change; one GL draw call for the whole ground when
   the tiles' atlas has a white texel. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "k_gl_draw_count.h"
#include "k_iso_draw.h"
#include "k_iso_engine.h"
#include "k_iso_test_util.h"

namespace {

using kiso_test::BitmapPtr;
using kiso_test::MapPtr;

const ::testing::Environment *const g_allegro = ::testing::AddGlobalTestEnvironment(new kiso_test::AllegroEnvironment);

constexpr int kW = 12, kH = 12, kTerrains = 3;
constexpr int kTileW = 66, kTileH = 34;
constexpr int kViewW = 900, kViewH = 560;

class PerTile {
public:
    PerTile() {
        setenv("KESTOVA_PASS1_PER_TILE", "1", 1);
        iso_draw_read_switches();
    }
    ~PerTile() {
        unsetenv("KESTOVA_PASS1_PER_TILE");
        iso_draw_read_switches();
    }
};

/* Tiles, transitions and an overlay, packed into one atlas (with a white block) or kept as
   bitmaps of their own. */
struct Tiles {
    BitmapPtr atlas;
    std::vector<BitmapPtr> owned;
    ALLEGRO_BITMAP *tiles[kTerrains] = {};
    ALLEGRO_BITMAP *overlays[2] = {};
    std::vector<std::vector<ALLEGRO_BITMAP *>> rows;
    std::vector<ALLEGRO_BITMAP **> transitions;

    Tiles(bool packed, bool white) {
        const ALLEGRO_COLOR colours[kTerrains] = {al_map_rgb(70, 140, 60), al_map_rgb(150, 130, 90),
                                                  al_map_rgb(60, 90, 170)};
        std::vector<BitmapPtr> loose;
        ALLEGRO_BITMAP *plain[kTerrains];
        for (int t = 0; t < kTerrains; ++t) {
            loose.emplace_back(solid(colours[t]));
            plain[t] = loose.back().get();
        }
        loose.emplace_back(solid(al_map_rgba(100, 20, 20, 160), 20)); /* the overlay: a small patch */
        ALLEGRO_BITMAP *overlay = loose.back().get();
        ALLEGRO_BITMAP *masks[ISO_TRANSITION_MASKS] = {};
        EXPECT_TRUE(iso_generate_transition_masks(masks, kTileW, kTileH));
        for (ALLEGRO_BITMAP *m : masks) owned.emplace_back(m);
        rows.assign(kTerrains, std::vector<ALLEGRO_BITMAP *>(ISO_TRANSITION_MASKS, nullptr));
        for (auto &r : rows) transitions.push_back(r.data());
        EXPECT_TRUE(iso_generate_transition_tiles(transitions.data(), masks, plain, kTerrains, kTileW, kTileH));
        if (!packed) {
            for (int t = 0; t < kTerrains; ++t) tiles[t] = plain[t];
            overlays[1] = overlay;
            for (auto &b : loose) owned.push_back(std::move(b));
            for (auto &r : rows)
                for (ALLEGRO_BITMAP *b : r) owned.emplace_back(b);
            return;
        }
        atlas.reset(al_create_bitmap(2048, 256));
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(atlas.get());
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        int cell = 0;
        auto pack = [&](ALLEGRO_BITMAP *b) -> ALLEGRO_BITMAP * {
            if (!b) return nullptr;
            const int x = (cell % 16) * 68 + 1, y = (cell / 16) * 36 + 1;
            ++cell;
            al_set_target_bitmap(atlas.get());
            al_draw_bitmap(b, (float)x, (float)y, 0);
            owned.emplace_back(al_create_sub_bitmap(atlas.get(), x, y, kTileW, kTileH));
            return owned.back().get();
        };
        for (int t = 0; t < kTerrains; ++t) tiles[t] = pack(plain[t]);
        overlays[1] = pack(overlay);
        for (auto &r : rows)
            for (ALLEGRO_BITMAP *&b : r) {
                ALLEGRO_BITMAP *own = b;
                b = pack(own);
                if (own) al_destroy_bitmap(own);
            }
        al_draw_filled_rectangle(2040, 0, 2048, 8, al_map_rgb(255, 255, 255));
        al_restore_state(&state);
        iso_draw_forget_ground_batches();
        if (white) iso_draw_set_solid_texel(atlas.get(), 2044.5f, 4.5f);
    }
    ~Tiles() {
        iso_draw_forget_ground_batches();
        owned.clear(); /* sub-bitmaps before their atlas */
    }

    static ALLEGRO_BITMAP *solid(ALLEGRO_COLOR c, int inset = 0) {
        ALLEGRO_BITMAP *b = al_create_bitmap(kTileW, kTileH);
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
        al_set_target_bitmap(b);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
        al_draw_filled_rectangle((float)inset, (float)inset / 2, (float)(kTileW - inset), (float)(kTileH - inset / 2), c);
        al_restore_state(&state);
        iso_mask_tile_to_diamond(b, kTileW, kTileH);
        return b;
    }
};

/* Terrain in patches, a plateau with a tower and a pit, a two-span tile, overlays, and light
   that changes from tile to tile. */
struct Scene {
    MapPtr map{iso_map_new(kW, kH, kTerrains, 6)};
    std::vector<float> light = std::vector<float>(3 * kW * kH);

    explicit Scene(bool smooth) {
        iso_map_set_projection_custom(map.get(), 33.0f, 16.5f, 16.5f);
        for (int my = 0; my < kH; ++my)
            for (int mx = 0; mx < kW; ++mx) {
                iso_map_set_terrain(map.get(), mx, my, (mx / 4 + my / 5) % kTerrains);
                int h = (mx >= 3 && mx <= 7 && my >= 2 && my <= 6) ? 2 : 0;
                if (mx == 5 && my == 4) h = 5;
                if (mx == 9 && my == 9) h = 1;
                if (smooth && mx < 3) h = my % 3;
                iso_map_set_height(map.get(), mx, my, h);
                map->overlay[mx + my * kW] = (mx * 7 + my * 3) % 11 == 0 ? 1 : 0;
            }
        const ISO_SEGMENT spans[2] = {{0, 1, -1, -1}, {3, 4, 2, 1}};
        EXPECT_EQ(iso_map_set_segments(map.get(), 8, 8, spans, 2), 1);
        map->smooth_height = smooth ? 1 : 0;
        map->ambient_r = 0.7f, map->ambient_g = 0.75f, map->ambient_b = 0.8f;
        map->height_shade = 0.3f;
        set_light(0.0f);
        map->tile_light = light.data();
    }
    void set_light(float phase) {
        for (int i = 0; i < kW * kH; ++i) {
            light[3 * i] = 0.02f * (float)((i + (int)phase) % 9);
            light[3 * i + 1] = i == 40 ? 0.5f : 0.0f;
            light[3 * i + 2] = 0.01f * (float)(i % 5);
        }
    }
    void draw(Tiles &t, float cam_x, float cam_y, float zoom) {
        iso_map_draw(map.get(), t.tiles, t.transitions.data(), ISO_TRANSITION_MASKS, t.overlays, 2, cam_x, cam_y, zoom,
                     kViewW, kViewH, 1, nullptr, 0);
    }
};

/* A picture of the scene drawn one way into a fresh target. */
BitmapPtr picture(Scene &s, Tiles &t, float cam_x, float cam_y, float zoom, bool per_tile) {
    BitmapPtr target(al_create_bitmap(kViewW, kViewH));
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(target.get());
    al_clear_to_color(al_map_rgb(10, 10, 10));
    if (per_tile) {
        PerTile on;
        s.draw(t, cam_x, cam_y, zoom);
    } else {
        s.draw(t, cam_x, cam_y, zoom);
    }
    al_restore_state(&state);
    return target;
}

/* Pixels that differ, with the first one named. */
int differing(ALLEGRO_BITMAP *a, ALLEGRO_BITMAP *b, std::string *first) {
    ALLEGRO_LOCKED_REGION *la = al_lock_bitmap(a, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    ALLEGRO_LOCKED_REGION *lb = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    int n = 0;
    if (la && lb)
        for (int y = 0; y < kViewH; ++y) {
            const uint32_t *ra = reinterpret_cast<const uint32_t *>(static_cast<const char *>(la->data) + y * la->pitch);
            const uint32_t *rb = reinterpret_cast<const uint32_t *>(static_cast<const char *>(lb->data) + y * lb->pitch);
            for (int x = 0; x < kViewW; ++x)
                if (ra[x] != rb[x] && n++ == 0)
                    *first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(ra[x]) + " vs " +
                             std::to_string(rb[x]);
        }
    if (la) al_unlock_bitmap(a);
    if (lb) al_unlock_bitmap(b);
    return (la && lb) ? n : -1;
}

/* Lit pixels: the scene is really on the picture. */
int lit(ALLEGRO_BITMAP *b) {
    int n = 0;
    for (int y = 0; y < kViewH; y += 4)
        for (int x = 0; x < kViewW; x += 4) {
            unsigned char r, g, bl;
            al_unmap_rgb(al_get_pixel(b, x, y), &r, &g, &bl);
            n += (r > 20 || g > 20 || bl > 20);
        }
    return n;
}

struct Case {
    const char *what;
    bool packed, white, smooth;
    float zoom;
};
const Case kCases[] = {
    {"one atlas with a white texel", true, true, false, 1.0f},
    {"one atlas without a white texel", true, false, false, 1.0f},
    {"bitmaps of their own", false, false, false, 1.0f},
    {"smoothed heights (slopes)", true, true, true, 1.0f},
    {"zoom 0.5", true, true, false, 0.5f},
};

/* Every case: equal at the first draw, after the camera moved, after the light changed (only
   recoloured) and after a height and a terrain changed (recorded again). */
void expect_same_pictures() {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        Tiles tiles(c.packed, c.white);
        Scene scene(c.smooth);
        const long long r0 = iso_draw_ground_records;
        struct Step {
            const char *what;
            float cam_x, cam_y;
            std::function<void()> change;
            long long records; /* recordings the step adds */
        };
        const Step steps[] = {
            {"first draw", 420, 60, [] {}, 1},
            {"camera moved", 377, 91, [] {}, 0},
            {"light changed", 377, 91, [&] { scene.set_light(4.0f); scene.map->ambient_g = 0.5f; }, 0},
            {"height changed", 377, 91, [&] { iso_map_set_height(scene.map.get(), 4, 3, 4); }, 1},
            {"terrain changed", 377, 91, [&] { iso_map_set_terrain(scene.map.get(), 6, 6, 0); }, 1},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.what);
            s.change();
            const long long before = iso_draw_ground_records;
            BitmapPtr batched = picture(scene, tiles, s.cam_x, s.cam_y, c.zoom, false);
            EXPECT_EQ(iso_draw_ground_records - before, s.records);
            BitmapPtr per_tile = picture(scene, tiles, s.cam_x, s.cam_y, c.zoom, true);
            std::string first;
            EXPECT_EQ(differing(batched.get(), per_tile.get(), &first), 0) << first;
            EXPECT_GT(lit(batched.get()), 1000);
        }
        EXPECT_EQ(iso_draw_ground_records - r0, 3);
    }
}

TEST(IsoGroundBatch, MemoryBitmapsDrawTheTileByTilePicture) { expect_same_pictures(); }

class IsoGroundBatchGl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
        /* Keeps Mesa's driver mapped to the end, so that leak reports can name its frames. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        al_set_new_display_flags(ALLEGRO_OPENGL | ALLEGRO_WINDOWED);
        display_ = al_create_display(320, 200);
        ASSERT_NE(display_, nullptr);
        al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    }
    void TearDown() override {
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        if (display_) al_destroy_display(display_);
    }
    ALLEGRO_DISPLAY *display_ = nullptr;
};

TEST_F(IsoGroundBatchGl, OpenGlDrawsTheTileByTilePicture) {
    Tiles probe(true, true);
    ASSERT_FALSE(al_get_bitmap_flags(probe.atlas.get()) & ALLEGRO_MEMORY_BITMAP);
    expect_same_pictures();
}

TEST_F(IsoGroundBatchGl, TheWholeGroundIsOneDrawCallWithTheAtlasWhiteTexel) {
    struct Count {
        const char *what;
        bool white, per_tile;
        long at_most, at_least;
    };
    /* Without a white texel every wall and outline breaks the run; tile by tile every top,
       transition, wall and line is a call of its own. */
    const Count counts[] = {{"recorded, white texel", true, false, 1, 1},
                            {"recorded, no white texel", false, false, 400, 20},
                            {"tile by tile", true, true, 100000, 200}};
    for (const Count &c : counts) {
        SCOPED_TRACE(c.what);
        Tiles tiles(true, c.white);
        Scene scene(false);
        /* The two-span tile's upper span is drawn by the object pass: leave it out here. */
        EXPECT_EQ(iso_map_set_segments(scene.map.get(), 8, 8, nullptr, 0), 1);
        BitmapPtr first = picture(scene, tiles, 420, 60, 1.0f, c.per_tile); /* records */
        BitmapPtr target(al_create_bitmap(kViewW, kViewH));
        al_set_target_bitmap(target.get());
        const long before = g_test_gl_draws;
        if (c.per_tile) {
            PerTile on;
            scene.draw(tiles, 420, 60, 1.0f);
        } else {
            scene.draw(tiles, 420, 60, 1.0f);
        }
        const long calls = g_test_gl_draws - before;
        EXPECT_LE(calls, c.at_most);
        EXPECT_GE(calls, c.at_least);
        al_set_target_backbuffer(display_);
    }
}

}  // namespace
