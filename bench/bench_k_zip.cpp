/* k_zip_read of a 64 MiB deflated member against the least work the same result needs: the same
   file bytes read in 256 KiB chunks, raw-inflated into one 256 KiB buffer and run through crc32,
   with nothing kept. The archive is written once into a temporary folder (text like a message
   stream, about 6:1), so both read it from the page cache. */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "bench_zip_util.h"
#include "k_zip.h"

namespace {

constexpr size_t kMemberSize = 64u << 20;

std::string text(size_t n) {
    static const char *const words[] = {"map ", "chunk ", "tile\n", "player ", "moves ", "to ", "north ",
                                        "42 ", "sword ", "gold ", "x=17 ", "y=230 ", "hp ", "mana "};
    std::mt19937_64 rng(n);
    std::string out;
    out.reserve(n + 16);
    while (out.size() < n) out += words[rng() % std::size(words)];
    out.resize(n);
    return out;
}

/* One deflated member "member"; where its data start, and their length. */
struct Archive {
    benchzip::Archive zip;
    std::string path;
    long data_offset;
    size_t compressed;
    Archive()
        : zip({{"member", text(kMemberSize), true}}), path(zip.path()), data_offset(zip.data_offsets[0]),
          compressed(zip.packed_sizes[0]) {}
};

const Archive &archive() {
    static Archive a;
    return a;
}

void BM_KZipRead64MiB(benchmark::State &state) {
    const Archive &a = archive();
    for (auto _ : state) {
        unsigned char *data = nullptr;
        size_t size = 0;
        if (k_zip_read(a.path.c_str(), "member", kMemberSize, &data, &size) != 0 || size != kMemberSize) {
            state.SkipWithError("k_zip_read failed");
            break;
        }
        benchmark::DoNotOptimize(data[size / 2]);
        free(data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberSize);
}
BENCHMARK(BM_KZipRead64MiB)->Unit(benchmark::kMillisecond);

/* The reference: inflate and crc32 the same bytes of the same file, output discarded. */
void BM_RawInflateCrc64MiB(benchmark::State &state) {
    const Archive &a = archive();
    std::vector<unsigned char> in(K_ZIP_CHUNK), out(K_ZIP_CHUNK);
    for (auto _ : state) {
        FILE *f = fopen(a.path.c_str(), "rb");
        if (!f || fseek(f, a.data_offset, SEEK_SET) != 0) {
            state.SkipWithError("open failed");
            if (f) fclose(f);
            break;
        }
        z_stream zs{};
        inflateInit2(&zs, -15);
        uLong crc = crc32(0, Z_NULL, 0);
        size_t left = a.compressed, produced = 0;
        int r = Z_OK;
        while (left > 0 && r != Z_STREAM_END) {
            const size_t chunk = left < in.size() ? left : in.size();
            if (fread(in.data(), 1, chunk, f) != chunk) break;
            left -= chunk;
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(chunk);
            do {
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(out.size());
                r = inflate(&zs, Z_NO_FLUSH);
                const size_t have = out.size() - zs.avail_out;
                crc = crc32(crc, out.data(), static_cast<uInt>(have));
                produced += have;
            } while (r == Z_OK && zs.avail_out == 0);
        }
        inflateEnd(&zs);
        fclose(f);
        if (produced != kMemberSize) {
            state.SkipWithError("reference inflate failed");
            break;
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberSize);
}
BENCHMARK(BM_RawInflateCrc64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

/* What the reference costs when it also hands out its result: the same loop, each inflated chunk
   copied into a new buffer of the member's size. On a virtual machine where first touches of
   memory are dear this, not the inflating, sets k_zip_read's pace. */
void BM_RawInflateCrcIntoNewBuffer64MiB(benchmark::State &state) {
    const Archive &a = archive();
    std::vector<unsigned char> in(K_ZIP_CHUNK), out(K_ZIP_CHUNK);
    for (auto _ : state) {
        FILE *f = fopen(a.path.c_str(), "rb");
        unsigned char *result = static_cast<unsigned char *>(malloc(kMemberSize + 1));
        if (!f || !result || fseek(f, a.data_offset, SEEK_SET) != 0) {
            state.SkipWithError("open failed");
            if (f) fclose(f);
            free(result);
            break;
        }
        z_stream zs{};
        inflateInit2(&zs, -15);
        uLong crc = crc32(0, Z_NULL, 0);
        size_t left = a.compressed, produced = 0;
        int r = Z_OK;
        while (left > 0 && r != Z_STREAM_END) {
            const size_t chunk = left < in.size() ? left : in.size();
            if (fread(in.data(), 1, chunk, f) != chunk) break;
            left -= chunk;
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(chunk);
            do {
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(out.size());
                r = inflate(&zs, Z_NO_FLUSH);
                const size_t have = out.size() - zs.avail_out;
                if (have > kMemberSize - produced) break;
                memcpy(result + produced, out.data(), have);
                crc = crc32(crc, out.data(), static_cast<uInt>(have));
                produced += have;
            } while (r == Z_OK && zs.avail_out == 0);
        }
        inflateEnd(&zs);
        fclose(f);
        benchmark::DoNotOptimize(result[produced / 2]);
        free(result);
        if (produced != kMemberSize) {
            state.SkipWithError("reference inflate failed");
            break;
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberSize);
}
BENCHMARK(BM_RawInflateCrcIntoNewBuffer64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
