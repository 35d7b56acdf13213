/* The HTTP/2 server against nghttpd in the same run: h2load fetches the same 1 KiB body from our
   test harness (a thread per connection, plain TCP) and from nghttpd --no-tls serving it from a
   temporary folder; both listen on 127.0.0.1 only. Unpinned, -n 200000 -c 8 -m 16 with as many
   nghttpd workers as connections, GETs and then POSTs of 4 KiB (which our server holds until
   each request ends); pinned (servers and load on the same two processors, nghttpd with two
   workers, interleaved rounds, medians), -n 100000 -c 32 -m 10. Requests per second of each and
   their ratio; for the pinned row also the 99th percentile of h2load's request times. */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "bench_check.h"
#include "../tests/src/k_http2_test_util.h"
#include "bench_web_util.h"

namespace {

constexpr int kConnections = 8;
constexpr size_t kBody = 1024;
constexpr size_t kUpload = 4096;

std::string shell(const std::string &cmd) { return kbench::shell_out(cmd); }

/* Requests per second of an h2load report, 0 when it has none or not every request succeeded. */
double h2load_rps(const std::string &report, long requests) {
    if (report.find(" " + std::to_string(requests) + " succeeded, 0 failed, 0 errored") == std::string::npos) return 0;
    const size_t at = report.find(" req/s");
    const size_t start = at == std::string::npos ? at : report.rfind(' ', at - 1);
    return start == std::string::npos ? 0 : atof(report.c_str() + start + 1);
}

/* nghttpd on 127.0.0.1 and a port the system picked, serving dir; stopped with the object. */
class Nghttpd {
public:
    explicit Nghttpd(const std::string &dir, int workers = kConnections, const std::string &cpus = "") {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        close(fd);
        pid_ = fork();
        if (pid_ == 0) {
            if (!cpus.empty()) kbench::pin_to(cpus);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("nghttpd", "nghttpd", "--no-tls", "-a", "127.0.0.1", "-n", std::to_string(workers).c_str(), "-d",
                   dir.c_str(), std::to_string(port_).c_str(), (char *)NULL);
            _exit(127);
        }
        for (int i = 0; i < 500 && !ok_; i++) {
            ok_ = shell("curl -s -o /dev/null -w '%{http_code}' --http2-prior-knowledge http://127.0.0.1:" +
                        std::to_string(port_) + "/body 2>/dev/null") == "200";
            if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Nghttpd() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, NULL, 0);
        }
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool ok_ = false;
};

/* A folder holding a file "body" of `size` bytes, removed with the object. */
struct BodyDir {
    std::string dir;
    explicit BodyDir(size_t size = kBody) {
        char tmpl[] = "/tmp/kestova-h2-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        if (FILE *f = fopen((dir + "/body").c_str(), "wb")) {
            const std::string body(size, 'b');
            fwrite(body.data(), 1, body.size(), f);
            fclose(f);
        }
    }
    ~BodyDir() { system(("rm -rf '" + dir + "'").c_str()); }
};

int answer_body(K_HTTP2_SERVER *s, const K_HTTP2_REQUEST *r) {
    static const std::string body(kBody, 'b');
    K_HTTP2_HEADER h[3] = {{const_cast<char *>(":status"), const_cast<char *>("200")},
                           {const_cast<char *>("content-type"), const_cast<char *>("application/octet-stream")},
                           {const_cast<char *>("content-length"), const_cast<char *>("1024")}};
    k_http2_server_respond(s, r->stream_id, h, 3, body.data(), body.size());
    return 0;
}

/* h2load against both servers, unpinned, with `extra` arguments (a body to POST, say). */
void unpinned(benchmark::State &state, const std::string &extra) {
    if (system("command -v h2load >/dev/null 2>&1 && command -v nghttpd >/dev/null 2>&1 && command -v curl >/dev/null 2>&1") != 0) {
        bench_skip_absent(state, "h2load, nghttpd or curl is not installed");
        return;
    }
    const BodyDir dir;
    h2test::Harness ours(answer_body);
    Nghttpd ref(dir.dir);
    if (!ours.ok() || !ref.ok()) {
        state.SkipWithError("a server did not start");
        return;
    }
    const long n = bench_brief_or(20000L, 200000L);
    const std::string args = " -n " + std::to_string(n) + " -c " + std::to_string(kConnections) + " -m 16 " + extra + " ";
    double ours_rps = 0, ref_rps = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ours_rps = h2load_rps(shell("h2load" + args + ours.url("/body") + " 2>&1"), n);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ref_rps = h2load_rps(shell("h2load" + args + "http://127.0.0.1:" + std::to_string(ref.port()) + "/body 2>&1"), n);
    }
    state.counters["ours_rps"] = ours_rps;
    state.counters["nghttpd_rps"] = ref_rps;
    state.counters["ratio"] = ref_rps > 0 ? ours_rps / ref_rps : 0;
    if (ours_rps == 0 || ref_rps == 0) state.SkipWithError("h2load did not complete every request");
}

void BM_Http2ServerVsNghttpd_H2load(benchmark::State &state) { unpinned(state, ""); }
BENCHMARK(BM_Http2ServerVsNghttpd_H2load)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

/* Each request POSTs a body of kUpload bytes, which the server holds until the request ends. */
void BM_Http2ServerVsNghttpd_H2loadPost(benchmark::State &state) {
    const BodyDir upload(kUpload);
    unpinned(state, "-d '" + upload.dir + "/body'");
}
BENCHMARK(BM_Http2ServerVsNghttpd_H2loadPost)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_Http2ServerVsNghttpd_Pinned(benchmark::State &state) {
    if (system("command -v h2load >/dev/null 2>&1 && command -v nghttpd >/dev/null 2>&1 && command -v curl >/dev/null 2>&1") != 0) {
        bench_skip_absent(state, "h2load, nghttpd or curl is not installed");
        return;
    }
    const std::string cpus = kbench::web_cpus();
    if (cpus.empty()) {
        bench_skip_absent(state, "fewer than two processors");
        return;
    }
    const BodyDir dir;
    /* The harness's threads inherit the processors of the thread that starts it. */
    std::unique_ptr<h2test::Harness> ours;
    std::thread([&] {
        kbench::pin_to(cpus);
        ours = std::make_unique<h2test::Harness>(answer_body);
    }).join();
    Nghttpd ref(dir.dir, 2, cpus);
    if (!ours->ok() || !ref.ok()) {
        state.SkipWithError("a server did not start");
        return;
    }
    const long n = bench_brief_or(10000L, 100000L);
    const std::string log = dir.dir + "/h2load.log";
    auto load = [&](const std::string &url) {
        const std::string out = kbench::shell_out("taskset -c " + kbench::web_load_cpus() + " h2load -n " + std::to_string(n) +
                                                  " -c 32 -m 10 --log-file='" + log + "' " + url + " 2>&1");
        return kbench::parse_h2load(out, n, log);
    };
    kbench::PairResult r;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        r = kbench::run_pair([&] { return load(ours->url("/body")); },
                             [&] { return load("http://127.0.0.1:" + std::to_string(ref.port()) + "/body"); });
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    kbench::report_pair(state, r, "nghttpd");
    if (r.failed_rounds) state.SkipWithError("h2load did not complete every request");
}
BENCHMARK(BM_Http2ServerVsNghttpd_Pinned)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
