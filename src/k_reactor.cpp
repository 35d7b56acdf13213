/* The inert reactor: see k_reactor.h. */
#include "k_reactor.h"

#include <cerrno>
#include <cstring>

// Every entry point ignores the reactor pointer and answers through its return value and out
// parameters, so a caller holding the NULL from k_reactor_new can still make each call. The size
// checked here is nine 8-byte counters.
static_assert(sizeof(K_REACTOR_STATS) == 72, "the statistics record is 72 bytes");

K_REACTOR *k_reactor_new(void) {
    k_log(LOG_INFO, "k_reactor_new: epoll/eventfd not available on this platform; reactor mode unsupported (use thread mode)");
    return NULL;
}

void k_reactor_destroy(K_REACTOR **reactor) {
    if (reactor) *reactor = NULL;
}

void k_reactor_run(K_REACTOR *) {}
void k_reactor_stop(K_REACTOR *) {}
void k_reactor_wakeup(K_REACTOR *) {}
void k_reactor_unwatch(K_REACTOR *, int) {}
void k_reactor_post(K_REACTOR *, void (*)(void *), void *) {}

int k_reactor_watch(K_REACTOR *, int, int, K_REACTOR_FN, void *) { return 0; }
int k_reactor_pending(const K_REACTOR *) { return 0; }

void k_reactor_get_stats(K_REACTOR *, K_REACTOR_STATS *stats) {
    if (stats) memset(stats, 0, sizeof *stats);
}

int k_reactor_connect(K_REACTOR *, const char *, const char *, K_REACTOR_FN, void *, int *error) {
    // The reason travels only through this out parameter; errno is not set.
    if (error) *error = ENOSYS;
    return 0;
}
