#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <lz4.h>

#include "k_lz4.h"
#include "k_test_data.h"
#include "k_test_support.h"

namespace {

using ktest::be32;
using ktest::content;
using ktest::Kind;
using ktest::kind_name;
using ktest::KstrPtr;
using ktest::make_data;
using ktest::make_kstr;
using ktest::prefix_of;

std::string le32(uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

uint32_t read_le32(const std::string &bytes, size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + at);
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

/* The lz4 tool's legacy frame: a magic number, then blocks each led by its size, both
   little-endian. It is the only frame of the tool that holds raw blocks as they are. */
const uint32_t kLegacyMagic = 0x184C2102;

/* Sizes around LZ4's short-input rules (under 13 bytes no match is tried), its 64 KiB window,
   and one large payload. */
const size_t kSizes[] = {1, 5, 12, 13, 100, 4096, 65535, 65536, 65537, 1 << 20};
const Kind kKinds[] = {Kind::Text, Kind::Random, Kind::Zeros};

TEST(Zip4Kstr, PrefixCarriesWrittenAndUnzipGivesLengthEqualToWritten) {
    KstrPtr src = make_kstr("hello", 100);
    ASSERT_TRUE(src);
    KstrPtr zipped(zip4_kstr(src.get()));
    ASSERT_TRUE(zipped);
    EXPECT_EQ(std::string(zipped->data, 4), std::string("\x00\x00\x00\x05", 4));

    KstrPtr back(unzip4_kstr(zipped.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->length, 5u);
    EXPECT_EQ(back->written, 5u);
    EXPECT_EQ(content(back.get()), "hello");
    /* The terminator lies one past length: in bounds only because the buffer is length + 1. */
    EXPECT_EQ(back->data[back->length], '\0');
}

TEST(Zip4Kstr, RoundTripRestoresContent) {
    for (Kind kind : kKinds) {
        for (size_t n : kSizes) {
            SCOPED_TRACE(std::string(kind_name(kind)) + " size " + std::to_string(n));
            const std::string data = make_data(kind, n, n);
            KstrPtr src = make_kstr(data, n + 10);
            ASSERT_TRUE(src);
            KstrPtr zipped(zip4_kstr(src.get()));
            ASSERT_TRUE(zipped);
            EXPECT_EQ(prefix_of(zipped.get()), n);
            EXPECT_EQ(zipped->length, static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))) + 4);
            EXPECT_LE(zipped->written, zipped->length);
            EXPECT_EQ(zipped->data[zipped->written], '\0');
            EXPECT_EQ(content(src.get()), data) << "the source was changed";

            KstrPtr back(unzip4_kstr(zipped.get()));
            ASSERT_TRUE(back);
            EXPECT_EQ(back->length, n);
            ASSERT_EQ(back->written, n);
            EXPECT_TRUE(content(back.get()) == data);
            EXPECT_EQ(back->data[n], '\0');
        }
    }
}

/* The lz4 tool is the independent decoder: each block, put in a legacy frame, must decode to the
   original bytes. */
TEST(Zip4Kstr, BlocksAreDecodedByTheLz4Tool) {
    if (!ktest::have_program("lz4")) GTEST_SKIP() << "lz4 not found";
    ktest::TempDir dir;
    for (Kind kind : kKinds) {
        for (size_t n : {size_t{1}, size_t{13}, size_t{4096}, size_t{65537}, size_t{1} << 20}) {
            SCOPED_TRACE(std::string(kind_name(kind)) + " size " + std::to_string(n));
            const std::string data = make_data(kind, n, n + 1);
            KstrPtr zipped(zip4_kstr(make_kstr(data).get()));
            ASSERT_TRUE(zipped);
            const std::string block(zipped->data + 4, zipped->written - 4);
            ktest::write_file(dir.file("frame.lz4"),
                              le32(kLegacyMagic) + le32(static_cast<uint32_t>(block.size())) + block);
            std::string err;
            ASSERT_EQ(ktest::run_command("lz4 -dc -q " + dir.file("frame.lz4") + " > " + dir.file("out.bin") +
                                             " 2>&1",
                                         &err),
                      0)
                << err;
            EXPECT_TRUE(ktest::read_file(dir.file("out.bin")) == data);
        }
    }
}

/* The lz4 tool as the independent encoder, at its fast, default and high-compression levels:
   its legacy frames hold one raw block per 8 MiB of input. */
TEST(Unzip4Kstr, AcceptsBlocksMadeByTheLz4Tool) {
    if (!ktest::have_program("lz4")) GTEST_SKIP() << "lz4 not found";
    ktest::TempDir dir;
    for (const char *level : {"--fast=8", "-1", "-9", "-12"}) {
        for (Kind kind : kKinds) {
            for (size_t n : {size_t{1}, size_t{100}, size_t{65537}, size_t{1} << 20}) {
                SCOPED_TRACE(std::string(level) + " " + kind_name(kind) + " size " + std::to_string(n));
                const std::string data = make_data(kind, n, n + 2);
                ktest::write_file(dir.file("in.bin"), data);
                std::string err;
                ASSERT_EQ(ktest::run_command(std::string("lz4 -l -q -c ") + level + " " + dir.file("in.bin") + " > " +
                                                 dir.file("in.lz4") + " 2>&1",
                                             &err),
                          0)
                    << err;
                const std::string frame = ktest::read_file(dir.file("in.lz4"));
                ASSERT_GE(frame.size(), 8u);
                ASSERT_EQ(read_le32(frame, 0), kLegacyMagic);
                const uint32_t block_size = read_le32(frame, 4);
                ASSERT_EQ(frame.size(), 8u + block_size) << "expected a single block";

                KstrPtr src = make_kstr(be32(static_cast<uint32_t>(n)) + frame.substr(8));
                KstrPtr back(unzip4_kstr(src.get()));
                ASSERT_TRUE(back);
                EXPECT_EQ(back->length, n);
                EXPECT_TRUE(content(back.get()) == data);
                EXPECT_EQ(back->data[n], '\0');
            }
        }
    }
}

TEST(Zip4Kstr, RefusesEmptyAndOversizedSources) {
    char bytes[16] = "abcde";
    K_STR empty_data{nullptr, 0, 0};
    K_STR no_length{bytes, 0, 5};
    K_STR nothing_written{bytes, 10, 0};
    K_STR above_int{bytes, size_t{INT_MAX} + 2, size_t{INT_MAX} + 1};
    /* Fits an int, but not LZ4's own input limit. */
    K_STR above_lz4_limit{bytes, size_t{LZ4_MAX_INPUT_SIZE} + 2, size_t{LZ4_MAX_INPUT_SIZE} + 1};
    struct Case {
        const K_STR *src;
        const char *message;
    };
    const std::string bound_message = "LZ4_compressBound(" + std::to_string(LZ4_MAX_INPUT_SIZE + 1) + ") failed";
    const Case cases[] = {
        {nullptr, "if( !(src && src->data) ) assert"},
        {&empty_data, "if( !(src && src->data) ) assert"},
        {&no_length, "length of src == 0"},
        {&nothing_written, "written of src == 0"},
        {&above_int, "written of src > INT_MAX"},
        {&above_lz4_limit, bound_message.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        ktest::LogCapture log(LOG_DEBUG);
        EXPECT_EQ(zip4_kstr(c.src), nullptr);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    EXPECT_STREQ(bytes, "abcde");
}

TEST(Unzip4Kstr, RefusesShortInputAndDeclaredSizesOutsideTheLimit) {
    KstrPtr zipped(zip4_kstr(make_kstr("payload").get()));
    ASSERT_TRUE(zipped);
    const std::string block(zipped->data + 4, zipped->written - 4);
    struct Case {
        std::string bytes;
        const char *message;
    };
    const Case cases[] = {
        {std::string(3, '\0'), "compressed data too short (3 bytes)"},
        {"", "compressed data too short (0 bytes)"},
        {be32(0) + block, "lz4 frame declares original_size == 0"},
        {be32(K_COMPRESS_MAX_ORIGINAL_SIZE + 1) + block, "lz4 frame declares absurd original_size 268435457"},
        {be32(UINT32_MAX) + block, "lz4 frame declares absurd original_size 4294967295"},
        {be32(7), "LZ4_decompress_safe failed (compressed=0, original=7)"}, /* a prefix and no block */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        KstrPtr src = make_kstr(c.bytes);
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(unzip4_kstr(src.get()), nullptr);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    K_STR no_data{nullptr, 0, 0};
    ktest::LogCapture log(LOG_DEBUG);
    EXPECT_EQ(unzip4_kstr(nullptr), nullptr);
    EXPECT_EQ(unzip4_kstr(&no_data), nullptr);
    EXPECT_EQ(log.lines().size(), 2u) << log.text();
}

/* The payload size is checked before LZ4 reads anything, so a record that only claims a huge
   size is safe to pass. */
TEST(Unzip4Kstr, RefusesPayloadsAboveIntMax) {
    std::string bytes = be32(5) + "abcd";
    K_STR huge{bytes.data(), size_t{INT_MAX} + 10, size_t{INT_MAX} + 5};
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(unzip4_kstr(&huge), nullptr);
    EXPECT_TRUE(log.contains("compressed payload > INT_MAX")) << log.text();
}

/* The largest payload the form allows, zeros so that the block stays small; the source's
   untouched zero pages cost no memory. */
TEST(Unzip4Kstr, DeclaredSizeOfExactlyTheLimitIsAccepted) {
    K_STR *raw = new_kstr(K_COMPRESS_MAX_ORIGINAL_SIZE);
    ASSERT_TRUE(raw);
    KstrPtr src(raw);
    src->written = K_COMPRESS_MAX_ORIGINAL_SIZE;
    KstrPtr zipped(zip4_kstr(src.get()));
    src.reset();
    ASSERT_TRUE(zipped);
    EXPECT_EQ(prefix_of(zipped.get()), K_COMPRESS_MAX_ORIGINAL_SIZE);
    KstrPtr back(unzip4_kstr(zipped.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->length, size_t{K_COMPRESS_MAX_ORIGINAL_SIZE});
    ASSERT_EQ(back->written, size_t{K_COMPRESS_MAX_ORIGINAL_SIZE});
    char *end = back->data + back->written + 1;
    EXPECT_EQ(std::find_if(back->data, end, [](char c) { return c != 0; }), end);
}

/* The prefix is the exact content size: a block that decodes to more cannot fit, and one that
   decodes to less (a foreign block, or one cut after a literal run) is refused too, so that
   every string returned has written == length. */
TEST(Unzip4Kstr, BlockMustDecodeToExactlyTheDeclaredSize) {
    const std::string data = make_data(Kind::Text, 5000, 1);
    KstrPtr zipped(zip4_kstr(make_kstr(data).get()));
    ASSERT_TRUE(zipped);
    const std::string block(zipped->data + 4, zipped->written - 4);
    {
        KstrPtr src = make_kstr(be32(4999) + block);
        ktest::LogCapture log(LOG_ERR);
        EXPECT_EQ(unzip4_kstr(src.get()), nullptr);
        EXPECT_TRUE(log.contains("LZ4_decompress_safe failed (compressed=" + std::to_string(block.size()) +
                                 ", original=4999)"))
            << log.text();
    }
    KstrPtr src = make_kstr(be32(5001) + block);
    ktest::LogCapture log(LOG_ERR);
    EXPECT_EQ(unzip4_kstr(src.get()), nullptr);
    EXPECT_TRUE(log.contains("lz4 block decodes to 5000 bytes, frame declares original_size 5001")) << log.text();
}

/* The LZ4 prefix carries `written`, so a big buffer with a small content travels fine. */
TEST(Zip4Kstr, LengthAboveTheLimitStillRoundTrips) {
    KstrPtr src = make_kstr("small content", size_t{K_COMPRESS_MAX_ORIGINAL_SIZE} + 1);
    ASSERT_TRUE(src);
    KstrPtr zipped(zip4_kstr(src.get()));
    ASSERT_TRUE(zipped);
    EXPECT_EQ(prefix_of(zipped.get()), 13u);
    KstrPtr back(unzip4_kstr(zipped.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->length, 13u);
    EXPECT_EQ(content(back.get()), "small content");
}

/* A raw block has no checksum: flipped bytes may decode to other content of the declared size,
   but never past it (the sanitizer build watches), and no cut of the block is accepted. */
TEST(Unzip4Kstr, TruncatedOrCorruptedBlocksFailCleanly) {
    const std::string data = make_data(Kind::Text, 3000, 9);
    KstrPtr zipped(zip4_kstr(make_kstr(data).get()));
    ASSERT_TRUE(zipped);
    const std::string whole(zipped->data, zipped->written);
    for (size_t cut = 0; cut < whole.size(); cut++) {
        KstrPtr src = make_kstr(whole.substr(0, cut));
        EXPECT_EQ(unzip4_kstr(src.get()), nullptr) << "cut at " << cut;
    }
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; round++) {
        std::string bytes = whole;
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; f++) bytes[4 + rng() % (bytes.size() - 4)] ^= static_cast<char>(1 + rng() % 255);
        KstrPtr src = make_kstr(bytes);
        KstrPtr back(unzip4_kstr(src.get()));
        if (!back) continue;
        EXPECT_EQ(back->written, data.size());
        EXPECT_EQ(back->data[back->written], '\0');
    }
}

TEST(Zip4Kstr, ConcurrentCallsDoNotShareState) {
    EXPECT_EQ(ktest::concurrent_round_trip_failures(zip4_kstr, unzip4_kstr), 0);
}

}  // namespace
