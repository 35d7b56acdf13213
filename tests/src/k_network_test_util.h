/* Loopback helpers shared by the network tests: listeners on ports the system picks, TLS
   material minted at run time, and the openssl and python3 peers run as child processes. Every
   server here listens on 127.0.0.1 only and ends by itself. */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "k_net_platform.h"
#include "k_network.h"
#include "k_str.h"
#include "k_test_support.h"
#include "k_x509.h"

namespace nettest {

using Clock = std::chrono::steady_clock;

/* Upper bounds that only keep a broken test from hanging; nothing waits them out. */
constexpr int kIoTimeoutMs = 20000;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline bool wait_until(const std::function<bool()> &done, int timeout_ms = kIoTimeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Child;

/* A TCP listener on 127.0.0.1 and a port the system chose; closed with the object. */
class Listener {
public:
    explicit Listener(int backlog = 16) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd_, backlog) != 0) {
            close_fd();
            return;
        }
        socklen_t len = sizeof(a);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close_fd(); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int port() const { return port_; }
    std::string port_text() const { return std::to_string(port_); }
    /* Next client, or -1 after timeout_ms, or -1 at once when peer (the outside program that is
       to connect, when given) ends without having connected. */
    int accept_one(int timeout_ms = kIoTimeoutMs, const Child *peer = nullptr) const;
    void close_fd() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

/* A port on 127.0.0.1 that nothing listens on (taken from the system, then released). */
inline std::string closed_port() {
    Listener l;
    return l.port_text();
}

/* An accepted socket wrapped as a server record, as the accept of a listening record makes it. */
inline NETWORK *server_record(int fd) {
    NETWORK *n = netw_new((size_t)-1, (size_t)-1);
    if (!n) return NULL;
    n->link.sock = fd;
    n->link.ip = strdup("127.0.0.1");
    n->link.port = strdup("0");
    netw_set(n, NETW_SERVER | NETW_RUN | NETW_THR_ENGINE_STOPPED);
    return n;
}

/* The four big-endian bytes of v, as every length and state word goes on the wire. */
inline std::string be32(uint32_t v) {
    std::string s(4, '\0');
    s[0] = (char)(v >> 24);
    s[1] = (char)(v >> 16);
    s[2] = (char)(v >> 8);
    s[3] = (char)v;
    return s;
}

inline uint32_t get_be32(const std::string &s, size_t at) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data()) + at;
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

inline std::string text_of(const K_STR *s) { return std::string(s->data, s->written); }

inline K_STR *kstr_of(const std::string &bytes) {
    K_STR *s = new_kstr(bytes.size() + 1);
    if (!bytes.empty()) memcpy(s->data, bytes.data(), bytes.size());
    s->written = bytes.size();
    return s;
}

/* A certificate and its key, as texts and as files in a folder of their own. */
struct Material {
    std::string cert, key;
    std::string cert_file, key_file;
};

/* One authority and the leaves the TLS tests need.

   Minting RSA keys is the slow part of every TLS test, and ctest runs each test in a process of
   its own. A named Pki therefore keeps its authority and leaves in a folder beside the test
   program, "tls-material/<name>-<UTC day>", made once (under a lock, so test processes running at
   once agree) and read by every later process of that day; certificates are valid for two days,
   so material read on the day it names never expires mid-run. An unnamed Pki mints its own in a
   temporary folder, as a test that must see fresh material needs. */
class Pki {
public:
    explicit Pki(const std::string &name = "") {
        if (name.empty()) {
            tmp_ = std::make_unique<ktest::TempDir>();
            dir_ = tmp_->path();
        } else {
            dir_ = store_root() + "/" + name + "-" + utc_day();
            std::error_code ec;
            std::filesystem::create_directories(dir_, ec);
        }
        ca_.cert_file = file("ca.pem");
        ca_.key_file = file("ca.key");
        const bool made = once("ca", [this] {
            K_STR *c = nullptr, *k = nullptr;
            if (k_x509_generate_ca("Kestova Test CA", 2, &c, &k) != 0) return false;
            ktest::write_file(ca_.cert_file, text_of(c));
            ktest::write_file(ca_.key_file, text_of(k));
            free_kstr(c);
            free_kstr(k);
            return true;
        });
        if (!made) return;
        ca_.cert = ktest::read_file(ca_.cert_file);
        ca_.key = ktest::read_file(ca_.key_file);
        if (ca_.cert.empty() || ca_.key.empty()) return;
        ca_c_ = kstr_of(ca_.cert);
        ca_k_ = kstr_of(ca_.key);
        ca_c_->data[ca_c_->written] = '\0';
        ca_k_->data[ca_k_->written] = '\0';
    }
    ~Pki() {
        if (ca_c_) free_kstr(ca_c_);
        if (ca_k_) free_kstr(ca_k_);
    }
    Pki(const Pki &) = delete;
    Pki &operator=(const Pki &) = delete;

    bool ok() const { return ca_c_ != nullptr; }
    const Material &ca() const { return ca_; }
    std::string file(const std::string &name) const { return dir_ + "/" + name; }

    /* A leaf for host signed by this authority, written as <name>.pem and <name>.key. */
    Material leaf(const char *host, const std::string &name) const {
        Material m;
        m.cert_file = file(name + ".pem");
        m.key_file = file(name + ".key");
        const bool made = ok() && once(name, [&] {
            K_STR *c = nullptr, *k = nullptr;
            if (k_x509_mint_host_cert(host, ca_c_, ca_k_, 2, &c, &k) != 0) return false;
            ktest::write_file(m.cert_file, text_of(c));
            ktest::write_file(m.key_file, text_of(k));
            free_kstr(c);
            free_kstr(k);
            return true;
        });
        if (made) {
            m.cert = ktest::read_file(m.cert_file);
            m.key = ktest::read_file(m.key_file);
        }
        return m;
    }

    /* Runs make() to write the files of `what` into this folder unless an earlier process of the
       day did; true when they are there. A make() that fails leaves no mark, so the next process
       tries again. */
    bool once(const std::string &what, const std::function<bool()> &make) const {
        const std::string mark = file(what + ".made");
        const int lock = open(file(".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0) return false;
        flock(lock, LOCK_EX);
        bool there = access(mark.c_str(), F_OK) == 0;
        if (!there && make()) {
            ktest::write_file(mark, "");
            there = true;
        }
        flock(lock, LOCK_UN);
        close(lock);
        return there;
    }

private:
    static std::string store_root() {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return (ec ? std::filesystem::temp_directory_path() : exe.parent_path()).string() + "/tls-material";
    }
    static std::string utc_day() {
        const time_t now = time(nullptr);
        struct tm t;
        gmtime_r(&now, &t);
        char day[16];
        strftime(day, sizeof day, "%Y%m%d", &t);
        return day;
    }

    std::unique_ptr<ktest::TempDir> tmp_;
    std::string dir_;
    Material ca_;
    K_STR *ca_c_ = nullptr, *ca_k_ = nullptr;
};

/* A child process whose standard output the test reads line by line; killed, if it still runs,
   when the object goes. Commands are the tests' own fixed texts. */
class Child {
public:
    /* hold_stdin: the child's standard input stays open (and empty) until it ends; otherwise
       it reads the end of input at once. */
    explicit Child(const std::string &command, bool hold_stdin = false) {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (pipe2(in, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            dup2(in[0], 0);
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", command.c_str(), (char *)NULL);
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        if (hold_stdin)
            stdin_ = in[1];
        else
            close(in[1]);
        fd_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, NULL, 0);
        }
        if (fd_ >= 0) close(fd_);
        if (stdin_ >= 0) close(stdin_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    /* Reads until a line containing needle; that line, or "" after timeout_ms or at the end. */
    std::string wait_for(const std::string &needle, int timeout_ms = kIoTimeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t nl;
            while ((nl = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                all_ += line + "\n";
                pending_.erase(0, nl + 1);
                if (line.find(needle) != std::string::npos) return line;
            }
            const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !read_some(left)) return "";
        }
    }
    /* Everything up to the end of the child's output, and its exit status. */
    int finish(std::string *out = nullptr, int timeout_ms = kIoTimeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || !read_some(left)) break;
        }
        all_ += pending_;
        pending_.clear();
        if (out) *out = all_;
        int status = -1;
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string &seen() const { return all_; }

    /* Writes to the held standard input (see hold_stdin); false when the child does not read it
       (the library's start ignores SIGPIPE, so a child that has gone is no signal here). */
    bool send_input(const std::string &text) {
        k_net_platform_start();
        size_t done = 0;
        while (stdin_ >= 0 && done < text.size()) {
            const ssize_t n = write(stdin_, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return stdin_ >= 0;
    }
    /* Ends the held standard input: a child that reads it to its end goes on to finish. */
    void close_input() {
        if (stdin_ >= 0) close(stdin_);
        stdin_ = -1;
    }
    /* The read end of the child's output. Every process of the command holds its write end, so
       the pipe reports a hang-up once all of them have ended: poll it for 0 events (as
       wait_for_peer does) to learn that from any thread without taking the child's output. */
    int output_fd() const { return fd_; }

private:
    bool read_some(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof(buf));
        if (n <= 0) return false;
        pending_.append(buf, (size_t)n);
        return true;
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    int stdin_ = -1;
    std::string pending_, all_;
};

/* How a wait on an outside peer ended. */
enum class PeerWait { kReady, kPeerEnded, kTimedOut };

/* Waits until fd is readable (a client to accept on a listener, a datagram) or peer ends first,
   or timeout_ms passes. An outside program that cannot start (an option its build lacks, say)
   ends at once, and so does this wait. A peer that ended gets one short last look at fd, for a
   connection it made just before it went. */
inline PeerWait wait_for_peer(int fd, const Child &peer, int timeout_ms = kIoTimeoutMs) {
    constexpr int kLastLookMs = 200;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return PeerWait::kTimedOut;
        pollfd p[2] = {{fd, POLLIN, 0}, {peer.output_fd(), 0, 0}};
        const int r = poll(p, 2, left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return PeerWait::kTimedOut;
        if (p[0].revents) return PeerWait::kReady;
        pollfd last{fd, POLLIN, 0};
        return poll(&last, 1, kLastLookMs) > 0 ? PeerWait::kReady : PeerWait::kPeerEnded;
    }
}

/* For ASSERT_TRUE before a call of ours that waits on fd for the peer named what: success once
   fd is readable; else a failure that carries the peer's exit status and its own output. */
inline testing::AssertionResult peer_reached(int fd, Child &peer, const std::string &what,
                                             int timeout_ms = kIoTimeoutMs) {
    const PeerWait got = wait_for_peer(fd, peer, timeout_ms);
    if (got == PeerWait::kReady) return testing::AssertionSuccess();
    constexpr int kLastOutputMs = 100; /* what a running peer has left to say before it is stopped */
    std::string out;
    const int status = peer.finish(&out, got == PeerWait::kTimedOut ? kLastOutputMs : kIoTimeoutMs);
    if (got == PeerWait::kTimedOut)
        return testing::AssertionFailure() << what << " did not reach us within " << timeout_ms << " ms; its output:\n" << out;
    return testing::AssertionFailure() << what << " ended (exit status " << status << ") before it reached us:\n" << out;
}

inline int Listener::accept_one(int timeout_ms, const Child *peer) const {
    if (peer) {
        if (wait_for_peer(fd_, *peer, timeout_ms) != PeerWait::kReady) return -1;
    } else {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return -1;
    }
    return accept4(fd_, NULL, NULL, SOCK_CLOEXEC);
}

inline std::string shq(const std::string &path) { return "'" + path + "'"; }

/* Whether openssl s_client with these options (a protocol, a cipher list, groups) puts a
   ClientHello on the wire here, asked of the tool itself, in this environment (OPENSSL_CONF
   included), against a listener that reads the first byte and hangs up. Machines differ in what
   their openssl still offers: its build or its configuration may lack a suite (no DHE at all), a
   group, or an old protocol even at security level 0. */
inline bool openssl_client_offers(const std::string &options) {
    Listener mute;
    Child client("exec timeout 20 openssl s_client -connect 127.0.0.1:" + mute.port_text() + " " + options);
    const int fd = mute.accept_one(kIoTimeoutMs, &client);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    unsigned char first = 0;
    const bool hello = poll(&p, 1, kIoTimeoutMs) > 0 && recv(fd, &first, 1, 0) == 1 && first == 0x16;
    close(fd);
    return hello;
}

/* Whether the local curl lists feature ("HTTP2", say) among the features curl -V names. */
inline bool curl_has(const std::string &feature) {
    std::string out;
    if (ktest::run_command("curl -V 2>/dev/null", &out) != 0) return false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Features:", 0) == 0) return (line + " ").find(" " + feature + " ") != std::string::npos;
    return false;
}

/* openssl s_server on 127.0.0.1 and a port of its own choosing, for one client, ending by itself
   after `seconds` at the latest. extra: further options. */
class SServer {
public:
    SServer(const Material &m, const std::string &extra, int seconds = 30)
        : child_("exec timeout " + std::to_string(seconds) + " openssl s_server -accept 127.0.0.1:0 -naccept 1 -cert " +
                 shq(m.cert_file) + " -key " + shq(m.key_file) + " " + extra,
                 true) {
        const std::string line = child_.wait_for("ACCEPT");
        const size_t colon = line.rfind(':');
        if (colon != std::string::npos) port_ = line.substr(colon + 1);
    }
    bool ok() const { return !port_.empty(); }
    /* For ASSERT_TRUE: the server listens; else a failure with its exit status and its own
       output (an option this build of openssl lacks, say). */
    testing::AssertionResult started() {
        if (ok()) return testing::AssertionSuccess();
        std::string out;
        const int status = child_.finish(&out);
        return testing::AssertionFailure() << "openssl s_server did not start (exit status " << status << "):\n" << out;
    }
    const std::string &port() const { return port_; }
    Child &child() { return child_; }

private:
    Child child_;
    std::string port_;
};

}  // namespace nettest

namespace nettest {

/* Up to n bytes from a socket, fewer when the peer stops or nothing comes for the I/O bound. */
inline std::string recv_up_to(int fd, size_t n) {
    std::string got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kIoTimeoutMs) <= 0) break;
        char buf[65536];
        const ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buf, (size_t)r);
    }
    return got;
}

/* Sets an environment variable (SSL_CERT_FILE, say) for the object's lifetime. */
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

}  // namespace nettest
