/* NETW_ACCEPT_POOL: a fixed number of threads that all accept on one listening NETWORK and hand
   every accepted connection to the caller's callback, with counts of connections, errors and
   empty waits. A service for servers; the callback runs on the accept thread that took the
   client, so a slow callback holds that thread away from accepting. Not a worker pool: see
   k_thread_pool for running jobs. */
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <pthread.h>

#include "k_network.h"

/* States of a pool. */
#define NETW_ACCEPT_POOL_IDLE 0
#define NETW_ACCEPT_POOL_RUNNING 1
#define NETW_ACCEPT_POOL_STOPPING 2
#define NETW_ACCEPT_POOL_STOPPED 3

/* With accept_timeout -1 a thread sleeps this long after each empty try. */
#define NETW_ACCEPT_POOL_POLL_SLEEP_USEC 1000
/* A TLS listener whose handshake limit (option 8192) is below 1 would let one silent client
   hold an accept thread, and the pool's wait, for ever: start gives it this limit. */
#define NETW_ACCEPT_POOL_TLS_TIMEOUT_MSEC 5000

/* Receives each accepted record, which it then owns (start its threads, close it...). */
typedef void (*NETW_ACCEPT_CALLBACK)(NETWORK *accepted, void *user_data);

/* Made by netw_accept_pool_create, freed by netw_accept_pool_destroy. The listening record stays
   the caller's: the pool never closes it, but its stop shuts the socket down so that blocked
   accepts return, after which the record accepts nothing more (make a new listening record and a
   new pool to serve again). The five statistics change only under stats_lock. */
struct NETW_ACCEPT_POOL {
    NETWORK *server;                  /* the listening record; not owned */
    size_t nb_threads;                /* accept threads, at least 1 */
    pthread_t *accept_threads;        /* nb_threads entries, owned */
    NETW_ACCEPT_CALLBACK callback;
    void *user_data;                  /* passed to callback */
    int accept_timeout;               /* wait_ms of each accept: > 0 timed, -1 non-blocking, else blocking */
    std::atomic<int> state;           /* NETW_ACCEPT_POOL_*; set by the controlling thread, polled by the
                                         accept threads after each accept */
    size_t nb_accepted;               /* records handed to callback since the last start */
    size_t nb_errors;                 /* failed accepts counted as errors */
    size_t nb_timeouts;               /* accepts that ended without a client */
    size_t nb_active_threads;         /* accept threads inside their loop */
    struct timespec start_time;       /* CLOCK_MONOTONIC at the last start */
    pthread_mutex_t stats_lock;
    int listener_shut_down;           /* 1 once a stop shut the listening socket down */
};

/* A copy of the statistics, taken together under stats_lock. */
struct NETW_ACCEPT_POOL_STATS {
    size_t nb_accepted;
    size_t nb_errors;
    size_t nb_timeouts;
    size_t nb_active_threads;
    struct timespec start_time;
};

NETW_ACCEPT_POOL *netw_accept_pool_create(NETWORK *server, size_t nb_threads, int accept_timeout,
                                          NETW_ACCEPT_CALLBACK callback, void *user_data); /* idle, or NULL */
int netw_accept_pool_start(NETW_ACCEPT_POOL *pool); /* from idle or stopped; FALSE once a stop has shut
                                                       the listener down */
int netw_accept_pool_stop(NETW_ACCEPT_POOL *pool);  /* asks the threads to end and wakes blocked accepts;
                                                       returns at once; FALSE when not running */
int netw_accept_pool_wait(NETW_ACCEPT_POOL *pool, int unused); /* stops if running, joins every thread */
int netw_accept_pool_get_stats(NETW_ACCEPT_POOL *pool, NETW_ACCEPT_POOL_STATS *stats);
int netw_accept_pool_destroy(NETW_ACCEPT_POOL **pool); /* stops and waits if active; *pool NULL */

/* The body of each accept thread; arg is the pool. */
void *netw_accept_pool_thread_func(void *arg);

/* Thread creation, a seam for tests: same contract as pthread_create. NULL restores it. */
typedef int (*NETW_ACCEPT_POOL_THREAD_CREATE)(pthread_t *thread, const pthread_attr_t *attr,
                                              void *(*start)(void *), void *arg);
void netw_accept_pool_set_thread_create(NETW_ACCEPT_POOL_THREAD_CREATE create);
