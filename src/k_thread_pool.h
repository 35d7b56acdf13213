/* A fixed set of worker threads taking jobs (a function and one argument) in three modes: run now
   or queue, prepare now and start together later, run now or refuse. Also the processor counts
   that size pools. Not a work-stealing scheduler: jobs never move between workers. */
#pragma once

#include <cstddef>
#include <pthread.h>
#include <semaphore.h>

#include "k_list.h"
#include "k_log.h"

/* Job modes and flags, given to add_threaded_process. Exactly one of the three base modes. */
#define NORMAL_PROC 1        /* start on an idle worker now, else put on the waiting list */
#define SYNCED_PROC 2        /* assign to an idle worker now, start at start_threaded_pool; refused when none is idle */
#define DIRECT_PROC 4        /* start on an idle worker now; refused when none is idle */
#define NO_QUEUE 8           /* flag: refuse instead of putting a NORMAL_PROC job on the waiting list */
#define THREAD_POOL_LOCKED 1024 /* flag: the caller already holds the pool's lock (refresh_thread_pool) */

/* Worker state */
#define THREAD_POOL_IDLE 16
#define THREAD_POOL_ASSIGNED 32 /* job assigned, not started */
#define THREAD_POOL_RUNNING 64
/* Worker thread_state */
#define THREAD_POOL_RUN 128
#define THREAD_POOL_EXIT_ASKED 256
#define THREAD_POOL_EXITED 512

/* Passes destroy_threaded_pool waits for busy workers before it makes them exit. */
#define THREAD_POOL_DESTROY_PASSES 1000
/* Poll period of wait_for_threaded_pool, in microseconds. */
#define THREAD_POOL_WAIT_POLL_USEC 1000

struct THREAD_POOL;

/* One worker; owned by its pool, freed by destroy_threaded_pool. Fields after thread_pool are
   guarded by lock like the others. */
struct THREAD_POOL_NODE {
    void *(*func)(void *);     /* the job; NULL when idle */
    void *param;
    int type;                  /* mode of the current job, flags included; -1 when idle */
    int state;                 /* THREAD_POOL_IDLE, _ASSIGNED, _RUNNING */
    int thread_state;          /* THREAD_POOL_RUN, _EXIT_ASKED, _EXITED */
    pthread_t thread;
    sem_t th_start;            /* posted to start the assigned job or to wake the worker to exit */
    sem_t th_end;              /* posted when a SYNCED_PROC job ends */
    pthread_mutex_t lock;      /* guards func, param, type, state, thread_state and the two below */
    THREAD_POOL *thread_pool;
    size_t synced_owed;        /* SYNCED_PROC jobs assigned whose end wait_for_synced_threaded_pool has
                                  not collected */
    int start_posted;          /* the assigned SYNCED_PROC job was released and not yet taken */
};

/* A job waiting for a worker; owned by the waiting list. */
struct THREAD_WAITING_PROC {
    void *(*func)(void *);
    void *param;
};

/* Made by new_thread_pool, freed by destroy_threaded_pool (which NULLs the owner's pointer).
   Lock order: the pool's lock before any worker's lock. */
struct THREAD_POOL {
    THREAD_POOL_NODE **thread_list; /* max_threads workers */
    size_t max_threads;
    size_t max_waiting;             /* limit of the waiting list; 0: none */
    size_t nb_actives;              /* workers assigned or running at the last refresh */
    pthread_mutex_t lock;           /* guards waiting_list, nb_actives, discard, every scan of the workers
                                       and every step on nb_tasks */
    sem_t nb_tasks;                 /* one token while the pool is idle, none while it is busy */
    LIST *waiting_list;             /* THREAD_WAITING_PROC, first in first out */
    void (*discard)(void *);        /* gets the param of every job never run at destroy; may be NULL */
};

THREAD_POOL *new_thread_pool(size_t nb_threads, size_t nb_max_waiting); /* NULL on failure */
int add_threaded_process(THREAD_POOL *pool, void *(*func)(void *), void *param,
                         int mode);               /* TRUE; FALSE when refused (param stays the caller's) */
int start_threaded_pool(THREAD_POOL *pool);       /* releases the assigned SYNCED_PROC jobs, each once */
int wait_for_synced_threaded_pool(THREAD_POOL *pool); /* collects the end of every SYNCED_PROC job
                                                         assigned since the last call; holds no lock */
int set_thread_pool_discard(THREAD_POOL *pool, void (*discard)(void *));
int refresh_thread_pool(THREAD_POOL *pool);       /* waiting jobs onto idle workers; idle token restored */
int wait_for_threaded_pool(THREAD_POOL *pool);    /* returns once no job is assigned, running or waiting */
int destroy_threaded_pool(THREAD_POOL **pool, unsigned int delay); /* delay: microseconds between passes */
void *thread_pool_processing_function(void *node); /* the worker thread body */

int get_nb_logical_cpus(void);                    /* processors online */
int get_nb_physical_cores(void);                  /* distinct (package, core) pairs; else the logical count */
int get_nb_physical_cores_from(const char *cpu_dir); /* the same read from a sysfs cpu folder; 0 when it holds none */
