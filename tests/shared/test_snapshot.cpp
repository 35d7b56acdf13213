/*
 * Checks that a snapshot's position, velocity, small fields and time survive packing into a
 * 24-byte record and unpacking again. Numbers are stored as integers in steps of 1/256: three
 * 32-bit positions, three 16-bit velocities, one byte of packed bits, a reserved byte and a 32-bit
 * time. One test compares the bytes with those of a Python script, two pin the limits and the
 * handling of null or short buffers, and the last decodes arbitrary bytes by a separate rule.
 */
#include "snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_str.h"
#include "k_test_support.h"

namespace {

// The small fields are full unsigned values here, wider than their packed bits, so that cases can
// pass numbers that have to be cut.
struct Input {
    float x, y, z, vx, vy, vz;
    unsigned dir, state, flags;
    uint32_t time_ms;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The script's output is read in step with this array, one line per entry. Rows sit on both sides
// of the limits: 8388607 * 256 still fits a signed 32-bit integer, while 8388608 * 256 is exactly
// 2^31 and must be clamped.
const Input kCases[] = {
    {1.5f, -2.25f, 3.0f, 0.5f, -0.5f, 0.0f, 4, 1, 0, 1000},
    {-0.001f, 0.001f, -0.0f, -0.001f, 0.003f, 0.0039f, 0, 0, 0, 0},       /* truncation toward zero */
    {1e7f, -1e7f, 8388607.0f, 200.0f, -200.0f, 127.99f, 7, 3, 7, 0xFFFFFFFFu}, /* clamps, all bits */
    {8388608.0f, -8388608.0f, 8388607.9f, 127.996f, -128.0f, -127.999f, 1, 2, 5, 123456789},
    {kNaN, kInf, -kInf, kNaN, kInf, -kInf, 9, 5, 9, 7},                   /* bits cut: 0x29 */
    {123.456f, -654.321f, 0.00390625f, 12.3456f, -0.00390625f, 0.0078125f, 3, 0, 2, 42},
    {-8388608.5f, 1e-30f, -1e-30f, 1e30f, -1e30f, 1e-3f, 8, 4, 32, 1u << 31},
};

std::string hex(const void *p, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        // The unsigned cast matters: a negative char would be sign-extended and print as more than
        // two digits.
        snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(p)[i]);
        out += b;
    }
    return out;
}

std::string bytes_from_hex(const std::string &h) {
    std::string out;
    // Two digits make one byte, and a trailing odd digit is dropped. The string keeps its length,
    // so zero bytes survive.
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

TEST(SnapshotWire, PackAndUnpackMatchPythonStructPack) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 is not available";
    ktest::TempDir tmp;
    std::ostringstream in;
    for (const Input &c : kCases) {
        char line[512];
        // Nine significant digits are enough to restore any float exactly, so the script starts
        // from the same values as the C code.
        snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g %.9g %.9g %u %u %u %u\n", c.x, c.y, c.z, c.vx, c.vy, c.vz,
                 c.dir, c.state, c.flags, c.time_ms);
        in << line;
    }
    ktest::write_file(tmp.file("cases.txt"), in.str());
    std::string out;
    ASSERT_EQ(ktest::run_command("python3 '" + ktest::test_dir() + "/shared/data/wire_ref.py' snapshot < '" +
                                     tmp.file("cases.txt") + "'",
                                 &out),
              0);
    std::istringstream lines(out);
    for (const Input &c : kCases) {
        std::string line;
        // Stops if the script wrote fewer lines than there are cases.
        ASSERT_TRUE(static_cast<bool>(std::getline(lines, line)));
        std::istringstream f(line);
        std::string want_hex;
        double want[6];
        int want_dir, want_state, want_flags;
        uint32_t want_time;
        f >> want_hex >> want[0] >> want[1] >> want[2] >> want[3] >> want[4] >> want[5] >> want_dir >> want_state >>
            want_flags >> want_time;
        ASSERT_FALSE(f.fail()) << line;
        SCOPED_TRACE(line);

        SnapshotWire w;
        // The filler makes a byte that packing leaves unwritten show up as "aa" in the hex
        // comparison, the reserved byte included.
        memset(&w, 0xAA, sizeof w);
        ASSERT_EQ(snapshot_wire_pack(&w, c.x, c.y, c.z, c.vx, c.vy, c.vz, c.dir, c.state, c.flags, c.time_ms), &w);
        EXPECT_EQ(hex(&w, sizeof w), want_hex);

        /* Unpacking python's bytes from a string that holds zero bytes, at an odd offset. */
        const std::string bytes = " " + bytes_from_hex(want_hex);
        float got[6];
        int dir = -1, state = -1, flags = -1;
        uint32_t time_ms = 0;
        ASSERT_EQ(snapshot_wire_unpack(bytes.data() + 1, bytes.size() - 1, &got[0], &got[1], &got[2], &got[3], &got[4],
                                       &got[5], &dir, &state, &flags, &time_ms),
                  0);
        // The comparison is exact, with no tolerance; widening a float to double does not change
        // its value.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<double>(got[i]), want[i]) << "field " << i;
        EXPECT_EQ(dir, want_dir);
        EXPECT_EQ(state, want_state);
        EXPECT_EQ(flags, want_flags);
        EXPECT_EQ(time_ms, want_time);
    }
}

TEST(SnapshotWire, PacksFixedPointValuesAndClampsRange) {
    SnapshotWire w;
    snapshot_wire_pack(&w, 1.5f, -0.001f, 1e7f, 200.0f, -200.0f, 0.0f, 9, 5, 9, 77);
    // 1.5 * 256 is 384. In the next check -0.001 * 256 is -0.256, which is cut toward zero, and
    // 1e7 * 256 exceeds the 32-bit range and stops at its maximum.
    EXPECT_EQ(w.x, 384);
    EXPECT_EQ(w.y, 0);
    EXPECT_EQ(w.z, INT32_MAX);
    // 200 * 256 is 51200, beyond the 16-bit maximum, so the velocity is clamped instead of
    // wrapping.
    EXPECT_EQ(w.vx, 32767);
    EXPECT_EQ(w.vy, -32768);
    // Each field keeps only its low bits: 9 & 7 is 1, 5 & 3 is 1 and 9 & 7 is 1. Placed at bits 0,
    // 3 and 5 they give 1 + 8 + 32 = 41, or 0x29.
    EXPECT_EQ(w.bits, 0x29);
    EXPECT_EQ(w.reserved, 0);
    snapshot_wire_pack(&w, kNaN, 0, 0, kNaN, 0, 0, 0, 0, 0, 0);
    // NaN packs differently by width: a position becomes the smallest integer, a velocity becomes
    // 0.
    EXPECT_EQ(w.x, INT32_MIN);
    EXPECT_EQ(w.vx, 0);
    EXPECT_EQ(snapshot_wire_pack(NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), nullptr);
}

TEST(SnapshotWire, UnpackRefusesShortOrMissingBuffersAndSkipsNullOutputs) {
    SnapshotWire w;
    snapshot_wire_pack(&w, 1.5f, 2.0f, 3.0f, 0, 0, 0, 2, 1, 3, 5);
    unsigned char bytes[24];
    memcpy(bytes, &w, sizeof bytes);
    bytes[19] = 0xEE; /* never read */
    float x = -1.0f;
    int dir = -1;
    // One byte short is refused. The -1 values set above must still be there after both failures,
    // since a refused call writes no output.
    EXPECT_EQ(snapshot_wire_unpack(bytes, 23, &x, NULL, NULL, NULL, NULL, NULL, &dir, NULL, NULL, NULL), -1);
    EXPECT_EQ(snapshot_wire_unpack(NULL, 24, &x, NULL, NULL, NULL, NULL, NULL, &dir, NULL, NULL, NULL), -1);
    EXPECT_EQ(x, -1.0f);
    EXPECT_EQ(dir, -1);
    EXPECT_EQ(snapshot_wire_unpack(bytes, 24, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), 0);
    int flags = 0;
    EXPECT_EQ(snapshot_wire_unpack(bytes, 24, &x, NULL, NULL, NULL, NULL, NULL, &dir, NULL, &flags, NULL), 0);
    EXPECT_EQ(x, 1.5f);
    EXPECT_EQ(dir, 2);
    EXPECT_EQ(flags, 3);

    /* The record rides in a K_STR: its size is the string's written count, not strlen. */
    K_STR *s = new_kstr(SNAPSHOT_WIRE_SIZE);
    ASSERT_NE(s, nullptr);
    // This record begins with zero bytes, so a length found by strlen would be 0 and the unpack
    // would be refused.
    snapshot_wire_pack(&w, 0.0f, 0.0f, 0.0f, 0, 0, 0, 0, 0, 0, 9);
    memcpy(s->data, &w, SNAPSHOT_WIRE_SIZE);
    // The memcpy bypasses the string's own bookkeeping, so the count has to be set by hand before
    // it is passed as the size.
    s->written = SNAPSHOT_WIRE_SIZE;
    uint32_t t = 0;
    EXPECT_EQ(snapshot_wire_unpack(s->data, s->written, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &t), 0);
    EXPECT_EQ(t, 9u);
    free_kstr(s);
}

/* Any 24 bytes decode as the record's rule says: each number converted to double, multiplied by
   1/256 and rounded to float. Random records, and the integers around the limits and the powers of
   two where a float's rounding changes step. */
TEST(SnapshotWire, UnpackOfAnyBytesMatchesTheDoubleRule) {
    // The fixed seed gives the same records on every run, so a failure can be repeated.
    std::mt19937 rng(24);
    std::vector<int32_t> edges = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
    // A float holds 24 significant bits, so from 2^24 upward not every integer fits. The loop
    // stops at 2^30 because 1 << 31 would not fit an int.
    for (int shift = 23; shift < 31; ++shift)
        for (int32_t d : {-3, -1, 0, 1, 3}) {
            edges.push_back((1 << shift) + d);
            edges.push_back(-(1 << shift) + d);
        }
    for (int round = 0; round < 20000; ++round) {
        unsigned char bytes[SNAPSHOT_WIRE_SIZE];
        for (unsigned char &b : bytes) b = static_cast<unsigned char>(rng());
        // The early rounds overwrite the first two positions with edge values, one taken from the
        // front of the list and one from the back; the other bytes stay random.
        if (round < static_cast<int>(edges.size())) {
            memcpy(bytes, &edges[round], 4);
            memcpy(bytes + 4, &edges[edges.size() - 1 - round], 4);
        }
        int32_t pos[3];
        int16_t vel[3];
        // Copying the fields out avoids reading integers through a misaligned pointer and gives
        // expected values that do not depend on SnapshotWire.
        memcpy(pos, bytes, sizeof pos);
        memcpy(vel, bytes + 12, sizeof vel);
        uint32_t want_time;
        memcpy(&want_time, bytes + 20, 4);
        float got[6];
        int dir = -1, state = -1, flags = -1;
        uint32_t time_ms = 0;
        ASSERT_EQ(snapshot_wire_unpack(bytes, sizeof bytes, &got[0], &got[1], &got[2], &got[3], &got[4], &got[5], &dir,
                                       &state, &flags, &time_ms),
                  0);
        // 0.00390625 is 1/256, and a 32-bit integer times it is exact in double, so the cast is
        // the only rounding. For 16777217 the float result is 65536, while converting to float
        // before any other step is not assumed.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(got[i], static_cast<float>(pos[i] * 0.00390625)) << pos[i];
        for (int i = 0; i < 3; ++i) ASSERT_EQ(got[3 + i], static_cast<float>(vel[i] * 0.00390625)) << vel[i];
        // The bit byte holds the direction in its low three bits, the state in the next two and
        // the flags in the top three. The byte is unsigned, so the last shift needs no mask.
        ASSERT_EQ(dir, bytes[18] & 7);
        ASSERT_EQ(state, (bytes[18] >> 3) & 3);
        ASSERT_EQ(flags, bytes[18] >> 5);
        ASSERT_EQ(time_ms, want_time);
    }
}

}  // namespace
