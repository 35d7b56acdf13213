/* K_STR, the library's byte string: a heap buffer, its usable size and the bytes in use, always
   followed by a zero byte. Text, whole files and network payloads travel in it. Growth is exact
   (no growth factor): size a string once when building large texts. */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "k_log.h"

struct LIST;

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
int kstr_to_file(const K_STR *str, const char *path);  /* replaces path whole (k_file_replace): a new
                                                          file is 0600, a file there keeps its mode;
                                                          on FALSE the old file is as it was */
char *kfgets(char *buffer, size_t size, FILE *stream); /* one line, at most size - 1 bytes */

/* Guarded text-to-integer conversions over text[start, end) (end exclusive), copied first and
   converted with the caller's base (0, or 2 to 36). int and long results are 32-bit, long long
   64-bit. TRUE stores the value at out; FALSE leaves out untouched and logs why. */
int str_to_int_ex(const char *text, size_t start, size_t end, int *out, int base); /* the number must end the
                                                                                      range or a line */
int str_to_int(const char *text, int *out, int base);
int str_to_int_nolog(const char *text, size_t start, size_t end, int *out, int base,
                     K_STR **infos); /* failure texts go to *infos (made when NULL), not the log */
int str_to_long_ex(const char *text, size_t start, size_t end, long *out, int base); /* trailing text allowed */
int str_to_long(const char *text, long *out, int base);
int str_to_long_long_ex(const char *text, size_t start, size_t end, long long *out, int base);
int str_to_long_long(const char *text, long long *out, int base);

/* Glob-style matching: '*', '?', classes "[a-c]" and "[^x]" (']' or '-' first is a member),
   backslash escapes. 1 match, 0 no match, -2 when the text ran out while pattern remained (also
   no match). An unclosed class matches nothing. */
#define K_WILDCARD_MATCH 1
#define K_WILDCARD_NOMATCH 0
#define K_WILDCARD_ABORT -2
int k_str_wildcard_match(const char *text, const char *pattern);
int k_str_wildcard_match_nocase(const char *text, const char *pattern); /* ASCII case folded */

/* Natural order: digit runs by value, letters without case, then the raw bytes; -1, 0 or 1.
   NULL sorts before everything else. */
int k_str_natural_compare_ex(const char *a, size_t a_len, const char *b, size_t b_len);
int k_str_natural_compare(const char *a, const char *b);

/* Directory scans into a LIST of the regular files whose full path matches pattern
   (case-blind). Entries are taken by lstat: a symbolic link is neither followed nor listed.
   mode 0 pushes malloc'd C strings, mode 1 K_STR paths (free_kstr_ptr), others nothing. FALSE
   only when dir itself cannot be opened. */
#define K_SCAN_DIR_CSTRING 0
#define K_SCAN_DIR_KSTR 1
int scan_dir_ex(const char *dir, const char *pattern, LIST *result, int recurse, int mode);
int scan_dir_to_list(const char *dir, const char *pattern, LIST *result, int recurse, int mode);
int scan_dir(const char *dir, LIST *result, int recurse); /* every regular file, as C strings */
