/* The spellbook, quest and crafting windows fed by a real connection: the scripted server's
   progress scene, in its oversized-count mode (25 spells, 23 active quests), drained by
   process_server_messages into the real windows' records. The hot bar keeps the names that follow
   the 25 ids, the quest log the completed ids that follow the 23 entries, and no hot-bar
   assignment is left to send back. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "config.h"
#include "connection.h"
#include "crafting_ui.h"
#include "game_test_util.h"
#include "hotbar_ui.h"
#include "k_gui.h"
#include "k_network.h"
#include "k_network_close.h"
#include "msg_types.h"
#include "quest_ui.h"
#include "scripted_server_util.h"
#include "server_messages.h"
#include "skillbook_ui.h"
#include "spellbook_ui.h"
#include "world_windows.h"

namespace {

// Upper limit in milliseconds for one drain_until call, reached only on failure, since the drain
// returns as soon as its condition holds.
constexpr int kWaitMs = 15000;

// Steady time, so a change of the wall clock can neither cut a wait short nor stretch it. The same
// scale is handed to process_server_messages as the current time.
double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The windows are initialised with a null GUI context and font, so the test reads their records
// and not their widgets.
class ProgressLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        client_config_defaults(&g_client_config);
        spellbook_ui_init(&book_, nullptr, nullptr, 1920, 1080);
        spellbook_ui_set_hotbar(&book_, &hotbar_);
        skillbook_ui_init(&skills_, nullptr, nullptr, 1920, 1080);
        quest_ui_init(&quests_, nullptr, nullptr, 1920, 1080);
        crafting_ui_init(&craft_, nullptr, nullptr, 1920, 1080);
    }
    void TearDown() override {
        if (net_) netw_close(&net_);
    }
    // Stops at the first step that fails and leaves net_ as it is, for TearDown to close. The
    // sequence is reset before the handshake, so the handshake is the first message counted on
    // this link and the login the second.
    bool connect_and_login(const clienttest::ScriptedServer &server) {
        if (!client_net_open(&net_, "127.0.0.1", server.port().c_str())) return false;
        netw_start_thr_engine(net_);
        msg_sequence_reset();
        if (client_send_handshake(net_) != TRUE) return false;
        NETW_MSG *login = nullptr;
        if (create_msg(&login) != TRUE) return false;
        msg_begin(login, MSG_LOGIN);
        add_strdup_to_msg(login, "knight");
        add_strdup_to_msg(login, "pw");
        return msg_send(net_, &login) == TRUE;
    }
    // The condition is checked after every pass, possibly with later messages still on their way.
    // It must therefore test something that the last awaited message sets.
    bool drain_until(const std::function<bool()> &done) {
        const double end = seconds() + kWaitMs / 1000.0;
        while (seconds() < end) {
            process_server_messages(net_, nullptr, seconds(), -1, &windows_, &test_game());
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    WorldWindows windows_{};
    // These references point into windows_, the object that process_server_messages fills, so
    // windows_ has to be declared before them.
    HotbarState &hotbar_ = windows_.hotbar;
    SpellbookUiState &book_ = windows_.spellbook;
    SkillbookUiState &skills_ = windows_.skillbook;
    QuestUiState &quests_ = windows_.quests;
    CraftingUiState &craft_ = windows_.crafting;
    NETWORK *net_ = nullptr;
};

TEST_F(ProgressLoopback, OversizedCountsKeepTheHotbarNamesAndTheCompletedQuests) {
    clienttest::ScriptedServer server("--progress-scene --progress-oversized --account knight:pw");
    ASSERT_TRUE(server.ok()) << server.output();
    ASSERT_TRUE(connect_and_login(server));
    /* The skillbook's sync is the last of the scene's messages after the login. */
    ASSERT_TRUE(drain_until([this] { return skills_.known.count == 1; })) << server.output();
    // Of the 25 ids sent the record keeps 20, so the last one held is at index 19.
    EXPECT_EQ(book_.known.count, 20);
    EXPECT_STREQ(book_.known.ids[19], "spell-19");
    const int kinds[HOTBAR_SLOTS] = {1, 6, 0, 0, 4, 0, 0, 0, 1};
    const char *names[HOTBAR_SLOTS] = {"Fire/fireball", "power-strike", "", "", "minor-health-potion", "", "", "",
                                       "auto_attack"};
    for (int k = 0; k < HOTBAR_SLOTS; ++k) {
        // These names come after all 25 ids in the message. A reader that stepped over only the 20
        // ids it stores would put the 21st id in slot 0 instead of Fire/fireball.
        EXPECT_EQ(hotbar_ui_get_slot(&hotbar_, k)->kind, kinds[k]) << k;
        EXPECT_STREQ(hotbar_ui_get_slot(&hotbar_, k)->name, names[k]) << k;
    }
    EXPECT_EQ(hotbar_.assign_pending, 0) << "nothing for the client program to send as MSG_HOTBAR_ASSIGN";
    EXPECT_EQ(quests_.log.active_count, 20);
    // The scene gives this entry its own index as progress, so 19 shows that ids and numbers
    // stayed in step.
    EXPECT_EQ(quests_.log.active[19].progress, 19);
    ASSERT_EQ(quests_.log.turned_in_count, 1);
    EXPECT_STREQ(quests_.log.turned_in[0], "wolf-pelts");
    EXPECT_EQ(craft_.known.count, 2);
    // The server's own log confirms from the far end what assign_pending says locally.
    EXPECT_TRUE(server.messages(MSG_HOTBAR_ASSIGN).empty());
}

}  // namespace
