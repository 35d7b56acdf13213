/*
 * Exercises the container that holds one entity's timed effects: adding, stacking, refreshing,
 * ticking for damage and healing, expiry, dispelling, immunity and summed stat modifiers. A test
 * builds a definition with make_effect, applies it to a StatusEffectSet at a given millisecond and
 * moves time on by handing a later time to status_effect_tick, which reports amounts and ended
 * effects in a StatusTickResult. The tests supply all times themselves, so each schedule is exact.
 * A set goes through status_set_init before its first use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "k_test_support.h"
#include "status_effect_manager.h"

namespace {

// Starts from status_effect_init so that fields not named here hold their defaults, such as tag -1
// and modifiers of 0. An interval of 0 means that the effect does not tick. The key is copied and
// cut to its field, so a caller may pass the c_str() of a temporary string.
StatusEffect make_effect(const char *key, float damage, int64_t interval, int64_t duration, int stacks = 1,
                         int behavior = STATUS_STACK_REFRESH, int limit = 1) {
    StatusEffect e;
    status_effect_init(&e);
    snprintf(e.key, sizeof e.key, "%s", key);
    e.damage_per_tick = damage;
    e.tick_interval_ms = interval;
    e.duration_ms = duration;
    e.stacks = stacks;
    e.stack_behavior = behavior;
    e.stack_limit = limit;
    return e;
}

TEST(StatusEffect, InitGivesTheDefinitionDefaults) {
    StatusEffect e;
    // Fills the struct with a non-zero pattern first, so that a field left alone by the init would
    // show up as a wrong value.
    memset(&e, 0x5a, sizeof e);
    status_effect_init(&e);
    EXPECT_EQ(e.stack_limit, 1);
    EXPECT_EQ(e.stacks, 1);
    EXPECT_EQ(e.tag, -1);
    EXPECT_EQ(e.instance, 0);
    EXPECT_STREQ(e.key, "");
    EXPECT_EQ(e.duration_ms, 0);
    for (float m : e.modifiers) EXPECT_EQ(m, 0.0f);
    status_effect_init(nullptr); /* ignored */
}

TEST(StatusEffect, PoisonLatePassRunsEveryDueTickThenExpires) {
    StatusEffectSet set;
    status_set_init(&set, 7);
    // Two stacks of 2.5 make 5 per tick. Ticks fall at 1000, 2000, 3000, 4000 and 5000; the one on
    // the moment of expiry still counts, and the late pass at 10000 adds none beyond it, so the
    // total is 25. The 2 starting stacks are accepted although the limit is 1, as stack=2/1 in the
    // log shows.
    StatusEffect poison = make_effect("poison", 2.5f, 1000, 5000, 2);
    poison.tag = 42;
    int64_t inst = -1;
    ktest::LogCapture log(7);
    ASSERT_EQ(status_effect_apply(&set, &poison, 0, &inst), STATUS_APPLY_ADDED);
    EXPECT_GT(inst, 0);
    EXPECT_TRUE(log.contains("status_effect: entity=7 effect='poison' instance=" + std::to_string(inst) +
                             " applied (dur=5000ms tick=1000ms stack=2/1 source=0)"));
    StatusTickResult r;
    EXPECT_EQ(status_effect_tick(&set, 10000, &r), 0);
    EXPECT_EQ(r.damage, 25);
    EXPECT_EQ(r.ticks, 5);
    EXPECT_EQ(r.heal, 0);
    ASSERT_EQ(r.expired_count, 1);
    EXPECT_EQ(r.expired[0].instance, inst);
    EXPECT_STREQ(r.expired[0].key, "poison");
    EXPECT_EQ(r.expired[0].tag, 42);
    EXPECT_TRUE(log.contains("instance=" + std::to_string(inst) + " tick #5 (dmg=5 heal=0 stack=2)"));
    EXPECT_FALSE(log.contains("tick #6"));
    EXPECT_TRUE(log.contains("instance=" + std::to_string(inst) + " expired (ticks=5)"));
}

TEST(StatusEffect, TickAmountsRoundHalfUpAndAreNeverZero) {
    struct Case { float per_tick; int stacks; int want; };
    // The product of amount and stacks is rounded, not each stack: 0.3 x 5 = 1.5 gives 2. A
    // positive product below one half still becomes 1, as 0.2 does; zero and negative amounts give
    // 0, and 1e30 is held at INT_MAX.
    const Case cases[] = {{0.2f, 1, 1}, {0.5f, 1, 1}, {1.49f, 1, 1}, {1.5f, 1, 2}, {2.5f, 2, 5},
                          {0.2f, 3, 1}, {0.3f, 5, 2}, {0.0f, 4, 0}, {-3.0f, 1, 0}, {1e30f, 1, INT_MAX}};
    for (const Case &c : cases) {
        StatusEffectSet set;
        status_set_init(&set, 1);
        // Interval and duration are both 100, so the pass at 100 runs exactly one tick and the
        // totals are the amounts of that tick.
        StatusEffect e = make_effect("dot", c.per_tick, 100, 100, c.stacks);
        e.heal_per_tick = c.per_tick;
        ASSERT_EQ(status_effect_apply(&set, &e, 0, nullptr), STATUS_APPLY_ADDED);
        StatusTickResult r;
        status_effect_tick(&set, 100, &r);
        EXPECT_EQ(r.damage, c.want) << c.per_tick << " x " << c.stacks;
        EXPECT_EQ(r.heal, c.want) << c.per_tick << " x " << c.stacks;
        EXPECT_EQ(r.ticks, 1);
    }
}

TEST(StatusEffect, StackingKeepsTheFirstExpiryAndStopsAtTheLimit) {
    StatusEffectSet set;
    status_set_init(&set, 3);
    StatusEffect bleed = make_effect("bleed", 1.0f, 0, 3000, 1, STATUS_STACK_STACK, 3);
    bleed.modifiers[STAT_MOD_SPEED] = -0.5f;
    std::vector<int> codes;
    int64_t first = 0, inst = 0;
    ktest::LogCapture log(7);
    // Applies at 0, 1000, 2000 and 3000. The first call adds, the next two raise the stacks to 2
    // and 3, and the last meets the limit. It falls on the expiry time 0 + 3000 but still finds
    // the effect, since no tick pass has run to remove it.
    for (int i = 0; i < 4; ++i) {
        bleed.source = 100 + i;
        codes.push_back(status_effect_apply(&set, &bleed, i * 1000, &inst));
        if (i == 0) first = inst;
        EXPECT_EQ(inst, first);
    }
    // Plain numbers pin the result codes: 2 for an added effect, 3 for a stacked one. The call at
    // the limit also answers 3, so the code alone does not tell whether the stacks rose.
    EXPECT_EQ(codes, (std::vector<int>{2, 3, 3, 3}));
    ASSERT_EQ(status_set_count(&set), 1);
    const StatusEffect *e = status_set_get(&set, 0);
    EXPECT_EQ(e->stacks, 3);
    // The source comes from the latest call, even the one that added no stack, while applied_at_ms
    // stays at the first, so stacking does not prolong the effect.
    EXPECT_EQ(e->source, 103);
    EXPECT_EQ(e->applied_at_ms, 0);
    EXPECT_EQ(status_effect_remaining(e, 1000), 2000);
    // A modifier counts once per stack: -0.5 x 3 = -1.5.
    EXPECT_FLOAT_EQ(status_set_modifier(&set, STAT_MOD_SPEED), -1.5f);
    EXPECT_TRUE(log.contains("effect='bleed' instance=" + std::to_string(first) + " stacked -> 3/3"));
    EXPECT_TRUE(log.contains("status_effect: entity=3 effect='bleed' at stack limit 3 — no-op"));
    EXPECT_EQ(status_effect_tick(&set, 2999, nullptr), 1);
    EXPECT_EQ(status_effect_tick(&set, 3000, nullptr), 0);
}

TEST(StatusEffect, RefreshRestartsDurationAndTickCount) {
    StatusEffectSet set;
    status_set_init(&set, 1);
    StatusEffect regen = make_effect("regen", 0.0f, 1000, 4000);
    regen.heal_per_tick = 3.0f;
    int64_t inst = 0, again = 0;
    ASSERT_EQ(status_effect_apply(&set, &regen, 0, &inst), STATUS_APPLY_ADDED);
    StatusTickResult r;
    // By 2500 the ticks at 1000 and 2000 have run, 2 x 3 = 6. The refresh at 2500 restarts the
    // schedule, so the 500 ms already gone toward the tick at 3000 are lost and the next one falls
    // at 3500.
    status_effect_tick(&set, 2500, &r);
    EXPECT_EQ(r.heal, 6);
    EXPECT_EQ(status_set_get(&set, 0)->ticks, 2);
    EXPECT_EQ(status_effect_apply(&set, &regen, 2500, &again), STATUS_APPLY_REFRESHED);
    EXPECT_EQ(again, inst);
    const StatusEffect *e = status_set_get(&set, 0);
    EXPECT_EQ(e->ticks, 0);
    EXPECT_EQ(e->applied_at_ms, 2500);
    EXPECT_EQ(status_effect_next_tick(e), 3500);
    status_effect_tick(&set, 6500, &r); /* ticks at 3500, 4500, 5500, 6500; expires at 6500 */
    EXPECT_EQ(r.heal, 12);
    EXPECT_EQ(r.expired_count, 1);
}

TEST(StatusEffect, FullSetAndImmunityRefuseWithoutChange) {
    StatusEffectSet set;
    status_set_init(&set, 9);
    for (int i = 0; i < STATUS_SET_MAX; ++i) {
        StatusEffect e = make_effect(("e" + std::to_string(i)).c_str(), 0, 0, 1000);
        ASSERT_EQ(status_effect_apply(&set, &e, 0, nullptr), STATUS_APPLY_ADDED);
    }
    StatusEffect extra = make_effect("seventeenth", 0, 0, 1000);
    // A refusal must overwrite this with 0, so a caller does not go on with an old instance id.
    int64_t inst = 99;
    {
        ktest::LogCapture log(4);
        EXPECT_EQ(status_effect_apply(&set, &extra, 0, &inst), STATUS_APPLY_REFUSED);
        EXPECT_TRUE(log.contains("status_effect: entity=9 container full — dropping 'seventeenth'"));
    }
    EXPECT_EQ(inst, 0);
    EXPECT_EQ(status_set_count(&set), STATUS_SET_MAX);

    StatusEffectSet fresh;
    status_set_init(&fresh, 4);
    EXPECT_EQ(status_set_add_immunity(&fresh, "stun"), 1);
    // Gives 1 for a new key and 0 for one already held. An immune entity's set is left as it was,
    // so the count below stays 0.
    EXPECT_EQ(status_set_add_immunity(&fresh, "stun"), 0);
    StatusEffect stun = make_effect("stun", 0, 0, 1000);
    ktest::LogCapture log(7);
    EXPECT_EQ(status_effect_apply(&fresh, &stun, 0, &inst), STATUS_APPLY_IMMUNE);
    EXPECT_TRUE(log.contains("status_effect: entity=4 immune to 'stun' — apply ignored"));
    EXPECT_EQ(status_set_count(&fresh), 0);
    EXPECT_EQ(status_effect_apply(nullptr, &stun, 0, &inst), STATUS_APPLY_REFUSED);
    EXPECT_EQ(status_effect_apply(&fresh, nullptr, 0, &inst), STATUS_APPLY_REFUSED);
}

TEST(StatusEffect, ImmunitiesHoldEightCutKeys) {
    StatusEffectSet set;
    status_set_init(&set, 1);
    for (int i = 0; i < STATUS_IMMUNITIES_MAX; ++i) EXPECT_EQ(status_set_add_immunity(&set, ("k" + std::to_string(i)).c_str()), 1);
    // The list is full here, yet a known key answers 0 and not -1: the search for a duplicate
    // comes before the check for room.
    EXPECT_EQ(status_set_add_immunity(&set, "k3"), 0);
    EXPECT_EQ(status_set_add_immunity(&set, "ninth"), -1);
    EXPECT_EQ(status_set_add_immunity(nullptr, "x"), -1);
    EXPECT_EQ(status_set_add_immunity(&set, nullptr), -1);
    EXPECT_EQ(status_set_is_immune(&set, "k7"), 1);
    EXPECT_EQ(status_set_is_immune(&set, "ninth"), 0);
    EXPECT_EQ(status_set_is_immune(&set, nullptr), 0);

    StatusEffectSet other;
    status_set_init(&other, 2);
    const std::string long_key(100, 'q');
    EXPECT_EQ(status_set_add_immunity(&other, long_key.c_str()), 1);
    EXPECT_EQ(std::string(other.immunities[0]), long_key.substr(0, 63));
    EXPECT_EQ(status_set_is_immune(&other, long_key.substr(0, 63).c_str()), 1);
}

/* A key that fills its 64 bytes without a terminator is still one key: compared over its field. */
TEST(StatusEffect, UnterminatedKeysCompareOverTheirField) {
    StatusEffectSet set;
    status_set_init(&set, 1);
    StatusEffect e = make_effect("", 0, 0, 1000, 1, STATUS_STACK_STACK, 5);
    memset(e.key, 'z', sizeof e.key);
    EXPECT_EQ(status_effect_apply(&set, &e, 0, nullptr), STATUS_APPLY_ADDED);
    EXPECT_EQ(status_effect_apply(&set, &e, 0, nullptr), STATUS_APPLY_STACKED);
    EXPECT_EQ(status_set_get(&set, 0)->stacks, 2);
    // Only the 64 bytes of the field are compared, so 80 letters match. With 63 letters the 64th
    // byte is the terminator, which differs from 'z'.
    const std::string longer(80, 'z');
    EXPECT_EQ(status_set_find(&set, longer.c_str()), status_set_get(&set, 0));
    EXPECT_EQ(status_set_find(&set, std::string(63, 'z').c_str()), nullptr);
}

TEST(StatusEffect, RemoveMovesTheLastIntoTheGap) {
    StatusEffectSet set;
    status_set_init(&set, 5);
    int64_t ids[3];
    for (int i = 0; i < 3; ++i) {
        StatusEffect e = make_effect(("fx" + std::to_string(i)).c_str(), 0, 0, 1000);
        e.tag = 10 + i;
        e.modifiers[STAT_MOD_DEFENSE] = static_cast<float>(i + 1);
        ASSERT_EQ(status_effect_apply(&set, &e, 0, &ids[i]), STATUS_APPLY_ADDED);
    }
    EXPECT_FLOAT_EQ(status_set_modifier(&set, STAT_MOD_DEFENSE), 6.0f);
    StatusEffectEnd end;
    ktest::LogCapture log(7);
    EXPECT_EQ(status_effect_remove(&set, ids[0], &end), 1);
    EXPECT_TRUE(log.contains("status_effect: entity=5 effect='fx0' instance=" + std::to_string(ids[0]) + " dispelled"));
    EXPECT_EQ(end.instance, ids[0]);
    EXPECT_STREQ(end.key, "fx0");
    EXPECT_EQ(end.tag, 10);
    ASSERT_EQ(status_set_count(&set), 2);
    // The last effect, fx2, takes the freed place 0, so a removal changes indexes and order. Code
    // that wants to follow one effect must keep its instance id, not its index or a pointer from
    // status_set_get.
    EXPECT_STREQ(status_set_get(&set, 0)->key, "fx2");
    EXPECT_STREQ(status_set_get(&set, 1)->key, "fx1");
    EXPECT_FLOAT_EQ(status_set_modifier(&set, STAT_MOD_DEFENSE), 5.0f);
    EXPECT_EQ(status_effect_remove(&set, ids[0], &end), 0);
    EXPECT_EQ(status_set_find_instance(&set, ids[2]), status_set_get(&set, 0));
    EXPECT_EQ(status_set_find_instance(&set, ids[0]), nullptr);
}

TEST(StatusEffect, ModifierTotalsAndLocks) {
    StatusEffectSet set;
    status_set_init(&set, 1);
    EXPECT_EQ(status_set_move_locked(&set), 0);
    StatusEffect root = make_effect("root", 0, 0, 1000);
    root.modifiers[STAT_MOD_MOVE_LOCK] = 1.0f;
    root.modifiers[STAT_MOD_STR] = 2.5f;
    StatusEffect silence = make_effect("silence", 0, 0, 500, 2);
    silence.modifiers[STAT_MOD_ACTION_LOCK] = 0.5f;
    silence.modifiers[STAT_MOD_STR] = -1.0f;
    status_effect_apply(&set, &root, 0, nullptr);
    status_effect_apply(&set, &silence, 0, nullptr);
    EXPECT_EQ(status_set_move_locked(&set), 1);
    EXPECT_EQ(status_set_action_locked(&set), 1);
    // 2.5 x 1 stack and -1.0 x 2 stacks add up to 0.5. The action lock is summed the same way, 0.5
    // x 2 = 1.0, which counts as locked. When silence ends at 500 its shares go and those of root
    // remain.
    EXPECT_FLOAT_EQ(status_set_modifier(&set, STAT_MOD_STR), 0.5f);
    const float *totals = status_set_modifiers(&set);
    ASSERT_NE(totals, nullptr);
    EXPECT_FLOAT_EQ(totals[STAT_MOD_ACTION_LOCK], 1.0f);
    status_effect_tick(&set, 500, nullptr);
    EXPECT_EQ(status_set_action_locked(&set), 0);
    EXPECT_FLOAT_EQ(status_set_modifier(&set, STAT_MOD_STR), 2.5f);
    for (int bad : {16, -1, INT_MAX}) EXPECT_EQ(status_set_modifier(&set, bad), 0.0f) << bad;
    EXPECT_EQ(status_set_modifier(nullptr, 0), 0.0f);
    EXPECT_EQ(status_set_modifiers(nullptr), nullptr);
    EXPECT_EQ(status_set_move_locked(nullptr), 0);
}

TEST(StatusEffect, ClearKeepsTheEntityAndQueriesRefuseBadArguments) {
    StatusEffectSet set;
    status_set_init(&set, 77);
    StatusEffect e = make_effect("x", 0, 0, 1000);
    status_effect_apply(&set, &e, 0, nullptr);
    status_set_add_immunity(&set, "y");
    status_set_clear(&set);
    EXPECT_EQ(set.entity, 77);
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.immunity_count, 0);
    // Clearing drops effects and immunities alike and leaves the set marked dirty, but the entity
    // id survives, so the set can be filled again without another init.
    EXPECT_EQ(set.dirty, 1);
    EXPECT_EQ(status_set_is_immune(&set, "y"), 0);
    status_effect_apply(&set, &e, 0, nullptr);
    for (int bad : {-1, 1, INT_MIN}) EXPECT_EQ(status_set_get(&set, bad), nullptr) << bad;
    EXPECT_NE(status_set_get(&set, 0), nullptr);
    EXPECT_EQ(status_set_get(nullptr, 0), nullptr);
    EXPECT_EQ(status_set_count(nullptr), 0);
    EXPECT_EQ(status_set_find(&set, nullptr), nullptr);
    StatusTickResult r;
    // Garbage in the result shows that it is reset even when there is no set to tick.
    memset(&r, 0x33, sizeof r);
    EXPECT_EQ(status_effect_tick(nullptr, 0, &r), 0);
    EXPECT_EQ(r.damage, 0);
    EXPECT_EQ(r.expired_count, 0);
}

TEST(StatusEffect, TimingSaturatesAtTheInt64Limits) {
    // The end would be 1000 + INT64_MAX, which does not fit, so it is held at INT64_MAX: not
    // expired one millisecond earlier, expired at that value. With 5 ticks done, the sixth would
    // also lie past the range and is held there. The same value means that no tick is coming when
    // the interval is 0.
    StatusEffect e = make_effect("long", 1.0f, INT64_MAX / 2, INT64_MAX, 1);
    e.applied_at_ms = 1000;
    EXPECT_EQ(status_effect_expired(&e, INT64_MAX - 1), 0);
    EXPECT_EQ(status_effect_expired(&e, INT64_MAX), 1);
    EXPECT_EQ(status_effect_remaining(&e, INT64_MIN), INT64_MAX);
    EXPECT_EQ(status_effect_remaining(&e, INT64_MAX), 0);
    e.ticks = 5;
    EXPECT_EQ(status_effect_next_tick(&e), INT64_MAX);
    e.applied_at_ms = INT64_MIN;
    e.duration_ms = INT64_MIN;
    EXPECT_EQ(status_effect_expired(&e, INT64_MIN), 1);
    e.tick_interval_ms = 0;
    EXPECT_EQ(status_effect_next_tick(&e), INT64_MAX);
    EXPECT_EQ(status_effect_next_tick(nullptr), INT64_MAX);
    EXPECT_EQ(status_effect_expired(nullptr, 0), 1);
    EXPECT_EQ(status_effect_remaining(nullptr, 0), 0);

    /* A pass long after application: every due tick counts, held at the int limits. */
    StatusEffectSet set;
    status_set_init(&set, 1);
    StatusEffect fast = make_effect("fast", 3.0f, 1, INT64_MAX);
    ASSERT_EQ(status_effect_apply(&set, &fast, 0, nullptr), STATUS_APPLY_ADDED);
    StatusTickResult r;
    // A trillion ticks are due, more than an int can hold, so the result and the effect's own
    // counter both stop at INT_MAX. Once that counter is full the effect yields no more ticks,
    // though it stays in the set.
    EXPECT_EQ(status_effect_tick(&set, 1000000000000LL, &r), 1);
    EXPECT_EQ(r.ticks, INT_MAX);
    EXPECT_EQ(r.damage, INT_MAX);
    EXPECT_EQ(status_set_get(&set, 0)->ticks, INT_MAX);
    EXPECT_EQ(status_effect_tick(&set, 2000000000000LL, &r), 1);
    EXPECT_EQ(r.ticks, 0);
}

TEST(StatusEffect, ZeroDurationExpiresAtTheFirstPassWithoutTicking) {
    StatusEffectSet set;
    status_set_init(&set, 1);
    // Ends at 100 + 0 = 100, while its first tick would be due only at 110.
    StatusEffect flash = make_effect("flash", 5.0f, 10, 0);
    status_effect_apply(&set, &flash, 100, nullptr);
    StatusTickResult r;
    EXPECT_EQ(status_effect_tick(&set, 100, &r), 0);
    EXPECT_EQ(r.ticks, 0);
    EXPECT_EQ(r.damage, 0);
    EXPECT_EQ(r.expired_count, 1);
}

/* Random definitions: passes every millisecond from 0 to T add up to what one pass at T gives. */
TEST(StatusEffect, PunctualPassesAddUpToOneLatePass) {
    std::mt19937 rng(20240517);
    for (int round = 0; round < 40; ++round) {
        StatusEffectSet every, once;
        status_set_init(&every, 1);
        status_set_init(&once, 2);
        // At most STATUS_SET_MAX effects, each with its own key, so that an apply is always an
        // addition and not a refusal or a refresh.
        const int n = 1 + static_cast<int>(rng() % STATUS_SET_MAX);
        for (int i = 0; i < n; ++i) {
            StatusEffect e = make_effect(("k" + std::to_string(i)).c_str(), 0, 0, 0);
            e.damage_per_tick = static_cast<float>(rng() % 60) / 10.0f - 1.0f;
            e.heal_per_tick = static_cast<float>(rng() % 30) / 10.0f;
            // The cast comes before the subtraction because rng() is unsigned, and 0 - 10 would
            // wrap to a huge value. Intervals run from -10 to 109 and durations from -50 to 1449,
            // so zero and negative values take part too.
            e.tick_interval_ms = static_cast<int64_t>(rng() % 120) - 10;
            e.duration_ms = static_cast<int64_t>(rng() % 1500) - 50;
            e.stacks = static_cast<int>(rng() % 4);
            e.tag = i;
            const int64_t at = rng() % 200;
            ASSERT_EQ(status_effect_apply(&every, &e, at, nullptr), STATUS_APPLY_ADDED);
            ASSERT_EQ(status_effect_apply(&once, &e, at, nullptr), STATUS_APPLY_ADDED);
        }
        // T lies between 200 and 1599, after the latest possible application at 199. The passes
        // from 0 on also cover times before an effect was applied, when it must not tick.
        const int64_t T = 200 + rng() % 1400;
        int64_t damage = 0, heal = 0, ticks = 0;
        std::vector<int> expired_every, expired_once;
        for (int64_t t = 0; t <= T; ++t) {
            StatusTickResult r;
            status_effect_tick(&every, t, &r);
            damage += r.damage;
            heal += r.heal;
            ticks += r.ticks;
            for (int k = 0; k < r.expired_count; ++k) expired_every.push_back(r.expired[k].tag);
        }
        StatusTickResult r;
        status_effect_tick(&once, T, &r);
        for (int k = 0; k < r.expired_count; ++k) expired_once.push_back(r.expired[k].tag);
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(damage, r.damage);
        EXPECT_EQ(heal, r.heal);
        EXPECT_EQ(ticks, r.ticks);
        // Effects may end in a different order in the two runs, so both lists are sorted before
        // they are compared. Survivors are matched by tag and not by index, because a removal can
        // move effects to other places.
        std::sort(expired_every.begin(), expired_every.end());
        std::sort(expired_once.begin(), expired_once.end());
        EXPECT_EQ(expired_every, expired_once);
        std::map<int, int> left_every, left_once;
        for (int i = 0; i < every.count; ++i) left_every[every.effects[i].tag] = every.effects[i].ticks;
        for (int i = 0; i < once.count; ++i) left_once[once.effects[i].tag] = once.effects[i].ticks;
        EXPECT_EQ(left_every, left_once);
    }
}

TEST(StatusEffect, Words) {
    const char *stats[] = {"speed", "attack_power", "defense", "magic_defense", "str", "dex", "con", "intel",
                           "wis", "cha", "hp_regen", "mana_regen", "move_lock", "action_lock", "weapon_dmg_mult",
                           "spell_dmg_mult"};
    // Names are matched by position, so the list above pins the order of the stat numbers from 0
    // to 15; 16 is the first one out of range.
    for (int i = 0; i < STAT_MOD_COUNT; ++i) EXPECT_STREQ(status_stat_name(i), stats[i]) << i;
    EXPECT_STREQ(status_stat_name(16), "unknown");
    EXPECT_STREQ(status_stat_name(-1), "unknown");
    EXPECT_STREQ(status_effect_class_name(0), "buff");
    EXPECT_STREQ(status_effect_class_name(1), "debuff");
    EXPECT_STREQ(status_effect_class_name(2), "unknown");
    EXPECT_STREQ(status_effect_class_name(-1), "unknown");
}

}  // namespace
