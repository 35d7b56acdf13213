/* Randomness statistics: see k_randstat.h. */
#include "k_randstat.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Zeroes all 256 counters before counting, so callers can pass an uninitialised array.
void count_bytes(const unsigned char *buf, size_t len, uint64_t counts[256]) {
    std::fill(counts, counts + 256, 0);
    for (size_t i = 0; i < len; i++) counts[buf[i]]++;
}

// Bits are numbered from the most significant bit of byte 0: i = 9 gives byte 1 shifted right by
// 6, its second-highest bit.
inline int bit_at(const unsigned char *buf, uint64_t i) { return (buf[i / 8] >> (7 - i % 8)) & 1; }

}  // namespace

// Shannon entropy in bits per byte, from 0 when all bytes are equal to 8 when all 256 values are
// equally frequent.
double k_randstat_entropy(const unsigned char *buf, size_t len) {
    if (!buf || len == 0) return 0.0;
    uint64_t counts[256];
    count_bytes(buf, len, counts);
    double h = 0.0;
    for (uint64_t c : counts) {
        // log2(0) is minus infinity and 0 times that is NaN, which would spoil the whole sum.
        if (c == 0) continue;
        const double p = static_cast<double>(c) / static_cast<double>(len);
        h -= p * std::log2(p);
    }
    return h;
}

double k_randstat_bit_frequency(const unsigned char *buf, size_t len) {
    if (!buf || len == 0) return 0.0;
    uint64_t ones = 0;
    for (size_t i = 0; i < len; i++) ones += static_cast<uint64_t>(std::popcount(buf[i]));
    return static_cast<double>(ones) / (8.0 * static_cast<double>(len));
}

// Compares the byte counts with a uniform spread over all 256 values. Values that never occur
// count too: 256 equal bytes give e = 1 and 255 * 255 + 255 = 65280, while each value once gives
// 0.
double k_randstat_chi_square(const unsigned char *buf, size_t len) {
    if (!buf || len == 0) return 0.0;
    uint64_t counts[256];
    count_bytes(buf, len, counts);
    const double e = static_cast<double>(len) / 256.0;
    double chi = 0.0;
    for (uint64_t c : counts) {
        const double d = static_cast<double>(c) - e;
        chi += d * d / e;
    }
    return chi;
}

// Upper-tail probability by the Wilson-Hilferty approximation: the cube root of statistic / dof is
// roughly normal with mean 1 - h and variance h. The negated comparison also sends a NaN statistic
// to 1.0.
double k_randstat_chi_square_p(double statistic, uint64_t dof) {
    if (dof == 0 || !(statistic > 0.0)) return 1.0;
    const double k = static_cast<double>(dof);
    const double h = 2.0 / (9.0 * k);
    const double z = (std::cbrt(statistic / k) - (1.0 - h)) / std::sqrt(h);
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

double k_randstat_runs_test(const unsigned char *buf, size_t len) {
    if (!buf || len == 0) return 0.0;
    const double n = 8.0 * static_cast<double>(len);
    const double pi = k_randstat_bit_frequency(buf, len);
    // The runs test only makes sense when ones and zeros are nearly balanced; otherwise the
    // p-value is 0 without counting runs.
    if (std::fabs(pi - 0.5) >= 2.0 / std::sqrt(n)) return 0.0;
    /* Changes between neighbouring bits: inside each byte from x ^ (x >> 1), across bytes from
       the last bit of one and the first of the next. */
    uint64_t v = 1;
    for (size_t i = 0; i < len; i++) {
        // The mask drops the top bit, which the shift pairs with 0 instead of a neighbour, leaving
        // the 7 pairs inside the byte: 0xAA gives 0xFF, masked to 7 changes.
        v += static_cast<uint64_t>(std::popcount(static_cast<unsigned>((buf[i] ^ (buf[i] >> 1)) & 0x7F)));
        if (i + 1 < len) v += ((buf[i] & 1) != (buf[i + 1] >> 7));
    }
    const double vd = static_cast<double>(v);
    const double q = pi * (1.0 - pi);
    // 2 * n * q is the expected number of runs. A single byte of 0x00 or 0xFF passes the balance
    // check with q = 0; the quotient is then infinite and erfc gives 0.
    return std::erfc(std::fabs(vd - 2.0 * n * q) / (2.0 * std::sqrt(2.0 * n) * q));
}

// Runs of ones and of zeros both count, and they continue across bytes: 0x0F 0xF0 gives 8.
uint64_t k_randstat_longest_run(const unsigned char *buf, size_t len) {
    if (!buf || len == 0) return 0;
    const uint64_t bits = 8 * static_cast<uint64_t>(len);
    uint64_t longest = 1, run = 1;
    for (uint64_t i = 1; i < bits; i++) {
        run = bit_at(buf, i) == bit_at(buf, i - 1) ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// Tests each byte offset across the samples and returns how many results were filled; later
// entries stay untouched. Every non-NULL sample must have at least that many readable bytes.
uint64_t k_randstat_columns(const unsigned char *const *samples, size_t nb_samples, size_t sample_len,
                            K_RANDSTAT_POSITION *results, size_t nb_results) {
    if (!samples || !results || nb_samples == 0 || sample_len == 0 || nb_results == 0) return 0;
    const size_t positions = std::min(sample_len, nb_results);
    const double t = static_cast<double>(nb_samples);
    uint64_t counts[256];
    for (size_t j = 0; j < positions; j++) {
        std::fill(counts, counts + 256, 0);
        for (size_t s = 0; s < nb_samples; s++)
            if (samples[s]) counts[samples[s][j]]++;
        uint64_t k = 0;
        double h = 0.0;
        for (uint64_t c : counts) {
            if (c == 0) continue;
            k++;
            const double p = static_cast<double>(c) / t;
            h -= p * std::log2(p);
        }
        double chi = 0.0;
        if (k > 0) {
            // Expected count over the k distinct values seen at this offset, not over 256. A
            // constant column therefore has k = 1, statistic 0, no degrees of freedom and p-value
            // 1.
            const double e = t / static_cast<double>(k);
            for (uint64_t c : counts) {
                if (c == 0) continue;
                const double d = static_cast<double>(c) - e;
                chi += d * d / e;
            }
        }
        results[j].count = k;
        results[j].measure = h;
        results[j].statistic = chi;
        results[j].p_value = k_randstat_chi_square_p(chi, k > 0 ? k - 1 : 0);
    }
    return positions;
}

uint64_t k_randstat_bit_positions(const unsigned char *const *samples, size_t nb_samples, size_t sample_len,
                                  K_RANDSTAT_POSITION *results, size_t nb_results) {
    if (!samples || !results || nb_samples == 0 || sample_len == 0 || nb_results == 0) return 0;
    // Saturates where multiplying by 8 could overflow; nb_results then sets the limit.
    const uint64_t bits = sample_len > SIZE_MAX / 8 ? UINT64_MAX : 8 * static_cast<uint64_t>(sample_len);
    const uint64_t positions = std::min<uint64_t>(bits, nb_results);
    const double t = static_cast<double>(nb_samples);
    for (uint64_t i = 0; i < positions; i++) {
        uint64_t ones = 0;
        for (size_t s = 0; s < nb_samples; s++)
            if (samples[s]) ones += static_cast<uint64_t>(bit_at(samples[s], i));
        // For fair bits the count of ones has mean t / 2 and deviation sqrt(t) / 2: 60 ones in 100
        // samples give z = 2, a two-sided p-value of about 0.046.
        const double z = (static_cast<double>(ones) - t / 2.0) / (std::sqrt(t) / 2.0);
        results[i].count = ones;
        results[i].measure = static_cast<double>(ones) / t;
        results[i].statistic = z;
        results[i].p_value = std::erfc(std::fabs(z) / std::sqrt(2.0));
    }
    return positions;
}
