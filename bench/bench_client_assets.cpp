/* The client's asset path, each against the bare work it is made of, measured in the same run:
   - the synchronisation's cache sweep over 2,000 required files against a loop of
     manifest_compute_sha256 over the same files (goal: at most 1.2 times);
   - storing a 1 MB compressed download (asset_fetch_handle_data) against unzip_kstr,
     manifest_save_file and manifest_compute_sha256 in a row, and against the hash alone
     (goal: at most 1.1 times the three);
   - the resolver's hits in the cache and in the package and a miss, against the stat() calls
     of the candidates each one tries;
   - the connect step to the asset manifest (try_connect_to_server) against a bare connect with
     one request and its answer, both against the scripted python3 server on 127.0.0.1. */
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "asset_fetch.h"
#include "asset_manifest.h"
#include "asset_resolve.h"
#include "asset_sync.h"
#include "config.h"
#include "connection.h"
#include "k_common.h"
#include "k_network_close.h"
#include "k_network_connect.h"
#include "k_network_msg.h"
#include "k_zlib.h"
#include "msg_types.h"

namespace {

// Also the count the sweep has to report. At 100 files to a folder this gives tiles/set0 to
// tiles/set19.
constexpr int SWEEP_FILES = 2000;
// 1,048,576 bytes of plain text, the size before compression. The three download benchmarks all
// count these plain bytes, so their byte rates compare directly.
constexpr size_t DOWNLOAD_BYTES = 1 << 20;

/* A working directory with assets/ (and cache/) for the run; the previous one comes back at
   the end of each benchmark. */
class Workdir {
public:
    // Writes each file first and then takes its manifest digest from the file on disk, so every
    // entry agrees with the package and the sweep can find all of them valid. A folder or package
    // file that cannot be made ends the run, since no figure would mean anything without the tree.
    Workdir() {
        char pattern[] = "/tmp/kestova-bench-client-XXXXXX";
        if (!mkdtemp(pattern)) abort();
        dir_ = pattern;
        std::filesystem::create_directories(dir_ + "/assets/tiles");
        std::filesystem::create_directories(dir_ + "/cache/tiles");
        // The fixed seed gives the same contents and file sizes on every run.
        std::mt19937 rng(7);
        std::string data(8192, '\0');
        for (auto &c : data) c = static_cast<char>(rng());
        manifest_ = new_generic_list(K_LIST_NO_LIMIT);
        for (int i = 0; i < SWEEP_FILES; i++) {
            // The path is relative to assets/, the form the manifest entries hold: i = 250 gives
            // tiles/set2/t250.png.
            const std::string rel = "tiles/set" + std::to_string(i / 100) + "/t" + std::to_string(i) + ".png";
            std::filesystem::create_directories(std::filesystem::path(dir_ + "/assets/" + rel).parent_path());
            // From 512 to 4,607 bytes, which stays inside the 8,192 bytes of data that the write
            // below reads from.
            const size_t n = 512 + rng() % 4096;
            FILE *f = fopen((dir_ + "/assets/" + rel).c_str(), "wb");
            if (!f) abort();
            fwrite(data.data(), 1, n, f);
            fclose(f);
            // Zeroed, so fields not set here hold 0. The push below hands the entry to the list
            // along with the function that frees it.
            AssetEntry *e = static_cast<AssetEntry *>(calloc(1, sizeof(AssetEntry)));
            snprintf(e->relative_path, sizeof e->relative_path, "%s", rel.c_str());
            manifest_compute_sha256((dir_ + "/assets/" + rel).c_str(), e->sha256, sizeof e->sha256);
            e->size = static_cast<uint32_t>(n);
            list_push(manifest_, e, manifest_entry_free);
        }
        // Two files for the resolver benchmarks: hit.png exists only in cache/, pkg.png only in
        // assets/. Neither gets a manifest entry, so the sweep's count stays at SWEEP_FILES.
        FILE *f = fopen((dir_ + "/cache/tiles/hit.png").c_str(), "wb");
        fputs("hit", f);
        fclose(f);
        f = fopen((dir_ + "/assets/tiles/pkg.png").c_str(), "wb");
        fputs("pkg", f);
        fclose(f);
    }
    // Takes the error_code form of remove_all, so a removal that fails does not throw out of a
    // destructor.
    ~Workdir() {
        manifest_free(&manifest_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string &dir() const { return dir_; }
    // The list stays owned by Workdir. Benchmarks read it and must not free it.
    LIST *manifest() const { return manifest_; }

private:
    std::string dir_;
    LIST *manifest_ = nullptr;
};

// Built on first use. Each benchmark reaches it through its InDir before the timed loop, so making
// 2,000 files never counts in a figure.
Workdir &workdir() {
    static Workdir w;
    return w;
}

struct InDir {
    // The code under test uses relative paths such as "assets/" and "cache", so the directory must
    // be set before any of it is called. The old directory is saved first, because chdir runs only
    // if getcwd succeeded. The configuration returns to its defaults here, so each benchmark
    // starts from the same settings.
    explicit InDir(const std::string &dir) {
        if (!getcwd(old, sizeof old) || chdir(dir.c_str()) != 0) abort();
        client_config_defaults(&g_client_config);
    }
    // InDir is the first local of each benchmark and so is destroyed last, after everything that
    // still needs the relative paths.
    ~InDir() {
        if (chdir(old) != 0) abort();
    }
    char old[PATH_MAX];
};

/* ------------------------------------------------------------------ the sweep */

void BM_SyncSweep2000(benchmark::State &state) {
    InDir in(workdir().dir());
    for (auto _ : state) {
        asset_sync_begin(nullptr, workdir().manifest(), nullptr, 0, 0);
        // SkipWithError only marks the run as failed and does not leave the function, so the
        // finish below still pairs with this begin. Both calls are inside the timed part.
        if (g_asset_sync.valid_in_package != SWEEP_FILES) state.SkipWithError("sweep found the wrong count");
        asset_sync_finish(nullptr, 0, 0, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * SWEEP_FILES);
}
BENCHMARK(BM_SyncSweep2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256Loop2000(benchmark::State &state) {
    InDir in(workdir().dir());
    char path[MANIFEST_FULL_PATH_SIZE], digest[ASSET_SHA256_SIZE];
    for (auto _ : state) {
        list_foreach(node, workdir().manifest()) {
            // Puts back the folder that manifest paths leave out, for example
            // assets/tiles/set2/t250.png, so the same files are read in the same order as the
            // list.
            snprintf(path, sizeof path, "assets/%s", static_cast<AssetEntry *>(node->ptr)->relative_path);
            benchmark::DoNotOptimize(manifest_compute_sha256(path, digest, sizeof digest));
        }
    }
    state.SetItemsProcessed(state.iterations() * SWEEP_FILES);
}
BENCHMARK(BM_Sha256Loop2000)->Unit(benchmark::kMillisecond)->UseRealTime();

/* ------------------------------------------------------------------ one download */

struct Download {
    // The digest is that of the plain text, not of packed: it is what the file must hash to once
    // the download has been unpacked.
    std::string plain, digest;
    K_STR *packed = nullptr;
    Download() {
        std::mt19937 rng(11);
        while (plain.size() < DOWNLOAD_BYTES) plain += "tile " + std::to_string(rng() % 5000) + " grass; ";
        // The loop stops at the first size that reaches DOWNLOAD_BYTES, and its last piece may run
        // past it. The cut makes the length exact.
        plain.resize(DOWNLOAD_BYTES);
        K_STR *src = new_kstr(plain.size());
        memcpy(src->data, plain.data(), plain.size());
        // Copying into data does not change the recorded length, so it is set by hand before the
        // string is compressed.
        src->written = plain.size();
        packed = zip_kstr(src);
        free_kstr(src);
        // manifest_compute_sha256 takes a path, so the text goes through a temporary file that is
        // removed as soon as it is hashed.
        char tmp[] = "/tmp/kestova-bench-dl-XXXXXX";
        const int fd = mkstemp(tmp);
        if (fd < 0 || write(fd, plain.data(), plain.size()) != (ssize_t)plain.size()) abort();
        close(fd);
        char hex[ASSET_SHA256_SIZE];
        manifest_compute_sha256(tmp, hex, sizeof hex);
        unlink(tmp);
        digest = hex;
    }
    ~Download() { free_kstr(packed); }
};

Download &download() {
    static Download d;
    return d;
}

void BM_HandleData1MB(benchmark::State &state) {
    InDir in(workdir().dir());
    const Download &d = download();
    for (auto _ : state) {
        // Building the message and registering the expected digest are not part of storing a
        // download, so the clock is stopped. Both are done anew for every iteration, since the
        // message is deleted after one use.
        state.PauseTiming();
        NETW_MSG *msg = nullptr;
        create_msg(&msg);
        add_strdup_to_msg(msg, "tiles/big.png");
        add_int_to_msg(msg, 1);
        add_bytes_to_msg(msg, d.packed->data, d.packed->written);
        asset_fetch_track("tiles/big.png", d.digest.c_str());
        state.ResumeTiming();
        if (asset_fetch_handle_data(msg) != 1) state.SkipWithError("not stored");
        state.PauseTiming();
        delete_msg(&msg);
        state.ResumeTiming();
    }
    asset_fetch_shutdown();
    state.SetBytesProcessed(state.iterations() * DOWNLOAD_BYTES);
}
BENCHMARK(BM_HandleData1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipSaveHash1MB(benchmark::State &state) {
    InDir in(workdir().dir());
    const Download &d = download();
    char hex[ASSET_SHA256_SIZE];
    for (auto _ : state) {
        K_STR *plain = unzip_kstr(d.packed);
        // Saved under another name than BM_HandleData1MB's file, so the two do not overwrite each
        // other. The file stays in cache/ after the loop for BM_HashAlone1MB.
        manifest_save_file("cache", "tiles/big_ref.png", plain->data, plain->written);
        manifest_compute_sha256("cache/tiles/big_ref.png", hex, sizeof hex);
        free_kstr(plain);
    }
    state.SetBytesProcessed(state.iterations() * DOWNLOAD_BYTES);
}
BENCHMARK(BM_UnzipSaveHash1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HashAlone1MB(benchmark::State &state) {
    InDir in(workdir().dir());
    char hex[ASSET_SHA256_SIZE];
    // Hashes the file that BM_UnzipSaveHash1MB leaves behind, so that benchmark has to run earlier
    // in the same process, which the order of registration gives.
    for (auto _ : state) benchmark::DoNotOptimize(manifest_compute_sha256("cache/tiles/big_ref.png", hex, sizeof hex));
    state.SetBytesProcessed(state.iterations() * DOWNLOAD_BYTES);
}
BENCHMARK(BM_HashAlone1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

/* ------------------------------------------------------------------ resolution */

void BM_ResolveHitInCache(benchmark::State &state) {
    InDir in(workdir().dir());
    asset_resolve_init("cache");
    char buf[256];
    for (auto _ : state) benchmark::DoNotOptimize(asset_resolve_file("tiles/hit.png", buf, sizeof buf));
}
BENCHMARK(BM_ResolveHitInCache);

void BM_ResolveHitInPackage(benchmark::State &state) {
    InDir in(workdir().dir());
    asset_resolve_init("cache");
    char buf[256];
    // pkg.png is absent from cache/, so the lookup has to go past the cache candidate before it
    // finds the file.
    for (auto _ : state) benchmark::DoNotOptimize(asset_resolve_file("tiles/pkg.png", buf, sizeof buf));
}
BENCHMARK(BM_ResolveHitInPackage);

void BM_ResolveMiss(benchmark::State &state) {
    InDir in(workdir().dir());
    asset_resolve_init("cache");
    // An empty hook, so a miss reported to it costs no more than the call. It is taken out after
    // the loop and does not reach later benchmarks.
    asset_resolve_set_miss_hook([](const char *, void *) {}, nullptr);
    char buf[256];
    for (auto _ : state) benchmark::DoNotOptimize(asset_resolve_file("tiles/none.png", buf, sizeof buf));
    asset_resolve_set_miss_hook(nullptr, nullptr);
}
BENCHMARK(BM_ResolveMiss);

// The reference for the cache hit, which needs one query because its first candidate exists.
void BM_StatOne(benchmark::State &state) {
    InDir in(workdir().dir());
    struct stat st;
    for (auto _ : state) benchmark::DoNotOptimize(stat("cache/tiles/hit.png", &st));
}
BENCHMARK(BM_StatOne);

/* The package hit's two queries: the cache candidate that is not there, the package file. */
void BM_StatCacheThenPackage(benchmark::State &state) {
    InDir in(workdir().dir());
    struct stat st;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stat("cache/tiles/pkg.png", &st));
        benchmark::DoNotOptimize(stat("assets/tiles/pkg.png", &st));
    }
}
BENCHMARK(BM_StatCacheThenPackage);

/* The miss's two queries, both failing. */
void BM_StatTwoMissing(benchmark::State &state) {
    InDir in(workdir().dir());
    struct stat st;
    for (auto _ : state) {
        benchmark::DoNotOptimize(stat("cache/tiles/none.png", &st));
        benchmark::DoNotOptimize(stat("assets/tiles/none.png", &st));
    }
}
BENCHMARK(BM_StatTwoMissing);

/* ------------------------------------------------------------------ connecting */

/* The scripted server over the sweep's package, for the whole run; stopped when the run ends (its
   own time-out only guards against a run that dies). */
class Server {
public:
    // If the program does not start or prints no port, port_ stays empty, and the connecting
    // benchmarks take that as having no server.
    Server() {
        const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        const std::string script = KESTOVA_SOURCE_DIR "/tests/server/scripted_server.py";
        // Only set0, the 100 files t0.png to t99.png, so the connect step deals with a small
        // package and not the sweep's 2,000 files.
        const std::string package = workdir().dir() + "/assets/tiles/set0";
        const char *args[] = {script.c_str(), "--port", "0", "--timeout", "600", "--frame-compression", "none",
                              "--package", package.c_str(), nullptr};
        server_ = k_spawn_pipe_open_read(python, args, nullptr);
        if (!server_) return;
        /* Its first line: "PORT <n>". */
        std::string line;
        // Read one byte at a time up to the newline, the end of output or 64 characters, so
        // nothing after the first line is consumed.
        char c;
        while (line.size() < 64 && k_spawn_pipe_read(server_, &c, 1) == 1 && c != '\n') line += c;
        // "PORT 40213" is read from its sixth character and gives "40213".
        if (line.rfind("PORT ", 0) == 0) port_ = std::to_string(atoi(line.c_str() + 5));
    }
    ~Server() {
        if (server_) k_spawn_pipe_close(&server_, 1, nullptr);
    }
    const std::string &port() const { return port_; }

private:
    K_SPAWN_PIPE *server_ = nullptr;
    std::string port_;
};

// The constructor calls workdir(), so the tree is complete before the server is. Statics are
// destroyed in reverse order, which stops the server before its package folder is removed.
Server &server() {
    static Server s;
    return s;
}

void BM_ConnectToManifest(benchmark::State &state) {
    InDir in(workdir().dir());
    // This first call starts the server, ahead of the timed loop.
    if (server().port().empty()) {
        state.SkipWithError("no scripted server");
        return;
    }
    for (auto _ : state) {
        LIST *manifest = nullptr;
        NETWORK *n = try_connect_to_server("127.0.0.1", server().port().c_str(), &manifest);
        if (!n || !manifest) state.SkipWithError("no manifest");
        // The clock stops once the manifest is there. Freeing it and closing the connection, both
        // left to the caller, do not count.
        state.PauseTiming();
        manifest_free(&manifest);
        if (n) netw_close(&n);
        state.ResumeTiming();
    }
    asset_fetch_shutdown();
}
// Wall time matters here: the CPU time of this thread would leave out the wait for the server's
// answers.
BENCHMARK(BM_ConnectToManifest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectAndOneRoundTrip(benchmark::State &state) {
    InDir in(workdir().dir());
    if (server().port().empty()) {
        state.SkipWithError("no scripted server");
        return;
    }
    for (auto _ : state) {
        NETWORK *n = nullptr;
        if (!netw_connect(&n, "127.0.0.1", server().port().c_str(), 1)) {
            state.SkipWithError("no connection");
            // Leaves the loop at once, because the rest of the body needs a live connection.
            break;
        }
        netw_start_thr_engine(n);
        NETW_MSG *msg = nullptr;
        create_msg(&msg);
        add_int_to_msg(msg, MSG_HANDSHAKE);
        add_int_to_msg(msg, 1);
        add_int_to_msg(msg, PROTOCOL_VERSION);
        add_int_to_msg(msg, 0);
        // The connection is given a string made from the message. The message itself is still
        // owned here and deleted next.
        netw_add_msg(n, make_str_from_msg(msg));
        delete_msg(&msg);
        // The timed part ends with the first answer and does not wait for a manifest. The wait
        // gives null when no answer comes. The body still runs on in that case, so that the
        // connection is closed.
        K_STR *reply = netw_wait_msg(n, CLIENT_WAIT_POLL_US, CLIENT_HANDSHAKE_WAIT_US);
        if (!reply) state.SkipWithError("no answer");
        state.PauseTiming();
        if (reply) free_kstr(reply);
        netw_close(&n);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectAndOneRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
