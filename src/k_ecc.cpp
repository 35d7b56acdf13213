/* X25519 and Ed25519 on raw keys: see k_ecc.h. */
#include "k_ecc.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "k_ossl_ptr.h"

namespace {

using PkeyCtxPtr = K_OSSL_PTR<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = K_OSSL_PTR<EVP_MD_CTX, EVP_MD_CTX_free>;

// Gives OpenSSL a valid address for an empty message. The byte is not part of any message, since
// NULL gets this far only with length 0.
const unsigned char k_empty_msg[1] = {0};
inline const unsigned char *msg_or_empty(const void *msg) {
    return msg ? static_cast<const unsigned char *>(msg) : k_empty_msg;
}

/* The failure path after the arguments were accepted: the message, the thread's OpenSSL errors
   dropped, and the secret outputs wiped so that a half-made key or secret is never used. */
int fail(unsigned char *wipe1, size_t len1, unsigned char *wipe2, size_t len2) {
    // Returns -1 in every case, so callers can return its result directly. Argument checks return
    // -1 without it, as no OpenSSL call has been made and no output written by then.
    ERR_clear_error();
    // OPENSSL_cleanse is not optimised away, as a plain memset of a buffer that is not read again
    // could be.
    if (wipe1) OPENSSL_cleanse(wipe1, len1);
    if (wipe2) OPENSSL_cleanse(wipe2, len2);
    return -1;
}

}  // namespace

// Serves both key types, since X25519 and Ed25519 have raw private and public keys of the same
// size. type is the EVP_PKEY id, and name only labels the log messages.
int k_ecc_keypair(int type, unsigned char *priv, unsigned char *pub, const char *name) {
    if (!priv || !pub) {
        k_log(LOG_ERR, "%s: NULL output", name);
        return -1;
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(type, NULL));
    if (!ctx) {
        k_log(LOG_ERR, "%s: EVP_PKEY_CTX_new_id failed", name);
        return fail(NULL, 0, NULL, 0);
    }
    // Must start as NULL: EVP_PKEY_keygen then allocates the key itself, and freeing it after a
    // failed init does nothing.
    EVP_PKEY *raw = NULL;
    if (EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
        EVP_PKEY_free(raw);
        k_log(LOG_ERR, "%s: keygen failed", name);
        return fail(NULL, 0, NULL, 0);
    }
    K_EVP_PKEY_PTR key(raw);
    // len is the buffer's capacity on the way in and the bytes written on the way out, so it is
    // set again before the public key is fetched.
    size_t len = K_ECC_KEY_SIZE;
    if (EVP_PKEY_get_raw_private_key(key.get(), priv, &len) != 1 || len != K_ECC_KEY_SIZE) {
        k_log(LOG_ERR, "%s: get_raw_private_key failed", name);
        return fail(priv, K_ECC_KEY_SIZE, pub, K_ECC_KEY_SIZE);
    }
    len = K_ECC_KEY_SIZE;
    if (EVP_PKEY_get_raw_public_key(key.get(), pub, &len) != 1 || len != K_ECC_KEY_SIZE) {
        k_log(LOG_ERR, "%s: get_raw_public_key failed", name);
        // The private key is already in the caller's buffer here, so both halves are wiped and no
        // unmatched half remains.
        return fail(priv, K_ECC_KEY_SIZE, pub, K_ECC_KEY_SIZE);
    }
    return 0;
}

int k_x25519_keypair(unsigned char *priv, unsigned char *pub) {
    return k_ecc_keypair(EVP_PKEY_X25519, priv, pub, "k_x25519_keypair");
}

// The private half is the 32-byte seed that k_ed25519_sign takes, not the 64-byte form some other
// libraries use.
int k_ed25519_keypair(unsigned char *priv, unsigned char *pub) {
    return k_ecc_keypair(EVP_PKEY_ED25519, priv, pub, "k_ed25519_keypair");
}

// Both sides reach the same secret, each from its own private key and the other's public key. It
// is the raw curve result, with no key derivation applied.
int k_x25519_derive(const unsigned char *priv, const unsigned char *peer_pub, unsigned char *secret) {
    if (!priv || !peer_pub || !secret) {
        k_log(LOG_ERR, "k_x25519_derive: NULL argument");
        return -1;
    }
    K_EVP_PKEY_PTR own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, NULL, priv, K_ECC_KEY_SIZE));
    K_EVP_PKEY_PTR peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, NULL, peer_pub, K_ECC_KEY_SIZE));
    if (!own || !peer) {
        k_log(LOG_ERR, "k_x25519_derive: key import failed");
        return fail(secret, K_ECC_KEY_SIZE, NULL, 0);
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), NULL));
    // The order is fixed: the context must be initialised for derivation before it accepts a peer.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
        k_log(LOG_ERR, "k_x25519_derive: derive init failed");
        return fail(secret, K_ECC_KEY_SIZE, NULL, 0);
    }
    size_t len = K_ECC_KEY_SIZE;
    // OpenSSL also fails here when the peer's key leads to an all-zero secret, as points of small
    // order do.
    if (EVP_PKEY_derive(ctx.get(), secret, &len) != 1 || len != K_ECC_KEY_SIZE) {
        k_log(LOG_ERR, "k_x25519_derive: derive failed");
        return fail(secret, K_ECC_KEY_SIZE, NULL, 0);
    }
    return 0;
}

// Ed25519 is deterministic: the same key and message give the same signature, and no random
// numbers are drawn.
int k_ed25519_sign(const unsigned char *priv, const void *msg, size_t msg_len, unsigned char *sig) {
    if (!priv || !sig || (!msg && msg_len > 0)) {
        k_log(LOG_ERR, "k_ed25519_sign: invalid arguments");
        return -1;
    }
    K_EVP_PKEY_PTR key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, NULL, priv, K_ECC_KEY_SIZE));
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!key || !md) {
        k_log(LOG_ERR, "k_ed25519_sign: setup failed");
        return fail(sig, K_ED25519_SIG_SIZE, NULL, 0);
    }
    // No digest is named because Ed25519 does its own hashing; OpenSSL refuses one given here.
    if (EVP_DigestSignInit(md.get(), NULL, NULL, NULL, key.get()) != 1) {
        k_log(LOG_ERR, "k_ed25519_sign: init failed");
        return fail(sig, K_ED25519_SIG_SIZE, NULL, 0);
    }
    size_t len = K_ED25519_SIG_SIZE;
    // The one-shot call is needed, since Ed25519 passes over the message twice and the update and
    // final calls do not support it.
    if (EVP_DigestSign(md.get(), sig, &len, msg_or_empty(msg), msg_len) != 1 || len != K_ED25519_SIG_SIZE) {
        k_log(LOG_ERR, "k_ed25519_sign: sign failed");
        return fail(sig, K_ED25519_SIG_SIZE, NULL, 0);
    }
    return 0;
}

// 0 means the signature is valid, so the result must not be read as a truth value. A mismatch and
// an operational failure both give -1, and only the latter is logged.
int k_ed25519_verify(const unsigned char *pub, const void *msg, size_t msg_len, const unsigned char *sig) {
    if (!pub || !sig || (!msg && msg_len > 0)) {
        k_log(LOG_ERR, "k_ed25519_verify: invalid arguments");
        return -1;
    }
    K_EVP_PKEY_PTR key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, NULL, pub, K_ECC_KEY_SIZE));
    MdCtxPtr md(EVP_MD_CTX_new());
    if (!key || !md) {
        k_log(LOG_ERR, "k_ed25519_verify: setup failed");
        return fail(NULL, 0, NULL, 0);
    }
    if (EVP_DigestVerifyInit(md.get(), NULL, NULL, NULL, key.get()) != 1) {
        k_log(LOG_ERR, "k_ed25519_verify: init failed");
        return fail(NULL, 0, NULL, 0);
    }
    // Anything but 1 is a refusal: OpenSSL returns 0 for a mismatch and may return a negative
    // value for other errors. fail then drops whatever was queued, so it does not surface in a
    // later, unrelated call.
    if (EVP_DigestVerify(md.get(), sig, K_ED25519_SIG_SIZE, msg_or_empty(msg), msg_len) != 1)
        return fail(NULL, 0, NULL, 0);
    return 0;
}
