/* Fan-out to 1,000 users: userlist_add_msg_to_all (read lock, a copy per used slot, each queued
   on its connection) against the loop a caller would write without the table, kstrdup and
   netw_add_msg over the same records, in the same run. The records have no threads; their
   queues are emptied between iterations, outside the timing. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "k_network.h"
#include "k_str.h"
#include "k_user.h"

namespace {

constexpr int kUsers = 1000;

struct Audience {
    std::vector<NETWORK *> records;
    K_STR *msg = nullptr;
    Audience() {
        for (int i = 0; i < kUsers; i++) records.push_back(netw_new((size_t)-1, (size_t)-1));
        msg = new_kstr(64);
        memset(msg->data, 'm', 63);
        msg->written = 63;
    }
    ~Audience() {
        for (NETWORK *r : records) netw_free_record(&r);
        free_kstr(msg);
    }
    void empty_queues() {
        for (NETWORK *r : records) list_empty(r->send_buf);
    }
};

void BM_UserlistFanOut(benchmark::State &state) {
    Audience a;
    K_USERLIST *ulist = userlist_new(kUsers);
    for (NETWORK *r : a.records) userlist_add_user(ulist, r);
    for (auto _ : state) {
        userlist_add_msg_to_all(ulist, a.msg);
        state.PauseTiming();
        a.empty_queues();
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kUsers);
    userlist_destroy(&ulist);
}
BENCHMARK(BM_UserlistFanOut);

void BM_KstrdupAddMsgLoop(benchmark::State &state) {
    Audience a;
    for (auto _ : state) {
        for (NETWORK *r : a.records) {
            K_STR *copy = kstrdup(a.msg);
            if (!netw_add_msg(r, copy)) free_kstr(copy);
        }
        state.PauseTiming();
        a.empty_queues();
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kUsers);
}
BENCHMARK(BM_KstrdupAddMsgLoop);

}  // namespace
