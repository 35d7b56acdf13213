/* The connect-time asset synchronisation: right after the handshake the files needed before the
   world (player and base clothes sprites, tiles, every definition JSON, the default sounds) are
   brought up to the server's manifest. asset_sync_begin sweeps the download cache and the package
   for valid copies and queues the rest; asset_sync_step sends requests within a window and a
   rate, pumps replies and gives up after repeated silence; asset_sync_tick runs a step from the
   login and intro loops, asset_sync_finish completes it behind a progress screen. Everything else
   is fetched lazily during play (asset_fetch). Main thread only. */
#pragma once

#include <allegro5/allegro_font.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "k_hash.h"
#include "k_list.h"
#include "k_network.h"

#define ASSET_SYNC_IDLE 0
#define ASSET_SYNC_DOWNLOADING 1
#define ASSET_SYNC_DONE 2
#define ASSET_SYNC_CHECKING 3

#define ASSET_SYNC_GAVE_UP_NO 0
#define ASSET_SYNC_GAVE_UP_STALLED 1 /* the server stopped answering */
#define ASSET_SYNC_GAVE_UP_LOST 2    /* the connection was lost */

#define ASSET_SYNC_WANTED_BUCKETS 8192
#define ASSET_SYNC_DIR_BUCKETS 4096
#define ASSET_SYNC_PUMP_MAX_US 2000      /* the longest a step waits for one reply */
#define ASSET_SYNC_FINISH_STEP_SEC 0.05  /* budget of each step of asset_sync_finish */
#define ASSET_SYNC_IDLE_SLEEP_US 10000   /* finish sleeps this long when nothing is in flight */
#define ASSET_SYNC_DRAW_EVERY_SEC 0.1    /* progress screen redraws at most this often */

struct AssetEntry;

/* The one process-wide synchronisation. The lists point into the manifest handed to
   asset_sync_begin, which must live until asset_sync_finish. */
struct AssetSyncState {
    int state;                 /* ASSET_SYNC_* */
    NETWORK *connection;       /* the connection being synchronised (not owned) */
    LIST *required;            /* required manifest entries */
    LIST *to_download;         /* required entries with no valid copy */
    HASH_TABLE *wanted;        /* paths of to_download */
    HASH_TABLE *prefix_dirs;   /* directories requested as a whole */
    HASH_TABLE *requested_dirs;/* directories already requested */
    LIST_NODE *cursor;         /* next node of to_download to request */
    int downloaded;            /* MSG_ASSET_DATA replies handled, extra directory files included */
    int download_count;        /* entries in to_download */
    int already_cached;        /* required files valid in the cache */
    int valid_in_package;      /* required files valid in the package */
    int prefix_requests;       /* directory requests sent */
    int prefix_files;          /* files tracked through directory requests */
    int stalls;                /* consecutive reply time-outs */
    double second_start;       /* rate window: its start (s) */
    int sent_this_second;      /* requests sent in it */
    double last_progress;      /* time (s) of the last reply or time-out report */
    int failures_before;       /* asset_fetch_failure_count at the start, for the summary */
    int gave_up;               /* ASSET_SYNC_GAVE_UP_*: why files were left to the lazy fetch (kept past finish) */
    int failed;                /* replies not stored, set by asset_sync_finish (kept past finish) */
    int stored;                /* files of to_download cached with the manifest's digest, set by
                                  asset_sync_finish (kept past finish) */
    /* to_download's entries by directory, for the directories of prefix_dirs */
    std::unordered_map<std::string, std::vector<AssetEntry *>> dir_files;
};
extern AssetSyncState g_asset_sync;

/* 1 when a manifest path is needed before the world (the table of required prefixes). */
int asset_sync_is_required(const char *path);

/* Sweeps, queues and, with files to fetch, starts downloading (state 1), else state 2. A copy
   counts as valid only with the manifest's size and digest (a copy of another size is never
   read); a valid cached copy is recorded in the cache state, and a state entry that a copy no
   longer matches is forgotten. A stop request ends the sweep at once (state 2, nothing queued).
   Draws "Checking asset cache..." with the font when a display is current. 0, or -1 when a list
   cannot be made (the caller then uses the package alone). */
int asset_sync_begin(NETWORK *connection, LIST *manifest, ALLEGRO_FONT *font, int width, int height);
void asset_sync_step(double budget_sec);  /* one bounded round of requests and replies */
void asset_sync_tick(double budget_sec);  /* asset_sync_step while downloading, else nothing */
/* Steps until done behind "Downloading assets..." with progress, writes the two counts (each
   optional), frees the lists and tables and returns to idle; returns the files of the download
   list that were stored (replies that could not be stored are counted in `failed`). */
int asset_sync_finish(ALLEGRO_FONT *font, int width, int height, int *out_already_cached, int *out_valid_in_package);

/* For loops that drain MSG_ASSET_DATA themselves while downloading: one reply arrived. */
void asset_sync_count_arrival(void);
int asset_sync_files_left(void); /* files still to arrive while downloading, else 0 */
