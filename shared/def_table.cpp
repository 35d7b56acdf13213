/* The definition load frame shared by every definition kind. */
#include "def_table.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "asset_resolver.h"
#include "k_files.h"
#include "k_json.h"
#include "k_log.h"
#include "localization.h"

// Finds, parses and stores definition files for the kinds of game data listed here.
// def_frame_load_dir empties a table, walks a folder in name order and gives each JSON file to
// def_frame_load_file, which checks type and id, takes a slot, fills it and commits it. A slot
// counts as loaded only after the commit. Records are plain memory that begins with the id text,
// and both the hash index and the scan that replaces it rely on that. The file readers, walkers
// and getters also work without a table.
const DEF_KIND_INFO def_kinds[DEF_KIND_COUNT] = {
    {DEF_KIND_WEAPON, "weapons", "weapon_defs", WEAPON_DEFS_MAX, WEAPON_DEFS_INDEX_BUCKETS},
    {DEF_KIND_CLOTHES, "clothes", "clothes_defs", CLOTHES_DEFS_MAX, CLOTHES_DEFS_INDEX_BUCKETS},
    {DEF_KIND_ARROW, "ammo/arrows", "arrow_defs", ARROW_DEFS_MAX, ARROW_DEFS_INDEX_BUCKETS},
    {DEF_KIND_POTION, "potions", "potion_defs", POTION_DEFS_MAX, POTION_DEFS_INDEX_BUCKETS},
    {DEF_KIND_SCROLL, "scrolls", "scroll_defs", SCROLL_DEFS_MAX, SCROLL_DEFS_INDEX_BUCKETS},
    {DEF_KIND_SPELL, "spells", "spell_defs", SPELL_DEFS_MAX, SPELL_DEFS_INDEX_BUCKETS},
    {DEF_KIND_SKILL, "skills", "skill_defs", SKILL_DEFS_MAX, SKILL_DEFS_INDEX_BUCKETS},
    {DEF_KIND_RECIPE, "recipes", "recipe_defs", RECIPE_DEFS_MAX, RECIPE_DEFS_INDEX_BUCKETS},
    {DEF_KIND_NPC, "enemies", "npc_defs", NPC_DEFS_MAX, NPC_DEFS_INDEX_BUCKETS}, /* then "npcs" */
    {DEF_KIND_PARTICLE_EMITTER, "particles", "particle_emitter_defs", PARTICLE_EMITTER_DEFS_MAX,
     PARTICLE_EMITTER_DEFS_INDEX_BUCKETS},
    {DEF_KIND_PLAYER_TYPE, "players", "player_type_scan", PLAYER_TYPES_MAX, 0},
    {DEF_KIND_QUEST, "quests", "quest_defs", QUEST_DEFS_MAX, QUEST_DEFS_INDEX_BUCKETS},
    {DEF_KIND_DIALOG, "dialogs", "dialog_defs", DIALOG_DEFS_MAX, DIALOG_DEFS_INDEX_BUCKETS},
    {DEF_KIND_STATIC_OBJECT, "objects/static", "static_object_defs", STATIC_OBJECT_DEFS_MAX,
     STATIC_OBJECT_DEFS_INDEX_BUCKETS},
    {DEF_KIND_ANIMATED_TILE, "tiles/animated_tiles.json", "animated_tiles_load", ANIMATED_TILES_MAX, 0},
    {DEF_KIND_MUSIC_INDEX, "musics/music_index.json", "music_index_load", MUSIC_INDEX_TRACKS_MAX, 0},
};

const DEF_KIND_INFO *def_kind_info(int kind) {
    if (kind < 0 || kind >= DEF_KIND_COUNT) return NULL;
    // The row is picked by position, so the rows above must stand in the order of the kind
    // numbers; the kind stored in a row is not looked at.
    return &def_kinds[kind];
}

/* ------------------------------------------------------------------------------------------ */
/* Tables                                                                                      */

static char *record_at(const DEF_TABLE *table, int index) {
    // Does no bounds check; callers do that. The cast makes the product a size_t, so the offset of
    // a large table does not overflow an int.
    return static_cast<char *>(table->records) + static_cast<size_t>(index) * table->record_size;
}

void def_table_clear(DEF_TABLE *table) {
    __k_assert(table, return);
    // The index holds addresses of records, so it goes before they are wiped.
    if (table->index) destroy_ht(&table->index);
    // high_water can exceed count by a slot that was filled but never committed: with 5 records
    // and a refused sixth, 6 are wiped. Stopping there leaves the untouched pages of a mapped
    // table unbacked.
    const int touched = std::clamp(std::max(table->high_water, table->count), 0, table->capacity);
    if (table->records) memset(table->records, 0, static_cast<size_t>(touched) * table->record_size);
    table->count = 0;
    table->high_water = 0;
}

// Drops the records without wiping them. high_water stays as it is, so a later def_table_clear
// still reaches the old bytes.
void def_table_forget(DEF_TABLE *table) {
    __k_assert(table, return);
    if (table->index) destroy_ht(&table->index);
    table->count = 0;
}

void *def_table_get(const DEF_TABLE *table, int index) {
    // The limit is count, not capacity, so a slot that is still being filled cannot be fetched.
    if (!table || index < 0 || index >= table->count) return NULL;
    return record_at(table, index);
}

static void *scan_for_id(const DEF_TABLE *table, const char *id) {
    for (int i = 0; i < table->count; ++i) {
        char *rec = record_at(table, i);
        if (strcmp(rec, id) == 0) return rec;
    }
    return NULL;
}

void *def_table_find(const DEF_TABLE *table, const char *id) {
    /* A stored id holds at most DEF_ID_SIZE - 1 bytes: a longer one (a server may send any size)
       names no record and is not hashed or compared. */
    if (!table || !id || strnlen(id, DEF_ID_SIZE) == DEF_ID_SIZE) return NULL;
    /* The index always holds every loaded record (a failed insertion drops it until the next
       one rebuilds it), so it alone decides while it exists. */
    if (table->index) {
        void *rec = NULL;
        // The index cannot hold an empty key, so an empty id is answered without asking it.
        if (id[0] && ht_get_ptr(table->index, id, &rec)) return rec;
        return NULL;
    }
    return scan_for_id(table, id);
}

int def_table_has_id(const DEF_TABLE *table, const char *id) {
    if (!table || !id) return FALSE;
    /* Stored ids are cut to 63 bytes, so two longer ids that share their first 63 are one. The
       records are compared one by one, not through the index: the index cannot hold the empty
       id, which is a duplicate like any other. */
    char cut[DEF_ID_SIZE];
    // A new id of 70 bytes is compared by its first 63, just as it would be stored.
    // def_table_find, by contrast, refuses an id of that length.
    def_copy_text(cut, sizeof(cut), id);
    return scan_for_id(table, cut) ? TRUE : FALSE;
}

// Returns the slot after the last committed record without counting it. A second call without a
// commit in between wipes and returns the same slot, which is how a refused record is dropped.
void *def_table_next_slot(DEF_TABLE *table) {
    if (!table || table->count >= table->capacity) return NULL;
    if (!table->records) {
        /* Pages come zeroed and are backed only as records are written. */
        const size_t bytes = static_cast<size_t>(table->capacity) * table->record_size;
        // The whole capacity is mapped at once, so records never move as the table grows and the
        // addresses in the index and with callers stay good.
        void *mem = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mem == MAP_FAILED) {
            k_log(LOG_ERR, "def_table: cannot map %zu bytes for %d records: %s", bytes, table->capacity, strerror(errno));
            return NULL;
        }
        table->records = mem;
    }
    char *rec = record_at(table, table->count);
    // Needed even for fresh memory's sake, since a refused record or def_table_forget may have
    // left bytes here, and the fill functions count on zeros.
    memset(rec, 0, table->record_size);
    /* A slot filled and then refused (an incomplete recipe) is dirty all the same. */
    if (table->high_water <= table->count) table->high_water = table->count + 1;
    return rec;
}

/* Puts every loaded record into a new index; on any failure there is no index (find scans) and
   the next commit tries again. */
static void rebuild_index(DEF_TABLE *table) {
    table->index = new_ht(table->index_buckets);
    if (!table->index) return;
    for (int i = 0; i < table->count; ++i) {
        char *rec = record_at(table, i);
        if (!rec[0]) continue; /* the empty key cannot be stored; such a record is found by no id */
        if (!ht_put_ptr(table->index, rec, rec, NULL, NULL)) {
            // An index with a record missing would be worse than none, because def_table_find
            // takes a miss in the index as final.
            destroy_ht(&table->index);
            return;
        }
    }
}

// Call it once the slot from def_table_next_slot holds its final id: the id is indexed here and
// must not change afterwards.
void def_table_commit(DEF_TABLE *table) {
    __k_assert(table && table->count < table->capacity, return);
    // Taken before count is raised: with 4 records loaded, the new one is at index 4.
    char *rec = record_at(table, table->count);
    table->count++;
    // With zero buckets the table never gets an index and every lookup scans.
    if (table->index_buckets == 0) return;
    if (!table->index) {
        // Covers the first record as well as the recovery after a failed insertion. The new record
        // is already counted, so the rebuild includes it.
        rebuild_index(table);
        return;
    }
    // On failure the index is dropped whole; lookups scan until the next commit rebuilds it.
    if (rec[0] && !ht_put_ptr(table->index, rec, rec, NULL, NULL)) destroy_ht(&table->index);
}

/* ------------------------------------------------------------------------------------------ */
/* Files and parsing                                                                           */

char *def_read_file(const char *path, size_t *length) {
    __k_assert(path, return NULL);
    /* Non-blocking open: a FIFO named like a definition must not stall the loader. */
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return NULL;
    struct stat st;
    // The check is made on the open descriptor, so it concerns the very file that is read even if
    // the path is replaced meanwhile. Empty files are refused along with oversized ones.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > DEF_FILE_SIZE_MAX) {
        close(fd);
        return NULL;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    char *buf = static_cast<char *>(malloc(size + 1));
    if (!buf) {
        close(fd);
        return NULL;
    }
    size_t got = 0;
    while (got < size) {
        // One read may return less than asked, so the loop goes on from what it has. A signal only
        // repeats the call; end of file or an error leaves got short.
        const ssize_t n = read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != size) { /* a read error, or the file shrank under us */
        free(buf);
        return NULL;
    }
    // The extra byte lets the text serve as a C string; the reported length does not include it.
    buf[size] = '\0';
    if (length) *length = size;
    return buf;
}

/* One "C" locale object for the process, made on first use and kept to the end. Every JSON parse
   of the shared code (definitions, maps, locale files) goes through def_parse_json. */
static locale_t c_numeric_locale(void) {
    // C++ initialises a local static once even when several threads arrive together. If newlocale
    // fails, the null value stays for good.
    static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return c;
}

namespace {
/* The "C" numeric locale for this thread while it lives; other threads keep their formatting,
   which a process-wide setlocale would not. Without a "C" locale object nothing is switched. */
class CNumericScope {
public:
    // c_ is declared before previous_ and so is initialised first, which the second initialiser
    // needs.
    CNumericScope() : c_(c_numeric_locale()), previous_(c_ ? uselocale(c_) : (locale_t)0) {}
    ~CNumericScope() {
        if (c_) uselocale(previous_);
    }
    // A copy would restore the old locale a second time, possibly in the middle of another scope.
    CNumericScope(const CNumericScope &) = delete;
    CNumericScope &operator=(const CNumericScope &) = delete;

private:
    locale_t c_;
    locale_t previous_;
};
}  // namespace

cJSON *def_parse_json(const char *text, size_t length) { return def_parse_json_at(text, length, NULL, NULL); }

cJSON *def_parse_json_at(const char *text, size_t length, int *error_line, int *error_column) {
    __k_assert(text, return NULL);
    // Must live until the parse returns. In a locale with a decimal comma, strtod stops at the
    // point and reads "1.5" as 1.
    CNumericScope c_numbers;
    return k_json_parse_at(text, length, error_line, error_column);
}

// The text is allocated by cJSON, so the caller releases it with cJSON_free.
char *def_print_json(const cJSON *doc) {
    __k_assert(doc, return NULL);
    CNumericScope c_numbers;
    return cJSON_Print(doc);
}

cJSON *def_load_json(const char *path, DefReadStatus *status) {
    size_t len = 0;
    char *buf = def_read_file(path, &len);
    if (!buf) {
        // Stands for every failure of def_read_file, so an empty, oversized or irregular file is
        // reported this way too.
        if (status) *status = DEF_READ_CANNOT_OPEN;
        return NULL;
    }
    cJSON *doc = def_parse_json(buf, len);
    free(buf);
    if (status) *status = doc ? DEF_READ_OK : DEF_READ_PARSE_FAILED;
    return doc;
}

// func is the name shown in the log line, so the message appears under the calling loader. The
// caller owns the returned tree.
cJSON *def_load_json_logged(const char *path, const char *prefix, const char *func) {
    DefReadStatus status = DEF_READ_OK;
    cJSON *doc = def_load_json(path, &status);
    if (!doc) {
        /* The per-file step of each loader names itself in these lines. */
        if (status == DEF_READ_CANNOT_OPEN)
            DEF_FRAME_LOG(LOG_WARNING, func, "%s: cannot open %s", prefix, path);
        else
            DEF_FRAME_LOG(LOG_WARNING, func, "%s: failed to parse %s", prefix, path);
    }
    return doc;
}

// Returns out, which is empty when none of the tests finds anything. The tests run from the basic
// to the special and the first hit decides, so a directory is reported as such and not by its
// size.
const char *def_file_trouble(const char *path, size_t max, char *out, size_t size) {
    __k_assert(out && size > 0, return "");
    out[0] = '\0';
    __k_assert(path, return out);
    struct stat st;
    if (stat(path, &st) != 0) {
        snprintf(out, size, "%s", errno == ENOENT ? "not found" : "is unreadable");
        if (errno != ENOENT) snprintf(out, size, "is unreadable (%s)", strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        snprintf(out, size, "is not a regular file");
    } else if (st.st_size == 0) {
        snprintf(out, size, "is empty");
    } else if (static_cast<unsigned long long>(st.st_size) > max) {
        // The limit itself is still allowed: with a max of 100, a file of 100 bytes passes and one
        // of 101 is oversized.
        snprintf(out, size, "is oversized (%lld bytes, more than %zu)", static_cast<long long>(st.st_size), max);
    } else if (access(path, R_OK) != 0) {
        snprintf(out, size, "is unreadable (%s)", strerror(errno));
    }
    return out;
}

int def_set_aside(const char *path, const char *who, char *why, size_t why_size, char *kept_out, size_t kept_size) {
    __k_assert(path, return FALSE);
    who = who ? who : "";
    const std::string first = std::string(path) + DEF_SET_ASIDE_SUFFIX;
    for (int n = 0; n < DEF_SET_ASIDE_MAX; ++n) {
        // The first try is the path with the suffix, the next ones add ".1", ".2" and so on up to
        // DEF_SET_ASIDE_MAX - 1.
        const std::string kept = n == 0 ? first : first + "." + std::to_string(n);
        // A rename that refuses to replace keeps earlier set-aside files, and leaves no gap
        // between a check and the move in which the name could be taken.
        if (k_file_rename_noreplace(path, kept.c_str())) {
            // A caller that takes the new name is left to report it; otherwise it is logged here.
            // The reason for a failure is treated the same way.
            if (kept_out && kept_size > 0)
                snprintf(kept_out, kept_size, "%s", kept.c_str());
            else
                k_log(LOG_WARNING, "%s: kept %s as %s", who, path, kept.c_str());
            return TRUE;
        }
        // Only a taken name is worth another try. Any other error would meet the next name as
        // well, so it ends the search.
        if (errno != EEXIST) {
            // Saved at once, as later calls may change errno.
            const int err = errno;
            if (why && why_size > 0)
                snprintf(why, why_size, "%s: %s", kept.c_str(), strerror(err));
            else
                k_log(LOG_WARNING, "%s: cannot keep %s aside as %s: %s", who, path, kept.c_str(), strerror(err));
            return FALSE;
        }
    }
    if (why && why_size > 0)
        snprintf(why, why_size, "%s to %s.%d are all taken", first.c_str(), first.c_str(), DEF_SET_ASIDE_MAX - 1);
    else
        k_log(LOG_WARNING, "%s: cannot keep %s aside: %s to %s.%d are all taken", who, path, first.c_str(),
              first.c_str(), DEF_SET_ASIDE_MAX - 1);
    return FALSE;
}

namespace {

/* The paths def_keep_aside could not keep aside, for the process's life or until released. */
std::set<std::string> &held_paths() {
    static std::set<std::string> paths;
    return paths;
}

}  // namespace

int def_keep_aside(const char *path, const char *who, const char *outcome) {
    __k_assert(path, return FALSE);
    char why[DEF_SET_ASIDE_WHY_SIZE];
    // Passing a buffer for the reason keeps def_set_aside from logging the failure, so it appears
    // once, in the error line below.
    if (def_set_aside(path, who, why, sizeof why)) return TRUE;
    // The path is kept as text: "a.json" and "./a.json" are two entries, so def_save_held and
    // def_release_hold need the same spelling.
    held_paths().insert(path);
    k_log(LOG_ERR, "%s: %s cannot be kept aside (%s) \u2014 %s", who ? who : "", path, why, outcome ? outcome : "");
    return FALSE;
}

int def_save_held(const char *path) { return path && held_paths().count(path) ? TRUE : FALSE; }

void def_release_hold(const char *path) {
    if (path) held_paths().erase(path);
}

/* ------------------------------------------------------------------------------------------ */
/* Directories                                                                                 */

/* The names of one directory, less "." and ".."; false when it cannot be opened. */
static bool read_names(const char *dir, std::vector<std::string> *names) {
    DIR *d = opendir(dir);
    if (!d) return false;
    while (struct dirent *ent = readdir(d)) {
        if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) continue;
        // Appends, so that a second call can add another folder's names to the same list. The
        // order is whatever the file system gives.
        names->emplace_back(ent->d_name);
    }
    closedir(d);
    return true;
}

char **def_list_dir_sorted(const char *dir, int *count) {
    __k_assert(dir, return NULL);
    /* A folder of the asset view lists its twin's names too: the cache holds only part of it. */
    std::vector<std::string> names;
    char twin[ASSET_DIR_PATH_MAX];
    const bool listed = read_names(dir, &names);
    // The twin is tried even when the folder itself cannot be opened; one of the two is enough for
    // a list.
    const bool twin_listed = asset_path_folder_twin(dir, twin, sizeof twin) && read_names(twin, &names);
    if (!listed && !twin_listed) return NULL;
    std::sort(names.begin(), names.end()); /* std::string compares bytes as unsigned char */
    // unique drops only equal neighbours, so the sort has to come first. A name found in both
    // folders is then listed once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    char **list = NULL;
    // The extra entry is the NULL that ends the list. When a strdup fails, def_free_dir_list also
    // stops at the first NULL, so entries not yet filled must be NULL.
    K_ALLOC(list, char *, names.size() + 1);
    if (!list) return NULL;
    for (size_t i = 0; i < names.size(); ++i) {
        list[i] = strdup(names[i].c_str());
        if (!list[i]) {
            def_free_dir_list(&list);
            return NULL;
        }
    }
    if (count) *count = static_cast<int>(names.size());
    return list;
}

// Takes the address of the list so that it can set it to NULL, which makes a second call harmless.
void def_free_dir_list(char ***list) {
    if (!list || !*list) return;
    for (char **p = *list; *p; ++p) free(*p);
    free(*list);
    *list = NULL;
}

int def_is_json_name(const char *name) {
    if (!name) return FALSE;
    const size_t len = strlen(name);
    // The length must exceed 5, so a file named just ".json" is refused while "a.json" passes. The
    // case has to match.
    return len > 5 && strcmp(name + len - 5, ".json") == 0 ? TRUE : FALSE;
}

/* "%s/%s" of dir and name as the asset view holds it into path, or false with a warning when it
   does not fit: a cut path could name another file. */
static bool join_or_warn(char *path, size_t size, const char *dir, const char *name) {
    if (asset_path_in_folder(dir, name, path, size)) return true;
    k_log(LOG_WARNING, "def_walk_json_dir: path too long, skipped: %s/%s", dir, name);
    return false;
}

// Returns -1 when the folder cannot be listed, which callers can tell from a folder that gave 0.
static int walk_json_names(const char *dir, size_t path_size, bool skip_hidden, DefFileFn fn, void *user) {
    char **names = def_list_dir_sorted(dir, NULL);
    if (!names) return -1;
    std::vector<char> path(path_size);
    int loaded = 0;
    for (char **p = names; *p; ++p) {
        if ((skip_hidden && (*p)[0] == '.') || !def_is_json_name(*p)) continue;
        // The sum is of what fn returns, so fn must return how many definitions it took. The path
        // buffer is reused for the next name, so fn has to copy a path it wants to keep.
        if (join_or_warn(path.data(), path_size, dir, *p)) loaded += fn(path.data(), user);
    }
    def_free_dir_list(&names);
    return loaded;
}

int def_walk_json_dir_sized(const char *dir, size_t path_size, DefFileFn fn, void *user) {
    __k_assert(dir, return -1);
    __k_assert(fn, return -1);
    __k_assert(path_size > 0, return -1);
    // Hidden names are not skipped at this level: ".a.json" is passed to fn, while the two-level
    // walk leaves it out.
    return walk_json_names(dir, path_size, false, fn, user);
}

int def_walk_json_dir(const char *dir, DefFileFn fn, void *user) {
    return def_walk_json_dir_sized(dir, DEF_PATH_SIZE, fn, user);
}

int def_walk_json_two_levels(const char *dir, DefFileFn fn, void *user) {
    __k_assert(dir, return -1);
    __k_assert(fn, return -1);
    char **names = def_list_dir_sorted(dir, NULL);
    if (!names) return -1;
    int loaded = 0;
    for (char **p = names; *p; ++p) {
        if ((*p)[0] == '.') continue;
        char path[DEF_PATH_SIZE];
        if (!join_or_warn(path, sizeof(path), dir, *p)) continue;
        // Files and subdirectories are taken together in name order, so "a.json" comes before the
        // files in "b". With duplicate ids this order decides which one stays.
        if (def_is_json_name(*p)) {
            loaded += fn(path, user);
            continue;
        }
        /* Anything else may be a subdirectory; what cannot be listed is passed over. */
        const int got = walk_json_names(path, DEF_DEEP_PATH_SIZE, true, fn, user);
        // A folder that cannot be listed returns -1, which must not be added to the sum.
        if (got > 0) loaded += got;
    }
    def_free_dir_list(&names);
    return loaded;
}


static int walk_tree(const char *dir, size_t path_max, DefTreeFn fn, void *user, int *dir_missing) {
    char **names = def_list_dir_sorted(dir, NULL);
    if (!names) {
        // Only the top folder can set this, as the recursion passes NULL; a deeper folder that
        // cannot be listed just adds nothing.
        if (dir_missing) *dir_missing = 1;
        return 0;
    }
    // Every level needs its own buffer, because the recursion uses this one as its folder name.
    // Keeping it on the heap spares the stack in deep trees.
    std::vector<char> path(path_max);
    int total = 0;
    for (char **p = names; *p; ++p) {
        if ((*p)[0] == '.') continue;
        if (!asset_path_in_folder(dir, *p, path.data(), path_max)) {
            k_log(LOG_WARNING, "def_walk_tree: path too long, skipped: %s/%s", dir, *p);
            continue;
        }
        struct stat st;
        // lstat shows a link as a link, so linked directories can be recognised and left out;
        // following them could lead round in a circle.
        if (lstat(path.data(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            total += walk_tree(path.data(), path_max, fn, user, NULL);
            continue;
        }
        /* A link is read when it names a file; one that names a directory is not entered. */
        if (S_ISLNK(st.st_mode) && (stat(path.data(), &st) != 0 || S_ISDIR(st.st_mode))) continue;
        total += fn(path.data(), *p, user);
    }
    def_free_dir_list(&names);
    return total;
}

int def_walk_tree(const char *dir, size_t path_max, DefTreeFn fn, void *user, int *dir_missing) {
    __k_assert(dir, return 0);
    __k_assert(fn, return 0);
    __k_assert(path_max > 0, return 0);
    // Reset first, so that the caller can tell a missing folder from one that merely gave 0.
    if (dir_missing) *dir_missing = 0;
    return walk_tree(dir, path_max, fn, user, dir_missing);
}

/* ------------------------------------------------------------------------------------------ */
/* The load frame                                                                              */

int def_guess_from_id(const char *id, const DEF_ID_GUESS *guesses, size_t count, int fallback) {
    // The first needle in list order that occurs anywhere in the id decides, not the longest or
    // the leftmost, so the order of the list matters. Case counts.
    if (!id || !guesses) return fallback;
    for (size_t i = 0; i < count; ++i)
        if (strstr(id, guesses[i].needle)) return guesses[i].value;
    return fallback;
}

int def_word_index(const char *word, const char *const *words, int count, int fallback) {
    if (!word || !words) return fallback;
    // A NULL entry in the list is passed over and its index can never be returned.
    for (int i = 0; i < count; ++i)
        if (words[i] && strcmp(word, words[i]) == 0) return i;
    return fallback;
}

int def_frame_load_file(const char *path, void *user) {
    const DEF_FILE_FRAME *f = static_cast<const DEF_FILE_FRAME *>(user);
    __k_assert(path && f, return 0);
    DEF_TABLE *table = f->table;
    // Tested before the file is opened, so a full table costs no reading or parsing for the files
    // that remain.
    if (table->count >= table->capacity) {
        DEF_FRAME_LOG(LOG_WARNING, f->step, "%s: max definitions reached (%d)", f->prefix, table->capacity);
        return 0;
    }
    cJSON *doc = def_load_json_logged(path, f->prefix, f->step);
    if (!doc) return 0;
    int loaded = 0;
    // The text belongs to doc, so it is good only until the delete at the end; the record gets its
    // own copy.
    const char *id = def_json_text(doc, "id");
    // The type is judged before the id, so a file of another kind that also lacks an id stays
    // silent.
    if (!f->accepts(def_json_text(doc, "type"))) {
        /* another kind's file: no message */
    } else if (!id) {
        DEF_FRAME_LOG(LOG_WARNING, f->step, "%s: no 'id' in %s", f->prefix, path);
    } else if (def_table_has_id(table, id)) {
        if (f->log_duplicates) DEF_FRAME_LOG(LOG_DEBUG, f->step, "%s: duplicate id '%s', skipping", f->prefix, id);
    } else if (char *rec = static_cast<char *>(def_table_next_slot(table))) {
        // Copied before fill runs, because fill functions build default names and paths from the
        // id in the record.
        def_copy_text(rec, DEF_ID_SIZE, id);
        f->fill(rec, doc);
        // Comes after fill, so no lookup can return a half-filled record.
        def_table_commit(table);
        char detail[DEF_DESCRIBE_SIZE];
        // Leaves a valid empty text for the log if describe writes nothing.
        detail[0] = '\0';
        f->describe(rec, detail, sizeof detail);
        DEF_FRAME_LOG(LOG_DEBUG, f->step, "%s: loaded '%s' (%s)", f->prefix, rec, detail);
        loaded = 1;
    }
    cJSON_Delete(doc);
    return loaded;
}

/* Each subdirectory's files in turn; -1 when dir cannot be opened. */
static int walk_subdirs(const DEF_FILE_FRAME *f, const char *dir) {
    char **names = def_list_dir_sorted(dir, NULL);
    if (!names) return -1;
    int loaded = 0;
    for (char **p = names; *p; ++p) {
        if ((*p)[0] == '.') continue;
        char sub[DEF_PATH_SIZE];
        if (!asset_path_in_folder(dir, *p, sub, sizeof(sub))) {
            /* A cut path could name another directory. */
            DEF_FRAME_LOG(LOG_WARNING, f->loader, "%s: path too long, skipped: %s/%s", f->prefix, dir, *p);
            continue;
        }
        struct stat st;
        // stat follows links, so a linked directory is entered here, unlike in def_walk_tree.
        // Loose files beside the subdirectories are ignored.
        if (stat(sub, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const int got = def_walk_json_dir(sub, def_frame_load_file, const_cast<DEF_FILE_FRAME *>(f));
        if (got > 0) loaded += got;
    }
    def_free_dir_list(&names);
    return loaded;
}

int def_frame_load_dir(const DEF_FILE_FRAME *frame, const char *dir) {
    __k_assert(frame, return 0);
    if (!dir) return 0;
    // Happens before the folder is opened, so a missing folder leaves an empty table and not the
    // old records.
    def_table_clear(frame->table);
    // The walkers pass user as a plain void pointer; def_frame_load_file casts it back to const
    // and does not write to the frame.
    void *user = const_cast<DEF_FILE_FRAME *>(frame);
    const int loaded = frame->walk == DEF_WALK_SUBDIRS ? walk_subdirs(frame, dir)
                       : frame->walk == DEF_WALK_TWO_LEVELS  ? def_walk_json_two_levels(dir, def_frame_load_file, user)
                                                       : def_walk_json_dir(dir, def_frame_load_file, user);
    // Only a top folder that cannot be opened gets here; a readable folder without usable files is
    // logged as 0 loaded.
    if (loaded < 0) {
        DEF_FRAME_LOG(frame->missing_dir_level, frame->loader, "%s: cannot open directory '%s'", frame->loader, dir);
        return 0;
    }
    DEF_FRAME_LOG(LOG_INFO, frame->loader, "%s: loaded %d %s definitions from '%s'", frame->prefix, loaded, frame->noun,
                  dir);
    return loaded;
}

/* ------------------------------------------------------------------------------------------ */
/* Getters                                                                                     */

static const cJSON *member(const cJSON *obj, const char *key) {
    // The type test matters because the lookup walks an item's children, and an array has children
    // too. NULL is a valid argument, so the getters can be chained on optional objects.
    if (!obj || !key || !cJSON_IsObject(obj)) return NULL;
    return cJSON_GetObjectItemCaseSensitive(obj, key);
}

void def_copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    // Reads at most size - 1 bytes of the source and leaves room for the terminator: "sword" into
    // 4 bytes becomes "swo".
    const size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Tells only whether the key is there; a member with the value null counts as present.
int def_json_has(const cJSON *obj, const char *key) { return member(obj, key) ? TRUE : FALSE; }

const char *def_json_text(const cJSON *obj, const char *key) {
    const cJSON *v = member(obj, key);
    // cJSON_IsString is false for NULL, so a missing key needs no test of its own. The text lives
    // as long as the document.
    return cJSON_IsString(v) ? v->valuestring : NULL;
}

int def_json_string(const cJSON *obj, const char *key, char *dst, size_t size) {
    const cJSON *v = member(obj, key);
    // On failure dst is left alone, so a default put there beforehand survives.
    if (!cJSON_IsString(v) || !v->valuestring) return FALSE;
    def_copy_text(dst, size, v->valuestring);
    return TRUE;
}

int def_json_int(const cJSON *obj, const char *key, int *out) {
    const cJSON *v = member(obj, key);
    // The target is written only on success, like in the other number getters. cJSON keeps a
    // truncated int beside the double, so 3.9 is read as 3.
    if (!cJSON_IsNumber(v) || !out) return FALSE;
    *out = v->valueint;
    return TRUE;
}

int def_json_float(const cJSON *obj, const char *key, float *out) {
    const cJSON *v = member(obj, key);
    if (!cJSON_IsNumber(v) || !out) return FALSE;
    *out = static_cast<float>(v->valuedouble);
    return TRUE;
}

int def_json_double(const cJSON *obj, const char *key, double *out) {
    const cJSON *v = member(obj, key);
    if (!cJSON_IsNumber(v) || !out) return FALSE;
    *out = v->valuedouble;
    return TRUE;
}

int def_json_bool(const cJSON *obj, const char *key, int *out) {
    const cJSON *v = member(obj, key);
    // Only true and false count; the number 1 or the text "true" leaves the target unchanged.
    if (!cJSON_IsBool(v) || !out) return FALSE;
    *out = cJSON_IsTrue(v) ? 1 : 0;
    return TRUE;
}

int def_json_flag(const cJSON *obj, const char *key) {
    // The default is 1, so a flag is off only when the file says false.
    int v = 1;
    def_json_bool(obj, key, &v);
    return v;
}

const cJSON *def_json_object(const cJSON *obj, const char *key) {
    const cJSON *v = member(obj, key);
    return cJSON_IsObject(v) ? v : NULL;
}

const cJSON *def_json_array(const cJSON *obj, const char *key) {
    const cJSON *v = member(obj, key);
    return cJSON_IsArray(v) ? v : NULL;
}

void def_json_requirements(const cJSON *obj, int requirements[ATTR_COUNT]) {
    if (!requirements) return;
    // Zeroed before the object is looked up, so a file without requirements still gives a complete
    // array.
    for (int i = 0; i < ATTR_COUNT; ++i) requirements[i] = 0;
    const cJSON *req = def_json_object(obj, "requirements");
    if (!req) return;
    for (int i = 0; i < ATTR_COUNT; ++i) {
        int v = 0;
        // Attributes the object does not name stay 0, and a negative value such as -2 is raised to
        // 0.
        if (def_json_int(req, attribute_json_key(static_cast<unsigned int>(i)), &v)) requirements[i] = v < 0 ? 0 : v;
    }
}

// key_format needs exactly one %s: "item.%s.name" with the id "cap" gives the key "item.cap.name".
void def_localise(char *dst, size_t size, const char *key_format, const char *id) {
    if (!dst || size == 0 || !key_format || !id) return;
    char key[DEF_LOC_KEY_SIZE];
    const int n = snprintf(key, sizeof(key), key_format, id);
    // A cut key could name another text, so one that does not fit is dropped and dst keeps what it
    // held.
    if (n < 0 || n >= static_cast<int>(sizeof(key))) return;
    loc_get_into(dst, size, key);
}
