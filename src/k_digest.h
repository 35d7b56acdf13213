/* One-shot cryptography over OpenSSL 3's libcrypto: message digests, HMAC, a constant-time
   comparison, PBKDF2, HKDF-SHA256, scrypt, and the AEAD ciphers AES-256-GCM and
   ChaCha20-Poly1305. Buffers are the caller's; results are 0 on success and -1 on failure, every
   failure logged at LOG_ERR and naming the operation, except a tag that does not verify. A NULL
   data pointer stands for the empty message when its length is 0. No state between calls. */
#pragma once

#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

#include "k_log.h"
#include "k_str.h"

#define K_DIGEST_MD5_SIZE 16
#define K_DIGEST_SHA1_SIZE 20
#define K_DIGEST_SHA256_SIZE 32
#define K_DIGEST_SHA384_SIZE 48
#define K_DIGEST_SHA512_SIZE 64
#define K_DIGEST_BLAKE2B512_SIZE 64
#define K_AEAD_KEY_SIZE 32
#define K_AEAD_TAG_SIZE 16

/* Digests: out holds the digest's size. */
int k_digest_oneshot(const EVP_MD *md, const char *name, const void *data, size_t len, unsigned char *out);
int k_digest_md5(const void *data, size_t len, unsigned char *out);
int k_digest_sha1(const void *data, size_t len, unsigned char *out);
int k_digest_sha256(const void *data, size_t len, unsigned char *out);
int k_digest_sha384(const void *data, size_t len, unsigned char *out);
int k_digest_sha512(const void *data, size_t len, unsigned char *out);
int k_digest_blake2b512(const void *data, size_t len, unsigned char *out);
K_STR *k_digest_sha256_hex(const void *data, size_t len); /* new K_STR of 64 lower-case digits, or NULL */

/* HMAC: out holds out_len bytes, the digest's size; keys above INT_MAX bytes are refused. */
int k_hmac_oneshot(const EVP_MD *md, unsigned int out_len, const void *key, size_t key_len, const void *data,
                   size_t data_len, unsigned char *out, const char *name);
int k_hmac_sha1(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out);
int k_hmac_sha256(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out);
int k_hmac_sha384(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out);
int k_hmac_sha512(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out);

/* 1 when both pointers are set and the buffers are equal over len bytes (constant time), else 0.
   Logs nothing. */
int k_ct_equal(const void *a, const void *b, size_t len);

/* PBKDF2 with HMAC of the digest; iterations above 0. */
int k_pbkdf2_oneshot(const EVP_MD *md, const void *pass, size_t pass_len, const void *salt, size_t salt_len,
                     int iterations, unsigned char *out, size_t out_len, const char *name);
int k_pbkdf2_sha1(const void *pass, size_t pass_len, const void *salt, size_t salt_len, int iterations,
                  unsigned char *out, size_t out_len);
int k_pbkdf2_sha256(const void *pass, size_t pass_len, const void *salt, size_t salt_len, int iterations,
                    unsigned char *out, size_t out_len);

/* HKDF-SHA256, extract then expand; an empty salt or info is not passed (OpenSSL's defaults). */
int k_kdf_hkdf_sha256(const void *ikm, size_t ikm_len, const void *salt, size_t salt_len, const void *info,
                      size_t info_len, unsigned char *out, size_t out_len);
/* scrypt; maxmem_bytes bounds the memory OpenSSL may use. */
int k_kdf_scrypt(const void *pass, size_t pass_len, const void *salt, size_t salt_len, uint64_t n, uint32_t r,
                 uint32_t p, uint64_t maxmem_bytes, unsigned char *out, size_t out_len);

/* AEAD, 32-byte keys, 16-byte tags, ciphertext as long as the plaintext. A decryption whose tag
   does not verify returns -1 without a message and leaves the plaintext output zeroed. */
int k_aead_aes256gcm_encrypt(const unsigned char *key, const unsigned char *nonce, size_t nonce_len,
                             const void *aad, size_t aad_len, const void *plaintext, size_t plaintext_len,
                             unsigned char *ciphertext, unsigned char *tag);
int k_aead_aes256gcm_decrypt(const unsigned char *key, const unsigned char *nonce, size_t nonce_len,
                             const void *aad, size_t aad_len, const void *ciphertext, size_t ciphertext_len,
                             const unsigned char *tag, unsigned char *plaintext);
int k_aead_chacha20poly1305_encrypt(const unsigned char *key, const unsigned char *nonce, size_t nonce_len,
                                    const void *aad, size_t aad_len, const void *plaintext, size_t plaintext_len,
                                    unsigned char *ciphertext, unsigned char *tag);
int k_aead_chacha20poly1305_decrypt(const unsigned char *key, const unsigned char *nonce, size_t nonce_len,
                                    const void *aad, size_t aad_len, const void *ciphertext, size_t ciphertext_len,
                                    const unsigned char *tag, unsigned char *plaintext);
