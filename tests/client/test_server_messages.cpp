#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "action_state.h"
#include "asset_resolve.h"
#include "dispatch_fakes.h"
#include "entity_test_util.h"
#include "k_log.h"
#include "k_str.h"
#include "k_test_support.h"
#include "lighting.h"
#include "server_messages.h"
#include "session.h"
#include "state/entity_manager.h"

namespace {

/* One server message, built by the scripted server's codec (tests/server/kestova_wire.py). */
struct Wire {
    int type;
    std::vector<int> ints;
    std::vector<double> dbls;
    std::vector<std::string> strs; /* raw bytes */
};

std::string hex(const std::string &s) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string json_double(double d) {
    if (std::isnan(d)) return "\"nan\"";
    if (std::isinf(d)) return d > 0 ? "\"inf\"" : "\"-inf\"";
    char b[64];
    snprintf(b, sizeof b, "%.17g", d);
    return b;
}

/* The byte forms of the messages, in order. */
std::vector<std::string> build(const std::vector<Wire> &msgs) {
    std::ostringstream in;
    for (const Wire &w : msgs) {
        in << "{\"type\": " << w.type << ", \"ints\": [";
        for (size_t i = 0; i < w.ints.size(); ++i) in << (i ? ", " : "") << w.ints[i];
        in << "], \"dbls\": [";
        for (size_t i = 0; i < w.dbls.size(); ++i) in << (i ? ", " : "") << json_double(w.dbls[i]);
        in << "], \"strs\": [";
        for (size_t i = 0; i < w.strs.size(); ++i) in << (i ? ", " : "") << "{\"hex\": \"" << hex(w.strs[i]) << "\"}";
        in << "]}\n";
    }
    std::vector<std::string> out;
    std::istringstream lines(ktest::run_python_script("client/data/build_msgs.py", "", in.str()));
    for (std::string line; std::getline(lines, line);) out.push_back(entitytest::unhex(line));
    EXPECT_EQ(out.size(), msgs.size());
    return out;
}

class Dispatch : public entitytest::EntityTable {
protected:
    void SetUp() override {
        EntityTable::SetUp();
        dispatchfake::reset();
        dispatchfake::quiet = false;
        dispatchfake::names = {{&inv_, "inventory"}, {&spellbook_, "spellbook"}, {&skillbook_, "skillbook"},
                               {&hotbar_, "hotbar"},  {&quests_, "quests"},      {&chat_, "chat"},
                               {&shop_, "shop"},      {&spell_shop_, "spell_shop"}, {&skill_shop_, "skill_shop"},
                               {&hud_, "hud"},        {&loot_, "chest_loot"},    {&stats_, "stats"},
                               {&party_, "party"},    {&trade_, "trade"},        {&friends_, "friends"},
                               {&compass_, "compass"}, {&crafting_, "crafting"}};
        inv_ = InventoryUiState{};
        ctx_ = ServerMsgContext{nullptr,   nullptr, 42.0,    7,        &inv_,   &spellbook_, &skillbook_, &hotbar_,
                                &quests_,  &chat_,  &shop_,  &spell_shop_, &skill_shop_, &hud_, &loot_, &stats_,
                                &party_,   &trade_, &friends_, &compass_, &crafting_};
        g_action_state = ActionState{};
        world_change_count = 0;
        tutorial_step = 0;
        minimap_bounds_refresh = 0;
        client_session_reset(&g_session);
    }
    /* Dispatches each message the way the drain loop does: parsed, handed on, freed. */
    void dispatch(const std::vector<std::string> &bytes) {
        for (const std::string &b : bytes) {
            K_STR *raw = nullptr;
            ASSERT_EQ(char_to_kstr_ex(b.data(), b.size(), &raw), TRUE);
            dispatch_raw_server_message(&raw, &ctx_);
            EXPECT_EQ(raw, nullptr);
        }
    }
    void dispatch(const Wire &w) { dispatch(build({w})); }
    std::vector<std::string> calls() const { return dispatchfake::calls; }

    InventoryUiState inv_{};
    SpellbookUiState spellbook_{};
    SkillbookUiState skillbook_{};
    HotbarState hotbar_{};
    QuestUiState quests_{};
    ChatUiState chat_{};
    ShopUiState shop_{};
    SpellShopUiState spell_shop_{};
    SkillShopUiState skill_shop_{};
    CombatHudState hud_{};
    ChestLootUiState loot_{};
    StatUiState stats_{};
    PartyUiState party_{};
    TradeUiState trade_{};
    FriendsUiState friends_{};
    CompassState compass_{};
    CraftingUiState crafting_{};
    ServerMsgContext ctx_{};
};

/* Every type that goes to another module's handler, with the record it gets: the message starts
   with the marker 4242, which the fake reads back, so the handler got the message with its type
   already taken. */
TEST_F(Dispatch, EveryTableEntryReachesItsHandler) {
    ENTITYTEST_NEED_PYTHON();
    const std::string combat_tail = " inv=inventory stats=stats hud=hud hotbar=hotbar quests=quests chat=chat eid=7 now=42.0";
    struct Row {
        int type;
        std::string want;
        int world_changes;
    };
    const std::vector<Row> rows = {
        {33, "map_renderer_handle_chunk_data null 4242", 1},
        {34, "map_renderer_handle_chunk_deleted null 4242", 0},
        {65, "chat_ui_handle_message chat 4242", 0},
        {113, "combat_msg_attack_result 4242" + combat_tail, 0},
        {114, "combat_msg_entity_vitals 4242" + combat_tail, 0},
        {116, "combat_msg_spell_effect 4242" + combat_tail, 0},
        {117, "spellbook_ui_handle_sync spellbook 4242", 0},
        {118, "combat_msg_cast_start 4242" + combat_tail, 0},
        {119, "combat_msg_projectile_spawn 4242" + combat_tail, 0},
        {120, "combat_msg_projectile_hit 4242" + combat_tail, 0},
        {121, "combat_msg_projectile_miss 4242" + combat_tail, 0},
        {129, "chat_ui_handle_dialog chat 4242", 0},
        {131, "quest_ui_handle_quest_sync quests 4242", 0},
        {132, "quest_ui_handle_quest_offer quests 4242", 0},
        {134, "quest_ui_handle_quest_progress quests 4242", 0},
        {135, "quest_ui_handle_quest_complete quests 4242", 0},
        {137, "quest_ui_handle_turnin_ack quests 4242", 0},
        {160, "shop_ui_handle_open shop 4242", 0},
        {162, "shop_ui_handle_buy_ack shop 4242", 0},
        {164, "shop_ui_handle_sell_ack shop 4242", 0},
        {166, "spell_shop_ui_handle_open spell_shop 4242", 0},
        {168, "spell_shop_ui_handle_buy_ack spell_shop 4242", 0},
        {170, "skill_shop_ui_handle_open skill_shop 4242", 0},
        {172, "skill_shop_ui_handle_buy_ack skill_shop 4242", 0},
        {176, "combat_msg_xp_gain 4242" + combat_tail, 0},
        {178, "combat_msg_stat_assign_result 4242" + combat_tail, 0},
        {179, "combat_msg_stats_sync 4242" + combat_tail, 0},
        {180, "combat_msg_kill_reward 4242" + combat_tail, 0},
        {182, "combat_msg_rebirth_result 4242" + combat_tail, 0},
        {227, "combat_msg_skill_use_result 4242" + combat_tail, 0},
        {228, "combat_msg_skill_cooldown 4242" + combat_tail, 0},
        {230, "skillbook_ui_handle_learn_result skillbook 4242", 0},
        {231, "skillbook_ui_handle_sync skillbook 4242", 0},
        {232, "skillbook_ui_handle_offer skillbook 4242", 0},
        {240, "party_ui_handle_invite party 4242", 0},
        {245, "party_ui_handle_disband party 4242", 0},
        {246, "party_ui_handle_sync party 4242", 0},
        {248, "party_ui_handle_loot_request party 4242", 0},
        {250, "party_ui_handle_loot_result party 4242", 0},
        {251, "combat_msg_pvp_denied 4242" + combat_tail, 0},
        {257, "map_renderer_apply_edit_ack null 4242", 0},
        {283, "trade_ui_handle_request trade 4242", 0},
        {285, "trade_ui_handle_cancel trade 4242", 0},
        {286, "trade_ui_handle_offer trade 4242", 0},
        {287, "trade_ui_handle_lock trade 4242", 0},
        {289, "trade_ui_handle_complete trade", 0},
        {291, "friends_ui_handle_add_result friends 4242", 0},
        {293, "friends_ui_handle_status friends 4242", 0},
        {294, "friends_ui_handle_list friends 4242", 0},
        {298, "chat_ui_handle_blocklist chat 4242", 0},
        {315, "compass_handle_target_sync compass 4242", 0},
        {326, "crafting_ui_handle_result crafting 4242", 0},
        {327, "crafting_ui_handle_sync crafting 4242", 0},
        /* the default path: the inventory's types stop there, the rest go on to moderation */
        {97, "inventory_ui_handle_message inventory 97", 0},
        {101, "inventory_ui_handle_message inventory 101", 0},
        {125, "inventory_ui_handle_message inventory 125", 0},
        {272, "inventory_ui_handle_message inventory 272|mod_ui_handle_message g_mod_ui 272", 0},
        {317, "inventory_ui_handle_message inventory 317|mod_ui_handle_message g_mod_ui 317", 0},
        {281, "inventory_ui_handle_message inventory 281|mod_ui_handle_message g_mod_ui 281", 0},
        {9999, "inventory_ui_handle_message inventory 9999|mod_ui_handle_message g_mod_ui 9999", 0},
        {149, "", 0},
        {302, "", 0},
        {145, "", 0},
    };
    std::vector<Wire> msgs;
    for (const Row &r : rows) msgs.push_back({r.type, {4242, 1, 2}, {}, {}});
    const std::vector<std::string> bytes = build(msgs);
    for (size_t i = 0; i < rows.size(); ++i) {
        dispatchfake::reset();
        world_change_count = 0;
        dispatch({bytes[i]});
        std::string got;
        for (const std::string &c : calls()) got += (got.empty() ? "" : "|") + c;
        EXPECT_EQ(got, rows[i].want) << "type " << rows[i].type;
        EXPECT_EQ(world_change_count, rows[i].world_changes) << "type " << rows[i].type;
    }
}

TEST_F(Dispatch, EntityMessagesReachTheTable) {
    ENTITYTEST_NEED_PYTHON();
    const std::string rec = entitytest::py_snapshot({6, 7, 0, 0, 0, 0, 2, 1, 0, 100});
    const std::string batch = entitytest::py_batch({{20, 2, {8, 8, 0, 0, 0, 0, 4, 1, 0, 200}}});
    dispatch(build({
        {50, {20, 0, 0, 0}, {5.0, 5.0, 0, 0, 0, 0}, {"Runner", "", "", ""}},              /* spawn */
        {50, {21, 0, 0, 0}, {1.0, 1.0, 0, 0, 0, 0}, {"Other", "", "", ""}},               /* spawn */
        {49, {20, 1}, {}, {rec}},                                                          /* move */
        {224, {20, 1, 1000, 900, 2}, {5.0}, {"burn"}},                                     /* status apply */
        {53, {22, 3}, {}, {rec}},                                                          /* full state */
        {303, {0, 1}, {}, {batch}},                                                        /* move batch */
        {304, {21, 9, 0, 256, 256, 256, 1}, {}, {std::string("\x03\x00", 2)}},              /* npc path */
        {314, {20, 1}, {}, {}},                                                            /* entity update */
        {51, {22}, {}, {}},                                                                /* despawn */
    }));
    ClientEntity *e = entity_manager_get(20);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "Runner");
    EXPECT_EQ(e->seq, 2u);
    EXPECT_FLOAT_EQ(e->server_x, 8.0f);
    EXPECT_EQ(e->status_count, 1);
    EXPECT_EQ(e->invisible, 1);
    EXPECT_EQ(entity_manager_get(21)->walker.active, 1);
    EXPECT_EQ(entity_manager_get(22), nullptr);
    EXPECT_EQ(world_change_count, 3); /* two spawns and the full state */
    dispatch(build({{305, {21, 9}, {}, {}}, {225, {20}, {5.0}, {}}}));
    EXPECT_EQ(entity_manager_get(21)->walker.active, 0);
    EXPECT_EQ(e->status_count, 0);
}

TEST_F(Dispatch, EquipmentAndClothingGoToTheEntityAndTheLocalWindow) {
    ENTITYTEST_NEED_PYTHON();
    spawn(30, 1, 1, 1.0);
    ctx_.local_eid = 30;
    snprintf(entity_manager_get(30)->clothing[6], 64, "old_boots");
    ktest::LogCapture log(LOG_INFO);
    dispatch(build({
        {104, {30, 1}, {}, {"sword", "", "arrow_iron"}},
        {107, {30}, {}, {"hat", "", "coat"}},
    }));
    const ClientEntity *e = entity_manager_get(30);
    EXPECT_STREQ(e->melee_weapon, "sword");
    EXPECT_STREQ(e->ranged_weapon, "");
    EXPECT_EQ(e->ranged_active, 1);
    EXPECT_STREQ(e->clothing[0], "hat");
    EXPECT_STREQ(e->clothing[2], "coat");
    EXPECT_STREQ(e->clothing[6], ""); /* missing clears */
    EXPECT_STREQ(inv_.equipped_arrow, "arrow_iron");
    EXPECT_STREQ(inv_.equipped_clothes[2], "coat");
    EXPECT_EQ(inv_.dirty, 1);
    EXPECT_TRUE(log.contains("entity 30 equipment: melee='sword' ranged='' active=ranged arrow='arrow_iron'"));
    EXPECT_EQ(world_change_count, 2);
    /* The local player's window is updated even while its entity is unknown. */
    inv_ = InventoryUiState{};
    ctx_.local_eid = 31;
    dispatch(build({{104, {31, 0}, {}, {"axe", "bow", ""}}}));
    EXPECT_STREQ(inv_.equipped_melee, "axe");
    EXPECT_STREQ(inv_.equipped_ranged, "bow");
    EXPECT_EQ(inv_.ranged_active, 0);
    EXPECT_EQ(inv_.dirty, 1);
}

TEST_F(Dispatch, GroundItemsKeepAtMost256AndStopWhereTheMessageEnds) {
    ENTITYTEST_NEED_PYTHON();
    auto items = [](int announced, int sent) {
        Wire w{100, {announced}, {}, {}};
        for (int i = 0; i < sent; ++i) {
            w.ints.insert(w.ints.end(), {i, 3, 1 + i, 0});
            w.dbls.insert(w.dbls.end(), {i + 0.5, 2.0, 0.0});
            w.strs.push_back("item" + std::to_string(i));
        }
        return w;
    };
    struct Case {
        const char *name;
        Wire msg;
        int want; /* -1: the list is cleared */
    };
    Wire bad = items(3, 3);
    bad.dbls[3] = NAN;      /* item 1's x */
    bad.dbls[8] = INFINITY; /* item 2's z */
    Wire odd = items(2, 2);
    odd.strs.pop_back(); /* the second item's name is missing: still an item */
    const Case cases[] = {
        {"count 0", items(0, 0), -1},
        {"negative count", items(-4, 2), -1},
        {"300 sent", items(300, 300), 256},
        {"300 announced, 5 sent", items(300, 5), 5},
        {"2^31 - 1 announced, 2 sent", items(2147483647, 2), 2},
        {"non-finite positions", bad, 1},
        {"a missing name", odd, 2},
    };
    for (const Case &c : cases) {
        dispatchfake::reset();
        ktest::LogCapture log(LOG_WARNING);
        /* Only the handling is timed: building the bytes runs python3. */
        const std::vector<std::string> bytes = build({c.msg});
        const auto start = std::chrono::steady_clock::now();
        dispatch(bytes);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        if (c.want < 0) {
            EXPECT_EQ(calls(), std::vector<std::string>{"ground_item_render_clear_list"}) << c.name;
            continue;
        }
        EXPECT_EQ(dispatchfake::last_ground_count, c.want) << c.name;
        if (std::string(c.name) == "non-finite positions") {
            EXPECT_TRUE(log.contains("MSG_GROUND_ITEMS: item 1 at a position that is not finite, dropped"));
            EXPECT_TRUE(log.contains("MSG_GROUND_ITEMS: item 2 at a position that is not finite, dropped"));
        }
        if (std::string(c.name) == "a missing name") {
            EXPECT_EQ(dispatchfake::last_ground_names.at(1), "");
        }
    }
    dispatchfake::reset();
    dispatch(items(300, 300));
    EXPECT_EQ(dispatchfake::last_ground_names.at(255), "item255");
    EXPECT_FLOAT_EQ(dispatchfake::last_ground_xs.at(255), 255.5f);
}

TEST_F(Dispatch, ChestLootKeepsSixteenAndStopsWhereTheMessageEnds) {
    ENTITYTEST_NEED_PYTHON();
    auto loot = [](int announced, int sent) {
        Wire w{211, {25, announced}, {}, {}};
        for (int i = 0; i < sent; ++i) {
            w.ints.insert(w.ints.end(), {3, 1});
            w.strs.push_back("potion" + std::to_string(i));
        }
        return w;
    };
    struct Case {
        const char *name;
        Wire msg;
        int want;
    };
    const Case cases[] = {
        {"20 entries", loot(20, 20), 16},
        {"2^31 - 1 announced, 3 sent", loot(2147483647, 3), 3},
        {"negative count", loot(-1, 3), 0},
    };
    for (const Case &c : cases) {
        dispatchfake::reset();
        const std::vector<std::string> bytes = build({c.msg});
        const auto start = std::chrono::steady_clock::now();
        dispatch(bytes);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        EXPECT_EQ(dispatchfake::last_chest_count, c.want) << c.name;
    }
    EXPECT_EQ(dispatchfake::last_chest_bag_full, 0);
    /* An entry without its id is skipped; the ones after it still count. */
    dispatchfake::reset();
    Wire gap{211, {0, 3, 3, 1, 3, 1, 3, 1}, {}, {"a", "b"}};
    dispatch(gap);
    EXPECT_EQ(dispatchfake::last_chest_ids, (std::vector<std::string>{"a", "b"}));
    /* A bag of 100 items is full. */
    for (ItemSlot &s : inv_.bag.slots) s.type = 1;
    dispatchfake::reset();
    ktest::LogCapture log(LOG_INFO);
    dispatch(loot(1, 1));
    EXPECT_EQ(dispatchfake::last_chest_bag_full, 1);
    EXPECT_TRUE(log.contains("Chest loot: gold=25 items=1"));
}

TEST_F(Dispatch, ChestLootCountsTheBagFullAtItsCapacity) {
    ENTITYTEST_NEED_PYTHON();
    struct Case {
        int capacity, used, full;
    };
    const Case cases[] = {{20, 19, 0}, {20, 20, 1}, {40, 20, 0}, {40, 40, 1}, {100, 99, 0}, {100, 100, 1}};
    for (const Case &c : cases) {
        inventory_init(&inv_.bag);
        inventory_set_capacity(&inv_.bag, c.capacity);
        for (int s = 0; s < c.used; ++s) inv_.bag.slots[s].type = 1;
        dispatchfake::reset();
        dispatch(Wire{211, {0, 1, 3, 1}, {}, {"potion"}});
        EXPECT_EQ(dispatchfake::last_chest_bag_full, c.full) << c.capacity << " slots, " << c.used << " used";
    }
}

TEST_F(Dispatch, LandmarksAreReplacedAndAForgedCountEnds) {
    ENTITYTEST_NEED_PYTHON();
    ktest::LogCapture log(LOG_INFO);
    dispatch(build({{322, {2147483647}, {1.5, 2.5, 3.5, 4.5}, {"a", "Alpha", "world", "b", "Beta"}}}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"landmark_catalogue_clear", "landmark_catalogue_add a|Alpha|world 1.50 2.50",
                                                 "landmark_catalogue_add b|Beta| 3.50 4.50"}));
    EXPECT_TRUE(log.contains("landmark catalogue: 2 place(s)"));
}

TEST_F(Dispatch, InlineHandlersOfSmallMessages) {
    ENTITYTEST_NEED_PYTHON();
    struct Row {
        const char *name;
        Wire msg;
        std::vector<std::string> want;
    };
    const std::vector<Row> rows = {
        {"move refused with a reason", {146, {3, 4}, {}, {"Too far"}}, {"combat_hud_notice Too far"}},
        {"move refused, empty reason", {146, {3, 4}, {}, {""}}, {"combat_hud_notice Can't reach there"}},
        {"move refused, no reason", {146, {3, 4}, {}, {}}, {"combat_hud_notice Can't reach there"}},
        {"door", {208, {1, 2, 3, 4, 0, 1}, {}, {}}, {"map_renderer_handle_door_state 1 2 3 4 1"}},
        {"chest", {208, {1, 2, 3, 4, 4, 0}, {}, {}}, {"map_renderer_handle_chest_state 1 2 3 4 0"}},
        {"portal: ignored", {208, {1, 2, 3, 4, 1, 1}, {}, {}}, {}},
        {"interact result", {210, {0}, {}, {"The door is locked"}}, {"combat_hud_notice The door is locked"}},
        {"interact result, empty", {210, {0}, {}, {""}}, {}},
        {"blocked", {296, {1}, {}, {"Mallory"}}, {"chat_ui_add_system_line chat Blocked: Mallory"}},
        {"block failed", {296, {0}, {}, {"not_found"}}, {"chat_ui_add_system_line chat Block failed: not_found"}},
        {"block without text", {296, {1}, {}, {}}, {}},
        {"password changed", {329, {1, 0}, {}, {}},
         {"chat_ui_add_system_line chat Password changed. Use it on your next login."}},
        {"password: bad current", {329, {0, 1}, {}, {}},
         {"chat_ui_add_system_line chat Password change failed: current password is incorrect."}},
        {"password: weak", {329, {0, 2}, {}, {}},
         {"chat_ui_add_system_line chat Password change failed: new password is too short or too long."}},
        {"password: other", {329, {0, 9}, {}, {}}, {"chat_ui_add_system_line chat Password change failed."}},
        {"tutorial", {310, {3}, {}, {}}, {"tutorial_hud_set_step g_tutorial_hud 3"}},
        {"map view", {323, {1, 2, 3, 4, 5}, {}, {"world", "CELLS", "", "TR"}},
         {"map_view_cache_store world 1 2 3 4 5 cells=5 heights=0(null) trees=2"}},
        {"map view without cells", {323, {1, 2, 3, 4, 5}, {}, {"world", ""}}, {}},
    };
    std::vector<Wire> msgs;
    for (const Row &r : rows) msgs.push_back(r.msg);
    const std::vector<std::string> bytes = build(msgs);
    for (size_t i = 0; i < rows.size(); ++i) {
        dispatchfake::reset();
        dispatch({bytes[i]});
        EXPECT_EQ(calls(), rows[i].want) << rows[i].name;
    }
    EXPECT_EQ(tutorial_step, 3);
}

TEST_F(Dispatch, MovementNoticesSetTheActionState) {
    ENTITYTEST_NEED_PYTHON();
    g_action_state.walk_marker_on = 1;
    dispatch(build({{148, {}, {}, {}}}));
    EXPECT_EQ(g_action_state.walk_marker_on, 0);
    EXPECT_EQ(g_action_state.blocked_frames, 60);
    g_action_state.walk_marker_on = 1;
    dispatch(build({{146, {1, 1}, {}, {"x"}}}));
    EXPECT_EQ(g_action_state.walk_marker_on, 0);
}

TEST_F(Dispatch, TimeSyncTakesOnlyFiniteHours) {
    ENTITYTEST_NEED_PYTHON();
    lighting_set_hour(6.0f);
    dispatch(build({{197, {}, {13.5}, {}}}));
    EXPECT_FLOAT_EQ(lighting_get_hour(), 13.5f);
    for (double bad : {static_cast<double>(NAN), static_cast<double>(INFINITY), 1e300}) {
        ktest::LogCapture log(LOG_WARNING);
        dispatch(build({{197, {}, {bad}, {}}}));
        EXPECT_FLOAT_EQ(lighting_get_hour(), 13.5f) << bad;
        EXPECT_TRUE(log.contains("is not a finite hour, dropped")) << bad;
    }
}

TEST_F(Dispatch, ClockMessagesFeedTheEstimate) {
    ENTITYTEST_NEED_PYTHON();
    K_CLOCK_SYNC *clock = k_clock_sync_new();
    ctx_.clock = clock;
    ctx_.now = 100.0;
    /* Sent at 99.9, answered with server time 1000: one sample. */
    dispatch(build({{55, {}, {99.9, 1000.0}, {}}}));
    EXPECT_EQ(clock->count, 1);
    EXPECT_NEAR(k_clock_sync_server_time(clock, 102.0), 1002.05, 0.01); /* once the estimate's blend is over */
    /* The rules carry the server time after their twelve values; 0 leaves the estimate alone. */
    const std::vector<int> rule_ints = {100, 40, 5, 2, 10, 6, 100, 200};
    dispatch(build({{299, rule_ints, {1.8, 0.85, 5.0, 5.0, 0.0}, {}}}));
    EXPECT_NEAR(k_clock_sync_server_time(clock, 102.0), 1002.05, 0.01);
    EXPECT_EQ(calls().back(), "server_view_handle_msg g_server_view ints=8 dbls=4");
    dispatch(build({{299, rule_ints, {1.8, 0.85, 5.0, 5.0, 5000.0}, {}}}));
    EXPECT_NEAR(k_clock_sync_server_time(clock, 100.0), 5000.0, 1e-6);
    /* Without an estimate both are read and nothing else happens. */
    ctx_.clock = nullptr;
    dispatch(build({{55, {}, {1.0, 2.0}, {}}, {299, rule_ints, {1.8, 0.85, 5.0, 5.0, 9.0}, {}}}));
    k_clock_sync_delete(&clock);
}

TEST_F(Dispatch, MapSwitchLoadsTheMetadataOrSaysWhy) {
    ENTITYTEST_NEED_PYTHON();
    ktest::TempDir dir;
    std::error_code ec;
    std::filesystem::create_directories(dir.file("cache/maps/isle"), ec);
    ktest::write_file(dir.file("cache/maps/isle/map.json"),
                      "{\"id\": \"isle\", \"chunk_grid_w\": 2, \"chunk_grid_h\": 2, \"origin_cx\": 0, \"origin_cy\": 0}");
    const std::string old = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    asset_resolve_init("cache");
    struct Case {
        const char *name;
        std::string map;
        bool loads;
    };
    const Case cases[] = {
        {"a map in the cache", "isle", true},
        {"a map nowhere", "nowhere", false},
        {"a name leaving the tree", "../../../etc", false},
        {"an absolute name", "/etc", false},
    };
    for (const Case &c : cases) {
        dispatchfake::reset();
        minimap_bounds_refresh = 0;
        ktest::LogCapture log(LOG_INFO);
        dispatch(build({{309, {}, {}, {c.map}}}));
        EXPECT_EQ(std::string(g_session.map_name), c.map) << c.name;
        std::vector<std::string> want;
        if (c.loads) want = {"map_renderer_clear_chunks", "map_renderer_set_meta isle"};
        want.push_back("loading_overlay_begin Traveling... 1");
        EXPECT_EQ(calls(), want) << c.name;
        EXPECT_EQ(minimap_bounds_refresh, 1) << c.name;
        EXPECT_EQ(log.contains("client_switch_map: meta load failed for '" + c.map + "'"), !c.loads) << c.name;
        EXPECT_TRUE(log.contains("MSG_MAP_SWITCH: switched to '" + c.map + "'")) << c.name;
        if (!c.loads) {
            EXPECT_EQ(g_map_meta.id[0], '\0') << c.name;
        }
    }
    /* An empty or missing name does nothing. */
    dispatchfake::reset();
    dispatch(build({{309, {}, {}, {""}}, {309, {}, {}, {}}}));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(std::string(g_session.map_name), "/etc");
    /* Long names are cut to 63 characters. */
    dispatch(build({{309, {}, {}, {std::string(100, 'm')}}}));
    EXPECT_EQ(std::string(g_session.map_name), std::string(63, 'm'));
    asset_resolve_init(nullptr);
    std::filesystem::current_path(old);
}

TEST_F(Dispatch, PayloadsThatDoNotParseAreDropped) {
    /* Counts that claim more than the payload holds, and a message of no values at all (type 0). */
    const std::string broken("\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x32", 16);
    const std::string empty(12, '\0');
    dispatch({broken, empty});
    EXPECT_EQ(calls(), (std::vector<std::string>{"inventory_ui_handle_message inventory 0",
                                                 "mod_ui_handle_message g_mod_ui 0"}));
}

TEST_F(Dispatch, MessagesWithoutFieldsReadAsZero) {
    ENTITYTEST_NEED_PYTHON();
    /* Every type the client knows, each with no fields at all: nothing may crash or loop. */
    std::vector<Wire> msgs;
    for (size_t i = 0; i < g_msg_type_count; ++i) msgs.push_back({g_msg_types[i].type, {}, {}, {}});
    msgs.push_back({0, {}, {}, {}});
    dispatch(build(msgs));
    SUCCEED();
}

}  // namespace
