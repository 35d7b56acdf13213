/*
 * Checks the ways to get a client record: blocking, timed, non-blocking, over TLS and from an
 * existing socket. Successful connects go to a listener on loopback, refusals to a closed port,
 * and silent hosts are played by Blackhole. A non-blocking connect is only started by
 * netw_connect_nonblock, and netw_connect_check must then be called until it stops asking to wait.
 * Failures are checked in the captured log and, for some, in the thread's error ring as well.
 * Records that were handed out are closed with netw_close, while a failed blocking or timed
 * connect leaves the pointer null.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <string>
#include <vector>

#include "k_network.h"
#include "k_network_close.h"
#include "k_network_connect.h"
#include "k_network_test_util.h"

namespace {

using namespace nettest;

// If fcntl fails it returns -1, which has every bit set, so a bad descriptor counts as not
// blocking.
bool is_blocking_fd(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

// The newest entry is at count - 1; an empty ring gives an empty string.
std::string last_thread_error() {
    const int count = netw_get_thread_error_count();
    const char *text = count ? netw_get_thread_error(count - 1) : NULL;
    return text ? text : "";
}

/* A listener whose queue is full and which never accepts: new connection attempts get no answer,
   as from a host that drops packets, without a single packet leaving this machine. */
struct Blackhole {
    Listener listener{0};
    std::vector<int> fillers;
    bool full = false; /* the first filler holds the queue's only place */
    Blackhole() {
        // The sockets are non-blocking, so connect returns at once even when nothing answers. Its
        // result is not looked at; the first socket's outcome is read below.
        for (int i = 0; i < 4; i++) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons((uint16_t)listener.port());
            connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
            fillers.push_back(fd);
        }
        // Writable with SO_ERROR at 0 means the first connection is complete. Only then is the
        // place taken, so tests assert full before they rely on the silence.
        full = wait_until([fd = fillers[0]] {
            pollfd p{fd, POLLOUT, 0};
            int err = -1;
            socklen_t len = sizeof err;
            return poll(&p, 1, 0) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        });
    }
    ~Blackhole() {
        for (int fd : fillers) close(fd);
    }
};

TEST(NetwConnect, ConnectsAndFillsTheRecord) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    struct Case {
        const char *what;
        int timeout_ms;
    };
    // A time-out of 0 takes the plain blocking path. Both cases must end with a blocking socket,
    // and the record's flag must agree with the descriptor.
    const Case cases[] = {{"blocking", 0}, {"with a time-out", 2000}};
    for (const Case &c : cases) {
        NETWORK *n = nullptr;
        ktest::LogCapture log(LOG_INFO);
        ASSERT_TRUE(netw_connect_to(&n, "127.0.0.1", listener.port_text().c_str(), 1, c.timeout_ms)) << c.what;
        const int peer = listener.accept_one();
        EXPECT_GE(peer, 0);
        int state = 0, engine = 0;
        netw_get_state(n, &state, &engine);
        EXPECT_EQ(state, NETW_RUN);
        // Connecting starts no threads, which is why the test can call send_data on the record
        // directly below.
        EXPECT_EQ(engine, NETW_THR_ENGINE_STOPPED);
        EXPECT_EQ(n->mode, NETW_CLIENT);
        EXPECT_STREQ(n->link.ip, "127.0.0.1");
        EXPECT_STREQ(n->link.port, listener.port_text().c_str());
        EXPECT_EQ(n->link.is_blocking, 1) << c.what;
        EXPECT_TRUE(is_blocking_fd(n->link.sock)) << c.what;
        EXPECT_EQ(n->addr_infos_loaded, 1);
        EXPECT_EQ(n->send_data_fn, send_data);
        EXPECT_TRUE(log.contains("Trying to connect to 127.0.0.1 : " + listener.port_text()));
        /* The plain transport works on it. */
        EXPECT_EQ(send_data(n, "ping", 4), 4);
        char buf[4];
        EXPECT_EQ(recv(peer, buf, 4, MSG_WAITALL), 4);
        netw_close(&n);
        close(peer);
    }
}

TEST(NetwConnect, ExistingRecordIsLeftAlone) {
    NETWORK *existing = netw_new((size_t)-1, (size_t)-1);
    // A second pointer to the record, to show at the end that none of the refused calls replaced
    // it.
    NETWORK *n = existing;
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(netw_connect(&n, "127.0.0.1", "1", 1));
    EXPECT_FALSE(netw_ssl_connect_client(&n, "127.0.0.1", "1", 1));
    EXPECT_TRUE(log.contains("Unable to allocate (*netw), already existing. You must use empty NETWORK *structs."));
    EXPECT_FALSE(netw_connect_nonblock(&n, "127.0.0.1", "1", 1));
    EXPECT_TRUE(log.contains("netw_connect_nonblock: pass an empty NETWORK* (got a non-NULL one)"));
    EXPECT_FALSE(netw_adopt_client_fd(&n, 0, NULL, NULL));
    EXPECT_TRUE(log.contains("netw_adopt_client_fd: target NETWORK must be empty"));
    EXPECT_EQ(n, existing);
    netw_close(&n);
}

TEST(NetwConnect, RefusedPortFailsAndTellsTheThreadRing) {
    const std::string port = closed_port();
    // The ring may hold errors from earlier tests; once it is emptied, the last entry must come
    // from this connect.
    netw_clear_thread_errors();
    NETWORK *n = nullptr;
    ktest::LogCapture log(LOG_INFO);
    EXPECT_FALSE(netw_connect(&n, "127.0.0.1", port.c_str(), 1));
    EXPECT_EQ(n, nullptr);
    // Each address that fails gets its own log line, and a summary follows once none are left.
    EXPECT_TRUE(log.contains("connecting to 127.0.0.1:" + port + " : Connection refused")) << log.text();
    EXPECT_TRUE(log.contains("Couldn't connect to 127.0.0.1:" + port + " : no address succeeded"));
    EXPECT_EQ(last_thread_error(), "TCP connect failed for 127.0.0.1:" + port + ": no address succeeded");
}

TEST(NetwConnect, IpVersionOneRefusesAnIpv6Host) {
    netw_clear_thread_errors();
    NETWORK *n = nullptr;
    ktest::LogCapture log(LOG_ERR);
    // The last argument, 1, limits the lookup to IPv4, so the literal ::1 fails in getaddrinfo
    // before any socket is tried.
    EXPECT_FALSE(netw_connect(&n, "::1", "80", 1));
    EXPECT_EQ(n, nullptr);
    EXPECT_TRUE(log.contains("Error when resolving ::1:80 getaddrinfo: ")) << log.text();
    // rfind with position 0 tests for a prefix; the rest is the resolver's own text, which differs
    // between systems.
    EXPECT_EQ(last_thread_error().rfind("DNS resolution failed for ::1:80: ", 0), 0u) << last_thread_error();
}

TEST(NetwConnect, TimeOutOnAHostThatNeverAnswers) {
    Blackhole hole;
    ASSERT_TRUE(hole.full) << "waited for a first connection to fill the listener's queue";
    NETWORK *n = nullptr;
    ktest::LogCapture log(LOG_INFO);
    const auto start = Clock::now();
    EXPECT_FALSE(netw_connect_to(&n, "127.0.0.1", hole.listener.port_text().c_str(), 1, 250));
    // Only a lower bound is checked, since a busy machine may take longer than 250 ms.
    EXPECT_GE(seconds_since(start), 0.25);
    EXPECT_EQ(n, nullptr);
    EXPECT_TRUE(log.contains("Connection timed out")) << log.text();
}

// Both the call counter and the user_data passed to the hook, so the hook can check that its
// pointer arrives unchanged.
std::atomic<int> g_hook_calls{0};
int abort_on_third_call(void *user_data) {
    EXPECT_EQ(user_data, &g_hook_calls);
    // Calls one and two return 0 and let the connect go on; the third returns 1 and ends it.
    return ++g_hook_calls >= 3;
}

TEST(NetwConnect, AbortHookEndsAWaitingConnect) {
    Blackhole hole;
    ASSERT_TRUE(hole.full) << "waited for a first connection to fill the listener's queue";
    g_hook_calls = 0;
    netw_set_connect_abort_callback(abort_on_third_call, &g_hook_calls);
    NETWORK *n = nullptr;
    const auto start = Clock::now();
    ktest::LogCapture log(LOG_INFO);
    /* A minute-long time-out that the hook cuts short: it is asked before each 100 ms wait. */
    EXPECT_FALSE(netw_connect_to(&n, "127.0.0.1", hole.listener.port_text().c_str(), 1, 60000));
    // The hook is set without naming a record, so it would outlive this test; it is removed before
    // the checks.
    netw_set_connect_abort_callback(NULL, NULL);
    EXPECT_EQ(g_hook_calls.load(), 3);
    // Three calls with a 100 ms wait after each of the first two make at least 0.2 seconds.
    EXPECT_GE(seconds_since(start), 0.2);
    EXPECT_TRUE(log.contains("Software caused connection abort")) << log.text();
}

TEST(NetwConnect, NonBlockingConnectIsPolledToTheEnd) {
    Listener listener;
    NETWORK *n = nullptr;
    ASSERT_TRUE(netw_connect_nonblock(&n, "127.0.0.1", listener.port_text().c_str(), 1));
    int state = 0;
    netw_get_state(n, &state, NULL);
    EXPECT_EQ(state, NETW_EXITED) << "not connected until a check says so";
    int r;
    // The lambda stores each result in r, so the value that ended the polling can be checked
    // afterwards: 1 for connected, 0 for failed.
    ASSERT_TRUE(wait_until([&] { return (r = netw_connect_check(n)) != NETW_TRANSPORT_WANT_WRITE; }));
    EXPECT_EQ(r, 1);
    netw_get_state(n, &state, NULL);
    EXPECT_EQ(state, NETW_RUN);
    EXPECT_EQ(n->mode, NETW_CLIENT);
    EXPECT_STREQ(n->link.ip, "127.0.0.1");
    // Unlike the timed connect, this one leaves the socket non-blocking after success.
    EXPECT_EQ(n->link.is_blocking, 0);
    EXPECT_FALSE(is_blocking_fd(n->link.sock));
    netw_close(&n);
}

TEST(NetwConnect, NonBlockingConnectMovesToTheNextAddress) {
    /* No host: the loopback addresses, IPv6 first here, and only the IPv4 one listens. */
    Listener listener;
    addrinfo hints{}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    // The same lookup the connect will make. The order of its results depends on the machine's
    // setup, and with IPv4 first the move to a second address would never happen.
    ASSERT_EQ(getaddrinfo(NULL, listener.port_text().c_str(), &hints, &res), 0);
    const bool v6_first = res->ai_family == AF_INET6 && res->ai_next && res->ai_next->ai_family == AF_INET;
    freeaddrinfo(res);
    if (!v6_first) GTEST_SKIP() << "needs the loopback addresses in the order ::1, 127.0.0.1";
    NETWORK *n = nullptr;
    ktest::LogCapture log(LOG_INFO);
    // The last argument is 0 here so that both address families are tried.
    ASSERT_TRUE(netw_connect_nonblock(&n, NULL, listener.port_text().c_str(), 0));
    int r;
    ASSERT_TRUE(wait_until([&] { return (r = netw_connect_check(n)) != NETW_TRANSPORT_WANT_WRITE; }));
    EXPECT_EQ(r, 1);
    EXPECT_STREQ(n->link.ip, "127.0.0.1");
    EXPECT_TRUE(log.contains("netw_connect_check: connect failed on an address: Connection refused")) << log.text();
    netw_close(&n);
}

TEST(NetwConnect, NonBlockingConnectToNothingFails) {
    NETWORK *n = nullptr;
    // Starting succeeds even towards a closed port; the refusal shows up only in the check.
    ASSERT_TRUE(netw_connect_nonblock(&n, "127.0.0.1", closed_port().c_str(), 1));
    int r;
    ASSERT_TRUE(wait_until([&] { return (r = netw_connect_check(n)) != NETW_TRANSPORT_WANT_WRITE; }));
    EXPECT_EQ(r, 0);
    // A failed record can be checked again and still says 0, and it still has to be closed by the
    // caller.
    EXPECT_EQ(netw_connect_check(n), 0);
    netw_close(&n);
}

TEST(NetwConnect, AdoptedSocket) {
    // A UNIX socket pair has no IP address or port, and with NULL passed for both the record holds
    // empty strings.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    NETWORK *n = nullptr;
    ASSERT_TRUE(netw_adopt_client_fd(&n, sv[0], NULL, NULL));
    EXPECT_STREQ(n->link.ip, "");
    EXPECT_STREQ(n->link.port, "");
    EXPECT_EQ(n->mode, NETW_CLIENT);
    EXPECT_EQ(n->state.load(), NETW_RUN);
    EXPECT_EQ(send_data(n, "abc", 3), 3);
    char buf[3];
    EXPECT_EQ(recv(sv[1], buf, 3, MSG_WAITALL), 3);
    netw_close(&n); /* closes the adopted socket */
    // A read of 0 bytes is the end of the stream, which shows that the record owned sv[0]; the
    // test itself closes only sv[1].
    EXPECT_EQ(recv(sv[1], buf, 1, 0), 0);
    close(sv[1]);

    ktest::LogCapture log(LOG_ERR);
    // n is null again after the close, so the refusal comes from the bad socket and not from an
    // occupied target.
    EXPECT_FALSE(netw_adopt_client_fd(&n, INVALID_SOCKET, "1.2.3.4", "5"));
    EXPECT_TRUE(log.contains("netw_adopt_client_fd: invalid socket"));
}

TEST(NetwConnect, TlsClientConnectInstallsTheTlsTransport) {
    Listener listener;
    NETWORK *n = nullptr;
    // The listener never accepts here. The kernel completes the TCP connection by itself, and no
    // TLS bytes are needed because the handshake has not begun.
    ASSERT_TRUE(netw_ssl_connect_client_to(&n, "127.0.0.1", listener.port_text().c_str(), 1, 1000));
    EXPECT_EQ(n->crypto_algo, NETW_ENCRYPT_OPENSSL);
    EXPECT_NE(n->ctx, nullptr);
    EXPECT_EQ(n->ssl, nullptr) << "the handshake is the caller's";
    EXPECT_NE(n->send_data_fn, send_data);
    netw_close(&n);
    EXPECT_FALSE(netw_ssl_connect_client_to(&n, "127.0.0.1", closed_port().c_str(), 1, 1000));
    // The failed call must also free the record and its TLS context, leaving nothing for the
    // caller to close.
    EXPECT_EQ(n, nullptr);
}

}  // namespace
