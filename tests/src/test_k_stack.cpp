/*
 * Checks a typed ring buffer through its public calls and, where the layout matters, through its
 * fields. Items leave in the order they were pushed, and a ring of n slots accepts n - 1 of them.
 * A typed pop returns the value and reports through a status byte, so both are checked together.
 * Fixed cases cover wrap-around, type mismatch, extreme values, peeking and refused arguments; the
 * last test replays random traffic against a std::deque. The tests share no state: each makes its
 * own stacks and hands them back through delete_stack.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <random>

#include "k_stack.h"
#include "k_test_support.h"

namespace {

TEST(Stack, SizeThreeHoldsTwoItemsAndTheRingWraps) {
    // One slot stays free, so three slots take two items and the third push is refused.
    STACK *stack = new_stack(3);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack_push_i32(stack, 1), TRUE);
    EXPECT_EQ(stack_push_i32(stack, 2), TRUE);
    EXPECT_EQ(stack_is_full(stack), TRUE);
    EXPECT_EQ(stack_push_i32(stack, 3), FALSE);
    // Preset so that the STACK_OK checked below must have been written by the pop.
    uint8_t status = 99;
    EXPECT_EQ(stack_pop_i32(stack, &status), 1);
    EXPECT_EQ(status, STACK_OK);
    EXPECT_EQ(stack_push_i32(stack, 3), TRUE); /* written into slot 2, push index wraps to 0 */
    EXPECT_EQ(stack->push_index, 0u);
    // The refused push of 3 left nothing behind: 2 comes next, then the 3 that was pushed once a
    // slot was free.
    EXPECT_EQ(stack_pop_i32(stack, &status), 2);
    EXPECT_EQ(stack_pop_i32(stack, &status), 3);
    EXPECT_EQ(stack_is_empty(stack), TRUE);
    EXPECT_EQ(stack->nb_items, 0u);
    EXPECT_EQ(delete_stack(&stack), TRUE);
    EXPECT_EQ(stack, nullptr);
}

TEST(Stack, PopsReturnItemsInPushOrder) {
    STACK *stack = new_stack(8);
    for (int32_t v : {1, 2, 3}) ASSERT_EQ(stack_push_i32(stack, v), TRUE);
    uint8_t status;
    // First in, first out, despite the type's name: 1 went in first and comes out first.
    for (int32_t want : {1, 2, 3}) EXPECT_EQ(stack_pop_i32(stack, &status), want);
    delete_stack(&stack);
}

TEST(Stack, PopOfAnotherTypeReportsMismatchAndLeavesTheItem) {
    STACK *stack = new_stack(4);
    ASSERT_EQ(stack_push_d(stack, 2.5), TRUE);
    uint8_t status = 99;
    // The front item is a double, so the int32 pop gives 0. Only the status tells this from a
    // stored 0.
    EXPECT_EQ(stack_pop_i32(stack, &status), 0);
    EXPECT_EQ(status, STACK_TYPE_MISMATCH);
    EXPECT_EQ(stack->nb_items, 1u);
    EXPECT_EQ(stack_pop_d(stack, &status), 2.5);
    EXPECT_EQ(status, STACK_OK);
    // The matching pop removed the item, so the same call now gives zero with STACK_EMPTY.
    EXPECT_EQ(stack_pop_d(stack, &status), 0.0);
    EXPECT_EQ(status, STACK_EMPTY);
    delete_stack(&stack);
}

TEST(Stack, EveryTypeRoundTripsItsExtremes) {
    STACK *stack = new_stack(32);
    int tag_target = 0;
    ASSERT_EQ(stack_push_b(stack, true), TRUE);
    ASSERT_EQ(stack_push_c(stack, '\xff'), TRUE);
    ASSERT_EQ(stack_push_ui8(stack, 255), TRUE);
    ASSERT_EQ(stack_push_i8(stack, -128), TRUE);
    ASSERT_EQ(stack_push_ui32(stack, UINT32_MAX), TRUE);
    ASSERT_EQ(stack_push_i32(stack, INT32_MIN), TRUE);
    ASSERT_EQ(stack_push_ui64(stack, UINT64_MAX), TRUE);
    ASSERT_EQ(stack_push_i64(stack, INT64_MIN), TRUE);
    ASSERT_EQ(stack_push_f(stack, -std::numeric_limits<float>::max()), TRUE);
    // The smallest positive double would turn into 0 if it passed through a float on the way.
    ASSERT_EQ(stack_push_d(stack, std::numeric_limits<double>::denorm_min()), TRUE);
    ASSERT_EQ(stack_push_p(stack, &tag_target), TRUE);
    ASSERT_EQ(stack_push_p_tagged(stack, &tag_target, 0xBEEF), TRUE);
    // Nothing has been popped yet, so slot numbers equal push order: 10 is the plain pointer, 11
    // the tagged one. Both have the same type, so stack_pop_p takes either.
    EXPECT_EQ(stack_peek(stack, 10)->ptr_tag, 0);
    EXPECT_EQ(stack_peek(stack, 11)->ptr_tag, 0xBEEF);
    EXPECT_EQ(stack_peek(stack, 11)->type, STACK_TYPE_PTR);

    uint8_t st;
    EXPECT_EQ(stack_pop_b(stack, &st), true);
    EXPECT_EQ(stack_pop_c(stack, &st), '\xff');
    EXPECT_EQ(stack_pop_ui8(stack, &st), 255);
    EXPECT_EQ(stack_pop_i8(stack, &st), -128);
    EXPECT_EQ(stack_pop_ui32(stack, &st), UINT32_MAX);
    EXPECT_EQ(stack_pop_i32(stack, &st), INT32_MIN);
    EXPECT_EQ(stack_pop_ui64(stack, &st), UINT64_MAX);
    EXPECT_EQ(stack_pop_i64(stack, &st), INT64_MIN);
    EXPECT_EQ(stack_pop_f(stack, &st), -std::numeric_limits<float>::max());
    EXPECT_EQ(stack_pop_d(stack, &st), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(stack_pop_p(stack, &st), &tag_target);
    EXPECT_EQ(stack_pop_p(stack, &st), &tag_target);
    // A mismatch leaves its item in front and would make the pops after it miss too, so the last
    // status speaks for the whole chain.
    EXPECT_EQ(st, STACK_OK);
    delete_stack(&stack);
}

TEST(Stack, PeekSeesOnlyOccupiedSlotsByAbsoluteIndex) {
    STACK *stack = new_stack(4);
    EXPECT_EQ(stack_peek(stack, 0), nullptr); /* empty */
    // 10, 11 and 12 fill slots 0 to 2, and the two pops below move the pop index to 2. Peek takes
    // these slot numbers, not a distance from the front.
    stack_push_i32(stack, 10);
    stack_push_i32(stack, 11);
    stack_push_i32(stack, 12);
    uint8_t st;
    stack_pop_i32(stack, &st);
    stack_pop_i32(stack, &st);
    stack_push_i32(stack, 13); /* slot 3 */
    stack_push_i32(stack, 14); /* slot 0: the ring wrapped */
    ASSERT_EQ(stack->pop_index, 2u);
    ASSERT_EQ(stack->push_index, 1u); /* occupied region wraps: 2, 3, 0 */
    const struct { size_t index; int32_t value; } occupied[] = {{2, 12}, {3, 13}, {0, 14}};
    for (const auto &o : occupied) {
        const STACK_ITEM *item = stack_peek(stack, o.index);
        ASSERT_NE(item, nullptr) << o.index;
        EXPECT_EQ(item->value.i32, o.value);
        EXPECT_EQ(item->used, 1);
        EXPECT_EQ(item->popped, 0);
    }
    EXPECT_EQ(stack_peek(stack, 1), nullptr); /* popped and outside the region */
    // Read straight from the array, because peek refuses a slot that is no longer occupied.
    EXPECT_EQ(stack->stack_array[1].popped, 1);
    EXPECT_EQ(stack_peek(stack, 4), nullptr); /* beyond the slots */
    delete_stack(&stack);
}

TEST(Stack, DegenerateSizesAndNullStacksAreRefusedWithTheirMessages) {
    ktest::LogCapture log;
    EXPECT_EQ(new_stack(0), nullptr);
    EXPECT_TRUE(log.contains("stack size cannot be 0"));

    // The single slot is the one kept free, so this ring is full while holding nothing.
    STACK *one = new_stack(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(stack_is_full(one), TRUE);
    EXPECT_EQ(stack_push_b(one, true), FALSE);
    delete_stack(&one);

    log.clear();
    EXPECT_EQ(stack_push_i32(nullptr, 1), FALSE);
    EXPECT_TRUE(log.contains("__stack_push")) << log.text();
    EXPECT_TRUE(log.contains("if( !(stack) ) assert"));
    log.clear();
    uint8_t st = 99;
    EXPECT_EQ(stack_pop_d(nullptr, &st), 0.0);
    EXPECT_EQ(st, STACK_NULL);
    EXPECT_TRUE(log.contains("stack_pop_d")) << log.text();
    // A NULL stack is neither full nor empty, so FALSE from stack_is_empty does not prove that
    // there is an item to pop.
    EXPECT_EQ(stack_is_full(nullptr), FALSE);
    EXPECT_EQ(stack_is_empty(nullptr), FALSE);
    EXPECT_EQ(stack_peek(nullptr, 0), nullptr);
    STACK *none = nullptr;
    EXPECT_EQ(delete_stack(&none), FALSE);
    EXPECT_EQ(delete_stack(nullptr), FALSE);
    EXPECT_EQ(__stack_pop(nullptr, &st), 0u);
    EXPECT_EQ(st, STACK_NULL);
}

/* Random typed pushes and pops against a std::deque of (type, value): statuses, wrap-around,
   and a mismatching pop leaving the item in place. */
TEST(Stack, RandomTypedTrafficMatchesADequeModel) {
    // The fixed seed makes a failing size and step come back on the next run.
    std::mt19937 rng(44);
    for (size_t size : {1, 2, 3, 7, 64}) {
        STACK *stack = new_stack(size);
        std::deque<std::pair<int, uint64_t>> model;
        for (int step = 0; step < 20000; step++) {
            const int type = 1 + static_cast<int>(rng() % 3); /* 1 int32, 2 uint64, 3 double */
            const uint64_t raw = rng();
            if (rng() % 2) {
                int ok;
                // The cast keeps the low 32 bits, so raw 4294967295 is pushed as -1 and negative
                // values get covered.
                if (type == 1) ok = stack_push_i32(stack, static_cast<int32_t>(raw));
                else if (type == 2) ok = stack_push_ui64(stack, raw);
                else ok = stack_push_d(stack, static_cast<double>(raw));
                // The n - 1 rule again: with size 3, one held item leaves room (2 < 3), two do not
                // (3 < 3).
                const bool room = model.size() + 1 < size;
                ASSERT_EQ(ok, room ? TRUE : FALSE) << "size " << size << " step " << step;
                if (room) model.emplace_back(type, raw);
            } else {
                uint8_t st = 99;
                uint64_t got;
                // Widening through int64 extends the sign, and the expected value is built the
                // same way, so -1 compares equal on both sides.
                if (type == 1) got = static_cast<uint64_t>(static_cast<int64_t>(stack_pop_i32(stack, &st)));
                else if (type == 2) got = stack_pop_ui64(stack, &st);
                else got = static_cast<uint64_t>(stack_pop_d(stack, &st));
                // Emptiness is tested before the type because front() on an empty deque is
                // undefined.
                if (model.empty()) {
                    ASSERT_EQ(st, STACK_EMPTY);
                    ASSERT_EQ(got, 0u);
                } else if (model.front().first != type) {
                    // The model is not popped here, so a later step must still find the same item
                    // in front.
                    ASSERT_EQ(st, STACK_TYPE_MISMATCH);
                    ASSERT_EQ(got, 0u);
                } else {
                    ASSERT_EQ(st, STACK_OK);
                    const uint64_t want = type == 1   ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(model.front().second)))
                                          : type == 2 ? model.front().second
                                                      : static_cast<uint64_t>(static_cast<double>(model.front().second));
                    ASSERT_EQ(got, want);
                    model.pop_front();
                }
            }
            ASSERT_EQ(stack->nb_items, model.size());
            ASSERT_EQ(stack_is_empty(stack), model.empty() ? TRUE : FALSE);
            // With size 1 this holds on each step, together with the empty check above.
            ASSERT_EQ(stack_is_full(stack), model.size() + 1 == size ? TRUE : FALSE);
        }
        delete_stack(&stack);
    }
}

}  // namespace
