/* File services: a directory scan into a LIST sorted by modification time, a whole-file read
   under a size cap, a byte comparison of two files, a copy that never overwrites and is checked
   before it takes its name, the one save of every file (a replace by rename) and the sweep of
   what a killed save left, a rename that never replaces, and a volume's free space. Both writers
   go through a unique temporary file in the destination's folder, commit it to disk, rename it
   and commit the folder, and leave no temporary file behind when they fail. */
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

/* Saving a file: every save of the library and the programs goes through k_file_replace_with.
   The bytes go to a new file "<path>.tmp-<pid>-<unique>" in path's folder, made with
   O_CREAT|O_EXCL|O_NOFOLLOW, so that no file or link planted at any name is ever opened or written
   through; every write and the close are checked and the file is synced, then renamed over path
   (a link standing at path is itself replaced, never followed) and the folder is synced
   (k_file_commit_temp). A new file that has a second link (someone linked it elsewhere) is never
   written to nor renamed, and one given it just before the rename loses path again. A
   device, pipe or socket at path is left in place: ENOTSUP. A failure at any step removes the new
   file and leaves path as it was; errno tells why. Silent: the caller logs. A process killed in the
   middle of a save leaves its new file behind, which k_file_remove_stale_temps sweeps at the next
   start. */
#define K_FILE_TEMP_INFIX ".tmp-"  /* "<path>" K_FILE_TEMP_INFIX "<pid>-<unique>" */
#define K_FILE_TEMP_TRIES 100      /* fresh names tried when one is taken */
#define K_FILE_TEMP_TAIL_MAX 48    /* "<pid>-<unique>" and its NUL fit in this */
#define K_FILE_SWEEP_DEPTH 256     /* folders below the top that k_file_remove_stale_temps_below enters */
#define K_FILE_KEEP_MODE 0x40000000u /* or'ed into mode: a regular file at path keeps its permission bits */
enum K_FILE_REPLACE_RESULT { K_FILE_REPLACED = 0, K_FILE_REPLACE_NO_TEMP = 1, K_FILE_REPLACE_FAILED = 2 };
typedef int (*K_FILE_WRITER)(int fd, void *user);          /* TRUE once every byte went to fd; FALSE with
                                                               errno set; never closes fd */
int k_file_replace_with(const char *path, mode_t mode, K_FILE_WRITER writer, void *user); /* a new file gets mode
                                                               less the umask */
int k_file_replace(const char *path, const void *data, size_t len, mode_t mode); /* the bytes as they are */
int k_file_write_all(int fd, const void *data, size_t len); /* every byte (EINTR retried); FALSE with errno */
FILE *k_file_write_stream(int fd); /* a writer's buffered "wb" stream on a copy of fd (fclose it: fd stays
                                      open), or NULL with errno */
/* Removes from dir the regular files a save left there ("<name>.tmp-<pid>-<unique>") whose process
   is no longer running, each named in the log at INFO; with name, only those of dir/name. Returns
   how many. A running writer's file (this process's or another's) is kept. */
int k_file_remove_stale_temps(const char *dir, const char *name);
/* The same for files named "<prefix><pid>-<unique><suffix>" in dir and every folder below it, to
   K_FILE_SWEEP_DEPTH; a link, to a folder or a file, is never followed nor removed. */
int k_file_remove_stale_temps_below(const char *dir, const char *prefix, const char *suffix);
/* The new file of a save made elsewhere than by k_file_replace_with (in a folder held open, say):
   "<prefix><pid>-<unique><suffix>" in the folder dirfd (AT_FDCWD: prefix is a path from the
   working folder), made as the saves make theirs (a taken name or a linked file passed over for a
   fresh one). Its write-only descriptor with its name in name, or -1 with errno (ENAMETOOLONG when
   prefix and suffix leave no K_FILE_TEMP_TAIL_MAX bytes in name_size). */
int k_file_create_temp(int dirfd, const char *prefix, const char *suffix, mode_t mode, char *name, size_t name_size);
/* The last steps of every save, on the new file fd named temp in the folder dirfd (AT_FDCWD: temp
   and path are paths from the working folder) once its bytes are written: the file is synced,
   checked to have no other link, closed, renamed over path (a link there is replaced, never
   followed) and the folder synced; a file that gained a second name by the time it took path
   loses path again (EMLINK). fd is closed in every case. TRUE, or FALSE with errno, and the new
   file removed when it never took path. Silent. */
int k_file_commit_temp(int fd, int dirfd, const char *temp, const char *path);
int k_file_single_link(int fd); /* TRUE for a regular file that no other name links to: fit to keep */
/* Renames from to to only while no entry (not even a dangling link) stands at to; FALSE with
   errno EEXIST when one does, from left as it was. */
int k_file_rename_noreplace(const char *from, const char *to);
