/* TLS on loopback: full handshakes per second through our client calls against the same steps
   in bare OpenSSL calls; bulk throughput of our send and receive threads over TLS (sharing one
   SSL object under its lock) against one plain SSL_write loop and one plain SSL_read loop; and
   the time of our connect against a raw connect(). Each pair runs against the same server in
   the same run. Certificates are minted once at start-up. */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "k_network.h"
#include "k_network_close.h"
#include "k_network_connect.h"
#include "k_network_ssl.h"
#include "k_x509.h"

namespace {

// Null until make_material succeeds, which also makes it the mark that the work is done. The TLS
// servers below all make their sessions from this one context, so it is kept until the process
// ends.
SSL_CTX *g_server_ctx = nullptr;

/* The authority's certificate file, removed when the program ends. */
struct CaFile {
    std::string path;
    ~CaFile() {
        // The path stays empty when only the plain connect benchmarks run, and then there is no
        // file to remove.
        if (!path.empty()) unlink(path.c_str());
    }
} g_ca;
// A reference, not a copy: it is bound before main, when the path is still empty, and shows the
// name that make_material assigns later.
const std::string &g_ca_file = g_ca.path;

/* The authority in a file (our clients pin it) and a server context for 127.0.0.1. */
bool make_material() {
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count, and each TLS benchmark asks for the material; later calls end here and
    // reuse it.
    if (g_server_ctx) return true;
    K_STR *ca = nullptr, *ca_key = nullptr, *leaf = nullptr, *leaf_key = nullptr;
    // The authority comes first because the host certificate is signed with its key. The host name
    // is the address that the clients later verify.
    if (k_x509_generate_ca("Bench CA", 1, &ca, &ca_key) != 0 ||
        k_x509_mint_host_cert("127.0.0.1", ca, ca_key, 1, &leaf, &leaf_key) != 0)
        return false;
    // mkstemp replaces the X characters in place, so this must be a writable array; after the call
    // it holds the real name.
    char path[] = "/tmp/kestova-bench-ca-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, ca->data, ca->written) != (ssize_t)ca->written) return false;
    close(fd);
    // From here g_ca's destructor removes the file, and g_ca_file shows its name.
    g_ca.path = path;
    // This record never gets a socket: it serves only to have the library build a context from the
    // key and certificate.
    NETWORK *holder = netw_new((size_t)-1, (size_t)-1);
    if (!netw_set_crypto_pem(holder, leaf_key->data, leaf->data)) return false;
    g_server_ctx = holder->ctx;
    // Takes a reference of our own before the record is closed, so the context stays valid
    // whatever netw_close does with the record's.
    SSL_CTX_up_ref(g_server_ctx);
    netw_close(&holder);
    free_kstr(ca);
    free_kstr(ca_key);
    free_kstr(leaf);
    free_kstr(leaf_key);
    return true;
}

/* Every socket of these benchmarks sends small records at once, as the client program's link
   does (TCP_NODELAY): otherwise delayed acknowledgements dominate the figures. */
void set_nodelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// The port is given in host order. Port 0 makes bind choose a free one.
sockaddr_in loopback_address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
}

// Listens on a port chosen by the kernel, so runs cannot clash over a fixed number. The socket is
// already listening on return: a client may connect before anyone calls accept4, and waits in the
// backlog.
int make_listener(int *port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback_address(0);
    socklen_t len = sizeof(a);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    listen(fd, 128);
    // Overwrites the address with the bound one; until this call its port is still 0.
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

/* Accepts clients until stopped; each one gets a handshake, then the server waits for the
   client's close_notify and answers it (or, plain, just closes). */
class HandshakeServer {
public:
    explicit HandshakeServer(bool tls) : tls_(tls) {
        // The listener must exist before the thread starts, as run() polls fd_ at once. It also
        // means that the port is known as soon as the constructor returns.
        fd_ = make_listener(&port_);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: raise the flag, wait for the thread, then close the listener it polls. An
    // idle thread notices the flag within the 50 ms poll timeout, but one serving a client first
    // waits for that client to end, so clients must be closed before the server goes out of scope.
    ~HandshakeServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::string port() const { return std::to_string(port_); }
    int port_number() const { return port_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The timeout is what lets the loop look at stop_ again when no client comes; a
            // blocking accept4 would hold up the join.
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, NULL, NULL, SOCK_CLOEXEC);
            if (c < 0) continue;
            set_nodelay(c);
            if (tls_) {
                SSL *ssl = SSL_new(g_server_ctx);
                SSL_set_fd(ssl, c);
                if (SSL_accept(ssl) == 1) {
                    char buf[256];
                    size_t n;
                    // Application data is thrown away. The read fails once the client's
                    // close_notify arrives or the connection breaks, and SSL_shutdown then sends
                    // the answer that bare_handshake waits for.
                    while (SSL_read_ex(ssl, buf, sizeof(buf), &n)) {
                    }
                    SSL_shutdown(ssl);
                }
                // SSL_free leaves a descriptor given through SSL_set_fd open, hence the close(c)
                // below.
                SSL_free(ssl);
                // OpenSSL's error queue belongs to the thread, so entries left by one failed
                // client would still be there for the next.
                ERR_clear_error();
            } else {
                char b;
                // Returns 0 when the client has closed its sending side, so in plain mode the
                // client is the first to close.
                while (recv(c, &b, 1, 0) > 0) {
                }
            }
            close(c);
        }
    }
    bool tls_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_TlsHandshake_OurClient(benchmark::State &state) {
    if (!make_material()) {
        state.SkipWithError("no TLS material");
        return;
    }
    netw_init_openssl();
    HandshakeServer server(true);
    const std::string port = server.port();
    for (auto _ : state) {
        NETWORK *n = nullptr;
        // The chain stops at the first failure. The authority has to be set before the handshake,
        // which is where the server's certificate is checked.
        if (!netw_ssl_connect_client(&n, "127.0.0.1", port.c_str(), 1) || !netw_ssl_set_ca(n, g_ca_file.c_str(), NULL) ||
            !netw_setsockopt(n, NETW_SO_TCP_NODELAY, 1) || !netw_ssl_do_handshake(n, "127.0.0.1")) {
            state.SkipWithError("handshake failed");
            // The record is null if the connect itself failed, but may exist if a later step did.
            if (n) netw_close(&n);
            break;
        }
        netw_close(&n);
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time is reported because much of a handshake is spent waiting for the server thread, which
// the CPU time of this thread would leave out.
BENCHMARK(BM_TlsHandshake_OurClient)->Unit(benchmark::kMicrosecond)->UseRealTime();

/* One client connection in bare OpenSSL calls: connect, a handshake that verifies the address,
   a bidirectional shutdown; false when the handshake failed. */
bool bare_handshake(SSL_CTX *ctx, const sockaddr_in &a) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a));
    set_nodelay(fd);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    // Makes the certificate's IP address part of the verification; with SSL_VERIFY_PEER set on the
    // context, a mismatch fails SSL_connect.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    const bool ok = SSL_connect(ssl) == 1;
    // A result of 0 means that our close_notify is sent but the server's has not come yet; reading
    // until SSL_read_ex fails waits for it and completes the two-way shutdown.
    if (ok && SSL_shutdown(ssl) == 0) {
        char buf[64];
        size_t n;
        while (SSL_read_ex(ssl, buf, sizeof(buf), &n)) {
        }
    }
    SSL_free(ssl);
    shutdown(fd, SHUT_WR);
    close(fd);
    return ok;
}

void BM_TlsHandshake_BareOpenSSL(benchmark::State &state) {
    if (!make_material()) {
        state.SkipWithError("no TLS material");
        return;
    }
    HandshakeServer server(true);
    const sockaddr_in a = loopback_address(server.port_number());
    for (auto _ : state) {
        /* The same work as ours: a fresh context with the pinned authority, verification of the
           address, a bidirectional shutdown. */
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        // The system anchors are not needed to verify this server; they are loaded because our
        // client loads them for each connection too.
        SSL_CTX_set_default_verify_paths(ctx);
        SSL_CTX_load_verify_locations(ctx, g_ca_file.c_str(), NULL);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
        if (!bare_handshake(ctx, a)) state.SkipWithError("handshake failed");
        SSL_CTX_free(ctx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlsHandshake_BareOpenSSL)->Unit(benchmark::kMicrosecond)->UseRealTime();

/* The handshake alone: one client context made before the loop, which our calls cannot share
   (each connection loads the system anchors into a context of its own). */
void BM_TlsHandshake_BareOpenSSLSharedContext(benchmark::State &state) {
    if (!make_material()) {
        state.SkipWithError("no TLS material");
        return;
    }
    HandshakeServer server(true);
    const sockaddr_in a = loopback_address(server.port_number());
    // Sharing the context does not resume sessions: no session is ever set on a new SSL object, so
    // each iteration still makes a full handshake.
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, g_ca_file.c_str(), NULL);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    for (auto _ : state) {
        if (!bare_handshake(ctx, a)) state.SkipWithError("handshake failed");
    }
    SSL_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TlsHandshake_BareOpenSSLSharedContext)->Unit(benchmark::kMicrosecond)->UseRealTime();

/* ------------------------------------------------------------------ bulk throughput */

constexpr int kBurst = 64;

// Fixed seed, so each run sends the same bytes, which look random and hardly compress. The
// multiplication wraps at 32 bits, and bits 16 to 23 are taken because the low bits of such a
// generator repeat quickly. From 99 the first state is 1873839200, which gives the byte 0xB0.
std::string noise(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 99;
    for (char &c : s) c = (char)((x = x * 1103515245u + 12345u) >> 16);
    return s;
}

void BM_TlsBulk_OurThreads(benchmark::State &state) {
    if (!make_material()) {
        state.SkipWithError("no TLS material");
        return;
    }
    const size_t size = (size_t)state.range(0);
    int port = 0;
    const int lfd = make_listener(&port);
    NETWORK *server = nullptr;
    // The server side needs a thread of its own: each end of a handshake waits for the other, and
    // this thread is busy with the client's.
    std::thread accepter([&] {
        const int c = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
        server = netw_new((size_t)-1, (size_t)-1);
        server->link.sock = c;
        netw_set(server, NETW_SERVER | NETW_RUN | NETW_THR_ENGINE_STOPPED);
        int r;
        // A negative result means that the handshake needs the socket again; the loop waits for
        // the direction it asks for, at most a second, and retries.
        while ((r = netw_ssl_server_handshake_once(server, g_server_ctx)) < 0) {
            pollfd p{c, (short)(r == NETW_TRANSPORT_WANT_READ ? POLLIN : POLLOUT), 0};
            poll(&p, 1, 1000);
        }
    });
    NETWORK *client = nullptr;
    const std::string port_text = std::to_string(port);
    const bool ok = netw_ssl_connect_client(&client, "127.0.0.1", port_text.c_str(), 1) &&
                    netw_ssl_set_ca(client, g_ca_file.c_str(), NULL) && netw_ssl_do_handshake(client, "127.0.0.1");
    // The join must come before server is read, since the thread assigns it.
    accepter.join();
    close(lfd);
    if (!ok || !server) {
        state.SkipWithError("no TLS pair");
        return;
    }
    // Compression would cost time that the plain loop does not spend.
    netw_set_compression_mode(client, NETW_COMPRESSION_NONE);
    netw_setsockopt(client, NETW_SO_TCP_NODELAY, 1);
    // The engines start only after both handshakes are over, as those ran on the calling threads.
    netw_start_thr_engine(client);
    netw_start_thr_engine(server);
    const std::string payload = noise(size);
    for (auto _ : state) {
        for (int i = 0; i < kBurst; i++) {
            // A new record is filled for each message, so this allocation and copy are in the
            // figure; the plain loop reuses one frame.
            K_STR *m = new_kstr(size + 1);
            memcpy(m->data, payload.data(), size);
            m->written = size;
            netw_add_msg(client, m);
        }
        // Null means that nothing has arrived yet. Waiting for the whole burst makes the time
        // cover delivery and not just queueing, and keeps at most 64 messages in flight.
        for (int got = 0; got < kBurst;) {
            K_STR *m = netw_get_msg(server);
            if (!m) {
                std::this_thread::yield();
                continue;
            }
            got++;
            free_kstr(m);
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kBurst * (int64_t)size);
    // The two ends close at the same time, so that a close which waits for its peer finds it
    // closing as well.
    std::thread other([&] { netw_close(&server); });
    netw_close(&client);
    other.join();
}
BENCHMARK(BM_TlsBulk_OurThreads)->Arg(1024)->Arg(65536)->UseRealTime();

void BM_TlsBulk_PlainSslLoop(benchmark::State &state) {
    if (!make_material()) {
        state.SkipWithError("no TLS material");
        return;
    }
    const size_t size = (size_t)state.range(0);
    int port = 0;
    const int lfd = make_listener(&port);
    SSL *server = nullptr;
    std::thread accepter([&] {
        const int c = accept4(lfd, NULL, NULL, SOCK_CLOEXEC);
        server = SSL_new(g_server_ctx);
        SSL_set_fd(server, c);
        SSL_accept(server);
    });
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, g_ca_file.c_str(), NULL);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback_address(port);
    connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a));
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    SSL *client = SSL_new(ctx);
    SSL_set_fd(client, fd);
    const bool ok = SSL_connect(client) == 1;
    accepter.join();
    close(lfd);
    if (!ok) {
        state.SkipWithError("no TLS pair");
        return;
    }
    /* Frames as ours: an 8-byte header and the payload in one write; the reader takes the
       header, then the payload. */
    std::string frame(8, '\0');
    frame += noise(size);
    std::atomic<bool> done{false};
    // Frames announced but not yet fully read. The writer adds a burst and the reader takes one
    // off after each whole frame, so 0 means that everything has been delivered.
    std::atomic<long> to_read{0};
    std::thread reader([&] {
        std::string buf(size + 8, '\0');
        while (!done || to_read > 0) {
            if (to_read <= 0) {
                std::this_thread::yield();
                continue;
            }
            // A read returns data from one TLS record at most, and a record holds up to 16384
            // bytes. A frame of 65544 bytes thus spans five records: 8 header bytes, then payload
            // reads of 16376, three times 16384, and 8.
            size_t got = 0, n;
            while (got < 8 && SSL_read_ex(server, &buf[got], 8 - got, &n)) got += n;
            got = 0;
            while (got < size && SSL_read_ex(server, &buf[got], size - got, &n)) got += n;
            to_read--;
        }
    });
    for (auto _ : state) {
        // Announced before the first write: a burst of 64 KiB frames is about 4 MiB, more than the
        // socket buffers may hold, and SSL_write_ex would block for good with the reader still
        // idle.
        to_read += kBurst;
        for (int i = 0; i < kBurst; i++) {
            size_t n;
            SSL_write_ex(client, frame.data(), frame.size(), &n);
        }
        while (to_read > 0) std::this_thread::yield();
    }
    // Set only after the last burst has been read, so the reader finds nothing left and leaves its
    // loop.
    done = true;
    reader.join();
    state.SetBytesProcessed((int64_t)state.iterations() * kBurst * (int64_t)size);
    // The descriptor must be fetched while the SSL object exists; SSL_free does not close it.
    const int sfd = SSL_get_fd(server);
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(ctx);
    close(fd);
    close(sfd);
}
BENCHMARK(BM_TlsBulk_PlainSslLoop)->Arg(1024)->Arg(65536)->UseRealTime();

/* ------------------------------------------------------------------ connect time */

void BM_Connect_Ours(benchmark::State &state) {
    // A plain server never touches g_server_ctx, so no certificates are needed here.
    HandshakeServer server(false);
    const std::string port = server.port();
    for (auto _ : state) {
        NETWORK *n = nullptr;
        if (!netw_connect(&n, "127.0.0.1", port.c_str(), 1)) {
            state.SkipWithError("connect failed");
            break;
        }
        netw_close(&n);
    }
}
BENCHMARK(BM_Connect_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Connect_Raw(benchmark::State &state) {
    HandshakeServer server(false);
    const sockaddr_in a = loopback_address(server.port_number());
    for (auto _ : state) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // connect() returns once the kernel has set up the connection, without waiting for the
        // server thread to accept it.
        if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0) state.SkipWithError("connect failed");
        // Ends the server's recv loop, so it can go on to the next client.
        shutdown(fd, SHUT_WR);
        close(fd);
    }
}
BENCHMARK(BM_Connect_Raw)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
