/* Spell definitions: one JSON file per spell in "spells", directly or one level down in a folder
   per school, loaded into a process-wide table of 320 records with an id index. A spell may
   carry a status effect definition that casting applies. Not the casting rules: damage and
   healing are the combat rules' business. */
#pragma once

#include "attributes.h"
#include "def_table.h"
#include "status_effect_manager.h"

#define SPELL_DESCRIPTION_SIZE 128
#define SPELL_SOUND_SIZE 128
#define SPELL_DEFAULT_RANGE 5.0f
#define SPELL_DEFAULT_PROJECTILE_SPEED 8.0f

enum SpellSchool {
    SPELL_SCHOOL_FIRE = 0,
    SPELL_SCHOOL_WATER = 1,
    SPELL_SCHOOL_WIND = 2,
    SPELL_SCHOOL_NATURE = 3,
    SPELL_SCHOOL_HOLY = 4,
    SPELL_SCHOOL_DARK = 5,
    SPELL_SCHOOL_MENTAL = 6,
    SPELL_SCHOOL_POISON = 7,
    SPELL_SCHOOL_BLOOD = 8,
    SPELL_SCHOOL_VOYAGE = 9
};

enum SpellTarget { SPELL_TARGET_ENEMY = 0, SPELL_TARGET_SELF = 1, SPELL_TARGET_ALLY = 2, SPELL_TARGET_AOE = 3 };

/* One spell. Lives in the table: never freed, never moved until the next load or clear. */
struct SpellDef {
    char id[DEF_ID_SIZE];                    /* "school/name" by convention */
    char display_name[DEF_NAME_SIZE];
    char description[SPELL_DESCRIPTION_SIZE];
    int school;                              /* SpellSchool */
    int target_type;                         /* SpellTarget */
    int damage_min;
    int damage_max;
    int heal_min;
    int heal_max;
    int mana_cost;
    float cast_time;                         /* seconds */
    float cooldown;                          /* seconds */
    float range;                             /* tiles; never 0 or less once loaded */
    float aoe_radius;
    int is_projectile;                       /* 0: instant; any other value: a projectile */
    float projectile_speed;
    int level_required;
    int requirements[ATTR_COUNT];            /* minimum attributes, Attribute order */
    char sound_cast[SPELL_SOUND_SIZE];
    char sound_impact[SPELL_SOUND_SIZE];
    int has_status_effect;                   /* 1 when status_effect holds the spell's effect */
    StatusEffect status_effect;              /* all zero unless the file has a "status_effect" block */
};

/* The table (spell_defs_load is an AssetDirLoaderFn for asset_load_dir) */
int spell_defs_load(const char *dir);        /* empties the table, loads dir's files and those one level
                                                down; records loaded. NULL dir: 0, table untouched */
int load_spell_json(const char *path);       /* appends one file's spell: 1, else 0; the caller tests the
                                                capacity */
const SpellDef *spell_def_find(const char *id); /* NULL for NULL or an unknown id */
int spell_defs_count(void);
const SpellDef *spell_def_get(int index);    /* NULL out of range */
void spell_defs_clear(void);                 /* no index, zero records, count 0 */

/* Words (constant texts) */
const char *spell_school_name(int school);   /* "Fire" ... "Voyage"; "Unknown" otherwise */
int spell_school_from_name(const char *word);/* "fire" ... "voyage"; unknown or NULL: fire */
int spell_school_damage_type(int school);    /* DamageType of the school's hits; Physical otherwise */
const char *spell_target_name(int target);   /* "Enemy", "Self", "Ally", "AoE"; "Unknown" otherwise */
int spell_target_from_name(const char *word);/* "enemy", "self", "ally", "aoe"; unknown or NULL: enemy */

/* A JSON number as a 64-bit count of milliseconds: truncated toward zero, held at the int64 limits
   (1e30 and an infinity read from 1e400 included). */
int64_t spell_json_ms(double value);
