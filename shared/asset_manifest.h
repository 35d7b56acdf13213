/* The asset manifest: every file of an assets directory with its relative path, SHA-256 digest
   and size, its cache file for fast restarts, its network message (type 16) and the safe reading
   and saving of single assets below a root. Not a download manager: fetching and deciding what to
   download belong to the client. Everything runs on the calling thread. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "k_list.h"
#include "k_str.h"

#define MANIFEST_MSG_TYPE 16                            /* first int of the manifest message */
#define ASSET_PATH_SIZE 512                             /* relative_path buffer: 511 characters at most */
#define ASSET_SHA256_HEX_LEN 64                         /* digest text without its NUL */
#define ASSET_SHA256_SIZE (ASSET_SHA256_HEX_LEN + 1)    /* digest buffer */
#define ASSET_FILE_SIZE_MAX 2147483647u                 /* larger files are never listed (sizes travel as ints) */
#define MANIFEST_READ_BLOCK 8192                        /* hashing reads this many bytes at a time */
#define MANIFEST_PROGRESS_EVERY 10000                   /* a full scan logs its progress this often */
#define MANIFEST_WALK_MAX_FDS 64                        /* directory handles the walk keeps open */
#define MANIFEST_CACHE_LINE_MAX 1023                    /* longer cache lines are ignored */
#define MANIFEST_CACHE_DIR "cache"                      /* relative to the working directory */
#define MANIFEST_FULL_PATH_SIZE 2048                    /* root + '/' + relative path must fit */
#define MANIFEST_LOGGED_PATH_MAX 600                    /* a refused path is logged cut to this */
/* Names the cache directory keeps for the programs themselves (manifest_path_is_reserved). */
#define MANIFEST_CACHE_STATE_NAME ".asset_state"        /* the client's download state, at the top */
#define MANIFEST_CACHE_FILE_NAME "manifest_cache.txt"   /* the manifest cache, at the top */
#define MANIFEST_TEMP_SUFFIX ".tmp"                     /* begins the new file of either while it is saved */
#define MANIFEST_PART_PREFIX ".dl-"                     /* a download being written, beside its file: */
#define MANIFEST_PART_SUFFIX ".part"                    /*   .dl-<pid>-<unique>.part */
#define MANIFEST_PART_NAME_SIZE 64                      /* holds such a name */

/* The cache file, relative to the working directory: "%s\t%lld\t%u\t%s\n" per entry (path,
   modification time, size, digest). It does not say which assets directory it describes. */
extern const char manifest_cache_file[];

/* One asset. Heap record owned by its manifest list (destructor manifest_entry_free). */
struct AssetEntry {
    char relative_path[ASSET_PATH_SIZE]; /* '/'-separated, below the assets directory */
    char sha256[ASSET_SHA256_SIZE];      /* 64 lower-case hexadecimal digits */
    uint32_t size;                       /* bytes */
};

/* A manifest is a LIST (no item limit) of AssetEntry payloads in the order they were found. The
   caller owns every manifest returned here and releases it with manifest_free. */

/* Building on the server side */
LIST *manifest_build(const char *assets_dir);            /* walks the whole tree; reuses a cached digest only
                                                            when path, time and size match; rewrites the cache
                                                            unless every line of it was reused */
LIST *manifest_build_from_cache(const char *assets_dir); /* only the files the cache file names; NULL when
                                                            there is no cache file */
void manifest_cache_save(LIST *manifest, const char *assets_dir); /* rewrites the cache file (times read now) */
int manifest_compute_sha256(const char *filepath, char *out_hex, size_t out_size); /* 1 with 64 digits and a NUL
                                                            (out_size > 64); 0 when the file cannot be read
                                                            to its end */
typedef int (*MANIFEST_STOP_FN)(void);                   /* non-zero: a long check ends now */
/* 1 when filepath is a regular file of exactly size bytes whose SHA-256 is the 64 digits of
   sha256. A file of another size is never read; stop (NULL: none) is asked before every block
   read, and a stop ends the check with 0. Silent. */
int manifest_file_matches(const char *filepath, const char *sha256, uint32_t size, MANIFEST_STOP_FN stop);

/* The message, as the byte form of a NETW_MSG */
K_STR *manifest_to_netmsg(LIST *manifest);   /* ints 16, n, sizes; strings path, digest per entry */
LIST *manifest_from_netmsg(K_STR *msg);      /* entries with an unsafe path or a malformed digest are dropped
                                                with a warning; a short message yields its complete entries */

/* Lists and entries */
void manifest_free(LIST **manifest);         /* destroys list and entries; *manifest = NULL */
void manifest_entry_free(void *entry);       /* list destructor of an AssetEntry */
LIST *manifest_filter_prefix(LIST *manifest, const char **prefixes, int count); /* copies of the entries that
                                                            begin with any prefix ("" matches all) */
int manifest_is_chunk_file(const char *relative_path);  /* 1 for maps/<map>/<digits>_<digits>.json */
int manifest_path_is_safe(const char *relative_path);   /* 1 when non-empty, relative, at most 511 characters,
                                                            no backslash or control character, and no empty,
                                                            "." or ".." component */
/* 1 when a relative path names what the cache directory keeps for the programs themselves, which
   a listed or downloaded file of that name would overwrite: the download state and the manifest
   cache at its top (each also followed by MANIFEST_TEMP_SUFFIX and anything, the names their saves
   write before the rename, and by ".bad" or ".bad.<digits>", the copies def_set_aside keeps of one
   that could not be read), and a download being written (any component .dl-*.part). Such names
   are never manifest paths. */
int manifest_path_is_reserved(const char *relative_path);

/* Single files below a root. Both refuse an unsafe relative path and never follow a symbolic
   link below the root, so nothing outside it is read or written. */
K_STR *manifest_read_file(const char *assets_dir, const char *relative_path); /* regular files only; the
                                                            bytes with `written` set and a NUL after them */
/* Creates the directories on the way, writes the bytes to a new file of its own beside the final
   name (.dl-<pid>-<unique>.part, made as every save makes its file: a taken name or a linked file
   passed over for a fresh one) and renames it over that name (a link there is replaced, not
   followed); 1 only when every byte was written and the file took its name. The file is synced
   before the rename and its directory after it (k_file_commit_temp), so a power cut leaves the
   old bytes or the new ones under the name, never an empty file. On failure the file that was
   there stays and nothing of this save is left (unless the new file was given a second name in
   the instant of the rename: it then loses its name, and the name holds nothing). */
int manifest_save_file(const char *cache_dir, const char *relative_path, const void *data, size_t length);
/* Removes the entry at relative_path below root (a link is removed as a link) without following
   a link on the way: 1 removed, 0 nothing there (or a directory, which stays), -1 refused: the
   path is unsafe or one of its directories is a symbolic link, a way out of the root. Silent. */
int manifest_remove_file(const char *root, const char *relative_path);
