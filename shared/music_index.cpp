/* The music index file. */
#include "music_index.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "asset_resolver.h"
#include "k_files.h"
#include "k_log.h"

// Reads the track list from JSON into a fixed-size record the caller owns, looks tracks up by id,
// and writes the record back as JSON. A load starts from the reserved track alone, replaces it
// with the entries of the file, then restores id 0 if the file left it out. Both lookups for a
// track's asset and name go through one linear search by id, since a track's position need not
// match its id. The functions share no state beyond the record passed in.
#define MUSIC_INDEX_PATH_SIZE 1024

void music_index_init(MusicIndex *idx) {
    if (!idx) return;
    // Zeroing already gives track 0 its id and its empty asset, so only the count and name remain
    // to be set.
    memset(idx, 0, sizeof(*idx));
    idx->count = 1;
    def_copy_text(idx->tracks[0].name, sizeof(idx->tracks[0].name), MUSIC_DEFAULT_TRACK_NAME);
}

/* A NULL or empty path means the package's index, or its name itself when it does not resolve. */
static const char *index_path(const char *path, char *buf, size_t size) {
    // The result may point into buf, so buf must live as long as the returned path is used.
    if (path && path[0]) return path;
    return asset_path_resolve(MUSIC_INDEX_FILE, buf, size) ? buf : MUSIC_INDEX_FILE;
}

/* The count a record can be trusted with. */
static int usable_count(const MusicIndex *idx) {
    // Keeps loops inside the tracks array whatever the record holds: -3 counts as 0, and anything
    // above the capacity as the capacity.
    return idx->count < 0 ? 0 : idx->count > MUSIC_INDEX_TRACKS_MAX ? MUSIC_INDEX_TRACKS_MAX : idx->count;
}

int music_index_find(const MusicIndex *idx, int id) {
    if (!idx) return -1;
    const int n = usable_count(idx);
    for (int i = 0; i < n; ++i)
        if (idx->tracks[i].id == id) return i;
    return -1;
}

const char *music_index_get_asset(const MusicIndex *idx, int id) {
    const int at = music_index_find(idx, id);
    // An unknown id and a track without an asset both give NULL. The pointer leads into idx and is
    // good only while the record stays unchanged.
    return at >= 0 && idx->tracks[at].asset[0] ? idx->tracks[at].asset : NULL;
}

const char *music_index_get_name(const MusicIndex *idx, int id) {
    const int at = music_index_find(idx, id);
    return at >= 0 ? idx->tracks[at].name : NULL;
}

static void read_tracks(MusicIndex *idx, const cJSON *tracks) {
    // Drops the reserved track set by music_index_init, so an id 0 in the file is not refused as a
    // duplicate.
    idx->count = 0;
    const cJSON *el = NULL;
    cJSON_ArrayForEach(el, tracks) {
        if (idx->count >= MUSIC_INDEX_TRACKS_MAX) {
            k_log(LOG_ERR, "music_index_load: max %d tracks reached, dropping rest", MUSIC_INDEX_TRACKS_MAX);
            break;
        }
        int id = 0;
        if (!def_json_int(el, "id", &id)) {
            k_log(LOG_ERR, "music_index_load: track entry missing numeric 'id'");
            continue;
        }
        // Searches only the entries accepted so far, so the first of two equal ids wins.
        if (music_index_find(idx, id) >= 0) {
            k_log(LOG_ERR, "music_index_load: duplicate id %d, skipping", id);
            continue;
        }
        // A slot is taken only after the id checks, so skipped entries leave no gaps. Clearing it
        // matters for slot 0, which still holds the default name.
        MusicTrack &t = idx->tracks[idx->count++];
        memset(&t, 0, sizeof(t));
        t.id = id;
        // A track with id 7 and no usable name becomes "track_7".
        if (!def_json_string(el, "name", t.name, sizeof(t.name))) snprintf(t.name, sizeof(t.name), "track_%d", id);
        def_json_string(el, "asset", t.asset, sizeof(t.asset));
    }
}

/* Track 0 always exists and never plays anything. */
static void ensure_reserved_track(MusicIndex *idx, const char *path) {
    const int at = music_index_find(idx, 0);
    if (at >= 0) {
        if (idx->tracks[at].asset[0]) {
            k_log(LOG_NOTICE, "music_index_load: id 0 had non-empty asset, normalizing to empty");
            idx->tracks[at].asset[0] = '\0';
        }
        return;
    }
    // A full table gives up its last track: with 64 entries, 63 stay and move to positions 1 to
    // 63, and the count returns to 64. Without this the move would run past the array.
    if (idx->count >= MUSIC_INDEX_TRACKS_MAX) idx->count = MUSIC_INDEX_TRACKS_MAX - 1;
    memmove(&idx->tracks[1], &idx->tracks[0], static_cast<size_t>(idx->count) * sizeof(MusicTrack));
    memset(&idx->tracks[0], 0, sizeof(MusicTrack));
    def_copy_text(idx->tracks[0].name, sizeof(idx->tracks[0].name), MUSIC_DEFAULT_TRACK_NAME);
    idx->count++;
    k_log(LOG_NOTICE, "music_index_load: %s missing reserved id 0, inserted", path);
}

int music_index_load(const char *path, MusicIndex *idx) {
    if (!idx) return 0;
    // Done before anything can fail, so every failure return below leaves the reserved track in
    // idx.
    music_index_init(idx);
    char buf[MUSIC_INDEX_PATH_SIZE];
    path = index_path(path, buf, sizeof(buf));
    size_t len = 0;
    char *text = def_read_file(path, &len);
    if (!text) {
        k_log(LOG_NOTICE, "music_index_load: %s missing — using reserved-0 only", path);
        return 0;
    }
    cJSON *doc = def_parse_json(text, len);
    free(text);
    if (!doc) {
        k_log(LOG_ERR, "music_index_load: JSON parse error in %s", path);
        return 0;
    }
    const cJSON *tracks = def_json_array(doc, "tracks");
    if (!tracks) {
        k_log(LOG_ERR, "music_index_load: 'tracks' is missing or not an array in %s", path);
        cJSON_Delete(doc);
        return 0;
    }
    // The entries are copied out of the tree, which must therefore outlive this call.
    read_tracks(idx, tracks);
    cJSON_Delete(doc);
    ensure_reserved_track(idx, path);
    k_log(LOG_INFO, "music_index_load: loaded %d tracks from %s", idx->count, path);
    return 1;
}

struct JsonFree {
    void operator()(cJSON *doc) const { cJSON_Delete(doc); }
};

static cJSON *index_to_json(const MusicIndex *idx) {
    std::unique_ptr<cJSON, JsonFree> root(cJSON_CreateObject());
    cJSON *tracks = root ? cJSON_AddArrayToObject(root.get(), "tracks") : NULL;
    if (!tracks) return NULL;
    const int n = usable_count(idx);
    for (int i = 0; i < n; ++i) {
        const MusicTrack &t = idx->tracks[i];
        cJSON *o = cJSON_CreateObject();
        // Until it is attached, o is not part of root and must be deleted by hand; after that,
        // root's deleter frees it on any early return.
        if (!o || !cJSON_AddItemToArray(tracks, o)) {
            cJSON_Delete(o);
            return NULL;
        }
        if (!cJSON_AddNumberToObject(o, "id", t.id) || !cJSON_AddStringToObject(o, "name", t.name) ||
            !cJSON_AddStringToObject(o, "asset", t.asset))
            return NULL;
    }
    return root.release();
}

int music_index_save(const char *path, const MusicIndex *idx) {
    if (!idx) return 0;
    char buf[MUSIC_INDEX_PATH_SIZE];
    path = index_path(path, buf, sizeof(buf));
    std::string text;
    {
        std::unique_ptr<cJSON, JsonFree> doc(index_to_json(idx));
        char *printed = doc ? def_print_json(doc.get()) : NULL;
        if (printed) {
            text = printed;
            text += '\n';
            free(printed);
        }
    }
    // Printed text always gains a newline, so empty text means that building or printing the JSON
    // failed, and the file is then left untouched.
    if (text.empty() || k_file_replace(path, text.data(), text.size(), 0666 | K_FILE_KEEP_MODE) != K_FILE_REPLACED) {
        k_log(LOG_ERR, "music_index_save: cannot write %s", path);
        return 0;
    }
    k_log(LOG_INFO, "music_index_save: wrote %d tracks to %s", usable_count(idx), path);
    return 1;
}
