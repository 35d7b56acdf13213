/* A log that writes a message only when it differs from the last one written from the same place
   (source file, function and line, optionally refined by a caller's prefix). The last message of
   every place sits in one process-wide table, which can be emptied, dumped to a file or closed;
   until it is made, every message is written. No lock: one thread at a time. */
#pragma once

#include <cstdarg>
#include <cstddef>

#include "k_hash.h"
#include "k_log.h"

#define K_NODUP_DEFAULT_CELLS 1024 /* buckets of the table when init_nodup_log is given 0 */

/* Duplicate states of a message against the table (check_k_log_dup). */
#define K_NODUP_NEW 0      /* the place has no entry yet */
#define K_NODUP_SAME 1     /* the place last wrote this message */
#define K_NODUP_CHANGED 2  /* the place last wrote another message */
#define K_NODUP_NO_TABLE 3 /* init_nodup_log was not called */

/* Place key -> last message written (HASH_STRING). A place key is file, function and line run
   together ("%s%s%d"; the indexed key puts the prefix before the line), so two places whose texts
   run together the same way share one memory. */
extern HASH_TABLE *_k_nodup_table;

int init_nodup_log(size_t max);  /* max buckets (0: K_NODUP_DEFAULT_CELLS); FALSE when made already */
int empty_nodup_table(void);     /* forgets every place, keeps the table */
int close_nodup_log(void);       /* back to writing every message */
char *get_nodup_key(const char *file, const char *func, int line);  /* new text, freed by the caller */
char *get_nodup_indexed_key(const char *file, const char *func, const char *prefix, int line);
int check_k_log_dup(const char *message, const char *file, const char *func, int line);
int check_k_log_dup_indexed(const char *message, const char *file, const char *func, int line, const char *prefix);
/* Formats the message and writes it through _k_log (so with its level, place and the global
   filter) unless it is the last one written from this place; a filtered message is remembered
   all the same. */
void _k_nodup_log(int level, const char *file, const char *func, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void _k_nodup_log_indexed(int level, const char *prefix, const char *file, const char *func, int line,
                          const char *format, ...) __attribute__((format(printf, 6, 7)));
/* Writes every remembered message, one per line in table order (no keys), to path, replaced
   whole (k_file_replace, mode 0644). FALSE when anything fails; the old file at path is then
   unchanged. */
int dump_nodup_log(const char *path);

/* Log from the calling place, once per distinct message. */
#define k_nodup_log(__LEVEL__, ...) _k_nodup_log((__LEVEL__), __FILE__, __func__, __LINE__, __VA_ARGS__)
#define k_nodup_log_indexed(__LEVEL__, __PREFIX__, ...) \
    _k_nodup_log_indexed((__LEVEL__), (__PREFIX__), __FILE__, __func__, __LINE__, __VA_ARGS__)
