/* The world's small rules: the first chunks round the spawn, the tile-interaction fields, and the
   world-loading overlay's states on a fake clock. Geometry is checked against a python3
   rendition. The client's game rules as tables: visibility, the PvP check, and the
   melee and ranged attack requests read back from a thread-less connection. */
#include <gtest/gtest.h>

#include <sstream>

#include "entity_test_util.h"
#include "game_rules.h"
#include "game_test_util.h"
#include "inventory_ui.h"
#include "k_gui.h"
#include "k_network.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "sent_messages_util.h"
#include "server_messages.h"
#include "world_state.h"
#include "server_view.h"
#include "state/entity_manager.h"
#include "target_select.h"
#include "weapon.h"

namespace {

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
    ASSERT_EQ(want.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        const MapMeta m = grid(c.ox, c.oy, c.w, c.h);
        int out[WORLD_FIRST_CHUNKS_MAX][2];
        const int n = world_first_chunks(&m, c.cx, c.cy, out);
        EXPECT_EQ(static_cast<size_t>(n), c.want) << i;
        std::string got;
        for (int k = 0; k < n; ++k) got += (k ? " " : "") + std::to_string(out[k][0]) + " " + std::to_string(out[k][1]);
        EXPECT_EQ(got, want[i]) << "case " << i;
    }
}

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
    int f[4];
    tile_interact_fields(-1, 5, f);
    EXPECT_EQ(f[0], -1);
    EXPECT_EQ(f[3], 5);
}

/* The overlay over a sequence of frames, each a view and a time. */
class Overlay : public ::testing::Test {
protected:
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
    int step(double now) { return loading_overlay_step(&test_game().overlay, &view_, now); }
    OverlayView view_;
};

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
    EXPECT_TRUE(log.contains("world ready 7.0 s after the player's chunk arrived ('Entering world...')")) << log.text();
}

TEST_F(Overlay, AChunkThatNeverComesEndsAtTheOverlaysOwnDeadline) {
    ktest::LogCapture log;
    EXPECT_EQ(step(17.9), OVERLAY_SHOWN);
    EXPECT_EQ(step(18.0), OVERLAY_READY) << "begun at 10 s, eight seconds";
    EXPECT_TRUE(log.contains("timed out"));
    EXPECT_FALSE(log.contains("after the player's chunk arrived")) << "no chunk ever arrived";
}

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

void give_status(ClientEntity &e, const char *key) {
    snprintf(e.status[e.status_count].key, sizeof e.status[0].key, "%s", key);
    ++e.status_count;
}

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
        ClientEntity viewer = entity(c.same ? 5 : 4, 20, 20), target = entity(5, 20 + c.dx, 20 + c.dy);
        target.invisible = c.moderator_invisible ? 1 : 0;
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
        ASSERT_EQ(weapon_defs_load(dir_.path().c_str()), 2);
        entity_manager_register_local(kLocal, 10, 10, 0);
    }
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
            std::vector<int> v = {m.ints.at(0)};
            v.insert(v.end(), m.ints.begin() + 2, m.ints.end());
            out.push_back(v);
        }
        return out;
    }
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
    EXPECT_STREQ(pvp_deny_reason_text(9), "?");
    EXPECT_EQ(pvp_tile_is_safe(10, 10), 0) << "no chunk is cached";
}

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

TEST_F(Requests, MeleeWithATargetAttacksWithinAtMostTheRangeElseClosesIn) {
    snprintf(inventory_.equipped_melee, sizeof inventory_.equipped_melee, "sword");
    spawn(3000, 12, 10, 1);  /* exactly 2 tiles: at most range² */
    spawn(3001, 10, 12.5f, 1);
    target_select_set(3000);
    EXPECT_EQ(melee_attack_request(connection_, kLocal, &inventory_, 0), 1);
    target_select_set(3001);
    EXPECT_EQ(melee_attack_request(connection_, kLocal, &inventory_, 1), 1);
    EXPECT_EQ(sent(), (std::vector<std::vector<int>>{{MSG_MELEE_ATTACK, 3000, 0}, {MSG_ATTACK_TARGET, 3001, 1}}));
    entity_manager_get(3001)->dead = 1;
    ktest::LogCapture log;
    EXPECT_EQ(melee_attack_request(connection_, kLocal, &inventory_, 0), 0);
    EXPECT_EQ(target_select_get(), -1);
    EXPECT_TRUE(log.contains("notice: No target"));
    inventory_.equipped_melee[0] = 0;
    EXPECT_EQ(melee_attack_request(connection_, kLocal, &inventory_, 0), 0);
    EXPECT_TRUE(log.contains("notice: No melee weapon"));
    EXPECT_TRUE(sent().empty());
}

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
    snprintf(inventory_.equipped_ranged, sizeof inventory_.equipped_ranged, "unknown-bow");
    arrows(5);
    target_select_set(3000);
    ktest::LogCapture log;
    EXPECT_EQ(ranged_attack_request(connection_, kLocal, &inventory_, 1), 0);
    EXPECT_TRUE(log.contains("notice: No ranged weapon"));
}

}  // namespace
