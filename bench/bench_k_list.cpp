/* LIST used as a queue (push at the end, shift from the start), the way the network send and
   receive queues use it, against std::deque. Each iteration is one push and one shift on a queue
   that already holds range(0) items, so the node allocation is paid on every call. */
#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

#include "k_list.h"

namespace {

void BM_ListPushShift(benchmark::State &state) {
    const size_t depth = static_cast<size_t>(state.range(0));
    std::vector<int> payloads(depth + 1);
    LIST *list = new_generic_list(K_LIST_NO_LIMIT);
    for (size_t i = 0; i < depth; i++) list_push(list, &payloads[i], nullptr);
    void *next = &payloads[depth];
    for (auto _ : state) {
        list_push(list, next, nullptr);
        next = list_shift(list, void);
        benchmark::DoNotOptimize(next);
    }
    list_destroy(&list);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListPushShift)->Arg(0)->Arg(64)->Arg(4096);

void BM_DequePushBackPopFront(benchmark::State &state) {
    const size_t depth = static_cast<size_t>(state.range(0));
    std::vector<int> payloads(depth + 1);
    std::deque<void *> queue;
    for (size_t i = 0; i < depth; i++) queue.push_back(&payloads[i]);
    void *next = &payloads[depth];
    for (auto _ : state) {
        queue.push_back(next);
        next = queue.front();
        queue.pop_front();
        benchmark::DoNotOptimize(next);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DequePushBackPopFront)->Arg(0)->Arg(64)->Arg(4096);

}  // namespace
