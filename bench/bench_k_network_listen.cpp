/* Accepts per second on loopback: our accept (new record, address texts, socket options, then
   netw_close) against a bare accept4 / close loop in the same run. Each iteration connects one
   client socket, accepts it and closes both ends; the client resets its end (SO_LINGER 0) so
   that thousands of iterations leave no TIME_WAIT entries behind. */
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "k_network.h"
#include "k_network_close.h"
#include "k_network_listen.h"

namespace {

sockaddr_in address_of(SOCKET s) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
    return addr;
}

int connect_client(const sockaddr_in &addr) {
    const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const linger reset{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    connect(c, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr));
    return c;
}

/* wait_ms as netw_accept_from_ex takes it: 0 blocking, > 0 timed. */
void BM_NetwAccept(benchmark::State &state) {
    const int wait_ms = (int)state.range(0);
    NETWORK *listener = nullptr;
    if (!netw_make_listening(&listener, "127.0.0.1", "0", 128, 1)) {
        state.SkipWithError("listen failed");
        return;
    }
    const sockaddr_in addr = address_of(listener->link.sock);
    for (auto _ : state) {
        const int c = connect_client(addr);
        NETWORK *peer = netw_accept_from_ex(listener, 0, 0, wait_ms, nullptr);
        if (!peer) {
            close(c);
            state.SkipWithError("accept failed");
            break;
        }
        close(c);
        netw_close(&peer);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    netw_close(&listener);
}
BENCHMARK(BM_NetwAccept)->Arg(0)->Arg(1000)->ArgName("wait_ms");

void BM_BareAcceptLoop(benchmark::State &state) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(listener, 128) != 0) {
        close(listener);
        state.SkipWithError("listen failed");
        return;
    }
    addr = address_of(listener);
    for (auto _ : state) {
        const int c = connect_client(addr);
        sockaddr_storage peer;
        socklen_t len = sizeof(peer);
        const int s = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        close(c);
        close(s);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    close(listener);
}
BENCHMARK(BM_BareAcceptLoop);

}  // namespace
