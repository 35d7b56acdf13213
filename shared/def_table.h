/* The frame every definition loader shares: the kinds table with its capacities, fixed tables of
   fixed-size records with an id index, capped file reads, JSON parsing under the "C" numeric
   locale, typed getters with presence tests and cut copies into fixed buffers, and the sorted
   directory walk. Not a loader itself: each kind's module fills its own records. Everything here
   runs on one thread (the tables are process-wide and unlocked). */
#pragma once

#include <cjson/cJSON.h>
#include <cstddef>

#include "attributes.h"
#include "k_hash.h"
#include "k_log.h"

#define DEF_ID_SIZE 64          /* every record begins with its id, char[64] */
#define DEF_NAME_SIZE 64        /* display_name of the item records */
#define DEF_FILE_SIZE_MAX 65536 /* a definition file holds 1 to this many bytes */
#define DEF_PATH_SIZE 512       /* path of one definition file */
#define DEF_LOC_KEY_SIZE 160    /* localisation key formed from an id */

/* ------------------------------------------------------------------------------------------ */
/* The kinds table: capacity of each table and bucket count of its id index (0: find scans). */

#define WEAPON_DEFS_MAX 256
#define WEAPON_DEFS_INDEX_BUCKETS 64
#define CLOTHES_DEFS_MAX 256
#define CLOTHES_DEFS_INDEX_BUCKETS 256
#define ARROW_DEFS_MAX 128
#define ARROW_DEFS_INDEX_BUCKETS 0
#define POTION_DEFS_MAX 128
#define POTION_DEFS_INDEX_BUCKETS 128
#define SCROLL_DEFS_MAX 128
#define SCROLL_DEFS_INDEX_BUCKETS 128
#define SPELL_DEFS_MAX 320
#define SPELL_DEFS_INDEX_BUCKETS 512
#define SKILL_DEFS_MAX 256
#define SKILL_DEFS_INDEX_BUCKETS 0
#define RECIPE_DEFS_MAX 512
#define RECIPE_DEFS_INDEX_BUCKETS 256
#define NPC_DEFS_MAX 2048 /* enemies and NPCs together */
#define NPC_DEFS_INDEX_BUCKETS 512
#define PARTICLE_EMITTER_DEFS_MAX 128
#define PARTICLE_EMITTER_DEFS_INDEX_BUCKETS 0
#define PLAYER_TYPES_MAX 32
#define QUEST_DEFS_MAX 256
#define QUEST_DEFS_INDEX_BUCKETS 256
#define DIALOG_DEFS_MAX 1200
#define DIALOG_DEFS_INDEX_BUCKETS 0
#define STATIC_OBJECT_DEFS_MAX 512
#define STATIC_OBJECT_DEFS_INDEX_BUCKETS 0
#define ANIMATED_TILES_MAX 32
#define MUSIC_INDEX_TRACKS_MAX 64

enum DefKind {
    DEF_KIND_WEAPON,
    DEF_KIND_CLOTHES,
    DEF_KIND_ARROW,
    DEF_KIND_POTION,
    DEF_KIND_SCROLL,
    DEF_KIND_SPELL,
    DEF_KIND_SKILL,
    DEF_KIND_RECIPE,
    DEF_KIND_NPC,
    DEF_KIND_PARTICLE_EMITTER,
    DEF_KIND_PLAYER_TYPE,
    DEF_KIND_QUEST,
    DEF_KIND_DIALOG,
    DEF_KIND_STATIC_OBJECT,
    DEF_KIND_ANIMATED_TILE,
    DEF_KIND_MUSIC_INDEX,
    DEF_KIND_COUNT
};

/* One row of the kinds table; constant data. */
struct DEF_KIND_INFO {
    int kind;                 /* DefKind */
    const char *source;       /* directory (or file) below the package: "weapons", "ammo/arrows" ... */
    const char *log_prefix;   /* "weapon_defs", "clothes_defs" ... */
    int capacity;
    size_t index_buckets;     /* 0: no index */
};
extern const DEF_KIND_INFO def_kinds[DEF_KIND_COUNT]; /* in DefKind order */
const DEF_KIND_INFO *def_kind_info(int kind);          /* NULL out of range */

/* ------------------------------------------------------------------------------------------ */
/* A definition table over a kind's static record array. The array belongs to the kind's module
   and records never move; the table owns only its index. Every record begins with its id
   (char[DEF_ID_SIZE]). Records 0 to count-1 are loaded; records from high_water on have never
   been handed out and are zero, so a clear zeroes only the records below high_water (the NPC
   table is 27 MB, the dialog table far larger: a clear must not write them whole). */
struct DEF_TABLE {
    void *records;        /* capacity * record_size bytes, all zero at the start; NULL for a mapped
                             table until its first slot is handed out */
    size_t record_size;
    int capacity;
    int count;
    size_t index_buckets; /* 0: find scans */
    HASH_TABLE *index;    /* id -> record; NULL until the first insertion, or after a failed one */
    int high_water;       /* records handed out by def_table_next_slot since the last clear */
};
#define DEF_TABLE_INIT(__ARRAY__, __BUCKETS__) \
    { (__ARRAY__), sizeof((__ARRAY__)[0]), static_cast<int>(sizeof(__ARRAY__) / sizeof((__ARRAY__)[0])), 0, (__BUCKETS__), NULL, 0 }
/* A table whose records live in anonymous memory mapped when its first slot is handed out (and
   kept to the end of the process), for the kinds whose arrays are tens or hundreds of megabytes:
   a process that never loads them carries no such array, and a leak checker, which scans every
   static array for pointers, has none to scan. Only for records that hold no pointers. */
#define DEF_TABLE_INIT_MAPPED(__TYPE__, __CAPACITY__, __BUCKETS__) \
    { NULL, sizeof(__TYPE__), (__CAPACITY__), 0, (__BUCKETS__), NULL, 0 }

void def_table_clear(DEF_TABLE *table);                     /* destroys the index, zeroes the records ever
                                                               handed out, count 0: every record is zero */
void def_table_forget(DEF_TABLE *table);                    /* destroys the index, count 0; the records keep
                                                               their bytes (kinds whose clear only forgets) */
void *def_table_get(const DEF_TABLE *table, int index);      /* NULL when index < 0 or >= count */
void *def_table_find(const DEF_TABLE *table, const char *id);/* by stored id; NULL for NULL or unknown */
int def_table_has_id(const DEF_TABLE *table, const char *id);/* 1 when the id, cut to 63 bytes, is loaded */
void *def_table_next_slot(DEF_TABLE *table);                 /* the zeroed record at count, NULL when full
                                                                (or a mapped table's memory cannot be had);
                                                                records are written only through this */
void def_table_commit(DEF_TABLE *table);                     /* counts the slot filled and indexes its id; an
                                                                index made late takes every loaded record */

/* ------------------------------------------------------------------------------------------ */
/* Files and parsing */

enum DefReadStatus { DEF_READ_OK = 0, DEF_READ_CANNOT_OPEN = 1, DEF_READ_PARSE_FAILED = 2 };

char *def_read_file(const char *path, size_t *length);      /* regular file of 1 to 65536 bytes, NUL added;
                                                               free() it; NULL otherwise. length may be NULL */
cJSON *def_parse_json(const char *text, size_t length);     /* under the "C" numeric locale of this thread only;
                                                               NULL when invalid; cJSON_Delete it */
/* The same, with the 1-based line and column where an invalid text stopped (k_json_parse_at). */
cJSON *def_parse_json_at(const char *text, size_t length, int *error_line, int *error_column);
cJSON *def_load_json(const char *path, DefReadStatus *status); /* both steps; status says which failed */
char *def_print_json(const cJSON *doc);                     /* indented text under the "C" numeric locale of
                                                               this thread only; free() it; NULL on failure */
/* Why a person's file of at most max bytes cannot be read whole, for its warning: "not found",
   "is empty", "is oversized (<n> bytes, more than <max>)", "is not a regular file" or "is
   unreadable (<reason>)"; "" when it can be. Written into out, which is returned. */
#define DEF_TROUBLE_SIZE 160
const char *def_file_trouble(const char *path, size_t max, char *out, size_t size);
/* A person's file that a reader could not use is kept before a save writes a fresh file over its
   name: renamed to the first free one of "<path>.bad", "<path>.bad.1" ... "<path>.bad.9", so no
   earlier kept copy is ever replaced; "<who>: kept <path> as <kept>" or why it could not be kept
   (every name taken among them), at WARNING. TRUE when it was kept. Given why (why_size bytes), a
   failure logs nothing and says there why ("<path>.bad to <path>.bad.9 are all taken", or the name
   and the rename's error text), for the caller's own line on what follows from it. Given kept too
   (kept_size bytes), a success logs nothing either and names there the copy kept: the caller says
   in one line why the file went and where. */
#define DEF_SET_ASIDE_SUFFIX ".bad"
#define DEF_SET_ASIDE_MAX 10 /* kept copies of one file */
#define DEF_SET_ASIDE_WHY_SIZE 1024 /* room for why: two paths and a reason */
int def_set_aside(const char *path, const char *who, char *why = nullptr, size_t why_size = 0, char *kept = nullptr,
                  size_t kept_size = 0);
/* The same for a file the program saves over later, which must never be lost: when it cannot be
   kept aside it stays where it is, held, and one ERR line "<who>: <path> cannot be kept aside
   (<why>) — <outcome>" tells the person what follows (outcome: what this run will not save).
   A save asks def_save_held first and writes nothing while path is held; the next look at the
   file (a load) releases it first. TRUE when it was kept aside. Main thread only. */
int def_keep_aside(const char *path, const char *who, const char *outcome);
int def_save_held(const char *path);      /* TRUE while a save must leave path as it is */
void def_release_hold(const char *path);  /* path may be saved over again */
cJSON *def_load_json_logged(const char *path, const char *prefix, const char *func); /* def_load_json; a failure
                                                               logs "<prefix>: cannot open <path>" or "<prefix>:
                                                               failed to parse <path>" at WARNING under func */

/* Directory walk in byte order of names, so that results do not depend on the file system. */
char **def_list_dir_sorted(const char *dir, int *count);    /* names (without "." and ".."), ending with NULL;
                                                               NULL when the directory cannot be opened */
void def_free_dir_list(char ***list);                       /* frees the names and the array; *list = NULL */
int def_is_json_name(const char *name);                     /* 1 for names longer than 5 ending in ".json" */
typedef int (*DefFileFn)(const char *path, void *user);     /* 1 when it loaded a record */
int def_walk_json_dir(const char *dir, DefFileFn fn, void *user); /* fn on "%s/%s" of each JSON name; the sum of
                                                               its results, -1 when dir cannot be opened; a
                                                               path that does not fit DEF_PATH_SIZE is skipped
                                                               with a warning */
int def_walk_json_dir_sized(const char *dir, size_t path_size, DefFileFn fn, void *user); /* the same with paths
                                                               of up to path_size - 1 bytes */
#define DEF_DEEP_PATH_SIZE 1024 /* path of a file one folder down */
int def_walk_json_two_levels(const char *dir, DefFileFn fn, void *user); /* the same over the JSON names directly in
                                                               dir and in each of its subdirectories (paths
                                                               of DEF_DEEP_PATH_SIZE), names beginning with
                                                               "." skipped at both levels, nothing deeper */

/* The recursive walk of the loaders and the asset audit, in byte order of names at every level:
   fn(path, name, user) on "%s/%s" of every entry that is not a directory (links to files too),
   and the walk goes down into every subdirectory. Names beginning with "." are skipped. A link to
   a directory is never followed (a link loop would never end). A path that does not fit path_max
   bytes is skipped with a warning. Returns the sum of fn's results; 0 for a directory that cannot
   be opened, where dir_missing (may be NULL) is set to 1. */
typedef int (*DefTreeFn)(const char *path, const char *name, void *user);
int def_walk_tree(const char *dir, size_t path_max, DefTreeFn fn, void *user, int *dir_missing);

/* ------------------------------------------------------------------------------------------ */
/* The load frame of the item kinds, described once per kind: each JSON file is read and parsed,
   its "type" accepted, its string "id" required and not yet loaded, its record filled, counted
   and indexed, every step with the kind's messages. The lines of one file carry the kind's
   per-file step name (load_weapon_json ...) as function name, those of the directory the
   loader's (weapon_defs_load ...). */

enum DefWalk {
    DEF_WALK_FLAT = 0,   /* the directory's own JSON files */
    DEF_WALK_SUBDIRS = 1 /* the JSON files of each subdirectory whose name does not begin with "."; files
                            directly in the directory are not read, a subdirectory that cannot be opened
                            is passed over without a message */,
    DEF_WALK_TWO_LEVELS = 2     /* def_walk_json_two_levels: the directory's files and its subdirectories' */
};

#define DEF_DESCRIBE_SIZE 256 /* the detail of one "loaded" line */

/* Logs under the name of the kind's own step, so that a line says which kind's step wrote it. */
#define DEF_FRAME_LOG(__LEVEL__, __NAME__, ...)                                                      \
    do {                                                                                            \
        const int def_frame_lvl_ = (__LEVEL__);                                                     \
        if (def_frame_lvl_ != LOG_QUIET && def_frame_lvl_ <= k_log_global_level.load(std::memory_order_relaxed)) \
            _k_log(def_frame_lvl_, __FILE__, (__NAME__), __LINE__, __VA_ARGS__);                    \
    } while (0)

struct DEF_FILE_FRAME {
    DEF_TABLE *table;
    const char *prefix;    /* message prefix: "weapon_defs" */
    const char *loader;    /* the directory loader's name: "weapon_defs_load" */
    const char *step;      /* the per-file step's name: "load_weapon_json" */
    const char *noun;      /* "weapon" in "loaded %d weapon definitions from '%s'" */
    int missing_dir_level; /* level of "cannot open directory" */
    int log_duplicates;    /* 0: a duplicate id is skipped without a message */
    int walk;              /* DefWalk */
    int (*accepts)(const char *type);                 /* the file's "type" text, NULL when it has none */
    void (*fill)(void *record, const cJSON *doc);      /* every field after the id, which is already set */
    void (*describe)(const void *record, char *detail, size_t size); /* inside "loaded '%s' (%s)" */
};

/* Word tables and guesses from ids, the way the kinds read their enumerations. */
struct DEF_ID_GUESS {
    const char *needle; /* searched in the id, case-sensitive */
    int value;
};
int def_guess_from_id(const char *id, const DEF_ID_GUESS *guesses, size_t count, int fallback); /* the value of
                                                               the first needle found in id, else fallback */
int def_word_index(const char *word, const char *const *words, int count, int fallback); /* index of the equal
                                                               word, else fallback (also for NULL) */

int def_frame_load_file(const char *path, void *frame);     /* a DefFileFn over a DEF_FILE_FRAME: 1 when the
                                                               file added a record */
int def_frame_load_dir(const DEF_FILE_FRAME *frame, const char *dir); /* empties the table and loads the
                                                               directory; the records loaded (0 when it
                                                               cannot be opened); NULL dir: 0, table untouched */

/* ------------------------------------------------------------------------------------------ */
/* Typed getters. A key counts only when its value has the type asked for; otherwise the getter
   returns 0 and leaves the destination alone. obj may be NULL (then nothing is present). */

int def_json_has(const cJSON *obj, const char *key);              /* 1 when the key is there, whatever its type */
const char *def_json_text(const cJSON *obj, const char *key);     /* the string's text (the document's), else NULL */
int def_json_string(const cJSON *obj, const char *key, char *dst, size_t size); /* copy cut to size - 1 */
int def_json_int(const cJSON *obj, const char *key, int *out);      /* cJSON's integer: truncated, held at int32 */
int def_json_float(const cJSON *obj, const char *key, float *out);
int def_json_double(const cJSON *obj, const char *key, double *out);
int def_json_bool(const cJSON *obj, const char *key, int *out);     /* true/false as 1/0 */
int def_json_flag(const cJSON *obj, const char *key);               /* a boolean's value; 1 when absent or not
                                                                       a boolean (tradeable, droppable) */
const cJSON *def_json_object(const cJSON *obj, const char *key);    /* NULL unless an object */
const cJSON *def_json_array(const cJSON *obj, const char *key);     /* NULL unless an array */
void def_copy_text(char *dst, size_t size, const char *src);        /* cut copy, always terminated; NULL src: "" */
void def_json_requirements(const cJSON *obj, int requirements[ATTR_COUNT]); /* "requirements" object: "str" ..
                                                                       "cha", negatives as 0, absent 0 */
void def_localise(char *dst, size_t size, const char *key_format, const char *id); /* replaces dst with the
                                                                       text of the key formed from id when the
                                                                       localisation knows it */
