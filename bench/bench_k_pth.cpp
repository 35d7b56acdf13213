/* k_pth_load of a checkpoint holding one 16M-element float32 tensor (64 MiB, stored as the
   tensor library stores its storages) against the least work the same floats need: k_zip_read of
   the storage member and a copy into a new float array. A transposed view of the same storage and
   a float16 tensor of 16M elements are reported beside them. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_zip_util.h"
#include "k_pth.h"
#include "k_zip.h"

namespace {

constexpr uint32_t kSide = 4096;
constexpr uint64_t kNumel = uint64_t(kSide) * kSide;

std::string unicode(const std::string &s) { return "\x8c" + std::string(1, char(s.size())) + s; }
std::string binint(uint32_t v) {
    std::string out = "J";
    for (int i = 0; i < 4; i++) out += char((v >> (8 * i)) & 0xff);
    return out;
}

/* {"w": _rebuild_tensor_v2(storage, 0, (4096, 4096), strides)} as protocol-2 opcodes. */
std::string pickle(const char *storage_class, uint32_t stride0, uint32_t stride1) {
    std::string p = "\x80\x02}" + unicode("w") + "ctorch._utils\n_rebuild_tensor_v2\n((" + unicode("storage") +
                    "ctorch\n" + storage_class + "\n" + unicode("0") + unicode("cpu") + binint(uint32_t(kNumel)) +
                    "tQ" + binint(0) + "(" + binint(kSide) + binint(kSide) + "t(" + binint(stride0) +
                    binint(stride1) + "ttRs.";
    return p;
}

std::string storage_bytes(size_t elem_size) {
    std::string s(kNumel * elem_size, '\0');
    for (uint64_t i = 0; i < kNumel; i++) {
        if (elem_size == 4) {
            const float f = float(i % 1000) * 0.25f;
            memcpy(&s[i * 4], &f, 4);
        } else {
            const uint16_t h = uint16_t(0x3c00 + (i % 1000));
            memcpy(&s[i * 2], &h, 2);
        }
    }
    return s;
}

struct Checkpoints {
    benchzip::Archive plain, transposed, half;
    Checkpoints()
        : plain({{"archive/data.pkl", pickle("FloatStorage", kSide, 1), false},
                 {"archive/data/0", storage_bytes(4), false}}),
          transposed({{"archive/data.pkl", pickle("FloatStorage", 1, kSide), false},
                      {"archive/data/0", storage_bytes(4), false}}),
          half({{"archive/data.pkl", pickle("HalfStorage", kSide, 1), false},
                {"archive/data/0", storage_bytes(2), false}}) {}
};

const Checkpoints &checkpoints() {
    static Checkpoints c;
    return c;
}

void load(benchmark::State &state, const benchzip::Archive &archive) {
    for (auto _ : state) {
        K_PTH *pth = k_pth_load(archive.path().c_str());
        if (!pth || pth->nb_tensors != 1 || pth->tensors[0].numel != kNumel) {
            state.SkipWithError("k_pth_load failed");
            k_pth_free(&pth);
            break;
        }
        benchmark::DoNotOptimize(pth->tensors[0].data[kNumel / 2]);
        k_pth_free(&pth);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kNumel));
}

void BM_KPthLoadFloat32_16M(benchmark::State &state) { load(state, checkpoints().plain); }
BENCHMARK(BM_KPthLoadFloat32_16M)->Unit(benchmark::kMillisecond);

/* The reference: the storage member read whole and copied into a new float array. */
void BM_ZipReadStoragePlusCopy_16M(benchmark::State &state) {
    const benchzip::Archive &archive = checkpoints().plain;
    for (auto _ : state) {
        unsigned char *bytes = nullptr;
        size_t size = 0;
        if (k_zip_read(archive.path().c_str(), "archive/data/0", K_PTH_MAX_STORAGE, &bytes, &size) != 0) {
            state.SkipWithError("k_zip_read failed");
            break;
        }
        float *floats = static_cast<float *>(malloc(size));
        memcpy(floats, bytes, size);
        free(bytes);
        benchmark::DoNotOptimize(floats[kNumel / 2]);
        free(floats);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kNumel));
}
BENCHMARK(BM_ZipReadStoragePlusCopy_16M)->Unit(benchmark::kMillisecond);

void BM_KPthLoadTransposed_16M(benchmark::State &state) { load(state, checkpoints().transposed); }
BENCHMARK(BM_KPthLoadTransposed_16M)->Unit(benchmark::kMillisecond);

void BM_KPthLoadFloat16_16M(benchmark::State &state) { load(state, checkpoints().half); }
BENCHMARK(BM_KPthLoadFloat16_16M)->Unit(benchmark::kMillisecond);

}  // namespace
