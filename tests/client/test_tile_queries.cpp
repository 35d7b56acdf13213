/*
 * Checks what the map renderer answers about a world position (height, blocking, segments, slope,
 * music, objects) and how door and chest messages change a cached chunk. A test describes a chunk
 * as JSON, delivers it and pumps the parse queue, and until that pump the queries treat the chunk
 * as absent. A position is split into a chunk of 32 by 32 tiles and a tile inside it, rounding
 * down so that negative coordinates work too. Door messages write to the same collision data that
 * the blocking query reads, so their effect shows at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "k_test_support.h"
#include "map_renderer_test_util.h"

using rtest::chunk_text;
using rtest::RendererTest;
using rtest::set_cell;

namespace {

class TileQueries : public RendererTest {
protected:
    /* Parses a chunk text and caches it at once. */
    Chunk *cache(const std::string &text) {
        // The chunk's place comes from the text and not from the 0, 0 given here: a text made for
        // chunk (2, 0) is found at (2, 0).
        rtest::deliver_chunk(0, 0, text);
        map_renderer_pump_parse_queue(1000.0, 0, 0);
        return nullptr;
    }
};

TEST_F(TileQueries, PositionsFindTheirChunkAndTile) {
    cache(chunk_text(-1, 0, [](cJSON *d) {
        // Cells are stored row by row, so tile (31, 3) is index 31 + 32 * 3 = 127. The segment
        // [0,4] reaches from 0 up to 4, and the height query returns that top.
        set_cell(d, "segments", 31 + 32 * 3, cJSON_Parse("[[0,4]]"));
        set_cell(d, "collision", 31 + 32 * 3, cJSON_CreateNumber(1));
    }));
    cache(chunk_text(2, 0, [](cJSON *d) { set_cell(d, "segments", 0, cJSON_Parse("[[0,6]]")); }));
    cache(chunk_text(1, 0, [](cJSON *d) { set_cell(d, "segments", 31, cJSON_Parse("[[0,2]]")); }));
    struct Case {
        float x, y;
        int height;
        bool blocked;
    };
    // Rounding down is what matters at the borders. For x = -0.5 the chunk is floor(-0.5 / 32) =
    // -1 and the tile -0.5 + 32 = 31.5, so 31. Cutting towards zero would give chunk 0.
    const Case cases[] = {
        {-0.5f, 3.2f, 4, true},     /* chunk (-1, 0), tile (31, 3) */
        {-0.001f, 3.999f, 4, true}, /* just inside the border, never tile 32 */
        {64.0f, 0.0f, 6, false},    /* a border belongs to the chunk after it: (2, 0), tile 0 */
        {63.999f, 0.5f, 2, false},  /* (1, 0), tile 31 */
        {0.5f, 0.5f, 0, true},      /* chunk (0, 0) is not cached */
        {1e30f, 0.0f, 0, true},     /* no chunk can hold it */
        {NAN, 0.0f, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        // Where no chunk can answer, the height is 0 and the position counts as blocked, so
        // nothing walks onto ground that has not arrived.
        EXPECT_EQ(map_renderer_height_at(c.x, c.y), c.height);
        EXPECT_EQ(map_renderer_is_blocked(c.x, c.y), c.blocked ? TRUE : FALSE);
    }
}

TEST_F(TileQueries, SurfaceHeightIsSmoothedOnlyWhileTheSwitchIsOn) {
    /* A step of one level between columns 2 and 3 of row 5; flat elsewhere. */
    cache(chunk_text(0, 0, [](cJSON *d) {
        for (int y = 0; y < 32; ++y)
            for (int x = 3; x < 32; ++x) set_cell(d, "segments", x + 32 * y, cJSON_Parse("[[0,1]]"));
    }));
    // With the switch off, the surface is the plain tile height: column 2 is at 0 and column 3 at
    // 1, with no slope between them.
    EXPECT_FLOAT_EQ(map_renderer_surface_height_at(2.5f, 5.5f), 0.0f);
    EXPECT_FLOAT_EQ(map_renderer_surface_height_at(3.5f, 5.5f), 1.0f);
    map_renderer_set_smooth_height(1);
    EXPECT_FLOAT_EQ(map_renderer_surface_height_at(10.25f, 10.75f), 1.0f); /* flat: the tile height */
    float top, right, bottom, left;
    iso_map_smooth_corner_heights(map_renderer_get_chunk(0, 0)->iso, 2, 5, &top, &right, &bottom, &left);
    ASSERT_NE(top, right); /* the step makes a slope inside tile (2, 5) */
    for (float fx : {0.0f, 0.25f, 0.5f, 0.75f}) {
        // The expected value blends the four corners: along x from top to right and from left to
        // bottom, then halfway between the two, as y is 5.5. If top and left were 0 and right and
        // bottom 0.5, fx = 0.5 would give 0.25.
        const float upper = top + (right - top) * fx, lower = left + (bottom - left) * fx;
        EXPECT_FLOAT_EQ(map_renderer_surface_height_at(2.0f + fx, 5.5f), upper + (lower - upper) * 0.5f) << fx;
    }
    // The switch is renderer state and not part of the chunk, so it is put back once the test is
    // done.
    map_renderer_set_smooth_height(0);
}

TEST_F(TileQueries, QueriesOfAChunkStillQueued) {
    rtest::deliver_chunk(0, 0, chunk_text(0, 0));
    // Delivered but not yet parsed counts as missing: the tile is blocked and the other queries
    // return false. After the pump below the same tile is free.
    EXPECT_TRUE(map_renderer_is_blocked(1.5f, 1.5f));
    ISO_TILE_SEGMENTS seg;
    EXPECT_FALSE(map_renderer_segments_at(1.5f, 1.5f, &seg));
    WorldQuery q{};
    EXPECT_FALSE(map_renderer_world_query(nullptr, 1.5f, 1.5f, &q));
    EXPECT_FALSE(map_renderer_chunk_slope(0, 0, nullptr, nullptr));
    map_renderer_pump_parse_queue(1000.0, 0, 0);
    EXPECT_FALSE(map_renderer_is_blocked(1.5f, 1.5f));
}

TEST_F(TileQueries, WorldQueryAndSegmentsDescribeTheTile) {
    cache(chunk_text(3, -1, [](cJSON *d) {
        // Two spans with a gap between 1 and 3. The height query answers with the top of the upper
        // one, 5.
        set_cell(d, "segments", 4 + 32 * 6, cJSON_Parse("[[0,1],[3,5]]"));
        set_cell(d, "collision", 4 + 32 * 6, cJSON_CreateNumber(9));
        cJSON_AddNumberToObject(d, "slope_enabled", 1);
        cJSON_AddNumberToObject(d, "slope_threshold", 3);
    }));
    // Chunk (3, -1) starts at 96, -32, so this is 100.5, -25.5, the middle of tile (4, 6).
    const float x = 3 * 32 + 4.5f, y = -32 + 6.5f;
    WorldQuery q{};
    ASSERT_TRUE(map_renderer_world_query(nullptr, x, y, &q));
    // The query hands on the stored collision value 9 and does not reduce it to 1.
    EXPECT_EQ(q.blocked, 9);
    ASSERT_NE(q.segments, nullptr);
    EXPECT_EQ(q.segments->count, 2);
    EXPECT_EQ(q.segments->spans[1].top, 5);
    EXPECT_FLOAT_EQ(q.height, 5.0f);
    EXPECT_EQ(q.slope_enabled, 1);
    EXPECT_EQ(q.slope_threshold, 3);
    ISO_TILE_SEGMENTS seg{};
    EXPECT_FALSE(map_renderer_segments_at(x, y, nullptr));
    ASSERT_TRUE(map_renderer_segments_at(x, y, &seg));
    EXPECT_EQ(seg.spans[1].bottom, 3);
    int enabled = 0, threshold = 0;
    ASSERT_TRUE(map_renderer_chunk_slope(3, -1, &enabled, &threshold));
    EXPECT_EQ(threshold, 3);
    /* The movement step runs on it: a body walks into the blocked tile and stops before it. */
    MoveBody body{x - 2.0f, y, 0.0f, 0, 0, 1};
    MoveResult r{};
    // Sixty steps of 1/60 second at speed 4 would carry the body 4 tiles, from 98.5 to 102.5 and
    // right through the blocked tile. It has to end short of that tile's edge at 100.
    for (int i = 0; i < 60; ++i) movement_step(&body, FACING_E, 4.0f, 1.0f / 60, map_renderer_world_query, nullptr, &r);
    EXPECT_LT(body.x, (float)(3 * 32 + 4));
}

TEST_F(TileQueries, MusicFallsBackFromTileToOverrideToTheMapDefault) {
    MapMeta meta = rtest::wide_meta();
    snprintf(meta.default_music, sizeof meta.default_music, "musics/village.ogg");
    // The meta goes straight into rdr, so no tile images are loaded for this test.
    rdr.meta = meta;
    rdr.meta_set = 1;
    MusicIndex &idx = rdr.music_index;
    idx.count = 2;
    // Id 7 sits at index 1, so a lookup that took the id for an index would miss it.
    idx.tracks[1].id = 7;
    snprintf(idx.tracks[1].asset, sizeof idx.tracks[1].asset, "musics/forest.ogg");
    cache(chunk_text(0, 0, [](cJSON *d) {
        set_cell(d, "music", 1, cJSON_CreateNumber(7));
        set_cell(d, "music", 2, cJSON_CreateNumber(99));
    }));
    EXPECT_STREQ(map_renderer_music_at(0, 0, 1, 0), "musics/forest.ogg");
    EXPECT_STREQ(map_renderer_music_at(0, 0, 2, 0), "musics/village.ogg"); /* unknown id, no override */
    // Tile x = 32 is outside the chunk. Used as a plain index it would read row 1, but it gets the
    // map default.
    EXPECT_STREQ(map_renderer_music_at(0, 0, 32, 0), "musics/village.ogg");
    EXPECT_STREQ(map_renderer_music_at(5, 5, 1, 0), "musics/village.ogg"); /* no chunk */
    /* Server chunks carry no override; a local one may. */
    snprintf(map_renderer_get_chunk(0, 0)->music_override, MAP_ASSET_PATH_SIZE, "musics/cave.ogg");
    // The override stands in for the map default where the tile's own id is unknown. A tile with a
    // known track keeps that track, as the next line shows.
    EXPECT_STREQ(map_renderer_music_at(0, 0, 2, 0), "musics/cave.ogg");
    EXPECT_STREQ(map_renderer_music_at(0, 0, 1, 0), "musics/forest.ogg");
    rdr.meta.default_music[0] = '\0';
    // An empty default is reported as null and not as an empty string, so callers have one case to
    // check.
    EXPECT_EQ(map_renderer_default_music(), nullptr);
    EXPECT_EQ(map_renderer_music_at(5, 5, 1, 0), nullptr);
    EXPECT_EQ(map_renderer_music_index(), &rdr.music_index);
}

TEST_F(TileQueries, ObjectsUnderAPositionIncludingFootprintsAndNegativeChunks) {
    cache(chunk_text(-2, -1, [](cJSON *d) {
        cJSON_AddItemToObject(d, "static_objects", cJSON_Parse(R"([{"id":"a","object_id":"bench","tile_x":5,"tile_y":5},
                                                                  {"id":"b","object_id":"rock","tile_x":9,"tile_y":9}])"));
        cJSON_AddItemToObject(d, "map_objects", cJSON_Parse(R"([{"id":"door","type":0,"tile_x":2,"tile_y":3},
                                                               {"id":"chest","type":4,"tile_x":2,"tile_y":3}])"));
    }));
    StaticObjectDef bench{};
    snprintf(bench.object_id, sizeof bench.object_id, "bench");
    // Footprint entries are offsets from the object's own tile: the bench at (5, 5) also covers
    // (6, 5) and (5, 6), but not (6, 6). Its own tile counts without being listed.
    bench.footprint_count = 2;
    bench.footprint[0] = {1, 0};
    bench.footprint[1] = {0, 1};
    // The chunk keeps a pointer to this local definition, so bench has to outlive the queries
    // below.
    map_renderer_get_chunk(-2, -1)->static_objects[0].def = &bench;
    const float ox = -64.0f, oy = -32.0f;
    struct Case {
        float x, y;
        const char *id;
    };
    const Case statics[] = {{5.5f, 5.5f, "a"}, {6.5f, 5.5f, "a"}, {5.5f, 6.5f, "a"},
                            {6.5f, 6.5f, nullptr}, {9.1f, 9.9f, "b"}, {10.5f, 9.5f, nullptr}};
    for (const Case &c : statics) {
        const ChunkStaticObject *so = map_renderer_static_object_at(ox + c.x, oy + c.y);
        EXPECT_STREQ(so ? so->id : nullptr, c.id) << c.x << "," << c.y;
    }
    const MapObject *mo = map_renderer_map_object_at(ox + 2.5f, oy + 3.5f);
    ASSERT_NE(mo, nullptr);
    // The door and the chest share tile (2, 3), and the one listed first in the chunk is returned.
    EXPECT_STREQ(mo->id, "door");
    EXPECT_EQ(map_renderer_map_object_at(ox + 3.5f, oy + 3.5f), nullptr);
    // The same tile numbers without the chunk's origin fall into chunk (0, 0), which is not
    // cached.
    EXPECT_EQ(map_renderer_static_object_at(5.5f, 5.5f), nullptr);
}

TEST_F(TileQueries, DoorAndChestStatesFromTheServer) {
    cache(chunk_text(1, 0, [](cJSON *d) {
        cJSON_AddItemToObject(d, "map_objects", cJSON_Parse(R"([{"id":"chest","type":4,"tile_x":4,"tile_y":4},
                                                               {"id":"door","type":0,"tile_x":8,"tile_y":1},
                                                               {"id":"far","type":0,"tile_x":40,"tile_y":1}])"));
    }));
    Chunk *c = map_renderer_get_chunk(1, 0);
    ktest::LogCapture log(6);
    map_renderer_handle_door_state(1, 0, 4, 4, 0); /* a chest stands there: nothing changes */
    EXPECT_EQ(c->collision[4 + 32 * 4], 0);
    EXPECT_EQ(log.text(), "");
    map_renderer_handle_door_state(1, 0, 8, 1, 0);
    // Closing a door changes two places, the chunk's collision and the ability map in iso, and
    // opening it changes both back. They have to stay in step, as they describe the same tile.
    EXPECT_EQ(c->collision[8 + 32], 1);
    EXPECT_EQ(c->iso->ability[8 + 32], 3);
    EXPECT_TRUE(map_renderer_is_blocked(32 + 8.5f, 1.5f));
    EXPECT_TRUE(log.contains("Door at (8,1) in chunk (1,0) closed"));
    map_renderer_handle_door_state(1, 0, 8, 1, 1);
    EXPECT_EQ(c->map_objects[1].is_open, 1);
    EXPECT_EQ(c->collision[8 + 32], 0);
    EXPECT_EQ(c->iso->ability[8 + 32], 1);
    EXPECT_TRUE(log.contains("Door at (8,1) in chunk (1,0) opened"));
    /* Tile index 72 lies in the chunk (row 2), as the index rule reads it. */
    map_renderer_handle_door_state(1, 0, 40, 1, 0);
    EXPECT_EQ(c->map_objects[2].is_open, 0);
    EXPECT_EQ(c->collision[72], 1);
    // The state is stored as sent, 2 here, while the log just says opened, or closed for 0.
    map_renderer_handle_chest_state(1, 0, 4, 4, 2);
    EXPECT_EQ(c->map_objects[0].chest_state, 2);
    EXPECT_TRUE(log.contains("Chest at (4,4) in chunk (1,0) opened"));
    map_renderer_handle_chest_state(1, 0, 4, 4, 0);
    EXPECT_TRUE(log.contains("Chest at (4,4) in chunk (1,0) closed"));
    // Emptied so that the check at the end covers the two ignored messages alone: neither an
    // uncached chunk nor an object of the wrong kind may log anything.
    log.clear();
    map_renderer_handle_chest_state(9, 9, 4, 4, 1); /* not cached */
    map_renderer_handle_chest_state(1, 0, 8, 1, 1); /* a door */
    EXPECT_EQ(log.text(), "");
}

}  // namespace
