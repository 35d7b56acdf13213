#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "k_icc.h"
#include "k_log.h"
#include "k_test_support.h"

namespace {

/* Images written once for the program by tests/src/data/icc_fixtures.py: tool-made ones
   (ImageMagick, exiftool, webpmux) and hand-made containers for the edge cases. */
class Icc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new ktest::TempDir();
        built_ = ktest::run_command(ktest::python3() + " '" + ktest::test_dir() + "/src/data/icc_fixtures.py' build '" +
                                    dir_->path() + "'") == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(built_) << "the fixture script failed"; }

    static std::string path(const std::string &name) { return dir_->file(name); }
    static std::string bytes(const std::string &name) { return ktest::read_file(path(name)); }

    /* Both entry points on one file; they must agree. The profile, or "" when none came back. */
    static int extract(const std::string &name, std::string *profile) {
        const std::string data = bytes(name);
        unsigned char *icc = reinterpret_cast<unsigned char *>(1);
        size_t len = 5;
        const int from_buffer =
            k_icc_from_buffer(reinterpret_cast<const unsigned char *>(data.data()), data.size(), &icc, &len);
        std::string a = take(from_buffer, icc, len);
        icc = reinterpret_cast<unsigned char *>(1);
        len = 5;
        const int from_file = k_icc_from_file(path(name).c_str(), &icc, &len);
        std::string b = take(from_file, icc, len);
        EXPECT_EQ(from_buffer, from_file) << name;
        EXPECT_EQ(a, b) << name;
        *profile = a;
        return from_buffer;
    }
    static std::string take(int rc, unsigned char *icc, size_t len) {
        if (rc != 1) {
            EXPECT_EQ(icc, nullptr);
            EXPECT_EQ(len, 0u);
            return "";
        }
        std::string out(reinterpret_cast<char *>(icc), len);
        free(icc);
        return out;
    }

    static ktest::TempDir *dir_;
    static bool built_;
};
ktest::TempDir *Icc::dir_ = nullptr;
bool Icc::built_ = false;

/* What exiftool -b -icc_profile extracts from files that ImageMagick, webpmux and exiftool made:
   a profile of icc-profiles-free and one over 64 KiB (several APP2 chunks in a JPEG). */
TEST_F(Icc, ProfilesEqualExiftoolsExtraction) {
    if (!ktest::have_program("exiftool")) GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    if (!std::filesystem::exists(path("small.icc"))) FAIL();
    /* exiftool reads the synthetic profile's header as a profile's. */
    std::string sig;
    ASSERT_EQ(ktest::run_command("exiftool -s3 -ProfileFileSignature '" + path("big.icc") + "'", &sig), 0);
    EXPECT_EQ(sig, "acsp\n");
    EXPECT_GT(bytes("big.icc").size(), 65536u);
    /* One exiftool run writes every image's profile beside it, as NAME.exiftool.icc. */
    ASSERT_EQ(ktest::run_command("cd '" + dir_->path() + "' && exiftool -q -b -icc_profile -w %f.%e.exiftool.icc tool_*"), 0);
    int checked = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_->path())) {
        const std::string name = entry.path().filename();
        if (name.rfind("tool_", 0) != 0 || name.find(".exiftool.icc") != std::string::npos) continue;
        SCOPED_TRACE(name);
        const std::string want = bytes(name + ".exiftool.icc");
        ASSERT_FALSE(want.empty());
        std::string got;
        EXPECT_EQ(extract(name, &got), 1);
        EXPECT_EQ(got, want);
        EXPECT_EQ(got, bytes(name.find("big") != std::string::npos ? "big.icc" : "small.icc"));
        checked++;
    }
    EXPECT_GE(checked, 12) << "ImageMagick, exiftool and webpmux images (are the tools installed?)";
}

TEST_F(Icc, HandMadeContainers) {
    struct Case {
        const char *file;
        int result;
        const char *profile; /* file whose bytes come back, for result 1 */
        const char *message; /* logged text, "" for none */
    };
    const Case cases[] = {
        {"jpeg_order_213.jpg", 1, "big.icc", ""},
        {"jpeg_restart_fill.jpg", 1, "small.icc", ""},
        {"jpeg_duplicate.jpg", -1, nullptr, "icc: JPEG profile chunks do not agree"},
        {"jpeg_totals_differ.jpg", -1, nullptr, "icc: JPEG profile chunks do not agree"},
        {"jpeg_seq_zero.jpg", -1, nullptr, "icc: JPEG profile chunks do not agree"},
        {"jpeg_seq_above.jpg", -1, nullptr, "icc: JPEG profile chunks do not agree"},
        {"jpeg_two_of_three.jpg", -1, nullptr, "icc: JPEG profile has 2 of 3 chunks"},
        {"jpeg_cut_in_third.jpg", 0, nullptr, ""},
        {"jpeg_no_profile.jpg", 0, nullptr, ""},
        {"jpeg_no_profile_cut.jpg", 0, nullptr, ""},
        {"jpeg_262144.jpg", 0, nullptr, ""},
        {"jpeg_not_a_profile.jpg", -1, nullptr, "icc: the JPEG's profile chunks do not make a profile"},
        {"png_small.png", 1, "small.icc", ""},
        {"png_big.png", 1, "big.icc", ""},
        {"png_name79.png", 1, "small.icc", ""},
        {"png_idat_first.png", 0, nullptr, ""},
        {"png_name80.png", -1, nullptr, "icc: a PNG iCCP chunk with a broken header"},
        {"png_name0.png", -1, nullptr, "icc: a PNG iCCP chunk with a broken header"},
        {"png_method1.png", -1, nullptr, "icc: a PNG iCCP chunk with a broken header"},
        {"png_empty_iccp.png", -1, nullptr, "icc: a PNG iCCP chunk with a broken header"},
        {"png_not_a_profile.png", -1, nullptr, "icc: a PNG iCCP chunk that does not inflate to a profile"},
        {"png_cut_stream.png", -1, nullptr, "icc: a PNG iCCP chunk that does not inflate to a profile"},
        {"png_chunk_past_end.png", 0, nullptr, ""},
        {"webp_vp8x_iccp.webp", 1, "small.icc", ""},
        {"webp_vp8_first.webp", 0, nullptr, ""},
        {"webp_bad_profile.webp", -1, nullptr, "icc: an embedded profile of 200 bytes is not a valid profile"},
        {"webp_chunk_past_end.webp", 0, nullptr, ""},
        {"tiff_II.tif", 1, "small.icc", ""},
        {"tiff_MM.tif", 1, "small.icc", ""},
        {"tiff_byte.tif", 1, "small.icc", ""},
        {"small.icc", 0, nullptr, ""}, /* a bare profile is no container */
        {"plain.png", 0, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        if (!std::filesystem::exists(path(c.file))) {
            ADD_FAILURE() << "not made";
            continue;
        }
        ktest::LogCapture log(LOG_DEBUG);
        std::string got;
        EXPECT_EQ(extract(c.file, &got), c.result);
        if (c.profile) {
            EXPECT_EQ(got, bytes(c.profile));
        }
        if (*c.message) {
            EXPECT_TRUE(log.contains(c.message)) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

/* Where the two searches give different answers, as they are meant to. */
TEST_F(Icc, BufferAndFileAnswersOfTheirOwn) {
    const std::string odd = bytes("webp_odd_chunk.webp");
    unsigned char *icc = nullptr;
    size_t len = 0;
    /* A chunk of odd size is padded: the next one is found behind the pad byte. */
    ASSERT_EQ(k_icc_from_buffer(reinterpret_cast<const unsigned char *>(odd.data()), odd.size(), &icc, &len), 1);
    free(icc);

    /* A profile tag of type LONG: no profile in a buffer, an error in a file, neither logged. */
    const std::string tiff = bytes("tiff_long.tif");
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(k_icc_from_buffer(reinterpret_cast<const unsigned char *>(tiff.data()), tiff.size(), &icc, &len), 0);
    EXPECT_EQ(k_icc_from_file(path("tiff_long.tif").c_str(), &icc, &len), -1);
    EXPECT_EQ(icc, nullptr);
    EXPECT_EQ(log.text(), "");

    /* Invalid or cut profile bytes: the buffer search's message and the file search's own. */
    for (const char *name : {"tiff_not_a_profile.tif", "tiff_cut_profile.tif"}) {
        SCOPED_TRACE(name);
        const std::string data = bytes(name);
        log.clear();
        EXPECT_EQ(k_icc_from_file(path(name).c_str(), &icc, &len), -1);
        EXPECT_TRUE(log.contains("icc: the TIFF's profile tag does not hold a profile")) << log.text();
        log.clear();
        const int rc = k_icc_from_buffer(reinterpret_cast<const unsigned char *>(data.data()), data.size(), &icc, &len);
        if (std::string(name) == "tiff_cut_profile.tif") {
            EXPECT_EQ(rc, 0) << "the profile runs past the buffer: the entry is left out";
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_TRUE(log.contains("icc: an embedded profile of 6922 bytes is not a valid profile")) << log.text();
        }
    }

    /* A size field of 600 in a 700-byte chunk is valid; all 700 bytes come back. */
    const std::string p600 = bytes("webp_600_in_700.webp");
    ASSERT_EQ(k_icc_from_buffer(reinterpret_cast<const unsigned char *>(p600.data()), p600.size(), &icc, &len), 1);
    EXPECT_EQ(len, 700u);
    free(icc);
}

TEST_F(Icc, ArgumentsAndUnreadableFiles) {
    const unsigned char data[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    unsigned char *icc = nullptr;
    size_t len = 0;
    struct Case {
        const char *what;
        int rc;
    };
    ktest::LogCapture log(LOG_DEBUG);
    const Case cases[] = {
        {"data", k_icc_from_buffer(nullptr, 4, &icc, &len)},
        {"icc", k_icc_from_buffer(data, 4, nullptr, &len)},
        {"icc_len", k_icc_from_buffer(data, 4, &icc, nullptr)},
        {"path", k_icc_from_file(nullptr, &icc, &len)},
        {"icc", k_icc_from_file("x", nullptr, &len)},
        {"icc_len", k_icc_from_file("x", &icc, nullptr)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.rc, -1) << c.what;
        EXPECT_TRUE(log.contains(std::string("if( !(") + c.what + ") ) assert")) << c.what;
    }
    log.clear();
    EXPECT_EQ(k_icc_from_file(path("no such file").c_str(), &icc, &len), -1);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(k_icc_from_buffer(data, 3, &icc, &len), 0);
    EXPECT_EQ(k_icc_from_buffer(data, 4, &icc, &len), 0) << "too short to decide: 0";
}

/* rchar of /proc/self/io counts the bytes the process read. */
long long bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

/* A 200 MB sparse JPEG with its profile near the start is answered from the first read; a TIFF's
   100 MB of image data in front of its profile are never read. */
TEST_F(Icc, FilesAreReadOnlyAsFarAsTheSearchNeeds) {
    if (bytes_read_so_far() < 0) GTEST_SKIP() << "no /proc/self/io";
    ktest::TempDir tmp;
    const std::string jpeg = tmp.file("sparse.jpg");
    std::filesystem::copy_file(path("jpeg_early.jpg"), jpeg);
    std::filesystem::resize_file(jpeg, 200u << 20);

    const std::string tiff = tmp.file("far.tif");
    std::filesystem::copy_file(path("tiff_far_profile.head"), tiff);
    const long long offset = std::stoll(bytes("tiff_far_profile.offset"));
    std::filesystem::resize_file(tiff, static_cast<uintmax_t>(offset));
    {
        std::ofstream out(tiff, std::ios::binary | std::ios::app);
        out << bytes("small.icc");
    }

    struct Case {
        std::string file;
        long long most;
    };
    const Case cases[] = {{jpeg, 256 * 1024 + 64 * 1024}, {tiff, 256 * 1024 + 64 * 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        unsigned char *icc = nullptr;
        size_t len = 0;
        const long long before = bytes_read_so_far();
        ASSERT_EQ(k_icc_from_file(c.file.c_str(), &icc, &len), 1);
        const long long read = bytes_read_so_far() - before;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(icc), len), bytes("small.icc"));
        free(icc);
        EXPECT_LE(read, c.most);
        EXPECT_GE(read, static_cast<long long>(len));
    }
}

}  // namespace
