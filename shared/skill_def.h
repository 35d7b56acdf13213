/* Skill definitions: active or passive abilities paid with stamina, one JSON file per skill in
   "skills" (directly or one folder down), loaded into a process-wide table of 256 records. Every
   key but "requirements" is required: a file that lacks one is skipped with the keys it lacks.
   The free-text fields (target_type, effect_type, stat_modifier) mean what the server says. */
#pragma once

#include "attributes.h"
#include "def_table.h"

#define SKILL_NAME_SIZE 128          /* the name shown (what the client calls its display name) */
#define SKILL_DESCRIPTION_SIZE 512
#define SKILL_WORD_SIZE 32           /* target_type, stat_modifier */
#define SKILL_SOUND_SIZE 128

enum SkillType { SKILL_ACTIVE = 0, SKILL_PASSIVE = 1 };

/* One skill. Lives in the table: never freed, never moved until the next load or clear. */
struct SkillDef {
    char id[DEF_ID_SIZE];
    char name[SKILL_NAME_SIZE];
    char description[SKILL_DESCRIPTION_SIZE];
    int skill_type;                        /* SkillType */
    int required_level;
    int requirements[ATTR_COUNT];          /* minimum attributes, Attribute order */
    int stamina_cost;
    int cooldown_ms;
    int range_tiles;
    int aoe_radius;
    char target_type[SKILL_WORD_SIZE];
    char particle_emitter_id[DEF_ID_SIZE];
    char effect_type[DEF_ID_SIZE];
    float effect_value;
    int effect_duration_ms;
    char stat_modifier[SKILL_WORD_SIZE];
    float modifier_value;
    char sound_activate[SKILL_SOUND_SIZE];
    char sound_impact[SKILL_SOUND_SIZE];
    char icon_id[DEF_ID_SIZE];
};

/* The table (skill_defs_load is an AssetDirLoaderFn for asset_load_dir) */
int skill_defs_load(const char *dir);        /* empties the table, loads dir's files and those one level
                                                down; records loaded. NULL dir: 0, table untouched */
int load_skill_json(const char *path);       /* appends one file's skill: 1, else 0; the caller tests the
                                                capacity */
const SkillDef *skill_def_find(const char *id); /* scans; NULL for NULL or an unknown id */
int skill_defs_count(void);
const SkillDef *skill_def_get(int index);    /* NULL out of range */
void skill_defs_clear(void);                 /* zero records, count 0 */

/* Words (constant texts) */
const char *skill_type_name(int type);       /* "active", "passive"; "unknown" otherwise */
int skill_type_is_passive(const char *word); /* 1 for "passive", else 0 (NULL too) */
