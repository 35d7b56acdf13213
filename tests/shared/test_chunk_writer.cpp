/*
 * Builds chunks in memory, writes them as JSON text, loads that text back through the map loader
 * and compares dumps of the two records. write_text makes the text, MapDir supplies the folder and
 * map meta for loading, and apply_format_limits changes the source record to what a round trip
 * leaves of it. That last step has to come after writing, because it alters the chunk it is given.
 * Further tests search the text for exact fragments or set counts that are far too large before
 * writing.
 */
#include "chunk_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "k_log.h"
#include "k_map_dump.h"
#include "k_test_support.h"

namespace {

using ktest::ChunkBox;

// The parameter is the deleter's own copy of the pointer, so passing its address to _free_kstr
// leaves the pointer inside the unique_ptr untouched.
struct KstrFree {
    void operator()(K_STR *s) const { _free_kstr(&s); }
};
using Text = std::unique_ptr<K_STR, KstrFree>;

// Gives an empty string when the writer returns null, which lets a caller tell a refusal from real
// text. The recorded length must equal strlen, so a NUL byte inside the text would fail here.
std::string write_text(const Chunk &c) {
    Text t(map_chunk_to_json(&c));
    if (!t) return "";
    EXPECT_EQ(t->written, strlen(t->data));
    return std::string(t->data, t->written);
}

/* A map directory to load written chunks from. */
struct MapDir {
    ktest::TempDir tmp;
    MapMeta meta{};
    // The 20 by 20 grid starts at -10 on both axes and so spans -10 to 9, which takes in the
    // hand-made chunk at (2,-3).
    explicit MapDir(int max_height = 16) {
        snprintf(meta.id, sizeof meta.id, "w");
        meta.chunk_grid_w = 20;
        meta.chunk_grid_h = 20;
        meta.origin_cx = -10;
        meta.origin_cy = -10;
        meta.max_height = max_height;
        meta.ground_count = 4;
    }
    // The file name is the two coordinates joined by an underscore: put(2, -3, text) writes
    // 2_-3.json, and load(2, -3, ...) reads it again.
    std::string put(int cx, int cy, const std::string &text) const {
        const std::string path = tmp.file(std::to_string(cx) + "_" + std::to_string(cy) + ".json");
        ktest::write_file(path, text);
        return path;
    }
    int load(int cx, int cy, Chunk *out) const { return map_load_chunk(tmp.path().c_str(), &meta, cx, cy, out); }
};

/* What a round trip cannot keep, applied to the chunk that was written. */
void apply_format_limits(Chunk &c) {
    for (int i = 0; i < c.travel_point_count; ++i) {
        TravelPoint &t = c.travel_points[i];
        if (t.exit_facing < 0 || t.exit_facing > 7) t.exit_facing = FACING_S;
        if (t.arrive_facing < 0 || t.arrive_facing > 7) t.arrive_facing = FACING_S;
    }
    // The hand-made spawn point has facing 9, outside 0 to 7. It is written as "s" and loaded as
    // FACING_S, so the expected record must hold that too.
    for (int i = 0; i < c.spawn_point_count; ++i)
        if (c.spawn_points[i].facing < 0 || c.spawn_points[i].facing > 7) c.spawn_points[i].facing = FACING_S;
    for (int i = 0; i < c.map_object_count; ++i) {
        MapObject &m = c.map_objects[i];
        // An empty direction is written as null, and the loader turns that into "s".
        if (!m.iso_dir[0]) snprintf(m.iso_dir, sizeof m.iso_dir, "s");
        /* The loader cuts a door's or chest's sprite path at "_closed" or "_open" to its base; a
           base that holds "_open" itself is cut once more when read again. */
        if (m.type == MAP_OBJECT_DOOR || m.type == MAP_OBJECT_CHEST) {
            // "_closed" is looked for first and wins even when "_open" stands earlier:
            // "objects/door_open_closed" becomes "objects/door_open". Only a path without
            // "_closed" is cut at "_open".
            char *cut = strstr(m.sprite_path, "_closed");
            if (!cut) cut = strstr(m.sprite_path, "_open");
            if (cut) *cut = '\0';
        }
        // The direction and path steps above apply to chests too, so this exit must stay below
        // them. Other object types lose their gold, level, timer and loot: the small chunk's door
        // has gold_min 5 and comes back with 0.
        if (m.type == MAP_OBJECT_CHEST) continue;
        m.gold_min = m.gold_max = m.respawn_timer_sec = m.required_level = m.chest_state = 0;
        m.loot_count = 0;
        memset(m.loot, 0, sizeof m.loot);
    }
    // Emitters without a definition id are squeezed out in place. kept never passes i, so no
    // emitter is overwritten before it has been looked at.
    int kept = 0;
    for (int i = 0; i < c.emitter_count; ++i)
        if (c.emitters[i].def_id[0]) c.emitters[kept++] = c.emitters[i];
    c.emitter_count = kept;
}

TEST(ChunkWriter, GeneratedChunksLoadWriteAndLoadToTheSameRecord_PythonJsonChecksTheShape) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    int round_trips = 0;
    for (int seed : {11, 12}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ktest::TempDir gen;
        const std::string cmd = "python3 '" + ktest::test_dir() + "/shared/data/gen_chunks.py' '" + gen.path() +
                                "' " + std::to_string(seed) + " 24";
        ASSERT_EQ(ktest::run_command(cmd), 0) << cmd;
        const std::string src = gen.file("map");
        MapMeta meta{};
        ASSERT_EQ(map_load_meta(src.c_str(), &meta), 1);
        MapDir out;
        out.meta = meta;
        std::istringstream expected(ktest::read_file(gen.file("expected.txt")));
        std::vector<std::string> written;
        // Only the "chunk x y" headers of expected.txt matter here. They name the chunks to try,
        // and lines of another form are passed over.
        for (std::string header; std::getline(expected, header);) {
            int cx = 0, cy = 0;
            if (sscanf(header.c_str(), "chunk %d %d", &cx, &cy) != 2) continue;
            SCOPED_TRACE(header);
            ChunkBox first;
            // A chunk the loader turns down is skipped without a failure. The count after the loop
            // therefore has to show that more than 20 chunks, over both seeds, made the whole
            // trip.
            if (!map_load_chunk(src.c_str(), &meta, cx, cy, first.c)) continue;
            const std::string text = write_text(*first.c);
            ASSERT_FALSE(text.empty());
            written.push_back(out.put(cx, cy, text));
            ChunkBox second;
            ASSERT_EQ(out.load(cx, cy, second.c), 1) << text.substr(0, 200);
            // Adjusting the source any earlier would feed the writer tidied values and hide how it
            // treats odd facings, empty directions and unnamed emitters.
            apply_format_limits(*first.c);
            EXPECT_EQ(ktest::first_difference(ktest::dump_chunk(*second.c), ktest::dump_chunk(*first.c)), "");
            ++round_trips;
        }
        std::string files, report;
        // Each path is quoted and added to one command line, so a single run of the script checks
        // all files written for this seed.
        for (const std::string &p : written) files += " '" + p + "'";
        EXPECT_EQ(ktest::run_command("python3 '" + ktest::test_dir() + "/shared/data/check_chunk_json.py'" + files,
                                     &report),
                  0)
            << report;
    }
    EXPECT_GT(round_trips, 20);
}

/* A chunk by hand with one of each entry and the values that show the format's rules. */
void fill_small_chunk(Chunk &c) {
    c.cx = 2;
    c.cy = -3;
    c.revision = 9;
    c.format_version = MAP_CHUNK_FORMAT_VERSION;
    c.slope_threshold = 2;
    // An inherited tile shows as -1 in the text. A byte fill with -1 sets all bits, so it gives -1
    // in a signed element of whatever width.
    memset(c.tile_safe, MAP_TILE_INHERIT, sizeof c.tile_safe);
    memset(c.tile_dark, 0, sizeof c.tile_dark);
    c.tile_safe[5] = 1;
    // 200 does not fit a signed byte, so the text holds 200 - 256 = -56. The loaded value must be
    // 200 again.
    c.tile_dark[6] = 200;
    const ISO_SEGMENT spans[2] = {{0, 2, 1, -1}, {4, 6, -1, 2}};
    // Only this one tile gets spans. The expected fragment has an empty list on each side of it,
    // which shows that the neighbours stay untouched.
    ASSERT_EQ(map_set_tile_segments(&c, 3, 1, spans, 2), 1);
    c.travel_point_count = 0;
    c.spawn_point_count = 1;
    snprintf(c.spawn_points[0].id, sizeof c.spawn_points[0].id, "sp");
    snprintf(c.spawn_points[0].type, sizeof c.spawn_points[0].type, "enemy");
    snprintf(c.spawn_points[0].entity_id, sizeof c.spawn_points[0].entity_id, "wolf");
    c.spawn_points[0].facing = 9;
    c.static_object_count = 1;
    snprintf(c.static_objects[0].object_id, sizeof c.static_objects[0].object_id, "tree");
    c.static_objects[0].frame = 3; /* run-time state: not written */
    c.map_object_count = 2;
    MapObject &door = c.map_objects[0];
    snprintf(door.id, sizeof door.id, "door");
    door.type = MAP_OBJECT_DOOR;
    // Gold and loot on a door must not reach the text, which is why "coin" is among the strings
    // that have to be absent.
    door.gold_min = 5;
    door.loot_count = 1;
    snprintf(door.loot[0].item_id, sizeof door.loot[0].item_id, "coin");
    MapObject &chest = c.map_objects[1];
    snprintf(chest.id, sizeof chest.id, "chest");
    chest.type = MAP_OBJECT_CHEST;
    snprintf(chest.sprite_path, sizeof chest.sprite_path, "objects/chest");
    snprintf(chest.iso_dir, sizeof chest.iso_dir, "e");
    chest.gold_min = 1;
    chest.gold_max = 4;
    c.emitter_count = 2;
    snprintf(c.emitters[0].def_id, sizeof c.emitters[0].def_id, "fire");
    c.emitters[0].scale = 1.5;
    c.emitters[0].active = 1;
    c.emitters[1].scale = 1.0; /* no definition id: dropped on loading */
}

TEST(ChunkWriter, SmallChunkShowsTheFormatsRules) {
    ChunkBox c;
    fill_small_chunk(*c.c);
    const std::string text = write_text(*c.c);
    // rfind with position 0 can match only at the very start, so this fixes the order of the
    // leading keys.
    ASSERT_EQ(text.rfind(R"({"magic":"KCHK","format_version":2,"revision":9,"cx":2,"cy":-3,"ground":[0,0)", 0), 0u)
        << text.substr(0, 120);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const char *const present[] = {
        R"("travel_points":[])",
        R"("patrol":null)",
        R"("facing":"s")",
        R"("iso_dir":null,"interactive":false,"loot_table":null})",
        R"("music_override":null,"chunk_name":null,"slope_enabled":0,"slope_threshold":2)",
        R"({"id":"door","type":0,"tile_x":0,"tile_y":0,"is_open":0,"lock_item_id":null,"unlocked":0,"target_map":null,"target_cx":0,"target_cy":0,"target_tile_x":0,"target_tile_y":0,"target_z":0})",
        R"("target_z":0,"sprite_path":"objects/chest","iso_dir":"e","gold_min":1,"gold_max":4,"respawn_timer_sec":0,"required_level":0,"chest_state":0})",
        R"("tile_safe":[-1,-1,-1,-1,-1,1,-1)",
        R"("tile_dark":[0,0,0,0,0,0,-56,0)",
        R"([],[[0,2,1,-1],[4,6,-1,2]],[])",
        R"({"def_id":"fire","tile_x":0,"tile_y":0,"offset_z":0,"rotation":0,"scale":1.5,"active":true})",
    };
    for (const char *want : present) EXPECT_NE(text.find(want), std::string::npos) << want;
    // The door's sprite path is empty, and its key must then be left out, not written with an
    // empty string.
    for (const char *absent : {"frame", "coin", R"("sprite_path":"")"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;

    MapDir dir;
    dir.put(2, -3, text);
    ChunkBox back;
    ASSERT_EQ(dir.load(2, -3, back.c), 1);
    EXPECT_EQ(back->tile_safe[0], MAP_TILE_INHERIT);
    EXPECT_EQ(back->tile_safe[5], 1);
    EXPECT_EQ(back->tile_dark[6], 200);
    EXPECT_EQ(back->spawn_points[0].facing, FACING_S);
    EXPECT_EQ(back->spawn_points[0].patrol_count, 0);
    EXPECT_EQ(back->map_objects[0].gold_min, 0);
    EXPECT_EQ(back->map_objects[0].loot_count, 0);
    EXPECT_STREQ(back->map_objects[0].iso_dir, "s");
    EXPECT_EQ(back->map_objects[1].gold_max, 4);
    EXPECT_EQ(back->emitter_count, 1);
    EXPECT_EQ(back->static_objects[0].frame, 0);
    apply_format_limits(*c.c);
    EXPECT_EQ(ktest::first_difference(ktest::dump_chunk(*back.c), ktest::dump_chunk(*c.c)), "");
}

TEST(ChunkWriter, EmitterDoublesComeBackBitForBit) {
    // The text is the shortest that reads back to the same double: 0.1 + 0.2 needs 17 digits,
    // while -568.63646955718309 is already exact with 16. NaN and infinity have no JSON number, so
    // they become null and load as 0.
    const struct {
        double v;
        const char *text;
        double back;
    } cases[] = {{0.1 + 0.2, "0.30000000000000004", 0.1 + 0.2}, {-568.63646955718309, "-568.6364695571831",
                 -568.63646955718309}, {-0.0, "-0", -0.0}, {1.5e300, "1.5e+300", 1.5e300}, {2.0, "2", 2.0},
                 {NAN, "null", 0.0}, {-INFINITY, "null", 0.0}};
    for (const auto &c : cases) {
        ChunkBox chunk;
        fill_small_chunk(*chunk.c);
        chunk->emitters[0].offset_z = c.v;
        const std::string text = write_text(*chunk.c);
        // The closing comma keeps a short number from matching the start of a longer one, as "2"
        // would match "2.5".
        EXPECT_NE(text.find(std::string("\"offset_z\":") + c.text + ","), std::string::npos) << c.text;
        MapDir dir;
        dir.put(2, -3, text);
        ChunkBox back;
        ASSERT_EQ(dir.load(2, -3, back.c), 1);
        // Comparing bytes tells -0.0 from 0.0, which == treats as equal.
        EXPECT_EQ(memcmp(&back->emitters[0].offset_z, &c.back, sizeof(double)), 0) << c.text;
    }
}

TEST(ChunkWriter, ChestLootIsWrittenInOrder) {
    ChunkBox c;
    fill_small_chunk(*c.c);
    MapObject &chest = c->map_objects[1];
    chest.loot_count = 2;
    // Sorting by name or by rising weight would put bread first, so finding gem in front shows
    // that the list order is kept.
    chest.loot[0] = LootEntry{"gem", 3, 1, 2};
    chest.loot[1] = LootEntry{"bread", 1, 2, 5};
    const std::string text = write_text(*c.c);
    EXPECT_NE(text.find(R"("chest_state":0,"loot_table":[{"item_id":"gem","weight":3,"min_qty":1,"max_qty":2},{"item_id":"bread","weight":1,"min_qty":2,"max_qty":5}]})"),
              std::string::npos);
}

TEST(ChunkWriter, CorruptCountsAreHeldToTheirLists) {
    ChunkBox c;
    fill_small_chunk(*c.c);
    // These counts exceed what the lists hold. The writer must stop at each list's end and still
    // give text: 100000 static objects come out as exactly MAP_STATIC_OBJECTS_MAX entries.
    c->static_object_count = 100000;
    c->segments[0].count = 7;
    c->spawn_points[0].patrol_count = 1 << 30;
    c->map_objects[1].loot_count = 99;
    const std::string text = write_text(*c.c);
    ASSERT_FALSE(text.empty());
    size_t n = 0;
    for (size_t at = text.find("\"object_id\""); at != std::string::npos; at = text.find("\"object_id\"", at + 1)) ++n;
    EXPECT_EQ(n, static_cast<size_t>(MAP_STATIC_OBJECTS_MAX));
}

TEST(ChunkWriter, NullChunkIsRefused) {
    ktest::LogCapture log;
    EXPECT_EQ(map_chunk_to_json(NULL), nullptr);
    // The match stops just before the line number, so the writer's source can move without
    // breaking this test.
    EXPECT_TRUE(log.contains("if( !(chunk) ) assert at line ")) << log.text();
}

TEST(ChunkWriter, EverySpawnPointIsLoggedAsSaved) {
    ChunkBox c;
    fill_small_chunk(*c.c);
    // The capture must be open, at debug level, before the writer runs, because the spawn line is
    // logged during writing.
    ktest::LogCapture log(LOG_DEBUG);
    ASSERT_FALSE(write_text(*c.c).empty());
    EXPECT_TRUE(log.contains("Spawn point saved: entity_id=wolf type=enemy at (0,0)")) << log.text();
}

}  // namespace
