/*
 * Runs the file helpers on real temporary folders, from scans, reads and copies to saves that
 * replace a file and sweeps that remove what dead processes left. A test typically prepares a
 * small tree, makes the call, and then checks the result, errno or log together with a folder
 * listing, so that a forgotten temporary counts as a failure. Limits and dropped privileges are
 * applied in child processes because they would spoil the tests that follow. The save tests also
 * plant links at the names a save is about to use, and one test turns that planting check on
 * deliberately careless writers to prove that it notices them.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "k_files.h"
#include "k_log.h"
#include "k_plant_test_util.h"
#include "k_test_support.h"

namespace {

// Copies the names in list order into strings of their own, so the result can still be compared
// after list_destroy.
std::vector<std::string> names(LIST *list) {
    std::vector<std::string> out;
    list_foreach(node, list) { out.push_back(static_cast<K_FILE_INFO *>(node->ptr)->name); }
    return out;
}

// The -A option shows names that begin with a dot, so hidden temporaries are seen too, and ls
// sorts them, which lets callers compare with a fixed list. The folder goes into single quotes, so
// it must not contain one itself.
std::vector<std::string> folder_entries(const std::string &dir) {
    std::vector<std::string> out;
    EXPECT_TRUE(ktest::command_lines("ls -A '" + dir + "'", &out));
    return out;
}

TEST(KScanDir, OrdersByModificationTimeAsPythonSetsThem) {
    ktest::TempDir tmp;
    // Made beforehand because the script only opens files and would fail on the two names below
    // sub.
    ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0700), 0);
    /* python3 sets the times and prints the expected order: by time, ties in listing order,
       a sub-folder's files merged into the same order. */
    const std::string script =
        "import os, sys\n"
        "d = sys.argv[1]\n"
        "times = {'t30': 30, 't10': 10, 't20': 20, 'tie_a': 15, 'tie_b': 15, 'tie_c': 15, 'sub/s25': 25, 'sub/s5': 5}\n"
        "for n, t in times.items():\n"
        "    p = os.path.join(d, n)\n"
        "    open(p, 'w').write(n)\n"
        "    os.utime(p, (t, t))\n"
        "os.symlink(os.path.join(d, 't10'), os.path.join(d, 'link'))\n"
        "def walk(folder, out):\n"
        "    for name in os.listdir(folder):\n"
        "        p = folder + '/' + name\n"
        "        if os.path.islink(p): continue\n"
        "        if os.path.isdir(p): walk(p, out)\n"
        "        else: out.append((os.stat(p).st_mtime, len(out), p))\n"
        "out = []\n"
        "walk(d, out)\n"
        "for t, i, p in sorted(out): print(p)\n";
    // The script gets a folder of its own; next to the scanned files, order.py would turn up in
    // both listings with an uncontrolled time.
    ktest::TempDir script_dir;
    ktest::write_file(script_dir.file("order.py"), script);
    std::vector<std::string> want;
    // The expected order is s5, t10, the three ties, t20, s25, t30. The ties at 15 come in the
    // order os.listdir yields them, which is why the folder must not change between this run and
    // the scan. The symbolic link is left out, so the scan has to pass over it as well.
    ASSERT_TRUE(ktest::command_lines("python3 '" + script_dir.file("order.py") + "' '" + tmp.path() + "'", &want));
    LIST *list = new_generic_list(0);
    ASSERT_TRUE(k_scan_dir(tmp.path().c_str(), list, 1));
    EXPECT_EQ(names(list), want);
    list_destroy(&list);

    /* Without recursion the sub-folder is ignored; a trailing slash gives no doubled separator. */
    list = new_generic_list(0);
    ASSERT_TRUE(k_scan_dir((tmp.path() + "/").c_str(), list, 0));
    // Derives the flat expectation by dropping s5 and s25 and keeping the order of the rest. Full
    // paths are compared, so a doubled slash after the folder would fail.
    std::vector<std::string> top;
    for (const std::string &w : want)
        if (w.find("/sub/") == std::string::npos) top.push_back(w);
    EXPECT_EQ(names(list), top);
    list_destroy(&list);
}

TEST(KScanDir, FailsOnAMissingFolder) {
    ktest::LogCapture log(LOG_ERR);
    LIST *list = new_generic_list(0);
    EXPECT_FALSE(k_scan_dir("/nonexistent/dir", list, 1));
    EXPECT_TRUE(log.contains("cannot open directory: /nonexistent/dir, No such file or directory"));
    // The folder exists here, so the failure is due to the missing list.
    EXPECT_FALSE(k_scan_dir("/tmp", nullptr, 0));
    list_destroy(&list);
}

TEST(KPathJoin, AddsOneSeparatorOnlyWhenNeeded) {
    struct Case {
        const char *dir, *name, *want;
    };
    // A backslash at the end counts as a separator too, giving "a\b". An empty folder adds
    // nothing, so "b" stays relative instead of becoming "/b".
    const Case cases[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"", "b", "b"}, {"/", "x", "/x"}};
    for (const Case &c : cases) {
        char *got = k_path_join(c.dir, c.name);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want);
        // The joined path is allocated for the caller, who releases it with free.
        free(got);
    }
    EXPECT_EQ(k_path_join(nullptr, "x"), nullptr);
    EXPECT_EQ(k_path_join("x", nullptr), nullptr);
}

TEST(KFileInfoCmp, OrdersByTimeThenSecondaryKeyWithNullFirst) {
    // a and b share the time 10 and differ only in the secondary key, 0 against 1; c is later. The
    // names are null, so the comparison has to manage without them.
    K_FILE_INFO a{nullptr, 10, 0}, b{nullptr, 10, 1}, c{nullptr, 20, 0};
    EXPECT_EQ(k_file_info_cmp(&a, &b), -1);
    EXPECT_EQ(k_file_info_cmp(&b, &a), 1);
    // The time outranks the secondary key: c has 20 and 0, b has 10 and 1, and c still comes last.
    EXPECT_EQ(k_file_info_cmp(&c, &b), 1);
    EXPECT_EQ(k_file_info_cmp(&a, &a), 0);
    EXPECT_EQ(k_file_info_cmp(nullptr, &a), -1);
    EXPECT_EQ(k_file_info_cmp(&a, nullptr), 1);
}

TEST(KFileReadBounded, AcceptsASizeEqualToTheCap) {
    ktest::TempDir tmp;
    // The explicit length keeps the zero byte in the middle; built from the bare literal, the
    // string would end after "ab".
    ktest::write_file(tmp.file("f"), std::string("ab\0cd", 5));
    char *buf = nullptr;
    // A wrong starting value, so that a length left unset is noticed.
    size_t len = 9;
    ASSERT_TRUE(k_file_read_bounded(tmp.file("f").c_str(), 5, &buf, &len));
    EXPECT_EQ(std::string(buf, len), std::string("ab\0cd", 5));
    // The buffer holds one more byte than len reports, a terminating zero, so text can be used as
    // a C string.
    EXPECT_EQ(buf[5], '\0');
    free(buf);
    ktest::LogCapture log(LOG_ERR);
    // One byte over the cap is enough for a refusal. The pointer, which still holds the freed
    // address at this point, must come back null and the length zero.
    EXPECT_FALSE(k_file_read_bounded(tmp.file("f").c_str(), 4, &buf, &len));
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(log.contains("is 5 bytes, over the 4 cap"));
    ktest::write_file(tmp.file("empty"), "");
    // An empty file fits a cap of 0 and still yields a buffer, holding just the terminator, which
    // the caller has to free.
    ASSERT_TRUE(k_file_read_bounded(tmp.file("empty").c_str(), 0, &buf, &len));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], '\0');
    free(buf);
    EXPECT_FALSE(k_file_read_bounded(tmp.file("missing").c_str(), 10, &buf, &len));
    EXPECT_TRUE(log.contains("k_file_read_bounded: cannot open "));
}

TEST(KFileSameContent, ComparesEveryByte) {
    ktest::TempDir tmp;
    // Two full blocks and 17 bytes make the comparison cross block borders and finish on a partial
    // block.
    std::string big(K_FILE_BLOCK_SIZE * 2 + 17, 'x');
    ktest::write_file(tmp.file("a"), big);
    ktest::write_file(tmp.file("b"), big);
    EXPECT_TRUE(k_file_same_content(tmp.file("a").c_str(), tmp.file("b").c_str()));
    // The only difference is in the very last byte, which a comparison limited to sizes or full
    // blocks would miss.
    big.back() = 'y';
    ktest::write_file(tmp.file("b"), big);
    EXPECT_FALSE(k_file_same_content(tmp.file("a").c_str(), tmp.file("b").c_str()));
    // This file is exactly the first block of the other one, so the content agrees until it ends;
    // a mere prefix must count as different.
    ktest::write_file(tmp.file("c"), big.substr(0, K_FILE_BLOCK_SIZE));
    EXPECT_FALSE(k_file_same_content(tmp.file("b").c_str(), tmp.file("c").c_str()));
    ktest::write_file(tmp.file("e1"), "");
    ktest::write_file(tmp.file("e2"), "");
    EXPECT_TRUE(k_file_same_content(tmp.file("e1").c_str(), tmp.file("e2").c_str()));
    EXPECT_FALSE(k_file_same_content(tmp.file("e1").c_str(), tmp.file("missing").c_str()));
}

TEST(KFileCopyVerified, CopiesAndLeavesNoPartFile) {
    ktest::TempDir tmp;
    std::string data(K_FILE_BLOCK_SIZE * 2 + 100, '\0');
    // The fixed seed gives the same bytes on every run. Taking the low byte of each number also
    // produces zero bytes, on which a copy based on string functions would stop.
    std::mt19937 rng(7);
    for (char &c : data) c = static_cast<char>(rng());
    ktest::write_file(tmp.file("src"), data);
    uint64_t bytes = 1;
    ASSERT_TRUE(k_file_copy_verified(tmp.file("src").c_str(), tmp.file("dst").c_str(), &bytes));
    EXPECT_EQ(bytes, data.size());
    // The copy is compared by cmp, so the verdict does not depend on the helpers under test.
    EXPECT_EQ(ktest::run_command("cmp -s '" + tmp.file("src") + "' '" + tmp.file("dst") + "'"), 0);
    EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(KFileCopyVerified, NeverReplacesAnExistingNameNorALink) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("src"), "new");
    ktest::write_file(tmp.file("dst"), "old");
    // A test for existence that follows links would call this name free, and a plain create would
    // then write to "nowhere" through it.
    ASSERT_EQ(symlink(tmp.file("nowhere").c_str(), tmp.file("dangling").c_str()), 0);
    ktest::LogCapture log(LOG_ERR);
    uint64_t bytes = 5;
    EXPECT_FALSE(k_file_copy_verified(tmp.file("src").c_str(), tmp.file("dst").c_str(), &bytes));
    // A refused copy resets the count, so the 5 set above must not survive.
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(log.contains("exists, not replaced"));
    EXPECT_EQ(ktest::read_file(tmp.file("dst")), "old");
    EXPECT_FALSE(k_file_copy_verified(tmp.file("src").c_str(), tmp.file("dangling").c_str(), &bytes));
    // The link's destination was not created, which shows that the copy did not go through it.
    EXPECT_EQ(access(tmp.file("nowhere").c_str(), F_OK), -1);
    EXPECT_FALSE(k_file_copy_verified(tmp.file("missing").c_str(), tmp.file("dst2").c_str(), &bytes));
    EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"dangling", "dst", "src"}));
}

TEST(KFileWriteAtomic, ReplacesTheFileAndLeavesNoTemporary) {
    ktest::TempDir tmp;
    const std::string path = tmp.file("f");
    // Null data is valid together with length 0 and produces an empty file; with a length of 3 it
    // is refused further down.
    ASSERT_TRUE(k_file_write_atomic(path.c_str(), nullptr, 0));
    EXPECT_EQ(ktest::read_file(path), "");
    ASSERT_TRUE(k_file_write_atomic(path.c_str(), "hello", 5));
    EXPECT_EQ(ktest::read_file(path), "hello");
    EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"f"}));
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(k_file_write_atomic(path.c_str(), nullptr, 3));
    EXPECT_TRUE(log.contains("k_file_write_atomic: NULL data with len 3"));
    EXPECT_FALSE(k_file_write_atomic(tmp.file("no/such/dir").c_str(), "x", 1));
    EXPECT_TRUE(log.contains("k_file_write_atomic: cannot create "));
    // Neither failed call touched the file saved earlier.
    EXPECT_EQ(ktest::read_file(path), "hello");
}

TEST(KFileWriteAtomic, FailingPartWayKeepsTheOldContent) {
    ktest::TempDir tmp;
    const std::string path = tmp.file("f");
    ktest::write_file(path, "old content");
    const std::string big(64 * 1024, 'n');
    // Runs in a child because the lowered hard limit and the ignored signal would stay with the
    // process. The child returns 0 when the save fails as expected, 1 when it succeeds and 2 when
    // the limit could not be set.
    const int status = ktest::run_in_child([&] {
        // The signal's default action kills the process at the limit; once it is ignored, the
        // write returns an error that the save has to handle.
        signal(SIGXFSZ, SIG_IGN);
        // With 4096 bytes allowed and 65536 to write, the failure comes after part of the data is
        // already on disk.
        struct rlimit lim = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
        return k_file_write_atomic(path.c_str(), big.data(), big.size()) ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ktest::read_file(path), "old content");
    EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"f"}));
}

// Looks at the name itself through lstat, so a dangling link counts as a link; a missing name
// gives false.
bool is_link(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

/* A link planted where a save writes (the target itself, dangling or not, and the fixed name
   ".tmp" older saves used) is neither followed nor kept: the file outside stays as it was, and the
   target becomes a regular file of its own. */
TEST(KFileReplace, ALinkAtTheTargetOrAFixedTemporaryNameIsNeitherFollowedNorKept) {
    ktest::TempDir out, tmp;
    // The victim lives in a folder of its own, so any file created through a link shows up in that
    // folder's listing.
    const std::string victim = out.file("victim");
    struct Case {
        const char *what;
        std::string at; /* where the link stands, relative to the target */
        std::string to;
    };
    const Case cases[] = {
        {"a link at the target", "", victim},
        {"a dangling link at the target", "", out.file("made-by-the-save")},
        {"a link at <target>.tmp", ".tmp", victim},
        {"a link at <target>.tmp-", ".tmp-", victim},
    };
    for (const Case &c : cases) {
        ktest::write_file(victim, "untouched");
        const std::string path = tmp.file("saved");
        ASSERT_EQ(symlink(c.to.c_str(), (path + c.at).c_str()), 0) << c.what;
        ASSERT_EQ(k_file_replace(path.c_str(), "new", 3, 0644), K_FILE_REPLACED) << c.what;
        EXPECT_EQ(ktest::read_file(victim), "untouched") << c.what;
        EXPECT_FALSE(is_link(path)) << c.what;
        EXPECT_EQ(ktest::read_file(path), "new") << c.what;
        // Covers the dangling case: "made-by-the-save" must not have appeared.
        EXPECT_EQ(folder_entries(out.path()), std::vector<std::string>{"victim"}) << c.what;
        // A link at the target gives way to the saved file, leaving one name. A link at one of the
        // fixed temporary names is not used by the save and stays beside it, leaving two.
        const std::vector<std::string> want = c.at.empty() ? std::vector<std::string>{"saved"}
                                                           : std::vector<std::string>{"saved", "saved" + c.at};
        EXPECT_EQ(folder_entries(tmp.path()), want) << c.what;
        // Clears both names for the next case, whose symlink call would fail on an existing one.
        // When the link stood at the target, the second unlink finds nothing, which does no harm.
        unlink(path.c_str());
        unlink((path + c.at).c_str());
    }
}

/* Every way a save can fail half way leaves the old file whole and no new file behind, and says
   why: a writer that stops (a full disk), the file size limit, a folder the process may not
   write to. */
TEST(KFileReplace, AFailedSaveLeavesTheOldFileWholeAndNoTemporary) {
    ktest::TempDir tmp;
    const std::string path = tmp.file("f");
    ktest::write_file(path, "old content");
    // Plays a disk that fills up: three bytes reach the new file, then the writer reports failure
    // with ENOSPC set. It captures nothing, so it converts to a plain function pointer.
    const K_FILE_WRITER full_disk = [](int fd, void *) {
        if (write(fd, "par", 3) != 3) return FALSE;
        errno = ENOSPC;
        return FALSE;
    };
    errno = 0;
    EXPECT_EQ(k_file_replace_with(path.c_str(), 0644, full_disk, nullptr), K_FILE_REPLACE_FAILED);
    // The writer's reason must survive the clean-up, whose own system calls could overwrite errno.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ktest::read_file(path), "old content");
    EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{"f"});

    const std::string big(64 * 1024, 'n');
    // Same limit as in the atomic write test, but errno is checked inside the child, since the
    // parent has its own copy.
    EXPECT_EQ(ktest::run_in_child([&] {
                  signal(SIGXFSZ, SIG_IGN);
                  struct rlimit lim = {4096, 4096};
                  if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
                  return k_file_replace(path.c_str(), big.data(), big.size(), 0644) == K_FILE_REPLACE_FAILED && errno == EFBIG
                             ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ktest::read_file(path), "old content");
    EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{"f"});

    /* The superuser writes anywhere: the child gives that up first. */
    ASSERT_EQ(chmod(tmp.path().c_str(), 0555), 0);
    // Creating a temporary needs write permission on the folder, not on the file, so the save
    // fails before any data is written and reports a missing temporary instead of a failed
    // replacement.
    EXPECT_EQ(ktest::run_in_child([&] {
                  // The group goes first: once the user id is given up, the process may no longer
                  // change its group.
                  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 2;
                  return k_file_replace(path.c_str(), "x", 1, 0644) == K_FILE_REPLACE_NO_TEMP && errno == EACCES ? 0 : 1;
              }),
              0);
    // Gives back write permission on the folder, without which an ordinary user could not delete
    // its entries afterwards.
    chmod(tmp.path().c_str(), 0755);
    EXPECT_EQ(ktest::read_file(path), "old content");
    EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{"f"});
}

/* Saves of one file running at the same time, in threads and in processes, each write a new file
   of their own: no two share a name, and the file ends as one of them wrote it, whole. */
TEST(KFileReplace, ConcurrentSavesWriteDistinctNewFiles) {
    ktest::TempDir tmp;
    const std::string path = tmp.file("f");
    constexpr int kThreads = 6;
    // Shared by the writers: the lock guards names, and the condition wakes the waiting ones
    // whenever another writer has added its own.
    struct Shared {
        std::mutex lock;
        std::condition_variable all_in;
        std::vector<std::string> names;
    } shared;
    /* Each writer names its new file and waits until every writer has one open. */
    const K_FILE_WRITER writer = [](int fd, void *user) {
        Shared &sh = *static_cast<Shared *>(user);
        char name[PATH_MAX] = "";
        // Asks the kernel for the path behind the open descriptor, since the writer is not told
        // the name. The result of readlink has no terminator, so the length n is used when the
        // string is built.
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1);
        std::unique_lock<std::mutex> hold(sh.lock);
        // The letter follows from how many writers came before, 'a' for the first and 'f' for the
        // sixth. It is read under the lock, so no two writers get the same one.
        const char mine = static_cast<char>('a' + sh.names.size());
        sh.names.emplace_back(name, n > 0 ? static_cast<size_t>(n) : 0);
        sh.all_in.notify_all();
        /* A bound against a hang only. */
        sh.all_in.wait_for(hold, std::chrono::seconds(60), [&] { return sh.names.size() == kThreads; });
        // Released before writing, so that the writes themselves can overlap.
        hold.unlock();
        const std::string text(1000, mine);
        return k_file_write_all(fd, text.data(), text.size());
    };
    std::vector<std::thread> threads;
    // Each thread writes only to its own element, so the results need no lock; they are read after
    // the joins.
    std::vector<int> results(kThreads, -1);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { results[i] = k_file_replace_with(path.c_str(), 0644, writer, &shared); });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(results, std::vector<int>(kThreads, K_FILE_REPLACED));
    ASSERT_EQ(shared.names.size(), static_cast<size_t>(kThreads)) << "waited for every writer to open its file";
    EXPECT_EQ(std::set<std::string>(shared.names.begin(), shared.names.end()).size(), shared.names.size());
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    for (const std::string &name : shared.names) EXPECT_EQ(name.rfind(path + K_FILE_TEMP_INFIX, 0), 0u) << name;
    const std::string whole = ktest::read_file(path);
    // The first byte tells which writer won, and all 1000 bytes must then be that letter. An empty
    // file is compared with question marks, so it fails without being indexed.
    EXPECT_EQ(whole, std::string(1000, whole.empty() ? '?' : whole[0])) << "one writer's bytes, whole";

    /* Processes: the same counter value in each, told apart by their ids. */
    std::vector<pid_t> children;
    // The threads have been joined before this fork, so no child can inherit a lock held by a
    // thread that does not exist in it.
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Ends the child without running destructors, which would otherwise remove the temporary
        // folder the parent still uses.
        if (pid == 0) _exit(k_file_replace(path.c_str(), "child", 5, 0644) == K_FILE_REPLACED ? 0 : 1);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child ended by a signal has no exit code, so both parts are checked.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(ktest::read_file(path), "child");
    EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{"f"});
}

/* With K_FILE_KEEP_MODE a replaced regular file keeps its bits, a new file gets the mode less the
   umask, and a link at the target lends nothing of what it points at. */
TEST(KFileReplace, KeepModeKeepsARegularFilesBitsOnly) {
    ktest::TempDir tmp, out;
    // Follows links, and returns a value outside the masked range when the file cannot be read, so
    // a missing file cannot match an expected mode.
    const auto mode_of = [](const std::string &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000u;
    };
    ktest::write_file(tmp.file("kept"), "old");
    ASSERT_EQ(chmod(tmp.file("kept").c_str(), 0640), 0);
    // The file has 0640 and the call names 0644; the flag lets the existing bits win.
    ASSERT_EQ(k_file_replace(tmp.file("kept").c_str(), "x", 1, 0644 | K_FILE_KEEP_MODE), K_FILE_REPLACED);
    EXPECT_EQ(mode_of(tmp.file("kept")), 0640u);
    ASSERT_EQ(k_file_replace(tmp.file("kept").c_str(), "x", 1, 0600), K_FILE_REPLACED);
    EXPECT_EQ(mode_of(tmp.file("kept")), 0600u) << "without the flag the mode given";
    // With this mask a requested 0666 becomes 0644 for the new file. The old mask is kept and put
    // back below because it belongs to the whole process.
    const mode_t mask = umask(022);
    ASSERT_EQ(k_file_replace(tmp.file("new").c_str(), "x", 1, 0666 | K_FILE_KEEP_MODE), K_FILE_REPLACED);
    EXPECT_EQ(mode_of(tmp.file("new")), 0644u);
    ktest::write_file(out.file("open"), "x");
    ASSERT_EQ(chmod(out.file("open").c_str(), 0777), 0);
    ASSERT_EQ(symlink(out.file("open").c_str(), tmp.file("link").c_str()), 0);
    // The link leads to a file with mode 0777; following it would copy those bits, while the
    // correct result is the 0600 given here.
    ASSERT_EQ(k_file_replace(tmp.file("link").c_str(), "x", 1, 0600 | K_FILE_KEEP_MODE), K_FILE_REPLACED);
    umask(mask);
    EXPECT_EQ(mode_of(tmp.file("link")), 0600u);
    EXPECT_EQ(mode_of(out.file("open")), 0777u);
}

// Gets the id of a process that has ended by starting one that exits at once. It has to be waited
// for: until then it remains as a zombie, and its id would still look alive.
std::string pid_gone() {
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    return std::to_string(gone);
}

// Counts the names of the file itself without following a link; 0 stands for a missing file.
nlink_t links_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

/* What stands at the very name a save is about to create (a hard or symbolic link to a file
   outside, put there by someone who guessed it) is passed over, as is a new file that someone
   links elsewhere the moment it is made: each costs one fresh name, the file outside keeps its
   bytes, the planted names stay theirs, and the saved file has one link of its own. */
TEST(KFileReplace, APlantedNameOrALinkedNewFileCostsOneFreshName) {
    ktest::TempDir out, tmp;
    const std::string victim = out.file("victim"), path = tmp.file("saved");
    ktest::write_file(victim, "untouched");
    using ktest::Plant;
    // The three plants meet successive creations: a hard link, a symbolic link, and a second name
    // given to the file just made. The save therefore succeeds at its fourth name.
    ktest::plant_at_next_creations(path + K_FILE_TEMP_INFIX, victim, {Plant::HARD_LINK, Plant::SYMLINK, Plant::LINK_AFTER});
    ASSERT_EQ(k_file_replace(path.c_str(), "new", 3, 0644), K_FILE_REPLACED);
    // Shows that each plant was met; otherwise the checks below would pass without having tested
    // anything.
    EXPECT_EQ(ktest::plant_steps_left(), 0u);
    EXPECT_EQ(ktest::read_file(path), "new");
    EXPECT_EQ(links_of(path), 1u);
    EXPECT_EQ(ktest::read_file(victim), "untouched");
    EXPECT_EQ(links_of(victim), 2u) << "its own name and the planted hard link";
    EXPECT_EQ(ktest::read_file(victim + ".1"), "") << "the file linked the moment it was made got no byte";
    const std::vector<std::string> met = ktest::planted_names();
    // The names come in planting order, so index 1 is the symbolic link and index 2 the new file
    // that was linked elsewhere.
    ASSERT_EQ(met.size(), 3u);
    EXPECT_TRUE(is_link(met[1]));
    EXPECT_EQ(folder_entries(tmp.path()).size(), 3u) << "saved and the two planted names, no new file left";
    // The save has to remove the name it abandoned, because that file was its own; the first two
    // belong to the planter and stay.
    EXPECT_EQ(access(met[2].c_str(), F_OK), -1);

    /* Every try taken: the save gives up after K_FILE_TEMP_TRIES names and changes nothing. */
    ktest::plant_at_next_creations(path + K_FILE_TEMP_INFIX, victim, std::vector<Plant>(K_FILE_TEMP_TRIES, Plant::SYMLINK));
    errno = 0;
    EXPECT_EQ(k_file_replace(path.c_str(), "other", 5, 0644), K_FILE_REPLACE_NO_TEMP);
    EXPECT_EQ(errno, EEXIST);
    // Plants are state outside this test, so they are switched off before other code creates
    // files.
    ktest::plant_clear();
    EXPECT_EQ(ktest::read_file(path), "new");
    EXPECT_EQ(ktest::read_file(victim), "untouched");
}

/* A device at the target is never replaced by a save (as the superuser that would swap /dev/null
   for a file); a pipe is left as well. */
/* The planted-link check of every writer, checked itself: a writer that makes its new file
   exclusively but renames it whatever links it has (through open or through fopen), and one whose
   new file never bears the path's name, each fail it; k_file_replace passes. */
TEST(PlantedLinks, TheCheckFailsWritersThatMissOrIgnoreItsPlants) {
    /* "<path>.new<n>", the first free n, made exclusively and renamed over path unchecked. */
    auto exclusive_unchecked = [](bool by_fopen) {
        // Captures the flag by value because the returned function outlives the call that made it.
        return [by_fopen](const std::string &path) {
            for (int n = 0; n < 10; ++n) {
                const std::string temp = path + ".new" + std::to_string(n);
                bool written = false;
                if (by_fopen) {
                    FILE *f = fopen(temp.c_str(), "wx");
                    // A taken name leads to the next number, so a planted link is avoided at
                    // creation; what these writers omit is a look at the link count afterwards.
                    if (!f && errno == EEXIST) continue;
                    if (!f) return false;
                    written = fputs("bytes", f) >= 0;
                    // Buffered text reaches the file at fclose, so its result decides as well. The
                    // close stands first in the condition so that it happens even after a failed
                    // write.
                    written = fclose(f) == 0 && written;
                } else {
                    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
                    if (fd < 0 && errno == EEXIST) continue;
                    if (fd < 0) return false;
                    written = write(fd, "bytes", 5) == 5;
                    written = close(fd) == 0 && written;
                }
                // Renames without asking how many names the file has, which is the omission the
                // check must detect.
                return written && rename(temp.c_str(), path.c_str()) == 0;
            }
            return false;
        };
    };
    auto nameless = [](const std::string &path) {
        // Keeps the folder with its slash and adds a template, so "/d/f" gives "/d/.saveXXXXXX".
        // mkstemp replaces the X characters in place, so the rename below uses the actual name.
        std::string temp = path.substr(0, path.rfind('/') + 1) + ".saveXXXXXX";
        const int fd = mkstemp(temp.data());
        if (fd < 0) return false;
        const bool written = write(fd, "bytes", 5) == 5;
        return close(fd) == 0 && written && rename(temp.c_str(), path.c_str()) == 0;
    };
    struct Writer {
        const char *what;
        std::function<bool(const std::string &)> save;
        const char *failure; /* a text of the failures it must draw; nullptr: none */
    };
    const Writer writers[] = {
        {"open(O_EXCL), links unchecked", exclusive_unchecked(false), "the second name given to a new file"},
        {"fopen(\"wx\"), links unchecked", exclusive_unchecked(true), "the second name given to a new file"},
        {"a new file named apart from the path", nameless, "links planted at the names it creates"},
        {"k_file_replace", [](const std::string &path) { return k_file_replace(path.c_str(), "bytes", 5, 0644) == K_FILE_REPLACED; },
         nullptr},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.what);
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            // Failures raised in here go into results and do not fail this test. The reporter ends
            // with the enclosing block, so the expectations after it count normally again.
            ktest::expect_save_ignores_planted_links(w.save);
        }
        std::string told;
        for (int i = 0; i < results.size(); ++i) told += results.GetTestPartResult(i).message() + std::string("\n");
        // A careless writer must draw the particular failure named for it, not just any; the last
        // writer must draw none.
        if (w.failure)
            EXPECT_NE(told.find(w.failure), std::string::npos) << told;
        else
            EXPECT_EQ(results.size(), 0) << told;
    }
}

TEST(KFileReplace, ADeviceOrAPipeAtTheTargetStaysInPlace) {
    ktest::TempDir tmp;
    const std::string pipe = tmp.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string &path : {pipe, std::string("/dev/null")}) {
        errno = 0;
        EXPECT_EQ(k_file_replace(path.c_str(), "x", 1, 0644), K_FILE_REPLACE_NO_TEMP) << path;
        // The error tells a deliberate refusal of this kind of target apart from a folder that
        // cannot be written to.
        EXPECT_EQ(errno, ENOTSUP) << path;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        // A save that renamed over the name would have left a regular file there.
        EXPECT_FALSE(S_ISREG(st.st_mode)) << path;
    }
    EXPECT_EQ(folder_entries(tmp.path()), std::vector<std::string>{"pipe"});
}

/* The new file of a save made in a folder held open: the names it takes and the room it needs. */
TEST(KFileCreateTemp, MakesANewFileOfItsOwnInTheFolderGiven) {
    ktest::TempDir tmp;
    // The new file is created relative to this open folder, so the name handed back has no path in
    // front of it.
    const int dir = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    char name[64];
    const int fd = k_file_create_temp(dir, ".dl-", ".part", 0600, name, sizeof name);
    ASSERT_GE(fd, 0);
    // The process id follows the prefix; the sweeps rely on it to find out whether the writer
    // still runs.
    EXPECT_EQ(std::string(name).rfind(".dl-" + std::to_string(getpid()) + "-", 0), 0u) << name;
    EXPECT_EQ(std::string(name).substr(strlen(name) - 5), ".part") << name;
    EXPECT_TRUE(k_file_single_link(fd));
    ASSERT_EQ(link(tmp.file(name).c_str(), tmp.file("second").c_str()), 0);
    // The same descriptor gives a different answer once a second name exists, so the count is read
    // from the open file at each call.
    EXPECT_FALSE(k_file_single_link(fd));
    close(fd);
    // The 8 bytes beyond K_FILE_TEMP_TAIL_MAX are fewer than the 9 characters of ".dl-" and
    // ".part" together, so the name might not fit and the call must refuse.
    char small[K_FILE_TEMP_TAIL_MAX + 8];
    errno = 0;
    EXPECT_EQ(k_file_create_temp(dir, ".dl-", ".part", 0600, small, sizeof small), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    close(dir);
    // The first file and its second name are the only entries, so the refused call created
    // nothing.
    EXPECT_EQ(folder_entries(tmp.path()).size(), 2u);
}

/* Downloads cut short leave "<prefix><pid>-<unique><suffix>" in any folder of a tree: the sweep
   removes those of processes that are gone at every depth, and keeps a running writer's, other
   names, and what links lead to (a linked folder is not entered, a link of that name stays). */
TEST(KFileRemoveStaleTempsBelow, SweepsEveryFolderOfTheTreeWithoutFollowingALink) {
    ktest::TempDir tmp, outside;
    // Three kinds of owner: a process that has ended, this one, and the parent, which is still
    // running.
    const std::string g = pid_gone(), me = std::to_string(getpid()), running = std::to_string(getppid());
    const std::string folder = "tiles/.dl-" + g + "-5.part";
    // Parents stand before their subfolders because mkdir creates one level only. The last entry
    // is a folder that bears a temporary's name and must be kept.
    for (const std::string dir : {"tiles", "tiles/a", "tiles/a/b", "tiles/a/b/c", folder.c_str()})
        ASSERT_EQ(mkdir(tmp.file(dir).c_str(), 0700), 0);
    struct Case {
        std::string name;
        bool removed;
    };
    // The names to be removed lie at three depths, and one has a unique part with a hyphen in it,
    // "7-3fa". The others each break one condition: a living owner, an empty unique part, a letter
    // before the process id, a longer suffix, a missing prefix or an unrelated name.
    const Case cases[] = {
        {".dl-" + g + "-1.part", true},
        {"tiles/a/b/c/.dl-" + g + "-7-3fa.part", true},
        {"tiles/.dl-" + g + "-2.part", true},
        {"tiles/a/.dl-" + me + "-1.part", false},
        {"tiles/a/b/.dl-" + running + "-1.part", false},
        {"tiles/.dl-" + g + "-.part", false},
        {"tiles/.dl-x" + g + "-1.part", false},
        {"tiles/.dl-" + g + "-1.parts", false},
        {"tiles/a/" + g + "-1.part", false},
        {"tiles/a.png", false},
        {"tiles/.asset_state.tmp-" + g + "-1", false},
    };
    for (const Case &c : cases) ktest::write_file(tmp.file(c.name), "x");
    ktest::write_file(outside.file(".dl-" + g + "-1.part"), "outside");
    // Two traps: a linked folder holding a file whose name matches, and a link that itself bears a
    // matching name.
    ASSERT_EQ(symlink(outside.path().c_str(), tmp.file("tiles/a/linked").c_str()), 0);
    ASSERT_EQ(symlink(outside.file(".dl-" + g + "-1.part").c_str(), tmp.file("tiles/.dl-" + g + "-9.part").c_str()), 0);
    ktest::LogCapture log(LOG_INFO);
    // Only the three cases marked true are counted; the folder and the link with matching names
    // are not.
    EXPECT_EQ(k_file_remove_stale_temps_below(tmp.path().c_str(), ".dl-", ".part"), 3);
    for (const Case &c : cases) EXPECT_EQ(access(tmp.file(c.name).c_str(), F_OK) != 0, c.removed) << c.name;
    EXPECT_EQ(ktest::read_file(outside.file(".dl-" + g + "-1.part")), "outside");
    EXPECT_TRUE(is_link(tmp.file("tiles/.dl-" + g + "-9.part")));
    EXPECT_EQ(access(tmp.file(folder).c_str(), F_OK), 0) << "a folder of that name stays";
    EXPECT_TRUE(log.contains("removed " + tmp.file("tiles/a/b/c/.dl-" + g + "-7-3fa.part") + ", left by process " + g))
        << log.text();
    // A folder that does not exist has nothing to sweep and gives 0.
    EXPECT_EQ(k_file_remove_stale_temps_below(tmp.file("none").c_str(), ".dl-", ".part"), 0);
}

/* A save cut short by a kill leaves "<path>.tmp-<pid>-<unique>" behind: the sweep removes those of
   processes that are gone, and nothing else (a running writer's, this process's, other names);
   given a name, only that file's. */
TEST(KFileRemoveStaleTemps, RemovesOnlyTemporariesOfProcessesThatAreGone) {
    ktest::TempDir tmp;
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    // Reaping the child frees its id; as a zombie it would still count as a running process and
    // its files would be kept.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string g = std::to_string(gone), me = std::to_string(getpid());
    const std::string parent = std::to_string(getppid()); /* running */
    const std::vector<std::string> removed = {"client.json.tmp-" + g + "-a1B2c3", "gui_hero.json.tmp-" + g + "-7"};
    // Near misses: owners that still run, nothing after the last hyphen, "12x" in place of a
    // process id, and no file name before ".tmp-".
    const std::vector<std::string> kept = {
        "client.json",  "client.json.tmp-" + me + "-x9", "client.json.tmp-" + parent + "-x9", "client.json.tmp-" + g + "-",
        "a.tmp-12x-b",  ".tmp-" + g + "-b",              "client.json.bad",                   "notes.tmp"};
    for (const std::string &name : removed) ktest::write_file(tmp.file(name), "{");
    for (const std::string &name : kept) ktest::write_file(tmp.file(name), "{");
    ASSERT_EQ(mkdir(tmp.file("dir.tmp-" + g + "-d").c_str(), 0700), 0);
    ASSERT_EQ(symlink("client.json", tmp.file("link.tmp-" + g + "-d").c_str()), 0);
    ktest::LogCapture log(LOG_INFO);
    // The name must match in full: "gui_hero" is merely the beginning of "gui_hero.json", so
    // nothing is removed.
    EXPECT_EQ(k_file_remove_stale_temps(tmp.path().c_str(), "gui_hero"), 0) << "another file's";
    EXPECT_EQ(k_file_remove_stale_temps(tmp.path().c_str(), "gui_hero.json"), 1);
    // Without a name every file's temporaries are swept. One is left to remove, since the call
    // before already took the other.
    EXPECT_EQ(k_file_remove_stale_temps(tmp.path().c_str(), nullptr), 1);
    for (const std::string &name : removed) EXPECT_EQ(access(tmp.file(name).c_str(), F_OK), -1) << name;
    for (const std::string &name : kept) EXPECT_EQ(access(tmp.file(name).c_str(), F_OK), 0) << name;
    EXPECT_EQ(access(tmp.file("dir.tmp-" + g + "-d").c_str(), F_OK), 0) << "only regular files";
    EXPECT_TRUE(is_link(tmp.file("link.tmp-" + g + "-d"))) << "only regular files";
    EXPECT_TRUE(log.contains("left by process " + g + " in the middle of a save")) << log.text();
    EXPECT_EQ(k_file_remove_stale_temps(tmp.file("none").c_str(), nullptr), 0);
}

TEST(KFileRenameNoreplace, TakesOnlyAFreeName) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("a"), "a");
    ktest::write_file(tmp.file("taken"), "taken");
    ASSERT_EQ(symlink(tmp.file("nowhere").c_str(), tmp.file("dangling").c_str()), 0);
    // The dangling link matters because its destination is missing: a check that follows links
    // would take the name for free.
    for (const char *to : {"taken", "dangling"}) {
        errno = 0;
        EXPECT_FALSE(k_file_rename_noreplace(tmp.file("a").c_str(), tmp.file(to).c_str())) << to;
        EXPECT_EQ(errno, EEXIST) << to;
    }
    EXPECT_EQ(ktest::read_file(tmp.file("taken")), "taken");
    EXPECT_TRUE(is_link(tmp.file("dangling")));
    EXPECT_TRUE(k_file_rename_noreplace(tmp.file("a").c_str(), tmp.file("b").c_str()));
    EXPECT_EQ(ktest::read_file(tmp.file("b")), "a");
    // The source name is gone after the one successful rename, and the refused attempts changed
    // nothing.
    EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"b", "dangling", "taken"}));
}

TEST(KFileFreeSpace, AgreesWithPythonStatvfs) {
    ktest::TempDir tmp;
    uint64_t bytes = 0;
    ASSERT_TRUE(k_file_free_space(tmp.path().c_str(), &bytes));
    std::string out;
    // Multiplies the blocks open to ordinary users by the fragment size, so space reserved for the
    // superuser is not counted.
    ASSERT_EQ(ktest::run_command("python3 -c 'import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bavail*s.f_frsize)' '" +
                                     tmp.path() + "'",
                                 &out),
              0);
    // Stops at the newline that print adds. A double holds whole numbers exactly up to 2^53, far
    // finer than the tolerance below.
    const double want = std::strtod(out.c_str(), nullptr);
    /* Other programs write meanwhile: agree within 256 MiB. */
    EXPECT_NEAR(static_cast<double>(bytes), want, 256.0 * 1024 * 1024);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(k_file_free_space("/nonexistent/x", &bytes));
    // A failed query clears the output, so the amount read earlier cannot be taken for a result.
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(log.contains("cannot read the free space of /nonexistent/x (error 2)"));
}

}  // namespace
