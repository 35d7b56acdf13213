/* One-shot digests, MACs, key derivation and AEAD over OpenSSL: see k_digest.h. */
#include "k_digest.h"

#include <climits>
#include <cstring>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "k_hex.h"
#include "k_ossl_ptr.h"

namespace {

/* OpenSSL takes a non-NULL pointer even for zero bytes: the empty message stands in for NULL. */
const unsigned char k_empty[1] = {0};
// Replaces only the pointer. The length must have passed buffer_ok first, since k_empty holds a
// single byte.
inline const unsigned char *bytes_or_empty(const void *p) {
    return p ? static_cast<const unsigned char *>(p) : k_empty;
}

/* A NULL buffer is only the empty message. */
inline bool buffer_ok(const void *p, size_t len) { return p || len == 0; }


// Names the step that failed, so that each caller can log it in its own words.
enum class KdfResult { Ok, FetchFailed, CtxFailed, DeriveFailed };

/* Fetches the KDF by name from the default library context, derives with the parameters and frees
   everything on every path. */
KdfResult kdf_derive(const char *kdf_name, const OSSL_PARAM *params, unsigned char *out, size_t out_len) {
    // Declared before ctx and so released after it. params only points to the caller's values,
    // which must live until the derivation is done.
    K_OSSL_PTR<EVP_KDF, EVP_KDF_free> kdf(EVP_KDF_fetch(NULL, kdf_name, NULL));
    if (!kdf) return KdfResult::FetchFailed;
    K_OSSL_PTR<EVP_KDF_CTX, EVP_KDF_CTX_free> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return KdfResult::CtxFailed;
    if (EVP_KDF_derive(ctx.get(), out, out_len, params) != 1) return KdfResult::DeriveFailed;
    return KdfResult::Ok;
}

// One call's inputs for either direction: in is the plaintext when encrypting and the ciphertext
// when decrypting, and out receives the other, with room for in_len bytes. The pointers are
// borrowed for the length of the call. The tag travels separately, as encryption writes it and
// decryption only reads it.
struct AeadArgs {
    const char *name;
    const EVP_CIPHER *cipher;
    // No length goes with it: both ciphers used here read 32 bytes.
    const unsigned char *key;
    const unsigned char *nonce;
    size_t nonce_len;
    const void *aad;
    size_t aad_len;
    const void *in;
    size_t in_len;
    unsigned char *out;
};

/* The three initialisation steps: cipher without key and nonce, nonce length, key and nonce. */
bool aead_init(EVP_CIPHER_CTX *ctx, const AeadArgs &a, int enc) {
    // The order matters. The nonce length can be set only once the cipher is known, and must be
    // set before the nonce is passed, because OpenSSL reads as many nonce bytes as the current
    // length says. The NULL cipher in the last call keeps the one already chosen. The cast relies
    // on the INT_MAX limit in aead_args_ok.
    return EVP_CipherInit_ex(ctx, a.cipher, NULL, NULL, NULL, enc) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(a.nonce_len), NULL) == 1 &&
           EVP_CipherInit_ex(ctx, NULL, NULL, a.key, a.nonce, enc) == 1;
}

bool aead_args_ok(const AeadArgs &a, const void *tag) {
    // The EVP calls take lengths as int, so a larger value would change in the casts. Empty data
    // and empty AAD may come with a NULL pointer, but out must be set even when in_len is 0. A
    // nonce length that the cipher does not accept passes here and fails in aead_init.
    return a.key && a.nonce && a.out && tag && a.nonce_len != 0 && buffer_ok(a.in, a.in_len) &&
           buffer_ok(a.aad, a.aad_len) && a.nonce_len <= INT_MAX && a.aad_len <= INT_MAX && a.in_len <= INT_MAX;
}

// Returns 0 with in_len bytes in out and K_AEAD_TAG_SIZE bytes in tag, or -1. After a late failure
// out may already hold ciphertext that has no tag to go with it.
int aead_encrypt(const AeadArgs &a, unsigned char *tag) {
    if (!aead_args_ok(a, tag)) {
        k_log(LOG_ERR, "%s: invalid arguments", a.name);
        return -1;
    }
    K_OSSL_PTR<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        k_log(LOG_ERR, "%s: EVP_CIPHER_CTX_new failed", a.name);
        return -1;
    }
    if (!aead_init(ctx.get(), a, 1)) {
        k_log(LOG_ERR, "%s: init failed", a.name);
        return -1;
    }
    int n = 0;
    // A NULL output tells OpenSSL that these bytes are AAD, covered by the tag but not encrypted.
    // They must go in before the first data byte.
    if (a.aad_len > 0 && EVP_EncryptUpdate(ctx.get(), NULL, &n, bytes_or_empty(a.aad), static_cast<int>(a.aad_len)) != 1) {
        k_log(LOG_ERR, "%s: AAD failed", a.name);
        return -1;
    }
    // With these ciphers the output is as long as the input, so n is not needed. With in_len 0
    // this step is skipped and the tag covers the AAD alone.
    if (a.in_len > 0 && EVP_EncryptUpdate(ctx.get(), a.out, &n, bytes_or_empty(a.in), static_cast<int>(a.in_len)) != 1) {
        k_log(LOG_ERR, "%s: encrypt failed", a.name);
        return -1;
    }
    // The final call has no bytes left to write with these ciphers; giving it scratch keeps the
    // end of out untouched in any case.
    unsigned char scratch[EVP_MAX_BLOCK_LENGTH];
    // The tag can be read only after the final call has succeeded, an order the && keeps.
    if (EVP_EncryptFinal_ex(ctx.get(), scratch, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, K_AEAD_TAG_SIZE, tag) != 1) {
        k_log(LOG_ERR, "%s: finalize failed", a.name);
        return -1;
    }
    return 0;
}

/* The plaintext is written before the tag is checked: every failure after the arguments were
   accepted wipes it, so that unauthenticated bytes never reach a caller who skips the result. */
int aead_decrypt(const AeadArgs &a, const unsigned char *tag) {
    if (!aead_args_ok(a, tag)) {
        k_log(LOG_ERR, "%s: invalid arguments", a.name);
        return -1;
    }
    // Wipes all in_len bytes however far decryption got. It is used only after the argument check,
    // since before that out may be NULL. If in and out are the same buffer, the ciphertext is lost
    // too.
    auto fail = [&a]() {
        if (a.in_len > 0) OPENSSL_cleanse(a.out, a.in_len);
        return -1;
    };
    K_OSSL_PTR<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        k_log(LOG_ERR, "%s: EVP_CIPHER_CTX_new failed", a.name);
        return fail();
    }
    if (!aead_init(ctx.get(), a, 0)) {
        k_log(LOG_ERR, "%s: init failed", a.name);
        return fail();
    }
    int n = 0;
    // The AAD must be byte for byte what was given at encryption, or the final tag check fails.
    if (a.aad_len > 0 && EVP_DecryptUpdate(ctx.get(), NULL, &n, bytes_or_empty(a.aad), static_cast<int>(a.aad_len)) != 1) {
        k_log(LOG_ERR, "%s: AAD failed", a.name);
        return fail();
    }
    if (a.in_len > 0 && EVP_DecryptUpdate(ctx.get(), a.out, &n, bytes_or_empty(a.in), static_cast<int>(a.in_len)) != 1) {
        k_log(LOG_ERR, "%s: decrypt failed", a.name);
        return fail();
    }
    // The control call takes a non-const pointer, so it gets a copy. No tag length is passed in:
    // the caller must supply all K_AEAD_TAG_SIZE bytes.
    unsigned char expected[K_AEAD_TAG_SIZE];
    memcpy(expected, tag, sizeof expected);
    // Has to come before the final call, which does the comparison.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, K_AEAD_TAG_SIZE, expected) != 1) {
        k_log(LOG_ERR, "%s: set tag failed", a.name);
        return fail();
    }
    unsigned char scratch[EVP_MAX_BLOCK_LENGTH];
    // A wrong key, nonce, AAD, ciphertext or tag ends here with -1 and no log line, so the caller
    // cannot tell which one it was.
    if (EVP_DecryptFinal_ex(ctx.get(), scratch, &n) != 1) return fail(); /* the tag did not verify */
    return 0;
}

}  // namespace

// name is used only in log messages. out must have room for the full digest of md: no size is
// passed in, and the length written is not reported back.
int k_digest_oneshot(const EVP_MD *md, const char *name, const void *data, size_t len, unsigned char *out) {
    if (!out || !buffer_ok(data, len)) {
        k_log(LOG_ERR, "k_digest_%s: invalid arguments", name);
        return -1;
    }
    if (EVP_Digest(bytes_or_empty(data), len, out, NULL, md, NULL) != 1) {
        k_log(LOG_ERR, "k_digest_%s: EVP_Digest failed", name);
        return -1;
    }
    return 0;
}

// The six wrappers write 16 bytes for MD5, 20 for SHA-1, 32 for SHA-256, 48 for SHA-384, and 64
// each for SHA-512 and BLAKE2b-512. NULL data with len 0 gives the digest of the empty message.
int k_digest_md5(const void *data, size_t len, unsigned char *out) { return k_digest_oneshot(EVP_md5(), "md5", data, len, out); }
int k_digest_sha1(const void *data, size_t len, unsigned char *out) { return k_digest_oneshot(EVP_sha1(), "sha1", data, len, out); }
int k_digest_sha256(const void *data, size_t len, unsigned char *out) { return k_digest_oneshot(EVP_sha256(), "sha256", data, len, out); }
int k_digest_sha384(const void *data, size_t len, unsigned char *out) { return k_digest_oneshot(EVP_sha384(), "sha384", data, len, out); }
int k_digest_sha512(const void *data, size_t len, unsigned char *out) { return k_digest_oneshot(EVP_sha512(), "sha512", data, len, out); }
int k_digest_blake2b512(const void *data, size_t len, unsigned char *out) {
    return k_digest_oneshot(EVP_blake2b512(), "blake2b512", data, len, out);
}

// NULL means that hashing failed or that k_hex_encode returned NULL; only the first is logged
// here.
K_STR *k_digest_sha256_hex(const void *data, size_t len) {
    unsigned char digest[K_DIGEST_SHA256_SIZE];
    if (k_digest_oneshot(EVP_sha256(), "sha256", data, len, digest) != 0) return NULL;
    return k_hex_encode(digest, sizeof digest);
}

// out_len is the MAC size expected from md, not a limit on what is written to out. It is compared
// with the length HMAC reports, so a wrapper must pair each hash with its own size constant or its
// calls fail, with out already written.
int k_hmac_oneshot(const EVP_MD *md, unsigned int out_len, const void *key, size_t key_len, const void *data,
                   size_t data_len, unsigned char *out, const char *name) {
    if (!out || !buffer_ok(key, key_len) || !buffer_ok(data, data_len)) {
        k_log(LOG_ERR, "k_hmac_%s: invalid arguments", name);
        return -1;
    }
    // HMAC takes the key length as int but the data length as size_t, so only the key needs this
    // limit.
    if (key_len > INT_MAX) {
        k_log(LOG_ERR, "k_hmac_%s: key length %zu too large", name, key_len);
        return -1;
    }
    unsigned int got = 0;
    if (!HMAC(md, bytes_or_empty(key), static_cast<int>(key_len), bytes_or_empty(data), data_len, out, &got) ||
        got != out_len) {
        k_log(LOG_ERR, "k_hmac_%s: HMAC failed (out_len %u)", name, got);
        return -1;
    }
    return 0;
}

int k_hmac_sha1(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out) {
    return k_hmac_oneshot(EVP_sha1(), K_DIGEST_SHA1_SIZE, key, key_len, data, data_len, out, "sha1");
}
int k_hmac_sha256(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out) {
    return k_hmac_oneshot(EVP_sha256(), K_DIGEST_SHA256_SIZE, key, key_len, data, data_len, out, "sha256");
}
int k_hmac_sha384(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out) {
    return k_hmac_oneshot(EVP_sha384(), K_DIGEST_SHA384_SIZE, key, key_len, data, data_len, out, "sha384");
}
int k_hmac_sha512(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out) {
    return k_hmac_oneshot(EVP_sha512(), K_DIGEST_SHA512_SIZE, key, key_len, data, data_len, out, "sha512");
}

// The time taken depends on len and not on the contents, whereas memcmp may stop at the first
// difference; this makes it the one to use for MACs and tags. A NULL on either side counts as
// unequal even with len 0, while two non-NULL pointers with len 0 are equal.
int k_ct_equal(const void *a, const void *b, size_t len) {
    if (!a || !b) return 0;
    if (len == 0) return 1;
    return CRYPTO_memcmp(a, b, len) == 0 ? 1 : 0;
}

// The work grows with iterations and with the number of hash-sized blocks in out_len: 48 bytes
// with SHA-256 need two 32-byte blocks, so twice the work of a 32-byte key.
int k_pbkdf2_oneshot(const EVP_MD *md, const void *pass, size_t pass_len, const void *salt, size_t salt_len,
                     int iterations, unsigned char *out, size_t out_len, const char *name) {
    if (!out || out_len == 0 || iterations == 0 || !buffer_ok(pass, pass_len) || !buffer_ok(salt, salt_len)) {
        k_log(LOG_ERR, "k_pbkdf2_%s: invalid arguments", name);
        return -1;
    }
    // OpenSSL takes these lengths as int. A negative iterations is refused here under the same
    // message, 0 having been refused above.
    if (pass_len > INT_MAX || salt_len > INT_MAX || out_len > INT_MAX || iterations < 0) {
        k_log(LOG_ERR, "k_pbkdf2_%s: argument too large", name);
        return -1;
    }
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(bytes_or_empty(pass)), static_cast<int>(pass_len),
                          bytes_or_empty(salt), static_cast<int>(salt_len), iterations, md,
                          static_cast<int>(out_len), out) != 1) {
        k_log(LOG_ERR, "k_pbkdf2_%s: PKCS5_PBKDF2_HMAC failed", name);
        return -1;
    }
    return 0;
}

int k_pbkdf2_sha1(const void *pass, size_t pass_len, const void *salt, size_t salt_len, int iterations,
                  unsigned char *out, size_t out_len) {
    return k_pbkdf2_oneshot(EVP_sha1(), pass, pass_len, salt, salt_len, iterations, out, out_len, "sha1");
}
int k_pbkdf2_sha256(const void *pass, size_t pass_len, const void *salt, size_t salt_len, int iterations,
                    unsigned char *out, size_t out_len) {
    return k_pbkdf2_oneshot(EVP_sha256(), pass, pass_len, salt, salt_len, iterations, out, out_len, "sha256");
}

// HKDF gives at most 255 hash blocks, so with SHA-256 an out_len above 255 * 32 = 8160 passes the
// argument check and fails in the derive step.
int k_kdf_hkdf_sha256(const void *ikm, size_t ikm_len, const void *salt, size_t salt_len, const void *info,
                      size_t info_len, unsigned char *out, size_t out_len) {
    if (!out || out_len == 0 || !buffer_ok(ikm, ikm_len) || !buffer_ok(salt, salt_len) || !buffer_ok(info, info_len)) {
        k_log(LOG_ERR, "k_kdf_hkdf_sha256: invalid arguments");
        return -1;
    }
    // A local array because the parameter takes a non-const pointer; the length 0 passed with it
    // makes OpenSSL measure the string. The parameters point to this array and to the caller's
    // buffers, so all must outlive kdf_derive.
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end marker, which lands at index 2 to 4 depending
    // on the optional two.
    OSSL_PARAM params[5];
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char *>(bytes_or_empty(ikm)), ikm_len);
    // An empty salt is left out, so a NULL salt and a zero-length one give the same output.
    if (salt_len > 0)
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<void *>(salt), salt_len);
    if (info_len > 0)
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<void *>(info), info_len);
    params[n] = OSSL_PARAM_construct_end();
    switch (kdf_derive("HKDF", params, out, out_len)) {
        case KdfResult::Ok: return 0;
        case KdfResult::FetchFailed: k_log(LOG_ERR, "k_kdf_hkdf_sha256: EVP_KDF_fetch(HKDF) failed"); return -1;
        case KdfResult::CtxFailed: return -1;
        case KdfResult::DeriveFailed: k_log(LOG_ERR, "k_kdf_hkdf_sha256: EVP_KDF_derive failed"); return -1;
    }
    return -1;
}

// n must be a power of two above 1. The main table takes 128 * n * r bytes: n 16384 with r 8 needs
// 16 MiB, and maxmem_bytes must be somewhat above that. These values are not checked here; OpenSSL
// refuses bad ones in the derive step.
int k_kdf_scrypt(const void *pass, size_t pass_len, const void *salt, size_t salt_len, uint64_t n, uint32_t r,
                 uint32_t p, uint64_t maxmem_bytes, unsigned char *out, size_t out_len) {
    if (!out || out_len == 0 || !buffer_ok(pass, pass_len) || !buffer_ok(salt, salt_len)) {
        k_log(LOG_ERR, "k_kdf_scrypt: invalid arguments");
        return -1;
    }
    // n, r, p and maxmem_bytes are this function's own copies, so their addresses hold until it
    // returns. Unlike in HKDF, the salt is passed even when empty, because OpenSSL's scrypt does
    // not run without one.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<unsigned char *>(bytes_or_empty(pass)), pass_len),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char *>(bytes_or_empty(salt)), salt_len),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem_bytes),
        OSSL_PARAM_construct_end(),
    };
    switch (kdf_derive("SCRYPT", params, out, out_len)) {
        case KdfResult::Ok: return 0;
        case KdfResult::FetchFailed: k_log(LOG_ERR, "k_kdf_scrypt: EVP_KDF_fetch(SCRYPT) failed"); return -1;
        case KdfResult::CtxFailed: return -1;
        case KdfResult::DeriveFailed: k_log(LOG_ERR, "k_kdf_scrypt: EVP_KDF_derive failed"); return -1;
    }
    return -1;
}

// The key is 32 bytes. A nonce must not be used twice with the same key, as GCM then loses both
// its secrecy and the protection of its tag; nothing here checks this, so the caller has to ensure
// it.
int k_aead_aes256gcm_encrypt(const unsigned char *key, const unsigned char *nonce, size_t nonce_len,
                             const void *aad, size_t aad_len, const void *plaintext, size_t plaintext_len,
                             unsigned char *ciphertext, unsigned char *tag) {
    // The braces fill AeadArgs by position, so the values must follow its field order; swapping
    // the AAD pair with the data pair would still compile.
    return aead_encrypt({"k_aead_aes256gcm_encrypt", EVP_aes_256_gcm(), key, nonce, nonce_len, aad, aad_len,
                         plaintext, plaintext_len, ciphertext}, tag);
}

// Needs the key, nonce, AAD and tag of the encryption. plaintext must have room for ciphertext_len
// bytes and is zeroed if the tag does not match.
int k_aead_aes256gcm_decrypt(const unsigned char *key, const unsigned char *nonce, size_t nonce_len,
                             const void *aad, size_t aad_len, const void *ciphertext, size_t ciphertext_len,
                             const unsigned char *tag, unsigned char *plaintext) {
    return aead_decrypt({"k_aead_aes256gcm_decrypt", EVP_aes_256_gcm(), key, nonce, nonce_len, aad, aad_len,
                         ciphertext, ciphertext_len, plaintext}, tag);
}

// Same contract as the AES-256-GCM pair, including the 32-byte key and the rule of one nonce per
// message under a key.
int k_aead_chacha20poly1305_encrypt(const unsigned char *key, const unsigned char *nonce, size_t nonce_len,
                                    const void *aad, size_t aad_len, const void *plaintext, size_t plaintext_len,
                                    unsigned char *ciphertext, unsigned char *tag) {
    return aead_encrypt({"k_aead_chacha20poly1305_encrypt", EVP_chacha20_poly1305(), key, nonce, nonce_len, aad,
                         aad_len, plaintext, plaintext_len, ciphertext}, tag);
}

int k_aead_chacha20poly1305_decrypt(const unsigned char *key, const unsigned char *nonce, size_t nonce_len,
                                    const void *aad, size_t aad_len, const void *ciphertext, size_t ciphertext_len,
                                    const unsigned char *tag, unsigned char *plaintext) {
    // Here the ciphertext is in and the plaintext is out, the reverse of the encrypt call. Only a
    // return of 0 means that plaintext may be used.
    return aead_decrypt({"k_aead_chacha20poly1305_decrypt", EVP_chacha20_poly1305(), key, nonce, nonce_len, aad,
                         aad_len, ciphertext, ciphertext_len, plaintext}, tag);
}
