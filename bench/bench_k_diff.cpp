/* Diffing two 10,000-line texts with 1 % and 10 % of the lines changed (edit bound 4000, so
   neither is reported whole), against the floor of splitting both texts into line tables. The
   peak_rise_kb counter is how far the resident size of a child process that runs the operation
   once rises, for the diff and for the floor alike. */
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "k_diff.h"

namespace {

struct Pair {
    std::string a, b;
};

Pair make_pair(int percent) {
    std::mt19937 rng(static_cast<unsigned>(percent));
    Pair p;
    for (int i = 0; i < 10000; i++) {
        const std::string line = "line " + std::to_string(i) + " of the first text, with some words\n";
        p.a += line;
        p.b += static_cast<int>(rng() % 100) < percent ? "changed " + std::to_string(i) + "\n" : line;
    }
    return p;
}

/* Line tables of both texts: a copy each, line feeds turned into zeros, the line starts. */
size_t split_both(const Pair &p) {
    size_t lines = 0;
    for (const std::string *t : {&p.a, &p.b}) {
        std::vector<char> copy(t->begin(), t->end());
        copy.push_back('\0');
        std::vector<char *> starts;
        starts.push_back(copy.data());
        for (size_t i = 0; i + 1 < copy.size(); i++) {
            if (copy[i] == '\n') {
                copy[i] = '\0';
                starts.push_back(&copy[i + 1]);
            }
        }
        lines += starts.size();
        benchmark::DoNotOptimize(starts.data());
    }
    return lines;
}

size_t diff_once(const Pair &p) {
    K_DIFF_RESULT *r = k_diff_lines(p.a.c_str(), p.b.c_str(), 4000);
    const size_t changed = r ? r->nb_deleted + r->nb_inserted : 0;
    k_diff_free(&r);
    return changed;
}

/* A line of /proc/self/status ("VmRSS", "VmHWM"), in kB. */
long status_kb(const char *key) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t klen = strlen(key);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, klen) == 0 && line[klen] == ':') kb = atol(line + klen + 1);
    fclose(f);
    return kb;
}

/* How far, in kB, the resident size of a child that runs op once rises above its size at the
   start: the child hands free heap memory back, resets its high-water mark (clear_refs 5) and
   sends the figure back through a pipe. */
template <typename Op>
long child_peak_kb(Op op) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);
        FILE *clear = fopen("/proc/self/clear_refs", "w");
        if (clear) {
            fputs("5", clear);
            fclose(clear);
        }
        const long before = status_kb("VmRSS");
        op();
        const long rise = status_kb("VmHWM") - before;
        if (write(fds[1], &rise, sizeof rise) != static_cast<ssize_t>(sizeof rise)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    long rise = -1;
    if (pid > 0 && read(fds[0], &rise, sizeof rise) != static_cast<ssize_t>(sizeof rise)) rise = -1;
    close(fds[0]);
    int status;
    if (pid > 0) waitpid(pid, &status, 0);
    return rise;
}

void BM_DiffLines(benchmark::State &state) {
    const Pair p = make_pair(static_cast<int>(state.range(0)));
    size_t changed = 0;
    for (auto _ : state) benchmark::DoNotOptimize(changed = diff_once(p));
    state.counters["changed_lines"] = static_cast<double>(changed);
    state.counters["peak_rise_kb"] = static_cast<double>(child_peak_kb([&] { diff_once(p); }));
}
BENCHMARK(BM_DiffLines)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_SplitIntoLineTables(benchmark::State &state) {
    const Pair p = make_pair(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(split_both(p));
    state.counters["peak_rise_kb"] = static_cast<double>(child_peak_kb([&] { split_both(p); }));
}
BENCHMARK(BM_SplitIntoLineTables)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
