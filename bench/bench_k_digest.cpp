/* The one-shot digest, HMAC and AEAD layer against the bare OpenSSL calls it wraps, on the same
   buffers: the difference is the layer's argument checks and, for AEAD, the context it builds and
   frees per call (which the reference does too: both are one-shot). */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "k_digest.h"

namespace {

// Benchmarks run in pairs: one calls the library and its partner makes the OpenSSL call on an
// equal buffer filled before the loop. Digest and HMAC results go to fixed arrays sized for the
// algorithm, while the AEAD pairs use vectors and a template flag that selects the cipher.
// Throughput is derived from the message size alone, so a pair can be compared directly by bytes
// per second.
void BM_DigestSha256(benchmark::State &state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    unsigned char out[32];
    for (auto _ : state) benchmark::DoNotOptimize(k_digest_sha256(data.data(), data.size(), out));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DigestSha256_EVP_Digest(benchmark::State &state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    unsigned char out[32];
    // The length pointer may be NULL because SHA-256 has a fixed output of 32 bytes, which is
    // exactly what out holds.
    for (auto _ : state) benchmark::DoNotOptimize(EVP_Digest(data.data(), data.size(), out, NULL, EVP_sha256(), NULL));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DigestBlake2b512(benchmark::State &state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    unsigned char out[64];
    for (auto _ : state) benchmark::DoNotOptimize(k_digest_blake2b512(data.data(), data.size(), out));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DigestBlake2b512_EVP_Digest(benchmark::State &state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'd');
    // BLAKE2b-512 writes 64 bytes, twice the SHA-256 size, so the buffer must not be shrunk to
    // match the other digests.
    unsigned char out[64];
    for (auto _ : state) benchmark::DoNotOptimize(EVP_Digest(data.data(), data.size(), out, NULL, EVP_blake2b512(), NULL));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_HmacSha256(benchmark::State &state) {
    // A 32-byte key is shorter than the 64-byte SHA-256 block, so HMAC pads it with zeros instead
    // of hashing it first. A key above 64 bytes would add that extra hash to the time.
    const std::string data(static_cast<size_t>(state.range(0)), 'h'), key(32, 'k');
    unsigned char out[32];
    for (auto _ : state) benchmark::DoNotOptimize(k_hmac_sha256(key.data(), key.size(), data.data(), data.size(), out));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_HmacSha256_HMAC(benchmark::State &state) {
    const std::string data(static_cast<size_t>(state.range(0)), 'h'), key(32, 'k');
    unsigned char out[32];
    unsigned int len = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                                      reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, &len));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

/* The reference: the same EVP steps written out directly. */
int bare_aead(const EVP_CIPHER *cipher, const unsigned char *key, const unsigned char *nonce, const unsigned char *in, int len,
              unsigned char *out, unsigned char *tag) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded, since the length decides how many nonce bytes are read. The update with a
    // NULL output feeds 16 bytes as associated data, which must come before the message. The tag
    // can be read only after the final step. The first failing step ends the chain and leaves ok
    // at 0.
    int n = 0, ok = EVP_EncryptInit_ex(ctx, cipher, NULL, NULL, NULL) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, NULL) == 1 &&
                    EVP_EncryptInit_ex(ctx, NULL, NULL, key, nonce) == 1 && EVP_EncryptUpdate(ctx, NULL, &n, in, 16) == 1 &&
                    EVP_EncryptUpdate(ctx, out, &n, in, len) == 1 && EVP_EncryptFinal_ex(ctx, out + n, &n) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1;
    // The context is released on the failure path too, since the chain above does not return
    // early.
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// The flag is a compile-time constant, so choosing between the ciphers costs nothing in the loop.
// The two functions must keep the same signature for the conditional expression to compile.
template <bool Gcm>
void BM_AeadEncrypt(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // One set of sizes serves both ciphers: each takes a 32-byte key, a 12-byte nonce and a
    // 16-byte tag. The first 16 bytes of the message double as associated data, so n must be at
    // least 16.
    std::vector<unsigned char> in(n, 'p'), out(n + 16), key(32, 1), nonce(12, 2), tag(16);
    for (auto _ : state)
        benchmark::DoNotOptimize((Gcm ? k_aead_aes256gcm_encrypt : k_aead_chacha20poly1305_encrypt)(
            key.data(), nonce.data(), 12, in.data(), 16, in.data(), n, out.data(), tag.data()));
    // Only the message counts here; the 16 bytes of associated data are processed as well but not
    // reported.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <bool Gcm>
void BM_AeadEncrypt_EVP(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> in(n, 'p'), out(n + 16), key(32, 1), nonce(12, 2), tag(16);
    for (auto _ : state)
        benchmark::DoNotOptimize(bare_aead(Gcm ? EVP_aes_256_gcm() : EVP_chacha20_poly1305(), key.data(), nonce.data(), in.data(),
                                           static_cast<int>(n), out.data(), tag.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// At 64 bytes the fixed cost per call dominates, while at 1 MiB it is spread over so much hashing
// that the two sides should nearly meet.
BENCHMARK(BM_DigestSha256)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_DigestSha256_EVP_Digest)->Arg(64)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_DigestBlake2b512)->Arg(64)->Arg(16 << 10);
BENCHMARK(BM_DigestBlake2b512_EVP_Digest)->Arg(64)->Arg(16 << 10);
BENCHMARK(BM_HmacSha256)->Arg(64)->Arg(16 << 10);
BENCHMARK(BM_HmacSha256_HMAC)->Arg(64)->Arg(16 << 10);
// The explicit names replace the template's true and false in the report, so a pair differs only
// by its _EVP suffix.
BENCHMARK_TEMPLATE(BM_AeadEncrypt, true)->Name("BM_AeadAes256Gcm")->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_AeadEncrypt_EVP, true)->Name("BM_AeadAes256Gcm_EVP")->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_AeadEncrypt, false)->Name("BM_AeadChacha20Poly1305")->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK_TEMPLATE(BM_AeadEncrypt_EVP, false)->Name("BM_AeadChacha20Poly1305_EVP")->Arg(16 << 10)->Arg(1 << 20);
