/*
 * Checks the proxy URL parser and the client side of HTTP CONNECT, SOCKS5 and TLS-wrapped CONNECT
 * tunnels. The parser tests compare the parsed fields or the refusal text in a captured log. The
 * tunnel tests start a real proxy and a target as child processes on loopback, learn or choose
 * their ports, build a K_PROXY_CFG from a URL and pass bytes through the returned socket. A helper
 * process has to be listening before the tunnel call, so the wrappers wait for a PORT line or a
 * successful connect and leave port at 0 when that fails. Tests that need tinyproxy or microsocks
 * are skipped when the program is absent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <openssl/ssl.h>
#include <string>
#include <thread>

#include "k_network_close.h"
#include "k_network_connect.h"
#include "k_network_proxy.h"
#include "k_network_ssl.h"
#include "k_network_test_util.h"
#include "k_test_support.h"

namespace {

using nettest::Child;
using nettest::Listener;
using nettest::shq;

// Owns one parsed configuration for a scope. The pointer c is null when the text was refused, and
// the destructor passes it to k_proxy_cfg_free all the same. A copy would free the same
// configuration twice, so keep one object per parse.
struct CfgPtr {
    K_PROXY_CFG *c;
    explicit CfgPtr(const std::string &t) : c(k_proxy_cfg_parse(t.c_str())) {}
    ~CfgPtr() { k_proxy_cfg_free(&c); }
};

// The table fixes the defaults: 3128 for http and https, 1080 for socks5. A port outside 1 to
// 65535 falls back to that default, so 0, 65536 and the twenty-digit number give 3128, while "8x"
// is read up to the first non-digit and gives 8. IPv6 brackets are stripped from the host.
TEST(ProxyCfg, Parses) {
    struct Case {
        const char *text, *scheme, *host;
        int port;
        const char *user, *pass;
    } cases[] = {
        {"socks5://us:pw@[::1]:1081", "socks5", "::1", 1081, "us", "pw"},
        {"http://proxy", "http", "proxy", 3128, NULL, NULL},
        {"https://proxy", "https", "proxy", 3128, NULL, NULL},
        {"socks5://proxy", "socks5", "proxy", 1080, NULL, NULL},
        {"http://proxy:0", "http", "proxy", 3128, NULL, NULL},
        {"http://proxy:65536", "http", "proxy", 3128, NULL, NULL},
        {"http://proxy:99999999999999999999", "http", "proxy", 3128, NULL, NULL},
        {"http://u@proxy:8080", "http", "proxy", 8080, "u", NULL},
        {"http://u:@proxy:8080", "http", "proxy", 8080, "u", ""},
        {"http://[::1]", "http", "::1", 3128, NULL, NULL},
        {"http://proxy:8x", "http", "proxy", 8, NULL, NULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        CfgPtr p(c.text);
        // Has to be an ASSERT, because the lines below dereference the configuration.
        ASSERT_TRUE(p.c);
        EXPECT_STREQ(p.c->scheme, c.scheme);
        EXPECT_STREQ(p.c->host, c.host);
        EXPECT_EQ(p.c->port, c.port);
        // A missing user name is a null pointer, not an empty string.
        if (c.user) {
            EXPECT_STREQ(p.c->username, c.user);
        } else {
            EXPECT_EQ(p.c->username, nullptr);
        }
        // Null and empty differ here: "u@" has no password and gives null, while "u:@" has an
        // empty one and gives "". Merging the two cases would change what the proxy is told.
        if (c.pass) {
            EXPECT_STREQ(p.c->password, c.pass);
        } else {
            EXPECT_EQ(p.c->password, nullptr);
        }
    }
}

// Schemes are matched in lower case, so "HTTP" is as unsupported as "ftp". The other rows cover a
// missing scheme, an empty host, an unclosed bracket, an overlong scheme and an empty scheme.
TEST(ProxyCfg, RefusesWithMessagesThatHideCredentials) {
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"ftp://proxy", "unsupported scheme 'ftp'"},
        {"HTTP://proxy", "unsupported scheme 'HTTP'"},
        {"proxy:8080", "no scheme in 'proxy:8080'"},
        {"http://", ""},
        {"http://u@", ""},
        {"http://[::1", ""},
        {"abcdefghijklmnopq://h", ""},
        {"://h", ""},
    };
    for (const auto &c : cases) {
        // A new capture for each row keeps the message of one refusal from satisfying the check of
        // the next.
        ktest::LogCapture log(LOG_DEBUG);
        CfgPtr p(c.text);
        EXPECT_EQ(p.c, nullptr) << c.text;
        // An empty message in the table means that just the refusal is checked, not its wording.
        if (c.message[0]) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        }
    }
    // Without "://" the whole text counts as having no scheme and is quoted in the log. Everything
    // before the "@" must then appear as "***", so that neither the user name nor the password is
    // written out.
    ktest::LogCapture log(LOG_DEBUG);
    CfgPtr p("alice:s3cr3t-pw@proxy:8080");
    EXPECT_EQ(p.c, nullptr);
    EXPECT_TRUE(log.contains("no scheme in '***@proxy:8080'")) << log.text();
    EXPECT_FALSE(log.contains("s3cr3t")) << log.text();
    // The pointer is null here, and the destructor frees it once more, so k_proxy_cfg_free has to
    // accept a pointer to null repeatedly.
    k_proxy_cfg_free(&p.c);
}

/* A python3 target that speaks first, then answers each line in upper case. */
const char *kTarget = R"PY(
import socket
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(4); s.settimeout(25)
print('PORT', s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept(); c.settimeout(25)
    c.sendall(b'BANNER-FIRST\n')
    data = b''
    while not data.endswith(b'\n'):
        d = c.recv(4096)
        if not d: break
        data += d
    c.sendall(data.upper()); c.close()
)PY";

// Runs kTarget in a child process. The script binds to port 0, lets the kernel choose, and prints
// the number, so no port has to be agreed on beforehand. The directory is declared before the
// child and therefore outlives it, which keeps the script in place while the child object exists.
struct PyTarget {
    ktest::TempDir dir;
    std::unique_ptr<Child> child;
    int port = 0;
    PyTarget() {
        ktest::write_file(dir.file("t.py"), kTarget);
        child = std::make_unique<Child>("exec timeout 60 " + ktest::python3() + " " + shq(dir.file("t.py")));
        const std::string line = child->wait_for("PORT");
        // The line reads "PORT 40123", so skipping five characters leaves the number. With no such
        // line the port stays 0, which the tests assert against.
        if (!line.empty()) port = atoi(line.c_str() + 5);
    }
};

/* Through the tunnel: the target's first bytes arrive whole, then one exchange. */
void expect_talks_to_target(SOCKET fd) {
    // Takes over the descriptor and closes it at the end. A failed ASSERT returns from this helper
    // alone; the calling test goes on.
    ASSERT_GE(fd, 0);
    // The banner is 13 bytes with its newline. The target may send it right behind the proxy's
    // answer, so a tunnel function that read past the end of that answer and dropped the surplus
    // would leave this read short.
    EXPECT_EQ(nettest::recv_up_to(fd, 13), "BANNER-FIRST\n");
    ASSERT_EQ(send(fd, "ping\n", 5, MSG_NOSIGNAL), 5);
    // The target collects bytes until a newline, so "ping\n" is sent with it and comes back in
    // upper case.
    EXPECT_EQ(nettest::recv_up_to(fd, 5), "PING\n");
    close(fd);
}

// Tells whether something accepts connections on the loopback port, trying until wait_until gives
// up. Each attempt uses a new socket and closes it, so a refused connect leaves nothing behind for
// the next one.
bool port_open(int port) {
    return nettest::wait_until([&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    });
}

/* tinyproxy on 127.0.0.1, optionally with Basic credentials; it ends by itself. */
struct Tinyproxy {
    ktest::TempDir dir;
    std::unique_ptr<Child> child;
    int port = 0;
    // The port must be known before the start because it goes into the configuration file. It is
    // taken from closed_port, written out, and then probed until tinyproxy listens.
    explicit Tinyproxy(const char *auth = nullptr) {
        port = atoi(nettest::closed_port().c_str());
        std::string conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                           "Allow 127.0.0.1\nLogLevel Info\nPidFile \"" + dir.file("pid") + "\"\n";
        // The auth text is in the form of the configuration file, user and password separated by a
        // space ("kuser kpass"), unlike the "kuser:kpass@" form that url() takes.
        if (auth) conf += std::string("BasicAuth ") + auth + "\n";
        ktest::write_file(dir.file("tinyproxy.conf"), conf);
        // With exec the shell is replaced by timeout, so no extra shell stays between the test and
        // the proxy, and timeout ends the proxy after 60 seconds at the latest.
        child = std::make_unique<Child>("exec timeout 60 tinyproxy -d -c " + shq(dir.file("tinyproxy.conf")));
        // Port 0 is the sign of a proxy that did not come up; the tests check it before using
        // url().
        if (!port_open(port)) port = 0;
    }
    std::string url(const char *userinfo = "") const {
        return std::string("http://") + userinfo + "127.0.0.1:" + std::to_string(port);
    }
};

// A SOCKS5 proxy started in the same way as Tinyproxy, but configured on the command line. Port 0
// again means that it did not start listening.
struct Microsocks {
    std::unique_ptr<Child> child;
    int port = 0;
    explicit Microsocks(const char *user = nullptr, const char *pass = nullptr) {
        port = atoi(nettest::closed_port().c_str());
        std::string cmd = "exec timeout 60 microsocks -i 127.0.0.1 -p " + std::to_string(port);
        // A user name requires a password too, since pass is appended without a null check.
        if (user) cmd += std::string(" -u ") + user + " -P " + pass;
        child = std::make_unique<Child>(cmd);
        if (!port_open(port)) port = 0;
    }
};

TEST(ProxyTunnel, TinyproxyConnectLosesNoByteOfATargetThatSpeaksFirst) {
    if (!ktest::have_program("tinyproxy")) GTEST_SKIP() << "tinyproxy is needed";
    Tinyproxy proxy;
    ASSERT_NE(proxy.port, 0) << proxy.child->seen();
    PyTarget target;
    ASSERT_NE(target.port, 0);
    CfgPtr cfg(proxy.url());
    ASSERT_TRUE(cfg.c);
    // The capture starts after the helpers are up, so it holds the messages of the tunnel call.
    ktest::LogCapture log(LOG_DEBUG);
    expect_talks_to_target(k_proxy_connect_tunnel(cfg.c, "127.0.0.1", target.port));
    EXPECT_TRUE(log.contains("k_proxy_connect_tunnel: tunnel established to 127.0.0.1:" + std::to_string(target.port)));
}

TEST(ProxyTunnel, TinyproxyBasicAuthGoodAndWrongCredentials) {
    if (!ktest::have_program("tinyproxy")) GTEST_SKIP() << "tinyproxy is needed";
    // The proxy accepts one pair of credentials. The good pair must reach the target, and the two
    // refused forms must return -1 with the proxy's own status line in the log.
    Tinyproxy proxy("kuser kpass");
    ASSERT_NE(proxy.port, 0) << proxy.child->seen();
    PyTarget target;
    ASSERT_NE(target.port, 0);
    {
        CfgPtr cfg(proxy.url("kuser:kpass@"));
        expect_talks_to_target(k_proxy_connect_tunnel(cfg.c, "127.0.0.1", target.port));
    }
    /* tinyproxy answers wrong credentials with 401 and none with 407. */
    const std::pair<const char *, const char *> refused[] = {{"kuser:wrong@", "HTTP/1.0 401 Unauthorized"},
                                                             {"", "HTTP/1.0 407 Proxy Authentication Required"}};
    for (const auto &[who, status] : refused) {
        SCOPED_TRACE(who);
        CfgPtr cfg(proxy.url(who));
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k_proxy_connect_tunnel(cfg.c, "127.0.0.1", target.port), -1);
        EXPECT_TRUE(log.contains(std::string("k_proxy_connect_tunnel: proxy rejected CONNECT: ") + status)) << log.text();
        // The password of the first refused row is "wrong", so this proves that a rejected
        // password is not logged.
        EXPECT_FALSE(log.contains("wrong"));
    }
}

TEST(ProxyTunnel, ControlCharactersInTheTargetAreRefusedBeforeConnecting) {
    // The configured port is closed, so -1 alone would not tell an early refusal from a failed
    // connect. The log has to tell them apart.
    CfgPtr cfg("http://127.0.0.1:" + nettest::closed_port());
    ktest::LogCapture log(LOG_DEBUG);
    // The CR and LF would end the CONNECT line and add a header of the caller's choosing. The
    // absence of "TCP connect" in the log shows that the name was refused before any connection
    // was tried.
    EXPECT_EQ(k_proxy_connect_tunnel(cfg.c, "h\r\nX-Injected: 1", 80), -1);
    EXPECT_FALSE(log.contains("TCP connect"));
    EXPECT_EQ(k_proxy_connect_tunnel(NULL, "h", 80), -1);
    EXPECT_EQ(k_proxy_connect_tunnel(cfg.c, NULL, 80), -1);
    // An ordinary host name gets as far as the connect and fails there. The message expected next
    // also proves that the capture would have shown a connect attempt for the refused name above.
    EXPECT_EQ(k_proxy_connect_socks5(cfg.c, "h", 80), -1);
    EXPECT_TRUE(log.contains("k_proxy: TCP connect to 127.0.0.1:"));
}

TEST(ProxySocks5, MicrosocksWithAndWithoutCredentials) {
    if (!ktest::have_program("microsocks")) GTEST_SKIP() << "microsocks is needed";
    PyTarget target;
    ASSERT_NE(target.port, 0);
    {
        // This instance asks for no credentials, and the URL carries none.
        Microsocks open;
        ASSERT_NE(open.port, 0);
        CfgPtr cfg("socks5://127.0.0.1:" + std::to_string(open.port));
        expect_talks_to_target(k_proxy_connect_socks5(cfg.c, "127.0.0.1", target.port));
        ktest::LogCapture log(LOG_DEBUG);
        // The proxy is reachable but the destination port is closed, so the failure comes back as
        // a reply code of the SOCKS5 exchange and not as a failed connect to the proxy.
        EXPECT_EQ(k_proxy_connect_socks5(cfg.c, "127.0.0.1", atoi(nettest::closed_port().c_str())), -1);
        EXPECT_TRUE(log.contains("k_proxy_connect_socks5: connect failed, reply=")) << log.text();
    }
    Microsocks authed("suser", "spass");
    ASSERT_NE(authed.port, 0);
    const std::string at = "127.0.0.1:" + std::to_string(authed.port);
    {
        CfgPtr cfg("socks5://suser:spass@" + at);
        // The destination is given as a name here, where the other calls give an IPv4 address.
        expect_talks_to_target(k_proxy_connect_socks5(cfg.c, "localhost", target.port));
    }
    // The rows fail at different stages. A wrong password is turned down in the authentication
    // step, while a client without credentials finds no method that the proxy accepts. Both must
    // also log the closing "handshake failed".
    struct Case {
        const char *userinfo, *message;
    } refused[] = {{"suser:nope@", "k_proxy_connect_socks5: auth rejected"},
                   {"", "k_proxy_connect_socks5: no acceptable method"}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.userinfo);
        CfgPtr cfg(std::string("socks5://") + c.userinfo + at);
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k_proxy_connect_socks5(cfg.c, "127.0.0.1", target.port), -1);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_TRUE(log.contains("k_proxy_connect_socks5: handshake failed"));
    }
}

/* A SOCKS5 stand-in that accepts "no authentication" and records what follows. */
TEST(ProxySocks5, LongHostFailsBeforeTheConnectRequestAndFFIsRefused) {
    // Method 0x00 lets the client go on to the connect request, where the 256-character host must
    // stop it, since SOCKS5 stores the length of a name in one byte and 255 is the limit. Method
    // 0xFF means that no offered method was accepted, so the client must stop earlier.
    for (const unsigned char method : {0x00, 0xFF}) {
        SCOPED_TRACE((int)method);
        Listener l;
        std::string after;
        std::thread server([&] {
            const int fd = l.accept_one();
            if (fd < 0) return;
            // A client without credentials greets with three bytes: the version, a count of 1 and
            // one method.
            std::string hello = nettest::recv_up_to(fd, 3);
            const unsigned char answer[2] = {0x05, method};
            send(fd, answer, 2, MSG_NOSIGNAL);
            // Waits for one more byte. If the client closes without sending anything, the result
            // is an empty string, which is the expected outcome.
            after = nettest::recv_up_to(fd, 1);
            close(fd);
        });
        CfgPtr cfg("socks5://127.0.0.1:" + l.port_text());
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k_proxy_connect_socks5(cfg.c, std::string(256, 'h').c_str(), 80), -1);
        // The thread writes to after, so it must be joined before that string is read.
        server.join();
        EXPECT_EQ(after, "") << "nothing of the connect request was sent";
        EXPECT_TRUE(log.contains("k_proxy_connect_socks5: handshake failed"));
        if (method == 0xFF) {
            EXPECT_TRUE(log.contains("k_proxy_connect_socks5: no acceptable method"));
        }
    }
}

/* TLS to openssl s_server, end to end through a CONNECT tunnel, on a NETWORK made from the socket. */
TEST(ProxyTunnel, TlsToOpensslServerThroughTinyproxy) {
    if (!ktest::have_program("tinyproxy")) GTEST_SKIP() << "tinyproxy is needed";
    nettest::Pki pki("proxy-tests");
    ASSERT_TRUE(pki.ok());
    const nettest::Material leaf = pki.leaf("127.0.0.1", "leaf-ip");
    // With -rev the server sends each line back reversed, which proves that the bytes went through
    // the TLS session in both directions.
    nettest::SServer server(leaf, "-rev");
    ASSERT_TRUE(server.started());
    Tinyproxy proxy;
    ASSERT_NE(proxy.port, 0);
    CfgPtr cfg(proxy.url());
    const SOCKET fd = k_proxy_connect_tunnel(cfg.c, "127.0.0.1", atoi(server.port().c_str()));
    ASSERT_GE(fd, 0);
    NETWORK *n = nullptr;
    // From here on the socket is used through the record n: the TLS steps, the transfer and the
    // final netw_close all go through it.
    ASSERT_TRUE(netw_adopt_client_fd(&n, fd, "127.0.0.1", server.port().c_str()));
    ASSERT_TRUE(netw_ssl_start_client(n));
    ASSERT_TRUE(netw_ssl_set_ca(n, pki.ca().cert_file.c_str(), NULL));
    ASSERT_TRUE(netw_ssl_do_handshake(n, "127.0.0.1"));
    ASSERT_EQ(send_ssl_data(n, "tunnel\n", 7), 7);
    std::string got;
    // One read may return nothing yet, so pieces are gathered until "lennut" ("tunnel" reversed)
    // is complete. A negative result other than WANT_READ also ends the wait, and the check after
    // the loop then tells an error from success.
    ASSERT_TRUE(nettest::wait_until([&] {
        char buf[64];
        const ssize_t r = recv_ssl_data_once(n, buf, sizeof buf);
        if (r > 0) got.append(buf, (size_t)r);
        return got.find("lennut") != std::string::npos || (r < 0 && r != NETW_TRANSPORT_WANT_READ);
    }));
    EXPECT_NE(got.find("lennut"), std::string::npos) << got;
    netw_close(&n);
}

/* A python3 TLS front that takes the CONNECT over TLS and then talks through the same session. */
const char *kTlsFront = R"PY(
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(sys.argv[1], sys.argv[2])
ls = socket.socket(); ls.bind(('127.0.0.1', 0)); ls.listen(4); ls.settimeout(25)
print('PORT', ls.getsockname()[1], flush=True)
for _ in range(int(sys.argv[3])):
    raw, _ = ls.accept()
    try:
        s = ctx.wrap_socket(raw, server_side=True)
    except Exception as e:
        print('HANDSHAKE', type(e).__name__, flush=True); continue
    s.settimeout(25)
    head = b''
    while not head.endswith(b'\r\n\r\n'):
        d = s.recv(1)
        if not d: break
        head += d
    print('REQUEST', head.split(b'\r\n')[0].decode(), flush=True)
    s.sendall(b'HTTP/1.1 200 Connection established\r\n\r\nEARLY')
    try:
        data = s.recv(100)
        s.sendall(b'ECHO:' + data)
    except Exception:
        pass
    s.close()
)PY";

TEST(ProxyTunnel, TlsProxyFrontHandsItsSessionOverWithEx) {
    nettest::Pki pki("proxy-tests");
    ASSERT_TRUE(pki.ok());
    const nettest::Material leaf = pki.leaf("127.0.0.1", "leaf-ip");
    ktest::TempDir dir;
    ktest::write_file(dir.file("front.py"), kTlsFront);
    // The final 3 is the number of connections the script serves: the refused handshake, the
    // tunnel with its session, and the plain tunnel. Another connection in this test needs a
    // higher number.
    Child front("exec timeout 60 " + ktest::python3() + " " + shq(dir.file("front.py")) + " " + shq(leaf.cert_file) + " " +
                shq(leaf.key_file) + " 3");
    const std::string line = front.wait_for("PORT");
    ASSERT_NE(line, "") << front.seen();
    CfgPtr cfg("https://127.0.0.1:" + line.substr(5));

    /* Without the test authority in the trust store the proxy is refused. */
    {
        // Nothing writes none.pem, so the variable names a file that does not exist and the
        // proxy's certificate has no trusted issuer.
        nettest::ScopedEnv trust("SSL_CERT_FILE", dir.file("none.pem"));
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k_proxy_connect_tunnel_ssl(cfg.c, "target.test", 443), -1);
        EXPECT_TRUE(log.contains("k_proxy_connect_tunnel_ssl: TLS handshake to proxy 127.0.0.1:")) << log.text();
    }
    // Waiting for the script's own failure message confirms that the first of its three
    // connections has been used up.
    EXPECT_NE(front.wait_for("HANDSHAKE"), "");

    nettest::ScopedEnv trust("SSL_CERT_FILE", pki.ca().cert_file);
    SSL *ssl = nullptr;
    {
        ktest::LogCapture log(LOG_DEBUG);
        // The tunnel runs inside the TLS session with the proxy, so the caller gets both the
        // descriptor and the SSL object and must use the latter for its data.
        const SOCKET fd = k_proxy_connect_tunnel_ssl_ex(cfg.c, "target.test", 443, &ssl);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(ssl);
        EXPECT_TRUE(log.contains("k_proxy_connect_tunnel_ssl: TLS established to proxy"));
        EXPECT_TRUE(log.contains("tunnel established to target.test:443 via https://127.0.0.1:"));
        EXPECT_NE(front.wait_for("REQUEST"), "");
        EXPECT_NE(front.seen().find("REQUEST CONNECT target.test:443 HTTP/1.1"), std::string::npos);
        char buf[64];
        // The script sends "EARLY" in the same write as the end of its answer. The read size is
        // limited to what is still missing, so nothing beyond these five bytes is taken.
        size_t got = 0;
        std::string early;
        while (early.size() < 5 && SSL_read_ex(ssl, buf, 5 - early.size(), &got) == 1) early.append(buf, got);
        EXPECT_EQ(early, "EARLY") << "bytes after the answer stay in the session";
        ASSERT_EQ(SSL_write(ssl, "hi", 2), 2);
        std::string echo;
        while (echo.size() < 7 && SSL_read_ex(ssl, buf, sizeof buf, &got) == 1) echo.append(buf, got);
        // The script prefixes what it received, so "hi" comes back as the seven bytes "ECHO:hi".
        EXPECT_EQ(echo, "ECHO:hi");
        // The caller owns both results and releases them separately, first the session and then
        // the descriptor it ran on.
        SSL_free(ssl);
        close(fd);
    }
    /* The plain form drops the session quietly and hands over the socket alone. */
    const SOCKET fd = k_proxy_connect_tunnel_ssl(cfg.c, "target.test", 443);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

}  // namespace
