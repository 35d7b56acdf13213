/* zlib payload compression: a K_STR becomes a 4-byte big-endian size prefix followed by one zlib
   stream (RFC 1950), and back. Network frame payloads and the client's map chunks travel in this
   form. Not a streaming or gzip interface: each call deflates or inflates one whole buffer. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_str.h"

/* Both payload forms (this one and k_lz4's) open with a size prefix of this many bytes. */
#define K_COMPRESS_PREFIX_SIZE 4
/* The largest size a prefix may declare: a decompressor allocates at most this plus the
   terminator, whatever its input claims. */
#define K_COMPRESS_MAX_ORIGINAL_SIZE 0x10000000u

/* The size prefix itself, written and read by both payload forms. */
void k_compress_prefix_write(K_STR *dst, uint32_t size); /* big-endian into the first 4 bytes; dst has room */
uint32_t k_compress_prefix_read(const K_STR *src);       /* the declared size; src holds at least the prefix */

/* Strings: the result is a new K_STR owned by the caller (free_kstr); the source is never changed.
   The prefix carries the source's `length` (its allocated size), not its `written`, so a round
   trip restores both fields; peers allocate the prefix's size before inflating. */
K_STR *zip_kstr(const K_STR *src);   /* default level; length reserved for the worst case; NULL on failure */
K_STR *unzip_kstr(const K_STR *src); /* length = the prefix, written = the bytes inflated (at most length); NULL on failure */

/* Buffers: one deflate (default level, zlib header and trailer) or one inflate of all of src into
   dst; the number of bytes written to dst, or 0 when refused, when dst is too small or when the
   stream is damaged or incomplete. Lengths above UINT_MAX are refused. */
size_t CompressData(const void *src, size_t src_len, void *dst, size_t dst_len);
size_t UncompressData(const void *src, size_t src_len, void *dst, size_t dst_len);

/* The length of a zlib stream that keeps n input bytes in stored blocks of K_ZLIB_STORED_BLOCK
   bytes: the 2-byte header, 5 header bytes per block, the bytes themselves and the 4-byte Adler-32
   trailer. An empty input still needs one (empty) block, so n = 0 gives 11. */
#define K_ZLIB_STORED_BLOCK 16384u
uint64_t zlib_stored_bound(uint64_t n);
