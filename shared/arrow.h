/* Arrow definitions: one JSON file per arrow in "ammo/arrows", loaded into a process-wide table
   of 128 records found by scanning; the words of arrow types. */
#pragma once

#include "attributes.h"
#include "def_table.h"

enum ArrowType { ARROW_NORMAL = 0, ARROW_FIRE = 1, ARROW_ICE = 2, ARROW_POISON = 3, ARROW_TYPE_COUNT = 4 };

#define ARROW_DEFAULT_BASE_PRICE 5

/* One arrow. Lives in the table: never freed, never moved until the next load or clear. */
struct ArrowDef {
    char id[DEF_ID_SIZE];
    char display_name[DEF_NAME_SIZE];
    int arrow_type;                   /* ArrowType */
    int damage_bonus;
    int element;                      /* DamageType */
    int base_price;
    int tradeable;                    /* 0 or 1 */
    int droppable;                    /* 0 or 1 */
    int tip_anchor;                   /* 1: effects sit on the tip ("emitter_anchor": "tip") */
};

/* The table (an AssetDirLoaderFn for asset_load_dir); a duplicate id is skipped silently */
int arrow_defs_load(const char *dir);            /* empties the table, loads the directory's files in name
                                                    order; records loaded. NULL dir: 0, table untouched */
const ArrowDef *arrow_def_find(const char *id);  /* scans in load order; NULL for NULL or unknown */
int arrow_defs_count(void);
const ArrowDef *arrow_def_get(int index);        /* NULL out of range */
void arrow_defs_clear(void);

/* Words (constant texts) */
const char *arrow_type_name(int type);           /* "Normal" ... "Poison"; "Unknown" otherwise */
int arrow_type_from_name(const char *word);      /* "normal" ... "poison"; unknown or NULL: ARROW_NORMAL */
