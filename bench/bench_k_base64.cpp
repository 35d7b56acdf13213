/* Base64 encoding and decoding against OpenSSL's EVP_EncodeBlock/EVP_DecodeBlock on the same
   random bytes, from 64 bytes to 1 MiB. Ours allocates its result K_STR each call; the
   reference writes into a buffer made once, so the allocation is part of what ours costs. */
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "k_base64.h"

namespace {

std::string random_bytes(size_t n) {
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng());
    return s;
}

void BM_Base64Encode(benchmark::State &state) {
    const std::string data = random_bytes(static_cast<size_t>(state.range(0)));
    K_STR in = {const_cast<char *>(data.c_str()), data.size() + 1, data.size()};
    for (auto _ : state) {
        K_STR *out = k_base64_encode(&in);
        benchmark::DoNotOptimize(out->data);
        free_kstr(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64Encode_OpenSSL(benchmark::State &state) {
    const std::string data = random_bytes(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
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
    for (auto _ : state) {
        K_STR *out = k_base64_decode(&in);
        benchmark::DoNotOptimize(out->data);
        free_kstr(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64Decode_OpenSSL(benchmark::State &state) {
    const std::string text = encoded_text(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(text.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Base64Encode_OpenSSL)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode_OpenSSL)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
