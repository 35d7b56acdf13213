/*
 * Checks how netw_close ends a connection and frees its record, from records that never had a
 * socket to running connections with unread bytes or queued messages. The tests on live
 * connections use Link, which connects to a local listener and keeps the accepted end as a plain
 * socket. The test then plays the peer by hand on that end while netw_close works on the record.
 * Results are read from the return value, the captured log, the time taken and the peer socket's
 * own TCP state.
 */
#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <openssl/ssl.h>

#include <string>
#include <thread>

#include "k_network.h"
#include "k_network_close.h"
#include "k_network_connect.h"
#include "k_network_ssl.h"
#include "k_network_test_util.h"

namespace {

using namespace nettest;

/* A connected client record and the test's raw end of the same connection. */
struct Link {
    Listener listener;
    NETWORK *n = nullptr;
    int peer = -1;
    // A failed connect returns early with n null and peer -1, so tests assert on these fields
    // before using them.
    Link() {
        if (!netw_connect(&n, "127.0.0.1", listener.port_text().c_str(), 1)) return;
        peer = listener.accept_one();
    }
    ~Link() {
        // netw_close sets the pointer to null, so a test that has already closed n is not closed a
        // second time here.
        if (n) netw_close(&n);
        if (peer >= 0) close(peer);
    }
};

// Asks the kernel for the socket's TCP state; -1 means the query failed and matches no real state.
int tcp_state(int fd) {
    tcp_info info{};
    socklen_t len = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
    return info.tcpi_state;
}

TEST(NetwClose, RecordThatNeverConnectedIsFreed) {
    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    ASSERT_TRUE(n);
    ASSERT_TRUE(netw_add_msg(n, char_to_kstr("queued, never sent")));
    {
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_TRUE(netw_close(&n));
        EXPECT_EQ(n, nullptr);
        EXPECT_FALSE(log.contains("closed")) << "no socket to close";
    }
    // The first close left n null, so this call meets an empty record, and the one after it a null
    // pointer; both must return false.
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_FALSE(netw_close(&n));
    EXPECT_TRUE(log.contains("if( !(netw && (*netw)) )"));
    EXPECT_FALSE(netw_close(NULL));
}

TEST(NetwClose, TlsObjectsAreFreedWithoutASocket) {
    /* A context, an SSL object and the file names, and no socket at all: all of them are the
       record's to free (the sanitizer build checks nothing leaks). */
    Pki pki{"close"};
    ASSERT_TRUE(pki.ok());
    const Material leaf = pki.leaf("127.0.0.1", "leaf");
    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    ASSERT_TRUE(netw_set_crypto(n, leaf.key_file.c_str(), leaf.cert_file.c_str()));
    // No connection is made here, so the SSL object is put on the record by hand for netw_close to
    // find.
    n->ssl = SSL_new(n->ctx);
    ASSERT_TRUE(n->ssl);
    EXPECT_TRUE(netw_close(&n));

    ASSERT_TRUE((n = netw_new((size_t)-1, (size_t)-1)));
    ASSERT_TRUE(netw_ssl_start_client(n));
    EXPECT_TRUE(netw_close(&n));
}

TEST(NetwClose, PeerSeesTheQuitWordThenTheEnd) {
    Link link;
    ASSERT_TRUE(link.n);
    ASSERT_GE(link.peer, 0);
    ASSERT_TRUE(netw_start_thr_engine(link.n));
    // The peer needs its own thread because the exchange takes place while netw_close runs on this
    // one. The quit word is four bytes with the command in the last.
    std::thread peer([&] {
        unsigned char word[4];
        ASSERT_EQ(recv(link.peer, word, 4, MSG_WAITALL), 4);
        EXPECT_EQ(word[3], NETW_EXIT_ASKED);
        send(link.peer, word, 4, MSG_NOSIGNAL); /* our quit word back */
        char c;
        EXPECT_EQ(recv(link.peer, &c, 1, 0), 0);
    });
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_TRUE(netw_close(&link.n));
    // The lambda holds link by reference, so it must finish before link is destroyed.
    peer.join();
    EXPECT_TRUE(log.contains("Quit sent!"));
    EXPECT_TRUE(log.contains("closed"));
}

TEST(NetwClose, WaitsForThreadsThenStopsThem) {
    Link link;
    ASSERT_TRUE(link.n);
    ASSERT_TRUE(netw_start_thr_engine(link.n));
    ASSERT_TRUE(netw_setsockopt(link.n, NETW_OPT_WAIT_CLOSE_TIMEOUT, 1));
    // Read before the close, which frees the record; the expected log line names this number.
    const std::string sock = std::to_string(link.n->link.sock);
    ktest::LogCapture log(LOG_ERR);
    const auto start = Clock::now();
    /* The peer stays silent: the threads never end on their own. */
    EXPECT_TRUE(netw_close(&link.n));
    EXPECT_GE(seconds_since(start), 1.0);
    EXPECT_TRUE(log.contains("netw " + sock + ": 2 threads are still running after 1 seconds, netw is in state NETW_RUN (64)"))
        << log.text();
}

TEST(NetwClose, DrainReadsWhatThePeerSentSoTheCloseIsOrderly) {
    struct Case {
        int drain;
        int peer_state; /* what the peer's socket sees after our close */
    };
    /* With unread bytes, a close resets the connection; drained, the peer only sees our end. */
    const Case cases[] = {{-1, TCP_CLOSE}, {1, TCP_CLOSE_WAIT}};
    for (const Case &c : cases) {
        Link link;
        ASSERT_TRUE(link.n);
        const std::string bytes(10000, 'd');
        ASSERT_EQ(send(link.peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
        // All 10000 bytes must be waiting unread before the close, or the case without a drain
        // might find nothing to reset for.
        ASSERT_TRUE(wait_until([&] {
            int pending = 0;
            return ioctl(link.n->link.sock, FIONREAD, &pending) == 0 && pending == (int)bytes.size();
        }));
        ASSERT_TRUE(netw_setsockopt(link.n, NETW_OPT_CLOSE_DRAIN_TIMEOUT, c.drain));
        const auto start = Clock::now();
        EXPECT_TRUE(netw_close(&link.n));
        if (c.drain > 0) {
            EXPECT_GE(seconds_since(start), 0.5) << "the drain polls for its whole time";
        }
        // The reset or end reaches the peer a moment after the close returns, so wait until its
        // socket has left the established state.
        ASSERT_TRUE(wait_until([&] { return tcp_state(link.peer) != TCP_ESTABLISHED; }));
        EXPECT_EQ(tcp_state(link.peer), c.peer_state) << "drain " << c.drain;
    }
}

TEST(NetwClose, FreesQueuedPayloadsAndLookupResults) {
    Link link;
    ASSERT_TRUE(link.n);
    ASSERT_NE(link.n->link.rhost, nullptr);
    // The engine is never started, so the ten messages are still queued when the record is closed.
    for (int i = 0; i < 10; i++) ASSERT_TRUE(netw_add_msg(link.n, char_to_kstr("never sent")));
    EXPECT_TRUE(netw_close(&link.n));
    EXPECT_EQ(link.n, nullptr);
}

}  // namespace
