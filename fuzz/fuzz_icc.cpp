/* Fuzzes the ICC profile search with the input as a whole image, in a buffer and as a file: the
   two must give the same answer and the same bytes (the file search reads a TIFF by seeks and
   answers -1 where the buffer search answers 0 for a profile tag of the wrong type, so TIFF
   inputs are compared only when both found a profile). A returned profile passes the validity
   test. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "fuzz_scratch_dir.h"
#include "k_icc.h"
#include "k_log.h"

namespace {

bool valid(const unsigned char *p, size_t n) {
    if (n < K_ICC_MIN_PROFILE) return false;
    const uint32_t declared = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return declared >= K_ICC_MIN_PROFILE && declared <= n && memcmp(p + 36, "acsp", 4) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_QUIET);
    fuzzscratch::make("fuzz_icc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned char *a = nullptr, *b = nullptr;
    size_t alen = 0, blen = 0;
    const int ra = k_icc_from_buffer(data, size, &a, &alen);
    if (ra < -1 || ra > 1 || (ra == 1) != (a != nullptr) || (ra == 1 && !valid(a, alen))) __builtin_trap();

    const std::string file = fuzzscratch::dir().path + "/in";
    if (fuzz_write_file(file, data, size)) {
        const int rb = k_icc_from_file(file.c_str(), &b, &blen);
        if (rb < -1 || rb > 1 || (rb == 1) != (b != nullptr)) __builtin_trap();
        const bool tiff = size >= 2 && (memcmp(data, "II", 2) == 0 || memcmp(data, "MM", 2) == 0);
        if (!tiff && (ra != rb || alen != blen || (ra == 1 && memcmp(a, b, alen) != 0))) __builtin_trap();
        if (tiff && ra == 1 && rb == 1 && (alen != blen || memcmp(a, b, alen) != 0)) __builtin_trap();
    }
    free(a);
    free(b);
    return 0;
}
