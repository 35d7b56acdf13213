/*
 * Tests the listening, accepting and UDP calls of the k_network library over real loopback
 * sockets, checking the records they return, the codes they store, the text they log and what the
 * peer saw. A typical TCP test opens a listener on a port the system picks, reads that port back
 * from the socket, starts a peer (a raw socket, the library's own client, python3 or openssl
 * s_client), accepts it into a Netw and exchanges a few bytes. Netw closes the records when it
 * leaves scope, and tls() holds the certificates the TLS tests share. In the TCP exchanges with
 * child programs the accepted record is closed before the child's exit status and output are
 * checked. Tests that need an external program are skipped when it is not installed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "k_network.h"
#include "k_network_close.h"
#include "k_network_connect.h"
#include "k_network_listen.h"
#include "k_network_ssl.h"
#include "k_network_test_util.h"
#include "k_str.h"
#include "k_test_support.h"
#include "k_x509.h"

namespace {

using Clock = std::chrono::steady_clock;
using nettest::Child;

/* Upper bounds that only keep a broken test from hanging; no test waits them out. */
constexpr int kSafetyMs = 20000;

/* Children the tests start must not keep our sockets open: a connection we close has to look
   closed to the peer. This also puts every socket of these tests through the no-inherit path. */
struct NoInherit : ::testing::Environment {
    // googletest calls this before the first test runs, so the setting is in place before a test
    // opens a socket or starts a child.
    void SetUp() override { netw_set_no_inherit(1); }
};
// Registration happens during static initialisation, ahead of the test run. googletest takes
// ownership of the object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment *const g_no_inherit = ::testing::AddGlobalTestEnvironment(new NoInherit);

// Owns one NETWORK record and closes it at the end of the scope, also when an ASSERT returns
// early. The member n is public because the library's set-up calls fill it through its address, as
// in &l.n; it must be null at that point, since those calls refuse a pointer already in use.
// Copying is deleted so that two owners can't close the same record.
struct Netw {
    NETWORK *n = nullptr;
    Netw() = default;
    Netw(const Netw &) = delete;
    Netw &operator=(const Netw &) = delete;
    ~Netw() { reset(); }
    // Tests call this to close a record at a chosen moment, and the destructor calls it again
    // later. That second call does nothing only because netw_close gets the address of n and can
    // leave it null.
    void reset() { if (n) netw_close(&n); }
    NETWORK *operator->() const { return n; }
    // Lets a Netw be passed straight to the library calls. It only lends the pointer: ownership
    // stays here, so the callee's result must not be closed by hand as well.
    operator NETWORK *() const { return n; }
};

// Rounds down to whole milliseconds, so a wait of 299.9 ms counts as 299 and fails a check for at
// least 300. The steady clock keeps changes of the system time out of the measurement.
long ms_since(Clock::time_point t0) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The port is stored in network byte order, so it is converted before it is compared or printed.
// An address family other than IPv4 or IPv6 gives -1, which can't equal a real port.
int port_of_sockaddr(const sockaddr_storage &ss) {
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in &>(ss).sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(ss).sin6_port);
    return -1;
}

// Asks the kernel which port the socket really has. This is needed for sockets opened on port "0",
// where the record keeps the requested text and not the port that was assigned.
int local_port(SOCKET s) {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (getsockname(s, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return -1;
    return port_of_sockaddr(ss);
}

std::string port_text(NETWORK *n) { return std::to_string(local_port(n->link.sock)); }

/* A loopback listener on a port the system picks. */
bool listen_on(Netw &l, const char *addr = "127.0.0.1", int ip_version = 1) {
    // The default ip_version 1 gives IPv4 and 2 gives IPv6. The library's result is compared with
    // TRUE, and on success l owns the new listener.
    return netw_make_listening(&l.n, addr, "0", 16, ip_version) == TRUE;
}

/* A plain TCP client socket connected to the listener (the connection waits in the backlog). */
int raw_connect(NETWORK *listener) {
    // Handles IPv4 loopback only, so the listener must accept connections for 127.0.0.1. The
    // caller owns the returned descriptor and must close it; -1 means that creating or connecting
    // the socket failed.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)local_port(listener->link.sock));
    // Close-on-exec from the start, so a child started later can't hold a copy that keeps the
    // connection open after the test closes its own.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    // 20000 / 1000 gives a 20 second limit on receives. A test that waits for the server's close
    // then gets -1 instead of hanging when the close doesn't come.
    const timeval limit{kSafetyMs / 1000, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    // The kernel completes the connection as soon as the listener's queue has room, so this
    // returns without anyone having called accept. That is what lets a single thread connect first
    // and accept afterwards.
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

/* tests/src/data/netw_listen_peer.py in the given mode, as a child whose output the test reads. */
std::string python_peer(const std::string &mode, const std::string &host, const std::string &port,
                        const std::string &extra = "") {
    // exec replaces the shell with python3, so the exit status and any signal belong to the peer
    // itself. The text in extra is pasted in as it is, so a caller passing a path there has to
    // quote it.
    return "exec python3 '" + ktest::test_dir() + "/src/data/netw_listen_peer.py' " + mode + " " + host + " " + port +
           (extra.empty() ? "" : " " + extra);
}

// Returns the bytes when exactly size of them arrived. Otherwise it returns the result as text, so
// a short read of 3 bytes shows up in the failed comparison as "<recv 3>" and an error as "<recv
// -1>".
std::string recv_exact(NETWORK *n, size_t size) {
    std::string buf(size, '\0');
    const ssize_t got = n->recv_data_fn(n, buf.data(), size);
    return got == (ssize_t)size ? buf : "<recv " + std::to_string(got) + ">";
}

bool send_text(NETWORK *n, const std::string &text) {
    return n->send_data_fn(n, text.data(), text.size()) == (ssize_t)text.size();
}

std::string wait_text(NETWORK *n) {
    K_STR *msg = netw_wait_msg(n, 1000, (size_t)kSafetyMs * 1000);
    if (!msg) return "<none>";
    std::string s(msg->data, msg->written);
    free_kstr_nolog(&msg);
    return s;
}

/* Throw-away TLS material minted by the library's own code, shared by the test processes of a
   day (see nettest::Pki). */
struct TlsMaterial {
    // Declared first, so it is constructed before the constructor body asks it for the two leaf
    // certificates.
    nettest::Pki pki{"listen"};
    K_STR *ip_cert = nullptr, *ip_key = nullptr;       /* for 127.0.0.1 */
    K_STR *name_cert = nullptr, *name_key = nullptr;   /* for alpha.test */
    std::string ca_file;
    bool ok = false;
    TlsMaterial() {
        const nettest::Material ip = pki.leaf("127.0.0.1", "ip"), name = pki.leaf("alpha.test", "alpha");
        ok = pki.ok() && !ip.cert.empty() && !name.cert.empty();
        ca_file = pki.ca().cert_file;
        ip_cert = nettest::kstr_of(ip.cert);
        ip_key = nettest::kstr_of(ip.key);
        name_cert = nettest::kstr_of(name.cert);
        name_key = nettest::kstr_of(name.key);
        // The PEM texts are later handed over as plain C strings through their data pointer, so
        // they need a terminator. It sits just behind the counted bytes and written doesn't
        // include it.
        for (K_STR *s : {ip_cert, ip_key, name_cert, name_key}) s->data[s->written] = '\0';
    }
    ~TlsMaterial() {
        for (K_STR **s : {&ip_cert, &ip_key, &name_cert, &name_key}) free_kstr_nolog(s);
    }
};

// The material is made on the first call and then kept until the process ends, so a run without
// TLS tests doesn't pay for generating keys.
TlsMaterial &tls() {
    static TlsMaterial material;
    return material;
}

/* A loopback listener that accepts TLS peers with the 127.0.0.1 certificate. */
bool tls_listen_on(Netw &l, int accept_timeout_ms) {
    // The listener has to exist before it can be given a certificate. If the material could not be
    // made this returns false without opening a socket.
    if (!tls().ok || !listen_on(l)) return false;
    // The key goes in before the certificate in this argument list; both are PEM texts. The
    // timeout is in milliseconds, and the tests use 0 for a handshake that blocks without a limit.
    return netw_set_crypto_pem(l, tls().ip_key->data, tls().ip_cert->data) == TRUE &&
           netw_setsockopt(l, NETW_OPT_TLS_ACCEPT_TIMEOUT, accept_timeout_ms) == TRUE;
}

/* openssl s_client verifying our listener against the test authority, with the options given;
   it sends what the test writes to its input. */
std::string s_client(NETWORK *listener, const std::string &options) {
    // With -verify_return_error a certificate that doesn't verify ends the handshake, so the
    // client's exit status reflects the check. The -brief summary carries the "Verification: OK"
    // line the tests look for.
    return "exec openssl s_client -connect 127.0.0.1:" + port_text(listener) + " -CAfile '" + tls().ca_file +
           "' -verify_return_error " + options + " -brief";
}

/* ------------------------------------------------------------------ listening */

TEST(NetwListen, WildcardIpv4ListenerKeepsItsAddressTextAndState) {
    Netw l;
    // A null address asks for the wildcard address, so the passive flag checked below has to be
    // set for the name lookup.
    ASSERT_TRUE(netw_make_listening(&l.n, nullptr, "0", 7, 1));
    EXPECT_STREQ(l->link.ip, "0.0.0.0");
    // The record keeps the port text that was asked for, even though the system picked a real
    // port. This is why port_text goes to the socket and not to link.port.
    EXPECT_STREQ(l->link.port, "0");
    EXPECT_EQ(l->backlog, 7);
    EXPECT_EQ(l->mode, NETW_SERVER);
    EXPECT_EQ(l->state.load(), NETW_RUN);
    EXPECT_EQ(l->engine_state.load(), NETW_THR_ENGINE_STOPPED);
    EXPECT_EQ(l->addr_infos_loaded, 1);
    EXPECT_EQ(l->link.hints.ai_family, AF_INET);
    EXPECT_EQ(l->link.hints.ai_socktype, SOCK_STREAM);
    EXPECT_TRUE(l->link.hints.ai_flags & AI_PASSIVE);
    int on = -1;
    socklen_t len = sizeof(on);
    // SO_ACCEPTCONN reads 1 only once listen() has succeeded, so this tells a listening socket
    // from one that is merely bound.
    ASSERT_EQ(getsockopt(l->link.sock, SOL_SOCKET, SO_ACCEPTCONN, &on, &len), 0);
    EXPECT_EQ(on, 1);
    /* SO_REUSEADDR lets a restart bind over connections in TIME_WAIT (a port in use is still
       refused, see below). */
    ASSERT_EQ(getsockopt(l->link.sock, SOL_SOCKET, SO_REUSEADDR, &on, &len), 0);
    EXPECT_EQ(on, 1);
    // The flag is expected because NoInherit switched it on for the whole test program before this
    // test started.
    EXPECT_TRUE(fcntl(l->link.sock, F_GETFD) & FD_CLOEXEC);

    /* With an address no passive flag is asked for. */
    Netw lo;
    ASSERT_TRUE(listen_on(lo));
    EXPECT_STREQ(lo->link.ip, "127.0.0.1");
    EXPECT_FALSE(lo->link.hints.ai_flags & AI_PASSIVE);
}

TEST(NetwListen, SetUpFailuresLogTheirTextAndLeaveThePointerNull) {
    // An allocated record without a socket, used as the pointer that is already taken. The set-up
    // calls must refuse it and leave it alone.
    NETWORK *existing = netw_new(0, 0);
    ASSERT_NE(existing, nullptr);
    struct Case {
        const char *what;
        std::function<int(NETWORK **)> call;
        bool preset;
        const char *text;
    };
    // The cases cover the three set-up calls with a pointer already in use and with a service name
    // that can't be resolved, plus a listener without a port. The resolver's own message differs
    // between systems, so those expected texts stop right after "getaddrinfo: ".
    const Case cases[] = {
        {"listen on a used pointer", [](NETWORK **n) { return netw_make_listening(n, "127.0.0.1", "0", 1, 1); }, true,
         "Cannot use an allocated network. Please pass a NULL network to modify"},
        {"listen without port", [](NETWORK **n) { return netw_make_listening(n, "127.0.0.1", nullptr, 1, 1); }, false,
         "if( !(port) ) assert"},
        {"listen on an unknown service", [](NETWORK **n) { return netw_make_listening(n, "127.0.0.1", "notaport", 1, 1); },
         false, "Error when resolving 127.0.0.1:notaport getaddrinfo: "},
        {"bind on a used pointer", [](NETWORK **n) { return netw_bind_udp(n, "127.0.0.1", "0", 1); }, true,
         "Cannot use an allocated network. Please pass a NULL network to modify"},
        {"bind an unknown service", [](NETWORK **n) { return netw_bind_udp(n, nullptr, "notaport", 1); }, false,
         "Error when resolving NULL:notaport getaddrinfo: "},
        {"connect on a used pointer", [](NETWORK **n) { return netw_connect_udp(n, "127.0.0.1", "9", 1); }, true,
         "Unable to allocate (*netw), already existing. You must use empty NETWORK *structs."},
        {"connect an unknown service", [](NETWORK **n) { return netw_connect_udp(n, "127.0.0.1", "notaport", 1); },
         false, "Error when resolving 127.0.0.1:notaport getaddrinfo: "},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so text logged by an earlier case can't satisfy the check
        // of a later one.
        ktest::LogCapture log(LOG_DEBUG);
        // The call gets the address of this copy, so a call that wrongly cleared or replaced the
        // pointer is seen here while existing stays valid for the following cases.
        NETWORK *n = c.preset ? existing : nullptr;
        EXPECT_FALSE(c.call(&n)) << c.what;
        EXPECT_EQ(n, c.preset ? existing : nullptr) << c.what;
        EXPECT_TRUE(log.contains(c.text)) << c.what << "\n" << log.text();
    }
    EXPECT_EQ(existing->link.sock, INVALID_SOCKET); /* the caller's record was not touched */
    netw_close(&existing);
}

/* True once /proc/net/tcp lists a 127.0.0.1 socket of the local port in TIME_WAIT. */
bool time_wait_on(int port) {
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X", port);
    FILE *f = fopen("/proc/net/tcp", "r");
    if (!f) return false;
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        char local[64], remote[64], state[8];
        // Skips the entry number and reads the local address, the remote address and the state.
        // The heading line has no number at its start, so it yields no fields and is passed over.
        // The widths leave one byte in each buffer for the terminator.
        if (sscanf(line, " %*d: %63s %63s %7s", local, remote, state) == 3)
            found = strcmp(local, want) == 0 && strcmp(state, "06") == 0;
    }
    fclose(f);
    return found;
}

TEST(NetwListen, ARestartedListenerBindsWhileItsLastConnectionIsInTimeWait) {
    Netw first;
    ASSERT_TRUE(listen_on(first));
    // Taken while the listener is open, since the restart needs the number after the first socket
    // is gone.
    const std::string port = port_text(first);
    const int client = raw_connect(first);
    ASSERT_GE(client, 0);
    {
        /* The server closes first, so its end of the connection waits in TIME_WAIT. */
        Netw served;
        served.n = netw_accept_from_ex(first, 0, 0, kSafetyMs, nullptr);
        ASSERT_NE(served.n, nullptr);
    }
    char byte;
    // A result of 0 is the server's orderly close arriving. Waiting for it before closing the
    // client guarantees that the server closed first; the other order would put TIME_WAIT on the
    // client's end.
    EXPECT_EQ(recv(client, &byte, 1, 0), 0) << "waited for the server's close";
    // The client's close completes the exchange and moves the server's end into TIME_WAIT.
    close(client);
    const auto t0 = Clock::now();
    // That move happens in the kernel a little later, so it is polled for, with a bound. Without
    // the wait the restart below could bind before the state under test exists.
    while (!time_wait_on(atoi(port.c_str())) && ms_since(t0) < kSafetyMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(time_wait_on(atoi(port.c_str()))) << "waited for the server's end in TIME_WAIT";
    // Closes the listening socket itself, so that what remains on the port is the old connection
    // in TIME_WAIT.
    first.reset();
    Netw again;
    EXPECT_TRUE(netw_make_listening(&again.n, "127.0.0.1", port.c_str(), 16, 1));
}

TEST(NetwListen, APortInUseIsRefusedForEveryAddress) {
    /* Both listeners set SO_REUSEADDR: on this system that still refuses a port someone listens on. */
    Netw first;
    ASSERT_TRUE(listen_on(first));
    const std::string port = port_text(first);
    ktest::LogCapture log(LOG_DEBUG);
    NETWORK *second = nullptr;
    // errno is cleared before the call and copied right after it, because the checks and log
    // functions that follow may change it.
    errno = 0;
    const int made = netw_make_listening(&second, "127.0.0.1", port.c_str(), 1, 1);
    const int err = errno;
    EXPECT_FALSE(made);
    EXPECT_EQ(err, EADDRINUSE) << strerror(err);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(log.contains("Error from bind() on port " + port + " neterrno: ")) << log.text();
    EXPECT_TRUE(log.contains("Couldn't get a socket for listening on port " + port)) << log.text();

    Netw udp;
    ASSERT_TRUE(netw_bind_udp(&udp.n, "127.0.0.1", "0", 1));
    const std::string uport = port_text(udp);
    // Drops the TCP messages, so the UDP checks below can only match what the UDP bind logs.
    log.clear();
    NETWORK *again = nullptr;
    errno = 0;
    const int bound = netw_bind_udp(&again, "127.0.0.1", uport.c_str(), 1);
    const int uerr = errno;
    EXPECT_FALSE(bound);
    EXPECT_EQ(uerr, EADDRINUSE) << strerror(uerr);
    EXPECT_EQ(again, nullptr);
    EXPECT_TRUE(log.contains("Error from bind() on UDP port " + uport + " neterrno: ")) << log.text();
    EXPECT_TRUE(log.contains("Couldn't get a socket for UDP binding on port " + uport)) << log.text();
}

/* ------------------------------------------------------------------ accepting plain peers */

/* Accepts the python peer's connection and checks the record and one exchange both ways. */
void accept_python_peer(NETWORK *listener, const std::string &host, int wait_ms) {
    // Returns void because the ASSERT macros need that. A fatal failure leaves this function but
    // not the calling test, which goes on with its next step.
    Child peer(python_peer("tcp", host, port_text(listener)));
    ASSERT_TRUE(nettest::peer_reached(listener->link.sock, peer, "the python3 client"));
    int retval = 0;
    Netw a;
    a.n = netw_accept_from_ex(listener, 0, 0, wait_ms, &retval);
    ASSERT_NE(a.n, nullptr) << peer.seen();
    EXPECT_STREQ(a->link.ip, host.c_str());
    EXPECT_EQ(a->mode, NETW_SERVER);
    EXPECT_EQ(a->state.load(), NETW_RUN);
    EXPECT_EQ(a->engine_state.load(), NETW_THR_ENGINE_STOPPED);
    EXPECT_EQ(a->link.is_blocking, 1);
    EXPECT_EQ(k_net_is_blocking(a->link.sock), 1);
    EXPECT_EQ(a->so_reuseaddr, 1);
    EXPECT_EQ(a->so_keepalive, 1);
    EXPECT_EQ(a->crypto_algo, NETW_ENCRYPT_NONE);
    // The port text must agree with the raw peer address in the same record; the peer's own view
    // of its port is compared further down.
    EXPECT_EQ(a->link.port, std::to_string(port_of_sockaddr(a->link.raddr)));
    EXPECT_EQ(recv_exact(a, 18), "hello from python\n");
    EXPECT_TRUE(send_text(a, "hello back\n"));
    // Copied because the next line closes the record, and the text is still needed to check the
    // peer's output.
    const std::string port = a->link.port;
    a.reset();
    std::string out;
    EXPECT_EQ(peer.finish(&out), 0) << out;
    // The peer prints its own port, so this compares both ends of the connection. The newline
    // makes the match exact: "port 4000" would otherwise also be found in "port 40001".
    EXPECT_NE(out.find("port " + port + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("reply hello back"), std::string::npos) << out;
}

TEST(NetwAccept, EachKindOfWaitAgainstNoClientAndAPythonClient) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "no python3";
    Netw l;
    ASSERT_TRUE(listen_on(l));
    {
        ktest::LogCapture log(LOG_DEBUG);
        // A value the accept has no reason to store, so finding it unchanged shows that retval was
        // not written.
        int retval = 12345;
        const Clock::time_point t0 = Clock::now();
        EXPECT_EQ(netw_accept_from_ex(l, 0, 0, 300, &retval), nullptr);
        EXPECT_GE(ms_since(t0), 300);
        EXPECT_EQ(retval, 12345) << "a wait that ends without a client leaves retval alone";
        EXPECT_TRUE(log.contains("No connection waiting on")) << log.text();
    }
    {
        ktest::LogCapture log(LOG_DEBUG);
        int retval = 12345;
        // Unlike the timed wait above, the call that doesn't wait reports an empty queue as
        // EAGAIN. It also leaves the listener non-blocking, both in the kernel and in the record,
        // as checked below.
        EXPECT_EQ(netw_accept_from_ex(l, 0, 0, NETW_ACCEPT_NO_WAIT, &retval), nullptr);
        EXPECT_EQ(retval, EAGAIN);
        EXPECT_FALSE(log.contains("ERR:")) << log.text();
        EXPECT_EQ(k_net_is_blocking(l->link.sock), 0);
        EXPECT_EQ(l->link.is_blocking, 0);
    }
    /* A timed accept finds a client that is already waiting. */
    accept_python_peer(l, "127.0.0.1", kSafetyMs);
    {
        ktest::LogCapture log(LOG_DEBUG);
        accept_python_peer(l, "127.0.0.1", NETW_ACCEPT_BLOCK);
        EXPECT_TRUE(log.contains("(default) blocking accept call on socket")) << log.text();
        // The blocking accept had to turn the listener back, since the earlier call had made it
        // non-blocking.
        EXPECT_EQ(k_net_is_blocking(l->link.sock), 1);
    }
    /* The non-blocking kind takes a client that is already in the backlog, and says 0. */
    const int client = raw_connect(l);
    ASSERT_GE(client, 0);
    // Starts at -1 so that the 0 expected at the end must have been stored by a successful accept.
    int retval = -1;
    Netw a;
    // Up to 20000 tries with a 1 ms pause between them, so the loop gives up after roughly 20
    // seconds. The connection is normally taken on the first try.
    for (int i = 0; i < kSafetyMs && !a.n; i++) {
        a.n = netw_accept_from_ex(l, 0, 0, NETW_ACCEPT_NO_WAIT, &retval);
        if (!a.n) usleep(1000);
    }
    ASSERT_NE(a.n, nullptr);
    EXPECT_EQ(retval, 0);
    EXPECT_EQ(a->link.port, std::to_string(local_port(client)));
    close(client);
}

/* The server's accept: nobody waiting is EAGAIN; a client comes as a record whose socket is
   non-blocking and close-on-exec from the accept itself, with keep-alive probes and the peer's
   texts. */
TEST(NetwAccept, NonBlockingRecordComesNonBlockingFromTheAccept) {
    Netw l;
    ASSERT_TRUE(listen_on(l));
    int retval = 12345;
    EXPECT_EQ(netw_accept_nonblocking(l, &retval), nullptr);
    EXPECT_EQ(retval, EAGAIN);
    const int client = raw_connect(l);
    ASSERT_GE(client, 0);
    Netw a;
    for (int i = 0; i < kSafetyMs && !a.n; i++) {
        // While the queue is empty retval holds EAGAIN; the accept that gets the client has to
        // overwrite it with 0.
        a.n = netw_accept_nonblocking(l, &retval);
        if (!a.n) usleep(1000);
    }
    ASSERT_NE(a.n, nullptr) << "waited for the client in the backlog";
    EXPECT_EQ(retval, 0);
    EXPECT_EQ(a->link.is_blocking, 0);
    // The record's flag and the socket's real mode are checked separately, as one could be set
    // without the other.
    EXPECT_TRUE(fcntl(a->link.sock, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(a->link.sock, F_GETFD) & FD_CLOEXEC);
    int on = -1;
    socklen_t len = sizeof on;
    ASSERT_EQ(getsockopt(a->link.sock, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
    EXPECT_EQ(on, 1);
    EXPECT_STREQ(a->link.ip, "127.0.0.1");
    // The peer's port in the record is the local port of the client's own socket, which proves
    // that the record belongs to this connection.
    EXPECT_EQ(a->link.port, std::to_string(local_port(client)));
    close(client);
}

/* Shutting a listener down is how its accepts are ended: the non-blocking kind then says EINVAL
   without an error line; on a socket that still listens the same failure is an error. */
TEST(NetwAccept, NonBlockingAcceptOnAShutDownListenerIsNoError) {
    Netw l;
    ASSERT_TRUE(listen_on(l));
    // On Linux this takes the socket out of the listening state while the descriptor stays open,
    // so the accept below fails with EINVAL and not with a bad descriptor.
    ASSERT_EQ(k_net_shutdown(l->link.sock, SHUT_RDWR), 0);
    ktest::LogCapture log(LOG_DEBUG);
    int retval = 0;
    EXPECT_EQ(netw_accept_from_ex(l, 0, 0, NETW_ACCEPT_NO_WAIT, &retval), nullptr);
    EXPECT_EQ(retval, EINVAL);
    EXPECT_FALSE(log.contains("ERR:")) << log.text();
    EXPECT_TRUE(log.contains("the listener was shut down")) << log.text();
}

TEST(NetwAccept, Ipv6PeerGetsItsTextualAddressAndDecimalPort) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "no python3";
    Netw l;
    {
        // Captures the log while trying whether IPv6 loopback works, so a machine without it gives
        // a skipped test and no stray error lines.
        ktest::LogCapture quiet(LOG_DEBUG);
        if (!listen_on(l, "::1", 2)) GTEST_SKIP() << "::1 is not available here";
    }
    EXPECT_STREQ(l->link.ip, "::1");
    EXPECT_EQ(l->link.hints.ai_family, AF_INET6);
    accept_python_peer(l, "::1", kSafetyMs);
}

TEST(NetwAccept, OurOwnClientExchangesFramesWithTheAcceptedRecord) {
    Netw l;
    ASSERT_TRUE(listen_on(l));
    const std::string port = port_text(l);
    Netw c;
    std::thread client([&] { netw_connect(&c.n, "127.0.0.1", port.c_str(), 1); });
    Netw a;
    a.n = netw_accept_from_timeout(l, kSafetyMs);
    // Joined before any ASSERT, because destroying a running std::thread ends the process. After
    // the join it is also sound to read c.n, which the other thread wrote.
    client.join();
    ASSERT_NE(a.n, nullptr);
    ASSERT_NE(c.n, nullptr);
    EXPECT_EQ(a->link.port, std::to_string(local_port(c->link.sock)));
    // Both ends need their engine running: one sends the queued message as a frame and the other
    // puts it together for wait_text.
    ASSERT_TRUE(netw_start_thr_engine(a));
    ASSERT_TRUE(netw_start_thr_engine(c));
    ASSERT_TRUE(netw_add_msg(c, char_to_kstr("ping from our client")));
    EXPECT_EQ(wait_text(a), "ping from our client");
    ASSERT_TRUE(netw_add_msg(a, char_to_kstr("pong from the accepted side")));
    EXPECT_EQ(wait_text(c), "pong from the accepted side");
}

TEST(NetwAccept, ThreadsRacingForOneClientKeepTheirTimeLimits) {
    Netw l;
    ASSERT_TRUE(listen_on(l));
    constexpr int kThreads = 4;
    for (int clients : {1, 2}) {
        /* The clients wait in the backlog before the threads start, so every thread sees the
           listener readable at once and all but the winners lose the race in accept. */
        std::vector<int> socks;
        for (int i = 0; i < clients; i++) socks.push_back(raw_connect(l));
        // Sized up front, so each thread writes its own element without a lock and the vector
        // doesn't move while they run.
        std::vector<NETWORK *> got(kThreads, nullptr);
        std::vector<std::thread> threads;
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kThreads; i++)
            threads.emplace_back([&, i] { got[i] = netw_accept_from_ex(l, 0, 0, 400, nullptr); });
        for (std::thread &t : threads) t.join();
        // With 4 threads there are 3 losers for one client and 2 for two clients. A loser that
        // returned straight after its failed accept would bring the total below 400 ms.
        EXPECT_GE(ms_since(t0), 400) << "the losers wait out their own time";
        int won = 0;
        for (NETWORK *&n : got)
            if (n) {
                won++;
                netw_close(&n);
            }
        // Each waiting client must go to exactly one thread: neither dropped in the race nor
        // handed out twice.
        EXPECT_EQ(won, clients);
        for (int s : socks) close(s);
    }
}

/* A blocking accept switches the listener back to blocking while timed accepts run on it: a
   timed accept that sees the listener readable and loses the client to the blocking thread must
   not then sit in a blocking accept until some later client comes. Clients come one at a time,
   and once the last one is taken none comes until the timed thread has seen the stop. */
TEST(NetwAccept, TimedAcceptsBesideABlockingAcceptNeverBlock) {
    Netw l;
    ASSERT_TRUE(listen_on(l));
    constexpr int kClients = 40;
    std::atomic<bool> stop{false};
    std::atomic<bool> timed_done{false};
    std::atomic<bool> blocking_done{false};
    std::atomic<int> taken{0};
    // Shared by both threads. An accept that ran out of time brings null and isn't counted; a real
    // record is counted and closed at once, through the lambda's own copy of the pointer.
    auto take = [&](NETWORK *n) {
        if (!n) return;
        taken++;
        netw_close(&n);
    };
    std::thread blocking([&] {
        while (!stop.load()) take(netw_accept_from(l));
        blocking_done.store(true);
    });
    // The limit of 2 ms makes this thread go through its wait again and again, so it is often at
    // the listener when a client arrives and the two threads race for it.
    std::thread timed([&] {
        while (!stop.load()) take(netw_accept_from_timeout(l, 2));
        timed_done.store(true);
    });
    std::vector<int> socks;
    for (int i = 0; i < kClients; i++) {
        socks.push_back(raw_connect(l));
        // Client i counts as taken once taken reaches i + 1, so the first client is waited for
        // until taken is 1. Then the next one connects, which leaves a single client to fight over
        // in each round.
        const Clock::time_point t0 = Clock::now();
        while (taken.load() <= i && ms_since(t0) < kSafetyMs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(taken.load(), kClients);
    stop.store(true);
    // The timed thread should notice the stop after at most one short wait. No client is connected
    // during this loop, because one would free a stuck thread and hide the failure.
    const Clock::time_point t0 = Clock::now();
    while (!timed_done.load() && ms_since(t0) < kSafetyMs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(timed_done.load()) << "a timed accept was left blocking";
    /* Late clients free whichever thread still sits in accept. */
    while (!timed_done.load() || !blocking_done.load()) {
        socks.push_back(raw_connect(l));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ms_since(t0) > kSafetyMs) break;
    }
    // The threads use the listener and the flags by reference, so both must have ended before
    // those go out of scope.
    blocking.join();
    timed.join();
    for (int s : socks)
        if (s >= 0) close(s);
}

TEST(NetwAccept, NullListenerIsTheArgumentCheck) {
    ktest::LogCapture log(LOG_DEBUG);
    // Must still be 77 afterwards: the null check comes before anything is stored through the
    // pointer.
    int retval = 77;
    EXPECT_EQ(netw_accept_from_ex(nullptr, 0, 0, 10, &retval), nullptr);
    EXPECT_EQ(retval, 77);
    EXPECT_TRUE(log.contains("if( !(from) ) assert")) << log.text();
    EXPECT_EQ(netw_accept_ssl_with_sni_cb(nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(log.contains("if( !(listen) ) assert")) << log.text();
}

/* ------------------------------------------------------------------ accepting TLS peers */

TEST(NetwAcceptTls, OpensslClientVerifiesTheServerAndTalks) {
    if (!ktest::have_program("openssl")) GTEST_SKIP() << "no openssl tool";
    ASSERT_TRUE(tls().ok);
    for (int limit_ms : {0, 5000}) { /* blocking handshake, then the timed one */
        SCOPED_TRACE(limit_ms);
        Netw l;
        ASSERT_TRUE(tls_listen_on(l, limit_ms));
        Child client(s_client(l, "-verify_ip 127.0.0.1"), true);
        // Written before the accept runs. The text waits in the child's input until the handshake
        // is done, and then arrives as the first application data.
        ASSERT_TRUE(client.send_input("ping\n"));
        ASSERT_TRUE(nettest::peer_reached(l->link.sock, client, "openssl s_client"));
        int retval = 0;
        Netw a;
        a.n = netw_accept_from_ex(l, 0, 0, kSafetyMs, &retval);
        ASSERT_NE(a.n, nullptr) << client.seen();
        EXPECT_EQ(a->crypto_algo, NETW_ENCRYPT_OPENSSL);
        EXPECT_NE(a->ssl, nullptr);
        EXPECT_EQ(a->ctx, nullptr) << "the context stays the listener's";
        // Must hold after both kinds of handshake, including the one with a time limit.
        EXPECT_EQ(a->link.is_blocking, 1);
        EXPECT_EQ(recv_exact(a, 5), "ping\n");
        EXPECT_TRUE(send_text(a, "pong\n"));
        a.reset();
        client.close_input();
        std::string text;
        // s_client exits with 0 only if the session worked, and the lines below confirm that it
        // verified the certificate and received the reply.
        EXPECT_EQ(client.finish(&text), 0) << text;
        EXPECT_NE(text.find("Verification: OK"), std::string::npos) << text;
        EXPECT_NE(text.find("pong"), std::string::npos) << text;
    }
}

TEST(NetwAcceptTls, PythonClientVerifiesAndSeesOurCloseNotify) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "no python3";
    ASSERT_TRUE(tls().ok);
    Netw l;
    ASSERT_TRUE(tls_listen_on(l, 5000));
    // The extra arguments are the authority's certificate file and the name to verify; the path is
    // quoted here because python_peer pastes it unquoted.
    Child peer(python_peer("tls", "127.0.0.1", port_text(l), "'" + tls().ca_file + "' 127.0.0.1"));
    ASSERT_TRUE(nettest::peer_reached(l->link.sock, peer, "the python3 TLS client"));
    Netw a;
    a.n = netw_accept_from_timeout(l, kSafetyMs);
    ASSERT_NE(a.n, nullptr) << peer.seen();
    EXPECT_EQ(recv_exact(a, 15), "hello over tls\n");
    EXPECT_TRUE(send_text(a, "tls back\n"));
    a.reset();
    std::string out;
    EXPECT_EQ(peer.finish(&out), 0) << out;
    EXPECT_NE(out.find("reply tls back"), std::string::npos) << out;
    // The peer reports how the stream ended. Closing the record must announce the end of the TLS
    // session and not just drop the TCP connection, which a client could not tell from a cut-off
    // stream.
    EXPECT_NE(out.find("close_notify"), std::string::npos) << out;
}

TEST(NetwAcceptTls, OurOwnTlsClientExchangesFramesThroughTheThreads) {
    ASSERT_TRUE(tls().ok);
    Netw l;
    ASSERT_TRUE(tls_listen_on(l, 5000));
    const std::string port = port_text(l);
    Netw c;
    // Stays FALSE if the connection, the loading of the authority or the handshake fails. It is
    // written by the client thread and read after the join, so it needs no atomic.
    int handshake = FALSE;
    // The client needs its own thread because a handshake takes both sides at once: it waits for
    // answers that the server produces inside its accept below. The authority is loaded before the
    // handshake, which needs it to verify the server.
    std::thread client([&] {
        if (netw_ssl_connect_client(&c.n, "127.0.0.1", port.c_str(), 1) &&
            netw_ssl_set_ca(c, tls().ca_file.c_str(), nullptr))
            handshake = netw_ssl_do_handshake(c, "127.0.0.1");
    });
    Netw a;
    a.n = netw_accept_from_timeout(l, kSafetyMs);
    client.join();
    ASSERT_NE(a.n, nullptr);
    ASSERT_TRUE(handshake);
    ASSERT_TRUE(netw_start_thr_engine(a));
    ASSERT_TRUE(netw_start_thr_engine(c));
    ASSERT_TRUE(netw_add_msg(c, char_to_kstr("over tls, client to server")));
    EXPECT_EQ(wait_text(a), "over tls, client to server");
    ASSERT_TRUE(netw_add_msg(a, char_to_kstr("over tls, server to client")));
    EXPECT_EQ(wait_text(c), "over tls, server to client");
}

TEST(NetwAcceptTls, SilentClientRunsOutOfHandshakeTime) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "no python3";
    ASSERT_TRUE(tls().ok);
    Netw l;
    // Far below the 20 second wait for a client, so an accept that ends after about half a second
    // was ended by the handshake limit.
    constexpr int kLimitMs = 500;
    ASSERT_TRUE(tls_listen_on(l, kLimitMs));
    ktest::LogCapture log(LOG_DEBUG);
    Child peer(python_peer("silent", "127.0.0.1", port_text(l)));
    ASSERT_TRUE(nettest::peer_reached(l->link.sock, peer, "the silent python3 client"));
    /* The timer starts once the client is in: its ClientHello never comes. */
    const int client_ready = raw_connect(l); /* a second silent client, in the backlog behind the first */
    ASSERT_GE(client_ready, 0);
    // The first round takes the python client and the second the raw one behind it. The second
    // shows that a timed-out handshake leaves the listener able to accept, with a full new limit
    // for the next client.
    for (int round = 0; round < 2; round++) {
        int retval = 0;
        const Clock::time_point t0 = Clock::now();
        EXPECT_EQ(netw_accept_from_ex(l, 0, 0, kSafetyMs, &retval), nullptr);
        EXPECT_GE(ms_since(t0), kLimitMs);
        EXPECT_EQ(retval, ETIMEDOUT);
    }
    EXPECT_TRUE(log.contains("TLS handshake timeout (500 ms) from 127.0.0.1:")) << log.text();
    /* The failed record was closed: both clients see the end of the stream. */
    char byte;
    // The end of the stream gives 0. If the failed accept had left the socket open, this would run
    // into the receive limit and give -1.
    EXPECT_EQ(recv(client_ready, &byte, 1, 0), 0);
    close(client_ready);
    EXPECT_NE(peer.wait_for("eof"), "") << peer.seen();
}

TEST(NetwAcceptTls, ClientThatSpeaksNoTlsIsRefused) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "no python3";
    ASSERT_TRUE(tls().ok);
    struct Case { int limit_ms; int retval; const char *text; };
    // A retval of -1 means that the stored code isn't compared, and a null text that no particular
    // log line is expected. The two rows separate the handshake with a limit from the blocking
    // one.
    const Case cases[] = {
        {kSafetyMs, EPROTO, nullptr}, /* timed: the code of a failed handshake */
        {0, -1, "SSL error on "},                                 /* blocking: errno, whatever it was */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit_ms);
        Netw l;
        ASSERT_TRUE(tls_listen_on(l, c.limit_ms));
        ktest::LogCapture log(LOG_DEBUG);
        Child peer(python_peer("garbage", "127.0.0.1", port_text(l)));
        ASSERT_TRUE(nettest::peer_reached(l->link.sock, peer, "the python3 client"));
        int retval = 12345;
        EXPECT_EQ(netw_accept_from_ex(l, 0, 0, kSafetyMs, &retval), nullptr);
        if (c.retval >= 0) {
            EXPECT_EQ(retval, c.retval);
        }
        // Whatever the code is, the accept must have stored one; this also covers the blocking
        // case, whose value isn't fixed.
        EXPECT_NE(retval, 12345);
        if (c.text) {
            EXPECT_TRUE(log.contains(c.text)) << log.text();
        }
        // The garbage has to be recognised as such. A handshake that waited for more input until
        // the limit would also fail, but with the wrong reason.
        EXPECT_FALSE(log.contains("handshake timeout")) << log.text();
        EXPECT_NE(peer.wait_for("eof"), "") << peer.seen();
    }
}

// Records the name the client asked for and chooses the certificate by it. The callback is static
// so that it fits a plain function pointer, and it finds its object through the self argument. It
// hands out copies, so the originals in tls() stay usable for later handshakes and are freed once,
// by their owner.
struct SniPick {
    std::string seen = "<not called>";
    static int pick(const char *name, K_STR **cert, K_STR **key, void *self) {
        static_cast<SniPick *>(self)->seen = name ? name : "<none>";
        // A client that sends no name gives null, which selects the certificate for the address,
        // as does any name other than alpha.test.
        const bool by_name = name && strcmp(name, "alpha.test") == 0;
        *cert = kstrdup(by_name ? tls().name_cert : tls().ip_cert);
        *key = kstrdup(by_name ? tls().name_key : tls().ip_key);
        return 0;
    }
};

TEST(NetwAcceptTls, SniCallbackPicksTheCertificateByName) {
    if (!ktest::have_program("openssl")) GTEST_SKIP() << "no openssl tool";
    ASSERT_TRUE(tls().ok);
    struct Case { const char *options; const char *seen; };
    const Case cases[] = {
        {"-servername alpha.test -verify_hostname alpha.test", "alpha.test"},
        {"-noservername -verify_ip 127.0.0.1", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        Netw l;
        // A plain listener without a certificate of its own: what the client gets to see comes
        // from the callback.
        ASSERT_TRUE(listen_on(l));
        Child client(s_client(l, c.options), true);
        ASSERT_TRUE(client.send_input("ping\n"));
        ASSERT_TRUE(nettest::peer_reached(l->link.sock, client, "openssl s_client"));
        SniPick pick;
        Netw a;
        a.n = netw_accept_ssl_with_sni_cb(l, SniPick::pick, &pick);
        ASSERT_NE(a.n, nullptr) << client.seen();
        EXPECT_EQ(pick.seen, c.seen);
        EXPECT_EQ(recv_exact(a, 5), "ping\n");
        EXPECT_TRUE(send_text(a, "pong\n"));
        a.reset();
        client.close_input();
        std::string text;
        EXPECT_EQ(client.finish(&text), 0) << text;
        EXPECT_NE(text.find("Verification: OK"), std::string::npos) << text;
    }
    /* A listener that already does TLS is refused rather than handshaking twice. */
    Netw l;
    ASSERT_TRUE(tls_listen_on(l, 0));
    SniPick pick;
    ktest::LogCapture log(LOG_DEBUG);
    // No client has connected here, so the refusal must come before the call waits for one.
    EXPECT_EQ(netw_accept_ssl_with_sni_cb(l, SniPick::pick, &pick), nullptr);
    EXPECT_TRUE(log.contains("already has TLS")) << log.text();
}

/* ------------------------------------------------------------------ UDP */

TEST(NetwUdp, BoundAndConnectedEndpointsExchangeDatagrams) {
    Netw b;
    ASSERT_TRUE(netw_bind_udp(&b.n, "127.0.0.1", "0", 1));
    EXPECT_EQ(b->is_udp, 1);
    EXPECT_STREQ(b->link.ip, "127.0.0.1");
    EXPECT_EQ(b->mode, NETW_SERVER);
    EXPECT_EQ(b->state.load(), NETW_RUN);
    EXPECT_EQ(b->link.hints.ai_socktype, SOCK_DGRAM);
    EXPECT_EQ(b->send_data_fn, send_udp_data);
    EXPECT_EQ(b->recv_data_fn, recv_udp_data);
    EXPECT_EQ(b->send_once_fn, send_data_once) << "the one-chunk functions stay the plain ones";
    // Bounds the receives below, so a lost datagram makes a check fail instead of blocking the
    // test.
    ASSERT_TRUE(netw_setsockopt(b, NETW_SO_RCVTIMEO, kSafetyMs));
    const std::string port = port_text(b);

    Netw c;
    ASSERT_TRUE(netw_connect_udp(&c.n, "127.0.0.1", port.c_str(), 1));
    EXPECT_EQ(c->is_udp, 1);
    EXPECT_EQ(c->mode, NETW_CLIENT);
    EXPECT_STREQ(c->link.ip, "127.0.0.1");
    EXPECT_EQ(c->link.port, port);
    EXPECT_TRUE(c->link.hints.ai_flags & AI_PASSIVE);
    ASSERT_TRUE(netw_setsockopt(c, NETW_SO_RCVTIMEO, kSafetyMs));

    EXPECT_EQ(c->send_data_fn(c, "to the bound one", 16), 16);
    char buf[64] = {0};
    sockaddr_storage from{};
    // On input this is the room in from, on output the length of the sender's address. It shrinks
    // from the size of sockaddr_storage to that of sockaddr_in.
    int from_len = sizeof(from);
    ASSERT_EQ(netw_udp_recvfrom(b, buf, sizeof(buf), reinterpret_cast<sockaddr *>(&from), &from_len), 16);
    EXPECT_EQ(std::string(buf, 16), "to the bound one");
    EXPECT_EQ(from_len, (int)sizeof(sockaddr_in));
    EXPECT_EQ(port_of_sockaddr(from), local_port(c->link.sock));
    // The bound socket has no fixed peer, so the reply goes to the address just received. The
    // connected side gets it because it comes from the very address that side is connected to.
    EXPECT_EQ(netw_udp_sendto(b, "and back", 8, reinterpret_cast<sockaddr *>(&from), from_len), 8);
    EXPECT_EQ(c->recv_data_fn(c, buf, sizeof(buf)), 8);
    EXPECT_EQ(std::string(buf, 8), "and back");
    /* Without an address buffer the datagram still arrives. */
    EXPECT_EQ(c->send_data_fn(c, "x", 1), 1);
    EXPECT_EQ(netw_udp_recvfrom(b, buf, sizeof(buf), nullptr, nullptr), 1);
}

TEST(NetwUdp, PythonPeerDatagramIsAnsweredAtItsAddress) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "no python3";
    Netw b;
    ASSERT_TRUE(netw_bind_udp(&b.n, "127.0.0.1", "0", 1));
    ASSERT_TRUE(netw_setsockopt(b, NETW_SO_RCVTIMEO, kSafetyMs));
    Child peer(python_peer("udp", "127.0.0.1", port_text(b)));
    ASSERT_TRUE(nettest::peer_reached(b->link.sock, peer, "the python3 UDP peer"));
    char buf[256];
    sockaddr_storage from{};
    int from_len = sizeof(from);
    const ssize_t got = netw_udp_recvfrom(b, buf, sizeof(buf), reinterpret_cast<sockaddr *>(&from), &from_len);
    // Fatal on purpose: the buffer isn't initialised, so comparing 20 bytes makes sense only after
    // 20 have arrived, the length of "datagram from python".
    ASSERT_EQ(got, 20) << peer.seen();
    EXPECT_EQ(std::string(buf, 20), "datagram from python");
    EXPECT_EQ(netw_udp_sendto(b, "answer", 6, reinterpret_cast<sockaddr *>(&from), from_len), 6);
    std::string out;
    EXPECT_EQ(peer.finish(&out), 0) << out;
    EXPECT_NE(out.find("port " + std::to_string(port_of_sockaddr(from))), std::string::npos) << out;
    EXPECT_NE(out.find("reply answer"), std::string::npos) << out;
}

TEST(NetwUdp, ZeroHugeAndTruncatedLengthsAreRefused) {
    Netw b;
    ASSERT_TRUE(netw_bind_udp(&b.n, "127.0.0.1", "0", 1));
    ASSERT_TRUE(netw_setsockopt(b, NETW_SO_RCVTIMEO, kSafetyMs));
    Netw c;
    ASSERT_TRUE(netw_connect_udp(&c.n, "127.0.0.1", port_text(b).c_str(), 1));
    sockaddr_storage to{};
    socklen_t to_len = sizeof(to);
    // The bound socket's own address serves as a valid destination, so the cases below fail for
    // the reason they name and not for a bad address.
    ASSERT_EQ(getsockname(b->link.sock, reinterpret_cast<sockaddr *>(&to), &to_len), 0);
    const sockaddr *dest = reinterpret_cast<sockaddr *>(&to);
    char buf[16];
    int alen = sizeof(to);
    // The cast comes before the addition, because INT_MAX + 1 would overflow an int. The result is
    // 2147483648, one more than the limit quoted in the expected messages.
    const size_t huge = (size_t)INT_MAX + 1;
    struct Case { const char *what; std::function<ssize_t()> call; const char *text; };
    // The huge sizes are paired with a buffer of 16 bytes, so they must be refused before any data
    // is touched. The receiving cases are refused on their arguments too, as nothing has been sent
    // to b yet.
    const Case cases[] = {
        {"send 0", [&] { return netw_udp_sendto(c, buf, 0, dest, (int)to_len); }, "Sendto of 0 is unsupported."},
        {"recv 0", [&] { return netw_udp_recvfrom(b, buf, 0, nullptr, nullptr); }, "Recvfrom of 0 is unsupported."},
        {"send huge", [&] { return netw_udp_sendto(c, buf, huge, dest, (int)to_len); },
         "Sendto of 2147483648 bytes is over the limit of 2147483647 bytes."},
        {"recv huge", [&] { return netw_udp_recvfrom(b, buf, huge, nullptr, nullptr); },
         "Recvfrom of 2147483648 bytes is over the limit of 2147483647 bytes."},
        {"negative address length", [&] { return netw_udp_sendto(c, buf, 1, dest, -1); }, "negative address length"},
        {"no destination", [&] { return netw_udp_sendto(c, buf, 1, nullptr, 0); }, "if( !(dest_addr) ) assert"},
        {"no buffer", [&] { return netw_udp_recvfrom(b, nullptr, 4, nullptr, &alen); }, "if( !(buf) ) assert"},
    };
    for (const Case &k : cases) {
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k.call(), -1) << k.what;
        EXPECT_TRUE(log.contains(k.text)) << k.what << "\n" << log.text();
    }
    // Four of the cases go through c: size 0, the huge size, the negative address length and the
    // null destination. At least three must be counted, which leaves open whether the plain null
    // check counts as well.
    EXPECT_GE(netw_get_error_count(c), 3);

    /* A datagram longer than the buffer is an error, not a silently cut message. */
    const std::string big(100, 'z');
    ASSERT_EQ(c->send_data_fn(c, big.data(), big.size()), 100);
    ktest::LogCapture log(LOG_DEBUG);
    // 100 bytes meet a buffer of 16. The kernel could deliver the first 16, but the call has to
    // report -1, and the logged 100 shows that the datagram's full length was seen.
    EXPECT_EQ(netw_udp_recvfrom(b, buf, sizeof(buf), nullptr, nullptr), -1);
    EXPECT_TRUE(log.contains("recvfrom returned 100, error: ")) << log.text();
    /* The next datagram is read whole again. */
    ASSERT_EQ(c->send_data_fn(c, "short", 5), 5);
    // UDP drops the part of a datagram that didn't fit, so the leftover 84 bytes must not turn up
    // here and the 5 bytes of "short" come back alone.
    EXPECT_EQ(netw_udp_recvfrom(b, buf, sizeof(buf), nullptr, nullptr), 5);
}

}  // namespace
