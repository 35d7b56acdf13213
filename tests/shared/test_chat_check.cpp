/*
 * Runs the chat text and channel validators over small tables of inputs. The text check gives null
 * for an acceptable message and otherwise a fixed text, and the channel check gives 1 or 0.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "chat_check.h"

namespace {

TEST(ChatCheck, TextLengthsAtTheLimits) {
    struct Case { std::string text; const char *want; };
    // Lengths 256 and 257 lie on either side of the limit. In the last row c_str() ends at the
    // first NUL for the validator, so it sees 85 of the 142 bytes.
    const Case cases[] = {{"", "Message is empty"},           {"hi", nullptr},
                          {std::string(256, 'a'), nullptr},   {std::string(257, 'a'), "Message too long"},
                          {std::string(4000, 'b'), "Message too long"},
                          {std::string(85, 'x') + std::string(57, '\0'), nullptr}};
    for (const Case &c : cases) {
        const char *got = chat_validate(c.text.c_str());
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.text.size();
        else
            EXPECT_EQ(got, nullptr) << c.text.size();
    }
    EXPECT_STREQ(chat_validate(nullptr), "Message is empty");
    /* 256 bytes of UTF-8 (128 two-byte letters) are valid; one more byte is not. */
    std::string utf8;
    for (int i = 0; i < 128; ++i) utf8 += "\xc3\xa9";
    EXPECT_EQ(chat_validate(utf8.c_str()), nullptr);
    EXPECT_STREQ(chat_validate((utf8 + "!").c_str()), "Message too long");
}

TEST(ChatCheck, ChannelsZeroToFour) {
    struct Case { int channel, want; };
    for (const Case &c : {Case{0, 1}, Case{4, 1}, Case{2, 1}, Case{5, 0}, Case{-1, 0}, Case{INT_MIN, 0}, Case{INT_MAX, 0}})
        EXPECT_EQ(chat_channel_valid(c.channel), c.want) << c.channel;
}

}  // namespace
