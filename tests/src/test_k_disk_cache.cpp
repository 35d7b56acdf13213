/*
 * Runs a file-backed cache against real temporary folders: opening, naming, storing, reading,
 * removing, and clearing by size or age. Each entry is one file named by the key's hash plus an
 * optional suffix, so the tests also plant, list and count files in the folder behind the cache's
 * back. The small wrappers turn the C calls into strings and bools, with a miss shown as a marker
 * text. Child processes serve where a process-wide limit or true concurrency is needed. Pruning
 * and expiry are compared with a separate Python script, whose expected listing must be fetched
 * before the cache deletes anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "k_disk_cache.h"
#include "k_test_support.h"

namespace {

// The close call takes the address of a pointer so that it can null it. Here it nulls only this
// parameter, which is enough because unique_ptr drops its own copy and does not call a deleter for
// a null pointer.
struct CacheDeleter {
    void operator()(K_DISK_CACHE *cache) const { k_disk_cache_close(&cache); }
};
using Cache = std::unique_ptr<K_DISK_CACHE, CacheDeleter>;

// Sorted, because readdir gives no fixed order. A folder that cannot be opened gives an empty
// list, just like an empty folder, so callers that check for a count above zero also notice a
// folder that has gone.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d) return names;
    while (const dirent *de = readdir(d)) {
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0) names.push_back(de->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string path_of(const K_DISK_CACHE *cache, const std::string &key, const char *suffix = nullptr) {
    char out[K_DISK_CACHE_PATH_MAX];
    // EXPECT rather than ASSERT, since ASSERT returns without a value and compiles only in void
    // functions. The key goes in with its length, so it may hold zero bytes.
    EXPECT_EQ(k_disk_cache_path(cache, key.data(), key.size(), suffix, out, sizeof out), TRUE);
    return out;
}

/* The entry's content, or "<miss>". */
std::string get(const K_DISK_CACHE *cache, const std::string &key, const char *suffix = nullptr,
                size_t max_size = SIZE_MAX) {
    void *data = nullptr;
    size_t len = 0;
    // Every result other than TRUE becomes the marker, whether the entry is absent, too large or
    // not a regular file. Tests that care about the difference call the C function directly.
    if (k_disk_cache_get(cache, key.data(), key.size(), suffix, max_size, &data, &len) != TRUE) return "<miss>";
    std::string out(static_cast<char *>(data), len);
    // The buffer holds one byte more than the reported length, and that byte must be zero, so text
    // entries can be used as C strings. The length does not count it: "3rd" gives length 3 and a
    // zero at index 3.
    EXPECT_EQ(static_cast<char *>(data)[len], '\0');
    // A successful get hands the buffer to the caller, who releases it with free.
    free(data);
    return out;
}

// A null suffix means no suffix. The same suffix has to be given again to read the entry back,
// since it is part of the file name.
bool put(const K_DISK_CACHE *cache, const std::string &key, const std::string &value, const char *suffix = nullptr) {
    return k_disk_cache_put(cache, key.data(), key.size(), suffix, value.data(), value.size()) == TRUE;
}

/* ---------------------------------------------------------------------------------------- */
/* Opening and names                                                                         */
/* ---------------------------------------------------------------------------------------- */

TEST(DiskCacheOpen, TrailingSeparatorsAreDroppedAndOnlyADirectoryOpens) {
    ktest::TempDir dir;
    Cache a(k_disk_cache_open((dir.path() + "/").c_str()));
    // Slashes and backslashes both count as separators, so three trailing characters of mixed kind
    // are cut here and the folder name comes out as it went in.
    Cache b(k_disk_cache_open((dir.path() + "//\\").c_str()));
    Cache c(k_disk_cache_open(dir.path().c_str()));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(k_disk_cache_dir(a.get())), dir.path());
    EXPECT_EQ(std::string(k_disk_cache_dir(b.get())), dir.path());
    EXPECT_STREQ(k_disk_cache_dir(nullptr), "");
    Cache root(k_disk_cache_open("///"));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(k_disk_cache_dir(root.get()), "/"); /* at least the first character stays */

    ktest::write_file(dir.file("plain"), "x");
    // The capture starts after the opens that succeed, so the messages searched below come from
    // the refusals.
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(k_disk_cache_open(dir.file("plain").c_str()), nullptr);
    EXPECT_TRUE(log.contains("disk cache: " + dir.file("plain") + " is not a directory")) << log.text();
    // The name is passed with a trailing slash but logged without it, which shows that the
    // trimming comes before the directory check.
    EXPECT_EQ(k_disk_cache_open(dir.file("missing/").c_str()), nullptr);
    EXPECT_TRUE(log.contains("disk cache: " + dir.file("missing") + " is not a directory")) << log.text();
    EXPECT_EQ(k_disk_cache_open(""), nullptr);
    EXPECT_EQ(k_disk_cache_open(std::string(4000, 'd').c_str()), nullptr);
    EXPECT_TRUE(log.contains("disk cache: unusable directory name"));
    EXPECT_EQ(k_disk_cache_open(nullptr), nullptr);

    // Ownership leaves the unique_ptr first, otherwise the cache would be closed a second time at
    // the end of the test. Close nulls the caller's pointer, so repeating it on the same variable
    // meets a null pointer and does nothing, as does passing no pointer at all.
    K_DISK_CACHE *raw = c.release();
    k_disk_cache_close(&raw);
    EXPECT_EQ(raw, nullptr);
    k_disk_cache_close(&raw);
    k_disk_cache_close(nullptr);
}

/* The name is the two words of MurmurHash3 x64_128 under seed 0x4B444331, in hex. */
TEST(DiskCachePath, NamesAreTheKeysHashInHexFollowedByTheSuffix) {
    ktest::TempDir dir;
    Cache cache(k_disk_cache_open(dir.path().c_str()));
    ASSERT_NE(cache, nullptr);
    // An empty key is valid as long as its pointer is not null: this call succeeds with length 0,
    // while the null key with length 0 near the end of the test is refused.
    const char *empty = "";
    char out[K_DISK_CACHE_PATH_MAX];
    ASSERT_EQ(k_disk_cache_path(cache.get(), empty, 0, nullptr, out, sizeof out), TRUE);
    EXPECT_EQ(std::string(out), dir.path() + "/3fd5e1309ae9ab01ec1074cb377754b9");
    EXPECT_EQ(path_of(cache.get(), "hello", ".png"), dir.path() + "/003a4fa57501929edbcb74153ecd82f8.png");

    struct Case {
        std::string suffix;
        bool ok;
    };
    // A separator in the suffix would let an entry's path lead out of the folder, so both kinds
    // are refused. The length limit lies between 63 and 64 characters.
    const Case cases[] = {
        {"a/b", false}, {"a\\b", false}, {std::string(64, 's'), false}, {std::string(63, 's'), true}, {"", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(k_disk_cache_path(cache.get(), "k", 1, c.suffix.c_str(), out, sizeof out), c.ok ? TRUE : FALSE)
            << c.suffix;
    }
    /* The path must fit the caller's buffer with its zero byte. */
    const std::string full = path_of(cache.get(), "k");
    // This buffer holds the characters of the path but not its zero byte, so it is one byte short;
    // the next one, a single byte longer, is the smallest that works.
    std::vector<char> small(full.size());
    EXPECT_EQ(k_disk_cache_path(cache.get(), "k", 1, nullptr, small.data(), small.size()), FALSE);
    std::vector<char> exact(full.size() + 1);
    EXPECT_EQ(k_disk_cache_path(cache.get(), "k", 1, nullptr, exact.data(), exact.size()), TRUE);
    EXPECT_EQ(k_disk_cache_path(cache.get(), nullptr, 0, nullptr, out, sizeof out), FALSE);
    EXPECT_EQ(k_disk_cache_path(nullptr, "k", 1, nullptr, out, sizeof out), FALSE);
}

/* ---------------------------------------------------------------------------------------- */
/* Put, get, remove                                                                          */
/* ---------------------------------------------------------------------------------------- */

TEST(DiskCacheEntries, RoundTripOfRandomBlobsUnderTheirSuffixes) {
    ktest::TempDir dir;
    Cache cache(k_disk_cache_open(dir.path().c_str()));
    // A fixed seed makes each run use the same keys and values. The miss expected under the other
    // suffix also depends on it: a key drawn twice, which is likeliest for very short ones, could
    // already be stored under that suffix.
    std::mt19937 rng(5);
    for (int i = 0; i < 30; i++) {
        // Keys run from 0 to 39 bytes and values from 0 to 69999, filled with arbitrary bytes.
        // Empty keys and embedded zeros are therefore possible, and code that stopped at a zero
        // byte would fail the round trip.
        std::string key(static_cast<size_t>(rng() % 40), '\0'), value(static_cast<size_t>(rng() % 70000), '\0');
        for (char &c : key) c = static_cast<char>(rng());
        for (char &c : value) c = static_cast<char>(rng());
        const char *suffix = i % 3 == 0 ? ".bin" : nullptr;
        ASSERT_TRUE(put(cache.get(), key, value, suffix));
        ASSERT_EQ(get(cache.get(), key, suffix), value);
        ASSERT_EQ(get(cache.get(), key, i % 3 == 0 ? nullptr : ".bin"), "<miss>"); /* another suffix, another entry */
    }
    // One key is stored three times, going from 5 to 14 to 3 bytes. The last step matters most:
    // writing over the old file without cutting it would leave the tail of the 14-byte value
    // behind "3rd".
    ASSERT_TRUE(put(cache.get(), "k", "first"));
    ASSERT_TRUE(put(cache.get(), "k", "second, longer"));
    ASSERT_TRUE(put(cache.get(), "k", "3rd"));
    EXPECT_EQ(get(cache.get(), "k"), "3rd");
    /* No temporary file is left behind by successful puts. */
    for (const std::string &name : names_in(dir.path())) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(DiskCacheEntries, AnEmptyEntryReadsAsOneZeroByteOfLengthZero) {
    ktest::TempDir dir;
    Cache cache(k_disk_cache_open(dir.path().c_str()));
    // Null data is accepted only together with length 0; the last line of the test shows the same
    // call refused with length 1.
    ASSERT_EQ(k_disk_cache_put(cache.get(), "e", 1, nullptr, nullptr, 0), TRUE);
    void *data = nullptr;
    // Starts at a wrong value so that the zero checked below must have been written by the call. A
    // limit of 0 is enough here because an empty entry does not exceed it.
    size_t len = 99;
    ASSERT_EQ(k_disk_cache_get(cache.get(), "e", 1, nullptr, 0, &data, &len), TRUE);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(static_cast<char *>(data)[0], '\0');
    free(data);
    EXPECT_EQ(k_disk_cache_put(cache.get(), "e", 1, nullptr, nullptr, 1), FALSE);
}

TEST(DiskCacheEntries, GetRefusesAnEntryOverTheLimitAndMissesAreSilent) {
    ktest::TempDir dir;
    Cache cache(k_disk_cache_open(dir.path().c_str()));
    ASSERT_TRUE(put(cache.get(), "k", "0123456789"));
    // The limit is inclusive: a 10-byte entry passes with a limit of 10 and is refused with 9.
    EXPECT_EQ(get(cache.get(), "k", nullptr, 10), "0123456789");
    ktest::LogCapture log(LOG_DEBUG);
    // A non-null start value, never dereferenced, makes it visible that a refused get resets the
    // pointer. The length is reset to 0 in the same way.
    void *data = &log;
    size_t len = 7;
    EXPECT_EQ(k_disk_cache_get(cache.get(), "k", 1, nullptr, 9, &data, &len), FALSE);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(get(cache.get(), "absent"), "<miss>");
    /* Something else under an entry's name is a miss too, and is not waited on. */
    ASSERT_EQ(mkdir(path_of(cache.get(), "dir").c_str(), 0700), 0);
    EXPECT_EQ(get(cache.get(), "dir"), "<miss>");
    // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test here.
    ASSERT_EQ(mkfifo(path_of(cache.get(), "fifo").c_str(), 0600), 0);
    EXPECT_EQ(get(cache.get(), "fifo"), "<miss>");
    // Covers all the misses above at once: over the limit, absent, directory and FIFO. The calls
    // with null arguments come after it and may log.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(k_disk_cache_get(cache.get(), "k", 1, nullptr, 9, nullptr, &len), FALSE);
    EXPECT_EQ(k_disk_cache_get(nullptr, "k", 1, nullptr, 9, &data, &len), FALSE);
}

TEST(DiskCacheEntries, RemoveIsTrueForAMissingEntryAndFalseForAnUnremovableOne) {
    ktest::TempDir dir;
    Cache cache(k_disk_cache_open(dir.path().c_str()));
    ASSERT_TRUE(put(cache.get(), "k", "v"));
    EXPECT_EQ(k_disk_cache_remove(cache.get(), "k", 1, nullptr), TRUE);
    EXPECT_EQ(get(cache.get(), "k"), "<miss>");
    // The entry is already gone, yet the result is TRUE again: the call reports that no such entry
    // is left, not that it deleted something.
    EXPECT_EQ(k_disk_cache_remove(cache.get(), "k", 1, nullptr), TRUE);
    ASSERT_EQ(mkdir(path_of(cache.get(), "d").c_str(), 0700), 0);
    EXPECT_EQ(k_disk_cache_remove(cache.get(), "d", 1, nullptr), FALSE); /* a directory is not unlinked */
    // With a separator in the suffix no path can be formed, so this fails, unlike the removal of
    // an entry that merely does not exist.
    EXPECT_EQ(k_disk_cache_remove(cache.get(), "k", 1, "a/b"), FALSE);
}

/* A put that cannot write its data (here: the file size limit) fails, keeps the old entry and
   leaves no temporary file. */
TEST(DiskCacheEntries, AFailedWriteKeepsTheOldEntryAndLeavesNoTemporaryFile) {
    ktest::TempDir dir;
    Cache cache(k_disk_cache_open(dir.path().c_str()));
    ASSERT_TRUE(put(cache.get(), "k", "old value"));
    // The limit and the signal setting apply to a whole process, so they are made in a child and
    // the parent goes on unlimited. The child returns 0 when the put fails as wanted, 1 when it
    // succeeds, and 2 when the limit could not be set.
    const int status = ktest::run_in_child([&] {
        // Going over the file size limit raises SIGXFSZ, which kills the process by default. Once
        // ignored, the write fails with an error that the put can handle.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        const std::string big(100000, 'n');
        return put(cache.get(), "k", big) ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(get(cache.get(), "k"), "old value");
    // The single file is the old entry; a leftover temporary file would make it two.
    EXPECT_EQ(names_in(dir.path()).size(), 1u);

    /* A directory gone since opening: the temporary file cannot be made. */
    ktest::TempDir other;
    const std::string gone = other.file("gone");
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    // The folder has to exist at this point, as opening checks for a directory. It is removed only
    // afterwards, so the failure shows up in the put.
    Cache lost(k_disk_cache_open(gone.c_str()));
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_FALSE(put(lost.get(), "k", "v"));
    EXPECT_TRUE(log.contains("disk cache: cannot write " + gone + "/")) << log.text();
}

/* Several writer processes replace one key over and over while this process reads it: every read
   is one whole value (with per-key temporary names, a second writer would truncate the first
   one's file before its rename). */
TEST(DiskCacheEntries, ConcurrentWriterProcessesNeverShowAPartialEntry) {
    ktest::TempDir dir;
    Cache cache(k_disk_cache_open(dir.path().c_str()));
    constexpr int kWriters = 4, kPuts = 150;
    constexpr size_t kSize = 128 * 1024;
    // Stored before the first fork, so the reader finds a whole value from its first read on and a
    // miss can be counted as an error.
    ASSERT_TRUE(put(cache.get(), "shared", std::string(kSize, 'a')));
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; w++) {
        // A child inherits a copy of unflushed stdio buffers; flushing first keeps pending output
        // from being printed more than once.
        fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each writer fills its value with a letter of its own, 'b' to 'e', at one common
            // size. A read that mixes two writers then shows two letters.
            const std::string value(kSize, static_cast<char>('b' + w));
            int failures = 0;
            for (int i = 0; i < kPuts; i++) failures += put(cache.get(), "shared", value) ? 0 : 1;
            // Ends the child at once, so it neither runs the exit handlers inherited from the
            // parent nor goes on into the rest of the test.
            _exit(failures == 0 ? 0 : 1);
        }
        writers.push_back(pid);
    }
    int reads = 0, bad = 0;
    for (bool running = true; running;) {
        const std::string v = get(cache.get(), "shared");
        reads++;
        // A torn read shows as a wrong size or as a second letter. A miss counts as well, its
        // marker being 6 bytes long, and the size test comes first so that v[0] is looked at only
        // in a full-sized value.
        if (v.size() != kSize || v.find_first_not_of(v[0]) != std::string::npos) bad++;
        running = false;
        for (pid_t pid : writers) {
            // With WNOHANG the call returns at once, giving 0 for a child that still runs. Reading
            // goes on until a pass finds no such child.
            if (waitpid(pid, nullptr, WNOHANG) == 0) running = true;
        }
    }
    for (pid_t pid : writers) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

/* ---------------------------------------------------------------------------------------- */
/* Listing, pruning, expiry                                                                  */
/* ---------------------------------------------------------------------------------------- */

/* Debian's interpreter when there is one: it starts far faster than a wrapper on PATH, and the
   script needs only the standard library. */
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Runs the Python script and returns what it prints. The arguments go into the command line as
// they are, so callers put their own quotes around folder names.
std::string model(const std::string &args) {
    std::string out;
    EXPECT_EQ(ktest::run_command(python() + " '" + ktest::test_dir() + "/src/data/disk_cache_model.py' " + args, &out), 0)
        << args;
    return out;
}

TEST(DiskCacheMaintenance, OnlyRegularFilesNamedLikeEntriesAreListed) {
    ktest::TempDir dir;
    Cache cache(k_disk_cache_open(dir.path().c_str()));
    const std::string digits = "0123456789abcdef0123456789abcdef";
    // Only this file and the next count, 5 + 3 = 8 bytes. The decoys hold 7 bytes each, so
    // counting one by mistake would also change the total.
    ktest::write_file(dir.file(digits), "12345");                          /* listed */
    ktest::write_file(dir.file(digits.substr(0, 31) + "0.x.tmp"), "123");  /* a leftover: listed */
    // The decoys each break one naming rule: upper-case digits, a character other than a dot after
    // the 32 digits, only 31 digits, and a suffix of 64 characters counting its dot, one more than
    // a path accepts.
    ktest::write_file(dir.file("0123456789ABCDEF0123456789ABCDEF"), "1234567");
    ktest::write_file(dir.file(digits + "x"), "1234567");
    ktest::write_file(dir.file(digits.substr(1)), "1234567");
    ktest::write_file(dir.file(digits + "." + std::string(63, 'y')), "1234567"); /* 96 bytes */
    ASSERT_EQ(mkdir(dir.file(digits.substr(0, 31) + "1").c_str(), 0700), 0);
    // The link has a proper entry name and leads to a listed regular file, so it stays out only if
    // links are not followed.
    ASSERT_EQ(symlink(dir.file(digits).c_str(), dir.file(digits.substr(0, 31) + "2").c_str()), 0);
    size_t total = 0;
    EXPECT_EQ(k_disk_cache_size(cache.get(), &total), 2);
    EXPECT_EQ(total, 8u);
    /* The only two entries go; everything else stays. */
    EXPECT_EQ(k_disk_cache_prune(cache.get(), 0), 2);
    // Eight items were made and two removed. The link is still among the six, although its target
    // is gone.
    EXPECT_EQ(names_in(dir.path()).size(), 6u);
    EXPECT_EQ(k_disk_cache_size(cache.get(), &total), 0);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(k_disk_cache_size(cache.get(), nullptr), -1);
    EXPECT_EQ(k_disk_cache_size(nullptr, &total), -1);
}

TEST(DiskCacheMaintenance, PruneAgreesWithAPythonStatOfTheFolder) {
    for (size_t budget : {size_t{0}, size_t{1}, size_t{20000}, size_t{45000}, size_t{1000000}}) {
        ktest::TempDir dir;
        // Set up anew for each budget with the same arguments, since the previous round's prune
        // has changed its folder.
        model("setup '" + dir.path() + "' 7");
        Cache cache(k_disk_cache_open(dir.path().c_str()));
        // Both texts are taken before the cache prunes: this one is what should be left, the next
        // what is there now. If they are equal the budget already suffices, and the prune must
        // remove nothing and log nothing.
        const std::string want = model("prune " + std::to_string(budget) + " '" + dir.path() + "'");
        const std::string before = model("list '" + dir.path() + "'");
        ktest::LogCapture log(LOG_DEBUG);
        const int removed = k_disk_cache_prune(cache.get(), budget);
        ASSERT_GE(removed, 0);
        EXPECT_EQ(model("list '" + dir.path() + "'"), want) << "budget " << budget;
        if (want == before) {
            EXPECT_EQ(removed, 0);
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_TRUE(log.contains("disk cache: " + dir.path() + ", removed " + std::to_string(removed) + " entries, "))
                << log.text();
        }
    }
}

TEST(DiskCacheMaintenance, PruneGroupSharesOneBudgetOverTheFolders) {
    ktest::TempDir a, b;
    model("setup '" + a.path() + "' 21");
    model("setup '" + b.path() + "' 22");
    Cache ca(k_disk_cache_open(a.path().c_str())), cb(k_disk_cache_open(b.path().c_str()));
    // The array only borrows the pointers; ca and cb stay the owners. The null in the middle is
    // skipped for pruning but still counted in the message, which says 3 caches.
    K_DISK_CACHE *caches[] = {ca.get(), nullptr, cb.get()};
    const std::string folders = "'" + a.path() + "' '" + b.path() + "'";
    // Both folders go to the script in one call, so 60000 bytes is the allowance for them together
    // and not for each.
    const std::string want = model("prune 60000 " + folders);
    ktest::LogCapture log(LOG_DEBUG);
    const int removed = k_disk_cache_prune_group(caches, 3, 60000);
    EXPECT_GT(removed, 0);
    EXPECT_EQ(model("list " + folders), want);
    EXPECT_TRUE(log.contains("disk cache: 3 caches, removed " + std::to_string(removed) + " entries, ")) << log.text();
    // What is left fits easily into 1 GiB, so the result is 0. That differs from -1, which stands
    // for unusable arguments such as an empty or null array.
    EXPECT_EQ(k_disk_cache_prune_group(caches, 3, 1u << 30), 0);
    EXPECT_EQ(k_disk_cache_prune_group(caches, 0, 1), -1);
    EXPECT_EQ(k_disk_cache_prune_group(nullptr, 1, 1), -1);
}

TEST(DiskCacheMaintenance, ExpireAgreesWithAPythonStatOfTheFolder) {
    // Ages are in seconds and computed in 64 bits: 50 days is 50 * 86400 = 4320000, the number
    // that then appears in the log message. Zero and a negative age are included as edge cases.
    for (int64_t max_age : {int64_t{0}, int64_t{-5}, int64_t{50} * 86400, int64_t{200} * 86400, int64_t{1000} * 86400}) {
        ktest::TempDir dir;
        model("setup '" + dir.path() + "' 9");
        Cache cache(k_disk_cache_open(dir.path().c_str()));
        const std::string want = model("expire " + std::to_string(max_age) + " '" + dir.path() + "'");
        const std::string before = model("list '" + dir.path() + "'");
        ktest::LogCapture log(LOG_DEBUG);
        const int removed = k_disk_cache_expire(cache.get(), max_age);
        EXPECT_EQ(model("list '" + dir.path() + "'"), want) << "max_age " << max_age;
        // Equal listings mean that nothing was due, so the count must be 0; otherwise it must be
        // positive and match the logged one.
        if (want == before) {
            EXPECT_EQ(removed, 0);
        } else {
            EXPECT_GT(removed, 0);
            EXPECT_TRUE(log.contains("disk cache: " + dir.path() + ", removed " + std::to_string(removed) +
                                     " entries unused for " + std::to_string(max_age) + " s"))
                << log.text();
        }
    }
}

TEST(DiskCacheMaintenance, AnUnreadableFolderFailsTheListing) {
    ktest::TempDir dir;
    const std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    Cache cache(k_disk_cache_open(sub.c_str()));
    ASSERT_EQ(rmdir(sub.c_str()), 0);
    // Starts at 5 to show that a failed listing still sets the total to 0, besides returning -1.
    size_t total = 5;
    EXPECT_EQ(k_disk_cache_size(cache.get(), &total), -1);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(k_disk_cache_prune(cache.get(), 0), -1);
    EXPECT_EQ(k_disk_cache_expire(cache.get(), 10), -1);
    // An age of 0 gives 0 even though the folder no longer exists, so this case returns without
    // reading it, unlike the age of 10 just above.
    EXPECT_EQ(k_disk_cache_expire(cache.get(), 0), 0);
}

}  // namespace
