#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "k_files.h"
#include "k_log.h"
#include "k_test_support.h"

namespace {

std::vector<std::string> names(LIST *list) {
    std::vector<std::string> out;
    list_foreach(node, list) { out.push_back(static_cast<K_FILE_INFO *>(node->ptr)->name); }
    return out;
}

std::vector<std::string> folder_entries(const std::string &dir) {
    std::vector<std::string> out;
    EXPECT_TRUE(ktest::command_lines("ls -A '" + dir + "'", &out));
    return out;
}

TEST(KScanDir, OrdersByModificationTimeAsPythonSetsThem) {
    ktest::TempDir tmp;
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
    ktest::TempDir script_dir;
    ktest::write_file(script_dir.file("order.py"), script);
    std::vector<std::string> want;
    ASSERT_TRUE(ktest::command_lines("python3 '" + script_dir.file("order.py") + "' '" + tmp.path() + "'", &want));
    LIST *list = new_generic_list(0);
    ASSERT_TRUE(k_scan_dir(tmp.path().c_str(), list, 1));
    EXPECT_EQ(names(list), want);
    list_destroy(&list);

    /* Without recursion the sub-folder is ignored; a trailing slash gives no doubled separator. */
    list = new_generic_list(0);
    ASSERT_TRUE(k_scan_dir((tmp.path() + "/").c_str(), list, 0));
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
    EXPECT_FALSE(k_scan_dir("/tmp", nullptr, 0));
    list_destroy(&list);
}

TEST(KPathJoin, AddsOneSeparatorOnlyWhenNeeded) {
    struct Case {
        const char *dir, *name, *want;
    };
    const Case cases[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a\\", "b", "a\\b"}, {"", "b", "b"}, {"/", "x", "/x"}};
    for (const Case &c : cases) {
        char *got = k_path_join(c.dir, c.name);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want);
        free(got);
    }
    EXPECT_EQ(k_path_join(nullptr, "x"), nullptr);
    EXPECT_EQ(k_path_join("x", nullptr), nullptr);
}

TEST(KFileInfoCmp, OrdersByTimeThenSecondaryKeyWithNullFirst) {
    K_FILE_INFO a{nullptr, 10, 0}, b{nullptr, 10, 1}, c{nullptr, 20, 0};
    EXPECT_EQ(k_file_info_cmp(&a, &b), -1);
    EXPECT_EQ(k_file_info_cmp(&b, &a), 1);
    EXPECT_EQ(k_file_info_cmp(&c, &b), 1);
    EXPECT_EQ(k_file_info_cmp(&a, &a), 0);
    EXPECT_EQ(k_file_info_cmp(nullptr, &a), -1);
    EXPECT_EQ(k_file_info_cmp(&a, nullptr), 1);
}

TEST(KFileReadBounded, AcceptsASizeEqualToTheCap) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("f"), std::string("ab\0cd", 5));
    char *buf = nullptr;
    size_t len = 9;
    ASSERT_TRUE(k_file_read_bounded(tmp.file("f").c_str(), 5, &buf, &len));
    EXPECT_EQ(std::string(buf, len), std::string("ab\0cd", 5));
    EXPECT_EQ(buf[5], '\0');
    free(buf);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(k_file_read_bounded(tmp.file("f").c_str(), 4, &buf, &len));
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(log.contains("is 5 bytes, over the 4 cap"));
    ktest::write_file(tmp.file("empty"), "");
    ASSERT_TRUE(k_file_read_bounded(tmp.file("empty").c_str(), 0, &buf, &len));
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], '\0');
    free(buf);
    EXPECT_FALSE(k_file_read_bounded(tmp.file("missing").c_str(), 10, &buf, &len));
    EXPECT_TRUE(log.contains("k_file_read_bounded: cannot open "));
}

TEST(KFileSameContent, ComparesEveryByte) {
    ktest::TempDir tmp;
    std::string big(K_FILE_BLOCK_SIZE * 2 + 17, 'x');
    ktest::write_file(tmp.file("a"), big);
    ktest::write_file(tmp.file("b"), big);
    EXPECT_TRUE(k_file_same_content(tmp.file("a").c_str(), tmp.file("b").c_str()));
    big.back() = 'y';
    ktest::write_file(tmp.file("b"), big);
    EXPECT_FALSE(k_file_same_content(tmp.file("a").c_str(), tmp.file("b").c_str()));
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
    std::mt19937 rng(7);
    for (char &c : data) c = static_cast<char>(rng());
    ktest::write_file(tmp.file("src"), data);
    uint64_t bytes = 1;
    ASSERT_TRUE(k_file_copy_verified(tmp.file("src").c_str(), tmp.file("dst").c_str(), &bytes));
    EXPECT_EQ(bytes, data.size());
    EXPECT_EQ(ktest::run_command("cmp -s '" + tmp.file("src") + "' '" + tmp.file("dst") + "'"), 0);
    EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"dst", "src"}));
}

TEST(KFileCopyVerified, NeverReplacesAnExistingNameNorALink) {
    ktest::TempDir tmp;
    ktest::write_file(tmp.file("src"), "new");
    ktest::write_file(tmp.file("dst"), "old");
    ASSERT_EQ(symlink(tmp.file("nowhere").c_str(), tmp.file("dangling").c_str()), 0);
    ktest::LogCapture log(LOG_ERR);
    uint64_t bytes = 5;
    EXPECT_FALSE(k_file_copy_verified(tmp.file("src").c_str(), tmp.file("dst").c_str(), &bytes));
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(log.contains("exists, not replaced"));
    EXPECT_EQ(ktest::read_file(tmp.file("dst")), "old");
    EXPECT_FALSE(k_file_copy_verified(tmp.file("src").c_str(), tmp.file("dangling").c_str(), &bytes));
    EXPECT_EQ(access(tmp.file("nowhere").c_str(), F_OK), -1);
    EXPECT_FALSE(k_file_copy_verified(tmp.file("missing").c_str(), tmp.file("dst2").c_str(), &bytes));
    EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"dangling", "dst", "src"}));
}

TEST(KFileWriteAtomic, ReplacesTheFileAndLeavesNoTemporary) {
    ktest::TempDir tmp;
    const std::string path = tmp.file("f");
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
    EXPECT_EQ(ktest::read_file(path), "hello");
}

TEST(KFileWriteAtomic, FailingPartWayKeepsTheOldContent) {
    ktest::TempDir tmp;
    const std::string path = tmp.file("f");
    ktest::write_file(path, "old content");
    const std::string big(64 * 1024, 'n');
    const int status = ktest::run_in_child([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
        return k_file_write_atomic(path.c_str(), big.data(), big.size()) ? 1 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ktest::read_file(path), "old content");
    EXPECT_EQ(folder_entries(tmp.path()), (std::vector<std::string>{"f"}));
}

TEST(KFileFreeSpace, AgreesWithPythonStatvfs) {
    ktest::TempDir tmp;
    uint64_t bytes = 0;
    ASSERT_TRUE(k_file_free_space(tmp.path().c_str(), &bytes));
    std::string out;
    ASSERT_EQ(ktest::run_command("python3 -c 'import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bavail*s.f_frsize)' '" +
                                     tmp.path() + "'",
                                 &out),
              0);
    const double want = std::strtod(out.c_str(), nullptr);
    /* Other programs write meanwhile: agree within 256 MiB. */
    EXPECT_NEAR(static_cast<double>(bytes), want, 256.0 * 1024 * 1024);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(k_file_free_space("/nonexistent/x", &bytes));
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(log.contains("cannot read the free space of /nonexistent/x (error 2)"));
}

}  // namespace
