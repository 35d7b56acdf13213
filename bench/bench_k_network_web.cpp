/* The web clients against what they are built on: netw_http_decode_body of a 16 MiB gzip body
   against a bare zlib inflate loop into a buffer sized once for the whole output; a WebSocket echo
   of 1 KiB and 1 MiB messages (client masking, framing, the peer's unmasking) against the same
   bytes echoed over a bare loopback TCP connection. Both echo peers are threads of this process. */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "k_network_http.h"
#include "k_network_ws.h"

namespace {

// Measures two pairs of benchmarks, one decoding a shared gzip body and one echoing messages over
// loopback. The decode pair draws on a static text and its packed form, each built on first use,
// so both sides work on identical bytes. Each echo benchmark opens its listener first, hands it to
// a thread that accepts one connection, then connects and sends one message per iteration, waiting
// for the whole reply before sending the next. Closing the client's connection is what ends the
// peer's loop, so it comes before the join.
const std::string &plain_16mib() {
    static const std::string text = [] {
        static const char *const words[] = {"event ", "data ", "player ", "moves\n", "north ", "42 ", "gold ", "x=17 "};
        std::mt19937_64 rng(16);
        // The fixed seed gives the same text on every run, which keeps the compression ratio and
        // the timings comparable.
        std::string out;
        while (out.size() < (16u << 20)) out += words[rng() % std::size(words)];
        // The loop stops at or just past the target, so this cuts the last word to land on exactly
        // 16 MiB.
        out.resize(16u << 20);
        return out;
    }();
    return text;
}

const std::string &gzip_16mib() {
    static const std::string packed = [] {
        const std::string &p = plain_16mib();
        z_stream zs{};
        // Window bits of 31 mean the largest window (15) plus 16, which selects a gzip header and
        // trailer instead of the zlib ones.
        deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete;
        // total_out then trims the string to the real length.
        std::string out(deflateBound(&zs, p.size()), '\0');
        zs.next_in = (Bytef *)p.data();
        zs.avail_in = (uInt)p.size();
        zs.next_out = (Bytef *)out.data();
        zs.avail_out = (uInt)out.size();
        deflate(&zs, Z_FINISH);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    }();
    return packed;
}

void BM_NetwDecodeBodyGzip16MiB(benchmark::State &state) {
    std::string packed = gzip_16mib();
    // body points into the local copy of the packed bytes, so that string must outlive it and body
    // itself is not passed to free_kstr. Only the decoded result is freed, once per iteration.
    K_STR body{packed.data(), packed.size(), packed.size()};
    for (auto _ : state) {
        K_STR *out = nullptr;
        if (netw_http_decode_body(&body, "gzip", &out) != 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out);
        free_kstr(out);
    }
    // Throughput counts decoded bytes, not packed ones, as in the reference below, so the two
    // rates compare directly.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)plain_16mib().size());
}
BENCHMARK(BM_NetwDecodeBodyGzip16MiB)->Unit(benchmark::kMillisecond);

/* Reference: inflate with the output buffer allocated once at the known size. */
void BM_ZlibInflateLoopGzip16MiB(benchmark::State &state) {
    const std::string &packed = gzip_16mib();
    // The spare byte keeps avail_out above zero after the last output byte, so inflate still has
    // room while it reads the trailer and reaches Z_STREAM_END.
    std::vector<unsigned char> out(plain_16mib().size() + 1);
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, 31);
        zs.next_in = (Bytef *)packed.data();
        zs.avail_in = (uInt)packed.size();
        int r = Z_OK;
        while (r == Z_OK) {
            // total_out is the count written so far, so each pass resumes right after the previous
            // output.
            zs.next_out = out.data() + zs.total_out;
            zs.avail_out = (uInt)(out.size() - zs.total_out);
            r = inflate(&zs, Z_NO_FLUSH);
        }
        if (r != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)plain_16mib().size());
}
BENCHMARK(BM_ZlibInflateLoopGzip16MiB)->Unit(benchmark::kMillisecond);

// Port 0 lets the kernel pick a free port, which getsockname then reads back for the caller.
// Because the socket is already listening on return, a client may connect before the peer thread
// reaches accept4.
int listen_loopback(int *port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    listen(fd, 1);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// recv may return fewer bytes than asked, so this loops until n have arrived. A closed connection
// (0) or an error (-1) gives false, which is how the echo loops learn to stop.
bool read_all(int fd, void *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, (char *)buf + got, n - got, 0);
        if (r <= 0) return false;
        got += (size_t)r;
    }
    return true;
}

bool write_all(int fd, const void *buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole process.
        const ssize_t r = send(fd, (const char *)buf + done, n - done, MSG_NOSIGNAL);
        if (r <= 0) return false;
        done += (size_t)r;
    }
    return true;
}

/* A WebSocket echo peer: answers the upgrade, then sends every frame's payload back unmasked. */
void ws_echo_peer(int listener) {
    const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    // One connection is all the peer serves, so the listener goes as soon as accept4 returns, even
    // when it failed.
    close(listener);
    if (fd < 0) return;
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
    const size_t k = head.find("Sec-WebSocket-Key: ");
    // 19 is the length of "Sec-WebSocket-Key: ", so the key runs from there to the end of its
    // line.
    const std::string key = head.substr(k + 19, head.find("\r\n", k) - k - 19);
    char accept[64];
    k_ws_accept_for_key(key.c_str(), accept, sizeof accept);
    const std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                           "Connection: Upgrade\r\nSec-WebSocket-Accept: ") + accept + "\r\n\r\n";
    write_all(fd, answer.data(), answer.size());
    std::vector<unsigned char> payload, frame;
    for (;;) {
        unsigned char h[14];
        if (!read_all(fd, h, 2)) break;
        // The low seven bits hold lengths up to 125; 126 announces a 2-byte length and 127 an
        // 8-byte one, both big-endian. A 1024-byte message arrives as 126, 0x04, 0x00, giving (4
        // << 8) | 0 = 1024, while 1 MiB exceeds 65535 and needs the 8-byte form.
        uint64_t len = h[1] & 0x7f;
        if (len == 126) {
            if (!read_all(fd, h + 2, 2)) break;
            len = ((uint64_t)h[2] << 8) | h[3];
        } else if (len == 127) {
            if (!read_all(fd, h + 2, 8)) break;
            len = 0;
            for (int i = 2; i < 10; i++) len = (len << 8) | h[i];
        }
        // Masking is an XOR, so a zero mask leaves an unmasked payload as it was and the unmasking
        // step needs no special case.
        unsigned char mask[4] = {0, 0, 0, 0};
        if ((h[1] & 0x80) && !read_all(fd, mask, 4)) break;
        payload.resize(len);
        if (len && !read_all(fd, payload.data(), len)) break;
        if ((h[0] & 0x0f) == K_WS_OP_CLOSE) {
            // 0x88 is the final-fragment bit with the close opcode, and 0x00 means no mask and no
            // payload.
            const unsigned char bye[2] = {0x88, 0x00};
            write_all(fd, bye, 2);
            break;
        }
        k_ws_apply_mask(payload.data(), payload.data(), len, mask);
        frame.resize(len + K_WS_FRAME_HEADER_MAX);
        const size_t n = k_ws_build_frame(1, h[0] & 0x0f, 0, payload.data(), len, NULL, frame.data(), frame.size());
        if (!write_all(fd, frame.data(), n)) break;
    }
    close(fd);
}

void BM_WsEcho(benchmark::State &state) {
    const size_t n = (size_t)state.range(0);
    int port = 0;
    const int listener = listen_loopback(&port);
    std::thread peer(ws_echo_peer, listener);
    K_WS_CONN *conn = k_ws_connect("127.0.0.1", std::to_string(port).c_str(), "/", 0);
    if (!conn) {
        state.SkipWithError("connect failed");
        peer.join();
        return;
    }
    const int one = 1;
    // Turning off Nagle's algorithm keeps a small message from waiting for an earlier segment's
    // acknowledgement.
    setsockopt(conn->netw->link.sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string msg(n, 'w');
    for (auto _ : state) {
        K_WS_MESSAGE m;
        if (k_ws_send(conn, msg.data(), n, K_WS_OP_BINARY) != 0 || k_ws_recv(conn, &m) != 0) {
            state.SkipWithError("echo failed");
            break;
        }
        free_kstr(m.payload);
    }
    // Each message crosses the connection twice, so a 1 KiB echo counts as 2048 bytes.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n * 2);
    // The peer blocks in read_all until a close frame or the end of the connection, so joining
    // before this call would wait forever.
    k_ws_conn_free(&conn);
    peer.join();
}
// Real time is needed because the client sleeps while the peer thread works, and its own CPU time
// would leave that out.
BENCHMARK(BM_WsEcho)->Arg(1024)->Arg(1 << 20)->UseRealTime();

/* Reference: the same bytes echoed over a bare loopback TCP connection, no framing. */
void BM_BareSocketEcho(benchmark::State &state) {
    const size_t n = (size_t)state.range(0);
    int port = 0;
    const int listener = listen_loopback(&port);
    // Without framing, both sides must agree on n beforehand: the peer collects exactly n bytes
    // before it sends any back.
    std::thread peer([listener, n] {
        const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        close(listener);
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<char> buf(n);
        // The body is empty because the condition does the echo; the loop ends when the client
        // closes its socket.
        while (read_all(fd, buf.data(), n) && write_all(fd, buf.data(), n)) {
        }
        close(fd);
    });
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    connect(fd, (sockaddr *)&a, sizeof a);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string msg(n, 'w');
    std::vector<char> back(n);
    for (auto _ : state) {
        if (!write_all(fd, msg.data(), n) || !read_all(fd, back.data(), n)) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n * 2);
    close(fd);
    peer.join();
}
BENCHMARK(BM_BareSocketEcho)->Arg(1024)->Arg(1 << 20)->UseRealTime();

}  // namespace
