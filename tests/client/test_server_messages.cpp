/*
 * Feeds the client's server-message dispatcher real message bytes and checks what each handler
 * leaves behind. A test describes messages as Wire records, build() turns them into bytes through
 * one python3 run, and the fixture's dispatch() hands them to dispatch_raw_server_message with a
 * context naming the windows, the handler table and the test game. Results are read back from
 * those windows, the entity table, process-wide records and captured log lines. Much of that state
 * outlives a single test, so SetUp resets it before each one and TearDown frees what the handlers
 * stored.
 */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "action_state.h"
#include "asset_resolve.h"
#include "chest_loot_ui.h"
#include "entity_test_util.h"
#include "game_rules.h"
#include "game_test_util.h"
#include "ground_item_render.h"
#include "k_log.h"
#include "k_str.h"
#include "k_test_support.h"
#include "landmark_catalogue.h"
#include "lighting.h"
#include "map_renderer_test_util.h"
#include "map_view_cache.h"
#include "mod_ui.h"
#include "msg_types.h"
#include "server_messages.h"
#include "session.h"
#include "server_view.h"
#include "state/entity_manager.h"
#include "tutorial_hud.h"
#include "world_state.h"
#include "world_windows.h"

namespace {

/* One server message, built by the scripted server's codec (tests/server/kestova_wire.py). */
struct Wire {
    // Sent apart from the values: a handler gets the type as an argument, and the first int it
    // reads is ints[0].
    int type;
    std::vector<int> ints;
    std::vector<double> dbls;
    std::vector<std::string> strs; /* raw bytes */
};

// Two lower-case digits for each byte, high half first, so byte 0x1f gives "1f". The loop variable
// is unsigned because a negative char would index before the digit table.
std::string hex(const std::string &s) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// JSON has no literal for NaN or the infinities, so they go out as quoted words.
std::string json_double(double d) {
    if (std::isnan(d)) return "\"nan\"";
    if (std::isinf(d)) return d > 0 ? "\"inf\"" : "\"-inf\"";
    char b[64];
    // Seventeen significant digits are enough for a double to come back with exactly the same
    // value.
    snprintf(b, sizeof b, "%.17g", d);
    return b;
}

/* The byte forms of the messages, in order. */
std::vector<std::string> build(const std::vector<Wire> &msgs) {
    // One JSON object on each line, holding the type and the three value lists. Strings travel as
    // hex, so zero bytes, quotes and bytes that are not text survive the trip through JSON.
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
    // All the messages go through a single python3 run, which is why tests with many cases build
    // them together and then dispatch them one by one.
    std::istringstream lines(ktest::run_python_script("client/data/build_msgs.py", "", in.str()));
    for (std::string line; std::getline(lines, line);) out.push_back(entitytest::unhex(line));
    // Callers index the result by message number, so the two counts have to match. This is an
    // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(out.size(), msgs.size());
    return out;
}

/* Which record of the window table each member of WorldWindows is, by its place in the record. */
struct Member {
    // The field's own spelling, made by the macro. It is compared with Owner::window, so both
    // tables must use the same words.
    const char *name;
    size_t offset, size;
};
// Spells a field's name, offset and size from one token, so the three cannot disagree. A field
// missing from the list below would change without changed_members() noticing.
#define WINDOW_MEMBER(m) Member{#m, offsetof(WorldWindows, m), sizeof(WorldWindows::m)}
const Member kMembers[] = {
    WINDOW_MEMBER(hotbar),   WINDOW_MEMBER(inventory), WINDOW_MEMBER(chest_loot), WINDOW_MEMBER(shop),
    WINDOW_MEMBER(spell_shop), WINDOW_MEMBER(skill_shop), WINDOW_MEMBER(hud),      WINDOW_MEMBER(key_bindings),
    WINDOW_MEMBER(spellbook), WINDOW_MEMBER(skillbook), WINDOW_MEMBER(crafting),   WINDOW_MEMBER(party),
    WINDOW_MEMBER(trade),    WINDOW_MEMBER(minimap),   WINDOW_MEMBER(compass),    WINDOW_MEMBER(world_map),
    WINDOW_MEMBER(friends),  WINDOW_MEMBER(context_menu), WINDOW_MEMBER(debug_overlay), WINDOW_MEMBER(quests),
    WINDOW_MEMBER(chat),     WINDOW_MEMBER(help),      WINDOW_MEMBER(game_menu),  WINDOW_MEMBER(sound),
    WINDOW_MEMBER(interface_settings), WINDOW_MEMBER(display_settings), WINDOW_MEMBER(stats),
};
#undef WINDOW_MEMBER

/* The members whose bytes differ between two copies of the windows. */
std::vector<std::string> changed_members(const WorldWindows &before, const WorldWindows &after) {
    // Compares raw bytes member by member, so it needs no knowledge of what a window holds. The
    // names come back in the order of kMembers, and an empty list means that no listed member
    // changed.
    std::vector<std::string> out;
    const auto *a = reinterpret_cast<const unsigned char *>(&before);
    const auto *b = reinterpret_cast<const unsigned char *>(&after);
    for (const Member &m : kMembers)
        if (memcmp(a + m.offset, b + m.offset, m.size) != 0) out.push_back(m.name);
    return out;
}

// Gives each test its own windows, handler table and context on top of the entity table of its
// base class. The base SetUp runs first and the base TearDown last, so the entity table is there
// for as long as the rest is used.
class Dispatch : public entitytest::EntityTable {
protected:
    void SetUp() override {
        EntityTable::SetUp();
        ASSERT_TRUE(al_init()); /* the tutorial overlay and the loading overlay read the platform clock */
        windows_ = std::make_unique<WorldWindows>();
        // Each test builds its own copy of the table, so rows replaced with server_msg_table_set
        // do not reach the next test.
        server_msg_table_build(&table_);
        // The defaults are no clock, time 42 and local entity 7. Tests that need a clock, another
        // time or another local player overwrite those members before they dispatch.
        ctx_ = ServerMsgContext{nullptr, nullptr, 42.0, 7, windows_.get(), &table_, &test_game()};
        // The test game, the tutorial, the session and the server view are shared by the whole
        // process. Without these resets a count or a name left by one test would decide the result
        // of the next.
        test_game().action = ActionState{};
        world_state_reset(&test_game().world);
        tutorial_hud_init(&g_tutorial_hud, nullptr, nullptr, 1280, 800);
        client_session_reset(&g_session);
        ground_item_render_init();
        landmark_catalogue_clear();
        server_view_init(&g_server_view);
        loading_overlay_end();
        // The list is static and outlives the fixture object, so it has to be emptied here.
        calls_.clear();
    }
    void TearDown() override {
        ground_item_render_shutdown();
        landmark_catalogue_free();
        map_view_cache_free();
        EntityTable::TearDown();
    }
    /* Dispatches each message the way the drain loop does: parsed, handed on, freed. */
    void dispatch(const std::vector<std::string> &bytes) {
        for (const std::string &b : bytes) {
            K_STR *raw = nullptr;
            // The length is passed along because message bytes contain zeros, which would end a
            // plain C string early. A failing ASSERT here leaves dispatch() but not the test that
            // called it.
            ASSERT_EQ(char_to_kstr_ex(b.data(), b.size(), &raw), TRUE);
            dispatch_raw_server_message(&raw, &ctx_);
            // The dispatcher takes ownership and clears the caller's pointer. This is checked for
            // dropped messages as well as handled ones.
            EXPECT_EQ(raw, nullptr);
        }
    }
    void dispatch(const Wire &w) { dispatch(build({w})); }
    /* A row of the test's own: records the type, the context and the first int left. */
    static void record(const ServerMsgContext *ctx, int type, NETW_MSG *msg) {
        // Starts at a value the tests do not send.
        int v = -1;
        get_int_from_msg(msg, &v);
        calls_.push_back({ctx, type, v});
    }
    // Keeps the context's address rather than a copy, so a test can check that the handler was
    // given the very context that was dispatched with.
    struct Call {
        const ServerMsgContext *ctx;
        int type, first_int;
    };
    // Static because record() goes into the table as a plain function and has no fixture object to
    // reach.
    static inline std::vector<Call> calls_;

    std::unique_ptr<WorldWindows> windows_;
    ServerMsgTable table_{};
    ServerMsgContext ctx_{};
};

/* The owner of every type the world handles: the world itself (the entity state, the map
   renderer, the combat handlers and the handlers of the dispatch) or a window of the table. */
struct Owner {
    int type;
    // A row name from world_window_rows(). "moderation" and "tutorial" have such rows but no
    // member in kMembers, so the tests that compare window records leave them out.
    const char *window; /* nullptr: the world */
};
// Written out by hand as the expected answer, not derived from the tables under test. A type that
// gains or loses a handler has to be added or removed here too.
const Owner kOwners[] = {
    {18, nullptr},  {33, nullptr},  {34, nullptr},  {49, nullptr},  {50, nullptr},  {51, nullptr},  {53, nullptr},
    {55, nullptr},  {100, nullptr}, {104, nullptr}, {107, nullptr}, {113, nullptr}, {114, nullptr}, {116, nullptr},
    {118, nullptr}, {119, nullptr}, {120, nullptr}, {121, nullptr}, {145, nullptr}, {146, nullptr}, {148, nullptr},
    {176, nullptr}, {178, nullptr}, {179, nullptr}, {180, nullptr}, {182, nullptr}, {192, nullptr}, {197, nullptr},
    {208, nullptr}, {210, nullptr}, {211, nullptr}, {224, nullptr}, {225, nullptr}, {227, nullptr}, {228, nullptr},
    {251, nullptr}, {257, nullptr}, {296, nullptr}, {299, nullptr}, {300, nullptr}, {301, nullptr}, {302, nullptr},
    {303, nullptr}, {304, nullptr}, {305, nullptr}, {309, nullptr}, {314, nullptr}, {322, nullptr}, {323, nullptr},
    {329, nullptr},
    {65, "chat"},   {129, "chat"},  {298, "chat"},  {117, "spellbook"},
    {131, "quests"}, {132, "quests"}, {134, "quests"}, {135, "quests"}, {137, "quests"},
    {160, "shop"},  {162, "shop"},  {164, "shop"},  {166, "spell_shop"}, {168, "spell_shop"},
    {170, "skill_shop"}, {172, "skill_shop"}, {230, "skillbook"}, {231, "skillbook"}, {232, "skillbook"},
    {240, "party"}, {245, "party"}, {246, "party"}, {248, "party"}, {250, "party"},
    {283, "trade"}, {285, "trade"}, {286, "trade"}, {287, "trade"}, {289, "trade"},
    {291, "friends"}, {293, "friends"}, {294, "friends"}, {315, "compass"}, {326, "crafting"}, {327, "crafting"},
    {97, "inventory"}, {99, "inventory"}, {101, "inventory"}, {103, "inventory"}, {106, "inventory"},
    {109, "inventory"}, {111, "inventory"}, {125, "inventory"},
    {272, "moderation"}, {279, "moderation"}, {280, "moderation"}, {307, "moderation"}, {317, "moderation"},
    {310, "tutorial"},
};

// Null means that the type should have no handler, which the test below also checks.
const Owner *owner_of(int type) {
    for (const Owner &o : kOwners)
        if (o.type == type) return &o;
    return nullptr;
}

// Looks for the type among the messages the named window's row lists. An unknown window name gives
// false, just as a type that is not listed does.
bool window_lists(const char *window, int type) {
    const WorldWindowRow *rows = world_window_rows();
    for (int id = 0; id < WIN_COUNT; ++id) {
        if (strcmp(rows[id].name, window) != 0) continue;
        for (int i = 0; i < rows[id].message_count; ++i)
            if (rows[id].messages[i].type == type) return true;
    }
    return false;
}

TEST_F(Dispatch, EveryTypeTheWorldHandlesHasOneRowWithItsOwner) {
    // The capture starts before the build because a type claimed by two rows is reported as an
    // error while the table is being filled.
    ktest::LogCapture log(LOG_ERR);
    ServerMsgTable t;
    server_msg_table_build(&t);
    EXPECT_EQ(log.text(), "") << "a type with two rows";
    // Walks every type the table can hold, so both mistakes show: a handler without an owner in
    // kOwners, and an owner whose type has no handler.
    for (int type = 0; type < SERVER_MSG_TYPE_LIMIT; ++type) {
        const Owner *o = owner_of(type);
        EXPECT_EQ(t.handle[type] != nullptr, o != nullptr) << "type " << type;
        if (o && o->window) {
            EXPECT_TRUE(window_lists(o->window, type)) << o->window << " does not list " << type;
        }
        // The types that raise world_change_count when dispatched. Later tests rely on this: two
        // spawns (50) and one full state (53) make 3, and equipment (104) with clothing (107)
        // makes 2.
        const bool changes = type == 33 || type == 50 || type == 53 || type == 104 || type == 107;
        EXPECT_EQ(t.changes_world[type] != 0, changes) << "type " << type;
    }
    EXPECT_EQ(memcmp(&t, server_msg_table_default(), sizeof t), 0) << "the default table is the built one";
}

TEST_F(Dispatch, AReplacedRowGetsTheMessageWithItsTypeTakenAndTheContext) {
    ENTITYTEST_NEED_PYTHON();
    // A non-null result says the type lies inside the table. That holds for the third call too,
    // which takes a handler out by setting null.
    EXPECT_NE(server_msg_table_set(&table_, MSG_CHAT_MESSAGE, record), nullptr);
    EXPECT_NE(server_msg_table_set(&table_, MSG_CHUNK_DATA, record), nullptr);
    EXPECT_NE(server_msg_table_set(&table_, MSG_MOD_PLAYER_LIST, nullptr), nullptr);
    EXPECT_EQ(server_msg_table_set(&table_, SERVER_MSG_TYPE_LIMIT, record), nullptr) << "outside the table";
    EXPECT_EQ(server_msg_table_set(&table_, -1, record), nullptr);
    // Types 65 and 33 reach record(). Type 272 has just lost its handler and 9999 has none, so
    // four messages leave two calls.
    dispatch(build({{65, {4242, 1, 2}, {}, {}}, {33, {4343}, {}, {}}, {272, {1}, {}, {}}, {9999, {1}, {}, {}}}));
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].ctx, &ctx_);
    EXPECT_EQ(calls_[0].type, 65);
    // The type has been consumed before the handler runs, so its first read gives the message's
    // first own value.
    EXPECT_EQ(calls_[0].first_int, 4242);
    EXPECT_EQ(calls_[1].type, 33);
    EXPECT_EQ(calls_[1].first_int, 4343);
    EXPECT_EQ(test_game().world.world_change_count, 1) << "counted by the table, whoever handles it";
}

/* Each window's type reaches that window's record and no other: whatever a handler makes of a
   message of three ints, what it changes lies inside its own record. */
TEST_F(Dispatch, AWindowsTypesReachOnlyItsRecord) {
    ENTITYTEST_NEED_PYTHON();
    std::vector<Wire> msgs;
    std::vector<const Owner *> owners;
    for (const Owner &o : kOwners) {
        // These two have no member to compare with.
        if (!o.window || !strcmp(o.window, "moderation") || !strcmp(o.window, "tutorial")) continue;
        msgs.push_back({o.type, {1, 2, 3}, {}, {"a", "b"}});
        owners.push_back(&o);
    }
    const std::vector<std::string> bytes = build(msgs);
    int reached = 0;
    // Every type starts from fresh windows, so a difference comes from this one message and not
    // from an earlier one.
    for (size_t i = 0; i < owners.size(); ++i) {
        *windows_ = WorldWindows{};
        const auto before = std::make_unique<WorldWindows>(*windows_);
        dispatch({bytes[i]});
        const std::vector<std::string> changed = changed_members(*before, *windows_);
        // A handler that changes nothing passes this loop, which is why the types that did change
        // something are counted.
        for (const std::string &m : changed) EXPECT_EQ(m, owners[i]->window) << "type " << owners[i]->type;
        reached += !changed.empty();
    }
    // Keeps the test from passing on messages that were all ignored. The table gives 43 such
    // types, and half of that rounds down to 21, so at least 22 have to leave a trace.
    EXPECT_GT(reached, static_cast<int>(owners.size()) / 2) << "most handlers keep something of such a message";
}

/* The server answers a buy or a sell, and sends the bag apart: a bag that comes after the shop
   drew its answer makes an open shop draw again, and leaves a closed one alone. */
TEST_F(Dispatch, ANewBagRefreshesAnOpenShop) {
    ENTITYTEST_NEED_PYTHON();
    const std::vector<std::string> bag = build({{101, {20, 1, 0, 5, 30}, {}, {"gold"}}});
    // The same bag is sent twice. This first time no shop is open, so the flag must stay clear.
    dispatch(bag);
    EXPECT_FALSE(windows_->shop.dirty) << "no shop open";
    // The first message opens the shop and the second is the answer to a purchase. Together they
    // leave the shop open and marked for drawing.
    dispatch(build({{160, {5, 50, 1, 3, 15, 0}, {}, {"minor-health-potion"}}, {164, {1, 7}, {}, {}}}));
    ASSERT_TRUE(windows_->shop.open);
    EXPECT_TRUE(windows_->shop.dirty);
    windows_->shop.dirty = 0; /* the next event drew the answer, with the bag as it was */
    dispatch(bag);
    EXPECT_TRUE(windows_->shop.dirty);
    // The bag itself was stored as well: the message's last int, 30, is now the count in slot 0.
    EXPECT_EQ(windows_->inventory.bag.slots[0].count, 30);
}

TEST_F(Dispatch, WithoutWindowsTheirTypesDoNothing) {
    ENTITYTEST_NEED_PYTHON();
    // Everything else in the context stays, so what happens below is due to the missing windows
    // alone.
    ctx_.windows = nullptr;
    std::vector<Wire> msgs;
    for (const Owner &o : kOwners)
        if (o.window && strcmp(o.window, "moderation") && strcmp(o.window, "tutorial"))
            msgs.push_back({o.type, {1, 2, 3}, {}, {"a"}});
    msgs.push_back({211, {25, 1, 3, 1}, {}, {"potion"}}); /* chest loot: no window to show it */
    msgs.push_back({329, {1, 0}, {}, {}});                /* a chat line: no chat */
    // The texts are compared with memcmp, which needs a type that is nothing more than its bytes.
    static_assert(std::is_trivially_copyable_v<CombatHudTexts>);
    const auto texts = std::make_unique<CombatHudTexts>(test_game().texts);
    const int32_t entities = test_game().entities.count;
    // Captured at the lowest level used here, so that a debug line from a handler that ran after
    // all would break the count of one line below.
    ktest::LogCapture log(LOG_DEBUG);
    dispatch(build(msgs));
    /* No window took them and nothing else did in their place: no text over the world, no entity,
       and the one line logged is the chest's, which the dispatcher reads before it looks for the
       window. */
    EXPECT_EQ(memcmp(texts.get(), &test_game().texts, sizeof *texts), 0);
    EXPECT_EQ(test_game().entities.count, entities);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find("Chest loot: gold=25 items=1"), std::string::npos) << lines[0];
}

TEST_F(Dispatch, EntityMessagesReachTheTable) {
    ENTITYTEST_NEED_PYTHON();
    // Holds position (6, 7). The batch below carries sequence 2 and position (8, 8) for entity 20,
    // so the final checks can tell which of the two came last.
    const std::string rec = entitytest::py_snapshot({6, 7, 0, 0, 0, 0, 2, 1, 0, 100});
    const std::string batch = entitytest::py_batch({{20, 2, {8, 8, 0, 0, 0, 0, 4, 1, 0, 200}}});
    // The order matters: both entities are spawned before the messages that act on them, and
    // entity 22 gets its full state before the despawn removes it.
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
    // The single move carried sequence 1 and the batch 2, so the batch is the state that stands,
    // with x at 8.
    EXPECT_EQ(e->seq, 2u);
    EXPECT_FLOAT_EQ(e->server_x, 8.0f);
    EXPECT_EQ(e->status_count, 1);
    EXPECT_EQ(e->invisible, 1);
    EXPECT_EQ(entity_manager_get(21)->walker.active, 1);
    EXPECT_EQ(entity_manager_get(22), nullptr);
    // The moves, the status, the path, the entity update and the despawn do not count as world
    // changes.
    EXPECT_EQ(test_game().world.world_change_count, 3); /* two spawns and the full state */
    // Undoes two earlier messages: the path of entity 21 ends, and the status on entity 20 is
    // taken off.
    dispatch(build({{305, {21, 9}, {}, {}}, {225, {20}, {5.0}, {}}}));
    EXPECT_EQ(entity_manager_get(21)->walker.active, 0);
    EXPECT_EQ(e->status_count, 0);
}

TEST_F(Dispatch, EquipmentAndClothingGoToTheEntityAndTheLocalWindow) {
    ENTITYTEST_NEED_PYTHON();
    InventoryUiState &inv = windows_->inventory;
    spawn(30, 1, 1, 1.0);
    ctx_.local_eid = 30;
    // Filled beforehand so that clearing can be seen. The clothing message below has three
    // strings, and slot 6 lies beyond them.
    snprintf(entity_manager_get(30)->clothing[6], 64, "old_boots");
    ktest::LogCapture log(LOG_INFO);
    // The equipment strings are melee, ranged and arrow, and the second int selects the ranged
    // weapon. Clothing strings go to slots by position, so "coat" as the third lands in slot 2.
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
    EXPECT_STREQ(inv.equipped_arrow, "arrow_iron");
    EXPECT_STREQ(inv.equipped_clothes[2], "coat");
    EXPECT_EQ(inv.dirty, 1);
    EXPECT_TRUE(log.contains("entity 30 equipment: melee='sword' ranged='' active=ranged arrow='arrow_iron'"));
    EXPECT_EQ(test_game().world.world_change_count, 2);
    /* The local player's window is updated even while its entity is unknown. */
    inv = InventoryUiState{};
    // No entity 31 was spawned, so the window is the one place where this message can show.
    ctx_.local_eid = 31;
    dispatch(build({{104, {31, 0}, {}, {"axe", "bow", ""}}}));
    EXPECT_STREQ(inv.equipped_melee, "axe");
    EXPECT_STREQ(inv.equipped_ranged, "bow");
    EXPECT_EQ(inv.ranged_active, 0);
    EXPECT_EQ(inv.dirty, 1);
}

TEST_F(Dispatch, GroundItemsKeepAtMost256AndStopWhereTheMessageEnds) {
    ENTITYTEST_NEED_PYTHON();
    // Builds a message whose announced count may differ from the items it holds. Each item adds
    // four ints, three doubles (x, y, z) and a name; item i lies at x = i + 0.5.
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
        int want; /* 0: the list is cleared */
    };
    Wire bad = items(3, 3);
    // With three doubles to an item, index 3 is 3 * 1 + 0 and index 8 is 3 * 2 + 2. Only item 0
    // keeps a finite position, so one item is expected.
    bad.dbls[3] = NAN;      /* item 1's x */
    bad.dbls[8] = INFINITY; /* item 2's z */
    Wire odd = items(2, 2);
    odd.strs.pop_back(); /* the second item's name is missing: still an item */
    const Case cases[] = {
        {"count 0", items(0, 0), 0},
        {"negative count", items(-4, 2), 0},
        {"300 sent", items(300, 300), 256},
        {"300 announced, 5 sent", items(300, 5), 5},
        {"2^31 - 1 announced, 2 sent", items(2147483647, 2), 2},
        {"non-finite positions", bad, 1},
        {"a missing name", odd, 2},
    };
    for (const Case &c : cases) {
        // Without an item already in the list, the two cases that expect 0 would pass even if the
        // handler did nothing.
        dispatch(items(1, 1)); /* something to replace */
        ktest::LogCapture log(LOG_WARNING);
        /* Only the handling is timed: building the bytes runs python3. */
        const std::vector<std::string> bytes = build({c.msg});
        const auto start = std::chrono::steady_clock::now();
        dispatch(bytes);
        // Guards against a loop that runs to the announced count. Two thousand million rounds
        // would take far longer than reading the two items present.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        int count = -1;
        const GroundItem *list = ground_item_render_get_list(&count);
        EXPECT_EQ(count, c.want) << c.name;
        if (std::string(c.name) == "non-finite positions") {
            EXPECT_TRUE(log.contains("MSG_GROUND_ITEMS: item 1 at a position that is not finite, dropped"));
            EXPECT_TRUE(log.contains("MSG_GROUND_ITEMS: item 2 at a position that is not finite, dropped"));
        }
        if (std::string(c.name) == "a missing name") {
            EXPECT_STREQ(list[1].name, "");
        }
    }
    // Shows which items the limit keeps: the first 256 of 300, so the last one is item255 at x
    // 255.5.
    dispatch(items(300, 300));
    int count = 0;
    const GroundItem *list = ground_item_render_get_list(&count);
    ASSERT_EQ(count, 256);
    EXPECT_STREQ(list[255].name, "item255");
    EXPECT_FLOAT_EQ(list[255].x, 255.5f);
}

TEST_F(Dispatch, ChestLootKeepsSixteenAndStopsWhereTheMessageEnds) {
    ENTITYTEST_NEED_PYTHON();
    const ChestLootUiState &shown = windows_->chest_loot;
    // Gold comes first, then the announced count, then two ints and one id for each entry. As with
    // ground items, the count may claim more than is sent.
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
        const std::vector<std::string> bytes = build({c.msg});
        const auto start = std::chrono::steady_clock::now();
        dispatch(bytes);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        EXPECT_EQ(shown.item_count, c.want) << c.name;
        EXPECT_EQ(shown.gold, 25) << c.name;
    }
    // No slot has been filled yet.
    EXPECT_EQ(shown.bag_full, 0);
    /* An entry without its id is skipped; the ones after it still count. */
    Wire gap{211, {0, 3, 3, 1, 3, 1, 3, 1}, {}, {"a", "b"}};
    // Three entries are announced with two ids. Ids are read in order, so the first two entries
    // get "a" and "b", and the third is the one left out.
    dispatch(gap);
    ASSERT_EQ(shown.item_count, 2);
    EXPECT_STREQ(shown.items[0].id, "a");
    EXPECT_STREQ(shown.items[1].id, "b");
    /* A bag of 100 items is full. */
    for (ItemSlot &s : windows_->inventory.bag.slots) s.type = 1;
    ktest::LogCapture log(LOG_INFO);
    dispatch(loot(1, 1));
    EXPECT_EQ(shown.bag_full, 1);
    EXPECT_TRUE(log.contains("Chest loot: gold=25 items=1"));
}

TEST_F(Dispatch, ChestLootCountsTheBagFullAtItsCapacity) {
    ENTITYTEST_NEED_PYTHON();
    struct Case {
        int capacity, used, full;
    };
    // The pairs differ by one slot around each capacity. Twenty used slots are full in a bag of 20
    // but not in one of 40, so neither a fixed limit nor a plain count of items would pass.
    const Case cases[] = {{20, 19, 0}, {20, 20, 1}, {40, 20, 0}, {40, 40, 1}, {100, 99, 0}, {100, 100, 1}};
    const std::vector<std::string> bytes = build({Wire{211, {0, 1, 3, 1}, {}, {"potion"}}});
    for (const Case &c : cases) {
        Inventory &bag = windows_->inventory.bag;
        // Empties the slots of the previous case, which may have used more of them than this one
        // does.
        inventory_init(&bag);
        inventory_set_capacity(&bag, c.capacity);
        for (int s = 0; s < c.used; ++s) bag.slots[s].type = 1;
        // Neither of the two expected answers, so the handler has to write the field for the case
        // to pass.
        windows_->chest_loot.bag_full = -1;
        dispatch(bytes);
        EXPECT_EQ(windows_->chest_loot.bag_full, c.full) << c.capacity << " slots, " << c.used << " used";
    }
}

TEST_F(Dispatch, LandmarksAreReplacedAndAForgedCountEnds) {
    ENTITYTEST_NEED_PYTHON();
    // A place from before the message. The count of 2 further down shows that it was replaced and
    // not added to.
    landmark_catalogue_add("old", "Old", "world", 0, 0);
    ktest::LogCapture log(LOG_INFO);
    // Each place takes two doubles and three strings. The strings run out after "Beta", so the
    // second place has an empty map, and reading ends there despite the huge count.
    dispatch(build({{322, {2147483647}, {1.5, 2.5, 3.5, 4.5}, {"a", "Alpha", "world", "b", "Beta"}}}));
    ASSERT_EQ(landmark_catalogue_count(), 2);
    const LandmarkEntry *a = landmark_catalogue_get(0), *b = landmark_catalogue_get(1);
    EXPECT_STREQ(a->id, "a");
    EXPECT_STREQ(a->name, "Alpha");
    EXPECT_STREQ(a->map, "world");
    EXPECT_FLOAT_EQ(a->x, 1.5f);
    EXPECT_FLOAT_EQ(a->y, 2.5f);
    EXPECT_STREQ(b->id, "b");
    EXPECT_STREQ(b->map, "");
    EXPECT_FLOAT_EQ(b->x, 3.5f);
    EXPECT_TRUE(log.contains("landmark catalogue: 2 place(s)"));
}

/* The handlers of this module, seen through what they leave: log lines, the chat's lines and
   the process-wide records. */
TEST_F(Dispatch, InlineHandlersOfSmallMessages) {
    ENTITYTEST_NEED_PYTHON();
    spawn(7, 3, 3, 1.0); /* the notices float over the local player */
    // Entity 7 matches the local id SetUp puts in the context.
    entity_manager_register_local(7, 3, 3, 0);
    struct Row {
        const char *name;
        Wire msg;
        // Every line here must appear. An empty list is stricter and means that nothing at all may
        // be logged.
        std::vector<std::string> logged; /* in the INFO log, in any order */
    };
    const std::vector<Row> rows = {
        {"move refused with a reason", {146, {3, 4}, {}, {"Too far"}}, {"notice: Too far"}},
        {"move refused, empty reason", {146, {3, 4}, {}, {""}}, {"notice: Can't reach there"}},
        {"move refused, no reason", {146, {3, 4}, {}, {}}, {"notice: Can't reach there"}},
        {"interact result", {210, {0}, {}, {"The door is locked"}},
         {"Interact result: The door is locked", "notice: The door is locked"}},
        {"interact result, empty", {210, {0}, {}, {""}}, {"Interact result: "}},
        {"blocked", {296, {1}, {}, {"Mallory"}}, {"chat: [System] Blocked: Mallory"}},
        {"block failed", {296, {0}, {}, {"not_found"}}, {"chat: [System] Block failed: not_found"}},
        {"block without text", {296, {1}, {}, {}}, {}},
        {"password changed", {329, {1, 0}, {}, {}}, {"chat: [System] Password changed. Use it on your next login."}},
        {"password: bad current", {329, {0, 1}, {}, {}},
         {"chat: [System] Password change failed: current password is incorrect."}},
        {"password: weak", {329, {0, 2}, {}, {}},
         {"chat: [System] Password change failed: new password is too short or too long."}},
        {"password: other", {329, {0, 9}, {}, {}}, {"chat: [System] Password change failed."}},
        {"tutorial", {310, {3}, {}, {}}, {"tutorial: step = 3"}},
    };
    std::vector<Wire> msgs;
    for (const Row &r : rows) msgs.push_back(r.msg);
    const std::vector<std::string> bytes = build(msgs);
    for (size_t i = 0; i < rows.size(); ++i) {
        // A new capture for each row, so a line from an earlier message cannot satisfy a later
        // one.
        ktest::LogCapture log(LOG_INFO);
        dispatch({bytes[i]});
        for (const std::string &line : rows[i].logged) EXPECT_TRUE(log.contains(line)) << rows[i].name << ": " << line;
        if (rows[i].logged.empty()) {
            EXPECT_EQ(log.text(), "") << rows[i].name;
        }
        // The list of expected lines can only ask for lines that are present, so the missing
        // notice needs its own check.
        if (std::string(rows[i].name) == "interact result, empty") {
            EXPECT_FALSE(log.contains("notice:")) << rows[i].name;
        }
    }
    EXPECT_EQ(g_tutorial_hud.step, 3);
}

TEST_F(Dispatch, MapViewsAreStoredOnlyWithTheirCells) {
    ENTITYTEST_NEED_PYTHON();
    // The strings are the name, the cells, the heights and the trees. "world" has an empty heights
    // string, which is stored as null, while "isle" has empty cells and is not stored at all.
    dispatch(build({{323, {1, 2, 2, 1, 5}, {}, {"world", "CELLS!", "", "TR"}},
                    {323, {1, 2, 3, 4, 5}, {}, {"isle", ""}}}));
    const MapViewEntry *v = map_view_cache_get("world");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->origin_x, 1);
    EXPECT_EQ(v->width, 2);
    EXPECT_EQ(v->cell_tiles, 5);
    EXPECT_EQ(memcmp(v->cells, "CELLS!", 6), 0);
    EXPECT_EQ(v->heights, nullptr);
    ASSERT_NE(v->trees, nullptr);
    EXPECT_EQ(map_view_cache_get("isle"), nullptr);
}

TEST_F(Dispatch, DoorAndChestStatesReachTheChunk) {
    ENTITYTEST_NEED_PYTHON();
    map_renderer_init();
    // The object order fixes the indices checked below: chest 0, door 1, portal 2.
    rtest::deliver_chunk(1, 0, rtest::chunk_text(1, 0, [](cJSON *d) {
        cJSON_AddItemToObject(d, "map_objects", cJSON_Parse(R"([{"id":"chest","type":4,"tile_x":4,"tile_y":4},
                                                               {"id":"door","type":0,"tile_x":8,"tile_y":1},
                                                               {"id":"portal","type":1,"tile_x":9,"tile_y":1}])"));
    }));
    // A delivered chunk waits in a queue; it has to be parsed here before it can be fetched and
    // take object states.
    map_renderer_pump_parse_queue(1000.0, 1, 0);
    Chunk *c = map_renderer_get_chunk(1, 0);
    ASSERT_NE(c, nullptr);
    // The ints are the chunk's x and y, the tile's x and y, the object's type and its new state.
    // The door goes to 1, the chest to 2, and the portal's 1 has no effect.
    dispatch(build({{208, {1, 0, 8, 1, 0, 1}, {}, {}}, {208, {1, 0, 4, 4, 4, 2}, {}, {}}, {208, {1, 0, 9, 1, 1, 1}, {}, {}}}));
    EXPECT_EQ(c->map_objects[1].is_open, 1);
    EXPECT_EQ(c->map_objects[0].chest_state, 2);
    EXPECT_EQ(c->map_objects[2].is_open, 0) << "a portal's state is ignored";
    map_renderer_clear_chunks();
    map_renderer_shutdown();
}

TEST_F(Dispatch, MovementNoticesSetTheActionState) {
    ENTITYTEST_NEED_PYTHON();
    // Switched on first so that the handler's clearing shows. It is switched on again below
    // because the refused move has to clear it as well.
    test_game().action.walk_marker_on = 1;
    dispatch(build({{148, {}, {}, {}}}));
    EXPECT_EQ(test_game().action.walk_marker_on, 0);
    EXPECT_EQ(test_game().action.blocked_frames, 60);
    test_game().action.walk_marker_on = 1;
    dispatch(build({{146, {1, 1}, {}, {"x"}}}));
    EXPECT_EQ(test_game().action.walk_marker_on, 0);
}

TEST_F(Dispatch, TimeSyncTakesOnlyFiniteHours) {
    ENTITYTEST_NEED_PYTHON();
    lighting_set_hour(6.0f);
    dispatch(build({{197, {}, {13.5}, {}}}));
    EXPECT_FLOAT_EQ(lighting_get_hour(), 13.5f);
    // 1e300 is finite as a double but far beyond the largest float, about 3.4e38, and the hour is
    // kept as a float.
    for (double bad : {static_cast<double>(NAN), static_cast<double>(INFINITY), 1e300}) {
        ktest::LogCapture log(LOG_WARNING);
        dispatch(build({{197, {}, {bad}, {}}}));
        // The hour set by the good message must still stand after each bad one.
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
    // The round trip is 100.0 - 99.9 = 0.1, half of which is 0.05, so the server stood at 1000.05
    // when the local time was 100. Two seconds later that gives 1002.05.
    EXPECT_NEAR(k_clock_sync_server_time(clock, 102.0), 1002.05, 0.01); /* once the estimate's blend is over */
    /* The rules carry the server time after their twelve values; 0 leaves the estimate alone. */
    const std::vector<int> rule_ints = {100, 40, 5, 2, 10, 6, 100, 200};
    dispatch(build({{299, rule_ints, {1.8, 0.85, 5.0, 5.0, 0.0}, {}}}));
    EXPECT_NEAR(k_clock_sync_server_time(clock, 102.0), 1002.05, 0.01);
    EXPECT_EQ(g_server_view.received, 1);
    EXPECT_EQ(g_server_view.max_level, 100);
    EXPECT_EQ(g_server_view.max_blocked, 200);
    EXPECT_DOUBLE_EQ(g_server_view.value13, 5.0);
    dispatch(build({{299, rule_ints, {1.8, 0.85, 5.0, 5.0, 5000.0}, {}}}));
    // The time from the rules applies at once: the estimate reads 5000 at the same local time at
    // which the message came in.
    EXPECT_NEAR(k_clock_sync_server_time(clock, 100.0), 5000.0, 1e-6);
    /* Without an estimate both are read and nothing else happens. */
    ctx_.clock = nullptr;
    dispatch(build({{55, {}, {1.0, 2.0}, {}}, {299, rule_ints, {1.8, 0.85, 5.0, 5.0, 9.0}, {}}}));
    // The context let go of the clock just above, so it does not point at freed memory.
    k_clock_sync_delete(&clock);
}

TEST_F(Dispatch, MapSwitchLoadsTheMetadataOrSaysWhy) {
    ENTITYTEST_NEED_PYTHON();
    ktest::TempDir dir;
    std::error_code ec;
    std::filesystem::create_directories(dir.file("cache/maps/isle"), ec);
    ktest::write_file(dir.file("cache/maps/isle/map.json"),
                      "{\"id\": \"isle\", \"chunk_grid_w\": 2, \"chunk_grid_h\": 2, \"origin_cx\": 0, \"origin_cy\": 0}");
    // The working directory belongs to the whole process. It is put back at the end, before the
    // temporary directory is removed.
    const std::string old = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    // "cache" is a relative path, so the directory change has to come first for it to mean the one
    // written above.
    asset_resolve_init("cache");
    map_renderer_init();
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
        // Each case starts with the refresh flag clear and the overlay down, so the values checked
        // below come from its own message.
        test_game().world.minimap_bounds_refresh = 0;
        loading_overlay_end();
        // A marker: a successful load replaces it with "isle", and a failed one must leave the
        // renderer's metadata untouched.
        snprintf(rdr.meta.id, sizeof rdr.meta.id, "before");
        ktest::LogCapture log(LOG_INFO);
        dispatch(build({{309, {}, {}, {c.map}}}));
        // The session takes the new name, the overlay goes up and the minimap is told to refresh
        // even when the metadata cannot be loaded.
        EXPECT_EQ(std::string(g_session.map_name), c.map) << c.name;
        EXPECT_STREQ(rdr.meta.id, c.loads ? "isle" : "before") << c.name;
        EXPECT_EQ(test_game().overlay.active, 1) << c.name;
        EXPECT_STREQ(test_game().overlay.text, "Traveling...") << c.name;
        EXPECT_EQ(test_game().overlay.settle, 1) << c.name;
        EXPECT_EQ(test_game().world.minimap_bounds_refresh, 1) << c.name;
        EXPECT_EQ(log.contains("client_switch_map: meta load failed for '" + c.map + "'"), !c.loads) << c.name;
        EXPECT_TRUE(log.contains("MSG_MAP_SWITCH: switched to '" + c.map + "'")) << c.name;
        if (!c.loads) {
            // A failed load also leaves the world without a map id, so no earlier map is taken for
            // the current one.
            EXPECT_EQ(test_game().world.map_meta.id[0], '\0') << c.name;
        }
    }
    /* An empty or missing name does nothing. */
    loading_overlay_end();
    dispatch(build({{309, {}, {}, {""}}, {309, {}, {}, {}}}));
    EXPECT_EQ(test_game().overlay.active, 0);
    // The name from the last case above is still there.
    EXPECT_EQ(std::string(g_session.map_name), "/etc");
    /* Long names are cut to 63 characters. */
    dispatch(build({{309, {}, {}, {std::string(100, 'm')}}}));
    EXPECT_EQ(std::string(g_session.map_name), std::string(63, 'm'));
    map_renderer_shutdown();
    asset_resolve_init(nullptr);
    std::filesystem::current_path(old);
}

TEST_F(Dispatch, PayloadsThatDoNotParseAreDropped) {
    // With a recorder on every type, a message that got through would be seen whichever type it
    // was read as.
    for (int type = 0; type < SERVER_MSG_TYPE_LIMIT; ++type) server_msg_table_set(&table_, type, record);
    /* Counts that claim more than the payload holds, and a message of no values at all (type 0). */
    const std::string broken("\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x32", 16);
    // The lengths are given because these bytes contain zeros; a plain literal would stop at the
    // first one.
    const std::string empty(12, '\0');
    dispatch({broken, empty});
    EXPECT_TRUE(calls_.empty());
}

TEST_F(Dispatch, MessagesWithoutFieldsReadAsZero) {
    ENTITYTEST_NEED_PYTHON();
    /* Every type the client knows, each with no fields at all, into the real handlers and windows:
       nothing may crash or loop. */
    std::vector<Wire> msgs;
    // The types come from the client's own list, so one added there is covered without a change
    // here.
    for (size_t i = 0; i < g_msg_type_count; ++i) msgs.push_back({g_msg_types[i].type, {}, {}, {}});
    msgs.push_back({0, {}, {}, {}});
    ktest::LogCapture log(LOG_DEBUG);
    // One run in list order with shared state: later handlers see what earlier ones left in the
    // windows and the entity table.
    dispatch(build(msgs));
    /* What the handlers read, as they log it: every count, id and amount 0, every text empty. */
    const char *const readings[] = {
        "attack result: 0 -> 0, hit=0 dmg=0 hp=0 dead=0",
        "projectile spawn: id=0 owner=0 type=0",
        "stats sync: lv0 xp=0/0 pts=0",
        "xp gain: +0 (total=0/0 lv0)",
        "Chest loot: gold=0 items=0",
        "shop_ui: opened with 0 items, buy_rate=0%",
        "quest_ui: synced 0 active, 0 completed quests",
        "quest_ui: received offer for ''",
        "party_ui: party 0, 0 member(s), leader 0, loot mode 0",
        "trade_ui: our offer, 0 items, 0 gold",
        "friends_ui: list of 0 friend(s), 0 online",
        "landmark catalogue: 0 place(s)",
        "crafting_ui: synced 0 known recipe(s)",
    };
    for (const char *r : readings) EXPECT_TRUE(log.contains(r)) << r;
    /* The spawn and the despawn without their fields both name entity 0: one slot was handed out
       and is free again. The windows they reached stand empty. */
    EXPECT_EQ(test_game().entities.count, 1);
    EXPECT_EQ(entity_manager_get(0), nullptr);
    // A shop message without fields still opens the shop, with nothing in it.
    EXPECT_EQ(windows_->shop.open, 1);
    EXPECT_EQ(windows_->shop.item_count, 0);
}

}  // namespace
