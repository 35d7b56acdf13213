/*
 * Tests the TLS side of the NETWORK records: client and server handshakes, certificate contexts
 * and chains, byte transport, the send and receive threads, and the order of closing. The outside
 * peers are openssl s_server, openssl s_client and python3 ssl scripts, so most behaviour is
 * checked against another program and some with both ends being ours. A World object creates the
 * certificates once and the Tls fixture shares it through g_world. A client test connects, sets
 * its trust anchor and then makes the handshake; a server test accepts in a thread, and that
 * thread must be joined before its results are read.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "k_network.h"
#include "k_network_close.h"
#include "k_network_connect.h"
#include "k_network_msg.h"
#include "k_network_ssl.h"
#include "k_network_test_util.h"
#include "k_x509.h"

namespace {

using namespace nettest;

/* The material every test of this program shares (made by the first test process of the day):
   an authority of ours, leaves it signed, a second authority, and a certificate made by the
   openssl tool itself. */
struct World {
    // Both authorities are built before the constructor body runs, so it can test them straight
    // away.
    Pki pki{"tls"};
    Pki other{"tls-other"};
    Material dns, ip, sni, fallback, self;
    Material intermediate, chained; /* an authority under ours, and a localhost leaf under it */
    std::string chain_file;         /* the chained leaf, then the intermediate */
    Material client;                /* a client certificate (clientAuth) of our authority */
    // Stays false unless the whole setup went through; SetUp asserts it, so no test runs with half
    // of the material.
    bool ok = false;
    World() {
        if (!pki.ok() || !other.ok()) return;
        dns = pki.leaf("localhost", "dns");
        ip = pki.leaf("127.0.0.1", "ip");
        sni = pki.leaf("sni.kestova.test", "sni");
        fallback = pki.leaf("fallback.kestova.test", "fallback");
        if (!make_chain()) return;
        self.cert_file = pki.file("req.pem");
        self.key_file = pki.file("req.key");
        // The work inside once can be skipped when an earlier process has already made the files.
        // The paths are therefore set before it and the contents read after it, outside the
        // lambda, in both situations.
        const bool made = pki.once("req", [this] {
            return ktest::run_command(
                       "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=req.kestova.test -addext "
                       "subjectAltName=DNS:req.kestova.test,IP:127.0.0.1 -keyout " + shq(self.key_file) + " -out " +
                       shq(self.cert_file) + " >/dev/null 2>&1") == 0;
        });
        self.cert = ktest::read_file(self.cert_file);
        self.key = ktest::read_file(self.key_file);
        ok = made && !dns.cert.empty() && !ip.cert.empty() && !self.cert.empty();
    }
    /* A certificate signed by our authority with the extensions in ext, made by the openssl tool
       (the library mints server leaves only). */
    bool openssl_signed(const std::string &cn, const Material &m, const std::string &ext, int serial) const {
        const std::string ext_file = m.cert_file + ".ext", csr = m.cert_file + ".csr";
        ktest::write_file(ext_file, ext);
        // Two commands joined by "&&": the first makes a key and a signing request, the second
        // signs the request with the authority. A failure of either gives a non-zero status and so
        // false. The extensions come from a file because they decide whether the result is an
        // authority or a client certificate.
        return ktest::run_command("openssl req -new -newkey rsa:2048 -nodes -subj '/CN=" + cn + "' -keyout " +
                                  shq(m.key_file) + " -out " + shq(csr) + " >/dev/null 2>&1 && openssl x509 -req -in " +
                                  shq(csr) + " -CA " + shq(pki.ca().cert_file) + " -CAkey " + shq(pki.ca().key_file) +
                                  " -set_serial " + std::to_string(serial) + " -days 2 -sha256 -extfile " + shq(ext_file) +
                                  " -out " + shq(m.cert_file) + " >/dev/null 2>&1") == 0;
    }
    /* The intermediate and the client certificate by the openssl tool, the leaf under the
       intermediate by the library. */
    bool make_chain() {
        // The paths are set on every run, since they are needed even when the files already exist
        // and the lambda below is skipped.
        intermediate = {"", "", pki.file("inter.pem"), pki.file("inter.key")};
        chained = {"", "", pki.file("chained.pem"), pki.file("chained.key")};
        client = {"", "", pki.file("client-auth.pem"), pki.file("client-auth.key")};
        chain_file = pki.file("chained-chain.pem");
        const bool made = pki.once("chain", [&] {
            if (!openssl_signed("Kestova Test Intermediate", intermediate,
                                "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n",
                                4242) ||
                !openssl_signed("client.kestova.test", client,
                                "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                "extendedKeyUsage=clientAuth\n",
                                4243))
                return false;
            K_STR *ic = char_to_kstr(ktest::read_file(intermediate.cert_file).c_str());
            K_STR *ik = char_to_kstr(ktest::read_file(intermediate.key_file).c_str());
            K_STR *c = nullptr, *k = nullptr;
            // The intermediate's certificate and key act as the issuer here, which puts the
            // localhost leaf one level below the root. This function reports success with 0,
            // unlike the netw_ functions that return TRUE.
            const bool minted = k_x509_mint_host_cert("localhost", ic, ik, 2, &c, &k) == 0;
            // The issuer strings are released before the result is looked at, so the early return
            // below leaves nothing behind.
            free_kstr(ic);
            free_kstr(ik);
            if (!minted) return false;
            ktest::write_file(chained.cert_file, text_of(c));
            ktest::write_file(chained.key_file, text_of(k));
            // The leaf has to come first and its issuer after it, the order in which TLS sends a
            // chain.
            ktest::write_file(chain_file, text_of(c) + ktest::read_file(intermediate.cert_file));
            free_kstr(c);
            free_kstr(k);
            return true;
        });
        // Read outside once, so that a process which found the files already made gets the texts
        // as well.
        intermediate.cert = ktest::read_file(intermediate.cert_file);
        chained.cert = ktest::read_file(chained.cert_file);
        chained.key = ktest::read_file(chained.key_file);
        client.cert = ktest::read_file(client.cert_file);
        return made && !intermediate.cert.empty() && !chained.cert.empty() && !client.cert.empty();
    }
};

// Lives from SetUpTestSuite to TearDownTestSuite. It is a plain global because pick_by_name and
// Pair, which are not members of the fixture, need it too.
World *g_world = nullptr;

// Shares one World among the tests, because making keys and certificates with external commands is
// slow. The tests reach it through w(), which gives a const view, so one test cannot alter the
// material of another.
class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!g_world) g_world = new World;
    }
    static void TearDownTestSuite() {
        delete g_world;
        g_world = nullptr;
    }
    void SetUp() override {
        netw_init_openssl();
        // The skip has to come before the assertion: without the openssl tool the World cannot be
        // complete, and the missing tool would otherwise be reported as a failure.
        if (!ktest::have_program("openssl")) GTEST_SKIP() << "the openssl tool is needed";
        ASSERT_TRUE(g_world && g_world->ok);
    }
    const World &w() const { return *g_world; }
};

/* The last text of a record's error ring, or "". */
std::string last_error(NETWORK *n) {
    // The newest entry has the index count - 1. An empty ring is tested first, so the index cannot
    // become -1.
    const int count = netw_get_error_count(n);
    const char *text = count ? netw_get_error(n, count - 1) : NULL;
    return text ? text : "";
}

/* Our client, the way the client program opens its secure link: TCP, client context, pinned
   anchor, verification, handshake with the expected name. */
struct Client {
    // Runs all steps in the constructor and stops at the first that fails. A null n means that the
    // connection failed, while a set n with handshake false means that a setter or the handshake
    // itself refused. The record stays open for the test to examine and is closed by the
    // destructor.
    NETWORK *n = nullptr;
    bool handshake = false;
    Client(const std::string &port, const char *ca_file, const char *name, int verify = 1,
           const std::vector<const char *> &alpn = {}) {
        if (!netw_ssl_connect_client(&n, "127.0.0.1", port.c_str(), 1)) return;
        // The anchor, the verify mode and the ALPN list are settings of the context, which exists
        // once the connect has returned. They have to be made before the handshake that uses them.
        if (ca_file && !netw_ssl_set_ca(n, ca_file, NULL)) return;
        if (!netw_ssl_set_verify(n, verify)) return;
        // An empty list skips the call, since netw_ssl_set_alpn refuses a list of length 0.
        if (!alpn.empty() && !netw_ssl_set_alpn(n, const_cast<const char **>(alpn.data()), alpn.size())) return;
        handshake = netw_ssl_do_handshake(n, name) == TRUE;
    }
    ~Client() {
        if (n) netw_close(&n);
    }
};

TEST_F(Tls, ClientVerifiesServerCertificate_AgainstOpensslSServer) {
    struct Case {
        const char *what;
        const Material *server;
        std::string ca_file;
        const char *name;
        bool ok;
    };
    // The rows vary the issuer and the name separately, so each refusal has one cause. With a null
    // name the client checks the address it connected to, which is why the IP leaf passes and the
    // DNS-only leaf does not. The self-signed certificate is its own anchor and carries both a DNS
    // name and an IP address.
    const Case cases[] = {
        {"our leaf, our CA, its name", &w().dns, w().pki.ca().cert_file, "localhost", true},
        {"our leaf, wrong name", &w().dns, w().pki.ca().cert_file, "wrong.kestova.test", false},
        {"our leaf, untrusted CA", &w().dns, w().other.ca().cert_file, "localhost", false},
        {"IP leaf checked as IP", &w().ip, w().pki.ca().cert_file, "127.0.0.1", true},
        {"DNS leaf checked as IP", &w().dns, w().pki.ca().cert_file, "127.0.0.1", false},
        {"no name: the address is checked", &w().ip, w().pki.ca().cert_file, nullptr, true},
        {"no name, DNS-only leaf", &w().dns, w().pki.ca().cert_file, nullptr, false},
        {"openssl req certificate by name", &w().self, w().self.cert_file, "req.kestova.test", true},
        {"openssl req certificate by IP", &w().self, w().self.cert_file, "127.0.0.1", true},
        {"openssl req certificate, our CA", &w().self, w().pki.ca().cert_file, "req.kestova.test", false},
    };
    for (const Case &c : cases) {
        // A new server for each row, because each row may need another certificate.
        SServer server(*c.server, "");
        ASSERT_TRUE(server.started()) << c.what;
        ktest::LogCapture log(LOG_ERR);
        Client client(server.port(), c.ca_file.c_str(), c.name);
        // A refused handshake still leaves a record, and its error ring is read below.
        ASSERT_TRUE(client.n) << c.what;
        EXPECT_EQ(client.handshake, c.ok) << c.what << "\n" << log.text();
        if (!c.ok) {
            const std::string ring = last_error(client.n);
            // rfind with position 0 tests for a prefix: the ring entry must begin with the address
            // and port of the peer, followed by the reason.
            EXPECT_EQ(ring.rfind("SSL handshake failed for 127.0.0.1:" + server.port() + ": ", 0), 0u) << ring;
            EXPECT_NE(ring.find("certificate verify failed"), std::string::npos) << c.what << ": " << ring;
            EXPECT_TRUE(log.contains("peer certificate refused")) << log.text();
        }
    }
}

TEST_F(Tls, VerificationOffAcceptsAnyCertificateWithAWarning) {
    SServer server(w().dns, "");
    ASSERT_TRUE(server.started());
    ktest::LogCapture log(LOG_WARNING);
    // Both the anchor and the name are wrong, so either check would refuse this server. With
    // verify 0 the handshake goes through, and the warning is the trace that it leaves.
    Client client(server.port(), w().other.ca().cert_file.c_str(), "wrong.kestova.test", 0);
    EXPECT_TRUE(client.handshake);
    EXPECT_TRUE(log.contains("TLS peer verification is off")) << log.text();
}

TEST_F(Tls, VerificationIsOnWithoutBeingAsked) {
    SServer server(w().dns, "");
    ASSERT_TRUE(server.started());
    NETWORK *n = nullptr;
    // Neither netw_ssl_set_verify nor netw_ssl_set_ca is called, so the handshake shows the
    // default. It must fail, because the test authority is not among the system's anchors.
    ASSERT_TRUE(netw_ssl_connect_client(&n, "127.0.0.1", server.port().c_str(), 1));
    EXPECT_FALSE(netw_ssl_do_handshake(n, "localhost")) << "a self-made authority is not a system anchor";
    netw_close(&n);
}

TEST_F(Tls, ClientSendsSni_OpensslSServerSwitchesCertificate) {
    /* The default certificate does not carry the name: only a sent SNI gets the right one. */
    SServer server(w().fallback, "-servername sni.kestova.test -cert2 " + shq(w().sni.cert_file) + " -key2 " +
                                     shq(w().sni.key_file));
    ASSERT_TRUE(server.started());
    Client client(server.port(), w().pki.ca().cert_file.c_str(), "sni.kestova.test");
    EXPECT_TRUE(client.handshake);
    // The success of the handshake already implies that the server saw the name; its own output
    // confirms which name was sent.
    EXPECT_NE(server.child().wait_for("Hostname in TLS extension"), "") << server.child().seen();
    EXPECT_NE(server.child().seen().find("\"sni.kestova.test\""), std::string::npos) << server.child().seen();
}

TEST_F(Tls, AlpnAgreed_OpensslSServer) {
    // The server prefers a protocol that the client does not offer, so the one name on both lists,
    // "h2", has to be chosen.
    SServer server(w().dns, "-alpn kx1,h2");
    ASSERT_TRUE(server.started());
    Client client(server.port(), w().pki.ca().cert_file.c_str(), "localhost", 1, {"h2", "http/1.1"});
    ASSERT_TRUE(client.handshake);
    char proto[16];
    EXPECT_TRUE(netw_ssl_get_alpn(client.n, proto, sizeof(proto)));
    EXPECT_STREQ(proto, "h2");
    /* The name must be shorter than the buffer. */
    char tiny[2] = {'x', 'x'};
    // "h2" needs three bytes with its terminator and the buffer has two. The call must fail and
    // leave an empty string, not a cut name.
    EXPECT_FALSE(netw_ssl_get_alpn(client.n, tiny, sizeof(tiny)));
    EXPECT_EQ(tiny[0], 0);
}

TEST_F(Tls, TransportMovesBytesBothWays_OpensslSServerRev) {
    SServer server(w().dns, "-rev");
    ASSERT_TRUE(server.started());
    Client client(server.port(), w().pki.ca().cert_file.c_str(), "localhost");
    ASSERT_TRUE(client.handshake);
    // The handshake leaves the socket non-blocking and installs the TLS send and receive functions
    // in the record, which is how the later transport code comes to use TLS without asking.
    EXPECT_EQ(client.n->link.is_blocking, 0) << "the threads need a non-blocking socket";
    EXPECT_EQ(client.n->send_data_fn, send_ssl_data);
    EXPECT_EQ(client.n->recv_data_fn, recv_ssl_data);
    const std::string line = "kestova over tls\n";
    ASSERT_EQ(send_ssl_data(client.n, line.data(), line.size()), (ssize_t)line.size());
    // Read one byte at a time until the length of the sent line is reached. The server reverses
    // the text but leaves the newline at the end, so both lines have the same length.
    std::string got;
    char c;
    while (got.size() < line.size() && recv_ssl_data(client.n, &c, 1) == 1) got += c;
    EXPECT_EQ(got, "slt revo avotsek\n");
    ktest::LogCapture log(LOG_ERR);
    // A read of length 0 is treated as an error, because its result could not be told from an
    // ended stream.
    EXPECT_EQ(recv_ssl_data(client.n, &c, 0), -1);
    EXPECT_TRUE(log.contains("Recv of 0 is unsupported."));
}

/* A server that takes the TCP connection (the kernel's backlog does) and never answers the
   ClientHello: the socket's receive time-out must end the handshake, on a blocking socket as on
   a non-blocking one, instead of leaving the caller waiting for ever. */
TEST_F(Tls, HandshakeWithASilentServerEndsAtTheReceiveTimeout) {
    // Nothing calls accept on this listener. The connect still succeeds, since the kernel
    // completes it from the backlog, and the client is left waiting for a reply to its first
    // message.
    Listener silent;
    ASSERT_TRUE(silent.ok());
    for (const int blocking : {1, 0}) {
        SCOPED_TRACE(blocking ? "blocking socket" : "non-blocking socket");
        NETWORK *n = nullptr;
        ASSERT_TRUE(netw_ssl_connect_client(&n, "127.0.0.1", silent.port_text().c_str(), 1));
        // The time-out is given in milliseconds and has to be set before the handshake starts.
        ASSERT_TRUE(netw_setsockopt(n, NETW_SO_RCVTIMEO, 200));
        ASSERT_TRUE(netw_set_blocking(n, (unsigned long)blocking));
        const auto start = Clock::now();
        EXPECT_FALSE(netw_ssl_do_handshake(n, "localhost"));
        // The lower bound shows that the handshake really waited for the 200 ms and did not fail
        // at once for another reason. It is set a little under the time-out to allow for timer
        // rounding.
        EXPECT_GE(seconds_since(start), 0.15);
        netw_close(&n);
    }
}

TEST_F(Tls, NonBlockingHandshakeSteps_OpensslSServer) {
    SServer server(w().dns, "-rev");
    ASSERT_TRUE(server.started());
    NETWORK *n = nullptr;
    ASSERT_TRUE(netw_ssl_connect_client(&n, "127.0.0.1", server.port().c_str(), 1));
    ASSERT_TRUE(netw_ssl_set_ca(n, w().pki.ca().cert_file.c_str(), NULL));
    /* On loopback the whole 1-RTT handshake may even fit in the first step. */
    int r;
    // One call makes as much progress as it can without waiting. WANT_READ and WANT_WRITE tell
    // what to poll for, and the next call has to follow with the same name until the result is
    // something else.
    while ((r = netw_ssl_handshake_once(n, "localhost")) == NETW_TRANSPORT_WANT_READ || r == NETW_TRANSPORT_WANT_WRITE) {
        pollfd p{n->link.sock, (short)(r == NETW_TRANSPORT_WANT_READ ? POLLIN : POLLOUT), 0};
        // A poll that times out fails the test here, so a stalled handshake cannot loop for ever.
        ASSERT_GT(poll(&p, 1, kIoTimeoutMs), 0);
    }
    EXPECT_EQ(r, NETW_HANDSHAKE_DONE);
    EXPECT_EQ(n->link.is_blocking, 0);
    /* One-call transport on the non-blocking socket: nothing to read yet. */
    char buf[8];
    // The server sends no application data before it has received a line, so a single read has to
    // report WANT_READ and not an error or an end of stream.
    EXPECT_EQ(recv_ssl_data_once(n, buf, sizeof(buf)), NETW_TRANSPORT_WANT_READ);
    EXPECT_EQ(send_ssl_data_once(n, "ab\n", 3), 3);
    netw_close(&n);
}

// The same stepping as above with a name the certificate does not carry. The stepwise handshake
// must refuse it just as the waiting one does, with the reason in the error ring.
TEST_F(Tls, NonBlockingHandshakeChecksTheName) {
    SServer server(w().dns, "");
    ASSERT_TRUE(server.started());
    NETWORK *n = nullptr;
    ASSERT_TRUE(netw_ssl_connect_client(&n, "127.0.0.1", server.port().c_str(), 1));
    ASSERT_TRUE(netw_ssl_set_ca(n, w().pki.ca().cert_file.c_str(), NULL));
    int r;
    while ((r = netw_ssl_handshake_once(n, "wrong.kestova.test")) == NETW_TRANSPORT_WANT_READ ||
           r == NETW_TRANSPORT_WANT_WRITE) {
        pollfd p{n->link.sock, (short)(r == NETW_TRANSPORT_WANT_READ ? POLLIN : POLLOUT), 0};
        ASSERT_GT(poll(&p, 1, kIoTimeoutMs), 0);
    }
    EXPECT_EQ(r, NETW_HANDSHAKE_FAILED);
    EXPECT_NE(last_error(n).find("certificate verify failed"), std::string::npos) << last_error(n);
    netw_close(&n);
}

TEST_F(Tls, VerifyResultUsesTheDefaultPathsOnly) {
    SServer server(w().self, "");
    ASSERT_TRUE(server.started());
    // The self-signed certificate is its own anchor in this context, so the handshake accepts it.
    Client client(server.port(), w().self.cert_file.c_str(), "req.kestova.test");
    ASSERT_TRUE(client.handshake) << "pinned, the self-signed certificate passes the handshake";
    char why[128];
    // This check does not use the pinned anchor. For the default paths the certificate is unknown,
    // so the same connection that passed the handshake gets a negative result and a reason.
    EXPECT_FALSE(netw_ssl_get_verify_result(client.n, "req.kestova.test", why, sizeof(why)));
    EXPECT_STREQ(why, "self-signed certificate");
}

TEST_F(Tls, ConnectWithClientCertificateVerifiesTheServer_OpensslSServer) {
    // A leaf that the client presents for itself. The server is told to ask for one, and its
    // output later shows the subject it received.
    const Material client_cert = w().pki.leaf("client.kestova.test", "client");
    struct Case {
        const char *anchor; /* SSL_CERT_FILE for the connect */
        const char *host;
        bool ok;
    };
    // Has to be a named string that outlives the table, since the rows keep pointers into it.
    const std::string ca = w().pki.ca().cert_file;
    // One row succeeds. The second has a trusted issuer but a host that the DNS leaf does not
    // cover, and the third has the right host but no anchor beyond the defaults.
    const Case cases[] = {{ca.c_str(), "localhost", true}, {ca.c_str(), "127.0.0.1", false}, {nullptr, "localhost", false}};
    for (const Case &c : cases) {
        // With -verify 1 the server asks the client for a certificate, which s_server does not do
        // by itself.
        SServer server(w().dns, "-verify 1 -CAfile " + shq(ca));
        ASSERT_TRUE(server.started());
        if (c.anchor)
            setenv("SSL_CERT_FILE", c.anchor, 1);
        else
            unsetenv("SSL_CERT_FILE");
        NETWORK *n = nullptr;
        ktest::LogCapture log(LOG_ERR);
        // netw_ssl_connect has no argument for an anchor, so the environment must be set before
        // the call. The key file comes before the certificate file here.
        const int ok = netw_ssl_connect(&n, c.host, server.port().c_str(), 1, client_cert.key_file.c_str(),
                                        client_cert.cert_file.c_str());
        // The variable belongs to the whole process, so it is removed at once and later tests see
        // the default paths again.
        unsetenv("SSL_CERT_FILE");
        EXPECT_EQ(ok == TRUE, c.ok) << c.host << "\n" << log.text();
        if (ok) {
            EXPECT_EQ(n->crypto_algo, NETW_ENCRYPT_OPENSSL);
            EXPECT_NE(server.child().wait_for("client.kestova.test"), "") << server.child().seen();
            netw_close(&n);
        } else {
            // A failed connect leaves no record behind, so there is nothing for the caller to
            // close.
            EXPECT_EQ(n, nullptr);
            EXPECT_TRUE(log.contains("SSL Handshake error !"));
        }
    }
}

/* ------------------------------------------------------------------ our server */

struct PickLog {
    // Shared between the test and the server thread that runs the callback. The names are guarded
    // by the mutex, and give_key is atomic so that a test can switch the key off without taking
    // it.
    std::mutex m;
    std::vector<std::string> names; /* "(null)" for a client without SNI */
    std::atomic<bool> give_key{true};
};

// The certificate callback of our server handshake. It records the requested name, then hands out
// new strings with the certificate and key of the matching leaf. It returns 0 even when it gives
// no key, so the handshake itself has to notice the missing one.
int pick_by_name(const char *name, K_STR **cert, K_STR **key, void *user_data) {
    PickLog *log = static_cast<PickLog *>(user_data);
    {
        std::lock_guard<std::mutex> guard(log->m);
        log->names.push_back(name ? name : "(null)");
    }
    // The comparison is exact, and any other name, as well as none at all, gets the fallback leaf.
    // The null test comes first because a client may send no SNI.
    const Material &m = name && std::string(name) == "sni.kestova.test" ? g_world->sni : g_world->fallback;
    *cert = char_to_kstr(m.cert.c_str());
    *key = log->give_key ? char_to_kstr(m.key.c_str()) : NULL;
    return 0;
}

/* Our server handshake on a listener of its own, for one client of an outside peer. */
struct OurServer {
    Listener listener;
    std::thread thread;
    NETWORK *n = nullptr; /* the accepted record after a handshake that succeeded */
    std::atomic<bool> reached{false};
    std::atomic<int> result{-1};
    PickLog picks;
    // Kept as a member because the thread uses the array during the handshake, after the
    // constructor's argument is gone.
    std::vector<const char *> protos;
    explicit OurServer(std::vector<const char *> alpn = {}) : protos(std::move(alpn)) {}
    /* Accepts the peer's client and runs the handshake in a thread; a peer that ends before it
       connects ends the wait at once. A refused client is closed at once: s_client waits half a
       second for the server's end of the connection. The peer outlives finish(). */
    void serve(const Child &peer) {
        // The thread keeps a reference to the peer, so the Child must exist until finish() has
        // joined.
        thread = std::thread([this, &peer] {
            const int fd = listener.accept_one(kIoTimeoutMs, &peer);
            if (fd < 0) return;
            // Set before the handshake, which lets s_client tell a peer that never connected from
            // a handshake that was refused.
            reached = true;
            n = server_record(fd);
            result = netw_ssl_server_handshake_ex(n, pick_by_name, &picks, protos.empty() ? NULL : protos.data(),
                                                  protos.size());
            if (result != TRUE) netw_close(&n);
        });
    }
    // Can be called repeatedly: after the first join the thread is no longer joinable and the
    // stored result is returned. It is -1 when no client arrived.
    int finish() {
        if (thread.joinable()) thread.join();
        return result.load();
    }
    ~OurServer() {
        // The join has to come first, since the thread writes n, closes it after a refusal and
        // uses the listener and the protocol list.
        finish();
        if (n) netw_close(&n);
    }
};

/* Runs openssl s_client with args against the server and returns its output once both ends are
   done. An s_client that never reached the server fails the test with that output. */
template <class Server>
std::string s_client(Server &server, const std::string &args) {
    // The listener already exists when the child starts, so a client that connects before the
    // accepting thread runs simply waits in the backlog. The template works with any server that
    // has listener, serve, finish and reached.
    Child child("exec timeout 20 openssl s_client -connect 127.0.0.1:" + server.listener.port_text() + " " + args);
    server.serve(child);
    std::string out;
    child.finish(&out);
    server.finish();
    if (!server.reached) ADD_FAILURE() << "openssl s_client " << args << " never reached our server:\n" << out;
    return out;
}

TEST_F(Tls, ServerPicksCertificateBySni_OpensslSClient) {
    const std::string ca = shq(w().pki.ca().cert_file);
    struct Case {
        const char *args;
        const char *picked;
        const char *verify_name;
    };
    // An unknown name and a missing one both lead to the fallback leaf. The client verifies the
    // name of the certificate it should have received, so a wrong choice fails on its side as
    // well.
    const Case cases[] = {
        {"-servername sni.kestova.test", "sni.kestova.test", "sni.kestova.test"},
        {"-servername other.kestova.test", "other.kestova.test", "fallback.kestova.test"},
        {"-noservername", "(null)", "fallback.kestova.test"},
    };
    for (const Case &c : cases) {
        OurServer server;
        const std::string out = s_client(server, std::string(c.args) + " -CAfile " + ca +
                                                     " -verify_return_error -verify_hostname " + c.verify_name);
        EXPECT_EQ(server.finish(), TRUE) << c.args << "\n" << out;
        EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << c.args << "\n" << out;
        // The callback must have run exactly once for the handshake.
        ASSERT_EQ(server.picks.names.size(), 1u);
        EXPECT_EQ(server.picks.names[0], c.picked);
        if (std::string(c.picked) != "(null)") {
            // The record keeps the name the client asked for, even when the fallback certificate
            // was used for it.
            EXPECT_STREQ(netw_ssl_get_sni(server.n), c.picked);
        } else {
            EXPECT_EQ(netw_ssl_get_sni(server.n), nullptr);
        }
    }
}

TEST_F(Tls, ServerAlpnFollowsServerOrder_OpensslSClient) {
    // The lists hold the same names in opposite order: the server prefers "a" and the client "b".
    // The result "a" shows that the server's order decides.
    OurServer server({"a", "b"});
    const std::string out = s_client(server, "-servername sni.kestova.test -alpn b,a");
    ASSERT_EQ(server.finish(), TRUE) << out;
    EXPECT_NE(out.find("ALPN protocol: a"), std::string::npos) << out;
    char proto[8];
    EXPECT_TRUE(netw_ssl_get_alpn(server.n, proto, sizeof(proto)));
    EXPECT_STREQ(proto, "a");
}

TEST_F(Tls, ServerRefusesOldProtocolsAndWeakCiphers_OpensslSClient) {
    /* What s_client offers in each case: a protocol with, below TLS 1.3, one cipher list, or one
       key exchange group. The server's lists are its own, whatever the machine's configuration
       says (a case it narrows away, like ChaCha20 or X25519, is still named here and taken). A
       case the local openssl cannot offer at all is not run, and the test ends skipped naming it. */
    struct Case {
        const char *offer;
        bool ok;
    };
    // The refused rows are old protocol versions, a group outside the server's list, and cipher
    // suites without ECDHE or without an AEAD cipher. SECLEVEL=0 is needed to make the client
    // offer the old versions at all, so that the refusal comes from the server and not from the
    // client's own policy.
    const Case cases[] = {
        {"-tls1_3", true},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
        {"-tls1_3 -groups X25519", true},
        {"-tls1_2 -groups P-384", true},
        {"-tls1_3 -groups P-521", false},
        {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
        {"-tls1 -cipher DEFAULT@SECLEVEL=0", false},
        {"-tls1_2 -cipher AES128-SHA", false},
        {"-tls1_2 -cipher AES256-GCM-SHA384", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},
        {"-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", false},
    };
    std::string not_offered;
    for (const Case &c : cases) {
        // What the local tool cannot offer would fail without ever testing the server, so it is
        // collected and reported.
        if (!openssl_client_offers(c.offer)) {
            not_offered += (not_offered.empty() ? "" : ", ") + std::string(c.offer);
            continue;
        }
        OurServer server;
        ktest::LogCapture log(LOG_ERR);
        const std::string out = s_client(server, std::string("-servername sni.kestova.test ") + c.offer);
        EXPECT_EQ(server.finish(), c.ok ? TRUE : FALSE) << c.offer << "\n" << out;
    }
    // The skip comes last, after the remaining cases have run and been checked.
    if (!not_offered.empty()) GTEST_SKIP() << "the local openssl cannot offer " << not_offered;
}

TEST_F(Tls, PickWithoutKeyEndsWithFatalAlert) {
    OurServer server;
    // The callback still gives a certificate and returns 0, but leaves the key null. The handshake
    // must fail, and the client must be told with an alert instead of a silent close.
    server.picks.give_key = false;
    const std::string out = s_client(server, "-servername sni.kestova.test");
    EXPECT_EQ(server.finish(), FALSE);
    EXPECT_NE(out.find("alert"), std::string::npos) << out;
}

/* ------------------------------------------------------------------ contexts */

TEST_F(Tls, KeyMustMatchCertificate) {
    ktest::LogCapture log(LOG_ERR);
    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    // The two PEM texts are each valid but belong to different leaves, so what fails is the
    // comparison of key and certificate, not the parsing.
    EXPECT_FALSE(netw_set_crypto_pem(n, w().ip.key.c_str(), w().dns.cert.c_str()));
    EXPECT_TRUE(log.contains("Private key does not match the certificate"));
    EXPECT_EQ(n->ctx, nullptr);
    // Cleared so that the next check cannot be satisfied by the message of the PEM variant.
    log.clear();
    EXPECT_FALSE(netw_set_crypto(n, w().ip.key_file.c_str(), w().dns.cert_file.c_str()));
    EXPECT_TRUE(log.contains("Private key does not match the certificate"));
    // After a mismatch the record has neither a context nor the mark of encryption, so it cannot
    // be taken for one that is ready for TLS.
    EXPECT_EQ(n->ctx, nullptr);
    EXPECT_EQ(n->crypto_algo, NETW_ENCRYPT_NONE);
    EXPECT_EQ(netw_ssl_server_ctx_new(w().ip.key_file.c_str(), w().dns.cert_file.c_str()), nullptr);
    EXPECT_TRUE(log.contains("cannot load"));

    // The same record accepts a matching pair after the refusals, and the file variant then
    // succeeds on a record that already has a context.
    EXPECT_TRUE(netw_set_crypto_pem(n, w().dns.key.c_str(), w().dns.cert.c_str()));
    EXPECT_NE(n->ctx, nullptr);
    EXPECT_EQ(n->crypto_algo, NETW_ENCRYPT_OPENSSL);
    EXPECT_TRUE(netw_set_crypto(n, w().ip.key_file.c_str(), w().ip.cert_file.c_str()));
    SSL_CTX *ctx = netw_ssl_server_ctx_new(w().ip.key_file.c_str(), w().ip.cert_file.c_str());
    EXPECT_NE(ctx, nullptr);
    // The function returns a context that belongs to no record, so the caller frees it.
    SSL_CTX_free(ctx);
    netw_close(&n);
}

// A null argument means "not given" and an empty one a name that is not kept. The call fails
// exactly when both arguments are non-null and at least one is empty. A key or a certificate alone
// is stored and accepted, but a context comes into being only with both names.
TEST_F(Tls, SetCryptoNamesTable) {
    struct Case {
        const char *key;
        const char *cert;
        bool ok;
        bool key_kept, cert_kept, ctx;
    };
    // The rows hold pointers into these strings, so the strings must outlive the table.
    const std::string kf = w().dns.key_file, cf = w().dns.cert_file;
    const Case cases[] = {
        {kf.c_str(), nullptr, true, true, false, false}, {kf.c_str(), cf.c_str(), true, true, true, true},
        {kf.c_str(), "", false, true, false, false},     {"", nullptr, true, false, false, false},
        {"", cf.c_str(), false, false, true, false},     {"", "", false, false, false, false},
        {nullptr, nullptr, true, false, false, false},   {nullptr, "", true, false, false, false},
        {nullptr, cf.c_str(), true, false, true, false},
    };
    for (const Case &c : cases) {
        NETWORK *n = netw_new((size_t)-1, (size_t)-1);
        ktest::LogCapture quiet(LOG_QUIET);
        EXPECT_EQ(netw_set_crypto(n, c.key, c.cert) == TRUE, c.ok) << (c.key ? c.key : "NULL");
        EXPECT_EQ(n->key != nullptr, c.key_kept);
        EXPECT_EQ(n->certificate != nullptr, c.cert_kept);
        EXPECT_EQ(n->ctx != nullptr, c.ctx);
        // The encryption mark has to agree with the existence of the context in every row,
        // including the refused ones.
        EXPECT_EQ(n->crypto_algo, c.ctx ? NETW_ENCRYPT_OPENSSL : NETW_ENCRYPT_NONE);
        netw_close(&n);
    }
}

TEST_F(Tls, ChainPemAddsExtraCertificatesAndNeedsACa) {
    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    // Three certificates in one text. The first is the leaf, and the two after it become the extra
    // certificates of the context, hence the count of 2 below. The second authority is not part of
    // the leaf's real chain, so this checks the loading and not the chain's logic.
    const std::string chain = w().dns.cert + w().pki.ca().cert + w().other.ca().cert;
    EXPECT_TRUE(netw_set_crypto_chain_pem(n, w().dns.key.c_str(), chain.c_str(), w().pki.ca().cert.c_str()));
    // The get0 function lends the list of the context, so it must not be freed here and is gone
    // after netw_close.
    STACK_OF(X509) *extra = NULL;
    SSL_CTX_get0_chain_certs(n->ctx, &extra);
    EXPECT_EQ(extra ? sk_X509_num(extra) : 0, 2);
    netw_close(&n);

    n = netw_new((size_t)-1, (size_t)-1);
    ktest::LogCapture log(LOG_ERR);
    // The key and the leaf are valid, and just the CA text holds no certificate. The call reports
    // failure although the context has already been made.
    EXPECT_FALSE(netw_set_crypto_chain_pem(n, w().dns.key.c_str(), w().dns.cert.c_str(), "no certificate here"));
    EXPECT_TRUE(log.contains("No CA certificates were loaded from PEM string"));
    EXPECT_NE(n->ctx, nullptr) << "the context stays usable";
    netw_close(&n);
}

/* ------------------------------------------------------------------ chains and per-connection certificates */

/* Server handshake steps on an accepted record with a context the test keeps, until done or
   failed, waiting for the socket between them. */
int step_handshake(NETWORK *n, SSL_CTX *ctx) {
    // Gives the last result of the handshake. When a poll times out this is still WANT_READ or
    // WANT_WRITE, so callers compare with NETW_HANDSHAKE_DONE and not merely with the failure
    // value.
    int r;
    while ((r = netw_ssl_server_handshake_once(n, ctx)) == NETW_TRANSPORT_WANT_READ || r == NETW_TRANSPORT_WANT_WRITE) {
        pollfd p{n->link.sock, (short)(r == NETW_TRANSPORT_WANT_READ ? POLLIN : POLLOUT), 0};
        if (poll(&p, 1, kIoTimeoutMs) <= 0) break;
    }
    return r;
}

/* Our server handshake with a context of the test's, on a listener of its own, for one client of
   an outside peer (the s_client helper above drives it); the connection is closed after it, so
   that s_client ends at once. */
struct ContextServer {
    // Has the same outward shape as OurServer, so the s_client template can drive both. The
    // context is borrowed: it must outlive the thread and is not freed here.
    Listener listener;
    std::thread thread;
    SSL_CTX *ctx;
    std::atomic<bool> reached{false};
    std::atomic<int> result{-1};
    explicit ContextServer(SSL_CTX *c) : ctx(c) {}
    void serve(const Child &peer) {
        thread = std::thread([this, &peer] {
            const int fd = listener.accept_one(kIoTimeoutMs, &peer);
            if (fd < 0) return;
            reached = true;
            NETWORK *n = server_record(fd);
            result = step_handshake(n, ctx);
            // The record is closed after success as well, so tests can rely on the stored result
            // but not on an open connection.
            netw_close(&n);
        });
    }
    int finish() {
        if (thread.joinable()) thread.join();
        return result.load();
    }
    ~ContextServer() { finish(); }
};

TEST_F(Tls, ChainFileIsSentWhole_OpensslSClientTrustingTheRootAloneVerifiesIt) {
    /* The leaf is signed by an intermediate under our authority, and s_client trusts the
       authority alone: it verifies only when the server sends the intermediate after the leaf.
       The plain netw_set_crypto of the same file sends the leaf alone. */
    const std::string ca = w().pki.ca().cert_file;
    struct Case {
        const char *what;
        bool chain, verified;
    };
    // The same key and file go through both setters. The difference in the result can then come
    // from nothing but the sending of the certificates after the first.
    const Case cases[] = {{"netw_set_crypto_chain", true, true}, {"netw_set_crypto", false, false}};
    for (const Case &c : cases) {
        NETWORK *n = netw_new((size_t)-1, (size_t)-1);
        const char *key = w().chained.key_file.c_str(), *chain = w().chain_file.c_str();
        ASSERT_TRUE(c.chain ? netw_set_crypto_chain(n, key, chain, ca.c_str()) : netw_set_crypto(n, key, chain)) << c.what;
        {
            // The server lives in an inner block so that its thread is joined before netw_close
            // releases the record whose context it uses.
            ContextServer server(n->ctx);
            ktest::LogCapture quiet(LOG_QUIET);
            const std::string out = s_client(server, "-servername localhost -showcerts -CAfile " + shq(ca) +
                                                         " -verify_return_error -verify_hostname localhost");
            EXPECT_EQ(server.finish() == NETW_HANDSHAKE_DONE, c.verified) << c.what << "\n" << out;
            if (c.verified) {
                EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
                // -showcerts prints each certificate the server sent. Two are expected, because
                // the client already has the root and it need not be sent.
                EXPECT_EQ(ktest::count_of(out, "-----BEGIN CERTIFICATE-----"), 2) << "the leaf and the intermediate\n" << out;
                EXPECT_NE(out.find("Kestova Test Intermediate"), std::string::npos) << out;
            } else {
                // The client has the root but not the link between it and the leaf, so it cannot
                // find the issuer of the leaf and stops the handshake.
                EXPECT_NE(out.find("unable to get local issuer certificate"), std::string::npos) << out;
            }
        }
        netw_close(&n);
    }
}

TEST_F(Tls, ChainCaFileIsWhatClientCertificatesAreVerifiedAgainst_OpensslSClient) {
    const Material &client = w().client;
    struct Case {
        const char *what;
        std::string ca_file;
        bool accepted;
    };
    // The client presents the same certificate in both rows; just the CA file of the server
    // changes.
    const Case cases[] = {{"the client's authority", w().pki.ca().cert_file, true},
                          {"another authority", w().other.ca().cert_file, false}};
    for (const Case &c : cases) {
        NETWORK *n = netw_new((size_t)-1, (size_t)-1);
        ASSERT_TRUE(netw_set_crypto_chain(n, w().chained.key_file.c_str(), w().chain_file.c_str(), c.ca_file.c_str()));
        // The CA file supplies the anchors, but asking for a client certificate is switched on by
        // the test. Without the second flag, a client that sends no certificate would be let
        // through.
        SSL_CTX_set_verify(n->ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, NULL);
        {
            ContextServer server(n->ctx);
            ktest::LogCapture quiet(LOG_QUIET);
            const std::string out = s_client(server, "-servername localhost -cert " + shq(client.cert_file) + " -key " +
                                                         shq(client.key_file) + " -CAfile " + shq(w().pki.ca().cert_file));
            // The server's result is the one that counts. In TLS 1.3 a client can complete its
            // side before the server has judged the client's certificate.
            EXPECT_EQ(server.finish() == NETW_HANDSHAKE_DONE, c.accepted) << c.what << "\n" << out;
        }
        netw_close(&n);
    }
}

TEST_F(Tls, ChainRefusalsAreLoggedAndLeaveTheContextOfTheFirstStep) {
    ktest::TempDir dir;
    const std::string broken = dir.file("broken-chain.pem"), missing = dir.file("no-such-ca.pem");
    // The first certificate is good and the second is well-formed PEM around content that does not
    // decode. The leaf can then be loaded, and the failure comes in the later chain step.
    ktest::write_file(broken, w().chained.cert + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    const std::string key = w().chained.key_file, chain = w().chain_file, ca = w().pki.ca().cert_file;
    struct Case {
        const char *what;
        std::string key, cert, ca, logged;
        bool ctx; /* the context made by netw_set_crypto stays */
    };
    // The last column shows how far the call got. The key and leaf are loaded first, so a broken
    // chain or a missing CA file leaves that context in place, while a key that does not match
    // prevents it from being made.
    const Case cases[] = {
        {"a broken second certificate", key, broken, ca, "Failed to load certificate chain from " + broken, true},
        {"no CA file", key, chain, missing, "Failed to load CA file " + missing, true},
        {"the key of another certificate", w().dns.key_file, chain, ca, "Private key does not match the certificate", false},
    };
    for (const Case &c : cases) {
        NETWORK *n = netw_new((size_t)-1, (size_t)-1);
        ktest::LogCapture log(LOG_ERR);
        EXPECT_FALSE(netw_set_crypto_chain(n, c.key.c_str(), c.cert.c_str(), c.ca.c_str())) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what << "\n" << log.text();
        EXPECT_EQ(n->ctx != nullptr, c.ctx) << c.what;
        netw_close(&n);
    }
    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    // Null arguments are reported at debug level, so the capture must go down to it, unlike the
    // one in the loop.
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_FALSE(netw_set_crypto_chain(NULL, key.c_str(), chain.c_str(), ca.c_str()));
    EXPECT_FALSE(netw_set_crypto_chain(n, NULL, chain.c_str(), ca.c_str()));
    EXPECT_FALSE(netw_set_crypto_chain(n, key.c_str(), NULL, ca.c_str()));
    EXPECT_FALSE(netw_set_crypto_chain(n, key.c_str(), chain.c_str(), NULL));
    // Each missing argument has to be named by its own message, which shows that the four calls
    // were stopped by four different checks.
    for (const char *what : {"netw", "key", "certificate", "ca_file"})
        EXPECT_TRUE(log.contains(std::string("if( !(") + what + ") ) assert at line")) << what;
    EXPECT_EQ(n->ctx, nullptr);
    netw_close(&n);
}

/* A python3 client that connects, waits for a line on its standard input, then makes its TLS
   handshake trusting the authority file alone and checking the name, and prints what came of
   it. Holding its hello lets the server's first step find nothing to read. */
const char *const kHeldHelloClient = R"(import socket, ssl, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
print("connected", flush=True)
sys.stdin.readline()
ctx = ssl.create_default_context(cafile=sys.argv[2])
try:
    t = ctx.wrap_socket(s, server_hostname=sys.argv[3])
    print("verified", dict(n[0] for n in t.getpeercert()["subject"])["commonName"], flush=True)
except (ssl.SSLError, OSError) as e:
    print("refused", e, flush=True)
)";

TEST_F(Tls, ConnectionCertificateReplacesTheContextsOne_Python3SslClientVerifiesIt) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is needed";
    ktest::TempDir dir;
    const std::string script = dir.file("held_hello.py");
    ktest::write_file(script, kHeldHelloClient);
    /* The context's own certificate is for another name; the connection's is for localhost, once
       signed by our authority and once by the intermediate, sent after it. */
    SSL_CTX *ctx = netw_ssl_server_ctx_new(w().fallback.key_file.c_str(), w().fallback.cert_file.c_str());
    ASSERT_NE(ctx, nullptr);
    // The per-connection setter takes PEM text and not file names, so the chain file is read into
    // a string that the table can point to.
    const std::string chain = ktest::read_file(w().chain_file);
    struct Case {
        const char *what;
        const std::string *key, *cert; /* NULL: no certificate of the connection's own */
        bool set, verified;
    };
    // The context's own leaf is for another name, so a client that expects localhost can verify
    // just when the connection's certificate is the one sent. The third row proves that the
    // context alone would be refused, and the fourth that a mismatched pair is turned down.
    const Case cases[] = {
        {"its own certificate", &w().dns.key, &w().dns.cert, true, true},
        {"its own certificate and the chain after it", &w().chained.key, &chain, true, true},
        {"the context's certificate", nullptr, nullptr, false, false},
        {"a key of another certificate", &w().ip.key, &w().dns.cert, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Listener listener;
        Child peer("exec timeout 20 python3 " + shq(script) + " " + listener.port_text() + " " +
                       shq(w().pki.ca().cert_file) + " localhost",
                   true);
        const int fd = listener.accept_one(kIoTimeoutMs, &peer);
        ASSERT_GE(fd, 0) << peer.seen();
        NETWORK *n = server_record(fd);
        // The first step creates the connection's SSL object from the shared context, which the
        // setter below needs. It can go no further because the client has not sent its hello, so
        // there is still time to change the certificate.
        ASSERT_EQ(netw_ssl_server_handshake_once(n, ctx), NETW_TRANSPORT_WANT_READ) << "the client holds its hello";
        if (c.key) {
            K_STR *key = char_to_kstr(c.key->c_str()), *cert = char_to_kstr(c.cert->c_str());
            ktest::LogCapture log(LOG_DEBUG);
            // The refused arguments are tried in the first row alone, just before the valid call,
            // so the row's success also shows that the refusals did no harm.
            if (&c == &cases[0]) {
                /* Refused arguments change nothing: the certificate set after them is the one sent. */
                EXPECT_FALSE(netw_set_crypto_pem_ctx(n, NULL, cert));
                EXPECT_FALSE(netw_set_crypto_pem_ctx(n, key, NULL));
                EXPECT_TRUE(log.contains("if( !(key_pem && key_pem->data) ) assert at line"));
                EXPECT_TRUE(log.contains("if( !(cert_pem && cert_pem->data) ) assert at line"));
            }
            EXPECT_EQ(netw_set_crypto_pem_ctx(n, key, cert), c.set ? TRUE : FALSE);
            // The strings can be freed before the handshake goes on, so the connection does not
            // depend on them any longer.
            free_kstr(key);
            free_kstr(cert);
        }
        ktest::LogCapture quiet(LOG_QUIET);
        // Lets the client send its hello. This must come after the certificate has been set.
        EXPECT_TRUE(peer.send_input("go\n"));
        EXPECT_EQ(step_handshake(n, ctx) == NETW_HANDSHAKE_DONE, c.verified);
        // The script prints one of two words, and the expected one is awaited, so both sides have
        // to agree about the outcome.
        const std::string line = peer.wait_for(c.verified ? "verified" : "refused");
        EXPECT_NE(line, "") << peer.seen();
        if (c.verified) {
            EXPECT_NE(line.find("verified localhost"), std::string::npos) << line;
        }
        netw_close(&n);
    }
    // The four connections shared this context, so it is freed after the last of them has been
    // closed.
    SSL_CTX_free(ctx);

    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    K_STR *key = char_to_kstr(w().dns.key.c_str()), *cert = char_to_kstr(w().dns.cert.c_str());
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_FALSE(netw_set_crypto_pem_ctx(NULL, key, cert));
    // The record exists but has made no handshake step, so it has no SSL object to put the
    // certificate into.
    EXPECT_FALSE(netw_set_crypto_pem_ctx(n, key, cert));
    EXPECT_TRUE(log.contains("if( !(netw) ) assert at line"));
    EXPECT_TRUE(log.contains("if( !(netw->ssl) ) assert at line")) << "no connection yet";
    netw_close(&n);
    free_kstr(key);
    free_kstr(cert);
}

TEST_F(Tls, SettersNeedAContextAndCheckTheirLists) {
    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    {
        // A new record has no context, and each call must say so instead of using a null pointer.
        // The inner block ends this capture before the next part sets up its own.
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_FALSE(netw_ssl_set_verify(n, 1));
        EXPECT_TRUE(log.contains("SSL context not initialized, call netw_set_crypto first"));
        EXPECT_TRUE(log.contains("if( !(netw->ctx) )"));
        log.clear();
        const char *one[] = {"h2"};
        EXPECT_FALSE(netw_ssl_set_alpn(n, one, 1));
        EXPECT_TRUE(log.contains("SSL context not initialized, call netw_ssl_start_client first"));
        EXPECT_FALSE(netw_ssl_do_handshake(n, "x"));
        EXPECT_TRUE(log.contains("netw_ssl_do_handshake: no SSL context"));
    }
    // Creates the client context, after which the same setters can succeed.
    ASSERT_TRUE(netw_ssl_start_client(n));
    // ALPN stores the length of a name in one byte, so a name has 1 to 255 bytes. The 300 bytes
    // here are too many, and the empty name below is too short.
    const std::string long_name(300, 'p');
    const char *good[] = {"h2", "kestova8"};
    const char *with_null[] = {"h2", NULL};
    const char *too_long[] = {long_name.c_str()};
    const char *empty[] = {""};
    EXPECT_TRUE(netw_ssl_set_alpn(n, good, 2));
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(netw_ssl_set_alpn(n, with_null, 2));
    EXPECT_FALSE(netw_ssl_set_alpn(n, too_long, 1));
    EXPECT_FALSE(netw_ssl_set_alpn(n, empty, 1));
    EXPECT_FALSE(netw_ssl_set_alpn(n, good, 0));
    // Four refusals and exactly four lines: each bad list is reported once.
    EXPECT_EQ(log.lines().size(), 4u) << log.text();
    EXPECT_TRUE(log.contains("invalid ALPN protocol list"));
    EXPECT_TRUE(netw_ssl_set_versions(n, TLS1_2_VERSION, TLS1_3_VERSION));
    EXPECT_FALSE(netw_ssl_set_ciphers(n, "NO-SUCH-CIPHER", NULL));
    EXPECT_TRUE(log.contains("SSL_CTX_set_cipher_list(NO-SUCH-CIPHER) failed: no cipher matched"));
    EXPECT_FALSE(netw_ssl_set_ca(n, NULL, NULL));
    EXPECT_TRUE(log.contains("At least one of ca_file or ca_path must be specified"));
    EXPECT_FALSE(netw_ssl_set_ca(n, "/nonexistent/ca.pem", NULL));
    EXPECT_TRUE(log.contains("Failed to load CA from file=/nonexistent/ca.pem path=NULL"));
    // The certificate file comes first in this call and the key file second, the reverse of
    // netw_set_crypto. The two belong to different leaves, so each file loads and the comparison
    // fails.
    EXPECT_FALSE(netw_ssl_set_client_cert(n, w().dns.cert_file.c_str(), w().ip.key_file.c_str()));
    EXPECT_TRUE(log.contains("Client certificate and private key do not match"));
    netw_close(&n);
}

TEST_F(Tls, UnexpectedEofIsLoggedAtDebugOnly) {
    // Puts an error on this thread's OpenSSL queue by hand, which is the queue that
    // netw_ssl_print_errors empties.
    ERR_raise(ERR_LIB_SSL, SSL_R_UNEXPECTED_EOF_WHILE_READING);
    {
        ktest::LogCapture log(LOG_INFO);
        // A peer that drops the connection without close_notify is common, so this error gives 0
        // and no line at info level.
        EXPECT_EQ(netw_ssl_print_errors(7), 0);
        EXPECT_EQ(log.text(), "");
    }
    // With two errors queued and the capture at debug level, both must appear with the socket
    // number, so the quiet treatment of the first must not hide the second.
    ERR_raise(ERR_LIB_SSL, SSL_R_UNEXPECTED_EOF_WHILE_READING);
    ERR_raise(ERR_LIB_SSL, SSL_R_NO_SHARED_CIPHER);
    ktest::LogCapture log(LOG_DEBUG);
    netw_ssl_print_errors(7);
    EXPECT_TRUE(log.contains("socket 7: unexpected eof while reading"));
    EXPECT_TRUE(log.contains("socket 7: no shared cipher"));
    // Nothing may stay queued, because a leftover entry would be blamed on a later and unrelated
    // TLS call of the same thread.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

/* ------------------------------------------------------------------ our threads over TLS */

/* A secure pair of our own: a verified client and a server record, both with running threads. */
struct Pair {
    // Makes both ends in one process. The accepting side needs its own thread, since each
    // handshake waits for messages of the other. The caller checks ok before using the records.
    NETWORK *client = nullptr;
    NETWORK *server = nullptr;
    bool ok = false;
    Pair() {
        Listener listener;
        NETWORK *accepted = nullptr;
        // The callback writes to this local object from the thread, which is joined before the
        // constructor returns.
        PickLog picks;
        std::atomic<int> server_ok{0};
        std::thread t([&] {
            const int fd = listener.accept_one();
            if (fd < 0) return;
            accepted = server_record(fd);
            server_ok = netw_ssl_server_handshake(accepted, pick_by_name, &picks);
        });
        // The steps are chained so that a failed one prevents those after it. The name sent here
        // is the one for which pick_by_name has a leaf of its own.
        const int connected = netw_ssl_connect_client(&client, "127.0.0.1", listener.port_text().c_str(), 1) &&
                              netw_ssl_set_ca(client, g_world->pki.ca().cert_file.c_str(), NULL) &&
                              netw_ssl_do_handshake(client, "sni.kestova.test");
        t.join();
        server = accepted;
        // The engines start after both handshakes are complete, and ok becomes true once both are
        // running.
        ok = connected && server_ok == TRUE && netw_start_thr_engine(client) && netw_start_thr_engine(server);
    }
    ~Pair() {
        /* Both ends at once, as two programs would: each close waits for the other's
           close_notify. */
        std::thread other([this] {
            if (server) netw_close(&server);
        });
        if (client) netw_close(&client);
        other.join();
    }
};

// Polls for the next received payload and returns null if none arrives in time. The caller owns
// the string and either frees it or passes it on to netw_add_msg.
K_STR *wait_payload(NETWORK *n) {
    K_STR *got = nullptr;
    wait_until([&] { return (got = netw_get_msg(n)) != nullptr; });
    return got;
}

TEST_F(Tls, FramesAndMessagesBothWaysThroughOurThreads) {
    Pair pair;
    ASSERT_TRUE(pair.ok);
    // Sets the compression of what the server sends; the client keeps its default, so the two
    // directions use different methods.
    netw_set_compression_mode(pair.server, NETW_COMPRESSION_LZ4);

    /* Typed messages one way, echoed the other way as raw payloads. */
    constexpr int kMessages = 300;
    // The values depend on i, so a lost, doubled or reordered message is noticed. Message 8, for
    // example, holds the integer 1008, the number 4.0 and a text of 100 letters. Every seventh
    // text is empty.
    for (int i = 0; i < kMessages; i++) {
        NETW_MSG *msg = nullptr;
        ASSERT_TRUE(create_msg(&msg));
        add_int_to_msg(msg, 1000 + i);
        add_nb_to_msg(msg, i * 0.5);
        add_strdup_to_msg(msg, std::string((size_t)(i % 7) * 100, 'k').c_str());
        K_STR *bytes = make_str_from_msg(msg);
        delete_msg(&msg);
        // The string is handed to the send queue and not freed here; the message it was made from
        // is deleted beforehand because the bytes no longer depend on it.
        ASSERT_TRUE(netw_add_msg(pair.client, bytes));
    }
    for (int i = 0; i < kMessages; i++) {
        K_STR *got = wait_payload(pair.server);
        ASSERT_TRUE(got) << i;
        // Unpacking leaves the payload intact, so the same string can be sent back below.
        NETW_MSG *msg = make_msg_from_str(got);
        ASSERT_TRUE(msg);
        int value = 0;
        double nb = 0;
        char *text = nullptr;
        // The fields come out in the order in which they were added: integer, number, text.
        EXPECT_TRUE(get_int_from_msg(msg, &value));
        EXPECT_TRUE(get_nb_from_msg(msg, &nb));
        EXPECT_TRUE(get_str_from_msg(msg, &text));
        EXPECT_EQ(value, 1000 + i);
        EXPECT_EQ(nb, i * 0.5);
        EXPECT_EQ(strlen(text), (size_t)(i % 7) * 100);
        // The text was given to the caller as memory of its own, even when it is empty.
        free(text);
        delete_msg(&msg);
        ASSERT_TRUE(netw_add_msg(pair.server, got)) << "echo";
    }
    for (int i = 0; i < kMessages; i++) {
        K_STR *got = wait_payload(pair.client);
        ASSERT_TRUE(got) << i;
        // The type of a message is its first integer, so the echo can be identified without
        // unpacking it.
        EXPECT_EQ(netw_msg_get_type(got), 1000 + i);
        free_kstr(got);
    }

    /* Large payloads, compressed (zlib from the client, LZ4 from the server) and not, and an
       empty payload, which is a legal frame of length 0. */
    const std::string big(200000, 'z');
    // A fixed sequence of 70000 bytes that looks random and compresses poorly, in contrast to the
    // run of one letter. The seed is constant and the 32-bit arithmetic wraps, so each run sends
    // the same bytes.
    const std::string noise = [] {
        std::string s(70000, '\0');
        uint32_t x = 7;
        for (char &c : s) c = (char)((x = x * 1103515245u + 12345u) >> 16);
        return s;
    }();
    for (const std::string *p : {&big, &noise}) {
        // Both ends send at the same time, and each payload is copied because the queue takes its
        // string over.
        ASSERT_TRUE(netw_add_msg(pair.client, kstr_of(*p)));
        ASSERT_TRUE(netw_add_msg(pair.server, kstr_of(*p)));
    }
    // A string with room for one byte but nothing written. It is queued after the large payloads
    // and must arrive after them with length 0.
    K_STR *empty = new_kstr(1);
    ASSERT_TRUE(netw_add_msg(pair.client, empty));
    for (NETWORK *to : {pair.server, pair.client}) {
        for (const std::string *p : {&big, &noise}) {
            K_STR *got = wait_payload(to);
            ASSERT_TRUE(got);
            EXPECT_TRUE(text_of(got) == *p);
            free_kstr(got);
        }
    }
    // A null pointer would mean that nothing arrived, so an empty payload has to come as a real
    // string with written equal to 0.
    K_STR *got = wait_payload(pair.server);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->written, 0u);
    free_kstr(got);
    int state = 0;
    // A read of zero bytes usually means the end of a connection, so the state of both ends is
    // checked after the empty frame.
    netw_get_state(pair.server, &state, NULL);
    EXPECT_EQ(state, NETW_RUN) << "an empty frame must not end a TLS connection";
    netw_get_state(pair.client, &state, NULL);
    EXPECT_EQ(state, NETW_RUN);
}

TEST_F(Tls, BothThreadsShareTheSslObjectUnderLoad) {
    Pair pair;
    ASSERT_TRUE(pair.ok);
    // Without compression the full size of the payloads goes through TLS: 400 times 16000 bytes
    // are 6.4 million bytes in each direction.
    netw_set_compression_mode(pair.client, NETW_COMPRESSION_NONE);
    netw_set_compression_mode(pair.server, NETW_COMPRESSION_NONE);
    /* Both directions at once, so that each side's send and receive threads work on the same
       SSL object at the same time. */
    constexpr int kEach = 400;
    const std::string payload(16000, 'p');
    std::thread a([&] {
        for (int i = 0; i < kEach; i++) netw_add_msg(pair.client, kstr_of(payload));
    });
    std::thread b([&] {
        for (int i = 0; i < kEach; i++) netw_add_msg(pair.server, kstr_of(payload));
    });
    // These threads just fill the queues, so joining them does not mean that the data has arrived.
    a.join();
    b.join();
    int got_client = 0, got_server = 0;
    // Both receive queues are emptied in turns within one wait. A payload counts only with its
    // full length, so a cut frame would keep its counter below 400 and make the wait fail.
    ASSERT_TRUE(wait_until([&] {
        K_STR *m;
        while ((m = netw_get_msg(pair.client))) {
            got_client += m->written == payload.size();
            free_kstr(m);
        }
        while ((m = netw_get_msg(pair.server))) {
            got_server += m->written == payload.size();
            free_kstr(m);
        }
        return got_client == kEach && got_server == kEach;
    })) << got_client << " " << got_server;
}

TEST_F(Tls, ServerStepsWithASharedContextAndClientVerifiesIt) {
    // A context made outside any record, as a server would keep one for many connections. The
    // record that uses it must not free it.
    SSL_CTX *shared = netw_ssl_server_ctx_new(w().ip.key_file.c_str(), w().ip.cert_file.c_str());
    ASSERT_TRUE(shared);
    Listener listener;
    NETWORK *accepted = nullptr;
    std::atomic<int> result{-1};
    std::thread t([&] {
        const int fd = listener.accept_one();
        if (fd < 0) return;
        accepted = server_record(fd);
        int r;
        while ((r = netw_ssl_server_handshake_once(accepted, shared)) == NETW_TRANSPORT_WANT_READ ||
               r == NETW_TRANSPORT_WANT_WRITE) {
            pollfd p{accepted->link.sock, (short)(r == NETW_TRANSPORT_WANT_READ ? POLLIN : POLLOUT), 0};
            // Leaves the loop when the client stalls. The result is then a WANT value, which the
            // comparison with NETW_HANDSHAKE_DONE rejects.
            if (poll(&p, 1, kIoTimeoutMs) <= 0) break;
        }
        result = r;
    });
    NETWORK *client = nullptr;
    ASSERT_TRUE(netw_ssl_connect_client(&client, "127.0.0.1", listener.port_text().c_str(), 1));
    ASSERT_TRUE(netw_ssl_set_ca(client, w().pki.ca().cert_file.c_str(), NULL));
    EXPECT_TRUE(netw_ssl_do_handshake(client, "127.0.0.1"));
    t.join();
    EXPECT_EQ(result.load(), NETW_HANDSHAKE_DONE);
    ASSERT_TRUE(accepted);
    // A record closes the context it holds, so a shared one must not be stored in it.
    EXPECT_EQ(accepted->ctx, nullptr) << "the shared context stays the caller's";
    EXPECT_EQ(send_ssl_data(client, "shared", 6), 6);
    char buf[6];
    EXPECT_EQ(recv_ssl_data(accepted, buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "shared");
    netw_close(&client);
    netw_close(&accepted);
    // Freed after both records are closed, since the accepted connection was made from it.
    SSL_CTX_free(shared);
}

TEST_F(Tls, CloseWaitsForThePeersCloseNotifyOnlySoLong) {
    /* No threads and a peer that never answers: our close_notify goes out, the peer's never
       comes, and the close goes on after its bounded wait. */
    Listener listener;
    NETWORK *accepted = nullptr;
    PickLog picks;
    std::thread t([&] {
        const int fd = listener.accept_one();
        if (fd < 0) return;
        accepted = server_record(fd);
        // The thread ends after the handshake. Nobody reads from the accepted record afterwards,
        // so the client's close_notify stays unanswered.
        netw_ssl_server_handshake(accepted, pick_by_name, &picks);
    });
    NETWORK *client = nullptr;
    ASSERT_TRUE(netw_ssl_connect_client(&client, "127.0.0.1", listener.port_text().c_str(), 1));
    ASSERT_TRUE(netw_ssl_set_ca(client, w().pki.ca().cert_file.c_str(), NULL));
    ASSERT_TRUE(netw_ssl_do_handshake(client, "sni.kestova.test"));
    // Joining gives the test sole use of the accepted record, and it makes sure that the server's
    // handshake is over before the client closes.
    t.join();
    ASSERT_TRUE(accepted);
    ktest::LogCapture log(LOG_DEBUG);
    const auto start = Clock::now();
    EXPECT_TRUE(netw_close(&client));
    // The constant is in milliseconds. A shorter close would mean that the wait for the peer had
    // been skipped.
    EXPECT_GE(seconds_since(start), NETW_SSL_CLOSE_NOTIFY_WAIT_MSEC / 1000.0);
    EXPECT_TRUE(log.contains("SSL_shutdown() would block on non-blocking socket")) << log.text();
    /* The other side reads our close_notify as the orderly end of the session. */
    char c;
    // The record reports an orderly end with its own value, apart from WANT_READ and from a plain
    // error.
    EXPECT_EQ(recv_ssl_data(accepted, &c, 1), NETW_TRANSPORT_GONE);
    EXPECT_TRUE(log.contains("TLS session closed by peer (close_notify)"));
    netw_close(&accepted);
}

/* ------------------------------------------------------------------ python3 ssl peer */

const char *kPythonPeer = R"PY(
import socket, ssl, struct, sys
cert, key = sys.argv[1], sys.argv[2]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
ls.bind(('127.0.0.1', 0))
ls.listen(1)
ls.settimeout(20)
print('PORT', ls.getsockname()[1], flush=True)
raw, _ = ls.accept()
raw.settimeout(20)
s = ctx.wrap_socket(raw, server_side=True, suppress_ragged_eofs=False)
def recvn(n):
    b = b''
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            raise SystemExit('short read')
        b += c
    return b
state, length = struct.unpack('>II', recvn(8))
payload = recvn(length)
print('FRAME', state, payload.decode(), flush=True)
reply = payload.upper()
s.sendall(struct.pack('>II', 64, len(reply)) + reply)
events = []
word, = struct.unpack('>I', recvn(4))
if word == 128:
    events.append('quit')
    s.sendall(struct.pack('>I', 128))
try:
    if s.recv(1) == b'':
        events.append('close_notify')
except ssl.SSLEOFError:
    events.append('eof-without-close_notify')
plain = s.unwrap()
if plain.recv(1) == b'':
    events.append('eof')
print('ORDER', ' '.join(events), flush=True)
)PY";

TEST_F(Tls, CloseOrderQuitWordCloseNotifyEof_Python3SslPeer) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is needed";
    ktest::TempDir dir;
    ktest::write_file(dir.file("peer.py"), kPythonPeer);
    Child peer("exec timeout 30 python3 " + shq(dir.file("peer.py")) + " " + shq(w().ip.cert_file) + " " +
               shq(w().ip.key_file));
    const std::string line = peer.wait_for("PORT");
    ASSERT_NE(line, "") << peer.seen();
    // Cuts off the five characters of "PORT " and keeps the number as text.
    const std::string port = line.substr(5);

    NETWORK *n = nullptr;
    ASSERT_TRUE(netw_ssl_connect_client(&n, "127.0.0.1", port.c_str(), 1));
    ASSERT_TRUE(netw_ssl_set_ca(n, w().pki.ca().cert_file.c_str(), NULL));
    ASSERT_TRUE(netw_ssl_do_handshake(n, "127.0.0.1"));
    // The engine is what sends and receives frames, so it has to run before a message is queued.
    ASSERT_TRUE(netw_start_thr_engine(n));
    ASSERT_TRUE(netw_add_msg(n, kstr_of("hello python")));
    K_STR *got = wait_payload(n);
    ASSERT_TRUE(got);
    // The script unpacks a frame header of two big-endian 32-bit words, here 64 and the length 12,
    // then the payload, and answers with the same layout in upper case.
    EXPECT_EQ(text_of(got), "HELLO PYTHON");
    free_kstr(got);
    EXPECT_NE(peer.wait_for("FRAME"), "");
    EXPECT_NE(peer.seen().find("FRAME 64 hello python"), std::string::npos) << peer.seen();

    // The capture begins after the exchange, so it holds the messages of the close.
    ktest::LogCapture log(LOG_DEBUG);
    // The script waits for the word 128 and answers it before it looks for the end of the TLS
    // session, so this call has to send the word inside the session first.
    EXPECT_TRUE(netw_close(&n));
    EXPECT_EQ(n, nullptr);
    const std::string order = peer.wait_for("ORDER");
    // The script adds a word at each stage it sees, so the text shows the order on the wire: the
    // quit word, then close_notify, then the end of the TCP stream. A socket closed too early
    // would show up as "eof-without-close_notify".
    EXPECT_EQ(order, "ORDER quit close_notify eof") << peer.seen();
    EXPECT_FALSE(log.contains("SSL_shutdown() would block")) << "the peer's close_notify arrived in time";
}

}  // namespace
