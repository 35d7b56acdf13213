/* Accepts per second through an accept pool of 1, 2 and 4 blocking threads (each accept makes a
   record that the callback closes) against the same number of bare threads looping on accept4 +
   close, in the same run. Each iteration connects a batch of clients on loopback and waits until
   the server side has taken them all; the clients reset their end (SO_LINGER 0) so that the run
   leaves no TIME_WAIT entries behind. */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "k_network.h"
#include "k_network_accept_pool.h"
#include "k_network_close.h"
#include "k_network_listen.h"

namespace {

constexpr int kBatch = 64;

sockaddr_in address_of(int s) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
    return addr;
}

/* Connects kBatch clients, waits until `taken` has grown by as many, then resets them. */
bool run_batch(const sockaddr_in &addr, std::atomic<long> &taken, long &target) {
    int clients[kBatch];
    const linger reset{1, 0};
    for (int &c : clients) {
        c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        if (connect(c, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) return false;
    }
    target += kBatch;
    while (taken.load(std::memory_order_acquire) < target) std::this_thread::yield();
    for (int c : clients) close(c);
    return true;
}

void close_and_count(NETWORK *accepted, void *user_data) {
    netw_close(&accepted);
    static_cast<std::atomic<long> *>(user_data)->fetch_add(1, std::memory_order_release);
}

void BM_AcceptPool(benchmark::State &state) {
    NETWORK *listener = nullptr;
    if (!netw_make_listening(&listener, "127.0.0.1", "0", 256, 1)) {
        state.SkipWithError("listen failed");
        return;
    }
    std::atomic<long> taken{0};
    long target = 0;
    NETW_ACCEPT_POOL *pool =
        netw_accept_pool_create(listener, (size_t)state.range(0), NETW_ACCEPT_BLOCK, close_and_count, &taken);
    if (!pool || !netw_accept_pool_start(pool)) {
        state.SkipWithError("pool failed");
        return;
    }
    const sockaddr_in addr = address_of(listener->link.sock);
    for (auto _ : state)
        if (!run_batch(addr, taken, target)) {
            state.SkipWithError("connect failed");
            break;
        }
    state.SetItemsProcessed((int64_t)state.iterations() * kBatch);
    netw_accept_pool_destroy(&pool);
    netw_close(&listener);
}
BENCHMARK(BM_AcceptPool)->Arg(1)->Arg(2)->Arg(4)->ArgName("threads")->UseRealTime();

void BM_BareAcceptThreads(benchmark::State &state) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(listener, 256) != 0) {
        close(listener);
        state.SkipWithError("listen failed");
        return;
    }
    addr = address_of(listener);
    std::atomic<long> taken{0};
    long target = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < state.range(0); t++)
        threads.emplace_back([&] {
            for (;;) {
                const int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (s < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
                if (s < 0) return; /* the shutdown below */
                close(s);
                taken.fetch_add(1, std::memory_order_release);
            }
        });
    for (auto _ : state)
        if (!run_batch(addr, taken, target)) {
            state.SkipWithError("connect failed");
            break;
        }
    state.SetItemsProcessed((int64_t)state.iterations() * kBatch);
    shutdown(listener, SHUT_RDWR);
    for (std::thread &t : threads) t.join();
    close(listener);
}
BENCHMARK(BM_BareAcceptThreads)->Arg(1)->Arg(2)->Arg(4)->ArgName("threads")->UseRealTime();

}  // namespace
