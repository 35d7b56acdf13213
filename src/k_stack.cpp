/* Typed ring: see k_stack.h. */
#include "k_stack.h"

#include <cstdlib>

using k_stack_detail::ring_next;
using k_stack_detail::set_status;

STACK *new_stack(size_t size) {
    if (size == 0) {
        k_log(LOG_ERR, "stack size cannot be 0");
        return NULL;
    }
    STACK *stack = NULL;
    K_ALLOC(stack, STACK, 1);
    __k_assert(stack, return NULL);
    K_ALLOC(stack->stack_array, STACK_ITEM, size);
    if (!stack->stack_array) {
        free(stack);
        return NULL;
    }
    // The indices and the count are not set here. They rely on K_ALLOC handing out zeroed memory,
    // which makes pop_index equal push_index, so the ring starts empty.
    stack->size = size;
    return stack;
}

int delete_stack(STACK **stack) {
    __k_assert(stack, return FALSE);
    __k_assert((*stack), return FALSE);
    K_FREE((*stack)->stack_array);
    free(*stack);
    *stack = NULL;
    return TRUE;
}

int stack_is_full(STACK *stack) {
    if (!stack) return FALSE;
    // With size 4, pop_index 0 and push_index 3, the next index wraps to 0 and meets pop_index, so
    // three items already count as full.
    return ring_next(stack, stack->push_index) == stack->pop_index ? TRUE : FALSE;
}

int stack_is_empty(STACK *stack) {
    if (!stack) return FALSE;
    return stack->pop_index == stack->push_index ? TRUE : FALSE;
}

STACK_ITEM *stack_peek(STACK *stack, size_t index) {
    __k_assert(stack, return NULL);
    if (stack->pop_index == stack->push_index || index >= stack->size) return NULL;
    // Equal indices were ruled out above, so a pop_index beyond push_index means the items wrap.
    // With size 5, pop_index 3 and push_index 1, slots 3, 4 and 0 are inside, 1 and 2 are not.
    const bool inside = stack->pop_index < stack->push_index
                            ? (index >= stack->pop_index && index < stack->push_index)
                            : (index >= stack->pop_index || index < stack->push_index);
    if (!inside || !stack->stack_array[index].used) return NULL;
    return &stack->stack_array[index];
}

size_t __stack_push(STACK *stack, uint8_t *status) {
    set_status(status, STACK_NULL);
    __k_assert(stack, return 0);
    const size_t next = ring_next(stack, stack->push_index);
    if (next == stack->pop_index) {
        set_status(status, STACK_FULL);
        return 0;
    }
    STACK_ITEM &item = stack->stack_array[stack->push_index];
    item.used = 1;
    item.popped = 0;
    stack->nb_items++;
    set_status(status, STACK_OK);
    // This is 0 on success too when the last slot was reserved, so a caller tells failure by the
    // status, not by the index.
    return next;
}

size_t __stack_pop(STACK *stack, uint8_t *status) {
    set_status(status, STACK_NULL);
    if (!stack) return 0;
    if (stack->pop_index == stack->push_index) {
        set_status(status, STACK_EMPTY);
        return 0;
    }
    // Value and type stay in the slot, so the caller can read them through the returned index
    // until a later push reuses it.
    const size_t slot = stack->pop_index;
    STACK_ITEM &item = stack->stack_array[slot];
    item.popped = 1;
    item.used = 0;
    stack->nb_items--;
    stack->pop_index = ring_next(stack, slot);
    set_status(status, STACK_OK);
    return slot;
}
