/* Allocation-free scanners for HTTP client work: validating and splitting an http or https URL,
   reading the fields a client needs from a response head, resolving a redirect's Location against
   the URL that was asked for, and finding the first valid URL in free text. Inputs are byte
   ranges with explicit lengths (no terminator needed); results go into fixed records and buffers
   of the caller. Nothing is logged, allocated or global: any thread may call these. Scheme and
   header names compare without ASCII case. */
#pragma once

#include <cstddef>
#include <cstdint>

#define K_URL_SPLIT_MIN_LEN 8        /* "http://h" */
#define K_URL_SPLIT_MAX_LEN 1040     /* longest URL k_url_split takes */
#define K_URL_HOST_MAX 253           /* bytes of a host */
#define K_URL_TARGET_MAX 1024        /* bytes of a request target */
#define K_URL_PORT_DIGITS_MAX 5
#define K_HTTP_HEAD_SCAN_MAX 16384   /* the head's empty line must end within this many bytes */
#define K_HTTP_STATUS_LINE_MIN 12    /* "HTTP/1.1 200" */
#define K_HTTP_LOCATION_MAX 1024
#define K_HTTP_CONTENT_TYPE_MAX 127
#define K_HTTP_CONTENT_LENGTH_LIMIT 1125899906842624LL /* 2^50: a longer Content-Length counts as none */

/* Written by k_url_split (zeroed first). */
struct K_URL_PARTS {
    int tls;                            /* 1 for https, 0 for http */
    uint16_t port;                      /* explicit, else 443 or 80 */
    char host[K_URL_HOST_MAX + 1];      /* an IPv6 literal without its brackets */
    char target[K_URL_TARGET_MAX + 1];  /* path and query, always from '/'; no fragment */
};

/* Written by k_http_response_head_parse (zeroed first, content_length -1). */
struct K_HTTP_RESPONSE_HEAD {
    int status;                                     /* the three-digit code */
    int64_t content_length;                         /* -1 when absent or not plain decimal */
    int chunked;                                    /* 1 when Transfer-Encoding lists chunked */
    size_t header_length;                           /* bytes up to and with the empty line */
    char location[K_HTTP_LOCATION_MAX + 1];         /* "" when absent */
    char content_type[K_HTTP_CONTENT_TYPE_MAX + 1]; /* media type, lower-case; "" when absent */
};

int k_url_split(const char *url, size_t len, void *out);              /* K_URL_PARTS; 1 valid, 0 not */
int _url_split_into(const char *url, size_t len, K_URL_PARTS *out);   /* on a zeroed record */
int k_http_response_head_parse(const unsigned char *data, size_t len, void *out); /* K_HTTP_RESPONSE_HEAD;
                                                                                     1 or 0 */
int k_http_redirect_resolve(const char *request_url, size_t request_len, const char *location, size_t location_len,
                            char *out, size_t out_size);   /* 1 when out holds a valid absolute URL; an IPv6
                                                              host gets its brackets back */
int k_text_find_url(const unsigned char *text, size_t len, char *out, size_t out_size); /* first valid URL;
                                                                                           0 with out "" */
