/*
 * Checks the randomness statistics in three ways: against values that can be worked out by hand,
 * against a Python reference script, and on empty or undersized input. For the peer tests, seeded
 * buffers are turned into hex request lines, the script answers with one line of numbers per
 * request, and the answers are compared in the order of the requests. Floating results go through
 * a scaled tolerance, while counts and run lengths must match exactly. The peer tests are skipped
 * where python3 is missing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_randstat.h"
#include "k_test_support.h"

namespace {

// The high half of a byte comes first, so 0x5A becomes "5a".
std::string to_hex(const std::vector<unsigned char> &v) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : v) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// Reading stops at the first word that is no number, so an error text from the script gives a
// short vector, which the callers catch by checking its size.
std::vector<double> numbers(const std::string &line) {
    std::istringstream in(line);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

// The tolerance is absolute up to a reference of 1 and relative above it: 0.5 allows 1e-9, 25500
// allows 2.55e-5.
void expect_close(double ours, double ref, const std::string &what) {
    EXPECT_NEAR(ours, ref, 1e-9 * std::max(1.0, std::fabs(ref))) << what;
}

TEST(RandstatClosedForms, AllValuesOnceOneRepeatedByteAndAlternatingBits) {
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; i++) all[i] = static_cast<unsigned char>(i);
    // Each of the 256 values has probability 1/256, which gives log2(256) = 8 bits, and each count
    // equals its expected 1, so no deviation is left to sum.
    EXPECT_DOUBLE_EQ(k_randstat_entropy(all.data(), all.size()), 8.0);
    EXPECT_DOUBLE_EQ(k_randstat_chi_square(all.data(), all.size()), 0.0);

    // The expected count per value is 100/256 = 0.390625. The one value present adds 99.609375
    // squared over 0.390625, about 25400.39, and the 255 absent ones add 0.390625 each, about
    // 99.61, together 25500.
    const std::vector<unsigned char> same(100, 0x37);
    EXPECT_DOUBLE_EQ(k_randstat_entropy(same.data(), same.size()), 0.0);
    EXPECT_DOUBLE_EQ(k_randstat_chi_square(same.data(), same.size()), 255.0 * 100);

    // A run is a stretch of equal bits of either value, so four zero bytes give 32 just as four
    // 0xFF bytes do.
    for (unsigned char b : {0x00, 0xFF}) {
        const std::vector<unsigned char> flat(4, b);
        EXPECT_EQ(k_randstat_runs_test(flat.data(), flat.size()), 0.0) << int(b);
        EXPECT_EQ(k_randstat_longest_run(flat.data(), flat.size()), 32u) << int(b);
    }
    // 0xAA is 10101010, so the 512 bits form 512 runs of length 1 where 256 are expected.
    const std::vector<unsigned char> alt(64, 0xAA);
    EXPECT_DOUBLE_EQ(k_randstat_bit_frequency(alt.data(), alt.size()), 0.5);
    EXPECT_LT(k_randstat_runs_test(alt.data(), alt.size()), 1e-100); /* V = N, far from 2N pi (1 - pi) */
    EXPECT_EQ(k_randstat_longest_run(alt.data(), alt.size()), 1u);

    // 00001111 is four zeros and then four ones, so the longest run is 4 and half the bits are
    // set.
    const unsigned char one = 0x0F;
    EXPECT_EQ(k_randstat_longest_run(&one, 1), 4u);
    EXPECT_DOUBLE_EQ(k_randstat_bit_frequency(&one, 1), 0.5);
}

TEST(RandstatChiSquareP, EdgesAndTheMedianOfTheDistribution) {
    // Zero degrees of freedom, or a statistic that is not above zero, gives no evidence against
    // randomness and therefore p = 1.
    EXPECT_EQ(k_randstat_chi_square_p(10.0, 0), 1.0);
    EXPECT_EQ(k_randstat_chi_square_p(0.0, 255), 1.0);
    EXPECT_EQ(k_randstat_chi_square_p(-3.0, 255), 1.0);
    // The median for 255 degrees of freedom lies near 254.3, so a statistic of 255 is just past it
    // and its upper tail is a little under one half.
    EXPECT_NEAR(k_randstat_chi_square_p(255.0, 255), 0.49, 0.01);
    // The standard deviation is sqrt(510), about 22.6, so 400 lies some 6.4 deviations above the
    // mean and 150 about 4.6 below it.
    EXPECT_LT(k_randstat_chi_square_p(400.0, 255), 1e-6);
    EXPECT_GT(k_randstat_chi_square_p(150.0, 255), 0.999999);
}

TEST(RandstatEmpty, NullOrEmptyBuffersGiveZero) {
    const unsigned char b = 1;
    for (const unsigned char *p : {static_cast<const unsigned char *>(nullptr), &b}) {
        // The null pointer is paired with length 5 and the valid pointer with length 0, so each
        // condition has to be caught without help from the other.
        const size_t len = p ? 0 : 5;
        EXPECT_EQ(k_randstat_entropy(p, len), 0.0);
        EXPECT_EQ(k_randstat_bit_frequency(p, len), 0.0);
        EXPECT_EQ(k_randstat_chi_square(p, len), 0.0);
        EXPECT_EQ(k_randstat_runs_test(p, len), 0.0);
        EXPECT_EQ(k_randstat_longest_run(p, len), 0u);
    }
}

TEST(RandstatPeers, BufferStatisticsMatchPython3) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 missing";
    // A fixed seed gives the same buffers on each run, so a mismatch can be reproduced.
    std::mt19937 rng(11);
    std::vector<std::vector<unsigned char>> buffers;
    for (size_t n : {1, 2, 7, 64, 255, 1000, 4096}) {
        std::vector<unsigned char> b(n);
        for (auto &x : b) x = static_cast<unsigned char>(rng());
        buffers.push_back(b);
    }
    std::vector<unsigned char> skewed(500); /* about 3/4 one bits: the runs test does not apply */
    // A bit of the OR is 0 only when both random bits are 0, which is one case in four.
    for (auto &x : skewed) x = static_cast<unsigned char>(rng() | rng());
    buffers.push_back(skewed);
    buffers.push_back(std::vector<unsigned char>(40, 0x5A));

    std::string input;
    for (const auto &b : buffers) input += "buffer " + to_hex(b) + "\n";
    std::istringstream lines(ktest::run_python_script("src/data/randstat_ref.py", "", input));
    for (const auto &b : buffers) {
        std::string line;
        std::getline(lines, line);
        const std::vector<double> ref = numbers(line);
        // This must stop the test, because ref[0] to ref[5] are read below without a further
        // check.
        ASSERT_EQ(ref.size(), 6u) << line;
        const std::string what = "length " + std::to_string(b.size());
        // The statistic is kept because the p-value is computed from it, with 256 byte values less
        // one as the degrees of freedom.
        const double chi = k_randstat_chi_square(b.data(), b.size());
        expect_close(k_randstat_entropy(b.data(), b.size()), ref[0], what + " entropy");
        expect_close(k_randstat_bit_frequency(b.data(), b.size()), ref[1], what + " bit frequency");
        expect_close(chi, ref[2], what + " chi-square");
        expect_close(k_randstat_chi_square_p(chi, 255), ref[3], what + " chi-square p");
        expect_close(k_randstat_runs_test(b.data(), b.size()), ref[4], what + " runs");
        EXPECT_EQ(static_cast<double>(k_randstat_longest_run(b.data(), b.size())), ref[5]) << what << " longest run";
    }
}

TEST(RandstatPeers, SampleSetsMatchPython3WithNullEntries) {
    if (!ktest::have_program("python3")) GTEST_SKIP() << "python3 missing";
    std::mt19937 rng(3);
    const size_t len = 6;
    std::vector<std::vector<unsigned char>> store(40, std::vector<unsigned char>(len));
    std::vector<const unsigned char *> samples;
    std::string hexes;
    for (size_t s = 0; s < store.size(); s++) {
        for (auto &x : store[s]) x = static_cast<unsigned char>(rng());
        store[s][2] = 0x41;                                  /* a constant byte position */
        store[s][4] = static_cast<unsigned char>(s % 3);     /* three values */
        // Entries 4, 13, 22 and 31 become null, which leaves 36 of the 40 samples present.
        const bool null_entry = s % 9 == 4;
        // samples points into the vectors inside store, so store must not be resized or changed in
        // length from here on.
        samples.push_back(null_entry ? nullptr : store[s].data());
        hexes += " " + (null_entry ? std::string("-") : to_hex(store[s]));
    }
    // The same samples are sent twice, once per byte column and once per bit position, with "-"
    // standing for a null entry.
    std::istringstream lines(ktest::run_python_script("src/data/randstat_ref.py", "",
                                                      "columns " + std::to_string(len) + hexes + "\nbits " + std::to_string(len) + hexes + "\n"));
    std::string line;
    std::getline(lines, line);
    const std::vector<double> cols = numbers(line);
    std::getline(lines, line);
    const std::vector<double> bits = numbers(line);
    // Each position takes four numbers in the order count, measure, statistic, p-value: 24 for the
    // 6 columns and 192 for the 48 bit positions.
    ASSERT_EQ(cols.size(), 4 * len);
    ASSERT_EQ(bits.size(), 4 * 8 * len);

    // 64 slots hold the larger result of 48 bit positions. The second call overwrites the first,
    // so the column results have to be checked before it.
    K_RANDSTAT_POSITION res[64];
    ASSERT_EQ(k_randstat_columns(samples.data(), samples.size(), len, res, 64), len);
    for (size_t j = 0; j < len; j++) {
        const std::string what = "byte position " + std::to_string(j);
        EXPECT_EQ(static_cast<double>(res[j].count), cols[4 * j]) << what;
        expect_close(res[j].measure, cols[4 * j + 1], what + " measure");
        expect_close(res[j].statistic, cols[4 * j + 2], what + " statistic");
        expect_close(res[j].p_value, cols[4 * j + 3], what + " p");
    }
    // For columns, count is the number of distinct values. Position 2 holds 0x41 in each sample,
    // and a single value gives p = 1.
    EXPECT_EQ(res[2].count, 1u);
    EXPECT_EQ(res[2].p_value, 1.0);

    ASSERT_EQ(k_randstat_bit_positions(samples.data(), samples.size(), len, res, 64), 8 * len);
    for (size_t i = 0; i < 8 * len; i++) {
        const std::string what = "bit position " + std::to_string(i);
        EXPECT_EQ(static_cast<double>(res[i].count), bits[4 * i]) << what;
        expect_close(res[i].measure, bits[4 * i + 1], what + " measure");
        expect_close(res[i].statistic, bits[4 * i + 2], what + " statistic");
        expect_close(res[i].p_value, bits[4 * i + 3], what + " p");
    }
}

TEST(RandstatSamples, NullEntryCountsInTheTotalAndShortResultArraysLimitTheFill) {
    const unsigned char a[1] = {0x80}, b[1] = {0x80};
    const unsigned char *samples[] = {a, nullptr, b};
    K_RANDSTAT_POSITION res[8] = {};
    ASSERT_EQ(k_randstat_bit_positions(samples, 3, 1, res, 8), 8u);
    // Bit position 0 is the top bit of the first byte, the only one that 0x80 sets. For bit
    // positions, count is the number of set bits.
    EXPECT_EQ(res[0].count, 2u);
    // The null entry still counts in the divisor; leaving it out would give 2/2 = 1.
    EXPECT_NEAR(res[0].measure, 2.0 / 3.0, 1e-12);
    EXPECT_NE(res[0].statistic, 0.0);
    EXPECT_EQ(res[1].count, 0u);

    K_RANDSTAT_POSITION few[3] = {};
    const unsigned char wide[10] = {};
    const unsigned char *one[] = {wide};
    // The return value is the number of slots filled: 10 columns and 80 bit positions are both cut
    // to 3.
    EXPECT_EQ(k_randstat_columns(one, 1, 10, few, 3), 3u);
    EXPECT_EQ(k_randstat_bit_positions(one, 1, 10, few, 3), 3u);

    // The sevens would show a write by a refused call. Each call below lacks one thing only:
    // samples, sample count, sample length, result array or room in it.
    K_RANDSTAT_POSITION untouched = {7, 7, 7, 7};
    EXPECT_EQ(k_randstat_columns(nullptr, 1, 10, &untouched, 1), 0u);
    EXPECT_EQ(k_randstat_columns(one, 0, 10, &untouched, 1), 0u);
    EXPECT_EQ(k_randstat_bit_positions(one, 1, 0, &untouched, 1), 0u);
    EXPECT_EQ(k_randstat_bit_positions(one, 1, 10, nullptr, 1), 0u);
    EXPECT_EQ(k_randstat_bit_positions(one, 1, 10, &untouched, 0), 0u);
    EXPECT_EQ(untouched.count, 7u);
}

}  // namespace
