/* Strict percent decoding, into a caller's buffer and into strings. */
#include <gtest/gtest.h>

#include <string>

#include "k_http_form.h"

// Decoded bytes must be valid UTF-8 unless K_HTTP_DECODE_RAW is given: the overlong %C0%AF and the
// surrogate %ED%A0%80 fail. A NUL is refused both as %00 and as a literal byte, and '+' becomes a
// blank only with its flag.
TEST(HttpPercentDecode, StrictRulesTable) {
    struct Case {
        std::string in;
        int flags;
        bool ok;
        std::string out;
    };
    const Case cases[] = {
        {"hello+world", 0, true, "hello+world"}, {"hello+world", K_HTTP_DECODE_PLUS_SPACE, true, "hello world"},
        {"%C3%a9", 0, true, "\xc3\xa9"}, {"%41%42c", 0, true, "ABc"}, {"a%2Fb", 0, true, "a/b"},
        {"%00", 0, false, ""}, {"%4", 0, false, ""}, {"%", 0, false, ""}, {"%G1", 0, false, ""}, {"%1G", 0, false, ""},
        {std::string("a\0b", 3), 0, false, ""}, {"%FF", 0, false, ""}, {"%FF", K_HTTP_DECODE_RAW, true, "\xff"},
        {"\xc3\x28", 0, false, ""}, {"%ED%A0%80", 0, false, ""}, {"%C0%AF", 0, false, ""}, {"", 0, true, ""},
        {"%25", 0, true, "%"},
    };
    for (const Case &c : cases) {
        char buf[64];
        size_t n = 999;
        EXPECT_EQ(k_http_percent_decode_to(c.in.data(), c.in.size(), c.flags, buf, sizeof buf, &n), c.ok ? 1 : 0) << c.in;
        if (c.ok) {
            EXPECT_EQ(std::string(buf, n), c.out) << c.in;
            EXPECT_EQ(buf[n], '\0');
        }
        size_t m = 0;
        // The heap variant must accept and refuse the same inputs; its result belongs to the
        // caller and goes to free.
        char *dup = _form_decode_dup(c.in.data(), c.in.size(), c.flags, &m);
        EXPECT_EQ(dup != nullptr, c.ok) << c.in;
        if (dup) {
            EXPECT_EQ(std::string(dup, m), c.out);
            free(dup);
        }
    }
}

// Room is measured against the decoded size plus a NUL: nine input bytes "%41%42%43" fit in four,
// "abcd" does not.
TEST(HttpPercentDecode, BufferBoundsAndStrings) {
    char buf[4];
    size_t n = 0;
    EXPECT_EQ(k_http_percent_decode_to("abc", 3, 0, buf, sizeof buf, &n), 1);
    EXPECT_EQ(k_http_percent_decode_to("abcd", 4, 0, buf, sizeof buf, &n), 0);
    EXPECT_EQ(k_http_percent_decode_to("%41%42%43", 9, 0, buf, sizeof buf, &n), 1);
    EXPECT_STREQ(buf, "ABC");
    EXPECT_EQ(k_http_percent_decode_to(nullptr, 1, 0, buf, sizeof buf, &n), 0);
    EXPECT_EQ(k_http_percent_decode_to(nullptr, 0, 0, buf, sizeof buf, &n), 1);

    K_STR *s = nullptr;
    EXPECT_EQ(k_http_percent_decode("", 0, 0, &s), 1);
    // Success with empty input leaves the string NULL, so callers cannot rely on a string being
    // there.
    EXPECT_EQ(s, nullptr);
    ASSERT_EQ(k_http_percent_decode("a+b", 3, 0, &s), 1);
    // Output is appended: "a+b" is followed by two blanks and "c".
    ASSERT_EQ(k_http_percent_decode("+%20c", 5, K_HTTP_DECODE_PLUS_SPACE, &s), 1);
    EXPECT_EQ(std::string(s->data, s->written), "a+b  c");
    EXPECT_EQ(k_http_percent_decode("%zz", 3, 0, &s), 0);
    // The failed decode left the earlier text in place.
    EXPECT_EQ(std::string(s->data, s->written), "a+b  c");
    EXPECT_EQ(k_http_percent_decode("x", 1, 0, nullptr), 0);
    free_kstr(s);
}
