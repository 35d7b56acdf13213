/* The rules of a character's numbers that server and client share: attributes and their
   modifiers, the derived pools (hit points, mana, stamina) and their regeneration, the
   experience curve, and combat: the hit roll, weapon and spell damage with armour, multipliers,
   critical hits, resistance and reflection. Not the character's equipment or effects: callers
   set dodge, crit_chance, resist, reflect and invulnerable, and hand in a status effect set.
   Values the server sends (levels, attributes, tuning) may be anything: every float-to-int
   result and every int sum is held at the int32 limits, a non-finite one as INT_MAX. Runs on the
   game thread: the tuning and the random source are process-wide and unlocked. */
#pragma once

#include <cstdint>

#include "clothes.h"
#include "status_effect_manager.h"
#include "weapon.h"

#define STATS_REGEN_COMBAT_DELAY 5.0  /* seconds after damage before pools regenerate */
#define COMBAT_CHANCE_CAP 0.95f       /* dodge, critical, resistance and reflection at most */
#define COMBAT_HIT_CHANCE_MIN 5       /* percent */
#define COMBAT_HIT_CHANCE_MAX 95      /* percent */

/* One character's numbers; caller-owned plain record. */
struct CharacterStats {
    int32_t str, dex, con, intel, wis, cha;       /* attributes, Attribute order */
    int32_t hp, hp_max;
    int32_t mana, mana_max;
    int32_t stamina, stamina_max;
    float hp_regen, mana_regen, stamina_regen;    /* points per second */
    float hp_regen_acc, mana_regen_acc, stamina_regen_acc; /* fractions carried between ticks */
    float next_hit_mult;                          /* the next hit dealt; back to 1.0 once used */
    float weapon_dmg_mult;                        /* every hit dealt */
    float spell_dmg_mult;                         /* spell power scaling */
    double last_damage_time;                      /* seconds; regeneration waits 5 s after it */
    int32_t mod_str, mod_dex, mod_con, mod_int, mod_wis, mod_cha; /* with status effect bonuses */
    int32_t dead;                                 /* 1 once hit points reached 0 */
    int32_t invulnerable;                         /* non-zero: damage is ignored */
    float dodge;                                  /* chance to evade a hit */
    float crit_chance;                            /* chance that a hit dealt is critical */
    float resist;                                 /* fraction of damage taken removed */
    float reflect;                                /* fraction of damage taken dealt back */
};

/* The process-wide tunable values, with their defaults. */
struct StatsTuning {
    int xp_base;            /* 40 */
    float xp_exp;           /* 1.8 */
    int stamina_base;       /* 40 */
    int stamina_per_con;    /* 5 */
    float stamina_regen;    /* 6.0 per second */
    float resist_per_con;   /* 0.005 per point of positive CON modifier */
    float crit_multiplier;  /* 1.5; below 1 counts as 1 */
};

/* The outcome of one attack. */
struct CombatResult {
    int hit;            /* 1 hit, 0 miss or no attack */
    int reserved;       /* always 0 */
    int damage;         /* dealt to the target, before its resistance */
    int target_hp;      /* afterwards */
    int target_killed;  /* the target's dead flag afterwards */
};

/* Derived values of one attribute value */
int stats_attr_mod(int value);                  /* (v - 10) / 2, truncated toward zero */
int stats_hp_max(int con);                      /* max(30, v + 4m + 50) */
int stats_mana_max(int intel);                  /* max(20, v + 4m + 30) */
float stats_hp_regen(int con);                  /* max(0.2, 1.0 + 0.5m) */
float stats_mana_regen(int wis);                /* max(0.2, 0.8 + 0.4m) */
int stats_stamina_max(int con);                 /* max(base, base + v * per_con) */
int stats_xp_for_level(int level);              /* 0 below 2; trunc(pow(level, xp_exp) * xp_base) */

/* Tuning: each value above 0 replaces the current one (for resist_per_con, 0 or more) */
void stats_set_tuning(int xp_base, float xp_exp, int stamina_base, int stamina_per_con, float stamina_regen);
void combat_set_tuning(float resist_per_con, float crit_multiplier);
const StatsTuning *stats_tuning(void);          /* the current values */

/* Records */
void stats_init(CharacterStats *s, int str, int dex, int con, int intel, int wis, int cha); /* all else zero,
                                                   then derived (NULL ignored) */
void stats_init_from(CharacterStats *s, const int base[6], const int bonus[6]); /* base + bonus (bonus may be
                                                   NULL), then derived; NULL record or base ignored */
CharacterStats *stats_derive(CharacterStats *s); /* modifiers, maxima, full pools, regeneration, multipliers
                                                   1.0, not dead; returns s */
void stats_recompute(CharacterStats *s, StatusEffectSet *effects); /* after attributes or effects changed:
                                                   modifiers and maxima again, effect bonuses added, pools
                                                   kept in proportion; effects may be NULL */

/* Pools. Heal, restore and spend change nothing and give 0 for NULL, a dead character or an
   amount of 0 or less. */
int stats_regen_tick(CharacterStats *s, float dt, double now); /* 1 when a pool changed */
void stats_mark_damaged(CharacterStats *s, double now);
int stats_heal(CharacterStats *s, int amount);            /* hit points gained */
int stats_restore_mana(CharacterStats *s, int amount);    /* mana gained */
int stats_restore_stamina(CharacterStats *s, int amount); /* stamina gained */
int stats_spend_mana(CharacterStats *s, int amount);      /* 1 when paid, 0 when not enough */
int stats_spend_stamina(CharacterStats *s, int amount);   /* 1 when paid, 0 when not enough */

/* Worn clothes: the sum over the ids (one per slot, "" for none) that name a loaded ClothesDef */
int equipment_defense_total(const char ids[CLOTHES_SLOT_COUNT][DEF_ID_SIZE]);
int equipment_magic_defense_total(const char ids[CLOTHES_SLOT_COUNT][DEF_ID_SIZE]);

/* Combat. The rolls come from the random source: rand() unless a test installs its own (which
   must return values in 0..RAND_MAX); NULL restores rand(). */
typedef int (*CombatRandFn)(void);
void combat_set_rand(CombatRandFn fn);
int combat_roll_hit(int attacker_mod, int defender_mod, int penalty, float defender_dodge); /* 1 hit, 0 miss */
int combat_apply_damage(CharacterStats *target, int damage);  /* the damage applied after resistance */
CombatResult *combat_resolve_attack(CombatResult *out, CharacterStats *attacker, CharacterStats *defender,
                                    const WeaponDef *weapon, int armour); /* out (NULL for NULL out) */
CombatResult *combat_resolve_spell(CombatResult *out, CharacterStats *caster, CharacterStats *target, int power,
                                   int bonus, float penalty_base, int defence); /* out (NULL for NULL out) */
int spell_power_scale(const CharacterStats *s, int percent, int amount); /* amount * (1 + percent / 100) *
                                                   spell_dmg_mult, rounded, at least 1; amount <= 0 unchanged */
