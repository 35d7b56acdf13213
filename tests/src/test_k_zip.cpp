#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "k_log.h"
#include "k_plant_test_util.h"
#include "k_test_support.h"
#include "k_zip.h"

namespace {

const char *kScript = "src/data/zip_fixtures.py";

/* The archives are written once for the whole program by tests/src/data/zip_fixtures.py. */
class Zip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ktest::TempDir();
        const std::string cmd = ktest::python3() + " '" + ktest::test_dir() + "/" + kScript + "' build '" + dir_->path() + "'";
        built_ = ktest::run_command(cmd) == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(built_) << "the fixture script failed"; }

    static std::string path(const std::string &name) { return dir_->file(name); }
    static bool have(const std::string &name) { return std::filesystem::exists(path(name)); }
    static std::string python_read(const std::string &archive, const std::string &member) {
        std::string out;
        EXPECT_EQ(ktest::run_command(ktest::python3() + " '" + ktest::test_dir() + "/" + kScript + "' read '" + path(archive) +
                                         "' '" + member + "'",
                                     &out),
                  0);
        return out;
    }
    static std::vector<std::string> names(const std::string &archive) {
        std::vector<std::string> lines;
        EXPECT_TRUE(ktest::command_lines(
            ktest::python3() + " '" + ktest::test_dir() + "/" + kScript + "' names '" + path(archive) + "'", &lines));
        return lines;
    }
    /* k_zip_read's result as a string; false when it failed. */
    static bool read(const std::string &archive, const std::string &member, std::string *out,
                     size_t max = SIZE_MAX) {
        unsigned char *data = reinterpret_cast<unsigned char *>(1);
        size_t size = 99;
        const int rc = k_zip_read(path(archive).c_str(), member.c_str(), max, &data, &size);
        if (rc != 0) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
            return false;
        }
        EXPECT_NE(data, nullptr);
        if (!data) return false;
        EXPECT_EQ(data[size], 0) << "the zero byte behind the data";
        out->assign(reinterpret_cast<char *>(data), size);
        free(data);
        return true;
    }

    static ktest::TempDir *dir_;
    static bool built_;
};
ktest::TempDir *Zip::dir_ = nullptr;
bool Zip::built_ = false;

/* Every member of archives from Info-ZIP's zip and python3's zipfile (stored, deflated at -9, a
   data descriptor written to a pipe, zip64 extras in the local headers only) comes out equal to
   zipfile's read() and to unzip -p, into memory and into a file. */
TEST_F(Zip, EveryMemberEqualsZipfileAndUnzip) {
    const char *archives[] = {"infozip_stored.zip", "infozip_best.zip", "infozip_comment.zip",
                              "py_deflated.zip",    "py_pipe.zip",      "py_force_zip64.zip"};
    const bool unzip = ktest::have_program("unzip");
    int checked = 0;
    for (const char *archive : archives) {
        if (!have(archive)) {
            ADD_FAILURE() << archive << " was not made (is Info-ZIP's zip installed?)";
            continue;
        }
        for (const std::string &member : names(archive)) {
            SCOPED_TRACE(std::string(archive) + ": " + member);
            const std::string want = python_read(archive, member);
            std::string got;
            ASSERT_TRUE(read(archive, member, &got));
            EXPECT_EQ(got, want);
            if (unzip) {
                std::string unzipped;
                ASSERT_EQ(ktest::run_command("unzip -p '" + path(archive) + "' '" + member + "'", &unzipped), 0);
                EXPECT_EQ(got, unzipped);
            }
            ktest::TempDir out;
            ASSERT_EQ(k_zip_extract_to_file(path(archive).c_str(), member.c_str(), out.file("m").c_str()), 0);
            EXPECT_EQ(ktest::read_file(out.file("m")), want);
            checked++;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST_F(Zip, FindFillsTheEntryFromTheCentralDirectory) {
    K_ZIP_ENTRY e{};
    ASSERT_EQ(k_zip_find(path("py_deflated.zip").c_str(), "dir/small.txt", &e), 0);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.uncompressed_size, 15u);
    EXPECT_EQ(e.crc, 0x512ed020u); /* python3: zlib.crc32(b"hello, archive\n") */
    EXPECT_EQ(k_zip_find(path("py_deflated.zip").c_str(), "dir/small.tx", nullptr), -1);
    EXPECT_EQ(k_zip_find(path("py_deflated.zip").c_str(), "ir/small.txt", nullptr), -1);
    EXPECT_EQ(k_zip_find(path("py_deflated.zip").c_str(), "DIR/SMALL.TXT", nullptr), -1);
    EXPECT_EQ(k_zip_find(path("py_deflated.zip").c_str(), "empty", nullptr), 0);
}

/* The first match in central-directory order, which zipinfo -1 lists. */
TEST_F(Zip, SuffixSearchTakesTheFirstInDirectoryOrder) {
    std::vector<std::string> order;
    if (ktest::have_program("zipinfo")) {
        ASSERT_TRUE(ktest::command_lines("zipinfo -1 '" + path("suffix.zip") + "'", &order));
    } else {
        order = names("suffix.zip");
    }
    std::string first;
    for (const std::string &n : order)
        if (n.size() >= 8 && n.compare(n.size() - 8, 8, "data.pkl") == 0) {
            first = n;
            break;
        }
    ASSERT_EQ(first, "model/extra_data.pkl");
    char buf[64];
    ASSERT_EQ(k_zip_find_suffix(path("suffix.zip").c_str(), "data.pkl", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, first.c_str());
    ASSERT_EQ(k_zip_find_suffix(path("suffix.zip").c_str(), "/data.pkl", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "archive/data.pkl");
    /* Exact mode finds only the equal name. */
    K_ZIP_ENTRY e{};
    EXPECT_EQ(k_zip_find(path("suffix.zip").c_str(), "data.pkl", &e), 0);
    std::string got;
    ASSERT_TRUE(read("suffix.zip", "data.pkl", &got));
    EXPECT_EQ(got, "data.pkl");

    /* A short buffer: the name is cut and terminated, the search still succeeds. */
    char small[6];
    ASSERT_EQ(k_zip_find_suffix(path("suffix.zip").c_str(), "/data.pkl", small, sizeof small), 0);
    EXPECT_STREQ(small, "archi");
    EXPECT_EQ(k_zip_find_suffix(path("suffix.zip").c_str(), "data.pkl", nullptr, 10), -1);
    EXPECT_EQ(k_zip_find_suffix(path("suffix.zip").c_str(), "data.pkl", buf, 0), -1);
    EXPECT_EQ(k_zip_find_suffix(path("suffix.zip").c_str(), "nothing", buf, sizeof buf), -1);
}

/* Failures that must not leave an output file; the log says which of them have a message. */
TEST_F(Zip, FailuresLeaveNoFileAndLogOnlyTheirOwnMessages) {
    struct Case {
        const char *archive, *member, *message; /* message "" when the failure is silent */
        bool or_silent = false;                 /* the message, or none at all */
    };
    const Case cases[] = {
        {"infozip_zip64.zip", "text.txt", "is ZIP64 or damaged, not read"},
        /* Encrypted, and inflated as it is: the bytes fail as a deflate stream (silently) or come
           out wrong, as the encryption header's random bytes of that run decide. */
        {"infozip_crypt.zip", "text.txt", "text.txt in %s came out ", true},
        {"py_bzip2.zip", "text.txt", "in %s is compressed by method 12, not read"},
        {"py_lzma.zip", "text.txt", "in %s is compressed by method 14, not read"},
        {"cd_beyond.zip", "A", "is ZIP64 or damaged, not read"},
        {"cd_ffffffff.zip", "A", "is ZIP64 or damaged, not read"},
        {"usize_ffffffff.zip", "big", ""},
        {"csize_ffffffff.zip", "big", ""},
        {"altered.zip", "a.txt", "came out 950 bytes, crc "},
        {"truncated_deflate.zip", "cut", "came out "},
        {"one_more.zip", "a.txt", ""},
        {"bomb.zip", "bomb", ""},
        {"bad_central_signature.zip", "B", ""},
        {"bad_local_signature.zip", "A", ""},
        {"comment_garbage.zip", "A", ""},
        {"tiny.zip", "A", ""},
        {"no_archive.zip", "A", ""},
        {"missing.zip", "A", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive);
        if (!have(c.archive) && std::string(c.archive).rfind("infozip", 0) == 0) {
            ADD_FAILURE() << "Info-ZIP's zip made no " << c.archive;
            continue;
        }
        std::string message = c.message;
        const size_t at = message.find("%s");
        if (at != std::string::npos) message.replace(at, 2, path(c.archive));
        ktest::TempDir out;
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k_zip_extract_to_file(path(c.archive).c_str(), c.member, out.file("m").c_str()), -1);
        EXPECT_FALSE(std::filesystem::exists(out.file("m")));
        std::string got;
        EXPECT_FALSE(read(c.archive, c.member, &got));
        if (message.empty()) {
            EXPECT_EQ(log.text(), "");
        } else if (c.or_silent) {
            for (const std::string &line : log.lines()) EXPECT_NE(line.find(message), std::string::npos) << line;
        } else {
            EXPECT_TRUE(log.contains(message)) << log.text();
        }
    }
}

TEST_F(Zip, TheSizeAndCrcMessageNamesBothSides) {
    ktest::LogCapture log(LOG_ERR);
    std::string got;
    EXPECT_FALSE(read("altered.zip", "a.txt", &got));
    /* python3: zlib.crc32 of the member's bytes, 950 of them */
    EXPECT_TRUE(log.contains("zip: a.txt in " + path("altered.zip") + " came out 950 bytes, crc ")) << log.text();
    EXPECT_TRUE(log.contains("; 950, ")) << log.text();
}

TEST_F(Zip, EndRecordSearch) {
    std::string got;
    /* The longest comment still lets the end record be found; one byte more of garbage does not. */
    EXPECT_TRUE(read("comment_max.zip", "A", &got));
    EXPECT_EQ(got, "first");
    EXPECT_FALSE(read("comment_garbage.zip", "A", &got));
    /* A second end record inside the comment is nearer the end of the file: its directory holds
       only B. */
    EXPECT_FALSE(read("two_ends.zip", "A", &got));
    ASSERT_TRUE(read("two_ends.zip", "B", &got));
    EXPECT_EQ(got, "second");
}

TEST_F(Zip, DataOffsetComesFromTheLocalHeader) {
    std::string got;
    /* b.txt's local header has a 40-byte extra field the central one lacks; a.txt's a longer name
       too, which zipfile refuses to read, so a.txt is compared with b.txt's equal bytes. */
    const std::string want = python_read("local_lengths.zip", "b.txt");
    ASSERT_TRUE(read("local_lengths.zip", "b.txt", &got));
    EXPECT_EQ(got, want);
    ASSERT_TRUE(read("local_lengths.zip", "a.txt", &got));
    EXPECT_EQ(got, want);
}

TEST_F(Zip, EmptyMemberAndTheMaximumSize) {
    std::string got = "x";
    ASSERT_TRUE(read("empty_member.zip", "empty", &got));
    EXPECT_EQ(got, "");
    ASSERT_TRUE(read("local_lengths.zip", "a.txt", &got, 950));
    EXPECT_EQ(got.size(), 950u);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_FALSE(read("local_lengths.zip", "a.txt", &got, 949));
    EXPECT_TRUE(log.contains("zip: a.txt in " + path("local_lengths.zip") + " is 950 bytes, more than the 949 allowed"))
        << log.text();
    log.clear();
    /* A ZIP64 size fails before the size comparison, silently. */
    EXPECT_FALSE(read("usize_ffffffff.zip", "big", &got, 10));
    EXPECT_EQ(log.text(), "");
    unsigned char *data = nullptr;
    size_t size = 0;
    EXPECT_EQ(k_zip_read(path("empty_member.zip").c_str(), "empty", 10, nullptr, &size), -1);
    EXPECT_EQ(k_zip_read(path("empty_member.zip").c_str(), "empty", 10, &data, nullptr), -1);
    EXPECT_EQ(k_zip_extract_to_file(path("empty_member.zip").c_str(), "empty", nullptr), -1);
}

/* A member that fails part way (its bytes altered, its deflate stream cut, a bomb) leaves the file
   that was at the output path as it was, and nothing beside it. */
TEST_F(Zip, AFailedExtractionKeepsTheFileThatWasThere) {
    ktest::TempDir out;
    const std::string kept = out.file("m");
    for (const auto &[archive, member] : {std::pair{"altered.zip", "a.txt"}, {"truncated_deflate.zip", "cut"}, {"bomb.zip", "bomb"}}) {
        SCOPED_TRACE(archive);
        ktest::write_file(kept, "the file that was there");
        ktest::LogCapture quiet(LOG_QUIET);
        EXPECT_EQ(k_zip_extract_to_file(path(archive).c_str(), member, kept.c_str()), -1);
        EXPECT_EQ(ktest::read_file(kept), "the file that was there");
        EXPECT_EQ(ktest::run_command("test \"$(ls -A '" + out.path() + "')\" = m"), 0) << "nothing beside it";
    }
}

TEST_F(Zip, ExtractionNeverWritesThroughAPlantedLink) {
    ktest::expect_save_ignores_planted_links([](const std::string &out) {
        return k_zip_extract_to_file(path("py_deflated.zip").c_str(), "dir/small.txt", out.c_str()) == 0;
    });
}

/* 16 MiB of zeros declared as 1000 bytes: the file sink stops at the declared size. */
TEST_F(Zip, AMemberInflatingPastItsSizeStopsThere) {
    K_ZIP_ENTRY e{};
    ASSERT_EQ(k_zip_find(path("bomb.zip").c_str(), "bomb", &e), 0);
    ASSERT_EQ(e.uncompressed_size, 1000u);
    ktest::TempDir out;
    FILE *f = fopen(out.file("bomb").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ZIP_SINK sink = {f, nullptr, 0, 0};
    EXPECT_EQ(zip_unpack(path("bomb.zip").c_str(), "bomb", &e, &sink), -1);
    fclose(f);
    EXPECT_LE(std::filesystem::file_size(out.file("bomb")), 1000u);
}

TEST(ZipSink, MemorySinkNeverGrows) {
    unsigned char buf[8] = {};
    ZIP_SINK sink = {nullptr, buf, 0, sizeof buf};
    const unsigned char bytes[] = "abcdefghij";
    EXPECT_EQ(zip_sink_write(&sink, bytes, 5), 0);
    EXPECT_EQ(zip_sink_write(&sink, bytes, 4), -1);
    EXPECT_EQ(sink.used, 5u);
    EXPECT_EQ(zip_sink_write(&sink, bytes + 5, 3), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 8), "abcdefgh");
}

/* A valid archive behind 2 GiB of holes: sizes and offsets past 2147483647 are refused, not read. */
TEST(ZipLimits, ArchivesOfTwoGibibytesAreRefused) {
    ktest::TempDir dir;
    const std::string file = dir.file("sparse.zip");
    const std::string script =
        "import struct,zlib,sys\n"
        "off=int(sys.argv[2]); data=b'payload'\n"
        "lh=struct.pack('<IHHHHHIIIHH',0x04034b50,20,0,0,0,0,zlib.crc32(data),len(data),len(data),1,0)+b'a'+data\n"
        "cd=struct.pack('<IHHHHHHIIIHHHHHII',0x02014b50,20,20,0,0,0,0,zlib.crc32(data),len(data),len(data),1,0,0,0,0,0,"
        "off)+b'a'\n"
        "end=struct.pack('<IHHHHIIH',0x06054b50,0,0,1,1,len(cd),off+len(lh),0)\n"
        "f=open(sys.argv[1],'wb'); f.seek(off); f.write(lh+cd+end); f.close()\n";
    ktest::write_file(dir.file("make.py"), script);
    /* Below the limit the same layout reads. */
    ASSERT_EQ(ktest::run_command(ktest::python3() + " '" + dir.file("make.py") + "' '" + file + "' 1000000"), 0);
    unsigned char *data = nullptr;
    size_t size = 0;
    ASSERT_EQ(k_zip_read(file.c_str(), "a", 100, &data, &size), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), "payload");
    free(data);

    ASSERT_EQ(ktest::run_command(ktest::python3() + " '" + dir.file("make.py") + "' '" + file + "' 2147483648"), 0);
    EXPECT_EQ(k_zip_read(file.c_str(), "a", 100, &data, &size), -1);
    /* The unpacking step refuses the local header offset on its own. */
    K_ZIP_ENTRY e = {0, 7, 7, 0, 2147483648ull};
    unsigned char buf[16];
    ZIP_SINK sink = {nullptr, buf, 0, sizeof buf};
    EXPECT_EQ(zip_unpack(file.c_str(), "a", &e, &sink), -1);
    EXPECT_EQ(sink.used, 0u);
}

}  // namespace
