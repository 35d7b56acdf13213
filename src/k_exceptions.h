/* A per-thread stack of jump contexts for a try/catch discipline over setjmp and longjmp. A
   guarded block pushes a context and calls setjmp on it in its own frame (K_EXCEPTION_TRY does
   both), raises with K_EXCEPTION_RAISE, and ends with pop_exception. Nothing is unwound: objects
   with destructors must not live between a setjmp and its longjmp. */
#pragma once

#include <csetjmp>

#include "k_log.h"

/* Heap record (malloc/free); the thread's top context points down the stack through prev. */
struct EXCEPTION_CONTEXT {
    jmp_buf env;
    EXCEPTION_CONTEXT *prev; /* NULL at the bottom */
};

void push_exception(void);         /* logs and leaves the stack unchanged when out of memory */
void pop_exception(int status);    /* drops the top; a non-zero status then jumps to the enclosing
                                      block with that status (when there is one) */
EXCEPTION_CONTEXT *k_exception_top(void); /* the calling thread's top context, or NULL */
/* The env the block that was just pushed records its jump point in: its context's, or a scratch
   buffer of the thread when the push failed (an enclosing block's env is never overwritten). */
jmp_buf &k_exception_block_env(void);

/* Pushes a context and records the jump point in the caller's own frame (setjmp must not sit in
   a function that returns before the jump). The branch after it runs on the first pass; its else
   branch runs after a raise. Two statements: use it where a statement list may stand.
       K_EXCEPTION_TRY() { ... K_EXCEPTION_RAISE(5); ... } else { ... }
       pop_exception(0); */
#define K_EXCEPTION_TRY() \
    push_exception();     \
    if (setjmp(k_exception_block_env()) == 0)
/* Jumps to the innermost block with status (non-zero); without a block it returns. */
#define K_EXCEPTION_RAISE(__STATUS__)                                      \
    do {                                                                   \
        if (EXCEPTION_CONTEXT *k_exc_top_ = k_exception_top()) longjmp(k_exc_top_->env, (__STATUS__)); \
    } while (0)
