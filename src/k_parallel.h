/* Running one range function on several threads at once. A range [begin, end) is cut into
   contiguous chunks and the calling thread takes the first one. A team keeps its workers between
   runs and wakes them for each; k_parallel_for starts threads for one call, within a
   process-wide budget of logical processors minus one. Not a task scheduler: one function per
   run, no work stealing, no dependencies between chunks. */
#pragma once

#include <atomic>
#include <cstddef>
#include <pthread.h>

#include "k_log.h"

#define K_PARALLEL_TEAM_MAX 256        /* participants of a team, the caller included */
#define K_PARALLEL_FOR_MAX_CHUNKS 64   /* chunks (so threads) of one k_parallel_for call */
#define K_PARALLEL_SPIN_PAUSES 20000   /* processor pauses a waiting side spins before it sleeps */

/* The work of one chunk: the items [start, end). */
typedef void (*K_PARALLEL_RANGE_FUNC)(size_t start, size_t end, void *user_data);

struct K_PARALLEL_TEAM;

/* One worker thread of a team; owned by the team. */
struct K_PARALLEL_WORKER {
    K_PARALLEL_TEAM *team;
    size_t index;     /* 1 .. size - 1: the chunk this worker runs */
    pthread_t thread;
    int started;      /* 1 once the thread exists */
};

/* Made by k_parallel_team_new, freed by k_parallel_team_free (which joins the workers and NULLs
   the owner's pointer). One run at a time: run_lock is held by the caller for a whole run. */
struct K_PARALLEL_TEAM {
    size_t size;                    /* participants including the caller, 1 .. K_PARALLEL_TEAM_MAX */
    K_PARALLEL_WORKER *workers;     /* size - 1 workers; NULL when size is 1 */
    pthread_mutex_t run_lock;
    pthread_mutex_t lock;           /* guards the range fields below and the two conditions */
    pthread_cond_t work_cond;       /* broadcast when a run starts or the team stops */
    pthread_cond_t done_cond;       /* signalled by the last worker to finish a run */
    std::atomic<size_t> generation; /* one more for every run; workers spin on it */
    std::atomic<size_t> pending;    /* workers still to finish the current run; the caller spins on it */
    std::atomic<int> stop;          /* set when the team is freed */
    size_t begin, total, nchunks;   /* the current run: range start, range length, chunk count */
    K_PARALLEL_RANGE_FUNC fn;
    void *user_data;
};

/* Chunk i of n over [begin, begin + total): the first total % n chunks hold one item more. */
void k_parallel_chunk(size_t begin, size_t total, size_t n, size_t i, size_t *start, size_t *end);

K_PARALLEL_TEAM *k_parallel_team_new(size_t nb);  /* nb participants (0: the logical processor
                                                     count), at most K_PARALLEL_TEAM_MAX; NULL on failure */
void k_parallel_team_free(K_PARALLEL_TEAM **team); /* stops and joins the workers; NULL is fine */
size_t k_parallel_team_size(const K_PARALLEL_TEAM *team); /* 0 for NULL */
/* Runs fn over [begin, end) in min((end - begin) / grain, size) chunks (grain 0 counts as 1),
   chunk 0 on the caller; returns the chunk count, 1 when run whole on the caller (no team, one
   chunk, or a call from inside one of this team's chunks), 0 for a NULL fn or an empty range. */
int k_parallel_team_for(K_PARALLEL_TEAM *team, size_t begin, size_t end, size_t grain, K_PARALLEL_RANGE_FUNC fn,
                        void *user_data);

/* Runs fn over [begin, end) on the caller and up to min(63, (end - begin) / grain - 1) temporary
   threads, as many as the process-wide budget grants; the budget is shared by every call, nested
   and concurrent ones included. Returns the chunk count (1 when run inline), 0 for a NULL fn or an
   empty range. A chunk whose thread cannot be started runs on the caller. */
int k_parallel_for(size_t begin, size_t end, size_t grain, K_PARALLEL_RANGE_FUNC fn, void *user_data);
