/* Fuzzes Base64 decoding: the input is decoded with written at its full length and at a length
   taken from its first byte, so the run may meet the byte at written. The decoder must never read
   past data[written] (the buffer holds exactly written + 1 bytes), its result must agree with
   decode_len, and text that the encoder made from the decoded bytes must decode back to them. */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "k_base64.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void decode_checked(const uint8_t *data, size_t size) {
    /* Exactly written + 1 bytes, the last one taken from the input as well: ASan catches a read
       beyond it. */
    K_STR in = {static_cast<char *>(malloc(size + 1)), size + 1, size};
    if (!in.data) return;
    memcpy(in.data, data, size);
    in.data[size] = size > 0 ? static_cast<char>(data[0]) : 0;
    const size_t bound = k_base64_decode_len(&in);
    K_STR *out = k_base64_decode(&in);
    if (out) {
        check(out->written <= bound);
        check(out->data[out->written] == 0);
        K_STR *again = k_base64_encode(out);
        check(again != nullptr);
        K_STR *round = k_base64_decode(again);
        check(round != nullptr && round->written == out->written && memcmp(round->data, out->data, out->written) == 0);
        free_kstr(round);
        free_kstr(again);
        free_kstr(out);
    } else {
        check(bound == 0);
    }
    free(in.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_log_level(LOG_QUIET);
    decode_checked(data, size);
    if (size > 1) decode_checked(data + 1, data[0] % size);
    return 0;
}
