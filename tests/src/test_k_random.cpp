/*
 * Checks the random byte filler and the hex token maker against the real random source, so no
 * output value is fixed in advance. The tests look only at return codes, lengths, alphabet, log
 * text and whether bytes changed. Each token is handed over to the caller, who releases it with
 * free_kstr.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "k_random.h"
#include "k_test_support.h"

namespace {

TEST(RandomBytes, ZeroBytesTouchNothingAndNullBufferIsRefused) {
    EXPECT_EQ(k_random_bytes(nullptr, 0), 0);
    ktest::LogCapture log;
    EXPECT_EQ(k_random_bytes(nullptr, 16), -1);
    EXPECT_TRUE(log.contains("k_random_bytes: NULL buffer with n 16"));
}

/* One getrandom call serves at most 32 MiB - 1 bytes, so a larger request is only complete when
   the short reads are looped over. */
TEST(RandomBytes, FillsRequestsLargerThanOneSystemCallServes) {
    // 40 MiB + 7 is 41943047 bytes; after a full first call of 33554431 bytes, 8388616 are still
    // owed.
    const size_t n = (40u << 20) + 7;
    std::vector<unsigned char> buffer(n, 0);
    ASSERT_EQ(k_random_bytes(buffer.data(), n), 0);
    auto all_zero = [&](size_t from, size_t len) {
        return std::all_of(buffer.begin() + static_cast<long>(from), buffer.begin() + static_cast<long>(from + len),
                           [](unsigned char c) { return c == 0; });
    };
    EXPECT_FALSE(all_zero(0, 64));
    // The last byte of this window, index 33554431, is the first one that a second call has to
    // supply.
    EXPECT_FALSE(all_zero((32u << 20) - 64, 64));
    EXPECT_FALSE(all_zero(n - 64, 64)) << "the tail beyond one call was filled";
}

TEST(RandomHexToken, IsLowerCaseHexOfTwiceTheLengthAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; i++) {
        K_STR *token = k_random_hex_token(16);
        ASSERT_NE(token, nullptr);
        const std::string s(token->data, token->written);
        EXPECT_EQ(s.size(), 32u);
        // The string above is cut by written, so strlen separately proves the terminator sits
        // right behind the 32 digits.
        EXPECT_EQ(strlen(token->data), 32u);
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](char c) { return isdigit(c) || (c >= 'a' && c <= 'f'); })) << s;
        seen.insert(s);
        free_kstr(token);
    }
    EXPECT_EQ(seen.size(), 20u);

    K_STR *empty = k_random_hex_token(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->written, 0u);
    // length counts the terminator while written does not, hence 1 against 0.
    EXPECT_EQ(empty->length, 1u);
    EXPECT_STREQ(empty->data, "");
    free_kstr(empty);
}

}  // namespace
