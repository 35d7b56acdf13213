/* Loading a directory of 256 weapon files against the bare minimum over the same files
   (readdir, fread, cJSON_Parse): what the frame adds is sorting, the size cap, the locale
   switch, the field reads, the duplicate test and the id index. */
#include <benchmark/benchmark.h>

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>

#include "weapon.h"

namespace {

constexpr int WEAPON_FILES = 256;

class WeaponDir {
public:
    WeaponDir() {
        char pattern[] = "/tmp/kestova-bench-weapons-XXXXXX";
        if (!mkdtemp(pattern)) abort();
        dir_ = pattern;
        static const char *types[] = {"sword", "bow", "staff", "axe", "dagger", "spear"};
        for (int i = 0; i < WEAPON_FILES; ++i) {
            char body[1024];
            snprintf(body, sizeof body,
                     "{\n  \"type\": \"weapon\",\n  \"id\": \"weapon-%03d\",\n  \"display_name\": \"Weapon %d\",\n"
                     "  \"weapon_type\": \"%s\",\n  \"base_price\": %d,\n  \"level_required\": %d,\n"
                     "  \"range\": %.1f,\n  \"tradeable\": true,\n"
                     "  \"stats\": {\"damage_min\": %d, \"damage_max\": %d, \"attack_speed_ms\": %d,"
                     " \"projectile_speed\": 9.5, \"spell_power_bonus\": 2},\n"
                     "  \"requirements\": {\"str\": %d, \"dex\": 4, \"con\": 0, \"int\": 1, \"wis\": 0, \"cha\": 0},\n"
                     "  \"sounds\": {\"attack\": \"sfx/swing_%d.ogg\", \"hit\": \"sfx/hit_%d.ogg\"}\n}\n",
                     i, i, types[i % 6], 10 + i, i % 40, 1.5 + (i % 5) * 0.5, i % 7, 8 + i % 9, 600 + i, i % 12, i % 3,
                     i % 4);
            FILE *f = fopen((dir_ + "/weapon_" + std::to_string(i) + ".json").c_str(), "wb");
            if (!f) abort();
            fputs(body, f);
            fclose(f);
        }
    }
    ~WeaponDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string &path() const { return dir_; }

private:
    std::string dir_;
};

WeaponDir &weapon_dir() {
    static WeaponDir d;
    return d;
}

void BM_WeaponDefsLoad(benchmark::State &state) {
    const std::string &dir = weapon_dir().path();
    for (auto _ : state)
        if (weapon_defs_load(dir.c_str()) != WEAPON_FILES) state.SkipWithError("wrong count");
    weapon_defs_clear();
    state.SetItemsProcessed(state.iterations() * WEAPON_FILES);
}
BENCHMARK(BM_WeaponDefsLoad)->Unit(benchmark::kMicrosecond);

void BM_BareReaddirFreadCjsonParse(benchmark::State &state) {
    const std::string &dir = weapon_dir().path();
    char buf[65537];
    for (auto _ : state) {
        int parsed = 0;
        DIR *d = opendir(dir.c_str());
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string path = dir + "/" + e->d_name;
            FILE *f = fopen(path.c_str(), "rb");
            if (!f) continue;
            const size_t n = fread(buf, 1, sizeof buf - 1, f);
            fclose(f);
            buf[n] = '\0';
            cJSON *doc = cJSON_Parse(buf);
            parsed += doc != nullptr;
            cJSON_Delete(doc);
        }
        closedir(d);
        if (parsed != WEAPON_FILES) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(state.iterations() * WEAPON_FILES);
}
BENCHMARK(BM_BareReaddirFreadCjsonParse)->Unit(benchmark::kMicrosecond);

}  // namespace
