/* X25519 derivation and Ed25519 signing on raw keys against the same OpenSSL calls on keys that
   stay imported: the difference is what the library pays to import the raw keys on every call. */
#include <benchmark/benchmark.h>

#include <string>

#include <openssl/evp.h>

#include "k_ecc.h"

namespace {

// Keys are generated once per benchmark, before timing. The library versions pass raw 32-byte
// arrays on every call, while the OpenSSL versions import them into EVP_PKEY objects up front and
// build only a short-lived context per iteration. Verification needs a valid signature, so it is
// made with the library before the loop on both sides.
void BM_X25519Derive(benchmark::State &state) {
    unsigned char a[32], ap[32], b[32], bp[32], s[32];
    k_x25519_keypair(a, ap);
    k_x25519_keypair(b, bp);
    for (auto _ : state) benchmark::DoNotOptimize(k_x25519_derive(a, bp, s));
}

void BM_X25519Derive_OpenSSLKeysKept(benchmark::State &state) {
    unsigned char a[32], ap[32], b[32], bp[32], s[32];
    k_x25519_keypair(a, ap);
    k_x25519_keypair(b, bp);
    // One side contributes its private key and the other its public key, the same pairing as in
    // the library benchmark, so both compute a shared secret of the same kind.
    EVP_PKEY *own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, NULL, a, 32);
    EVP_PKEY *peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, NULL, bp, 32);
    for (auto _ : state) {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(own, NULL);
        // The length is both input and output: it gives the room in s and is overwritten with the
        // size written, so it is set again on each pass.
        size_t len = 32;
        EVP_PKEY_derive_init(ctx);
        // The peer can be set only after derive_init has put the context into derivation mode.
        EVP_PKEY_derive_set_peer(ctx, peer);
        benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, s, &len));
        EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(own);
    EVP_PKEY_free(peer);
}

void BM_Ed25519Sign(benchmark::State &state) {
    unsigned char priv[32], pub[32], sig[64];
    k_ed25519_keypair(priv, pub);
    const std::string msg(256, 'm');
    for (auto _ : state) benchmark::DoNotOptimize(k_ed25519_sign(priv, msg.data(), msg.size(), sig));
}

void BM_Ed25519Sign_OpenSSLKeyKept(benchmark::State &state) {
    unsigned char priv[32], pub[32], sig[64];
    k_ed25519_keypair(priv, pub);
    const std::string msg(256, 'm');
    EVP_PKEY *key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, NULL, priv, 32);
    for (auto _ : state) {
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        size_t len = 64;
        // The digest argument must be NULL for Ed25519, which does its own hashing. For the same
        // reason the message goes through the one-shot EVP_DigestSign and not through update
        // calls.
        EVP_DigestSignInit(md, NULL, NULL, NULL, key);
        benchmark::DoNotOptimize(EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char *>(msg.data()), msg.size()));
        EVP_MD_CTX_free(md);
    }
    EVP_PKEY_free(key);
}

void BM_Ed25519Verify(benchmark::State &state) {
    unsigned char priv[32], pub[32], sig[64];
    k_ed25519_keypair(priv, pub);
    const std::string msg(256, 'm');
    k_ed25519_sign(priv, msg.data(), msg.size(), sig);
    for (auto _ : state) benchmark::DoNotOptimize(k_ed25519_verify(pub, msg.data(), msg.size(), sig));
}

void BM_Ed25519Verify_OpenSSLKeyKept(benchmark::State &state) {
    unsigned char priv[32], pub[32], sig[64];
    k_ed25519_keypair(priv, pub);
    const std::string msg(256, 'm');
    k_ed25519_sign(priv, msg.data(), msg.size(), sig);
    // Checking a signature takes only the public key, so the private one is not imported here.
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, NULL, pub, 32);
    for (auto _ : state) {
        EVP_MD_CTX *md = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(md, NULL, NULL, NULL, key);
        // The result is 1 only for a valid signature, and the length passed must be the full 64
        // bytes.
        benchmark::DoNotOptimize(EVP_DigestVerify(md, sig, 64, reinterpret_cast<const unsigned char *>(msg.data()), msg.size()));
        EVP_MD_CTX_free(md);
    }
    EVP_PKEY_free(key);
}

}  // namespace

BENCHMARK(BM_X25519Derive);
BENCHMARK(BM_X25519Derive_OpenSSLKeysKept);
BENCHMARK(BM_Ed25519Sign);
BENCHMARK(BM_Ed25519Sign_OpenSSLKeyKept);
BENCHMARK(BM_Ed25519Verify);
BENCHMARK(BM_Ed25519Verify_OpenSSLKeyKept);
