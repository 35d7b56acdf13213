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

/* Operations per timed half: a 64-byte call takes tens of nanoseconds, far below a clock read. */
int reps(size_t n) { return n < 4096 ? 256 : 1; }

void BM_Base64Encode(benchmark::State &state) {
    const std::string data = random_bytes(static_cast<size_t>(state.range(0)));
    K_STR in = {const_cast<char *>(data.c_str()), data.size() + 1, data.size()};
    std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
    const int n = reps(data.size());
    bench_pair(
        state, "openssl", n,
        [&] {
            for (int i = 0; i < n; i++) {
                K_STR *text = k_base64_encode(&in);
                benchmark::DoNotOptimize(text->data);
                free_kstr(text);
            }
        },
        [&] {
            for (int i = 0; i < n; i++) {
                benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(data.data()),
                                                         static_cast<int>(data.size())));
                benchmark::ClobberMemory();
            }
        });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * state.range(0));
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
    const std::string text = encoded_text(static_cast<size_t>(state.range(0)));
    K_STR in = {const_cast<char *>(text.c_str()), text.size() + 1, text.size()};
    std::vector<unsigned char> out(text.size());
    const int n = reps(text.size());
    bench_pair(
        state, "openssl", n,
        [&] {
            for (int i = 0; i < n; i++) {
                K_STR *plain = k_base64_decode(&in);
                benchmark::DoNotOptimize(plain->data);
                free_kstr(plain);
            }
        },
        [&] {
            for (int i = 0; i < n; i++) {
                benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                                         static_cast<int>(text.size())));
                benchmark::ClobberMemory();
            }
        });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * state.range(0));
}

}  // namespace

BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->UseManualTime();
BENCHMARK(BM_Base64Decode)->Arg(64)->Arg(16 << 10)->Arg(1 << 20)->UseManualTime();
