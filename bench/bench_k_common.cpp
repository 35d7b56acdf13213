/* k_spawn_capture of a short-lived program against a bare posix_spawn + waitpid of the same
   program (no pipe, no output kept). */
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "k_common.h"

// Compares the cost of running a short shell command through the capturing helper and through
// plain process calls; declared outside the unnamed namespace so that it names the C library's own
// variable.
extern char **environ;

namespace {

void BM_KSpawnCapture(benchmark::State &state) {
    const char *args[] = {"-c", "echo captured", nullptr};
    for (auto _ : state) {
        K_STR *out = nullptr;
        int code = -1, flags = 0;
        benchmark::DoNotOptimize(k_spawn_capture("/bin/sh", args, 10000, 0, &out, &code, &flags));
        free_kstr_nolog(&out);
    }
}
BENCHMARK(BM_KSpawnCapture)->Unit(benchmark::kMicrosecond);

void BM_KSpawnPosixSpawnWaitReference(benchmark::State &state) {
    // The child inherits this process's standard output, so the redirect keeps its text out of the
    // benchmark report.
    char *argv[] = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>("echo captured >/dev/null"),
                    nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        posix_spawn(&pid, "/bin/sh", NULL, NULL, argv, environ);
        int status = 0;
        // Reaps the child; without this, each iteration would leave a zombie process.
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_KSpawnPosixSpawnWaitReference)->Unit(benchmark::kMicrosecond);

}  // namespace
