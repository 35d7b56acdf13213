/* The asset manifest over a generated tree of 10,000 files: the full scan against
   `find | xargs openssl dgst -sha256` over the same tree (the bar to beat), and the cached
   re-scan of the unchanged tree against `find -printf '%T@ %s\n'` (one status query per file,
   which is all the re-scan should cost). */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "asset_manifest.h"

namespace {

constexpr int TREE_DIRS = 100;
constexpr int FILES_PER_DIR = 100; /* 10,000 files, 64 B to 8 KiB each */

/* The tree and its cache live in one temporary folder for the whole run. */
class Tree {
public:
    Tree() {
        char pattern[] = "/tmp/kestova-bench-manifest-XXXXXX";
        if (!mkdtemp(pattern)) abort();
        base_ = pattern;
        assets_ = base_ + "/assets";
        std::mt19937 rng(42);
        std::string data(8192, '\0');
        for (auto &c : data) c = static_cast<char>(rng());
        const time_t past = time(nullptr) - 3600;
        for (int d = 0; d < TREE_DIRS; ++d) {
            const std::string dir = assets_ + "/group" + std::to_string(d % 10) + "/set" + std::to_string(d);
            std::filesystem::create_directories(dir);
            for (int f = 0; f < FILES_PER_DIR; ++f) {
                const std::string path = dir + "/file" + std::to_string(f) + ".png";
                FILE *out = fopen(path.c_str(), "wb");
                if (!out) abort();
                fwrite(data.data(), 1, 64 + rng() % (8192 - 64), out);
                fclose(out);
                /* Old enough that the cache trusts the times. */
                struct timespec ts[2] = {{past, 0}, {past, 0}};
                utimensat(AT_FDCWD, path.c_str(), ts, 0);
            }
        }
    }
    ~Tree() {
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    const std::string &base() const { return base_; }
    const std::string &assets() const { return assets_; }

private:
    std::string base_, assets_;
};

Tree &tree() {
    static Tree t;
    return t;
}

/* The cache file is relative to the working directory: each benchmark runs inside the tree's
   folder and goes back afterwards. */
class InTree {
public:
    InTree() {
        if (!getcwd(old_, sizeof old_)) abort();
        if (chdir(tree().base().c_str()) != 0) abort();
    }
    ~InTree() {
        if (chdir(old_) != 0) abort();
    }

private:
    char old_[4096];
};

void BM_ManifestFullScan(benchmark::State &state) {
    InTree here;
    for (auto _ : state) {
        remove(manifest_cache_file);
        LIST *m = manifest_build("assets");
        if (!m || m->nb_items != TREE_DIRS * FILES_PER_DIR) state.SkipWithError("wrong entry count");
        manifest_free(&m);
    }
    state.SetItemsProcessed(state.iterations() * TREE_DIRS * FILES_PER_DIR);
}
BENCHMARK(BM_ManifestFullScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindXargsOpensslDgst(benchmark::State &state) {
    const std::string cmd = "cd '" + tree().assets() + "' && find . -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null";
    for (auto _ : state)
        if (system(cmd.c_str()) != 0) state.SkipWithError("openssl dgst failed");
    state.SetItemsProcessed(state.iterations() * TREE_DIRS * FILES_PER_DIR);
}
BENCHMARK(BM_FindXargsOpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManifestCachedRescan(benchmark::State &state) {
    InTree here;
    LIST *m = manifest_build("assets"); /* makes sure a trusted cache exists */
    manifest_free(&m);
    for (auto _ : state) {
        m = manifest_build("assets");
        if (!m || m->nb_items != TREE_DIRS * FILES_PER_DIR) state.SkipWithError("wrong entry count");
        manifest_free(&m);
    }
    state.SetItemsProcessed(state.iterations() * TREE_DIRS * FILES_PER_DIR);
}
BENCHMARK(BM_ManifestCachedRescan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindPrintfTimeAndSize(benchmark::State &state) {
    const std::string cmd = "find '" + tree().assets() + "' -type f -printf '%T@ %s\\n' >/dev/null";
    for (auto _ : state)
        if (system(cmd.c_str()) != 0) state.SkipWithError("find failed");
    state.SetItemsProcessed(state.iterations() * TREE_DIRS * FILES_PER_DIR);
}
BENCHMARK(BM_FindPrintfTimeAndSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
