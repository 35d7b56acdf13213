/* Weapon definitions: one JSON file per weapon in the "weapons" directory, loaded into a
   process-wide table of 256 records, and the words of weapon types and attack classes. Not the
   combat rules: damage and speed are used by the statistics module. */
#pragma once

#include "attributes.h"
#include "def_table.h"

enum WeaponType {
    WEAPON_SWORD = 0,
    WEAPON_BOW = 1,
    WEAPON_STAFF = 2,
    WEAPON_AXE = 3,
    WEAPON_DAGGER = 4,
    WEAPON_SPEAR = 5
};

/* The attack class of a weapon type; its words are what a potion's weapon_class holds. */
enum WeaponClass { WEAPON_CLASS_MELEE = 0, WEAPON_CLASS_BOW = 1, WEAPON_CLASS_STAFF = 2 };

#define WEAPON_SPRITE_SIZE 128
#define WEAPON_SOUND_SIZE 128
#define WEAPON_DEFAULT_ATTACK_SPEED 1.25f     /* attacks per second without "attack_speed_ms" */
#define WEAPON_DEFAULT_BOW_PROJECTILE_SPEED 8.0f
#define WEAPON_DEFAULT_BASE_PRICE 10

/* One weapon. Lives in the table: never freed, never moved until the next load or clear. */
struct WeaponDef {
    char id[DEF_ID_SIZE];
    char display_name[DEF_NAME_SIZE];
    int weapon_type;                  /* WeaponType */
    int damage_min;
    int damage_max;
    float attack_speed;               /* attacks per second */
    float range;
    float projectile_speed;
    int base_price;
    char sprite_base[WEAPON_SPRITE_SIZE];
    char sound_attack[WEAPON_SOUND_SIZE];
    char sound_hit[WEAPON_SOUND_SIZE];
    int tradeable;                    /* 0 or 1 */
    int droppable;                    /* 0 or 1 */
    int level_required;
    int spell_power_bonus;
    int requirements[ATTR_COUNT];     /* minimum attributes, Attribute order */
};

/* The table (an AssetDirLoaderFn for asset_load_dir) */
int weapon_defs_load(const char *dir);        /* empties the table, loads the directory's files in name
                                                 order; records loaded. NULL dir: 0, table untouched */
const WeaponDef *weapon_def_find(const char *id); /* NULL for NULL or an unknown id */
int weapon_defs_count(void);
const WeaponDef *weapon_def_get(int index);   /* NULL out of range */
void weapon_defs_clear(void);                 /* no index, zero records, count 0 */

/* Words (constant texts) */
const char *weapon_type_name(int type);       /* "Sword" ... "Spear"; "Unknown" otherwise */
const char *weapon_class_name(int type);      /* "melee", "bow" or "staff" for a weapon type */
int weapon_type_from_name(const char *word);  /* "sword" ... "spear"; unknown or NULL: WEAPON_SWORD */
float weapon_type_default_range(int type);    /* 1.7, 5.0, 2.0, 1.8, 1.5, 2.5; 1.5 otherwise */
