/* Status effects: timed buffs and debuffs on one entity (poison ticks, regeneration, stat
   bonuses, movement and action locks), the set of an entity's active instances with its summed
   stat modifiers and immunities, and the words of modifiers and effect classes. Times are
   milliseconds on the caller's clock. Not a scheduler: the caller runs status_effect_tick, and
   applies the damage and healing it reports. Everything runs on the game thread (the instance
   counter is process-wide and unlocked). */
#pragma once

#include <cstdint>

#define STATUS_KEY_SIZE 64          /* effect id; keys compare over these bytes */
#define STATUS_EMITTER_ID_SIZE 64   /* visual effect id */
#define STATUS_SET_MAX 16           /* active instances per entity */
#define STATUS_IMMUNITIES_MAX 8     /* immune keys per entity */

/* Index of a stat in every modifier array. */
enum StatModifier {
    STAT_MOD_SPEED = 0,
    STAT_MOD_ATTACK_POWER = 1,
    STAT_MOD_DEFENSE = 2,
    STAT_MOD_MAGIC_DEFENSE = 3,
    STAT_MOD_STR = 4,
    STAT_MOD_DEX = 5,
    STAT_MOD_CON = 6,
    STAT_MOD_INTEL = 7,
    STAT_MOD_WIS = 8,
    STAT_MOD_CHA = 9,
    STAT_MOD_HP_REGEN = 10,
    STAT_MOD_MANA_REGEN = 11,
    STAT_MOD_MOVE_LOCK = 12,
    STAT_MOD_ACTION_LOCK = 13,
    STAT_MOD_WEAPON_DMG_MULT = 14,
    STAT_MOD_SPELL_DMG_MULT = 15,
    STAT_MOD_COUNT = 16 /* length of a modifier array */
};

enum StatusEffectClass { STATUS_CLASS_BUFF = 0, STATUS_CLASS_DEBUFF = 1 };
enum StatusStackBehavior { STATUS_STACK_REFRESH = 0, STATUS_STACK_STACK = 1 };

/* One definition or one applied instance (the same layout serves both). A plain value: a spell
   definition embeds one, a set holds copies. */
struct StatusEffect {
    int64_t instance;                  /* unique per process, set when applied; 0 in a definition */
    char key[STATUS_KEY_SIZE];         /* effect id; the same effect when the first 64 bytes match */
    int effect_class;                  /* StatusEffectClass */
    int stack_behavior;                /* StatusStackBehavior */
    float modifiers[STAT_MOD_COUNT];   /* per stack, StatModifier order */
    float damage_per_tick;             /* per stack */
    float heal_per_tick;               /* per stack */
    int64_t duration_ms;               /* lifetime after application */
    int64_t tick_interval_ms;          /* 0 or less: no ticks */
    int stack_limit;
    int stacks;
    int ticks;                         /* run since (re)application */
    int source;                        /* entity that applied it */
    int64_t applied_at_ms;             /* application or last refresh */
    char particle_emitter_id[STATUS_EMITTER_ID_SIZE];
    int tag;                           /* caller's value, handed back when the instance ends */
};

/* One entity's effects; caller-owned. */
struct StatusEffectSet {
    int entity;                                   /* entity id, for the log */
    StatusEffect effects[STATUS_SET_MAX];         /* active instances, unordered */
    int count;
    float modifier_totals[STAT_MOD_COUNT];        /* sum over instances of modifier * stacks, valid unless dirty */
    int dirty;
    char immunities[STATUS_IMMUNITIES_MAX][STATUS_KEY_SIZE];
    int immunity_count;
};

/* An instance that ended. */
struct StatusEffectEnd {
    int64_t instance;
    char key[STATUS_KEY_SIZE];
    int tag;
};

/* What one tick pass did. */
struct StatusTickResult {
    int damage;                               /* sum of tick damage, held at INT_MAX */
    int heal;                                 /* sum of tick healing, held at INT_MAX */
    int ticks;                                /* ticks run, held at INT_MAX */
    int expired_count;
    StatusEffectEnd expired[STATUS_SET_MAX];
};

/* Results of status_effect_apply */
enum StatusApplyResult {
    STATUS_APPLY_IMMUNE = 0,     /* the set is immune to the key; nothing changed */
    STATUS_APPLY_REFUSED = 1,    /* NULL argument or a full set; nothing changed */
    STATUS_APPLY_ADDED = 2,      /* a new instance */
    STATUS_APPLY_STACKED = 3,    /* a stacking instance gained a stack or was at its limit */
    STATUS_APPLY_REFRESHED = 4   /* a refreshing instance was restarted */
};

/* Records */
void status_effect_init(StatusEffect *effect);            /* zeroes; stack_limit 1, stacks 1, tag -1 (NULL ignored) */
void status_set_init(StatusEffectSet *set, int entity);   /* empty, dirty (NULL ignored) */
void status_set_clear(StatusEffectSet *set);              /* drops instances and immunities, keeps the entity id */

/* Instances */
int status_effect_apply(StatusEffectSet *set, const StatusEffect *def, int64_t now_ms,
                        int64_t *out_instance);           /* StatusApplyResult; *out_instance 0 unless one is touched */
int status_effect_tick(StatusEffectSet *set, int64_t now_ms,
                       StatusTickResult *result);         /* runs every due tick, removes the expired; the count
                                                             after the pass (0 for NULL). result may be NULL */
int status_effect_remove(StatusEffectSet *set, int64_t instance, StatusEffectEnd *out); /* dispel: 1 or 0 */

/* Timing of one instance; sums are held at the int64 limits */
int status_effect_expired(const StatusEffect *effect, int64_t now_ms);   /* applied_at + duration <= now; 1 for NULL */
int64_t status_effect_next_tick(const StatusEffect *effect);             /* INT64_MAX without ticks or for NULL */
int64_t status_effect_remaining(const StatusEffect *effect, int64_t now_ms); /* never below 0; 0 for NULL */

/* Modifier totals (recomputed when dirty) */
const float *status_set_modifiers(StatusEffectSet *set);  /* STAT_MOD_COUNT totals; NULL for NULL */
float status_set_modifier(StatusEffectSet *set, int stat); /* 0 for NULL or an index outside 0..15 */
int status_set_move_locked(StatusEffectSet *set);         /* 1 when the move_lock total is above 0 */
int status_set_action_locked(StatusEffectSet *set);       /* 1 when the action_lock total is above 0 */

/* Immunities */
int status_set_add_immunity(StatusEffectSet *set, const char *key); /* 1 added, 0 present, -1 full or NULL */
int status_set_is_immune(const StatusEffectSet *set, const char *key); /* 1 or 0 */

/* Queries; the pointers stay valid until the set next changes */
int status_set_count(const StatusEffectSet *set);                       /* 0 for NULL */
StatusEffect *status_set_get(StatusEffectSet *set, int index);          /* NULL outside 0..count-1 */
StatusEffect *status_set_find(StatusEffectSet *set, const char *key);   /* first with that key, or NULL */
StatusEffect *status_set_find_instance(StatusEffectSet *set, int64_t instance); /* or NULL */

/* Words (constant texts) */
const char *status_effect_class_name(int effect_class);  /* "buff", "debuff"; "unknown" otherwise */
const char *status_stat_name(int stat);                  /* "speed" ... "spell_dmg_mult"; "unknown" otherwise */
