/* SHA-256 of the library's own, without OpenSSL: an incremental context, one-shot digests of a
   buffer and of a file, and the digest's hex text. Never allocates and never logs; only the file
   digest reports failure. Not for HMAC or key derivation (k_digest has those, over OpenSSL).
   Blocks are compressed with the processor's SHA extensions when it has them (x86 SHA-NI, asked
   once), otherwise by portable code; both give the same digests. */
#pragma once

#include <cstddef>
#include <cstdint>

#define K_SHA256_DIGEST_SIZE 32
#define K_SHA256_BLOCK_SIZE 64
#define K_SHA256_HEX_SIZE 65        /* 64 digits and a terminator */
#define K_SHA256_FILE_CHUNK 65536   /* bytes read from a file per update */

/* Owned by the caller (stack or heap): init, any number of updates, one final. */
struct K_SHA256_CTX {
    uint32_t state[8];                    /* working hash H0-H7 */
    uint64_t total;                       /* message bytes given so far */
    uint8_t buffer[K_SHA256_BLOCK_SIZE];  /* partial block not yet compressed */
    size_t buffered;                      /* bytes held in buffer, 0-63 between calls */
};

void k_sha256_transform(K_SHA256_CTX *ctx, const uint8_t block[K_SHA256_BLOCK_SIZE]); /* one block into state */
void k_sha256_init(K_SHA256_CTX *ctx);                                 /* NULL ignored */
void k_sha256_update(K_SHA256_CTX *ctx, const void *data, size_t len); /* NULL or len 0: nothing */
void k_sha256_final(K_SHA256_CTX *ctx, uint8_t out[K_SHA256_DIGEST_SIZE]); /* NULL either: nothing */
void k_sha256(const void *data, size_t len, uint8_t out[K_SHA256_DIGEST_SIZE]); /* NULL data: the empty message */
int k_sha256_file(const char *path, uint8_t out[K_SHA256_DIGEST_SIZE]); /* 0, or -1 with out untouched */
void k_sha256_hex(const uint8_t digest[K_SHA256_DIGEST_SIZE], char out[K_SHA256_HEX_SIZE]); /* lower case */

/* Which compression code runs. The switch is process-wide and meant for tests only, which run
   the same checks on both codes; it is safe to flip while other threads hash. */
int k_sha256_accelerated(void);      /* 1 when the processor's SHA extensions are used */
void k_sha256_force_portable(int on); /* non-zero: every later block goes through the portable code */
