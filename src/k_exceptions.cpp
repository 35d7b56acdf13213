/*
 * Keeps the calling thread's stack of jump contexts: a push puts a heap record on top, and a pop
 * frees that record before any jump to the block below.
 */
#include "k_exceptions.h"

#include <cstdlib>

namespace {

thread_local EXCEPTION_CONTEXT *top = NULL;
thread_local bool last_push_failed = false;
thread_local jmp_buf scratch_env;

}  // namespace

void push_exception(void) {
    EXCEPTION_CONTEXT *ctx = static_cast<EXCEPTION_CONTEXT *>(malloc(sizeof(EXCEPTION_CONTEXT)));
    last_push_failed = !ctx;
    if (!ctx) {
        k_log(LOG_ERR, "Cannot even add a new exception context !!");
        return;
    }
    ctx->prev = top;
    top = ctx;
}

void pop_exception(int status) {
    if (!top) return;
    // Read before the free, since the link lives in the record itself.
    EXCEPTION_CONTEXT *prev = top->prev;
    free(top);
    top = prev;
    if (top && status != 0) longjmp(top->env, status);
}

EXCEPTION_CONTEXT *k_exception_top(void) { return top; }

jmp_buf &k_exception_block_env(void) { return (last_push_failed || !top) ? scratch_env : top->env; }
