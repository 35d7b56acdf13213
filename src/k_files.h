/* File services: a directory scan into a LIST sorted by modification time, a whole-file read
   under a size cap, a byte comparison of two files, a copy that never overwrites and is checked
   before it takes its name, a durable replace-by-rename write, and a volume's free space. Both
   writers go through a unique temporary file in the destination's folder, commit it to disk,
   rename it and commit the folder, and leave no temporary file behind when they fail. */
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "k_list.h"
#include "k_log.h"

/* Block size of copying and comparing. */
#define K_FILE_BLOCK_SIZE 262144

/* One regular file found by k_scan_dir; owned by the result list, freed by k_free_file_info. */
struct K_FILE_INFO {
    char *name;           /* the full path as the scan built it */
    int64_t mtime;        /* last modification, seconds */
    int64_t secondary;    /* second sort key; 0 as the scan fills it */
};

int k_scan_dir(const char *dir, LIST *result, int recurse); /* adds every regular file (lstat: links are
                                                               skipped), ascending mtime, ties in found order */
void k_free_file_info(void *ptr);
int k_file_info_cmp(const void *a, const void *b);          /* by mtime then secondary; NULL first */
void k_file_info_set_time(K_FILE_INFO *info, const struct stat *st);
char *k_path_join(const char *dir, const char *name);       /* heap "dir/name" without a doubled separator */

int k_file_read_bounded(const char *path, size_t cap, char **out_buf, size_t *out_len); /* size <= cap;
                                                                    *out_buf zero-terminated, caller frees */
int k_file_same_content(const char *a, const char *b);      /* TRUE when both open and hold the same bytes */
int k_file_copy_verified(const char *from, const char *to, uint64_t *out_bytes); /* never replaces to */
int k_file_write_atomic(const char *path, const void *data, size_t len); /* replaces path durably */
int k_file_free_space(const char *path, uint64_t *out_bytes); /* bytes available to the caller */

/* The durable replace behind k_file_write_atomic and the configuration writer: a unique
   temporary file beside path (O_EXCL, links refused), every write and the close checked, fsync,
   rename over path, fsync of the folder. Silent; errno tells why it failed. */
enum K_FILE_REPLACE_RESULT { K_FILE_REPLACED = 0, K_FILE_REPLACE_NO_TEMP = 1, K_FILE_REPLACE_FAILED = 2 };
int k_file_replace(const char *path, const void *data, size_t len, mode_t mode); /* umask applies to mode */
