/* Base64 encoding and decoding against OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock on the same
   random bytes, from 64 bytes to 1 MiB, both timed in each benchmark and their ratio printed.
   Ours allocates its result K_STR each call; the reference writes into a buffer made once, so
   the allocation is part of what ours costs. */
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "bench_pair.h"
#include "k_base64.h"

namespace {

std::string random_bytes(size_t n) {
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng());
    return s;
}

/* Ours (k_base64_encode or k_base64_decode, `codec`) against OpenSSL's block function (`block`)
   on the same input, `in`; the counted bytes are the plain side's, `plain` of them. A 64-byte
   call takes tens of nanoseconds, far below a clock read, so short inputs go 256 times a half. */
void codec_pair(benchmark::State &state, const std::string &in, size_t plain, K_STR *(*codec)(const K_STR *),
                int (*block)(unsigned char *, const unsigned char *, int)) {
    K_STR str = {const_cast<char *>(in.c_str()), in.size() + 1, in.size()};
    std::vector<unsigned char> out(2 * in.size() + 4);
    const int n = in.size() < 4096 ? 256 : 1;
    bench_pair(
        state, "openssl", n,
        [&] {
            for (int i = 0; i < n; i++) {
                K_STR *result = codec(&str);
                benchmark::DoNotOptimize(result->data);
                free_kstr(result);
            }
        },
        [&] {
            for (int i = 0; i < n; i++) {
                benchmark::DoNotOptimize(
                    block(out.data(), reinterpret_cast<const unsigned char *>(in.data()), static_cast<int>(in.size())));
                benchmark::ClobberMemory();
            }
        });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * static_cast<int64_t>(plain));
}

void BM_Base64Encode(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    codec_pair(state, random_bytes(n), n, k_base64_encode, EVP_EncodeBlock);
}

std::string encoded_text(size_t n) {
    const std::string data = random_bytes(n);
    K_STR in = {const_cast<char *>(data.c_str()), data.size() + 1, data.size()};
    K_STR *out = k_base64_encode(&in);
    std::string text(out->data, out->written);
    free_kstr(out);
    return text;
}

void BM_Base64Decode(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    codec_pair(state, encoded_text(n), n, k_base64_decode, EVP_DecodeBlock);
}

}  // namespace

BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->UseManualTime();
BENCHMARK(BM_Base64Decode)->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->UseManualTime();
