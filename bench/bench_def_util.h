/* For the definition loader benchmarks: a generated folder of definition files, removed at the
   end, and the bare reference loop over the same files (readdir, fread, cJSON_Parse) that a
   loader is measured against. */
#pragma once

#include <cjson/cJSON.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace kbench {

class DefBenchDir {
public:
    /* body(i) is file i's text, name(i) its path relative to the folder. */
    DefBenchDir(const char *tag, int files, const std::function<std::string(int)> &name,
                const std::function<std::string(int)> &body) {
        std::string pattern = std::string("/tmp/kestova-bench-") + tag + "-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        dir_ = pattern;
        for (int i = 0; i < files; ++i) {
            const std::filesystem::path p = std::filesystem::path(dir_) / name(i);
            std::filesystem::create_directories(p.parent_path());
            FILE *f = fopen(p.c_str(), "wb");
            if (!f) abort();
            const std::string text = body(i);
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
    }
    ~DefBenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    DefBenchDir(const DefBenchDir &) = delete;
    DefBenchDir &operator=(const DefBenchDir &) = delete;
    const std::string &path() const { return dir_; }

private:
    std::string dir_;
};

/* The least a loader must do: list the folder, read each file, parse it. With subdirs, the
   folder's subdirectories are listed and their files parsed instead. Returns the files parsed. */
inline int bare_parse_json_files(const std::string &dir, bool subdirs = false) {
    static char buf[65537];
    int parsed = 0;
    DIR *d = opendir(dir.c_str());
    if (!d) return 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string path = dir + "/" + e->d_name;
        if (subdirs) {
            parsed += bare_parse_json_files(path);
            continue;
        }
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
    return parsed;
}

}  // namespace kbench
