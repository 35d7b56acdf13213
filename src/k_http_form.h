/* HTTP form bodies: strict percent decoding of URL-encoded text. Every malformed escape, a zero
   byte (raw or decoded) and, unless the caller asks for raw bytes, a result that is not valid
   UTF-8 are refused as a whole. The decoder writes into a caller's buffer, so a caller that must
   not allocate (the router) and one that builds strings share the same rules. */
#pragma once

#include <cstddef>

#include "k_log.h"
#include "k_str.h"

/* Decoding flags. */
#define K_HTTP_DECODE_PLUS_SPACE 1 /* '+' decodes to a space; otherwise it stays '+' */
#define K_HTTP_DECODE_RAW 2        /* the result need not be valid UTF-8 */

/* Decodes len bytes of data into out (room for out_size bytes). The decoded text is never longer
   than the input; it is followed by a zero byte, so out_size must be at least its length + 1
   (len + 1 always suffices). 1 with the decoded length in *out_len, 0 for a malformed input or
   too small a buffer (out then holds no meaningful text). NULL data needs len 0. */
int k_http_percent_decode_to(const char *data, size_t len, int flags, char *out, size_t out_size,
                             size_t *out_len);

/* Decodes and appends the result to *out (a new string of the decoded length + 1 when *out is
   NULL; nothing is appended for an empty result). 1, or 0 for a NULL out, NULL data with a
   non-zero length or a malformed input (the string then unchanged), or when memory runs out
   (growing the string failed: kstrcat_ex has freed it and *out is NULL). */
int k_http_percent_decode(const char *data, size_t len, int flags, K_STR **out);

/* Internal: a new heap buffer of len + 1 bytes holding the decoded text (free()), its length in
   *out_len; NULL for a malformed input or no memory. */
char *_form_decode_dup(const char *data, size_t len, int flags, size_t *out_len);
