/* Clothing and armour definitions: one JSON file per item in a subdirectory of "clothes",
   loaded into a process-wide table of 256 records; the words of the body slots; and the folder
   of an item's sprite strips for a body type. Not the equipment itself: what a character wears
   is the caller's list of ids. */
#pragma once

#include "attributes.h"
#include "def_table.h"

enum ClothesSlot {
    CLOTHES_HEAD = 0,
    CLOTHES_CHEST = 1,
    CLOTHES_LEGS = 2,
    CLOTHES_FEET = 3,
    CLOTHES_GLOVES = 4,
    CLOTHES_BELT = 5,
    CLOTHES_SHIELD = 6,
    CLOTHES_SLOT_COUNT = 7 /* one worn item per slot */
};

#define CLOTHES_SPRITE_SIZE 128
#define CLOTHES_DEFAULT_BASE_PRICE 10
#define CLOTHES_RESOLVE_SIZE 512      /* the folder clothes_resolve returns */
#define CLOTHES_DEFAULT_BODY "man"    /* body type when none is given */

/* One clothing item. Lives in the table: never freed, never moved until the next load or clear. */
struct ClothesDef {
    char id[DEF_ID_SIZE];
    char display_name[DEF_NAME_SIZE];
    int slot;                         /* ClothesSlot */
    int defense;
    int magic_defense;
    float weight;
    int base_price;
    char sprite_base[CLOTHES_SPRITE_SIZE];
    int tradeable;                    /* 0 or 1 */
    int droppable;                    /* 0 or 1 */
    int level_required;
    int requirements[ATTR_COUNT];     /* minimum attributes, Attribute order */
};

/* The table (an AssetDirLoaderFn for asset_load_dir) */
int clothes_defs_load(const char *dir);          /* empties the table, loads each subdirectory's files in name
                                                    order; records loaded. NULL dir: 0, table untouched */
const ClothesDef *clothes_def_find(const char *id); /* NULL for NULL or an unknown id */
int clothes_defs_count(void);
const ClothesDef *clothes_def_get(int index);    /* NULL out of range */
void clothes_defs_clear(void);

/* The folder of the item's strips for a body type (NULL or "": "man"), through the asset
   resolver: a process-wide buffer the next call overwrites, or NULL (logged) when it is not
   there. NULL or "" id: NULL without a message. */
const char *clothes_resolve(const char *id, const char *body_type);

/* Words (constant texts) */
const char *clothes_slot_name(int slot);         /* "Head" ... "Shield"; "Unknown" otherwise */
int clothes_slot_from_name(const char *word);    /* "head" ... "shield"; unknown or NULL: CLOTHES_CHEST */
