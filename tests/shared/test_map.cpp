/*
 * Checks the map loader and its helpers: chunk files, map.json, whole maps, height spans, tile
 * flags and floor queries. Most loading tests take the valid document from base_chunk, change one
 * thing in it, write it through MapDir and load it into a ChunkBox, then look at the chunk or at
 * the captured log. A chunk is 32 by 32 tiles and its layers are flat arrays, with tile (x, y) at
 * index x + 32 * y. One test compares random chunks with the expectations of a python3 script, and
 * another runs the span check against the engine for every small record.
 */
#include "map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "k_map_dump.h"
#include "k_test_support.h"
#include "localization.h"

namespace {

using ktest::ChunkBox;
using ktest::dump_chunk;
using ktest::dump_meta;
using ktest::first_difference;

/* ------------------------------------------------------------------------------------------ */
/* Fixtures */

struct FreeDeleter {
    // For text that comes from malloc, here from cJSON's printer and from read_file_text; delete
    // would be the wrong partner.
    void operator()(void *p) const { free(p); }
};

struct JsonDeleter {
    // Frees the whole tree, so only a root may be held in a Json. An item already added to a
    // parent belongs to that parent.
    void operator()(cJSON *p) const { cJSON_Delete(p); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// One value for all 1024 tiles. The caller owns the array until it adds it to a document or wraps
// it in a Json.
cJSON *int_layer(int value) {
    std::vector<int> v(MAP_CHUNK_TILES, value);
    return cJSON_CreateIntArray(v.data(), MAP_CHUNK_TILES);
}

/* A chunk document that loads: every layer present, flat, walkable, flags inherited. */
Json base_chunk(int cx, int cy) {
    cJSON *c = cJSON_CreateObject();
    cJSON_AddStringToObject(c, "magic", "KCHK");
    cJSON_AddNumberToObject(c, "format_version", 2);
    cJSON_AddNumberToObject(c, "cx", cx);
    cJSON_AddNumberToObject(c, "cy", cy);
    // From here on the document owns each layer, so deleting the root is enough.
    cJSON_AddItemToObject(c, "ground", int_layer(0));
    cJSON_AddItemToObject(c, "overlay", int_layer(0));
    cJSON_AddItemToObject(c, "segments", int_layer(0));
    cJSON_AddItemToObject(c, "collision", int_layer(0));
    cJSON_AddItemToObject(c, "music", int_layer(0));
    cJSON_AddItemToObject(c, "tile_safe", int_layer(255));
    cJSON_AddItemToObject(c, "tile_dark", int_layer(255));
    return Json(c);
}

// Takes over value in both cases, and a replaced item is freed. The branch is needed because
// cJSON's replace does nothing for a key that is absent.
void set_item(cJSON *obj, const char *key, cJSON *value) {
    if (cJSON_GetObjectItemCaseSensitive(obj, key))
        cJSON_ReplaceItemInObjectCaseSensitive(obj, key, value);
    else
        cJSON_AddItemToObject(obj, key, value);
}

// Returns void because ASSERT needs it. A failed parse leaves only this helper, not the calling
// test, and the document stays unchanged.
void set_json(cJSON *obj, const char *key, const char *json_text) {
    cJSON *v = cJSON_Parse(json_text);
    ASSERT_NE(v, nullptr) << json_text;
    set_item(obj, key, v);
}

/* Tile i of the segments layer as given JSON text. */
void set_tile_segments(cJSON *chunk, int i, const char *json_text) {
    // The text is the tile's whole list of spans, such as "[[0,2],[2,4]]", not a single span.
    cJSON *v = cJSON_Parse(json_text);
    ASSERT_NE(v, nullptr) << json_text;
    cJSON_ReplaceItemInArray(cJSON_GetObjectItemCaseSensitive(chunk, "segments"), i, v);
}

/* A map directory with a metadata record to load chunks against. */
struct MapDir {
    ktest::TempDir tmp;
    MapMeta meta{};
    // A 4 by 3 grid from (-1,-1) covers cx -1..2 and cy -1..1, so negative coordinates are
    // ordinary ones in these tests.
    MapDir() {
        snprintf(meta.id, sizeof meta.id, "testmap");
        meta.chunk_grid_w = 4;
        meta.chunk_grid_h = 3;
        meta.origin_cx = -1;
        meta.origin_cy = -1;
        meta.max_height = 16;
        meta.ground_count = 3;
    }
    const char *dir() const { return tmp.path().c_str(); }
    // The file is named after the coordinates, "-1_5.json" for (-1, 5), whatever cx and cy the
    // document itself holds. That lets a test make the two disagree.
    void write_chunk(int cx, int cy, const cJSON *doc) const {
        std::unique_ptr<char, FreeDeleter> text(cJSON_PrintUnformatted(doc));
        ktest::write_file(tmp.file(std::to_string(cx) + "_" + std::to_string(cy) + ".json"), text.get());
    }
    void write_meta(const std::string &text) const { ktest::write_file(tmp.file("map.json"), text); }
    // Reads the file anew on each call and takes the grid limits from meta, so a test can change
    // meta between two loads.
    int load(int cx, int cy, Chunk *out) const { return map_load_chunk(dir(), &meta, cx, cy, out); }
};

/* ------------------------------------------------------------------------------------------ */
/* Chunk files against python3's expectations */

TEST(MapChunkOf, FloorsTheQuotientAndHoldsItToTheIntRange) {
    struct Case {
        double pos;
        int chunk;
    };
    // Rounds towards minus infinity, not towards zero: -0.001 lies in chunk -1 and -32.001 in
    // chunk -2, while -32.0 is still the first position of chunk -1. 68719476704 is 32 * INT_MAX,
    // the last quotient that fits; larger ones are held there, and NaN gives 0.
    const Case cases[] = {
        {0.0, 0},         {31.999, 0},         {32.0, 1},           {-0.001, -1},
        {-32.0, -1},      {-32.001, -2},       {1e30, INT_MAX},     {-1e30, INT_MIN},
        {INFINITY, INT_MAX}, {-INFINITY, INT_MIN}, {NAN, 0},        {68719476704.0, INT_MAX},
    };
    for (const Case &c : cases) EXPECT_EQ(map_chunk_of(c.pos), c.chunk) << c.pos;
    /* The float positions of entities give what dividing the float gives. */
    for (float x : {-1000.5f, -33.25f, -0.5f, 0.25f, 63.75f, 4096.0f})
        EXPECT_EQ(map_chunk_of(x), static_cast<int>(floorf(x / 32))) << x;
}

TEST(MapLoadChunk, RandomChunkFilesMatchPythonJsonExpectations) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    // Fixed seeds keep the files, and so any failure, repeatable.
    for (int seed : {1, 2, 3}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ktest::TempDir tmp;
        const std::string cmd = "python3 '" + ktest::test_dir() + "/shared/data/gen_chunks.py' '" + tmp.path() +
                                "' " + std::to_string(seed) + " 30";
        ASSERT_EQ(ktest::run_command(cmd), 0) << cmd;
        const std::string map_dir = tmp.file("map");
        // The expectations come in blocks: a header line, either "meta" or "chunk X Y", then the
        // expected dump or the word "rejected", then a line "end".
        std::istringstream expected(ktest::read_file(tmp.file("expected.txt")));

        MapMeta meta{};
        ASSERT_EQ(map_load_meta(map_dir.c_str(), &meta), 1);
        int chunks = 0, rejected = 0;
        for (std::string header; std::getline(expected, header);) {
            std::string want, line;
            while (std::getline(expected, line) && line != "end") want += line + "\n";
            if (header == "meta") {
                // The helper names the first difference and gives an empty string for equal dumps,
                // so a failure shows one place instead of two long texts.
                EXPECT_EQ(first_difference(dump_meta(meta), want), "");
                continue;
            }
            int cx = 0, cy = 0;
            ASSERT_EQ(sscanf(header.c_str(), "chunk %d %d", &cx, &cy), 2) << header;
            SCOPED_TRACE(header);
            ChunkBox box;
            const int ok = map_load_chunk(map_dir.c_str(), &meta, cx, cy, box.c);
            ++chunks;
            // A refused chunk must leave neither an ISO_MAP nor the loaded mark behind, so a
            // caller cannot take it for a usable one.
            if (want == "rejected\n") {
                ++rejected;
                EXPECT_EQ(ok, 0);
                EXPECT_EQ(box->iso, nullptr);
                EXPECT_EQ(box->loaded, 0);
                continue;
            }
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(first_difference(dump_chunk(*box.c), want), "");
            EXPECT_EQ(box->loaded, 1);
            EXPECT_EQ(box->grid_revision, -1);
            /* The ISO_MAP takes each span's own top, unclamped, and blocks collision tiles. */
            ASSERT_NE(box->iso, nullptr);
            for (int i = 0; i < MAP_CHUNK_TILES; ++i) {
                const ISO_TILE_SEGMENTS &s = box->segments[i];
                // The chunk's own heightmap may be held to max_height, so the height for the
                // engine has to be worked out from the last span; a tile without spans has no top
                // and falls back on the heightmap.
                const int h = s.count > 0 ? s.spans[s.count - 1].top : box->heightmap[i];
                ASSERT_EQ(box->iso->heightmap[i], h) << "tile " << i;
                // Any collision value other than 0 becomes ability 3, and 0 becomes ability 1.
                ASSERT_EQ(box->iso->ability[i], box->collision[i] ? 3 : 1) << "tile " << i;
                ASSERT_EQ(box->iso->terrain[i], box->ground[i]) << "tile " << i;
            }
        }
        EXPECT_EQ(chunks, 30);
        // Both kinds must occur, or one of the two branches above would have tested nothing.
        EXPECT_GT(rejected, 0);
        EXPECT_LT(rejected, chunks);
    }
}

/* ------------------------------------------------------------------------------------------ */
/* Chunk files: rejections and their messages */

TEST(MapLoadChunk, RefusedFilesLogTheirReasonAndLeaveNoIsoMap) {
    struct Case {
        const char *name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*edit)(cJSON *);
        const char *message;
    };
    // Each case spoils one thing, so the message can only come from that. A span [2,2] has no
    // height, and [[0,3],[2,5]] overlaps because the second starts at 2, below the first one's top
    // of 3. %DIR% stands for the temporary folder, which is known only at run time.
    const Case cases[] = {
        {"magic missing", [](cJSON *c) { cJSON_DeleteItemFromObject(c, "magic"); },
         "invalid magic in %DIR%/0_0.json (got 'null', expected 'KCHK')"},
        {"magic wrong", [](cJSON *c) { set_json(c, "magic", "\"KCHX\""); }, "(got 'KCHX', expected 'KCHK')"},
        {"format 3", [](cJSON *c) { set_json(c, "format_version", "3"); }, "format_version 3 in"},
        {"format not a number", [](cJSON *c) { set_json(c, "format_version", "\"2\""); },
         "format_version 0 in %DIR%/0_0.json (expected 2)"},
        {"ground short", [](cJSON *c) { set_item(c, "ground", cJSON_CreateArray()); }, "bad ground layer"},
        {"segments short", [](cJSON *c) { set_json(c, "segments", "[0]"); }, "bad segments array"},
        {"equal bottom and top", [](cJSON *c) { set_tile_segments(c, 5, "[[2,2]]"); },
         "invalid segment invariants at tile 5"},
        {"overlap", [](cJSON *c) { set_tile_segments(c, 6, "[[0,3],[2,5]]"); }, "invalid segment invariants at tile 6"},
        {"three spans", [](cJSON *c) { set_tile_segments(c, 7, "[[0,1],[1,2],[2,3]]"); },
         "tile 7 has 3 segments (max 2)"},
        {"span of one value", [](cJSON *c) { set_tile_segments(c, 8, "[[1]]"); },
         "bad segment array (len=1) at tile 8"},
        {"span not an array", [](cJSON *c) { set_tile_segments(c, 9, "[4]"); }, "bad segment array (len=0) at tile 9"},
        {"collision long",
         [](cJSON *c) { cJSON_AddItemToArray(cJSON_GetObjectItem(c, "collision"), cJSON_CreateNumber(1)); },
         "bad collision layer"},
        {"music missing", [](cJSON *c) { cJSON_DeleteItemFromObject(c, "music"); }, "bad music layer"},
        {"tile_safe missing", [](cJSON *c) { cJSON_DeleteItemFromObject(c, "tile_safe"); },
         "missing or bad tile_safe array"},
        {"tile_dark not an array", [](cJSON *c) { set_json(c, "tile_dark", "{}"); }, "missing or bad tile_dark array"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        // A new folder for each case, so no file of an earlier case can be read by mistake.
        MapDir m;
        Json doc = base_chunk(0, 0);
        tc.edit(doc.get());
        m.write_chunk(0, 0, doc.get());
        ktest::LogCapture log(LOG_DEBUG);
        ChunkBox box;
        EXPECT_EQ(m.load(0, 0, box.c), 0);
        EXPECT_EQ(box->iso, nullptr);
        EXPECT_EQ(box->loaded, 0);
        std::string want = tc.message;
        // Most messages have no folder in them, so the placeholder is replaced only where it is
        // found.
        if (const size_t at = want.find("%DIR%"); at != std::string::npos) want.replace(at, 5, m.tmp.path());
        EXPECT_TRUE(log.contains(want)) << log.text();
        // The reason must be logged as an error and not just mentioned at a lower level.
        EXPECT_TRUE(log.contains("ERR")) << log.text();
    }
}

// The reader of byte layers logs the length it found, which the "bad collision layer" message in
// the table above does not tell.
TEST(MapLoadChunk, CollisionOfAnotherLengthIsReportedByTheByteLayerReader) {
    MapDir m;
    Json doc = base_chunk(0, 0);
    set_json(doc.get(), "collision", "[0,0,0]");
    m.write_chunk(0, 0, doc.get());
    ktest::LogCapture log(LOG_DEBUG);
    ChunkBox box;
    EXPECT_EQ(m.load(0, 0, box.c), 0);
    EXPECT_TRUE(log.contains("parse_uint8_array") && log.contains("array length 3, expected 1024")) << log.text();
}

// Both return 0, but only the log tells them apart: a missing file inside the grid is normal and
// logged at debug level, while coordinates outside it are named together with the grid.
TEST(MapLoadChunk, MissingFileAndOutOfGridAreToldApart) {
    MapDir m;
    {
        ktest::LogCapture log(LOG_DEBUG);
        ChunkBox box;
        EXPECT_EQ(m.load(1, 1, box.c), 0);
        EXPECT_TRUE(log.contains("DEBUG") && log.contains("map_load_chunk: no file " + m.tmp.path() +
                                                          "/1_1.json — chunk absent"))
            << log.text();
    }
    // Each pair lies one step outside one edge of cx -1..2 and cy -1..1.
    for (auto [cx, cy] : {std::pair{-2, 0}, {3, 0}, {0, -2}, {0, 2}}) {
        ktest::LogCapture log(LOG_DEBUG);
        ChunkBox box;
        EXPECT_EQ(m.load(cx, cy, box.c), 0);
        const std::string want = "map_load_chunk: (" + std::to_string(cx) + "," + std::to_string(cy) +
                                 ") out of bounds for testmap (grid 4x3 origin -1,-1)";
        EXPECT_TRUE(log.contains(want)) << log.text();
    }
    /* A grid ending at INT_MAX must not wrap into negative coordinates. */
    m.meta.origin_cx = INT_MAX - 1;
    ChunkBox box;
    // The origin INT_MAX - 1 plus the width 4 is beyond the int range. If the sum wrapped, the end
    // of the grid would be a negative number and the comparison with it would be worthless.
    EXPECT_EQ(m.load(INT_MIN, 0, box.c), 0);
    EXPECT_EQ(m.load(-1, 0, box.c), 0);
}

TEST(MapLoadChunk, NotJsonIsAnError) {
    MapDir m;
    ktest::write_file(m.tmp.file("0_0.json"), "{\"magic\": ");
    ktest::LogCapture log(LOG_DEBUG);
    ChunkBox box;
    EXPECT_EQ(m.load(0, 0, box.c), 0);
    EXPECT_TRUE(log.contains("map_load_chunk: JSON parse error in " + m.tmp.path() + "/0_0.json")) << log.text();
}

TEST(MapLoadChunk, ArgumentChecksNameTheArgument) {
    MapDir m;
    ChunkBox box;
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(map_load_chunk(NULL, &m.meta, 0, 0, box.c), 0);
    EXPECT_EQ(map_load_chunk(m.dir(), NULL, 0, 0, box.c), 0);
    EXPECT_EQ(map_load_chunk(m.dir(), &m.meta, 0, 0, NULL), 0);
    // The failed check is logged with its condition, so each of the three calls must have left its
    // own text. Requests with a null argument return 0 and are not carried on to the file.
    EXPECT_TRUE(log.contains("if( !(map_dir) )") && log.contains("if( !(meta) )") && log.contains("if( !(out) )"))
        << log.text();
}

/* ------------------------------------------------------------------------------------------ */
/* Chunk files: what a loaded chunk holds */

TEST(MapLoadChunk, SpansGiveHeightsClampedToMaxHeightWhileTheIsoMapKeepsTheTop) {
    MapDir m;
    Json doc = base_chunk(0, 0);
    // A span is bottom, top, and then optionally the terrain of its top and of its sides.
    set_tile_segments(doc.get(), 1, "[[0,2]]");
    set_tile_segments(doc.get(), 2, "[[0,2],[2,4]]");
    set_tile_segments(doc.get(), 3, "[[4,20,1,2]]");
    set_tile_segments(doc.get(), 4, "[[-3,-1]]");
    set_tile_segments(doc.get(), 5, "[]");
    set_tile_segments(doc.get(), 6, "[[1,3,\"x\"]]");
    m.write_chunk(0, 0, doc.get());
    ChunkBox box;
    ASSERT_EQ(m.load(0, 0, box.c), 1);

    struct Want {
        int tile, count, height, iso_height, a, b;
    };
    // Tile 3 has its top at 20, which the chunk holds to max_height 16 while the engine keeps 20.
    // Tile 4 shows that a negative top is not raised to 0. In tile 6 the terrain "x" is no number
    // and reads as 0, while the missing fourth value stays at -1.
    const Want wants[] = {
        {0, 0, 0, 0, -1, -1},   {1, 1, 2, 2, -1, -1}, {2, 2, 4, 4, -1, -1}, {3, 1, 16, 20, 1, 2},
        {4, 1, -1, -1, -1, -1}, {5, 0, 0, 0, -1, -1}, {6, 1, 3, 3, 0, -1},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE("tile " + std::to_string(w.tile));
        const ISO_TILE_SEGMENTS &s = box->segments[w.tile];
        EXPECT_EQ(s.count, w.count);
        EXPECT_EQ(box->heightmap[w.tile], w.height);
        EXPECT_EQ(box->iso->heightmap[w.tile], w.iso_height);
        EXPECT_EQ(s.spans[0].top_terrain, w.a);
        EXPECT_EQ(s.spans[0].side_terrain, w.b);
        EXPECT_EQ(s.spans[1].top_terrain, -1); /* unused or second spans without terrains */
    }
    // Tile (2, 0) is index 2, the one with two spans: the engine must hold both, not just the
    // height made from them.
    ISO_TILE_SEGMENTS *iso_seg = iso_map_get_segments(box->iso, 2, 0);
    ASSERT_NE(iso_seg, nullptr);
    EXPECT_EQ(iso_seg->count, 2);
    EXPECT_EQ(iso_seg->spans[1].top, 4);
}

TEST(MapLoadChunk, IsoMapIsBuiltFromTheLayersAndTheMapsProjection) {
    MapDir m;
    m.meta.projection = MAP_PROJ_MILITARY;
    m.meta.ground_count = 0; /* still one terrain for the engine */
    Json doc = base_chunk(0, 0);
    cJSON *ground = cJSON_GetObjectItem(doc.get(), "ground");
    // Indexes 33, 34 and 35 are the tiles (1,1), (2,1) and (3,1). A different tile and value for
    // each layer would show two layers being mixed up.
    cJSON_ReplaceItemInArray(ground, 33, cJSON_CreateNumber(2));
    cJSON *overlay = cJSON_GetObjectItem(doc.get(), "overlay");
    cJSON_ReplaceItemInArray(overlay, 34, cJSON_CreateNumber(5));
    cJSON *collision = cJSON_GetObjectItem(doc.get(), "collision");
    cJSON_ReplaceItemInArray(collision, 35, cJSON_CreateNumber(7));
    m.write_chunk(0, 0, doc.get());
    ChunkBox box;
    ASSERT_EQ(m.load(0, 0, box.c), 1);
    ISO_MAP *iso = box->iso;
    ASSERT_NE(iso, nullptr);
    EXPECT_EQ(iso->width, 32);
    EXPECT_EQ(iso->height, 32);
    EXPECT_EQ(iso->num_terrains, 1);
    EXPECT_EQ(iso->max_height, 16);
    EXPECT_EQ(iso->terrain[33], 2);
    EXPECT_EQ(iso->overlay[34], 5);
    // The stored 7 is not passed on: any blocked tile becomes 3, and its free neighbour 1.
    EXPECT_EQ(iso->ability[35], 3);
    EXPECT_EQ(iso->ability[36], 1);
    EXPECT_FLOAT_EQ(iso->half_w, 33.0f);
    EXPECT_FLOAT_EQ(iso->proj_angle, 45.0f);
}

TEST(MapLoadChunk, DefaultsOfAnAlmostEmptyFile) {
    MapDir m;
    Json doc = base_chunk(0, 0);
    // Without its own coordinates the chunk takes the requested ones, here (2, 1), which is why
    // the file is written and loaded under that name and not as (0, 0).
    cJSON_DeleteItemFromObject(doc.get(), "cx");
    cJSON_DeleteItemFromObject(doc.get(), "cy");
    // Each list gets one entry with next to nothing in it, so the values checked below are the
    // loader's own defaults.
    set_json(doc.get(), "map_objects", "[{\"type\": 1}]");
    set_json(doc.get(), "emitters", "[{\"def_id\": \"fire\"}]");
    set_json(doc.get(), "travel_points", "[{}]");
    m.write_chunk(2, 1, doc.get());
    ChunkBox box;
    ASSERT_EQ(m.load(2, 1, box.c), 1);
    EXPECT_EQ(box->cx, 2);
    EXPECT_EQ(box->cy, 1);
    EXPECT_EQ(box->format_version, 2);
    EXPECT_EQ(box->revision, 1);
    EXPECT_EQ(box->slope_threshold, 2);
    EXPECT_STREQ(box->map_objects[0].iso_dir, "s");
    EXPECT_EQ(box->emitters[0].scale, 1.0);
    EXPECT_EQ(box->emitters[0].active, 1);
    EXPECT_EQ(box->travel_points[0].width, 1);
    EXPECT_EQ(box->travel_points[0].exit_facing, FACING_S);
    EXPECT_EQ(box->travel_points[0].bidirectional, 1);
    // The document's 255 is the same value as MAP_TILE_INHERIT.
    EXPECT_EQ(box->tile_safe[0], MAP_TILE_INHERIT);
}

TEST(MapLoadChunk, TheFilesOwnCoordinatesWinWithAWarning) {
    MapDir m;
    // The document says (1,-1) but is saved as 0_0.json. The chunk is still loaded, and the
    // mismatch only gives a warning.
    Json doc = base_chunk(1, -1);
    m.write_chunk(0, 0, doc.get());
    ktest::LogCapture log(LOG_DEBUG);
    ChunkBox box;
    ASSERT_EQ(m.load(0, 0, box.c), 1);
    EXPECT_EQ(box->cx, 1);
    EXPECT_EQ(box->cy, -1);
    EXPECT_TRUE(log.contains("WARNING") && log.contains("holds chunk (1,-1), requested (0,0)")) << log.text();
}

TEST(MapLoadChunk, FullListsKeepTheirCapacityAndSaySoOnce) {
    struct Case {
        const char *key;
        int entries;
        const char *message; /* NULL: nothing logged */
        int want;
        // A pointer to the count that belongs to the list, so that one loop can check all five
        // lists.
        int Chunk::*count;
    };
    // The first two cases are the two sides of the limit: 32 entries fit without a word, the 33rd
    // is dropped and reported.
    const Case cases[] = {
        {"travel_points", 32, NULL, 32, &Chunk::travel_point_count},
        {"travel_points", 33, "too many travel_points in %DIR%/0_0.json (max 32)", 32, &Chunk::travel_point_count},
        {"spawn_points", 70, "too many spawn_points in %DIR%/0_0.json (max 64)", 64, &Chunk::spawn_point_count},
        {"static_objects", 385, "too many static_objects in %DIR%/0_0.json (max 384)", 384,
         &Chunk::static_object_count},
        {"map_objects", 65, "too many map_objects in %DIR%/0_0.json (max 64)", 64, &Chunk::map_object_count},
        {"emitters", 257, "too many emitters in %DIR%/0_0.json (max 256)", 256, &Chunk::emitter_count},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(std::string(tc.key) + " x" + std::to_string(tc.entries));
        MapDir m;
        Json doc = base_chunk(0, 0);
        cJSON *list = cJSON_CreateArray();
        for (int i = 0; i < tc.entries; ++i) {
            cJSON *e = cJSON_CreateObject();
            cJSON_AddNumberToObject(e, "tile_x", i);
            // Only emitters need this. An emitter without def_id is not counted, so without it the
            // emitters list would never be full.
            cJSON_AddStringToObject(e, "def_id", "fire");
            cJSON_AddItemToArray(list, e);
        }
        set_item(doc.get(), tc.key, list);
        m.write_chunk(0, 0, doc.get());
        ktest::LogCapture log(LOG_ERR);
        ChunkBox box;
        // An overfull list is an error in the log but does not refuse the chunk; the entries that
        // fit are kept.
        ASSERT_EQ(m.load(0, 0, box.c), 1);
        EXPECT_EQ(box.c->*tc.count, tc.want);
        if (tc.message) {
            std::string want = tc.message;
            want.replace(want.find("%DIR%"), 5, m.tmp.path());
            // 70 spawn points are six too many, and yet there must be one line, not six.
            EXPECT_EQ(log.lines().size(), 1u) << log.text();
            EXPECT_TRUE(log.contains(want)) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

TEST(MapLoadChunk, EmittersWithoutDefinitionTakeNoPlace) {
    MapDir m;
    Json doc = base_chunk(0, 0);
    cJSON *list = cJSON_CreateArray();
    for (int i = 0; i < 300; ++i) {
        cJSON *e = cJSON_CreateObject();
        // Every fifth entry lacks its definition: 60 of 300, which leaves 240. That is below the
        // limit of 256 although the file has more entries than that, so the limit must be counted
        // on what is stored.
        if (i % 5 != 0) cJSON_AddStringToObject(e, "def_id", "smoke");
        cJSON_AddNumberToObject(e, "tile_x", i);
        cJSON_AddItemToArray(list, e);
    }
    set_item(doc.get(), "emitters", list);
    m.write_chunk(0, 0, doc.get());
    ktest::LogCapture log(LOG_ERR);
    ChunkBox box;
    ASSERT_EQ(m.load(0, 0, box.c), 1);
    EXPECT_EQ(box->emitter_count, 240);
    // Entry 0 was skipped, so entry 1 moves into the first place and the list has no gaps.
    EXPECT_EQ(box->emitters[0].tile_x, 1);
    EXPECT_EQ(log.text(), "");
}

/* ------------------------------------------------------------------------------------------ */
/* Paths that do not fit */

/* A directory whose name makes "<dir>/<file>" one byte too long for the loaders' buffer, with
   a file at the path that cutting would give. */
std::string long_dir_with_cut_file(const ktest::TempDir &tmp, const std::string &file_name, const std::string &content,
                                   std::string *cut_name) {
    // Starts from the temporary folder and adds long components until the full path has exactly
    // the wanted length.
    std::string dir = tmp.path();
    /* dir + "/" + name is MAP_PATH_MAX bytes, one more than the buffer holds with its zero; the
       components stay below the file system's 255-byte name limit. */
    const size_t dir_len = MAP_PATH_MAX - file_name.size() - 1;
    while (dir_len - dir.size() > 251) dir += "/" + std::string(200, 'd');
    // The loop stops with at most 251 bytes to go. One is for the slash, so this component has at
    // most 250 letters; after a pass of the loop at least 51 bytes are left, so the name is never
    // empty.
    dir += "/" + std::string(dir_len - dir.size() - 1, 'e');
    EXPECT_EQ(dir.size() + 1 + file_name.size(), static_cast<size_t>(MAP_PATH_MAX));
    std::filesystem::create_directories(dir);
    *cut_name = file_name.substr(0, file_name.size() - 1);
    // If the loader cut the path to its buffer, it would open this file, find good content and
    // succeed, which is what the callers then rule out.
    ktest::write_file(dir + "/" + *cut_name, content);
    return dir;
}

TEST(MapLoad, APathThatDoesNotFitIsNeverCutAndOpened) {
    ktest::TempDir tmp;
    std::string cut;
    const std::string meta_text = "{\"id\": \"m\", \"chunk_grid_w\": 1, \"chunk_grid_h\": 1}";
    const std::string dir = long_dir_with_cut_file(tmp, "map.json", meta_text, &cut);
    ASSERT_EQ(cut, "map.jso");
    MapMeta meta{};
    // The refusal is due to the length of the path and not to the content, as the control below
    // shows.
    EXPECT_EQ(map_load_meta(dir.c_str(), &meta), 0);
    /* The cut file's content is a map.json that loads where its name fits. */
    const std::string parent = dir.substr(0, dir.rfind('/'));
    // The control: the same text loads from the parent folder, where the name fits.
    ktest::write_file(parent + "/map.json", meta_text);
    EXPECT_EQ(map_load_meta(parent.c_str(), &meta), 1);

    ktest::TempDir tmp2;
    Json doc = base_chunk(0, 0);
    std::unique_ptr<char, FreeDeleter> text(cJSON_PrintUnformatted(doc.get()));
    const std::string chunk_dir = long_dir_with_cut_file(tmp2, "0_0.json", text.get(), &cut);
    MapMeta m{};
    // A grid of one chunk at origin (0, 0), so the request passes the grid check and gets as far
    // as the path.
    m.chunk_grid_w = m.chunk_grid_h = 1;
    ChunkBox box;
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(map_load_chunk(chunk_dir.c_str(), &m, 0, 0, box.c), 0);
    // A path that does not fit is logged like a missing file.
    EXPECT_TRUE(log.contains("chunk absent")) << log.text();
}

/* ------------------------------------------------------------------------------------------ */
/* map.json */

TEST(MapLoadMeta, ReadsEveryFieldWithItsDefaults) {
    MapDir m;
    m.write_meta(R"({"id": "town", "display_name": "Town", "chunk_grid_w": 3, "chunk_grid_h": 2,
        "origin_cx": -1, "origin_cy": 4, "default_music": "musics/town.ogg", "projection": "staggered",
        "tilesets": {"ground": [{"name": "grass", "asset": "tiles/grass.png"}, {"id": 9, "move_cost": 5,
        "blocking": 1}], "overlay": [{"asset": "ov/a.png", "height": 3}]},
        "default_spawn": {"cx": 1, "facing": "nw"}})");
    ktest::LogCapture log(LOG_INFO);
    MapMeta meta;
    // Filled with a pattern, so a field the loader forgets to write cannot pass as a zero that
    // happened to be there.
    memset(&meta, 0x5A, sizeof meta);
    ASSERT_EQ(map_load_meta(m.dir(), &meta), 1);
    EXPECT_STREQ(meta.id, "town");
    EXPECT_STREQ(meta.display_name, "Town");
    EXPECT_EQ(meta.chunk_grid_w, 3);
    EXPECT_EQ(meta.origin_cy, 4);
    EXPECT_STREQ(meta.default_music, "musics/town.ogg");
    EXPECT_EQ(meta.max_height, 16);
    EXPECT_EQ(meta.projection, MAP_PROJ_STAGGERED);
    ASSERT_EQ(meta.ground_count, 2);
    // The first ground entry gives neither id nor move_cost and the second gives both, so the two
    // together show defaults and read values.
    EXPECT_EQ(meta.ground[0].id, 0);
    EXPECT_EQ(meta.ground[0].move_cost, 2);
    EXPECT_STREQ(meta.ground[0].asset, "tiles/grass.png");
    EXPECT_EQ(meta.ground[1].id, 9);
    EXPECT_EQ(meta.ground[1].blocking, 1);
    EXPECT_EQ(meta.ground[2].id, 0); /* cleared beyond the count */
    ASSERT_EQ(meta.overlay_count, 1);
    EXPECT_EQ(meta.overlay[0].height, 3);
    EXPECT_EQ(meta.spawn_cx, 1);
    // default_spawn names only cx and the facing, so the tile comes from the default, 16.
    EXPECT_EQ(meta.spawn_tile_x, 16);
    EXPECT_EQ(meta.spawn_facing, FACING_NW);
    EXPECT_TRUE(log.contains("map_load_meta: loaded 'town' (3x2 chunks, 2 ground tiles, proj=3)")) << log.text();

    m.write_meta(R"({"id": "plain", "chunk_grid_w": 1, "chunk_grid_h": 1})");
    // Loaded into the same record on purpose: the staggered projection, the spawn and the facing
    // of the town must not survive into a file that names none of them.
    ASSERT_EQ(map_load_meta(m.dir(), &meta), 1);
    EXPECT_EQ(meta.spawn_tile_y, 16);
    EXPECT_EQ(meta.spawn_facing, FACING_S);
    EXPECT_EQ(meta.projection, MAP_PROJ_CLASSIC);
}

TEST(MapLoadMeta, SpawnHeightIsTheNumberZOfTheDefaultSpawn) {
    // Only a JSON number counts. The text "4", null, a missing z, and a default_spawn that is no
    // object at all give 0.
    const struct {
        const char *spawn;
        float want;
    } cases[] = {{R"("default_spawn": {"z": 3})", 3.0f}, {R"("default_spawn": {"z": 2.5})", 2.5f},
                 {R"("default_spawn": {"z": -1.25, "cx": 1})", -1.25f}, {R"("default_spawn": {"z": "4"})", 0.0f},
                 {R"("default_spawn": {"z": null})", 0.0f}, {R"("default_spawn": {"cx": 2})", 0.0f},
                 {R"("default_spawn": 7)", 0.0f}, {R"("other": 1)", 0.0f}};
    MapDir m;
    for (const auto &c : cases) {
        m.write_meta(std::string(R"({"id": "z", "chunk_grid_w": 1, "chunk_grid_h": 1, )") + c.spawn + "}");
        MapMeta meta;
        // The pattern makes the cases that expect 0 meaningful, since the loader has to write that
        // zero itself.
        memset(&meta, 0x5A, sizeof meta);
        ASSERT_EQ(map_load_meta(m.dir(), &meta), 1) << c.spawn;
        EXPECT_FLOAT_EQ(meta.spawn_z, c.want) << c.spawn;
    }
}

TEST(MapLoadChunk, RunTimeFieldsOfPlacedObjectsStartZeroed) {
    MapDir m;
    Json doc = base_chunk(0, 0);
    set_json(doc.get(), "static_objects", R"([{"id": "a", "object_id": "tree"}])");
    set_json(doc.get(), "map_objects", R"([{"id": "d", "type": 0}])");
    m.write_chunk(0, 0, doc.get());
    ChunkBox box;
    // The load must set the run-time fields itself, so the chunk starts full of non-zero bytes.
    // The iso pointer is put back to NULL, because the pattern is no address that may be followed
    // or freed.
    memset(box.c, 0x5A, sizeof *box.c);
    box->iso = NULL;
    ASSERT_EQ(m.load(0, 0, box.c), 1);
    EXPECT_EQ(box->static_objects[0].frame, 0);
    EXPECT_EQ(box->static_objects[0].frame_changed_ms, 0.0);
    // The definition is not looked up while loading; the pointer starts as null even though
    // object_id names one.
    EXPECT_EQ(box->static_objects[0].def, nullptr);
    EXPECT_EQ(box->map_objects[0].frame, 0);
    EXPECT_EQ(box->map_objects[0].frame_changed_ms, 0.0);
}

TEST(MapLoadMeta, GridSizesProjectionWordsAndFacings) {
    struct Case {
        const char *extra;
        int ok;
        const char *message;
    };
    // 1024 is allowed and 1025 is not. The text "3" is not a number and reads as 0, which the
    // message shows as "2x0". An unknown projection word is logged as an error, but the map still
    // loads as classic.
    const Case cases[] = {
        {R"("chunk_grid_w": 1024, "chunk_grid_h": 1)", 1, NULL},
        {R"("chunk_grid_w": 1025, "chunk_grid_h": 1)", 0, "invalid grid size 1025x1 (max 1024) in"},
        {R"("chunk_grid_w": 0, "chunk_grid_h": 1)", 0, "invalid grid size 0x1 (max 1024)"},
        {R"("chunk_grid_w": 2, "chunk_grid_h": "3")", 0, "invalid grid size 2x0"},
        {R"("chunk_grid_w": 1, "chunk_grid_h": 1, "projection": "Isometric")", 1,
         "unknown projection 'Isometric', defaulting to classic"},
        {R"("chunk_grid_w": 1, "chunk_grid_h": 1, "default_spawn": {"facing": "north"}})", 1, NULL},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.extra);
        MapDir m;
        m.write_meta(std::string("{\"id\": \"x\", ") + tc.extra + "}");
        ktest::LogCapture log(LOG_DEBUG);
        MapMeta meta{};
        EXPECT_EQ(map_load_meta(m.dir(), &meta), tc.ok);
        if (tc.message) {
            EXPECT_TRUE(log.contains(tc.message) && log.contains("ERR")) << log.text();
        }
    }
    MapDir m;
    m.write_meta(R"({"id": "x", "chunk_grid_w": 1, "chunk_grid_h": 1, "default_spawn": {"facing": "north"}})");
    MapMeta meta{};
    ASSERT_EQ(map_load_meta(m.dir(), &meta), 1);
    // A facing word that is not known gives -1, while a file without any facing gives FACING_S;
    // the two must not be confused.
    EXPECT_EQ(meta.spawn_facing, -1);
}

TEST(MapLoadMeta, UnreadableBrokenAndIdlessFiles) {
    MapDir m;
    MapMeta meta{};
    {
        // Each block has its own capture, so a message of one failure cannot satisfy the check of
        // the next.
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(map_load_meta(m.dir(), &meta), 0);
        EXPECT_TRUE(log.contains("map_load_meta: cannot read " + m.tmp.path() + "/map.json")) << log.text();
    }
    {
        m.write_meta("{\"id\": ");
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(map_load_meta(m.dir(), &meta), 0);
        EXPECT_TRUE(log.contains("map_load_meta: JSON parse error in")) << log.text();
    }
    {
        // The id is there but is a number, and that counts as missing.
        m.write_meta("{\"id\": 5, \"chunk_grid_w\": 1, \"chunk_grid_h\": 1}");
        ktest::LogCapture log(LOG_DEBUG);
        // An old name in the record shows whether a failed load clears it.
        strcpy(meta.id, "stale");
        EXPECT_EQ(map_load_meta(m.dir(), &meta), 0);
        EXPECT_TRUE(log.contains("map_load_meta: missing 'id' in")) << log.text();
        EXPECT_STREQ(meta.id, ""); /* cleared even on failure */
    }
    // No block around this one: the capture lasts to the end of the test and collects the messages
    // of both null calls.
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(map_load_meta(NULL, &meta), 0);
    EXPECT_EQ(map_load_meta(m.dir(), NULL), 0);
    EXPECT_TRUE(log.contains("if( !(map_dir) )") && log.contains("if( !(out) )")) << log.text();
}

TEST(MapLoadMeta, ZoneNameComesFromTheLocalisationWhenItKnowsTheKey) {
    ktest::TempDir tmp;
    std::filesystem::create_directories(tmp.file("assets/locale"));
    // Holds a name for "town" only. The second map, "cave", has no such key and must keep the name
    // from its own file.
    ktest::write_file(tmp.file("assets/locale/en.json"), R"({"zone.town.name": "Kestova Town"})");
    ktest::write_file(tmp.file("map.json"), R"({"id": "town", "display_name": "Town", "chunk_grid_w": 1,
        "chunk_grid_h": 1})");
    const std::string cwd = std::filesystem::current_path().string();
    /* The locale folder is found from the working directory; it is restored before any check. */
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    // The results are only stored here and checked after the working directory is restored. An
    // ASSERT in between would leave the test at once, with the process still in a folder about to
    // be deleted.
    const int loc = loc_init("en");
    MapMeta meta{};
    const int ok = map_load_meta(".", &meta);
    ktest::write_file("map.json", R"({"id": "cave", "display_name": "Cave", "chunk_grid_w": 1, "chunk_grid_h": 1})");
    MapMeta other{};
    const int ok2 = map_load_meta(".", &other);
    // The localisation is global, so the table with "Kestova Town" would otherwise rename maps in
    // later tests.
    loc_shutdown();
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    ASSERT_EQ(loc, 0);
    ASSERT_EQ(ok, 1);
    EXPECT_STREQ(meta.display_name, "Kestova Town");
    ASSERT_EQ(ok2, 1);
    EXPECT_STREQ(other.display_name, "Cave");
}

/* ------------------------------------------------------------------------------------------ */
/* Whole maps */

TEST(MapLoad, LoadsEveryChunkWhoseFileLoadsAndKeepsOtherSlotsEmpty) {
    MapDir m;
    m.write_meta(R"({"id": "grid", "chunk_grid_w": 3, "chunk_grid_h": 2, "origin_cx": -1, "origin_cy": 5})");
    // With the origin (-1, 5) and a width of 3, (-1, 5) goes to slot 0, and (1, 6) to slot 2 + 3 *
    // 1 = 5, the first and the last of the six.
    Json a = base_chunk(-1, 5), b = base_chunk(1, 6);
    m.write_chunk(-1, 5, a.get());
    m.write_chunk(1, 6, b.get());
    // A chunk that cannot be parsed does not fail the whole map: its slot 1 stays empty, and
    // map_load logs it in the same words as a missing file.
    ktest::write_file(m.tmp.file("0_5.json"), "not json");

    ktest::LogCapture log(LOG_DEBUG);
    GameMap *gm = map_load(m.dir());
    ASSERT_NE(gm, nullptr);
    for (int i = 0; i < 6; ++i) {
        const bool present = i == 0 || i == 5;
        EXPECT_EQ(gm->chunks[i] != nullptr, present) << "slot " << i;
        if (present) {
            EXPECT_EQ(gm->chunks[i]->loaded, 1);
            EXPECT_NE(gm->chunks[i]->iso, nullptr);
        }
    }
    EXPECT_EQ(gm->chunks[5]->cx, 1);
    EXPECT_EQ(gm->chunks[5]->cy, 6);
    EXPECT_TRUE(log.contains("map_load: no chunk file for (0,5) — slot left empty")) << log.text();
    // The number in this line is that of the slots, 3 * 2, not of the two chunks that were loaded.
    EXPECT_TRUE(log.contains("map_load: 'grid' loaded (6 chunks)")) << log.text();
    // Takes the address of the pointer and sets it to null, so a second call finds nothing to
    // free. The two calls after the check show that a null map and a null address are both
    // accepted.
    map_free(&gm);
    EXPECT_EQ(gm, nullptr);
    map_free(&gm);
    map_free(NULL);

    // Empties the capture, so the next check reads only what map_load_meta_only logs.
    log.clear();
    gm = map_load_meta_only(m.dir());
    ASSERT_NE(gm, nullptr);
    // The slots exist but are all empty, although files for two of them lie in the folder.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(gm->chunks[i], nullptr);
    EXPECT_TRUE(log.contains("map_load_meta_only: 'grid' grid 3x2 (6 slots, no chunks loaded)")) << log.text();
    map_free(&gm);

    // Without an id the metadata is refused, and both loaders then give no map at all.
    m.write_meta("{}");
    EXPECT_EQ(map_load(m.dir()), nullptr);
    EXPECT_EQ(map_load_meta_only(m.dir()), nullptr);
}

/* ------------------------------------------------------------------------------------------ */
/* Helpers */

TEST(MapHelpers, ReadFileTextReadsWholeRegularFilesOnly) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("empty"), "");
    ktest::write_file(tmp.file("abc"), "abc");
    // An empty file gives null, just like a missing file or a folder, so a caller need not handle
    // an empty text.
    EXPECT_EQ(read_file_text(tmp.file("empty").c_str()), nullptr);
    EXPECT_EQ(read_file_text(tmp.file("missing").c_str()), nullptr);
    EXPECT_EQ(read_file_text(tmp.path().c_str()), nullptr);
    std::unique_ptr<char, FreeDeleter> text(read_file_text(tmp.file("abc").c_str()));
    ASSERT_NE(text, nullptr);
    // Compares four bytes, so the terminating zero after "abc" is checked as well.
    EXPECT_EQ(memcmp(text.get(), "abc", 4), 0);
}

TEST(MapHelpers, ParseIntArrayNeedsExactly1024Values) {
    // Filled with 77 so that a write by a refused call would show.
    std::vector<int32_t> out(MAP_CHUNK_TILES, 77);
    {
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(parse_int_array(NULL, out.data()), 0);
        Json obj(cJSON_Parse("{\"a\": 1}"));
        EXPECT_EQ(parse_int_array(obj.get(), out.data()), 0);
        // No array at all is refused in silence; only an array of the wrong length is logged.
        EXPECT_EQ(log.text(), "");
    }
    {
        std::vector<int> v(1023, 1);
        Json arr(cJSON_CreateIntArray(v.data(), 1023));
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(parse_int_array(arr.get(), out.data()), 0);
        EXPECT_TRUE(log.contains("array length 1023, expected 1024")) << log.text();
        // The length is checked before anything is copied, so a refused array leaves the output
        // whole and not half overwritten.
        EXPECT_EQ(out[0], 77);
    }
    Json arr(int_layer(4));
    // Odd values inside an array of the right length do not refuse it: a text becomes 0, -7.9
    // loses its fraction and becomes -7, and 1e12 is held to INT_MAX.
    cJSON_ReplaceItemInArray(arr.get(), 1, cJSON_CreateString("9"));
    cJSON_ReplaceItemInArray(arr.get(), 2, cJSON_CreateNumber(-7.9));
    cJSON_ReplaceItemInArray(arr.get(), 3, cJSON_CreateNumber(1e12));
    EXPECT_EQ(parse_int_array(arr.get(), out.data()), 1);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], -7);
    EXPECT_EQ(out[3], INT_MAX);
    EXPECT_EQ(out[1023], 4);
}

TEST(MapHelpers, JsonGettersTakeOnlyTheirType) {
    // Fractions are cut towards zero, so 3.9 gives 3 and -2.5 gives -2. A boolean is not taken as
    // the number 1, and json_int_or gives its fallback for a wrong type as well as for a missing
    // key. A null object is accepted.
    Json doc(cJSON_Parse(R"({"n": 3.9, "s": "text", "b": true, "neg": -2.5})"));
    EXPECT_EQ(json_int(doc.get(), "n"), 3);
    EXPECT_EQ(json_int(doc.get(), "neg"), -2);
    EXPECT_EQ(json_int_or(doc.get(), "s", 8), 8);
    EXPECT_EQ(json_int_or(doc.get(), "b", 8), 8);
    EXPECT_EQ(json_int_or(doc.get(), "none", -1), -1);
    EXPECT_STREQ(json_string(doc.get(), "s"), "text");
    EXPECT_EQ(json_string(doc.get(), "n"), nullptr);
    EXPECT_EQ(json_string(NULL, "s"), nullptr);
    EXPECT_EQ(json_int(NULL, "n"), 0);
}

TEST(MapFacing, WordsNumbersAndVectors) {
    // The position in this list is the facing's number, clockwise from north, so changing the
    // order changes what the numbers mean.
    const char *words[] = {"n", "ne", "e", "se", "s", "sw", "w", "nw"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(map_facing_from_name(words[i]), i);
        EXPECT_EQ(parse_facing(words[i]), i);
        EXPECT_STREQ(map_facing_name(i), words[i]);
    }
    // The whole word must match: capitals, longer words, an empty text and a trailing space are
    // all unknown.
    for (const char *bad : {"N", "north", "", "s "}) EXPECT_EQ(map_facing_from_name(bad), -1) << bad;
    EXPECT_EQ(map_facing_from_name(NULL), -1);
    // A number outside 0..7 gives the word for south, so the result can always be printed.
    EXPECT_STREQ(map_facing_name(8), "s");
    EXPECT_STREQ(map_facing_name(~0u), "s");
    /* Clockwise from north, y growing south; the diagonals hold 0.707 itself. */
    EXPECT_EQ(FACING_DX[FACING_N], 0.0f);
    EXPECT_EQ(FACING_DY[FACING_N], -1.0f);
    EXPECT_EQ(FACING_DX[FACING_E], 1.0f);
    EXPECT_EQ(FACING_DY[FACING_S], 1.0f);
    EXPECT_EQ(FACING_DX[FACING_SW], -0.707f);
    EXPECT_EQ(FACING_DY[FACING_SW], 0.707f);
    EXPECT_EQ(FACING_DX[FACING_NE], 0.707f);
    EXPECT_EQ(FACING_DY[FACING_NE], -0.707f);
}

/* ------------------------------------------------------------------------------------------ */
/* Spans and tile flags */

TEST(MapSegments, ValidAgreesWithTheIsoEngineOverEverySmallRecord) {
    // A single tile is enough, because every record is set on tile (0, 0) of the same engine map.
    ISO_MAP *iso = iso_map_new(1, 1, 1, 16);
    ASSERT_NE(iso, nullptr);
    int checked = 0, valid = 0;
    for (int count = 0; count <= 2; ++count) {
        const int fields = 2 * count;
        int combos = 1;
        // Each span has two numbers with ten possible values each: 1 record for count 0, 100 for
        // count 1 and 10000 for count 2.
        for (int f = 0; f < fields; ++f) combos *= 10;
        for (int k = 0; k < combos; ++k) {
            ISO_TILE_SEGMENTS seg = {count, {{0, 0, -1, -1}, {0, 0, -1, -1}}};
            // The decimal digits of k pick the values. For count 1, k = 52 gives the bottom 2 - 3
            // = -1 and then the top 5 - 3 = 2.
            int rest = k;
            int *slots[4] = {&seg.spans[0].bottom, &seg.spans[0].top, &seg.spans[1].bottom, &seg.spans[1].top};
            for (int f = 0; f < fields; ++f) {
                *slots[f] = rest % 10 - 3; /* -3 .. 6 */
                rest /= 10;
            }
            const int ours = map_segments_valid(&seg);
            // The engine's own setter decides what is valid. The map code must accept exactly the
            // same records, or a chunk could pass its check and then be refused when the ISO_MAP
            // is built.
            const int engine = iso_map_set_segments(iso, 0, 0, seg.spans, count);
            ASSERT_EQ(ours, engine) << "count " << count << " k " << k;
            ChunkBox box;
            // The editing function has to agree as well, so all three are compared on each record.
            ASSERT_EQ(map_set_tile_segments(box.c, 3, 4, seg.spans, count), ours) << "count " << count << " k " << k;
            ++checked;
            valid += ours;
        }
    }
    EXPECT_EQ(checked, 1 + 100 + 10000);
    // Two functions that refuse everything would also agree.
    EXPECT_GT(valid, 0);
    iso_map_free(&iso);
    // The record has room for two spans only, so a count of 3 must be refused before a third span
    // is read; a negative count is refused too.
    ISO_TILE_SEGMENTS three = {3, {{0, 1, -1, -1}, {1, 2, -1, -1}}};
    EXPECT_EQ(map_segments_valid(&three), 0);
    three.count = -1;
    EXPECT_EQ(map_segments_valid(&three), 0);
    EXPECT_EQ(map_segments_valid(NULL), 0);
}

TEST(MapSegments, SetTileSegmentsEditsOneTileAndNotTheIsoMap) {
    ChunkBox box;
    const ISO_SEGMENT two[2] = {{0, 2, 1, 1}, {2, 4, -1, 3}};
    // Tile (31, 31) is index 31 + 32 * 31 = 1023, the last one, so a wrong stride or a swapped x
    // and y would show elsewhere.
    ASSERT_EQ(map_set_tile_segments(box.c, 31, 31, two, 2), 1);
    EXPECT_EQ(box->segments[1023].count, 2);
    EXPECT_EQ(box->segments[1023].spans[1].side_terrain, 3);
    EXPECT_EQ(box->heightmap[1023], 4);

    const ISO_SEGMENT high = {10, 40, -1, -1};
    // Tile (0, 1) is index 32, the first of the second row.
    ASSERT_EQ(map_set_tile_segments(box.c, 0, 1, &high, 1), 1);
    EXPECT_EQ(box->heightmap[32], 40); /* no max_height here */
    EXPECT_EQ(box->segments[32].spans[1].top_terrain, -1);

    const ISO_SEGMENT flat = {3, 3, -1, -1};
    // A refused edit returns 0 before anything is changed, so the tile keeps the span with its top
    // at 40.
    EXPECT_EQ(map_set_tile_segments(box.c, 0, 1, &flat, 1), 0);
    EXPECT_EQ(box->segments[32].spans[0].top, 40); /* left as it was */
    EXPECT_EQ(map_set_tile_segments(box.c, 32, 0, &high, 1), 0);
    EXPECT_EQ(map_set_tile_segments(box.c, 0, 32, &high, 1), 0);
    // The array holds two spans, so the count must be refused before the spans are looked at.
    EXPECT_EQ(map_set_tile_segments(box.c, 0, 0, two, 3), 0);
    EXPECT_EQ(map_set_tile_segments(box.c, 0, 0, NULL, 1), 0);
    EXPECT_EQ(map_set_tile_segments(NULL, 0, 0, two, 1), 0);

    // A null list is allowed when the count is 0, and clears the tile: no spans, height 0, and
    // terrains back to -1 instead of those of the old spans.
    ASSERT_EQ(map_set_tile_segments(box.c, 31, 31, NULL, 0), 1);
    EXPECT_EQ(box->segments[1023].count, 0);
    EXPECT_EQ(box->segments[1023].spans[0].top_terrain, -1);
    EXPECT_EQ(box->heightmap[1023], 0);
    // Only the chunk's own layers are edited. An ISO_MAP is neither made nor brought up to date
    // here.
    EXPECT_EQ(box->iso, nullptr);
}

TEST(MapSegments, RebuildHeightmapFollowsTheLastSpan) {
    ChunkBox box;
    box->segments[0] = {1, {{0, 5, -1, -1}, {0, 0, -1, -1}}};
    box->segments[1] = {2, {{0, 5, -1, -1}, {6, 30, -1, -1}}};
    // With a count of 0 or below the spans are not looked at, so the old top of 9 must not appear
    // and the height is 0.
    box->segments[2] = {0, {{0, 9, -1, -1}, {0, 0, -1, -1}}};
    box->segments[3] = {-1, {{0, 9, -1, -1}, {0, 0, -1, -1}}};
    // A wrong height in each tile shows that the function writes all of them and does not only
    // raise or fill in some.
    for (int i = 0; i < 4; ++i) box->heightmap[i] = 99;
    map_rebuild_heightmap(box.c);
    EXPECT_EQ(box->heightmap[0], 5);
    EXPECT_EQ(box->heightmap[1], 30);
    EXPECT_EQ(box->heightmap[2], 0);
    EXPECT_EQ(box->heightmap[3], 0);
    EXPECT_EQ(box->heightmap[4], 0);
    // A null chunk must simply be ignored.
    map_rebuild_heightmap(NULL);
}

TEST(MapTileFlags, SafeAndDarkFromTheTileByteOrTheChunk) {
    ChunkBox box;
    memset(box->tile_safe, MAP_TILE_INHERIT, sizeof box->tile_safe);
    memset(box->tile_dark, MAP_TILE_INHERIT, sizeof box->tile_dark);
    box->safe = 7; /* any stored value is answered as it is */
    box->dark_place = 0;
    // The index 1 + 32 * 2 = 65 is tile (1, 2). Its 0 must win over the chunk's 7, so 0 means "no"
    // and not "unset".
    box->tile_safe[1 + 32 * 2] = 0;
    box->tile_safe[3] = 1;
    box->tile_dark[3] = 1;
    box->tile_dark[40] = 1; /* tile (8, 1) */
    box->tile_safe[40] = 1;
    box->tile_safe[5] = 2;  /* neither 0 nor 1: inherit */
    struct Case {
        unsigned x;
        int y;
        int safe, dark;
    };
    // The outside cases must be refused by x and y, not by the index. With x = ~0u and y = 1 the
    // unsigned sum x + 32 wraps round to 31, a valid index of another tile, which would answer 7
    // instead of 0.
    const Case cases[] = {
        {0, 0, 7, 0}, {1, 2, 0, 0}, {3, 0, 1, 1}, {8, 1, 1, 1}, {5, 0, 7, 0},
        {40, 0, 0, 0}, /* outside the chunk, though index 40 is tile (8, 1) */
        {0, -1, 0, 0}, {0, 32, 0, 0}, {32, 0, 0, 0}, {~0u, 1, 0, 0}, {31, 31, 7, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(map_tile_is_safe(box.c, c.x, c.y), c.safe) << c.x << "," << c.y;
        EXPECT_EQ(map_tile_is_dark(box.c, c.x, c.y), c.dark) << c.x << "," << c.y;
    }
    // Tile (0, 0) inherits, so a change of the chunk's value shows at once without touching the
    // tile.
    box->dark_place = 1;
    EXPECT_EQ(map_tile_is_dark(box.c, 0, 0), 1);
    EXPECT_EQ(map_tile_is_safe(NULL, 0, 0), 0);
    EXPECT_EQ(map_tile_is_dark(NULL, 0, 0), 0);
}

TEST(MapFloors, QueriesOnSpansAndHeights) {
    const ISO_TILE_SEGMENTS none = {0, {{0, 0, -1, -1}, {0, 0, -1, -1}}};
    const ISO_TILE_SEGMENTS one03 = {1, {{0, 3, -1, -1}, {0, 0, -1, -1}}};
    const ISO_TILE_SEGMENTS two24 = {2, {{0, 2, -1, -1}, {2, 4, -1, -1}}};
    const ISO_TILE_SEGMENTS low_high = {2, {{0, 1, -1, -1}, {2, 5, -1, -1}}};
    const ISO_TILE_SEGMENTS roomy = {2, {{0, 1, -1, -1}, {3, 5, -1, -1}}};
    const ISO_TILE_SEGMENTS negative = {1, {{-5, -2, -1, -1}, {0, 0, -1, -1}}};
    // Only two spans exist, so a count of 9 must be held to 2 while searching.
    const ISO_TILE_SEGMENTS corrupt = {9, {{0, 2, -1, -1}, {2, 4, -1, -1}}};
    struct Case {
        const char *name;
        const ISO_TILE_SEGMENTS *seg;
        // z is the height asked about; near is the index of the span stood on, or -1; nearest and
        // below are the heights given by the two floor queries; blocked says whether the tile is
        // closed at that height.
        float z;
        int near;
        float nearest, below;
        int blocked;
    };
    // Between the tops 2 and 4, z = 3.0 is a tie and goes to the lower one; 3.5 is nearer to 4 but
    // half a level off, so no span is near, while 3.6 is close enough. Standing at 1, a span
    // starting at 2 leaves one level of headroom and blocks, and one starting at 3 leaves two and
    // does not. For the negative top, the floor below is 0, not -2.
    const Case cases[] = {
        {"null", NULL, 1.0f, -1, 0.0f, 0.0f, 0},
        {"flat", &none, 1.0f, -1, 0.0f, 0.0f, 0},
        {"one span, top far above", &one03, 1.0f, -1, 3.0f, 0.0f, 1},
        {"one span, just below its top", &one03, 2.0f, -1, 3.0f, 0.0f, 0},
        {"one span, on top", &one03, 3.0f, 0, 3.0f, 3.0f, 0},
        {"one span, within 0.1 below", &one03, 2.95f, 0, 3.0f, 3.0f, 0},
        {"tie between 2 and 4, standing on 2 under the second span", &two24, 3.0f, -1, 2.0f, 2.0f, 1},
        {"nearer 4, half a level off", &two24, 3.5f, -1, 4.0f, 2.0f, 0},
        {"near 4", &two24, 3.6f, 1, 4.0f, 2.0f, 0},
        {"on the lower top", &two24, 2.0f, 0, 2.0f, 2.0f, 1},
        {"too little headroom", &low_high, 1.0f, 0, 1.0f, 1.0f, 1},
        {"headroom of 2", &roomy, 1.0f, 0, 1.0f, 1.0f, 0},
        {"negative top", &negative, -2.0f, 0, -2.0f, 0.0f, 0},
        {"count beyond the record", &corrupt, 4.0f, 1, 4.0f, 4.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map_segment_near(c.seg, c.z), c.near);
        // Exact comparison is fine, because the results are whole-number tops or 0, with no
        // rounding in them.
        EXPECT_EQ(map_nearest_floor(c.seg, c.z), c.nearest);
        EXPECT_EQ(map_floor_below(c.seg, c.z), c.below);
        EXPECT_EQ(map_tile_blocked_at(c.seg, c.z), c.blocked);
    }
}

}  // namespace
