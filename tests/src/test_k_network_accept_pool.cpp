/*
 * Runs accept pools against real loopback listeners and checks how they serve, count, stop,
 * restart and fail. A test makes a Listening, may turn it into a TLS listener, then creates and
 * starts a pool that hands accepted records to serve_one on the pool's own threads. Served carries
 * the results back to the test thread, so tests poll it and the pool's statistics with wait_until
 * instead of assuming a thread has already got there. Clients are Python processes, run to their
 * end or kept in the background as a Child. Captured log lines are compared by text, so rewording
 * a pool message breaks tests here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "k_network.h"
#include "k_network_accept_pool.h"
#include "k_network_close.h"
#include "k_network_listen.h"
#include "k_network_ssl.h"
#include "k_network_test_util.h"
#include "k_test_support.h"

namespace {

using nettest::Child;
using nettest::Clock;
using nettest::wait_until;

/* Children must not keep our sockets open: a connection we close has to look closed. */
struct NoInherit : ::testing::Environment {
    void SetUp() override { netw_set_no_inherit(1); }
};
// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment *const g_no_inherit = ::testing::AddGlobalTestEnvironment(new NoInherit);

// Owns a plain listening record on the loopback address and closes it at scope end. Port "0" lets
// the system choose a free port, so tests do not collide over a fixed one. The constructor does
// not report a failure, which is why tests check n.
struct Listening {
    NETWORK *n = nullptr;
    Listening() { netw_make_listening(&n, "127.0.0.1", "0", 64, 1); }
    ~Listening() {
        if (n) netw_close(&n);
    }
    // Asks the socket which port the system chose, since the record was made with port 0. It reads
    // through n, so n must not be null.
    std::string port() const {
        sockaddr_in a{};
        socklen_t len = sizeof(a);
        getsockname(n->link.sock, reinterpret_cast<sockaddr *>(&a), &len);
        return std::to_string(ntohs(a.sin_port));
    }
};

/* One authority and a leaf for 127.0.0.1, minted once a day for every test process. */
const nettest::Material &leaf() {
    // Function-local statics are built on the first call and then shared by the later tests of
    // this process, so tests without TLS do not pay for the keys.
    static nettest::Pki pki{"accept_pool"};
    static const nettest::Material m = pki.leaf("127.0.0.1", "ip");
    return m;
}
const nettest::Material &authority() {
    static nettest::Pki pki{"accept_pool"};
    return pki.ca();
}

// Must run before the pool is started, while no thread is accepting on the record. Returns false
// when no certificate could be minted or when the listener refuses the key and certificate.
bool make_tls(Listening &l) {
    const nettest::Material &m = leaf();
    return !m.cert.empty() && netw_set_crypto_pem(l.n, m.key.c_str(), m.cert.c_str()) == TRUE;
}

/* One line from an accepted record, over its one-call receive (plain or TLS). */
std::string read_line(NETWORK *n) {
    // Returns what has arrived, newline included, once a newline is seen, the peer ends, an error
    // comes or the time runs out. The result can therefore be empty or a partial line, and bytes
    // after the newline in the same read stay in it.
    std::string line;
    const auto end = Clock::now() + std::chrono::milliseconds(nettest::kIoTimeoutMs);
    while (line.find('\n') == std::string::npos && Clock::now() < end) {
        char buf[256];
        const ssize_t r = n->recv_once_fn(n, buf, sizeof buf);
        if (r > 0) {
            line.append(buf, (size_t)r);
        } else if (r == NETW_TRANSPORT_WANT_READ || r == NETW_TRANSPORT_WANT_WRITE) {
            // A TLS receive may have to write before it can read on, so the wait follows the
            // direction asked for. Waiting at most 100 ms at a time lets the loop look at its
            // deadline again.
            k_net_wait(n->link.sock, r == NETW_TRANSPORT_WANT_READ ? POLLIN : POLLOUT, 100, nullptr);
        } else {
            break;
        }
    }
    return line;
}

/* The callback of most tests: answers "hello N" with "ok N" and closes the record. */
struct Served {
    // Raised on pool threads and polled by the test thread, hence atomic; lines needs the lock
    // because several callbacks may append at once.
    std::atomic<int> count{0};
    std::mutex lock;
    std::vector<std::string> lines;
};

// Owns the record it is given and has to close it on every path. A line that does not begin with
// "hello " gets no answer but is still stored and counted.
void serve_one(NETWORK *accepted, void *user_data) {
    Served *served = static_cast<Served *>(user_data);
    std::string line = read_line(accepted);
    if (line.rfind("hello ", 0) == 0) {
        // The six characters of "hello " are cut and the rest kept with its newline, so "hello
        // 7\n" is answered with "ok 7\n".
        const std::string reply = "ok " + line.substr(6);
        accepted->send_data_fn(accepted, reply.data(), reply.size());
    }
    {
        std::lock_guard<std::mutex> g(served->lock);
        served->lines.push_back(line);
    }
    netw_close(&accepted);
    // Counted last: once a test sees the expected count, the lines are stored and the records
    // closed.
    served->count++;
}

NETW_ACCEPT_POOL_STATS stats_of(NETW_ACCEPT_POOL *pool) {
    NETW_ACCEPT_POOL_STATS s{};
    netw_accept_pool_get_stats(pool, &s);
    return s;
}

std::string clients(const std::string &args) {
    // The single quotes keep a test directory with spaces in one shell argument.
    return ktest::python3() + " '" + ktest::test_dir() + "/src/data/netw_accept_pool_clients.py' " + args;
}

/* Python3 clients, all at once, against pools of every kind of wait. */
TEST(AcceptPool, ServesPythonClientsWithEveryKindOfWait) {
    struct Case { size_t threads; int timeout; bool tls; };
    const Case cases[] = {{1, NETW_ACCEPT_BLOCK, false}, {4, NETW_ACCEPT_BLOCK, false}, {2, 100, false},
                          {4, NETW_ACCEPT_NO_WAIT, false}, {3, 100, true}, {2, NETW_ACCEPT_BLOCK, true}};
    // More clients than the largest pool has threads (4), so at least one thread must go back to
    // accept after serving.
    constexpr int kClients = 12;
    for (const Case &c : cases) {
        SCOPED_TRACE("threads " + std::to_string(c.threads) + ", accept_timeout " + std::to_string(c.timeout) +
                     (c.tls ? ", TLS" : ""));
        Listening l;
        ASSERT_NE(l.n, nullptr);
        if (c.tls) {
            ASSERT_TRUE(make_tls(l));
        }
        Served served;
        NETW_ACCEPT_POOL *pool = netw_accept_pool_create(l.n, c.threads, c.timeout, serve_one, &served);
        ASSERT_NE(pool, nullptr);
        ASSERT_TRUE(netw_accept_pool_start(pool));
        // A successful start does not mean that the threads have counted themselves yet, so the
        // number is polled.
        EXPECT_TRUE(wait_until([&] { return stats_of(pool).nb_active_threads == c.threads; }));
        std::string out;
        const std::string mode = c.tls ? "tls" : "plain";
        // The TLS client gets the authority's certificate file as one more argument, quoted
        // because it is a path.
        const std::string extra = c.tls ? " '" + authority().cert_file + "'" : "";
        EXPECT_EQ(ktest::run_command(clients(mode + " 127.0.0.1 " + l.port() + " " + std::to_string(kClients) + extra), &out), 0);
        EXPECT_NE(out.find("all " + std::to_string(kClients)), std::string::npos) << out;
        // A client can have its answer and exit before the callback has closed the record and
        // counted it.
        EXPECT_TRUE(wait_until([&] { return served.count == kClients; }));
        const NETW_ACCEPT_POOL_STATS s = stats_of(pool);
        EXPECT_EQ(s.nb_accepted, (size_t)kClients);
        EXPECT_EQ(s.nb_errors, 0u);
        EXPECT_TRUE(netw_accept_pool_stop(pool));
        // Stop only asks the threads to end; the state and the thread count below are settled once
        // the wait has joined them.
        EXPECT_TRUE(netw_accept_pool_wait(pool, 0));
        EXPECT_EQ(pool->state, NETW_ACCEPT_POOL_STOPPED);
        EXPECT_EQ(stats_of(pool).nb_active_threads, 0u);
        EXPECT_TRUE(netw_accept_pool_destroy(&pool));
        EXPECT_EQ(pool, nullptr);
    }
}

/* With nobody connecting, each kind of wait counts empty waits at its own pace and nothing
   else. A timed wait cannot end sooner than its time, and the non-blocking kind sleeps 1 ms
   after each try, which bounds the counts from above; the lower bounds are loose enough for a
   loaded machine. */
TEST(AcceptPool, CountsEmptyWaitsPerKindAndLogsNoError) {
    struct Case { int timeout; size_t threads; double per_thread_second_max; double per_thread_second_min; };
    // The upper rates follow from the wait: 100 ms allows 10 empty waits per thread and second,
    // 250 ms allows 4, and the 1 ms sleep allows 1000.
    const Case cases[] = {{100, 2, 10.0, 1.0}, {NETW_ACCEPT_NO_WAIT, 2, 1000.0, 10.0}, {250, 1, 4.0, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("accept_timeout " + std::to_string(c.timeout));
        Listening l;
        ASSERT_NE(l.n, nullptr);
        Served served;
        NETW_ACCEPT_POOL *pool = netw_accept_pool_create(l.n, c.threads, c.timeout, serve_one, &served);
        ASSERT_NE(pool, nullptr);
        ktest::LogCapture log(LOG_INFO);
        const auto t0 = Clock::now();
        ASSERT_TRUE(netw_accept_pool_start(pool));
        /* A second at least, and until the threads have had the few empty waits the lower bound
           asks for: a loaded machine may leave them without a turn for a while. */
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_TRUE(nettest::wait_until([&] {
            return (double)stats_of(pool).nb_timeouts >= c.per_thread_second_min * (double)c.threads;
        })) << "waited for the pool's threads to count their empty waits";
        ASSERT_TRUE(netw_accept_pool_stop(pool));
        ASSERT_TRUE(netw_accept_pool_wait(pool, 0));
        // Taken after the join, so the span covers the whole time in which a wait could be
        // counted; an earlier reading could make the upper bound too low.
        const double seconds = nettest::seconds_since(t0);
        const NETW_ACCEPT_POOL_STATS s = stats_of(pool);
        EXPECT_EQ(s.nb_errors, 0u);
        EXPECT_EQ(s.nb_accepted, 0u);
        const double thread_seconds = seconds * (double)c.threads;
        // With 2 threads at 100 ms over 1.5 s this is 3 thread-seconds times 10, plus 2, so at
        // most 32. The added thread count leaves one wait of slack per thread.
        EXPECT_LE((double)s.nb_timeouts, thread_seconds * c.per_thread_second_max + (double)c.threads) << seconds << " s";
        EXPECT_GE((double)s.nb_timeouts, c.per_thread_second_min * (double)c.threads) << seconds << " s";
        // Start and stop may log notices; a line of another level means that an empty wait was
        // reported as trouble.
        for (const std::string &line : log.lines()) {
            EXPECT_TRUE(line.rfind("NOTICE:", 0) == 0) << line;
        }
        netw_accept_pool_destroy(&pool);
    }
}

/* Stop returns at once and wakes threads blocked in accept: the join needs no client. */
TEST(AcceptPool, StopWakesBlockedAcceptsAndLaterStartsAreRefused) {
    for (int timeout : {NETW_ACCEPT_BLOCK, 200, NETW_ACCEPT_NO_WAIT}) {
        SCOPED_TRACE("accept_timeout " + std::to_string(timeout));
        Listening l;
        ASSERT_NE(l.n, nullptr);
        Served served;
        NETW_ACCEPT_POOL *pool = netw_accept_pool_create(l.n, 3, timeout, serve_one, &served);
        ASSERT_TRUE(netw_accept_pool_start(pool));
        ASSERT_TRUE(wait_until([&] { return stats_of(pool).nb_active_threads == 3; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); /* let them enter their accepts */
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_TRUE(netw_accept_pool_stop(pool));
        // Stop does not join, so the pool stays in the stopping state until the wait below moves
        // it on.
        EXPECT_EQ(pool->state, NETW_ACCEPT_POOL_STOPPING);
        EXPECT_TRUE(netw_accept_pool_wait(pool, 0));
        EXPECT_EQ(pool->state, NETW_ACCEPT_POOL_STOPPED);
        EXPECT_EQ(stats_of(pool).nb_active_threads, 0u);
        EXPECT_TRUE(log.contains("accept pool: stop requested"));
        EXPECT_TRUE(log.contains("accept pool: all threads joined"));
        EXPECT_EQ(served.count, 0);
        /* The listening socket is shut down: this pool cannot serve it again. */
        EXPECT_FALSE(netw_accept_pool_start(pool));
        EXPECT_TRUE(log.contains("the last stop shut the listening socket down"));
        EXPECT_FALSE(netw_accept_pool_stop(pool));
        // The number in the message is the pool's state: 3 once stopped, 0 while idle and 1 while
        // running, as the lifecycle test shows. The refused start before this left it unchanged.
        EXPECT_TRUE(log.contains("netw_accept_pool_stop: pool is not running (state=3)"));
        // Shutting the socket down does not close its descriptor; Listening still has to close the
        // record.
        EXPECT_NE(l.n->link.sock, INVALID_SOCKET) << "the listening record stays the caller's";
        netw_accept_pool_destroy(&pool);
    }
}

TEST(AcceptPool, LifecycleRefusalsAndDestroyOfARunningPool) {
    Listening l;
    ASSERT_NE(l.n, nullptr);
    Served served;
    ktest::LogCapture log(LOG_DEBUG);
    // Zero threads, a null listener and a null callback are refused one by one, with the other
    // arguments valid, so each log check points at a single cause.
    EXPECT_EQ(netw_accept_pool_create(l.n, 0, 100, serve_one, &served), nullptr);
    EXPECT_TRUE(log.contains("netw_accept_pool_create: nb_threads must be > 0"));
    EXPECT_EQ(netw_accept_pool_create(nullptr, 1, 100, serve_one, &served), nullptr);
    EXPECT_TRUE(log.contains("if( !(server) )"));
    EXPECT_EQ(netw_accept_pool_create(l.n, 1, 100, nullptr, &served), nullptr);
    EXPECT_TRUE(log.contains("if( !(callback) )"));

    NETW_ACCEPT_POOL *pool = netw_accept_pool_create(l.n, 2, 100, serve_one, &served);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->state, NETW_ACCEPT_POOL_IDLE);
    EXPECT_TRUE(netw_accept_pool_wait(pool, 0)) << "idle: nothing to join";
    EXPECT_FALSE(netw_accept_pool_stop(pool));
    EXPECT_TRUE(log.contains("netw_accept_pool_stop: pool is not running (state=0)"));
    ASSERT_TRUE(netw_accept_pool_start(pool));
    EXPECT_TRUE(log.contains("accept pool started with 2 threads"));
    EXPECT_FALSE(netw_accept_pool_start(pool));
    EXPECT_TRUE(log.contains("netw_accept_pool_start: pool is not idle or stopped (state=1)"));
    const NETW_ACCEPT_POOL_STATS s = stats_of(pool);
    // Start fills in the start time; a sum above zero tells it from the zeroed structure stats_of
    // begins with.
    EXPECT_GT(s.start_time.tv_sec + s.start_time.tv_nsec, 0);
    // Destroying a running pool does the stop and the join itself before freeing, as the two log
    // lines below confirm, and nulls the caller's pointer.
    EXPECT_TRUE(netw_accept_pool_destroy(&pool));
    EXPECT_EQ(pool, nullptr);
    EXPECT_TRUE(log.contains("netw_accept_pool_destroy: pool still active, stopping and waiting"));
    EXPECT_TRUE(log.contains("accept pool: all threads joined"));

    NETW_ACCEPT_POOL_STATS out{};
    EXPECT_FALSE(netw_accept_pool_get_stats(nullptr, &out));
    EXPECT_FALSE(netw_accept_pool_destroy(nullptr));
    NETW_ACCEPT_POOL *none = nullptr;
    // A null address and the address of a null pointer are separate refusals; the log check below
    // is for the second.
    EXPECT_FALSE(netw_accept_pool_destroy(&none));
    EXPECT_TRUE(log.contains("if( !((*pool)) )"));
}

TEST(AcceptPool, ThreadArrayThatCannotBeAllocatedFailsTheCreate) {
    KTEST_SKIP_UNLESS_HUGE_ALLOCATIONS_FAIL();
    Listening l;
    Served served;
    ktest::LogCapture log(LOG_ERR);
    // The count is absurdly large so that the array cannot be had; create must then give back null
    // and not a half-built pool.
    EXPECT_EQ(netw_accept_pool_create(l.n, SIZE_MAX / 4, 100, serve_one, &served), nullptr);
    EXPECT_TRUE(log.contains("netw_accept_pool_create: failed to allocate thread array"));
}

/* Thread creation that fails on the third thread. */
std::atomic<int> g_creates{0};
// Stands in for pthread_create and, like it, returns the error number instead of setting errno.
// Calls one and two go through, the third fails and later ones would pass again, so g_creates must
// be set to 0 before the start under test.
int fail_third(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *arg) {
    if (++g_creates == 3) return EAGAIN;
    return pthread_create(t, a, f, arg);
}

TEST(AcceptPool, StartThatFailsOnItsThirdThreadJoinsTheFirstTwo) {
    for (int timeout : {100, NETW_ACCEPT_BLOCK}) {
        SCOPED_TRACE("accept_timeout " + std::to_string(timeout));
        Listening l;
        Served served;
        NETW_ACCEPT_POOL *pool = netw_accept_pool_create(l.n, 4, timeout, serve_one, &served);
        g_creates = 0;
        netw_accept_pool_set_thread_create(fail_third);
        ktest::LogCapture log(LOG_ERR);
        EXPECT_FALSE(netw_accept_pool_start(pool));
        // The replacement is set without naming a pool, so it is taken out at once, before the
        // second start below.
        netw_accept_pool_set_thread_create(nullptr);
        // The message counts threads from zero: the third one is thread 2.
        EXPECT_TRUE(log.contains("netw_accept_pool_start: failed to create thread 2: "));
        EXPECT_EQ(pool->state, NETW_ACCEPT_POOL_STOPPED);
        EXPECT_EQ(stats_of(pool).nb_active_threads, 0u) << "the two threads made were joined";
        // Threads with a 100 ms wait come back from accept by themselves and see that the start
        // failed, so they can be joined with the listener left intact.
        if (timeout > 0) {
            /* Nothing was shut down: the pool starts again. */
            EXPECT_TRUE(netw_accept_pool_start(pool));
            EXPECT_TRUE(wait_until([&] { return stats_of(pool).nb_active_threads == 4; }));
        }
        netw_accept_pool_destroy(&pool);
    }
}

/* A silent client on a TLS listener without a handshake limit would hold its accept thread for
   ever; the pool gives the listener a limit, and the client is dropped when it runs out. */
TEST(AcceptPool, SilentTlsClientIsDroppedAtTheDefaultLimit) {
    Listening l;
    ASSERT_NE(l.n, nullptr);
    ASSERT_TRUE(make_tls(l));
    // A value below 1 means no limit, the condition under which the pool sets its own. The warning
    // is captured from the start, not from the create.
    ASSERT_LT(l.n->tls_accept_timeout, 1);
    Served served;
    NETW_ACCEPT_POOL *pool = netw_accept_pool_create(l.n, 1, NETW_ACCEPT_BLOCK, serve_one, &served);
    ktest::LogCapture log(LOG_WARNING);
    ASSERT_TRUE(netw_accept_pool_start(pool));
    EXPECT_TRUE(log.contains("had no time limit; they now have 5000 ms"));
    EXPECT_EQ(l.n->tls_accept_timeout, NETW_ACCEPT_POOL_TLS_TIMEOUT_MSEC);
    Child silent(clients("silent 127.0.0.1 " + l.port()));
    ASSERT_NE(silent.wait_for("connected"), "");
    // The 30 s allowance is far above the 5 s limit, so a slow machine does not fail the test.
    EXPECT_NE(silent.wait_for("closed", 30000), "") << "the server dropped the silent client";
    // A handshake that runs out of time counts as an error.
    EXPECT_TRUE(wait_until([&] { return stats_of(pool).nb_errors == 1; }, 30000));
    EXPECT_TRUE(log.contains("TLS handshake timeout (5000 ms)"));
    /* The one thread is free again. */
    std::string out;
    EXPECT_EQ(ktest::run_command(clients("tls 127.0.0.1 " + l.port() + " 1 '" + authority().cert_file + "'"), &out), 0);
    EXPECT_NE(out.find("all 1"), std::string::npos) << out;
    EXPECT_TRUE(netw_accept_pool_wait(pool, 0));
    netw_accept_pool_destroy(&pool);
}

TEST(AcceptPool, CallersTlsLimitIsKept) {
    Listening l;
    ASSERT_NE(l.n, nullptr);
    ASSERT_TRUE(make_tls(l));
    // Set before the start, which must leave a positive limit alone: 300 ms stays and no warning
    // is logged.
    ASSERT_TRUE(netw_setsockopt(l.n, NETW_OPT_TLS_ACCEPT_TIMEOUT, 300));
    Served served;
    NETW_ACCEPT_POOL *pool = netw_accept_pool_create(l.n, 2, 100, serve_one, &served);
    ktest::LogCapture log(LOG_WARNING);
    ASSERT_TRUE(netw_accept_pool_start(pool));
    EXPECT_EQ(l.n->tls_accept_timeout, 300);
    EXPECT_FALSE(log.contains("no time limit"));
    Child silent(clients("silent 127.0.0.1 " + l.port()));
    ASSERT_NE(silent.wait_for("connected"), "");
    EXPECT_NE(silent.wait_for("closed"), "");
    EXPECT_TRUE(wait_until([&] { return stats_of(pool).nb_errors == 1; }));
    // The failed handshake reaches the accept thread as ETIMEDOUT, which is the value the message
    // prints.
    EXPECT_TRUE(log.contains("accept pool thread: accept error, retval=" + std::to_string(ETIMEDOUT)));
    netw_accept_pool_destroy(&pool);
}

/* Where a shut-down socket does not wake a blocked accept, the next client does: a record
   accepted once the stop was asked is closed by the thread, never handed to the callback. The
   test asks for the stop as stop does, without the shutdown. */
TEST(AcceptPool, ClientTakenAfterTheStopWasAskedIsClosedNotHandedOn) {
    Listening l;
    Served served;
    NETW_ACCEPT_POOL *pool = netw_accept_pool_create(l.n, 1, NETW_ACCEPT_BLOCK, serve_one, &served);
    ASSERT_TRUE(netw_accept_pool_start(pool));
    ASSERT_TRUE(wait_until([&] { return stats_of(pool).nb_active_threads == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Written directly because netw_accept_pool_stop would also shut the socket down and wake the
    // thread. Here the thread stays blocked until the client connects, and then finds the changed
    // state.
    pool->state = NETW_ACCEPT_POOL_STOPPING;
    Child client(clients("silent 127.0.0.1 " + l.port()));
    EXPECT_NE(client.wait_for("connected"), "");
    EXPECT_NE(client.wait_for("closed"), "") << "the thread closed the record it took";
    EXPECT_TRUE(netw_accept_pool_wait(pool, 0));
    EXPECT_EQ(served.count, 0);
    // A record closed because of the stop does not count as accepted, although accept did return
    // it.
    EXPECT_EQ(stats_of(pool).nb_accepted, 0u);
    EXPECT_TRUE(netw_accept_pool_start(pool)) << "no stop shut the listener down";
    netw_accept_pool_destroy(&pool);
}

}  // namespace
