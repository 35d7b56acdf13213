/*
 * Checks how a relative asset name is turned into a path: the download cache is tried first, when
 * one is set, and then the package in "assets". Every fixture test runs in a temporary working
 * folder with a small cache and package, and nearly all call asset_resolve_init first to choose
 * the cache. Counters, the miss hook and the set of paths already reported belong to the process
 * and outlive a test. The tests therefore mostly compare counter differences and use missing names
 * that no other test uses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "asset_resolve.h"
#include "asset_resolver.h"
#include "k_cwd_test_util.h"
#include "k_test_support.h"

namespace {

// Global because the hook is a plain function pointer. The hook also raises an int through its
// user pointer when one is given, which lets a test count calls apart from the recorded paths.
std::vector<std::string> g_hooked;
void record_hook(const char *path, void *user) {
    g_hooked.push_back(path);
    if (user) ++*static_cast<int *>(user);
}

// Returns a snapshot by value, so one taken before a call can be compared with one taken after it.
AssetResolveCounters counters() {
    AssetResolveCounters c{};
    asset_resolve_get_counters(&c);
    return c;
}

/* A working directory with a download cache and a package:
   cache/both.png, assets/both.png, assets/pkg.png, assets/dir/, cache/cdir/. */
class Resolve : public ::testing::Test {
protected:
    // Relative paths work here because the cwd_ member has already changed the working folder by
    // the time SetUp runs. The recorded paths are cleared and the hook installed last, so each
    // test starts with an empty list.
    void SetUp() override {
        ASSERT_TRUE(cwd_.ok());
        mkdir("cache", 0755);
        mkdir("assets", 0755);
        mkdir("assets/dir", 0755);
        mkdir("cache/cdir", 0755);
        ktest::write_file("cache/both.png", "cached");
        ktest::write_file("assets/both.png", "packaged");
        ktest::write_file("assets/pkg.png", "packaged");
        g_hooked.clear();
        asset_resolve_set_miss_hook(record_hook, nullptr);
    }
    // Hook and listed check stay installed in the process, so both are taken out again to keep
    // them from acting in later tests.
    void TearDown() override {
        asset_resolve_set_miss_hook(nullptr, nullptr);
        asset_resolve_set_listed_check(nullptr, nullptr);
    }
    // The order of these two members matters: cwd_ is built from the path of dir_, and members are
    // destroyed in reverse, so the temporary folder outlives the change of working folder.
    ktest::TempDir dir_;
    ktest::ScopedCwd cwd_{dir_.path()};
};

using ResolveFn = char *(*)(const char *, char *, size_t);

// The three long fields are the expected growth of the counters. hook_calls stands apart from
// missing because a refused name such as "../secret" counts as a miss without reaching the hook.
struct Case {
    const char *what;
    bool cache_on;
    ResolveFn fn;
    const char *path;
    const char *want;        /* the result, nullptr for NULL */
    const char *buffer;      /* what the buffer holds afterwards */
    long cache, package, missing;
    size_t hook_calls;
};

// The fallback functions differ from the plain ones only when nothing is found: "gone/3.png" comes
// back as "assets/gone/3.png", yet still counts as a miss and reaches the hook. A refused name
// gives NULL and an empty buffer even from them.
TEST_F(Resolve, TableOfPlacesNamesAndCacheModes) {
    /* Missing paths carry a row number: the hook sees a path once per process. */
    const Case cases[] = {
        {"in cache and package, cache on", true, asset_resolve_file, "both.png", "cache/both.png", "cache/both.png", 1, 0, 0, 0},
        {"in cache and package, cache off", false, asset_resolve_file, "both.png", "assets/both.png", "assets/both.png", 0, 1, 0, 0},
        {"package only, cache on", true, asset_resolve_file, "pkg.png", "assets/pkg.png", "assets/pkg.png", 0, 1, 0, 0},
        {"package only, cache off", false, asset_resolve_file, "pkg.png", "assets/pkg.png", "assets/pkg.png", 0, 1, 0, 0},
        {"nowhere, cache on", true, asset_resolve_file, "gone/1.png", nullptr, "assets/gone/1.png", 0, 0, 1, 1},
        {"nowhere, cache off", false, asset_resolve_file, "gone/2.png", nullptr, "assets/gone/2.png", 0, 0, 1, 1},
        {"nowhere, fallback", true, asset_resolve_file_fallback, "gone/3.png", "assets/gone/3.png", "assets/gone/3.png", 0, 0, 1, 1},
        {"a directory is no file", true, asset_resolve_file, "dir", nullptr, "assets/dir", 0, 0, 1, 1},
        {"a directory as a directory", true, asset_resolve_dir, "dir", "assets/dir", "assets/dir", 0, 1, 0, 0},
        {"a directory as any object", false, asset_resolve_any, "dir", "assets/dir", "assets/dir", 0, 1, 0, 0},
        {"cache directory, cache on", true, asset_resolve_dir_fallback, "cdir", "cache/cdir", "cache/cdir", 1, 0, 0, 0},
        {"cache directory, cache off", false, asset_resolve_dir_fallback, "cdir", "assets/cdir", "assets/cdir", 0, 0, 1, 1},
        {"a file is no directory", true, asset_resolve_dir, "pkg.png", nullptr, "assets/pkg.png", 0, 0, 1, 1},
        {"dot-dot", true, asset_resolve_file, "../secret", nullptr, "", 0, 0, 1, 0},
        {"dot-dot inside", true, asset_resolve_any, "a/../../secret", nullptr, "", 0, 0, 1, 0},
        {"absolute", true, asset_resolve_file_fallback, "/etc/passwd", nullptr, "", 0, 0, 1, 0},
        {"backslash", false, asset_resolve_dir_fallback, "a\\b", nullptr, "", 0, 0, 1, 0},
        {"drive prefix", true, asset_resolve_any, "C:x", nullptr, "", 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Naming the package folder as the cache turns the cache off, so "both.png" then resolves
        // to the package copy.
        asset_resolve_init(c.cache_on ? "cache" : "assets");
        g_hooked.clear();
        const AssetResolveCounters before = counters();
        char buf[256];
        // Filled with a visible pattern so that a call which leaves the buffer alone cannot pass
        // the comparison below. The last byte is zeroed to keep that comparison inside the buffer.
        memset(buf, 'x', sizeof buf);
        buf[sizeof buf - 1] = '\0';
        const char *got = c.fn(c.path, buf, sizeof buf);
        const AssetResolveCounters after = counters();
        if (c.want) {
            ASSERT_NE(got, nullptr);
            // The result must be the caller's own buffer and not storage kept by the resolver.
            EXPECT_EQ(got, buf);
            EXPECT_STREQ(got, c.want);
        } else {
            EXPECT_EQ(got, nullptr);
        }
        // Checked on failure too: after an ordinary miss the buffer still holds the package path
        // that was tried last, though the function returned NULL.
        EXPECT_STREQ(buf, c.buffer);
        EXPECT_EQ(after.resolves - before.resolves, 1);
        EXPECT_EQ(after.from_cache - before.from_cache, c.cache);
        EXPECT_EQ(after.from_package - before.from_package, c.package);
        EXPECT_EQ(after.missing - before.missing, c.missing);
        // Stops the test on a mismatch, since the first recorded path is read next.
        ASSERT_EQ(g_hooked.size(), c.hook_calls);
        if (c.hook_calls) {
            // The hook gets the name as it was asked for, without the "cache/" or "assets/" in
            // front.
            EXPECT_EQ(g_hooked[0], c.path);
        }
    }
}

// Unusable arguments are treated differently from refused names: nothing is counted, not even a
// resolve, and the buffer keeps its old text.
TEST_F(Resolve, InvalidArgumentsCountNothing) {
    asset_resolve_init("cache");
    const AssetResolveCounters before = counters();
    char buf[64] = "keep";
    EXPECT_EQ(asset_resolve_file(nullptr, buf, sizeof buf), nullptr);
    EXPECT_EQ(asset_resolve_file("", buf, sizeof buf), nullptr);
    EXPECT_EQ(asset_resolve_file("pkg.png", nullptr, 64), nullptr);
    EXPECT_EQ(asset_resolve_file_fallback("pkg.png", buf, 0), nullptr);
    EXPECT_STREQ(buf, "keep");
    const AssetResolveCounters after = counters();
    EXPECT_EQ(after.resolves, before.resolves);
    EXPECT_EQ(after.missing, before.missing);
    EXPECT_TRUE(g_hooked.empty());
}

TEST_F(Resolve, SameMissingPathTwiceCallsTheHookOnceAndCountsTwice) {
    asset_resolve_init("cache");
    int calls = 0;
    asset_resolve_set_miss_hook(record_hook, &calls);
    const long before = asset_resolve_miss_count();
    char buf[128];
    EXPECT_EQ(asset_resolve_file("twice/a.png", buf, sizeof buf), nullptr);
    // Asks through a different function on purpose: the paths already reported are shared between
    // the resolve functions, so this second miss is counted but not reported.
    EXPECT_EQ(asset_resolve_any("twice/a.png", buf, sizeof buf), nullptr);
    EXPECT_EQ(asset_resolve_miss_count() - before, 2);
    EXPECT_EQ(calls, 1);
    /* A new hook does not see it again either: the set covers the process. */
    asset_resolve_set_miss_hook(record_hook, &calls);
    EXPECT_EQ(asset_resolve_file("twice/a.png", buf, sizeof buf), nullptr);
    EXPECT_EQ(calls, 1);
}

// A miss with no hook installed does not mark the path as reported. Otherwise a hook installed
// late would never hear of it.
TEST_F(Resolve, WithoutHookAMissIsOnlyCounted) {
    asset_resolve_init("cache");
    asset_resolve_set_miss_hook(nullptr, nullptr);
    char buf[128];
    EXPECT_EQ(asset_resolve_file("nohook/a.png", buf, sizeof buf), nullptr);
    EXPECT_TRUE(g_hooked.empty());
    /* Installed later, the hook gets the path on its next miss. */
    asset_resolve_set_miss_hook(record_hook, nullptr);
    EXPECT_EQ(asset_resolve_file("nohook/a.png", buf, sizeof buf), nullptr);
    EXPECT_EQ(g_hooked, std::vector<std::string>{"nohook/a.png"});
}

TEST_F(Resolve, CandidateThatDoesNotFitIsNeverTried) {
    asset_resolve_init("cache");
    /* "cache/pkg.png" fits 14 bytes and does not exist; "assets/pkg.png" needs 15. */
    char small[14];
    EXPECT_EQ(asset_resolve_file_fallback("pkg.png", small, sizeof small), nullptr);
    // The cache candidate did fit and was tried, yet the buffer ends up empty, so no half-finished
    // lookup is left for the caller to use.
    EXPECT_STREQ(small, "");
    char exact[15];
    // The 14 characters and their terminator fill this buffer exactly, which shows that the size
    // check does not ask for a byte too many.
    EXPECT_STREQ(asset_resolve_file("pkg.png", exact, sizeof exact), "assets/pkg.png");
    /* "cache/both.png" needs 15 bytes: with 14 the package copy, which does not fit either, is
       not taken for it, and nothing cut to "cache/both.pn" is ever tested. */
    EXPECT_EQ(asset_resolve_file("both.png", small, sizeof small), nullptr);
}

// asset_resolve_init also installs itself behind the shared asset_path functions, so code that
// uses those sees the cache as well. The loader passed below returns 3 only for "cache/cdir", so
// that result proves which folder it was given.
TEST_F(Resolve, SharedResolverGoesThroughTheCacheAfterInit) {
    asset_resolve_init("cache");
    EXPECT_EQ(asset_path_has_resolver(), 1);
    char buf[128];
    EXPECT_STREQ(asset_path_resolve("both.png", buf, sizeof buf), "cache/both.png");
    EXPECT_STREQ(asset_path_resolve("pkg.png", buf, sizeof buf), "assets/pkg.png");
    /* The shared loader falls back to the package when the resolver finds nothing. */
    EXPECT_EQ(asset_load_dir("cdir", [](const char *path) { return strcmp(path, "cache/cdir") == 0 ? 3 : 0; }), 3);
}

TEST_F(Resolve, ExistsLooksForRegularFilesOnly) {
    asset_resolve_init("cache");
    const AssetResolveCounters before = counters();
    EXPECT_EQ(asset_resolve_exists("both.png"), 1);
    EXPECT_EQ(asset_resolve_exists("pkg.png"), 1);
    EXPECT_EQ(asset_resolve_exists("dir"), 0);
    EXPECT_EQ(asset_resolve_exists("nothing.png"), 0);
    // Joined to the cache folder, this name would lead to a file that exists, so the 0 comes from
    // refusing the dot-dot and not from a missing file.
    EXPECT_EQ(asset_resolve_exists("../assets/pkg.png"), 0);
    EXPECT_EQ(asset_resolve_exists(nullptr), 0);
    const AssetResolveCounters after = counters();
    // A mere question leaves the resolve count and the hook alone, so callers may probe for
    // optional files without reporting them as missing.
    EXPECT_EQ(after.resolves, before.resolves);
    EXPECT_TRUE(g_hooked.empty());
}

TEST_F(Resolve, ListedCheckAnswersWhenInstalled) {
    // With no check installed, every name counts as listed.
    EXPECT_EQ(asset_resolve_is_listed("a.png"), 1);
    asset_resolve_set_listed_check([](const char *path, void *) { return strcmp(path, "listed.png") == 0 ? 1 : 0; },
                                   nullptr);
    EXPECT_EQ(asset_resolve_is_listed("listed.png"), 1);
    EXPECT_EQ(asset_resolve_is_listed("other.png"), 0);
    // The installed check would answer 0 for an empty name and cannot take a null one, so the 1
    // shows that both are answered before it is called.
    EXPECT_EQ(asset_resolve_is_listed(""), 1);
    EXPECT_EQ(asset_resolve_is_listed(nullptr), 1);
}

TEST_F(Resolve, GenerationChangesOnEveryBump) {
    // Compared with a starting value because the number carries on from whatever ran earlier in
    // the process.
    const int g = asset_resolve_generation();
    asset_resolve_bump_generation();
    asset_resolve_bump_generation();
    EXPECT_EQ(asset_resolve_generation(), g + 2);
}

// The package folder itself and a null pointer both mean that there is no cache, and the log then
// names it "(none)".
TEST_F(Resolve, InitLogsTheCacheOrNone) {
    ktest::LogCapture log(6);
    asset_resolve_init("cache");
    asset_resolve_init("assets");
    asset_resolve_init(nullptr);
    EXPECT_TRUE(log.contains("asset_resolve: cache='cache' package='assets'"));
    EXPECT_TRUE(log.contains("asset_resolve: cache='(none)' package='assets'"));
}

TEST_F(Resolve, ReportNamesRememberedMissesAndTheRest) {
    asset_resolve_init("cache");
    char buf[128];
    // Ten different missing names, so the list of remembered misses is full even when this test
    // runs alone, as long as its limit is no more than ten.
    for (int i = 0; i < 10; i++) {
        const std::string p = "report/" + std::to_string(i) + ".png";
        asset_resolve_file(p.c_str(), buf, sizeof buf);
    }
    // Read after the misses and before the report. The report gives totals for the whole process,
    // so the expected text is built from absolute counts and not from differences.
    const AssetResolveCounters c = counters();
    ktest::LogCapture log(6);
    asset_resolve_report();
    const std::string totals = "asset_resolve: " + std::to_string(c.resolves) + " resolve(s) — " +
                               std::to_string(c.from_cache) + " from cache, " + std::to_string(c.from_package) +
                               " from package, " + std::to_string(c.missing) + " missing";
    EXPECT_TRUE(log.contains(totals)) << log.text();
    int named = 0;
    for (const std::string &line : log.lines())
        if (line.find("asset_resolve: missing '") != std::string::npos) named++;
    // The report names misses only up to the limit and sums up the rest: were the limit 8, ten
    // misses would give eight named lines and "2 more missing".
    EXPECT_EQ(named, ASSET_RESOLVE_REMEMBERED_MAX);
    EXPECT_TRUE(log.contains("asset_resolve: ... and " + std::to_string(c.missing - ASSET_RESOLVE_REMEMBERED_MAX) +
                             " more missing"));
}

}  // namespace
