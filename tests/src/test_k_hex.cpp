/*
 * Exercises hex encoding and decoding in two forms: one that allocates its result and one that
 * fills a caller's buffer. Allocated text comes back as a K_STR released with free_kstr, decoded
 * bytes as a plain block released with free. Inputs are the RFC vectors, a sweep of all 256 byte
 * values, and malformed or oversized arguments. Several refusals are checked by return value and
 * also by message, with a LogCapture set up before the failing calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "k_hex.h"
#include "k_test_support.h"

namespace {

// The explicit length keeps zero bytes in the string; building from the pointer alone would stop
// at the first one.
std::string bytes_of(const unsigned char *data, size_t len) { return std::string(reinterpret_cast<const char *>(data), len); }

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so each char passes through
    // unsigned char first.
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

/* RFC 4648 section 10, BASE16. */
struct Vector {
    const char *text;
    // Upper case, while the encoder writes lower case, so encoding tests compare against
    // lower(base16).
    const char *base16;
};
const Vector rfc4648_base16[] = {
    {"", ""},           {"f", "66"},         {"fo", "666F"},           {"foo", "666F6F"},
    {"foob", "666F6F62"}, {"fooba", "666F6F6261"}, {"foobar", "666F6F626172"},
};

TEST(HexRfc4648, EncodesTheBase16VectorsInLowerCase) {
    for (const Vector &v : rfc4648_base16) {
        const size_t len = strlen(v.text);
        K_STR *out = k_hex_encode(reinterpret_cast<const unsigned char *>(v.text), len);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out->data, out->written), lower(v.base16)) << v.text;
        // written counts digits without the terminator: "foo" gives 6.
        EXPECT_EQ(out->written, 2 * len);
        EXPECT_EQ(out->data[out->written], '\0');
        free_kstr(out);

        char buffer[32];
        // 2 * len + 1 is the tightest size that must be accepted: "foobar" needs 12 digits plus
        // the terminator, 13 in all.
        EXPECT_EQ(k_hex_encode_to(buffer, 2 * len + 1, reinterpret_cast<const unsigned char *>(v.text), len), 2 * len);
        EXPECT_STREQ(buffer, lower(v.base16).c_str());
    }
}

TEST(HexRfc4648, DecodesTheBase16VectorsInEitherCase) {
    for (const Vector &v : rfc4648_base16) {
        for (const std::string &hex : {std::string(v.base16), lower(v.base16)}) {
            // Starts at a wrong value so that the empty vector proves the decoder stores 0.
            size_t len = 99;
            unsigned char *out = k_hex_decode(hex.c_str(), &len);
            ASSERT_NE(out, nullptr) << hex;
            EXPECT_EQ(bytes_of(out, len), v.text);
            EXPECT_EQ(out[len], 0) << "a zero byte follows the bytes";
            free(out);

            unsigned char to[8] = {};
            // k_hex_decode_to takes the number of bytes wanted, not of digits: 12 digits make n 6.
            const size_t n = hex.size() / 2;
            EXPECT_EQ(k_hex_decode_to(to, sizeof to, hex.c_str(), n), TRUE);
            EXPECT_EQ(bytes_of(to, n), v.text);
        }
    }
}

TEST(HexEncode, WritesEveryByteValueHighNibbleFirst) {
    unsigned char all[256];
    for (int i = 0; i < 256; i++) all[i] = static_cast<unsigned char>(i);
    K_STR *out = k_hex_encode(all, sizeof all);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->written, 512u);
    for (int i = 0; i < 256; i++) {
        char want[3];
        snprintf(want, sizeof want, "%02x", i);
        EXPECT_EQ(std::string(out->data + 2 * i, 2), want);
    }
    size_t len = 0;
    unsigned char *back = k_hex_decode(out->data, &len);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(memcmp(back, all, 256), 0);
    free(back);
    free_kstr(out);

    const unsigned char sample[] = {0x00, 0xAB, 0xFF};
    out = k_hex_encode(sample, 3);
    EXPECT_STREQ(out->data, "00abff");
    EXPECT_EQ(out->written, 6u);
    free_kstr(out);
}

TEST(HexEncode, RefusesNullDataAndShortBuffers) {
    ktest::LogCapture log;
    EXPECT_EQ(k_hex_encode(nullptr, 3), nullptr);
    EXPECT_TRUE(log.contains("k_hex_encode: NULL data with len 3"));
    K_STR *empty = k_hex_encode(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->written, 0u);
    EXPECT_STREQ(empty->data, "");
    free_kstr(empty);
    // The limit is 2^63, and twice that wraps to 0 in a 64-bit size_t. A one-byte input is enough
    // here because the refusal has to come before the data is read.
    EXPECT_EQ(k_hex_encode(reinterpret_cast<const unsigned char *>("x"), K_HEX_MAX_LEN), nullptr);
    EXPECT_TRUE(log.contains("k_hex_encode: input length 9223372036854775808 too large"));

    const unsigned char data[] = {1, 2};
    char buffer[8] = "zzzzzzz";
    // Two bytes need 5 chars, four digits and the terminator, so 4 is refused and 5 below is
    // accepted.
    EXPECT_EQ(k_hex_encode_to(buffer, 4, data, 2), 0u);
    EXPECT_TRUE(log.contains("k_hex_encode_to: buffer 4 too small for 2 bytes"));
    EXPECT_STREQ(buffer, "zzzzzzz") << "nothing written on refusal";
    EXPECT_EQ(k_hex_encode_to(buffer, 5, data, 2), 4u);
    EXPECT_STREQ(buffer, "0102");
    EXPECT_EQ(k_hex_encode_to(buffer, 1, data, 0), 0u) << "len 0: the same 0 as an error";
    // The return value cannot tell success at length 0 from refusal; the terminator written over
    // the old text can.
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(k_hex_encode_to(nullptr, 5, data, 2), 0u);
    EXPECT_EQ(k_hex_encode_to(buffer, 5, nullptr, 2), 0u);
    EXPECT_TRUE(log.contains("k_hex_encode_to: NULL data with len 2"));
    EXPECT_EQ(k_hex_encode_to(buffer, 5, data, K_HEX_MAX_LEN), 0u);
    EXPECT_TRUE(log.contains("k_hex_encode_to: input length 9223372036854775808 too large"));
}

TEST(HexDecode, SkipsWhiteSpaceAnywhereAndNamesTheFirstBadCharacter) {
    size_t len = 99;
    unsigned char *out = k_hex_decode("AB cd\n01", &len);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
    EXPECT_EQ(out[2], 0x01);
    free(out);
    out = k_hex_decode(" a\tb ", &len);
    ASSERT_NE(out, nullptr) << "white space between the two digits of one byte";
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(out[0], 0xAB);
    free(out);
    out = k_hex_decode("", &len);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out[0], 0);
    free(out);
    out = k_hex_decode("00", nullptr);
    ASSERT_NE(out, nullptr) << "the length out-argument is optional";
    free(out);

    ktest::LogCapture log;
    // Set to 99 again so that the check after the call shows a failed decode storing 0.
    len = 99;
    EXPECT_EQ(k_hex_decode("abc", &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(log.contains("k_hex_decode: odd hex digit count 3"));
    EXPECT_EQ(k_hex_decode("0g", &len), nullptr);
    EXPECT_TRUE(log.contains("k_hex_decode: invalid hex character 0x67 at offset 1"));
    // A byte above 0x7f must be reported as 0xff, not as a sign-extended negative char.
    EXPECT_EQ(k_hex_decode("00\xff", &len), nullptr);
    EXPECT_TRUE(log.contains("k_hex_decode: invalid hex character 0xff at offset 2"));
    EXPECT_EQ(k_hex_decode(nullptr, &len), nullptr);
}

TEST(HexDecodeTo, StopsAtTheFirstNonDigitAfterWritingWhatCame) {
    // Four different markers show exactly which positions a call has overwritten.
    unsigned char out[4] = {0x11, 0x22, 0x33, 0x44};
    // Two bytes are asked for but the text holds one: 0xAB is stored, then the terminator counts
    // as a non-digit and ends the call with FALSE.
    EXPECT_EQ(k_hex_decode_to(out, sizeof out, "ab", 2), FALSE);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0x22) << "the byte after the text end is not written";
    EXPECT_EQ(k_hex_decode_to(out, sizeof out, "a b ", 1), FALSE) << "no white space skipping";
    EXPECT_EQ(k_hex_decode_to(out, sizeof out, "0102", 2), TRUE);
    EXPECT_EQ(out[2], 0x33) << "no terminator appended";
    EXPECT_EQ(k_hex_decode_to(out, sizeof out, "", 0), TRUE);

    ktest::LogCapture log;
    EXPECT_EQ(k_hex_decode_to(out, 1, "0102", 2), FALSE);
    EXPECT_TRUE(log.contains("k_hex_decode_to: buffer 1 too small for 2 bytes"));
    EXPECT_EQ(k_hex_decode_to(nullptr, 1, "01", 1), FALSE);
    EXPECT_EQ(k_hex_decode_to(out, 1, nullptr, 1), FALSE);
}

}  // namespace
