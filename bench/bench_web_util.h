/* For the web server benchmarks: a server runs on two processors (the last two this process may
   run on, or KESTOVA_BENCH_CPUS="a,b"), the reference server on the same two, and the load on two
   others when there are (KESTOVA_BENCH_LOAD_CPUS, else the servers' own). The two servers are
   measured in interleaved rounds (KESTOVA_BENCH_ROUNDS, 3 by default, 1 in the check's brief run;
   the order swaps each round) so that a machine whose speed drifts during the run weighs on both.
   Ratios are taken round by round and their median reported. */
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_check.h"

namespace kbench {

/* The processors this process may run on. */
inline std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    return cpus;
}

inline std::string cpu_pair(int a, int b) { return std::to_string(a) + "," + std::to_string(b); }

/* The servers' two processors, as a taskset list ("14,15"); "" when this process may run on fewer. */
inline std::string web_cpus() {
    if (const char *env = getenv("KESTOVA_BENCH_CPUS")) return env;
    const std::vector<int> cpus = allowed_cpus();
    if (cpus.size() < 2) return "";
    return cpu_pair(cpus[cpus.size() - 2], cpus.back());
}

/* The load generator's processors (KESTOVA_BENCH_LOAD_CPUS): two others than the servers' when
   this process may run on two more, so that the load's own work takes no time from the server
   it measures; else the servers' own. */
inline std::string web_load_cpus() {
    if (const char *env = getenv("KESTOVA_BENCH_LOAD_CPUS")) return env;
    const std::string servers = "," + web_cpus() + ",";
    std::vector<int> others;
    for (int c : allowed_cpus())
        if (servers.find("," + std::to_string(c) + ",") == std::string::npos) others.push_back(c);
    if (others.size() < 2) return web_cpus();
    return cpu_pair(others[others.size() - 2], others.back());
}

/* Binds the calling thread (and the threads it starts later) to the processors of a list. */
inline bool pin_to(const std::string &list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream in(list);
    std::string item;
    int n = 0;
    while (std::getline(in, item, ',')) {
        if (item.empty()) continue;
        CPU_SET(atoi(item.c_str()), &set);
        n++;
    }
    return n > 0 && sched_setaffinity(0, sizeof set, &set) == 0;
}

inline int web_rounds() {
    const char *env = getenv("KESTOVA_BENCH_ROUNDS");
    const int n = env ? atoi(env) : bench_brief_or(1, 3);
    return n > 0 ? n : 3;
}

/* wrk's duration option: ten seconds a load run, one in the check's brief run. */
inline int wrk_seconds() { return bench_brief_or(1, 10); }
inline std::string wrk_duration() { return "-d" + std::to_string(wrk_seconds()) + "s"; }

inline std::string shell_out(const std::string &cmd) {
    std::string out;
    if (FILE *f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        pclose(f);
    }
    return out;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* One load run: requests per second and the 99th percentile latency in milliseconds, both 0
   when the run failed. */
struct LoadResult {
    double rps = 0, p99_ms = 0;
    long non2xx = 0; /* answers other than 2xx and 3xx (such a run counts as failed) */
};

/* The medians of interleaved rounds of two servers' loads. */
struct PairResult {
    double ours_rps = 0, ref_rps = 0, ratio = 0;
    double ours_p99_ms = 0, ref_p99_ms = 0, p99_ratio = 0;
    int failed_rounds = 0;
    long ours_non2xx = 0, ref_non2xx = 0; /* summed over the rounds */
};

inline PairResult run_pair(const std::function<LoadResult()> &ours, const std::function<LoadResult()> &ref) {
    std::vector<double> o_rps, r_rps, ratios, o_p99, r_p99, p99_ratios;
    PairResult out;
    for (int round = 0; round < web_rounds(); round++) {
        LoadResult a, b;
        if (round % 2 == 0) {
            a = ours();
            b = ref();
        } else {
            b = ref();
            a = ours();
        }
        out.ours_non2xx += a.non2xx;
        out.ref_non2xx += b.non2xx;
        if (a.rps <= 0 || b.rps <= 0) {
            out.failed_rounds++;
            continue;
        }
        o_rps.push_back(a.rps);
        r_rps.push_back(b.rps);
        ratios.push_back(a.rps / b.rps);
        o_p99.push_back(a.p99_ms);
        r_p99.push_back(b.p99_ms);
        if (b.p99_ms > 0) p99_ratios.push_back(a.p99_ms / b.p99_ms);
    }
    out.ours_rps = median(o_rps);
    out.ref_rps = median(r_rps);
    out.ratio = median(ratios);
    out.ours_p99_ms = median(o_p99);
    out.ref_p99_ms = median(r_p99);
    out.p99_ratio = median(p99_ratios);
    return out;
}

/* wrk's "Requests/sec:" and its 99% latency line (wrk --latency). */
inline LoadResult parse_wrk(const std::string &out) {
    LoadResult r;
    const size_t at = out.find("Requests/sec:");
    if (at != std::string::npos) r.rps = atof(out.c_str() + at + 13);
    /* Socket errors other than the reads of closed connections mean lost requests. */
    const size_t bad = out.find("Non-2xx or 3xx responses:");
    if (bad != std::string::npos) {
        r.rps = 0;
        r.non2xx = atol(out.c_str() + bad + 25);
    }
    const size_t p = out.find(" 99%");
    if (p != std::string::npos) {
        char *end = nullptr;
        const double v = strtod(out.c_str() + p + 4, &end);
        const std::string unit(end, end + 2);
        r.p99_ms = unit == "us" ? v / 1000 : unit == "ms" ? v : v * 1000;
    }
    return r;
}

/* h2load's request rate, 0 unless every one of the n requests succeeded; the 99th percentile
   of the per-request times in its log file (third column, microseconds). */
inline LoadResult parse_h2load(const std::string &report, long n, const std::string &log_path) {
    LoadResult r;
    if (report.find(" " + std::to_string(n) + " succeeded, 0 failed, 0 errored") == std::string::npos) return r;
    const size_t at = report.find(" req/s");
    const size_t start = at == std::string::npos ? at : report.rfind(' ', at - 1);
    if (start == std::string::npos) return r;
    r.rps = atof(report.c_str() + start + 1);
    std::ifstream log(log_path);
    std::vector<double> us;
    std::string line;
    while (std::getline(log, line)) {
        std::stringstream cols(line);
        std::string a, b, c;
        if (std::getline(cols, a, '\t') && std::getline(cols, b, '\t') && std::getline(cols, c, '\t'))
            us.push_back(atof(c.c_str()));
    }
    if (!us.empty()) {
        std::sort(us.begin(), us.end());
        r.p99_ms = us[std::min(us.size() - 1, (size_t)(0.99 * (double)us.size()))] / 1000;
    }
    return r;
}

/* The pair's medians as counters, the reference's named after it (nginx_rps, nginx_p99_ms). */
inline void report_pair(benchmark::State &state, const PairResult &r, const std::string &ref) {
    state.counters["ours_rps"] = r.ours_rps;
    state.counters[ref + "_rps"] = r.ref_rps;
    state.counters["ratio"] = r.ratio;
    state.counters["ours_p99_ms"] = r.ours_p99_ms;
    state.counters[ref + "_p99_ms"] = r.ref_p99_ms;
    state.counters["p99_ratio"] = r.p99_ratio;
    if (r.ours_non2xx || r.ref_non2xx) {
        state.counters["ours_non2xx"] = (double)r.ours_non2xx;
        state.counters[ref + "_non2xx"] = (double)r.ref_non2xx;
    }
}

}  // namespace kbench
