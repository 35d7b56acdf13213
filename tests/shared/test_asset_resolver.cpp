/*
 * Checks how an asset name becomes a path under the package root "assets/" or under a cache, and
 * how folders are loaded and listed across both. The AssetResolver tests install recording_hook as
 * the resolver and hand counting_loader to asset_load_dir; these two note what they were asked in
 * g_hook and g_loader, which the tests compare with the expected calls. Both records and the
 * installed resolver outlive a single test, so the fixture clears them. The AssetView tests work
 * on real files in a temporary working folder instead, with "cache" laid over "assets" as an
 * overlay.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asset_resolver.h"
#include "def_table.h"
#include "k_log.h"
#include "k_cwd_test_util.h"
#include "k_test_support.h"

namespace {

/* Every hook call (name and the buffer size it was offered), in order, and what it answers:
   "cache/<name>", NULL, or a fixed text. */
struct HookRecord {
    // Grows in step with sizes: entry i of both vectors belongs to the same call.
    std::vector<std::string> names;
    std::vector<size_t> sizes;
    enum Mode { Cache, None, Fixed } mode = Cache;
    // Read in Fixed mode alone. The hook hands out a pointer into this string, so it must not
    // change while an answer is still in use.
    std::string fixed;
};
HookRecord g_hook;

// Records the call before answering, so a call answered with NULL is counted too. In Cache mode it
// returns out even when snprintf had to cut the text, which leaves it to the resolver to notice an
// answer that does not fit.
char *recording_hook(const char *name, char *out, size_t size) {
    g_hook.names.emplace_back(name);
    g_hook.sizes.push_back(size);
    switch (g_hook.mode) {
    case HookRecord::Cache: snprintf(out, size, "cache/%s", name); return out;
    // Writes a path and still answers NULL, so a test can tell whether the resolver clears text
    // left behind by a hook that declined.
    case HookRecord::None: snprintf(out, size, "assets/%s", name); return nullptr;
    // Ignores out and size and returns foreign memory; the const_cast only satisfies the hook's
    // signature.
    case HookRecord::Fixed: return const_cast<char *>(g_hook.fixed.c_str());
    }
    return nullptr;
}

/* Every loader call in order, and the count to give for each path (0 for any other). */
struct LoaderRecord {
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, int>> answers;
};
LoaderRecord g_loader;

// Notes the path first, then returns the count of the first answer whose text equals it. A path
// without an answer gives 0, which asset_load_dir treats like an empty folder.
int counting_loader(const char *dir_path) {
    g_loader.paths.emplace_back(dir_path);
    for (const auto &[path, count] : g_loader.answers)
        if (path == dir_path) return count;
    return 0;
}

class AssetResolver : public ::testing::Test {
protected:
    void SetUp() override {
        // The resolver is global state, so a hook left over from another test would change the
        // paths expected here. The fresh HookRecord also puts the mode back to Cache.
        asset_path_set_resolver(nullptr);
        g_hook = HookRecord{};
        g_loader = LoaderRecord{};
    }
    void TearDown() override { asset_path_set_resolver(nullptr); }
};

TEST_F(AssetResolver, WithoutHook_ResolvesUnderPackage) {
    char buf[64];
    EXPECT_EQ(asset_path_has_resolver(), 0);
    ASSERT_EQ(asset_path_resolve("npcs", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "assets/npcs");
    ASSERT_EQ(asset_path_resolve("musics/music_index.json", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "assets/musics/music_index.json");
}

TEST_F(AssetResolver, PathThatDoesNotFit_IsRefusedNotCut) {
    /* "assets/npcs" is 11 characters: 12 bytes hold it, 11 or 8 do not. */
    struct Case { size_t size; bool ok; };
    const Case cases[] = {{8, false}, {11, false}, {12, true}, {13, true}};
    for (const Case &c : cases) {
        ktest::LogCapture log(LOG_WARNING);
        char buf[32];
        // Fills the buffer without any terminator, so an empty string afterwards proves that the
        // refusal itself wrote to buf[0].
        memset(buf, 'x', sizeof buf);
        char *got = asset_path_resolve("npcs", buf, c.size);
        if (c.ok) {
            EXPECT_EQ(got, buf) << c.size;
            EXPECT_STREQ(buf, "assets/npcs");
            EXPECT_FALSE(log.contains("does not fit"));
        } else {
            EXPECT_EQ(got, nullptr) << c.size;
            EXPECT_STREQ(buf, "") << "a refused path must not leave a cut one behind";
            EXPECT_TRUE(log.contains("does not fit")) << log.text();
        }
    }
}

TEST_F(AssetResolver, HookAnswerThatDoesNotFit_IsRefused) {
    asset_path_set_resolver(recording_hook);
    char buf[32];
    /* "cache/abcd" is 10 characters. */
    EXPECT_EQ(asset_path_resolve("abcd", buf, 11), buf);
    EXPECT_STREQ(buf, "cache/abcd");
    // Starts capturing after the successful call, so the warning found below has to come from the
    // calls that follow.
    ktest::LogCapture log(LOG_WARNING);
    EXPECT_EQ(asset_path_resolve("abcd", buf, 10), nullptr);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(log.contains("does not fit"));

    /* A hook answering with its own text is copied into the caller's buffer, or refused. */
    g_hook.mode = HookRecord::Fixed;
    g_hook.fixed = "elsewhere/abcd";
    EXPECT_EQ(asset_path_resolve("abcd", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "elsewhere/abcd");
    // "elsewhere/abcd" has 14 characters and needs 15 bytes with its terminator, so a size of 14
    // is one short.
    EXPECT_EQ(asset_path_resolve("abcd", buf, 14), nullptr);
}

TEST_F(AssetResolver, BadArguments_GiveNullWithoutCallingTheHook) {
    asset_path_set_resolver(recording_hook);
    // Known text shows that a size of 0 writes nothing, not even the terminator that other
    // refusals leave behind.
    char buf[16] = "untouched";
    EXPECT_EQ(asset_path_resolve("npcs", nullptr, 16), nullptr);
    EXPECT_EQ(asset_path_resolve("npcs", buf, 0), nullptr);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(asset_path_resolve(nullptr, buf, sizeof buf), nullptr);
    EXPECT_TRUE(g_hook.names.empty());

    EXPECT_EQ(asset_load_dir(nullptr, counting_loader), 0);
    EXPECT_EQ(asset_load_dir("", counting_loader), 0);
    EXPECT_EQ(asset_load_dir("npcs", nullptr), 0);
    EXPECT_TRUE(g_hook.names.empty());
    EXPECT_TRUE(g_loader.paths.empty());
}

TEST_F(AssetResolver, UnsafeNames_AreRefusedWithAWarningEverywhere) {
    // A name is refused when it starts with a slash, holds a backslash, starts with one letter and
    // a colon, or has "." or ".." as a whole segment.
    const char *unsafe[] = {"/etc/passwd", "..", ".", "../assets/npcs", "npcs/..", "a/../b", "./npcs", "a/./b",
                            "npcs/.", "a\\b", "..\\x", "C:npcs", "c:/windows", "z:"};
    // Near misses that must pass: dots inside a longer segment ("a..b", "..."), empty segments
    // ("a//b", "npcs/"), a colon after two letters ("ab:c") or after a digit ("1:a").
    const char *safe[] = {"npcs", "clothes/man/tunic", "a..b", ".hidden", "...", "npcs/", "a//b", "ab:c", "1:a"};
    asset_path_set_resolver(recording_hook);
    for (const char *name : unsafe) {
        ktest::LogCapture log(LOG_WARNING);
        char buf[64] = "x";
        EXPECT_EQ(asset_path_is_safe(name), 0) << name;
        EXPECT_EQ(asset_path_resolve(name, buf, sizeof buf), nullptr) << name;
        EXPECT_STREQ(buf, "");
        EXPECT_EQ(asset_load_dir(name, counting_loader), 0) << name;
        // Three calls were made with this name but exactly two lines are expected, so at least one
        // of them has to stay silent.
        EXPECT_EQ(log.lines().size(), 2u) << name << ": " << log.text();
        EXPECT_TRUE(log.contains("unsafe")) << name;
    }
    EXPECT_TRUE(g_hook.names.empty()) << "the hook must never see an unsafe name";
    EXPECT_TRUE(g_loader.paths.empty());
    for (const char *name : safe) EXPECT_EQ(asset_path_is_safe(name), 1) << name;
    EXPECT_EQ(asset_path_is_safe(nullptr), 0);

    /* Without a hook the same names never reach a loader either. */
    asset_path_set_resolver(nullptr);
    for (const char *name : unsafe) EXPECT_EQ(asset_load_dir(name, counting_loader), 0) << name;
    EXPECT_TRUE(g_loader.paths.empty());
}

TEST_F(AssetResolver, HookAnswerIsReturnedAndItsNullPassedOn) {
    asset_path_set_resolver(recording_hook);
    EXPECT_EQ(asset_path_has_resolver(), 1);
    char buf[64];
    EXPECT_EQ(asset_path_resolve("npcs", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "cache/npcs");

    g_hook.mode = HookRecord::None;
    EXPECT_EQ(asset_path_resolve("npcs", buf, sizeof buf), nullptr);
    // The hook had written "assets/npcs" before answering NULL, so the empty string shows that its
    // leftover text is not passed on.
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(g_hook.names.size(), 2u);
    EXPECT_EQ(g_hook.names[1], "npcs");

    asset_path_set_resolver(nullptr);
    EXPECT_EQ(asset_path_has_resolver(), 0);
    EXPECT_EQ(asset_path_resolve("npcs", buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "assets/npcs");
    // Still two, as the resolve after the hook was removed must not reach it.
    EXPECT_EQ(g_hook.names.size(), 2u);
}

/* The call order and fallback of asset_load_dir, counted with the recording hook and loader. */
TEST_F(AssetResolver, LoadDir_CallOrderAndFallback) {
    // One run of asset_load_dir: hook selects whether the resolver is installed, answers feeds
    // counting_loader, and calls is the exact list of paths the loader must see, in order.
    struct Case {
        const char *what;
        bool hook;
        HookRecord::Mode mode;
        std::vector<std::pair<std::string, int>> answers;
        int want;
        std::vector<std::string> calls;
    };
    // The first count decides: above zero it is returned at once (3, although the package would
    // give 5), while 0 or a negative count leads to the package, whose result is returned even
    // when negative (-1, then -2 gives -2).
    const Case cases[] = {
        {"no hook: one call on the package", false, HookRecord::Cache, {{"assets/npcs", 0}}, 0, {"assets/npcs"}},
        {"no hook, items found", false, HookRecord::Cache, {{"assets/npcs", 4}}, 4, {"assets/npcs"}},
        {"cache has items: no fallback", true, HookRecord::Cache, {{"cache/npcs", 3}, {"assets/npcs", 5}}, 3,
         {"cache/npcs"}},
        {"cache empty: package fills in", true, HookRecord::Cache, {{"cache/npcs", 0}, {"assets/npcs", 5}}, 5,
         {"cache/npcs", "assets/npcs"}},
        {"both empty: exactly two calls", true, HookRecord::Cache, {}, 0, {"cache/npcs", "assets/npcs"}},
        {"cache fails: package result stands", true, HookRecord::Cache, {{"cache/npcs", -1}, {"assets/npcs", -2}}, -2,
         {"cache/npcs", "assets/npcs"}},
        {"hook answers NULL: package only", true, HookRecord::None, {{"assets/npcs", 7}}, 7, {"assets/npcs"}},
        {"hook answers NULL, package empty", true, HookRecord::None, {}, 0, {"assets/npcs"}},
        {"hook answers the package path: not repeated", true, HookRecord::Fixed, {}, 0, {"assets/npcs"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_hook = HookRecord{};
        g_hook.mode = c.mode;
        // Set for each case but read only in Fixed mode, where the hook's answer equals the
        // package path and a fallback would load the same folder twice.
        g_hook.fixed = "assets/npcs";
        g_loader = LoaderRecord{};
        g_loader.answers = c.answers;
        asset_path_set_resolver(c.hook ? recording_hook : nullptr);
        EXPECT_EQ(asset_load_dir("npcs", counting_loader), c.want);
        EXPECT_EQ(g_loader.paths, c.calls);
        if (c.hook) {
            // One load asks the hook once, even when the loader runs twice; the fallback path is
            // built without it.
            ASSERT_EQ(g_hook.names.size(), 1u);
            EXPECT_EQ(g_hook.names[0], "npcs");
            EXPECT_GE(g_hook.sizes[0], static_cast<size_t>(ASSET_DIR_PATH_MAX));
        } else {
            EXPECT_TRUE(g_hook.names.empty());
        }
    }
}

TEST_F(AssetResolver, LoadDir_SkipsPathsThatDoNotFit) {
    /* The hook's answer is too long, the package path fits: only the package is loaded. */
    asset_path_set_resolver(recording_hook);
    g_hook.mode = HookRecord::Fixed;
    // Six characters of prefix plus ASSET_DIR_PATH_MAX more overflow a buffer of that size.
    g_hook.fixed = "cache/" + std::string(ASSET_DIR_PATH_MAX, 'c');
    g_loader.answers = {{"assets/npcs", 2}};
    {
        ktest::LogCapture log(LOG_WARNING);
        EXPECT_EQ(asset_load_dir("npcs", counting_loader), 2);
        EXPECT_TRUE(log.contains("does not fit"));
    }
    EXPECT_EQ(g_loader.paths, std::vector<std::string>{"assets/npcs"});

    /* A name whose package path cannot be held ("assets/" is one byte longer than "cache/"):
       the cache copy is loaded without a fallback, and without a hook nothing is. */
    const std::string longname(ASSET_DIR_PATH_MAX - 7, 'd');
    g_loader = LoaderRecord{};
    g_hook.mode = HookRecord::Cache;
    // The fresh record has no answers, so the cache load yields 0 and would normally fall back,
    // but the package path cannot be built.
    EXPECT_EQ(asset_load_dir(longname.c_str(), counting_loader), 0);
    EXPECT_EQ(g_loader.paths, std::vector<std::string>{"cache/" + longname});
    g_loader = LoaderRecord{};
    asset_path_set_resolver(nullptr);
    EXPECT_EQ(asset_load_dir(longname.c_str(), counting_loader), 0);
    EXPECT_TRUE(g_loader.paths.empty());

    /* The longest name that fits is loaded. */
    const std::string fits(ASSET_DIR_PATH_MAX - 8, 'e');
    EXPECT_EQ(asset_load_dir(fits.c_str(), counting_loader), 0);
    ASSERT_EQ(g_loader.paths.size(), 1u);
    EXPECT_EQ(g_loader.paths[0], "assets/" + fits);
}

/* A working folder with a package and a cache that holds part of some of its folders. */
class AssetView : public ::testing::Test {
protected:
    // Declared before cwd, so it is destroyed after it and the folder outlives the object that
    // made it the working folder.
    ktest::TempDir dir;
    std::unique_ptr<ktest::ScopedCwd> cwd;
    void SetUp() override {
        for (const char *folder : {"assets/players/man", "assets/npcs", "cache/players/man", "cache/only_cached"})
            ASSERT_EQ(ktest::run_command("mkdir -p '" + dir.file(folder) + "'"), 0);
        for (const char *file : {"assets/players/man/walk_s.png", "assets/players/man/stop_s.png",
                                 "assets/npcs/elder.json", "cache/players/man/stop_s.png",
                                 "cache/players/man/new_n.png", "cache/only_cached/a.json"})
            ktest::write_file(dir.file(file), file);
        // The roots "assets" and "cache" are relative paths, so they reach the files made above
        // only once this is the working folder.
        cwd = std::make_unique<ktest::ScopedCwd>(dir.path());
        ASSERT_TRUE(cwd->ok());
        asset_path_set_overlay("cache");
    }
    // Also runs when an assertion in SetUp failed, in which case cwd may still be null; reset
    // accepts that.
    void TearDown() override {
        asset_path_set_overlay(nullptr);
        cwd.reset();
    }
};

TEST_F(AssetView, FileInAFolder_ComesFromTheCacheWhereItHoldsIt_ElseFromThePackage) {
    struct Case {
        const char *folder, *name, *want;
    };
    // Either root may be given as the folder, and the answer is the same for both. The root must
    // match as a whole segment, which is why "cachex/players" is left as given.
    const Case cases[] = {
        {"cache/players/man", "stop_s.png", "cache/players/man/stop_s.png"},   /* the server's newer copy */
        {"cache/players/man", "walk_s.png", "assets/players/man/walk_s.png"},  /* the rest of the folder */
        {"assets/players/man", "new_n.png", "cache/players/man/new_n.png"},    /* a folder resolved before the download */
        {"assets/players/man", "walk_s.png", "assets/players/man/walk_s.png"},
        {"cache/players/man", "none.png", "assets/players/man/none.png"},      /* in neither: the package's name */
        {"cache", "players", "cache/players"},                                 /* a folder at the root */
        {"assets", "npcs", "assets/npcs"},
        {"cache/npcs", "elder.json", "assets/npcs/elder.json"},               /* a folder the cache lacks */
        {"elsewhere/players", "stop_s.png", "elsewhere/players/stop_s.png"},   /* outside the view: as given */
        {"cachex/players", "stop_s.png", "cachex/players/stop_s.png"},
    };
    for (const Case &c : cases) {
        char out[256];
        ASSERT_TRUE(asset_path_in_folder(c.folder, c.name, out, sizeof out)) << c.folder << " " << c.name;
        EXPECT_STREQ(out, c.want) << c.folder << " " << c.name;
    }
    /* Without an overlay every folder is read as it stands. */
    asset_path_set_overlay(nullptr);
    char out[256];
    // The cache holds no walk_s.png, yet its path is returned, so without an overlay nothing is
    // looked up in the package.
    EXPECT_STREQ(asset_path_in_folder("cache/players/man", "walk_s.png", out, sizeof out), "cache/players/man/walk_s.png");
}

TEST_F(AssetView, PathThatDoesNotFit_IsNullNeverCut) {
    /* "cache/players/man/walk_s.png" fits 29 bytes, its package twin needs one byte more. */
    char out[29];
    EXPECT_EQ(asset_path_in_folder("cache/players/man", "walk_s.png", out, sizeof out), nullptr);
    EXPECT_STREQ(out, "");
    char room[30];
    EXPECT_STREQ(asset_path_in_folder("cache/players/man", "walk_s.png", room, sizeof room), "assets/players/man/walk_s.png");
    // "assets/players/man" has 18 characters and needs 19 bytes.
    char twin[16];
    EXPECT_EQ(asset_path_folder_twin("cache/players/man", twin, sizeof twin), nullptr);
}

TEST_F(AssetView, FolderListing_HoldsTheNamesOfBothRootsOnce) {
    struct Case {
        const char *folder;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"cache/players/man", {"new_n.png", "stop_s.png", "walk_s.png"}},
        {"assets/players/man", {"new_n.png", "stop_s.png", "walk_s.png"}},
        {"cache/npcs", {"elder.json"}},            /* the cache lacks the folder */
        {"assets/only_cached", {"a.json"}},        /* the package lacks it */
    };
    for (const Case &c : cases) {
        // Starts at a value no listing can have, so a count that was never written fails the check
        // below.
        int count = -1;
        char **names = def_list_dir_sorted(c.folder, &count);
        ASSERT_NE(names, nullptr) << c.folder;
        std::vector<std::string> got;
        // The list ends with a null pointer. The names are copied out because the list is freed
        // before they are compared.
        for (char **p = names; *p; ++p) got.emplace_back(*p);
        def_free_dir_list(&names);
        // Compares order as well as content: stop_s.png lies in both roots but must appear once,
        // and the merged names must be sorted.
        EXPECT_EQ(got, c.want) << c.folder;
        EXPECT_EQ(count, static_cast<int>(c.want.size())) << c.folder;
    }
    // A folder in neither root gives NULL rather than an empty list, and the count pointer may be
    // null.
    EXPECT_EQ(def_list_dir_sorted("cache/nowhere", nullptr), nullptr);
}

}  // namespace
