#include "k_zlib.h"

#include <cstdint>
#include <cstdlib>

#define ZLIB_CONST
#include <zlib.h>

namespace {

/* The refusals both buffer functions share, in the order callers see them; TRUE when the
   lengths fit zlib's 32-bit counters. */
int buffer_lengths_ok(size_t src_len, size_t dst_len) {
    if (src_len == 0) {
        k_log(LOG_ERR, "nLenSrc == 0");
        return FALSE;
    }
    if (dst_len == 0) {
        k_log(LOG_ERR, "nLenDst == 0");
        return FALSE;
    }
    if (src_len > UINT32_MAX) {
        k_log(LOG_ERR, "nLenSrc is bigger than UINT_MAX");
        return FALSE;
    }
    if (dst_len > UINT32_MAX) {
        k_log(LOG_ERR, "nLenDst is bigger than UINT_MAX");
        return FALSE;
    }
    return TRUE;
}

/* With Z_FINISH and every byte of room given at once, anything but Z_STREAM_END means the output
   did not fit or the input ended early; Z_OK has no text of its own, so it reads as the buffer
   error it is. */
const char *run_error_text(int ret) { return zError(ret == Z_OK ? Z_BUF_ERROR : ret); }

/* The refusals zip_kstr and unzip_kstr share; logged under func, the one that was called. */
int source_has_data(const K_STR *src, const char *func) {
    if (src->length == 0) {
        _k_log(LOG_ERR, __FILE__, func, __LINE__, "length of src == 0");
        return FALSE;
    }
    if (src->written == 0) {
        _k_log(LOG_ERR, __FILE__, func, __LINE__, "written of src == 0");
        return FALSE;
    }
    return TRUE;
}

}  // namespace

void k_compress_prefix_write(K_STR *dst, uint32_t size) {
    unsigned char *out = reinterpret_cast<unsigned char *>(dst->data);
    out[0] = static_cast<unsigned char>(size >> 24);
    out[1] = static_cast<unsigned char>(size >> 16);
    out[2] = static_cast<unsigned char>(size >> 8);
    out[3] = static_cast<unsigned char>(size);
}

uint32_t k_compress_prefix_read(const K_STR *src) {
    const unsigned char *in = reinterpret_cast<const unsigned char *>(src->data);
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | uint32_t{in[3]};
}

size_t CompressData(const void *src, size_t src_len, void *dst, size_t dst_len) {
    __k_assert(src && dst, return 0);
    if (!buffer_lengths_ok(src_len, dst_len)) return 0;

    z_stream stream{};
    int ret = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    if (ret != Z_OK) {
        k_log(LOG_ERR, "%s on string of %zu bytes", zError(ret), src_len);
        return 0;
    }
    stream.next_in = static_cast<const Bytef *>(src);
    stream.avail_in = static_cast<uInt>(src_len);
    stream.next_out = static_cast<Bytef *>(dst);
    stream.avail_out = static_cast<uInt>(dst_len);
    ret = deflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    deflateEnd(&stream);
    if (ret != Z_STREAM_END) {
        k_log(LOG_ERR, "%s on string of %zu bytes", run_error_text(ret), src_len);
        return 0;
    }
    return produced;
}

size_t UncompressData(const void *src, size_t src_len, void *dst, size_t dst_len) {
    __k_assert(src && dst, return 0);
    if (!buffer_lengths_ok(src_len, dst_len)) return 0;

    z_stream stream{};
    stream.next_in = static_cast<const Bytef *>(src);
    stream.avail_in = static_cast<uInt>(src_len);
    int ret = inflateInit(&stream);
    if (ret != Z_OK) {
        k_log(LOG_ERR, "%s on string of %zu bytes", zError(ret), src_len);
        return 0;
    }
    stream.next_out = static_cast<Bytef *>(dst);
    stream.avail_out = static_cast<uInt>(dst_len);
    ret = inflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    inflateEnd(&stream);
    if (ret != Z_STREAM_END) {
        k_log(LOG_ERR, "%s on string of %zu bytes", run_error_text(ret), src_len);
        return 0;
    }
    return produced;
}

K_STR *zip_kstr(const K_STR *src) {
    __k_assert(src && src->data, return NULL);
    if (!source_has_data(src, __func__)) return NULL;
    if (src->length > UINT32_MAX) {
        k_log(LOG_ERR, "length of src > UINT_MAX");
        return NULL;
    }
    if (src->written > UINT32_MAX) {
        k_log(LOG_ERR, "written of src > UINT_MAX");
        return NULL;
    }

    /* Sized from `length`, not `written`: deflate's stored-block worst case (5 bytes per 16 KiB
       block) for the largest content the string can hold, plus the zlib header and trailer (6)
       and the prefix (4). */
    const size_t bound = src->length + ((src->length + 16383) >> 14) * 5;
    K_STR *result = new_kstr(bound + 10);
    __k_assert(result, return NULL);

    k_compress_prefix_write(result, static_cast<uint32_t>(src->length));
    const size_t n = CompressData(src->data, src->written, result->data + K_COMPRESS_PREFIX_SIZE, bound + 6);
    if (n == 0) {
        free_kstr(result);
        k_log(LOG_ERR, "unable to zip string of %zu bytes (in a buffer of %zu)", src->written, src->length);
        return NULL;
    }
    result->written = n + K_COMPRESS_PREFIX_SIZE;
    k_log(LOG_DEBUG, "zip :%zu original: %zu", result->written, src->length);
    return result;
}

K_STR *unzip_kstr(const K_STR *src) {
    __k_assert(src && src->data, return NULL);
    if (!source_has_data(src, __func__)) return NULL;
    if (src->written < K_COMPRESS_PREFIX_SIZE) {
        k_log(LOG_ERR, "compressed data too short");
        return NULL;
    }

    const uint32_t original_size = k_compress_prefix_read(src);
    if (original_size == 0) {
        k_log(LOG_ERR, "original_size == 0");
        return NULL;
    }
    if (original_size > K_COMPRESS_MAX_ORIGINAL_SIZE) {
        k_log(LOG_ERR, "decompressed size too large: %u", original_size);
        return NULL;
    }

    K_STR *result = new_kstr(original_size);
    __k_assert(result, return NULL);
    /* A stream that needs more than the declared size cannot finish in this room and fails;
       new_kstr's extra byte past original_size stays the terminator. A prefix of 4 bytes alone
       gives UncompressData no input, which it refuses. */
    result->written = UncompressData(src->data + K_COMPRESS_PREFIX_SIZE, src->written - K_COMPRESS_PREFIX_SIZE,
                                     result->data, original_size);
    if (result->written == 0) {
        k_log(LOG_ERR, "unable to unzip string of %zu compressed bytes into the %u bytes it declares",
              src->written - K_COMPRESS_PREFIX_SIZE, original_size);
        free_kstr(result);
        return NULL;
    }
    k_log(LOG_DEBUG, "Size: zip: %zu => unzip :%zu original:%u", src->written, result->written, original_size);
    return result;
}

uint64_t zlib_stored_bound(uint64_t n) {
    uint64_t blocks = n / K_ZLIB_STORED_BLOCK + (n % K_ZLIB_STORED_BLOCK != 0);
    if (blocks == 0) blocks = 1;
    return n + 5 * blocks + 6;
}
