/*
 * Tests the search that takes a font path plus bold and italic flags and finds the file of that
 * style in the same folder. The local helper turns success and failure into one string, so the
 * case tables can state an expected miss as an empty string. One test works on the installed
 * DejaVu fonts and lets fontconfig judge the result; the others create empty files in a temporary
 * folder, since a match there depends on the name and on being a regular file. The last tests
 * cover short buffers, refused paths and the two suffix helpers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "k_fontvariant.h"
#include "k_test_support.h"

namespace {

// A size of 0 is passed on as a null buffer with length 0, while the local string still holds one
// byte, so taking its address stays valid for the other sizes.
std::string resolve(const std::string &path, int bold, int italic, size_t out_size = 4096) {
    std::string out(out_size ? out_size : 1, '\0');
    if (!k_fontvariant_resolve(path.c_str(), bold, italic, out_size ? &out[0] : nullptr, out_size)) return "";
    // Going through c_str() ends the result at the first zero byte; returning out itself would
    // keep all 4096 bytes and compare unequal to every expected path.
    return out.c_str();
}

const char *const dejavu_dir = "/usr/share/fonts/truetype/dejavu";

/* fontconfig reads the style from the font itself: the found file must be the asked face. */
TEST(FontVariant, DejaVuVariantsHaveTheAskedStyleByFcScan) {
    ASSERT_TRUE(ktest::have_program("fc-scan")) << "needs fontconfig";
    const struct { const char *regular; int bold, italic; const char *file; } cases[] = {
        {"DejaVuSans.ttf", 1, 0, "DejaVuSans-Bold.ttf"},
        {"DejaVuSans.ttf", 0, 1, "DejaVuSans-Oblique.ttf"},
        {"DejaVuSans.ttf", 1, 1, "DejaVuSans-BoldOblique.ttf"},
        {"DejaVuSerif.ttf", 1, 0, "DejaVuSerif-Bold.ttf"},
        {"DejaVuSerif.ttf", 0, 1, "DejaVuSerif-Italic.ttf"},
        {"DejaVuSerif.ttf", 1, 1, "DejaVuSerif-BoldItalic.ttf"},
        {"DejaVuSansMono.ttf", 1, 1, "DejaVuSansMono-BoldOblique.ttf"},
        {"DejaVuSans-Bold.ttf", 0, 1, "DejaVuSans-Oblique.ttf"}, /* the style word is replaced */
    };
    for (const auto &c : cases) {
        const std::string regular = std::string(dejavu_dir) + "/" + c.regular;
        struct stat st;
        ASSERT_EQ(stat(regular.c_str(), &st), 0) << regular << ": needs fonts-dejavu-core and fonts-dejavu-extra";
        const std::string found = resolve(regular, c.bold, c.italic);
        EXPECT_EQ(found, std::string(dejavu_dir) + "/" + c.file) << c.regular << " " << c.bold << c.italic;
        // An empty result has already been reported above. Passing it on to fc-scan would trip the
        // fatal assertion and end the loop before the remaining cases ran.
        if (found.empty()) continue;
        std::string style;
        ASSERT_EQ(ktest::run_command("fc-scan --format '%{style}' '" + found + "'", &style), 0);
        EXPECT_EQ(style.find("Bold") != std::string::npos, c.bold != 0) << found << ": " << style;
        // Either word counts as slanted, because the Sans and Mono files are named Oblique and the
        // Serif ones Italic.
        EXPECT_EQ(style.find("Oblique") != std::string::npos || style.find("Italic") != std::string::npos, c.italic != 0)
            << found << ": " << style;
    }
}

TEST(FontVariant, WindowsStyleNamesAreFoundAsSpelled) {
    ktest::TempDir dir;
    for (const char *f : {"arial.ttf", "arialbd.ttf", "ariali.ttf", "times.TTF", "timesbi.TTF", "timesbd.ttf",
                          "georgia.ttf", "georgiaz.ttf", "Roboto-Regular.ttf", "Roboto-Italic.ttf", "RobotoItalic.ttf",
                          "Regular.ttf", "Regular-Italic.ttf", "verdana.ttf"})
        ktest::write_file(dir.file(f), "");
    mkdir(dir.file("verdanab.ttf").c_str(), 0700); /* not a regular file */
    ktest::write_file(dir.file("verdanabd.ttf.bak"), "");
    // Bold plus italic for arial.ttf expects a miss although arialbd.ttf and ariali.ttf both
    // exist: a file with one of the two styles is not accepted for the pair.
    const struct { const char *in; int bold, italic; const char *want; } cases[] = {
        {"arial.ttf", 1, 0, "arialbd.ttf"},
        {"arial.ttf", 0, 1, "ariali.ttf"},
        {"arial.ttf", 1, 1, ""},
        {"times.TTF", 1, 1, "timesbi.TTF"},
        {"times.TTF", 1, 0, ""},                  /* timesbd.ttf differs in case: not found here */
        {"georgia.ttf", 1, 1, "georgiaz.ttf"},
        {"Roboto-Regular.ttf", 0, 1, "Roboto-Italic.ttf"}, /* "-Regular" removed, "-Italic" first */
        {"Regular.ttf", 0, 1, "Regular-Italic.ttf"},       /* the word is the whole stem: kept */
        {"verdana.ttf", 1, 0, ""},                         /* a folder does not count */
        {"arial.ttf", 0, 0, ""},
    };
    for (const auto &c : cases) {
        // An expected miss must stay empty here; joining it to the folder would give the folder's
        // own path.
        const std::string want = *c.want ? dir.file(c.want) : "";
        EXPECT_EQ(resolve(dir.file(c.in), c.bold, c.italic), want) << c.in << " " << c.bold << c.italic;
    }
}

TEST(FontVariant, OutputTooSmallFailsWithoutTryingLaterCandidates) {
    ktest::TempDir dir;
    ktest::write_file(dir.file("f-Bold.ttf"), "");
    ktest::write_file(dir.file("fb.ttf"), "");
    const std::string in = dir.file("f.ttf");
    const std::string first = dir.file("f-Bold.ttf");
    // The buffer needs the path length plus one byte for the terminator, so this is the smallest
    // size that works.
    EXPECT_EQ(resolve(in, 1, 0, first.size() + 1), first);
    EXPECT_EQ(resolve(in, 1, 0, first.size()), ""); /* fb.ttf would fit, but is not tried */
    EXPECT_EQ(resolve(in, 1, 0, 0), "");
}

TEST(FontVariant, PathsWithoutAFontExtensionAreRefused) {
    ktest::TempDir dir;
    mkdir(dir.file("my.fonts").c_str(), 0700);
    ktest::write_file(dir.file("my.fonts/arialbd"), "");
    ktest::write_file(dir.file("arialbd.txt"), "");
    // In my.fonts/arial the dot belongs to the folder, not to the file. Since arialbd lies beside
    // it, a search that took ".fonts/arial" for an extension would be noticed. The backslash path
    // covers the same trap with the other separator.
    for (const std::string &in : {dir.file("my.fonts/arial"), dir.file("arial.txt"), std::string(""),
                                  std::string("dir\\sub.x\\arial")})
        EXPECT_EQ(resolve(in, 1, 0), "") << in;
    char out[16];
    EXPECT_EQ(k_fontvariant_resolve(nullptr, 1, 0, out, sizeof out), FALSE);
    EXPECT_EQ(k_fontvariant_resolve("a.ttf", 1, 0, nullptr, sizeof out), FALSE);
    // The stem alone fills the helper's 4096 bytes, so the full path of 4100 characters cannot
    // fit.
    const std::string long_stem(4096, 'a');
    EXPECT_EQ(resolve(long_stem + ".ttf", 1, 0), "");
}

TEST(FontVariant, FontFileAndSuffixTests) {
    const struct { const char *path; int font; } fonts[] = {
        {"a.ttf", TRUE}, {"A.TTF", TRUE}, {"b.Otf", TRUE}, {"c.ttc", TRUE}, {"d.ttf.gz", FALSE}, {"ttf", FALSE},
        {".ttf", TRUE},  {"", FALSE},
    };
    for (const auto &f : fonts) EXPECT_EQ(k_fontvariant_is_font_file(f.path), f.font) << f.path;
    EXPECT_EQ(k_fontvariant_is_font_file(nullptr), FALSE);
    // The second argument is the length of the stem to look at: "Roboto-REGULAR" has 6 + 8 = 14
    // characters. With 13 the stem ends in "-Regula" and no longer matches.
    EXPECT_EQ(k_fontvariant_ends_with("Roboto-REGULAR.ttf", 14, "-Regular"), TRUE);
    EXPECT_EQ(k_fontvariant_ends_with("Roboto-Regular.ttf", 13, "-Regular"), FALSE);
    EXPECT_EQ(k_fontvariant_ends_with("ab", 2, "xab"), FALSE);
    EXPECT_EQ(k_fontvariant_ends_with("ab", 2, ""), TRUE);
}

}  // namespace
