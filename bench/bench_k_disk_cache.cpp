/* Disk cache put and get of 1 MiB against the bare system calls they stand on: open, write,
   close and rename of a temporary file; open, fstat, read and close. Both sides work in the same
   temporary folder, so the file system's cost is the same. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "k_disk_cache.h"

namespace {

// Each benchmark makes its own Folder, runs either the cache or the plain system calls inside it,
// and reports bytes from the shared 1 MiB blob. The put side writes the same entry on every
// iteration. The get side stores one entry before timing and then reads it back repeatedly,
// allocating and freeing a buffer each time on both sides.
constexpr size_t kBlob = 1 << 20;

struct Folder {
    std::string path;
    Folder() {
        char tmpl[] = "/tmp/kestova_bench_disk_XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// The static is filled on the first call and shared by all the benchmarks afterwards, so callers
// must not expect a fresh copy.
const std::vector<unsigned char> &blob() {
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kBlob);
        // The cast keeps the low 8 bits: index 8 gives 255 and index 9 gives 286 - 256 = 30. As 31
        // is odd, each run of 256 bytes holds every byte value once.
        for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<unsigned char>(i * 31 + 7);
        return d;
    }();
    return data;
}

void BM_DiskCachePut1MiB(benchmark::State &state) {
    Folder folder;
    K_DISK_CACHE *cache = k_disk_cache_open(folder.path.c_str());
    for (auto _ : state) k_disk_cache_put(cache, "asset", 5, ".bin", blob().data(), blob().size());
    k_disk_cache_close(&cache);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlob));
}

void BM_BareWriteRename1MiB(benchmark::State &state) {
    Folder folder;
    // Both names lie in one folder, so the rename stays within a file system and swaps the entry
    // in one step, replacing the one from the previous iteration.
    const std::string temp = folder.path + "/entry.tmp", path = folder.path + "/entry.bin";
    for (auto _ : state) {
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        benchmark::DoNotOptimize(write(fd, blob().data(), blob().size()));
        close(fd);
        rename(temp.c_str(), path.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlob));
}

void BM_DiskCacheGet1MiB(benchmark::State &state) {
    Folder folder;
    K_DISK_CACHE *cache = k_disk_cache_open(folder.path.c_str());
    k_disk_cache_put(cache, "asset", 5, ".bin", blob().data(), blob().size());
    for (auto _ : state) {
        void *data = nullptr;
        size_t len = 0;
        k_disk_cache_get(cache, "asset", 5, ".bin", SIZE_MAX, &data, &len);
        benchmark::DoNotOptimize(data);
        // The caller owns the buffer that the get hands out. It starts as null on each pass, and
        // free accepts null.
        free(data);
    }
    k_disk_cache_close(&cache);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlob));
}

void BM_BareRead1MiB(benchmark::State &state) {
    Folder folder;
    const std::string path = folder.path + "/entry.bin";
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(write(out, blob().data(), blob().size()));
    close(out);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        struct stat st;
        fstat(fd, &st);
        // The size comes from fstat, and the allocation stays inside the loop because the cache
        // also hands out a new buffer per get. The extra byte is never filled by the read.
        void *data = malloc(static_cast<size_t>(st.st_size) + 1);
        benchmark::DoNotOptimize(read(fd, data, static_cast<size_t>(st.st_size)));
        close(fd);
        free(data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlob));
}

}  // namespace

BENCHMARK(BM_DiskCachePut1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareWriteRename1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskCacheGet1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRead1MiB)->Unit(benchmark::kMicrosecond);
