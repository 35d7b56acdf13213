/* Loading ten dialog files into the 1,200-record dialog table (about 350 KB a record, 400 MiB in
   all), emptying it first as every load does, against the reference of writing the whole table
   once: a 400 MiB memset. The counter resident_mib is how much of the table (or of the memset's
   buffer) is resident after the run, by mincore: a load must touch only the records it fills. */
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dialog.h"

namespace {

/* Resident MiB of the bytes at p, page by page. */
double resident_mib(const void *p, size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const size_t len = reinterpret_cast<uintptr_t>(p) + bytes - start;
    std::vector<unsigned char> vec((len + page - 1) / page);
    if (mincore(reinterpret_cast<void *>(start), len, vec.data()) != 0) return -1;
    size_t n = 0;
    for (unsigned char v : vec) n += v & 1;
    return static_cast<double>(n * page) / (1024.0 * 1024.0);
}

std::string make_dialog_dir() {
    char tmpl[] = "/tmp/bench_dialog_XXXXXX";
    if (!mkdtemp(tmpl)) return "";
    for (int i = 0; i < 10; ++i) {
        std::string nodes;
        for (int n = 0; n < 12; ++n) {
            std::string responses;
            for (int r = 0; r < 4; ++r)
                responses += std::string(r ? "," : "") + "{\"keyword\":\"k" + std::to_string(r) +
                             "\",\"text\":\"Say something longer here\",\"goto_node\":\"n" + std::to_string((n + 1) % 12) +
                             "\",\"condition\":\"level_ge:" + std::to_string(r) + "\"}";
            nodes += std::string(n ? "," : "") + "{\"id\":\"n" + std::to_string(n) +
                     "\",\"text\":\"A node's text of a few words\",\"responses\":[" + responses + "]}";
        }
        const std::string text = "{\"id\":\"d" + std::to_string(i) + "\",\"npc\":\"npc" + std::to_string(i) +
                                 "\",\"nodes\":[" + nodes + "]}";
        if (FILE *f = fopen((std::string(tmpl) + "/d" + std::to_string(i) + ".json").c_str(), "w")) {
            fputs(text.c_str(), f);
            fclose(f);
        }
    }
    return tmpl;
}

void BM_DialogDefsLoadTenFiles(benchmark::State &state) {
    const std::string dir = make_dialog_dir();
    for (auto _ : state) benchmark::DoNotOptimize(dialog_defs_load(dir.c_str()));
    state.counters["resident_mib"] = resident_mib(dialog_def_get(0), sizeof(DialogDef) * DIALOG_DEFS_MAX);
    dialog_defs_clear();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DialogDefsLoadTenFiles)->Unit(benchmark::kMillisecond);

void BM_DialogTableMemsetReference(benchmark::State &state) {
    const size_t bytes = sizeof(DialogDef) * DIALOG_DEFS_MAX;
    char *table = static_cast<char *>(calloc(1, bytes));
    for (auto _ : state) {
        memset(table, 0, bytes);
        benchmark::ClobberMemory();
    }
    state.counters["resident_mib"] = resident_mib(table, bytes);
    free(table);
}
BENCHMARK(BM_DialogTableMemsetReference)->Unit(benchmark::kMillisecond);

}  // namespace
