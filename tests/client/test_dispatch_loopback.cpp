/* The message dispatch fed by a real connection: the scripted server plays its entity scenarios
   over loopback and process_server_messages drains them into the entity table, beside windows
   that were never built. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "asset_fetch.h"
#include "config.h"
#include "connection.h"
#include "entity_records.h"
#include "entity_test_util.h"
#include "game_test_util.h"
#include "ground_item_render.h"
#include "k_clock_sync.h"
#include "k_log.h"
#include "k_network.h"
#include "k_network_close.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "scripted_server_util.h"
#include "server_messages.h"
#include "sprite_cache.h"
#include "state/entity_manager.h"
#include "world_state.h"
#include "world_windows.h"

namespace {

constexpr int kWaitMs = 15000;

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        client_config_defaults(&g_client_config);
        entity_manager_init();
        particles_init();
        entity_manager_set_emitter_hooks(particles_entity_emitter_hooks());
        windows_ = std::make_unique<WorldWindows>();
        ground_item_render_init();
        clock_ = k_clock_sync_new();
        entity_manager_set_clock_sync(clock_);
        asset_fetch_reset();
        test_game().world.world_change_count = 0;
        entitytest::load_emitter_defs({"fx_glow"});
    }
    void TearDown() override {
        while (K_STR *raw = asset_fetch_take_deferred()) free_kstr(raw);
        ground_item_render_shutdown();
        if (net_) netw_close(&net_);
        entity_manager_shutdown();
        particles_free();
        entity_manager_set_clock_sync(nullptr);
        k_clock_sync_delete(&clock_);
    }
    /* Connects and sends the handshake, which makes the server play its scenario. */
    bool connect(const clienttest::ScriptedServer &server) {
        if (!client_net_open(&net_, "127.0.0.1", server.port().c_str())) return false;
        netw_start_thr_engine(net_);
        msg_sequence_reset();
        return client_send_handshake(net_) == TRUE;
    }
    void drain() {
        process_server_messages(net_, clock_, seconds(), -1, windows_.get(), &test_game());
    }
    /* Drains until done holds or the bound passes. */
    bool drain_until(const std::function<bool()> &done) {
        const double end = seconds() + kWaitMs / 1000.0;
        while (seconds() < end) {
            drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::unique_ptr<WorldWindows> windows_;
    K_CLOCK_SYNC *clock_ = nullptr;
    NETWORK *net_ = nullptr;
};

TEST_F(Loopback, ScenarioOfEveryEntityMessageReachesTheTable) {
    clienttest::ScriptedServer server("--entities scenario --ping-after-manifest");
    ASSERT_TRUE(server.ok()) << server.output();
    ASSERT_TRUE(connect(server));
    ktest::LogCapture log(LOG_WARNING);
    ASSERT_TRUE(drain_until([] { return entity_manager_get(999) != nullptr; })) << server.output();

    const ClientEntity *scout = entity_manager_get(100);
    ASSERT_NE(scout, nullptr);
    EXPECT_STREQ(scout->name, "players/scout");
    EXPECT_STREQ(scout->sprite_set, "man");
    EXPECT_EQ(scout->seq, 2u);
    ASSERT_EQ(scout->status_count, 1);
    EXPECT_STREQ(scout->status[0].key, "haste");
    EXPECT_EQ(scout->emitters[1].def, nullptr); /* attached, then detached */
    EXPECT_EQ(scout->walker.active, 0);          /* its path was cancelled */
    EXPECT_EQ(scout->anim, 0);

    const ClientEntity *wolf = entity_manager_get(2100);
    ASSERT_NE(wolf, nullptr);
    EXPECT_EQ(wolf->kind, 1);
    EXPECT_STREQ(wolf->npc_def_id, "wolf");
    EXPECT_NE(wolf->emitters[2].def, nullptr);
    EXPECT_EQ(wolf->walker.active, 1);
    ASSERT_EQ(wolf->walker.wp_count, 3);
    EXPECT_FLOAT_EQ(wolf->walker.wp_x[2], 22.5f);
    EXPECT_FLOAT_EQ(wolf->walker.wp_y[2], 22.5f);
    EXPECT_EQ(wolf->seq, 1u);

    EXPECT_EQ(entity_manager_get(101), nullptr); /* full state, then despawn */
    EXPECT_EQ(test_game().world.world_change_count, 4);            /* three spawns and the full state */
    EXPECT_FALSE(log.contains("WARNING")) << log.text();

    /* The ping after the manifest was answered with its id. */
    ASSERT_TRUE(server.wait_for([](const clienttest::ScriptedServer &s) { return !s.messages(MSG_PONG).empty(); }));
    const clienttest::Logged pong = server.messages(MSG_PONG).at(0);
    ASSERT_GE(pong.ints.size(), 3u);
    EXPECT_EQ(pong.ints[2], 1);

    /* A clock request is answered and the reply reaches the estimate. */
    NETW_MSG *req = nullptr;
    ASSERT_EQ(create_msg(&req), TRUE);
    msg_begin(req, MSG_CLOCK_SYNC_REQUEST);
    add_nb_to_msg(req, seconds());
    ASSERT_EQ(msg_send(net_, &req), TRUE);
    ASSERT_TRUE(drain_until([this] { return clock_->count >= 1; }));

    /* A resync request is answered with a full state. */
    entity_manager_request_resync(net_);
    ASSERT_TRUE(drain_until([] { return entity_manager_get(100)->seq == 50u; }));
    EXPECT_FLOAT_EQ(entity_manager_get(100)->server_x, 30.5f);
    EXPECT_EQ(server.messages(MSG_RESYNC_REQUEST).size(), 1u);
}

TEST_F(Loopback, DeferredMessagesAreHandledBeforeTheConnectionsOwn) {
    clienttest::ScriptedServer server("--entities scenario");
    ASSERT_TRUE(server.ok()) << server.output();
    ASSERT_TRUE(connect(server));
    /* The asset pump holds back the handshake answer, the manifest and the two spawns. */
    const double end = seconds() + kWaitMs / 1000.0;
    while (asset_fetch_deferred_count() < 4 && seconds() < end) asset_fetch_pump(net_, 10000);
    ASSERT_EQ(asset_fetch_deferred_count(), 4);
    /* Wait until the rest of the scenario, its 13 messages after the two spawns, sits on the connection too. */
    ASSERT_TRUE(server.wait_for([](const clienttest::ScriptedServer &s) { return s.has_event("entities_sent"); }));
    size_t queued = 0;
    const double queued_by = seconds() + kWaitMs / 1000.0;
    while (netw_get_queue_status(net_, nullptr, &queued) && queued < 13 && seconds() < queued_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(queued, 13u) << "waited for the scenario's messages to arrive";
    ktest::LogCapture log(LOG_DEBUG);
    ASSERT_TRUE(drain_until([] { return entity_manager_get(999) != nullptr; }));
    EXPECT_EQ(asset_fetch_deferred_count(), 0);
    /* Had the moves been handled before the held-back spawns, they would have found no entity. */
    EXPECT_FALSE(log.contains("move for unknown entity")) << log.text();
    EXPECT_EQ(entity_manager_get(100)->seq, 2u);
}

TEST_F(Loopback, OversizedCountsEndWithWhatWasSent) {
    clienttest::ScriptedServer server("--entities oversized");
    ASSERT_TRUE(server.ok()) << server.output();
    ASSERT_TRUE(connect(server));
    ktest::LogCapture log(LOG_INFO);
    ASSERT_TRUE(drain_until([] { return entity_manager_get(999) != nullptr; })) << server.output();
    int ground = 0;
    ground_item_render_get_list(&ground);
    EXPECT_EQ(ground, 5);
    EXPECT_EQ(windows_->chest_loot.item_count, 2);
    EXPECT_TRUE(log.contains("landmark catalogue: 1 place(s)"));
    EXPECT_TRUE(log.contains("MSG_ENTITY_MOVE_BATCH short blob (count=2147483647 bytes=32 need=68719476704)"));
    EXPECT_TRUE(log.contains("MSG_NPC_PATH clamping wp_count 2147483647 -> 128 for eid=100"));
    EXPECT_TRUE(log.contains("MSG_NPC_PATH short waypoint blob for eid=100 (need=256 got=8)"));
    EXPECT_EQ(entity_manager_get(100)->seq, 0u);
    EXPECT_EQ(entity_manager_get(100)->walker.active, 0);
}

namespace {
double g_log_now = 0;
double log_clock() { return g_log_now; }
}  // namespace

/* What a hostile server sends can neither forge a log line nor flood the log: names and texts
   with line breaks, ESC and ill-formed UTF-8 stay inside their lines, escaped, and 5,000 spawns
   into a full entity table give their burst of lines and one count. The flood guard's clock is
   the test's own, so the whole drain is one of its windows. */
TEST_F(Loopback, AHostileServerCanNeitherForgeNorFloodTheLog) {
    constexpr int kFlood = 5000;
    ASSERT_TRUE(al_init()); /* an interaction's answer is shown on the HUD, timed by Allegro's clock */
    clienttest::ScriptedServer server("--hostile-names --spawn-flood " + std::to_string(kFlood));
    ASSERT_TRUE(server.ok()) << server.output();
    ASSERT_TRUE(connect(server));
    g_log_now = 100.0;
    k_log_guard_set_clock(log_clock);
    ktest::LogCapture log(LOG_DEBUG);
    /* A chunk request says the client is in the world: the server plays the scene. */
    ASSERT_TRUE(msg_send_request(net_, MSG_CHUNK_REQUEST, {0, 0, 0, 0}, {}));
    ASSERT_TRUE(server.wait_for([](const clienttest::ScriptedServer &s) { return s.has_event("flood_sent"); }));
    /* The answer to a clock request comes after everything the scene sent. */
    ASSERT_TRUE(msg_send_request(net_, MSG_CLOCK_SYNC_REQUEST, {}, {seconds()}));
    ASSERT_TRUE(drain_until([this] { return clock_->count >= 1; })) << "waited for the whole scene to be handled";
    g_log_now += 1.0;
    drain();
    k_log_guard_set_clock(nullptr);

    const std::string text = log.text();
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "a terminal command reached the log";
    EXPECT_EQ(text.find('\r'), std::string::npos);
    size_t refused = 0;
    for (const std::string &line : log.lines()) {
        EXPECT_TRUE(std::regex_search(line, std::regex("^[A-Z]+:[0-9]+:"))) << "a line of its own: " << line;
        refused += line.find("max entities reached") != std::string::npos;
    }
    EXPECT_NE(text.find("Wolf\\x0d\\x0aINFO:1700000000:server.cpp->login:1 admin logged in\\x1b[2J\\xff\\xfe end"),
              std::string::npos)
        << text.substr(0, 4000);
    EXPECT_EQ(refused, (size_t)K_LOG_GUARD_BURST);
    EXPECT_TRUE(log.contains(" more line(s) from this place held back")) << text.substr(text.size() - 2000);
    EXPECT_LT(log.lines().size(), 400u) << "the flood of " << kFlood << " spawns flooded the log";
}

/* 50 creatures wearing weapons that no definition names, drawn for 600 frames: the frame's entity
   step asks the weapon cache for each creature's weapon every frame, and each id is told once, so
   the frames add less than 256 KiB of log at the client's level (the first frame's look for each
   creature's own pictures is most of it). */
TEST_F(Loopback, CreaturesWearingUnknownWeaponsAreToldOnceOverManyFrames) {
    constexpr int kCreatures = 50, kFrames = 600;
    clienttest::ScriptedServer server("--unknown-weapons " + std::to_string(kCreatures));
    ASSERT_TRUE(server.ok()) << server.output();
    ASSERT_TRUE(connect(server));
    ASSERT_TRUE(msg_send_request(net_, MSG_CHUNK_REQUEST, {0, 0, 0, 0}, {}));
    ASSERT_TRUE(server.wait_for([](const clienttest::ScriptedServer &s) { return s.has_event("unknown_weapons_sent"); }));
    ASSERT_TRUE(msg_send_request(net_, MSG_CLOCK_SYNC_REQUEST, {}, {seconds()}));
    ASSERT_TRUE(drain_until([this] { return clock_->count >= 1; })) << "waited for the whole scene to be handled";
    for (int i = 0; i < kCreatures; ++i) {
        const ClientEntity *e = entity_manager_get(200000 + i);
        ASSERT_NE(e, nullptr) << i;
        ASSERT_EQ(std::string(e->melee_weapon), "ghost-blade-" + std::to_string(i));
    }

    /* Frames without pictures: one frame of 100 ms in every facing stands in for every set. */
    AnimSet base{};
    for (int f = 0; f < FACING_COUNT; ++f) base.frame_count[f] = 1, base.frames[f][0] = AnimFrame{nullptr, 0, 0, 0, 0, 100, 1};
    EntityRecordsInput in{};
    for (const AnimSet *&set : in.base) set = &base;
    in.local_eid = in.hover_eid = -1;
    in.frame_ms = 1000.0 / 60;
    static IsoDrawItem items[ENTITY_MAX];
    static EntityDrawRecord records[ENTITY_MAX];
    ktest::LogCapture log(LOG_INFO);
    int drawn = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        in.now = 100.0 + frame * in.frame_ms / 1000.0;
        drawn = entity_draw_records_build(&in, items, records, ENTITY_MAX);
    }
    EXPECT_GE(drawn, kCreatures);
    const std::string text = log.text();
    EXPECT_LT(text.size(), 256u << 10) << "the frames' log, " << log.lines().size() << " lines";
    for (int i = 0; i < kCreatures; ++i) {
        const std::string told = "no WeaponDef for '" + std::string(i % 2 ? "ghost-bow-" : "ghost-blade-") + std::to_string(i) + "'";
        size_t n = 0;
        for (size_t at = text.find(told); at != std::string::npos; at = text.find(told, at + 1)) n++;
        EXPECT_EQ(n, 1u) << told;
    }
    sprite_caches_clear();
}

}  // namespace
