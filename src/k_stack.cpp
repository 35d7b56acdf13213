/* Typed ring: see k_stack.h. */
#include "k_stack.h"

#include <cstdlib>

namespace {

inline void set_status(uint8_t *status, uint8_t value) {
    if (status) *status = value;
}

/* Stores one value at the push slot; store writes the union member of its type. */
template <typename T, typename Store>
int push_value(STACK *stack, uint8_t type, uint16_t tag, T value, Store store) {
    uint8_t status = STACK_NULL;
    const size_t slot = stack ? stack->push_index : 0;
    const size_t next = __stack_push(stack, &status);
    if (status != STACK_OK) return FALSE;
    STACK_ITEM &item = stack->stack_array[slot];
    store(item, value);
    item.type = type;
    item.ptr_tag = tag;
    stack->push_index = next;
    return TRUE;
}

/* The oldest item when it has the type; the status says why not. */
STACK_ITEM *pop_item(STACK *stack, uint8_t type, uint8_t *status) {
    if (stack->pop_index == stack->push_index) {
        set_status(status, STACK_EMPTY);
        return nullptr;
    }
    if (stack->stack_array[stack->pop_index].type != type) {
        set_status(status, STACK_TYPE_MISMATCH);
        return nullptr;
    }
    uint8_t st = STACK_NULL;
    const size_t slot = __stack_pop(stack, &st);
    set_status(status, st);
    return st == STACK_OK ? &stack->stack_array[slot] : nullptr;
}

}  // namespace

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
    return (stack->push_index + 1) % stack->size == stack->pop_index ? TRUE : FALSE;
}

int stack_is_empty(STACK *stack) {
    if (!stack) return FALSE;
    return stack->pop_index == stack->push_index ? TRUE : FALSE;
}

STACK_ITEM *stack_peek(STACK *stack, size_t index) {
    __k_assert(stack, return NULL);
    if (stack->pop_index == stack->push_index || index >= stack->size) return NULL;
    const bool inside = stack->pop_index < stack->push_index
                            ? (index >= stack->pop_index && index < stack->push_index)
                            : (index >= stack->pop_index || index < stack->push_index);
    if (!inside || !stack->stack_array[index].used) return NULL;
    return &stack->stack_array[index];
}

size_t __stack_push(STACK *stack, uint8_t *status) {
    set_status(status, STACK_NULL);
    __k_assert(stack, return 0);
    const size_t next = (stack->push_index + 1) % stack->size;
    if (next == stack->pop_index) {
        set_status(status, STACK_FULL);
        return 0;
    }
    STACK_ITEM &item = stack->stack_array[stack->push_index];
    item.used = 1;
    item.popped = 0;
    stack->nb_items++;
    set_status(status, STACK_OK);
    return next;
}

size_t __stack_pop(STACK *stack, uint8_t *status) {
    set_status(status, STACK_NULL);
    if (!stack) return 0;
    if (stack->pop_index == stack->push_index) {
        set_status(status, STACK_EMPTY);
        return 0;
    }
    const size_t slot = stack->pop_index;
    STACK_ITEM &item = stack->stack_array[slot];
    item.popped = 1;
    item.used = 0;
    stack->nb_items--;
    stack->pop_index = (slot + 1) % stack->size;
    set_status(status, STACK_OK);
    return slot;
}

#define K_STACK_PUSH(__NAME__, __TYPE__, __MEMBER__, __CODE__)                                      \
    int __NAME__(STACK *stack, __TYPE__ value) {                                                     \
        return push_value(stack, __CODE__, 0, value, [](STACK_ITEM &it, __TYPE__ v) { it.value.__MEMBER__ = v; }); \
    }
#define K_STACK_POP(__NAME__, __TYPE__, __MEMBER__, __CODE__)                                       \
    __TYPE__ __NAME__(STACK *stack, uint8_t *status) {                                               \
        set_status(status, STACK_NULL);                                                              \
        __k_assert(stack, return 0);                                                                 \
        const STACK_ITEM *item = pop_item(stack, __CODE__, status);                                  \
        return item ? item->value.__MEMBER__ : 0;                                                    \
    }

K_STACK_PUSH(stack_push_b, bool, b, STACK_TYPE_BOOL)
K_STACK_PUSH(stack_push_c, char, c, STACK_TYPE_CHAR)
K_STACK_PUSH(stack_push_ui8, uint8_t, ui8, STACK_TYPE_UINT8)
K_STACK_PUSH(stack_push_i8, int8_t, i8, STACK_TYPE_INT8)
K_STACK_PUSH(stack_push_ui32, uint32_t, ui32, STACK_TYPE_UINT32)
K_STACK_PUSH(stack_push_i32, int32_t, i32, STACK_TYPE_INT32)
K_STACK_PUSH(stack_push_ui64, uint64_t, ui64, STACK_TYPE_UINT64)
K_STACK_PUSH(stack_push_i64, int64_t, i64, STACK_TYPE_INT64)
K_STACK_PUSH(stack_push_f, float, f, STACK_TYPE_FLOAT)
K_STACK_PUSH(stack_push_d, double, d, STACK_TYPE_DOUBLE)
K_STACK_PUSH(stack_push_p, void *, p, STACK_TYPE_PTR)

int stack_push_p_tagged(STACK *stack, void *value, uint16_t tag) {
    return push_value(stack, STACK_TYPE_PTR, tag, value, [](STACK_ITEM &it, void *v) { it.value.p = v; });
}

K_STACK_POP(stack_pop_b, bool, b, STACK_TYPE_BOOL)
K_STACK_POP(stack_pop_c, char, c, STACK_TYPE_CHAR)
K_STACK_POP(stack_pop_ui8, uint8_t, ui8, STACK_TYPE_UINT8)
K_STACK_POP(stack_pop_i8, int8_t, i8, STACK_TYPE_INT8)
K_STACK_POP(stack_pop_ui32, uint32_t, ui32, STACK_TYPE_UINT32)
K_STACK_POP(stack_pop_i32, int32_t, i32, STACK_TYPE_INT32)
K_STACK_POP(stack_pop_ui64, uint64_t, ui64, STACK_TYPE_UINT64)
K_STACK_POP(stack_pop_i64, int64_t, i64, STACK_TYPE_INT64)
K_STACK_POP(stack_pop_f, float, f, STACK_TYPE_FLOAT)
K_STACK_POP(stack_pop_d, double, d, STACK_TYPE_DOUBLE)
K_STACK_POP(stack_pop_p, void *, p, STACK_TYPE_PTR)
