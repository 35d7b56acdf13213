/* Localisation lookups against std::unordered_map<std::string, std::string>::find on the same
   20k keys (the client looks texts up hundreds of times per frame), and loading a 2 MB locale
   file against a bare cJSON_Parse of the same bytes (the floor any loader stands on). The locale
   file lives in a private folder that the benchmark makes its working directory while it runs. */
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "localization.h"

namespace {

// This count sizes the locale file, both key lists and the reference map together. It is also the
// offset that keeps the miss keys apart from the hit keys.
constexpr size_t kKeys = 20000;

// The full index goes into the item part, so two indices never share a key; the window part only
// repeats every 97. For example, 100 gives ui.window_3.item_100.label.
std::string key_of(size_t i) { return "ui.window_" + std::to_string(i % 97) + ".item_" + std::to_string(i) + ".label"; }

/* A folder holding assets/locale/en.json (20k keys, ~100 bytes a text) and bench.json (padded
   to 2 MB), made once per process. */
struct LocaleFolder {
    std::string root;
    // The same bytes as bench.json, kept in memory so that the bare parse needs no file access.
    // Its size is the byte count reported by both 2 MB benchmarks.
    std::string bench_text;
    std::vector<std::string> hit_keys, miss_keys;

    // If no folder can be made, root stays empty: the destructor then removes nothing, and
    // InFolder fails to enter it, so benchmarks that need the files report an error.
    LocaleFolder() {
        char tmpl[] = "/tmp/kestova_bench_loc_XXXXXX";
        if (!mkdtemp(tmpl)) return;
        root = tmpl;
        std::string locale_dir = root + "/assets";
        mkdir_or_ignore(locale_dir);
        locale_dir += "/locale";
        mkdir_or_ignore(locale_dir);

        // A fixed seed makes the text lengths repeat from run to run.
        std::mt19937 rng(11);
        std::string en = "{";
        for (size_t i = 0; i < kKeys; i++) {
            std::string text = "Text number " + std::to_string(i) + " ";
            // Adds 60 to 119 filler letters, the letter following the index: entry 27 is filled
            // with b.
            text.append(60 + rng() % 60, static_cast<char>('a' + i % 26));
            // The separator goes before every entry but the first, so no trailing comma is left to
            // break the JSON.
            en += (i ? ",\n\"" : "\n\"") + key_of(i) + "\": \"" + text + "\"";
        }
        en += "\n}";
        write(locale_dir + "/en.json", en);

        bench_text = "{";
        // The size is tested before each entry, so the text passes 2,000,000 bytes by less than
        // one entry (about 107 bytes) plus the closing brace.
        for (size_t i = 0; bench_text.size() < 2000000; i++)
            bench_text += (i ? ",\n\"" : "\n\"") + key_of(i) + "\": \"" + std::string(70, 'x') + "\"";
        bench_text += "\n}";
        write(locale_dir + "/bench.json", bench_text);

        for (size_t i = 0; i < kKeys; i++) hit_keys.push_back(key_of(i));
        // Shuffled so that hits do not walk the keys in the order the file and the map were
        // filled.
        std::shuffle(hit_keys.begin(), hit_keys.end(), rng);
        // Indices 20000 to 39999 have the same shape as the stored keys but are in neither table.
        for (size_t i = 0; i < kKeys; i++) miss_keys.push_back(key_of(i + kKeys));
    }
    ~LocaleFolder() {
        if (!root.empty()) {
            std::string cmd = "rm -rf '" + root + "'";
            if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", root.c_str());
        }
    }
    static void mkdir_or_ignore(const std::string &path) { (void)::mkdir(path.c_str(), 0700); }
    static void write(const std::string &path, const std::string &content) {
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return;
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
};

const LocaleFolder &folder() {
    static LocaleFolder f;
    return f;
}

/* Works inside the folder for the length of one benchmark. */
class InFolder {
public:
    InFolder() {
        // Set only when the old directory was saved and the change worked, so the destructor goes
        // back only if there was a move.
        if (getcwd(old_, sizeof old_) && chdir(folder().root.c_str()) == 0) ok_ = true;
    }
    ~InFolder() {
        if (ok_ && chdir(old_) != 0) fprintf(stderr, "could not return to %s\n", old_);
    }
    bool ok() const { return ok_; }

private:
    char old_[4096] = {};
    bool ok_ = false;
};

const std::unordered_map<std::string, std::string> &reference_map() {
    // Built on first use, before the timed loop. Its values are shorter than the locale texts,
    // which does not matter to find, as it compares keys only.
    static const std::unordered_map<std::string, std::string> map = [] {
        std::unordered_map<std::string, std::string> m;
        m.reserve(kKeys);
        for (size_t i = 0; i < kKeys; i++) m.emplace(key_of(i), "Text number " + std::to_string(i));
        return m;
    }();
    return map;
}

void BM_LocGetOr(benchmark::State &state, bool hit) {
    const LocaleFolder &f = folder();
    {
        // The inner scope restores the working directory once loading is done, so the lookups are
        // timed outside the folder.
        InFolder in;
        if (!in.ok() || loc_init("en") != 0) {
            state.SkipWithError("locale folder unavailable");
            return;
        }
    }
    const std::vector<std::string> &keys = hit ? f.hit_keys : f.miss_keys;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(loc_get_or(keys[i].c_str(), "Default"));
        // Wrapping by comparison keeps a division out of the timed loop.
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    // The library may call this function several times while it settles the iteration count, so
    // each call pairs its loc_init with a shutdown.
    loc_shutdown();
}
void BM_LocGetOr_Hit(benchmark::State &state) { BM_LocGetOr(state, true); }
void BM_LocGetOr_Miss(benchmark::State &state) { BM_LocGetOr(state, false); }

void BM_UnorderedMapFind(benchmark::State &state, bool hit) {
    const LocaleFolder &f = folder();
    const auto &map = reference_map();
    const std::vector<std::string> &keys = hit ? f.hit_keys : f.miss_keys;
    size_t i = 0;
    for (auto _ : state) {
        auto found = map.find(keys[i]);
        benchmark::DoNotOptimize(found);
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_UnorderedMapFind_Hit(benchmark::State &state) { BM_UnorderedMapFind(state, true); }
void BM_UnorderedMapFind_Miss(benchmark::State &state) { BM_UnorderedMapFind(state, false); }

void BM_LocLoadTable_2MB(benchmark::State &state) {
    // Held for the whole loop, because each iteration loads the file again.
    InFolder in;
    if (!in.ok()) {
        state.SkipWithError("locale folder unavailable");
        return;
    }
    for (auto _ : state) {
        HASH_TABLE *table = loc_load_table("bench", 0);
        if (!table) {
            state.SkipWithError("load failed");
            break;
        }
        // Freeing is timed as part of the load, just as cJSON_Delete is in the reference.
        destroy_ht(&table);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(folder().bench_text.size()));
}

void BM_CJsonParse_2MB(benchmark::State &state) {
    const std::string &text = folder().bench_text;
    for (auto _ : state) {
        cJSON *root = cJSON_ParseWithLength(text.data(), text.size());
        benchmark::DoNotOptimize(root);
        cJSON_Delete(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_LocGetOr_Hit);
BENCHMARK(BM_UnorderedMapFind_Hit);
BENCHMARK(BM_LocGetOr_Miss);
BENCHMARK(BM_UnorderedMapFind_Miss);
BENCHMARK(BM_LocLoadTable_2MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CJsonParse_2MB)->Unit(benchmark::kMillisecond);
