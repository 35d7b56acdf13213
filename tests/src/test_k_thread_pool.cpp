/*
 * Exercises a pool of pthread workers through its C functions: adding jobs in three modes,
 * queueing, refusing, starting, waiting and destroying, plus the processor counts. The tests
 * control timing without sleeping: jobs block on a Gate and report to a Counter, so a test knows
 * that a worker is held before it looks at the pool. The usual path is to add jobs, wait until
 * they hold their workers, check the pool's state, open the gate, wait for the pool and destroy
 * it. Job arguments mostly live on the test's stack, so the pool must be finished with them before
 * they leave scope. g_count, g_order and g_discarded are shared by the tests that use them, so
 * each must start out empty.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "k_test_support.h"
#include "k_thread_pool.h"

namespace {

/* Opens once; every wait before that blocks. */
class Gate {
public:
    // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
    // notification before it sleeps.
    void open() {
        std::lock_guard<std::mutex> hold(m_);
        open_ = true;
        cv_.notify_all();
    }
    // The predicate makes a wait after open() return at once and sends a spurious wake-up back to
    // sleep.
    void wait() {
        std::unique_lock<std::mutex> hold(m_);
        cv_.wait(hold, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

/* Counts arrivals; wait_for(n) blocks until n have arrived. */
class Counter {
public:
    void arrive() {
        std::lock_guard<std::mutex> hold(m_);
        n_++;
        // Wakes every waiter, since each may be waiting for a different number.
        cv_.notify_all();
    }
    void wait_for(int n) {
        std::unique_lock<std::mutex> hold(m_);
        // Compares with >= because arrivals may already have passed n when the wait begins; n_
        // never goes down.
        cv_.wait(hold, [&] { return n_ >= n; });
    }
    int value() {
        std::lock_guard<std::mutex> hold(m_);
        return n_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_ = 0;
};

/* A job's argument: it tells `started`, waits for `gate` when given, then tells `ended`. */
struct Job {
    Counter *started = nullptr;
    Gate *gate = nullptr;
    Counter *ended = nullptr;
    // Atomic because a worker writes these two while the test thread reads them.
    std::atomic<int> runs{0};
    std::atomic<bool> done{false};
};

// The order of steps matters. `started` is told before the gate, so a test knows that the worker
// is held while the gate is closed. `done` is set before `ended` is told, so a thread woken by
// `ended` finds it true.
void *run_job(void *arg) {
    Job *job = static_cast<Job *>(arg);
    job->runs++;
    if (job->started) job->started->arrive();
    if (job->gate) job->gate->wait();
    job->done = true;
    if (job->ended) job->ended->arrive();
    return nullptr;
}

/* N jobs that hold their workers until the gate opens: the way these tests make a pool busy. */
template <size_t N>
struct HeldJobs {
    Gate gate;
    Counter started;
    Job jobs[N];
    // The jobs point at this object's own gate and counter, so it must outlive every run of them.
    HeldJobs() {
        for (Job &j : jobs) {
            j.gate = &gate;
            j.started = &started;
        }
    }
    /* Adds every job in mode, then waits until each one runs on a worker. */
    ::testing::AssertionResult add_and_wait(THREAD_POOL *pool, int mode) {
        for (Job &j : jobs) {
            // A refusal returns before the wait below, which would otherwise block for ever on a
            // job that never arrives.
            if (add_threaded_process(pool, run_job, &j, mode) != TRUE)
                return ::testing::AssertionFailure() << "add_threaded_process refused a held job";
        }
        // Being accepted does not mean that a job has begun, so this waits for the arrivals.
        // SYNCED_PROC would hang here, because nothing in this method calls start_threaded_pool.
        started.wait_for(static_cast<int>(N));
        return ::testing::AssertionSuccess();
    }
};

std::atomic<int> g_count{0};
void *count_job(void *) {
    g_count++;
    return nullptr;
}

/* Appends its id to a shared order record. */
std::mutex g_order_lock;
std::vector<int> g_order;
// The lock guards the vector when several workers append. The record equals the start order only
// with a single worker, since two workers could reach the lock in either order.
void *order_job(void *arg) {
    std::lock_guard<std::mutex> hold(g_order_lock);
    g_order.push_back(*static_cast<int *>(arg));
    return nullptr;
}

// Has no lock, so it relies on the discard calls not overlapping and on being read only after the
// pool is destroyed.
std::vector<void *> g_discarded;
void record_discard(void *param) { g_discarded.push_back(param); }

// Reads under the node's lock because the worker may be changing its state. The answer can be out
// of date on return, so the tests compare it only when the worker has no reason to move.
int worker_state(THREAD_POOL *pool, size_t i) {
    THREAD_POOL_NODE *node = pool->thread_list[i];
    pthread_mutex_lock(&node->lock);
    const int state = node->state;
    pthread_mutex_unlock(&node->lock);
    return state;
}

int start_tokens(THREAD_POOL *pool, size_t i) {
    // Starts at -1, so a failed sem_getvalue cannot pass for a count of 0 tokens.
    int value = -1;
    sem_getvalue(&pool->thread_list[i]->th_start, &value);
    return value;
}

/* ------------------------------------------------------------------------------------------ */

TEST(ThreadPool, NewPoolHasIdleWorkersAndWaitsAtOnce) {
    THREAD_POOL *pool = new_thread_pool(3, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->max_threads, 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(worker_state(pool, i), THREAD_POOL_IDLE);
        EXPECT_EQ(pool->thread_list[i]->type, -1);
    }
    EXPECT_EQ(wait_for_threaded_pool(pool), TRUE) << "a pool that never had a job is idle";
    EXPECT_EQ(wait_for_synced_threaded_pool(pool), TRUE);
    // Destroy takes the pointer's address and sets it to null, which the next check confirms.
    EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
    EXPECT_EQ(pool, nullptr);

    // A pool without workers is valid: both waits must return instead of waiting for a worker that
    // does not exist.
    THREAD_POOL *empty = new_thread_pool(0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(wait_for_synced_threaded_pool(empty), TRUE) << "no workers: nothing to collect";
    EXPECT_EQ(wait_for_threaded_pool(empty), TRUE);
    EXPECT_EQ(destroy_threaded_pool(&empty, 10), TRUE);
}

TEST(ThreadPool, NormalJobsAllRunAndTheWaitSeesThemDone) {
    THREAD_POOL *pool = new_thread_pool(4, 0);
    ASSERT_NE(pool, nullptr);
    /* Rounds of a few jobs each: the wait must never return while one of them still runs. Single
       jobs matter most: a second idle token left by a wait racing a worker's refresh would let
       the next wait return at once. */
    int total = 0;
    for (int round = 1; round <= 2000; round++) {
        // Every fourth round adds 8 jobs, twice the number of workers, and the others add one.
        // That makes 500 * 8 + 1500 * 1 = 5500 jobs over the 2000 rounds.
        const int jobs = round % 4 ? 1 : 8;
        for (int j = 0; j < jobs; j++) ASSERT_EQ(add_threaded_process(pool, count_job, nullptr, NORMAL_PROC), TRUE);
        total += jobs;
        ASSERT_EQ(wait_for_threaded_pool(pool), TRUE);
        // Read straight after the wait: a job still running would leave the count below total.
        ASSERT_EQ(g_count.load(), total) << "round " << round;
    }
    EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
    // Back to zero so that a repeated run in the same process starts its totals afresh.
    g_count = 0;
}

TEST(ThreadPool, InvalidModesAreRefused) {
    THREAD_POOL *pool = new_thread_pool(1, 0);
    ASSERT_NE(pool, nullptr);
    Job job;
    ktest::LogCapture log(LOG_ERR);
    // 0 selects no mode, 3, 5, 6 and 7 each have at least two bits set, and the last two constants
    // are none of the three modes the message names.
    for (int mode : {0, 3, 5, 6, 7, NO_QUEUE, THREAD_POOL_LOCKED}) {
        // Emptied on each pass, so a message from an earlier mode cannot satisfy this one's check.
        log.clear();
        EXPECT_EQ(add_threaded_process(pool, run_job, &job, mode), FALSE) << "mode " << mode;
        EXPECT_TRUE(log.contains("invalid mode " + std::to_string(mode) +
                                 ": exactly one of NORMAL_PROC, SYNCED_PROC, DIRECT_PROC must be set"))
            << log.text();
    }
    EXPECT_EQ(add_threaded_process(nullptr, run_job, &job, NORMAL_PROC), FALSE);
    EXPECT_TRUE(log.contains("thread_pool is not allocated, can't add processes to it !"));
    // The refused adds must leave nothing for the pool to wait for.
    EXPECT_EQ(wait_for_threaded_pool(pool), TRUE);
    EXPECT_EQ(job.runs.load(), 0);
    EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
}

TEST(ThreadPool, BusyPoolRefusesWhatCannotWaitAndQueuesUpToTheLimit) {
    // Two workers and a waiting list limited to two jobs. A limit of 0 sets no such bound: other
    // tests queue up to ten jobs behind one worker with it.
    THREAD_POOL *pool = new_thread_pool(2, 2);
    ASSERT_NE(pool, nullptr);
    HeldJobs<2> busy;
    // Both workers are held from here until the gate opens, so none of the results below depends
    // on timing.
    ASSERT_TRUE(busy.add_and_wait(pool, DIRECT_PROC));

    Job refused[3], queued[2], dropped;
    {
        ktest::LogCapture log(LOG_DEBUG);
        // These three refusals come while the waiting list is still empty, so they are due to the
        // mode and not to the limit.
        EXPECT_EQ(add_threaded_process(pool, run_job, &refused[0], NORMAL_PROC | NO_QUEUE), FALSE);
        EXPECT_TRUE(log.contains("Thread pool active threads are all busy and mode is NO_QUEUE, cannot add"));
        EXPECT_EQ(add_threaded_process(pool, run_job, &refused[1], SYNCED_PROC), FALSE);
        EXPECT_TRUE(log.contains("Thread pool active threads are all busy, cannot add SYNCED_PROC"));
        EXPECT_EQ(add_threaded_process(pool, run_job, &refused[2], DIRECT_PROC), FALSE);
        EXPECT_TRUE(log.contains("Thread pool active threads are all busy, cannot add DIRECT_PROC"));
        EXPECT_EQ(add_threaded_process(pool, run_job, &queued[0], NORMAL_PROC), TRUE);
        EXPECT_EQ(add_threaded_process(pool, run_job, &queued[1], NORMAL_PROC), TRUE);
        // Can be read without a lock, as no held worker can take a job from the list. With 2 of 2
        // places used, the next NORMAL_PROC job is dropped.
        EXPECT_EQ(pool->waiting_list->nb_items, 2u);
        EXPECT_EQ(add_threaded_process(pool, run_job, &dropped, NORMAL_PROC), FALSE);
        EXPECT_TRUE(log.contains("was dropped from waitlist because waitlist of thread pool"));
    }
    busy.gate.open();
    // The wait covers the two queued jobs as well as the two held ones, so both must be done when
    // it returns.
    ASSERT_EQ(wait_for_threaded_pool(pool), TRUE);
    EXPECT_TRUE(queued[0].done && queued[1].done);
    for (Job &r : refused) EXPECT_EQ(r.runs.load(), 0) << "a refused job is never run";
    EXPECT_EQ(dropped.runs.load(), 0);
    EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
}

TEST(ThreadPool, WaitingJobsStartInQueueOrder) {
    THREAD_POOL *pool = new_thread_pool(1, 0);
    ASSERT_NE(pool, nullptr);
    // Holding the only worker puts all ten jobs on the waiting list before the first can start,
    // and a single worker then records them in start order.
    HeldJobs<1> blocker;
    ASSERT_TRUE(blocker.add_and_wait(pool, NORMAL_PROC));
    int ids[10];
    g_order.clear();
    for (int i = 0; i < 10; i++) {
        // Each job gets the address of its own slot; the address of i would show whatever value i
        // had by the time the job ran.
        ids[i] = i;
        ASSERT_EQ(add_threaded_process(pool, order_job, &ids[i], NORMAL_PROC), TRUE);
    }
    blocker.gate.open();
    ASSERT_EQ(wait_for_threaded_pool(pool), TRUE);
    EXPECT_EQ(g_order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
}

TEST(ThreadPool, SyncedJobsStartOnlyAtStartAndNormalJobsNotTwice) {
    THREAD_POOL *pool = new_thread_pool(3, 0);
    ASSERT_NE(pool, nullptr);
    HeldJobs<1> held;
    Job &normal = held.jobs[0];
    ASSERT_TRUE(held.add_and_wait(pool, NORMAL_PROC));

    Counter synced_ended;
    Job synced[2];
    for (Job &s : synced) {
        s.ended = &synced_ended;
        ASSERT_EQ(add_threaded_process(pool, run_job, &s, SYNCED_PROC), TRUE);
    }
    // The held job is expected on worker 0, which leaves workers 1 and 2 for the synced jobs. This
    // relies on the pool filling its workers from the lowest index.
    for (size_t i = 1; i < 3; i++) {
        /* No start token: the worker cannot leave its wait. */
        EXPECT_EQ(worker_state(pool, i), THREAD_POOL_ASSIGNED);
        EXPECT_EQ(start_tokens(pool, i), 0);
    }
    EXPECT_EQ(synced[0].runs.load() + synced[1].runs.load(), 0);

    EXPECT_EQ(start_threaded_pool(pool), TRUE);
    // The gate is still closed, so the synced wait that follows must return while the normal job
    // is running.
    synced_ended.wait_for(2);
    EXPECT_EQ(wait_for_synced_threaded_pool(pool), TRUE);
    held.gate.open();
    ASSERT_EQ(wait_for_threaded_pool(pool), TRUE);
    // A start that also posted to the normal job's worker could make it run its job again, giving
    // 2 here.
    EXPECT_EQ(normal.runs.load(), 1) << "start_threaded_pool leaves NORMAL_PROC jobs alone";
    EXPECT_EQ(synced[0].runs.load(), 1);
    EXPECT_EQ(synced[1].runs.load(), 1);
    EXPECT_EQ(start_threaded_pool(nullptr), FALSE);
    EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
}

/* An idle worker's type (-1) has every mode bit; counting it as owing an end would block the
   wait for ever. */
TEST(ThreadPool, SyncedWaitWithFewerJobsThanWorkersReturns) {
    THREAD_POOL *pool = new_thread_pool(4, 0);
    ASSERT_NE(pool, nullptr);
    for (int round = 0; round < 50; round++) {
        // Lives for one round only. The synced wait returns after the job has ended, so the worker
        // no longer uses it when it leaves scope.
        Job job;
        ASSERT_EQ(add_threaded_process(pool, run_job, &job, SYNCED_PROC), TRUE);
        ASSERT_EQ(start_threaded_pool(pool), TRUE);
        ASSERT_EQ(wait_for_synced_threaded_pool(pool), TRUE);
        EXPECT_TRUE(job.done) << "the wait returns only after the job ended";
        ASSERT_EQ(refresh_thread_pool(pool), TRUE);
    }
    EXPECT_EQ(wait_for_synced_threaded_pool(pool), TRUE) << "nothing owed: returns at once";
    EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
}

/* A synced job's end is collected even when its worker took a normal job since; otherwise that
   end would be left over and the next synced wait would return before its job ended. */
TEST(ThreadPool, SyncedEndIsCollectedAfterTheWorkerRanAnotherMode) {
    THREAD_POOL *pool = new_thread_pool(1, 0);
    ASSERT_NE(pool, nullptr);
    for (int round = 0; round < 50; round++) {
        Counter first_ended;
        Job first;
        first.ended = &first_ended;
        ASSERT_EQ(add_threaded_process(pool, run_job, &first, SYNCED_PROC), TRUE);
        ASSERT_EQ(start_threaded_pool(pool), TRUE);
        first_ended.wait_for(1);
        // Leaves the worker idle with the synced job's end not yet collected, which is the state
        // this test needs.
        ASSERT_EQ(wait_for_threaded_pool(pool), TRUE);
        /* The synced wait comes while the worker runs a normal job. */
        HeldJobs<1> normal;
        ASSERT_TRUE(normal.add_and_wait(pool, NORMAL_PROC));
        // The normal job is still held, so this wait can return only by collecting the end that
        // `first` left behind.
        ASSERT_EQ(wait_for_synced_threaded_pool(pool), TRUE);
        normal.gate.open();
        ASSERT_EQ(wait_for_threaded_pool(pool), TRUE);

        Gate gate;
        Job second;
        second.gate = &gate;
        ASSERT_EQ(add_threaded_process(pool, run_job, &second, SYNCED_PROC), TRUE);
        ASSERT_EQ(start_threaded_pool(pool), TRUE);
        // Opens the gate from another thread because this one is about to block in the wait. A
        // leftover end would let that wait return while `second` may still be held.
        std::thread opener([&] { gate.open(); });
        ASSERT_EQ(wait_for_synced_threaded_pool(pool), TRUE);
        EXPECT_TRUE(second.done) << "round " << round << ": the wait returned before its job ended";
        // Joined before the gate leaves scope, since the thread uses it by reference.
        opener.join();
        ASSERT_EQ(wait_for_threaded_pool(pool), TRUE);
    }
    EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
}

/* A second start before the worker wakes must not leave a token for the next synced job. */
TEST(ThreadPool, TwoStartsReleaseASyncedJobOnce) {
    THREAD_POOL *pool = new_thread_pool(1, 0);
    ASSERT_NE(pool, nullptr);
    for (int round = 0; round < 100; round++) {
        Gate gate;
        Counter started;
        Job first;
        first.gate = &gate;
        first.started = &started;
        ASSERT_EQ(add_threaded_process(pool, run_job, &first, SYNCED_PROC), TRUE);
        ASSERT_EQ(start_threaded_pool(pool), TRUE);
        ASSERT_EQ(start_threaded_pool(pool), TRUE);
        /* While the job holds its worker, nothing can take a spare token. */
        started.wait_for(1);
        EXPECT_EQ(start_tokens(pool, 0), 0) << "round " << round << ": the second start posted again";
        gate.open();
        // Collects this job's end, so that the synced wait further down answers for `next` alone.
        ASSERT_EQ(wait_for_synced_threaded_pool(pool), TRUE);
        ASSERT_EQ(wait_for_threaded_pool(pool), TRUE);
        EXPECT_EQ(first.runs.load(), 1);

        Job next;
        ASSERT_EQ(add_threaded_process(pool, run_job, &next, SYNCED_PROC), TRUE);
        EXPECT_EQ(start_tokens(pool, 0), 0) << "round " << round << ": a spare start token was left";
        // Still assigned with no token: `next` has a worker but cannot run until the start below.
        EXPECT_EQ(worker_state(pool, 0), THREAD_POOL_ASSIGNED) << "round " << round;
        EXPECT_EQ(next.runs.load(), 0) << "round " << round << ": the next synced job started early";
        ASSERT_EQ(start_threaded_pool(pool), TRUE);
        ASSERT_EQ(wait_for_synced_threaded_pool(pool), TRUE);
        ASSERT_EQ(wait_for_threaded_pool(pool), TRUE);
    }
    EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
}

TEST(ThreadPoolDestroy, HandsWaitingJobsToDiscardInQueueOrder) {
    // Only the addresses matter: order_job never runs here, so the values are never read and stay
    // unset.
    int params[2];
    g_discarded.clear();
    /* Without workers the jobs stay on the waiting list until the end. */
    THREAD_POOL *pool = new_thread_pool(0, 0);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(set_thread_pool_discard(pool, record_discard), TRUE);
    ASSERT_EQ(add_threaded_process(pool, order_job, &params[0], NORMAL_PROC), TRUE);
    ASSERT_EQ(add_threaded_process(pool, order_job, &params[1], NORMAL_PROC), TRUE);
    {
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
        EXPECT_TRUE(log.contains("destroyed with 2 queued job(s) never run, handed to its discard function"))
            << log.text();
    }
    EXPECT_EQ(g_discarded, (std::vector<void *>{&params[0], &params[1]}));

    // The second pool has no discard function, so its queued job is only reported and the message
    // says that its param was not released.
    pool = new_thread_pool(0, 0);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(add_threaded_process(pool, order_job, &params[0], NORMAL_PROC), TRUE);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(destroy_threaded_pool(&pool, 10), TRUE);
    EXPECT_TRUE(log.contains("destroyed with 1 queued job(s) never run, their params not released")) << log.text();
    EXPECT_EQ(pool, nullptr);
}

/* A synced job that was never started would otherwise vanish with its worker, parameter and all. */
TEST(ThreadPoolDestroy, HandsAnUnstartedAssignedJobToDiscard) {
    g_discarded.clear();
    THREAD_POOL *pool = new_thread_pool(2, 0);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(set_thread_pool_discard(pool, record_discard), TRUE);
    Job never;
    // Assigned to a worker but never started, so it is on no waiting list and destroy has to find
    // it at the worker itself.
    ASSERT_EQ(add_threaded_process(pool, run_job, &never, SYNCED_PROC), TRUE);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(destroy_threaded_pool(&pool, 1), TRUE);
    EXPECT_EQ(never.runs.load(), 0);
    EXPECT_EQ(g_discarded, (std::vector<void *>{&never}));
    EXPECT_TRUE(log.contains("destroyed with 1 assigned job(s) never started, handed to its discard function"))
        << log.text();
}

TEST(ThreadPoolDestroy, LetsRunningAndWaitingJobsFinish) {
    g_discarded.clear();
    THREAD_POOL *pool = new_thread_pool(2, 0);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(set_thread_pool_discard(pool, record_discard), TRUE);
    HeldJobs<2> running;
    Job waiting[3];
    ASSERT_TRUE(running.add_and_wait(pool, NORMAL_PROC));
    for (Job &j : waiting) ASSERT_EQ(add_threaded_process(pool, run_job, &j, NORMAL_PROC), TRUE);
    // Opened just before destroy, which therefore meets up to two running jobs and three waiting
    // ones. All five must run exactly once and none may go to the discard function.
    running.gate.open();
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), TRUE);
    for (Job &j : running.jobs) EXPECT_EQ(j.runs.load(), 1);
    for (Job &j : waiting) EXPECT_EQ(j.runs.load(), 1);
    EXPECT_TRUE(g_discarded.empty());
    ktest::LogCapture log(LOG_DEBUG);
    // The first destroy set pool to null, so this call passes a valid address that holds a null
    // pointer, while the next passes no address at all. Both are refused.
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), FALSE) << "already destroyed";
    EXPECT_EQ(destroy_threaded_pool(nullptr, 100), FALSE);
    EXPECT_TRUE(log.contains("if( !(pool && (*pool)) ) assert")) << log.text();
}

TEST(ThreadPoolCpus, CountsLogicalProcessorsAndDistinctCores) {
    EXPECT_EQ(get_nb_logical_cpus(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    const int physical = get_nb_physical_cores();
    EXPECT_GE(physical, 1);
    EXPECT_LE(physical, get_nb_logical_cpus());

    /* Four logical processors on three cores: two hyper-threads share package 0 core 0. */
    ktest::TempDir dir;
    struct Cpu {
        const char *name;
        const char *package;
        const char *core;
    };
    // The distinct package and core pairs are (0,0), (0,1) and (1,0), which gives 3. Counting core
    // ids alone would give 2, because cpu3 repeats core 0 in another package.
    const Cpu cpus[] = {{"cpu0", "0", "0"}, {"cpu1", "0", "0"}, {"cpu2", "0", "1"}, {"cpu3", "1", "0"}};
    for (const Cpu &cpu : cpus) {
        const std::string topology = dir.file(cpu.name) + "/topology";
        ASSERT_EQ(ktest::run_command("mkdir -p '" + topology + "'"), 0);
        ktest::write_file(topology + "/physical_package_id", std::string(cpu.package) + "\n");
        ktest::write_file(topology + "/core_id", std::string(cpu.core) + "\n");
    }
    /* Folders that are not processors are passed over. */
    ASSERT_EQ(ktest::run_command("mkdir -p '" + dir.file("cpufreq") + "/topology' '" + dir.file("cpu9") + "'"), 0);
    // cpufreq gets a complete topology with a pair of its own, so only its name can exclude it;
    // counting it would give 4. cpu9 is named like a processor but has no topology to read.
    ktest::write_file(dir.file("cpufreq") + "/topology/core_id", "7\n");
    ktest::write_file(dir.file("cpufreq") + "/topology/physical_package_id", "7\n");
    EXPECT_EQ(get_nb_physical_cores_from(dir.path().c_str()), 3);
    // A folder that cannot be opened gives 0, not an error value.
    EXPECT_EQ(get_nb_physical_cores_from(dir.file("missing").c_str()), 0);
}

}  // namespace
