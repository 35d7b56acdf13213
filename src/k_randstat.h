/* Statistical tests for judging whether bytes look random: over one buffer (entropy, share of one
   bits, chi-square of the byte values, runs test, longest run) and over a set of equal-length
   samples (per byte position and per bit position, to find positions that do not vary). Pure
   double-precision computations: no allocation, no logging, no shared state. These judge, they
   do not prove: a buffer can pass every test and still be predictable. */
#pragma once

#include <cstddef>
#include <cstdint>

/* One result per byte or bit position, in an array the caller provides. Bits are numbered most
   significant first: bit i of a buffer is bit (7 - i % 8) of byte i / 8. */
struct K_RANDSTAT_POSITION {
    uint64_t count;   /* byte position: distinct values seen; bit position: samples with the bit set */
    double measure;   /* entropy of the values in bits; share of samples with the bit set */
    double statistic; /* chi-square against the values seen; z-score of the count of ones */
    double p_value;   /* upper-tail chi-square p-value; two-sided normal p-value */
};

/* A NULL buffer or a length of 0 gives 0. */
double k_randstat_entropy(const unsigned char *buf, size_t len);        /* bits per byte, 0 to 8 */
double k_randstat_bit_frequency(const unsigned char *buf, size_t len);  /* one bits / (8 * len) */
double k_randstat_chi_square(const unsigned char *buf, size_t len);     /* 256 counts against equal counts */
double k_randstat_chi_square_p(double statistic, uint64_t dof);         /* Wilson-Hilferty upper tail; 1.0 for
                                                                           dof 0 or statistic <= 0 */
double k_randstat_runs_test(const unsigned char *buf, size_t len);      /* p-value; 0.0 when the bit frequency
                                                                           is too far from 1/2 for the test */
uint64_t k_randstat_longest_run(const unsigned char *buf, size_t len);  /* longest run of equal bits */

/* Sample sets: nb_samples pointers to buffers read to sample_len bytes; a NULL entry is skipped
   when values are counted but still counts as a sample in every total. Both return the number of
   positions filled (0, filling nothing, for any NULL pointer or zero count). */
uint64_t k_randstat_columns(const unsigned char *const *samples, size_t nb_samples, size_t sample_len,
                            K_RANDSTAT_POSITION *results, size_t nb_results);       /* min(sample_len, nb_results) */
uint64_t k_randstat_bit_positions(const unsigned char *const *samples, size_t nb_samples, size_t sample_len,
                                  K_RANDSTAT_POSITION *results, size_t nb_results); /* min(8 * sample_len, nb_results) */
