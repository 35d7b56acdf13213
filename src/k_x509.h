/* Throw-away TLS material for test servers and local TLS servers: RSA key pairs, a self-signed
   certificate authority and server certificates for one host name or address, all as PEM texts
   that the TLS server functions load as they are. Not a certificate toolkit: no requests, no
   revocation, no parsing of other certificates. */
#pragma once

#include "k_str.h"

#define K_X509_DEFAULT_BITS 2048     /* key size when the caller gives 0 or less */
#define K_X509_CA_DEFAULT_DAYS 3650  /* authority lifetime when the caller gives 0 or less */
#define K_X509_LEAF_DEFAULT_DAYS 825 /* leaf lifetime when the caller gives less than 1 */
#define K_X509_SERIAL_BITS 64        /* random bits of every serial (always a positive number) */

/* Every result is 0 on success and -1 on failure. Outputs are new K_STR texts owned by the
   caller; on failure no output is set (whatever the pointers held before is left alone). Private
   keys are unencrypted PKCS#8 PEM: keep them out of logs and files others can read. */
int k_x509_keypair_pem(int bits, K_STR **key_pem);                      /* RSA key; bits <= 0: 2048 */
int k_x509_generate_ca(const char *cn, int days, K_STR **ca_cert_pem,   /* self-signed authority, */
                       K_STR **ca_key_pem);                             /* CN = cn; days <= 0: 3650 */
int k_x509_mint_host_cert(const char *host, K_STR *ca_cert_pem,         /* server certificate for a */
                          K_STR *ca_key_pem, int days,                  /* DNS name or an IPv4/IPv6 */
                          K_STR **leaf_cert_pem, K_STR **leaf_key_pem); /* literal; days < 1: 825 */
