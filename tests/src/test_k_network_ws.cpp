/*
 * Tests the WebSocket code at two levels: the handshake key and frame functions on byte strings,
 * then the client over loopback connections. The client's peers are RawServer, a thread that
 * scripts exact bytes, and external servers run as child processes or through the nettest helpers.
 * A connection goes from k_ws_connect through sends and receives to k_ws_conn_free, which also
 * clears the caller's pointer. RawServer's thread writes into variables of the test, so these are
 * declared before the server and read only after join().
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "k_network_test_util.h"
#include "k_network_ws.h"
#include "k_test_support.h"

namespace {

using nettest::Child;
using nettest::Listener;
using nettest::shq;

// Narrows each int to one byte. Zero bytes survive because the length comes from the vector, not
// from a terminator.
std::string hex_bytes(const std::vector<int> &v) { return std::string(v.begin(), v.end()); }

TEST(WsHandshake, Rfc6455SampleKeyGivesItsAccept) {
    char out[64];
    // A SHA-1 digest of 20 bytes gives 28 base64 characters, so 64 bytes leave ample room for the
    // terminator.
    ASSERT_TRUE(k_ws_accept_for_key("dGhlIHNhbXBsZSBub25jZQ==", out, sizeof out));
    EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

/* The examples of RFC 6455 section 5.7. */
TEST(WsFrames, Rfc6455Examples) {
    // These are the mask bytes inside the masked examples, so building with this key must
    // reproduce them exactly: 'H' is 0x48, and 0x48 xor 0x37 gives the 0x7f on the wire. Unmasked
    // frames get the key as well, and it must not show in their output.
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    // The first wire byte is the FIN bit 0x80 plus the opcode; the second is the mask bit 0x80
    // plus a length. Lengths up to 125 stand there directly, so 0x85 is masked with length 5. The
    // value 0x7e means that a two-byte length follows, here 0x0100 or 256, and 0x7f an eight-byte
    // one, here 0x10000 or 65536, both with the high byte first.
    struct Case {
        std::string wire;
        int fin, opcode, masked;
        std::string payload;
    } cases[] = {
        {hex_bytes({0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}), 1, 1, 0, "Hello"},
        {hex_bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), 1, 1, 1, "Hello"},
        {hex_bytes({0x01, 0x03, 'H', 'e', 'l'}), 0, 1, 0, "Hel"},
        {hex_bytes({0x80, 0x02, 'l', 'o'}), 1, 0, 0, "lo"},
        {hex_bytes({0x89, 0x05, 'H', 'e', 'l', 'l', 'o'}), 1, 9, 0, "Hello"},
        {hex_bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), 1, 10, 1, "Hello"},
        {hex_bytes({0x82, 0x7e, 0x01, 0x00}) + std::string(256, 'x'), 1, 2, 0, std::string(256, 'x')},
        {hex_bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0}) + std::string(65536, 'y'), 1, 2, 0, std::string(65536, 'y')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload.size());
        K_WS_FRAME f;
        size_t flen = 0;
        const auto *buf = reinterpret_cast<const unsigned char *>(c.wire.data());
        ASSERT_EQ(k_ws_parse_frame(buf, c.wire.size(), &f, &flen), 1);
        EXPECT_EQ(flen, c.wire.size());
        EXPECT_EQ(f.fin, c.fin);
        EXPECT_EQ(f.opcode, c.opcode);
        EXPECT_EQ(f.masked, c.masked);
        ASSERT_EQ(f.payload_length, c.payload.size());
        // The parsed payload is still in wire form. Masking is an xor, so applying the same key
        // again gives back the plain text.
        std::string plain(c.payload.size(), '\0');
        if (f.masked)
            k_ws_apply_mask(reinterpret_cast<unsigned char *>(plain.data()), f.payload, plain.size(), f.mask_key);
        else
            memcpy(plain.data(), f.payload, plain.size());
        EXPECT_EQ(plain, c.payload);
        // A result of 0 asks for more bytes, whereas -1 refuses the frame for good; a reader must
        // keep the two apart.
        EXPECT_EQ(k_ws_parse_frame(buf, c.wire.size() - 1, &f, &flen), 0) << "one byte short";

        // The buffer has exactly the frame's size, which must be enough. With one byte less the
        // build reports 0 instead of a shortened frame.
        std::vector<unsigned char> out(c.wire.size());
        ASSERT_EQ(k_ws_build_frame(c.fin, c.opcode, c.masked, reinterpret_cast<const unsigned char *>(c.payload.data()),
                                   c.payload.size(), key, out.data(), out.size()),
                  c.wire.size());
        EXPECT_EQ(std::string(out.begin(), out.end()), c.wire);
        EXPECT_EQ(k_ws_build_frame(c.fin, c.opcode, c.masked, reinterpret_cast<const unsigned char *>(c.payload.data()),
                                   c.payload.size(), key, out.data(), out.size() - 1),
                  0u);
    }
}

TEST(WsFrames, ParseLimitsAndBuildArguments) {
    K_WS_FRAME f;
    size_t flen;
    // A lone first byte does not reveal the length yet, so the answer is to wait for more.
    const unsigned char one[] = {0x81};
    EXPECT_EQ(k_ws_parse_frame(one, 1, &f, &flen), 0);
    // Announces 0x01000001 bytes, one above 16 MiB. It is refused from the ten header bytes alone,
    // before a caller would gather the payload.
    const unsigned char big[] = {0x82, 0x7f, 0, 0, 0, 0, 0x01, 0, 0, 0x01};
    EXPECT_EQ(k_ws_parse_frame(big, sizeof big, &f, &flen), -1);
    const unsigned char at_limit[] = {0x82, 0x7f, 0, 0, 0, 0, 0x01, 0, 0, 0x00};
    EXPECT_EQ(k_ws_parse_frame(at_limit, sizeof at_limit, &f, &flen), 0) << "16 MiB is allowed, only not all here";
    EXPECT_EQ(k_ws_parse_frame(NULL, 5, &f, &flen), -1);
    EXPECT_EQ(k_ws_parse_frame(one, 1, NULL, &flen), -1);
    unsigned char out[32];
    // The three calls return 0 for different reasons: a mask is asked for without a key, one byte
    // cannot hold the three-byte frame, and there is no output buffer.
    EXPECT_EQ(k_ws_build_frame(1, 1, 1, (const unsigned char *)"x", 1, NULL, out, sizeof out), 0u);
    EXPECT_EQ(k_ws_build_frame(1, 1, 0, (const unsigned char *)"x", 1, NULL, out, 1), 0u);
    EXPECT_EQ(k_ws_build_frame(1, 1, 0, (const unsigned char *)"x", 1, NULL, NULL, 10), 0u);
    const unsigned char key[4] = {1, 2, 3, 4};
    // The opcode is cut to its low four bits, so 0x1F without FIN is sent as 0x0F. The size is 2
    // header bytes, 4 key bytes and 3 payload bytes, 9 in all. The payload starts at offset 6, and
    // zeros xored with the key show the key's own first three bytes.
    ASSERT_EQ(k_ws_build_frame(0, 0x1F, 1, NULL, 3, key, out, sizeof out), 9u);
    EXPECT_EQ(out[0], 0x0F);
    EXPECT_EQ(std::string((char *)out + 6, 3), std::string("\1\2\3", 3)) << "a NULL payload counts as zeros";
}

/* A hand-written WebSocket peer on a loopback socket: it answers the upgrade (or not, as told)
   and then runs `after` on the socket. */
class RawServer {
public:
    // kNone still answers 101 but leaves the accept header out, while kNotUpgrade sends a complete
    // 200 response.
    enum Accept { kRight, kWrong, kNone, kNotUpgrade };
    // Serves one connection on its own thread, so a test needs a new server for each connect. The
    // function is copied into the thread, but what it captures by reference must outlive the
    // server.
    RawServer(Accept mode, std::function<void(int)> after) {
        thread_ = std::thread([this, mode, after] {
            const int fd = l_.accept_one();
            if (fd < 0) return;
            std::string head;
            // Reads byte by byte to stop exactly behind the blank line. A larger read could
            // swallow the start of the client's first frame, which `after` expects to find on the
            // socket.
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
            request_ = head;
            const size_t k = head.find("Sec-WebSocket-Key: ");
            // 19 is the length of "Sec-WebSocket-Key: "; the value runs from there to the end of
            // its line. Without the header the key stays empty.
            std::string key = k == std::string::npos ? "" : head.substr(k + 19, head.find("\r\n", k) - k - 19);
            char accept[64] = "";
            k_ws_accept_for_key(key.c_str(), accept, sizeof accept);
            std::string answer = mode == kNotUpgrade ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
                                                     : "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                       "Connection: Upgrade\r\n";
            if (mode == kRight) answer += std::string("Sec-WebSocket-Accept: ") + accept + "\r\n";
            if (mode == kWrong) answer += "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n";
            if (mode != kNotUpgrade) answer += "\r\n";
            // MSG_NOSIGNAL turns a send to a client that has already gone into an error; a SIGPIPE
            // would end the whole test process.
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (after) after(fd);
            close(fd);
        });
    }
    // A test may have called join() already, and joining twice throws, hence the check.
    ~RawServer() {
        if (thread_.joinable()) thread_.join();
    }
    std::string port() const { return l_.port_text(); }
    void join() { thread_.join(); }
    // Filled in by the server thread without a lock, so call join() before reading it.
    const std::string &request() const { return request_; }

private:
    Listener l_;
    std::string request_;
    // Declared last, so the listener and the request string exist before the thread that uses
    // them.
    std::thread thread_;
};

TEST(WsClient, RequestAndHeaderSizesOfSentFrames) {
    // These sizes sit on the edges of the length encodings: 125 fits the short form, 126 and 65535
    // need two extra bytes, and 65536 needs eight.
    const size_t sizes[] = {125, 126, 65535, 65536};
    std::vector<size_t> headers;
    RawServer server(RawServer::kRight, [&](int fd) {
        for (size_t n : sizes) {
            const std::string h2 = nettest::recv_up_to(fd, 2);
            size_t header = 2;
            if (((unsigned char)h2[1] & 0x7f) == 126) header = 4;
            if (((unsigned char)h2[1] & 0x7f) == 127) header = 10;
            // Takes the rest of the frame: the remaining length bytes, the 4 mask bytes and the
            // payload. For 126 that is 2 + 4 + 126 = 132. Leaving any of it unread would make the
            // next round start in the middle of a frame.
            nettest::recv_up_to(fd, header - 2 + 4 + n);
            headers.push_back(header);
            EXPECT_TRUE((unsigned char)h2[1] & 0x80) << "every client frame is masked";
            EXPECT_EQ((unsigned char)h2[0], 0x82);
        }
    });
    K_WS_CONN *c = k_ws_connect("127.0.0.1", server.port().c_str(), "/chat?x=1", 0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->connected, 1);
    for (size_t n : sizes) ASSERT_EQ(k_ws_send(c, std::string(n, 'z').data(), n, K_WS_OP_BINARY), 0);
    // Waits until the thread has read all four frames, since both `headers` and the request are
    // written there.
    server.join();
    EXPECT_EQ(headers, (std::vector<size_t>{2, 4, 4, 10}));
    const std::string &req = server.request();
    // Searching with rfind from position 0 tests for a prefix. The handshake key varies, so only
    // the parts around it are compared.
    EXPECT_EQ(req.rfind("GET /chat?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n", 0), 0u)
        << req;
    EXPECT_NE(req.find("Sec-WebSocket-Version: 13\r\n\r\n"), std::string::npos);
    k_ws_conn_free(&c);
    EXPECT_EQ(c, nullptr);
}

TEST(WsClient, ReceivesPingsAndTheLargestPayload) {
    // k_ws_recv has its own limit of 64 MiB, four times what k_ws_parse_frame accepts. The frame
    // below announces exactly that, 0x04000000 bytes.
    const std::string big(K_WS_MAX_PAYLOAD, 'q');
    RawServer server(RawServer::kRight, [&](int fd) {
        std::string ping = hex_bytes({0x89, 0x02, 'h', 'i'});
        send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
        std::string head = hex_bytes({0x82, 0x7f, 0, 0, 0, 0, 0x04, 0, 0, 0});
        send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        send(fd, big.data(), big.size(), MSG_NOSIGNAL);
        /* One byte more than allowed: announced, never sent. */
        std::string over = hex_bytes({0x82, 0x7f, 0, 0, 0, 0, 0x04, 0, 0, 1});
        send(fd, over.data(), over.size(), MSG_NOSIGNAL);
        // Keeps the socket open until the client sends something or disconnects, so the last
        // receive fails on the announced length and not on a closed connection.
        nettest::recv_up_to(fd, 1);
    });
    K_WS_CONN *c = k_ws_connect("127.0.0.1", server.port().c_str(), "/", 0);
    ASSERT_TRUE(c);
    K_WS_MESSAGE m;
    // A ping is handed to the caller like any other message. Each successful receive leaves a
    // payload that the caller must free.
    ASSERT_EQ(k_ws_recv(c, &m), 0);
    EXPECT_EQ(m.opcode, K_WS_OP_PING);
    EXPECT_EQ(m.masked, 0);
    EXPECT_EQ(std::string(m.payload->data, m.payload->written), "hi");
    free_kstr(m.payload);
    ASSERT_EQ(k_ws_recv(c, &m), 0);
    ASSERT_EQ(m.payload->written, K_WS_MAX_PAYLOAD);
    EXPECT_EQ(m.payload->data[m.payload->written], '\0');
    EXPECT_EQ(memcmp(m.payload->data, big.data(), big.size()), 0);
    free_kstr(m.payload);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(k_ws_recv(c, &m), -1);
    EXPECT_EQ(m.payload, nullptr);
    EXPECT_TRUE(log.contains("k_ws_recv: payload length 67108865 exceeds K_WS_MAX_PAYLOAD (67108864)"));
    // Shutting the socket down ends the server thread's wait, so that its destructor can join it.
    // Clearing `connected` gives the value that k_ws_close leaves behind, so the free meets a
    // connection marked as closed.
    shutdown(c->netw->link.sock, SHUT_RDWR);
    c->connected = 0;
    k_ws_conn_free(&c);
}

TEST(WsClient, WrongMissingAcceptAndRefusedUpgradeGiveNull) {
    struct Case {
        RawServer::Accept mode;
        const char *message;
    } cases[] = {
        {RawServer::kWrong, "k_ws_connect: Sec-WebSocket-Accept mismatch: got [AAAAAAAAAAAAAAAAAAAAAAAAAAA=]"},
        {RawServer::kNone, "k_ws_connect: no Sec-WebSocket-Accept header in response"},
        {RawServer::kNotUpgrade, "k_ws_connect: server did not return 101: HTTP/1.1 200 OK"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        RawServer server(c.mode, nullptr);
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(k_ws_connect("127.0.0.1", server.port().c_str(), "/", 0), nullptr);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(k_ws_connect("127.0.0.1", nettest::closed_port().c_str(), "/", 0), nullptr);
    EXPECT_TRUE(log.contains("k_ws_connect: TCP connect failed for 127.0.0.1:"));
    EXPECT_EQ(k_ws_connect("127.0.0.1", "1", "/\r\nX-Evil: 1", 0), nullptr);
    EXPECT_EQ(k_ws_connect(NULL, "1", "/", 0), nullptr);
}

/* python3-websockets (a server that checks the handshake and the client's masks) echoing back. */
const char *kEcho = R"PY(
import asyncio, ssl, sys, websockets
async def echo(ws, path=None):
    async for m in ws:
        await ws.send(m)
async def main():
    ctx = None
    if len(sys.argv) > 2:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(sys.argv[1], sys.argv[2])
    async with websockets.serve(echo, '127.0.0.1', 0, ssl=ctx, max_size=None) as server:
        print('PORT', server.sockets[0].getsockname()[1], flush=True)
        await asyncio.sleep(50)
asyncio.run(main())
)PY";

// Echoes messages of several sizes through an independent implementation, over plain TCP or TLS.
// The check for the module and the server command name the same interpreter, so the module found
// is the one that runs.
void echo_round_trips(bool tls) {
    if (access("/usr/bin/python3", X_OK) != 0 ||
        ktest::run_command("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-websockets is needed";
    ktest::TempDir dir;
    ktest::write_file(dir.file("echo.py"), kEcho);
    nettest::Pki pki("ws-tests");
    ASSERT_TRUE(pki.ok());
    const nettest::Material leaf = pki.leaf("localhost", "leaf-localhost");
    // The exec replaces the shell with timeout, which stops the server after 60 seconds even if
    // the test dies first. The script itself serves for 50.
    std::string cmd = "exec timeout 60 /usr/bin/python3 " + shq(dir.file("echo.py"));
    if (tls) cmd += " " + shq(leaf.cert_file) + " " + shq(leaf.key_file);
    Child server(cmd);
    // The script listens on port 0 and prints the port the system chose. Waiting for that line
    // also means the server is listening before the client connects; the first 5 characters, "PORT
    // ", are then cut off.
    const std::string line = server.wait_for("PORT");
    ASSERT_NE(line, "") << server.seen();
    const std::string port = line.substr(5);
    // The test authority is trusted only while connecting: the variable is set just before and
    // reset straight after, so it does not leak into later code. The pointer makes the setting
    // conditional on TLS.
    std::unique_ptr<nettest::ScopedEnv> trust;
    if (tls) trust = std::make_unique<nettest::ScopedEnv>("SSL_CERT_FILE", pki.ca().cert_file);
    K_WS_CONN *c = k_ws_connect("localhost", port.c_str(), "/echo", tls ? 1 : 0);
    trust.reset();
    ASSERT_TRUE(c) << server.seen();
    for (size_t n : {(size_t)0, (size_t)1, (size_t)125, (size_t)126, (size_t)65535, (size_t)65536, (size_t)1 << 20}) {
        SCOPED_TRACE(n);
        std::string payload(n, '\0');
        // A repeating alphabet reveals lost or shifted bytes, which a single repeated letter would
        // not. It is also valid UTF-8, as text messages must be.
        for (size_t i = 0; i < n; i++) payload[i] = (char)('a' + i % 26);
        // Odd sizes go out as text and even ones as binary, so both kinds are covered, and the
        // echo must come back with the same opcode.
        const unsigned op = n % 2 ? K_WS_OP_TEXT : K_WS_OP_BINARY;
        ASSERT_EQ(k_ws_send(c, payload.data(), n, op), 0);
        K_WS_MESSAGE m;
        ASSERT_EQ(k_ws_recv(c, &m), 0);
        EXPECT_EQ(m.opcode, (int)op);
        EXPECT_EQ(m.masked, 0) << "servers do not mask";
        EXPECT_EQ(std::string(m.payload->data, m.payload->written), payload);
        free_kstr(m.payload);
    }
    // Closing drops the network part but leaves the connection struct in place, so it can still be
    // inspected and must still be freed.
    k_ws_close(c);
    EXPECT_EQ(c->connected, 0);
    EXPECT_EQ(c->netw, nullptr);
    k_ws_conn_free(&c);
}

TEST(WsClient, Python3WebsocketsEchoPlain) { echo_round_trips(false); }
TEST(WsClient, Python3WebsocketsEchoTls) { echo_round_trips(true); }

TEST(WsClient, TlsRefusesAServerOutsideTheTrustStore) {
    nettest::Pki pki("ws-tests");
    ASSERT_TRUE(pki.ok());
    const nettest::Material leaf = pki.leaf("localhost", "leaf-localhost");
    nettest::SServer server(leaf, "");
    ASSERT_TRUE(server.ok());
    ktest::TempDir empty;
    // Points at a file that is never created, so the issuing authority is unknown. The certificate
    // does carry the right host name, which leaves trust as the reason for the refusal.
    nettest::ScopedEnv trust("SSL_CERT_FILE", empty.file("none.pem"));
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(k_ws_connect("localhost", server.port().c_str(), "/", 1), nullptr);
    EXPECT_TRUE(log.contains("k_ws_connect: SSL handshake failed for localhost:")) << log.text();
}

TEST(WsClient, CloseWaitIsBoundedWhenThePeerNeverAnswers) {
    // The peer completes the upgrade, then reads without ever replying and ends once the client
    // side closes. If the free waited for an answer without a limit, neither side would move and
    // the test would hang.
    RawServer server(RawServer::kRight, [](int fd) { nettest::recv_up_to(fd, 1 << 30); });
    K_WS_CONN *c = k_ws_connect("127.0.0.1", server.port().c_str(), "/", 0);
    ASSERT_TRUE(c);
    k_ws_conn_free(&c);
    EXPECT_EQ(c, nullptr);
}

}  // namespace
