/* Scroll definitions: one JSON file per scroll in "scrolls" (teleports, spell and skill books,
   stat upgrades, quest relics, key items, materials, recipes), loaded into a process-wide table
   of 128 records; the words of scroll types. What a target means for a kind is the user's
   business; the asset audit checks the spell and skill targets. */
#pragma once

#include "def_table.h"

enum ScrollType {
    SCROLL_TELEPORT = 0,
    SCROLL_LEARN_SPELL = 1,
    SCROLL_STAT_UPGRADE = 2,
    SCROLL_LEARN_SKILL = 3,
    SCROLL_QUEST_RELIC = 4,
    SCROLL_KEYITEM = 5,
    SCROLL_MATERIAL = 6,
    SCROLL_RECIPE = 7,
    SCROLL_TYPE_COUNT = 8
};

#define SCROLL_DESCRIPTION_SIZE 128
#define SCROLL_TARGET_SIZE 64
#define SCROLL_DEFAULT_BASE_PRICE 10

/* One scroll. Lives in the table: never freed, never moved until the next load or clear. */
struct ScrollDef {
    char id[DEF_ID_SIZE];
    char display_name[DEF_NAME_SIZE];
    char description[SCROLL_DESCRIPTION_SIZE];
    int scroll_type;                     /* ScrollType */
    char target[SCROLL_TARGET_SIZE];     /* a spell id, skill id, map ... by type */
    int stat_amount;
    int base_price;
    int tradeable;                       /* 0 or 1 */
    int droppable;                       /* 0 or 1 */
    int required_level;                  /* "required_level", this kind's own key */
};

/* The table (an AssetDirLoaderFn for asset_load_dir) */
int scroll_defs_load(const char *dir);           /* empties the table, loads the directory's files in name
                                                    order; records loaded. NULL dir: 0, table untouched */
const ScrollDef *scroll_def_find(const char *id); /* NULL for NULL or an unknown id */
int scroll_defs_count(void);
const ScrollDef *scroll_def_get(int index);      /* NULL out of range */
void scroll_defs_clear(void);

/* Words (constant texts) */
const char *scroll_type_name(int type);          /* "Teleport" ... "Recipe"; "Unknown" otherwise */
int scroll_type_from_name(const char *word);     /* "teleport" ... "recipe"; unknown or NULL: SCROLL_TELEPORT */
