#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "k_network.h"
#include "k_str.h"
#include "k_test_support.h"
#include "k_user.h"

namespace {

/* Records without threads or sockets: their send queues show what the table queued. */
struct Records {
    std::vector<NETWORK *> n;
    explicit Records(int count, size_t send_limit = (size_t)-1) {
        for (int i = 0; i < count; i++) n.push_back(netw_new(send_limit, (size_t)-1));
    }
    ~Records() {
        for (NETWORK *r : n) netw_free_record(&r);
    }
    size_t queued(int i) const {
        size_t to_send = 0;
        netw_get_queue_status(n[i], &to_send, nullptr);
        return to_send;
    }
    /* The queued payloads of record i, oldest first, as texts; the queue is emptied. */
    std::vector<std::string> take(int i) {
        std::vector<std::string> out;
        while (n[i]->send_buf->nb_items) {
            K_STR *s = list_shift(n[i]->send_buf, K_STR);
            out.emplace_back(s->data, s->written);
            free_kstr(s);
        }
        return out;
    }
};

struct Table {
    K_USERLIST *u;
    explicit Table(int max) : u(userlist_new(max)) {}
    ~Table() {
        if (u) userlist_destroy(&u);
    }
    operator K_USERLIST *() const { return u; }
    K_USERLIST *operator->() const { return u; }
};

K_STR *text(const std::string &t) { return char_to_kstr(t.c_str()); }

TEST(UserList, NewTableHasFreeSlotsWithTenZeroedPositions) {
    Table t(3);
    ASSERT_NE(t.u, nullptr);
    EXPECT_EQ(t->max, 3);
    EXPECT_EQ(t->highest_id, -1);
    for (int i = 0; i < 3; i++) {
        const K_USER &s = t->list[i];
        EXPECT_EQ(s.state, 0);
        EXPECT_EQ(s.id, -1);
        EXPECT_EQ(s.nb_last_positions, 10);
        EXPECT_EQ(s.only_last_pos, 1);
        EXPECT_EQ(s.netw, nullptr);
        ASSERT_NE(s.last_positions, nullptr);
        for (int p = 0; p < 10; p++) EXPECT_EQ(s.last_positions[p].x + s.last_positions[p].y + s.last_positions[p].z, 0.0);
        EXPECT_EQ(s.waiting_msgs->nb_items, 0u);
    }
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(userlist_new(0), nullptr);
    EXPECT_TRUE(log.contains("if( !(max > 0) )"));
}

TEST(UserList, SlotsAndHighestIdFollowAddsAndDeletes) {
    Records r(3);
    Table t(2);
    EXPECT_EQ(userlist_add_user(t, r.n[0]), 0);
    EXPECT_EQ(userlist_add_user(t, r.n[1]), 1);
    EXPECT_EQ(userlist_add_user(t, r.n[2]), -1);
    EXPECT_TRUE(userlist_del_user(t, 1));
    EXPECT_EQ(t->highest_id, 0);
    EXPECT_TRUE(userlist_del_user(t, 0));
    EXPECT_EQ(t->highest_id, -1);
    EXPECT_FALSE(userlist_del_user(t, 0));
    EXPECT_FALSE(userlist_del_user(t, 2)) << "not below max";

    Table g(4);
    for (int i = 0; i < 3; i++) ASSERT_EQ(userlist_add_user(g, r.n[i]), i);
    ASSERT_TRUE(userlist_del_user(g, 1));
    EXPECT_FALSE(userlist_del_user(g, 1));
    EXPECT_EQ(g->highest_id, 2);
    EXPECT_TRUE(userlist_del_user(g, 2));
    EXPECT_EQ(g->highest_id, 0);
    EXPECT_EQ(userlist_add_user(g, r.n[1]), 1) << "the first free slot";
}

/* Random adds and deletes against a std::vector model of the slots. */
TEST(UserList, AddAndDeleteAgreeWithAVectorOracle) {
    constexpr int kMax = 13;
    Records r(1);
    Table t(kMax);
    std::vector<bool> used(kMax, false);
    std::mt19937 rng(45);
    for (int step = 0; step < 20000; step++) {
        if (rng() % 2) {
            int want = -1;
            for (int i = 0; i < kMax; i++)
                if (!used[i]) {
                    want = i;
                    break;
                }
            ASSERT_EQ(userlist_add_user(t, r.n[0]), want) << "step " << step;
            if (want >= 0) used[want] = true;
        } else {
            const int id = (int)(rng() % (kMax + 3));
            const bool want = id < kMax && used[id];
            ASSERT_EQ(userlist_del_user(t, id) == TRUE, want) << "step " << step << " id " << id;
            if (want) used[id] = false;
        }
        int highest = -1;
        for (int i = 0; i < kMax; i++)
            if (used[i]) highest = i;
        ASSERT_EQ(t->highest_id, highest) << "step " << step;
        for (int i = 0; i < kMax; i++) ASSERT_EQ(t->list[i].state, used[i] ? 1 : 0);
    }
}

TEST(UserList, DeleteResetsTheSlot) {
    Records r(1);
    Table t(1);
    ASSERT_EQ(userlist_add_user(t, r.n[0]), 0);
    K_USER &s = t->list[0];
    strcpy(s.name, "gandalf");
    s.position = {1, 2, 3};
    s.id = 77;
    ASSERT_TRUE(userlist_set_position_behavior(t, 0, 4, 0));
    ASSERT_TRUE(userlist_user_add_waiting_msg(t, 0, text("held")));
    ASSERT_TRUE(userlist_del_user(t, 0));
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.id, -1);
    EXPECT_EQ(s.nb_last_positions, 1);
    EXPECT_EQ(s.only_last_pos, 1);
    EXPECT_EQ(s.netw, nullptr);
    EXPECT_EQ(s.name[0], '\0');
    EXPECT_EQ(s.position.x + s.position.y + s.position.z, 0.0);
    EXPECT_EQ(s.waiting_msgs->nb_items, 0u) << "held messages are freed (LeakSanitizer checks)";
    EXPECT_EQ(r.queued(0), 0u) << "and not sent";
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_FALSE(userlist_del_user(t, -1));
    EXPECT_TRUE(log.contains("if( !(id >= 0) )"));
}

TEST(UserList, FanOutQueuesCopiesAndFreesTheOnesAFullQueueRefuses) {
    Records r(3, 2);
    Table t(4);
    for (int i = 0; i < 3; i++) ASSERT_EQ(userlist_add_user(t, r.n[i]), i);
    K_STR *msg = text("to everybody");
    EXPECT_TRUE(userlist_add_msg_to_all(t, msg));
    for (int i = 0; i < 3; i++) EXPECT_EQ(r.queued(i), 1u);
    EXPECT_TRUE(userlist_add_msg_to_all_except(t, msg, 1));
    EXPECT_EQ(r.queued(0), 2u);
    EXPECT_EQ(r.queued(1), 1u);
    EXPECT_EQ(r.queued(2), 2u);
    /* Records 0 and 2 are full: their copies are refused and freed; the call still succeeds. */
    EXPECT_TRUE(userlist_add_msg_to_all(t, msg));
    EXPECT_EQ(r.queued(0), 2u);
    EXPECT_EQ(r.queued(1), 2u);
    EXPECT_EQ(r.queued(2), 2u);
    /* The caller still owns msg, and each queue holds copies, not msg itself. */
    for (int i = 0; i < 3; i++)
        for (const std::string &q : r.take(i)) EXPECT_EQ(q, "to everybody");
    free_kstr(msg);
}

TEST(UserList, SingleRecipientQueuesTheMessageItselfOrLeavesItToTheCaller) {
    Records r(2, 1);
    Table t(4);
    ASSERT_EQ(userlist_add_user(t, r.n[0]), 0);
    ASSERT_EQ(userlist_add_user(t, r.n[1]), 1);
    ASSERT_TRUE(userlist_del_user(t, 0));
    K_STR *msg = text("just you");
    ktest::LogCapture log(LOG_ERR);
    /* A free slot, a slot beyond the highest used one, one beyond the table: FALSE, msg ours. */
    for (int id : {0, 2, 4, 1000}) EXPECT_FALSE(userlist_add_msg_to(t, msg, id)) << id;
    EXPECT_TRUE(log.contains("userlist_add_msg_to_ex: slot 2 holds no user"));
    EXPECT_TRUE(userlist_add_msg_to(t, msg, 1));
    ASSERT_EQ(r.queued(1), 1u);
    EXPECT_EQ(r.n[1]->send_buf->start->ptr, msg) << "the message itself, now the queue's";
    /* The queue is full: FALSE, and the message stays with the caller. */
    K_STR *second = text("no room");
    EXPECT_FALSE(userlist_add_msg_to(t, second, 1));
    EXPECT_EQ(r.queued(1), 1u);
    free_kstr(second);
    /* Any mode other than 0 and 1 is the single recipient. */
    K_STR *third = text("mode 7");
    EXPECT_FALSE(userlist_add_msg_to_ex(t, third, 7, 0));
    free_kstr(third);
}

TEST(UserList, HeldMessagesAreSentInOrderAndRefusedOnesFreed) {
    Records r(2, 3);
    Table t(3);
    ASSERT_EQ(userlist_add_user(t, r.n[0]), 0);
    ASSERT_EQ(userlist_add_user(t, r.n[1]), 1);
    for (const char *m : {"one", "two", "three", "four"}) ASSERT_TRUE(userlist_user_add_waiting_msg(t, 0, text(m)));
    ASSERT_TRUE(userlist_user_add_waiting_msg(t, 1, text("b1")));
    EXPECT_EQ(r.queued(0), 0u) << "held until released";
    EXPECT_TRUE(userlist_user_send_waiting_msgs(t, 0));
    /* The queue of 0 holds three: "four" was refused and freed. */
    EXPECT_EQ(r.take(0), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(t->list[0].waiting_msgs->nb_items, 0u);
    EXPECT_EQ(r.queued(1), 0u);
    EXPECT_TRUE(userlist_user_send_waiting_msgs(t, 0)) << "nothing held";
    ASSERT_TRUE(userlist_user_add_waiting_msg(t, 0, text("later")));
    EXPECT_TRUE(userlist_send_waiting_msgs(t));
    EXPECT_EQ(r.take(0), (std::vector<std::string>{"later"}));
    EXPECT_EQ(r.take(1), (std::vector<std::string>{"b1"}));

    K_STR *orphan = text("nobody");
    EXPECT_FALSE(userlist_user_add_waiting_msg(t, 2, orphan)) << "free slot";
    free_kstr(orphan);
    /* Held messages of a destroyed table are freed, not sent (LeakSanitizer checks). */
    ASSERT_TRUE(userlist_user_add_waiting_msg(t, 1, text("dropped")));
    K_USERLIST *u = t.u;
    t.u = nullptr;
    EXPECT_TRUE(userlist_destroy(&u));
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(r.queued(1), 0u);
}

TEST(UserList, PositionBehaviourResizesTheHistoryOfAUsedSlot) {
    Records r(1);
    Table t(2);
    ASSERT_EQ(userlist_add_user(t, r.n[0]), 0);
    {
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_FALSE(userlist_set_position_behavior(t, 0, 5, 2));
        EXPECT_FALSE(userlist_set_position_behavior(t, 0, 0, 0));
        EXPECT_FALSE(userlist_set_position_behavior(t, 0, -3, 1));
        EXPECT_EQ(log.text(), "") << "argument refusals are silent";
    }
    EXPECT_FALSE(userlist_set_position_behavior(t, 1, 5, 0)) << "free slot";
    EXPECT_FALSE(userlist_set_position_behavior(t, 2, 5, 0)) << "beyond the table";
    EXPECT_FALSE(userlist_set_position_behavior(t, -1, 5, 0));
    K_USER &s = t->list[0];
    ASSERT_TRUE(userlist_set_position_behavior(t, 0, 3, 0));
    EXPECT_EQ(s.nb_last_positions, 3);
    EXPECT_EQ(s.only_last_pos, 0);
    s.last_positions[2] = {7, 8, 9};
    ASSERT_TRUE(userlist_set_position_behavior(t, 0, 50, 0));
    EXPECT_EQ(s.last_positions[2].z, 9.0) << "kept entries survive a resize";
    for (int i = 3; i < 50; i++) ASSERT_EQ(s.last_positions[i].x + s.last_positions[i].y + s.last_positions[i].z, 0.0) << i;
    ASSERT_TRUE(userlist_set_position_behavior(t, 0, 50, 1));
    EXPECT_EQ(s.nb_last_positions, 50);
    EXPECT_EQ(s.only_last_pos, 1);
    s.last_positions[0] = {1, 1, 1};
    ASSERT_TRUE(userlist_set_position_behavior(t, 0, 2, 0));
    EXPECT_EQ(s.last_positions[1].x, 0.0) << "an entry dropped by the shrink comes back zeroed";
}

/* Fan-out, held messages, slot churn and resizes from several threads at once. The four fixed
   users receive every fan-out and every held message; the churning slot never disturbs them. */
TEST(UserList, ConcurrentFanOutChurnAndFlushesKeepEveryFixedUsersMessages) {
    constexpr int kFixed = 4, kFanOut = 400, kHeld = 300;
    Records r(kFixed + 1);
    Table t(kFixed + 2);
    for (int i = 0; i < kFixed; i++) ASSERT_EQ(userlist_add_user(t, r.n[i]), i);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int f = 0; f < 2; f++)
        threads.emplace_back([&] {
            K_STR *msg = text("fan");
            for (int i = 0; i < kFanOut; i++) userlist_add_msg_to_all(t, msg);
            free_kstr(msg);
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kHeld; i++) {
            userlist_user_add_waiting_msg(t, 0, text("held"));
            if (i % 7 == 0) userlist_user_send_waiting_msgs(t, 0);
        }
    });
    std::thread churn([&] {
        while (!stop) {
            const int id = userlist_add_user(t, r.n[kFixed]);
            if (id >= 0) {
                userlist_set_position_behavior(t, id, 1 + id % 5, id % 2);
                userlist_user_add_waiting_msg(t, id, text("churn"));
                userlist_del_user(t, id);
            }
        }
    });
    std::thread resize([&] {
        for (int i = 0; !stop; i++) userlist_set_position_behavior(t, i % (kFixed + 2), 1 + i % 9, i % 2);
    });
    for (std::thread &th : threads) th.join();
    stop = true;
    churn.join();
    resize.join();
    userlist_send_waiting_msgs(t);
    EXPECT_EQ(r.queued(0), (size_t)(2 * kFanOut + kHeld));
    for (int i = 1; i < kFixed; i++) EXPECT_EQ(r.queued(i), (size_t)(2 * kFanOut)) << i;
    for (int i = 0; i <= kFixed; i++) r.take(i);
}

}  // namespace
