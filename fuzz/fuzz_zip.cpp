/* Fuzzes both payload decompressors with the same bytes: whatever unzip_kstr or unzip4_kstr
   accepts keeps the form its header documents, and compressing the result again and
   decompressing that gives back the same bytes. */
#include <cstdint>
#include <cstring>

#include "k_lz4.h"
#include "k_zlib.h"

namespace {

/* A prefix declares the size the decompressor allocates before reading a byte of the stream; the
   format allows up to 256 MiB, which would only slow the fuzzer down. No valid input of a fuzzer's
   size needs more than this (zlib expands at most about 1032 times, a raw LZ4 block 255 times). */
constexpr uint32_t kDeclaredSizeCap = 1u << 20;

K_STR *copy_of(const uint8_t *data, size_t size) {
    K_STR *s = new_kstr(size + 1);
    if (s && size) memcpy(s->data, data, size);
    if (s) s->written = size;
    return s;
}

bool same_bytes(const K_STR *a, const K_STR *b) {
    return a->written == b->written && memcmp(a->data, b->data, a->written) == 0;
}

/* zlib form: length is the prefix, written at most length, a terminator after the content. */
void check_zlib(const K_STR *in, uint32_t declared) {
    K_STR *out = unzip_kstr(in);
    if (!out) return;
    if (out->length != declared || out->written == 0 || out->written > out->length) __builtin_trap();
    if (out->data[out->written] != '\0' || out->data[out->length] != '\0') __builtin_trap();

    K_STR *zipped = zip_kstr(out);
    if (!zipped || k_compress_prefix_read(zipped) != out->length) __builtin_trap();
    K_STR *again = unzip_kstr(zipped);
    if (!again || again->length != out->length || !same_bytes(again, out)) __builtin_trap();
    free_kstr(again);
    free_kstr(zipped);
    free_kstr(out);
}

/* LZ4 form: length and written are both the prefix. */
void check_lz4(const K_STR *in, uint32_t declared) {
    K_STR *out = unzip4_kstr(in);
    if (!out) return;
    if (out->length != declared || out->written != declared || out->data[out->written] != '\0') __builtin_trap();

    K_STR *zipped = zip4_kstr(out);
    if (!zipped || k_compress_prefix_read(zipped) != out->written) __builtin_trap();
    K_STR *again = unzip4_kstr(zipped);
    if (!again || !same_bytes(again, out)) __builtin_trap();
    free_kstr(again);
    free_kstr(zipped);
    free_kstr(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    K_STR *in = copy_of(data, size);
    if (!in) return 0;
    const uint32_t declared = size >= K_COMPRESS_PREFIX_SIZE ? k_compress_prefix_read(in) : 0;
    if (declared <= kDeclaredSizeCap) {
        check_zlib(in, declared);
        check_lz4(in, declared);
    }
    /* The other way round: any bytes compress and come back whole. */
    if (size > 0) {
        K_STR *z = zip_kstr(in);
        K_STR *back = z ? unzip_kstr(z) : nullptr;
        if (!back || !same_bytes(back, in) || back->length != in->length) __builtin_trap();
        free_kstr(back);
        free_kstr(z);
        K_STR *z4 = zip4_kstr(in);
        K_STR *back4 = z4 ? unzip4_kstr(z4) : nullptr;
        if (!back4 || !same_bytes(back4, in)) __builtin_trap();
        free_kstr(back4);
        free_kstr(z4);
    }
    free_kstr(in);
    return 0;
}
