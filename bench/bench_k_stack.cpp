/* The typed ring used as a queue: one push and one pop per iteration on a ring that already
   holds range(0) items, against std::queue of (type, value) pairs doing the same, type check
   included. */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <queue>
#include <utility>

#include "k_stack.h"

namespace {

void BM_StackPushPop(benchmark::State &state) {
    const size_t depth = static_cast<size_t>(state.range(0));
    STACK *stack = new_stack(depth + 2);
    for (size_t i = 0; i < depth; i++) stack_push_i64(stack, static_cast<int64_t>(i));
    int64_t v = 1;
    uint8_t status;
    for (auto _ : state) {
        stack_push_i64(stack, v);
        v = stack_pop_i64(stack, &status);
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(status);
    }
    delete_stack(&stack);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StackPushPop)->Arg(0)->Arg(64)->Arg(4096);

void BM_StdQueueOfTypedPairsPushPop(benchmark::State &state) {
    const size_t depth = static_cast<size_t>(state.range(0));
    std::queue<std::pair<uint8_t, int64_t>> queue;
    for (size_t i = 0; i < depth; i++) queue.emplace(STACK_TYPE_INT64, static_cast<int64_t>(i));
    int64_t v = 1;
    uint8_t status;
    for (auto _ : state) {
        queue.emplace(STACK_TYPE_INT64, v);
        if (queue.front().first == STACK_TYPE_INT64) {
            v = queue.front().second;
            queue.pop();
            status = STACK_OK;
        } else {
            status = STACK_TYPE_MISMATCH;
        }
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(status);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdQueueOfTypedPairsPushPop)->Arg(0)->Arg(64)->Arg(4096);

}  // namespace
