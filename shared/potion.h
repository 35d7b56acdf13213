/* Potion definitions: one JSON file per potion in "potions", loaded into a process-wide table of
   128 records; the words of potion types. Not the effect of drinking one: the server applies it. */
#pragma once

#include "def_table.h"

enum PotionType {
    POTION_HP_RESTORE = 0,
    POTION_MANA_RESTORE = 1,
    POTION_DETOX = 2,
    POTION_BUFF = 3,
    POTION_WEAPON_ENHANCE = 4,
    POTION_TYPE_COUNT = 5
};

#define POTION_DESCRIPTION_SIZE 128
#define POTION_WEAPON_CLASS_SIZE 16
#define POTION_DEFAULT_BASE_PRICE 10
#define POTION_DEFAULT_COOLDOWN 1.0f  /* seconds, also for a cooldown not above 0 */

/* One potion. Lives in the table: never freed, never moved until the next load or clear. */
struct PotionDef {
    char id[DEF_ID_SIZE];
    char display_name[DEF_NAME_SIZE];
    char description[POTION_DESCRIPTION_SIZE];
    int potion_type;                             /* PotionType */
    int effect_value;
    char weapon_class[POTION_WEAPON_CLASS_SIZE]; /* a weapon attack-class word: "melee", "bow", "staff" */
    float duration_sec;
    float cooldown_sec;
    int base_price;
    int tradeable;                               /* 0 or 1 */
    int droppable;                               /* 0 or 1 */
    int level_required;
};

/* The table (an AssetDirLoaderFn for asset_load_dir) */
int potion_defs_load(const char *dir);           /* empties the table, loads the directory's files in name
                                                    order; records loaded. NULL dir: 0, table untouched */
const PotionDef *potion_def_find(const char *id); /* NULL for NULL or an unknown id */
int potion_defs_count(void);
const PotionDef *potion_def_get(int index);      /* NULL out of range */
void potion_defs_clear(void);

/* Words (constant texts) */
const char *potion_type_name(int type);          /* "HP Restore" ... "Weapon Enhance"; "Unknown" otherwise */
int potion_type_from_name(const char *word);     /* "hp_restore" ... "weapon_enhance"; unknown or NULL: 0 */
