/* Hexadecimal text for bytes and back: lower-case digits out, either case in. Used for random
   tokens and digests. Not a general base-N codec. */
#pragma once

#include <cstddef>

#include "k_log.h"
#include "k_str.h"

/* Lengths at or above this are refused: twice them would not fit a size_t. */
#define K_HEX_MAX_LEN ((size_t)1 << 63)

K_STR *k_hex_encode(const unsigned char *data, size_t len);       /* new K_STR of 2 * len digits; NULL on error */
unsigned char *k_hex_decode(const char *hex, size_t *out_len);    /* new buffer (free()) plus a zero byte; white
                                                                     space anywhere is skipped; out_len may be NULL */
size_t k_hex_encode_to(char *out, size_t out_size, const unsigned char *data,
                       size_t len);                               /* digits written with a terminator, 2 * len;
                                                                     0 on error (and for len 0) */
int k_hex_decode_to(unsigned char *out, size_t out_size, const char *hex,
                    size_t n);                                    /* n bytes from the first 2 * n digits, no
                                                                     white space, no terminator; FALSE at the
                                                                     first non-digit, bytes before it written */
