/* STACK, a fixed-capacity ring of typed scalar items. Despite the name it is first in, first
   out: pops return items in push order, and a pop succeeds only when the oldest item has the
   asked type. Allocates only at creation; no lock (its owner guards a shared ring). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_log.h"

/* Item type codes */
#define STACK_TYPE_BOOL 1
#define STACK_TYPE_CHAR 2
#define STACK_TYPE_UINT8 3
#define STACK_TYPE_INT8 4
#define STACK_TYPE_UINT32 5
#define STACK_TYPE_INT32 6
#define STACK_TYPE_UINT64 7
#define STACK_TYPE_INT64 8
#define STACK_TYPE_FLOAT 9
#define STACK_TYPE_DOUBLE 10
#define STACK_TYPE_PTR 11

/* Statuses written by the pops (and __stack_push / __stack_pop). STACK_FULL is 0. */
#define STACK_FULL 0
#define STACK_EMPTY 1
#define STACK_NULL 2
#define STACK_TYPE_MISMATCH 3
#define STACK_OK 4

/* One slot. A push sets used 1 and popped 0, a pop used 0 and popped 1. */
struct STACK_ITEM {
    uint8_t used;
    uint8_t popped;
    union {
        bool b;
        char c;
        uint8_t ui8;
        int8_t i8;
        uint32_t ui32;
        int32_t i32;
        uint64_t ui64;
        int64_t i64;
        float f;
        double d;
        void *p;
    } value;
    uint8_t type;      /* STACK_TYPE_* */
    uint16_t ptr_tag;  /* user tag of a pointer item, 0 unless pushed with stack_push_p_tagged */
};

/* Made by new_stack, freed by delete_stack. One slot always stays free: a stack of size n holds
   at most n - 1 items (size 1 holds none). Empty: pop_index == push_index; full:
   (push_index + 1) % size == pop_index. */
struct STACK {
    STACK_ITEM *stack_array; /* size slots, zeroed at creation */
    size_t size;
    size_t push_index;       /* slot the next push writes */
    size_t pop_index;        /* slot of the oldest item */
    size_t nb_items;
};

/* Creation and release */
STACK *new_stack(size_t size);         /* size 0: logged, NULL */
int delete_stack(STACK **stack);       /* frees slots and record, sets *stack NULL */

/* State */
int stack_is_full(STACK *stack);       /* FALSE for NULL */
int stack_is_empty(STACK *stack);      /* FALSE for NULL */
STACK_ITEM *stack_peek(STACK *stack, size_t index); /* the occupied slot at the absolute index, else NULL */

/* The shared steps. __stack_push reserves the push slot (used, counted) and returns the index
   that follows it, which the caller stores as push_index after writing value and type; 0 with
   STACK_FULL or STACK_NULL. __stack_pop releases the oldest slot and returns its index; 0 with
   STACK_EMPTY or STACK_NULL. */
size_t __stack_push(STACK *stack, uint8_t *status);
size_t __stack_pop(STACK *stack, uint8_t *status);

/* Pushes and pops are inline: a ring of scalars is only worth having if it costs no more than a
   standard queue, and a call per item would double that. */
namespace k_stack_detail {

inline size_t ring_next(const STACK *stack, size_t index) {
    const size_t next = index + 1;
    return next == stack->size ? 0 : next; /* a compare is much cheaper than a division here */
}

inline void set_status(uint8_t *status, uint8_t value) {
    if (status) *status = value;
}

/* The steps of __stack_push, then the value written by store. */
template <typename Store>
inline int push(STACK *stack, uint8_t type, uint16_t tag, Store store) {
    if (!stack) {
        uint8_t status;
        __stack_push(stack, &status); /* logs the argument check under its own name */
        return FALSE;
    }
    const size_t slot = stack->push_index;
    const size_t next = ring_next(stack, slot);
    if (next == stack->pop_index) return FALSE;
    STACK_ITEM &item = stack->stack_array[slot];
    item.used = 1;
    item.popped = 0;
    store(item);
    item.type = type;
    item.ptr_tag = tag;
    stack->nb_items++;
    stack->push_index = next;
    return TRUE;
}

/* The oldest item, released, when it has the type; else NULL with the status saying why. */
inline STACK_ITEM *pop(STACK *stack, uint8_t type, uint8_t *status) {
    const size_t slot = stack->pop_index;
    if (slot == stack->push_index) {
        set_status(status, STACK_EMPTY);
        return nullptr;
    }
    STACK_ITEM &item = stack->stack_array[slot];
    if (item.type != type) {
        set_status(status, STACK_TYPE_MISMATCH);
        return nullptr;
    }
    item.popped = 1;
    item.used = 0;
    stack->nb_items--;
    stack->pop_index = ring_next(stack, slot);
    set_status(status, STACK_OK);
    return &item;
}

}  // namespace k_stack_detail

/* Pushes: TRUE when stored, FALSE when full (silently) or for a NULL stack (logged). */
#define K_STACK_PUSH_(__NAME__, __TYPE__, __MEMBER__, __CODE__)                                             \
    inline int __NAME__(STACK *stack, __TYPE__ value) {                                                    \
        return k_stack_detail::push(stack, __CODE__, 0, [value](STACK_ITEM &it) { it.value.__MEMBER__ = value; }); \
    }
K_STACK_PUSH_(stack_push_b, bool, b, STACK_TYPE_BOOL)
K_STACK_PUSH_(stack_push_c, char, c, STACK_TYPE_CHAR)
K_STACK_PUSH_(stack_push_ui8, uint8_t, ui8, STACK_TYPE_UINT8)
K_STACK_PUSH_(stack_push_i8, int8_t, i8, STACK_TYPE_INT8)
K_STACK_PUSH_(stack_push_ui32, uint32_t, ui32, STACK_TYPE_UINT32)
K_STACK_PUSH_(stack_push_i32, int32_t, i32, STACK_TYPE_INT32)
K_STACK_PUSH_(stack_push_ui64, uint64_t, ui64, STACK_TYPE_UINT64)
K_STACK_PUSH_(stack_push_i64, int64_t, i64, STACK_TYPE_INT64)
K_STACK_PUSH_(stack_push_f, float, f, STACK_TYPE_FLOAT)
K_STACK_PUSH_(stack_push_d, double, d, STACK_TYPE_DOUBLE)
K_STACK_PUSH_(stack_push_p, void *, p, STACK_TYPE_PTR) /* tag 0 */
#undef K_STACK_PUSH_

inline int stack_push_p_tagged(STACK *stack, void *value, uint16_t tag) {
    return k_stack_detail::push(stack, STACK_TYPE_PTR, tag, [value](STACK_ITEM &it) { it.value.p = value; });
}

/* Pops of the oldest item: the value with *status STACK_OK; else 0 (NULL, 0.0) with STACK_NULL
   (logged), STACK_EMPTY or STACK_TYPE_MISMATCH (the item stays). status may be NULL. */
#define K_STACK_POP_(__NAME__, __TYPE__, __MEMBER__, __CODE__)                 \
    inline __TYPE__ __NAME__(STACK *stack, uint8_t *status) {                 \
        k_stack_detail::set_status(status, STACK_NULL);                       \
        __k_assert(stack, return 0);                                          \
        const STACK_ITEM *item = k_stack_detail::pop(stack, __CODE__, status); \
        return item ? item->value.__MEMBER__ : 0;                             \
    }
K_STACK_POP_(stack_pop_b, bool, b, STACK_TYPE_BOOL)
K_STACK_POP_(stack_pop_c, char, c, STACK_TYPE_CHAR)
K_STACK_POP_(stack_pop_ui8, uint8_t, ui8, STACK_TYPE_UINT8)
K_STACK_POP_(stack_pop_i8, int8_t, i8, STACK_TYPE_INT8)
K_STACK_POP_(stack_pop_ui32, uint32_t, ui32, STACK_TYPE_UINT32)
K_STACK_POP_(stack_pop_i32, int32_t, i32, STACK_TYPE_INT32)
K_STACK_POP_(stack_pop_ui64, uint64_t, ui64, STACK_TYPE_UINT64)
K_STACK_POP_(stack_pop_i64, int64_t, i64, STACK_TYPE_INT64)
K_STACK_POP_(stack_pop_f, float, f, STACK_TYPE_FLOAT)
K_STACK_POP_(stack_pop_d, double, d, STACK_TYPE_DOUBLE)
K_STACK_POP_(stack_pop_p, void *, p, STACK_TYPE_PTR)
#undef K_STACK_POP_
