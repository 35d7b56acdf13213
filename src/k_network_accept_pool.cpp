/*
 * Runs a fixed group of threads that accept clients on one listening record and pass each
 * connection to a callback. The state word steers them: start sets RUNNING and creates the
 * threads, which loop while it holds; stop sets STOPPING and shuts the listening socket down; wait
 * joins the threads and sets STOPPED. Destroy goes through the same steps if the pool is still
 * active, then frees it. The threads and the callers share the counters, which are guarded by
 * stats_lock.
 */
#include "k_network_accept_pool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "k_network_close.h"
#include "k_network_listen.h"
#include "k_time.h"

namespace {

std::atomic<NETW_ACCEPT_POOL_THREAD_CREATE> g_thread_create{pthread_create};

// Holds stats_lock for the enclosing scope. The bare braces around its uses end the lock early,
// before a sleep, a callback or thread creation.
struct Stats {
    explicit Stats(NETW_ACCEPT_POOL *pool) : lock_(pool->stats_lock) { pthread_mutex_lock(&lock_); }
    ~Stats() { pthread_mutex_unlock(&lock_); }
    Stats(const Stats &) = delete;
    Stats &operator=(const Stats &) = delete;

private:
    pthread_mutex_t &lock_;
};

/* The blocking kind of accept: neither timed nor non-blocking. Only a client or a shut-down
   listening socket brings such a thread back. */
inline bool blocking_accepts(const NETW_ACCEPT_POOL *pool) {
    return pool->accept_timeout <= 0 && pool->accept_timeout != NETW_ACCEPT_NO_WAIT;
}

/* Shuts the listening socket down in both directions, so that accepts blocked in it return. */
void shut_listener(NETW_ACCEPT_POOL *pool) {
    if (pool->server->link.sock == INVALID_SOCKET) return;
    k_net_shutdown(pool->server->link.sock, SHUT_RDWR);
    // Remembered because the shutdown can't be undone: a later start sees this and refuses.
    pool->listener_shut_down = 1;
}

// count is the number of threads really created, as later slots of the array hold no thread that
// could be joined.
void join_threads(NETW_ACCEPT_POOL *pool, size_t count) {
    for (size_t i = 0; i < count; i++) pthread_join(pool->accept_threads[i], NULL);
}

/* Counts an accept that ended without a record, by the retval it left (EINTR is not counted). */
void count_failed_accept(NETW_ACCEPT_POOL *pool, int retval) {
    if (retval == EINTR) return;
    /* 0: a timed wait ended without a client. EWOULDBLOCK is EAGAIN here. */
    if (retval == 0 || retval == EAGAIN || retval == EWOULDBLOCK) {
        {
            Stats s(pool);
            pool->nb_timeouts++;
        }
        // A non-blocking accept returns at once, so without this pause an idle listener would keep
        // the thread spinning.
        if (pool->accept_timeout == NETW_ACCEPT_NO_WAIT) sleep_usec(NETW_ACCEPT_POOL_POLL_SLEEP_USEC);
        return;
    }
    /* Logged before it is counted: whoever sees the count can find the line. */
    k_log(LOG_ERR, "accept pool thread: accept error, retval=%d", retval);
    Stats s(pool);
    pool->nb_errors++;
}

}  // namespace

void netw_accept_pool_set_thread_create(NETW_ACCEPT_POOL_THREAD_CREATE create) {
    // NULL restores pthread_create.
    g_thread_create = create ? create : pthread_create;
}

NETW_ACCEPT_POOL *netw_accept_pool_create(NETWORK *server, size_t nb_threads, int accept_timeout,
                                          NETW_ACCEPT_CALLBACK callback, void *user_data) {
    __k_assert(server, return NULL);
    __k_assert(callback, return NULL);
    if (nb_threads == 0) {
        k_log(LOG_ERR, "netw_accept_pool_create: nb_threads must be > 0");
        return NULL;
    }
    NETW_ACCEPT_POOL *pool = NULL;
    K_ALLOC(pool, NETW_ACCEPT_POOL, 1);
    __k_assert(pool, return NULL);
    if (pthread_mutex_init(&pool->stats_lock, NULL) != 0) {
        k_log(LOG_ERR, "netw_accept_pool_create: failed to init stats mutex");
        free(pool);
        return NULL;
    }
    K_ALLOC(pool->accept_threads, pthread_t, nb_threads);
    if (!pool->accept_threads) {
        k_log(LOG_ERR, "netw_accept_pool_create: failed to allocate thread array");
        pthread_mutex_destroy(&pool->stats_lock);
        free(pool);
        return NULL;
    }
    // The listening record is only borrowed: destroying the pool neither closes nor frees it, so
    // it must outlive the threads.
    pool->server = server;
    pool->nb_threads = nb_threads;
    pool->callback = callback;
    pool->user_data = user_data;
    pool->accept_timeout = accept_timeout;
    pool->state = NETW_ACCEPT_POOL_IDLE;
    return pool;
}

int netw_accept_pool_start(NETW_ACCEPT_POOL *pool) {
    __k_assert(pool, return FALSE);
    const int state = pool->state;
    // STOPPED is accepted so that a failed start can be tried again, as long as the listener was
    // not shut down.
    if (state != NETW_ACCEPT_POOL_IDLE && state != NETW_ACCEPT_POOL_STOPPED) {
        k_log(LOG_ERR, "netw_accept_pool_start: pool is not idle or stopped (state=%u)", (unsigned)state);
        return FALSE;
    }
    if (pool->listener_shut_down) {
        k_log(LOG_ERR, "netw_accept_pool_start: the last stop shut the listening socket down; "
                       "a new listening record and pool are needed");
        return FALSE;
    }
    NETWORK *server = pool->server;
    if (server->crypto_algo == NETW_ENCRYPT_OPENSSL && server->tls_accept_timeout < 1) {
        k_log(LOG_WARNING,
              "netw_accept_pool_start: TLS handshakes on listening socket %zu had no time limit; they now have %d ms",
              (size_t)server->link.sock, NETW_ACCEPT_POOL_TLS_TIMEOUT_MSEC);
        // The limit is written to the listening record itself, so it stays in force after the pool
        // is gone. Without one, a silent peer could hold up a thread and the join that waits for
        // it.
        netw_setsockopt(server, NETW_OPT_TLS_ACCEPT_TIMEOUT, NETW_ACCEPT_POOL_TLS_TIMEOUT_MSEC);
    }
    {
        Stats s(pool);
        pool->nb_accepted = pool->nb_errors = pool->nb_timeouts = pool->nb_active_threads = 0;
        clock_gettime(CLOCK_MONOTONIC, &pool->start_time);
    }
    // Must come before the threads are created: one that found another state would leave its loop
    // at once.
    pool->state = NETW_ACCEPT_POOL_RUNNING;
    const NETW_ACCEPT_POOL_THREAD_CREATE create = g_thread_create;
    for (size_t i = 0; i < pool->nb_threads; i++) {
        const int rc = create(&pool->accept_threads[i], NULL, netw_accept_pool_thread_func, pool);
        if (rc == 0) continue;
        char text[128];
        k_log(LOG_ERR, "netw_accept_pool_start: failed to create thread %zu: %s", i, strerror_r(rc, text, sizeof text));
        // Set before the join, so that the threads already created leave their loops. If creation
        // fails at i = 2, threads 0 and 1 are joined; with timed accepts the listener stays open
        // and start may be called again.
        pool->state = NETW_ACCEPT_POOL_STOPPING;
        /* Threads blocked in accept would keep the join waiting for clients. */
        if (blocking_accepts(pool) && i > 0) shut_listener(pool);
        join_threads(pool, i);
        pool->state = NETW_ACCEPT_POOL_STOPPED;
        return FALSE;
    }
    k_log(LOG_NOTICE, "accept pool started with %zu threads", pool->nb_threads);
    return TRUE;
}

// Only asks the threads to end and returns without joining them; netw_accept_pool_wait does that.
int netw_accept_pool_stop(NETW_ACCEPT_POOL *pool) {
    __k_assert(pool, return FALSE);
    const int state = pool->state;
    if (state != NETW_ACCEPT_POOL_RUNNING) {
        k_log(LOG_WARNING, "netw_accept_pool_stop: pool is not running (state=%u)", (unsigned)state);
        return FALSE;
    }
    k_log(LOG_NOTICE, "accept pool: stop requested");
    pool->state = NETW_ACCEPT_POOL_STOPPING;
    shut_listener(pool);
    return TRUE;
}

// Must not be called from the callback, which runs on a pool thread: the join would include the
// calling thread itself. The same holds for destroy.
int netw_accept_pool_wait(NETW_ACCEPT_POOL *pool, int unused) {
    (void)unused;
    __k_assert(pool, return FALSE);
    const int state = pool->state;
    if (state == NETW_ACCEPT_POOL_IDLE || state == NETW_ACCEPT_POOL_STOPPED) return TRUE;
    if (state == NETW_ACCEPT_POOL_RUNNING) {
        k_log(LOG_WARNING, "netw_accept_pool_wait: pool still running, calling stop first");
        netw_accept_pool_stop(pool);
    }
    join_threads(pool, pool->nb_threads);
    pool->state = NETW_ACCEPT_POOL_STOPPED;
    k_log(LOG_NOTICE, "accept pool: all threads joined");
    return TRUE;
}

int netw_accept_pool_get_stats(NETW_ACCEPT_POOL *pool, NETW_ACCEPT_POOL_STATS *stats) {
    __k_assert(pool, return FALSE);
    __k_assert(stats, return FALSE);
    // One lock spans all the copies, so the figures belong to the same moment.
    Stats s(pool);
    stats->nb_accepted = pool->nb_accepted;
    stats->nb_errors = pool->nb_errors;
    stats->nb_timeouts = pool->nb_timeouts;
    stats->nb_active_threads = pool->nb_active_threads;
    stats->start_time = pool->start_time;
    return TRUE;
}

int netw_accept_pool_destroy(NETW_ACCEPT_POOL **pool) {
    __k_assert(pool, return FALSE);
    __k_assert((*pool), return FALSE);
    const int state = (*pool)->state;
    if (state == NETW_ACCEPT_POOL_RUNNING || state == NETW_ACCEPT_POOL_STOPPING) {
        k_log(LOG_WARNING, "netw_accept_pool_destroy: pool still active, stopping and waiting");
        // Stopping here first spares the warning that wait logs for a running pool.
        if (state == NETW_ACCEPT_POOL_RUNNING) netw_accept_pool_stop(*pool);
        netw_accept_pool_wait(*pool, 0);
    }
    // Safe to destroy only after the join, since each thread takes this lock once more as it ends.
    pthread_mutex_destroy(&(*pool)->stats_lock);
    free((*pool)->accept_threads);
    free(*pool);
    *pool = NULL;
    return TRUE;
}

void *netw_accept_pool_thread_func(void *arg) {
    NETW_ACCEPT_POOL *pool = static_cast<NETW_ACCEPT_POOL *>(arg);
    __k_assert(pool, return NULL);
    __k_assert(pool->server, return NULL);
    __k_assert(pool->callback, return NULL);
    {
        Stats s(pool);
        pool->nb_active_threads++;
    }
    while (pool->state == NETW_ACCEPT_POOL_RUNNING) {
        int retval = 0;
        NETWORK *accepted = netw_accept_from_ex(pool->server, (size_t)-1, (size_t)-1, pool->accept_timeout, &retval);
        // The state is read again because a stop may have come during the accept. A client that
        // arrived then is closed uncounted, and a failure caused by the shutdown is not counted as
        // an error.
        if (pool->state != NETW_ACCEPT_POOL_RUNNING) {
            if (accepted) netw_close(&accepted);
            break;
        }
        if (!accepted) {
            count_failed_accept(pool, retval);
            continue;
        }
        {
            Stats s(pool);
            pool->nb_accepted++;
        }
        // Called without the lock, so the callback may read the statistics. The pool keeps no
        // reference to the record, so closing it falls to the callback's side. This thread accepts
        // nothing more until the callback returns: with 4 threads, 4 long callbacks halt
        // accepting.
        pool->callback(accepted, pool->user_data);
    }
    Stats s(pool);
    if (pool->nb_active_threads > 0) pool->nb_active_threads--;
    return NULL;
}
