/* Character statistics, regeneration and the combat rules. */
#include "character_stats.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "k_log.h"

namespace {

// The values are positional, so they must stay in the field order of StatsTuning.
StatsTuning tuning = {40, 1.8f, 40, 5, 6.0f, 0.005f, 1.5f};
CombatRandFn random_source = rand;

int roll(void) { return random_source(); }

/* A float result as an int: truncated toward zero, held at the int32 limits, INT_MAX when it is
   not finite (the inputs come from the server and may be anything). */
int hold(double v) {
    // This test comes first because converting a NaN or an out-of-range double to int is
    // undefined; negative infinity gives INT_MAX as well.
    if (!std::isfinite(v)) return INT_MAX;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// Callers widen to 64 bits before they add, so the sum itself cannot wrap and only the result is
// clamped here.
int hold(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

/* The chances and multipliers are single-precision fields, and their arithmetic stays in single
   precision: 0.7f * 10 is 7 there, where the wider product of the same float is 6.99999988. */

/* trunc(amount * multiplier + 0.5), at least 1: the rounding of every damage multiplier. */
int scaled(int amount, float multiplier) {
    // An amount of 5 at 1.5 gives 7.5 + 0.5, so 8; an amount of 0 still comes out as 1.
    return std::max(1, hold(static_cast<double>(static_cast<float>(amount) * multiplier + 0.5f)));
}

float capped(float chance) { return std::min(chance, COMBAT_CHANCE_CAP); }

/* A chance as a roll out of 10000: true when the roll falls below it. */
bool chance_hits(float chance) {
    // A chance of 0.25 gives 2500, so rolls 0 to 2499 succeed; 1.0 is capped to 0.95 and still
    // fails on 9500 and above.
    const int threshold = hold(static_cast<double>(capped(chance) * 10000.0f));
    return roll() % 10000 < threshold;
}

// Overwrites the modifiers and regeneration rates from the plain attributes, which drops earlier
// effect bonuses; stats_recompute relies on this to add them again without piling up. The current
// pools are left to the caller.
void derive_values(CharacterStats *s) {
    s->mod_str = stats_attr_mod(s->str);
    s->mod_dex = stats_attr_mod(s->dex);
    s->mod_con = stats_attr_mod(s->con);
    s->mod_int = stats_attr_mod(s->intel);
    s->mod_wis = stats_attr_mod(s->wis);
    s->mod_cha = stats_attr_mod(s->cha);
    s->stamina_max = stats_stamina_max(s->con);
    s->hp_max = stats_hp_max(s->con);
    s->mana_max = stats_mana_max(s->intel);
    s->hp_regen = stats_hp_regen(s->con);
    s->mana_regen = stats_mana_regen(s->wis);
    s->stamina_regen = tuning.stamina_regen;
}

/* A pool keeps its share of the maximum when the maximum changes. */
void rescale(int32_t &current, int old_max, int new_max) {
    // With 50 of 100 points and a new maximum of 150, 75.5 is truncated to 75. An old maximum
    // below 1 has no share to keep and would be a bad divisor.
    if (old_max >= 1 && old_max != new_max)
        current = hold(static_cast<double>(static_cast<float>(current) * static_cast<float>(new_max) /
                                               static_cast<float>(old_max) +
                                           0.5f));
    // Runs even when the maximum is unchanged; the inner max keeps the upper bound from falling
    // below 0, which std::clamp requires.
    current = std::clamp(current, 0, std::max(new_max, 0));
}

/* One pool's regeneration: the carry grows by rate * dt and whole points move into the pool. */
bool regen_pool(int32_t &pool, int32_t max, float rate, float dt, float &carry) {
    // A full pool drops its fraction, so no regeneration is stored up for the moment points are
    // next lost.
    if (pool >= max) {
        carry = 0.0f;
        return false;
    }
    // At 6 points per second and a dt of 0.25 the carry reaches 1.5: one point moves and 0.5 waits
    // for the next tick.
    carry = rate * dt + carry;
    if (!std::isfinite(carry)) carry = 0.0f;
    // A negative carry also ends here, so a negative rate never drains the pool; later gains must
    // first make up the deficit.
    if (carry < 1.0f) return false;
    const float whole = std::trunc(carry);
    carry -= whole;
    const int32_t before = pool;
    // The sum is taken in double because pool plus a large whole part could exceed an int32 before
    // the maximum limits it.
    pool = static_cast<int32_t>(std::min<double>(static_cast<double>(pool) + whole, max));
    return pool != before;
}

/* Restores up to amount of a pool; what it gained. */
int restore(const CharacterStats *s, int32_t &pool, int32_t max, int amount) {
    if (!s || s->dead || amount <= 0) return 0;
    const int64_t target = std::min<int64_t>(static_cast<int64_t>(pool) + amount, max);
    // A pool already at or above its maximum is left as it is, not cut down.
    if (target <= pool) return 0;
    const int gained = static_cast<int>(target - pool);
    pool = static_cast<int32_t>(target);
    return gained;
}

int spend(const CharacterStats *s, int32_t &pool, int amount) {
    // Spending is all or nothing: a pool of 4 asked for 5 stays at 4.
    if (!s || s->dead || amount <= 0 || pool < amount) return 0;
    pool -= amount;
    return 1;
}

// The member pointer picks which ClothesDef value to add, so both totals share one walk over the
// slots. Ids that find no definition add nothing.
int equipment_total(const char ids[CLOTHES_SLOT_COUNT][DEF_ID_SIZE], int ClothesDef::*field) {
    if (!ids) return 0;
    int64_t sum = 0;
    for (int i = 0; i < CLOTHES_SLOT_COUNT; ++i) {
        char id[DEF_ID_SIZE];
        def_copy_text(id, sizeof id, ids[i]); /* a caller's row may fill all 64 bytes */
        if (!id[0]) continue;
        if (const ClothesDef *c = clothes_def_find(id)) sum += c->*field;
    }
    return hold(sum);
}

/* Steps shared by weapon and spell attacks once the raw damage is known: the armour floor, the
   attacker's multipliers, the critical roll, the damage itself and its reflection. */
CombatResult *finish_attack(CombatResult *out, CharacterStats *attacker, CharacterStats *defender, int64_t raw,
                            int armour) {
    // Adding 4 before dividing by 5 rounds up: raw 10 gives 24 / 5 = 4, raw 11 gives 26 / 5 = 5.
    // Raw damage of 0 or less gets a floor of 1.
    const int64_t doubled = 2 * raw + 4;
    const int64_t floor = doubled >= 5 ? doubled / 5 : 1; /* 40 % of raw, rounded up */
    // With raw 10 and armour 20 the floor of 4 wins over -10, so armour alone never stops a hit.
    int damage = hold(std::max(floor, raw - armour));
    // The one-shot multiplier is used up here, after the hit roll, so a miss leaves it for the
    // next attack.
    if (attacker->next_hit_mult != 1.0f) {
        const float mult = attacker->next_hit_mult;
        attacker->next_hit_mult = 1.0f;
        damage = scaled(damage, mult);
    }
    // Each multiplier rounds its own result before the next one applies, so merging them into one
    // product could change the damage. Spells pass through this step too.
    if (attacker->weapon_dmg_mult != 1.0f) damage = scaled(damage, attacker->weapon_dmg_mult);
    // The roll is drawn only for a positive chance, which matters to a test that scripts the
    // random source. A multiplier below 1 counts as 1, so a critical hit never weakens the damage.
    if (attacker->crit_chance > 0.0f && chance_hits(attacker->crit_chance))
        damage = hold(
            static_cast<double>(static_cast<float>(damage) * std::max(1.0f, tuning.crit_multiplier) + 0.5f));
    // The return value is dropped on purpose of the result's contract: CombatResult and the
    // reflection below both use the damage before resistance.
    combat_apply_damage(defender, damage);
    // A defender killed by this hit reflects nothing. Reflected damage goes straight to
    // combat_apply_damage, so the attacker's resistance lowers it, it can kill the attacker, and
    // it is not reflected again.
    if (defender->reflect > 0.0f && damage > 0 && !defender->dead) {
        const int reflected = hold(static_cast<double>(capped(defender->reflect) * static_cast<float>(damage)));
        if (reflected != 0) combat_apply_damage(attacker, reflected);
    }
    *out = CombatResult{1, 0, damage, defender->hp, defender->dead};
    return out;
}

/* The no-attack and miss outcome. */
CombatResult *no_hit(CombatResult *out, const CharacterStats *defender) {
    *out = CombatResult{0, 0, 0, defender ? defender->hp : 0, 0};
    return out;
}

bool can_fight(const CharacterStats *a, const CharacterStats *b) { return a && b && !a->dead && !b->dead; }

}  // namespace

// Truncation makes 9, 10 and 11 all give 0, while 8 and 7 give -1. The subtraction is 64-bit
// because INT_MIN - 10 would overflow.
int stats_attr_mod(int value) { return static_cast<int>((static_cast<int64_t>(value) - 10) / 2); }

// A value of 14 has modifier 2 and gives 14 + 8 + 50 = 72; the 64-bit m widens the whole sum.
int stats_hp_max(int con) {
    const int64_t m = stats_attr_mod(con);
    return hold(std::max<int64_t>(30, con + 4 * m + 50));
}

int stats_mana_max(int intel) {
    const int64_t m = stats_attr_mod(intel);
    return hold(std::max<int64_t>(20, intel + 4 * m + 30));
}

// A value of 4 has modifier -3, and 1.0 - 1.5 is raised to 0.2, so the base rate stays positive.
float stats_hp_regen(int con) { return std::max(0.2f, 1.0f + 0.5f * static_cast<float>(stats_attr_mod(con))); }

float stats_mana_regen(int wis) { return std::max(0.2f, 0.8f + 0.4f * static_cast<float>(stats_attr_mod(wis))); }

// With the default tuning a value of 12 gives 40 + 60 = 100; a negative value cannot go below the
// base.
int stats_stamina_max(int con) {
    const int64_t base = tuning.stamina_base;
    return hold(std::max<int64_t>(base, base + static_cast<int64_t>(con) * tuning.stamina_per_con));
}

int stats_xp_for_level(int level) {
    if (level < 2) return 0;
    // With the default tuning level 2 needs 139 (about 3.48 * 40); a power that grows to infinity
    // is held at INT_MAX.
    return hold(std::pow(static_cast<double>(level), static_cast<double>(tuning.xp_exp)) * tuning.xp_base);
}

// Existing records keep their old stamina maximum and rate until they are derived or recomputed;
// the experience curve changes at once.
void stats_set_tuning(int xp_base, float xp_exp, int stamina_base, int stamina_per_con, float stamina_regen) {
    if (xp_base > 0) tuning.xp_base = xp_base;
    if (xp_exp > 0.0f) tuning.xp_exp = xp_exp;
    if (stamina_base > 0) tuning.stamina_base = stamina_base;
    if (stamina_per_con > 0) tuning.stamina_per_con = stamina_per_con;
    if (stamina_regen > 0.0f) tuning.stamina_regen = stamina_regen;
}

// Both values are read at each hit, so a change acts immediately; a resist_per_con of 0 switches
// off the resistance from CON.
void combat_set_tuning(float resist_per_con, float crit_multiplier) {
    if (resist_per_con >= 0.0f) tuning.resist_per_con = resist_per_con;
    if (crit_multiplier > 0.0f) tuning.crit_multiplier = crit_multiplier;
}

// This is the live object, not a snapshot: later tuning calls show through the same pointer.
const StatsTuning *stats_tuning(void) { return &tuning; }

// The memset also clears dodge, crit_chance, resist, reflect and invulnerable, so callers set
// those afterwards.
void stats_init(CharacterStats *s, int str, int dex, int con, int intel, int wis, int cha) {
    if (!s) return;
    memset(s, 0, sizeof(*s));
    s->str = str;
    s->dex = dex;
    s->con = con;
    s->intel = intel;
    s->wis = wis;
    s->cha = cha;
    stats_derive(s);
}

void stats_init_from(CharacterStats *s, const int base[6], const int bonus[6]) {
    if (!s || !base) return;
    memset(s, 0, sizeof(*s));
    // The pointers follow the Attribute order, which base and bonus must share.
    int32_t *attrs[ATTR_COUNT] = {&s->str, &s->dex, &s->con, &s->intel, &s->wis, &s->cha};
    for (int i = 0; i < ATTR_COUNT; ++i)
        *attrs[i] = hold(static_cast<int64_t>(base[i]) + (bonus ? bonus[i] : 0));
    stats_derive(s);
}

// Refills the pools and clears the dead flag, so it suits a new or revived character;
// stats_recompute is the one that keeps the current state. Fields set by callers, such as dodge
// and resist, are untouched.
CharacterStats *stats_derive(CharacterStats *s) {
    if (!s) return NULL;
    s->last_damage_time = 0.0;
    s->dead = 0;
    derive_values(s);
    s->stamina = s->stamina_max;
    s->hp = s->hp_max;
    s->mana = s->mana_max;
    s->hp_regen_acc = s->mana_regen_acc = s->stamina_regen_acc = 0.0f;
    s->next_hit_mult = s->weapon_dmg_mult = s->spell_dmg_mult = 1.0f;
    return s;
}

void stats_recompute(CharacterStats *s, StatusEffectSet *effects) {
    if (!s) return;
    // The old maxima must be saved before derive_values overwrites them, since rescale needs both.
    // The dead flag and the regeneration carries stay as they are.
    const int old_hp_max = s->hp_max, old_mana_max = s->mana_max, old_stamina_max = s->stamina_max;
    derive_values(s);
    s->weapon_dmg_mult = s->spell_dmg_mult = 1.0f;
    if (const float *mods = status_set_modifiers(effects)) {
        /* Attribute bonuses of effects change the modifiers only; the maxima follow the attributes. */
        const struct {
            int32_t *mod;
            int stat;
        } bonuses[] = {{&s->mod_str, STAT_MOD_STR},   {&s->mod_dex, STAT_MOD_DEX}, {&s->mod_con, STAT_MOD_CON},
                       {&s->mod_int, STAT_MOD_INTEL}, {&s->mod_wis, STAT_MOD_WIS}, {&s->mod_cha, STAT_MOD_CHA}};
        for (const auto &b : bonuses)
            *b.mod = hold(static_cast<int64_t>(*b.mod) + hold(static_cast<double>(mods[b.stat])));
        s->hp_regen += mods[STAT_MOD_HP_REGEN];
        s->mana_regen += mods[STAT_MOD_MANA_REGEN];
        // Effect multipliers are additive on top of 1.0: a modifier of 0.25 makes 1.25.
        s->weapon_dmg_mult += mods[STAT_MOD_WEAPON_DMG_MULT];
        s->spell_dmg_mult += mods[STAT_MOD_SPELL_DMG_MULT];
    }
    rescale(s->hp, old_hp_max, s->hp_max);
    rescale(s->mana, old_mana_max, s->mana_max);
    rescale(s->stamina, old_stamina_max, s->stamina_max);
}

int stats_regen_tick(CharacterStats *s, float dt, double now) {
    if (!s || s->dead) return 0;
    // Damage at 100.0 holds regeneration back until 105.0. Pools below their maximum keep their
    // carry meanwhile; a now of 0 or less skips the wait.
    if (now > 0.0 && now - s->last_damage_time < STATS_REGEN_COMBAT_DELAY) {
        if (s->hp >= s->hp_max) s->hp_regen_acc = 0.0f;
        if (s->mana >= s->mana_max) s->mana_regen_acc = 0.0f;
        if (s->stamina >= s->stamina_max) s->stamina_regen_acc = 0.0f;
        return 0;
    }
    bool changed = regen_pool(s->hp, s->hp_max, s->hp_regen, dt, s->hp_regen_acc);
    // The call stands left of the || so that short-circuiting cannot skip a pool once an earlier
    // one has changed.
    changed = regen_pool(s->mana, s->mana_max, s->mana_regen, dt, s->mana_regen_acc) || changed;
    changed = regen_pool(s->stamina, s->stamina_max, s->stamina_regen, dt, s->stamina_regen_acc) || changed;
    return changed ? 1 : 0;
}

// combat_apply_damage knows no clock and does not set this time, so the regeneration delay depends
// on a call here.
void stats_mark_damaged(CharacterStats *s, double now) {
    if (s) s->last_damage_time = now;
}

int stats_heal(CharacterStats *s, int amount) { return s ? restore(s, s->hp, s->hp_max, amount) : 0; }

int stats_restore_mana(CharacterStats *s, int amount) { return s ? restore(s, s->mana, s->mana_max, amount) : 0; }

int stats_restore_stamina(CharacterStats *s, int amount) {
    return s ? restore(s, s->stamina, s->stamina_max, amount) : 0;
}

int stats_spend_mana(CharacterStats *s, int amount) { return s ? spend(s, s->mana, amount) : 0; }

int stats_spend_stamina(CharacterStats *s, int amount) { return s ? spend(s, s->stamina, amount) : 0; }

int equipment_defense_total(const char ids[CLOTHES_SLOT_COUNT][DEF_ID_SIZE]) {
    return equipment_total(ids, &ClothesDef::defense);
}

int equipment_magic_defense_total(const char ids[CLOTHES_SLOT_COUNT][DEF_ID_SIZE]) {
    return equipment_total(ids, &ClothesDef::magic_defense);
}

void combat_set_rand(CombatRandFn fn) { random_source = fn ? fn : rand; }

int combat_roll_hit(int attacker_mod, int defender_mod, int penalty, float defender_dodge) {
    // Dodge has its own roll ahead of the hit roll, and a successful dodge ends the attack without
    // drawing the second.
    if (defender_dodge > 0.0f && chance_hits(defender_dodge)) return 0;
    // Each point of difference is worth 2 percent: modifiers 3 against 1 with no penalty give 54.
    // The clamp leaves a chance of both hit and miss.
    const int64_t chance = std::clamp<int64_t>(
        2 * (static_cast<int64_t>(attacker_mod) - defender_mod - penalty) + 50, COMBAT_HIT_CHANCE_MIN,
        COMBAT_HIT_CHANCE_MAX);
    return roll() % 100 < chance ? 1 : 0;
}

int combat_apply_damage(CharacterStats *target, int damage) {
    if (!target || target->dead || target->invulnerable) return 0;
    if (damage > 0) {
        float resistance = target->resist;
        // Only a positive modifier counts, so low CON adds no extra damage; status effect bonuses
        // are included in mod_con.
        if (target->mod_con > 0) resistance += static_cast<float>(target->mod_con) * tuning.resist_per_con;
        if (resistance > 0.0f) {
            // Ten points at a resistance of 0.25 leave 7.5, truncated to 7; a result of 0 becomes
            // 1, so a hit always costs something.
            damage = hold(static_cast<double>(static_cast<float>(damage) * (1.0f - capped(resistance))));
            if (damage <= 0) damage = 1;
        }
    }
    const int64_t left = static_cast<int64_t>(target->hp) - damage;
    if (left <= 0) {
        target->hp = 0;
        target->dead = 1;
    } else {
        target->hp = hold(left);
    }
    // This is the damage after resistance, not limited to the hit points that were left.
    return damage;
}

CombatResult *combat_resolve_attack(CombatResult *out, CharacterStats *attacker, CharacterStats *defender,
                                    const WeaponDef *weapon, int armour) {
    __k_assert(out, return NULL);
    if (!can_fight(attacker, defender)) return no_hit(out, defender);
    if (!combat_roll_hit(attacker->mod_dex, defender->mod_dex, 0, defender->dodge)) return no_hit(out, defender);
    int64_t base;
    if (weapon) {
        base = weapon->damage_min;
        // A range of 4 to 9 adds roll() % 6, so both ends are possible; when the maximum is not
        // above the minimum, the minimum is used without a roll.
        if (weapon->damage_min < weapon->damage_max)
            base += roll() % (static_cast<int64_t>(weapon->damage_max) - weapon->damage_min + 1);
    } else {
        // Without a weapon the base is 1 to 3.
        base = 1 + roll() % 3;
    }
    return finish_attack(out, attacker, defender, base + attacker->mod_str, armour);
}

CombatResult *combat_resolve_spell(CombatResult *out, CharacterStats *caster, CharacterStats *target, int power,
                                   int bonus, float penalty_base, int defence) {
    __k_assert(out, return NULL);
    if (!can_fight(caster, target)) return no_hit(out, target);
    // A penalty_base of 10 becomes 3, which combat_roll_hit turns into 6 percent less chance to
    // hit.
    const int penalty = hold(static_cast<double>(penalty_base) / 3.0);
    if (!combat_roll_hit(caster->mod_dex, target->mod_dex, penalty, target->dodge)) return no_hit(out, target);
    const int64_t raw = static_cast<int64_t>(power) + bonus + caster->mod_dex;
    return finish_attack(out, caster, target, raw, defence);
}

int spell_power_scale(const CharacterStats *s, int percent, int amount) {
    // Returned early because scaled would raise 0 or a negative amount to 1.
    if (amount <= 0) return amount;
    // A percent of 50 on an amount of 10 gives 15 at a neutral multiplier. combat_resolve_spell
    // does not read spell_dmg_mult, so power has to pass through here to carry it.
    float factor = static_cast<float>(percent) / 100.0f + 1.0f;
    if (s) factor *= s->spell_dmg_mult;
    return scaled(amount, factor);
}
