/*
 * Checks how the map renderer turns tile images into one atlas, answers questions about its
 * tilesets, and caches static sprites. A test first writes images and JSON, because
 * map_renderer_set_meta and static_sprite_load read them during the call. It then looks at the
 * renderer state in rdr, at single pixels and at captured log lines, so a LogCapture has to exist
 * before the call it listens to. The sprite tests depend on the cache remembering failures as well
 * as successes until map_renderer_clear_sprite_cache empties it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "map.h"
#include "static_object_def.h"
#include "terrain_test_util.h"

using rtest::meta_with;
using rtest::near_rgba;
using rtest::rgba_text;
using rtest::TerrainTest;
using rtest::write_strip;
using rtest::write_tile;

namespace {

// GoogleTest takes ownership of the environment and deletes it, so nothing here may. Registering
// it in the initialiser of a namespace variable gets it in before RUN_ALL_TESTS, which is when it
// has to be known.
const ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new rtest::AllegroImageEnvironment);

class Terrain : public TerrainTest {};

TEST_F(Terrain, TilesArePackedIntoTheirAtlasCells) {
    const ALLEGRO_COLOR colours[4] = {al_map_rgb(200, 30, 30), al_map_rgb(30, 200, 30), al_map_rgb(30, 30, 200),
                                      al_map_rgb(200, 200, 30)};
    // The file number is also the tile's place in the meta's list, so rdr.ground[i] can be
    // compared with colours[i].
    for (int i = 0; i < 4; ++i) write_tile("tiles/t" + std::to_string(i) + ".png", colours[i]);
    write_tile("tiles/flowers.png", al_map_rgb(250, 250, 250), 66, 34, false);
    // The first overlay has an empty asset name. It loads nothing but still takes slot 4, which
    // puts the flowers in slot 5.
    const MapMeta meta = meta_with({"tiles/t0.png", "tiles/t1.png", "tiles/t2.png", "tiles/t3.png"},
                                   {"", "tiles/flowers.png"});
    ktest::LogCapture log(6);
    map_renderer_set_meta(&meta);
    /* 4 + 2 + 4 x 32 = 134 slots: 9 rows of 36 pixels, padded to 512. */
    EXPECT_TRUE(log.contains("map_renderer: terrain atlas 2048x512 (134 slots, POT padded)")) << log.text();
    EXPECT_TRUE(log.contains("map_renderer: generated transitions for 4 terrains"));
    EXPECT_TRUE(log.contains("map_renderer: meta set for 'testmap' (64x64)"));
    EXPECT_TRUE(log.contains("map_renderer: projection half_w=33.0 half_h=16.5"));
    ASSERT_NE(rdr.atlas, nullptr);
    // Allegro's new-bitmap flags stay set for the thread until changed. A mipmap flag left over
    // from building the atlas would apply to bitmaps created later.
    EXPECT_FALSE(al_get_new_bitmap_flags() & ALLEGRO_MIPMAP);
    EXPECT_EQ(rdr.terrain_ready, 1);
    EXPECT_EQ(rdr.transitions_ready, 1);
    EXPECT_EQ(rdr.overlays_present, 1);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ALLEGRO_BITMAP *g = rdr.ground[i];
        ASSERT_NE(g, nullptr);
        // Each ground tile is a sub-bitmap of the atlas, so al_get_bitmap_x and al_get_bitmap_y
        // give its offset inside the atlas.
        EXPECT_EQ(al_get_parent_bitmap(g), rdr.atlas);
        // A cell is 68 by 36 pixels: the 66 by 34 tile and a gutter of one pixel on every side,
        // hence the + 1. Sixteen cells to a row take 1088 pixels, which the padding raises to
        // 2048. Tile 3 starts at 3 * 68 + 1 = 205, in row 0 at y = 1.
        EXPECT_EQ(al_get_bitmap_x(g), (i % 16) * 68 + 1);
        EXPECT_EQ(al_get_bitmap_y(g), (i / 16) * 36 + 1);
        EXPECT_EQ(al_get_bitmap_width(g), 66);
        unsigned char r, gg, b, a;
        al_unmap_rgba(rtest::pixel(g, 33, 17), &r, &gg, &b, &a);
        EXPECT_TRUE(near_rgba(rtest::pixel(g, 33, 17), (int)(colours[i].r * 255), (int)(colours[i].g * 255),
                              (int)(colours[i].b * 255), 255, 0))
            << rgba_text(rtest::pixel(g, 33, 17));
        /* The gutter around the cell continues the tile as a repeating texture: left of the W
           tip its right column (the diamond's clear margin), above the N tip its bottom row
           (the S tip's middle pixels, in the tile's colour). */
        EXPECT_TRUE(near_rgba(rtest::pixel(rdr.atlas, al_get_bitmap_x(g) - 1, al_get_bitmap_y(g) + 17), 0, 0, 0, 0, 0));
        EXPECT_TRUE(near_rgba(rtest::pixel(rdr.atlas, al_get_bitmap_x(g) + 33, al_get_bitmap_y(g) - 1),
                              (int)(colours[i].r * 255), (int)(colours[i].g * 255), (int)(colours[i].b * 255), 255, 0))
            << rgba_text(rtest::pixel(rdr.atlas, al_get_bitmap_x(g) + 33, al_get_bitmap_y(g) - 1));
    }
    EXPECT_EQ(rdr.overlay[0], nullptr);
    ASSERT_NE(rdr.overlay[1], nullptr);
    // Overlays follow the ground tiles: 4 ground slots plus overlay index 1 is slot 5, at x = 341.
    EXPECT_EQ(al_get_bitmap_x(rdr.overlay[1]), 5 * 68 + 1);
    /* The overlay was masked to its diamond: its corner is clear, its centre white. */
    EXPECT_TRUE(near_rgba(rtest::pixel(rdr.overlay[1], 0, 0), 0, 0, 0, 0, 0));
    EXPECT_TRUE(near_rgba(rtest::pixel(rdr.overlay[1], 33, 17), 250, 250, 250, 255, 0));
    /* Transition m of terrain t in slot G + O + 32 t + m. */
    ASSERT_NE(rdr.transitions[2][5], nullptr);
    // This is slot 75: column 75 % 16 = 11 gives x = 749, and row 75 / 16 = 4 gives y = 145.
    const int slot = 4 + 2 + 32 * 2 + 5;
    EXPECT_EQ(al_get_bitmap_x(rdr.transitions[2][5]), (slot % 16) * 68 + 1);
    EXPECT_EQ(al_get_bitmap_y(rdr.transitions[2][5]), (slot / 16) * 36 + 1);
    // Transition 0 has no bitmap, yet the slot formula still counts a place for it, here slot 70.
    // Closing that gap would shift the slots behind it.
    EXPECT_EQ(rdr.transitions[2][0], nullptr);
}

TEST_F(Terrain, OneTilesetReservesItsTransitionSlotsWithoutMakingThem) {
    write_tile("tiles/only.png", al_map_rgb(10, 20, 30));
    const MapMeta meta = meta_with({"tiles/only.png"}, {});
    ktest::LogCapture log(6);
    map_renderer_set_meta(&meta);
    // 1 ground tile and 32 transition slots make 33, which need three rows of 16: 108 pixels,
    // padded to 128. The slots are counted although transitions_ready stays 0, as a single terrain
    // has no other to blend with.
    EXPECT_TRUE(log.contains("terrain atlas 2048x128 (33 slots, POT padded)")) << log.text();
    EXPECT_EQ(rdr.transitions_ready, 0);
    EXPECT_EQ(rdr.overlays_present, 0);
    EXPECT_NE(rdr.ground[0], nullptr);
}

TEST_F(Terrain, MissingTilesLeaveTheirSlotsEmpty) {
    write_tile("tiles/a.png", al_map_rgb(10, 20, 30));
    // One tile that exists, one that is missing and one whose path leads out of the package. The
    // last two fail with the same message, and a failure costs just its own slot: tile 0 is still
    // loaded.
    const MapMeta meta = meta_with({"tiles/a.png", "tiles/none.png", "../outside.png"}, {"tiles/lost.png"});
    ktest::LogCapture log;
    map_renderer_set_meta(&meta);
    EXPECT_TRUE(log.contains("map_renderer: cannot load ground tile 1: tiles/none.png")) << log.text();
    EXPECT_TRUE(log.contains("map_renderer: cannot load ground tile 2: ../outside.png"));
    EXPECT_TRUE(log.contains("map_renderer: cannot load overlay tile 0: tiles/lost.png"));
    EXPECT_NE(rdr.ground[0], nullptr);
    EXPECT_EQ(rdr.ground[1], nullptr);
    EXPECT_EQ(rdr.overlay[0], nullptr);
    EXPECT_EQ(rdr.terrain_ready, 1);
    /* A second map's set replaces the first one's. */
    const MapMeta empty = meta_with({}, {});
    map_renderer_set_meta(&empty);
    EXPECT_EQ(rdr.ground[0], nullptr);
    EXPECT_EQ(rdr.atlas, nullptr);
    // The flag stays 1 although this map has no tiles and no atlas, so terrain_ready does not
    // promise that rdr.atlas or a ground pointer can be used. It goes back to 0 on shutdown.
    EXPECT_EQ(rdr.terrain_ready, 1);
    map_renderer_shutdown();
    EXPECT_EQ(rdr.terrain_ready, 0);
    EXPECT_EQ(rdr.meta_set, 0);
}

TEST_F(Terrain, TilesetQueriesHoldToTheirRanges) {
    // Empty asset names are enough here, because the queries below answer from the meta and not
    // from loaded images.
    const MapMeta meta = meta_with({"", ""}, {"x.png"});
    // Without a meta the height is 0. Once one is set, the query gives that map's value, 16 here.
    EXPECT_EQ(map_renderer_get_max_height(), 0);
    map_renderer_set_meta(&meta);
    EXPECT_EQ(map_renderer_ground_tileset_count(), 2);
    EXPECT_EQ(map_renderer_overlay_tileset_count(), 1);
    EXPECT_STREQ(map_renderer_ground_tileset_name(1), "g1");
    EXPECT_EQ(map_renderer_ground_tileset_name(-1), nullptr);
    EXPECT_EQ(map_renderer_ground_tileset_name(2), nullptr);
    EXPECT_EQ(map_renderer_ground_tileset_blocking(1), 1);
    // An index out of range answers 0, the same as a tileset that does not block, so a caller that
    // needs the difference has to check the count first. The name and overlay queries return null
    // instead.
    EXPECT_EQ(map_renderer_ground_tileset_blocking(5), 0);
    ASSERT_NE(map_renderer_overlay_tileset(0), nullptr);
    EXPECT_STREQ(map_renderer_overlay_tileset(0)->asset, "x.png");
    EXPECT_EQ(map_renderer_overlay_tileset(1), nullptr);
    EXPECT_EQ(map_renderer_get_max_height(), 16);
}

TEST_F(Terrain, GroundColourAveragesTheOpaquePixels) {
    write_tile("tiles/a.png", al_map_rgb(120, 60, 30));
    const MapMeta meta = meta_with({"tiles/a.png", ""}, {});
    map_renderer_set_meta(&meta);
    // The tile's area outside the diamond is clear. Counted in, it would pull the average below
    // 120, 60, 30, and the tolerance of 0 would show it.
    EXPECT_TRUE(near_rgba(map_renderer_ground_color(0), 120, 60, 30, 255, 0)) << rgba_text(map_renderer_ground_color(0));
    // A tileset without an image, an index past the end and a negative index share one fallback
    // colour, 96, 100, 110.
    EXPECT_TRUE(near_rgba(map_renderer_ground_color(1), 96, 100, 110, 255, 0));
    EXPECT_TRUE(near_rgba(map_renderer_ground_color(64), 96, 100, 110, 255, 0));
    EXPECT_TRUE(near_rgba(map_renderer_ground_color(-1), 96, 100, 110, 255, 0));
    /* Another map's tile in the same slot has its own colour. */
    write_tile("tiles/b.png", al_map_rgb(10, 200, 90));
    // Slot 0 now holds another tile. An average kept from the first map would still give 120, 60,
    // 30 here.
    const MapMeta next = meta_with({"tiles/b.png"}, {});
    map_renderer_set_meta(&next);
    EXPECT_TRUE(near_rgba(map_renderer_ground_color(0), 10, 200, 90, 255, 0)) << rgba_text(map_renderer_ground_color(0));
}

TEST_F(Terrain, AnimatedStripsGiveFramesWithinTheirWidth) {
    for (int i = 0; i < 4; ++i) write_tile("tiles/t" + std::to_string(i) + ".png", al_map_rgb(20 * i, 40, 60));
    // A frame is 66 pixels wide. This strip of 60 does not hold even one, and the next holds 3000
    // / 66 = 45, more than the 40 frames its entry asks for.
    write_tile("tiles/narrow.png", al_map_rgb(9, 9, 9), 60, 34, false);
    write_tile("tiles/wide.png", al_map_rgb(9, 9, 9), 3000, 34, false);
    write_tile("tiles/eight.png", al_map_rgb(9, 9, 9), 8 * 66, 34, false);
    // The list has to be on disk before map_renderer_set_meta, since the frames get their atlas
    // slots in that call.
    ktest::write_file("assets/tiles/animated_tiles.json",
                      R"([{"tile_id":1,"asset":"tiles/narrow.png","frame_count":4,"frame_ms":100},
                          {"tile_id":2,"asset":"tiles/wide.png","frame_count":40,"frame_ms":100},
                          {"tile_id":9,"asset":"tiles/eight.png","frame_count":8},
                          {"tile_id":3,"asset":"tiles/eight.png","frame_count":8,"frame_ms":50}])");
    const MapMeta meta = meta_with({"tiles/t0.png", "tiles/t1.png", "tiles/t2.png", "tiles/t3.png"}, {});
    ktest::LogCapture log(6);
    map_renderer_set_meta(&meta);
    // Four entries give three animations: tile 9 is not among this map's four tiles, and its entry
    // also has no frame_ms. The rest keep their order, so tile 3 is at index 2.
    ASSERT_EQ(rdr.animated_count, 3);
    // The entry asks for 4 frames, but the strip is narrower than one, so the count falls to 1 and
    // not to 0.
    EXPECT_EQ(rdr.animated[0].frame_count, 1);
    // The strip has room for the 40 frames asked for, so it is a cap of 32 that decides here and
    // not the width.
    EXPECT_EQ(rdr.animated[1].frame_count, 32);
    EXPECT_EQ(rdr.animated[2].frame_count, 8);
    // The base is the very bitmap in rdr.ground[3], shared and not a second copy, so it must not
    // be destroyed twice.
    EXPECT_EQ(rdr.animated[2].base, rdr.ground[3]);
    /* 4 + 0 + 128 + 41 = 173 slots: 11 rows, 396 pixels, padded to 512. */
    EXPECT_TRUE(log.contains("terrain atlas 2048x512 (173 slots, POT padded)")) << log.text();
    EXPECT_TRUE(log.contains("map_renderer: animated tile_id=2 loaded 32 frames into atlas"));
    EXPECT_EQ(rdr.animated_present, 1);
}

/* ------------------------------------------------------------------------------------------ */
/* Static sprites */

class StaticSprites : public TerrainTest {};

TEST_F(StaticSprites, DirectionFallsBackToTheUndirectedSpriteOnce) {
    write_strip("objects/tree", 20, 30, {0}, 10, 28);
    ktest::LogCapture log;
    // There is no strip for ne, so the load falls back to the undirected one, and the sprite
    // carries that name instead of the one asked for.
    StaticSprite *s = static_sprite_load("objects/tree", "ne");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, "objects/tree");
    EXPECT_EQ(s->state, 1);
    EXPECT_EQ(s->frame_count, 1);
    EXPECT_EQ(s->frames[0].anchor_x, 10);
    EXPECT_EQ(s->frames[0].anchor_y, 28);
    EXPECT_TRUE(log.contains("Static sprite loaded: objects/tree (1 frames, hot=10,28)")) << log.text();
    // Taken after the first load, so it holds the entries which that load made. The calls below
    // must find their answer among them: a null or empty direction means the undirected strip,
    // which the fallback has already cached.
    const int count = map_renderer_static_sprite_count();
    EXPECT_EQ(static_sprite_load("objects/tree", "ne"), s);
    EXPECT_EQ(static_sprite_load("objects/tree", nullptr), s);
    EXPECT_EQ(static_sprite_load("objects/tree", ""), s);
    EXPECT_EQ(map_renderer_static_sprite_count(), count);
}

TEST_F(StaticSprites, ListedDirectedStripWinsAndFailuresAreRemembered) {
    // Two frames here against one in the undirected strip, so frame_count tells which of the two
    // was loaded.
    write_strip("objects/door_s", 16, 16, {100, 100});
    write_strip("objects/door", 16, 16, {0});
    /* Without a listed check every name counts as listed. */
    StaticSprite *directed = static_sprite_load("objects/door", "s");
    ASSERT_NE(directed, nullptr);
    EXPECT_STREQ(directed->name, "objects/door_s");
    EXPECT_EQ(directed->frame_count, 2);
    EXPECT_EQ(static_sprite_load("objects/ghost", "e"), nullptr);
    // The count includes the failed lookup: a missing sprite takes up cache entries just as a
    // loaded one does.
    const int count = map_renderer_static_sprite_count();
    write_strip("objects/ghost", 16, 16, {0});
    EXPECT_EQ(static_sprite_load("objects/ghost", "e"), nullptr); /* not tried again */
    EXPECT_EQ(map_renderer_static_sprite_count(), count);
    // Emptying the cache also forgets the failures, which is what lets a file that appeared later
    // be found.
    map_renderer_clear_sprite_cache();
    EXPECT_EQ(map_renderer_static_sprite_count(), 0);
    EXPECT_NE(static_sprite_load("objects/ghost", "e"), nullptr);
    /* Names the resolver refuses load as missing, never from outside the package. */
    EXPECT_EQ(static_sprite_load("../objects/door", "s"), nullptr);
    EXPECT_EQ(static_sprite_load("/etc/passwd", nullptr), nullptr);
}

TEST_F(StaticSprites, A1025thKeyIsRefusedAndAnOverlongOneToo) {
    // None of these files exist, and each name still uses up one entry, so misses alone can fill
    // the cache.
    for (int i = 0; i < STATIC_SPRITE_CACHE_MAX; ++i) EXPECT_EQ(static_sprite_load(("none/" + std::to_string(i)).c_str(), nullptr), nullptr);
    EXPECT_EQ(map_renderer_static_sprite_count(), STATIC_SPRITE_CACHE_MAX);
    write_strip("objects/late", 8, 8, {0});
    // The file exists but the cache is full. The load is refused, and no older entry is pushed out
    // to make room.
    EXPECT_EQ(static_sprite_load("objects/late", nullptr), nullptr);
    EXPECT_EQ(map_renderer_static_sprite_count(), STATIC_SPRITE_CACHE_MAX);
    map_renderer_clear_sprite_cache();
    // A name of 300 characters is turned down before it becomes a key: the count stays 0, unlike
    // for an ordinary missing sprite.
    EXPECT_EQ(static_sprite_load(std::string(300, 'a').c_str(), nullptr), nullptr);
    EXPECT_EQ(map_renderer_static_sprite_count(), 0);
}

/* Every definition with a sprite is loaded in the eight directions: a door drawn facing n and s
   only (2 loaded), a tree whose one undirected strip stands in for all eight (8), a rock whose
   files are missing (0), and a sign without a sprite (skipped). What was loaded is then served from
   the cache with the package's files gone. */
TEST_F(StaticSprites, PrewarmLoadsEveryDefinitionInEightDirections) {
    write_strip("objects/door_n", 16, 16, {0});
    write_strip("objects/door_s", 16, 16, {0});
    write_strip("objects/tree", 20, 30, {0});
    rtest::make_dirs("defs/static/props/");
    for (const std::string id : {"door", "tree", "rock", "sign"}) {
        const std::string sprite = id == "sign" ? "" : ", \"sprite_path\": \"objects/" + id + "\"";
        ktest::write_file("defs/static/props/" + id + ".json", "{\"object_id\": \"" + id + "\"" + sprite + "}");
    }
    // The definitions outlive a single test, so they are cleared before the load to make the 4
    // exact, and again at the end.
    static_object_defs_clear();
    ASSERT_EQ(static_object_defs_load("defs/static"), 4);
    ktest::LogCapture log(6);
    map_renderer_prewarm_static_sprites();
    EXPECT_TRUE(log.contains("sprite_prewarm: static objects loaded = 10 (defs=4 \u00d7 8 dirs)")) << log.text();
    // With the files gone, a sprite missing from the cache could not be read from disk, so a tree
    // that is not null proves a cached entry.
    std::filesystem::remove_all("assets");
    const int cached = map_renderer_static_sprite_count();
    for (const char *dir : MAP_FACING_NAMES) {
        SCOPED_TRACE(dir);
        EXPECT_NE(static_sprite_load("objects/tree", dir), nullptr);
        const bool drawn = strcmp(dir, "n") == 0 || strcmp(dir, "s") == 0;
        // Unlike the tree, the door has no undirected strip to fall back on, so the six directions
        // that were not drawn give null.
        EXPECT_EQ(static_sprite_load("objects/door", dir) != nullptr, drawn);
        EXPECT_EQ(static_sprite_load("objects/rock", dir), nullptr);
    }
    // The null answers for the rock and the door count too: had one of them been looked up afresh,
    // its key would have raised the count.
    EXPECT_EQ(map_renderer_static_sprite_count(), cached) << "every answer came from the cache";
    static_object_defs_clear();
}

}  // namespace
