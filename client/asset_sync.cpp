/*
 * Brings the download cache in line with the server's manifest for the files needed at start.
 * asset_sync_begin sorts the required entries into cached, valid in the package and to download;
 * asset_sync_step then sends requests and takes in replies within a time budget, and
 * asset_sync_finish repeats it until the work ends, reports and releases everything. Progress
 * lives in g_asset_sync, whose state field decides which calls do anything. The lists and the
 * cursor point at the manifest's own entries, so the manifest must outlive the run up to
 * asset_sync_finish.
 */
#include "asset_sync.h"

#include <allegro5/allegro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset_fetch.h"
#include "asset_manifest.h"
#include "asset_resolver.h"
#include "config.h"
#include "connection.h"
#include "k_log.h"
#include "loading_screen.h"
#include "startup.h"

AssetSyncState g_asset_sync = {};

namespace {

/* Required files: the first prefix that a path starts with decides, unless the prefix takes JSON
   only and the path is no JSON file; then the next prefix is tried. */
struct RequiredPrefix {
    const char *prefix;
    bool json_only;
};
// A JSON-only row that turns a path down passes it on, so the order of the rows does not change
// the answer. "players/man/walk.png" is taken by the first row, while "players/woman/walk.png"
// matches only "players/" and is not required; the same name ending in .json would be.
const RequiredPrefix kRequired[] = {
    {"players/man/", false}, {"clothes/man/base-cloth/", false}, {"players/", true}, {"tiles/", false},
    {"weapons/", true},      {"clothes/", true},                 {"potions/", true}, {"scrolls/", true},
    {"spells/", true},       {"quests/", true},                  {"recipes/", true}, {"npcs/", true},
    {"enemies/", true},      {"skills/", true},                  {"particles/", true}, {"stats/", true},
    {"ammo/", true},         {"items/", true},                   {"objects/", true}, {"musics/", true},
    {"sounds/default_", false}, {"maps/", true},
};

// The system is tested first, so the display is not asked for before Allegro is installed. Without
// a display the synchronisation runs on and only the drawing is skipped.
bool display_current() { return al_is_system_installed() && al_get_current_display() != nullptr; }

void draw_progress(ALLEGRO_FONT *font, int width, int height, const char *message, int done, int total) {
    if (!display_current()) return;
    loading_screen_draw(font, width, height, message, done, total);
    al_flip_display();
}

// The result is empty for an entry without a directory. CacheDirs takes that as the cache root,
// and the directory planning leaves such entries out.
std::string dir_of(const AssetEntry *entry) {
    const size_t len = asset_dir_length(entry->relative_path);
    return std::string(entry->relative_path, len);
}

// A null table reads as an empty one.
bool table_has(HASH_TABLE *table, const std::string &key) { return table && ht_get_node(table, key.c_str()); }

// Can run twice for one synchronisation, in asset_sync_begin when nothing needs downloading and
// again in asset_sync_finish, hence the null tests. Counters and state stay untouched, because
// asset_sync_finish still reads the counters after an early release.
void free_record() {
    AssetSyncState &s = g_asset_sync;
    if (s.required) list_destroy(&s.required);
    if (s.to_download) list_destroy(&s.to_download);
    if (s.wanted) destroy_ht(&s.wanted);
    if (s.prefix_dirs) destroy_ht(&s.prefix_dirs);
    if (s.requested_dirs) destroy_ht(&s.requested_dirs);
    s.dir_files.clear();
    s.cursor = nullptr;
}

/* A copy of another size than the manifest's is stale unread: a huge file planted at a cached
   name costs one look. A stop request ends a long hash between two blocks. */
bool valid_copy(const char *root, const AssetEntry *entry) {
    char path[MANIFEST_FULL_PATH_SIZE];
    const int n = snprintf(path, sizeof path, "%s/%s", root, entry->relative_path);
    // A cut path could name a different file, so an entry whose path does not fit counts as having
    // no valid copy.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
    return manifest_file_matches(path, entry->sha256, entry->size, client_stop_requested) == TRUE;
}

/* The files of the download list that are now cached with the manifest's digest. */
int stored_of_download() {
    int stored = 0;
    if (g_asset_sync.to_download) {
        list_foreach(node, g_asset_sync.to_download) {
            const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
            const char *have = asset_fetch_state_digest(e->relative_path);
            if (have && strcmp(have, e->sha256) == 0) stored++;
        }
    }
    return stored;
}

/* A directory of the cache that is not there holds none of its files: one query per directory
   spares a failed open per file (the first synchronisation finds the cache empty). */
class CacheDirs {
public:
    // The answer is remembered for the life of the object, which is one sweep; a later
    // synchronisation builds a new one and looks again.
    bool may_hold(const AssetEntry *entry) {
        const std::string dir = dir_of(entry);
        auto it = known_.find(dir);
        if (it == known_.end()) {
            const std::string path = dir.empty() ? std::string(ASSET_CACHE_DIR) : std::string(ASSET_CACHE_DIR "/") + dir;
            struct stat st;
            it = known_.emplace(dir, stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)).first;
        }
        return it->second;
    }

private:
    std::unordered_map<std::string, bool> known_;
};

/* Chooses the directories worth one request each: at least two wanted files, and the files of
   the directory that are not wanted (which the request would bring for nothing) within the
   overfetch budget. */
void plan_directories(LIST *manifest, int budget) {
    AssetSyncState &s = g_asset_sync;
    s.wanted = new_ht(ASSET_SYNC_WANTED_BUCKETS);
    s.prefix_dirs = new_ht(ASSET_SYNC_DIR_BUCKETS);
    if (!s.wanted || !s.prefix_dirs) {
        // A null prefix_dirs makes send_requests fall back to single files, so a failed allocation
        // costs speed and not files. The wanted table, if it was made, is left to free_record.
        if (s.prefix_dirs) destroy_ht(&s.prefix_dirs);
        return;
    }
    list_foreach(node, s.to_download) {
        ht_put_int(s.wanted, static_cast<AssetEntry *>(node->ptr)->relative_path, 1);
    }
    struct Tally {
        int wanted = 0;
        uint64_t unwanted_bytes = 0;
    };
    std::unordered_map<std::string, Tally> tally;
    // The whole manifest is walked, not just the required list, since a directory request also
    // brings optional files and ones already held. Both count as unwanted bytes.
    list_foreach(node, manifest) {
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        if (!e || !asset_dir_length(e->relative_path)) continue;
        Tally &t = tally[dir_of(e)];
        if (ht_get_node(s.wanted, e->relative_path))
            t.wanted++;
        else
            t.unwanted_bytes += e->size;
    }
    list_foreach(node, s.to_download) {
        AssetEntry *e = static_cast<AssetEntry *>(node->ptr);
        if (!asset_dir_length(e->relative_path)) continue;
        const std::string dir = dir_of(e);
        const Tally &t = tally[dir];
        // A single wanted file gains nothing from a directory request. The budget is not negative
        // here, because asset_sync_begin skips planning otherwise, so the cast keeps its value.
        if (t.wanted < 2 || t.unwanted_bytes > static_cast<uint64_t>(budget)) continue;
        if (!table_has(s.prefix_dirs, dir)) ht_put_int(s.prefix_dirs, dir.c_str(), 1);
        s.dir_files[dir].push_back(e);
    }
}

/* Step 3: requests while the window and the rate allow. */
void send_requests() {
    AssetSyncState &s = g_asset_sync;
    const int window = g_client_config.asset_sync_window, rate = g_client_config.asset_sync_max_req_per_sec;
    while (s.cursor && asset_fetch_pending_count() < window && s.sent_this_second < rate) {
        AssetEntry *e = static_cast<AssetEntry *>(s.cursor->ptr);
        // The cursor moves on before the request is made, so each entry is tried once; a request
        // that fails here is not repeated by this loop.
        s.cursor = s.cursor->next;
        if (s.prefix_dirs && s.requested_dirs && asset_dir_length(e->relative_path)) {
            const std::string dir = dir_of(e);
            if (table_has(s.prefix_dirs, dir)) {
                if (table_has(s.requested_dirs, dir)) continue; /* it comes with that request */
                const std::vector<AssetEntry *> &files = s.dir_files[dir];
                const int newly = asset_fetch_request_dir(s.connection, dir.c_str(), files.data(), files.size());
                // When the directory request starts nothing, the directory stays unmarked and this
                // file is requested singly below. The next file of the same directory then tries
                // the directory request again.
                if (newly > 0) {
                    ht_put_int(s.requested_dirs, dir.c_str(), 1);
                    s.sent_this_second++;
                    s.prefix_requests++;
                    s.prefix_files += newly;
                    continue;
                }
            }
        }
        // Only a result of 1 uses up the rate.
        if (asset_fetch_request(s.connection, e->relative_path, e->sha256) == 1) s.sent_this_second++;
    }
}

}  // namespace

int asset_sync_is_required(const char *path) {
    if (!path) return 0;
    const size_t len = strlen(path);
    // The length must exceed 5, so a bare ".json" is not a JSON file. The comparison is
    // case-sensitive.
    const bool json = len > 5 && strcmp(path + len - 5, ".json") == 0;
    for (const RequiredPrefix &p : kRequired) {
        if (strncmp(path, p.prefix, strlen(p.prefix)) != 0) continue;
        if (!p.json_only || json) return 1;
    }
    return 0;
}

int asset_sync_begin(NETWORK *connection, LIST *manifest, ALLEGRO_FONT *font, int width, int height) {
    // The old record is released before it is zeroed; the other way round its lists and tables
    // would be lost.
    free_record();
    g_asset_sync = {};
    AssetSyncState &s = g_asset_sync;
    s.state = ASSET_SYNC_CHECKING;
    s.connection = connection;
    // The failure count runs on across synchronisations, so the starting value is kept and
    // asset_sync_finish takes the difference.
    s.failures_before = asset_fetch_failure_count();
    draw_progress(font, width, height, "Checking asset cache...", 0, 0);

    s.required = new_generic_list(K_LIST_NO_LIMIT);
    if (!s.required) {
        k_log(LOG_ERR, "Failed to allocate the required-asset list");
        s.state = ASSET_SYNC_IDLE;
        return -1;
    }
    const size_t total = manifest ? manifest->nb_items : 0;
    if (manifest) {
        list_foreach(node, manifest) {
            AssetEntry *e = static_cast<AssetEntry *>(node->ptr);
            if (e && asset_sync_is_required(e->relative_path)) list_push(s.required, e, NULL);
        }
    }
    k_log(LOG_INFO, "Asset sync: %zu required files (from %zu total in manifest)", s.required->nb_items, total);

    s.to_download = new_generic_list(K_LIST_NO_LIMIT);
    if (!s.to_download) {
        k_log(LOG_ERR, "Failed to allocate the download list");
        free_record();
        s.state = ASSET_SYNC_IDLE;
        return -1;
    }
    const double sweep_start = asset_clock_now();
    CacheDirs cache_dirs;
    int removed = 0;
    // Each entry that is fully checked ends in exactly one group: already cached, valid in the
    // package, or on the download list.
    list_foreach(node, s.required) {
        if (client_stop_requested()) {
            k_log(LOG_NOTICE, "Asset sync: left at a stop signal during the cache sweep");
            free_record();
            s.state = ASSET_SYNC_DONE;
            return 0;
        }
        AssetEntry *e = static_cast<AssetEntry *>(node->ptr);
        const bool may_be_cached = cache_dirs.may_hold(e);
        if (may_be_cached && valid_copy(ASSET_CACHE_DIR, e)) {
            s.already_cached++;
            /* Checked just now: the state knows it again, after a state file that was set aside. */
            asset_fetch_state_set(e->relative_path, e->sha256);
            continue;
        }
        if (client_stop_requested()) continue; /* the check was cut short: the loop's top leaves */
        /* A cached copy that is not the server's is never served, whatever comes next (the
           package's copy, a download, or the placeholder when that fails): it is removed without
           following a link, and the state, which may have named it, forgets the path. */
        if (may_be_cached && manifest_remove_file(ASSET_CACHE_DIR, e->relative_path) == 1) removed++;
        // This also runs when the directory is absent, so a digest remembered for a vanished file
        // is dropped. If it stayed, stored_of_download would count the file before it arrived.
        asset_fetch_state_set(e->relative_path, NULL);
        if (valid_copy(ASSET_PACKAGE_DIR, e))
            s.valid_in_package++;
        else
            list_push(s.to_download, e, NULL);
    }
    s.download_count = static_cast<int>(s.to_download->nb_items);
    if (removed > 0)
        k_log(LOG_NOTICE, "Asset sync: removed %d cached file(s) whose digest is not the manifest's", removed);
    k_log(LOG_INFO, "Asset sync: %d already cached, %d valid in package, %d to download (cache sweep %.2f s)",
          s.already_cached, s.valid_in_package, s.download_count, asset_clock_now() - sweep_start);

    if (s.download_count == 0) {
        free_record();
        s.state = ASSET_SYNC_DONE;
        return 0;
    }
    // A negative budget turns directory requests off; 0 still allows directories whose unwanted
    // files add up to no bytes.
    const int budget = g_client_config.asset_sync_prefix_max_overfetch_bytes;
    if (budget >= 0) plan_directories(manifest, budget);
    // If this allocation fails, send_requests sees the null table and asks for single files.
    s.requested_dirs = new_ht(ASSET_SYNC_DIR_BUCKETS);
    s.cursor = s.to_download->start;
    // Both clocks start after the sweep, so time spent hashing is not taken for a stall.
    s.second_start = s.last_progress = asset_clock_now();
    s.state = ASSET_SYNC_DOWNLOADING;
    return 0;
}

// Does at least one round even with a budget of 0, when the pump is called with no wait. The stall
// clock and the request rate carry over between calls, so short steps spread over many frames
// behave like one long one.
void asset_sync_step(double budget_sec) {
    AssetSyncState &s = g_asset_sync;
    if (s.state != ASSET_SYNC_DOWNLOADING || !s.connection) return;
    const double deadline = asset_clock_now() + std::max(0.0, budget_sec);
    const double timeout_sec = g_client_config.asset_sync_timeout_ms / 1000.0;
    do {
        if (client_link_lost(s.connection)) {
            /* Nothing more can come: one line, and the lazy fetch is left what is missing. */
            k_log(LOG_ERR, "Asset sync: the connection was lost with %d request(s) unanswered — giving up",
                  asset_fetch_pending_count());
            s.state = ASSET_SYNC_DONE;
            s.gave_up = ASSET_SYNC_GAVE_UP_LOST;
            return;
        }
        const double now = asset_clock_now();
        // The seconds are fixed windows, not sliding ones: a full quota sent just before a window
        // ends can be followed at once by the next quota.
        if (now - s.second_start >= 1.0) {
            s.second_start = now;
            s.sent_this_second = 0;
        }
        send_requests();
        // With nothing in flight there is no reply to wait for. Either the list is used up and the
        // work is done, or the rate is spent and the caller has to come back later; looping here
        // would only spin until the deadline.
        if (asset_fetch_pending_count() == 0) {
            if (!s.cursor) s.state = ASSET_SYNC_DONE;
            return;
        }
        const double left = deadline - asset_clock_now();
        // The wait is the smaller of the time left and the cap, so the loop returns regularly to
        // check the link and refill the window. With 0.02 s left it is 20000 microseconds, unless
        // the cap is lower.
        const size_t wait_us = left <= 0 ? 0 : static_cast<size_t>(std::min(left * 1e6, (double)ASSET_SYNC_PUMP_MAX_US));
        const int got = asset_fetch_pump(s.connection, wait_us);
        const double after = asset_clock_now();
        if (got == 1) {
            s.downloaded++;
            s.stalls = 0;
            s.last_progress = after;
        } else if (after - s.last_progress >= timeout_sec) {
            // Restarting the clock makes each stall a full timeout of its own. With a timeout of
            // 5000 ms and a limit of 3, giving up takes about 15 s without an arrival, as one
            // arrival sets the count back to 0.
            s.last_progress = after;
            s.stalls++;
            if (s.stalls >= g_client_config.asset_sync_max_stalls) {
                k_log(LOG_ERR, "Asset sync stalled with %d request(s) unanswered — giving up", asset_fetch_pending_count());
                s.state = ASSET_SYNC_DONE;
                s.gave_up = ASSET_SYNC_GAVE_UP_STALLED;
                return;
            }
            k_log(LOG_WARNING, "Asset sync: no reply within %d ms (%d/%d), %d still in flight",
                  g_client_config.asset_sync_timeout_ms, s.stalls, g_client_config.asset_sync_max_stalls,
                  asset_fetch_pending_count());
        }
    } while (asset_clock_now() < deadline && (s.cursor || asset_fetch_pending_count() > 0));
    // The loop can also end right after the last reply, before another round could notice that
    // nothing is left.
    if (!s.cursor && asset_fetch_pending_count() == 0) s.state = ASSET_SYNC_DONE;
}

void asset_sync_tick(double budget_sec) {
    if (g_asset_sync.state == ASSET_SYNC_DOWNLOADING) asset_sync_step(budget_sec);
}

// Blocks until the download ends or a stop is requested. It is also the call that returns the
// state to idle, and it still reports when asset_sync_begin found nothing to download.
int asset_sync_finish(ALLEGRO_FONT *font, int width, int height, int *out_already_cached, int *out_valid_in_package) {
    AssetSyncState &s = g_asset_sync;
    double last_draw = -1.0;
    while (s.state == ASSET_SYNC_DOWNLOADING && !client_stop_requested()) {
        asset_sync_step(ASSET_SYNC_FINISH_STEP_SEC);
        // Nothing in flight usually means the step returned early because the rate was spent;
        // without the pause this loop would take a whole processor core until the next second.
        if (asset_fetch_pending_count() == 0) usleep(ASSET_SYNC_IDLE_SLEEP_US);
        const double now = asset_clock_now();
        if (last_draw < 0 || now - last_draw >= ASSET_SYNC_DRAW_EVERY_SEC) {
            // Extra files from directory requests can push downloaded past the list, so the bar is
            // held at its end.
            draw_progress(font, width, height, "Downloading assets...", std::min(s.downloaded, s.download_count),
                          s.download_count);
            last_draw = now;
        }
    }
    if (out_already_cached) *out_already_cached = s.already_cached;
    if (out_valid_in_package) *out_valid_in_package = s.valid_in_package;
    // Only a stop request leaves the loop above with the state still at downloading.
    const bool left = s.state == ASSET_SYNC_DOWNLOADING;
    const int failed = s.failed = asset_fetch_failure_count() - s.failures_before;
    /* Replies are not files: one that could not be stored, or a directory's extra file, counts
       in downloaded but stores none of the list. */
    const int stored = s.stored = stored_of_download();
    if (left) {
        k_log(LOG_NOTICE, "Asset sync: left at a stop signal with %d/%d files downloaded", stored, s.download_count);
    } else if (failed > 0) {
        std::string names;
        int named = 0;
        // This run's failures start at the old count: with 3 before and 5 now, failed is 2 and the
        // indexes are 3 and 4.
        for (int i = s.failures_before; i < s.failures_before + failed; i++) {
            if (const char *name = asset_fetch_failure_name(i)) {
                names += (named++ ? ", " : "") + std::string(name);
            }
        }
        // Failures whose name is no longer available are still counted: 5 failures with 3 names
        // end in ", 2 more".
        if (named < failed) names += (named ? ", " : "") + std::to_string(failed - named) + " more";
        k_log(LOG_WARNING, "Asset sync complete: %d/%d files downloaded, %d of the replies not stored (%s: digest "
                           "mismatch, bad data or a cache that cannot be written; left to the lazy fetch)",
              stored, s.download_count, failed, names.c_str());
    } else
        k_log(LOG_INFO, "Asset sync complete: %d/%d files downloaded", stored, s.download_count);
    if (s.downloaded > s.download_count)
        k_log(LOG_INFO, "Asset sync: %d extra file(s) arrived from directory requests (within the %d-byte overfetch budget)",
              s.downloaded - s.download_count, g_client_config.asset_sync_prefix_max_overfetch_bytes);
    // The total replaces the files covered by directories with the requests that brought them: 100
    // files, 60 of them from 4 directory requests, make 100 - 60 + 4 = 44 requests instead of 100.
    if (s.prefix_requests > 0)
        k_log(LOG_INFO, "Asset sync: %d file(s) came from %d directory request(s) — %d request(s) total instead of %d",
              s.prefix_files, s.prefix_requests, s.download_count - s.prefix_files + s.prefix_requests, s.download_count);
    // Only the lists, tables and cursor go. The counters and gave_up stay readable until the next
    // asset_sync_begin zeroes the record.
    free_record();
    s.state = ASSET_SYNC_IDLE;
    s.connection = nullptr;
    return stored;
}

// Makes the same updates as an arrival in asset_sync_step, which keeps the stall clock from
// running out. It must not be called for a reply that step's own pump reported, or that reply
// counts twice. Outside a download it does nothing.
void asset_sync_count_arrival(void) {
    AssetSyncState &s = g_asset_sync;
    if (s.state != ASSET_SYNC_DOWNLOADING) return;
    s.downloaded++;
    s.stalls = 0;
    s.last_progress = asset_clock_now();
}

int asset_sync_files_left(void) {
    const AssetSyncState &s = g_asset_sync;
    if (s.state != ASSET_SYNC_DOWNLOADING) return 0;
    // Counts replies, not stored files, so it is an estimate: 10 files and 4 replies give 6 even
    // if one of the replies could not be stored. The minimum keeps extra files from making it
    // negative.
    return s.download_count - std::min(s.downloaded, s.download_count);
}
