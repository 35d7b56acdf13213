/* K_STR, the library's byte string: a heap buffer, its usable size and the bytes in use, always
   followed by a zero byte. Text, whole files and network payloads travel in it. Growth is exact
   (no growth factor): size a string once when building large texts. */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "k_log.h"

/* Owned by whoever holds the pointer; released with _free_kstr (or free_kstr_ptr as a list or
   message payload). Readers use `written` for the content: the LZ4 decompressor returns strings
   whose `written` equals `length`, with the terminator one byte beyond. */
struct K_STR {
    char *data;     /* NULL only when made with size 0 or resized to 0 */
    size_t length;  /* usable size of data */
    size_t written; /* bytes in use; data[written] is 0 */
};

/* Lines longer than this cannot be read by kfgets (the bound must fit an int). */
#define K_STR_KFGETS_MAX 2147483646
/* Largest file file_to_kstr reads: its size is held as a signed 32-bit count. */
#define K_STR_FILE_SIZE_MAX 2147483647LL

/* Creation and release */
K_STR *new_kstr(size_t size);                               /* size 0: data NULL; else size + 1 zeroed bytes */
int char_to_kstr_ex(const char *src, size_t len, K_STR **to); /* *to must be NULL; copies len bytes */
K_STR *char_to_kstr(const char *src);                        /* copy of a C string */
K_STR *char_to_kstr_nocopy(char *src);                       /* adopts the heap string src; on NULL it stays yours */
K_STR *kstrdup(const K_STR *str);                            /* same length and content */
int _free_kstr(K_STR **ptr);                                 /* frees and sets *ptr NULL */
int free_kstr_nolog(K_STR **ptr);                            /* the same, silent; NULL is TRUE */
void free_kstr_ptr(void *ptr);                               /* destructor for list and message payloads */
void free_kstr_ptr_nolog(void *ptr);
int empty_kstr(K_STR *str);                                  /* written 0, buffer zeroed */
int resize_kstr(K_STR *str, size_t size);                    /* buffer of exactly size bytes; written kept,
                                                                so size <= written is the caller's error */
#define free_kstr(__PTR__) _free_kstr(&(__PTR__))

/* Appending: both return *dest, or NULL on failure with the destination as it was. A NULL *dest
   is created (when resize is allowed). src may lie inside the destination. */
K_STR *kstrcat_ex(K_STR **dest, const void *src, size_t size, int resize);
K_STR *kstrcat_bytes_ex(K_STR **dest, const void *src, size_t size); /* size 0 refused */

/* Formatting: replace the content, or append to it; return *dest, or NULL with *dest as it was.
   Arguments may point into *dest's own buffer. */
K_STR *kstrprintf_ex(K_STR **dest, const char *format, ...) __attribute__((format(printf, 2, 3)));
K_STR *kstrprintf_cat_ex(K_STR **dest, const char *format, ...) __attribute__((format(printf, 2, 3)));
K_STR *kstrvprintf_ex(K_STR **dest, const char *format, va_list args);
K_STR *kstrvprintf_cat_ex(K_STR **dest, const char *format, va_list args);

/* Files and streams */
K_STR *file_to_kstr(const char *path);                 /* whole file, under 2 GiB; NULL on any failure.
                                                          A file that shrinks while read gives the bytes read */
int kstr_to_fd(const K_STR *str, FILE *out, int lock); /* lock is accepted and ignored */
int kstr_to_file(const K_STR *str, const char *path);  /* created 0600, truncated, rewritten in place;
                                                          FALSE also when the final flush fails */
char *kfgets(char *buffer, size_t size, FILE *stream); /* one line, at most size - 1 bytes */
