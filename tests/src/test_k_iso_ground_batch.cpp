/* The recorded ground pass against the tile-by-tile pass, held for the pass, held per item and
   unheld: the same picture, read back pixel for pixel, on memory bitmaps and through OpenGL (Mesa
   under Xvfb), over a scene with terrain patches and their transitions, an overlay, walls,
   outlines, a two-span tile and per-tile light; recorded again only when the tiles change; one
   GL draw call for the whole ground when the tiles' atlas has a white texel; the holds of bitmap
   drawing and the GL draws of each hold switch. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <functional>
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

/* al_hold_bitmap_drawing calls of this program (the library's and Allegro's own reach the one
   below first) that began a hold and that ended one. */
long g_test_holds = 0, g_test_releases = 0;

}  // namespace

void al_hold_bitmap_drawing(bool hold) {
    typedef void (*Hold)(bool);
    static Hold real = reinterpret_cast<Hold>(dlsym(RTLD_NEXT, "al_hold_bitmap_drawing"));
    const bool held = al_is_bitmap_drawing_held();
    if (hold && !held) ++g_test_holds;
    if (!hold && held) ++g_test_releases;
    if (real) real(hold);
}

namespace {

constexpr int kW = 12, kH = 12, kTerrains = 3;
constexpr int kTileW = 66, kTileH = 34;
constexpr int kViewW = 900, kViewH = 560;

/* Drawing switches set for one scope; the environment's own are read back after. */
using SwitchList = std::vector<std::pair<const char *, const char *>>;
class Switches {
public:
    explicit Switches(SwitchList set) : set_(std::move(set)) {
        for (const auto &[name, value] : set_) setenv(name, value, 1);
        iso_draw_read_switches();
    }
    ~Switches() {
        for (const auto &[name, value] : set_) unsetenv(name);
        iso_draw_read_switches();
    }
    Switches(const Switches &) = delete;
    Switches &operator=(const Switches &) = delete;

private:
    SwitchList set_;
};

const SwitchList kPerTile = {{"KESTOVA_PASS1_PER_TILE", "1"}};
const SwitchList kPerTileHeldPerItem = {{"KESTOVA_PASS1_PER_TILE", "1"}, {"KESTOVA_PASS1_HOLD_PER_TILE", "1"}};
const SwitchList kUnheld = {{"KESTOVA_PASS1_HOLD", "0"}};
const SwitchList kNoSwitches = {};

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

/* A picture drawn into a fresh target under the switches. */
BitmapPtr picture(const std::function<void()> &draw, const SwitchList &switches) {
    BitmapPtr target(al_create_bitmap(kViewW, kViewH));
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(target.get());
    al_clear_to_color(al_map_rgb(10, 10, 10));
    {
        Switches on(switches);
        draw();
    }
    al_restore_state(&state);
    return target;
}
BitmapPtr picture(Scene &s, Tiles &t, float cam_x, float cam_y, float zoom, const SwitchList &switches) {
    return picture([&] { s.draw(t, cam_x, cam_y, zoom); }, switches);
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
   recoloured) and after a height and a terrain changed (recorded again); at the first draw also
   the pass held per item and unheld. */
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
            BitmapPtr batched = picture(scene, tiles, s.cam_x, s.cam_y, c.zoom, {});
            EXPECT_EQ(iso_draw_ground_records - before, s.records);
            std::vector<const SwitchList *> tile_by_tile = {&kPerTile};
            if (&s == &steps[0]) tile_by_tile.insert(tile_by_tile.end(), {&kPerTileHeldPerItem, &kUnheld});
            for (const SwitchList *switches : tile_by_tile) {
                BitmapPtr per_tile = picture(scene, tiles, s.cam_x, s.cam_y, c.zoom, *switches);
                std::string first;
                EXPECT_EQ(differing(batched.get(), per_tile.get(), &first), 0)
                    << first << " with " << switches->back().first << "=" << switches->back().second;
            }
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
        bool white;
        const SwitchList *switches;
        long at_most, at_least;
    };
    /* Without a white texel every wall and outline breaks the run; tile by tile without the hold
       every top, transition, wall and line is a call of its own; held, the tiles of bitmaps alone
       between two that draw primitives are one call a texture. */
    const Count counts[] = {{"recorded, white texel", true, &kNoSwitches, 1, 1},
                            {"recorded, no white texel", false, &kNoSwitches, 400, 20},
                            {"tile by tile, unheld", true, &kUnheld, 100000, 200},
                            {"tile by tile, held", true, &kPerTile, 150, 20}};
    for (const Count &c : counts) {
        SCOPED_TRACE(c.what);
        Tiles tiles(true, c.white);
        Scene scene(false);
        /* The two-span tile's upper span is drawn by the object pass: leave it out here. */
        EXPECT_EQ(iso_map_set_segments(scene.map.get(), 8, 8, nullptr, 0), 1);
        BitmapPtr first = picture(scene, tiles, 420, 60, 1.0f, *c.switches); /* records */
        BitmapPtr target(al_create_bitmap(kViewW, kViewH));
        al_set_target_bitmap(target.get());
        long calls;
        {
            Switches on(*c.switches);
            const long before = g_test_gl_draws;
            scene.draw(tiles, 420, 60, 1.0f);
            calls = g_test_gl_draws - before;
        }
        EXPECT_LE(calls, c.at_most);
        EXPECT_GE(calls, c.at_least);
        al_set_target_backbuffer(display_);
    }
}

/* One whole draw of a small map (no transitions or overlays) under the switches: the recordings,
   the holds and releases of bitmap drawing and the GL draws it made, and its picture. */
struct Counted {
    long long records = 0;
    long holds = 0, releases = 0, draws = 0;
    BitmapPtr picture;
};
Counted count_draw(ISO_MAP *map, ALLEGRO_BITMAP **tiles, const SwitchList &switches) {
    Counted c;
    c.picture = picture(
        [&] {
            const long long records = iso_draw_ground_records;
            const long holds = g_test_holds, releases = g_test_releases, draws = g_test_gl_draws;
            iso_map_draw(map, tiles, nullptr, 0, nullptr, 0, 300, 60, 1.0f, kViewW, kViewH, 1, nullptr, 0);
            c.records = iso_draw_ground_records - records;
            c.holds = g_test_holds - holds, c.releases = g_test_releases - releases, c.draws = g_test_gl_draws - draws;
            EXPECT_FALSE(al_is_bitmap_drawing_held()) << "the draw ends the hold it took";
        },
        switches);
    return c;
}

MapPtr small_map(int w, int h) {
    MapPtr map(iso_map_new(w, h, kTerrains, 6));
    iso_map_set_projection_custom(map.get(), 33.0f, 16.5f, 16.5f);
    return map;
}

TEST_F(IsoGroundBatchGl, TheHoldSwitchesHoldTheTileByTilePassOnceOrAroundEachItem) {
    Tiles tiles(true, true);
    struct Case {
        const char *what;
        SwitchList switches;
        int terrain;
        bool first_bitmap; /* tile_bitmaps[0] given */
        long long records;
        long holds, releases, draws;
    };
    /* Sixteen flat tiles of bitmaps alone, one texture. Held for the pass they are one draw, after
       the draw of the transparent texel of tile_bitmaps[0] that opens the hold (none without
       that bitmap); held around each item or unheld, one draw a tile. */
    const Case cases[] = {
        {"recorded", {}, 0, true, 1, 0, 0, 1},
        {"held for the pass", kPerTile, 0, true, 0, 1, 1, 2},
        {"held for the pass, terrain 1", kPerTile, 1, true, 0, 1, 1, 2},
        {"held for the pass, terrain 1 without tile_bitmaps[0]", kPerTile, 1, false, 0, 1, 1, 1},
        {"held around each item", {{"KESTOVA_PASS1_HOLD_PER_TILE", "1"}}, 0, true, 0, 16, 16, 16},
        {"held around each item, tile by tile", kPerTileHeldPerItem, 0, true, 0, 16, 16, 16},
        {"unheld", kUnheld, 0, true, 0, 0, 0, 16},
        {"unheld, tile by tile", {{"KESTOVA_PASS1_PER_TILE", "1"}, {"KESTOVA_PASS1_HOLD", "0"}}, 0, true, 0, 0, 0, 16},
        {"\"no\" keeps the hold", {{"KESTOVA_PASS1_HOLD", "no"}}, 0, true, 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MapPtr map = small_map(4, 4);
        for (int my = 0; my < 4; ++my)
            for (int mx = 0; mx < 4; ++mx) iso_map_set_terrain(map.get(), mx, my, c.terrain);
        ALLEGRO_BITMAP *bitmaps[kTerrains] = {c.first_bitmap ? tiles.tiles[0] : nullptr, tiles.tiles[1], tiles.tiles[2]};
        const Counted got = count_draw(map.get(), bitmaps, c.switches);
        EXPECT_EQ(got.records, c.records);
        EXPECT_EQ(got.holds, c.holds);
        EXPECT_EQ(got.releases, c.releases);
        EXPECT_EQ(got.draws, c.draws);
        const Counted plain = count_draw(map.get(), bitmaps, kUnheld);
        std::string first;
        EXPECT_EQ(differing(got.picture.get(), plain.picture.get(), &first), 0) << first;
    }
}

TEST_F(IsoGroundBatchGl, ATileDrawingPrimitivesEndsThePassHoldAndTakesItAgain) {
    Tiles tiles(true, true);
    MapPtr map = small_map(5, 5);
    for (int my = 0; my < 5; ++my)
        for (int mx = 0; mx < 5; ++mx) iso_map_set_terrain(map.get(), mx, my, (mx / 2 + my) % kTerrains);
    iso_map_set_height(map.get(), 1, 1, 2);
    iso_map_set_height(map.get(), 3, 2, 1);
    map->hover_mx = 4, map->hover_my = 4;
    /* Three of the 25 tiles draw primitives: the raised (1, 1) and (3, 2), and the hover tile
       (4, 4), the last of the order; the hover makes the pass tile by tile. Held for the pass, the
       hold ends before each and is taken again after it, and the 22 tiles of bitmaps alone go in
       the three runs between them. Bitmaps drawn held over the raised tiles' tops, walls and
       outlines would change the picture. */
    const Counted unheld = count_draw(map.get(), tiles.tiles, kUnheld);
    const Counted pass = count_draw(map.get(), tiles.tiles, {});
    const Counted item = count_draw(map.get(), tiles.tiles, {{"KESTOVA_PASS1_HOLD_PER_TILE", "1"}});
    EXPECT_EQ(pass.records, 0);
    EXPECT_EQ(unheld.holds, 0);
    EXPECT_EQ(pass.holds, 1 + 3);
    EXPECT_EQ(pass.releases, 1 + 3);
    EXPECT_EQ(item.holds, 25);
    EXPECT_EQ(item.releases, 25);
    EXPECT_EQ(unheld.draws - pass.draws, 22 - 3 - 1) << "three runs and the opening texel for 22 tiles";
    EXPECT_EQ(item.draws, unheld.draws);
    std::string first;
    EXPECT_EQ(differing(pass.picture.get(), unheld.picture.get(), &first), 0) << first;
    EXPECT_EQ(differing(item.picture.get(), unheld.picture.get(), &first), 0) << first;
}

}  // namespace
