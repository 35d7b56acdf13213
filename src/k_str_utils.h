/* Text utilities beside K_STR: trims, case, a case-insensitive search, cursor scanning, split and
   join, replacement and masking, a plain growable buffer, {{key}} templates, URL percent-encoding
   and a strict UTF-8 test. They work on zero-terminated texts the caller owns; nothing here
   keeps state or locks. Number parsing and wildcard matching live elsewhere in k_str. */
#pragma once

#include <cstddef>

#include "k_log.h"
#include "k_str.h"

struct HASH_TABLE;

/* Longest key between "{{" and "}}" that k_str_expand_template looks up; longer ones stay text. */
#define K_STR_TEMPLATE_KEY_MAX 255
/* Longest text k_str_url_encode takes: three times it plus one must fit a size_t. */
#define K_STR_URL_ENCODE_MAX ((size_t)6148914691236517204ULL)
/* Slack write_and_fit adds to each regrowth of a plain buffer. */
#define K_STR_WRITE_AND_FIT_EXTRA 8

/* Trimming and case. A space is isspace() in the C locale. */
char *trim_nocopy(char *s);                           /* cuts trailing spaces in place; returns the first non-space */
char *trim(const char *s);                            /* new trimmed copy (free()); NULL on NULL or no memory */
int strup(const char *src, char *dest);               /* upper-case copy with terminator; dest may be src */
int strlo(const char *src, char *dest);               /* lower-case copy with terminator; dest may be src */

/* The C library has a strcasestr that matches an empty needle in an empty haystack; ours does not,
   and lives in the library's namespace so that neither replaces the other. */
namespace k {
char *strcasestr(const char *haystack, const char *needle); /* first case-blind match; "" needle: the start
                                                               of a non-empty haystack; NULL otherwise */
}  // namespace k

/* Cursor scanning: *cursor is an index into text, moved by step (positive or negative, never 0:
   a step of 0 is refused with FALSE). With ' ' as the character, any space matches. */
int skipw(const char *text, char c, size_t *cursor, int step); /* while text[*cursor] is c; TRUE when stopped
                                                                  on another character */
int skipu(const char *text, char c, size_t *cursor, int step); /* while text[*cursor] is not c; FALSE when
                                                                  it walked past the end */
int strcpy_u(const char *src, char *dest, size_t dest_size, char delimiter,
             size_t *cursor); /* copy from *cursor up to delimiter; TRUE when it was found and fitted */
/* A fixed field filled from a text: at most size - 1 bytes of src and a zero byte (a NULL src
   copies ""); src may lie inside dest. Nothing for a NULL dest or a size of 0. The bytes copied. */
size_t k_str_copy(char *dest, size_t size, const char *src);

/* Splitting and joining. A split result is an array of malloc'd texts closed by NULL; the caller
   owns it and releases it with free_split_result. */
char **split(const char *text, const char *delimiter, int keep_empty); /* keep_empty exactly 1 keeps empty
                                                                          tokens; "" delimiter: NULL */
int split_count(char **result);                      /* entries before the NULL; -1 for NULL or empty */
int free_split_result(char ***result);               /* frees all, *result = NULL; FALSE when already NULL */
char *join(char **result, const char *delimiter);    /* new text (free()); NULL delimiter: none; NULL result: NULL */

/* Replacing and masking */
char *str_replace(const char *text, const char *pattern,
                  const char *replacement);          /* new text (free()); NULL/"" pattern or NULL
                                                        replacement: a plain copy; NULL text: NULL */
int str_sanitize_ex(char *text, size_t len, const char *mask, size_t mask_len,
                    char replacement);               /* bytes of text[0..len) found in mask become replacement */
int str_sanitize(char *text, const char *mask, char replacement); /* over the whole of text and mask */

/* A plain growable buffer held in three caller variables (buffer, NULL at first; size; written),
   with written < size and a zero byte at written. Each regrowth allocates the exact need plus
   extra, and happens as soon as the need reaches the size. */
int write_and_fit_ex(char **buffer, size_t *size, size_t *written, const char *src, size_t src_len,
                     size_t extra);                  /* appends src_len bytes; FALSE leaves all as it was */
int write_and_fit(char **buffer, size_t *size, size_t *written, const char *src); /* a text, extra 8 */

/* Templates, URLs, UTF-8 */
K_STR *k_str_expand_template(const char *text, HASH_TABLE *table); /* {{key}} -> the table's string; an
                                                                       unknown key (or no table) stays */
K_STR *k_str_url_encode(const char *text);           /* every byte but A-Z a-z 0-9 - . _ ~ as %XX */
K_STR *k_str_url_encode_ex(const void *bytes, size_t len); /* the same over len bytes (zero bytes too) */
int k_str_url_is_unreserved(int c);                  /* TRUE for the bytes the encoders keep (low 8 bits) */
int k_str_is_valid_utf8(const void *bytes, size_t len); /* TRUE for well-formed UTF-8 (no overlongs,
                                                           surrogates or values above U+10FFFF) */
