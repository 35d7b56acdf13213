/*
 * Splits an index range into near-equal chunks and runs one callback on them in parallel, in two
 * ways that share the chunk arithmetic. For a team, the caller publishes the run's fields under a
 * lock and raises a generation counter; the workers copy the fields, run their chunk and count
 * themselves off in a pending counter, which the caller waits on. The one-shot form takes a thread
 * allowance from a shared count, joins what it started and gives the allowance back. Either way no
 * chunk is still running when the call returns, so user_data need only live that long.
 */
#include "k_parallel.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "k_thread_pool.h"

namespace {

/* The team whose chunk this thread is running: a team's workers for their whole life, a caller
   while it runs chunk 0. A run started from inside it would wait for itself, so it runs inline. */
thread_local K_PARALLEL_TEAM *current_team = nullptr;

// A hint that this is a spin loop; where neither instruction exists, the thread offers its time
// slice to others instead.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

/* Spins while keep_waiting() holds, at most K_PARALLEL_SPIN_PAUSES times; true when it stopped
   holding. */
template <typename Pred>
bool spin_while(Pred keep_waiting) {
    for (int i = 0; i < K_PARALLEL_SPIN_PAUSES; i++) {
        if (!keep_waiting()) return true;
        cpu_pause();
    }
    // One last look, so that a change during the final pause still counts.
    return !keep_waiting();
}

void run_chunk(K_PARALLEL_RANGE_FUNC fn, void *user_data, size_t begin, size_t total, size_t n, size_t i) {
    size_t start, end;
    k_parallel_chunk(begin, total, n, i, &start, &end);
    fn(start, end, user_data);
}

void *k_parallel_team_worker(void *arg) {
    K_PARALLEL_WORKER *worker = static_cast<K_PARALLEL_WORKER *>(arg);
    K_PARALLEL_TEAM *team = worker->team;
    current_team = team;
    size_t seen = 0;
    for (;;) {
        // The result is not needed: whether the spin saw a change or ran out, both values are
        // tested again under the lock.
        spin_while([&] {
            return team->generation.load(std::memory_order_acquire) == seen && !team->stop.load(std::memory_order_acquire);
        });
        pthread_mutex_lock(&team->lock);
        // Relaxed loads are enough here because generation and stop are changed only with the lock
        // held. The loop also absorbs spurious wakeups.
        while (team->generation.load(std::memory_order_relaxed) == seen) {
            if (team->stop.load(std::memory_order_relaxed)) {
                pthread_mutex_unlock(&team->lock);
                return nullptr;
            }
            pthread_cond_wait(&team->work_cond, &team->lock);
        }
        if (team->stop.load(std::memory_order_relaxed)) {
            pthread_mutex_unlock(&team->lock);
            return nullptr;
        }
        // Copied out under the lock so that fn runs without it; otherwise the chunks would run one
        // after another.
        void *user_data = team->user_data;
        const size_t total = team->total, begin = team->begin, nchunks = team->nchunks;
        K_PARALLEL_RANGE_FUNC fn = team->fn;
        const size_t generation = team->generation.load(std::memory_order_relaxed);
        pthread_mutex_unlock(&team->lock);

        if (worker->index < nchunks) run_chunk(fn, user_data, begin, total, nchunks, worker->index);

        /* The last one to finish wakes the caller in case it stopped spinning; taking the lock
           first means the caller is either before its check of pending or inside its wait. */
        if (team->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            pthread_mutex_lock(&team->lock);
            pthread_cond_signal(&team->done_cond);
            pthread_mutex_unlock(&team->lock);
        }
        // The generation just answered, not a fresh read: once pending reaches 0 the caller may
        // already have started the next run. Rereading could then skip that run, and its caller
        // would wait forever for this worker.
        seen = generation;
    }
}

void destroy_sync(K_PARALLEL_TEAM *team) {
    pthread_cond_destroy(&team->done_cond);
    pthread_cond_destroy(&team->work_cond);
    pthread_mutex_destroy(&team->lock);
    pthread_mutex_destroy(&team->run_lock);
}

}  // namespace

// n must not be 0. With begin 0, total 10 and n 4, q is 2 and r is 2, which gives [0,3), [3,6),
// [6,8) and [8,10): each start is moved on by the longer chunks before it, at most r of them.
void k_parallel_chunk(size_t begin, size_t total, size_t n, size_t i, size_t *start, size_t *end) {
    const size_t q = total / n, r = total % n;
    *start = begin + i * q + std::min(i, r);
    *end = *start + q + (i < r ? 1 : 0);
}

K_PARALLEL_TEAM *k_parallel_team_new(size_t nb) {
    if (nb == 0) {
        const int cpus = get_nb_logical_cpus();
        nb = cpus > 0 ? static_cast<size_t>(cpus) : 1;
    }
    const size_t size = std::min<size_t>(nb, K_PARALLEL_TEAM_MAX);

    K_PARALLEL_TEAM *team = NULL;
    K_ALLOC(team, K_PARALLEL_TEAM, 1);
    if (!team) {
        k_log(LOG_ERR, "could not allocate a parallel team");
        return NULL;
    }
    // The allocation runs no constructors, so the atomics are constructed in place before any
    // thread can touch them.
    new (&team->generation) std::atomic<size_t>(0);
    new (&team->pending) std::atomic<size_t>(0);
    new (&team->stop) std::atomic<int>(0);
    team->size = size;
    if (size > 1) {
        K_ALLOC(team->workers, K_PARALLEL_WORKER, size - 1);
        if (!team->workers) {
            k_log(LOG_ERR, "could not allocate %zu parallel team workers", size - 1);
            free(team);
            return NULL;
        }
    }
    if (pthread_mutex_init(&team->run_lock, NULL) != 0 || pthread_mutex_init(&team->lock, NULL) != 0 ||
        pthread_cond_init(&team->work_cond, NULL) != 0 || pthread_cond_init(&team->done_cond, NULL) != 0) {
        /* Default attributes only fail for want of memory on this system; nothing half-made is
           worth unwinding one by one. */
        k_log(LOG_ERR, "could not allocate a parallel team");
        free(team->workers);
        free(team);
        return NULL;
    }
    for (size_t i = 1; i < size; i++) {
        K_PARALLEL_WORKER *worker = &team->workers[i - 1];
        // Set before the thread is created, since the worker reads both as soon as it runs.
        worker->team = team;
        worker->index = i;
        if (pthread_create(&worker->thread, NULL, k_parallel_team_worker, worker) != 0) {
            k_log(LOG_ERR, "could not start parallel team worker %zu of %zu", i, size - 1);
            // Stops and joins the workers already running; started is still unset for this one, so
            // it is not joined.
            k_parallel_team_free(&team);
            return NULL;
        }
        worker->started = 1;
    }
    return team;
}

void k_parallel_team_free(K_PARALLEL_TEAM **team) {
    if (!team || !*team) return;
    K_PARALLEL_TEAM *t = *team;
    // Setting stop under the lock keeps a worker from testing it, missing the broadcast and then
    // sleeping for good.
    pthread_mutex_lock(&t->lock);
    t->stop.store(1, std::memory_order_release);
    pthread_cond_broadcast(&t->work_cond);
    pthread_mutex_unlock(&t->lock);
    for (size_t i = 0; t->workers && i + 1 < t->size; i++) {
        if (t->workers[i].started) pthread_join(t->workers[i].thread, NULL);
    }
    // Only after the joins: a caller that saw pending reach 0 while spinning may have returned
    // while the last worker was still about to take the lock and signal.
    destroy_sync(t);
    free(t->workers);
    free(t);
    *team = NULL;
}

size_t k_parallel_team_size(const K_PARALLEL_TEAM *team) { return team ? team->size : 0; }

int k_parallel_team_for(K_PARALLEL_TEAM *team, size_t begin, size_t end, size_t grain, K_PARALLEL_RANGE_FUNC fn,
                        void *user_data) {
    if (!fn || begin >= end) return 0;
    if (!team) {
        fn(begin, end, user_data);
        return 1;
    }
    const size_t total = end - begin;
    if (grain == 0) grain = 1;
    // Rounding down keeps every chunk at grain items or more: 10 items with grain 4 make 2 chunks
    // of 5, not 3.
    const size_t n = std::min(total / grain, team->size);
    if (n <= 1 || team->size <= 1 || current_team == team) {
        fn(begin, end, user_data);
        return 1;
    }

    pthread_mutex_lock(&team->run_lock);
    pthread_mutex_lock(&team->lock);
    team->begin = begin;
    team->total = total;
    team->fn = fn;
    team->nchunks = n;
    team->user_data = user_data;
    /* Every worker answers, also those without a chunk, so that none is still reading this run's
       fields when the next run writes them. */
    team->pending.store(team->size - 1, std::memory_order_relaxed);
    team->generation.fetch_add(1, std::memory_order_release);
    pthread_cond_broadcast(&team->work_cond);
    pthread_mutex_unlock(&team->lock);

    // The caller may itself be inside another team's chunk, so the earlier mark is put back
    // afterwards, not cleared.
    K_PARALLEL_TEAM *outer = current_team;
    current_team = team;
    run_chunk(fn, user_data, begin, total, n, 0);
    current_team = outer;

    if (!spin_while([&] { return team->pending.load(std::memory_order_acquire) != 0; })) {
        pthread_mutex_lock(&team->lock);
        while (team->pending.load(std::memory_order_acquire) != 0) pthread_cond_wait(&team->done_cond, &team->lock);
        pthread_mutex_unlock(&team->lock);
    }
    pthread_mutex_unlock(&team->run_lock);
    return static_cast<int>(n);
}

/* ------------------------------------------------------------------------------------------ */
/* One-shot loops                                                                              */
/* ------------------------------------------------------------------------------------------ */

namespace {

/* Extra threads k_parallel_for may still start in this process; -1 until the first call. */
std::mutex budget_mutex;
int k_parallel_budget = -1;

// One thread's share of a one-shot loop; it lives on the caller's stack, which is sound because
// the caller joins every thread before it returns.
struct K_PARALLEL_CHUNK {
    size_t start, end;
    K_PARALLEL_RANGE_FUNC fn;
    void *user_data;
};

void *k_parallel_for_thread(void *arg) {
    const K_PARALLEL_CHUNK *chunk = static_cast<const K_PARALLEL_CHUNK *>(arg);
    chunk->fn(chunk->start, chunk->end, chunk->user_data);
    return nullptr;
}

}  // namespace

int k_parallel_for(size_t begin, size_t end, size_t grain, K_PARALLEL_RANGE_FUNC fn, void *user_data) {
    if (!fn || begin >= end) return 0;
    const size_t total = end - begin;
    if (grain == 0) grain = 1;
    const size_t c = total / grain;
    if (c <= 1) {
        fn(begin, end, user_data);
        return 1;
    }
    // At most 63 extra threads, so that with the caller's chunk the arrays below are never
    // overrun.
    size_t extra = c > K_PARALLEL_FOR_MAX_CHUNKS ? K_PARALLEL_FOR_MAX_CHUNKS - 1 : c - 1;
    {
        std::lock_guard<std::mutex> guard(budget_mutex);
        // One processor is left for the caller. With 8 processors the budget starts at 7: a first
        // call with 10 possible chunks takes all 7 and runs 8, and a call nested in it finds 0 and
        // runs inline.
        if (k_parallel_budget < 0) k_parallel_budget = std::max(get_nb_logical_cpus(), 1) - 1;
        extra = std::min(extra, static_cast<size_t>(k_parallel_budget));
        k_parallel_budget -= static_cast<int>(extra);
    }
    if (extra == 0) {
        fn(begin, end, user_data);
        return 1;
    }

    const size_t n = extra + 1;
    K_PARALLEL_CHUNK chunks[K_PARALLEL_FOR_MAX_CHUNKS];
    pthread_t threads[K_PARALLEL_FOR_MAX_CHUNKS];
    // Records which entries of threads are valid; only those may be joined.
    bool created[K_PARALLEL_FOR_MAX_CHUNKS] = {};
    for (size_t i = 0; i < n; i++) {
        chunks[i].fn = fn;
        chunks[i].user_data = user_data;
        k_parallel_chunk(begin, total, n, i, &chunks[i].start, &chunks[i].end);
    }
    for (size_t i = 1; i < n; i++)
        created[i] = pthread_create(&threads[i], NULL, k_parallel_for_thread, &chunks[i]) == 0;

    fn(chunks[0].start, chunks[0].end, user_data);
    for (size_t i = 1; i < n; i++) {
        if (created[i])
            pthread_join(threads[i], NULL);
        else
            fn(chunks[i].start, chunks[i].end, user_data);
    }

    // Given back only after the joins, so threads still running stay counted against the budget.
    std::lock_guard<std::mutex> guard(budget_mutex);
    k_parallel_budget += static_cast<int>(extra);
    return static_cast<int>(n);
}
