/* Fuzzes the checkpoint loader's pickle machine and tensor walk: the input becomes the data.pkl of
   a stored archive that also holds four small storage members (archive/data/0 to 3), so pickles
   that name those keys reach the conversion of their elements. */
#include <cstdint>
#include <cstring>
#include <string>

#include <zlib.h>

#include "fuzz_files.h"
#include "fuzz_scratch_dir.h"
#include "k_log.h"
#include "k_pth.h"

namespace {

// Appends the low byte first, as zip fields need; put32 builds on this with the low half first, so
// 0x04034b50 comes out as the bytes 50 4b 03 04.
void put16(std::string &s, unsigned v) {
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}
void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

/* A stored archive of the members, in order. */
std::string archive(const std::string names[], const std::string *bodies[], int n) {
    // One pass fills both strings: out takes each local header with its body, dir the matching
    // central directory records, which must follow the last body.
    std::string out, dir;
    for (int i = 0; i < n; i++) {
        const std::string &body = *bodies[i];
        // Computed from the actual body, so the checksum in both headers stays right whatever
        // bytes the input puts into the pickle.
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size())));
        // Taken before the local header is appended, because the directory record must point at
        // the start of that header, not at the body.
        const uint32_t offset = uint32_t(out.size());
        // Method 0 means stored, which is why the compressed and uncompressed sizes below are the
        // same number.
        put32(out, 0x04034b50), put16(out, 20), put16(out, 0), put16(out, 0), put32(out, 0), put32(out, crc);
        put32(out, uint32_t(body.size())), put32(out, uint32_t(body.size()));
        put16(out, unsigned(names[i].size())), put16(out, 0);
        out += names[i] + body;
        put32(dir, 0x02014b50), put16(dir, 20), put16(dir, 20), put16(dir, 0), put16(dir, 0), put32(dir, 0);
        put32(dir, crc), put32(dir, uint32_t(body.size())), put32(dir, uint32_t(body.size()));
        put16(dir, unsigned(names[i].size()));
        // Four empty 16-bit fields: extra length, comment length, disk number and internal
        // attributes. The external attributes and the header offset follow as 32-bit values.
        for (int k = 0; k < 4; k++) put16(dir, 0);
        put32(dir, 0), put32(dir, offset);
        dir += names[i];
    }
    const uint32_t dir_offset = uint32_t(out.size());
    out += dir;
    // The end record gives the entry count twice, for this disk and in total, then the directory's
    // size and start.
    put32(out, 0x06054b50), put16(out, 0), put16(out, 0), put16(out, unsigned(n)), put16(out, unsigned(n));
    put32(out, uint32_t(dir.size())), put32(out, dir_offset), put16(out, 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_QUIET);
    fuzzscratch::make("fuzz_pth_pickle");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    // The lengths differ on purpose: 64 and 16 bytes hold whole four-byte elements, 3 bytes cannot
    // fill even one, and the last member is empty.
    static const std::string storage[4] = {std::string(64, '\x3f'), std::string(16, '\x00'), std::string(3, '\x7f'),
                                           std::string()};
    const std::string pickle(reinterpret_cast<const char *>(data), size);
    const std::string names[5] = {"archive/data.pkl", "archive/data/0", "archive/data/1", "archive/data/2",
                                  "archive/data/3"};
    const std::string *bodies[5] = {&pickle, &storage[0], &storage[1], &storage[2], &storage[3]};
    const std::string zip = archive(names, bodies, 5);
    const std::string file = fuzzscratch::dir().path + "/in.pt";
    if (!fuzz_write_file(file, reinterpret_cast<const uint8_t *>(zip.data()), zip.size())) return 0;
    K_PTH *pth = k_pth_load(file.c_str());
    if (pth) {
        for (size_t i = 0; i < pth->nb_tensors; i++) {
            const K_PTH_TENSOR &t = pth->tensors[i];
            if (!t.name || !t.data || t.ndim < 0 || t.ndim > K_PTH_MAX_DIMS) __builtin_trap();
            // Starting from 1 makes a tensor without dimensions count as one element; a shape of 2
            // by 3 gives 6.
            uint64_t numel = 1;
            for (int d = 0; d < t.ndim; d++) numel *= t.shape[d];
            if (numel != t.numel) __builtin_trap();
            // The volatile sum keeps the compiler from dropping the reads, so each element the
            // loader claims to hold is really touched.
            volatile float sink = 0;
            for (uint64_t e = 0; e < t.numel; e++) sink = sink + t.data[e];
            // Only a hit is required, not this very tensor, so a repeated name passes.
            if (k_pth_find(pth, t.name) == nullptr) __builtin_trap();
        }
    }
    k_pth_free(&pth);
    if (pth) __builtin_trap();
    return 0;
}
