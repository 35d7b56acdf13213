/* The payload compressors against the bare library calls on the same bytes: zip_kstr/unzip_kstr
   against compress2/uncompress, zip4_kstr/unzip4_kstr against LZ4_compress_default/
   LZ4_decompress_safe. The bare calls write into buffers made once outside the loop; the
   wrappers make their result string on every call, as they do in use. The payload is text
   like a message stream, redundant enough to compress about 6:1 with zlib and 2:1 with LZ4. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>
#include <zlib.h>

#include "k_lz4.h"
#include "k_zlib.h"

namespace {

std::string payload(size_t n) {
    static const char *const words[] = {"map ", "chunk ", "tile\n", "player ", "moves ", "to ", "north ",
                                        "42 ", "sword ", "gold ", "x=17 ", "y=230 ", "hp ", "mana "};
    std::mt19937_64 rng(n);
    std::string out;
    while (out.size() < n) out += words[rng() % std::size(words)];
    out.resize(n);
    return out;
}

K_STR *payload_kstr(size_t n) {
    const std::string data = payload(n);
    K_STR *str = nullptr;
    char_to_kstr_ex(data.data(), data.size(), &str);
    return str;
}

/* deflate's state (about 270 KiB in blocks under malloc's mmap threshold) lands on top of an
   idle heap, and glibc trims it away when it is freed, so every call would pay the page faults
   of a fresh state: 10x the cost of a small payload, for raw and wrapped calls alike, depending
   only on what happened to be allocated before. A busy program's heap has blocks above that
   space; this pin gives the benchmark the same, by leaving a free hole below a block that stays.
   Blocks of this size come fresh from the top of the heap, in order, where a small one could be
   recycled from anywhere below. */
class HeapPin {
public:
    HeapPin() {
        for (void *&block : hole_) block = malloc(kBlock);
        pin_ = malloc(kBlock);
        for (void *block : hole_) free(block);
    }
    ~HeapPin() { free(pin_); }
    HeapPin(const HeapPin &) = delete;
    HeapPin &operator=(const HeapPin &) = delete;

private:
    static constexpr size_t kBlock = 100 * 1024; /* under malloc's 128 KiB mmap threshold */
    void *hole_[4];
    void *pin_;
};

void set_counters(benchmark::State &state, size_t n, size_t packed) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(n);
}

using KstrCodec = K_STR *(*)(const K_STR *);

/* One wrapper call a loop, its result string made and freed as in use. */
void run_zip(benchmark::State &state, KstrCodec zip) {
    const size_t n = static_cast<size_t>(state.range(0));
    K_STR *src = payload_kstr(n);
    size_t packed = 0;
    for (auto _ : state) {
        K_STR *zipped = zip(src);
        packed = zipped->written;
        free_kstr(zipped);
    }
    free_kstr(src);
    set_counters(state, n, packed);
}

void run_unzip(benchmark::State &state, KstrCodec zip, KstrCodec unzip) {
    const size_t n = static_cast<size_t>(state.range(0));
    K_STR *src = payload_kstr(n);
    K_STR *zipped = zip(src);
    for (auto _ : state) {
        K_STR *back = unzip(zipped);
        benchmark::DoNotOptimize(back->data);
        free_kstr(back);
    }
    set_counters(state, n, zipped->written);
    free_kstr(zipped);
    free_kstr(src);
}

void BM_ZipKstr(benchmark::State &state) {
    HeapPin pin;
    run_zip(state, zip_kstr);
}
BENCHMARK(BM_ZipKstr)->RangeMultiplier(16)->Range(256, 1 << 20);

void BM_RawCompress2(benchmark::State &state) {
    HeapPin pin;
    const size_t n = static_cast<size_t>(state.range(0));
    const std::string data = payload(n);
    std::vector<Bytef> out(compressBound(n));
    uLongf packed = 0;
    for (auto _ : state) {
        packed = out.size();
        compress2(out.data(), &packed, reinterpret_cast<const Bytef *>(data.data()), n, Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(out.data());
    }
    set_counters(state, n, packed);
}
BENCHMARK(BM_RawCompress2)->RangeMultiplier(16)->Range(256, 1 << 20);

void BM_UnzipKstr(benchmark::State &state) {
    HeapPin pin;
    run_unzip(state, zip_kstr, unzip_kstr);
}
BENCHMARK(BM_UnzipKstr)->RangeMultiplier(16)->Range(256, 1 << 20);

void BM_RawUncompress(benchmark::State &state) {
    HeapPin pin;
    const size_t n = static_cast<size_t>(state.range(0));
    const std::string data = payload(n);
    std::vector<Bytef> packed(compressBound(n));
    uLongf packed_len = packed.size();
    compress2(packed.data(), &packed_len, reinterpret_cast<const Bytef *>(data.data()), n, Z_DEFAULT_COMPRESSION);
    std::vector<Bytef> out(n + 1);
    for (auto _ : state) {
        uLongf out_len = out.size();
        uncompress(out.data(), &out_len, packed.data(), packed_len);
        benchmark::DoNotOptimize(out.data());
    }
    set_counters(state, n, packed_len);
}
BENCHMARK(BM_RawUncompress)->RangeMultiplier(16)->Range(256, 1 << 20);

void BM_Zip4Kstr(benchmark::State &state) { run_zip(state, zip4_kstr); }
BENCHMARK(BM_Zip4Kstr)->RangeMultiplier(16)->Range(256, 1 << 20);

void BM_RawLZ4CompressDefault(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::string data = payload(n);
    std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
    int packed = 0;
    for (auto _ : state) {
        packed = LZ4_compress_default(data.data(), out.data(), static_cast<int>(n), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    set_counters(state, n, static_cast<size_t>(packed));
}
BENCHMARK(BM_RawLZ4CompressDefault)->RangeMultiplier(16)->Range(256, 1 << 20);

void BM_Unzip4Kstr(benchmark::State &state) { run_unzip(state, zip4_kstr, unzip4_kstr); }
BENCHMARK(BM_Unzip4Kstr)->RangeMultiplier(16)->Range(256, 1 << 20);

void BM_RawLZ4DecompressSafe(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::string data = payload(n);
    std::vector<char> packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))));
    const int packed_len =
        LZ4_compress_default(data.data(), packed.data(), static_cast<int>(n), static_cast<int>(packed.size()));
    std::vector<char> out(n + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_decompress_safe(packed.data(), out.data(), packed_len, static_cast<int>(n)));
        benchmark::DoNotOptimize(out.data());
    }
    set_counters(state, n, static_cast<size_t>(packed_len));
}
BENCHMARK(BM_RawLZ4DecompressSafe)->RangeMultiplier(16)->Range(256, 1 << 20);

}  // namespace
