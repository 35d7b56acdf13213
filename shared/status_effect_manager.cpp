/* Status effect instances, their ticks and expiry, and the per-entity set. */
#include "status_effect_manager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "k_log.h"

namespace {

/* Numbers the instances of the whole process; 0 stays free for "none". */
int64_t next_instance = 1;

// The order must follow StatModifier, because status_stat_name uses the stat number as the index.
const char *const kStatNames[STAT_MOD_COUNT] = {
    "speed", "attack_power", "defense", "magic_defense", "str",      "dex",       "con",             "intel",
    "wis",   "cha",          "hp_regen", "mana_regen",   "move_lock", "action_lock", "weapon_dmg_mult", "spell_dmg_mult"};

/* Effect keys and immunities are fixed 64-byte fields that a caller may fill to the last byte. */
bool same_key(const char *a, const char *b) { return strncmp(a, b, STATUS_KEY_SIZE) == 0; }

// Clips a 128-bit result to the int64 range. Callers add in __int128 first, so a huge duration
// ends at the limit instead of wrapping to a time in the past.
int64_t saturate(__int128 v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// First moment at which the instance counts as over: applied at 1000 with a duration of 500 gives
// 1500, and a duration of INT64_MAX stays at INT64_MAX.
int64_t expiry_of(const StatusEffect *e) {
    return saturate(static_cast<__int128>(e->applied_at_ms) + e->duration_ms);
}

/* Damage or healing of one tick: floor(stacks * amount + 0.5), at least 1; 0 when the amount is
   not above 0. Held at INT_MAX. */
int tick_amount(int stacks, float per_tick) {
    // The negated test also sends NaN to 0.
    if (!(per_tick > 0.0f)) return 0;
    // 3 stacks of 0.5 make 1.5, which rounds to 2; 1 stack of 0.2 rounds to 0 and is raised to 1
    // below.
    const double v = std::floor(static_cast<double>(stacks) * per_tick + 0.5);
    // Must come before the cast: converting an infinite or too large double to int is undefined.
    if (!(v < static_cast<double>(INT_MAX))) return INT_MAX;
    return v < 1.0 ? 1 : static_cast<int>(v);
}

/* How many ticks of e are due at now and not yet run: the ticks k > e->ticks whose time
   applied_at + k * interval lies at or before both now and the expiry. Counted in closed form,
   so that a pass after a long pause costs the same as a punctual one; the tick count of an
   instance is held at INT_MAX. */
int due_ticks(const StatusEffect *e, int64_t now) {
    // Also keeps the divisions below from dividing by zero.
    if (e->tick_interval_ms <= 0) return 0;
    // Applied at 1000 with interval 500 and duration 2000, a pass at 2700 has limit 2700, span
    // 1700 and k = 3; with 1 tick already run, 2 are due. A tick that falls exactly on the expiry
    // still counts.
    const int64_t limit = std::min(now, expiry_of(e));
    int64_t last;
    if (limit == INT64_MAX) {
        last = INT_MAX; /* every tick time, held at the int64 limit, is at or before it */
    } else {
        // The span is negative when now lies before the application; the next test then returns 0.
        const __int128 span = static_cast<__int128>(limit) - e->applied_at_ms;
        if (span < e->tick_interval_ms) return 0;
        const __int128 k = span / e->tick_interval_ms;
        last = k > INT_MAX ? INT_MAX : static_cast<int64_t>(k);
    }
    return last > e->ticks ? static_cast<int>(last - std::max(e->ticks, 0)) : 0;
}

// Needs no lower bound, since the sums passed in start at 0 and only grow.
int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

/* Drops instance i: the last one moves into its place. */
void drop_at(StatusEffectSet *set, int i) {
    // After the decrement, count is the index of the last instance. With 3 instances and i = 0,
    // slot 2 is copied to slot 0 and then zeroed. A pointer or index held across this call may
    // therefore mean another instance or an empty slot.
    set->count--;
    if (i != set->count) set->effects[i] = set->effects[set->count];
    memset(&set->effects[set->count], 0, sizeof(StatusEffect));
    set->dirty = 1;
}

void fill_end(StatusEffectEnd *end, const StatusEffect *e) {
    end->instance = e->instance;
    memcpy(end->key, e->key, sizeof(end->key));
    end->tag = e->tag;
}

// Rebuilds the sums from zero, so float rounding does not pile up as effects come and go. Two
// stacks of a 1.5 modifier add 3.0; a stack count of 0 or less counts as one. Code that changes
// stacks, modifiers or membership must set dirty, or the old totals keep being returned.
void recompute_totals(StatusEffectSet *set) {
    if (!set->dirty) return;
    for (float &t : set->modifier_totals) t = 0.0f;
    for (int i = 0; i < set->count; ++i) {
        const StatusEffect &e = set->effects[i];
        const float stacks = static_cast<float>(e.stacks > 0 ? e.stacks : 1);
        for (int m = 0; m < STAT_MOD_COUNT; ++m) set->modifier_totals[m] += e.modifiers[m] * stacks;
    }
    set->dirty = 0;
}

}  // namespace

void status_effect_init(StatusEffect *effect) {
    if (!effect) return;
    memset(effect, 0, sizeof(*effect));
    effect->stack_limit = 1;
    effect->stacks = 1;
    effect->tag = -1;
}

void status_set_init(StatusEffectSet *set, int entity) {
    if (!set) return;
    memset(set, 0, sizeof(*set));
    set->entity = entity;
    set->dirty = 1;
}

void status_set_clear(StatusEffectSet *set) {
    if (!set) return;
    // The entity id is passed by value, so it survives the memset in status_set_init. The dropped
    // instances are not reported through a StatusEffectEnd.
    status_set_init(set, set->entity);
}

// The order of the checks matters: immunity first, then an instance with the same key, and the
// capacity last, so that a full set can still stack or refresh an effect it already holds.
int status_effect_apply(StatusEffectSet *set, const StatusEffect *def, int64_t now_ms, int64_t *out_instance) {
    if (out_instance) *out_instance = 0;
    if (!set || !def) return STATUS_APPLY_REFUSED;
    if (status_set_is_immune(set, def->key)) {
        k_log(LOG_DEBUG, "status_effect: entity=%d immune to '%.64s' — apply ignored", set->entity, def->key);
        return STATUS_APPLY_IMMUNE;
    }
    // From here only the key and source of def count. Stack behaviour, limit, modifiers and
    // duration are those copied when the instance was first applied.
    if (StatusEffect *e = status_set_find(set, def->key)) {
        e->source = def->source;
        if (out_instance) *out_instance = e->instance;
        // Stacking leaves applied_at_ms and ticks alone, so the lifetime and tick rhythm run on
        // from the first application.
        if (e->stack_behavior == STATUS_STACK_STACK) {
            const int limit = e->stack_limit > 0 ? e->stack_limit : 1;
            if (e->stacks < limit) {
                e->stacks++;
                set->dirty = 1;
                k_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' instance=%lld stacked -> %d/%d", set->entity,
                      e->key, static_cast<long long>(e->instance), e->stacks, limit);
            } else {
                k_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' at stack limit %d — no-op", set->entity, e->key,
                      limit);
            }
            return STATUS_APPLY_STACKED;
        }
        // Both fields are reset together, because tick times are counted from applied_at_ms: with
        // an old count of 3, due_ticks would skip the first three ticks of the new run. Stacks
        // stay as they are.
        e->applied_at_ms = now_ms;
        e->ticks = 0;
        k_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' instance=%lld refreshed (stack=%d)", set->entity, e->key,
              static_cast<long long>(e->instance), e->stacks);
        return STATUS_APPLY_REFRESHED;
    }
    if (set->count >= STATUS_SET_MAX) {
        k_log(LOG_WARNING, "status_effect: entity=%d container full — dropping '%.64s'", set->entity, def->key);
        return STATUS_APPLY_REFUSED;
    }
    StatusEffect *e = &set->effects[set->count++];
    *e = *def;
    // The copy brought the definition's own values for these fields, so they are set after it.
    e->applied_at_ms = now_ms;
    e->ticks = 0;
    e->instance = next_instance++;
    if (e->stacks <= 0) e->stacks = 1;
    if (e->stack_limit <= 0) e->stack_limit = 1;
    set->dirty = 1;
    if (out_instance) *out_instance = e->instance;
    k_log(LOG_DEBUG,
          "status_effect: entity=%d effect='%.64s' instance=%lld applied (dur=%lldms tick=%lldms stack=%d/%d source=%d)",
          set->entity, e->key, static_cast<long long>(e->instance), static_cast<long long>(e->duration_ms),
          static_cast<long long>(e->tick_interval_ms), e->stacks, e->stack_limit, e->source);
    return STATUS_APPLY_ADDED;
}

// Works through each instance in turn: first the due ticks, then the expiry. With this order,
// ticks up to and including the expiry time still count in the pass that removes the instance.
int status_effect_tick(StatusEffectSet *set, int64_t now_ms, StatusTickResult *result) {
    StatusTickResult local;
    if (!result) result = &local;
    memset(result, 0, sizeof(*result));
    if (!set) return 0;
    int64_t damage = 0, heal = 0, ticks = 0;
    // Read once, to skip the log loop below when debug logging is off; after a long pause n can be
    // very large.
    const bool log_ticks = LOG_DEBUG <= k_log_global_level.load(std::memory_order_relaxed);
    for (int i = 0; i < set->count;) {
        StatusEffect *e = &set->effects[i];
        if (const int n = due_ticks(e, now_ms)) {
            // The amounts are per tick and the same for all n ticks, since stacks do not change
            // during a pass: 4 ticks of 3 damage add 12.
            const int dmg = tick_amount(e->stacks, e->damage_per_tick);
            const int hp = tick_amount(e->stacks, e->heal_per_tick);
            for (int k = 1; log_ticks && k <= n; ++k)
                k_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' instance=%lld tick #%d (dmg=%d heal=%d stack=%d)",
                      set->entity, e->key, static_cast<long long>(e->instance), std::max(e->ticks, 0) + k, dmg, hp,
                      e->stacks);
            e->ticks = std::max(e->ticks, 0) + n;
            damage += static_cast<int64_t>(n) * dmg;
            heal += static_cast<int64_t>(n) * hp;
            ticks += n;
            /* One instance adds at most INT_MAX * INT_MAX, which int64 holds; the sums are held
               at INT_MAX after each instance. */
            damage = std::min<int64_t>(damage, INT_MAX);
            heal = std::min<int64_t>(heal, INT_MAX);
            ticks = std::min<int64_t>(ticks, INT_MAX);
        }
        if (status_effect_expired(e, now_ms)) {
            // Recorded before drop_at, after which e points to the moved instance or to a zeroed
            // slot.
            if (result->expired_count < STATUS_SET_MAX) fill_end(&result->expired[result->expired_count++], e);
            k_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' instance=%lld expired (ticks=%d)", set->entity,
                  e->key, static_cast<long long>(e->instance), e->ticks);
            drop_at(set, i);
            // i is not advanced: the former last instance now sits at i and has not been looked at
            // yet.
            continue;
        }
        ++i;
    }
    result->damage = clamp_int(damage);
    result->heal = clamp_int(heal);
    result->ticks = clamp_int(ticks);
    return set->count;
}

// Ends an instance at once, without running ticks that are due. When the number is not found, out
// is left untouched.
int status_effect_remove(StatusEffectSet *set, int64_t instance, StatusEffectEnd *out) {
    if (!set) return 0;
    for (int i = 0; i < set->count; ++i) {
        const StatusEffect *e = &set->effects[i];
        if (e->instance != instance) continue;
        if (out) fill_end(out, e);
        k_log(LOG_DEBUG, "status_effect: entity=%d effect='%.64s' instance=%lld dispelled", set->entity, e->key,
              static_cast<long long>(e->instance));
        drop_at(set, i);
        return 1;
    }
    return 0;
}

int status_effect_expired(const StatusEffect *effect, int64_t now_ms) {
    if (!effect) return 1;
    // The expiry moment itself counts as expired, so an effect with duration 0 is over at the time
    // it was applied.
    return expiry_of(effect) <= now_ms ? 1 : 0;
}

// Applied at 1000 with interval 250 and 2 ticks run, the next is at 1750. The expiry is not
// considered, so the time returned may lie after it, and such a tick does not run.
int64_t status_effect_next_tick(const StatusEffect *effect) {
    if (!effect || effect->tick_interval_ms <= 0) return INT64_MAX;
    return saturate(static_cast<__int128>(effect->applied_at_ms) +
                    (static_cast<__int128>(effect->ticks) + 1) * effect->tick_interval_ms);
}

int64_t status_effect_remaining(const StatusEffect *effect, int64_t now_ms) {
    if (!effect) return 0;
    const int64_t left = saturate(static_cast<__int128>(expiry_of(effect)) - now_ms);
    return left > 0 ? left : 0;
}

// Takes a writable set because reading may rebuild the totals. The array belongs to the set, and a
// later rebuild changes it in place.
const float *status_set_modifiers(StatusEffectSet *set) {
    if (!set) return NULL;
    recompute_totals(set);
    return set->modifier_totals;
}

float status_set_modifier(StatusEffectSet *set, int stat) {
    if (!set || stat < 0 || stat >= STAT_MOD_COUNT) return 0.0f;
    recompute_totals(set);
    return set->modifier_totals[stat];
}

// Locks are summed like other stats, so modifiers of 1 and -1 cancel out and leave the entity free
// to move.
int status_set_move_locked(StatusEffectSet *set) { return status_set_modifier(set, STAT_MOD_MOVE_LOCK) > 0.0f ? 1 : 0; }

int status_set_action_locked(StatusEffectSet *set) {
    return status_set_modifier(set, STAT_MOD_ACTION_LOCK) > 0.0f ? 1 : 0;
}

// Blocks later applications only; an active instance with this key stays. The duplicate test
// precedes the capacity test, so a key already present gives 0 even when the list is full.
int status_set_add_immunity(StatusEffectSet *set, const char *key) {
    if (!set || !key) return -1;
    if (status_set_is_immune(set, key)) return 0;
    if (set->immunity_count >= STATUS_IMMUNITIES_MAX) return -1;
    char *dst = set->immunities[set->immunity_count++];
    const size_t n = strnlen(key, STATUS_KEY_SIZE - 1);
    memcpy(dst, key, n);
    memset(dst + n, 0, STATUS_KEY_SIZE - n);
    return 1;
}

int status_set_is_immune(const StatusEffectSet *set, const char *key) {
    if (!set || !key) return 0;
    // Keeps the loop inside the array whatever the stored count is.
    const int n = std::min(std::max(set->immunity_count, 0), STATUS_IMMUNITIES_MAX);
    for (int i = 0; i < n; ++i)
        if (same_key(set->immunities[i], key)) return 1;
    return 0;
}

int status_set_count(const StatusEffectSet *set) { return set ? set->count : 0; }

StatusEffect *status_set_get(StatusEffectSet *set, int index) {
    if (!set || index < 0 || index >= set->count) return NULL;
    return &set->effects[index];
}

StatusEffect *status_set_find(StatusEffectSet *set, const char *key) {
    if (!set || !key) return NULL;
    for (int i = 0; i < set->count; ++i)
        if (same_key(set->effects[i].key, key)) return &set->effects[i];
    return NULL;
}

// The number stays with an instance when drop_at moves it, unlike its index or address, so it is
// the handle to keep between passes.
StatusEffect *status_set_find_instance(StatusEffectSet *set, int64_t instance) {
    if (!set) return NULL;
    for (int i = 0; i < set->count; ++i)
        if (set->effects[i].instance == instance) return &set->effects[i];
    return NULL;
}

const char *status_effect_class_name(int effect_class) {
    switch (effect_class) {
    case STATUS_CLASS_BUFF: return "buff";
    case STATUS_CLASS_DEBUFF: return "debuff";
    default: return "unknown";
    }
}

const char *status_stat_name(int stat) { return stat >= 0 && stat < STAT_MOD_COUNT ? kStatNames[stat] : "unknown"; }
