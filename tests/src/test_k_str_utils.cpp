/*
 * Exercises the string helpers, from trimming, copying and cursor walks to splitting, template
 * expansion, URL encoding and UTF-8 checks. The tests are largely table-driven: a local Case row
 * holds the input and the expected result, and one loop runs the helper over the rows. Where a
 * result is handed over on the heap, the test releases it with the matching call, free,
 * free_split_result or free_kstr. Two tests compare against python3 instead of a table: they
 * generate cases from a fixed seed, pass them through run_python_over_cases as hex lines, and
 * match the answers by index. Those two are skipped when python3 is not available.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_hash.h"
#include "k_str_utils.h"
#include "k_test_support.h"

namespace {

// Writes two lowercase digits per byte, high half first, so the byte 0xC3 becomes "c3". The loop
// variable is unsigned because a negative char would give a negative index into digits after the
// shift.
std::string to_hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// getline drops the newline and adds no extra entry for the one that ends the text, but an empty
// line in between stays as an empty string. That keeps the index of each output line equal to the
// index of its case, even when the answer for a case is empty.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

/* Runs a python3 script over one hex-encoded case per line and returns its output lines. */
bool run_python_over_cases(const std::string &script, const std::vector<std::string> &cases,
                           std::vector<std::string> *out) {
    ktest::TempDir dir;
    std::string input;
    // Hex keeps newline, zero and non-ASCII bytes from upsetting the format of one case per line.
    // An empty case becomes an empty line, which the script still reads and answers.
    for (const std::string &c : cases) input += to_hex(c) + "\n";
    ktest::write_file(dir.file("cases.txt"), input);
    ktest::write_file(dir.file("check.py"), script);
    std::string text;
    const int status = ktest::run_command("python3 '" + dir.file("check.py") + "' '" + dir.file("cases.txt") + "'", &text);
    // On a failing script *out keeps its old content, so callers must check the return value
    // before they read it.
    if (status != 0) return false;
    *out = split_lines(text);
    return true;
}

// Copies the tokens up to the closing null pointer and leaves the array with the caller, who still
// has to free it. A null result gives an empty vector, just like a split without tokens, so a test
// that cares must check for null first.
std::vector<std::string> split_to_vector(char **result) {
    std::vector<std::string> v;
    for (char **entry = result; entry && *entry; entry++) v.push_back(*entry);
    return v;
}

/* ------------------------------------------------------------------------------------------ */

TEST(StrUtilsTrim, TrimsCLocaleSpacesOnly) {
    struct Case {
        const char *in;
        const char *want;
    };
    // The Latin-1 literal is written in two parts because 'a' is a hex digit: "\xA0a" would be
    // read as one longer escape.
    const Case cases[] = {
        {"  ab  ", "ab"}, {"   ", ""}, {"", ""}, {"\t\n x y \r\n\v\f", "x y"}, {"a", "a"},
        /* A byte that is a space in Latin-1 locales is not one in the C locale. */
        {"\xA0" "a\xA0", "\xA0" "a\xA0"},
    };
    for (const Case &c : cases) {
        // trim_nocopy takes a writable text, so each literal is copied first, with + 1 to bring
        // its terminator along. The returned pointer belongs to this vector and must not be freed.
        std::vector<char> buffer(c.in, c.in + strlen(c.in) + 1);
        char *got = trim_nocopy(buffer.data());
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want) << "trim_nocopy of '" << c.in << "'";
        EXPECT_GE(got, buffer.data());
        // The highest address allowed is that of the terminator. For "   " the buffer has 4 bytes,
        // so the empty result may point at index 3 at most.
        EXPECT_LE(got, buffer.data() + buffer.size() - 1) << "the result lies inside the same buffer";

        // Unlike trim_nocopy, trim can be given the literal itself, since it returns a separate
        // heap text that the caller frees.
        char *copy = trim(c.in);
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy, c.want) << "trim of '" << c.in << "'";
        free(copy);
    }
    EXPECT_EQ(trim_nocopy(nullptr), nullptr);
    EXPECT_EQ(trim(nullptr), nullptr);
}

TEST(StrUtilsCase, ConvertsAsciiLettersInPlaceOrIntoDest) {
    char buffer[] = "MiXeD 123 \xC3\xA9!";
    // Source and destination are the same array here, so the conversion has to work in place. The
    // two bytes \xC3\xA9 must come through unchanged, as only ASCII letters are converted.
    ASSERT_EQ(strup(buffer, buffer), TRUE);
    EXPECT_STREQ(buffer, "MIXED 123 \xC3\xA9!");
    // sizeof counts the terminator too, so the converted text fits exactly.
    char lower[sizeof buffer];
    ASSERT_EQ(strlo(buffer, lower), TRUE);
    EXPECT_STREQ(lower, "mixed 123 \xC3\xA9!");
    EXPECT_EQ(strup(nullptr, lower), FALSE);
    EXPECT_EQ(strlo(buffer, nullptr), FALSE);
}

TEST(StrUtilsStrcasestr, FindsFirstCaseBlindMatchAndRefusesEmptyHaystack) {
    struct Case {
        const char *haystack;
        const char *needle;
        long want; /* offset, or -1 for no match */
    };
    // An empty needle matches at offset 0, except in an empty haystack, where nothing is found. In
    // "aAaB" the try at offset 0 fails on its third letter, and the one at offset 1 matches "AaB",
    // hence 1.
    const Case cases[] = {
        {"Hello World", "WORLD", 6}, {"Hello World", "o w", 4}, {"aAaB", "AAB", 1}, {"abc", "abcd", -1},
        {"abc", "", 0},              {"", "", -1},              {"", "a", -1},      {"xyz", "Z", 2},
    };
    for (const Case &c : cases) {
        const char *got = k::strcasestr(c.haystack, c.needle);
        const long offset = got ? got - c.haystack : -1;
        EXPECT_EQ(offset, c.want) << "'" << c.haystack << "' / '" << c.needle << "'";
        /* Where both are defined the same way, the C library agrees. */
        if (c.haystack[0]) {
            // An empty haystack is left out because the C library returns the haystack itself for
            // an empty needle, while k::strcasestr returns null. The leading :: selects the
            // library function.
            const char *libc = ::strcasestr(c.haystack, c.needle);
            EXPECT_EQ(got, libc) << "against the C library for '" << c.haystack << "' / '" << c.needle << "'";
        }
    }
    EXPECT_EQ(k::strcasestr(nullptr, "a"), nullptr);
    EXPECT_EQ(k::strcasestr("a", nullptr), nullptr);
}

TEST(StrUtilsSkip, WalksByStepAndReportsWhereItStopped) {
    struct Case {
        const char *fn;
        const char *text;
        char c;
        size_t cursor;
        int step;
        int want;
        size_t want_cursor;
    };
    // skipw moves while it sees the given character, skipu until it sees it. A failed forward walk
    // leaves the cursor beyond the text: "aaaaaa" has 6 characters, and step 4 goes 0, 4, 8. A
    // failed backward walk ends at 0, so on FALSE the cursor is no position to read from without a
    // check.
    const Case cases[] = {
        {"skipw", "   x", ' ', 0, 1, TRUE, 3},
        {"skipw", "\t\n x", ' ', 0, 1, TRUE, 3},  /* ' ' stands for any space */
        {"skipw", "aaab", 'a', 0, 1, TRUE, 3},
        {"skipw", "aaa", 'a', 0, 1, TRUE, 3},     /* stops on the terminator */
        {"skipw", "aaa", 'a', 2, -1, FALSE, 0},   /* reaches 0 and still finds 'a' */
        {"skipw", "baa", 'a', 2, -1, TRUE, 0},
        {"skipw", "xaaaa", 'a', 4, -2, TRUE, 0},  /* 4 -> 2 -> clamped to 0, 'x' stops it */
        {"skipw", "abc", 'z', 1, 1, TRUE, 1},     /* nothing to skip */
        {"skipw", "abc", 'a', 4, 1, FALSE, 4},    /* cursor beyond the end */
        {"skipw", "aaaaaa", 'a', 0, 4, FALSE, 8},
        {"skipu", "abc", 'z', 0, 1, FALSE, 4},    /* walks past the end */
        {"skipu", "key=value", '=', 0, 1, TRUE, 3},
        {"skipu", "key value", ' ', 0, 1, TRUE, 3},
        {"skipu", "a=bc", '=', 3, -1, TRUE, 1},
        {"skipu", "abc", '=', 2, -1, FALSE, 0},
        {"skipu", "abc", '=', 0, -1, FALSE, 0},   /* already at 0 */
    };
    for (const Case &c : cases) {
        // The helpers move the cursor through the pointer, so each row works on a copy and its
        // start value stays available for the failure message.
        size_t cursor = c.cursor;
        // Any name other than "skipw" runs skipu, so a misspelt name in a new row would silently
        // test the wrong helper.
        const bool is_w = std::string(c.fn) == "skipw";
        const int got = is_w ? skipw(c.text, c.c, &cursor, c.step) : skipu(c.text, c.c, &cursor, c.step);
        EXPECT_EQ(got, c.want) << c.fn << " '" << c.text << "' from " << c.cursor << " step " << c.step;
        EXPECT_EQ(cursor, c.want_cursor) << c.fn << " '" << c.text << "' from " << c.cursor << " step " << c.step;
    }
}

TEST(StrUtilsSkip, RefusesStepZeroAndNullArguments) {
    size_t cursor = 0;
    ktest::LogCapture log;
    EXPECT_EQ(skipw("aaa", 'a', &cursor, 0), FALSE);
    EXPECT_EQ(skipu("abc", 'z', &cursor, 0), FALSE);
    EXPECT_EQ(cursor, 0u);
    // The match includes the text of the checked condition, so rewording that condition in the
    // helper means changing this line as well.
    EXPECT_TRUE(log.contains("if( !(step != 0) ) assert"));
    EXPECT_EQ(skipw(nullptr, 'a', &cursor, 1), FALSE);
    EXPECT_EQ(skipu("abc", 'a', nullptr, 1), FALSE);
}

TEST(StrUtilsStrcpyU, CopiesUpToTheDelimiterWithinTheDestination) {
    struct Case {
        const char *src;
        size_t start;
        size_t dest_size;
        char delimiter;
        int want;
        const char *want_dest;
        size_t want_cursor;
        const char *want_log;
    };
    // FALSE does not mean that nothing was written. With 3 bytes for "key" the destination holds
    // "ke" and its zero; without a delimiter the whole rest, "value", is copied and the cursor
    // stops at 9, the length of the source. A '\0' delimiter is found at the terminator, so
    // copying to the end of the text then counts as success.
    const Case cases[] = {
        {"key=value", 0, 10, '=', TRUE, "key", 3, nullptr},
        {"key=value", 0, 4, '=', TRUE, "key", 3, nullptr}, /* exactly room for 'key' and the zero */
        {"key=value", 0, 3, '=', FALSE, "ke", 3, "strcpy_u: not enough space to write 2 octet to dest (3 max)"},
        {"key=value", 4, 10, '=', FALSE, "value", 9, "strcpy_u: delim value not found, written 5 octet to dest (10 max)"},
        {"a;b", 2, 10, '\0', TRUE, "b", 3, nullptr},
        {"=x", 0, 5, '=', TRUE, "", 0, nullptr},
    };
    for (const Case &c : cases) {
        char dest[16];
        // The filler makes sure that the terminator seen by the comparison was written by strcpy_u
        // and was not there by chance.
        memset(dest, 'Z', sizeof dest);
        size_t cursor = c.start;
        ktest::LogCapture log;
        EXPECT_EQ(strcpy_u(c.src, dest, c.dest_size, c.delimiter, &cursor), c.want) << c.src << " size " << c.dest_size;
        EXPECT_STREQ(dest, c.want_dest);
        EXPECT_EQ(cursor, c.want_cursor);
        // A null want_log means that the row makes no claim about the log, not that the log must
        // be empty.
        if (c.want_log) {
            EXPECT_TRUE(log.contains(c.want_log)) << log.text();
        }
    }
    char dest[4] = "abc";
    size_t cursor = 0;
    ktest::LogCapture log;
    EXPECT_EQ(strcpy_u("xyz", dest, 0, '=', &cursor), FALSE);
    EXPECT_STREQ(dest, "abc") << "a destination of 0 bytes is not written";
    EXPECT_TRUE(log.contains("strcpy_u: not enough space"));
    cursor = 10;
    EXPECT_EQ(strcpy_u("xyz", dest, 4, '=', &cursor), FALSE) << "a cursor past the end is refused";
}

TEST(StrUtilsCopy, FillsTheFieldCutToItsSizeAndNeverWritesPastIt) {
    struct Case {
        const char *src;
        size_t size;
        const char *want;
        size_t copied;
    };
    // The return value counts the copied bytes without the terminator. With a size of 4, "ranger"
    // is cut to 3 characters plus the zero, so "ran" and 3 are expected. A null source acts like
    // an empty text.
    const Case cases[] = {
        {"ranger", 8, "ranger", 6},
        {"ranger", 7, "ranger", 6}, /* exactly room for the text and its zero */
        {"ranger", 4, "ran", 3},
        {"ranger", 1, "", 0},
        {"", 8, "", 0},
        {nullptr, 8, "", 0},
    };
    for (const Case &c : cases) {
        char field[10];
        memset(field, 'Z', sizeof field);
        EXPECT_EQ(k_str_copy(field, c.size, c.src), c.copied) << (c.src ? c.src : "NULL") << " into " << c.size;
        EXPECT_STREQ(field, c.want);
        // The field has 10 bytes and the largest size used is 8, so at least two filler bytes
        // remain to show a write past the limit. A new row needs a size below 10 to keep this
        // check useful.
        for (size_t i = c.size; i < sizeof field; ++i) EXPECT_EQ(field[i], 'Z') << "byte " << i << " of size " << c.size;
    }
    char kept[4] = "abc";
    EXPECT_EQ(k_str_copy(kept, 0, "xyz"), 0u);
    EXPECT_STREQ(kept, "abc") << "a field of 0 bytes is not written";
    EXPECT_EQ(k_str_copy(nullptr, 8, "xyz"), 0u);
}

TEST(StrUtilsCopy, MovesATextFromInsideItsOwnField) {
    char field[12] = "name: Ora";
    // Source and destination share one array: "Ora" starts at index 6 and moves to index 0. A copy
    // that cleared or terminated the field before reading would destroy its own source.
    EXPECT_EQ(k_str_copy(field, sizeof field, field + 6), 3u);
    EXPECT_STREQ(field, "Ora");
}

TEST(StrUtilsSplit, TokensFollowKeepEmptyMode) {
    struct Case {
        const char *text;
        const char *delimiter;
        int keep_empty;
        std::vector<std::string> want;
    };
    // With empty tokens kept, there is one token more than there are delimiters: the three commas
    // in "a,,b," give four. Matching goes from left to right without overlap, so in "two:::three"
    // the first two colons split and the third stays with ":three".
    const Case cases[] = {
        {"a,,b,", ",", 0, {"a", "b"}},
        {"a,,b,", ",", 1, {"a", "", "b", ""}},
        {"a,,b,", ",", 2, {"a", "b"}}, /* only exactly 1 keeps empty tokens */
        {"", ",", 0, {}},
        {"", ",", 1, {""}},
        {",", ",", 1, {"", ""}},
        {"one::two:::three", "::", 0, {"one", "two", ":three"}},
        {"no delimiter", ";", 0, {"no delimiter"}},
    };
    for (const Case &c : cases) {
        char **result = split(c.text, c.delimiter, c.keep_empty);
        ASSERT_NE(result, nullptr) << c.text;
        EXPECT_EQ(split_to_vector(result), c.want) << "'" << c.text << "' by '" << c.delimiter << "' keep " << c.keep_empty;
        // A list without tokens counts as -1, not 0, which is the same answer split_count gives
        // for a null pointer.
        EXPECT_EQ(split_count(result), c.want.empty() ? -1 : static_cast<int>(c.want.size()));
        // The address is passed so that the caller's pointer can be set to null. That is why a
        // second call on the same variable returns FALSE instead of freeing twice.
        EXPECT_EQ(free_split_result(&result), TRUE);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(free_split_result(&result), FALSE);
    }
}

TEST(StrUtilsSplit, RefusesEmptyOrNullDelimiter) {
    ktest::LogCapture log;
    EXPECT_EQ(split("abc", "", 0), nullptr);
    EXPECT_EQ(split("abc", nullptr, 1), nullptr);
    EXPECT_EQ(split(nullptr, ",", 0), nullptr);
    EXPECT_EQ(split_count(nullptr), -1);
    EXPECT_TRUE(log.contains("assert"));
}

TEST(StrUtilsJoin, JoinsWithDelimiterAndUndoesSplit) {
    // The closing nullptr is the only mark of the end of the list, as join gets no count.
    const char *abc[] = {"a", "b", "c", nullptr};
    char *joined = join(const_cast<char **>(abc), ",");
    EXPECT_STREQ(joined, "a,b,c");
    free(joined);
    joined = join(const_cast<char **>(abc), nullptr);
    EXPECT_STREQ(joined, "abc");
    free(joined);
    const char *none[] = {nullptr};
    joined = join(const_cast<char **>(none), ",");
    EXPECT_STREQ(joined, "");
    free(joined);
    EXPECT_EQ(join(nullptr, ","), nullptr);

    /* With empty tokens kept, joining a split gives the text back. */
    for (const char *text : {"a,,b,", ",x,", "", "plain", ",,,"}) {
        // The mode must be 1 for the round trip: with 0, "a,,b," would split into "a" and "b" and
        // come back as "a,b".
        char **parts = split(text, ",", 1);
        char *back = join(parts, ",");
        EXPECT_STREQ(back, text);
        free(back);
        free_split_result(&parts);
    }
}

TEST(StrUtilsReplace, ReplacesNonOverlappingOccurrencesLeftToRight) {
    struct Case {
        const char *text, *pattern, *replacement, *want;
    };
    // After a match the search goes on behind it: "aaa" matches "aa" at 0, continues at 2 and
    // keeps the last "a", giving "ba". An empty or null pattern, or a null replacement, changes
    // nothing but still yields a new text, so callers free the result in these cases too.
    const Case cases[] = {
        {"aaa", "aa", "b", "ba"},
        {"hello world", "o", "0", "hell0 w0rld"},
        {"abcabc", "abc", "", ""},
        {"abc", "x", "yyy", "abc"},
        {"ab", "ab", "a longer text", "a longer text"},
        {"abc", "", "z", "abc"},
        {"abc", nullptr, "z", "abc"},
        {"abc", "b", nullptr, "abc"},
        {"", "a", "b", ""},
    };
    for (const Case &c : cases) {
        char *got = str_replace(c.text, c.pattern, c.replacement);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.want);
        EXPECT_NE(got, c.text) << "always a new text";
        free(got);
    }
    EXPECT_EQ(str_replace(nullptr, "a", "b"), nullptr);
}

TEST(StrUtilsSanitize, MasksBytesWithinLengthsAndStopsMaskAtZero) {
    // The texts are arrays rather than pointers to literals because the masking writes into them.
    char text[] = "a/b\\c:d";
    EXPECT_EQ(str_sanitize(text, "/\\:", '_'), TRUE);
    EXPECT_STREQ(text, "a_b_c_d");

    char partial[] = "a/b/c";
    EXPECT_EQ(str_sanitize_ex(partial, 3, "/", 1, '-'), TRUE);
    EXPECT_STREQ(partial, "a-b/c") << "only the first len bytes";

    char stops[] = "abc";
    // The mask length of 3 covers 'b' as well, but the zero in second place ends the mask, so only
    // 'a' is replaced.
    EXPECT_EQ(str_sanitize_ex(stops, 3, "a\0b", 3, '*'), TRUE);
    EXPECT_STREQ(stops, "*bc") << "the mask ends at its first zero byte";

    char unchanged[] = "abc";
    EXPECT_EQ(str_sanitize_ex(unchanged, 0, "a", 1, '*'), TRUE);
    EXPECT_EQ(str_sanitize_ex(unchanged, 3, "a", 0, '*'), TRUE);
    EXPECT_STREQ(unchanged, "abc");
    EXPECT_EQ(str_sanitize(nullptr, "a", '*'), FALSE);
    EXPECT_EQ(str_sanitize(unchanged, nullptr, '*'), FALSE);
}

TEST(StrUtilsWriteAndFit, GrowsWithSlackOneByteEarlierThanKstr) {
    char *buffer = nullptr;
    size_t size = 123, written = 456; /* ignored while the buffer is NULL */
    ASSERT_EQ(write_and_fit_ex(&buffer, &size, &written, "hello", 5, 8), TRUE);
    // A new block gets the text, its zero and the slack: 5 + 1 + 8 = 14. The growth rule below is
    // need = written + length + 1, with a new block as soon as need reaches size.
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(written, 5u);
    EXPECT_STREQ(buffer, "hello");

    /* need = 5 + 7 + 1 = 13 < 14: fits without growth. */
    char *before = buffer;
    ASSERT_EQ(write_and_fit_ex(&buffer, &size, &written, " world!", 7, 8), TRUE);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(buffer, before);
    /* need = 12 + 1 + 1 = 14 == size: regrows to need + extra. */
    ASSERT_EQ(write_and_fit(&buffer, &size, &written, "?"), TRUE);
    // 14 + 8 = 22 shows that write_and_fit, which takes no slack argument, uses a slack of 8.
    EXPECT_EQ(size, 22u);
    EXPECT_EQ(written, 13u);
    EXPECT_STREQ(buffer, "hello world!?");
    for (size_t i = written; i < size; i++) EXPECT_EQ(buffer[i], '\0') << "grown bytes are zeroed, at " << i;

    /* Appending the buffer's own content while it grows. */
    ASSERT_EQ(write_and_fit_ex(&buffer, &size, &written, buffer, written, 0), TRUE);
    // Here need = 13 + 13 + 1 = 27 exceeds 22, so the block is regrown while the source still
    // points into it. If growing moves the block, the old source address is no longer valid, and
    // the helper has to allow for that.
    EXPECT_STREQ(buffer, "hello world!?hello world!?");

    // A null source is accepted when the length is 0, whereas write_and_fit refuses a null text,
    // as checked at the end.
    EXPECT_EQ(write_and_fit_ex(&buffer, &size, &written, nullptr, 0, 8), TRUE);
    EXPECT_EQ(write_and_fit(&buffer, &size, &written, ""), TRUE);
    const size_t size_before = size, written_before = written;
    // 26 bytes are written by now, so need = 26 + SIZE_MAX + 1 would wrap around to 26 and look as
    // if it fitted.
    EXPECT_EQ(write_and_fit_ex(&buffer, &size, &written, "x", SIZE_MAX, 8), FALSE) << "overflowing need";
    // The need itself is only 28, but adding the slack would wrap to 27, less than the append
    // requires.
    EXPECT_EQ(write_and_fit_ex(&buffer, &size, &written, "x", 1, SIZE_MAX), FALSE) << "overflowing slack";
    EXPECT_EQ(size, size_before);
    EXPECT_EQ(written, written_before);
    EXPECT_EQ(write_and_fit(&buffer, &size, &written, nullptr), FALSE);
    free(buffer);
}

TEST(StrUtilsTemplate, ExpandsKnownKeysAndKeepsTheRest) {
    HASH_TABLE *table = new_ht(16);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(ht_put_string(table, "name", "Bo"), TRUE);
    ASSERT_EQ(ht_put_string(table, "braces", "{{name}}"), TRUE);
    // One key of exactly the longest accepted length and one a byte longer pin the limit from both
    // sides. Only the shorter one is in the table.
    const std::string long_key(K_STR_TEMPLATE_KEY_MAX, 'k');
    const std::string too_long_key(K_STR_TEMPLATE_KEY_MAX + 1, 'k');
    ASSERT_EQ(ht_put_string(table, long_key.c_str(), "L"), TRUE);
    ASSERT_EQ(ht_put_int(table, "number", 5), TRUE);

    struct Case {
        std::string in, want;
    };
    // Three opening braces can end in two ways. The key "{name" is short enough but unknown, so
    // the placeholder stays whole. With long_key the first pair would open a key one byte over the
    // limit, so one brace is passed through and the next pair finds the key, giving "{L".
    const Case cases[] = {
        {"Hi {{name}}!", "Hi Bo!"},
        {"Hi {{missing}}!", "Hi {{missing}}!"},
        {"{{name}}{{name}}", "BoBo"},
        {"{{braces}}", "{{name}}"}, /* values are not expanded again */
        {"{{name", "{{name"},
        {"{{{name}}", "{{{name}}"}, /* the key is "{name" */
        {"{{}}", "{{}}"},
        {"a}}b{{", "a}}b{{"},
        {"{{" + long_key + "}}", "L"},
        {"{{" + too_long_key + "}}", "{{" + too_long_key + "}}"},
        /* the second brace opens a key of the longest length */
        {"{{{" + long_key + "}}", "{L"},
        {"", ""},
    };
    for (const Case &c : cases) {
        K_STR *out = k_str_expand_template(c.in.c_str(), table);
        ASSERT_NE(out, nullptr) << c.in;
        // The comparison uses data and written rather than a C string, so a wrong count fails even
        // when the text looks right.
        EXPECT_EQ(std::string(out->data, out->written), c.want) << c.in;
        free_kstr(out);
    }
    {
        ktest::LogCapture log;
        K_STR *out = k_str_expand_template("n={{number}}", table);
        EXPECT_EQ(std::string(out->data, out->written), "n={{number}}") << "a key of another type stays";
        free_kstr(out);
    }
    // Without a table no key is known, but the call still returns a new K_STR to free. Only a null
    // template gives null.
    K_STR *out = k_str_expand_template("Hi {{name}}!", nullptr);
    EXPECT_EQ(std::string(out->data, out->written), "Hi {{name}}!");
    free_kstr(out);
    EXPECT_EQ(k_str_expand_template(nullptr, table), nullptr);
    destroy_ht(&table);
}

TEST(StrUtilsUrlEncode, EncodesExamples) {
    struct Case {
        const char *in, *want;
    };
    const Case cases[] = {
        {"a b/c", "a%20b%2Fc"}, {"", ""}, {"AZaz09-._~", "AZaz09-._~"}, {"\xC3\xA9+%", "%C3%A9%2B%25"},
    };
    for (const Case &c : cases) {
        K_STR *out = k_str_url_encode(c.in);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out->data, out->written), c.want);
        // length is the room reserved, not the size of the text: each byte may become three, plus
        // the zero. For "a b/c" that is 5 * 3 + 1 = 16, while written is 9.
        EXPECT_EQ(out->length, strlen(c.in) * 3 + 1);
        EXPECT_EQ(out->data[out->written], '\0');
        free_kstr(out);
    }
    EXPECT_EQ(k_str_url_encode(nullptr), nullptr);
}

TEST(StrUtilsUrlEncode, MatchesPythonQuoteWithNothingSafe) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 not available";
    // The fixed seed makes the same cases come up in each run, so a reported index can be
    // reproduced.
    std::mt19937 rng(20261216);
    std::vector<std::string> cases;
    for (int n = 0; n < 400; n++) {
        std::string s(rng() % 40, ' ');
        for (char &c : s) c = static_cast<char>(1 + rng() % 255); /* no zero byte: a C text */
        cases.push_back(s);
    }
    std::vector<std::string> python;
    // quote leaves '/' alone by default; the empty safe argument makes it encode that byte too, as
    // k_str_url_encode does.
    ASSERT_TRUE(run_python_over_cases(R"(import sys, urllib.parse
for line in open(sys.argv[1]):
    print(urllib.parse.quote(bytes.fromhex(line.strip()), safe=''))
)",
                                      cases, &python));
    // The loop below indexes both vectors with the same i, so a missing line must stop the test
    // here.
    ASSERT_EQ(python.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        K_STR *out = k_str_url_encode(cases[i].c_str());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out->data, out->written), python[i]) << "case " << i << " hex " << to_hex(cases[i]);
        free_kstr(out);
    }
}

TEST(StrUtilsUtf8, RefusesOverlongsSurrogatesAndValuesAboveTheRange) {
    struct Case {
        std::string bytes;
        int want;
    };
    // The rows come in pairs around each limit. E0 9F BF would decode to 0x7FF, which fits in two
    // bytes, so three are overlong; F4 90 80 80 would be 0x110000, one above the range. In the
    // last truncated row the lead byte sits at index 7, so the broken sequence crosses the 8-byte
    // mark. The text with a zero inside needs its explicit length, or the string would end after
    // "a".
    const Case cases[] = {
        {"", TRUE},
        {"plain ascii", TRUE},
        {"\xC0\x80", FALSE},             /* overlong NUL */
        {"\xC1\xBF", FALSE},
        {"\xC2\x80", TRUE},
        {"\xE0\x9F\xBF", FALSE},         /* overlong below U+0800 */
        {"\xE0\xA0\x80", TRUE},
        {"\xED\xA0\x80", FALSE},         /* surrogate */
        {"\xED\x9F\xBF", TRUE},
        {"\xF0\x8F\xBF\xBF", FALSE},     /* overlong below U+10000 */
        {"\xF4\x8F\xBF\xBF", TRUE},      /* U+10FFFF */
        {"\xF4\x90\x80\x80", FALSE},     /* above U+10FFFF */
        {"\xF5\x80\x80\x80", FALSE},
        {"\x80", FALSE},
        {"\xE2\x82", FALSE},             /* truncated */
        {"abcdefgh\xE2\x82\xAC", TRUE},  /* after an ASCII block */
        {"abcdefg\xE2\x82", FALSE},
        {std::string("a\0b", 3), TRUE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(k_str_is_valid_utf8(c.bytes.data(), c.bytes.size()), c.want) << to_hex(c.bytes);
    // Null is a valid empty text only with length 0; with any other length there would be nothing
    // to read.
    EXPECT_EQ(k_str_is_valid_utf8(nullptr, 0), TRUE);
    EXPECT_EQ(k_str_is_valid_utf8(nullptr, 1), FALSE);
}

TEST(StrUtilsUtf8, AgreesWithPythonStrictDecoder) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 not available";
    std::mt19937 rng(424242);
    /* Pieces that sit at the edges of the rules, mixed with random bytes, so that most cases
       are neither trivially valid nor trivially broken. */
    const std::vector<std::string> pieces = {
        "a", "Z", "\xC2\x80", "\xDF\xBF", "\xC0\x80", "\xC1\xBF", "\xE0\xA0\x80", "\xE0\x9F\xBF", "\xED\x9F\xBF",
        "\xED\xA0\x80", "\xED\xBF\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF0\x8F\xBF\xBF",
        "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80", "\xBF", "\xE2\x82", "\xF0\x9F",
        "abcdefgh", "\xE2\x82\xAC",
    };
    std::vector<std::string> cases;
    for (int n = 0; n < 3000; n++) {
        std::string s;
        const int parts = 1 + static_cast<int>(rng() % 6);
        for (int p = 0; p < parts; p++) {
            // About one part in four is a single random byte, zero included. This is harmless
            // because the cases travel as hex and are checked with an explicit size.
            if (rng() % 4 == 0) {
                s += static_cast<char>(rng() % 256);
            } else {
                // Pieces that are broken alone can become valid together: E2 82 followed by 80 is
                // the complete character U+2080. This is why the expected result comes from Python
                // and not from the choice of pieces.
                s += pieces[rng() % pieces.size()];
            }
        }
        cases.push_back(s);
    }
    std::vector<std::string> python;
    ASSERT_TRUE(run_python_over_cases(R"(import sys
for line in open(sys.argv[1]):
    try:
        bytes.fromhex(line.strip()).decode('utf-8', 'strict')
        print(1)
    except UnicodeDecodeError:
        print(0)
)",
                                      cases, &python));
    ASSERT_EQ(python.size(), cases.size());
    int valid = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        const int want = python[i] == "1" ? TRUE : FALSE;
        // Adding want counts the valid cases and relies on TRUE being 1 and FALSE being 0.
        valid += want;
        EXPECT_EQ(k_str_is_valid_utf8(cases[i].data(), cases[i].size()), want) << "hex " << to_hex(cases[i]);
    }
    // These bounds guard the generator, not the helper: if nearly all cases had the same answer, a
    // check that returned a constant would go almost unnoticed. Changing the pieces, the seed or
    // the number of cases can move the count.
    EXPECT_GT(valid, 100) << "the mix should hold valid texts too";
    EXPECT_LT(valid, 2900) << "and invalid ones";
}

}  // namespace
