/* Base64 (RFC 4648 standard alphabet, "=" padding, no line breaks) on K_STR, and locale-free
   ASCII letter tests and case changes. Pure functions: only the arguments and constant tables
   are touched, so every call may run on any thread. Not a streaming codec, and the decoder is
   lenient: it stops at the first byte outside the alphabet and ignores the padding. */
#pragma once

#include <cstddef>

#include "k_log.h"
#include "k_str.h"

/* Letter helpers: only the low 8 bits of c count; bytes 0x80-0xFF are never letters. */
int k_ascii_isupper(int c); /* 1 for A-Z */
int k_ascii_islower(int c); /* 1 for a-z */
int k_ascii_isalpha(int c); /* 1 for A-Z and a-z */
int k_ascii_toupper(int c); /* a-z to A-Z, any other byte unchanged (low 8 bits) */
int k_ascii_tolower(int c); /* A-Z to a-z, any other byte unchanged (low 8 bits) */

/* A K_STR with data NULL counts as empty when its written is 0; with written above 0 it is
   refused like a NULL string. */
size_t k_base64_encode_len(const K_STR *string); /* 4 * ceil(written / 3) + 1 (text plus terminator); 0 on error */
K_STR *k_base64_encode(const K_STR *input);       /* new K_STR: text of 4 * ceil(written / 3) bytes,
                                                     length that + 2; NULL on error */
size_t k_base64_decode_len(const K_STR *string);  /* 3 * ceil(n / 4) for the leading run of n alphabet
                                                     characters (an upper bound, padding not counted);
                                                     0 on error */
K_STR *k_base64_decode(const K_STR *bufcoded);    /* new K_STR of the decoded bytes (written = their
                                                     count, then a zero byte); NULL on error. Reads
                                                     data up to index written at most: when that byte
                                                     is still in the alphabet the text has no end and
                                                     is refused */
