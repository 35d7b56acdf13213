/*
 * Checks saving an isometric map to a binary file, loading it back and turning it into a path grid
 * for A*. The tests fill maps in memory or put file bytes together by hand, run one operation and
 * compare fields, bytes, return values and captured log messages. Two tests take a Python script
 * as a second implementation: it writes the same file or floods the same map, and the results must
 * match. Maps and grids sit in owning pointers, so an ASSERT that leaves a test early still frees
 * them.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <climits>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "k_iso_map_file.h"
#include "k_iso_test_util.h"
#include "k_plant_test_util.h"
#include "k_test_support.h"

using kiso_test::MapPtr;

namespace {

// unique_ptr skips its deleter for a null pointer, so an export that was refused needs no check
// here.
struct GridDeleter {
    void operator()(ASTAR_GRID *g) const { astar_grid_free(g); }
};
using GridPtr = std::unique_ptr<ASTAR_GRID, GridDeleter>;

// Shifts an unsigned copy, so the lowest byte comes first on any host and a negative value keeps
// its two's complement bits: 258 gives 02 01 00 00 and -1 gives four FF bytes.
std::string le32(int v) {
    const uint32_t u = (uint32_t)v;
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)((u >> (8 * i)) & 0xFF);
    return s;
}

// The 20 header bytes: magic, width, height, number of terrains, maximum height. Nothing is
// checked, so a test can claim sizes that no data follows.
std::string header(int w, int h, int nt, int mh) { return "ISOM" + le32(w) + le32(h) + le32(nt) + le32(mh); }

/* A map whose three arrays are filled from one formula per array. */
MapPtr patterned_map(int w, int h) {
    MapPtr map(iso_map_new(w, h, 5, 9));
    // The periods 5, 10 and 3 differ, so arrays swapped in the file would not compare equal: tile
    // 3 gets terrain 3, height 1 and ability 1. The values stay within the 5 terrains and the
    // maximum height 9 given above.
    for (int i = 0; i < w * h; i++) {
        map->terrain[i] = i % 5;
        map->heightmap[i] = (i * 7) % 10;
        map->ability[i] = 1 + i % 3;
    }
    return map;
}

// The single quotes keep a directory with spaces in one shell word. Callers append a subcommand,
// write or flood, and its arguments.
std::string ref_script() { return ktest::python3() + " '" + ktest::test_dir() + "/src/data/iso_map_ref.py'"; }

std::string join(const int *v, int n) {
    std::ostringstream s;
    // The blank goes before each number but the first, so the text has no trailing blank and can
    // be compared directly with a line the script prints.
    for (int i = 0; i < n; i++) s << (i ? " " : "") << v[i];
    return s.str();
}

}  // namespace

TEST(IsoMapSave, TwoByThreeMapIs92BytesAndLoadsBackEqual) {
    ktest::TempDir dir;
    MapPtr map = patterned_map(2, 3);
    // The segment and the overlay value are set to show that a save leaves them out: after the
    // load the overlay is 0 and segments is null.
    ISO_SEGMENT span = {2, 4, -1, -1};
    ASSERT_EQ(iso_map_set_segments(map.get(), 1, 1, &span, 1), 1);
    map->overlay[3] = 7;
    ASSERT_EQ(iso_map_save(map.get(), dir.file("m.isom").c_str()), 1);
    // 4 bytes of magic, 16 of header ints and 3 arrays of 6 ints with 4 bytes each: 4 + 16 + 72 =
    // 92.
    EXPECT_EQ(ktest::read_file(dir.file("m.isom")).size(), 92u);

    MapPtr back(iso_map_load(dir.file("m.isom").c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 2);
    EXPECT_EQ(back->height, 3);
    EXPECT_EQ(back->num_terrains, 5);
    EXPECT_EQ(back->max_height, 9);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(back->terrain[i], map->terrain[i]) << i;
        EXPECT_EQ(back->heightmap[i], map->heightmap[i]) << i;
        EXPECT_EQ(back->ability[i], map->ability[i]) << i;
        EXPECT_EQ(back->overlay[i], 0) << i;
    }
    EXPECT_EQ(back->segments, nullptr);
    // half_w is not among the four header ints, so its value cannot come from the file.
    EXPECT_FLOAT_EQ(back->half_w, 32.0f);
}

TEST(IsoMapSave, BytesEqualAFileWrittenByPythonStruct) {
    ktest::TempDir dir;
    const int w = 7, h = 5;
    MapPtr map(iso_map_new(w, h, 3, 100));
    // The seed is fixed, but the standard leaves the distribution's mapping open, so the numbers
    // may differ between libraries. The test does not depend on them, as both writers get the same
    // map.
    std::mt19937 rng(45);
    std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
    for (int i = 0; i < w * h; i++) {
        map->terrain[i] = i % 3;
        map->heightmap[i] = any(rng); /* negative values and both int limits show the byte order */
        map->ability[i] = any(rng);
    }
    // Random draws cannot be relied on to hit the limits, so they are placed by hand, after the
    // loop that would overwrite them.
    map->heightmap[0] = INT_MIN;
    map->heightmap[1] = INT_MAX;
    map->ability[2] = -1;
    ASSERT_EQ(iso_map_save(map.get(), dir.file("ours").c_str()), 1);

    const std::string input = std::to_string(w) + " " + std::to_string(h) + " 3 100\n" +
                              join(map->terrain, w * h) + "\n" + join(map->heightmap, w * h) + "\n" +
                              join(map->ability, w * h) + "\n";
    ASSERT_EQ(ktest::run_command_with_input(ref_script() + " write '" + dir.file("python") + "'", input), 0);
    // cmp returns 0 only if both files agree in every byte and in length, so padding or an extra
    // field would show as well.
    EXPECT_EQ(ktest::run_command("cmp '" + dir.file("ours") + "' '" + dir.file("python") + "'"), 0);
}

TEST(IsoMapSave, FailedOpenWriteOrCloseIsReportedAsFailure) {
    ktest::LogCapture log(LOG_ERR);
    MapPtr small = patterned_map(2, 3);
    EXPECT_EQ(iso_map_save(small.get(), "/nonexistent-dir/m.isom"), 0);
    EXPECT_TRUE(log.contains("iso_map_save: could not open /nonexistent-dir/m.isom for writing"));

    /* The file size limit stands for a full disk: a small map fails when the stream is flushed at
       its close, a large one already while its arrays are written; the map saved before stays. */
    ktest::TempDir dir;
    const std::string path = dir.file("m.isom");
    ASSERT_EQ(iso_map_save(small.get(), path.c_str()), 1);
    const std::string before = ktest::read_file(path);
    MapPtr large = patterned_map(100, 100);
    for (const ISO_MAP *map : {small.get(), large.get()}) {
        // The limit and the ignored signal hold for a whole process, and a lowered hard limit
        // cannot be raised again without privilege. Each save therefore runs in a child that hands
        // back a status.
        const int status = ktest::run_in_child([&] {
            // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored,
            // the write fails with an error that the save can report.
            signal(SIGXFSZ, SIG_IGN);
            // The small map needs 92 bytes, so a limit of 64 stops it. The large one needs 20 + 3
            // * 10000 * 4 = 120020 and runs into 8192 early.
            const rlimit limit{map == small.get() ? 64u : 8192u, 8192};
            // Status 2 keeps a limit that could not be set apart from a save with the wrong
            // result, which gives 1.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
            if (map == small.get()) return iso_map_save(map, path.c_str()) == 0 ? 0 : 1; /* no room for a log */
            ktest::LogCapture failed(LOG_ERR);
            return iso_map_save(map, path.c_str()) == 0 && failed.contains("iso_map_save: could not write " + path) ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << (map == small.get() ? "small" : "large");
        EXPECT_EQ(ktest::read_file(path), before);
    }
    // ls -A lists dot files too, so even a hidden temporary file left by a failed save would break
    // the comparison.
    EXPECT_EQ(ktest::run_command("test \"$(ls -A '" + dir.path() + "')\" = m.isom"), 0) << "nothing beside it";
}

TEST(IsoMapSave, NeverWritesThroughAPlantedLink) {
    MapPtr map = patterned_map(5, 4);
    ktest::expect_save_ignores_planted_links([&](const std::string &path) { return iso_map_save(map.get(), path.c_str()) == 1; });
}

TEST(IsoMapSave, NullArgumentsAreRefused) {
    ktest::LogCapture log;
    MapPtr map = patterned_map(1, 1);
    // One argument is null and the other valid in each save, so the two check names looked for
    // below belong to one call each.
    EXPECT_EQ(iso_map_save(nullptr, "x"), 0);
    EXPECT_EQ(iso_map_save(map.get(), nullptr), 0);
    EXPECT_TRUE(kiso_test::logged_check(log, "map"));
    EXPECT_TRUE(kiso_test::logged_check(log, "filename"));
    EXPECT_EQ(iso_map_load(nullptr), nullptr);
    EXPECT_EQ(iso_map_to_astar_grid(nullptr, 1, 0, 0), nullptr);
}

TEST(IsoMapLoad, MalformedFilesAreRefusedWithTheirMessage) {
    // Three arrays of four ints take 48 bytes. With every byte 1, each int reads 0x01010101 in
    // either byte order, so these cases test the length and not the order.
    const std::string body48(48, '\x01');
    struct Case {
        const char *what;
        std::string bytes;
        const char *message; /* nullptr: loads */
    };
    // The two huge headers claim arrays far beyond the 20 bytes present. 30000 x 30000 tiles would
    // need 10.8 GB, and INT_MAX x INT_MAX tiles at 12 bytes exceed even 64 bits, so the size must
    // not wrap round to something that seems to fit.
    const Case cases[] = {
        {"empty file", "", "iso_map_load: invalid file format"},
        {"three bytes of magic", "ISO", "iso_map_load: invalid file format"},
        {"other magic", "ISOX" + std::string(64, '\0'), "iso_map_load: invalid file format"},
        {"magic alone", "ISOM", "iso_map_load: truncated header"},
        {"three header ints", "ISOM" + le32(2) + le32(2) + le32(1), "iso_map_load: truncated header"},
        {"2x2 with 40 array bytes", header(2, 2, 1, 3) + std::string(40, '\0'), "iso_map_load: truncated data"},
        {"2x2 with 47 array bytes", header(2, 2, 1, 3) + std::string(47, '\0'), "iso_map_load: truncated data"},
        {"20 bytes claiming 30000x30000", header(30000, 30000, 1, 3), "iso_map_load: truncated data"},
        {"20 bytes claiming INT_MAX x INT_MAX", header(INT_MAX, INT_MAX, 1, 3), "iso_map_load: truncated data"},
        {"2x2 exact", header(2, 2, 1, 3) + body48, nullptr},
        {"2x2 with bytes after the arrays", header(2, 2, 1, 3) + body48 + "trailing", nullptr},
    };
    ktest::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ktest::write_file(dir.file("m"), c.bytes);
        // A new capture for each case keeps an earlier message from satisfying a later one.
        ktest::LogCapture log(LOG_ERR);
        MapPtr map(iso_map_load(dir.file("m").c_str()));
        if (c.message) {
            EXPECT_FALSE(map);
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        } else {
            ASSERT_TRUE(map);
            EXPECT_EQ(map->terrain[3], 0x01010101);
            EXPECT_EQ(map->ability[0], 0x01010101);
            EXPECT_EQ(log.text(), "");
        }
    }
}

TEST(IsoMapLoad, HeadersTheMapModelRefusesGiveOnlyItsOwnMessage) {
    struct Case {
        int w, h, nt;
        const char *check;
    };
    // The last case has exactly the 48 array bytes of a 2x2 map, so its length cannot be the
    // reason for the refusal.
    const Case cases[] = {{0, 2, 1, "width > 0"}, {2, -1, 1, "height > 0"}, {2, 2, 0, "num_terrains > 0"}};
    ktest::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.check);
        ktest::write_file(dir.file("m"), header(c.w, c.h, c.nt, 1) + std::string(48, '\0'));
        ktest::LogCapture log;
        EXPECT_EQ(iso_map_load(dir.file("m").c_str()), nullptr);
        EXPECT_TRUE(kiso_test::logged_check(log, c.check)) << log.text();
        // A refusal is logged once: the failed check names the bad value, and the loader adds no
        // line under its own prefix.
        EXPECT_FALSE(log.contains("iso_map_load:")) << log.text();
    }
}

TEST(IsoMapLoad, MissingFileIsReported) {
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(iso_map_load("/nonexistent-dir/m.isom"), nullptr);
    EXPECT_TRUE(log.contains("iso_map_load: could not open /nonexistent-dir/m.isom for reading"));
}

/* A pipe cannot be measured first: the short array is found by the reads, and the map made for it
   is freed again (the sanitizer build would report a leak). */
TEST(IsoMapLoad, ShortArrayFromAPipeFreesTheMap) {
    ktest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    // The pipe must exist before the thread starts, since fopen with "wb" would otherwise create a
    // regular file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening one end of a pipe waits for the other, so the writer needs its own thread.
    std::thread writer([&] {
        FILE *f = fopen(fifo.c_str(), "wb");
        if (!f) return;
        // Of the 48 array bytes 40 are sent: two arrays of 16 are complete and the third stops
        // after 8.
        const std::string bytes = header(2, 2, 1, 3) + std::string(40, '\0');
        fwrite(bytes.data(), 1, bytes.size(), f);
        // Closing gives the reader its end of file. With the pipe left open, the load would wait
        // for more bytes.
        fclose(f);
    });
    ktest::LogCapture log(LOG_ERR);
    // EXPECT and not ASSERT: leaving the test before the join would destroy a joinable thread,
    // which terminates the program.
    EXPECT_EQ(iso_map_load(fifo.c_str()), nullptr);
    writer.join();
    EXPECT_TRUE(log.contains("iso_map_load: truncated data")) << log.text();
}

/* ------------------------------------------------------------------------------------------ */
/* Path-grid export */

TEST(IsoMapExport, CostFollowsHeightAndStartOnBlockedTileLeavesAllBlocked) {
    MapPtr map(iso_map_new(3, 2, 1, 9));
    for (int i = 0; i < 6; i++) map->heightmap[i] = i;
    map->heightmap[4] = 4;
    // Ability 3 blocks the start tile, so the flood has nowhere to begin. Step -1 sets no height
    // limit, so height plays no part.
    map->ability[0] = 3;
    GridPtr grid(iso_map_to_astar_grid(map.get(), -1, 0, 0));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->width, 3);
    EXPECT_EQ(grid->height, 2);
    EXPECT_EQ(grid->depth, 1);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            EXPECT_EQ(astar_grid_get_walkable(grid.get(), x, y, 0), 0) << x << "," << y;
            // The cost is 1000 plus 100 per unit of height, for blocked tiles too: (2,1) is index
            // 5 with height 5 and costs 1500.
            EXPECT_EQ(astar_grid_get_cost(grid.get(), x, y, 0), map->heightmap[x + 3 * y] * 100 + 1000);
        }
    EXPECT_EQ(astar_grid_get_cost(grid.get(), 1, 1, 0), 1400);
}

TEST(IsoMapExport, StepLimitAndStartPositionAsATable) {
    struct Case {
        const char *what;
        std::vector<int> heights; /* one row */
        std::vector<int> ability;
        // -1 lifts the step limit and 0 keeps the flood on equal heights. INT_MIN and INT_MAX lie
        // 4294967295 apart, more than a step of INT_MAX allows; a 32-bit difference would wrap to
        // -1 and pass.
        int max_step, sx, sy;
        const char *walkable;
    };
    // The limit holds between neighbours and not from the start: at step 2 the height 3 is reached
    // from 1, though it lies 3 above the start. Abilities 1 and 2 let the flood pass while 0 and 3
    // stop it, so in the row 1 0 3 2 the last tile stays blocked because no reached tile touches
    // it.
    const Case cases[] = {
        {"0 1 3 at step 1", {0, 1, 3}, {1, 1, 1}, 1, 0, 0, "110"},
        {"0 1 3 at step 2", {0, 1, 3}, {1, 1, 1}, 2, 0, 0, "111"},
        {"any step", {0, 50, -50}, {1, 1, 1}, -1, 0, 0, "111"},
        {"step 0 on a plateau", {2, 2, 3}, {1, 2, 1}, 0, 1, 0, "110"},
        {"ability 0 and 3 cut the row", {0, 0, 0, 0}, {1, 0, 3, 2}, -1, 0, 0, "1000"},
        {"start outside", {0, 0}, {1, 1}, -1, 2, 0, "00"},
        {"start at a negative row", {0, 0}, {1, 1}, -1, 0, -1, "00"},
        /* Heights from a file may sit at the int limits: the step is measured in 64 bits. */
        {"int limits apart", {INT_MIN, INT_MAX}, {1, 1}, INT_MAX, 0, 0, "10"},
        {"int limit one step", {INT_MAX - 1, INT_MAX}, {1, 1}, 1, 0, 0, "11"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int w = (int)c.heights.size();
        MapPtr map(iso_map_new(w, 1, 1, 0));
        for (int i = 0; i < w; i++) {
            map->heightmap[i] = c.heights[i];
            map->ability[i] = c.ability[i];
        }
        GridPtr grid(iso_map_to_astar_grid(map.get(), c.max_step, c.sx, c.sy));
        ASSERT_TRUE(grid);
        std::string got;
        for (int i = 0; i < w; i++) got += astar_grid_get_walkable(grid.get(), i, 0, 0) ? '1' : '0';
        EXPECT_EQ(got, c.walkable);
    }
    MapPtr extreme(iso_map_new(2, 1, 1, 0));
    extreme->heightmap[0] = INT_MAX;
    extreme->heightmap[1] = INT_MIN;
    GridPtr grid(iso_map_to_astar_grid(extreme.get(), -1, 0, 0));
    // 2147483647 * 100 + 1000 is 214748365700, far outside int, so the cost stops at the nearest
    // limit and does not wrap. The negative height does the same at the other end.
    EXPECT_EQ(astar_grid_get_cost(grid.get(), 0, 0, 0), INT_MAX);
    EXPECT_EQ(astar_grid_get_cost(grid.get(), 1, 0, 0), INT_MIN);
}

TEST(IsoMapExport, DiagonalStepsIgnoreTheTilesBeside) {
    /* Only the corners (0,0) and (1,1) are walkable: the flood crosses diagonally. */
    MapPtr map(iso_map_new(2, 2, 1, 0));
    // Indices 1 and 2 are the tiles (1,0) and (0,1), the two that share an edge with both corners.
    map->ability[1] = map->ability[2] = 0;
    GridPtr grid(iso_map_to_astar_grid(map.get(), -1, 0, 0));
    EXPECT_EQ(astar_grid_get_walkable(grid.get(), 1, 1, 0), 1);
    EXPECT_EQ(astar_grid_get_walkable(grid.get(), 1, 0, 0), 0);
}

TEST(IsoMapExport, EqualsAPythonFloodOnRandomMaps) {
    ktest::TempDir dir;
    std::mt19937 rng(4545);
    for (int round = 0; round < 12; round++) {
        std::uniform_int_distribution<int> size(1, 40);
        const int w = size(rng), h = size(rng);
        MapPtr map(iso_map_new(w, h, 2, 6));
        // Weights 2, 6, 3 and 1 give ability 1 or 2 to about nine tiles in twelve, enough for
        // floods to spread and still meet obstacles.
        std::discrete_distribution<int> ability({2, 6, 3, 1}); /* 0 .. 3, mostly walkable */
        std::uniform_int_distribution<int> height(0, 6);
        for (int i = 0; i < w * h; i++) {
            map->heightmap[i] = height(rng);
            map->ability[i] = ability(rng);
        }
        const int step = std::uniform_int_distribution<int>(-1, 3)(rng);
        const int sx = std::uniform_int_distribution<int>(0, w - 1)(rng);
        const int sy = std::uniform_int_distribution<int>(0, h - 1)(rng);
        // The start gets ability 1 in even rounds and 2 in odd ones. A blocked start would leave
        // the whole grid blocked and compare little.
        map->ability[sx + sy * w] = 1 + round % 2;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " step " + std::to_string(step));
        // The script reads the saved file while the grid is made from the map in memory, so a
        // wrong save would show here as a difference too.
        ASSERT_EQ(iso_map_save(map.get(), dir.file("r").c_str()), 1);

        std::vector<std::string> lines;
        ASSERT_TRUE(ktest::command_lines(ref_script() + " flood '" + dir.file("r") + "' " + std::to_string(step) +
                                             " " + std::to_string(sx) + " " + std::to_string(sy),
                                         &lines));
        // The first line holds the flags as 0 and 1 without blanks, the second the costs. The
        // count is asserted because both are indexed below.
        ASSERT_EQ(lines.size(), 2u);
        GridPtr grid(iso_map_to_astar_grid(map.get(), step, sx, sy));
        ASSERT_TRUE(grid);
        std::string walk;
        for (int i = 0; i < w * h; i++) walk += grid->walkable[i] ? '1' : '0';
        EXPECT_EQ(walk, lines[0]);
        EXPECT_EQ(join(grid->cost, w * h), lines[1]);
    }
}

TEST(IsoMapExport, ExportedGridCarriesAStarPathsOverTheFlood) {
    /* A wall of ability 0 with one gap: the path found on the exported grid goes through it. */
    MapPtr map(iso_map_new(5, 5, 1, 0));
    // Column 2 is open in row 4 alone. A step changes x by at most 1, so each way from column 0 to
    // column 4 must use the tile (2,4).
    for (int y = 0; y < 5; y++) map->ability[2 + 5 * y] = y == 4 ? 1 : 0;
    GridPtr grid(iso_map_to_astar_grid(map.get(), 0, 0, 0));
    ASTAR_PATH *path = astar_find_path(grid.get(), 0, 0, 0, 4, 0, 0, 0, ASTAR_HEURISTIC_MANHATTAN);
    ASSERT_NE(path, nullptr);
    bool through_gap = false;
    for (int i = 0; i < path->count; i++) through_gap |= path->cells[i].x == 2 && path->cells[i].y == 4;
    EXPECT_TRUE(through_gap);
    // The path is a raw pointer that nothing else frees. The check above is an EXPECT, so a
    // failure there still reaches this line.
    astar_path_free(path);
}
