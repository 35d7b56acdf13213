/* The library's event-loop (reactor) interface in its inert form: this build has no reactor, so
   k_reactor_new always refuses and every other entry point does nothing. Callers fall back to the
   network library's thread-per-connection mode. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_log.h"

/* Never made: k_reactor_new returns NULL. */
struct K_REACTOR;

/* Counters a working reactor would keep; always zero here. Filled by k_reactor_get_stats. */
struct K_REACTOR_STATS {
    uint64_t loops;
    uint64_t events;
    uint64_t reads;
    uint64_t writes;
    uint64_t accepts;
    uint64_t connects;
    uint64_t timers;
    uint64_t wakeups;
    uint64_t errors;
};

typedef void (*K_REACTOR_FN)(K_REACTOR *reactor, int fd, int events, void *user_data);

K_REACTOR *k_reactor_new(void);                               /* logs at LOG_INFO why, returns NULL */
void k_reactor_destroy(K_REACTOR **reactor);                  /* *reactor = NULL when reactor is given */
void k_reactor_run(K_REACTOR *reactor);                       /* does nothing */
void k_reactor_stop(K_REACTOR *reactor);                      /* does nothing */
void k_reactor_wakeup(K_REACTOR *reactor);                    /* does nothing */
void k_reactor_unwatch(K_REACTOR *reactor, int fd);           /* does nothing */
void k_reactor_post(K_REACTOR *reactor, void (*fn)(void *), void *arg); /* does nothing; fn is never called */
int k_reactor_watch(K_REACTOR *reactor, int fd, int events, K_REACTOR_FN fn,
                    void *user_data);                         /* 0: nothing watched */
int k_reactor_pending(const K_REACTOR *reactor);              /* 0 */
void k_reactor_get_stats(K_REACTOR *reactor, K_REACTOR_STATS *stats); /* zeroes *stats when given */
int k_reactor_connect(K_REACTOR *reactor, const char *host, const char *port, K_REACTOR_FN fn,
                      void *user_data, int *error);           /* 0; *error = ENOSYS when given */
