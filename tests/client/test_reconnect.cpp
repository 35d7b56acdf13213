/* The reconnection in the world against the scripted server: a link that the server drops is
   noticed, the countdown and the attempts every 5 s while nothing answers, the attempt goes to the
   server named by the session with the handshake first and the login only when one is kept, and
   the new link starts a new estimate of the server's clock. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "asset_fetch.h"
#include "config.h"
#include "connection.h"
#include "game_test_util.h"
#include "k_clock_sync.h"
#include "k_cwd_test_util.h"
#include "k_gui_values.h"
#include "k_log.h"
#include "k_network_close.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "reconnect.h"
#include "scripted_server_util.h"
#include "session.h"

using clienttest::ScriptedServer;

namespace {

// The session and the reconnect state are globals shared by the tests of this program, so each
// test starts by resetting them and ends by releasing whatever link, attempt or download is left.
// The tests pass their own time to reconnect_tick, while wait_until covers the real time that the
// sockets need.
class Reconnect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        client_config_defaults(&g_client_config);
        client_session_reset(&g_session);
        reconnect_reset(&test_game().reconnect);
        // A relative path, created inside the temporary directory that cwd_ has entered. The
        // scripted servers are told to serve this same directory with --package pkg.
        mkdir("pkg", 0755);
        ktest::write_file("pkg/readme.txt", "x");
        clock_ = k_clock_sync_new();
        ASSERT_NE(clock_, nullptr);
    }
    void TearDown() override {
        reconnect_shutdown(&test_game().reconnect);
        // Null after a loss that no attempt has mended yet, so there may be nothing to close.
        if (g_session.connection) netw_close(&g_session.connection);
        while (K_STR *raw = asset_fetch_take_deferred()) free_kstr(raw);
        asset_fetch_shutdown();
        if (clock_) k_clock_sync_delete(&clock_);
    }
    /* The session's link to a server that resets it at the handshake, and the session pointed at
       host:port for the attempts, with the login given (empty: none kept). */
    void link_to_dropping_server(const ScriptedServer &gone, const std::string &port, const char *account = "",
                                 const char *password = "") {
        NETWORK *link = nullptr;
        ASSERT_TRUE(client_net_open(&link, "127.0.0.1", gone.port().c_str()));
        ASSERT_TRUE(netw_start_thr_engine(link));
        ASSERT_TRUE(client_send_handshake(link));
        // From here on the link belongs to the session: the reconnection closes it when it is
        // lost, otherwise TearDown does.
        g_session.connection = link;
        strcpy(g_session.host, "127.0.0.1");
        // The port of the attempts, not of the link just opened. This is how a test loses one
        // server and comes back to another, or to a port where nobody answers.
        snprintf(g_session.port, sizeof g_session.port, "%s", port.c_str());
        snprintf(g_session.account, sizeof g_session.account, "%s", account);
        snprintf(g_session.password, sizeof g_session.password, "%s", password);
    }
    /* A loopback port nobody listens on: bound, then let go. */
    static std::string closed_port() {
        // The zeroed address asks for port 0, so the system picks a free one and getsockname reads
        // it back. As listen is not called, a later connection to that port is refused.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return "1";
        close(fd);
        return std::to_string(ntohs(a.sin_port));
    }
    // Declared before cwd_, which is built from its path. Destruction runs in reverse, so cwd_ is
    // gone before the directory it entered is.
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

    // The first link goes to the server that resets it, while the session names the restarted one
    // with a login it accepts.
    link_to_dropping_server(gone, restarted.port(), "knight", "kn1ght-pw");

    ktest::LogCapture log(LOG_INFO);
    const ReconnectContext ctx = {&test_game().reconnect, nullptr, nullptr, 1280, 800, clock_};
    // The reset arrives in real time, hence the polling, but every tick is given 0.0. The 5 s
    // pause therefore counts from 0 however long the wait takes.
    ASSERT_TRUE(nettest::wait_until([&] {
        reconnect_tick(&ctx, 0.0);
        return test_game().reconnect.reconnecting == 1;
    })) << "waited for the reset link to be noticed: " << log.text();
    EXPECT_TRUE(log.contains("server disconnected"));
    EXPECT_EQ(clock_->count, K_CLOCK_SYNC_RING_SIZE) << "the estimate stays while no new link is up";
    /* Past the 5 s pause: the attempt, the handshake and login, their answers. */
    ASSERT_TRUE(nettest::wait_until([&] { return reconnect_tick(&ctx, 6.0) == 1; }))
        << "waited for the reconnection to the second server: " << log.text();
    EXPECT_TRUE(log.contains("reconnected")) << log.text();
    EXPECT_EQ(clock_->count, 0);
    EXPECT_TRUE(k_clock_sync_should_send(clock_, 6.0)) << "a request for the new clock is due at once";
    // With no samples the server time is the local time passed in. Had the old samples survived,
    // the result would be near 5006.
    EXPECT_EQ(k_clock_sync_server_time(clock_, 6.0), 6.0) << "nothing of the old offset is left";
}

TEST_F(Reconnect, TheCountdownShowsTheNextAttemptAndAFailedOneWaitsFiveSecondsMore) {
    // The built-in font needs the library and its font addon started first. No display is opened.
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_font_addon());
    ALLEGRO_FONT *font = al_create_builtin_font();
    K_GUI_CTX *gui = k_gui_new_ctx(font);
    ASSERT_NE(gui, nullptr);
    ScriptedServer gone("--package pkg --drop-at handshake:reset");
    ASSERT_TRUE(gone.ok()) << gone.output();
    link_to_dropping_server(gone, closed_port(), "knight", "kn1ght-pw");
    ChatUiState chat{};
    const ReconnectContext ctx = {&test_game().reconnect, gui, &chat, 1280, 800, clock_};
    ktest::LogCapture log(LOG_INFO);
    // The loss is dated 100.0, which puts the first attempt at 105.0.
    ASSERT_TRUE(nettest::wait_until([&] {
        reconnect_tick(&ctx, 100.0);
        return test_game().reconnect.reconnecting == 1;
    })) << "waited for the reset link to be noticed: " << log.text();
    // The lost link is closed and cleared as soon as the loss is noticed, before any attempt is
    // made.
    EXPECT_EQ(g_session.connection, nullptr);
    ASSERT_GE(test_game().reconnect.window, 0);
    // Reads the label afresh at each call, because the ticks rewrite its text.
    auto countdown = [&] { return std::string(k_gui_label_get_text(gui, test_game().reconnect.countdown_label)); };
    EXPECT_EQ(countdown(), "Reconnecting in 5s... (attempt 1)");
    reconnect_tick(&ctx, 102.0);
    // 105 - 102 leaves 3 seconds.
    EXPECT_EQ(countdown(), "Reconnecting in 3s... (attempt 1)");
    reconnect_tick(&ctx, 104.9);
    EXPECT_EQ(test_game().reconnect.reconnect_attempts, 0) << "nothing is tried before 5 s";
    /* Nobody listens: each attempt fails and the next comes 5 s after it. */
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // 105, 110 and 115: each failure sets the next attempt 5 s after its own time, which is
        // exactly the time of the next round.
        const double at = 100.0 + 5.0 * attempt;
        reconnect_tick(&ctx, at);
        EXPECT_EQ(test_game().reconnect.reconnect_attempts, attempt);
        EXPECT_TRUE(log.contains("reconnect attempt " + std::to_string(attempt))) << log.text();
        // The refusal may show only on a later tick. Repeating the same time lets it come in
        // without starting another attempt, since the next one is due at a later time than the
        // ticks are given.
        ASSERT_TRUE(nettest::wait_until([&] {
            reconnect_tick(&ctx, at);
            return test_game().reconnect.phase == RECONNECT_WAITING;
        })) << "waited for attempt " << attempt << " to fail: " << log.text();
        EXPECT_DOUBLE_EQ(test_game().reconnect.next_reconnect_at, at + RECONNECT_INTERVAL_SEC);
        // The number shown is that of the coming attempt, so after the first failure it reads 2.
        EXPECT_EQ(countdown(), "Reconnecting in 5s... (attempt " + std::to_string(attempt + 1) + ")");
        EXPECT_EQ(test_game().reconnect.reconnecting, 1) << "the attempts never stop";
    }
    // Shut down while the GUI context still exists, since the countdown window lives in it.
    // TearDown calls this again after the context is gone, when the window is already -1.
    reconnect_shutdown(&test_game().reconnect);
    EXPECT_EQ(test_game().reconnect.window, -1);
    chat_ui_free(&chat);
    // Goes before the font it was created with.
    k_gui_destroy_ctx(&gui);
    al_destroy_font(font);
}

TEST_F(Reconnect, TheHandshakeComesFirstAndTheLoginOnlyWhenOneIsKept) {
    struct Case {
        const char *account, *password;
        bool login;
    };
    const Case cases[] = {{"knight", "kn1ght-pw", true}, {"", "", false}};
    for (const Case &c : cases) {
        // Both cases share the global state, so the second must not begin with what the first
        // left. The servers are new in each round too, so their logs hold one case only.
        reconnect_reset(&test_game().reconnect);
        ScriptedServer gone("--package pkg --drop-at handshake:reset");
        ScriptedServer back("--package pkg --account knight:kn1ght-pw");
        ASSERT_TRUE(gone.ok() && back.ok()) << gone.output() << back.output();
        link_to_dropping_server(gone, back.port(), c.account, c.password);
        const ReconnectContext ctx = {&test_game().reconnect, nullptr, nullptr, 1280, 800, clock_};
        ASSERT_TRUE(nettest::wait_until([&] {
            reconnect_tick(&ctx, 0.0);
            return test_game().reconnect.reconnecting == 1;
        }));
        // 6.0 is past the attempt due at 5.0. One attempt takes several ticks, and only the tick
        // that completes it returns 1.
        ASSERT_TRUE(nettest::wait_until([&] { return reconnect_tick(&ctx, 6.0) == 1; }))
            << "waited for the reconnection: " << back.output();
        EXPECT_EQ(test_game().reconnect.reconnecting, 0);
        EXPECT_EQ(test_game().reconnect.reconnect_attempts, 0);
        ASSERT_NE(g_session.connection, nullptr);
        const std::vector<clienttest::Logged> hello = back.messages(MSG_HANDSHAKE);
        ASSERT_EQ(hello.size(), 1u) << c.account;
        ASSERT_GE(hello[0].ints.size(), 2u);
        EXPECT_EQ(hello[0].ints[1], 1) << "a fresh sequence: the handshake carries 1";
        const std::vector<clienttest::Logged> login = back.messages(MSG_LOGIN);
        ASSERT_EQ(login.size(), c.login ? 1u : 0u) << c.account;
        if (c.login) {
            // The sequence number again: the handshake took 1 on this link, so the login carries
            // 2.
            EXPECT_EQ(login[0].ints.at(1), 2);
            EXPECT_EQ(login[0].strings.at(0), "knight");
        }
        // The next round stores a new link in the same field, so this one has to be closed first.
        netw_close(&g_session.connection);
    }
}

}  // namespace

/* A server that answers its clock requests is never lost, however little else it says; once it
   falls silent with its socket open (stopped, not gone) the link is lost when the bound has passed
   since its last message, with one line that says why, and the reconnection takes over. The tick's
   clock is the test's own: nothing waits the bound out. */
TEST_F(Reconnect, ASilentServerIsLostAtTheBoundAndTheReconnectionTakesOver) {
    // This server answers three clock requests and goes silent at the fourth. It also serves as
    // the target of the reconnection, on a second connection.
    ScriptedServer server("--package pkg --account knight:kn1ght-pw --go-silent 3");
    ASSERT_TRUE(server.ok()) << server.output();
    link_to_dropping_server(server, server.port(), "knight", "kn1ght-pw");
    NETWORK *link = g_session.connection;
    // Both frames must be in before the loop counts, or one of them could pass for the answer to a
    // clock request.
    ASSERT_TRUE(nettest::wait_until([&] { return netw_frames_received(link) >= 2; }))
        << "waited for the handshake's answer and the manifest";
    ktest::LogCapture log(LOG_INFO);
    const ReconnectContext ctx = {&test_game().reconnect, nullptr, nullptr, 1280, 800, clock_};
    double now = 0.0;
    EXPECT_EQ(reconnect_tick(&ctx, now), 0);
    for (int i = 1; i <= 4; i++) {
        // Requests go out at 3, 6, 9 and 12 on the test's clock, and the first three are answered.
        now += 3.0;
        // Read before sending, so that a quick answer cannot slip into the starting count.
        const uint64_t before = netw_frames_received(link);
        ASSERT_TRUE(msg_send_request(link, MSG_CLOCK_SYNC_REQUEST, {}, {now}));
        if (i <= 3) {
            ASSERT_TRUE(nettest::wait_until([&] { return netw_frames_received(link) == before + 1; }))
                << "waited for the answer to clock request " << i;
        } else {
            ASSERT_TRUE(server.wait_for([](const ScriptedServer &s) { return s.has_event("silent"); }))
                << "waited for the server to fall silent";
        }
        // The tick runs only once the answer is in, so it dates that message at now. At the fourth
        // request, time 12, the silence has lasted just 3 s.
        EXPECT_EQ(reconnect_tick(&ctx, now), 0) << i;
        EXPECT_EQ(test_game().reconnect.reconnecting, 0) << "a live server is never lost (request " << i << ")";
    }
    // 12 - 3 = 9, the time of the tick that saw the third answer.
    const double last_answer = now - 3.0;
    // With the bound of 20 s this is 28.95, just short of the loss, and the tick at 29 below is
    // the first to reach it.
    reconnect_tick(&ctx, last_answer + RECONNECT_SILENCE_SEC - 0.05);
    EXPECT_EQ(test_game().reconnect.reconnecting, 0) << "not before the bound";
    EXPECT_FALSE(log.contains("server silent"));
    reconnect_tick(&ctx, last_answer + RECONNECT_SILENCE_SEC);
    EXPECT_EQ(test_game().reconnect.reconnecting, 1) << log.text();
    EXPECT_TRUE(log.contains("server silent for 20 s: no message came, not even an answer to the clock requests"))
        << log.text();
    EXPECT_TRUE(log.contains("server disconnected"));
    EXPECT_EQ(g_session.connection, nullptr);
    // 9 + 20 + 5 = 34: the loss was noticed at 29 and the first attempt follows one interval
    // later.
    const double retry = last_answer + RECONNECT_SILENCE_SEC + RECONNECT_INTERVAL_SEC;
    ASSERT_TRUE(nettest::wait_until([&] { return reconnect_tick(&ctx, retry) == 1; }))
        << "waited for the reconnection to the server's second connection: " << log.text();
    const auto logins = server.messages(MSG_LOGIN);
    // The first link sent only a handshake, so the single login in the log comes from the
    // reconnection, on connection 2.
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].conn, 2);
}
