/* The web server's pieces and the server as a whole, each beside a reference in the same run:
   parsing a 500-byte request head against a memmem scan for its end (the floor of any parser),
   a router match among 200 routes against an unordered_map lookup of the literal paths, and the
   HTTP/1.1 server against nginx (2 workers, access log off) on 127.0.0.1: both pinned to the same
   two processors, the load to two others when there are (bench_web_util.h), wrk -t2 -c64 over keep-alive for a 14-byte text and a 64 KiB file and
   with "Connection: close" for the text, and the text again with the default 32 workers for
   the 64 connections (each connection waiting for its next request gives its worker to one
   that has sent its own); unpinned, wrk and h2load --h1 for a 4 KiB body and curl
   for one 256 MiB file. nginx runs from a configuration written into a temporary folder, on a
   port of its own, and is stopped after. */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "bench_check.h"
#include "k_http_request.h"
#include "k_http_router.h"
#include "k_http_server.h"

#include "bench_web_util.h"

namespace {

std::string head_500() {
    std::string h =
        "GET /assets/img/banner.png?v=12 HTTP/1.1\r\nHost: www.example.com\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
        "Accept: image/avif,image/webp,*/*\r\nAccept-Language: en-GB,en;q=0.5\r\n"
        "Accept-Encoding: gzip, deflate, br\r\nConnection: keep-alive\r\nReferer: https://www.example.com/\r\n"
        "Cookie: sid=0123456789abcdef; theme=dark\r\nSec-Fetch-Dest: image\r\nX-Pad: ";
    h += std::string(500 - h.size() - 4, 'p');
    h += "\r\n\r\n";
    return h;
}

void BM_HttpHeadParse500(benchmark::State &state) {
    const std::string h = head_500();
    const K_HTTP_PARSE_OPTS opts = {7, 1 << 20, 1};
    K_HTTP_SERVER_REQUEST req;
    for (auto _ : state) {
        const int r = k_http_request_parse(h.data(), h.size(), &opts, &req);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(req.nb_headers);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)h.size());
}
BENCHMARK(BM_HttpHeadParse500);

/* The floor: finding the head's end, which every parser must do. */
void BM_HttpHeadMemmemFloor500(benchmark::State &state) {
    const std::string h = head_500();
    for (auto _ : state) {
        const void *p = memmem(h.data(), h.size(), "\r\n\r\n", 4);
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)h.size());
}
BENCHMARK(BM_HttpHeadMemmemFloor500);

struct RouteSet {
    std::vector<std::string> patterns;
    std::vector<K_ROUTE> routes;
    std::vector<std::string> literal_paths;
    K_ROUTER *router = nullptr;
    RouteSet() {
        static int mark;
        for (int i = 0; i < 100; i++) {
            patterns.push_back("/static/page" + std::to_string(i));
            patterns.push_back("/api/r" + std::to_string(i) + "/{id:int9}");
            literal_paths.push_back("/static/page" + std::to_string(i));
        }
        for (const std::string &p : patterns) routes.push_back(K_ROUTE{1, p.c_str(), &mark, nullptr});
        router = k_router_new();
        k_router_add(router, routes.data(), routes.size());
    }
    ~RouteSet() { k_router_free(&router); }
};

/* The router against an unordered_map of the same literal paths, in rounds of one pass over the
   paths each, the two passes back to back, so that a machine slowing down mid-run slows both;
   the time is the router's, the counters give both per lookup and their ratio. */
void BM_HttpRouterMatch200(benchmark::State &state) {
    using clock = std::chrono::steady_clock;
    RouteSet set;
    std::unordered_map<std::string, int> map;
    for (size_t i = 0; i < set.literal_paths.size(); i++) map[set.literal_paths[i]] = (int)i;
    K_ROUTER_MATCH m;
    double ours = 0, ref = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (const std::string &p : set.literal_paths) {
            const int r = k_router_match(set.router, K_HTTP_GET, p.data(), p.size(), &m, nullptr);
            benchmark::DoNotOptimize(r);
        }
        const auto t1 = clock::now();
        for (const std::string &p : set.literal_paths) {
            auto it = map.find(p);
            benchmark::DoNotOptimize(it);
        }
        const auto t2 = clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        ref += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double lookups = (double)state.iterations() * (double)set.literal_paths.size();
    state.counters["ours_ns"] = ours / lookups * 1e9;
    state.counters["unordered_map_ns"] = ref / lookups * 1e9;
    state.counters["ratio"] = ref > 0 ? ours / ref : 0;
    state.SetItemsProcessed((int64_t)lookups);
}
BENCHMARK(BM_HttpRouterMatch200)->UseManualTime();

/* The servers side by side. */

constexpr int kWorkers = 16;
constexpr size_t kBodySize = 4096;
constexpr size_t kFileSize = 64 * 1024;
constexpr int64_t kBigFileSize = 256LL << 20;
/* The pinned rows: wrk's connections, and our workers, one per connection as nginx has a
   connection slot for each. */
constexpr int kLoadConnections = 64;
const char kHello[] = "Hello, world!\n";

std::string run(const std::string &cmd) { return kbench::shell_out(cmd); }

bool have(const char *program) { return system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0; }

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool port_answers(int port) {
    for (int i = 0; i < 500; i++) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/* A temporary folder holding the served files ("body" of 4 KiB, "file64k" of 64 KiB, "big" of
   256 MiB when asked), readable by nginx's workers. */
struct Site {
    std::string dir;
    explicit Site(bool big) {
        char tmpl[] = "/tmp/kestova-http-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        chmod(dir.c_str(), 0755);
        mkdir((dir + "/www").c_str(), 0755);
        write_file(dir + "/www/body", std::string(kBodySize, 'b'));
        write_file(dir + "/www/file64k", std::string(kFileSize, 'f'));
        if (big) {
            const int fd = open((dir + "/www/big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            std::string chunk(1 << 20, 'x');
            for (int64_t w = 0; w < kBigFileSize; w += (int64_t)chunk.size())
                if (write(fd, chunk.data(), chunk.size()) < 0) break;
            close(fd);
        }
    }
    ~Site() { system(("rm -rf '" + dir + "'").c_str()); }
    static void write_file(const std::string &path, const std::string &text) {
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        chmod(path.c_str(), 0644);
    }
};

/* nginx with two worker processes and the access log off, bound to cpus when given. */
class Nginx {
public:
    explicit Nginx(const Site &site, const std::string &cpus = "") {
        port_ = free_port();
        const std::string d = site.dir;
        std::string conf = "worker_processes 2;\ndaemon off;\npid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n";
        if (geteuid() == 0) conf += "user root;\n";
        conf += "events { worker_connections 1024; }\nhttp {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
                "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n  fastcgi_temp_path " + d +
                "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " + d + "/scgi;\n"
                "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    location / { root " + d +
                "/www; }\n    location = /hello { default_type text/plain; return 200 \"Hello, world!\\n\"; }\n  }\n}\n";
        Site::write_file(d + "/nginx.conf", conf);
        pid_ = fork();
        if (pid_ == 0) {
            if (!cpus.empty()) kbench::pin_to(cpus);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), "-e", (d + "/error.log").c_str(),
                   (char *)NULL);
            _exit(127);
        }
        ok_ = pid_ > 0 && port_answers(port_);
    }
    ~Nginx() {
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

struct Served {
    std::string body;
    std::string big_path, file_path;
};

/* What a static file server does per request: open, fstat, hand the descriptor over. */
K_HTTP_RESP *file_response(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return k_http_response_new(404);
    }
    K_HTTP_RESP *r = k_http_response_new(200);
    k_http_response_add_header(r, "Content-Type", "application/octet-stream");
    k_http_response_set_file(r, fd, 0, st.st_size);
    return r;
}

K_HTTP_RESP *bench_handler(K_HTTP_SERVER_REQUEST *req, void *user) {
    const Served *s = static_cast<const Served *>(user);
    if (strcmp(req->path, "/big") == 0) return file_response(s->big_path);
    if (strcmp(req->path, "/file64k") == 0) return file_response(s->file_path);
    K_HTTP_RESP *r = k_http_response_new(200);
    if (strcmp(req->path, "/hello") == 0) {
        k_http_response_add_header(r, "Content-Type", "text/plain");
        k_http_response_append_body(r, kHello, sizeof kHello - 1);
    } else {
        k_http_response_add_header(r, "Content-Type", "application/octet-stream");
        k_http_response_append_body(r, s->body.data(), s->body.size());
    }
    return r;
}

/* Our server on a thread of this process; its workers inherit the thread's processors. */
class OurServer {
public:
    explicit OurServer(const Site &site, int workers = kWorkers, const std::string &cpus = "") {
        served_.body = std::string(kBodySize, 'b');
        served_.big_path = site.dir + "/www/big";
        served_.file_path = site.dir + "/www/file64k";
        K_HTTP_SERVER_CONFIG cfg;
        k_http_server_config_defaults(&cfg);
        cfg.port = "0";
        cfg.workers = (uint64_t)workers;
        cfg.handler = bench_handler;
        cfg.user_data = &served_;
        cfg.host_required = 0;
        srv_ = k_http_server_new(&cfg);
        if (!srv_) return;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(srv_->listen->link.sock, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, cpus] {
            if (!cpus.empty()) kbench::pin_to(cpus);
            k_http_server_run(srv_);
        });
    }
    ~OurServer() {
        if (thread_.joinable()) {
            k_http_server_stop(srv_);
            thread_.join();
        }
        if (srv_) k_http_server_free(&srv_);
    }
    bool ok() const { return srv_ != nullptr; }
    int port() const { return port_; }

private:
    Served served_;
    K_HTTP_SERVER *srv_ = nullptr;
    int port_ = 0;
    std::thread thread_;
};

/* "Requests/sec:" of wrk's report, and its 99% latency in milliseconds. */
void parse_wrk(const std::string &out, double *rps, double *p99_ms) {
    const kbench::LoadResult r = kbench::parse_wrk(out);
    *rps = r.rps;
    *p99_ms = r.p99_ms;
}

double parse_h2load(const std::string &out) {
    const size_t at = out.find(" req/s");
    if (at == std::string::npos) return 0;
    size_t start = out.rfind(' ', at - 1);
    return atof(out.c_str() + start + 1);
}

/* Both servers over one site; false (and the benchmark skipped) when a tool or a server is missing. */
struct Pair {
    Site site;
    OurServer ours;
    Nginx nginx;
    explicit Pair(bool big, int workers = kWorkers, const std::string &cpus = "")
        : site(big), ours(site, workers, cpus), nginx(site, cpus) {}
};

bool ready(benchmark::State &state, const char *tool, const Pair &p) {
    if (!have(tool) || !have("nginx")) {
        bench_skip_absent(state, std::string(tool) + " or nginx is not installed");
        return false;
    }
    if (!p.ours.ok() || !p.nginx.ok()) {
        state.SkipWithError("a server did not start");
        return false;
    }
    return true;
}

std::string url(int port, const char *path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

/* The pinned rows: wrk -t2 -c64 -d10s on the load's processors, interleaved
   rounds, medians; ratio is ours over nginx (higher is better), p99_ratio ours over nginx
   (lower is better). */
void pinned_wrk_row(benchmark::State &state, const char *path, const char *extra, int workers = kLoadConnections) {
    const std::string cpus = kbench::web_cpus(), load_cpus = kbench::web_load_cpus();
    if (cpus.empty()) {
        bench_skip_absent(state, "fewer than two processors");
        return;
    }
    const Pair p(false, workers, cpus);
    if (!ready(state, "wrk", p)) return;
    const int seconds = kbench::wrk_seconds();
    auto load = [&](int port) {
        const std::string out = run("taskset -c " + load_cpus + " wrk -t2 -c" + std::to_string(kLoadConnections) + " " +
                                    kbench::wrk_duration() + " --latency " + extra + " " + url(port, path) + " 2>&1");
        const kbench::LoadResult r = kbench::parse_wrk(out);
        /* A failed round says why: its figures are left out of the medians. */
        if (r.rps <= 0) fprintf(stderr, "%s on port %d: the load run failed:\n%s\n", path, port, out.c_str());
        return r;
    };
    kbench::PairResult r;
    for (auto _ : state) {
        r = kbench::run_pair([&] { return load(p.ours.port()); }, [&] { return load(p.nginx.port()); });
        state.SetIterationTime(2.0 * seconds * kbench::web_rounds());
    }
    kbench::report_pair(state, r, "nginx");
    if (r.failed_rounds) state.SkipWithError("a load run failed");
}

void BM_HttpServerVsNginx_HelloKeepAlive(benchmark::State &state) { pinned_wrk_row(state, "/hello", ""); }
BENCHMARK(BM_HttpServerVsNginx_HelloKeepAlive)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HttpServerVsNginx_File64K(benchmark::State &state) { pinned_wrk_row(state, "/file64k", ""); }
BENCHMARK(BM_HttpServerVsNginx_File64K)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HttpServerVsNginx_HelloClose(benchmark::State &state) {
    pinned_wrk_row(state, "/hello", "-H 'Connection: close'");
}
BENCHMARK(BM_HttpServerVsNginx_HelloClose)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

/* The configuration's defaults: 32 workers for wrk's 64 connections. */
void BM_HttpServerVsNginx_HelloKeepAliveDefaultWorkers(benchmark::State &state) {
    K_HTTP_SERVER_CONFIG d;
    k_http_server_config_defaults(&d);
    pinned_wrk_row(state, "/hello", "", (int)d.workers);
}
BENCHMARK(BM_HttpServerVsNginx_HelloKeepAliveDefaultWorkers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HttpServerVsNginx_Wrk(benchmark::State &state) {
    const Pair p(false);
    if (!ready(state, "wrk", p)) return;
    const OurServer &ours = p.ours;
    const Nginx &nginx = p.nginx;
    double ours_rps = 0, ours_p99 = 0, ref_rps = 0, ref_p99 = 0;
    for (auto _ : state) {
        const std::string wrk = "wrk -t2 -c16 " + kbench::wrk_duration() + " --latency ";
        parse_wrk(run(wrk + url(ours.port(), "/body") + " 2>&1"), &ours_rps, &ours_p99);
        parse_wrk(run(wrk + url(nginx.port(), "/body") + " 2>&1"), &ref_rps, &ref_p99);
        state.SetIterationTime(20);
    }
    state.counters["ours_rps"] = ours_rps;
    state.counters["nginx_rps"] = ref_rps;
    state.counters["ratio"] = ref_rps > 0 ? ours_rps / ref_rps : 0;
    state.counters["ours_p99_ms"] = ours_p99;
    state.counters["nginx_p99_ms"] = ref_p99;
}
BENCHMARK(BM_HttpServerVsNginx_Wrk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_HttpServerVsNginx_H2loadH1(benchmark::State &state) {
    const Pair p(false);
    if (!ready(state, "h2load", p)) return;
    const OurServer &ours = p.ours;
    const Nginx &nginx = p.nginx;
    double ours_rps = 0, ref_rps = 0;
    for (auto _ : state) {
        const std::string h2load = "h2load --h1 -t2 -c16 -n" + std::string(bench_brief_or("20000", "200000")) + " ";
        ours_rps = parse_h2load(run(h2load + url(ours.port(), "/body") + " 2>&1"));
        ref_rps = parse_h2load(run(h2load + url(nginx.port(), "/body") + " 2>&1"));
        state.SetIterationTime(1);
    }
    state.counters["ours_rps"] = ours_rps;
    state.counters["nginx_rps"] = ref_rps;
    state.counters["ratio"] = ref_rps > 0 ? ours_rps / ref_rps : 0;
}
BENCHMARK(BM_HttpServerVsNginx_H2loadH1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

/* Best of three curl fetches of the 256 MiB file (one in the check's brief run), in seconds. */
double fetch_seconds(int port) {
    double best = 1e9;
    for (int i = 0; i < bench_brief_or(1, 3); i++) {
        const double t = atof(run("curl -s -o /dev/null -w '%{time_total}' " + url(port, "/big")).c_str());
        if (t > 0 && t < best) best = t;
    }
    return best;
}

void BM_HttpServerVsNginx_File256M(benchmark::State &state) {
    const Pair p(true);
    if (!ready(state, "curl", p)) return;
    const OurServer &ours = p.ours;
    const Nginx &nginx = p.nginx;
    double ours_s = 0, ref_s = 0;
    for (auto _ : state) {
        ours_s = fetch_seconds(ours.port());
        ref_s = fetch_seconds(nginx.port());
        state.SetIterationTime(ours_s);
    }
    state.counters["ours_MiB_per_s"] = 256 / ours_s;
    state.counters["nginx_MiB_per_s"] = 256 / ref_s;
    state.counters["ratio"] = ref_s / ours_s;
}
BENCHMARK(BM_HttpServerVsNginx_File256M)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
