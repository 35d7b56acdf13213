/*
 * Checks the SHA-256 code against published digests, sha256sum and Python's hashlib. The
 * parameterized tests run once per compression code, chosen through a process-wide switch that the
 * fixture sets before and resets after each test. Messages are generated from seeds, hashed in one
 * call, from a file or in pieces, and compared as lower-case hex text. The remaining tests cover
 * failing files and null arguments, where output buffers must keep their contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_hex.h"
#include "k_sha256.h"
#include "k_test_data.h"
#include "k_test_support.h"

namespace {

using ktest::KstrPtr;

// The text is copied into the returned string before the local array goes out of scope, which
// relies on k_sha256_hex writing the terminator.
std::string hex_of(const uint8_t d[K_SHA256_DIGEST_SIZE]) {
    char text[K_SHA256_HEX_SIZE];
    k_sha256_hex(d, text);
    return text;
}

std::string digest_of(const std::string &msg) {
    uint8_t d[K_SHA256_DIGEST_SIZE];
    k_sha256(msg.data(), msg.size(), d);
    return hex_of(d);
}

// The same length and seed give the same bytes on each run. Any byte value can occur, zero and
// newline included, so callers must pass the length along.
std::string message(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

/* Every digest check runs on both compression codes: the processor's SHA extensions (skipped
   where it has none) and the portable code. */
enum class Code { Accelerated, Portable };

class Sha256 : public ::testing::TestWithParam<Code> {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once, so the switch below is not touched and the test
        // body does not run; TearDown still does.
        if (GetParam() == Code::Accelerated && !k_sha256_accelerated()) GTEST_SKIP() << "no SHA extensions here";
        k_sha256_force_portable(GetParam() == Code::Portable);
    }
    // The switch outlives the fixture object, so without this reset the tests after a portable run
    // would stay on the portable code.
    void TearDown() override { k_sha256_force_portable(0); }
};

INSTANTIATE_TEST_SUITE_P(Codes, Sha256, ::testing::Values(Code::Accelerated, Code::Portable),
                         [](const ::testing::TestParamInfo<Code> &info) {
                             return info.param == Code::Portable ? std::string("Portable") : std::string("Accelerated");
                         });

TEST_P(Sha256, Fips180GivesThePublishedDigests) {
    struct Case { std::string msg; const char *digest; };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Only the size is printed on failure, since one of the messages is a million characters long.
    for (const Case &c : cases) EXPECT_EQ(digest_of(c.msg), c.digest) << c.msg.size();
}

TEST_P(Sha256, EmptyOneShotAndInitFinalGiveTheEmptyDigest) {
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    uint8_t d[K_SHA256_DIGEST_SIZE];
    k_sha256(nullptr, 0, d);
    EXPECT_EQ(hex_of(d), empty);
    // A valid pointer with length 0 must give the same digest as the null pointer, so the "x" must
    // not be read into it.
    k_sha256("x", 0, d);
    EXPECT_EQ(hex_of(d), empty);
    K_SHA256_CTX ctx;
    k_sha256_init(&ctx);
    // The message length is part of the padding, so counting these 5 bytes would change the digest
    // even if no data were read.
    k_sha256_update(&ctx, nullptr, 5); /* ignored */
    k_sha256_final(&ctx, d);
    EXPECT_EQ(hex_of(d), empty);
    EXPECT_EQ(hex_of(d).size(), 64u);
}

TEST_P(Sha256, MatchesSha256sumOnThePaddingAndChunkBoundaries) {
    if (!ktest::have_program("sha256sum")) GTEST_SKIP() << "sha256sum missing";
    ktest::TempDir dir;
    // Padding needs one marker byte and eight length bytes: 55 + 9 fills a 64-byte block exactly,
    // while 56 spills into a second one. 119 and 120 repeat this one block later, and 65535 to
    // 65537 step across 64 KiB.
    for (size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 65535, 65536, 65537, 200000}) {
        const std::string msg = message(n, static_cast<uint32_t>(n));
        const std::string path = dir.file("m" + std::to_string(n));
        ktest::write_file(path, msg);
        std::string tool;
        ASSERT_EQ(ktest::run_command("sha256sum " + path, &tool), 0);
        // The tool prints the file name after the digest, so only the 64 hex digits are kept.
        tool = tool.substr(0, 64);
        EXPECT_EQ(digest_of(msg), tool) << "one shot, " << n << " bytes";
        uint8_t d[K_SHA256_DIGEST_SIZE];
        ASSERT_EQ(k_sha256_file(path.c_str(), d), 0);
        EXPECT_EQ(hex_of(d), tool) << "file, " << n << " bytes";
    }
}

TEST_P(Sha256, SplitUpdatesMatchPython3Hashlib) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 missing";
    const std::string msg = message(1000, 99);
    std::string py;
    ASSERT_EQ(ktest::run_command_with_input("python3 -c 'import sys,hashlib; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())'",
                                            msg, &py), 0);
    py = py.substr(0, 64);
    // The one-shot digest must be right first, so that a mismatch further down points to the way
    // updates are split.
    ASSERT_EQ(digest_of(msg), py);

    std::mt19937 rng(5);
    // Each list adds up to 1000. They cover single bytes, a block completed by one byte, whole
    // blocks with nothing left over, an empty first update, a stop at 55 and 56 bytes, and a last
    // byte on its own.
    const std::vector<std::vector<size_t>> splits = {
        std::vector<size_t>(1000, 1), {63, 1, 936}, {64, 64, 872}, {0, 1000}, {55, 1, 944}, {999, 1}};
    // The six fixed lists are followed by five random ones.
    for (size_t round = 0; round < splits.size() + 5; round++) {
        std::vector<size_t> chunks;
        if (round < splits.size()) {
            chunks = splits[round];
        } else {
            for (size_t left = msg.size(); left > 0;) {
                // A piece has 0 to 149 bytes. An empty one is allowed: it leaves the remainder as
                // it was and the loop draws again.
                const size_t n = std::min<size_t>(left, rng() % 150);
                chunks.push_back(n);
                left -= n;
            }
        }
        K_SHA256_CTX ctx;
        k_sha256_init(&ctx);
        size_t at = 0;
        for (size_t n : chunks) {
            k_sha256_update(&ctx, msg.data() + at, n);
            at += n;
            // A full block has to be compressed within the update that completes it, so at most 63
            // bytes may wait in the context.
            EXPECT_LT(ctx.buffered, 64u);
        }
        // total counts bytes, not bits, and is read here before the context is finished.
        EXPECT_EQ(ctx.total, msg.size());
        uint8_t d[K_SHA256_DIGEST_SIZE];
        k_sha256_final(&ctx, d);
        EXPECT_EQ(hex_of(d), py) << "split round " << round;
    }
}

TEST_P(Sha256, RandomLengthsAndUnalignedStartsMatchPython3Hashlib) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 missing";
    std::mt19937 rng(31);
    std::vector<std::string> msgs;
    for (size_t n : {127, 128, 129, 4095, 4096, 4097}) msgs.push_back(message(n, static_cast<uint32_t>(n)));
    for (int i = 0; i < 40; i++) msgs.push_back(message(rng() % 20000, rng()));
    std::string hex_lines;
    for (const std::string &m : msgs) {
        // Hex keeps each message on one line even when it contains newline bytes. An empty message
        // becomes a blank line, so answers and messages stay paired.
        KstrPtr h(k_hex_encode(reinterpret_cast<const unsigned char *>(m.data()), m.size()));
        hex_lines += (h && h->data ? std::string(h->data, h->written) : std::string()) + "\n";
    }
    std::string py;
    ASSERT_EQ(ktest::run_command_with_input(
                  "python3 -c 'import sys,hashlib\nfor l in sys.stdin: print(hashlib.sha256(bytes.fromhex(l.strip())).hexdigest())'",
                  hex_lines, &py), 0);
    std::istringstream py_lines(py);
    for (const std::string &m : msgs) {
        std::string want;
        std::getline(py_lines, want);
        EXPECT_EQ(digest_of(m), want) << m.size() << " bytes";
        /* The same bytes starting 1 to 3 bytes past an aligned address, fed in two updates. */
        const size_t shift = 1 + m.size() % 3;
        std::string shifted(shift, '\0');
        shifted += m;
        K_SHA256_CTX ctx;
        k_sha256_init(&ctx);
        // An odd or small half also leaves a partial block between the updates: 127 bytes split
        // into 63 and 64.
        const size_t half = m.size() / 2;
        k_sha256_update(&ctx, shifted.data() + shift, half);
        k_sha256_update(&ctx, shifted.data() + shift + half, m.size() - half);
        uint8_t d[K_SHA256_DIGEST_SIZE];
        k_sha256_final(&ctx, d);
        EXPECT_EQ(hex_of(d), want) << m.size() << " bytes from offset " << shift;
    }
}

TEST(Sha256File, MissingFileOrNullArgumentsFailWithoutWriting) {
    uint8_t d[K_SHA256_DIGEST_SIZE];
    // The fill pattern shows whether a failing call wrote into the digest.
    memset(d, 0xA5, sizeof d);
    EXPECT_EQ(k_sha256_file("/nonexistent/kestova/sha256", d), -1);
    EXPECT_EQ(k_sha256_file(nullptr, d), -1);
    EXPECT_EQ(k_sha256_file("/etc/hostname", nullptr), -1);
    for (uint8_t b : d) EXPECT_EQ(b, 0xA5);
    /* A folder opens but cannot be read: a read error, no digest. */
    EXPECT_EQ(k_sha256_file("/tmp", d), -1);
    for (uint8_t b : d) EXPECT_EQ(b, 0xA5);
}

// The calls without an expectation pass by returning; only the hex text can show a stray write.
TEST(Sha256NullArguments, AreIgnored) {
    k_sha256_init(nullptr);
    k_sha256_update(nullptr, "abc", 3);
    k_sha256_final(nullptr, nullptr);
    k_sha256("abc", 3, nullptr);
    char text[K_SHA256_HEX_SIZE] = "untouched";
    k_sha256_hex(nullptr, text);
    EXPECT_STREQ(text, "untouched");
    uint8_t d[K_SHA256_DIGEST_SIZE] = {};
    k_sha256_hex(d, nullptr);
}

}  // namespace
