/* Key agreement (X25519) and signatures (Ed25519) on raw 32-byte keys through OpenSSL 3's EVP
   key interface. Keys stay in the caller's buffers: each call imports what it needs and frees
   every OpenSSL object before it returns. Results are 0 or -1; every failure but a signature that
   does not verify is logged at LOG_ERR, and a failed call leaves the calling thread's OpenSSL
   error queue empty and its secret outputs zeroed. */
#pragma once

#include <cstddef>

#include "k_log.h"

#define K_ECC_KEY_SIZE 32       /* private and public keys, X25519 shared secrets */
#define K_ED25519_SIG_SIZE 64

int k_ecc_keypair(int type, unsigned char *priv, unsigned char *pub, const char *name); /* EVP_PKEY_X25519 or EVP_PKEY_ED25519 */
int k_x25519_keypair(unsigned char *priv, unsigned char *pub);
int k_ed25519_keypair(unsigned char *priv, unsigned char *pub);
int k_x25519_derive(const unsigned char *priv, const unsigned char *peer_pub, unsigned char *secret); /* a low-order peer key fails */
int k_ed25519_sign(const unsigned char *priv, const void *msg, size_t msg_len, unsigned char *sig); /* pure Ed25519 */
int k_ed25519_verify(const unsigned char *pub, const void *msg, size_t msg_len, const unsigned char *sig); /* 0 only when valid */
