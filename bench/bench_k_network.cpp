/* Messages per second and round-trip time on loopback through two connections with their send
   and receive threads, for 64 B, 1 KiB and 64 KiB payloads with compression off, zlib and LZ4,
   against a raw TCP loop in the same run (one send of header and payload, recv with
   MSG_WAITALL). The applications on both sides poll their receive queues without sleeping, so
   the figures show the threads and queues, not a polling interval. */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "k_network.h"

namespace {

/* Messages queued per throughput iteration. */
constexpr int kBurst = 64;

/* A game-like payload: text with numbers, compressible the way real messages are. */
std::string payload_of(size_t size) {
    std::string out;
    // A fixed seed makes the payload of a given size the same in every benchmark, engine and raw
    // alike. The unsigned arithmetic in the loop wraps by definition, so overflow is harmless.
    unsigned x = 12345;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += "entity " + std::to_string((x >> 8) % 5000) + " at " + std::to_string((x >> 4) % 1024) + "," +
               std::to_string(x % 1024) + " hp " + std::to_string((x >> 12) % 100) + "; ";
    }
    // The loop stops at or past the size, so the last record is usually cut short to hit it
    // exactly.
    out.resize(size);
    return out;
}

// Two connected loopback sockets, made in one thread: a is the connecting end, b the accepted one.
struct TcpPair {
    int a = -1, b = -1;
    TcpPair() {
        int lst = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        bind(lst, (sockaddr *)&addr, sizeof(addr));
        listen(lst, 1);
        // The port was left at 0, so bind picked a free one; it is read back into addr for the
        // connect below.
        getsockname(lst, (sockaddr *)&addr, &len);
        a = socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes the handshake through the listen backlog, so connect returns before
        // accept is called and no second thread is needed.
        connect(a, (sockaddr *)&addr, sizeof(addr));
        b = accept(lst, nullptr, nullptr);
        close(lst);
        // Without TCP_NODELAY small writes could wait for an acknowledgement of earlier data, and
        // the 64-byte figures would show that delay.
        const int one = 1;
        setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    ~TcpPair() {
        close(a);
        close(b);
    }
};

// Wraps a socket that is already connected: it is put straight into the record, and state,
// compression and options are set before the engine's threads start.
NETWORK *engine_on(int fd, int compression) {
    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    n->link.sock = fd;
    netw_set(n, NETW_CLIENT | NETW_RUN | NETW_THR_ENGINE_STOPPED);
    netw_set_compression_mode(n, (unsigned)compression);
    netw_setsockopt(n, NETW_OPT_THR_STOP_WAIT, 100);
    netw_start_thr_engine(n);
    return n;
}

void stop_engine(NETWORK *n) {
    netw_stop_thr_engine(n);
    netw_free_record(&n);
}

// The queue is looked at before the state, so a message found there is returned even if the
// connection has just left NETW_RUN. Gives nullptr once there is neither; the caller frees the
// message otherwise.
K_STR *spin_get(NETWORK *n) {
    for (;;) {
        K_STR *m = netw_get_msg(n);
        if (m) return m;
        if (n->state.load() != NETW_RUN) return nullptr;
        sched_yield();
    }
}

// Each send needs a fresh copy, since the senders here never free what they pass to netw_add_msg.
// The spare byte is not counted in written, so the echo's length can be compared with the
// payload's.
K_STR *copy_of(const std::string &s) {
    K_STR *k = new_kstr(s.size() + 1);
    memcpy(k->data, s.data(), s.size());
    k->written = s.size();
    return k;
}

/* The far side: echoes every payload back, or only counts them. */
struct Far {
    NETWORK *n;
    bool echo;
    std::atomic<bool> stop{false};
    std::atomic<long> received{0};
    std::thread thr;
    Far(NETWORK *netw, bool do_echo) : n(netw), echo(do_echo) {
        // Started in the constructor's body, when the flags and the counter the thread reads are
        // already initialised.
        thr = std::thread([this] {
            while (!stop.load(std::memory_order_relaxed)) {
                K_STR *m = netw_get_msg(n);
                if (!m) {
                    sched_yield();
                    continue;
                }
                // The release pairs with the acquire load in BM_NetwThroughput's wait.
                received.fetch_add(1, std::memory_order_release);
                if (echo)
                    netw_add_msg(n, m);
                else
                    free_kstr(m);
            }
        });
    }
    ~Far() {
        // The thread leaves its loop at the next check of stop, and the join ensures that it no
        // longer touches n afterwards.
        stop = true;
        thr.join();
    }
};

void BM_NetwRoundTrip(benchmark::State &state) {
    const std::string payload = payload_of((size_t)state.range(0));
    TcpPair pair;
    NETWORK *near = engine_on(pair.a, (int)state.range(1));
    NETWORK *far_n = engine_on(pair.b, (int)state.range(1));
    {
        // Far lives in a scope of its own so that its thread is joined before stop_engine frees
        // the record it polls.
        Far far(far_n, true);
        for (auto _ : state) {
            netw_add_msg(near, copy_of(payload));
            K_STR *back = spin_get(near);
            if (!back || back->written != payload.size()) {
                state.SkipWithError("echo lost");
                if (back) free_kstr(back);
                break;
            }
            free_kstr(back);
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Doubled because the payload crosses the connection both ways: a 1024-byte payload counts as
    // 2048 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * (int64_t)payload.size() * 2);
    stop_engine(near);
    stop_engine(far_n);
}
BENCHMARK(BM_NetwRoundTrip)
    ->ArgsProduct({{64, 1024, 65536}, {NETW_COMPRESSION_NONE, NETW_COMPRESSION_ZLIB, NETW_COMPRESSION_LZ4}})
    ->ArgNames({"bytes", "compression"})
    ->UseRealTime();

// An iteration ends only when the far application has taken the whole burst off its queue, so the
// time covers delivery and not just queueing.
void BM_NetwThroughput(benchmark::State &state) {
    const std::string payload = payload_of((size_t)state.range(0));
    TcpPair pair;
    NETWORK *near = engine_on(pair.a, (int)state.range(1));
    NETWORK *far_n = engine_on(pair.b, (int)state.range(1));
    {
        Far far(far_n, false);
        long expected = 0;
        for (auto _ : state) {
            for (int i = 0; i < kBurst; i++) netw_add_msg(near, copy_of(payload));
            // The far counter is never reset, so the target accumulates too: the third iteration
            // waits for 192 messages.
            expected += kBurst;
            while (far.received.load(std::memory_order_acquire) < expected) sched_yield();
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.SetBytesProcessed(state.iterations() * kBurst * (int64_t)payload.size());
    stop_engine(near);
    stop_engine(far_n);
}
BENCHMARK(BM_NetwThroughput)
    ->ArgsProduct({{64, 1024, 65536}, {NETW_COMPRESSION_NONE, NETW_COMPRESSION_ZLIB, NETW_COMPRESSION_LZ4}})
    ->ArgNames({"bytes", "compression"})
    ->UseRealTime();

/* ---------------------------------------------------------------- the raw TCP loop */

bool raw_send(int fd, const std::string &payload, std::string &buf) {
    // An 8-byte header of two 32-bit words in network byte order; raw_recv uses only the second,
    // the payload's length.
    const uint32_t head[2] = {htonl(NETW_RUN), htonl((uint32_t)payload.size())};
    buf.resize(8 + payload.size());
    memcpy(buf.data(), head, 8);
    memcpy(buf.data() + 8, payload.data(), payload.size());
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A short send counts as failure.
    return send(fd, buf.data(), buf.size(), MSG_NOSIGNAL) == (ssize_t)buf.size();
}

bool raw_recv(int fd, std::string &buf) {
    uint32_t head[2];
    // Fewer than 8 bytes means that the stream ended or failed, which ends the reader's loop.
    if (recv(fd, head, 8, MSG_WAITALL) != 8) return false;
    buf.resize(ntohl(head[1]));
    // An empty payload succeeds without a second recv; callers check for the empty buffer and take
    // it as the end mark.
    return buf.empty() || recv(fd, buf.data(), buf.size(), MSG_WAITALL) == (ssize_t)buf.size();
}

void BM_RawTcpRoundTrip(benchmark::State &state) {
    const std::string payload = payload_of((size_t)state.range(0));
    TcpPair pair;
    // The thread uses pair by reference, so it has to be joined before the function returns.
    std::thread echo([&] {
        std::string in, out;
        while (raw_recv(pair.b, in) && !in.empty() && raw_send(pair.b, in, out)) {
        }
    });
    std::string in, out;
    for (auto _ : state) {
        if (!raw_send(pair.a, payload, out) || !raw_recv(pair.a, in)) {
            state.SkipWithError("raw echo lost");
            break;
        }
    }
    raw_send(pair.a, "", out); /* an empty payload ends the echo */
    echo.join();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (int64_t)payload.size() * 2);
}
BENCHMARK(BM_RawTcpRoundTrip)->Arg(64)->Arg(1024)->Arg(65536)->ArgName("bytes")->UseRealTime();

void BM_RawTcpThroughput(benchmark::State &state) {
    const std::string payload = payload_of((size_t)state.range(0));
    TcpPair pair;
    std::atomic<long> received{0};
    std::thread sink([&] {
        std::string in;
        while (raw_recv(pair.b, in) && !in.empty()) received.fetch_add(1, std::memory_order_release);
    });
    std::string out;
    long expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBurst; i++) raw_send(pair.a, payload, out);
        expected += kBurst;
        while (received.load(std::memory_order_acquire) < expected) sched_yield();
    }
    // The empty message ends the sink's loop; without it the join would wait on a recv that never
    // returns.
    raw_send(pair.a, "", out);
    sink.join();
    state.SetItemsProcessed(state.iterations() * kBurst);
    state.SetBytesProcessed(state.iterations() * kBurst * (int64_t)payload.size());
}
BENCHMARK(BM_RawTcpThroughput)->Arg(64)->Arg(1024)->Arg(65536)->ArgName("bytes")->UseRealTime();

}  // namespace
