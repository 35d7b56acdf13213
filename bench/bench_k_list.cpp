/* LIST used as a queue (push at the end, shift from the start), the way the network send and
   receive queues use it, against std::deque in the same iteration. Each round is kRoundOps pushes
   and shifts, one of each in turn, on a queue that already holds range(0) items, so a node is
   made and freed on every push and shift. */
#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

#include "bench_pair.h"
#include "k_list.h"

namespace {

constexpr int kRoundOps = 4096;

void BM_ListPushShift_VsDeque(benchmark::State &state) {
    const size_t depth = static_cast<size_t>(state.range(0));
    std::vector<int> payloads(depth + 1);
    LIST *list = new_generic_list(K_LIST_NO_LIMIT);
    std::deque<void *> queue;
    for (size_t i = 0; i < depth; i++) {
        list_push(list, &payloads[i], nullptr);
        queue.push_back(&payloads[i]);
    }
    void *list_next = &payloads[depth];
    void *queue_next = &payloads[depth];
    bench_pair(
        state, "deque", kRoundOps,
        [&] {
            for (int i = 0; i < kRoundOps; i++) {
                list_push(list, list_next, nullptr);
                list_next = list_shift(list, void);
                benchmark::DoNotOptimize(list_next);
            }
        },
        [&] {
            for (int i = 0; i < kRoundOps; i++) {
                queue.push_back(queue_next);
                queue_next = queue.front();
                queue.pop_front();
                benchmark::DoNotOptimize(queue_next);
            }
        });
    if (list->nb_items != depth || queue.size() != depth) state.SkipWithError("the queues lost or gained items");
    list_destroy(&list);
}
BENCHMARK(BM_ListPushShift_VsDeque)->Arg(0)->Arg(64)->Arg(4096)->UseManualTime();

}  // namespace
