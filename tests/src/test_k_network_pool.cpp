/*
 * Tests pools of network records: joining, leaving, broadcasting, closing a record and destroying
 * a pool. Membership is kept on two sides, in the pool under the record's socket number and in the
 * record's own pools list, and the tests look at both. netw_close takes a record out of the pools
 * it is in, and netw_destroy_pool takes the pool off its members' lists, so either may go first.
 * The records have no threads running, so a broadcast copy stays in the send queue, where it can
 * be counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "k_network.h"
#include "k_network_close.h"
#include "k_network_pool.h"
#include "k_test_support.h"

namespace {

/* A record with a socket of its own (never connected): pools key their members by socket. */
NETWORK *member() {
    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    // Sockets open at the same time have different numbers, so records made here do not collide as
    // keys.
    n->link.sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return n;
}

size_t queued(NETWORK *n) {
    size_t to_send = 0;
    netw_get_queue_status(n, &to_send, NULL);
    return to_send;
}

std::string sock_text(NETWORK *n) { return std::to_string(n->link.sock); }

TEST(NetwPool, AddTwiceAndRemoveAbsentAreRefused) {
    NETWORK_POOL *pool = netw_new_pool(8);
    ASSERT_TRUE(pool);
    NETWORK *a = member();
    EXPECT_TRUE(netw_pool_add(pool, a));
    {
        ktest::LogCapture log(LOG_ERR);
        EXPECT_FALSE(netw_pool_add(pool, a));
        EXPECT_TRUE(log.contains("Network id " + sock_text(a) + " already added !"));
    }
    EXPECT_EQ(netw_pool_nbclients(pool), 1u);
    // The refused second add must not have put the pool on the record's list again.
    EXPECT_EQ(a->pools->nb_items, 1u);
    EXPECT_TRUE(netw_pool_remove(pool, a));
    EXPECT_EQ(netw_pool_nbclients(pool), 0u);
    EXPECT_EQ(a->pools->nb_items, 0u);
    {
        ktest::LogCapture log(LOG_ERR);
        EXPECT_FALSE(netw_pool_remove(pool, a));
        EXPECT_TRUE(log.contains("Network id " + sock_text(a) + " already removed !"));
        // The refusal is also kept on the record, as its newest error at index count - 1.
        EXPECT_NE(std::string(netw_get_error(a, netw_get_error_count(a) - 1)).find("already removed"), std::string::npos);
    }
    netw_close(&a);
    EXPECT_TRUE(netw_destroy_pool(&pool));
    EXPECT_EQ(pool, nullptr);
    ktest::LogCapture log(LOG_DEBUG);
    // The first destroy set pool to null, so this call returns false and logs the failed check.
    EXPECT_FALSE(netw_destroy_pool(&pool));
    EXPECT_TRUE(log.contains("if( !(netw_pool && (*netw_pool)) )"));
    EXPECT_EQ(netw_pool_nbclients(NULL), 0u);
}

TEST(NetwPool, BroadcastQueuesOneCopyPerMemberButTheSender) {
    NETWORK_POOL *pool = netw_new_pool(4);
    NETWORK *m[3] = {member(), member(), member()};
    for (NETWORK *n : m) ASSERT_TRUE(netw_pool_add(pool, n));
    K_STR *msg = char_to_kstr("to everybody");
    EXPECT_TRUE(netw_pool_broadcast(pool, m[1], msg));
    EXPECT_EQ(queued(m[0]), 1u);
    EXPECT_EQ(queued(m[1]), 0u);
    EXPECT_EQ(queued(m[2]), 1u);
    EXPECT_TRUE(netw_pool_broadcast(pool, NULL, msg));
    // The second broadcast names no sender, so all three members get a copy: 2 + 1 + 2 = 5.
    EXPECT_EQ(queued(m[0]) + queued(m[1]) + queued(m[2]), 5u);
    /* Each member owns its own copy; the message stays the caller's. */
    K_STR *copy = static_cast<K_STR *>(m[0]->send_buf->start->ptr);
    EXPECT_NE(copy, msg);
    EXPECT_NE(copy->data, msg->data);
    EXPECT_STREQ(copy->data, "to everybody");
    free_kstr(msg);
    for (NETWORK *&n : m) netw_close(&n);
    EXPECT_EQ(netw_pool_nbclients(pool), 0u);
    netw_destroy_pool(&pool);
}

TEST(NetwPool, CloseLeavesEveryPool) {
    NETWORK_POOL *p1 = netw_new_pool(4), *p2 = netw_new_pool(4);
    NETWORK *a = member(), *b = member();
    for (NETWORK_POOL *p : {p1, p2}) {
        ASSERT_TRUE(netw_pool_add(p, a));
        ASSERT_TRUE(netw_pool_add(p, b));
    }
    EXPECT_EQ(a->pools->nb_items, 2u);
    // One close has to take a out of both pools and leave b in them.
    netw_close(&a);
    EXPECT_EQ(netw_pool_nbclients(p1), 1u);
    EXPECT_EQ(netw_pool_nbclients(p2), 1u);
    netw_close(&b);
    EXPECT_EQ(netw_pool_nbclients(p1), 0u);
    EXPECT_EQ(netw_pool_nbclients(p2), 0u);
    netw_destroy_pool(&p1);
    netw_destroy_pool(&p2);
}

TEST(NetwPool, ASharedSocketNumberIsOneMemberOnly) {
    NETWORK_POOL *pool = netw_new_pool(4);
    NETWORK *a = member();
    NETWORK *b = netw_new((size_t)-1, (size_t)-1);
    b->link.sock = a->link.sock; /* as if a's socket had been closed and the number reused */
    ASSERT_TRUE(netw_pool_add(pool, a));
    {
        ktest::LogCapture log(LOG_ERR);
        EXPECT_FALSE(netw_pool_add(pool, b));
        /* The other record holding the number cannot take the member out either. */
        EXPECT_FALSE(netw_pool_remove(pool, b));
        EXPECT_TRUE(log.contains("already removed"));
    }
    EXPECT_EQ(netw_pool_nbclients(pool), 1u);
    EXPECT_EQ(b->pools->nb_items, 0u);
    // b gives up the borrowed number before it is closed, so that the close cannot act on the
    // socket a still uses.
    b->link.sock = INVALID_SOCKET;
    netw_close(&b);
    EXPECT_EQ(netw_pool_nbclients(pool), 1u);
    netw_close(&a);
    EXPECT_EQ(netw_pool_nbclients(pool), 0u);
    netw_destroy_pool(&pool);
}

TEST(NetwPool, DestroyDetachesRemainingMembers) {
    NETWORK_POOL *pool = netw_new_pool(4), *kept = netw_new_pool(4);
    NETWORK *a = member(), *b = member();
    ASSERT_TRUE(netw_pool_add(pool, a));
    ASSERT_TRUE(netw_pool_add(pool, b));
    ASSERT_TRUE(netw_pool_add(kept, a));
    {
        ktest::LogCapture log(LOG_DEBUG);
        // Remaining members do not stop the destroy; it logs that they are there and returns true.
        EXPECT_TRUE(netw_destroy_pool(&pool));
        EXPECT_TRUE(log.contains("still active !!"));
    }
    /* Their lists no longer name the freed pool, so closing them touches only what exists. */
    EXPECT_EQ(a->pools->nb_items, 1u);
    EXPECT_EQ(a->pools->start->ptr, kept);
    EXPECT_EQ(b->pools->nb_items, 0u);
    netw_close(&a);
    netw_close(&b);
    EXPECT_EQ(netw_pool_nbclients(kept), 0u);
    netw_destroy_pool(&kept);
}

TEST(NetwPool, ConcurrentPoolsShareMembersSafely) {
    /* Several pools add, remove and broadcast to the same records at once; each record's list of
       pools is changed by many pools concurrently. */
    constexpr int kPools = 4, kMembers = 6, kRounds = 300;
    std::vector<NETWORK_POOL *> pools;
    std::vector<NETWORK *> members;
    for (int i = 0; i < kPools; i++) pools.push_back(netw_new_pool(16));
    for (int i = 0; i < kMembers; i++) members.push_back(member());
    K_STR *msg = char_to_kstr("x");
    ktest::LogCapture quiet(LOG_QUIET);
    std::vector<std::thread> threads;
    for (int t = 0; t < kPools; t++) {
        // t is captured by value because the loop changes it while threads run; the references
        // stay valid since the threads are joined below. Thread t works on pools[t] alone, so what
        // the threads share is the records and msg.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                for (NETWORK *m : members) netw_pool_add(pools[t], m);
                // The sender rotates: over 300 rounds each of the 6 members is skipped 50 times
                // and gets 250 copies from each pool.
                netw_pool_broadcast(pools[t], members[r % kMembers], msg);
                netw_pool_nbclients(pools[t]);
                for (NETWORK *m : members) netw_pool_remove(pools[t], m);
            }
            // The rounds end with the pools empty, so this leaves members 0, 2 and 4 in each. Even
            // members then list 4 pools and odd ones none, and a pool counts (6 + 1) / 2 = 3.
            for (int i = 0; i < kMembers; i += 2) netw_pool_add(pools[t], members[i]);
        });
    }
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kMembers; i++) EXPECT_EQ(members[i]->pools->nb_items, i % 2 == 0 ? (size_t)kPools : 0u) << i;
    for (NETWORK_POOL *p : pools) EXPECT_EQ(netw_pool_nbclients(p), (size_t)(kMembers + 1) / 2);
    // Must wait for the joins, as the broadcasts read it.
    free_kstr(msg);

    /* Closing members while their pools are destroyed: every pool is freed exactly once and no
       record keeps a pointer to one. */
    std::thread closer([&] {
        // The loop variable is a reference so that the vector entry itself becomes null. One
        // thread writes members and the other pools, and the main thread reads both after the
        // joins.
        for (NETWORK *&m : members) netw_close(&m);
    });
    std::thread destroyer([&] {
        for (NETWORK_POOL *&p : pools) netw_destroy_pool(&p);
    });
    closer.join();
    destroyer.join();
    for (NETWORK *m : members) EXPECT_EQ(m, nullptr);
    for (NETWORK_POOL *p : pools) EXPECT_EQ(p, nullptr);
}

}  // namespace
