/* Thread pool: see k_thread_pool.h. */
#include "k_thread_pool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>

#include "k_time.h"

namespace {

/* A scoped hold on a pthread mutex. */
class MutexHold {
public:
    // The lock lasts until the end of the enclosing block, so a break, continue or early return
    // inside a guarded block gives it back too.
    explicit MutexHold(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~MutexHold() { pthread_mutex_unlock(m_); }
    // A copied hold would unlock the same mutex a second time when it is destroyed.
    MutexHold(const MutexHold &) = delete;
    MutexHold &operator=(const MutexHold &) = delete;

private:
    pthread_mutex_t *m_;
};

// A function pointer does not convert to void * by itself, and %p in the log calls needs a void *.
inline void *fn_ptr(void *(*func)(void *)) { return reinterpret_cast<void *>(func); }

// The idle mark -1 has every bit set, so -1 & SYNCED_PROC gives 2 and an idle worker would pass
// for one with a synced job; it is ruled out before the bit test.
inline bool has_synced_bit(int type) { return type != -1 && (type & SYNCED_PROC); }

// A signal handler can interrupt sem_wait with EINTR although no token was taken, so that case
// waits again. A nonzero return is thus another error, with errno still set for the caller.
int sem_wait_retry(sem_t *sem) {
    int r;
    while ((r = sem_wait(sem)) != 0 && errno == EINTR) {
    }
    return r;
}

/* Takes the idle token if it is there; the pool's lock is held. */
void take_idle_token(THREAD_POOL *pool) {
    // EAGAIN only means that the token is already out because the pool is marked busy, so it is
    // not logged as an error.
    if (sem_trywait(&pool->nb_tasks) != 0 && errno != EAGAIN)
        k_log(LOG_ERR, "sem_trywait nb_tasks error in thread_pool %p: %s", static_cast<void *>(pool), strerror(errno));
}

/* The body of refresh_thread_pool; the pool's lock is held. */
void refresh_locked(THREAD_POOL *pool) {
    // Hands out waiting jobs from the head of the list until one is refused, then recounts the
    // active workers and restores the idle token if nothing is left. An entry is unlinked only
    // after a worker has accepted it, so a refused job keeps its place in the queue.
    while (pool->waiting_list->start && pool->waiting_list->start->ptr) {
        THREAD_WAITING_PROC *proc = static_cast<THREAD_WAITING_PROC *>(pool->waiting_list->start->ptr);
        // THREAD_POOL_LOCKED is required because this thread already holds the pool's lock and
        // would block on itself. NO_QUEUE keeps a refused job from being pushed onto the list a
        // second time while its first entry is still there.
        if (add_threaded_process(pool, proc->func, proc->param, NORMAL_PROC | NO_QUEUE | THREAD_POOL_LOCKED) !=
            TRUE) {
            k_log(LOG_DEBUG, "waitlist: cannot add proc %p from waiting list of %p, all active threads are busy !",
                  fn_ptr(proc->func), static_cast<void *>(pool));
            break;
        }
        remove_list_node_f(pool->waiting_list, pool->waiting_list->start);
        k_log(LOG_DEBUG, "waitlist: adding %p,%p to %p", fn_ptr(proc->func), proc->param, static_cast<void *>(pool));
        // The record is released here, after the log line has read it; its param now belongs to
        // the worker's job.
        free(proc);
    }
    // The count is rebuilt from the workers' states instead of being adjusted per job. A synced
    // job that is assigned but not started counts as active.
    size_t actives = 0;
    for (size_t i = 0; i < pool->max_threads; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        MutexHold hold(&node->lock);
        if (node->state == THREAD_POOL_ASSIGNED || node->state == THREAD_POOL_RUNNING) actives++;
    }
    pool->nb_actives = actives;
    // Both tests are needed: a job still on the list is outstanding work even when no worker is
    // active.
    if (actives == 0 && pool->waiting_list->nb_items == 0) {
        /* Take it if present, then give it back: exactly one token. */
        take_idle_token(pool);
        // Without the take before it, each refresh of an idle pool would raise the semaphore by
        // one: 1, 2, 3 and so on. With it, a value of 0 or 1 ends as 1.
        sem_post(&pool->nb_tasks);
    }
}

/* Stops and frees one worker: asks it to exit, joins it, releases its parts. */
void stop_and_free_worker(THREAD_POOL_NODE *node) {
    // The exit request is stored before the post, under the lock the worker takes after waking, so
    // the wake-up cannot be mistaken for a job. The join must come before the destroy calls,
    // because the leaving worker still locks the node to record its exit.
    pthread_mutex_lock(&node->lock);
    node->thread_state = THREAD_POOL_EXIT_ASKED;
    sem_post(&node->th_start);
    pthread_mutex_unlock(&node->lock);
    pthread_join(node->thread, nullptr);
    pthread_mutex_destroy(&node->lock);
    sem_destroy(&node->th_start);
    sem_destroy(&node->th_end);
    free(node);
}

}  // namespace

// Builds the pool, then its workers one at a time, and returns either a complete pool or NULL with
// all earlier steps undone. The new threads block on their own th_start, so they do not touch the
// pool while it is being built.
THREAD_POOL *new_thread_pool(size_t nb_threads, size_t nb_max_waiting) {
    THREAD_POOL *pool = nullptr;
    K_ALLOC(pool, THREAD_POOL, 1);
    __k_assert(pool, return NULL);
    pool->max_threads = nb_threads;
    pool->max_waiting = nb_max_waiting;
    pool->nb_actives = 0;
    pool->discard = nullptr;
    /* At least one slot, so that a pool without workers still has a list to scan. */
    pool->thread_list = static_cast<THREAD_POOL_NODE **>(calloc(nb_threads ? nb_threads : 1, sizeof(THREAD_POOL_NODE *)));
    if (!pool->thread_list) {
        free(pool);
        return NULL;
    }
    pool->waiting_list = new_generic_list(K_LIST_NO_LIMIT);
    if (!pool->waiting_list) {
        k_log(LOG_ERR, "Unable to initialize wait list");
        free(pool->thread_list);
        free(pool);
        return NULL;
    }
    pthread_mutex_init(&pool->lock, nullptr);
    // The semaphore starts at 1 because a new pool has no work: a wait on it can return at once.
    if (sem_init(&pool->nb_tasks, 0, 1) != 0) {
        k_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> nb_tasks", strerror(errno));
        list_destroy(&pool->waiting_list);
        pthread_mutex_destroy(&pool->lock);
        free(pool->thread_list);
        free(pool);
        return NULL;
    }

    for (size_t i = 0; i < nb_threads; i++) {
        THREAD_POOL_NODE *node = nullptr;
        bool ok = false;
        // These flags record how far this worker's setup got, so that the failure path destroys
        // just the parts that were initialized.
        bool start_made = false, end_made = false, lock_made = false;
        K_ALLOC(node, THREAD_POOL_NODE, 1);
        if (node) {
            // The fields are filled before pthread_create, since the thread may start reading its
            // node before that call returns.
            node->thread_state = THREAD_POOL_RUN;
            node->thread_pool = pool;
            node->type = -1;
            node->state = THREAD_POOL_IDLE;
            node->func = nullptr;
            node->param = nullptr;
            node->synced_owed = 0;
            node->start_posted = 0;
            if (sem_init(&node->th_start, 0, 0) != 0) {
                k_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> thread_list[ %zu ] -> th_start", strerror(errno), i);
            } else {
                start_made = true;
                if (sem_init(&node->th_end, 0, 0) != 0) {
                    k_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> thread_list[ %zu] -> th_end", strerror(errno), i);
                } else {
                    end_made = true;
                    pthread_mutex_init(&node->lock, nullptr);
                    lock_made = true;
                    // pthread_create returns its error code instead of setting errno, so the value
                    // is kept for strerror.
                    const int err = pthread_create(&node->thread, nullptr, thread_pool_processing_function, node);
                    if (err != 0)
                        k_log(LOG_ERR, "pthread_create failed : %s for it %zu", strerror(err), i);
                    else
                        ok = true;
                }
            }
        }
        if (ok) {
            pool->thread_list[i] = node;
            continue;
        }
        if (node) {
            if (lock_made) pthread_mutex_destroy(&node->lock);
            if (end_made) sem_destroy(&node->th_end);
            if (start_made) sem_destroy(&node->th_start);
            free(node);
        }
        // The failed node was released just above, so only the earlier slots are left. A failure
        // at i = 2 stops and frees workers 0 and 1.
        for (size_t j = 0; j < i; j++) stop_and_free_worker(pool->thread_list[j]);
        list_destroy(&pool->waiting_list);
        sem_destroy(&pool->nb_tasks);
        pthread_mutex_destroy(&pool->lock);
        free(pool->thread_list);
        free(pool);
        return NULL;
    }
    return pool;
}

// Gives the job to the first idle worker in list order. If there is none, a plain NORMAL_PROC job
// goes on the waiting list and the other kinds are refused. The pool's lock is held from the scan
// to the token step, so no other caller can change the outcome in between.
int add_threaded_process(THREAD_POOL *pool, void *(*func)(void *), void *param, int mode) {
    if (!pool) {
        k_log(LOG_ERR, "thread_pool is not allocated, can't add processes to it !");
        return FALSE;
    }
    if (!pool->thread_list) {
        k_log(LOG_ERR, "thread_pool thread_list is not allocated, can't add processes to it !");
        return FALSE;
    }
    // The low three bits hold the base mode and the flags lie above them. NORMAL_PROC | NO_QUEUE |
    // THREAD_POOL_LOCKED is 1033, and 1033 & 7 is 1, which is accepted; NORMAL_PROC | SYNCED_PROC
    // gives 3 and is refused.
    const int base = mode & 7;
    if (base != NORMAL_PROC && base != SYNCED_PROC && base != DIRECT_PROC) {
        k_log(LOG_ERR, "invalid mode %d: exactly one of NORMAL_PROC, SYNCED_PROC, DIRECT_PROC must be set", mode);
        return FALSE;
    }
    const bool take_lock = !(mode & THREAD_POOL_LOCKED);
    if (take_lock) pthread_mutex_lock(&pool->lock);

    bool assigned = false;
    for (size_t i = 0; i < pool->max_threads && !assigned; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        MutexHold hold(&node->lock);
        // A worker asked to exit may still be marked idle, so both states are checked; a job given
        // to it would not be run.
        if (node->thread_state != THREAD_POOL_RUN || node->state != THREAD_POOL_IDLE) continue;
        node->param = param;
        node->func = func;
        node->type = mode;
        node->state = THREAD_POOL_ASSIGNED;
        node->start_posted = 0;
        /* Counted at assignment so that the synced wait knows which workers owe it an end. */
        if (mode & SYNCED_PROC) node->synced_owed++;
        // The post happens while the node's lock is held, so a worker that wakes at once still
        // waits until the assignment is complete. A synced job gets no post here and stays
        // assigned until start_threaded_pool releases it.
        if (mode & (NORMAL_PROC | DIRECT_PROC)) sem_post(&node->th_start);
        k_log(LOG_DEBUG, "proc %p(%p) added on thread %zu", fn_ptr(func), param, i);
        assigned = true;
    }

    if (!assigned) {
        int result = TRUE;
        if (mode & NO_QUEUE) {
            // This case is tested first and logged only at debug level, because refresh_locked
            // runs into it whenever its workers are all busy.
            k_log(LOG_DEBUG,
                  "Thread pool active threads are all busy and mode is NO_QUEUE, cannot add %p(%p) to pool %p",
                  fn_ptr(func), param, static_cast<void *>(pool));
            result = FALSE;
        } else if (mode & SYNCED_PROC) {
            k_log(LOG_ERR, "Thread pool active threads are all busy, cannot add SYNCED_PROC %p(%p) to pool %p",
                  fn_ptr(func), param, static_cast<void *>(pool));
            result = FALSE;
        } else if (mode & DIRECT_PROC) {
            k_log(LOG_ERR, "Thread pool active threads are all busy, cannot add DIRECT_PROC %p(%p) to pool %p",
                  fn_ptr(func), param, static_cast<void *>(pool));
            result = FALSE;
        } else if (pool->max_waiting > 0 && pool->waiting_list->nb_items >= pool->max_waiting) {
            // A max_waiting of 0 switches the limit off. With a limit of 2, a third job is refused
            // while two are waiting.
            k_log(LOG_ERR, "proc %p(%p) was dropped from waitlist because waitlist of thread pool %p is full",
                  fn_ptr(func), param, static_cast<void *>(pool));
            result = FALSE;
        } else {
            // The record holds no mode: only NORMAL_PROC jobs without NO_QUEUE get this far, and
            // refresh_locked supplies the mode again when it hands them out.
            THREAD_WAITING_PROC *proc = nullptr;
            K_ALLOC(proc, THREAD_WAITING_PROC, 1);
            if (!proc) {
                k_log(LOG_ERR, "Failed to allocate THREAD_WAITING_PROC");
                result = FALSE;
            } else {
                proc->func = func;
                proc->param = param;
                if (list_push(pool->waiting_list, proc, free) != TRUE) {
                    free(proc);
                    result = FALSE;
                } else {
                    k_log(LOG_DEBUG, "Adding %p %p to waitlist", fn_ptr(func), param);
                }
            }
        }
        if (result != TRUE) {
            // A refused job leaves before the token step, so it does not make an idle pool look
            // busy.
            if (take_lock) pthread_mutex_unlock(&pool->lock);
            return FALSE;
        }
    }

    // Queued and assigned jobs both mark the pool busy. A fast worker may already have finished
    // the job, but its refresh needs the pool's lock and so restores the token after this step,
    // not before it.
    take_idle_token(pool);
    if (take_lock) pthread_mutex_unlock(&pool->lock);
    return TRUE;
}

int start_threaded_pool(THREAD_POOL *pool) {
    if (!pool || !pool->thread_list) return FALSE;
    int result = TRUE;
    MutexHold pool_hold(&pool->lock);
    for (size_t i = 0; i < pool->max_threads; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        MutexHold hold(&node->lock);
        /* One release per assigned job: a second start before the worker wakes would otherwise
           leave a token that starts the next synced job as soon as it is assigned. */
        if (!has_synced_bit(node->type) || node->state != THREAD_POOL_ASSIGNED || node->start_posted) continue;
        // If the post fails, start_posted stays 0, so a later call tries this worker again; the
        // remaining workers are still released in this call.
        if (sem_post(&node->th_start) != 0) {
            k_log(LOG_ERR, "sem_post th_start error in thread_pool %p , thread_list[ %zu ] : %s",
                  static_cast<void *>(pool), i, strerror(errno));
            result = FALSE;
            continue;
        }
        node->start_posted = 1;
    }
    return result;
}

// Goes through the workers in turn and takes one th_end token for each synced job they owe. It
// blocks until those jobs end, so start_threaded_pool must have released them, or do so from
// another thread.
int wait_for_synced_threaded_pool(THREAD_POOL *pool) {
    __k_assert(pool, return FALSE);
    __k_assert(pool->thread_list, return FALSE);
    int result = TRUE;
    for (size_t i = 0; i < pool->max_threads; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        size_t owed;
        {
            // The lock covers just the read. Holding it during the wait would deadlock, because
            // the worker needs the same lock to finish its job and post th_end.
            MutexHold hold(&node->lock);
            owed = node->synced_owed;
        }
        /* Only workers that were given a synced job owe an end; an idle one would never post. */
        size_t collected = 0;
        for (; collected < owed; collected++) {
            if (sem_wait_retry(&node->th_end) != 0) {
                k_log(LOG_ERR, "sem_wait th_end error in thread_pool %p , thread_list[ %zu ] : %s",
                      static_cast<void *>(pool), i, strerror(errno));
                result = FALSE;
                break;
            }
        }
        MutexHold hold(&node->lock);
        // Subtracting instead of clearing keeps jobs assigned during the wait. If owed was read as
        // 1 and a second job raised the field to 2, 1 remains for the next call. After a failed
        // wait, the uncollected ends stay owed as well.
        node->synced_owed -= collected;
    }
    return result;
}

// The function is called from destroy_threaded_pool, in the thread that destroys the pool and
// after the workers have been joined. NULL switches it off again.
int set_thread_pool_discard(THREAD_POOL *pool, void (*discard)(void *)) {
    __k_assert(pool, return FALSE);
    MutexHold hold(&pool->lock);
    pool->discard = discard;
    return TRUE;
}

// Takes the pool's lock itself, so a caller that already holds that lock or a worker's lock must
// not use it.
int refresh_thread_pool(THREAD_POOL *pool) {
    __k_assert(pool && pool->waiting_list, return FALSE);
    MutexHold hold(&pool->lock);
    refresh_locked(pool);
    return TRUE;
}

// Polls: each round hands out waiting jobs, recounts, and tests the idle token. An assigned synced
// job counts as active, so this does not return until start_threaded_pool has released it and it
// has run.
int wait_for_threaded_pool(THREAD_POOL *pool) {
    __k_assert(pool, return FALSE);
    __k_assert(pool->thread_list, return FALSE);
    for (;;) {
        int err = 0;
        {
            /* The token is taken and given back under the lock: a refresh between the two steps
               would otherwise add a second token and let a later wait return while jobs run. */
            MutexHold hold(&pool->lock);
            refresh_locked(pool);
            if (sem_trywait(&pool->nb_tasks) == 0) {
                sem_post(&pool->nb_tasks);
                return TRUE;
            }
            // errno is copied before the lock is released, so that later calls cannot change it.
            err = errno;
        }
        if (err != EAGAIN && err != EINTR) {
            k_log(LOG_ERR, "sem_trywait nb_tasks error in thread_pool %p: %s", static_cast<void *>(pool), strerror(err));
            return FALSE;
        }
        // The sleep is outside the lock, because finishing workers need the pool's lock to refresh
        // it.
        sleep_usec(THREAD_POOL_WAIT_POLL_USEC);
    }
}

// Lets the pool drain for a limited number of passes, makes the remaining workers exit, joins them
// all, and only then reports and frees what is left. With a delay of 1000 microseconds, the 999
// sleeps between passes give busy jobs about one second. The joins have no time limit, so a long
// job can hold this call longer. No other thread may use the pool meanwhile.
int destroy_threaded_pool(THREAD_POOL **pool, unsigned int delay) {
    __k_assert(pool && (*pool), return FALSE);
    THREAD_POOL *tp = *pool;
    __k_assert(tp->thread_list, return FALSE);

    bool all_stopping = false;
    for (int pass = 1; pass <= THREAD_POOL_DESTROY_PASSES; pass++) {
        bool waiting_empty;
        all_stopping = true;
        {
            MutexHold pool_hold(&tp->lock);
            waiting_empty = tp->waiting_list->nb_items == 0;
            for (size_t i = 0; i < tp->max_threads; i++) {
                THREAD_POOL_NODE *node = tp->thread_list[i];
                MutexHold hold(&node->lock);
                if (node->thread_state == THREAD_POOL_EXIT_ASKED || node->thread_state == THREAD_POOL_EXITED) continue;
                // An idle worker is let go only when the list is empty; otherwise it is kept to
                // take a waiting job.
                if (node->state == THREAD_POOL_IDLE && waiting_empty) {
                    node->thread_state = THREAD_POOL_EXIT_ASKED;
                    sem_post(&node->th_start);
                    continue;
                }
                all_stopping = false;
            }
        }
        // This comes after the block above because refresh_thread_pool takes the pool's lock
        // itself. It moves waiting jobs onto workers that have become idle.
        if (!waiting_empty) refresh_thread_pool(tp);
        if (all_stopping) {
            sleep_usec(delay);
            break;
        }
        if (pass < THREAD_POOL_DESTROY_PASSES) sleep_usec(delay);
    }
    if (!all_stopping) {
        MutexHold pool_hold(&tp->lock);
        for (size_t i = 0; i < tp->max_threads; i++) {
            THREAD_POOL_NODE *node = tp->thread_list[i];
            MutexHold hold(&node->lock);
            if (node->thread_state == THREAD_POOL_EXIT_ASKED || node->thread_state == THREAD_POOL_EXITED) continue;
            // From here the worker gets no new job, since add_threaded_process skips any worker
            // whose thread_state is not THREAD_POOL_RUN. Jobs still on the list stay there for the
            // discard step.
            node->thread_state = THREAD_POOL_EXIT_ASKED;
            sem_post(&node->th_start);
        }
    }

    /* A running job finishes first; a worker holding an unstarted job leaves without running it. */
    for (size_t i = 0; i < tp->max_threads; i++) pthread_join(tp->thread_list[i]->thread, nullptr);

    // The threads have been joined, so the states are final and can be read without locks. A
    // worker that left with a job still in hand kept THREAD_POOL_ASSIGNED.
    size_t held = 0;
    for (size_t i = 0; i < tp->max_threads; i++)
        if (tp->thread_list[i]->state == THREAD_POOL_ASSIGNED) held++;
    if (held) {
        k_log(LOG_ERR, "thread pool %p destroyed with %zu assigned job(s) never started%s", static_cast<void *>(tp),
              held, tp->discard ? ", handed to its discard function" : ", their params not released");
        /* The worker's parameter would otherwise be lost with its node. */
        if (tp->discard)
            for (size_t i = 0; i < tp->max_threads; i++)
                if (tp->thread_list[i]->state == THREAD_POOL_ASSIGNED) tp->discard(tp->thread_list[i]->param);
    }
    // The nodes are freed only now because the discard loop reads each held param from them.
    for (size_t i = 0; i < tp->max_threads; i++) {
        THREAD_POOL_NODE *node = tp->thread_list[i];
        pthread_mutex_destroy(&node->lock);
        sem_destroy(&node->th_start);
        sem_destroy(&node->th_end);
        free(node);
    }
    free(tp->thread_list);
    tp->thread_list = nullptr;

    // Queued jobs are handled like the held ones: discard gets the param, not the waiting record.
    // It must run before list_destroy, which ends the list it walks.
    const size_t queued = tp->waiting_list->nb_items;
    if (queued) {
        k_log(LOG_ERR, "thread pool %p destroyed with %zu queued job(s) never run%s", static_cast<void *>(tp), queued,
              tp->discard ? ", handed to its discard function" : ", their params not released");
        if (tp->discard)
            list_foreach(node, tp->waiting_list) tp->discard(static_cast<THREAD_WAITING_PROC *>(node->ptr)->param);
    }
    list_destroy(&tp->waiting_list);
    sem_destroy(&tp->nb_tasks);
    pthread_mutex_destroy(&tp->lock);
    free(tp);
    *pool = NULL;
    return TRUE;
}

// Sleeps on th_start, takes the assigned job under the node's lock, runs it without the lock,
// marks itself idle and refreshes the pool, then starts over. It leaves the loop on an exit
// request or when the semaphore wait fails.
void *thread_pool_processing_function(void *arg) {
    THREAD_POOL_NODE *node = static_cast<THREAD_POOL_NODE *>(arg);
    if (!node) {
        k_log(LOG_ERR, "Thread fatal error, no valid payload found, exiting thread function !");
        return NULL;
    }
    /* pthread_self, not node->thread: the creator may still be storing the handle. */
    const unsigned long long self = static_cast<unsigned long long>(pthread_self());
    k_log(LOG_DEBUG, "Thread %llu started", self);
    for (;;) {
        k_log(LOG_DEBUG, "Thread pool processing func waiting");
        if (sem_wait_retry(&node->th_start) != 0) break;
        void *(*func)(void *) = nullptr;
        void *param = nullptr;
        {
            MutexHold hold(&node->lock);
            // The exit request is checked before the job, and the state is left alone, so
            // destroy_threaded_pool can still find an unstarted job and its param in the node.
            if (node->thread_state == THREAD_POOL_EXIT_ASKED) break;
            // A wake-up without an assigned job is ignored, and the worker goes back to waiting.
            if (node->thread_state != THREAD_POOL_RUN || node->state != THREAD_POOL_ASSIGNED) continue;
            // The job is copied out so that it runs without the lock; otherwise a long job would
            // block every scan of the workers, and with it the whole pool.
            func = node->func;
            param = node->param;
            node->state = THREAD_POOL_RUNNING;
            node->start_posted = 0;
        }
        k_log(LOG_DEBUG, "Thread pool running proc %p", fn_ptr(func));
        if (func) func(param);
        k_log(LOG_DEBUG, "Thread pool end proc %p", fn_ptr(func));
        {
            MutexHold hold(&node->lock);
            // The type must be read before it is reset to -1, since it decides whether an end is
            // owed.
            const int type = node->type;
            node->func = nullptr;
            node->param = nullptr;
            node->type = -1;
            node->state = THREAD_POOL_IDLE;
            // The post follows the change to idle under the same lock.
            // wait_for_synced_threaded_pool takes that lock after collecting, so when it returns
            // this worker can already accept the next synced job.
            if (has_synced_bit(type)) sem_post(&node->th_end);
        }
        // Called with the node's lock released, because the pool's lock must be taken first. The
        // refresh may assign a waiting job to this same worker; its th_start is then already
        // posted and the next turn of the loop takes it.
        refresh_thread_pool(node->thread_pool);
    }
    k_log(LOG_DEBUG, "Thread %llu exiting...", self);
    {
        MutexHold hold(&node->lock);
        node->thread_state = THREAD_POOL_EXITED;
    }
    k_log(LOG_DEBUG, "Thread %llu exited", self);
    return NULL;
}

/* ------------------------------------------------------------------------------------------ */
/* Processor counts                                                                            */
/* ------------------------------------------------------------------------------------------ */

int get_nb_logical_cpus(void) {
    // sysconf returns -1 on failure, so the result is never below 1 and can be used as a pool
    // size.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

// Returns false when the file cannot be opened or does not start with a number; *out then keeps
// its old value.
bool read_long(const std::string &path, long *out) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return false;
    const bool ok = fscanf(f, "%ld", out) == 1;
    fclose(f);
    return ok;
}

}  // namespace

/* Stands in for the Windows processor topology query: sysfs gives each logical processor its
   package and core number, and a physical core is one distinct pair. */
int get_nb_physical_cores_from(const char *cpu_dir) {
    __k_assert(cpu_dir, return 0);
    DIR *dir = opendir(cpu_dir);
    if (!dir) return 0;
    // The set merges logical processors that share a core: the pairs (0,0), (0,0), (0,1), (0,1)
    // from four processors count as 2 cores. The package is part of the key because core numbers
    // can repeat from one package to another.
    std::set<std::pair<long, long>> cores;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        // Accepts "cpu" followed by digits alone. For "cpu12" the digit run is 2 of 2 characters,
        // so it passes; for "cpufreq" it is 0 of 4, and plain "cpu" has nothing after the prefix.
        if (strncmp(name, "cpu", 3) != 0 || !name[3] || strspn(name + 3, "0123456789") != strlen(name + 3)) continue;
        const std::string topology = std::string(cpu_dir) + "/" + name + "/topology/";
        long package = 0, core = 0;
        // A processor is counted only when both numbers can be read; otherwise it is skipped, so a
        // folder without topology data gives 0.
        if (read_long(topology + "physical_package_id", &package) && read_long(topology + "core_id", &core))
            cores.emplace(package, core);
    }
    closedir(dir);
    return static_cast<int>(cores.size());
}

// A count of 0 means that sysfs gave nothing usable, and the logical count, which is at least 1,
// takes its place.
int get_nb_physical_cores(void) {
    const int n = get_nb_physical_cores_from("/sys/devices/system/cpu");
    return n > 0 ? n : get_nb_logical_cpus();
}
