/* The library's own SHA-256 against OpenSSL's SHA256() on the same buffers. Both pick the
   processor's SHA extensions where it has them (OpenSSL also vector code); BM_Sha256_Portable
   forces the library's portable code. */
#include <benchmark/benchmark.h>

#include <string>

#include <openssl/sha.h>

#include "k_sha256.h"

namespace {

void BM_Sha256(benchmark::State &state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'k');
    uint8_t out[K_SHA256_DIGEST_SIZE];
    for (auto _ : state) {
        k_sha256(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha256_Portable(benchmark::State &state) {
    k_sha256_force_portable(1);
    BM_Sha256(state);
    k_sha256_force_portable(0);
}

void BM_Sha256_OpenSSL(benchmark::State &state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'k');
    unsigned char out[SHA256_DIGEST_LENGTH];
    for (auto _ : state) {
        SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Sha256)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Sha256_Portable)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Sha256_OpenSSL)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
