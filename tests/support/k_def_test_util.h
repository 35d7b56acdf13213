/* For tests of the definition loaders: a definition folder in a fresh temporary folder, files
   written into it by relative name, and a table of one-file cases checked field by field. */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "k_test_support.h"

namespace ktest {

class DefDir {
public:
    explicit DefDir(const std::string &name) : dir_(tmp_.file(name)) {}
    const std::string &path() const { return dir_; }
    const TempDir &tmp() const { return tmp_; }
    /* Writes dir/rel, making the folders on the way. */
    void put(const std::string &rel, const std::string &content) const {
        const std::filesystem::path p = std::filesystem::path(dir_) / rel;
        std::filesystem::create_directories(p.parent_path());
        write_file(p.string(), content);
    }
    void clear() const {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    TempDir tmp_;
    std::string dir_;
};

/* How often needle occurs in text. */
inline int count_of(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

template <typename Def> struct FieldCase {
    std::string json;
    std::function<void(const Def &)> check;
};

/* Each case alone in file (a name relative to the folder), loaded, then checked. */
template <typename Def>
void expect_fields(const DefDir &dir, const std::string &file, int (*load)(const char *), const Def *(*get)(int),
                   const std::vector<FieldCase<Def>> &cases) {
    for (const FieldCase<Def> &c : cases) {
        dir.clear();
        dir.put(file, c.json);
        ASSERT_EQ(load(dir.path().c_str()), 1) << c.json;
        const Def *def = get(0);
        ASSERT_NE(def, nullptr);
        SCOPED_TRACE(c.json);
        c.check(*def);
    }
}

}  // namespace ktest
