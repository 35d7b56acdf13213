/*
 * Tests the asset manifest from digest to disk: hashing, path rules, building the list with and
 * without its cache file, the network form, and reading and saving files below a root. Expected
 * values come from outside the tested code where possible: find, sha256sum, stat and small Python
 * scripts. The Manifest fixture gives each test a fresh working directory, because the cache is
 * found relative to it. To see the order of disk commits, the program defines its own fsync and
 * renameat, which record into one shared trace while a ScopedDiskTrace is alive and then call the
 * C library's.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "asset_manifest.h"
#include "k_cwd_test_util.h"
#include "k_test_support.h"

namespace fs = std::filesystem;

/* What the saves commit to the disk, in order: the test program's own fsync and renameat run
   before the C library's and note the file each one concerns (by its inode), while a trace is on.
   A hook may act just before a rename, as someone linking the new file at that instant. */
namespace {
struct DiskEvent {
    char kind;  /* 'f' fsync, 'r' renameat */
    ino_t ino;  /* the file synced, or the file renamed */
};
// Shared by the two replaced calls and the tests. The lock guards the events; the flag is atomic
// so that the calls can test it without taking the lock.
struct DiskTrace {
    std::mutex lock;
    std::atomic<bool> on{false};
    std::vector<DiskEvent> events;
    std::function<void(int dirfd, const char *from)> before_rename;
};
DiskTrace &trace() {
    // Built at first use, so that a call to fsync made while other static objects are still being
    // built finds it ready.
    static DiskTrace t;
    return t;
}
void note(char kind, ino_t ino) {
    std::lock_guard<std::mutex> hold(trace().lock);
    trace().events.push_back({kind, ino});
}
}  // namespace

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    // RTLD_NEXT asks for the next definition after this program's own, which is the C library's; a
    // plain call to fsync here would call itself. The lookup is done once.
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st;
    if (trace().on && fstat(fd, &st) == 0) note('f', st.st_ino);
    return real(fd);
}

extern "C" int renameat(int olddirfd, const char *from, int newdirfd, const char *to) {
    using Renameat = int (*)(int, const char *, int, const char *);
    static const Renameat real = reinterpret_cast<Renameat>(dlsym(RTLD_NEXT, "renameat"));
    struct stat st;
    // The inode has to be read before the rename, since afterwards the old name is gone. A link is
    // noted as itself, as a rename moves the link and not its target.
    if (trace().on && fstatat(olddirfd, from, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        note('r', st.st_ino);
        // note() has released the lock by now, so the hook may itself make calls that are traced.
        // The file still has its old name, which the hook receives with the directory it is
        // relative to.
        if (trace().before_rename) trace().before_rename(olddirfd, from);
    }
    return real(olddirfd, from, newdirfd, to);
}

namespace {

/* Traces the disk commits for a scope. */
struct ScopedDiskTrace {
    // Clears the events of an earlier scope and sets the hook before turning the trace on. There
    // is one trace for the whole program, so scopes must not overlap.
    explicit ScopedDiskTrace(std::function<void(int, const char *)> before_rename = nullptr) {
        std::lock_guard<std::mutex> hold(trace().lock);
        trace().events.clear();
        trace().before_rename = std::move(before_rename);
        trace().on = true;
    }
    ~ScopedDiskTrace() {
        // Turned off first, so that calls starting from here on neither record nor reach for the
        // hook while it is being removed.
        trace().on = false;
        std::lock_guard<std::mutex> hold(trace().lock);
        trace().before_rename = nullptr;
    }
    std::vector<DiskEvent> events() const {
        // Hands out a copy made under the lock, which stays usable after the scope has ended.
        std::lock_guard<std::mutex> hold(trace().lock);
        return trace().events;
    }
};

/* The cache file lives below the working directory, so every test runs in a fresh one. */
class Manifest : public ::testing::Test {
protected:
    void SetUp() override {
        // Entered here and not in a constructor, so that a failure can stop the test through
        // ASSERT_TRUE.
        cwd_.emplace(tmp_.path());
        ASSERT_TRUE(cwd_->ok());
    }
    // Resets cwd_ while tmp_ still exists; the temporary folder must not be removed while it is
    // the working directory.
    void TearDown() override { cwd_.reset(); }

    /* Writes a file below the temporary folder, making its directories. */
    std::string put(const std::string &rel, const std::string &content) {
        const fs::path p = fs::path(tmp_.path()) / rel;
        fs::create_directories(p.parent_path());
        ktest::write_file(p.string(), content);
        return p.string();
    }
    std::string at(const std::string &rel) const { return tmp_.path() + "/" + rel; }

    ktest::TempDir tmp_;
    std::optional<ktest::ScopedCwd> cwd_;
};

void set_mtime(const std::string &path, time_t when) {
    // Sets access and modification time alike, to whole seconds. The ASSERT below ends only this
    // helper, not the test that called it.
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/* Every file of a tree a minute in the past, so that the cache trusts their times. */
void age_tree(const std::string &root, time_t when) {
    // is_regular_file follows links, so links are ruled out separately; otherwise the time would
    // be set on the link itself.
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) set_mtime(e.path().string(), when);
}

std::string random_bytes(size_t n, unsigned seed) {
    // The same seed gives the same bytes, so a failing size or content can be repeated.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s) c = static_cast<char>(rng() & 0xff);
    return s;
}

using Row = std::tuple<std::string, std::string, uint32_t>; /* path, digest, size */

// The manifest as a set, for comparisons that ignore the list's order. A path listed twice with
// equal data would vanish here, which is why nb_items is compared beside it.
std::set<Row> rows_of(LIST *m) {
    std::set<Row> out;
    list_foreach(node, m) {
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        out.emplace(e->relative_path, e->sha256, e->size);
    }
    return out;
}

std::vector<std::string> paths_of(LIST *m) {
    std::vector<std::string> out;
    list_foreach(node, m) out.push_back(static_cast<const AssetEntry *>(node->ptr)->relative_path);
    return out;
}

// Points into the list, so the result is valid only until the list is freed; null when the path is
// not listed. Several tests dereference it directly, for entries that must be there.
const AssetEntry *entry_named(LIST *m, const std::string &path) {
    list_foreach(node, m) {
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        if (path == e->relative_path) return e;
    }
    return nullptr;
}

std::string sha256sum_of(const std::string &path) {
    std::string out;
    EXPECT_EQ(ktest::run_command("sha256sum '" + path + "'", &out), 0);
    // The digest fills the first 64 characters. sha256sum puts a backslash before it when the name
    // holds a backslash or a newline, so this helper suits only names without them.
    return out.substr(0, 64);
}

/* The reference listing: find, sha256sum and stat per path, chunk files removed by the rule
   written out as a regular expression. */
std::set<Row> reference_rows(const std::string &root) {
    std::string sums, sizes;
    // -type f leaves links out, as the manifest must. The names are passed with NUL separators so
    // that spaces survive, and -r keeps xargs from running its command when the tree is empty.
    EXPECT_EQ(ktest::run_command("cd '" + root + "' && find . -type f -print0 | xargs -0 -r sha256sum", &sums), 0);
    EXPECT_EQ(ktest::run_command("cd '" + root + "' && find . -type f -print0 | xargs -0 -r stat -c '%s %n'", &sizes), 0);
    std::map<std::string, uint32_t> size_of;
    std::istringstream sz(sizes);
    for (std::string line; std::getline(sz, line);) {
        const size_t sp = line.find(' ');
        // Skips the space and the "./" that find prints: for "5 ./a.txt" the space is at 1 and the
        // path starts at 4.
        size_of[line.substr(sp + 3)] = static_cast<uint32_t>(std::stoul(line.substr(0, sp)));
    }
    static const std::regex chunk(R"(^maps/[^/]+/[0-9]+_[0-9]+\.json$)");
    std::set<Row> out;
    std::istringstream in(sums);
    for (std::string line; std::getline(in, line);) {
        const std::string path = line.substr(64 + 2 + 2); /* "<digest>  ./<path>" */
        if (std::regex_match(path, chunk)) continue;
        out.emplace(path, line.substr(0, 64), size_of.at(path));
    }
    return out;
}

// Copies bytes that may include NULs; written holds the length, and the extra byte leaves room
// after the data. The caller releases it with free_kstr.
K_STR *kstr_of(const std::string &bytes) {
    K_STR *s = new_kstr(bytes.size() + 1);
    if (!bytes.empty()) memcpy(s->data, bytes.data(), bytes.size());
    s->written = bytes.size();
    return s;
}

/* ----------------------------------------------------------------------------------------- */

TEST_F(Manifest, Sha256_MatchesFips180Examples) {
    struct Case {
        std::string content;
        const char *digest;
    };
    // The 56-byte text leaves no room for the length in its first 64-byte block, so the padding
    // spills into a second one. The million letters run through many blocks.
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases) {
        const std::string path = put("vector.bin", c.content);
        char out[65];
        ASSERT_EQ(manifest_compute_sha256(path.c_str(), out, sizeof out), 1);
        EXPECT_STREQ(out, c.digest) << c.content.size() << " bytes";
    }
}

TEST_F(Manifest, Sha256_MatchesSha256sumAroundBlockEdges) {
    // 8192 is a whole number of SHA-256's 64-byte blocks, so the sizes around it end one byte
    // before, on and after a block edge; the last size ends in a partial block after a long run.
    for (size_t n : {size_t(0), size_t(1), size_t(8191), size_t(8192), size_t(8193), size_t(1048576 + 3)}) {
        const std::string path = put("f" + std::to_string(n), random_bytes(n, static_cast<unsigned>(n)));
        char out[65];
        ASSERT_EQ(manifest_compute_sha256(path.c_str(), out, sizeof out), 1);
        EXPECT_EQ(std::string(out), sha256sum_of(path)) << n;
    }
}

TEST_F(Manifest, Sha256_FailsWithoutDigestWhenNotReadableToTheEnd) {
    const std::string file = put("ok.txt", "x");
    char out[65];
    // Z is no hex digit, so a buffer left alone can be told from one that was written to. The mark
    // must survive the failures below.
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(manifest_compute_sha256(file.c_str(), out, 64), 0); /* no room for the NUL */
    EXPECT_EQ(out[0], 'Z');

    ktest::LogCapture log(7);
    EXPECT_EQ(manifest_compute_sha256(at("missing").c_str(), out, sizeof out), 0);
    EXPECT_TRUE(log.contains("manifest_compute_sha256: cannot open " + at("missing")));

    /* A directory opens but cannot be read; a FIFO must not block the caller. */
    fs::create_directories(at("dir"));
    EXPECT_EQ(manifest_compute_sha256(at("dir").c_str(), out, sizeof out), 0);
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    EXPECT_EQ(manifest_compute_sha256(at("fifo").c_str(), out, sizeof out), 0);
    EXPECT_EQ(out[0], 'Z');
}

TEST(ManifestRules, ChunkFileRule) {
    struct Case {
        const char *path;
        int chunk;
    };
    // The rule is maps, exactly one folder, then digits, an underscore, digits and ".json" to the
    // very end. A minus sign, a lacking number, a further folder or a capital extension makes it
    // an ordinary asset.
    const Case cases[] = {
        {"maps/world/3_4.json", 1},      {"maps/world/12_345.json", 1}, {"maps/world/map.json", 0},
        {"maps/3_4.json", 0},            {"maps/world/3_4.json.bak", 0}, {"maps/world/-1_2.json", 0},
        {"maps/a/b/3_4.json", 0},        {"other/world/3_4.json", 0},   {"maps/world/3_.json", 0},
        {"maps/world/_4.json", 0},       {"maps/world/3_4.JSON", 0},    {"maps/world/3x4.json", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(manifest_is_chunk_file(c.path), c.chunk) << c.path;
}

TEST(ManifestRules, PathSafety) {
    struct Case {
        std::string path;
        int safe;
    };
    // Dots are refused only as a whole component: "a..b/c" passes and "a/../b" does not. Empty
    // components, a leading or trailing slash, backslashes, drive letters and control bytes are
    // refused too. The longest path allowed is 511 bytes.
    const Case cases[] = {
        {"a.png", 1},          {"dir/sub/a.png", 1},  {".hidden/x", 1},     {"a..b/c", 1},
        {"", 0},               {"/etc/passwd", 0},    {"../x", 0},          {"a/../b", 0},
        {"a/./b", 0},          {"./a", 0},            {"a//b", 0},          {"a/", 0},
        {"a\\b", 0},           {"C:/x", 0},           {"a\tb", 0},          {"a\nb", 0},
        {"a\x7f", 0},          {std::string(511, 'x'), 1}, {std::string(512, 'x'), 0}, {"..", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(manifest_path_is_safe(c.path.c_str()), c.safe) << c.path;
    EXPECT_EQ(manifest_path_is_safe(nullptr), 0);
}

/* What the cache keeps for itself, against names that only look like it. */
TEST(ManifestRules, NamesTheCacheKeepsForItself) {
    struct Case {
        const char *path;
        int reserved;
    };
    // The state and cache names, with their temporary and set-aside forms, are reserved only at
    // the top of the tree: "sub/.asset_state" is an ordinary path. A ".dl-" to ".part" name is
    // reserved in any component, even as a folder. After ".bad" only nothing, or a dot and digits,
    // counts.
    const Case cases[] = {
        {".asset_state", 1},        {".asset_state.tmp", 1},      {"manifest_cache.txt", 1},
        {"manifest_cache.txt.tmp", 1}, {".dl-12-3.part", 1},      {"tiles/.dl-12-3.part", 1},
        {"a/.dl-x.part/b.png", 1},  {"sub/.asset_state", 0},      {".asset_state2", 0},
        {".asset_stat", 0},         {"tiles/manifest_cache.txt", 0}, {"tiles/x.part", 0},
        {".dl-", 0},                {".dl-.par", 0},              {"a.png", 0},
        {".asset_state.tmp-12-3-ab", 1}, {"manifest_cache.txt.tmp-1-2-3", 1}, {"sub/.asset_state.tmp-1-2-3", 0},
        {".asset_state.tm", 0},
        /* The copies of an unreadable state or cache kept aside. */
        {".asset_state.bad", 1},    {".asset_state.bad.1", 1},    {".asset_state.bad.9", 1},
        {".asset_state.bad.12", 1}, {"manifest_cache.txt.bad", 1}, {"manifest_cache.txt.bad.3", 1},
        {".asset_state.bad.", 0},   {".asset_state.bad.x", 0},    {".asset_state.bad.1a", 0},
        {".asset_state.badge", 0},  {"sub/.asset_state.bad", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(manifest_path_is_reserved(c.path), c.reserved) << c.path;
    EXPECT_EQ(manifest_path_is_reserved(nullptr), 0);
}

/* ----------------------------------------------------------------------------------------- */

TEST_F(Manifest, Build_MatchesFindSha256sumAndStat) {
    put("assets/a.txt", "hello");
    put("assets/empty.bin", "");
    put("assets/sub/deep/b.bin", random_bytes(8193, 7));
    put("assets/with space.txt", "spaced");
    put("assets/maps/world/map.json", "{}");
    put("assets/maps/world/3_4.json", "{\"chunk\":1}");
    put("assets/maps/world/3_4.json.bak", "bak");
    put("assets/maps/world/-1_2.json", "neg");
    put("assets/maps/3_4.json", "top");
    put("outside.txt", "not an asset");
    // Neither link may show up in the manifest: the first leads to a file outside the assets, the
    // second back up to assets, where following it would loop.
    fs::create_symlink("../outside.txt", at("assets/link.txt"));
    fs::create_symlink("..", at("assets/sub/up"));

    ktest::LogCapture log(6);
    LIST *m = manifest_build("assets/");
    ASSERT_NE(m, nullptr);
    const std::set<Row> want = reference_rows(at("assets"));
    EXPECT_EQ(rows_of(m), want);
    // Catches an entry listed twice, which the sets above would hide.
    EXPECT_EQ(m->nb_items, want.size());
    // The only chunk file in the tree. The names close to it, with a minus sign, another ending or
    // no world folder, stay in.
    EXPECT_EQ(entry_named(m, "maps/world/3_4.json"), nullptr);
    EXPECT_NE(entry_named(m, "maps/world/-1_2.json"), nullptr);
    EXPECT_TRUE(log.contains("manifest_build: no cache — full scan of assets/"));
    EXPECT_TRUE(log.contains("manifest_build: " + std::to_string(want.size()) + " assets indexed (full scan)"));

    /* The cache names the same set, one "%s\t%lld\t%u\t%s\n" line each. */
    std::istringstream cache(ktest::read_file(at("cache/manifest_cache.txt")));
    // The time may be negative, since -1 marks a time that must not be trusted.
    static const std::regex line_re(R"(^([^\t]+)\t(-?[0-9]+)\t([0-9]+)\t([0-9a-f]{64})$)");
    std::set<Row> cached;
    for (std::string line; std::getline(cache, line);) {
        std::smatch mt;
        ASSERT_TRUE(std::regex_match(line, mt, line_re)) << line;
        cached.emplace(mt[1], mt[4], static_cast<uint32_t>(std::stoul(mt[3])));
    }
    EXPECT_EQ(cached, want);
    manifest_free(&m);
    EXPECT_EQ(m, nullptr);
}

TEST_F(Manifest, Rebuild_SeesAddedFilesAndReusesOnlyMatchingDigests) {
    put("assets/keep.txt", "keep");
    put("assets/change.txt", "aaaa");
    put("assets/gone.txt", "gone");
    // An hour back is well before the scan starts, so the cache keeps these times and can use them
    // on the next build.
    const time_t past = time(nullptr) - 3600;
    age_tree(at("assets"), past);
    LIST *m = manifest_build("assets");
    ASSERT_NE(m, nullptr);
    manifest_free(&m);

    /* A forged digest for keep.txt, whose time and size still match, proves the reuse. */
    std::string cache = ktest::read_file(at("cache/manifest_cache.txt"));
    const std::string real_keep = sha256sum_of(at("assets/keep.txt"));
    // Well-formed lower-case hex, so the cache accepts the line, yet not the file's real digest.
    // If it comes back from the build, the file was not hashed again.
    const std::string forged(64, 'e');
    ASSERT_NE(cache.find(real_keep), std::string::npos);
    cache.replace(cache.find(real_keep), 64, forged);
    ktest::write_file(at("cache/manifest_cache.txt"), cache);

    put("assets/change.txt", "bbbb"); /* same size, other time */
    // Differs from the cached time, which forces a new hash, but still lies in the past. That lets
    // the third build trust it and find all three assets up to date.
    set_mtime(at("assets/change.txt"), past + 10);
    fs::remove(at("assets/gone.txt"));
    put("assets/new/added.txt", "added");
    set_mtime(at("assets/new/added.txt"), past);

    ktest::LogCapture log(6);
    m = manifest_build("assets");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(entry_named(m, "keep.txt")->sha256, forged);
    EXPECT_EQ(entry_named(m, "change.txt")->sha256, sha256sum_of(at("assets/change.txt")));
    EXPECT_EQ(entry_named(m, "gone.txt"), nullptr);
    ASSERT_NE(entry_named(m, "new/added.txt"), nullptr);
    EXPECT_EQ(m->nb_items, 3u);
    // keep.txt is the valid one, change.txt and the added file are rehashed, and gone.txt is
    // stale.
    EXPECT_TRUE(log.contains("manifest_build: cache fast path — 1 valid, 2 rehashed, 1 stale")) << log.text();
    manifest_free(&m);

    log.clear();
    m = manifest_build("assets");
    EXPECT_TRUE(log.contains("manifest_build: cache fast path — 3 assets, all up to date")) << log.text();
    manifest_free(&m);
}

TEST_F(Manifest, Rebuild_DoesNotTrustTimesOfFilesWrittenDuringTheScanSecond) {
    /* A time at or after the scan's start stands for a file written within the scan's second. */
    put("assets/fresh.txt", "fresh");
    // An hour ahead is after the scan's start however long the test takes.
    set_mtime(at("assets/fresh.txt"), time(nullptr) + 3600);
    LIST *m = manifest_build("assets");
    manifest_free(&m);
    const std::string cache = ktest::read_file(at("cache/manifest_cache.txt"));
    // "fresh.txt" is 9 characters, so the first tab is at index 9 and the search from 10 finds the
    // second. The text up to there is the path and its time, which must be -1.
    EXPECT_EQ(cache.substr(0, cache.find('\t', 10) + 1), "fresh.txt\t-1\t");

    /* Rewritten with other bytes of the same size and time: a cache keyed on whole seconds
       alone would keep the old digest. */
    struct stat st;
    ASSERT_EQ(stat(at("assets/fresh.txt").c_str(), &st), 0);
    put("assets/fresh.txt", "FRESH");
    // Puts back the very time the file had, to the nanosecond. Size and time then tell nothing,
    // and only the -1 in the cache makes the next build hash the file again.
    struct timespec ts[2] = {st.st_mtim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, at("assets/fresh.txt").c_str(), ts, 0), 0);
    m = manifest_build("assets");
    EXPECT_EQ(entry_named(m, "fresh.txt")->sha256, sha256sum_of(at("assets/fresh.txt")));
    manifest_free(&m);
}

TEST_F(Manifest, Build_SkipsNamesThatWouldBreakTheCacheLine) {
    // The cache puts tabs between fields and a newline after each entry, so a name holding either
    // would be read back as different fields or lines.
    put("assets/ok.txt", "ok");
    put("assets/tab\tname.txt", "t");
    put("assets/line\nfeed.txt", "n");
    ktest::LogCapture log(4);
    LIST *m = manifest_build("assets");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(paths_of(m), std::vector<std::string>{"ok.txt"});
    /* The log writes the control bytes of a name as escapes: the line stays one line. */
    EXPECT_TRUE(log.contains("manifest_build: skipped 'tab\\x09name.txt': name unfit for the manifest")) << log.text();
    EXPECT_TRUE(log.contains("manifest_build: skipped 'line\\x0afeed.txt'")) << log.text();
    EXPECT_EQ(ktest::read_file(at("cache/manifest_cache.txt")).find("name"), std::string::npos);
    manifest_free(&m);
}

TEST_F(Manifest, Build_FailsOnMissingDirectoryAndKeepsGoingWithoutCache) {
    {
        ktest::LogCapture log(3);
        EXPECT_EQ(manifest_build("no-such-dir"), nullptr);
        EXPECT_TRUE(log.contains("manifest_build: nftw failed for no-such-dir"));
        EXPECT_EQ(manifest_build(nullptr), nullptr);
    }

    /* "cache" taken by a file: the manifest is still returned, with a warning. */
    put("assets/a.txt", "a");
    put("cache", "not a directory");
    ktest::LogCapture warn(4);
    LIST *m = manifest_build("assets");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->nb_items, 1u);
    EXPECT_TRUE(warn.contains("manifest_cache: cannot write cache/manifest_cache.txt"));
    manifest_free(&m);
}

TEST_F(Manifest, BuildFromCache_CountsValidRehashedAndStale) {
    // Null means there is no cache to start from. A cache whose lines all turn out stale gives an
    // empty list instead, as at the end of this test.
    EXPECT_EQ(manifest_build_from_cache("assets"), nullptr); /* no cache file */

    put("assets/same.txt", "same");
    put("assets/grown.txt", "grown");
    const time_t past = time(nullptr) - 3600;
    age_tree(at("assets"), past);
    const std::string same = sha256sum_of(at("assets/same.txt"));
    char line[4096];
    std::string cache;
    snprintf(line, sizeof line, "same.txt\t%lld\t4\t%s\n", (long long)past, same.c_str());
    cache += line;
    // The time is right but the size says 2 where the file has 5 bytes, so the size alone must
    // cause the new hash. The digest is that of same.txt and would be wrong if it were reused.
    snprintf(line, sizeof line, "grown.txt\t%lld\t2\t%s\n", (long long)past, same.c_str());
    cache += line;
    snprintf(line, sizeof line, "deleted.txt\t%lld\t2\t%s\n", (long long)past, same.c_str());
    cache += line;
    // These last lines, with too few fields, a bad digest and a path leading out, are passed over
    // without being counted: the log accounts for three lines of the six.
    cache += "short\tline\n";
    cache += "bad.txt\t1\t1\tABCDEF\n";
    cache += "../escape.txt\t1\t1\t" + same + "\n";
    put("cache/manifest_cache.txt", cache);

    ktest::LogCapture log(6);
    LIST *m = manifest_build_from_cache("assets");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(paths_of(m), (std::vector<std::string>{"same.txt", "grown.txt"}));
    EXPECT_EQ(entry_named(m, "grown.txt")->sha256, sha256sum_of(at("assets/grown.txt")));
    EXPECT_EQ(entry_named(m, "grown.txt")->size, 5u);
    EXPECT_TRUE(log.contains("manifest_build: cache fast path — 1 valid, 1 rehashed, 1 stale")) << log.text();
    manifest_free(&m);

    /* The same cache read for another directory: every line is stale there. */
    fs::create_directories(at("other"));
    m = manifest_build_from_cache("other");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->nb_items, 0u);
    // Still three lines: reading the cache for assets did not rewrite the file, or the line of
    // deleted.txt would be gone by now.
    EXPECT_TRUE(log.contains("0 valid, 0 rehashed, 3 stale"));
    manifest_free(&m);
}

TEST_F(Manifest, CacheSave_WritesOnlyEntriesWhoseFilesExist) {
    put("assets/x.txt", "x");
    LIST *m = manifest_build("assets");
    ASSERT_NE(m, nullptr);
    // Removed between the build and the save. The save looks at each file again and writes no line
    // for one that has gone, so the cache ends up empty.
    fs::remove(at("assets/x.txt"));
    ktest::LogCapture log(7);
    manifest_cache_save(m, "assets");
    EXPECT_EQ(ktest::read_file(at("cache/manifest_cache.txt")), "");
    EXPECT_TRUE(log.contains("manifest_cache: saved 1 entries to cache/manifest_cache.txt"));
    manifest_free(&m);
    manifest_free(&m); /* already NULL: nothing */
    manifest_free(nullptr);
}

/* ----------------------------------------------------------------------------------------- */

/* Decodes the byte form into one line per value: "i <int>", "d <double>", "s <hex bytes>". */
const char *kPyDecoder = R"PY(
import struct, sys
b = open(sys.argv[1], 'rb').read()
nint, nflt, nstr = struct.unpack_from('>III', b, 0)
off = 12
for _ in range(nint):
    print('i', struct.unpack_from('>i', b, off)[0]); off += 4
for _ in range(nflt):
    print('d', struct.unpack_from('>d', b, off)[0]); off += 8
for _ in range(nstr):
    length, written = struct.unpack_from('>II', b, off); off += 8
    assert 0 < length and written < length
    print('s', b[off:off + written].hex()); off += written
assert off == len(b), (off, len(b))
)PY";

std::string to_hex(const std::string &s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    // Taken as unsigned char, since a plain char above 127 could be negative and index before the
    // table.
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

TEST_F(Manifest, Netmsg_DecodedByPythonStruct) {
    put("assets/a.png", "png bytes");
    put("assets/dir/é.ogg", random_bytes(300, 3));
    LIST *m = manifest_build("assets");
    ASSERT_NE(m, nullptr);
    K_STR *bytes = manifest_to_netmsg(m);
    ASSERT_NE(bytes, nullptr);
    // Decoding in Python checks the layout independently. A mistake made alike in the C writer and
    // reader would still pass the round trip at the end.
    put("msg.bin", std::string(bytes->data, bytes->written));
    put("decode.py", kPyDecoder);
    std::string out;
    ASSERT_EQ(ktest::run_command("python3 '" + at("decode.py") + "' '" + at("msg.bin") + "'", &out), 0);

    // The integers come first: 16 for the message type, the number of entries, then each size. The
    // strings follow as path and digest in turn, so the list is walked twice, in the same order.
    std::string want = "i 16\ni " + std::to_string(m->nb_items) + "\n";
    list_foreach(node, m) want += "i " + std::to_string(static_cast<AssetEntry *>(node->ptr)->size) + "\n";
    list_foreach(node, m) {
        const AssetEntry *e = static_cast<AssetEntry *>(node->ptr);
        want += "s " + to_hex(e->relative_path) + "\ns " + to_hex(e->sha256) + "\n";
    }
    EXPECT_EQ(out, want);

    LIST *back = manifest_from_netmsg(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(paths_of(back), paths_of(m));
    EXPECT_EQ(rows_of(back), rows_of(m));
    manifest_free(&back);
    free_kstr(bytes);
    manifest_free(&m);
}

TEST_F(Manifest, Netmsg_EmptyManifestIsTwoIntsAndNoStrings) {
    LIST *m = new_generic_list(0);
    K_STR *bytes = manifest_to_netmsg(m);
    ASSERT_NE(bytes, nullptr);
    // Five big-endian words: 2 integers, 0 floats, 0 strings, then the values 16 and 0. The length
    // 20 is given explicitly because the text is full of NULs.
    const std::string want("\0\0\0\2\0\0\0\0\0\0\0\0\0\0\0\x10\0\0\0\0", 20);
    EXPECT_EQ(std::string(bytes->data, bytes->written), want);
    LIST *back = manifest_from_netmsg(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->nb_items, 0u);
    manifest_free(&back);
    free_kstr(bytes);
    manifest_free(&m);
}

/* Builds hostile byte forms: each case name, then its ints and strings (hex), one per line. */
const char *kPyEncoder = R"PY(
import struct, sys
def form(ints, strs):
    b = struct.pack('>III', len(ints), 0, len(strs))
    for i in ints: b += struct.pack('>i', i)
    for s in strs: b += struct.pack('>II', len(s) + 1, len(s)) + s
    return b
good = b'0123456789abcdef' * 4
cases = {
  'huge_count': ([16, 0x7fffffff, 5, 6], [b'a.png', good, b'b.png', good]),
  'missing_size': ([16, 2, 5], [b'a.png', good, b'b.png', good]),
  'short_digest': ([16, 2, 5, 6], [b'a.png', good[:63], b'b.png', good]),
  'upper_digest': ([16, 2, 5, 6], [b'a.png', good.upper(), b'b.png', good]),
  'parent_path': ([16, 4, 5, 6, 7, 8], [b'../x', good, b'/etc/passwd', good, b'a\x00b', good, b'b.png', good]),
  'negative_size': ([16, 2, -5, 6], [b'a.png', good, b'b.png', good]),
  'reserved_names': ([16, 5, 1, 2, 3, 4, 5], [b'.asset_state', good, b'manifest_cache.txt.tmp', good,
                                               b'tiles/.dl-9-1.part', good, b'sub/.asset_state', good, b'b.png', good]),
  'wrong_type': ([17, 1, 5], [b'a.png', good]),
  'no_count': ([16], []),
}
for name, (ints, strs) in cases.items():
    open(sys.argv[1] + '/' + name + '.bin', 'wb').write(form(ints, strs))
)PY";

TEST_F(Manifest, Netmsg_HostilePayloadsFromPythonEncoder) {
    put("encode.py", kPyEncoder);
    fs::create_directories(at("payloads"));
    ASSERT_EQ(ktest::run_command("python3 '" + at("encode.py") + "' '" + at("payloads") + "'"), 0);
    struct Case {
        const char *name;
        bool null_result;
        std::vector<std::string> paths;
        const char *logged;
    };
    // A wrong type or a lacking count rejects the whole message; any other fault costs only the
    // entry it is in, and the rest are kept. With an announced count beyond the data, the entries
    // present are returned: "missing_size" has two paths but one size, so only a.png is complete.
    const Case cases[] = {
        {"huge_count", false, {"a.png", "b.png"}, "manifest_from_netmsg: message holds 2 of 2147483647 announced entries"},
        {"missing_size", false, {"a.png"}, "message holds 1 of 2 announced entries"},
        {"short_digest", false, {"b.png"}, "dropped entry 'a.png': digest is not 64 lower-case hex digits"},
        {"upper_digest", false, {"b.png"}, "dropped entry 'a.png': digest is not 64 lower-case hex digits"},
        {"parent_path", false, {"b.png"}, "dropped entry '../x': unsafe path"},
        {"negative_size", false, {"b.png"}, "dropped entry 'a.png': negative size -5"},
        {"reserved_names", false, {"sub/.asset_state", "b.png"},
         "dropped entry '.asset_state': a name the cache keeps for itself"},
        {"wrong_type", true, {}, "manifest_from_netmsg: unexpected type 17"},
        {"no_count", true, {}, "manifest_from_netmsg: no entry count"},
    };
    for (const Case &c : cases) {
        K_STR *msg = kstr_of(ktest::read_file(at(std::string("payloads/") + c.name + ".bin")));
        ktest::LogCapture log(7);
        const auto start = std::chrono::steady_clock::now();
        LIST *m = manifest_from_netmsg(msg);
        // A loop over the 2147483647 announced entries, or memory set aside for them, would show
        // here as time.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        if (c.null_result) {
            EXPECT_EQ(m, nullptr) << c.name;
        } else {
            ASSERT_NE(m, nullptr) << c.name;
            EXPECT_EQ(paths_of(m), c.paths) << c.name;
        }
        EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.text();
        manifest_free(&m);
        free_kstr(msg);
    }
    // Five bytes are fewer than the 12 of the three leading counts.
    K_STR *garbage = kstr_of("short");
    EXPECT_EQ(manifest_from_netmsg(garbage), nullptr);
    free_kstr(garbage);
}

TEST(ManifestLists, FilterPrefixCopiesEachEntryOnce) {
    LIST *m = new_generic_list(0);
    for (const char *p : {"maps/w/map.json", "ui/a.png", "ui/b.png", "sound/x.ogg"}) {
        AssetEntry *e = static_cast<AssetEntry *>(calloc(1, sizeof(AssetEntry)));
        snprintf(e->relative_path, sizeof e->relative_path, "%s", p);
        // Fills the 64 digits only; calloc has already left the terminator after them.
        memset(e->sha256, 'a', 64);
        e->size = 1;
        // Each entry is pushed with its own release function, so that freeing the list frees the
        // entries too.
        list_push(m, e, manifest_entry_free);
    }
    struct Case {
        std::vector<const char *> prefixes;
        std::vector<std::string> want;
    };
    // The result keeps the manifest's order, not that of the prefixes: "sound/" before "maps/"
    // still lists the map first. Overlapping prefixes do not list an entry twice, an empty prefix
    // takes everything, and no prefix takes nothing.
    const Case cases[] = {
        {{"ui/"}, {"ui/a.png", "ui/b.png"}},
        {{"ui/", "ui/a"}, {"ui/a.png", "ui/b.png"}},
        {{"sound/", "maps/"}, {"maps/w/map.json", "sound/x.ogg"}},
        {{""}, {"maps/w/map.json", "ui/a.png", "ui/b.png", "sound/x.ogg"}},
        {{"ui/a.png.more"}, {}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        // data() of an empty vector may be null, so a real array is passed along with the count of
        // 0.
        const char *none[1] = {nullptr};
        const char **prefixes = c.prefixes.empty() ? none : const_cast<const char **>(c.prefixes.data());
        LIST *f = manifest_filter_prefix(m, prefixes, static_cast<int>(c.prefixes.size()));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(paths_of(f), c.want);
        // The filtered entries are copies at other addresses, which is what allows each list to be
        // freed on its own.
        list_foreach(node, f) EXPECT_NE(node->ptr, entry_named(m, static_cast<AssetEntry *>(node->ptr)->relative_path));
        manifest_free(&f);
    }
    manifest_free(&m);
}

/* ----------------------------------------------------------------------------------------- */

TEST_F(Manifest, ReadFile_ServesRegularFilesBelowTheRootOnly) {
    // The length is given because the content has a NUL in the middle; a reader that treated it as
    // text would return one byte.
    const std::string binary("a\0b\xff", 4);
    put("assets/dir/data.bin", binary);
    put("assets/empty", "");
    put("secret.txt", "secret");
    fs::create_symlink("../secret.txt", at("assets/link.txt"));
    fs::create_symlink("..", at("assets/up"));
    ASSERT_EQ(mkfifo(at("assets/fifo").c_str(), 0600), 0);

    K_STR *s = manifest_read_file("assets", "dir/data.bin");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->data, s->written), binary);
    // A terminator follows the data but is not counted in written.
    EXPECT_EQ(s->data[s->written], '\0');
    free_kstr(s);
    s = manifest_read_file("assets/", "empty");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->written, 0u);
    free_kstr(s);

    // Several of these lead to files that do exist: "dir//data.bin" and "./dir/data.bin" are
    // refused for their form alone, and "up/secret.txt" because a component is a link. Each
    // refusal has to leave a line in the log.
    for (const char *bad : {"../secret.txt", "/etc/passwd", "dir\\data.bin", "dir//data.bin", "./dir/data.bin", "",
                            "dir/../dir/data.bin", "link.txt", "up/secret.txt", "fifo", "dir", "missing"}) {
        ktest::LogCapture log(4);
        EXPECT_EQ(manifest_read_file("assets", bad), nullptr) << bad;
        EXPECT_FALSE(log.text().empty()) << bad;
    }
    EXPECT_EQ(manifest_read_file(nullptr, "x"), nullptr);
    EXPECT_EQ(manifest_read_file("assets", nullptr), nullptr);
}

TEST_F(Manifest, SaveFile_CreatesDirectoriesAndWritesEveryByte) {
    const std::string data = random_bytes(20000, 11);
    ASSERT_EQ(manifest_save_file("cache", "a/b/c.png", data.data(), data.size()), 1);
    EXPECT_TRUE(fs::is_directory(at("cache/a/b")));
    EXPECT_EQ(ktest::read_file(at("cache/a/b/c.png")), data);
    ASSERT_EQ(manifest_save_file("cache", "a/b/c.png", "short", 5), 1); /* replaced, not appended */
    EXPECT_EQ(ktest::read_file(at("cache/a/b/c.png")), "short");
    // The root itself is created when it does not exist, with its parents. Zero bytes from a valid
    // pointer make an empty file, not a failure.
    ASSERT_EQ(manifest_save_file(at("deep/new/cache").c_str(), "empty.txt", "", 0), 1);
    EXPECT_TRUE(fs::is_regular_file(at("deep/new/cache/empty.txt")));
    EXPECT_EQ(fs::file_size(at("deep/new/cache/empty.txt")), 0u);
}

TEST_F(Manifest, SaveFile_NeverWritesOutsideTheCacheDirectory) {
    put("outside/victim.txt", "untouched");
    fs::create_directories(at("cache"));
    fs::create_symlink("../outside", at("cache/linkdir"));
    fs::create_symlink("../outside/victim.txt", at("cache/linkfile"));
    put("cache/plainfile", "x");
    // The names cover paths that climb out, an absolute path, a folder that is a link, bad
    // characters and a plain file used as a folder. The victim is read once, after all of them.
    for (const char *bad : {"../outside/victim.txt", "/tmp/x", "linkdir/victim.txt", "a\\b", "a/./b",
                            "x/../../outside/victim.txt", "", "tab\there", "plainfile/below"}) {
        ktest::LogCapture log(4);
        EXPECT_EQ(manifest_save_file("cache", bad, "evil", 4), 0) << bad;
        EXPECT_FALSE(log.text().empty()) << bad;
    }
    /* A link at the file's own name is replaced as a link: the download takes its place. */
    EXPECT_EQ(manifest_save_file("cache", "linkfile", "mine", 4), 1);
    EXPECT_FALSE(fs::is_symlink(at("cache/linkfile")));
    EXPECT_EQ(ktest::read_file(at("cache/linkfile")), "mine");
    EXPECT_EQ(ktest::read_file(at("outside/victim.txt")), "untouched");
    ktest::LogCapture log(3);
    EXPECT_EQ(manifest_save_file("cache", "plainfile/below", "x", 1), 0);
    EXPECT_TRUE(log.contains("mkdirs: cannot create cache/plainfile: Not a directory")) << log.text();
    // Null data is refused even with a length of 0.
    EXPECT_EQ(manifest_save_file("cache", "x", nullptr, 0), 0);
}

TEST_F(Manifest, SaveFile_ShortWriteFailsAndLeavesNoPartialFile) {
    /* A file size limit makes write stop part way, as a full disk would. */
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // write fail with "File too large" instead.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit goes down; the hard one stays, so the old value can be set again without
    // privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string data(5000, 'q');
    ktest::LogCapture log(3);
    const int rc = manifest_save_file("cache", "big.bin", data.data(), data.size());
    // Limit and signal handler belong to the whole process, so both are restored before the
    // checks, which may themselves lead to output.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(log.contains("manifest_save_file: short write 1000/5000 (close ok) for cache/big.bin: File too large")) << log.text();
    EXPECT_FALSE(fs::exists(at("cache/big.bin")));
}

// Names in a folder come in no fixed order, hence the sort. Hidden names are included, so a
// temporary file left by a save would show.
std::vector<std::string> folder_names(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

/* A download is on the disk before it takes its name, and the name is on the disk after: a power
   cut never leaves an empty file under a name the cache state calls valid. */
TEST_F(Manifest, SaveFile_SyncsTheFileBeforeTheRenameAndItsDirectoryAfter) {
    const std::string data = random_bytes(5000, 3);
    // Saved once untraced, so that the folder exists and the traced save replaces a file; the
    // trace then holds the second save alone.
    ASSERT_EQ(manifest_save_file("cache", "a/b.png", "old", 3), 1);
    std::vector<DiskEvent> events;
    {
        ScopedDiskTrace traced;
        ASSERT_EQ(manifest_save_file("cache", "a/b.png", data.data(), data.size()), 1);
        events = traced.events();
    }
    struct stat file, dir;
    // Looked up after the save: a rename keeps the inode, so the final file's number also
    // identifies the temporary file that was synced.
    ASSERT_EQ(stat(at("cache/a/b.png").c_str(), &file), 0);
    ASSERT_EQ(stat(at("cache/a").c_str(), &dir), 0);
    // Index of the first event of this kind for this inode, or -1 when there is none.
    const auto first = [&](char kind, ino_t ino) {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == kind && events[i].ino == ino) return static_cast<long>(i);
        return -1L;
    };
    const long synced = first('f', file.st_ino), renamed = first('r', file.st_ino);
    ASSERT_GE(synced, 0) << "the new file was never synced";
    ASSERT_GE(renamed, 0);
    EXPECT_LT(synced, renamed) << "synced before it took its name";
    long dir_synced = -1;
    // Searched only from after the rename. A directory sync made earlier would not put the new
    // name on the disk and must not count.
    for (size_t i = static_cast<size_t>(renamed) + 1; i < events.size() && dir_synced < 0; ++i)
        if (events[i].kind == 'f' && events[i].ino == dir.st_ino) dir_synced = static_cast<long>(i);
    EXPECT_GE(dir_synced, 0) << "the directory was not synced after the rename";
    EXPECT_EQ(ktest::read_file(at("cache/a/b.png")), data);
}

/* Someone who links the new file elsewhere in the very instant of its rename would share the
   cached bytes from then on: the save fails and the name holds nothing of it. */
TEST_F(Manifest, SaveFile_ANewFileLinkedAtItsRenameLosesTheName) {
    fs::create_directories(at("outside"));
    const std::string stolen = at("outside/stolen");
    {
        // Runs just before the rename and gives the new file a second name outside the cache. The
        // save has to notice the extra link and fail, which it logs as "Too many links".
        ScopedDiskTrace traced([&](int dirfd, const char *from) { linkat(dirfd, from, AT_FDCWD, stolen.c_str(), 0); });
        ktest::LogCapture log(3);
        EXPECT_EQ(manifest_save_file("cache", "tiles/grass.png", "grass", 5), 0);
        EXPECT_TRUE(log.contains("manifest_save_file: cannot create cache/tiles/grass.png: Too many links")) << log.text();
    }
    struct stat st;
    EXPECT_NE(lstat(at("cache/tiles/grass.png").c_str(), &st), 0);
    ASSERT_EQ(stat(stolen.c_str(), &st), 0);
    // The bytes live on under the outside name only: the cached name was removed again, and no
    // temporary name is left.
    EXPECT_EQ(st.st_nlink, 1u) << "only the link made outside is left";
    EXPECT_EQ(folder_names(at("cache/tiles")), std::vector<std::string>{}) << "nothing of the save beside the name";
}

/* A copy is checked against the manifest's size before a byte is read, and a stop asked before
   every block ends a long hash. */
TEST_F(Manifest, FileMatches_ComparesTheSizeUnreadAndStopsBetweenBlocks) {
    // Twenty full blocks and 17 bytes, so the file takes 21 reads and the last one is short.
    const std::string data = random_bytes(20 * MANIFEST_READ_BLOCK + 17, 5);
    const std::string path = put("big.bin", data);
    char hex[ASSET_SHA256_SIZE];
    ASSERT_EQ(manifest_compute_sha256(path.c_str(), hex, sizeof hex), 1);
    // Static because the stop function is a plain function pointer: a lambda can become one only
    // if it captures nothing, so its counters cannot be ordinary locals.
    static int asked, stop_at;
    const MANIFEST_STOP_FN stop = [] { return ++asked >= stop_at ? 1 : 0; };
    struct Case {
        const char *what;
        uint32_t size;
        const char *digest;
        int stop_at; /* 0: never */
        int want;
        int asked_min, asked_max;
    };
    const int blocks = static_cast<int>(data.size() / MANIFEST_READ_BLOCK) + 1;
    const std::string wrong(64, '0');
    // A wrong size must end the call before the stop function is asked even once. A full hash asks
    // before each of the 21 blocks, and perhaps once more before the read that finds the end.
    // Stopped at the third question, the result is 0 although size and digest are right.
    const Case cases[] = {
        {"size and digest", static_cast<uint32_t>(data.size()), hex, 0, 1, blocks, blocks + 1},
        {"another digest", static_cast<uint32_t>(data.size()), wrong.c_str(), 0, 0, blocks, blocks + 1},
        {"one byte short", static_cast<uint32_t>(data.size() - 1), hex, 0, 0, 0, 0},
        {"one byte over", static_cast<uint32_t>(data.size() + 1), hex, 0, 0, 0, 0},
        {"stopped at the third block", static_cast<uint32_t>(data.size()), hex, 3, 0, 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        asked = 0;
        // A count the test never reaches, so 0 in the table means the function does not stop.
        stop_at = c.stop_at ? c.stop_at : INT32_MAX;
        EXPECT_EQ(manifest_file_matches(path.c_str(), c.digest, c.size, stop), c.want);
        EXPECT_GE(asked, c.asked_min);
        EXPECT_LE(asked, c.asked_max);
    }
    EXPECT_EQ(manifest_file_matches(path.c_str(), hex, static_cast<uint32_t>(data.size()), nullptr), 1);
    EXPECT_EQ(manifest_file_matches(at("missing").c_str(), hex, 0, nullptr), 0);
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    // A FIFO reports a size of 0, the size asked for here, so the size check cannot turn it away;
    // the call must still refuse it without blocking.
    EXPECT_EQ(manifest_file_matches(at("fifo").c_str(), hex, 0, nullptr), 0) << "never waits for a writer";
}

}  // namespace
