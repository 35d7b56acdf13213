#include "k_x509.h"

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "k_ossl_ptr.h"

namespace {

/* The lifetime and key of one certificate to build. */
struct CERT_PLAN {
    bool is_ca;
    const char *cn;
    int days;
};

EVP_PKEY *_k_x509_rsa_key(int bits) {
    K_OSSL_PTR<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_name(NULL, "RSA", NULL));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0)
        return NULL;
    EVP_PKEY *key = NULL;
    if (EVP_PKEY_generate(ctx.get(), &key) <= 0) return NULL;
    return key;
}

/* 64 random bits read as an unsigned number, so the DER integer is never negative; zero (one
   chance in 2^64) is drawn again because a serial must be positive. */
int _k_x509_random_serial(X509 *cert) {
    K_OSSL_PTR<BIGNUM, BN_free> bn(BN_new());
    if (!bn) return -1;
    do {
        if (!BN_rand(bn.get(), K_X509_SERIAL_BITS, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY)) return -1;
    } while (BN_is_zero(bn.get()));
    return BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) ? 0 : -1;
}

/* One extension from a fixed configuration text of this file (never from caller input). */
int _k_x509_add_ext(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, NULL, NULL, 0);
    K_OSSL_PTR<X509_EXTENSION, X509_EXTENSION_free> ext(X509V3_EXT_conf_nid(NULL, &ctx, nid, value));
    if (!ext) return -1;
    return X509_add_ext(cert, ext.get(), -1) ? 0 : -1;
}

/* The one subjectAltName entry of a leaf, built as a value: a host text with commas or colons
   stays one name and can never add entries of its own. */
int _k_x509_add_san(X509 *cert, const char *host) {
    K_OSSL_PTR<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
    GENERAL_NAME *name = GENERAL_NAME_new();
    if (!names || !name) {
        GENERAL_NAME_free(name);
        return -1;
    }
    if (!sk_GENERAL_NAME_push(names.get(), name)) {
        GENERAL_NAME_free(name);
        return -1;
    }
    unsigned char addr[16];
    int addr_len = 0;
    if (inet_pton(AF_INET, host, addr) == 1)
        addr_len = 4;
    else if (inet_pton(AF_INET6, host, addr) == 1)
        addr_len = 16;
    if (addr_len) {
        ASN1_OCTET_STRING *ip = ASN1_OCTET_STRING_new();
        if (!ip || !ASN1_OCTET_STRING_set(ip, addr, addr_len)) {
            ASN1_OCTET_STRING_free(ip);
            return -1;
        }
        GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
    } else {
        ASN1_IA5STRING *dns = ASN1_IA5STRING_new();
        if (!dns || !ASN1_STRING_set(dns, host, (int)strlen(host))) {
            ASN1_IA5STRING_free(dns);
            return -1;
        }
        GENERAL_NAME_set0_value(name, GEN_DNS, dns);
    }
    return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1 ? 0 : -1;
}

K_STR *_k_x509_bio_to_kstr(BIO *bio) {
    char *data = NULL;
    const long len = BIO_get_mem_data(bio, &data);
    if (len <= 0 || !data) return NULL;
    K_STR *out = NULL;
    if (!char_to_kstr_ex(data, (size_t)len, &out)) return NULL;
    return out;
}

K_STR *_k_x509_cert_to_pem(X509 *cert) {
    K_BIO_PTR bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert)) return NULL;
    return _k_x509_bio_to_kstr(bio.get());
}

/* Key texts pass through OpenSSL's secure heap, which is wiped when freed. */
K_STR *_k_x509_key_to_pem(EVP_PKEY *key) {
    K_BIO_PTR bio(BIO_new(BIO_s_secmem()));
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, NULL, NULL, 0, NULL, NULL)) return NULL;
    return _k_x509_bio_to_kstr(bio.get());
}

/* Everything of a certificate but its signature, as the table of the module says. issuer NULL
   makes it its own issuer. */
K_X509_PTR build_cert(const CERT_PLAN &plan, EVP_PKEY *key, X509 *issuer) {
    K_X509_PTR cert(X509_new());
    if (!cert || !X509_set_version(cert.get(), 2) || _k_x509_random_serial(cert.get()) != 0) return NULL;
    /* Both ends from one reading of the clock, the lifetime in whole days so that no second count
       can overflow. */
    time_t now = time(NULL);
    if (!X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &now) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert.get()), plan.days, 0, &now))
        return NULL;
    if (!X509_set_pubkey(cert.get(), key)) return NULL;
    X509_NAME *subject = X509_get_subject_name(cert.get());
    if (!X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(plan.cn),
                                    -1, -1, 0))
        return NULL;
    X509 *signer = issuer ? issuer : cert.get();
    if (!X509_set_issuer_name(cert.get(), X509_get_subject_name(signer))) return NULL;
    if (plan.is_ca) {
        if (_k_x509_add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") != 0 ||
            _k_x509_add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") != 0 ||
            _k_x509_add_ext(cert.get(), signer, NID_subject_key_identifier, "hash") != 0)
            return NULL;
    } else {
        if (_k_x509_add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") != 0 ||
            _k_x509_add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") != 0 ||
            _k_x509_add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth") != 0 ||
            _k_x509_add_san(cert.get(), plan.cn) != 0)
            return NULL;
    }
    return cert;
}

/* Certificate text first, then key text; either failing leaves both outputs untouched. */
int hand_out(X509 *cert, EVP_PKEY *key, K_STR **cert_pem, K_STR **key_pem) {
    K_STR *cert_text = _k_x509_cert_to_pem(cert);
    if (!cert_text) return -1;
    K_STR *key_text = _k_x509_key_to_pem(key);
    if (!key_text) {
        free_kstr(cert_text);
        return -1;
    }
    *cert_pem = cert_text;
    *key_pem = key_text;
    return 0;
}

/* A name that can stand in a certificate: printable ASCII without blanks. */
bool is_certificate_name(const char *name) {
    if (!name[0]) return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        if (*p < 0x21 || *p > 0x7e) return false;
    return true;
}

}  // namespace

int k_x509_keypair_pem(int bits, K_STR **key_pem) {
    __k_assert(key_pem, return -1);
    if (bits <= 0) bits = K_X509_DEFAULT_BITS;
    K_EVP_PKEY_PTR key(_k_x509_rsa_key(bits));
    if (!key) {
        k_log(LOG_ERR, "k_x509: RSA key generation failed (%d bits)", bits);
        ERR_clear_error();
        return -1;
    }
    K_STR *text = _k_x509_key_to_pem(key.get());
    if (!text) return -1;
    *key_pem = text;
    return 0;
}

int k_x509_generate_ca(const char *cn, int days, K_STR **ca_cert_pem, K_STR **ca_key_pem) {
    __k_assert(cn, return -1);
    __k_assert(ca_cert_pem, return -1);
    __k_assert(ca_key_pem, return -1);
    K_EVP_PKEY_PTR key(_k_x509_rsa_key(K_X509_DEFAULT_BITS));
    if (!key) {
        k_log(LOG_ERR, "k_x509: CA key generation failed");
        ERR_clear_error();
        return -1;
    }
    const CERT_PLAN plan = {true, cn, days > 0 ? days : K_X509_CA_DEFAULT_DAYS};
    K_X509_PTR cert = build_cert(plan, key.get(), NULL);
    if (!cert) {
        ERR_clear_error();
        return -1;
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        k_log(LOG_ERR, "k_x509: CA self-sign failed");
        ERR_clear_error();
        return -1;
    }
    return hand_out(cert.get(), key.get(), ca_cert_pem, ca_key_pem);
}

int k_x509_mint_host_cert(const char *host, K_STR *ca_cert_pem, K_STR *ca_key_pem, int days, K_STR **leaf_cert_pem,
                          K_STR **leaf_key_pem) {
    __k_assert(host, return -1);
    __k_assert(ca_cert_pem && ca_cert_pem->data, return -1);
    __k_assert(ca_key_pem && ca_key_pem->data, return -1);
    __k_assert(leaf_cert_pem, return -1);
    __k_assert(leaf_key_pem, return -1);
    if (!is_certificate_name(host)) {
        k_log(LOG_ERR, "k_x509: '%s' is not a host name or address a certificate can carry", host);
        return -1;
    }

    K_BIO_PTR cert_bio(BIO_new_mem_buf(ca_cert_pem->data, (int)ca_cert_pem->written));
    K_BIO_PTR key_bio(BIO_new_mem_buf(ca_key_pem->data, (int)ca_key_pem->written));
    K_X509_PTR ca(cert_bio ? PEM_read_bio_X509(cert_bio.get(), NULL, NULL, NULL) : NULL);
    /* An empty passphrase callback result: an encrypted authority key fails instead of prompting
       on the terminal. */
    K_EVP_PKEY_PTR ca_key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), NULL, [](char *, int, int, void *) { return 0; },
                                                     NULL)
                           : NULL);
    if (!ca || !ca_key) {
        k_log(LOG_ERR, "k_x509: could not parse CA certificate/key");
        ERR_clear_error();
        return -1;
    }
    /* A leaf signed by a key that is not the authority's would never verify. */
    if (X509_check_private_key(ca.get(), ca_key.get()) != 1) {
        k_log(LOG_ERR, "k_x509: CA certificate and CA key do not match");
        ERR_clear_error();
        return -1;
    }

    K_EVP_PKEY_PTR key(_k_x509_rsa_key(K_X509_DEFAULT_BITS));
    if (!key) {
        k_log(LOG_ERR, "k_x509: RSA key generation failed (%d bits)", K_X509_DEFAULT_BITS);
        ERR_clear_error();
        return -1;
    }
    const CERT_PLAN plan = {false, host, days >= 1 ? days : K_X509_LEAF_DEFAULT_DAYS};
    K_X509_PTR cert = build_cert(plan, key.get(), ca.get());
    if (!cert) {
        k_log(LOG_ERR, "k_x509: could not build a certificate for %s", host);
        ERR_clear_error();
        return -1;
    }
    if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) <= 0) {
        k_log(LOG_ERR, "k_x509: leaf signing failed");
        ERR_clear_error();
        return -1;
    }
    return hand_out(cert.get(), key.get(), leaf_cert_pem, leaf_key_pem);
}
