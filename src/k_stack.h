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

/* Pushes: TRUE when stored, FALSE when full (silently) or for a NULL stack (logged). */
int stack_push_b(STACK *stack, bool value);
int stack_push_c(STACK *stack, char value);
int stack_push_ui8(STACK *stack, uint8_t value);
int stack_push_i8(STACK *stack, int8_t value);
int stack_push_ui32(STACK *stack, uint32_t value);
int stack_push_i32(STACK *stack, int32_t value);
int stack_push_ui64(STACK *stack, uint64_t value);
int stack_push_i64(STACK *stack, int64_t value);
int stack_push_f(STACK *stack, float value);
int stack_push_d(STACK *stack, double value);
int stack_push_p(STACK *stack, void *value);                        /* tag 0 */
int stack_push_p_tagged(STACK *stack, void *value, uint16_t tag);

/* Pops of the oldest item: the value with *status STACK_OK; else 0 (NULL, 0.0) with STACK_NULL,
   STACK_EMPTY or STACK_TYPE_MISMATCH (the item stays). status may be NULL. */
bool stack_pop_b(STACK *stack, uint8_t *status);
char stack_pop_c(STACK *stack, uint8_t *status);
uint8_t stack_pop_ui8(STACK *stack, uint8_t *status);
int8_t stack_pop_i8(STACK *stack, uint8_t *status);
uint32_t stack_pop_ui32(STACK *stack, uint8_t *status);
int32_t stack_pop_i32(STACK *stack, uint8_t *status);
uint64_t stack_pop_ui64(STACK *stack, uint8_t *status);
int64_t stack_pop_i64(STACK *stack, uint8_t *status);
float stack_pop_f(STACK *stack, uint8_t *status);
double stack_pop_d(STACK *stack, uint8_t *status);
void *stack_pop_p(STACK *stack, uint8_t *status);

/* The shared steps. __stack_push reserves the push slot (used, counted) and returns the index
   that follows it, which the caller stores as push_index after writing value and type; 0 with
   STACK_FULL or STACK_NULL. __stack_pop releases the oldest slot and returns its index; 0 with
   STACK_EMPTY or STACK_NULL. */
size_t __stack_push(STACK *stack, uint8_t *status);
size_t __stack_pop(STACK *stack, uint8_t *status);
