/* The Vigenere cypher on its per-call pool against a one-thread loop applying the same rule,
   1 KiB to 64 MiB. Every call creates and destroys its pool, and the destroy step polls every
   100 ms, which is a floor under small inputs. */
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "k_crypto.h"

namespace {

std::string text_of(size_t n) {
    std::mt19937 rng(static_cast<uint32_t>(n));
    std::string s(n, ' ');
    for (char &c : s) c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,+/="[rng() % 67];
    return s;
}

void one_thread_encipher(std::string &text, const std::string &key) {
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int k = (key[i % key.size()] | 0x20) - 'a';
        if (c >= 'A' && c <= 'Z') text[i] = static_cast<char>((c - 'A' + k) % 26 + 'A');
        else if (c >= 'a' && c <= 'z') text[i] = static_cast<char>((c - 'a' + k) % 26 + 'a');
    }
}

void BM_VigenereInPlace(benchmark::State &state) {
    std::string text = text_of(static_cast<size_t>(state.range(0)));
    K_STR in = {text.data(), text.size() + 1, text.size()};
    std::string key_text = "BenchmarkKey";
    K_STR key = {key_text.data(), key_text.size() + 1, key_text.size()};
    for (auto _ : state) benchmark::DoNotOptimize(k_vigenere_encode_in_place(&in, &key));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_VigenereInPlace_OneThreadLoop(benchmark::State &state) {
    std::string text = text_of(static_cast<size_t>(state.range(0)));
    const std::string key = "BenchmarkKey";
    for (auto _ : state) {
        one_thread_encipher(text, key);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_VigenereInPlace)->Arg(1 << 10)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VigenereInPlace_OneThreadLoop)->Arg(1 << 10)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
