/*
 * Checks how the client opens a connection: client_net_open for the socket and TLS, and
 * try_connect_to_server for the handshake and asset manifest that follow. A test adjusts
 * g_client_config where needed, starts a peer (scripted server, bare listener or openssl
 * s_server), makes the call and judges it by the returned connection, the manifest, the log text
 * and sometimes a minimum duration. The fixtures own conn_ and manifest_ and release what a test
 * leaves in them. Since g_client_config and SSL_CERT_FILE are process-wide, set-up and tear-down
 * keep one test's settings out of the next.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asset_fetch.h"
#include "asset_manifest.h"
#include "config.h"
#include "connection.h"
#include "k_cwd_test_util.h"
#include "k_network_close.h"
#include "k_signals.h"
#include "k_test_support.h"
#include "msg_types.h"
#include "scripted_server_util.h"

using clienttest::Logged;
using clienttest::ScriptedServer;
using nettest::Material;
using nettest::Pki;
using nettest::SServer;
using nettest::shq;

namespace {

// Runs each test inside its own temporary directory. cwd_ is built from dir_.path(), so dir_ has
// to be declared first; destruction goes in reverse, so cwd_ ends before the directory it refers
// to.
class Connect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        // The configuration is global and tests change it freely (TLS, pinning, TCP_NODELAY), so
        // it starts from the defaults again here.
        client_config_defaults(&g_client_config);
        // Relative paths land in the temporary directory because cwd_ was constructed before SetUp
        // runs. The two files written here are the source of the "2 entries" that the manifest
        // checks expect.
        mkdir("pkg", 0755);
        mkdir("pkg/tiles", 0755);
        ktest::write_file("pkg/tiles/a.png", "tile a");
        ktest::write_file("pkg/tiles/b.png", "tile b");
    }
    void TearDown() override {
        // A failed ASSERT leaves a test early, so the connection may still be open here. The null
        // check relies on netw_close clearing the pointer whose address it gets, since several
        // tests have closed conn_ themselves.
        if (conn_) netw_close(&conn_);
        manifest_free(&manifest_);
        asset_fetch_shutdown();
    }
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
    NETWORK *conn_ = nullptr;
    LIST *manifest_ = nullptr;
};

/* Timing is checked from below only: a case that must wait out a bound (min_s) shows it did; a
   case that must end early shows it by its line (a lost link is named as such, never as a wait
   that ran out), whatever a loaded machine does to the clock. */
struct HandshakeCase {
    const char *what;
    const char *server_args;
    bool connected;
    int manifest_entries; /* -1: no manifest */
    const char *log;
    // Least duration in seconds, set a little under the expected wait. Zero means the case must
    // not wait out a bound, and turns on the check that no such line was logged.
    double min_s;
};

TEST_F(Connect, HandshakeOutcomesAgainstTheScriptedServer) {
    // Three outcomes are kept apart: no connection (null, no manifest), a live connection without
    // a usable manifest (true, -1), and a live one with its entries. Losing the link before the
    // manifest is the first kind; a manifest that is absent or of the wrong type is the second.
    // The scripted type 192 appears in the log in hex: 12 * 16 = 0x00c0.
    const HandshakeCase cases[] = {
        {"accepted", "", true, 2, "Received asset manifest: 2 entries", 0},
        {"rejected", "--handshake nack --server-version 80", false, -1,
         "Server rejected connection: protocol v80 (we have v79)", 0},
        {"a ping first", "--handshake type:192", false, -1, "Unexpected reply type 0x00c0 from server", 0},
        {"silence", "--handshake silent", false, -1, "Server did not respond to handshake — using local assets", 4.5},
        {"closed at the handshake", "--drop-at handshake", false, -1,
         "Connection lost during the handshake — using local assets", 0},
        {"reset at the handshake", "--drop-at handshake:reset", false, -1,
         "Connection lost during the handshake — using local assets", 0},
        {"closed before the manifest", "--drop-at manifest", false, -1, "Connection lost before the asset manifest", 0},
        {"reset before the manifest", "--drop-at manifest:reset", false, -1,
         "Connection lost before the asset manifest", 0},
        {"no manifest", "--manifest none", true, -1, "Server did not send asset manifest — using local assets", 9.5},
        {"something else first", "--manifest wrong-type", true, -1, "Failed to parse asset manifest", 0},
        {"count beyond the entries", "--manifest oversized-count", true, 2, "Received asset manifest: 2 entries", 0},
    };
    for (const HandshakeCase &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server(std::string("--package pkg ") + c.server_args);
        ASSERT_TRUE(server.ok()) << server.output();
        // A value other than a fresh counter's, so that the 1 found in the handshake further down
        // proves the counter was reset and did not go on from 77.
        g_msg_seq = 77;
        ktest::LogCapture log(6);
        const auto start = nettest::Clock::now();
        // An address that is neither null nor a real manifest: if the call returned without
        // writing its out parameter, out would still equal it. The check comes before manifest_
        // takes the value, so the static object can never reach manifest_free.
        static LIST sentinel;
        LIST *out = &sentinel; /* must be reset first */
        conn_ = try_connect_to_server("127.0.0.1", server.port().c_str(), &out);
        // Taken straight after the call, so that waiting for the server's record below does not
        // count towards min_s.
        const double took = nettest::seconds_since(start);
        ASSERT_NE(out, &sentinel);
        manifest_ = out;
        EXPECT_EQ(conn_ != nullptr, c.connected);
        if (c.manifest_entries < 0) {
            EXPECT_EQ(manifest_, nullptr);
        } else {
            ASSERT_NE(manifest_, nullptr);
            EXPECT_EQ((int)manifest_->nb_items, c.manifest_entries);
        }
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_TRUE(log.contains("Connecting to server 127.0.0.1:" + server.port() + "..."));
        EXPECT_GE(took, c.min_s);
        // Both lines for a wait that ran out contain "did not" ("did not respond to handshake",
        // "did not send asset manifest"), so its absence shows that the case ended for another
        // reason, without an upper limit on the time.
        if (c.min_s == 0) {
            EXPECT_FALSE(log.contains("did not")) << "no wait ran out: " << log.text();
        }
        EXPECT_FALSE(log.contains("timeouted")) << log.text();
        /* The handshake went first, with the sequence counter reset: (1, 1, 79, 0). */
        ASSERT_TRUE(server.wait_for([](const ScriptedServer &s) { return !s.messages(MSG_HANDSHAKE).empty(); }));
        const std::vector<Logged> all = server.log();
        // Only the first entry with a non-negative type is compared, hence the break: the
        // handshake must come before any other message, not merely be among them.
        for (const Logged &l : all) {
            if (l.type < 0) continue;
            EXPECT_EQ(l.ints, (std::vector<int>{MSG_HANDSHAKE, 1, PROTOCOL_VERSION, 0}));
            break;
        }
        // Released inside the loop because the next case assigns conn_ and manifest_ anew, which
        // would lose the old ones.
        if (conn_) netw_close(&conn_);
        manifest_free(&manifest_);
    }
}

/* The acknowledgement arrives, and then a frame that cannot be read (an LZ4 block that does not
   inflate), which ends the receive thread: the step names the lost link after the handshake, not
   a handshake that never came. */
TEST_F(Connect, AnUnreadableManifestFrameAfterTheAcknowledgementIsALostLink) {
    nettest::Listener listener;
    ASSERT_TRUE(listener.ok());
    // The peer needs its own thread because try_connect_to_server blocks this one. It holds
    // listener by reference, so it must be joined before listener goes out of scope.
    std::thread server([&listener]() {
        const int fd = listener.accept_one();
        if (fd < 0) return;
        nettest::recv_up_to(fd, 8); /* the handshake's frame header */
        NETW_MSG *ack = nullptr;
        create_msg(&ack);
        add_int_to_msg(ack, MSG_HANDSHAKE_ACK);
        add_int_to_msg(ack, PROTOCOL_VERSION);
        K_STR *bytes = make_str_from_msg(ack);
        delete_msg(&ack);
        // A frame is two big-endian 32-bit words, flags and payload length, then the payload;
        // hence the 8 header bytes read above. The bytes are copied into out before free_kstr
        // releases them.
        std::string out = nettest::be32(NETW_RUN) + nettest::be32((uint32_t)bytes->written) +
                          std::string(bytes->data, bytes->written);
        free_kstr(bytes);
        const std::string junk(64, '\x7f');
        // The length word is correct (64 bytes follow), so the frame arrives whole and it is the
        // inflating that fails, not the framing.
        out += nettest::be32(NETW_RUN | NETW_COMPRESSED_LZ4) + nettest::be32((uint32_t)junk.size()) + junk;
        // Both frames go out in one buffer, the valid one first. MSG_NOSIGNAL turns a peer that
        // has already closed into an error return instead of a SIGPIPE that would end the test
        // process.
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        // Closing right after the send would itself be a lost link and hide whether the bad frame
        // caused it.
        nettest::recv_up_to(fd, 1 << 20); /* until the client closes */
        close(fd);
    });
    ktest::LogCapture log(LOG_INFO);
    conn_ = try_connect_to_server("127.0.0.1", listener.port_text().c_str(), &manifest_);
    // Returns once the client has closed its end, since the thread's last read waits for that.
    server.join();
    EXPECT_EQ(conn_, nullptr);
    // Proves that the acknowledgement was accepted, so the failure belongs to the frame after it.
    EXPECT_TRUE(log.contains("Server handshake OK (protocol v79)")) << log.text();
    EXPECT_TRUE(log.contains("Connection lost before the asset manifest")) << log.text();
    EXPECT_FALSE(log.contains("did not respond")) << log.text();
}

TEST_F(Connect, NothingListeningGivesNullAtOnce) {
    const std::string port = nettest::closed_port();
    ktest::LogCapture log(6);
    manifest_ = nullptr;
    EXPECT_EQ(try_connect_to_server("127.0.0.1", port.c_str(), &manifest_), nullptr);
    EXPECT_TRUE(log.contains("Could not connect to server 127.0.0.1:" + port + " — using local assets"));
}

TEST_F(Connect, ConnectToAFullBacklogEndsAtItsBound) {
    // With a backlog of 0 Linux still queues one finished connection. Nobody accepts here, so
    // after the holder below has taken that place, further connects are neither completed nor
    // refused.
    nettest::Listener full(0);
    ASSERT_TRUE(full.ok());
    /* The one connection the queue takes; later ones get no answer at all. */
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(full.port());
    ASSERT_EQ(connect(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The bound covers the TCP connect, which comes before any TLS exchange, so both modes must
    // end in the same way.
    for (int tls : {0, 1}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        g_client_config.ssl_enabled = tls;
        ktest::LogCapture log(LOG_INFO);
        const auto start = nettest::Clock::now();
        EXPECT_EQ(client_net_open(&conn_, "127.0.0.1", full.port_text().c_str()), FALSE);
        EXPECT_EQ(conn_, nullptr);
        // The limit is in milliseconds; dividing by 1000.0 keeps the fraction, and half a second
        // is allowed for slack. A limit of 5000 would demand at least 4.5 s.
        EXPECT_GE(nettest::seconds_since(start), CLIENT_CONNECT_TIMEOUT_MS / 1000.0 - 0.5);
        EXPECT_TRUE(log.contains("Connection timed out")) << log.text();
    }
    close(holder);
}

/* A wait that a stop signal ends says so, not that the server kept silent: the signal comes
   before the handshake, or once the handshake is done (a watcher reads the log through a
   description of its own, so that the logger's file keeps its place). */
TEST_F(Connect, AWaitEndedByAStopSignalSaysItWasStopped) {
    // A null stop_after raises the signal before the connect starts; otherwise it is the log text
    // to wait for before raising it.
    struct Case {
        const char *server_args, *stop_after, *said, *not_said;
    };
    const Case cases[] = {
        {"--handshake silent", nullptr, "The wait for the server's handshake was stopped by a stop signal",
         "did not respond"},
        {"--manifest none", "Server handshake OK", "The wait for the server's asset manifest was stopped by a stop signal",
         "did not send asset manifest"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server_args);
        ScriptedServer server(std::string("--package pkg ") + c.server_args);
        ASSERT_TRUE(server.ok()) << server.output();
        // The stop handling and the signal stay in a child process, so later tests are not
        // affected. The child reports by exit code: 10 the handler could not be installed, 11 the
        // awaited line never came, 12 the expected line is missing, 13 the wrong line is present,
        // 0 success.
        const int rc = ktest::run_in_child([&] {
            if (k_signals_stop_install() != TRUE) return 10;
            ktest::LogCapture log(6);
            std::thread watcher;
            if (!c.stop_after) {
                raise(SIGTERM);
            } else {
                const std::string own = "/proc/self/fd/" + std::to_string(fileno(log.stream()));
                watcher = std::thread([&] {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    while (ktest::read_file(own).find(c.stop_after) == std::string::npos) {
                        if (std::chrono::steady_clock::now() > until) {
                            fprintf(stderr, "no '%s' in the log within 60 s\n", c.stop_after);
                            // Ends the whole child at once from this thread, while the main thread
                            // may still be blocked in its wait.
                            _exit(11);
                        }
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    // raise signals the calling thread, here the watcher. The connecting thread's
                    // own system calls are therefore not interrupted, and its wait has to notice
                    // the stop by other means.
                    raise(SIGTERM);
                });
            }
            NETWORK *conn = try_connect_to_server("127.0.0.1", server.port().c_str(), nullptr);
            // A std::thread destroyed while joinable terminates the process. The first case starts
            // no watcher, hence the test.
            if (watcher.joinable()) watcher.join();
            if (conn) netw_close(&conn);
            if (!log.contains(c.said)) {
                fprintf(stderr, "%s\n", log.text().c_str());
                return 12;
            }
            return log.contains(c.not_said) ? 13 : 0;
        });
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(Connect, MuteServerEndsTheTlsHandshakeAtItsBound) {
    nettest::Listener mute; /* the kernel completes the connect; nobody ever answers */
    ASSERT_TRUE(mute.ok());
    g_client_config.ssl_enabled = 1;
    // With verification off, a certificate cannot be the reason for the failure; only the silence
    // can.
    g_client_config.ssl_verify_peer = 0;
    ktest::LogCapture log(6);
    const auto start = nettest::Clock::now();
    EXPECT_EQ(client_net_open(&conn_, "127.0.0.1", mute.port_text().c_str()), FALSE);
    EXPECT_GE(nettest::seconds_since(start), CLIENT_TLS_HANDSHAKE_TIMEOUT_MS / 1000.0 - 0.5);
    EXPECT_TRUE(log.contains("TLS: handshake with 127.0.0.1:" + mute.port_text() + " failed")) << log.text();
    /* And the plain connect step against the same silence ends at the handshake's wait. */
    g_client_config.ssl_enabled = 0;
    // Drops the TLS lines, so that the next check can only be met by the plain attempt.
    log.clear();
    EXPECT_EQ(try_connect_to_server("127.0.0.1", mute.port_text().c_str(), &manifest_), nullptr);
    EXPECT_TRUE(log.contains("Server did not respond to handshake — using local assets")) << log.text();
}

/* The socket's own TCP_NODELAY, as the kernel reports it: set to the configured 0 or 1, and left
   at a fresh socket's default for -1. */
TEST_F(Connect, NoDelayOptionIsSetOnlyWhenAsked) {
    ScriptedServer server("--package pkg --silent");
    ASSERT_TRUE(server.ok());
    // Starts from -1 so that a failed getsockopt cannot pass for an option value of 0 or 1.
    auto nodelay_of = [](int sock) {
        int on = -1;
        socklen_t size = sizeof on;
        EXPECT_EQ(getsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0) << strerror(errno);
        return on;
    };
    const int fresh = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fresh, 0);
    // Read from an untouched socket instead of assumed, so the -1 case compares with what this
    // kernel really does.
    const int kernel_default = nodelay_of(fresh);
    close(fresh);
    for (int value : {-1, 0, 1}) {
        SCOPED_TRACE(value);
        g_client_config.socket_tcp_nodelay = value;
        // Opened afresh for each value, because the setting is applied while the connection is
        // being made.
        ASSERT_EQ(client_net_open(&conn_, "127.0.0.1", server.port().c_str()), TRUE);
        EXPECT_EQ(nodelay_of(conn_->link.sock), value < 0 ? kernel_default : value);
        netw_close(&conn_);
    }
}

/* ------------------------------------------------------------------ TLS */

/* Authorities and leaves made at run time (by the first test process of the day): ours (signed
   by nettest::Pki) and, for the self-signed case, one made by the openssl tool. */
struct Certs {
    Pki pki{"connection"}, other{"connection-other"};
    Material leaf, other_leaf, self;
    bool ok = false;
    // An early return leaves ok false, which ConnectTls::SetUp turns into a failed test before any
    // certificate is used.
    Certs() {
        if (!pki.ok() || !other.ok()) return;
        leaf = pki.leaf("localhost", "leaf");
        other_leaf = other.leaf("localhost", "other_leaf");
        // The paths are set outside the once callback, so a process that finds the files already
        // made still knows where they are.
        self.cert_file = pki.file("self.pem");
        self.key_file = pki.file("self.key");
        const bool made = pki.once("self", [this] {
            // The subject alternative name matches the host the tests connect to, so a refusal of
            // this certificate comes from its missing authority, not from its name. Two days of
            // validity outlast the day on which the files are reused.
            return ktest::run_command("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                      "-addext subjectAltName=DNS:localhost -keyout " +
                                      shq(self.key_file) + " -out " + shq(self.cert_file) + " >/dev/null 2>&1") == 0;
        });
        // self.cert is not tested because only the paths of self are filled in; the command's
        // result stands for it.
        ok = made && !leaf.cert.empty() && !other_leaf.cert.empty();
    }
};

// Shared by the tests of the suite, since making keys is slow. Built in SetUpTestSuite and deleted
// in TearDownTestSuite, so it is null outside the suite's run.
Certs *g_certs = nullptr;

class ConnectTls : public Connect {
protected:
    static void SetUpTestSuite() {
        if (!g_certs) g_certs = new Certs;
    }
    static void TearDownTestSuite() {
        delete g_certs;
        g_certs = nullptr;
    }
    void SetUp() override {
        // Must come first: the base SetUp restores the default configuration and would overwrite
        // ssl_enabled if it ran after it.
        Connect::SetUp();
        ASSERT_TRUE(g_certs->ok);
        g_client_config.ssl_enabled = 1;
    }
    void TearDown() override {
        // The environment outlives the test, so a trust store chosen by one case would otherwise
        // reach later ones.
        unsetenv("SSL_CERT_FILE");
        Connect::TearDown();
    }
};

struct TlsCase {
    const char *what;
    const Material *server;
    const char *ca;        /* pinned CA file, "" for none */
    int verify_peer;
    const char *store;     /* SSL_CERT_FILE for the default store, nullptr to leave it */
    bool connects;
    const char *log;
};

TEST_F(ConnectTls, VerificationModesAgainstOpensslSServer) {
    const Certs &c = *g_certs;
    // The pin and the default store are set against each other. In "pin is the only anchor" the
    // store holds the very authority that signed the server's leaf, yet the connection must fail
    // because another one is pinned: a pin replaces the store and does not add to it. A CA file
    // that cannot be loaded must also refuse, not fall back to the store or to no verification.
    const TlsCase cases[] = {
        {"pinned CA", &c.leaf, c.pki.ca().cert_file.c_str(), 1, nullptr, true,
         "TLS: verifying server against pinned CA '"},
        {"pinned CA wins over verify off", &c.leaf, c.pki.ca().cert_file.c_str(), 0, nullptr, true,
         "TLS: secure connection established to localhost:"},
        {"wrong CA pinned", &c.other_leaf, c.pki.ca().cert_file.c_str(), 1, nullptr, false, "TLS: handshake with localhost:"},
        {"pin is the only anchor", &c.other_leaf, c.pki.ca().cert_file.c_str(), 1, c.other.ca().cert_file.c_str(), false,
         "TLS: handshake with localhost:"},
        {"default store trusts its own", &c.leaf, "", 1, c.pki.ca().cert_file.c_str(), true,
         "TLS: secure connection established to localhost:"},
        {"default store, self-signed", &c.self, "", 1, nullptr, false, "TLS: handshake with localhost:"},
        {"verification off", &c.self, "", 0, nullptr, true,
         "TLS: peer verification OFF — accepting ANY server certificate. Set ssl_verify_peer=true or pin ssl_ca in "
         "config/client.json to secure."},
        {"missing CA file", &c.leaf, "/nonexistent/ca.pem", 1, nullptr, false,
         "TLS: cannot enable verification against pinned CA '/nonexistent/ca.pem' — refusing to connect"},
    };
    for (const TlsCase &t : cases) {
        SCOPED_TRACE(t.what);
        // A null store removes the variable, so the store set for "default store trusts its own"
        // does not carry over into the self-signed case after it.
        if (t.store)
            setenv("SSL_CERT_FILE", t.store, 1);
        else
            unsetenv("SSL_CERT_FILE");
        snprintf(g_client_config.ssl_ca, sizeof g_client_config.ssl_ca, "%s", t.ca);
        g_client_config.ssl_verify_peer = t.verify_peer;
        SServer server(*t.server, "", 20);
        ASSERT_TRUE(server.started());
        ktest::LogCapture log(6);
        EXPECT_EQ(client_net_open(&conn_, "localhost", server.port().c_str()), t.connects ? TRUE : FALSE);
        EXPECT_EQ(conn_ != nullptr, t.connects);
        EXPECT_TRUE(log.contains(t.log)) << log.text();
        if (conn_) {
            /* The handshake's own time-outs are gone again. */
            EXPECT_EQ(conn_->so_sndtimeo, 0);
            EXPECT_EQ(conn_->so_rcvtimeo, 0);
            netw_close(&conn_);
        }
    }
}

TEST_F(ConnectTls, HandshakeAndManifestOverTlsWithTheScriptedServer) {
    // Pins the authority that signed the server's leaf, so the whole exchange runs over a verified
    // link and must give the same two entries and the same first message as without TLS.
    snprintf(g_client_config.ssl_ca, sizeof g_client_config.ssl_ca, "%s", g_certs->pki.ca().cert_file.c_str());
    ScriptedServer server("--package pkg --tls-cert " + shq(g_certs->leaf.cert_file) + " --tls-key " +
                          shq(g_certs->leaf.key_file));
    ASSERT_TRUE(server.ok()) << server.output();
    conn_ = try_connect_to_server("localhost", server.port().c_str(), &manifest_);
    ASSERT_NE(conn_, nullptr);
    ASSERT_NE(manifest_, nullptr);
    EXPECT_EQ(manifest_->nb_items, 2u);
    ASSERT_TRUE(server.wait_for([](const ScriptedServer &s) { return !s.messages(MSG_HANDSHAKE).empty(); }));
    EXPECT_EQ(server.messages(MSG_HANDSHAKE)[0].ints, (std::vector<int>{MSG_HANDSHAKE, 1, PROTOCOL_VERSION, 0}));
}

TEST_F(ConnectTls, SslEnabledMismatchFailsBothWaysWithItsLine) {
    // Keeps certificate checks out of the first half, so that its failure comes from the protocols
    // not matching.
    g_client_config.ssl_verify_peer = 0;
    {
        SCOPED_TRACE("TLS client, plain server");
        ScriptedServer plain("--package pkg");
        ASSERT_TRUE(plain.ok());
        ktest::LogCapture log(6);
        EXPECT_EQ(try_connect_to_server("127.0.0.1", plain.port().c_str(), &manifest_), nullptr);
        EXPECT_TRUE(log.contains("(ssl_enabled mismatch?)")) << log.text();
    }
    {
        SCOPED_TRACE("plain client, TLS server");
        // Overrides the fixture's setting for this half only; the next SetUp restores it. The
        // client now sends its plain frame to a peer that expects TLS, and sees just a closed
        // link, so the line is the same as for a server that drops at the handshake.
        g_client_config.ssl_enabled = 0;
        ScriptedServer tls("--package pkg --tls-cert " + shq(g_certs->leaf.cert_file) + " --tls-key " +
                           shq(g_certs->leaf.key_file));
        ASSERT_TRUE(tls.ok());
        ktest::LogCapture log(6);
        EXPECT_EQ(try_connect_to_server("127.0.0.1", tls.port().c_str(), &manifest_), nullptr);
        /* The server gives up on the bytes that are no TLS record and closes. */
        EXPECT_TRUE(log.contains("Connection lost during the handshake — using local assets")) << log.text();
    }
}

}  // namespace
