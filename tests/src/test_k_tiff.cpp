/*
 * Checks a TIFF directory parser and its getters against independent readers: values that Python's
 * struct wrote beside each fixture and, where installed, tiffdump's listing. A script builds the
 * fixtures once for the suite in a temporary folder; a test then loads a file into a string,
 * parses it and compares the entries. The parsed K_TIFF points into those bytes, so the string has
 * to outlive it. Other tests cover directories that must be refused, directories at a given
 * offset, the getters' limits and missing arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "k_log.h"
#include "k_test_support.h"
#include "k_tiff.h"

namespace {

// Lets unique_ptr call k_tiff_free, which wants the address of a pointer. It receives the address
// of the parameter, so any change to that pointer stays local.
struct TiffFree {
    void operator()(K_TIFF *t) const { k_tiff_free(&t); }
};
using TiffPtr = std::unique_ptr<K_TIFF, TiffFree>;

// Turns pairs of hex digits into bytes: "4869" gives 0x48 and 0x69, the text "Hi". A single digit
// left at the end is ignored.
std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

/* Files written once for the program by tests/src/data/tiff_fixtures.py (python3 struct, and
   ImageMagick's convert where installed). */
class Tiff : public ::testing::Test {
protected:
    // The result is kept in built_ instead of being asserted here, so that SetUp can fail each
    // test with a clear message.
    static void SetUpTestSuite() {
        dir_ = new ktest::TempDir();
        built_ = ktest::run_command(ktest::python3() + " '" + ktest::test_dir() + "/src/data/tiff_fixtures.py' build '" +
                                    dir_->path() + "'") == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(built_) << "the fixture script failed"; }

    // Keep the result in a named string for as long as the K_TIFF is used; a temporary would leave
    // its data pointer dangling.
    static std::string bytes(const std::string &name) { return ktest::read_file(dir_->file(name + ".tif")); }
    static const unsigned char *u(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

    static ktest::TempDir *dir_;
    static bool built_;
};
ktest::TempDir *Tiff::dir_ = nullptr;
bool Tiff::built_ = false;

/* Every kept entry, its offset and its values equal what python3's struct reads from the same
   bytes: every type, inline and out of line, both byte orders, entries that must be left out. */
TEST_F(Tiff, EntriesAndValuesEqualPythonStruct) {
    const char *names[] = {"types_II",  "types_MM",     "skips_II",     "skips_MM",
                           "count4096", "offset200_II", "offset200_MM", "exact_end"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const std::string data = bytes(name);
        // One line for each entry the parser should keep, in directory order: tag, type, count,
        // offset, then the values.
        std::vector<std::string> want;
        std::istringstream lines(ktest::read_file(dir_->file(std::string(name) + ".want")));
        for (std::string line; std::getline(lines, line);) want.push_back(line);
        ASSERT_FALSE(want.empty());

        TiffPtr t(k_tiff_parse(u(data), data.size()));
        ASSERT_TRUE(t);
        // The same address, not merely equal bytes: the parser does not copy its input.
        EXPECT_EQ(t->data, u(data));
        EXPECT_EQ(t->size, data.size());
        EXPECT_EQ(t->big_endian, data[0] == 'M');
        EXPECT_EQ(t->magic, 42);
        ASSERT_EQ(t->nb_entries, want.size());
        std::set<unsigned> seen;
        for (size_t i = 0; i < want.size(); i++) {
            SCOPED_TRACE(want[i]);
            std::istringstream in(want[i]);
            unsigned tag, type, count;
            unsigned long long offset;
            in >> tag >> type >> count >> offset;
            const K_TIFF_ENTRY &e = t->entries[i];
            EXPECT_EQ(e.tag, tag);
            EXPECT_EQ(e.type, type);
            EXPECT_EQ(e.count, count);
            EXPECT_EQ(e.offset, offset);
            if (!seen.insert(tag).second) continue; /* lookups answer from the first of a tag */
            EXPECT_EQ(k_tiff_find(t.get(), tag), &e);
            EXPECT_EQ(k_tiff_count(t.get(), tag), count);
            // One slot more than the count, filled with -7. The getter is told about the extra
            // slot, so it has room to write too much and the check after the loop would show it.
            std::vector<double> got(count + 1, -7.0);
            if (type == K_TIFF_ASCII || type == K_TIFF_UNDEFINED) {
                std::string hex;
                in >> hex;
                const std::string raw = unhex(hex);
                // The offset counts from the start of the file for inline values too, so one
                // expression reads both kinds.
                EXPECT_EQ(std::string(reinterpret_cast<const char *>(t->data + e.offset), count), raw);
                EXPECT_EQ(k_tiff_get_doubles(t.get(), tag, got.data(), got.size()), 0u);
                char text[64];
                EXPECT_EQ(k_tiff_get_ascii(t.get(), tag, text, sizeof text), type == K_TIFF_ASCII ? 0 : -1);
                if (type == K_TIFF_ASCII) {
                    // Text ends at the first zero byte. If there is none, find gives npos and
                    // substr keeps the whole value.
                    EXPECT_EQ(std::string(text), raw.substr(0, raw.find('\0')));
                }
                continue;
            }
            ASSERT_EQ(k_tiff_get_doubles(t.get(), tag, got.data(), got.size()), count);
            for (unsigned v = 0; v < count; v++) {
                std::string text;
                in >> text;
                EXPECT_EQ(got[v], strtod(text.c_str(), nullptr)) << "value " << v;
            }
            EXPECT_EQ(got[count], -7.0) << "nothing written past the count";
        }
    }
}

/* tiffdump's listing of the same files: tag, type, count and values (printed with %g, so
   compared to six digits). */
TEST_F(Tiff, EntriesEqualTiffdump) {
    if (!ktest::have_program("tiffdump")) GTEST_SKIP() << "tiffdump (libtiff-tools) is not installed";
    std::vector<std::string> names = {"types_II", "types_MM", "offset200_II", "offset200_MM"};
    // With tiffdump present, a missing ImageMagick file is a failure and not a skip, but the other
    // files are still compared.
    for (const char *im : {"im_II", "im_MM"}) {
        if (std::filesystem::exists(dir_->file(std::string(im) + ".tif")))
            names.push_back(im);
        else
            ADD_FAILURE() << "ImageMagick's convert made no " << im;
    }
    // Captures tag, type, count and values: "ImageWidth (256) SHORT (3) 1<640>" gives 256, 3, 1
    // and 640.
    const std::regex row(R"(^.* \((0x[0-9a-f]+|\d+)\) \S+ \((\d+)\) (\d+)<(.*)>$)");
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::vector<std::string> lines;
        // The high -m limit keeps tiffdump from cutting long value lists short.
        ASSERT_TRUE(ktest::command_lines("tiffdump -m 100000 '" + dir_->file(name + ".tif") + "'", &lines));
        const std::string data = bytes(name);
        TiffPtr t(k_tiff_parse(u(data), data.size()));
        ASSERT_TRUE(t);
        if (name.rfind("im_", 0) == 0) {
            EXPECT_EQ(t->big_endian, name == "im_MM");
        }
        size_t i = 0;
        for (const std::string &line : lines) {
            std::smatch m;
            // Header lines do not match and are passed over. The final check of i against
            // nb_entries catches entries lost this way, including a pattern that matches nothing.
            if (!std::regex_match(line, m, row)) continue;
            SCOPED_TRACE(line);
            ASSERT_LT(i, t->nb_entries);
            const K_TIFF_ENTRY &e = t->entries[i++];
            EXPECT_EQ(e.tag, std::stoul(m[1], nullptr, 0)); /* unnamed tags are listed in hexadecimal */
            EXPECT_EQ(e.type, std::stoul(m[2]));
            EXPECT_EQ(e.count, std::stoul(m[3]));
            const std::string values = m[4];
            if (e.type == K_TIFF_ASCII) {
                char text[256];
                ASSERT_EQ(k_tiff_get_ascii(t.get(), e.tag, text, sizeof text), 0);
                std::string dumped = values;
                // tiffdump prints the closing zero byte as a backslash and a 0, two characters
                // that the getter's text does not have.
                if (dumped.size() >= 2 && dumped.compare(dumped.size() - 2, 2, "\\0") == 0) dumped.resize(dumped.size() - 2);
                EXPECT_EQ(std::string(text), dumped);
                continue;
            }
            // Not numbers for the getter, so only tag, type and count are compared.
            if (e.type == K_TIFF_UNDEFINED) continue;
            std::vector<double> got(e.count);
            ASSERT_EQ(k_tiff_get_doubles(t.get(), e.tag, got.data(), got.size()), e.count);
            std::istringstream in(values);
            for (double g : got) {
                std::string text;
                in >> text;
                const double want = strtod(text.c_str(), nullptr); /* BYTE values come as 0x.. */
                // The tolerance is relative because %g keeps six digits: 123456.7 is printed as
                // 123457, off by 0.3 where about 1.2 is allowed. A listed 0 must match exactly.
                EXPECT_NEAR(g, want, std::fabs(want) * 1e-5) << text;
            }
        }
        EXPECT_EQ(i, t->nb_entries);
    }
}

TEST_F(Tiff, NoDirectoryGivesNullWithoutAMessage) {
    const char *names[] = {"count0", "count4097", "overrun1", "ifd7", "ifd_at_end", "ifd_past_end", "bad_order", "short"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const std::string data = bytes(name);
        // Captures down to debug level: a file without a usable directory is ordinary input and
        // must stay silent, unlike a missing argument.
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(k_tiff_parse(u(data), data.size()), nullptr);
        EXPECT_EQ(log.text(), "");
    }
    /* The exact end is accepted (the next-directory offset is not read). */
    const std::string exact = bytes("exact_end");
    TiffPtr t(k_tiff_parse(u(exact), exact.size()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->nb_entries, 2u);
}

TEST_F(Tiff, FurtherDirectoriesByOffset) {
    const std::string data = bytes("offset200_MM");
    // The offset comes from the caller instead of the header; this fixture has its directory at
    // byte 200.
    TiffPtr t(k_tiff_parse_ifd(u(data), data.size(), 200));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->nb_entries, 18u);
    EXPECT_EQ(k_tiff_parse_ifd(u(data), data.size(), 8), nullptr) << "zeros there: a count of 0";
    // Only one byte is left there, while the entry count takes two.
    EXPECT_EQ(k_tiff_parse_ifd(u(data), data.size(), data.size() - 1), nullptr);
    // Adding even 2 to this offset would wrap round to 1, so a bounds check based on a plain sum
    // would let it through.
    EXPECT_EQ(k_tiff_parse_ifd(u(data), data.size(), UINT64_MAX), nullptr);
}

/* One value stored in each byte order gives the same double, and the getters' small cases. */
TEST_F(Tiff, GettersAcrossByteOrdersAndLimits) {
    const std::string le = bytes("types_II"), be = bytes("types_MM");
    TiffPtr a(k_tiff_parse(u(le), le.size())), b(k_tiff_parse(u(be), be.size()));
    ASSERT_TRUE(a && b);
    double x[2], y[2];
    ASSERT_EQ(k_tiff_get_doubles(a.get(), 1017, x, 2), 2u);
    ASSERT_EQ(k_tiff_get_doubles(b.get(), 1017, y, 2), 2u);
    EXPECT_EQ(x[0], 1e300);
    EXPECT_EQ(y[0], 1e300);
    EXPECT_EQ(x[1], y[1]);
    EXPECT_EQ(k_tiff_get_doubles(a.get(), 1007, x, 1), 1u) << "the smaller of max count and count";
    EXPECT_EQ(k_tiff_get_doubles(a.get(), 1007, x, 0), 0u);
    EXPECT_EQ(k_tiff_get_doubles(a.get(), 4242, x, 2), 0u);
    EXPECT_EQ(k_tiff_count(a.get(), 4242), 0u);
    // 0x10000 + 1000 is 66536, whose low 16 bits are 1000 again.
    EXPECT_EQ(k_tiff_find(a.get(), 0x10000 + 1000), k_tiff_find(a.get(), 1000)) << "the low 16 bits of the tag";

    // Filled with a known letter so that each call shows what it wrote and what it left alone.
    char text[8] = "zzzzzzz";
    EXPECT_EQ(k_tiff_get_ascii(a.get(), 1002, text, 1), 0);
    EXPECT_STREQ(text, "");
    // Size 4 leaves room for three characters and the zero byte.
    EXPECT_EQ(k_tiff_get_ascii(a.get(), 1002, text, 4), 0);
    EXPECT_STREQ(text, "hel");
    strcpy(text, "zz");
    EXPECT_EQ(k_tiff_get_ascii(a.get(), 1002, text, 0), -1);
    EXPECT_STREQ(text, "zz") << "size 0 writes nothing";
    // This entry is not text, so the call fails, yet it still empties the buffer.
    EXPECT_EQ(k_tiff_get_ascii(a.get(), 1004, text, sizeof text), -1);
    EXPECT_STREQ(text, "");

    const std::string s = bytes("skips_II");
    TiffPtr c(k_tiff_parse(u(s), s.size()));
    ASSERT_TRUE(c);
    EXPECT_EQ(k_tiff_get_ascii(c.get(), 2007, text, sizeof text), 0);
    EXPECT_STREQ(text, "ab") << "the copy ends at the zero byte";
    EXPECT_EQ(k_tiff_get_ascii(c.get(), 2008, text, sizeof text), 0);
    EXPECT_STREQ(text, "z") << "a text without its zero byte";
    EXPECT_EQ(k_tiff_get_doubles(c.get(), 2009, x, 2), 0u) << "the first entry of 2009 is ASCII";
}

TEST(TiffArguments, MissingArgumentsLogTheAssertion) {
    // `what` is the argument name that the logged assertion must quote for the call.
    struct Case {
        const char *what;
        std::function<void()> call;
    };
    const unsigned char head[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // Built by hand with no entries and nothing allocated, so it is never given to k_tiff_free. It
    // lets the `out` checks run with a valid tiff.
    K_TIFF empty = {head, sizeof head, 0, 42, nullptr, 0};
    double d;
    char text[4] = "abc";
    const Case cases[] = {
        {"data", [] { EXPECT_EQ(k_tiff_parse(nullptr, 100), nullptr); }},
        {"data", [] { EXPECT_EQ(k_tiff_parse_ifd(nullptr, 100, 8), nullptr); }},
        {"tiff", [] { EXPECT_EQ(k_tiff_find(nullptr, 1), nullptr); }},
        {"tiff", [&] { EXPECT_EQ(k_tiff_get_doubles(nullptr, 1, &d, 1), 0u); }},
        {"out", [&] { EXPECT_EQ(k_tiff_get_doubles(&empty, 1, nullptr, 1), 0u); }},
        {"out", [&] { EXPECT_EQ(k_tiff_get_ascii(&empty, 1, nullptr, 4), -1); }},
        {"tiff", [&] { EXPECT_EQ(k_tiff_get_ascii(nullptr, 1, text, sizeof text), -1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ktest::LogCapture log(LOG_DEBUG);
        c.call();
        EXPECT_TRUE(log.contains(std::string("if( !(") + c.what + ") ) assert at line ")) << log.text();
    }
    // Depends on the last case above, the only one that passes this buffer.
    EXPECT_STREQ(text, "") << "out is emptied before the tiff check";
    // One byte short of the 8-byte header.
    EXPECT_EQ(k_tiff_parse(head, 7), nullptr);
    // Both a null address and the address of a null pointer are accepted.
    k_tiff_free(nullptr);
    K_TIFF *none = nullptr;
    k_tiff_free(&none);
}

}  // namespace
