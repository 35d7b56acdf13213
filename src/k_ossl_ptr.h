/* std::unique_ptr owners of OpenSSL objects, each freed by OpenSSL's own free function for its
   type: the one set of such owners of the library's TLS, certificate, key and digest code. */
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

template <auto FREE_FN>
struct K_OSSL_FREE {
    template <class T>
    void operator()(T *p) const { FREE_FN(p); }
};
template <class T, auto FREE_FN>
using K_OSSL_PTR = std::unique_ptr<T, K_OSSL_FREE<FREE_FN>>;

using K_BIO_PTR = K_OSSL_PTR<BIO, BIO_free>;
using K_X509_PTR = K_OSSL_PTR<X509, X509_free>;
using K_EVP_PKEY_PTR = K_OSSL_PTR<EVP_PKEY, EVP_PKEY_free>;
