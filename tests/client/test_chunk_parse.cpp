/*
 * Checks how a chunk's JSON text becomes a Chunk record, and that the result agrees with the
 * shared map loader. The first tests alter one sound document in a callback and look at the
 * returned chunk or the captured log. The later ones run generated chunks through the loader and
 * the chunk writer, then read the written files with both the parser and the loader and compare
 * text dumps. Those files sit on a fixed grid of coordinates, so the loops that write, compare and
 * dump must cover the same range. The locale test does its comparison in a forked child and gets
 * the verdict through the exit status.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <locale.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "chunk_writer.h"
#include "k_map_dump.h"
#include "k_test_support.h"
#include "map_renderer_test_util.h"

using rtest::chunk_text;
using rtest::set_cell;

namespace {

// Deleter for a parsed chunk. The isometric map hangs off the chunk by a pointer, so it has to go
// first; once the chunk's memory is freed that pointer can't be read any more. A refused chunk is
// a null pointer, which passes through harmlessly.
struct ChunkFree {
    void operator()(Chunk *c) const {
        if (!c) return;
        if (c->iso) iso_map_free(&c->iso);
        free(c);
    }
};
using ChunkPtr = std::unique_ptr<Chunk, ChunkFree>;

// The height limit of 8 is deliberately below the span top of 20 used further down, so a parser
// that clamped heights to the meta would be noticed.
MapMeta four_tilesets() {
    MapMeta m = rtest::wide_meta();
    m.max_height = 8;
    return m;
}

// Wraps the raw result at once, so a chunk is freed even when an assertion leaves the test early.
// Null means the parser refused the text.
ChunkPtr parse(const std::string &text, const MapMeta &meta = four_tilesets()) {
    return ChunkPtr(parse_chunk_from_json(text.c_str(), &meta));
}

// Builds a JSON fragment to hang into a document. The node belongs to the caller until it is added
// to a tree; from then on deleting the tree deletes it, so one node must not be added twice.
cJSON *parsed(const char *json) { return cJSON_Parse(json); }

/* ------------------------------------------------------------------------------------------ */
/* Refusals */

TEST(ChunkParse, RefusalsLogOneReasonEach) {
    // The log text is matched as a substring. Where a row gives a full message it also pins the
    // numbers in it, such as the version found or the chunk's coordinates.
    struct Case {
        const char *what;
        std::string text;
        const char *log;
    };
    // Layers are held to their exact length: one element too few in ground and one too many in
    // tile_dark both refuse the chunk. A missing format_version is reported as 0, the same way as
    // a wrong one. A segments cell may hold at most two spans, and a span two to four numbers, so
    // three spans, one number and five numbers are the nearest failing inputs.
    const Case cases[] = {
        {"not JSON", "{\"magic\": ", "parse_chunk_from_json: JSON parse error"},
        {"another magic", chunk_text(0, 0, [](cJSON *d) { cJSON_ReplaceItemInObject(d, "magic", cJSON_CreateString("KCHX")); }),
         "parse_chunk_from_json: invalid magic"},
        {"magic not a string", chunk_text(0, 0, [](cJSON *d) { cJSON_ReplaceItemInObject(d, "magic", cJSON_CreateNumber(1)); }),
         "parse_chunk_from_json: invalid magic"},
        {"not an object", "[1, 2]", "parse_chunk_from_json: invalid magic"},
        {"format 3", chunk_text(0, 0, [](cJSON *d) { cJSON_ReplaceItemInObject(d, "format_version", cJSON_CreateNumber(3)); }),
         "parse_chunk_from_json: format_version 3 (expected 2)"},
        {"no format", chunk_text(0, 0, [](cJSON *d) { cJSON_DeleteItemFromObject(d, "format_version"); }),
         "parse_chunk_from_json: format_version 0 (expected 2)"},
        {"ground of 1023", chunk_text(5, -6, [](cJSON *d) { cJSON_DeleteItemFromArray(cJSON_GetObjectItem(d, "ground"), 0); }),
         "parse_chunk_from_json: layer parse error for chunk (5,-6)"},
        {"three spans", chunk_text(1, 1, [](cJSON *d) { set_cell(d, "segments", 9, parsed("[[0,2],[3,5],[6,8]]")); }),
         "parse_chunk_from_json: layer parse error for chunk (1,1)"},
        {"a span of one number", chunk_text(1, 1, [](cJSON *d) { set_cell(d, "segments", 9, parsed("[[4]]")); }),
         "layer parse error"},
        {"a span of five numbers", chunk_text(1, 1, [](cJSON *d) { set_cell(d, "segments", 9, parsed("[[1,2,3,4,5]]")); }),
         "layer parse error"},
        {"no music", chunk_text(2, 2, [](cJSON *d) { cJSON_DeleteItemFromObject(d, "music"); }), "layer parse error"},
        {"collision an object", chunk_text(2, 2, [](cJSON *d) { cJSON_ReplaceItemInObject(d, "collision", cJSON_CreateObject()); }),
         "layer parse error"},
        {"no tile_safe", chunk_text(2, 2, [](cJSON *d) { cJSON_DeleteItemFromObject(d, "tile_safe"); }), "layer parse error"},
        {"tile_dark of 1025", chunk_text(2, 2, [](cJSON *d) { cJSON_AddItemToArray(cJSON_GetObjectItem(d, "tile_dark"), cJSON_CreateNumber(1)); }),
         "layer parse error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture per case keeps the lines of an earlier refusal out of the count below.
        ktest::LogCapture log;
        EXPECT_EQ(parse(c.text), nullptr);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        // Counts the lines that name the parser. Exactly one means a refusal is reported once,
        // without follow-up errors from later stages.
        int errors = 0;
        for (const std::string &line : log.lines())
            if (line.find("parse_chunk_from_json") != std::string::npos) ++errors;
        EXPECT_EQ(errors, 1) << log.text();
    }
}

// The chunk is refused because ground lost an element, yet the spawn point and the emitter still
// leave their log lines. Returning at the first broken layer would lose those messages and fail
// here.
TEST(ChunkParse, ListsAfterABrokenLayerAreStillRead) {
    const std::string text = chunk_text(0, 0, [](cJSON *d) {
        cJSON_DeleteItemFromArray(cJSON_GetObjectItem(d, "ground"), 0);
        cJSON_AddItemToObject(d, "spawn_points", parsed(R"([{"id":"sp","type":"npc","entity_id":"elder"}])"));
        cJSON_AddItemToObject(d, "emitters", parsed(R"([{"def_id":"smoke","tile_x":3}])"));
    });
    ktest::LogCapture log;
    EXPECT_EQ(parse(text), nullptr);
    EXPECT_TRUE(log.contains("Spawn point loaded: entity_id=elder")) << log.text();
    EXPECT_TRUE(log.contains("Emitter loaded: def_id=smoke")) << log.text();
}

/* ------------------------------------------------------------------------------------------ */
/* What is read */

TEST(ChunkParse, SpansAreTakenAsGivenAndMakeTheHeights) {
    // One cell per odd shape: a span without its last number, a plain number instead of a list, a
    // top below its bottom, two spans in one cell, and a string where a terrain number belongs.
    const std::string text = chunk_text(0, 0, [](cJSON *d) {
        set_cell(d, "segments", 1, parsed("[[0,2,7]]"));
        set_cell(d, "segments", 2, cJSON_CreateNumber(5));
        set_cell(d, "segments", 3, parsed("[[4,2]]"));
        set_cell(d, "segments", 4, parsed("[[0,1],[3,20,1,2]]"));
        set_cell(d, "segments", 5, parsed("[[1,2,\"x\",3]]"));
    });
    ChunkPtr c = parse(text);
    ASSERT_NE(c, nullptr);
    struct Want {
        int tile, count, height;
        ISO_SEGMENT first;
    };
    // A span reads as bottom, top, top terrain, side terrain, and absent terrains become -1. Tile
    // 1, [0,2,7], gives {0, 2, 7, -1}. Tile 2 is no list, so it has no spans and height 0. Tile 3
    // keeps its top of 2 under a bottom of 4. Tile 4 takes the highest top, 20, from its second
    // span. In tile 5 the string reads as 0, not as an absent terrain.
    const Want wants[] = {{1, 1, 2, {0, 2, 7, -1}}, {2, 0, 0, {0, 0, -1, -1}}, {3, 1, 2, {4, 2, -1, -1}},
                          {4, 2, 20, {0, 1, -1, -1}}, {5, 1, 2, {1, 2, 0, 3}}};
    for (const Want &w : wants) {
        SCOPED_TRACE(w.tile);
        const ISO_TILE_SEGMENTS &s = c->segments[w.tile];
        EXPECT_EQ(s.count, w.count);
        EXPECT_EQ(c->heightmap[w.tile], w.height); /* no limit of max_height 8 */
        EXPECT_EQ(s.spans[0].bottom, w.first.bottom);
        EXPECT_EQ(s.spans[0].top, w.first.top);
        EXPECT_EQ(s.spans[0].top_terrain, w.first.top_terrain);
        EXPECT_EQ(s.spans[0].side_terrain, w.first.side_terrain);
    }
    // The second span was [3,20,1,2], so its fourth number must arrive as the side terrain.
    EXPECT_EQ(c->segments[4].spans[1].side_terrain, 2);
    ASSERT_NE(c->iso, nullptr);
    // Tile 4 of the flat arrays is column 4 of row 0 in the map.
    EXPECT_EQ(iso_map_get_height(c->iso, 4, 0), 20);
    /* A span the engine refuses leaves a plain column of its height. */
    EXPECT_EQ(iso_map_get_height(c->iso, 3, 0), 2);
}

TEST(ChunkParse, ScalarsListsAndTheirDefaults) {
    // Each edit leaves the document acceptable but puts a missing, mistyped or out-of-range value
    // somewhere, so the expectations below show the default or conversion for that field.
    const std::string text = chunk_text(0, 0, [](cJSON *d) {
        cJSON_DeleteItemFromObject(d, "cx");
        // The fraction is cut towards zero: -7.9 becomes -7, where rounding down would give -8.
        cJSON_ReplaceItemInObject(d, "cy", cJSON_CreateNumber(-7.9));
        cJSON_AddNumberToObject(d, "slope_enabled", 5);
        cJSON_AddStringToObject(d, "music_override", "musics/boss.ogg");
        // Eighty characters go into a field that keeps 63, so the name is cut instead of the chunk
        // being refused.
        cJSON_AddStringToObject(d, "chunk_name", std::string(80, 'n').c_str());
        cJSON_AddNumberToObject(d, "safe", 1);
        set_cell(d, "ground", 0, cJSON_CreateNumber(70));
        set_cell(d, "ground", 1, cJSON_CreateNumber(-3));
        // Collision keeps the low byte: 258 - 256 = 2. The string in the next cell counts as 0.
        set_cell(d, "collision", 0, cJSON_CreateNumber(258));
        set_cell(d, "collision", 1, cJSON_CreateString("x"));
        set_cell(d, "tile_safe", 0, cJSON_CreateNumber(1));
        // A JSON true is not a number, so this cell reads 255, while the number 1 before it is
        // kept.
        set_cell(d, "tile_safe", 1, cJSON_CreateTrue());
        // Only a real JSON false switches bidirectional off; the number 0 leaves it at 1. A facing
        // that isn't recognised, here "up", becomes south.
        cJSON_AddItemToObject(d, "travel_points", parsed(R"([{"tile_x":2,"bidirectional":0,"exit_facing":"nw"},
                                                            {"bidirectional":false,"arrive_facing":"up"}])"));
        // Here the default is the other way round: interactive needs a real JSON true, and the
        // number 1 leaves it at 0.
        cJSON_AddItemToObject(d, "static_objects", parsed(R"([{"object_id":"tree","interactive":1},
                                                             {"object_id":"rock","interactive":true,"iso_dir":"ne"}])"));
        // Quantities are repaired, not refused: 0 to 0 becomes 1 to 1, and 5 to 2 becomes 5 to 5
        // because the maximum is raised to the minimum. An entry without a weight gets 1.
        cJSON_AddItemToObject(d, "map_objects", parsed(R"([{"type":0,"sprite_path":"objects/doors/oak_closed"},
             {"type":4,"sprite_path":"objects/chest_open","loot_table":[{"item_id":"gold","min_qty":0,"max_qty":0},
              {"item_id":"gem","min_qty":5,"max_qty":2},{"item_id":"bone"}]}])"));
        // Four entries go in and two come out, since a missing or an empty def_id drops the
        // emitter. The fire emitter therefore ends up at index 0. Its active of 0 is not a JSON
        // false, so it stays on, and its string scale falls back to 1.0.
        cJSON_AddItemToObject(d, "emitters", parsed(R"([{"tile_x":1},{"def_id":""},{"def_id":"fire","active":0,"scale":"x"},
                                                       {"def_id":"smoke","active":false,"offset_z":1.25}])"));
    });
    ChunkPtr c = parse(text);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cx, 0);
    EXPECT_EQ(c->cy, -7);
    EXPECT_EQ(c->revision, 1);
    EXPECT_EQ(c->slope_enabled, 1);
    EXPECT_EQ(c->slope_threshold, 2);
    EXPECT_STREQ(c->music_override, "");
    EXPECT_EQ(strlen(c->chunk_name), 63u);
    EXPECT_EQ(c->safe, 1);
    // The chunk keeps the ground number as given, while the map's terrain is held within its
    // range: 70 becomes 3 there and -3 becomes 0.
    EXPECT_EQ(c->ground[0], 70);
    EXPECT_EQ(c->iso->terrain[0], 3);
    EXPECT_EQ(c->iso->terrain[1], 0);
    EXPECT_EQ(c->collision[0], 2);
    EXPECT_EQ(c->collision[1], 0);
    // The map's ability is one above the collision value in both cells: 2 gives 3 and 0 gives 1.
    EXPECT_EQ(c->iso->ability[0], 3);
    EXPECT_EQ(c->iso->ability[1], 1);
    EXPECT_EQ(c->tile_safe[0], 1);
    EXPECT_EQ(c->tile_safe[1], 255);
    EXPECT_EQ(c->tile_dark[5], 255);
    ASSERT_EQ(c->travel_point_count, 2);
    EXPECT_EQ(c->travel_points[0].bidirectional, 1);
    EXPECT_EQ(c->travel_points[0].exit_facing, FACING_NW);
    EXPECT_EQ(c->travel_points[0].width, 1);
    EXPECT_EQ(c->travel_points[1].bidirectional, 0);
    EXPECT_EQ(c->travel_points[1].arrive_facing, FACING_S);
    ASSERT_EQ(c->static_object_count, 2);
    EXPECT_EQ(c->static_objects[0].interactive, 0);
    EXPECT_EQ(c->static_objects[1].interactive, 1);
    EXPECT_STREQ(c->static_objects[1].iso_dir, "ne");
    ASSERT_EQ(c->map_object_count, 2);
    EXPECT_STREQ(c->map_objects[0].sprite_path, "objects/doors/oak_closed");
    EXPECT_STREQ(c->map_objects[0].iso_dir, "s");
    EXPECT_STREQ(c->map_objects[1].sprite_path, "objects/chest_open");
    ASSERT_EQ(c->map_objects[1].loot_count, 3);
    const LootEntry *loot = c->map_objects[1].loot;
    EXPECT_EQ(loot[0].min_qty, 1);
    EXPECT_EQ(loot[0].max_qty, 1);
    EXPECT_EQ(loot[1].min_qty, 5);
    EXPECT_EQ(loot[1].max_qty, 5);
    EXPECT_EQ(loot[2].weight, 1);
    ASSERT_EQ(c->emitter_count, 2);
    EXPECT_STREQ(c->emitters[0].def_id, "fire");
    EXPECT_EQ(c->emitters[0].active, 1);
    EXPECT_EQ(c->emitters[0].scale, 1.0);
    EXPECT_EQ(c->emitters[1].active, 0);
    EXPECT_EQ(c->emitters[1].offset_z, 1.25);
    EXPECT_EQ(c->loaded, 1);
    EXPECT_FLOAT_EQ(c->iso->height_shade, 0.15f);
    EXPECT_FLOAT_EQ(c->iso->half_w, 33.0f);
}

TEST(ChunkParse, SurplusEntriesAreDroppedInSilence) {
    // Each list gets one entry more than it can keep, and every map object gets nine loot entries
    // for eight places. The chunk must still load, hold exactly the limits, and log nothing.
    const std::string text = chunk_text(0, 0, [](cJSON *d) {
        struct List {
            const char *key;
            int count;
            const char *entry;
        } lists[] = {{"travel_points", 33, "{}"}, {"spawn_points", 65, "{}"}, {"static_objects", 385, "{}"},
                     {"map_objects", 65, R"({"loot_table":[{},{},{},{},{},{},{},{},{}]})"}, {"emitters", 257, R"({"def_id":"e"})"}};
        for (const List &l : lists) {
            cJSON *a = cJSON_AddArrayToObject(d, l.key);
            // The entry is parsed anew each time because a cJSON node can be a member of one list
            // only.
            for (int i = 0; i < l.count; ++i) cJSON_AddItemToArray(a, parsed(l.entry));
        }
    });
    ktest::LogCapture log(4);
    ChunkPtr c = parse(text);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->travel_point_count, 32);
    EXPECT_EQ(c->spawn_point_count, 64);
    EXPECT_EQ(c->static_object_count, 384);
    EXPECT_EQ(c->map_object_count, 64);
    EXPECT_EQ(c->map_objects[0].loot_count, 8);
    EXPECT_EQ(c->emitter_count, 256);
    EXPECT_EQ(log.text(), "");
}

TEST(ChunkParse, MapTakesTheSmoothSwitchAndTheMetaProjection) {
    MapMeta meta = four_tilesets();
    meta.projection = MAP_PROJ_ISOMETRIC;
    meta.ground_count = 0;
    // The switch is a global of the renderer that the parser reads while it builds the map. It is
    // put back right after the call, before any assertion can leave the test, so other tests don't
    // inherit it.
    rdr.smooth_height = 1;
    ChunkPtr c = parse(chunk_text(0, 0, [](cJSON *d) { set_cell(d, "ground", 0, cJSON_CreateNumber(2)); }), meta);
    rdr.smooth_height = 0;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->iso->smooth_height, 1);
    // With no ground tilesets the map still has one terrain, and the ground value 2 is brought
    // down to its only index, 0.
    EXPECT_EQ(c->iso->num_terrains, 1);
    EXPECT_EQ(c->iso->terrain[0], 0);
    // The isometric projection derives the half height from the half width: 33 * tan(30 degrees)
    // is about 19.05.
    EXPECT_NEAR(c->iso->half_h, 33.0f * tanf(30.0f * 3.14159265f / 180.0f), 1e-3);
}

/* ------------------------------------------------------------------------------------------ */
/* Against the shared loader, on files of the chunk writer */

/* The loader's record brought to what the parser documents as its own: no music override,
   unclamped heights, door and chest sprite paths as given, the slope switch as a flag. */
void as_the_parser_reads(Chunk &loaded, const Chunk &parsed_chunk) {
    loaded.music_override[0] = '\0';
    loaded.slope_enabled = loaded.slope_enabled != 0 ? 1 : 0; /* a flag here, the number there */
    // Heights are copied over, which takes them out of the dump comparison. The caller has to
    // compare them before this runs.
    for (int i = 0; i < MAP_CHUNK_TILES; ++i) loaded.heightmap[i] = parsed_chunk.heightmap[i];
    for (int i = 0; i < loaded.map_object_count; ++i)
        memcpy(loaded.map_objects[i].sprite_path, parsed_chunk.map_objects[i].sprite_path,
               sizeof loaded.map_objects[i].sprite_path);
}

/* Parses every chunk file of the writer in dir both ways; the number of chunks that differ
   (-1 when nothing could be compared). */
int differential(const std::string &dir, const MapMeta &meta, std::string *report) {
    // Walks the same grid as WrittenChunks, cx -4 to 5 and cy -3 to 4. A chunk outside it would be
    // skipped without a word.
    int compared = 0, differing = 0;
    for (int cy = -3; cy < 5; ++cy)
        for (int cx = -4; cx < 6; ++cx) {
            const std::string file = dir + "/" + std::to_string(cx) + "_" + std::to_string(cy) + ".json";
            if (access(file.c_str(), R_OK) != 0) continue;
            ktest::ChunkBox loaded;
            // The loader is the reference here, so a file it refuses is not counted as compared.
            if (!map_load_chunk(dir.c_str(), &meta, cx, cy, loaded.c)) continue;
            ChunkPtr parsed_chunk(parse_chunk_from_json(ktest::read_file(file).c_str(), &meta));
            ++compared;
            if (!parsed_chunk) {
                ++differing;
                *report += "not parsed: " + file + "\n";
                continue;
            }
            /* The loader holds heights to max_height; the parser takes the spans' tops. */
            for (int i = 0; i < MAP_CHUNK_TILES; ++i)
                if (std::min(parsed_chunk->heightmap[i], meta.max_height) != loaded->heightmap[i]) {
                    ++differing;
                    *report += "height " + std::to_string(i) + " of " + file + "\n";
                    break;
                }
            // Must follow the height check above, because it overwrites the loader's heights with
            // the parser's.
            as_the_parser_reads(*loaded.c, *parsed_chunk);
            const std::string diff =
                ktest::first_difference(ktest::dump_chunk(*parsed_chunk), ktest::dump_chunk(*loaded.c));
            if (!diff.empty()) {
                ++differing;
                *report += file + ": " + diff + "\n";
            }
        }
    // Without the -1 an empty directory would look like full agreement.
    return compared > 0 ? differing : -1;
}

/* Random chunks of the generator, loaded and written again by the chunk writer. */
struct WrittenChunks {
    // The first directory receives the generator's output, the second the rewritten chunks that
    // the tests read. Both belong to this object, so it has to outlive every use of dir.
    ktest::TempDir gen, out;
    MapMeta meta{};
    std::string dir;
    explicit WrittenChunks(int seed) {
        const std::string cmd = "python3 '" + ktest::test_dir() + "/shared/data/gen_chunks.py' '" + gen.path() + "' " +
                                std::to_string(seed) + " 24";
        if (ktest::run_command(cmd) != 0) return;
        const std::string src = gen.file("map");
        if (!map_load_meta(src.c_str(), &meta)) return;
        // Set only after the generator has run and the meta has loaded. An empty dir is therefore
        // the sign of failure that callers assert on, as a constructor has no result to return.
        dir = out.path();
        for (int cy = -3; cy < 5; ++cy)
            for (int cx = -4; cx < 6; ++cx) {
                ktest::ChunkBox c;
                if (!map_load_chunk(src.c_str(), &meta, cx, cy, c.c)) continue;
                K_STR *text = map_chunk_to_json(c.c);
                if (!text) continue;
                // File names must match the pattern that differential and parsed_dumps build, cx
                // before cy.
                ktest::write_file(dir + "/" + std::to_string(cx) + "_" + std::to_string(cy) + ".json",
                                  std::string(text->data, text->written));
                free_kstr(text);
            }
    }
};

TEST(ChunkParse, WriterFilesReadAsTheSharedLoaderReadsThem) {
    for (int seed : {3}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        WrittenChunks w(seed);
        ASSERT_FALSE(w.dir.empty());
        std::string report;
        EXPECT_EQ(differential(w.dir, w.meta, &report), 0) << report;
    }
}

/* The parser's dump of every chunk file in dir, by file name. The dumps are printed under the
   "C" locale whatever the process uses: only the parse is under test. */
std::map<std::string, std::string> parsed_dumps(const std::string &dir, const MapMeta &meta) {
    std::map<std::string, std::string> dumps;
    // Covers number formatting only, which is what turns a decimal point into a comma in a dump.
    const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    for (int cy = -3; cy < 5; ++cy)
        for (int cx = -4; cx < 6; ++cx) {
            const std::string file = dir + "/" + std::to_string(cx) + "_" + std::to_string(cy) + ".json";
            if (access(file.c_str(), R_OK) != 0) continue;
            ChunkPtr c(parse_chunk_from_json(ktest::read_file(file).c_str(), &meta));
            // The switch comes after the parse, so the parse has run under the process locale.
            // uselocale changes the calling thread alone.
            const locale_t before = uselocale(c_numbers);
            // A refusal is recorded as well, so a chunk refused under just one of the two locales
            // makes the maps differ.
            dumps[file] = c ? ktest::dump_chunk(*c) : "refused";
            // Restored before the next turn; otherwise each chunk after the first would be parsed
            // under "C" and the test would prove nothing.
            uselocale(before);
        }
    freelocale(c_numbers);
    return dumps;
}

/* In a child: glibc keeps the LOCPATH it reads. Exit 0 when, under a decimal-comma process
   locale, the differential held and every chunk read as it did under "C"; 77 when no such locale
   could be had. */
int differential_under_comma_locale(const std::string &locpath, const std::string &dir, const MapMeta &meta,
                                    const std::map<std::string, std::string> &c_locale) {
    // Has to be set before setlocale, which is the call that looks the locale up.
    if (!locpath.empty()) setenv("LOCPATH", locpath.c_str(), 1);
    if (!setlocale(LC_ALL, "de_DE.UTF-8") && !setlocale(LC_ALL, "de_DE.utf8")) return 77;
    // A locale can carry the right name without a decimal comma, so the separator itself is
    // checked.
    if (strcmp(localeconv()->decimal_point, ",") != 0) return 77;
    std::string report;
    const int differing = differential(dir, meta, &report);
    // The exit status carries only a number, so the details go to stderr from the child.
    if (differing != 0) fprintf(stderr, "%s", report.c_str());
    if (parsed_dumps(dir, meta) != c_locale) return 2;
    return differing == 0 ? 0 : 1;
}

TEST(ChunkParse, WriterFilesReadTheSameUnderAGermanLocale) {
    WrittenChunks w(6);
    ASSERT_FALSE(w.dir.empty());
    ktest::TempDir tmp;
    std::string locpath;
    // Only probes whether the system has the locale. If it doesn't, localedef compiles one into
    // the temporary directory, and the directory holding it becomes the LOCPATH.
    const locale_t installed = newlocale(LC_ALL_MASK, "de_DE.UTF-8", (locale_t)0);
    if (installed) freelocale(installed);
    if (!installed && ktest::have_program("localedef") &&
        ktest::run_command("localedef -i de_DE -f UTF-8 '" + tmp.file("de_DE.UTF-8") + "' >/dev/null 2>&1") == 0)
        locpath = tmp.path();
    // Empties the stdio buffers before the fork, so the child does not start with a copy of
    // pending output.
    fflush(nullptr);
    // Taken in the parent before any locale is set. The child inherits the finished map through
    // the fork and compares against it.
    const std::map<std::string, std::string> c_locale = parsed_dumps(w.dir, w.meta);
    ASSERT_FALSE(c_locale.empty());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running destructors or the rest of the test program, so its
    // copies of the temporary directories don't delete files the parent still owns.
    if (pid == 0) _exit(differential_under_comma_locale(locpath, w.dir, w.meta, c_locale));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no locale with a decimal comma available";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the loaders disagree, 2: numbers read differently than under \"C\"";
}

}  // namespace
