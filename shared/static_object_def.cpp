/* Static object definitions. */
#include "static_object_def.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "asset_resolver.h"
#include "k_log.h"

// Loads static object definitions from JSON files into one process-wide table and serves them by
// id or index. The loader goes through the subfolders of a directory and hands each JSON file in
// them to a function that parses it, fills the next free slot and commits it; files lying directly
// in the directory are not read. Loading adds to whatever the table holds, so a caller wanting a
// fresh set clears it first. Lookups return pointers into the table's own storage.
#define STATIC_OBJECT_DIR_PATH_SIZE 1024
#define STATIC_OBJECT_FILE_PATH_SIZE 2048

static StaticObjectDef static_records[STATIC_OBJECT_DEFS_MAX];
static DEF_TABLE static_table = DEF_TABLE_INIT(static_records, STATIC_OBJECT_DEFS_INDEX_BUCKETS);

static_assert(offsetof(StaticObjectDef, object_id) == 0, "the table finds records by their leading id");

/* The elements of "footprint" in order while there is room, each a cell (an element that is
   not an object, or lacks a number, gives 0 for it); a wall keeps one cell, and an object without
   cells covers its own tile. */
static void read_footprint(StaticObjectDef *o, const cJSON *doc) {
    const cJSON *el = NULL;
    cJSON_ArrayForEach(el, def_json_array(doc, "footprint")) {
        // Elements beyond the array's room are dropped, and the cells already read stay.
        if (o->footprint_count >= STATIC_OBJECT_FOOTPRINT_MAX) break;
        StaticObjectCell &c = o->footprint[o->footprint_count++];
        int v = 0;
        c.dx = def_json_int(el, "dx", &v) ? v : 0;
        v = 0;
        c.dy = def_json_int(el, "dy", &v) ? v : 0;
    }
    // Lowering the count is enough: a wall listing (0,0) and (1,0) keeps (0,0), and the second
    // cell lies past the count.
    if (o->is_wall && o->footprint_count > 1) o->footprint_count = 1;
    if (o->footprint_count == 0) {
        o->footprint[0].dx = 0;
        o->footprint[0].dy = 0;
        o->footprint_count = 1;
    }
}

/* 1 when the file added a definition; a file that cannot be used is skipped without a word. */
static int load_static_object_json(const char *path) {
    // Tested before parsing, so a full table costs no file read.
    if (static_table.count >= static_table.capacity) return 0;
    cJSON *doc = def_load_json(path, NULL);
    if (!doc) return 0;
    int added = 0;
    const char *id = def_json_text(doc, "object_id");
    // Without an id no slot is asked for; o is then NULL and control still reaches the
    // cJSON_Delete below.
    StaticObjectDef *o = id ? static_cast<StaticObjectDef *>(def_table_next_slot(&static_table)) : NULL;
    if (o) {
        def_copy_text(o->object_id, sizeof(o->object_id), id);
        if (!def_json_string(doc, "display_name", o->display_name, sizeof(o->display_name)))
            def_copy_text(o->display_name, sizeof(o->display_name), o->object_id);
        def_json_string(doc, "sprite_path", o->sprite_path, sizeof(o->sprite_path));
        int wall = 0;
        // Must be set before read_footprint, which uses it to cut a wall to one cell.
        o->is_wall = def_json_bool(doc, "is_wall", &wall) && wall ? 1 : 0;
        read_footprint(o, doc);
        // Committed only after the record is filled, since the table finds records by the id at
        // their start.
        def_table_commit(&static_table);
        k_log(LOG_DEBUG, "Loaded static object def: '%s' (%s) footprint=%d%s", o->object_id, o->display_name,
              o->footprint_count, o->is_wall ? " [wall]" : "");
        added = 1;
    }
    // id was obtained from doc, so the document is freed only after the last use of id.
    cJSON_Delete(doc);
    return added;
}

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// examined does not.
static bool is_dir(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int static_object_defs_load(const char *dir) {
    __k_assert(dir, return 0);
    // The sorted listing keeps the load order, and with it each record's index, independent of the
    // order the file system returns.
    char **groups = def_list_dir_sorted(dir, NULL);
    if (!groups) {
        k_log(LOG_DEBUG, "static_object_defs: directory '%s' not found", dir);
        return 0;
    }
    int added = 0;
    for (char **g = groups; *g; ++g) {
        // Skips "." and ".." along with hidden entries; descending into ".." would leave the
        // directory.
        if ((*g)[0] == '.') continue;
        char sub[STATIC_OBJECT_DIR_PATH_SIZE];
        if (!asset_path_in_folder(dir, *g, sub, sizeof(sub))) {
            k_log(LOG_WARNING, "static_object_defs: path too long, skipped: %s/%s", dir, *g);
            continue;
        }
        if (!is_dir(sub)) continue;
        char **files = def_list_dir_sorted(sub, NULL);
        if (!files) continue;
        for (char **f = files; *f; ++f) {
            if (!def_is_json_name(*f)) continue;
            char path[STATIC_OBJECT_FILE_PATH_SIZE];
            if (!asset_path_in_folder(sub, *f, path, sizeof(path))) {
                k_log(LOG_WARNING, "static_object_defs: path too long, skipped: %s/%s", sub, *f);
                continue;
            }
            added += load_static_object_json(path);
        }
        // Each folder's list is released before the next folder is opened; the continue statements
        // in the inner loop cannot bypass this.
        def_free_dir_list(&files);
    }
    def_free_dir_list(&groups);
    return added;
}

int static_object_defs_load_assets(void) {
    return asset_load_dir(def_kind_info(DEF_KIND_STATIC_OBJECT)->source, static_object_defs_load);
}

void static_object_defs_clear(void) { def_table_forget(&static_table); }

const StaticObjectDef *static_object_def_find(const char *object_id) {
    return static_cast<const StaticObjectDef *>(def_table_find(&static_table, object_id));
}

int static_object_defs_count(void) { return static_table.count; }

const StaticObjectDef *static_object_def_get(int index) {
    return static_cast<const StaticObjectDef *>(def_table_get(&static_table, index));
}
