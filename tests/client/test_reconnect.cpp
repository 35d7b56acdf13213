/* The reconnection in the world against the scripted server: a link that the server drops is
   noticed, the attempt goes to the server named by the session, and the new link starts a new
   estimate of the server's clock. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "asset_fetch.h"
#include "config.h"
#include "connection.h"
#include "k_clock_sync.h"
#include "k_cwd_test_util.h"
#include "k_log.h"
#include "k_network_close.h"
#include "k_test_support.h"
#include "reconnect.h"
#include "scripted_server_util.h"
#include "session.h"

using clienttest::ScriptedServer;

namespace {

class Reconnect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        client_config_defaults(&g_client_config);
        client_session_reset(&g_session);
        reconnect_reset();
        mkdir("pkg", 0755);
        ktest::write_file("pkg/readme.txt", "x");
        clock_ = k_clock_sync_new();
        ASSERT_NE(clock_, nullptr);
    }
    void TearDown() override {
        reconnect_shutdown();
        if (g_session.connection) netw_close(&g_session.connection);
        while (K_STR *raw = asset_fetch_take_deferred()) free_kstr(raw);
        asset_fetch_shutdown();
        if (clock_) k_clock_sync_delete(&clock_);
    }
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    K_CLOCK_SYNC *clock_ = nullptr;
};

TEST_F(Reconnect, TheNewLinkStartsANewClockEstimate) {
    ScriptedServer gone("--package pkg --drop-at handshake:reset");
    ScriptedServer restarted("--package pkg --account knight:kn1ght-pw");
    ASSERT_TRUE(gone.ok() && restarted.ok()) << gone.output() << restarted.output();
    /* A full ring of the old server's samples, offset 5000 s, with short round trips. */
    for (int i = 0; i < K_CLOCK_SYNC_RING_SIZE; i++)
        ASSERT_TRUE(k_clock_sync_process_response(clock_, 10.0 + i, 5010.0 + i, 10.0 + i + 0.002));

    NETWORK *link = nullptr;
    ASSERT_TRUE(client_net_open(&link, "127.0.0.1", gone.port().c_str()));
    ASSERT_TRUE(netw_start_thr_engine(link));
    ASSERT_TRUE(client_send_handshake(link));
    g_session.connection = link;
    strcpy(g_session.host, "127.0.0.1");
    snprintf(g_session.port, sizeof g_session.port, "%s", restarted.port().c_str());
    strcpy(g_session.account, "knight");
    strcpy(g_session.password, "kn1ght-pw");

    ktest::LogCapture log(LOG_INFO);
    const ReconnectContext ctx = {nullptr, nullptr, 1280, 800, clock_};
    ASSERT_TRUE(nettest::wait_until([&] {
        reconnect_tick(&ctx, 0.0);
        return g_reconnect.reconnecting == 1;
    })) << "waited for the reset link to be noticed: " << log.text();
    EXPECT_TRUE(log.contains("server disconnected"));
    EXPECT_EQ(clock_->count, K_CLOCK_SYNC_RING_SIZE) << "the estimate stays while no new link is up";
    /* Past the 5 s pause: the attempt, the handshake and login, their answers. */
    ASSERT_TRUE(nettest::wait_until([&] { return reconnect_tick(&ctx, 6.0) == 1; }))
        << "waited for the reconnection to the second server: " << log.text();
    EXPECT_TRUE(log.contains("reconnected")) << log.text();
    EXPECT_EQ(clock_->count, 0);
    EXPECT_TRUE(k_clock_sync_should_send(clock_, 6.0)) << "a request for the new clock is due at once";
    EXPECT_EQ(k_clock_sync_server_time(clock_, 6.0), 6.0) << "nothing of the old offset is left";
}

}  // namespace
