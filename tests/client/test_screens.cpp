#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asset_fetch.h"
#include "asset_manifest.h"
#include "config.h"
#include "connection.h"
#include "k_cwd_test_util.h"
#include "k_gui.h"
#include "k_log.h"
#include "k_network_close.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "profile.h"
#include "scripted_server_util.h"
#include "screens.h"
#include "session.h"

using clienttest::ScriptedServer;

namespace {

/* A clock that moves a tenth of a second every time it is read: the profiling login's ten
   seconds pass in a hundred reads. */
double g_now = 0;
double stepping_clock(void) { return g_now += 0.1; }
double monotonic_clock(void) { return nettest::seconds_since(nettest::Clock::time_point{}); }

class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp and gtest skips the test body, so the relative paths
        // below are not created outside the temporary folder.
        ASSERT_TRUE(cwd_.ok());
        client_config_defaults(&g_client_config);
        client_session_reset(&g_session);
        def_copy(g_session.host, "127.0.0.1");
        mkdir("pkg", 0755);
        ktest::write_file("pkg/readme.txt", "x");
    }
    void TearDown() override {
        // Still open when an assertion left the test early; null in a test that never connected.
        if (conn_) netw_close(&conn_);
        manifest_free(&manifest_);
        while (K_STR *raw = asset_fetch_take_deferred()) free_kstr(raw);
        asset_fetch_shutdown();
        // The clock is set for the whole process, so it must not outlast the test.
        k_gui_set_clock(nullptr);
    }
    static void def_copy(char *dst, const char *src) { strcpy(dst, src); }
    // Fills both conn_ and manifest_. A test that connects again has to release both first, or the
    // old pointers are overwritten.
    bool connect(const ScriptedServer &server) {
        conn_ = try_connect_to_server("127.0.0.1", server.port().c_str(), &manifest_);
        return conn_ != nullptr;
    }

    ktest::TempDir dir_;
    // Declared after dir_ because its initializer reads dir_.path(), and members are built in
    // declaration order.
    ktest::ScopedCwd cwd_{dir_.path()};
    // Captures from debug level up, so the checks that no password is logged cover debug lines
    // too.
    ktest::LogCapture log_{LOG_DEBUG};
    NETWORK *conn_ = nullptr;
    LIST *manifest_ = nullptr;
};

TEST_F(Screens, TheProfilingLoginEndsAsTheServerAnswers) {
    struct Case {
        const char *what;
        const char *server_args;
        const char *password;
        int code;
        const char *logged;
        bool real_clock = false; /* a lost link must end the wait before its ten real seconds */
    };
    const Case cases[] = {
        {"returning player", "--account knight:pw-9f3k2 --map harbour --eid 31", "pw-9f3k2", SCREENS_GO_ON,
         "profile: login ok eid=31 map=harbour"},
        {"first login", "--account knight:pw-9f3k2:first", "pw-9f3k2", SCREENS_EXIT_FIRST_LOGIN,
         "profile: account 'knight' is first-login; log in once interactively to pick a player type first"},
        {"rejected", "--account knight:other", "pw-9f3k2", SCREENS_EXIT_FAILED,
         "profile: login rejected: ui.login_screen.wrong_password"},
        {"rejected without a reason", "--account knight:other --reject-no-reason", "pw-9f3k2", SCREENS_EXIT_FAILED,
         "profile: login rejected: (no reason)"},
        {"silence", "--login-silent", "pw-9f3k2", SCREENS_EXIT_FAILED, "profile: no answer to the login within 10 s"},
        {"closed at the login", "--drop-at login", "pw-9f3k2", SCREENS_EXIT_FAILED,
         "profile: the connection was lost before the login's answer", true},
        {"reset at the login", "--drop-at login:reset", "pw-9f3k2", SCREENS_EXIT_FAILED,
         "profile: the connection was lost before the login's answer", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, since the account, map and drop behaviour are fixed by its
        // arguments. The space after pkg keeps them apart.
        ScriptedServer server(std::string("--package pkg ") + c.server_args);
        ASSERT_TRUE(server.ok()) << server.output();
        ASSERT_TRUE(connect(server));
        // Works on a copy, so the case's user and password stay out of g_profile.
        ProfileState profile = g_profile;
        strcpy(profile.user, "knight");
        strcpy(profile.pass, c.password);
        // The capture spans all cases. Without this, the timeout line of the "silence" case would
        // still be there when the two lost-link cases check that it is absent.
        log_.clear();
        g_now = 0;
        // Stepped time lets the silent server time out without a ten-second wait. The lost-link
        // cases need real time: a hundred quick reads could use up the ten seconds before the loss
        // is noticed, and the login would end as a timeout instead.
        k_gui_set_clock(c.real_clock ? monotonic_clock : stepping_clock);
        EXPECT_EQ(screens_profile_login(conn_, &profile), c.code);
        k_gui_set_clock(nullptr);
        EXPECT_TRUE(log_.contains(c.logged)) << log_.text();
        if (c.real_clock) {
            EXPECT_FALSE(log_.contains("no answer to the login")) << log_.text();
        }
        EXPECT_TRUE(log_.contains("profile: MSG_LOGIN sent for user=knight"));
        EXPECT_FALSE(log_.contains(c.password)) << "the password went into the log";
        const auto logins = server.messages(MSG_LOGIN);
        ASSERT_EQ(logins.size(), 1u);
        /* The server's log keeps the account, never the password (its answer shows what came). */
        EXPECT_EQ(logins[0].strings, (std::vector<std::string>{"knight", "<hidden>"}));
        EXPECT_EQ(ktest::read_file(server.log_path()).find(c.password), std::string::npos)
            << "the password went into the server's log";
        // The session is reset once per test, not per case. The only successful case comes first,
        // so these values cannot be left over from an earlier one.
        if (c.code == SCREENS_GO_ON) {
            EXPECT_STREQ(g_session.account, "knight");
            EXPECT_STREQ(g_session.map_name, "harbour");
            EXPECT_EQ(g_session.local_eid, 31);
            EXPECT_STREQ(g_session.password, c.password);
        }
        netw_close(&conn_);
        manifest_free(&manifest_);
    }
}

/* While a screen waits, a ping is answered and a message it does not know is held back for the
   world, in order, for the next screen that knows it. */
TEST_F(Screens, TheDrainAnswersPingsAndHoldsBackWhatTheScreenDoesNotKnow) {
    ScriptedServer server("--package pkg --account knight:secret1 --ping-after-manifest");
    ASSERT_TRUE(server.ok()) << server.output();
    ASSERT_TRUE(connect(server));
    NETW_MSG *login = nullptr;
    ASSERT_EQ(create_msg(&login), TRUE);
    msg_begin(login, MSG_LOGIN);
    add_strdup_to_msg(login, "knight");
    add_strdup_to_msg(login, "secret1");
    ASSERT_EQ(msg_send(conn_, &login), TRUE);

    std::vector<int> seen;
    // Captures nothing, so it converts to a plain function pointer; its state travels through
    // user. Returning 0 is what makes the drain defer the message.
    auto note = [](void *user, int type, NETW_MSG *) -> int {
        static_cast<std::vector<int> *>(user)->push_back(type);
        return 0; /* knows nothing */
    };
    // The acknowledgement arrives at an unknown moment, so the drain is repeated until one message
    // is held back.
    ASSERT_TRUE(nettest::wait_until([&] {
        screens_drain(conn_, note, nullptr, &seen);
        return asset_fetch_deferred_count() >= 1;
    }));
    // The ping is missing here: the drain deals with it itself and does not offer it to the
    // handler.
    EXPECT_EQ(seen, (std::vector<int>{MSG_LOGIN_ACK}));
    ASSERT_TRUE(server.wait_for([](const ScriptedServer &s) { return !s.messages(MSG_PONG).empty(); }));

    /* The next screen takes it from the held-back queue, and stops once done. */
    struct Taker {
        int taken = 0;
    } taker;
    auto take = [](void *user, int type, NETW_MSG *) -> int {
        if (type != MSG_LOGIN_ACK) return 0;
        ++static_cast<Taker *>(user)->taken;
        return 1;
    };
    // Asked by the drain to learn whether the screen has what it wanted; the drain then returns 1.
    auto done = [](const void *user) -> int { return static_cast<const Taker *>(user)->taken > 0; };
    EXPECT_EQ(screens_drain(conn_, take, done, &taker), 1);
    EXPECT_EQ(taker.taken, 1);
    EXPECT_EQ(asset_fetch_deferred_count(), 0);
}

/* A screen passes over the messages it holds back on every frame: each type is said once while
   they wait, however many passes and messages, and again in the next hold. */
TEST_F(Screens, HeldBackMessagesAreLoggedOncePerTypeAHold) {
    // Builds a message with a type and no fields, and returns its serialized bytes. They outlive
    // the deleted message and are freed by whoever takes them from the queue.
    auto raw = [](int type) {
        NETW_MSG *msg = nullptr;
        EXPECT_EQ(create_msg(&msg), TRUE);
        msg_begin(msg, type);
        K_STR *bytes = make_str_from_msg(msg);
        delete_msg(&msg);
        return bytes;
    };
    auto knows_nothing = [](void *, int, NETW_MSG *) -> int { return 0; };
    auto said = [&] {
        int n = 0;
        // The comparison adds 1 for a matching line and 0 otherwise.
        for (const std::string &line : log_.lines()) n += line.find("asset_fetch: deferred message type") != std::string::npos;
        return n;
    };
    struct Case {
        const char *what;
        std::vector<int> held;
        int types;
    };
    const Case cases[] = {
        {"one message", {MSG_CHAT_MESSAGE}, 1},
        {"three of two types", {MSG_CHAT_MESSAGE, MSG_ENTITY_UPDATE, MSG_CHAT_MESSAGE}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        for (int type : c.held) asset_fetch_defer(raw(type), type);
        // With no connection, only the held-back queue is offered. Chat, update, chat over 100
        // passes must give 2 lines; logging per message would give 3.
        for (int frame = 0; frame < 100; frame++) screens_drain(nullptr, knows_nothing, nullptr, nullptr);
        EXPECT_EQ(said(), c.types) << log_.text();
        /* Still all held, in their order, for the world. */
        std::vector<int> taken;
        // Emptying the queue also ends the hold, which the new-hold check below depends on.
        while (K_STR *bytes = asset_fetch_take_deferred()) {
            taken.push_back(netw_msg_get_type(bytes));
            free_kstr(bytes);
        }
        EXPECT_EQ(taken, c.held);
        asset_fetch_defer(raw(c.held[0]), c.held[0]);
        screens_drain(nullptr, knows_nothing, nullptr, nullptr);
        // The log was not cleared, so the count goes up by one, from 2 to 3 in the second case.
        EXPECT_EQ(said(), c.types + 1) << "a new hold says its first message again\n" << log_.text();
        while (K_STR *bytes = asset_fetch_take_deferred()) free_kstr(bytes);
    }
}

TEST(PlainLogin, OneWarningForAHostThatIsNotThisMachine) {
    struct Case {
        const char *host;
        int loopback;
    };
    const Case cases[] = {{"localhost", 1},       {"LocalHost", 1},   {"127.0.0.1", 1},   {"127.8.9.10", 1},
                          {"::1", 1},             {"128.0.0.1", 0},   {"10.0.0.5", 0},    {"play.example.org", 0},
                          {"localhost.evil", 0},  {"::2", 0},         {"", 0},            {"0:0:0:0:0:0:0:1", 1}};
    for (const Case &c : cases) EXPECT_EQ(client_host_is_loopback(c.host), c.loopback) << c.host;
    EXPECT_EQ(client_host_is_loopback(nullptr), 0);

    ktest::LogCapture log(LOG_WARNING);
    client_config_defaults(&g_client_config);
    g_client_config.ssl_enabled = 0;
    // The warning is remembered between calls, so an earlier test could otherwise have used it up.
    screens_plain_login_reset();
    screens_warn_plain_login("127.0.0.1");
    EXPECT_EQ(log.lines().size(), 0u);
    screens_warn_plain_login("play.example.org");
    screens_warn_plain_login("play.example.org");
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_TRUE(log.contains("plain TCP")) << log.text();
    // Forgets the warning again, so that the silence below is due to ssl_enabled and not to the
    // host having been warned about already. The count stays at 1 because the capture still holds
    // the first line.
    screens_plain_login_reset();
    g_client_config.ssl_enabled = 1;
    screens_warn_plain_login("play.example.org");
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(RetryDialog, TheButtonsChooseRetryOrExit) {
    int choice = 0;
    connect_retry_cb(3, &choice);
    EXPECT_EQ(choice, 1);
    connect_exit_cb(4, &choice);
    EXPECT_EQ(choice, 2);
    // Exit must also accept a null choice; the check is that the call returns.
    connect_exit_cb(4, nullptr);
}

}  // namespace
