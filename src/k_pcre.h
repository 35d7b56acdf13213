/* K_PCRE, the library's thin wrapper over PCRE2 (8-bit code units): a compiled pattern with its
   source text, and the substrings captured by the last capturing match. Matching and replacing
   use per-call match data and may run on many threads at once; capturing takes the record's
   write lock. Not a pattern language of its own: the flags are PCRE2's compile options. */
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>
#include <pthread.h>

#include <cstddef>

#include "k_log.h"
#include "k_str.h"

/* Room for the text of a PCRE2 error code. */
#define K_PCRE_ERROR_TEXT_SIZE 256
/* Slack kpcre_replace gives its first output buffer beyond the subject's length. */
#define K_PCRE_REPLACE_EXTRA 64

/* Made by kpcre_new, freed by kpcre_delete. match_list and captured are guarded by rwlock and
   replaced by each successful kpcre_match_capture. */
struct K_PCRE {
    char *regexp_str;             /* own copy of the pattern */
    pcre2_code *regexp;           /* JIT-compiled for complete matches when PCRE2 can */
    pcre2_match_data *match_data; /* used by kpcre_match_capture only */
    char **match_list;            /* 0: whole match, i: group i ("" when unset); NULL when none */
    int captured;                 /* entries of match_list; 0 when none */
    pthread_rwlock_t rwlock;
};

K_PCRE *kpcre_new(const char *pattern, unsigned int flags); /* NULL on a syntax error (logged with its offset) */
int kpcre_delete(K_PCRE **pcre);                            /* frees all, *pcre = NULL */
int kpcre_match(const char *subject, K_PCRE *pcre);         /* TRUE when it matches somewhere; no lock */
int kpcre_match_capture(const char *subject, K_PCRE *pcre); /* TRUE with match_list replaced; a
                                                               no-match keeps the previous list */
int kpcre_clean_match(K_PCRE *pcre);                        /* drops match_list */
K_STR *kpcre_replace(K_PCRE *pcre, const void *subject, size_t subject_len,
                     const char *replacement);              /* every match replaced; new K_STR or NULL */
int kpcre_log_error(int level, const char *file, const char *function, int line, int rc); /* TRUE for rc > 0 */
