/* For tests of the definition loaders: a definition folder in a fresh temporary folder, files
   written into it by relative name, and a table of one-file cases checked field by field; a
   fixture with a temporary asset folder of kind directories and an asset resolver pointed at it,
   for the loaders that resolve their own directory. */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "asset_resolver.h"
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

/* A temporary asset folder: kind directories below it, filled file by file. */
class DefDirTest : public ::testing::Test {
protected:
    void TearDown() override { asset_path_set_resolver(nullptr); }
    /* The folder of a kind ("npcs", "spells/fire" ...) below the temporary asset folder. */
    std::string dir(const std::string &kind) const { return tmp_.file(kind); }
    /* Writes one file, making its folders. */
    void put(const std::string &kind, const std::string &name, const std::string &content) {
        std::filesystem::create_directories(dir(kind));
        write_file(dir(kind) + "/" + name, content);
    }
    /* Asset names resolve below the temporary folder from now to the end of the test. */
    void resolve_into_tmp() {
        resolver_root() = tmp_.path();
        asset_path_set_resolver([](const char *name, char *out, size_t size) -> char * {
            const int n = snprintf(out, size, "%s/%s", resolver_root().c_str(), name);
            return n >= 0 && static_cast<size_t>(n) < size ? out : nullptr;
        });
    }
    TempDir tmp_;

private:
    static std::string &resolver_root() {
        static std::string root;
        return root;
    }
};

}  // namespace ktest
