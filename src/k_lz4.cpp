#include "k_lz4.h"

#include <climits>
#include <cstdint>

#include <lz4.h>

K_STR *zip4_kstr(const K_STR *src) {
    __k_assert(src && src->data, return NULL);
    if (src->length == 0) {
        k_log(LOG_ERR, "length of src == 0");
        return NULL;
    }
    if (src->written == 0) {
        k_log(LOG_ERR, "written of src == 0");
        return NULL;
    }
    if (src->written > INT_MAX) {
        k_log(LOG_ERR, "written of src > INT_MAX");
        return NULL;
    }

    const int src_size = static_cast<int>(src->written);
    /* LZ4 gives 0 above its own input limit, a little under INT_MAX. */
    const int bound = LZ4_compressBound(src_size);
    if (bound <= 0) {
        k_log(LOG_ERR, "LZ4_compressBound(%d) failed", src_size);
        return NULL;
    }

    K_STR *result = new_kstr(static_cast<size_t>(bound) + K_COMPRESS_PREFIX_SIZE);
    __k_assert(result, return NULL);

    k_compress_prefix_write(result, static_cast<uint32_t>(src->written));
    const int c = LZ4_compress_default(src->data, result->data + K_COMPRESS_PREFIX_SIZE, src_size, bound);
    if (c <= 0) {
        k_log(LOG_ERR, "LZ4_compress_default failed (src=%d bytes)", src_size);
        free_kstr(result);
        return NULL;
    }
    result->written = static_cast<size_t>(c) + K_COMPRESS_PREFIX_SIZE;
    k_log(LOG_DEBUG, "lz4 zip: %d -> %zu (header incl.)", src_size, result->written);
    return result;
}

K_STR *unzip4_kstr(const K_STR *src) {
    __k_assert(src && src->data, return NULL);
    if (src->written < K_COMPRESS_PREFIX_SIZE) {
        k_log(LOG_ERR, "compressed data too short (%zu bytes)", src->written);
        return NULL;
    }

    const uint32_t original_size = k_compress_prefix_read(src);
    if (original_size == 0) {
        k_log(LOG_ERR, "lz4 frame declares original_size == 0");
        return NULL;
    }
    if (original_size > K_COMPRESS_MAX_ORIGINAL_SIZE) {
        k_log(LOG_ERR, "lz4 frame declares absurd original_size %u", original_size);
        return NULL;
    }

    K_STR *result = new_kstr(original_size);
    __k_assert(result, return NULL);

    const size_t compressed_size = src->written - K_COMPRESS_PREFIX_SIZE;
    if (compressed_size > INT_MAX) {
        k_log(LOG_ERR, "compressed payload > INT_MAX");
        free_kstr(result);
        return NULL;
    }
    /* The safe decoder never writes past original_size, so the extra byte new_kstr added stays
       the terminator even when the block fills the buffer (written == length). */
    const int got = LZ4_decompress_safe(src->data + K_COMPRESS_PREFIX_SIZE, result->data,
                                        static_cast<int>(compressed_size), static_cast<int>(original_size));
    if (got < 0) {
        k_log(LOG_ERR, "LZ4_decompress_safe failed (compressed=%zu, original=%u)", compressed_size, original_size);
        free_kstr(result);
        return NULL;
    }
    /* The prefix is the exact content size, and a raw block has no checksum: a block cut just
       after a literal run still decodes, only shorter. Holding the count to the prefix turns that
       truncation into a failure and keeps written == length for every string returned. */
    if (static_cast<uint32_t>(got) != original_size) {
        k_log(LOG_ERR, "lz4 block decodes to %d bytes, frame declares original_size %u", got, original_size);
        free_kstr(result);
        return NULL;
    }
    result->written = static_cast<size_t>(got);
    k_log(LOG_DEBUG, "lz4 unzip: %zu -> %zu (original=%u)", src->written, result->written, original_size);
    return result;
}
