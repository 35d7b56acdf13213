/* Fuzzes the ZIP archive reader with the input as a whole archive file: the first member found by
   the empty suffix is read into memory and extracted into a file. Whatever reads succeed must
   hold the declared size with the zero byte behind it, and a failed extraction leaves no file. */
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "fuzz_scratch_dir.h"
#include "k_log.h"
#include "k_zip.h"

namespace {

/* Larger members would only slow the fuzzer down; the cap is a refusal like any other. */
constexpr size_t kMaxMember = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    set_log_level(LOG_QUIET);
    fuzzscratch::make("fuzz_zip_archive");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string archive = fuzzscratch::dir().path + "/in.zip";
    const std::string out = fuzzscratch::dir().path + "/out";
    if (!fuzz_write_file(archive, data, size)) return 0;

    char name[256];
    if (k_zip_find_suffix(archive.c_str(), "", name, sizeof name) == 0) {
        if (strnlen(name, sizeof name) == sizeof name) __builtin_trap();
        K_ZIP_ENTRY entry;
        const int found = k_zip_find(archive.c_str(), name, &entry);
        unsigned char *bytes = nullptr;
        size_t n = 0;
        if (k_zip_read(archive.c_str(), name, kMaxMember, &bytes, &n) == 0) {
            if (found != 0 || n != entry.uncompressed_size || bytes[n] != 0) __builtin_trap();
            free(bytes);
        } else if (bytes || n) {
            __builtin_trap();
        }
        if (found == 0 && entry.uncompressed_size <= kMaxMember) {
            struct stat st;
            if (k_zip_extract_to_file(archive.c_str(), name, out.c_str()) == 0) {
                if (stat(out.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != entry.uncompressed_size)
                    __builtin_trap();
                unlink(out.c_str());
            } else if (stat(out.c_str(), &st) == 0) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
