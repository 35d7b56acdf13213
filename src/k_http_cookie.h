/* Server-side cookies: reading one cookie from a request's Cookie header without copying, and
   building one Set-Cookie header value from a record, refusing what RFC 6265 or the "__Host-"
   and "__Secure-" name prefixes forbid. The built value goes into a response's Set-Cookie header
   (k_http_response); this module does not add it. Not here: the client's cookie jar. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_log.h"
#include "k_str.h"

#define K_HTTP_SAMESITE_NONE_SET 0 /* no SameSite attribute */
#define K_HTTP_SAMESITE_LAX 1
#define K_HTTP_SAMESITE_STRICT 2
#define K_HTTP_SAMESITE_NONE 3     /* needs secure */

/* The caller's description of one cookie; the texts stay the caller's. */
struct K_HTTP_SET_COOKIE {
    const char *name;     /* required, a token */
    const char *value;    /* NULL for the empty value */
    const char *path;     /* NULL: no attribute */
    const char *domain;   /* NULL: no attribute */
    int64_t max_age;      /* -1 no attribute, 0 delete, above 0 lifetime in seconds */
    int32_t secure;
    int32_t http_only;
    int32_t same_site;    /* K_HTTP_SAMESITE_* */
};

/* Cookie header walks; names compared byte for byte. */
const char *k_http_cookie_get(const char *header, size_t len, const char *name,
                              size_t *value_len); /* first such cookie's value inside header, or NULL */
size_t k_http_cookie_count(const char *header, size_t len, const char *name);

/* Appends the Set-Cookie value to *out (made when NULL); 0 when refused (*out unchanged). */
int k_http_set_cookie_build(K_STR **out, const K_HTTP_SET_COOKIE *cookie);
