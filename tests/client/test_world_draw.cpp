/* The world drawing without a terrain set: which chunks a viewport draws, the edges each chunk
   takes from its neighbours, the redraw of entries that taller tiles of other chunks cover, and
   the objects' heights and frames; the entries and records a chunk's objects get (the shared
   records and item list, the landmark switch, the hovered tile, the door's and chest's sprite by
   state, the tint held to 1, the height and light of raised tiles); the two object callbacks on
   memory bitmaps: a sprite tinted in linear light at its hotspot, the grey placeholder, the map
   objects' diamonds in the colours of their type, premultiplied for the world pass; and, over a
   real terrain set, the animated ground tiles' frames during a draw and their own tiles after it. */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "config.h"
#include "lighting.h"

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

/* The facing cells of the four neighbours as the chunk's map receives them. The neighbours are
   cache records without a map of their own, so that the chunk at the centre is the only one drawn
   and its edges are the last the pass wrote; every cell of theirs holds a value of its own. */
TEST_F(WorldDraw, EachEdgeIsTheFacingColumnOrRowOfItsNeighbourAndNullWithoutOne) {
    struct Side {
        const char *name;
        int dx, dy;
        int *ISO_MAP::*height;
        int *ISO_MAP::*ground;
        int (*cell)(int k); /* the neighbour's cell facing this chunk's cell k */
    };
    const Side sides[4] = {
        {"west (column 31)", -1, 0, &ISO_MAP::edge_height_x0, &ISO_MAP::edge_terrain_x0,
         [](int k) { return 31 + MAP_CHUNK_SIZE * k; }},
        {"east (column 0)", 1, 0, &ISO_MAP::edge_height_x1, &ISO_MAP::edge_terrain_x1,
         [](int k) { return MAP_CHUNK_SIZE * k; }},
        {"north (row 31)", 0, -1, &ISO_MAP::edge_height_y0, &ISO_MAP::edge_terrain_y0,
         [](int k) { return k + MAP_CHUNK_SIZE * 31; }},
        {"south (row 0)", 0, 1, &ISO_MAP::edge_height_y1, &ISO_MAP::edge_terrain_y1, [](int k) { return k; }},
    };
    struct Case {
        const char *what;
        int missing;   /* side without a neighbour, -1 none */
        int unloaded;  /* side whose neighbour is cached but not loaded, -1 none */
    };
    const Case cases[] = {{"all four", -1, -1}, {"no west", 0, -1}, {"no east", 1, -1},  {"no north", 2, -1},
                          {"no south", 3, -1},  {"west not loaded", -1, 0}, {"south not loaded", -1, 3}};
    int stale[MAP_CHUNK_SIZE] = {};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        map_renderer_clear_chunks();
        Chunk *centre = cache_chunk(0, 0);
        ASSERT_NE(centre, nullptr);
        for (int s = 0; s < 4; ++s) {
            centre->iso->*sides[s].height = centre->iso->*sides[s].ground = stale; /* a previous draw's */
            if (s == c.missing) continue;
            Chunk *nb = rtest::bare_chunk(sides[s].dx, sides[s].dy);
            nb->loaded = s != c.unloaded;
            for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
                nb->heightmap[i] = 10000 * (s + 1) + i;
                nb->ground[i] = 50000 * (s + 1) + i;
            }
            cache_hash_insert(nb);
        }
        Target target(64, 64);
        map_renderer_draw(&camera_, 0, 0, 64, 64, nullptr, 0);
        for (int s = 0; s < 4; ++s) {
            SCOPED_TRACE(sides[s].name);
            const int *height = centre->iso->*sides[s].height, *ground = centre->iso->*sides[s].ground;
            if (s == c.missing || s == c.unloaded) {
                EXPECT_EQ(height, nullptr);
                EXPECT_EQ(ground, nullptr);
                continue;
            }
            ASSERT_NE(height, nullptr);
            ASSERT_NE(ground, nullptr);
            ASSERT_NE(height, stale);
            for (int k = 0; k < MAP_CHUNK_SIZE; ++k) {
                ASSERT_EQ(height[k], 10000 * (s + 1) + sides[s].cell(k)) << "height of cell " << k;
                ASSERT_EQ(ground[k], 50000 * (s + 1) + sides[s].cell(k)) << "ground of cell " << k;
            }
        }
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


/* A map object of a test chunk. */
struct Obj {
    int type, tx, ty;
    const char *sprite;
    int is_open, chest_state;
};

/* The objects of one cached chunk as the world draw hands them to the engine: the chunk alone in
   the cache, drawn once in the diagnostic view, and the entries its pass built. */
class ObjectEntries : public rtest::TerrainTest {
protected:
    void SetUp() override {
        TerrainTest::SetUp();
        map_renderer_set_meta(&meta_);
        rdr.terrain_ready = 0;
        camera_.zoom = 1.0f;
        lighting_init();
    }
    void TearDown() override {
        lighting_clear_lights();
        lighting_init();
        map_renderer_set_draw_landmarks(0);
        map_renderer_set_hover_object(-1, -1);
        TerrainTest::TearDown();
    }
    /* Chunk (cx, cy) with `statics` static objects on tiles 0, 1, 2 ... and the map objects;
       edit may change the parsed chunk before it is cached. */
    void cache(int cx, int cy, int statics, const std::vector<Obj> &objects,
               const std::function<void(Chunk *)> &edit = {}) {
        const std::string text = rtest::chunk_text(cx, cy, [&](cJSON *doc) {
            cJSON *list = cJSON_AddArrayToObject(doc, "static_objects");
            for (int i = 0; i < statics; ++i) {
                cJSON *o = cJSON_CreateObject();
                cJSON_AddStringToObject(o, "object_id", "objects/rock");
                cJSON_AddNumberToObject(o, "tile_x", i % MAP_CHUNK_SIZE);
                cJSON_AddNumberToObject(o, "tile_y", i / MAP_CHUNK_SIZE);
                cJSON_AddItemToArray(list, o);
            }
            cJSON *map = cJSON_AddArrayToObject(doc, "map_objects");
            for (const Obj &m : objects) {
                cJSON *o = cJSON_CreateObject();
                cJSON_AddNumberToObject(o, "type", m.type);
                cJSON_AddNumberToObject(o, "tile_x", m.tx);
                cJSON_AddNumberToObject(o, "tile_y", m.ty);
                if (m.sprite) cJSON_AddStringToObject(o, "sprite_path", m.sprite);
                cJSON_AddNumberToObject(o, "is_open", m.is_open);
                cJSON_AddNumberToObject(o, "chest_state", m.chest_state);
                cJSON_AddItemToArray(map, o);
            }
        });
        Chunk *c = parse_chunk_from_json(text.c_str(), &meta_);
        ASSERT_NE(c, nullptr);
        if (edit) edit(c);
        cache_hash_insert(c);
        map_renderer_refresh_chunk_derived(cache_find(cx, cy));
    }
    std::vector<IsoDrawItem> draw(int cx, int cy, IsoDrawItem *items = nullptr, int count = 0) {
        std::fill_n(rdr.pass.items, MAP_RENDERER_CHUNK_ITEMS_MAX, IsoDrawItem{});
        Target target(64, 64);
        map_renderer_draw(&camera_, cx, cy, 64, 64, items, count);
        std::vector<IsoDrawItem> out;
        for (const IsoDrawItem &e : rdr.pass.items) {
            if (!e.draw) break;
            out.push_back(e);
        }
        return out;
    }
    static std::vector<const MapObjectDrawInfo *> objects_of(const std::vector<IsoDrawItem> &entries) {
        std::vector<const MapObjectDrawInfo *> out;
        for (const IsoDrawItem &e : entries)
            if (e.draw == map_object_draw_cb) out.push_back(static_cast<const MapObjectDrawInfo *>(e.user_data));
        return out;
    }
    MapMeta meta_ = rtest::wide_meta();
    K_ISO_CAMERA camera_{};
};

void no_draw(float, float, float, float, void *) {}

TEST_F(ObjectEntries, StaticAndMapObjectsShareTheRecordsAndTheItemListsRoom) {
    cache(0, 0, MAP_STATIC_OBJECTS_MAX, std::vector<Obj>(MAP_OBJECTS_MAX, Obj{MAP_OBJECT_PORTAL, 7, 20, nullptr, 0, 0}));
    static_assert(MAP_STATIC_OBJECTS_MAX + MAP_OBJECTS_MAX == MAP_RENDERER_OBJECT_RECORDS_MAX,
                  "a full chunk fills the records");
    struct Case {
        const char *what;
        int callers, statics, objects;
    };
    const Case cases[] = {
        {"no entries of the caller's: every object", 0, MAP_STATIC_OBJECTS_MAX, MAP_OBJECTS_MAX},
        {"room for six objects left", MAP_RENDERER_CHUNK_ITEMS_MAX - 6, 6, 0},
        {"room for all the statics and two map objects",
         MAP_RENDERER_CHUNK_ITEMS_MAX - MAP_STATIC_OBJECTS_MAX - 2, MAP_STATIC_OBJECTS_MAX, 2},
        {"no room", MAP_RENDERER_CHUNK_ITEMS_MAX + 5, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<IsoDrawItem> callers(static_cast<size_t>(c.callers));
        for (IsoDrawItem &e : callers) e.x = 5.5f, e.y = 5.5f, e.draw = no_draw;
        const std::vector<IsoDrawItem> entries = draw(0, 0, callers.data(), c.callers);
        int statics = 0, objects = 0;
        std::set<const void *> records;
        for (const IsoDrawItem &e : entries) {
            if (e.draw == no_draw) continue;
            const MapObjectDrawInfo &r = *static_cast<const MapObjectDrawInfo *>(e.user_data);
            EXPECT_GE(&r, rdr.pass.records);
            EXPECT_LT(&r, rdr.pass.records + MAP_RENDERER_OBJECT_RECORDS_MAX);
            records.insert(&r);
            if (e.draw == static_object_draw_cb) {
                ++statics;
                EXPECT_EQ(r.type, -1);
                EXPECT_FLOAT_EQ(e.obj_height, 1.5f);
                EXPECT_FLOAT_EQ(e.half_width, 20.0f);
            } else {
                ++objects;
                EXPECT_EQ(r.type, MAP_OBJECT_PORTAL);
                EXPECT_FLOAT_EQ(e.obj_height, 1.0f);
                EXPECT_FLOAT_EQ(e.half_width, 16.0f);
                EXPECT_FLOAT_EQ(e.x, 7.5f);
                EXPECT_FLOAT_EQ(e.y, 20.5f);
            }
        }
        EXPECT_EQ(statics, c.statics);
        EXPECT_EQ(objects, c.objects);
        EXPECT_EQ(records.size(), static_cast<size_t>(c.statics + c.objects)) << "one record each";
        EXPECT_EQ(entries.size(), static_cast<size_t>(std::min(c.callers, MAP_RENDERER_CHUNK_ITEMS_MAX) + c.statics + c.objects));
    }
}

TEST_F(ObjectEntries, LandmarksAreDrawnOnlyWhileTheSwitchIsOn) {
    cache(0, 0, 0, {{MAP_OBJECT_LANDMARK, 3, 3, nullptr, 0, 0}, {MAP_OBJECT_DOOR, 4, 4, nullptr, 0, 0}});
    for (int on : {0, 1, 0}) {
        map_renderer_set_draw_landmarks(on);
        std::vector<int> types;
        for (const MapObjectDrawInfo *r : objects_of(draw(0, 0))) types.push_back(r->type);
        const std::vector<int> want = on ? std::vector<int>{MAP_OBJECT_LANDMARK, MAP_OBJECT_DOOR}
                                         : std::vector<int>{MAP_OBJECT_DOOR};
        EXPECT_EQ(types, want) << "switch " << on;
    }
}

TEST_F(ObjectEntries, TheHoveredWorldTilesMapObjectIsTintedGreen) {
    /* Chunk (-1, 0): the door at its tile (31, 2) is world tile (-1, 2). */
    cache(-1, 0, 0, {{MAP_OBJECT_CHEST, 30, 2, nullptr, 0, 0}, {MAP_OBJECT_DOOR, 31, 2, nullptr, 0, 0}});
    struct Case {
        const char *what;
        int hover_x, hover_y;
        float chest[3], door[3];
    };
    const Case cases[] = {
        {"the door's world tile", -1, 2, {1, 1, 1}, {0.55f, 1, 0.55f}},
        {"its tile in chunk (0, 0)", 31, 2, {1, 1, 1}, {1, 1, 1}},
        {"none", -1, -1, {1, 1, 1}, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        map_renderer_set_hover_object(c.hover_x, c.hover_y);
        const std::vector<const MapObjectDrawInfo *> r = objects_of(draw(-1, 0));
        ASSERT_EQ(r.size(), 2u);
        const float got[2][3] = {{r[0]->mult_r, r[0]->mult_g, r[0]->mult_b}, {r[1]->mult_r, r[1]->mult_g, r[1]->mult_b}};
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(got[0][k], c.chest[k]) << "chest channel " << k;
            EXPECT_FLOAT_EQ(got[1][k], c.door[k]) << "door channel " << k;
        }
    }
}

TEST_F(ObjectEntries, DoorsAndChestsTakeTheSpriteOfTheirState) {
    /* Each sprite its own width, to tell them apart. */
    const std::pair<const char *, int> sprites[] = {{"objects/door_open", 10},   {"objects/door_closed", 12},
                                                    {"objects/chest_open", 14},  {"objects/chest_closed", 16},
                                                    {"objects/portal", 18},      {"objects/door", 20}};
    for (const auto &[name, w] : sprites) rtest::write_strip(name, w, 8, {100});
    struct Case {
        const char *what;
        Obj object;
        int width; /* 0: no sprite */
    };
    const Case cases[] = {
        {"an open door", {MAP_OBJECT_DOOR, 1, 1, "objects/door", 1, 0}, 10},
        {"a closed door", {MAP_OBJECT_DOOR, 2, 1, "objects/door", 0, 0}, 12},
        {"an opened chest", {MAP_OBJECT_CHEST, 3, 1, "objects/chest", 0, 1}, 14},
        {"a chest of state 2 counts as open", {MAP_OBJECT_CHEST, 4, 1, "objects/chest", 0, 2}, 14},
        {"a closed chest", {MAP_OBJECT_CHEST, 5, 1, "objects/chest", 1, 0}, 16},
        {"a portal takes its path as it is", {MAP_OBJECT_PORTAL, 6, 1, "objects/portal", 1, 1}, 18},
        {"a door's state picks the sprite even when the base has one", {MAP_OBJECT_DOOR, 7, 1, "objects/door", 1, 0}, 10},
        {"no path, no sprite", {MAP_OBJECT_STAIRS_UP, 8, 1, nullptr, 0, 0}, 0},
    };
    std::vector<Obj> objects;
    for (const Case &c : cases) objects.push_back(c.object);
    cache(0, 0, 0, objects);
    const std::vector<const MapObjectDrawInfo *> r = objects_of(draw(0, 0));
    ASSERT_EQ(r.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        if (!cases[i].width) {
            EXPECT_EQ(r[i]->frames, nullptr);
            EXPECT_EQ(r[i]->frame_count, 0);
            continue;
        }
        ASSERT_NE(r[i]->frames, nullptr);
        ASSERT_GT(r[i]->frame_count, 0);
        EXPECT_EQ(al_get_bitmap_width(r[i]->frames[0].bitmap), cases[i].width);
        EXPECT_EQ(r[i]->is_open, cases[i].object.is_open);
    }
}

TEST_F(ObjectEntries, TheTintIsTheAmbientPlusTheLightAtTheTileHeldToOne) {
    lighting_set_hour(0.0f); /* night: an ambient below 1 */
    ASSERT_GE(lighting_add_light(10.5f, 10.5f, 0.0f, 1.0f, 0.3f, 0.0f, 1.0f, 4.0f, 0), 0);
    cache(0, 0, 0, {{MAP_OBJECT_DOOR, 10, 10, nullptr, 0, 0}, {MAP_OBJECT_DOOR, 11, 10, nullptr, 0, 0},
                    {MAP_OBJECT_DOOR, 25, 25, nullptr, 0, 0}});
    float ar, ag, ab;
    lighting_get_ambient(&ar, &ag, &ab);
    ASSERT_LT(ar, 1.0f);
    const std::vector<const MapObjectDrawInfo *> r = objects_of(draw(0, 0));
    ASSERT_EQ(r.size(), 3u);
    float lr, lg, lb;
    lighting_sample(10.5f, 10.5f, 0.0f, &lr, &lg, &lb);
    ASSERT_GT(ar + lr, 1.0f) << "the red light and the ambient pass 1";
    ASSERT_LT(ag + lg, 1.0f);
    EXPECT_FLOAT_EQ(r[0]->tint_r, 1.0f);
    EXPECT_FLOAT_EQ(r[0]->tint_g, ag + lg);
    EXPECT_FLOAT_EQ(r[0]->tint_b, ab + lb);
    lighting_sample(11.5f, 10.5f, 0.0f, &lr, &lg, &lb);
    EXPECT_FLOAT_EQ(r[1]->tint_r, std::min(1.0f, ar + lr));
    EXPECT_FLOAT_EQ(r[1]->tint_g, std::min(1.0f, ag + lg));
    EXPECT_GT(r[0]->tint_g, r[1]->tint_g) << "sampled at each object's own tile";
    EXPECT_FLOAT_EQ(r[2]->tint_r, ar) << "out of the light: the ambient";
    EXPECT_FLOAT_EQ(r[2]->tint_g, ag);
    EXPECT_FLOAT_EQ(r[2]->tint_b, ab);
}

TEST_F(ObjectEntries, ObjectsOnRaisedTilesStandAtTheirTilesHeightInItsLight) {
    lighting_set_hour(0.0f);
    ASSERT_GE(lighting_add_light(3.5f, 4.5f, 0.0f, 0.2f, 0.9f, 0.4f, 1.0f, 3.0f, 0), 0);
    /* Heights that differ from tile to tile and between (x, y) and (y, x). */
    cache(0, 0, 3, {{MAP_OBJECT_DOOR, 3, 4, nullptr, 0, 0}, {MAP_OBJECT_PORTAL, 4, 3, nullptr, 0, 0},
                    {MAP_OBJECT_CHEST, 31, 30, nullptr, 0, 0}},
          [](Chunk *c) {
              for (int i = 0; i < MAP_CHUNK_TILES; ++i) c->heightmap[i] = 1 + i % 7;
          });
    struct Want {
        int tx, ty;
        float z;
    };
    /* Statics on tiles 0, 1, 2 of row 0; then the map objects. */
    const Want want[] = {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 4, 1 + 131 % 7}, {4, 3, 1 + 100 % 7}, {31, 30, 1 + 991 % 7}};
    const std::vector<IsoDrawItem> entries = draw(0, 0);
    ASSERT_EQ(entries.size(), std::size(want));
    float ar, ag, ab;
    lighting_get_ambient(&ar, &ag, &ab);
    for (size_t i = 0; i < std::size(want); ++i) {
        const Want &w = want[i];
        SCOPED_TRACE("tile " + std::to_string(w.tx) + "," + std::to_string(w.ty));
        const IsoDrawItem &e = entries[i];
        EXPECT_FLOAT_EQ(e.x, w.tx + 0.5f);
        EXPECT_FLOAT_EQ(e.y, w.ty + 0.5f);
        EXPECT_FLOAT_EQ(e.z, w.z) << "stands on its tile";
        /* The light at the raised tile's centre and height (the lights reach by x and y alone,
           so it is the light on the ground there). */
        float lr, lg, lb;
        lighting_sample(w.tx + 0.5f, w.ty + 0.5f, w.z, &lr, &lg, &lb);
        const MapObjectDrawInfo &r = *static_cast<const MapObjectDrawInfo *>(e.user_data);
        EXPECT_FLOAT_EQ(r.tint_r, std::min(1.0f, ar + lr));
        EXPECT_FLOAT_EQ(r.tint_g, std::min(1.0f, ag + lg));
        EXPECT_FLOAT_EQ(r.tint_b, std::min(1.0f, ab + lb));
    }
    EXPECT_GT(static_cast<const MapObjectDrawInfo *>(entries[3].user_data)->tint_g, ag + 0.5f) << "the door is lit";
}

/* The object callbacks on a memory bitmap over a known background, with the world pass's
   premultiplied blender. */
class ObjectCallbacks : public ::testing::Test {
protected:
    void SetUp() override {
        client_config_defaults(&g_client_config);
        al_store_state(&state_, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER | ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        target_ = al_create_bitmap(96, 96);
        ASSERT_NE(target_, nullptr);
    }
    void TearDown() override {
        al_restore_state(&state_);
        if (target_) al_destroy_bitmap(target_);
        if (frame_bitmap_) al_destroy_bitmap(frame_bitmap_);
        client_config_defaults(&g_client_config);
    }
    /* Runs cb over the background (or the given ground); the draw calls it counted. */
    int draw(ISO_DRAW_CALLBACK cb, float x, float y, float zoom, float brightness, MapObjectDrawInfo *r,
             ALLEGRO_COLOR ground = al_map_rgb(kBg[0], kBg[1], kBg[2])) {
        al_set_target_bitmap(target_);
        al_clear_to_color(ground);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        const int before = g_draw_calls;
        cb(x, y, zoom, brightness, r);
        return g_draw_calls - before;
    }
    std::array<int, 3> px(int x, int y) const {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(target_, x, y), &r, &g, &b);
        return {r, g, b};
    }
    /* The premultiplied colour c (0..1, taken as it is) with alpha a over the background. */
    static std::array<int, 3> over(const float c[3], float a) {
        std::array<int, 3> out;
        for (int k = 0; k < 3; ++k) out[k] = std::min(255, static_cast<int>(lround(255.0 * c[k] + kBg[k] * (1.0 - a))));
        return out;
    }
    static constexpr int kBg[3] = {40, 80, 120};
    ALLEGRO_STATE state_;
    ALLEGRO_BITMAP *target_ = nullptr;
    ALLEGRO_BITMAP *frame_bitmap_ = nullptr;
};

#define EXPECT_PX(got, want, tol, what)                                                                     \
    do {                                                                                                    \
        const std::array<int, 3> g_ = (got), w_ = (want);                                                   \
        for (int k_ = 0; k_ < 3; ++k_) EXPECT_NEAR(g_[k_], w_[k_], tol) << (what) << " channel " << k_;     \
    } while (0)

/* sRGB to linear as the sRGB standard defines it. */
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

TEST_F(ObjectCallbacks, AnObjectsSpriteIsTintedInLinearLightAtItsHotspotScaledByTheZoom) {
    frame_bitmap_ = al_create_bitmap(4, 4);
    al_set_target_bitmap(frame_bitmap_);
    al_clear_to_color(al_map_rgb(200, 200, 200));
    AnimFrame frames[2] = {};
    frames[1] = AnimFrame{frame_bitmap_, 1, 3, 0, 0, 100, 1}; /* hotspot (1, 3) */
    MapObjectDrawInfo r{};
    r.frames = frames, r.frame_count = 2, r.frame = 3; /* frame 3 of 2 is frame 1 */
    r.type = -1;
    r.tint_r = 0.5f, r.tint_g = 1.0f, r.tint_b = 0.25f;
    r.mult_r = 0.55f, r.mult_g = 1.0f, r.mult_b = 0.55f;
    struct Case {
        int srgb;
        float brightness;
    };
    for (const Case &c : {Case{1, 1.0f}, Case{1, 0.5f}, Case{0, 1.0f}}) {
        SCOPED_TRACE("srgb " + std::to_string(c.srgb) + " brightness " + std::to_string(c.brightness));
        g_client_config.render_srgb = c.srgb;
        /* At zoom 2 the 4 x 4 frame covers (40 - 2, 40 - 6) to (40 + 6, 40 + 2). */
        EXPECT_EQ(draw(static_object_draw_cb, 40, 40, 2.0f, c.brightness, &r), 1);
        auto l = [&](double v) { return c.srgb ? linear(v) : v; };
        const float tint[3] = {static_cast<float>(200 / 255.0 * l(0.5) * l(0.55) * c.brightness),
                               static_cast<float>(200 / 255.0 * l(1.0) * l(1.0) * c.brightness),
                               static_cast<float>(200 / 255.0 * l(0.25) * l(0.55) * c.brightness)};
        EXPECT_PX(px(38, 34), over(tint, c.brightness), 1, "the top left pixel");
        EXPECT_PX(px(45, 41), over(tint, c.brightness), 1, "the bottom right pixel");
        EXPECT_PX(px(37, 38), (std::array<int, 3>{kBg[0], kBg[1], kBg[2]}), 0, "left of it");
        EXPECT_PX(px(40, 42), (std::array<int, 3>{kBg[0], kBg[1], kBg[2]}), 0, "below it");
    }
}

TEST_F(ObjectCallbacks, WithoutASpriteAStaticObjectIsAGreyDiamond) {
    MapObjectDrawInfo r{};
    r.type = -1, r.tint_r = r.tint_g = r.tint_b = 1, r.mult_r = r.mult_g = r.mult_b = 1;
    for (float a : {1.0f, 0.5f}) {
        SCOPED_TRACE("brightness " + std::to_string(a));
        /* 20 by 10 at zoom 1, 40 by 20 at zoom 2; grey 0.5 at alpha 0.6 times the brightness,
           premultiplied. */
        EXPECT_EQ(draw(static_object_draw_cb, 48, 48, 2.0f, a, &r), 2);
        const float grey[3] = {0.5f * 0.6f * a, 0.5f * 0.6f * a, 0.5f * 0.6f * a};
        EXPECT_PX(px(48, 48), over(grey, 0.6f * a), 1, "the middle");
        EXPECT_PX(px(48 + 17, 48), over(grey, 0.6f * a), 1, "near the right corner");
        EXPECT_PX(px(48, 48 - 8), over(grey, 0.6f * a), 1, "near the top");
        EXPECT_PX(px(48 + 22, 48), (std::array<int, 3>{kBg[0], kBg[1], kBg[2]}), 0, "past the right corner");
        EXPECT_PX(px(48 + 12, 48 - 8), (std::array<int, 3>{kBg[0], kBg[1], kBg[2]}), 0, "outside the edge");
    }
}

/* Under the world pass's premultiplied blender a placeholder shows its colour at its alpha over
   the ground, as plain alpha blending of that colour would: a half-transparent fill covers half
   the ground and adds half its colour, never more. */
TEST_F(ObjectCallbacks, APlaceholdersFillShowsItsColourAtItsAlphaOverTheGround) {
    struct Case {
        const char *what;
        ISO_DRAW_CALLBACK cb;
        int type, is_open;
        float colour[3], alpha;
    };
    const Case cases[] = {
        {"a static object's grey", static_object_draw_cb, -1, 0, {0.5f, 0.5f, 0.5f}, 0.6f},
        {"a closed door", map_object_draw_cb, MAP_OBJECT_DOOR, 0, {0.6f, 0.4f, 0.2f}, 0.5f},
        {"a portal", map_object_draw_cb, MAP_OBJECT_PORTAL, 0, {0.2f, 0.3f, 0.8f}, 0.5f},
        {"a landmark", map_object_draw_cb, MAP_OBJECT_LANDMARK, 0, {0.5f, 0.5f, 0.5f}, 0.4f},
    };
    const int grounds[][3] = {{0, 0, 0}, {255, 255, 255}, {40, 80, 120}};
    for (const Case &c : cases)
        for (const int *g : grounds)
            for (float a : {1.0f, 0.5f}) {
                SCOPED_TRACE(std::string(c.what) + " over " + std::to_string(g[0]) + "," + std::to_string(g[1]) + "," +
                             std::to_string(g[2]) + " at brightness " + std::to_string(a));
                MapObjectDrawInfo r{};
                r.type = c.type, r.is_open = c.is_open;
                draw(c.cb, 48, 48, 2.0f, a, &r, al_map_rgb(g[0], g[1], g[2]));
                /* The brightness fades the placeholder as it fades a sprite: it scales the alpha. */
                const float alpha = c.alpha * a;
                std::array<int, 3> want;
                for (int k = 0; k < 3; ++k) want[k] = static_cast<int>(lround(255.0 * c.colour[k] * alpha + g[k] * (1.0 - alpha)));
                EXPECT_PX(px(48, 48), want, 1, "the middle");
            }
}

/* The pixel by the middle of the edge (x0, y0)-(x1, y1) whose centre lies nearest to d pixels
   on its left (outside a diamond drawn clockwise on screen). */
std::pair<int, int> beside_edge(float x0, float y0, float x1, float y1, float d) {
    const float len = std::hypot(x1 - x0, y1 - y0), nx = (y1 - y0) / len, ny = -(x1 - x0) / len;
    const float mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
    std::pair<int, int> best{0, 0};
    float best_err = 1e9f;
    for (int iy = static_cast<int>(my) - 4; iy <= static_cast<int>(my) + 4; ++iy)
        for (int ix = static_cast<int>(mx) - 4; ix <= static_cast<int>(mx) + 4; ++ix) {
            const float cx = ix + 0.5f - mx, cy = iy + 0.5f - my;
            const float across = cx * nx + cy * ny, along = std::fabs(cx * ny - cy * nx);
            const float err = std::fabs(across - d) + 0.01f * along;
            if (err < best_err) best_err = err, best = {ix, iy};
        }
    return best;
}

TEST_F(ObjectCallbacks, AMapObjectWithoutASpriteIsADiamondInTheColoursOfItsType) {
    struct Case {
        const char *what;
        int type, is_open;
        float fill[4], line[4], thickness; /* fill alpha 0: none */
    };
    const Case cases[] = {
        {"a closed door", MAP_OBJECT_DOOR, 0, {0.6f, 0.4f, 0.2f, 0.5f}, {0.8f, 0.6f, 0.3f, 0.8f}, 1.5f},
        {"an open door", MAP_OBJECT_DOOR, 1, {0, 0, 0, 0}, {0.6f, 0.4f, 0.2f, 0.7f}, 2.0f},
        {"a portal", MAP_OBJECT_PORTAL, 0, {0.2f, 0.3f, 0.8f, 0.5f}, {0.3f, 0.5f, 1.0f, 0.8f}, 1.5f},
        {"stairs up", MAP_OBJECT_STAIRS_UP, 0, {0.2f, 0.7f, 0.3f, 0.5f}, {0.3f, 1.0f, 0.5f, 0.8f}, 1.5f},
        {"stairs down", MAP_OBJECT_STAIRS_DOWN, 0, {0.8f, 0.5f, 0.2f, 0.5f}, {1.0f, 0.6f, 0.3f, 0.8f}, 1.5f},
        {"a chest", MAP_OBJECT_CHEST, 1, {0.9f, 0.75f, 0.1f, 0.5f}, {1.0f, 0.85f, 0.2f, 0.8f}, 1.5f},
        {"a landmark", MAP_OBJECT_LANDMARK, 0, {0.5f, 0.5f, 0.5f, 0.4f}, {0.7f, 0.7f, 0.7f, 0.7f}, 1.5f},
    };
    const float zoom = 2.0f, x = 48, y = 48, hw = 14 * zoom, hh = 7 * zoom;
    for (const Case &c : cases)
        for (float a : {1.0f, 0.5f}) {
            SCOPED_TRACE(std::string(c.what) + " at brightness " + std::to_string(a));
            MapObjectDrawInfo r{};
            r.type = c.type, r.is_open = c.is_open;
            const bool filled = c.fill[3] > 0;
            EXPECT_EQ(draw(map_object_draw_cb, x, y, zoom, a, &r), filled ? 6 : 4) << "two triangles and four segments";
            /* The table's colours are straight: premultiplied by their alpha and the brightness. */
            const float fa = c.fill[3] * a, la = c.line[3] * a;
            const float fill[3] = {c.fill[0] * fa, c.fill[1] * fa, c.fill[2] * fa};
            const std::array<int, 3> inside = filled ? over(fill, fa) : std::array<int, 3>{kBg[0], kBg[1], kBg[2]};
            EXPECT_PX(px(48, 48), inside, 1, "the middle");
            /* Pixels by the middle of the upper right edge whose centres lie just within half the
               outline's thickness outside it (on the outline, off the fill), and past it. */
            const float half = c.thickness * zoom / 2;
            const auto [ex, ey] = beside_edge(x, y - hh, x + hw, y, half - 0.25f);
            const float line[3] = {c.line[0] * la, c.line[1] * la, c.line[2] * la};
            EXPECT_PX(px(ex, ey), over(line, la), 2, "the outline");
            const auto [fx, fy] = beside_edge(x, y - hh, x + hw, y, half + 1.0f);
            EXPECT_PX(px(fx, fy), (std::array<int, 3>{kBg[0], kBg[1], kBg[2]}), 0, "past the outline");
        }
    MapObjectDrawInfo none{};
    EXPECT_EQ(draw(map_object_draw_cb, x, y, zoom, 1.0f, nullptr), 0);
    (void)none;
}

/* ------------------------------------------------------------------------------------------ */
/* Animated ground tiles over a real terrain set */

/* The ground slots the engine was handed, as an entry's callback sees them during the draw. */
ALLEGRO_BITMAP *g_slots_seen[2];
void record_slots(float, float, float, float, void *) {
    g_slots_seen[0] = rdr.ground[0];
    g_slots_seen[1] = rdr.ground[1];
}

/* A strip of 66 x 34 frames, frame k in colours[k], saved under assets/<rel>. */
void write_frames(const std::string &rel, const std::vector<ALLEGRO_COLOR> &colours) {
    const std::string path = "assets/" + rel;
    rtest::make_dirs(path);
    ALLEGRO_BITMAP *b = al_create_bitmap(66 * (int)colours.size(), 34);
    ASSERT_NE(b, nullptr);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(b);
    for (size_t k = 0; k < colours.size(); ++k)
        al_draw_filled_rectangle(66.0f * (float)k, 0, 66.0f * (float)(k + 1), 34, colours[k]);
    al_restore_state(&state);
    EXPECT_TRUE(al_save_bitmap(path.c_str(), b));
    al_destroy_bitmap(b);
}

/* 0, 1, 2 for a pixel plainly red, green or blue; -1 for anything else (the grey base tile). */
int primary_of(ALLEGRO_COLOR c) {
    unsigned char v[3];
    al_unmap_rgb(c, &v[0], &v[1], &v[2]);
    for (int k = 0; k < 3; ++k)
        if (v[k] > 100 && v[(k + 1) % 3] < 40 && v[(k + 2) % 3] < 40) return k;
    return -1;
}

class GroundAnimation : public rtest::TerrainTest {};

TEST_F(GroundAnimation, EachAnimatedSlotShowsTheFrameOfTheClockDuringTheDrawAndItsTileAfter) {
    rtest::write_tile("tiles/water.png", al_map_rgb(120, 120, 120));
    rtest::write_tile("tiles/lava.png", al_map_rgb(90, 90, 90));
    write_frames("tiles/water_anim.png", {al_map_rgb(220, 0, 0), al_map_rgb(0, 220, 0), al_map_rgb(0, 0, 220)});
    write_frames("tiles/lava_anim.png", {al_map_rgb(220, 0, 0), al_map_rgb(0, 220, 0)});
    ktest::write_file("assets/tiles/animated_tiles.json",
                      R"([{"tile_id":0,"asset":"tiles/water_anim.png","frame_count":3,"frame_ms":100},
                          {"tile_id":1,"asset":"tiles/lava_anim.png","frame_count":2,"frame_ms":250}])");
    const MapMeta meta = rtest::meta_with({"tiles/water.png", "tiles/lava.png"}, {});
    map_renderer_set_meta(&meta);
    ASSERT_TRUE(rdr.terrain_ready);
    ASSERT_EQ(rdr.animated_count, 2);
    ALLEGRO_BITMAP *const base[2] = {rdr.ground[0], rdr.ground[1]};
    ASSERT_EQ(rdr.animated[0].base, base[0]);
    ASSERT_EQ(rdr.animated[1].base, base[1]);
    Chunk *c = parse_chunk_from_json(rtest::chunk_text(0, 0).c_str(), &rdr.meta); /* all water */
    ASSERT_NE(c, nullptr);
    cache_hash_insert(c);
    map_renderer_refresh_chunk_derived(cache_find(0, 0));

    struct Case {
        double now; /* seconds on the platform clock */
        int water, lava; /* floor(now * 1000 / frame_ms) mod frame_count */
    };
    const Case cases[] = {{1000.05, 1, 0}, {1000.17, 2, 0}, {1000.26, 0, 1}, {1000.38, 1, 1}, {7.0, 1, 0}};
    K_ISO_CAMERA camera{};
    camera.zoom = 1.0f;
    for (const Case &k : cases) {
        SCOPED_TRACE("at " + std::to_string(k.now) + " s");
        rtest::test_now() = k.now;
        IsoDrawItem entry{};
        entry.x = entry.y = 2.5f;
        entry.draw = record_slots;
        g_slots_seen[0] = g_slots_seen[1] = nullptr;
        ALLEGRO_STATE blender;
        al_store_state(&blender, ALLEGRO_STATE_BLENDER);
        Target target(200, 200);
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        map_renderer_draw(&camera, 0, 0, 200, 200, &entry, 1);
        al_restore_state(&blender);
        EXPECT_EQ(g_slots_seen[0], rdr.animated[0].frames[k.water]) << "water shows frame " << k.water;
        EXPECT_EQ(g_slots_seen[1], rdr.animated[1].frames[k.lava]) << "lava shows frame " << k.lava;
        /* The top of tile (3, 3) at ((3 - 3) hw + 2 hw, 6 hh + hh) is the frame's colour. */
        EXPECT_EQ(primary_of(al_get_pixel(target.bitmap, 66, 115)), k.water)
            << rtest::rgba_text(al_get_pixel(target.bitmap, 66, 115));
        EXPECT_EQ(rdr.ground[0], base[0]) << "water has its own tile back";
        EXPECT_EQ(rdr.ground[1], base[1]) << "lava has its own tile back";
    }
}

}  // namespace
