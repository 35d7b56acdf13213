/*
 * Tests a framed message layer over sockets, from its flag tables up to two live engines talking
 * to each other. Most cases wrap one end of a loopback TcpPair in a Peer and drive the other end
 * raw, so the bytes on the wire are checked directly. A frame is a 4-byte state word, a 4-byte
 * length and the payload; the quit word stands alone. Payloads go from netw_add_msg through the
 * send thread to the socket, and from the receive thread to the queue that netw_wait_msg empties.
 * The pair must outlive its Peer, whose destructor stops the threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <functional>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "k_lz4.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_network_test_util.h"
#include "k_test_support.h"
#include "k_zlib.h"

namespace {

using nettest::be32;
using nettest::Clock;
using nettest::get_be32;
using nettest::kIoTimeoutMs;
using nettest::kstr_of;
using nettest::text_of;
using nettest::wait_until;

/* The same generator as the python peer's. */
std::string lcg_bytes(size_t n, uint32_t seed) {
    // The state keeps 31 bits, and bits 16 to 23 are given out because the low bits of such a
    // generator repeat after short periods. Seed 1 leads to state 0x41c67ea6 and a first byte of
    // 0xc6. The bytes depend only on the seed, so a shorter string is a prefix of a longer one,
    // and they hardly compress.
    std::string out;
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = (x * 1103515245u + 12345u) & 0x7fffffffu;
        out += (char)((x >> 16) & 0xff);
    }
    return out;
}

/* Raw socket helpers for the test's own side of a connection. */
bool write_all(int fd, const std::string &bytes) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return, where a SIGPIPE could end the test process.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return false;
        done += (size_t)r;
    }
    return true;
}

/* Exactly n bytes, or fewer when the stream ends or nothing comes for kIoTimeoutMs. */
std::string read_exact(int fd, size_t n) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
        // The time-out applies to each gap between arrivals and not to the whole read, so a long
        // transfer that keeps moving is not cut off.
        if (k_net_wait(fd, POLLIN, kIoTimeoutMs, nullptr) != 1) break;
        // Asking for no more than what is left keeps the first bytes of the next frame in the
        // socket for the next call.
        ssize_t r = recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
        if (r <= 0) break;
        out.append(buf, (size_t)r);
    }
    return out;
}

// ok is set only once the frame was read to its end. A quit word counts as whole too, with an
// empty payload, so a test that needs a data frame has to look at quit or state as well.
struct Frame {
    uint32_t state = 0;
    std::string payload;
    bool quit = false;
    bool ok = false;
};

Frame read_frame(int fd) {
    Frame f;
    std::string head = read_exact(fd, 4);
    if (head.size() != 4) return f;
    f.state = get_be32(head, 0);
    // The quit word has no length after it. Without this early return the next read would wait for
    // four bytes that do not come, until it ran into its time-out.
    if (f.state == NETW_EXIT_ASKED) {
        f.quit = f.ok = true;
        return f;
    }
    head = read_exact(fd, 4);
    if (head.size() != 4) return f;
    const uint32_t len = get_be32(head, 0);
    f.payload = read_exact(fd, len);
    // Also true for a length of 0, where the payload is empty and complete at once.
    f.ok = f.payload.size() == len;
    return f;
}

// The inverse of read_frame for data frames. The length is that of the payload as given, so a
// compressed payload is announced with its compressed size.
std::string frame(uint32_t state, const std::string &payload) {
    return be32(state) + be32((uint32_t)payload.size()) + payload;
}

/* A connected TCP pair on 127.0.0.1. */
struct TcpPair {
    // Both stay -1 when the set-up fails, which is what the tests check before they go on.
    int a = -1, b = -1;
    TcpPair() {
        int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        // The address carries port 0, so the system picks a free port, and getsockname writes that
        // port back into addr for the connect below.
        if (bind(lst, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(lst, 1) != 0 ||
            getsockname(lst, (sockaddr *)&addr, &len) != 0) {
            close(lst);
            return;
        }
        a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The listener's backlog completes the connection before accept is called, so one thread
        // can play both sides.
        if (connect(a, (sockaddr *)&addr, sizeof(addr)) != 0) {
            close(a);
            a = -1;
        } else {
            b = accept(lst, nullptr, nullptr);
        }
        close(lst);
    }
    ~TcpPair() {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
    // Setting -1 keeps the destructor from closing the number again, which by then may belong to
    // another descriptor.
    void close_b() {
        if (b >= 0) close(b);
        b = -1;
    }
};

/* A NETWORK over one end of a pair, in NETW_RUN, stopped and freed at the end of the test. The
   socket stays the pair's. */
struct Peer {
    NETWORK *n = nullptr;
    explicit Peer(int fd, int compression = NETW_COMPRESSION_ZLIB) {
        // The largest size_t as the limit of both queues means that no test of the engine runs
        // into a full list.
        n = netw_new((size_t)-1, (size_t)-1);
        if (!n) return;
        // The record is made to look connected by hand: it gets the open socket, the running state
        // and a stopped engine, so a test can start the threads straight away.
        n->link.sock = fd;
        netw_set(n, NETW_CLIENT | NETW_RUN | NETW_THR_ENGINE_STOPPED);
        netw_set_compression_mode(n, (unsigned)compression);
        /* Most raw peers never answer the quit word: keep the bounded wait of the stop short. */
        netw_setsockopt(n, NETW_OPT_THR_STOP_WAIT, 200);
    }
    ~Peer() {
        if (!n) return;
        // A stop on an engine that is not running is refused and logs an error, so only a started
        // one is stopped. It has to be stopped before the record its threads use is freed.
        if (n->engine_state.load() == NETW_THR_ENGINE_STARTED) netw_stop_thr_engine(n);
        netw_free_record(&n);
    }
    // Looks for a part of a text among those still in the record's ring, which keeps the eight
    // newest; an older one can no longer be found here.
    bool has_error(const std::string &needle) const {
        for (int i = 0; i < netw_get_error_count(n); i++)
            if (std::string(netw_get_error(n, i)).find(needle) != std::string::npos) return true;
        return false;
    }
    std::string errors() const {
        std::string out;
        for (int i = 0; i < netw_get_error_count(n); i++) out += std::string(netw_get_error(n, i)) + "\n";
        return out;
    }
    int state() const { return n->state.load(); }
    // The count is read under eventbolt. Tests poll it until it is 0 to know that both the send
    // and the receive thread have ended, after which the state and the error ring are settled.
    int running() const {
        int r;
        pthread_mutex_lock(&n->eventbolt);
        r = n->nb_running_threads;
        pthread_mutex_unlock(&n->eventbolt);
        return r;
    }
};

// The posts nobody has consumed yet. The number can be predicted only while no send thread is
// waiting on the semaphore; -1 means it could not be read.
int sem_count(NETWORK *n) {
    int v = -1;
    sem_getvalue(&n->send_blocker, &v);
    return v;
}

/* Takes the next payload, waiting for it; the caller frees it. */
K_STR *next_payload(NETWORK *n) { return netw_wait_msg(n, 1000, (size_t)kIoTimeoutMs * 1000); }

/* One frame from the raw peer, taken out: the receive thread is then back in its read. */
bool receive_thread_is_reading(NETWORK *n, int raw_peer) {
    // The round trip proves that the receive thread is running and has finished a whole frame. A
    // test that wants the thread blocked in a read needs this first, since the start of the engine
    // alone does not show it.
    if (!write_all(raw_peer, frame(NETW_RUN, "warm-up"))) return false;
    K_STR *got = next_payload(n);
    const bool ok = got && text_of(got) == "warm-up";
    if (got) free_kstr(got);
    return ok;
}

}  // namespace

/* ------------------------------------------------------------------ flags and utilities */

TEST(NetwFlags, NamesAndValuesMatchBothWays) {
    struct Case {
        const char *name;
        unsigned value;
    };
    const Case cases[] = {
        {"NETW_CLIENT", 2},          {"NETW_SERVER", 4},           {"NETW_RESTART_TIMER", 8},
        {"NETW_EMPTY_SENDBUF", 16},  {"NETW_EMPTY_RECVBUF", 32},   {"NETW_RUN", 64},
        {"NETW_EXIT_ASKED", 128},    {"NETW_EXITED", 256},         {"NETW_ERROR", 512},
        {"NETW_ENCRYPT_NONE", 1024}, {"NETW_ENCRYPT_OPENSSL", 2048}, {"NETW_THR_ENGINE_STARTED", 4096},
        {"NETW_THR_ENGINE_STOPPED", 8192}, {"NETW_DESTROY_RECVBUF", 0x4000}, {"NETW_DESTROY_SENDBUF", 0x8000},
        {"NETW_COMPRESSED_ZLIB", 0x10000}, {"NETW_COMPRESSED_LZ4", 0x20000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(netw_flag_name(c.value), nullptr);
        EXPECT_STREQ(netw_flag_name(c.value), c.name);
        EXPECT_EQ(netw_flag_value(c.name), c.value);
        // Offset 5 skips the common prefix, so the lookup has to find the flag from the rest of
        // its name.
        EXPECT_EQ(netw_flag_value_from_suffix(c.name + 5, 5), c.value);
        EXPECT_TRUE(netw_is_flag_value(c.value));
        EXPECT_TRUE(netw_is_flag_name(c.name));
    }
    EXPECT_EQ(netw_flag_name(3), nullptr);
    EXPECT_EQ(netw_flag_value("NETW_NOTHING"), (unsigned)NETW_FLAG_UNKNOWN);
    // The failure value shares the bit 0x20000 with NETW_COMPRESSED_LZ4, so a caller has to
    // compare the whole number; testing single bits would take a failure for a flag.
    EXPECT_EQ(netw_flag_value(nullptr), 0x20001u);
    EXPECT_EQ(netw_flag_value_from_suffix("CLIENT", 0), 0x20001u);
    EXPECT_EQ(netw_flag_value_from_suffix(nullptr, 5), 0x20001u);
    // Both compression bits together are a combination and not a flag of its own.
    EXPECT_FALSE(netw_is_flag_value(0x30000));
    EXPECT_FALSE(netw_is_flag_name("CLIENT"));
    EXPECT_FALSE(netw_is_flag_name(nullptr));
}

TEST(NetwUtilities, ByteOrderAddressesAndWideText) {
    // The bytes of this number count from 1 to 8 from the highest down. Looking at them in memory
    // after the conversion checks network order whatever the host's own order is.
    const uint64_t v = 0x0102030405060708ull;
    const uint64_t be = netw_htonll(v);
    unsigned char b[8];
    memcpy(b, &be, 8);
    for (int i = 0; i < 8; i++) EXPECT_EQ(b[i], i + 1);
    EXPECT_EQ(netw_ntohll(be), v);

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    // The result points into the structure that was passed, at a place chosen by its family field,
    // so it is valid only as long as that structure.
    EXPECT_EQ(netw_sockaddr_addr((sockaddr *)&v4), (const void *)&v4.sin_addr);
    EXPECT_EQ(netw_sockaddr_addr((sockaddr *)&v6), (const void *)&v6.sin6_addr);

    struct Case {
        std::vector<wchar_t> in;
        const char *out;
    };
    const Case cases[] = {
        {{L'a', L'b', 0}, "ab"},
        {{L'a', (wchar_t)0x100, L'b', 0}, "a"}, /* a unit whose low byte is 0 ends the text */
        {{(wchar_t)0x141, 0}, "A"},            /* only the low byte is kept */
        {{0}, ""},
    };
    // The conversion returns a new block from the C allocator, which the caller frees. Even an
    // empty text gives a block; only a null input gives null.
    for (const Case &c : cases) {
        char *s = wchar_to_char(c.in.data());
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.out);
        free(s);
    }
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(wchar_to_char(nullptr), nullptr);
    EXPECT_TRUE(log.contains("pwchar"));
    EXPECT_EQ(netw_stub_zero(), 0);
}

TEST(NetwUtilities, SocketLibraryStartKeepsItsFlagAndIgnoresSigpipe) {
    EXPECT_TRUE(netw_init_wsa(1, 2, 2));
    EXPECT_TRUE(netw_init_wsa(1, 2, 2));
    // A first argument of 7 changes nothing and just reports the flag, which was set by the 1
    // above and is cleared by the 0 below. Starting twice in a row is accepted.
    EXPECT_EQ(netw_init_wsa(7, 0, 0), 1);
    struct sigaction sa {};
    // A null new action makes this call read the present handler only. With SIGPIPE ignored for
    // the process, a write to a closed connection returns an error and does not end the program.
    sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    EXPECT_TRUE(netw_init_wsa(0, 2, 2));
    EXPECT_EQ(netw_init_wsa(7, 0, 0), 0);
}

TEST(NetwUtilities, NoInheritFlagMakesNewSocketsCloseOnExec) {
    // The setter returns the previous value, 0 here, and stores any other number than 0 as 1.
    EXPECT_EQ(netw_set_no_inherit(5), 0);
    EXPECT_EQ(netw_get_no_inherit(), 1) << "stored as 0 or 1";
    SOCKET s = k_net_socket(AF_INET, SOCK_STREAM, 0, netw_get_no_inherit());
    ASSERT_GE(s, 0);
    EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
    k_net_close(s);
    // The same flag under a second name: it returns the 1 stored above. Clearing it also matters
    // for later tests in this process, because the flag belongs to no single connection.
    EXPECT_EQ(netw_set_close_on_exec(0), 1);
    s = k_net_socket(AF_INET, SOCK_STREAM, 0, netw_get_no_inherit());
    EXPECT_FALSE(fcntl(s, F_GETFD) & FD_CLOEXEC);
    k_net_close(s);
}

/* ------------------------------------------------------------------ error rings */

TEST(NetwErrorRing, KeepsTheEightNewestTextsCutAt511) {
    NETWORK *n = netw_new(0, 0);
    ASSERT_NE(n, nullptr);
    // Nine texts into eight places push out the first, so index 0 is the oldest one left, text 2,
    // and index 7 the newest.
    for (int i = 1; i <= 9; i++) netw_add_error(n, "text %d", i);
    EXPECT_EQ(netw_get_error_count(n), 8);
    EXPECT_STREQ(netw_get_error(n, 0), "text 2");
    EXPECT_STREQ(netw_get_error(n, 7), "text 9");
    EXPECT_EQ(netw_get_error(n, 8), nullptr);
    EXPECT_EQ(netw_get_error(n, -1), nullptr);
    // Both pointers are taken before either is read. If the getter used one common buffer, the
    // second call would have overwritten the first text.
    const char *first = netw_get_error(n, 0);
    const char *last = netw_get_error(n, 7);
    EXPECT_STREQ(first, "text 2") << "copies for different indexes stay valid together";
    EXPECT_STREQ(last, "text 9");

    // The 600 characters are cut to 511, which with the terminating zero makes 512 bytes.
    netw_add_error(n, "%s", std::string(600, 'x').c_str());
    EXPECT_EQ(strlen(netw_get_error(n, 7)), 511u);

    netw_clear_errors(n);
    EXPECT_EQ(netw_get_error_count(n), 0);
    // After a clear, writing starts again at the first slot and not where the ring had got to, so
    // slot 0 and index 0 are the same text.
    netw_add_error(n, "after clear");
    EXPECT_STREQ(n->errors[0], "after clear");
    EXPECT_STREQ(netw_get_error(n, 0), "after clear");

    netw_add_error(nullptr, "ignored");
    EXPECT_EQ(netw_get_error_count(nullptr), 0);
    EXPECT_EQ(netw_get_error(nullptr, 0), nullptr);
    netw_clear_errors(nullptr);
    netw_free_record(&n);
}

TEST(NetwErrorRing, ThreadRingIsPrivateToItsThread) {
    // This ring belongs to the thread and not to a connection, so texts left by earlier tests on
    // the same thread have to go first.
    netw_clear_thread_errors();
    for (int i = 1; i <= 9; i++) netw_add_thread_error("thread %d", i);
    EXPECT_EQ(netw_get_thread_error_count(), 8);
    EXPECT_STREQ(netw_get_thread_error(0), "thread 2");
    EXPECT_EQ(netw_get_thread_error(8), nullptr);
    int other_count = -1;
    // The new thread sees none of this thread's nine texts, and what it adds does not appear here.
    // The join comes before other_count is read.
    std::thread([&] {
        other_count = netw_get_thread_error_count();
        netw_add_thread_error("elsewhere");
    }).join();
    EXPECT_EQ(other_count, 0);
    EXPECT_STREQ(netw_get_thread_error(7), "thread 9");
    netw_clear_thread_errors();
    EXPECT_EQ(netw_get_thread_error_count(), 0);
}

/* Several threads fail on one connection at once: every text read back is whole. */
TEST(NetwErrorRing, ConcurrentWritersNeverTearATextThatIsRead) {
    NETWORK *n = netw_new(0, 0);
    ASSERT_NE(n, nullptr);
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; w++)
        writers.emplace_back([n, w, &finished] {
            // Each writer fills its texts with 200 copies of its own letter, so a mixture of two
            // texts shows in the length, in the number or in the letters at both ends.
            const std::string tail(200, (char)('a' + w));
            for (int i = 0; i < 3000; i++) netw_add_error(n, "writer %d text %d %s", w, i, tail.c_str());
            finished++;
        });
    int bad = 0, seen = 0;
    while (finished.load() < 3) {
        for (int i = 0; i < netw_get_error_count(n); i++) {
            const char *t = netw_get_error(n, i);
            // Count and text are fetched by separate calls while the writers go on, so an index
            // that was valid a moment ago may give nothing.
            if (!t) continue;
            seen++;
            int w = -1, k = -1;
            char tail[256] = {0};
            // The width of 255 leaves room for the terminating zero in the 256-byte buffer. A text
            // passes only if its three fields parse and its tail has the full length and the
            // letter of the writer it names.
            if (sscanf(t, "writer %d text %d %255s", &w, &k, tail) != 3 || strlen(tail) != 200 ||
                tail[0] != 'a' + w || tail[199] != 'a' + w)
                bad++;
        }
    }
    for (auto &t : writers) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(netw_get_error_count(n), 8);
    netw_free_record(&n);
}

/* ------------------------------------------------------------------ the record */

TEST(NetwRecord, NewRecordHoldsTheInitialValues) {
    NETWORK *n = netw_new(3, 5);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->backlog, -1);
    EXPECT_EQ(n->mode, -1);
    EXPECT_EQ(n->engine_state.load(), NETW_THR_ENGINE_STOPPED);
    EXPECT_EQ(n->state.load(), NETW_EXITED);
    EXPECT_EQ(n->send_pause, 0);
    // The options start at -1, a value that cannot be confused with 0, which for many of them is a
    // real setting.
    for (int v : {n->so_reuseaddr, n->so_keepalive, n->tcp_nodelay, n->so_sndbuf, n->so_rcvbuf, n->so_sndtimeo,
                  n->so_rcvtimeo, n->so_linger, n->user_id, n->wait_close_timeout, n->option_512,
                  n->close_drain_timeout})
        EXPECT_EQ(v, -1);
    EXPECT_EQ(n->tls_accept_timeout, 0);
    EXPECT_EQ(n->crypto_algo, NETW_ENCRYPT_NONE);
    EXPECT_EQ(n->compression, NETW_COMPRESSION_ZLIB);
    EXPECT_EQ(n->link.sock, INVALID_SOCKET);
    EXPECT_EQ(n->link.is_blocking, 1);
    // Sending and receiving go through function pointers in the record, and a new record points to
    // the plain socket versions, with no TLS objects attached.
    EXPECT_EQ(n->send_data_fn, &send_data);
    EXPECT_EQ(n->recv_data_fn, &recv_data);
    EXPECT_EQ(n->send_once_fn, &send_data_once);
    EXPECT_EQ(n->recv_once_fn, &recv_data_once);
    EXPECT_EQ(n->ssl, nullptr);
    EXPECT_EQ(n->ctx, nullptr);
    EXPECT_EQ(n->send_buf->nb_max_items, 3u);
    EXPECT_EQ(n->recv_buf->nb_max_items, 5u);
    EXPECT_EQ(n->pools->nb_max_items, (size_t)-1);
    // No wake-up is pending, so a send thread started on a fresh record would wait.
    EXPECT_EQ(sem_count(n), 0);
    EXPECT_TRUE(netw_free_record(&n));
    EXPECT_EQ(n, nullptr);
    // The first free nulled the handle, so repeating it is refused and cannot free the record
    // twice.
    EXPECT_FALSE(netw_free_record(&n));
}

TEST(NetwRecord, SetsockoptAppliesStoresOrRefusesEachKey) {
    TcpPair pair;
    ASSERT_GE(pair.a, 0);
    Peer p(pair.a);
    NETWORK *n = p.n;
    // Asks the kernel through the descriptor, so the test sees what was really applied and not
    // what the record remembers. The start value of -7 stays visible if the read fails.
    auto int_opt = [&](int level, int name) {
        int v = -7;
        socklen_t len = sizeof(v);
        getsockopt(pair.a, level, name, &v, &len);
        return v;
    };
    // Puts seconds and microseconds together again: 1500 ms are held as 1 s and 500000 us, which
    // gives 1000 + 500.
    auto timeout_ms = [&](int name) {
        timeval tv{};
        socklen_t len = sizeof(tv);
        getsockopt(pair.a, SOL_SOCKET, name, &tv, &len);
        return (int)(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    };

    EXPECT_TRUE(netw_setsockopt(n, NETW_SO_TCP_NODELAY, 1));
    EXPECT_NE(int_opt(IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_EQ(n->tcp_nodelay, 1);
    EXPECT_TRUE(netw_setsockopt(n, NETW_SO_TCP_NODELAY, -1));
    EXPECT_EQ(n->tcp_nodelay, -1);
    EXPECT_NE(int_opt(IPPROTO_TCP, TCP_NODELAY), 0) << "a negative value is only stored";

    EXPECT_TRUE(netw_setsockopt(n, NETW_SO_REUSEADDR, 1));
    EXPECT_NE(int_opt(SOL_SOCKET, SO_REUSEADDR), 0);
    EXPECT_TRUE(netw_setsockopt(n, NETW_SO_KEEPALIVE, 1));
    EXPECT_NE(int_opt(SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(n->so_keepalive, 1);

    linger lg{};
    socklen_t lgl = sizeof(lg);
    EXPECT_TRUE(netw_setsockopt(n, NETW_SO_LINGER, 5));
    getsockopt(pair.a, SOL_SOCKET, SO_LINGER, &lg, &lgl);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 5);
    // A negative linger is applied and switches the option off at the socket, unlike a negative
    // TCP_NODELAY, which is only remembered.
    EXPECT_TRUE(netw_setsockopt(n, NETW_SO_LINGER, -1));
    getsockopt(pair.a, SOL_SOCKET, SO_LINGER, &lg, &lgl);
    EXPECT_EQ(lg.l_onoff, 0);
    EXPECT_EQ(n->so_linger, -1);

    EXPECT_TRUE(netw_setsockopt(n, NETW_SO_RCVBUF, 65536));
    // Linux doubles the requested size for its own bookkeeping, so the value read back is larger
    // than the one set and only a lower bound can be checked.
    EXPECT_GE(int_opt(SOL_SOCKET, SO_RCVBUF), 65536);
    EXPECT_TRUE(netw_setsockopt(n, NETW_SO_RCVTIMEO, 1500));
    EXPECT_NEAR(timeout_ms(SO_RCVTIMEO), 1500, 10) << "milliseconds become a timeval";
    EXPECT_TRUE(netw_setsockopt(n, NETW_SO_SNDTIMEO, 250));
    EXPECT_NEAR(timeout_ms(SO_SNDTIMEO), 250, 10) << "the kernel keeps time-outs in its own ticks";
    // The record takes the -3 but the socket is left alone, so the 250 ms set before stay in
    // force.
    EXPECT_TRUE(netw_setsockopt(n, NETW_SO_SNDTIMEO, -3));
    EXPECT_EQ(n->so_sndtimeo, -3);
    EXPECT_NEAR(timeout_ms(SO_SNDTIMEO), 250, 10);

    // Options that touch no socket and only fill a field of the record. Each row names the field
    // to look at, since what is stored can differ from what was given: -5 for the accept time-out
    // becomes 0.
    struct Stored {
        int key, value, *field, want;
    };
    const Stored stored[] = {
        {512, 77, &n->option_512, 77},          {1024, 3, &n->wait_close_timeout, 3},
        {2048, -1, &n->send_pause, -1},         {4096, 2, &n->close_drain_timeout, 2},
        {8192, -5, &n->tls_accept_timeout, 0},  {8192, 2000, &n->tls_accept_timeout, 2000},
    };
    for (const Stored &s : stored) {
        EXPECT_TRUE(netw_setsockopt(n, s.key, s.value));
        EXPECT_EQ(*s.field, s.want) << "key " << s.key;
    }

    ktest::LogCapture log(LOG_ERR);
    // A key that is not supported changes nothing, returns FALSE and leaves a text with its
    // number, even when it lies close to supported ones.
    for (int bad : {4099, 4100, 3}) {
        EXPECT_FALSE(netw_setsockopt(n, bad, 1));
        EXPECT_TRUE(p.has_error(std::to_string(bad) + " is not a supported setsockopt"));
    }
    EXPECT_FALSE(netw_setsockopt(nullptr, NETW_SO_KEEPALIVE, 1));
}

TEST(NetwRecord, SetsockoptFailureStoresNothingAndNamesTheOption) {
    NETWORK *n = netw_new(0, 0);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(netw_setsockopt(n, NETW_SO_REUSEADDR, 1));
    EXPECT_EQ(n->so_reuseaddr, -1);
    // The record has no socket, and its marker of -1 is printed as an unsigned 64-bit number,
    // hence the long figure. The system's own error text ends the message.
    EXPECT_STREQ(netw_get_error(n, 0),
                 "Error from setsockopt(SO_REUSEADDR) on socket 18446744073709551615. neterrno: Bad file descriptor");
    EXPECT_TRUE(log.contains("Error from setsockopt(SO_REUSEADDR)"));
    EXPECT_FALSE(netw_setsockopt(n, NETW_SO_RCVTIMEO, 10));
    EXPECT_TRUE(std::string(netw_get_error(n, 1)).find("setsockopt(SO_RCVTIMEO)") != std::string::npos);
    // The third failure in a row, so its text is at index 2 of the ring.
    EXPECT_FALSE(netw_set_blocking(n, 0));
    EXPECT_TRUE(std::string(netw_get_error(n, 2)).find("ioctlsocket failed with error: -1 , neterrno: ") == 0);
    EXPECT_EQ(n->link.is_blocking, 1) << "the record stays valid and unchanged";
    netw_free_record(&n);
}

TEST(NetwRecord, BlockingModeAndCompressionMode) {
    TcpPair pair;
    Peer p(pair.a);
    EXPECT_TRUE(netw_set_blocking(p.n, 0));
    EXPECT_EQ(k_net_is_blocking(pair.a), 0);
    EXPECT_EQ(p.n->link.is_blocking, 0);
    EXPECT_TRUE(netw_set_blocking(p.n, 1));
    EXPECT_EQ(k_net_is_blocking(pair.a), 1);

    ktest::LogCapture log(LOG_ERR);
    // The modes 0, 1 and 2 are taken in turn. The 3 after the loop is refused and leaves the last
    // accepted mode, 2, in place.
    for (unsigned mode : {0u, 1u, 2u}) {
        EXPECT_TRUE(netw_set_compression_mode(p.n, mode));
        EXPECT_EQ(p.n->compression, (int)mode);
    }
    EXPECT_FALSE(netw_set_compression_mode(p.n, 3));
    EXPECT_TRUE(log.contains("netw_set_compression_mode: unknown mode 3"));
    EXPECT_EQ(p.n->compression, 2);
    EXPECT_TRUE(netw_set_user_id(p.n, 12));
    EXPECT_EQ(p.n->user_id, 12);
}

// Several flags in one call are applied in a fixed order and the last one that applies wins:
// running first, then exited or error, and the request to exit at the end. One call posts the
// semaphore once at most, however many stopping flags it carries.
TEST(NetwRecord, SetActsInItsOrderAndPostsOncePerStoppingChange) {
    struct Case {
        int flag;
        int state;
        int posts;
    };
    const Case cases[] = {
        {NETW_RUN, NETW_RUN, 0},
        {NETW_RUN | NETW_ERROR, NETW_ERROR, 1},
        {NETW_EXIT_ASKED | NETW_ERROR, NETW_EXIT_ASKED, 1},
        {NETW_RUN | NETW_EXITED, NETW_EXITED, 1},
        {NETW_EXITED | NETW_ERROR | NETW_EXIT_ASKED, NETW_EXIT_ASKED, 1},
    };
    for (const Case &c : cases) {
        NETWORK *n = netw_new(0, 0);
        EXPECT_TRUE(netw_set(n, c.flag));
        EXPECT_EQ(n->state.load(), c.state) << c.flag;
        EXPECT_EQ(sem_count(n), c.posts) << c.flag;
        netw_free_record(&n);
    }

    NETWORK *n = netw_new(0, 0);
    // Contradicting flags are settled by the same kind of order: the server mode wins over the
    // client mode, and a stopped engine over a started one.
    netw_set(n, NETW_CLIENT | NETW_SERVER | NETW_THR_ENGINE_STARTED | NETW_THR_ENGINE_STOPPED);
    EXPECT_EQ(n->mode, NETW_SERVER);
    EXPECT_EQ(n->engine_state.load(), NETW_THR_ENGINE_STOPPED);
    netw_set(n, NETW_THR_ENGINE_STARTED);
    int state = 0, engine = 0;
    EXPECT_TRUE(netw_get_state(n, &state, &engine));
    EXPECT_EQ(engine, NETW_THR_ENGINE_STARTED);
    EXPECT_EQ(state, NETW_EXITED);
    // The started mark was set by hand with no threads behind it, so it is taken back before the
    // record is freed.
    netw_set(n, NETW_THR_ENGINE_STOPPED);

    // The payloads are put into the lists directly, with the function that frees them, so that
    // emptying a list also releases what it holds. One to send and two to read keep the two
    // counters apart.
    ASSERT_TRUE(list_push(n->send_buf, char_to_kstr("a"), free_kstr_ptr));
    ASSERT_TRUE(list_push(n->recv_buf, char_to_kstr("b"), free_kstr_ptr));
    ASSERT_TRUE(list_push(n->recv_buf, char_to_kstr("c"), free_kstr_ptr));
    size_t to_send = 0, to_read = 0;
    EXPECT_TRUE(netw_get_queue_status(n, &to_send, &to_read));
    EXPECT_EQ(to_send, 1u);
    EXPECT_EQ(to_read, 2u);
    netw_set(n, NETW_EMPTY_SENDBUF | NETW_EMPTY_RECVBUF);
    netw_get_queue_status(n, &to_send, &to_read);
    EXPECT_EQ(to_send + to_read, 0u);
    // Destroying goes further than emptying: the list pointers become null. Asking for the queue
    // status or for a message has to go on working on such a record.
    netw_set(n, NETW_DESTROY_SENDBUF | NETW_DESTROY_RECVBUF);
    EXPECT_EQ(n->send_buf, nullptr);
    EXPECT_EQ(n->recv_buf, nullptr);
    EXPECT_TRUE(netw_get_queue_status(n, &to_send, &to_read));
    EXPECT_EQ(netw_get_msg(n), nullptr);

    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(netw_get_state(nullptr, &state, &engine));
    EXPECT_TRUE(log.contains("Can't get status of a NULL network"));
    EXPECT_FALSE(netw_set(nullptr, NETW_RUN));
    netw_free_record(&n);
}

/* ------------------------------------------------------------------ transport */

TEST(NetwTransport, WholeBufferFunctionsMoveEverythingAndReportAGonePeer) {
    TcpPair pair;
    Peer p(pair.a);
    // Three megabytes are far more than one send usually takes, so the whole-buffer send has to
    // loop over partial writes while the reader thread drains the other end. The answer is written
    // only after the reader has everything.
    const std::string big = lcg_bytes(3 * 1024 * 1024, 1);
    std::thread reader([&] {
        std::string got = read_exact(pair.b, big.size());
        EXPECT_TRUE(got == big);
        EXPECT_TRUE(write_all(pair.b, "pong"));
    });
    EXPECT_EQ(send_data(p.n, big.data(), big.size()), (ssize_t)big.size());
    char buf[4];
    EXPECT_EQ(recv_data(p.n, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    reader.join();
    // Receiving 0 bytes is a success with result 0 here, while the single-read functions and the
    // sends refuse a size of 0.
    EXPECT_EQ(recv_data(p.n, buf, 0), 0);

    ktest::LogCapture log(LOG_DEBUG);
    pair.close_b();
    EXPECT_EQ(recv_data(p.n, buf, 4), NETW_TRANSPORT_GONE);
    EXPECT_TRUE(log.contains("peer closed connection"));
    /* The first write after the peer's close may still be accepted; the reset comes after. */
    ssize_t r = 0;
    for (int i = 0; i < 100 && r >= 0; i++) r = send_data(p.n, "xy", 2);
    EXPECT_EQ(r, NETW_TRANSPORT_GONE);
    // A peer that goes away is an ordinary end of a connection: it has its own return value and a
    // log line, but no entry in the error ring.
    EXPECT_EQ(netw_get_error_count(p.n), 0) << "a gone peer is not an error: " << p.errors();
}

TEST(NetwTransport, SizeZeroAndBadArguments) {
    TcpPair pair;
    Peer p(pair.a);
    char buf[1];
    ktest::LogCapture log(LOG_DEBUG);
    struct Case {
        // The calls are stored as functions, so that one loop can check the result and the logged
        // text of each. The last two rows reach the checks for null arguments, whose text names
        // the argument.
        const char *name;
        std::function<ssize_t()> call;
        ssize_t want;
        const char *text;
    };
    const Case cases[] = {
        {"send_data 0", [&] { return send_data(p.n, buf, 0); }, -1, "Send of 0 is unsupported."},
        {"send_data_once 0", [&] { return send_data_once(p.n, buf, 0); }, -1, "Send of 0 is unsupported."},
        {"recv_data_once 0", [&] { return recv_data_once(p.n, buf, 0); }, -1, "Recv of 0 is unsupported."},
        {"send_udp_data 0", [&] { return send_udp_data(p.n, buf, 0); }, -1, "Send of 0 is unsupported."},
        {"recv_udp_data 0", [&] { return recv_udp_data(p.n, buf, 0); }, -1, "Recv of 0 is unsupported."},
        {"send_data NULL netw", [&] { return send_data(nullptr, buf, 1); }, -1, "netw"},
        {"recv_data NULL buf", [&] { return recv_data(p.n, nullptr, 1); }, -1, "buf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, since several rows expect the same text and an earlier one must
        // not satisfy a later check.
        log.clear();
        EXPECT_EQ(c.call(), c.want);
        EXPECT_TRUE(log.contains(c.text)) << log.text();
    }
}

TEST(NetwTransport, NonBlockingSocketsWaitRetryOrStorm) {
    TcpPair pair;
    Peer p(pair.a);
    ASSERT_TRUE(netw_set_blocking(p.n, 0));
    char buf[4096];
    // The single-read function reports an empty non-blocking socket as a wish to read and leaves
    // the retry to its caller.
    EXPECT_EQ(recv_data_once(p.n, buf, sizeof(buf)), NETW_TRANSPORT_WANT_READ);

    ktest::LogCapture log(LOG_ERR);
    // The whole-buffer function retries by itself and gives up after 8 tries with an error, so on
    // a non-blocking socket it does not hang when the peer stays silent.
    EXPECT_EQ(recv_data(p.n, buf, 4), NETW_TRANSPORT_ERROR);
    EXPECT_TRUE(p.has_error("Socket " + std::to_string(pair.a) + " : retry storm on recv (8 retries)")) << p.errors();

    /* Fill the socket's buffers until it refuses. */
    std::string chunk(65536, 'q');
    ssize_t r = 0;
    // A call may take only a part of the chunk, so the loop goes on until the socket accepts
    // nothing more. The 10000 rounds only bound it in case that does not happen.
    for (int i = 0; i < 10000 && r != NETW_TRANSPORT_WANT_WRITE; i++) r = send_data_once(p.n, chunk.data(), chunk.size());
    EXPECT_EQ(r, NETW_TRANSPORT_WANT_WRITE);
    EXPECT_EQ(send_data(p.n, chunk.data(), chunk.size()), NETW_TRANSPORT_ERROR);
    EXPECT_TRUE(p.has_error("retry storm on send (8 retries)")) << p.errors();

    pair.close_b();
    /* The peer closed with unread data: the stream is reset. */
    ASSERT_EQ(k_net_wait(pair.a, POLLIN, kIoTimeoutMs, nullptr), 1);
    EXPECT_EQ(recv_data_once(p.n, buf, sizeof(buf)), NETW_TRANSPORT_GONE);
}

// With no socket in the record the system refuses the descriptor. The four functions add one text
// each, in the order of the calls, and the wording tells which of them failed.
TEST(NetwTransport, OtherSocketErrorsAreErrorsWithTheSystemText) {
    NETWORK *n = netw_new(0, 0);
    char buf[8];
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(send_data(n, buf, 8), NETW_TRANSPORT_ERROR);
    EXPECT_EQ(recv_data(n, buf, 8), NETW_TRANSPORT_ERROR);
    EXPECT_EQ(send_data_once(n, buf, 8), NETW_TRANSPORT_ERROR);
    EXPECT_EQ(recv_data_once(n, buf, 8), NETW_TRANSPORT_ERROR);
    EXPECT_STREQ(netw_get_error(n, 0), "Socket 18446744073709551615 send error: -1, Bad file descriptor");
    EXPECT_STREQ(netw_get_error(n, 1), "Socket 18446744073709551615 recv error: -1, Bad file descriptor");
    EXPECT_STREQ(netw_get_error(n, 2), "Socket 18446744073709551615 send_once error: Bad file descriptor");
    EXPECT_STREQ(netw_get_error(n, 3), "Socket 18446744073709551615 recv_once error: Bad file descriptor");
    netw_free_record(&n);
}

// Both sockets are bound before either is connected, because each connect needs the port that the
// system picked for the other one.
TEST(NetwTransport, UdpMovesOneDatagramPerCall) {
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    sockaddr_in addr_b = addr;
    ASSERT_EQ(bind(a, (sockaddr *)&addr, sizeof(addr)), 0);
    ASSERT_EQ(bind(b, (sockaddr *)&addr_b, sizeof(addr_b)), 0);
    getsockname(a, (sockaddr *)&addr, &len);
    getsockname(b, (sockaddr *)&addr_b, &len);
    ASSERT_EQ(connect(a, (sockaddr *)&addr_b, sizeof(addr_b)), 0);
    ASSERT_EQ(connect(b, (sockaddr *)&addr, sizeof(addr)), 0);
    Peer pa(a), pb(b);
    EXPECT_EQ(send_udp_data(pa.n, "hello", 5), 5);
    EXPECT_EQ(send_udp_data(pa.n, "xy", 2), 2);
    char buf[16];
    // The buffer has room for both datagrams, 7 bytes together, yet a call returns 5 and the next
    // one 2: the borders between messages are kept, unlike in a TCP stream.
    EXPECT_EQ(recv_udp_data(pb.n, buf, sizeof(buf)), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(recv_udp_data(pb.n, buf, sizeof(buf)), 2);
    // An empty datagram is a legal message, so a result of 0 here does not mean that the peer has
    // closed, as it would on a stream.
    ASSERT_EQ(send(a, "", 0, 0), 0);
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(recv_udp_data(pb.n, buf, sizeof(buf)), 0);
    EXPECT_TRUE(log.contains("UDP socket " + std::to_string(b) + ": zero-length recv"));
    close(a);
    close(b);
}

/* ------------------------------------------------------------------ PHP framing */

TEST(NetwPhp, SendFramesSizeCodeAndBody) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The header is ten digits of size and three of code, so this message takes 10 + 3 + 5 = 18
    // bytes on the wire. The result counts the body only.
    EXPECT_EQ(send_php(sv[0], 7, "hello", 5), 5);
    EXPECT_EQ(read_exact(sv[1], 18), "0000000005007hello");
    EXPECT_EQ(send_php(sv[0], 999, nullptr, 0), 0);
    // A negative size is treated as 0 and the body is left out, which makes the two messages two
    // bare headers of 13 bytes, 26 together.
    EXPECT_EQ(send_php(sv[0], 0, "ignored", -3), 0);
    EXPECT_EQ(read_exact(sv[1], 26), "0000000000999" "0000000000000");

    ktest::LogCapture log(LOG_ERR);
    for (int bad : {1000, -1, -100}) {
        log.clear();
        EXPECT_EQ(send_php(sv[0], bad, "x", 1), -1);
        EXPECT_TRUE(log.contains("send_php: code " + std::to_string(bad) + " cannot be framed in 3 digits"));
    }
    // A wait of 0 only looks. A code is therefore checked before the first byte goes out, since
    // half a header would put the stream out of step.
    EXPECT_EQ(k_net_wait(sv[1], POLLIN, 0, nullptr), 0) << "nothing of a refused message was sent";
    close(sv[0]);
    close(sv[1]);
}

// Each row is a raw byte string and what the receiver should make of it. A limit of 0 selects the
// default cap of 67108864 bytes, and the announced size is checked against the limit before the
// body is awaited.
TEST(NetwPhp, ReceiveChecksEveryFieldAndItsLimit) {
    struct Case {
        const char *name;
        std::string wire;
        size_t max_size;
        int result;
        int code;
        const char *body;
        const char *log;
    };
    const Case cases[] = {
        {"ordinary", "0000000005007hello", 0, 5, 7, "hello", nullptr},
        {"empty body", "0000000000042", 0, 0, 42, "", nullptr},
        {"a size that is no number", "00000x0005007hello", 0, -1, 0, nullptr, "Size received is not a number on socket"},
        {"over the caller's limit", "0000000005007hello", 4, -1, 0, nullptr,
         "Size received ( 5 ) is over the limit of 4 on socket"},
        {"over the default cap", "9999999999007", 0, -1, 0, nullptr,
         "Size received ( 9999999999 ) is over the limit of 67108864 on socket"},
        {"a code that is no number", "0000000001a1bx", 0, -1, 0, nullptr, "Code received is not a valid code on socket"},
        {"no code digits", "0000000001   x", 0, -1, 0, nullptr, "Code received is not a valid code on socket"},
        {"body cut short", "0000000009001abc", 0, -1, 1, nullptr, "when reading message"},
        {"header cut short", "00000", 0, -1, 0, nullptr, "when reading head size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_TRUE(write_all(sv[0], c.wire));
        // Ends the sending direction after the prepared bytes, so the rows that are cut short meet
        // the end of the stream and do not wait for more.
        shutdown(sv[0], SHUT_WR);
        ktest::LogCapture log(LOG_ERR);
        int code = 0;
        // The receiver frees the buffer it finds behind the pointer, so a caller must pass null or
        // a block from the C allocator, and never an uninitialised pointer.
        char *buf = strdup("previous buffer, freed by the receive");
        const int r = recv_php_ex(sv[1], &code, &buf, c.max_size);
        EXPECT_EQ(r, c.result);
        if (c.body) {
            ASSERT_NE(buf, nullptr);
            EXPECT_STREQ(buf, c.body);
            EXPECT_EQ(code, c.code);
        }
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        free(buf);
        close(sv[0]);
        close(sv[1]);
    }
    int code;
    char *buf = nullptr;
    EXPECT_EQ(recv_php_ex(0, nullptr, &buf, 0), -1);
    EXPECT_EQ(recv_php(0, &code, nullptr), -1);
}

/* ------------------------------------------------------------------ queues and threads */

TEST(NetwQueue, AddMsgRefusesWhatItCannotSendAndCountsWhatItTakes) {
    NETWORK *n = netw_new(2, 0);
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_FALSE(netw_add_msg(nullptr, nullptr));
    K_STR *no_data = new_kstr(0);
    EXPECT_FALSE(netw_add_msg(n, no_data));
    EXPECT_TRUE(log.contains("msg->data"));
    K_STR zero_length{};
    char byte = 0;
    // A data pointer with a length of 0 passes the first check and is stopped by the second. The
    // message lives on the stack, which works only because a refused one is not taken over.
    zero_length.data = &byte;
    EXPECT_FALSE(netw_add_msg(n, &zero_length));
    EXPECT_NE(std::string(netw_get_error(n, 0)).find("Empty messages are not supported. msg("), std::string::npos);
    EXPECT_NE(std::string(netw_get_error(n, 0)).find(")->length=0"), std::string::npos);

    uint64_t sent0 = 0;
    // The totals belong to no connection, so the test works with the difference between two
    // readings.
    netw_get_traffic_totals(&sent0, nullptr);
    K_STR *a = char_to_kstr("four"), *b = char_to_kstr("sixsix"), *c = char_to_kstr("full");
    EXPECT_TRUE(netw_add_msg(n, a));
    EXPECT_TRUE(netw_add_msg(n, b));
    EXPECT_FALSE(netw_add_msg(n, c)) << "the send list holds 2";
    uint64_t sent1 = 0;
    netw_get_traffic_totals(&sent1, nullptr);
    // The accepted texts have 4 and 6 bytes. The third was refused by the full list and counts
    // neither here nor as a post of the semaphore below.
    EXPECT_EQ(sent1 - sent0, 10u);
    EXPECT_EQ(sem_count(n), 2);

    netw_set(n, NETW_EMPTY_SENDBUF);
    char *raw = static_cast<char *>(malloc(3));
    memcpy(raw, "raw", 3);
    // The refusal leaves the block with the caller, which is why the same pointer can be offered
    // again on the next line; from then on the queue owns it.
    EXPECT_FALSE(netw_add_msg_ex(n, raw, 0));
    EXPECT_TRUE(netw_add_msg_ex(n, raw, 3));
    netw_get_traffic_totals(&sent0, nullptr);
    EXPECT_EQ(sent0, sent1) << "raw buffers are not counted";
    // The raw buffer sits in the list inside a string object like any other message, with its size
    // as the written length.
    EXPECT_EQ(n->send_buf->start ? static_cast<K_STR *>(n->send_buf->start->ptr)->written : 0u, 3u);
    // Refused messages are still the test's to free; the accepted ones go with the record.
    free_kstr(no_data);
    free_kstr(c);
    netw_free_record(&n);
}

/* A payload of a padding that compresses well and a random secret, the secret given masked (see
   ktest::memory_count) and unmasked only into the message's own bytes. */
constexpr unsigned char kMask = 0x5a;
// Each letter is stored combined with the mask, so an a (0x61) is kept as 0x3b. If the test held
// the clear text itself, the search would count that copy. Fresh random letters keep the secret
// from matching anything left in memory before.
std::string masked_secret(size_t n) {
    std::random_device rd;
    std::string out(n, '\0');
    for (char &c : out) c = static_cast<char>(('a' + rd() % 26) ^ kMask);
    return out;
}
// The padding comes first, so the secret fills the last bytes. The bytes are written straight into
// the buffer, so the written length has to be set by hand.
K_STR *message_with(const std::string &masked, size_t pad) {
    K_STR *m = new_kstr(pad + masked.size());
    memset(m->data, 'p', pad);
    for (size_t i = 0; i < masked.size(); ++i) m->data[pad + i] = static_cast<char>(masked[i] ^ kMask);
    m->written = pad + masked.size();
    return m;
}
/* A frame read by the test's raw peer into a buffer of its own, checked and then overwritten:
   its state word, and whether its payload ended in the secret. */
bool frame_ends_in(int fd, const std::string &masked, uint32_t *state) {
    unsigned char head[8];
    if (read_exact(fd, 8).copy(reinterpret_cast<char *>(head), 8) != 8) return false;
    *state = get_be32(std::string(reinterpret_cast<char *>(head), 4), 0);
    const uint32_t len = get_be32(std::string(reinterpret_cast<char *>(head) + 4, 4), 0);
    // The body is received into a single block and not through read_exact, whose stack buffer and
    // growing string would leave clear copies behind that the search would then count.
    std::vector<unsigned char> body(len);
    size_t got = 0;
    while (got < len && k_net_wait(fd, POLLIN, kIoTimeoutMs, nullptr) == 1) {
        const ssize_t r = recv(fd, body.data() + got, len - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    bool ends = got == len && len >= masked.size();
    // The secret is unmasked one byte at a time for the comparison, so no second clear copy of it
    // is put together here.
    for (size_t i = 0; ends && i < masked.size(); ++i)
        ends = body[len - masked.size() + i] == (static_cast<unsigned char>(masked[i]) ^ kMask);
    // Used in place of memset, which a compiler may leave out when the buffer is not read again.
    OPENSSL_cleanse(body.data(), body.size());
    return ends;
}

/* A message queued as a secret is never compressed, and once it was sent, or dropped unsent with
   its connection, no copy of it is left anywhere in the process; the same bytes queued plainly
   are (a freed buffer keeps them), which shows the search finds what is there. */
TEST(NetwQueue, ASecretLeavesNoCopyInTheProcessSentOrDropped) {
#if defined(KESTOVA_TSAN)
    GTEST_SKIP() << "ThreadSanitizer's own memory regions make the search take most of a minute; the other builds run it";
#endif
    // There are two pairs: one is sent by an engine, the other dropped with a record that never
    // ran. Each pair has a message queued as a secret and a plain one for comparison.
    const std::string sent_secret = masked_secret(40), sent_plain = masked_secret(40);
    const std::string dropped_secret = masked_secret(40), dropped_plain = masked_secret(40);
    {
        TcpPair pair;
        ASSERT_GE(pair.b, 0);
        Peer a(pair.a, NETW_COMPRESSION_ZLIB);
        ASSERT_TRUE(netw_start_thr_engine(a.n));
        ASSERT_TRUE(netw_add_secret_msg(a.n, message_with(sent_secret, 400)));
        ASSERT_TRUE(netw_add_msg(a.n, message_with(sent_plain, 400)));
        uint32_t state = 0;
        ASSERT_TRUE(frame_ends_in(pair.b, sent_secret, &state));
        EXPECT_EQ(state & (NETW_COMPRESSED_ZLIB | NETW_COMPRESSED_LZ4), 0u) << "a secret is sent as it is";
        ASSERT_TRUE(read_exact(pair.b, 8).size() == 8) << "the plain message's frame";
        /* The send thread is joined: whatever it does after a send is done. */
        netw_stop_thr_engine(a.n);
    }
    // No thread takes anything from this queue, so freeing the record has to dispose of the two
    // unsent messages.
    NETWORK *never_started = netw_new(8, 8);
    ASSERT_NE(never_started, nullptr);
    ASSERT_TRUE(netw_add_secret_msg(never_started, message_with(dropped_secret, 64)));
    ASSERT_TRUE(netw_add_msg(never_started, message_with(dropped_plain, 64)));
    netw_free_record(&never_started);

    /* A freed block keeps its bytes past the allocator's own first ones: the padding puts the
       secret there. */
    const long sent_plain_copies = ktest::memory_count(sent_plain, kMask);
    const long dropped_plain_copies = ktest::memory_count(dropped_plain, kMask);
    ASSERT_GE(sent_plain_copies, 0) << "/proc/self/mem cannot be read";
    // These two checks come before the skip below, so a secret left in memory fails the test even
    // when the plain messages left nothing to compare with.
    EXPECT_EQ(ktest::memory_count(sent_secret, kMask), 0);
    EXPECT_EQ(ktest::memory_count(dropped_secret, kMask), 0);
    if (sent_plain_copies == 0 || dropped_plain_copies == 0)
        GTEST_SKIP() << "this allocator reused the plain messages' freed buffers: the search has nothing to compare with";
}

/* Two of our own connections on loopback, each with its send and receive threads, exchange every
   kind of payload in both directions in each compression mode, then stop in order. */
TEST(NetwThreads, TwoEnginesExchangeEveryPayloadKindBothWays) {
    for (int mode : {NETW_COMPRESSION_NONE, NETW_COMPRESSION_ZLIB, NETW_COMPRESSION_LZ4}) {
        SCOPED_TRACE("compression " + std::to_string(mode));
        TcpPair pair;
        ASSERT_GE(pair.b, 0);
        Peer a(pair.a, mode), b(pair.b, mode);
        ASSERT_TRUE(netw_start_thr_engine(a.n));
        ASSERT_TRUE(netw_start_thr_engine(b.n));

        NETW_MSG *m = nullptr;
        // The fields go into the byte form in the order of the calls, and a reader has to take
        // them out by type. The first integer, 144, is what netw_msg_get_type returns on the other
        // side.
        create_msg(&m);
        add_int_to_msg(m, 144);
        add_int_to_msg(m, 3);
        add_nb_to_msg(m, 12.5);
        add_strdup_to_msg(m, "north");
        K_STR *form = make_str_from_msg(m);
        delete_msg(&m);
        // The payloads cover the paths of the sender: the byte form of a message, 255 bytes just
        // under the compression threshold, a long run that shrinks, noise that does not, an empty
        // payload and a full megabyte.
        const std::vector<std::string> payloads = {
            text_of(form), std::string(255, 'r'), std::string(4000, 'c'), lcg_bytes(100000, 9), "",
            std::string(1 << 20, 'z'),
        };
        free_kstr(form);

        uint64_t recv0;
        netw_get_traffic_totals(nullptr, &recv0);
        // Both directions are queued in full before anything is taken out, so the two connections
        // send and receive at the same time.
        for (NETWORK *from : {a.n, b.n})
            for (const std::string &pl : payloads) ASSERT_TRUE(netw_add_msg(from, kstr_of(pl)));
        size_t total = 0;
        for (NETWORK *to : {b.n, a.n}) {
            for (const std::string &pl : payloads) {
                K_STR *got = next_payload(to);
                ASSERT_NE(got, nullptr);
                EXPECT_TRUE(text_of(got) == pl) << pl.size() << " bytes";
                // Reading one byte past the written length is allowed only because the receiver
                // allocates room for the terminator.
                EXPECT_EQ(got->data[got->written], 0) << "received payloads are zero-terminated";
                total += got->written;
                free_kstr(got);
            }
        }
        uint64_t recv1;
        netw_get_traffic_totals(nullptr, &recv1);
        EXPECT_GE(recv1 - recv0, total);

        /* The first payload is a message byte form: it parses on arrival. */
        ASSERT_TRUE(netw_add_msg(a.n, kstr_of(payloads[0])));
        K_STR *got = next_payload(b.n);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(netw_msg_get_type(got), 144);
        NETW_MSG *back = make_msg_from_str(got);
        ASSERT_NE(back, nullptr);
        char *dir = nullptr;
        ASSERT_TRUE(get_str_from_msg(back, &dir));
        EXPECT_STREQ(dir, "north");
        // Strings taken out of a message are copies that the caller has to free, apart from the
        // message itself.
        free(dir);
        delete_msg(&back);
        free_kstr(got);

        /* Orderly stop: a's quit word ends b's receive thread, b answers with its own. */
        EXPECT_TRUE(netw_stop_thr_engine(a.n));
        EXPECT_EQ(a.state(), NETW_EXITED);
        EXPECT_EQ(a.n->engine_state.load(), NETW_THR_ENGINE_STOPPED);
        EXPECT_TRUE(wait_until([&] { return b.running() == 0; }));
        // b was told to quit but its engine has not been stopped yet, so it has not reached
        // NETW_EXITED; the destructor of its Peer does that last step.
        EXPECT_EQ(b.state(), NETW_EXIT_ASKED);
        EXPECT_EQ(netw_get_error_count(a.n), 0) << a.errors();
        EXPECT_EQ(netw_get_error_count(b.n), 0) << b.errors();
    }
}

// Compression starts at 256 bytes and is given up when it gains too little. The state word of the
// frame tells the receiver which form was sent, so each row checks both the flag and the bytes.
TEST(NetwThreads, CompressionRuleAtItsEdges) {
    struct Case {
        const char *name;
        int mode;
        std::string payload;
        uint32_t flag;
    };
    const Case cases[] = {
        {"255 bytes never compress", NETW_COMPRESSION_ZLIB, std::string(255, 'a'), 0},
        {"256 bytes of one byte with zlib", NETW_COMPRESSION_ZLIB, std::string(256, 'a'), NETW_COMPRESSED_ZLIB},
        {"1000 bytes of one byte with zlib", NETW_COMPRESSION_ZLIB, std::string(1000, 'a'), NETW_COMPRESSED_ZLIB},
        {"1000 bytes of one byte with LZ4", NETW_COMPRESSION_LZ4, std::string(1000, 'a'), NETW_COMPRESSED_LZ4},
        {"compression off", NETW_COMPRESSION_NONE, std::string(1000, 'a'), 0},
        {"incompressible", NETW_COMPRESSION_ZLIB, lcg_bytes(1000, 5), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TcpPair pair;
        Peer p(pair.a, c.mode);
        ASSERT_TRUE(netw_start_thr_engine(p.n));
        ASSERT_TRUE(netw_add_msg(p.n, kstr_of(c.payload)));
        Frame f = read_frame(pair.b);
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.state, NETW_RUN | c.flag);
        K_STR *wire = kstr_of(f.payload);
        if (c.flag) {
            // The flag on the wire, and not the mode of the sender, decides how a payload has to
            // be unpacked.
            K_STR *plain = c.flag == NETW_COMPRESSED_LZ4 ? unzip4_kstr(wire) : unzip_kstr(wire);
            ASSERT_NE(plain, nullptr);
            EXPECT_TRUE(text_of(plain) == c.payload);
            EXPECT_LT(f.payload.size(), c.payload.size());
            free_kstr(plain);
        } else {
            EXPECT_TRUE(f.payload == c.payload);
        }
        free_kstr(wire);
    }
}

/* Payloads whose compressed form is exactly 90 % of their size are sent compressed; at 91 % they
   are not. The payloads are found at run time, so any zlib or LZ4 version serves. */
TEST(NetwThreads, CompressionKeepsExactlyNinetyPercentButNotNinetyOne) {
    for (int mode : {NETW_COMPRESSION_ZLIB, NETW_COMPRESSION_LZ4}) {
        for (int percent : {90, 91}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " at " + std::to_string(percent) + " %");
            std::string found;
            // The candidates start with k hardly compressible bytes and end in a run of one
            // letter, so the compressed size grows with k. Sweeping k for several lengths finds
            // one that hits the wanted size exactly.
            for (size_t n = 1000; n <= 3000 && found.empty(); n += 100) {
                // The lengths are multiples of 100, so the division leaves no rest: for 1000 bytes
                // the wanted sizes are 900 and 910.
                const size_t want = n * (size_t)percent / 100;
                for (size_t k = 0; k <= n && found.empty(); k++) {
                    std::string candidate = lcg_bytes(k, 11) + std::string(n - k, 'a');
                    K_STR *s = kstr_of(candidate);
                    K_STR *z = mode == NETW_COMPRESSION_LZ4 ? zip4_kstr(s) : zip_kstr(s);
                    if (z && z->written == want) found = candidate;
                    if (z) free_kstr(z);
                    free_kstr(s);
                }
            }
            ASSERT_FALSE(found.empty()) << "no payload compresses to exactly " << percent << " %";
            TcpPair pair;
            Peer p(pair.a, mode);
            ASSERT_TRUE(netw_start_thr_engine(p.n));
            ASSERT_TRUE(netw_add_msg(p.n, kstr_of(found)));
            Frame f = read_frame(pair.b);
            ASSERT_TRUE(f.ok);
            const uint32_t flag = mode == NETW_COMPRESSION_LZ4 ? NETW_COMPRESSED_LZ4 : NETW_COMPRESSED_ZLIB;
            if (percent == 90) {
                EXPECT_EQ(f.state, NETW_RUN | flag);
                // Multiplied out on both sides to avoid a rounded division, for example 900 * 100
                // = 1000 * 90.
                EXPECT_EQ(f.payload.size() * 100, found.size() * 90);
            } else {
                EXPECT_EQ(f.state, (uint32_t)NETW_RUN);
                EXPECT_TRUE(f.payload == found);
            }
        }
    }
}

TEST(NetwThreads, ReceivesEveryFrameKindAndEndsOnTheQuitWord) {
    TcpPair pair;
    Peer p(pair.a);
    ASSERT_TRUE(netw_start_thr_engine(p.n));

    const std::string lz4_plain = lcg_bytes(300, 2) + std::string(700, 'y');
    K_STR *src = kstr_of(lz4_plain);
    K_STR *lz = zip4_kstr(src);
    K_STR *zl = zip_kstr(src);
    ASSERT_NE(lz, nullptr);
    ASSERT_NE(zl, nullptr);
    // The frames go out in one write, so the receive thread has to find their borders by the
    // lengths alone. The state 0x30040 is NETW_RUN, 0x40, with both compression bits set.
    std::string wire = frame(NETW_RUN, "") + frame(NETW_RUN, "plain") +
                       frame(0x30040, text_of(lz)) + /* both bits: LZ4 wins */
                       frame(NETW_RUN | NETW_COMPRESSED_ZLIB, text_of(zl)) +
                       frame(NETW_ERROR | NETW_CLIENT, "other bits are ignored") + be32(NETW_EXIT_ASKED);
    free_kstr(src);
    free_kstr(lz);
    free_kstr(zl);
    ASSERT_TRUE(write_all(pair.b, wire));

    K_STR *got = next_payload(p.n);
    ASSERT_NE(got, nullptr);
    // An empty frame still becomes a message. Its length of 1 is the room for the terminating
    // zero, and nothing counts as written.
    EXPECT_EQ(got->written, 0u);
    EXPECT_EQ(got->length, 1u);
    free_kstr(got);
    // The same text is expected twice in a row, once from the LZ4 frame and once from the zlib
    // frame, and the order of arrival is kept.
    for (const std::string &want : {std::string("plain"), lz4_plain, lz4_plain, std::string("other bits are ignored")}) {
        got = next_payload(p.n);
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(text_of(got) == want);
        free_kstr(got);
    }
    /* The quit word ends the receive thread; the send thread then answers with its own. */
    Frame f = read_frame(pair.b);
    EXPECT_TRUE(f.quit);
    EXPECT_TRUE(wait_until([&] { return p.running() == 0; }));
    EXPECT_EQ(p.state(), NETW_EXIT_ASKED);
    EXPECT_EQ(netw_get_error_count(p.n), 0) << p.errors();
}

TEST(NetwThreads, FrameLengthLimitIsAcceptedExactlyAndRefusedOneAbove) {
    {
        TcpPair pair;
        Peer p(pair.a);
        ASSERT_TRUE(netw_start_thr_engine(p.n));
        ktest::LogCapture log(LOG_ERR);
        // Only the header is sent, with a length one above the limit. The refusal has to come from
        // the length itself, before any payload is awaited.
        ASSERT_TRUE(write_all(pair.b, be32(NETW_RUN) + be32(0x40000001)));
        ASSERT_TRUE(wait_until([&] { return p.running() == 0; }));
        EXPECT_EQ(p.state(), NETW_ERROR);
        EXPECT_TRUE(p.has_error("Rejected oversized frame from socket " + std::to_string(pair.a) +
                                " (NULL): length exceeds NETW_MSG_MAX_FRAME_SIZE (1073741824 bytes)"))
            << p.errors();
        EXPECT_TRUE(p.has_error("Receive thread exiting with code 8 ! (a frame was larger than the limit)")) << p.errors();
        // The send thread has no fault of its own: it is woken by the failed state, ends too and
        // leaves its own text.
        EXPECT_TRUE(p.has_error("Sending thread exiting with error 666 ! (the connection had already failed)"))
            << p.errors();
    }
    {
        /* A frame of exactly NETW_MSG_MAX_FRAME_SIZE bytes is read whole. */
        TcpPair pair;
        Peer p(pair.a);
        ASSERT_TRUE(netw_start_thr_engine(p.n));
        std::thread writer([&] {
            // The payload is written in pieces of 1 MiB, 1024 of them, so the test does not need a
            // second buffer of the full size for it.
            std::string chunk(1 << 20, '\x5a');
            EXPECT_TRUE(write_all(pair.b, be32(NETW_RUN) + be32(0x40000000)));
            for (size_t sent = 0; sent < 0x40000000; sent += chunk.size())
                if (!write_all(pair.b, chunk)) break;
        });
        // Times are in microseconds, so this allows two minutes for the whole gigabyte.
        K_STR *got = netw_wait_msg(p.n, 1000, 120ull * 1000 * 1000);
        writer.join();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->written, 0x40000000u);
        EXPECT_EQ(got->data[0], 0x5a);
        // The last valid index. The first and the last byte together show that the buffer was
        // filled to its end.
        EXPECT_EQ(got->data[0x3fffffff], 0x5a);
        free_kstr(got);
        EXPECT_EQ(p.state(), NETW_RUN);
    }
}

// A payload that does not unpack ends the connection with an error and is not handed on. The sizes
// in the texts are those on the wire: 4 bytes of prefix and 17 of text make 21.
TEST(NetwThreads, ReceiveFaultsEndTheThreadWithTheirCode) {
    struct Case {
        const char *name;
        std::string wire;
        bool close_after;
        int code;
        const char *text;
    };
    const Case cases[] = {
        {"damaged zlib payload", frame(NETW_RUN | NETW_COMPRESSED_ZLIB, be32(100) + "not a zlib stream"), false, 7,
         "failed to decompress payload (21 bytes, codec=zlib); dropping"},
        {"damaged LZ4 payload", frame(NETW_RUN | NETW_COMPRESSED_LZ4, be32(0)), false, 7,
         "failed to decompress payload (4 bytes, codec=lz4); dropping"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TcpPair pair;
        Peer p(pair.a);
        ktest::LogCapture log(LOG_ERR);
        ASSERT_TRUE(netw_start_thr_engine(p.n));
        ASSERT_TRUE(write_all(pair.b, c.wire));
        ASSERT_TRUE(wait_until([&] { return p.running() == 0; }));
        EXPECT_EQ(p.state(), NETW_ERROR);
        EXPECT_TRUE(p.has_error("Receive thread exiting with code " + std::to_string(c.code) +
                                " ! (a payload did not decompress)"))
            << p.errors();
        EXPECT_TRUE(log.contains(c.text)) << log.text();
    }
}

// A close in the middle of a frame, here after 7 of 100 announced bytes, is treated like a close
// between frames: the threads end, the state asks for the exit and nothing is added to the error
// ring.
TEST(NetwThreads, AVanishingPeerEndsBothThreadsWithoutAnError) {
    for (bool midframe : {false, true}) {
        SCOPED_TRACE(midframe ? "in the middle of a frame" : "between frames");
        TcpPair pair;
        Peer p(pair.a);
        ASSERT_TRUE(netw_start_thr_engine(p.n));
        if (midframe) {
            ASSERT_TRUE(write_all(pair.b, be32(NETW_RUN) + be32(100) + "partial"));
        }
        pair.close_b();
        ASSERT_TRUE(wait_until([&] { return p.running() == 0; }));
        EXPECT_EQ(p.state(), NETW_EXIT_ASKED);
        EXPECT_EQ(netw_get_error_count(p.n), 0) << p.errors();
        // This comes after the check of the ring, because a wait that times out adds a text of its
        // own.
        EXPECT_EQ(netw_wait_msg(p.n, 1000, 5000), nullptr);
        // The threads are already gone, but the engine still counts as started until this call,
        // which also brings the state to NETW_EXITED.
        EXPECT_TRUE(netw_stop_thr_engine(p.n));
        EXPECT_EQ(p.state(), NETW_EXITED);
    }
}

/* A peer that never answers the quit word, or never reads, must not hold the stop forever. */
TEST(NetwThreads, StopEndsThreadsBlockedOnASilentPeer) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "send thread blocked on a full socket" : "receive thread blocked in a read");
        TcpPair pair;
        // Compression is off because a megabyte of one letter would shrink to almost nothing, and
        // the socket would never fill up.
        Peer p(pair.a, NETW_COMPRESSION_NONE);
        netw_setsockopt(p.n, NETW_OPT_THR_STOP_WAIT, 50);
        ASSERT_TRUE(netw_start_thr_engine(p.n));
        ASSERT_TRUE(receive_thread_is_reading(p.n, pair.b));
        if (full) {
            for (int i = 0; i < 64; i++) ASSERT_TRUE(netw_add_msg(p.n, kstr_of(std::string(1 << 20, 'f'))));
            /* Let the send thread fill the socket and block. */
            size_t left = 64;
            ASSERT_TRUE(wait_until([&] {
                netw_get_queue_status(p.n, &left, nullptr);
                // Fewer than 63 left means that at least two messages were taken from the queue
                // although the peer reads nothing, so the send thread has started on the flood.
                return left < 63;
            }));
        }
        ktest::LogCapture log(LOG_INFO);
        EXPECT_TRUE(netw_stop_thr_engine(p.n));
        EXPECT_EQ(p.state(), NETW_EXITED);
        EXPECT_EQ(p.running(), 0);
        // After the short wait the stop shuts the socket down, and that wakes a thread blocked in
        // a read as well as one blocked in a write.
        EXPECT_TRUE(log.contains("threads still running after 50 ms, shutting the socket down")) << log.text();
    }
}

TEST(NetwThreads, StopWithTheDefaultWaitStillReturns) {
    TcpPair pair;
    Peer p(pair.a);
    // A negative value selects the built-in wait of NETW_THR_STOP_WAIT_MSEC in place of the 200 ms
    // that the Peer sets.
    netw_setsockopt(p.n, NETW_OPT_THR_STOP_WAIT, -1);
    ASSERT_TRUE(netw_start_thr_engine(p.n));
    ASSERT_TRUE(receive_thread_is_reading(p.n, pair.b));
    ktest::LogCapture log(LOG_INFO);
    const auto t0 = Clock::now();
    EXPECT_TRUE(netw_stop_thr_engine(p.n));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(NETW_THR_STOP_WAIT_MSEC));
    // Only one thread is left by then: the send thread has sent its quit word and ended, while the
    // receive thread still sits in its read.
    EXPECT_TRUE(log.contains("1 threads still running after 1000 ms")) << log.text();
    EXPECT_EQ(read_frame(pair.b).quit, true) << "the peer was told before the socket was shut";
}

// The state is looked at before the queue, so a request to exit overtakes waiting payloads. They
// stay in the list and are freed with the record.
TEST(NetwThreads, PayloadsQueuedWhenQuitIsAskedAreNotSent) {
    TcpPair pair;
    Peer p(pair.a);
    for (const char *s : {"one", "two", "three"}) ASSERT_TRUE(netw_add_msg(p.n, char_to_kstr(s)));
    netw_set(p.n, NETW_EXIT_ASKED);
    ASSERT_TRUE(netw_start_thr_engine(p.n));
    Frame f = read_frame(pair.b);
    EXPECT_TRUE(f.quit);
    ASSERT_TRUE(wait_until([&] { return p.running() == 0; }));
    size_t to_send = 0;
    netw_get_queue_status(p.n, &to_send, nullptr);
    EXPECT_EQ(to_send, 3u);
    EXPECT_TRUE(netw_stop_thr_engine(p.n));
}

TEST(NetwThreads, AnEngineStartedOnAnExitedRecordEndsAtOnceAfterTheQuitWord) {
    TcpPair pair;
    Peer p(pair.a);
    netw_set(p.n, NETW_EXITED);
    /* Drop the post of that state change: the send thread must wake on the receive thread's end,
       after which the state asks it to send the quit word. */
    while (sem_trywait(&p.n->send_blocker) == 0) {
    }
    ASSERT_TRUE(netw_start_thr_engine(p.n));
    EXPECT_TRUE(read_frame(pair.b).quit);
    ASSERT_TRUE(wait_until([&] { return p.running() == 0; }));
    // The end of the receive thread replaced the exited state by the request to exit, which is
    // what made the send thread say goodbye.
    EXPECT_EQ(p.state(), NETW_EXIT_ASKED);
    EXPECT_EQ(netw_get_error_count(p.n), 0) << p.errors();
}

TEST(NetwThreads, SendPauseIsSleptAfterEveryFrame) {
    TcpPair pair;
    Peer p(pair.a);
    // The pause is given in microseconds, 20 ms here. The third frame arrives after the pauses of
    // the first two, hence the lower bound of 40 ms; the pause after the third frame is not part
    // of it.
    netw_setsockopt(p.n, NETW_OPT_SEND_PAUSE, 20000);
    ASSERT_TRUE(netw_start_thr_engine(p.n));
    const auto t0 = Clock::now();
    for (int i = 0; i < 3; i++) ASSERT_TRUE(netw_add_msg(p.n, char_to_kstr("tick")));
    for (int i = 0; i < 3; i++) EXPECT_TRUE(read_frame(pair.b).ok);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(40));
}

// A raw buffer follows the same path as a message once it is queued: 300 equal bytes are over the
// threshold and go out compressed. The queue owns the block, so the test does not free it.
TEST(NetwThreads, RawBuffersGoOutAsTheyAre) {
    TcpPair pair;
    Peer p(pair.a);
    ASSERT_TRUE(netw_start_thr_engine(p.n));
    char *raw = static_cast<char *>(malloc(300));
    memset(raw, 'w', 300);
    ASSERT_TRUE(netw_add_msg_ex(p.n, raw, 300));
    Frame f = read_frame(pair.b);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.state, (uint32_t)(NETW_RUN | NETW_COMPRESSED_ZLIB));
    K_STR *wire = kstr_of(f.payload);
    K_STR *plain = unzip_kstr(wire);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(text_of(plain), std::string(300, 'w'));
    EXPECT_EQ(plain->length, 300u) << "the zlib prefix carries the sender's length";
    free_kstr(plain);
    free_kstr(wire);
}

// Both calls check the engine's mark first, so a second start cannot create a second pair of
// threads. The engine that was started here is stopped by the destructor of the Peer.
TEST(NetwThreads, EngineStartAndStopRefuseTheWrongState) {
    TcpPair pair;
    Peer p(pair.a);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(netw_stop_thr_engine(p.n));
    EXPECT_TRUE(p.has_error("Thread engine status already stopped for network 0x"));
    ASSERT_TRUE(netw_start_thr_engine(p.n));
    EXPECT_FALSE(netw_start_thr_engine(p.n));
    EXPECT_TRUE(p.has_error("THR Engine already started for network 0x"));
    EXPECT_TRUE(p.has_error(" (NULL)"));
}

TEST(NetwWait, TimesOutReportsAStoppedConnectionAndSplitsTheRefresh) {
    TcpPair pair;
    Peer p(pair.a);
    ktest::LogCapture log(LOG_DEBUG);
    // The refresh interval comes first and the time-out second, both in microseconds: the queue is
    // looked at about every 10 ms for 30 ms in all.
    EXPECT_EQ(netw_wait_msg(p.n, 10000, 30000), nullptr);
    EXPECT_TRUE(p.has_error("netw " + std::to_string(pair.a) + ", status: NETW_RUN (64), timeouted after waiting 30000 msecs"))
        << p.errors();

    netw_set(p.n, NETW_EXITED);
    // A time-out of 0 sets no bound in time, so it is the stopped state that ends this wait.
    EXPECT_EQ(netw_wait_msg(p.n, 1000, 0), nullptr);
    EXPECT_TRUE(p.has_error("got no answer and netw " + std::to_string(pair.a) +
                            " is no more running, state: NETW_EXITED (256)"));

    // The state is still NETW_EXITED, yet the payload is delivered: the queue is looked at before
    // the state.
    ASSERT_TRUE(list_push(p.n->recv_buf, char_to_kstr("waiting"), free_kstr_ptr));
    log.clear();
    K_STR *got = netw_wait_msg(p.n, 1500000, 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(text_of(got), "waiting");
    free_kstr(got);
    EXPECT_TRUE(log.contains("refresh: 1500000 usec (1 secs, 500000 usecs), timeout 0 usec"));

    /* A refresh of 0 still runs out of time. */
    netw_set(p.n, NETW_RUN);
    EXPECT_EQ(netw_wait_msg(p.n, 0, 50), nullptr);
}

/* The wait is measured by the clock, not by counting refresh steps: a refresh longer than half
   the time-out left no sleep at all, and the wait gave up at once. */
TEST(NetwWait, ARefreshLongerThanHalfTheTimeOutStillWaitsForAPayload) {
    TcpPair pair;
    Peer p(pair.a);
    std::thread late([&p]() {
        usleep(50 * 1000);
        // The push is made under recvbolt, because the waiting thread looks at the same list at
        // the same time.
        pthread_mutex_lock(&p.n->recvbolt);
        list_push(p.n->recv_buf, char_to_kstr("late"), free_kstr_ptr);
        pthread_mutex_unlock(&p.n->recvbolt);
    });
    K_STR *got = netw_wait_msg(p.n, 1000000, 1500000);
    // Joined before the assertion, which may leave the function: destroying a thread that is still
    // joinable would end the whole program.
    late.join();
    ASSERT_NE(got, nullptr) << p.errors();
    EXPECT_EQ(text_of(got), "late");
    free_kstr(got);
}

/* The quiet wait: no line and no ring entry for a time-out, and the stop bits the caller names
   end it (a peer that closed leaves NETW_EXIT_ASKED, which netw_wait_msg waits through). */
TEST(NetwAwait, EndsQuietlyOnTheTimeOutAndOnTheCallersStopBits) {
    TcpPair pair;
    Peer p(pair.a);
    ktest::LogCapture log(LOG_DEBUG);
    int state = 0;
    // The stop bits say which states end the wait, and the state it ended in is handed back. The
    // caller can thus tell a time-out, where the link still runs, from a link that is gone.
    EXPECT_EQ(netw_await_msg(p.n, 1000, 3000, NETW_GONE, &state), nullptr);
    EXPECT_EQ(state, NETW_RUN);
    EXPECT_EQ(netw_get_error_count(p.n), 0) << p.errors();
    EXPECT_EQ(log.text(), "");

    netw_set(p.n, NETW_EXIT_ASKED);
    EXPECT_EQ(netw_await_msg(p.n, 1000, 0, NETW_GONE, &state), nullptr) << "no time-out: the stop bit ends it";
    EXPECT_TRUE(state & NETW_EXIT_ASKED);

    /* What arrived before the link went is still handed over. */
    ASSERT_TRUE(list_push(p.n->recv_buf, char_to_kstr("last"), free_kstr_ptr));
    K_STR *got = netw_await_msg(p.n, 1000, 0, NETW_GONE, &state);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(text_of(got), "last");
    free_kstr(got);
    EXPECT_EQ(netw_get_error_count(p.n), 0) << p.errors();
}

/* ------------------------------------------------------------------ python3 peer */

/* python3's socket, struct, zlib and lz4 modules make and read frames on the other side of a
   loopback connection; both sides check each other's bytes. */
TEST(NetwPython, PeerAgreesOnFramesAndByteFormsInEveryMode) {
    const std::string python = "/usr/bin/python3";
    if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    const std::string script = ktest::test_dir() + "/src/data/netw_frame_peer.py";
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE("compression " + std::to_string(mode));
        int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        ASSERT_EQ(bind(lst, (sockaddr *)&addr, sizeof(addr)), 0);
        ASSERT_EQ(listen(lst, 1), 0);
        getsockname(lst, (sockaddr *)&addr, &len);
        std::string out;
        int status = -1;
        // The command returns only when the script has ended, and the script needs this side to
        // answer, so it runs on a thread of its own. Its output is kept for the message of a
        // failed run.
        std::thread child([&] {
            status = ktest::run_command(python + " " + script + " " + std::to_string(ntohs(addr.sin_port)) + " " +
                                            std::to_string(mode) + " 2>&1",
                                        &out);
        });
        // The wait is bounded, while a plain accept would hang for good if the script did not get
        // as far as connecting.
        ASSERT_EQ(k_net_wait(lst, POLLIN, kIoTimeoutMs, nullptr), 1);
        int fd = accept(lst, nullptr, nullptr);
        close(lst);
        ASSERT_GE(fd, 0);
        {
            Peer p(fd, mode);
            // The Peer lives in an inner block, so its engine is stopped before the script is
            // joined and before the descriptor is closed.
            ASSERT_TRUE(netw_start_thr_engine(p.n));

            NETW_MSG *m = nullptr;
            create_msg(&m);
            // The script checks these fields byte by byte, so their order and values have to match
            // what it expects. They include a negative and a zero integer, fractions and an empty
            // string.
            for (int v : {144, 1, 12, -7, 0}) add_int_to_msg(m, v);
            add_nb_to_msg(m, 0.5);
            add_nb_to_msg(m, -1234.5678);
            add_strdup_to_msg(m, "tile");
            add_strdup_to_msg(m, "");
            ASSERT_TRUE(netw_add_msg(p.n, make_str_from_msg(m)));
            delete_msg(&m);
            ASSERT_TRUE(netw_add_msg(p.n, kstr_of(std::string(1000, 'k'))));
            ASSERT_TRUE(netw_add_msg(p.n, kstr_of("")));
            ASSERT_TRUE(netw_add_msg(p.n, kstr_of(lcg_bytes(300, 7))));

            K_STR *got = next_payload(p.n);
            ASSERT_NE(got, nullptr);
            NETW_MSG *back = make_msg_from_str(got);
            ASSERT_NE(back, nullptr);
            int v = 0;
            for (int want : {16, 79, -1}) {
                ASSERT_TRUE(get_int_from_msg(back, &v));
                EXPECT_EQ(v, want);
            }
            double d = 0;
            ASSERT_TRUE(get_nb_from_msg(back, &d));
            EXPECT_EQ(d, 2.25);
            char *s = nullptr;
            ASSERT_TRUE(get_str_from_msg(back, &s));
            EXPECT_STREQ(s, "manifest");
            free(s);
            char *bytes = nullptr;
            size_t n = 0;
            ASSERT_TRUE(get_bytes_from_msg(back, &bytes, &n));
            ASSERT_EQ(n, 256u);
            // The block holds each byte value once, in order, so a zero byte or a high byte that
            // is handled wrongly on the way would show.
            for (size_t i = 0; i < n; i++) EXPECT_EQ((unsigned char)bytes[i], i);
            free(bytes);
            delete_msg(&back);
            free_kstr(got);

            std::string big;
            while (big.size() < 2000) big += "entity 42 moves north; ";
            big.resize(2000);
            // The three cover a long repetitive text, an empty payload and a half-random one,
            // whose run of one letter leaves something to compress.
            const std::vector<std::string> rest = {big, "", lcg_bytes(500, 3) + std::string(500, 'z')};
            for (const std::string &want : rest) {
                got = next_payload(p.n);
                ASSERT_NE(got, nullptr);
                EXPECT_TRUE(text_of(got) == want) << got->written << " bytes";
                free_kstr(got);
            }
            /* The peer's quit word ends our receive thread; our send thread answers it. */
            EXPECT_TRUE(wait_until([&] { return p.running() == 0; }));
            EXPECT_EQ(p.state(), NETW_EXIT_ASKED);
            EXPECT_EQ(netw_get_error_count(p.n), 0) << p.errors();
        }
        child.join();
        close(fd);
        // The script's exit status carries the verdict of its own checks on the frames it
        // received.
        EXPECT_EQ(status, 0) << out;
    }
}

/* ------------------------------------------------------------------ the silence watch */

/* Only whole frames keep a link alive: a silent peer, one that starts a 1 GiB frame and stops, and
   one that cuts a frame short are all lost at the bound (and not a moment before), their blocked
   receive thread ends at once, and what it held of the frame is freed. The watch's clock is the
   test's own: nothing waits the bound out. */
TEST(NetwSilence, AFrameBegunAndNeverFinishedIsSilenceToo) {
    const double limit = 20.0;
    struct Case {
        const char *name;
        std::string tail; /* what the peer sends after its last whole frame, before it falls silent */
        bool large;
    };
    const Case cases[] = {
        {"silent after a whole frame", "", false},
        {"a 1 GiB frame begun", be32(NETW_RUN) + be32(0x40000000) + std::string(4 << 20, 'g'), true},
        {"a frame cut short", be32(NETW_RUN) + be32(100) + std::string(40, 'c'), false},
        {"a length cut short", be32(NETW_RUN) + "\x00\x00", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TcpPair pair;
        Peer p(pair.a);
        ktest::LogCapture log(LOG_NOTICE);
        ASSERT_TRUE(netw_start_thr_engine(p.n));
        ASSERT_TRUE(receive_thread_is_reading(p.n, pair.b));
        // Started after the warm-up frame, so the silence is counted from 100.0 on the test's
        // clock and that frame is not taken for a new one.
        NETW_SILENCE_WATCH watch{};
        netw_silence_watch_start(&watch, p.n, 100.0);
        ASSERT_TRUE(write_all(pair.b, c.tail));
        if (c.large) {
            // The log line shows that the receive thread has read the header and is inside the
            // payload, which is the situation this row is about.
            ASSERT_TRUE(wait_until([&] { return log.contains("receiving a frame of 1073741824 bytes"); }))
                << "waited for the large frame to be announced: " << log.text();
        }
        // At 119.99 the silence is 19.99 s, under the bound; at exactly 120.0 it is 20.0 s and the
        // link is lost. The bound itself thus counts as too long.
        EXPECT_FALSE(netw_silence_watch(&watch, 100.0 + limit - 0.01, limit));
        EXPECT_EQ(p.state(), NETW_RUN);
        EXPECT_TRUE(netw_silence_watch(&watch, 100.0 + limit, limit));
        ASSERT_TRUE(wait_until([&] { return p.running() == 0; })) << "waited for both threads to end";
        EXPECT_TRUE(p.state() & NETW_GONE) << p.state();
        EXPECT_TRUE(p.has_error("link ended: no whole frame for 20.0 s (the bound is 20.0 s)")) << p.errors();
        EXPECT_EQ(netw_get_msg(p.n), nullptr) << "nothing of the unfinished frame is handed on";
        // The verdict is given once. Later calls return FALSE however much time has passed, so a
        // caller does not handle the same loss twice.
        EXPECT_FALSE(netw_silence_watch(&watch, 1000.0, limit)) << "the watch let the lost link go";
    }
}

/* A peer that says little but says it whole, every few seconds of the watch's clock, is never
   lost; each whole frame starts the count again. */
TEST(NetwSilence, AQuietPeerThatSendsWholeFramesIsNeverLost) {
    TcpPair pair;
    Peer p(pair.a);
    ASSERT_TRUE(netw_start_thr_engine(p.n));
    NETW_SILENCE_WATCH watch{};
    netw_silence_watch_start(&watch, p.n, 0.0);
    for (int i = 1; i <= 20; i++) {
        // The rounds are 3 s apart and 20 of them span about 60 s, three times the bound, so a
        // count that did not start again would lose the link on the way.
        const double now = 3.0 * i;
        const uint64_t before = netw_frames_received(p.n);
        /* A frame in two writes: half of it alone counts for nothing. */
        const std::string f = frame(NETW_RUN, "clock reply " + std::to_string(i));
        // Six bytes are the state word and half of the length. The silence goes on: 3.0 s in the
        // first round, and later 2.5 s, because the last whole frame was noted half a second into
        // the round before.
        ASSERT_TRUE(write_all(pair.b, f.substr(0, 6)));
        EXPECT_DOUBLE_EQ(netw_silence_seconds(&watch, now), i == 1 ? 3.0 : 2.5) << i;
        ASSERT_TRUE(write_all(pair.b, f.substr(6)));
        // The frame is counted on the receive thread, so the test has to see the count move before
        // it asks the watch.
        ASSERT_TRUE(wait_until([&] { return netw_frames_received(p.n) == before + 1; })) << "waited for frame " << i;
        // This call notices the higher frame count and takes the given time as the new start,
        // which the next line reads back as 0.
        EXPECT_FALSE(netw_silence_watch(&watch, now + 0.5, 20.0)) << i;
        EXPECT_DOUBLE_EQ(netw_silence_seconds(&watch, now + 0.5), 0.0) << i;
        while (K_STR *got = netw_get_msg(p.n)) free_kstr(got);
    }
    EXPECT_EQ(p.state(), NETW_RUN);
    EXPECT_EQ(netw_get_error_count(p.n), 0) << p.errors();
}
