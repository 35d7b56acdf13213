/* k_file_write_atomic against the bare durable sequence it is made of: write, fsync, rename
   (and the folder's fsync), 4 KiB and 1 MiB. */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "k_files.h"

namespace {

// The folder is created on first use and then shared, with each benchmark writing its own file
// name in it. Both replace that one file on every iteration and remove it after the loop.
std::string bench_dir() {
    static std::string dir = [] {
        char t[] = "/tmp/kestova-bench-files-XXXXXX";
        return std::string(mkdtemp(t) ? t : "/tmp");
    }();
    return dir;
}

void BM_KFileWriteAtomic(benchmark::State &state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    const std::string path = bench_dir() + "/atomic";
    for (auto _ : state) benchmark::DoNotOptimize(k_file_write_atomic(path.c_str(), data.data(), data.size()));
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_KFileWriteAtomic)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_KFileWriteFsyncRenameReference(benchmark::State &state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    // The temporary file sits beside its target because rename cannot cross file systems.
    const std::string path = bench_dir() + "/bare", tmp = path + ".tmp";
    for (auto _ : state) {
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        benchmark::DoNotOptimize(write(fd, data.data(), data.size()));
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name pointing at incomplete content.
        fsync(fd);
        close(fd);
        rename(tmp.c_str(), path.c_str());
        // The rename changes the folder, not the file, so the folder needs its own fsync for the
        // new name to survive a crash.
        const int dfd = open(bench_dir().c_str(), O_RDONLY | O_DIRECTORY);
        fsync(dfd);
        close(dfd);
    }
    unlink(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_KFileWriteFsyncRenameReference)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
