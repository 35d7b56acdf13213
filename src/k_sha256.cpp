/* SHA-256 (FIPS 180-4): see k_sha256.h. */
#include "k_sha256.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "k_hex.h"

namespace {

// Turns a byte stream into a SHA-256 digest. Input enters through k_sha256_update, which
// compresses whole blocks straight from the caller's memory and parks the remainder in the
// context; k_sha256_final pads that remainder and writes out the state. Both compressors read this
// one constant table and keep state in the same layout, so they can be swapped between blocks of a
// message. A context must be initialised before its first update and again after a final.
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

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined. The rounds use 2 to
// 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t *p) {
    uint32_t v;
    // Copying instead of casting lets p have any alignment.
    memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The bytes 61 62 63 80 load here as 0x80636261 and become 0x61626380.
    v = __builtin_bswap32(v);
#endif
    return v;
}

// Shifts make the output big-endian whatever the host's byte order.
inline void store_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

/* Compresses `blocks` consecutive 64-byte blocks into state. */
using BlocksFn = void (*)(uint32_t state[8], const uint8_t *data, size_t blocks);

/* One round on named working variables: the callers rotate the names instead of moving eight
   values per round. The schedule is a ring of 16 words, word i & 15 holding W[i]; from round 16
   on each round first replaces W[i - 16] with W[i]. Ch and Maj use the forms with one operation
   fewer. */
#define K_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                     \
    do {                                                                                              \
        h += (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + k_sha256_k[i] + w[(i) & 15]; \
        d += h;                                                                                       \
        h += (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));                    \
    } while (0)

// For i = 16 this reads W[1], W[14] and W[9] and adds to slot 0, which still holds W[0]. The slot
// must be updated before the round, which reads w[i & 15].
#define K_SHA256_SCHEDULED_ROUND(a, b, c, d, e, f, g, h, i)                                           \
    do {                                                                                              \
        const uint32_t x15 = w[((i) - 15) & 15], x2 = w[((i) - 2) & 15];                              \
        w[(i) & 15] += (rotr(x15, 7) ^ rotr(x15, 18) ^ (x15 >> 3)) + w[((i) - 7) & 15] +             \
                       (rotr(x2, 17) ^ rotr(x2, 19) ^ (x2 >> 10));                                    \
        K_SHA256_ROUND(a, b, c, d, e, f, g, h, i);                                                    \
    } while (0)

/* Eight rounds bring the names back to where they started. */
#define K_SHA256_EIGHT(ROUND, i)                                                                      \
    do {                                                                                              \
        ROUND(a, b, c, d, e, f, g, h, (i) + 0);                                                       \
        ROUND(h, a, b, c, d, e, f, g, (i) + 1);                                                       \
        ROUND(g, h, a, b, c, d, e, f, (i) + 2);                                                       \
        ROUND(f, g, h, a, b, c, d, e, (i) + 3);                                                       \
        ROUND(e, f, g, h, a, b, c, d, (i) + 4);                                                       \
        ROUND(d, e, f, g, h, a, b, c, (i) + 5);                                                       \
        ROUND(c, d, e, f, g, h, a, b, (i) + 6);                                                       \
        ROUND(b, c, d, e, f, g, h, a, (i) + 7);                                                       \
    } while (0)

void blocks_portable(uint32_t state[8], const uint8_t *data, size_t blocks) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (; blocks > 0; blocks--, data += K_SHA256_BLOCK_SIZE) {
        uint32_t w[16];
        for (int i = 0; i < 16; i++) w[i] = load_be32(data + 4 * i);
        K_SHA256_EIGHT(K_SHA256_ROUND, 0);
        K_SHA256_EIGHT(K_SHA256_ROUND, 8);
        /* Unrolled so that every ring index is a constant. */
#pragma GCC unroll 6
        for (int i = 16; i < 64; i += 8) K_SHA256_EIGHT(K_SHA256_SCHEDULED_ROUND, i);
        // The block's result is added to the state it started from, modulo 2^32, and the sum is
        // also the next block's starting value.
        a = state[0] += a;
        b = state[1] += b;
        c = state[2] += c;
        d = state[3] += d;
        e = state[4] += e;
        f = state[5] += f;
        g = state[6] += g;
        h = state[7] += h;
    }
}

#undef K_SHA256_EIGHT
#undef K_SHA256_SCHEDULED_ROUND
#undef K_SHA256_ROUND

#if defined(__x86_64__) || defined(__i386__)
// Tells detected_blocks that blocks_shani exists, so builds for other processors never name it.
#define K_SHA256_HAVE_SHANI_CODE 1

/* The SHA extensions keep the state as the two vectors ABEF and CDGH and take four schedule
   words per pair of round instructions; only this function is built for them, the caller checks
   the processor first. */
__attribute__((target("sha,sse4.1"))) void blocks_shani(uint32_t state[8], const uint8_t *data, size_t blocks) {
    // Reverses the bytes inside each 32-bit word, as the message is big-endian.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // From low lane to high, the two shuffles give b a d c and h g f e; the next two steps combine
    // them into f e b a (ABEF read from the top) and h g d c (CDGH).
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);
    for (; blocks > 0; blocks--, data += K_SHA256_BLOCK_SIZE) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4]; /* W[4g..4g+3] of the group g in w[g & 3] */
#pragma GCC unroll 16
        for (int grp = 0; grp < 16; grp++) {
            if (grp < 4) {
                w[grp] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * grp)), byte_swap);
            } else {
                // For grp = 4, older combines W[0..3] with the sigma terms of W[1..4], mid is
                // W[9..12], and the last step adds the terms that depend on W[14..17], giving
                // W[16..19].
                const __m128i older = _mm_sha256msg1_epu32(w[grp & 3], w[(grp + 1) & 3]);
                const __m128i mid = _mm_alignr_epi8(w[(grp + 3) & 3], w[(grp + 2) & 3], 4);
                w[grp & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(older, mid), w[(grp + 3) & 3]);
            }
            __m128i wk = _mm_add_epi32(w[grp & 3], _mm_loadu_si128(reinterpret_cast<const __m128i *>(k_sha256_k + 4 * grp)));
            // The instruction does two rounds and returns the new ABEF, while the old ABEF becomes
            // the new CDGH. That is why the two variables swap roles, and after the second call
            // each again holds what its name says.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            // Moves the upper two words down, because the round instruction reads only the low
            // two.
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    // Undoes the opening shuffles: the lanes become a b e f and g h c d, from which the two stores
    // take a b c d and e f g h.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Both features are required because blocks_shani is compiled to use both.
bool cpu_has_sha_extensions() {
#if defined(__clang__)
    /* clang 14 does not know "sha" in __builtin_cpu_supports: read the feature bits directly. */
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_SSE4_1)) return false;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA);
#else
    // Needed in case a hash is computed before the runtime's own constructors have run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
#endif
}
#endif

BlocksFn detected_blocks() {
#ifdef K_SHA256_HAVE_SHANI_CODE
    if (cpu_has_sha_extensions()) return blocks_shani;
#endif
    return blocks_portable;
}

/* The processor is asked once, on first use. */
BlocksFn fastest_blocks() {
    // A function-local static is initialised once even when several threads arrive together.
    static const BlocksFn fastest = detected_blocks();
    return fastest;
}

// Relaxed ordering is enough: the flag guards no other data, and either code yields the same
// state.
std::atomic<bool> g_force_portable{false};

inline BlocksFn compress_blocks() {
    return g_force_portable.load(std::memory_order_relaxed) ? blocks_portable : fastest_blocks();
}

}  // namespace

// Reports what detection chose; k_sha256_force_portable does not change the answer.
int k_sha256_accelerated(void) { return fastest_blocks() != blocks_portable ? 1 : 0; }

void k_sha256_force_portable(int on) { g_force_portable.store(on != 0, std::memory_order_relaxed); }

// Changes only the state: total and buffered are left to the caller, and neither pointer is
// checked.
void k_sha256_transform(K_SHA256_CTX *ctx, const uint8_t block[K_SHA256_BLOCK_SIZE]) {
    compress_blocks()(ctx->state, block, 1);
}

// The buffer is left unset, since only its first `buffered` bytes are ever read.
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
        // With 60 bytes held and 10 arriving, 4 complete the block and the other 6 end up at the
        // start of the buffer.
        const size_t take = std::min(len, K_SHA256_BLOCK_SIZE - ctx->buffered);
        memcpy(ctx->buffer + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        len -= take;
        // The input is used up and the block still partial. Going on would set buffered to the
        // remaining len, 0, and lose the held bytes.
        if (ctx->buffered < K_SHA256_BLOCK_SIZE) return;
        k_sha256_transform(ctx, ctx->buffer);
        ctx->buffered = 0;
    }
    const size_t blocks = len / K_SHA256_BLOCK_SIZE;
    if (blocks > 0) {
        compress_blocks()(ctx->state, p, blocks);
        p += blocks * K_SHA256_BLOCK_SIZE;
        len -= blocks * K_SHA256_BLOCK_SIZE;
    }
    // The buffer is empty by now and len is below 64, so the tail fits from offset 0.
    if (len > 0) memcpy(ctx->buffer, p, len);
    ctx->buffered = len;
}

void k_sha256_final(K_SHA256_CTX *ctx, uint8_t out[K_SHA256_DIGEST_SIZE]) {
    if (!ctx || !out) return;
    size_t used = ctx->buffered;
    // There is always room for this byte, as at most 63 are held between calls.
    ctx->buffer[used++] = 0x80;
    // The last 8 bytes of the final block hold the length. A 55-byte tail gives used = 56 and
    // still fits; a 56-byte tail gives 57 and needs an extra block.
    if (used > 56) {
        memset(ctx->buffer + used, 0, K_SHA256_BLOCK_SIZE - used);
        k_sha256_transform(ctx, ctx->buffer);
        used = 0;
    }
    memset(ctx->buffer + used, 0, 56 - used);
    // The length is stored in bits, big-endian: 3 bytes give 24, so the block ends in 0x18.
    const uint64_t bits = ctx->total * 8;
    for (int i = 0; i < 8; i++) ctx->buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
    k_sha256_transform(ctx, ctx->buffer);
    for (int i = 0; i < 8; i++) store_be32(out + 4 * i, ctx->state[i]);
    // State and total keep their old values, so this alone does not ready the context for another
    // message.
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
    // This takes 64 KB of the calling thread's stack.
    uint8_t chunk[K_SHA256_FILE_CHUNK];
    for (;;) {
        const size_t got = fread(chunk, 1, sizeof chunk, f);
        k_sha256_update(&ctx, chunk, got);
        // A short read means end of file or an error, told apart below. A file of exactly 65536
        // bytes takes a second read of 0 bytes, which update ignores.
        if (got < sizeof chunk) break;
    }
    // Must be asked before fclose, after which f is no longer valid.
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
