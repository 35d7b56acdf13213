/* NPC and enemy definitions: one JSON file per creature in "enemies" and "npcs", both loaded into
   one process-wide table of 2048 records that remember which directory they came from. Holds
   what the files say (sprites, equipment, behaviour, stats, drops, shops, patrols, actions,
   sounds, emitters); what a creature does with it is the server's business. */
#pragma once

#include "def_table.h"

#define NPC_NAME_SIZE 128
#define NPC_SPRITE_SIZE 128
#define NPC_AI_SIZE 32
#define NPC_CLOTHES_SLOTS 7        /* head, chest, legs, feet, gloves, belt, shield (clothes slot order) */
#define NPC_RANGED_ATTACKS_MAX 8
#define NPC_SPELLS_MAX 8
#define NPC_DROPS_MAX 8
#define NPC_SHOP_ITEMS_MAX 32
#define NPC_SPELL_OFFERS_MAX 32
#define NPC_SKILL_OFFERS_MAX 32
#define NPC_WAYPOINTS_MAX 16
#define NPC_ACTIONS_MAX 8
#define NPC_ACTION_NAME_SIZE 32
#define NPC_SOUNDS_MAX 8
#define NPC_SOUND_NAME_SIZE 32
#define NPC_SOUND_PATH_SIZE 256
#define NPC_EMITTERS_MAX 8
#define NPC_DEFAULT_AI "stationary"
#define NPC_DEFAULT_BUY_RATE 0.5f
#define NPC_DEFAULT_SHOP_ITEM_TYPE 1 /* a weapon */
#define NPC_DEFAULT_STOCK -1         /* unlimited */

struct NpcDrop {
    char item_id[DEF_ID_SIZE];
    int drop_rate;              /* as written in the file */
};

struct NpcShopItem {
    char item_id[DEF_ID_SIZE];  /* empty when the file gives none */
    int item_type;              /* ItemType */
    int price;
    int stock;                  /* -1: unlimited */
};

struct NpcSpellOffer {
    char spell_id[DEF_ID_SIZE];
    int price;
    int level_required;
};

struct NpcSkillOffer {
    char skill_id[DEF_ID_SIZE];
    int price;
    int level_required;
};

struct NpcWaypoint {
    int tx;
    int ty;
};

struct NpcAction {
    char name[NPC_ACTION_NAME_SIZE];  /* the key in "actions" */
    char anim[NPC_ACTION_NAME_SIZE];
    float speed_multiplier;
    int damage_frame;
    int despawn_after_ms;
};

struct NpcSound {
    char name[NPC_SOUND_NAME_SIZE];   /* the key in "sounds" */
    char path[NPC_SOUND_PATH_SIZE];
};

/* One creature. Lives in the table: never freed, never moved until the next load or clear. */
struct NpcDef {
    char id[DEF_ID_SIZE];
    char display_name[NPC_NAME_SIZE];
    char sprite_base[NPC_SPRITE_SIZE];
    int friendly;                                       /* 1 from "npcs", 0 from "enemies" */
    char dialog[DEF_ID_SIZE];
    char equipped_weapon[DEF_ID_SIZE];
    char equipped_clothes[NPC_CLOTHES_SLOTS][DEF_ID_SIZE];
    char ai[NPC_AI_SIZE];
    int level;
    int hp_max;
    int attack;
    int damage_min;
    int damage_max;
    int defense;
    float speed;
    float aggro_range;
    float leash_radius;
    float body_radius;
    float range;
    int xp_reward;
    int gold_min;
    int gold_max;
    int can_use_ranged;                                 /* 0 or 1 */
    int can_use_spells;                                 /* 0 or 1 */
    char ranged_attacks[NPC_RANGED_ATTACKS_MAX][DEF_ID_SIZE];
    int ranged_attack_count;
    char spells[NPC_SPELLS_MAX][DEF_ID_SIZE];
    int spell_count;
    float ranged_attack_weight;
    float spell_attack_weight;
    float min_ranged_distance;
    float max_ranged_distance;
    NpcDrop drops[NPC_DROPS_MAX];
    int drop_count;
    int has_shop;
    float buy_rate;
    NpcShopItem shop_items[NPC_SHOP_ITEMS_MAX];
    int shop_item_count;
    int has_spell_shop;
    NpcSpellOffer spell_offers[NPC_SPELL_OFFERS_MAX];
    int spell_offer_count;
    int has_skill_shop;
    NpcSkillOffer skill_offers[NPC_SKILL_OFFERS_MAX];
    int skill_offer_count;
    NpcWaypoint waypoints[NPC_WAYPOINTS_MAX];
    int waypoint_count;
    NpcAction actions[NPC_ACTIONS_MAX];
    int action_count;
    NpcSound sounds[NPC_SOUNDS_MAX];
    int sound_count;
    char particle_emitters[NPC_EMITTERS_MAX][DEF_ID_SIZE];
    int particle_emitter_count;
};

/* The table */
int npc_defs_load(void);                           /* empties the table, loads "enemies" then "npcs"
                                                      through asset_load_dir; the total loaded */
int npc_defs_load_dir(const char *dir, int friendly); /* adds one directory's files (not emptied first);
                                                      records loaded; NULL dir: 0 */
int npc_defs_load_enemies_dir(const char *dir);    /* npc_defs_load_dir(dir, 0), for asset_load_dir */
int npc_defs_load_npcs_dir(const char *dir);       /* npc_defs_load_dir(dir, 1), for asset_load_dir */
const NpcDef *npc_def_find(const char *id);        /* NULL for NULL or an unknown id */
int npc_defs_count(void);
const NpcDef *npc_def_get(int index);              /* NULL out of range */
void npc_defs_clear(void);                         /* no index, zero records, count 0 */

/* The damage range a creature without one gets from its attack: 1 to 1 for attack 1, else
   attack * 3 / 4 to attack * 5 / 4 (rounded down, held at INT_MAX). Only for attack above 0. */
void npc_damage_from_attack(int attack, int *damage_min, int *damage_max);
