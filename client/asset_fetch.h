/* The client's side of the asset download protocol and the download cache "cache": requests for
   single files (MSG_ASSET_REQUEST) and whole directories (MSG_ASSET_REQUEST_PREFIX), storing each
   MSG_ASSET_DATA reply below the cache once it has passed its SHA-256 check, the cache state file
   with the digest of every cached file, pruning against the server's manifest, holding back other
   messages while the connection is pumped for downloads, the index of the session's manifest and
   the lazy fetch of assets the resolver could not find during play. The connect-time
   synchronisation (asset_sync) drives the same requests in bulk. Main thread only. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "asset_manifest.h"
#include "k_hash.h"
#include "k_list.h"
#include "k_network.h"
#include "k_network_msg.h"
#include "k_str.h"

#define ASSET_CACHE_DIR "cache"                   /* the download cache, relative to the working directory */
#define ASSET_STATE_FILE ASSET_CACHE_DIR "/" MANIFEST_CACHE_STATE_NAME /* "%s\t%s\n": relative path, 64 hex digits */
#define ASSET_STATE_BUCKETS 32768
#define ASSET_STATE_LINE_SIZE 1024                /* longer state lines are skipped whole */
#define ASSET_STATE_FILE_MAX (16u << 20)          /* a larger state file is set aside unread */
#define ASSET_STATE_READ_BLOCK 65536              /* the state file is read this many bytes at a time */
#define ASSET_CLEAR_DEPTH_MAX (ASSET_PATH_SIZE / 2) /* directories below "cache" a clear enters: no
                                                     manifest path has more components */
#define ASSET_INDEX_PATH_BUCKETS 32768
#define ASSET_INDEX_DIR_BUCKETS 8192
#define ASSET_REQUEST_BUCKETS 512
#define ASSET_PRUNE_INITIAL 64                    /* paths collected before the first doubling */
#define ASSET_FETCH_POLL_US 1000                  /* the pump's poll interval */
#define ASSET_DEFER_TYPES_SAID 64                 /* message types one hold logs; later ones pass unsaid */
#define LAZY_FETCH_RING_SIZE 8192                 /* slots; one stays free, 8191 usable */
#define LAZY_FETCH_PREFIX_SIZE 256                /* a directory slot keeps 255 characters */
#define LAZY_FETCH_DIR_PATH_MAX 598               /* a directory miss this long or longer is not queued */
#define LAZY_FETCH_MISSES_KEPT 12                 /* unlisted misses remembered for the report */
#define ASSET_FAILED_NAMES_KEPT 8                 /* replies not stored whose paths are remembered */
#define ASSET_DIGEST_TRIES 2                      /* downloads of a path that fails its SHA-256 check, per session */

/* Seconds of a monotonic clock; the rate windows of the fetch and the synchronisation. */
double asset_clock_now(void);
/* Length of the directory part of a relative path (the text before its last '/'), or 0 when it
   has none or it is ASSET_PATH_SIZE bytes or longer: such paths are not grouped by directory. */
size_t asset_dir_length(const char *path);

/* ------------------------------------------------------------------ session manifest index */

/* Built from the session's manifest on every connect. The tables point into the manifest, which
   must outlive them and the lazy queue (the connection screen owns it for the session). */
void session_manifest_index(LIST *manifest);         /* replaces the index; installs manifest_has_path
                                                        as the resolver's listed-check */
void session_manifest_index_free(void);              /* at exit */
const char *manifest_entry_lookup(const char *path, void *user); /* the manifest's digest, or NULL */
int manifest_has_path(const char *path, void *user); /* 1 for NULL, without an index, or when listed */
void manifest_dir_list_free(void *list);             /* the directory table's destructor: the list only */
AssetEntry *manifest_index_entry(const char *path);  /* the indexed entry, or NULL */
LIST *manifest_index_dir(const char *dir);           /* entries directly in dir (no trailing '/'), or NULL */

/* ------------------------------------------------------------------ download cache state */

/* Relative path -> the 64-digit SHA-256 of the cached copy (string values). Lives from the first
   load (or clear) to asset_fetch_shutdown. */
typedef HASH_TABLE AssetCacheState;
extern AssetCacheState *g_cache_state;

/* Creates the table when missing and adds the file's valid lines. The file is read only when it is
   a regular file (a link is not followed) of at most ASSET_STATE_FILE_MAX bytes; anything else at
   its name is set aside as ".bad" with a WARNING, and the table stays empty: the synchronisation
   then checks every cached file by its digest. Never blocks. */
void asset_fetch_state_load(void);
void asset_fetch_state_save(void);   /* replaces the file (written aside, then renamed); clears dirty */
void asset_fetch_state_flush(void);  /* save when the table exists and differs from the file */
int asset_fetch_state_dirty(void);
const char *asset_fetch_state_digest(const char *path); /* the digest recorded for path, or NULL */
/* Records the digest of a cached copy just verified or stored (NULL: the path is forgotten, its
   copy being no longer what the state said); dirty when the entry changed. */
void asset_fetch_state_set(const char *path, const char *sha256);

/* The manifest's digest of a path, or NULL when it does not list it. */
typedef const char *(*AssetManifestLookupFn)(const char *path, void *user);
/* Drops every state entry whose digest differs from the manifest's (stale) or that the manifest
   does not list (orphaned), removing its cached file. Each removal walks down from "cache"
   without following a link (manifest_remove_file); an entry whose path is unsafe, is a name the
   cache keeps for itself or goes through a link is dropped with nothing removed, and such
   entries are counted in one WARNING. Returns the files removed; the counts are always written. */
int asset_fetch_state_prune(AssetManifestLookupFn lookup, void *user, int *out_stale, int *out_orphaned);

/* Removes "cache" and everything below it without following links (a link is removed, never
   what it points to): each entry through its own directory, opened without following a link, to
   ASSET_CLEAR_DEPTH_MAX levels; a missing "cache" counts as cleared. The state table becomes
   empty and clean. TRUE, or FALSE when something could not be removed (each logged). */
int asset_fetch_cache_clear(void);
void asset_fetch_shutdown(void);     /* saves when dirty, frees the state, requests and deferred queue */

/* ------------------------------------------------------------------ requests and replies */

/* One tracked request, in the request table under its relative path. */
struct AssetRequest {
    char expected_sha[ASSET_SHA256_SIZE];
    int32_t has_expected;
};

void asset_fetch_reset(void);  /* before every handshake: pending 0; the tables are kept (created when missing) */
int asset_fetch_track(const char *path, const char *expected_sha); /* 1 newly tracked, 0 NULL or already tracked */
int asset_fetch_request(NETWORK *connection, const char *path, const char *expected_sha); /* 1 sent */
int asset_fetch_request_prefix(NETWORK *connection, const char *prefix); /* 1 sent; tracks nothing */
int asset_fetch_untrack(const char *path); /* 1 when it was tracked (pending count minus 1) */
/* One directory request for files that all lie directly in dir: tracks each, and when at least
   one was newly tracked sends the prefix "<dir>/". Returns the number newly tracked when the
   request went out; 0 when nothing was new or the request could not be sent (the files tracked
   here are then untracked again, so they can still be requested one by one). */
int asset_fetch_request_dir(NETWORK *connection, const char *dir, AssetEntry *const *entries, size_t count);

/* MSG_ASSET_DATA with its type already taken: string path, int compressed flag, string payload.
   The bytes are written below the cache under a temporary name and renamed over the path only
   once they match the expected digest (a mismatch removes them). A listed path whose bytes fail
   the check is asked for once more through the lazy queue (a transfer may have gone wrong);
   after ASSET_DIGEST_TRIES failures it stays missing for the session, and says so. 1 when stored. */
int asset_fetch_handle_data(NETW_MSG *msg);
int asset_fetch_failure_count(void); /* MSG_ASSET_DATA replies that asset_fetch_handle_data did not store */
const char *asset_fetch_failure_name(int i); /* the path of the i-th of them (0 first), NULL past the kept ones */

/* One message from the connection within timeout_us (0: only what is already waiting): -1 none,
   1 an MSG_ASSET_DATA was handled, 0 otherwise (a ping answered, a message deferred, or one that
   did not parse). */
int asset_fetch_pump(NETWORK *connection, size_t timeout_us);
K_STR *asset_fetch_take_deferred(void); /* the oldest held-back raw message (the caller's), or NULL */
/* Holds a raw message back (adopted). A hold lasts while any message is held: its first message of
   each type is logged at DEBUG, the later ones are not. */
void asset_fetch_defer(K_STR *raw, int type);
/* Puts back a message taken with asset_fetch_take_deferred that is still held (adopted): part of
   the same hold, logged no more. */
void asset_fetch_keep_deferred(K_STR *raw, int type);
int asset_fetch_pending_count(void);
int asset_fetch_deferred_count(void);

/* ------------------------------------------------------------------ lazy fetch */

struct LazySlot {
    AssetEntry *entry;                    /* a listed file, or NULL for a directory */
    char prefix[LAZY_FETCH_PREFIX_SIZE];  /* the directory of a NULL entry */
};

struct LazyFetchStats {
    int requests_sent;
    int batched_files;      /* files covered by directory requests */
    int overflows;          /* misses dropped because the ring was full */
    int misses_not_listed;  /* misses the manifest does not list */
    int queued;             /* slots waiting now */
    int misses_kept;
    char misses[LAZY_FETCH_MISSES_KEPT][LAZY_FETCH_PREFIX_SIZE];
};

void lazy_fetch_set_connection(NETWORK *connection); /* the connection lazy requests go to; NULL: none */
void asset_resolve_miss(const char *path, void *user); /* the resolver's miss hook */
void lazy_fetch_pump(void);                            /* once per logic tick */
void lazy_fetch_clear(void);                           /* drops every queued slot and restarts the rate
                                                          window; the statistics stay */
void lazy_fetch_get_stats(LazyFetchStats *out);
void lazy_fetch_report(void);                          /* the INFO lines of the shutdown */
