/* 100k empty jobs handed to a pool of four workers and one wait, against the same jobs on a
   plain mutex and condition-variable queue served by four std::threads, and against calling the
   job 100k times on one thread. What is measured is the cost of handing work over. */
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "k_thread_pool.h"

namespace {

constexpr int kJobs = 100000;
constexpr size_t kWorkers = 4;

void *empty_job(void *arg) {
    benchmark::DoNotOptimize(arg);
    return nullptr;
}

void BM_ThreadPool100kEmptyJobs(benchmark::State &state) {
    const int saved = get_log_level();
    set_log_level(LOG_QUIET);
    THREAD_POOL *pool = new_thread_pool(kWorkers, 0);
    for (auto _ : state) {
        for (int i = 0; i < kJobs; i++) add_threaded_process(pool, empty_job, nullptr, NORMAL_PROC);
        wait_for_threaded_pool(pool);
    }
    destroy_threaded_pool(&pool, 100);
    set_log_level(saved);
    state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_ThreadPool100kEmptyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The textbook queue: one lock, one condition for work, one for "all done". */
class StdQueue {
public:
    explicit StdQueue(size_t n) {
        for (size_t i = 0; i < n; i++) threads_.emplace_back([this] { serve(); });
    }
    ~StdQueue() {
        {
            std::lock_guard<std::mutex> hold(m_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread &t : threads_) t.join();
    }
    void push(void *(*fn)(void *), void *arg) {
        {
            std::lock_guard<std::mutex> hold(m_);
            jobs_.push_back({fn, arg});
            pending_++;
        }
        work_.notify_one();
    }
    void wait() {
        std::unique_lock<std::mutex> hold(m_);
        idle_.wait(hold, [this] { return pending_ == 0; });
    }

private:
    struct Item {
        void *(*fn)(void *);
        void *arg;
    };
    void serve() {
        std::unique_lock<std::mutex> hold(m_);
        for (;;) {
            work_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            Item item = jobs_.front();
            jobs_.pop_front();
            hold.unlock();
            item.fn(item.arg);
            hold.lock();
            if (--pending_ == 0) idle_.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable work_, idle_;
    std::deque<Item> jobs_;
    size_t pending_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

void BM_StdThreadQueue100kEmptyJobs(benchmark::State &state) {
    StdQueue queue(kWorkers);
    for (auto _ : state) {
        for (int i = 0; i < kJobs; i++) queue.push(empty_job, nullptr);
        queue.wait();
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_StdThreadQueue100kEmptyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sequential100kEmptyJobs(benchmark::State &state) {
    void *(*volatile job)(void *) = empty_job;
    for (auto _ : state)
        for (int i = 0; i < kJobs; i++) job(nullptr);
    state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_Sequential100kEmptyJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
