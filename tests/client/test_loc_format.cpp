#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loc_format.h"

/* With no locale loaded every key falls back to its English pattern, which is formatted as snprintf
   formats it, text arguments and their flags included. */
TEST(LocFormat, FormatsAsSnprintfDoes) {
#define EXPECT_LOC_FORMATS_AS_SNPRINTF(SIZE, ...)                               \
    do {                                                                        \
        std::vector<char> want(SIZE), got(SIZE);                                \
        snprintf(want.data(), want.size(), __VA_ARGS__);                        \
        loc_format(got.data(), got.size(), "ui.test.no_such_key", __VA_ARGS__); \
        EXPECT_STREQ(got.data(), want.data()) << #__VA_ARGS__;                  \
    } while (0)
    EXPECT_LOC_FORMATS_AS_SNPRINTF(64, "Skill failed: %s", "no_mana");
    EXPECT_LOC_FORMATS_AS_SNPRINTF(64, "%-8s|%8s|%.3s|%5.2s|", "ab", "cd", "efghij", "klmn");
    EXPECT_LOC_FORMATS_AS_SNPRINTF(64, "%d%% of %s, %c%s", 50, "the pool", 'x', "");
    EXPECT_LOC_FORMATS_AS_SNPRINTF(8, "Level %s reached", "twelve");
    EXPECT_LOC_FORMATS_AS_SNPRINTF(8, "%s", "a text longer than the buffer");
    EXPECT_LOC_FORMATS_AS_SNPRINTF(16, "%*d|%s", 5, 42, "star width");
#undef EXPECT_LOC_FORMATS_AS_SNPRINTF
}

/* A text argument is read no further than the output holds: the bytes past that lie on a page that
   cannot be read, so reading them would end the test. */
TEST(LocFormat, ReadsATextArgumentNoFurtherThanTheOutputHolds) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    char *pages = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    memset(pages, 'r', page); /* no terminator before the guard page */
    char out[32];
    const char *text = pages + page - (sizeof out - 1);
    loc_format(out, sizeof out, "ui.test.no_such_key", "%s", text);
    EXPECT_EQ(std::string(out), std::string(sizeof out - 1, 'r'));
    loc_format(out, sizeof out, "ui.test.no_such_key", "Can't: %s", text);
    EXPECT_EQ(std::string(out), "Can't: " + std::string(sizeof out - 8, 'r'));
    loc_format(out, sizeof out, "ui.test.no_such_key", "%.4s|", text);
    EXPECT_STREQ(out, "rrrr|");
    munmap(pages, 2 * page);
}
