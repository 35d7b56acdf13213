/* The world's small rules: the first chunks round the spawn, the tile-interaction fields, and the
   world-loading overlay's states on a fake clock. Geometry is checked against a python3
   rendition. The client's game rules as tables: visibility, the PvP check (also over cached
   chunks with safe tiles), and the melee and ranged attack requests read back from a thread-less
   connection. The small program functions: the picking spans of cached tiles, the world buffer's
   release, the definition loader's two lines, the disconnect window's exit flag. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "entity_test_util.h"
#include "game_rules.h"
#include "game_test_util.h"
#include "inventory_ui.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_network.h"
#include "k_test_support.h"
#include "map_renderer_test_util.h"
#include "msg_types.h"
#include "sent_messages_util.h"
#include "server_messages.h"
#include "world_state.h"
#include "server_view.h"
#include "state/entity_manager.h"
#include "target_select.h"
#include "weapon.h"

namespace {

// Checks the client's small world and combat rules, mostly as tables whose rows are run in a loop
// and named when they fail. The geometry cases are written as lines of text, answered by a Python
// script and compared line by line. The overlay tests feed a hand-filled view and a time to each
// step, while the request tests run against the real entity table, weapon definitions and target
// selection, and the safe-zone tests add cached chunks to these. Much of this state is global, so
// the fixtures set it up before each test and reset it after.
std::vector<std::string> python_answers(const std::string &input) {
    std::vector<std::string> lines;
    std::istringstream in(ktest::run_python_script("client/data/world_rules_ref.py", "", input));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

MapMeta grid(int ox, int oy, int w, int h) {
    MapMeta m = {};
    m.origin_cx = ox, m.origin_cy = oy, m.chunk_grid_w = w, m.chunk_grid_h = h;
    return m;
}

// The expected count is the 3 by 3 block of chunks round the spawn, clipped to the grid. With
// origin (-3, -2) and size 5 by 5 the grid covers x -3 to 1 and y -2 to 2. A spawn in chunk (-3,
// 2) then keeps x -3 and -2 and y 1 and 2, which makes 4.
TEST(WorldRules, FirstChunksAtCornerEdgeAndInsideMatchPython) {
    struct Case {
        int ox, oy, w, h, cx, cy;
        size_t want;
    };
    const Case cases[] = {
        {0, 0, 2, 2, 0, 0, 4},    /* corner */
        {0, 0, 4, 4, 2, 0, 6},    /* top edge */
        {0, 0, 4, 4, 0, 2, 6},    /* left edge */
        {0, 0, 4, 4, 1, 1, 9},    /* inside */
        {-3, -2, 5, 5, -3, 2, 4}, /* negative origin, lower-left corner */
        {0, 0, 1, 1, 0, 0, 1},    /* a one-chunk map */
    };
    std::string input;
    for (const Case &c : cases)
        input += "chunks " + std::to_string(c.ox) + " " + std::to_string(c.oy) + " " + std::to_string(c.w) + " " +
                 std::to_string(c.h) + " " + std::to_string(c.cx) + " " + std::to_string(c.cy) + "\n";
    const std::vector<std::string> want = python_answers(input);
    // Stops the test if the script gave too few or too many lines, since the loop below indexes
    // the answers by case number.
    ASSERT_EQ(want.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const MapMeta m = grid(c.ox, c.oy, c.w, c.h);
        int out[WORLD_FIRST_CHUNKS_MAX][2];
        const int n = world_first_chunks(&m, c.cx, c.cy, out);
        EXPECT_EQ(static_cast<size_t>(n), c.want) << i;
        std::string got;
        // The pairs are joined in the order they were returned, so the comparison below checks the
        // order of the chunks as well as which ones they are.
        for (int k = 0; k < n; ++k) got += (k ? " " : "") + std::to_string(out[k][0]) + " " + std::to_string(out[k][1]);
        EXPECT_EQ(got, want[i]) << "case " << i;
    }
}

// Chunks are 32 tiles wide, and integer division in C++ truncates towards zero, which would put
// tile -1 in chunk 0. Flooring puts it in chunk -1. Likewise -33 belongs to chunk -2 as its tile
// 31, because -2 * 32 + 31 = -33.
TEST(WorldRules, TileInteractFieldsFloorLikePython) {
    const int tiles[][2] = {{-1, 5}, {70, 5}, {0, 0}, {31, 32}, {-32, -33}, {-33, 64}, {1023, -1024}};
    std::string input;
    for (const auto &t : tiles) input += "interact " + std::to_string(t[0]) + " " + std::to_string(t[1]) + "\n";
    const std::vector<std::string> want = python_answers(input);
    ASSERT_EQ(want.size(), std::size(tiles));
    for (size_t i = 0; i < std::size(tiles); ++i) {
        int f[4];
        tile_interact_fields(tiles[i][0], tiles[i][1], f);
        EXPECT_EQ(std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + " " +
                      std::to_string(f[3]),
                  want[i]);
    }
    // Repeats the first case with the numbers written out, so that these two fields do not rest on
    // the script's answer alone.
    int f[4];
    tile_interact_fields(-1, 5, f);
    EXPECT_EQ(f[0], -1);
    EXPECT_EQ(f[3], 5);
}

/* The overlay over a sequence of frames, each a view and a time. */
class Overlay : public ::testing::Test {
protected:
    // The clock must be fixed at 10.0 before loading_overlay_begin, because the deadlines in these
    // tests count from the overlay's start. The view then describes a spawn with four chunks in
    // its area, a quiet period of 500 ms and a time-out of 8 s. Each test changes only the fields
    // it is about.
    void SetUp() override {
        k_gui_set_clock([] { return 10.0; });
        test_game().world.world_change_count = 0;
        loading_overlay_begin("Entering world...", 1);
        view_ = OverlayView{};
        view_.has_local = 1;
        view_.area_total = 4;
        view_.settle_ms = 500;
        view_.timeout_sec = 8;
    }
    void TearDown() override { k_gui_set_clock(nullptr); }
    // The time of a step is passed in and does not come from the fixed clock, so a test can move
    // forward as it likes while the overlay's start stays at 10.
    int step(double now) { return loading_overlay_step(&test_game().overlay, &view_, now); }
    OverlayView view_;
};

// The quiet period starts at 10.3, when the last chunk is in. At 10.7 only 0.4 s have passed, and
// the change seen at 10.75 starts the wait again. At 11.0 it has lasted 0.25 s and at 11.3 it has
// lasted 0.55 s, which is over the 0.5 s needed.
TEST_F(Overlay, SettlesOnceTheInGridChunksAreLoadedAndQuiet) {
    EXPECT_EQ(step(10.1), OVERLAY_SHOWN) << "the player's chunk has not arrived";
    view_.chunk_loaded = 1;
    view_.area_loaded = 3;
    EXPECT_EQ(step(10.2), OVERLAY_SHOWN) << "one in-grid neighbour missing";
    view_.area_loaded = 4; /* all four of a corner spawn: not nine */
    EXPECT_EQ(step(10.3), OVERLAY_SHOWN) << "quiet starts now";
    EXPECT_EQ(step(10.7), OVERLAY_SHOWN);
    view_.world_changes = 1;
    EXPECT_EQ(step(10.75), OVERLAY_SHOWN) << "a change restarts the wait";
    EXPECT_EQ(step(11.0), OVERLAY_SHOWN);
    EXPECT_EQ(step(11.3), OVERLAY_READY);
    EXPECT_EQ(test_game().overlay.active, 0);
}

// All chunks are loaded from the first step on, so the two pending fetches are the only thing that
// keeps the overlay up. The limit is 10 + 8 = 18, not 11 + 8 = 19: the chunk's arrival does not
// restart it.
TEST_F(Overlay, FetchesInFlightHoldItUntilTheTimeOutCountedFromItsStart) {
    view_.chunk_loaded = 1;
    view_.area_loaded = 4;
    view_.fetch_pending = 2;
    EXPECT_EQ(step(11.0), OVERLAY_SHOWN);
    ktest::LogCapture log;
    EXPECT_EQ(step(17.9), OVERLAY_SHOWN);
    EXPECT_EQ(step(18.0), OVERLAY_READY) << "eight seconds after the overlay began";
    EXPECT_TRUE(log.contains("world ready: timed out after 8.0 s"));
    EXPECT_TRUE(log.contains("2 asset fetch(es) in flight"));
    // The 7.0 s run from the step at 11.0, the first to see the player's chunk, to the end at
    // 18.0. The time-out's 8.0 s run from the overlay's start at 10.
    EXPECT_TRUE(log.contains("world ready 7.0 s after the player's chunk arrived ('Entering world...')")) << log.text();
}

TEST_F(Overlay, AChunkThatNeverComesEndsAtTheOverlaysOwnDeadline) {
    ktest::LogCapture log;
    EXPECT_EQ(step(17.9), OVERLAY_SHOWN);
    EXPECT_EQ(step(18.0), OVERLAY_READY) << "begun at 10 s, eight seconds";
    EXPECT_TRUE(log.contains("timed out"));
    EXPECT_FALSE(log.contains("after the player's chunk arrived")) << "no chunk ever arrived";
}

// Starts with no overlay active, so a loaded chunk under the player gives OVERLAY_IDLE and a
// missing one starts the overlay from within the step. At 21.5 the chunk is seen for the first
// time and the overlay ends in that same step, with no 500 ms wait and none of the four area
// chunks counted as loaded.
TEST_F(Overlay, WalkingIntoAMissingChunkBeginsLoadingAreaWithoutSettle) {
    view_.chunk_loaded = 1;
    test_game().overlay.active = 0;
    EXPECT_EQ(step(20.0), OVERLAY_IDLE);
    view_.chunk_loaded = 0;
    EXPECT_EQ(step(21.0), OVERLAY_BEGUN);
    EXPECT_STREQ(test_game().overlay.text, "Loading area...");
    view_.area_loaded = 0; /* the neighbours are not waited for */
    view_.chunk_loaded = 1;
    EXPECT_EQ(step(21.5), OVERLAY_READY);
}

/* ------------------------------------------------------------------ rules */

ClientEntity entity(int eid, float x, float y, int kind = 0) {
    ClientEntity e = {};
    e.in_use = 1, e.eid = eid, e.x = x, e.y = y, e.kind = kind;
    return e;
}

// Writes the key at the index status_count and then raises the count, so repeated calls append:
// "burn" followed by "spell_invisibility" fills entries 0 and 1.
void give_status(ClientEntity &e, const char *key) {
    snprintf(e.status[e.status_count].key, sizeof e.status[0].key, "%s", key);
    ++e.status_count;
}

// Detection reaches 10 tiles on each axis separately, ends included. The offset (10, 3) is about
// 10.44 tiles away in a straight line and still counts, while 10.5 on either axis does not.
// Moderator invisibility is beyond detection even at distance 0, and only the entity itself is
// shown translucent.
TEST(Visibility, AsATable) {
    struct Case {
        const char *name;
        bool viewer, same, moderator_invisible, spell_invisible, detect;
        float dx, dy;
        int want;
    };
    const Case cases[] = {
        {"plain target", true, false, false, false, false, 1, 1, VISIBILITY_NORMAL},
        {"plain target, no viewer", false, false, false, false, false, 1, 1, VISIBILITY_NORMAL},
        {"moderator invisible, other viewer", true, false, true, false, true, 1, 1, VISIBILITY_HIDDEN},
        {"moderator invisible, detection does not help", true, false, true, true, true, 0, 0, VISIBILITY_HIDDEN},
        {"moderator invisible, no viewer", false, false, true, false, false, 0, 0, VISIBILITY_HIDDEN},
        {"moderator invisible, itself", true, true, true, false, false, 0, 0, VISIBILITY_TRANSLUCENT},
        {"spell invisible, no viewer", false, false, false, true, false, 0, 0, VISIBILITY_HIDDEN},
        {"spell invisible, itself", true, true, false, true, false, 0, 0, VISIBILITY_TRANSLUCENT},
        {"spell invisible, no detection", true, false, false, true, false, 1, 1, VISIBILITY_HIDDEN},
        {"detection at 10 and 3 tiles", true, false, false, true, true, 10, 3, VISIBILITY_TRANSLUCENT},
        {"detection at -3 and -10 tiles", true, false, false, true, true, -3, -10, VISIBILITY_TRANSLUCENT},
        {"detection at 10.5 tiles", true, false, false, true, true, 10.5f, 3, VISIBILITY_HIDDEN},
        {"detection at 0 and -10.5 tiles", true, false, false, true, true, 0, -10.5f, VISIBILITY_HIDDEN},
    };
    for (const Case &c : cases) {
        // Viewer and target are two separate objects even when they stand for the same entity. The
        // "itself" cases therefore pass only if the ids are compared, not the addresses.
        ClientEntity viewer = entity(c.same ? 5 : 4, 20, 20), target = entity(5, 20 + c.dx, 20 + c.dy);
        target.invisible = c.moderator_invisible ? 1 : 0;
        // An unrelated status comes first, so the invisibility has to be found by searching the
        // list and not by looking at its first entry.
        if (c.spell_invisible) give_status(target, "burn"), give_status(target, "spell_invisibility");
        if (c.detect) give_status(viewer, "spell_detect_invisibility");
        EXPECT_EQ(entity_visibility(c.viewer ? &viewer : nullptr, &target), c.want) << c.name;
    }
    EXPECT_EQ(entity_visibility(nullptr, nullptr), VISIBILITY_NORMAL);
}

/* A table of entities started afresh for each case, with the local player and a thread-less
   connection whose queued messages the test reads back. */
class Requests : public ::testing::Test {
protected:
    // Builds everything an attack request reads: an empty entity table, no selected target, an
    // empty inventory, two weapons and the local player at (10, 10). The distances in the tables
    // below are measured from that position.
    void SetUp() override {
        entity_manager_init();
        target_select_init();
        connection_ = netw_new(static_cast<size_t>(-1), static_cast<size_t>(-1));
        ASSERT_NE(connection_, nullptr);
        g_msg_seq = 0;
        inventory_ = {};
        ktest::write_file(dir_.file("sword.json"),
                          R"({"type":"weapon","id":"sword","display_name":"S","weapon_type":"sword","range":2.0})");
        ktest::write_file(dir_.file("bow.json"),
                          R"({"type":"weapon","id":"bow","display_name":"B","weapon_type":"bow","range":6.0})");
        // Both definitions must load, since the cases lean on their ranges: 2 tiles for the sword
        // and 6 for the bow.
        ASSERT_EQ(weapon_defs_load(dir_.path().c_str()), 2);
        entity_manager_register_local(kLocal, 10, 10, 0);
    }
    // The weapon table, the minimum PvP level and the local level are global and would carry over
    // into later tests. The load from a path without definitions is there to leave no weapons
    // behind.
    void TearDown() override {
        netw_free_record(&connection_);
        entity_manager_shutdown();
        weapon_defs_load("/nonexistent");
        g_server_view.pvp_min_level = 0;
        pvp_set_local_level(0);
    }
    void spawn(int eid, float x, float y, int kind) { ASSERT_NE(entitytest::spawn_at(eid, x, y, kind), nullptr); }
    /* The (type, target, flag) of each request sent since the last call. */
    std::vector<std::vector<int>> sent() {
        std::vector<std::vector<int>> out;
        for (const SentMessage &m : take_sent(connection_)) {
            // Keeps the type at index 0 and everything from index 2 on. Index 1 is the message's
            // sequence number, which would make the expected rows depend on how many messages went
            // before. A melee request thus reads as {MSG_MELEE_ATTACK, 3000, 1}.
            std::vector<int> v = {m.ints.at(0)};
            v.insert(v.end(), m.ints.begin() + 2, m.ints.end());
            out.push_back(v);
        }
        return out;
    }
    // Fills one bag slot directly. With a count of 0 the slot still holds an arrow item, so the
    // "no arrows" cases check that the count is read and not merely that such an item is present.
    void arrows(int count) {
        inventory_.bag.slots[3].type = ITEM_ARROW;
        snprintf(inventory_.bag.slots[3].id, sizeof inventory_.bag.slots[3].id, "arrow");
        inventory_.bag.slots[3].count = count;
    }
    static constexpr int kLocal = 7;
    ktest::TempDir dir_;
    NETWORK *connection_ = nullptr;
    InventoryUiState inventory_;
};

// The level rule refuses only when the local level is above 0 and below the minimum, and both ids
// belong to different, known players. Level 3 with a minimum of 5 is refused, level 5 is not, and
// level 0 passes even with a minimum of 50. No chunk is cached by this fixture, so the safe-zone
// rule does not come into these results.
TEST_F(Requests, PvpCheckAsATable) {
    spawn(8, 12, 10, 0);     /* another player */
    spawn(3000, 11, 10, 2);  /* an NPC */
    struct Case {
        const char *name;
        int attacker, target, local_level, min_level, want;
    };
    const Case cases[] = {
        {"two players, no level rule", kLocal, 8, 0, 5, PVP_OK},
        {"a local level of 0 never refuses", kLocal, 8, 0, 50, PVP_OK},
        {"level below the minimum", kLocal, 8, 3, 5, PVP_LEVEL_TOO_LOW},
        {"level at the minimum", kLocal, 8, 5, 5, PVP_OK},
        {"an NPC target whatever the level", kLocal, 3000, 3, 5, PVP_OK},
        {"the same id", kLocal, kLocal, 3, 5, PVP_OK},
        {"a negative id", -1, 8, 3, 5, PVP_OK},
        {"an unknown target", kLocal, 99, 3, 5, PVP_OK},
    };
    for (const Case &c : cases) {
        pvp_set_local_level(c.local_level);
        g_server_view.pvp_min_level = c.min_level;
        EXPECT_EQ(pvp_check(c.attacker, c.target), c.want) << c.name;
    }
    EXPECT_STREQ(pvp_deny_reason_text(PVP_SAFE_ZONE), "Safe zone");
    EXPECT_STREQ(pvp_deny_reason_text(PVP_TARGET_INVISIBLE), "Target invisible");
    // A code with no text of its own still gives a printable string, not a null pointer.
    EXPECT_STREQ(pvp_deny_reason_text(9), "?");
}

/* The requests' table over a cached world: chunk (0, 0) not safe but for its tile (10, 10) and
   the tiles its row of safe bytes names, chunk (1, 0) safe but for tile (5, 4), chunk (-1, 0)
   safe, chunk (0, 1) not cached. */
class SafeZones : public Requests {
protected:
    // The renderer's cache is global, so it is emptied and shut down before it is initialised
    // again. Chunks can be inserted only after that, and the tests then see just the three cached
    // here.
    void SetUp() override {
        Requests::SetUp();
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        map_renderer_init();
        cache(0, 0, 0, {{10, 10, 1}});
        cache(1, 0, 1, {{5, 4, 0}});
        cache(-1, 0, 1, {});
    }
    void TearDown() override {
        map_renderer_clear_chunks();
        map_renderer_shutdown();
        Requests::TearDown();
    }
    struct Tile {
        int x, y, safe;
    };
    // Goes through the real JSON parser, so the tests also cover how the safe fields are read. The
    // chunk's flag is the default for its tiles, and each listed tile overrides it at index x + 32
    // * y, which for (5, 4) is 133. The parsed chunk is handed to the cache and is not freed here.
    void cache(int cx, int cy, int chunk_safe, const std::vector<Tile> &tiles) {
        const std::string text = rtest::chunk_text(cx, cy, [&](cJSON *doc) {
            cJSON_AddNumberToObject(doc, "safe", chunk_safe);
            for (const Tile &t : tiles)
                rtest::set_cell(doc, "tile_safe", t.x + MAP_CHUNK_SIZE * t.y, cJSON_CreateNumber(t.safe));
        });
        const MapMeta meta = rtest::wide_meta();
        Chunk *c = parse_chunk_from_json(text.c_str(), &meta);
        ASSERT_NE(c, nullptr);
        cache_hash_insert(c);
    }
};

// The position is floored to a tile, and the tile is then split into a chunk and a place within
// it. For x = 37.9 that is tile 37, so chunk 1 and tile 5, and with y = 4.0 it meets the one
// unsafe tile there. For x = -0.5 it is tile -1, so chunk -1 and tile 31; truncation would have
// given chunk 0, which is not safe.
TEST_F(SafeZones, TheTileUnderThePointDecidesAndAnUncachedChunkIsNotSafe) {
    struct Case {
        const char *name;
        float x, y;
        int want;
    };
    const Case cases[] = {
        {"a safe tile in an unsafe chunk", 10.5f, 10.5f, 1},
        {"its neighbour, which takes the chunk's flag", 11.2f, 10.5f, 0},
        {"a tile of a safe chunk", 32.0f + 3.5f, 4.5f, 1},
        {"the tile a safe chunk marks unsafe", 32.0f + 5.9f, 4.0f, 0},
        {"x = 32 is chunk 1, tile 0", 32.0f, 0.5f, 1},
        {"just before it, chunk 0, tile 31", 31.99f, 0.5f, 0},
        {"a negative position in chunk (-1, 0), tile (31, 3)", -0.5f, 3.2f, 1},
        {"a chunk not cached", 10.5f, 40.5f, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(pvp_tile_is_safe(c.x, c.y), c.want) << c.name;

    spawn(8, 10.5f, 10.5f, 0);
    spawn(9, 11.5f, 10.5f, 0);
    EXPECT_EQ(pvp_in_safe_zone(8), 1);
    EXPECT_EQ(pvp_in_safe_zone(9), 0);
    EXPECT_EQ(pvp_in_safe_zone(-1), 0);
    // The entity keeps its place on the safe tile, so only the cleared in_use flag can change the
    // answer from 1 to 0.
    entity_manager_get(8)->in_use = 0;
    EXPECT_EQ(pvp_in_safe_zone(8), 0) << "an entity not in use";
}

// Fixes the order of the checks as well as their results. In the fifth case both players stand on
// the safe tile (10, 10) and level 3 is below 5, yet the answer is the level. An NPC on that same
// tile can be attacked, because neither rule applies to it.
TEST_F(SafeZones, EitherPlayerOnASafeTileRefusesAfterTheLevelRule) {
    spawn(8, 20.5f, 20.5f, 0);     /* a player on an unsafe tile */
    spawn(9, 10.5f, 10.5f, 0);     /* a player on the safe tile */
    spawn(3000, 10.5f, 10.5f, 2);  /* an NPC on the safe tile */
    struct Case {
        const char *name;
        float local_x, local_y;
        int target, local_level, min_level, want;
    };
    const Case cases[] = {
        {"both on unsafe tiles", 20.2f, 20.2f, 8, 0, 0, PVP_OK},
        {"the target on a safe tile", 20.2f, 20.2f, 9, 0, 0, PVP_SAFE_ZONE},
        {"the attacker on a safe tile", 10.7f, 10.1f, 8, 0, 0, PVP_SAFE_ZONE},
        {"an NPC on a safe tile", 20.2f, 20.2f, 3000, 0, 0, PVP_OK},
        {"a level too low is told before the zone", 10.7f, 10.1f, 9, 3, 5, PVP_LEVEL_TOO_LOW},
        {"a level high enough meets the zone", 10.7f, 10.1f, 8, 5, 5, PVP_SAFE_ZONE},
    };
    for (const Case &c : cases) {
        // The local player is moved in place for each row, while the three targets stay where they
        // were spawned.
        ClientEntity *self = entity_manager_get(kLocal);
        self->x = c.local_x, self->y = c.local_y;
        pvp_set_local_level(c.local_level);
        g_server_view.pvp_min_level = c.min_level;
        EXPECT_EQ(pvp_check(kLocal, c.target), c.want) << c.name;
    }
}

TEST_F(SafeZones, PickSegmentsCopiesOneOrTwoSpansOfAnAvailableTile) {
    // Drops the chunks cached by the fixture, leaving chunk (2, 0) as the only one. Its tiles
    // start at x = 64, so the tile at index 4 + 32 * 6 is world tile (68, 6).
    map_renderer_clear_chunks();
    const std::string text = rtest::chunk_text(2, 0, [](cJSON *doc) {
        const int one[][2] = {{0, 3}};
        const int two[][2] = {{0, 2}, {5, 7}};
        // Builds a tile's value as a list of [bottom, top] pairs, such as [[0, 2], [5, 7]]. The
        // callback regroups them, so the expected result holds the bottoms {0, 5} and the tops {2,
        // 7}.
        auto spans = [](const int (*s)[2], int n) {
            cJSON *tile = cJSON_CreateArray();
            for (int i = 0; i < n; ++i) cJSON_AddItemToArray(tile, cJSON_CreateIntArray(s[i], 2));
            return tile;
        };
        rtest::set_cell(doc, "segments", 4 + MAP_CHUNK_SIZE * 6, spans(one, 1));
        rtest::set_cell(doc, "segments", 7 + MAP_CHUNK_SIZE * 6, spans(two, 2));
    });
    const MapMeta meta = rtest::wide_meta();
    Chunk *c = parse_chunk_from_json(text.c_str(), &meta);
    ASSERT_NE(c, nullptr);
    cache_hash_insert(c);
    struct Case {
        const char *name;
        int x, y, want;
        PickSegments segments;
    };
    const Case cases[] = {
        {"one span", 64 + 4, 6, 1, {1, {0, 0}, {3, 0}}},
        {"two spans", 64 + 7, 6, 1, {2, {0, 5}, {2, 7}}},
        {"a tile without spans", 64 + 5, 6, 0, {-9, {-9, -9}, {-9, -9}}},
        {"a chunk not cached", 4, 40, 0, {-9, {-9, -9}, {-9, -9}}},
    };
    for (const Case &k : cases) {
        // The -9 marks memory the callback has not written. A result of 0 must leave all of it
        // alone, whereas a tile with one span must clear the second entry to 0.
        PickSegments out{-9, {-9, -9}, {-9, -9}};
        EXPECT_EQ(pick_segments_cb(k.x, k.y, &out, nullptr), k.want) << k.name;
        EXPECT_EQ(out.count, k.segments.count) << k.name;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(out.bottom[i], k.segments.bottom[i]) << k.name << " span " << i;
            EXPECT_EQ(out.top[i], k.segments.top[i]) << k.name << " span " << i;
        }
    }
    // This tile does have a span, so the 0 comes from the null output pointer alone.
    EXPECT_EQ(pick_segments_cb(64 + 4, 6, nullptr, nullptr), 0);
    EXPECT_EQ(pick_height_cb(64 + 7, 6, nullptr), 7) << "the tile's height is its top span's top";
}

// With nothing selected, the distance must be below the range: 1.9 tiles is inside the sword's 2,
// exactly 2 is not. A hit also selects the entity it found. The last case spawns the same kind as
// the others and stands well within range, so it is the id that rules it out.
TEST_F(Requests, MeleeWithoutATargetTakesTheNearestStrictlyInsideTheRange) {
    struct Case {
        const char *name;
        float npc_dx;
        int npc_eid;
        std::vector<std::vector<int>> want;
        int selected;
    };
    const Case cases[] = {
        {"an NPC at 1.9 tiles", 1.9f, 3000, {{MSG_MELEE_ATTACK, 3000, 1}}, 3000},
        {"an NPC exactly at the range (2 tiles)", 2.0f, 3000, {}, -1},
        {"a player (id 2047) at 1 tile is no candidate", 1.0f, ENTITY_PLAYER_ID_MAX, {}, -1},
    };
    for (const Case &c : cases) {
        // The framework has already run SetUp once and will run TearDown once more at the end, so
        // calling them in this order keeps every SetUp matched by one TearDown.
        TearDown(); /* each case starts from a fresh table and connection */
        SetUp();
        snprintf(inventory_.equipped_melee, sizeof inventory_.equipped_melee, "sword");
        spawn(c.npc_eid, 10 + c.npc_dx, 10, 1);
        ktest::LogCapture log;
        const int got = melee_attack_request(connection_, kLocal, &inventory_, 1);
        EXPECT_EQ(got, c.want.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(sent(), c.want) << c.name;
        EXPECT_EQ(target_select_get(), c.selected) << c.name;
        if (c.want.empty()) {
            EXPECT_TRUE(log.contains("notice: No target in range")) << c.name;
        }
    }
}

// A chosen target is compared with "at most", unlike the search for the nearest: at exactly 2
// tiles it is attacked. At 2.5 tiles a different message, MSG_ATTACK_TARGET, goes out instead.
// Both count as sent and return 1.
TEST_F(Requests, MeleeWithATargetAttacksWithinAtMostTheRangeElseClosesIn) {
    snprintf(inventory_.equipped_melee, sizeof inventory_.equipped_melee, "sword");
    spawn(3000, 12, 10, 1);  /* exactly 2 tiles: at most range² */
    spawn(3001, 10, 12.5f, 1);
    target_select_set(3000);
    EXPECT_EQ(melee_attack_request(connection_, kLocal, &inventory_, 0), 1);
    target_select_set(3001);
    EXPECT_EQ(melee_attack_request(connection_, kLocal, &inventory_, 1), 1);
    EXPECT_EQ(sent(), (std::vector<std::vector<int>>{{MSG_MELEE_ATTACK, 3000, 0}, {MSG_ATTACK_TARGET, 3001, 1}}));
    // A dead target is not attacked even though its id is still selected. The request sends
    // nothing and clears the selection.
    entity_manager_get(3001)->dead = 1;
    ktest::LogCapture log;
    EXPECT_EQ(melee_attack_request(connection_, kLocal, &inventory_, 0), 0);
    EXPECT_EQ(target_select_get(), -1);
    EXPECT_TRUE(log.contains("notice: No target"));
    // The selection is already empty at this point, yet the notice is about the weapon.
    inventory_.equipped_melee[0] = 0;
    EXPECT_EQ(melee_attack_request(connection_, kLocal, &inventory_, 0), 0);
    EXPECT_TRUE(log.contains("notice: No melee weapon"));
    EXPECT_TRUE(sent().empty());
}

// The bow reaches 6 tiles, ends included, so the NPC at x = 16 is in range of the player at x = 10
// and the one at 16.5 is not. In range, the request uses the same message type as a melee attack.
// Without arrows nothing is sent even for the distant target, so an empty quiver also prevents the
// request to close in.
TEST_F(Requests, RangedNeedsATargetAndArrowsAndUsesTheWeaponsRange) {
    snprintf(inventory_.equipped_ranged, sizeof inventory_.equipped_ranged, "bow");
    spawn(3000, 16, 10, 1);  /* exactly 6 tiles */
    spawn(3001, 16.5f, 10, 1);
    struct Case {
        const char *name;
        int target, arrow_count;
        std::vector<std::vector<int>> want;
        const char *notice;
    };
    const Case cases[] = {
        {"in range (at most 6²)", 3000, 5, {{MSG_MELEE_ATTACK, 3000, 1}}, nullptr},
        {"out of range", 3001, 5, {{MSG_ATTACK_TARGET, 3001, 1}}, nullptr},
        {"no arrows, in range", 3000, 0, {}, "notice: No arrows"},
        {"no arrows, out of range", 3001, 0, {}, "notice: No arrows"},
        {"no target", -1, 5, {}, "notice: No target"},
    };
    for (const Case &c : cases) {
        arrows(c.arrow_count);
        if (c.target >= 0) target_select_set(c.target);
        else target_select_clear();
        ktest::LogCapture log;
        EXPECT_EQ(ranged_attack_request(connection_, kLocal, &inventory_, 1), c.want.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(sent(), c.want) << c.name;
        if (c.notice) {
            EXPECT_TRUE(log.contains(c.notice)) << c.name;
        }
    }
    // Target and arrows are both valid here, so the refusal comes from the weapon id, which
    // matches no loaded definition and is treated like having no bow.
    snprintf(inventory_.equipped_ranged, sizeof inventory_.equipped_ranged, "unknown-bow");
    arrows(5);
    target_select_set(3000);
    ktest::LogCapture log;
    EXPECT_EQ(ranged_attack_request(connection_, kLocal, &inventory_, 1), 0);
    EXPECT_TRUE(log.contains("notice: No ranged weapon"));
}

}  // namespace

namespace {

/* The world buffer, the anti-aliasing history and the multisampled framebuffer's sizes as a frame
   left them (memory bitmaps and no GL objects: nothing here needs a display). */
TEST(WorldBuffer, FreeingReleasesTheBufferAndTheHistoryAndAsksForBothAgain) {
    ASSERT_TRUE(al_init());
    // Memory bitmaps live in ordinary memory and can be created without a display, which both
    // bitmaps below depend on.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    // A reference to the live buffer, not a copy, so the checks after the release read what
    // world_buffer_free left there. The release also destroys the two bitmaps made here.
    WorldBuffer &b = *world_buffer_current();
    b = WorldBuffer{al_create_bitmap(16, 8), 16, 8, 4, 1};
    ASSERT_NE(b.bitmap, nullptr);
    TaaState &taa = test_game().taa;
    taa.history = al_create_bitmap(16, 8);
    taa.width = 16, taa.height = 8;
    MsaaFbo &msaa = test_game().msaa;
    msaa.width = 16, msaa.height = 8, msaa.samples = 4, msaa.srgb = 1, msaa.max_samples = 8;
    world_buffer_free();
    EXPECT_EQ(b.bitmap, nullptr);
    EXPECT_EQ(b.w, 0);
    EXPECT_EQ(b.h, 0);
    EXPECT_EQ(b.samples, -1) << "no setting matches: the next frame makes the buffer again";
    EXPECT_EQ(b.srgb, -1);
    EXPECT_EQ(taa.history, nullptr);
    EXPECT_EQ(taa.width, 0);
    EXPECT_EQ(msaa.samples, 0);
    EXPECT_EQ(msaa.width, 0);
    EXPECT_EQ(msaa.max_samples, 8) << "what the driver allows stays known";
    world_buffer_free(); /* twice is harmless */
    EXPECT_EQ(b.bitmap, nullptr);
}

// The loader is given a bare folder name and looks for it under assets in the working directory,
// so the test builds that tree in a temporary folder and moves into it. Since cwd is declared
// after dir, it is destroyed first.
TEST(ClientDefs, ALoadedTableSaysItsCountAndAnEmptyOneWarnsWithItsFolder) {
    ktest::TempDir dir;
    ktest::ScopedCwd cwd(dir.path());
    ASSERT_TRUE(cwd.ok());
    for (const char *d : {"assets", "assets/weapons", "assets/empty"}) ASSERT_EQ(mkdir(d, 0755), 0) << d;
    ktest::write_file("assets/weapons/sword.json", R"({"type":"weapon","id":"sword","display_name":"S"})");
    ktest::write_file("assets/weapons/axe.json", R"({"type":"weapon","id":"axe","display_name":"A"})");
    asset_path_set_resolver(nullptr);
    struct Case {
        const char *dir;
        int want;
        const char *line; /* its level, then the message */
    };
    const Case cases[] = {
        {"weapons", 2, "INFO: Client loaded 2 weapon definitions"},
        {"empty", 0, "WARNING: Client loaded 0 weapon definitions for 'empty' \u2014 that table is empty for this session"},
        {"missing", 0,
         "WARNING: Client loaded 0 weapon definitions for 'missing' \u2014 that table is empty for this session"},
    };
    for (const Case &c : cases) {
        // Captures from debug level up, so that the INFO line of a filled table is kept along with
        // the warnings.
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(client_load_defs("weapon", c.dir, weapon_defs_load), c.want) << c.dir;
        std::vector<std::string> said;
        // Reduces each matching line to its level and message: the text before the first colon and
        // the text after the first space. What lies between them is dropped, so the comparison
        // does not depend on it.
        for (const std::string &l : log.lines())
            if (l.find("Client loaded") != std::string::npos)
                said.push_back(l.substr(0, l.find(':')) + ": " + l.substr(l.find(' ') + 1));
        EXPECT_EQ(said, std::vector<std::string>{c.line}) << c.dir;
        // The filled folder is loaded first, so finding no axe after the empty one shows that a
        // load replaces the table and does not add to it.
        EXPECT_EQ(weapon_def_find("axe") != nullptr, c.want > 0) << c.dir << ": the loader ran on the package's folder";
    }
    weapon_defs_load("/nonexistent");
}

// The flag is set and not toggled, so a second press leaves it at 1. A null pointer is accepted
// and nothing is written.
TEST(DisconnectExit, TheButtonSetsTheFlagItWasGiven) {
    int exit_requested = 0;
    disconnect_exit_cb(3, &exit_requested);
    EXPECT_EQ(exit_requested, 1);
    disconnect_exit_cb(3, nullptr); /* a window built without a flag */
    disconnect_exit_cb(3, &exit_requested);
    EXPECT_EQ(exit_requested, 1);
}

}  // namespace
