/* SHA-256 (FIPS 180-4): see k_sha256.h. */
#include "k_sha256.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "k_hex.h"

namespace {

const uint32_t k_sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

const uint32_t k_sha256_h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

void k_sha256_transform(K_SHA256_CTX *ctx, const uint8_t block[K_SHA256_BLOCK_SIZE]) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
    for (int i = 16; i < 64; i++) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int i = 0; i < 64; i++) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_sha256_k[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

void k_sha256_init(K_SHA256_CTX *ctx) {
    if (!ctx) return;
    memcpy(ctx->state, k_sha256_h0, sizeof ctx->state);
    ctx->total = 0;
    ctx->buffered = 0;
}

void k_sha256_update(K_SHA256_CTX *ctx, const void *data, size_t len) {
    if (!ctx || !data || len == 0) return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    ctx->total += len;
    if (ctx->buffered > 0) {
        const size_t take = std::min(len, K_SHA256_BLOCK_SIZE - ctx->buffered);
        memcpy(ctx->buffer + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        len -= take;
        if (ctx->buffered < K_SHA256_BLOCK_SIZE) return;
        k_sha256_transform(ctx, ctx->buffer);
        ctx->buffered = 0;
    }
    for (; len >= K_SHA256_BLOCK_SIZE; p += K_SHA256_BLOCK_SIZE, len -= K_SHA256_BLOCK_SIZE) k_sha256_transform(ctx, p);
    if (len > 0) memcpy(ctx->buffer, p, len);
    ctx->buffered = len;
}

void k_sha256_final(K_SHA256_CTX *ctx, uint8_t out[K_SHA256_DIGEST_SIZE]) {
    if (!ctx || !out) return;
    size_t used = ctx->buffered;
    ctx->buffer[used++] = 0x80;
    if (used > 56) {
        memset(ctx->buffer + used, 0, K_SHA256_BLOCK_SIZE - used);
        k_sha256_transform(ctx, ctx->buffer);
        used = 0;
    }
    memset(ctx->buffer + used, 0, 56 - used);
    const uint64_t bits = ctx->total * 8;
    for (int i = 0; i < 8; i++) ctx->buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
    k_sha256_transform(ctx, ctx->buffer);
    for (int i = 0; i < 8; i++) store_be32(out + 4 * i, ctx->state[i]);
    ctx->buffered = 0;
}

void k_sha256(const void *data, size_t len, uint8_t out[K_SHA256_DIGEST_SIZE]) {
    if (!out) return;
    K_SHA256_CTX ctx;
    k_sha256_init(&ctx);
    k_sha256_update(&ctx, data, len);
    k_sha256_final(&ctx, out);
}

int k_sha256_file(const char *path, uint8_t out[K_SHA256_DIGEST_SIZE]) {
    if (!path || !out) return -1;
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    K_SHA256_CTX ctx;
    k_sha256_init(&ctx);
    uint8_t chunk[K_SHA256_FILE_CHUNK];
    for (;;) {
        const size_t got = fread(chunk, 1, sizeof chunk, f);
        k_sha256_update(&ctx, chunk, got);
        if (got < sizeof chunk) break;
    }
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) return -1;
    k_sha256_final(&ctx, out);
    return 0;
}

void k_sha256_hex(const uint8_t digest[K_SHA256_DIGEST_SIZE], char out[K_SHA256_HEX_SIZE]) {
    if (!digest || !out) return;
    k_hex_encode_to(out, K_SHA256_HEX_SIZE, digest, K_SHA256_DIGEST_SIZE);
}
